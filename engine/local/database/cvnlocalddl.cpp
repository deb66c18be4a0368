/*
 * Carries the object definition handlers' calls over to one local database manager, mostly with
 * their arguments unchanged. Work on an object comes in steps: a begin call hands out the object
 * to fill in, and the matching end or cancel call takes it back by move, so a caller whose pointer
 * went into an end call holds null afterwards. Two fields link separate calls: the name of the
 * created table, which a later drop consults, and the failure mark of the last table alteration,
 * which a later cancel consults. Loads, migration and table transfer do more than forward, since
 * they open stores, check rights or evaluate expressions first.
 */
#include "engine/local/database/cvnlocalddl.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/modules/cvnmigrator.h"
#include "engine/catalog/routines/cvnroutine.h"
#include "engine/catalog/tables/cvntrigger.h"
#include "engine/catalog/views/cvnview.h"
#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/exec/eval/cvnevaluator.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/local/schema/cvnvirtualtable.h"
#include "engine/local/stores/cvnstoremgr.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/transfer/cvntransfer.h"

namespace cvn {

std::unique_ptr<TCVNBaseTable> TCVNLocalDDLDatabase::BeginCreateTable(std::u16string_view newTableName) {
  return FDatabase.BeginCreateTable(newTableName);
}

// The sessionScope choice is made here only; EndCreateTemporaryTable is not told it again.
std::unique_ptr<TCVNBaseTable> TCVNLocalDDLDatabase::BeginCreateTemporaryTable(
    std::u16string_view newTableName, bool sessionScope) {
  return FDatabase.BeginCreateTemporaryTable(newTableName, sessionScope);
}

// The name is copied out before the move, because newTable is null once the manager has taken it.
// It is stored only after the manager returns: if the manager throws, FCreatedTableName keeps its
// former value, and a later DropTable does not mistake some other table of that name for one made
// here.
void TCVNLocalDDLDatabase::EndCreateTable(std::unique_ptr<TCVNBaseTable> newTable) {
  const std::u16string name = newTable != nullptr ? newTable->Name() : std::u16string();
  FDatabase.EndCreateTable(std::move(newTable));
  FCreatedTableName = name;
}

// Records no name, so ending a temporary table does not make a later DropTable count as taking
// back a create.
void TCVNLocalDDLDatabase::EndCreateTemporaryTable(std::unique_ptr<TCVNBaseTable> newTable) {
  FDatabase.EndCreateTemporaryTable(std::move(newTable));
}

// A null pointer means that EndCreateTable has already taken the table, so nothing is left to
// cancel. The other create cancels, and the alter cancels for triggers, views and routines, use
// the same test; CancelAlterTable cannot.
void TCVNLocalDDLDatabase::CancelCreateTable(std::unique_ptr<TCVNBaseTable> newTable) {
  if (newTable) FDatabase.CancelCreateTable(std::move(newTable));
}

void TCVNLocalDDLDatabase::CancelCreateTemporaryTable(std::unique_ptr<TCVNBaseTable> newTable) {
  if (newTable) FDatabase.CancelCreateTemporaryTable(std::move(newTable));
}

// Without data the query is not touched at all, neither run nor checked here.
void TCVNLocalDDLDatabase::FillTableFromQuery(std::u16string_view tableName, TCVNExprToken& query,
                                              bool withData) {
  if (withData) FDatabase.FillTableFromQuery(tableName, query);
}

namespace {

// Turns the false result of a load into an exception. The loads report a stop through their return
// value, and without this the statement would go on as if the table had been filled completely.
void RefuseStoppedLoad(bool completed, std::u16string_view tableName) {
  if (!completed)
    throw ECVNException(CVN_ERROR_STATEMENT,
                        FormatStr(u"The filling of the table %s was stopped", {tableName}));
}

}  // namespace

void TCVNLocalDDLDatabase::LoadUpdatesIntoTable(std::u16string_view updatesName,
                                                std::u16string_view storeName,
                                                std::u16string_view tableName) {
  TCVNStoreFileAccess& access = FDatabase.Session().OpenTransferStore(storeName);
  // Set up before the cast below is tested, so the store is closed on each way out: after a
  // finished load, after a stopped one and when the store is refused.
  TCVNFinally close([&access] { access.Close(false); });
  // The manager's load needs the local store class itself, not just the file access interface. The
  // pointer form of the cast gives null for another implementation, which becomes a statement
  // error naming the store.
  auto* store = dynamic_cast<TCVNLocalStoreManager*>(&access);
  if (store == nullptr)
    throw ECVNException(CVN_ERROR_STATEMENT,
                        FormatStr(u"The store %s cannot be opened in this session", {storeName}));
  RefuseStoppedLoad(FDatabase.LoadUpdatesIntoTable(*store, updatesName, {}, tableName), tableName);
}

// Opens no store, so there is nothing to close here. The list is handed on as it is, even when
// empty.
void TCVNLocalDDLDatabase::LoadPublishedUpdatesIntoTable(const std::vector<std::u16string>& tablesToLoad,
                                                         std::u16string_view tableName) {
  RefuseStoppedLoad(FDatabase.LoadPublishedUpdatesIntoTable(tablesToLoad, tableName), tableName);
}

// Gives a reference, since the existing table stays with the manager. The changes belong on the
// copy from CreateMaintenanceTable, which then goes to EndAlterTable or CancelAlterTable.
TCVNBaseTable& TCVNLocalDDLDatabase::BeginAlterTable(std::u16string_view existingTableName) {
  return FDatabase.BeginAlterTable(existingTableName);
}

std::unique_ptr<TCVNBaseTable> TCVNLocalDDLDatabase::CreateMaintenanceTable(TCVNBaseTable& existingTable) {
  return FDatabase.MakeAlterCopy(existingTable);
}

// Ownership of newTable is given up whether the call succeeds or fails, so the caller's null
// pointer alone cannot tell CancelAlterTable what happened. FAlterEndFailed supplies the
// difference.
void TCVNLocalDDLDatabase::EndAlterTable(TCVNBaseTable& existingTable,
                                         std::unique_ptr<TCVNBaseTable> newTable) {
  // Cleared first, so that a failure left from an earlier alteration cannot make the cancel of
  // this one do nothing.
  FAlterEndFailed = false;
  try {
    FDatabase.EndAlterTable(existingTable, std::move(newTable));
  } catch (...) {
    FAlterEndFailed = true;
    // Rethrows the same exception, so the handler sees the manager's own error.
    throw;
  }
}

// There are three cases. With a copy, the cancel goes to the manager and the mark is not looked
// at. Without a copy but with the mark set, the mark is cleared and nothing else happens. Without
// a copy or a mark, the manager is still called, with a null table, to withdraw the begun update.
// A plain null test as in the other cancels would lose that last case.
void TCVNLocalDDLDatabase::CancelAlterTable(TCVNBaseTable& existingTable,
                                            std::unique_ptr<TCVNBaseTable> newTable) {
  // Without a copy the alteration either failed in its end step, which has
  // undone it, or before the copy was made, when the update begun must go.
  if (!newTable && std::exchange(FAlterEndFailed, false)) return;
  FDatabase.CancelAlterTable(existingTable, std::move(newTable));
}

void TCVNLocalDDLDatabase::DropTable(std::u16string_view tableName) {
  // The comparison ignores case: after creating Orders, a drop of ORDERS passes true. The test for
  // an empty name keeps a drop from matching when no table has been created. The recorded name is
  // replaced only by another EndCreateTable.
  const bool undoingCreate = !FCreatedTableName.empty() && SameTextIgnoreCase(tableName, FCreatedTableName);
  FDatabase.DropTable(tableName, undoingCreate);
}

void TCVNLocalDDLDatabase::RenameTable(std::u16string_view existingTableName,
                                       std::u16string_view newTableName) {
  FDatabase.RenameTable(existingTableName, newTableName);
}

// existingTable is an output: the manager sets the caller's pointer to the table, which
// EndCreateIndex or CancelCreateIndex then needs along with the index.
std::unique_ptr<TCVNIndex> TCVNLocalDDLDatabase::BeginCreateIndex(std::u16string_view tableName,
                                                                  TCVNVirtualTable*& existingTable,
                                                                  std::u16string_view newIndexName) {
  return FDatabase.BeginCreateIndex(tableName, existingTable, newIndexName);
}

void TCVNLocalDDLDatabase::EndCreateIndex(TCVNVirtualTable& existingTable,
                                          std::unique_ptr<TCVNIndex> newIndex, bool backupFile) {
  FDatabase.EndCreateIndex(existingTable, std::move(newIndex), backupFile);
}

void TCVNLocalDDLDatabase::CancelCreateIndex(TCVNVirtualTable& existingTable,
                                             std::unique_ptr<TCVNIndex> newIndex) {
  if (newIndex) FDatabase.CancelCreateIndex(existingTable, std::move(newIndex));
}

void TCVNLocalDDLDatabase::DropIndex(std::u16string_view tableName, std::u16string_view indexName,
                                     bool backupFile) {
  FDatabase.DropIndex(tableName, indexName, backupFile);
}

void TCVNLocalDDLDatabase::RenameIndex(std::u16string_view tableName, std::u16string_view indexName,
                                       std::u16string_view newIndexName) {
  FDatabase.RenameIndex(tableName, indexName, newIndexName);
}

std::unique_ptr<TCVNTrigger> TCVNLocalDDLDatabase::BeginCreateTrigger(std::u16string_view tableName,
                                                                      TCVNVirtualTable*& existingTable,
                                                                      std::u16string_view newTriggerName) {
  return FDatabase.BeginCreateTrigger(tableName, existingTable, newTriggerName);
}

// newTrigger must not be null, as it is read before being handed over.
void TCVNLocalDDLDatabase::EndCreateTrigger(TCVNVirtualTable& existingTable,
                                            std::unique_ptr<TCVNTrigger> newTrigger) {
  // Stays empty unless a position was asked for, which lets the manager tell "no position given"
  // from a real number. A trigger with PositionChanged set and Position 2 passes 2; with
  // PositionChanged unset the 2 is not passed. It must be read before the move in the call below.
  std::optional<int32_t> position;
  if (newTrigger->PositionChanged()) position = newTrigger->Position();
  FDatabase.EndCreateTrigger(existingTable, std::move(newTrigger), position);
}

void TCVNLocalDDLDatabase::CancelCreateTrigger(TCVNVirtualTable& existingTable,
                                               std::unique_ptr<TCVNTrigger> newTrigger) {
  if (newTrigger) FDatabase.CancelCreateTrigger(existingTable, std::move(newTrigger));
}

// Fills in two outputs, the table and the trigger as it stands, and returns a separate object for
// the new definition. EndAlterTrigger and CancelAlterTrigger need all three.
std::unique_ptr<TCVNTrigger> TCVNLocalDDLDatabase::BeginAlterTrigger(std::u16string_view tableName,
                                                                     TCVNVirtualTable*& existingTable,
                                                                     std::u16string_view existingTriggerName,
                                                                     TCVNTrigger*& existingTrigger) {
  return FDatabase.BeginAlterTrigger(tableName, existingTable, existingTriggerName, existingTrigger);
}

// Unlike EndCreateTrigger, passes no separate position; the manager gets only what newTrigger
// itself carries.
void TCVNLocalDDLDatabase::EndAlterTrigger(TCVNVirtualTable& existingTable, TCVNTrigger& existingTrigger,
                                           std::unique_ptr<TCVNTrigger> newTrigger) {
  FDatabase.EndAlterTrigger(existingTable, existingTrigger, std::move(newTrigger));
}

void TCVNLocalDDLDatabase::CancelAlterTrigger(TCVNVirtualTable& existingTable, TCVNTrigger& existingTrigger,
                                              std::unique_ptr<TCVNTrigger> newTrigger) {
  if (newTrigger) FDatabase.CancelAlterTrigger(existingTable, existingTrigger, std::move(newTrigger));
}

std::unique_ptr<TCVNView> TCVNLocalDDLDatabase::BeginCreateView(std::u16string_view newViewName) {
  return FDatabase.BeginCreateView(newViewName);
}

void TCVNLocalDDLDatabase::EndCreateView(std::unique_ptr<TCVNView> newView) {
  FDatabase.EndCreateView(std::move(newView));
}

void TCVNLocalDDLDatabase::CancelCreateView(std::unique_ptr<TCVNView> newView) {
  if (newView) FDatabase.CancelCreateView(std::move(newView));
}

// existingView is set to the view as it stands, while the returned object holds the new definition
// and belongs to the caller until the end or cancel.
std::unique_ptr<TCVNView> TCVNLocalDDLDatabase::BeginAlterView(std::u16string_view existingViewName,
                                                               TCVNView*& existingView) {
  return FDatabase.BeginAlterView(existingViewName, existingView);
}

void TCVNLocalDDLDatabase::EndAlterView(TCVNView& existingView, std::unique_ptr<TCVNView> newView) {
  FDatabase.EndAlterView(existingView, std::move(newView));
}

void TCVNLocalDDLDatabase::CancelAlterView(TCVNView& existingView, std::unique_ptr<TCVNView> newView) {
  if (newView) FDatabase.CancelAlterView(existingView, std::move(newView));
}

// Functions and procedures differ only at the begin: both finish through EndCreateRoutine or
// CancelCreateRoutine, which are not told the kind.
std::unique_ptr<TCVNRoutine> TCVNLocalDDLDatabase::BeginCreateFunction(std::u16string_view newFunctionName) {
  return FDatabase.BeginCreateFunction(newFunctionName);
}

std::unique_ptr<TCVNRoutine> TCVNLocalDDLDatabase::BeginCreateProcedure(
    std::u16string_view newProcedureName) {
  return FDatabase.BeginCreateProcedure(newProcedureName);
}

void TCVNLocalDDLDatabase::EndCreateRoutine(std::unique_ptr<TCVNRoutine> newRoutine) {
  FDatabase.EndCreateRoutine(std::move(newRoutine));
}

void TCVNLocalDDLDatabase::CancelCreateRoutine(std::unique_ptr<TCVNRoutine> newRoutine) {
  if (newRoutine) FDatabase.CancelCreateRoutine(std::move(newRoutine));
}

// As with creation, the kind matters only here; EndAlterRoutine and CancelAlterRoutine serve
// functions and procedures alike.
std::unique_ptr<TCVNRoutine> TCVNLocalDDLDatabase::BeginAlterFunction(std::u16string_view functionName,
                                                                      TCVNRoutine*& existingRoutine) {
  return FDatabase.BeginAlterFunction(functionName, existingRoutine);
}

std::unique_ptr<TCVNRoutine> TCVNLocalDDLDatabase::BeginAlterProcedure(std::u16string_view procedureName,
                                                                       TCVNRoutine*& existingRoutine) {
  return FDatabase.BeginAlterProcedure(procedureName, existingRoutine);
}

void TCVNLocalDDLDatabase::EndAlterRoutine(TCVNRoutine& existingRoutine,
                                           std::unique_ptr<TCVNRoutine> newRoutine) {
  FDatabase.EndAlterRoutine(existingRoutine, std::move(newRoutine));
}

void TCVNLocalDDLDatabase::CancelAlterRoutine(TCVNRoutine& existingRoutine,
                                              std::unique_ptr<TCVNRoutine> newRoutine) {
  if (newRoutine) FDatabase.CancelAlterRoutine(existingRoutine, std::move(newRoutine));
}

void TCVNLocalDDLDatabase::DropTrigger(std::u16string_view tableName, std::u16string_view triggerName) {
  FDatabase.DropTrigger(tableName, triggerName);
}

void TCVNLocalDDLDatabase::RenameTrigger(std::u16string_view tableName, std::u16string_view triggerName,
                                         std::u16string_view newTriggerName) {
  FDatabase.RenameTrigger(tableName, triggerName, newTriggerName);
}

void TCVNLocalDDLDatabase::DropView(std::u16string_view viewName) { FDatabase.DropView(viewName); }

void TCVNLocalDDLDatabase::RenameView(std::u16string_view existingViewName, std::u16string_view newViewName) {
  FDatabase.RenameView(existingViewName, newViewName);
}

// Drops and renames keep functions and procedures apart, because they pass only names and no
// routine object.
void TCVNLocalDDLDatabase::DropFunction(std::u16string_view functionName) {
  FDatabase.DropFunction(functionName);
}

void TCVNLocalDDLDatabase::RenameFunction(std::u16string_view functionName,
                                          std::u16string_view newFunctionName) {
  FDatabase.RenameFunction(functionName, newFunctionName);
}

void TCVNLocalDDLDatabase::DropProcedure(std::u16string_view procedureName) {
  FDatabase.DropProcedure(procedureName);
}

void TCVNLocalDDLDatabase::RenameProcedure(std::u16string_view procedureName,
                                           std::u16string_view newProcedureName) {
  FDatabase.RenameProcedure(procedureName, newProcedureName);
}

// The interface carries the object type as a plain integer. The cast does not check its range, so
// the caller must pass a value of TCVNPrivilegedCatalogObjectType.
TCVNPrivilegeSet TCVNLocalDDLDatabase::GrantPrivilege(std::u16string_view authorizationName,
                                                      std::u16string_view objectName, int32_t objectType,
                                                      int32_t privilegeToGrant) {
  return FDatabase.GrantPrivilege(authorizationName, objectName,
                                  static_cast<TCVNPrivilegedCatalogObjectType>(objectType), privilegeToGrant);
}

TCVNPrivilegeSet TCVNLocalDDLDatabase::RevokePrivilege(std::u16string_view authorizationName,
                                                       std::u16string_view objectName, int32_t objectType,
                                                       int32_t privilegeToRevoke) {
  return FDatabase.RevokePrivilege(authorizationName, objectName,
                                   static_cast<TCVNPrivilegedCatalogObjectType>(objectType),
                                   privilegeToRevoke);
}

// Verifying and repairing are one operation of the manager; its second argument, false here and
// true in RepairTable, decides whether it repairs.
bool TCVNLocalDDLDatabase::VerifyTable(std::u16string_view tableName, bool structureOnly) {
  return FDatabase.VerifyTable(tableName, false, structureOnly);
}

bool TCVNLocalDDLDatabase::RepairTable(std::u16string_view tableName, bool structureOnly) {
  return FDatabase.VerifyTable(tableName, true, structureOnly);
}

void TCVNLocalDDLDatabase::OptimizeTable(std::u16string_view tableName, std::u16string_view indexName,
                                         bool backupFiles) {
  FDatabase.OptimizeTable(tableName, indexName, backupFiles);
}

void TCVNLocalDDLDatabase::Migrate(std::u16string_view migratorName, TCVNExprToken& parameters,
                                   bool migrateData, std::u16string_view startTableName) {
  // A migrator is a loaded library whose statements then run here: only an
  // administrator may start one.
  FDatabase.Session().CheckAdministrator(FormatStr(u"MIGRATE FROM %s", {migratorName}));
  // A configuration of another class, or none, gives null and is reported as a migrator that does
  // not exist.
  auto* config = dynamic_cast<TCVNConfig*>(FDatabase.Database().Config());
  if (config == nullptr) throw ECVNException(TCVNErrorTemplate::NotExists, {u"migrator", migratorName});
  // The result is dereferenced at once, so the lookup has to throw for an unknown name rather than
  // return null. The cast is unchecked and relies on the list holding nothing but migrators.
  auto& migrator = static_cast<TCVNMigrator&>(*config->Migrators().FindByName(migratorName, true));
  // Each "name = expression" of the statement, evaluated with the session's
  // evaluator (a plain one where the session has none), into the module's
  // parameter of that name.
  const auto setParameters = [&](TCVNParamValues& values) {
    TCVNExprEvaluator plain(FDatabase.StatementCharacterSet());
    TCVNExprEvaluator* evaluator = FDatabase.Session().SessionEvaluator();
    if (evaluator == nullptr) evaluator = &plain;
    // With no assignments in the statement the loop does nothing, and the module's parameters keep
    // the values they came with.
    for (int32_t i = 0; i < parameters.NumArguments(); ++i) {
      TCVNExprToken& assignment = *parameters.Argument(i);
      // Evaluation leaves its result in the right token, so it must come before Value() is read.
      // For batch = 2 + 3, the left token gives the name batch and the right one holds 5
      // afterwards, which is assigned to the parameter batch.
      evaluator->Evaluate(assignment.RightToken());
      values.FindByName(assignment.LeftToken()->Name()).Assign(*assignment.RightToken()->Value());
    }
  };
  // setParameters refers to this method's locals and parameters, so the manager may call it only
  // while Migrate is running and must not keep it.
  FDatabase.Migrate(migrator, setParameters, migrateData, startTableName);
}

void TCVNLocalDDLDatabase::ExportTable(const TCVNTableTransfer& transfer) { TransferTable(transfer, false); }

void TCVNLocalDDLDatabase::ImportTable(const TCVNTableTransfer& transfer) { TransferTable(transfer, true); }

// The order matters: open database, table, privilege, cursor, and only then the store. A missing
// right or an unusable table therefore fails before any store is opened, and there is none to
// close on that path.
void TCVNLocalDDLDatabase::TransferTable(const TCVNTableTransfer& transfer, bool import) {
  // Names the operation for the checks below, for example "IMPORT TABLE Orders".
  const std::u16string operation =
      FormatStr(import ? u"IMPORT TABLE %s" : u"EXPORT TABLE %s", {transfer.TableName});
  FDatabase.CheckOpen(operation);
  TCVNVirtualTableManager& manager =
      FDatabase.OpenVirtualTableManager(transfer.SchemaName, transfer.TableName, false);
  // Taken after the open, so it includes the use gained by it. If the count is 3 here and the
  // privilege check throws, it is still 3 and the handler gives the use back. If a cursor was made
  // and destroyed on the way, it is 2, and closing again would take away another user's use.
  const int32_t uses = manager.UseCount();
  // Declared outside the try block because the transfer below works on it; it lives until this
  // method returns or throws.
  std::unique_ptr<TCVNLocalCursor> cursor;
  try {
    // A file written from the table reads its rows; a file read into it
    // inserts them: the current user needs that right on the table.
    manager.CheckPrivilege(import ? prInsert : prSelect, operation);
    // Export in the order of the table's primary key, import in row order.
    cursor = manager.CreateCursor(transfer.TableName, !import, !import, false);
  } catch (...) {
    // A cursor that was made gave the use back when it went.
    if (manager.UseCount() == uses) {
      // The first failure is the one to report.
      Quietly([&] { FDatabase.CloseVirtualTableManager(manager); });
    }
    throw;
  }
  // The transfer closes the store in every case.
  TCVNStoreFileAccess& store = FDatabase.Session().OpenTransferStore(transfer.StoreName);
  // Both directions take the same cursor, store, file, columns and options; only the way the rows
  // move differs.
  if (import)
    ImportFile(*cursor, store, transfer.FileName, transfer.Columns, transfer.Options);
  else
    ExportFile(*cursor, store, transfer.FileName, transfer.Columns, transfer.Options);
}

// Always throws, which lets methods that must return a user or role consist of this call alone. As
// the begin calls for users and roles end here, no object is ever handed out, and the matching
// cancels can be empty.
void TCVNLocalDDLSession::Refuse(std::u16string_view statement) {
  // The statement text becomes part of the message: DROP USER gives "The execution of DROP USER is
  // not available in this session".
  throw ECVNException(CVN_ERROR_NOT_FOUND, u"The execution of " + std::u16string(statement) +
                                               u" is not available in this session");
}

}  // namespace cvn
