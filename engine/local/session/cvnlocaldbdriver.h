#pragma once
// TCVNLocalDatabaseDriver: the database side of a local session over the
// local database manager: every database manager the session makes is a
// TCVNLocalDatabaseManager working for the session, reached through its
// catalog manager for catalog reads and updates and through its table
// managers for the lock and statistics lists. Stateless; one may serve every
// session of an engine and any thread.

#include "engine/local/session/cvnlocalsession.h"

namespace cvn {

class TCVNLocalDatabaseDriver : public TCVNSessionDatabaseDriver {
 public:
  std::unique_ptr<TCVNDatabaseManager> CreateDatabaseManager(TCVNLocalSessionManager& session,
                                                             TCVNDatabaseContainer& database,
                                                             bool createSchemaInformation) override;
  void ResetDatabaseManager(TCVNDatabaseManager& manager) override;
  // Nothing yet: the database manager cannot drop a database; a database in
  // memory goes with the engine's memory files.
  void DropDatabase(TCVNDatabaseManager& manager) override;
  void FreeCachedStatements(TCVNDatabaseManager& manager) override;
  void FreeCachedProcedures(TCVNDatabaseManager& manager) override;
  // Nothing yet: the information schema's tables are still to come.
  void CatalogsChanged(TCVNDatabaseManager& manager) override;
  void BeginReadCatalog(TCVNDatabaseManager& manager) override;
  void EndReadCatalog(TCVNDatabaseManager& manager) override;
  void BeginUpdateCatalog(TCVNDatabaseManager& manager) override;
  void CancelUpdateCatalog(TCVNDatabaseManager& manager) override;
  void EndUpdateCatalog(TCVNDatabaseManager& manager) override;
  std::vector<const TCVNLockableConfigObject*> LockableObjects(TCVNDatabaseManager& manager) override;
  std::vector<TCVNTableManager*> TableManagers(TCVNDatabaseManager& manager) override;
  bool DatabaseFilesExist(TCVNDatabaseManager& manager) override;
  std::u16string DatabaseFolder(TCVNDatabaseManager& manager) override;
  bool DatabaseEmpty(TCVNDatabaseManager& manager) override;
  // Inside a catalog update: the catalog marked changed and its file
  // manager set up again, so that the whole catalog is written anew.
  void RewriteCatalog(TCVNDatabaseManager& manager, const std::function<void()>& change,
                      const std::function<void()>& undo) override;
  void DropDatabaseFiles(TCVNDatabaseManager& manager, bool keepContents) override;
  void RenameDatabaseFiles(TCVNDatabaseManager& manager, std::u16string_view newName) override;
  void FlushDatabaseFiles(TCVNDatabaseManager& manager) override;
  bool IsLocalDatabase(TCVNDatabaseManager& manager) override;
  void AddFilledTable(TCVNDatabaseManager& manager, const TCVNInfoTable& definition,
                      std::function<void(TCVNDatabaseTableManager&)> filler, bool alwaysLoad,
                      std::function<void()> checkChanges) override;
  void MarkTableNotLoaded(TCVNDatabaseManager& manager, const TCVNInfoTable* definition) noexcept override;
  std::unique_ptr<TCVNBaseTable> BeginCreateTemporaryTable(TCVNDatabaseManager& manager,
                                                           std::u16string_view tableName) override;
  void EndCreateTemporaryTable(TCVNDatabaseManager& manager,
                               std::unique_ptr<TCVNBaseTable> newTable) override;
  void CancelCreateTemporaryTable(TCVNDatabaseManager& manager,
                                  std::unique_ptr<TCVNBaseTable> newTable) override;
  void RemoveTemporaryTable(TCVNDatabaseManager& manager, TCVNBaseTable*& table) override;
  TCVNDatabaseTableManager* FindTableManager(TCVNDatabaseManager& manager, TCVNBaseTable& table) override;
  bool Backup(TCVNDatabaseManager& manager, TCVNLocalStoreManager& store, std::u16string_view backupName,
              const std::vector<std::u16string>& tablesToBackup, std::u16string_view backupDescription,
              int32_t backupCompression, bool backupCatalog, bool backupCatalogOnly,
              bool backupUpdates) override;
  bool Restore(TCVNDatabaseManager& manager, TCVNLocalStoreManager& store, std::u16string_view backupName,
               const std::vector<std::u16string>& tablesToRestore, bool restoreCatalog,
               bool restoreCatalogOnly, bool resetPublishedTables) override;
  void Compare(TCVNDatabaseManager& manager, TCVNDatabaseManager& targetManager,
               char16_t statementTerminator) override;
  bool Publish(TCVNDatabaseManager& manager, const std::vector<std::u16string>& tablesToPublish,
               int32_t publishBy) override;
  bool Unpublish(TCVNDatabaseManager& manager, const std::vector<std::u16string>& tablesToUnpublish) override;
  bool SaveUpdates(TCVNDatabaseManager& manager, TCVNLocalStoreManager& store,
                   std::u16string_view updatesName, const std::vector<std::u16string>& tablesToSave,
                   bool removeUpdates, std::u16string_view updatesDescription, int32_t updatesCompression,
                   bool onlyIfNotEmpty) override;
  bool LoadUpdates(TCVNDatabaseManager& manager, TCVNLocalStoreManager& store,
                   std::u16string_view updatesName, const std::vector<std::u16string>& tablesToLoad,
                   TCVNLoadUpdatesOptions loadOptions) override;
};

}  // namespace cvn
