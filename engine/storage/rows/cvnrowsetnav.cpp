#include "engine/storage/rows/cvnrowsetnav.h"

#include <algorithm>
#include <stdexcept>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/storage/files/cvnfilemgr.h"
#include "engine/storage/rows/cvnrowheaderbytes.h"

namespace cvn {

namespace {

// Releases a cached row (and unbinds the values over it) when a step ends,
// also on failure.
class TRowHold {
 public:
  TRowHold(TCVNRowsetManager& manager, TCVNRowsetRowValues* values, TCVNRowsetRow* row) noexcept
      : FManager(manager), FValues(values), FRow(row) {}
  ~TRowHold() {
    if (FValues != nullptr) FValues->SetRow(nullptr);
    FManager.PutRow(FRow);
  }
  TRowHold(const TRowHold&) = delete;
  TRowHold& operator=(const TRowHold&) = delete;

 private:
  TCVNRowsetManager& FManager;
  TCVNRowsetRowValues* FValues;
  TCVNRowsetRow* FRow;
};

}  // namespace

TCVNRowsetNavigator::TCVNRowsetNavigator(TCVNRowsetManager& rowsetManager, int32_t characterSet)
    : FRowsetManager(rowsetManager),
      FCharacterSet(characterSet),
      FRow(rowsetManager.CreateNewRow()),
      FRowValues(std::make_unique<TCVNRowsetRowValues>(rowsetManager, characterSet, true)) {
  FRowValues->SetRow(FRow.get());
}

TCVNRowsetRowValues& TCVNRowsetNavigator::SearchRowValues() {
  if (!FSearchRowValues)
    FSearchRowValues = std::make_unique<TCVNRowsetRowValues>(FRowsetManager, FCharacterSet, true);
  return *FSearchRowValues;
}

TCVNRowsetRowValues& TCVNRowsetNavigator::UpdateRowValues() {
  if (!FUpdateRowValues)
    FUpdateRowValues = std::make_unique<TCVNRowsetRowValues>(FRowsetManager, FCharacterSet, true);
  return *FUpdateRowValues;
}

TCVNRowsetNavigator::~TCVNRowsetNavigator() = default;

void TCVNRowsetNavigator::SetRow(const TCVNRowsetRow* row) {
  if (row == nullptr) {
    ClearPosition();
    return;
  }
  if (row->Number() == FRow->Number() && row->Version() == FRow->Version() &&
      row->UpdateCounter() == FRow->UpdateCounter())
    return;
  FRowValues->Reset();
  FRow->AssignRow(*row);
  FRow->SetModified(false);
}

int32_t TCVNRowsetNavigator::GetRowCount() { return FRowsetManager.RowCount(); }

void TCVNRowsetNavigator::ClearPosition() {
  FRow->SetNumber(0);
  FRow->SetNextNumber(0);
  FRow->SetStatus(TCVNRowsetRow::StatusLive);
  // A live row's initialization zeroes the bytes the values stand on: they
  // only forget what they read.
  FRow->Initialize();
  FRowValues->Reset();
}

int32_t TCVNRowsetNavigator::GetRowNumber() { return FRow->Number(); }

void TCVNRowsetNavigator::SetEmpty() {
  ClearPosition();
  SetBOF(true);
  SetEOF(true);
}

bool TCVNRowsetNavigator::ReadRow(int32_t number, int32_t direction, int32_t readAheadRows,
                                  bool& foundChanges) {
  foundChanges = false;
  if (TakeRunRow(number)) return true;
  // A cached row is copied without a hold of its block.
  if (const TCVNRowsetRow* cached = FRowsetManager.UseCachedRow(number, direction)) {
    SetRow(cached);
    return true;
  }
  return ReadMissedRow(number, direction, readAheadRows, true, foundChanges);
}

bool TCVNRowsetNavigator::TakeRunRow(int32_t number) {
  // A block held back from the file is read where it waits.
  const uint8_t* bytes = FRowsetManager.HeldBlock(number);
  if (bytes == nullptr) bytes = FRun.Stored(FRowsetManager, number);
  if (bytes == nullptr) return false;
  // The copy is taken again only for another row, as SetRow does (the
  // version and update counter are the row header's, see cvnrowsetfile.h).
  if (number == FRow->Number() && RowHeaderField(bytes, 5) == FRow->Version() &&
      RowHeaderField(bytes, 9) == FRow->UpdateCounter())
    return true;
  FRowValues->Reset();
  FRow->AssignStored(number, bytes);
  return true;
}

bool TCVNRowsetNavigator::ReadMissedRow(int32_t number, int32_t direction, int32_t readAheadRows, bool grow,
                                        bool& foundChanges) {
  foundChanges = false;
  if (direction != CVN_DIRECTION_NONE && !FRun.Covers(number) && TCVNRowsetRun::Wanted(FRowsetManager)) {
    const int32_t count =
        grow ? FRowsetManager.ScanReadAhead(number, direction, readAheadRows) : readAheadRows;
    if (count >= kMinRunBlocks) {
      // As a miss of the cache asks: another session's change drops the
      // cache and the walk starts again.
      if (FRowsetManager.TableManager().CheckForChanges()) {
        foundChanges = true;
        return false;
      }
      if (FRun.Read(FRowsetManager, number, count, direction) && TakeRunRow(number)) return true;
    }
  }
  // A row read alone (a join's partner found through an index, or a row of
  // a walk over a filter's scattered rows, with no row to read ahead) that a
  // full cache would take in only to push out another block, which the next
  // such row would push out in turn: read straight into the walk's copy.
  // A walk's rows are read so only where the file is this process's own
  // (copied from its mapping): over shared files each read goes through the
  // shared cache and its locks, dearer than keeping a walk that runs again
  // (a report's query repeated) in the session's cache.
  const bool alone =
      direction == CVN_DIRECTION_NONE ||
      (!grow && readAheadRows <= 1 && FRowsetManager.TableManager().FileManager().ExclusiveFileAccess());
  if (alone && FRow->BufferStream().Size() >= FRowsetManager.BufferSize() &&
      FRowsetManager.ReadsLoneBlockPastCache(number)) {
    // As a miss of the cache asks.
    if (FRowsetManager.TableManager().CheckForChanges()) {
      foundChanges = true;
      return false;
    }
    FRowValues->Reset();
    try {
      FRowsetManager.ReadLoneBlockPastCache(number, FRow->BufferStream().Memory());
    } catch (...) {
      // The copy's bytes are no row's now.
      ClearPosition();
      throw;
    }
    FRow->LoadStored(number);
    return true;
  }
  TCVNRowsetRow* row = FRowsetManager.GetRow(number, true, direction, readAheadRows, foundChanges);
  if (foundChanges || row == nullptr) return false;
  TRowHold hold(FRowsetManager, nullptr, row);
  SetRow(row);
  return true;
}

bool TCVNRowsetNavigator::First(bool& foundChanges) {
  foundChanges = false;
  if (FRowsetManager.LastNumber() <= 0) {
    SetEmpty();
    return false;
  }
  if (!ReadRow(1, CVN_DIRECTION_FORWARD, FRowsetManager.MaxReadAheadBufferCount(), foundChanges))
    return false;
  SetBOF(true);
  SetEOF(false);
  ValidatePosition(CVN_DIRECTION_FORWARD, foundChanges);
  return !foundChanges && !EoF();
}

bool TCVNRowsetNavigator::Next(bool& foundChanges) { return Step(CVN_DIRECTION_FORWARD, foundChanges); }

bool TCVNRowsetNavigator::Prior(bool& foundChanges) { return Step(CVN_DIRECTION_BACKWARD, foundChanges); }

bool TCVNRowsetNavigator::Step(int32_t direction, bool& foundChanges) {
  foundChanges = false;
  const int32_t last = FRowsetManager.LastNumber();
  if (last <= 0) {
    SetEmpty();
    return false;
  }
  const bool forward = direction != CVN_DIRECTION_BACKWARD;
  const int32_t towards = forward ? CVN_DIRECTION_FORWARD : CVN_DIRECTION_BACKWARD;
  const int32_t number = FRow->Number();
  if (forward ? number >= last : number <= 1) {
    // Already at the end the step goes to: that end's flag, and the position
    // settles from the other side.
    SetBOF(!forward);
    SetEOF(forward);
    ValidatePosition(forward ? CVN_DIRECTION_BACKWARD : CVN_DIRECTION_FORWARD, foundChanges);
    return false;
  }
  // The block after, or the one before; a copy left past the end by an
  // emptied file steps back to the last block.
  const int32_t target = forward ? std::max(number, 0) + 1 : std::min(number - 1, last);
  if (!ReadRow(target, towards, FRowsetManager.MaxReadAheadBufferCount(), foundChanges)) return false;
  SetBOF(false);
  SetEOF(false);
  ValidatePosition(towards, foundChanges);
  return !foundChanges && !(forward ? EoF() : BoF());
}

bool TCVNRowsetNavigator::Last(bool& foundChanges) {
  foundChanges = false;
  const int32_t last = FRowsetManager.LastNumber();
  if (last <= 0) {
    SetEmpty();
    return false;
  }
  // Forward from the last block: that block alone is read.
  if (!ReadRow(last, CVN_DIRECTION_FORWARD, FRowsetManager.MaxReadAheadBufferCount(), foundChanges))
    return false;
  SetBOF(false);
  SetEOF(true);
  ValidatePosition(CVN_DIRECTION_BACKWARD, foundChanges);
  return !foundChanges && !BoF();
}

bool TCVNRowsetNavigator::GotoNumber(int32_t newNumber, int32_t direction, bool& foundChanges) {
  foundChanges = false;
  const int32_t last = FRowsetManager.LastNumber();
  if (last <= 0) {
    SetEmpty();
    return false;
  }
  const int32_t number = std::clamp(newNumber, 1, last);
  if (TakeRunRow(number)) {
    // Read with the walk's run.
  } else if (const TCVNRowsetRow* cached = FRowsetManager.UseCachedRow(number, direction)) {
    SetRow(cached);
  } else {
    // The read-ahead is asked only when the block must be read, and from
    // the block read on in the read's direction: a filtered navigator counts
    // it over its filter, which costs more than a cached block's look-up.
    int32_t readAhead = 1;
    if (direction != CVN_DIRECTION_NONE && !FRowsetManager.InCache(number))
      readAhead = GetReadAhead(
          number, direction,
          FRowsetManager.ScanReadAhead(number, direction, FRowsetManager.MaxReadAheadBufferCount()));
    if (!ReadMissedRow(number, direction, readAhead, false, foundChanges)) return false;
  }
  SetBOF(newNumber <= 0);
  SetEOF(newNumber > last);
  return true;
}

void TCVNRowsetNavigator::GotoSequenceNumber(int32_t newSequenceNumber, bool& foundChanges) {
  GotoNumber(newSequenceNumber, CVN_DIRECTION_NONE, foundChanges);
}

int32_t TCVNRowsetNavigator::Search(const TCVNValues& searchValues, int32_t partialLength,
                                    bool caseInsensitive, bool& foundChanges) {
  foundChanges = false;
  const int32_t last = FRowsetManager.LastNumber();
  if (last <= 0) {
    SetEmpty();
    return 1;
  }
  TCVNRowsetRowValues& searchRowValues = SearchRowValues();
  for (int32_t number = 1; number <= last; ++number) {
    TCVNRowsetRow* row = FRowsetManager.GetRow(number, true, CVN_DIRECTION_FORWARD,
                                               FRowsetManager.MaxReadAheadBufferCount(), foundChanges);
    if (foundChanges || row == nullptr) return 1;
    TRowHold hold(FRowsetManager, &searchRowValues, row);
    if (row->Status() == TCVNRowsetRow::StatusDeleted) continue;
    bool stop = false;
    if (!IsValidRow(number, CVN_DIRECTION_FORWARD, stop)) {
      if (stop) break;
      continue;
    }
    searchRowValues.SetRow(row);
    if (searchRowValues.Compare(searchValues, partialLength, caseInsensitive) == 0) {
      SetRow(row);
      SetBOF(false);
      SetEOF(false);
      return 0;
    }
    if (number == last) {
      SetRow(row);
      SetBOF(false);
      SetEOF(true);
    }
  }
  return 1;
}

TCVNRowsetRow* TCVNRowsetNavigator::GetLiveRow(int32_t number) {
  TCVNRowsetRow* row = FRowsetManager.GetRow(number, false, CVN_DIRECTION_NONE, 0);
  if (row->Status() != TCVNRowsetRow::StatusLive) {
    // Changing a deleted block would write into the free list.
    FRowsetManager.PutRow(row);
    FRowsetManager.TableManager().RaiseRowDeletedError();
    throw std::logic_error("TCVNTableFileHost::RaiseRowDeletedError returned");
  }
  return row;
}

void TCVNRowsetNavigator::Insert(int32_t newVersion, TCVNRowValues& newValues, int32_t& newNumber,
                                 int32_t& newUpdateCounter) {
  TCVNRowsetRow* row = FRowsetManager.GetNextFreeRow();
  TCVNColumns& columns = FRowsetManager.Columns();
  if (row->Status() != TCVNRowsetRow::StatusReused && !columns.HasIdentityColumns()) {
    // A fresh block (an appended row's, the common case): no BLOB chains to
    // take over and no identity value to read back, so the bytes go straight
    // into the block without binding values to it.
    TRowHold hold(FRowsetManager, nullptr, row);
    newNumber = row->Number();
    row->SetVersion(newVersion);
    row->IncUpdateCounter();
    newUpdateCounter = row->UpdateCounter();
    newValues.ClearBlobBlockNumbers();
    newValues.SaveBlobStreams(newVersion);
    newValues.CopyRowBytesTo(row->BufferStream(), columns);
    row->SetModified(true);
    FRowsetManager.SetLastRowID(std::max(FRowsetManager.LastRowID(), row->RowID()));
    FRowsetManager.SetLastVersion(row->Version());
    FRowsetManager.IncRowCount();
    return;
  }
  TCVNRowsetRowValues& updateValues = UpdateRowValues();
  TRowHold hold(FRowsetManager, &updateValues, row);
  updateValues.SetRow(row);
  newNumber = row->Number();
  row->SetVersion(newVersion);
  row->IncUpdateCounter();
  newUpdateCounter = row->UpdateCounter();
  if (row->Status() == TCVNRowsetRow::StatusReused) {
    // The new row overwrites the chains the deleted row left behind.
    newValues.SetBlobBlockNumbers(updateValues);
    updateValues.Clear();
    row->SetStatus(TCVNRowsetRow::StatusLive);
  } else {
    newValues.ClearBlobBlockNumbers();
  }
  newValues.SaveBlobStreams(newVersion);
  // Reset when bound to the row (or cleared) and untouched since.
  updateValues.AssignRowBytes(newValues);
  row->SetModified(true);
  FRowsetManager.SetLastRowID(std::max(FRowsetManager.LastRowID(), row->RowID()));
  FRowsetManager.SetLastVersion(row->Version());
  FRowsetManager.UpdateLastIdentityValues(updateValues);
  FRowsetManager.IncRowCount();
}

void TCVNRowsetNavigator::Update(TCVNRowValues& existingValues, int32_t existingNumber,
                                 int32_t& existingUpdateCounter) {
  TCVNRowsetRowValues& updateValues = UpdateRowValues();
  TCVNRowsetRow* row = GetLiveRow(existingNumber);
  TRowHold hold(FRowsetManager, &updateValues, row);
  updateValues.SetRow(row);
  row->IncUpdateCounter();
  existingUpdateCounter = row->UpdateCounter();
  // The row's chains are the stored row's: block numbers that came with the
  // values (a client's row) would write and keep another row's BLOBs.
  existingValues.SetBlobBlockNumbers(updateValues);
  existingValues.SaveBlobStreams(row->Version());
  // Reset when bound to the row and untouched since.
  updateValues.AssignRowBytes(existingValues);
  row->SetModified(true);
  // An identity value given by hand is never handed out again.
  FRowsetManager.UpdateLastIdentityValues(updateValues);
}

void TCVNRowsetNavigator::Delete(TCVNRowValues& /*existingValues*/, int32_t existingNumber,
                                 int32_t& existingUpdateCounter) {
  TCVNRowsetRow* row = GetLiveRow(existingNumber);
  TRowHold hold(FRowsetManager, nullptr, row);
  row->SetStatus(TCVNRowsetRow::StatusDeleted);
  row->IncUpdateCounter();
  existingUpdateCounter = row->UpdateCounter();
  FRowsetManager.SetNextFreeRow(*row);
  FRowsetManager.DecRowCount();
}

}  // namespace cvn
