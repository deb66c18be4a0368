// Replays the seed corpus of the row-stream fuzz target (fuzz/corpus/rows) and
// every prefix of the well-formed seeds, so that short and cut streams are
// read in the normal test run too.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/engine/storage/support_fuzzrows.h"

namespace cvn::test {
namespace {

TEST(RowStreamCorpus, EverySeedAndEveryPrefixOfTheWellFormedOnesReads) {
  for (const std::vector<uint8_t>& seed : RowStreamFuzzSeeds())
    for (size_t length = 0; length <= seed.size(); ++length) RowStreamFuzzInput(seed.data(), length);

  const std::filesystem::path folder = std::filesystem::path(CVN_SOURCE_DIR) / "fuzz" / "corpus" / "rows";
  int32_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    RowStreamFuzzInput(bytes.data(), bytes.size());
    ++files;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace cvn::test
