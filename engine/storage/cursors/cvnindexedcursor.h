#pragma once
// TCVNIndexedLocalCursor: the local cursor that walks an active index instead
// of the row file; the cursor a session gets when it opens a table (with the
// primary-key index active) and the cursor of ordered and ranged results. It
// adds key order, bookmarks, key searches, key ranges and sequence ranges.
//
// The index navigator of the active index moves; the row navigator follows it,
// so that the row navigator always holds the current row. A key range and a
// sequence range each restrict the visible rows through the filter bitmap
// (both together: the rows in both), and bound the index walk by their keys.
// Without an active index (a table without an index file) every operation is
// the row-order cursor's; so are the walks while the active index is not
// built and the rows lie in its order (a sorted result), until something
// needs the index itself.
//
// Belongs to one session and is used by its thread only.

#include <cstdint>
#include <memory>

#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/navigators/cvnfilternavs.h"

namespace cvn {

class TCVNIndexedLocalCursor final : public TCVNLocalCursor {
 public:
  // No index is active yet: the maker chooses one at once (SetActiveIndex).
  TCVNIndexedLocalCursor(TCVNCursorTableManager& tableManagerToUse, std::u16string_view cursorName,
                         bool openReadOnly, bool openExclusive, bool defaultColumns = false);
  ~TCVNIndexedLocalCursor() override;

  // The cursor's index navigator of the active index; null without one. An
  // active index not built yet (the table's IndexInRowOrder) is built first.
  // (Inline: asked several times a move, and a base table's indexes are
  // always built.)
  TCVNCursorIndexNavigator* ActiveNavigator() const {
    if (FActiveIndex < 0 || !HasIndexNavigator(FActiveIndex)) return nullptr;
    if (TableManager().MayHoldIndexInRowOrder()) BuildIndexInRowOrder();
    return IndexNavigator(FActiveIndex);
  }
  // Whether the row's key on indexNumber lies inside the key range (true
  // without one); both ends included, over the leading columns the shorter
  // key holds, the row ID ignored.
  bool CheckRangeFilter(TCVNRowValues& rowValues, int32_t indexNumber);

  // Seeks on the active index, through its navigator, while the cursor
  // stands on no row and shows every row (a live result's filter being built
  // for the first time): the navigator then stays on the key for the First
  // that follows the filter's build.
  bool SeekPointRow(int32_t indexNumber, const TCVNValues& key, int32_t& number) override;
  // Also refused with a key or sequence range; the filters' range and a
  // point look-up's row go, and the cursor stands synchronized on no row as
  // a new one does.
  bool ParkWithFilters() override;

  // ---- TCVNCursor ---------------------------------------------------------------------------
  int32_t GetActiveIndex() override { return FActiveIndex; }
  // Ends any range. Requires: value is an index of the table with an index
  // file (std::out_of_range otherwise).
  void SetActiveIndex(int32_t value) override;
  // A key range, a sequence range, or the range of keys that a selective
  // filter keeps (fewer than 2 per cent of the rows pass the filters: the
  // lowest to the highest key of those rows bounds the walk).
  bool GetRangeInEffect() override { return FKeyRange || FSequenceRange || FExprRange; }
  // With a key range and a sequence range, the envelope of their keys (the
  // lower start, the higher end; the rows shown are those of both); else the
  // sequence range's keys while one is on, else the key range's, else the
  // filters' range.
  TCVNKeyValues* GetRangeStartValues() override;
  TCVNKeyValues* GetRangeEndValues() override;
  bool IsBOF() override;
  bool IsEOF() override;
  int32_t GetRowNumber() override;
  void MoveNext() override;
  void MovePrior() override;
  void Next() override;
  void Prior() override;
  void Last() override;
  // True when the index holds the key exactly (row ID included where the
  // index carries it).
  bool SetToBookmark(TCVNKeyValues& bookmarkValues) override;
  // On the active index: the bookmark's key, then the client's BoF and EoF
  // probed where the client had them set.
  void SynchronizeToBookmark(TCVNKeyValues& bookmarkValues, bool bookmarkBOF, bool bookmarkEOF) override;
  // The 1-based position in the index.
  void SetToSequenceNumber(int32_t value) override;
  void SetToRowValues(TCVNRowValues& values) override;
  // With nearestMatch the cursor stays on the next key in index order when
  // the key is missing; the answer is whether the key was found.
  bool Find(TCVNKeyValues& values, bool nearestMatch, bool caseInsensitive) override;
  // The keys from startValues to endValues, both included.
  void SetRange(TCVNKeyValues& startValues, TCVNKeyValues& endValues) override;
  void CancelRange() override;
  // The startSeqNumber-th to endSeqNumber-th keys of the index.
  void SetSequenceRange(int32_t startSeqNumber, int32_t endSeqNumber) override;
  void CancelSequenceRange() override;

  // ---- TCVNNavigatedCursor ---------------------------------------------------------------
  bool NavigatedRangeInEffect() override;
  // Counts every change of the range values, so that the navigators' prepared
  // comparisons with them are made again.
  uint64_t NavigatedRangeChanges() override { return FRangeChanges; }
  int32_t CursorReadAhead(int32_t startingRowNumber, int32_t direction, int32_t maxReadAhead) override;

 protected:
  // One settling of the walk for both.
  void ReadBOFAndEOF(bool& bof, bool& eof) override;
  void Resynchronize() override;
  void RefreshFilterBitmap() override;
  void AfterRowChange(int32_t rowNumber, bool deleted, TCVNRowValues& rowValues) override;
  // The layers' filters, then the ranges' rows.
  void BuildFilterBitmap() override;
  bool CheckRowFilters(TCVNRowValues& rowValues) override;
  void DoFirst() override;
  bool OnUnchangedFirstRow() override;

 private:
  // Steps the index navigator with step until it completes without found
  // changes, then puts the row navigator on its row (direction for the row).
  template <typename TStep>
  void NavigateIndex(int32_t direction, TStep&& step);
  // The same with the active index's navigator at hand.
  template <typename TStep>
  void NavigateIndex(TCVNCursorIndexNavigator& navigator, int32_t direction, TStep&& step);
  // After a forward step: when the steps land on the next key (no key fails
  // the filters) and the rows lie scattered over the file, the blocks of the
  // rows of the keys ahead on the leaf page are asked for, a few keys apart.
  // Hints only.
  void PrefetchRowsAhead(TCVNCursorIndexNavigator& navigator);
  // FRangeBitmap, made on first use.
  TCVNSparseBitmap& RangeBits();
  // The rows of the ranges, then the filter bitmap.
  void BuildRangeBitmap();
  // Sets the bits of the key range's rows (the navigator bounded by it).
  void AddKeyRangeRows(TCVNSparseBitmap& bitmap);
  // The bits of the sequence range's rows, and its keys.
  void AddSequenceRangeRows(TCVNSparseBitmap& bitmap);
  void MakeRangeKeys();
  // The keys of the expression range alone (the lowest and highest key of
  // the rows the filters pass).
  void MakeExprKeys();
  // One row of bitmap passes the filters and the cursor stands on no row (a
  // point look-up): its key bounds the walk, taken from the active index's
  // entry where the look-up's search for pointRow left its navigator, else
  // read through the cursor's own row navigator rather than a scan's. False,
  // with no bound set, when the row is gone or the table changed meanwhile
  // (a scan then decides).
  bool SingleRowExprRange(const TCVNSparseBitmap& bitmap, int32_t pointRow);
  // Whether the cursor stands on the one row of a range a unique key's
  // equality made (FPointRangeChanges), nothing changed since: no other row
  // can follow it in the walk.
  bool OnPointRow(TCVNCursorIndexNavigator& navigator);
  // A key range and a sequence range with keys are both on.
  bool BothRanges() const;
  // Whether walks in the active index's order go through the row file: the
  // index is not built yet and the rows lie in its order. Once it is built,
  // its navigator first joins the row the cursor stands on.
  // (Inline: without an active index, as over most results, every move and
  // flag read asks it and the answer is at hand.)
  bool WalksRows() { return FActiveIndex >= 0 && Walk() == TWalk::Rows; }
  // The active index's navigator when walks go through the index; null when
  // they go through the row file (no active index, or WalksRows).
  TCVNCursorIndexNavigator* WalkingNavigator() {
    return FActiveIndex >= 0 && Walk() == TWalk::Index ? IndexNavigator(FActiveIndex) : nullptr;
  }
  // How walks in the active index's order go (both of the above in one pass,
  // asked several times a row).
  enum class TWalk { NoIndex, Rows, Index };
  TWalk Walk() {
    if (FActiveIndex < 0 || !HasIndexNavigator(FActiveIndex)) return TWalk::NoIndex;
    // Over a table whose indexes are always built the walk goes through the index.
    if (!FWalkedRows && !TableManager().MayHoldIndexInRowOrder()) return TWalk::Index;
    return WalkMayGoThroughRows();
  }
  // Walk over a table whose active index may not be built yet.
  TWalk WalkMayGoThroughRows();
  // The active index built when it is not yet (the table's IndexInRowOrder).
  void BuildIndexInRowOrder() const;
  // MoveNext (forward) or MovePrior over the index, the walk settled on
  // walking (WalkingNavigator).
  void StepIndex(TCVNCursorIndexNavigator& walking, bool forward);
  // The index navigator onto the row navigator's row (or its old key).
  void ResynchronizeIndex();
  // The active index's navigator for a step that needs the index itself
  // (a search, a range): an index not built yet is built, and its navigator
  // joins the current row. Null without an active index.
  TCVNCursorIndexNavigator* IndexForUse();

  int32_t FActiveIndex = -1;
  // The last walk went through the row file (WalksRows).
  bool FWalkedRows = false;
  bool FKeyRange = false;
  bool FSequenceRange = false;
  int32_t FStartSeqNumber = 0;
  int32_t FEndSeqNumber = 0;
  // While the range bitmap is built the navigator walks without the bound.
  bool FBuilding = false;
  bool FExprRange = false;
  uint64_t FRangeChanges = 0;
  bool FBuildingKeyRange = false;
  // The rows of the key range and the sequence range together; made by the
  // first range (a cursor without one never needs it).
  std::unique_ptr<TCVNSparseBitmap> FRangeBitmap;
  std::unique_ptr<TCVNContainedIndexKeyValues> FRangeStart;
  std::unique_ptr<TCVNContainedIndexKeyValues> FRangeEnd;
  std::unique_ptr<TCVNContainedIndexKeyValues> FSequenceStart;
  std::unique_ptr<TCVNContainedIndexKeyValues> FSequenceEnd;
  std::unique_ptr<TCVNContainedIndexKeyValues> FExprStart;
  std::unique_ptr<TCVNContainedIndexKeyValues> FExprEnd;
  // The expression range is one key (SingleRowExprRange): FExprStart is
  // its end too, and FExprEnd is not kept.
  bool FExprPoint = false;
  std::unique_ptr<TCVNFilterRowsetNavigator> FExprNavigator;
  // The row SeekPointRow found and the table's update counter then: while
  // the active index's navigator stands on that row and the table is
  // unchanged, the single-row range BuildFilterBitmap makes of it needs no
  // second search at the next First (FPointReady).
  int32_t FPointRow = 0;
  int32_t FPointCounter = 0;
  bool FPointReady = false;
  // The range changes when the expression range was made of the row of a
  // point look-up (a unique key's equality); any later change of the range
  // counts past it.
  uint64_t FPointRangeChanges = 0;
  // The row the last First landed on (0: none) with the table's update
  // counter and the range changes then: a First while the cursor stands
  // there still, nothing changed, lands there again without a search (a
  // client's First after the one its query's run made).
  int32_t FFirstRow = 0;
  int32_t FFirstCounter = 0;
  uint64_t FFirstRangeChanges = 0;
  // Whether FFirstRow holds for this First (else it is forgotten).
  bool OnFirstRowStill();
  // The leaf page and entry of the last forward step, and whether the steps
  // keep landing close together.
  int32_t FAheadPage = 0;
  int32_t FAheadRow = -1;
  bool FAheadDense = false;
};

}  // namespace cvn
