#pragma once
// TCVNTableManager: one open base table of one session. It owns the table's
// row, index and BLOB files (the BLOB file only when the table has BLOB
// columns), serves them as their host, and makes every row change: NOT NULL
// columns, primary, unique and foreign keys and check constraints are checked
// before any file changes, then the row file and every index are changed.
//
// Writes are all-or-nothing through the database's rollback journal: inside
// a transaction the files buffer every change until Commit writes them in one
// cycle (CommitTables writes several tables in one cycle); a row change
// outside a transaction runs in an implicit transaction of the table's files,
// committed when the change is complete and rolled back (nothing left behind)
// when any step fails.
//
// Row locks are byte-range locks of the row file, recorded here with their
// owner (a cursor, or the manager itself); a lock held elsewhere is retried
// by the session's RowLockRetries and RowLockWait and then refused with 1005.
//
// It is the database's schema object manager of the table: the base's open
// counting calls OpenObject (the files), RefreshObject (other sessions'
// changes), OpenReferenced (the tables its foreign keys connect it to),
// InitializeObject (the triggers) and their closing twins, and the base's
// Insert, Update and Delete fire the table's triggers around InsertRow,
// UpdateRow and DeleteRow.
//
// A table manager belongs to one session and is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/local/schema/cvnvirtualtable.h"
#include "engine/local/tables/cvntableservices.h"
#include "engine/storage/indexes/cvnindexfile.h"
#include "engine/storage/indexes/cvnindexkey.h"
#include "engine/storage/indexes/cvnindexnav.h"
#include "engine/storage/rows/cvnrowlocks.h"
#include "engine/storage/rows/cvnrowsetfile.h"
#include "engine/storage/rows/cvnrowsetnav.h"
#include "engine/storage/tables/cvnblobfile.h"
#include "engine/storage/tables/cvntablefiles.h"
#include "engine/storage/tables/cvntablehost.h"

namespace cvn {

// The answers of the row check.
enum class TCVNRowState : int32_t { Unchanged = 0, Deleted = 1, Modified = 3, Corrupted = 5 };

class TCVNTableManager : public TCVNVirtualTableManager, public TCVNTableFileHost, public TCVNRowsetHost {
 public:
  // Requires: session, evaluator and definition (with its column and index
  // lists) outlive the manager. No file is touched.
  TCVNTableManager(TCVNTableSession& session, TCVNTableEvaluator& evaluator, TCVNTableDefinition& definition);
  ~TCVNTableManager() override;
  TCVNTableManager(const TCVNTableManager&) = delete;
  TCVNTableManager& operator=(const TCVNTableManager&) = delete;

  TCVNTableDefinition& Definition() const noexcept { return FDefinition; }
  // The files are open.
  bool FilesOpen() const noexcept { return FRows != nullptr; }
  bool HasBlobs() const;
  // The row and index files exist, and the BLOB file when the table has BLOB columns.
  bool Exists();

  // ---- Opening and files ---------------------------------------------------------------
  using TCVNVirtualTableManager::Close;
  using TCVNVirtualTableManager::Open;
  // One use without the referenced tables (Open(false)): the first opens the
  // files; missing files are created under the table's transaction and
  // write locks.
  void Open();
  // A forced close: every row lock is released and the files closed (what
  // waits is written first).
  void CloseTable();
  // Closes the table and deletes every file, trying each one; the failures
  // are reported together (1 error raised with every message).
  void Drop();
  // The open files in their order.
  TCVNTableFileList Files();
  TCVNRowsetManager& Rows() { return *FRows; }
  TCVNIndexNavigator& IndexNavigator(int32_t indexNumber) {
    return *FIndexNavigators.at(static_cast<size_t>(indexNumber));
  }

  // ---- Transactions --------------------------------------------------------------------
  bool InTransaction() const noexcept { return FInTransaction; }
  void StartTransaction();
  // Writes every buffered change in one journal cycle; then the transaction's
  // row locks are released. A row change that failed half-way inside the
  // transaction makes Commit raise 404: only Rollback ends it then.
  void Commit();
  void Rollback();
  // The files of every table, committed in one journal cycle (all or none).
  // Requires: every table is open, in a transaction, and of one database.
  static void CommitTables(const std::vector<TCVNTableManager*>& tables, bool flushAfterCommit);

  // ---- Row changes ---------------------------------------------------------------------
  // newValues: item 0 gets the row's ID (unless keepExistingValues).
  void InsertRow(TCVNRowValues& newValues, int32_t& newRowNumber, int32_t& newRowVersion,
                 int32_t& newRowUpdateCounter, bool keepExistingValues = false) override;
  // rowValues: the new values of stored row rowNumber, changed ones marked modified.
  void UpdateRow(TCVNRowValues& rowValues, int32_t rowNumber, int32_t rowVersion,
                 int32_t& rowUpdateCounter) override;
  void DeleteRow(TCVNRowValues& rowValues, int32_t rowNumber, int32_t rowVersion,
                 int32_t& rowUpdateCounter) override;
  // NOT NULL columns, then every constraint (kind: 0 insert, 1 update, 2 delete).
  void CheckRowConstraints(TCVNRowValues& rowValues, int32_t rowNumber, int32_t kind);
  // The next value of every identity column that is generated always, and of
  // those generated by default whose value is NULL.
  void ApplyIdentityValues(TCVNRowValues& values);
  // Generated columns: all of them (an insert), else those whose value is
  // marked modified or whose expression calls functions.
  void ApplyGeneratedValues(TCVNRowValues& values, bool all);
  // Columns with a default whose value is NULL.
  void ApplyDefaultValues(TCVNRowValues& values);
  // Releases the parent rows locked by foreign-key checks.
  void ReleaseConstraintLocks();
  // Whether the index holds key (column values only), at a row other than
  // excludedRowNumber (0: any row).
  bool KeyExists(const TCVNValues& key, int32_t indexNumber, int32_t excludedRowNumber);

  // ---- Row locks and row checks --------------------------------------------------------
  // One row lock with the session's retries; false when refused.
  bool LockRow(TCVNBaseObject* owner, int32_t rowNumber, bool keepTransactionLock);
  bool UnlockRow(int32_t rowNumber);
  TCVNRowState CheckRow(int32_t rowNumber, int32_t rowVersion, int32_t rowUpdateCounter, int32_t rowID,
                        bool skipRowModifiedCheck, bool forceRowModifiedCheck);
  // True when this call took the lock.
  bool LockAndRefreshRow(TCVNBaseObject* owner, int32_t rowNumber, int32_t rowVersion,
                         int32_t rowUpdateCounter, int32_t rowID, bool skipRowModifiedCheck,
                         bool forceRowModifiedCheck, bool keepTransactionLock) override;
  bool RowLocked(int32_t rowNumber) const override { return FRowLocks.Find(rowNumber); }
  bool InBatchUpdate() const override { return FInBatchUpdate; }
  bool TransactionRowLocked(int32_t rowNumber) const { return FTransactionRowLocks.Find(rowNumber); }
  // The rows locked through the manager, and those a transaction keeps.
  const TCVNRowLocks& RowLocks() const noexcept { return FRowLocks; }
  const TCVNRowLocks& TransactionRowLocks() const noexcept { return FTransactionRowLocks; }

  // ---- Rows ----------------------------------------------------------------------------
  // The stored row rowNumber copied into values; false when it is past the
  // last row or deleted.
  bool ReadRowByNumber(int32_t rowNumber, TCVNRowValues& values) override;
  // A row of the row file's columns with a buffer of its own.
  std::unique_ptr<TCVNRowValues> CreateNewRow() override;
  TCVNTriggers* TableTriggers() const override { return FDefinition.Triggers; }
  bool VirtualTableReadOnly() const override { return FDefinition.ReadOnly; }

  // ---- TCVNTableFileHost ---------------------------------------------------------------
  std::u16string TableTypeName() const override { return FDefinition.TypeName; }
  std::u16string TableName() const override { return FDefinition.Name; }
  std::u16string TableInternalName() const override { return FDefinition.Name; }
  uint32_t TableCheckSum() const override { return FDefinition.CheckSum; }
  bool TableEncrypted() const override { return FDefinition.Encrypted; }
  bool TableTemporary() const override { return FDefinition.Temporary; }
  bool TableTemporaryForSession() const override { return false; }
  bool TableSystemObject() const override { return FDefinition.SystemObject; }
  bool TableReadOnly() const override { return FDefinition.ReadOnly; }
  void SetTableReadOnly() override { FDefinition.ReadOnly = true; }
  TCVNTableFileSizes FileSizes(TCVNTableFileKind kind) const override;
  TCVNTableFilePlace FilePlace() const override;
  bool InRepair() const override { return false; }
  bool ExclusiveLocked() const override { return false; }
  bool TransactionLocked() const override { return false; }
  TCVNFileManager& FileManager() const override { return FSession.FileManager(); }
  int32_t SessionCharacterSet() const override { return FSession.CharacterSet(); }
  int32_t EngineCharacterSet() const override { return FSession.CharacterSet(); }
  const TCVNDigest& SignatureDigest() const override { return FSession.SignatureDigest(); }
  bool ValidateSignature(const TCVNDigest& digest) const override {
    return FSession.ValidateSignature(digest);
  }
  const TCVNDigest& EncryptionPasswordDigest() const override { return FSession.EncryptionPasswordDigest(); }
  std::u16string FileExtension(TCVNTableFileKind kind) const override;
  std::u16string BackupCopyExtension() const override { return u".Old"; }
  void SetEngineTimeStamp(int64_t value) override { FSession.SetEngineTimeStamp(value); }
  TCVNCompressionManager& CompressionManager() override { return FSession.CompressionManager(); }
  TCVNRollbackJournal* Journal() override { return FSession.Journal(); }
  void LogWarningEvent(int32_t functionCode, std::u16string_view text) override {
    FSession.LogWarningEvent(functionCode, text);
  }
  void LogMessage(std::u16string_view text) override { FSession.LogMessage(text); }
  void ReportVerifyStatus(std::u16string_view /*text*/) override {}
  void StartProgress() override {}
  bool CheckProgressInterval(int32_t /*percentDone*/) override { return true; }
  void EndProgress() override {}
  bool CheckForChanges() override { return CheckFilesForChanges(); }
  void RaiseMetadataError(std::u16string_view reason) override;
  void RaiseRowDeletedError() override;
  void RaiseBackupError(std::u16string_view text) override;
  void RaiseRestoreError(std::u16string_view text) override;

  // ---- TCVNRowsetHost ------------------------------------------------------------------
  TCVNColumns& TableColumns() override { return *FDefinition.Columns; }
  void ReadBlobStream(int32_t rowVersion, int32_t blockNumber, TCVNMemoryStream& blobStream,
                      bool decompress) override;
  void WriteBlobStream(int32_t rowVersion, int32_t& blockNumber, TCVNMemoryStream& blobStream,
                       int32_t blobCompression, int32_t& compressedSize) override;
  void EvaluateColumn(TCVNExprToken* tokens, TCVNRowValues& rowValues, TCVNValue* value) override;

  // ---- TCVNCursorTableManager ----------------------------------------------------------
  TCVNIndexes& TableIndexes() override { return *FDefinition.Indexes; }
  TCVNRowsetManager& RowsetManager() override { return *FRows; }
  TCVNIndexManager* IndexManager() override { return FIndexes.get(); }
  // The row, index and (with BLOB columns) BLOB files' counters, summed in 64
  // bits and folded to the interface's 32.
  int32_t UpdateCounter() override;
  int64_t UpdateCounter64();
  int32_t RowCount() override { return FRows->RowCount(); }
  int32_t BatchSize() const override { return FRows->MaxBufferCount(); }
  void CheckReadOnly(std::u16string_view operation) override;
  void CheckSystemObject() override {}
  TCVNRowLockProtocol RowLockProtocol() const override { return FSession.SessionRowLockProtocol(); }
  TCVNProgressReporter& Progress() override { return FNoProgress; }
  void StatusMessage(std::u16string_view /*text*/) override {}
  void LogException(const std::exception& error, int32_t functionCode) override {
    FSession.LogException(error, functionCode);
  }
  // Leaves the table read-locked when the lock was granted.
  bool CheckForChanges(bool manualRefresh) override;
  void LockReadObject() override;
  void UnlockReadObject() override;
  void LockAndRefresh(TCVNBaseObject* owner, int32_t rowNumber, int32_t rowVersion, int32_t rowUpdateCounter,
                      int32_t rowID, bool skipRowModifiedCheck, bool forceRowModifiedCheck,
                      bool keepTransactionLock) override;
  void Refresh(int32_t rowNumber, int32_t rowVersion, int32_t rowUpdateCounter, int32_t rowID,
               bool skipRowModifiedCheck, bool forceRowModifiedCheck) override;
  void Unlock(int32_t rowNumber) override;
  void UnlockAll(TCVNBaseObject* owner) override;
  void CheckLockVisibility(int32_t previousNumber, int32_t rowNumber) override;
  void FillDefaultValues(TCVNRowValues& values) override { ApplyDefaultValues(values); }
  void Flush() override;
  void Empty(bool ignoreConstraints) override;
  void BeginBatchUpdate() override;
  void FlushBatchUpdate() override;
  void EndBatchUpdate() override;
  void AbortBatchUpdate() override;
  // Cached updates need the session's cursor-cache database and loading logged
  // updates the published-updates reader, neither of which a table manager
  // has yet: both are refused with the cursor error, before anything changes.
  TCVNCachedUpdatesManager& CachedUpdatesManager() override;
  void BeginLoadUpdates() override;
  void LoadUpdatesFromStream(TCVNStream& stream, int32_t updatesSize, uint32_t loadOptions) override;
  void EndLoadUpdates() override {}

 protected:
  // ---- Schema object hooks --------------------------------------------------------------
  // The session's KeepTablesOpen, unless the table is temporary or locked exclusively.
  bool GetKeepOpen() override;
  // The files (and the navigators over them).
  void OpenObject() override;
  // Other sessions' changes, under the read lock, unless in a transaction.
  void RefreshObject() override;
  // The tables its foreign keys and the keys referring to it connect it to
  // (each one use, without their own references).
  void OpenReferenced() override;
  void CloseReferenced() override;
  void InitializeObject() override;
  void UninitializeObject() override;
  // Releases every row lock and closes the files.
  void CloseObject() override;
  bool ObjectInTransaction() const override;

 private:
  // The other tables of the constraints, each once.
  std::vector<TCVNTableManager*> ReferencedTables() const;

  class TNoProgress : public TCVNProgressReporter {
   public:
    void StartProgress() override {}
    bool CheckProgressInterval(int32_t /*percentDone*/) override { return true; }
    void EndProgress() override {}
  };

  // The three files' change check, without a lock.
  bool CheckFilesForChanges();
  void OpenFiles(bool create);
  // A row step: under the table's transaction lock, in an implicit
  // transaction of the files when none runs; constraint locks released at
  // the end, also on failure.
  template <typename TStep>
  void RunRowStep(TStep step);
  void RollbackFiles() noexcept;
  // 404 after a row step failed half-way in the transaction or batch.
  void RefuseBrokenTransaction() const;
  // Builds the key of index indexNumber from values into its key buffer
  // (valid until the next key of that index is built).
  TCVNIndexKeyValues& BuildKey(TCVNRowValues& values, int32_t indexNumber, bool withRowID);
  bool KeyChanged(TCVNRowValues& values, int32_t indexNumber);
  // Text indexes: one key per word of the indexed column (filtered by the
  // index's text filter when it names a filter-type column).
  std::vector<std::u16string> TextIndexWords(TCVNRowValues& values, int32_t indexNumber);
  void ChangeTextIndexKeys(const std::vector<std::u16string>& words, int32_t rowID, int32_t rowNumber,
                           int32_t indexNumber, bool insert);
  void InsertIndexKeys(TCVNRowValues& values, int32_t rowNumber);
  void UpdateIndexKeys(TCVNRowValues& values, int32_t rowNumber);
  void DeleteIndexKeys(TCVNRowValues& stored, int32_t rowNumber);
  std::u16string KeyText(const TCVNValues& key) const;
  void CheckConstraint(int32_t constraintNumber, TCVNRowValues& values, int32_t rowNumber, int32_t kind);
  void CheckReferringKeys(const TCVNRowConstraint& key, TCVNRowValues& values, int32_t rowNumber,
                          int32_t kind);
  void CheckForeignKey(const TCVNRowConstraint& foreignKey, TCVNRowValues& values);
  [[noreturn]] void ConstraintViolationError(const TCVNRowConstraint& constraint, std::u16string_view reason);
  bool LockConstraintRow(int32_t rowNumber);
  // The row navigator on a live row; false when there is none.
  bool GotoRow(int32_t rowNumber);
  void PositionRow(int32_t rowNumber);
  void UnlockRowOrRaise(int32_t rowNumber);
  void RaiseRowState(TCVNRowState state);

  TCVNTableSession& FSession;
  TCVNTableEvaluator& FEvaluator;
  TCVNTableDefinition& FDefinition;
  std::unique_ptr<TCVNRowsetManager> FRows;
  std::unique_ptr<TCVNIndexManager> FIndexes;
  std::unique_ptr<TCVNBlobManager> FBlobs;
  std::unique_ptr<TCVNRowsetNavigator> FRowNavigator;
  std::vector<std::unique_ptr<TCVNIndexNavigator>> FIndexNavigators;
  std::vector<std::unique_ptr<TCVNIndexKeyValues>> FKeyValues;
  TCVNRowLocks FRowLocks;
  TCVNRowLocks FTransactionRowLocks;
  TCVNRowLocks FConstraintRowLocks;
  TCVNMemoryStream FBlobCompressStream{-1};
  TNoProgress FNoProgress;
  bool FInTransaction = false;
  bool FInBatchUpdate = false;
  bool FReadLocked = false;
  // The running row step has begun to change the files.
  bool FStepChangedFiles = false;
  // A row step failed inside the transaction (or batch) after changing the
  // files: Commit and the batch's flush and end refuse (404) until Rollback
  // (or AbortBatchUpdate).
  bool FTransactionBroken = false;
  // Tables whose parent rows a foreign-key check of this step locked.
  std::vector<TCVNTableManager*> FConstraintLockTables;
};

}  // namespace cvn
