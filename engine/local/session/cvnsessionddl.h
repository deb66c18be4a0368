/*
 * Declares the adaptor through which object definition handlers, knowing only the abstract
 * TCVNDDLSession, reach a local session. Control enters through an overridden virtual method and
 * goes on to the session held by reference. Work on an object runs in two calls: a Begin method
 * hands out the object to be filled in or changed, and the matching End or Cancel method closes
 * the statement. Between the two calls the session keeps the statement open, so both must go
 * through an adaptor of the same session. Drop, rename, file and privilege operations are complete
 * in one call.
 */
#pragma once
// TCVNLocalSessionDDL: the object definition handlers' way to the
// configuration statements of a local session. Each operation is the
// session's own; the adaptor only translates what the two sides say
// differently. Used by the thread of the session that owns it.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exec/managers/cvnddlservices.h"

namespace cvn {

// The forward declaration is enough because this header only stores and passes a reference. Code
// that calls into the session needs its full header.
class TCVNLocalSessionManager;

// The reference is the only member, so the adaptor remembers nothing between a Begin and its End.
// What is held open in between, such as the configuration update and an object's exclusive lock,
// belongs to the session and its configuration.
class TCVNLocalSessionDDL : public TCVNDDLSession {
 public:
  // Binds the reference and does nothing else, so it cannot fail. The session must outlive the
  // adaptor.
  explicit TCVNLocalSessionDDL(TCVNLocalSessionManager& session) noexcept : FSession(session) {}

  void LogException(const std::exception& error, int32_t functionCode) override;
  // The new object belongs to the caller until it is moved into EndCreateUser or CancelCreateUser.
  // The other plain Begin, End and Cancel create methods pass ownership in the same way.
  std::unique_ptr<TCVNUser> BeginCreateUser(std::u16string_view newUserName) override;
  void EndCreateUser(std::unique_ptr<TCVNUser> newUser) override;
  void CancelCreateUser(std::unique_ptr<TCVNUser> newUser) override;
  // Altering works on a reference, so the caller owns nothing here and must give the same object
  // back to EndAlterUser or CancelAlterUser.
  TCVNUser& BeginAlterUser(std::u16string_view userName) override;
  void EndAlterUser(TCVNUser& user) override;
  void CancelAlterUser(TCVNUser& user) override;
  std::unique_ptr<TCVNRole> BeginCreateRole(std::u16string_view newRoleName) override;
  void EndCreateRole(std::unique_ptr<TCVNRole> newRole) override;
  void CancelCreateRole(std::unique_ptr<TCVNRole> newRole) override;
  TCVNRole& BeginAlterRole(std::u16string_view roleName) override;
  void EndAlterRole(TCVNRole& role) override;
  void CancelAlterRole(TCVNRole& role) override;
  void DropDatabase(std::u16string_view databaseName, bool keepContents) override;
  // In the session, keepContents reaches the folder of the store only when its manager is a
  // session store manager. For other managers just the definition and the manager go.
  void DropStore(std::u16string_view storeName, bool keepContents) override;
  void DropUser(std::u16string_view userName) override;
  void DropRole(std::u16string_view roleName) override;
  // The session locks the job exclusively and checks its dependencies before it takes the job out
  // of the list.
  void DropJob(std::u16string_view jobName) override;
  void DropModule(std::u16string_view moduleName) override;
  void DropMigrator(std::u16string_view migratorName) override;
  void DropTextFilter(std::u16string_view textFilterName) override;
  // Unlike text filters and migrators, a word generator has its dependencies dropped with it
  // instead of being checked for them.
  void DropWordGenerator(std::u16string_view wordGeneratorName) override;
  void RenameDatabase(std::u16string_view existingDatabaseName, std::u16string_view newDatabaseName) override;
  // The session sets the internal name of the store along with its visible name.
  void RenameStore(std::u16string_view existingStoreName, std::u16string_view newStoreName) override;
  void RenameUser(std::u16string_view existingUserName, std::u16string_view newUserName) override;
  void RenameRole(std::u16string_view existingRoleName, std::u16string_view newRoleName) override;
  // The name also stands inside the job's definition, so the session renames both in one
  // configuration update.
  void RenameJob(std::u16string_view existingJobName, std::u16string_view newJobName) override;
  void RenameModule(std::u16string_view existingModuleName, std::u16string_view newModuleName) override;
  void RenameMigrator(std::u16string_view existingMigratorName, std::u16string_view newMigratorName) override;
  void RenameTextFilter(std::u16string_view existingTextFilterName,
                        std::u16string_view newTextFilterName) override;
  void RenameWordGenerator(std::u16string_view existingWordGeneratorName,
                           std::u16string_view newWordGeneratorName) override;

  bool IsAdministrator() override;
  void LogEvent(int32_t eventCategory, int32_t eventFunctionCode, int32_t eventErrorCode,
                const std::u16string& eventDescription) override;
  void CheckStoreFileName(std::u16string_view storeName, std::u16string_view fileName) override;
  // Mind the order of the arguments: the destination file comes before the destination store. An
  // empty destination store means the source store, and the copy is then left to that store's own
  // manager.
  void CopyStoreFile(std::u16string_view sourceStoreName, std::u16string_view sourceFileName,
                     std::u16string_view destFileName, std::u16string_view destStoreName) override;
  void RenameStoreFile(std::u16string_view storeName, std::u16string_view fileName,
                       std::u16string_view newFileName) override;
  void DeleteStoreFile(std::u16string_view storeName, std::u16string_view fileName) override;
  TCVNPrivilegeSet GrantPrivilege(std::u16string_view authorizationName, std::u16string_view objectName,
                                  int32_t objectType, int32_t privilegeToGrant) override;
  TCVNPrivilegeSet RevokePrivilege(std::u16string_view authorizationName, std::u16string_view objectName,
                                   int32_t objectType, int32_t privilegeToRevoke) override;
  bool GrantRole(std::u16string_view userName, std::u16string_view roleName) override;
  bool RevokeRole(std::u16string_view userName, std::u16string_view roleName) override;
  // Whole databases: backups, update files and publishing.
  void BackupDatabase(std::u16string_view databaseName, std::u16string_view backupName,
                      std::u16string_view storeName, const std::vector<std::u16string>& tablesToBackup,
                      std::u16string_view backupDescription, int32_t backupCompression, bool backupCatalog,
                      bool backupCatalogOnly, bool backupUpdates) override;
  void RestoreDatabase(std::u16string_view databaseName, std::u16string_view backupName,
                       std::u16string_view storeName, const std::vector<std::u16string>& tablesToRestore,
                       bool restoreCatalog, bool restoreCatalogOnly, bool resetPublishedTables) override;
  void SaveDatabaseUpdates(std::u16string_view databaseName, std::u16string_view updatesName,
                           std::u16string_view storeName, const std::vector<std::u16string>& tablesToSave,
                           bool removeUpdates, std::u16string_view updatesDescription,
                           int32_t updatesCompression, bool onlyIfNotEmpty) override;
  void LoadDatabaseUpdates(std::u16string_view databaseName, std::u16string_view updatesName,
                           std::u16string_view storeName, const std::vector<std::u16string>& tablesToLoad,
                           TCVNLoadUpdatesOptions loadOptions) override;
  void PublishDatabase(std::u16string_view databaseName, const std::vector<std::u16string>& tablesToPublish,
                       int32_t publishBy) override;
  void UnpublishDatabase(std::u16string_view databaseName,
                         const std::vector<std::u16string>& tablesToUnpublish) override;
  void CompareDatabase(std::u16string_view databaseName, std::u16string_view targetDatabaseName,
                       char16_t statementTerminator) override;
  std::unique_ptr<TCVNDatabaseContainer> BeginCreateDatabase(std::u16string_view newDatabaseName) override;
  void EndCreateDatabase(std::unique_ptr<TCVNDatabaseContainer> newDatabase) override;
  void CancelCreateDatabase(std::unique_ptr<TCVNDatabaseContainer> newDatabase) override;
  // Gives two results: the returned object, which the caller owns, and the existing database
  // through the reference to a pointer. Keep both, because EndAlterDatabase and
  // CancelAlterDatabase each take the pair.
  std::unique_ptr<TCVNDatabaseContainer> BeginAlterDatabase(
      std::u16string_view databaseName, TCVNDatabaseContainer*& existingDatabase) override;
  // Ownership of the new definition passes in here, while the existing database stays a reference
  // the caller does not own.
  void EndAlterDatabase(TCVNDatabaseContainer& existingDatabase,
                        std::unique_ptr<TCVNDatabaseContainer> newDatabase) override;
  void CancelAlterDatabase(TCVNDatabaseContainer& existingDatabase,
                           std::unique_ptr<TCVNDatabaseContainer> newDatabase) override;
  // The store comes back with its name and a fresh lock slot already set, but it is not in the
  // configuration's list before EndCreateStore.
  std::unique_ptr<TCVNStore> BeginCreateStore(std::u16string_view newStoreName) override;
  // The session adds the store first and then grants the default privileges on the added object,
  // all inside the update begun by BeginCreateStore.
  void EndCreateStore(std::unique_ptr<TCVNStore> newStore) override;
  void CancelCreateStore(std::unique_ptr<TCVNStore> newStore) override;
  // Leaves the store locked exclusively. The lock lasts until EndAlterStore or CancelAlterStore,
  // so one of them has to follow on every path.
  TCVNStore& BeginAlterStore(std::u16string_view storeName) override;
  void EndAlterStore(TCVNStore& store) override;
  void CancelAlterStore(TCVNStore& store) override;
  std::unique_ptr<TCVNModule> BeginCreateModule(std::u16string_view newModuleName) override;
  void EndCreateModule(std::unique_ptr<TCVNModule> newModule) override;
  void CancelCreateModule(std::unique_ptr<TCVNModule> newModule) override;
  // As with stores, the module stays exclusively locked until its End or Cancel call.
  TCVNModule& BeginAlterModule(std::u16string_view moduleName) override;
  void EndAlterModule(TCVNModule& module) override;
  void CancelAlterModule(TCVNModule& module) override;
  // The engine's settings: the signature, and the password of the wire.
  std::u16string DefaultStoreSignature() override;
  std::u16string DefaultStoreEncryptionPassword() override;
  // Jobs, migrators, text filters, word generators and the session's settings.
  std::unique_ptr<TCVNJob> BeginCreateJob(std::u16string_view newJobName) override;
  void EndCreateJob(std::unique_ptr<TCVNJob> newJob) override;
  void CancelCreateJob(std::unique_ptr<TCVNJob> newJob) override;
  // The job is exclusively locked from here to EndAlterJob or CancelAlterJob. ExecuteJob takes the
  // same kind of lock for its whole run.
  TCVNJob& BeginAlterJob(std::u16string_view jobName) override;
  void EndAlterJob(TCVNJob& job) override;
  void CancelAlterJob(TCVNJob& job) override;
  // Switches the job's enabled flag inside a configuration read section, without opening a
  // configuration update.
  void EnableJob(std::u16string_view jobName) override;
  void DisableJob(std::u16string_view jobName) override;
  void EnableJobs() override;
  void DisableJobs() override;
  // Marks the information table of jobs as not loaded. It has no effect while the session has no
  // configuration information.
  void ResetJobsTable() override;
  // Sets the time of the last run back to 0 in a configuration update of its own, under the job's
  // exclusive lock.
  void ResetJob(std::u16string_view jobName) override;
  std::unique_ptr<TCVNMigrator> BeginCreateMigrator(std::u16string_view newMigratorName) override;
  void EndCreateMigrator(std::unique_ptr<TCVNMigrator> newMigrator) override;
  void CancelCreateMigrator(std::unique_ptr<TCVNMigrator> newMigrator) override;
  // No object lock is taken for migrators, text filters and word generators. Only the held
  // configuration update spans the time between Begin and End.
  TCVNMigrator& BeginAlterMigrator(std::u16string_view migratorName) override;
  void EndAlterMigrator(TCVNMigrator& migrator) override;
  void CancelAlterMigrator(TCVNMigrator& migrator) override;
  std::unique_ptr<TCVNTextFilter> BeginCreateTextFilter(std::u16string_view newTextFilterName) override;
  void EndCreateTextFilter(std::unique_ptr<TCVNTextFilter> newTextFilter) override;
  void CancelCreateTextFilter(std::unique_ptr<TCVNTextFilter> newTextFilter) override;
  TCVNTextFilter& BeginAlterTextFilter(std::u16string_view textFilterName) override;
  void EndAlterTextFilter(TCVNTextFilter& textFilter) override;
  void CancelAlterTextFilter(TCVNTextFilter& textFilter) override;
  std::unique_ptr<TCVNWordGenerator> BeginCreateWordGenerator(
      std::u16string_view newWordGeneratorName) override;
  void EndCreateWordGenerator(std::unique_ptr<TCVNWordGenerator> newWordGenerator) override;
  void CancelCreateWordGenerator(std::unique_ptr<TCVNWordGenerator> newWordGenerator) override;
  TCVNWordGenerator& BeginAlterWordGenerator(std::u16string_view wordGeneratorName) override;
  void EndAlterWordGenerator(TCVNWordGenerator& wordGenerator) override;
  void CancelAlterWordGenerator(TCVNWordGenerator& wordGenerator) override;
  void EnableStatementLogging(int32_t minStatementExecutionTime, int32_t maxLoggedStatements) override;
  void DisableStatementLogging() override;
  void SetBackupsStore(std::u16string_view storeName) override;
  void SetFilesStore(std::u16string_view storeName) override;
  void SetUpdatesStore(std::u16string_view storeName) override;
  void SetMigrator(std::u16string_view migratorName) override;
  void SetInformationCollation(std::u16string_view collationName) override;
  void DisconnectServerSession(int32_t sessionID) override;
  void RemoveServerSession(int32_t sessionID) override;

 private:
  // Not owned. Being a reference, it cannot be pointed at another session later.
  TCVNLocalSessionManager& FSession;
};

}  // namespace cvn
