#pragma once
// What a local database manager gives the table managers of its open
// tables. TCVNDatabaseTableSession is the table session of one database:
// its file manager and folder, its rollback journal, the session's settings
// and services, and the table object locks taken in the database's lock file.
// The database manager has two: one for the tables stored in the database's
// folder, one for the temporary tables, whose files live in the engine
// process's private temporary folder, outside any journal, and which no other
// session sees (so they take no object locks). TCVNDatabaseTableManager is a
// table manager of a catalog table: the table's definition resolved for row
// work (BuildTableDefinition), and the hand-back of a cursor's use to the
// database manager. Both belong to the thread of the database manager's session.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/tables/cvnbasetable.h"
#include "engine/local/tables/cvntablemgr.h"

namespace cvn {

class TCVNLocalDatabaseManager;

class TCVNDatabaseTableSession : public TCVNTableSession {
 public:
  // temporaryTables: the session of the temporary tables.
  TCVNDatabaseTableSession(TCVNLocalDatabaseManager& databaseManager, bool temporaryTables);

  TCVNFileManager& FileManager() override;
  int32_t CharacterSet() const override;
  const TCVNDigest& SignatureDigest() const override;
  bool ValidateSignature(const TCVNDigest& digest) const override;
  const TCVNDigest& EncryptionPasswordDigest() const override;
  TCVNCompressionManager& CompressionManager() override;
  TCVNRollbackJournal* Journal() override;
  std::u16string DatabaseDirectory() const override;
  const TCVNEngineManagerSettings& EngineSettings() const override;
  void SetEngineTimeStamp(int64_t value) override;
  void LogWarningEvent(int32_t functionCode, std::u16string_view text) override;
  void LogMessage(std::u16string_view text) override;
  int32_t RowLockRetries() const override;
  int32_t RowLockWait() const override;
  bool DetectRowChanges() const override;
  bool FlushWrites() const override;
  void Sleep(int32_t milliseconds) override;
  std::vector<std::u16string> BuildWordList(TCVNIndex& index, std::u16string_view text) override;
  // A transaction lock already held by the session (a nested use) counts as
  // taken; a lock that cannot be had raises the table's lock error (300).
  bool LockTable(const TCVNTableManager& table, TCVNTableLock lock) override;
  void UnlockTable(const TCVNTableManager& table, TCVNTableLock lock) override;

 private:
  TCVNLocalDatabaseManager& FDatabaseManager;
  bool FTemporaryTables;
};

// The definition of table for its table manager: names, flags, storage
// sizes, columns and indexes (the catalog's lists), and its constraints with
// their enforcing indexes' numbers and compiled check conditions. Foreign
// keys and the foreign keys that refer to a key are left without managers
// (the database manager resolves them). A check that is not compiled yet is
// compiled here; its errors travel on.
void BuildTableDefinition(TCVNBaseTable& table, TCVNTableDefinition& definition);

namespace internal {
// Holds a definition that outlives the table manager made from it.
struct TCVNTableDefinitionHolder {
  explicit TCVNTableDefinitionHolder(TCVNBaseTable& table);
  TCVNTableDefinition HeldDefinition;
};
}  // namespace internal

class TCVNDatabaseTableManager : private internal::TCVNTableDefinitionHolder, public TCVNTableManager {
 public:
  // Requires: the table and session outlive the manager. Nothing is opened.
  TCVNDatabaseTableManager(TCVNLocalDatabaseManager& databaseManager, TCVNBaseTable& table,
                           TCVNTableSession& session, TCVNTableEvaluator& evaluator);

  TCVNBaseTable& Table() const noexcept { return FTable; }
  std::u16string TableInternalName() const override;
  bool TableTemporaryForSession() const override { return FTable.TemporaryForSession(); }
  // A cursor over the table ends its use: the database manager counts it off.
  void Close() override;

  // Uses (cursors and callers) not yet handed back, and the lock they hold.
  int32_t UseCount = 0;
  TCVNLockType LockType = ltNone;
  // Open for the constraints of another table only (no use of its own).
  bool Referenced = false;

 private:
  TCVNLocalDatabaseManager& FDatabaseManager;
  TCVNBaseTable& FTable;
};

}  // namespace cvn
