#pragma once
// TCVNLocalExprEvaluator: the evaluator of a local session. Beyond the base
// evaluator it gives declarations and references their value objects, keeps
// the stack of values set aside for recursive runs, installs and restores
// evaluation contexts, answers the functions that read the evaluation's
// state (ERRORCODE, ABORTED, OPERATION, ...), and runs procedural routines
// (the control statements live in engine/exec/procedural).
//
// Each local session owns one evaluator, made with the session's character
// set, and a base context whose events lead to the session's handlers. What
// the evaluator needs of the session beyond the manager interfaces is the
// TCVNEvaluatorServices interface, which the local engine implements.
//
// One evaluator per session and one thread per session at a time: the
// evaluator, its contexts, its value stack and the trees it evaluates take
// no locks.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exec/context/cvnevaluatorcontext.h"
#include "engine/exec/eval/cvnevalcontext.h"
#include "engine/exec/eval/cvnevaluator.h"
#include "engine/exec/managers/cvnevaluatorservices.h"
#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/value/cvnparam.h"

namespace cvn {

class TCVNStatementDatabase;
class TCVNStatementValue;
class TCVNSubQueries;

// The function code of LOG EVENT ("Logged Event").
inline constexpr int32_t CVN_FUNCTION_LOGGED_EVENT = 500;

class TCVNLocalExprEvaluator : public TCVNExprEvaluator, private TCVNEvalContext {
 public:
  // A control statement's handler: nullptr to go on with the next statement,
  // or the jump node (LEAVE, ITERATE, RETRY, RAISE) travelling outward.
  using TControlHandler = TCVNExprToken* (TCVNLocalExprEvaluator::*)(TCVNExprToken& token);

  // baseContext is the session's context; the evaluator starts with it
  // installed and never frees it.
  TCVNLocalExprEvaluator(int32_t characterSetToUse, TCVNEvaluatorServices& services,
                         TCVNEvaluatorContext& baseContext);
  // Frees the values still on the value stack and every context pushed and
  // not popped.
  ~TCVNLocalExprEvaluator() override;

  TCVNEvaluatorServices& Services() const noexcept { return FServices; }
  TCVNEvaluatorContext& CurrentContext() const noexcept { return *FContext; }

  // Installs a copy of contextToAssign and answers the context it replaced.
  TCVNEvaluatorContext* PushContext(const TCVNEvaluatorContext& contextToAssign);
  // Lets go of the current context (one PushContext made) and installs
  // previousContext. The context is kept, cleared, for the next push: a
  // statement pushes one at every run.
  void PopContext(TCVNEvaluatorContext* previousContext) noexcept;
  // Sets the node's value aside; the next use of the node makes a fresh one.
  void PushTokenValue(TCVNExprToken& token);
  // Frees the node's value and gives it back the value set aside last;
  // nothing when the stack is empty.
  void PopTokenValue(TCVNExprToken& token);
  int32_t ValueStackCount() const noexcept { return static_cast<int32_t>(FValueStack.size()); }
  // Who runs the sub-queries of the trees evaluated now (a data change
  // statement installs itself for its run; null: a sub-query gives nothing).
  TCVNSubQueries* SubQueries() const noexcept { return FSubQueries; }
  void SetSubQueries(TCVNSubQueries* value) noexcept { FSubQueries = value; }

  // Routine bodies (procedures, functions, triggers, scripts) running inside
  // each other at most: one more raises 901. A routine that calls itself
  // without end (or a trigger that fires itself) ends there, before it
  // exhausts the stack of a server thread, also in a sanitizer build.
  static constexpr int32_t MaxRoutineDepth = 64;
  // Runs a routine body (argument 5 of a routine node, or a ttBLOCK itself):
  // state esRun, Aborted and RetryAfterException false. A database that a
  // USE inside opened is closed on every way out. Asks the session whether
  // to stop first (ECVNAbortException); 901 past MaxRoutineDepth.
  void ExecuteRoutineBody(TCVNExprToken& token);
  void EvaluateArguments(TCVNExprToken& token);
  // Parameter passing between a call node's arguments and a parameter list.
  void CopyInputParams(TCVNExprToken& token, TCVNParamValues& paramValues);
  void CopyOutputParams(TCVNExprToken& token, TCVNParamValues& paramValues);
  // The statement value of the WITH RETURN cursor whose statement token (or
  // a reference to it) names, as the last run that declared it left it, with
  // its open result set; nullptr when no run left one. The caller (the
  // procedure or script manager) takes it after the body.
  std::unique_ptr<TCVNStatementValue> TakeResultStatement(const TCVNExprToken* token);
  // Whether a value the node's subtree depends on (a dynamic parameter, an
  // outer column of a correlated subquery) changed since the node's row
  // bitmap was built; the bitmap of a changed (or forced) node is freed so
  // that its filter builds it again. Every operand is visited.
  bool TokenValuesChanged(TCVNExprToken& token, bool force);
  // Calls the stored procedure or function that call names (a procedure
  // reference or a function call node, its arguments evaluated) in the
  // current database, through the database's prepared calls: EXECUTE is
  // checked and the routine runs with its owner's rights. Input arguments go
  // in, output parameters come back into their argument nodes, and result
  // (when given) takes the function's result, NULL for a routine without
  // one. A call made while the same routine runs (recursion) gets fresh
  // parameter values; the outer run's come back afterwards. Errors carry the
  // call's line and column (901 for one that is no engine error).
  void CallRoutine(TCVNExprToken& call, TCVNValue* result);
  // INTRANSACTION and LASTIDENTITY over arguments evaluated already (a
  // query's evaluator evaluates them over its rows).
  void AnswerInTransaction(TCVNExprToken& token);
  void AnswerLastIdentity(TCVNExprToken& token);
  // CONTAINS (any false: every search word) and CONTAINS ANY of the column
  // left (a column reference, its value read here) and the evaluated search
  // text right: the words as the column's text index splits them. FALSE
  // without such an index or without search words.
  void AnswerContains(TCVNExprToken& left, TCVNExprToken& right, TCVNExprToken& token, bool any);
  // The debugger notification of a node (error: the exception leaving it).
  void DoNotification(TCVNExprToken& token, const std::exception* error);

  // ---- Hooks of the base evaluator --------------------------------------------------------
  void InitializeTokenValue(TCVNExprToken& token) override;
  void InitializeToken(TCVNExprToken& token) override;
  void EvaluateErrorFunction(TCVNExprToken& token) override;
  void EvaluateAborted(TCVNExprToken& token) override;
  void EvaluateCardinality(TCVNExprToken& token) override;
  void EvaluateCurrentDatabase(TCVNExprToken& token) override;
  void EvaluateCurrentComputer(TCVNExprToken& token) override;
  void EvaluateCurrentSessionID(TCVNExprToken& token) override;
  void EvaluateCurrentUser(TCVNExprToken& token) override;
  void EvaluateCurrentVersion(TCVNExprToken& token) override;
  void EvaluateLoadingUpdates(TCVNExprToken& token) override;
  void EvaluateContains(TCVNExprToken& left, TCVNExprToken& right, TCVNExprToken& token) override;
  void EvaluateContainsAny(TCVNExprToken& left, TCVNExprToken& right, TCVNExprToken& token) override;
  // A stored function in an expression (CallRoutine).
  void EvaluateUDF(TCVNExprToken& token) override;
  void EvaluateQuery(TCVNExprToken& token) override;
  void EvaluateInQuery(TCVNExprToken& left, int32_t partialLength, TCVNExprToken& query,
                       TCVNExprToken& token) override;
  void EvaluateExists(TCVNExprToken& query, TCVNExprToken& token) override;
  // INTRANSACTION(): whether the current database has its transaction;
  // INTRANSACTION(name): whether that base table takes part in it.
  void EvaluateInTransaction(TCVNExprToken& token) override;
  // LASTIDENTITY(table, column): the last identity value the column handed out.
  void EvaluateLastIdentity(TCVNExprToken& token) override;
  // ROWSAFFECTED and STMTRESULT of a declared statement; an unprepared one
  // raises 900 at the function call.
  void EvaluateStatementFunction(TCVNExprToken& token) override;
  // BOF, EOF, COLCOUNT, COLNAME, ROWCOUNT and SENSITIVE of an open cursor;
  // a closed one raises 1000 naming the cursor at the function call.
  void EvaluateCursorFunction(TCVNExprToken& token) override;
  // "Insert", "Update" or "Delete"; NULL while rows are loaded or verified.
  void EvaluateOperation(TCVNExprToken& token) override;

  // ---- Procedural statements (engine/exec/procedural) ------------------------------------------
  TCVNExprToken* ExecuteBlock(TCVNExprToken& block);
  TCVNExprToken* ExecuteStatementList(TCVNExprToken& list, bool& reRaise);
  TCVNExprToken* ExecuteControl(TCVNExprToken& statement);
  // Evaluates a condition with its notification; false on esStop.
  bool EvaluateCondition(TCVNExprToken& condition);
  [[noreturn]] void RaiseCurrentException();

 private:
  // TCVNEvalContext: the current row's column, the bound parameter, RAND.
  TCVNValue& ColumnValue(const TCVNExprToken& reference) override;
  TCVNValue& ParameterValue(const TCVNExprToken& reference) override;
  TCVNRandomGenerator& Random() override { return FRandom; }

  void FillControlTable();
  // Gives a declared name back the value its block set aside.
  void FreeDeclaration(TCVNExprToken& declaration) noexcept;
  // At the end of a WITH RETURN cursor's block: its value waits for
  // TakeResultStatement, the node gets the interrupted run's value back.
  void KeepResultCursor(TCVNExprToken& statement) noexcept;
  // The statements of a block and its RETURN value.
  TCVNExprToken* RunBlockBody(TCVNExprToken& block);
  TCVNExprToken* RunExceptionClause(TCVNExprToken& clause, const ECVNException& error);
  // Evaluates a node and answers its value.
  TCVNValue& ValueOf(TCVNExprToken& token);
  bool IsTrue(TCVNExprToken& token);
  bool Stopped() const noexcept { return FContext->EvaluationState == esStop; }

  TCVNExprToken* ExecuteAbort(TCVNExprToken& token);
  TCVNExprToken* ExecuteCallStatement(TCVNExprToken& token);
  TCVNExprToken* ExecuteIf(TCVNExprToken& token);
  TCVNExprToken* ExecuteCommit(TCVNExprToken& token);
  TCVNExprToken* ExecuteImmediate(TCVNExprToken& token);
  TCVNExprToken* ExecuteFor(TCVNExprToken& token);
  TCVNExprToken* ExecuteJump(TCVNExprToken& token);
  TCVNExprToken* ExecuteLogEvent(TCVNExprToken& token);
  TCVNExprToken* ExecuteLoop(TCVNExprToken& token);
  TCVNExprToken* ExecuteRepeat(TCVNExprToken& token);
  TCVNExprToken* ExecuteRollback(TCVNExprToken& token);
  TCVNExprToken* ExecuteSet(TCVNExprToken& token);
  TCVNExprToken* ExecuteSetCache(TCVNExprToken& token);
  TCVNExprToken* ExecuteSetLogMessage(TCVNExprToken& token);
  TCVNExprToken* ExecuteSetProgress(TCVNExprToken& token);
  TCVNExprToken* ExecuteSetStatusMessage(TCVNExprToken& token);
  TCVNExprToken* ExecuteStartTransaction(TCVNExprToken& token);
  TCVNExprToken* ExecuteUse(TCVNExprToken& token);
  TCVNExprToken* ExecuteWhile(TCVNExprToken& token);
  TCVNExprToken* ExecutePrepare(TCVNExprToken& token);
  TCVNExprToken* ExecuteUnprepare(TCVNExprToken& token);
  TCVNExprToken* ExecuteExecute(TCVNExprToken& token);
  // The statement value a statement reference names; 900 when it has none.
  TCVNStatementValue& StatementOf(TCVNExprToken& reference);
  TCVNExprToken* ExecuteOpen(TCVNExprToken& token);
  TCVNExprToken* ExecuteClose(TCVNExprToken& token);
  TCVNExprToken* ExecuteFetch(TCVNExprToken& token);
  // The statement value of the cursor a cursor reference names.
  TCVNStatementValue& CursorStatementOf(TCVNExprToken& reference);
  // The cursor's statement value; 1000 when the cursor is closed or, when
  // asked, has no active row.
  TCVNStatementValue& OpenCursorOf(TCVNExprToken& reference, TCVNExprToken& statement, bool needActiveRow);
  TCVNValue& CursorRowValue(TCVNStatementValue& statement, TCVNExprToken* nameNode, int32_t index,
                            TCVNExprToken& reference, TCVNExprToken& token,
                            std::u16string_view statementName);
  TCVNExprToken* ExecuteInsertCursor(TCVNExprToken& token);
  TCVNExprToken* ExecuteUpdateCursor(TCVNExprToken& token);
  TCVNExprToken* ExecuteDeleteCursor(TCVNExprToken& token);
  TCVNExprToken* ExecuteRefresh(TCVNExprToken& token);
  // The statements that need statement values and cursors: not yet run here.
  TCVNExprToken* ExecuteUnsupported(TCVNExprToken& token);
  // The current database as the statement layer's, for a function at token
  // that reads its catalog or transaction (900 "No database is open" without).
  TCVNStatementDatabase& CurrentStatementDatabase(const TCVNExprToken& token);

  TCVNEvaluatorServices& FServices;
  TCVNEvaluatorContext* FContext;
  std::vector<std::unique_ptr<TCVNEvaluatorContext>> FPushedContexts;
  // Contexts popped (ReleaseHeld), for the next PushContexts: a statement's
  // run pushes two, one inside the other (the statement's and its data
  // manager's), so that one spare would leave the inner one to be made and
  // freed at every run. The room for kMaxSpareContexts is made at the
  // evaluator's start: PopContext never allocates.
  static constexpr size_t kMaxSpareContexts = 4;
  std::vector<std::unique_ptr<TCVNEvaluatorContext>> FSpareContexts;
  std::vector<std::unique_ptr<TCVNValue, TCVNValueDeleter>> FValueStack;
  std::array<TControlHandler, CVN_CONTROL_HANDLER_COUNT> FControlTable{};
  TCVNRandomGenerator FRandom;
  TCVNSubQueries* FSubQueries = nullptr;
  std::map<const TCVNExprToken*, std::unique_ptr<TCVNStatementValue>> FResultStatements;
  // The routine bodies running now, inside each other.
  int32_t FRoutineDepth = 0;
};

}  // namespace cvn
