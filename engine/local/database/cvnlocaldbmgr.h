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
// Still to come, each behind a seam of this class: the information tables
// (CreateInformationTables), views and routines (OpenViewManager,
// OpenRoutine), the temporary views of derived tables (DropAllTemporaryViews),
// prepared statements with their caches and transactions (Prepare* raise
// 401 and StartTransaction, Commit, Rollback 404, each saying that the
// operation is not available yet; ClearCachedManagers has nothing to clear).
//
// A database manager belongs to one session and is used by one thread at a
// time; other sessions and processes meet it only through the lock file, the
// catalog file's update counter and the table files.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/tables/cvnbasetable.h"
#include "engine/exec/managers/cvnmanagers.h"
#include "engine/exec/results/cvnresulttable.h"
#include "engine/local/database/cvncatalogmgr.h"
#include "engine/local/database/cvndbsession.h"
#include "engine/local/database/cvndbtables.h"
#include "engine/local/locks/cvnlockmgr.h"
#include "engine/storage/tables/cvnjournal.h"

namespace cvn {

class TCVNCursor;
class TCVNRoutineManager;

// The names of the default schema and of the information tables' schema.
inline constexpr std::u16string_view CVN_DEFAULT_SCHEMA_NAME = u"Default";
inline constexpr std::u16string_view CVN_INFORMATION_SCHEMA_NAME = u"Information";

class TCVNLocalDatabaseManager : public TCVNDatabaseManager, public TCVNResultTableStore {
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
  // when it goes). A view goes to OpenViewManager. Under a catalog read.
  TCVNDatabaseTableManager& OpenVirtualTable(std::u16string_view schemaName, std::u16string_view tableName,
                                             bool exclusive);
  // One use handed back: Close(false, true, true) of the manager.
  void CloseTableManager(TCVNDatabaseTableManager& manager);
  // The manager of a table while the list holds one; nullptr otherwise.
  TCVNDatabaseTableManager* FindTableManager(TCVNBaseTable& table) const;

  // The routine manager of a procedure or function: not built yet (401, a
  // missing routine the catalog's 401).
  virtual TCVNRoutineManager* OpenRoutine(std::u16string_view schemaName, std::u16string_view routineName);

  // ---- Temporary tables ------------------------------------------------------------------
  // A new temporary table of the default schema, to be filled by the caller
  // and ended or cancelled. sessionScope: CREATE TEMPORARY TABLE (open and
  // writable database checked; the given name); else an internal table named
  // tableName plus the first free counter (1, 2, 3 ...). Either way its files
  // take a unique internal name and live in the engine's private temporary
  // folder.
  std::unique_ptr<TCVNBaseTable> BeginCreateTemporaryTable(std::u16string_view tableName, bool sessionScope);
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
  TCVNStatementManager* PrepareStatement(std::u16string_view statementToPrepare) override;
  TCVNProcedureManager* PrepareProcedure(std::u16string_view procedureToPrepare) override;
  TCVNScriptManager* PrepareScript(std::u16string_view scriptToPrepare) override;
  void FreeStatementManager(TCVNStatementManager*& statementManager) override;
  void FreeProcedureManager(TCVNProcedureManager*& procedureManager) override;
  void FreeScriptManager(TCVNScriptManager*& scriptManager) override;
  void StartTransaction(const std::vector<std::u16string>& tableNames, int32_t lockTimeout) override;
  void Commit(bool flush, bool keepLocks) override;
  void Rollback() override;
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
  // The caches of prepared statements and procedures: none yet.
  virtual void ClearCachedManagers(bool /*freeManagers*/) {}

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

 protected:
  // Seams of the parts still to come (see the class comment).
  virtual void CreateInformationTables() {}
  virtual void DropAllTemporaryViews() {}
  // A view's manager: not built yet (error 401 naming the view).
  [[noreturn]] virtual void OpenViewManager(TCVNVirtualTable& view, bool exclusive);

 private:
  // The table or view of that name in the schema (no name: "Default") for the
  // current user, the session's temporary tables included; 401 when missing.
  TCVNVirtualTable& FindVirtualTable(std::u16string_view schemaName, std::u16string_view tableName);
  // Locks (lockType) and opens the table's manager with the tables its
  // constraints connect it to: one use.
  TCVNDatabaseTableManager& OpenTableManager(TCVNBaseTable& table, TCVNLockType lockType);
  // Gives the manager's foreign keys and the foreign keys that refer to its
  // keys the managers of their tables (made when missing, not opened: the
  // manager's open opens them). Only while no open of the manager holds
  // them, so that every close meets the tables its open opened.
  void ResolveConstraintTables(TCVNDatabaseTableManager& manager);
  // Forced closes of every manager, then all of them freed.
  void CloseAllTableManagers();
  // The temporary tables' files go when their last use ends: the database
  // manager holds one use of each from its creation to its removal.
  void HoldTemporaryTable(TCVNBaseTable& table);
  TCVNCursor* CreateCursor(TCVNDatabaseTableManager& manager, bool indexed, bool openReadOnly,
                           bool openExclusive);
  // Runs step; a failure is logged with functionCode and raised again.
  template <typename TStep>
  auto Logged(int32_t functionCode, TStep step) -> decltype(step());
  // Opens the lock and catalog files for a read while the database is closed.
  template <typename TRead>
  auto ReadClosed(TRead read) -> decltype(read());
  void CatalogSaving();
  void CatalogChanged();
  void OpenJournal();

  TCVNDatabaseSession& FSession;
  TCVNDatabaseContainer& FDatabase;
  TCVNFileManager& FFileManager;
  std::unique_ptr<TCVNCatalog> FCatalog;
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
  std::unique_ptr<TCVNDatabaseTableManagers> FTableManagers;
  // The definition of TCVNResultTableStore's creation under way.
  std::unique_ptr<TCVNBaseTable> FPendingTable;
};

}  // namespace cvn
