// Parse -> build -> parse gives the same tree, and building is a fixed point:
// over a corpus of expressions, queries and data statements, with and without
// line breaks.

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/build/cvnbuilder.h"
#include "tests/engine/sql/support/support_statement.h"
#include "tests/engine/sql/support/support_treedump.h"
#include "tests/engine/sql/support/support_treeshape.h"

namespace cvn {
namespace {

using test::BuildText;
using test::DumpTree;

// CheckRoundTrip parses a text, checks the shape of its tree and, with and without line breaks,
// builds text from the tree, parses that text again and builds once more. Its inputs are two fixed
// tables, a seeded generator of random expressions and two chains of 900 operators. TKind picks
// the parser entry, and both parses of one input use the same kind and options, because otherwise
// their trees could not be compared. Each new corpus entry has to parse under the options its test
// passes.
enum class TKind { Expr, Statement };

// The parser lives for one call, so nothing carries over from the first parse to the second, and
// the returned tree outlives it. Syntax errors leave here as ECVNException, which CheckRoundTrip
// turns into test failures.
TCVNExprTokenPtr Parse(TKind kind, std::u16string_view text, TCVNParseOptions options) {
  TCVNRoutineParser parser;
  parser.Initialize(text);
  if (kind == TKind::Expr) return parser.ParseExpr(options);
  return parser.ParseStatement(options);
}

std::u16string Build(const TCVNExprToken* tree, bool lineBreaks) {
  // The root's token type decides the route, not the TKind it was parsed with. Queries and dynamic
  // statements go through the shared BuildText helper, and other roots are built as expressions
  // here.
  if (tree->TokenType() == ttQUERY || tree->TokenType() == ttDYNSTATEMENT) return BuildText(tree, lineBreaks);
  TCVNSQLTextBuilder builder;
  builder.SetIndentationLevel(-1);
  builder.SetIncludeLineBreaks(lineBreaks);
  builder.BuildExpr(tree);
  return builder.ExpressionLiteral();
}

// It has to return void, because FAIL() expands to a bare return. A bad entry therefore ends its
// own check, while the loops in the calling tests go on to the next entry.
void CheckRoundTrip(TKind kind, const char* sql, TCVNParseOptions options) {
  SCOPED_TRACE(sql);
  TCVNExprTokenPtr first;
  try {
    first = Parse(kind, Utf8ToUtf16(sql), options);
  } catch (const ECVNException& e) {
    // Leaving here also keeps the null tree in first from reaching the code below.
    FAIL() << "corpus entry does not parse: " << Utf16ToUtf8(e.ErrorMsg());
  }
  EXPECT_EQ(test::TreeShapeFault(first.get()), "");
  // Both settings start from the first tree, so the second pass does not depend on text built by
  // the first.
  for (bool lineBreaks : {false, true}) {
    const std::u16string text = Build(first.get(), lineBreaks);
    // Added to the outer trace, so a failure shows the source and the built text together.
    SCOPED_TRACE(Utf16ToUtf8(text));
    TCVNExprTokenPtr second;
    try {
      second = Parse(kind, text, options);
    } catch (const ECVNException& e) {
      // This leaves the whole function: if the text without line breaks does not parse, the one
      // with line breaks is not tried.
      FAIL() << "built text does not parse: " << Utf16ToUtf8(e.ErrorMsg());
    }
    EXPECT_TRUE(SameTree(first.get(), second.get())) << DumpTree(first.get()) << "\n"
                                                     << DumpTree(second.get());
    // The rebuilt text is compared with the first built text, not with sql. Corpus entries may
    // therefore use a spelling or spacing that the builder does not reproduce.
    EXPECT_EQ(Utf16ToUtf8(Build(second.get(), lineBreaks)), Utf16ToUtf8(text)) << "not a fixed point";
  }
}

// The options cover what the table and the generator write: "?" parameters, subqueries, qualified
// names such as t.a, row values, CONTAINS and aggregates.
const TCVNParseOptions kExprOptions{poAllowParameters,     poAllowQueries,  poAllowTableQualifier,
                                    poAllowRowValues,      poAllowContains, poAllowAggregates,
                                    poAllowQueryParameters};

// Several entries differ just in their parentheses. "a - (b - c)" and "a - b - c" are different
// trees, so a builder that drops needed parentheses changes the tree on the second parse.
const char* const kExpressions[] = {
    "a + b * c - d / e MOD f",
    "(a + b) * c",
    "a - (b - c)",
    "a - b - c",
    "-a * -5 + - (b + c)",
    "-(5)",
    "a = 1 AND b <> 2 OR NOT c >= 3 AND d < 4",
    "(a OR b) AND (c OR d)",
    "NOT (a AND b)",
    "NOT (NOT a)",
    "a || 'x''y' || \"quoted \"\" name\"",
    "t.a = s.\"b\"",
    "a BETWEEN 1 AND 2 OR b NOT BETWEEN c + 1 AND d * 2",
    "a LIKE 'x!%' ESCAPE '!' AND b NOT LIKE 'y%'",
    "a IN (1, 2, 3) AND b NOT IN ('x') AND c IN ()",
    "a IN (SELECT b FROM t WHERE c = 1)",
    "a IS NULL OR b IS NOT NULL",
    "a CONTAINS 'w' OR b CONTAINS ANY 'v' OR c DOES NOT CONTAIN 'u' OR d DOES NOT CONTAIN ANY 'z'",
    "(a, b) = (1, 2)",
    "((1, 2), (3, 4)) = x",
    "DATE '2020-01-31' < TIMESTAMP '2020-01-31 10:00' OR TIME '10:00' > c",
    "INTERVAL '3 4' DAY TO HOUR + INTERVAL '1-2' YEAR TO MONTH",
    "(e - s) DAY TO SECOND > INTERVAL '5' MINUTE",
    "X'00FF' = b AND #65 = c AND 2147483648 > 1.5 AND NAN <> 1e5",
    "TRUE AND NOT FALSE AND a IS NULL",
    "? + ?",
    "ABS(a) + CEILING(b) + FLOOR(c) + ROUND(d, 2) + TRUNCATE(e) + SIGN(f) + POWER(g, 2) + PI() + RAND()",
    "LEFT(a, 2) || RIGHT(a FOR 1) || REPEAT('x', 3) || CONCAT(a WITH b) || SUBSTRING(a FROM 2 FOR 3)",
    "SUBSTRING(a, 2) || REPLACE('a' WITH 'b' IN c) || LOWER(a) || UCASE(b) || QUOTEDSTR(a USING '\"')",
    "POS('a' IN b) + OCCURS('a', b) + LENGTH(c) + CHAR_LENGTH(d)",
    "TRIM(LEADING '0' FROM a) || LTRIM(b) || RTRIM(c) || ALLTRIM(d) || TRIM(BOTH ' ' FROM e)",
    "EXTRACT(DAYOFWEEK FROM d) + EXTRACT(YEAR, d)",
    "CAST(a AS VARCHAR(10))",
    "CAST(a AS CHAR COLLATE ANSI_CI)",
    "CAST(a AS DECIMAL(10, 2)) + CAST(b AS DECIMAL) + CAST(c AS FLOAT(5)) + CAST(d AS DOUBLE PRECISION)",
    "CAST(a AS INTERVAL DAY TO SECOND)",
    "CAST(a AS DATE DATE FORMAT 'yyyy-mm-dd')",
    "CAST(a AS CHAR(10) TIME FORMAT 'hh:mm' AM LITERAL 'a' PM LITERAL 'p' DECIMAL CHAR ',')",
    "CAST(a AS BOOLEAN BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N')",
    "CAST(a AS BLOB) IS NULL AND CAST(b AS CLOB) IS NULL AND CAST(c AS GUID) IS NULL",
    "CAST(a AS VARBYTE(4)) = CAST(b AS BYTE)",
    "CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END",
    "CASE WHEN a > 1 THEN 'x' ELSE 'y' END",
    "IF(a > 1 THEN 'x' ELSE 'y') || IFNULL(b, 'c', 'd') || NULLIF(a, b) || COALESCE(a, b, c)",
    "COUNT(*) + COUNT(DISTINCT a) + SUM(b) + AVG(DISTINCT c) + MIN(d) + MAX(e) + STDDEV(f) + RUNSUM(g)",
    "LIST(a) || LIST(DISTINCT ORDERED b, ';') || LIST(ORDERED c USING ',')",
    "EXISTS(SELECT 1 FROM t) AND NOT EXISTS(SELECT * FROM s)",
    "CURRENT_DATE + CURRENT_TIME() + CURRENT_TIMESTAMP(UTC)",
    "CURRENT_USER || CURRENT_DATABASE || CURRENT_COMPUTER || CURRENT_GUID || CURRENT_VERSION",
    "MyFunc(a, b + 1) + OtherFunc()",
    "LASTIDENTITY('t', 'c') + ROWSAFFECTED(s) + ROWCOUNT(c) + COLUMNCOUNT(c)",
    "a = (SELECT MAX(b) FROM t)",
    "a [1] + b COLLATE ANSI_CI",
    "CARDINALITY(arr) > 1 AND INTRANSACTION AND LOADINGUPDATES() AND ABORTED",
    "ACOS(a) + ASIN(a) + ATAN(a) + ATAN2(a, b) + COS(a) + COT(a) + DEGREES(a) + EXP(a) + LOG(a) + LN(a)",
    "LOG10(a) + RADIANS(a) + SIN(a) + SQRT(a) + TAN(a)",
    "-a = - (-5)",
};

// Some neighbours look alike but differ in structure: VALUES (1, 2) holds two values, while VALUES
// ((1, 2)) holds one row value. Set operations, joins inside comma lists and TABLE used as a
// subquery test where one part of a query ends and the next begins.
const char* const kStatements[] = {
    "SELECT 1",
    "SELECT DISTINCT a, b AS \"x y\", c d FROM t",
    "SELECT * FROM t",
    "SELECT * x FROM t",
    "SELECT t.*, s.a FROM t, s WHERE t.a = s.a",
    // A column named "*" is no wildcard.
    "SELECT S * \"*\", \"*\", t.\"*\" AS a FROM t WHERE \"*\" = 1 ORDER BY \"*\"",
    "TABLE customers",
    "SELECT a FROM db.t, Information.s, db2.Default.u",
    "SELECT a FROM t1 JOIN t2 ON t1.a = t2.a LEFT OUTER JOIN t3 ON t2.b = t3.b RIGHT JOIN t4 ON t4.c = t1.c",
    "SELECT a FROM t1, t2 JOIN t3 ON c = 1, t4",
    "SELECT a FROM t1 x INNER JOIN t2 AS y ON x.a = y.a, t3 JOIN t4 ON t3.b = t4.b",
    "SELECT d.a FROM (SELECT a FROM t ORDER BY a) AS d WHERE d.a > 1",
    "SELECT a, COUNT(*) FROM t GROUP BY a COLLATE ANSI_CI HAVING COUNT(*) > 1 ORDER BY 2 DESC, a",
    "SELECT a FROM t UNION SELECT b FROM u EXCEPT ALL (SELECT c FROM v) ORDER BY 1",
    "SELECT a FROM t INTERSECT ALL SELECT b FROM u UNION ALL SELECT c FROM v",
    "SELECT a FROM t ORDER BY a ASC RANGE 1 TO 10 NOJOINOPTIMIZE JOINOPTIMIZECOSTS JOININDEXTHRESHHOLD 25",
    "SELECT a FROM t RANGE ?",
    "SELECT a INTO ?, ? FROM t WHERE a = ?",
    "SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE u.c = t.c) AND EXISTS(SELECT 1 FROM v)",
    "SELECT CASE WHEN a = 1 THEN 'x' END AS c FROM t",
    "SELECT (SELECT 1) AS s FROM t",
    "INSERT INTO t (a, b) VALUES (1, 2), (3, 'x''y')",
    "INSERT INTO t VALUES (1)",
    "INSERT INTO t VALUES ((1, 2))",
    "INSERT INTO t (a) (SELECT b FROM s)",
    "INSERT INTO t (a, s.b) SELECT b, c FROM s WHERE c > 1",
    "INSERT INTO t SELECT * FROM s",
    "INSERT INTO db.t (a) VALUES (?)",
    "UPDATE t AS x SET a = 1 WHERE b = 2",
    "UPDATE t SET a = a + 1, (b, c) = (1, 2), d = ? WHERE e IN (1, 2) OR f CONTAINS 'x'",
    "UPDATE t SET a = NULL",
    "DELETE FROM t",
    "SELECT a FROM x WHERE a IN (TABLE u x, 1) UNION TABLE v",
    "SELECT a, TABLE t AS u, * z FROM x",
    "SELECT t.* x, \"my col\" FROM \"my \"\"t\"\"\" t WHERE NOT a = 1",
    "SELECT 1 UNION SELECT 2",
    "SELECT -a, a - -1 FROM t ORDER BY a + 1 DESC, b",
    "SELECT a FROM t WHERE (a, b) IN ((1, 2), (3, 4)) AND CASE WHEN a > 1 THEN TRUE ELSE FALSE END",
    "SELECT d.a FROM (SELECT a FROM t UNION SELECT b FROM u) AS d, v w",
    "SELECT a FROM t WHERE (e - s) DAY TO SECOND > INTERVAL '1' DAY AND c CONTAINS 'x y'",
    "SELECT a FROM t GROUP BY a, b HAVING SUM(c) > 1 AND MIN(d) < 2",
    "DELETE FROM t x WHERE x.a = 1 AND (b = 2 OR c = 3)",
};

// Random expressions of the whole precedence grammar, valid by construction.
class TExpressionGenerator {
 public:
  // The fixed seed makes a failing run repeatable with the same toolchain. The standard leaves the
  // algorithm of uniform_int_distribution open, so another library may produce other texts.
  explicit TExpressionGenerator(uint32_t seed) : FRandom(seed) {}

  // One expression of at most about budget primaries, nested at most depth deep.
  std::string Expression(int depth, int budget) {
    // The budget is shared by the whole recursion and starts afresh for each expression, while the
    // random state runs on from one call to the next.
    FBudget = budget;
    return Or(depth);
  }

 private:
  // Gives 0 to n - 1, so n must be at least 1. Pick(1) gives 0.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(FRandom); }
  // The levels call each other from loosest to tightest binding: Or, And, Not, Predicate, Sum,
  // Term, Negation, Primary. A looser level is reached again just inside the brackets or keywords
  // that Primary writes, which keeps the text valid without extra parentheses.
  std::string Or(int depth) { return Chain(depth, {" OR "}, &TExpressionGenerator::And); }

  using TLevel = std::string (TExpressionGenerator::*)(int);
  std::string Chain(int depth, std::initializer_list<const char*> ops, TLevel next) {
    std::string text = (this->*next)(depth);
    // The budget is read after the first operand has spent from it. While some is left, 0 to 2
    // more operands follow; once it is used up, Pick(1) gives 0 and the chain ends.
    for (int i = Pick(FBudget > 0 ? 3 : 1); i > 0; --i) {
      text += ops.begin()[Pick(static_cast<int>(ops.size()))];
      text += (this->*next)(depth);
    }
    return text;
  }
  std::string And(int depth) { return Chain(depth, {" AND "}, &TExpressionGenerator::Not); }
  std::string Not(int depth) { return (Pick(4) == 0 ? "NOT " : "") + Predicate(depth); }
  std::string Predicate(int depth) {
    std::string text = Sum(depth);
    // With the budget spent, just the first two cases remain, a bare sum or an equality, so the
    // text soon closes.
    switch (Pick(FBudget > 0 ? 9 : 2)) {
      case 0:
        return text;
      case 1:
        return text + " = " + Sum(depth);
      case 2:
        return text + " <> " + Sum(depth);
      case 3:
        return text + " >= " + Sum(depth);
      case 4:
        // The bounds are sums, which bind tighter than AND, so the AND between them cannot be
        // taken for the logical operator.
        return text + (Pick(2) ? " NOT" : "") + " BETWEEN " + Sum(depth) + " AND " + Sum(depth);
      case 5:
        return text + (Pick(2) ? " NOT" : "") + " IN (" + Sum(depth) + ", " + Sum(depth) + ")";
      case 6:
        return text + (Pick(2) ? " IS NOT NULL" : " IS NULL");
      case 7:
        return text + (Pick(2) ? " NOT" : "") + " LIKE " + Sum(depth) + (Pick(2) ? " ESCAPE '!'" : "");
      default:
        return text + " CONTAINS 'w'";
    }
  }
  std::string Sum(int depth) { return Chain(depth, {" + ", " - ", " || "}, &TExpressionGenerator::Term); }
  std::string Term(int depth) {
    return Chain(depth, {" * ", " / ", " MOD "}, &TExpressionGenerator::Negation);
  }
  // No Primary starts with a minus sign, so two signs are at least a space apart, as in "a - -b".
  std::string Negation(int depth) { return (Pick(5) == 0 ? "-" : "") + Primary(depth); }
  std::string Primary(int depth) {
    static const char* const atoms[] = {"a",    "t.b", "\"q c\"",           "1",     "2.5", "'x''y'", "NULL",
                                        "TRUE", "?",   "DATE '2020-01-31'", "X'0A'", "#65"};
    // Spent before the test, so the budget can fall below zero; that is why the checks compare
    // with zero by order and not by equality.
    --FBudget;
    // Depth falls by one with each nesting, and at zero just atoms are left, which ends the
    // recursion. The 12 is the number of atoms and must change with the array.
    if (depth <= 0 || FBudget <= 0) return atoms[Pick(12)];
    // Cases 0 to 6 nest; 7 and 8 fall to the default, so two picks in nine give an atom even with
    // depth and budget left.
    switch (Pick(9)) {
      case 0:
        return "(" + Or(depth - 1) + ")";
      case 1:
        return "ABS(" + Sum(depth - 1) + ")";
      case 2:
        return "COALESCE(" + Or(depth - 1) + ", " + Or(depth - 1) + ")";
      case 3:
        return "CAST(" + Or(depth - 1) + " AS VARCHAR(10))";
      case 4:
        return "CASE WHEN " + Or(depth - 1) + " THEN " + Sum(depth - 1) + " ELSE " + Sum(depth - 1) + " END";
      case 5:
        return "(SELECT MAX(a) FROM t WHERE " + Or(depth - 1) + ")";
      case 6:
        return "TRIM(LEADING '0' FROM " + Sum(depth - 1) + ")";
      default:
        return atoms[Pick(12)];
    }
  }

  std::mt19937 FRandom;
  int FBudget = 0;
};

TEST(RoundTripTest, RandomExpressions) {
  TExpressionGenerator generator(20261212);
  for (int i = 0; i < 300; ++i) {
    const std::string sql = generator.Expression(3, 25);
    CheckRoundTrip(TKind::Expr, sql.c_str(), kExprOptions);
    // Stops at the first bad expression, so one builder error does not fill the log with up to 300
    // reports.
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(RoundTripTest, LongOperatorChains) {
  // As tall as the parser lets a tree grow: the builder walks it as deep.
  std::string sum = "a";
  std::string conditions = "a = 1";
  for (int i = 0; i < 900; ++i) {
    // Gives "a - b * c - b * c ...": each product hangs below a minus, and the 450 minus signs
    // nest to the left.
    sum += i % 2 == 0 ? " - b" : " * c";
    // Every third step adds an OR and the other two an AND NOT, so 300 OR levels hold groups such
    // as "b = 2 AND NOT c < 3 AND NOT c < 3".
    conditions += i % 3 == 0 ? " OR b = 2" : " AND NOT c < 3";
  }
  CheckRoundTrip(TKind::Expr, sum.c_str(), kExprOptions);
  CheckRoundTrip(TKind::Expr, conditions.c_str(), kExprOptions);
}

TEST(RoundTripTest, Expressions) {
  for (const char* sql : kExpressions) CheckRoundTrip(TKind::Expr, sql, kExprOptions);
}

TEST(RoundTripTest, QueriesAndDataStatements) {
  for (const char* sql : kStatements) CheckRoundTrip(TKind::Statement, sql, test::kDatabaseStatementOptions);
}

}  // namespace
}  // namespace cvn
