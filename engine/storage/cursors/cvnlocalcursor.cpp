#include "engine/storage/cursors/cvnlocalcursor.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/text/cvnlocale.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/storage/cursors/cvnfilterexpr.h"
#include "engine/storage/cursors/cvnlocalfilters.h"
#include "engine/storage/indexes/cvnindexfile.h"
#include "engine/storage/rows/cvnrowheaderbytes.h"
#include "engine/storage/rows/cvnrowsetfile.h"

namespace cvn {

namespace {

// Index types whose keys carry the row ID (plain, foreign-key and
// unique-constraint indexes).
bool KeyCarriesRowID(int32_t indexType) { return indexType == 0 || indexType == 2 || indexType == 3; }

}  // namespace

std::unique_ptr<TCVNCursorLists> TCVNLocalCursor::TakeKeptLists(TCVNCursorTableManager& tableManager,
                                                                bool defaultColumns) {
  std::unique_ptr<TCVNCursorLists> lists;
  if (defaultColumns) tableManager.TakeCursorLists(lists, tableManager.SessionCharacterSet());
  return lists;
}

TCVNLocalCursor::TCVNLocalCursor(TCVNCursorTableManager& tableManagerToUse, std::u16string_view cursorName,
                                 bool openReadOnly, bool openExclusive, bool defaultColumns)
    : TCVNCursor(cursorName, tableManagerToUse.SessionCharacterSet(), openReadOnly, openExclusive,
                 TakeKeptLists(tableManagerToUse, defaultColumns)),
      FTableManager(tableManagerToUse),
      FDefaultColumns(defaultColumns) {
  // Kept lists hold the table's columns, indexes and default cursor columns
  // as this would make them; new lists are filled here.
  if (!ListsTaken()) CopyTableLists();
  // A navigator the table kept from a cursor gone spares making one.
  if (FTableManager.TakeCursorNavigator(FRowsetNavigator, CharacterSet()))
    FRowsetNavigator->Rebind(*this);
  else
    FRowsetNavigator =
        std::make_unique<TCVNCursorRowsetNavigator>(FTableManager.RowsetManager(), CharacterSet(), *this);
  // One slot per index; a navigator and a key list are made when first
  // used: a point look-up through one index pays for no other.
  const size_t indexCount = static_cast<size_t>(FTableManager.TableIndexes().Count());
  if (FTableManager.HasIndexManager()) FIndexNavigators.resize(indexCount);
  FKeyValues.resize(indexCount);
  FUpdateCounter = FTableManager.UpdateCounter();
}

void TCVNLocalCursor::CopyTableLists() {
  // The columns are copied while their list hangs under no table: a column
  // copied into a table asks the table's indexes to follow its collation,
  // and the cursor's table is no base table and has no indexes yet, so that
  // look-up (two casts a column) would find nothing. The list is laid out
  // under its table, as an assignment lays it out.
  TCVNColumns& columns = Columns();
  TCVNConfigObject* columnsParent = columns.Parent();
  columns.SetParent(nullptr);
  {
    const TCVNFinally reparent([&columns, columnsParent] { columns.SetParent(columnsParent); });
    columns.AssignMembers(FTableManager.TableColumns(), true);
  }
  columns.UpdateColumnInfo();
  // The lists' own Assign (no list class overrides it for the indexes).
  Indexes().AssignMembers(FTableManager.TableIndexes(), true);
  if (FDefaultColumns) MapDefaultTableColumns();
}

// Inline: asked at each cursor's delete and Park, in this file alone.
inline bool TCVNLocalCursor::WithoutFilters() const {
  if (FFilterLayers.size() > 1) return false;
  if (FFilterLayers.empty()) return true;
  const TCVNFilterLayer& layer = *FFilterLayers.front();
  return layer.QueryFilters.Count() == 0 && layer.UserFilters.Count() == 0;
}

bool TCVNLocalCursor::ListsAsMade() const {
  // Only the default mapping, no index or bookmark column, no filter: what
  // a new cursor with default columns starts from.
  return FDefaultColumns && Indexes().Count() == 0 && BookmarkColumns().Count() == 0 && WithoutFilters();
}

bool TCVNLocalCursor::ListsReusable() const {
  // Bookmark columns come only from an index made active: an ordered
  // result's cursor reads through its index, and its lists serve the next
  // cursor, indexed or not, once they are cleared.
  return FDefaultColumns && Indexes().Count() == FTableManager.TableIndexes().Count() && WithoutFilters();
}

TCVNLocalCursor::~TCVNLocalCursor() {
  FDestroying = true;
  try {
    Reset();
  } catch (...) {
    // Recorded by Reset; a destructor raises nothing.
  }
}

void TCVNLocalCursor::Reset() {
  if (FReset || FResetting) return;
  FResetting = true;
  if (FKeeper != nullptr) {
    TCVNCursorKeeper* keeper = FKeeper;
    FKeeper = nullptr;
    keeper->CursorGone(*this);
  }
  try {
    FSpareRow.reset();
    // A parked cursor holds no row lock and no use of its table.
    if (!FParked) UnlockAllRows();
    FCachedUpdatesCursor.reset();
    FIndexNavigators.clear();
    FKeyValues.clear();
    FScanNavigator.reset();
    FTableManager.KeepCursorNavigator(FRowsetNavigator, CharacterSet());
    FRowsetNavigator.reset();
    // Before the table's use goes: that may free the table.
    if (FDestroying && ListsReusable()) {
      std::unique_ptr<TCVNCursorLists> lists = ReleaseLists();
      if (lists != nullptr && lists->BookmarkColumns.Count() > 0) lists->BookmarkColumns.Clear();
      FTableManager.KeepCursorLists(lists, CharacterSet());
      // Not kept: they go with the cursor as ever.
      if (lists != nullptr) ReturnLists(std::move(lists));
    }
    FReset = true;
    FResetting = false;
    if (!FParked && FHoldsTableUse) FTableManager.Close();
  } catch (const std::exception& error) {
    FReset = true;
    FResetting = false;
    FTableManager.LogException(error, fcFreeCursor);
    throw;
  }
}

void TCVNLocalCursor::operator delete(TCVNLocalCursor* cursor, std::destroying_delete_t) noexcept {
  // A lent cursor goes back to its keeper first. A parked cursor deleted is
  // its keeper dropping it. A keeper (or the table) takes back the use of
  // the table a cursor holds: one without gives none.
  if (cursor->FKeeper != nullptr && !cursor->FParked && !cursor->FReset && cursor->FHoldsTableUse) {
    TCVNCursorKeeper* keeper = cursor->FKeeper;
    cursor->FKeeper = nullptr;
    std::unique_ptr<TCVNLocalCursor> offered(cursor);
    if (keeper->KeepDeletedCursor(offered)) return;
    offered.release();
  }
  if (!cursor->FParked && !cursor->FReset && cursor->FHoldsTableUse && cursor->ListsAsMade()) {
    std::unique_ptr<TCVNLocalCursor> offered(cursor);
    if (cursor->FTableManager.KeepDeletedCursor(offered)) return;
    offered.release();
  }
  void* const memory = dynamic_cast<void*>(cursor);
  cursor->~TCVNLocalCursor();
  ::operator delete(memory);
}

bool TCVNLocalCursor::Park() {
  // Its keeper takes back the use of the table it holds.
  if (FReset || FParked || !FHoldsTableUse || FStatic || FConstrained || FActiveFilters ||
      FShownBitmap != nullptr || FCachedUpdatesCursor != nullptr || RowLockCount() > 0 ||
      !FEditLocks.empty() || !ActiveIndexName().empty() || OnFilterRow() || FilterRow() != nullptr ||
      RowsToRead() != 1 || !WithoutFilters() || (FIndexActive && GetRangeInEffect()) ||
      FSynchronizeRow != nullptr)
    return false;
  ParkOnNoRow();
  return true;
}

bool TCVNLocalCursor::ParkWithFilters() {
  if (FReset || FParked || FStatic || FCachedUpdatesCursor != nullptr || RowLockCount() > 0 ||
      !FEditLocks.empty() || OnFilterRow() || FilterRow() != nullptr || RowsToRead() != 1 ||
      FFilterLayers.size() > 1 || (!FFilterLayers.empty() && FFilterLayers.front()->UserFilters.Count() > 0))
    return false;
  // Inactive, each filter keeps what its evaluation reuses; the cursor shows
  // every row until the next activation builds the filter bitmap again.
  if (!FFilterLayers.empty()) {
    TCVNLocalFilters& filters = FFilterLayers.front()->QueryFilters;
    for (int32_t i = 0; i < filters.Count(); ++i) filters.Filters(i).SetActive(false);
  }
  FShownBitmap = nullptr;
  SetFilterState(false, 0);
  // The filters' activation that takes it up (or its First) places the
  // active index's navigator anew: a point look-up's seek, the search
  // ended on the key, or a walk from the first key.
  ParkOnNoRow(FIndexActive ? GetActiveIndex() : -1);
  return true;
}

void TCVNLocalCursor::ParkOnNoRow(int32_t placedByTaker) {
  // Whoever takes it up moves it before it reads a row, copying that row.
  FRowsetNavigator->ForgetRow();
  for (size_t i = 0; i < FIndexNavigators.size(); ++i) {
    TCVNCursorIndexNavigator* navigator = FIndexNavigators[i].get();
    if (navigator == nullptr) continue;
    navigator->ClearRestrictedKey();
    if (static_cast<int32_t>(i) != placedByTaker) navigator->ClearPosition();
  }
  FShownFinger.Reset();
  FFirstRowChanges = -1;
  SetBOFValue(false);
  SetEOFValue(false);
  FParked = true;
}

TCVNFilterRowsetNavigator& TCVNLocalCursor::ScanNavigator() {
  if (FReset) throw std::logic_error("TCVNLocalCursor: the scan navigator of a reset cursor");
  if (FScanNavigator == nullptr)
    FScanNavigator = std::make_unique<TCVNFilterRowsetNavigator>(FTableManager.RowsetManager(),
                                                                 CharacterSet(), FTableManager);
  return *FScanNavigator;
}

TCVNCursorIndexNavigator* TCVNLocalCursor::MakeIndexNavigator(int32_t indexNumber) const {
  // The slots exist only while the table has an index file and the cursor is not reset.
  std::unique_ptr<TCVNCursorIndexNavigator>& navigator = FIndexNavigators[static_cast<size_t>(indexNumber)];
  auto& self = const_cast<TCVNLocalCursor&>(*this);
  navigator = std::make_unique<TCVNCursorIndexNavigator>(*FTableManager.IndexManager(), indexNumber,
                                                         CharacterSet(), self);
  return navigator.get();
}

// ---- Plumbing ---------------------------------------------------------------------------------

bool TCVNLocalCursor::CheckForTableChanges(bool force) {
  if (FStatic) return false;
  const int32_t counter = FTableManager.UpdateCounter();
  if (!force && counter == FUpdateCounter) return false;
  FUpdateCounter = counter;
  RefreshFilterBitmap();
  return true;
}

void TCVNLocalCursor::RefreshFilterBitmap() {
  // A bitmap not made yet gets its bit count when it is built.
  if (FFilterBitmap) FFilterBitmap->SetBitCount(FTableManager.RowsetManager().LastNumber());
  if (LayerFiltersActive()) RefreshFilters();
}

bool TCVNLocalCursor::CheckForResultChanges() { return FTableManager.UpdateCounter() != FUpdateCounter; }

void TCVNLocalCursor::GotoRowNumber(int32_t rowNumber, int32_t direction, bool& foundChanges) {
  foundChanges = false;
  if (rowNumber <= 0) {
    FRowsetNavigator->ClearPosition();
    return;
  }
  FRowsetNavigator->GotoNumber(rowNumber, direction, foundChanges);
  if (foundChanges) CheckForTableChanges(false);
}

void TCVNLocalCursor::Resynchronize() {
  const int32_t number = FRowsetNavigator->RowNumber();
  if (number <= 0) {
    FRowsetNavigator->ClearPosition();
    return;
  }
  // The row is copied again whole: the navigator's copy may carry the
  // stored row's number, version and update counter over other bytes (a
  // rollback gives a row back an update counter that the next change gives
  // it again), and would be kept for them.
  FRowsetNavigator->ForgetRow();
  Navigate([&](bool& foundChanges) { GotoRowNumber(number, CVN_DIRECTION_NONE, foundChanges); });
}

int32_t TCVNLocalCursor::RowIDOf(TCVNRowValues& values) { return values.Value(0).AsInteger(); }

bool TCVNLocalCursor::IsRowInFilter(int32_t rowNumber) {
  if (!GetFiltersInEffect()) return true;
  const TCVNSparseBitmap& bitmap = ShownBitmap();
  return rowNumber <= bitmap.BitCount() && bitmap.BitSet(rowNumber, FShownFinger);
}

void TCVNLocalCursor::SetStatic(bool value) {
  FStatic = value;
  FStaticBitCount = -1;
  if (!value || FActiveFilters) return;
  FStaticBitCount = FTableManager.RowsetManager().LastNumber();
  BuildFilterBitmap();
}

int32_t TCVNLocalCursor::CursorReadAhead(int32_t, int32_t, int32_t maxReadAhead) { return maxReadAhead; }

bool TCVNLocalCursor::CheckRowFilters(TCVNRowValues& rowValues) {
  if (!GetFiltersInEffect()) return true;
  for (const auto& layer : FFilterLayers)
    if (!layer->QueryFilters.CheckRow(rowValues) || !layer->UserFilters.CheckRow(rowValues)) return false;
  return true;
}

// ---- Filter layers ----------------------------------------------------------------------------

void TCVNLocalCursor::PushFilterLayer() {
  TopLayer();
  FFilterLayers.push_back(std::make_unique<TCVNFilterLayer>(*this));
}

TCVNFilterLayer& TCVNLocalCursor::TopLayer() {
  if (FFilterLayers.empty()) FFilterLayers.push_back(std::make_unique<TCVNFilterLayer>(*this));
  return *FFilterLayers.back();
}

TCVNFilterLayer& TCVNLocalCursor::FilterLayer(int32_t index) const {
  if (index == 0 && FFilterLayers.empty()) return const_cast<TCVNLocalCursor&>(*this).TopLayer();
  return *FFilterLayers.at(static_cast<size_t>(index));
}

TCVNSparseBitmap& TCVNLocalCursor::FilterBits() const {
  if (!FFilterBitmap) FFilterBitmap = std::make_unique<TCVNSparseBitmap>(false);
  return *FFilterBitmap;
}

bool TCVNLocalCursor::LayerFiltersActive() const {
  for (const auto& layer : FFilterLayers)
    if (layer->QueryFilters.Active() || layer->UserFilters.Active()) return true;
  return false;
}

TCVNSparseBitmap& TCVNLocalCursor::MutableFilterBitmap() {
  TCVNSparseBitmap& bitmap = FilterBits();
  if (FShownBitmap != nullptr) {
    bitmap.Assign(*FShownBitmap);
    FShownBitmap = nullptr;
  }
  return bitmap;
}

void TCVNLocalCursor::BuildFilterBitmap() {
  FShownBitmap = nullptr;
  const int32_t bitCount = FTableManager.RowsetManager().LastNumber();
  // One active filter of the table's size: its bitmap is shown as it is.
  TCVNLocalFilter* only = nullptr;
  int32_t active = 0;
  for (const auto& layer : FFilterLayers)
    for (const TCVNLocalFilters* filters : {&layer->QueryFilters, &layer->UserFilters})
      for (int32_t i = 0; i < filters->Count() && active < 2; ++i)
        if (filters->Filters(i).Active()) {
          only = &filters->Filters(i);
          ++active;
        }
  if (active == 1 && only->Bitmap().BitCount() == bitCount) {
    FShownBitmap = &only->Bitmap();
    SetFilterState(true, -1);
    return;
  }
  TCVNSparseBitmap& ownBitmap = FilterBits();
  ownBitmap.SetBitCount(bitCount);
  bool foundActive = false;
  for (const auto& layer : FFilterLayers) {
    layer->QueryFilters.Build(ownBitmap, foundActive);
    layer->UserFilters.Build(ownBitmap, foundActive);
  }
  if (!foundActive && FStatic && FStaticBitCount >= 0) {
    // Every row the table had when the cursor became static.
    ownBitmap.ClearBits();
    ownBitmap.SetBitCount(FStaticBitCount);
    ownBitmap.SetBits();
    ownBitmap.SetBitCount(FTableManager.RowsetManager().LastNumber());
    SetFilterState(false, FStaticBitCount);
    return;
  }
  ownBitmap.SetBitCount(FTableManager.RowsetManager().LastNumber());
  SetFilterState(foundActive, foundActive ? ownBitmap.TotalBitsSet() : 0);
}

void TCVNLocalCursor::RefreshFilters() {
  const int32_t bitCount = FTableManager.RowsetManager().LastNumber();
  for (const auto& layer : FFilterLayers) {
    layer->QueryFilters.EvaluateFrom(0, bitCount, false);
    layer->UserFilters.EvaluateFrom(0, bitCount, false);
  }
  BuildFilterBitmap();
}

void TCVNLocalCursor::AfterRowChange(int32_t rowNumber, bool deleted, TCVNRowValues& rowValues) {
  if (FStatic || !LayerFiltersActive()) return;
  for (const auto& layer : FFilterLayers) {
    for (TCVNLocalFilters* filters : {&layer->QueryFilters, &layer->UserFilters}) {
      if (deleted)
        filters->DeleteRow(rowNumber);
      else
        filters->ValidateRow(rowNumber, rowValues);
    }
  }
  BuildFilterBitmap();
}

TCVNQueryFilter& TCVNLocalCursor::CreateQueryFilter(TCVNExprToken& condition,
                                                    TCVNConditionEvaluator& evaluator, bool optimizationOrder,
                                                    const TCVNQueryFilterOptions& options) {
  auto filter = std::make_unique<TCVNQueryFilter>(*this, condition, evaluator, options);
  filter->Optimize();
  return static_cast<TCVNQueryFilter&>(TopLayer().QueryFilters.Add(std::move(filter), optimizationOrder));
}

bool TCVNLocalCursor::ActivateQueryFilter(int32_t filterHandle, bool wantProgress) {
  const bool result = Run(fcActivateFilter, [&] {
    CheckForTableChanges(false);
    TCVNLocalFilters& filters = TopLayer().QueryFilters;
    TCVNLocalFilter& filter = filters.Validate(filterHandle);
    filter.SetActive(true);
    const int32_t bitCount = FTableManager.RowsetManager().LastNumber();
    const int32_t position = filters.PositionOf(filter);
    bool completed = filters.Evaluate(filter, bitCount, wantProgress);
    if (completed && filters.HasDependents(position))
      completed = filters.EvaluateFrom(position + 1, bitCount, wantProgress);
    BuildFilterBitmap();
    Resynchronize();
    return completed;
  });
  SkipFilteredRows(CVN_DIRECTION_NONE);
  return result;
}

void TCVNLocalCursor::DeactivateQueryFilter(int32_t filterHandle) {
  Run(fcDeactivateFilter, [&] {
    CheckForTableChanges(false);
    TCVNLocalFilters& filters = TopLayer().QueryFilters;
    TCVNLocalFilter& filter = filters.Validate(filterHandle);
    if (!filter.Active()) return;
    const int32_t position = filters.PositionOf(filter);
    filter.SetActive(false);
    if (filters.HasDependents(position))
      filters.EvaluateFrom(position + 1, FTableManager.RowsetManager().LastNumber(), false);
    BuildFilterBitmap();
    Resynchronize();
  });
  SkipFilteredRows(CVN_DIRECTION_NONE);
}

bool TCVNLocalCursor::SeekLoneRow(TCVNQueryFilter& filter, int32_t& number) {
  number = 0;
  if (&filter.Cursor() != this || filter.Active() || GetFiltersInEffect() || GetRangeInEffect() ||
      GetActiveIndex() >= 0 || OnFilterRow())
    return false;
  // As the filter's activation: the table as it is now.
  return Run(fcActivateFilter, [&] {
    CheckForTableChanges(false);
    return filter.SeekLoneRow(number);
  });
}

void TCVNLocalCursor::DropQueryFilter(int32_t filterHandle) {
  Run(fcDropFilter, [&] {
    CheckForTableChanges(false);
    TCVNLocalFilters& filters = TopLayer().QueryFilters;
    TCVNLocalFilter& filter = filters.Validate(filterHandle);
    const int32_t position = filters.PositionOf(filter);
    const bool dependents = filter.Active() && filters.HasDependents(position);
    filters.Delete(filter);
    if (dependents) filters.EvaluateFrom(position, FTableManager.RowsetManager().LastNumber(), false);
    BuildFilterBitmap();
    Resynchronize();
  });
  SkipFilteredRows(CVN_DIRECTION_NONE);
}

void TCVNLocalCursor::CheckConstraint(TCVNRowValues& rowValues) {
  if (FConstrained && !CheckRowFilters(rowValues)) throw ECVNException(TCVNErrorTemplate::RowConstrained, {});
}

// ---- Position and state -----------------------------------------------------------------------

bool TCVNLocalCursor::IsBOF() { return FRowsetNavigator->BoF(); }

bool TCVNLocalCursor::IsEOF() { return FRowsetNavigator->EoF(); }

int32_t TCVNLocalCursor::GetRowNumber() { return FRowsetNavigator->RowNumber(); }

int32_t TCVNLocalCursor::GetRowCount() {
  if (!FActiveFilters && !FStatic) return FTableManager.RowCount();
  if (FFilterRowCount < 0) FFilterRowCount = ShownBitmap().TotalBitsSet();
  return FFilterRowCount;
}

int32_t TCVNLocalCursor::GetTotalRowCount() { return FTableManager.RowCount(); }

TCVNString TCVNLocalCursor::GetCollationName(int32_t id) { return cvn::GetCollationName(id, CharacterSet()); }

void TCVNLocalCursor::SetRowNumber(int32_t value) {
  Run(fcSetToRowNumber, [&] {
    Navigate([&](bool& foundChanges) {
      FRowsetNavigator->GotoNumber(value, CVN_DIRECTION_FORWARD, foundChanges);
    });
    SkipFilteredRows(CVN_DIRECTION_NONE);
  });
}

int32_t TCVNLocalCursor::ExtremeKeyRow(int32_t indexNumber, bool smallest, TCVNExtremeKey* key) {
  if (GetFiltersInEffect() || GetRangeInEffect())
    throw std::logic_error("ExtremeKeyRow walks an index without filters or range");
  if (key != nullptr) *key = {};
  return Run(fcFirstRow, [&] {
    CheckForTableChanges(false);
    TCVNCursorIndexNavigator* navigator = IndexNavigator(indexNumber);
    if (navigator == nullptr) return 0;
    const TCVNIndex& index = Indexes().GetIndex(indexNumber);
    const TCVNIndexColumn& leading = index.IndexColumns().GetIndexColumn(0);
    // The smallest values lie at the first key of an ascending index.
    const bool forward = smallest != leading.Descending();
    // The leading slot's number, where it is the row's value: a descending
    // column orders its keys the other way but stores the same bytes.
    const auto readKey = [&](const uint8_t* keyBytes) {
      if (key == nullptr || index.IsTextIndex()) return;
      const TCVNColumn* column = leading.SourceColumn();
      const int32_t type = column != nullptr ? column->DataType() : 0;
      if ((type != CVN_TYPE_SMALLINT && type != CVN_TYPE_INTEGER && type != CVN_TYPE_BIGINT) ||
          column->Size() != SlotNumberSize(type))
        return;
      // The leading column's slot starts the key.
      const uint8_t* slot = keyBytes;
      if (SlotNull(slot)) return;
      key->DataType = type;
      key->Number = type == CVN_TYPE_SMALLINT  ? ReadSlotScalar<int16_t>(slot)
                    : type == CVN_TYPE_INTEGER ? ReadSlotScalar<int32_t>(slot)
                                               : ReadSlotScalar<int64_t>(slot);
    };
    // The last entry, while its right edge is kept and nothing of the index
    // changed since, is known without a page: a query asked again answers
    // from it.
    const uint8_t* keptKey = nullptr;
    int32_t found = forward ? 0 : navigator->KeptLastRow(1, &keptKey);
    if (found != 0) {
      readKey(keptKey);
      return found;
    }
    Navigate([&](bool& foundChanges) {
      found = 0;
      if (key != nullptr) *key = {};
      bool more = forward ? navigator->First(foundChanges) : navigator->Last(foundChanges);
      // Last leaves the navigator on the last key with no step answered.
      if (!forward && !foundChanges && navigator->RowNumber() != 0) more = true;
      while (!foundChanges && more && navigator->RowNumber() != 0) {
        if (!navigator->Key().AnyNull(1)) {
          found = navigator->RowNumber();
          readKey(navigator->Key().EntryMemory());
          return;
        }
        more = forward ? navigator->Next(foundChanges) : navigator->Prior(foundChanges);
      }
    });
    return found;
  });
}

void TCVNLocalCursor::SetScatteredRowNumber(int32_t value) {
  Run(fcSetToRowNumber, [&] {
    Navigate(
        [&](bool& foundChanges) { FRowsetNavigator->GotoNumber(value, CVN_DIRECTION_NONE, foundChanges); });
    SkipFilteredRows(CVN_DIRECTION_NONE);
  });
}

void TCVNLocalCursor::ReadRowAt(int32_t value, bool scattered, TCVNCursorRow& currentRow) {
  Run(fcSetToRowNumber, [&] {
    Navigate([&](bool& foundChanges) {
      FRowsetNavigator->GotoNumber(value, scattered ? CVN_DIRECTION_NONE : CVN_DIRECTION_FORWARD,
                                   foundChanges);
    });
    // The row the position settled on was accepted by the filter just now:
    // it is read without asking again.
    SkipFilteredRows(CVN_DIRECTION_NONE);
    ReadCurrentRow(currentRow);
  });
}

bool TCVNLocalCursor::ReadRowAlone(int32_t rowNumber, TCVNCursorRow& row) {
  return Run(fcSetToRowNumber, [&] {
    if (ReadStoredRow(rowNumber, row)) return true;
    ReadNoRow(row);
    return false;
  });
}

bool TCVNLocalCursor::ReadStoredRow(int32_t rowNumber, TCVNCursorRow& row) {
  TCVNRowsetManager& rows = FTableManager.RowsetManager();
  bool foundChanges = true;
  while (foundChanges) {
    foundChanges = false;
    if (rowNumber < 1 || rowNumber > rows.LastNumber()) break;
    // The row alone: no block after it is read ahead.
    if (const TCVNRowsetRow* cached = rows.UseCachedRow(rowNumber, CVN_DIRECTION_NONE)) {
      CopyStoredRow(*cached, row);
      return true;
    }
    // A row that a full cache would take in only to push out another block
    // (a join's partner found through an index): read past the cache
    // straight into row, as the navigator reads such a row into its copy.
    if (rows.HeldBlock(rowNumber) == nullptr && rows.ReadsLoneBlockPastCache(rowNumber)) {
      // As a miss of the cache asks.
      if (rows.TableManager().CheckForChanges()) {
        CheckForTableChanges(false);
        foundChanges = true;
        continue;
      }
      ReadStoredRowPastCache(rowNumber, row);
      return true;
    }
    TCVNRowsetRow* stored = rows.GetRow(rowNumber, true, CVN_DIRECTION_NONE, 1, foundChanges);
    if (foundChanges) {
      // Another session changed the table: seen, and asked again.
      CheckForTableChanges(false);
      continue;
    }
    if (stored == nullptr) break;
    struct TPut {
      TCVNRowsetManager& Rows;
      TCVNRowsetRow* Row;
      ~TPut() { Rows.PutRow(Row); }
    } put{rows, stored};
    CopyStoredRow(*stored, row);
    return true;
  }
  return false;
}

void TCVNLocalCursor::ReadStoredRowPastCache(int32_t rowNumber, TCVNCursorRow& row) {
  TCVNRowsetManager& rows = FTableManager.RowsetManager();
  TCVNMemoryStream& buffer = *row.Values().BufferStream();
  // The bytes a stored row's copy gives (TCVNRowValues::AssignStoredRow):
  // as many of the block's as both hold. The block's header comes in with
  // them and is read from there; the buffer's own header bytes, no part of
  // the row's values, are put back.
  const int32_t count = static_cast<int32_t>(std::min<int64_t>(rows.BufferSize(), buffer.Size()));
  uint8_t* bytes = buffer.Memory();
  std::array<uint8_t, TCVNRowsetRow::RowHeaderSize> kept;
  std::memcpy(kept.data(), bytes, kept.size());
  row.Values().Reset();
  try {
    rows.ReadLoneBlockPastCache(rowNumber, bytes, count);
  } catch (...) {
    // The buffer's bytes are no row's now.
    ReadNoRow(row);
    throw;
  }
  row.SetNumber(rowNumber);
  row.SetStatus(bytes[kRowHeaderStatus]);
  row.SetVersion(RowHeaderField(bytes, kRowHeaderVersion));
  row.SetUpdateCounter(RowHeaderField(bytes, kRowHeaderUpdateCounter));
  row.SetInternalCounter(RowHeaderField(bytes, kRowHeaderInternalCounter));
  std::memcpy(bytes, kept.data(), kept.size());
}

void TCVNLocalCursor::ReadNoRow(TCVNCursorRow& row) {
  row.Initialize();
  row.SetNumber(0);
  row.SetStatus(0);
  row.SetVersion(0);
  row.SetUpdateCounter(0);
  row.SetInternalCounter(0);
}

void TCVNLocalCursor::CopyStoredRow(const TCVNRowsetRow& stored, TCVNCursorRow& row) {
  row.SetNumber(stored.Number());
  row.SetStatus(stored.Status());
  row.SetVersion(stored.Version());
  row.SetUpdateCounter(stored.UpdateCounter());
  row.SetInternalCounter(stored.InternalCounter());
  row.Values().AssignStoredRow(stored.BufferStream());
}

bool TCVNLocalCursor::OnUnchangedFirstRow() { return FirstRowKept(); }

void TCVNLocalCursor::DoFirst() {
  // Without an active index the indexed cursor's check is this one.
  FirstInRowFile(FIndexActive ? OnUnchangedFirstRow() : FirstRowKept());
}

void TCVNLocalCursor::FirstInRowFile(bool unchanged) {
  if (unchanged) {
    // The row read then is the first row still (a second First on a fresh
    // result, as a reader that opens then walks it does).
    SkipRowFilteredRows(CVN_DIRECTION_FORWARD);
    return;
  }
  const int32_t changes = FTableManager.PrivateRowChanges();
  FFirstRowChanges = -1;
  TCVNCursorRowsetNavigator& navigator = *FRowsetNavigator;
  // After a change of the table the first row is copied again whole, also
  // when the copy held is of that row (see Resynchronize).
  if (CheckForTableChanges(false)) navigator.ForgetRow();
  // A file of one block (a one-row result's, refilled in place at each run)
  // whose block is cached, and a cursor that shows every row: the row is
  // taken as it stands, where the navigator's First would ask for a
  // read-ahead no read uses and then settle on the row at once. Asked here,
  // where whether every row shows is known without a call back from the
  // navigator.
  TCVNRowsetManager& rows = navigator.RowsetManager();
  const TCVNRowsetRow* lone = nullptr;
  if (rows.LastNumber() == 1 && TCVNLocalCursor::ShowsEveryRowOfSome())
    lone = rows.UseCachedRow(1, CVN_DIRECTION_FORWARD);
  if (lone != nullptr) {
    navigator.SetRow(lone);
    navigator.SetBOF(true);
    navigator.SetEOF(false);
  } else {
    Navigate([&](bool& foundChanges) { navigator.First(foundChanges); });
  }
  SkipRowFilteredRows(CVN_DIRECTION_FORWARD);
  FFirstRowChanges = changes;
}

void TCVNLocalCursor::DoNext() {
  MoveNext();
  SkipFilteredRows(CVN_DIRECTION_FORWARD);
}

void TCVNLocalCursor::First() {
  // Without an active index the indexed cursor's DoFirst is this one.
  Run(fcFirstRow, [&] {
    if (FIndexActive)
      DoFirst();
    else if (FirstRowKept())
      // The row read then is the first row still (FirstInRowFile).
      SkipRowFilteredRows(CVN_DIRECTION_FORWARD);
    else
      FirstInRowFile(false);
  });
}

void TCVNLocalCursor::Last() {
  Run(fcLastRow, [&] {
    // As First: the last row is copied again whole after a change.
    if (CheckForTableChanges(false)) FRowsetNavigator->ForgetRow();
    Navigate([&](bool& foundChanges) { FRowsetNavigator->Last(foundChanges); });
    SkipFilteredRows(CVN_DIRECTION_BACKWARD);
  });
}

void TCVNLocalCursor::Next() {
  Run(fcNextRow, [&] { DoNext(); });
}

void TCVNLocalCursor::Prior() {
  Run(fcPriorRow, [&] {
    MovePrior();
    SkipFilteredRows(CVN_DIRECTION_BACKWARD);
  });
}

void TCVNLocalCursor::MoveNext() {
  if (CheckForTableChanges(false)) Resynchronize();
  // From the lone row of a file of one block (a one-row result's, as a
  // reader's walk of it ends) of a cursor that shows every row: the step's
  // end, the row kept and the end's flag set, as the navigator's general
  // step leaves it after its settling finds the row valid and puts the
  // flags back.
  TCVNCursorRowsetNavigator& navigator = *FRowsetNavigator;
  if (navigator.Row().Number() == 1 && navigator.RowsetManager().LastNumber() == 1 &&
      TCVNLocalCursor::ShowsEveryRowOfSome()) {
    navigator.SetBOF(false);
    navigator.SetEOF(true);
    return;
  }
  Navigate([&](bool& foundChanges) { navigator.Next(foundChanges); });
}

void TCVNLocalCursor::MovePrior() {
  if (CheckForTableChanges(false)) Resynchronize();
  Navigate([&](bool& foundChanges) { FRowsetNavigator->Prior(foundChanges); });
}

bool TCVNLocalCursor::Refresh() {
  return Run(fcRefreshCursor, [&] {
    bool changed = false;
    if (FTableManager.CheckForChanges(true) || CheckForResultChanges()) {
      CheckForTableChanges(true);
      Resynchronize();
      changed = true;
    }
    SkipFilteredRows(CVN_DIRECTION_NONE);
    return changed;
  });
}

bool TCVNLocalCursor::RefreshIfChanged() {
  if (!OnFilterRow() && FTableManager.FilesUnchanged() && FTableManager.UpdateCounter() == FUpdateCounter) {
    // The flags as Refresh's settling leaves them.
    UpdateBOFAndEOF();
    return false;
  }
  return Refresh();
}

void TCVNLocalCursor::SetToSequenceNumber(int32_t value) {
  Run(fcSetToSequenceNumber, [&] {
    CheckForTableChanges(false);
    Navigate([&](bool& foundChanges) { FRowsetNavigator->GotoSequenceNumber(value, foundChanges); });
    Resynchronize();
    // The first sequence number (or one before it) stands at the start and
    // the last (or one past it) at the end, as they do in an index; the
    // settling above reads the row again and leaves both flags clear.
    if (FRowsetNavigator->RowNumber() > 0) {
      FRowsetNavigator->SetBOF(value <= 1);
      FRowsetNavigator->SetEOF(value >= FTableManager.RowsetManager().LastNumber());
    }
    SkipFilteredRows(CVN_DIRECTION_NONE);
  });
}

void TCVNLocalCursor::SetToRowValues(TCVNRowValues& values) {
  Run(0, [&] {
    CheckForTableChanges(false);
    bool foundChanges = true;
    while (foundChanges) {
      foundChanges = false;
      FRowsetNavigator->Search(values, 0, false, foundChanges);
      if (foundChanges) {
        CheckForTableChanges(false);
        continue;
      }
      GotoRowNumber(FRowsetNavigator->RowNumber(), CVN_DIRECTION_NONE, foundChanges);
    }
    SkipFilteredRows(CVN_DIRECTION_NONE);
  });
}

void TCVNLocalCursor::CreateSynchronizeRow() {
  FSynchronizeRow = CreateRow(true);
  FSynchronized = false;
}

void TCVNLocalCursor::SynchronizeToBookmark(TCVNKeyValues&, bool, bool) { FSynchronized = true; }

bool TCVNLocalCursor::SetToBookmark(TCVNKeyValues&) {
  SkipFilteredRows(CVN_DIRECTION_NONE);
  return false;
}

bool TCVNLocalCursor::Find(TCVNKeyValues&, bool, bool) {
  SkipFilteredRows(CVN_DIRECTION_NONE);
  return false;
}

void TCVNLocalCursor::SetRange(TCVNKeyValues&, TCVNKeyValues&) { SkipFilteredRows(CVN_DIRECTION_NONE); }

void TCVNLocalCursor::CancelRange() { SkipFilteredRows(CVN_DIRECTION_NONE); }

void TCVNLocalCursor::SetSequenceRange(int32_t, int32_t) { SkipFilteredRows(CVN_DIRECTION_NONE); }

void TCVNLocalCursor::CancelSequenceRange() { SkipFilteredRows(CVN_DIRECTION_NONE); }

void TCVNLocalCursor::Copy(TCVNCursor&) { SkipFilteredRows(CVN_DIRECTION_NONE); }

bool TCVNLocalCursor::Locate(TCVNMappedCursorColumns& columnsToSearch, TCVNValues& columnValues,
                             int32_t partialLength, bool caseInsensitive) {
  return Run(fcLocateRow, [&] {
    bool found = false;
    TCVNIndex* index = GetIndexForColumns(columnsToSearch, caseInsensitive);
    TCVNCursorIndexNavigator* navigator = index != nullptr ? IndexNavigator(index->Position()) : nullptr;
    if (navigator != nullptr) {
      CheckForTableChanges(false);
      bool foundChanges = true;
      while (foundChanges) {
        foundChanges = false;
        navigator->SetRestrictedKey(columnValues, partialLength, caseInsensitive);
        {
          const TCVNFinally unrestrict([navigator] { navigator->ClearRestrictedKey(); });
          found = navigator->Search(columnValues, partialLength, caseInsensitive, foundChanges) == 0;
        }
        if (foundChanges) {
          CheckForTableChanges(false);
          continue;
        }
        if (found) GotoRowNumber(navigator->RowNumber(), CVN_DIRECTION_NONE, foundChanges);
      }
    } else {
      DoFirst();
      while (GetRowNumber() != 0) {
        if (FRowsetNavigator->Row().Status() != TCVNRowsetRow::StatusDeleted &&
            CurrentRowMatches(columnsToSearch, columnValues, caseInsensitive, partialLength)) {
          found = true;
          break;
        }
        const int32_t before = GetRowNumber();
        DoNext();
        if (GetRowNumber() == before) break;
      }
    }
    Resynchronize();
    const int32_t before = GetRowNumber();
    const bool stayed = SkipFilteredRows(CVN_DIRECTION_NONE);
    if (found || !stayed || GetRowNumber() != before)
      return (found || !stayed) &&
             CurrentRowMatches(columnsToSearch, columnValues, caseInsensitive, partialLength);
    return false;
  });
}

// ---- Reading rows -----------------------------------------------------------------------------

void TCVNLocalCursor::ReadCurrentRow(TCVNCursorRow& row) {
  const TCVNRowsetRow& current = FRowsetNavigator->Row();
  if (current.Number() <= 0) {
    ReadNoRow(row);
    return;
  }
  row.SetNumber(current.Number());
  row.SetStatus(current.Status());
  row.SetVersion(current.Version());
  row.SetUpdateCounter(current.UpdateCounter());
  row.SetInternalCounter(current.InternalCounter());
  row.Values().AssignRow(FRowsetNavigator->RowValues());
}

void TCVNLocalCursor::GetCurrentRow(TCVNCursorRow& currentRow, bool lockIt) {
  Run(fcGetCurrentRow, [&] {
    if (!lockIt) {
      ReadCurrentRow(currentRow);
      SkipRowFilteredRows(CVN_DIRECTION_NONE);
      return;
    }
    if (FTableManager.RowLockProtocol() == TCVNRowLockProtocol::Pessimistic)
      LockAndRefreshRow(currentRow, false);
    else
      RefreshRow(currentRow, true, false);
    if (CheckForTableChanges(false)) Resynchronize();
    ReadLockedRow(currentRow);
    UpdateBOFAndEOF();
  });
}

void TCVNLocalCursor::RefreshRow(TCVNCursorRow& row, bool skipRowModifiedCheck, bool forceRowModifiedCheck) {
  FTableManager.Refresh(row.Number(), row.Version(), row.UpdateCounter(), RowIDOf(row.Values()),
                        skipRowModifiedCheck, forceRowModifiedCheck);
}

void TCVNLocalCursor::ReadLockedRow(TCVNCursorRow& row) {
  const int32_t previous = row.Number();
  ReadCurrentRow(row);
  // A row no longer visible is given back by the check.
  if (previous != row.Number()) ForgetEditLock(previous);
  FTableManager.CheckLockVisibility(previous, row.Number());
}

void TCVNLocalCursor::ReadRowBlobStream(int32_t rowVersion, int32_t blockNumber, TCVNMemoryStream& blobStream,
                                        bool decompress) {
  Run(fcReadBLOB, [&] { FTableManager.ReadBlobStream(rowVersion, blockNumber, blobStream, decompress); });
}

void TCVNLocalCursor::WriteRowBlobStream(int32_t rowVersion, int32_t& blockNumber,
                                         TCVNMemoryStream& blobStream, int32_t blobCompression,
                                         int32_t& compressedSize) {
  Run(fcWriteBLOB, [&] {
    FTableManager.WriteBlobStream(rowVersion, blockNumber, blobStream, blobCompression, compressedSize);
  });
}

// The numbers come from whoever holds the cursor: a version and a block are
// easily guessed, and the chain they name may be another row's, or a column
// the cursor does not show (a view's hidden column of its base table).
void TCVNLocalCursor::ReadBlobStream(int32_t rowVersion, int32_t blockNumber, TCVNMemoryStream& blobStream,
                                     bool decompress) {
  Run(fcReadBLOB, [&] {
    if (!Columns().HasBlobColumns()) return;
    CheckForTableChanges(false);
    int32_t position = 0;
    FindShownBlob(rowVersion, blockNumber, position);
    FTableManager.ReadBlobStream(rowVersion, blockNumber, blobStream, decompress);
  });
}

void TCVNLocalCursor::WriteBlobStream(int32_t rowVersion, int32_t& blockNumber, TCVNMemoryStream& blobStream,
                                      int32_t /*blobCompression*/, int32_t& compressedSize) {
  Run(fcWriteBLOB, [&] {
    CheckReadOnly();
    if (!Columns().HasBlobColumns()) return;
    CheckForTableChanges(false);
    int32_t position = 0;
    const int32_t rowNumber = FindShownBlob(rowVersion, blockNumber, position);
    std::unique_ptr<TCVNCursorRow> row = CreateRow(false);
    if (!ReadStoredRow(rowNumber, *row))
      throw ECVNException(TCVNErrorTemplate::RowNotVisible,
                          {FTableManager.TableTypeName(), FTableManager.TableName()});
    TCVNRowValue& value = row->Values().Value(position);
    TCVNMemoryStream& content = *value.GetBlobStream();
    content.SetSize(0);
    if (blobStream.Size() > 0) content.Write(blobStream.Memory(), static_cast<int32_t>(blobStream.Size()));
    content.SetPosition(0);
    value.SetModified(true);
    // The row's update: its checks, its lock and its triggers.
    CheckConstraint(row->Values());
    int32_t updateCounter = row->UpdateCounter();
    FTableManager.Update(this, row->Values(), rowNumber, row->Version(), updateCounter);
    FUpdateCounter = FTableManager.UpdateCounter();
    blockNumber = value.GetBlobBlockNumber();
    compressedSize = value.GetBlobSize();
    AfterRowChange(rowNumber, false, row->Values());
    Resynchronize();
    SkipFilteredRows(CVN_DIRECTION_NONE);
  });
}

int32_t TCVNLocalCursor::FindShownBlob(int32_t rowVersion, int32_t blockNumber, int32_t& position) {
  std::vector<int32_t> shown;
  TCVNCursorColumns& columns = CursorColumns();
  for (int32_t i = 0; i < columns.Count(); ++i) {
    const TCVNColumn* source = columns.GetCursorColumn(i).SourceColumn();
    if (source != nullptr && !source->Hidden() && source->IsBlobColumn()) shown.push_back(source->Position());
  }
  if (blockNumber > 0 && !shown.empty()) {
    std::unique_ptr<TCVNCursorRow> row = CreateRow(false);
    // The row of that version, read into row: whether it starts such a
    // chain decides, as no other row has its version.
    auto holdsBlock = [&]() {
      for (const int32_t column : shown) {
        const TCVNRowValue& value = row->Values().Value(column);
        if (!value.Null() && value.GetBlobBlockNumber() == blockNumber) {
          position = column;
          return true;
        }
      }
      return false;
    };
    // The current row first: a client reads the BLOBs of the rows it was
    // just given, the last of them where the cursor stands.
    const int32_t current = FRowsetNavigator->RowNumber();
    if (current > 0 && IsRowInFilter(current) && ReadStoredRow(current, *row) &&
        row->Status() == TCVNRowsetRow::StatusLive && row->Version() == rowVersion) {
      if (holdsBlock()) return current;
    } else {
      TCVNRowsetManager& rows = FTableManager.RowsetManager();
      bool walk = true;
      while (walk) {
        walk = false;
        const bool filtered = GetFiltersInEffect();
        const int32_t last = rows.LastNumber();
        int32_t number = 0;
        while (filtered ? ShownBitmap().NextBitSet(number) : ++number <= last) {
          if (number > last) break;
          const TCVNRowsetRow* stored = rows.UseCachedRow(number, CVN_DIRECTION_FORWARD);
          TCVNRowsetRow* held = nullptr;
          if (stored == nullptr) {
            bool foundChanges = false;
            held = rows.GetRow(number, true, CVN_DIRECTION_FORWARD, rows.MaxReadAheadBufferCount(),
                               foundChanges);
            if (foundChanges) {
              // Another session changed the table: seen, and walked again.
              CheckForTableChanges(false);
              walk = true;
              break;
            }
            if (held == nullptr) continue;
            stored = held;
          }
          struct TPut {
            TCVNRowsetManager& Rows;
            TCVNRowsetRow* Row;
            ~TPut() {
              if (Row != nullptr) Rows.PutRow(Row);
            }
          } put{rows, held};
          if (stored->Status() != TCVNRowsetRow::StatusLive || stored->Version() != rowVersion) continue;
          CopyStoredRow(*stored, *row);
          if (holdsBlock()) return number;
          break;
        }
      }
    }
  }
  throw ECVNException(TCVNErrorTemplate::RowNotVisible,
                      {FTableManager.TableTypeName(), FTableManager.TableName()});
}

void TCVNLocalCursor::EvaluateColumn(TCVNExprToken* tokens, TCVNRowValues& rowValues, TCVNValue* value) {
  FTableManager.EvaluateColumn(tokens, rowValues, value);
}

void TCVNLocalCursor::InitializeRow(TCVNCursorRow& newRow) {
  Run(fcInitializeRow, [&] {
    TCVNCursor::InitializeRow(newRow);
    FTableManager.FillDefaultValues(newRow.Values());
  });
}

// ---- Row locks --------------------------------------------------------------------------------

void TCVNLocalCursor::LockAndRefreshRow(TCVNCursorRow& row, bool lock) {
  if (HoldsRowLock(row.Number())) return;
  const bool taken = FTableManager.LockAndRefresh(this, row.Number(), row.Version(), row.UpdateCounter(),
                                                  RowIDOf(row.Values()), false, false, !lock);
  if (lock)
    RowLocks().Add(this, row.Number(), false);
  else if (taken)
    FEditLocks.push_back(row.Number());
}

bool TCVNLocalCursor::ForgetEditLock(int32_t rowNumber) noexcept {
  const auto found = std::find(FEditLocks.begin(), FEditLocks.end(), rowNumber);
  if (found == FEditLocks.end()) return false;
  FEditLocks.erase(found);
  return true;
}

void TCVNLocalCursor::ReleaseRowLock(TCVNCursorRow& row, bool owned) {
  const bool held = HoldsRowLock(row.Number());
  if (owned && held) {
    FTableManager.Unlock(row.Number());
    RowLocks().Remove(row.Number());
  } else if (!owned && !held && ForgetEditLock(row.Number())) {
    // The temporary edit lock this cursor took; a held lock stays.
    FTableManager.Unlock(row.Number());
  }
}

void TCVNLocalCursor::LockRow(TCVNCursorRow& rowToLock, int32_t, int32_t) {
  Run(fcLockRow, [&] { LockAndRefreshRow(rowToLock, true); });
}

void TCVNLocalCursor::UnlockRow(TCVNCursorRow& rowToUnlock) {
  Run(fcUnlockRow, [&] { ReleaseRowLock(rowToUnlock, true); });
}

void TCVNLocalCursor::UnlockAllRows() {
  Run(fcUnlockAllRows, [&] {
    int32_t number = 0;
    while (RowLockCount() > 0 && RowLocks().FindNext(number)) {
      const int32_t held = number;
      const TCVNFinally forget([this, held] { RowLocks().Remove(held); });
      FTableManager.Unlock(held);
    }
    FEditLocks.clear();
    FTableManager.UnlockAll(this);
  });
}

// ---- Editing ----------------------------------------------------------------------------------

bool TCVNLocalCursor::Insert(TCVNCursorRow& newRow) { return InsertRow(newRow, true); }

bool TCVNLocalCursor::InsertWithoutMoving(TCVNCursorRow& newRow) { return InsertRow(newRow, false); }

bool TCVNLocalCursor::InsertRow(TCVNCursorRow& newRow, bool standOnIt) {
  return Run(fcInsertRow, [&] {
    CheckReadOnly();
    CheckConstraint(newRow.Values());
    int32_t number = 0;
    int32_t version = 0;
    int32_t updateCounter = 0;
    const bool result = FTableManager.Insert(newRow.Values(), number, version, updateCounter);
    FUpdateCounter = FTableManager.UpdateCounter();
    newRow.SetNumber(number);
    newRow.SetStatus(TCVNRowsetRow::StatusLive);
    newRow.SetVersion(version);
    newRow.SetUpdateCounter(updateCounter);
    AfterRowChange(number, false, newRow.Values());
    if (standOnIt) {
      // The cursor stands on the new row.
      Navigate([&](bool& foundChanges) { GotoRowNumber(number, CVN_DIRECTION_NONE, foundChanges); });
      Resynchronize();
      SkipFilteredRows(CVN_DIRECTION_NONE);
    }
    return result;
  });
}

bool TCVNLocalCursor::Update(TCVNCursorRow& existingRow) {
  return Run(fcUpdateRow, [&] {
    CheckReadOnly();
    CheckConstraint(existingRow.Values());
    int32_t updateCounter = existingRow.UpdateCounter();
    const bool result = FTableManager.Update(this, existingRow.Values(), existingRow.Number(),
                                             existingRow.Version(), updateCounter);
    if (FTableManager.RowLockProtocol() == TCVNRowLockProtocol::Pessimistic)
      ReleaseRowLock(existingRow, false);
    FUpdateCounter = FTableManager.UpdateCounter();
    existingRow.SetUpdateCounter(updateCounter);
    AfterRowChange(existingRow.Number(), false, existingRow.Values());
    Resynchronize();
    SkipFilteredRows(CVN_DIRECTION_NONE);
    return result;
  });
}

bool TCVNLocalCursor::Delete(TCVNCursorRow& existingRow) {
  return Run(fcDeleteRow, [&] {
    CheckReadOnly();
    int32_t updateCounter = existingRow.UpdateCounter();
    const bool result = FTableManager.Delete(this, existingRow.Values(), existingRow.Number(),
                                             existingRow.Version(), updateCounter);
    ReleaseRowLock(existingRow, true);
    // The temporary edit lock of GetCurrentRow goes too, as after an update:
    // kept, it would shut every session out of the row's block for good.
    if (FTableManager.RowLockProtocol() == TCVNRowLockProtocol::Pessimistic)
      ReleaseRowLock(existingRow, false);
    FUpdateCounter = FTableManager.UpdateCounter();
    existingRow.SetStatus(TCVNRowsetRow::StatusDeleted);
    existingRow.SetUpdateCounter(updateCounter);
    AfterRowChange(existingRow.Number(), true, existingRow.Values());
    Resynchronize();
    SkipFilteredRows(CVN_DIRECTION_NONE);
    return result;
  });
}

void TCVNLocalCursor::Cancel(TCVNCursorRow& existingRow) {
  Run(fcCancelRow, [&] {
    if (FTableManager.RowLockProtocol() == TCVNRowLockProtocol::Pessimistic)
      ReleaseRowLock(existingRow, false);
    TCVNCursorRowValues& values = existingRow.Values();
    for (int32_t i = 0; i < values.Count(); ++i) values.Value(i).SetModified(false);
  });
}

void TCVNLocalCursor::Flush() {
  Run(fcFlushCursor, [&] { FTableManager.Flush(); });
}

void TCVNLocalCursor::Empty(bool ignoreConstraints) {
  Run(fcEmptyCursor, [&] {
    CheckReadOnly();
    FTableManager.Empty(ignoreConstraints);
    SkipFilteredRows(CVN_DIRECTION_NONE);
  });
}

void TCVNLocalCursor::BeginUpdate() {
  CheckReadOnly();
  FTableManager.BeginBatchUpdate();
  CheckForTableChanges(false);
}

void TCVNLocalCursor::FlushUpdate() { FTableManager.FlushBatchUpdate(); }

void TCVNLocalCursor::EndUpdate() { FTableManager.EndBatchUpdate(); }

void TCVNLocalCursor::AbortUpdate() {
  FTableManager.AbortBatchUpdate();
  // The rows the batch gave back may leave the counter where this cursor's
  // own edits last put it: the view is rebuilt in any case.
  CheckForTableChanges(true);
}

// ---- Keys -------------------------------------------------------------------------------------

TCVNIndexKeyValues& TCVNLocalCursor::GetIndexKey(int32_t indexNumber) {
  const int32_t number = indexNumber < 0 ? GetActiveIndex() : indexNumber;
  if (number < 0 || number >= static_cast<int32_t>(FKeyValues.size()))
    throw std::out_of_range("TCVNLocalCursor::GetIndexKey: no such index");
  std::unique_ptr<TCVNIndexKeyValues>& key = FKeyValues[static_cast<size_t>(number)];
  if (!key)
    key = std::make_unique<TCVNIndexKeyValues>(CharacterSet(), FTableManager.TableIndexes().GetIndex(number));
  return *key;
}

TCVNIndexKeyValues& TCVNLocalCursor::BuildIndexKey(TCVNRowValues& rowValues, int32_t indexNumber) {
  TCVNIndexKeyValues& key = GetIndexKey(indexNumber);
  // Emptied, not cleared: the list borrows the values of the last row.
  key.DeleteAll();
  TCVNIndex& index = key.OwnerIndex();
  TCVNIndexColumns& columns = index.IndexColumns();
  for (int32_t i = 0; i < columns.Count(); ++i) {
    const TCVNColumn* source = columns.GetIndexColumn(i).FindSourceColumn();
    if (source != nullptr) key.Add(rowValues.Value(source->Position()));
  }
  key.SetRowID(KeyCarriesRowID(index.IndexType()) ? RowIDOf(rowValues) : 0);
  return key;
}

// ---- Filters given as text ---------------------------------------------------------------------

// A failure becomes error 1001 quoting the failure's whole message (an
// engine error's with its own code), and that 1001 is what the session
// records under the operation's code: the client and the log see the same
// error.
template <typename TBody>
auto TCVNLocalCursor::RunFilterOperation(int32_t functionCode, TBody&& body) -> decltype(body()) {
  const auto recorded = [&](const ECVNException& filterError) {
    FTableManager.LogException(filterError, functionCode);
    return filterError;
  };
  try {
    return Run(0, std::forward<TBody>(body));
  } catch (const ECVNException& error) {
    if (error.ErrorCode() == CVN_ERROR_FILTER) throw recorded(error);
    throw recorded(ECVNException(TCVNErrorTemplate::Filter, {error.Message()}));
  } catch (const std::logic_error& error) {
    // A broken precondition stays what it is.
    FTableManager.LogException(error, functionCode);
    throw;
  } catch (const std::exception& error) {
    throw recorded(ECVNException(TCVNErrorTemplate::Filter, {Utf8ToUtf16(error.what())}));
  }
}

int32_t TCVNLocalCursor::CreateFilter(std::u16string_view filterExpression, bool caseInsensitiveMatch,
                                      bool noPartialMatch, bool optimizationCosts) {
  return RunFilterOperation(fcCreateFilter, [&] {
    TCVNConditionEvaluator* evaluator = FTableManager.FilterEvaluator();
    if (evaluator == nullptr) RaiseFilterError(u"The session cannot evaluate filter expressions");
    auto expression = std::make_unique<TCVNFilterExpr>(*this);
    expression->SetExpression(TCVNString(filterExpression));
    expression->Compile();
    expression->SetCostOptimization(optimizationCosts);
    expression->SetNoIndexThreshhold(2.0);
    expression->Normalize(caseInsensitiveMatch, noPartialMatch);
    auto filter = std::make_unique<TCVNExprFilter>(*this, std::move(expression), *evaluator);
    filter->OptimizeExpr();
    return TopLayer().UserFilters.Add(std::move(filter), true).Handle();
  });
}

void TCVNLocalCursor::DropFilter(int32_t filterHandle) {
  RunFilterOperation(fcDropFilter, [&] {
    CheckForTableChanges(false);
    TCVNLocalFilters& filters = TopLayer().UserFilters;
    TCVNLocalFilter& filter = filters.Validate(filterHandle);
    const int32_t position = filters.PositionOf(filter);
    const bool dependents = filter.Active() && filters.HasDependents(position);
    filters.Delete(filter);
    if (dependents) filters.EvaluateFrom(position, FTableManager.RowsetManager().LastNumber(), false);
    BuildFilterBitmap();
    Resynchronize();
  });
  SkipFilteredRows(CVN_DIRECTION_NONE);
}

void TCVNLocalCursor::ActivateFilter(int32_t filterHandle) {
  RunFilterOperation(fcActivateFilter, [&] {
    CheckForTableChanges(false);
    TCVNLocalFilters& filters = TopLayer().UserFilters;
    TCVNLocalFilter& filter = filters.Validate(filterHandle);
    filter.SetActive(true);
    const int32_t bitCount = FTableManager.RowsetManager().LastNumber();
    const int32_t position = filters.PositionOf(filter);
    if (filters.Evaluate(filter, bitCount, false) && filters.HasDependents(position))
      filters.EvaluateFrom(position + 1, bitCount, false);
    BuildFilterBitmap();
    Resynchronize();
  });
  SkipFilteredRows(CVN_DIRECTION_NONE);
}

void TCVNLocalCursor::DeactivateFilter(int32_t filterHandle) {
  RunFilterOperation(fcDeactivateFilter, [&] {
    CheckForTableChanges(false);
    TCVNLocalFilters& filters = TopLayer().UserFilters;
    TCVNLocalFilter& filter = filters.Validate(filterHandle);
    if (filter.Active()) {
      filter.SetActive(false);
      const int32_t position = filters.PositionOf(filter);
      if (filters.HasDependents(position))
        filters.EvaluateFrom(position + 1, FTableManager.RowsetManager().LastNumber(), false);
    }
    BuildFilterBitmap();
    Resynchronize();
  });
  SkipFilteredRows(CVN_DIRECTION_NONE);
}

}  // namespace cvn
