// The local evaluator's contexts and value stack: copies pushed and popped,
// values set aside for a recursive run of the same tree, and the state
// functions that read the context.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/exec/values/cvnvariables.h"
#include "tests/engine/exec/support/support_routine.h"

namespace cvn::test {
namespace {

TEST(LocalEvaluatorContexts, PushedCopiesLeaveTheCallersContextAlone) {
  TCVNRoutineSession session;
  session.BaseContext.OperationType = toUpdateRow;
  TCVNEvaluatorContext* base = session.Evaluator.PushContext(session.BaseContext);
  EXPECT_EQ(base, &session.BaseContext);
  session.Evaluator.CurrentContext().Aborted = true;
  TCVNEvaluatorContext* outer = session.Evaluator.PushContext(session.Evaluator.CurrentContext());
  EXPECT_TRUE(session.Evaluator.CurrentContext().Aborted);  // a copy of the caller's
  EXPECT_EQ(session.Evaluator.CurrentContext().OperationType, toUpdateRow);
  session.Evaluator.CurrentContext().Aborted = false;
  session.Evaluator.PopContext(outer);
  EXPECT_TRUE(session.Evaluator.CurrentContext().Aborted);
  session.Evaluator.PopContext(base);
  EXPECT_EQ(&session.Evaluator.CurrentContext(), &session.BaseContext);
  EXPECT_FALSE(session.BaseContext.Aborted);
}

// The copy a push makes is the caller's context member by member, also
// where the context it reuses carried the last run's handlers and handled
// error: those are let go at the pop, and a context without them gets none.
TEST(LocalEvaluatorContexts, PushedCopyReusedForAnotherContextCarriesOnlyItsMembers) {
  TCVNRoutineSession session;
  auto captured = std::make_shared<int32_t>(0);
  TCVNEvaluatorContext full;
  full.OnProgress = [captured](int32_t, bool&) {};
  full.OnStatusMessage = [captured](const std::u16string&, bool) {};
  full.OnLogMessage = [captured](const std::u16string&) {};
  full.OnNotification = [captured](TCVNExprToken&, const std::exception*) {};
  full.Aborted = full.StatementResult = full.NotifyExceptions = full.RetryAfterException = true;
  full.LoadingUpdates = full.FoundErrors = true;
  full.EvaluationState = esStepInto;
  full.CurException = TCVNHandledError{1011, u"bad", 3, 4};
  full.OperationType = toDeleteRow;
  TCVNBaseObject table;
  full.CurrentTable = &table;
  TCVNEvaluatorContext plain;
  plain.OperationType = toVerifyRow;
  const auto same = [](const TCVNEvaluatorContext& a, const TCVNEvaluatorContext& b) {
    EXPECT_EQ(static_cast<bool>(a.OnProgress), static_cast<bool>(b.OnProgress));
    EXPECT_EQ(static_cast<bool>(a.OnStatusMessage), static_cast<bool>(b.OnStatusMessage));
    EXPECT_EQ(static_cast<bool>(a.OnLogMessage), static_cast<bool>(b.OnLogMessage));
    EXPECT_EQ(static_cast<bool>(a.OnNotification), static_cast<bool>(b.OnNotification));
    EXPECT_EQ(a.Aborted, b.Aborted);
    EXPECT_EQ(a.StatementResult, b.StatementResult);
    EXPECT_EQ(a.EvaluationState, b.EvaluationState);
    EXPECT_EQ(a.NotifyExceptions, b.NotifyExceptions);
    ASSERT_EQ(a.CurException.has_value(), b.CurException.has_value());
    if (a.CurException) {
      EXPECT_EQ(a.CurException->ErrorMsg, b.CurException->ErrorMsg);
    }
    EXPECT_EQ(a.RetryAfterException, b.RetryAfterException);
    EXPECT_EQ(a.LoadingUpdates, b.LoadingUpdates);
    EXPECT_EQ(a.FoundErrors, b.FoundErrors);
    EXPECT_EQ(a.OperationType, b.OperationType);
    EXPECT_EQ(a.CurrentTable, b.CurrentTable);
    EXPECT_EQ(a.DatabaseManager(), b.DatabaseManager());
    EXPECT_EQ(a.CurrentDatabaseManager(), b.CurrentDatabaseManager());
  };
  for (const TCVNEvaluatorContext* context : {&full, &plain, &plain, &full, &full, &plain}) {
    TCVNEvaluatorContext* previous = session.Evaluator.PushContext(*context);
    same(session.Evaluator.CurrentContext(), *context);
    EXPECT_NE(&session.Evaluator.CurrentContext(), context);
    session.Evaluator.PopContext(previous);
    // Only the caller's own handlers hold the captures.
    EXPECT_EQ(captured.use_count(), 5);
  }
}

TEST(LocalEvaluatorContexts, TokenValuesStackForRecursion) {
  TCVNRoutineSession session;
  TCVNExprToken variable(ttVARIABLE, toNONE);
  variable.SetName(u"x");
  variable.SetDataType(CVN_TYPE_INTEGER);
  session.Evaluator.PopTokenValue(variable);  // empty stack: nothing
  EXPECT_EQ(variable.Value(), nullptr);
  session.Evaluator.InitializeTokenValue(variable);
  variable.Value()->SetAsInteger(1);
  session.Evaluator.PushTokenValue(variable);
  EXPECT_EQ(variable.Value(), nullptr);
  session.Evaluator.InitializeTokenValue(variable);
  EXPECT_TRUE(variable.Value()->Null());  // a fresh value for the inner run
  variable.Value()->SetAsInteger(2);
  session.Evaluator.PopTokenValue(variable);
  EXPECT_EQ(variable.Value()->AsInteger(), 1);
  EXPECT_EQ(session.Evaluator.ValueStackCount(), 0);
  // Values left on the stack go with the evaluator (no leak under ASan).
  session.Evaluator.PushTokenValue(variable);
}

// The same body runs again while it runs (as a routine calling itself): the
// inner run gets fresh variables, the outer run its own back.
TEST(LocalEvaluatorContexts, RecursiveRunKeepsTheOuterRunsVariables) {
  TCVNRoutineSession session;
  int32_t notifications = 0;
  session.BaseContext.OnNotification = [&](TCVNExprToken& token, const std::exception* error) {
    if (error != nullptr || token.TokenOperator() != toSET || ++notifications != 2) return;
    TCVNExprToken* block = &token;
    while (block->UpperToken() != nullptr && block->UpperToken()->TokenType() != ttSCRIPT)
      block = block->UpperToken();
    session.Evaluator.ExecuteBlock(*block);
  };
  EXPECT_EQ(session.Run(u"SCRIPT BEGIN DECLARE x INTEGER DEFAULT 0; SET x = x + 1; SET x = x + 1; "
                        u"LOG CAST(x AS VARCHAR(5)); END"),
            "2|2");
  EXPECT_EQ(session.Evaluator.ValueStackCount(), 0);
}

TEST(LocalEvaluatorContexts, StateFunctions) {
  TCVNRoutineSession session;
  session.BaseContext.OperationType = toInsertRow;
  EXPECT_EQ(session.Run(u"SCRIPT BEGIN LOG OPERATION(); LOG CAST(CURRENT_VERSION AS VARCHAR(10)); "
                        u"LOG CURRENT_USER; LOG CAST(CURRENT_SESSIONID AS VARCHAR(5)); END"),
            "Insert|2.31|Admin|7");
  // Loading or verifying rows names no operation: NULL, never an earlier answer.
  session.BaseContext.OperationType = toLoadRow;
  EXPECT_EQ(session.Run(u"SCRIPT BEGIN LOG COALESCE(OPERATION(), 'none'); END"), "none");
}

}  // namespace
}  // namespace cvn::test

namespace cvn::test {
namespace {

// The debugger's stop ends the routine normally: the statement it stopped
// before is skipped and nothing after it runs.
TEST(LocalEvaluatorContexts, StopFromTheNotificationEndsTheRun) {
  TCVNRoutineSession session;
  std::vector<int32_t> lines;
  session.BaseContext.OnNotification = [&](TCVNExprToken& token, const std::exception* error) {
    if (error != nullptr) return;
    lines.push_back(token.Line());
    if (token.Line() == 3) session.Evaluator.CurrentContext().EvaluationState = esStop;
  };
  EXPECT_EQ(session.Run(u"SCRIPT\nBEGIN\nLOG 'one';\nWHILE TRUE DO LOG 'loop'; END WHILE;\nLOG 'two';\nEND"),
            "");
  EXPECT_EQ(lines, std::vector<int32_t>{3});
}

// A filter's row bitmap survives while its parameter keeps its value and is
// rebuilt once the value changes.
TEST(LocalEvaluatorContexts, StaleBitmapsFollowParameterValues) {
  TCVNRoutineSession session;
  TCVNExprToken declaration(ttDYNPARAM, toINPUT);
  declaration.SetDataType(CVN_TYPE_INTEGER);
  auto condition = std::make_unique<TCVNExprToken>(ttBINARY, toEQ);
  auto parameter = std::make_unique<TCVNExprToken>(ttDYNPARAMREF, toNONE);
  parameter->SetSourceToken(&declaration);
  parameter->SetDataType(CVN_TYPE_INTEGER);
  TCVNExprToken& reference = *parameter;
  auto constant = std::make_unique<TCVNExprToken>(ttCONST, toNONE);
  constant->SetDataType(CVN_TYPE_INTEGER);
  constant->SetTokenConstant(u"1");
  condition->SetLeftToken(std::move(constant));
  condition->SetRightToken(std::move(parameter));
  session.Evaluator.InitializeTokenValue(reference);
  declaration.Value()->SetAsInteger(5);
  EXPECT_TRUE(session.Evaluator.TokenValuesChanged(*condition, false));  // first look: no saved copy
  condition->CheckBitmap();
  EXPECT_FALSE(session.Evaluator.TokenValuesChanged(*condition, false));
  EXPECT_NE(condition->Bitmap(), nullptr);  // kept
  declaration.Value()->SetAsInteger(6);
  EXPECT_TRUE(session.Evaluator.TokenValuesChanged(*condition, false));
  EXPECT_EQ(condition->Bitmap(), nullptr);  // rebuilt by the filter
  condition->CheckBitmap();
  EXPECT_TRUE(session.Evaluator.TokenValuesChanged(*condition, true));
  EXPECT_EQ(condition->Bitmap(), nullptr);
}

// A trigger's old row read while the operation has none (an insert) names
// the operation; the new row, once the executor stores it, is read in place.
TEST(LocalEvaluatorContexts, TriggerRowColumns) {
  TCVNRoutineSession session;
  TCVNExprToken oldRow(ttROWVARIABLE, toNONE);
  oldRow.SetName(u"OldRow");
  TCVNExprToken column(ttROWCOLUMNREF, toNONE);
  column.SetSourceToken(&oldRow);
  column.SetSourceName(u"OldRow");
  column.SetName(u"Room");
  column.SetDataType(CVN_TYPE_INTEGER);
  column.SetPosition(1);
  for (int32_t operation : {toInsertRow, toDeleteRow, toLoadRow}) {
    session.BaseContext.OperationType = operation;
    session.Evaluator.Reset(&column);
    session.Evaluator.InitializeTokenValue(column);
    try {
      (void)column.Value()->AsInteger();
      FAIL();
    } catch (const ECVNException& error) {
      EXPECT_EQ(error.ErrorCode(), 1011);
      const std::u16string expected[] = {u"INSERT", u"", u"DELETE", u"All"};
      EXPECT_EQ(error.ErrorMsg(),
                u"An error occurred with the row OldRow (The row value cannot be referenced in an " +
                    expected[operation] + u" operation)");
    }
  }
}

}  // namespace
}  // namespace cvn::test
