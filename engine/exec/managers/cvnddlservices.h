#pragma once
// What the object definition handlers need of the database and of the
// session. A handler never changes a catalog or the configuration itself: it
// fills the object that a begin operation hands it and passes it to the
// matching end operation, or to the cancel operation when anything failed in
// between; the single-call statements (DROP, RENAME, ...) are one call each.
// The local engine's database manager implements TCVNDDLDatabase; the
// session's side (configuration objects) is TCVNDDLSession. Tests use
// recording fakes. Both are used by the thread of the session that owns them.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/security/cvnprivilege.h"
#include "engine/catalog/tables/cvnbasetable.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/storage/services/cvncachedupdates.h"
#include "engine/storage/transfer/cvntransfer.h"

namespace cvn {

class TCVNDatabaseContainer;
class TCVNExprToken;
class TCVNJob;
class TCVNMigrator;
class TCVNModule;
class TCVNStore;
class TCVNRole;
class TCVNRoutine;
class TCVNTextFilter;
class TCVNTrigger;
class TCVNUser;
class TCVNView;
class TCVNWordGenerator;

// What IMPORT and EXPORT TABLE pass: the table, the file in its store, the
// columns (none: all) and how the file's text is laid out (the storage
// layer's transfer options, with the statements' defaults).
struct TCVNTableTransfer {
  std::u16string SchemaName;
  std::u16string TableName;
  std::u16string FileName;
  std::u16string StoreName;
  std::vector<std::u16string> Columns;
  // Headers: INCLUDE HEADERS on export, USE HEADERS on import.
  TCVNTransferOptions Options;
};

class TCVNDDLDatabase {
 public:
  virtual ~TCVNDDLDatabase() = default;

  // The database's catalog (LIKE and foreign keys look tables up in it).
  virtual TCVNCatalog& Catalog() = 0;

  // Tables. End and Cancel take over the definition; a Cancel that follows
  // a failed End gets nullptr (End already freed it and undid its change).
  virtual std::unique_ptr<TCVNBaseTable> BeginCreateTable(std::u16string_view newTableName) = 0;
  virtual std::unique_ptr<TCVNBaseTable> BeginCreateTemporaryTable(std::u16string_view newTableName,
                                                                   bool sessionScope) = 0;
  virtual void EndCreateTable(std::unique_ptr<TCVNBaseTable> newTable) = 0;
  virtual void EndCreateTemporaryTable(std::unique_ptr<TCVNBaseTable> newTable) = 0;
  virtual void CancelCreateTable(std::unique_ptr<TCVNBaseTable> newTable) = 0;
  virtual void CancelCreateTemporaryTable(std::unique_ptr<TCVNBaseTable> newTable) = 0;
  // Fills a table that CREATE TABLE ... AS made with the query's rows (none
  // without withData).
  virtual void FillTableFromQuery(std::u16string_view tableName, TCVNExprToken& query, bool withData) = 0;
  // Fills a table that CREATE TABLE ... FROM UPDATES made with the records of
  // the update file in the store, one row each in time-stamp order.
  virtual void LoadUpdatesIntoTable(std::u16string_view updatesName, std::u16string_view storeName,
                                    std::u16string_view tableName) = 0;
  // The same for FROM PUBLISHED UPDATES: the records that the listed tables
  // (none: every published table) hold now.
  virtual void LoadPublishedUpdatesIntoTable(const std::vector<std::u16string>& tablesToLoad,
                                             std::u16string_view tableName) = 0;
  virtual TCVNBaseTable& BeginAlterTable(std::u16string_view existingTableName) = 0;
  // A working copy of the table for the handler to change.
  virtual std::unique_ptr<TCVNBaseTable> CreateMaintenanceTable(TCVNBaseTable& existingTable) = 0;
  virtual void EndAlterTable(TCVNBaseTable& existingTable, std::unique_ptr<TCVNBaseTable> newTable) = 0;
  virtual void CancelAlterTable(TCVNBaseTable& existingTable, std::unique_ptr<TCVNBaseTable> newTable) = 0;
  virtual void DropTable(std::u16string_view tableName) = 0;
  virtual void RenameTable(std::u16string_view existingTableName, std::u16string_view newTableName) = 0;

  // Indexes; existingTable is set to the table (or view) of the index.
  virtual std::unique_ptr<TCVNIndex> BeginCreateIndex(std::u16string_view tableName,
                                                      TCVNVirtualTable*& existingTable,
                                                      std::u16string_view newIndexName) = 0;
  virtual void EndCreateIndex(TCVNVirtualTable& existingTable, std::unique_ptr<TCVNIndex> newIndex,
                              bool backupFile) = 0;
  virtual void CancelCreateIndex(TCVNVirtualTable& existingTable, std::unique_ptr<TCVNIndex> newIndex) = 0;
  // A copy of the index to change; existingIndex is set to the index.
  virtual std::unique_ptr<TCVNIndex> BeginAlterIndex(std::u16string_view tableName,
                                                     TCVNVirtualTable*& existingTable,
                                                     std::u16string_view existingIndexName,
                                                     TCVNIndex*& existingIndex) = 0;
  virtual void EndAlterIndex(TCVNVirtualTable& existingTable, TCVNIndex& existingIndex,
                             std::unique_ptr<TCVNIndex> newIndex, bool backupFile) = 0;
  virtual void CancelAlterIndex(TCVNVirtualTable& existingTable, TCVNIndex& existingIndex,
                                std::unique_ptr<TCVNIndex> newIndex) = 0;
  virtual void DropIndex(std::u16string_view tableName, std::u16string_view indexName, bool backupFile) = 0;
  virtual void RenameIndex(std::u16string_view tableName, std::u16string_view indexName,
                           std::u16string_view newIndexName) = 0;

  // Triggers. A new trigger's wanted place travels in it: PositionChanged
  // with Position counted from 0.
  virtual std::unique_ptr<TCVNTrigger> BeginCreateTrigger(std::u16string_view tableName,
                                                          TCVNVirtualTable*& existingTable,
                                                          std::u16string_view newTriggerName) = 0;
  virtual void EndCreateTrigger(TCVNVirtualTable& existingTable, std::unique_ptr<TCVNTrigger> newTrigger) = 0;
  virtual void CancelCreateTrigger(TCVNVirtualTable& existingTable,
                                   std::unique_ptr<TCVNTrigger> newTrigger) = 0;
  // A copy of the trigger to change; existingTrigger is set to the trigger.
  virtual std::unique_ptr<TCVNTrigger> BeginAlterTrigger(std::u16string_view tableName,
                                                         TCVNVirtualTable*& existingTable,
                                                         std::u16string_view existingTriggerName,
                                                         TCVNTrigger*& existingTrigger) = 0;
  virtual void EndAlterTrigger(TCVNVirtualTable& existingTable, TCVNTrigger& existingTrigger,
                               std::unique_ptr<TCVNTrigger> newTrigger) = 0;
  virtual void CancelAlterTrigger(TCVNVirtualTable& existingTable, TCVNTrigger& existingTrigger,
                                  std::unique_ptr<TCVNTrigger> newTrigger) = 0;

  // Views; ALTER fills a copy of the view.
  virtual std::unique_ptr<TCVNView> BeginCreateView(std::u16string_view newViewName) = 0;
  virtual void EndCreateView(std::unique_ptr<TCVNView> newView) = 0;
  virtual void CancelCreateView(std::unique_ptr<TCVNView> newView) = 0;
  virtual std::unique_ptr<TCVNView> BeginAlterView(std::u16string_view existingViewName,
                                                   TCVNView*& existingView) = 0;
  virtual void EndAlterView(TCVNView& existingView, std::unique_ptr<TCVNView> newView) = 0;
  virtual void CancelAlterView(TCVNView& existingView, std::unique_ptr<TCVNView> newView) = 0;

  // Functions and procedures; ALTER fills a copy of the routine.
  virtual std::unique_ptr<TCVNRoutine> BeginCreateFunction(std::u16string_view newFunctionName) = 0;
  virtual std::unique_ptr<TCVNRoutine> BeginCreateProcedure(std::u16string_view newProcedureName) = 0;
  virtual void EndCreateRoutine(std::unique_ptr<TCVNRoutine> newRoutine) = 0;
  virtual void CancelCreateRoutine(std::unique_ptr<TCVNRoutine> newRoutine) = 0;
  virtual std::unique_ptr<TCVNRoutine> BeginAlterFunction(std::u16string_view functionName,
                                                          TCVNRoutine*& existingRoutine) = 0;
  virtual std::unique_ptr<TCVNRoutine> BeginAlterProcedure(std::u16string_view procedureName,
                                                           TCVNRoutine*& existingRoutine) = 0;
  virtual void EndAlterRoutine(TCVNRoutine& existingRoutine, std::unique_ptr<TCVNRoutine> newRoutine) = 0;
  virtual void CancelAlterRoutine(TCVNRoutine& existingRoutine, std::unique_ptr<TCVNRoutine> newRoutine) = 0;

  // ENABLE and DISABLE of a table's triggers (one or all), defaults and
  // generated columns.
  virtual void EnableTrigger(std::u16string_view tableName, std::u16string_view triggerName) = 0;
  virtual void DisableTrigger(std::u16string_view tableName, std::u16string_view triggerName) = 0;
  virtual void EnableTriggers(std::u16string_view tableName) = 0;
  virtual void DisableTriggers(std::u16string_view tableName) = 0;
  virtual void EnableDefaults(std::u16string_view tableName) = 0;
  virtual void DisableDefaults(std::u16string_view tableName) = 0;
  virtual void EnableGenerated(std::u16string_view tableName) = 0;
  virtual void DisableGenerated(std::u16string_view tableName) = 0;

  // Single calls on triggers, views and routines.
  virtual void DropTrigger(std::u16string_view tableName, std::u16string_view triggerName) = 0;
  virtual void RenameTrigger(std::u16string_view tableName, std::u16string_view triggerName,
                             std::u16string_view newTriggerName) = 0;
  virtual void DropView(std::u16string_view viewName) = 0;
  virtual void RenameView(std::u16string_view existingViewName, std::u16string_view newViewName) = 0;
  virtual void DropFunction(std::u16string_view functionName) = 0;
  virtual void RenameFunction(std::u16string_view functionName, std::u16string_view newFunctionName) = 0;
  virtual void DropProcedure(std::u16string_view procedureName) = 0;
  virtual void RenameProcedure(std::u16string_view procedureName, std::u16string_view newProcedureName) = 0;

  // GRANT and REVOKE of a privilege (a number, or prAll) on a table (0),
  // view (1), procedure (2) or function (3). Each answers the privileges it
  // really added or removed, so that a statement that fails half way can
  // undo exactly those and leave what the grantee held before.
  virtual TCVNPrivilegeSet GrantPrivilege(std::u16string_view authorizationName,
                                          std::u16string_view objectName, int32_t objectType,
                                          int32_t privilegeToGrant) = 0;
  virtual TCVNPrivilegeSet RevokePrivilege(std::u16string_view authorizationName,
                                           std::u16string_view objectName, int32_t objectType,
                                           int32_t privilegeToRevoke) = 0;

  // Table maintenance. Verify and repair answer whether the table is sound
  // (after the repair); optimize rebuilds it in the order of the index (its
  // primary order when empty).
  virtual bool VerifyTable(std::u16string_view tableName, bool structureOnly) = 0;
  virtual bool RepairTable(std::u16string_view tableName, bool structureOnly) = 0;
  virtual void OptimizeTable(std::u16string_view tableName, std::u16string_view indexName,
                             bool backupFiles) = 0;
  virtual void EmptyTable(std::u16string_view tableName, bool ignoreConstraints) = 0;

  // MIGRATE DATABASE: the migrator reads its USING parameters (name = value
  // pairs, unevaluated) itself; an empty startTableName starts at the first.
  virtual void Migrate(std::u16string_view migratorName, TCVNExprToken& parameters, bool migrateData,
                       std::u16string_view startTableName) = 0;
  virtual void ExportTable(const TCVNTableTransfer& transfer) = 0;
  virtual void ImportTable(const TCVNTableTransfer& transfer) = 0;
};

// The session's side: the configuration objects (users, roles, databases,
// stores, modules, jobs, and the module objects) and the event log.
class TCVNDDLSession {
 public:
  virtual ~TCVNDDLSession() = default;
  // Writes the failure into the event log under the statement's function
  // code (nothing for a row-lock conflict, 1005).
  virtual void LogException(const std::exception& error, int32_t functionCode) = 0;

  // Users and roles: CREATE fills the new object, ALTER the existing one in
  // place (its cancel puts back what the configuration holds).
  virtual std::unique_ptr<TCVNUser> BeginCreateUser(std::u16string_view newUserName) = 0;
  virtual void EndCreateUser(std::unique_ptr<TCVNUser> newUser) = 0;
  virtual void CancelCreateUser(std::unique_ptr<TCVNUser> newUser) = 0;
  virtual TCVNUser& BeginAlterUser(std::u16string_view userName) = 0;
  virtual void EndAlterUser(TCVNUser& user) = 0;
  virtual void CancelAlterUser(TCVNUser& user) = 0;
  virtual std::unique_ptr<TCVNRole> BeginCreateRole(std::u16string_view newRoleName) = 0;
  virtual void EndCreateRole(std::unique_ptr<TCVNRole> newRole) = 0;
  virtual void CancelCreateRole(std::unique_ptr<TCVNRole> newRole) = 0;
  virtual TCVNRole& BeginAlterRole(std::u16string_view roleName) = 0;
  virtual void EndAlterRole(TCVNRole& role) = 0;
  virtual void CancelAlterRole(TCVNRole& role) = 0;

  // keepContents leaves the files of the database or store where they are.
  virtual void DropDatabase(std::u16string_view databaseName, bool keepContents) = 0;
  virtual void DropStore(std::u16string_view storeName, bool keepContents) = 0;
  virtual void DropUser(std::u16string_view userName) = 0;
  virtual void DropRole(std::u16string_view roleName) = 0;
  virtual void DropJob(std::u16string_view jobName) = 0;
  virtual void DropModule(std::u16string_view moduleName) = 0;
  virtual void DropMigrator(std::u16string_view migratorName) = 0;
  virtual void DropTextFilter(std::u16string_view textFilterName) = 0;
  virtual void DropWordGenerator(std::u16string_view wordGeneratorName) = 0;
  virtual void RenameDatabase(std::u16string_view existingDatabaseName,
                              std::u16string_view newDatabaseName) = 0;
  virtual void RenameStore(std::u16string_view existingStoreName, std::u16string_view newStoreName) = 0;
  virtual void RenameUser(std::u16string_view existingUserName, std::u16string_view newUserName) = 0;
  virtual void RenameRole(std::u16string_view existingRoleName, std::u16string_view newRoleName) = 0;
  virtual void RenameJob(std::u16string_view existingJobName, std::u16string_view newJobName) = 0;
  virtual void RenameModule(std::u16string_view existingModuleName, std::u16string_view newModuleName) = 0;
  virtual void RenameMigrator(std::u16string_view existingMigratorName,
                              std::u16string_view newMigratorName) = 0;
  virtual void RenameTextFilter(std::u16string_view existingTextFilterName,
                                std::u16string_view newTextFilterName) = 0;
  virtual void RenameWordGenerator(std::u16string_view existingWordGeneratorName,
                                   std::u16string_view newWordGeneratorName) = 0;

  // The administrative statements' operations. The session managers that do
  // not offer one yet keep these defaults, which refuse (900), and
  // IsAdministrator answers no.
  // Whether the session's user holds the "Administrators" role.
  virtual bool IsAdministrator();
  // Writes an event (category 0 information, 1 warning, 2 error) into the
  // session's event log.
  virtual void LogEvent(int32_t eventCategory, int32_t eventFunctionCode, int32_t eventErrorCode,
                        const std::u16string& eventDescription);
  // The store's check of a file name that a statement gives: raises 1306
  // unless it is a plain name inside the store's folder.
  virtual void CheckStoreFileName(std::u16string_view storeName, std::u16string_view fileName);
  // Store files; an empty destStoreName copies inside the source store.
  virtual void CopyStoreFile(std::u16string_view sourceStoreName, std::u16string_view sourceFileName,
                             std::u16string_view destFileName, std::u16string_view destStoreName);
  virtual void RenameStoreFile(std::u16string_view storeName, std::u16string_view fileName,
                               std::u16string_view newFileName);
  virtual void DeleteStoreFile(std::u16string_view storeName, std::u16string_view fileName);
  // GRANT and REVOKE on a database (0) or store (1); as the database's.
  virtual TCVNPrivilegeSet GrantPrivilege(std::u16string_view authorizationName,
                                          std::u16string_view objectName, int32_t objectType,
                                          int32_t privilegeToGrant);
  virtual TCVNPrivilegeSet RevokePrivilege(std::u16string_view authorizationName,
                                           std::u16string_view objectName, int32_t objectType,
                                           int32_t privilegeToRevoke);
  // Answer whether the user's roles changed.
  virtual bool GrantRole(std::u16string_view userName, std::u16string_view roleName);
  virtual bool RevokeRole(std::u16string_view userName, std::u16string_view roleName);
  // Whole databases. An empty table list means every table.
  virtual void BackupDatabase(std::u16string_view databaseName, std::u16string_view backupName,
                              std::u16string_view storeName,
                              const std::vector<std::u16string>& tablesToBackup,
                              std::u16string_view backupDescription, int32_t backupCompression,
                              bool backupCatalog, bool backupCatalogOnly, bool backupUpdates);
  virtual void RestoreDatabase(std::u16string_view databaseName, std::u16string_view backupName,
                               std::u16string_view storeName,
                               const std::vector<std::u16string>& tablesToRestore, bool restoreCatalog,
                               bool restoreCatalogOnly, bool resetPublishedTables);
  virtual void SaveDatabaseUpdates(std::u16string_view databaseName, std::u16string_view updatesName,
                                   std::u16string_view storeName,
                                   const std::vector<std::u16string>& tablesToSave, bool removeUpdates,
                                   std::u16string_view updatesDescription, int32_t updatesCompression,
                                   bool onlyIfNotEmpty);
  virtual void LoadDatabaseUpdates(std::u16string_view databaseName, std::u16string_view updatesName,
                                   std::u16string_view storeName,
                                   const std::vector<std::u16string>& tablesToLoad,
                                   TCVNLoadUpdatesOptions loadOptions);
  // publishBy: 0 by column, 1 by row.
  virtual void PublishDatabase(std::u16string_view databaseName,
                               const std::vector<std::u16string>& tablesToPublish, int32_t publishBy);
  virtual void UnpublishDatabase(std::u16string_view databaseName,
                                 const std::vector<std::u16string>& tablesToUnpublish);
  virtual void CompareDatabase(std::u16string_view databaseName, std::u16string_view targetDatabaseName,
                               char16_t statementTerminator);
  // Databases: CREATE fills the new container, ALTER a copy of the existing
  // one (existingDatabase is set to it). Stores: CREATE fills the new one,
  // ALTER the existing one in place.
  virtual std::unique_ptr<TCVNDatabaseContainer> BeginCreateDatabase(std::u16string_view newDatabaseName);
  virtual void EndCreateDatabase(std::unique_ptr<TCVNDatabaseContainer> newDatabase);
  virtual void CancelCreateDatabase(std::unique_ptr<TCVNDatabaseContainer> newDatabase);
  virtual std::unique_ptr<TCVNDatabaseContainer> BeginAlterDatabase(std::u16string_view databaseName,
                                                                    TCVNDatabaseContainer*& existingDatabase);
  virtual void EndAlterDatabase(TCVNDatabaseContainer& existingDatabase,
                                std::unique_ptr<TCVNDatabaseContainer> newDatabase);
  virtual void CancelAlterDatabase(TCVNDatabaseContainer& existingDatabase,
                                   std::unique_ptr<TCVNDatabaseContainer> newDatabase);
  virtual std::unique_ptr<TCVNStore> BeginCreateStore(std::u16string_view newStoreName);
  virtual void EndCreateStore(std::unique_ptr<TCVNStore> newStore);
  virtual void CancelCreateStore(std::unique_ptr<TCVNStore> newStore);
  virtual TCVNStore& BeginAlterStore(std::u16string_view storeName);
  virtual void EndAlterStore(TCVNStore& store);
  virtual void CancelAlterStore(TCVNStore& store);
  // Modules: CREATE fills the new one, ALTER the existing one in place.
  virtual std::unique_ptr<TCVNModule> BeginCreateModule(std::u16string_view newModuleName);
  virtual void EndCreateModule(std::unique_ptr<TCVNModule> newModule);
  virtual void CancelCreateModule(std::unique_ptr<TCVNModule> newModule);
  virtual TCVNModule& BeginAlterModule(std::u16string_view moduleName);
  virtual void EndAlterModule(TCVNModule& module);
  virtual void CancelAlterModule(TCVNModule& module);
  // Jobs: CREATE fills the new one, ALTER the existing one in place (the
  // whole schedule again).
  virtual std::unique_ptr<TCVNJob> BeginCreateJob(std::u16string_view newJobName);
  virtual void EndCreateJob(std::unique_ptr<TCVNJob> newJob);
  virtual void CancelCreateJob(std::unique_ptr<TCVNJob> newJob);
  virtual TCVNJob& BeginAlterJob(std::u16string_view jobName);
  virtual void EndAlterJob(TCVNJob& job);
  virtual void CancelAlterJob(TCVNJob& job);
  // ENABLE and DISABLE of one job or of all; the switch lives in the engine
  // (not in the configuration file). ResetJobsTable follows each, so that
  // the "Jobs" information table shows the new state.
  virtual void EnableJob(std::u16string_view jobName);
  virtual void DisableJob(std::u16string_view jobName);
  virtual void EnableJobs();
  virtual void DisableJobs();
  virtual void ResetJobsTable();
  // RESET JOB: forgets the job's last run.
  virtual void ResetJob(std::u16string_view jobName);
  // Migrators, text filters and word generators: CREATE fills the new one
  // (its module and description, a text filter also its filter type), ALTER
  // changes the description of the existing one in place.
  virtual std::unique_ptr<TCVNMigrator> BeginCreateMigrator(std::u16string_view newMigratorName);
  virtual void EndCreateMigrator(std::unique_ptr<TCVNMigrator> newMigrator);
  virtual void CancelCreateMigrator(std::unique_ptr<TCVNMigrator> newMigrator);
  virtual TCVNMigrator& BeginAlterMigrator(std::u16string_view migratorName);
  virtual void EndAlterMigrator(TCVNMigrator& migrator);
  virtual void CancelAlterMigrator(TCVNMigrator& migrator);
  virtual std::unique_ptr<TCVNTextFilter> BeginCreateTextFilter(std::u16string_view newTextFilterName);
  virtual void EndCreateTextFilter(std::unique_ptr<TCVNTextFilter> newTextFilter);
  virtual void CancelCreateTextFilter(std::unique_ptr<TCVNTextFilter> newTextFilter);
  virtual TCVNTextFilter& BeginAlterTextFilter(std::u16string_view textFilterName);
  virtual void EndAlterTextFilter(TCVNTextFilter& textFilter);
  virtual void CancelAlterTextFilter(TCVNTextFilter& textFilter);
  virtual std::unique_ptr<TCVNWordGenerator> BeginCreateWordGenerator(
      std::u16string_view newWordGeneratorName);
  virtual void EndCreateWordGenerator(std::unique_ptr<TCVNWordGenerator> newWordGenerator);
  virtual void CancelCreateWordGenerator(std::unique_ptr<TCVNWordGenerator> newWordGenerator);
  virtual TCVNWordGenerator& BeginAlterWordGenerator(std::u16string_view wordGeneratorName);
  virtual void EndAlterWordGenerator(TCVNWordGenerator& wordGenerator);
  virtual void CancelAlterWordGenerator(TCVNWordGenerator& wordGenerator);
  // ENABLE STATEMENT LOGGING: the minimum execution time in seconds and the
  // most statements kept, each -1 to keep the current setting.
  virtual void EnableStatementLogging(int32_t minStatementExecutionTime, int32_t maxLoggedStatements);
  virtual void DisableStatementLogging();
  // The SET statements: the stores of backups, files and update files, the
  // migrator of MIGRATE DATABASE, and the collation the information tables
  // compare with (empty: none). An empty store or migrator name clears it.
  virtual void SetBackupsStore(std::u16string_view storeName);
  virtual void SetFilesStore(std::u16string_view storeName);
  virtual void SetUpdatesStore(std::u16string_view storeName);
  virtual void SetMigrator(std::u16string_view migratorName);
  virtual void SetInformationCollation(std::u16string_view collationName);
  // RESET SERVER SESSION STATISTICS: nothing in every session manager so far.
  virtual void ResetServerSessionStatistics(int32_t sessionID);
  // The settings a remote store takes when its statement names none: the
  // signature and the encryption password are settings, never built in.
  virtual std::u16string DefaultStoreSignature();
  virtual std::u16string DefaultStoreEncryptionPassword();
  // Opens the database (shared) and makes it the current one for the
  // statement; ResetCurrentDatabase closes a current database that is not
  // the session's own and makes the own one current again (nothing when it
  // is current already).
  virtual TCVNDDLDatabase& UseDatabase(std::u16string_view databaseName);
  virtual void ResetCurrentDatabase();
  // A server's sessions; nothing in a local session.
  virtual void DisconnectServerSession(int32_t sessionID);
  virtual void RemoveServerSession(int32_t sessionID);
};

}  // namespace cvn
