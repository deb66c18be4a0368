// The database-level DDL of a local database (TCVNDatabaseDDL): the database's own
// drop and rename, and the creation, alteration, renaming and dropping of
// tables, indexes, triggers, views and routines, with EMPTY TABLE and the
// temporary views of derived tables.

#include "engine/local/database/cvndbddl.h"

#include <algorithm>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/catalog/routines/cvnroutine.h"
#include "engine/catalog/routines/cvnroutines.h"
#include "engine/catalog/security/cvnauthorization.h"
#include "engine/catalog/security/cvnprivilege.h"
#include "engine/catalog/security/cvnsecurityroot.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/catalog/tables/cvnconstraint.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/catalog/tables/cvntables.h"
#include "engine/catalog/tables/cvntrigger.h"
#include "engine/catalog/views/cvnview.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/io/cvnfilepath.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/foundation/value/cvntextform.h"
#include "engine/local/database/cvndbsteps.h"
#include "engine/local/database/cvnlocaldbmgr.h"
#include "engine/local/engine/cvnstatustexts.h"

namespace cvn {

namespace {

using TAction = TCVNStatusAction;

// Gives the DDL methods below the tables, views, procedures and functions of the catalog's default
// schema. The answer refers into the live catalog, so each method asks for it afresh instead of
// holding it in a member. A default schema without collections is a programming error, hence the
// logic_error and not an ECVNException.
TCVNSchemaCollections& Lists(TCVNCatalog& catalog) {
  auto* lists = SchemaCollectionsOf(catalog.DefaultSchema());
  if (lists == nullptr) throw std::logic_error("a catalog's default schema holds schema collections");
  return *lists;
}

// The file beside a database's files that records the collation version its
// locale-collated indexes were built with.
constexpr std::u16string_view CollationRecordFileName = u"CVNDatabase.CVNColl";

// True for a base table that belongs to one session. A view fails the cast and answers false, so
// statements on a view's indexes and triggers go through the transaction and privilege checks and
// write the catalog. Callers use the answer for those decisions; locking and journaling go by
// IsTemporaryTable instead.
bool SessionScoped(const TCVNVirtualTable& table) {
  auto* base = dynamic_cast<const TCVNBaseTable*>(&table);
  return base != nullptr && base->TemporaryForSession();
}

// Wider than SessionScoped: either kind of temporary table counts. The methods below open such a
// table with ltNone in place of a shared or exclusive lock and exchange its files without a
// journal. A table that is Temporary without belonging to the session still has its privileges
// checked and its catalog change written.
bool IsTemporaryTable(const TCVNBaseTable& table) { return table.Temporary() || table.TemporaryForSession(); }

// The privileged list an object of the default schema lives in.
TCVNPrivilegedConfigObjects& PrivilegedList(TCVNConfigObjects& list) {
  // The privileged list type is the one whose GetNewObject takes an owner, which a new or copied
  // view needs. A list of another kind is a programming error.
  auto* privileged = dynamic_cast<TCVNPrivilegedConfigObjects*>(&list);
  if (privileged == nullptr) throw std::logic_error("a schema list holds privileged objects");
  return *privileged;
}

// Narrows an owned object without ever leaving it unowned. The cast is tried while the unique_ptr
// still holds the object, so a wrong kind is destroyed as the exception leaves; only after the
// cast has succeeded is the old pointer released and the new one made.
template <typename T>
std::unique_ptr<T> Downcast(std::unique_ptr<TCVNConfigObject> object) {
  auto* typed = dynamic_cast<T*>(object.get());
  if (typed == nullptr) throw std::logic_error("a list made an object of another kind");
  object.release();
  return std::unique_ptr<T>(typed);
}

// The same narrowing for lists whose GetNewObject returns the privileged type. The static type of
// the argument picks the overload, so callers write Downcast<T> in both cases.
template <typename T>
std::unique_ptr<T> Downcast(std::unique_ptr<TCVNPrivilegedConfigObject> object) {
  auto* typed = dynamic_cast<T*>(object.get());
  if (typed == nullptr) throw std::logic_error("a list made an object of another kind");
  object.release();
  return std::unique_ptr<T>(typed);
}

}  // namespace

// ---- Shared steps ----------------------------------------------------------------------

namespace {

// The status reporting and the catalog update of one DDL statement. Begin
// opens the update; Started reports the start; Store writes the catalog;
// Completed reports success; Failed reports failure (once started) and
// cancels the update. The object is handed from Begin to End or Cancel as
// its state (started and updating), rebuilt there from the same facts.
class TDDLStatement {
 public:
  // One instance covers one phase, so CREATE TABLE makes one in BeginCreateTable and another in
  // EndCreateTable or CancelCreateTable. The constructor and destructor bracket that phase with
  // BeginDefinitionChange and EndDefinitionChange, while the catalog update opened in the first
  // phase stays open between the two.
  TDDLStatement(TCVNDatabaseDDLHost& database, TAction action, std::u16string typeName, std::u16string name)
      : FDatabase(database), FAction(action), FTypeName(std::move(typeName)), FName(std::move(name)) {
    // A session's own objects change without the catalog being written.
    FDatabase.NoteCatalogChange();
    FDatabase.BeginDefinitionChange();
  }
  // Runs on the success, failure and early return paths alike. The change is noted a second time
  // here because the constructor's note came before the catalog was altered, and whatever was
  // derived from it in between would still reflect the old definitions.
  ~TDDLStatement() {
    FDatabase.NoteCatalogChange();
    FDatabase.EndDefinitionChange();
  }
  // Copying is barred because a second destructor would end the same definition change twice.
  TDDLStatement(const TDDLStatement&) = delete;
  TDDLStatement& operator=(const TDDLStatement&) = delete;

  // With sessionOnly the update is given up at once and FUpdating stays false. Store and Failed
  // then leave the catalog manager alone, and the object changes in memory only.
  void BeginUpdate(bool sessionOnly) {
    FDatabase.CatalogManager().BeginUpdate();
    // An object that lives only in this session's catalog: the file is not
    // rewritten.
    if (sessionOnly)
      FDatabase.CatalogManager().CancelUpdate();
    else
      FUpdating = true;
  }
  // For End and Cancel: the update Begin left open.
  void ResumeUpdate(bool sessionOnly) {
    // Asks the catalog manager whether the update is still open, so a phase that finds none
    // neither ends nor cancels one. FStarted is set because the Begin phase has already sent the
    // starting message, and a failure from here on must be answered by a not completed message.
    FUpdating = !sessionOnly && FDatabase.CatalogManager().Updating();
    FStarted = true;
  }
  // FStarted follows the message, so a statement whose start could not be reported does not report
  // its end either. Checks that fail before this call raise their error without any status
  // message.
  void Started() {
    FDatabase.Session().StatusMessage(Text(skStarting));
    FStarted = true;
  }
  // A statement with texts of its own (GRANT, REVOKE).
  void SetTexts(std::function<std::u16string(TCVNStatusKind)> texts) { FTexts = std::move(texts); }
  // Ends the open update, which writes the catalog. It does nothing for a session's own object, so
  // the methods call it without testing the scope first.
  void Store() {
    if (!FUpdating) return;
    // Not every change reaches the catalog's own flag (a privilege marks
    // only its object): the statement's change is written regardless.
    FDatabase.Catalog().SetModified(true);
    // FUpdating is cleared only after EndUpdate has returned. If the write raises, the flag is
    // still true and Failed cancels the update.
    FDatabase.CatalogManager().EndUpdate();
    FUpdating = false;
  }
  void Completed() { FDatabase.Session().StatusMessage(Text(skCompleted)); }
  // Reports first and cancels second, each under its own Quietly, so a failing status message
  // cannot keep the update from being cancelled. It is noexcept because it runs inside catch
  // handlers that go on to raise the original error. Without an open update only the message is
  // sent.
  void Failed() noexcept {
    if (FStarted) Quietly([&] { FDatabase.Session().StatusMessage(Text(skNotCompleted)); });
    if (FUpdating) Quietly([&] { FDatabase.CatalogManager().CancelUpdate(); });
    FUpdating = false;
  }
  // The statement starts with the name as the user typed it. Verification and optimization replace
  // it with the catalog's own spelling once the table is found, before the starting message is
  // sent.
  void SetName(std::u16string name) { FName = std::move(name); }
  void SetTypeName(std::u16string typeName) { FTypeName = std::move(typeName); }

 private:
  // Texts set by SetTexts win over the standard ones made from the action, type and name. Name and
  // type are read at the moment of each message, so a later SetName or SetTypeName shows in the
  // messages that follow.
  std::u16string Text(TCVNStatusKind kind) const {
    return FTexts ? FTexts(kind) : ObjectStatusText(FAction, kind, FTypeName, FName);
  }

  TCVNDatabaseDDLHost& FDatabase;
  // Empty unless SetTexts was called; Text tests it before the call.
  std::function<std::u16string(TCVNStatusKind)> FTexts;
  TAction FAction;
  std::u16string FTypeName;
  std::u16string FName;
  // Whether a not completed message is owed on failure: set by Started in the first phase and by
  // ResumeUpdate in a later one.
  bool FStarted = false;
  // Whether this instance has to end or cancel the catalog manager's update. Store and Failed
  // clear it, so an update is not closed twice by one instance.
  bool FUpdating = false;
};

}  // namespace

namespace {

// A file step answered that its progress check stopped it: the statement
// ends as not completed, without an error.
struct TStopped {};

// Runs a statement's steps; a failure is reported, the update cancelled, the
// error logged with functionCode and raised again.
template <typename TSteps>
auto RunStatement(TCVNDatabaseDDLHost& database, TDDLStatement& statement, int32_t functionCode, TSteps steps)
    -> decltype(steps()) {
  // Steps report their own success through Completed, since only they know the moment after which
  // nothing can fail. This wrapper adds the failure half: message and cancelled update first, then
  // the log entry, then the same exception again for the caller.
  try {
    return steps();
  } catch (const TStopped&) {
    statement.Failed();
    // A void statement ends here as stopped, with no error for the caller. One that returns a
    // value has none to give, so TStopped travels on; the steps in this code that throw it are all
    // void.
    if constexpr (std::is_void_v<decltype(steps())>) return;
    throw;
  } catch (const std::exception& error) {
    statement.Failed();
    // The host decides whether definition failures are logged. The error is raised again either
    // way, so switching the log off does not hide a failure from the caller.
    if (database.LogsDefinitionFailures()) database.Session().LogException(error, functionCode);
    throw;
  }
}

// Runs step; a failure is logged with functionCode and raised again.
template <typename TStep>
void LoggedStep(TCVNDatabaseSession& session, int32_t functionCode, TStep step) {
  // For work that has no TDDLStatement around it: dropping or renaming the database and the ENABLE
  // and DISABLE statements. It sends no status message and cancels nothing, so step has to undo
  // its own partial work.
  try {
    step();
  } catch (const std::exception& error) {
    session.LogException(error, functionCode);
    throw;
  }
}

// The system-object check, which the system user skips.
void CheckSystemObjectFor(TCVNDatabaseSession& session, const TCVNConfigObject& object) {
  // A session without a current user is not exempt: the null test only guards the call to
  // IsSystemUser, and the object is checked as for an ordinary user.
  TCVNUser* user = session.CurrentUser();
  if (user != nullptr && user->IsSystemUser()) return;
  object.CheckSystemObject();
}

}  // namespace

// The references are kept as references or plain pointers and nothing is owned, so the host,
// session, catalog and managers have to live at least as long as this object.
TCVNDatabaseDDL::TCVNDatabaseDDL(TCVNDatabaseDDLHost& host, TCVNDatabaseSession& session,
                                 TCVNDatabaseContainer& database, TCVNFileManager& fileManager,
                                 TCVNCatalog& catalog, TCVNCatalogManager& catalogManager,
                                 TCVNDatabaseLockManager& lockManager,
                                 TCVNDatabaseTableManagers& tableManagers)
    : FHost(host),
      FSession(session),
      FDatabase(database),
      FFileManager(fileManager),
      FCatalog(&catalog),
      FCatalogManager(&catalogManager),
      FLockManager(&lockManager),
      FTableManagers(&tableManagers) {}

// ---- The database --------------------------------------------------------------------

void TCVNDatabaseDDL::Drop(bool keepContents) {
  const std::u16string folder = FHost.DatabaseFolder();
  // With keepContents, or when the folder does not exist, there is nothing to remove and the
  // method returns before any lock or catalog is opened.
  if (keepContents || !FFileManager.PathExists(folder)) return;
  FHost.NoteCatalogChange();
  LoggedStep(FSession, fcDropDatabase, [&] {
    FHost.ClearCachedManagers(true);
    FLockManager->SetFolder(RemoveTrailingBackslash(folder));
    FLockManager->Open();
    // The lock manager is open by now. If the catalog cannot be opened, the lock manager is closed
    // again before the error leaves, because the closing steps further down are not reached.
    try {
      FCatalogManager->Open();
    } catch (...) {
      Quietly([&] { FLockManager->Close(); });
      throw;
    }
    // Holds the first failure of the whole run. It is raised only at the end, after the closing
    // steps, so an error in the tables does not leave the catalog and lock manager open.
    std::exception_ptr failure;
    bool locked = false;
    try {
      locked = FHost.LockDatabase(ltExclusive);
      TCVNSchemaCollections& lists = Lists(*FCatalog);
      TCVNBaseTables& tables = lists.Tables();
      // Counts down because each pass removes an entry. With tables 0, 1 and 2, removing 2 leaves
      // 0 and 1 where they were; counting up would move table 1 to place 0 after the first removal
      // and skip it.
      for (int32_t i = tables.Count() - 1; i >= 0; --i) {
        TCVNBaseTable& table = tables.GetTable(i);
        // The files go first, through a manager made on demand, then the manager, then the table
        // itself. The manager refers to the table, so it must be removed before the returned
        // pointer frees the table at the end of the pass.
        FTableManagers->GetTable(table, true)->Drop();
        FTableManagers->Remove(table);
        const std::unique_ptr<TCVNConfigObject> gone = tables.Remove(table);
      }
      // Views and routines have no files of their own to delete here, so taking them out of their
      // lists is enough. The casts bring three list types to one base type for the loop.
      for (TCVNConfigObjects* list : {static_cast<TCVNConfigObjects*>(&lists.Views()),
                                      static_cast<TCVNConfigObjects*>(&lists.Procedures()),
                                      static_cast<TCVNConfigObjects*>(&lists.Functions())}) {
        for (int32_t i = list->Count() - 1; i >= 0; --i)
          const std::unique_ptr<TCVNConfigObject> gone = list->Delete(i);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // The closing steps run whatever happened before them.
    auto step = [&failure](auto&& work) {
      // Runs one closing step and notes its failure only when none came before. If dropping a
      // table failed and closing the catalog fails too, the caller sees the table's error, which
      // is nearer to the cause.
      try {
        work();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    };
    step([&] {
      // Only a lock that LockDatabase reported as taken is given back.
      if (locked) FHost.UnlockDatabase(ltExclusive);
    });
    step([&] { FCatalogManager->Drop(); });
    step([&] { FCatalogManager->Close(); });
    // The lock manager is dropped after the catalog has been closed and before the folder is
    // deleted, since its file lies in that folder and would keep it from being empty.
    step([&] { FLockManager->Drop(); });
    step([&] {
      // The catalog's backup copy and the rollback journal are the last
      // files of the folder.
      FCatalogManager->DropBackupCopy();
      const std::u16string journal =
          TCVNRollbackJournal(FFileManager, RemoveTrailingBackslash(folder)).FullFileName();
      // Either file may be absent: the journal, or the collation record of a database whose
      // version was not yet written. Both are tested first, so their absence is not an error.
      if (FFileManager.FileExists(journal, {})) FFileManager.DeleteFile(journal);
      const std::u16string record = folder + std::u16string(CollationRecordFileName);
      if (FFileManager.FileExists(record, {})) FFileManager.DeleteFile(record);
      // The folder goes last, when the files above are out of it. A refusal is answered by a false
      // result and not an exception, so it is turned into one here and reaches the caller through
      // failure.
      if (!FFileManager.DeletePath(RemoveTrailingBackslash(folder)))
        throw ECVNException(TCVNErrorTemplate::PathNotExists, {u"database", FDatabase.Name(), folder});
    });
    if (failure) std::rethrow_exception(failure);
  });
}

void TCVNDatabaseDDL::Rename(std::u16string_view newName) {
  // A query names a database's tables by the database's name.
  FHost.NoteCatalogChange();
  const std::u16string folder = FHost.DatabaseFolder();
  // Without a folder there are no other users to lock out and no files involved, so the new name
  // is simply set in the configuration.
  if (!FFileManager.PathExists(folder)) {
    FDatabase.SetName(newName);
    return;
  }
  LoggedStep(FSession, fcRenameDatabase, [&] {
    FHost.ClearCachedManagers(true);
    FLockManager->SetFolder(RemoveTrailingBackslash(folder));
    FLockManager->Open();
    // Collects an error from opening, locking or renaming so that the three closing lines below
    // run in every case. They are quiet: a rename that has succeeded is not reported as failed
    // because a close went wrong.
    std::exception_ptr failure;
    bool locked = false;
    try {
      FCatalogManager->Open();
      // Refused while any session holds the database open.
      locked = FHost.LockDatabase(ltExclusive);
      FDatabase.SetName(newName);
    } catch (...) {
      failure = std::current_exception();
    }
    // Taken back in reverse order: the database lock, then the catalog, then the lock manager that
    // the lock was taken through.
    if (locked) Quietly([&] { FHost.UnlockDatabase(ltExclusive); });
    Quietly([&] { FCatalogManager->Close(); });
    Quietly([&] { FLockManager->Close(); });
    if (failure) std::rethrow_exception(failure);
  });
}

// ---- Tables --------------------------------------------------------------------------

std::unique_ptr<TCVNBaseTable> TCVNDatabaseDDL::BeginCreateTable(std::u16string_view newTableName) {
  const std::u16string operation = FormatStr(u"CREATE TABLE %s", {newTableName});
  TDDLStatement statement(FHost, TAction::Create, u"table", std::u16string(newTableName));
  return RunStatement(FHost, statement, fcCreateTable, [&] {
    // The checks run before BeginUpdate, so a refused statement never opens the catalog for
    // writing. They also run before Started, so a refusal raises its error without a starting or
    // not completed message.
    FHost.CheckOpen(operation);
    FHost.CheckNotReadOnly(operation);
    FHost.CheckNotInTransaction(operation);
    FSession.CheckPrivilege(FDatabase, prCreate, operation);
    // The update stays open when this method returns. The caller fills in columns and constraints
    // and must then call EndCreateTable or CancelCreateTable, which pick the update up through
    // ResumeUpdate.
    statement.BeginUpdate(false);
    TCVNUser* user = FSession.CurrentUser();
    // The new table belongs to the caller and is not in the catalog's list yet. Abandoning it
    // therefore needs no removal from the list, only the cancelled update.
    auto table = Downcast<TCVNBaseTable>(Lists(*FCatalog).Tables().GetNewObject(user));
    table->CreateSystemColumns();
    table->SetName(newTableName);
    // The files are called by the internal name, which starts equal to the visible one.
    // RenameTable changes both for an ordinary table and only the visible one for a session's own
    // table.
    table->SetInternalName(newTableName);
    table->SetLockSlot(FCatalog->GetNewVirtualTableLockSlot());
    table->GrantDefaultPrivileges();
    statement.Started();
    return table;
  });
}

// Adds the finished table to the catalog, validates it there, clears its file names and writes the
// catalog. No data files are made in this method itself. The reference returned points to the
// table now owned by the catalog's list.
TCVNBaseTable& TCVNDatabaseDDL::EndCreateTable(std::unique_ptr<TCVNBaseTable> newTable) {
  TDDLStatement statement(FHost, TAction::Create, u"table", newTable->Name());
  statement.ResumeUpdate(false);
  return RunStatement(FHost, statement, fcCreateTable, [&]() -> TCVNBaseTable& {
    newTable->CheckForPrimaryKeyConstraint();
    // newTable is empty after this line; everything below works on the table inside the list.
    auto& table = static_cast<TCVNBaseTable&>(Lists(*FCatalog).Tables().Add(std::move(newTable)));
    try {
      table.Validate();
      table.SetCheckSum();
      // Files left on disk under this name are not this table's: they are
      // kept as backup copies, out of the way.
      FTableManagers->GetTable(table, true)->SetAsideStaleFiles();
      // The manager was needed only to set the stale files aside. Removing it makes the next use
      // build one from the stored definition.
      FTableManagers->Remove(table);
      statement.Store();
    } catch (...) {
      Quietly([&] { FTableManagers->Remove(table); });
      // The cancelled update reads the catalog back without it.
      throw;
    }
    statement.Completed();
    // Remembered only after the catalog was written. DropTable clears the pointer when this table
    // goes, so that it does not point to a freed object, and CancelCreateTable clears it too.
    FLastCreatedTable = &table;
    return table;
  });
}

// The table may be null, in which case the message carries an empty name. Failed both reports the
// statement as not completed and cancels the update that BeginCreateTable left open.
void TCVNDatabaseDDL::CancelCreateTable(std::unique_ptr<TCVNBaseTable> newTable) {
  TDDLStatement statement(FHost, TAction::Create, u"table", newTable ? newTable->Name() : std::u16string());
  statement.ResumeUpdate(false);
  newTable.reset();
  statement.Failed();
  FLastCreatedTable = nullptr;
}

namespace {

// Statements on tables look their object up among tables and views alike, so a view's name can be
// found here. It is answered with the same not found error as a missing table.
TCVNBaseTable& BaseTableOf(TCVNVirtualTable& object) {
  auto* table = dynamic_cast<TCVNBaseTable*>(&object);
  if (table == nullptr)
    throw ECVNException(CVN_ERROR_NOT_FOUND,
                        FormatStr(u"The table %s does not exist in the schema Default", {object.Name()}));
  return *table;
}

}  // namespace

// Opens the update and finds the table; the copy to be changed comes from MakeAlterCopy, and the
// work is done by EndAlterTable. The lookup happens inside the update, which stays open, so the
// reference returned serves until EndAlterTable or CancelAlterTable.
TCVNBaseTable& TCVNDatabaseDDL::BeginAlterTable(std::u16string_view existingTableName) {
  const std::u16string operation = FormatStr(u"ALTER TABLE %s", {existingTableName});
  TDDLStatement statement(FHost, TAction::Alter, u"table", std::u16string(existingTableName));
  return RunStatement(FHost, statement, fcAlterTable, [&]() -> TCVNBaseTable& {
    FHost.CheckOpen(operation);
    FHost.CheckNotReadOnly(operation);
    statement.BeginUpdate(false);
    TCVNBaseTable& table = BaseTableOf(FHost.FindVirtualTable({}, existingTableName));
    statement.SetTypeName(table.GetTypeName());
    statement.Started();
    // These checks need the table's scope and so come after the update was opened and the start
    // reported. A refusal here passes through RunStatement, which reports the statement as not
    // completed and cancels the update.
    if (!table.TemporaryForSession()) {
      FHost.CheckNotInTransaction(operation);
      FSession.CheckPrivilege(FDatabase, prAlter, operation);
      CheckSystemObjectFor(FSession, table);
    }
    return table;
  });
}

// Makes the definition the caller edits while the existing table stays untouched. The copy is
// created by the temporary list but not added to it, so the caller owns it. OptimizeTable uses the
// same copy unchanged, under another internal name.
std::unique_ptr<TCVNBaseTable> TCVNDatabaseDDL::MakeAlterCopy(TCVNBaseTable& existingTable) {
  auto copy =
      Downcast<TCVNBaseTable>(Lists(*FCatalog).TemporaryTables().GetNewObject(existingTable.GetOwner()));
  // Maintenance, the internal name and the backup setting are given around Assign in this order
  // because Assign takes over the existing definition: an internal name set before it would be
  // replaced by the table's own, and the rebuilt files would collide with the live ones.
  copy->SetMaintenance(true);
  copy->Assign(existingTable, true);
  copy->SetInternalName(RebuildFileName(*FCatalog, existingTable, u"_Alter"));
  copy->SetAlterBackupFiles(false);
  // Each column the copy starts with takes its value from the same place of
  // the existing rows (a changed column takes the place of the existing one
  // it is compared with); a column the alteration adds has none to take.
  for (int32_t i = 0; i < existingTable.Columns().Count(); ++i)
    existingTable.Columns().GetColumn(i).SetOldPosition(i);
  // Example: columns A, B, C get the old positions 0, 1, 2. If the alteration drops B, C moves to
  // place 1 but keeps old position 2, so its values are still read from the third place of the
  // existing rows.
  for (int32_t i = 0; i < copy->Columns().Count(); ++i) copy->Columns().GetColumn(i).SetOldPosition(i);
  return copy;
}

namespace {

// The rows of the table's files against the altered definition (its
// columns are the table's): its NOT NULL columns and its added or changed
// check constraints. The first row that breaks one raises, and the table
// manager logs which row it was. False when stopped.
bool CheckNewCheckConstraints(TCVNDatabaseTableManager& manager, TCVNBaseTable& newTable) {
  // Uses a definition built from the altered table while the manager still runs on the old one, so
  // the stored rows can be read as they are and tested under the new rules before the catalog
  // changes.
  TCVNTableDefinition definition;
  BuildTableDefinition(newTable, definition);
  definition.AlterState = newTable.AlterState();
  manager.CheckForChanges(false);
  manager.UnlockReadObject();
  return manager.AlterCheckConstraints(definition);
}

// The restarted identity columns of the altered definition (its columns
// are the table's): their counters in the header of the table's row file
// go back to the new seeds. Written in the journal cycle open around the
// call, so they change with the catalog or not at all.
void RestartIdentityColumns(TCVNDatabaseTableManager& manager, TCVNBaseTable& newTable) {
  // For alterations that do not rebuild the table. A rebuild writes the restarted counters into
  // the new files itself, and EndAlterTable then leaves this call out.
  TCVNTableDefinition definition;
  BuildTableDefinition(newTable, definition);
  manager.CheckForChanges(false);
  manager.UnlockReadObject();
  manager.AlterIdentityColumns(definition);
}

// A key constraint that an alteration adds comes without the index that
// enforces it: the index is made here (named like the constraint, hidden like
// it, over its columns), so that the rebuild writes and checks it.
void SetupAddedConstraintIndexes(TCVNBaseTable& table) {
  TCVNConstraints& constraints = table.Constraints();
  for (int32_t i = 0; i < constraints.Count(); ++i) {
    auto& constraint = static_cast<TCVNConstraint&>(*constraints.Objects(i));
    // A check constraint is tested row by row and needs no index. A constraint that already has
    // its index came with the copied definition, so running this over all constraints adds indexes
    // for the new ones only.
    if (constraint.ConstraintType() == CVN_CONSTRAINT_TYPE_CHECK || constraint.EnforcingIndexSet()) continue;
    std::unique_ptr<TCVNConfigObject> created = table.Indexes().GetNewObject();
    auto& index = static_cast<TCVNIndex&>(*created);
    TCVNString name = constraint.Name();
    // An index may already have the constraint's name. With an index called K in place, a new
    // constraint K keeps its own name and its index gets a unique name formed from K.
    if (table.Indexes().FindByName(name, false) != nullptr) name = table.Indexes().GetUniqueName(name);
    index.SetName(name);
    index.SetHidden(constraint.Hidden());
    switch (constraint.ConstraintType()) {
      case CVN_CONSTRAINT_TYPE_PRIMARY_KEY:
        index.SetIndexType(CVN_INDEX_PRIMARY_KEY);
        break;
      case CVN_CONSTRAINT_TYPE_FOREIGN_KEY:
        index.SetIndexType(CVN_INDEX_FOREIGN_KEY);
        break;
      default:
        index.SetIndexType(CVN_INDEX_UNIQUE);
        break;
    }
    // Index and constraint point at each other: the owner is set here, the enforcing index at the
    // end of the pass. The index refers to the constraint inside the copy, not to one of the
    // existing table.
    index.SetOwnerConstraint(&constraint);
    TCVNConstraintColumns& columns = *constraint.ConstraintColumns();
    // The index columns follow the order of the constraint's columns: a key over (B, A) gets an
    // index on B, then A.
    for (int32_t c = 0; c < columns.Count(); ++c) {
      std::unique_ptr<TCVNConfigObject> part = index.IndexColumns().GetNewObject();
      static_cast<TCVNIndexColumn&>(*part).SetSourceColumn(&columns.GetConstraintColumn(c).Column());
      index.IndexColumns().Add(std::move(part));
    }
    // The list takes ownership and returns the stored index, and the constraint is given that
    // reference. From then on EnforcingIndexSet answers true, so a second run would skip this
    // constraint.
    constraint.SetEnforcingIndex(static_cast<TCVNIndex&>(table.Indexes().Add(std::move(created))));
  }
}

}  // namespace

bool TCVNDatabaseDDL::RebuildAlteredTable(TCVNDatabaseTableManager& existing, TCVNBaseTable& newTable,
                                          std::unique_ptr<TCVNJournalCycle>& swap) {
  // The new files are written beside the table's under the copy's internal
  // name, by a manager of their own that nobody else sees; the table's files
  // are only read until the swap.
  const bool temporary = IsTemporaryTable(existing.Table());
  // The definition is final at this point, and its checksum is what the new files are marked with
  // once they are built. EndAlterTable sets it again before the catalog is written.
  newTable.SetCheckSum();
  const std::unique_ptr<TCVNDatabaseTableSession> session = FHost.NewRebuildTableSession(temporary);
  TCVNDatabaseTableManager rebuilt(newTable, *session, FHost.TableEvaluator());
  rebuilt.Definition().Temporary = existing.Definition().Temporary;
  // The rows are copied, not changed: nothing goes to the published updates.
  rebuilt.Definition().Published = false;
  rebuilt.SetMaintenance(true);
  // Every row goes in under the new foreign keys: the tables they refer to
  // are open (shared) while it runs, the ones added by the alteration too.
  FHost.ResolveConstraintTables(rebuilt);
  std::vector<TCVNDatabaseTableManager*> targets;
  const TCVNQuietFinally closeTargets([&] {
    for (auto target = targets.rbegin(); target != targets.rend(); ++target)
      Quietly([&] { FHost.CloseTableManager(**target); });
  });
  for (const TCVNRowConstraint& constraint : rebuilt.Definition().Constraints) {
    // Passed over are constraints that are not foreign keys, keys without a resolved target, and
    // keys that refer to the table itself. The last kind can show up as either the existing or the
    // rebuilt manager, and neither may be opened a second time here.
    if (constraint.ConstraintType != CVN_CONSTRAINT_TYPE_FOREIGN_KEY || constraint.TargetTable == nullptr ||
        constraint.TargetTable == &existing || constraint.TargetTable == &rebuilt)
      continue;
    auto& target = static_cast<TCVNDatabaseTableManager&>(*constraint.TargetTable);
    // Those the table's own foreign keys opened already stay so.
    if (target.Opened()) continue;
    targets.push_back(&FHost.OpenTableManager(target.Table(), ltShared));
  }
  rebuilt.SetAsideStaleFiles();
  rebuilt.DropBackupCopies();
  bool built = false;
  try {
    rebuilt.OpenFiles();
    // Alter copies the rows into the new files and answers false when it was stopped. The new
    // files get the new checksum only when complete, so a half-filled set is not marked as
    // matching the definition.
    built = existing.Alter(rebuilt);
    if (built) rebuilt.AssignCheckSum(newTable.CheckSum());
    rebuilt.CloseFiles();
  } catch (...) {
    // Close before delete: the files are still open when an error comes out of the copying. The
    // existing table was only read, so nothing else has to be put back, and swap is still empty
    // for the caller.
    Quietly([&] { rebuilt.CloseFiles(); });
    Quietly([&] { rebuilt.DropFiles(); });
    throw;
  }
  if (!built) {
    // Stopped is not an error. The unfinished files go, and the false result leads EndAlterTable
    // to cancel the statement.
    rebuilt.DropFiles();
    return false;
  }
  // The swap is a cycle of the database's journal from the first rename to
  // the caller's commit (a temporary table's files lie outside the folder
  // and its journal, and need none: they die with the session).
  try {
    // The table's own files must be closed before they can be renamed. They stay closed when this
    // method returns true; the caller opens them again under the new definition.
    existing.CloseFiles();
    swap = std::make_unique<TCVNJournalCycle>(temporary ? nullptr : FHost.Journal(), true);
    // The old files step aside as backup copies and the rebuilt ones take their names. A journal
    // is passed on only when this cycle owns one. The open cycle goes back through swap, and
    // committing it is the caller's part.
    existing.TakeOverFiles(rebuilt, swap->Owner() ? swap->Journal() : nullptr);
  } catch (...) {
    // The renames made so far are undone, and the new files go.
    if (swap) Quietly([&] { swap->Rollback(); });
    // An empty swap tells EndAlterTable that there is nothing left to put back, so it does not
    // roll back a second time.
    swap.reset();
    Quietly([&] { rebuilt.DropFiles(); });
    throw;
  }
  return true;
}

void TCVNDatabaseDDL::DropAlterBackupCopies(TCVNBaseTable& table, TCVNAlterStates /*state*/,
                                            bool keepRebuiltCopies) {
  // Every file was rebuilt: kept on request, all of them.
  if (keepRebuiltCopies) return;
  // Asks for an existing manager only. Without one there is nothing to do, and a new one is not
  // made just to delete copies.
  if (TCVNDatabaseTableManager* manager = FTableManagers->GetTable(table, false)) manager->DropBackupCopies();
}

// The way back for a table without a journal, used by EndAlterTable when the exchange has happened
// and a later step failed. The files are closed first because they are about to be replaced by the
// ones moved aside.
void TCVNDatabaseDDL::RestoreAlterBackupCopies(TCVNBaseTable& table, TCVNAlterStates /*state*/) {
  if (TCVNDatabaseTableManager* manager = FTableManagers->GetTable(table, false)) {
    manager->CloseFiles();
    manager->RestoreTakenOverFiles();
  }
}

// Checks the new definition, rebuilds the files or tests the rows as the kind of change demands,
// moves the definition into the existing table, and then writes catalog and checksums before the
// commit. The existing object is kept and refilled, so references to it stay valid. The copy is
// consumed whatever the outcome.
void TCVNDatabaseDDL::EndAlterTable(TCVNBaseTable& existingTable, std::unique_ptr<TCVNBaseTable> newTable) {
  TDDLStatement statement(FHost, TAction::Alter, existingTable.GetTypeName(), existingTable.Name());
  statement.ResumeUpdate(false);
  // Type, name and copy name are held as strings of their own, because both table objects change
  // below: the existing one is overwritten by Assign and the copy is freed before the last steps.
  const std::u16string typeName = existingTable.GetTypeName();
  const std::u16string tableName = existingTable.Name();
  // The name the rebuilt files carry until they are swapped in.
  const std::u16string copyName = newTable->InternalName();
  FSession.LogMessage(FormatStr(u"Alteration of the %s %s started at %s",
                                {typeName, tableName, TimeStampToString(CurrentTimeStamp(false))}));
  const TCVNQuietFinally ended([&] {
    FSession.LogMessage(FormatStr(u"Alteration of the %s %s ended at %s",
                                  {typeName, tableName, TimeStampToString(CurrentTimeStamp(false))}));
  });
  // However the alteration ends, no table manager outlives the copy it was
  // made for (the tables its new foreign keys refer to list it as theirs).
  const TCVNQuietFinally forgetCopy([&] {
    // Covers the paths that leave while the copy still exists. Once the copy was freed or handed
    // to CancelAlterTable, newTable is null and this does nothing.
    if (newTable) ForgetAlterCopy(*newTable);
  });
  RunStatement(FHost, statement, fcAlterTable, [&] {
    // Must come before Validate and AlterState, so that a new key's index is part of the
    // definition that is validated, compared and built.
    SetupAddedConstraintIndexes(*newTable);
    newTable->Validate();
    const TCVNAlterStates state = newTable->AlterState();
    const bool temporary = IsTemporaryTable(existingTable);
    // The lock is exclusive and is held to the end; ReleaseExclusive gives it back on the success,
    // stopped and failure paths below.
    TCVNDatabaseTableManager& manager =
        FHost.OpenTableManager(existingTable, temporary ? ltNone : ltExclusive);
    // The swapped files, the catalog and the files' checksums change in one
    // cycle of the journal, committed once all are written: a crash or a
    // failure before then leaves the old files, names and catalog.
    std::unique_ptr<TCVNJournalCycle> swap;
    bool rebuilt = false;
    bool catalogWritten = false;
    // After a failure once the swap began: the table's files close (what
    // they write goes into the cycle) and the cycle's rollback puts back the
    // files, their names and the catalog. Without a journal the catalog's
    // and the files' backup copies are put back instead.
    auto putBack = [&]() noexcept {
      // A journal counts only if this cycle owns it. For a temporary table the cycle exists
      // without one, and the flags catalogWritten and rebuilt then say which backup copies have to
      // be restored.
      TCVNRollbackJournal* journal = swap && swap->Owner() ? swap->Journal() : nullptr;
      if (journal == nullptr) {
        if (catalogWritten) Quietly([&] { FCatalogManager->RestoreBackupCopy(); });
        if (rebuilt) Quietly([&] { FHost.RestoreAlterBackupCopies(existingTable, state); });
        swap.reset();
        return;
      }
      Quietly([&] { manager.CloseFiles(); });
      // The journal lets go of its streams before the rollback, which has to replace and rename
      // those same files.
      journal->ReleaseStreams();
      bool rolledBack = false;
      Quietly([&] {
        swap->Rollback();
        rolledBack = true;
      });
      swap.reset();
      // The rollback gave the rebuilt files their own names back: nothing
      // uses them now. (A rollback that failed leaves the journal hot, and
      // its files for the replay.)
      if (rebuilt && rolledBack) Quietly([&] { manager.DropFilesNamed(copyName); });
    };
    try {
      bool succeeded = true;
      // A rebuild takes precedence: it writes each row anew under the altered definition, checks
      // included. The other branch is for changes to the definition that leave the row files as
      // they are.
      if (state.Contains(asRebuild)) {
        succeeded = FHost.RebuildAlteredTable(manager, *newTable, swap);
        rebuilt = succeeded;
      } else if (state.Contains(asColumnsAltered) || state.Contains(asIdentityColumnsAltered) ||
                 state.Contains(asCheckConstraintAdded) || state.Contains(asCheckConstraintAltered)) {
        // No file changes: the rows must still hold under the new checks.
        if (!state.Contains(asCheckConstraintDropped) &&
            (state.Contains(asCheckConstraintAdded) || state.Contains(asCheckConstraintAltered)))
          succeeded = CheckNewCheckConstraints(manager, *newTable);
      }
      FHost.ClearCachedManagers(true);
      if (!succeeded) {
        ReleaseExclusive(existingTable);
        // CancelAlterTable reports the statement as not completed and cancels the update, using a
        // TDDLStatement of its own. That is why this branch returns without calling Completed or
        // Failed on the outer one.
        CancelAlterTable(existingTable, std::move(newTable));
        return;
      }
      // After a rebuild the cycle is already open and must be reused, since it holds the renames.
      // Otherwise it starts here, before the first write to a file, so that the identity counters
      // and the checksum can be rolled back as well.
      if (!swap) swap = std::make_unique<TCVNJournalCycle>(temporary ? nullptr : FHost.Journal(), true);
      // A rebuild gave the new files the restarted counters already.
      if (!rebuilt && state.Contains(asIdentityColumnsAltered)) RestartIdentityColumns(manager, *newTable);
      newTable->SetCheckSum();
      const bool keepBackupFiles = newTable->AlterBackupFiles();
      // The table takes over the copy's definition, keeping its place and names.
      const int32_t position = existingTable.Position();
      const std::u16string internalName = existingTable.InternalName();
      existingTable.Assign(*newTable, true);
      existingTable.SetName(tableName);
      existingTable.SetInternalName(internalName);
      existingTable.SetPosition(position);
      existingTable.AssignCheckSum(newTable->CheckSum());
      // The constraints now come from the copy and may refer to other tables than before, so
      // resolved targets are dropped here and are looked up again when the manager resolves them.
      existingTable.ResetConstraintTables();
      // The definition taken over still refers to the copy's columns (a
      // generated column's referenced columns): it lets go of them while the
      // copy is there, and is compiled again over its own once it is gone.
      existingTable.Decompile();
      ForgetAlterCopy(*newTable);
      newTable.reset();
      existingTable.Compile();
      existingTable.Validate();
      existingTable.DecompileDependentViews();
      // The swapped-in files open under the new definition.
      if (rebuilt) {
        manager.ChangeDefinition([&] { FHost.ResolveConstraintTables(manager); });
        // The table's files were closed for the exchange. They open under a definition whose
        // checksum they may not all carry yet; WriteCheckSum below brings them in line before the
        // commit.
        manager.OpenFilesForNewCheckSum();
      }
      // The catalog file is journaled whole before it is written.
      if (swap->Owner()) swap->Journal()->ProtectFile(FCatalogManager->FullFileName());
      // Catalog first, checksum second, commit third. catalogWritten is set in between, so that a
      // failing checksum write without a journal knows the catalog must be restored too.
      statement.Store();
      catalogWritten = true;
      manager.WriteCheckSum(existingTable.CheckSum());
      swap->Commit();
      swap.reset();
      // Only now that the new catalog and checksums are committed may the
      // copies of the replaced files go.
      if (rebuilt) FHost.DropAlterBackupCopies(existingTable, state, keepBackupFiles);
      ReleaseExclusive(existingTable);
    } catch (...) {
      // No cycle means that no file and no catalog entry was changed yet. Cancelling the update in
      // RunStatement is then enough.
      if (swap) putBack();
      ReleaseExclusive(existingTable);
      throw;
    }
    statement.Completed();
  });
}

// Takes the manager made for the copy out of the table managers. It has to run before the copy is
// freed, because the managers are kept by table.
void TCVNDatabaseDDL::ForgetAlterCopy(TCVNBaseTable& copy) { FTableManagers->Remove(copy); }

// Ends an alteration that BeginAlterTable opened, and also serves EndAlterTable when the rebuild
// was stopped. The copy's manager goes before the copy; a null copy is accepted. The existing
// table was not changed, so it needs no repair here.
void TCVNDatabaseDDL::CancelAlterTable(TCVNBaseTable& existingTable,
                                       std::unique_ptr<TCVNBaseTable> newTable) {
  TDDLStatement statement(FHost, TAction::Alter, existingTable.GetTypeName(), existingTable.Name());
  statement.ResumeUpdate(false);
  if (newTable) ForgetAlterCopy(*newTable);
  newTable.reset();
  statement.Failed();
}

// Removes files, manager, incoming references and catalog entry in that order. With undoingCreate
// the drop privilege is not asked for, so a table whose creation is being taken back can go even
// if the user may create but not drop.
void TCVNDatabaseDDL::DropTable(std::u16string_view tableName, bool undoingCreate) {
  const std::u16string operation = FormatStr(u"DROP TABLE %s", {tableName});
  TDDLStatement statement(FHost, TAction::Drop, u"table", std::u16string(tableName));
  RunStatement(FHost, statement, fcDropTable, [&] {
    FHost.CheckOpen(operation);
    FHost.CheckNotReadOnly(operation);
    FCatalogManager->BeginRead();
    // A first lookup under a catalog read only learns the table's scope, on which the checks and
    // the kind of update depend. EndRead runs on the failure path as well.
    TCVNBaseTable* found = nullptr;
    try {
      found = &BaseTableOf(FHost.FindVirtualTable({}, tableName));
    } catch (...) {
      FCatalogManager->EndRead();
      throw;
    }
    FCatalogManager->EndRead();
    const bool sessionScoped = found->TemporaryForSession();
    if (!sessionScoped) {
      FHost.CheckNotInTransaction(operation);
      if (!undoingCreate) FSession.CheckPrivilege(FDatabase, prDrop, operation);
    }
    statement.BeginUpdate(sessionScoped);
    // Looked up again inside the update instead of reusing found, whose catalog read has ended.
    TCVNBaseTable& table = BaseTableOf(FHost.FindVirtualTable({}, tableName));
    statement.SetTypeName(table.GetTypeName());
    CheckSystemObjectFor(FSession, table);
    // Raised while nothing has been deleted yet: once the files are gone, a refusal would come too
    // late.
    table.CheckDependencies(u"dropped");
    statement.Started();
    // A kept-open manager nobody uses is closed first.
    if (TCVNDatabaseTableManager* kept = FTableManagers->GetTable(table, false);
        kept && kept->UseCount() == 0)
      kept->ForceClose();
    // The exclusive lock shuts out the other users of the table before its files are deleted. A
    // session's own table has none and is opened with ltNone.
    TCVNDatabaseTableManager& manager = FHost.OpenTableManager(table, sessionScoped ? ltNone : ltExclusive);
    try {
      manager.Drop();
      if (sessionScoped) manager.DropBackupCopies();
    } catch (...) {
      Quietly([&] { FTableManagers->Remove(table); });
      throw;
    }
    FTableManagers->Remove(table);
    // Lets go of the table's entries with the tables its foreign keys refer to, so that none is
    // left pointing at a freed object.
    table.RemoveSourceConstraints();
    if (FLastCreatedTable == &table) FLastCreatedTable = nullptr;
    if (sessionScoped) {
      // A table is removed from the list it lives in. The returned pointer owns it and frees it at
      // the end of this block, so table must not be used after it.
      const std::unique_ptr<TCVNConfigObject> gone = Lists(*FCatalog).TemporaryTables().Remove(table);
    } else {
      const std::unique_ptr<TCVNConfigObject> gone = Lists(*FCatalog).Tables().Remove(table);
    }
    statement.Store();
    statement.Completed();
  });
}

// A session without a user is refused as well as one with an ordinary user; only the system user
// passes.
void TCVNDatabaseSession::CheckAdministrator(std::u16string_view operation) {
  TCVNUser* user = CurrentUser();
  if (user != nullptr && user->IsSystemUser()) return;
  throw ECVNException(TCVNErrorTemplate::AdminRequired, {operation});
}

// This implementation opens nothing: every call raises an error naming the store.
TCVNStoreFileAccess& TCVNDatabaseSession::OpenTransferStore(std::u16string_view storeName) {
  throw ECVNException(CVN_ERROR_STATEMENT,
                      FormatStr(u"The store %s cannot be opened in this session", {storeName}));
}

// Renames a table's files and its catalog entry together, and undoes the files by hand when the
// catalog cannot be written. No journal takes part. A session's own table changes only its visible
// name.
void TCVNDatabaseDDL::RenameTable(std::u16string_view existingTableName, std::u16string_view newTableName) {
  const std::u16string operation = FormatStr(u"RENAME TABLE %s TO %s", {existingTableName, newTableName});
  TDDLStatement statement(FHost, TAction::Rename, u"table", std::u16string(existingTableName));
  RunStatement(FHost, statement, fcRenameTable, [&] {
    FHost.CheckOpen(operation);
    FHost.CheckNotReadOnly(operation);
    const bool sessionScoped = FindTableScope(existingTableName);
    if (!sessionScoped) {
      FHost.CheckNotInTransaction(operation);
      FSession.CheckPrivilege(FDatabase, prAlter, operation);
    }
    statement.BeginUpdate(sessionScoped);
    TCVNBaseTable& table = BaseTableOf(FHost.FindVirtualTable({}, existingTableName));
    statement.SetTypeName(table.GetTypeName());
    CheckSystemObjectFor(FSession, table);
    // Checked against the list the table lives in, before any file is touched.
    PrivilegedList(*static_cast<TCVNConfigObjects*>(table.Parent())).CheckRename(table, newTableName);
    statement.Started();
    if (sessionScoped) {
      // Its files are called by its internal name, which stays.
      table.SetName(newTableName);
      statement.Completed();
      return;
    }
    // A kept-open manager nobody uses is closed; one in use keeps the name.
    if (TCVNDatabaseTableManager* kept = FTableManagers->GetTable(table, false);
        kept && kept->UseCount() == 0)
      FTableManagers->Remove(table);
    // A manager that is still here has users. It works with files under the old name, so the
    // rename is refused with a lock error.
    if (FTableManagers->GetTable(table, false) != nullptr)
      throw ECVNException(TCVNErrorTemplate::LockObject, {table.GetTypeName(), table.Name(), u"exclusive"});
    const bool locked = FLockManager->LockObject(table, ltExclusive, -1);
    const std::u16string oldName = table.Name();
    bool renamed = false;
    try {
      TCVNDatabaseTableManager* files = FTableManagers->GetTable(table, true);
      // The files are renamed first, while the table still has its old internal name from which
      // the manager knows them. Only then do the catalog names change.
      files->RenameFiles(newTableName);
      FTableManagers->Remove(table);
      renamed = true;
      table.SetName(newTableName);
      table.SetInternalName(newTableName);
      statement.Store();
    } catch (...) {
      Quietly([&] { FTableManagers->Remove(table); });
      if (renamed) {
        // Undoing A to B: the table is called B once more, so that a new manager finds the files
        // under B; they are renamed to A, the manager goes, and the table gets the name A back.
        // Setting A first would make the manager look for files that are no longer there.
        Quietly([&] {
          table.SetName(newTableName);
          table.SetInternalName(newTableName);
          FTableManagers->GetTable(table, true)->RenameFiles(oldName);
          FTableManagers->Remove(table);
          table.SetName(oldName);
          table.SetInternalName(oldName);
        });
      }
      if (locked) Quietly([&] { FLockManager->UnlockObject(table, ltExclusive); });
      throw;
    }
    if (locked) FLockManager->UnlockObject(table, ltExclusive);
    statement.Completed();
  });
}

// Answers whether the table is the session's own, under a short catalog read of its own that ends
// on both paths. RenameTable needs this before it can choose its checks and its kind of update.
bool TCVNDatabaseDDL::FindTableScope(std::u16string_view tableName) {
  FCatalogManager->BeginRead();
  try {
    const bool sessionScoped = BaseTableOf(FHost.FindVirtualTable({}, tableName)).TemporaryForSession();
    FCatalogManager->EndRead();
    return sessionScoped;
  } catch (...) {
    FCatalogManager->EndRead();
    throw;
  }
}

void TCVNDatabaseDDL::RefuseReferencedRows(TCVNBaseTable& table) {
  TCVNConstraints& constraints = table.Constraints();
  for (int32_t i = 0; i < constraints.Count(); ++i) {
    // SourceConstraints lists the foreign keys of other tables that refer to this key, and is null
    // for a constraint that nothing can refer to. The loops therefore visit each incoming
    // reference.
    auto& key = static_cast<TCVNConstraint&>(*constraints.Objects(i));
    TCVNSourceConstraints* sources = key.SourceConstraints();
    if (sources == nullptr) continue;
    for (int32_t s = 0; s < sources->Count(); ++s) {
      TCVNSourceConstraint& source = sources->GetSourceConstraint(s);
      TCVNBaseTable& other = source.SourceTable();
      // A table's rows that refer to its own keys go with them.
      if (&other == &table) continue;
      TCVNConstraint& foreignKey = source.SourceTableConstraint();
      // Places of the foreign key's columns in the other table's rows, taken from the index that
      // enforces it. They serve to test the columns for NULL.
      std::vector<int32_t> positions;
      const TCVNIndexColumns& columns = foreignKey.EnforcingIndex().IndexColumns();
      for (int32_t c = 0; c < columns.Count(); ++c)
        positions.push_back(columns.GetIndexColumn(c).FindSourceColumn()->Position());
      TCVNDatabaseTableManager& manager =
          FHost.OpenTableManager(other, IsTemporaryTable(other) ? ltNone : ltShared);
      bool referred = false;
      try {
        manager.CheckForChanges(false);
        manager.UnlockReadObject();
        std::unique_ptr<TCVNRowValues> row = manager.CreateNewRow();
        // Row numbers start at 1, and a number without a readable row is passed over. The scan
        // ends at the first referring row, so it is only long when the table may in fact be
        // emptied.
        for (int32_t number = 1; !referred && number <= manager.Rows().LastNumber(); ++number) {
          if (!manager.ReadRowByNumber(number, *row)) continue;
          // A foreign key with a NULL part refers to nothing.
          referred = std::none_of(positions.begin(), positions.end(),
                                  [&](int32_t position) { return row->Value(position).Null(); });
        }
      } catch (...) {
        Quietly([&] { FHost.CloseTableManager(manager); });
        throw;
      }
      // Closed before the error is raised, so the shared lock is given back on this path too.
      FHost.CloseTableManager(manager);
      if (referred)
        throw ECVNException(TCVNErrorTemplate::ConstraintViolated,
                            {u"foreign key", foreignKey.Name(), other.GetTypeName(), other.Name(),
                             FormatError(TCVNErrorTemplate::ReasonForeignKeysExist,
                                         {key.Name(), table.GetTypeName(), table.Name()})});
    }
  }
}

// Removes the rows and keeps the definition, so there is no catalog update and a read lasting the
// whole statement is enough. Ignoring constraints takes an administrator; otherwise the delete
// privilege on the table is checked. A session's own table needs neither. The result is true
// whenever no error was raised.
bool TCVNDatabaseDDL::EmptyTable(std::u16string_view existingTableName, bool ignoreConstraints) {
  const std::u16string operation = FormatStr(u"EMPTY TABLE %s", {existingTableName});
  TDDLStatement statement(FHost, TAction::Empty, u"table", std::u16string(existingTableName));
  return RunStatement(FHost, statement, fcEmptyCursor, [&] {
    FHost.CheckOpen(operation);
    FHost.CheckNotReadOnly(operation);
    FCatalogManager->BeginRead();
    // The pointer is captured by value, so the clean-up does not depend on this object's member
    // later on.
    const TCVNQuietFinally endRead([catalogManager = FCatalogManager] { catalogManager->EndRead(); });
    TCVNBaseTable& table = BaseTableOf(FHost.FindVirtualTable({}, existingTableName));
    statement.SetTypeName(table.GetTypeName());
    if (!table.TemporaryForSession()) {
      FHost.CheckNotInTransaction(operation);
      if (ignoreConstraints) {
        FSession.CheckAdministrator(operation);
      } else {
        FSession.CheckPrivilege(table, prDelete, operation);
        CheckSystemObjectFor(FSession, table);
      }
    }
    statement.Started();
    // Rows that other tables' foreign keys refer to would be left dangling.
    if (!ignoreConstraints) RefuseReferencedRows(table);
    TCVNDatabaseTableManager& manager =
        FHost.OpenTableManager(table, IsTemporaryTable(table) ? ltNone : ltShared);
    try {
      manager.CheckForChanges(false);
      manager.UnlockReadObject();
      manager.EmptyRows(ignoreConstraints);
    } catch (...) {
      Quietly([&] { FHost.CloseTableManager(manager); });
      throw;
    }
    FHost.CloseTableManager(manager);
    statement.Completed();
    return true;
  });
}

// ---- Table maintenance ---------------------------------------------------------------------

bool TCVNDatabaseDDL::VerifyTable(std::u16string_view tableName, bool repair, bool structureOnly) {
  // Verification and repair share this method and differ in text, function code and the repair
  // flag. The result says whether errors were found, not whether the run finished; a stopped run
  // is told by its not completed message.
  const std::u16string_view text = repair ? u"REPAIR TABLE %s" : u"VERIFY TABLE %s";
  TDDLStatement statement(FHost, TAction::Verify, u"table", std::u16string(tableName));
  return RunStatement(FHost, statement, repair ? fcRepairTable : fcVerifyTable, [&] {
    const std::u16string operation = FormatStr(text, {tableName});
    FHost.CheckOpen(operation);
    FHost.CheckNotReadOnly(operation);
    FHost.CheckNotInTransaction(operation);
    FHost.ClearCachedManagers(true);
    FCatalogManager->BeginRead();
    // The catalog read is held for the whole run.
    const TCVNQuietFinally endRead([catalogManager = FCatalogManager] { catalogManager->EndRead(); });
    TCVNBaseTable& table = BaseTableOf(FHost.FindVirtualTable({}, tableName));
    statement.SetTypeName(table.GetTypeName());
    // From here on the messages and the privilege error carry the name as the catalog spells it.
    statement.SetName(table.Name());
    FSession.CheckPrivilege(FDatabase, prMaintain, FormatStr(text, {table.Name()}));
    CheckSystemObjectFor(FSession, table);
    statement.Started();
    // Nobody else reads or writes the files while they are checked: the
    // table manager's verification needs them to itself.
    if (repair) table.StartRepair();
    bool foundErrors = false;
    bool completed = false;
    try {
      TCVNDatabaseTableManager& manager =
          FHost.OpenTableManager(table, IsTemporaryTable(table) ? ltNone : ltExclusive);
      try {
        completed = manager.Verify(foundErrors, repair, structureOnly);
      } catch (...) {
        Quietly([&] { FHost.CloseTableManager(manager); });
        throw;
      }
      FHost.CloseTableManager(manager);
    } catch (...) {
      if (repair) Quietly([&] { table.EndRepair(); });
      throw;
    }
    if (repair) table.EndRepair();
    // A stopped verification returns normally. Failed sends the message; no update is open, so
    // there is nothing to cancel.
    if (completed)
      statement.Completed();
    else
      statement.Failed();
    return foundErrors;
  });
}

void TCVNDatabaseDDL::OptimizeTable(std::u16string_view tableName, std::u16string_view indexName,
                                    bool backupFiles) {
  const std::u16string_view text = u"OPTIMIZE TABLE %s";
  TDDLStatement statement(FHost, TAction::Optimize, u"table", std::u16string(tableName));
  RunStatement(FHost, statement, fcOptimizeTable, [&] {
    const std::u16string operation = FormatStr(text, {tableName});
    FHost.CheckOpen(operation);
    FHost.CheckNotReadOnly(operation);
    FHost.CheckNotInTransaction(operation);
    FHost.ClearCachedManagers(true);
    FCatalogManager->BeginRead();
    // The catalog read is held for the whole run.
    const TCVNQuietFinally endRead([catalogManager = FCatalogManager] { catalogManager->EndRead(); });
    TCVNBaseTable& table = BaseTableOf(FHost.FindVirtualTable({}, tableName));
    statement.SetTypeName(table.GetTypeName());
    statement.SetName(table.Name());
    TCVNIndexes& indexes = table.Indexes();
    // Without an index name the primary key orders the rows. The index is chosen before the table
    // is opened, so a missing one is reported before anything has started.
    int32_t indexNumber = -1;
    if (indexName.empty()) {
      indexNumber = indexes.GetIndexNumberForType(CVN_INDEX_PRIMARY_KEY);
      if (indexNumber < 0)
        throw ECVNException(CVN_ERROR_NOT_FOUND,
                            FormatStr(u"The %s %s has no primary key to order its rows by",
                                      {table.GetTypeName(), table.Name()}));
    } else {
      TCVNConfigObject* index = indexes.FindByName(indexName, true);
      // Optimize wants the index's number, which is found by comparing addresses, as FindByName
      // returns the object and not its place.
      for (int32_t i = 0; i < indexes.Count(); ++i)
        if (&indexes.GetIndex(i) == index) indexNumber = i;
    }
    FSession.CheckPrivilege(FDatabase, prMaintain, FormatStr(text, {table.Name()}));
    CheckSystemObjectFor(FSession, table);
    statement.Started();
    const bool temporary = IsTemporaryTable(table);
    TCVNDatabaseTableManager& manager = FHost.OpenTableManager(table, temporary ? ltNone : ltExclusive);
    bool optimized = false;
    try {
      // The new files are written beside the table's under the copy's
      // internal name by a manager nobody else sees; the table's files are
      // only read until the exchange.
      std::unique_ptr<TCVNBaseTable> copy = MakeAlterCopy(table);
      // MakeAlterCopy gave the copy the name used for alterations; its files get a name of their
      // own here. Set before the manager below is made, as it names its files by it.
      copy->SetInternalName(RebuildFileName(*FCatalog, table, u"_Optimize"));
      copy->Validate();
      copy->SetCheckSum();
      const std::unique_ptr<TCVNDatabaseTableSession> session = FHost.NewRebuildTableSession(temporary);
      TCVNDatabaseTableManager rebuilt(*copy, *session, FHost.TableEvaluator());
      rebuilt.Definition().Temporary = manager.Definition().Temporary;
      // The rows are copied, not changed: nothing goes to the published updates.
      rebuilt.Definition().Published = false;
      rebuilt.SetMaintenance(true);
      rebuilt.SetAsideStaleFiles();
      rebuilt.DropBackupCopies();
      try {
        rebuilt.OpenFiles();
        optimized = manager.Optimize(rebuilt, indexNumber);
        // The files take the checksum of the table, not of the copy: the definition does not
        // change, and after the exchange they must match the catalog entry that is already stored.
        if (optimized) rebuilt.AssignCheckSum(table.CheckSum());
        rebuilt.CloseFiles();
      } catch (...) {
        Quietly([&] { rebuilt.CloseFiles(); });
        Quietly([&] { rebuilt.DropFiles(); });
        throw;
      }
      if (!optimized) {
        rebuilt.DropFiles();
      } else {
        // The exchange and the checksums written into the files are one
        // cycle of the journal: a crash or a failure before its commit puts
        // every file back under its name (no journal for a temporary table).
        std::unique_ptr<TCVNJournalCycle> swap;
        try {
          // The table's files are closed for the renames. If the exchange fails, the cycle puts
          // the names back, the new files are deleted, and the table's own are opened again for
          // the manager, which is still in use.
          manager.CloseFiles();
          swap = std::make_unique<TCVNJournalCycle>(temporary ? nullptr : FHost.Journal(), true);
          manager.TakeOverFiles(rebuilt, swap->Owner() ? swap->Journal() : nullptr);
        } catch (...) {
          if (swap) Quietly([&] { swap->Rollback(); });
          Quietly([&] { rebuilt.DropFiles(); });
          Quietly([&] { manager.OpenFiles(); });
          throw;
        }
        try {
          // The navigators start afresh on the exchanged index file.
          manager.RefreshDefinition();
          manager.OpenFilesForNewCheckSum();
          manager.WriteCheckSum(table.CheckSum());
          swap->Commit();
        } catch (...) {
          Quietly([&] { manager.CloseFiles(); });
          // With a journal the rollback restores names and checksums, after which the new files
          // are useless and go. Without one the files moved aside take their place again.
          if (swap->Owner()) {
            swap->Journal()->ReleaseStreams();
            Quietly([&] { swap->Rollback(); });
            Quietly([&] { rebuilt.DropFiles(); });
          } else {
            Quietly([&] { manager.RestoreTakenOverFiles(); });
          }
          throw;
        }
        // Kept backups are the previous rows (and BLOBs): the index file's
        // copy was only there to put the table back should the exchange fail.
        if (backupFiles)
          manager.DropIndexBackupCopy();
        else
          manager.DropBackupCopies();
      }
    } catch (...) {
      ReleaseExclusive(table);
      throw;
    }
    // The next open reads the exchanged files afresh.
    ReleaseExclusive(table);
    FHost.ClearCachedManagers(true);
    if (optimized)
      statement.Completed();
    else
      statement.Failed();
  });
}

// ---- Holding an object exclusively ---------------------------------------------------------

void TCVNDatabaseDDL::HoldExclusive(TCVNConfigObject& object) {
  // Takes an object out of other users' hands until ReleaseExclusive. For a base table that means
  // opening its manager, which takes the lock along; views and routines are locked directly. Begin
  // methods call it last or nearly so, as the hold has to be given back by the matching End or
  // Cancel.
  if (auto* table = dynamic_cast<TCVNBaseTable*>(&object)) {
    FHost.OpenTableManager(*table, IsTemporaryTable(*table) ? ltNone : ltExclusive);
    return;
  }
  // A reference cast raises bad_cast for an object that cannot be locked, so a wrong kind is not
  // silently left unlocked.
  auto& lockable = dynamic_cast<TCVNLockableConfigObject&>(object);
  if (lockable.Temporary() || lockable.TemporaryForSession()) return;
  FLockManager->LockObject(lockable, ltExclusive, -1);
}

// The counterpart of HoldExclusive, also used after a plain exclusive OpenTableManager. It is
// noexcept and its table and unlock steps are quiet, because it runs in catch handlers whose error
// must reach the caller. Closing and removing are two steps, so a failing close does not keep the
// stale manager registered.
void TCVNDatabaseDDL::ReleaseExclusive(TCVNConfigObject& object) noexcept {
  if (auto* table = dynamic_cast<TCVNBaseTable*>(&object)) {
    if (IsTemporaryTable(*table)) {
      // Its files live while the database manager holds it: the manager
      // stays and follows the changed definition.
      Quietly([&] {
        if (TCVNDatabaseTableManager* manager = FTableManagers->GetTable(*table, false)) {
          manager->RefreshDefinition();
          FHost.CloseTableManager(*manager);
        }
      });
      return;
    }
    // The next open builds the manager again from the changed definition.
    Quietly([&] {
      // GetTable with false only finds a manager that exists. None is made merely to be closed.
      if (TCVNDatabaseTableManager* manager = FTableManagers->GetTable(*table, false))
        FHost.CloseTableManager(*manager);
    });
    Quietly([&] { FTableManagers->Remove(*table); });
    return;
  }
  // A view's or routine's manager follows the changed (or dropped) definition.
  FHost.RemoveObjectManager(object);
  auto* lockable = dynamic_cast<TCVNLockableConfigObject*>(&object);
  // Mirrors the early return in HoldExclusive: what was not locked there must not be unlocked
  // here.
  if (lockable == nullptr || lockable->Temporary() || lockable->TemporaryForSession()) return;
  Quietly([&] { FLockManager->UnlockObject(*lockable, ltExclusive); });
}

// ---- Indexes -------------------------------------------------------------------------

bool TCVNDatabaseDDL::BuildTableIndex(TCVNDatabaseTableManager& manager, int32_t indexNumber) {
  // The table manager keeps its own copy of the index file (the same bytes
  // as the caller's) and puts it back itself when stopped or failing.
  return manager.CreateIndex(indexNumber, false);
}

// Begin and end of the index alteration in one go, on a definition the caller has changed already.
// A false result means stopped, which EndAlterIndex turns into TStopped.
bool TCVNDatabaseDDL::RebuildTableIndex(TCVNDatabaseTableManager& manager, int32_t indexNumber) {
  manager.BeginAlterIndex(indexNumber);
  return manager.EndAlterIndex(indexNumber, false);
}

// Works on the index file only; DropIndex takes the index out of the definition afterwards, while
// its number still counted for this call.
bool TCVNDatabaseDDL::DropTableIndex(TCVNDatabaseTableManager& manager, int32_t indexNumber) {
  return manager.IndexManager()->DropIndex(indexNumber);
}

// The common opening of the index and trigger statements: state checks, a lookup under a short
// catalog read, then the checks that depend on the table's scope. Callers take only SessionScoped
// from the answer and look the table up again inside their update.
TCVNVirtualTable& TCVNDatabaseDDL::BeginTableObjectStatement(std::u16string_view tableName,
                                                             std::u16string_view operation, int32_t privilege,
                                                             bool writes) {
  FHost.CheckOpen(operation);
  if (writes) FHost.CheckNotReadOnly(operation);
  FCatalogManager->BeginRead();
  TCVNVirtualTable* found = nullptr;
  try {
    found = &FHost.FindVirtualTable({}, tableName);
  } catch (...) {
    FCatalogManager->EndRead();
    throw;
  }
  FCatalogManager->EndRead();
  // A session's own temporary table needs neither.
  if (!SessionScoped(*found)) {
    FHost.CheckNotInTransaction(operation);
    FSession.CheckPrivilege(*found, privilege, operation);
  }
  return *found;
}

// Hands the caller a new index that is not yet in the table's list, and the table through
// existingTable, which is set only after the last step that can fail. The index file is not
// touched before EndCreateIndex.
std::unique_ptr<TCVNIndex> TCVNDatabaseDDL::BeginCreateIndex(std::u16string_view tableName,
                                                             TCVNVirtualTable*& existingTable,
                                                             std::u16string_view newIndexName) {
  const std::u16string operation = FormatStr(u"CREATE INDEX %s ON %s", {newIndexName, tableName});
  TDDLStatement statement(FHost, TAction::Create, u"index", std::u16string(newIndexName));
  return RunStatement(FHost, statement, fcCreateIndex, [&] {
    const bool sessionScoped = SessionScoped(BeginTableObjectStatement(tableName, operation, prCreate, true));
    statement.BeginUpdate(sessionScoped);
    TCVNVirtualTable& table = FHost.FindVirtualTable({}, tableName);
    CheckSystemObjectFor(FSession, table);
    // Asked of the table or view itself before an index is made for it, so one that cannot be
    // indexed is refused before the starting message.
    table.CheckIndexable();
    auto index = Downcast<TCVNIndex>(table.Indexes().GetNewObject());
    index->SetName(newIndexName);
    statement.Started();
    existingTable = &table;
    return index;
  });
}

void TCVNDatabaseDDL::StoreTableChange(TCVNBaseTable& table, TCVNDatabaseTableManager& manager,
                                       bool indexCopied, bool keepIndexCopy,
                                       const std::function<void()>& store) {
  // The checksum covers the changed definition and has to be known before both writes: the catalog
  // stores it with the table and the files are then marked with the same value. If the two
  // differed, the files would no longer match their definition.
  table.SetCheckSum();
  bool catalogWritten = false;
  try {
    store();
    catalogWritten = true;
    manager.WriteCheckSum(table.CheckSum());
  } catch (...) {
    // Files and catalog go back to what they were together.
    if (catalogWritten) Quietly([&] { FCatalogManager->RestoreBackupCopy(); });
    if (indexCopied) Quietly([&] { manager.IndexManager()->RestoreBackupCopy(false); });
    throw;
  }
  // The open file's header is read again once its copy is gone.
  if (indexCopied && !keepIndexCopy) manager.DropIndexBackup();
}

// Adds the index to the definition, builds it in the index file and stores both through
// StoreTableChange. The index file is copied first so that a stop or an error can put it back.
// With backupFile that copy is kept.
void TCVNDatabaseDDL::EndCreateIndex(TCVNVirtualTable& existingTable, std::unique_ptr<TCVNIndex> newIndex,
                                     bool backupFile) {
  TDDLStatement statement(FHost, TAction::Create, u"index", newIndex->Name());
  statement.ResumeUpdate(SessionScoped(existingTable));
  RunStatement(FHost, statement, fcCreateIndex, [&] {
    auto* table = dynamic_cast<TCVNBaseTable*>(&existingTable);
    if (table == nullptr) {
      // A view's index lives in the catalog alone.
      existingTable.Indexes().Add(std::move(newIndex));
      existingTable.Validate();
      statement.Store();
      statement.Completed();
      return;
    }
    // The files are opened under the definition they were written with.
    TCVNDatabaseTableManager& manager =
        FHost.OpenTableManager(*table, IsTemporaryTable(*table) ? ltNone : ltExclusive);
    bool copied = false;
    try {
      auto& index = static_cast<TCVNIndex&>(table->Indexes().Add(std::move(newIndex)));
      // The page size is settled before validation and building, as the build writes pages of that
      // size.
      table->AdjustIndexPageSize(index);
      table->Validate();
      // A table without indexes gets its index file from the build.
      if (manager.IndexManager() != nullptr) {
        manager.IndexManager()->CreateBackupCopy(false);
        copied = true;
      }
      // A stopped build leaves as TStopped, so it takes the same way back as an error;
      // RunStatement then ends the statement without raising anything.
      if (!FHost.BuildTableIndex(manager, index.Position())) throw TStopped{};
      StoreTableChange(*table, manager, copied, backupFile, [&] { statement.Store(); });
    } catch (...) {
      if (copied) Quietly([&] { manager.IndexManager()->RestoreBackupCopy(false); });
      if (copied && !backupFile) Quietly([&] { manager.IndexManager()->DropBackupCopy(); });
      ReleaseExclusive(*table);
      throw;
    }
    ReleaseExclusive(*table);
    statement.Completed();
  });
}

// Nothing was opened or locked by BeginCreateIndex, so dropping the unfinished index and
// cancelling the update is enough. A null index gives an empty name in the message.
void TCVNDatabaseDDL::CancelCreateIndex(TCVNVirtualTable& existingTable,
                                        std::unique_ptr<TCVNIndex> newIndex) {
  TDDLStatement statement(FHost, TAction::Create, u"index", newIndex ? newIndex->Name() : std::u16string());
  statement.ResumeUpdate(SessionScoped(existingTable));
  newIndex.reset();
  statement.Failed();
}

// Returns a copy for the caller to change, along with the table and the original. The original
// stays as it is until EndAlterIndex, which compares the two to see whether the index has to be
// rebuilt.
std::unique_ptr<TCVNIndex> TCVNDatabaseDDL::BeginAlterIndex(std::u16string_view tableName,
                                                            TCVNVirtualTable*& existingTable,
                                                            std::u16string_view existingIndexName,
                                                            TCVNIndex*& existingIndex) {
  const std::u16string operation = FormatStr(u"ALTER INDEX %s ON %s", {existingIndexName, tableName});
  TDDLStatement statement(FHost, TAction::Alter, u"index", std::u16string(existingIndexName));
  return RunStatement(FHost, statement, fcAlterIndex, [&] {
    const bool sessionScoped = SessionScoped(BeginTableObjectStatement(tableName, operation, prAlter, true));
    statement.BeginUpdate(sessionScoped);
    TCVNVirtualTable& table = FHost.FindVirtualTable({}, tableName);
    CheckSystemObjectFor(FSession, table);
    auto& index = static_cast<TCVNIndex&>(*table.Indexes().FindByName(existingIndexName, true));
    statement.Started();
    auto copy = Downcast<TCVNIndex>(table.Indexes().GetNewObject());
    copy->Assign(index, true);
    existingTable = &table;
    existingIndex = &index;
    return copy;
  });
}

void TCVNDatabaseDDL::EndAlterIndex(TCVNVirtualTable& existingTable, TCVNIndex& existingIndex,
                                    std::unique_ptr<TCVNIndex> newIndex, bool backupFile) {
  TDDLStatement statement(FHost, TAction::Alter, u"index", existingIndex.Name());
  statement.ResumeUpdate(SessionScoped(existingTable));
  RunStatement(FHost, statement, fcAlterIndex, [&] {
    // Must be decided before Assign: afterwards the existing index equals the new one and no
    // difference would be left to find.
    const bool rebuild = newIndex->GetAlterState(existingIndex).Contains(asRebuildIndex);
    auto* table = dynamic_cast<TCVNBaseTable*>(&existingTable);
    // A view's index has no file, and a change without a rebuild leaves the index file's entries
    // alone. For a table the manager is still opened, since its files must take the new checksum
    // along with the catalog.
    if (table == nullptr || !rebuild) {
      TCVNDatabaseTableManager* manager = nullptr;
      if (table != nullptr)
        manager = &FHost.OpenTableManager(*table, IsTemporaryTable(*table) ? ltNone : ltExclusive);
      try {
        const int32_t position = existingIndex.Position();
        existingIndex.Assign(*newIndex, true);
        // Position is the index's number in the file. Assign brings the copy's place, so the old
        // one is put back before the index is stored or rebuilt by that number.
        existingIndex.SetPosition(position);
        newIndex.reset();
        existingTable.Validate();
        if (manager != nullptr)
          StoreTableChange(*table, *manager, false, false, [&] { statement.Store(); });
        else
          statement.Store();
      } catch (...) {
        if (table != nullptr) ReleaseExclusive(*table);
        throw;
      }
      if (table != nullptr) ReleaseExclusive(*table);
      statement.Completed();
      return;
    }
    TCVNDatabaseTableManager& manager =
        FHost.OpenTableManager(*table, IsTemporaryTable(*table) ? ltNone : ltExclusive);
    bool copied = false;
    try {
      const int32_t position = existingIndex.Position();
      existingIndex.Assign(*newIndex, true);
      existingIndex.SetPosition(position);
      newIndex.reset();
      table->AdjustIndexPageSize(existingIndex);
      table->Validate();
      // Copied after the definition has passed validation but before the rebuild first writes to
      // the file. The flag copied tells the handler whether there is a copy to restore.
      manager.IndexManager()->CreateBackupCopy(false);
      copied = true;
      if (!FHost.RebuildTableIndex(manager, position)) throw TStopped{};
      StoreTableChange(*table, manager, copied, backupFile, [&] { statement.Store(); });
    } catch (...) {
      if (copied) Quietly([&] { manager.IndexManager()->RestoreBackupCopy(false); });
      if (copied && !backupFile) Quietly([&] { manager.IndexManager()->DropBackupCopy(); });
      ReleaseExclusive(*table);
      throw;
    }
    ReleaseExclusive(*table);
    statement.Completed();
  });
}

// BeginAlterIndex changed neither the original nor any file, so freeing the copy and cancelling
// the update undoes everything.
void TCVNDatabaseDDL::CancelAlterIndex(TCVNVirtualTable& existingTable, TCVNIndex& existingIndex,
                                       std::unique_ptr<TCVNIndex> newIndex) {
  TDDLStatement statement(FHost, TAction::Alter, u"index", existingIndex.Name());
  statement.ResumeUpdate(SessionScoped(existingTable));
  newIndex.reset();
  statement.Failed();
}

// Deletes the index from the file first, by its current place, and from the definition second.
// Removing it from the list first would leave no number to call the file's index by.
void TCVNDatabaseDDL::DropIndex(std::u16string_view tableName, std::u16string_view indexName,
                                bool backupFile) {
  const std::u16string operation = FormatStr(u"DROP INDEX %s FROM %s", {indexName, tableName});
  TDDLStatement statement(FHost, TAction::Drop, u"index", std::u16string(indexName));
  RunStatement(FHost, statement, fcDropIndex, [&] {
    const bool sessionScoped = SessionScoped(BeginTableObjectStatement(tableName, operation, prDrop, true));
    statement.BeginUpdate(sessionScoped);
    TCVNVirtualTable& existing = FHost.FindVirtualTable({}, tableName);
    CheckSystemObjectFor(FSession, existing);
    auto& index = static_cast<TCVNIndex&>(*existing.Indexes().FindByName(indexName, true));
    // Refuses while other objects depend on the index, before the start is reported and the file
    // copied.
    index.CheckDependencies(u"dropped");
    statement.Started();
    auto* table = dynamic_cast<TCVNBaseTable*>(&existing);
    if (table == nullptr) {
      const std::unique_ptr<TCVNConfigObject> gone = existing.Indexes().Remove(index);
      statement.Store();
      statement.Completed();
      return;
    }
    TCVNDatabaseTableManager& manager =
        FHost.OpenTableManager(*table, IsTemporaryTable(*table) ? ltNone : ltExclusive);
    bool copied = false;
    try {
      manager.IndexManager()->CreateBackupCopy(false);
      copied = true;
      if (!FHost.DropTableIndex(manager, index.Position())) throw TStopped{};
      // The pointer keeps the removed index alive until the end of the try block, past the catalog
      // write, so nothing that still refers to it during validation or storing finds it freed.
      const std::unique_ptr<TCVNConfigObject> gone = table->Indexes().Remove(index);
      table->Validate();
      StoreTableChange(*table, manager, copied, backupFile, [&] { statement.Store(); });
    } catch (...) {
      if (copied) Quietly([&] { manager.IndexManager()->RestoreBackupCopy(false); });
      if (copied && !backupFile) Quietly([&] { manager.IndexManager()->DropBackupCopy(); });
      ReleaseExclusive(*table);
      throw;
    }
    ReleaseExclusive(*table);
    statement.Completed();
  });
}

// Changes the catalog entry and the files' checksum; the index's contents stay as they are, so no
// copy of the index file is taken and StoreTableChange gets false for both copy flags.
void TCVNDatabaseDDL::RenameIndex(std::u16string_view tableName, std::u16string_view indexName,
                                  std::u16string_view newIndexName) {
  const std::u16string operation =
      FormatStr(u"RENAME INDEX %s ON %s TO %s", {indexName, tableName, newIndexName});
  TDDLStatement statement(FHost, TAction::Rename, u"index", std::u16string(indexName));
  RunStatement(FHost, statement, fcRenameIndex, [&] {
    const bool sessionScoped = SessionScoped(BeginTableObjectStatement(tableName, operation, prAlter, true));
    statement.BeginUpdate(sessionScoped);
    TCVNVirtualTable& existing = FHost.FindVirtualTable({}, tableName);
    CheckSystemObjectFor(FSession, existing);
    auto& index = static_cast<TCVNIndex&>(*existing.Indexes().FindByName(indexName, true));
    // The new name is tested against the table's other indexes before anything is opened or
    // changed.
    existing.Indexes().CheckRename(index, newIndexName);
    statement.Started();
    auto* table = dynamic_cast<TCVNBaseTable*>(&existing);
    if (table == nullptr) {
      index.SetName(newIndexName);
      statement.Store();
      statement.Completed();
      return;
    }
    TCVNDatabaseTableManager& manager =
        FHost.OpenTableManager(*table, IsTemporaryTable(*table) ? ltNone : ltExclusive);
    try {
      index.SetName(newIndexName);
      // The name is part of the structure the files carry: they take the
      // new checksum with the catalog.
      StoreTableChange(*table, manager, false, false, [&] { statement.Store(); });
    } catch (...) {
      ReleaseExclusive(*table);
      throw;
    }
    ReleaseExclusive(*table);
    statement.Completed();
  });
}

// ---- Triggers ------------------------------------------------------------------------

std::unique_ptr<TCVNTrigger> TCVNDatabaseDDL::BeginCreateTrigger(std::u16string_view tableName,
                                                                 TCVNVirtualTable*& existingTable,
                                                                 std::u16string_view newTriggerName) {
  const std::u16string operation = FormatStr(u"CREATE TRIGGER %s ON %s", {newTriggerName, tableName});
  TDDLStatement statement(FHost, TAction::Create, u"trigger", std::u16string(newTriggerName));
  return RunStatement(FHost, statement, fcCreateTrigger, [&] {
    const bool sessionScoped = SessionScoped(BeginTableObjectStatement(tableName, operation, prCreate, true));
    // The shared opening skips this check for a session's own table. The trigger statements repeat
    // it without that exception, so they are refused in a transaction for such a table too.
    FHost.CheckNotInTransaction(operation);
    statement.BeginUpdate(sessionScoped);
    TCVNVirtualTable& table = FHost.FindVirtualTable({}, tableName);
    CheckSystemObjectFor(FSession, table);
    auto trigger = Downcast<TCVNTrigger>(table.Triggers().GetNewObject());
    trigger->SetName(newTriggerName);
    statement.Started();
    // The table is held from here until EndCreateTrigger or CancelCreateTrigger. Everything that
    // might fail was done before, so an error in this method does not leave a hold behind.
    HoldExclusive(table);
    existingTable = &table;
    return trigger;
  });
}

void TCVNDatabaseDDL::EndCreateTrigger(TCVNVirtualTable& existingTable,
                                       std::unique_ptr<TCVNTrigger> newTrigger,
                                       std::optional<int32_t> position) {
  TDDLStatement statement(FHost, TAction::Create, u"trigger", newTrigger->Name());
  statement.ResumeUpdate(SessionScoped(existingTable));
  RunStatement(FHost, statement, fcCreateTrigger, [&] {
    try {
      TCVNTriggers& triggers = existingTable.Triggers();
      // A position outside the list is brought to its nearer end: with 3 triggers, 7 becomes 3 and
      // appends, and -1 becomes 0 and puts the trigger first. Without a position the trigger is
      // appended as well.
      if (position.has_value())
        triggers.Insert(std::clamp(*position, 0, triggers.Count()), std::move(newTrigger));
      else
        triggers.Add(std::move(newTrigger));
      existingTable.Validate();
      statement.Store();
    } catch (...) {
      ReleaseExclusive(existingTable);
      throw;
    }
    ReleaseExclusive(existingTable);
    statement.Completed();
  });
}

// Gives back both things BeginCreateTrigger left open: the hold on the table and the catalog
// update. Leaving out the first would keep the table locked after the statement.
void TCVNDatabaseDDL::CancelCreateTrigger(TCVNVirtualTable& existingTable,
                                          std::unique_ptr<TCVNTrigger> newTrigger) {
  TDDLStatement statement(FHost, TAction::Create, u"trigger",
                          newTrigger ? newTrigger->Name() : std::u16string());
  statement.ResumeUpdate(SessionScoped(existingTable));
  newTrigger.reset();
  ReleaseExclusive(existingTable);
  statement.Failed();
}

std::unique_ptr<TCVNTrigger> TCVNDatabaseDDL::BeginAlterTrigger(std::u16string_view tableName,
                                                                TCVNVirtualTable*& existingTable,
                                                                std::u16string_view existingTriggerName,
                                                                TCVNTrigger*& existingTrigger) {
  const std::u16string operation = FormatStr(u"ALTER TRIGGER %s ON %s", {existingTriggerName, tableName});
  TDDLStatement statement(FHost, TAction::Alter, u"trigger", std::u16string(existingTriggerName));
  return RunStatement(FHost, statement, fcAlterTrigger, [&] {
    const bool sessionScoped = SessionScoped(BeginTableObjectStatement(tableName, operation, prAlter, true));
    FHost.CheckNotInTransaction(operation);
    statement.BeginUpdate(sessionScoped);
    TCVNVirtualTable& table = FHost.FindVirtualTable({}, tableName);
    CheckSystemObjectFor(FSession, table);
    auto& trigger = static_cast<TCVNTrigger&>(*table.Triggers().FindByName(existingTriggerName, true));
    statement.Started();
    auto copy = Downcast<TCVNTrigger>(table.Triggers().GetNewObject());
    // The caller changes this copy, and the original keeps working until EndAlterTrigger assigns
    // the copy to it.
    copy->Assign(trigger, true);
    HoldExclusive(table);
    existingTable = &table;
    existingTrigger = &trigger;
    return copy;
  });
}

void TCVNDatabaseDDL::EndAlterTrigger(TCVNVirtualTable& existingTable, TCVNTrigger& existingTrigger,
                                      std::unique_ptr<TCVNTrigger> newTrigger) {
  TDDLStatement statement(FHost, TAction::Alter, u"trigger", existingTrigger.Name());
  statement.ResumeUpdate(SessionScoped(existingTable));
  RunStatement(FHost, statement, fcAlterTrigger, [&] {
    try {
      // The place in the list is kept across Assign, so altering a trigger does not move it among
      // the table's other triggers.
      const int32_t position = existingTrigger.Position();
      existingTrigger.Assign(*newTrigger, true);
      existingTrigger.SetPosition(position);
      newTrigger.reset();
      existingTable.Validate();
      statement.Store();
    } catch (...) {
      ReleaseExclusive(existingTable);
      throw;
    }
    ReleaseExclusive(existingTable);
    statement.Completed();
  });
}

// The original trigger was not touched, so the copy is freed, the table released and the update
// cancelled.
void TCVNDatabaseDDL::CancelAlterTrigger(TCVNVirtualTable& existingTable, TCVNTrigger& existingTrigger,
                                         std::unique_ptr<TCVNTrigger> newTrigger) {
  TDDLStatement statement(FHost, TAction::Alter, u"trigger", existingTrigger.Name());
  statement.ResumeUpdate(SessionScoped(existingTable));
  newTrigger.reset();
  ReleaseExclusive(existingTable);
  statement.Failed();
}

// Works in one phase, so the hold on the table is taken and given back here. The trigger goes from
// the list and is freed at the end of the try block, after the catalog has been written.
void TCVNDatabaseDDL::DropTrigger(std::u16string_view tableName, std::u16string_view triggerName) {
  const std::u16string operation = FormatStr(u"DROP TRIGGER %s FROM %s", {triggerName, tableName});
  TDDLStatement statement(FHost, TAction::Drop, u"trigger", std::u16string(triggerName));
  RunStatement(FHost, statement, fcDropTrigger, [&] {
    const bool sessionScoped = SessionScoped(BeginTableObjectStatement(tableName, operation, prDrop, true));
    FHost.CheckNotInTransaction(operation);
    statement.BeginUpdate(sessionScoped);
    TCVNVirtualTable& table = FHost.FindVirtualTable({}, tableName);
    CheckSystemObjectFor(FSession, table);
    auto& trigger = static_cast<TCVNTrigger&>(*table.Triggers().FindByName(triggerName, true));
    trigger.CheckDependencies(u"dropped");
    statement.Started();
    HoldExclusive(table);
    try {
      const std::unique_ptr<TCVNConfigObject> gone = table.Triggers().Remove(trigger);
      statement.Store();
    } catch (...) {
      ReleaseExclusive(table);
      throw;
    }
    ReleaseExclusive(table);
    statement.Completed();
  });
}

void TCVNDatabaseDDL::RenameTrigger(std::u16string_view tableName, std::u16string_view triggerName,
                                    std::u16string_view newTriggerName) {
  const std::u16string operation =
      FormatStr(u"RENAME TRIGGER %s ON %s TO %s", {triggerName, tableName, newTriggerName});
  TDDLStatement statement(FHost, TAction::Rename, u"trigger", std::u16string(triggerName));
  RunStatement(FHost, statement, fcRenameTrigger, [&] {
    const bool sessionScoped = SessionScoped(BeginTableObjectStatement(tableName, operation, prAlter, true));
    FHost.CheckNotInTransaction(operation);
    statement.BeginUpdate(sessionScoped);
    TCVNVirtualTable& table = FHost.FindVirtualTable({}, tableName);
    CheckSystemObjectFor(FSession, table);
    auto& trigger = static_cast<TCVNTrigger&>(*table.Triggers().FindByName(triggerName, true));
    // Tested before the table is held, so a name already in use is refused without locking anybody
    // out.
    table.Triggers().CheckRename(trigger, newTriggerName);
    statement.Started();
    HoldExclusive(table);
    try {
      trigger.SetName(newTriggerName);
      statement.Store();
    } catch (...) {
      ReleaseExclusive(table);
      throw;
    }
    ReleaseExclusive(table);
    statement.Completed();
  });
}

// ---- GRANT and REVOKE ------------------------------------------------------------------

TCVNPrivilegeSet TCVNDatabaseDDL::ChangePrivilege(bool grant, std::u16string_view authorizationName,
                                                  std::u16string_view objectName,
                                                  TCVNPrivilegedCatalogObjectType objectType,
                                                  int32_t privilege) {
  // The name is put in capitals for the operation text used in errors, by shifting the letters a
  // to z only: s is 115, 115 - 97 + 65 gives 83, which is S. Other characters, such as a blank,
  // stay as they are.
  std::u16string privilegeName(GetPrivilegeName(privilege));
  for (char16_t& c : privilegeName)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  const std::u16string operation = FormatStr(grant ? u"GRANT %s ON %s TO %s" : u"REVOKE %s ON %s FROM %s",
                                             {privilegeName, objectName, authorizationName});
  // The type name is left empty because the object's kind and spelling are known only after the
  // lookup. SetTexts supplies the real texts before Started, so no message is made from the empty
  // one.
  TDDLStatement statement(FHost, TAction::Alter, {}, std::u16string(objectName));
  return RunStatement(FHost, statement, grant ? fcGrantPrivileges : fcRevokePrivileges, [&] {
    FHost.CheckOpen(operation);
    FSession.CheckAdministrator(operation);
    FHost.CheckNotReadOnly(operation);
    // Bounds the number before it is used in a lookup or as a member of the privilege set. prAll
    // is allowed here as a request and handled separately below.
    if (privilege < prSelect || privilege > prAll)
      throw ECVNException(CVN_ERROR_NOT_FOUND,
                          FormatStr(u"The privilege %s does not exist", {IntToStr16(privilege)}));
    statement.BeginUpdate(false);
    TCVNSecurityRoot* security = SecurityRoot(FDatabase);
    if (security == nullptr) throw std::logic_error("a database's configuration holds its users and roles");
    auto& authorization =
        static_cast<TCVNAuthorization&>(*security->Authorizations().FindByName(authorizationName, true));
    TCVNSchemaCollections& lists = Lists(*FCatalog);
    TCVNConfigObject* found = nullptr;
    // Each kind is looked up in the permanent list of its own, so a temporary view or table cannot
    // be named. The null test after it catches an object type that none of the cases handles.
    switch (objectType) {
      case otTable:
        found = lists.Tables().FindByName(objectName, true);
        break;
      case otView:
        found = lists.Views().FindByName(objectName, true);
        break;
      case otProcedure:
        found = lists.Procedures().FindByName(objectName, true);
        break;
      case otFunction:
        found = lists.Functions().FindByName(objectName, true);
        break;
    }
    if (found == nullptr)
      throw std::logic_error("GRANT and REVOKE name a table, view, procedure or function");
    auto& object = dynamic_cast<TCVNPrivilegedConfigObject&>(*found);
    const std::u16string typeName = object.GetTypeName();
    const std::u16string name = object.Name();
    const std::u16string shownPrivilege(GetPrivilegeName(privilege));
    statement.SetTexts([grant, typeName, name, shownPrivilege](TCVNStatusKind kind) {
      return PrivilegeStatusText(grant, kind, typeName, name, shownPrivilege);
    });
    statement.Started();
    CheckSystemObjectFor(FSession, object);
    TCVNUser* user = FSession.CurrentUser();
    // What the grantee holds before and after tells the caller what changed.
    auto held = [&] {
      // Collects single privileges from prSelect to prExecute. prAll is not tested, as it stands
      // for all of them together.
      TCVNPrivilegeSet set = 0;
      int32_t index;
      for (int32_t number = prSelect; number <= prExecute; ++number)
        if (object.FindPrivilege(authorization, number, index)) IncludePrivilege(set, number);
      return set;
    };
    const TCVNPrivilegeSet before = held();
    if (grant) {
      if (privilege == prAll)
        object.GrantAllPrivileges(user, &authorization);
      else
        object.GrantPrivilege(user, &authorization, privilege);
    } else if (privilege == prAll) {
      object.RevokeAllPrivileges(authorization);
    } else {
      object.RevokePrivilege(authorization, privilege);
    }
    // The exclusive or keeps what differs, for both directions. In bits, 001 before and 011 after
    // a grant gives 010; 011 before and 001 after a revoke gives 010 too. Granting a privilege
    // already held gives 0.
    const TCVNPrivilegeSet changed = before ^ held();
    statement.Store();
    statement.Completed();
    return changed;
  });
}

TCVNPrivilegeSet TCVNDatabaseDDL::GrantPrivilege(std::u16string_view authorizationName,
                                                 std::u16string_view objectName,
                                                 TCVNPrivilegedCatalogObjectType objectType,
                                                 int32_t privilegeToGrant) {
  return ChangePrivilege(true, authorizationName, objectName, objectType, privilegeToGrant);
}

TCVNPrivilegeSet TCVNDatabaseDDL::RevokePrivilege(std::u16string_view authorizationName,
                                                  std::u16string_view objectName,
                                                  TCVNPrivilegedCatalogObjectType objectType,
                                                  int32_t privilegeToRevoke) {
  return ChangePrivilege(false, authorizationName, objectName, objectType, privilegeToRevoke);
}

// ---- ENABLE and DISABLE ----------------------------------------------------------------

void TCVNDatabaseDDL::ChangeTableState(std::u16string_view tableName, std::u16string_view operation,
                                       int32_t functionCode,
                                       const std::function<std::u16string(TCVNVirtualTable&)>& change) {
  // The common frame of the ENABLE and DISABLE statements: check, find the table, apply change,
  // send its text. No TDDLStatement is involved, so the catalog is read, not updated, and the new
  // state is not stored by this call.
  LoggedStep(FSession, functionCode, [&] {
    FHost.CheckOpen(operation);
    FCatalogManager->BeginRead();
    const TCVNQuietFinally endRead([catalogManager = FCatalogManager] { catalogManager->EndRead(); });
    TCVNVirtualTable& table = FHost.FindVirtualTable({}, tableName);
    if (!SessionScoped(table)) FSession.CheckPrivilege(table, prAlter, operation);
    // The Triggers and Tables information tables follow on their next open
    // (their own part).
    FSession.StatusMessage(change(table));
    // An open manager of the table follows its switches from the next row on.
    if (auto* base = dynamic_cast<TCVNBaseTable*>(&table))
      if (TCVNDatabaseTableManager* manager = FTableManagers->GetTable(*base, false)) {
        manager->Definition().DefaultsEnabled = base->DefaultsEnabled();
        manager->Definition().GeneratedEnabled = base->GeneratedEnabled();
      }
  });
}

namespace {

std::u16string SetTriggerState(TCVNVirtualTable& table, std::u16string_view triggerName, bool enable) {
  // Gives back the status text, which ChangeTableState sends once the switch is set. The names
  // come from the trigger found, not from the statement.
  auto& trigger = static_cast<TCVNTrigger&>(*table.Triggers().FindByName(triggerName, true));
  trigger.SetEnabled(enable);
  return StateStatusText(enable ? TCVNStateStatusAction::Enable : TCVNStateStatusAction::Disable,
                         trigger.GetTypeName(), trigger.Name());
}

std::u16string SetTriggersState(TCVNVirtualTable& table, bool enable) {
  // Sets each trigger's own switch; there is no separate switch for the table. Enabling all of
  // them therefore also enables those that had been disabled singly before.
  for (int32_t i = 0; i < table.Triggers().Count(); ++i) table.Triggers().GetTrigger(i).SetEnabled(enable);
  return FeatureStatusText(enable, table.GetTypeName(), table.Name(), u"triggers");
}

std::u16string SetDefaultsState(TCVNVirtualTable& table, bool enable) {
  // BaseTableOf refuses a view with a not found error before anything is switched.
  BaseTableOf(table).SetDefaultsEnabled(enable);
  return FeatureStatusText(enable, table.GetTypeName(), table.Name(), u"defaults");
}

std::u16string SetGeneratedState(TCVNVirtualTable& table, bool enable) {
  BaseTableOf(table).SetGeneratedEnabled(enable);
  return FeatureStatusText(enable, table.GetTypeName(), table.Name(), u"generated");
}

}  // namespace

void TCVNDatabaseDDL::EnableTrigger(std::u16string_view tableName, std::u16string_view triggerName) {
  ChangeTableState(tableName, FormatStr(u"ENABLE TRIGGER %s ON %s", {triggerName, tableName}),
                   fcEnableTrigger,
                   [&](TCVNVirtualTable& table) { return SetTriggerState(table, triggerName, true); });
}

void TCVNDatabaseDDL::DisableTrigger(std::u16string_view tableName, std::u16string_view triggerName) {
  ChangeTableState(tableName, FormatStr(u"DISABLE TRIGGER %s ON %s", {triggerName, tableName}),
                   fcDisableTrigger,
                   [&](TCVNVirtualTable& table) { return SetTriggerState(table, triggerName, false); });
}

void TCVNDatabaseDDL::EnableTriggers(std::u16string_view tableName) {
  ChangeTableState(tableName, FormatStr(u"ENABLE TRIGGERS ON %s", {tableName}), fcEnableTrigger,
                   [](TCVNVirtualTable& table) { return SetTriggersState(table, true); });
}

void TCVNDatabaseDDL::DisableTriggers(std::u16string_view tableName) {
  ChangeTableState(tableName, FormatStr(u"DISABLE TRIGGERS ON %s", {tableName}), fcDisableTrigger,
                   [](TCVNVirtualTable& table) { return SetTriggersState(table, false); });
}

void TCVNDatabaseDDL::EnableDefaults(std::u16string_view tableName) {
  ChangeTableState(tableName, FormatStr(u"ENABLE DEFAULTS ON %s", {tableName}), fcEnableDefaults,
                   [](TCVNVirtualTable& table) { return SetDefaultsState(table, true); });
}

void TCVNDatabaseDDL::DisableDefaults(std::u16string_view tableName) {
  ChangeTableState(tableName, FormatStr(u"DISABLE DEFAULTS ON %s", {tableName}), fcDisableDefaults,
                   [](TCVNVirtualTable& table) { return SetDefaultsState(table, false); });
}

void TCVNDatabaseDDL::EnableGenerated(std::u16string_view tableName) {
  ChangeTableState(tableName, FormatStr(u"ENABLE GENERATED ON %s", {tableName}), fcEnableGenerated,
                   [](TCVNVirtualTable& table) { return SetGeneratedState(table, true); });
}

void TCVNDatabaseDDL::DisableGenerated(std::u16string_view tableName) {
  ChangeTableState(tableName, FormatStr(u"DISABLE GENERATED ON %s", {tableName}), fcDisableGenerated,
                   [](TCVNVirtualTable& table) { return SetGeneratedState(table, false); });
}

// ---- Views ---------------------------------------------------------------------------

namespace {

TCVNView& ViewNamed(TCVNSchemaCollections& lists, std::u16string_view name, bool includeTemporary) {
  // A temporary view hides a permanent one of the same name. A name that is not found gives null,
  // the cast of null stays null, and the search goes on in the permanent list. Without
  // includeTemporary only permanent views are seen, as ALTER VIEW wants it.
  if (includeTemporary)
    if (auto* view = dynamic_cast<TCVNView*>(lists.TemporaryViews().FindByName(name, false))) return *view;
  return static_cast<TCVNView&>(*lists.Views().FindByName(name, true));
}

}  // namespace

std::unique_ptr<TCVNView> TCVNDatabaseDDL::BeginCreateView(std::u16string_view newViewName) {
  const std::u16string operation = FormatStr(u"CREATE VIEW %s", {newViewName});
  TDDLStatement statement(FHost, TAction::Create, u"view", std::u16string(newViewName));
  return RunStatement(FHost, statement, fcCreateView, [&] {
    FHost.CheckOpen(operation);
    FHost.CheckNotReadOnly(operation);
    FHost.CheckNotInTransaction(operation);
    FSession.CheckPrivilege(FDatabase, prCreate, operation);
    statement.BeginUpdate(false);
    TCVNUser* user = FSession.CurrentUser();
    auto view = Downcast<TCVNView>(PrivilegedList(Lists(*FCatalog).Views()).GetNewObject(user));
    view->SetName(newViewName);
    // The slot is what the lock manager knows the view by. Tables and views draw from the same
    // numbering, so a view and a table do not share one; routines have their own.
    view->SetLockSlot(FCatalog->GetNewVirtualTableLockSlot());
    view->GrantDefaultPrivileges();
    statement.Started();
    return view;
  });
}

void TCVNDatabaseDDL::EndCreateView(std::unique_ptr<TCVNView> newView) {
  TDDLStatement statement(FHost, TAction::Create, u"view", newView->Name());
  statement.ResumeUpdate(false);
  RunStatement(FHost, statement, fcCreateView, [&] {
    // Added before it is validated, so the view is checked as part of its schema. If it fails, the
    // exception leads to a cancelled update, which discards the addition.
    TCVNConfigObject& view = Lists(*FCatalog).Views().Add(std::move(newView));
    view.Validate();
    statement.Store();
    statement.Completed();
  });
}

void TCVNDatabaseDDL::CancelCreateView(std::unique_ptr<TCVNView> newView) {
  TDDLStatement statement(FHost, TAction::Create, u"view", newView ? newView->Name() : std::u16string());
  statement.ResumeUpdate(false);
  newView.reset();
  statement.Failed();
}

std::unique_ptr<TCVNView> TCVNDatabaseDDL::BeginAlterView(std::u16string_view existingViewName,
                                                          TCVNView*& existingView) {
  const std::u16string operation = FormatStr(u"ALTER VIEW %s", {existingViewName});
  TDDLStatement statement(FHost, TAction::Alter, u"view", std::u16string(existingViewName));
  return RunStatement(FHost, statement, fcAlterView, [&] {
    FHost.CheckOpen(operation);
    FHost.CheckNotReadOnly(operation);
    FHost.CheckNotInTransaction(operation);
    FSession.CheckPrivilege(FDatabase, prAlter, operation);
    statement.BeginUpdate(false);
    TCVNView& view = ViewNamed(Lists(*FCatalog), existingViewName, false);
    CheckSystemObjectFor(FSession, view);
    statement.Started();
    auto copy = Downcast<TCVNView>(PrivilegedList(Lists(*FCatalog).Views()).GetNewObject(view.GetOwner()));
    copy->Assign(view, true);
    // The view stays locked while the caller edits the copy; EndAlterView or CancelAlterView gives
    // it back. It comes after the copy has been made, so a failing copy leaves no lock.
    HoldExclusive(view);
    existingView = &view;
    return copy;
  });
}

void TCVNDatabaseDDL::EndAlterView(TCVNView& existingView, std::unique_ptr<TCVNView> newView) {
  TDDLStatement statement(FHost, TAction::Alter, u"view", existingView.Name());
  statement.ResumeUpdate(false);
  RunStatement(FHost, statement, fcAlterView, [&] {
    try {
      const int32_t position = existingView.Position();
      // The compiled form refers to the old definition, so it is let go before Assign replaces
      // that definition. Validate then works on the new text, with the view back at its old place.
      existingView.Decompile();
      existingView.Assign(*newView, true);
      existingView.SetPosition(position);
      newView.reset();
      existingView.Validate();
      statement.Store();
    } catch (...) {
      ReleaseExclusive(existingView);
      throw;
    }
    ReleaseExclusive(existingView);
    statement.Completed();
  });
}

void TCVNDatabaseDDL::CancelAlterView(TCVNView& existingView, std::unique_ptr<TCVNView> newView) {
  TDDLStatement statement(FHost, TAction::Alter, u"view", existingView.Name());
  statement.ResumeUpdate(false);
  newView.reset();
  // The lock taken by BeginAlterView is given back; the view itself was not changed.
  ReleaseExclusive(existingView);
  statement.Failed();
}

void TCVNDatabaseDDL::DropView(std::u16string_view viewName) {
  const std::u16string operation = FormatStr(u"DROP VIEW %s", {viewName});
  TDDLStatement statement(FHost, TAction::Drop, u"view", std::u16string(viewName));
  RunStatement(FHost, statement, fcDropView, [&] {
    FHost.CheckOpen(operation);
    FHost.CheckNotReadOnly(operation);
    FHost.CheckNotInTransaction(operation);
    FCatalogManager->BeginRead();
    // Learned under a short catalog read, since a temporary view needs no drop privilege and no
    // catalog write. The view is looked up again once the update is open.
    bool temporary = false;
    try {
      temporary = ViewNamed(Lists(*FCatalog), viewName, true).TemporaryForSession();
    } catch (...) {
      FCatalogManager->EndRead();
      throw;
    }
    FCatalogManager->EndRead();
    if (!temporary) FSession.CheckPrivilege(FDatabase, prDrop, operation);
    statement.BeginUpdate(temporary);
    TCVNView& view = ViewNamed(Lists(*FCatalog), viewName, true);
    CheckSystemObjectFor(FSession, view);
    view.CheckDependencies(u"dropped");
    statement.Started();
    // The view's lock is taken and given back before it goes: nobody else
    // may be using it.
    HoldExclusive(view);
    // Releasing also removes the view's manager through the host, which has to happen before the
    // view is freed below.
    ReleaseExclusive(view);
    // The parent is the list the view was found in, temporary or permanent, so one line serves
    // both.
    auto& list = *static_cast<TCVNConfigObjects*>(view.Parent());
    const std::unique_ptr<TCVNConfigObject> gone = list.Remove(view);
    statement.Store();
    statement.Completed();
  });
}

void TCVNDatabaseDDL::RenameView(std::u16string_view existingViewName, std::u16string_view newViewName) {
  const std::u16string operation = FormatStr(u"RENAME VIEW %s TO %s", {existingViewName, newViewName});
  TDDLStatement statement(FHost, TAction::Rename, u"view", std::u16string(existingViewName));
  RunStatement(FHost, statement, fcRenameView, [&] {
    FHost.CheckOpen(operation);
    FHost.CheckNotReadOnly(operation);
    FHost.CheckNotInTransaction(operation);
    FSession.CheckPrivilege(FDatabase, prAlter, operation);
    FCatalogManager->BeginRead();
    bool temporary = false;
    try {
      temporary = ViewNamed(Lists(*FCatalog), existingViewName, true).TemporaryForSession();
    } catch (...) {
      FCatalogManager->EndRead();
      throw;
    }
    FCatalogManager->EndRead();
    statement.BeginUpdate(temporary);
    TCVNView& view = ViewNamed(Lists(*FCatalog), existingViewName, true);
    CheckSystemObjectFor(FSession, view);
    // Checked in the view's own list, so a temporary view is compared with temporary ones and a
    // permanent one with permanent ones.
    static_cast<TCVNConfigObjects*>(view.Parent())->CheckRename(view, newViewName);
    statement.Started();
    HoldExclusive(view);
    try {
      view.SetName(newViewName);
      statement.Store();
    } catch (...) {
      ReleaseExclusive(view);
      throw;
    }
    // The view's manager goes with the hold, so the next use makes one under the new name.
    ReleaseExclusive(view);
    statement.Completed();
  });
}

void TCVNDatabaseDDL::AddTemporaryView(TCVNView& /*view*/) {
  // The TemporaryViews information table is refilled on its next open (its
  // own part); nothing else follows a new derived table.
}

void TCVNDatabaseDDL::RemoveTemporaryView(TCVNView& view) {
  // The query that read the derived table made it a manager, which must go
  // before the catalog frees the view it points to.
  FHost.RemoveObjectManager(view);
}

void TCVNDatabaseDDL::DropAllTemporaryViews() {
  FHost.NoteCatalogChange();
  TCVNConfigObjects& views = Lists(*FCatalog).TemporaryViews();
  // Deletes from the end so that the remaining numbers stay valid while the list shrinks.
  for (int32_t i = views.Count() - 1; i >= 0; --i)
    const std::unique_ptr<TCVNConfigObject> gone = views.Delete(i);
}

// ---- Functions and procedures ----------------------------------------------------------

namespace {

// Functions and procedures live in separate lists and may be handled by the same code from here
// on. The flag comes from the statement, or from IsFunction when a routine is at hand.
TCVNSchemaRoutines& RoutineList(TCVNSchemaCollections& lists, bool function) {
  if (function) return lists.Functions();
  return lists.Procedures();
}

// The type name for messages and the function codes for logging of one kind of routine, so that
// the methods below need no branch of their own for functions and procedures.
struct TRoutineTexts {
  std::u16string_view TypeName;
  int32_t Create, Alter, Drop, Rename;
};

TRoutineTexts RoutineTextsOf(bool function) {
  if (function) return {u"function", fcCreateFunction, fcAlterFunction, fcDropFunction, fcRenameFunction};
  return {u"procedure", fcCreateProcedure, fcAlterProcedure, fcDropProcedure, fcRenameProcedure};
}

// Capitals for the operation text, as in CREATE FUNCTION, while the status messages use the type
// name as it is. Only the letters a to z are changed.
std::u16string UpperOf(std::u16string_view typeName) {
  std::u16string upper(typeName);
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return upper;
}

bool IsFunction(const TCVNRoutine& routine) { return dynamic_cast<const TCVNFunction*>(&routine) != nullptr; }

}  // namespace

// Same order as for a new view: checks, update, new object with name, lock slot and default
// privileges, then the starting message. The routine is the caller's until EndCreateRoutine adds
// it to the list that fits its class.
std::unique_ptr<TCVNRoutine> TCVNDatabaseDDL::BeginCreateRoutine(std::u16string_view newRoutineName,
                                                                 bool function) {
  const TRoutineTexts texts = RoutineTextsOf(function);
  const std::u16string operation = FormatStr(u"CREATE %s %s", {UpperOf(texts.TypeName), newRoutineName});
  TDDLStatement statement(FHost, TAction::Create, std::u16string(texts.TypeName),
                          std::u16string(newRoutineName));
  return RunStatement(FHost, statement, texts.Create, [&] {
    FHost.CheckOpen(operation);
    FHost.CheckNotReadOnly(operation);
    FHost.CheckNotInTransaction(operation);
    FSession.CheckPrivilege(FDatabase, prCreate, operation);
    statement.BeginUpdate(false);
    TCVNUser* user = FSession.CurrentUser();
    auto routine = Downcast<TCVNRoutine>(RoutineList(Lists(*FCatalog), function).GetNewObject(user));
    routine->SetName(newRoutineName);
    routine->SetLockSlot(FCatalog->GetNewRoutineLockSlot());
    routine->GrantDefaultPrivileges();
    statement.Started();
    return routine;
  });
}

std::unique_ptr<TCVNRoutine> TCVNDatabaseDDL::BeginCreateFunction(std::u16string_view newFunctionName) {
  return BeginCreateRoutine(newFunctionName, true);
}

std::unique_ptr<TCVNRoutine> TCVNDatabaseDDL::BeginCreateProcedure(std::u16string_view newProcedureName) {
  return BeginCreateRoutine(newProcedureName, false);
}

void TCVNDatabaseDDL::EndCreateRoutine(std::unique_ptr<TCVNRoutine> newRoutine) {
  // Read before the routine is moved into the list, since newRoutine is null afterwards.
  const bool function = IsFunction(*newRoutine);
  const TRoutineTexts texts = RoutineTextsOf(function);
  TDDLStatement statement(FHost, TAction::Create, std::u16string(texts.TypeName), newRoutine->Name());
  statement.ResumeUpdate(false);
  RunStatement(FHost, statement, texts.Create, [&] {
    TCVNConfigObject& routine = RoutineList(Lists(*FCatalog), function).Add(std::move(newRoutine));
    routine.Validate();
    statement.Store();
    statement.Completed();
  });
}

void TCVNDatabaseDDL::CancelCreateRoutine(std::unique_ptr<TCVNRoutine> newRoutine) {
  // With a null routine the kind is unknown, and the message speaks of a procedure with an empty
  // name.
  const bool function = newRoutine && IsFunction(*newRoutine);
  TDDLStatement statement(FHost, TAction::Create, std::u16string(RoutineTextsOf(function).TypeName),
                          newRoutine ? newRoutine->Name() : std::u16string());
  statement.ResumeUpdate(false);
  newRoutine.reset();
  statement.Failed();
}

std::unique_ptr<TCVNRoutine> TCVNDatabaseDDL::BeginAlterRoutine(std::u16string_view routineName,
                                                                bool function,
                                                                TCVNRoutine*& existingRoutine) {
  const TRoutineTexts texts = RoutineTextsOf(function);
  const std::u16string operation = FormatStr(u"ALTER %s %s", {UpperOf(texts.TypeName), routineName});
  TDDLStatement statement(FHost, TAction::Alter, std::u16string(texts.TypeName), std::u16string(routineName));
  return RunStatement(FHost, statement, texts.Alter, [&] {
    FHost.CheckOpen(operation);
    FHost.CheckNotReadOnly(operation);
    FHost.CheckNotInTransaction(operation);
    FSession.CheckPrivilege(FDatabase, prAlter, operation);
    statement.BeginUpdate(false);
    TCVNSchemaRoutines& list = RoutineList(Lists(*FCatalog), function);
    auto& routine = static_cast<TCVNRoutine&>(*list.FindByName(routineName, true));
    CheckSystemObjectFor(FSession, routine);
    statement.Started();
    auto copy = Downcast<TCVNRoutine>(list.GetNewObject(routine.GetOwner()));
    copy->Assign(routine, true);
    // Locks the original until EndAlterRoutine or CancelAlterRoutine, taken after the copy has
    // been made so that a failure in between leaves no lock behind.
    HoldExclusive(routine);
    existingRoutine = &routine;
    return copy;
  });
}

std::unique_ptr<TCVNRoutine> TCVNDatabaseDDL::BeginAlterFunction(std::u16string_view functionName,
                                                                 TCVNRoutine*& existingRoutine) {
  return BeginAlterRoutine(functionName, true, existingRoutine);
}

std::unique_ptr<TCVNRoutine> TCVNDatabaseDDL::BeginAlterProcedure(std::u16string_view procedureName,
                                                                  TCVNRoutine*& existingRoutine) {
  return BeginAlterRoutine(procedureName, false, existingRoutine);
}

void TCVNDatabaseDDL::EndAlterRoutine(TCVNRoutine& existingRoutine, std::unique_ptr<TCVNRoutine> newRoutine) {
  const TRoutineTexts texts = RoutineTextsOf(IsFunction(existingRoutine));
  TDDLStatement statement(FHost, TAction::Alter, std::u16string(texts.TypeName), existingRoutine.Name());
  statement.ResumeUpdate(false);
  RunStatement(FHost, statement, texts.Alter, [&] {
    try {
      const int32_t position = existingRoutine.Position();
      // Drops the compiled form before the definition under it is replaced, as for a view. The
      // place in the list is saved across Assign.
      existingRoutine.Decompile();
      existingRoutine.Assign(*newRoutine, true);
      existingRoutine.SetPosition(position);
      newRoutine.reset();
      existingRoutine.Validate();
      statement.Store();
    } catch (...) {
      ReleaseExclusive(existingRoutine);
      throw;
    }
    ReleaseExclusive(existingRoutine);
    statement.Completed();
  });
}

void TCVNDatabaseDDL::CancelAlterRoutine(TCVNRoutine& existingRoutine,
                                         std::unique_ptr<TCVNRoutine> newRoutine) {
  TDDLStatement statement(FHost, TAction::Alter,
                          std::u16string(RoutineTextsOf(IsFunction(existingRoutine)).TypeName),
                          existingRoutine.Name());
  statement.ResumeUpdate(false);
  newRoutine.reset();
  // Unlocks the routine that BeginAlterRoutine held; its definition is as it was.
  ReleaseExclusive(existingRoutine);
  statement.Failed();
}

void TCVNDatabaseDDL::DropRoutine(std::u16string_view routineName, bool function) {
  const TRoutineTexts texts = RoutineTextsOf(function);
  const std::u16string operation = FormatStr(u"DROP %s %s", {UpperOf(texts.TypeName), routineName});
  TDDLStatement statement(FHost, TAction::Drop, std::u16string(texts.TypeName), std::u16string(routineName));
  RunStatement(FHost, statement, texts.Drop, [&] {
    FHost.CheckOpen(operation);
    FHost.CheckNotReadOnly(operation);
    FHost.CheckNotInTransaction(operation);
    FSession.CheckPrivilege(FDatabase, prDrop, operation);
    statement.BeginUpdate(false);
    TCVNSchemaRoutines& list = RoutineList(Lists(*FCatalog), function);
    auto& routine = static_cast<TCVNRoutine&>(*list.FindByName(routineName, true));
    CheckSystemObjectFor(FSession, routine);
    routine.CheckDependencies(u"dropped");
    statement.Started();
    // Holding and releasing in turn proves that nobody else uses the routine, and the release also
    // takes its manager away before the routine is freed.
    HoldExclusive(routine);
    ReleaseExclusive(routine);
    const std::unique_ptr<TCVNConfigObject> gone = list.Remove(routine);
    statement.Store();
    statement.Completed();
  });
}

void TCVNDatabaseDDL::DropFunction(std::u16string_view functionName) { DropRoutine(functionName, true); }

void TCVNDatabaseDDL::DropProcedure(std::u16string_view procedureName) { DropRoutine(procedureName, false); }

void TCVNDatabaseDDL::RenameRoutine(std::u16string_view routineName, std::u16string_view newRoutineName,
                                    bool function) {
  const TRoutineTexts texts = RoutineTextsOf(function);
  const std::u16string operation =
      FormatStr(u"RENAME %s %s TO %s", {UpperOf(texts.TypeName), routineName, newRoutineName});
  TDDLStatement statement(FHost, TAction::Rename, std::u16string(texts.TypeName),
                          std::u16string(routineName));
  RunStatement(FHost, statement, texts.Rename, [&] {
    FHost.CheckOpen(operation);
    FHost.CheckNotReadOnly(operation);
    FHost.CheckNotInTransaction(operation);
    FSession.CheckPrivilege(FDatabase, prAlter, operation);
    statement.BeginUpdate(false);
    TCVNSchemaRoutines& list = RoutineList(Lists(*FCatalog), function);
    auto& routine = static_cast<TCVNRoutine&>(*list.FindByName(routineName, true));
    CheckSystemObjectFor(FSession, routine);
    list.CheckRename(routine, newRoutineName);
    statement.Started();
    // The new name has passed CheckRename by now. The routine is held for the change of name and
    // the catalog write, and released on both paths.
    HoldExclusive(routine);
    try {
      routine.SetName(newRoutineName);
      statement.Store();
    } catch (...) {
      ReleaseExclusive(routine);
      throw;
    }
    ReleaseExclusive(routine);
    statement.Completed();
  });
}

void TCVNDatabaseDDL::RenameFunction(std::u16string_view functionName, std::u16string_view newFunctionName) {
  RenameRoutine(functionName, newFunctionName, true);
}

void TCVNDatabaseDDL::RenameProcedure(std::u16string_view procedureName,
                                      std::u16string_view newProcedureName) {
  RenameRoutine(procedureName, newProcedureName, false);
}

// ---- Recorded collation version ----------------------------------------------------------

namespace {

// Whether one of the table's indexes orders a text column by a locale's
// collation.
bool HasLocaleCollatedIndex(TCVNBaseTable& table) {
  // One such column is enough, so the search ends at the first. Columns without a source column
  // are passed over, and so are types other than CVN_TYPE_CHAR and collations without a bit in the
  // locale mask.
  for (int32_t i = 0; i < table.Indexes().Count(); ++i) {
    const TCVNIndexColumns& columns = table.Indexes().GetIndex(i).IndexColumns();
    for (int32_t c = 0; c < columns.Count(); ++c) {
      const TCVNIndexColumn& column = columns.GetIndexColumn(c);
      const TCVNColumn* source = column.FindSourceColumn();
      if (source != nullptr && source->DataType() == CVN_TYPE_CHAR &&
          (column.Collation() & CollationLocaleMask) != 0)
        return true;
    }
  }
  return false;
}

}  // namespace

void TCVNDatabaseDDL::RebuildCollatedIndexesOnVersionChange() {
  // A database in memory never outlives the running engine; a read-only one
  // cannot be rebuilt.
  if (FFileManager.VirtualOnly() || FDatabase.ReadOnly() || FDatabase.Temporary()) return;
  // Compares the recorded version with the running one and rebuilds the affected indexes if they
  // differ, because entries sorted by other rules would be searched in the wrong order. The new
  // version is written last, after the tables are done.
  const std::u16string recordName = FHost.DatabaseFolder() + std::u16string(CollationRecordFileName);
  const std::u16string running = LocaleCollationVersion();
  std::u16string recorded;
  if (FFileManager.FileExists(recordName, {})) {
    std::unique_ptr<TCVNFileStream> record = FFileManager.OpenStream(recordName, {foLockable});
    // At most 256 bytes are taken: a record of 5 bytes gives a buffer of 5, a longer one gives
    // 256. An empty record is not read at all, and a failed read, told by a negative count, leaves
    // an empty text.
    std::string bytes(static_cast<size_t>(std::min<int64_t>(record->Size(), 256)), '\0');
    if (!bytes.empty())
      bytes.resize(
          static_cast<size_t>(std::max(record->Read(bytes.data(), static_cast<int32_t>(bytes.size())), 0)));
    recorded = Utf8ToUtf16(bytes);
  }
  // A missing or empty record leaves recorded empty and so differs from a running version that has
  // a text: the indexes are rebuilt once and the version is then recorded.
  if (recorded == running) return;
  TCVNSchemaCollections& lists = Lists(*FCatalog);
  for (int32_t i = 0; i < lists.Tables().Count(); ++i) {
    auto* table = dynamic_cast<TCVNBaseTable*>(lists.Tables().Objects(i));
    // Tables without such an index are left unopened and unlocked, so a database that has none
    // only gets its record written.
    if (table == nullptr || !HasLocaleCollatedIndex(*table)) continue;
    FSession.LogMessage(
        FormatStr(u"The locale-collated indexes of the %s %s are rebuilt for the collation %s",
                  {table->GetTypeName(), table->Name(), running}));
    TCVNDatabaseTableManager& manager = FHost.OpenTableManager(*table, ltExclusive);
    bool rebuilt = false;
    try {
      rebuilt = manager.RebuildCollatedIndexes();
    } catch (...) {
      ReleaseExclusive(*table);
      throw;
    }
    ReleaseExclusive(*table);
    // Cancelled: the version stays unrecorded and the next open goes on.
    if (!rebuilt) return;
  }
  const std::string bytes = Utf16ToUtf8(running);
  std::unique_ptr<TCVNFileStream> record = FFileManager.CreateStream(recordName, {foLockable, foExclusive});
  // A short write counts as a failure, since a cut version text would not match on the next
  // comparison. The flush follows so that the record reaches the disk before the method returns.
  if (record->Write(bytes.data(), static_cast<int32_t>(bytes.size())) != static_cast<int32_t>(bytes.size()))
    throw ECVNException(CVN_ERROR_FILE_MANAGER, FormatStr(u"Error writing the file %s", {recordName}));
  record->FlushToDisk();
}

}  // namespace cvn
