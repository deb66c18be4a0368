#include "engine/storage/rows/cvnrowsetnav.h"

#include <algorithm>
#include <stdexcept>

namespace cvn {

namespace {

// Releases a cached row (and unbinds the values over it) when a step ends,
// also on failure.
class TRowHold {
 public:
  TRowHold(TCVNRowsetManager& Manager, TCVNRowsetRowValues* Values, TCVNRowsetRow* Row) noexcept
      : FManager(Manager), FValues(Values), FRow(Row) {}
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

TCVNRowsetNavigator::TCVNRowsetNavigator(TCVNRowsetManager& RowsetManager, int32_t CharacterSet)
    : FRowsetManager(RowsetManager),
      FRow(RowsetManager.CreateNewRow()),
      FRowValues(std::make_unique<TCVNRowsetRowValues>(RowsetManager, CharacterSet, true)),
      FSearchRowValues(std::make_unique<TCVNRowsetRowValues>(RowsetManager, CharacterSet, true)),
      FUpdateRowValues(std::make_unique<TCVNRowsetRowValues>(RowsetManager, CharacterSet, true)) {
  FRowValues->SetRow(FRow.get());
}

TCVNRowsetNavigator::~TCVNRowsetNavigator() = default;

void TCVNRowsetNavigator::SetRow(TCVNRowsetRow* Row) {
  if (Row == nullptr) {
    ClearPosition();
    return;
  }
  if (Row->Number() == FRow->Number() && Row->Version() == FRow->Version() &&
      Row->UpdateCounter() == FRow->UpdateCounter())
    return;
  FRowValues->Reset();
  FRow->Assign(*Row);
  FRow->SetModified(false);
}

int32_t TCVNRowsetNavigator::GetRowCount() { return FRowsetManager.RowCount(); }

void TCVNRowsetNavigator::ClearPosition() {
  FRow->SetNumber(0);
  FRow->SetNextNumber(0);
  FRow->SetStatus(TCVNRowsetRow::StatusLive);
  FRow->Initialize();
  FRowValues->Clear();
}

int32_t TCVNRowsetNavigator::GetRowNumber() { return FRow->Number(); }

void TCVNRowsetNavigator::SetEmpty() {
  ClearPosition();
  SetBOF(true);
  SetEOF(true);
}

bool TCVNRowsetNavigator::ReadRow(int32_t Number, int32_t Direction, int32_t ReadAheadRows,
                                  bool& FoundChanges) {
  TCVNRowsetRow* row = FRowsetManager.GetRow(Number, true, Direction, ReadAheadRows, FoundChanges);
  if (FoundChanges || row == nullptr) return false;
  TRowHold hold(FRowsetManager, nullptr, row);
  SetRow(row);
  return true;
}

bool TCVNRowsetNavigator::First(bool& FoundChanges) {
  FoundChanges = false;
  if (FRowsetManager.LastNumber() <= 0) {
    SetEmpty();
    return false;
  }
  if (!ReadRow(1, CVN_DIRECTION_FORWARD, FRowsetManager.MaxReadAheadBufferCount(), FoundChanges))
    return false;
  SetBOF(true);
  SetEOF(false);
  ValidatePosition(CVN_DIRECTION_FORWARD, FoundChanges);
  return !FoundChanges && !EoF();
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

bool TCVNRowsetNavigator::Last(bool& FoundChanges) {
  FoundChanges = false;
  const int32_t last = FRowsetManager.LastNumber();
  if (last <= 0) {
    SetEmpty();
    return false;
  }
  // Forward from the last block: that block alone is read.
  if (!ReadRow(last, CVN_DIRECTION_FORWARD, FRowsetManager.MaxReadAheadBufferCount(), FoundChanges))
    return false;
  SetBOF(false);
  SetEOF(true);
  ValidatePosition(CVN_DIRECTION_BACKWARD, FoundChanges);
  return !FoundChanges && !BoF();
}

bool TCVNRowsetNavigator::GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) {
  FoundChanges = false;
  const int32_t last = FRowsetManager.LastNumber();
  if (last <= 0) {
    SetEmpty();
    return false;
  }
  const int32_t number = std::clamp(NewNumber, 1, last);
  const int32_t readAhead = GetReadAhead(1, CVN_DIRECTION_FORWARD, FRowsetManager.MaxReadAheadBufferCount());
  if (!ReadRow(number, Direction, readAhead, FoundChanges)) return false;
  SetBOF(NewNumber <= 0);
  SetEOF(NewNumber > last);
  return true;
}

void TCVNRowsetNavigator::GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) {
  GotoNumber(NewSequenceNumber, CVN_DIRECTION_NONE, FoundChanges);
}

int32_t TCVNRowsetNavigator::Search(const TCVNValues& SearchValues, int32_t PartialLength,
                                    bool CaseInsensitive, bool& FoundChanges) {
  FoundChanges = false;
  const int32_t last = FRowsetManager.LastNumber();
  if (last <= 0) {
    SetEmpty();
    return 1;
  }
  for (int32_t number = 1; number <= last; ++number) {
    TCVNRowsetRow* row = FRowsetManager.GetRow(number, true, CVN_DIRECTION_FORWARD,
                                               FRowsetManager.MaxReadAheadBufferCount(), FoundChanges);
    if (FoundChanges || row == nullptr) return 1;
    TRowHold hold(FRowsetManager, FSearchRowValues.get(), row);
    if (row->Status() == TCVNRowsetRow::StatusDeleted) continue;
    bool stop = false;
    if (!IsValidRow(number, CVN_DIRECTION_FORWARD, stop)) {
      if (stop) break;
      continue;
    }
    FSearchRowValues->SetRow(row);
    if (FSearchRowValues->Compare(SearchValues, PartialLength, CaseInsensitive) == 0) {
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

TCVNRowsetRow* TCVNRowsetNavigator::GetLiveRow(int32_t Number) {
  TCVNRowsetRow* row = FRowsetManager.GetRow(Number, false, CVN_DIRECTION_NONE, 0);
  if (row->Status() != TCVNRowsetRow::StatusLive) {
    // Changing a deleted block would write into the free list.
    FRowsetManager.PutRow(row);
    FRowsetManager.TableManager().RaiseRowDeletedError();
    throw std::logic_error("TCVNTableFileHost::RaiseRowDeletedError returned");
  }
  return row;
}

void TCVNRowsetNavigator::Insert(int32_t NewVersion, TCVNRowValues& NewValues, int32_t& NewNumber,
                                 int32_t& NewUpdateCounter) {
  TCVNRowsetRow* row = FRowsetManager.GetNextFreeRow();
  TRowHold hold(FRowsetManager, FUpdateRowValues.get(), row);
  FUpdateRowValues->SetRow(row);
  NewNumber = row->Number();
  row->SetVersion(NewVersion);
  row->IncUpdateCounter();
  NewUpdateCounter = row->UpdateCounter();
  if (row->Status() == TCVNRowsetRow::StatusReused) {
    // The new row overwrites the chains the deleted row left behind.
    NewValues.SetBlobBlockNumbers(*FUpdateRowValues);
    FUpdateRowValues->Clear();
    row->SetStatus(TCVNRowsetRow::StatusLive);
  } else {
    NewValues.ClearBlobBlockNumbers();
  }
  NewValues.SaveBlobStreams(NewVersion);
  FUpdateRowValues->Assign(NewValues);
  row->SetModified(true);
  FRowsetManager.SetLastRowID(std::max(FRowsetManager.LastRowID(), row->RowID()));
  FRowsetManager.SetLastVersion(row->Version());
  FRowsetManager.UpdateLastIdentityValues(*FUpdateRowValues);
  FRowsetManager.IncRowCount();
}

void TCVNRowsetNavigator::Update(TCVNRowValues& ExistingValues, int32_t ExistingNumber,
                                 int32_t& ExistingUpdateCounter) {
  TCVNRowsetRow* row = GetLiveRow(ExistingNumber);
  TRowHold hold(FRowsetManager, FUpdateRowValues.get(), row);
  FUpdateRowValues->SetRow(row);
  row->IncUpdateCounter();
  ExistingUpdateCounter = row->UpdateCounter();
  ExistingValues.SaveBlobStreams(row->Version());
  FUpdateRowValues->Assign(ExistingValues);
  row->SetModified(true);
  // An identity value given by hand is never handed out again.
  FRowsetManager.UpdateLastIdentityValues(*FUpdateRowValues);
}

void TCVNRowsetNavigator::Delete(TCVNRowValues& /*ExistingValues*/, int32_t ExistingNumber,
                                 int32_t& ExistingUpdateCounter) {
  TCVNRowsetRow* row = GetLiveRow(ExistingNumber);
  TRowHold hold(FRowsetManager, nullptr, row);
  row->SetStatus(TCVNRowsetRow::StatusDeleted);
  row->IncUpdateCounter();
  ExistingUpdateCounter = row->UpdateCounter();
  FRowsetManager.SetNextFreeRow(*row);
  FRowsetManager.DecRowCount();
}

}  // namespace cvn
