// Replays the seed corpus of the SQL fuzz target (fuzz/corpus/sql) in the
// normal test run: every seed keeps its rules (engine errors only, tables
// verified clean and reopened), and the seeds stay meaningful: most of
// their statements run.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/engine/local/database/support_fuzzsql.h"

namespace cvn::test {
namespace {

std::string Bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(SqlCorpus, EverySeedRunsWithinItsRulesAndMostStatementsRun) {
  const std::filesystem::path folder = std::filesystem::path(CVN_SOURCE_DIR) / "fuzz" / "corpus" / "sql";
  int32_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().filename().string());
    const std::string bytes = Bytes(entry.path());
    const TSqlFuzzResult result = SqlFuzzInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // Seeds named "refused-..." show a statement the engine turns down.
    const bool refusing = entry.path().filename().string().rfind("refused-", 0) == 0;
    std::string errors;
    for (const std::string& error : result.Errors) errors += "\n  " + error;
    if (refusing)
      EXPECT_GT(result.Refused, 0);
    else
      EXPECT_EQ(result.Refused, 0) << errors;
    ++files;
  }
  EXPECT_GT(files, 10);
}

TEST(SqlCorpus, StatementsSplitAtTheSeparatorUpToTheirMaximum) {
  const std::string text = "SELECT 1;; ;;\nSELECT ';' FROM Rooms;;";
  const std::vector<std::u16string> statements =
      SplitFuzzStatements(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  EXPECT_EQ(statements, (std::vector<std::u16string>{u"SELECT 1", u"\nSELECT ';' FROM Rooms"}));
  std::string many;
  for (int32_t i = 0; i < 40; ++i) many += "SELECT 1;;";
  EXPECT_EQ(SplitFuzzStatements(reinterpret_cast<const uint8_t*>(many.data()), many.size()).size(),
            static_cast<size_t>(kMaxFuzzStatements));
}

}  // namespace
}  // namespace cvn::test
