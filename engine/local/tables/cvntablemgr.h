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
// A published table logs every row change as an update record in its
// published-updates file, inside the row step and so in the same write cycle
// as the row (cvntablepublish.cpp has the record layout). Update records are
// copied out (SaveUpdates, SaveUpdatesToStream) and applied to another copy
// of the table (LoadUpdatesFromStream, LoadNextUpdate with LoadUpdate) by
// primary key, through the public Insert, Update and Delete with the table's
// LOAD triggers around them.
//
// A table manager belongs to one session and is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/exec/storage/cvnrowconditions.h"
#include "engine/local/schema/cvnvirtualtable.h"
#include "engine/local/tables/cvntableservices.h"
#include "engine/storage/files/cvnfilestream.h"
#include "engine/storage/indexes/cvnindexentries.h"
#include "engine/storage/indexes/cvnindexfile.h"
#include "engine/storage/indexes/cvnindexkey.h"
#include "engine/storage/indexes/cvnindexnav.h"
#include "engine/storage/rows/cvnrowlocks.h"
#include "engine/storage/rows/cvnrowsetfile.h"
#include "engine/storage/rows/cvnrowsetnav.h"
#include "engine/storage/services/cvncachedupdates.h"
#include "engine/storage/tables/cvnblobfile.h"
#include "engine/storage/tables/cvnpublishfile.h"
#include "engine/storage/tables/cvntablefiles.h"
#include "engine/storage/tables/cvntablehost.h"

namespace cvn {

// The extension the engine's settings give a table file of that kind.
std::u16string TableFileExtension(const TCVNEngineManagerSettings& settings, TCVNTableFileKind kind);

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
  // Calls visit(file) for each open file in Files' order, without making the
  // list: for the steps every statement or row takes (savepoints, counters).
  template <typename TVisit>
  void VisitFiles(TVisit&& visit) {
    for (TCVNTableFileManager* file :
         {static_cast<TCVNTableFileManager*>(FRows.get()), static_cast<TCVNTableFileManager*>(FIndexes.get()),
          static_cast<TCVNTableFileManager*>(FBlobs.get()),
          static_cast<TCVNTableFileManager*>(FPublished.get())}) {
      if (file != nullptr) visit(*file);
    }
  }
  // Whether a constraint of the definition gives it another table's manager
  // (which OpenReferenced opens).
  bool RefersToOtherTables() const;
  TCVNRowsetManager& Rows() { return *FRows; }
  TCVNIndexNavigator& IndexNavigator(int32_t indexNumber) {
    return *FIndexNavigators.at(static_cast<size_t>(indexNumber));
  }
  // The open files' index navigators and key buffers follow the
  // definition's index list again, after an index joined or left it while
  // the files stayed open (a temporary table's files live only while open).
  void ResetIndexNavigators();

  // ---- Transactions --------------------------------------------------------------------
  bool InTransaction() const noexcept { return FInTransaction; }
  // From now on the files buffer every change; the table stays open (kept
  // open) until the transaction ends. Nothing when closed, in a transaction
  // or in a batch update.
  void StartTransaction();
  // Writes every buffered change in one journal cycle; then the transaction's
  // row locks are released. A row change that failed half-way inside the
  // transaction makes Commit raise 404: only Rollback ends it then.
  void Commit();
  void Rollback();
  // The files of every table, committed in one journal cycle (all or none).
  // Requires: every table is open, in a transaction, and of one database.
  static void CommitTables(const std::vector<TCVNTableManager*>& tables, bool flushAfterCommit);
  // The parent rows of other tables that this table's foreign-key checks
  // keep locked until its transaction ends (tables outside the transaction).
  int32_t HeldParentRowCount() const noexcept { return static_cast<int32_t>(FParentRowLocks.size()); }

  // ---- Statements ----------------------------------------------------------------------
  // Every statement is all or nothing (see TCVNTableSession::EnterStatement).
  // A table outside a transaction that a statement changes joins the
  // statement: its transaction lock is taken and held, and its files buffer
  // the statement's changes, until LeaveStatement. Nothing when closed, in a
  // transaction or in a batch update. Raises the table's lock error (300)
  // when the lock cannot be had.
  void JoinStatement();
  bool InStatement() const noexcept { return FInStatement; }
  // The statement is over: its changes were committed (CommitStatementTables)
  // or are rolled back now; the transaction lock goes.
  void LeaveStatement();
  // The statement tables' changes in one journal cycle, each table under its
  // write lock. Requires: the tables of one database.
  static void CommitStatementTables(const std::vector<TCVNTableManager*>& tables, bool flushAfterCommit);
  // The statement the session last made the table enter (an ID its session
  // gives, above 0), so that the later row steps of a statement are let
  // through at once; 0 again when the table's transaction ends.
  uint64_t StatementLevel() const noexcept { return FStatementLevel; }
  void SetStatementLevel(uint64_t value) noexcept { FStatementLevel = value; }
  // A savepoint of the files inside the table's transaction for the
  // statement level, so that the statement's changes can be taken back
  // alone; they nest with the statements. Nothing outside a transaction.
  void BeginSavepoint(uint64_t level);
  // The level of the innermost savepoint; 0 when none.
  uint64_t SavepointLevel() const noexcept { return FSavepoints.empty() ? 0 : FSavepoints.back().Level; }
  // The level's statement completed: its savepoint passes to outerLevel,
  // taken into that level's own or becoming it (true: the table had none
  // there), or goes (outerLevel 0: no savepoint is needed around it).
  // Nothing (false) when the innermost savepoint is not of that level.
  bool ReleaseSavepoint(uint64_t level, uint64_t outerLevel);
  // The level's statement failed: the files back to its savepoint. Nothing
  // when the innermost savepoint is not of that level (the transaction ended
  // meanwhile). When the files cannot all be put back, the transaction can
  // only be rolled back (as after a row change failed half-way).
  void RollbackToSavepoint(uint64_t level);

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
  // Whether the table is exclusively locked: nobody else reaches its rows, so
  // row locks are only recorded, no byte of the row file is locked for them.
  bool RowsHeldWhole() const { return ObjectLocked(ltExclusive); }
  // One row lock with the session's retries; false when refused.
  bool LockRow(TCVNBaseObject* owner, int32_t rowNumber, bool keepTransactionLock);
  bool UnlockRow(int32_t rowNumber);
  // The row file's lock of the row given back (nothing to give back while
  // the rows are held whole).
  bool ReleaseRowByte(int32_t rowNumber);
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

  // ---- Cursors ---------------------------------------------------------------------------
  // A plain cursor of this name and flags that the table kept (KeepCursor)
  // is taken up again (TCVNLocalCursor::Unpark) instead of a new one made.
  std::unique_ptr<TCVNLocalCursor> CreateCursor(std::u16string_view cursorName, bool readOnly, bool indexed,
                                                bool exclusive) override;
  // One plain cursor that may wait (TCVNLocalCursor::Park) is kept while the
  // files stay open between uses: a query run again opens its table's
  // cursor without copying the table's columns and indexes again. It goes
  // when the files close or the definition changes.
  bool KeepCursor(std::unique_ptr<TCVNLocalCursor>& cursor) override;
  bool HasKeptCursor() const noexcept { return FKeptCursor != nullptr; }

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
  // In a transaction or a batch the table holds its transaction lock: no
  // other session writes it, and the blocks past the end of the file on disk
  // are the transaction's own, in the cache (a read ahead may stop short).
  bool TransactionLocked() const override { return FInTransaction || FInBatchUpdate; }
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
  void ReportVerifyStatus(std::u16string_view text) override {
    FSession.SessionStatusMessage(std::u16string(text));
  }
  // The file-level work (verification, dropping an index) reports through
  // the session and stops when it is asked to.
  void StartProgress() override { FSession.StartProgress(); }
  bool CheckProgressInterval(int32_t percentDone) override {
    bool continueWork = true;
    FSession.SetProgress(percentDone, continueWork);
    return continueWork || FIgnoreCancel;
  }
  void EndProgress() override { FSession.EndProgress(); }
  // A temporary table's files belong to this session alone: no one else
  // changes them, and a block missing from the cache needs no header read.
  bool CheckForChanges() override { return !FDefinition.Temporary && CheckFilesForChanges(); }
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
  // The evaluator of the filters a cursor compiles from text, made on first
  // use in the session's character set; it goes with the manager, after
  // every cursor (and so every filter) of the table.
  TCVNConditionEvaluator* FilterEvaluator() override {
    if (!FFilterEvaluator)
      FFilterEvaluator = std::make_unique<TCVNRowConditionEvaluator>(SessionCharacterSet());
    return FFilterEvaluator.get();
  }
  TCVNRowsetManager& RowsetManager() override { return *FRows; }
  TCVNIndexManager* IndexManager() override { return FIndexes.get(); }
  bool HasIndexManager() override { return FIndexes != nullptr; }
  // The row, index and (with BLOB columns) BLOB files' counters, summed in 64
  // bits and folded to the interface's 32; a rollback that took changes back
  // moves it on rather than back (see FRolledBackBias).
  int32_t UpdateCounter() override;
  int64_t UpdateCounter64();
  int32_t RowCount() override { return FRows->RowCount(); }
  int32_t BatchSize() const override { return FRows->MaxBufferCount(); }
  void CheckReadOnly(std::u16string_view operation) override;
  void CheckSystemObject() override;
  TCVNRowLockProtocol RowLockProtocol() const override { return FSession.SessionRowLockProtocol(); }
  TCVNProgressReporter& Progress() override { return FNoProgress; }
  void StatusMessage(std::u16string_view text) override {
    FSession.SessionStatusMessage(std::u16string(text));
  }
  void LogException(const std::exception& error, int32_t functionCode) override {
    FSession.LogException(error, functionCode);
  }
  // Leaves the table read-locked when the lock was granted.
  bool CheckForChanges(bool manualRefresh) override;
  // Outside a transaction or batch update only (conservatively: inside,
  // CheckForChanges finds nothing anyway but takes the lock).
  bool FilesUnchanged() override;
  void LockReadObject() override;
  void UnlockReadObject() override;
  bool LockAndRefresh(TCVNBaseObject* owner, int32_t rowNumber, int32_t rowVersion, int32_t rowUpdateCounter,
                      int32_t rowID, bool skipRowModifiedCheck, bool forceRowModifiedCheck,
                      bool keepTransactionLock) override;
  void Refresh(int32_t rowNumber, int32_t rowVersion, int32_t rowUpdateCounter, int32_t rowID,
               bool skipRowModifiedCheck, bool forceRowModifiedCheck) override;
  void Unlock(int32_t rowNumber) override;
  void UnlockAll(TCVNBaseObject* owner) override;
  void CheckLockVisibility(int32_t previousNumber, int32_t rowNumber) override;
  void FillDefaultValues(TCVNRowValues& values) override { ApplyDefaultValues(values); }
  void Flush() override;
  // A cursor's: the checks EMPTY TABLE makes (no transaction, CheckEmptyRights),
  // then EmptyRows.
  void Empty(bool ignoreConstraints) override;
  // Every row goes, without a rights check (the caller made its own):
  // unless ignoreConstraints, rows that other tables' foreign keys refer to
  // refuse it first (1004).
  void EmptyRows(bool ignoreConstraints);
  void BeginBatchUpdate() override;
  void FlushBatchUpdate() override;
  void EndBatchUpdate() override;
  void AbortBatchUpdate() override;
  // The session's keeper of cached updates (its cursor-cache database); a
  // session without one refuses with the cursor error (1000).
  TCVNCachedUpdatesManager& CachedUpdatesManager() override;
  // Loading logged updates through a cursor: BeginLoadUpdates(false); the
  // load switches the triggers off for its run with loDisableTriggers.
  void BeginLoadUpdates() override { BeginLoadUpdates(false); }
  // Applies the updatesSize bytes of records from the stream's position, each
  // a 32-bit byte count and the record (a count below 1 carries no record).
  // Every failure is 1305; what was applied before it stays (the caller's
  // transaction or batch decides).
  void LoadUpdatesFromStream(TCVNStream& stream, int32_t updatesSize, uint32_t loadOptions) override;
  void EndLoadUpdates() override { EndLoadUpdates(false); }

  // ---- Publishing and update streams ---------------------------------------------------
  bool Published() const noexcept { return FDefinition.Published; }
  // Switches publishing on: a new publish ID, the published-updates file
  // made, and every file written with the table's new checksum. publishBy:
  // CVN_PUBLISH_BY_COLUMN or CVN_PUBLISH_BY_ROW.
  void Publish(int32_t publishBy);
  // Switches it off: the published-updates file becomes its backup copy
  // (".Old", the caller's to remove) and the files get the new checksum.
  void Unpublish();
  // Nullptr unless the table is published and open.
  TCVNPublishedUpdatesManager* PublishedUpdatesManager() const noexcept { return FPublished.get(); }
  // The bytes of the published-updates file's blocks (0 when unpublished).
  int64_t PublishedUpdatesSize() const;
  // The update record of one row change (operation 0 insert, 1 update, 2
  // delete; rowNumber the stored row of an update or delete), appended
  // before the row file changes. Nothing for an unpublished table, nor for
  // an update that changes no stored value.
  void LogPublishedUpdate(int32_t rowNumber, TCVNRowValues& rowValues, int32_t operation);
  // The record whose chain starts at blockNumber (which then stands after
  // it), decompressed when asked; releases the table's read lock, which the
  // caller took. Nothing for an unpublished table.
  void ReadPublishedUpdatesStream(int32_t& blockNumber, TCVNMemoryStream& publishedUpdatesStream,
                                  bool decompress);
  // Appends the stream as one record, compressed at the level when above 0.
  void WritePublishedUpdatesStream(TCVNMemoryStream& publishedUpdatesStream,
                                   int32_t publishedUpdatesCompression);
  // The table's section of an update file: every record as its 32-bit size
  // and bytes, each compressed on its own at updatesCompression when 1 or
  // more. currentSize grows by the blocks read; lastTimeStamp becomes the
  // last record's. False when the progress check asked to stop (the section
  // is still written whole) or a failure was not an engine error 1304.
  bool SaveUpdates(TCVNStream& targetFileStream, int64_t totalUpdatesSize, int64_t& currentSize,
                   int64_t& lastTimeStamp, int32_t updatesCompression);
  // The records plain, each as its 32-bit size and bytes; with writeSize
  // first the 32-bit count of all the bytes that follow.
  void SaveUpdatesToStream(TCVNStream& targetStream, bool writeSize);
  // Forgets every record (written at once).
  void EmptyUpdates();
  // Before loading records: the primary key is found (none: 1305) and, with
  // noTriggers, every trigger is switched off until EndLoadUpdates.
  void BeginLoadUpdates(bool noTriggers);
  void EndLoadUpdates(bool noTriggers);
  // One entry of an update file's section into the record buffer (its size,
  // then its bytes, decompressed when updatesCompression is above 0);
  // answers and adds to currentSize the bytes consumed.
  int32_t LoadNextUpdate(TCVNStream& sourceFileStream, int64_t totalUpdatesSize, int64_t& currentSize,
                         int32_t updatesCompression);
  // Applies the record LoadNextUpdate read.
  void LoadUpdate(TCVNLoadUpdatesOptions loadOptions);
  // Lists the record LoadNextUpdate read as one row of target (an
  // information table): 1 this table's name, 2 "Insert", "Update" or
  // "Delete", 3 the time stamp, 4 the publish IDs (one a line), 5 the key
  // columns and 6 the new values, each "name: value" CR LF per known column.
  void LoadUpdatesIntoTable(TCVNTableManager& targetTableManager);
  // The time stamp of the record in the record buffer.
  int64_t GetNextUpdateTimestamp();
  // A record is being applied: the publish IDs it carries, and the flag the
  // triggers' LOADINGUPDATES() reads.
  bool LoadingUpdates() const override { return FLoadingUpdates; }
  const std::vector<std::u16string>& UpdatePublishIDs() const noexcept { return FUpdatePublishIDs; }
  bool UpdatingCheckSum() const override { return FUpdatingCheckSum; }

  // ---- Maintenance (cvntablemaint.cpp) -------------------------------------------------
  // The whole-table work of CREATE, ALTER and DROP INDEX, VERIFY and REPAIR.
  // The caller holds the table exclusively, outside any transaction. Each
  // answers false when the session's progress check asked it to stop; an
  // index change then leaves the index file byte for byte as it was.
  //
  // The index is already at indexNumber in the definition's index list. The
  // index file's backup copy made here stays until DropIndexBackup (after the
  // catalog took the change) or a restore.
  bool CreateIndex(int32_t indexNumber, bool createEmpty);
  // An index build gathers and sorts its keys in memory, up to this many
  // bytes; a larger build inserts the keys row by row instead.
  int64_t IndexBuildMemoryLimit() const noexcept { return FIndexBuildMemoryLimit; }
  void SetIndexBuildMemoryLimit(int64_t value) noexcept { FIndexBuildMemoryLimit = value; }

  // ---- Keys loaded after their rows ------------------------------------------------------
  // Rows inserted from now on keep their keys out of the indexes: the keys
  // are gathered, and EndDeferredIndexKeys sorts them and loads each index
  // bottom-up, as an index build does, instead of a descent per key. Only
  // inside a batch update (not a transaction), for a table without
  // constraints whose indexes are all plain (no text, duplicate keys
  // allowed) and empty: an insert refuses nothing and looks no key up then,
  // and the batch writes the rows with their keys. False, and nothing
  // changes, otherwise. A rollback drops the deferred keys with their rows;
  // a failed load leaves the batch to be rolled back.
  // Until the end only inserts may change the table; the keys are loaded
  // earlier when they reach the index build's memory limit, or when a row
  // is changed or deleted.
  // With uniqueKeysToo (for rows that only the engine writes, each with the
  // row ID the table gives it) a table whose only constraints are hidden (the
  // system primary key on the row ID, which an insert never checks) defers
  // the keys of its unique indexes as well, and its text indexes take their
  // keys at once, row by row. A key repeated in a unique index then raises
  // the index's duplicate-key error when the keys are loaded, and the batch
  // can only be rolled back.
  bool BeginDeferredIndexKeys(bool uniqueKeysToo = false);
  // Loads the keys gathered since BeginDeferredIndexKeys (nothing when none
  // are). Also after a failed insert: the rows stored have their keys then.
  void EndDeferredIndexKeys();

  // ---- Indexes built after their rows -----------------------------------------------------
  // Rows inserted from now on store no index keys at all: every index stays
  // empty until BuildHeldBackIndexes builds it from the stored rows in one
  // pass (as an index build does). For an empty table without constraints
  // and with an index file (nothing looks a key up meanwhile); false, and
  // nothing changes, otherwise. A change or delete of a row builds them
  // first; Empty ends the state.
  bool BeginHeldBackIndexKeys();
  bool IndexKeysHeldBack() const noexcept { return FKeysHeldBack; }
  // Builds every index from the rows when keys are held back; afterwards
  // keys are stored as usual. A failed build leaves the indexes empty and
  // the keys still held back.
  void BuildHeldBackIndexes();
  // Inserts rows, in order, as InsertRow inserts each (new row IDs), in one
  // pass over the row file: each row is the bytes after the row header of
  // row values of the table's columns, RowsetRowSize - 17 of them (the row
  // ID slot is filled here). Rows, counters and file end exactly as after
  // those inserts. Only while keys are held back inside a batch update
  // (not a transaction), for a table with no column that an insert fills in
  // or checks (required, identity, generated, defaulted), no BLOB column,
  // no published updates and an empty free list: nothing an insert would
  // do besides storing the bytes. False, and nothing stored, otherwise. An
  // error stops before the row it came at.
  bool AppendHeldBackRows(std::span<const uint8_t* const> rows);
  // Frees the index's pages before a rebuild by EndAlterIndex.
  void BeginAlterIndex(int32_t indexNumber);
  // Rebuilds the index; removeDuplicateRows deletes (and exports) the later
  // rows of a duplicate primary key instead of failing.
  bool EndAlterIndex(int32_t indexNumber, bool removeDuplicateRows);
  void CancelAlterIndex(int32_t indexNumber);
  // The index is still in the definition's list; after true the caller
  // removes it there (the navigators of later indexes are renumbered here).
  bool DropIndex(int32_t indexNumber, bool createBackup);
  void DropIndexBackup();
  // The files' structure, then (unless structureOnly) every row's strings,
  // BLOB references, constraints and index keys. Each finding is logged;
  // with repairErrors it is mended, rows that break a constraint are
  // exported to RemovedRowsFileName() and deleted, and the indexes found
  // wrong are rebuilt.
  bool Verify(bool& foundErrors, bool repairErrors, bool structureOnly);
  // The export file of the rows the last repair or index rebuild removed
  // (empty: none).
  const std::u16string& RemovedRowsFileName() const noexcept { return FRemovedRowsFileName; }
  // Whether index indexNumber waits for a rebuild that verification asked for.
  bool IndexRequiresRebuild(int32_t indexNumber) const;
  // Whether the index orders a text column by a locale's collation, an
  // order that another collation implementation or version may change.
  bool IndexUsesLocaleCollation(int32_t indexNumber) const;
  // Rebuilds every locale-collated index, each with its own backup copy (for
  // a database whose recorded collation version is not the running one).
  // False when cancelled: the index being rebuilt is then as it was.
  bool RebuildCollatedIndexes();

  // ---- Optimisation and alteration (cvntablealter.cpp) --------------------------------
  // OPTIMIZE and ALTER TABLE copy this table's rows into newTable, a second
  // manager over the new definition's new (open, empty) files, which the
  // caller then swaps in or drops. This table's files are never changed,
  // except by AlterCheckConstraints and AlterIdentityColumns, which work on
  // them when nothing is rebuilt. Each answers false when cancelled.
  //
  // A manager in maintenance gives identity, generated and default values
  // only to the columns that are new (OldPosition below 0).
  void SetMaintenance(bool value) noexcept { FMaintenance = value; }
  // The live rows in indexToUse's order, keeping their row IDs.
  bool Optimize(TCVNTableManager& newTable, int32_t indexToUse);
  // Every live row rebuilt into the new structure: each new column with an
  // old position takes the old value converted; a value that does not
  // convert becomes NULL and is logged. Every constraint is checked.
  bool Alter(TCVNTableManager& newTable);
  // Reads every row against the new definition's NOT NULL columns and (when
  // its alter state says they were added or changed) its check
  // constraints; writes nothing.
  bool AlterCheckConstraints(TCVNTableDefinition& newTable);
  // Identity columns to restart go back to their seed in this row file.
  bool AlterIdentityColumns(TCVNTableDefinition& newTable);
  // Every row rewritten into newTable's row file under its own row number
  // (deleted rows too), so that index files stay valid: column values as in
  // Alter, identity, generated and default values for new columns, NOT NULL
  // and the altered check constraints; keys are not checked here.
  bool AlterRows(TCVNTableManager& newTable);
  // The index file of newTable for the new definition (its AlterState),
  // built from the rows (newTable's after AlterRows, else this table's): with
  // asRebuildAllIndexes (or result-set indexes dropped) every index is
  // built; otherwise this index file is copied and only the indexes marked
  // altered are built again. The caller then swaps in the new index file.
  bool AlterIndexes(TCVNTableManager& newTable);
  // This (new) table's files take over the old files' header state: last
  // row ID, last version and the identity values of kept columns.
  void AssignFileHeaders(TCVNTableManager& fromTable);
  // The checksum of the new definition, written to every file.
  void AssignCheckSum(uint32_t checkSum);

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
  // Whether CheckForChanges holds the table's read lock (until UnlockReadObject).
  bool ReadLocked() const noexcept { return FReadLocked; }

 private:
  // The other tables of the constraints, each once.
  std::vector<TCVNTableManager*> ReferencedTables() const;

  class TNoProgress : public TCVNProgressReporter {
   public:
    void StartProgress() override {}
    bool CheckProgressInterval(int32_t /*percentDone*/) override { return true; }
    void EndProgress() override {}
    bool WantsPercentDone() const override { return false; }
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
  // After a rollback of the transaction: every row it changed whose update
  // counter came back gets a counter past the ones the transaction gave
  // out, and the row file's last version rises to the last one an insert of
  // it gave out (changed values (rowNumber, counter), addedVersion 0: none),
  // written in a cycle of their own. Requires: the transaction's row locks
  // still held.
  void MovePastRolledBackChanges(std::vector<std::pair<int32_t, int32_t>>& changed, int32_t addedVersion);
  // The end of the transaction: the kept-open flag restored and the parent
  // rows held for it released (errors dropped: a closed parent let go of its
  // rows already).
  void EndTableTransaction() noexcept;
  // keepParents: a step that succeeded inside a transaction keeps the parent
  // rows of tables outside the transaction locked until the transaction ends,
  // so that no other session can delete them before the commit.
  void ReleaseConstraintLocks(bool keepParents);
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

  // ---- Publishing (cvntablepublish.cpp) ------------------------------------------------
  // The catalog's table (when there is one) and the definition take the new
  // publishing state and checksum.
  void SetTablePublished(bool published, int32_t publishBy);
  // The files written with the new checksum under the table's write locks.
  void WriteAllHeaders();
  // The position of the primary-key index; -1 when there is none.
  int32_t PrimaryKeyIndexNumber() const;
  void ApplyUpdate(TCVNLoadUpdatesOptions loadOptions);
  // One try of a record's change (after its key list); false when a LOAD
  // trigger aborted it.
  void ApplyUpdateOnce(int32_t operation, TCVNLoadUpdatesOptions loadOptions);
  // The record's column list at the stream's position into row: each known
  // column takes its value (marked modified), an unknown one is skipped.
  void ReadUpdateColumns(TCVNRowValues& row);
  // The record's column list at the stream's position as text lines.
  std::u16string DescribeUpdateColumns();
  // The stored row with the primary-key values of keyRow into foundRow.
  bool FindUpdateRow(TCVNRowValues& keyRow, TCVNRowValues& foundRow, int32_t& rowNumber, int32_t& rowVersion,
                     int32_t& rowUpdateCounter);
  std::unique_ptr<TCVNRowValues>& LoadRow(std::unique_ptr<TCVNRowValues>& row);
  template <typename TStep>
  void WrapLoadErrors(TStep step);
  [[noreturn]] void SaveUpdatesError(std::u16string_view text);
  [[noreturn]] void LoadUpdatesError(std::u16string_view text);
  // The update records of the file, in order, each read into stream.
  template <typename TVisit>
  void ForEachPublishedUpdate(bool decompress, TVisit visit);

  TCVNTableSession& FSession;
  TCVNTableEvaluator& FEvaluator;
  TCVNTableDefinition& FDefinition;
  std::unique_ptr<TCVNPublishedUpdatesManager> FPublished;
  TCVNMemoryStream FLoggedRowStream{FSession.CharacterSet()};
  TCVNMemoryStream FPublishedUpdatesStream{FSession.CharacterSet()};
  TCVNMemoryStream FPublishedUpdatesCompressStream{FSession.CharacterSet()};
  std::unique_ptr<TCVNRowValues> FUpdateKeyRow;
  std::unique_ptr<TCVNRowValues> FUpdateNewRow;
  std::vector<std::u16string> FUpdatePublishIDs;
  int32_t FPublishedUpdatesIndexNumber = -1;
  bool FLoadingUpdates = false;
  bool FUpdatingCheckSum = false;
  // The triggers a load switched off (BeginLoadUpdates(true) or the load's
  // own option), given back at its end.
  bool FLoadTriggersOff = false;
  // The owner of the row locks a load takes.
  TCVNBaseObject FLoadOwner;
  std::unique_ptr<TCVNRowsetManager> FRows;
  std::unique_ptr<TCVNIndexManager> FIndexes;
  std::unique_ptr<TCVNBlobManager> FBlobs;
  std::unique_ptr<TCVNRowsetNavigator> FRowNavigator;
  std::vector<std::unique_ptr<TCVNIndexNavigator>> FIndexNavigators;
  std::vector<std::unique_ptr<TCVNIndexKeyValues>> FKeyValues;
  // The keys of each index while they are deferred (BeginDeferredIndexKeys);
  // null for an index that takes its keys at once.
  std::vector<std::unique_ptr<TCVNIndexEntries>> FDeferredKeys;
  // Inserts store no keys (BeginHeldBackIndexKeys).
  bool FKeysHeldBack = false;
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
  // Added to the files' counters: each write inside a transaction moves
  // them on and a rollback reads them back as they were, so a query result
  // or cursor that saw the rows taken back would find the same count again
  // (and, after the next transaction's first write, the count it saw).
  // The rollback adds what it took back, plus one: the count only grows.
  int64_t FRolledBackBias = 0;
  // The rows this session changed in its transaction (not a statement's
  // own), each with the update counter the change gave it, and the last row
  // version an insert of it gave out (0: none). A rollback reads the
  // counters and the version back as they were, but this session's cursors
  // may hold rows read inside the transaction: a later change committed by
  // any session would give the row that counter (an added row that version)
  // again, and an edit of a row read before the rollback would pass the
  // row's check and overwrite that change. Rollback moves them past
  // (MovePastRolledBackChanges); the end of the transaction forgets them.
  std::vector<std::pair<int32_t, int32_t>> FChangedCounters;
  int32_t FAddedVersion = 0;
  // A row step failed inside the transaction (or batch) after changing the
  // files: Commit and the batch's flush and end refuse (404) until Rollback
  // (or AbortBatchUpdate).
  bool FTransactionBroken = false;
  // The transaction is a statement's (JoinStatement).
  bool FInStatement = false;
  uint64_t FStatementLevel = 0;
  // The files' savepoints, innermost last, each with its statement level and
  // whether the transaction was broken at its start.
  struct TSavepointMark {
    uint64_t Level;
    bool Broken;
  };
  std::vector<TSavepointMark> FSavepoints;
  // Tables whose parent rows a foreign-key check of this step locked.
  std::vector<TCVNTableManager*> FConstraintLockTables;
  // Parent rows (table, row number) held until the transaction ends.
  std::vector<std::pair<TCVNTableManager*, int32_t>> FParentRowLocks;
  // The cursor kept for the next CreateCursor (after the files and
  // navigators it stands on, so that it goes before them), and the
  // definition's checksum when it was kept.
  std::unique_ptr<TCVNLocalCursor> FKeptCursor;
  uint32_t FKeptCursorCheckSum = 0;

  // ---- Maintenance (cvntablemaint.cpp) -------------------------------------------------
  bool BuildIndex(int32_t indexNumber, bool removeDuplicateRows);
  // BuildIndex for an index over one integer column: the keys are sorted
  // first, so that each goes in at the index's right edge. False with
  // handled false when the index is not of that kind.
  bool BuildIntegerIndex(int32_t indexNumber, bool& handled);
  // BuildIndex for any other index: every row's key (each word of a text
  // index) is gathered and sorted in the index's order first.
  // False with handled false when its keys outgrow the memory limit.
  bool BuildSortedIndex(int32_t indexNumber, bool& handled);
  void BackupIndexFile();
  void RestoreIndexFile();
  void CreateIndexNavigator(int32_t indexNumber);
  void RemoveIndexNavigator(int32_t indexNumber);
  // A row's key to one index (text indexes: every word).
  void InsertIndexKey(TCVNRowValues& values, int32_t rowNumber, int32_t indexNumber);
  bool VerifyIndexKey(TCVNRowValues& values, int32_t rowNumber, int32_t indexNumber);
  // NOT NULL, primary-key NULLs, checks and foreign-key targets of a stored row.
  void VerifyRowConstraints(TCVNRowValues& values);
  bool VerifyRows(bool& foundErrors, bool repairErrors);
  bool RepairIndexes();
  // Refuses (1004) an empty while another table's rows refer to this one's keys.
  void CheckEmptyReferences();
  // Writes the row to the removed-rows export file (made at the first row)
  // and logs it, before it is deleted.
  void ExportRemovedRow(TCVNRowValues& values, std::u16string_view reason);
  void DeleteStoredRow(int32_t rowNumber);
  std::u16string RowKeyText(TCVNRowValues& values);
  void LogVerifyError(std::u16string_view text, const std::u16string* objectTypeAndName, bool repairErrors);
  bool CheckProgress(int64_t done, int64_t total);

  // ---- Optimisation and alteration (cvntablealter.cpp) --------------------------------
  void CopyColumnValues(TCVNRowValues& oldValues, TCVNRowValues& newValues, TCVNTableManager& newTable);
  void CheckAlteredRow(TCVNTableDefinition& newTable, TCVNRowValues& values);
  // Copies this index file byte for byte into newTable's.
  bool CopyIndexFile(TCVNTableManager& newTable);
  // Adds the key of every live row of rows to index indexNumber (on the new
  // manager); a primary or unique key it enforces is checked first.
  bool BuildIndexFromRows(TCVNRowsetManager& rows, int32_t indexNumber);
  // 1004 when the row's key of a primary or unique key enforced by the index
  // is NULL (primary) or already in the index.
  void CheckNewKey(TCVNRowValues& values, int32_t indexNumber);
  bool FMaintenance = false;

  bool FConstraintsDeletedRows = false;
  // The work under way cannot stop half-way: progress checks do not cancel it.
  bool FIgnoreCancel = false;
  int64_t FIndexBuildMemoryLimit = int64_t{256} << 20;
  bool FIndexBuildDeletedRows = false;
  // Indexes verification found wrong, by number.
  std::vector<bool> FRequiresRebuild;
  // The index file did not exist before CreateIndex made it.
  bool FIndexFileCreated = false;
  std::unique_ptr<TCVNFileStream> FRemovedRowsFile;
  std::u16string FRemovedRowsFileName;

  std::unique_ptr<TCVNRowConditionEvaluator> FFilterEvaluator;
};

}  // namespace cvn
