#include "engine/storage/rows/cvnrowlocks.h"

#include <stdexcept>

namespace cvn {

TCVNRowLocks::TCVNRowLocks() : FLocks(true, true, 0) { FLocks.SetBitCount(2147483647); }

void TCVNRowLocks::Add(TCVNBaseObject* lockOwner, int32_t rowNumber, bool keepTransaction) {
  if (rowNumber < 1) throw std::invalid_argument("row numbers start at 1");
  if (FLocks.BitSet(rowNumber)) return;
  auto* lock = new TCVNRowLock(lockOwner, keepTransaction);  // the bitmap owns it
  try {
    FLocks.SetBit(rowNumber, lock, true);
  } catch (...) {
    delete lock;
    throw;
  }
}

void TCVNRowLocks::AddRowLock(int32_t rowNumber, TCVNRowLock* rowLockToAdd) {
  if (rowNumber < 1) throw std::invalid_argument("row numbers start at 1");
  FLocks.SetBit(rowNumber, rowLockToAdd, true);
}

bool TCVNRowLocks::Find(int32_t rowNumber, TCVNRowLock*& rowLock) const noexcept {
  TCVNBaseObject* stored = nullptr;
  const bool found = FLocks.BitSet(rowNumber, stored);
  rowLock = found ? static_cast<TCVNRowLock*>(stored) : nullptr;
  return found;
}

bool TCVNRowLocks::FindNext(int32_t& rowNumber) const noexcept { return FLocks.NextBitSet(rowNumber); }

bool TCVNRowLocks::FindNext(int32_t& rowNumber, TCVNRowLock*& rowLock) const noexcept {
  TCVNBaseObject* stored = nullptr;
  const bool found = FLocks.NextBitSet(rowNumber, stored);
  rowLock = found ? static_cast<TCVNRowLock*>(stored) : nullptr;
  return found;
}

TCVNRowLock* TCVNRowLocks::Delete(int32_t rowNumber) noexcept {
  TCVNRowLock* lock = nullptr;
  if (!Find(rowNumber, lock)) return nullptr;
  FLocks.ClearBit(rowNumber, false);
  return lock;
}

void TCVNRowLocks::Remove(int32_t rowNumber) noexcept { FLocks.ClearBit(rowNumber, true); }

void TCVNRowLocks::RemoveAll() noexcept { FLocks.ClearBits(); }

}  // namespace cvn
