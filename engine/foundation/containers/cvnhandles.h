#pragma once
// TCVNHandleObjects: the table that hands out the numbers (handles) by which
// clients and engine layers address sessions, databases, statements, cursors
// and the like, finds an object again by its handle and can keep one exclusive
// lock per handle so that two threads never work on the same object at once.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/containers/cvnbitmap.h"

namespace cvn {

class TCVNReadWriteLock;

// Handles run from 1 to MaximumSize; the lowest free one is handed out. The
// table refers to its objects and frees those still in it when it goes
// (FreeObjects); RemoveObject hands an object back to its caller.
// The table itself is not guarded: its owner serialises AddObject, SetObject,
// ClearObject, RemoveObject, FindObject, NextObject and FreeObjects. LockObject
// and UnlockObject may run on any thread at any time.
class TCVNHandleObjects : public TCVNBaseObject {
 public:
  // MaximumSize lies in 16..2^31-2 (std::invalid_argument otherwise).
  TCVNHandleObjects(int32_t maximumSize, bool objectsAreLockable);
  ~TCVNHandleObjects() override;  // FreeObjects
  TCVNHandleObjects(const TCVNHandleObjects&) = delete;
  TCVNHandleObjects& operator=(const TCVNHandleObjects&) = delete;

  int32_t MaximumSize() const noexcept { return FHandles.BitCount(); }
  bool LockableObjects() const noexcept { return FLockableObjects; }
  // One more than the highest handle ever stored.
  int32_t NumObjects() const noexcept { return FNumObjects; }

  // Handles from another table's numbering: AddObject takes the lowest
  // handle free there and stores the object there too, RemoveObject and
  // ClearObject empty it there too, so that tables sharing one numbering
  // (the cursors of every database a session opened, say) never hand out
  // one handle twice. The numbering table only looks objects up; it must
  // outlive this table's objects. Set while this table is empty.
  void SetNumbering(TCVNHandleObjects* numbering) noexcept { FNumbering = numbering; }
  TCVNHandleObjects* Numbering() const noexcept { return FNumbering; }

  // Gives Value the lowest free handle and stores it. A full table raises
  // error 405 "The maximum number of handles has been reached (Handle objects
  // container capacity (<MaximumSize>) exceeded)" and changes nothing. With
  // AcquireLock on a lockable table the handle is locked too (1 ms at most);
  // failing that raises error 300 "Cannot lock the handle object <handle> for
  // write access" and the object stays stored.
  // Null, or an object already stored under its handle, raises
  // std::invalid_argument.
  void AddObject(TCVNHandleObject* value, bool acquireLock);
  // Stores Value under the handle it carries (an invalid handle is ignored),
  // replacing, not freeing, what was there.
  void SetObject(TCVNHandleObject* value);
  // Empties Value's handle; the object keeps its Handle and is not freed.
  void ClearObject(TCVNHandleObject* value);
  // Takes Value out of the table when it is there (true); its Handle becomes 0
  // either way. With ReleaseLock the handle's lock is released as well.
  bool RemoveObject(TCVNHandleObject* value, bool releaseLock);

  bool ObjectExists(int32_t handle) const noexcept;
  // The object under a valid, used handle; nullptr otherwise.
  TCVNHandleObject* FindObject(int32_t handle) const noexcept;
  // The next used handle above Handle (start with 0) and its object; false
  // (HandleObject nullptr, Handle unchanged) when there is none.
  bool NextObject(int32_t& handle, TCVNHandleObject*& handleObject) const noexcept;
  // Frees every object still in the table, in ascending handle order.
  void FreeObjects();

  // Locks Value's handle exclusively, waiting at most WaitTimeout ms
  // (0xFFFFFFFF: no limit). The lock is not re-entrant and any thread may
  // release it. False without waiting when the table is not lockable or the
  // handle was never stored.
  bool LockObject(const TCVNHandleObject* value, uint32_t waitTimeout);
  // Releases the lock of Value's handle; false when the table is not
  // lockable, the handle was never stored or its lock is not taken.
  bool UnlockObject(const TCVNHandleObject* value);

 protected:
  bool ValidHandle(int32_t handle) const noexcept { return handle >= 1 && handle <= FHandles.BitCount(); }
  void GrowObjects(int32_t count);
  // Only ever raises the count.
  void SetNumObjects(int32_t value);
  void PutObject(int32_t index, TCVNHandleObject* object, bool freeExisting);

 private:
  // Empties Value's handle in the numbering table when it holds Value there.
  void ForgetNumber(TCVNHandleObject* value) noexcept;
  TCVNReadWriteLock& EnsureObjectLock(int32_t handle);
  void FreeObjectLocks() noexcept;

  TCVNBitmap FHandles;  // bit n set: handle n is in use
  bool FLockableObjects;
  bool FFreeing = false;
  TCVNHandleObjects* FNumbering = nullptr;  // not owned
  std::vector<TCVNHandleObject*> FObjects;  // by handle; entry 0 unused
  // Guards the per-handle locks, their array and FNumObjects / FObjectCapacity
  // against LockObject and UnlockObject on other threads.
  mutable std::mutex FLockSection;
  // Parallel to FObjects when lockable; a lock is made on the first LockObject
  // of its handle and lives until the table goes. Only the writer side is used.
  std::vector<std::unique_ptr<TCVNReadWriteLock>> FObjectLocks;
  int32_t FNumObjects = 0;
  int32_t FObjectExpandCount;  // growth step of both arrays: MaximumSize div 16
  int32_t FObjectCapacity = 0;
};

}  // namespace cvn
