#include "engine/foundation/containers/cvnhandles.h"

#include <stdexcept>
#include <string>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/platform/cvnsync.h"

namespace cvn {

TCVNHandleObjects::TCVNHandleObjects(int32_t MaximumSize, bool ObjectsAreLockable)
    : FLockableObjects(ObjectsAreLockable), FObjectExpandCount(MaximumSize / 16) {
  if (MaximumSize < 16 || MaximumSize == INT32_MAX)
    throw std::invalid_argument("Handle objects container size (" + std::to_string(MaximumSize) +
                                ") outside 16..2147483646");
  FHandles.SetBitCount(MaximumSize);
}

TCVNHandleObjects::~TCVNHandleObjects() {
  FreeObjects();
  FreeObjectLocks();
}

void TCVNHandleObjects::GrowObjects(int32_t Count) {
  const int32_t capacity = RoundUpToMultiple(Count, FObjectExpandCount);
  if (capacity <= FObjectCapacity) return;
  FObjects.resize(static_cast<size_t>(capacity), nullptr);
  std::lock_guard<std::mutex> guard(FLockSection);
  if (FLockableObjects) FObjectLocks.resize(static_cast<size_t>(capacity));
  FObjectCapacity = capacity;
}

void TCVNHandleObjects::SetNumObjects(int32_t Value) {
  if (Value <= FNumObjects) return;
  GrowObjects(Value);
  std::lock_guard<std::mutex> guard(FLockSection);
  FNumObjects = Value;
}

void TCVNHandleObjects::PutObject(int32_t Index, TCVNHandleObject* Object, bool FreeExisting) {
  if (Object != nullptr) {
    if (Index < FNumObjects && FreeExisting) {
      TCVNHandleObject* existing = FObjects[static_cast<size_t>(Index)];
      FObjects[static_cast<size_t>(Index)] = nullptr;
      if (existing != Object) delete existing;
    }
    SetNumObjects(Index + 1);
    FObjects[static_cast<size_t>(Index)] = Object;
  } else if (Index < FNumObjects) {
    TCVNHandleObject* existing = FObjects[static_cast<size_t>(Index)];
    FObjects[static_cast<size_t>(Index)] = nullptr;
    if (FreeExisting) delete existing;
  }
}

void TCVNHandleObjects::AddObject(TCVNHandleObject* Value, bool AcquireLock) {
  if (Value == nullptr) throw std::invalid_argument("No handle object to add");
  // The same object under two handles would be freed twice.
  if (FindObject(Value->Handle()) == Value)
    throw std::invalid_argument("The handle object is already in the table");
  int32_t handle = 0;
  if (!FHandles.NextBitClear(handle))
    throw ECVNException(TCVNErrorTemplate::MaxObjects,
                        {u"handle", FormatStr(u"Handle objects container capacity (%s) exceeded",
                                              {IntToStr16(MaximumSize())})});
  PutObject(handle, Value, true);  // may raise on memory; the bit is not set yet
  FHandles.SetBit(handle);
  Value->SetHandle(handle);
  if (AcquireLock && FLockableObjects && !LockObject(Value, 1))
    throw ECVNException(TCVNErrorTemplate::LockObject, {u"handle object", IntToStr16(handle), u"write"});
}

void TCVNHandleObjects::SetObject(TCVNHandleObject* Value) {
  if (Value == nullptr || !ValidHandle(Value->Handle())) return;
  PutObject(Value->Handle(), Value, false);
  FHandles.SetBit(Value->Handle());
}

void TCVNHandleObjects::ClearObject(TCVNHandleObject* Value) {
  if (Value == nullptr || !ValidHandle(Value->Handle())) return;
  FHandles.ClearBit(Value->Handle());
  PutObject(Value->Handle(), nullptr, false);
}

bool TCVNHandleObjects::RemoveObject(TCVNHandleObject* Value, bool ReleaseLock) {
  if (Value == nullptr) return false;
  const int32_t handle = Value->Handle();
  const bool stored = ValidHandle(handle) && FHandles.BitSet(handle);
  if (stored) {
    FHandles.ClearBit(handle);
    PutObject(handle, nullptr, false);
    if (ReleaseLock && !FFreeing && FLockableObjects) UnlockObject(Value);
  }
  Value->SetHandle(0);
  return stored;
}

bool TCVNHandleObjects::ObjectExists(int32_t Handle) const noexcept {
  return ValidHandle(Handle) && FHandles.BitSet(Handle);
}

TCVNHandleObject* TCVNHandleObjects::FindObject(int32_t Handle) const noexcept {
  if (!ObjectExists(Handle) || Handle >= FNumObjects) return nullptr;
  return FObjects[static_cast<size_t>(Handle)];
}

bool TCVNHandleObjects::NextObject(int32_t& Handle, TCVNHandleObject*& HandleObject) const noexcept {
  int32_t next = Handle;
  if (!FHandles.NextBitSet(next)) {
    HandleObject = nullptr;
    return false;
  }
  Handle = next;
  HandleObject = FindObject(next);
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

TCVNReadWriteLock& TCVNHandleObjects::EnsureObjectLock(int32_t Handle) {
  // Called under FLockSection.
  auto& entry = FObjectLocks[static_cast<size_t>(Handle)];
  if (!entry) entry = std::make_unique<TCVNReadWriteLock>();
  return *entry;
}

void TCVNHandleObjects::FreeObjectLocks() noexcept {
  std::lock_guard<std::mutex> guard(FLockSection);
  FObjectLocks.clear();
}

bool TCVNHandleObjects::LockObject(const TCVNHandleObject* Value, uint32_t WaitTimeout) {
  if (!FLockableObjects || Value == nullptr || !ValidHandle(Value->Handle())) return false;
  TCVNReadWriteLock* lock;
  {
    std::lock_guard<std::mutex> guard(FLockSection);
    if (Value->Handle() >= FNumObjects) return false;  // never stored: no slot for a lock
    lock = &EnsureObjectLock(Value->Handle());
  }
  // Locks live until the table goes, so waiting outside the section is safe.
  return lock->EnterWrite(WaitTimeout);
}

bool TCVNHandleObjects::UnlockObject(const TCVNHandleObject* Value) {
  if (!FLockableObjects || Value == nullptr || !ValidHandle(Value->Handle())) return false;
  TCVNReadWriteLock* lock;
  {
    std::lock_guard<std::mutex> guard(FLockSection);
    if (Value->Handle() >= FNumObjects) return false;
    lock = FObjectLocks[static_cast<size_t>(Value->Handle())].get();
  }
  return lock != nullptr && lock->LeaveWrite();  // never locked: nothing to release
}

}  // namespace cvn
