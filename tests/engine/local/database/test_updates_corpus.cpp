// Replays the seed corpus of the update-file fuzz target (fuzz/corpus/updates)
// and every prefix of the generated seeds, so that cut files are read in the
// normal test run too.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/foundation/base/cvnerror.h"
#include "engine/local/database/cvnupdatefile.h"
#include "tests/engine/local/database/support_fuzzupdates.h"

namespace cvn::test {
namespace {

TEST(UpdateFileCorpus, EverySeedAndEveryPrefixIsReadOrRefused) {
  for (const std::vector<uint8_t>& seed : UpdateFileFuzzSeeds()) {
    for (size_t length = 0; length <= seed.size(); ++length) UpdateFileFuzzInput(seed.data(), length);
    TCVNMemoryStream file(-1);
    file.Write(seed.data() + 1, static_cast<int32_t>(seed.size() - 1));
    const TCVNUpdateFileHeader header = ReadUpdateFileHeader(file, UpdateFuzzSignature(), seed[0] & 1, u"");
    ASSERT_EQ(header.Tables.size(), 2u);
    EXPECT_EQ(header.Tables[1].DataOffset + header.Tables[1].DataSize, file.Size());
    // A file cut inside its last section is refused.
    TCVNMemoryStream cut(-1);
    cut.Write(seed.data() + 1, static_cast<int32_t>(seed.size() - 2));
    EXPECT_THROW(ReadUpdateFileHeader(cut, UpdateFuzzSignature(), seed[0] & 1, u""), ECVNException);
  }
  const std::filesystem::path folder = std::filesystem::path(CVN_SOURCE_DIR) / "fuzz" / "corpus" / "updates";
  int32_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    UpdateFileFuzzInput(bytes.data(), bytes.size());
    ++files;
  }
  EXPECT_GT(files, 0);
}

// Writes the generated seeds into the corpus folder (run by hand with
// --gtest_also_run_disabled_tests when the layout of the seeds changes).
TEST(UpdateFileCorpus, DISABLED_WriteSeeds) {
  const std::filesystem::path folder = std::filesystem::path(CVN_SOURCE_DIR) / "fuzz" / "corpus" / "updates";
  int32_t number = 0;
  for (const std::vector<uint8_t>& seed : UpdateFileFuzzSeeds()) {
    std::ofstream file(folder / ("seed" + std::to_string(number++)), std::ios::binary);
    file.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
  }
}

}  // namespace
}  // namespace cvn::test
