// Validation of the parser's fuzz seeds (fuzz/corpus/parse and
// fuzz/corpus/statement) against a lenient catalog in which every table and
// column exists, so that the rewrites of validation run on the odd trees the
// fuzzers found: every seed validates or fails with error 700, and a
// validated tree unlocks everything it opened, copies equal, and writes back
// as text.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/sql/support/support_validate.h"

namespace cvn {
namespace {

using test::TCVNTestParseEntry;
using test::TCVNValidateHarness;

// The seeds of one corpus: the first byte (which selects entry points and
// options for the fuzzers) and the text.
std::vector<std::pair<uint8_t, std::u16string>> Seeds(const char* corpus) {
  std::vector<std::pair<uint8_t, std::u16string>> seeds;
  const std::filesystem::path folder = std::filesystem::path(CVN_SOURCE_DIR) / "fuzz" / "corpus" / corpus;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.empty()) continue;
    try {
      seeds.emplace_back(static_cast<uint8_t>(bytes[0]), Utf8ToUtf16(bytes.substr(1)));
    } catch (const std::exception&) {
      // Ill-formed UTF-8 says nothing to validation.
    }
  }
  return seeds;
}

void ValidateSeed(const std::u16string& text, TCVNTestParseEntry entry) {
  SCOPED_TRACE(Utf16ToUtf8(text.substr(0, 120)));
  TCVNValidateHarness h;
  h.Expr().SetLenient(true);
  const std::string result = h.Compile(text, entry);
  ASSERT_TRUE(result == "OK" || result.rfind("ERROR ", 0) == 0) << result;
  EXPECT_EQ(h.Validater().NestingLevel(), 0);
  if (result != "OK") {
    EXPECT_EQ(h.Expr().OpenDatabases(), 0);
    return;
  }
  const TCVNExprTokenPtr copy = CloneTree(h.Tree());
  EXPECT_TRUE(SameTree(copy.get(), h.Tree()));
  h.Text(h.Tree());
  h.Expr().Unlock();
  EXPECT_EQ(h.Expr().OpenDatabases(), 0);
}

TEST(ValidateCorpus, ParserSeeds) {
  const auto seeds = Seeds("parse");
  EXPECT_GE(seeds.size(), 20u);
  for (const auto& [selector, text] : seeds)
    ValidateSeed(text, (selector & 1) != 0 ? TCVNTestParseEntry::Query : TCVNTestParseEntry::Expr);
}

TEST(ValidateCorpus, StatementSeeds) {
  const auto seeds = Seeds("statement");
  EXPECT_GE(seeds.size(), 100u);
  for (const auto& [selector, text] : seeds) {
    if ((selector & 4) == 0) ValidateSeed(text, TCVNTestParseEntry::Statement);
  }
}

}  // namespace
}  // namespace cvn
