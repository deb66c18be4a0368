// Replays the seed corpus of the frame fuzz target (fuzz/corpus/frames), with
// the well-formed seeds cut short and with damaged bytes, so that the frame
// reader meets bad streams in the normal test run too.
// CVN_WRITE_FRAME_SEEDS=1 writes the well-formed seeds into the corpus.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/engine/net/frames/support_fuzzframes.h"

namespace cvn::test {
namespace {

using TBytes = std::vector<uint8_t>;

TEST(FrameCorpus, EverySeedAndItsCutAndDamagedVariantsReadOrAreRefused) {
  const std::vector<TBytes> seeds = FrameFuzzSeeds();
  for (const TBytes& seed : seeds) {
    EXPECT_EQ(FrameFuzzInput(seed.data(), seed.size()), 5);
    for (size_t length = 1; length < seed.size(); length += 37) FrameFuzzInput(seed.data(), length);
    TBytes damaged = seed;
    for (size_t at = 1; at < damaged.size(); at += 23) {
      for (uint8_t value : {uint8_t{0xFF}, uint8_t{0x00}, uint8_t(damaged[at] ^ 0x10)}) {
        const uint8_t kept = damaged[at];
        damaged[at] = value;
        FrameFuzzInput(damaged.data(), damaged.size());
        damaged[at] = kept;
      }
    }
  }

  const std::filesystem::path folder = std::filesystem::path(CVN_SOURCE_DIR) / "fuzz" / "corpus" / "frames";
  if (std::getenv("CVN_WRITE_FRAME_SEEDS") != nullptr) {
    std::filesystem::create_directories(folder);
    for (size_t i = 0; i < seeds.size(); ++i)
      std::ofstream(folder / ("seed" + std::to_string(i)), std::ios::binary)
          .write(reinterpret_cast<const char*>(seeds[i].data()),
                 static_cast<std::streamsize>(seeds[i].size()));
  }
  int32_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const TBytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_GE(FrameFuzzInput(bytes.data(), bytes.size()), 0);
    ++files;
  }
  EXPECT_GE(files, 5);
}

}  // namespace
}  // namespace cvn::test
