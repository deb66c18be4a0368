// A value longer than its result column would be cut, so the declared length
// of every text expression must cover every value it gives. Checked over the
// text-building operators and functions and over the evaluator's seed corpus,
// each over rows of the longest values the columns hold, of quote characters
// and of NULLs.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/exec/eval/cvnevaluator.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/exec/support/support_evalexpr.h"

namespace cvn {
namespace {

using test::TCVNEvalTestExpr;
using test::TCVNEvalTestRow;

// The rows: c_varchar (40) and c_char (5) full of quotes or letters, counts
// and a flag both ways, then the same with the texts NULL.
std::vector<std::vector<std::pair<std::u16string, std::optional<std::u16string>>>> SampleRows() {
  const std::u16string quotes(40, u'\'');
  const std::u16string letters = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
  return {
      {{u"c_varchar", quotes}, {u"c_char", u"'''''"}, {u"c_small", u"7"}, {u"c_bool", u"TRUE"}},
      {{u"c_varchar", letters}, {u"c_char", u"aaaaa"}, {u"c_small", u"30"}, {u"c_bool", u"FALSE"}},
      {{u"c_varchar", std::nullopt}, {u"c_char", std::nullopt}, {u"c_small", u"3"}, {u"c_bool", u"TRUE"}},
  };
}

// "" when every value of the expression fits its declared length; else what did not.
std::string Uncovered(std::u16string_view text) {
  TCVNEvalTestExpr expr;
  try {
    expr.SetExpression(TCVNString(text));
    expr.Compile();
  } catch (const ECVNException&) {
    return {};  // not an expression of these columns
  }
  const TCVNExprToken& tree = *expr.Tokens();
  if (tree.DataType() != CVN_TYPE_CHAR || tree.Length() <= 0) return {};
  std::string problems;
  for (const auto& sample : SampleRows()) {
    TCVNEvalTestRow row(expr.Columns());
    for (const auto& [name, value] : sample) row.Set(name, value);
    row.BindParameters(expr);
    TCVNExprEvaluator evaluator(csUnicode, &row);
    std::optional<std::u16string> shown;
    try {
      evaluator.Initialize(expr.Tokens());
      evaluator.Evaluate(expr.Tokens());
      if (!expr.Tokens()->Value()->Null()) shown = expr.Tokens()->Value()->AsString();
    } catch (const ECVNException&) {
      // no value
    }
    // The tree's values refer to the row's; they go before the row does.
    evaluator.Reset(expr.Tokens());
    if (!shown) continue;
    if (static_cast<int64_t>(shown->size()) > tree.Length())
      problems += Utf16ToUtf8(text) + " gives " + std::to_string(shown->size()) + " characters, declares " +
                  std::to_string(tree.Length()) + "\n";
  }
  return problems;
}

TEST(ResultLengths, TextExpressionsDeclareLengthsThatCoverTheirValues) {
  const char16_t* const expressions[] = {
      u"c_varchar || c_char",
      u"CONCAT(c_char WITH c_varchar)",
      u"UPPER(c_varchar)",
      u"LOWER(c_char)",
      u"TRIM(BOTH 'a' FROM c_varchar)",
      u"SUBSTRING(c_varchar FROM 2 FOR 3)",
      u"SUBSTRING(c_varchar FROM c_small)",
      u"LEFT(c_varchar, c_small)",
      u"RIGHT(c_char, 2)",
      u"REPEAT(c_char, 3)",
      u"REPEAT(c_char, c_small)",
      u"REPEAT(c_varchar, c_small)",
      u"REPLACE('''' WITH '''''' IN c_varchar)",
      u"REPLACE(c_char WITH c_varchar IN c_varchar)",
      u"REPLACE('a' WITH c_varchar IN c_varchar)",
      u"QUOTEDSTR(c_varchar)",
      u"QUOTEDSTR(c_char, '\"')",
      u"QUOTEDSTR(QUOTEDSTR(c_char))",
      u"IIF(c_bool, c_char, c_varchar)",
      u"IIF(c_bool, c_varchar, c_char)",
      u"CASE WHEN c_bool THEN c_char ELSE c_varchar END",
      u"CASE c_small WHEN 30 THEN c_varchar ELSE c_char END",
      u"COALESCE(c_char, c_varchar, 'none at all, not even one')",
      u"NULLIF(c_varchar, c_char)",
      u"MIN(c_varchar)",
      u"c_char || ' and ' || QUOTEDSTR(c_varchar)",
  };
  for (const char16_t* text : expressions) EXPECT_EQ(Uncovered(text), "");
}

// Every expression of the evaluator's seed corpus (its text after the first byte).
TEST(ResultLengths, SeedCorpusExpressionsDeclareLengthsThatCoverTheirValues) {
  const std::filesystem::path folder = std::filesystem::path(CVN_SOURCE_DIR) / "fuzz" / "corpus" / "eval";
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < 2) continue;
    EXPECT_EQ(Uncovered(Utf8ToUtf16(bytes.substr(1))), "") << entry.path().filename();
    ++count;
  }
  EXPECT_GE(count, 30);
}

}  // namespace
}  // namespace cvn
