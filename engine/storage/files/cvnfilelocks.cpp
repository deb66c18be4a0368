#include "engine/storage/files/cvnfilelocks.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace cvn {

namespace {

// The first lock of First .. Last (ascending) that begins at Offset or later.
template <typename TIterator>
TIterator FirstAtOrAfter(TIterator first, TIterator last, int64_t offset) {
  return std::lower_bound(first, last, offset,
                          [](const TCVNFileLock& lock, int64_t value) { return lock.BeginOffset() < value; });
}

template <typename TLocks>
auto FirstAtOrAfter(TLocks& locks, int64_t offset) {
  return FirstAtOrAfter(locks.begin(), locks.end(), offset);
}

}  // namespace

bool TCVNFileLockList::Lock(int64_t offset, int64_t lockLength) {
  if (offset < 0 || lockLength < 1 || lockLength > std::numeric_limits<int64_t>::max() - offset) {
    throw std::invalid_argument("A byte-range lock needs an offset of 0 or more and a length of 1 or more");
  }
  const int64_t end = offset + lockLength - 1;
  auto at = FirstAtOrAfter(FLocks, offset);
  if (at != FLocks.end() && at->BeginOffset() <= end) return false;                // begins inside the range
  if (at != FLocks.begin() && std::prev(at)->EndOffset() >= offset) return false;  // reaches into it
  FLocks.insert(at, TCVNFileLock(offset, lockLength));
  return true;
}

bool TCVNFileLockList::Unlock(int64_t offset, TCVNFileLock* released) {
  auto at = FirstAtOrAfter(FLocks, offset);
  if (at == FLocks.end() || at->BeginOffset() != offset) return false;
  if (released != nullptr) *released = *at;
  FLocks.erase(at);
  return true;
}

bool TCVNFileLockList::LockRun(int64_t offset, int64_t count) {
  if (offset < 0 || count < 1 || count > std::numeric_limits<int64_t>::max() - offset) {
    throw std::invalid_argument("A run of byte locks needs an offset of 0 or more and a count of 1 or more");
  }
  const int64_t end = offset + count - 1;
  auto at = FirstAtOrAfter(FLocks, offset);
  if (at != FLocks.end() && at->BeginOffset() <= end) return false;
  if (at != FLocks.begin() && std::prev(at)->EndOffset() >= offset) return false;
  const auto index = at - FLocks.begin();
  FLocks.insert(at, static_cast<size_t>(count), TCVNFileLock(offset, 1));
  for (int64_t i = 1; i < count; ++i) FLocks[static_cast<size_t>(index + i)] = TCVNFileLock(offset + i, 1);
  return true;
}

bool TCVNFileLockList::UnlockRun(int64_t offset, int64_t count) {
  if (count < 1) return false;
  auto first = FirstAtOrAfter(FLocks, offset);
  if (FLocks.end() - first < count) return false;
  // Sorted and without overlaps: the run is held exactly when the next Count
  // locks are the bytes Offset, Offset + 1, ... one by one.
  for (int64_t i = 0; i < count; ++i) {
    const TCVNFileLock& lock = first[i];
    if (lock.BeginOffset() != offset + i || lock.ByteLength() != 1) return false;
  }
  FLocks.erase(first, first + count);
  return true;
}

bool TCVNFileLockList::UnlockRuns(const std::vector<TCVNByteRun>& runs) {
  // Checked first, all of them, so that a failure releases nothing; the
  // runs are ascending, so each search starts where the last run ended.
  std::vector<size_t> firsts;
  firsts.reserve(runs.size());
  auto from = FLocks.begin();
  int64_t previousEnd = -1;
  for (const TCVNByteRun& run : runs) {
    if (run.Count < 1 || run.Offset <= previousEnd) return false;
    auto first = FirstAtOrAfter(from, FLocks.end(), run.Offset);
    if (FLocks.end() - first < run.Count) return false;
    for (int64_t i = 0; i < run.Count; ++i) {
      const TCVNFileLock& lock = first[i];
      if (lock.BeginOffset() != run.Offset + i || lock.ByteLength() != 1) return false;
    }
    firsts.push_back(static_cast<size_t>(first - FLocks.begin()));
    from = first + run.Count;
    previousEnd = run.Offset + run.Count - 1;
  }
  // One compaction instead of an erase (and a move of the rest) per run.
  size_t kept = firsts.empty() ? FLocks.size() : firsts[0];
  for (size_t r = 0; r < runs.size(); ++r) {
    const size_t next = r + 1 < runs.size() ? firsts[r + 1] : FLocks.size();
    for (size_t i = firsts[r] + static_cast<size_t>(runs[r].Count); i < next; ++i) FLocks[kept++] = FLocks[i];
  }
  FLocks.resize(kept, TCVNFileLock(0, 1));
  return true;
}

bool TCVNFileLockList::AnyHeld(int64_t offset, int64_t length) const {
  if (length < 1) return false;
  const int64_t end = offset + length - 1;
  auto at = FirstAtOrAfter(FLocks, offset);
  if (at != FLocks.end() && at->BeginOffset() <= end) return true;
  return at != FLocks.begin() && std::prev(at)->EndOffset() >= offset;
}

}  // namespace cvn
