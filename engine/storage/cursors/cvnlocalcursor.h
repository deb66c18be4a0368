#pragma once
// TCVNLocalCursor: the cursor of the local engine over one open table (a base
// table or a query's result table) through its table manager
// (TCVNCursorTableManager). This cursor walks the row file in row order
// (deleted rows included, as the cursor contract says); the indexed cursor
// derived from it walks an active index.
//
// It keeps itself up to date with other sessions' changes through the table's
// update counter, which it compares before each move, and the navigators'
// found-changes signal, on which it brings its view up to date and repeats
// the step. Every operation that reads or edits the table releases the
// table's read lock when it ends (also on failure), and records a failure
// under its function code with the session before raising it again.
//
// Row locks: LockRow takes a lock the cursor holds (recorded in RowLocks)
// until UnlockRow or UnlockAllRows; GetCurrentRow with LockIt under the
// pessimistic protocol takes a temporary edit lock that Update and Cancel give
// back. The table manager retries a refused lock by the session's settings and
// raises 1005 after the last try.
//
// A local cursor belongs to one session and is used by its thread only.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/containers/cvnbitmap.h"
#include "engine/storage/cursors/cvncursor.h"
#include "engine/storage/indexes/cvnindexkey.h"
#include "engine/storage/navigators/cvncursornavs.h"
#include "engine/storage/services/cvnconditions.h"
#include "engine/storage/services/cvncursortablemgr.h"

namespace cvn {

class TCVNFilterRowsetNavigator;
class TCVNQueryFilter;
struct TCVNFilterLayer;

// The leading column's value of an index key found by
// TCVNLocalCursor::ExtremeKeyRow, where that column is a whole number
// (SmallInt, Integer or BigInt of its type's size): the key's slot holds the
// row's slot bytes (cvnindexkey.h), so the value is the row's exactly.
// DataType 0: the key does not hold the value (another type), and only the
// row read answers.
struct TCVNExtremeKey {
  int32_t DataType = 0;
  int64_t Number = 0;
};

class TCVNLocalCursor;

// Takes back a cursor it lent out (TCVNLocalCursor::SetKeeper) when the
// cursor's owner deletes it: a prepared query keeps its result cursor, with
// the columns, filter and navigators it built, for its next run instead of
// freeing it and building them again. Used on the cursor's thread.
class TCVNCursorKeeper {
 public:
  // The cursor's owner deleted it (the cursor no longer knows its keeper):
  // true when the keeper took it (cursor then empty); false leaves it to be
  // freed as ever.
  virtual bool KeepDeletedCursor(std::unique_ptr<TCVNLocalCursor>& cursor) noexcept = 0;
  // The lent cursor goes (reset or freed) without coming back.
  virtual void CursorGone(const TCVNLocalCursor& cursor) noexcept = 0;

 protected:
  ~TCVNCursorKeeper() = default;
};

class TCVNLocalCursor : public TCVNCursor, public TCVNNavigatedCursor {
 public:
  // Copies the table's columns and indexes and makes the row navigator; an
  // index's navigator and key list are made when the cursor first uses that
  // index. The cursor columns stay empty (the maker maps them), unless
  // defaultColumns: then they are the table's default ones
  // (MapDefaultTableColumns), and the lists may come from the table's last
  // such cursor (TCVNCursorTableManager::KeepCursorLists) and go back to the
  // table when this one goes, as long as they stayed as they were made (no
  // index, no bookmark column, no filter).
  // tableManagerToUse must outlive the cursor; Reset closes it.
  TCVNLocalCursor(TCVNCursorTableManager& tableManagerToUse, std::u16string_view cursorName,
                  bool openReadOnly, bool openExclusive, bool defaultColumns = false);
  // Resets; a failure is recorded with function code 184 and goes no further.
  ~TCVNLocalCursor() override;
  // A cursor its owner deletes while it is as it was made with the table's
  // default columns is first offered to its table (TCVNCursorTableManager::
  // KeepDeletedCursor), which may keep it parked for its next cursor instead
  // of it being freed: a query's result cursor is made for every run by a
  // reader that deletes it. A parked, reset or refused cursor is destroyed
  // and freed as ever.
  static void operator delete(TCVNLocalCursor* cursor, std::destroying_delete_t) noexcept;

  TCVNCursorTableManager& TableManager() const noexcept { return FTableManager; }
  TCVNCursorRowsetNavigator& RowsetNavigator() const noexcept { return *FRowsetNavigator; }
  // A navigator of its own over the table's rows for a reader of their
  // stored bytes beside the cursor (a query's ordered build reads the rows
  // its source cursor shows so): made at the first use and kept with the
  // cursor, so that a prepared query's next run reads through it again.
  // Requires: not reset (std::logic_error).
  TCVNFilterRowsetNavigator& ScanNavigator();
  // Whether the cursor has a navigator slot for indexNumber (an index file
  // and not reset), without making the navigator.
  bool HasIndexNavigator(int32_t indexNumber) const {
    return indexNumber >= 0 && static_cast<size_t>(indexNumber) < FIndexNavigators.size();
  }
  // Null when the table has no index file. Asked for several times a row
  // while a cursor walks an index: the made navigator is found inline.
  TCVNCursorIndexNavigator* IndexNavigator(int32_t indexNumber) const {
    if (indexNumber < 0 || static_cast<size_t>(indexNumber) >= FIndexNavigators.size()) return nullptr;
    TCVNCursorIndexNavigator* navigator = FIndexNavigators[static_cast<size_t>(indexNumber)].get();
    return navigator != nullptr ? navigator : MakeIndexNavigator(indexNumber);
  }
  // The table's update counter when the cursor last brought its view up to date.
  int32_t UpdateCounterSeen() const noexcept { return FUpdateCounter; }
  // Inserted and updated rows must pass the cursor's filters (1009 otherwise).
  bool Constrained() const noexcept { return FConstrained; }
  void SetConstrained(bool value) noexcept { FConstrained = value; }
  // The row set is fixed while a statement walks it: no upkeep after changes.
  // Set while no filter is active, every row of the table at that moment
  // stays visible and rows appended afterwards stay invisible.
  bool Static() const noexcept { return FStatic; }
  void SetStatic(bool value);

  // Releases row locks, navigators and the table manager; runs once. Raises
  // what a step raised (recorded with function code 184).
  virtual void Reset();

  // ---- Kept for the table's next cursor --------------------------------------------------
  // A plain cursor whose owner is done with it may wait for the next cursor
  // its table makes with the same name and flags (TCVNCursorTableManager::
  // KeepCursor) instead of being freed and made again. Park answers whether
  // it may: only when nothing but its position sets it apart from a new
  // cursor (no filter, row lock, cached updates, static or constrained
  // state, active index, row event or read-ahead of its own, and a use of
  // its table that it holds: see HoldsTableUse); it then stands
  // on no row, keeping its navigators, and no longer gives back a use of the
  // table when it goes (its table took that use back when it kept it).
  // Unpark takes it up again for a use its maker holds, as a new cursor: it
  // sees the table as it is now. (A range, as an indexed cursor's, also
  // keeps a cursor from parking.) A taker that positions the cursor at once
  // (First, as a query does on its result cursor) may leave the update
  // counter to that move's change check (readCounter false): the cursor
  // stands on no row and has no filter or range, so the view the check
  // brings up to date is empty until then.
  bool Park();
  // (Inline: a query's result cursor is taken up so at every run.)
  void Unpark(bool readCounter = true) {
    FParked = false;
    FHoldsTableUse = true;
    if (readCounter) FUpdateCounter = FTableManager.UpdateCounter();
  }
  bool Parked() const noexcept { return FParked; }
  // The keeper the cursor is offered to when its owner deletes it, before
  // its table is asked (null: none, as made). The keeper that goes first
  // clears it; the cursor tells its keeper when it goes otherwise.
  void SetKeeper(TCVNCursorKeeper* keeper) noexcept { FKeeper = keeper; }
  // Park for a keeper that made the cursor with its active index, cursor
  // columns, constraint and query filters, and runs them again: the query
  // filters of the cursor's one layer stay, inactive (their next activation
  // evaluates them afresh); the cursor stands on no row and shows every row
  // again, as when it was made. False (nothing changed) for what a keeper
  // did not make: user filters, a pushed layer, a key or sequence range,
  // row locks, cached updates, a static cursor, a row event or read-ahead.
  // Unpark takes it up again, as after Park.
  virtual bool ParkWithFilters();
  // Whether the cursor gives back a use of its table when it goes: true as
  // made (its maker took that use for it) and as taken up from a park. A
  // cursor made on a use someone else holds (a query's live cursor, on the
  // use of the query's source) forgoes it: until its owner gives it a use of
  // its own (TakeTableUse, after opening the table once more for it) it
  // gives back none, and no keeper or table takes one back from it.
  bool HoldsTableUse() const noexcept { return FHoldsTableUse; }
  void ForgoTableUse() noexcept { FHoldsTableUse = false; }
  void TakeTableUse() noexcept { FHoldsTableUse = true; }
  // A row its owner made through CreateRow(true) and is done with, kept for
  // the next owner that would make one: every read sets all of a row, so a
  // row read into again is as good as a new one. Goes with the cursor.
  void SetSpareRow(std::unique_ptr<TCVNCursorRow> row) noexcept { FSpareRow = std::move(row); }
  std::unique_ptr<TCVNCursorRow> TakeSpareRow() noexcept { return std::move(FSpareRow); }

  // ---- A client's cursor in the server ------------------------------------------------------
  // The server reads a client's rows into the synchronisation row and puts
  // the cursor on the client's row, named by its bookmark, before each
  // request that goes from there. Synchronized: the cursor already stands on
  // the client's row in this request; the server clears it after each batch
  // of rows it sends. A cursor with an active index starts synchronized, so
  // that a cursor nobody serves never matches a bookmark.
  bool Synchronized() const noexcept { return FSynchronized; }
  void SetSynchronized(bool value) noexcept { FSynchronized = value; }
  // Null before CreateSynchronizeRow.
  TCVNCursorRow* SynchronizeRow() const noexcept { return FSynchronizeRow.get(); }
  // Made when the server hands the cursor to a client. The client's first
  // request may already name a row (a client that opened the table again
  // goes on from the row it stood on), and a new cursor stands on none, so
  // that request's bookmark is matched too: Synchronized becomes false.
  void CreateSynchronizeRow();
  // Nothing while Synchronized. Else the cursor goes onto the row of the
  // bookmark (the nearest one when it is gone) with the client's BoF and EoF
  // where they still hold; Synchronized is then true, also after a failure.
  // Without an active index a bookmark names no row: only the flag is set.
  virtual void SynchronizeToBookmark(TCVNKeyValues& bookmarkValues, bool bookmarkBOF, bool bookmarkEOF);

  // A query filter's equality on every column of the unique index
  // indexNumber, sought by the cursor's own walk of that index when it can:
  // the First that follows then starts where the search ended instead of
  // searching the key again. Answers whether it sought (number: the row
  // found, 0 for none); false leaves the search to the filter.
  virtual bool SeekPointRow(int32_t /*indexNumber*/, const TCVNValues& /*key*/, int32_t& /*number*/) {
    return false;
  }

  // ---- TCVNCursor ---------------------------------------------------------------------------
  bool GetRangeInEffect() override { return false; }
  TCVNKeyValues* GetRangeStartValues() override { return nullptr; }
  TCVNKeyValues* GetRangeEndValues() override { return nullptr; }
  bool IsBOF() override;
  bool IsEOF() override;
  bool GetFiltersInEffect() final { return FStatic || FActiveFilters; }
  double GetFilterExecutionTime() override { return 0; }
  int32_t GetRowNumber() override;
  void SetRowNumber(int32_t value) override;
  // SetRowNumber for a walk that jumps between scattered rows (a join's
  // partners): a row not in the cache is read alone, without the blocks
  // after it.
  void SetScatteredRowNumber(int32_t value);
  // SetRowNumber (SetScatteredRowNumber when scattered) and GetCurrentRow
  // without a lock as one operation: a walk over listed rows reads each
  // where it lands, and the position is settled once.
  void ReadRowAt(int32_t value, bool scattered, TCVNCursorRow& currentRow);
  // Row rowNumber of the table (found by other means, as an index's extreme
  // key) copied into row, deleted or not, without moving the cursor: its
  // navigator's own copy and position stay as they were. A row read once
  // needs no position, and a position costs a second copy of the row (and
  // its clearing when the cursor goes). A row outside the file leaves row on
  // no row (as ReadCurrentRow without a position) and answers false.
  bool ReadRowAlone(int32_t rowNumber, TCVNCursorRow& row);
  // Row as a cursor reads where it stands on no row: initialized, every field 0.
  static void ReadNoRow(TCVNCursorRow& row);
  // The row of the smallest (else the largest) value of index indexNumber's
  // first key column among the keys where that value is not NULL, by the
  // index's order (a descending column's smallest value comes last): one
  // walk from the index's edge, no filter. 0 when no key has a value. The
  // index's navigator is left where the walk ended (or, answered from its
  // kept right edge, where it stood).
  // key, when given, tells the found key's leading value (see
  // TCVNExtremeKey), read under the same lock as the row number: a query
  // that wants only that value need not read the row.
  // Requires: no filter or range in effect (std::logic_error).
  int32_t ExtremeKeyRow(int32_t indexNumber, bool smallest, TCVNExtremeKey* key = nullptr);
  int32_t GetRowCount() override;
  int32_t GetTotalRowCount() override;
  // (Final: the indexed cursor reads the row navigator's copy too.)
  void ReadCurrentRow(TCVNCursorRow& row) final;
  void MoveNext() override;
  void MovePrior() override;
  // The row of that version is looked for among the rows the cursor shows
  // (its current row first, then a walk over them), and blockNumber must
  // start the chain of one of the cursor's columns in it: else 1010. A
  // table without BLOB columns reads nothing.
  void ReadBlobStream(int32_t rowVersion, int32_t blockNumber, TCVNMemoryStream& blobStream,
                      bool decompress) override;
  // The same row and column found, the value becomes the stream's bytes by
  // an Update of the row through the cursor: 1000 on a read-only cursor,
  // the table's read-only and privilege checks, its row lock (held by the
  // cursor, or taken for the change) and triggers. The column's own
  // compression applies (blobCompression is not used).
  void WriteBlobStream(int32_t rowVersion, int32_t& blockNumber, TCVNMemoryStream& blobStream,
                       int32_t blobCompression, int32_t& compressedSize) override;
  void EvaluateColumn(TCVNExprToken* tokens, TCVNRowValues& rowValues, TCVNValue* value) override;
  TCVNString GetCollationName(int32_t id) override;
  void First() override;
  void Next() override;
  void Prior() override;
  void Last() override;
  bool Refresh() override;
  // Refresh, unless it is known to find nothing: the cursor has no filter
  // event, its table's files are known unchanged (TCVNCursorTableManager::
  // FilesUnchanged) and the table's update counter is the one the cursor
  // saw; the flags are then read again, as Refresh's settling reads them. A
  // query's source cursor, refreshed at every run to take in other
  // sessions' writes, then takes no lock.
  bool RefreshIfChanged();
  // The lock is held until UnlockRow or UnlockAllRows; retries follow the
  // session's settings (retryCount and waitTime are for a server).
  void LockRow(TCVNCursorRow& rowToLock, int32_t retryCount, int32_t waitTime) override;
  void UnlockRow(TCVNCursorRow& rowToUnlock) override;
  void UnlockAllRows() override;
  // Cleared values, then the columns' defaults.
  void InitializeRow(TCVNCursorRow& newRow) override;
  // With lockIt the row the caller read before (its number, version and
  // update counter) is locked (pessimistic) or checked (optimistic) and read
  // again: 1007, 1008 or 1012 when another session deleted, changed or
  // damaged it since.
  void GetCurrentRow(TCVNCursorRow& currentRow, bool lockIt) override;
  bool Insert(TCVNCursorRow& newRow) override;
  // Insert, the cursor staying where it stood rather than moving onto the
  // new row: for a load that never reads the position between its rows.
  bool InsertWithoutMoving(TCVNCursorRow& newRow);
  bool Update(TCVNCursorRow& existingRow) override;
  bool Delete(TCVNCursorRow& existingRow) override;
  void Cancel(TCVNCursorRow& existingRow) override;
  void Flush() override;
  bool SetToBookmark(TCVNKeyValues&) override;
  void SetToSequenceNumber(int32_t value) override;
  void SetToRowValues(TCVNRowValues& values) override;
  // With an index over the columns the index is searched (inside a restricted
  // key); without one the rows are read in order from the first. Deleted
  // rows never match.
  bool Locate(TCVNMappedCursorColumns& columnsToSearch, TCVNValues& columnValues, int32_t partialLength,
              bool caseInsensitive) override;
  bool Find(TCVNKeyValues&, bool, bool) override;
  void SetRange(TCVNKeyValues&, TCVNKeyValues&) override;
  void CancelRange() override;
  void SetSequenceRange(int32_t, int32_t) override;
  void CancelSequenceRange() override;
  // A filter over the condition in SQL text (columns by the cursor's column
  // names), compiled, normalised and optimised, joining the top layer's user
  // filters inactive; answers its handle. The filter operations raise every
  // failure as 1001 (recorded first under their function code); an unknown
  // handle fails with "Filter not found".
  int32_t CreateFilter(std::u16string_view filterExpression, bool caseInsensitiveMatch, bool noPartialMatch,
                       bool optimizationCosts) override;
  void DropFilter(int32_t filterHandle) override;
  void ActivateFilter(int32_t filterHandle) override;
  void DeactivateFilter(int32_t filterHandle) override;
  // The cursor stream (cvncursorstream.h). Loading checks the whole stream
  // first (1003 for a truncated or inconsistent one, nothing inserted), then
  // inserts its rows in one batch update, aborted on any failure.
  void LoadFromStream(TCVNStream& sourceStream, int32_t bytesToLoad) override;
  void SaveToStream(TCVNStream& destinationStream, bool writeSize) override;
  void Copy(TCVNCursor& destinationCursor) override;
  void Empty(bool ignoreConstraints) override;
  // Cached updates through the session's cached-updates manager: the cache
  // cursor (made on first use, owned by this cursor) is loaded with this
  // cursor's rows, and the changes made through it afterwards are logged.
  TCVNCursor* StartCachedUpdates() override;
  // The logged updates applied to this cursor's table in one batch update; on
  // failure the batch is aborted (outside a session transaction the table is
  // as it was) and the cached updates stay.
  void ApplyCachedUpdates(TCVNApplyUpdatesOptions applyOptions) override;
  // updatesSize bytes of updates a client collected, loaded the same way.
  void LoadCachedUpdates(TCVNStream& sourceStream, int32_t updatesSize, TCVNLoadUpdatesOptions loadOptions);
  void CancelCachedUpdates() override;
  // Null before StartCachedUpdates.
  TCVNLocalCursor* CachedUpdatesCursor() const noexcept { return FCachedUpdatesCursor.get(); }

  // ---- Filter layers (cvnlocalfilters.h) ---------------------------------------------------
  // A new top layer: a view's cursor gets one over the view's own filters,
  // so that the filters made afterwards act in the top one.
  void PushFilterLayer();
  // A cursor has its bottom layer from the start (made when first used).
  int32_t FilterLayerCount() const noexcept {
    return std::max(static_cast<int32_t>(FFilterLayers.size()), 1);
  }
  // Layer 0 is the bottom one.
  TCVNFilterLayer& FilterLayer(int32_t index) const;
  // A query filter over a condition its maker compiled (condition and
  // evaluator outlive the filter), optimised with the options, joining the
  // top layer's query filters inactive (in optimisation order when asked).
  TCVNQueryFilter& CreateQueryFilter(TCVNExprToken& condition, TCVNConditionEvaluator& evaluator,
                                     bool optimizationOrder = true,
                                     const TCVNQueryFilterOptions& options = {});
  // Evaluates the top layer's query filter (again) for the table as it is and
  // shows only the rows that pass it; false when the session asked to stop.
  // An unknown handle: 1001 "Filter not found".
  bool ActivateQueryFilter(int32_t filterHandle, bool wantProgress);
  // Inactive, the filter stays with its index navigators for the next
  // activation (a prepared statement run again).
  void DeactivateQueryFilter(int32_t filterHandle);
  // The one row an inactive query filter of this cursor may hold for, found
  // by its index's seek alone (TCVNQueryFilter::SeekLoneRow) instead of its
  // activation, on a cursor that shows every row in row order (no active
  // filter, range, index or row event): number is the row, 0 for none.
  // False, nothing evaluated, when the filter or the cursor cannot answer so.
  bool SeekLoneRow(TCVNQueryFilter& filter, int32_t& number);
  void DropQueryFilter(int32_t filterHandle);
  // Every active filter evaluated again.
  void RefreshFilters();

  // ---- Batch updates (imports, loads and the data-changing statements) -------------------
  void BeginUpdate();
  void FlushUpdate();
  void EndUpdate();
  void AbortUpdate();

  // ---- Keys for filters and navigators ----------------------------------------------------
  // The key list of index indexNumber (-1: the active index) filled from the
  // row's values; its row ID is the row's "__RowID" for index types 0, 2, 3.
  TCVNIndexKeyValues& BuildIndexKey(TCVNRowValues& rowValues, int32_t indexNumber);
  TCVNIndexKeyValues& GetIndexKey(int32_t indexNumber);

  // ---- TCVNNavigatedCursor ---------------------------------------------------------------
  int32_t NavigatedRowCount() override { return GetRowCount(); }
  bool FilterBitmapInEffect() override { return FStatic || FActiveFilters; }
  // GetRowCount without filters is the table's count.
  bool ShowsEveryRowOfSome() override { return !FStatic && !FActiveFilters && FTableManager.RowCount() > 0; }
  const TCVNSparseBitmap& FilterBitmap() override { return ShownBitmap(); }
  bool IsRowInFilter(int32_t rowNumber) override;
  int32_t CursorReadAhead(int32_t startingRowNumber, int32_t direction, int32_t maxReadAhead) override;
  int32_t NavigatedActiveIndex() override { return GetActiveIndex(); }
  bool NavigatedRangeInEffect() override { return GetRangeInEffect(); }
  const TCVNValues* NavigatedRangeStart() override { return GetRangeStartValues(); }
  const TCVNValues* NavigatedRangeEnd() override { return GetRangeEndValues(); }
  // This cursor has no range values of its own.
  uint64_t NavigatedRangeChanges() override { return 0; }

 protected:
  // The cursor's own rows read and store their chains unchecked.
  void ReadRowBlobStream(int32_t rowVersion, int32_t blockNumber, TCVNMemoryStream& blobStream,
                         bool decompress) override;
  void WriteRowBlobStream(int32_t rowVersion, int32_t& blockNumber, TCVNMemoryStream& blobStream,
                          int32_t blobCompression, int32_t& compressedSize) override;
  // Runs an operation: the table's read lock is released when it ends, and a
  // failure is recorded under functionCode (0: not recorded) and raised again.
  template <typename TBody>
  auto Run(int32_t functionCode, TBody&& body) -> decltype(body());
  // True when the table changed since the cursor last looked (always with
  // force); the cursor's view is then brought up to date. False for a static
  // cursor.
  bool CheckForTableChanges(bool force);
  // Back onto the current row number (or no row) after a change; the
  // indexed cursor follows the row's key instead.
  virtual void Resynchronize();
  // Brings the filter bitmap up to date after the table changed (its bit
  // count here; the indexed cursor rebuilds its ranges).
  virtual void RefreshFilterBitmap();
  // After this cursor inserted, updated or deleted a row: the filters test the
  // row again (a deleted row leaves them).
  virtual void AfterRowChange(int32_t rowNumber, bool deleted, TCVNRowValues& rowValues);
  // The filter bitmap from the active filters of every layer.
  virtual void BuildFilterBitmap();
  // Whether some layer has an active filter.
  bool LayerFiltersActive() const;
  // rowNumber 0 or less clears the position.
  void GotoRowNumber(int32_t rowNumber, int32_t direction, bool& foundChanges);
  // Repeats a navigator step until it completes without found changes.
  template <typename TStep>
  void Navigate(TStep&& step);
  bool CheckForResultChanges();
  virtual bool CheckRowFilters(TCVNRowValues& rowValues);
  void CheckConstraint(TCVNRowValues& rowValues);
  // Loads updates into the table in one batch (ApplyCachedUpdates and
  // LoadCachedUpdates).
  void LoadUpdates(TCVNStream& sourceStream, int32_t updatesSize, TCVNLoadUpdatesOptions loadOptions);
  void LockAndRefreshRow(TCVNCursorRow& row, bool lock);
  // owned: the row's held lock (LockRow); else the temporary edit lock of
  // GetCurrentRow, when this cursor took one (a change made without one
  // locked and gave back its row itself).
  void ReleaseRowLock(TCVNCursorRow& row, bool owned);
  // Forgets the edit lock of the row (true when there was one).
  bool ForgetEditLock(int32_t rowNumber) noexcept;
  void RefreshRow(TCVNCursorRow& row, bool skipRowModifiedCheck, bool forceRowModifiedCheck);
  void ReadLockedRow(TCVNCursorRow& row);
  // The filter bitmap and its state, for the cursors that build it (a
  // bitmap shown from a filter is copied first).
  TCVNSparseBitmap& MutableFilterBitmap();
  // filterRowCount -1: counted when asked.
  void SetFilterState(bool activeFilters, int32_t filterRowCount) noexcept {
    FActiveFilters = activeFilters;
    FFilterRowCount = filterRowCount;
  }
  // Run, with a failure raised again as the filter error 1001.
  template <typename TBody>
  auto RunFilterOperation(int32_t functionCode, TBody&& body) -> decltype(body());
  void ReadBOFAndEOF(bool& bof, bool& eof) override {
    bof = FRowsetNavigator->BoF();
    eof = FRowsetNavigator->EoF();
  }
  // The indexed cursor has an active index: its walks, flags and first row
  // may then differ from the row file's, and its overrides answer. Without
  // one (a result's cursor, mostly) the moves here take the row file's way
  // and read the flags from the row navigator at once, where the calls
  // through its overrides would come back to the same steps. Set once: an
  // active index is never taken away.
  void SetIndexActive() noexcept { FIndexActive = true; }
  // SkipFilteredRows, the flags read straight from the row navigator while
  // no index is active (ReadBOFAndEOF would answer them).
  void SkipRowFilteredRows(int32_t direction) {
    if (FIndexActive) {
      SkipFilteredRows(direction);
      return;
    }
    SetBOFValue(FRowsetNavigator->BoF());
    SetEOFValue(FRowsetNavigator->EoF());
    if (OnFilterRow()) SkipFilteredRows(direction);
  }
  // The moves without the function-code wrapper.
  virtual void DoFirst();
  // Whether First would land where the cursor already stands: on row 1 as a
  // First left it, over rows of this session's own that did not change since.
  virtual bool OnUnchangedFirstRow();
  // DoFirst's walk of the row file, unchanged as OnUnchangedFirstRow answered.
  void FirstInRowFile(bool unchanged);
  void DoNext();

 private:
  // The lists the table kept for a cursor with defaultColumns; null otherwise.
  static std::unique_ptr<TCVNCursorLists> TakeKeptLists(TCVNCursorTableManager& tableManager,
                                                        bool defaultColumns);
  // Fills new lists from the table (and maps the default columns when asked).
  void CopyTableLists();
  // Whether the lists are still as CopyTableLists made them, for a table to keep.
  bool ListsAsMade() const;
  // Whether the lists can become so again for a table to keep: the table's
  // own indexes as copied, and no bookmark columns but those an active index
  // chose (the lists kept drop them).
  bool ListsReusable() const;
  // No filter layer pushed and no filter in the bottom one.
  bool WithoutFilters() const;
  // OnUnchangedFirstRow of the row file. Rows another session may change are
  // read again: only rows private to this session change through it alone,
  // and each such write moves their count; the counter (the tables a result
  // follows among them) is compared as First itself does.
  bool FirstRowKept() {
    if (FFirstRowChanges < 0 || FStatic || FActiveFilters) return false;
    const TCVNCursorRowsetNavigator& navigator = *FRowsetNavigator;
    return navigator.BoF() && !navigator.EoF() && navigator.Row().Number() == 1 &&
           FTableManager.PrivateRowChanges() == FFirstRowChanges &&
           FTableManager.UpdateCounter() == FUpdateCounter;
  }

  // What Park and ParkWithFilters leave alike: no row, no flags, parked.
  // The navigator of index placedByTaker keeps its position (-1: none):
  // the taker places it before any read.
  void ParkOnNoRow(int32_t placedByTaker = -1);

  // Makes the navigator of IndexNumber (a slot that exists and is empty).
  TCVNCursorIndexNavigator* MakeIndexNavigator(int32_t indexNumber) const;
  static int32_t RowIDOf(TCVNRowValues& values);
  // What a read of a row gives: the stored row's fields and bytes (its
  // values decoded when asked), or no row.
  static void CopyStoredRow(const TCVNRowsetRow& stored, TCVNCursorRow& row);
  // Row rowNumber copied into row, deleted or not, without moving the
  // cursor; false for a number outside the file.
  bool ReadStoredRow(int32_t rowNumber, TCVNCursorRow& row);
  // ReadStoredRow's read of a row past the row file's cache (the file
  // answered ReadsLoneBlockPastCache just before), straight into row's
  // buffer: no copy of the block in between. A failed read leaves row on no
  // row.
  void ReadStoredRowPastCache(int32_t rowNumber, TCVNCursorRow& row);
  // The number of the live row of version rowVersion that the cursor shows
  // (a version is given to one row of a table), in which blockNumber starts
  // the chain of a column the cursor shows (its position into position);
  // else 1010.
  int32_t FindShownBlob(int32_t rowVersion, int32_t blockNumber, int32_t& position);
  bool InsertRow(TCVNCursorRow& newRow, bool standOnIt);
  const TCVNSparseBitmap& ShownBitmap() const {
    return FShownBitmap != nullptr ? *FShownBitmap : FilterBits();
  }
  // The filter bitmap, made on first use: a cursor without filters never
  // needs one.
  TCVNSparseBitmap& FilterBits() const;
  // The top filter layer, the bottom one made when there is none yet.
  TCVNFilterLayer& TopLayer();

  TCVNCursorTableManager& FTableManager;
  std::unique_ptr<TCVNCursorRowsetNavigator> FRowsetNavigator;
  // See ScanNavigator; null until first used and after Reset.
  std::unique_ptr<TCVNFilterRowsetNavigator> FScanNavigator;
  // Made on first use (IndexNavigator); empty without an index file or after Reset.
  mutable std::vector<std::unique_ptr<TCVNCursorIndexNavigator>> FIndexNavigators;
  std::vector<std::unique_ptr<TCVNIndexKeyValues>> FKeyValues;
  // Built again on every filter change: its emptied nodes are kept for reuse.
  // Null until first used (FilterBits).
  mutable std::unique_ptr<TCVNSparseBitmap> FFilterBitmap;
  // The bitmap of the one active filter when it alone decides what is shown
  // (a point look-up then copies no bitmap); null: FFilterBitmap.
  const TCVNSparseBitmap* FShownBitmap = nullptr;
  // Where IsRowInFilter last looked in the shown bitmap: a walk tests rows
  // near each other.
  TCVNSparseBitmapFinger FShownFinger;
  int32_t FFilterRowCount = 0;
  bool FActiveFilters = false;
  // Rows this cursor's GetCurrentRow locked for an edit and has not given
  // back yet (the pessimistic protocol's temporary locks).
  std::vector<int32_t> FEditLocks;
  int32_t FUpdateCounter = 0;
  // The private rows' count of writes (PrivateRowChanges) when First last
  // read the first row; -1: none to go by.
  int32_t FFirstRowChanges = -1;
  std::unique_ptr<TCVNLocalCursor> FCachedUpdatesCursor;
  // Bottom first; empty until a filter or a pushed layer needs the bottom
  // layer (TopLayer), which a cursor otherwise has with no filters in it.
  std::vector<std::unique_ptr<TCVNFilterLayer>> FFilterLayers;
  bool FConstrained = false;
  bool FStatic = false;
  // The table's physical row count when the cursor became static without
  // active filters (-1 otherwise): the rows it shows.
  int32_t FStaticBitCount = -1;
  bool FReset = false;
  bool FResetting = false;
  // Made with the table's default columns; and going (the destructor's
  // Reset), when the lists may go back to the table.
  bool FDefaultColumns = false;
  bool FDestroying = false;
  bool FParked = false;
  // See HoldsTableUse.
  bool FHoldsTableUse = true;
  TCVNCursorKeeper* FKeeper = nullptr;
  // See SetIndexActive.
  bool FIndexActive = false;
  std::unique_ptr<TCVNCursorRow> FSpareRow;
  bool FSynchronized = false;
  std::unique_ptr<TCVNCursorRow> FSynchronizeRow;
};

// ---- Templates of the operations ------------------------------------------------------------

template <typename TBody>
inline auto TCVNLocalCursor::Run(int32_t functionCode, TBody&& body) -> decltype(body()) {
  // Set once the body is through: a failure of the release that follows is
  // then the error, and the release is not tried a second time.
  bool bodyDone = false;
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      bodyDone = true;
      FTableManager.UnlockReadObject();
    } else {
      auto result = body();
      bodyDone = true;
      FTableManager.UnlockReadObject();
      return result;
    }
  } catch (const std::exception& error) {
    // The body's failure is the one to report.
    if (!bodyDone) Quietly([this] { FTableManager.UnlockReadObject(); });
    if (functionCode != 0) FTableManager.LogException(error, functionCode);
    throw;
  }
}

template <typename TStep>
inline void TCVNLocalCursor::Navigate(TStep&& step) {
  bool foundChanges = true;
  while (foundChanges) {
    foundChanges = false;
    step(foundChanges);
    if (foundChanges) CheckForTableChanges(false);
  }
}

}  // namespace cvn
