#include "engine/storage/files/cvnfilelocks.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace cvn {

namespace {

auto FirstAtOrAfter(std::vector<TCVNFileLock>& locks, int64_t offset) {
  return std::lower_bound(locks.begin(), locks.end(), offset,
                          [](const TCVNFileLock& lock, int64_t value) { return lock.BeginOffset() < value; });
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

}  // namespace cvn
