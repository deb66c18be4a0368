#include "engine/storage/navigators/cvnfilternavs.h"

#include <algorithm>
#include <cstdint>

namespace cvn {

namespace {

// Gives a row read for a scan back to the row file, also on failure.
class TScanHold {
 public:
  TScanHold(TCVNRowsetManager& manager, TCVNRowsetRowValues& values, TCVNRowsetRow* row) noexcept
      : FManager(manager), FValues(values), FRow(row) {}
  ~TScanHold() {
    FValues.SetRow(nullptr);
    FManager.PutRow(FRow);
  }
  TScanHold(const TScanHold&) = delete;
  TScanHold& operator=(const TScanHold&) = delete;

 private:
  TCVNRowsetManager& FManager;
  TCVNRowsetRowValues& FValues;
  TCVNRowsetRow* FRow;
};

int32_t PercentOf(int64_t part, int64_t whole) {
  return whole <= 0 ? 0 : static_cast<int32_t>(std::clamp<int64_t>(part * 100 / whole, 0, 100));
}

}  // namespace

TCVNFilterRowsetNavigator::TCVNFilterRowsetNavigator(TCVNRowsetManager& rowsetManager, int32_t characterSet,
                                                     TCVNCursorTableManager& tableManager,
                                                     TCVNMillisecondClock clock)
    : TCVNRowsetNavigator(rowsetManager, characterSet),
      FTableManager(tableManager),
      FLockProgress(LockReleaseInterval, std::move(clock)),
      FScanValues(rowsetManager, characterSet, true) {}

bool TCVNFilterRowsetNavigator::Scan(
    TCVNSparseBitmap& bitmap, bool walkBitmap, bool walkOnly,
    const std::function<bool(TCVNRowsetRow& row, TCVNRowsetRowValues& values)>& visit) {
  TCVNRowsetManager& rows = RowsetManager();
  TCVNProgressReporter& progress = FTableManager.Progress();
  FLockProgress.Start();
  const int32_t last = rows.LastNumber();
  const int32_t maxReadAhead = rows.MaxReadAheadBufferCount();
  if (!walkBitmap && !walkOnly) bitmap.ClearBits();
  int32_t number = 0;
  int32_t visited = 0;
  const int32_t total = walkBitmap ? bitmap.TotalBitsSet() : last;
  while (true) {
    if (walkBitmap) {
      if (!bitmap.NextBitSet(number) || number > last) break;
    } else if (++number > last) {
      break;
    }
    int32_t readAhead = maxReadAhead;
    if (walkBitmap) {
      readAhead = 0;
      int32_t ahead = number;
      while (readAhead < maxReadAhead && bitmap.NextBitSet(ahead) && ahead <= last) ++readAhead;
      readAhead = std::max(readAhead, 1);
    }
    TCVNRowsetRow* row = rows.GetRow(number, true, CVN_DIRECTION_FORWARD, readAhead);
    {
      TScanHold hold(rows, FScanValues, row);
      if (row->Status() == TCVNRowsetRow::StatusDeleted) {
        if (walkBitmap && !walkOnly) bitmap.ClearBit(number, false);
      } else {
        FScanValues.SetRow(row);
        const bool keep = visit(*row, FScanValues);
        if (!walkOnly) {
          if (walkBitmap && !keep) bitmap.ClearBit(number, false);
          if (!walkBitmap && keep) bitmap.SetBit(number);
        }
      }
    }
    ++visited;
    // Once per interval the table's read lock goes, so that other sessions'
    // writers get their turn; the next read takes it again.
    if (!FLockProgress.CheckInterval()) FTableManager.UnlockReadObject();
    if (!progress.CheckProgressInterval(PercentOf(visited, total))) return false;
  }
  return true;
}

bool TCVNFilterRowsetNavigator::BuildUnoptimizedBitmap(TCVNSparseBitmap& bitmap,
                                                       TCVNTokenOperator upperOperator,
                                                       TCVNExprToken& condition,
                                                       TCVNConditionEvaluator& evaluator,
                                                       bool /*wantProgress*/) {
  return Scan(bitmap, upperOperator == toAND, false, [&](TCVNRowsetRow&, TCVNRowsetRowValues& values) {
    return evaluator.EvaluateCondition(condition, values);
  });
}

bool TCVNFilterRowsetNavigator::BuildUnoptimizedRangeBitmap(TCVNSparseBitmap& bitmap,
                                                            const TCVNRowKeyBuilder& keyOf,
                                                            TCVNKeyValues& startKeyValues,
                                                            TCVNKeyValues& endKeyValues,
                                                            bool /*wantProgress*/) {
  bool first = true;
  return Scan(bitmap, true, true, [&](TCVNRowsetRow&, TCVNRowsetRowValues& values) {
    const TCVNKeyValues& key = keyOf(values);
    if (first || key.Compare(startKeyValues) < 0) startKeyValues.Assign(key);
    if (first || key.Compare(endKeyValues) > 0) endKeyValues.Assign(key);
    first = false;
    return true;
  });
}

bool TCVNFilterRowsetNavigator::BuildNonDeletedBitmap(TCVNSparseBitmap& bitmap,
                                                      TCVNTokenOperator bitmapOperator,
                                                      bool /*wantProgress*/) {
  return Scan(bitmap, bitmapOperator == toAND, false,
              [](TCVNRowsetRow&, TCVNRowsetRowValues&) { return true; });
}

}  // namespace cvn
