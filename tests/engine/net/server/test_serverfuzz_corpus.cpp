// Replays the seed corpus of the server-request fuzz target
// (fuzz/corpus/serverrequests), with the seeds cut short and with damaged
// bytes, so that the request handlers meet hostile requests in the normal
// test run too. CVN_WRITE_SERVER_SEEDS=1 writes the seeds into the corpus.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/engine/net/server/support_fuzzserver.h"

namespace cvn::test {
namespace {

using TBytes = std::vector<uint8_t>;

// The server engine the inputs share runs an accept thread.
TEST(ServerFuzzCorpusThreads, EverySeedAndItsCutAndDamagedVariantsAreHandled) {
  const std::vector<TBytes> seeds = ServerFuzzSeeds();
  for (const TBytes& seed : seeds) {
    EXPECT_GT(ServerFuzzInput(seed.data(), seed.size()), 0);
    for (size_t length = 1; length < seed.size(); length += 97) ServerFuzzInput(seed.data(), length);
    TBytes damaged = seed;
    for (size_t at = 1; at < damaged.size(); at += 89) {
      for (uint8_t value : {uint8_t{0xFF}, uint8_t(damaged[at] ^ 0x40)}) {
        const uint8_t kept = damaged[at];
        damaged[at] = value;
        ServerFuzzInput(damaged.data(), damaged.size());
        damaged[at] = kept;
      }
    }
  }

  const std::filesystem::path folder =
      std::filesystem::path(CVN_SOURCE_DIR) / "fuzz" / "corpus" / "serverrequests";
  if (std::getenv("CVN_WRITE_SERVER_SEEDS") != nullptr) {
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
    EXPECT_GE(ServerFuzzInput(bytes.data(), bytes.size()), 0);
    ++files;
  }
  EXPECT_GE(files, int32_t(seeds.size()));
}

}  // namespace
}  // namespace cvn::test
