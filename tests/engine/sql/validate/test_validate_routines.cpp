// Routines through the session's validater on the test catalog: parameters
// and declarations with their types, the checks of every procedural
// statement, assignments (parameter directions, arrays, the rows of
// triggers), calls of procedures, RETURN in functions and the WHEN condition
// of triggers, each refusal with its text, line and column.

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/sql/support/support_statement.h"
#include "tests/engine/sql/support/support_validate.h"

namespace cvn {
namespace {

using test::TCVNTestParseEntry;
using test::TCVNValidateHarness;

// One row of a test table: the source text to validate and the exact string the harness must hand
// back for it. The tests compare the whole string, so the wording of an error, the order of the
// types it lists and its position all count.
struct TCase {
  // The text is UTF-16, so each entry needs the u prefix; it points at a string literal and
  // therefore owns nothing.
  const char16_t* Sql;
  // An error ends in @line:column, both counted from 1, and names the place of the offending
  // token. The adjacent literals in the tables are joined by the compiler, so each piece must
  // carry its own spaces.
  std::string Expected;  // "OK" or the error
};

// Validates one text and returns "OK" or the error text. The entry picks the construct that the
// text has to form: a bare PROCEDURE, FUNCTION or TRIGGER, or a whole statement such as CREATE
// TRIGGER.
std::string Compile(std::u16string_view sql, TCVNTestParseEntry entry) {
  // A fresh harness for each call keeps the cases independent. Many of them declare the same names
  // (x, k, s), and several test precisely for duplicates.
  TCVNValidateHarness h;
  // The options have to be in place before Compile. The tables depend on poAllowCursorReturn for
  // their cursors declared WITH RETURN.
  h.Expr().SetParseOptions(test::kDatabaseStatementOptions + poAllowCursorReturn + poAllowDatabaseUse);
  return h.Compile(sql, entry);
}

// The body of a procedure "p" with the parameters (IN a INTEGER, OUT b
// INTEGER, INOUT c VARCHAR(5)); the body starts at column 1 of line 2.
std::string CompileBody(const char16_t* body) {
  // The newline ends the heading, so body columns can be counted from the body text alone: in
  // "BEGIN DECLARE a INTEGER; END" the name a is the 15th character and is reported as @2:15.
  // Changing the heading's parameters affects the expectations of three tests; adding a line to it
  // would shift every @2 position. The body is wrapped in std::u16string because two character
  // pointers cannot be added, and the joined temporary lives until the call returns.
  return Compile(u"PROCEDURE p (IN a INTEGER, OUT b INTEGER, INOUT c VARCHAR(5))\n" + std::u16string(body),
                 TCVNTestParseEntry::Procedure);
}

// Covers the names and types of declarations. Variables share one set of names with the
// parameters, so a declared a clashes with parameter a, and names compare without regard to case,
// so X repeats x.
TEST(RoutineValidation, DeclarationsAndParameters) {
  // A duplicate is reported at its second occurrence: in "DECLARE x, X" that is column 18, not 15.
  // An array size is tested in two ways, since it must be constant (a is refused) and also an
  // integer ('3' is refused). Two cursors WITH RETURN are refused even though their names differ,
  // because a procedure may have one result cursor.
  const TCase cases[] = {
      {u"BEGIN DECLARE x INTEGER DEFAULT 1; DECLARE y, z VARCHAR(5) DEFAULT c; SET y = z; END", "OK"},
      {u"BEGIN DECLARE a INTEGER; END",
       "ERROR Invalid expression a found, duplicate variable declaration a found @2:15"},
      {u"BEGIN DECLARE x, X INTEGER; END",
       "ERROR Invalid expression X found, duplicate variable declaration X found @2:18"},
      {u"BEGIN DECLARE x INTEGER DEFAULT 'a'; END",
       "ERROR Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, "
       "Interval "
       "Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead "
       "found "
       "'a' @2:33"},
      {u"BEGIN DECLARE x CHAR(0); END",
       "ERROR Invalid expression 0 found, an invalid length was specified @2:22"},
      {u"BEGIN DECLARE x INTEGER ARRAY [a]; END",
       "ERROR Expected constant value expression but instead found \"a\" @2:32"},
      {u"BEGIN DECLARE x INTEGER ARRAY ['3']; END",
       "ERROR Expected SmallInt, Integer, or BigInt expression but instead found '3' @2:32"},
      {u"BEGIN DECLARE c1 CURSOR WITH RETURN FOR s1; DECLARE c2 CURSOR WITH RETURN FOR s2; END",
       "ERROR Invalid expression c2 found, duplicate result cursor declaration c2 found @2:53"},
      {u"BEGIN DECLARE k CURSOR FOR s; DECLARE k CURSOR FOR t; END",
       "ERROR Invalid expression k found, duplicate cursor declaration k found @2:39"},
      {u"BEGIN DECLARE s, s STATEMENT; END",
       "ERROR Invalid expression s found, duplicate statement declaration s found @2:18"},
  };
  // EXPECT_EQ lets the remaining cases run after a mismatch, and the streamed SQL tells which row
  // of the table failed.
  for (const TCase& c : cases) EXPECT_EQ(CompileBody(c.Sql), c.Expected) << Utf16ToUtf8(c.Sql);
  EXPECT_EQ(Compile(u"PROCEDURE p (a INTEGER, A CHAR(2)) BEGIN END", TCVNTestParseEntry::Procedure),
            "ERROR Invalid expression A found, duplicate variable declaration A found @1:25");
  // A length of zero is refused for a parameter as it is for a variable, and the position is that
  // of the number, not of the type name.
  EXPECT_EQ(Compile(u"PROCEDURE p (a CHAR(0)) BEGIN END", TCVNTestParseEntry::Procedure),
            "ERROR Invalid expression 0 found, an invalid length was specified @1:21");
}

// A cursor declared WITH RETURN, in a nested block too, becomes the procedure's result.
TEST(RoutineValidation, ResultCursor) {
  // The harness is held locally, unlike in the Compile helper, because the test goes on to inspect
  // the tree through it after compiling.
  TCVNValidateHarness h;
  // Cursors WITH RETURN need just this one addition to the base options; poAllowDatabaseUse plays
  // no part in the text below.
  h.Expr().SetParseOptions(test::kDatabaseStatementOptions + poAllowCursorReturn);
  // ASSERT ends the test on an error, so the tree is not examined after a failed validation. The
  // cursor sits one block deeper than the procedure's own body, which shows that the search for it
  // is not limited to the outer block.
  ASSERT_EQ(h.Compile(u"PROCEDURE p () BEGIN BEGIN DECLARE k CURSOR WITH RETURN FOR s; END; END",
                      TCVNTestParseEntry::Procedure),
            "OK");
  // Validation records the result cursor in this argument of the routine's root token.
  const TCVNExprToken* result = h.Tree()->Argument(CVN_ROUTINE_RESULTCURSOR);
  // A null pointer must stop the test here, because the next checks dereference it.
  ASSERT_NE(result, nullptr);
  // The recorded token is a reference to a statement; its source token, checked next, leads to the
  // statement itself.
  EXPECT_EQ(result->TokenType(), ttSTATEMENTREF);
  ASSERT_NE(result->SourceToken(), nullptr);
  EXPECT_EQ(result->SourceToken()->TokenType(), ttSTATEMENT);
  // The name found is that of the statement after FOR, not k, the name of the cursor.
  EXPECT_EQ(result->SourceToken()->Name(), u"s");
}

// Checks both sides of an assignment: whether the target may be written at all, then whether the
// value fits its type. FETCH ... INTO follows the same rule for input parameters as SET.
TEST(RoutineValidation, Assignments) {
  // An array fits when its declared size is not above the target's: z with 2 elements goes into x
  // with 3, but z with 5 is refused at z. When an array meets a plain value, the array is the
  // token reported, whichever side it is on: column 40 for "SET x = a" and column 44 for "SET b =
  // x". With two FETCH columns and one target, the error names 'b', the first column left without
  // a target.
  const TCase cases[] = {
      {u"BEGIN SET b = a, c = 'x'; END", "OK"},
      {u"BEGIN SET a = 1; END",
       "ERROR Invalid expression a found, a value cannot be assigned to an INPUT parameter @2:11"},
      {u"BEGIN SET b = 'x'; END",
       "ERROR Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, "
       "Interval "
       "Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead "
       "found "
       "'x' @2:15"},
      {u"BEGIN SET 1 = 2; END",
       "ERROR Expected array variable name, array variable element name, column name, parameter name, or "
       "variable name expression but instead found 1 @2:11"},
      // Arrays take arrays, and only those that fit.
      {u"BEGIN DECLARE x, y INTEGER ARRAY [3]; DECLARE z INTEGER ARRAY [2]; SET x = y, x = z, x[1] = 1; END",
       "OK"},
      {u"BEGIN DECLARE x INTEGER ARRAY [3]; DECLARE z INTEGER ARRAY [5]; SET x = z; END",
       "ERROR Invalid expression z found, maximum array cardinality exceeded @2:73"},
      {u"BEGIN DECLARE x INTEGER ARRAY [3]; SET x = a; END",
       "ERROR Invalid expression x found, invalid array assignment @2:40"},
      {u"BEGIN DECLARE x INTEGER ARRAY [3]; SET b = x; END",
       "ERROR Invalid expression x found, invalid array assignment @2:44"},
      // FETCH assigns the named columns to the INTO targets.
      {u"BEGIN DECLARE k CURSOR FOR s; DECLARE x INTEGER; FETCH FROM k ('a') INTO x, b; END", "OK"},
      {u"BEGIN DECLARE k CURSOR FOR s; DECLARE x INTEGER; FETCH FROM k ('a', 'b') INTO x; END",
       "ERROR Invalid expression 'b' found, the number of FETCH target variables does not match the number "
       "of "
       "columns @2:69"},
      {u"BEGIN DECLARE k CURSOR FOR s; FETCH FROM k INTO a; END",
       "ERROR Invalid expression a found, a value cannot be assigned to an INPUT parameter @2:49"},
      {u"BEGIN DECLARE k CURSOR FOR s; FETCH RELATIVE 'x' FROM k INTO b; END",
       "ERROR Expected SmallInt, Integer, or BigInt expression but instead found 'x' @2:46"},
  };
  for (const TCase& c : cases) EXPECT_EQ(CompileBody(c.Sql), c.Expected) << Utf16ToUtf8(c.Sql);
}

// Takes the procedural statements in turn and checks the types of their operands and the labels,
// cursors and routines they refer to.
TEST(RoutineValidation, Statements) {
  // A condition may be Boolean or an integer, so UNTIL a passes while WHILE c, a VARCHAR, does
  // not. An error code is held to the minimum of 10000 when it is a constant, as 700 is; the
  // variable a is accepted, as its value is unknown until the routine runs. Surplus arguments are
  // reported at the first one too many: p has three parameters, so in p(1, 2, 'x', 4) it is the 4
  // at column 25.
  const TCase cases[] = {
      {u"BEGIN IF 'x' THEN LEAVE; END IF; END",
       "ERROR Expected Boolean, SmallInt, Integer, or BigInt expression but instead found 'x' @2:10"},
      {u"BEGIN WHILE c DO LEAVE; END WHILE; END",
       "ERROR Expected Boolean, SmallInt, Integer, or BigInt expression but instead found c @2:13"},
      {u"BEGIN REPEAT LEAVE; UNTIL a END REPEAT; END", "OK"},
      {u"BEGIN CASE a WHEN 'x' THEN LEAVE; END CASE; END",
       "ERROR Expected Boolean, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, "
       "Interval "
       "Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead "
       "found "
       "'x' @2:19"},
      {u"BEGIN LOOP ITERATE nowhere; END LOOP; END",
       "ERROR Invalid expression ITERATE nowhere found, the referenced label does not exist @2:12"},
      {u"BEGIN ITERATE; END",
       "ERROR Invalid expression ITERATE found, ITERATE not allowed in non-looping statement block @2:7"},
      {u"BEGIN RAISE ERROR CODE 'x' MESSAGE 'm'; END",
       "ERROR Expected SmallInt, Integer, or BigInt expression but instead found 'x' @2:24"},
      {u"BEGIN RAISE ERROR CODE 10000 MESSAGE 1; END",
       "ERROR Expected Char, GUID, or VarChar expression but instead found 1 @2:38"},
      {u"BEGIN RAISE ERROR CODE 700 MESSAGE 'm'; END",
       "ERROR Invalid expression 700 found, an invalid error code was specified, the error code must be "
       "greater "
       "than or equal to 10000 @2:24"},
      {u"BEGIN RAISE ERROR CODE a MESSAGE c; END", "OK"},
      {u"BEGIN SET STATEMENT CACHE TO a; END",
       "ERROR Expected constant value expression but instead found a @2:30"},
      {u"BEGIN SET PROGRESS TO 'x'; END",
       "ERROR Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found 'x' @2:23"},
      {u"BEGIN LOG WARNING EVENT 1; END",
       "ERROR Expected Char, GUID, VarChar, CLOB, or BLOB expression but instead found 1 @2:25"},
      {u"BEGIN EXECUTE IMMEDIATE a; END",
       "ERROR Expected Char, GUID, or VarChar expression but instead found a @2:25"},
      {u"BEGIN DECLARE s STATEMENT; PREPARE s FROM 1; EXECUTE s USING a, c; END",
       "ERROR Expected Char, GUID, or VarChar expression but instead found 1 @2:43"},
      {u"BEGIN DECLARE k CURSOR FOR s; OPEN k USING nope; END",
       "ERROR Expected array variable name, array variable element name, or variable name expression but "
       "instead found \"nope\" @2:44"},
      {u"BEGIN START TRANSACTION ON TABLES 'items', 1; END",
       "ERROR Expected Char, GUID, or VarChar expression but instead found 1 @2:44"},
      {u"BEGIN DECLARE k CURSOR FOR s; INSERT INTO k ('a', 'b') VALUES (1); END",
       "ERROR Invalid expression 'b' found, the number of INSERT values does not match the number of columns "
       "@2:51"},
      {u"BEGIN DECLARE k CURSOR FOR s; UPDATE k SET 2 = 1; END",
       "ERROR Expected Char, GUID, or VarChar expression but instead found 2 @2:44"},
      {u"BEGIN CLOSE k; END", "ERROR Invalid expression k found, the referenced cursor does not exist @2:13"},
      // The functions of cursors, statements and arrays.
      {u"BEGIN DECLARE k CURSOR FOR s; DECLARE x INTEGER ARRAY [2]; SET b = ROWCOUNT(k) + CARDINALITY(x) + "
       u"ROWSAFFECTED(s); END",
       "OK"},
      {u"BEGIN DECLARE k CURSOR FOR s; SET c = COLUMNNAME(k, 'x'); END",
       "ERROR Expected SmallInt, Integer, or BigInt expression but instead found 'x' @2:53"},
      // Procedures: arguments fit their parameters; a call of the procedure itself is checked against it.
      {u"BEGIN CALL Archive(CURRENT_DATE, a > 1); END", "OK"},
      {u"BEGIN CALL Archive(CURRENT_DATE, TRUE, 1); END",
       "ERROR Invalid expression 1 found, invalid number of parameters specified @2:40"},
      {u"BEGIN CALL Archive('x'); END", "ERROR Expected NULL or Date expression but instead found 'x' @2:20"},
      {u"BEGIN CALL p(1, 2, 'x', 4); END",
       "ERROR Invalid expression 4 found, invalid number of parameters specified @2:25"},
      {u"BEGIN CALL Nothing(); END", "ERROR The routine Nothing does not exist @2:12"},
  };
  for (const TCase& c : cases) EXPECT_EQ(CompileBody(c.Sql), c.Expected) << Utf16ToUtf8(c.Sql);
}

// The result type in the heading governs each RETURN, at whatever depth it stands, and a function
// can call itself while its own body is being validated.
TEST(RoutineValidation, FunctionsReturnTheirResultType) {
  // A parameter with no stated direction counts as input, so SET n is refused. With an empty body
  // there is no statement to blame, so the missing RETURN is reported at the function's name,
  // column 10. The EXTERNAL function has no body, yet its result type is still checked.
  const TCase cases[] = {
      {u"FUNCTION f (n INTEGER) RETURNS VARCHAR(4) BEGIN RETURN f(n) + 'x'; END", "OK"},
      {u"FUNCTION f (n INTEGER) RETURNS INTEGER BEGIN RETURN 'x'; END",
       "ERROR Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, "
       "Interval "
       "Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond expression but instead "
       "found "
       "'x' @1:53"},
      // A RETURN inside a conditional body fits the result as well.
      {u"FUNCTION f (n INTEGER) RETURNS DATE BEGIN IF n > 1 THEN RETURN n; END IF; RETURN CURRENT_DATE; END",
       "ERROR Expected NULL or Date expression but instead found n @1:64"},
      {u"FUNCTION f (n INTEGER) RETURNS INTEGER BEGIN SET n = 1; END",
       "ERROR Invalid expression n found, a value cannot be assigned to an INPUT parameter @1:50"},
      {u"FUNCTION f (n INTEGER) RETURNS INTEGER BEGIN END",
       "ERROR Invalid expression \"f\" found, a function must return a value with a RETURN statement @1:10"},
      {u"FUNCTION f (n INTEGER) RETURNS CHAR(0) EXTERNAL NAME m",
       "ERROR Invalid expression 0 found, an invalid length was specified @1:37"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Compile(c.Sql, TCVNTestParseEntry::Function), c.Expected) << Utf16ToUtf8(c.Sql);
}

// Which rows a trigger may change, and which rows its WHEN condition and body see.
TEST(RoutineValidation, TriggerRows) {
  // Timing and operation decide together. NewRow can be assigned in BEFORE UPDATE and in ERROR
  // INSERT, but not in AFTER UPDATE; OldRow is readable in BEFORE UPDATE and assignable in BEFORE
  // LOAD UPDATE. A row that the operation lacks, such as NewRow in a DELETE or OldRow in an
  // INSERT, gives a different error from a row that exists but may not be changed.
  const TCase cases[] = {
      {u"CREATE TRIGGER t BEFORE UPDATE ON customers WHEN NewRow.balance > OldRow.balance BEGIN SET "
       u"NewRow.city = OldRow.city; END",
       "OK"},
      {u"CREATE TRIGGER t BEFORE LOAD UPDATE ON customers BEGIN SET OldRow.name = 'x'; END", "OK"},
      {u"CREATE TRIGGER t ERROR INSERT ON customers BEGIN SET NewRow.name = 'x'; END", "OK"},
      {u"CREATE TRIGGER t AFTER UPDATE ON customers BEGIN SET NewRow.name = 'x'; END",
       "ERROR Invalid expression \"NewRow\".\"name\" found, a value cannot be assigned to this column "
       "reference "
       "@1:54"},
      {u"CREATE TRIGGER t BEFORE UPDATE ON customers BEGIN SET OldRow.name = 'x'; END",
       "ERROR Invalid expression \"OldRow\".\"name\" found, a value cannot be assigned to this column "
       "reference "
       "@1:55"},
      {u"CREATE TRIGGER t BEFORE DELETE ON customers BEGIN SET NewRow.name = 'x'; END",
       "ERROR Invalid expression \"NewRow\".\"name\" found, the column reference must be prefaced with a row "
       "identifier @1:55"},
      {u"CREATE TRIGGER t BEFORE INSERT ON customers WHEN OldRow.id > 1 BEGIN END",
       "ERROR Invalid expression \"OldRow\".\"id\" found, the column reference must be prefaced with a row "
       "identifier @1:50"},
      {u"CREATE TRIGGER t BEFORE INSERT ON customers WHEN NewRow.name BEGIN END",
       "ERROR Expected Boolean, SmallInt, Integer, or BigInt expression but instead found "
       "\"NewRow\".\"name\" "
       "@1:50"},
      {u"CREATE TRIGGER t BEFORE UPDATE ON orders BEGIN SET NewRow.total = 'x'; END",
       "ERROR Expected NULL, SmallInt, Integer, BigInt, Float, or Decimal expression but instead found 'x' "
       "@1:67"},
  };
  // These texts begin with CREATE, so they go through the Statement entry; the bare TRIGGER form
  // below needs the Trigger entry.
  for (const TCase& c : cases)
    EXPECT_EQ(Compile(c.Sql, TCVNTestParseEntry::Statement), c.Expected) << Utf16ToUtf8(c.Sql);
  // A stored trigger body has no timing of its own: both rows may be changed.
  EXPECT_EQ(Compile(u"TRIGGER t BEGIN SET NewRow.name = OldRow.city, OldRow.id = 1; END",
                    TCVNTestParseEntry::Trigger),
            "OK");
}

}  // namespace
}  // namespace cvn
