#include "engine/storage/files/cvnfilelocks.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace cvn {

namespace {

auto FirstAtOrAfter(std::vector<TCVNFileLock>& Locks, int64_t Offset) {
  return std::lower_bound(Locks.begin(), Locks.end(), Offset,
                          [](const TCVNFileLock& Lock, int64_t Value) { return Lock.BeginOffset() < Value; });
}

}  // namespace

bool TCVNFileLockList::Lock(int64_t Offset, int64_t LockLength) {
  if (Offset < 0 || LockLength < 1 || LockLength > std::numeric_limits<int64_t>::max() - Offset) {
    throw std::invalid_argument("A byte-range lock needs an offset of 0 or more and a length of 1 or more");
  }
  const int64_t end = Offset + LockLength - 1;
  auto at = FirstAtOrAfter(FLocks, Offset);
  if (at != FLocks.end() && at->BeginOffset() <= end) return false;                // begins inside the range
  if (at != FLocks.begin() && std::prev(at)->EndOffset() >= Offset) return false;  // reaches into it
  FLocks.insert(at, TCVNFileLock(Offset, LockLength));
  return true;
}

bool TCVNFileLockList::Unlock(int64_t Offset, TCVNFileLock* Released) {
  auto at = FirstAtOrAfter(FLocks, Offset);
  if (at == FLocks.end() || at->BeginOffset() != Offset) return false;
  if (Released != nullptr) *Released = *at;
  FLocks.erase(at);
  return true;
}

}  // namespace cvn
