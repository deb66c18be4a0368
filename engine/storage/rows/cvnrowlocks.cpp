/*
 * Keeps a set of row numbers, each with an optional lock object, in one of two containers: a
 * sorted vector of up to 64 entries or, after Spill, a sparse bitmap. FSpilled says which one
 * holds the rows, and FCount counts them for both. The set owns the objects stored in it; Delete
 * passes a row's object to the caller. Remove and HandOver build on Delete and park the object in
 * FSpare, where the next Put picks it up.
 */
#include "engine/storage/rows/cvnrowlocks.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>

namespace cvn {

namespace {

// Rows kept in the sorted list before the set moves into the bitmap: one
// row appended in a transaction takes the next 32 with it.
constexpr size_t kSmallLocks = 64;

}  // namespace

TCVNRowLocks::TCVNRowLocks() : FLocks(true, true, 0) { FLocks.SetBitCount(2147483647); }

// The list holds raw pointers, which the vector would not free by itself.
TCVNRowLocks::~TCVNRowLocks() { FreeSmall(); }

// Gives the row's own entry or, when it is absent, the place where it belongs, which may be the
// end; callers must compare the row number before using it.
TCVNRowLocks::TSmallLocks::const_iterator TCVNRowLocks::SmallAt(int32_t rowNumber) const noexcept {
  return std::lower_bound(FSmall.begin(), FSmall.end(), rowNumber,
                          [](const auto& item, int32_t row) { return item.first < row; });
}

void TCVNRowLocks::FreeSmall() noexcept {
  for (auto& item : FSmall) delete item.second;
  FSmall.clear();
}

void TCVNRowLocks::Spill() {
  // Every object is in the bitmap before the list forgets it; out of memory
  // half-way, the list keeps them all.
  size_t moved = 0;
  try {
    for (; moved < FSmall.size(); ++moved) FLocks.SetBit(FSmall[moved].first, FSmall[moved].second, true);
  } catch (...) {
    // The false keeps the objects alive: the list still owns them, and its pointers would dangle
    // otherwise.
    for (size_t i = 0; i < moved; ++i) FLocks.ClearBit(FSmall[i].first, false);
    throw;
  }
  // Only the pointers are dropped. FreeSmall here would delete objects that the bitmap now owns.
  FSmall.clear();
  FSpilled = true;
}

void TCVNRowLocks::Add(TCVNBaseObject* lockOwner, int32_t rowNumber, bool keepTransaction) {
  if (rowNumber < 1) throw std::invalid_argument("row numbers start at 1");
  // This also holds for a row that AddRows stored without an object: it stays so, and lockOwner is
  // not recorded.
  if (Find(rowNumber)) return;
  Put(lockOwner, rowNumber, keepTransaction);
}

void TCVNRowLocks::Put(TCVNBaseObject* lockOwner, int32_t rowNumber, bool keepTransaction) {
  std::unique_ptr<TCVNRowLock> lock = std::move(FSpare);
  if (lock) {
    lock->SetOwner(lockOwner);
    lock->SetKeepTransaction(keepTransaction);
  } else {
    lock = std::make_unique<TCVNRowLock>(lockOwner, keepTransaction);
  }
  // Until AddRowLock succeeds, the object belongs to this method; on failure it goes back to the
  // spare.
  try {
    AddRowLock(rowNumber, lock.get());
  } catch (...) {
    FSpare = std::move(lock);
    throw;
  }
  lock.release();  // the set owns it now
}

void TCVNRowLocks::HandOver(int32_t rowNumber, TCVNRowLocks& to) {
  // Added there first: out of memory, the row stays here.
  to.AddRowLock(rowNumber, nullptr);
  // The other set has the row by now, even if this one never held it. It must be a different set,
  // or the row just added would be deleted here.
  TCVNRowLock* lock = Delete(rowNumber);
  if (lock != nullptr) FSpare.reset(lock);
}

void TCVNRowLocks::AddRows(int32_t firstRow, int32_t count) {
  // The last row, firstRow + count - 1, must fit an int32_t; the limit is subtracted from so that
  // the check itself cannot overflow. From row 2147483647 a count of 1 is the largest accepted.
  if (firstRow < 1 || count < 1 || count > std::numeric_limits<int32_t>::max() - firstRow + 1)
    throw std::invalid_argument("row numbers start at 1");
  // FindNext looks strictly after its argument, hence the start one row earlier. For rows 10 to
  // 12, a next held row of 12 overlaps (2 < 3) and 13 does not.
  int32_t held = firstRow - 1;
  if (FindNext(held) && held - firstRow < count) {
    // Rows in the set already keep theirs, one by one.
    for (int32_t i = 0; i < count; ++i)
      if (!Find(firstRow + i)) AddRowLock(firstRow + i, nullptr);
    return;
  }
  if (!FSpilled && FSmall.size() + static_cast<size_t>(count) <= kSmallLocks) {
    // Reserved before the position is taken, since growing the vector would invalidate the
    // iterator.
    FSmall.reserve(kSmallLocks);
    const auto at = FSmall.begin() + (SmallAt(firstRow) - FSmall.cbegin());
    // No held row lies within the run, so one gap at this place, numbered below, keeps the list
    // sorted.
    FSmall.insert(at, static_cast<size_t>(count), {0, nullptr});
    const auto first = static_cast<size_t>(at - FSmall.begin());
    for (int32_t i = 0; i < count; ++i) FSmall[first + static_cast<size_t>(i)].first = firstRow + i;
    FCount += count;
    return;
  }
  // With 40 rows held, 24 more still fit the list, while 25 move the set into the bitmap.
  if (!FSpilled) Spill();
  FLocks.SetBitRun(firstRow, count);
  FCount += count;
}

std::vector<std::pair<int32_t, int32_t>> TCVNRowLocks::Runs() const {
  std::vector<std::pair<int32_t, int32_t>> runs;
  // Relies on rows arriving in ascending order: 3, 4, 5, 9 give the runs (3, 3) and (9, 1).
  const auto extend = [&runs](int32_t rowNumber) {
    if (!runs.empty() && runs.back().first + runs.back().second == rowNumber)
      ++runs.back().second;
    else
      runs.emplace_back(rowNumber, 1);
  };
  if (!FSpilled) {
    for (const auto& item : FSmall) extend(item.first);
    return runs;
  }
  TCVNSparseBitmapFinger finger;
  int32_t rowNumber = 0;
  while (FLocks.NextBitSet(rowNumber, finger)) extend(rowNumber);
  return runs;
}

void TCVNRowLocks::AddRowLock(int32_t rowNumber, TCVNRowLock* rowLockToAdd) {
  if (rowNumber < 1) throw std::invalid_argument("row numbers start at 1");
  if (!FSpilled) {
    const auto at = SmallAt(rowNumber);
    if (at != FSmall.end() && at->first == rowNumber) {
      // Replaced, as the bitmap replaces a stored object.
      TCVNRowLock* existing = at->second;
      FSmall[static_cast<size_t>(at - FSmall.begin())].second = rowLockToAdd;
      // Storing the same object again must not free it.
      if (existing != rowLockToAdd) delete existing;
      return;
    }
    if (FSmall.size() < kSmallLocks) {
      FSmall.emplace(at, rowNumber, rowLockToAdd);
      ++FCount;
      return;
    }
    // The list is full with 64 rows, so a 65th moves them all and is itself stored in the bitmap.
    Spill();
  }
  // Only a newly set bit counts; replacing the object of a held row leaves the count alone.
  if (FLocks.SetBit(rowNumber, rowLockToAdd, true)) ++FCount;
}

bool TCVNRowLocks::Find(int32_t rowNumber) const noexcept {
  TCVNRowLock* lock = nullptr;
  return Find(rowNumber, lock);
}

bool TCVNRowLocks::Find(int32_t rowNumber, TCVNRowLock*& rowLock) const noexcept {
  if (!FSpilled) {
    const auto at = SmallAt(rowNumber);
    const bool found = at != FSmall.end() && at->first == rowNumber;
    rowLock = found ? at->second : nullptr;
    return found;
  }
  TCVNBaseObject* stored = nullptr;
  const bool found = FLocks.BitSet(rowNumber, stored);
  rowLock = found ? static_cast<TCVNRowLock*>(stored) : nullptr;
  return found;
}

bool TCVNRowLocks::FindNext(int32_t& rowNumber) const noexcept {
  TCVNRowLock* lock = nullptr;
  return FindNext(rowNumber, lock);
}

bool TCVNRowLocks::FindNext(int32_t& rowNumber, TCVNRowLock*& rowLock) const noexcept {
  if (!FSpilled) {
    // upper_bound, unlike SmallAt, skips the row itself, so that a loop feeding each result back
    // in moves forward.
    const auto at = std::upper_bound(FSmall.begin(), FSmall.end(), rowNumber,
                                     [](int32_t row, const auto& item) { return row < item.first; });
    if (at == FSmall.end()) {
      rowLock = nullptr;
      return false;
    }
    rowNumber = at->first;
    rowLock = at->second;
    return true;
  }
  TCVNBaseObject* stored = nullptr;
  const bool found = FLocks.NextBitSet(rowNumber, stored);
  rowLock = found ? static_cast<TCVNRowLock*>(stored) : nullptr;
  return found;
}

TCVNRowLock* TCVNRowLocks::Delete(int32_t rowNumber) noexcept {
  TCVNRowLock* lock = nullptr;
  if (!Find(rowNumber, lock)) return nullptr;
  if (FSpilled) {
    FLocks.ClearBit(rowNumber, false);
    // Both containers are empty at this point, so the switch moves nothing. A spilled set that
    // only shrinks stays in the bitmap until its last row goes.
    if (--FCount == 0) FSpilled = false;
  } else {
    FSmall.erase(SmallAt(rowNumber));
    --FCount;
  }
  return lock;
}

void TCVNRowLocks::Remove(int32_t rowNumber) noexcept {
  TCVNRowLock* lock = Delete(rowNumber);
  // At most one spare is kept; reset frees an earlier one. A row without an object leaves the
  // spare in place.
  if (lock != nullptr) FSpare.reset(lock);
}

void TCVNRowLocks::RemoveAll() noexcept {
  // Both containers are cleared without asking which is in use. FSpare is left for the next Put.
  FLocks.ClearBits();
  FreeSmall();
  FCount = 0;
  FSpilled = false;
}

}  // namespace cvn
