/*
 * Provides what statement runs share: loading bound parameters, timing, plan text, and finding the
 * execution database and catalog. The database managers captured at construction answer lookups
 * until the context is made, which starts from them and is then asked instead. Execute clears the
 * row count and elapsed time before it evaluates the parameters found through ParamsClause.
 * StartTimer and StopTimer work as pairs, and the latter overwrites the elapsed time that Execute
 * cleared.
 */
#include "engine/exec/execution/cvnexecmgr.h"

#include "engine/exec/managers/cvnexecdatabase.h"
#include "engine/foundation/platform/cvnenv.h"
#include "engine/sql/core/cvntokens.h"

namespace cvn {

uint32_t TCVNExecutionProgress::Now() const { return FTickSource ? FTickSource() : TCVNProgress::Now(); }

TCVNExecutionManager::TCVNExecutionManager(TCVNLocalExprEvaluator& evaluatorToUse, TCVNExprToken* tokensToUse)
    : FEvaluator(evaluatorToUse),
      FDatabaseManager(evaluatorToUse.CurrentContext().DatabaseManager()),
      FCurrentDatabaseManager(evaluatorToUse.CurrentContext().CurrentDatabaseManager()),
      FTokens(tokensToUse) {}

TCVNExecutionManager::~TCVNExecutionManager() = default;

// FContext is mutable, so the const accessor can build it too; an exception thrown in here would
// terminate the process.
void TCVNExecutionManager::MakeContext() const noexcept {
  FContext.emplace();
  FContext->SetDatabaseManagers(FDatabaseManager);
  FContext->SetCurrentDatabaseManager(FCurrentDatabaseManager);
}

TCVNExecutionDatabase* TCVNExecutionManager::FindExecutionDatabase() const {
  // The local engine's database managers are execution databases as well;
  // a remote one is not. The context, once made, may have been moved to others.
  TCVNDatabaseManager* manager = FContext ? FContext->DatabaseManager() : FDatabaseManager;
  TCVNExecutionDatabase* database = manager != nullptr ? manager->AsExecutionDatabase() : nullptr;
  if (!FContext) {
    // A database keeps its catalog while it is open.
    FExecutionDatabase = database;
    FCatalog = database != nullptr ? &database->Catalog() : nullptr;
    // Set for a null answer as well, so a manager that is no execution database is asked only
    // once.
    FDatabaseKnown = true;
  }
  return database;
}

TCVNCatalog* TCVNExecutionManager::FindCatalog() const {
  TCVNExecutionDatabase* database = FindExecutionDatabase();
  // Without a context, the call above has just filled FCatalog; with one, the cached value may
  // belong to a database the context has left.
  if (!FContext) return FCatalog;
  return database != nullptr ? &database->Catalog() : nullptr;
}

void TCVNExecutionManager::AddExecutionPlanLine(std::u16string_view line, bool wrap) {
  ExecutionPlan().AddLine(line, wrap);
}

void TCVNExecutionManager::ClearExecutionPlan() {
  // Clearing does not create a plan that was never written.
  if (FExecutionPlan) FExecutionPlan->Clear();
}

TCVNExprToken* TCVNExecutionManager::ParamsClause() const {
  if (FTokens == nullptr) return nullptr;
  const TCVNExprToken* query = FTokens;
  // INSERT, UPDATE and DELETE keep their query node in slot 0 of the statement.
  if (query->TokenType() != ttQUERY) query = query->Argument(CVN_DML_QUERY);
  if (query == nullptr || query->TokenType() != ttQUERY) return nullptr;
  return query->Argument(CVN_QUERY_PARAMS);
}

bool TCVNExecutionManager::HasParams() const {
  const TCVNExprToken* params = ParamsClause();
  return params != nullptr && params->NumArguments() > 0;
}

void TCVNExecutionManager::EvaluateParams() {
  TCVNExprToken* params = ParamsClause();
  if (params == nullptr) return;
  for (int32_t i = 0; i < params->NumArguments(); ++i) FEvaluator.Evaluate(params->Argument(i));
}

bool TCVNExecutionManager::Execute() {
  FAffectedRowCount = 0;
  FElapsedTime = 0;
  EvaluateParams();
  return true;
}

// Only the outermost start reads the clock: depth 0 to 1 stores the tick, 1 to 2 leaves it alone.
void TCVNExecutionManager::StartTimer() {
  if (FProgress) {
    FProgress->Start();
  } else if (FTimerDepth++ == 0) {
    FTimerStart = TCVNEnvironment::CoarseTickCount();
  }
}

void TCVNExecutionManager::StopTimer() {
  // The depth is tested before FProgress because a progress object may be made after the start;
  // that run must still close its own count. With two starts open, the first stop leaves depth 1
  // and stores 0, and the second reaches 0 and stores the time since the first start.
  if (FTimerDepth > 0) {
    FElapsedTime = --FTimerDepth == 0
                       ? TCVNEnvironment::CalcElapsedTime(FTimerStart, TCVNEnvironment::CoarseTickCount())
                       : 0;
  } else if (FProgress) {
    FProgress->Finish();
    FElapsedTime = FProgress->TotalTime();
  } else {
    FElapsedTime = 0;  // never started: no time to take
  }
}

}  // namespace cvn
