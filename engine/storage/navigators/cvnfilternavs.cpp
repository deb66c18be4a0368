#include "engine/storage/navigators/cvnfilternavs.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>

#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/text/cvnsqlscan.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/sql/core/cvnorderholds.h"
#include "engine/storage/indexes/cvnindexcompare.h"

namespace cvn {

namespace {

// The current key of an index walk against fixed search values, in value
// order (a descending first column reversed), as
// TCVNFilterIndexNavigator::CompareKey answers: read from the entry's bytes
// where the index's plan allows, without building the key's values. The
// values must stay unchanged while it is used; one walk, one thread.
class TKeyComparer {
 public:
  TKeyComparer(const TCVNValues& values, int32_t partialLength, bool caseInsensitive, bool descending)
      : FValues(values),
        FPartialLength(partialLength),
        FCaseInsensitive(caseInsensitive),
        FDescending(descending) {}

  int32_t operator()(const TCVNIndexKey& key) {
    int32_t result;
    if (key.Count() == 0 || FValues.Count() == 0) {
      result = -1;  // as TCVNIndexKey::Compare answers
    } else {
      if (FPlanned == nullptr || FPlanned != &key.Plan()) {
        FPlanned = &key.Plan();
        FReady = FSearch.Prepare(key.Plan(), FValues, FPartialLength, FCaseInsensitive);
      }
      result = FReady ? FSearch.Compare(key.EntryMemory())
                      : key.Compare(FValues, FPartialLength, FCaseInsensitive);
    }
    const int32_t sign = result < 0 ? -1 : (result > 0 ? 1 : 0);
    return FDescending ? -sign : sign;
  }

 private:
  const TCVNValues& FValues;
  int32_t FPartialLength;
  bool FCaseInsensitive;
  bool FDescending;
  const TCVNIndexKeyPlan* FPlanned = nullptr;
  bool FReady = false;
  TCVNIndexSearch FSearch;
};

// Gives a row read for a scan back to the row file, also on failure.
class TScanHold {
 public:
  TScanHold(TCVNRowsetManager& manager, TCVNRowsetRow* row) noexcept : FManager(manager), FRow(row) {}
  ~TScanHold() { FManager.PutRow(FRow); }
  TScanHold(const TScanHold&) = delete;
  TScanHold& operator=(const TScanHold&) = delete;

 private:
  TCVNRowsetManager& FManager;
  TCVNRowsetRow* FRow;
};

// Unbinds the scan's row values when the scan ends, also on failure. Between
// rows they stay on the row given back: nothing reads them until the next
// row binds them (binding reads nothing of the row before), and one unbind
// a scan spares each row a second reset of every value.
class TScanValuesBinding {
 public:
  explicit TScanValuesBinding(TCVNRowsetRowValues& values) noexcept : FValues(values) {}
  ~TScanValuesBinding() { FValues.SetRow(nullptr); }
  TScanValuesBinding(const TScanValuesBinding&) = delete;
  TScanValuesBinding& operator=(const TScanValuesBinding&) = delete;

 private:
  TCVNRowsetRowValues& FValues;
};

// The most a scan reads from the file at once past the cache.
constexpr int32_t kScanRunBytes = 256 * 1024;

int32_t PercentOf(int64_t part, int64_t whole) {
  return whole <= 0 ? 0 : static_cast<int32_t>(std::clamp<int64_t>(part * 100 / whole, 0, 100));
}

// The first part (of a positive whole) whose PercentOf exceeds percent.
int32_t NextPercentAt(int32_t percent, int64_t whole) {
  if (percent >= 100) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(((int64_t{percent} + 1) * whole + 99) / 100);
}

}  // namespace

TCVNFilterRowsetNavigator::TCVNFilterRowsetNavigator(TCVNRowsetManager& rowsetManager, int32_t characterSet,
                                                     TCVNCursorTableManager& tableManager,
                                                     TCVNMillisecondClock clock)
    : TCVNRowsetNavigator(rowsetManager, characterSet),
      FTableManager(tableManager),
      FLockProgress(LockReleaseInterval, std::move(clock)),
      FScanValues(rowsetManager, characterSet, true) {}

TCVNFilterRowsetNavigator::~TCVNFilterRowsetNavigator() = default;

bool TCVNFilterRowsetNavigator::Scan(
    TCVNSparseBitmap& bitmap, bool walkBitmap, bool walkOnly,
    const std::function<bool(TCVNRowsetRow& row, TCVNRowsetRowValues& values)>& visit) {
  return ScanRows<true>(bitmap, walkBitmap, walkOnly, visit);
}

template <bool BindValues, typename TVisit>
bool TCVNFilterRowsetNavigator::ScanRows(TCVNSparseBitmap& bitmap, bool walkBitmap, bool walkOnly,
                                         TVisit&& visit, const TScanStart* start) {
  TCVNRowsetManager& rows = RowsetManager();
  TCVNProgressReporter& progress = FTableManager.Progress();
  if (start == nullptr) FLockProgress.Start();
  const int32_t last = rows.LastNumber();
  // The rows a pass over the cache visited already.
  const std::vector<uint64_t>* passed = start != nullptr ? start->Visited : nullptr;
  const auto visitedBefore = [passed](int32_t number) {
    const auto bit = static_cast<uint32_t>(number - 1);
    return passed != nullptr && bit / 64 < passed->size() && (((*passed)[bit / 64] >> (bit % 64)) & 1u) != 0;
  };
  const int32_t maxReadAhead = rows.MaxReadAheadBufferCount();
  // A bitmap walk reads ahead as many blocks as set bits follow the row (up
  // to maxReadAhead). Those bits are found once and kept in order: the walk
  // changes no bit after the row it visits, so the window slides with it.
  std::deque<int32_t> upcoming;
  // Set once the read-ahead found no set bit past the window: the bitmap
  // holds none further on (the walk clears bits only behind it), and each
  // row's look would search the rest of the tree again for nothing.
  bool aheadEnded = false;
  // The walk and its read-ahead each move on from the leaf they stopped in
  // instead of searching the bitmap from its root for every row.
  TCVNSparseBitmapFinger walkFinger;
  TCVNSparseBitmapFinger aheadFinger;
  TScanValuesBinding binding(FScanValues);
  if (!walkBitmap && !walkOnly && start == nullptr) bitmap.ClearBits();
  int32_t number = 0;
  int32_t visited = start != nullptr ? start->VisitedCount : 0;
  // A bitmap's rows are counted only for a reporter that reads percentages.
  const int32_t total = !walkBitmap ? last : progress.WantsPercentDone() ? bitmap.TotalBitsSet() : 0;
  int32_t percent = 0;
  int32_t nextPercentAt = 0;
  // Rows are read under the table's read lock. It may be away when the scan
  // starts (an index estimate before it gives it up), and the scan gives it
  // up itself now and then: without it another session's commit could land
  // half-way through a read, or drop the cache before each retry of one.
  if (start == nullptr) FTableManager.LockReadObject();
  bool released = start != nullptr && start->Released;
  // A file larger than its cache is read past it, in runs up to 256 KiB.
  const bool pastCache = TCVNRowsetRun::Wanted(rows);
  const int32_t maxRunBlocks = std::max(kScanRunBytes / std::max(rows.BufferSize(), 1), 1);
  while (true) {
    if (walkBitmap) {
      // The read-ahead found the next rows already: the first of them is the
      // next set bit (the walk clears bits only behind it).
      if (!upcoming.empty())
        number = upcoming.front();
      else if (aheadEnded || !bitmap.NextBitSet(number, walkFinger) || number > last)
        break;
    } else {
      do {
        ++number;
      } while (number <= last && visitedBefore(number));
      if (number > last) break;
    }
    // Taken back before the next read, with what others committed meanwhile.
    if (released) {
      FTableManager.CheckForChanges(false);
      released = false;
    }
    int32_t readAhead = maxReadAhead;
    if (walkBitmap) {
      while (!upcoming.empty() && upcoming.front() <= number) upcoming.pop_front();
      int32_t ahead = upcoming.empty() ? number : upcoming.back();
      while (!aheadEnded && static_cast<int32_t>(upcoming.size()) < maxReadAhead) {
        if (!bitmap.NextBitSet(ahead, aheadFinger) || ahead > last) {
          aheadEnded = true;
          break;
        }
        upcoming.push_back(ahead);
      }
      readAhead = BitmapReadAhead(number, upcoming, maxReadAhead);
    }
    TCVNRowsetRow* row = pastCache ? RunRow(number) : nullptr;
    if (row == nullptr && pastCache && !FScanRun.Covers(number)) {
      // A bitmap's rows are read past the cache while they lie close: up to
      // its last set bit within a run's reach.
      int32_t end = last;
      if (walkBitmap) {
        const int32_t span = upcoming.empty() ? 1 : upcoming.back() - number + 1;
        end = static_cast<int32_t>(upcoming.size()) >= maxReadAhead && span <= 2 * maxReadAhead
                  ? std::min<int64_t>(int64_t{number} + maxRunBlocks - 1, last)
                  : number;
        if (end > number) {
          int32_t at = end + 1;
          end = bitmap.PriorBitSet(at) && at > number ? at : number;
        }
      }
      row = ReadRunRow(number, end);
    }
    const bool held = row == nullptr;
    if (held) row = rows.GetRow(number, true, CVN_DIRECTION_FORWARD, readAhead);
    {
      TScanHold hold(rows, held ? row : nullptr);
      if (row->Status() == TCVNRowsetRow::StatusDeleted) {
        if (walkBitmap && !walkOnly) bitmap.ClearBit(number, false);
      } else {
        if constexpr (BindValues) FScanValues.SetRow(row);
        const bool keep = visit(*row, FScanValues);
        if (!walkOnly) {
          if (walkBitmap && !keep) bitmap.ClearBit(number, false);
          if (!walkBitmap && keep) bitmap.SetBit(number);
        }
      }
    }
    ++visited;
    // Once per interval the table's read lock goes, so that other sessions'
    // writers get their turn. A row tested on its bytes alone costs less
    // than a look at the clock: such rows look every 32 rows only (one read
    // of the file brings many rows).
    if ((BindValues || (visited & 31) == 0) && !FLockProgress.CheckInterval()) {
      FTableManager.UnlockReadObject();
      released = true;
    }
    // The percentage changes a hundred times at most: worked out again only then.
    if (visited >= nextPercentAt) {
      percent = PercentOf(visited, total);
      nextPercentAt = total <= 0 ? std::numeric_limits<int32_t>::max() : NextPercentAt(percent, total);
    }
    if (!progress.CheckProgressInterval(percent)) return false;
  }
  return true;
}

TCVNRowsetRow* TCVNFilterRowsetNavigator::RunRow(int32_t number) {
  TCVNRowsetManager& rows = RowsetManager();
  const uint8_t* bytes = FScanRun.Stored(rows, number);
  if (bytes == nullptr) return nullptr;
  if (!FScanRow) FScanRow = rows.CreateNewRow();
  FScanRow->AssignStored(number, bytes);
  return FScanRow.get();
}

TCVNRowsetRow* TCVNFilterRowsetNavigator::ReadRunRow(int32_t number, int32_t end) {
  if (end - number + 1 < kMinRunBlocks) return nullptr;
  TCVNRowsetManager& rows = RowsetManager();
  // As a miss of the cache asks: another session's change drops the cache
  // (the read lock may have been taken back since the last read).
  rows.TableManager().CheckForChanges();
  if (!FScanRun.Read(rows, number, end - number + 1, CVN_DIRECTION_FORWARD)) return nullptr;
  return RunRow(number);
}

bool TCVNFilterRowsetNavigator::BuildUnoptimizedBitmap(TCVNSparseBitmap& bitmap,
                                                       TCVNTokenOperator upperOperator,
                                                       TCVNExprToken& condition,
                                                       TCVNConditionEvaluator& evaluator,
                                                       bool /*wantProgress*/) {
  return Scan(bitmap, upperOperator == toAND, false, [&](TCVNRowsetRow& row, TCVNRowsetRowValues& values) {
    if (!FFilterCursorRow) return evaluator.EvaluateCondition(condition, values);
    TCVNCursorRow& current = *FFilterCursorRow;
    current.SetNumber(row.Number());
    current.SetStatus(row.Status());
    current.SetVersion(row.Version());
    current.SetUpdateCounter(row.UpdateCounter());
    current.SetInternalCounter(row.InternalCounter());
    // The copy drops what the row's computed columns held: the cursor
    // evaluates them again when the condition reads them.
    current.Values().AssignRow(values);
    return evaluator.EvaluateCondition(condition, current.Values());
  });
}

template <typename TVisitRow>
void TCVNFilterRowsetNavigator::PassOverCachedRows(std::vector<uint64_t>& visited, TScanStart& start,
                                                   int32_t last, bool& stopped, TVisitRow&& visitRow) {
  TCVNProgressReporter& progress = FTableManager.Progress();
  FTableManager.LockReadObject();
  // Kept in locals over the pass (a visit could change what a reference
  // reaches, so these would be read again each row) and stored at its end.
  uint64_t* const words = visited.data();
  int32_t count = start.VisitedCount;
  RowsetManager().VisitCachedBlocks(last, [&](TCVNTableFileBuffer& block) {
    auto& row = static_cast<TCVNRowsetRow&>(block);
    const auto bit = static_cast<uint32_t>(row.Number() - 1);
    words[bit / 64] |= uint64_t{1} << (bit % 64);
    visitRow(row, bit);
    // The pass ends where the scan would give up the read lock: the rest
    // goes on after it, taking the lock back with others' changes.
    if ((++count & 255) == 0) {
      if (!FLockProgress.CheckInterval()) {
        FTableManager.UnlockReadObject();
        start.Released = true;
        return false;
      }
      if (!progress.CheckProgressInterval(PercentOf(count, last))) {
        stopped = true;
        return false;
      }
    }
    return true;
  });
  start.VisitedCount = count;
}

bool TCVNFilterRowsetNavigator::BuildStoredBitmap(TCVNSparseBitmap& bitmap, TCVNTokenOperator upperOperator,
                                                  const TCVNStoredCondition& condition,
                                                  bool /*wantProgress*/) {
  if (upperOperator != toAND) return ScanStored(bitmap, condition);
  return ScanRows<false>(bitmap, true, false, [&condition](TCVNRowsetRow& row, TCVNRowsetRowValues&) {
    return condition.Holds(row.BufferStream().Memory());
  });
}

bool TCVNFilterRowsetNavigator::ScanStored(TCVNSparseBitmap& bitmap, const TCVNStoredCondition& condition) {
  // A row reached by its number costs a look-up in the cache's index, a move
  // to the front of its order and a hold, each a wait on memory for rows
  // spread over it; the cached rows read in the cache's own order cost none
  // of them. The rows found are set in order afterwards, 64 at a time.
  TCVNRowsetManager& rows = RowsetManager();
  TCVNProgressReporter& progress = FTableManager.Progress();
  FLockProgress.Start();
  bitmap.ClearBits();
  const int32_t last = rows.LastNumber();
  const size_t words = (static_cast<size_t>(std::max(last, 0)) + 63) / 64;
  std::vector<uint64_t> visited(words, 0);
  std::vector<uint64_t> found(words, 0);
  TScanStart start;
  start.Visited = &visited;
  bool stopped = false;
  PassOverCachedRows(visited, start, last, stopped, [&](TCVNRowsetRow& row, uint32_t bit) {
    if (row.Status() != TCVNRowsetRow::StatusDeleted && condition.Holds(row.BufferStream().Memory()))
      found[bit / 64] |= uint64_t{1} << (bit % 64);
  });
  for (size_t i = 0; i < words; ++i)
    if (found[i] != 0) bitmap.SetBitWord(static_cast<int32_t>(i * 64 + 1), found[i]);
  if (stopped) return false;
  // Every row was cached (an empty table asks nothing of the session).
  if (start.VisitedCount >= last) return last == 0 || progress.CheckProgressInterval(100);
  const auto holds = [&condition](TCVNRowsetRow& row, TCVNRowsetRowValues&) {
    return condition.Holds(row.BufferStream().Memory());
  };
  // An encrypted file's blocks are deciphered on their way into the cache.
  if (RowsetManager().TableManager().TableEncrypted())
    return ScanRows<false>(bitmap, false, false, holds, &start);
  return ScanUncached(bitmap, condition, start);
}

bool TCVNFilterRowsetNavigator::ScanUncached(TCVNSparseBitmap& bitmap, const TCVNStoredCondition& condition,
                                             TScanStart& start) {
  // The rows the pass did not reach: runs of them that are not cached are
  // read from the file into a buffer of the scan's own and tested there,
  // instead of each taking the room of another row in the cache (a scan of
  // a table larger than its cache would only push out rows the scan is done
  // with, each a look-up and an eviction). A row still cached (the pass ended
  // early) is read from the cache, whose copy counts.
  TCVNRowsetManager& rows = RowsetManager();
  TCVNProgressReporter& progress = FTableManager.Progress();
  const int32_t last = rows.LastNumber();
  const std::vector<uint64_t>& visited = *start.Visited;
  const auto passed = [&visited](int32_t number) {
    const auto bit = static_cast<uint32_t>(number - 1);
    return ((visited[bit / 64] >> (bit % 64)) & 1u) != 0;
  };
  const int32_t blockSize = rows.BufferSize();
  const int32_t maxRun = std::max(kScanRunBytes / std::max(blockSize, 1), 1);
  // The status byte follows the block's next number (cvnrowsetfile.h).
  constexpr int32_t kStatusOffset = 4;
  std::vector<uint8_t> run;
  std::vector<int32_t> found;
  found.reserve(static_cast<size_t>(maxRun));
  bool released = start.Released;
  int32_t done = start.VisitedCount;
  for (int32_t number = 1; number <= last;) {
    if (passed(number)) {
      ++number;
      continue;
    }
    // Taken back before the next read, with what others committed meanwhile.
    if (released) {
      FTableManager.CheckForChanges(false);
      released = false;
    }
    int32_t count = 1;
    if (rows.InCache(number)) {
      TCVNRowsetRow* row = rows.GetRow(number, false, CVN_DIRECTION_FORWARD, 1);
      TScanHold hold(rows, row);
      if (row->Status() != TCVNRowsetRow::StatusDeleted && condition.Holds(row->BufferStream().Memory()))
        bitmap.SetBit(number);
    } else {
      while (count < maxRun && number + count <= last && !passed(number + count) &&
             !rows.InCache(number + count))
        ++count;
      rows.ReadUncachedBlocks(number, count, run);
      // The rows found are set together (one walk down the bitmap's tree
      // for the numbers of a 256).
      found.clear();
      for (int32_t i = 0; i < count; ++i) {
        const uint8_t* block = run.data() + static_cast<size_t>(i) * static_cast<size_t>(blockSize);
        if (block[kStatusOffset] != TCVNRowsetRow::StatusDeleted && condition.Holds(block))
          found.push_back(number + i);
      }
      bitmap.SetBitList(found.data(), found.size());
    }
    number += count;
    done += count;
    if (!FLockProgress.CheckInterval()) {
      FTableManager.UnlockReadObject();
      released = true;
    }
    if (!progress.CheckProgressInterval(PercentOf(done, last))) return false;
  }
  return true;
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

bool TCVNFilterRowsetNavigator::VisitRows(
    const TCVNSparseBitmap* shown,
    const std::function<void(TCVNRowsetRow& row, TCVNRowsetRowValues& values)>& visit) {
  const auto visitRow = [&visit](TCVNRowsetRow& row, TCVNRowsetRowValues& values) {
    visit(row, values);
    return true;
  };
  // The walk changes no bit (walkOnly).
  if (shown != nullptr) return Scan(const_cast<TCVNSparseBitmap&>(*shown), true, true, visitRow);
  TCVNSparseBitmap none;
  return Scan(none, false, true, visitRow);
}

bool TCVNFilterRowsetNavigator::VisitStoredRows(
    const TCVNSparseBitmap* shown, const std::function<void(int32_t number, const uint8_t* bytes)>& visit) {
  const auto visitLive = [&visit](TCVNRowsetRow& row, TCVNRowsetRowValues&) {
    if (row.Status() == TCVNRowsetRow::StatusLive) visit(row.Number(), row.BufferStream().Memory());
    return true;
  };
  // The rows of a bitmap are walked in order: they may be few of the table's.
  if (shown != nullptr) return ScanRows<false>(const_cast<TCVNSparseBitmap&>(*shown), true, true, visitLive);
  // As ScanStored: the cached rows in the cache's own order cost no look-up,
  // move or hold each; the pass ends where the scan would give up the read
  // lock, and the rest goes on from there.
  TCVNRowsetManager& rows = RowsetManager();
  TCVNProgressReporter& progress = FTableManager.Progress();
  FLockProgress.Start();
  const int32_t last = rows.LastNumber();
  std::vector<uint64_t> visited((static_cast<size_t>(std::max(last, 0)) + 63) / 64, 0);
  TScanStart start;
  start.Visited = &visited;
  bool stopped = false;
  PassOverCachedRows(visited, start, last, stopped, [&visit](TCVNRowsetRow& row, uint32_t) {
    if (row.Status() == TCVNRowsetRow::StatusLive) visit(row.Number(), row.BufferStream().Memory());
  });
  if (stopped) return false;
  if (start.VisitedCount >= last) return last == 0 || progress.CheckProgressInterval(100);
  TCVNSparseBitmap none;
  return ScanRows<false>(none, false, true, visitLive, &start);
}

}  // namespace cvn

namespace cvn {

// ---- TCVNFilterIndexNavigator -------------------------------------------------------------

TCVNFilterIndexNavigator::TCVNFilterIndexNavigator(TCVNIndexManager& indexManager, int32_t indexNumber,
                                                   int32_t characterSet, TCVNCursorTableManager& tableManager)
    : TCVNIndexNavigator(indexManager, indexNumber),
      FTableManager(tableManager),
      FCharacterSet(characterSet),
      FKeyValues(std::make_unique<TCVNContainedIndexKeyValues>(characterSet, OwnerIndex())),
      FSearchValues(characterSet) {}

TCVNFilterIndexNavigator::~TCVNFilterIndexNavigator() = default;

bool TCVNFilterIndexNavigator::Descending() { return FKeyValues->GetColumnDescending(0); }

bool TCVNFilterIndexNavigator::MakeSearchKey(TCVNExprToken& operand) {
  TCVNValues& values = FSearchValues;
  // The operands' values are borrowed for this call alone.
  const TCVNFinally letGo([&values] { values.DeleteAll(); });
  values.DeleteAll();
  if (operand.TokenType() == ttROWVALUE) {
    for (int32_t i = 0; i < operand.NumArguments(); ++i) {
      TCVNExprToken* element = operand.Argument(i);
      if (element == nullptr || element->Value() == nullptr) return false;
      values.Add(*element->Value());
    }
  } else if (operand.Value() != nullptr) {
    values.Add(*operand.Value());
  }
  if (values.Count() == 0) return false;
  for (int32_t i = 0; i < values.Count(); ++i)
    if (values[i].Null()) return false;
  FKeyValues->Assign(values);
  FKeyValueCount = FKeyValues->Count();
  return true;
}

int32_t TCVNFilterIndexNavigator::CompareKey() { return CompareKey(*FKeyValues); }

int32_t TCVNFilterIndexNavigator::CompareKey(const TCVNValues& searchValues) {
  const int32_t result = Key().Compare(searchValues, FPartialLength, FCaseInsensitive);
  const int32_t sign = result < 0 ? -1 : (result > 0 ? 1 : 0);
  return Descending() ? -sign : sign;
}

void TCVNFilterIndexNavigator::SetRowBit(TCVNSparseBitmap& bitmap) {
  const int32_t number = RowNumber();
  if (number <= 0 || (bitmap.BitCount() > 0 && number > bitmap.BitCount())) return;
  if (&bitmap != FGatherInto) {
    bitmap.SetBit(number);
    return;
  }
  FGathered.push_back(number);
  // A pass over many keys sets them a batch at a time.
  if (FGathered.size() >= kGatherBatch) FlushRowBits();
}

void TCVNFilterIndexNavigator::FlushRowBits() {
  if (FGatherInto == nullptr || FGathered.empty()) return;
  // The bitmap takes the numbers of one 256 at a time at the cost of one:
  // they are grouped by their 256 (a radix sort of (n - 1) / 256, a byte at
  // a time, stable), which costs far less than sorting them whole.
  const auto group = [](int32_t number) { return static_cast<uint32_t>(number - 1) >> 8; };
  uint32_t highest = 0;
  for (const int32_t number : FGathered) highest = std::max(highest, group(number));
  FSorted.resize(FGathered.size());
  for (uint32_t shift = 0; shift == 0 || (shift < 32 && (highest >> shift) != 0); shift += 8) {
    std::array<size_t, 257> starts{};
    for (const int32_t number : FGathered) ++starts[((group(number) >> shift) & 255u) + 1];
    for (size_t digit = 1; digit < starts.size(); ++digit) starts[digit] += starts[digit - 1];
    for (const int32_t number : FGathered) FSorted[starts[(group(number) >> shift) & 255u]++] = number;
    FGathered.swap(FSorted);
  }
  FGatherInto->SetBitList(FGathered.data(), FGathered.size());
  FGathered.clear();
}

bool TCVNFilterIndexNavigator::MoveOn(bool forward, bool& foundChanges) {
  // No range, restricted key or row test bounds a filter's walk: inside the
  // leaf the navigator holds, the key moves on by itself, as Next and Prior
  // would move it; at the leaf's end they step into the neighbour.
  if (forward ? Key().Next() : Key().Prior()) {
    forward ? SetBOF(false) : SetEOF(false);
    return true;
  }
  return forward ? Next(foundChanges) : Prior(foundChanges);
}

void TCVNFilterIndexNavigator::Restartable(TCVNSparseBitmap& bitmap,
                                           const std::function<void(bool& foundChanges)>& scan) {
  // A pass inside another one (for another bitmap) sets its bits at once.
  const bool gathers = FGatherInto == nullptr;
  const TCVNFinally gathering([this, gathers] {
    if (!gathers) return;
    FGatherInto = nullptr;
    FGathered.clear();
  });
  if (gathers) FGatherInto = &bitmap;
  bool foundChanges = true;
  while (foundChanges) {
    foundChanges = false;
    bitmap.ClearBits();
    if (gathers) FGathered.clear();
    scan(foundChanges);
  }
  if (gathers) FlushRowBits();
}

void TCVNFilterIndexNavigator::CollectFromEnd(TCVNSparseBitmap& bitmap, bool forward,
                                              const std::function<int32_t()>& accept, bool& foundChanges) {
  bool more = forward ? First(foundChanges) : Last(foundChanges);
  if (!forward && !foundChanges && RowNumber() != 0) more = true;
  while (!foundChanges && more && RowNumber() != 0) {
    const int32_t verdict = accept();
    if (verdict < 0) return;
    if (verdict > 0) SetRowBit(bitmap);
    more = MoveOn(forward, foundChanges);
  }
}

void TCVNFilterIndexNavigator::CollectFromSearch(TCVNSparseBitmap& bitmap,
                                                 const std::function<int32_t()>& accept, bool& foundChanges) {
  Search(*FKeyValues, FPartialLength, FCaseInsensitive, foundChanges);
  bool more = true;
  while (!foundChanges && more && RowNumber() != 0 && !EoF()) {
    const int32_t verdict = accept();
    if (verdict < 0) return;
    if (verdict > 0) SetRowBit(bitmap);
    more = MoveOn(true, foundChanges);
  }
  // The last key, reached with EoF, is judged too.
  if (!foundChanges && RowNumber() != 0 && EoF() && !more) {
    const int32_t verdict = accept();
    if (verdict > 0) SetRowBit(bitmap);
  }
}

void TCVNFilterIndexNavigator::CollectEqual(TCVNSparseBitmap& bitmap) {
  TKeyComparer compare(*FKeyValues, FPartialLength, FCaseInsensitive, Descending());
  Restartable(bitmap, [&](bool& foundChanges) {
    CollectFromSearch(
        bitmap, [&] { return KeyHasNull() ? 0 : (compare(Key()) == 0 ? 1 : -1); }, foundChanges);
  });
}

bool TCVNFilterIndexNavigator::BuildOptimizedBitmap(TCVNSparseBitmap& bitmap, TCVNExprToken& condition,
                                                    bool /*wantProgress*/) {
  FPartialLength = condition.PartialLength();
  FCaseInsensitive = condition.IgnoreCase();
  FKeyValueCount = 1;
  const TCVNTokenOperator op = condition.TokenOperator();
  bitmap.ClearBits();
  if (condition.TokenType() == ttBINARY) {
    TCVNExprToken* right = condition.RightToken();
    if (right == nullptr || !MakeSearchKey(*right)) return true;
    if (op == toEQ) {
      CollectEqual(bitmap);
    } else if (op == toNE) {
      Restartable(bitmap, [&](bool& foundChanges) {
        CollectFromEnd(
            bitmap, true, [&] { return !KeyHasNull() && OrderSatisfies(op, CompareKey()) ? 1 : 0; },
            foundChanges);
      });
    } else if (op == toGE || op == toGT || op == toLE || op == toLT) {
      // The satisfying keys lie at the high end for > and >=, at the low end
      // for < and <=; a descending index holds the high values first.
      const bool high = op == toGE || op == toGT;
      const bool forward = high == Descending();
      TKeyComparer compare(*FKeyValues, FPartialLength, FCaseInsensitive, Descending());
      Restartable(bitmap, [&](bool& foundChanges) {
        CollectFromEnd(
            bitmap, forward, [&] { return KeyHasNull() ? 0 : (OrderSatisfies(op, compare(Key())) ? 1 : -1); },
            foundChanges);
      });
    }
    return true;
  }
  if (condition.TokenType() != ttEXTBINARY) return true;
  switch (op) {
    case toBETWEEN:
    case toNOTBETWEEN: {
      TCVNExprToken* low = condition.Argument(CVN_BETWEEN_LOW);
      TCVNExprToken* high = condition.Argument(CVN_BETWEEN_HIGH);
      if (low == nullptr || high == nullptr || low->Value() == nullptr || high->Value() == nullptr ||
          low->Value()->Null() || high->Value()->Null())
        return true;
      if (FLowKey == nullptr) {
        FLowKey = std::make_unique<TCVNContainedIndexKeyValues>(FCharacterSet, OwnerIndex());
        FHighKey = std::make_unique<TCVNContainedIndexKeyValues>(FCharacterSet, OwnerIndex());
      }
      TCVNContainedIndexKeyValues& lowKey = *FLowKey;
      TCVNContainedIndexKeyValues& highKey = *FHighKey;
      MakeSearchKey(*low);
      lowKey.Assign(*FKeyValues);
      MakeSearchKey(*high);
      highKey.Assign(*FKeyValues);
      const bool descending = Descending();
      TKeyComparer compareLow(lowKey, FPartialLength, FCaseInsensitive, descending);
      TKeyComparer compareHigh(highKey, FPartialLength, FCaseInsensitive, descending);
      if (op == toBETWEEN) {
        // Compared as the index orders its keys, every key after one that
        // has passed the bound the walk starts from passes it too.
        const bool inIndexOrder = FPartialLength == 0 && !FCaseInsensitive;
        // From the bound at the start of the index order to the other one.
        Restartable(bitmap, [&](bool& foundChanges) {
          FKeyValues->Assign(Descending() ? highKey : lowKey);
          bool started = false;
          CollectFromSearch(
              bitmap,
              [&] {
                // Walking up from the low bound (down from the high one in a
                // descending index): past the other bound ends the walk. A
                // NULL first column compares below both bounds: skipped
                // walking up, and it ends a walk down, where only NULLs follow.
                if (descending) {
                  if (compareLow(Key()) < 0) return -1;
                  if (!started) {
                    if (compareHigh(Key()) > 0) return 0;
                    started = inIndexOrder;
                  }
                  return 1;
                }
                if (!started) {
                  if (compareLow(Key()) < 0) return 0;
                  started = inIndexOrder;
                }
                return compareHigh(Key()) > 0 ? -1 : 1;
              },
              foundChanges);
        });
      } else {
        Restartable(bitmap, [&](bool& foundChanges) {
          CollectFromEnd(
              bitmap, true,
              [&] { return !KeyHasNull() && (compareLow(Key()) < 0 || compareHigh(Key()) > 0) ? 1 : 0; },
              foundChanges);
        });
      }
      return true;
    }
    case toIN: {
      if (condition.NumArguments() < 2) return true;
      TCVNSparseBitmap item;
      item.SetBitCount(bitmap.BitCount());
      TCVNSparseBitmap united;
      united.SetBitCount(bitmap.BitCount());
      for (int32_t i = 1; i < condition.NumArguments(); ++i) {
        TCVNExprToken* value = condition.Argument(i);
        if (value == nullptr || !MakeSearchKey(*value)) continue;
        CollectEqual(item);
        united.OrBits(item);
      }
      bitmap.Assign(united);
      return true;
    }
    case toLIKE:
    case toNOTLIKE:
      BuildLikeBitmap(bitmap, condition);
      return true;
    case toISNULL:
    case toISNOTNULL: {
      // NULL keys sort first in an ascending index and last in a descending one.
      const bool nullsFirst = !Descending();
      Restartable(bitmap, [&](bool& foundChanges) {
        if (op == toISNULL)
          CollectFromEnd(
              bitmap, nullsFirst, [&] { return Key().AllNull(FKeyValueCount) ? 1 : -1; }, foundChanges);
        else
          CollectFromEnd(
              bitmap, !nullsFirst, [&] { return KeyHasNull() ? -1 : 1; }, foundChanges);
      });
      return true;
    }
    default:
      return true;
  }
}

namespace {

// The escape character of a LIKE node: the first character of its escape
// argument's text (0 when it has none).
char16_t LikeEscape(TCVNExprToken& condition) {
  TCVNExprToken* escape =
      condition.NumArguments() > CVN_LIKE_ESCAPE ? condition.Argument(CVN_LIKE_ESCAPE) : nullptr;
  if (escape == nullptr) return 0;
  const std::u16string text = escape->Value() != nullptr && !escape->Value()->Null()
                                  ? escape->Value()->AsString()
                                  : escape->TokenConstant();
  return text.empty() ? char16_t{0} : text[0];
}

}  // namespace

void TCVNFilterIndexNavigator::BuildLikeBitmap(TCVNSparseBitmap& bitmap, TCVNExprToken& condition) {
  TCVNExprToken* patternNode = condition.Argument(CVN_LIKE_PATTERN);
  if (patternNode == nullptr || patternNode->Value() == nullptr || patternNode->Value()->Null()) return;
  const std::u16string pattern = patternNode->Value()->AsString();
  std::u16string prefix = pattern;
  const int32_t prefixLength = UnescapeTrailingChar(prefix, u'%', LikeEscape(condition));
  const bool onlyWildcards = !pattern.empty() && prefix.empty();
  const bool notLike = condition.TokenOperator() == toNOTLIKE;
  if (notLike && onlyWildcards) return;
  FKeyValueCount = 1;
  if (onlyWildcards) {
    Restartable(bitmap, [&](bool& foundChanges) {
      CollectFromEnd(
          bitmap, true, [&] { return KeyHasNull() ? 0 : 1; }, foundChanges);
    });
    return;
  }
  TCVNContainedValue key(FCharacterSet);
  key.SetDataType(CVN_TYPE_CHAR);
  key.SetAsString(prefix);
  TCVNValues values(FCharacterSet);
  values.Add(key);
  FKeyValues->Assign(values);
  FPartialLength = prefixLength;
  if (notLike) {
    Restartable(bitmap, [&](bool& foundChanges) {
      CollectFromEnd(
          bitmap, true, [&] { return !KeyHasNull() && CompareKey() != 0 ? 1 : 0; }, foundChanges);
    });
    return;
  }
  CollectEqual(bitmap);
}

bool TCVNFilterIndexNavigator::BuildPrefixBitmap(TCVNSparseBitmap& bitmap, std::u16string_view prefix) {
  bitmap.ClearBits();
  if (prefix.empty()) return true;
  FKeyValueCount = 1;
  FCaseInsensitive = false;
  TCVNContainedValue key(FCharacterSet);
  key.SetDataType(CVN_TYPE_CHAR);
  key.SetAsString(std::u16string(prefix));
  TCVNValues values(FCharacterSet);
  values.Add(key);
  FKeyValues->Assign(values);
  FPartialLength = static_cast<int32_t>(prefix.size());
  CollectEqual(bitmap);
  FPartialLength = 0;
  return true;
}

bool TCVNFilterIndexNavigator::BuildUnoptimizedBitmap(TCVNSparseBitmap& bitmap,
                                                      TCVNTokenOperator upperOperator,
                                                      TCVNExprToken& condition, bool /*wantProgress*/) {
  TCVNProgressReporter& progress = FTableManager.Progress();
  const TCVNTokenOperator op = condition.TokenOperator();
  FKeyValueCount = 1;
  FPartialLength = 0;
  FCaseInsensitive = condition.IgnoreCase();
  bool goOn = true;
  // Visits every key from the first; visit answers whether to set its rows.
  const auto walk = [&](const std::function<bool()>& visit) {
    Restartable(bitmap, [&](bool& foundChanges) {
      goOn = true;
      bool more = First(foundChanges);
      while (!foundChanges && more && RowNumber() != 0) {
        if (!KeyHasNull() && visit()) SetRowBit(bitmap);
        goOn = progress.CheckProgressInterval(0);
        if (!goOn) return;
        more = Next(foundChanges);
      }
    });
  };
  if (condition.TokenType() == ttEXTBINARY && (op == toLIKE || op == toNOTLIKE)) {
    TCVNExprToken* patternNode = condition.Argument(CVN_LIKE_PATTERN);
    if (patternNode == nullptr || patternNode->Value() == nullptr || patternNode->Value()->Null()) {
      bitmap.ClearBits();
      return true;
    }
    const std::u16string pattern = patternNode->Value()->AsString();
    const char16_t escape = LikeEscape(condition);
    TCVNExprToken* column = condition.Argument(CVN_PREDICATE_VALUE);
    const int32_t collation = column != nullptr ? column->Collation() : 0;
    walk([&] {
      const bool matches = MatchLikePattern(collation, Key()[0].AsString(), pattern, u'%', u'_', escape);
      return matches != (op == toNOTLIKE);
    });
    return goOn;
  }
  if (condition.TokenType() == ttEXTBINARY && op == toNOTIN) {
    std::vector<std::unique_ptr<TCVNContainedIndexKeyValues>> items;
    for (int32_t i = 1; i < condition.NumArguments(); ++i) {
      TCVNExprToken* item = condition.Argument(i);
      if (item == nullptr || !MakeSearchKey(*item)) continue;
      items.push_back(std::make_unique<TCVNContainedIndexKeyValues>(FCharacterSet, OwnerIndex()));
      items.back()->Assign(*FKeyValues);
    }
    FKeyValueCount = 1;
    walk([&] {
      for (const auto& item : items)
        if (Key().Compare(*item, 0, FCaseInsensitive) == 0) return false;
      return true;
    });
    return goOn;
  }
  if (op == toMIN || op == toMAX) {
    // The smallest values lie at the first key of an ascending index.
    const bool forward = (op == toMIN) != Descending();
    const bool restricted = upperOperator == toAND;
    TCVNSparseBitmap candidates;
    if (restricted) candidates.Assign(bitmap);
    int32_t found = 0;
    bool foundChanges = true;
    while (foundChanges) {
      foundChanges = false;
      found = 0;
      bool more = forward ? First(foundChanges) : Last(foundChanges);
      if (!forward && !foundChanges && RowNumber() != 0) more = true;
      while (!foundChanges && more && RowNumber() != 0) {
        if (!KeyHasNull() && (!restricted || candidates.BitSet(RowNumber()))) {
          found = RowNumber();
          break;
        }
        goOn = progress.CheckProgressInterval(0);
        if (!goOn) return false;
        more = forward ? Next(foundChanges) : Prior(foundChanges);
      }
    }
    bitmap.ClearBits();
    if (found > 0) bitmap.SetBit(found);
    return true;
  }
  return true;
}

bool TCVNFilterIndexNavigator::BuildNonDeletedBitmap(TCVNSparseBitmap& bitmap, bool /*wantProgress*/) {
  FKeyValueCount = 1;
  TCVNProgressReporter& progress = FTableManager.Progress();
  bool goOn = true;
  Restartable(bitmap, [&](bool& foundChanges) {
    goOn = true;
    bool more = First(foundChanges);
    while (!foundChanges && more && RowNumber() != 0) {
      SetRowBit(bitmap);
      goOn = progress.CheckProgressInterval(0);
      if (!goOn) return;
      more = MoveOn(true, foundChanges);
    }
  });
  return goOn;
}

bool TCVNFilterIndexNavigator::BuildOptimizedRangeBitmap(TCVNSparseBitmap& bitmap,
                                                         const TCVNValues& startKeyValues,
                                                         const TCVNValues& endKeyValues,
                                                         bool /*wantProgress*/) {
  FPartialLength = 0;
  FCaseInsensitive = false;
  TCVNContainedIndexKeyValues endKey(FCharacterSet, OwnerIndex());
  endKey.Assign(endKeyValues);
  Restartable(bitmap, [&](bool& foundChanges) {
    FKeyValues->Assign(startKeyValues);
    if (Search(*FKeyValues, 0, false, foundChanges) == -1 || foundChanges) return;
    bool more = true;
    while (!foundChanges && more && RowNumber() != 0) {
      if (Key().Compare(endKey) > 0) return;
      SetRowBit(bitmap);
      if (EoF()) return;
      more = MoveOn(true, foundChanges);
    }
  });
  return true;
}

bool TCVNFilterIndexNavigator::BuildHalfOpenRangeBitmap(TCVNSparseBitmap& bitmap, const TCVNValues* low,
                                                        const TCVNValues* high) {
  FPartialLength = 0;
  FCaseInsensitive = false;
  FKeyValueCount = 1;
  bitmap.ClearBits();
  const bool descending = Descending();
  TCVNContainedIndexKeyValues lowKey(FCharacterSet, OwnerIndex());
  TCVNContainedIndexKeyValues highKey(FCharacterSet, OwnerIndex());
  if (low != nullptr) lowKey.Assign(*low);
  if (high != nullptr) highKey.Assign(*high);
  TKeyComparer compareLow(lowKey, 0, false, descending);
  TKeyComparer compareHigh(highKey, 0, false, descending);
  Restartable(bitmap, [&](bool& foundChanges) {
    if (low != nullptr && !descending) {
      // Up from the low bound (NULL keys sort first, before it).
      FKeyValues->Assign(lowKey);
      CollectFromSearch(
          bitmap,
          [&] {
            if (KeyHasNull() || compareLow(Key()) < 0) return 0;
            return high != nullptr && compareHigh(Key()) >= 0 ? -1 : 1;
          },
          foundChanges);
    } else if (low != nullptr) {
      // Down from the highest value of a descending index to the low bound.
      CollectFromEnd(
          bitmap, true,
          [&] {
            if (KeyHasNull() || compareLow(Key()) < 0) return -1;
            return high != nullptr && compareHigh(Key()) >= 0 ? 0 : 1;
          },
          foundChanges);
    } else {
      // Up from the lowest value to the high bound, NULL keys skipped.
      CollectFromEnd(
          bitmap, !descending,
          [&] {
            if (KeyHasNull()) return 0;
            return high != nullptr && compareHigh(Key()) >= 0 ? -1 : 1;
          },
          foundChanges);
    }
  });
  return true;
}

int32_t TCVNFilterIndexNavigator::CountOptimized(TCVNExprToken& condition) {
  struct TUnlock {
    TCVNCursorTableManager& Table;
    ~TUnlock() {
      try {
        Table.UnlockReadObject();
      } catch (...) {
        // An estimate raises nothing of its own.
      }
    }
  } unlock{FTableManager};
  FPartialLength = condition.PartialLength();
  FCaseInsensitive = condition.IgnoreCase();
  const TCVNTokenOperator op = condition.TokenOperator();
  const int32_t rows = GetRowCount();
  // Positions before and after the keys equal to the search key, each a
  // descent of the index: only the ones asked for (not null) are taken.
  const auto positions = [&](int32_t* before, int32_t* after) {
    bool foundChanges = true;
    while (foundChanges) {
      foundChanges = false;
      if (before != nullptr)
        *before = GetRowCountEstimate(*FKeyValues, FPartialLength, FCaseInsensitive, foundChanges);
      if (after != nullptr && !foundChanges)
        *after = GetNextRowCountEstimate(*FKeyValues, FPartialLength, FCaseInsensitive, foundChanges);
    }
  };
  int32_t count = 0;
  int32_t before = 0;
  int32_t after = 0;
  if (condition.TokenType() == ttBINARY) {
    TCVNExprToken* right = condition.RightToken();
    if (right == nullptr || !MakeSearchKey(*right)) return 0;
    const bool high = Descending();
    // Which of the two positions the count below reads.
    const bool needsBefore = op == toEQ || op == toNE || (op == toGE && !high) || (op == toGT && high) ||
                             (op == toLE && high) || (op == toLT && !high);
    const bool needsAfter = op == toEQ || op == toNE || (op == toGE && high) || (op == toGT && !high) ||
                            (op == toLE && !high) || (op == toLT && high);
    positions(needsBefore ? &before : nullptr, needsAfter ? &after : nullptr);
    switch (op) {
      case toEQ:
        count = after - before;
        break;
      case toNE:
        count = before + rows - after;
        break;
      case toGE:
        count = high ? after : rows - before;
        break;
      case toGT:
        count = high ? before : rows - after;
        break;
      case toLE:
        count = high ? rows - before : after;
        break;
      case toLT:
        count = high ? rows - after : before;
        break;
      default:
        count = rows;
    }
  } else if (condition.TokenType() == ttEXTBINARY && op == toIN) {
    for (int32_t i = 1; i < condition.NumArguments(); ++i) {
      TCVNExprToken* value = condition.Argument(i);
      if (value == nullptr || !MakeSearchKey(*value)) continue;
      positions(&before, &after);
      count += after - before;
    }
  } else if (condition.TokenType() == ttEXTBINARY && (op == toBETWEEN || op == toNOTBETWEEN)) {
    TCVNExprToken* low = condition.Argument(CVN_BETWEEN_LOW);
    TCVNExprToken* high = condition.Argument(CVN_BETWEEN_HIGH);
    if (low == nullptr || high == nullptr || !MakeSearchKey(Descending() ? *high : *low)) return 0;
    // Where the keys from the first bound start, and where the keys up to
    // the second one end.
    int32_t first = 0;
    positions(&first, nullptr);
    if (!MakeSearchKey(Descending() ? *low : *high)) return 0;
    int32_t last = 0;
    positions(nullptr, &last);
    count = op == toBETWEEN ? last - first : first + rows - last;
  } else {
    count = rows;
  }
  if (count < 0) count = IndexManager().AverageExternalKeys();
  return count;
}

// ---- CONTAINS ----------------------------------------------------------------------------

bool TCVNFilterIndexNavigator::SetWordKey(const TCVNWord& word) {
  std::u16string text = word.Value();
  FPartialLength = 0;
  if (word.ContainsEndingWildCard() && !text.empty()) {
    text.pop_back();
    if (text.empty()) return false;
    FPartialLength = static_cast<int32_t>(text.size());
  }
  TCVNContainedValue key(FCharacterSet);
  key.SetDataType(CVN_TYPE_CHAR);
  key.SetAsString(text);
  TCVNValues values(FCharacterSet);
  values.Add(key);
  FKeyValues->Assign(values);
  FKeyValueCount = 1;
  return true;
}

void TCVNFilterIndexNavigator::CollectWord(TCVNSparseBitmap& bitmap, const TCVNWord& word) {
  if (SetWordKey(word)) {
    CollectEqual(bitmap);
    return;
  }
  Restartable(bitmap, [&](bool& foundChanges) {
    CollectFromEnd(
        bitmap, true, [&] { return KeyHasNull() ? 0 : 1; }, foundChanges);
  });
}

void TCVNFilterIndexNavigator::CombineWordBitmap(TCVNSparseBitmap& bitmap, const TCVNSparseBitmap& word,
                                                 int32_t index, TCVNTokenOperator op) {
  if (index == 0)
    bitmap.Assign(word);
  else if (op == toCONTAINSANY || op == toNOTCONTAINSANY)
    bitmap.OrBits(word);
  else
    bitmap.AndBits(word);
}

bool TCVNFilterIndexNavigator::BuildOptimizedContainsBitmap(TCVNSparseBitmap& bitmap,
                                                            TCVNExprToken& condition,
                                                            const TCVNWordList& searchWords,
                                                            bool /*wantProgress*/) {
  FCaseInsensitive = condition.IgnoreCase();
  const TCVNTokenOperator op = condition.TokenOperator();
  const int32_t bitCount = bitmap.BitCount();
  bitmap.ClearBits();
  TCVNSparseBitmap item;
  item.SetBitCount(bitCount);
  for (int32_t i = 0; i < searchWords.NumWords(); ++i) {
    CollectWord(item, searchWords.Words(i));
    CombineWordBitmap(bitmap, item, i, op);
  }
  bitmap.SetBitCount(bitCount);
  return true;
}

bool TCVNFilterIndexNavigator::BuildUnoptimizedContainsBitmap(TCVNSparseBitmap& bitmap,
                                                              TCVNExprToken& condition,
                                                              const TCVNWordList& searchWords,
                                                              bool /*wantProgress*/) {
  if (searchWords.NumWords() == 0) return true;
  TCVNProgressReporter& progress = FTableManager.Progress();
  const TCVNTokenOperator op = condition.TokenOperator();
  const int32_t bitCount = bitmap.BitCount();
  bitmap.ClearBits();
  FKeyValueCount = 1;
  TCVNSparseBitmap item;
  item.SetBitCount(bitCount);
  bool goOn = true;
  for (int32_t i = 0; i < searchWords.NumWords() && goOn; ++i) {
    const TCVNLikePattern pattern(searchWords.Words(i).Value(), u'*', 0, 0);
    Restartable(item, [&](bool& foundChanges) {
      goOn = true;
      bool more = First(foundChanges);
      while (!foundChanges && more && RowNumber() != 0) {
        const TCVNValue& word = Key()[0];
        if (!KeyHasNull() && pattern.Match(word.Collation(), word.AsString())) SetRowBit(item);
        goOn = progress.CheckProgressInterval(0);
        if (!goOn) return;
        more = Next(foundChanges);
      }
    });
    CombineWordBitmap(bitmap, item, i, op);
  }
  bitmap.SetBitCount(bitCount);
  return goOn;
}

int32_t TCVNFilterIndexNavigator::CountOptimizedContains(TCVNExprToken& condition,
                                                         const TCVNWordList& searchWords) {
  struct TUnlock {
    TCVNCursorTableManager& Table;
    ~TUnlock() {
      try {
        Table.UnlockReadObject();
      } catch (...) {
        // An estimate raises nothing of its own.
      }
    }
  } unlock{FTableManager};
  FCaseInsensitive = condition.IgnoreCase();
  int32_t count = 0;
  for (int32_t i = 0; i < searchWords.NumWords(); ++i) {
    if (!SetWordKey(searchWords.Words(i))) {
      count += GetRowCount();
      continue;
    }
    int32_t before = 0;
    int32_t after = 0;
    bool foundChanges = true;
    while (foundChanges) {
      before = GetRowCountEstimate(*FKeyValues, FPartialLength, FCaseInsensitive, foundChanges);
      if (!foundChanges)
        after = GetNextRowCountEstimate(*FKeyValues, FPartialLength, FCaseInsensitive, foundChanges);
    }
    count += after - before;
  }
  if (count < 0) count = IndexManager().AverageExternalKeys();
  return count;
}

int32_t TCVNFilterIndexNavigator::CountUnoptimized(TCVNExprToken& /*condition*/) { return GetRowCount(); }

}  // namespace cvn
