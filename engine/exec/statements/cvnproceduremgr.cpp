#include "engine/exec/statements/cvnproceduremgr.h"

#include <chrono>

#include "engine/catalog/routines/cvnroutine.h"
#include "engine/foundation/base/cvnboundary.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/sql/core/cvntokens.h"

namespace cvn {

TCVNLocalProcedureManager::TCVNLocalProcedureManager(TCVNStatementDatabase& database) : FDatabase(database) {
  FContext.SetDatabaseManagers(&database.StatementDatabaseManager());
}

TCVNLocalProcedureManager::~TCVNLocalProcedureManager() {
  FResultStatement.reset();
  // The list refers to values of the routine's tree, which the routine manager frees.
  ParamValues().DeleteAll();
  if (FRoutineManager != nullptr) FDatabase.CloseStatementRoutine(*FRoutineManager);
}

std::u16string TCVNLocalProcedureManager::Operation() const {
  return FormatStr(u"EXECUTE PROCEDURE %s", {FRoutineName});
}

std::unique_ptr<TCVNParamValues> TCVNLocalProcedureManager::CreateParamValues() {
  return std::make_unique<TCVNReferencedParamValues>(FDatabase.StatementCharacterSet());
}

void TCVNLocalProcedureManager::Prepare(std::u16string_view procedureToPrepare) {
  FRoutineName = std::u16string(procedureToPrepare);
  TCVNRoutine& routine = FDatabase.FindStatementRoutine(FRoutineName);
  FDatabase.CheckRoutineExecute(routine, Operation());
}

void TCVNLocalProcedureManager::SetRoutineManager(TCVNRoutineManager* manager, TCVNRoutine* routine) {
  FRoutineManager = manager;
  FCompiledRoutine = manager != nullptr ? routine : nullptr;
  BindParamValues();
}

std::vector<TCVNExprToken*> TCVNLocalProcedureManager::ParamTokens() const {
  std::vector<TCVNExprToken*> params;
  if (FCompiledRoutine == nullptr) return params;
  TCVNExprToken* tokens = FCompiledRoutine->Definition().Tokens();
  TCVNExprToken* clause = tokens != nullptr ? tokens->Argument(CVN_ROUTINE_PARAMS) : nullptr;
  if (clause == nullptr) return params;
  for (int32_t i = 0; i < clause->NumArguments(); ++i) {
    TCVNExprToken* param = clause->Argument(i);
    if (param != nullptr && param->TokenType() == ttPARAM) params.push_back(param);
  }
  return params;
}

TCVNExprToken* TCVNLocalProcedureManager::ResultToken() const {
  if (FCompiledRoutine == nullptr) return nullptr;
  TCVNExprToken* tokens = FCompiledRoutine->Definition().Tokens();
  TCVNExprToken* clause = tokens != nullptr ? tokens->Argument(CVN_ROUTINE_RESULT) : nullptr;
  return clause != nullptr ? clause->Argument(CVN_RESULT_PARAM) : nullptr;
}

TCVNValue* TCVNLocalProcedureManager::ResultValue() const {
  TCVNExprToken* result = ResultToken();
  return result != nullptr ? result->Value() : nullptr;
}

void TCVNLocalProcedureManager::BindParamValues() {
  TCVNParamValues& params = ParamValues();
  params.DeleteAll();
  std::vector<TCVNExprToken*> declarations = ParamTokens();
  if (TCVNExprToken* result = ResultToken()) declarations.push_back(result);
  if (declarations.empty()) return;
  TCVNLocalExprEvaluator* evaluator = FDatabase.StatementEvaluator();
  if (evaluator == nullptr)
    throw ECVNException(CVN_ERROR_NOT_FOUND,
                        FormatStr(u"The %s %s cannot be called: the session runs no statements",
                                  {FCompiledRoutine->GetTypeName(), FCompiledRoutine->Name()}));
  for (TCVNExprToken* declaration : declarations) {
    evaluator->InitializeTokenValue(*declaration);
    params.Add(*declaration->Value());
  }
}

TCVNCursor* TCVNLocalProcedureManager::Execute() {
  // The session's evaluator belongs to a debug run while one is active.
  FDatabase.CheckStatementRequest(fcExecuteProcedure);
  ++FExecutionCount;
  FElapsedTime = 0;
  // The last run's result set goes (a client that kept its cursor freed it already).
  FResultStatement.reset();
  const auto start = std::chrono::steady_clock::now();
  // A call from procedural SQL is part of its caller's run: no status or
  // progress of its own.
  const bool reports = !FInRoutine;
  bool started = false;
  try {
    // Found again: the catalog, and the rights on the routine, may have
    // changed since the call was prepared (by another session too).
    FDatabase.CatchUpCatalog();
    TCVNRoutine& routine = FDatabase.FindStatementRoutine(FRoutineName);
    FDatabase.CheckRoutineExecute(routine, Operation());
    // The rights are checked first: a refused call reports nothing.
    if (reports) {
      FTypeName = routine.GetTypeName();
      FDatabase.ReportCallStatus(CVN_CALL_STATUS_STARTING, FTypeName, 0);
      FDatabase.StartCallProgress();
      started = true;
    }
    FDatabase.PushRoutineUser(routine);
    TCVNCursor* cursor = nullptr;
    {
      const TCVNFinally popUser([this] { FDatabase.PopRoutineUser(); });
      // The call is one statement: a failure that leaves the routine takes
      // back everything the call changed (what a handler inside caught
      // stays the routine's to decide).
      TCVNDatabaseManager& database = FDatabase.StatementDatabaseManager();
      database.BeginCallStatement();
      {
        // The call's own error is the one to report, not the end's.
        TCVNFinally fail([&database] { database.EndStatement(false); });
        cursor = RunRoutine(routine);
        fail.Dismiss();
      }
      try {
        database.EndStatement(true);
      } catch (...) {
        // The call's changes are gone: so is its result.
        FResultStatement.reset();
        throw;
      }
    }
    if (started) {
      started = false;
      FDatabase.EndCallProgress();
      FElapsedTime = FDatabase.CallProgressTime();
      FDatabase.ReportCallStatus(CVN_CALL_STATUS_DONE, FTypeName, FElapsedTime);
    } else {
      FElapsedTime = static_cast<uint32_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
              .count());
    }
    return cursor;
  } catch (const std::exception& error) {
    if (started) {
      try {
        FDatabase.EndCallProgress();
        FElapsedTime = FDatabase.CallProgressTime();
        FDatabase.ReportCallStatus(CVN_CALL_STATUS_STOPPED, FTypeName, FElapsedTime);
      } catch (...) {  // the call's own error is the one to report
      }
    }
    FDatabase.StatementFailed(error, fcExecuteProcedure);
    RaiseAtBoundary(error);
  }
}

TCVNCursor* TCVNLocalProcedureManager::RunRoutine(TCVNRoutine& routine) {
  if (FCompiledRoutine == nullptr)
    throw ECVNException(CVN_ERROR_NOT_FOUND, FormatStr(u"The execution of the %s %s is not available yet",
                                                       {routine.GetTypeName(), routine.Name()}));
  if (FCompiledRoutine->ImplementationType() != CVN_ROUTINE_IMPLEMENTATION_SQL) {
    FCompiledRoutine->CallExternalRoutine(ParamValues());
    return nullptr;
  }
  TCVNExprToken* tokens = FCompiledRoutine->Definition().Tokens();
  TCVNLocalExprEvaluator* evaluator = FDatabase.StatementEvaluator();
  if (tokens == nullptr || evaluator == nullptr)
    throw ECVNException(CVN_ERROR_NOT_FOUND,
                        FormatStr(u"The %s %s cannot run: the session runs no statements",
                                  {routine.GetTypeName(), routine.Name()}));
  TCVNExprToken* returned = tokens->Argument(CVN_ROUTINE_RESULTCURSOR);
  TCVNEvaluatorContext* previous = evaluator->PushContext(FContext);
  std::unique_ptr<TCVNStatementValue> result;
  {
    const TCVNFinally pop([evaluator, previous] { evaluator->PopContext(previous); });
    // A failed run hands back no cursor; its statement goes all the same (the
    // run's own error is the one to report).
    TCVNFinally drop([evaluator, returned] { evaluator->TakeResultStatement(returned); });
    evaluator->ExecuteRoutineBody(*tokens);
    result = evaluator->TakeResultStatement(returned);
    drop.Dismiss();
  }
  if (result == nullptr || FInRoutine) return nullptr;
  TCVNCursor* cursor = result->ResultCursor();
  if (cursor != nullptr) FResultStatement = std::move(result);
  return cursor;
}

}  // namespace cvn
