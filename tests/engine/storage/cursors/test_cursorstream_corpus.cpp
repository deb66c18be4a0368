// Replays the seed corpus of the cursor-stream fuzz target
// (fuzz/corpus/cursorstream) and every prefix of the well-formed seeds, so
// that cut streams are read in the normal test run too.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/engine/storage/cursors/support_fuzzcursorstream.h"

namespace cvn::test {
namespace {

TEST(CursorStreamCorpus, EverySeedAndEveryPrefixOfTheWellFormedOnesReads) {
  for (const std::vector<uint8_t>& seed : CursorStreamFuzzSeeds())
    for (size_t length = 0; length <= seed.size(); ++length) CursorStreamFuzzInput(seed.data(), length);

  const std::filesystem::path folder =
      std::filesystem::path(CVN_SOURCE_DIR) / "fuzz" / "corpus" / "cursorstream";
  int32_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    CursorStreamFuzzInput(bytes.data(), bytes.size());
    ++files;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace cvn::test
