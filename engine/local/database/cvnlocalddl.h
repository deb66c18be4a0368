#pragma once
// TCVNLocalDDLDatabase: the object definition handlers' view of a local
// database manager. Each operation is the manager's own; the adaptor adds
// only what the two sides say differently: a cancel after a failed end,
// which the manager has already undone, does nothing. While an adaptor lives
// the handler writes failures into the event log, not the manager's
// operations: each failure is logged once. Used by the thread of the
// session that owns the manager.

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/exec/managers/cvnddlservices.h"
#include "engine/local/database/cvnlocaldbmgr.h"

namespace cvn {

class TCVNLocalDDLDatabase : public TCVNDDLDatabase {
 public:
  explicit TCVNLocalDDLDatabase(TCVNLocalDatabaseManager& database) noexcept
      : FDatabase(database), FManagerLogged(database.LogsDefinitionFailures()) {
    database.SetLogsDefinitionFailures(false);
  }
  ~TCVNLocalDDLDatabase() override { FDatabase.SetLogsDefinitionFailures(FManagerLogged); }
  TCVNLocalDDLDatabase(const TCVNLocalDDLDatabase&) = delete;
  TCVNLocalDDLDatabase& operator=(const TCVNLocalDDLDatabase&) = delete;

  TCVNCatalog& Catalog() override { return FDatabase.Catalog(); }
  std::unique_ptr<TCVNBaseTable> BeginCreateTable(std::u16string_view newTableName) override;
  std::unique_ptr<TCVNBaseTable> BeginCreateTemporaryTable(std::u16string_view newTableName,
                                                           bool sessionScope) override;
  void EndCreateTable(std::unique_ptr<TCVNBaseTable> newTable) override;
  void EndCreateTemporaryTable(std::unique_ptr<TCVNBaseTable> newTable) override;
  void CancelCreateTable(std::unique_ptr<TCVNBaseTable> newTable) override;
  void CancelCreateTemporaryTable(std::unique_ptr<TCVNBaseTable> newTable) override;
  // WITH NO DATA leaves the new table empty.
  void FillTableFromQuery(std::u16string_view tableName, TCVNExprToken& query, bool withData) override;
  // The update file is read from the store as the session opens it for an
  // import (a local store the current user sees). A load stopped through
  // the progress fails the statement, which then drops the table.
  void LoadUpdatesIntoTable(std::u16string_view updatesName, std::u16string_view storeName,
                            std::u16string_view tableName) override;
  void LoadPublishedUpdatesIntoTable(const std::vector<std::u16string>& tablesToLoad,
                                     std::u16string_view tableName) override;
  TCVNBaseTable& BeginAlterTable(std::u16string_view existingTableName) override;
  std::unique_ptr<TCVNBaseTable> CreateMaintenanceTable(TCVNBaseTable& existingTable) override;
  void EndAlterTable(TCVNBaseTable& existingTable, std::unique_ptr<TCVNBaseTable> newTable) override;
  void CancelAlterTable(TCVNBaseTable& existingTable, std::unique_ptr<TCVNBaseTable> newTable) override;
  void DropTable(std::u16string_view tableName) override;
  void RenameTable(std::u16string_view existingTableName, std::u16string_view newTableName) override;
  std::unique_ptr<TCVNIndex> BeginCreateIndex(std::u16string_view tableName, TCVNVirtualTable*& existingTable,
                                              std::u16string_view newIndexName) override;
  void EndCreateIndex(TCVNVirtualTable& existingTable, std::unique_ptr<TCVNIndex> newIndex,
                      bool backupFile) override;
  void CancelCreateIndex(TCVNVirtualTable& existingTable, std::unique_ptr<TCVNIndex> newIndex) override;
  std::unique_ptr<TCVNIndex> BeginAlterIndex(std::u16string_view tableName, TCVNVirtualTable*& existingTable,
                                             std::u16string_view existingIndexName,
                                             TCVNIndex*& existingIndex) override {
    return FDatabase.BeginAlterIndex(tableName, existingTable, existingIndexName, existingIndex);
  }
  void EndAlterIndex(TCVNVirtualTable& existingTable, TCVNIndex& existingIndex,
                     std::unique_ptr<TCVNIndex> newIndex, bool backupFile) override {
    FDatabase.EndAlterIndex(existingTable, existingIndex, std::move(newIndex), backupFile);
  }
  void CancelAlterIndex(TCVNVirtualTable& existingTable, TCVNIndex& existingIndex,
                        std::unique_ptr<TCVNIndex> newIndex) override {
    if (newIndex) FDatabase.CancelAlterIndex(existingTable, existingIndex, std::move(newIndex));
  }
  void DropIndex(std::u16string_view tableName, std::u16string_view indexName, bool backupFile) override;
  void RenameIndex(std::u16string_view tableName, std::u16string_view indexName,
                   std::u16string_view newIndexName) override;
  std::unique_ptr<TCVNTrigger> BeginCreateTrigger(std::u16string_view tableName,
                                                  TCVNVirtualTable*& existingTable,
                                                  std::u16string_view newTriggerName) override;
  // A trigger whose PositionChanged is set goes to its Position.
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
  void EnableTrigger(std::u16string_view tableName, std::u16string_view triggerName) override {
    FDatabase.EnableTrigger(tableName, triggerName);
  }
  void DisableTrigger(std::u16string_view tableName, std::u16string_view triggerName) override {
    FDatabase.DisableTrigger(tableName, triggerName);
  }
  void EnableTriggers(std::u16string_view tableName) override { FDatabase.EnableTriggers(tableName); }
  void DisableTriggers(std::u16string_view tableName) override { FDatabase.DisableTriggers(tableName); }
  void EnableDefaults(std::u16string_view tableName) override { FDatabase.EnableDefaults(tableName); }
  void DisableDefaults(std::u16string_view tableName) override { FDatabase.DisableDefaults(tableName); }
  void EnableGenerated(std::u16string_view tableName) override { FDatabase.EnableGenerated(tableName); }
  void DisableGenerated(std::u16string_view tableName) override { FDatabase.DisableGenerated(tableName); }
  void DropTrigger(std::u16string_view tableName, std::u16string_view triggerName) override;
  void RenameTrigger(std::u16string_view tableName, std::u16string_view triggerName,
                     std::u16string_view newTriggerName) override;
  void DropView(std::u16string_view viewName) override;
  void RenameView(std::u16string_view existingViewName, std::u16string_view newViewName) override;
  void DropFunction(std::u16string_view functionName) override;
  void RenameFunction(std::u16string_view functionName, std::u16string_view newFunctionName) override;
  void DropProcedure(std::u16string_view procedureName) override;
  void RenameProcedure(std::u16string_view procedureName, std::u16string_view newProcedureName) override;

 private:
  TCVNLocalDatabaseManager& FDatabase;
  // Whether the manager logged its definition failures before.
  bool FManagerLogged;
  // The last EndAlterTable failed (and undid its change).
  bool FAlterEndFailed = false;
  // The table the statement created: a drop of it is the statement taking
  // it back.
  std::u16string FCreatedTableName;

  TCVNPrivilegeSet GrantPrivilege(std::u16string_view authorizationName, std::u16string_view objectName,
                                  int32_t objectType, int32_t privilegeToGrant) override;
  TCVNPrivilegeSet RevokePrivilege(std::u16string_view authorizationName, std::u16string_view objectName,
                                   int32_t objectType, int32_t privilegeToRevoke) override;
  bool VerifyTable(std::u16string_view tableName, bool structureOnly) override;
  bool RepairTable(std::u16string_view tableName, bool structureOnly) override;
  void OptimizeTable(std::u16string_view tableName, std::u16string_view indexName, bool backupFiles) override;
  // The migrator of the configuration by name (401 when missing) run into
  // the database with the statement's parameter values.
  void Migrate(std::u16string_view migratorName, TCVNExprToken& parameters, bool migrateData,
               std::u16string_view startTableName) override;
  // The table's (or view's) rows to and from a file of a store that the
  // session opens: a cursor on the table, checked for SELECT (export) or
  // INSERT (import), through the storage layer's transfer. An import stopped
  // through the progress keeps the rows it inserted.
  void ExportTable(const TCVNTableTransfer& transfer) override;
  void ImportTable(const TCVNTableTransfer& transfer) override;
  void TransferTable(const TCVNTableTransfer& transfer, bool import);
  void EmptyTable(std::u16string_view tableName, bool ignoreConstraints) override {
    FDatabase.EmptyTable(tableName, ignoreConstraints);
  }
};

// The session side of the object definition handlers for a database whose
// session has none of its own: failures go to the session's event log, and
// the statements on configuration objects are refused (401). Used by the
// thread of the session that owns it.
class TCVNLocalDDLSession : public TCVNDDLSession {
 public:
  explicit TCVNLocalDDLSession(TCVNDatabaseSession& session) noexcept : FSession(session) {}

  void LogException(const std::exception& error, int32_t functionCode) override {
    FSession.LogException(error, functionCode);
  }
  std::unique_ptr<TCVNUser> BeginCreateUser(std::u16string_view) override { Refuse(u"CREATE USER"); }
  void EndCreateUser(std::unique_ptr<TCVNUser>) override { Refuse(u"CREATE USER"); }
  void CancelCreateUser(std::unique_ptr<TCVNUser>) override {}
  TCVNUser& BeginAlterUser(std::u16string_view) override { Refuse(u"ALTER USER"); }
  void EndAlterUser(TCVNUser&) override { Refuse(u"ALTER USER"); }
  void CancelAlterUser(TCVNUser&) override {}
  std::unique_ptr<TCVNRole> BeginCreateRole(std::u16string_view) override { Refuse(u"CREATE ROLE"); }
  void EndCreateRole(std::unique_ptr<TCVNRole>) override { Refuse(u"CREATE ROLE"); }
  void CancelCreateRole(std::unique_ptr<TCVNRole>) override {}
  TCVNRole& BeginAlterRole(std::u16string_view) override { Refuse(u"ALTER ROLE"); }
  void EndAlterRole(TCVNRole&) override { Refuse(u"ALTER ROLE"); }
  void CancelAlterRole(TCVNRole&) override {}
  void DropDatabase(std::u16string_view, bool) override { Refuse(u"DROP DATABASE"); }
  void DropStore(std::u16string_view, bool) override { Refuse(u"DROP STORE"); }
  void DropUser(std::u16string_view) override { Refuse(u"DROP USER"); }
  void DropRole(std::u16string_view) override { Refuse(u"DROP ROLE"); }
  void DropJob(std::u16string_view) override { Refuse(u"DROP JOB"); }
  void DropModule(std::u16string_view) override { Refuse(u"DROP MODULE"); }
  void DropMigrator(std::u16string_view) override { Refuse(u"DROP MIGRATOR"); }
  void DropTextFilter(std::u16string_view) override { Refuse(u"DROP TEXT FILTER"); }
  void DropWordGenerator(std::u16string_view) override { Refuse(u"DROP WORD GENERATOR"); }
  void RenameDatabase(std::u16string_view, std::u16string_view) override { Refuse(u"RENAME DATABASE"); }
  void RenameStore(std::u16string_view, std::u16string_view) override { Refuse(u"RENAME STORE"); }
  void RenameUser(std::u16string_view, std::u16string_view) override { Refuse(u"RENAME USER"); }
  void RenameRole(std::u16string_view, std::u16string_view) override { Refuse(u"RENAME ROLE"); }
  void RenameJob(std::u16string_view, std::u16string_view) override { Refuse(u"RENAME JOB"); }
  void RenameModule(std::u16string_view, std::u16string_view) override { Refuse(u"RENAME MODULE"); }
  void RenameMigrator(std::u16string_view, std::u16string_view) override { Refuse(u"RENAME MIGRATOR"); }
  void RenameTextFilter(std::u16string_view, std::u16string_view) override { Refuse(u"RENAME TEXT FILTER"); }
  void RenameWordGenerator(std::u16string_view, std::u16string_view) override {
    Refuse(u"RENAME WORD GENERATOR");
  }

 private:
  [[noreturn]] static void Refuse(std::u16string_view statement);
  TCVNDatabaseSession& FSession;
};

}  // namespace cvn
