#pragma once
// TCVNCursorValue: the value that query execution attaches to each table
// reference of a SELECT, UPDATE or DELETE statement (the table-reference
// token's Value). It owns a row-order local cursor on the referenced table,
// keeps that table's current row, and walks the joins that hang on the table
// (the table-reference token's join list) in nested loops: each join is
// restricted by its join condition through the query filter on the joined
// table's cursor (the join token's FilterObject), re-evaluated for each outer
// row. As a value it stands for the current row's value of the cursor's first
// cursor column.
//
// Opening the table is the session's business (the database to open and the
// table manager to make), reached through TCVNTableReferenceHost. A value
// belongs to one statement and its thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/storage/cache/cvnblockpool.h"
#include "engine/storage/cursors/cvnjoinvalues.h"
#include "engine/storage/cursors/cvnlocalcursor.h"

namespace cvn {

class TCVNLocalFilter;
class TCVNQueryFilter;

// What a table reference needs of the session that runs its statement.
class TCVNTableReferenceHost {
 public:
  virtual ~TCVNTableReferenceHost() = default;
  // Opens the token's database (the session's current one when the token
  // names none) and a row-order local cursor, not read-only, on the table it
  // names. A failure closes what it opened and raises.
  virtual std::unique_ptr<TCVNLocalCursor> OpenTableReference(TCVNExprToken& tableToken) = 0;
  // Closes the database opened for the reference.
  virtual void CloseTableReference(TCVNExprToken& tableToken) = 0;
  // Before a run takes up again the cursor that the token's reference kept
  // open from an earlier run: raises what OpenTableReference would raise now
  // for the object itself (401 when the current user may no longer see it),
  // since rights may have been taken between the runs. Checks nothing in
  // the base.
  virtual void CheckKeptTableReference(TCVNExprToken& /*tableToken*/, TCVNLocalCursor& /*cursor*/) {}
  // False when the session's progress callback asked to stop.
  virtual bool CheckProgressInterval() = 0;
};

class TCVNCursorValue final : public TCVNReferenceValue {
 public:
  // No cursor yet. host and tableToken outlive the value.
  TCVNCursorValue(TCVNTableReferenceHost& host, int32_t characterSetToUse, TCVNExprToken& tableToken);
  // Frees the row and the cursor and closes the database opened for it (also
  // when closing the cursor fails).
  ~TCVNCursorValue() override;

  // What the destructor does, leaving the value as a new one of its host and
  // token: closed, no cursor, no row, nothing found by its joins. A query's
  // next run over the same tree may take it up again instead of making one
  // (through Rebind when its session's host is another). Raises nothing.
  void Close() noexcept;
  void Rebind(TCVNTableReferenceHost& host) noexcept { FHost = &host; }

  // Every run of a query makes one for each table it reads and frees it at
  // the end, a small query's run being little more: the memory is kept for
  // the next one (TCVNBlockMemoryPool) instead of taken from the allocator.
  static void* operator new(std::size_t size) { return TCVNBlockMemoryPool::Allocate(size); }
  static void operator delete(void* memory, std::size_t size) noexcept {
    TCVNBlockMemoryPool::Release(memory, size);
  }

  TCVNExprToken& Token() const noexcept { return FToken; }
  // Null while closed.
  TCVNLocalCursor* Cursor() const noexcept { return FCursor.get(); }
  TCVNCursorRow* ActiveRow() const noexcept { return FActiveRow.get(); }

  // 1000 "An attempt was made to access a closed cursor" while closed.
  TCVNValue& GetReferencedValue() const override;

  // Opens the cursor (an open one is checked again by the host, then
  // refreshed) and reads its first row.
  // Without readFirstRow the cursor is not moved and no row is read: for a
  // caller that moves the value (or reads the cursor's row count alone)
  // before it reads a row; its row is undefined until then.
  void Open(bool readFirstRow = true);
  // Position the table and its joins on the first, last, next, prior or
  // current combination; each answers whether there is one. Continue comes
  // back false when the session asked to stop (asked only with wantProgress).
  bool FirstRow(bool wantProgress, bool& continueRun);
  bool LastRow(bool wantProgress, bool& continueRun);
  bool NextRow(bool wantProgress, bool& continueRun);
  bool PriorRow(bool wantProgress, bool& continueRun);
  bool RefreshRow(bool wantProgress, bool& continueRun);
  // Reads row rowNumber, found by other means (an index's extreme key), as
  // the value's row, without moving the cursor (TCVNLocalCursor::
  // ReadRowAlone): the value answers that row until its next move, which
  // goes on from where the cursor stands. False when the table has no row
  // there. (A cursor with a row event reads where the event lets it land, as
  // its moves do.) Requires: a value without joins (std::logic_error).
  bool ReadRowAt(int32_t rowNumber);
  // Moves the cursor onto row rowNumber, found by other means (the seek of a
  // unique key), and reads it as the value's row: true when the row is there
  // and live. Requires: a value without joins (std::logic_error).
  bool MoveToRow(int32_t rowNumber);
  bool HasJoins() const { return JoinCount() > 0; }

 private:
  // The destructor's steps: Close without forgetting what the joins found
  // (which goes with the value).
  void Release() noexcept;
  // The table's own rows, passing over deleted ones (the row-order cursor
  // stops on them). While the value walks a list of joined rows (see
  // ListJoinedRows) these step through the list instead.
  void ReadRow();
  // The sought rows are those the cursor shows (see ListSoughtRows), and
  // nothing asks where the cursor stands while the value walks them: each
  // is read without moving the cursor (TCVNLocalCursor::ReadRowAlone), one
  // copy of the row where a position costs two. A number past the file's
  // end reads no row and is passed over, as a position clamped to the last
  // row is. Not with a row event, which may move the cursor off a row.
  bool ReadsListedRowsAlone() const { return FListSource == TListSource::Sought && !FCursor->OnFilterRow(); }
  bool RowIsLive() const;
  void FirstLiveRow();
  void LastLiveRow();
  void NextLiveRow();
  void PriorLiveRow();
  // The join list of the token (null or empty: none).
  int32_t JoinCount() const;
  TCVNExprToken& Join(int32_t index) const;
  TCVNCursorValue& JoinedValue(TCVNExprToken& join);
  // What a join of the token's list joins: the target's value and the
  // join's filter (null without one), found again when either changed.
  struct TJoinLink {
    const TCVNExprToken* Join = nullptr;
    const TCVNValue* Target = nullptr;
    TCVNCursorValue* Joined = nullptr;
    const TCVNBaseObject* FilterObject = nullptr;
    TCVNLocalFilter* Filter = nullptr;
  };
  TJoinLink& LinkOf(TCVNExprToken& join);
  bool JoinFirst(TCVNExprToken& join, bool last, bool wantProgress, bool& continueRun);
  bool JoinFirstAll(bool last, bool wantProgress, bool& continueRun);
  void ResetJoins(bool wantProgress, bool& continueRun);
  bool NextJoin(int32_t index, bool forward, bool wantProgress, bool& continueRun);
  // The loop of FirstRow after the first positioning (forward) or of LastRow.
  bool SettleJoins(bool forward, bool wantProgress, bool& continueRun);
  bool AtEnd(bool forward) const;
  bool IsFirstArgument() const;
  // As the target of a join whose filter allows it: the rows that join the
  // outer value's current row become the list this value walks (from
  // TCVNJoinValues, made at the first outer row of a build when it pays
  // against the filter's index; else, when an index answers the join
  // condition, the rows its search finds for each outer row). False when
  // the join filter must be activated instead (no list then).
  bool ListJoinedRows(TCVNLocalFilter& filter, const TCVNCursorValue& outer);
  // The first part of ListJoinedRows: at the first outer row since the
  // filter was made, how the joined rows are found (by value, by a search
  // for each outer row, or by the filter).
  void ChooseJoinList(TCVNLocalFilter& filter, const TCVNCursorValue& outer);
  // As the driver, before its first (last) row: when inner joins of its own
  // are read by value from plain integer columns of its table, the rows to
  // walk become the list of its rows that find partners in all of them
  // (TCVNJoinValues::RowsWithPartners; where its cursor shows some rows,
  // those rows, each tested as the walk reaches it); a row without one makes
  // no joined row, and is not read. No list otherwise.
  void ListPartneredRows();
  // The outer row's partners by the join filter's index search, among the
  // rows the cursor shows. False when the filter cannot answer by a search.
  bool ListSoughtRows(TCVNQueryFilter& filter);
  int32_t ListedRow(int32_t position) const {
    switch (FListSource) {
      case TListSource::Values:
        return FJoinValues->Row(position);
      case TListSource::Sought:
        return FSoughtRows[static_cast<size_t>(position)];
      default:
        return FPartneredRows[static_cast<size_t>(position)];
    }
  }
  // Whether reading this value's rows once costs less than the filter's
  // index answering each of the outer value's rows.
  bool JoinValuesPay(const TCVNQueryFilter& filter, const TCVNCursorValue& outer) const;
  // The listed row at FListPosition, or the next (previous) live one; no row at the list's end.
  void SettleListedRow(bool forward);
  // No current row: its values read as NULL.
  void ClearRow();
  void ForgetJoinValues() noexcept;

  TCVNTableReferenceHost* FHost;
  TCVNExprToken& FToken;
  std::unique_ptr<TCVNLocalCursor> FCursor;
  std::unique_ptr<TCVNCursorRow> FActiveRow;
  bool FOpened = false;
  // Whether a step of the joins' lists ran since ForgetJoinValues: a value
  // that walked no join (most) has nothing to forget when it is closed.
  bool FJoinsFound = false;
  std::vector<TJoinLink> FJoinLinks;
  // The join by values of the build whose filter (and its handle) these are.
  std::unique_ptr<TCVNJoinValues> FJoinValues;
  const TCVNLocalFilter* FJoinValuesFilter = nullptr;
  int32_t FJoinValuesHandle = 0;
  bool FJoinValuesRefused = false;
  // The outer table's column (its position in the outer row) that the join
  // condition's operand is, read there for each outer row; -1: evaluated.
  int32_t FOuterColumn = -1;
  // Instead of FJoinValues: each outer row's partners found by the index,
  // the list [0, n) of FSoughtRows.
  bool FJoinSeek = false;
  std::vector<int32_t> FSoughtRows;
  // As the driver: the rows of ListPartneredRows; with FPartnerSlots, the
  // rows its cursor shows, each tested against them when it is reached.
  std::vector<int32_t> FPartneredRows;
  std::vector<TCVNJoinValues::TPartnerSlot> FPartnerSlots;
  // While FListed the rows walked are [FListFirst, FListLast) of the list,
  // the current one at FListPosition (outside the range: no row): a value's
  // group of FJoinValues, an outer row's sought partners, or the driver's
  // rows with partners.
  enum class TListSource { Values, Sought, Partnered };
  bool FListed = false;
  TListSource FListSource = TListSource::Values;
  int32_t FListFirst = 0;
  int32_t FListLast = 0;
  int32_t FListPosition = 0;
};

}  // namespace cvn
