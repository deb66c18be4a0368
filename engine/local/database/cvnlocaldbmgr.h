#pragma once
// TCVNLocalDatabaseManager: one open database of one local session. It owns
// the database's catalog (read from and written to the catalog file through
// its TCVNCatalogManager), the database's lock file, its rollback journal,
// the table managers of the tables in use, and the session's temporary
// tables of the database. Opening and closing are counted: the session keeps
// one manager per database and every OPEN DATABASE of the session counts one
// more use until the last close.
//
// Opening creates a missing database folder and a missing catalog file, with
// one warning event each (function code 33) for a database that is neither a
// system object nor temporary. Every public operation builds a short
// statement text ("OPEN TABLE %s") first, so that errors 402 to 404 name it.
//
// Views and routines are opened through their managers (engine/local/views),
// one per object in use. The information tables of the schema "Information"
// are filled for the session's user when opened. Index builds and table
// rebuilds of DDL go through the table managers (BuildTableIndex,
// RebuildTableIndex, RebuildAlteredTable).
//
// A database manager belongs to one session and is used by one thread at a
// time; other sessions and processes meet it only through the lock file, the
// catalog file's update counter and the table files.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/routines/cvnroutine.h"
#include "engine/catalog/tables/cvnbasetable.h"
#include "engine/catalog/views/cvnview.h"
#include "engine/exec/managers/cvnexecdatabase.h"
#include "engine/exec/managers/cvnmanagers.h"
#include "engine/exec/results/cvnresulttable.h"
#include "engine/exec/scripts/cvnscriptmgr.h"
#include "engine/exec/statements/cvnproceduremgr.h"
#include "engine/exec/statements/cvnstatementmgr.h"
#include "engine/exec/values/cvnstmtcache.h"
#include "engine/local/database/cvncatalogmgr.h"
#include "engine/local/database/cvndbbackup.h"
#include "engine/local/database/cvndbcaches.h"
#include "engine/local/database/cvndbddl.h"
#include "engine/local/database/cvndbinfo.h"
#include "engine/local/database/cvndbsession.h"
#include "engine/local/database/cvndbtables.h"
#include "engine/local/database/cvndbupdates.h"
#include "engine/local/locks/cvnlockmgr.h"
#include "engine/local/views/cvnviewdatabase.h"
#include "engine/storage/services/cvncachedupdates.h"
#include "engine/storage/tables/cvnjournal.h"

namespace cvn {

class TCVNCursor;
class TCVNLocalDDLSession;
class TCVNLocalMemoryResult;
class TCVNLocalStoreManager;
class TCVNMigrator;
class TCVNParamValues;
class TCVNRoutine;
class TCVNRoutineManager;
class TCVNRoutineManagers;
class TCVNSelectedConfigObjects;
class TCVNTrigger;
class TCVNView;
class TCVNViewManager;
class TCVNViewManagers;
class TCVNVirtualTableManager;

// The names of the default schema and of the information tables' schema.
inline constexpr std::u16string_view CVN_DEFAULT_SCHEMA_NAME = u"Default";
inline constexpr std::u16string_view CVN_INFORMATION_SCHEMA_NAME = u"Information";

class TCVNLocalDatabaseManager : public TCVNDatabaseManager,
                                 public TCVNExecutionDatabase,
                                 public TCVNStatementDatabase,
                                 public TCVNTableReferenceHost,
                                 public TCVNScriptDatabase,
                                 public TCVNViewDatabase {
 public:
  // Builds the catalog (a child of the database, attached to it while the
  // manager lives), the lock manager (which takes over the session's slot of
  // the configuration's lock file when the configuration is on disk or
  // isolated in memory) and the catalog manager. Nothing is opened.
  // Requires: database, file manager and session outlive the manager.
  TCVNLocalDatabaseManager(TCVNDatabaseContainer& databaseToManage, TCVNFileManager& fileManagerToUse,
                           TCVNDatabaseSession& sessionToUse, bool createSchemaInformation);
  // Close(true), errors dropped; the database's catalog is detached.
  ~TCVNLocalDatabaseManager() override;

  TCVNDatabaseSession& Session() const noexcept { return FSession; }
  TCVNDatabaseContainer& Database() const noexcept { return FDatabase; }
  TCVNCatalog& Catalog() const noexcept { return *FCatalog; }
  TCVNDatabaseLockManager& LockManager() const noexcept { return *FLockManager; }
  TCVNFileManager& FileManager() const noexcept { return FFileManager; }
  TCVNCatalogManager& CatalogManager() const noexcept { return *FCatalogManager; }
  int32_t UseCount() const noexcept { return FUseCount; }
  bool CreateSchemaInformation() const noexcept { return FCreateSchemaInformation; }
  // The database's rollback journal while open (nullptr for a memory database).
  TCVNRollbackJournal* Journal() const noexcept { return FJournal.get(); }
  TCVNTableEvaluator& TableEvaluator() const { return FSession.TableEvaluator(); }
  // The table sessions of the stored tables and of the temporary tables.
  TCVNDatabaseTableSession& TableSession() noexcept { return FTableSession; }
  TCVNDatabaseTableSession& TemporaryTableSession() noexcept { return FTemporaryTableSession; }
  TCVNDatabaseTableSession& ResultTableSession() noexcept { return FResultTableSession; }
  TCVNDatabaseTableManagers& TableManagers() noexcept { return *FTableManagers; }

  // ---- Files -----------------------------------------------------------------------------
  // The database folder: the database's path when absolute, else the
  // configuration path followed by it. On a memory file manager a key of the
  // session names (with session isolation) and the database name. Ends in "/"
  // unless empty.
  std::u16string DatabaseFolder() const;
  // A relative path prefixed with the database folder; an absolute one as it stands.
  std::u16string GetFullFileName(std::u16string_view path) const;
  // The file manager of a schema's tables: the database's for no name or
  // "Default", the configuration database's for "Information", else nullptr.
  TCVNFileManager* GetSchemaFileManager(std::u16string_view schemaName) const;

  // ---- Open and close --------------------------------------------------------------------
  // Counted; every call takes the database lock again (ltNone, ltShared or
  // ltExclusive). A failed first open leaves the files closed.
  void Open(int32_t databaseLockType) override;
  TCVNExecutionDatabase* AsExecutionDatabase() override { return this; }
  // Counts one use off; closes for real at the last (or at once with
  // forceClose): rolls back a transaction, resets and closes the managers,
  // drops the session's temporary views and tables, unlocks, and closes the
  // catalog and lock files. A failing step does not stop the later ones; the
  // first error is logged (function code 34) and raised at the end.
  void Close(bool forceClose) override;
  // The lock manager's lock of the database object (the object's own wait).
  // LockDatabase answers whether the lock was newly taken; ltNone does nothing.
  bool LockDatabase(TCVNLockType databaseLockType);
  void UnlockDatabase(TCVNLockType databaseLockType);

  // ---- Tables ----------------------------------------------------------------------------
  // An indexed cursor on the table (its first primary-key index active), in
  // the database's cursor table. Function code 123.
  TCVNCursor* OpenTable(std::u16string_view schemaName, std::u16string_view tableName, bool openReadOnly,
                        bool openExclusive) override;
  // A row-order cursor on the table, always shared.
  TCVNCursor* OpenQueryTable(std::u16string_view schemaName, std::u16string_view tableName,
                             bool openReadOnly);
  // The opened manager of a table (shared, or exclusive), with one use the
  // caller hands back through CloseTableManager (a cursor hands back its own
  // when it goes). A view is refused (401): see OpenVirtualTableManager.
  // Under a catalog read.
  TCVNDatabaseTableManager& OpenVirtualTable(std::u16string_view schemaName, std::u16string_view tableName,
                                             bool exclusive);
  // One use handed back: Close(false, true, true) of the manager.
  void CloseTableManager(TCVNDatabaseTableManager& manager);
  // The manager of a table while the list holds one; nullptr otherwise.
  TCVNDatabaseTableManager* FindTableManager(TCVNBaseTable& table) const;

  // The routine manager of a procedure or function (a function first when
  // both have the name), opened with a shared lock: one use, given back by
  // CloseRoutine. A missing routine is the catalog's 401.
  virtual TCVNRoutineManager* OpenRoutine(std::u16string_view schemaName, std::u16string_view routineName);
  void CloseRoutine(TCVNRoutineManager& manager);

  // ---- Views and routines (cvndbviews.cpp) -----------------------------------------------
  // The manager of a table or view by schema and name, opened (one use;
  // shared, or exclusive when asked): a view's manager has its query ready.
  // CloseVirtualTableManager gives the use back.
  TCVNVirtualTableManager& OpenVirtualTableManager(std::u16string_view schemaName,
                                                   std::u16string_view tableName, bool exclusive) override;
  void CloseVirtualTableManager(TCVNVirtualTableManager& manager) override;
  // TCVNViewDatabase: the managers of views and routines work for this
  // database, and their objects' managers share its stored tables' host.
  TCVNExecutionDatabase& ViewExecutionDatabase() override { return *this; }
  TCVNSchemaObjectHost& ViewObjectHost() override { return FTableSession; }
  TCVNTableReferenceHost& ViewTableReferenceHost() override { return *this; }
  TCVNViewManagers& ViewManagers() noexcept { return *FViewManagers; }
  TCVNRoutineManagers& RoutineManagers() noexcept { return *FRoutineManagers; }

  // ---- Temporary tables ------------------------------------------------------------------
  // A new temporary table of the default schema, to be filled by the caller
  // and ended or cancelled. sessionScope: CREATE TEMPORARY TABLE (open and
  // writable database checked; the given name); else an internal table named
  // tableName plus the first free counter (1, 2, 3 ...). Either way its files
  // take a unique internal name and live in the engine's private temporary
  // folder.
  std::unique_ptr<TCVNBaseTable> BeginCreateTemporaryTable(std::u16string_view tableName, bool sessionScope);
  // The steps of BeginCreateTemporaryTable: a new temporary table of the
  // current user (all privileges granted), and its names.
  std::unique_ptr<TCVNBaseTable> NewTemporaryTable();
  void NameTemporaryTable(TCVNBaseTable& table, std::u16string_view tableName, bool sessionScope);
  // Validates the table, adds it to the schema's temporary tables (which
  // then own it) and makes its files.
  void EndCreateTemporaryTable(std::unique_ptr<TCVNBaseTable> newTable);
  // Frees a table never added (what BeginCreateTemporaryTable made).
  void CancelCreateTemporaryTable(std::unique_ptr<TCVNBaseTable> newTable);
  // Deletes the table's files, removes it from the temporary tables, frees
  // it and clears the reference.
  void RemoveTemporaryTable(TCVNBaseTable*& table);
  // Every temporary table of the session, last to first: files deleted,
  // removed and freed. Run when the database closes.
  void DropAllTemporaryTables();
  // The store of query result tables: a nameless internal temporary table
  // ("Result" plus a counter), created, ended (validated, stored and its
  // files made) or cancelled one at a time.
  TCVNBaseTable& BeginCreateTemporaryTable() override;
  void EndCreateTemporaryTable() override;
  void CancelCreateTemporaryTable() override;

  // ---- Other operations ------------------------------------------------------------------
  void FreeStatementManager(TCVNStatementManager*& statementManager) override;
  void FreeProcedureManager(TCVNProcedureManager*& procedureManager) override;
  // Resets every statement, procedure and script manager and cursor without
  // freeing them; the session's reset of its databases.
  void ResetManagers();
  // "Database Objects", one part per script, procedure, statement and cursor,
  // "Temporary Views/Tables", one part per temporary view and table; parts
  // separated by two CR LF.
  std::u16string GetTraceData();
  // The catalog's format version (times 10000) and character set; readable
  // while closed (the files are opened for it, a missing catalog created,
  // when the folder exists); 0 when the folder is missing or anything fails.
  int64_t CatalogVersion();
  int32_t CatalogCharacterSet();
  // Both caches of prepared managers (see ClearCachedStatementManagers).
  virtual void ClearCachedManagers(bool freeManagers);

  // ---- Transactions (cvndbtransactions.cpp) ----------------------------------------------
  // The database's transaction, over every base table of the default schema
  // (no names) or over the listed ones (a restricted transaction: the other
  // tables stay outside it and their changes are written at once). The
  // tables are locked (ltTransaction; lockTimeout -1: each object's own wait)
  // in lock-slot order, the one lock order of all sessions, and the open
  // table managers of the listed tables buffer their changes until Commit
  // writes them all in one journal cycle. Transactions do not nest (404).
  void StartTransaction(const std::vector<std::u16string>& tableNames, int32_t lockTimeout) override;
  // Writes every buffered change under the tables' write locks (to disk when
  // flush or the session's FlushWrites). keepLocks: the transaction goes on
  // with its locks and tables. A failed commit leaves the transaction active.
  void Commit(bool flush, bool keepLocks) override;
  // Drops every buffered change and ends the transaction.
  void Rollback() override;
  // The default schema's list of transaction tables: every base table (no
  // names), else the named ones (the catalog's 401 for a name that matches no
  // base table the user may see), sorted by lock slot without duplicates.
  void SetTransactionTables(const std::vector<std::u16string>& tableNames);
  void ClearTransactionTables();
  // The database object when the list holds every base table (and the files
  // are shared with other processes), else each listed table in list order;
  // a failure unlocks what was locked and travels on.
  void LockTransactionTables(TCVNLockType lockType, int32_t lockTimeout);
  void UnlockTransactionTables(TCVNLockType unlockType);

  // ---- Statements (cvndbtransactions.cpp) ------------------------------------------------
  // A statement that writes rows runs whole or not at all, in or outside the
  // transaction. Its tables are taken in as its row changes reach them
  // (EnterStatement): a table outside the transaction joins the statement,
  // locked (ltTransaction) when the statement first changes it, so that a
  // statement waits only for the tables it writes, and after the rows it
  // locks first; the outermost statement's end commits those tables in one
  // journal cycle (or rolls them back) and gives their locks back. A table
  // inside the transaction gets a savepoint, which the statement's failure
  // rolls back to. Statements nest (a trigger's or a routine's statement
  // inside another): each failure takes back that statement's changes only.
  // A failed end (the commit) has rolled the statement back when it raises.
  // A CALL or a query is such a statement too (BeginCallStatement); a
  // transaction's start, commit or rollback, or a definition, that its
  // routine runs first keeps what the calls changed so far (KeepCallChanges:
  // the joined tables committed, the savepoints given up).
  void BeginStatement() override;
  void EndStatement(bool completed) override;
  void BeginCallStatement() override;
  bool KeepCallChanges() override;
  // The table is about to change under the running statement (its table
  // session asks, see TCVNTableSession::EnterStatement); nothing when no
  // statement runs.
  void EnterStatement(TCVNDatabaseTableManager& table);
  // Whether a statement runs that takes the table in at its changes.
  bool StatementRuns(const TCVNDatabaseTableManager& table) const {
    return !FStatements.empty() && !table.Table().ResultSet();
  }

  // ---- Caches of prepared managers (cvndbcaches.h) ----------------------------------------
  // The database's caches of prepared statements and procedures: only for a
  // database that is not a system object, and each only when the session's
  // cache size for it is above 0 (nullptr otherwise). A cached manager is
  // registered among the database's managers as every prepared one is; its
  // Free hands it back to its cache instead of freeing it.
  TCVNDatabaseStatementCaches& StatementCaches() const noexcept { return *FCaches; }
  TCVNCachedStatementManagers* CachedStatementManagers() const noexcept { return FCaches->Statements(); }
  TCVNCachedProcedureManagers* CachedProcedureManagers() const noexcept { return FCaches->Procedures(); }
  // Empties a cache. Idle managers are freed (and unregistered); a manager
  // in use is no longer cached, so that its own Free frees it. freeManagers
  // false (the database's close, which frees every registered manager after)
  // does the same: a manager is freed once either way.
  void ClearCachedStatementManagers(bool freeManagers);
  void ClearCachedProcedureManagers(bool freeManagers);

  // ---- Prepared scripts (cvndbscripts.cpp) ----------------------------------------------
  // A script prepared on the database ("PREPARE SCRIPT", function code 360;
  // scripts are not cached): registered among the database's script managers
  // until FreeScriptManager, which stops a debug run and frees it (a failure
  // is logged with function code 362).
  TCVNScriptManager* PrepareScript(std::u16string_view scriptToPrepare) override;
  void FreeScriptManager(TCVNScriptManager*& scriptManager) override;
  TCVNDatabaseManager& ScriptDatabaseManager() override { return *this; }
  std::unique_ptr<TCVNCompiledExpr> CreateScript() override;
  void BeginScriptRead() override;
  void EndScriptRead() override;
  TCVNLocalExprEvaluator& ScriptEvaluator() override;
  int32_t ScriptCharacterSet() const override;
  void ReportScriptStatus(int32_t kind, uint32_t elapsedTime) override;
  void StartScriptProgress() override;
  void EndScriptProgress() override;
  uint32_t ScriptProgressTime() override;
  void ScriptFailed(const std::exception& error, int32_t functionCode) override;
  bool ScriptDebugHandled() override;
  void ScriptDebugNotification(int32_t sourceLine, const std::exception* error,
                               bool pauseOnException) override;
  void ScriptDebugCompletion(bool stopped) override;
  void ScriptDebugRunStarted(TCVNScriptManager& script) noexcept override;
  void ScriptDebugRunEnded(TCVNScriptManager& script) noexcept override;
  void CheckScriptRequest(int32_t requestCode) override;

  // ---- Prepared statements (cvndbstatements.cpp) -----------------------------------------
  // A prepared statement of the text ("PREPARE STATEMENT %s", function code
  // 250): from the statement cache when an idle manager of the same text,
  // user and database is there (a hit), else compiled anew and, with a
  // cache, added to it (a miss). A failed preparation frees the new manager
  // and leaves the cache unchanged. startLine and startColumn (when not 0)
  // are the position compile errors report.
  using TCVNDatabaseManager::PrepareStatement;
  TCVNStatementManager* PrepareStatement(std::u16string_view statementToPrepare) override;
  TCVNStatementManager* PrepareStatement(std::u16string_view statementToPrepare, int32_t startLine,
                                         int32_t startColumn) override;
  // A prepared call of the procedure (else function) of that name ("PREPARE
  // PROCEDURE %s", 260): EXECUTE is checked for the current user on every
  // prepare, a cache hit included; the call runs through OpenRoutine.
  TCVNProcedureManager* PrepareProcedure(std::u16string_view procedureToPrepare) override;
  int64_t CachedStatementHits() const noexcept { return FCaches->StatementHits(); }
  int64_t CachedStatementMisses() const noexcept { return FCaches->StatementMisses(); }
  int64_t CachedProcedureHits() const noexcept { return FCaches->ProcedureHits(); }
  int64_t CachedProcedureMisses() const noexcept { return FCaches->ProcedureMisses(); }
  // TCVNStatementDatabase: what a prepared statement asks of the database.
  TCVNCatalog& StatementCatalog() override { return *FCatalog; }
  void BeginStatementRead() override;
  void EndStatementRead() override;
  TCVNUser* StatementUser() override;
  int32_t StatementCharacterSet() const override;
  bool StatementInTransaction() const override { return InTransaction(); }
  void StatementExecuted(const std::function<std::u16string()>& text, int32_t affectedRows,
                         uint32_t elapsedTime) override;
  void StatementFailed(const std::exception& error, int32_t functionCode) override;
  void ReportCallStatus(int32_t kind, std::u16string_view typeName, uint32_t elapsedTime) override;
  void StartCallProgress() override;
  void EndCallProgress() override;
  uint32_t CallProgressTime() override;
  TCVNLocalExprEvaluator* StatementEvaluator() override { return FSession.SessionEvaluator(); }
  TCVNTableReferenceHost& StatementTableHost() override { return *this; }
  TCVNDatabaseManager& StatementDatabaseManager() override { return *this; }
  // TCVNTableReferenceHost: a statement's table, a row-order cursor on its
  // manager (which the cursor gives back when it goes). A table of another
  // database (the token's database qualifier) is opened in that database,
  // which the session opens (shared, as the current user may) and
  // CloseTableReference closes again.
  std::unique_ptr<TCVNLocalCursor> OpenTableReference(TCVNExprToken& tableToken) override;
  void CloseTableReference(TCVNExprToken& tableToken) override;
  // A cursor a statement kept open from its last run: its table or view
  // must still be visible to the current user (else 401, as a look-up
  // raises it); a view's own kept sources are checked with its owner's
  // rights, a table of another database by that database (its catalog
  // caught up first). Temporary objects are the session's own.
  void CheckKeptTableReference(TCVNExprToken& tableToken, TCVNLocalCursor& cursor) override;
  // The session's stop check: raises ECVNAbortException when the client
  // asked the statement to stop, else true.
  bool CheckProgressInterval() override;
  TCVNRoutine& FindStatementRoutine(std::u16string_view routineName) override;
  void CheckRoutineExecute(TCVNRoutine& routine, std::u16string_view operation) override;
  void CheckStatementRequest(int32_t requestCode) override;
  // The session's configuration, then this database's catalog.
  void CatchUpCatalog() override;
  void PushRoutineUser(TCVNRoutine& routine) override;
  void PopRoutineUser() override;
  void CloseStatementRoutine(TCVNRoutineManager& manager) noexcept override;
  TCVNCursor* AdoptStatementCursor(std::unique_ptr<TCVNLocalCursor> cursor, bool liveResult) override;
  void GiveCursorTableUse(TCVNLocalCursor& cursor) override;
  std::unique_ptr<TCVNDDLDatabase> StatementDDLDatabase() override;
  TCVNDDLSession* StatementDDLSession() override;
  // The rows of CREATE TABLE ... AS WITH DATA: query's result, select item i
  // into the table's visible column i. A session that stops the run fails it
  // (the caller drops the table: the statement makes all of it or nothing).
  void FillTableFromQuery(std::u16string_view tableName, TCVNExprToken& query);
  // Whether the DDL operations write their own failures into the event log
  // (not while the object definition handlers run them: those log them).
  bool LogsDefinitionFailures() const noexcept { return FLogsDefinitionFailures; }
  void SetLogsDefinitionFailures(bool value) noexcept { FLogsDefinitionFailures = value; }
  // Counts a change of the catalog's objects (a DDL statement of this
  // session, a catalog written or loaded again) in TCVNCatalog::ChangeCount:
  // what was built from the catalog before it (a one-row result's
  // definition, a query's decisions about its result) is built again.
  void NoteCatalogChange() noexcept { TCVNCatalog::NoteChange(); }
  // A DDL statement runs between these: tables go and change names inside
  // it, so the open by name remembers nothing across them.
  void BeginDefinitionChange() noexcept {
    ++FDefinitionChanges;
    FLastFound = {};
  }
  void EndDefinitionChange() noexcept {
    --FDefinitionChanges;
    FLastFound = {};
  }

  // ---- Execution (cvndbresults.cpp) ------------------------------------------------------
  // What execution asks of the database: its catalog and the result tables
  // (temporary tables marked as result sets, whose managers are
  // TCVNLocalResultTableManager). OpenResultTable takes one use of the
  // table's manager, which CloseResultTable gives back.
  TCVNCatalog& Catalog() override { return *FCatalog; }
  TCVNQueryResultTableManager& OpenResultTable(std::u16string_view schemaName, std::u16string_view tableName,
                                               TCVNResultQuery* queryManager) override;
  void CloseResultTable(TCVNQueryResultTableManager& manager, bool forceClose) override;
  void RemoveTemporaryTable(TCVNBaseTable& table) override;
  // Idle result tables: a query that goes away leaves its result table
  // emptied and open (up to kMaxIdleResultTables of them) while nothing else
  // reads it and no transaction holds it, and the next result table of the
  // same definition (columns, indexes, settings) and user is that one
  // instead of a new table. Only a table whose files hold at most
  // kMaxIdleResultTableBytes is kept (emptied files keep their size). Every
  // idle table is dropped by a catalog update (DDL), an exclusive open, a
  // restore and the close of the database.
  static constexpr size_t kMaxIdleResultTables = 8;
  static constexpr int64_t kMaxIdleResultTableBytes = 256 * 1024;
  TCVNBaseTable& EndCreateResultTable(TCVNBaseTable& begun) override;
  void ReleaseResultTable(TCVNQueryResultTableManager& manager, TCVNBaseTable& table) override;
  // A one-row result held in memory (TCVNLocalMemoryResult) in the query's
  // result shape; nullptr when the shape has an index or a BLOB column.
  TCVNMemoryResult* OpenMemoryResult(const TCVNExprToken& query, TCVNResultQuery* queryManager) override;
  size_t IdleResultTableCount() const noexcept { return FIdleResultTables.size(); }
  // The one-row result the last query left for the next (null: none).
  TCVNLocalMemoryResult* SpareMemoryResult() noexcept { return FSpareMemoryResult.get(); }
  // The result table of a query that goes while a cursor of the caller
  // still reads it stays, answering for itself, until the last such cursor
  // gives its use back; it is removed at the next result table's creation
  // or release, or with the idle ones, after that.
  //
  // Removes every idle result table and every released one nobody reads any
  // more (a failure to remove one is dropped: the table is forgotten, and
  // the close of the database removes it).
  void DropIdleResultTables() noexcept;
  size_t ReadResultTableCount() const noexcept { return FReadResultTables.size(); }

  // ---- Definition statements (cvndbddl.h) -----------------------------------------------
  // The part that runs the database's definition statements; the manager's
  // calls forward to it (see TCVNDatabaseDDL).
  TCVNDatabaseDDL& DDL() noexcept { return *FDDL; }
  void Drop(bool keepContents) { FDDL->Drop(keepContents); }
  void Rename(std::u16string_view newName) { FDDL->Rename(newName); }
  std::unique_ptr<TCVNBaseTable> BeginCreateTable(std::u16string_view newTableName) {
    return FDDL->BeginCreateTable(newTableName);
  }
  TCVNBaseTable& EndCreateTable(std::unique_ptr<TCVNBaseTable> newTable) {
    return FDDL->EndCreateTable(std::move(newTable));
  }
  void CancelCreateTable(std::unique_ptr<TCVNBaseTable> newTable) {
    FDDL->CancelCreateTable(std::move(newTable));
  }
  TCVNBaseTable& BeginAlterTable(std::u16string_view existingTableName) {
    return FDDL->BeginAlterTable(existingTableName);
  }
  std::unique_ptr<TCVNBaseTable> MakeAlterCopy(TCVNBaseTable& existingTable) {
    return FDDL->MakeAlterCopy(existingTable);
  }
  void EndAlterTable(TCVNBaseTable& existingTable, std::unique_ptr<TCVNBaseTable> newTable) {
    FDDL->EndAlterTable(existingTable, std::move(newTable));
  }
  void CancelAlterTable(TCVNBaseTable& existingTable, std::unique_ptr<TCVNBaseTable> newTable) {
    FDDL->CancelAlterTable(existingTable, std::move(newTable));
  }
  void DropTable(std::u16string_view tableName, bool undoingCreate = false) {
    FDDL->DropTable(tableName, undoingCreate);
  }
  void RenameTable(std::u16string_view existingTableName, std::u16string_view newTableName) {
    FDDL->RenameTable(existingTableName, newTableName);
  }
  bool EmptyTable(std::u16string_view existingTableName, bool ignoreConstraints) {
    return FDDL->EmptyTable(existingTableName, ignoreConstraints);
  }
  bool VerifyTable(std::u16string_view tableName, bool repair, bool structureOnly) {
    return FDDL->VerifyTable(tableName, repair, structureOnly);
  }
  void OptimizeTable(std::u16string_view tableName, std::u16string_view indexName, bool backupFiles) {
    FDDL->OptimizeTable(tableName, indexName, backupFiles);
  }
  std::unique_ptr<TCVNIndex> BeginCreateIndex(std::u16string_view tableName, TCVNVirtualTable*& existingTable,
                                              std::u16string_view newIndexName) {
    return FDDL->BeginCreateIndex(tableName, existingTable, newIndexName);
  }
  void EndCreateIndex(TCVNVirtualTable& existingTable, std::unique_ptr<TCVNIndex> newIndex, bool backupFile) {
    FDDL->EndCreateIndex(existingTable, std::move(newIndex), backupFile);
  }
  void CancelCreateIndex(TCVNVirtualTable& existingTable, std::unique_ptr<TCVNIndex> newIndex) {
    FDDL->CancelCreateIndex(existingTable, std::move(newIndex));
  }
  std::unique_ptr<TCVNIndex> BeginAlterIndex(std::u16string_view tableName, TCVNVirtualTable*& existingTable,
                                             std::u16string_view existingIndexName,
                                             TCVNIndex*& existingIndex) {
    return FDDL->BeginAlterIndex(tableName, existingTable, existingIndexName, existingIndex);
  }
  void EndAlterIndex(TCVNVirtualTable& existingTable, TCVNIndex& existingIndex,
                     std::unique_ptr<TCVNIndex> newIndex, bool backupFile) {
    FDDL->EndAlterIndex(existingTable, existingIndex, std::move(newIndex), backupFile);
  }
  void CancelAlterIndex(TCVNVirtualTable& existingTable, TCVNIndex& existingIndex,
                        std::unique_ptr<TCVNIndex> newIndex) {
    FDDL->CancelAlterIndex(existingTable, existingIndex, std::move(newIndex));
  }
  void DropIndex(std::u16string_view tableName, std::u16string_view indexName, bool backupFile) {
    FDDL->DropIndex(tableName, indexName, backupFile);
  }
  void RenameIndex(std::u16string_view tableName, std::u16string_view indexName,
                   std::u16string_view newIndexName) {
    FDDL->RenameIndex(tableName, indexName, newIndexName);
  }
  std::unique_ptr<TCVNTrigger> BeginCreateTrigger(std::u16string_view tableName,
                                                  TCVNVirtualTable*& existingTable,
                                                  std::u16string_view newTriggerName) {
    return FDDL->BeginCreateTrigger(tableName, existingTable, newTriggerName);
  }
  void EndCreateTrigger(TCVNVirtualTable& existingTable, std::unique_ptr<TCVNTrigger> newTrigger,
                        std::optional<int32_t> position = std::nullopt) {
    FDDL->EndCreateTrigger(existingTable, std::move(newTrigger), position);
  }
  void CancelCreateTrigger(TCVNVirtualTable& existingTable, std::unique_ptr<TCVNTrigger> newTrigger) {
    FDDL->CancelCreateTrigger(existingTable, std::move(newTrigger));
  }
  std::unique_ptr<TCVNTrigger> BeginAlterTrigger(std::u16string_view tableName,
                                                 TCVNVirtualTable*& existingTable,
                                                 std::u16string_view existingTriggerName,
                                                 TCVNTrigger*& existingTrigger) {
    return FDDL->BeginAlterTrigger(tableName, existingTable, existingTriggerName, existingTrigger);
  }
  void EndAlterTrigger(TCVNVirtualTable& existingTable, TCVNTrigger& existingTrigger,
                       std::unique_ptr<TCVNTrigger> newTrigger) {
    FDDL->EndAlterTrigger(existingTable, existingTrigger, std::move(newTrigger));
  }
  void CancelAlterTrigger(TCVNVirtualTable& existingTable, TCVNTrigger& existingTrigger,
                          std::unique_ptr<TCVNTrigger> newTrigger) {
    FDDL->CancelAlterTrigger(existingTable, existingTrigger, std::move(newTrigger));
  }
  void DropTrigger(std::u16string_view tableName, std::u16string_view triggerName) {
    FDDL->DropTrigger(tableName, triggerName);
  }
  void RenameTrigger(std::u16string_view tableName, std::u16string_view triggerName,
                     std::u16string_view newTriggerName) {
    FDDL->RenameTrigger(tableName, triggerName, newTriggerName);
  }
  std::unique_ptr<TCVNView> BeginCreateView(std::u16string_view newViewName) {
    return FDDL->BeginCreateView(newViewName);
  }
  void EndCreateView(std::unique_ptr<TCVNView> newView) { FDDL->EndCreateView(std::move(newView)); }
  void CancelCreateView(std::unique_ptr<TCVNView> newView) { FDDL->CancelCreateView(std::move(newView)); }
  std::unique_ptr<TCVNView> BeginAlterView(std::u16string_view existingViewName, TCVNView*& existingView) {
    return FDDL->BeginAlterView(existingViewName, existingView);
  }
  void EndAlterView(TCVNView& existingView, std::unique_ptr<TCVNView> newView) {
    FDDL->EndAlterView(existingView, std::move(newView));
  }
  void CancelAlterView(TCVNView& existingView, std::unique_ptr<TCVNView> newView) {
    FDDL->CancelAlterView(existingView, std::move(newView));
  }
  void DropView(std::u16string_view viewName) { FDDL->DropView(viewName); }
  void RenameView(std::u16string_view existingViewName, std::u16string_view newViewName) {
    FDDL->RenameView(existingViewName, newViewName);
  }
  std::unique_ptr<TCVNRoutine> BeginCreateFunction(std::u16string_view newFunctionName) {
    return FDDL->BeginCreateFunction(newFunctionName);
  }
  std::unique_ptr<TCVNRoutine> BeginCreateProcedure(std::u16string_view newProcedureName) {
    return FDDL->BeginCreateProcedure(newProcedureName);
  }
  void EndCreateRoutine(std::unique_ptr<TCVNRoutine> newRoutine) {
    FDDL->EndCreateRoutine(std::move(newRoutine));
  }
  void CancelCreateRoutine(std::unique_ptr<TCVNRoutine> newRoutine) {
    FDDL->CancelCreateRoutine(std::move(newRoutine));
  }
  std::unique_ptr<TCVNRoutine> BeginAlterFunction(std::u16string_view functionName,
                                                  TCVNRoutine*& existingRoutine) {
    return FDDL->BeginAlterFunction(functionName, existingRoutine);
  }
  std::unique_ptr<TCVNRoutine> BeginAlterProcedure(std::u16string_view procedureName,
                                                   TCVNRoutine*& existingRoutine) {
    return FDDL->BeginAlterProcedure(procedureName, existingRoutine);
  }
  void EndAlterRoutine(TCVNRoutine& existingRoutine, std::unique_ptr<TCVNRoutine> newRoutine) {
    FDDL->EndAlterRoutine(existingRoutine, std::move(newRoutine));
  }
  void CancelAlterRoutine(TCVNRoutine& existingRoutine, std::unique_ptr<TCVNRoutine> newRoutine) {
    FDDL->CancelAlterRoutine(existingRoutine, std::move(newRoutine));
  }
  void DropFunction(std::u16string_view functionName) { FDDL->DropFunction(functionName); }
  void DropProcedure(std::u16string_view procedureName) { FDDL->DropProcedure(procedureName); }
  void RenameFunction(std::u16string_view functionName, std::u16string_view newFunctionName) {
    FDDL->RenameFunction(functionName, newFunctionName);
  }
  void RenameProcedure(std::u16string_view procedureName, std::u16string_view newProcedureName) {
    FDDL->RenameProcedure(procedureName, newProcedureName);
  }
  TCVNPrivilegeSet GrantPrivilege(std::u16string_view authorizationName, std::u16string_view objectName,
                                  TCVNPrivilegedCatalogObjectType objectType, int32_t privilegeToGrant) {
    return FDDL->GrantPrivilege(authorizationName, objectName, objectType, privilegeToGrant);
  }
  TCVNPrivilegeSet RevokePrivilege(std::u16string_view authorizationName, std::u16string_view objectName,
                                   TCVNPrivilegedCatalogObjectType objectType, int32_t privilegeToRevoke) {
    return FDDL->RevokePrivilege(authorizationName, objectName, objectType, privilegeToRevoke);
  }
  void EnableTrigger(std::u16string_view tableName, std::u16string_view triggerName) {
    FDDL->EnableTrigger(tableName, triggerName);
  }
  void DisableTrigger(std::u16string_view tableName, std::u16string_view triggerName) {
    FDDL->DisableTrigger(tableName, triggerName);
  }
  void EnableTriggers(std::u16string_view tableName) { FDDL->EnableTriggers(tableName); }
  void DisableTriggers(std::u16string_view tableName) { FDDL->DisableTriggers(tableName); }
  void EnableDefaults(std::u16string_view tableName) { FDDL->EnableDefaults(tableName); }
  void DisableDefaults(std::u16string_view tableName) { FDDL->DisableDefaults(tableName); }
  void EnableGenerated(std::u16string_view tableName) { FDDL->EnableGenerated(tableName); }
  void DisableGenerated(std::u16string_view tableName) { FDDL->DisableGenerated(tableName); }
  void AddTemporaryView(TCVNView& view) { FDDL->AddTemporaryView(view); }
  void RemoveTemporaryView(TCVNView& view) { FDDL->RemoveTemporaryView(view); }
  TCVNBaseTable* LastCreatedTable() const noexcept { return FDDL->LastCreatedTable(); }

  // ---- Publishing and update files (cvndbupdates.h) --------------------------------------
  // The part that publishes the database's tables and writes and loads its
  // update files; the manager's calls forward to it (see TCVNDatabaseUpdates).
  TCVNDatabaseUpdates& Updates() noexcept { return *FUpdates; }
  bool Publish(const std::vector<std::u16string>& tablesToPublish, int32_t publishBy);
  bool Unpublish(const std::vector<std::u16string>& tablesToUnpublish);
  bool SaveUpdates(TCVNLocalStoreManager& store, std::u16string_view updatesName,
                   const std::vector<std::u16string>& tablesToSave, bool removeUpdates,
                   std::u16string_view updatesDescription, int32_t updatesCompression, bool onlyIfNotEmpty);
  bool LoadUpdates(TCVNLocalStoreManager& store, std::u16string_view updatesName,
                   const std::vector<std::u16string>& tablesToLoad, TCVNLoadUpdatesOptions loadOptions);
  bool LoadUpdatesIntoTable(TCVNLocalStoreManager& store, std::u16string_view updatesName,
                            const std::vector<std::u16string>& tablesToLoad, std::u16string_view tableToUse);
  bool LoadPublishedUpdatesIntoTable(const std::vector<std::u16string>& tablesToLoad,
                                     std::u16string_view tableToUse);

  // ---- Migration (cvndbmigrate.cpp) -----------------------------------------------------
  // MIGRATE FROM: the migrator's module is opened for the run (closed in
  // every case), its parameters read, given the statement's values
  // (setParameters) and handed back; then the module's statements make the
  // objects (from the table startTableName on, when given) and, with
  // migrateData, their rows, then indexes, triggers and the objects that
  // depend on them. Open, writable, outside a transaction. False when the
  // progress asked to stop during the rows (no index or trigger is made after
  // that).
  bool Migrate(TCVNMigrator& migrator, const std::function<void(TCVNParamValues&)>& setParameters,
               bool migrateData, std::u16string_view startTableName);
  // Prepares, executes and frees one statement.
  void ExecuteStatement(std::u16string_view statementText);

  // ---- Backup, restore and comparison (cvndbbackup.h) -----------------------------------
  // The part that backs the database up, restores and compares it; the
  // manager's calls forward to it (see TCVNDatabaseBackup).
  TCVNDatabaseBackup& BackupPart() noexcept { return *FBackup; }
  bool Backup(TCVNLocalStoreManager& store, std::u16string_view backupName,
              const std::vector<std::u16string>& tablesToBackup, std::u16string_view backupDescription,
              int32_t backupCompression, bool backupCatalog, bool backupCatalogOnly, bool backupUpdates);
  bool Restore(TCVNLocalStoreManager& store, std::u16string_view backupName,
               const std::vector<std::u16string>& tablesToRestore, bool restoreCatalog,
               bool restoreCatalogOnly, bool resetPublishedTables);
  bool Compare(TCVNLocalDatabaseManager& targetDatabaseManager, char16_t statementTerminator);

  // ---- Checks ----------------------------------------------------------------------------
  // 402 unless open, 403 when read-only, 404 in (or without) a transaction;
  // operation is the statement text each names.
  void CheckOpen(std::u16string_view operation) const;
  void CheckNotReadOnly(std::u16string_view operation) const;
  void CheckNotInTransaction(std::u16string_view operation) const;
  void CheckInTransaction(std::u16string_view operation) const;
  bool InTransaction() const;
  [[noreturn]] virtual void NotOpenError(std::u16string_view operation) const;
  [[noreturn]] virtual void ReadOnlyError(std::u16string_view operation) const;
  [[noreturn]] virtual void PathNotFoundError(std::u16string_view path) const;
  [[noreturn]] virtual void InTransactionError(std::u16string_view operation) const;
  [[noreturn]] virtual void NotInTransactionError(std::u16string_view operation) const;

  // ---- Information tables (cvndbinfo.h) -------------------------------------------------
  TCVNDatabaseInformation& Information() const noexcept { return *FInformation; }
  using TInformationFiller = TCVNDatabaseInformation::TInformationFiller;
  // See TCVNDatabaseInformation::AddFilledTable (requires: open).
  TCVNBaseTable& AddFilledTable(const TCVNInfoTable& definition, TInformationFiller filler, bool alwaysLoad,
                                std::function<void()> checkChanges = nullptr);
  void MarkTableNotLoaded(const TCVNInfoTable* definition) noexcept;

 protected:
  // Every temporary view of the session, last to first (database close).
  virtual void DropAllTemporaryViews();
  // The file work of table maintenance behind the DDL (cvndbddl.cpp): each
  // answers false when its progress check stopped it. BuildTableIndex builds
  // the index at indexNumber (already in the table's list) into the open
  // index file; RebuildTableIndex does so again after ALTER INDEX;
  // DropTableIndex frees the index's pages and record (still in the list).
  virtual bool BuildTableIndex(TCVNDatabaseTableManager& manager, int32_t indexNumber);
  virtual bool RebuildTableIndex(TCVNDatabaseTableManager& manager, int32_t indexNumber);
  virtual bool DropTableIndex(TCVNDatabaseTableManager& manager, int32_t indexNumber);
  // The rebuild of an ALTER TABLE (the copy's alter state holds asRebuild):
  // writes the new files and swaps them in, keeping the replaced ones as
  // backup copies. The swap opens Swap, the journal cycle in which the
  // caller then writes the new catalog and checksums and which it commits:
  // a crash or failure before that commit puts the old files back under
  // their names (with no journal, RestoreAlterBackupCopies does after a
  // failure). The copies go (DropAlterBackupCopies) only after the commit.
  virtual bool RebuildAlteredTable(TCVNDatabaseTableManager& existing, TCVNBaseTable& newTable,
                                   std::unique_ptr<TCVNJournalCycle>& swap);
  // state is the copy's alter state; keepRebuiltCopies its wish to keep the
  // replaced files (only the copies of the kinds not rebuilt go then).
  virtual void DropAlterBackupCopies(TCVNBaseTable& table, TCVNAlterStates state, bool keepRebuiltCopies);
  virtual void RestoreAlterBackupCopies(TCVNBaseTable& table, TCVNAlterStates state);
  // A new, unprepared statement manager of this database.
  virtual std::unique_ptr<TCVNLocalStatementManager> CreateStatementManager();
  virtual std::unique_ptr<TCVNLocalProcedureManager> CreateProcedureManager();
  // A view's manager, locked (shared or exclusive) and opened: one use.
  virtual TCVNViewManager& OpenViewManager(TCVNVirtualTable& view, bool exclusive);

 private:
  // The table or view of that name in the schema (no name: "Default") for the
  // current user, the session's temporary tables included; 401 when missing.
  TCVNVirtualTable& FindVirtualTable(std::u16string_view schemaName, std::u16string_view tableName);
  // FindVirtualTable of the default schema for the open by name: the last
  // table of the main list found under that name is taken again while the
  // catalog has not changed (TCVNCatalog::ChangeCount); the session's
  // temporary tables and views are looked through again once their members
  // changed, and the user's right to see the table is checked again.
  TCVNVirtualTable& FindVirtualTableToOpen(std::u16string_view schemaName, std::u16string_view tableName);
  bool TemporaryListsUnchanged() const noexcept {
    return FLastFound.TemporaryTables->MemberChanges() == FLastFound.TemporaryTableChanges &&
           FLastFound.TemporaryViews->MemberChanges() == FLastFound.TemporaryViewChanges;
  }
  void NoteTemporaryLists() noexcept {
    FLastFound.TemporaryTableChanges = FLastFound.TemporaryTables->MemberChanges();
    FLastFound.TemporaryViewChanges = FLastFound.TemporaryViews->MemberChanges();
  }
  // Locks (lockType) and opens the table's manager with the tables its
  // constraints connect it to: one use.
  TCVNDatabaseTableManager& OpenTableManager(TCVNBaseTable& table, TCVNLockType lockType);
  // OpenVirtualTable of a table found already, under the caller's catalog read.
  TCVNDatabaseTableManager& OpenFoundTable(TCVNBaseTable& table, bool exclusive);
  // OpenFoundTable for a shared open of the manager OpenTableManager took
  // last, while that memo holds, its constraints are resolved and the
  // manager is kept open and unused (TCVNTableManager::ReopenKept): one
  // step in place of the general open's levels. Nullptr, nothing done, for
  // any other table or state. A failed refresh closes and forgets the
  // manager and raises.
  TCVNDatabaseTableManager* ReopenKeptTable(TCVNBaseTable& table, bool exclusive);
  // Gives the manager's foreign keys and the foreign keys that refer to its
  // keys the managers of their tables (made when missing, not opened: the
  // manager's open opens them). Only while no open of the manager holds
  // them, so that every close meets the tables its open opened.
  void ResolveConstraintTables(TCVNDatabaseTableManager& manager);
  // Whether a table manager a statement recorded is still one of the
  // database's (a manager goes when its table is dropped).
  bool StatementTableLives(const TCVNDatabaseTableManager* table) const;
  std::exception_ptr EndStatementTables(bool commit);
  // Forced closes of every manager, then all of them freed.
  void CloseAllTableManagers();
  // The same for the managers of views and routines (before the tables').
  void CloseAllViewAndRoutineManagers();
  // Forgets the manager of a view or routine whose definition changes or goes.
  void RemoveObjectManager(TCVNConfigObject& object) noexcept;
  // The temporary tables' files go when their last use ends: the database
  // manager holds one use of each from its creation to its removal.
  void HoldTemporaryTable(TCVNBaseTable& table);
  TCVNCursor* CreateCursor(TCVNVirtualTableManager& manager, bool indexed, bool openReadOnly,
                           bool openExclusive);
  // Runs step; a failure is logged with functionCode and raised again.
  template <typename TStep>
  auto Logged(int32_t functionCode, TStep step) -> decltype(step());
  // Opens the lock and catalog files for a read while the database is closed.
  template <typename TRead>
  auto ReadClosed(TRead read) -> decltype(read());
  void CatalogSaving();
  // Before the catalog is loaded again (another session changed it): the
  // managers that are not open let go of their objects while those live,
  // since a load frees the objects the stored catalog no longer holds.
  void CatalogReloading();
  void CatalogChanged();
  void OpenJournal();
  // Transactions: the listed tables, the fan-out to the open table managers
  // and the end of a transaction (cvndbtransactions.cpp).
  TCVNReferencedTables& TransactionTableList() const;
  bool AllTablesListed() const;
  void StartTableTransactions();
  void EndDatabaseTransaction();
  // The rows of one migrated table; false when the progress asked to stop.
  bool MigrateRows(TCVNMigrator& migrator, std::u16string_view tableName, bool insertParams);
  // EndCreateTemporaryTable; a result table gets no primary key of its own.
  void AddTemporaryTable(std::unique_ptr<TCVNBaseTable> newTable, bool withPrimaryKey);

  TCVNDatabaseSession& FSession;
  TCVNDatabaseContainer& FDatabase;
  TCVNFileManager& FFileManager;
  std::unique_ptr<TCVNCatalog> FCatalog;
  // FindVirtualTableToOpen's last answer and what it was found under.
  struct TLastFound {
    TCVNVirtualTable* Table = nullptr;
    TCVNCatalog* Catalog = nullptr;
    TCVNConfigObject* Schema = nullptr;
    TCVNSchemaCollections* Lists = nullptr;
    // Lists' temporary tables and views, and their member changes when
    // neither held the name.
    TCVNConfigObjects* TemporaryTables = nullptr;
    TCVNConfigObjects* TemporaryViews = nullptr;
    uint64_t TemporaryTableChanges = 0;
    uint64_t TemporaryViewChanges = 0;
    uint64_t ChangeCount = 0;
    std::u16string Name;
  };
  TLastFound FLastFound;
  // OpenTableManager's last manager, its table, and the list's Discards and
  // the catalog's change count then.
  struct TLastManager {
    TCVNBaseTable* Table = nullptr;
    TCVNDatabaseTableManager* Manager = nullptr;
    uint64_t Discards = 0;
    uint64_t ChangeCount = 0;
  };
  TLastManager FLastManager;
  // The table CheckKeptTableReference last found visible, to whom, and the
  // counts of configuration and catalog changes then: while they stay, the
  // answer stands (every run of a prepared query asks).
  struct TKeptVisible {
    const TCVNPrivilegedConfigObject* Object = nullptr;
    const TCVNUser* User = nullptr;
    uint64_t ConfigChanges = 0;
    uint64_t CatalogChanges = 0;
    bool operator==(const TKeptVisible&) const = default;
  };
  TKeptVisible FKeptVisible;
  int32_t FDefinitionChanges = 0;
  int32_t FUseCount = 0;
  bool FClosing = false;
  bool FResetting = false;
  bool FCreateSchemaInformation;
  bool FInformationSchemaCreated = false;
  std::unique_ptr<TCVNDatabaseLockManager> FLockManager;
  std::unique_ptr<TCVNCatalogManager> FCatalogManager;
  std::unique_ptr<TCVNRollbackJournal> FJournal;
  TCVNDatabaseTableSession FTableSession{*this, false};
  TCVNDatabaseTableSession FTemporaryTableSession{*this, true};
  TCVNDatabaseTableSession FResultTableSession{*this, true, false, true};
  std::unique_ptr<TCVNDatabaseTableManagers> FTableManagers;
  // The managers of the views and routines in use (engine/local/views).
  std::unique_ptr<TCVNViewManagers> FViewManagers;
  std::unique_ptr<TCVNRoutineManagers> FRoutineManagers;
  // The information tables and their fillers (cvndbinfo.h).
  std::unique_ptr<TCVNDatabaseInformation> FInformation;
  // The caches of prepared statements and procedures (cvndbcaches.h).
  std::unique_ptr<TCVNDatabaseStatementCaches> FCaches;
  // What the parts below reach of the manager (defined in cvnlocaldbmgr.cpp);
  // made before them and gone after them.
  class TPartHost;
  std::unique_ptr<TPartHost> FPartHost;
  // Backup, restore and comparison (cvndbbackup.h).
  std::unique_ptr<TCVNDatabaseBackup> FBackup;
  // Publishing and update files (cvndbupdates.h).
  std::unique_ptr<TCVNDatabaseUpdates> FUpdates;
  // The definition statements (cvndbddl.h).
  std::unique_ptr<TCVNDatabaseDDL> FDDL;
  // The statements under way, outermost first: each with its ID and the
  // tables with a savepoint of it; and the tables the statements joined,
  // until the outermost one ends.
  struct TStatementLevel {
    uint64_t ID = 0;
    std::vector<TCVNDatabaseTableManager*> Tables;
    // Begun by BeginCallStatement.
    bool Call = false;
  };
  std::vector<TStatementLevel> FStatements;
  std::vector<TCVNDatabaseTableManager*> FStatementTables;
  // The emptied table list of the last statement ended, for the next one's.
  std::vector<TCVNDatabaseTableManager*> FSpareStatementTables;
  uint64_t FLastStatementID = 0;
  // The table managers' discard count when the outermost statement began:
  // while it stays, no manager recorded above has gone.
  uint64_t FStatementDiscards = 0;
  // Prepared statements: the object definition handlers' session side,
  // made at the first statement that needs it.
  std::unique_ptr<TCVNLocalDDLSession> FDDLSession;
  bool FLogsDefinitionFailures = true;
  // The definition of TCVNResultTableStore's creation under way.
  std::unique_ptr<TCVNBaseTable> FPendingTable;
  // An idle result table: found again by its internal name, matched by its
  // definition's bytes and its user's name.
  struct TIdleResultTable {
    std::u16string InternalName;
    std::string Shape;
    std::u16string UserName;
  };
  std::vector<TIdleResultTable> FIdleResultTables;
  // The result tables taken from the idle ones and in use again.
  std::vector<TIdleResultTable> FTakenResultTables;
  // Released result tables a cursor still read then, by internal name.
  std::vector<std::u16string> FReadResultTables;
  // The one-row result in memory that the last query left, emptied, for
  // the next one (TCVNLocalMemoryResult); it goes before the result
  // tables' session it uses.
  std::unique_ptr<TCVNLocalMemoryResult> FSpareMemoryResult;
  // Removes the released result tables that no cursor reads any more.
  void RemoveUnreadResultTables() noexcept;
  // Takes an idle result table of that definition and user out of the list;
  // nullptr when none is usable (one found unusable is removed).
  TCVNBaseTable* TakeIdleResultTable(const std::string& shape, const std::u16string& userName);
  // A table reference naming another database: the cursor comes from that
  // database, which stays open until CloseTableReference.
  std::unique_ptr<TCVNLocalCursor> OpenOtherDatabaseTable(TCVNExprToken& tableToken);
  // The databases OpenTableReference opened for tables of other databases,
  // by their table tokens, the latest open last.
  struct TOtherDatabase {
    const TCVNExprToken* Token;
    TCVNDatabaseManager* Database;
  };
  std::vector<TOtherDatabase> FOtherDatabases;
};

}  // namespace cvn
