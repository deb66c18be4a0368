// Golden tests of query parsing: the fixed slots of ttQUERY nodes, FROM
// entries with their joins, set-operator chains, ordering and the optional
// clauses; then a table of syntax errors with their exact messages and places.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/parse/cvnparser.h"
#include "tests/engine/sql/support/support_parse.h"

namespace cvn {
namespace {

using test::ExprDump;
using test::QueryDump;

// What a plain SELECT of a view or a statement allows.
const TCVNParseOptions kQuery{poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier};

// One row of a golden table. The expected text is either the dump of the whole tree or, for a
// refused query, "ERROR", the exact message and the line and column after "@". In a dump "_" marks
// an empty child, so a node that moves to another slot changes the text even if nothing else does.
struct Golden {
  const char16_t* sql;
  // Set for each row, because many rows differ from their neighbours in one option alone, such as
  // kQuery with and without poAllowInto; the sum leaves the shared kQuery as it is.
  TCVNParseOptions options;
  const char* expected;
};

void CheckGoldens(const std::vector<Golden>& cases) {
  // EXPECT lets the remaining rows run after a mismatch, and the SQL is printed because the line
  // number is the same for all rows.
  for (const Golden& c : cases) EXPECT_EQ(QueryDump(c.sql, c.options), c.expected) << Utf16ToUtf8(c.sql);
}

// Counted from 0, slot 2 holds the select list, 5 INTO, 6 FROM, 7 WHERE, 8 GROUP BY, 9 HAVING, 10
// the next query of a set-operator chain and 11 ORDER BY. Slot 1 carries the set operator of a
// chained query and is a plain clause otherwise. WHERE wraps its condition in a clause while
// HAVING holds the bare expression, so code that walks the slots can't treat the two alike.
TEST(ParseQuery, SelectListAndSlots) {
  // A column's text stops before its alias but keeps the blank in front of it: a AS "x y" gives 'a
  // '. For t.* the text is just '*', whereas u.a keeps its qualifier. A quoted "*" is told from
  // the wildcard by id=1 in the dump. INTO needs its own option and takes names or "?", but not
  // ":x". Parameters in the select list are refused even with poAllowParameters.
  CheckGoldens({
      {u"SELECT 1", kQuery,
       "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'1'>[CONST<'1' t=6>]], _, _, _, _, _, _, _, _, _]"},
      // The column text runs up to the comma, comment and blanks included.
      {u"SELECT a + b /* sum */ , c FROM t", kQuery,
       "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'a + b /* sum */ '>[BINARY.ADD{COLUMNREF<n=a>[_, "
       "_, _], COLUMNREF<n=b>[_, _, _]}], SELECTCOLUMN<'c '>[COLUMNREF<n=c>[_, _, _]]], _, _, _, "
       "CLAUSE[TABLEREF<n=t>[_, CLAUSE, CLAUSE]], _, _, _, _, _]"},
      {u"SELECT DISTINCT a, COUNT(*) n FROM t WHERE b > 1 GROUP BY a HAVING COUNT(*) > 2", kQuery,
       "QUERY[CLAUSE, CLAUSE, CLAUSE.DISTINCT[SELECTCOLUMN<'a'>[COLUMNREF<n=a>[_, _, _]], "
       "SELECTCOLUMN<'COUNT(*) ' as=n>[FUNCREF.COUNT[COLUMNREF<n=*>[_, _, _]]]], _, _, _, "
       "CLAUSE[TABLEREF<n=t>[_, CLAUSE, CLAUSE]], CLAUSE[BINARY.GT<t=4>{COLUMNREF<n=b>[_, _, _], "
       "CONST<'1' t=6>}], CLAUSE[SELECTCOLUMNREF[COLUMNREF<n=a>[_, _, _], _, _]], "
       "BINARY.GT<t=4>{FUNCREF.COUNT[COLUMNREF<n=*>[_, _, _]], CONST<'2' t=6>}, _, _]"},
      {u"SELECT a AS \"x y\", b \"FROM\" FROM t", kQuery,
       "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'a ' as=x y>[COLUMNREF<n=a>[_, _, _]], "
       "SELECTCOLUMN<'b ' as=FROM>[COLUMNREF<n=b>[_, _, _]]], _, _, _, CLAUSE[TABLEREF<n=t>[_, CLAUSE, "
       "CLAUSE]], _, _, _, _, _]"},
      {u"SELECT * x FROM t", kQuery,
       "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'*' as=x>[COLUMNREF<n=*>[_, _, _]]], _, _, _, "
       "CLAUSE[TABLEREF<n=t>[_, CLAUSE, CLAUSE]], _, _, _, _, _]"},
      // A column named "*" stays a name: an operand, its own text, no wildcard.
      {u"SELECT \"*\" * 2, t.\"*\" FROM t", kQuery,
       "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'\"*\" * 2'>[BINARY.MUL{COLUMNREF<n=* id=1>[_, _, _], "
       "CONST<'2' t=6>}], SELECTCOLUMN<'t.\"*\" '>[COLUMNREF<s=t n=* id=1>[_, _, _]]], _, _, _, "
       "CLAUSE[TABLEREF<n=t>[_, CLAUSE, CLAUSE]], _, _, _, _, _]"},
      {u"SELECT t.*, u.a FROM t, u", kQuery,
       "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'*'>[COLUMNREF<s=t n=*>[_, _, _]], "
       "SELECTCOLUMN<'u.a '>[COLUMNREF<s=u n=a>[_, _, _]]], _, _, _, CLAUSE[TABLEREF<n=t>[_, CLAUSE, "
       "CLAUSE[JOIN.CROSSJOIN<->u>]], TABLEREF<n=u>[_, CLAUSE, CLAUSE]], _, _, _, _, _]"},
      {u"SELECT * AS x FROM t", kQuery,
       "ERROR Invalid expression AS found, columns wildcard (*) not allowed @1:10"},
      {u"SELECT a AS 1 FROM t", kQuery, "ERROR Expected column correlation name but instead found 1 @1:13"},
      {u"SELECT a INTO x FROM t", kQuery,
       "ERROR Invalid expression INTO found, INTO clause not allowed @1:10"},
      {u"SELECT a, b INTO :x, ? FROM t", kQuery + poAllowInto,
       "ERROR Expected expression but instead found : @1:18"},
      {u"SELECT a, b INTO x, ? FROM t", kQuery + poAllowInto,
       "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'a'>[COLUMNREF<n=a>[_, _, _]], "
       "SELECTCOLUMN<'b '>[COLUMNREF<n=b>[_, _, _]]], _, _, CLAUSE[COLUMNREF<n=x>[_, _, _], DYNPARAMREF], "
       "CLAUSE[TABLEREF<n=t>[_, CLAUSE, CLAUSE]], _, _, _, _, _]"},
      {u"SELECT SUM(a) FROM t WHERE SUM(b) > 1", kQuery,
       "ERROR Invalid expression SUM found, aggregate functions not allowed @1:28"},
      {u"SELECT ? FROM t", kQuery + poAllowParameters,
       "ERROR Invalid expression ? found, dynamic parameter references not allowed @1:8"},
      {u"SELECT a FROM t WHERE x CONTAINS 'w'", kQuery,
       "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'a '>[COLUMNREF<n=a>[_, _, _]]], _, _, _, "
       "CLAUSE[TABLEREF<n=t>[_, CLAUSE, CLAUSE]], CLAUSE[EXTBINARY.CONTAINS<t=4>[COLUMNREF<n=x>[_, _, "
       "_], CONST<'w' t=1 len=1>]], _, _, _, _]"},
      // Words are not reserved: without FROM, WHERE is taken as the alias of 1.
      {u"SELECT 1 WHERE 1 = 1", kQuery, "ERROR Expected end of expression but instead found 1 @1:16"},
  });
}

// Comma groups: the first entry of each group holds the cross join to the
// first entry of the next group; joins belong to the entry parsed last.
TEST(ParseQuery, FromListAndJoins) {
  // The entries form one flat list in text order, join targets included, and a join names its
  // target by alias if there is one. In t1, t2 JOIN t3 ON c, t4 the cross join to t4 sits on t2,
  // which opened the group, not on t3. In a row of joins each one sits on the entry before it:
  // LEFT on t, RIGHT on u, INNER on v. FULL after a table is reported as an unsupported join, not
  // taken as an alias. The row with empty options shows that poAllowQueries governs the nested
  // query, not the outer one.
  CheckGoldens({
      {u"SELECT a FROM t1, t2 JOIN t3 ON c, t4", kQuery,
       "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'a '>[COLUMNREF<n=a>[_, _, _]]], _, _, _, "
       "CLAUSE[TABLEREF<n=t1>[_, CLAUSE, CLAUSE[JOIN.CROSSJOIN<->t2>]], TABLEREF<n=t2>[_, CLAUSE, "
       "CLAUSE[JOIN.INNERJOIN<->t3>[COLUMNREF<n=c>[_, _, _]], JOIN.CROSSJOIN<->t4>]], TABLEREF<n=t3>[_, "
       "CLAUSE, CLAUSE], TABLEREF<n=t4>[_, CLAUSE, CLAUSE]], _, _, _, _, _]"},
      {u"SELECT a FROM t LEFT OUTER JOIN u ON t.a = u.a RIGHT JOIN v ON 1 = 1 "
       u"INNER JOIN w ON (t.a, t.b) = (w.a, w.b)",
       kQuery,
       "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'a '>[COLUMNREF<n=a>[_, _, _]]], _, _, _, "
       "CLAUSE[TABLEREF<n=t>[_, CLAUSE, CLAUSE[JOIN.LEFTOUTERJOIN<->u>[BINARY.EQ<t=4>{COLUMNREF<s=t "
       "n=a>[_, _, _], COLUMNREF<s=u n=a>[_, _, _]}]]], TABLEREF<n=u>[_, CLAUSE, "
       "CLAUSE[JOIN.RIGHTOUTERJOIN<->v>[BINARY.EQ<t=4>{CONST<'1' t=6>, CONST<'1' t=6>}]]], "
       "TABLEREF<n=v>[_, CLAUSE, CLAUSE[JOIN.INNERJOIN<->w>[BINARY.EQ<t=4>{ROWVALUE[COLUMNREF<s=t "
       "n=a>[_, _, _], COLUMNREF<s=t n=b>[_, _, _]], ROWVALUE[COLUMNREF<s=w n=a>[_, _, _], COLUMNREF<s=w "
       "n=b>[_, _, _]]}]]], TABLEREF<n=w>[_, CLAUSE, CLAUSE]], _, _, _, _, _]"},
      {u"SELECT a FROM t x, u AS y", kQuery,
       "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'a '>[COLUMNREF<n=a>[_, _, _]]], _, _, _, "
       "CLAUSE[TABLEREF<n=t as=x>[_, CLAUSE, CLAUSE[JOIN.CROSSJOIN<->y>]], TABLEREF<n=u as=y>[_, CLAUSE, "
       "CLAUSE]], _, _, _, _, _]"},
      {u"SELECT a FROM (SELECT a FROM t) AS d", kQuery,
       "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'a '>[COLUMNREF<n=a>[_, _, _]]], _, _, _, "
       "CLAUSE[TABLEREF.DERIVED<'SELECT a FROM t' n=d as=d ()>[QUERY[CLAUSE, CLAUSE, "
       "CLAUSE.ALL[SELECTCOLUMN<'a '>[COLUMNREF<n=a>[_, _, _]]], _, _, _, CLAUSE[TABLEREF<n=t>[_, "
       "CLAUSE, CLAUSE]], _, _, _, _, _], CLAUSE, CLAUSE]], _, _, _, _, _]"},
      {u"SELECT a FROM (SELECT a FROM t)", kQuery, "ERROR Missing table or query correlation name @1:31"},
      {u"SELECT a FROM (SELECT a FROM t) WHERE 1 = 1", kQuery,
       "ERROR Expected table or query correlation name but instead found WHERE @1:33"},
      {u"SELECT a FROM (TABLE t) d", kQuery, "ERROR Expected SELECT but instead found TABLE @1:16"},
      {u"SELECT a FROM (SELECT a FROM t) d", TCVNParseOptions{},
       "ERROR Invalid expression SELECT found, query expression not allowed @1:16"},
      {u"SELECT a FROM t AS", kQuery, "ERROR Missing table or query correlation name @1:18"},
      {u"SELECT a FROM t FULL OUTER JOIN u ON 1 = 1", kQuery,
       "ERROR Invalid expression FULL found, FULL OUTER JOINs not supported @1:17"},
      {u"SELECT a FROM t x FULL JOIN u ON 1 = 1", kQuery,
       "ERROR Invalid expression FULL found, FULL OUTER JOINs not supported @1:19"},
      {u"SELECT a FROM t JOIN u", kQuery, "ERROR Missing ON @1:22"},
      {u"SELECT a FROM t INNER u ON 1 = 1", kQuery, "ERROR Expected JOIN but instead found u @1:23"},
      {u"SELECT a FROM t LEFT OUTER u ON 1 = 1", kQuery, "ERROR Expected JOIN but instead found u @1:28"},
      {u"SELECT a FROM", kQuery, "ERROR Missing table name @1:13"},
  });
}

// Two-part names are database.table unless the first part is Information or
// Default; three parts need the database qualifier option.
TEST(ParseQuery, QualifiedTableNames) {
  // Used for the one row with three accepted parts; under plain kQuery such a name is refused at
  // its second dot, column 18. A name of two parts needs just poAllowSchemaQualifier, even where
  // its first part ends up as the database, as in db1.t. Default is recognised in any of the
  // spellings used here, and the tree keeps the spelling of the text.
  const TCVNParseOptions database = kQuery + poAllowDatabaseQualifier;
  CheckGoldens({
      {u"SELECT a FROM db1.t", kQuery,
       "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'a '>[COLUMNREF<n=a>[_, _, _]]], _, _, _, "
       "CLAUSE[TABLEREF<d=db1 n=t>[_, CLAUSE, CLAUSE]], _, _, _, _, _]"},
      {u"SELECT a FROM Information.t", kQuery,
       "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'a '>[COLUMNREF<n=a>[_, _, _]]], _, _, _, "
       "CLAUSE[TABLEREF<s=Information n=t>[_, CLAUSE, CLAUSE]], _, _, _, _, _]"},
      {u"SELECT a FROM default.t", kQuery,
       "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'a '>[COLUMNREF<n=a>[_, _, _]]], _, _, _, "
       "CLAUSE[TABLEREF<s=default n=t>[_, CLAUSE, CLAUSE]], _, _, _, _, _]"},
      {u"SELECT a FROM db1.t", TCVNParseOptions{poAllowQueries},
       "ERROR Invalid expression . found, schema qualifier not allowed @1:18"},
      {u"SELECT a FROM d.s.t", kQuery,
       "ERROR Invalid expression . found, database qualifier not allowed @1:18"},
      {u"SELECT a FROM d.Default.t", database,
       "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'a '>[COLUMNREF<n=a>[_, _, _]]], _, _, _, "
       "CLAUSE[TABLEREF<d=d s=Default n=t>[_, CLAUSE, CLAUSE]], _, _, _, _, _]"},
      {u"SELECT a FROM d.", kQuery, "ERROR Missing table name @1:16"},
  });
}

// The chain q1 UNION q2 EXCEPT q3 nests each query in slot 10 of the one
// before; ORDER BY after the chain belongs to the first query.
TEST(ParseQuery, SetOperatorsAndOrdering) {
  // Each operator is stored in slot 1 of the query that follows it, so the first query of a chain
  // has a plain clause there. Nesting follows the text alone: INTERSECT after EXCEPT gets no
  // precedence. Without FROM, ORDER is taken as the alias of 2, and the parse fails at BY, column
  // 31. An ordering entry has three children: expression, collation and direction. An omitted
  // direction stays empty and isn't filled in as ascending, so later code must handle "_" there.
  CheckGoldens({
      {u"SELECT a FROM t UNION SELECT b FROM u ORDER BY 1", kQuery,
       "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'a '>[COLUMNREF<n=a>[_, _, _]]], _, _, _, "
       "CLAUSE[TABLEREF<n=t>[_, CLAUSE, CLAUSE]], _, _, _, QUERY<'SELECT b FROM u '>[CLAUSE, "
       "CLAUSE.UNION, CLAUSE.ALL[SELECTCOLUMN<'b '>[COLUMNREF<n=b>[_, _, _]]], _, _, _, "
       "CLAUSE[TABLEREF<n=u>[_, CLAUSE, CLAUSE]], _, _, _, _, _], CLAUSE[SELECTCOLUMNREF[CONST<'1' t=6>, "
       "_, _]]]"},
      {u"SELECT 1 UNION ALL SELECT 2 EXCEPT SELECT 3 INTERSECT ALL (SELECT 4)", kQuery,
       "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'1 '>[CONST<'1' t=6>]], _, _, _, _, _, _, _, "
       "QUERY<'SELECT 2 EXCEPT SELECT 3 INTERSECT ALL (SELECT 4)'>[CLAUSE, CLAUSE.UNIONALL, "
       "CLAUSE.ALL[SELECTCOLUMN<'2 '>[CONST<'2' t=6>]], _, _, _, _, _, _, _, QUERY<'SELECT 3 INTERSECT "
       "ALL (SELECT 4)'>[CLAUSE, CLAUSE.EXCEPT, CLAUSE.ALL[SELECTCOLUMN<'3 '>[CONST<'3' t=6>]], _, _, _, "
       "_, _, _, _, QUERY<'SELECT 4' ()>[CLAUSE, CLAUSE.INTERSECTALL, "
       "CLAUSE.ALL[SELECTCOLUMN<'4'>[CONST<'4' t=6>]], _, _, _, _, _, _, _, _, _], _], _], _]"},
      {u"SELECT 1 UNION SELECT 2 ORDER BY 1", kQuery,
       "ERROR Expected end of expression but instead found BY @1:31"},
      {u"SELECT a FROM t EXCEPT SELECT a FROM u INTERSECT SELECT a FROM v", kQuery,
       "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'a '>[COLUMNREF<n=a>[_, _, _]]], _, _, _, "
       "CLAUSE[TABLEREF<n=t>[_, CLAUSE, CLAUSE]], _, _, _, QUERY<'SELECT a FROM u INTERSECT SELECT a "
       "FROM v'>[CLAUSE, CLAUSE.EXCEPT, CLAUSE.ALL[SELECTCOLUMN<'a '>[COLUMNREF<n=a>[_, _, _]]], _, _, "
       "_, CLAUSE[TABLEREF<n=u>[_, CLAUSE, CLAUSE]], _, _, _, QUERY<'SELECT a FROM v'>[CLAUSE, "
       "CLAUSE.INTERSECT, CLAUSE.ALL[SELECTCOLUMN<'a '>[COLUMNREF<n=a>[_, _, _]]], _, _, _, "
       "CLAUSE[TABLEREF<n=v>[_, CLAUSE, CLAUSE]], _, _, _, _, _], _], _]"},
      {u"SELECT a FROM t ORDER BY x DESC, t.y COLLATE ENU ASCENDING", kQuery,
       "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'a '>[COLUMNREF<n=a>[_, _, _]]], _, _, _, "
       "CLAUSE[TABLEREF<n=t>[_, CLAUSE, CLAUSE]], _, _, _, _, "
       "CLAUSE[SELECTCOLUMNREF[COLUMNREF<n=x>[_, _, _], _, CLAUSE.DESC], "
       "SELECTCOLUMNREF[COLUMNREF<s=t n=y>[_, _, _], CLAUSE.COLLATE[COLLATIONREF<n=ENU>], CLAUSE.ASC]]]"},
      {u"SELECT a FROM t ORDER BY SUM(x)", kQuery,
       "ERROR Invalid expression SUM found, aggregate functions not allowed @1:26"},
      {u"SELECT a FROM t ORDER BY ?", kQuery + poAllowParameters,
       "ERROR Invalid expression ? found, dynamic parameter references not allowed @1:26"},
      {u"SELECT a FROM t GROUP BY x COLLATE ENU", kQuery,
       "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'a '>[COLUMNREF<n=a>[_, _, _]]], _, _, _, "
       "CLAUSE[TABLEREF<n=t>[_, CLAUSE, CLAUSE]], _, CLAUSE[SELECTCOLUMNREF[COLUMNREF<n=x>[_, _, _], "
       "CLAUSE.COLLATE[COLLATIONREF<n=ENU>], _]], _, _, _]"},
      // GROUP BY takes no direction: DESC is left for the caller.
      {u"SELECT a FROM t GROUP BY x DESC", kQuery,
       "ERROR Expected end of expression but instead found DESC @1:28"},
      {u"SELECT a FROM t GROUP x", kQuery, "ERROR Expected BY but instead found x @1:23"},
      {u"SELECT a FROM t ORDER x", kQuery, "ERROR Expected BY but instead found x @1:23"},
      {u"SELECT a FROM t UNION TABLE u", kQuery,
       "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'a '>[COLUMNREF<n=a>[_, _, _]]], _, _, _, "
       "CLAUSE[TABLEREF<n=t>[_, CLAUSE, CLAUSE]], _, _, _, QUERY<'TABLE u'>[CLAUSE, CLAUSE.UNION, "
       "CLAUSE.ALL[SELECTCOLUMN[COLUMNREF<n=*>[_, _, _]]], _, _, _, CLAUSE[TABLEREF<n=u>[_, CLAUSE, "
       "CLAUSE]], _, _, _, _, _], _]"},
  });
}

// These clauses have no fixed slots: they are appended from index 12 in the order written. With
// all four present NOJOINOPTIMIZE is at 13, but JOINOPTIMIZECOSTS on its own is at 12. Code that
// looks for one must go by the clause's operator, not by its index.
TEST(ParseQuery, RangeAndOptimizerClauses) {
  // RANGE accepts "?" although kQuery lacks poAllowParameters, and without TO its second child
  // stays empty. The order of the clauses matters: RANGE after JOINOPTIMIZECOSTS is left over and
  // reported as text beyond the end. poNoRange works the other way round from the poAllow options,
  // since adding it takes a clause away.
  CheckGoldens({
      {u"SELECT a FROM t RANGE 1 TO 10 NOJOINOPTIMIZE JOINOPTIMIZECOSTS JOININDEXTHRESHHOLD 5", kQuery,
       "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'a '>[COLUMNREF<n=a>[_, _, _]]], _, _, _, "
       "CLAUSE[TABLEREF<n=t>[_, CLAUSE, CLAUSE]], _, _, _, _, _, CLAUSE.RANGE[CONST<'1' t=6>, CONST<'10' "
       "t=6>], CLAUSE.NOJOINOPTIMIZE, CLAUSE.JOINOPTIMIZECOSTS, CLAUSE.JOININDEXTHRESHHOLD[CONST<'5' "
       "t=6>]]"},
      {u"SELECT a FROM t RANGE ?", kQuery,
       "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'a '>[COLUMNREF<n=a>[_, _, _]]], _, _, _, "
       "CLAUSE[TABLEREF<n=t>[_, CLAUSE, CLAUSE]], _, _, _, _, _, CLAUSE.RANGE[DYNPARAMREF, _]]"},
      {u"SELECT a FROM t JOINOPTIMIZECOSTS", kQuery,
       "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'a '>[COLUMNREF<n=a>[_, _, _]]], _, _, _, "
       "CLAUSE[TABLEREF<n=t>[_, CLAUSE, CLAUSE]], _, _, _, _, _, CLAUSE.JOINOPTIMIZECOSTS]"},
      {u"SELECT a FROM t RANGE 1 TO 2", kQuery + poNoRange,
       "ERROR Invalid expression RANGE found, RANGE clause not allowed @1:17"},
      {u"SELECT a FROM t JOINOPTIMIZECOSTS RANGE 1", kQuery,
       "ERROR Expected end of expression but instead found RANGE @1:35"},
  });
}

// TABLE t is SELECT ALL * FROM t with an empty select-column text.
TEST(ParseQuery, TableShorthand) {
  EXPECT_EQ(QueryDump(u"TABLE t", kQuery),
            "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN[COLUMNREF<n=*>[_, _, _]]], _, _, _, "
            "CLAUSE[TABLEREF<n=t>[_, CLAUSE, CLAUSE]], _, _, _, _, _]");
  test::TCVNTestSQLParser parser;
  // One parser serves both texts: Initialize starts it afresh, while the first tree stays in use
  // for the comparison.
  parser.Initialize(u"TABLE db.t x");
  TCVNExprTokenPtr table = parser.ParseQuery(kQuery);
  parser.Initialize(u"SELECT ALL * FROM db.t x");
  TCVNExprTokenPtr select = parser.ParseQuery(kQuery);
  // The two trees differ in their column text and in the places of their tokens, as the table name
  // starts at column 7 in one and 19 in the other. The test passes only if SameTree disregards
  // both.
  EXPECT_TRUE(SameTree(table.get(), select.get()));
  // At the end of the text the error points at the last character, here the E in column 5, not one
  // past it.
  EXPECT_EQ(QueryDump(u"TABLE", kQuery), "ERROR Missing table name @1:5");
  // The outermost query may start with SELECT or TABLE, so the message names both; a derived table
  // accepts SELECT alone and says so in its own message.
  EXPECT_EQ(QueryDump(u"UPDATE t", kQuery), "ERROR Expected SELECT, TABLE but instead found UPDATE @1:1");
}

TEST(ParseQuery, PositionsAcrossLines) {
  EXPECT_EQ(QueryDump(u"SELECT a\r\n  FROM t\n WHERE\rb = 1", kQuery, true),
            "QUERY<@1:1>[CLAUSE<@1:1>, CLAUSE<@1:1>, CLAUSE.ALL<@1:8>[SELECTCOLUMN<'a\r\n  ' "
            "@1:8>[COLUMNREF<n=a @1:8>[_, _, _]]], _, _, _, CLAUSE<@2:3>[TABLEREF<n=t @2:8>[_, "
            "CLAUSE<@2:8>, CLAUSE<@2:8>]], CLAUSE<@3:2>[BINARY.EQ<t=4 @4:3>{COLUMNREF<n=b @4:1>[_, _, "
            "_], CONST<'1' t=6 @4:5>}], _, _, _, _]");
}

// Syntax errors: exact message, line and column of the bare parser error.
TEST(ParseErrors, MessagesLinesAndColumns) {
  struct Case {
    const char16_t* sql;
    // Chooses the entry point: a whole query under kQuery, or a lone expression with no options
    // set.
    bool query;
    const char* expected;
  };
  // Two forms of message occur: "Missing" when the text ends too early, placed at its last
  // character, and "Expected ... but instead found" when another token stands there, placed at
  // that token's start. An open character constant is read on across the line break, so its error
  // is at 2:3, but a quoted name stops at the break, at 1:4. A block comment must be closed, while
  // a line comment may run to the end of the text. The last row shows that FULL is an ordinary
  // column name outside a join.
  const Case cases[] = {
      {u"a\r\nb\rc", false, "ERROR Expected end of expression but instead found b @2:1"},
      {u"a +\r\nb\r+ )", false, "ERROR Expected expression but instead found ) @3:3"},
      {u"'abc", false, "ERROR Missing ' @1:4"},
      {u"x = 'abc\r\ndef", false, "ERROR Missing ' @2:3"},
      {u"\"ab\ncd\"", false, "ERROR Missing \" @1:4"},
      {u"a /* open", false, "ERROR Missing / @1:9"},
      {u"a -- fine", false, "COLUMNREF<n=a>[_, _, _]"},
      {u"X'0A", false, "ERROR Missing ' @1:4"},
      {u"x )", false, "ERROR Expected end of expression but instead found ) @1:3"},
      {u"(1 + 2", false, "ERROR Missing ) @1:6"},
      {u"f(1,", false, "ERROR Missing expression @1:4"},
      {u"a IN (1 2)", false, "ERROR Expected ) but instead found 2 @1:9"},
      {u"a BETWEEN 1 OR 2", false, "ERROR Expected AND but instead found OR @1:13"},
      {u"#x", false, "ERROR Expected character constant but instead found # @1:1"},
      {u"SELECT a FROM t WHERE", true, "ERROR Missing expression @1:21"},
      {u"SELECT a FROM t WHERE a = \r\n  )", true, "ERROR Expected expression but instead found ) @2:3"},
      {u"SELECT a,\n ) FROM t", true, "ERROR Expected expression but instead found ) @2:2"},
      {u"SELECT a FROM t t2 t3", true, "ERROR Expected end of expression but instead found t3 @1:20"},
      {u"SELECT a FROM (SELECT b FROM u", true, "ERROR Missing ) @1:30"},
      {u"SELECT FULL FROM t", true, "COLUMNREF"},
  };
  for (const Case& c : cases) {
    const std::string actual = c.query ? QueryDump(c.sql, kQuery) : ExprDump(c.sql, TCVNParseOptions{});
    // A bare "COLUMNREF" stands for a partial check: the dump need only contain a column named
    // FULL. The comparison is with the whole expected string, because the row for "a -- fine" also
    // begins with COLUMNREF and has to match in full.
    if (std::string(c.expected) == "COLUMNREF")
      EXPECT_NE(actual.find("COLUMNREF<n=FULL>"), std::string::npos) << Utf16ToUtf8(c.sql) << ": " << actual;
    else
      EXPECT_EQ(actual, c.expected) << Utf16ToUtf8(c.sql);
  }
}

}  // namespace
}  // namespace cvn
