#pragma once
// TCVNDatabaseUpdates: publishing at database level and update files of one
// local database (PUBLISH and UNPUBLISH DATABASE, SAVE UPDATES and LOAD
// UPDATES). Part of a local database manager, which hands it its session,
// database, catalog and table managers, and reaches back to the manager only
// through TCVNDatabaseUpdatesHost; used by the session's thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/storage/services/cvncachedupdates.h"

namespace cvn {

class TCVNBaseTable;
class TCVNCatalog;
class TCVNCatalogManager;
class TCVNDatabaseContainer;
class TCVNDatabaseSession;
class TCVNDatabaseTableManager;
class TCVNDatabaseTableManagers;
class TCVNDatabaseTableSession;
class TCVNLocalStoreManager;

// What the updates part needs of its database manager: the open and close
// of the database and of its table managers, its transaction, and the
// transaction tables that hold the tables an update file is written from.
class TCVNDatabaseUpdatesHost {
 public:
  virtual void Open(int32_t databaseLockType) = 0;
  virtual void Close(bool forceClose) = 0;
  virtual void CheckNotInTransaction(std::u16string_view operation) const = 0;
  virtual bool InTransaction() const = 0;
  virtual TCVNDatabaseTableManager& OpenTableManager(TCVNBaseTable& table, TCVNLockType lockType) = 0;
  virtual TCVNDatabaseTableManager& OpenVirtualTable(std::u16string_view schemaName,
                                                     std::u16string_view tableName, bool exclusive) = 0;
  virtual void CloseTableManager(TCVNDatabaseTableManager& manager) = 0;
  virtual void SetTransactionTables(const std::vector<std::u16string>& tableNames) = 0;
  virtual void ClearTransactionTables() = 0;
  virtual void LockTransactionTables(TCVNLockType lockType, int32_t lockTimeout) = 0;
  virtual void UnlockTransactionTables(TCVNLockType unlockType) = 0;
  virtual void StartTransaction(const std::vector<std::u16string>& tableNames, int32_t lockTimeout) = 0;
  virtual void Commit(bool flush, bool keepLocks) = 0;
  virtual void Rollback() = 0;
  // The table session of the stored tables (the time stamps of their changes).
  virtual TCVNDatabaseTableSession& TableSession() = 0;

 protected:
  ~TCVNDatabaseUpdatesHost() = default;
};

class TCVNDatabaseUpdates {
 public:
  // Everything given is borrowed and outlives the part.
  TCVNDatabaseUpdates(TCVNDatabaseUpdatesHost& host, TCVNDatabaseSession& session,
                      TCVNDatabaseContainer& database, TCVNCatalog& catalog,
                      TCVNCatalogManager& catalogManager, TCVNDatabaseTableManagers& tableManagers);

  // Each opens the database (counted) for its run, checks the Maintain
  // privilege on the database and that no transaction is active, and logs a
  // failure with its function code. An empty table list means every base
  // table of the default schema. The caller opens the store and closes it
  // afterwards.
  //
  // PUBLISH and UNPUBLISH DATABASE: each listed table not yet (still)
  // published is switched, held exclusively (publishBy: 0 by column, 1 by
  // row); the catalog is stored also when a table failed, so that the
  // tables switched before it keep their state. A session's temporary table
  // is refused (1302, 1303).
  bool Publish(const std::vector<std::u16string>& tablesToPublish, int32_t publishBy);
  bool Unpublish(const std::vector<std::u16string>& tablesToUnpublish);
  // SAVE UPDATES: the published updates of the tables, under transaction
  // locks, into the update file updatesName (its extension the engine's
  // update extension) of the store, written under ".Tmp" and renamed when
  // whole. With removeUpdates the tables' published updates are emptied only
  // once the file has its name. onlyIfNotEmpty: no file when there is no
  // update. False when the progress asked to stop (no file is left).
  bool SaveUpdates(TCVNLocalStoreManager& store, std::u16string_view updatesName,
                   const std::vector<std::u16string>& tablesToSave, bool removeUpdates,
                   std::u16string_view updatesDescription, int32_t updatesCompression, bool onlyIfNotEmpty);
  // LOAD UPDATES: the records of the listed tables' sections, applied in
  // time-stamp order across the tables inside one transaction over them,
  // committed durably as a whole; afterwards every new time stamp is later
  // than the latest record applied. A failure or a stop through the progress rolls every
  // change back (a stop answers false). The file is checked before use
  // (1305).
  bool LoadUpdates(TCVNLocalStoreManager& store, std::u16string_view updatesName,
                   const std::vector<std::u16string>& tablesToLoad, TCVNLoadUpdatesOptions loadOptions);
  // The records of the file's sections in the same order, each listed as a
  // row of tableToUse (1 the table's name, 2 "Insert", "Update" or
  // "Delete", 3 the time stamp, 4 the publish IDs, 5 the key columns, 6 the
  // new values) in one batch, instead of applied. No transaction, no
  // privilege check; triggers stay as they are.
  bool LoadUpdatesIntoTable(TCVNLocalStoreManager& store, std::u16string_view updatesName,
                            const std::vector<std::u16string>& tablesToLoad, std::u16string_view tableToUse);
  // CREATE TABLE ... FROM PUBLISHED UPDATES: the records that the listed
  // tables (none: every published table) hold now, listed as rows of
  // tableToUse as above. The current user must hold SELECT on every table
  // whose records are read (503), and needs no Maintain privilege: the
  // records are saved as SAVE UPDATES does into a file of a unique name in
  // the session's temporary store and loaded from it, and the file goes in
  // every case. False when the progress asked to stop.
  bool LoadPublishedUpdatesIntoTable(const std::vector<std::u16string>& tablesToLoad,
                                     std::u16string_view tableToUse);

 private:
  // Publishing and update files: the base tables the list names (every
  // base table of the default schema for none), by table ID without
  // duplicates. Under a catalog read or update.
  std::vector<TCVNBaseTable*> ListUpdateTables(const std::vector<std::u16string>& tableNames);
  bool ChangePublishing(const std::vector<std::u16string>& tableNames, bool publish, int32_t publishBy);
  // What LOAD UPDATES and its listing do around the merge of an update
  // file's records: Begin before the first record, Apply for each (held by
  // its table's manager, with its stamp), Finish after the last (false: the
  // progress asked to stop), Fail when an error leaves the merge.
  struct TUpdateMergeSteps {
    std::function<void()> Begin;
    std::function<void(TCVNDatabaseTableManager&, int64_t)> Apply;
    std::function<void(bool)> Finish;
    std::function<void()> Fail;
  };
  // Opens the database (counted) and the file, checks the header, and runs
  // the steps over the records of the listed tables' sections in time-stamp
  // order across the tables (each table's manager loading, triggers off
  // with noTriggers); closes all again in every case. Answers false when
  // stopped.
  bool MergeUpdateFile(TCVNLocalStoreManager& store, std::u16string_view updatesName,
                       const std::vector<std::u16string>& tablesToLoad, bool noTriggers,
                       const TUpdateMergeSteps& steps);
  // SAVE UPDATES after its privilege check (which its callers make).
  bool WriteUpdateFile(TCVNLocalStoreManager& store, std::u16string_view updatesName,
                       const std::vector<std::u16string>& tablesToSave, bool removeUpdates,
                       std::u16string_view updatesDescription, int32_t updatesCompression,
                       bool onlyIfNotEmpty);

  TCVNDatabaseUpdatesHost& FHost;
  TCVNDatabaseSession& FSession;
  TCVNDatabaseContainer& FDatabase;
  TCVNCatalog* FCatalog;
  TCVNCatalogManager* FCatalogManager;
  TCVNDatabaseTableManagers* FTableManagers;
};

}  // namespace cvn
