#include "engine/storage/navigators/cvncursornavs.h"

#include <algorithm>
#include <limits>
#include <typeinfo>

namespace cvn {

// ---- TCVNCursorRowsetNavigator ------------------------------------------------------------

TCVNCursorRowsetNavigator::TCVNCursorRowsetNavigator(TCVNRowsetManager& rowsetManager, int32_t characterSet,
                                                     TCVNNavigatedCursor& cursor)
    : TCVNRowsetNavigator(rowsetManager, characterSet), FCursor(&cursor) {}

void TCVNCursorRowsetNavigator::Rebind(TCVNNavigatedCursor& cursor) {
  FCursor = &cursor;
  ClearPosition();
  SetBOF(false);
  SetEOF(false);
  FAhead = {};
  FAheadFirst = 0;
  FAheadCount = 0;
  FAheadAfter = 0;
  FMoveFinger.Reset();
  FAheadFinger.Reset();
}

int32_t TCVNCursorRowsetNavigator::GetRowCount() { return FCursor->NavigatedRowCount(); }

bool TCVNCursorRowsetNavigator::IsValidRow(int32_t rowNumber, int32_t direction, bool& stop) {
  if (!TCVNRowsetNavigator::IsValidRow(rowNumber, direction, stop)) return false;
  return FCursor->IsRowInFilter(rowNumber);
}

void TCVNCursorRowsetNavigator::ValidatePosition(int32_t direction, bool& foundChanges) {
  // The general settling would find the current row valid at once and put
  // the flags back as they were.
  if (!(BoF() && EoF()) && FCursor->ShowsEveryRowOfSome()) return;
  TCVNRowsetNavigator::ValidatePosition(direction, foundChanges);
}

int32_t TCVNCursorRowsetNavigator::GetReadAhead(int32_t startingRowNumber, int32_t direction,
                                                int32_t maxReadAhead) {
  if (!FCursor->FilterBitmapInEffect())
    return FCursor->CursorReadAhead(startingRowNumber, direction, maxReadAhead);
  if (direction == CVN_DIRECTION_NONE || maxReadAhead <= 1) return 1;
  // The read covers consecutive blocks from the starting row on: it reaches
  // the farthest visible row within maxReadAhead blocks, and no farther.
  const TCVNSparseBitmap& bitmap = FCursor->FilterBitmap();
  if (direction == CVN_DIRECTION_BACKWARD) {
    int32_t number = std::max(startingRowNumber - maxReadAhead, 0);
    if (!bitmap.NextBitSet(number) || number >= startingRowNumber) return 1;
    return startingRowNumber - number + 1;
  }
  int32_t number = static_cast<int32_t>(
      std::min<int64_t>(int64_t{startingRowNumber} + maxReadAhead, std::numeric_limits<int32_t>::max()));
  if (!bitmap.PriorBitSet(number) || number <= startingRowNumber) return 1;
  return number - startingRowNumber + 1;
}

void TCVNCursorRowsetNavigator::SetNoRow() {
  ClearPosition();
  SetBOF(true);
  SetEOF(true);
}

void TCVNCursorRowsetNavigator::PrefetchAhead(const TCVNSparseBitmap& bitmap, int32_t number) {
  // The window starts at the row after number; one left behind by another
  // move (or a changed bitmap) starts again from number.
  if (!bitmap.FingerHolds(FAheadFinger)) FAheadCount = 0;
  while (FAheadCount > 0 && FAhead[static_cast<size_t>(FAheadFirst)] < number) {
    FAheadFirst = (FAheadFirst + 1) % kAheadRows;
    --FAheadCount;
  }
  if (FAheadCount > 0 && FAhead[static_cast<size_t>(FAheadFirst)] == number) {
    FAheadFirst = (FAheadFirst + 1) % kAheadRows;
    --FAheadCount;
  } else {
    FAheadCount = 0;
  }
  const TCVNRowsetManager& rows = RowsetManager();
  int32_t ahead =
      FAheadCount > 0 ? FAhead[static_cast<size_t>((FAheadFirst + FAheadCount - 1) % kAheadRows)] : number;
  // Each row joins the window at its far end with its look-up entry asked
  // for; by the middle the entry has come and the block is asked for, a
  // little nearer its bytes.
  while (FAheadCount < kAheadRows && bitmap.NextBitSet(ahead, FAheadFinger)) {
    FAhead[static_cast<size_t>((FAheadFirst + FAheadCount) % kAheadRows)] = ahead;
    ++FAheadCount;
    rows.PrefetchBlock(ahead, 0);
  }
  FAheadAfter = number;
  constexpr int32_t kBlockDistance = kAheadRows / 2;
  constexpr int32_t kBytesDistance = kAheadRows / 4;
  if (FAheadCount >= kBlockDistance)
    rows.PrefetchBlock(FAhead[static_cast<size_t>((FAheadFirst + kBlockDistance - 1) % kAheadRows)], 1);
  if (FAheadCount >= kBytesDistance)
    rows.PrefetchBlock(FAhead[static_cast<size_t>((FAheadFirst + kBytesDistance - 1) % kAheadRows)], 2);
}

bool TCVNCursorRowsetNavigator::ReadBitmapRow(int32_t number, int32_t direction, bool& foundChanges) {
  GotoNumber(number, direction, foundChanges);
  return !foundChanges;
}

bool TCVNCursorRowsetNavigator::First(bool& foundChanges) {
  // (The local cursor takes the lone cached row of a one-block file itself.)
  if (!FCursor->FilterBitmapInEffect()) return TCVNRowsetNavigator::First(foundChanges);
  foundChanges = false;
  const TCVNSparseBitmap& bitmap = FCursor->FilterBitmap();
  int32_t number = 0;
  if (bitmap.BitCount() < 1 || !bitmap.NextBitSet(number)) {
    SetNoRow();
    return false;
  }
  if (!ReadBitmapRow(number, CVN_DIRECTION_FORWARD, foundChanges)) return false;
  SetBOF(true);
  SetEOF(false);
  return true;
}

bool TCVNCursorRowsetNavigator::Last(bool& foundChanges) {
  if (!FCursor->FilterBitmapInEffect()) return TCVNRowsetNavigator::Last(foundChanges);
  foundChanges = false;
  const TCVNSparseBitmap& bitmap = FCursor->FilterBitmap();
  int32_t number = bitmap.BitCount() + 1;
  if (bitmap.BitCount() < 1 || !bitmap.PriorBitSet(number)) {
    SetNoRow();
    return false;
  }
  if (!ReadBitmapRow(number, CVN_DIRECTION_BACKWARD, foundChanges)) return false;
  SetBOF(false);
  SetEOF(true);
  return true;
}

bool TCVNCursorRowsetNavigator::Next(bool& foundChanges) {
  // (The local cursor ends its step from the lone row of a one-block file
  // itself.)
  if (FCursor->FilterBitmapInEffect()) return NextInBitmap(foundChanges);
  return TCVNRowsetNavigator::Next(foundChanges);
}

bool TCVNCursorRowsetNavigator::NextInBitmap(bool& foundChanges) {
  foundChanges = false;
  const TCVNSparseBitmap& bitmap = FCursor->FilterBitmap();
  // No row passes: both ends at once, as First leaves them.
  if (bitmap.BitCount() < 1 || GetRowCount() <= 0) {
    SetNoRow();
    return false;
  }
  int32_t number = GetRowNumber();
  const int32_t previous = number;
  // The window holds the set bits that follow the row it was filled after,
  // while the bitmap has not changed: the next one is its first.
  if (FAheadCount > 0 && previous == FAheadAfter && previous < bitmap.BitCount() &&
      bitmap.FingerHolds(FAheadFinger)) {
    number = FAhead[static_cast<size_t>(FAheadFirst)];
  } else if (!bitmap.NextBitSet(number, FMoveFinger)) {
    SetBOF(false);
    SetEOF(true);
    return false;
  }
  // A walk that goes on through nearly every block has the file's cache
  // fetch ahead for it.
  if (number - previous > 4)
    PrefetchAhead(bitmap, number);
  else
    FAheadCount = 0;
  if (!ReadBitmapRow(number, CVN_DIRECTION_FORWARD, foundChanges)) return false;
  SetBOF(false);
  SetEOF(false);
  return true;
}

bool TCVNCursorRowsetNavigator::Prior(bool& foundChanges) {
  if (!FCursor->FilterBitmapInEffect()) return TCVNRowsetNavigator::Prior(foundChanges);
  foundChanges = false;
  const TCVNSparseBitmap& bitmap = FCursor->FilterBitmap();
  if (bitmap.BitCount() < 1 || GetRowCount() <= 0) {
    SetNoRow();
    return false;
  }
  int32_t number = GetRowNumber() > 0 ? GetRowNumber() : bitmap.BitCount() + 1;
  if (!bitmap.PriorBitSet(number)) {
    SetBOF(true);
    SetEOF(false);
    return false;
  }
  if (!ReadBitmapRow(number, CVN_DIRECTION_BACKWARD, foundChanges)) return false;
  SetBOF(false);
  SetEOF(false);
  return true;
}

int32_t TCVNCursorRowsetNavigator::Search(const TCVNValues& searchValues, int32_t partialLength,
                                          bool caseInsensitive, bool& foundChanges) {
  if (!FCursor->FilterBitmapInEffect())
    return TCVNRowsetNavigator::Search(searchValues, partialLength, caseInsensitive, foundChanges);
  foundChanges = false;
  const TCVNSparseBitmap& bitmap = FCursor->FilterBitmap();
  int32_t number = 0;
  bool any = false;
  while (bitmap.BitCount() >= 1 && bitmap.NextBitSet(number)) {
    any = true;
    if (!ReadBitmapRow(number, CVN_DIRECTION_FORWARD, foundChanges)) return 1;
    if (RowValues().Compare(searchValues, partialLength, caseInsensitive) == 0) {
      SetBOF(false);
      SetEOF(false);
      return 0;
    }
  }
  if (!any) {
    SetNoRow();
    return 1;
  }
  SetBOF(false);
  SetEOF(true);
  return 1;
}

// ---- TCVNCursorIndexNavigator -------------------------------------------------------------

TCVNCursorIndexNavigator::TCVNCursorIndexNavigator(TCVNIndexManager& indexManager, int32_t indexNumber,
                                                   int32_t characterSet, TCVNNavigatedCursor& cursor)
    : TCVNIndexNavigator(indexManager, indexNumber), FCursor(cursor), FCharacterSet(characterSet) {}

TCVNCursorIndexNavigator::~TCVNCursorIndexNavigator() = default;

void TCVNCursorIndexNavigator::SetRestrictedKey(const TCVNValues& searchValues, int32_t partialLength,
                                                bool caseInsensitive) {
  if (!FRestrictedKeyValues)
    FRestrictedKeyValues = std::make_unique<TCVNContainedIndexKeyValues>(FCharacterSet, OwnerIndex());
  FRestrictedKeyValues->Assign(searchValues);
  FRestrictedPartialLength = partialLength;
  FRestrictedCaseInsensitive = caseInsensitive;
  FRestrictedKey = true;
}

void TCVNCursorIndexNavigator::ClearRestrictedKey() noexcept {
  FRestrictedKey = false;
  FRestrictedPartialLength = 0;
  FRestrictedCaseInsensitive = false;
}

int32_t TCVNCursorIndexNavigator::GetRowCount() { return FCursor.NavigatedRowCount(); }

bool TCVNCursorIndexNavigator::IsValidRow(int32_t rowNumber, int32_t direction, bool& stop) {
  // Most keys of a filtered walk fail the filter: the bit test goes first.
  // Not stopping here costs nothing: a key beyond the range's end is met
  // again by the step, which ends the walk there.
  if (rowNumber > 0) {
    if (FCursor.IsRowInFilter(rowNumber)) return TCVNIndexNavigator::IsValidRow(rowNumber, direction, stop);
    stop = false;
    return false;
  }
  if (!TCVNIndexNavigator::IsValidRow(rowNumber, direction, stop)) return false;
  return FCursor.IsRowInFilter(rowNumber);
}

bool TCVNCursorIndexNavigator::GetRangeInEffect() { return FCursor.NavigatedRangeInEffect(); }

const TCVNValues* TCVNCursorIndexNavigator::GetRangeStartValues() { return FCursor.NavigatedRangeStart(); }

const TCVNValues* TCVNCursorIndexNavigator::GetRangeEndValues() { return FCursor.NavigatedRangeEnd(); }

int32_t TCVNCursorIndexNavigator::RangeOrder(const TCVNValues& key, const TCVNValues& bound) {
  if (typeid(key) == typeid(TCVNIndexKey)) {
    const auto& indexKey = static_cast<const TCVNIndexKey&>(key);
    if (indexKey.Count() > 0) {
      const uint64_t changes = FCursor.NavigatedRangeChanges();
      TPreparedBound* prepared = nullptr;
      for (TPreparedBound& candidate : FBounds)
        if (candidate.Bound == &bound) prepared = &candidate;
      if (prepared == nullptr) {
        prepared = &FBounds[FNextBound];
        FNextBound = (FNextBound + 1) % FBounds.size();
        prepared->Bound = nullptr;
      }
      if (prepared->Bound != &bound || prepared->Plan != &indexKey.Plan() || prepared->Changes != changes) {
        prepared->Ready = prepared->Search.Prepare(indexKey.Plan(), bound, 0, false);
        prepared->Bound = &bound;
        prepared->Plan = &indexKey.Plan();
        prepared->Changes = changes;
      }
      if (prepared->Ready) return prepared->Search.Compare(indexKey.EntryMemory());
    }
  }
  return key.Compare(bound);
}

int32_t TCVNCursorIndexNavigator::CompareRange(const TCVNValues& key) {
  if (!FCursor.NavigatedRangeInEffect() || FCursor.NavigatedActiveIndex() != IndexNumber()) return 0;
  const TCVNValues* start = FCursor.NavigatedRangeStart();
  const TCVNValues* end = FCursor.NavigatedRangeEnd();
  if (start != nullptr && key.Compare(*start) < 0) return -1;
  if (end != nullptr && key.Compare(*end) > 0) return 1;
  return 0;
}

bool TCVNCursorIndexNavigator::RangeExcludes(const TCVNValues& key, int32_t side) {
  if (!FCursor.NavigatedRangeInEffect() || FCursor.NavigatedActiveIndex() != IndexNumber()) return false;
  const TCVNValues* start = FCursor.NavigatedRangeStart();
  if (side < 0) return start != nullptr && RangeOrder(key, *start) < 0;
  // After the end counts only when not also before the start (an empty
  // range), as CompareRange answers.
  const TCVNValues* end = FCursor.NavigatedRangeEnd();
  return end != nullptr && RangeOrder(key, *end) > 0 && !(start != nullptr && RangeOrder(key, *start) < 0);
}

int32_t TCVNCursorIndexNavigator::CompareRestrictedKey(const TCVNValues& key) {
  if (!FRestrictedKey || !FRestrictedKeyValues) return 0;
  const int32_t result =
      key.Compare(*FRestrictedKeyValues, FRestrictedPartialLength, FRestrictedCaseInsensitive);
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

}  // namespace cvn
