#pragma once
// TCVNLocalMemoryResult: a query result of at most one row (an aggregate
// without GROUP BY, a SELECT without FROM) held in memory instead of in a
// result table. Its definition is the catalog's result shape, never stored
// among the session's temporary tables; its rows live in a row file of the
// process's memory files that no journal, transaction, lock or index
// touches. It answers execution as a result-table manager (the raw row
// operations, the change rules of a query's result) and a cursor as a table
// manager, so that the cursor a client navigates reads it as it reads any
// table: moves, columns, filters, streams and refresh work unchanged. A
// cursor only reads it: the row operations a cursor edits through raise the
// read-only error.
//
// The query holds one use and every cursor over it another; the last use
// given back frees it (see TCVNMemoryResult), or leaves it as the database's
// spare, emptied, whose file the next one-row result of the same row size
// takes over instead of making one. It belongs to one session and
// is used by that session's thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/tables/cvnbasetable.h"
#include "engine/exec/execution/cvnresultmgr.h"
#include "engine/exec/storage/cvnrowconditions.h"
#include "engine/local/database/cvndbtables.h"
#include "engine/storage/navigators/cvncursornavs.h"
#include "engine/storage/rows/cvnrowsetfile.h"
#include "engine/storage/rows/cvnrowsetnav.h"
#include "engine/storage/services/cvncursortablemgr.h"
#include "engine/storage/tables/cvntablehost.h"

namespace cvn {

class TCVNExprToken;

// What the definition of a one-row result was built from: the select list's
// names, types and origins and the clauses that decide its indexes, with
// the catalog's change count and the user it was made for. A later query
// that matches it (any compiled tree of the same shape) gets the same
// definition, which spares rebuilding it from the catalog on every run; any
// change of the catalog (a new change count) or another user misses. The
// compiled tree it was recorded from (told by its query's memo, see
// TCVNTokenMemo) matches without comparing its items again: they are the
// compiled ones, which a run never changes, and only its first FROM entry
// may have moved (a join order). Not shared between threads.
class TCVNMemoryResultShape {
 public:
  void Record(const TCVNExprToken& query, uint64_t catalogChanges, const void* user);
  bool Matches(const TCVNExprToken& query, uint64_t catalogChanges, const void* user) const;

 private:
  struct TEntry {
    bool Present = false;
    std::u16string DatabaseName;
    std::u16string SourceName;
    std::u16string Name;
    void Record(const TCVNExprToken* entry);
    bool Matches(const TCVNExprToken* entry) const;
  };
  struct TItem {
    bool Present = false;
    bool Reference = false;
    bool OwnEntry = false;
    std::u16string Name;
    std::u16string Description;
    std::u16string ExprName;
    int32_t DataType = 0;
    int32_t SubType = 0;
    int32_t Length = 0;
    int32_t Scale = 0;
    int32_t Collation = 0;
    bool Hidden = false;
    TEntry Entry;
  };
  // The clauses besides the select list that shape a result's definition.
  struct TClauses {
    bool Select = false;
    bool GroupBy = false;
    bool OrderBy = false;
    bool Next = false;
    int32_t SelectOperator = 0;
    int32_t SetOperator = 0;
    int32_t NextSetOperator = 0;
    bool operator==(const TClauses&) const = default;
  };
  static TClauses ClausesOf(const TCVNExprToken& query);

  bool FRecorded = false;
  uint64_t FCatalogChanges = 0;
  // The recorded query's memo (0: it had none) and first FROM entry.
  uint64_t FQueryMemo = 0;
  const TCVNExprToken* FFirstEntryToken = nullptr;
  const void* FUser = nullptr;
  TClauses FClauses;
  TEntry FFirstEntry;
  std::vector<TItem> FItems;
};

class TCVNLocalMemoryResult final : public TCVNMemoryResult,
                                    public TCVNCursorTableManager,
                                    public TCVNTableFileHost,
                                    public TCVNRowsetHost {
 public:
  // definition: the result shape (no index, no BLOB column), owned from
  // here on. The row file is created at once; the query's use is taken.
  // session must outlive the result.
  // spare: where the result goes when its last use is given back, to serve
  // a later result (see Reuse) while the place is empty; freed otherwise.
  // It must outlive the result (null: none).
  TCVNLocalMemoryResult(std::unique_ptr<TCVNBaseTable> definition, TCVNDatabaseTableSession& session,
                        TCVNResultQuery* queryManager,
                        std::unique_ptr<TCVNLocalMemoryResult>* spare = nullptr);
  ~TCVNLocalMemoryResult() override;

  // A spare result takes definition for queryManager with its rows gone and
  // its file kept, when the definition's rows have the size of its own: true
  // and the query's use taken; false (nothing changed) otherwise.
  bool Reuse(std::unique_ptr<TCVNBaseTable>& definition, TCVNResultQuery* queryManager);
  // A spare result takes queryManager with its definition (and row file)
  // kept: for a query its Shape matches. The query's use is taken.
  void ReuseDefinition(TCVNResultQuery* queryManager);
  // What the current definition was built from; kept by the database.
  TCVNMemoryResultShape& Shape() noexcept { return FShape; }

  // ---- Uses -----------------------------------------------------------------------------
  void AddUse() override { ++FUses; }
  void ReleaseUse() override;
  // A cursor is done with the result: its use goes back.
  void Close() override { ReleaseUse(); }

  // ---- Members of several bases ----------------------------------------------------------
  int32_t UpdateCounter() override { return TCVNQueryResultTableManager::UpdateCounter(); }
  bool CheckForChanges(bool manualRefresh) override {
    return TCVNQueryResultTableManager::CheckForChanges(manualRefresh);
  }
  TCVNCursorTableManager* CursorTableManager() noexcept override { return this; }
  TCVNColumns& TableColumns() override { return FDefinition->Columns(); }
  TCVNIndexes& TableIndexes() override { return FDefinition->Indexes(); }
  // The row file, emptied first when its emptying waits (see FEmptyPending).
  TCVNRowsetManager& RowsetManager() override {
    if (FEmptyPending) EmptyPendingRows();
    return *FRows;
  }
  // An emptying that waits counts none (as PhysicalRowCount): asked at
  // every move of a cursor over the result, the count goes without the
  // emptying's test and call that the row file's use brings.
  int32_t RowCount() override { return FEmptyPending ? 0 : FRows->RowCount(); }
  void Empty(bool ignoreConstraints) override;
  // Nothing to write or undo: the rows are in memory only.
  void BeginBatchUpdate() override {}
  void FlushBatchUpdate() override {}
  void EndBatchUpdate() override {}
  void AbortBatchUpdate() override {}
  std::u16string TableTypeName() const override { return FDefinition->GetTypeName(); }
  std::u16string TableName() const override { return FDefinition->Name(); }
  int32_t SessionCharacterSet() const override { return FSession.CharacterSet(); }
  const TCVNDigest& SignatureDigest() const override { return FSession.SignatureDigest(); }
  bool ValidateSignature(const TCVNDigest& digest) const override {
    return FSession.ValidateSignature(digest);
  }
  // A result has no BLOB column and no computed column.
  void ReadBlobStream(int32_t rowVersion, int32_t blockNumber, TCVNMemoryStream& blobStream,
                      bool decompress) override;
  void WriteBlobStream(int32_t rowVersion, int32_t& blockNumber, TCVNMemoryStream& blobStream,
                       int32_t blobCompression, int32_t& compressedSize) override;
  void EvaluateColumn(TCVNExprToken* tokens, TCVNRowValues& rowValues, TCVNValue* value) override;

  // ---- TCVNQueryResultTableManager ------------------------------------------------------
  // Raised by every change of the rows.
  int32_t TableUpdateCounter() override { return FChanges; }
  // An emptying that waits is not done for this: the file would count none.
  int32_t PhysicalRowCount() override { return FEmptyPending ? 0 : FRows->LastNumber(); }
  std::unique_ptr<TCVNRowsetRow> CreateNewRow() override { return FRows->CreateNewRow(); }
  void InsertRow(TCVNRowValues& rowValues, int32_t& rowNumber, int32_t& rowVersion, int32_t& rowUpdateCounter,
                 bool keepRowID) override;
  // While InsertRow would rewrite the lone row in place (see FRefilledCount),
  // the row's bytes are written straight: the row ID slot and the number's.
  bool InsertLoneNumber(int32_t position, int32_t dataType, int64_t number) override;
  void GotoRowNumber(int32_t /*rowNumber*/) override {}
  void UpdateRow(TCVNRowValues& rowValues, int32_t rowNumber, int32_t rowVersion,
                 int32_t& rowUpdateCounter) override;
  void DeleteRow(TCVNRowValues& rowValues, int32_t rowNumber, int32_t rowVersion,
                 int32_t& rowUpdateCounter) override;
  bool ReadRowByNumber(int32_t rowNumber, TCVNRowsetRow& row) override;
  // Without an index these are callers' faults (std::logic_error).
  bool ReadFirstRow(TCVNRowsetRow& row, int32_t indexNumber) override;
  bool ReadNextRow(TCVNRowsetRow& row, int32_t indexNumber) override;
  bool FindRow(TCVNRowsetRow& row, TCVNRowValues& rowValues, bool copyRow, int32_t indexNumber) override;

  // ---- TCVNCursorTableManager -----------------------------------------------------------
  TCVNIndexManager* IndexManager() override { return nullptr; }
  // The row navigator of the last cursor gone is kept for the next cursor
  // over this result, the spare's next query's included: each query's
  // result cursor would otherwise make one. Dropped with the definition
  // its row values stand on (Reuse) and before the row file.
  void KeepCursorNavigator(std::unique_ptr<TCVNCursorRowsetNavigator>& navigator,
                           int32_t characterSet) noexcept override;
  bool TakeCursorNavigator(std::unique_ptr<TCVNCursorRowsetNavigator>& navigator,
                           int32_t characterSet) noexcept override;
  // The result row of the last build is kept the same way for the next
  // build (KeepResultRow, TakeResultRow), and dropped with the definition
  // its values stand on (Reuse) and before the row file.
  // The column lists of the last cursor gone are kept the same way: each
  // result cursor would otherwise copy the definition's columns and map
  // them again. Dropped with the definition they copy (Reuse).
  void KeepCursorLists(std::unique_ptr<TCVNCursorLists>& lists, int32_t characterSet) noexcept override;
  bool TakeCursorLists(std::unique_ptr<TCVNCursorLists>& lists, int32_t characterSet) noexcept override;
  // A result cursor its reader deleted is kept whole, parked, for the next
  // cursor over this result of its kind (the spare's next query's included):
  // each query's reader makes one and deletes it. Dropped with the
  // definition its lists copy (Reuse) and before the row file; a cursor of
  // another kind made meanwhile takes its navigator and lists.
  bool KeepDeletedCursor(std::unique_ptr<TCVNLocalCursor>& cursor) noexcept override;
  bool TakeDeletedCursor(std::unique_ptr<TCVNLocalCursor>& cursor, std::u16string_view name, bool readOnly,
                         bool exclusive, bool indexed) override;
  // Whether a cursor's lists are kept, alone or in a kept cursor (for tests).
  bool HasKeptCursorLists() const noexcept {
    return FCursorLists.Object != nullptr || FKeptCursor != nullptr;
  }
  // Whether a deleted cursor is kept (for tests).
  bool HasKeptCursor() const noexcept { return FKeptCursor != nullptr; }
  int32_t BatchSize() const override { return FRows->MaxBufferCount(); }
  // A cursor only reads a result: 403 for every change through one.
  void CheckReadOnly(std::u16string_view operation) override;
  void CheckSystemObject() override {}
  TCVNRowLockProtocol RowLockProtocol() const override { return FSession.SessionRowLockProtocol(); }
  TCVNProgressReporter& Progress() override { return FNoProgress; }
  void StatusMessage(std::u16string_view /*text*/) override {}
  void LogException(const std::exception& error, int32_t functionCode) override {
    FSession.LogException(error, functionCode);
  }
  void LockReadObject() override {}
  void UnlockReadObject() override {}
  bool Insert(TCVNRowValues& newValues, int32_t& newNumber, int32_t& newVersion,
              int32_t& newUpdateCounter) override;
  bool Update(TCVNBaseObject* owner, TCVNRowValues& existingValues, int32_t existingNumber,
              int32_t existingVersion, int32_t& updateCounter) override;
  bool Delete(TCVNBaseObject* owner, TCVNRowValues& existingValues, int32_t existingNumber,
              int32_t existingVersion, int32_t& updateCounter) override;
  // No locks: the row read must still be there (1007 otherwise).
  bool LockAndRefresh(TCVNBaseObject* owner, int32_t rowNumber, int32_t rowVersion, int32_t rowUpdateCounter,
                      int32_t rowID, bool skipRowModifiedCheck, bool forceRowModifiedCheck,
                      bool keepTransactionLock) override;
  void Refresh(int32_t rowNumber, int32_t rowVersion, int32_t rowUpdateCounter, int32_t rowID,
               bool skipRowModifiedCheck, bool forceRowModifiedCheck) override;
  void Unlock(int32_t /*rowNumber*/) override {}
  void UnlockAll(TCVNBaseObject* /*owner*/) override {}
  void CheckLockVisibility(int32_t /*previousNumber*/, int32_t /*rowNumber*/) override {}
  void FillDefaultValues(TCVNRowValues& /*values*/) override {}
  void Flush() override {}
  // The evaluator of the filters a cursor compiles from text, made on first
  // use; it goes with the result, after every cursor over it.
  int32_t PrivateRowChanges() const override { return FChanges; }
  TCVNConditionEvaluator* FilterEvaluator() override {
    if (!FFilterEvaluator)
      FFilterEvaluator = std::make_unique<TCVNRowConditionEvaluator>(SessionCharacterSet());
    return FFilterEvaluator.get();
  }
  // The session's keeper of cached updates; 1000 without one.
  TCVNCachedUpdatesManager& CachedUpdatesManager() override;
  void BeginLoadUpdates() override;
  void LoadUpdatesFromStream(TCVNStream& stream, int32_t updatesSize, uint32_t loadOptions) override;
  void EndLoadUpdates() override {}

  // ---- TCVNTableFileHost ----------------------------------------------------------------
  std::u16string TableInternalName() const override { return FFileName; }
  uint32_t TableCheckSum() const override { return FDefinition->CheckSum(); }
  bool TableEncrypted() const override { return false; }
  bool TableTemporary() const override { return true; }
  bool TableTemporaryForSession() const override { return false; }
  bool TableSystemObject() const override { return false; }
  bool TableReadOnly() const override { return false; }
  void SetTableReadOnly() override {}
  TCVNTableFileSizes FileSizes(TCVNTableFileKind kind) const override;
  TCVNTableFilePlace FilePlace() const override;
  bool InRepair() const override { return false; }
  bool ExclusiveLocked() const override { return false; }
  bool TransactionLocked() const override { return false; }
  TCVNFileManager& FileManager() const override;
  int32_t EngineCharacterSet() const override { return FSession.CharacterSet(); }
  const TCVNDigest& EncryptionPasswordDigest() const override { return FSession.EncryptionPasswordDigest(); }
  std::u16string FileExtension(TCVNTableFileKind kind) const override;
  std::u16string BackupCopyExtension() const override { return u".Old"; }
  void SetEngineTimeStamp(int64_t /*value*/) override {}
  TCVNCompressionManager& CompressionManager() override { return FSession.CompressionManager(); }
  TCVNRollbackJournal* Journal() override { return nullptr; }
  void LogWarningEvent(int32_t /*functionCode*/, std::u16string_view /*text*/) override {}
  void LogMessage(std::u16string_view /*text*/) override {}
  void ReportVerifyStatus(std::u16string_view /*text*/) override {}
  void StartProgress() override {}
  bool CheckProgressInterval(int32_t /*percentDone*/) override { return true; }
  void EndProgress() override {}
  // The file is this result's alone: nobody else changes it.
  bool CheckForChanges() override { return false; }
  void RaiseMetadataError(std::u16string_view reason) override;
  void RaiseRowDeletedError() override;
  void RaiseBackupError(std::u16string_view text) override;
  void RaiseRestoreError(std::u16string_view text) override;

 private:
  class TNoProgress : public TCVNProgressReporter {
   public:
    void StartProgress() override {}
    bool CheckProgressInterval(int32_t /*percentDone*/) override { return true; }
    void EndProgress() override {}
    bool WantsPercentDone() const override { return false; }
  };

  // The stored row rowNumber, positioned; 1007 when it is gone.
  void PositionRow(int32_t rowNumber);
  // InsertRow's refill of the lone row while the row file is as the last
  // refill left it (FRefilledCount): the row's bytes and version only.
  bool RewriteLoneRow(TCVNRowValues& rowValues, int32_t& rowVersion, int32_t& rowNumber,
                      int32_t& rowUpdateCounter);
  // Whether InsertRow's next insert would rewrite the lone row.
  bool LoneRowRewritable() const noexcept {
    return FEmptyPending && FRefilledCount != 0 && FRows->ChangeCount() == FRefilledCount &&
           FNavigator->Row().Number() == 0;
  }
  // The rewrite's steps around the row's bytes: the lone row's block, every
  // byte zero, for fill to write its column area into, then its version and
  // counts as an insert leaves them.
  template <typename Fill>
  void RewriteLoneBlock(int32_t& rowVersion, int32_t& rowNumber, int32_t& rowUpdateCounter, Fill fill);
  // The emptying the last use's release left waiting, done now.
  void EmptyPendingRows();
  // A new cursor that is not the kept one's kind takes its parts: the kept
  // cursor of characterSet goes, leaving its navigator and lists kept.
  void DissolveKeptCursor(int32_t characterSet) noexcept;

  std::unique_ptr<TCVNBaseTable> FDefinition;
  TCVNDatabaseTableSession& FSession;
  std::u16string FFileName;
  // The row file's extension, fixed when it was made.
  std::u16string FRowsExtension;
  std::unique_ptr<TCVNRowsetManager> FRows;
  std::unique_ptr<TCVNRowsetNavigator> FNavigator;
  // One object of a cursor kept for the next cursor in the same character
  // set: taken whole, or kept only while none is.
  template <typename T>
  struct TKeptForCursor {
    std::unique_ptr<T> Object;
    int32_t CharacterSet = 0;
    void Keep(std::unique_ptr<T>& object, int32_t characterSet) noexcept {
      if (Object != nullptr || object == nullptr) return;
      Object = std::move(object);
      CharacterSet = characterSet;
    }
    bool Take(std::unique_ptr<T>& object, int32_t characterSet) noexcept {
      if (Object == nullptr || CharacterSet != characterSet) return false;
      object = std::move(Object);
      return true;
    }
    void reset() noexcept { Object.reset(); }
  };
  // A cursor's navigator and its column lists kept for the next cursor.
  TKeptForCursor<TCVNCursorRowsetNavigator> FCursorNavigator;
  TKeptForCursor<TCVNCursorLists> FCursorLists;
  // A deleted cursor, parked (KeepDeletedCursor); it goes before the kept
  // navigator and lists, which its destruction may hand back.
  std::unique_ptr<TCVNLocalCursor> FKeptCursor;
  TNoProgress FNoProgress;
  std::unique_ptr<TCVNRowConditionEvaluator> FFilterEvaluator;
  std::unique_ptr<TCVNLocalMemoryResult>* FSpare;
  TCVNMemoryResultShape FShape;
  // The release of the last use empties the rows as late as it can: a spare
  // is mostly taken by a query of its shape that stores one row again, which
  // then takes the last row's block in place (TCVNRowsetManager::
  // RefillLoneRow) instead of the emptying parking it and the insert making
  // it new. Every other use of the rows (RowsetManager, a row read or
  // changed, a cursor's parts taken) empties them first, so that nobody
  // sees the last query's row: a spare holds no use, and only its next
  // query, or a cursor that query opens, reaches its rows again.
  bool FEmptyPending = false;
  // The row file's change count as the last refill of the lone row left it
  // (0: none yet). While the count stays, the next refill only rewrites the
  // row: whatever else touches the file (an emptying, another row, a row
  // changed, a new definition) moves it.
  uint64_t FRefilledCount = 0;
  int32_t FChanges = 1;
  int32_t FUses = 1;
};

}  // namespace cvn
