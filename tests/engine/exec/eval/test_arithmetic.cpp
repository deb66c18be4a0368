/*
 * Checks the arithmetic operators of the expression evaluator by comparing the text of each result
 * with an expected string. Most tests are tables for CheckEvalCases: an expression, the expected
 * text (a value, NULL or ERROR with a code) and, where needed, text values for the columns it
 * reads. A column without a value evaluates as NULL, so a forgotten binding turns the result into
 * NULL. The last two tests build a row themselves, one to reach the exception's message and the
 * other to store extreme intervals through typed setters.
 */
#include <gtest/gtest.h>

#include <limits>

#include "engine/exec/eval/cvnevaluator.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/exec/support/support_evalcases.h"

namespace cvn::test {
namespace {

// Two small integers of 30000 add up to 60000, past the 16-bit limit, so the sum must be widened.
// Dividing integers keeps the fraction; the cast then truncates toward zero, so -3.5 becomes -3
// and not -4. MOD takes the sign of the dividend: -7 MOD 2 is -1, while 7 MOD -2 is 1.
TEST(EvaluatorArithmetic, NumericClasses) {
  // With four decimals, 0.0001 / 2 is half a unit and goes to the even 0, while 0.0003 / 2 is one
  // and a half units and goes to 2, giving 0.0002. A literal such as 0.5 takes the result out of
  // decimal: 1.25 * 0.5 shows all of 0.625, but 1.25 * 1.25 shows 1.56.
  CheckEvalCases({
      {u"1 + 2 * 3", "7"},
      {u"c_small + c_small", "60000", {{u"c_small", u"30000"}}},
      {u"c_big * c_int", "-20000000000", {{u"c_big", u"10000000000"}, {u"c_int", u"-2"}}},
      {u"7 / 2", "3.5"},
      {u"-7 / 2", "-3.5"},
      {u"CAST(7 / 2 AS INTEGER)", "3"},
      {u"CAST(-7 / 2 AS INTEGER)", "-3"},
      {u"7 MOD 2", "1"},
      {u"-7 MOD 2", "-1"},
      {u"7 MOD -2", "1"},
      {u"c_big MOD 3", "1", {{u"c_big", u"10000000000"}}},
      {u"1.5 * 2", "3"},
      {u"1.25 + 1E2", "101.25"},
      {u"c_float - 0.5", "2", {{u"c_float", u"2.5"}}},
      // Decimal: exact on raw units, rounded to the nearest unit, ties to even.
      {u"c_dec * 3", "3.75", {{u"c_dec", u"1.25"}}},
      {u"c_dec + 1", "2.25", {{u"c_dec", u"1.25"}}},
      {u"1 - c_dec", "-0.25", {{u"c_dec", u"1.25"}}},
      {u"c_dec - 1", "0.25", {{u"c_dec", u"1.25"}}},
      {u"c_dec / c_dec", "1.00", {{u"c_dec", u"1.25"}}},
      {u"CAST(1 AS DECIMAL(19,4)) / CAST(3 AS DECIMAL(19,4))", "0.3333"},
      {u"CAST(2 AS DECIMAL(19,4)) / CAST(3 AS DECIMAL(19,4))", "0.6667"},
      {u"1 / CAST(3 AS DECIMAL(19,4))", "0.3333"},
      {u"CAST(1 AS DECIMAL(19,4)) / 8", "0.1250"},
      {u"CAST(0.0001 AS DECIMAL(19,4)) / 2", "0.0000"},
      {u"CAST(0.0003 AS DECIMAL(19,4)) / 2", "0.0002"},
      {u"c_dec * c_dec", "1.56", {{u"c_dec", u"1.25"}}},
      {u"c_dec * 0.5", "0.625", {{u"c_dec", u"1.25"}}},
      {u"c_dec + 0.5", "1.75", {{u"c_dec", u"1.25"}}},
      {u"0.5 / c_dec", "0.4", {{u"c_dec", u"1.25"}}},
      {u"c_dec / 0.5", "2.5", {{u"c_dec", u"1.25"}}},
  });
}

TEST(EvaluatorArithmetic, NullsAndZeroDivisors) {
  // A zero divisor gives NULL, not an error, for integer, float, decimal and interval operands
  // alike. The rows that bind nothing cover a NULL operand, which also makes a concatenation NULL.
  CheckEvalCases({
      {u"c_int + 1", "NULL"},
      {u"1 - c_float", "NULL"},
      {u"1 / 0", "NULL"},
      {u"1.5 / 0", "NULL"},
      {u"1 / 0.0", "NULL"},
      {u"7 MOD 0", "NULL"},
      {u"c_dec / 0", "NULL", {{u"c_dec", u"1"}}},
      {u"1 / c_dec", "NULL", {{u"c_dec", u"0"}}},
      {u"c_month / 0", "NULL", {{u"c_month", u"5"}}},
      {u"c_day / 0", "NULL", {{u"c_day", u"5"}}},
      {u"c_month MOD c_month", "NULL", {{u"c_month", u"0"}}},
      {u"-c_int", "NULL"},
      {u"c_varchar + 'x'", "NULL"},
  });
}

// Integer overflow raises 1011 instead of wrapping; the most negative
// number modulo -1 is 0 and never a signal.
TEST(EvaluatorArithmetic, CheckedOverflow) {
  // The limits are tested from both sides: 1073741824 * 2 is one past the 32-bit maximum, while
  // -1073741824 * 2 is exactly the minimum and passes. Negating a small integer is not widened as
  // its addition is, so -32768 fails. Dividing the minimum by -1 succeeds because integer division
  // does not yield a 32-bit integer. Floating-point results beyond the double range raise the
  // error too, instead of becoming infinity.
  CheckEvalCases({
      {u"c_int + 1", "ERROR 1011", {{u"c_int", u"2147483647"}}},
      {u"c_int - 1", "ERROR 1011", {{u"c_int", u"-2147483648"}}},
      {u"c_int * 2", "ERROR 1011", {{u"c_int", u"1073741824"}}},
      {u"c_int * 2", "-2147483648", {{u"c_int", u"-1073741824"}}},
      {u"-c_int", "ERROR 1011", {{u"c_int", u"-2147483648"}}},
      {u"-c_small", "ERROR 1011", {{u"c_small", u"-32768"}}},
      {u"-c_small", "32767", {{u"c_small", u"-32767"}}},
      {u"c_big + 1", "ERROR 1011", {{u"c_big", u"9223372036854775807"}}},
      {u"c_big * c_big", "ERROR 1011", {{u"c_big", u"4294967296"}}},
      {u"-c_big", "ERROR 1011", {{u"c_big", u"-9223372036854775808"}}},
      {u"c_int MOD -1", "0", {{u"c_int", u"-2147483648"}}},
      {u"c_big MOD -1", "0", {{u"c_big", u"-9223372036854775808"}}},
      {u"c_big MOD c_int", "0", {{u"c_big", u"-9223372036854775808"}, {u"c_int", u"-1"}}},
      {u"c_int / -1", "2147483648", {{u"c_int", u"-2147483648"}}},
      {u"ABS(c_int)", "ERROR 1011", {{u"c_int", u"-2147483648"}}},
      {u"ABS(c_small)", "ERROR 1011", {{u"c_small", u"-32768"}}},
      {u"ABS(c_big)", "ERROR 1011", {{u"c_big", u"-9223372036854775808"}}},
      {u"c_dec * c_dec", "ERROR 1011", {{u"c_dec", u"900000000000000"}}},
      {u"c_dec + c_dec", "ERROR 1011", {{u"c_dec", u"900000000000000"}}},
      {u"c_dec * 10000", "ERROR 1011", {{u"c_dec", u"900000000000000"}}},
      {u"1E308 * 10", "ERROR 1011"},
      {u"c_float / 1E-308", "ERROR 1011", {{u"c_float", u"1E10"}}},
      {u"-1E308 - 1E308", "ERROR 1011"},
  });
}

TEST(EvaluatorArithmetic, TextAndBytes) {
  // Plus concatenates text and bytes; byte results are compared as hexadecimal, two digits per
  // byte.
  CheckEvalCases({
      {u"'ab' + 'cd'", "abcd"},
      {u"c_clob + 'x'", "yx", {{u"c_clob", u"y"}}},
      {u"c_varbyte + c_varbyte", "0A0B0A0B", {{u"c_varbyte", u"0A0B"}}},
  });
}

TEST(EvaluatorArithmetic, DatesTimesAndIntervals) {
  // Adding months clamps to the last day of the target month, so January 31 plus one month is
  // February 29 in 2020. A time wraps at midnight. A difference in MONTH subtracts calendar months
  // and ignores days: December 31 to March 1 gives 3. Interval division truncates, so 5 / 2 is 2.
  CheckEvalCases({
      {u"DATE '2020-01-31' + INTERVAL '1' MONTH", "2020-02-29"},
      {u"DATE '2020-03-31' - INTERVAL '1' MONTH", "2020-02-29"},
      {u"INTERVAL '1' MONTH + DATE '2020-01-31'", "2020-02-29"},
      // Typed Date by the compiler: the timestamp is stored as its date.
      {u"DATE '2020-01-31' + INTERVAL '1' DAY", "2020-02-01"},
      {u"DATE '2020-01-31' - INTERVAL '36' HOUR", "2020-01-29 12:00"},
      {u"c_time + c_ms", "00:00:01", {{u"c_time", u"23:59:59"}, {u"c_ms", u"2000"}}},
      {u"TIME '10:00' - INTERVAL '90' MINUTE", "08:30"},
      {u"TIMESTAMP '2020-01-01 10:00' + INTERVAL '1' YEAR", "2021-01-01 10:00"},
      {u"TIMESTAMP '2020-01-01 10:00' + c_ds", "2020-01-02 12:00:30", {{u"c_ds", u"1 2:00:30"}}},
      {u"c_date - c_date", "0", {{u"c_date", u"2020-01-01"}}},
      {u"DATE '2020-03-01' - DATE '2020-02-01'", "29"},
      {u"(DATE '2020-03-01' - DATE '2019-12-31') MONTH", "3"},
      {u"(TIMESTAMP '2020-01-02 12:00' - TIMESTAMP '2020-01-01 00:00') HOUR", "36"},
      {u"(TIME '12:00' - TIME '10:30') MINUTE", "90"},
      {u"c_month + c_month", "10", {{u"c_month", u"5"}}},
      {u"c_month - c_month", "0", {{u"c_month", u"5"}}},
      {u"c_month * 3", "15", {{u"c_month", u"5"}}},
      {u"3 * c_month", "15", {{u"c_month", u"5"}}},
      {u"c_month / 2", "2", {{u"c_month", u"5"}}},
      {u"c_day / -1", "-5", {{u"c_day", u"5"}}},
      {u"c_month MOD c_month", "0", {{u"c_month", u"5"}}},
      {u"c_ds + c_ds", "2 4:01:00", {{u"c_ds", u"1 2:00:30"}}},
      {u"-c_ms", "-5", {{u"c_ms", u"5"}}},
      {u"-c_month", "-5", {{u"c_month", u"5"}}},
      {u"c_month * 1000000000", "ERROR 1011", {{u"c_month", u"5"}}},
      {u"DATE '9999-12-31' + INTERVAL '100000' YEAR", "ERROR 1011"},
  });
}

// An exact number with an interval of one field counts in that field, on
// either side and as a MOD divisor; a timestamp less a date counts from the
// date's midnight. None of them may end in an error that names no value.
TEST(EvaluatorArithmetic, NumbersWithIntervalsAndTimestampLessDate) {
  // The YEAR rows show that the number is not taken as months: 2 years + 1 is 3, and 5 years MOD 2
  // is 1, where 60 months would leave 0. In the last row the sign covers the whole interval: noon
  // on January 1 is 36 hours before January 3, written as -1 12:00.
  CheckEvalCases({
      {u"c_month + 2", "7", {{u"c_month", u"5"}}},
      {u"2 + c_month", "7", {{u"c_month", u"5"}}},
      {u"c_month - 2", "3", {{u"c_month", u"5"}}},
      {u"c_month MOD 2", "1", {{u"c_month", u"5"}}},
      {u"c_month MOD 0", "NULL", {{u"c_month", u"5"}}},
      {u"INTERVAL '2' YEAR + 1", "3"},
      {u"INTERVAL '5' YEAR MOD 2", "1"},
      {u"c_day + 1", "6", {{u"c_day", u"5"}}},
      {u"1 + c_day", "6", {{u"c_day", u"5"}}},
      {u"c_day - 7", "-2", {{u"c_day", u"5"}}},
      {u"c_ms MOD 3", "2", {{u"c_ms", u"5"}}},
      {u"INTERVAL '3' HOUR - 1", "2"},
      {u"c_int + c_month", "NULL", {{u"c_month", u"5"}}},
      {u"c_month + 2147483647", "ERROR 1011", {{u"c_month", u"5"}}},
      {u"TIMESTAMP '2020-01-02 12:00' - DATE '2020-01-01'", "1 12:00:00.000"},
      {u"c_ts - c_date", "-1 12:00:00.000", {{u"c_ts", u"2020-01-01 12:00"}, {u"c_date", u"2020-01-03"}}},
  });
}

// A combination the compiler admits and no rule computes raises 1011
// naming the value it could not combine.
TEST(EvaluatorArithmetic, AnUncomputedCombinationNamesItsValue) {
  // The evaluator is driven by hand here because the test needs the message as well as the code.
  // The expression is compiled before its parameters are bound and its tokens are used. The row is
  // declared before the evaluator that holds its address, so it is destroyed after it.
  TCVNEvalTestExpr expr;
  expr.SetExpression(u"INTERVAL '1' MONTH + TIME '10:00'");
  expr.Compile();
  TCVNEvalTestRow row(DefaultEvalColumns());
  row.BindParameters(expr);
  TCVNExprEvaluator evaluator(row.CharacterSet(), &row);
  evaluator.Initialize(expr.Tokens());
  try {
    evaluator.Evaluate(expr.Tokens());
    // Without this line the test would pass when evaluation returns normally, since the other
    // checks run only in the handler.
    ADD_FAILURE() << "no error";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), 1011);
    // Only the part naming the time operand is matched, so the rest of the wording may change.
    EXPECT_NE(Utf16ToUtf8(error.ErrorMsg()).find("value 10:00"), std::string::npos)
        << Utf16ToUtf8(error.ErrorMsg());
  }
}

// The interval division by -1 of the most negative interval is a checked
// negation, never a signal.
TEST(EvaluatorArithmetic, MostNegativeIntervalByMinusOne) {
  TCVNEvalTestRow row(DefaultEvalColumns());
  // The minimum has no positive counterpart in 64 bits, so both dividing by -1 and negating must
  // raise the error. The value stays in the row for the three evaluations that follow.
  row.Column(u"c_ms").SetAsDayTimeInterval(std::numeric_limits<int64_t>::min());
  EXPECT_EQ(EvalText(u"c_ms / -1", row), "ERROR 1011");
  EXPECT_EQ(EvalText(u"-c_ms", row), "ERROR 1011");
  EXPECT_EQ(EvalText(u"c_ms MOD c_ms", row), "0");
  // Year-month intervals are set from 32 bits, so the same limit is tested again at that width.
  row.Column(u"c_month").SetAsYearMonthInterval(std::numeric_limits<int32_t>::min());
  EXPECT_EQ(EvalText(u"c_month / -1", row), "ERROR 1011");
}

}  // namespace
}  // namespace cvn::test
