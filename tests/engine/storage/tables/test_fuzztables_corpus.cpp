// Replays the seed corpus of the table-file fuzz target (fuzz/corpus/tables)
// with cut and damaged variants of each seed, so that the readers meet short
// files and bad bytes in the normal test run too.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/engine/storage/tables/support_fuzztables.h"

namespace cvn::test {
namespace {

TEST(TableFileCorpus, EverySeedAndItsCutAndDamagedVariantsRead) {
  const std::filesystem::path folder = std::filesystem::path(CVN_SOURCE_DIR) / "fuzz" / "corpus" / "tables";
  int32_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream file(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    TableFileFuzzInput(bytes.data(), bytes.size());
    for (size_t length = 1; length < bytes.size(); length += 29) TableFileFuzzInput(bytes.data(), length);
    // Each byte of the header (or of the first blocks) and of the last block turned over.
    const size_t tail = bytes.size() > 64 ? bytes.size() - 64 : 1;
    for (size_t at = 1; at < bytes.size(); at = at == 160 ? std::max(tail, at + 1) : at + 1) {
      bytes[at] ^= 0xA5;
      TableFileFuzzInput(bytes.data(), bytes.size());
      bytes[at] ^= 0xA5;
    }
    ++files;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace cvn::test
