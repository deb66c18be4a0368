// Replays the seed corpus of the statement fuzz target (fuzz/corpus/statement),
// so that the normal test run checks what the fuzzer starts from: every seed
// parses or fails with error 700, and every query and data statement survives
// a round trip through the text builder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/engine/sql/support/support_fuzzstatement.h"

namespace cvn {
namespace {

std::filesystem::path CorpusFolder() {
  return std::filesystem::path(CVN_SOURCE_DIR) / "fuzz" / "corpus" / "statement";
}

TEST(ParseStatementCorpus, SeedsParseOrFailCleanly) {
  const std::filesystem::path folder = CorpusFolder();
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    test::StatementFuzzInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++count;
  }
  EXPECT_GE(count, 100);
}

}  // namespace
}  // namespace cvn
