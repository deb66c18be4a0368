#include "engine/exec/statements/cvnstatementmgr.h"

#include <chrono>

#include "engine/exec/ddl/cvnddlexecutor.h"
#include "engine/exec/values/cvnvariables.h"
#include "engine/foundation/base/cvnboundary.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/sql/core/cvnexprservices.h"
#include "engine/sql/core/cvnsecrets.h"
#include "engine/sql/core/cvntokens.h"

namespace cvn {

namespace {

TCVNStatementKind KindOf(const TCVNExprToken* root) {
  if (root == nullptr) return TCVNStatementKind::skOther;
  if (root->TokenType() == ttQUERY) return TCVNStatementKind::skSelect;
  if (root->TokenType() == ttCONTROL) {
    const TCVNTokenOperator op = root->TokenOperator();
    return op == toSTARTTRANS || op == toCOMMIT || op == toROLLBACK ? TCVNStatementKind::skTransaction
                                                                    : TCVNStatementKind::skOther;
  }
  if (root->TokenType() != ttDYNSTATEMENT) return TCVNStatementKind::skOther;
  const auto definition = [&] {
    return TCVNDDLExecutor::Handles(*root) ? TCVNStatementKind::skDefinition : TCVNStatementKind::skOther;
  };
  switch (root->TokenOperator()) {
    case toINSERT:
      return TCVNStatementKind::skInsert;
    case toUPDATE:
      return TCVNStatementKind::skUpdate;
    case toDELETE:
      return TCVNStatementKind::skDelete;
    case toCREATE: {
      if (root->TokenID() != CVN_OBJECT_TABLE) return definition();
      const TCVNExprToken* as = root->Argument(CVN_TABLE_AS);
      return as != nullptr && as->Argument(CVN_TABLEAS_QUERY) != nullptr ? TCVNStatementKind::skCreateTableAs
                                                                         : definition();
    }
    default:
      return definition();
  }
}

// Frees the value of every node but the parameter declarations, whose
// values the parameter list refers to.
void ReleaseValues(TCVNExprToken& token) noexcept {
  if (token.LeftToken() != nullptr) ReleaseValues(*token.LeftToken());
  if (token.RightToken() != nullptr) ReleaseValues(*token.RightToken());
  for (int32_t i = 0; i < token.NumArguments(); ++i) {
    if (TCVNExprToken* argument = token.Argument(i)) ReleaseValues(*argument);
  }
  if (token.TokenType() != ttDYNPARAM) token.SetValue(nullptr);
}

// Whether token or a node below it names the table tableName.
bool ReadsTable(const TCVNExprToken& token, std::u16string_view tableName) {
  if (token.TokenType() == ttTABLEREF && SameTextIgnoreCase(token.Name(), tableName)) return true;
  if (token.LeftToken() != nullptr && ReadsTable(*token.LeftToken(), tableName)) return true;
  if (token.RightToken() != nullptr && ReadsTable(*token.RightToken(), tableName)) return true;
  for (int32_t i = 0; i < token.NumArguments(); ++i) {
    const TCVNExprToken* argument = token.Argument(i);
    if (argument != nullptr && ReadsTable(*argument, tableName)) return true;
  }
  return false;
}

// The rows of INSERT ... SELECT: its query, run by a query manager of the
// statement. The result is live where the query allows it, unless the query
// reads the table the rows go into: a live cursor would meet the rows being
// inserted, so those queries build their result table first.
class TStatementQuerySource : public TCVNInsertQuerySource {
 public:
  TStatementQuerySource(TCVNStatementDatabase& database, TCVNLocalExprEvaluator& evaluator,
                        TCVNExprToken& query, bool readsTarget)
      : FDatabase(database), FManager(evaluator, query, database.StatementTableHost()) {
    FManager.SetWantLiveResult(!readsTarget);
  }

  std::unique_ptr<TCVNLocalCursor> RunQuery(bool& completed) override {
    std::unique_ptr<TCVNLocalCursor> cursor;
    bool foundChanges = false;
    // Each run of the statement is a new execution: parameters may differ.
    FManager.ResetExecutionCount();
    completed = FManager.Execute(true, u"InsertQuery", true, false, cursor, foundChanges, false);
    if (cursor && FManager.LiveResult()) {
      // Without the use, the cursor goes giving back none.
      FDatabase.GiveCursorTableUse(*cursor);
      // Freed when the rows are in, it comes back to the query, parked with
      // its columns and filter for the next run, as a SELECT's client cursor does.
      FManager.LendLiveCursor(*cursor);
    }
    return cursor;
  }

 private:
  TCVNStatementDatabase& FDatabase;
  TCVNQueryManager FManager;
};

uint32_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

TCVNExprTokenPtr TCVNDatabaseStatement::ParseTokens() {
  TCVNExprParser& parser = RequireParser();
  parser.Initialize(*this);
  return parser.ParseStatement({poAllowParameters, poAllowQueries, poAllowDatabaseQualifier,
                                poAllowSchemaQualifier, poAllowTableQualifier, poAllowInto});
}

TCVNLocalStatementManager::TCVNLocalStatementManager(TCVNStatementDatabase& database) : FDatabase(database) {
  FStatement.SetCatalog(&database.StatementCatalog());
  FStatement.SetEffectiveUser(database.StatementUser());
  FContext.SetDatabaseManagers(&database.StatementDatabaseManager());
}

TCVNLocalStatementManager::~TCVNLocalStatementManager() {
  // The execution managers and the parameter list refer to the tree: they go first.
  FDataManager.reset();
  FQueryManager.reset();
  ParamValues().DeleteAll();
}

void TCVNLocalStatementManager::DropQueryManager() {
  if (!FQueryManager) return;
  // The query manager clears every value of the tree when it goes, the
  // parameter declarations' too: the caller's values come back.
  TCVNParamValues& params = ParamValues();
  TCVNMemoryStream saved(FDatabase.StatementCharacterSet());
  for (int32_t i = 0; i < params.Count(); ++i) params.Params(i).Save(saved, true);
  params.DeleteAll();
  FQueryManager.reset();
  LoadParamValues();
  saved.SetPosition(0);
  for (int32_t i = 0; i < params.Count(); ++i) params.Params(i).Load(saved, true);
}

void TCVNLocalStatementManager::Reset() noexcept {
  FDataManager.reset();
  try {
    DropQueryManager();
  } catch (...) {
    // Out of memory at worst; the parameters are made again at the next prepare.
    FQueryManager.reset();
  }
  if (FStatement.Tokens() != nullptr) ReleaseValues(*FStatement.Tokens());
}

const std::u16string& TCVNLocalStatementManager::LoggedText() const {
  if (!FLoggedTextMade) {
    FLoggedText = RedactStatementText(FStatement.Expression(), FStatement.Tokens());
    FLoggedTextMade = true;
  }
  return FLoggedText;
}

std::unique_ptr<TCVNParamValues> TCVNLocalStatementManager::CreateParamValues() {
  return std::make_unique<TCVNReferencedParamValues>(FDatabase.StatementCharacterSet());
}

void TCVNLocalStatementManager::Prepare(std::u16string_view statementToPrepare, int32_t startLine,
                                        int32_t startColumn) {
  FDataManager.reset();
  FQueryManager.reset();
  ParamValues().DeleteAll();
  FLoggedTextMade = false;
  FStatement.SetExpression(TCVNString(statementToPrepare));
  FStatement.SetStartLine(startLine);
  FStatement.SetStartColumn(startColumn);
  FDatabase.BeginStatementRead();
  try {
    FStatement.Compile();
    try {
      FKind = KindOf(FStatement.Tokens());
      // What the handlers would refuse to run is refused now.
      if (FKind == TCVNStatementKind::skDefinition || FKind == TCVNStatementKind::skCreateTableAs)
        TCVNDDLExecutor::CheckStatement(*FStatement.Tokens());
      LoadParamValues();
    } catch (...) {
      ParamValues().DeleteAll();
      FStatement.Unlock();
      throw;
    }
    FStatement.Unlock();
  } catch (...) {
    FDatabase.EndStatementRead();
    throw;
  }
  FDatabase.EndStatementRead();
}

TCVNExprToken* TCVNLocalStatementManager::ParamsClause() const {
  TCVNExprToken* root = FStatement.Tokens();
  switch (FKind) {
    case TCVNStatementKind::skSelect:
      return root->Argument(CVN_QUERY_PARAMS);
    case TCVNStatementKind::skInsert:
    case TCVNStatementKind::skUpdate:
    case TCVNStatementKind::skDelete: {
      TCVNExprToken* query = root->Argument(CVN_DML_QUERY);
      return query != nullptr ? query->Argument(CVN_QUERY_PARAMS) : nullptr;
    }
    case TCVNStatementKind::skCreateTableAs: {
      TCVNExprToken* query = root->Argument(CVN_TABLE_AS)->Argument(CVN_TABLEAS_QUERY);
      return query->Argument(CVN_QUERY_PARAMS);
    }
    case TCVNStatementKind::skDefinition:
    case TCVNStatementKind::skTransaction:
    case TCVNStatementKind::skOther:
      break;
  }
  return nullptr;
}

void TCVNLocalStatementManager::LoadParamValues() {
  TCVNParamValues& params = ParamValues();
  params.DeleteAll();
  TCVNExprToken* clause = ParamsClause();
  if (clause == nullptr) return;
  const int32_t characterSet = FDatabase.StatementCharacterSet();
  for (int32_t i = 0; i < clause->NumArguments(); ++i) {
    TCVNExprToken* declaration = clause->Argument(i);
    if (declaration == nullptr || declaration->TokenType() != ttDYNPARAM) continue;
    if (declaration->Value() == nullptr)
      declaration->SetValue(std::make_unique<TCVNDynamicParamValue>(characterSet, *declaration));
    params.Add(*declaration->Value());
  }
}

TCVNCursor* TCVNLocalStatementManager::Execute() {
  // The session's evaluator belongs to a debug run while one is active.
  FDatabase.CheckStatementRequest(fcExecuteStatement);
  FStmtResult = false;
  FAffectedRows = 0;
  FHandlerLogs = false;
  ++FExecutionCount;
  const auto start = std::chrono::steady_clock::now();
  // A query or a data change is a progress run of the session (nested in the
  // run of the script or routine that executes it): the run whose long loops
  // ask whether the client wants the statement stopped. (Object definitions
  // report their own status texts, which a run would hold back.)
  const bool progressRun = FKind == TCVNStatementKind::skSelect || FKind == TCVNStatementKind::skInsert ||
                           FKind == TCVNStatementKind::skUpdate || FKind == TCVNStatementKind::skDelete;
  try {
    // Rights another session took or gave since the last run count for this one.
    FDatabase.CatchUpCatalog();
    TCVNCursor* cursor = nullptr;
    if (progressRun) FDatabase.StartCallProgress();
    {
      // The statement's own error is the one to report, not the end's.
      const TCVNFinally endProgress([this, progressRun] {
        if (progressRun) FDatabase.EndCallProgress();
      });
      switch (FKind) {
        case TCVNStatementKind::skSelect:
          cursor = ExecuteQuery();
          break;
        case TCVNStatementKind::skInsert:
        case TCVNStatementKind::skUpdate:
        case TCVNStatementKind::skDelete:
          ExecuteDataAtomically();
          break;
        case TCVNStatementKind::skCreateTableAs:
          ExecuteCreateTableAs();
          break;
        case TCVNStatementKind::skTransaction:
          ExecuteTransaction();
          break;
        case TCVNStatementKind::skDefinition:
        case TCVNStatementKind::skOther:
          ExecuteOther();
          break;
      }
    }
    FElapsedTime = MillisecondsSince(start);
    FDatabase.StatementExecuted([this] { return LoggedText(); }, FAffectedRows, FElapsedTime);
    return cursor;
  } catch (const std::exception& error) {
    FElapsedTime = MillisecondsSince(start);
    // The object definition handlers have logged theirs, under the
    // statement's own function code.
    if (!FHandlerLogs) FDatabase.StatementFailed(error, fcExecuteStatement);
    RaiseAtBoundary(error);
  }
}

void TCVNLocalStatementManager::ExecuteDataAtomically() {
  TCVNDatabaseManager& database = FDatabase.StatementDatabaseManager();
  database.BeginStatement();
  bool completed = false;
  {
    TCVNFinally uncount([this] { FAffectedRows = 0; });
    // The statement's own error is the one to report, not the end's.
    TCVNFinally fail([&database] { database.EndStatement(false); });
    completed = ExecuteData();
    fail.Dismiss();
    // Stopped part-way: nothing of it stays.
    database.EndStatement(completed);
    uncount.Dismiss();
  }
  if (completed) return;
  // The stop ends the statement.
  FAffectedRows = 0;
  RaiseExecutionAborted();
}

TCVNQueryManager& TCVNLocalStatementManager::QueryManager(TCVNLocalExprEvaluator& evaluator) {
  // A query decides live or table at its first run: a changed wish takes a
  // new one.
  if (FQueryManager && FQueryManager->WantLiveResult() != WantLiveResult()) DropQueryManager();
  if (!FQueryManager)
    FQueryManager =
        std::make_unique<TCVNQueryManager>(evaluator, *FStatement.Tokens(), FDatabase.StatementTableHost());
  return *FQueryManager;
}

TCVNCursor* TCVNLocalStatementManager::ExecuteQuery() {
  TCVNLocalExprEvaluator* evaluator = FDatabase.StatementEvaluator();
  if (evaluator == nullptr) NotAvailable();
  TCVNEvaluatorContext* previous = evaluator->PushContext(FContext);
  std::unique_ptr<TCVNLocalCursor> cursor;
  {
    const TCVNFinally pop([evaluator, previous] { evaluator->PopContext(previous); });
    TCVNFinally drop([&cursor] { cursor.reset(); });
    TCVNQueryManager& manager = QueryManager(*evaluator);
    manager.ResetExecutionCount();
    manager.SetWantLiveResult(WantLiveResult());
    manager.SetWantConstrained(WantConstrained());
    manager.SetWantExecutionPlan(WantExecutionPlan());
    // Only a plan reads the builder (a look-up through the catalog's host).
    manager.SetPlanBuilder(WantExecutionPlan() ? FStatement.PlanBuilder() : nullptr);
    bool foundChanges = false;
    // A query is one statement: the functions it calls change rows whole
    // or not at all with it.
    TCVNDatabaseManager& database = FDatabase.StatementDatabaseManager();
    database.BeginCallStatement();
    bool completed = false;
    {
      // The query's own error is the one to report, not the end's.
      TCVNFinally fail([&database] { database.EndStatement(false); });
      // With INTO targets the first row goes into them and no cursor is made.
      completed = manager.Execute(true, FResultCursorName, false, true, cursor, foundChanges, WantProgress());
      fail.Dismiss();
    }
    database.EndStatement(completed);
    // A stopped run hands out none of the rows it built.
    if (!completed) RaiseExecutionAborted();
    FAffectedRows = manager.AffectedRowCount();
    FLiveResult = manager.LiveResult();
    FExecutionPlan = manager.GetExecutionPlan();
    FStmtResult = manager.ParamsResult();
    drop.Dismiss();
  }
  if (!cursor) return nullptr;
  TCVNLocalCursor& made = *cursor;
  TCVNCursor* adopted = FDatabase.AdoptStatementCursor(std::move(cursor), FLiveResult);
  // With its own use of its table, a live cursor may come back to the query
  // when the client frees it, for the next run.
  if (FLiveResult) FQueryManager->LendLiveCursor(made);
  return adopted;
}

TCVNDataManager& TCVNLocalStatementManager::DataManager(TCVNLocalExprEvaluator& evaluator) {
  if (FDataManager) return *FDataManager;
  TCVNExprToken& statement = *FStatement.Tokens();
  TCVNTableReferenceHost& host = FDatabase.StatementTableHost();
  std::unique_ptr<TCVNDataManager> manager;
  switch (FKind) {
    case TCVNStatementKind::skInsert: {
      auto insert = std::make_unique<TCVNInsertManager>(evaluator, statement, host);
      if (TCVNExprToken* query = insert->SourceQuery()) {
        // The target is the entry of the statement's query node (the root
        // holds that node alone).
        const bool readsTarget = ReadsTable(*query, insert->TargetEntry().Name());
        insert->SetQuerySource(
            std::make_unique<TStatementQuerySource>(FDatabase, evaluator, *query, readsTarget));
      }
      manager = std::move(insert);
      break;
    }
    case TCVNStatementKind::skUpdate:
      manager = std::make_unique<TCVNUpdateManager>(evaluator, statement, host);
      break;
    case TCVNStatementKind::skDelete:
      manager = std::make_unique<TCVNDeleteManager>(evaluator, statement, host);
      break;
    default:
      NotAvailable();
  }
  manager->Initialize();
  FDataManager = std::move(manager);
  return *FDataManager;
}

bool TCVNLocalStatementManager::ExecuteData() {
  TCVNLocalExprEvaluator* evaluator = FDatabase.StatementEvaluator();
  if (evaluator == nullptr) NotAvailable();
  TCVNEvaluatorContext* previous = evaluator->PushContext(FContext);
  const TCVNFinally pop([evaluator, previous] { evaluator->PopContext(previous); });
  TCVNDataManager& manager = DataManager(*evaluator);
  manager.SetWantExecutionPlan(WantExecutionPlan());
  manager.SetPlanBuilder(FStatement.PlanBuilder());
  manager.SetAffectedRowCount(0);
  const bool completed = manager.Execute();
  FAffectedRows = manager.AffectedRowCount();
  FExecutionPlan = manager.GetExecutionPlan();
  return completed;
}

void TCVNLocalStatementManager::ExecuteCreateTableAs() {
  // The query's run frees the values of its tree, the parameter
  // declarations' too: the list lets go of them first and the caller's
  // values come back afterwards.
  TCVNParamValues& params = ParamValues();
  TCVNMemoryStream saved(FDatabase.StatementCharacterSet());
  for (int32_t i = 0; i < params.Count(); ++i) params.Params(i).Save(saved, true);
  params.DeleteAll();
  const auto restore = [&] {
    LoadParamValues();
    saved.SetPosition(0);
    for (int32_t i = 0; i < params.Count(); ++i) params.Params(i).Load(saved, true);
  };
  try {
    RunDefinition();
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

void TCVNLocalStatementManager::ExecuteOther() {
  if (FKind != TCVNStatementKind::skDefinition) NotAvailable();
  RunDefinition();
}

void TCVNLocalStatementManager::RunDefinition() {
  TCVNDDLSession* session = FDatabase.StatementDDLSession();
  TCVNLocalExprEvaluator* evaluator = FDatabase.StatementEvaluator();
  if (session == nullptr || evaluator == nullptr) NotAvailable();
  TCVNEvaluatorContext* previous = evaluator->PushContext(FContext);
  try {
    // No call around a definition can take it back: what the calls changed
    // before it is kept first (a trigger's definition changes nothing).
    FDatabase.StatementDatabaseManager().KeepCallChanges();
    std::unique_ptr<TCVNDDLDatabase> database = FDatabase.StatementDDLDatabase();
    FHandlerLogs = true;
    TCVNDDLExecutor executor(database.get(), *session, *evaluator);
    executor.Execute(*FStatement.Tokens());
    // VERIFY and REPAIR TABLE answer whether they found errors.
    FStmtResult = executor.StatementResult();
    evaluator->PopContext(previous);
  } catch (...) {
    evaluator->PopContext(previous);
    throw;
  }
}

void TCVNLocalStatementManager::ExecuteTransaction() {
  TCVNLocalExprEvaluator* evaluator = FDatabase.StatementEvaluator();
  if (evaluator == nullptr) NotAvailable();
  TCVNEvaluatorContext* previous = evaluator->PushContext(FContext);
  {
    const TCVNFinally pop([evaluator, previous] { evaluator->PopContext(previous); });
    // The context's current database is the statement's own.
    evaluator->ExecuteControl(*FStatement.Tokens());
  }
  FStmtResult = true;
}

void TCVNLocalStatementManager::NotAvailable() const {
  throw ECVNException(
      CVN_ERROR_NOT_FOUND,
      FormatStr(u"The execution of this statement is not available yet (%s)", {LoggedText()}));
}

}  // namespace cvn
