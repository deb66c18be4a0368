// A corpus of procedural blocks run on the local evaluator against fake
// databases and session services: blocks and declarations, loops and jumps,
// exceptions with FINALLY, RAISE and RETRY, recursion through the value
// stack, transactions, messages, USE and EXECUTE IMMEDIATE.

#include <gtest/gtest.h>

#include <string>

#include "engine/exec/context/cvnstatementvalue.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/storage/cursors/cvncursor.h"
#include "tests/engine/exec/support/support_routine.h"

namespace cvn::test {
namespace {

struct TCase {
  const char16_t* Body;  // the statements between BEGIN and END of a script
  std::string Expected;  // the events and operations, then the outcome
};

void CheckCases(std::initializer_list<TCase> cases) {
  for (const TCase& c : cases) {
    TCVNRoutineSession session;
    const std::u16string text = u"SCRIPT\nBEGIN\n" + std::u16string(c.Body) + u"\nEND";
    EXPECT_EQ(session.Run(text), c.Expected) << Utf16ToUtf8(c.Body);
  }
}

TEST(ProceduralBlocks, DeclarationsAndAssignments) {
  CheckCases({
      {u"DECLARE a, b INTEGER DEFAULT 4; SET a = a + 1, b = a * 2; LOG CAST(a AS VARCHAR(5)) + ',' + "
       u"CAST(b AS VARCHAR(5));",
       "5,10"},
      {u"DECLARE v VARCHAR(3); LOG COALESCE(v, 'null');", "null"},
      {u"DECLARE v VARCHAR(3); SET v = 'abcd';",
       "!ERROR 1011 An error occurred with the variable v (The value abcd would result in truncation) @0:0"},
      {u"DECLARE a, b INTEGER ARRAY [3]; SET b[2] = 20; LOG CAST(CARDINALITY(b) AS VARCHAR(5)); "
       u"SET a[1] = 1, a[3] = 3; SET b = a; "
       u"LOG CAST(b[1] AS VARCHAR(5)) + ',' + CAST(b[2] AS VARCHAR(5)) + ',' + CAST(b[3] AS VARCHAR(5));",
       "2|1,20,3"},
      {u"DECLARE a INTEGER ARRAY [2] DEFAULT 7; LOG CAST(a[1] + a[2] AS VARCHAR(5));", "14"},
      {u"DECLARE a INTEGER ARRAY [3]; SET a[4] = 1;",
       "!ERROR 1011 An error occurred with the array a (The value 4 is out of the range of permissible index "
       "values) @0:0"},
      {u"DECLARE x INTEGER DEFAULT 1; BEGIN DECLARE x INTEGER DEFAULT 2; LOG CAST(x AS VARCHAR(5)); END; "
       u"LOG CAST(x AS VARCHAR(5));",
       "2|1"},
      {u"ABORT; LOG CASE WHEN ABORTED() THEN 'aborted' ELSE 'no' END;", "aborted"},
      // Scalars of one type go from variable to variable, NULL and self
      // assignment included, and compare with each other.
      {u"DECLARE a, b BIGINT DEFAULT 5; DECLARE f, g FLOAT; DECLARE t, u BOOLEAN DEFAULT TRUE; "
       u"SET b = a + a, a = a, f = 1.5, g = f, f = NULL, u = NOT t; "
       u"LOG CAST(a AS VARCHAR(9)) + ',' + CAST(b AS VARCHAR(9)) + ',' + CAST(g AS VARCHAR(9)) + ',' + "
       u"COALESCE(CAST(f AS VARCHAR(9)), 'null') + ',' + CASE WHEN u THEN 'T' ELSE 'F' END + ',' + "
       u"CASE WHEN a < b THEN 'lt' ELSE 'ge' END;",
       "5,10,1.5,null,F,lt"},
  });
}

TEST(ProceduralLoops, LoopsAndJumps) {
  CheckCases({
      {u"DECLARE i INTEGER DEFAULT 0; WHILE i < 3 DO SET i = i + 1; LOG CAST(i AS VARCHAR(5)); END WHILE;",
       "1|2|3"},
      {u"DECLARE i INTEGER; WHILE i < 3 DO LOG 'never'; END WHILE; LOG 'after';", "after"},
      {u"DECLARE i INTEGER DEFAULT 0; REPEAT SET i = i + 1; LOG CAST(i AS VARCHAR(5)); UNTIL TRUE END "
       u"REPEAT;",
       "1"},
      {u"DECLARE i INTEGER DEFAULT 0; outer: LOOP SET i = i + 1; IF i > 2 THEN LEAVE outer; END IF; "
       u"LOG CAST(i AS VARCHAR(5)); END LOOP;",
       "1|2"},
      // LEAVE of the outer loop from the inner one ends both; ITERATE of the
      // outer one ends the inner pass.
      {u"DECLARE i, j INTEGER DEFAULT 0; outer: WHILE i < 3 DO SET i = i + 1; SET j = 0; "
       u"inner: WHILE j < 3 DO SET j = j + 1; IF j = 2 THEN ITERATE outer; END IF; IF i = 3 THEN LEAVE "
       u"outer; "
       u"END IF; LOG CAST(i AS VARCHAR(5)) + '.' + CAST(j AS VARCHAR(5)); END WHILE; END WHILE; LOG 'done';",
       "1.1|2.1|done"},
      // ITERATE in a WHILE whose condition became false ends the loop.
      {u"DECLARE i INTEGER DEFAULT 0; w: WHILE i < 1 DO SET i = i + 1; ITERATE w; END WHILE; LOG 'out';",
       "out"},
      // LEAVE of a labelled block skips the rest of it; what follows runs.
      {u"b: BEGIN LOG 'in'; LEAVE b; LOG 'skipped'; END; LOG 'after';", "in|after"},
      {u"DECLARE n INTEGER; IF n = 1 THEN LOG 'one'; ELSEIF n IS NULL THEN LOG 'null'; ELSE LOG 'else'; END "
       u"IF;",
       "null"},
      {u"DECLARE n INTEGER; IF n = 1 THEN LOG 'one'; ELSE LOG 'else'; END IF;", "else"},
      {u"DECLARE n INTEGER DEFAULT 2; CASE n WHEN 1 THEN LOG 'one'; WHEN 2 THEN LOG 'two'; END CASE;", "two"},
  });
}

TEST(ProceduralExceptions, HandlersFinallyAndRaise) {
  CheckCases({
      {u"LOG CAST(ERRORCODE() AS VARCHAR(5)) + '[' + ERRORMSG() + ']';", "0[]"},
      {u"BEGIN RAISE ERROR CODE 10001 MESSAGE 'Room taken'; EXCEPTION LOG CAST(ERRORCODE() AS VARCHAR(9)) + "
       u"' ' + ERRORMSG(); END; LOG CAST(ERRORCODE() AS VARCHAR(9));",
       "10001 Room taken|0"},
      {u"RAISE ERROR CODE 10002 MESSAGE 'Closed';", "!ERROR 10002 Closed @0:0"},
      // A plain RAISE in the handler raises the handled error again, position included.
      {u"BEGIN DECLARE a INTEGER ARRAY [1]; SET a[2] = 1; EXCEPTION LOG 'caught'; RAISE; END;",
       "caught|!ERROR 1011 An error occurred with the array a (The value 2 is out of the range of "
       "permissible index values) @0:0"},
      {u"BEGIN BEGIN RAISE ERROR CODE 10005 MESSAGE 'm'; EXCEPTION BEGIN LOG 'nested'; RAISE; END; END; "
       u"EXCEPTION LOG 'outer ' + ERRORMSG(); END;",
       "nested|outer m"},
      // A plain RAISE with no error to raise again is an error, never a quiet end.
      {u"LOG 'before'; RAISE; LOG 'after';",
       "before|!ERROR 900 An error occurred with the statement at line 3 and column 15 (A RAISE without an "
       "error code can only raise again the error of an EXCEPTION clause) @3:15"},
      {u"BEGIN LOG 'body'; RAISE ERROR CODE 10007 MESSAGE 'x'; FINALLY LOG 'finally'; END; LOG 'not "
       u"reached';",
       "body|finally|!ERROR 10007 x @0:0"},
      {u"DECLARE i INTEGER DEFAULT 0; w: WHILE TRUE DO SET i = i + 1; BEGIN LEAVE w; FINALLY LOG 'f'; END; "
       u"END "
       u"WHILE; LOG CAST(i AS VARCHAR(5));",
       "f|1"},
      {u"BEGIN SET PROGRESS TO 50; EXCEPTION LOG 'x'; END; LOG 'ok';", "ok"},
      // The handled error raised again keeps its code, text, line and column.
      {u"BEGIN EXECUTE IMMEDIATE 'FAIL 10010'; EXCEPTION LOG CAST(ERRORCODE() AS VARCHAR(9)); RAISE; END;",
       "free|10010|!ERROR 10010 An error occurred with the statement at line 3 and column 25 (It failed) "
       "@3:25"},
      {u"LOG WARNING EVENT 'w'; LOG ERROR EVENT 'e'; LOG INFORMATION EVENT 'i';", "1:w|2:e|i"},
  });
}

TEST(ProceduralExceptions, RetryAbortAndContextFlags) {
  TCVNRoutineSession session;
  bool retry = false;
  EXPECT_EQ(session.Run(
                u"SCRIPT BEGIN LOG 'a'; RETRY; LOG 'b'; END",
                [&](TCVNEvaluatorContext& context, TCVNExprToken&) { retry = context.RetryAfterException; }),
            "a");
  EXPECT_TRUE(retry);
  // The caller's context never keeps the flags of the run.
  EXPECT_FALSE(session.BaseContext.RetryAfterException);

  TCVNRoutineSession progress;
  int32_t reported = -1;
  progress.BaseContext.OnProgress = [&](int32_t percent, bool& goOn) {
    reported = percent;
    goOn = false;
  };
  EXPECT_EQ(progress.Run(u"SCRIPT BEGIN SET PROGRESS TO 50; IF ABORTED() THEN LOG 'aborted'; END IF; END"),
            "aborted");
  EXPECT_EQ(reported, 50);
}

TEST(ProceduralDatabases, TransactionsUseAndExecuteImmediate) {
  CheckCases({
      {u"START TRANSACTION ON TABLES 'Guests', 'Rooms' TIMEOUT 200; COMMIT NO FLUSH; START TRANSACTION; "
       u"ROLLBACK;",
       "start Guests Rooms timeout 200|commit noflush|start timeout -1|rollback"},
      {u"DECLARE x INTEGER DEFAULT 4; EXECUTE IMMEDIATE 'UPDATE t SET a = ?' USING x; "
       u"LOG CAST(x AS VARCHAR(5));",
       "exec UPDATE t SET a = ? [4]|free|40"},
      // An error of the executed statement names the position of the text in the routine.
      {u"EXECUTE IMMEDIATE 'FAIL 1005';",
       "free|!ERROR 1005 An error occurred with the statement at line 3 and column 19 (It failed) @3:19"},
      // A compile error of the text passes as the preparation raised it.
      {u"LOG 'x';\nEXECUTE IMMEDIATE 'BAD';", "x|!ERROR 700 An error was found in the statement @4:20"},
      {u"LOG CURRENT_DATABASE(); USE Sales; LOG CURRENT_DATABASE(); USE Hotel; LOG CURRENT_DATABASE();",
       "open Sales|close Sales|Hotel|open Sales|Sales|close Sales|Hotel"},
  });
}

TEST(ProceduralDatabases, PreparedStatements) {
  CheckCases({
      {u"DECLARE s STATEMENT; DECLARE x INTEGER DEFAULT 2; PREPARE s FROM 'DELETE FROM t WHERE a = ?'; "
       u"EXECUTE s USING x; EXECUTE s USING x; LOG CAST(ROWSAFFECTED(s) AS VARCHAR(5)) + ' ' + "
       u"CAST(x AS VARCHAR(5)); UNPREPARE s; LOG 'unprepared';",
       "exec DELETE FROM t WHERE a = ? [2]|exec DELETE FROM t WHERE a = ? [20]|3 200|free|unprepared"},
      // A statement still prepared when its block ends is handed back.
      {u"BEGIN DECLARE s STATEMENT; PREPARE s FROM 'SELECT 1'; END; LOG 'after';", "free|after"},
      {u"DECLARE s STATEMENT; EXECUTE s;",
       "!ERROR 900 An error occurred with the statement at line 3 and column 30 (An attempt was made to "
       "execute "
       "the unprepared statement s) @3:30"},
      // The failure of LOG EVENT is logged under its function code, then travels on.
      {u"DECLARE s STATEMENT; LOG CAST(ROWSAFFECTED(s) AS VARCHAR(5));",
       "exception 500 Corvane Error #900 An error occurred with the statement at line 3 and column 31 (An "
       "attempt was made to execute the unprepared statement s)|!ERROR 900 An error occurred with the "
       "statement "
       "at line 3 and column 31 (An attempt was made to execute the unprepared statement s) @3:31"},
      {u"DECLARE s STATEMENT;\nPREPARE s FROM 'BAD';",
       "!ERROR 700 An error was found in the statement @4:17"},
  });
}

// FETCH in every direction over a cursor of three rows (a = 1..3, b = r1..r3).
TEST(ProceduralDatabases, CursorsAndFetch) {
  const std::u16string open =
      u"DECLARE c CURSOR FOR s; DECLARE x INTEGER; DECLARE y VARCHAR(10); PREPARE s FROM 'ROWS 3'; OPEN c; ";
  const auto fetch = [&](const char16_t* moves) { return open + moves; };
  const std::u16string show = u"LOG CAST(x AS VARCHAR(5)) + y;";
  CheckCases({
      {(fetch(u"FETCH FIRST FROM c INTO x, y; ") + show).c_str(), "open live|1r1|free"},
      {(fetch(u"FETCH LAST FROM c INTO x, y; ") + show).c_str(), "open live|3r3|free"},
      {(fetch(u"FETCH FIRST FROM c INTO x; FETCH NEXT FROM c INTO x, y; ") + show).c_str(),
       "open live|2r2|free"},
      {(fetch(u"FETCH LAST FROM c INTO x; FETCH PRIOR FROM c INTO x, y; ") + show).c_str(),
       "open live|2r2|free"},
      {(fetch(u"FETCH ABSOLUTE 2 FROM c INTO x, y; ") + show).c_str(), "open live|2r2|free"},
      // RELATIVE 3 with two rows left stops at the end after two moves.
      {(fetch(u"FETCH FIRST FROM c INTO x; FETCH RELATIVE 3 FROM c INTO x, y; LOG CASE WHEN EOF(c) THEN "
              u"'eof' ELSE 'not' END; ") +
        show)
           .c_str(),
       "open live|eof|3r3|free"},
      // RELATIVE -2 from the third row lands on the first.
      {(fetch(u"FETCH LAST FROM c INTO x; SET x = -2; FETCH RELATIVE x FROM c INTO x, y; ") + show).c_str(),
       "open live|1r1|free"},
      // No direction reads the current row again.
      {(fetch(u"FETCH ABSOLUTE 2 FROM c INTO x; FETCH FROM c INTO x, y; ") + show).c_str(),
       "open live|2r2|free"},
      {(fetch(u"FETCH FIRST FROM c (b, a) INTO y, x; ") + show).c_str(), "open live|1r1|free"},
      // More targets than the cursor has columns: the columns there are taken, then the count error.
      {(fetch(u"FETCH FIRST FROM c INTO x, y, x; ")).c_str(),
       "open live|free|!ERROR 1000 An error occurred with the cursor c at line 3 and column 100 (The number "
       "of "
       "columns in the cursor does not match the source or target values for the FETCH) @3:100"},
      {(fetch(u"LOG CAST(COLUMNCOUNT(c) AS VARCHAR(5)) + COLUMNNAME(c, 2) + '[' + COLUMNNAME(c, 3) + ']' + "
              u"CAST(ROWCOUNT(c) AS VARCHAR(5));"))
           .c_str(),
       "open live|2b[]3|free"},
      {u"DECLARE c CURSOR FOR s; DECLARE x INTEGER; PREPARE s FROM 'ROWS 1'; FETCH FROM c INTO x;",
       "free|!ERROR 1000 An error occurred with the cursor c at line 3 and column 69 (An attempt was made to "
       "access a "
       "closed cursor) @3:69"},
      {(fetch(u"INSERT INTO c VALUES (4, 'r4'); REFRESH c; FETCH LAST FROM c INTO x, y; ") + show).c_str(),
       "open live|4r4|free"},
      {(fetch(u"INSERT INTO c (b, a) VALUES ('r9', 9); FETCH LAST FROM c INTO x, y; ") + show).c_str(),
       "open live|9r9|free"},
      {u"DECLARE c CURSOR FOR s; PREPARE s FROM 'ROWS 0'; OPEN c; UPDATE c SET b = 'z';",
       "open live|free|!ERROR 1000 An error occurred with the cursor c at line 3 and column 58 (The cursor "
       "has "
       "no active row) @3:58"},
      {u"DECLARE c CURSOR FOR s; PREPARE s FROM 'ROWS 0'; OPEN c; DELETE FROM c;",
       "open live|free|!ERROR 1000 An error occurred with the cursor c at line 3 and column 58 (The cursor "
       "has "
       "no active row) @3:58"},
      {u"DECLARE c INSENSITIVE CURSOR FOR s; PREPARE s FROM 'ROWS 1'; OPEN c; CLOSE c; CLOSE c; LOG "
       u"'closed';",
       "open copy|closed|free"},
  });
}

// A WITH RETURN cursor outlives its block for the caller to take; a run of
// the same routine inside it leaves the outer run's cursor in place.
TEST(ProceduralDatabases, ResultCursorsOfRecursiveRuns) {
  TCVNRoutineSession session;
  std::unique_ptr<TCVNStatementValue> inner;
  int32_t logs = 0;
  session.BaseContext.OnNotification = [&](TCVNExprToken& token, const std::exception* error) {
    if (error != nullptr || token.TokenOperator() != toLOGEVENT || ++logs != 1) return;
    TCVNExprToken* block = &token;
    while (block->UpperToken() != nullptr && block->UpperToken()->TokenType() != ttSCRIPT)
      block = block->UpperToken();
    session.Evaluator.ExecuteBlock(*block);  // the inner run, as a recursive call
    inner = session.Evaluator.TakeResultStatement(block->UpperToken()->Argument(CVN_ROUTINE_RESULTCURSOR));
  };
  std::unique_ptr<TCVNStatementValue> outer;
  EXPECT_EQ(
      session.Run(u"SCRIPT BEGIN DECLARE c CURSOR WITH RETURN FOR s; PREPARE s FROM 'ROWS 2'; OPEN c; "
                  u"LOG CAST(ROWCOUNT(c) AS VARCHAR(5)); END",
                  [&](TCVNEvaluatorContext&, TCVNExprToken& routine) {
                    outer = session.Evaluator.TakeResultStatement(routine.Argument(CVN_ROUTINE_RESULTCURSOR));
                  }),
      "open live|open live|2|2");
  ASSERT_NE(inner, nullptr);
  ASSERT_NE(outer, nullptr);
  EXPECT_NE(inner.get(), outer.get());
  EXPECT_TRUE(outer->CursorOpen());
  EXPECT_EQ(outer->ResultCursor()->RowCount(), 2);
  EXPECT_TRUE(inner->CursorOpen());
}

// A statement prepared in a database that a later USE closed is gone with
// that database: executing it is the unprepared-statement error.
TEST(ProceduralDatabases, StatementOfAClosedDatabase) {
  TCVNRoutineSession session;
  EXPECT_EQ(
      session.Run(
          u"SCRIPT BEGIN DECLARE s STATEMENT; USE Sales; PREPARE s FROM 'X'; USE Hotel; EXECUTE s; END"),
      "open Sales|close Sales|open Sales|close Sales|!ERROR 900 An error occurred with the statement at line "
      "1 "
      "and column 85 (An attempt was made to execute the unprepared statement s) @1:85");
}

TEST(ProceduralDatabases, CursorOfAClosedDatabase) {
  TCVNRoutineSession session;
  EXPECT_EQ(
      session.Run(
          u"SCRIPT BEGIN DECLARE c CURSOR FOR s; DECLARE x INTEGER; USE Sales; PREPARE s FROM 'ROWS 1'; "
          u"OPEN c; USE Hotel; CLOSE c; LOG 'closed'; FETCH FROM c INTO x; END"),
      "open Sales|close Sales|open Sales|open live|close Sales|closed|!ERROR 1000 An error occurred with the "
      "cursor c at line 1 and column 135 (An attempt was made to access a closed cursor) @1:135");
}

// A database that USE opened is released when the routine fails, too.
TEST(ProceduralDatabases, UseReleasedOnFailure) {
  TCVNRoutineSession session;
  EXPECT_EQ(session.Run(u"SCRIPT BEGIN USE Sales; RAISE ERROR CODE 10003 MESSAGE 'm'; END"),
            "open Sales|close Sales|open Sales|close Sales|!ERROR 10003 m @0:0");
  EXPECT_EQ(session.BaseContext.CurrentDatabaseManager(), session.BaseContext.DatabaseManager());
}

}  // namespace
}  // namespace cvn::test
