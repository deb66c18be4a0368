/*
 * Checks the SQL functions by evaluating small expressions and comparing the result as text. The
 * table tests give CheckEvalCases an expression, the expected text and, where needed, values for
 * named columns; a column without a value reads as NULL, and an expected failure is written as
 * ERROR with its code. RAND and the aggregate helpers need more than one evaluation or arguments
 * no expression text supplies, so their tests drive TCVNExprEvaluator directly. There the result
 * is read from the root token's Value() after Evaluate, which is also where a running total lives
 * between calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "engine/exec/eval/cvnevaluator.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/foundation/time/cvndatetime.h"
#include "tests/engine/exec/support/support_evalcases.h"

namespace cvn::test {
namespace {

// Out-of-range input has two outcomes that must stay apart: SQRT(-1), POWER(10, 400) and
// FLOOR(1E300) raise error 1011, while LOG(0), ACOS(2), COT(0) and EXP(1E6) give NULL. ROUND takes
// halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3; TRUNCATE cuts towards zero, so
// -1.99 becomes -1. A decimal keeps its scale when rounded to fewer places: 1.25 to one place
// shows as 1.30, not 1.3.
TEST(FunctionsNumber, Table) {
  CheckEvalCases({
      {u"ABS(-3)", "3"},
      {u"ABS(c_small)", "5", {{u"c_small", u"-5"}}},
      {u"ABS(c_dec)", "1.25", {{u"c_dec", u"-1.25"}}},
      {u"ABS(c_float)", "2.5", {{u"c_float", u"-2.5"}}},
      {u"ABS(c_month)", "5", {{u"c_month", u"-5"}}},
      {u"ABS(c_int)", "NULL"},
      {u"SIGN(-2.5)", "-1"},
      {u"SIGN(0)", "0"},
      {u"SIGN(c_dec)", "1", {{u"c_dec", u"0.01"}}},
      {u"CEILING(1.2)", "2"},
      {u"CEILING(-1.2)", "-1"},
      {u"FLOOR(-1.2)", "-2"},
      {u"FLOOR(1E300)", "ERROR 1011"},
      {u"ROUND(2.5)", "3"},
      {u"ROUND(-2.5)", "-3"},
      {u"ROUND(1.2345 TO 2)", "1.23"},
      {u"ROUND(c_int TO 2)", "7", {{u"c_int", u"7"}}},
      {u"ROUND(c_dec TO 1)", "1.30", {{u"c_dec", u"1.25"}}},
      {u"TRUNCATE(c_dec TO 1)", "1.20", {{u"c_dec", u"1.25"}}},
      {u"TRUNCATE(-1.99)", "-1"},
      {u"ROUND(c_float)", "NULL"},
      {u"SQRT(4)", "2"},
      {u"SQRT(-1)", "ERROR 1011"},
      {u"EXP(0)", "1"},
      {u"EXP(1E6)", "NULL"},
      {u"LOG(0)", "NULL"},
      {u"LOG(-1)", "NULL"},
      {u"LOG10(1000)", "3"},
      {u"LOG10(0)", "NULL"},
      {u"COT(0)", "NULL"},
      {u"ACOS(2)", "NULL"},
      {u"ASIN(-2)", "NULL"},
      {u"ACOS(1)", "0"},
      {u"SIN(0)", "0"},
      {u"COS(0)", "1"},
      {u"TAN(0)", "0"},
      {u"ATAN(0)", "0"},
      {u"ATAN2(0, 1)", "0"},
      {u"ATAN2(c_float, 1)", "NULL"},
      {u"POWER(2, 10)", "1024"},
      {u"POWER(2, -1)", "0.5"},
      {u"POWER(10, 400)", "ERROR 1011"},
      {u"POWER(c_float, 2)", "NULL"},
      {u"DEGREES(PI())", "180"},
      {u"RADIANS(180) = PI()", "TRUE"},
      {u"PI()", "3.14159265358979"},
  });
}

TEST(FunctionsNumber, RandDrawsFromTheSessionGenerator) {
  TCVNEvalTestExpr expr;
  expr.SetExpression(u"RAND(RANGE 10)");
  expr.Compile();
  TCVNEvalTestRow row(DefaultEvalColumns());
  TCVNExprEvaluator evaluator(csUnicode, &row);
  std::set<int32_t> seen;
  // The same compiled tokens are evaluated again and again, so a result kept from the first
  // evaluation would leave a single value in the set. The range is half-open: RANGE 10 gives 0 to
  // 9.
  for (int i = 0; i < 200; ++i) {
    evaluator.Evaluate(expr.Tokens());
    const int32_t value = expr.Tokens()->Value()->AsInteger();
    ASSERT_GE(value, 0);
    ASSERT_LT(value, 10);
    seen.insert(value);
  }
  // The bound is loose on purpose of stability: 200 even draws from ten values practically always
  // hit more than five of them, whatever the seed.
  EXPECT_GT(seen.size(), 5u);
  // Without RANGE the result is a fraction from 0 up to but not including 1, hence the read as a
  // double.
  expr.SetExpression(u"RAND");
  expr.Compile();
  for (int i = 0; i < 100; ++i) {
    evaluator.Evaluate(expr.Tokens());
    const double value = expr.Tokens()->Value()->AsDouble();
    ASSERT_GE(value, 0.0);
    ASSERT_LT(value, 1.0);
  }
  // Two sessions seeded alike draw alike; nothing is shared between them.
  TCVNRandomGenerator a(7), b(7);
  EXPECT_EQ(a.NextInteger(1000000), b.NextInteger(1000000));
  // A range of 0 holds no number to draw; the generator answers 0.
  EXPECT_EQ(a.NextInteger(0), 0);
}

// NULL text usually gives NULL, but LENGTH, POS and OCCURS answer 0 for it, and a NULL count in
// LEFT acts like 0. SUBSTRING counts from 1, takes a start of 0 or NULL as the beginning, and
// stops at the end of the text: FROM 5 FOR 10 in 'abcdef' gives 'ef'. OCCURS counts matches that
// do not overlap, so 'aa' is found once in 'aaa'. An empty search text matches nothing in POS and
// REPLACE.
TEST(FunctionsText, Table) {
  CheckEvalCases({
      {u"CONCAT('a' WITH 'b')", "ab"},
      {u"CONCAT(c_varchar WITH 'b')", "NULL"},
      {u"UPPER('abc')", "ABC"},
      {u"LOWER(c_varchar)", "äbc", {{u"c_varchar", u"ÄBC"}}},
      {u"UPPER(c_varchar COLLATE TRK)", "İ", {{u"c_varchar", u"i"}}},
      {u"UPPER(c_varchar)", "NULL"},
      {u"LENGTH('abc')", "3"},
      {u"LENGTH(c_varchar)", "0"},
      {u"LEFT('abc' FOR 2)", "ab"},
      {u"LEFT('abc' FOR -1)", ""},
      {u"LEFT('abc' FOR c_int)", ""},
      {u"LEFT(c_varchar FOR 2)", "NULL"},
      {u"RIGHT('abc' FOR 2)", "bc"},
      {u"RIGHT('abc' FOR 10)", "abc"},
      {u"SUBSTRING('abcdef' FROM 0 FOR 2)", "ab"},
      {u"SUBSTRING('abcdef' FROM 3)", "cdef"},
      {u"SUBSTRING('abcdef' FROM 3 FOR 2)", "cd"},
      {u"SUBSTRING('abcdef' FROM 5 FOR 10)", "ef"},
      {u"SUBSTRING('abcdef' FROM 9)", ""},
      {u"SUBSTRING('abcdef' FROM 2 FOR -1)", ""},
      {u"SUBSTRING('abc' FROM c_int)", "abc"},
      {u"SUBSTRING(c_varchar FROM 1)", "NULL"},
      {u"REPEAT('ab' FOR 3)", "ababab"},
      {u"REPEAT('ab' FOR -3)", ""},
      {u"REPEAT('ab' FOR 2000000000)", "ERROR 1011"},
      {u"REPLACE('a' WITH 'b' IN 'aAa')", "bAb"},
      {u"REPLACE('' WITH 'b' IN 'aa')", "aa"},
      {u"REPLACE('a' WITH c_varchar IN 'aa')", "NULL"},
      {u"POS('b' IN 'abc')", "2"},
      {u"POS('b' IN 'ABC')", "0"},
      {u"POS('' IN 'abc')", "0"},
      {u"POS('a' IN c_varchar)", "0"},
      {u"OCCURS('aa' IN 'aaaa')", "2"},
      {u"OCCURS('aa' IN 'aaa')", "1"},
      {u"OCCURS('a' IN c_varchar)", "0"},
      {u"QUOTEDSTR('it''s')", "'it''s'"},
      {u"QUOTEDSTR('a\"b' USING '\"')", "\"a\"\"b\""},
      {u"QUOTEDSTR(c_varchar)", "NULL"},
      {u"TRIM(BOTH 'ab' FROM 'ababxab')", "x"},
      {u"TRIM(LEADING 'a' FROM 'aaab')", "b"},
      {u"TRIM(TRAILING 'b' FROM 'abbb')", "a"},
      {u"TRIM(BOTH ' ' FROM '  x  ')", "x"},
      {u"TRIM(BOTH 'a' FROM c_varchar)", "NULL"},
  });
}

// Weeks follow the ISO rule and days of the week run from Monday as 1 to Sunday as 7. Sunday
// 2021-01-03 therefore still belongs to week 53 of the year before, and week 1 starts on Monday
// 2021-01-04. Day 63 for 4 March is 31 + 28 + 4.
TEST(FunctionsDateTime, Table) {
  CheckEvalCases({
      {u"EXTRACT(YEAR FROM DATE '2021-03-04')", "2021"},
      {u"EXTRACT(MONTH FROM c_ts)", "3", {{u"c_ts", u"2021-03-04 05:06:07.008"}}},
      {u"EXTRACT(DAY FROM c_ts)", "4", {{u"c_ts", u"2021-03-04 05:06:07.008"}}},
      {u"EXTRACT(HOUR FROM c_ts)", "5", {{u"c_ts", u"2021-03-04 05:06:07.008"}}},
      {u"EXTRACT(MINUTE FROM c_time)", "6", {{u"c_time", u"05:06:07.008"}}},
      {u"EXTRACT(SECOND FROM c_time)", "7", {{u"c_time", u"05:06:07.008"}}},
      {u"EXTRACT(MSECOND FROM c_ts)", "8", {{u"c_ts", u"2021-03-04 05:06:07.008"}}},
      {u"EXTRACT(DAYOFWEEK FROM DATE '2021-03-07')", "7"},
      {u"EXTRACT(DAYOFYEAR FROM DATE '2021-03-04')", "63"},
      {u"EXTRACT(WEEK FROM DATE '2021-01-04')", "1"},
      {u"EXTRACT(WEEK FROM DATE '2021-01-03')", "53"},
      {u"EXTRACT(YEAR FROM c_ym)", "1", {{u"c_ym", u"1-02"}}},
      {u"EXTRACT(MONTH FROM c_ym)", "2", {{u"c_ym", u"1-02"}}},
      {u"EXTRACT(DAY FROM c_ds)", "1", {{u"c_ds", u"1 2:03:04"}}},
      {u"EXTRACT(HOUR FROM c_ds)", "2", {{u"c_ds", u"1 2:03:04"}}},
      {u"EXTRACT(SECOND FROM c_ds)", "4", {{u"c_ds", u"1 2:03:04"}}},
      {u"EXTRACT(YEAR FROM c_date)", "NULL"},
      {u"LENGTH(CURRENT_GUID)", "38"},
  });
}

TEST(FunctionsDateTime, CurrentDateTimeReadTheClock) {
  int32_t local = 0, utc = 0;
  ASSERT_TRUE(PartsToDate(2024, 2, 29, false, local));
  ASSERT_TRUE(PartsToDate(2024, 3, 1, false, utc));
  // UTC comes first, local time second, both in milliseconds: 01:00 on 1 March against 23:00 on 29
  // February. The two differ in date as well as hour, so a function reading the wrong one fails in
  // each of the six cases.
  const TCVNFixedClock clock(DateToTimeStamp(utc) + 3600000, DateToTimeStamp(local) + 23 * 3600000);
  TCVNClockOverride use(clock);
  CheckEvalCases({
      {u"CURRENT_DATE", "2024-02-29"},
      {u"CURRENT_DATE(UTC)", "2024-03-01"},
      {u"CURRENT_TIME", "23:00"},
      {u"CURRENT_TIME(UTC)", "01:00"},
      {u"CURRENT_TIMESTAMP", "2024-02-29 23:00"},
      {u"CURRENT_TIMESTAMP(UTC)", "2024-03-01 01:00"},
  });
}

// The aggregate helpers read the running values the query code feeds as
// hidden arguments; here they are constants.
TEST(FunctionsAggregate, AvgStdDevRunSum) {
  struct TRun {
    TCVNTokenOperator Operator;
    int32_t DataType;
    std::vector<const char16_t*> Arguments;  // after the aggregated expression; nullptr is NULL
    const char* Expected;
  };
  // Arguments are sum and count for AVG, and sum, sum of squares and count for STDDEV. Integer AVG
  // cuts towards zero: -3 / 2 gives -1. STDDEV divides by count - 1: for 6, 14, 3 it is the root
  // of (14 - 36 / 3) / 2 = 1. A count of 1 would make that divisor 0 and gives 0 instead; 6, 11, 3
  // leaves 11 - 12 = -1, the clamped case.
  const TRun runs[] = {
      {toAVG, CVN_TYPE_INTEGER, {u"3", u"2"}, "1"},
      {toAVG, CVN_TYPE_INTEGER, {u"-3", u"2"}, "-1"},
      {toAVG, CVN_TYPE_INTEGER, {u"3", u"0"}, "0"},
      {toAVG, CVN_TYPE_INTEGER, {nullptr, u"0"}, "NULL"},
      // Outside a select list the running values are missing: NULL.
      {toAVG, CVN_TYPE_INTEGER, {}, "NULL"},
      {toSTDDEV, CVN_TYPE_FLOAT, {}, "NULL"},
      {toAVG, CVN_TYPE_FLOAT, {u"3", u"2"}, "1.5"},
      {toAVG, CVN_TYPE_DECIMAL, {u"1", u"3"}, "0.3333"},
      {toSTDDEV, CVN_TYPE_FLOAT, {u"6", u"14", u"3"}, "1"},
      {toSTDDEV, CVN_TYPE_FLOAT, {u"6", u"14", u"1"}, "0"},
      // A negative remainder (rounding) is clamped at 0, not a NaN.
      {toSTDDEV, CVN_TYPE_FLOAT, {u"6", u"11", u"3"}, "0"},
      {toSTDDEV, CVN_TYPE_FLOAT, {nullptr, u"14", u"3"}, "NULL"},
  };
  for (const TRun& run : runs) {
    auto node = std::make_unique<TCVNExprToken>(ttFUNCREF, run.Operator);
    node->SetDataType(run.DataType);
    if (run.DataType == CVN_TYPE_DECIMAL) node->SetScale(4);
    // The first slot belongs to the aggregated expression, which these helpers do not need here.
    // It must still be filled so that the running values start at argument 1.
    node->AddArgument(nullptr);
    for (size_t i = 0; i < run.Arguments.size(); ++i) {
      auto argument = std::make_unique<TCVNExprToken>(ttCONST, toNONE);
      // The count is an integer; the sums have the aggregated type.
      const bool count = i + 1 == run.Arguments.size();
      argument->SetDataType(count ? CVN_TYPE_BIGINT : run.DataType);
      if (!count && run.DataType == CVN_TYPE_DECIMAL) argument->SetScale(4);
      argument->SetTokenConstant(run.Arguments[i] ? run.Arguments[i] : u"NULL");
      node->AddArgument(std::move(argument));
    }
    TCVNExprEvaluator evaluator(csUnicode);
    evaluator.Evaluate(node.get());
    EXPECT_EQ(ValueText(*node->Value()), run.Expected) << run.Operator << " " << run.DataType;
  }

  // RUNSUM keeps its total in the node's value; NULL inputs leave it.
  auto runSum = std::make_unique<TCVNExprToken>(ttFUNCREF, toRUNSUM);
  runSum->SetDataType(CVN_TYPE_INTEGER);
  // As above, slot 0 stays empty and the value to add is argument 1.
  runSum->AddArgument(nullptr);
  auto input = std::make_unique<TCVNExprToken>(ttCOLUMNREF, toNONE);
  input->SetDataType(CVN_TYPE_INTEGER);
  // The node finds its column by position while row.Set below uses the name, so this number has to
  // follow the order of DefaultEvalColumns.
  input->SetPosition(6);  // c_int
  runSum->AddArgument(std::move(input));
  TCVNEvalTestRow row(DefaultEvalColumns());
  TCVNExprEvaluator evaluator(csUnicode, &row);
  // The total is NULL until the first value arrives, then 5, still 5 after a NULL, and 5 - 3 = 2.
  // Adding 2147483647 to 2 passes the largest 32-bit integer and must raise the error rather than
  // wrap.
  const char* expected[] = {"NULL", "5", "5", "2", "ERROR 1011"};
  const char16_t* inputs[] = {nullptr, u"5", nullptr, u"-3", u"2147483647"};
  // Node and evaluator are kept for all five steps without a reset, since each expected value
  // builds on the total before it.
  for (int i = 0; i < 5; ++i) {
    row.Set(u"c_int", inputs[i] ? std::optional<std::u16string_view>(inputs[i]) : std::nullopt);
    std::string text;
    try {
      evaluator.Evaluate(runSum.get());
      text = ValueText(*runSum->Value());
    } catch (const ECVNException& e) {
      // An error becomes text in the same form the tables use, so the overflow step is compared
      // like the others.
      text = "ERROR " + std::to_string(e.ErrorCode());
    }
    EXPECT_EQ(text, expected[i]) << i;
  }
}

}  // namespace
}  // namespace cvn::test
