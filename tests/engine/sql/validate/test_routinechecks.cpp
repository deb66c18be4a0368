// Name rules of routines: parameters, block declarations, result cursors.

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/validate/cvnroutinechecks.h"
#include "tests/engine/sql/support/support_checkhost.h"
#include "tests/engine/sql/support/support_statement.h"

namespace cvn {
namespace {

// Checks the parameters and the main block of the procedure in sql: "OK" or
// "ERROR <message> @<line>:<column>".
std::string CheckProcedure(std::u16string_view sql, TCVNExprTokenPtr& tree) {
  // A new host for each call keeps anything one case leaves behind from reaching the next. It is
  // declared outside the try block because both checks share it.
  test::TCVNTestCheckHost host;
  try {
    // The tree goes into the caller's variable, so the caller can inspect the links the checks set
    // between nodes after this returns. Each call replaces the previous tree, so node pointers
    // taken from that one are no longer valid. A syntax error thrown by the parser is caught below
    // and reported in the same form as a name error.
    tree = test::ParseStatementTree(sql);
    TCVNExprToken& routine = *tree->Argument(CVN_STMT_NAME);
    CheckParameterNames(host, routine);
    // Passing the routine lets the block's names be compared with the parameters, so DECLARE A
    // after a parameter a is refused. It also gives the check the node that receives the result
    // cursor.
    CheckDeclarationNames(host, *routine.Argument(CVN_ROUTINE_BLOCK), &routine);
    return "OK";
  } catch (const ECVNException& e) {
    return "ERROR " + Utf16ToUtf8(e.ErrorMsg()) + " @" + std::to_string(e.ErrorLine()) + ":" +
           std::to_string(e.ErrorColumn());
  }
}

// Each expected error sits on the second occurrence of a name, with columns counted from 1. In
// "CREATE PROCEDURE p (a INTEGER, A VARCHAR(2))" the second parameter starts at column 32, and it
// collides with a because names compare without regard to case. A cursor that names a statement
// not declared yet already claims that name, so DECLARE s STATEMENT after CURSOR FOR s counts as a
// duplicate.
TEST(RoutineChecksTest, DeclarationNames) {
  struct TCase {
    const char16_t* sql;
    const char* result;
  };
  const TCase cases[] = {
      {u"CREATE PROCEDURE p (a INTEGER, b INTEGER) BEGIN DECLARE c, d INTEGER; DECLARE s STATEMENT; DECLARE "
       u"k "
       u"CURSOR FOR s; DECLARE k2 CURSOR FOR s; END",
       "OK"},
      {u"CREATE PROCEDURE p (a INTEGER, A VARCHAR(2)) BEGIN END",
       "ERROR Invalid expression A found, duplicate variable declaration A found @1:32"},
      {u"CREATE PROCEDURE p (a INTEGER) BEGIN DECLARE A INTEGER; END",
       "ERROR Invalid expression A found, duplicate variable declaration A found @1:46"},
      {u"CREATE PROCEDURE p BEGIN DECLARE x INTEGER; DECLARE y, x INTEGER ARRAY [2]; END",
       "ERROR Invalid expression x found, duplicate variable declaration x found @1:56"},
      {u"CREATE PROCEDURE p BEGIN DECLARE s STATEMENT; DECLARE c CURSOR FOR s; DECLARE c CURSOR FOR s; END",
       "ERROR Invalid expression c found, duplicate cursor declaration c found @1:79"},
      {u"CREATE PROCEDURE p BEGIN DECLARE c CURSOR WITH RETURN FOR s; DECLARE d CURSOR WITH RETURN FOR t; "
       u"END",
       "ERROR Invalid expression d found, duplicate result cursor declaration d found @1:70"},
      {u"CREATE PROCEDURE p BEGIN DECLARE s, t, s STATEMENT; END",
       "ERROR Invalid expression s found, duplicate statement declaration s found @1:40"},
      {u"CREATE PROCEDURE p BEGIN DECLARE c CURSOR FOR s; DECLARE s STATEMENT; END",
       "ERROR Invalid expression s found, duplicate statement declaration s found @1:58"},
      // A cursor, a statement and a variable may share a name.
      {u"CREATE PROCEDURE p BEGIN DECLARE n INTEGER; DECLARE n STATEMENT; DECLARE n CURSOR FOR m; END", "OK"},
  };
  for (const TCase& c : cases) {
    TCVNExprTokenPtr tree;
    EXPECT_EQ(CheckProcedure(c.sql, tree), c.result) << Utf16ToUtf8(c.sql);
  }
}

TEST(RoutineChecksTest, ResultCursorBecomesTheResult) {
  TCVNExprTokenPtr tree;
  // ASSERT rather than EXPECT, because the code below dereferences the tree and the argument slots
  // without further checks.
  ASSERT_EQ(
      CheckProcedure(u"CREATE PROCEDURE p BEGIN DECLARE s STATEMENT; DECLARE c CURSOR WITH RETURN FOR s; END",
                     tree),
      "OK");
  const TCVNExprToken& routine = *tree->Argument(CVN_STMT_NAME);
  // Argument 3 of the routine node is the slot that CheckDeclarationNames fills from a cursor
  // declared WITH RETURN.
  const TCVNExprToken* result = routine.Argument(3);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->TokenType(), ttSTATEMENTREF);
  const TCVNExprToken* declarations = routine.Argument(CVN_ROUTINE_BLOCK)->Argument(CVN_BLOCK_DECLARATIONS);
  // Argument(0) and Argument(1) of the declarations pick the first and second DECLARE. The two
  // further Argument(0) steps reach the first name declared in each.
  const TCVNExprToken* statement = declarations->Argument(0)->Argument(0)->Argument(0);
  const TCVNExprToken* cursor = declarations->Argument(1)->Argument(0)->Argument(0);
  // The cursor runs the statement its block declared before it, and so
  // does the routine's result.
  EXPECT_EQ(cursor->Argument(CVN_CURSORDECL_STATEMENT)->SourceToken(), statement);
  // Pointer equality matters here: the result must link to the declared statement node itself, not
  // to a node of equal name.
  EXPECT_EQ(result->SourceToken(), statement);
  // A cursor's statement of a name not declared before is its own.
  ASSERT_EQ(CheckProcedure(u"CREATE PROCEDURE p BEGIN DECLARE c CURSOR WITH RETURN FOR s; END", tree), "OK");
  // The second CheckProcedure call has replaced the tree, so routine, result, statement and cursor
  // from above must not be used from here on.
  const TCVNExprToken& alone = *tree->Argument(CVN_STMT_NAME);
  const TCVNExprToken* own = alone.Argument(CVN_ROUTINE_BLOCK)
                                 ->Argument(CVN_BLOCK_DECLARATIONS)
                                 ->Argument(0)
                                 ->Argument(0)
                                 ->Argument(0);
  EXPECT_EQ(own->Argument(CVN_CURSORDECL_STATEMENT)->SourceToken(), nullptr);
  // With no declaration to link to, the cursor's own statement node ends the chain: it has no
  // source, and the routine's result points at it.
  EXPECT_EQ(alone.Argument(3)->SourceToken(), own->Argument(CVN_CURSORDECL_STATEMENT));

  // A second result cursor in a nested block finds the routine's result taken.
  test::TCVNTestCheckHost host;
  // Parsed directly instead of through CheckProcedure, because the two blocks have to be checked
  // in separate calls against one routine.
  TCVNExprTokenPtr nested = test::ParseStatementTree(
      u"CREATE PROCEDURE p BEGIN DECLARE c CURSOR WITH RETURN FOR s; BEGIN DECLARE d CURSOR WITH RETURN FOR "
      u"t; "
      u"END; END");
  TCVNExprToken& outer = *nested->Argument(CVN_STMT_NAME);
  const TCVNExprToken& block = *outer.Argument(CVN_ROUTINE_BLOCK);
  // This call passes although the nested block holds a second result cursor, so the check covers
  // the block it is given and leaves nested blocks to their own calls. It fills the routine's
  // result from c.
  CheckDeclarationNames(host, block, &outer);
  const TCVNExprToken& inner = *block.Argument(CVN_BLOCK_STATEMENTS)->Argument(0);
  // The same routine node is passed again, so d meets the result already taken by c. No name is
  // repeated between the blocks, which leaves the second result cursor as the cause of the error.
  EXPECT_THROW(CheckDeclarationNames(host, inner, &outer), ECVNException);
}

}  // namespace
}  // namespace cvn
