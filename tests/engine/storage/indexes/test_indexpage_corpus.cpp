// Replays the seed corpus of the index-page fuzz target (fuzz/corpus/indexes)
// and the well-formed seeds with their page headers damaged, so that the page
// load checks run in the normal test run too.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/engine/storage/indexes/support_fuzzindex.h"

namespace cvn::test {
namespace {

TEST(IndexPageCorpus, EverySeedAndDamagedHeadersWorkOrRaiseEngineErrors) {
  const std::vector<std::vector<uint8_t>> seeds = IndexPageFuzzSeeds();
  ASSERT_GE(seeds.size(), 6u);
  for (const std::vector<uint8_t>& seed : seeds) {
    IndexPageFuzzInput(seed.data(), seed.size());
    // Each header byte of the first two pages, and the first entry's bytes.
    for (size_t page = 0; page < 2; ++page) {
      for (size_t offset = 0; offset < 24; ++offset) {
        for (uint8_t value : {uint8_t{0}, uint8_t{2}, uint8_t{0xFF}}) {
          std::vector<uint8_t> damaged = seed;
          damaged[1 + page * 256 + offset] = value;
          IndexPageFuzzInput(damaged.data(), damaged.size());
        }
      }
    }
  }
  const std::filesystem::path folder = std::filesystem::path(CVN_SOURCE_DIR) / "fuzz" / "corpus" / "indexes";
  int32_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    IndexPageFuzzInput(bytes.data(), bytes.size());
    ++files;
  }
  EXPECT_GT(files, 0);
  if (std::getenv("CVN_WRITE_INDEX_SEEDS") != nullptr) {
    for (size_t i = 0; i < seeds.size(); ++i)
      std::ofstream(folder / ("seed" + std::to_string(i)), std::ios::binary)
          .write(reinterpret_cast<const char*>(seeds[i].data()),
                 static_cast<std::streamsize>(seeds[i].size()));
  }
}

}  // namespace
}  // namespace cvn::test
