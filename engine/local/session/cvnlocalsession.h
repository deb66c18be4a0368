#pragma once
// TCVNLocalSessionManager: the session of the engine that runs in this
// process. It opens the configuration (lock file, always-encrypted
// configuration file, event log, and the configuration database in memory),
// logs a user in and out, keeps the stack of users it acts as (the System
// user for housekeeping), opens databases and stores by name, checks rights,
// writes events to the engine's event log (every failure with the function
// code of its operation), and serves statement logging and the lists of its
// locks and buffer statistics.
//
// Database managers are made through TCVNSessionDatabaseDriver, which the
// local database manager's side implements; stores through the local store
// manager, reached as the client's TCVNStoreManager.
//
// A session is used by one thread at a time (the session lock of the engine's
// session table serialises its users); only the login throttle and the
// engine's statement-logging settings are shared with other sessions.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/exec/context/cvnevaluatorcontext.h"
#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/foundation/io/cvncompress.h"
#include "engine/local/config/cvnconfigmgr.h"
#include "engine/local/database/cvndbsession.h"
#include "engine/local/engine/cvnenginemgr.h"
#include "engine/local/log/cvnlogevent.h"
#include "engine/local/session/cvnsessionlists.h"
#include "engine/local/stores/cvnstoremgr.h"

namespace cvn {

class TCVNConfigInformation;
class TCVNDatabaseContainer;
class TCVNPrivilegedConfigObject;
class TCVNLocalSessionManager;
class TCVNModule;
class TCVNStore;
class TCVNTableManager;
class TCVNUser;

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
  void CheckConfigReadOnly(std::u16string_view statement) const;
  void CheckPrivilege(TCVNPrivilegedConfigObject& object, int32_t privilege,
                      std::u16string_view statement) override;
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
  // The session's manager of the database or store, made on first use.
  TCVNDatabaseManager& GetDatabaseManager(TCVNDatabaseContainer& database);
  TCVNStoreManager& GetStoreManager(TCVNStore& store);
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
  // The words of the index's word generator (the configuration's default
  // generator when the index names none).
  std::vector<std::u16string> BuildWordList(TCVNIndex& index, std::u16string_view text) override;
  void Sleep(int32_t milliseconds) override;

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

 protected:
  virtual void OpenConfiguration();
  virtual void CloseConfiguration();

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
};

}  // namespace cvn
