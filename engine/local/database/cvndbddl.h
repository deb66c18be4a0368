#pragma once
// TCVNDatabaseDDL: the definition statements of one local database: the
// database's own drop and rename, and the creation, alteration, renaming and
// dropping of tables, indexes, triggers, views and routines, with EMPTY,
// VERIFY and OPTIMIZE TABLE, GRANT and REVOKE, ENABLE and DISABLE, and the
// temporary views of derived tables. Part of a local database manager, which
// hands it its session, database, files, catalog, lock and table managers,
// and reaches back to the manager only through TCVNDatabaseDDLHost; used by
// the session's thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/catalog/security/cvnprivilege.h"
#include "engine/catalog/tables/cvnalterstate.h"

namespace cvn {

class TCVNBaseTable;
class TCVNCatalog;
class TCVNCatalogManager;
class TCVNConfigObject;
class TCVNDatabaseContainer;
class TCVNDatabaseLockManager;
class TCVNDatabaseSession;
class TCVNDatabaseTableManager;
class TCVNDatabaseTableManagers;
class TCVNDatabaseTableSession;
class TCVNFileManager;
class TCVNIndex;
class TCVNJournalCycle;
class TCVNRollbackJournal;
class TCVNRoutine;
class TCVNTableEvaluator;
class TCVNTrigger;
class TCVNView;
class TCVNVirtualTable;

// The kinds of object that GRANT and REVOKE name.
enum TCVNPrivilegedCatalogObjectType : int32_t { otTable = 0, otView = 1, otProcedure = 2, otFunction = 3 };

// What the definition statements need of their database manager: its
// session, catalog and checks, the open and close of its tables' managers,
// the change counts a statement moves, and the file work of table
// maintenance (which a manager may do its own way).
class TCVNDatabaseDDLHost {
 public:
  virtual TCVNDatabaseSession& Session() = 0;
  virtual TCVNCatalog& Catalog() = 0;
  virtual TCVNCatalogManager& CatalogManager() = 0;
  virtual void NoteCatalogChange() noexcept = 0;
  virtual void BeginDefinitionChange() noexcept = 0;
  virtual void EndDefinitionChange() noexcept = 0;
  virtual bool LogsDefinitionFailures() const noexcept = 0;
  virtual void CheckOpen(std::u16string_view operation) const = 0;
  virtual void CheckNotReadOnly(std::u16string_view operation) const = 0;
  virtual void CheckNotInTransaction(std::u16string_view operation) const = 0;
  virtual std::u16string DatabaseFolder() const = 0;
  virtual TCVNRollbackJournal* Journal() = 0;
  virtual bool LockDatabase(TCVNLockType databaseLockType) = 0;
  virtual void UnlockDatabase(TCVNLockType databaseLockType) = 0;
  virtual void ClearCachedManagers(bool freeManagers) = 0;
  virtual TCVNVirtualTable& FindVirtualTable(std::u16string_view schemaName,
                                             std::u16string_view tableName) = 0;
  virtual TCVNDatabaseTableManager& OpenTableManager(TCVNBaseTable& table, TCVNLockType lockType) = 0;
  virtual void CloseTableManager(TCVNDatabaseTableManager& manager) = 0;
  virtual void ResolveConstraintTables(TCVNDatabaseTableManager& manager) = 0;
  virtual void RemoveObjectManager(TCVNConfigObject& object) noexcept = 0;
  virtual TCVNTableEvaluator& TableEvaluator() = 0;
  virtual std::unique_ptr<TCVNDatabaseTableSession> NewRebuildTableSession(bool temporaryTables) = 0;
  // The file work of table maintenance (see TCVNDatabaseDDL's own).
  virtual bool BuildTableIndex(TCVNDatabaseTableManager& manager, int32_t indexNumber) = 0;
  virtual bool RebuildTableIndex(TCVNDatabaseTableManager& manager, int32_t indexNumber) = 0;
  virtual bool DropTableIndex(TCVNDatabaseTableManager& manager, int32_t indexNumber) = 0;
  virtual bool RebuildAlteredTable(TCVNDatabaseTableManager& existing, TCVNBaseTable& newTable,
                                   std::unique_ptr<TCVNJournalCycle>& swap) = 0;
  virtual void DropAlterBackupCopies(TCVNBaseTable& table, TCVNAlterStates state, bool keepRebuiltCopies) = 0;
  virtual void RestoreAlterBackupCopies(TCVNBaseTable& table, TCVNAlterStates state) = 0;

 protected:
  ~TCVNDatabaseDDLHost() = default;
};

class TCVNDatabaseDDL {
 public:
  // Everything given is borrowed and outlives the part.
  TCVNDatabaseDDL(TCVNDatabaseDDLHost& host, TCVNDatabaseSession& session, TCVNDatabaseContainer& database,
                  TCVNFileManager& fileManager, TCVNCatalog& catalog, TCVNCatalogManager& catalogManager,
                  TCVNDatabaseLockManager& lockManager, TCVNDatabaseTableManagers& tableManagers);

  // Every operation formats its statement text ("CREATE TABLE %s"), checks
  // the database (open, writable, and not in a transaction where the
  // statement says so) and the current user's privilege, then changes the
  // catalog inside the catalog manager's update (its transaction and write
  // locks; the statement caches are emptied as it begins) and reports the
  // statement's status texts. A failure reports "did not complete", cancels
  // the update (the catalog reads back what its file holds), frees a
  // definition never added and raises again (logged with the statement's
  // function code). Creation and alteration run in three calls: Begin gives
  // a new (or copied) definition for the caller to fill, then exactly one of
  // End or Cancel follows; the catalog update stays open in between.

  // The database's files: with keepContents, or without a folder, nothing.
  // Else every table's files, the catalog, the lock file and the folder are
  // deleted (the last three also when a step before them failed).
  void Drop(bool keepContents);
  // The database object takes the new name (files and folder keep theirs);
  // refused on the exclusive lock while any session has the database open.
  void Rename(std::u16string_view newName);

  std::unique_ptr<TCVNBaseTable> BeginCreateTable(std::u16string_view newTableName);
  // Adds the table, sets its checksum, moves stale files of that name to
  // their backup copies, stores the catalog. The added table is answered.
  TCVNBaseTable& EndCreateTable(std::unique_ptr<TCVNBaseTable> newTable);
  void CancelCreateTable(std::unique_ptr<TCVNBaseTable> newTable);
  // The table of the last completed CREATE TABLE (nullptr after a cancel).
  TCVNBaseTable* LastCreatedTable() const noexcept { return FLastCreatedTable; }
  void ClearLastCreatedTable() noexcept { FLastCreatedTable = nullptr; }
  // The table to alter; the caller builds the altered copy (MakeAlterCopy)
  // with its alter state and ends or cancels with it.
  TCVNBaseTable& BeginAlterTable(std::u16string_view existingTableName);
  // A maintenance copy of the table (a temporary table holding its
  // definition and ID) for the caller to change.
  std::unique_ptr<TCVNBaseTable> MakeAlterCopy(TCVNBaseTable& existingTable);
  // Rebuilds or checks the files as the copy's alter state asks, then the
  // table takes over the copy's definition and the catalog is stored with
  // the new checksum in the files. A failure leaves files and catalog as
  // they were.
  void EndAlterTable(TCVNBaseTable& existingTable, std::unique_ptr<TCVNBaseTable> newTable);
  void CancelAlterTable(TCVNBaseTable& existingTable, std::unique_ptr<TCVNBaseTable> newTable);
  // undoingCreate: the statement that created the table takes it back (its
  // rows could not be filled in), which asks no DROP privilege of its creator.
  void DropTable(std::u16string_view tableName, bool undoingCreate = false);
  void RenameTable(std::u16string_view existingTableName, std::u16string_view newTableName);
  // Deletes every row. Refused (1004 naming the foreign key) while rows of
  // another table refer to the table's keys, unless ignoreConstraints (an
  // administrator's). Answers whether the table was emptied.
  bool EmptyTable(std::u16string_view existingTableName, bool ignoreConstraints);
  // VERIFY TABLE, or with repair REPAIR TABLE: the table's files checked
  // (and mended) while it is held exclusively, outside any transaction.
  // Answers whether errors were found; a stopped check reports failure.
  bool VerifyTable(std::u16string_view tableName, bool repair, bool structureOnly);
  // OPTIMIZE TABLE: the live rows rewritten in the order of the index
  // (empty name: the primary key) into new files that take the table's
  // place; the replaced files stay as backup copies with backupFiles. A
  // failure or a stop leaves the table's files as they were.
  void OptimizeTable(std::u16string_view tableName, std::u16string_view indexName, bool backupFiles);

  // Indexes of a table (or a view, where only the catalog changes).
  // existingTable is set to the table the index belongs to.
  std::unique_ptr<TCVNIndex> BeginCreateIndex(std::u16string_view tableName, TCVNVirtualTable*& existingTable,
                                              std::u16string_view newIndexName);
  // Builds the index into the table's index file (kept as a backup copy
  // until the catalog and the checksum are written; then dropped unless
  // backupFile) and stores the catalog.
  void EndCreateIndex(TCVNVirtualTable& existingTable, std::unique_ptr<TCVNIndex> newIndex, bool backupFile);
  void CancelCreateIndex(TCVNVirtualTable& existingTable, std::unique_ptr<TCVNIndex> newIndex);
  // A copy of the index to change; existingIndex is set to the index.
  std::unique_ptr<TCVNIndex> BeginAlterIndex(std::u16string_view tableName, TCVNVirtualTable*& existingTable,
                                             std::u16string_view existingIndexName,
                                             TCVNIndex*& existingIndex);
  void EndAlterIndex(TCVNVirtualTable& existingTable, TCVNIndex& existingIndex,
                     std::unique_ptr<TCVNIndex> newIndex, bool backupFile);
  void CancelAlterIndex(TCVNVirtualTable& existingTable, TCVNIndex& existingIndex,
                        std::unique_ptr<TCVNIndex> newIndex);
  void DropIndex(std::u16string_view tableName, std::u16string_view indexName, bool backupFile);
  void RenameIndex(std::u16string_view tableName, std::u16string_view indexName,
                   std::u16string_view newIndexName);

  // Triggers; the table's manager is held exclusively from Begin to End or
  // Cancel. A position puts the new trigger there (0 when negative, the end
  // when beyond it); without one it is appended.
  std::unique_ptr<TCVNTrigger> BeginCreateTrigger(std::u16string_view tableName,
                                                  TCVNVirtualTable*& existingTable,
                                                  std::u16string_view newTriggerName);
  void EndCreateTrigger(TCVNVirtualTable& existingTable, std::unique_ptr<TCVNTrigger> newTrigger,
                        std::optional<int32_t> position = std::nullopt);
  void CancelCreateTrigger(TCVNVirtualTable& existingTable, std::unique_ptr<TCVNTrigger> newTrigger);
  std::unique_ptr<TCVNTrigger> BeginAlterTrigger(std::u16string_view tableName,
                                                 TCVNVirtualTable*& existingTable,
                                                 std::u16string_view existingTriggerName,
                                                 TCVNTrigger*& existingTrigger);
  void EndAlterTrigger(TCVNVirtualTable& existingTable, TCVNTrigger& existingTrigger,
                       std::unique_ptr<TCVNTrigger> newTrigger);
  void CancelAlterTrigger(TCVNVirtualTable& existingTable, TCVNTrigger& existingTrigger,
                          std::unique_ptr<TCVNTrigger> newTrigger);
  void DropTrigger(std::u16string_view tableName, std::u16string_view triggerName);
  void RenameTrigger(std::u16string_view tableName, std::u16string_view triggerName,
                     std::u16string_view newTriggerName);

  // Views; an altered view is held exclusively from Begin to End or Cancel.
  std::unique_ptr<TCVNView> BeginCreateView(std::u16string_view newViewName);
  void EndCreateView(std::unique_ptr<TCVNView> newView);
  void CancelCreateView(std::unique_ptr<TCVNView> newView);
  std::unique_ptr<TCVNView> BeginAlterView(std::u16string_view existingViewName, TCVNView*& existingView);
  void EndAlterView(TCVNView& existingView, std::unique_ptr<TCVNView> newView);
  void CancelAlterView(TCVNView& existingView, std::unique_ptr<TCVNView> newView);
  void DropView(std::u16string_view viewName);
  void RenameView(std::u16string_view existingViewName, std::u16string_view newViewName);

  // Functions and procedures; an altered routine is held exclusively from
  // Begin to End or Cancel.
  std::unique_ptr<TCVNRoutine> BeginCreateFunction(std::u16string_view newFunctionName);
  std::unique_ptr<TCVNRoutine> BeginCreateProcedure(std::u16string_view newProcedureName);
  void EndCreateRoutine(std::unique_ptr<TCVNRoutine> newRoutine);
  void CancelCreateRoutine(std::unique_ptr<TCVNRoutine> newRoutine);
  std::unique_ptr<TCVNRoutine> BeginAlterFunction(std::u16string_view functionName,
                                                  TCVNRoutine*& existingRoutine);
  std::unique_ptr<TCVNRoutine> BeginAlterProcedure(std::u16string_view procedureName,
                                                   TCVNRoutine*& existingRoutine);
  void EndAlterRoutine(TCVNRoutine& existingRoutine, std::unique_ptr<TCVNRoutine> newRoutine);
  void CancelAlterRoutine(TCVNRoutine& existingRoutine, std::unique_ptr<TCVNRoutine> newRoutine);
  void DropFunction(std::u16string_view functionName);
  void DropProcedure(std::u16string_view procedureName);
  void RenameFunction(std::u16string_view functionName, std::u16string_view newFunctionName);
  void RenameProcedure(std::u16string_view procedureName, std::u16string_view newProcedureName);

  // GRANT and REVOKE of an object privilege (a privilege number, or prAll
  // for every one) to or from a user or role; administrators only. Each
  // answers the privileges it really added or removed.
  TCVNPrivilegeSet GrantPrivilege(std::u16string_view authorizationName, std::u16string_view objectName,
                                  TCVNPrivilegedCatalogObjectType objectType, int32_t privilegeToGrant);
  TCVNPrivilegeSet RevokePrivilege(std::u16string_view authorizationName, std::u16string_view objectName,
                                   TCVNPrivilegedCatalogObjectType objectType, int32_t privilegeToRevoke);

  // ENABLE and DISABLE of a table's triggers, defaults and generated
  // columns: they change this session's copy of the catalog only (until it
  // is read again from its file), need the Alter privilege on the table and
  // an open database, writable or not.
  void EnableTrigger(std::u16string_view tableName, std::u16string_view triggerName);
  void DisableTrigger(std::u16string_view tableName, std::u16string_view triggerName);
  void EnableTriggers(std::u16string_view tableName);
  void DisableTriggers(std::u16string_view tableName);
  void EnableDefaults(std::u16string_view tableName);
  void DisableDefaults(std::u16string_view tableName);
  void EnableGenerated(std::u16string_view tableName);
  void DisableGenerated(std::u16string_view tableName);

  // The catalog's events for a derived table's temporary view.
  void AddTemporaryView(TCVNView& view);
  void RemoveTemporaryView(TCVNView& view);

  // The file work of table maintenance behind the DDL, as the host does it
  // unless a manager of its own stands in (the statements call the host's): each
  // answers false when its progress check stopped it. BuildTableIndex builds
  // the index at indexNumber (already in the table's list) into the open
  // index file; RebuildTableIndex does so again after ALTER INDEX;
  // DropTableIndex frees the index's pages and record (still in the list).
  bool BuildTableIndex(TCVNDatabaseTableManager& manager, int32_t indexNumber);
  bool RebuildTableIndex(TCVNDatabaseTableManager& manager, int32_t indexNumber);
  bool DropTableIndex(TCVNDatabaseTableManager& manager, int32_t indexNumber);
  // The rebuild of an ALTER TABLE (the copy's alter state holds asRebuild):
  // writes the new files and swaps them in, keeping the replaced ones as
  // backup copies. The swap opens Swap, the journal cycle in which the
  // caller then writes the new catalog and checksums and which it commits:
  // a crash or failure before that commit puts the old files back under
  // their names (with no journal, RestoreAlterBackupCopies does after a
  // failure). The copies go (DropAlterBackupCopies) only after the commit.
  bool RebuildAlteredTable(TCVNDatabaseTableManager& existing, TCVNBaseTable& newTable,
                           std::unique_ptr<TCVNJournalCycle>& swap);
  // state is the copy's alter state; keepRebuiltCopies its wish to keep the
  // replaced files (only the copies of the kinds not rebuilt go then).
  void DropAlterBackupCopies(TCVNBaseTable& table, TCVNAlterStates state, bool keepRebuiltCopies);
  void RestoreAlterBackupCopies(TCVNBaseTable& table, TCVNAlterStates state);
  // Every temporary view of the session, last to first (database close).
  void DropAllTemporaryViews();
  // At the first open: when the collation version recorded beside the files
  // ("CVNDatabase.CVNColl") is missing or not the running one, every
  // locale-collated index of every table is rebuilt (with progress), then
  // the running version is recorded. A cancelled rebuild records nothing, so
  // the next open tries again.
  void RebuildCollatedIndexesOnVersionChange();

 private:
  // Whether the table of that name is a session's own temporary table.
  bool FindTableScope(std::u16string_view tableName);
  // 1004 naming the first foreign key of another table whose rows refer to
  // the table's keys.
  void RefuseReferencedRows(TCVNBaseTable& table);
  // An object held exclusively across a statement: a table through its
  // manager (opened), a view or routine by its object lock. Release closes
  // and forgets the table's manager, so that the next open follows the
  // changed definition.
  void HoldExclusive(TCVNConfigObject& object);
  void ReleaseExclusive(TCVNConfigObject& object) noexcept;
  // The checks of a statement on a table's index or trigger: open (and
  // writable), and for a table that is not the session's own, no
  // transaction and the privilege on the table. Under a catalog read.
  TCVNVirtualTable& BeginTableObjectStatement(std::u16string_view tableName, std::u16string_view operation,
                                              int32_t privilege, bool writes);
  // A new checksum, the catalog stored (store) and the checksum written into
  // the open files; when either write fails the catalog file and the index
  // file's copy (indexCopied) are restored. The index file's copy goes
  // after success unless keepIndexCopy.
  void StoreTableChange(TCVNBaseTable& table, TCVNDatabaseTableManager& manager, bool indexCopied,
                        bool keepIndexCopy, const std::function<void()>& store);
  std::unique_ptr<TCVNRoutine> BeginCreateRoutine(std::u16string_view newRoutineName, bool function);
  std::unique_ptr<TCVNRoutine> BeginAlterRoutine(std::u16string_view routineName, bool function,
                                                 TCVNRoutine*& existingRoutine);
  void DropRoutine(std::u16string_view routineName, bool function);
  void RenameRoutine(std::u16string_view routineName, std::u16string_view newRoutineName, bool function);
  TCVNPrivilegeSet ChangePrivilege(bool grant, std::u16string_view authorizationName,
                                   std::u16string_view objectName, TCVNPrivilegedCatalogObjectType objectType,
                                   int32_t privilege);
  // One ENABLE or DISABLE: operation names it, change does it on the table
  // under a catalog read and answers the completion text.
  void ChangeTableState(std::u16string_view tableName, std::u16string_view operation, int32_t functionCode,
                        const std::function<std::u16string(TCVNVirtualTable&)>& change);
  // Drops the table manager made for an alteration's copy of a table (the
  // tables that the copy's foreign keys refer to list the copy as theirs
  // while the alteration runs), before the copy goes.
  void ForgetAlterCopy(TCVNBaseTable& copy);

  TCVNDatabaseDDLHost& FHost;
  TCVNDatabaseSession& FSession;
  TCVNDatabaseContainer& FDatabase;
  TCVNFileManager& FFileManager;
  TCVNCatalog* FCatalog;
  TCVNCatalogManager* FCatalogManager;
  TCVNDatabaseLockManager* FLockManager;
  TCVNDatabaseTableManagers* FTableManagers;
  TCVNBaseTable* FLastCreatedTable = nullptr;
};

}  // namespace cvn
