#include "engine/storage/cursors/cvnindexedcursor.h"

#include <stdexcept>
#include <utility>

#include "engine/catalog/tables/cvnindex.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/storage/rows/cvnrowsetfile.h"

namespace cvn {

TCVNIndexedLocalCursor::TCVNIndexedLocalCursor(TCVNCursorTableManager& tableManagerToUse,
                                               std::u16string_view cursorName, bool openReadOnly,
                                               bool openExclusive, bool defaultColumns)
    : TCVNLocalCursor(tableManagerToUse, cursorName, openReadOnly, openExclusive, defaultColumns) {
  SetSynchronized(true);
}

TCVNIndexedLocalCursor::~TCVNIndexedLocalCursor() = default;

void TCVNIndexedLocalCursor::BuildIndexInRowOrder() const {
  // An index not built yet is built before its navigator is used.
  if (TableManager().IndexInRowOrder(FActiveIndex)) TableManager().IndexManager();
}

TCVNCursorIndexNavigator* TCVNIndexedLocalCursor::IndexForUse() {
  if (WalksRows()) {
    // Built now, its navigator joins the row the cursor stands on.
    TableManager().IndexManager();
    FWalkedRows = false;
    ResynchronizeIndex();
  }
  return ActiveNavigator();
}

TCVNIndexedLocalCursor::TWalk TCVNIndexedLocalCursor::WalkMayGoThroughRows() {
  if (TableManager().IndexInRowOrder(FActiveIndex)) {
    FWalkedRows = true;
    return TWalk::Rows;
  }
  if (FWalkedRows) {
    // The index was built since the rows were walked: its navigator joins
    // the row the cursor stands on.
    FWalkedRows = false;
    ResynchronizeIndex();
  }
  return TWalk::Index;
}

// ---- Moving -----------------------------------------------------------------------------------

template <typename TStep>
void TCVNIndexedLocalCursor::NavigateIndex(int32_t direction, TStep&& step) {
  NavigateIndex(*ActiveNavigator(), direction, std::forward<TStep>(step));
}

template <typename TStep>
void TCVNIndexedLocalCursor::NavigateIndex(TCVNCursorIndexNavigator& navigator, int32_t direction,
                                           TStep&& step) {
  // Once the index navigator has moved it is not moved again; only the row
  // navigator's step is repeated.
  bool moved = false;
  Navigate([&](bool& foundChanges) {
    if (!moved) {
      step(navigator, foundChanges);
      if (foundChanges) return;
      moved = true;
      if (direction == CVN_DIRECTION_FORWARD) PrefetchRowsAhead(navigator);
    }
    GotoRowNumber(navigator.RowNumber(), direction, foundChanges);
  });
}

void TCVNIndexedLocalCursor::PrefetchRowsAhead(TCVNCursorIndexNavigator& navigator) {
  const TCVNIndexPage& page = navigator.Page();
  // A point look-up's lone entry (see SearchEntry) has no rows ahead to fetch.
  if (page.KeyCount() == 0 || navigator.EoF() || !navigator.PageWhole()) {
    FAheadRow = -1;
    return;
  }
  const TCVNIndexKey& key = navigator.Key();
  const int32_t row = page.RowsBefore(key.KeyIndex()) + key.RowIndex();
  // A walk starts hopeful without filters; on one page the length of each
  // step tells, across pages the last one goes on.
  if (FAheadRow < 0)
    FAheadDense = !FilterBitmapInEffect();
  else if (page.Number() == FAheadPage && row > FAheadRow)
    FAheadDense = row - FAheadRow == 1;
  FAheadPage = page.Number();
  FAheadRow = row;
  if (!FAheadDense) return;
  const int32_t count = page.RowCount();
  // Rows in the index's order that follow each other in the file are
  // fetched ahead by the file's own cache.
  if (row + 2 < count && page.NumberAt(row + 2) == page.NumberAt(row) + 2) return;
  const TCVNRowsetManager& rows = TableManager().RowsetManager();
  constexpr struct {
    int32_t Distance;
    int32_t Stage;
  } kAhead[] = {{8, 0}, {4, 1}, {2, 2}};
  for (const auto& ahead : kAhead)
    if (row + ahead.Distance < count) rows.PrefetchBlock(page.NumberAt(row + ahead.Distance), ahead.Stage);
}

void TCVNIndexedLocalCursor::DoFirst() {
  if (FActiveIndex < 0 || WalksRows() || ActiveNavigator() == nullptr) return TCVNLocalCursor::DoFirst();
  const bool pointReady = FPointReady;
  FPointReady = false;
  if (OnFirstRowStill()) {
    // Where the walk's first step would land again: the flags as it leaves them.
    TCVNCursorIndexNavigator& navigator = *ActiveNavigator();
    navigator.SetBOF(true);
    navigator.SetEOF(false);
    FAheadRow = -1;
    PrefetchRowsAhead(navigator);
    SkipFilteredRows(CVN_DIRECTION_FORWARD);
    return;
  }
  FFirstRow = 0;
  const bool changed = CheckForTableChanges(false);
  FAheadRow = -1;
  // A point look-up's search ended on the one key of its range: the walk's
  // first key, as long as nothing moved since.
  TCVNCursorIndexNavigator& navigator = *ActiveNavigator();
  const bool onPoint = pointReady && FExprRange && FPointCounter == TableManager().UpdateCounter() &&
                       FPointRow > 0 && navigator.RowNumber() == FPointRow;
  // After a change of the table the first row is copied again whole, also
  // when the copy held is of that row (see TCVNLocalCursor::Resynchronize);
  // a point look-up's row was read after the change.
  if (changed && !onPoint) RowsetNavigator().ForgetRow();
  // A point look-up's row is read as a row alone (no direction): no walk
  // goes on from it, so a full cache copies it straight into the cursor's
  // row instead of taking it in for another block's room (see
  // TCVNRowsetNavigator::ReadMissedRow), as a join's partner is read.
  NavigateIndex(navigator, onPoint ? CVN_DIRECTION_NONE : CVN_DIRECTION_FORWARD,
                [onPoint](TCVNCursorIndexNavigator& n, bool& fc) {
                  if (!onPoint) n.First(fc);
                });
  SkipFilteredRows(CVN_DIRECTION_FORWARD);
  // Where this First left the cursor, for the next one (the entry's row
  // number read once: each read goes through the navigator's key).
  TCVNCursorIndexNavigator* landed = ActiveNavigator();
  const int32_t landedRow = landed != nullptr && !landed->EoF() ? landed->RowNumber() : 0;
  if (landedRow > 0 && !OnFilterRow() && RowsetNavigator().RowNumber() == landedRow) {
    FFirstRow = landedRow;
    FFirstCounter = TableManager().UpdateCounter();
    FFirstRangeChanges = FRangeChanges;
  }
}

bool TCVNIndexedLocalCursor::OnFirstRowStill() {
  if (FFirstRow <= 0) return false;
  const int32_t counter = TableManager().UpdateCounter();
  TCVNCursorIndexNavigator* navigator = ActiveNavigator();
  if (FFirstRangeChanges != FRangeChanges || FFirstCounter != counter || UpdateCounterSeen() != counter ||
      OnFilterRow() || navigator == nullptr || navigator->RowNumber() != FFirstRow ||
      RowsetNavigator().RowNumber() != FFirstRow || WalksRows()) {
    FFirstRow = 0;
    return false;
  }
  // Another session's change, which a read missing the cache would find,
  // is looked for here: the first row is then found again. Files known
  // unchanged need neither the look nor the lock it takes (nothing is read).
  if (TableManager().FilesUnchanged()) return true;
  if (TableManager().CheckForChanges(false) || TableManager().UpdateCounter() != counter) {
    FFirstRow = 0;
    return false;
  }
  return true;
}

bool TCVNIndexedLocalCursor::OnPointRow(TCVNCursorIndexNavigator& navigator) {
  if (!FExprRange || FPointRangeChanges != FRangeChanges || FKeyRange || FSequenceRange || OnFilterRow() ||
      navigator.EoF())
    return false;
  const int32_t row = navigator.RowNumber();
  // A change since the range was made (one the step's change check would
  // bring in first) leaves the step to find the end.
  return row > 0 && UpdateCounterSeen() == TableManager().UpdateCounter() &&
         RowsetNavigator().RowNumber() == row && FilterBitmapInEffect() && GetRowCount() == 1 &&
         IsRowInFilter(row);
}

bool TCVNIndexedLocalCursor::SeekPointRow(int32_t indexNumber, const TCVNValues& key, int32_t& number) {
  FPointRow = 0;
  FPointReady = false;
  if (indexNumber != FActiveIndex || FKeyRange || FSequenceRange || FilterBitmapInEffect() ||
      RowsetNavigator().RowNumber() > 0 || WalksRows())
    return false;
  TCVNCursorIndexNavigator* navigator = ActiveNavigator();
  if (navigator == nullptr) return false;
  // The search is not bounded by the range of an earlier build.
  if (FExprRange) {
    FExprRange = false;
    ++FRangeChanges;
  }
  number = 0;
  bool foundChanges = true;
  while (foundChanges) {
    foundChanges = false;
    const bool exact = navigator->SearchEntry(key, foundChanges) == 0;
    if (!foundChanges && exact) number = navigator->RowNumber();
  }
  // First reads the row next: its block is looked up now, and its bytes
  // are on their way while the filter's bitmap is made (as SeekUniqueRow
  // asks for a filter's own look-up).
  if (number > 0) TableManager().RowsetManager().PrefetchBlock(number, 2);
  FPointRow = number;
  FPointCounter = TableManager().UpdateCounter();
  return true;
}

bool TCVNIndexedLocalCursor::ParkWithFilters() {
  if (FKeyRange || FSequenceRange || !TCVNLocalCursor::ParkWithFilters()) return false;
  if (FExprRange) {
    FExprRange = false;
    ++FRangeChanges;
  }
  FPointRow = 0;
  FPointReady = false;
  FFirstRow = 0;
  FAheadRow = -1;
  FAheadDense = false;
  SetSynchronized(true);
  return true;
}

bool TCVNIndexedLocalCursor::OnUnchangedFirstRow() {
  // A range bounds the rows' walk: its first row is not row 1.
  return !FKeyRange && !FSequenceRange && !FExprRange && TCVNLocalCursor::OnUnchangedFirstRow();
}

void TCVNIndexedLocalCursor::Last() {
  if (WalksRows() || ActiveNavigator() == nullptr) return TCVNLocalCursor::Last();
  Run(fcLastRow, [&] {
    if (CheckForTableChanges(false)) RowsetNavigator().ForgetRow();
    NavigateIndex(CVN_DIRECTION_BACKWARD, [](TCVNCursorIndexNavigator& n, bool& fc) { n.Last(fc); });
    SkipFilteredRows(CVN_DIRECTION_BACKWARD);
  });
}

void TCVNIndexedLocalCursor::StepIndex(TCVNCursorIndexNavigator& walking, bool forward) {
  // The walk's navigator serves unless the view was brought up to date.
  TCVNCursorIndexNavigator* navigator = &walking;
  if (CheckForTableChanges(false)) {
    Resynchronize();
    navigator = ActiveNavigator();
  }
  if (forward)
    NavigateIndex(*navigator, CVN_DIRECTION_FORWARD,
                  [](TCVNCursorIndexNavigator& n, bool& fc) { n.Next(fc); });
  else
    NavigateIndex(*navigator, CVN_DIRECTION_BACKWARD,
                  [](TCVNCursorIndexNavigator& n, bool& fc) { n.Prior(fc); });
}

void TCVNIndexedLocalCursor::MoveNext() {
  TCVNCursorIndexNavigator* navigator = WalkingNavigator();
  if (navigator == nullptr) return TCVNLocalCursor::MoveNext();
  StepIndex(*navigator, true);
}

void TCVNIndexedLocalCursor::MovePrior() {
  TCVNCursorIndexNavigator* navigator = WalkingNavigator();
  if (navigator == nullptr) return TCVNLocalCursor::MovePrior();
  StepIndex(*navigator, false);
}

void TCVNIndexedLocalCursor::Next() {
  // The walk is settled once: the step goes straight to the rows or the index.
  TCVNCursorIndexNavigator* navigator = WalkingNavigator();
  Run(fcNextRow, [&] {
    if (navigator == nullptr) {
      TCVNLocalCursor::MoveNext();
    } else if (OnPointRow(*navigator)) {
      // Past the one row a unique key's equality shows lies the walk's end:
      // the flags as the step would leave them, the cursor still on the
      // row's entry, without a step over the index.
      navigator->SetBOF(false);
      navigator->SetEOF(true);
      FAheadRow = -1;
    } else {
      StepIndex(*navigator, true);
    }
    // With an active index the flags are this cursor's own reading.
    if (FActiveIndex < 0)
      SkipRowFilteredRows(CVN_DIRECTION_FORWARD);
    else
      SkipFilteredRows(CVN_DIRECTION_FORWARD);
  });
}

void TCVNIndexedLocalCursor::Prior() {
  TCVNCursorIndexNavigator* navigator = WalkingNavigator();
  if (navigator == nullptr) return TCVNLocalCursor::Prior();
  Run(fcPriorRow, [&] {
    StepIndex(*navigator, false);
    SkipFilteredRows(CVN_DIRECTION_BACKWARD);
  });
}

bool TCVNIndexedLocalCursor::IsBOF() {
  TCVNCursorIndexNavigator* navigator = WalkingNavigator();
  return navigator != nullptr ? navigator->BoF() : RowsetNavigator().BoF();
}

bool TCVNIndexedLocalCursor::IsEOF() {
  TCVNCursorIndexNavigator* navigator = WalkingNavigator();
  return navigator != nullptr ? navigator->EoF() : RowsetNavigator().EoF();
}

void TCVNIndexedLocalCursor::ReadBOFAndEOF(bool& bof, bool& eof) {
  if (TCVNCursorIndexNavigator* navigator = WalkingNavigator()) {
    bof = navigator->BoF();
    eof = navigator->EoF();
    return;
  }
  TCVNLocalCursor::ReadBOFAndEOF(bof, eof);
}

int32_t TCVNIndexedLocalCursor::GetRowNumber() {
  TCVNCursorIndexNavigator* navigator = WalkingNavigator();
  return navigator != nullptr ? navigator->RowNumber() : TCVNLocalCursor::GetRowNumber();
}

int32_t TCVNIndexedLocalCursor::CursorReadAhead(int32_t startingRowNumber, int32_t direction,
                                                int32_t maxReadAhead) {
  if (WalksRows()) return maxReadAhead;
  TCVNCursorIndexNavigator* navigator = ActiveNavigator();
  return navigator != nullptr ? navigator->GetReadAhead(startingRowNumber, direction, maxReadAhead)
                              : maxReadAhead;
}

void TCVNIndexedLocalCursor::Resynchronize() {
  if (WalksRows() || ActiveNavigator() == nullptr) return TCVNLocalCursor::Resynchronize();
  ResynchronizeIndex();
}

void TCVNIndexedLocalCursor::ResynchronizeIndex() {
  TCVNCursorIndexNavigator* navigator = ActiveNavigator();
  if (RowsetNavigator().RowNumber() <= 0) {
    // A point look-up's navigator stays on its key for the next First.
    if (!FPointReady) navigator->ClearPosition();
    RowsetNavigator().ClearPosition();
    return;
  }
  // The row is read again: after an update the cursor follows the row to its
  // new key; after a delete it lands on the nearest key to the one the row
  // had.
  TCVNContainedIndexKeyValues previousKey(CharacterSet(), Indexes().GetIndex(FActiveIndex));
  previousKey.Assign(BuildIndexKey(RowsetNavigator().RowValues(), FActiveIndex));
  const int32_t number = RowsetNavigator().RowNumber();
  // Copied again whole, as TCVNLocalCursor::Resynchronize does.
  RowsetNavigator().ForgetRow();
  Navigate([&](bool& foundChanges) { GotoRowNumber(number, CVN_DIRECTION_NONE, foundChanges); });
  const bool live = RowsetNavigator().RowNumber() == number &&
                    RowsetNavigator().Row().Status() == TCVNRowsetRow::StatusLive;
  TCVNIndexKeyValues& key = live ? BuildIndexKey(RowsetNavigator().RowValues(), FActiveIndex) : previousKey;
  NavigateIndex(CVN_DIRECTION_NONE, [&](TCVNCursorIndexNavigator& n, bool& fc) { n.GotoKey(key, fc); });
}

// ---- The active index -------------------------------------------------------------------------

void TCVNIndexedLocalCursor::SetActiveIndex(int32_t value) {
  Run(fcSetActiveIndex, [&] {
    if (value == FActiveIndex) return;
    if (value < 0 || value >= Indexes().Count() || !HasIndexNavigator(value))
      throw std::out_of_range("TCVNIndexedLocalCursor::SetActiveIndex: no such index");
    TCVNCursor::SetActiveIndex(value);
    FActiveIndex = value;
    SetIndexActive();
    FWalkedRows = false;
    // A range belongs to the index it was set on.
    FKeyRange = false;
    FSequenceRange = false;
    FRangeStart.reset();
    FRangeEnd.reset();
    FSequenceStart.reset();
    FSequenceEnd.reset();
    ++FRangeChanges;
    BuildRangeBitmap();
    Resynchronize();
  });
  SkipFilteredRows(CVN_DIRECTION_NONE);
}

// ---- Positioning ------------------------------------------------------------------------------

bool TCVNIndexedLocalCursor::SetToBookmark(TCVNKeyValues& bookmarkValues) {
  if (IndexForUse() == nullptr) return TCVNLocalCursor::SetToBookmark(bookmarkValues);
  const bool found = Run(fcSetToRowBookmark, [&] {
    CheckForTableChanges(false);
    bool exact = false;
    NavigateIndex(CVN_DIRECTION_NONE,
                  [&](TCVNCursorIndexNavigator& n, bool& fc) { exact = n.GotoKey(bookmarkValues, fc) == 0; });
    return exact;
  });
  SkipFilteredRows(CVN_DIRECTION_NONE);
  return found;
}

void TCVNIndexedLocalCursor::SynchronizeToBookmark(TCVNKeyValues& bookmarkValues, bool bookmarkBOF,
                                                   bool bookmarkEOF) {
  if (Synchronized()) return;
  // Synchronized also after a failure: the request's own operation goes on
  // from wherever the cursor stands.
  SetSynchronized(true);
  TCVNCursorIndexNavigator* navigator = IndexForUse();
  if (navigator == nullptr) return;
  Run(0, [&] {
    CheckForTableChanges(false);
    NavigateIndex(*navigator, CVN_DIRECTION_NONE, [&](TCVNCursorIndexNavigator& n, bool& fc) {
      n.GotoKey(bookmarkValues, fc);
      if (!fc) n.UpdateBoundaryFlags(bookmarkBOF, bookmarkEOF, fc);
    });
  });
  UpdateBOFAndEOF();
}

void TCVNIndexedLocalCursor::SetToSequenceNumber(int32_t value) {
  if (IndexForUse() == nullptr) return TCVNLocalCursor::SetToSequenceNumber(value);
  Run(fcSetToSequenceNumber, [&] {
    CheckForTableChanges(false);
    NavigateIndex(CVN_DIRECTION_NONE,
                  [&](TCVNCursorIndexNavigator& n, bool& fc) { n.GotoSequenceNumber(value, fc); });
  });
  SkipFilteredRows(CVN_DIRECTION_NONE);
}

void TCVNIndexedLocalCursor::SetToRowValues(TCVNRowValues& values) {
  if (IndexForUse() == nullptr) return TCVNLocalCursor::SetToRowValues(values);
  Run(fcSetToRowValues, [&] {
    TCVNIndexKeyValues& key = BuildIndexKey(values, FActiveIndex);
    CheckForTableChanges(false);
    NavigateIndex(CVN_DIRECTION_NONE, [&](TCVNCursorIndexNavigator& n, bool& fc) { n.GotoKey(key, fc); });
  });
  SkipFilteredRows(CVN_DIRECTION_NONE);
}

bool TCVNIndexedLocalCursor::Find(TCVNKeyValues& values, bool nearestMatch, bool caseInsensitive) {
  if (IndexForUse() == nullptr) return TCVNLocalCursor::Find(values, nearestMatch, caseInsensitive);
  return Run(fcFindRowByKey, [&] {
    const int32_t partialLength = nearestMatch ? GetPartialKeyLength(values) : 0;
    bool found = false;
    CheckForTableChanges(false);
    NavigateIndex(CVN_DIRECTION_NONE, [&](TCVNCursorIndexNavigator& n, bool& fc) {
      if (nearestMatch) {
        found = n.Search(values, partialLength, caseInsensitive, fc) == 0;
        return;
      }
      n.SetRestrictedKey(values, partialLength, caseInsensitive);
      const TCVNFinally unrestrict([&n] { n.ClearRestrictedKey(); });
      found = n.Search(values, partialLength, caseInsensitive, fc) == 0;
    });
    if (!SkipFilteredRows(CVN_DIRECTION_NONE))
      found = CurrentRowMatches(*GetColumnsForActiveIndex(), values, caseInsensitive, partialLength);
    return found;
  });
}

// ---- Ranges -----------------------------------------------------------------------------------

bool TCVNIndexedLocalCursor::BothRanges() const {
  // A sequence range past the end of the index has no keys: the key range bounds alone.
  return FKeyRange && FSequenceRange && !FBuildingKeyRange && FSequenceStart->Count() > 0 &&
         FSequenceEnd->Count() > 0;
}

TCVNKeyValues* TCVNIndexedLocalCursor::GetRangeStartValues() {
  // Both ranges: the lower of their starts (the rows are those of both).
  if (BothRanges())
    return FRangeStart->Compare(*FSequenceStart) <= 0 ? FRangeStart.get() : FSequenceStart.get();
  if (FSequenceRange && !FBuildingKeyRange) return FSequenceStart.get();
  if (FKeyRange) return FRangeStart.get();
  return FExprRange ? FExprStart.get() : nullptr;
}

TCVNKeyValues* TCVNIndexedLocalCursor::GetRangeEndValues() {
  if (BothRanges()) return FRangeEnd->Compare(*FSequenceEnd) >= 0 ? FRangeEnd.get() : FSequenceEnd.get();
  if (FSequenceRange && !FBuildingKeyRange) return FSequenceEnd.get();
  if (FKeyRange) return FRangeEnd.get();
  if (!FExprRange) return nullptr;
  return FExprPoint ? FExprStart.get() : FExprEnd.get();
}

bool TCVNIndexedLocalCursor::NavigatedRangeInEffect() {
  if (FBuilding) return FBuildingKeyRange;
  return GetRangeInEffect();
}

void TCVNIndexedLocalCursor::MakeRangeKeys() {
  TCVNIndex& index = Indexes().GetIndex(FActiveIndex);
  if (!FRangeStart) FRangeStart = std::make_unique<TCVNContainedIndexKeyValues>(CharacterSet(), index);
  if (!FRangeEnd) FRangeEnd = std::make_unique<TCVNContainedIndexKeyValues>(CharacterSet(), index);
  if (!FSequenceStart) FSequenceStart = std::make_unique<TCVNContainedIndexKeyValues>(CharacterSet(), index);
  if (!FSequenceEnd) FSequenceEnd = std::make_unique<TCVNContainedIndexKeyValues>(CharacterSet(), index);
  ++FRangeChanges;
  MakeExprKeys();
}

void TCVNIndexedLocalCursor::MakeExprKeys() {
  TCVNIndex& index = Indexes().GetIndex(FActiveIndex);
  if (!FExprStart) FExprStart = std::make_unique<TCVNContainedIndexKeyValues>(CharacterSet(), index);
  if (!FExprEnd) FExprEnd = std::make_unique<TCVNContainedIndexKeyValues>(CharacterSet(), index);
  ++FRangeChanges;
}

void TCVNIndexedLocalCursor::SetRange(TCVNKeyValues& startValues, TCVNKeyValues& endValues) {
  if (IndexForUse() == nullptr) return TCVNLocalCursor::SetRange(startValues, endValues);
  Run(fcSetRange, [&] {
    CheckForTableChanges(false);
    MakeRangeKeys();
    FRangeStart->Assign(startValues);
    FRangeStart->SetRowID(0);
    FRangeEnd->Assign(endValues);
    FRangeEnd->SetRowID(0);
    FKeyRange = true;
    ++FRangeChanges;
    BuildRangeBitmap();
    Resynchronize();
  });
  SkipFilteredRows(CVN_DIRECTION_NONE);
}

void TCVNIndexedLocalCursor::CancelRange() {
  Run(fcCancelRange, [&] {
    CheckForTableChanges(false);
    if (FKeyRange) {
      FKeyRange = false;
      BuildRangeBitmap();
      Resynchronize();
    }
  });
  SkipFilteredRows(CVN_DIRECTION_NONE);
}

void TCVNIndexedLocalCursor::SetSequenceRange(int32_t startSeqNumber, int32_t endSeqNumber) {
  if (IndexForUse() == nullptr) return TCVNLocalCursor::SetSequenceRange(startSeqNumber, endSeqNumber);
  Run(fcSetSequenceRange, [&] {
    CheckForTableChanges(false);
    MakeRangeKeys();
    FSequenceRange = true;
    FStartSeqNumber = startSeqNumber;
    FEndSeqNumber = endSeqNumber;
    BuildRangeBitmap();
    Resynchronize();
  });
  SkipFilteredRows(CVN_DIRECTION_NONE);
}

void TCVNIndexedLocalCursor::CancelSequenceRange() {
  Run(fcCancelSequenceRange, [&] {
    if (FSequenceRange) {
      FSequenceRange = false;
      CheckForTableChanges(false);
      BuildRangeBitmap();
      Resynchronize();
    }
  });
  SkipFilteredRows(CVN_DIRECTION_NONE);
}

bool TCVNIndexedLocalCursor::CheckRangeFilter(TCVNRowValues& rowValues, int32_t indexNumber) {
  if (!FKeyRange || indexNumber != FActiveIndex) return true;
  TCVNIndexKeyValues& key = BuildIndexKey(rowValues, indexNumber);
  return FRangeStart->Compare(key) <= 0 && FRangeEnd->Compare(key) >= 0;
}

bool TCVNIndexedLocalCursor::CheckRowFilters(TCVNRowValues& rowValues) {
  if (!GetFiltersInEffect()) return true;
  return TCVNLocalCursor::CheckRowFilters(rowValues) && CheckRangeFilter(rowValues, FActiveIndex);
}

// ---- The range bitmap -------------------------------------------------------------------------

void TCVNIndexedLocalCursor::RefreshFilterBitmap() {
  TCVNLocalCursor::RefreshFilterBitmap();
  if (FKeyRange || FSequenceRange) BuildRangeBitmap();
}

void TCVNIndexedLocalCursor::AfterRowChange(int32_t rowNumber, bool deleted, TCVNRowValues& rowValues) {
  TCVNLocalCursor::AfterRowChange(rowNumber, deleted, rowValues);
  if (!Static() && (FKeyRange || FSequenceRange)) BuildRangeBitmap();
}

void TCVNIndexedLocalCursor::AddKeyRangeRows(TCVNSparseBitmap& bitmap) {
  TCVNCursorIndexNavigator& navigator = *ActiveNavigator();
  // A key with NULL in a column the range compares is in no range (NULL
  // matches no bound, a NULL bound included).
  const int32_t compared = FRangeStart->Count();
  FBuildingKeyRange = true;
  bool foundChanges = true;
  while (foundChanges) {
    foundChanges = false;
    bitmap.ClearBits();
    bool more = navigator.First(foundChanges);
    while (!foundChanges && more && navigator.RowNumber() > 0) {
      if (!navigator.Key().AnyNull(compared)) bitmap.SetBit(navigator.RowNumber());
      more = navigator.Next(foundChanges);
    }
  }
  FBuildingKeyRange = false;
}

void TCVNIndexedLocalCursor::AddSequenceRangeRows(TCVNSparseBitmap& bitmap) {
  TCVNCursorIndexNavigator& navigator = *ActiveNavigator();
  bool foundChanges = true;
  while (foundChanges) {
    foundChanges = false;
    bitmap.ClearBits();
    FSequenceStart->DeleteAll();
    FSequenceEnd->DeleteAll();
    ++FRangeChanges;
    const int32_t start = FStartSeqNumber < 1 ? 1 : FStartSeqNumber;
    if (start > FEndSeqNumber || start > navigator.GetRowCount()) return;
    navigator.GotoSequenceNumber(start, foundChanges);
    if (foundChanges || navigator.RowNumber() <= 0) continue;
    FSequenceStart->Assign(navigator.Key());
    ++FRangeChanges;
    for (int32_t number = start; number <= FEndSeqNumber; ++number) {
      bitmap.SetBit(navigator.RowNumber());
      FSequenceEnd->Assign(navigator.Key());
      ++FRangeChanges;
      if (!navigator.Next(foundChanges)) break;
    }
  }
}

TCVNSparseBitmap& TCVNIndexedLocalCursor::RangeBits() {
  if (!FRangeBitmap) FRangeBitmap = std::make_unique<TCVNSparseBitmap>();
  return *FRangeBitmap;
}

void TCVNIndexedLocalCursor::BuildRangeBitmap() {
  const int32_t bitCount = TableManager().RowsetManager().LastNumber();
  TCVNSparseBitmap& rangeBitmap = RangeBits();
  rangeBitmap.ClearBits();
  rangeBitmap.SetBitCount(bitCount);
  if ((FKeyRange || FSequenceRange) && IndexForUse() != nullptr) {
    // The walks see every row of the index: the bitmap is what they make.
    SetFilterState(false, 0);
    FBuilding = true;
    try {
      TCVNSparseBitmap sequenceRows;
      sequenceRows.SetBitCount(bitCount);
      if (FSequenceRange) AddSequenceRangeRows(sequenceRows);
      if (FKeyRange) {
        AddKeyRangeRows(rangeBitmap);
        if (FSequenceRange) rangeBitmap.AndBits(sequenceRows);
      } else {
        rangeBitmap.Assign(sequenceRows);
      }
    } catch (...) {
      FBuilding = false;
      FBuildingKeyRange = false;
      BuildFilterBitmap();
      throw;
    }
    FBuilding = false;
  }
  BuildFilterBitmap();
}

void TCVNIndexedLocalCursor::BuildFilterBitmap() {
  // A point look-up's row serves this build alone.
  const int32_t pointRow = FPointRow;
  FPointRow = 0;
  FPointReady = false;
  TCVNLocalCursor::BuildFilterBitmap();
  FExprRange = false;
  FExprPoint = false;
  ++FRangeChanges;
  // Walked through the row file, the filters' rows need no key bounds.
  if (WalksRows() || ActiveNavigator() == nullptr) return;
  if (FKeyRange || FSequenceRange) {
    const TCVNSparseBitmap& rangeBitmap = RangeBits();
    TCVNSparseBitmap& bitmap = MutableFilterBitmap();
    const int32_t bitCount = bitmap.BitCount();
    if (FilterBitmapInEffect())
      bitmap.AndBits(rangeBitmap);
    else
      bitmap.Assign(rangeBitmap);
    bitmap.SetBitCount(bitCount);
    SetFilterState(true, bitmap.TotalBitsSet());
    return;
  }
  // Fewer than 2 per cent of the rows pass the filters: the lowest and the
  // highest key of those rows bound the walk of the index. The one row a
  // point look-up found bounds it in a table of any size: a small table's
  // look-up would otherwise walk the whole index for it, First and Next.
  const int32_t bitCount = FilterBitmap().BitCount();
  const int32_t passing = FilterBitmapInEffect() ? GetRowCount() : 0;
  const bool point = passing == 1 && pointRow > 0;
  if (passing == 0 || bitCount <= 0 || (!point && int64_t(passing) * 100 / bitCount > 1)) return;
  // Only the bounds of the passing rows: a cursor opened for one filtered
  // run (a prepared SELECT's live result) never sets a range.
  MakeExprKeys();
  // A point look-up only reads the shown bitmap: the filter's own one stays
  // shown, not copied. Its key replaces the last one's in place.
  if (passing == 1 && RowsetNavigator().RowNumber() <= 0 && SingleRowExprRange(FilterBitmap(), pointRow)) {
    ++FRangeChanges;
    // The row a point look-up found is the range's one row.
    if (pointRow > 0 && FilterBitmap().BitSet(pointRow)) {
      FPointRow = pointRow;
      FPointReady = true;
      FPointRangeChanges = FRangeChanges;
    }
    return;
  }
  FExprStart->DeleteAll();
  FExprEnd->DeleteAll();
  ++FRangeChanges;
  TCVNSparseBitmap& bitmap = MutableFilterBitmap();
  if (!FExprNavigator)
    FExprNavigator = std::make_unique<TCVNFilterRowsetNavigator>(TableManager().RowsetManager(),
                                                                 CharacterSet(), TableManager());
  FExprNavigator->BuildUnoptimizedRangeBitmap(
      bitmap,
      [&](TCVNRowValues& values) -> const TCVNKeyValues& { return BuildIndexKey(values, FActiveIndex); },
      *FExprStart, *FExprEnd, false);
  FExprStart->SetRowID(0);
  FExprEnd->SetRowID(0);
  FExprRange = FExprStart->Count() > 0;
  ++FRangeChanges;
}

bool TCVNIndexedLocalCursor::SingleRowExprRange(const TCVNSparseBitmap& bitmap, int32_t pointRow) {
  int32_t number = 0;
  if (!bitmap.NextBitSet(number)) return false;
  // The row a point look-up's search found, the active index's navigator
  // still on its entry and the table unchanged: the entry is its key.
  TCVNCursorIndexNavigator* navigator = ActiveNavigator();
  if (number == pointRow && FPointCounter == TableManager().UpdateCounter() && navigator != nullptr &&
      !navigator->EoF() && navigator->RowNumber() == pointRow) {
    FExprStart->AssignValues(navigator->Key());
    FExprStart->SetRowID(0);
    FExprPoint = true;
    FExprRange = true;
    return true;
  }
  // Read under the table's read lock, as a scan reads (the operation that
  // built the bitmap gives it back when it ends).
  TableManager().LockReadObject();
  TCVNCursorRowsetNavigator& rows = RowsetNavigator();
  bool foundChanges = false;
  rows.GotoNumber(number, CVN_DIRECTION_NONE, foundChanges);
  const bool live =
      !foundChanges && rows.RowNumber() == number && rows.Row().Status() == TCVNRowsetRow::StatusLive;
  if (live) {
    FExprStart->AssignValues(BuildIndexKey(rows.RowValues(), FActiveIndex));
    FExprStart->SetRowID(0);
    FExprPoint = true;
    FExprRange = true;
  }
  // The cursor's position is settled afterwards from the index, as after a scan.
  rows.ClearPosition();
  return live;
}

}  // namespace cvn
