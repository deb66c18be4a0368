// Prepared statements of a local database: preparing through the statement
// cache, and what a prepared statement asks of its database.

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <typeinfo>
#include <vector>

#include "engine/catalog/routines/cvnroutine.h"
#include "engine/catalog/security/cvnprivilege.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/catalog/views/cvnview.h"
#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/exec/managers/cvnevaluatorservices.h"
#include "engine/exec/query/cvnquerymanager.h"
#include "engine/foundation/base/cvnboundary.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/local/database/cvndbsteps.h"
#include "engine/local/database/cvnlocaldbmgr.h"
#include "engine/local/database/cvnlocalddl.h"
#include "engine/local/engine/cvnenginesettings.h"
#include "engine/local/engine/cvnloggedstmts.h"
#include "engine/local/engine/cvnstatustexts.h"
#include "engine/local/views/cvnviewmgr.h"
#include "engine/storage/cursors/cvnlocalcursor.h"

namespace cvn {

std::unique_ptr<TCVNLocalStatementManager> TCVNLocalDatabaseManager::CreateStatementManager() {
  return std::make_unique<TCVNLocalStatementManager>(*this);
}

TCVNStatementManager* TCVNLocalDatabaseManager::PrepareStatement(std::u16string_view statementToPrepare) {
  return PrepareStatement(statementToPrepare, 0, 0);
}

TCVNStatementManager* TCVNLocalDatabaseManager::PrepareStatement(std::u16string_view statementToPrepare,
                                                                 int32_t startLine, int32_t startColumn) {
  try {
    // A password written in the text never reaches an error or the event
    // log. The text is made only for the error: a one-off statement is
    // prepared on every run.
    if (!Opened()) CheckOpen(FormatStr(u"PREPARE STATEMENT %s", {RedactPasswords(statementToPrepare)}));
    FSession.CheckDebugRequest(fcPrepareStatement);
    std::u16string key;
    if (TCVNCachedStatementManagers* cache = FCaches->Statements()) {
      TCVNUser* user = FSession.CurrentUser();
      key = TCVNCachedPreparedManagers::MakeKey(statementToPrepare, user != nullptr ? user->Name() : u"",
                                                FDatabase.Name());
      if (TCVNPreparedManager* cached = cache->Get(key)) {
        FCaches->NoteStatementHit();
        return static_cast<TCVNStatementManager*>(cached);
      }
    }
    std::unique_ptr<TCVNLocalStatementManager> manager = CreateStatementManager();
    manager->Prepare(statementToPrepare, startLine, startColumn);
    TCVNLocalStatementManager* prepared = manager.get();
    if (!FCaches->Statements()) {
      StatementManagers().AddObject(prepared, false);
      manager.release();  // NOLINT: the handle table owns it until FreeStatementManager
      return prepared;
    }
    FCaches->ForgetStatementToBeReused();
    FCaches->Statements()->Add(key, std::move(manager));
    try {
      StatementManagers().AddObject(prepared, false);
    } catch (...) {
      // Idle in the cache, freed by its next clear.
      FCaches->Statements()->Put(*prepared);
      throw;
    }
    FCaches->NoteStatementMiss();
    return prepared;
  } catch (const std::exception& error) {
    FSession.LogException(error, fcPrepareStatement);
    RaiseAtBoundary(error);
  }
}

std::unique_ptr<TCVNLocalProcedureManager> TCVNLocalDatabaseManager::CreateProcedureManager() {
  return std::make_unique<TCVNLocalProcedureManager>(*this);
}

TCVNProcedureManager* TCVNLocalDatabaseManager::PrepareProcedure(std::u16string_view procedureToPrepare) {
  const std::u16string operation = FormatStr(u"PREPARE PROCEDURE %s", {procedureToPrepare});
  try {
    CheckOpen(operation);
    FSession.CheckDebugRequest(fcPrepareProcedure);
    std::u16string key;
    if (TCVNCachedProcedureManagers* cache = FCaches->Procedures()) {
      TCVNUser* user = FSession.CurrentUser();
      key = TCVNCachedPreparedManagers::MakeKey(procedureToPrepare, user != nullptr ? user->Name() : u"",
                                                FDatabase.Name());
      if (TCVNPreparedManager* cached = cache->Get(key)) {
        auto* manager = static_cast<TCVNLocalProcedureManager*>(cached);
        try {
          FCatalogManager->BeginRead();
          const TCVNFinally endRead([this] { FCatalogManager->EndRead(); });
          CheckRoutineExecute(FindStatementRoutine(procedureToPrepare), manager->Operation());
        } catch (...) {
          cache->Put(*manager);
          throw;
        }
        FCaches->NoteProcedureHit();
        // A call procedural SQL made and gave back is a client's call now:
        // it reports its status and hands out its result set.
        manager->SetInRoutine(false);
        return manager;
      }
    }
    std::unique_ptr<TCVNLocalProcedureManager> manager = CreateProcedureManager();
    FCatalogManager->BeginRead();
    try {
      manager->Prepare(procedureToPrepare);
    } catch (...) {
      FCatalogManager->EndRead();
      throw;
    }
    FCatalogManager->EndRead();
    // The routine's manager takes the catalog read it holds itself; the call
    // keeps it open (its body prepared, its parameter values alive) until it goes.
    TCVNRoutineManager* routineManager = OpenRoutine({}, procedureToPrepare);
    manager->SetRoutineManager(routineManager,
                               routineManager != nullptr ? &routineManager->Routine() : nullptr);
    TCVNLocalProcedureManager* prepared = manager.get();
    if (!FCaches->Procedures()) {
      ProcedureManagers().AddObject(prepared, false);
      manager.release();  // NOLINT: the handle table owns it until FreeProcedureManager
      return prepared;
    }
    FCaches->ForgetProcedureToBeReused();
    FCaches->Procedures()->Add(key, std::move(manager));
    try {
      ProcedureManagers().AddObject(prepared, false);
    } catch (...) {
      // Idle in the cache, freed by its next clear.
      FCaches->Procedures()->Put(*prepared);
      throw;
    }
    FCaches->NoteProcedureMiss();
    return prepared;
  } catch (const std::exception& error) {
    FSession.LogException(error, fcPrepareProcedure);
    RaiseAtBoundary(error);
  }
}

TCVNRoutine& TCVNLocalDatabaseManager::FindStatementRoutine(std::u16string_view routineName) {
  TCVNConfigObject* routine = FCatalog->FindRoutine(routineName, false, false);
  if (routine == nullptr) routine = FCatalog->FindRoutine(routineName, true, true);
  return static_cast<TCVNRoutine&>(*routine);
}

void TCVNLocalDatabaseManager::CheckRoutineExecute(TCVNRoutine& routine, std::u16string_view operation) {
  FSession.CheckPrivilege(routine, prExecute, operation);
}

void TCVNLocalDatabaseManager::CheckStatementRequest(int32_t requestCode) {
  FSession.CheckDebugRequest(requestCode);
}

void TCVNLocalDatabaseManager::CatchUpCatalog() {
  // The users and roles first: the catalog's rights name them.
  FSession.CatchUpConfiguration();
  FCatalogManager->CatchUp();
}

void TCVNLocalDatabaseManager::PushRoutineUser(TCVNRoutine& routine) {
  TCVNUser* owner = routine.GetOwner();
  if (owner == nullptr)
    throw ECVNException(CVN_ERROR_NOT_FOUND, FormatStr(u"The owner of the %s %s does not exist",
                                                       {routine.GetTypeName(), routine.Name()}));
  FSession.PushCurrentUser(owner);
}

void TCVNLocalDatabaseManager::PopRoutineUser() { FSession.PopCurrentUser(); }

void TCVNLocalDatabaseManager::CloseStatementRoutine(TCVNRoutineManager& manager) noexcept {
  // Closing the database closes its routine managers before it frees the
  // prepared calls: a manager no longer in the list is gone.
  if (!FRoutineManagers) return;
  int32_t handle = 0;
  TCVNSchemaObjectManager* listed = nullptr;
  while (FRoutineManagers->NextManager(handle, listed)) {
    if (listed != &manager) continue;
    try {
      CloseRoutine(manager);
    } catch (const std::exception& error) {
      FSession.LogException(error, fcFreeProcedure);
    }
    return;
  }
}

std::unique_ptr<TCVNLocalCursor> TCVNLocalDatabaseManager::OpenTableReference(TCVNExprToken& tableToken) {
  const TCVNString& databaseName = tableToken.DatabaseName();
  if (!databaseName.empty() && !SameTextIgnoreCase(databaseName, FDatabase.Name()))
    return OpenOtherDatabaseTable(tableToken);
  // A table, or a view through its manager, in the schema the entry names
  // (Information or Default; none: Default).
  TCVNVirtualTableManager& manager =
      OpenVirtualTableManager(tableToken.SourceName(), tableToken.Name(), false);
  const int32_t uses = manager.UseCount();
  try {
    return manager.CreateCursor(tableToken.Name(), false, false, false);
  } catch (...) {
    // A cursor that was made gave the use back when it went.
    if (manager.UseCount() == uses) CloseVirtualTableManager(manager);
    throw;
  }
}

std::unique_ptr<TCVNLocalCursor> TCVNLocalDatabaseManager::OpenOtherDatabaseTable(TCVNExprToken& tableToken) {
  // The other database (the configuration's, for one) is opened shared by the
  // session, as the current user may open it, and the table is opened there,
  // by that database's own managers: its table manager, its rows and its
  // information tables' fills stay that database's. The database stays open
  // until the reference is closed, after its cursor went.
  TCVNLocalExprEvaluator* evaluator = StatementEvaluator();
  if (evaluator == nullptr)
    throw ECVNException(CVN_ERROR_STATEMENT,
                        FormatStr(u"The table %s of the database %s cannot be opened: the session runs no "
                                  u"statements",
                                  {tableToken.Name(), tableToken.DatabaseName()}));
  TCVNDatabaseManager* other = evaluator->Services().OpenDatabase(tableToken.DatabaseName());
  try {
    auto* local = dynamic_cast<TCVNLocalDatabaseManager*>(other);
    if (local == nullptr || local == this)
      throw ECVNException(CVN_ERROR_NOT_FOUND,
                          FormatStr(u"The table %s of the database %s cannot be opened in this session",
                                    {tableToken.Name(), tableToken.DatabaseName()}));
    std::unique_ptr<TCVNLocalCursor> cursor = local->OpenTableReference(tableToken);
    FOtherDatabases.push_back({&tableToken, other});
    return cursor;
  } catch (...) {
    Quietly([&] { other->Close(false); });
    throw;
  }
}

void TCVNLocalDatabaseManager::CloseTableReference(TCVNExprToken& tableToken) {
  // The table's use went with its cursor; the other database opened for the
  // reference (the latest one of that token) is closed once.
  for (auto opened = FOtherDatabases.rbegin(); opened != FOtherDatabases.rend(); ++opened) {
    if (opened->Token != &tableToken) continue;
    TCVNDatabaseManager* other = opened->Database;
    FOtherDatabases.erase(std::next(opened).base());
    other->Close(false);
    return;
  }
}

void TCVNLocalDatabaseManager::FillTableFromQuery(std::u16string_view tableName, TCVNExprToken& query) {
  TCVNLocalExprEvaluator* evaluator = StatementEvaluator();
  if (evaluator == nullptr)
    throw ECVNException(
        CVN_ERROR_STATEMENT,
        FormatStr(u"The table %s cannot be filled: the session runs no statements", {tableName}));
  // The manager outlives its result cursor.
  TCVNQueryManager manager(*evaluator, query, *this);
  manager.SetWantLiveResult(false);
  std::unique_ptr<TCVNLocalCursor> rows;
  bool foundChanges = false;
  const bool completed = manager.Execute(true, u"FillQuery", true, false, rows, foundChanges, false);
  if (!completed)
    throw ECVNException(CVN_ERROR_STATEMENT,
                        FormatStr(u"The filling of the table %s was stopped", {tableName}));
  if (!rows) return;
  TCVNExprToken reference(ttTABLEREF, toNONE);
  reference.SetName(TCVNString(tableName));
  std::unique_ptr<TCVNLocalCursor> target = OpenTableReference(reference);
  std::unique_ptr<TCVNCursorRow> source = rows->CreateRow(true);
  std::unique_ptr<TCVNCursorRow> row = target->CreateRow(false);
  // Column 0 of the table is its hidden row ID.
  const int32_t count = std::min(rows->CursorColumns().Count(), target->Columns().Count() - 1);
  target->BeginUpdate();
  try {
    while (rows->RowNumber() != 0 && !rows->EoF()) {
      rows->GetCurrentRow(*source, false);
      if (source->Status() != TCVNRowsetRow::StatusDeleted) {
        target->InitializeRow(*row);
        for (int32_t i = 0; i < count; ++i) {
          const TCVNColumn* column = rows->CursorColumns().GetCursorColumn(i).SourceColumn();
          if (column != nullptr)
            row->Values().Value(i + 1).Assign(source->Values().Value(column->Position()));
        }
        target->Insert(*row);
      }
      rows->Next();
    }
    target->EndUpdate();
  } catch (...) {
    // The fill's own error is the one to report.
    Quietly([&] { target->AbortUpdate(); });
    throw;
  }
}

void TCVNLocalDatabaseManager::GiveCursorTableUse(TCVNLocalCursor& cursor) {
  TCVNCursorTableManager& tableManager = cursor.TableManager();
  // Mostly a table of the database, told by its exact class without a
  // search of the class tree (a prepared query's live result comes here at
  // every run).
  TCVNDatabaseTableManager* manager = typeid(tableManager) == typeid(TCVNDatabaseTableManager)
                                          ? static_cast<TCVNDatabaseTableManager*>(&tableManager)
                                          : nullptr;
  // A live cursor of a view shows the view.
  if (manager == nullptr) {
    if (auto* view = dynamic_cast<TCVNViewManager*>(&tableManager)) {
      OpenViewManager(view->View(), false);
      cursor.TakeTableUse();
      return;
    }
    manager = dynamic_cast<TCVNDatabaseTableManager*>(&tableManager);
  }
  if (manager == nullptr)
    throw std::logic_error("GiveCursorTableUse: a cursor over no table of the database");
  TCVNBaseTable& table = manager->Table();
  const bool temporary = table.Temporary() || table.TemporaryForSession();
  OpenTableManager(table, temporary || table.Maintenance() ? ltNone : ltShared);
  cursor.TakeTableUse();
}

TCVNCursor* TCVNLocalDatabaseManager::AdoptStatementCursor(std::unique_ptr<TCVNLocalCursor> cursor,
                                                           bool liveResult) {
  // Without the use, the cursor goes giving back none.
  if (liveResult) GiveCursorTableUse(*cursor);
  Cursors().AddObject(cursor.get(), false);
  return cursor.release();  // NOLINT: the cursor table owns it until FreeCursor or the close
}

std::unique_ptr<TCVNDDLDatabase> TCVNLocalDatabaseManager::StatementDDLDatabase() {
  return std::make_unique<TCVNLocalDDLDatabase>(*this);
}

TCVNDDLSession* TCVNLocalDatabaseManager::StatementDDLSession() {
  if (TCVNDDLSession* session = FSession.DDLSession()) return session;
  if (!FDDLSession) FDDLSession = std::make_unique<TCVNLocalDDLSession>(FSession);
  return FDDLSession.get();
}

bool TCVNLocalDatabaseManager::CheckProgressInterval() {
  // A stop ends the statement with an exception rather than a false answer:
  // a sub-query or a view whose build answered false would leave its result
  // cut short under a statement that goes on with it.
  FSession.CheckStatementStop();
  return true;
}

void TCVNLocalDatabaseManager::BeginStatementRead() { FCatalogManager->BeginRead(); }

void TCVNLocalDatabaseManager::EndStatementRead() { FCatalogManager->EndRead(); }

TCVNUser* TCVNLocalDatabaseManager::StatementUser() { return FSession.CurrentUser(); }

int32_t TCVNLocalDatabaseManager::StatementCharacterSet() const { return FCatalogManager->CharacterSet(); }

void TCVNLocalDatabaseManager::StatementExecuted(const std::function<std::u16string()>& text,
                                                 int32_t affectedRows, uint32_t elapsedTime) {
  const TCVNEngineManagerSettings& settings = FSession.EngineSettings();
  if (!settings.StatementLogging || elapsedTime < settings.MinStatementExecutionTime()) return;
  TCVNLoggedStatements* logged = FSession.LoggedStatements();
  if (logged == nullptr) return;
  TCVNUser* user = FSession.CurrentUser();
  logged->Add(user != nullptr ? user->Name() : u"", FSession.SessionProcessName(), affectedRows, elapsedTime,
              text(), FDatabase.Name(), u"", FSession.SessionName(), FSession.SessionHandle());
}

void TCVNLocalDatabaseManager::ReportCallStatus(int32_t kind, std::u16string_view typeName,
                                                uint32_t elapsedTime) {
  const TCVNStatusKind status = kind == CVN_CALL_STATUS_STARTING  ? skStarting
                                : kind == CVN_CALL_STATUS_STOPPED ? skNotCompleted
                                                                  : skCompleted;
  FSession.StatusMessage(ExecuteStatusText(status, typeName, 0, false, elapsedTime, true));
}

void TCVNLocalDatabaseManager::StartCallProgress() { FSession.StartProgress(); }

void TCVNLocalDatabaseManager::EndCallProgress() { FSession.EndProgress(); }

uint32_t TCVNLocalDatabaseManager::CallProgressTime() { return FSession.TotalProgressTime(); }

void TCVNLocalDatabaseManager::StatementFailed(const std::exception& error, int32_t functionCode) {
  FSession.LogException(error, functionCode);
}

}  // namespace cvn
