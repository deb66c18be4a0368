#pragma once
// TCVNLocalSessionManager: the session of the engine that runs in this
// process. It opens the configuration (lock file, always-encrypted
// configuration file, event log, and the configuration database in memory),
// logs a user in and out, keeps the stack of users it acts as (the System
// user for housekeeping), opens databases and stores by name, checks rights,
// writes events to the engine's event log (every failure with the function
// code of its operation), and serves statement logging and the lists of its
// locks and buffer statistics. It carries out the configuration statements
// (databases, users, roles, privileges, stores and their files, modules and
// their objects, jobs) that statements of its databases reach through
// DDLSession.
//
// Database managers are made through TCVNSessionDatabaseDriver, which the
// local database manager's side implements; stores through the local store
// manager, reached as the client's TCVNStoreManager.
//
// A session is used by one thread at a time (the session lock of the engine's
// session table serialises its users); only the login throttle and the
// engine's statement-logging settings are shared with other sessions.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/catalog/security/cvnprivilege.h"
#include "engine/exec/context/cvnevaluatorcontext.h"
#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/foundation/io/cvncompress.h"
#include "engine/local/config/cvnconfigmgr.h"
#include "engine/local/database/cvndbsession.h"
#include "engine/local/engine/cvnenginemgr.h"
#include "engine/local/log/cvnlogevent.h"
#include "engine/local/session/cvnsessionlists.h"
#include "engine/local/stores/cvnstoremgr.h"
#include "engine/sql/core/cvnexprservices.h"
#include "engine/storage/services/cvncachedupdates.h"

namespace cvn {

class TCVNBaseTable;
class TCVNConfigInformation;
class TCVNDatabaseContainer;
class TCVNDatabaseTableManager;
struct TCVNInfoTable;
class TCVNJob;
class TCVNLocalSessionDDL;
class TCVNMigrator;
class TCVNPrivilegedConfigObject;
class TCVNLocalSessionManager;
class TCVNModule;
class TCVNRole;
class TCVNStore;
class TCVNTableManager;
class TCVNTextFilter;
class TCVNUser;
class TCVNWordGenerator;

// What the session needs of the database managers it makes. The local
// database manager's side implements it; tests use a double.
class TCVNSessionDatabaseDriver {
 public:
  virtual ~TCVNSessionDatabaseDriver() = default;
  // A new, closed manager of Database working for Session.
  virtual std::unique_ptr<TCVNDatabaseManager> CreateDatabaseManager(TCVNLocalSessionManager& session,
                                                                     TCVNDatabaseContainer& database,
                                                                     bool createSchemaInformation) = 0;
  // Resets the manager's script, procedure and statement managers and cursors.
  virtual void ResetDatabaseManager(TCVNDatabaseManager& manager) = 0;
  // Drops the closed database without keeping its contents.
  virtual void DropDatabase(TCVNDatabaseManager& manager) = 0;
  virtual void FreeCachedStatements(TCVNDatabaseManager& manager) = 0;
  virtual void FreeCachedProcedures(TCVNDatabaseManager& manager) = 0;
  // Marks the manager's information-schema tables not loaded.
  virtual void CatalogsChanged(TCVNDatabaseManager& manager) = 0;
  // The objects whose locks the lock list shows, in this order: the catalog,
  // the database, the tables of the default schema, the session's temporary
  // tables and the routines.
  virtual std::vector<const TCVNLockableConfigObject*> LockableObjects(TCVNDatabaseManager& manager) = 0;
  // The catalog of the open manager's database read (begin, end) or changed
  // (begin, then end or cancel) through its catalog manager.
  virtual void BeginReadCatalog(TCVNDatabaseManager& manager) = 0;
  virtual void EndReadCatalog(TCVNDatabaseManager& manager) = 0;
  virtual void BeginUpdateCatalog(TCVNDatabaseManager& manager) = 0;
  virtual void CancelUpdateCatalog(TCVNDatabaseManager& manager) = 0;
  virtual void EndUpdateCatalog(TCVNDatabaseManager& manager) = 0;
  // The manager's table managers of tables outside the information schema.
  virtual std::vector<TCVNTableManager*> TableManagers(TCVNDatabaseManager& manager) = 0;

  // What the configuration statements on databases need; the defaults suit
  // a double whose databases have no files.
  // Whether the database's folder (on disk or in memory) exists.
  virtual bool DatabaseFilesExist(TCVNDatabaseManager& /*manager*/) { return false; }
  // The folder of the database's files, ending in "/".
  virtual std::u16string DatabaseFolder(TCVNDatabaseManager& /*manager*/) { return {}; }
  // Whether the open database's catalog holds no table, view or routine.
  virtual bool DatabaseEmpty(TCVNDatabaseManager& /*manager*/) { return true; }
  // Inside an update of the open database's catalog: change (a new
  // encryption of the catalog), then the catalog file written again with the
  // database's new settings. A failure runs undo before the update is
  // cancelled, so that the file reads back as it was written.
  virtual void RewriteCatalog(TCVNDatabaseManager& /*manager*/, const std::function<void()>& change,
                              const std::function<void()>& /*undo*/) {
    change();
  }
  // The closed database's files are deleted (nothing with keepContents),
  // refused while another session has the database open.
  virtual void DropDatabaseFiles(TCVNDatabaseManager& /*manager*/, bool /*keepContents*/) {}
  // The closed database takes the new name, refused while another session
  // has it open.
  virtual void RenameDatabaseFiles(TCVNDatabaseManager& /*manager*/, std::u16string_view /*newName*/) {}
  // Hands the database's written blocks to the operating system.
  virtual void FlushDatabaseFiles(TCVNDatabaseManager& /*manager*/) {}

  // What the session's configuration information, cached updates, backup
  // and updates need of a database manager. A double's managers are not
  // local: it adds no information table and refuses the rest.
  // Whether the manager is a database of this process with files of its own.
  virtual bool IsLocalDatabase(TCVNDatabaseManager& /*manager*/) { return false; }
  // A table of the default schema filled by the session (see the local
  // database manager's AddFilledTable), and the mark that refills it.
  virtual void AddFilledTable(TCVNDatabaseManager& /*manager*/, const TCVNInfoTable& /*definition*/,
                              std::function<void(TCVNDatabaseTableManager&)> /*filler*/, bool /*alwaysLoad*/,
                              std::function<void()> /*checkChanges*/) {}
  virtual void MarkTableNotLoaded(TCVNDatabaseManager& /*manager*/,
                                  const TCVNInfoTable* /*definition*/) noexcept {}
  // An internal temporary table named after tableName: begun, then ended
  // (the schema owns it) or cancelled; removed again (the reference cleared).
  virtual std::unique_ptr<TCVNBaseTable> BeginCreateTemporaryTable(TCVNDatabaseManager& manager,
                                                                   std::u16string_view tableName);
  virtual void EndCreateTemporaryTable(TCVNDatabaseManager& manager, std::unique_ptr<TCVNBaseTable> newTable);
  virtual void CancelCreateTemporaryTable(TCVNDatabaseManager& manager,
                                          std::unique_ptr<TCVNBaseTable> newTable);
  virtual void RemoveTemporaryTable(TCVNDatabaseManager& manager, TCVNBaseTable*& table);
  // The manager of the table while the database holds one; nullptr otherwise.
  virtual TCVNDatabaseTableManager* FindTableManager(TCVNDatabaseManager& manager, TCVNBaseTable& table);
  // BACKUP, RESTORE and COMPARE DATABASE; PUBLISH, UNPUBLISH, SAVE UPDATES
  // and LOAD UPDATES (see the local database manager's calls of these names).
  virtual bool Backup(TCVNDatabaseManager& manager, TCVNLocalStoreManager& store,
                      std::u16string_view backupName, const std::vector<std::u16string>& tablesToBackup,
                      std::u16string_view backupDescription, int32_t backupCompression, bool backupCatalog,
                      bool backupCatalogOnly, bool backupUpdates);
  virtual bool Restore(TCVNDatabaseManager& manager, TCVNLocalStoreManager& store,
                       std::u16string_view backupName, const std::vector<std::u16string>& tablesToRestore,
                       bool restoreCatalog, bool restoreCatalogOnly, bool resetPublishedTables);
  virtual void Compare(TCVNDatabaseManager& manager, TCVNDatabaseManager& targetManager,
                       char16_t statementTerminator);
  virtual bool Publish(TCVNDatabaseManager& manager, const std::vector<std::u16string>& tablesToPublish,
                       int32_t publishBy);
  virtual bool Unpublish(TCVNDatabaseManager& manager, const std::vector<std::u16string>& tablesToUnpublish);
  virtual bool SaveUpdates(TCVNDatabaseManager& manager, TCVNLocalStoreManager& store,
                           std::u16string_view updatesName, const std::vector<std::u16string>& tablesToSave,
                           bool removeUpdates, std::u16string_view updatesDescription,
                           int32_t updatesCompression, bool onlyIfNotEmpty);
  virtual bool LoadUpdates(TCVNDatabaseManager& manager, TCVNLocalStoreManager& store,
                           std::u16string_view updatesName, const std::vector<std::u16string>& tablesToLoad,
                           TCVNLoadUpdatesOptions loadOptions);
};

// A local store as the client's store manager.
class TCVNSessionStoreManager : public TCVNStoreManager {
 public:
  // Store and Host are borrowed.
  TCVNSessionStoreManager(TCVNStore& store, TCVNStoreHost& host);
  TCVNLocalStoreManager& LocalStore() noexcept { return FLocal; }

  void Open(int32_t storeLockType) override;
  void Close(bool forceClose) override;
  void RefreshFiles(std::u16string_view filesToList) override;
  int64_t BeginReadFile(std::u16string_view fileToRead) override;
  int32_t ReadFile(TCVNStream& destStream, int32_t bytesToRead) override;
  void CancelReadFile() override { FLocal.CancelReadFile(); }
  void EndReadFile() override { FLocal.EndReadFile(); }
  void BeginWriteFile(std::u16string_view fileToWrite) override { FLocal.BeginWriteFile(fileToWrite); }
  int32_t WriteFile(TCVNStream& sourceStream, int32_t bytesToWrite) override;
  void CancelWriteFile() override { FLocal.CancelWriteFile(); }
  void EndWriteFile() override { FLocal.EndWriteFile(); }
  void CopyFile(std::u16string_view fileToCopy, std::u16string_view newFileName) override;
  void RenameFile(std::u16string_view fileToRename, std::u16string_view newFileName) override;
  void DeleteFile(std::u16string_view fileToDelete) override { FLocal.DeleteFile(fileToDelete); }

 private:
  TCVNLocalStoreManager FLocal;
};

class TCVNLocalSessionManager : public TCVNEngineSessionManager,
                                public TCVNEvaluatorServices,
                                public TCVNConfigDatabaseOpener,
                                public TCVNStoreHost,
                                public TCVNDatabaseSession {
 public:
  // Enters the engine's session table (its entry locked when AcquireLock) and
  // copies the engine's settings. Databases is borrowed and must outlive the
  // session. Nothing is opened.
  TCVNLocalSessionManager(TCVNEngineManager& engineManagerToUse, bool acquireLock,
                          bool createConfigInformation, TCVNSessionDatabaseDriver& databases);
  // Closes; an error there is dropped.
  ~TCVNLocalSessionManager() override;

  TCVNEngineManagerSettings& Settings() noexcept { return *FSettings; }
  TCVNSessionDatabaseDriver& DatabaseDriver() const noexcept { return FDatabases; }
  const TCVNEngineManagerSettings& Settings() const override { return *FSettings; }
  bool Initialized() const noexcept { return FInitialized; }
  // The configuration and its files; requires: the session is open.
  TCVNConfig& Config() const;
  TCVNLocalConfiguration& Configuration() const;
  TCVNLocalExprEvaluator* Evaluator() const noexcept { return FEvaluator.get(); }
  // Information tables of the configuration database (nullptr: none). A
  // session made to create them has its own builder until one is set.
  void SetConfigTablesBuilder(TCVNConfigTablesBuilder* value) noexcept { FConfigTables = value; }

  // ---- Lifecycle and login --------------------------------------------------------------
  // Initialises, opens the configuration and becomes opened; nothing when
  // open. A failure undoes everything and travels on.
  void Open(std::u16string_view sessionProcessName, std::u16string_view sessionName,
            std::u16string_view sessionDescription) override;
  // Logs out, closes the configuration and finalises; nothing when closed.
  void Close() override;
  // The credentials are taken (from the arguments, else the login handler)
  // before the configuration is read; an attempt of a user name that failed
  // more than three times waits first (the engine's login throttle). Error
  // 501 for a wrong name or password (every failure is logged), a
  // case-different password, the System user or a disabled one.
  void Login(std::u16string_view userName, std::u16string_view password) override;
  void Logout() override;
  bool LoggedIn() const noexcept { return FCurrentUser != nullptr; }
  // The user the session acts as now.
  TCVNUser* CurrentUser() const noexcept { return FCurrentUser; }
  TCVNUser* CurrentUser() override { return FCurrentUser; }
  int32_t CurrentUserID() const noexcept { return FCurrentUserID; }

  // ---- Users the session acts as ------------------------------------------------------------
  // Saves the current user on the stack / saves it and acts as User.
  void PushCurrentUser();
  void PushCurrentUser(TCVNUser* user) override;
  void PopCurrentUser() override;
  void SetCurrentUser(TCVNUser* user);
  // The top of the saved-user stack; nullptr when it is empty.
  TCVNUser* GetSavedUser() const;
  // The logged-in user's name, whoever the session acts as.
  std::u16string GetLoginUserName() const;
  bool IsSystemUser(const TCVNUser* user = nullptr) const;
  bool IsAdministrator(const TCVNUser* user = nullptr) const;
  int32_t SavedUserCount() const noexcept { return FNumCurrentUsers; }

  // ---- Rights (statement: the text of the refused statement) -----------------------------------
  void CheckLoggedIn(std::u16string_view statement) const;
  void CheckAdministrator(std::u16string_view statement) const;
  // The databases' check (GRANT on a table, MIGRATE, ...): the same rule, the
  // administrators' role included.
  void CheckAdministrator(std::u16string_view statement) override {
    std::as_const(*this).CheckAdministrator(statement);
  }
  void CheckConfigReadOnly(std::u16string_view statement) const;
  void CheckPrivilege(TCVNPrivilegedConfigObject& object, int32_t privilege,
                      std::u16string_view statement) override;
  // The configuration as other sessions left it, before a prepared
  // statement's run: a compare while nothing changed.
  void CatchUpConfiguration() override;
  [[noreturn]] virtual void RaiseLoginError(std::u16string_view reason) const;
  [[noreturn]] virtual void RaiseLoginRequired(std::u16string_view statement) const;
  [[noreturn]] virtual void RaiseAdministratorRequired(std::u16string_view statement) const;
  [[noreturn]] virtual void RaiseConfigReadOnly(std::u16string_view statement) const;
  [[noreturn]] virtual void RaisePrivilegeError(std::u16string_view statement) const;
  [[noreturn]] virtual void RaiseConfigError(std::u16string_view message) const;
  // 409 "The configuration path is empty" unless the configuration is in
  // memory or has a path.
  virtual void CheckConfigPath() const;

  // ---- Databases and stores ---------------------------------------------------------------
  TCVNDatabaseManager* OpenDatabase(std::u16string_view databaseName, int32_t databaseLockType) override;
  TCVNStoreManager* OpenStore(std::u16string_view storeName, int32_t storeLockType, bool localOnly) override;
  TCVNStoreFileAccess& OpenTransferStore(std::u16string_view storeName) override;
  TCVNLocalStoreManager* TemporaryStore() override;
  // The session's manager of the database or store, made on first use.
  TCVNDatabaseManager& GetDatabaseManager(TCVNDatabaseContainer& database);
  TCVNStoreManager& GetStoreManager(TCVNStore& store);
  // Finds the store for the current user (a remote one refused where
  // localOnly) within a configuration read and lets open open its manager;
  // failures are logged under OPEN STORE.
  TCVNStoreManager& OpenStoreWith(std::u16string_view storeName, bool localOnly,
                                  const std::function<void(TCVNStoreManager&)>& open);
  // The session's manager of the database; nullptr before its first use.
  TCVNDatabaseManager* FindDatabaseManager(const TCVNDatabaseContainer& database) const;
  void FreeDatabaseManager(const TCVNDatabaseContainer& database);
  void FreeStoreManager(const TCVNStore& store);
  TCVNDatabaseManager* ConfigDatabaseManager() const noexcept { return FConfigDatabaseManager; }
  TCVNStoreManager* TemporaryStoreManager() const noexcept { return FTemporaryStoreManager; }
  // A new manager of the store: a local one here (a session that reaches
  // remote stores makes its own for them).
  virtual std::unique_ptr<TCVNStoreManager> CreateStoreManager(TCVNStore& store);
  // Hooks of the server sessions' statements; nothing for a local session.
  virtual void DisconnectServerSession(int32_t /*sessionID*/) {}
  virtual void RemoveServerSession(int32_t /*sessionID*/) {}
  [[noreturn]] virtual void RaiseStoreError(std::u16string_view storeName, std::u16string_view message) const;
  virtual void CheckRemoteStore(const TCVNStore& store) const;

  // ---- Event log ---------------------------------------------------------------------------
  // Errors 1008 and 1010 are warnings; a category that the settings'
  // LogCategories leave out is not written.
  void LogEvent(int32_t eventCategory, int32_t eventFunctionCode, int32_t eventErrorCode,
                const std::u16string& eventDescription) override;
  // An engine error with its code and message (1005 never), anything else
  // with 9999 and its text. A failure to write the event is dropped: the
  // error being logged is the one to report.
  void LogException(const std::exception& error, int32_t functionCode) override;
  void LogException(const ECVNException& error, TCVNFunctionCode functionCode) override;
  // The session's fields of an event.
  virtual void InitializeLogEvent(TCVNLogEvent& event) const;

  // ---- Services ------------------------------------------------------------------------------
  // ENABLE STATEMENT LOGGING: administrators; -1 keeps a value. The settings
  // are the engine's, for every session.
  void EnableStatementLogging(int32_t minStatementExecutionTime, int32_t maxLoggedStatements);
  void DisableStatementLogging();
  void FreeCachedStatementManagers(std::u16string_view databaseName) override;
  void FreeCachedProcedureManagers(std::u16string_view databaseName) override;
  // SET INFORMATION COLLATION: "" , "ANSI" or "UNI" (any case) is 0.
  void SetInformationCollation(std::u16string_view collationName);
  const std::u16string& InformationCollation() const noexcept { return FInformationCollation; }
  int32_t InformationCollationID() const noexcept { return FInformationCollationID; }
  std::u16string GetInformationCollationName(int32_t id) const;
  // Fill (or reset) the lists of this session's databases, the configuration
  // database left out.
  void GetLocks();
  void GetStatistics();
  void ClearStatistics();
  const TCVNLocks& Locks() const noexcept { return FLocks; }
  const TCVNStatisticsArray& Statistics() const noexcept { return FStatistics; }

  // ---- Modules -------------------------------------------------------------------------------
  // A library of the module is loaded by its first user / released by its
  // last: the module is held with a shared lock in between (unless this
  // session holds it exclusively, changing it).
  void ModuleLoad(TCVNModule& module);
  void ModuleUnload(TCVNModule& module);
  // A module's request (CVN_CALLBACK_... of the module interface): the
  // configuration or temporary path (Size in bytes; copied only into a
  // buffer of at least that size), progress (Size 1 to go on, 0 to stop),
  // a status or log message (a zero-terminated text in Buffer).
  void ModuleCallback(int32_t kind, int32_t& size, uintptr_t buffer);
  // 202 "An error occurred with the module <name> (<message>)".
  [[noreturn]] void RaiseModuleError(const TCVNModule& module, std::u16string_view message) const;

  // ---- Configuration statements (cvnsessionconfig.cpp, cvnsessionobjects.cpp) ---------
  // Each checks the login, the administrators role where the statement needs
  // it and a writable configuration, in that order, then changes the
  // configuration inside one update of its file and reports the statement's
  // status texts. The three-step statements hold the update from Begin to
  // End or Cancel; exactly one of those follows Begin, and a Cancel after a
  // failed End (which has cancelled already) does nothing. A failure after
  // the start reports "did not complete", cancels the update (the
  // configuration reads back what its file holds) and travels on.

  // Databases. ALTER hands out a copy of the existing database to change;
  // its End moves the database's files when the path or the in-memory flag
  // changed (refused for a database that holds objects when they cannot be
  // moved) and writes the catalog again when its encryption changed.
  std::unique_ptr<TCVNDatabaseContainer> BeginCreateDatabase(std::u16string_view newDatabaseName);
  void EndCreateDatabase(std::unique_ptr<TCVNDatabaseContainer> newDatabase);
  void CancelCreateDatabase(std::unique_ptr<TCVNDatabaseContainer> newDatabase);
  std::unique_ptr<TCVNDatabaseContainer> BeginAlterDatabase(std::u16string_view existingDatabaseName,
                                                            TCVNDatabaseContainer*& existingDatabase);
  void EndAlterDatabase(TCVNDatabaseContainer& existingDatabase,
                        std::unique_ptr<TCVNDatabaseContainer> newDatabase);
  void CancelAlterDatabase(TCVNDatabaseContainer& existingDatabase,
                           std::unique_ptr<TCVNDatabaseContainer> newDatabase);
  void DropDatabase(std::u16string_view databaseName, bool keepContents);
  void RenameDatabase(std::u16string_view existingDatabaseName, std::u16string_view newDatabaseName);
  // SET BACKUPS STORE, SET UPDATES STORE, SET FILES STORE: a store the
  // current user sees, or "" for none; SET MIGRATOR: a migrator or "".
  void SetBackupsStore(std::u16string_view storeName);
  void SetUpdatesStore(std::u16string_view storeName);
  void SetFilesStore(std::u16string_view storeName);
  void SetMigrator(std::u16string_view migratorName);
  const std::u16string& BackupsStore() const noexcept { return FBackupsStore; }
  const std::u16string& UpdatesStore() const noexcept { return FUpdatesStore; }
  const std::u16string& FilesStore() const noexcept { return FFilesStore; }
  const std::u16string& Migrator() const noexcept { return FMigrator; }

  // Users and roles. ALTER changes the object in place; a user who is no
  // administrator may alter himself, and then change only his password.
  // Changing or removing another user takes an exclusive lock on it, which
  // fails (300) while that user is logged in anywhere.
  std::unique_ptr<TCVNUser> BeginCreateUser(std::u16string_view newUserName);
  void EndCreateUser(std::unique_ptr<TCVNUser> newUser);
  void CancelCreateUser(std::unique_ptr<TCVNUser> newUser);
  TCVNUser& BeginAlterUser(std::u16string_view existingUserName);
  void EndAlterUser(TCVNUser& existingUser);
  void CancelAlterUser(TCVNUser& existingUser);
  void DropUser(std::u16string_view userName);
  void RenameUser(std::u16string_view existingUserName, std::u16string_view newUserName);
  std::unique_ptr<TCVNRole> BeginCreateRole(std::u16string_view newRoleName);
  void EndCreateRole(std::unique_ptr<TCVNRole> newRole);
  void CancelCreateRole(std::unique_ptr<TCVNRole> newRole);
  TCVNRole& BeginAlterRole(std::u16string_view existingRoleName);
  void EndAlterRole(TCVNRole& existingRole);
  void CancelAlterRole(TCVNRole& existingRole);
  void DropRole(std::u16string_view roleName);
  void RenameRole(std::u16string_view existingRoleName, std::u16string_view newRoleName);
  // Whether the user's roles changed.
  bool GrantRole(std::u16string_view userName, std::u16string_view roleName);
  bool RevokeRole(std::u16string_view userName, std::u16string_view roleName);
  // On a database (objectType 0) or store (1); prAll for every privilege.
  // The privileges that really changed are answered.
  TCVNPrivilegeSet GrantPrivilege(std::u16string_view authorizationName, std::u16string_view objectName,
                                  int32_t objectType, int32_t privilegeToGrant);
  TCVNPrivilegeSet RevokePrivilege(std::u16string_view authorizationName, std::u16string_view objectName,
                                   int32_t objectType, int32_t privilegeToRevoke);

  // Stores and their files. File names are plain names inside the store's
  // folder (1306 otherwise); a copy cancelled through the progress leaves no
  // destination file and reports "did not complete" without an error.
  std::unique_ptr<TCVNStore> BeginCreateStore(std::u16string_view newStoreName);
  void EndCreateStore(std::unique_ptr<TCVNStore> newStore);
  void CancelCreateStore(std::unique_ptr<TCVNStore> newStore);
  TCVNStore& BeginAlterStore(std::u16string_view existingStoreName);
  void EndAlterStore(TCVNStore& existingStore);
  void CancelAlterStore(TCVNStore& existingStore);
  void DropStore(std::u16string_view storeName, bool keepContents);
  void RenameStore(std::u16string_view existingStoreName, std::u16string_view newStoreName);
  void CheckStoreFileName(std::u16string_view storeName, std::u16string_view fileName);
  // An empty destStoreName (or the source's name) copies inside the store.
  void CopyStoreFile(std::u16string_view sourceStoreName, std::u16string_view sourceFileName,
                     std::u16string_view destFileName, std::u16string_view destStoreName);
  void RenameStoreFile(std::u16string_view storeName, std::u16string_view fileName,
                       std::u16string_view newFileName);
  void DeleteStoreFile(std::u16string_view storeName, std::u16string_view fileName);

  // Modules and the objects bound to them. A module that any session holds
  // loaded cannot be altered, dropped or renamed (300).
  std::unique_ptr<TCVNModule> BeginCreateModule(std::u16string_view newModuleName);
  void EndCreateModule(std::unique_ptr<TCVNModule> newModule);
  void CancelCreateModule(std::unique_ptr<TCVNModule> newModule);
  TCVNModule& BeginAlterModule(std::u16string_view existingModuleName);
  void EndAlterModule(TCVNModule& existingModule);
  void CancelAlterModule(TCVNModule& existingModule);
  void DropModule(std::u16string_view moduleName);
  void RenameModule(std::u16string_view existingModuleName, std::u16string_view newModuleName);
  std::unique_ptr<TCVNTextFilter> BeginCreateTextFilter(std::u16string_view newTextFilterName);
  void EndCreateTextFilter(std::unique_ptr<TCVNTextFilter> newTextFilter);
  void CancelCreateTextFilter(std::unique_ptr<TCVNTextFilter> newTextFilter);
  TCVNTextFilter& BeginAlterTextFilter(std::u16string_view existingTextFilterName);
  void EndAlterTextFilter(TCVNTextFilter& existingTextFilter);
  void CancelAlterTextFilter(TCVNTextFilter& existingTextFilter);
  void DropTextFilter(std::u16string_view textFilterName);
  void RenameTextFilter(std::u16string_view existingTextFilterName, std::u16string_view newTextFilterName);
  std::unique_ptr<TCVNWordGenerator> BeginCreateWordGenerator(std::u16string_view newWordGeneratorName);
  void EndCreateWordGenerator(std::unique_ptr<TCVNWordGenerator> newWordGenerator);
  void CancelCreateWordGenerator(std::unique_ptr<TCVNWordGenerator> newWordGenerator);
  TCVNWordGenerator& BeginAlterWordGenerator(std::u16string_view existingWordGeneratorName);
  void EndAlterWordGenerator(TCVNWordGenerator& existingWordGenerator);
  void CancelAlterWordGenerator(TCVNWordGenerator& existingWordGenerator);
  void DropWordGenerator(std::u16string_view wordGeneratorName);
  void RenameWordGenerator(std::u16string_view existingWordGeneratorName,
                           std::u16string_view newWordGeneratorName);
  std::unique_ptr<TCVNMigrator> BeginCreateMigrator(std::u16string_view newMigratorName);
  void EndCreateMigrator(std::unique_ptr<TCVNMigrator> newMigrator);
  void CancelCreateMigrator(std::unique_ptr<TCVNMigrator> newMigrator);
  TCVNMigrator& BeginAlterMigrator(std::u16string_view existingMigratorName);
  void EndAlterMigrator(TCVNMigrator& existingMigrator);
  void CancelAlterMigrator(TCVNMigrator& existingMigrator);
  void DropMigrator(std::u16string_view migratorName);
  void RenameMigrator(std::u16string_view existingMigratorName, std::u16string_view newMigratorName);

  // Jobs. A job is locked exclusively while it runs, so that it cannot be
  // altered, dropped, renamed or reset meanwhile (300). The enabled flag
  // lives in memory only.
  std::unique_ptr<TCVNJob> BeginCreateJob(std::u16string_view newJobName);
  void EndCreateJob(std::unique_ptr<TCVNJob> newJob);
  void CancelCreateJob(std::unique_ptr<TCVNJob> newJob);
  TCVNJob& BeginAlterJob(std::u16string_view existingJobName);
  void EndAlterJob(TCVNJob& existingJob);
  void CancelAlterJob(TCVNJob& existingJob);
  void DropJob(std::u16string_view jobName);
  void RenameJob(std::u16string_view existingJobName, std::u16string_view newJobName);
  void EnableJob(std::u16string_view jobName);
  void DisableJob(std::u16string_view jobName);
  // Every job in order; a system job stops the loop with its error.
  void EnableJobs();
  void DisableJobs();
  // False when there is no such job.
  bool JobEnabled(std::u16string_view jobName);
  void ResetJob(std::u16string_view jobName);
  void ResetJobsTable();
  // The job thread's two steps. PrepareJob compiles the job's body and
  // answers the job, or nullptr after writing the failure into the event log
  // (function code 93); ExecuteJob runs the body as the job's run user
  // (never as System: a job whose run user is gone does not run), then
  // records the run. Its failures go to the event log (function code 94).
  // Only the missing login (500) travels.
  TCVNJob* PrepareJob(std::u16string_view jobName);
  void ExecuteJob(TCVNJob& job);

  // ---- TCVNSessionManager ----------------------------------------------------------------
  int32_t GetCharacterSet() const override { return FSettings->CharacterSet(); }
  std::u16string GetCurrentUserName() const override;
  uint32_t GetTickCount() const override;
  uint32_t CalcElapsedTime(uint32_t beginTicks, uint32_t endTicks) const override;
  std::u16string GetCollationName(int32_t id) const override;
  bool InSessionManagerLoop() const override;

  // ---- TCVNEvaluatorServices ------------------------------------------------------------
  TCVNDatabaseManager* OpenDatabase(std::u16string_view databaseName) override;
  std::u16string DatabaseName(const TCVNDatabaseManager& databaseManager) const override;
  void SetStatementCacheSize(int32_t value) override { TCVNSessionManager::SetStatementCacheSize(value); }
  void SetProcedureCacheSize(int32_t value) override { TCVNSessionManager::SetProcedureCacheSize(value); }
  std::u16string CurrentUserName() const override { return GetCurrentUserName(); }
  int32_t SessionID() const override { return Handle(); }
  // Also the database side's (TCVNDatabaseSession).
  void CheckStatementStop() override { TCVNSessionManager::CheckStatementStop(); }

  // ---- TCVNConfigDatabaseOpener ----------------------------------------------------------
  void OpenConfigDatabase(TCVNDatabaseContainer& database) override;
  void CloseConfigDatabase(TCVNDatabaseContainer& database, bool drop) override;

  // ---- TCVNDatabaseSession --------------------------------------------------------------
  const TCVNEngineManagerSettings& EngineSettings() const override { return *FSettings; }
  TCVNCompressionManager& CompressionManager() override { return FCompressionManager; }
  std::u16string TemporaryTablesFolder() const override { return FSettings->TempTablesPath(); }
  TCVNFileManager* InformationFileManager() override;
  TCVNFileManager* ResultTableFileManager() override { return &EngineManager().ResultFileManager(); }
  void SetEngineTimeStamp(int64_t value) override { EngineManager().SetTimeStamp(value); }
  std::u16string SessionProcessName() const override { return ProcessName(); }
  int32_t SessionHandle() const override { return Handle(); }
  std::u16string SessionName() const override { return Name(); }
  void LogWarningEvent(int32_t functionCode, std::u16string_view text) override;
  void LogMessage(std::u16string_view text) override { TCVNSessionManager::LogMessage(std::u16string(text)); }
  using TCVNSessionManager::LogMessage;
  void SetProgress(int32_t percentDone, bool& continueWork) override {
    continueWork = TCVNSessionManager::SetProgress(percentDone);
  }
  using TCVNSessionManager::SetProgress;
  int32_t StatementCacheSize() const override { return TCVNSessionManager::StatementCacheSize(); }
  int32_t ProcedureCacheSize() const override { return TCVNSessionManager::ProcedureCacheSize(); }
  bool KeepTablesOpen() const override { return TCVNSessionManager::KeepTablesOpen(); }
  int32_t RowLockRetries() const override { return TCVNSessionManager::RowLockRetries(); }
  int32_t RowLockWait() const override { return TCVNSessionManager::RowLockWait(); }
  bool DetectRowChanges() const override { return TCVNSessionManager::DetectRowChanges(); }
  bool FlushWrites() const override { return TCVNSessionManager::FlushWrites(); }
  TCVNRowLockProtocol RowLockProtocol() const override {
    return TCVNSessionManager::RowLockProtocol() == rpOptimistic ? TCVNRowLockProtocol::Optimistic
                                                                 : TCVNRowLockProtocol::Pessimistic;
  }
  // Check constraints, computed, generated and default columns of the
  // session's tables, evaluated on the session's evaluator.
  TCVNTableEvaluator& TableEvaluator() override;
  TCVNLocalExprEvaluator* SessionEvaluator() override { return FEvaluator.get(); }
  // The statements' way to the configuration statements above.
  TCVNDDLSession* DDLSession() override;
  // The words of the index's word generator (the configuration's default
  // generator when the index names none).
  std::vector<std::u16string> BuildWordList(TCVNIndex& index, std::u16string_view text) override;
  void Sleep(int32_t milliseconds) override;
  // The session's keeper of cached updates: CreateCachedUpdatesManager on
  // first use, then the same one (nullptr when the session keeps none).
  TCVNCachedUpdatesManager* CachedUpdatesManager() override;
  TCVNCachedUpdatesManager* GetCachedUpdatesManager() { return CachedUpdatesManager(); }

  // ---- TCVNStoreHost ---------------------------------------------------------------------
  TCVNLockManager* ConfigLockManager() override;
  std::vector<std::u16string> ProtectedFolders(const TCVNStore& store) const override;
  void StatusMessage(std::u16string_view text) override;
  void StartProgress() override { TCVNSessionManager::StartProgress(); }
  bool CheckProgressInterval(int32_t percentDone) override {
    return TCVNSessionManager::CheckProgressInterval(percentDone);
  }
  void EndProgress() override { TCVNSessionManager::EndProgress(); }
  using TCVNSessionManager::CheckProgressInterval;
  using TCVNSessionManager::StatusMessage;

  // ---- Debug runs ------------------------------------------------------------------------
  // The client's debugger events reach the database's scripts (raised on
  // the debug thread).
  bool DebugNotificationHandled() const override { return static_cast<bool>(OnDebugNotification()); }
  void DebugNotification(int32_t sourceLine, const std::exception* exception,
                         bool pauseOnException) override {
    TCVNSessionManager::DebugNotification(sourceLine, exception, pauseOnException);
  }
  void DebugCompletion(bool stopped) override { TCVNSessionManager::DebugCompletion(stopped); }
  // While one of its scripts runs under the debugger the session's
  // evaluator belongs to that run: the session takes no other work but the
  // debugger's requests (364 to 374), ping, logout, close and freeing a
  // script (which stops its run first). The run's own thread passes.
  void DebugRunStarted(TCVNScriptManager& script) noexcept override;
  void DebugRunEnded(TCVNScriptManager& script) noexcept override;
  bool DebugRunActive() const;
  static bool RequestAllowedDuringDebugRun(int32_t requestCode) noexcept;
  // 701 "Debugger error (A debug run is active)" when the request (a
  // function code, as the protocol numbers requests) may not run now.
  void CheckDebugRequest(int32_t requestCode) override;
  // Stops every active debug run of the session and waits for each to end.
  void StopDebugRuns() noexcept;

 protected:
  // A subclass's base: the session stays out of walks (see
  // TCVNEngineSessionManager).
  TCVNLocalSessionManager(TCVNSubclassConstruction, TCVNEngineManager& engineManagerToUse, bool acquireLock,
                          bool createConfigInformation, TCVNSessionDatabaseDriver& databases);
  virtual void OpenConfiguration();
  virtual void CloseConfiguration();
  // A new keeper of this session's cached updates, opened; freed when the
  // session closes.
  virtual std::unique_ptr<TCVNCachedUpdatesManager> CreateCachedUpdatesManager();

 private:
  void Initialize();
  void Finalize() noexcept;
  void ConfigCreated(TCVNConfig& config);
  void ObjectRemoved(TCVNConfigObject& object);
  // Catalog events of the configuration: the database's manager is opened
  // for each begin and closed once by the matching end or cancel.
  void BeginCatalog(TCVNDatabaseContainer& database, bool update);
  void EndCatalog(TCVNDatabaseContainer& database, bool update, bool cancel);
  void CloseManagers() noexcept;
  // Frees every database and store manager (but the configuration database's).
  void FreeManagers(bool keepConfigDatabase) noexcept;
  TCVNUser* FindLoginUser(std::u16string_view userName);
  // The statement checks: login, administrators role (when administrator),
  // writable configuration.
  void CheckConfigStatement(std::u16string_view statement, bool administrator) const;
  // The exclusive lock on a configuration object that another session may
  // hold (a logged-in user, a loaded module, a running job).
  void LockExclusive(TCVNLockableConfigObject& object);
  void UnlockExclusive(TCVNLockableConfigObject& object) noexcept;
  // The end of ALTER DATABASE's change of files.
  void AlterDatabaseFiles(TCVNDatabaseContainer& existingDatabase, TCVNDatabaseContainer& newDatabase);
  void SetStoreSetting(std::u16string_view storeName, std::u16string& setting,
                       std::u16string_view settingName);
  void LoginAttempt(const std::u16string& userName, const std::u16string& password);

  TCVNSessionDatabaseDriver& FDatabases;
  TCVNCompressionManager FCompressionManager;
  std::unique_ptr<TCVNTableEvaluator> FTableEvaluator;
  bool FInitialized = false;
  std::unique_ptr<TCVNEngineManagerSettings> FSettings;
  bool FCreateConfigInformation = false;
  TCVNConfigTablesBuilder* FConfigTables = nullptr;
  std::unique_ptr<TCVNConfigInformation> FConfigInformation;
  std::unique_ptr<TCVNEvaluatorContext> FContext;
  std::unique_ptr<TCVNLocalExprEvaluator> FEvaluator;
  // The compiler of stored SQL objects (jobs, routines, views, constraints,
  // computed columns), created once and handed to the configuration, which
  // they outlive.
  std::unique_ptr<TCVNExprParser> FParser;
  std::unique_ptr<TCVNExprValidater> FValidater;
  std::unique_ptr<TCVNExprBuilder> FBuilder;
  std::unique_ptr<TCVNLocalConfiguration> FConfiguration;
  TCVNLogEvent FEvent;
  int32_t FCurrentUserID = 0;
  std::u16string FCurrentUserName;
  TCVNUser* FCurrentUser = nullptr;
  int32_t FNumCurrentUsers = 0;
  std::vector<TCVNUser*> FCurrentUsers;  // grown on demand, never shrunk
  TCVNDatabaseManager* FConfigDatabaseManager = nullptr;
  TCVNStoreManager* FTemporaryStoreManager = nullptr;
  // Which manager handle each database and store of the configuration has.
  std::unordered_map<const TCVNConfigObject*, int32_t> FManagerHandles;
  std::unordered_map<const TCVNDatabaseManager*, TCVNDatabaseContainer*> FManagerDatabases;
  std::u16string FInformationCollation;
  int32_t FInformationCollationID = 0;
  TCVNLocks FLocks;
  TCVNStatisticsArray FStatistics;
  std::u16string FBackupsStore;
  std::u16string FUpdatesStore;
  std::u16string FFilesStore;
  std::u16string FMigrator;
  // ALTER USER: whether Begin took the user's lock, and what a user who is no
  // administrator may not change of himself.
  bool FAlterUserLocked = false;
  std::u16string FAlterUserDescription;
  std::u16string FAlterUserAttributes;
  bool FAlterUserDisabled = false;
  std::unique_ptr<TCVNLocalSessionDDL> FDDLSession;
  std::unique_ptr<TCVNCachedUpdatesManager> FCachedUpdatesManager;
  // The scripts whose debug runs are active: added on the session's thread,
  // removed on the debug thread as a run ends.
  mutable std::mutex FDebugRunsLock;
  std::vector<TCVNScriptManager*> FDebugRuns;
  // How many FDebugRuns holds, set under the lock: every statement asks
  // whether a debug run is active, and the answer needs no lock.
  std::atomic<size_t> FDebugRunCount{0};
};

}  // namespace cvn
