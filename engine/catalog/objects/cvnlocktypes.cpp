/*
 * Works out the byte range and table entry of each lock by plain arithmetic on the lock type and,
 * for slotted objects, the lock slot; no state is kept. RootSpace serves the configuration, event
 * log and catalog, and SlotSpace the objects with only shared and exclusive locks. Databases and
 * tables have their own formulas because a database's transaction and read/write ranges
 * deliberately span those of all its tables. LowestFreeLockSlot finds a slot number for a new
 * object among those already held.
 */
#include "engine/catalog/objects/cvnlocktypes.h"

#include "engine/foundation/containers/cvnbitmap.h"

namespace cvn {

namespace {

constexpr int64_t kSlotSize = 4096;

bool IsSharedOrExclusive(TCVNLockType lockType) noexcept {
  return lockType == ltShared || lockType == ltExclusive;
}
bool IsReadOrWrite(TCVNLockType lockType) noexcept { return lockType == ltRead || lockType == ltWrite; }

// The shared/exclusive range of slot S of one kind of object: S * 4096 + base,
// 4096 bytes, table entry S + indexBase.
TCVNLockSpace SlotSpace(int32_t lockSlot, int32_t maxSlot, TCVNLockType lockType, int64_t base,
                        int32_t indexBase) noexcept {
  if (!IsSharedOrExclusive(lockType) || lockSlot < 1 || lockSlot > maxSlot) return {};
  // User slot 1 gives 1 * 4096 + 8194 = 12290, the byte after the event log's read/write range
  // (8194 to 12289), and entry 1 + 3 = 4. The product is 64-bit because kSlotSize is.
  return {lockSlot * kSlotSize + base, kSlotSize, lockSlot + indexBase};
}

// A root object's transaction byte and the read/write range right after it.
TCVNLockSpace RootSpace(TCVNLockType lockType, int64_t transactionOffset, int32_t transactionIndex) noexcept {
  if (lockType == ltTransaction) return {transactionOffset, 1, transactionIndex};
  // For the configuration (4096, entry 0) this is 4097 to 8192, entry 1, so the event log's
  // transaction byte can follow at 8193.
  if (IsReadOrWrite(lockType)) return {transactionOffset + 1, kSlotSize, transactionIndex + 1};
  return {};
}

}  // namespace

std::u16string_view LockTypeName(TCVNLockType lockType) noexcept {
  switch (lockType) {
    case ltShared:
      return u"shared";
    case ltExclusive:
      return u"exclusive";
    case ltRead:
      return u"read";
    case ltWrite:
      return u"write";
    case ltTransaction:
      return u"transaction";
    default:
      return u"none";
  }
}

TCVNLockSpace ConfigLockSpace(TCVNLockType lockType) noexcept { return RootSpace(lockType, 4096, 0); }

TCVNLockSpace LogLockSpace(TCVNLockType lockType) noexcept { return RootSpace(lockType, 8193, 2); }

TCVNLockSpace CatalogLockSpace(TCVNLockType lockType) noexcept { return RootSpace(lockType, 8192, 1); }

TCVNLockSpace UserLockSpace(int32_t lockSlot, TCVNLockType lockType) noexcept {
  return SlotSpace(lockSlot, CVN_MAX_LOCK_SLOT, lockType, 8194, 3);
}

TCVNLockSpace JobLockSpace(int32_t lockSlot, TCVNLockType lockType) noexcept {
  return SlotSpace(lockSlot, CVN_MAX_LOCK_SLOT, lockType, 16785410, 4099);
}

TCVNLockSpace StoreLockSpace(int32_t lockSlot, TCVNLockType lockType) noexcept {
  return SlotSpace(lockSlot, CVN_MAX_LOCK_SLOT, lockType, 33562626, 8195);
}

TCVNLockSpace ModuleLockSpace(int32_t lockSlot, TCVNLockType lockType) noexcept {
  return SlotSpace(lockSlot, CVN_MAX_MODULE_LOCK_SLOT, lockType, 50339842, 12291);
}

TCVNLockSpace DatabaseLockSpace(TCVNLockType lockType) noexcept {
  if (IsSharedOrExclusive(lockType)) return {4096, kSlotSize, 0};
  // Runs from table slot 1's first byte, 16793601, to slot 4096's last, 33570816, so one lock here
  // meets the read/write lock of any table. A change to the table formulas must be matched here.
  if (IsReadOrWrite(lockType)) return {16793601, 16777216, 8195};
  if (lockType == ltTransaction) return {16789505, kSlotSize, 4099};
  return {};
}

TCVNLockSpace TableLockSpace(int32_t lockSlot, TCVNLockType lockType) noexcept {
  if (lockSlot < 1 || lockSlot > CVN_MAX_LOCK_SLOT) return {};
  if (IsSharedOrExclusive(lockType)) return {lockSlot * kSlotSize + 8193, kSlotSize, lockSlot + 2};
  if (IsReadOrWrite(lockType)) return {lockSlot * kSlotSize + 16789505, kSlotSize, lockSlot + 8194};
  // Slot 1 lies at 16789505 and slot 4096 at 16793600: together exactly the 4096 bytes of the
  // database's transaction range.
  if (lockType == ltTransaction) return {lockSlot + int64_t{16789504}, 1, lockSlot + 4098};
  return {};
}

TCVNLockSpace RoutineLockSpace(int32_t lockSlot, TCVNLockType lockType) noexcept {
  return SlotSpace(lockSlot, CVN_MAX_LOCK_SLOT, lockType, 33566721, 12290);
}

int32_t LowestFreeLockSlot(std::span<const int32_t> heldSlots, int32_t maxSlot) {
  if (maxSlot < 1) return 0;
  TCVNBitmap held;
  held.SetBitCount(maxSlot);
  for (int32_t slot : heldSlots)
    if (slot >= 1 && slot <= maxSlot) held.SetBit(slot);
  // Held slots 1, 2, 2 and 4 with maxSlot 4 give 3; the repeated 2 only sets its bit again.
  int32_t slot = 0;
  return held.NextBitClear(slot) ? slot : 0;
}

}  // namespace cvn
