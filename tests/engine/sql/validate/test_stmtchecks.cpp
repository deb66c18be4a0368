// Checks of the definition and administrative statements, run on parsed
// trees against a small host that stands in for the validater: the host's
// own kind and type errors are plain, the messages of the checks themselves
// are exact, and every error is placed on the offending token.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/validate/cvnstmtchecks.h"
#include "tests/engine/sql/support/support_statement.h"

namespace cvn {
namespace {

// Runs the statement checks without a catalog or a real validater. Check parses a text, hands the
// tree to CheckStatement together with a TTestHost, and turns any compile error into one
// comparable line. The checks call back into the host for operand kinds and types; the host either
// returns or throws an error placed on the token. Expressions, data types and conditions are
// accepted unseen, while routines and queries are recorded so that a test can see they were handed
// over. CheckRaiseCode is tested directly on a RAISE node with the same host.
class TTestHost : public TCVNStatementCheckHost {
 public:
  // Kept in call order, since the hand-over test compares the whole list.
  std::vector<std::u16string> routines;  // names of the routines validated
  int queries = 0;

  // Accepts any expression, so an unknown column such as a in CHECK (a > 0) raises nothing and the
  // errors seen come from the checks under test.
  void ValidateExpression(TCVNExprToken&) override {}
  void ValidateQuery(TCVNExprToken&) override { ++queries; }
  // Notes the name and does not walk the body, so statements inside a routine are not checked
  // through this host.
  void ValidateStatements(TCVNExprToken& routine) override { routines.push_back(routine.Name()); }
  void CheckDataType(TCVNExprToken&) override {}
  // The first matching kind ends the check; an empty list would refuse every token. The message
  // names a constant value whatever kinds were asked for, so the expected texts in the tables
  // cannot tell one list of kinds from another.
  void CheckTokenKind(const TCVNExprToken& token, std::initializer_list<TCVNTokenType> kinds) override {
    for (TCVNTokenType kind : kinds)
      if (token.TokenType() == kind) return;
    Expected(token, "constant value");
  }
  // Looks at the data type and not at the token kind, so any CHAR expression passes, whatever its
  // subtype. MESSAGE 5 fails because 5 is not of type CHAR.
  void CheckStringOperand(const TCVNExprToken& token) override {
    if (token.DataType() != CVN_TYPE_CHAR) Expected(token, "string");
  }
  // The three whole-number types pass; RESTART WITH 1.5 is refused. The token may also be a column
  // definition: an identity column declared CHAR(2) is reported under its own name, as "found a
  // @1:17".
  void CheckIntegerOperand(const TCVNExprToken& token) override {
    const int32_t type = token.DataType();
    if (type != CVN_TYPE_SMALLINT && type != CVN_TYPE_INTEGER && type != CVN_TYPE_BIGINT)
      Expected(token, "integer");
  }
  // A range test on the type codes: it relies on all codes from SMALLINT to DECIMAL being numeric,
  // with no other type between them.
  void CheckNumericOperand(const TCVNExprToken& token) override {
    if (token.DataType() < CVN_TYPE_SMALLINT || token.DataType() > CVN_TYPE_DECIMAL)
      Expected(token, "number");
  }
  // A quoted text is not a date until it carries the DATE keyword: FROM '2024-01-01' is refused,
  // FROM DATE '2024-01-01' passes.
  void CheckDateOperand(const TCVNExprToken& token) override {
    if (token.DataType() != CVN_TYPE_DATE) Expected(token, "date");
  }
  void CheckTimeOperand(const TCVNExprToken& token) override {
    if (token.DataType() != CVN_TYPE_TIME) Expected(token, "time");
  }
  void CheckConditionType(const TCVNExprToken&) override {}
  // Must not return: the override is marked noreturn, and the throw in Raise keeps that promise.
  // The reason arrives from the check and is appended unchanged, which lets the tables compare the
  // wording exactly.
  [[noreturn]] void InvalidError(const TCVNExprToken& at, std::u16string_view reason) override {
    Raise(at, "Invalid expression " + Text(at) + " found, " + Utf16ToUtf8(reason));
  }
  // A counter rather than a flag, so a hidden section inside another stays hidden until the outer
  // one ends. While it is above zero, errors print "(hidden)" in place of the token's text, which
  // keeps a password out of the message.
  void BeginHiddenText() override { ++FHidden; }
  void EndHiddenText() override { --FHidden; }

 private:
  std::string Text(const TCVNExprToken& token) const {
    if (FHidden > 0) return "(hidden)";
    // Constants print their text and other tokens their name: DESCRIPTION d reports d. For an
    // empty literal both are empty, which is why the cases for CHAR '' expect two spaces in
    // "Invalid expression  found".
    return Utf16ToUtf8(token.TokenConstant().empty() ? token.Name() : token.TokenConstant());
  }
  [[noreturn]] void Expected(const TCVNExprToken& at, const std::string& what) {
    Raise(at, "Expected " + what + " but instead found " + Text(at));
  }
  // Line and column are taken from the token passed in, so the position an error shows depends on
  // which node the check hands to the host.
  [[noreturn]] static void Raise(const TCVNExprToken& at, const std::string& message) {
    throw ECVNException(CVN_ERROR_COMPILE, Utf8ToUtf16(message), at.Line(), at.Col());
  }
  int FHidden = 0;
};

// "OK" or "ERROR <message> @<line>:<column>".
std::string Check(std::u16string_view sql, TTestHost& host) {
  // Parsing happens inside the try block too, so a statement the parser refuses shows up as an
  // error line that differs from the expected one, instead of ending the whole table with an
  // exception.
  try {
    TCVNExprTokenPtr tree = testing::ParseStatementTree(sql);
    CheckStatement(host, *tree);
    return "OK";
  } catch (const ECVNException& e) {
    return "ERROR " + Utf16ToUtf8(e.ErrorMsg()) + " @" + std::to_string(e.ErrorLine()) + ":" +
           std::to_string(e.ErrorColumn());
  }
}

// Each row pairs a statement with its full result, position included. For "CREATE TABLE t (a
// INTEGER NOT NULL ERROR CODE 9999" the number starts at column 47 and is refused, while 10000
// passes: the limit itself is allowed. The password rows keep the exact position but hide the
// text, and a wrong DESCRIPTION after a password prints its 7 again, so hiding ends with the
// password.
TEST(StatementChecksTest, Statements) {
  constexpr const char* kCode =
      "an invalid error code was specified, the error code must be greater than or equal to 10000";
  struct TCase {
    const char16_t* sql;
    // A std::string, because the rows for error codes join the shared kCode text with their own
    // number and position.
    std::string result;
  };
  const TCase cases[] = {
      {u"CREATE TABLE t (a INTEGER NOT NULL ERROR CODE 9999 MESSAGE 'm')",
       std::string("ERROR Invalid expression 9999 found, ") + kCode + " @1:47"},
      {u"CREATE TABLE t (a INTEGER NOT NULL ERROR CODE 10000 MESSAGE 'm')", "OK"},
      {u"CREATE TABLE t (a INTEGER NOT NULL ERROR CODE 10000 MESSAGE 5)",
       "ERROR Expected string but instead found 5 @1:61"},
      {u"CREATE TABLE t (a INTEGER, CONSTRAINT c CHECK (a > 0) ERROR CODE 5 MESSAGE 'm')",
       std::string("ERROR Invalid expression 5 found, ") + kCode + " @1:66"},
      {u"ALTER TABLE t ALTER CONSTRAINT c AS CHECK (a > 0) ERROR CODE 42 MESSAGE 'm'",
       std::string("ERROR Invalid expression 42 found, ") + kCode + " @1:62"},
      {u"ALTER TABLE t ADD CONSTRAINT c UNIQUE (a) ERROR CODE 0 MESSAGE 'm'",
       std::string("ERROR Invalid expression 0 found, ") + kCode + " @1:54"},
      {u"ALTER TABLE t ADD c INTEGER AT 'x'", "ERROR Expected integer but instead found x @1:32"},
      {u"ALTER TABLE t ALTER c MOVE TO 'x'", "ERROR Expected integer but instead found x @1:31"},
      {u"ALTER TABLE t ALTER c RESTART WITH 1.5", "ERROR Expected integer but instead found 1.5 @1:36"},
      {u"ALTER TABLE t ALTER c DESCRIPTION 1", "ERROR Expected string but instead found 1 @1:35"},
      {u"ALTER TABLE t ALTER CONSTRAINT c DESCRIPTION 1", "ERROR Expected string but instead found 1 @1:46"},
      {u"CREATE TABLE t (a CHAR(2) GENERATED BY DEFAULT AS IDENTITY (START WITH 0, INCREMENT BY 1))",
       "ERROR Expected integer but instead found a @1:17"},
      {u"CREATE TABLE t (a INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 'x', INCREMENT BY 1))",
       "ERROR Expected integer but instead found x @1:72"},
      {u"CREATE TABLE t (a INTEGER) INDEX PAGE SIZE 'x'", "ERROR Expected integer but instead found x @1:44"},
      {u"CREATE TABLE t (a INTEGER) VERSION 'x'", "ERROR Expected number but instead found x @1:36"},
      {u"CREATE TABLE t (a INTEGER) DESCRIPTION d",
       "ERROR Expected constant value but instead found d @1:40"},
      {u"CREATE USER u PASSWORD 123", "ERROR Expected string but instead found (hidden) @1:24"},
      {u"ALTER STORE s AS REMOTE HOST 'h' PORT 1 USER u PASSWORD 'p' STORE r ENCRYPTION PASSWORD x",
       "ERROR Expected constant value but instead found (hidden) @1:89"},
      {u"CREATE USER u PASSWORD 'p' DESCRIPTION 7", "ERROR Expected string but instead found 7 @1:40"},
      {u"CREATE DATABASE d PATH 5", "ERROR Expected string but instead found 5 @1:24"},
      {u"CREATE MODULE m PATH 'x' DESCRIPTION 1", "ERROR Expected string but instead found 1 @1:38"},
      {u"CREATE TEXT FILTER f TYPE 1 MODULE m", "ERROR Expected string but instead found 1 @1:27"},
      {u"CREATE TEXT INDEX ti ON t (a) INDEXED WORD LENGTH 'x'",
       "ERROR Expected integer but instead found x @1:51"},
      {u"CREATE VIEW v AS SELECT a FROM t VERSION 'x'", "ERROR Expected number but instead found x @1:42"},
      {u"CREATE FUNCTION f RETURNS INTEGER BEGIN END",
       "ERROR Invalid expression f found, a function must return a value with a RETURN statement @1:17"},
      {u"CREATE FUNCTION f RETURNS INTEGER BEGIN IF TRUE THEN RETURN 1; END IF; END", "OK"},
      {u"CREATE FUNCTION f RETURNS INTEGER EXTERNAL NAME m", "OK"},
      {u"CREATE PROCEDURE p BEGIN END VERSION 'x'", "ERROR Expected number but instead found x @1:38"},
      {u"CREATE JOB j RUN AS u FROM '2024-01-01' TO DATE '2024-12-31' ONCE BETWEEN TIME '00:00' AND TIME "
       u"'01:00' BEGIN END",
       "ERROR Expected date but instead found 2024-01-01 @1:28"},
      {u"CREATE JOB j RUN AS u FROM DATE '2024-01-01' TO DATE '2024-12-31' EVERY 'x' MINUTES BETWEEN TIME "
       u"'00:00' AND TIME '01:00' BEGIN END",
       "ERROR Expected integer but instead found x @1:73"},
      {u"CREATE JOB j RUN AS u FROM DATE '2024-01-01' TO DATE '2024-12-31' MONTHLY ON DAY 'x' OF Jan BETWEEN "
       u"TIME '00:00' AND TIME '01:00' BEGIN END",
       "ERROR Expected integer but instead found x @1:82"},
      {u"CREATE JOB j RUN AS u FROM DATE '2024-01-01' TO DATE '2024-12-31' ONCE BETWEEN '00:00' AND TIME "
       u"'01:00' BEGIN END",
       "ERROR Expected time but instead found 00:00 @1:80"},
      {u"CREATE JOB j RUN AS u FROM DATE '2024-01-01' TO DATE '2024-12-31' ONCE BETWEEN TIME '00:00' AND "
       u"TIME "
       u"'01:00' CATEGORY 1 BEGIN END",
       "ERROR Expected string but instead found 1 @1:119"},
      {u"COMPARE DATABASE a TO b STATEMENT TERM CHAR ''",
       "ERROR Invalid expression  found, the statement termination character cannot be empty @1:45"},
      {u"IMPORT TABLE t FROM f IN STORE s DELIMITER CHAR ''",
       "ERROR Invalid expression  found, the delimiter character cannot be empty @1:49"},
      {u"EXPORT TABLE t TO f IN STORE s QUOTE CHAR ''",
       "ERROR Invalid expression  found, the quote character cannot be empty @1:43"},
      {u"EXPORT TABLE t TO f IN STORE s DECIMAL CHAR ''",
       "ERROR Invalid expression  found, the decimal character cannot be empty @1:45"},
      {u"EXPORT TABLE t TO f IN STORE s TIME FORMAT 'hh' AM LITERAL 1 PM LITERAL 'p'",
       "ERROR Expected string but instead found 1 @1:60"},
      {u"EXPORT TABLE t TO f IN STORE s BOOLEAN TRUE LITERAL 'y' FALSE LITERAL 0",
       "ERROR Expected string but instead found 0 @1:71"},
      {u"IMPORT TABLE t FROM f IN STORE s MAX ROWS -1", "OK"},
      {u"IMPORT TABLE t FROM f IN STORE s MAX ROWS n",
       "ERROR Expected constant value but instead found n @1:43"},
      {u"BACKUP DATABASE d AS b TO STORE s COMPRESSION 'x'",
       "ERROR Expected integer but instead found x @1:47"},
      {u"SAVE UPDATES FOR DATABASE d AS u TO STORE s DESCRIPTION 1",
       "ERROR Expected string but instead found 1 @1:57"},
      {u"MIGRATE DATABASE FROM m USING a = 1, b = c",
       "ERROR Expected constant value but instead found c @1:42"},
      {u"ENABLE STATEMENT LOGGING MINIMUM EXECUTION 'x'", "ERROR Expected integer but instead found x @1:44"},
      {u"RESET SESSION STATISTICS s", "ERROR Expected constant value but instead found s @1:26"},
      {u"DISCONNECT SERVER SESSION 'x'", "ERROR Expected integer but instead found x @1:27"},
      {u"REMOVE SERVER SESSION 3", "OK"},
      {u"COPY FILE a IN STORE s TO \"../b\"",
       "ERROR Invalid expression ../b found, the name cannot contain a path @1:27"},
      {u"DROP STORE \"..\"", "ERROR Invalid expression .. found, the name cannot refer to a folder @1:12"},
      {u"GRANT SELECT ON TABLE t TO u", "OK"},
  };
  for (const TCase& c : cases) {
    // One host per row, so a hidden-text count or a recorded name cannot carry over into the next
    // statement.
    TTestHost host;
    EXPECT_EQ(Check(c.sql, host), c.result) << Utf16ToUtf8(c.sql);
  }
}

// One host serves all five statements, so its records add up across the calls. The list must hold
// the trigger, the procedure and the job in the order they were checked.
TEST(StatementChecksTest, RoutinesAndQueriesAreHandedToTheValidater) {
  TTestHost host;
  EXPECT_EQ(Check(u"CREATE TRIGGER tr BEFORE INSERT ON t WHEN a > 1 BEGIN END", host), "OK");
  EXPECT_EQ(Check(u"CREATE PROCEDURE p BEGIN END", host), "OK");
  EXPECT_EQ(
      Check(u"CREATE JOB j RUN AS u FROM DATE '2024-01-01' TO DATE '2024-12-31' ONCE BETWEEN TIME '00:00' "
            u"AND TIME '01:00' BEGIN END",
            host),
      "OK");
  EXPECT_EQ(host.routines, (std::vector<std::u16string>{u"tr", u"p", u"j"}));
  EXPECT_EQ(Check(u"CREATE VIEW v AS SELECT a FROM t", host), "OK");
  EXPECT_EQ(Check(u"CREATE TABLE c AS SELECT a FROM t WITH DATA", host), "OK");
  // The view and the table created from a query give one call each. The three routines before them
  // add none, since the counter was never reset and still ends at 2.
  EXPECT_EQ(host.queries, 2);
}

TEST(StatementChecksTest, RaiseOfAnEngineCode) {
  struct TCase {
    const char16_t* sql;
    // True when CheckRaiseCode must throw for the statement.
    bool refused;
  };
  // The literal 700 is refused and 10001 passes. A code taken from the parameter c passes as well,
  // because its value is not known until the procedure runs.
  const TCase cases[] = {
      {u"CREATE PROCEDURE p BEGIN RAISE ERROR CODE 700 MESSAGE 'x'; END", true},
      {u"CREATE PROCEDURE p BEGIN RAISE ERROR CODE 10001 MESSAGE 'x'; END", false},
      {u"CREATE PROCEDURE p (c INTEGER) BEGIN RAISE ERROR CODE c MESSAGE 'x'; END", false},
  };
  for (const TCase& c : cases) {
    // Parsed outside the EXPECT macros, so a syntax error fails the test instead of being taken
    // for the refusal that the first row expects.
    TCVNExprTokenPtr tree = testing::ParseStatementTree(c.sql);
    const TCVNExprToken* block = tree->Argument(CVN_STMT_NAME)->Argument(CVN_ROUTINE_BLOCK);
    // The block holds a single statement, so index 0 is the RAISE node that CheckRaiseCode takes.
    const TCVNExprToken* raise = block->Argument(CVN_BLOCK_STATEMENTS)->Argument(0);
    TTestHost host;
    // The if and else need no braces: the gtest macros are built so that an else after them binds
    // to this if.
    if (c.refused)
      EXPECT_THROW(CheckRaiseCode(host, *raise), ECVNException) << Utf16ToUtf8(c.sql);
    else
      EXPECT_NO_THROW(CheckRaiseCode(host, *raise)) << Utf16ToUtf8(c.sql);
  }
}

}  // namespace
}  // namespace cvn
