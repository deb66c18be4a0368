// The checks of the built-in function calls and of calls of user-defined
// functions, through the session's validater on the test catalog: the type
// each call takes, the type its "?" arguments take, and each refusal with its
// text, line and column.

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/sql/support/support_validate.h"

namespace cvn {
namespace {

using test::TCVNValidateHarness;

// Sql holds a bare expression or condition rather than a whole statement; SelectType and
// ParamTypes wrap it in a SELECT over "typed", so the columns in expected errors count the
// wrapper's text too. The data statement tests have their own TCase, and the unnamed namespace is
// what keeps the two definitions apart.
struct TCase {
  const char16_t* Sql;
  // Compared as a whole string, so a change in an error's wording, its list of types or its
  // position fails the case just as a wrong type does.
  std::string Expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of TCase. Without it a failing parameter would be printed as raw bytes instead of its SQL.
void PrintTo(const TCase& c, std::ostream* os) { *os << Utf16ToUtf8(c.Sql); }

// The type of a select expression over the table "typed" (its text starts at column 8), or the error.
std::string SelectType(std::u16string_view expression) {
  // A harness for each call, so no tree, parameter or error carries over from one case to the
  // next.
  TCVNValidateHarness h;
  const std::string result = h.Compile(u"SELECT " + std::u16string(expression) + u" FROM typed");
  if (result != "OK") return result;
  // Goes from the query to its select list, to the first column, to that column's expression. The
  // type is turned into text while h is still alive, so no pointer into the tree leaves the
  // function.
  return test::TypeText(*h.Tree()->Argument(CVN_QUERY_SELECT)->Argument(0)->Argument(CVN_SELECTCOLUMN_EXPR));
}

// Holds no state: the groups below share the one test body, and SelectType builds what each case
// needs.
class FunctionType : public ::testing::TestWithParam<TCase> {};

// Valid and refused expressions share this body because SelectType returns either the type or the
// error as text. GoogleTest names the cases by their index within a group, so inserting one in the
// middle renumbers those after it.
TEST_P(FunctionType, TypeOrError) { EXPECT_EQ(SelectType(GetParam().Sql), GetParam().Expected); }

// SUM widens small integers (SMALLINT to INTEGER, INTEGER to BIGINT), while AVG of the decimal and
// MIN keep the declared type with its scale or length. A refusal points at the offending argument,
// not at the call: in MAX(c_blob) the call starts at column 8 and "MAX(" takes four characters,
// which gives @1:12.
INSTANTIATE_TEST_SUITE_P(
    Aggregates, FunctionType,
    ::testing::Values(
        TCase{u"SUM(c_small)", "INTEGER"}, TCase{u"SUM(c_int)", "BIGINT"}, TCase{u"SUM(c_float)", "FLOAT"},
        TCase{u"RUNSUM(c_small)", "INTEGER"}, TCase{u"SUM(c_d)", "INTERVAL DAY"},
        TCase{u"COUNT(c_clob)", "INTEGER"}, TCase{u"STDDEV(c_small)", "FLOAT"},
        TCase{u"AVG(c_dec)", "DECIMAL(19,2)"}, TCase{u"MIN(c_varchar)", "VARCHAR(20)"},
        TCase{u"LIST(c_char)", "CLOB"},
        TCase{u"MAX(c_blob)",
              "ERROR Invalid expression \"c_blob\" found, BLOB expressions not allowed @1:12"},
        TCase{u"LIST(c_int)",
              "ERROR Expected Char, GUID, or VarChar expression but instead found \"c_int\" @1:13"},
        TCase{u"LIST(c_varchar, 1)",
              "ERROR Expected Char, GUID, or VarChar expression but instead found 1 @1:24"}));

// ABS and ROUND keep the type of their argument, and ABS takes intervals as well, whereas SQRT and
// POWER give FLOAT even for integers. RAND is FLOAT without a range and takes the type of the
// range when one is given. The second argument is checked separately from the first: ROUND(c_dec,
// 1.5) accepts the decimal and refuses only 1.5, because the number of places must be an integer.
INSTANTIATE_TEST_SUITE_P(
    Numbers, FunctionType,
    ::testing::Values(
        TCase{u"ABS(c_dec)", "DECIMAL(19,2)"}, TCase{u"ABS(c_h)", "INTERVAL HOUR"},
        TCase{u"SQRT(c_int)", "FLOAT"}, TCase{u"POWER(c_small, 2)", "FLOAT"},
        // CEILING and FLOOR keep 64-bit results.
        TCase{u"CEILING(c_float)", "BIGINT"}, TCase{u"FLOOR(c_dec)", "BIGINT"},
        TCase{u"SIGN(c_dec)", "INTEGER"}, TCase{u"PI()", "FLOAT"}, TCase{u"RAND()", "FLOAT"},
        TCase{u"RAND(RANGE c_small)", "SMALLINT"}, TCase{u"ROUND(c_dec, 1)", "DECIMAL(19,2)"},
        TCase{u"TRUNCATE(c_float)", "FLOAT"},
        TCase{u"SIN(c_char)",
              "ERROR Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found "
              "\"c_char\" @1:12"},
        TCase{u"ATAN2(1, c_date)",
              "ERROR Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found "
              "\"c_date\" @1:17"},
        TCase{u"ROUND(c_dec, 1.5)",
              "ERROR Expected SmallInt, Integer, or BigInt expression but instead found 1.5 @1:21"},
        TCase{u"RAND(c_float)",
              "ERROR Expected SmallInt, Integer, or BigInt expression but instead found \"c_float\" @1:13"}));

// The lengths follow from c_char having 10 characters and c_varchar 20. Replacing 'ab' with 'abc'
// fits 5 times into 10 characters, giving 5 * 3 = 15; replacing 'abc' with c_varchar fits 3 times
// and leaves one character, giving 3 * 20 + 1 = 61. A search text that is a column may be a single
// character, hence 10 * 20 = 200. QUOTEDSTR doubles the length and adds the two enclosing quotes:
// 2 * 10 + 2 = 22. With REPEAT(c_varchar, 26) that reaches 2 * 520 + 2 = 1042, which becomes a
// CLOB.
INSTANTIATE_TEST_SUITE_P(
    Text, FunctionType,
    ::testing::Values(
        // A constant count fixes the length; the result is variable.
        TCase{u"LEFT(c_char, 3)", "VARCHAR(3)"}, TCase{u"RIGHT(c_varchar, c_int)", "VARCHAR(20)"},
        TCase{u"REPEAT(c_char, 3)", "VARCHAR(30)"}, TCase{u"SUBSTRING(c_varchar FROM 2 FOR 4)", "VARCHAR(4)"},
        TCase{u"SUBSTRING(c_char FROM 2)", "VARCHAR(10)"},
        // Concatenation: lengths add up; two fixed stay fixed; with a CLOB the result is one.
        TCase{u"CONCAT(c_char WITH c_varchar)", "VARCHAR(30)"},
        TCase{u"CONCAT(c_char WITH c_char)", "CHAR(20)"}, TCase{u"CONCAT(c_varchar WITH c_clob)", "CLOB"},
        TCase{u"UPPER(c_guid)", "GUID"}, TCase{u"LOWER(c_clob)", "CLOB"},
        TCase{u"TRIM(BOTH 'x' FROM c_char)", "VARCHAR(10)"},
        // REPLACE, QUOTEDSTR and REPEAT declare the longest text they can give: every
        // occurrence replaced by the longest replacement, every character a doubled
        // quote, any count (a length past the longest VarChar makes a CLOB).
        TCase{u"REPLACE('a' WITH 'bb' IN c_char)", "VARCHAR(20)"},
        TCase{u"REPLACE('ab' WITH 'abc' IN c_char)", "VARCHAR(15)"},
        TCase{u"REPLACE(c_varchar WITH 'x' IN c_char)", "VARCHAR(10)"},
        TCase{u"REPLACE('abc' WITH c_varchar IN c_char)", "VARCHAR(61)"},
        TCase{u"REPLACE(c_char WITH c_varchar IN c_char)", "VARCHAR(200)"},
        TCase{u"REPLACE('' WITH c_varchar IN c_char)", "VARCHAR(10)"},
        TCase{u"REPLACE(c_char WITH c_varchar IN REPEAT(c_varchar, 6))", "CLOB"},
        TCase{u"REPLACE('a' WITH c_clob IN c_char)", "CLOB"},
        TCase{u"REPLACE('a' WITH 'b' IN c_clob)", "CLOB"}, TCase{u"QUOTEDSTR(c_char, '\"')", "VARCHAR(22)"},
        TCase{u"QUOTEDSTR(c_varchar)", "VARCHAR(42)"}, TCase{u"QUOTEDSTR(REPEAT(c_varchar, 26))", "CLOB"},
        TCase{u"QUOTEDSTR(c_clob)", "CLOB"}, TCase{u"REPEAT(c_char, c_int)", "CLOB"},
        TCase{u"LENGTH(c_blob)", "INTEGER"}, TCase{u"POS('a' IN c_clob)", "INTEGER"},
        TCase{u"LASTIDENTITY('t', 'c')", "INTEGER"}, TCase{u"INTRANSACTION('customers')", "BOOLEAN"},
        TCase{u"QUOTEDSTR(c_char, 'ab')",
              "ERROR Invalid expression 'ab' found, only a single character allowed @1:26"},
        TCase{u"QUOTEDSTR(c_char, c_char)",
              "ERROR Expected constant value expression but instead found \"c_char\" @1:26"},
        TCase{
            u"LENGTH(c_int)",
            "ERROR Expected Char, GUID, VarChar, CLOB, or BLOB expression but instead found \"c_int\" @1:15"},
        TCase{u"UPPER(c_blob)", "ERROR Expected CLOB expression but instead found \"c_blob\" @1:14"},
        TCase{u"OCCURS('a' IN c_int)",
              "ERROR Expected Char, GUID, or VarChar expression but instead found \"c_int\" @1:22"},
        TCase{u"LEFT(c_char, 'x')",
              "ERROR Expected SmallInt, Integer, or BigInt expression but instead found 'x' @1:21"},
        TCase{u"INTRANSACTION(1)",
              "ERROR Expected Char, GUID, or VarChar expression but instead found 1 @1:22"}));

// Each accepted EXTRACT is an INTEGER whatever it reads from; what varies is which sources are
// accepted. An interval must contain the requested field, so YEAR is refused on c_month and MONTH
// on c_year, with no conversion between the two. WEEK takes no interval at all, only a date or a
// timestamp.
INSTANTIATE_TEST_SUITE_P(
    DatesAndTimes, FunctionType,
    ::testing::Values(
        TCase{u"EXTRACT(YEAR FROM c_ym)", "INTEGER"}, TCase{u"EXTRACT(MONTH FROM c_month)", "INTEGER"},
        TCase{u"EXTRACT(DAY FROM c_d_h)", "INTEGER"}, TCase{u"EXTRACT(HOUR FROM c_ts)", "INTEGER"},
        TCase{u"EXTRACT(MINUTE FROM c_h_mi)", "INTEGER"}, TCase{u"EXTRACT(MSECOND FROM c_s_ms)", "INTEGER"},
        TCase{u"EXTRACT(DAYOFYEAR FROM c_date)", "INTEGER"},
        TCase{
            u"EXTRACT(YEAR FROM c_month)",
            "ERROR Expected Date, Timestamp, Interval Year, or Interval Year To Month expression but instead "
            "found \"c_month\" @1:26"},
        TCase{u"EXTRACT(MONTH FROM c_year)",
              "ERROR Expected Date, Timestamp, Interval Year To Month, or Interval Month expression but "
              "instead "
              "found \"c_year\" @1:27"},
        TCase{u"EXTRACT(SECOND FROM c_mi)",
              "ERROR Expected Time, Timestamp, Interval Day To Second, Interval Day To MSecond, Interval "
              "Hour To "
              "Second, Interval Hour To MSecond, Interval Minute To Second, Interval Minute To MSecond, "
              "Interval "
              "Second, or Interval Second To MSecond expression but instead found \"c_mi\" @1:28"},
        TCase{u"EXTRACT(WEEK FROM c_time)",
              "ERROR Expected Date or Timestamp expression but instead found \"c_time\" @1:26"}));

// The result is the target type with its own length, even for NULL. The source is checked against
// a list that depends on the target, so c_ts may become a TIME but c_time may not become a DATE.
// The length and the format options are checked too, and the error then points at the option:
// CHAR(0) is reported at the 0 in column 27, not at c_int. A format literal must be constant text,
// so both the column x and the number 2 are refused.
INSTANTIATE_TEST_SUITE_P(
    Cast, FunctionType,
    ::testing::Values(
        TCase{u"CAST(c_ts AS TIME)", "TIME"}, TCase{u"CAST(NULL AS DATE)", "DATE"},
        TCase{u"CAST(c_char AS VARCHAR(5) DECIMAL CHAR ',')", "VARCHAR(5)"},
        TCase{u"CAST(c_char AS DECIMAL(10,2) DECIMAL CHAR '')",
              "ERROR Invalid expression '' found, the decimal character cannot be empty @1:50"},
        TCase{u"CAST(c_guid AS INTEGER)",
              "ERROR Expected Char, VarChar, Byte, VarByte, Boolean, SmallInt, Integer, BigInt, Float, "
              "Decimal, "
              "Interval Year, Interval Month, Interval Day, Interval Hour, Interval Minute, Interval Second, "
              "or "
              "Interval MSecond expression but instead found \"c_guid\" @1:13"},
        TCase{u"CAST(c_time AS DATE)",
              "ERROR Expected Char, VarChar, Byte, VarByte, Date, or Timestamp expression but instead found "
              "\"c_time\" @1:13"},
        TCase{u"CAST(c_int AS CHAR(0))",
              "ERROR Invalid expression 0 found, an invalid length was specified @1:27"},
        TCase{u"CAST(c_char AS DATE DATE FORMAT 1)",
              "ERROR Expected Char, GUID, or VarChar expression but instead found 1 @1:40"},
        TCase{u"CAST(c_char AS TIME TIME FORMAT 'hh' AM LITERAL x PM LITERAL 'p')",
              "ERROR Expected constant value expression but instead found \"x\" @1:56"},
        TCase{u"CAST(c_char AS BOOLEAN BOOLEAN TRUE LITERAL 'y' FALSE LITERAL 2)",
              "ERROR Expected Char, GUID, or VarChar expression but instead found 2 @1:70"}));

// The result is a type that holds all the alternatives: the longer of two texts, CLOB once one of
// them is a CLOB, DECIMAL(19,2) for a decimal with a SMALLINT. In CASE c_int WHEN 1 the compared
// values play no part in it. Conditions may be integers as well as Booleans. A lone COALESCE
// argument is reported at the call (column 8), but an all-NULL list at its first NULL (column 17).
INSTANTIATE_TEST_SUITE_P(
    Alternatives, FunctionType,
    ::testing::Values(
        TCase{u"COALESCE(c_int, c_float)", "FLOAT"}, TCase{u"IFNULL(c_small, c_int, c_small)", "INTEGER"},
        TCase{u"IF(c_bool, c_dec, c_small)", "DECIMAL(19,2)"}, TCase{u"NULLIF(c_int, 2)", "INTEGER"},
        TCase{u"CASE c_int WHEN 1 THEN c_char ELSE c_varchar END", "VARCHAR(20)"},
        TCase{u"CASE WHEN c_bool THEN c_varchar ELSE c_clob END", "CLOB"},
        TCase{u"COALESCE(c_int)",
              "ERROR Invalid expression COALESCE(\"c_int\") found, the COALESCE function must contain more "
              "than one "
              "argument @1:8"},
        TCase{u"COALESCE(NULL, NULL)",
              "ERROR Invalid expression NULL found, at least one of the result expressions must be non-NULL "
              "@1:17"},
        TCase{u"IF(c_char, 1, 2)",
              "ERROR Expected Boolean, SmallInt, Integer, or BigInt expression but instead found \"c_char\" "
              "@1:11"},
        TCase{u"NULLIF((1, 2), 1)", "ERROR Invalid expression (1, 2) found, row values not allowed @1:16"},
        TCase{u"CASE WHEN c_date THEN 1 END",
              "ERROR Expected Boolean, SmallInt, Integer, or BigInt expression but instead found \"c_date\" "
              "@1:18"},
        TCase{
            u"CASE c_int WHEN 1 THEN 1 ELSE 'x' END",
            "ERROR Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, "
            "Interval Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression "
            "but "
            "instead found 'x' @1:38"}));

// Tax has one parameter and returns DECIMAL(19,2), so a SMALLINT argument does not change the type
// of the call. A surplus argument is reported at the first one too many (the 2 in column 15), an
// unknown routine at its name. CARDINALITY and EOF need a declared array variable or cursor, which
// a plain SELECT does not have, so only their refusals appear here.
INSTANTIATE_TEST_SUITE_P(
    CursorsQueriesAndRoutines, FunctionType,
    ::testing::Values(
        TCase{u"EXISTS(SELECT * FROM items)", "BOOLEAN"}, TCase{u"Tax(c_dec)", "DECIMAL(19,2)"},
        TCase{u"Tax(c_small)", "DECIMAL(19,2)"},
        TCase{u"EXISTS(1)", "ERROR Expected query expression but instead found 1 @1:15"},
        TCase{u"CARDINALITY(c_int)",
              "ERROR Expected array variable name expression but instead found \"c_int\" @1:20"},
        TCase{u"EOF(c)", "ERROR Invalid expression c found, the referenced cursor does not exist @1:12"},
        TCase{u"Tax(1, 2)", "ERROR Invalid expression 2 found, invalid number of parameters specified @1:15"},
        TCase{u"Tax('x')",
              "ERROR Expected NULL, SmallInt, Integer, BigInt, Float, or Decimal expression but "
              "instead found 'x' @1:12"},
        TCase{u"Nothing(1)", "ERROR The routine Nothing does not exist @1:8"}));

// The "?" declarations of a condition on "typed" ("name:direction:type, ..."), or the error.
std::string ParamTypes(std::u16string_view condition) {
  // The text placed before the condition is 30 characters long, so a condition starts at column 31
  // in the expected errors.
  TCVNValidateHarness h;
  const std::string result = h.Compile(u"SELECT c_int FROM typed WHERE " + std::u16string(condition));
  if (result != "OK") return result;
  const std::string summary = h.Summary();
  const size_t start = summary.find("params ");
  // A distinct text, so that a "?" missing from the summary cannot be mistaken for an empty list.
  if (start == std::string::npos) return "no parameters";
  // The 7 is the length of "params ", and the list ends before the next " | ". From "params
  // Parameter1:IN:VARCHAR | from typed" this leaves "Parameter1:IN:VARCHAR". Should no separator
  // follow, the count becomes very large and substr stops at the end of the summary.
  return summary.substr(start + 7, summary.find(" | ", start) - start - 7);
}

// The type comes from the function's own rule (ABS gives FLOAT although it is compared with the
// integer 1), from the other alternatives (COALESCE with c_dec) or from the declared parameter
// (Tax). COALESCE(?, ?) offers none of these, so its first "?" is refused, at column 31 + 9 = 40.
TEST(FunctionParameters, DynamicArgumentsTakeTheTypeTheFunctionImplies) {
  const TCase cases[] = {
      {u"LOWER(?) = 'a'", "Parameter1:IN:VARCHAR"},
      {u"LEFT(?, ?) = 'a'", "Parameter1:IN:VARCHAR, Parameter2:IN:INTEGER"},
      {u"SUBSTRING(c_char FROM ? FOR ?) = 'a'", "Parameter1:IN:INTEGER, Parameter2:IN:INTEGER"},
      {u"CONCAT(? WITH ?) = 'x'", "Parameter1:IN:VARCHAR, Parameter2:IN:VARCHAR"},
      {u"ABS(?) > 1", "Parameter1:IN:FLOAT"},
      {u"EXTRACT(DAY FROM ?) = 1", "Parameter1:IN:TIMESTAMP"},
      {u"RAND(?) > 1", "Parameter1:IN:INTEGER"},
      {u"IF(?, TRUE, FALSE)", "Parameter1:IN:BOOLEAN"},
      {u"CASE WHEN ? THEN c_bool END", "Parameter1:IN:BOOLEAN"},
      {u"COALESCE(c_dec, ?) > 1", "Parameter1:IN:DECIMAL(19,2)"},
      {u"Tax(?) > 1", "Parameter1:IN:DECIMAL(19,2)"},
      // A CAST leaves its "?" as it is.
      {u"CAST(? AS INTEGER) > 1", "Parameter1:IN:NULL"},
      {u"COALESCE(?, ?) = 1",
       "ERROR Invalid expression ? found, dynamic parameter type cannot be inferred @1:40"},
      // A "?" has no text, so it is no single character either.
      {u"QUOTEDSTR(c_char, ?) = 'x'",
       "ERROR Invalid expression ? found, only a single character allowed @1:49"},
  };
  // The SQL is added to the message because the cases share one test, and EXPECT lets the
  // remaining ones run after a failure.
  for (const TCase& c : cases) EXPECT_EQ(ParamTypes(c.Sql), c.Expected) << Utf16ToUtf8(c.Sql);
}

// The same IF call stands in the select list and in the WHERE clause, so that the summary shows
// the difference: only the one used as a condition gains "= TRUE". The other side of the OR is
// already a comparison and stays as written.
TEST(FunctionParameters, BooleanCallsStandingAloneInAConditionAreComparedWithTrue) {
  TCVNValidateHarness h;
  // ASSERT rather than EXPECT, as the summary is only worth comparing for a statement that
  // validated.
  ASSERT_EQ(
      h.Compile(u"SELECT IF(c_bool, TRUE, FALSE) FROM typed WHERE IF(c_bool, TRUE, FALSE) OR c_int > 1"),
      "OK");
  EXPECT_EQ(
      h.Summary(),
      "NONE | select Expression=IF(\"c_bool\", TRUE, FALSE) | from typed {IF(\"c_bool\", TRUE, FALSE) = TRUE "
      "OR \"c_int\" > 1}");
}

// The call's type and its number of arguments must both come from the declaration being compiled.
// The argument is an INTEGER and the result CHAR(4), so a type taken from the argument would show.
TEST(FunctionParameters, RecursiveCallIsTypedFromItsOwnFunction) {
  TCVNValidateHarness h;
  ASSERT_EQ(h.Compile(u"FUNCTION Twice (n INTEGER) RETURNS CHAR(4)\nBEGIN RETURN Twice(n - 1); END",
                      test::TCVNTestParseEntry::Function),
            "OK");
  // These pointers lead into the harness's tree and are used only before its second Compile below.
  const TCVNExprToken* block = h.Tree()->Argument(CVN_ROUTINE_BLOCK);
  const TCVNExprToken* call = block->Argument(CVN_BLOCK_RETURN)->Argument(CVN_RETURN_VALUE);
  EXPECT_EQ(test::TypeText(*call), "CHAR(4)");
  // No look-up in the catalog, where the function may not exist yet.
  for (const std::string& hook : h.Expr().HookLog()) {
    // Entries about other names are ignored, and a log that never mentions the function passes as
    // well. The loop runs before the second Compile, so it sees the entries of the first function
    // only.
    if (hook.find("Twice") != std::string::npos) {
      EXPECT_EQ(hook, "32:Twice");
    }
  }
  EXPECT_EQ(h.Compile(u"FUNCTION Twice (n INTEGER) RETURNS INTEGER\nBEGIN RETURN Twice(n, 2); END",
                      test::TCVNTestParseEntry::Function),
            "ERROR Invalid expression 2 found, invalid number of parameters specified @2:23");
}

}  // namespace
}  // namespace cvn
