// Statement dispatch and the data statements: SELECT and TABLE, INSERT,
// UPDATE and DELETE trees (slot counts and empty slots), the statement end,
// the terminator and the errors of the dispatcher.

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/core/cvncompiledexpr.h"
#include "tests/engine/sql/support/support_statement.h"
#include "tests/engine/sql/support/support_treedump.h"

namespace cvn {
namespace {

using test::kDatabaseStatementOptions;
using test::StatementDump;

// Each row runs one statement through StatementDump and compares the whole tree. A SELECT gives a
// QUERY of 12 slots, the data changes one of 8 inside a DYNSTATEMENT; in both, the table clause is
// the seventh slot. INSERT and UPDATE put their columns in the third slot and VALUES or SET values
// in the fourth, a source query goes in the fifth, and the WHERE of UPDATE and DELETE goes in the
// eighth.
TEST(ParseStatementTest, DataStatementsAndDispatch) {
  struct TCase {
    // Quoting matters here: SELECTX gets the full list of statement keywords, while the quoted
    // "SELECT" gets only SELECT, TABLE, since a quoted name is not read as a keyword.
    const char16_t* sql;
    // An underscore is an empty slot, while a bare CLAUSE is a node without children. INSERT INTO
    // t VALUES (1) therefore has CLAUSE for its absent column list, but DELETE has an underscore
    // in that same slot. Collapsing the two would hide a change in the tree's shape.
    const char* dump;
  };
  // Column and value lists match by index: for SET (a, b) = (?, 2), c = c + 1 both clauses hold
  // two entries, a ROWVALUE first. A parenthesis straight after the INSERT table opens a column
  // list, so in (SELECT * FROM s) the word SELECT is taken as a column and the * at column 23
  // fails. After a list such as (a), the same parenthesis opens a query, marked QUERY<()>.
  const TCase cases[] = {
      {u"select 1;",
       "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'1'>[CONST<'1' t=6>]], _, _, _, _, _, _, _, _, _]"},
      {u"INSERT INTO t (a, b) VALUES (1, 2), (3, 4)",
       "DYNSTATEMENT.INSERT[QUERY[CLAUSE, CLAUSE, CLAUSE[COLUMNREF<n=a>[_, _, _], COLUMNREF<n=b>[_, _, "
       "_]], CLAUSE[ROWVALUE[CONST<'1' t=6>, CONST<'2' t=6>], ROWVALUE[CONST<'3' t=6>, CONST<'4' t=6>]], "
       "_, _, CLAUSE[TABLEREF<n=t>[_, CLAUSE, CLAUSE]], _]]"},
      {u"INSERT INTO t VALUES (1)",
       "DYNSTATEMENT.INSERT[QUERY[CLAUSE, CLAUSE, CLAUSE, CLAUSE[ROWVALUE[CONST<'1' t=6>]], _, _, "
       "CLAUSE[TABLEREF<n=t>[_, CLAUSE, CLAUSE]], _]]"},
      {u"INSERT INTO t (a) (SELECT b FROM s)",
       "DYNSTATEMENT.INSERT[QUERY[CLAUSE, CLAUSE, CLAUSE[COLUMNREF<n=a>[_, _, _]], CLAUSE, QUERY<()>[CLAUSE, "
       "CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'b '>[COLUMNREF<n=b>[_, _, _]]], _, _, _, CLAUSE[TABLEREF<n=s>[_, "
       "CLAUSE, CLAUSE]], _, _, _, _, _], _, CLAUSE[TABLEREF<n=t>[_, CLAUSE, CLAUSE]], _]]"},
      {u"INSERT INTO db.t (s.a) SELECT b FROM s",
       "DYNSTATEMENT.INSERT[QUERY[CLAUSE, CLAUSE, CLAUSE[COLUMNREF<s=s n=a>[_, _, _]], CLAUSE, QUERY[CLAUSE, "
       "CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'b '>[COLUMNREF<n=b>[_, _, _]]], _, _, _, CLAUSE[TABLEREF<n=s>[_, "
       "CLAUSE, CLAUSE]], _, _, _, _, _], _, CLAUSE[TABLEREF<d=db n=t>[_, CLAUSE, CLAUSE]], _]]"},
      {u"UPDATE t AS x SET a = 1 WHERE b = 2",
       "DYNSTATEMENT.UPDATE[QUERY[CLAUSE, CLAUSE, CLAUSE[COLUMNREF<n=a>[_, _, _]], CLAUSE[CONST<'1' "
       "t=6>], _, _, CLAUSE[TABLEREF<n=t as=x>[_, CLAUSE, CLAUSE]], "
       "CLAUSE[BINARY.EQ<t=4>{COLUMNREF<n=b>[_, _, _], CONST<'2' t=6>}]]]"},
      {u"UPDATE t SET (a, b) = (?, 2), c = c + 1 WHERE d CONTAINS 'x'",
       "DYNSTATEMENT.UPDATE[QUERY[CLAUSE, CLAUSE, CLAUSE[ROWVALUE[COLUMNREF<n=a>[_, _, _], "
       "COLUMNREF<n=b>[_, _, _]], COLUMNREF<n=c>[_, _, _]], CLAUSE[ROWVALUE[DYNPARAMREF, CONST<'2' "
       "t=6>], BINARY.ADD{COLUMNREF<n=c>[_, _, _], CONST<'1' t=6>}], _, _, CLAUSE[TABLEREF<n=t>[_, "
       "CLAUSE, CLAUSE]], CLAUSE[EXTBINARY.CONTAINS<t=4>[COLUMNREF<n=d>[_, _, _], CONST<'x' t=1 "
       "len=1>]]]]"},
      {u"DELETE FROM t",
       "DYNSTATEMENT.DELETE[QUERY[CLAUSE, CLAUSE, _, _, _, _, CLAUSE[TABLEREF<n=t>[_, CLAUSE, CLAUSE]], _]]"},
      {u"DELETE FROM t x WHERE (a, b) = (1, 2)",
       "DYNSTATEMENT.DELETE[QUERY[CLAUSE, CLAUSE, _, _, _, _, CLAUSE[TABLEREF<n=t as=x>[_, CLAUSE, "
       "CLAUSE]], CLAUSE[BINARY.EQ<t=4>{ROWVALUE[COLUMNREF<n=a>[_, _, _], COLUMNREF<n=b>[_, _, _]], "
       "ROWVALUE[CONST<'1' t=6>, CONST<'2' t=6>]}]]]"},
      {u"DELETE FILE f FROM STORE s", "DYNSTATEMENT.DELETEFILE[FILE<n=f>, STORE<n=s>]"},
      {u"INSERT INTO t (SELECT * FROM s)", "ERROR Expected ) but instead found * @1:23"},
      {u"INSERT INTO t SELECT b INTO x FROM s",
       "ERROR Invalid expression INTO found, INTO clause not allowed @1:24"},
      {u"INSERT INTO t DEFAULT VALUES", "ERROR Expected VALUES, SELECT but instead found DEFAULT @1:15"},
      {u"INSERT INTO t (a) TABLE s", "ERROR Expected VALUES, SELECT but instead found TABLE @1:19"},
      {u"DELETE t", "ERROR Expected FROM, FILE but instead found t @1:8"},
      {u"UPDATE t WHERE a = 1", "ERROR Expected SET but instead found WHERE @1:10"},
      {u"SELECTX 1",
       "ERROR Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, "
       "RESTORE, COMPARE, SET BACKUPS, MIGRATE, REPAIR, VERIFY, OPTIMIZE, IMPORT, EXPORT, DISCONNECT, "
       "REMOVE, PUBLISH, UNPUBLISH, SAVE, LOAD, SET UPDATES, COPY FILE, RENAME FILE, DELETE FILE but "
       "instead found SELECTX @1:1"},
      {u"SELECT 1; SELECT 2", "ERROR Expected end of expression but instead found SELECT @1:11"},
      {u"SELECT 1 2", "ERROR Expected end of expression but instead found 2 @1:10"},
      {u"\"SELECT\" 1", "ERROR Expected SELECT, TABLE but instead found \"SELECT\" @1:1"},
  };
  // EXPECT_EQ does not stop the loop, so one run reports every row that differs, and the streamed
  // SQL tells which row it was.
  for (const TCase& c : cases) EXPECT_EQ(StatementDump(c.sql), c.dump) << Utf16ToUtf8(c.sql);
}

TEST(ParseStatementTest, TableIsTheWholeTableQuery) {
  // The same tree as SELECT ALL * FROM customers but for the select column's text.
  EXPECT_EQ(StatementDump(u"SELECT ALL * FROM customers"),
            "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'*'>[COLUMNREF<n=*>[_, _, _]]], _, _, _, "
            "CLAUSE[TABLEREF<n=customers>[_, CLAUSE, CLAUSE]], _, _, _, _, _]");
  // The column for * is made without source text, so SELECTCOLUMN has no quoted part here; all
  // other nodes and slots must match the tree above.
  EXPECT_EQ(StatementDump(u"TABLE customers"),
            "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN[COLUMNREF<n=*>[_, _, _]]], _, _, _, "
            "CLAUSE[TABLEREF<n=customers>[_, CLAUSE, CLAUSE]], _, _, _, _, _]");
  // Taking out this one option leaves the rest of the statement options in force, so a refusal
  // below can come only from the missing query permission.
  const TCVNParseOptions noQueries = kDatabaseStatementOptions - poAllowQueries;
  EXPECT_EQ(StatementDump(u"TABLE customers", noQueries),
            "ERROR Invalid expression TABLE found, query expression not allowed @1:1");
  // Both spellings of a query are refused at their first word, position 1:1.
  EXPECT_EQ(StatementDump(u"SELECT 1", noQueries),
            "ERROR Invalid expression SELECT found, query expression not allowed @1:1");
}

// The terminator is optional by default and required with poRequireLineTerm. In either mode it
// leaves no node in the tree, and after it only comments or the end of the text may follow.
TEST(ParseStatementTest, TerminatorAndEndOfText) {
  const TCVNParseOptions term = kDatabaseStatementOptions + poRequireLineTerm;
  // Shared by the three accepted forms below, which proves that neither the terminator nor a
  // trailing comment changes the tree.
  const char* one =
      "QUERY[CLAUSE, CLAUSE, CLAUSE.ALL[SELECTCOLUMN<'1'>[CONST<'1' t=6>]], _, _, _, _, _, _, _, _, _]";
  EXPECT_EQ(StatementDump(u"SELECT 1;"), one);
  EXPECT_EQ(StatementDump(u"SELECT 1; -- done"), one);
  EXPECT_EQ(StatementDump(u"SELECT 1;", term), one);
  // When the text runs out, the error points at its last character: SELECT 1 is eight characters
  // long, hence column 8.
  EXPECT_EQ(StatementDump(u"SELECT 1", term), "ERROR Missing ; @1:8");
  // Only one terminator is consumed. The second one, at column 10, is reported as an unexpected
  // token.
  EXPECT_EQ(StatementDump(u"SELECT 1;;"), "ERROR Expected end of expression but instead found ; @1:10");
  // Empty text has no token to name, so the dispatcher says Missing instead of Expected, with the
  // same keyword list as for SELECTX, and falls back to position 1:1.
  EXPECT_EQ(
      StatementDump(u""),
      "ERROR Missing SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, RESTORE, "
      "COMPARE, SET BACKUPS, MIGRATE, REPAIR, VERIFY, OPTIMIZE, IMPORT, EXPORT, DISCONNECT, REMOVE, "
      "PUBLISH, UNPUBLISH, SAVE, LOAD, SET UPDATES, COPY FILE, RENAME FILE, DELETE FILE @1:1");
}

// Drives the parser directly rather than through StatementDump, because the terminator under test
// is set on the compiled expression that the parser is initialized with.
TEST(ParseStatementTest, TerminatorOfTheBoundExpression) {
  // Declared before the parser, so it is destroyed after it and stays alive for as long as the
  // parser is in use.
  TCVNCompiledExpr expr;
  expr.SetLineTerm(u'!');
  expr.SetExpression(u"DELETE FROM t!");
  TCVNRoutineParser parser;
  parser.Initialize(expr);
  TCVNExprTokenPtr tree = parser.ParseStatement(kDatabaseStatementOptions + poRequireLineTerm);
  // A fatal assertion, so the test ends here on a null tree instead of dereferencing it on the
  // next line.
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->TokenOperator(), toDELETE);

  // Errors come through the expression: error 700 with its own message.
  expr.SetExpression(u"DELETE FROM t;");
  // The parser is bound again after the text changes. The terminator is not set a second time: !
  // still applies, as the expected message below shows.
  parser.Initialize(expr);
  try {
    (void)parser.ParseStatement(kDatabaseStatementOptions + poRequireLineTerm);
    // Reached only if the parser accepts the wrong terminator. An exception of another type is not
    // caught below and also fails the test.
    FAIL() << "a ; where ! ends the statement";
  } catch (const ECVNException& e) {
    EXPECT_EQ(e.ErrorCode(), 700);
    // DELETE FROM t takes 13 characters, so the ; stands at column 14.
    EXPECT_EQ(
        Utf16ToUtf8(e.ErrorMsg()),
        "An error was found in the expression at line 1 and column 14 (Expected ! but instead found ;)");
  }
}

TEST(ParseStatementTest, NodesRecordTheirPositions) {
  // The third argument adds positions to the dump. The \r\n counts as one line break, so WHERE
  // after two spaces is at 2:3. A binary node is placed at its operator (the = at 2:11), not at
  // its left operand (2:9). The QUERY and its empty clauses take the position of the table name,
  // 1:13, while the statement node keeps 1:1. Empty slots carry no position.
  EXPECT_EQ(StatementDump(u"DELETE FROM t\r\n  WHERE a = 1", kDatabaseStatementOptions, true),
            "DYNSTATEMENT.DELETE<@1:1>[QUERY<@1:13>[CLAUSE<@1:13>, CLAUSE<@1:13>, _, _, _, _, "
            "CLAUSE<@1:13>[TABLEREF<n=t @1:13>[_, CLAUSE<@1:13>, CLAUSE<@1:13>]], CLAUSE<@2:3>[BINARY.EQ<t=4 "
            "@2:11>{COLUMNREF<n=a @2:9>[_, _, _], CONST<'1' t=6 @2:13>}]]]");
}

}  // namespace
}  // namespace cvn
