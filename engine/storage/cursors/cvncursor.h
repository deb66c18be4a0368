#pragma once
// TCVNCursor: the cursor through which everything reads and edits table data
// (SQL execution, routines, the data-access components, the server's request
// handlers). The local cursor implements it over a base table, a view or a
// query result; the remote cursor sends each operation to a local cursor in
// the server. The contract of every operation is fixed here once for both:
//
// - A cursor has at most one current row; RowNumber is 0 when there is none.
//   BoF and EoF are published after every operation that can move it: both
//   true on an empty cursor; First leaves BoF true, Last EoF true; Next on the
//   last visible row stays and sets EoF, Prior on the first sets BoF; moving
//   onto a row clears the flag of the other end.
// - "Visible": passes the active filters and ranges and, when OnFilterRow is
//   set, is accepted by it. Every positioning or editing operation ends with
//   SkipFilteredRows (direction 1 after First and Next, 2 after Prior and
//   Last, 0 otherwise).
// - Without an active index the cursor walks the row file in row order (and,
//   unfiltered, also stops on deleted rows, returned with a non-zero Status);
//   with one it walks the index and meets live rows only.
// - After a failed operation the state is what the failed step left; the
//   flags are not published again.
//
// The six cursor-state values a remote cursor mirrors after every operation
// that can change them, in this order: ActiveIndex, FiltersInEffect,
// FilterExecutionTime, RangeInEffect, RowCount, TotalRowCount.
//
// A cursor belongs to one session and is used by one thread at a time (the
// session's request lock); it takes no locks of its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/catalog/cvncatalogobject.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvncolumntable.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/value/cvnvalues.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/storage/cursors/cvncursorcolumns.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/rows/cvnrowlocks.h"

namespace cvn {

// How cached updates are applied (a set; bits in this order).
enum TCVNApplyUpdatesOption : int32_t {
  aoMergeDuplicateInserts = 0,
  aoIgnoreMissingUpdates = 1,
  aoInsertMissingUpdates = 2,
};
using TCVNApplyUpdatesOptions = uint32_t;
constexpr TCVNApplyUpdatesOptions ApplyUpdatesOption(TCVNApplyUpdatesOption option) noexcept {
  return 1u << option;
}

// The handle object of a filter a cursor created; its Handle is what
// CreateFilter answered.
class TCVNFilter : public TCVNHandleObject {};

// Decides whether the row in the cursor's FilterRow may be shown.
using TCVNFilterRowEvent = std::function<void(bool& accept)>;

class TCVNCursor;

// The table-like owner of a cursor's column and index lists, through which the
// indexes find their columns. Unnamed, so that errors name only the column
// or index.
class TCVNCursorTable : public TCVNCatalogObject, public TCVNColumnTable {
 public:
  explicit TCVNCursorTable(TCVNCursor& cursor) : TCVNCatalogObject(nullptr, nullptr), FCursor(&cursor) {}
  void SetCursor(TCVNCursor& cursor) noexcept { FCursor = &cursor; }
  TCVNString GetTypeName() const override { return u"cursor"; }
  bool GetNameRequired() const override { return false; }
  bool IsBaseTable() const override { return false; }
  TCVNColumns* TableColumns() override;
  TCVNIndexes* TableIndexes() override;
  int32_t IndexPageSize() const override { return 0; }
  bool Maintenance() const override { return false; }
  TCVNConfigObject* FindConstraint(int32_t, bool) override { return nullptr; }

 private:
  TCVNCursor* FCursor;
};

// A cursor's column and index lists (Columns, CursorColumns, BookmarkColumns,
// Indexes) under their table. They are made with the cursor; a cursor's
// table may keep them when the cursor goes and hand them to its next cursor
// (TCVNCursorTableManager::KeepCursorLists), which rebinds them: copying a
// result's columns and mapping them again would otherwise be most of the
// cost of opening its cursor. The members work for the cursor of Rebind.
struct TCVNCursorLists {
  // Empty lists in characterSet for cursor.
  TCVNCursorLists(TCVNCursor& cursor, int32_t characterSet);
  TCVNCursorLists(const TCVNCursorLists&) = delete;
  TCVNCursorLists& operator=(const TCVNCursorLists&) = delete;
  // The lists now belong to cursor.
  void Rebind(TCVNCursor& cursor) noexcept;

  TCVNCursorTable Table;
  TCVNColumns Columns;
  TCVNCursorColumns CursorColumns;
  TCVNBookmarkColumns BookmarkColumns;
  TCVNCursorIndexes Indexes;
};

class TCVNCursor : public TCVNHandleObject {
 public:
  // RowsToRead 1; empty Columns (in the cursor's character set), cursor
  // columns, bookmark columns over Columns, indexes and row-lock set. The
  // concrete cursor fills the lists.
  TCVNCursor(std::u16string_view cursorName, int32_t characterSetToUse, bool openReadOnly,
             bool openExclusive);
  // The same over lists a cursor gone left (in characterSetToUse), which this
  // cursor takes over as they are; null: new empty lists.
  TCVNCursor(std::u16string_view cursorName, int32_t characterSetToUse, bool openReadOnly, bool openExclusive,
             std::unique_ptr<TCVNCursorLists> keptLists);
  ~TCVNCursor() override;
  TCVNCursor(const TCVNCursor&) = delete;
  TCVNCursor& operator=(const TCVNCursor&) = delete;

  // ---- Properties ----------------------------------------------------------
  const TCVNString& Name() const noexcept { return FName; }
  int32_t CharacterSet() const noexcept { return FCharacterSet; }
  bool ReadOnly() const noexcept { return FReadOnly; }
  bool Exclusive() const noexcept { return FExclusive; }
  bool BoF() const noexcept { return FBOF; }
  bool EoF() const noexcept { return FEOF; }
  int32_t RowsToRead() const noexcept { return FRowsToRead; }
  void SetRowsToRead(int32_t value) noexcept { FRowsToRead = value; }
  // Column 0 is the hidden system column "__RowID".
  TCVNColumns& Columns() const noexcept { return FLists->Columns; }
  TCVNCursorColumns& CursorColumns() const noexcept { return FLists->CursorColumns; }
  TCVNBookmarkColumns& BookmarkColumns() const noexcept { return FLists->BookmarkColumns; }
  // Bookmarks carry the row ID (the active index is not the primary key).
  bool BookmarkRowID() const noexcept { return FBookmarkRowID; }
  TCVNCursorIndexes& Indexes() const noexcept { return FLists->Indexes; }
  // Made on first use: most cursors never lock a row.
  TCVNRowLocks& RowLocks() const;
  // Whether the cursor holds a lock on the row, without making the set.
  bool HoldsRowLock(int32_t rowNumber) const noexcept;
  int32_t RowLockCount() const noexcept;
  // Whether a row its owner deleted waits for the next CreateRow (for tests).
  bool HasKeptRow() const noexcept { return FKeptRow != nullptr; }
  const TCVNFilterRowEvent& OnFilterRow() const noexcept { return FOnFilterRow; }
  void SetOnFilterRow(TCVNFilterRowEvent value) { FOnFilterRow = std::move(value); }
  // The row the filter event inspects (not owned).
  TCVNCursorRow* FilterRow() const noexcept { return FFilterRow; }
  void SetFilterRow(TCVNCursorRow* value) noexcept { FFilterRow = value; }

  int32_t ActiveIndex() { return GetActiveIndex(); }
  // The active index itself; null when there is none.
  TCVNIndex* ActiveIndexObject();
  const TCVNString& ActiveIndexName() const noexcept { return FActiveIndexName; }
  bool RangeInEffect() { return GetRangeInEffect(); }
  TCVNKeyValues* RangeStartValues() { return GetRangeStartValues(); }
  TCVNKeyValues* RangeEndValues() { return GetRangeEndValues(); }
  bool FiltersInEffect() { return GetFiltersInEffect(); }
  double FilterExecutionTime() { return GetFilterExecutionTime(); }
  int32_t RowNumber() { return GetRowNumber(); }
  bool RowLocked() { return GetRowLocked(); }
  int32_t RowCount() { return GetRowCount(); }
  int32_t TotalRowCount() { return GetTotalRowCount(); }

  // ---- Virtual operations --------------------------------------------------
  // -1 here: the base keeps no index number.
  virtual int32_t GetActiveIndex();
  // Ignored for the current index or a number outside the index list; else
  // the bookmark columns become the index's columns, BookmarkRowID is set
  // for an index that is not the primary key, the name is kept and the filter
  // row rebuilds its bookmark values. Cursors with an active index store the
  // number in their override and call this body.
  virtual void SetActiveIndex(int32_t value);
  virtual bool GetRangeInEffect() = 0;
  virtual TCVNKeyValues* GetRangeStartValues() = 0;
  virtual TCVNKeyValues* GetRangeEndValues() = 0;
  // 1000 "An attempt was made to update a read-only cursor".
  [[noreturn]] virtual void RaiseReadOnlyError();
  virtual bool IsBOF() { return FBOF; }
  virtual bool IsEOF() { return FEOF; }
  // 1001 "A filter error occurred (<message>)".
  [[noreturn]] virtual void RaiseFilterError(std::u16string_view errorMsg);
  virtual bool GetFiltersInEffect() = 0;
  virtual double GetFilterExecutionTime() = 0;
  virtual int32_t GetRowNumber() = 0;
  virtual void SetRowNumber(int32_t value) = 0;
  // Whether the current row number is in the row-lock set.
  virtual bool GetRowLocked();
  // Rows visible through filters and ranges; TotalRowCount ignores filters.
  virtual int32_t GetRowCount() = 0;
  virtual int32_t GetTotalRowCount() = 0;
  // Copies the current row into row, without the filter step.
  virtual void ReadCurrentRow(TCVNCursorRow& row) = 0;
  // One row on, or back, without the filter step.
  virtual void MoveNext() = 0;
  virtual void MovePrior() = 0;
  // A BLOB named by the version of its row and its chain's first block, as
  // a client that holds rows of the cursor names it: only one of a column
  // the cursor shows, in a row the cursor can reach, is read. A write of one
  // is an update of its row through the cursor (a writable cursor, the
  // Update privilege and the row's lock), the chain and its stored size
  // coming back.
  virtual void ReadBlobStream(int32_t rowVersion, int32_t blockNumber, TCVNMemoryStream& blobStream,
                              bool decompress) = 0;
  virtual void WriteBlobStream(int32_t rowVersion, int32_t& blockNumber, TCVNMemoryStream& blobStream,
                               int32_t blobCompression, int32_t& compressedSize) = 0;
  virtual void EvaluateColumn(TCVNExprToken* tokens, TCVNRowValues& rowValues, TCVNValue* value) = 0;
  // The display name of a collation value in the cursor's character set.
  virtual TCVNString GetCollationName(int32_t id) = 0;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual void Prior() = 0;
  virtual void Last() = 0;
  // True when the table or result changed under the cursor (the position is
  // then on the same row or the nearest visible one).
  virtual bool Refresh() = 0;
  // Here: records the row number (owner: the cursor; not kept for the
  // transaction). RetryCount and WaitTime travel to a server.
  virtual void LockRow(TCVNCursorRow& rowToLock, int32_t retryCount, int32_t waitTime);
  // Here: forgets the row number / every row number.
  virtual void UnlockRow(TCVNCursorRow& rowToUnlock);
  virtual void UnlockAllRows();
  // A new row of this cursor (owned by the caller): the row the last
  // CreateRow made and its owner deleted, renewed, when it has computed
  // columns as asked; else one made.
  virtual std::unique_ptr<TCVNCursorRow> CreateRow(bool createComputedColumns);
  // Here: clears the row's values.
  virtual void InitializeRow(TCVNCursorRow& newRow);
  // Copies the current row (header fields and values); with no current row the
  // values are cleared and the header fields 0. With LockIt the row is first
  // made ready for an edit.
  virtual void GetCurrentRow(TCVNCursorRow& currentRow, bool lockIt) = 0;
  // The current row as a new row to insert: number, update counter and row ID
  // 0, every BLOB loaded and every value modified.
  virtual void CloneCurrentRow(TCVNCursorRow& newRow);
  virtual bool Insert(TCVNCursorRow& newRow) = 0;
  virtual bool Update(TCVNCursorRow& existingRow) = 0;
  virtual bool Delete(TCVNCursorRow& existingRow) = 0;
  virtual void Cancel(TCVNCursorRow& existingRow) = 0;
  virtual void Flush() = 0;
  virtual bool SetToBookmark(TCVNKeyValues& bookmarkValues) = 0;
  virtual void SetToSequenceNumber(int32_t value) = 0;
  virtual void SetToRowValues(TCVNRowValues& values) = 0;
  virtual bool Locate(TCVNMappedCursorColumns& columnsToSearch, TCVNValues& columnValues,
                      int32_t partialLength, bool caseInsensitive) = 0;
  // Fills row's key values with its values at the active index's first
  // columns: all of them for ColumnCount -1, else at most ColumnCount.
  virtual void PopulateKey(TCVNCursorRow& row, int32_t columnCount);
  virtual bool Find(TCVNKeyValues& values, bool nearestMatch, bool caseInsensitive) = 0;
  virtual void SetRange(TCVNKeyValues& startValues, TCVNKeyValues& endValues) = 0;
  virtual void CancelRange() = 0;
  virtual void SetSequenceRange(int32_t startSeqNumber, int32_t endSeqNumber) = 0;
  virtual void CancelSequenceRange() = 0;
  virtual int32_t CreateFilter(std::u16string_view filterExpression, bool caseInsensitiveMatch,
                               bool noPartialMatch, bool optimizationCosts) = 0;
  virtual void DropFilter(int32_t filterHandle) = 0;
  virtual void ActivateFilter(int32_t filterHandle) = 0;
  virtual void DeactivateFilter(int32_t filterHandle) = 0;
  // BytesToLoad 0: up to the end of the stream.
  virtual void LoadFromStream(TCVNStream& sourceStream, int32_t bytesToLoad) = 0;
  virtual void SaveToStream(TCVNStream& destinationStream, bool writeSize) = 0;
  virtual void Copy(TCVNCursor& destinationCursor) = 0;
  virtual void Empty(bool ignoreConstraints) = 0;
  virtual TCVNCursor* StartCachedUpdates() = 0;
  virtual void ApplyCachedUpdates(TCVNApplyUpdatesOptions applyOptions) = 0;
  virtual void CancelCachedUpdates() = 0;

  // ---- Plain operations ------------------------------------------------------
  // One cursor column per visible column of Columns (so never "__RowID"), with
  // the column's name, description and read-only flag.
  void MapDefaultTableColumns();
  // The cursor columns named in a ";"-separated list (leading blanks of each
  // name removed; names compare as the engine's names do, ignoring case and
  // trailing blanks); an unknown name raises 401 "The column <name> does not
  // exist".
  std::unique_ptr<TCVNMappedCursorColumns> GetColumnsForNames(std::u16string_view columnNames);
  // The same for each element, untrimmed.
  std::unique_ptr<TCVNMappedCursorColumns> GetColumnsForNames(const std::vector<std::u16string>& columnNames);
  // For each column of the index (the active one for -1), the cursor column of
  // its source column's name; empty when there is no such index.
  std::unique_ptr<TCVNMappedCursorColumns> GetColumnsForIndex(int32_t indexNumber);
  std::unique_ptr<TCVNMappedCursorColumns> GetColumnsForActiveIndex() { return GetColumnsForIndex(-1); }
  // The index a Locate searches: the first that is not a text index, has at
  // least as many columns, and whose leading columns are the listed columns'
  // sources (a Char column's index collation case-insensitive exactly when
  // asked). Null when none.
  TCVNIndex* GetIndexForColumns(const TCVNMappedCursorColumns& columns, bool caseInsensitive);
  // Ignored when equal to the current name (ignoring case) but for an empty
  // name while no index is active; a name not among the indexes raises 401
  // "The index <name> does not exist"; an empty name takes the first
  // primary-key index, else the first plain index, else none.
  void SetActiveIndexName(std::u16string_view value);

 protected:
  // The BLOB hooks of the cursor's own rows (TCVNCursorRowValues): a row
  // the cursor read loads its BLOBs by the numbers it holds, and the row
  // step of an insert or update through the cursor, which made its checks,
  // stores them. Here: the public operations.
  virtual void ReadRowBlobStream(int32_t rowVersion, int32_t blockNumber, TCVNMemoryStream& blobStream,
                                 bool decompress) {
    ReadBlobStream(rowVersion, blockNumber, blobStream, decompress);
  }
  virtual void WriteRowBlobStream(int32_t rowVersion, int32_t& blockNumber, TCVNMemoryStream& blobStream,
                                  int32_t blobCompression, int32_t& compressedSize) {
    WriteBlobStream(rowVersion, blockNumber, blobStream, blobCompression, compressedSize);
  }
  // Hands the lists over for a later cursor (TCVNCursorLists); the cursor
  // must not use them afterwards: only its destruction may follow.
  std::unique_ptr<TCVNCursorLists> ReleaseLists() noexcept;
  // Takes back lists ReleaseLists handed out that nobody kept.
  void ReturnLists(std::unique_ptr<TCVNCursorLists> lists) noexcept { FLists = std::move(lists); }
  // Whether the cursor took lists a cursor gone left.
  bool ListsTaken() const noexcept { return FListsTaken; }

  void SetBOFValue(bool value) noexcept { FBOF = value; }
  void SetEOFValue(bool value) noexcept { FEOF = value; }
  // RaiseReadOnlyError for a read-only cursor.
  void CheckReadOnly();
  // Asks OnFilterRow (Accept starting true).
  bool DoFilterRow();
  void UpdateBOFAndEOF() { ReadBOFAndEOF(FBOF, FEOF); }
  // IsBOF and IsEOF in one call (a cursor that works out both the same way
  // does it once): asked after every move.
  virtual void ReadBOFAndEOF(bool& bof, bool& eof) {
    bof = IsBOF();
    eof = IsEOF();
  }
  // Whether the current row equals Values over Columns (the partial length on
  // the last column); false with no current row.
  bool CurrentRowMatches(const TCVNMappedCursorColumns& columns, const TCVNValues& values,
                         bool caseInsensitive, int32_t partialLength);
  // The character length of the last key value when the active index's column
  // there is a Char column; 0 otherwise.
  int32_t GetPartialKeyLength(const TCVNKeyValues& keyValues);
  // True when the current row may stay; false when it moved the cursor to the
  // nearest accepted row in the direction (then the other), both flags true
  // when no row is accepted.
  // (Inline: every move ends here, nearly always without a filter event.)
  bool SkipFilteredRows(int32_t direction) {
    UpdateBOFAndEOF();
    if (!FOnFilterRow) return true;
    return SkipRejectedRows(direction);
  }

 private:
  TCVNString FName;
  int32_t FCharacterSet;
  bool FReadOnly;
  bool FExclusive;
  // SkipFilteredRows with a filter event, the flags just read.
  bool SkipRejectedRows(int32_t direction);

  bool FBOF = false;
  bool FEOF = false;
  int32_t FRowsToRead = 1;
  TCVNString FActiveIndexName;
  // Handed out from const cursors as they always were.
  std::unique_ptr<TCVNCursorLists> FLists;
  bool FBookmarkRowID = false;
  bool FListsTaken = false;
  // The row CreateRow made last while it lives (it then has FFollowed), and
  // the row kept for the next CreateRow when its owner deleted it: made over
  // the lists, it goes before them.
  TCVNCursorRow* FLastRowMade = nullptr;
  std::unique_ptr<TCVNCursorRow> FKeptRow;
  friend class TCVNCursorRow;
  friend class TCVNCursorRowValues;
  // The row's operator delete: row (FLastRowMade) is no longer followed;
  // true when this cursor took it as its kept row.
  bool KeepDeletedRow(TCVNCursorRow& row) noexcept;
  // Made by the first lock (RowLocks).
  mutable std::unique_ptr<TCVNRowLocks> FRowLocks;
  TCVNFilterRowEvent FOnFilterRow;
  TCVNCursorRow* FFilterRow = nullptr;
  // Made by the first CurrentRowMatches.
  std::unique_ptr<TCVNMappedColumns> FValidateColumns;
  std::unique_ptr<TCVNCursorRow> FValidateRow;
};

}  // namespace cvn
