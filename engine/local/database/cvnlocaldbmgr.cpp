/*
 * Runs one local database for a session. Open brings up the lock manager, the rollback journal and
 * the catalog manager in that order, and Close lets them go in the reverse order once the use
 * count reaches zero or the close is forced. A table open goes from name look-up to OpenFoundTable
 * and on to a table manager, and two memos, FLastFound and FLastManager, shorten that path while
 * the catalog change count and the discard count stand still. Backup, updates and DDL work is
 * handed to parts that call back through TPartHost. Temporary tables are named, held open and
 * dropped here too.
 */
#include "engine/local/database/cvnlocaldbmgr.h"

#include <algorithm>
#include <atomic>

#include "engine/catalog/security/cvnusers.h"
#include "engine/catalog/tables/cvnconstraint.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/catalog/tables/cvntables.h"
#include "engine/catalog/views/cvnview.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/base/cvntypecast.h"
#include "engine/foundation/io/cvnfilepath.h"
#include "engine/foundation/platform/cvnenv.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/local/database/cvnlocalddl.h"
#include "engine/local/database/cvnmemresultmgr.h"
#include "engine/local/engine/cvnenginemgr.h"
#include "engine/local/engine/cvnenginesettings.h"
#include "engine/local/views/cvnviewmgr.h"
#include "engine/sql/core/cvnsecrets.h"
#include "engine/storage/cursors/cvnlocalcursor.h"

namespace cvn {

namespace {

constexpr std::u16string_view kTypeName = u"database";
// Two line ends in a row, so that GetTraceData shows an empty line between its parts.
constexpr std::u16string_view kPartSeparator = u"\r\n\r\n";

// The path is absolute: it starts with the separator.
bool AbsolutePath(std::u16string_view path) { return !path.empty() && !IsRelativePath(path); }

// Appends one folder level and closes it with a single separator. An empty part adds nothing, so
// no doubled separator appears: with a backslash as separator, "app", "" and "Sales" give
// app\Sales\.
void AddPart(std::u16string& path, std::u16string_view part) {
  if (part.empty()) return;
  path += part;
  if (path.back() != CVNPathSeparator) path += CVNPathSeparator;
}

// A null schema fails the same way as one of the wrong type, because dynamic_cast of a null
// pointer gives null. Callers can use the reference without a test of their own.
TCVNSchemaCollections& Collections(TCVNConfigObject* schema) {
  auto* collections = dynamic_cast<TCVNSchemaCollections*>(schema);
  if (collections == nullptr) throw std::logic_error("a catalog schema holds schema collections");
  return *collections;
}

// A generated name must be free in the permanent and the temporary lists, of tables and of views
// alike, since a query could mean an object of any of the four by it.
bool NameTaken(TCVNSchemaCollections& lists, std::u16string_view name) {
  return lists.Tables().FindByName(name, false) != nullptr ||
         lists.TemporaryTables().FindByName(name, false) != nullptr ||
         lists.Views().FindByName(name, false) != nullptr ||
         lists.TemporaryViews().FindByName(name, false) != nullptr;
}

// Two separate flags mark a temporary table. NameTemporaryTable sets the session flag for a table
// made by the user's statement, so a test of one flag alone would miss some.
bool IsTemporaryTable(const TCVNBaseTable& table) { return table.Temporary() || table.TemporaryForSession(); }

}  // namespace

// What the manager's parts reach of it, each through its own host
// interface; the one adapter answers them all from the manager.
class TCVNLocalDatabaseManager::TPartHost final : public TCVNDatabaseBackupHost,
                                                  public TCVNDatabaseUpdatesHost,
                                                  public TCVNDatabaseDDLHost {
 public:
  // The host is owned by the manager it refers to, so the reference holds as long as the host
  // does. Being a nested class, it may also call the manager's private functions.
  explicit TPartHost(TCVNLocalDatabaseManager& manager) : FManager(manager) {}

  void Open(int32_t databaseLockType) override { FManager.Open(databaseLockType); }
  void Close(bool forceClose) override { FManager.Close(forceClose); }
  void CheckNotInTransaction(std::u16string_view operation) const override {
    FManager.CheckNotInTransaction(operation);
  }
  TCVNDatabaseTableManager& OpenTableManager(TCVNBaseTable& table, TCVNLockType lockType) override {
    return FManager.OpenTableManager(table, lockType);
  }
  void CloseTableManager(TCVNDatabaseTableManager& manager) override { FManager.CloseTableManager(manager); }
  void SetTransactionTables(const std::vector<std::u16string>& tableNames) override {
    FManager.SetTransactionTables(tableNames);
  }
  void ClearTransactionTables() override { FManager.ClearTransactionTables(); }
  void LockTransactionTables(TCVNLockType lockType, int32_t lockTimeout) override {
    FManager.LockTransactionTables(lockType, lockTimeout);
  }
  void UnlockTransactionTables(TCVNLockType unlockType) override {
    FManager.UnlockTransactionTables(unlockType);
  }
  void ClearCachedManagers(bool freeManagers) override { FManager.ClearCachedManagers(freeManagers); }
  void CloseAllViewAndRoutineManagers() override { FManager.CloseAllViewAndRoutineManagers(); }
  std::unique_ptr<TCVNBaseTable> MakeAlterCopy(TCVNBaseTable& existingTable) override {
    return FManager.MakeAlterCopy(existingTable);
  }
  void MarkTableNotLoaded(const TCVNInfoTable* definition) noexcept override {
    FManager.MarkTableNotLoaded(definition);
  }
  TCVNTableEvaluator& TableEvaluator() override { return FManager.TableEvaluator(); }
  TCVNRollbackJournal* Journal() override { return FManager.Journal(); }
  bool InTransaction() const override { return FManager.InTransaction(); }
  TCVNDatabaseTableManager& OpenVirtualTable(std::u16string_view schemaName, std::u16string_view tableName,
                                             bool exclusive) override {
    return FManager.OpenVirtualTable(schemaName, tableName, exclusive);
  }
  void StartTransaction(const std::vector<std::u16string>& tableNames, int32_t lockTimeout) override {
    FManager.StartTransaction(tableNames, lockTimeout);
  }
  void Commit(bool flush, bool keepLocks) override { FManager.Commit(flush, keepLocks); }
  void Rollback() override { FManager.Rollback(); }
  TCVNDatabaseTableSession& TableSession() override { return FManager.TableSession(); }
  TCVNDatabaseSession& Session() override { return FManager.Session(); }
  TCVNCatalog& Catalog() override { return FManager.Catalog(); }
  TCVNCatalogManager& CatalogManager() override { return FManager.CatalogManager(); }
  void NoteCatalogChange() noexcept override { FManager.NoteCatalogChange(); }
  void BeginDefinitionChange() noexcept override { FManager.BeginDefinitionChange(); }
  void EndDefinitionChange() noexcept override { FManager.EndDefinitionChange(); }
  bool LogsDefinitionFailures() const noexcept override { return FManager.LogsDefinitionFailures(); }
  void CheckOpen(std::u16string_view operation) const override { FManager.CheckOpen(operation); }
  void CheckNotReadOnly(std::u16string_view operation) const override {
    FManager.CheckNotReadOnly(operation);
  }
  std::u16string DatabaseFolder() const override { return FManager.DatabaseFolder(); }
  bool LockDatabase(TCVNLockType databaseLockType) override {
    return FManager.LockDatabase(databaseLockType);
  }
  void UnlockDatabase(TCVNLockType databaseLockType) override { FManager.UnlockDatabase(databaseLockType); }
  TCVNVirtualTable& FindVirtualTable(std::u16string_view schemaName, std::u16string_view tableName) override {
    return FManager.FindVirtualTable(schemaName, tableName);
  }
  void ResolveConstraintTables(TCVNDatabaseTableManager& manager) override {
    FManager.ResolveConstraintTables(manager);
  }
  void RemoveObjectManager(TCVNConfigObject& object) noexcept override {
    FManager.RemoveObjectManager(object);
  }
  bool BuildTableIndex(TCVNDatabaseTableManager& manager, int32_t indexNumber) override {
    return FManager.BuildTableIndex(manager, indexNumber);
  }
  bool RebuildTableIndex(TCVNDatabaseTableManager& manager, int32_t indexNumber) override {
    return FManager.RebuildTableIndex(manager, indexNumber);
  }
  bool DropTableIndex(TCVNDatabaseTableManager& manager, int32_t indexNumber) override {
    return FManager.DropTableIndex(manager, indexNumber);
  }
  bool RebuildAlteredTable(TCVNDatabaseTableManager& existing, TCVNBaseTable& newTable,
                           std::unique_ptr<TCVNJournalCycle>& swap) override {
    return FManager.RebuildAlteredTable(existing, newTable, swap);
  }
  void DropAlterBackupCopies(TCVNBaseTable& table, TCVNAlterStates state, bool keepRebuiltCopies) override {
    FManager.DropAlterBackupCopies(table, state, keepRebuiltCopies);
  }
  void RestoreAlterBackupCopies(TCVNBaseTable& table, TCVNAlterStates state) override {
    FManager.RestoreAlterBackupCopies(table, state);
  }
  // Unlike its neighbours this is no plain forward: it makes a new table session on the manager,
  // and the caller owns it.
  std::unique_ptr<TCVNDatabaseTableSession> NewRebuildTableSession(bool temporaryTables) override {
    return std::make_unique<TCVNDatabaseTableSession>(FManager, temporaryTables, true);
  }

 private:
  TCVNLocalDatabaseManager& FManager;
};

// ---- Life ----------------------------------------------------------------------------

TCVNLocalDatabaseManager::TCVNLocalDatabaseManager(TCVNDatabaseContainer& databaseToManage,
                                                   TCVNFileManager& fileManagerToUse,
                                                   TCVNDatabaseSession& sessionToUse,
                                                   bool createSchemaInformation)
    : FSession(sessionToUse),
      FDatabase(databaseToManage),
      FFileManager(fileManagerToUse),
      FCreateSchemaInformation(createSchemaInformation) {
  const TCVNEngineManagerSettings& settings = FSession.EngineSettings();
  // The catalog comes first because the lock-step of objects below is built on references to it.
  // It takes its name and its system and temporary flags from the database it describes.
  FCatalog = std::make_unique<TCVNCatalog>(FDatabase.Config());
  FCatalog->SetParent(&FDatabase);
  FCatalog->SetName(FDatabase.Name());
  FCatalog->SetSystemObject(FDatabase.SystemObject());
  FCatalog->SetTemporary(FDatabase.Temporary());
  FCatalog->SetOnAddTemporaryView([this](TCVNView& view) { AddTemporaryView(view); });
  FCatalog->SetOnRemoveTemporaryView([this](TCVNView& view) { RemoveTemporaryView(view); });
  // The database gets a bare pointer while FCatalog keeps the ownership, so the destructor has to
  // take the pointer back before the catalog goes.
  FDatabase.SetCatalog(FCatalog.get());

  FLockManager = std::make_unique<TCVNDatabaseLockManager>(FDatabase, FFileManager);
  FLockManager->SetFileName(settings.CatalogName() + settings.LockExtension());
  // The session's lock slot is taken over from the configuration's lock manager when the
  // configuration is on disk, or in memory but separate for the session. For a shared in-memory
  // configuration the lock manager keeps its own slot, which Close sets back to 0.
  if (TCVNLockManager* configLocks = FSession.ConfigLockManager();
      configLocks != nullptr && (!settings.ConfigMemory() || settings.ConfigMemorySessionIsolation())) {
    FLockManager->SetSessionLockSlot(configLocks->SessionLockSlot());
    FLockManager->SetSessionChecked(configLocks->SessionChecked());
  }

  FCatalogManager = std::make_unique<TCVNCatalogManager>(*FCatalog, *FLockManager, FFileManager, *this);
  FCatalogManager->Initialize();
  FCatalogManager->SetFileName(settings.CatalogName() + settings.CatalogExtension());
  FCatalogManager->SetBackupCopyFileName(settings.CatalogName() + settings.CatalogExtension() +
                                         settings.CopyExtension());
  // These handlers are in place before the table, view and routine managers exist, which is why
  // CatalogReloading tests those pointers. They capture this, so the catalog manager must not
  // outlive the manager.
  FCatalogManager->SetConfigObjectChanged([this](TCVNLockableConfigObject&) { CatalogChanged(); });
  FCatalogManager->SetOnSaveConfigObject([this](TCVNLockableConfigObject&) { CatalogSaving(); });
  FCatalogManager->SetOnLoadConfigObject([this](TCVNLockableConfigObject&) { CatalogReloading(); });
  FTableManagers = std::make_unique<TCVNDatabaseTableManagers>(*this);
  FViewManagers = std::make_unique<TCVNViewManagers>(*this);
  FRoutineManagers = std::make_unique<TCVNRoutineManagers>(*this);
  // The information tables are opened through the manager but without an object lock, hence the
  // callback with ltNone.
  FInformation = std::make_unique<TCVNDatabaseInformation>(
      *FCatalog, FSession, *FTableManagers, [this](TCVNBaseTable& table) { OpenTableManager(table, ltNone); },
      FCreateSchemaInformation);
  // A system database gets cache sizes of 0, whatever the session's settings ask for. The cache
  // object itself is made in either case, so later code can use FCaches without a null test.
  const bool cached = !FDatabase.SystemObject();
  FCaches = std::make_unique<TCVNDatabaseStatementCaches>(StatementManagers(), ProcedureManagers(), FSession,
                                                          cached ? FSession.StatementCacheSize() : 0,
                                                          cached ? FSession.ProcedureCacheSize() : 0);
  // The host must stand before the three parts, which are given a reference to it. The parts are
  // not given one another: what one needs of another goes through the host and the manager.
  FPartHost = std::make_unique<TPartHost>(*this);
  FBackup = std::make_unique<TCVNDatabaseBackup>(*FPartHost, FSession, FDatabase, FFileManager, *FCatalog,
                                                 *FCatalogManager, *FTableManagers);
  FDDL = std::make_unique<TCVNDatabaseDDL>(*FPartHost, FSession, FDatabase, FFileManager, *FCatalog,
                                           *FCatalogManager, *FLockManager, *FTableManagers);
  FUpdates = std::make_unique<TCVNDatabaseUpdates>(*FPartHost, FSession, FDatabase, *FCatalog,
                                                   *FCatalogManager, *FTableManagers);
}

// Takes the manager apart from the users down to what they use. Steps that may throw run inside
// Quietly, because an exception leaving a destructor would end the process. An open database is
// closed by force first, whatever its use count.
TCVNLocalDatabaseManager::~TCVNLocalDatabaseManager() {
  // Logged by Close; the files close with their managers.
  Quietly([&] { Close(true); });
  // The parts go before what they were given.
  FBackup.reset();
  FUpdates.reset();
  FDDL.reset();
  // A view's manager gives its base tables back before their managers go.
  FViewManagers.reset();
  FRoutineManagers.reset();
  // Table managers go last of the three kinds, since views and routines may still hold tables
  // until their own managers are gone.
  FTableManagers.reset();
  // Nothing of a cache outlives it.
  Quietly([&] {
    // The registered managers go with the base's tables, each once.
    ClearCachedManagers(false);
  });
  FCaches->Free();
  // A result table that was begun but neither ended nor cancelled is still here and goes now,
  // while the catalog it was made from exists.
  FPendingTable.reset();
  // The catalog manager was built on references to the lock manager and the catalog, so it goes
  // before both.
  FCatalogManager.reset();
  FLockManager.reset();
  FJournal.reset();
  // The pointer is cleared only while it still leads to this catalog. A different catalog set on
  // the database in the meantime stays.
  if (FDatabase.Catalog() == FCatalog.get()) FDatabase.SetCatalog(nullptr);
  FCatalog.reset();
}

// Called by the catalog manager when the catalog is saved. The version is set on the catalog
// object here, so that a saved catalog bears the version of the engine that wrote it.
void TCVNLocalDatabaseManager::CatalogSaving() {
  NoteCatalogChange();
  FCatalog->SetVersion(CVN_ENGINE_CATALOG_VERSION);
  // The information tables show the catalog as it is now.
  FInformation->MarkInformationTablesNotLoaded();
}

// Drops managers that nobody uses, as they were built from catalog objects about to be replaced.
// Views and routines come before tables: a view's manager gives its base tables back as it goes,
// which can leave more table managers unused for the last step. The pointers are tested because
// the handlers are set before these managers are made and outlive them in the destructor.
void TCVNLocalDatabaseManager::CatalogReloading() {
  NoteCatalogChange();
  if (FViewManagers) FViewManagers->RemoveAllUnused();
  if (FRoutineManagers) FRoutineManagers->RemoveAllUnused();
  if (FTableManagers) FTableManagers->RemoveAllUnused();
}

void TCVNLocalDatabaseManager::CatalogChanged() {
  // The managers that are not open are made again from the reloaded objects.
  CatalogReloading();
  FInformation->MarkInformationTablesNotLoaded();
}

// Runs a step and passes its result through, also when the step returns nothing. A std::exception
// is logged under the function code and thrown on.
template <typename TStep>
auto TCVNLocalDatabaseManager::Logged(int32_t functionCode, TStep step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::exception& error) {
    FSession.LogException(error, functionCode);
    // A bare throw keeps the exception's own type; throwing error by name would cut it down to
    // std::exception.
    throw;
  }
}

// ---- Parts ---------------------------------------------------------------------------

bool TCVNLocalDatabaseManager::Backup(TCVNLocalStoreManager& store, std::u16string_view backupName,
                                      const std::vector<std::u16string>& tablesToBackup,
                                      std::u16string_view backupDescription, int32_t backupCompression,
                                      bool backupCatalog, bool backupCatalogOnly, bool backupUpdates) {
  // The functions of this section add nothing of their own. Backup, restore and compare are
  // FBackup's, publishing and update files are FUpdates', and index and alteration work is FDDL's.
  return FBackup->Backup(store, backupName, tablesToBackup, backupDescription, backupCompression,
                         backupCatalog, backupCatalogOnly, backupUpdates);
}

bool TCVNLocalDatabaseManager::Restore(TCVNLocalStoreManager& store, std::u16string_view backupName,
                                       const std::vector<std::u16string>& tablesToRestore,
                                       bool restoreCatalog, bool restoreCatalogOnly,
                                       bool resetPublishedTables) {
  return FBackup->Restore(store, backupName, tablesToRestore, restoreCatalog, restoreCatalogOnly,
                          resetPublishedTables);
}

bool TCVNLocalDatabaseManager::Compare(TCVNLocalDatabaseManager& targetDatabaseManager,
                                       char16_t statementTerminator) {
  return FBackup->Compare(targetDatabaseManager, statementTerminator);
}

bool TCVNLocalDatabaseManager::Publish(const std::vector<std::u16string>& tablesToPublish,
                                       int32_t publishBy) {
  return FUpdates->Publish(tablesToPublish, publishBy);
}

bool TCVNLocalDatabaseManager::Unpublish(const std::vector<std::u16string>& tablesToUnpublish) {
  return FUpdates->Unpublish(tablesToUnpublish);
}

bool TCVNLocalDatabaseManager::SaveUpdates(TCVNLocalStoreManager& store, std::u16string_view updatesName,
                                           const std::vector<std::u16string>& tablesToSave,
                                           bool removeUpdates, std::u16string_view updatesDescription,
                                           int32_t updatesCompression, bool onlyIfNotEmpty) {
  return FUpdates->SaveUpdates(store, updatesName, tablesToSave, removeUpdates, updatesDescription,
                               updatesCompression, onlyIfNotEmpty);
}

bool TCVNLocalDatabaseManager::LoadUpdates(TCVNLocalStoreManager& store, std::u16string_view updatesName,
                                           const std::vector<std::u16string>& tablesToLoad,
                                           TCVNLoadUpdatesOptions loadOptions) {
  return FUpdates->LoadUpdates(store, updatesName, tablesToLoad, loadOptions);
}

bool TCVNLocalDatabaseManager::LoadUpdatesIntoTable(TCVNLocalStoreManager& store,
                                                    std::u16string_view updatesName,
                                                    const std::vector<std::u16string>& tablesToLoad,
                                                    std::u16string_view tableToUse) {
  return FUpdates->LoadUpdatesIntoTable(store, updatesName, tablesToLoad, tableToUse);
}

bool TCVNLocalDatabaseManager::LoadPublishedUpdatesIntoTable(const std::vector<std::u16string>& tablesToLoad,
                                                             std::u16string_view tableToUse) {
  return FUpdates->LoadPublishedUpdatesIntoTable(tablesToLoad, tableToUse);
}

void TCVNLocalDatabaseManager::DropAllTemporaryViews() { FDDL->DropAllTemporaryViews(); }

// A part that needs an index built asks its host, the host asks the manager, and this function
// passes the request to FDDL. The same route serves the other index and alteration functions
// below.
bool TCVNLocalDatabaseManager::BuildTableIndex(TCVNDatabaseTableManager& manager, int32_t indexNumber) {
  return FDDL->BuildTableIndex(manager, indexNumber);
}

bool TCVNLocalDatabaseManager::RebuildTableIndex(TCVNDatabaseTableManager& manager, int32_t indexNumber) {
  return FDDL->RebuildTableIndex(manager, indexNumber);
}

bool TCVNLocalDatabaseManager::DropTableIndex(TCVNDatabaseTableManager& manager, int32_t indexNumber) {
  return FDDL->DropTableIndex(manager, indexNumber);
}

bool TCVNLocalDatabaseManager::RebuildAlteredTable(TCVNDatabaseTableManager& existing,
                                                   TCVNBaseTable& newTable,
                                                   std::unique_ptr<TCVNJournalCycle>& swap) {
  return FDDL->RebuildAlteredTable(existing, newTable, swap);
}

void TCVNLocalDatabaseManager::DropAlterBackupCopies(TCVNBaseTable& table, TCVNAlterStates state,
                                                     bool keepRebuiltCopies) {
  FDDL->DropAlterBackupCopies(table, state, keepRebuiltCopies);
}

void TCVNLocalDatabaseManager::RestoreAlterBackupCopies(TCVNBaseTable& table, TCVNAlterStates state) {
  FDDL->RestoreAlterBackupCopies(table, state);
}

// ---- Files ---------------------------------------------------------------------------

std::u16string TCVNLocalDatabaseManager::DatabaseFolder() const {
  // Both kinds of result end with a separator, so a file name can be appended directly. Callers
  // that need the bare folder, such as Open for the lock manager, strip it again.
  const TCVNEngineManagerSettings& settings = FSession.EngineSettings();
  if (FFileManager.VirtualOnly()) {
    std::u16string key;
    if (FDatabase.SessionIsolation()) {
      AddPart(key, FSession.SessionProcessName());
      AddPart(key, IntToStr16(FSession.SessionHandle()));
      AddPart(key, FSession.SessionName());
    }
    AddPart(key, FDatabase.Name());
    return key;
  }
  const std::u16string path = FDatabase.Path();
  // An absolute path stands by itself, and a relative one lies under the configuration folder:
  // C:\Data and "Sales" give C:\Data\Sales\. An empty path does not count as absolute, so such a
  // database lies in the configuration folder itself.
  if (AbsolutePath(path)) return AddTrailingBackslash(path);
  return AddTrailingBackslash(AddTrailingBackslash(settings.ConfigPath()) + path);
}

std::u16string TCVNLocalDatabaseManager::GetFullFileName(std::u16string_view path) const {
  if (AbsolutePath(path)) return std::u16string(path);
  // Plain joining is enough because DatabaseFolder ends with a separator. For virtual files the
  // result is a key and not a disk path.
  return DatabaseFolder() + std::u16string(path);
}

// An empty schema name means the default schema. A schema that is neither the default nor the
// information schema gives null, so callers have to test the result.
TCVNFileManager* TCVNLocalDatabaseManager::GetSchemaFileManager(std::u16string_view schemaName) const {
  if (schemaName.empty() || SameTextIgnoreCase(schemaName, CVN_DEFAULT_SCHEMA_NAME)) return &FFileManager;
  if (SameTextIgnoreCase(schemaName, CVN_INFORMATION_SCHEMA_NAME)) return FSession.InformationFileManager();
  return nullptr;
}

void TCVNLocalDatabaseManager::OpenJournal() {
  // A second open finds the journal in place and does not recover again. A database of virtual
  // files gets no journal, so Journal() can be null on an open database.
  if (FJournal || FFileManager.VirtualOnly()) return;
  FJournal = std::make_unique<TCVNRollbackJournal>(FFileManager, RemoveTrailingBackslash(DatabaseFolder()));
  // A commit cut short by a crash is undone before anything reads the
  // tables; the cycle of a session that is alive is left to it.
  FJournal->Recover(false);
}

// ---- Checks --------------------------------------------------------------------------

bool TCVNLocalDatabaseManager::InTransaction() const {
  // The transaction state is kept on the database object and not in a field here, so the checks
  // below follow whatever sets it there.
  return FDatabase.ObjectState().Contains(osInTransaction);
}

// The checks return quietly or throw. The operation text, such as "OPEN TABLE Orders", ends up in
// the message, so callers word it as the user would know the statement.
void TCVNLocalDatabaseManager::CheckOpen(std::u16string_view operation) const {
  if (!Opened()) NotOpenError(operation);
}

void TCVNLocalDatabaseManager::CheckNotReadOnly(std::u16string_view operation) const {
  // The flag may come from the database's own settings or, if not set there, from the catalog,
  // which Open copies it from. Before the first open the catalog's wish is therefore not yet seen
  // here.
  if (FDatabase.ReadOnly()) ReadOnlyError(operation);
}

void TCVNLocalDatabaseManager::CheckNotInTransaction(std::u16string_view operation) const {
  if (InTransaction()) InTransactionError(operation);
}

void TCVNLocalDatabaseManager::CheckInTransaction(std::u16string_view operation) const {
  if (!InTransaction()) NotInTransactionError(operation);
}

void TCVNLocalDatabaseManager::NotOpenError(std::u16string_view operation) const {
  throw ECVNException(TCVNErrorTemplate::NotOpen, {kTypeName, FDatabase.Name(), operation});
}

void TCVNLocalDatabaseManager::ReadOnlyError(std::u16string_view operation) const {
  throw ECVNException(TCVNErrorTemplate::ReadOnly, {kTypeName, FDatabase.Name(), operation});
}

void TCVNLocalDatabaseManager::PathNotFoundError(std::u16string_view path) const {
  throw ECVNException(TCVNErrorTemplate::PathNotExists, {kTypeName, FDatabase.Name(), path});
}

void TCVNLocalDatabaseManager::InTransactionError(std::u16string_view operation) const {
  // The transaction template takes one finished text, so the sentence is formatted here first. For
  // database Sales and operation X it reads "... while the database Sales has an active
  // transaction (X)".
  throw ECVNException(
      TCVNErrorTemplate::Transaction,
      {FormatStr(u"This operation cannot be performed while the %s %s has an active transaction (%s)",
                 {kTypeName, FDatabase.Name(), operation})});
}

void TCVNLocalDatabaseManager::NotInTransactionError(std::u16string_view operation) const {
  throw ECVNException(
      TCVNErrorTemplate::Transaction,
      {FormatStr(u"This operation cannot be performed without an active transaction on the %s %s (%s)",
                 {kTypeName, FDatabase.Name(), operation})});
}

// ---- Open and close ------------------------------------------------------------------

bool TCVNLocalDatabaseManager::LockDatabase(TCVNLockType databaseLockType) {
  // No lock asked for means none taken. Open keeps the returned false so that its error path does
  // not release a lock it never had.
  if (databaseLockType == ltNone) return false;
  return FLockManager->LockObject(FDatabase, databaseLockType, -1);
}

void TCVNLocalDatabaseManager::UnlockDatabase(TCVNLockType databaseLockType) {
  if (databaseLockType == ltNone) return;
  FLockManager->UnlockObject(FDatabase, databaseLockType);
}

// Opens count: the first one does the full work, and later ones find the files open, take their
// lock and add to FUseCount. Each successful Open needs its own Close unless the close is forced.
// Errors are logged by Logged and then reach the caller.
void TCVNLocalDatabaseManager::Open(int32_t databaseLockType) {
  const auto lockType = static_cast<TCVNLockType>(databaseLockType);
  Logged(fcOpenDatabase, [&] {
    const std::u16string folder = DatabaseFolder();
    // A missing folder is created and not treated as an error, unless the creation fails. The
    // warning leaves out system and temporary databases, whose folders are expected to appear this
    // way.
    if (!FFileManager.PathExists(folder)) {
      if (!FFileManager.CreatePath(folder)) PathNotFoundError(folder);
      if (!FDatabase.SystemObject() && !FDatabase.Temporary())
        FSession.LogWarningEvent(
            fcOpenDatabase,
            FormatStr(u"The database path %s was not present on disk and was automatically created",
                      {folder}));
    }
    // Cached statements can still hold tables, so they are cleared before the exclusive lock is
    // asked for. OpenTable does the same before an exclusive table open.
    if (lockType == ltExclusive) ClearCachedManagers(true);
    try {
      // The folder is set just while the lock manager is closed, so a repeated open does not move
      // an open lock file.
      if (!FLockManager->Opened()) FLockManager->SetFolder(RemoveTrailingBackslash(folder));
      // The order matters. The catalog manager works with the lock manager, so the locks come
      // first, and the journal undoes a broken commit before the catalog or a table is read.
      FLockManager->Open();
      OpenJournal();
      FCatalogManager->Open();
      const bool locked = LockDatabase(lockType);
      // These steps belong to the first open. If one of them fails, the lock taken just above is
      // released before the outer handler closes the files.
      if (!Opened()) {
        try {
          // A database already marked read-only stays so. Otherwise the catalog decides, which is
          // why this has to follow the opening of the catalog.
          if (!FDatabase.ReadOnly()) FDatabase.SetReadOnly(FCatalog->ReadOnly());
          // The information tables' definitions are made once for the manager. Close drops their
          // files but leaves this flag, so opening again does not create the definitions twice.
          if (FCreateSchemaInformation && !FInformationSchemaCreated) {
            FInformation->CreateInformationTables();
            FInformationSchemaCreated = true;
          }
          TCVNDatabaseManager::Open(databaseLockType);
          FDDL->RebuildCollatedIndexesOnVersionChange();
        } catch (...) {
          if (locked) UnlockDatabase(lockType);
          throw;
        }
      }
    } catch (...) {
      // A count of 0 means no earlier open depends on these files, so they are closed in the
      // reverse of the order above. With a count above 0 the failed call leaves them to those who
      // opened before.
      if (FUseCount == 0) {
        // The open's own error is the one to report.
        Quietly([&] { FCatalogManager->Close(); });
        FJournal.reset();
        // As above.
        Quietly([&] { FLockManager->Close(); });
      }
      throw;
    }
    // Counted after everything has succeeded, so a failed Open needs no Close.
    ++FUseCount;
  });
}

// Gives back one use and takes the database down when the last use goes or forceClose is set.
// After two opens the first Close lowers the count from 2 to 1 and returns, and the second reaches
// 0 and does the work. Closing a database that is not open does nothing.
void TCVNLocalDatabaseManager::Close(bool forceClose) {
  if (FClosing || !Opened()) return;
  // A step below may lead back into Close, for instance through an object that is being freed. The
  // flag makes the inner call return at once, and TCVNFinally clears it on each way out.
  FClosing = true;
  const TCVNFinally closed([this] { FClosing = false; });
  if (FUseCount > 0) --FUseCount;
  // A close that arrives while ResetManagers is walking the cursors and statements just lowers the
  // count: taking the lists apart then would pull them from under the walk.
  if (FResetting || !(forceClose || FUseCount == 0)) return;

  // Every group of steps runs even when an earlier one failed, so that the
  // files and locks are let go; the first failure is reported at the end.
  std::exception_ptr failure;
  auto run = [&failure](auto&& steps) {
    try {
      steps();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  // A statement still under way (the database closed from inside it)
  // leaves nothing behind.
  while (!FStatements.empty()) run([&] { EndStatement(false); });
  // The rollback comes while the table managers still stand, as it has to undo their changes.
  // Cursors and statements are reset after it.
  run([&] {
    if (InTransaction()) Rollback();
    ResetManagers();
  });
  run([&] {
    // Cursors hand their tables back as they go, before the managers go.
    int32_t handle = 0;
    TCVNHandleObject* object = nullptr;
    // The cursors are gathered first and removed afterwards, so the walk by handle does not run
    // over a list that shrinks under it.
    std::vector<TCVNHandleObject*> cursors;
    while (Cursors().NextObject(handle, object)) cursors.push_back(object);
    for (TCVNHandleObject* cursor : cursors) {
      // The session is told before the cursor is deleted, so it is not left with a pointer to a
      // dead object. RemoveObject with false takes the cursor off the list and leaves the deletion
      // to the next line.
      FSession.DatabaseObjectFreed(*cursor);
      Cursors().RemoveObject(cursor, false);
      delete cursor;
    }
  });
  // Views and routines let go of their tables here, before the table managers are forced to close
  // in the next group.
  run([&] { CloseAllViewAndRoutineManagers(); });
  run([&] { CloseAllTableManagers(); });
  run([&] { FInformation->DropInformationTableFiles(); });
  run([&] { ClearCachedManagers(false); });
  run([&] { TCVNDatabaseManager::Close(forceClose); });
  run([&] { DropAllTemporaryViews(); });
  run([&] { DropAllTemporaryTables(); });
  // Close is not told which lock Open took, so the kind is read from the database's lock state:
  // exclusive if it says so, otherwise shared. If the lock manager is already closed there is
  // nothing to release.
  run([&] {
    if (FLockManager->Opened())
      UnlockDatabase(FDatabase.LockState().Contains(lsExclusiveLocked) ? ltExclusive : ltShared);
  });
  // From here on the order is Open's in reverse: catalog, journal, lock manager. The lock manager
  // stays longest because the catalog manager relies on it.
  run([&] { FCatalogManager->Close(); });
  FJournal.reset();
  run([&] {
    // With virtual files and session isolation the folder key carries the session's own parts, so
    // no other session shares the lock file and it is dropped. In other cases it is merely closed.
    if (FFileManager.VirtualOnly() && FDatabase.SessionIsolation())
      FLockManager->Drop();
    else
      FLockManager->Close();
  });
  // A forced close may come with uses still counted. They are forgotten, so the next Open starts
  // from 0.
  FUseCount = 0;
  const TCVNEngineManagerSettings& settings = FSession.EngineSettings();
  // This is the case in which the constructor did not take the slot from the configuration's lock
  // manager. The slot is cleared for the next open; a slot that was taken over is kept, since the
  // constructor does that once.
  if (settings.ConfigMemory() && !settings.ConfigMemorySessionIsolation()) {
    FLockManager->SetSessionLockSlot(0);
    FLockManager->SetSessionChecked(false);
  }
  if (failure) {
    // Thrown again inside a try so that the stored failure can be logged as a std::exception.
    // Later failures are dropped, as the first is the likeliest cause of them.
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      FSession.LogException(error, fcCloseDatabase);
      throw;
    }
  }
}

// Makes cursors and statements let go of what they hold without freeing them. The flag stops a
// reset within a reset and tells Close to do no more than count down meanwhile.
void TCVNLocalDatabaseManager::ResetManagers() {
  if (FResetting) return;
  FResetting = true;
  const TCVNFinally reset([this] { FResetting = false; });
  // The cursors let go of their locks and navigators first: a query's
  // result cursor stands on the result table its statement removes. Then
  // prepared statements let go of the tables their execution managers hold.
  int32_t handle = 0;
  TCVNHandleObject* object = nullptr;
  while (Cursors().NextObject(handle, object)) {
    if (auto* cursor = dynamic_cast<TCVNLocalCursor*>(object)) cursor->Reset();
  }
  // The walk keeps its place in these two variables, so both go back to the start before the
  // second list.
  handle = 0;
  object = nullptr;
  while (StatementManagers().NextObject(handle, object)) {
    if (auto* statement = dynamic_cast<TCVNLocalStatementManager*>(object)) statement->Reset();
  }
}

// ---- Tables --------------------------------------------------------------------------

TCVNVirtualTable& TCVNLocalDatabaseManager::FindVirtualTable(std::u16string_view schemaName,
                                                             std::u16string_view tableName) {
  // The look-ups are told to raise when nothing is found, so the result can be dereferenced
  // without a test. An empty schema name takes the catalog's default schema, and if there is none,
  // the schema with the standard default name is looked up.
  TCVNConfigObject* schema =
      schemaName.empty() ? FCatalog->DefaultSchema() : FCatalog->Schemas().FindByName(schemaName, true);
  if (schema == nullptr) schema = FCatalog->Schemas().FindByName(CVN_DEFAULT_SCHEMA_NAME, true);
  return *FCatalog->FindVirtualTable(*schema, tableName, FSession.CurrentUser(), true, true);
}

namespace {

// Whether one of the session's temporary tables or views of the schema has
// that name (and so hides a table of it). Most sessions have none: their
// lists are not searched.
bool NamesTemporaryObject(TCVNSchemaCollections& lists, std::u16string_view name) {
  TCVNConfigObjects& tables = lists.TemporaryTables();
  TCVNConfigObjects& views = lists.TemporaryViews();
  return (tables.Count() > 0 && tables.FindByName(name, false)) ||
         (views.Count() > 0 && views.FindByName(name, false));
}

}  // namespace

// Finds a table as FindVirtualTable does, but answers a repeated open of the same name from a
// memo. Names given with a schema skip the memo, and so do look-ups during a definition change,
// when the catalog may be half altered.
TCVNVirtualTable& TCVNLocalDatabaseManager::FindVirtualTableToOpen(std::u16string_view schemaName,
                                                                   std::u16string_view tableName) {
  if (!schemaName.empty() || FDefinitionChanges > 0) return FindVirtualTable(schemaName, tableName);
  TCVNConfigObject* schema = FCatalog->DefaultSchema();
  // Read before the look-up and stored with its result. Should the catalog change in between, the
  // memo carries the older count and is refused next time, where a count read afterwards would
  // make a stale pointer look current.
  const uint64_t changeCount = TCVNCatalog::ChangeCount();
  // The remembered pointers are not followed until the change count, catalog and schema have
  // matched. The name is compared code unit by code unit, so "Orders" asked for as "ORDERS" misses
  // the memo and takes the full look-up, which still finds it by the catalog's rules.
  if (FLastFound.Table != nullptr && FLastFound.ChangeCount == changeCount &&
      FLastFound.Catalog == FCatalog.get() && FLastFound.Schema == schema &&
      SameCodeUnits(FLastFound.Name, tableName)) {
    // The session's temporary tables and views hide a table of their name
    // and come and go with queries (result tables) without a catalog change:
    // they are looked through again once either list has changed members
    // since neither held the name, as the catalog's look-up would (idle
    // result tables stay listed from query to query). A member renamed in
    // place is a DDL statement's, which forgets this memo. The schema's two
    // lists stay while it does: they are read straight.
    const bool listsUnchanged = TemporaryListsUnchanged();
    if (listsUnchanged || !NamesTemporaryObject(*FLastFound.Lists, tableName)) {
      // The lists did change but neither holds the name, so their present state is noted and the
      // next open can skip the search again.
      if (!listsUnchanged) NoteTemporaryLists();
      TCVNVirtualTable& table = *FLastFound.Table;
      table.CheckDynamicCreation();
      TCVNUser* user = FSession.CurrentUser();
      // One the user may not see raises 401 through the look-up itself.
      if (user == nullptr || table.ObjectVisible(*user)) return table;
    }
    // Reached when a temporary object now hides the table or the user may not see it. The memo
    // stays, because the table it names is still right once the temporary object is gone.
    return FindVirtualTable(schemaName, tableName);
  }
  // Emptied before the look-up, so an error there leaves no half-valid memo behind.
  FLastFound = {};
  TCVNVirtualTable& table = FindVirtualTable(schemaName, tableName);
  TCVNSchemaCollections* lists = schema ? SchemaCollectionsOf(schema) : nullptr;
  // Only a table of the schema's own list is remembered, not a temporary one.
  if (lists == nullptr || NamesTemporaryObject(*lists, tableName)) return table;
  // The memo is filled after the checks above, from the same schema that the look-up used for an
  // empty schema name.
  FLastFound.Table = &table;
  FLastFound.Lists = lists;
  FLastFound.TemporaryTables = &lists->TemporaryTables();
  FLastFound.TemporaryViews = &lists->TemporaryViews();
  NoteTemporaryLists();
  FLastFound.Catalog = FCatalog.get();
  FLastFound.Schema = schema;
  FLastFound.ChangeCount = changeCount;
  FLastFound.Name.assign(tableName);
  return table;
}

// Asks for an existing manager and does not make one, so the result can be null. OpenTableManager
// passes true instead and gets one made.
TCVNDatabaseTableManager* TCVNLocalDatabaseManager::FindTableManager(TCVNBaseTable& table) const {
  return FTableManagers->GetTable(table, false);
}

// Gets the table's manager, making it if needed, sees that its constraints point at other
// managers, and opens it with the given lock. The caller receives one use and gives it back with
// CloseTableManager.
TCVNDatabaseTableManager& TCVNLocalDatabaseManager::OpenTableManager(TCVNBaseTable& table,
                                                                     TCVNLockType lockType) {
  // The manager found last is taken again while no manager left the list
  // and the catalog did not change (every query of a table opens it).
  const uint64_t discards = FTableManagers->Discards();
  const uint64_t changeCount = TCVNCatalog::ChangeCount();
  TCVNDatabaseTableManager* manager = FLastManager.Manager;
  // Both counts have to match: the catalog count because the definition may have changed, and the
  // discard count because the remembered manager may have been destroyed, leaving the pointer
  // dangling.
  if (manager == nullptr || FLastManager.Table != &table || FLastManager.Discards != discards ||
      FLastManager.ChangeCount != changeCount) {
    manager = FTableManagers->GetTable(table, true);
    FLastManager = {&table, manager, discards, changeCount};
  }
  // The constraint tables change only with the catalog, and a manager they
  // were given goes only with a discard.
  if (manager->RefOpenCount() == 0 && !manager->ResolvedUnder(changeCount, discards)) {
    try {
      ResolveConstraintTables(*manager);
    } catch (...) {
      // A manager without uses is removed again, so the next open builds a new one and does not
      // meet a half-resolved one. One that others use has to stay.
      if (manager->UseCount() == 0) {
        // The resolution's error is the one to report.
        Quietly([&] { FTableManagers->Remove(table); });
      }
      throw;
    }
  }
  return static_cast<TCVNDatabaseTableManager&>(FTableManagers->Open(*manager, lockType));
}

// Turns the catalog's links between tables into pointers between managers. A foreign key gets its
// target's manager and the index that enforces the target key; a key that others refer to gets the
// list of its referrers. If Orders refers to Customers, resolving Orders sets the target and
// resolving Customers adds Orders to the referrers.
void TCVNLocalDatabaseManager::ResolveConstraintTables(TCVNDatabaseTableManager& manager) {
  TCVNBaseTable& table = manager.Table();
  TCVNTableDefinition& definition = manager.Definition();
  TCVNConstraints& constraints = table.Constraints();
  // A table that refers to itself gets the manager at hand. Other tables' managers are made if
  // missing but not opened, so resolving one table does not open its neighbours.
  auto managerOf = [&](TCVNBaseTable& other) -> TCVNTableManager* {
    if (&other == &table) return &manager;
    return FTableManagers->GetTable(other, true);
  };
  // Constraint i of the catalog belongs to row constraint i of the definition. Stopping at the
  // shorter list keeps the index in range when their lengths differ.
  for (int32_t i = 0; i < constraints.Count() && i < static_cast<int32_t>(definition.Constraints.size());
       ++i) {
    auto& constraint = static_cast<TCVNConstraint&>(*constraints.Objects(i));
    TCVNRowConstraint& row = definition.Constraints[static_cast<size_t>(i)];
    if (constraint.ConstraintType() == CVN_CONSTRAINT_TYPE_FOREIGN_KEY) {
      row.TargetTable = managerOf(constraint.TargetTable());
      row.TargetIndexNumber = constraint.TargetTableConstraint().EnforcingIndex().Position();
    } else if (TCVNSourceConstraints* sources = constraint.SourceConstraints()) {
      // Emptied first, because the same definition is resolved again after a catalog change or a
      // discard and would otherwise list its referrers twice.
      row.Referrers.clear();
      for (int32_t s = 0; s < sources->Count(); ++s) {
        TCVNSourceConstraint& source = sources->GetSourceConstraint(s);
        TCVNTableManager* referrer = managerOf(source.SourceTable());
        row.Referrers.push_back({referrer, source.SourceTableConstraint().Position()});
      }
    }
  }
  // Stamped with the counts as they are after the loop. OpenTableManager compares the same two
  // counts to tell whether these pointers can still be used.
  manager.SetResolvedUnder(TCVNCatalog::ChangeCount(), FTableManagers->Discards());
}

void TCVNLocalDatabaseManager::CloseTableManager(TCVNDatabaseTableManager& manager) {
  manager.Close(false, true, true);
}

// One manager that fails to close does not keep the rest open. The first failure is kept and
// thrown after the unused managers have been removed.
void TCVNLocalDatabaseManager::CloseAllTableManagers() {
  std::exception_ptr failure;
  int32_t handle = 0;
  TCVNSchemaObjectManager* manager = nullptr;
  while (FTableManagers->NextManager(handle, manager)) {
    try {
      manager->ForceClose();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  try {
    FTableManagers->RemoveAllUnused();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

// Opens a base table by name and returns its manager with one use for the caller. The catalog's
// read lock is held over the look-up and the open, and goes when the function returns or throws.
TCVNDatabaseTableManager& TCVNLocalDatabaseManager::OpenVirtualTable(std::u16string_view schemaName,
                                                                     std::u16string_view tableName,
                                                                     bool exclusive) {
  FCatalogManager->BeginRead();
  // The read lock goes with the lock file at the latest.
  const TCVNQuietFinally endRead([catalogManager = FCatalogManager.get()] { catalogManager->EndRead(); });
  TCVNVirtualTable& object = FindVirtualTableToOpen(schemaName, tableName);
  // Nearly every object found is a base table itself, which a type compare
  // tells without the cast (every query of a table opens it).
  auto* table = CastExpecting<TCVNBaseTable>(object);
  // The look-up also finds views, which cannot be opened as a table. The message names the kind of
  // object that was found.
  if (table == nullptr)
    throw ECVNException(CVN_ERROR_NOT_FOUND, FormatStr(u"The %s %s is not a table (%s)",
                                                       {object.GetTypeName(), object.Name(), tableName}));
  return OpenFoundTable(*table, exclusive);
}

// The short way to open the table that was opened last. Null is no error: it tells OpenFoundTable
// to take the full path.
TCVNDatabaseTableManager* TCVNLocalDatabaseManager::ReopenKeptTable(TCVNBaseTable& table, bool exclusive) {
  TCVNDatabaseTableManager* manager = FLastManager.Manager;
  const uint64_t discards = FTableManagers->Discards();
  const uint64_t changeCount = TCVNCatalog::ChangeCount();
  // An exclusive open needs its lock and so takes the full path. The others ask that the memo is
  // for this table and that neither the catalog nor the list of managers has changed since, for
  // the manager and its constraint pointers alike.
  if (exclusive || manager == nullptr || FLastManager.Table != &table || FLastManager.Discards != discards ||
      FLastManager.ChangeCount != changeCount || !manager->ResolvedUnder(changeCount, discards))
    return nullptr;
  try {
    if (!manager->ReopenKept()) return nullptr;
  } catch (...) {
    // As a failed open leaves it: closed and gone.
    // The refresh's error is the one to report.
    Quietly([&] { FTableManagers->Remove(table); });
    throw;
  }
  // Worked out anew at each open, as in OpenFoundTable, since the manager stays from open to open
  // while either flag may have changed.
  manager->Definition().ReadOnly = table.ReadOnly() || FDatabase.ReadOnly();
  return manager;
}

// Opens a table that has already been found: first by the kept manager, otherwise with the lock
// its kind needs. An ordinary table gets a shared lock, or an exclusive one on request.
TCVNDatabaseTableManager& TCVNLocalDatabaseManager::OpenFoundTable(TCVNBaseTable& table, bool exclusive) {
  // A table kept open between queries, as every query of it opens it.
  if (TCVNDatabaseTableManager* kept = ReopenKeptTable(table, exclusive)) return *kept;
  // A temporary table is this session's alone, and a maintenance copy runs
  // under its table's locks: neither takes an object lock.
  const TCVNLockType lockType =
      IsTemporaryTable(table) || table.Maintenance() ? ltNone : (exclusive ? ltExclusive : ltShared);
  if (table.TableLoadClass() != nullptr) FInformation->PrepareInformationTable(table);
  TCVNDatabaseTableManager& manager = OpenTableManager(table, lockType);
  // A table of a read-only database is read-only to its manager (the
  // catalog's table keeps its own flag, which the catalog file stores).
  manager.Definition().ReadOnly = table.ReadOnly() || FDatabase.ReadOnly();
  try {
    // Another session may have changed the files since this one last looked:
    // looked at just now when the open opened or refreshed the table.
    if (!manager.OpenRefreshed() || table.TableLoadClass() != nullptr) manager.CheckForChanges(true);
    // Filled after the check for changes, so that check cannot throw away what was just loaded.
    if (table.TableLoadClass() != nullptr) FInformation->LoadInformationTable(manager);
    manager.UnlockReadObject();
  } catch (...) {
    // The read lock is released on the error path as well, and then the use taken by
    // OpenTableManager is given back. Without the close the manager would count as open for good.
    manager.UnlockReadObject();
    CloseTableManager(manager);
    throw;
  }
  return manager;
}

// The caller passes in a manager it has opened, and that use goes over to the cursor. If no cursor
// comes of it, the use is given back here, so callers need no clean-up of their own.
TCVNCursor* TCVNLocalDatabaseManager::CreateCursor(TCVNVirtualTableManager& manager, bool indexed,
                                                   bool openReadOnly, bool openExclusive) {
  // Tells the error path who still owes the use. With 3 uses before, a cursor that was made and
  // destroyed leaves 2 and nothing remains to do; if the count is still 3, no cursor gave it back
  // and the manager is closed here.
  const int32_t uses = manager.UseCount();
  std::unique_ptr<TCVNLocalCursor> cursor;
  try {
    cursor = manager.CreateCursor(manager.TableName(), openReadOnly, indexed, openExclusive);
    Cursors().AddObject(cursor.get(), false);
  } catch (...) {
    // A cursor that was made handed the use back when it went; else it is
    // handed back here.
    cursor.reset();
    if (manager.UseCount() == uses) {
      // The cursor's error is the one to report.
      Quietly([&] { CloseVirtualTableManager(manager); });
    }
    throw;
  }
  // The cursor is now in the database's list. Those still listed when the database closes are
  // deleted there.
  return cursor.release();
}

// Opens a table for direct use, with an indexed cursor. The checks run inside Logged, so opening
// on a closed database is logged as well.
TCVNCursor* TCVNLocalDatabaseManager::OpenTable(std::u16string_view schemaName, std::u16string_view tableName,
                                                bool openReadOnly, bool openExclusive) {
  return Logged(fcOpenTable, [&] {
    const std::u16string operation = FormatStr(u"OPEN TABLE %s", {tableName});
    CheckOpen(operation);
    if (openExclusive) ClearCachedManagers(true);
    TCVNVirtualTableManager& manager = OpenVirtualTableManager(schemaName, tableName, openExclusive);
    return CreateCursor(manager, true, openReadOnly, openExclusive);
  });
}

// Differs from OpenTable in two ways: the cursor is not indexed and the open is not exclusive, so
// cached statements need not be cleared.
TCVNCursor* TCVNLocalDatabaseManager::OpenQueryTable(std::u16string_view schemaName,
                                                     std::u16string_view tableName, bool openReadOnly) {
  return Logged(fcOpenTable, [&] {
    const std::u16string operation = FormatStr(u"OPEN TABLE %s", {tableName});
    CheckOpen(operation);
    TCVNVirtualTableManager& manager = OpenVirtualTableManager(schemaName, tableName, false);
    return CreateCursor(manager, false, openReadOnly, false);
  });
}

// ---- Temporary tables ----------------------------------------------------------------

std::unique_ptr<TCVNBaseTable> TCVNLocalDatabaseManager::BeginCreateTemporaryTable(
    std::u16string_view tableName, bool sessionScope) {
  // Just a session table comes from a user's statement, so it alone needs an open, writable
  // database. A table for the engine's own use is made even when the database is read-only.
  if (sessionScope) {
    const std::u16string operation = FormatStr(u"CREATE TEMPORARY TABLE %s", {tableName});
    CheckOpen(operation);
    CheckNotReadOnly(operation);
  }
  // The caller owns the new table until it passes it to EndCreateTemporaryTable or
  // CancelCreateTemporaryTable. It is not in a list yet, so look-ups do not find it.
  std::unique_ptr<TCVNBaseTable> table = NewTemporaryTable();
  NameTemporaryTable(*table, tableName, sessionScope);
  table->CreateSystemColumns();
  return table;
}

std::unique_ptr<TCVNBaseTable> TCVNLocalDatabaseManager::NewTemporaryTable() {
  TCVNTemporaryTables& temporaryTables = Collections(FCatalog->DefaultSchema()).TemporaryTables();
  TCVNUser* user = FSession.CurrentUser();
  std::unique_ptr<TCVNPrivilegedConfigObject> made = temporaryTables.GetNewObject(user);
  // The list hands out its new object as a more general type. Ownership moves to the narrower
  // pointer in one statement, so the object is not lost on the way.
  std::unique_ptr<TCVNBaseTable> table(static_cast<TCVNBaseTable*>(made.release()));
  // The current user gets full rights, as both receiver and grantor. Without a current user there
  // is nobody to grant them to.
  if (user != nullptr) table->GrantAllPrivileges(user, user);
  return table;
}

// Gives the table the name queries see and an internal name for its files. A session table keeps
// the name the user gave; another one has a number added.
void TCVNLocalDatabaseManager::NameTemporaryTable(TCVNBaseTable& table, std::u16string_view tableName,
                                                  bool sessionScope) {
  TCVNSchemaCollections& lists = Collections(FCatalog->DefaultSchema());
  TCVNTemporaryTables& temporaryTables = lists.TemporaryTables();
  std::u16string name(tableName);
  if (sessionScope) {
    table.SetTemporaryForSession(true);
  } else if (!name.empty()) {
    // Counts up from 1 until the name is free: with Result1 and Result2 taken, "Result" becomes
    // Result3. The number is added even when the bare name is free.
    for (int32_t counter = 1;; ++counter) {
      std::u16string candidate = name + IntToStr16(counter);
      if (!NameTaken(lists, candidate)) {
        name = std::move(candidate);
        break;
      }
    }
  }
  // The files of every session's temporary tables share the engine's
  // temporary folder: their names must not meet.
  const std::u16string stem = TCVNEnvironment::ComputerName() + IntToStr16(TCVNEnvironment::ProcessID()) +
                              IntToStr16(static_cast<int64_t>(TCVNEnvironment::ThreadID())) +
                              IntToStr16(static_cast<int64_t>(TCVNEnvironment::TickCount())) +
                              FDatabase.Name();
  // Sessions of one thread may make theirs in the same tick: a number of the
  // process keeps their names apart.
  static std::atomic<int64_t> sequence{0};
  std::u16string internalName;
  // The counter is atomic, so two threads cannot draw the same number. The look-up also steers
  // clear of an internal name already in this session's list.
  do {
    internalName = stem + u"_" + IntToStr16(++sequence);
  } while (temporaryTables.FindByInternalName(internalName, false) != nullptr);
  table.SetInternalName(internalName);
  // A table without a name goes by its internal name, which is unique already.
  table.SetName(name.empty() ? internalName : name);
}

void TCVNLocalDatabaseManager::EndCreateTemporaryTable(std::unique_ptr<TCVNBaseTable> newTable) {
  AddTemporaryTable(std::move(newTable), true);
}

void TCVNLocalDatabaseManager::AddTemporaryTable(std::unique_ptr<TCVNBaseTable> newTable,
                                                 bool withPrimaryKey) {
  TCVNSchemaCollections& lists = Collections(FCatalog->DefaultSchema());
  // The key is checked before validation, and the checksum is taken last, so that it covers the
  // definition as it will be stored.
  if (withPrimaryKey) newTable->CheckForPrimaryKeyConstraint();
  newTable->Validate();
  newTable->SetCheckSum();
  // The list owns the table from here on and newTable is empty. An error after this point must
  // therefore remove the table from the list, not just let a pointer go.
  auto& table = static_cast<TCVNBaseTable&>(lists.TemporaryTables().Add(std::move(newTable)));
  try {
    // The files are made now and live as long as the table.
    HoldTemporaryTable(table);
  } catch (...) {
    TCVNBaseTable* added = &table;
    // The creation's own error is the one to report.
    Quietly([&] { RemoveTemporaryTable(added); });
    throw;
  }
}

void TCVNLocalDatabaseManager::CancelCreateTemporaryTable(std::unique_ptr<TCVNBaseTable> newTable) {
  // A table never added goes with the pointer.
  newTable.reset();
}

// The use taken here is not given back, and that is the point: the manager keeps counting as open,
// so clearing out unused managers passes it by. RemoveTemporaryTable ends it.
void TCVNLocalDatabaseManager::HoldTemporaryTable(TCVNBaseTable& table) { OpenTableManager(table, ltNone); }

// Deletes the table's files, its manager and its list entry, going on after a failure and throwing
// the first one at the end. A null pointer is accepted and does nothing.
void TCVNLocalDatabaseManager::RemoveTemporaryTable(TCVNBaseTable*& table) {
  if (table == nullptr) return;
  TCVNBaseTable& removed = *table;
  // Cleared before a step can throw, so the caller does not keep a pointer to a table that is
  // going away.
  table = nullptr;
  std::exception_ptr failure;
  try {
    // Closed with every use, its files (and backup copies) deleted.
    FTableManagers->GetTable(removed, true)->Drop();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    FTableManagers->Remove(removed);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  // This comes last because the two steps above still work with the table, and it runs even if
  // they failed.
  Collections(FCatalog->DefaultSchema()).TemporaryTables().Remove(removed);
  if (failure) std::rethrow_exception(failure);
}

void TCVNLocalDatabaseManager::DropAllTemporaryTables() {
  // The idle and released result tables are among them.
  FIdleResultTables.clear();
  // These lists refer to tables that are about to be dropped, so they are emptied before the first
  // one goes.
  FTakenResultTables.clear();
  FReadResultTables.clear();
  TCVNTemporaryTables& temporaryTables = Collections(FCatalog->DefaultSchema()).TemporaryTables();
  std::exception_ptr failure;
  // Going from the end, a removal does not shift the entries still to be visited: with three
  // tables, dropping number 2 leaves 0 and 1 in place. One that fails does not stop the rest.
  for (int32_t i = temporaryTables.Count() - 1; i >= 0; --i) {
    TCVNBaseTable* table = &temporaryTables.GetTable(i);
    // A maintenance copy belongs to its alteration, which removes it.
    if (table->Maintenance()) continue;
    try {
      RemoveTemporaryTable(table);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// Starts a query's result table, which the manager keeps in FPendingTable while the caller fills
// in its columns. EndCreateTemporaryTable or CancelCreateTemporaryTable has to follow before the
// next one can begin.
TCVNBaseTable& TCVNLocalDatabaseManager::BeginCreateTemporaryTable() {
  if (FPendingTable) throw std::logic_error("one result table is created at a time");
  // A result table takes its every column, "__RowID" included, from the
  // query's result shape; its unique names come when it is stored (an idle
  // table of its shape may be taken instead).
  FPendingTable = NewTemporaryTable();
  FPendingTable->SetName(u"Result");
  return *FPendingTable;
}

void TCVNLocalDatabaseManager::EndCreateTemporaryTable() {
  if (!FPendingTable) throw std::logic_error("no result table is being created");
  // Replaces the provisional name with a numbered one such as Result1 and sets the internal name.
  // If this throws, the table is still pending and can be cancelled.
  NameTemporaryTable(*FPendingTable, u"Result", false);
  // A result table has exactly the indexes of its shape: no key of its own.
  AddTemporaryTable(std::move(FPendingTable), false);
}

void TCVNLocalDatabaseManager::CancelCreateTemporaryTable() {
  // The move empties FPendingTable, so a new result table can begin. With none pending this passes
  // a null pointer and nothing happens.
  CancelCreateTemporaryTable(std::move(FPendingTable));
}

// Takes a statement manager back from its user. A cached one returns to its cache and another is
// destroyed; in both cases the caller's pointer is set to null, so it cannot be used or freed
// twice.
void TCVNLocalDatabaseManager::FreeStatementManager(TCVNStatementManager*& statementManager) {
  if (statementManager == nullptr) return;
  if (statementManager->Cached() && FCaches->Statements()) {
    // Back to its cache, still prepared.
    FCaches->Statements()->Put(*statementManager);
    statementManager = nullptr;
    return;
  }
  // The session is told first, then the manager leaves the database's list, and then it is
  // deleted. RemoveObject with false leaves that deletion to the next line.
  FSession.DatabaseObjectFreed(*statementManager);
  StatementManagers().RemoveObject(statementManager, false);
  delete statementManager;
  statementManager = nullptr;
}

// The same as for statements: into the cache if it came from there and a procedure cache exists,
// otherwise out of the session, off the list and deleted.
void TCVNLocalDatabaseManager::FreeProcedureManager(TCVNProcedureManager*& procedureManager) {
  if (procedureManager == nullptr) return;
  if (procedureManager->Cached() && FCaches->Procedures()) {
    FCaches->Procedures()->Put(*procedureManager);
    procedureManager = nullptr;
    return;
  }
  FSession.DatabaseObjectFreed(*procedureManager);
  ProcedureManagers().RemoveObject(procedureManager, false);
  delete procedureManager;
  procedureManager = nullptr;
}

// ---- Information ---------------------------------------------------------------------

std::u16string TCVNLocalDatabaseManager::GetTraceData() {
  std::u16string text = u"Database Objects";
  auto addPart = [&text](std::u16string_view part) {
    text += kPartSeparator;
    text += part;
  };
  // Each of the database's open objects, kind by kind; a statement's text as
  // the logs show it, without the secrets it may carry.
  const auto eachObject = [](TCVNHandleObjects& objects, const auto& visit) {
    int32_t handle = 0;
    TCVNHandleObject* object = nullptr;
    while (objects.NextObject(handle, object)) visit(object);
  };
  // An object that is not of the expected class is passed over, so an unusual entry leaves a gap
  // in the text and does not stop the trace.
  eachObject(ScriptManagers(), [&](TCVNHandleObject* object) {
    if (auto* script = dynamic_cast<TCVNLocalScriptManager*>(object))
      addPart(u"Script: " + RedactPasswords(script->Script().Expression(), true));
  });
  eachObject(ProcedureManagers(), [&](TCVNHandleObject* object) {
    if (auto* procedure = dynamic_cast<TCVNLocalProcedureManager*>(object))
      addPart(u"Procedure: " + procedure->RoutineName());
  });
  eachObject(StatementManagers(), [&](TCVNHandleObject* object) {
    if (auto* statement = dynamic_cast<TCVNLocalStatementManager*>(object))
      addPart(u"Statement: " + statement->LoggedText());
  });
  eachObject(Cursors(), [&](TCVNHandleObject* object) {
    if (auto* cursor = dynamic_cast<TCVNCursor*>(object)) addPart(u"Cursor: " + cursor->Name());
  });
  addPart(u"Temporary Views/Tables");
  if (TCVNConfigObject* schema = FCatalog->DefaultSchema()) {
    // Temporary views are shown with the SQL that creates them, temporary tables with their name
    // alone.
    TCVNSchemaCollections& lists = Collections(schema);
    for (int32_t i = 0; i < lists.TemporaryViews().Count(); ++i) {
      TCVNConfigObject& view = *lists.TemporaryViews().Objects(i);
      addPart(u"View: " + view.GetCreateSQL(false, false, false));
    }
    for (int32_t i = 0; i < lists.TemporaryTables().Count(); ++i)
      addPart(u"Table: " + lists.TemporaryTables().Objects(i)->Name());
  }
  return text;
}

// Reads a catalog value whether or not the database is open. On an open one the read runs under
// the catalog's read lock and errors reach the caller; on a closed one the files are opened just
// for this, and a failure gives the type's default value, 0 for a number.
template <typename TRead>
auto TCVNLocalDatabaseManager::ReadClosed(TRead read) -> decltype(read()) {
  using TResult = decltype(read());
  if (Opened()) {
    FCatalogManager->BeginRead();
    try {
      TResult value = read();
      FCatalogManager->EndRead();
      return value;
    } catch (...) {
      FCatalogManager->EndRead();
      throw;
    }
  }
  try {
    const std::u16string folder = DatabaseFolder();
    // Unlike Open, a mere read does not create a missing folder.
    if (!FFileManager.PathExists(folder)) return TResult{};
    FLockManager->SetFolder(RemoveTrailingBackslash(folder));
    FLockManager->Open();
    TResult value{};
    try {
      // The catalog is opened after the lock manager, as in Open, but no journal is opened, no
      // database lock taken and no use counted, so the database still counts as closed afterwards.
      FCatalogManager->Open();
      value = read();
    } catch (...) {
      // Goes on to the closing steps below with the default value, so the lock and catalog files
      // do not stay open after a failed read.
      value = TResult{};
    }
    // The value read stands.
    Quietly([&] { FCatalogManager->Close(); });
    FLockManager->Close();
    return value;
  } catch (...) {
    return TResult{};
  }
}

// A result of 0 can also mean that a closed database has no folder or could not be read, so
// callers cannot take it for a stored version.
int64_t TCVNLocalDatabaseManager::CatalogVersion() {
  return ReadClosed([this] { return FCatalog->Version(); });
}

int32_t TCVNLocalDatabaseManager::CatalogCharacterSet() {
  // Asked of the catalog manager and not of the catalog, but under the same rules: 0 stands for a
  // closed database that could not be read.
  return ReadClosed([this] { return FCatalogManager->CharacterSet(); });
}

}  // namespace cvn
