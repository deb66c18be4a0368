// Replays the seed corpus of the store-header fuzz target
// (fuzz/corpus/storeheaders) and every prefix of the generated seeds, so that
// cut headers are read in the normal test run too.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/local/stores/cvnstoreheaders.h"
#include "tests/engine/local/stores/support_fuzzstoreheaders.h"

namespace cvn::test {
namespace {

TEST(StoreHeaderCorpus, EverySeedAndEveryPrefixIsListedOrRefused) {
  int32_t valid = 0;
  for (const std::vector<uint8_t>& seed : StoreHeaderFuzzSeeds()) {
    for (size_t length = 0; length <= seed.size(); ++length) StoreHeaderFuzzInput(seed.data(), length);
    // Whole seeds are valid headers; every proper prefix is refused.
    TCVNMemoryStream file((seed[0] >> 1) & 1);
    file.Write(seed.data() + 1, static_cast<int32_t>(seed.size() - 1));
    TCVNStoreFileInfo info;
    const int32_t kind = (seed[0] & 1) == 0 ? TCVNStoreFileInfo::sfBackup : TCVNStoreFileInfo::sfUpdate;
    if (ReadStoreFileHeader(file, kind, (seed[0] >> 1) & 1, FuzzSignature(), info)) ++valid;
    EXPECT_EQ(info.Tables, (std::vector<std::u16string>{u"Guests\t1234", u"Rooms\t0", u"Folios\t99999"}));
    TCVNMemoryStream cut((seed[0] >> 1) & 1);
    cut.Write(seed.data() + 1, static_cast<int32_t>(seed.size() - 2));
    EXPECT_FALSE(ReadStoreFileHeader(cut, kind, (seed[0] >> 1) & 1, FuzzSignature(), info));
  }
  EXPECT_EQ(valid, 8);

  const std::filesystem::path folder =
      std::filesystem::path(CVN_SOURCE_DIR) / "fuzz" / "corpus" / "storeheaders";
  int32_t files = 0, handMade = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    StoreHeaderFuzzInput(bytes.data(), bytes.size());
    ++files;
    // seed0 to seed3 were written by hand from the layout, one per kind and
    // character set: the reader must accept them.
    const std::string name = entry.path().filename().string();
    if (name < "seed0" || name > "seed3" || name.size() != 5) continue;
    TCVNMemoryStream stream((bytes[0] >> 1) & 1);
    stream.Write(bytes.data() + 1, static_cast<int32_t>(bytes.size() - 1));
    TCVNStoreFileInfo info;
    const int32_t kind = (bytes[0] & 1) == 0 ? TCVNStoreFileInfo::sfBackup : TCVNStoreFileInfo::sfUpdate;
    ASSERT_TRUE(ReadStoreFileHeader(stream, kind, (bytes[0] >> 1) & 1, FuzzSignature(), info)) << name;
    EXPECT_EQ(info.DatabasePath, u"/srv/hotel");
    EXPECT_EQ(info.CatalogVersion, kind == TCVNStoreFileInfo::sfBackup ? 23100 : 0);
    EXPECT_EQ(info.Tables, (std::vector<std::u16string>{u"Guests\t1000", u"Rooms\t1001"}));
    ++handMade;
  }
  EXPECT_GT(files, 0);
  EXPECT_EQ(handMade, 4);
}

// A text longer than any a header holds is refused before it is allocated,
// even when the file has the bytes.
TEST(StoreHeaderCorpus, OverlongTextIsRefused) {
  for (int32_t length : {65535, 65536}) {
    TCVNStoreFileInfo info;
    info.Description = std::u16string(static_cast<size_t>(length), u'd');
    TCVNMemoryStream file(1);
    WriteStoreFileHeader(file, TCVNStoreFileInfo::sfUpdate, FuzzSignature(), info, {});
    EXPECT_EQ(ReadStoreFileHeader(file, TCVNStoreFileInfo::sfUpdate, 1, FuzzSignature(), info),
              length == 65535);
  }
}

}  // namespace
}  // namespace cvn::test
