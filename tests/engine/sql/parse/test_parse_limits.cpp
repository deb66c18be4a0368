// Nesting limits of the parser: the deepest accepted texts parse on a small
// thread stack, one level more is refused with error 700, and long flat lists
// are not limited.

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/parse/cvnparser.h"
#include "tests/engine/sql/support/support_parse.h"
#include "tests/engine/sql/support/support_smallstack.h"

namespace cvn {
namespace {

std::u16string Repeat(std::u16string_view text, int count) {
  std::u16string result;
  for (int i = 0; i < count; ++i) result += text;
  return result;
}

// "OK" or the bare error message.
std::string Parse(const std::u16string& sql, bool query = false) {
  // Returning the message instead of throwing lets each test compare one string, whether the text
  // is accepted or refused.
  test::TCVNTestSQLParser parser;
  const TCVNParseOptions options{poAllowQueries, poAllowTableQualifier, poAllowRowValues};
  try {
    parser.Initialize(sql);
    TCVNExprTokenPtr tree = query ? parser.ParseQuery(options) : parser.ParseExpr(options);
    return "OK";
  } catch (const ECVNException& e) {
    // A failed EXPECT doesn't leave the function, so a syntax error in a test text is reported
    // here and its message still reaches the caller's comparison.
    EXPECT_EQ(e.ErrorCode(), 700);
    return Utf16ToUtf8(e.ErrorMsg());
  }
}

// Both limits raise error 700, so only the message tells which of them was hit.
const std::string kTooDeep =
    "Expression nested too deeply (more than 256 levels of parentheses, function calls and sub-queries)";
const std::string kTooHigh = "Expression too long or nested too deeply (more than 1000 levels of operators)";

TEST(ParseLimits, NestedParenthesesAndCalls) {
  // 255 pairs pass and 256 fail although the limit is 256, so the expression around them uses up
  // one level itself.
  EXPECT_EQ(Parse(Repeat(u"(", 255) + u"1" + Repeat(u")", 255)), "OK");
  EXPECT_EQ(Parse(Repeat(u"(", 256) + u"1" + Repeat(u")", 256)), kTooDeep);
  // The parentheses are never closed: the limit has to stop the descent long before the missing
  // ")" could be noticed.
  EXPECT_EQ(Parse(Repeat(u"(", 100000) + u"1"), kTooDeep);
  EXPECT_EQ(Parse(Repeat(u"ABS(", 255) + u"1" + Repeat(u")", 255)), "OK");
  EXPECT_EQ(Parse(Repeat(u"ABS(", 300) + u"1" + Repeat(u")", 300)), kTooDeep);
  EXPECT_EQ(Parse(Repeat(u"CASE WHEN ", 300) + u"1" + Repeat(u" THEN 1 END", 300)), kTooDeep);
  EXPECT_EQ(Parse(Repeat(u"-(", 300) + u"1" + Repeat(u")", 300)), kTooDeep);
}

TEST(ParseLimits, NestedQueries) {
  // Each IN sub-query costs two levels, one more than a plain parenthesis: 120 of them make 240
  // and pass, 200 make 400 and fail.
  EXPECT_EQ(Parse(Repeat(u"a IN (SELECT b FROM t WHERE ", 120) + u"1 = 1" + Repeat(u")", 120)), "OK");
  EXPECT_EQ(Parse(Repeat(u"a IN (SELECT b FROM t WHERE ", 200) + u"1 = 1" + Repeat(u")", 200)), kTooDeep);
  // A derived table costs one level, so 250 fit where 200 IN sub-queries don't.
  EXPECT_EQ(Parse(u"SELECT * FROM " + Repeat(u"(SELECT * FROM ", 250) + u"t" + Repeat(u") x", 250), true),
            "OK");
  EXPECT_EQ(Parse(u"SELECT * FROM " + Repeat(u"(SELECT * FROM ", 300) + u"t" + Repeat(u") x", 300), true),
            kTooDeep);
  // A set-operator chain nests each query in the one before, so it hits the nesting limit without
  // a single parenthesis.
  EXPECT_EQ(Parse(Repeat(u"SELECT 1 UNION ", 300) + u"SELECT 1", true), kTooDeep);
}

// Operator chains build left-deep trees: their length counts with the nesting.
TEST(ParseLimits, OperatorChains) {
  std::u16string chain = u"id = 0";
  // Gives 999 comparisons joined by 998 ORs, which still passes; the two more added below make
  // 1000 ORs with a comparison beneath them, which is over 1000 levels.
  for (int i = 1; i < 999; ++i) chain += u" OR id = " + IntToStr16(i);
  EXPECT_EQ(Parse(chain), "OK");
  EXPECT_EQ(Parse(chain + u" OR id = 999 OR id = 1000"), kTooHigh);
  EXPECT_EQ(Parse(u"a" + Repeat(u" + a", 999)), "OK");
  EXPECT_EQ(Parse(u"a" + Repeat(u" * a", 100000)), kTooHigh);
  // Each level's chain extends the tree built inside its first operand.
  EXPECT_EQ(Parse(Repeat(u"(", 200) + u"a" + Repeat(u" + a)", 200)), "OK");
  // 200 levels of parentheses are within the nesting limit, but 200 times 5 additions stack up to
  // 1000, one more than the longest chain accepted above.
  EXPECT_EQ(Parse(Repeat(u"(", 200) + u"a" + Repeat(u" + a + a + a + a + a)", 200)), kTooHigh);
  // The same height reached through right operands: 4 additions in the innermost group, 5 in each
  // of the 199 around it and 1 outside make 1000.
  EXPECT_EQ(Parse(u"a" + Repeat(u" + (a", 200) + Repeat(u" + a + a + a + a)", 200)), kTooHigh);
}

// Lists are arguments, not nesting.
TEST(ParseLimits, LongListsAreNotLimited) {
  std::u16string list = u"a IN (0";
  for (int i = 1; i < 20000; ++i) list += u", " + IntToStr16(i);
  EXPECT_EQ(Parse(list + u")"), "OK");
  EXPECT_EQ(Parse(u"SELECT a" + Repeat(u", a", 5000) + u" FROM t" + Repeat(u", t", 2000), true), "OK");
  EXPECT_EQ(Parse(u"COALESCE(a" + Repeat(u", a", 20000) + u")"), "OK");
}

// The deepest accepted texts parse on a thread with a 2 MB stack (the
// sanitizer build's frames included).
TEST(ParseLimitsThreads, DeepestTextsFitASmallThreadStack) {
  struct Job {
    std::u16string text;
    bool query;
    std::string result;
  };
  // The counts sit close under the limit for each construct: 125 IN sub-queries at two levels each
  // come to 250, and 254 derived tables cost one level each.
  Job jobs[] = {
      {Repeat(u"(", 255) + u"1" + Repeat(u")", 255), false, {}},
      {Repeat(u"CASE WHEN ", 250) + u"1" + Repeat(u" THEN 1 END", 250), false, {}},
      {Repeat(u"a IN (SELECT b FROM t WHERE ", 125) + u"1 = 1" + Repeat(u")", 125), false, {}},
      {Repeat(u"x BETWEEN (", 250) + u"1" + Repeat(u") AND 2", 250), false, {}},
      {u"SELECT * FROM " + Repeat(u"(SELECT * FROM ", 254) + u"t" + Repeat(u") x", 254), true, {}},
  };
  for (Job& job : jobs) {
    // The lambda writes into the job by reference, and the result is compared after the call has
    // returned.
    ASSERT_TRUE(test::RunOnSmallStack([&job] { job.result = Parse(job.text, job.query); }));
    EXPECT_EQ(job.result, "OK") << Utf16ToUtf8(job.text.substr(0, 40));
  }
}

}  // namespace
}  // namespace cvn
