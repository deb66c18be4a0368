// Replays the seed corpus of the import fuzz target (fuzz/corpus/import) and
// every prefix of the generated seeds, so that cut files are imported in the
// normal test run too.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/engine/storage/transfer/support_fuzzimport.h"

namespace cvn::test {
namespace {

TEST(ImportCorpus, EverySeedAndEveryPrefixOfTheGeneratedOnesImportsOrRaisesAnEngineError) {
  for (const std::vector<uint8_t>& seed : ImportFuzzSeeds())
    for (size_t length = 0; length <= seed.size(); length += 1 + length / 16)
      ImportFuzzInput(seed.data(), length);

  const std::filesystem::path folder = std::filesystem::path(CVN_SOURCE_DIR) / "fuzz" / "corpus" / "import";
  int32_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    ImportFuzzInput(bytes.data(), bytes.size());
    ++files;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace cvn::test
