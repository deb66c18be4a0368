/*
 * Lets a test run the handlers of definition statements without a real database: a handler calls
 * it as it would the database and the session, and the test then reads the recorded calls and the
 * finished definitions. A create gets a definition from Begin and passes it to End or Cancel,
 * ownership going with it each way. Alters come in two shapes: tables, indexes, triggers, views,
 * routines and databases pair the existing object with a new one, while the other kinds are edited
 * in place through a reference. Held privileges, held roles and the two flags steer the answers.
 */
#pragma once
// A recording fake of the database and session sides of the object
// definition statements: every call is written to Calls as one line ("Name
// arg, arg"), a call named in FailOn (by its name or its whole line)
// raises 1004 "Injected failure", and what
// the end operations receive is kept for the test to look at. Its catalog is
// the catalog tests' table catalog, so that the handlers fill real catalog
// objects. Used by one test thread.

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/config/cvnstores.h"
#include "engine/catalog/jobs/cvnjob.h"
#include "engine/catalog/modules/cvnmigrator.h"
#include "engine/catalog/modules/cvnmodule.h"
#include "engine/catalog/modules/cvntextfilter.h"
#include "engine/catalog/routines/cvnroutine.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/catalog/tables/cvntrigger.h"
#include "engine/catalog/views/cvnview.h"
#include "engine/exec/managers/cvnddlservices.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "tests/engine/catalog/support/support_tablecatalog.h"

namespace cvn::test {

// Serves both interfaces from one object, so the calls a handler makes on the database and on the
// session share one list and keep their order among each other. One FailOn therefore covers both
// sides too.
class TRecordingDDL : public TCVNDDLDatabase, public TCVNDDLSession {
 public:
  TRecordingDDL();
  ~TRecordingDDL() override;

  // Declared before Hotel, whose initializer takes its address. Members are built in the order of
  // declaration and destroyed in reverse, so the configuration exists for the whole life of the
  // catalog that was given its address.
  TTableConfig Config;
  TTableCatalog Hotel{&Config};
  // Lines stand in call order, so a test can compare the whole list and catch a missing, extra or
  // misplaced step. EnableTrigger for table Rooms and trigger Audit reads "EnableTrigger Rooms,
  // Audit".
  std::vector<std::string> Calls;
  // A bare name such as "EnableJob" fails that call for whatever job it gets, while "EnableJob
  // Nightly" fails it for that job alone. The second form lets a test break one call out of
  // several with the same name.
  std::string FailOn;
  // The definitions the end operations were given.
  std::unique_ptr<TCVNBaseTable> EndedTable;
  // There is one slot for each kind, and a unique_ptr holds a single object. A test that ends two
  // indexes on the same fake can find at most one of them here, so it has to look at the first
  // before running the second statement.
  std::unique_ptr<TCVNIndex> EndedIndex;
  std::unique_ptr<TCVNTrigger> EndedTrigger;
  std::unique_ptr<TCVNView> EndedView;
  std::unique_ptr<TCVNRoutine> EndedRoutine;

  // Hands out the member itself and not a copy, so what a handler changes in the catalog is there
  // for the next statement on the same fake. It does not go through Call: asking for the catalog
  // leaves no line and cannot be made to fail through FailOn.
  TCVNCatalog& Catalog() override { return Hotel; }
  // The caller owns the returned definition, fills it and gives it back to EndCreateTable or
  // CancelCreateTable. Both take the pointer by value, so once it has been moved in the caller
  // holds null, even when the call raises the injected failure.
  std::unique_ptr<TCVNBaseTable> BeginCreateTable(std::u16string_view newTableName) override;
  std::unique_ptr<TCVNBaseTable> BeginCreateTemporaryTable(std::u16string_view newTableName,
                                                           bool sessionScope) override;
  void EndCreateTable(std::unique_ptr<TCVNBaseTable> newTable) override;
  void EndCreateTemporaryTable(std::unique_ptr<TCVNBaseTable> newTable) override;
  void CancelCreateTable(std::unique_ptr<TCVNBaseTable> newTable) override;
  void CancelCreateTemporaryTable(std::unique_ptr<TCVNBaseTable> newTable) override;
  void FillTableFromQuery(std::u16string_view tableName, TCVNExprToken& query, bool withData) override;
  void LoadUpdatesIntoTable(std::u16string_view updatesName, std::u16string_view storeName,
                            std::u16string_view tableName) override;
  void LoadPublishedUpdatesIntoTable(const std::vector<std::u16string>& tablesToLoad,
                                     std::u16string_view tableName) override;
  // Altering a table takes one step more than altering an index or a view. This call answers the
  // existing table by reference, CreateMaintenanceTable makes the new definition from it, and
  // EndAlterTable or CancelAlterTable then takes both.
  TCVNBaseTable& BeginAlterTable(std::u16string_view existingTableName) override;
  std::unique_ptr<TCVNBaseTable> CreateMaintenanceTable(TCVNBaseTable& existingTable) override;
  void EndAlterTable(TCVNBaseTable& existingTable, std::unique_ptr<TCVNBaseTable> newTable) override;
  void CancelAlterTable(TCVNBaseTable& existingTable, std::unique_ptr<TCVNBaseTable> newTable) override;
  void DropTable(std::u16string_view tableName) override;
  void RenameTable(std::u16string_view existingTableName, std::u16string_view newTableName) override;
  // Two results come back: the new index as the return value, and the table it belongs to through
  // existingTable, a reference to the caller's pointer. EndCreateIndex and CancelCreateIndex need
  // that table again, so the caller must keep the pointer until one of them has run.
  std::unique_ptr<TCVNIndex> BeginCreateIndex(std::u16string_view tableName, TCVNVirtualTable*& existingTable,
                                              std::u16string_view newIndexName) override;
  void EndCreateIndex(TCVNVirtualTable& existingTable, std::unique_ptr<TCVNIndex> newIndex,
                      bool backupFile) override;
  void CancelCreateIndex(TCVNVirtualTable& existingTable, std::unique_ptr<TCVNIndex> newIndex) override;
  // Three results come back: the new definition as the return value, and the table and the index
  // being altered through the two pointer references. The caller owns the returned object and only
  // borrows the other two; the end and cancel calls want all three.
  std::unique_ptr<TCVNIndex> BeginAlterIndex(std::u16string_view tableName, TCVNVirtualTable*& existingTable,
                                             std::u16string_view existingIndexName,
                                             TCVNIndex*& existingIndex) override;
  void EndAlterIndex(TCVNVirtualTable& existingTable, TCVNIndex& existingIndex,
                     std::unique_ptr<TCVNIndex> newIndex, bool backupFile) override;
  void CancelAlterIndex(TCVNVirtualTable& existingTable, TCVNIndex& existingIndex,
                        std::unique_ptr<TCVNIndex> newIndex) override;
  void DropIndex(std::u16string_view tableName, std::u16string_view indexName, bool backupFile) override;
  void RenameIndex(std::u16string_view tableName, std::u16string_view indexName,
                   std::u16string_view newIndexName) override;
  std::unique_ptr<TCVNTrigger> BeginCreateTrigger(std::u16string_view tableName,
                                                  TCVNVirtualTable*& existingTable,
                                                  std::u16string_view newTriggerName) override;
  void EndCreateTrigger(TCVNVirtualTable& existingTable, std::unique_ptr<TCVNTrigger> newTrigger) override;
  void CancelCreateTrigger(TCVNVirtualTable& existingTable, std::unique_ptr<TCVNTrigger> newTrigger) override;
  std::unique_ptr<TCVNTrigger> BeginAlterTrigger(std::u16string_view tableName,
                                                 TCVNVirtualTable*& existingTable,
                                                 std::u16string_view existingTriggerName,
                                                 TCVNTrigger*& existingTrigger) override;
  void EndAlterTrigger(TCVNVirtualTable& existingTable, TCVNTrigger& existingTrigger,
                       std::unique_ptr<TCVNTrigger> newTrigger) override;
  void CancelAlterTrigger(TCVNVirtualTable& existingTable, TCVNTrigger& existingTrigger,
                          std::unique_ptr<TCVNTrigger> newTrigger) override;
  std::unique_ptr<TCVNView> BeginCreateView(std::u16string_view newViewName) override;
  void EndCreateView(std::unique_ptr<TCVNView> newView) override;
  void CancelCreateView(std::unique_ptr<TCVNView> newView) override;
  std::unique_ptr<TCVNView> BeginAlterView(std::u16string_view existingViewName,
                                           TCVNView*& existingView) override;
  void EndAlterView(TCVNView& existingView, std::unique_ptr<TCVNView> newView) override;
  void CancelAlterView(TCVNView& existingView, std::unique_ptr<TCVNView> newView) override;
  // Functions and procedures begin through separate calls but share End and Cancel. Those get no
  // argument for the kind, so the name of the Begin call is what shows in Calls which of the two a
  // handler started.
  std::unique_ptr<TCVNRoutine> BeginCreateFunction(std::u16string_view newFunctionName) override;
  std::unique_ptr<TCVNRoutine> BeginCreateProcedure(std::u16string_view newProcedureName) override;
  void EndCreateRoutine(std::unique_ptr<TCVNRoutine> newRoutine) override;
  void CancelCreateRoutine(std::unique_ptr<TCVNRoutine> newRoutine) override;
  std::unique_ptr<TCVNRoutine> BeginAlterFunction(std::u16string_view functionName,
                                                  TCVNRoutine*& existingRoutine) override;
  std::unique_ptr<TCVNRoutine> BeginAlterProcedure(std::u16string_view procedureName,
                                                   TCVNRoutine*& existingRoutine) override;
  void EndAlterRoutine(TCVNRoutine& existingRoutine, std::unique_ptr<TCVNRoutine> newRoutine) override;
  void CancelAlterRoutine(TCVNRoutine& existingRoutine, std::unique_ptr<TCVNRoutine> newRoutine) override;
  // Only records. The names are not looked up in the catalog and no trigger there is switched, so
  // an unknown table passes like a known one and a test has to check the line in Calls. The same
  // holds for the other enable and disable calls below that go straight to Call.
  void EnableTrigger(std::u16string_view tableName, std::u16string_view triggerName) override {
    Call("EnableTrigger", {tableName, triggerName});
  }
  void DisableTrigger(std::u16string_view tableName, std::u16string_view triggerName) override {
    Call("DisableTrigger", {tableName, triggerName});
  }
  void EnableTriggers(std::u16string_view tableName) override { Call("EnableTriggers", {tableName}); }
  void DisableTriggers(std::u16string_view tableName) override { Call("DisableTriggers", {tableName}); }
  void EnableDefaults(std::u16string_view tableName) override { Call("EnableDefaults", {tableName}); }
  void DisableDefaults(std::u16string_view tableName) override { Call("DisableDefaults", {tableName}); }
  void EnableGenerated(std::u16string_view tableName) override { Call("EnableGenerated", {tableName}); }
  void DisableGenerated(std::u16string_view tableName) override { Call("DisableGenerated", {tableName}); }
  void DropTrigger(std::u16string_view tableName, std::u16string_view triggerName) override;
  void RenameTrigger(std::u16string_view tableName, std::u16string_view triggerName,
                     std::u16string_view newTriggerName) override;
  void DropView(std::u16string_view viewName) override;
  void RenameView(std::u16string_view existingViewName, std::u16string_view newViewName) override;
  void DropFunction(std::u16string_view functionName) override;
  void RenameFunction(std::u16string_view functionName, std::u16string_view newFunctionName) override;
  void DropProcedure(std::u16string_view procedureName) override;
  void RenameProcedure(std::u16string_view procedureName, std::u16string_view newProcedureName) override;
  // Privileges and roles held, as "grantee object type number" and "user
  // role" lines: the grant operations answer only what they change.
  std::set<std::u16string> HeldPrivileges;
  // A line is the user's name, a space and the role's name, such as "clerk desk". The set keeps a
  // line once however often it is inserted, and a test can fill it beforehand to start from roles
  // already held.
  std::set<std::u16string> HeldRoles;
  // The object type is part of each held line, so a table and another kind of object with the same
  // name keep separate privileges. The answer is the part newly granted: granting what the grantee
  // already holds adds nothing to it.
  TCVNPrivilegeSet GrantPrivilege(std::u16string_view authorizationName, std::u16string_view objectName,
                                  int32_t objectType, int32_t privilegeToGrant) override;
  // Mirrors GrantPrivilege: only a privilege that was held can be in the answer, so revoking from
  // a grantee with no lines in HeldPrivileges gives an empty set.
  TCVNPrivilegeSet RevokePrivilege(std::u16string_view authorizationName, std::u16string_view objectName,
                                   int32_t objectType, int32_t privilegeToRevoke) override;
  // What VERIFY and REPAIR answer.
  bool TableSound = true;
  bool VerifyTable(std::u16string_view tableName, bool structureOnly) override;
  // Gives the same flag as VerifyTable. A test that wants a failed check followed by a successful
  // repair has to change TableSound between the two statements.
  bool RepairTable(std::u16string_view tableName, bool structureOnly) override;
  void OptimizeTable(std::u16string_view tableName, std::u16string_view indexName, bool backupFiles) override;
  void EmptyTable(std::u16string_view tableName, bool ignoreConstraints) override;
  // Record every field of the transfer, the characters as numbers.
  void ExportTable(const TCVNTableTransfer& transfer) override { RecordTransfer("ExportTable", transfer); }
  void ImportTable(const TCVNTableTransfer& transfer) override { RecordTransfer("ImportTable", transfer); }
  // Databases and stores; the end operations keep what they are given.
  std::unique_ptr<TCVNDatabaseContainer> EndedDatabase;
  std::unique_ptr<TCVNDatabaseContainer> ExistingDatabase;
  std::unique_ptr<TCVNStore> EndedStore;
  // ALTER STORE works on the existing store itself. EndAlterStore leaves EndedStore alone, so
  // after an alter the changes are to be looked for here and not there.
  std::unique_ptr<TCVNStore> ExistingStore;
  std::unique_ptr<TCVNDatabaseContainer> BeginCreateDatabase(std::u16string_view newDatabaseName) override;
  void EndCreateDatabase(std::unique_ptr<TCVNDatabaseContainer> newDatabase) override;
  void CancelCreateDatabase(std::unique_ptr<TCVNDatabaseContainer> newDatabase) override;
  std::unique_ptr<TCVNDatabaseContainer> BeginAlterDatabase(
      std::u16string_view databaseName, TCVNDatabaseContainer*& existingDatabase) override;
  void EndAlterDatabase(TCVNDatabaseContainer& existingDatabase,
                        std::unique_ptr<TCVNDatabaseContainer> newDatabase) override;
  void CancelAlterDatabase(TCVNDatabaseContainer& existingDatabase,
                           std::unique_ptr<TCVNDatabaseContainer> newDatabase) override;
  std::unique_ptr<TCVNStore> BeginCreateStore(std::u16string_view newStoreName) override;
  void EndCreateStore(std::unique_ptr<TCVNStore> newStore) override;
  void CancelCreateStore(std::unique_ptr<TCVNStore> newStore) override;
  // Answers a reference, so the fake keeps the store and the caller's setters act on it at once,
  // before EndAlterStore is called.
  TCVNStore& BeginAlterStore(std::u16string_view storeName) override;
  void EndAlterStore(TCVNStore& store) override { Call("EndAlterStore", {store.Name()}); }
  // Restores nothing: only the line is written, so changes already made through the reference from
  // BeginAlterStore are still there. A test of a failed ALTER should look for this call and not
  // for the old values.
  void CancelAlterStore(TCVNStore& store) override { Call("CancelAlterStore", {store.Name()}); }
  std::unique_ptr<TCVNModule> EndedModule;
  std::unique_ptr<TCVNModule> ExistingModule;
  std::unique_ptr<TCVNModule> BeginCreateModule(std::u16string_view newModuleName) override;
  void EndCreateModule(std::unique_ptr<TCVNModule> newModule) override;
  void CancelCreateModule(std::unique_ptr<TCVNModule> newModule) override;
  // The existing module names the "minimal" sample library.
  TCVNModule& BeginAlterModule(std::u16string_view moduleName) override;
  void EndAlterModule(TCVNModule& module) override { Call("EndAlterModule", {module.Name()}); }
  void CancelAlterModule(TCVNModule& module) override { Call("CancelAlterModule", {module.Name()}); }
  // Jobs and the module objects; the end operations keep what they are
  // given. The existing job ALTER finds runs weekly on Monday and Tuesday,
  // monthly fields and months set, so that a test sees what ALTER clears.
  std::unique_ptr<TCVNJob> EndedJob;
  std::unique_ptr<TCVNJob> ExistingJob;
  std::unique_ptr<TCVNJob> BeginCreateJob(std::u16string_view newJobName) override;
  void EndCreateJob(std::unique_ptr<TCVNJob> newJob) override;
  void CancelCreateJob(std::unique_ptr<TCVNJob> newJob) override;
  TCVNJob& BeginAlterJob(std::u16string_view jobName) override;
  void EndAlterJob(TCVNJob& job) override { Call("EndAlterJob", {job.Name()}); }
  void CancelAlterJob(TCVNJob& job) override { Call("CancelAlterJob", {job.Name()}); }
  void EnableJob(std::u16string_view jobName) override { Call("EnableJob", {jobName}); }
  void DisableJob(std::u16string_view jobName) override { Call("DisableJob", {jobName}); }
  void EnableJobs() override { Call("EnableJobs"); }
  void DisableJobs() override { Call("DisableJobs"); }
  void ResetJobsTable() override { Call("ResetJobsTable"); }
  void ResetJob(std::u16string_view jobName) override { Call("ResetJob", {jobName}); }
  // Migrators, text filters and word generators each have an Ended slot for what CREATE finished
  // and an Existing slot for what ALTER edits in place. The alter calls that end or cancel only
  // record a name, so an object created earlier on the same fake stays in its Ended slot.
  std::unique_ptr<TCVNMigrator> EndedMigrator;
  std::unique_ptr<TCVNMigrator> ExistingMigrator;
  std::unique_ptr<TCVNTextFilter> EndedTextFilter;
  std::unique_ptr<TCVNTextFilter> ExistingTextFilter;
  std::unique_ptr<TCVNWordGenerator> EndedWordGenerator;
  std::unique_ptr<TCVNWordGenerator> ExistingWordGenerator;
  std::unique_ptr<TCVNMigrator> BeginCreateMigrator(std::u16string_view newMigratorName) override;
  void EndCreateMigrator(std::unique_ptr<TCVNMigrator> newMigrator) override;
  void CancelCreateMigrator(std::unique_ptr<TCVNMigrator> newMigrator) override;
  TCVNMigrator& BeginAlterMigrator(std::u16string_view migratorName) override;
  void EndAlterMigrator(TCVNMigrator& migrator) override { Call("EndAlterMigrator", {migrator.Name()}); }
  void CancelAlterMigrator(TCVNMigrator& migrator) override {
    Call("CancelAlterMigrator", {migrator.Name()});
  }
  std::unique_ptr<TCVNTextFilter> BeginCreateTextFilter(std::u16string_view newTextFilterName) override;
  void EndCreateTextFilter(std::unique_ptr<TCVNTextFilter> newTextFilter) override;
  void CancelCreateTextFilter(std::unique_ptr<TCVNTextFilter> newTextFilter) override;
  TCVNTextFilter& BeginAlterTextFilter(std::u16string_view textFilterName) override;
  void EndAlterTextFilter(TCVNTextFilter& textFilter) override {
    Call("EndAlterTextFilter", {textFilter.Name()});
  }
  void CancelAlterTextFilter(TCVNTextFilter& textFilter) override {
    Call("CancelAlterTextFilter", {textFilter.Name()});
  }
  std::unique_ptr<TCVNWordGenerator> BeginCreateWordGenerator(
      std::u16string_view newWordGeneratorName) override;
  void EndCreateWordGenerator(std::unique_ptr<TCVNWordGenerator> newWordGenerator) override;
  void CancelCreateWordGenerator(std::unique_ptr<TCVNWordGenerator> newWordGenerator) override;
  TCVNWordGenerator& BeginAlterWordGenerator(std::u16string_view wordGeneratorName) override;
  void EndAlterWordGenerator(TCVNWordGenerator& wordGenerator) override {
    Call("EndAlterWordGenerator", {wordGenerator.Name()});
  }
  void CancelAlterWordGenerator(TCVNWordGenerator& wordGenerator) override {
    Call("CancelAlterWordGenerator", {wordGenerator.Name()});
  }
  // Statement logging, the SET statements and the session statistics.
  void EnableStatementLogging(int32_t minStatementExecutionTime, int32_t maxLoggedStatements) override;
  void DisableStatementLogging() override { Call("DisableStatementLogging"); }
  void SetBackupsStore(std::u16string_view storeName) override { Call("SetBackupsStore", {storeName}); }
  void SetFilesStore(std::u16string_view storeName) override { Call("SetFilesStore", {storeName}); }
  void SetUpdatesStore(std::u16string_view storeName) override { Call("SetUpdatesStore", {storeName}); }
  void SetMigrator(std::u16string_view migratorName) override { Call("SetMigrator", {migratorName}); }
  void SetInformationCollation(std::u16string_view collationName) override {
    Call("SetInformationCollation", {collationName});
  }
  void ResetServerSessionStatistics(int32_t sessionID) override;
  // A fixed text that differs from the password below, so a test can see which of the two defaults
  // reached a store and that they were not mixed up. Asking for either writes no line and cannot
  // be failed through FailOn.
  std::u16string DefaultStoreSignature() override { return u"configured signature"; }
  std::u16string DefaultStoreEncryptionPassword() override { return u"configured secret"; }
  // The fake is its own other database.
  TCVNDDLDatabase& UseDatabase(std::u16string_view databaseName) override;
  // There is nothing to switch back, since UseDatabase answers this same object; the line lets a
  // test see that the handler returned from the other database.
  void ResetCurrentDatabase() override { Call("ResetCurrentDatabase"); }
  // Records the migrator, the USING names, the data choice and the start table.
  void Migrate(std::u16string_view migratorName, TCVNExprToken& parameters, bool migrateData,
               std::u16string_view startTableName) override;

  void LogException(const std::exception& error, int32_t functionCode) override;
  std::unique_ptr<TCVNUser> BeginCreateUser(std::u16string_view newUserName) override;
  void EndCreateUser(std::unique_ptr<TCVNUser> newUser) override;
  void CancelCreateUser(std::unique_ptr<TCVNUser> newUser) override;
  TCVNUser& BeginAlterUser(std::u16string_view userName) override;
  void EndAlterUser(TCVNUser& user) override { Call("EndAlterUser", {user.Name()}); }
  void CancelAlterUser(TCVNUser& user) override { Call("CancelAlterUser", {user.Name()}); }
  std::unique_ptr<TCVNRole> BeginCreateRole(std::u16string_view newRoleName) override;
  void EndCreateRole(std::unique_ptr<TCVNRole> newRole) override;
  void CancelCreateRole(std::unique_ptr<TCVNRole> newRole) override;
  TCVNRole& BeginAlterRole(std::u16string_view roleName) override;
  void EndAlterRole(TCVNRole& role) override { Call("EndAlterRole", {role.Name()}); }
  void CancelAlterRole(TCVNRole& role) override { Call("CancelAlterRole", {role.Name()}); }
  // The users and roles the end operations were given, and the ones ALTER finds.
  std::unique_ptr<TCVNUser> EndedUser;
  std::unique_ptr<TCVNRole> EndedRole;
  std::unique_ptr<TCVNUser> ExistingUser;
  std::unique_ptr<TCVNRole> ExistingRole;
  void DropDatabase(std::u16string_view databaseName, bool keepContents) override;
  void DropStore(std::u16string_view storeName, bool keepContents) override;
  void DropUser(std::u16string_view userName) override;
  void DropRole(std::u16string_view roleName) override;
  void DropJob(std::u16string_view jobName) override;
  void DropModule(std::u16string_view moduleName) override;
  void DropMigrator(std::u16string_view migratorName) override;
  void DropTextFilter(std::u16string_view textFilterName) override;
  void DropWordGenerator(std::u16string_view wordGeneratorName) override;
  // In these rename calls the existing name comes before the new one. Both are plain text views,
  // so swapped arguments compile, and only the recorded line can show the mistake.
  void RenameDatabase(std::u16string_view existingDatabaseName, std::u16string_view newDatabaseName) override;
  void RenameStore(std::u16string_view existingStoreName, std::u16string_view newStoreName) override;
  void RenameUser(std::u16string_view existingUserName, std::u16string_view newUserName) override;
  void RenameRole(std::u16string_view existingRoleName, std::u16string_view newRoleName) override;
  void RenameJob(std::u16string_view existingJobName, std::u16string_view newJobName) override;
  void RenameModule(std::u16string_view existingModuleName, std::u16string_view newModuleName) override;
  void RenameMigrator(std::u16string_view existingMigratorName, std::u16string_view newMigratorName) override;
  void RenameTextFilter(std::u16string_view existingTextFilterName,
                        std::u16string_view newTextFilterName) override;
  void RenameWordGenerator(std::u16string_view existingWordGeneratorName,
                           std::u16string_view newWordGeneratorName) override;
  // Starts as false, so a test of a statement reserved for administrators has to set it first.
  // IsAdministrator reads it anew at each call, which lets a test change sides between statements;
  // the question itself writes no line in Calls.
  bool Administrator = false;
  bool IsAdministrator() override { return Administrator; }
  void LogEvent(int32_t eventCategory, int32_t eventFunctionCode, int32_t eventErrorCode,
                const std::u16string& eventDescription) override;
  // Records the call and refuses (1306) a name with a path separator, a
  // drive or a dot folder, as a store does.
  void CheckStoreFileName(std::u16string_view storeName, std::u16string_view fileName) override;
  // The two halves are in opposite order: store then file for the source, but file then store for
  // the destination. All four are text views, so a wrong order compiles. Copying a.txt in store S1
  // to b.txt in store S2 is CopyStoreFile(S1, a.txt, b.txt, S2).
  void CopyStoreFile(std::u16string_view sourceStoreName, std::u16string_view sourceFileName,
                     std::u16string_view destFileName, std::u16string_view destStoreName) override;
  void RenameStoreFile(std::u16string_view storeName, std::u16string_view fileName,
                       std::u16string_view newFileName) override;
  void DeleteStoreFile(std::u16string_view storeName, std::u16string_view fileName) override;
  // By the rule at HeldPrivileges the answer is whether something changed: true for a role the
  // user did not hold yet, false for one already in HeldRoles.
  bool GrantRole(std::u16string_view userName, std::u16string_view roleName) override;
  bool RevokeRole(std::u16string_view userName, std::u16string_view roleName) override;
  // Three flags stand side by side at the end and compile in whatever order they are given, so a
  // test should give them differing values to tell them apart in the record.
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
  void DisconnectServerSession(int32_t sessionID) override;
  void RemoveServerSession(int32_t sessionID) override;

 private:
  // Shared by ExportTable and ImportTable, which pass their own names, so a field added to the
  // transfer has to be recorded in one place only.
  void RecordTransfer(std::string_view name, const TCVNTableTransfer& transfer);
  // Does the work for GrantPrivilege and RevokePrivilege, with grant choosing the direction, so
  // both use the same form of line in HeldPrivileges and a revoke finds what a grant stored.
  TCVNPrivilegeSet ChangePrivilege(bool grant, std::u16string_view authorizationName,
                                   std::u16string_view objectName, int32_t objectType, int32_t privilege);
  // Records the call and raises when it is the one to fail.
  void Call(std::string_view name, std::initializer_list<std::u16string_view> arguments = {});
};

// The tree of a statement as the database's statement compiler parses it,
// with the declared lengths of its data types (raises the compile error).
TCVNExprTokenPtr ParseDDL(std::u16string_view sql);

}  // namespace cvn::test
