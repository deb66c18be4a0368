// Replays the seed corpus of the evaluator fuzz target (fuzz/corpus/eval), so
// that the normal test run covers what the fuzzer starts from.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/engine/exec/support/support_fuzzeval.h"

namespace cvn {
namespace {

TEST(EvalCorpus, SeedsEvaluateOrFailCleanly) {
  const std::filesystem::path folder = std::filesystem::path(CVN_SOURCE_DIR) / "fuzz" / "corpus" / "eval";
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    test::EvalFuzzInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++count;
  }
  EXPECT_GE(count, 30);
}

}  // namespace
}  // namespace cvn
