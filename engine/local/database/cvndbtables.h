#pragma once
// What a local database manager gives the table managers of its open
// tables. TCVNDatabaseTableSession is the table session of one database:
// its file manager and folder, its rollback journal, the session's settings
// and services, the table object locks taken in the database's lock file,
// and what every schema object manager needs of its host (the lock manager,
// privileges, the user stack, progress and the event log).
// The database manager has three: one for the tables stored in the database's
// folder, one for the temporary tables, whose files live in the engine
// process's private temporary folder, outside any journal, and which no other
// session sees (so they take no object locks), and one for the query result
// tables, temporary tables whose files start in memory. TCVNDatabaseTableManager is a
// table manager of a catalog table: the table's definition resolved for row
// work (BuildTableDefinition), and the hand-back of a cursor's use to the
// database manager; TCVNDatabaseTableManagers the list of them. All belong to
// the thread of the database manager's session.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/tables/cvnbasetable.h"
#include "engine/local/schema/cvnschemamgr.h"
#include "engine/local/tables/cvntablemgr.h"

namespace cvn {

class TCVNLocalDatabaseManager;

class TCVNDatabaseTableSession : public TCVNTableSession {
 public:
  // temporaryTables: the session of the temporary tables. rebuildFiles: the
  // session of the new files an alteration writes beside a table's (in the
  // same folder): nobody else knows them until they are swapped in, so they
  // take no locks and bypass the rollback journal (a failure drops them).
  // resultTables (with temporaryTables): the session of the query result
  // tables, whose files start in memory (the session's ResultTableFileManager)
  // unless the database keeps its files in memory anyway.
  TCVNDatabaseTableSession(TCVNLocalDatabaseManager& databaseManager, bool temporaryTables,
                           bool rebuildFiles = false, bool resultTables = false);

  TCVNFileManager& FileManager() override;
  int32_t CharacterSet() const override;
  const TCVNDigest& SignatureDigest() const override;
  bool ValidateSignature(const TCVNDigest& digest) const override;
  const TCVNDigest& EncryptionPasswordDigest() const override;
  TCVNCompressionManager& CompressionManager() override;
  TCVNRollbackJournal* Journal() override;
  std::u16string DatabaseDirectory() const override;
  std::u16string DatabaseName() const override;
  const TCVNEngineManagerSettings& EngineSettings() const override;
  void SetEngineTimeStamp(int64_t value) override;
  void LogWarningEvent(int32_t functionCode, std::u16string_view text) override;
  void LogMessage(std::u16string_view text) override;
  int32_t RowLockRetries() const override;
  int32_t RowLockWait() const override;
  bool DetectRowChanges() const override;
  bool FlushWrites() const override;
  void Sleep(int32_t milliseconds) override;
  TCVNCachedUpdatesManager* CachedUpdatesManager() override;
  std::vector<std::u16string> BuildWordList(TCVNIndex& index, std::u16string_view text) override;
  // A transaction lock already held by the session (a nested use) counts as
  // taken; a lock that cannot be had raises the table's lock error (300).
  bool LockTable(const TCVNTableManager& table, TCVNTableLock lock) override;
  void UnlockTable(const TCVNTableManager& table, TCVNTableLock lock) override;
  // The database's statement under way takes in a table of the database's
  // own files (TCVNLocalDatabaseManager::EnterStatement); temporary tables
  // and the files of an alteration stay outside statements.
  void EnterStatement(TCVNTableManager& table) override;
  bool StatementRuns(const TCVNTableManager& table) const override;

  // ---- TCVNSchemaObjectHost ------------------------------------------------------------
  TCVNCustomLockManager& ObjectLockManager() override;
  TCVNDatabaseManager* EvaluationDatabase() override;
  TCVNLocalExprEvaluator* SessionEvaluator() override;
  bool KeepTablesOpen() const override;
  TCVNRowLockProtocol SessionRowLockProtocol() const override;
  void CheckPrivilege(TCVNPrivilegedConfigObject& schemaObject, int32_t privilege,
                      std::u16string_view operation) override;
  void CheckAdministrator(std::u16string_view operation) override;
  void PushUser(TCVNUser* user) override;
  void PopUser() override;
  TCVNUser* SystemUser() override;
  bool CurrentUserIsSystem() override;
  void CheckNotInTransaction(std::u16string_view operation) override;
  void StartProgress() override;
  void EndProgress() override;
  void SetProgress(int32_t percentDone, bool& continueWork) override;
  void SessionStatusMessage(const std::u16string& text) override;
  void SessionLogMessage(const std::u16string& text) override;
  void LogException(const std::exception& error, int32_t functionCode) override;

 private:
  TCVNLocalDatabaseManager& FDatabaseManager;
  bool FTemporaryTables;
  bool FRebuildFiles;
  bool FResultTables;
};

// The definition of table for its table manager: names, flags, storage
// sizes, columns, indexes and triggers (the catalog's lists), the table as
// the object its locks and privileges belong to, and its constraints with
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
  TCVNDatabaseTableManager(TCVNBaseTable& table, TCVNTableSession& session, TCVNTableEvaluator& evaluator);

  TCVNBaseTable& Table() const noexcept { return FTable; }
  // A temporary table's files are called by its internal name.
  std::u16string TableInternalName() const override;
  bool TableTemporaryForSession() const override { return FTable.TemporaryForSession(); }
  bool UpdatingCheckSum() const override { return FUpdatingCheckSum; }

  // Open(true) of the table kept open from an earlier use and unused since,
  // when that open would do no more than take in other sessions' changes
  // (RefreshObject) and count the use: a table of the database's own files
  // (not temporary, a result, an information table or a maintenance copy),
  // no transaction or batch, no triggers to prepare, no other table to open,
  // and the shared object lock of that use still held (an open for a shared
  // lock takes none then). False, nothing done, in any other state. A failed
  // check gives the read lock back and raises, the table left open.
  bool ReopenKept();

  // ---- Whole files (the manager closed) --------------------------------------------------
  // Files on disk under the table's name that a new table must not take
  // over: each is renamed to its backup copy (".Old"), or deleted when that
  // fails.
  void SetAsideStaleFiles();
  // Every existing file takes the new name (same folder and extension); a
  // failure puts the ones already renamed back.
  void RenameFiles(std::u16string_view newName);
  // Deletes the backup copies of every file.
  void DropBackupCopies();
  // Deletes the index file's backup copy alone: the indexes of rewritten
  // rows are built anew and are no copy worth keeping.
  void DropIndexBackupCopy();
  // The open files take checkSum into their headers, written in one cycle.
  void WriteCheckSum(uint32_t checkSum);
  // The definition read again from the table (its constraints left
  // without managers) and the open files' index navigators with it.
  void RefreshDefinition();
  // Whether the definition's constraints were given their tables' managers
  // (the database manager's ResolveConstraintTables) under this catalog
  // change count and count of managers discarded, and have not been read
  // again since: the resolution holds while neither count moves.
  bool ResolvedUnder(uint64_t changeCount, uint64_t discards) const noexcept {
    return FResolved && FResolvedChangeCount == changeCount && FResolvedDiscards == discards;
  }
  // The resolution also tells whether the object refers to other tables:
  // one that refers to none opens and closes without its referenced hooks.
  void SetResolvedUnder(uint64_t changeCount, uint64_t discards) noexcept {
    FResolved = true;
    FResolvedChangeCount = changeCount;
    FResolvedDiscards = discards;
    SetRefersToNone(!RefersToOtherTables());
  }

  // ---- The files of an alteration ------------------------------------------------------
  // The files alone opened (made when missing) or closed, the manager's
  // use count and object locks left as they are.
  void OpenFiles() { OpenObject(); }
  // The same while the files' checksums are about to be rewritten
  // (WriteCheckSum): a file the alteration did not rebuild, such as the
  // published updates, still carries the old one.
  void OpenFilesForNewCheckSum();
  void CloseFiles() { CloseObject(); }
  // With both managers' files closed: each of this table's files becomes its
  // backup copy (".Old", an older copy deleted first) and rebuilt's file of
  // that kind takes its name. With Journal (a cycle open that has journaled
  // no file yet) the renames are the cycle's, undone by its rollback;
  // without, a failure puts every file renamed so far back.
  void TakeOverFiles(TCVNDatabaseTableManager& rebuilt, TCVNRollbackJournal* journal);
  // With the files closed: the backup copies become the files again, and a
  // file of a kind that had none before TakeOverFiles is deleted.
  void RestoreTakenOverFiles();
  // Deletes every file of the table (closed), trying each one.
  void DropFiles();
  // Deletes every file of the table's kinds called internalName in its
  // folder (the files of a rebuild that was not swapped in), trying each one.
  void DropFilesNamed(std::u16string_view internalName);
  // After the table's definition changed while it stays in use: the tables
  // the old definition's constraints opened are given back, the definition
  // read again, resolve gives its constraints their managers, and the tables
  // of the new ones are opened in their place.
  void ChangeDefinition(const std::function<void()>& resolve);

 private:
  // Calls visit with a closed manager of each file kind, its extension set.
  template <typename TVisit>
  void ForEachFile(TVisit visit);

  TCVNBaseTable& FTable;
  bool FUpdatingCheckSum = false;
  bool FResolved = false;
  uint64_t FResolvedChangeCount = 0;
  uint64_t FResolvedDiscards = 0;
};

// The table managers of one database, one per table in use.
class TCVNDatabaseTableManagers : public TCVNSchemaObjectManagers {
 public:
  // Requires: the database manager outlives the list.
  explicit TCVNDatabaseTableManagers(TCVNLocalDatabaseManager& databaseManager);

  // The table's manager; nullptr when none, or with createIfNotFound a new
  // closed one.
  TCVNDatabaseTableManager* GetTable(TCVNBaseTable& table, bool createIfNotFound) {
    return static_cast<TCVNDatabaseTableManager*>(Get(table, createIfNotFound));
  }

 protected:
  // A closed manager over the database's table session, or over that of the
  // temporary tables for a temporary table.
  std::unique_ptr<TCVNSchemaObjectManager> CreateManager(TCVNPrivilegedConfigObject& schemaObject) override;

 private:
  TCVNLocalDatabaseManager& FDatabaseManager;
};

}  // namespace cvn
