/*
 * Hands out integer handles for objects and finds, walks, locks and frees the objects by them. A
 * bitmap records which handles are in use, a pointer array indexed by handle holds the objects,
 * and a parallel array holds write locks made on demand. Storing goes through PutObject, which
 * grows both arrays before the bit is set, so a failed allocation leaves the handle free. With a
 * numbering table set, that table picks the handle and this one stores the object under the same
 * number. FLockSection covers what the locking calls read, not the bitmap or the pointers.
 */
#include "engine/foundation/containers/cvnhandles.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/platform/cvnsync.h"

namespace cvn {

TCVNHandleObjects::TCVNHandleObjects(int32_t maximumSize, bool objectsAreLockable)
    : FLockableObjects(objectsAreLockable), FObjectExpandCount(maximumSize / 16) {
  // The lower bound keeps the growth step, maximumSize / 16, at 1 or more; a size of 100 gives 6.
  // The upper bound keeps handle + 1, the count needed to store the highest handle, within
  // int32_t.
  if (maximumSize < 16 || maximumSize == INT32_MAX)
    throw std::invalid_argument("Handle objects container size (" + std::to_string(maximumSize) +
                                ") outside 16..2147483646");
  FHandles.SetBitCount(maximumSize);
}

TCVNHandleObjects::~TCVNHandleObjects() {
  FreeObjects();
  FreeObjectLocks();
}

// Capacity moves in whole steps: with a step of 6, storing handle 6 needs 7 entries and makes room
// for 12. FObjectCapacity is raised last, so a resize that throws is tried again by the next call.
void TCVNHandleObjects::GrowObjects(int32_t count) {
  const int32_t capacity = RoundUpToMultiple(count, FObjectExpandCount);
  if (capacity <= FObjectCapacity) return;
  FObjects.resize(static_cast<size_t>(capacity), nullptr);
  // LockObject and UnlockObject index the lock array from other threads, and a resize may move its
  // entries. They do not read FObjects, which is therefore resized before the section is entered.
  std::lock_guard<std::mutex> guard(FLockSection);
  if (FLockableObjects) FObjectLocks.resize(static_cast<size_t>(capacity));
  FObjectCapacity = capacity;
}

void TCVNHandleObjects::SetNumObjects(int32_t value) {
  if (value <= FNumObjects) return;
  // Growing comes first because the locking calls take a handle below FNumObjects as proof that
  // its lock entry exists.
  GrowObjects(value);
  std::lock_guard<std::mutex> guard(FLockSection);
  FNumObjects = value;
}

void TCVNHandleObjects::PutObject(int32_t index, TCVNHandleObject* object, bool freeExisting) {
  if (object != nullptr) {
    if (index < FNumObjects && freeExisting) {
      TCVNHandleObject* existing = FObjects[static_cast<size_t>(index)];
      // The slot is emptied before the delete, so a destructor that looks itself up gets nullptr.
      FObjects[static_cast<size_t>(index)] = nullptr;
      if (existing != object) delete existing;
    }
    SetNumObjects(index + 1);
    FObjects[static_cast<size_t>(index)] = object;
  } else if (index < FNumObjects) {
    TCVNHandleObject* existing = FObjects[static_cast<size_t>(index)];
    FObjects[static_cast<size_t>(index)] = nullptr;
    if (freeExisting) delete existing;
  }
}

void TCVNHandleObjects::AddObject(TCVNHandleObject* value, bool acquireLock) {
  if (value == nullptr) throw std::invalid_argument("No handle object to add");
  // The same object under two handles would be freed twice.
  if (FindObject(value->Handle()) == value)
    throw std::invalid_argument("The handle object is already in the table");
  int32_t handle = 0;
  if (FNumbering != nullptr) {
    FNumbering->AddObject(value, false);
    handle = value->Handle();
    // The number was free in the numbering table but may not fit here: handle 17 from a larger
    // numbering is out of range in a table of 16. The entry made there is then taken back, which
    // also resets the object's handle to 0.
    if (!ValidHandle(handle) || FHandles.BitSet(handle)) {
      FNumbering->RemoveObject(value, false);
      throw ECVNException(TCVNErrorTemplate::MaxObjects,
                          {u"handle", FormatStr(u"Handle objects container capacity (%s) exceeded",
                                                {IntToStr16(MaximumSize())})});
    }
    try {
      PutObject(handle, value, false);
    } catch (...) {
      FNumbering->RemoveObject(value, false);
      throw;
    }
  } else {
    if (!FHandles.NextBitClear(handle))
      throw ECVNException(TCVNErrorTemplate::MaxObjects,
                          {u"handle", FormatStr(u"Handle objects container capacity (%s) exceeded",
                                                {IntToStr16(MaximumSize())})});
    PutObject(handle, value, true);  // may raise on memory; the bit is not set yet
  }
  FHandles.SetBit(handle);
  value->SetHandle(handle);
  // The lock belongs to the handle and outlives the object, so a reused handle may still be locked
  // from its earlier use.
  if (acquireLock && FLockableObjects && !LockObject(value, 1))
    throw ECVNException(TCVNErrorTemplate::LockObject, {u"handle object", IntToStr16(handle), u"write"});
}

void TCVNHandleObjects::SetObject(TCVNHandleObject* value) {
  if (value == nullptr || !ValidHandle(value->Handle())) return;
  PutObject(value->Handle(), value, false);
  FHandles.SetBit(value->Handle());
}

void TCVNHandleObjects::ForgetNumber(TCVNHandleObject* value) noexcept {
  if (FNumbering != nullptr && FNumbering->FindObject(value->Handle()) == value)
    FNumbering->ClearObject(value);
}

void TCVNHandleObjects::ClearObject(TCVNHandleObject* value) {
  if (value == nullptr || !ValidHandle(value->Handle())) return;
  // Must precede ClearBit, since FindObject returns nullptr once the bit is clear.
  if (FindObject(value->Handle()) == value) ForgetNumber(value);
  FHandles.ClearBit(value->Handle());
  PutObject(value->Handle(), nullptr, false);
}

bool TCVNHandleObjects::RemoveObject(TCVNHandleObject* value, bool releaseLock) {
  if (value == nullptr) return false;
  const int32_t handle = value->Handle();
  const bool stored = ValidHandle(handle) && FHandles.BitSet(handle);
  if (stored) {
    if (FindObject(handle) == value) ForgetNumber(value);
    FHandles.ClearBit(handle);
    PutObject(handle, nullptr, false);
    if (releaseLock && !FFreeing && FLockableObjects) UnlockObject(value);
  }
  // Reset last: ForgetNumber and UnlockObject both read the handle from the object.
  value->SetHandle(0);
  return stored;
}

bool TCVNHandleObjects::ObjectExists(int32_t handle) const noexcept {
  return ValidHandle(handle) && FHandles.BitSet(handle);
}

TCVNHandleObject* TCVNHandleObjects::FindObject(int32_t handle) const noexcept {
  if (!ObjectExists(handle) || handle >= FNumObjects) return nullptr;
  return FObjects[static_cast<size_t>(handle)];
}

// With handles 2 and 5 stored, FNumObjects is 6: starting from 0 the calls give 2, then 5, and the
// next one stops because 5 + 1 reaches 6.
bool TCVNHandleObjects::NextObject(int32_t& handle, TCVNHandleObject*& handleObject) const noexcept {
  int32_t next = handle;
  // No handle at or above NumObjects was ever stored: a walk past the last
  // one ends without reading the rest of the bitmap (a table of tens of
  // thousands of handles holding a few).
  if (std::max(next, 0) + 1 >= FNumObjects || !FHandles.NextBitSet(next)) {
    handleObject = nullptr;
    return false;
  }
  handle = next;
  handleObject = FindObject(next);
  return true;
}

void TCVNHandleObjects::FreeObjects() {
  struct FreeingScope {
    bool& Flag;
    explicit FreeingScope(bool& flag) : Flag(flag) { Flag = true; }
    ~FreeingScope() { Flag = false; }
  } scope(FFreeing);
  int32_t handle = 0;
  TCVNHandleObject* object = nullptr;
  // Every round clears a bit, so the walk ends.
  while (NextObject(handle, object)) {
    if (object == nullptr) {  // a bit without an object (SetObject of a stale handle)
      FHandles.ClearBit(handle);
      continue;
    }
    ClearObject(object);  // bit and slot emptied while the object still knows its handle
    if (FHandles.BitSet(handle)) FHandles.ClearBit(handle);  // the object carried another handle
    delete object;
  }
}

TCVNReadWriteLock& TCVNHandleObjects::EnsureObjectLock(int32_t handle) {
  // Called under FLockSection.
  auto& entry = FObjectLocks[static_cast<size_t>(handle)];
  if (!entry) entry = std::make_unique<TCVNReadWriteLock>();
  // The array may move when it grows, but the lock itself stays where it is on the heap, so its
  // address remains valid after the section is left.
  return *entry;
}

// No thread may still be in LockObject or UnlockObject here, because both use the lock after
// leaving FLockSection.
void TCVNHandleObjects::FreeObjectLocks() noexcept {
  std::lock_guard<std::mutex> guard(FLockSection);
  FObjectLocks.clear();
}

bool TCVNHandleObjects::LockObject(const TCVNHandleObject* value, uint32_t waitTimeout) {
  if (!FLockableObjects || value == nullptr || !ValidHandle(value->Handle())) return false;
  TCVNReadWriteLock* lock;
  {
    // The section is held only to fetch the lock. Waiting inside it would block UnlockObject, and
    // the holder could not release what is being waited for.
    std::lock_guard<std::mutex> guard(FLockSection);
    if (value->Handle() >= FNumObjects) return false;  // never stored: no slot for a lock
    lock = &EnsureObjectLock(value->Handle());
  }
  // Locks live until the table goes, so waiting outside the section is safe.
  return lock->EnterWrite(waitTimeout);
}

bool TCVNHandleObjects::UnlockObject(const TCVNHandleObject* value) {
  if (!FLockableObjects || value == nullptr || !ValidHandle(value->Handle())) return false;
  TCVNReadWriteLock* lock;
  {
    std::lock_guard<std::mutex> guard(FLockSection);
    if (value->Handle() >= FNumObjects) return false;
    lock = FObjectLocks[static_cast<size_t>(value->Handle())].get();
  }
  return lock != nullptr && lock->LeaveWrite();  // never locked: nothing to release
}

}  // namespace cvn
