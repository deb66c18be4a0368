// Golden tests of expression parsing: each case parses one text with the
// options of some clause and compares the whole tree (support_treedump.h) or
// the exact error with its line and column.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/sql/support/support_parse.h"
#include "tests/engine/sql/support/support_treedump.h"

namespace cvn {
namespace {

using test::ExprDump;

// Parses short SQL texts and compares the outcome as text, so a whole tree or a failure fits in
// one string. Table rows go through CheckGoldens, which hands the text and options to ExprDump and
// compares the returned dump with the expected one. The ParseReaders tests instead call single
// readers on one parser held by the fixture. That parser has to be bound to a text with Initialize
// first, and it keeps its place between calls, so the order of reads within a test matters.
struct Golden {
  // Points at a string literal in the rows below, so the row owns nothing. The text is UTF-16,
  // which is why error columns count UTF-16 code units.
  const char16_t* sql;
  // Held by value, so a row can build its own set in place, such as
  // TCVNParseOptions{poAllowQueries, poAllowQueryParameters}, without a named constant.
  TCVNParseOptions options;
  // Either a tree dump or "ERROR", the message and "@line:column". In a dump, "_" is an empty
  // child slot, so a fixed-position child that was not written still shows. A row therefore fails
  // when a child moves to another slot, even if the rest of the tree is the same.
  const char* expected;
};

// Uses EXPECT_EQ rather than ASSERT_EQ, so one mismatch does not hide the rows after it.
void CheckGoldens(const std::vector<Golden>& cases) {
  // Failures from a whole table are reported at this same line, so the SQL text is added to the
  // message to tell which row failed. It is converted to UTF-8 because the test output is narrow
  // text.
  for (const Golden& c : cases) EXPECT_EQ(ExprDump(c.sql, c.options), c.expected) << Utf16ToUtf8(c.sql);
}

// The default set, with no option given. The OptionRefusals rows show that it refuses wildcards,
// parameters, row values, aggregates, table qualifiers and queries. User-defined functions and
// COLLATE do pass under it, because those are switched off by the options poNoUDFs and
// poNoCollationRef.
const TCVNParseOptions kNone;

// The constant node keeps the text as written, including its case ('false', 'Null'), while quotes
// and prefixes are dropped. Doubled quotes become one, and #65 becomes the character itself, with
// leading zeros ignored. An empty string shows neither value nor length. For X'0AFF' the value
// stays as four hex digits but the length is 2, since two digits make one byte.
TEST(ParseExpr, Literals) {
  // Whole numbers take the smallest type that holds them: 2147483647 is t=6, 2147483648 is t=7,
  // and 9223372036854775808, one past the 64-bit maximum, falls to t=8 like fractions and
  // exponents. For intervals, st is a sum with one bit for each field from the first to the last.
  // HOUR TO MINUTE is 64 + 32 = 96, and DAY TO MSECOND is 128 + 64 + 32 + 16 + 8 = 248. YEAR TO
  // MONTH is 4 + 2 = 6 and has its own type, t=13.
  CheckGoldens({
      {u"'It''s'", kNone, "CONST<'It's' t=1 len=4>"},
      {u"''", kNone, "CONST<t=1>"},
      {u"#65", kNone, "CONST<'A' t=1 len=1>"},
      {u"#0065", kNone, "CONST<'A' t=1 len=1>"},
      {u"2147483647", kNone, "CONST<'2147483647' t=6>"},
      {u"2147483648", kNone, "CONST<'2147483648' t=7>"},
      {u"9223372036854775807", kNone, "CONST<'9223372036854775807' t=7>"},
      {u"9223372036854775808", kNone, "CONST<'9223372036854775808' t=8>"},
      {u"1.5", kNone, "CONST<'1.5' t=8>"},
      {u".5", kNone, "CONST<'.5' t=8>"},
      {u"1e+5", kNone, "CONST<'1e+5' t=8>"},
      {u"2.", kNone, "CONST<'2.' t=8>"},
      {u"X'0AFF'", kNone, "CONST<'0AFF' t=2 len=2>"},
      {u"x''", kNone, "CONST<t=2>"},
      {u"TRUE", kNone, "CONST<'TRUE' t=4>"},
      {u"false", kNone, "CONST<'false' t=4>"},
      {u"Null", kNone, "CONST<'Null'>"},
      {u"NaN", kNone, "CONST<'NaN' t=8>"},
      {u"DATE '2020-01-02'", kNone, "CONST<'2020-01-02' t=10>"},
      {u"time '10:30'", kNone, "CONST<'10:30' t=11>"},
      {u"TIMESTAMP '2020-01-02 10:30'", kNone, "CONST<'2020-01-02 10:30' t=12>"},
      {u"INTERVAL '1-2' YEAR TO MONTH", kNone, "CONST<'1-2' t=13 st=6>"},
      {u"INTERVAL '3' MONTH", kNone, "CONST<'3' t=13 st=2>"},
      {u"INTERVAL '1 2:03:04.5' DAY TO MSECOND", kNone, "CONST<'1 2:03:04.5' t=14 st=248>"},
      {u"INTERVAL '1' HOUR TO MINUTE", kNone, "CONST<'1' t=14 st=96>"},
      {u"INTERVAL '1' MINUTE TO MSECOND", kNone, "CONST<'1' t=14 st=56>"},
      {u"INTERVAL '1' SECOND TO MSECOND", kNone, "CONST<'1' t=14 st=24>"},
      {u"INTERVAL '1' MSECOND", kNone, "CONST<'1' t=14 st=8>"},
  });
}

// Negation folds only into numbers; the smallest integers keep integer types.
TEST(ParseExpr, Negation) {
  // The type is chosen after the sign is joined to the digits: 2147483648 alone is t=7, but
  // -2147483648 is t=6. A plus sign vanishes, and folding also reaches through parentheses, so
  // -(5) is one constant that keeps its "()" mark. Strings, NULL, TRUE and NAN stay under a
  // UNARY.NEGATE node, which takes the operand's type if there is one. A second sign is not
  // accepted as an operand, hence the error at column 3 of "- -5".
  CheckGoldens({
      {u"-5", kNone, "CONST<'-5' t=6>"},
      {u"+5", kNone, "CONST<'5' t=6>"},
      {u"-1.5e3", kNone, "CONST<'-1.5e3' t=8>"},
      {u"-2147483648", kNone, "CONST<'-2147483648' t=6>"},
      {u"-2147483649", kNone, "CONST<'-2147483649' t=7>"},
      {u"-9223372036854775808", kNone, "CONST<'-9223372036854775808' t=7>"},
      {u"-9223372036854775809", kNone, "CONST<'-9223372036854775809' t=8>"},
      {u"-x", kNone, "UNARY.NEGATE{COLUMNREF<n=x>[_, _, _], _}"},
      {u"-'abc'", kNone, "UNARY.NEGATE<t=1>{CONST<'abc' t=1 len=3>, _}"},
      {u"-NULL", kNone, "UNARY.NEGATE{CONST<'NULL'>, _}"},
      {u"-TRUE", kNone, "UNARY.NEGATE<t=4>{CONST<'TRUE' t=4>, _}"},
      {u"-NAN", kNone, "UNARY.NEGATE<t=8>{CONST<'NAN' t=8>, _}"},
      {u"- -5", kNone, "ERROR Expected expression but instead found - @1:3"},
      {u"-(5)", kNone, "CONST<'-5' t=6 ()>"},
  });
}

// Operators of equal rank group to the left, so 1 - 2 - 3 is (1 - 2) - 3 and MOD shares its rank
// with division. NOT binds looser than a comparison but tighter than AND, and AND binds tighter
// than OR. Comparisons do not chain: after a = b the second "=" is left over and is reported as
// text past the end of the expression.
TEST(ParseExpr, OperatorsAndPrecedence) {
  // An arithmetic node takes its type from the left operand in these rows: "a + 1" has none
  // because the column is untyped, while "1 + a * 2" is t=6. Comparisons and logic are t=4
  // whatever the operands. Two-character operators may be split by blanks ("< =", "| |"), and both
  // "||" and "+" give BINARY.ADD. A "(" around one expression adds no node, just the "()" mark on
  // the node inside.
  CheckGoldens({
      {u"a + 1", kNone, "BINARY.ADD{COLUMNREF<n=a>[_, _, _], CONST<'1' t=6>}"},
      {u"1 + a * 2", kNone,
       "BINARY.ADD<t=6>{CONST<'1' t=6>, BINARY.MUL{COLUMNREF<n=a>[_, _, _], CONST<'2' t=6>}}"},
      {u"1 - 2 - 3", kNone,
       "BINARY.SUB<t=6>{BINARY.SUB<t=6>{CONST<'1' t=6>, CONST<'2' t=6>}, CONST<'3' t=6>}"},
      {u"a MOD 2 / b", kNone,
       "BINARY.DIV{BINARY.MOD{COLUMNREF<n=a>[_, _, _], CONST<'2' t=6>}, COLUMNREF<n=b>[_, _, _]}"},
      {u"'abc' || 'def'", kNone, "BINARY.ADD<t=1>{CONST<'abc' t=1 len=3>, CONST<'def' t=1 len=3>}"},
      {u"'abc' + 'def'", kNone, "BINARY.ADD<t=1>{CONST<'abc' t=1 len=3>, CONST<'def' t=1 len=3>}"},
      {u"a | | b", kNone, "BINARY.ADD{COLUMNREF<n=a>[_, _, _], COLUMNREF<n=b>[_, _, _]}"},
      {u"a | b", kNone, "ERROR Expected | but instead found b @1:5"},
      {u"a OR b AND NOT c = 1", kNone,
       "BINARY.OR<t=4>{COLUMNREF<n=a>[_, _, _], BINARY.AND<t=4>{COLUMNREF<n=b>[_, _, _], "
       "UNARY.NOT<t=4>{BINARY.EQ<t=4>{COLUMNREF<n=c>[_, _, _], CONST<'1' t=6>}, _}}}"},
      {u"a = b = c", kNone, "ERROR Expected end of expression but instead found = @1:7"},
      {u"a < = b", kNone, "BINARY.LE<t=4>{COLUMNREF<n=a>[_, _, _], COLUMNREF<n=b>[_, _, _]}"},
      {u"a >< b", kNone, "BINARY.NE<t=4>{COLUMNREF<n=a>[_, _, _], COLUMNREF<n=b>[_, _, _]}"},
      {u"a<>b", kNone, "BINARY.NE<t=4>{COLUMNREF<n=a>[_, _, _], COLUMNREF<n=b>[_, _, _]}"},
      {u"a >= b", kNone, "BINARY.GE<t=4>{COLUMNREF<n=a>[_, _, _], COLUMNREF<n=b>[_, _, _]}"},
      {u"a > b", kNone, "BINARY.GT<t=4>{COLUMNREF<n=a>[_, _, _], COLUMNREF<n=b>[_, _, _]}"},
      {u"a < b", kNone, "BINARY.LT<t=4>{COLUMNREF<n=a>[_, _, _], COLUMNREF<n=b>[_, _, _]}"},
      // A second NOT is read as a name.
      {u"NOT NOT a", kNone, "ERROR Expected end of expression but instead found a @1:9"},
      {u"NOT NOT", kNone, "UNARY.NOT<t=4>{COLUMNREF<n=NOT>[_, _, _], _}"},
      {u"(a)", kNone, "COLUMNREF<n=a ()>[_, _, _]"},
      {u"x )", kNone, "ERROR Expected end of expression but instead found ) @1:3"},
      {u"(a", kNone, "ERROR Missing ) @1:2"},
      {u"", kNone, "ERROR Missing expression @1:1"},
  });
}

// Predicates become EXTBINARY nodes with the tested operand as first child. The negated forms are
// operators of their own (NOTBETWEEN, NOTIN) and not a NOT node above the plain form. The AND of
// BETWEEN belongs to the predicate, so it is read before any logical AND is looked for.
TEST(ParseExpr, Predicates) {
  // Needed by the two rows that accept CONTAINS and CONTAINS ANY. The same text with kNone is
  // refused at column 3, where the operator word stands, not at its operand.
  const TCVNParseOptions contains{poAllowContains};
  // LIKE has a fixed third slot for ESCAPE, shown as "_" when absent, while IN grows with its list
  // and "x IN ()" leaves just the tested operand. IS NULL stores the NULL constant as its second
  // child, so both NULL tests have two operands. When the text stops too early the message is
  // "Missing ..." at the last character, as in "x BETWEEN 1" at column 11. When a wrong token
  // follows, it is "Expected ..." at the start of that token.
  CheckGoldens({
      {u"x BETWEEN 1 AND 2", kNone,
       "EXTBINARY.BETWEEN<t=4>[COLUMNREF<n=x>[_, _, _], CONST<'1' t=6>, CONST<'2' t=6>]"},
      {u"x NOT BETWEEN 1 AND 2", kNone,
       "EXTBINARY.NOTBETWEEN<t=4>[COLUMNREF<n=x>[_, _, _], CONST<'1' t=6>, CONST<'2' t=6>]"},
      {u"x LIKE 'a%'", kNone, "EXTBINARY.LIKE<t=4>[COLUMNREF<n=x>[_, _, _], CONST<'a%' t=1 len=2>, _]"},
      {u"x NOT LIKE 'a!%' ESCAPE '!'", kNone,
       "EXTBINARY.NOTLIKE<t=4>[COLUMNREF<n=x>[_, _, _], CONST<'a!%' t=1 len=3>, CONST<'!' t=1 len=1>]"},
      {u"x IN ()", kNone, "EXTBINARY.IN<t=4>[COLUMNREF<n=x>[_, _, _]]"},
      {u"x NOT IN (1, 2 + 3)", kNone,
       "EXTBINARY.NOTIN<t=4>[COLUMNREF<n=x>[_, _, _], CONST<'1' t=6>, BINARY.ADD<t=6>{CONST<'2' t=6>, "
       "CONST<'3' t=6>}]"},
      {u"x IS NULL", kNone, "EXTBINARY.ISNULL<t=4>[COLUMNREF<n=x>[_, _, _], CONST<'NULL'>]"},
      {u"x is not null", kNone, "EXTBINARY.ISNOTNULL<t=4>[COLUMNREF<n=x>[_, _, _], CONST<'NULL'>]"},
      {u"x IS 5", kNone, "ERROR Expected NULL, NOT but instead found 5 @1:6"},
      {u"x IS NOT 5", kNone, "ERROR Expected NULL but instead found 5 @1:10"},
      {u"x NOT 5", kNone, "ERROR Expected BETWEEN, LIKE, IN but instead found 5 @1:7"},
      {u"x BETWEEN 1", kNone, "ERROR Missing AND @1:11"},
      {u"x CONTAINS 'a'", kNone,
       "ERROR Invalid expression CONTAINS found, CONTAINS and DOES NOT CONTAIN operators not allowed @1:3"},
      {u"x CONTAINS 'a'", contains, "EXTBINARY.CONTAINS<t=4>[COLUMNREF<n=x>[_, _, _], CONST<'a' t=1 len=1>]"},
      {u"x CONTAINS ANY 'a b'", contains,
       "EXTBINARY.CONTAINSANY<t=4>[COLUMNREF<n=x>[_, _, _], CONST<'a b' t=1 len=3>]"},
      {u"x DOES NOT CONTAIN 'a'", kNone,
       "EXTBINARY.NOTCONTAINS<t=4>[COLUMNREF<n=x>[_, _, _], CONST<'a' t=1 len=1>]"},
      {u"x DOES NOT CONTAIN ANY 'a'", kNone,
       "EXTBINARY.NOTCONTAINSANY<t=4>[COLUMNREF<n=x>[_, _, _], CONST<'a' t=1 len=1>]"},
      {u"x DOES CONTAIN 'a'", kNone, "ERROR Expected NOT but instead found CONTAIN @1:8"},
      {u"a = 1 AND b NOT IN (2)", kNone,
       "BINARY.AND<t=4>{BINARY.EQ<t=4>{COLUMNREF<n=a>[_, _, _], CONST<'1' t=6>}, "
       "EXTBINARY.NOTIN<t=4>[COLUMNREF<n=b>[_, _, _], CONST<'2' t=6>]}"},
  });
}

// What each parse option allows or refuses.
TEST(ParseExpr, OptionRefusals) {
  // Permits the wildcard as the whole expression and not as an operand. "* * 2", "* = 2" and "* IS
  // NULL" are refused at the operator in column 3, and "1 + *" at the wildcard itself. A qualified
  // "t.*" needs poAllowTableQualifier as well.
  const TCVNParseOptions all{poAllowAllColumns};
  // Permits a comma inside parentheses to build a ROWVALUE. Parentheses around a single expression
  // do not make a row, so in "((1, 2))" the inner pair builds the row and the outer pair just
  // leaves the "()" mark. Adding poForceRowValues turns "(1)" into a row of one, but without
  // poAllowRowValues it leads to an error at the closing parenthesis.
  const TCVNParseOptions rows{poAllowRowValues};
  // A column reference has three fixed slots: the array index, the COLLATE clause and the sort
  // direction. Refusals name the offending token, yet with poNoCollationRef the word COLLATE is
  // not read at all and shows up as text past the end. In "t.5" the ".5" is scanned as a number,
  // so the error is at column 2. A sub-query keeps its source text without the closing
  // parenthesis, while a select column's text runs up to the next token, hence 'a ' with a
  // trailing blank before FROM.
  CheckGoldens({
      {u"*", kNone, "ERROR Invalid expression * found, columns wildcard (*) not allowed @1:1"},
      {u"*", all, "COLUMNREF<n=*>[_, _, _]"},
      {u"* * 2", all, "ERROR Invalid expression * found, columns wildcard (*) not allowed @1:3"},
      {u"* = 2", all, "ERROR Invalid expression = found, columns wildcard (*) not allowed @1:3"},
      {u"* IS NULL", all, "ERROR Invalid expression IS found, columns wildcard (*) not allowed @1:3"},
      {u"1 + *", all, "ERROR Invalid expression * found, columns wildcard (*) not allowed @1:5"},
      {u"t.*", TCVNParseOptions{poAllowAllColumns, poAllowTableQualifier}, "COLUMNREF<s=t n=*>[_, _, _]"},
      {u"t.*", TCVNParseOptions{poAllowTableQualifier},
       "ERROR Invalid expression * found, columns wildcard (*) not allowed @1:3"},
      {u"?", kNone, "ERROR Invalid expression ? found, dynamic parameter references not allowed @1:1"},
      {u"?", TCVNParseOptions{poAllowParameters}, "DYNPARAMREF"},
      {u"(1, 2)", kNone, "ERROR Invalid expression , found, row values not allowed @1:3"},
      {u"(1, 2)", rows, "ROWVALUE[CONST<'1' t=6>, CONST<'2' t=6>]"},
      {u"((1, 2))", rows, "ROWVALUE<()>[CONST<'1' t=6>, CONST<'2' t=6>]"},
      {u"((1, 2), (3, 4))", rows,
       "ROWVALUE[ROWVALUE[CONST<'1' t=6>, CONST<'2' t=6>], ROWVALUE[CONST<'3' t=6>, CONST<'4' t=6>]]"},
      {u"(1)", TCVNParseOptions{poAllowRowValues, poForceRowValues}, "ROWVALUE[CONST<'1' t=6>]"},
      {u"(1)", TCVNParseOptions{poForceRowValues},
       "ERROR Invalid expression ) found, row values not allowed @1:3"},
      {u"SUM(a)", kNone, "ERROR Invalid expression SUM found, aggregate functions not allowed @1:1"},
      {u"ERRORCODE", kNone,
       "ERROR Invalid expression ERRORCODE found, exception handling statements and functions not "
       "allowed @1:1"},
      {u"ERRORMSG()", TCVNParseOptions{poAllowExceptionHandling}, "FUNCREF.ERRORMSG<t=1>"},
      {u"f(1, x)", kNone, "FUNCREF.UDF<n=f>[CONST<'1' t=6>, COLUMNREF<n=x>[_, _, _]]"},
      {u"f()", kNone, "FUNCREF.UDF<n=f>"},
      {u"f(1)", TCVNParseOptions{poNoUDFs},
       "ERROR Invalid expression f found, user-defined function references not allowed @1:1"},
      {u"t.a", kNone, "ERROR Invalid expression . found, table qualifier not allowed @1:2"},
      {u"t.a", TCVNParseOptions{poAllowTableQualifier}, "COLUMNREF<s=t n=a>[_, _, _]"},
      {u"\"My t\".\"a b\"", TCVNParseOptions{poAllowTableQualifier}, "COLUMNREF<s=My t n=a b>[_, _, _]"},
      {u"t.\"\"", TCVNParseOptions{poAllowTableQualifier}, "COLUMNREF<s=t>[_, _, _]"},
      {u"t.(", TCVNParseOptions{poAllowTableQualifier},
       "ERROR Expected column name but instead found ( @1:3"},
      {u"t.5", TCVNParseOptions{poAllowTableQualifier},
       "ERROR Expected end of expression but instead found .5 @1:2"},
      {u"a[i + 1]", kNone,
       "COLUMNREF<n=a>[CLAUSE[BINARY.ADD{COLUMNREF<n=i>[_, _, _], CONST<'1' t=6>}], _, _]"},
      {u"a COLLATE ENU_CI", kNone, "COLUMNREF<n=a>[_, CLAUSE.COLLATE[COLLATIONREF<n=ENU_CI>], _]"},
      {u"a COLLATE ENU_CI", TCVNParseOptions{poNoCollationRef},
       "ERROR Expected end of expression but instead found COLLATE @1:3"},
      {u"a COLLATE 5", kNone, "ERROR Expected collation name but instead found 5 @1:11"},
      {u"a DESC", TCVNParseOptions{poAllowDirection}, "COLUMNREF<n=a>[_, _, CLAUSE.DESC]"},
      {u"a ascending", TCVNParseOptions{poAllowDirection}, "COLUMNREF<n=a>[_, _, CLAUSE.ASC]"},
      {u"SELECT 1", kNone, "ERROR Invalid expression SELECT found, query expression not allowed @1:1"},
      {u"x IN (SELECT a FROM t)", TCVNParseOptions{poAllowQueries},
       "EXTBINARY.IN<t=4>[COLUMNREF<n=x>[_, _, _], QUERY<'SELECT a FROM t'>[CLAUSE, CLAUSE, "
       "CLAUSE.ALL[SELECTCOLUMN<'a '>[COLUMNREF<n=a>[_, _, _]]], _, _, _, "
       "CLAUSE[TABLEREF<n=t>[_, CLAUSE, CLAUSE]], _, _, _, _, _]]"},
      // "?" stands in a sub-query only with poAllowQueryParameters, and never
      // directly in a select list.
      {u"(SELECT 1 FROM t WHERE a = ?)", TCVNParseOptions{poAllowQueries},
       "ERROR Invalid expression ? found, dynamic parameter references not allowed @1:28"},
      {u"(SELECT 1 FROM t WHERE a = ?)", TCVNParseOptions{poAllowQueries, poAllowQueryParameters},
       "QUERY<'SELECT 1 FROM t WHERE a = ?' ()>[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'1 '>[CONST<'1' "
       "t=6>]], _, _, _, CLAUSE[TABLEREF<n=t>[_, CLAUSE, CLAUSE]], "
       "CLAUSE[BINARY.EQ<t=4>{COLUMNREF<n=a>[_, _, _], DYNPARAMREF}], _, _, _, _]"},
      {u"(SELECT ?)", TCVNParseOptions{poAllowQueries, poAllowQueryParameters, poAllowParameters},
       "ERROR Invalid expression ? found, dynamic parameter references not allowed @1:9"},
  });
}

// A caller that wants to read NOT NULL itself after an expression needs the parser to stop before
// NOT. With poCheckForNotNull the word after NOT decides: NULL ends the expression, anything else
// starts a negated predicate.
TEST(ParseExpr, CheckForNotNullEndsTheExpression) {
  const TCVNParseOptions notNull{poCheckForNotNull};
  // The leftover token is NOT at column 3, which shows that neither word was consumed. ExprDump
  // then reports it because it expects the whole text to be one expression.
  EXPECT_EQ(ExprDump(u"5 NOT NULL", notNull), "ERROR Expected end of expression but instead found NOT @1:3");
  // Without the option NOT is taken as the start of a predicate, so the complaint moves to NULL at
  // column 7.
  EXPECT_EQ(ExprDump(u"5 NOT NULL", kNone), "ERROR Expected BETWEEN, LIKE, IN but instead found NULL @1:7");
  // The option must not disturb ordinary predicates: NOT followed by IN still parses as NOTIN.
  EXPECT_EQ(ExprDump(u"a NOT IN (1)", notNull),
            "EXTBINARY.NOTIN<t=4>[COLUMNREF<n=a>[_, _, _], CONST<'1' t=6>]");
}

// (a - b) followed by an interval qualifier is an interval subtraction.
TEST(ParseExpr, IntervalSubtraction) {
  // The parentheses are required and the operator must be a subtraction; in "(a + b) DAY" and "a -
  // b DAY" the qualifier is left over as an error. The qualifier turns SUB into SUBINTERVAL and
  // sets the interval type, so DAY TO SECOND gives 128 + 64 + 32 + 16 = 240. The field after TO
  // must be finer than the first and of the same kind: YEAR goes just to MONTH, and MONTH takes no
  // TO. Messages list the fields still possible at that point.
  CheckGoldens({
      {u"(end - start) DAY TO SECOND", kNone,
       "BINARY.SUBINTERVAL<t=14 st=240 ()>{COLUMNREF<n=end>[_, _, _], COLUMNREF<n=start>[_, _, _]}"},
      {u"(a - b) YEAR TO MONTH", kNone,
       "BINARY.SUBINTERVAL<t=13 st=6 ()>{COLUMNREF<n=a>[_, _, _], COLUMNREF<n=b>[_, _, _]}"},
      {u"(a - b) MINUTE", kNone,
       "BINARY.SUBINTERVAL<t=14 st=32 ()>{COLUMNREF<n=a>[_, _, _], COLUMNREF<n=b>[_, _, _]}"},
      {u"(a - b)", kNone, "BINARY.SUB<()>{COLUMNREF<n=a>[_, _, _], COLUMNREF<n=b>[_, _, _]}"},
      {u"(a + b) DAY", kNone, "ERROR Expected end of expression but instead found DAY @1:9"},
      {u"a - b DAY", kNone, "ERROR Expected end of expression but instead found DAY @1:7"},
      {u"(a - b) DAY TO YEAR", kNone,
       "ERROR Expected HOUR, MINUTE, SECOND, MSECOND but instead found YEAR @1:16"},
      {u"(a - b) HOUR TO DAY", kNone, "ERROR Expected MINUTE, SECOND, MSECOND but instead found DAY @1:17"},
      {u"(a - b) MINUTE TO HOUR", kNone, "ERROR Expected SECOND, MSECOND but instead found HOUR @1:19"},
      {u"(a - b) SECOND TO MINUTE", kNone, "ERROR Expected MSECOND but instead found MINUTE @1:19"},
      {u"(a - b) YEAR TO DAY", kNone, "ERROR Expected MONTH but instead found DAY @1:17"},
      {u"(a - b) MONTH TO DAY", kNone, "ERROR Expected end of expression but instead found TO @1:15"},
      {u"INTERVAL '1'", kNone, "ERROR Missing YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND @1:12"},
      {u"INTERVAL 1 DAY", kNone, "ERROR Expected interval constant but instead found 1 @1:10"},
      {u"DATE 5", kNone, "ERROR Expected date constant but instead found 5 @1:6"},
      {u"TIME", kNone, "ERROR Missing time constant @1:4"},
      {u"TIMESTAMP x", kNone, "ERROR Expected timestamp constant but instead found x @1:11"},
  });
}

// A malformed number or character constant is reported as one piece at its start, whereas a bad
// hexadecimal constant is reported at the opening quote after the X, column 2. An unclosed string
// is reported at the last character.
TEST(ParseExpr, LiteralErrors) {
  // 1e400 has valid syntax but exceeds the range of a double. #65536 is one past the largest
  // 16-bit code unit, and the row of twenty nines does not even fit 64 bits, so it has to be
  // caught before it wraps to a valid code. Hex digits must come in pairs, so three digits fail. A
  // quoted name may not run over a line break: the error is at 2:3, on the line feed after "b.
  CheckGoldens({
      {u"1.2.3", kNone, "ERROR Expected numeric constant but instead found 1.2.3 @1:1"},
      {u"1e", kNone, "ERROR Expected numeric constant but instead found 1e @1:1"},
      {u"1e400", kNone, "ERROR Expected numeric constant but instead found 1e400 @1:1"},
      {u"#", kNone, "ERROR Expected character constant but instead found # @1:1"},
      {u"#65536", kNone, "ERROR Expected character constant but instead found #65536 @1:1"},
      {u"#99999999999999999999", kNone,
       "ERROR Expected character constant but instead found #99999999999999999999 @1:1"},
      {u"X'0AF'", kNone, "ERROR Expected hexadecimal constant but instead found '0AF' @1:2"},
      {u"X'0G'", kNone, "ERROR Expected hexadecimal constant but instead found '0G' @1:2"},
      {u"'abc", kNone, "ERROR Missing ' @1:4"},
      {u"a\r\nb\rc", kNone, "ERROR Expected end of expression but instead found b @2:1"},
      {u"a +\r\n\"b\nc\"", kNone, "ERROR Missing \" @2:3"},
  });
}

// Both forms of CASE become one ICASE node with two parallel lists, conditions and results,
// matched by position. A final condition TRUE is added as a CONST.DEFAULT, paired with the ELSE
// value or with NULL when there is no ELSE. The lists thus have equal length and some entry
// matches. For "CASE x WHEN 1 THEN 'a' END" they are [x = 1, TRUE] and ['a', NULL].
TEST(ParseExpr, Case) {
  // The form with an operand is rewritten to comparisons, so the operand appears once under each
  // WHEN: "CASE x + 1" with two WHENs shows x + 1 twice. The form without an operand uses the WHEN
  // expression as it is, whether or not it is a comparison. ELSE must come last, so a WHEN after
  // it is reported where END was expected.
  CheckGoldens({
      {u"CASE x WHEN 1 THEN 'a' END", kNone,
       "FUNCREF.ICASE[FUNCREF.CASEOPTION[BINARY.EQ<t=4>{COLUMNREF<n=x>[_, _, _], CONST<'1' t=6>}, "
       "CONST.DEFAULT<'TRUE' t=4>], FUNCREF.CASERESULT[CONST<'a' t=1 len=1>, CONST<'NULL'>]]"},
      {u"CASE WHEN a > 1 THEN 1 WHEN b THEN 2 ELSE 3 END", kNone,
       "FUNCREF.ICASE[FUNCREF.CASEOPTION[BINARY.GT<t=4>{COLUMNREF<n=a>[_, _, _], CONST<'1' t=6>}, "
       "COLUMNREF<n=b>[_, _, _], CONST.DEFAULT<'TRUE' t=4>], "
       "FUNCREF.CASERESULT[CONST<'1' t=6>, CONST<'2' t=6>, CONST<'3' t=6>]]"},
      {u"CASE x + 1 WHEN 1 THEN 2 WHEN 3 THEN 4 END", kNone,
       "FUNCREF.ICASE[FUNCREF.CASEOPTION[BINARY.EQ<t=4>{BINARY.ADD{COLUMNREF<n=x>[_, _, _], CONST<'1' "
       "t=6>}, CONST<'1' t=6>}, BINARY.EQ<t=4>{BINARY.ADD{COLUMNREF<n=x>[_, _, _], CONST<'1' t=6>}, "
       "CONST<'3' t=6>}, CONST.DEFAULT<'TRUE' t=4>], FUNCREF.CASERESULT[CONST<'2' t=6>, CONST<'4' t=6>, "
       "CONST<'NULL'>]]"},
      {u"CASE x END", kNone, "ERROR Expected WHEN but instead found END @1:8"},
      {u"CASE WHEN 1 2", kNone, "ERROR Expected THEN but instead found 2 @1:13"},
      {u"CASE WHEN 1 THEN 2 ELSE 3 WHEN", kNone, "ERROR Expected END but instead found WHEN @1:27"},
      {u"CASE WHEN 1 THEN 2", kNone, "ERROR Missing END @1:18"},
  });
}

// A DATATYPE node keeps the first word written and has two slots: length or precision, then scale
// or collation. Its "()" mark tells that a length was written, which separates CHAR, where the
// length 1 is supplied, from an explicit CHAR(n). VARYING makes CHAR the same type as VARCHAR,
// without st=130 and without the default length. The type may follow either AS or a comma.
TEST(ParseExpr, DataTypesInCast) {
  // The range checks go by value, not by how the number is written: 1e10 is refused for its size
  // and NAN because it has no place in the range. 4294967296 is 2^32, which would become 0 if cut
  // to 32 bits. In "CHAR((-1))" the sign has already been folded into the constant, so the check
  // sees -1, and the reported column 18 is that of the digit. 2147483647 is the largest length
  // accepted.
  CheckGoldens({
      {u"CAST(a AS CHAR)", kNone,
       "FUNCREF.CAST[COLUMNREF<n=a>[_, _, _], DATATYPE<'CHAR' t=1 st=130>[CONST<'1' t=6>, _], _, _, _, _]"},
      {u"CAST(a AS VARCHAR)", kNone,
       "FUNCREF.CAST[COLUMNREF<n=a>[_, _, _], DATATYPE<'VARCHAR' t=1>[_, _], _, _, _, _]"},
      {u"CAST(a, CHARACTER VARYING(20) COLLATE ANSI_CI)", kNone,
       "FUNCREF.CAST[COLUMNREF<n=a>[_, _, _], DATATYPE<'CHARACTER' t=1 ()>[CONST<'20' t=6>, "
       "COLLATIONREF<n=ANSI_CI>], _, _, _, _]"},
      {u"CAST(a AS CHAR VARYING(5))", kNone,
       "FUNCREF.CAST[COLUMNREF<n=a>[_, _, _], DATATYPE<'CHAR' t=1 ()>[CONST<'5' t=6>, _], _, _, _, _]"},
      {u"CAST(a AS DECIMAL(10, 2))", kNone,
       "FUNCREF.CAST[COLUMNREF<n=a>[_, _, _], DATATYPE<'DECIMAL' t=9 ()>[CONST<'10' t=6>, CONST<'2' "
       "t=6>], _, _, _, _]"},
      {u"CAST(a AS NUMERIC)", kNone,
       "FUNCREF.CAST[COLUMNREF<n=a>[_, _, _], DATATYPE<'NUMERIC' t=9>[_, _], _, _, _, _]"},
      {u"CAST(a AS FLOAT)", kNone,
       "FUNCREF.CAST[COLUMNREF<n=a>[_, _, _], DATATYPE<'FLOAT' t=8>[_, _], _, _, _, _]"},
      {u"CAST(a AS FLOAT(8))", kNone,
       "FUNCREF.CAST[COLUMNREF<n=a>[_, _, _], DATATYPE<'FLOAT' t=8 ()>[CONST<'8' t=6>, _], _, _, _, _]"},
      {u"CAST(a AS DOUBLE PRECISION)", kNone,
       "FUNCREF.CAST[COLUMNREF<n=a>[_, _, _], DATATYPE<'DOUBLE' t=8>[_, _], _, _, _, _]"},
      {u"CAST(a AS DOUBLE)", kNone, "ERROR Expected PRECISION but instead found ) @1:17"},
      {u"CAST(a AS CHARACTER LARGE OBJECT)", kNone,
       "FUNCREF.CAST[COLUMNREF<n=a>[_, _, _], DATATYPE<'CHARACTER' t=3 st=150>[_, _], _, _, _, _]"},
      {u"CAST(a AS CLOB COLLATE ENU)", kNone,
       "FUNCREF.CAST[COLUMNREF<n=a>[_, _, _], DATATYPE<'CLOB' t=3 st=150>[_, COLLATIONREF<n=ENU>], _, _, "
       "_, _]"},
      {u"CAST(a AS GUID)", kNone,
       "FUNCREF.CAST[COLUMNREF<n=a>[_, _, _], DATATYPE<'GUID' t=1 st=140 len=38>[_, _], _, _, _, _]"},
      {u"CAST(a AS BYTE)", kNone,
       "FUNCREF.CAST[COLUMNREF<n=a>[_, _, _], DATATYPE<'BYTE' t=2 st=130>[CONST<'1' t=6>, _], _, _, _, _]"},
      {u"CAST(a AS BYTE VARYING(8))", kNone,
       "FUNCREF.CAST[COLUMNREF<n=a>[_, _, _], DATATYPE<'BYTE' t=2 ()>[CONST<'8' t=6>, _], _, _, _, _]"},
      {u"CAST(a AS VARBYTE)", kNone,
       "FUNCREF.CAST[COLUMNREF<n=a>[_, _, _], DATATYPE<'VARBYTE' t=2>[_, _], _, _, _, _]"},
      {u"CAST(a AS BINARY LARGE OBJECT)", kNone,
       "FUNCREF.CAST[COLUMNREF<n=a>[_, _, _], DATATYPE<'BINARY' t=3>[_, _], _, _, _, _]"},
      {u"CAST(a AS BLOB)", kNone,
       "FUNCREF.CAST[COLUMNREF<n=a>[_, _, _], DATATYPE<'BLOB' t=3>[_, _], _, _, _, _]"},
      {u"CAST(a AS bool)", kNone,
       "FUNCREF.CAST[COLUMNREF<n=a>[_, _, _], DATATYPE<'bool' t=4>[_, _], _, _, _, _]"},
      {u"CAST(a AS SMALLINT)", kNone,
       "FUNCREF.CAST[COLUMNREF<n=a>[_, _, _], DATATYPE<'SMALLINT' t=5>[_, _], _, _, _, _]"},
      {u"CAST(a AS INT)", kNone,
       "FUNCREF.CAST[COLUMNREF<n=a>[_, _, _], DATATYPE<'INT' t=6>[_, _], _, _, _, _]"},
      {u"CAST(a AS BIGINT)", kNone,
       "FUNCREF.CAST[COLUMNREF<n=a>[_, _, _], DATATYPE<'BIGINT' t=7>[_, _], _, _, _, _]"},
      {u"CAST(a AS TIMESTAMP)", kNone,
       "FUNCREF.CAST[COLUMNREF<n=a>[_, _, _], DATATYPE<'TIMESTAMP' t=12>[_, _], _, _, _, _]"},
      {u"CAST(a AS INTERVAL DAY TO HOUR)", kNone,
       "FUNCREF.CAST[COLUMNREF<n=a>[_, _, _], DATATYPE<'INTERVAL' t=14 st=192>[_, _], _, _, _, _]"},
      {u"CAST(a AS TEXT)", kNone, "ERROR Expected data type but instead found TEXT @1:11"},
      {u"CAST(a AS 5)", kNone, "ERROR Expected data type but instead found 5 @1:11"},
      {u"CAST(a TO INTEGER)", kNone, "ERROR Expected AS or , but instead found TO @1:8"},
      // Constant lengths must lie within 0..2^31-1.
      {u"CAST(a AS CHAR(99999999999))", kNone,
       "ERROR Invalid expression 99999999999 found, length out of range @1:16"},
      {u"CAST(a AS CHAR((-1)))", kNone, "ERROR Invalid expression -1 found, length out of range @1:18"},
      {u"CAST(a AS DECIMAL(1e10))", kNone,
       "ERROR Invalid expression 1e10 found, precision out of range @1:19"},
      {u"CAST(a AS DECIMAL(5, 4294967296))", kNone,
       "ERROR Invalid expression 4294967296 found, scale out of range @1:22"},
      {u"CAST(a AS BYTE(NAN))", kNone, "ERROR Invalid expression NAN found, length out of range @1:16"},
      {u"CAST(a AS CHAR(2147483647))", kNone,
       "FUNCREF.CAST[COLUMNREF<n=a>[_, _, _], DATATYPE<'CHAR' t=1 st=130 ()>[CONST<'2147483647' t=6>, "
       "_], _, _, _, _]"},
  });
}

// CAST keeps its four format slots in 2..5 whether written or not.
TEST(ParseExpr, CastFormatClause) {
  // Slot 2 holds the date format, 3 the time format, 4 the decimal character and 5 a clause with
  // the TRUE and FALSE literals. Fixed places let a reader find a format without searching, so an
  // absent one must stay as "_". The time format constant gets two child slots even when no AM or
  // PM literal is given. BOOLEAN needs both literals: after TRUE LITERAL 'y' the missing FALSE is
  // an error at the closing parenthesis.
  CheckGoldens({
      {u"CAST(d AS CHAR(10) DATE FORMAT 'yyyy-mm-dd')", kNone,
       "FUNCREF.CAST[COLUMNREF<n=d>[_, _, _], DATATYPE<'CHAR' t=1 st=130 ()>[CONST<'10' t=6>, _], "
       "CONST<'yyyy-mm-dd' t=1 len=10>, _, _, _]"},
      {u"CAST(t AS VARCHAR(8) TIME FORMAT 'hh:mm' AM LITERAL 'a' PM LITERAL 'p' DECIMAL CHAR ',' "
       u"BOOLEAN TRUE LITERAL 'y' FALSE LITERAL 'n')",
       kNone,
       "FUNCREF.CAST[COLUMNREF<n=t>[_, _, _], DATATYPE<'VARCHAR' t=1 ()>[CONST<'8' t=6>, _], _, "
       "CONST<'hh:mm' t=1 len=5>[CONST<'a' t=1 len=1>, CONST<'p' t=1 len=1>], CONST<',' t=1 len=1>, "
       "CLAUSE[CONST<'y' t=1 len=1>, CONST<'n' t=1 len=1>]]"},
      {u"CAST(t AS VARCHAR TIME FORMAT 'hh')", kNone,
       "FUNCREF.CAST[COLUMNREF<n=t>[_, _, _], DATATYPE<'VARCHAR' t=1>[_, _], _, CONST<'hh' t=1 len=2>[_, "
       "_], _, _]"},
      // The AM and PM literals take the first two slots of the format, which only a constant has free.
      {u"CAST(t AS VARCHAR TIME FORMAT f AM LITERAL 'a' PM LITERAL 'p')", kNone,
       "ERROR Expected constant value but instead found f @1:31"},
      {u"CAST(t AS VARCHAR TIME FORMAT UPPER('hh'))", kNone,
       "ERROR Expected constant value but instead found UPPER @1:31"},
      {u"CAST(t AS VARCHAR DATE 'x')", kNone, "ERROR Expected FORMAT but instead found 'x' @1:24"},
      {u"CAST(t AS VARCHAR BOOLEAN TRUE LITERAL 'y')", kNone,
       "ERROR Expected FALSE but instead found ) @1:43"},
  });
}

// Synonyms are resolved while parsing, so later code sees one operator: lcase becomes LOWER,
// SUBSTR becomes SUBSTRING, and LN becomes LOG. Functions with a fixed result type carry it
// already, such as t=6 for CHARACTER_LENGTH, while those that depend on their arguments, such as
// ABS, IF and COALESCE, show none. Functions that need no argument, like CURRENT_DATE and RAND,
// may be written with or without empty parentheses.
TEST(ParseExpr, FunctionCalls) {
  // Needed for the aggregate rows, since SUM and its kind are refused by default. The wildcard is
  // accepted in COUNT and refused at its own column in SUM, MAX and LIST, even with this option.
  // The id value adds 1 for DISTINCT and 2 for ORDERED, so LIST(DISTINCT ORDERED ...) has id=3.
  const TCVNParseOptions aggregates{poAllowAggregates};
  // Arguments may be separated by a keyword or a comma, and a missing separator is reported with
  // both choices. TRIM puts the character before the string, and LTRIM, RTRIM and ALLTRIM supply a
  // blank there so they give the same tree shape. EXTRACT moves the field into the operator and
  // keeps one child. UTC is stored in upper case however it is written. Cursor and statement
  // functions take a bare name and build a CURSORREF or STATEMENTREF, so a string such as 'c' is
  // refused.
  CheckGoldens({
      {u"COUNT(*)", aggregates, "FUNCREF.COUNT[COLUMNREF<n=*>[_, _, _]]"},
      {u"COUNT(DISTINCT a)", aggregates, "FUNCREF.COUNT<id=1>[COLUMNREF<n=a>[_, _, _]]"},
      {u"SUM(*)", aggregates, "ERROR Invalid expression * found, columns wildcard (*) not allowed @1:5"},
      {u"MAX(*)", aggregates, "ERROR Invalid expression * found, columns wildcard (*) not allowed @1:5"},
      {u"LIST(*)", aggregates, "ERROR Invalid expression * found, columns wildcard (*) not allowed @1:6"},
      {u"SUM(DISTINCT a)", aggregates, "FUNCREF.SUM<id=1>[COLUMNREF<n=a>[_, _, _]]"},
      {u"AVG(a) + RUNSUM(b) + STDDEV(c)", aggregates,
       "BINARY.ADD{BINARY.ADD{FUNCREF.AVG[COLUMNREF<n=a>[_, _, _]], FUNCREF.RUNSUM[COLUMNREF<n=b>[_, _, "
       "_]]}, FUNCREF.STDDEV[COLUMNREF<n=c>[_, _, _]]}"},
      {u"MIN(a)", aggregates, "FUNCREF.MIN[COLUMNREF<n=a>[_, _, _]]"},
      {u"LIST(ORDERED x, ';')", aggregates,
       "FUNCREF.LIST<id=2>[COLUMNREF<n=x>[_, _, _], CONST<';' t=1 len=1>]"},
      {u"LIST(DISTINCT ORDERED x USING ';')", aggregates,
       "FUNCREF.LIST<id=3>[COLUMNREF<n=x>[_, _, _], CONST<';' t=1 len=1>]"},
      {u"LIST(DISTINCT x)", aggregates, "FUNCREF.LIST<id=1>[COLUMNREF<n=x>[_, _, _]]"},
      {u"lcase(a)", kNone, "FUNCREF.LOWER<t=1>[COLUMNREF<n=a>[_, _, _]]"},
      {u"UCASE(a)", kNone, "FUNCREF.UPPER<t=1>[COLUMNREF<n=a>[_, _, _]]"},
      {u"LEFT(a FOR 2)", kNone, "FUNCREF.LEFT<t=1>[COLUMNREF<n=a>[_, _, _], CONST<'2' t=6>]"},
      {u"RIGHT(a, 2)", kNone, "FUNCREF.RIGHT<t=1>[COLUMNREF<n=a>[_, _, _], CONST<'2' t=6>]"},
      {u"REPEAT(a 2)", kNone, "ERROR Expected FOR or , but instead found 2 @1:10"},
      {u"CONCAT(a WITH b)", kNone, "FUNCREF.CONCAT<t=1>[COLUMNREF<n=a>[_, _, _], COLUMNREF<n=b>[_, _, _]]"},
      {u"CONCAT(a b)", kNone, "ERROR Expected WITH or , but instead found b @1:10"},
      {u"LASTIDENTITY('db', 't')", kNone,
       "FUNCREF.LASTIDENTITY<t=6>[CONST<'db' t=1 len=2>, CONST<'t' t=1 len=1>]"},
      {u"CHARACTER_LENGTH(a)", kNone, "FUNCREF.LENGTH<t=6>[COLUMNREF<n=a>[_, _, _]]"},
      {u"SUBSTRING(x FROM 2 FOR 3)", kNone,
       "FUNCREF.SUBSTRING<t=1>[COLUMNREF<n=x>[_, _, _], CONST<'2' t=6>, CONST<'3' t=6>]"},
      {u"SUBSTR(x, 2, 3)", kNone,
       "FUNCREF.SUBSTRING<t=1>[COLUMNREF<n=x>[_, _, _], CONST<'2' t=6>, CONST<'3' t=6>]"},
      {u"SUBSTRING(x FROM 2)", kNone, "FUNCREF.SUBSTRING<t=1>[COLUMNREF<n=x>[_, _, _], CONST<'2' t=6>]"},
      {u"SUBSTRING(x 2)", kNone, "ERROR Expected FROM or , but instead found 2 @1:13"},
      {u"REPLACE(a WITH b IN c)", kNone,
       "FUNCREF.REPLACE<t=1>[COLUMNREF<n=a>[_, _, _], COLUMNREF<n=b>[_, _, _], COLUMNREF<n=c>[_, _, _]]"},
      {u"REPLACE(a, b c)", kNone, "ERROR Expected IN or , but instead found c @1:14"},
      {u"POSITION('a' IN b)", kNone, "FUNCREF.POS<t=6>[CONST<'a' t=1 len=1>, COLUMNREF<n=b>[_, _, _]]"},
      {u"OCCURS('a', b)", kNone, "FUNCREF.OCCURS<t=6>[CONST<'a' t=1 len=1>, COLUMNREF<n=b>[_, _, _]]"},
      {u"OPERATION", kNone, "FUNCREF.OPERATION<t=1>"},
      {u"OPERATION()", kNone, "FUNCREF.OPERATION<t=1>"},
      {u"CARDINALITY(a = 1)", kNone,
       "FUNCREF.CARDINALITY[BINARY.EQ<t=4>{COLUMNREF<n=a>[_, _, _], CONST<'1' t=6>}]"},
      {u"TRIM(LEADING '0' FROM x)", kNone,
       "FUNCREF.TRIMLEADING<t=1>[CONST<'0' t=1 len=1>, COLUMNREF<n=x>[_, _, _]]"},
      {u"TRIM(TRAILING ' ', x)", kNone,
       "FUNCREF.TRIMTRAILING<t=1>[CONST<' ' t=1 len=1>, COLUMNREF<n=x>[_, _, _]]"},
      {u"TRIM(BOTH 'x' FROM y)", kNone,
       "FUNCREF.TRIMBOTH<t=1>[CONST<'x' t=1 len=1>, COLUMNREF<n=y>[_, _, _]]"},
      {u"TRIM(x)", kNone, "ERROR Expected LEADING, TRAILING, BOTH but instead found x @1:6"},
      {u"TRIM(LEADING '0' x)", kNone, "ERROR Expected FROM or , but instead found x @1:18"},
      {u"LTRIM(x)", kNone, "FUNCREF.TRIMLEADING<t=1>[CONST<' ' t=1 len=1>, COLUMNREF<n=x>[_, _, _]]"},
      {u"RTRIM(x)", kNone, "FUNCREF.TRIMTRAILING<t=1>[CONST<' ' t=1 len=1>, COLUMNREF<n=x>[_, _, _]]"},
      {u"ALLTRIM(x)", kNone, "FUNCREF.TRIMBOTH<t=1>[CONST<' ' t=1 len=1>, COLUMNREF<n=x>[_, _, _]]"},
      {u"EXTRACT(DAYOFWEEK FROM d)", kNone, "FUNCREF.EXTRACTDAYOFWEEK<t=6>[COLUMNREF<n=d>[_, _, _]]"},
      {u"EXTRACT(year, d)", kNone, "FUNCREF.EXTRACTYEAR<t=6>[COLUMNREF<n=d>[_, _, _]]"},
      {u"EXTRACT(MSECOND FROM d) + EXTRACT(WEEK FROM d)", kNone,
       "BINARY.ADD<t=6>{FUNCREF.EXTRACTMSECOND<t=6>[COLUMNREF<n=d>[_, _, _]], "
       "FUNCREF.EXTRACTWEEK<t=6>[COLUMNREF<n=d>[_, _, _]]}"},
      {u"EXTRACT(CENTURY FROM d)", kNone,
       "ERROR Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, MSECOND but "
       "instead found CENTURY @1:9"},
      {u"ABS(-a)", kNone, "FUNCREF.ABS[UNARY.NEGATE{COLUMNREF<n=a>[_, _, _], _}]"},
      {u"ROUND(a TO 2)", kNone, "FUNCREF.ROUND[COLUMNREF<n=a>[_, _, _], CONST<'2' t=6>]"},
      {u"TRUNC(a)", kNone, "FUNCREF.TRUNCATE[COLUMNREF<n=a>[_, _, _]]"},
      {u"LN(a) + SQRT(b)", kNone,
       "BINARY.ADD<t=8>{FUNCREF.LOG<t=8>[COLUMNREF<n=a>[_, _, _]], FUNCREF.SQRT<t=8>[COLUMNREF<n=b>[_, "
       "_, _]]}"},
      {u"ATAN2(y, x)", kNone, "FUNCREF.ATAN2<t=8>[COLUMNREF<n=y>[_, _, _], COLUMNREF<n=x>[_, _, _]]"},
      {u"POWER(2 TO 10)", kNone, "FUNCREF.POWER<t=8>[CONST<'2' t=6>, CONST<'10' t=6>]"},
      {u"POWER(2 10)", kNone, "ERROR Expected TO or , but instead found 10 @1:9"},
      {u"PI", kNone, "FUNCREF.PI<t=8>"},
      {u"RAND(RANGE 10)", kNone, "FUNCREF.RAND<t=8>[CONST<'10' t=6>]"},
      {u"RAND()", kNone, "FUNCREF.RAND<t=8>"},
      {u"RAND", kNone, "FUNCREF.RAND<t=8>"},
      {u"CEIL(a) + FLOOR(b)", kNone,
       "BINARY.ADD<t=7>{FUNCREF.CEILING<t=7>[COLUMNREF<n=a>[_, _, _]], "
       "FUNCREF.FLOOR<t=7>[COLUMNREF<n=b>[_, _, _]]}"},
      {u"SIGN(a)", kNone, "FUNCREF.SIGN<t=6>[COLUMNREF<n=a>[_, _, _]]"},
      {u"QUOTEDSTR(a USING '\"')", kNone,
       "FUNCREF.QUOTEDSTR<t=1>[COLUMNREF<n=a>[_, _, _], CONST<'\"' t=1 len=1>]"},
      {u"INTRANSACTION", kNone, "FUNCREF.INTRANS<t=4>"},
      {u"INTRANSACTION('db')", kNone, "FUNCREF.INTRANS<t=4>[CONST<'db' t=1 len=2>]"},
      {u"IF(a > 1 THEN 'x' ELSE 'y')", kNone,
       "FUNCREF.IIF[BINARY.GT<t=4>{COLUMNREF<n=a>[_, _, _], CONST<'1' t=6>}, CONST<'x' t=1 len=1>, "
       "CONST<'y' t=1 len=1>]"},
      {u"IF(a, b, c)", kNone,
       "FUNCREF.IIF[COLUMNREF<n=a>[_, _, _], COLUMNREF<n=b>[_, _, _], COLUMNREF<n=c>[_, _, _]]"},
      {u"IF(a, b c)", kNone, "ERROR Expected ELSE or , but instead found c @1:9"},
      {u"IF(a b)", kNone, "ERROR Expected THEN or , but instead found b @1:6"},
      {u"IFNULL(a THEN b ELSE c)", kNone,
       "FUNCREF.IFNULL[COLUMNREF<n=a>[_, _, _], COLUMNREF<n=b>[_, _, _], COLUMNREF<n=c>[_, _, _]]"},
      {u"NULLIF(a, b)", kNone, "FUNCREF.NULLIF[COLUMNREF<n=a>[_, _, _], COLUMNREF<n=b>[_, _, _]]"},
      {u"COALESCE(a, b, 1)", kNone,
       "FUNCREF.COALESCE[COLUMNREF<n=a>[_, _, _], COLUMNREF<n=b>[_, _, _], CONST<'1' t=6>]"},
      {u"EXISTS(SELECT 1)", TCVNParseOptions{poAllowQueries},
       "FUNCREF.EXISTS<t=4>[QUERY<'SELECT 1'>[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'1'>[CONST<'1' "
       "t=6>]], _, _, _, _, _, _, _, _, _]]"},
      {u"COLUMNCOUNT(c)", kNone, "FUNCREF.COLCOUNT<t=6>[CURSORREF<n=c>]"},
      {u"COLUMNNAME(c, 1)", kNone, "FUNCREF.COLNAME<t=1>[CURSORREF<n=c>, CONST<'1' t=6>]"},
      {u"EOF(c) AND NOT BOF(c)", kNone,
       "BINARY.AND<t=4>{FUNCREF.EOF<t=4>[CURSORREF<n=c>], "
       "UNARY.NOT<t=4>{FUNCREF.BOF<t=4>[CURSORREF<n=c>], _}}"},
      {u"ROWCOUNT(c)", kNone, "FUNCREF.ROWCOUNT<t=6>[CURSORREF<n=c>]"},
      {u"SENSITIVE('c')", kNone, "ERROR Expected cursor name but instead found 'c' @1:11"},
      {u"ROWSAFFECTED(s)", kNone, "FUNCREF.ROWSAFFECTED<t=6>[STATEMENTREF<n=s>]"},
      {u"STMTRESULT(s)", kNone, "FUNCREF.STMTRESULT<t=4>[STATEMENTREF<n=s>]"},
      {u"ABORTED AND LOADINGUPDATES()", kNone,
       "BINARY.AND<t=4>{FUNCREF.ABORTED<t=4>, FUNCREF.LOADINGUPDATES<t=4>}"},
      {u"CURRENT_USER", kNone, "FUNCREF.CURUSER<t=1>"},
      {u"CURRENT_COMPUTER()", kNone, "FUNCREF.CURCOMPUTER<t=1>"},
      {u"CURRENT_DATABASE", kNone, "FUNCREF.CURDATABASE<t=1>"},
      {u"CURRENT_DATE", kNone, "FUNCREF.CURDATE<t=10>"},
      {u"CURRENT_DATE()", kNone, "FUNCREF.CURDATE<t=10>"},
      {u"CURRENT_DATE(UTC)", kNone, "FUNCREF.CURDATE<t=10>[CONST<'UTC' t=1 len=3>]"},
      {u"CURRENT_TIME(utc)", kNone, "FUNCREF.CURTIME<t=11>[CONST<'UTC' t=1 len=3>]"},
      {u"CURRENT_TIMESTAMP", kNone, "FUNCREF.CURTIMESTAMP<t=12>"},
      {u"CURRENT_DATE(LOCAL)", kNone, "ERROR Expected ) but instead found LOCAL @1:14"},
      {u"CURRENT_GUID", kNone, "FUNCREF.CURGUID<t=1 st=140 len=38>"},
      {u"CURRENT_SESSIONID", kNone, "FUNCREF.CURSESSIONID<t=6>"},
      {u"CURRENT_VERSION", kNone, "FUNCREF.CURVERSION<t=9 sc=2>"},
      {u"UPPER a", kNone, "ERROR Expected ( but instead found a @1:7"},
      {u"UPPER(a", kNone, "ERROR Missing ) @1:7"},
  });
}

// The parser keeps line and column of every node (UTF-16 code units, CR LF
// as one line break).
TEST(ParseExpr, NodePositions) {
  EXPECT_EQ(ExprDump(u"a +\r\n  b *\r c", kNone, true),
            "BINARY.ADD<@1:3>{COLUMNREF<n=a @1:1>[_, _, _], BINARY.MUL<@2:5>{COLUMNREF<n=b @2:3>[_, _, "
            "_], COLUMNREF<n=c @3:2>[_, _, _]}}");
  // The character lies outside the 16-bit range and takes two code units, so the literal with its
  // quotes fills columns 1 to 4, "=" is at 6 and x at 8. Its length is 2 for the same reason,
  // although the UTF-8 dump shows four bytes.
  EXPECT_EQ(ExprDump(u"'\U0001F600' = x", kNone, true),
            "BINARY.EQ<t=4 @1:6>{CONST<'\xF0\x9F\x98\x80' t=1 len=2 @1:1>, COLUMNREF<n=x @1:8>[_, _, _]}");
}

}  // namespace
}  // namespace cvn

namespace cvn {
namespace {

// The small readers the statement parsers call directly.
class ParseReaders : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no text carries over between tests. Within a
  // test, Initialize binds the parser to a new text, even after a failed read.
  test::TCVNTestSQLParser parser;

  // Runs one read and turns its outcome into a string that EXPECT_EQ can compare. Unlike the
  // golden dumps, the result holds the bare message without line and column. Other exception types
  // are not caught and make the test fail.
  std::string Error(const std::function<void()>& read) {
    try {
      read();
    } catch (const ECVNException& e) {
      return Utf16ToUtf8(e.ErrorMsg());
    }
    // Success also gives a value, so a test can require that a read raises nothing and a missing
    // error shows up as a plain mismatch.
    return "no error";
  }
};

// Covers the two flags of ParseDataType. The first flag makes a length compulsory for types that
// have no default. The second makes the type itself optional: when no type name follows, the call
// returns false and does not raise an error.
TEST_F(ParseReaders, DataTypeLengthRequiredAndOptional) {
  TCVNExprToken type(ttDATATYPE, toNONE);
  parser.Initialize(u"VARCHAR");
  // VARCHAR has no default length, so with a compulsory length the parser insists on the
  // parenthesis, and the text has already ended.
  EXPECT_EQ(Error([&] { parser.ParseDataType(type, {}, true, false); }), "Missing (");
  TCVNExprToken fixed(ttDATATYPE, toNONE);
  parser.Initialize(u"CHAR x");
  // The same flags succeed for CHAR, because its supplied length of 1 meets the requirement.
  EXPECT_TRUE(parser.ParseDataType(fixed, {}, true, false));
  EXPECT_EQ(test::DumpTree(&fixed), "DATATYPE<'CHAR' t=1 st=130>[CONST<'1' t=6>, _]");
  // The parser has to look at the word after CHAR for VARYING, LARGE or a parenthesis. Still
  // standing on x shows that a word that does not belong to the type is left for the caller.
  EXPECT_TRUE(parser.IsKeyword(u"x"));
  TCVNExprToken none(ttDATATYPE, toNONE);
  parser.Initialize(u"NOTATYPE");
  EXPECT_FALSE(parser.ParseDataType(none, {}, false, true));
  // A false result consumes nothing, so the caller can go on and read the same word as something
  // else.
  EXPECT_TRUE(parser.IsKeyword(u"NOTATYPE"));
  parser.Initialize(u"'x'");
  EXPECT_FALSE(parser.ParseDataType(none, {}, false, true));
  // The text is still the 'x' that the optional read just declined. With the type no longer
  // optional, the same token becomes an error.
  EXPECT_EQ(Error([&] { parser.ParseDataType(none, {}, false, false); }),
            "Expected data type but instead found 'x'");
}

// Name readers differ in the node they build and in the words of their error. They accept plain or
// quoted names, and a string constant is not a name.
TEST_F(ParseReaders, NameReadersAndProcedureReferences) {
  parser.Initialize(u"\"my db\" x");
  TCVNExprTokenPtr name = parser.ParseDatabaseName();
  EXPECT_EQ(test::DumpTree(name.get()), "DATABASE<n=my db>");
  // No Initialize comes before this on purpose: the database name reader must have stopped right
  // after the quoted name, leaving x to be read as the user name.
  EXPECT_EQ(Error([&] { parser.ParseUserName(); }), "no error");
  parser.Initialize(u"'text'");
  EXPECT_EQ(Error([&] { parser.ParseBackupName(); }), "Expected backup name but instead found 'text'");
  // Reads the same token as the failed call before it, which works because a refused name is not
  // consumed.
  EXPECT_EQ(Error([&] { parser.ParseUserOrRoleName(); }),
            "Expected user or role name but instead found 'text'");
  parser.Initialize(u"");
  // With an empty text there is no token to quote, so the message takes the "Missing" form.
  EXPECT_EQ(Error([&] { parser.ParseWordGeneratorName(); }), "Missing word generator name");
  parser.Initialize(u"proc(1, a) x");
  // The trailing x raises no error here. ParseProcedureRef stops after the closing parenthesis and
  // leaves the rest to the statement parser, unlike the golden rows, where leftover text is an
  // error.
  TCVNExprTokenPtr call = parser.ParseProcedureRef({});
  EXPECT_EQ(test::DumpTree(call.get()), "PROCREF<n=proc>[CONST<'1' t=6>, COLUMNREF<n=a>[_, _, _]]");
  parser.Initialize(u"proc");
  // The argument list may be left out entirely, which gives a reference without children.
  call = parser.ParseProcedureRef({});
  EXPECT_EQ(test::DumpTree(call.get()), "PROCREF<n=proc>");
}

// A procedural statement node takes the line noted for its statement.
TEST_F(ParseReaders, ControlNodesTakeTheMarkedLine) {
  parser.Initialize(u"IF\r\n  x");
  parser.MarkControlLine();
  parser.NextToken();
  TCVNExprTokenPtr control = parser.NewToken(ttCONTROL, toIF);
  TCVNExprTokenPtr other = parser.NewToken(ttCLAUSE, toNONE);
  EXPECT_EQ(control->Line(), 1);
  EXPECT_EQ(other->Line(), 2);
  // Just the line is replaced; the column is still that of the current token, x.
  EXPECT_EQ(control->Col(), 3);
  EXPECT_EQ(control->ExprPos(), 7);
}

}  // namespace
}  // namespace cvn
