/*
 * Carries out the database work of a local session by handing each request to the local database
 * manager behind the TCVNDatabaseManager it is given. CreateDatabaseManager makes that manager,
 * joining a database of the configuration with the engine's file manager for it; later calls get
 * it back through a cast and go on to its catalog, table or file manager. The driver keeps no
 * state, so pairing is up to the caller: a catalog begin with its end or cancel, and a temporary
 * table's begin with its end or cancel. RewriteCatalog runs a whole catalog update itself and puts
 * the old settings back when that fails.
 */
#include "engine/local/session/cvnlocaldbdriver.h"

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/schemas/cvnschema.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/local/database/cvnlocaldbmgr.h"

namespace cvn {

namespace {

// The cast is not checked at run time: the manager must be a TCVNLocalDatabaseManager, such as
// CreateDatabaseManager makes, or the behaviour is undefined. Methods that may meet another kind
// use dynamic_cast instead: IsLocalDatabase, AddFilledTable and MarkTableNotLoaded.
TCVNLocalDatabaseManager& Local(TCVNDatabaseManager& manager) {
  return static_cast<TCVNLocalDatabaseManager&>(manager);
}

// Appends the objects of the list that can be locked, in list order, and skips the others. The
// pointers are borrowed from the list, so they hold no longer than its objects do.
void AddLockables(std::vector<const TCVNLockableConfigObject*>& objects, const TCVNConfigObjects& list) {
  for (int32_t index = 0; index < list.Count(); ++index)
    if (const auto* lockable = dynamic_cast<const TCVNLockableConfigObject*>(list.Objects(index)))
      objects.push_back(lockable);
}

}  // namespace

// The caller owns the result. The manager is built on the file manager the engine gives for this
// database and on the session itself, so both have to outlive it.
std::unique_ptr<TCVNDatabaseManager> TCVNLocalDatabaseDriver::CreateDatabaseManager(
    TCVNLocalSessionManager& session, TCVNDatabaseContainer& database, bool createSchemaInformation) {
  return std::make_unique<TCVNLocalDatabaseManager>(
      database, session.EngineManager().GetFileManagerForDatabase(database), session,
      createSchemaInformation);
}

void TCVNLocalDatabaseDriver::ResetDatabaseManager(TCVNDatabaseManager& manager) {
  Local(manager).ResetManagers();
}

void TCVNLocalDatabaseDriver::DropDatabase(TCVNDatabaseManager& /*manager*/) {}

// Statements and procedures are freed by the same call on the database manager, so asking for
// either one clears whatever that call clears for both.
void TCVNLocalDatabaseDriver::FreeCachedStatements(TCVNDatabaseManager& manager) {
  Local(manager).ClearCachedManagers(true);
}

void TCVNLocalDatabaseDriver::FreeCachedProcedures(TCVNDatabaseManager& manager) {
  Local(manager).ClearCachedManagers(true);
}

void TCVNLocalDatabaseDriver::CatalogsChanged(TCVNDatabaseManager& /*manager*/) {}

// Each begin has to be matched on the same manager: a read by EndReadCatalog, an update by either
// EndUpdateCatalog or CancelUpdateCatalog. The session's BeginCatalog and EndCatalog keep these
// pairs.
void TCVNLocalDatabaseDriver::BeginReadCatalog(TCVNDatabaseManager& manager) {
  Local(manager).CatalogManager().BeginRead();
}

void TCVNLocalDatabaseDriver::EndReadCatalog(TCVNDatabaseManager& manager) {
  Local(manager).CatalogManager().EndRead();
}

void TCVNLocalDatabaseDriver::BeginUpdateCatalog(TCVNDatabaseManager& manager) {
  Local(manager).CatalogManager().BeginUpdate();
}

void TCVNLocalDatabaseDriver::CancelUpdateCatalog(TCVNDatabaseManager& manager) {
  Local(manager).CatalogManager().CancelUpdate();
}

void TCVNLocalDatabaseDriver::EndUpdateCatalog(TCVNDatabaseManager& manager) {
  Local(manager).CatalogManager().EndUpdate();
}

// Collects the objects in a fixed order: the catalog, the database, then the default schema's
// tables, temporary tables and routines. The catalog is left out when its type cannot be locked,
// and the schema's objects when the default schema is null or no TCVNSchema. The pointers are
// borrowed and go stale when the catalog's objects are replaced or removed.
std::vector<const TCVNLockableConfigObject*> TCVNLocalDatabaseDriver::LockableObjects(
    TCVNDatabaseManager& manager) {
  TCVNLocalDatabaseManager& database = Local(manager);
  std::vector<const TCVNLockableConfigObject*> objects;
  if (const auto* catalog = dynamic_cast<const TCVNLockableConfigObject*>(&database.Catalog()))
    objects.push_back(catalog);
  objects.push_back(&database.Database());
  if (auto* schema = dynamic_cast<TCVNSchema*>(database.Catalog().DefaultSchema())) {
    AddLockables(objects, schema->Tables());
    AddLockables(objects, schema->TemporaryTables());
    AddLockables(objects, schema->Routines());
  }
  return objects;
}

std::vector<TCVNTableManager*> TCVNLocalDatabaseDriver::TableManagers(TCVNDatabaseManager& manager) {
  std::vector<TCVNTableManager*> tables;
  // The handle is the position of the walk: 0 starts it and NextManager moves it on until it
  // returns false. Managers of other schema objects are passed over by the cast.
  int32_t handle = 0;
  TCVNSchemaObjectManager* each = nullptr;
  while (Local(manager).TableManagers().NextManager(handle, each))
    if (auto* table = dynamic_cast<TCVNTableManager*>(each)) tables.push_back(table);
  return tables;
}

bool TCVNLocalDatabaseDriver::DatabaseFilesExist(TCVNDatabaseManager& manager) {
  TCVNLocalDatabaseManager& database = Local(manager);
  return database.FileManager().PathExists(database.DatabaseFolder());
}

std::u16string TCVNLocalDatabaseDriver::DatabaseFolder(TCVNDatabaseManager& manager) {
  return Local(manager).DatabaseFolder();
}

// Only the default schema is looked at. A database without schema collections counts as empty, and
// a single table, view, procedure or function is enough to make the answer false.
bool TCVNLocalDatabaseDriver::DatabaseEmpty(TCVNDatabaseManager& manager) {
  TCVNSchemaCollections* lists = SchemaCollectionsOf(Local(manager).Catalog().DefaultSchema());
  return lists == nullptr || (lists->Tables().Count() == 0 && lists->Views().Count() == 0 &&
                              lists->Procedures().Count() == 0 && lists->Functions().Count() == 0);
}

void TCVNLocalDatabaseDriver::RewriteCatalog(TCVNDatabaseManager& manager,
                                             const std::function<void()>& change,
                                             const std::function<void()>& undo) {
  // BeginUpdate stays outside the try block: when it fails, change has not run yet, so there is
  // nothing for undo to take back and no update to cancel.
  TCVNCatalogManager& catalog = Local(manager).CatalogManager();
  // The update begins under the settings the file was written with.
  catalog.BeginUpdate();
  try {
    change();
    // The order matters: change puts the new settings in place, the modified mark makes the update
    // count as a change even if no catalog object was edited, and Initialize sets the catalog
    // manager up under the new settings before EndUpdate writes.
    catalog.ConfigObject().SetModified(true);
    catalog.Initialize();
    catalog.EndUpdate();
  } catch (...) {
    // The old settings have to be back before Initialize runs again, since it reads whatever is
    // set at that moment; the cancel then works under the settings the update began with.
    undo();
    catalog.Initialize();
    // The rewrite's failure is the one to report.
    Quietly([&] { catalog.CancelUpdate(); });
    throw;
  }
}

void TCVNLocalDatabaseDriver::DropDatabaseFiles(TCVNDatabaseManager& manager, bool keepContents) {
  Local(manager).Drop(keepContents);
}

void TCVNLocalDatabaseDriver::RenameDatabaseFiles(TCVNDatabaseManager& manager, std::u16string_view newName) {
  Local(manager).Rename(newName);
}

void TCVNLocalDatabaseDriver::FlushDatabaseFiles(TCVNDatabaseManager& manager) {
  Local(manager).FileManager().FlushFiles(false);
}

// Tells a caller whether the unchecked casts of the other methods hold for this manager; a manager
// of another kind gives false and no error.
bool TCVNLocalDatabaseDriver::IsLocalDatabase(TCVNDatabaseManager& manager) {
  return dynamic_cast<TCVNLocalDatabaseManager*>(&manager) != nullptr;
}

void TCVNLocalDatabaseDriver::AddFilledTable(TCVNDatabaseManager& manager, const TCVNInfoTable& definition,
                                             std::function<void(TCVNDatabaseTableManager&)> filler,
                                             bool alwaysLoad, std::function<void()> checkChanges) {
  // A configuration database of another kind has no such tables.
  if (auto* database = dynamic_cast<TCVNLocalDatabaseManager*>(&manager))
    database->AddFilledTable(definition, std::move(filler), alwaysLoad, std::move(checkChanges));
}

// A null definition is passed on as it is and stands for every filled table. Managers of another
// kind are ignored, so a change handler can call this without asking first.
void TCVNLocalDatabaseDriver::MarkTableNotLoaded(TCVNDatabaseManager& manager,
                                                 const TCVNInfoTable* definition) noexcept {
  if (auto* database = dynamic_cast<TCVNLocalDatabaseManager*>(&manager))
    database->MarkTableNotLoaded(definition);
}

// The new table belongs to the caller until it is handed back by value, either to
// EndCreateTemporaryTable when it is complete or to CancelCreateTemporaryTable when its creation
// is given up.
std::unique_ptr<TCVNBaseTable> TCVNLocalDatabaseDriver::BeginCreateTemporaryTable(
    TCVNDatabaseManager& manager, std::u16string_view tableName) {
  return Local(manager).BeginCreateTemporaryTable(tableName, false);
}

void TCVNLocalDatabaseDriver::EndCreateTemporaryTable(TCVNDatabaseManager& manager,
                                                      std::unique_ptr<TCVNBaseTable> newTable) {
  Local(manager).EndCreateTemporaryTable(std::move(newTable));
}

void TCVNLocalDatabaseDriver::CancelCreateTemporaryTable(TCVNDatabaseManager& manager,
                                                         std::unique_ptr<TCVNBaseTable> newTable) {
  Local(manager).CancelCreateTemporaryTable(std::move(newTable));
}

// The pointer is passed by reference, so the database manager can change the caller's own
// variable; do not count on the old value after the call.
void TCVNLocalDatabaseDriver::RemoveTemporaryTable(TCVNDatabaseManager& manager, TCVNBaseTable*& table) {
  Local(manager).RemoveTemporaryTable(table);
}

TCVNDatabaseTableManager* TCVNLocalDatabaseDriver::FindTableManager(TCVNDatabaseManager& manager,
                                                                    TCVNBaseTable& table) {
  return Local(manager).FindTableManager(table);
}

bool TCVNLocalDatabaseDriver::Backup(TCVNDatabaseManager& manager, TCVNLocalStoreManager& store,
                                     std::u16string_view backupName,
                                     const std::vector<std::u16string>& tablesToBackup,
                                     std::u16string_view backupDescription, int32_t backupCompression,
                                     bool backupCatalog, bool backupCatalogOnly, bool backupUpdates) {
  return Local(manager).Backup(store, backupName, tablesToBackup, backupDescription, backupCompression,
                               backupCatalog, backupCatalogOnly, backupUpdates);
}

bool TCVNLocalDatabaseDriver::Restore(TCVNDatabaseManager& manager, TCVNLocalStoreManager& store,
                                      std::u16string_view backupName,
                                      const std::vector<std::u16string>& tablesToRestore, bool restoreCatalog,
                                      bool restoreCatalogOnly, bool resetPublishedTables) {
  return Local(manager).Restore(store, backupName, tablesToRestore, restoreCatalog, restoreCatalogOnly,
                                resetPublishedTables);
}

// Both managers go through the unchecked cast, so the target must be a local database manager just
// like the source.
void TCVNLocalDatabaseDriver::Compare(TCVNDatabaseManager& manager, TCVNDatabaseManager& targetManager,
                                      char16_t statementTerminator) {
  Local(manager).Compare(Local(targetManager), statementTerminator);
}

bool TCVNLocalDatabaseDriver::Publish(TCVNDatabaseManager& manager,
                                      const std::vector<std::u16string>& tablesToPublish, int32_t publishBy) {
  return Local(manager).Publish(tablesToPublish, publishBy);
}

bool TCVNLocalDatabaseDriver::Unpublish(TCVNDatabaseManager& manager,
                                        const std::vector<std::u16string>& tablesToUnpublish) {
  return Local(manager).Unpublish(tablesToUnpublish);
}

bool TCVNLocalDatabaseDriver::SaveUpdates(TCVNDatabaseManager& manager, TCVNLocalStoreManager& store,
                                          std::u16string_view updatesName,
                                          const std::vector<std::u16string>& tablesToSave, bool removeUpdates,
                                          std::u16string_view updatesDescription, int32_t updatesCompression,
                                          bool onlyIfNotEmpty) {
  return Local(manager).SaveUpdates(store, updatesName, tablesToSave, removeUpdates, updatesDescription,
                                    updatesCompression, onlyIfNotEmpty);
}

bool TCVNLocalDatabaseDriver::LoadUpdates(TCVNDatabaseManager& manager, TCVNLocalStoreManager& store,
                                          std::u16string_view updatesName,
                                          const std::vector<std::u16string>& tablesToLoad,
                                          TCVNLoadUpdatesOptions loadOptions) {
  return Local(manager).LoadUpdates(store, updatesName, tablesToLoad, loadOptions);
}

}  // namespace cvn
