#pragma once
// TCVNDatabaseBackup: BACKUP, RESTORE and COMPARE of one local database, with
// the batch counters of the tables a backup or restore goes through. Part of
// a local database manager, which hands it its session, database, files,
// catalog and table managers, and reaches back to the manager only through
// TCVNDatabaseBackupHost; used by the session's thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/objects/cvnlocktypes.h"

namespace cvn {

class TCVNBaseTable;
class TCVNCatalog;
class TCVNCatalogManager;
class TCVNDatabaseContainer;
class TCVNDatabaseSession;
class TCVNDatabaseTableManager;
class TCVNDatabaseTableManagers;
class TCVNDatabaseTableSession;
class TCVNFileManager;
class TCVNLocalDatabaseManager;
class TCVNLocalStoreManager;
class TCVNRollbackJournal;
class TCVNTableEvaluator;
struct TCVNInfoTable;

// What the backup part needs of its database manager: the open and close of
// the database and of its table managers, the transaction tables that hold
// a backup's tables, and the steps a restore takes around the tables' files.
class TCVNDatabaseBackupHost {
 public:
  virtual void Open(int32_t databaseLockType) = 0;
  virtual void Close(bool forceClose) = 0;
  virtual void CheckNotInTransaction(std::u16string_view operation) const = 0;
  virtual TCVNDatabaseTableManager& OpenTableManager(TCVNBaseTable& table, TCVNLockType lockType) = 0;
  virtual void CloseTableManager(TCVNDatabaseTableManager& manager) = 0;
  virtual void SetTransactionTables(const std::vector<std::u16string>& tableNames) = 0;
  virtual void ClearTransactionTables() = 0;
  virtual void LockTransactionTables(TCVNLockType lockType, int32_t lockTimeout) = 0;
  virtual void UnlockTransactionTables(TCVNLockType unlockType) = 0;
  virtual void ClearCachedManagers(bool freeManagers) = 0;
  virtual void CloseAllViewAndRoutineManagers() = 0;
  virtual std::unique_ptr<TCVNBaseTable> MakeAlterCopy(TCVNBaseTable& existingTable) = 0;
  virtual void MarkTableNotLoaded(const TCVNInfoTable* definition) noexcept = 0;
  virtual TCVNTableEvaluator& TableEvaluator() = 0;
  // The database's rollback journal while open (nullptr for a memory database).
  virtual TCVNRollbackJournal* Journal() = 0;
  // The session of the new files a rebuild writes beside a table's (see
  // TCVNDatabaseTableSession).
  virtual std::unique_ptr<TCVNDatabaseTableSession> NewRebuildTableSession(bool temporaryTables) = 0;

 protected:
  ~TCVNDatabaseBackupHost() = default;
};

class TCVNDatabaseBackup {
 public:
  // Everything given is borrowed and outlives the part.
  TCVNDatabaseBackup(TCVNDatabaseBackupHost& host, TCVNDatabaseSession& session,
                     TCVNDatabaseContainer& database, TCVNFileManager& fileManager, TCVNCatalog& catalog,
                     TCVNCatalogManager& catalogManager, TCVNDatabaseTableManagers& tableManagers);

  // BACKUP DATABASE into the open-able store: the catalog image (with
  // backupCatalog) and the files of the listed tables (none: every base
  // table; with backupCatalogOnly none at all) into the backup name with the
  // engine's backup extension, written under ".Tmp" and renamed over an older
  // backup once complete. The tables stay under transaction locks meanwhile.
  // Backup privilege (503); 404 in a transaction; 1300 for a failed write.
  // False, with no file left and an older backup kept, when the progress
  // check stopped it.
  bool Backup(TCVNLocalStoreManager& store, std::u16string_view backupName,
              const std::vector<std::u16string>& tablesToBackup, std::u16string_view backupDescription,
              int32_t backupCompression, bool backupCatalog, bool backupCatalogOnly, bool backupUpdates);
  // RESTORE DATABASE from the store's backup of that name, under the
  // database's exclusive lock: the catalog (restoreCatalog; not together
  // with a table list) and the listed tables' files (none: every table the
  // file holds; with restoreCatalogOnly none). All or nothing: the files are
  // rebuilt beside the live ones and swapped in (the replaced ones kept as
  // ".Old" copies) with the catalog only when every table was read; a
  // failure or a stop (false) leaves the database as it was. A bad file is
  // refused with 1301 or the corrupt-file error 601.
  bool Restore(TCVNLocalStoreManager& store, std::u16string_view backupName,
               const std::vector<std::u16string>& tablesToRestore, bool restoreCatalog,
               bool restoreCatalogOnly, bool resetPublishedTables);
  // COMPARE DATABASE: the default schema's difference from this database to
  // the target (what turns this one into the target), statements separated
  // by statementTerminator; the SchemaDifference information table shows it.
  bool Compare(TCVNLocalDatabaseManager& targetDatabaseManager, char16_t statementTerminator);
  // The default schema's batch tables: every base table (no names) or the
  // named ones (the catalog's 401 when missing), in ID order without
  // duplicates, with their batch counters reset; ClearBatchTables empties it.
  void SetBatchTables(const std::vector<std::u16string>& tableNames);
  void ClearBatchTables();

 private:
  TCVNDatabaseBackupHost& FHost;
  TCVNDatabaseSession& FSession;
  TCVNDatabaseContainer& FDatabase;
  TCVNFileManager& FFileManager;
  TCVNCatalog* FCatalog;
  TCVNCatalogManager* FCatalogManager;
  TCVNDatabaseTableManagers* FTableManagers;
  // The batch counters of the batch tables (in the list's order): where each
  // table's data start in the file and their size.
  struct TBatchCounters {
    int64_t Offset = 0;
    int64_t Size = 0;
  };
  std::vector<TBatchCounters> FBatchCounters;
};

}  // namespace cvn
