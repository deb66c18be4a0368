/*
 * Checks what CAST answers, without and with format clauses, and how a formatted CAST keeps its
 * parsed format. The first two tests are tables for CheckEvalCases: an expression, the expected
 * text or "ERROR" with a code, and sometimes column values. The last test runs one compiled tree
 * over several c_varchar texts and compares each answer with the expected text and with a fresh
 * evaluation, while a counter shows that the format was parsed once. It then calls Format() on a
 * cast value directly to see when a kept format is replaced.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/exec/eval/cvnevaluator.h"
#include "engine/exec/eval/cvnevalvalues.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/exec/support/support_evalcases.h"

namespace cvn::test {
namespace {

// A column that a case gives no value is NULL, as c_int is here, and casts to NULL. A text too
// long for VARCHAR(3) is cut without an error, while 99999, above the SMALLINT maximum of 32767,
// raises 1011. The appended '|' makes the blanks that CHAR(4) adds visible.
TEST(EvaluatorCast, WithoutFormat) {
  CheckEvalCases({
      {u"CAST('12' AS INTEGER)", "12"},
      {u"CAST('x' AS INTEGER)", "ERROR 1011"},
      {u"CAST('99999' AS SMALLINT)", "ERROR 1011"},
      {u"CAST(c_int AS VARCHAR(5))", "NULL"},
      {u"CAST('abcdef' AS VARCHAR(3))", "abc"},
      {u"CAST('ab' AS CHAR(4)) + '|'", "ab  |"},
      {u"CAST(1.5 AS DECIMAL(10,2))", "1.50"},
      {u"CAST(2.5 AS INTEGER)", "2"},
      {u"CAST('2020-02-30' AS DATE)", "ERROR 1011"},
      {u"CAST('2020-02-29' AS DATE) + INTERVAL '1' YEAR", "2021-02-28"},
      {u"CAST(TRUE AS VARCHAR(5))", "TRUE"},
      {u"CAST('false' AS BOOLEAN)", "FALSE"},
  });
}

// A text that does not match its format gives 1011, whereas a format that is itself invalid gives
// 1400. A boolean literal is matched without regard to case, so 'y' reads as 'Y'. With DECIMAL
// CHAR ',' the point is no longer accepted, so '1.5' fails.
TEST(EvaluatorCast, WithFormats) {
  CheckEvalCases({
      {u"CAST('31.12.2020' AS DATE DATE FORMAT 'dd.mm.yyyy')", "2020-12-31"},
      {u"CAST(DATE '2020-12-31' AS VARCHAR(12) DATE FORMAT 'dd.mm.yyyy')", "31.12.2020"},
      {u"CAST(TRUE AS VARCHAR(10) BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N')", "Y"},
      {u"CAST(1 = 2 AS VARCHAR(10) BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N')", "N"},
      {u"CAST('y' AS BOOLEAN BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N')", "TRUE"},
      {u"CAST(1.5 AS VARCHAR(10) DECIMAL CHAR ',')", "1,5"},
      {u"CAST(c_dec AS VARCHAR(10) DECIMAL CHAR ',')", "1,25", {{u"c_dec", u"1.25"}}},
      {u"CAST('1,5' AS FLOAT DECIMAL CHAR ',')", "1.5"},
      {u"CAST('1,25' AS DECIMAL(10,2) DECIMAL CHAR ',')", "1.25"},
      {u"CAST(TIME '13:05' AS VARCHAR(12) TIME FORMAT 'hh:mm n' AM LITERAL 'a' PM LITERAL 'p')", "01:05 p"},
      {u"CAST('01:05 p' AS TIME TIME FORMAT 'hh:mm n' AM LITERAL 'a' PM LITERAL 'p')", "13:05"},
      {u"CAST(TIMESTAMP '2020-12-31 13:05' AS VARCHAR(30) DATE FORMAT 'dd.mm.yyyy' TIME FORMAT 'hh:mm')",
       "31.12.2020 13:05"},
      {u"CAST('31.12.2020 13:05' AS TIMESTAMP DATE FORMAT 'dd.mm.yyyy' TIME FORMAT 'hh:mm')",
       "2020-12-31 13:05"},
      // A formatted text that does not parse is an error, as without a format.
      {u"CAST('31-12-2020' AS DATE DATE FORMAT 'dd.mm.yyyy')", "ERROR 1011"},
      {u"CAST('maybe' AS BOOLEAN BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N')", "ERROR 1011"},
      {u"CAST('1.5' AS FLOAT DECIMAL CHAR ',')", "ERROR 1011"},
      {u"CAST('2020-01-01' AS DATE DATE FORMAT 'yyyy-yyyy-yyyy-mm')", "ERROR 1400"},
      {u"CAST(c_varchar AS DATE DATE FORMAT 'dd.mm.yyyy')", "NULL"},
  });
}

// A formatted CAST keeps its parsed format (the compiler allows only
// constants there): parsed once per tree, it answers row after row as a fresh
// tree does.
TEST(EvaluatorCast, KeptFormats) {
  struct TStep {
    const char16_t* Text;  // c_varchar
    const char* Expected;
  };
  const auto run = [](const char16_t* text, std::initializer_list<TStep> steps) {
    TCVNEvalTestExpr expr;
    expr.SetExpression(text);
    expr.Compile();
    TCVNEvalTestRow row(DefaultEvalColumns());
    TCVNExprEvaluator evaluator(csUnicode, &row);
    // Initialize runs once, before the loop. The loop changes nothing but c_varchar, so whatever
    // the tree keeps from one row is still there for the next.
    evaluator.Initialize(expr.Tokens());
    for (const TStep& step : steps) {
      row.Set(u"c_varchar", std::u16string_view(step.Text));
      std::string answer;
      try {
        evaluator.Evaluate(expr.Tokens());
        answer = ValueText(*expr.Tokens()->Value());
      } catch (const ECVNException& e) {
        answer = "ERROR " + std::to_string(e.ErrorCode());
      }
      TCVNEvalTestRow fresh(DefaultEvalColumns());
      fresh.Set(u"c_varchar", std::u16string_view(step.Text));
      EXPECT_EQ(answer, step.Expected) << Utf16ToUtf8(text) << " " << Utf16ToUtf8(step.Text);
      EXPECT_EQ(answer, EvalText(text, fresh)) << Utf16ToUtf8(step.Text);
      const auto* cast = dynamic_cast<const TCVNCastContainedValue*>(expr.Tokens()->Value());
      // A failed ASSERT_NE leaves only this call of the lambda; the later run() calls of the test
      // still execute.
      ASSERT_NE(cast, nullptr);
      // The count must be 1 after a failed row too: '2021-02-01' raises 1011, yet the following
      // '02.02.2021' has to be read with the same parsed format.
      EXPECT_EQ(cast->ParseCount(), 1) << Utf16ToUtf8(step.Text);
    }
  };
  run(u"CAST(c_varchar AS DATE DATE FORMAT 'dd.mm.yyyy')", {{u"31.12.2020", "2020-12-31"},
                                                            {u"01.02.2021", "2021-02-01"},
                                                            {u"2021-02-01", "ERROR 1011"},
                                                            {u"02.02.2021", "2021-02-02"}});
  run(u"CAST(c_varchar AS TIME TIME FORMAT 'hh:mm n' AM LITERAL 'a' PM LITERAL 'p')",
      {{u"01:05 p", "13:05"}, {u"01:05 a", "01:05"}, {u"01:05 x", "ERROR 1011"}});
  run(u"CAST(c_varchar AS BOOLEAN BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N')",
      {{u"y", "TRUE"}, {u"N", "FALSE"}, {u"x", "ERROR 1011"}});

  // A format given by anything but constants (a tree built by other means)
  // is read on every row and parsed again when its text changes; an invalid
  // one keeps nothing.
  TCVNCastContainedValue value(csUnicode, false);
  TCVNCastFormatTexts texts;
  texts.DateFormat = u"dd.mm.yyyy";
  // Taken as a copy, because the text is compared again after another date format has replaced the
  // kept one.
  const std::u16string first = value.Format(texts, false).DateFormat.FormatString;
  EXPECT_EQ(value.Format(texts, false).DateFormat.FormatString, first);
  EXPECT_EQ(value.ParseCount(), 1);
  texts.DateFormat = u"yyyy/mm/dd";
  const TCVNCastFormat& changed = value.Format(texts, false);
  EXPECT_EQ(value.ParseCount(), 2);
  EXPECT_EQ(changed.Texts.DateFormat, u"yyyy/mm/dd");
  EXPECT_NE(changed.DateFormat.FormatString, first);
  texts.DateFormat = u"yyyy-yyyy-yyyy-mm";
  // The rejected text must not displace the last good format, so KeptFormat() is still expected to
  // hold yyyy/mm/dd after the throw.
  EXPECT_THROW(value.Format(texts, false), ECVNException);
  EXPECT_EQ(value.KeptFormat()->Texts.DateFormat, u"yyyy/mm/dd");
}

}  // namespace
}  // namespace cvn::test
