#pragma once
// TCVNCustomLockManager: what the configuration and catalog objects, and the
// files that keep them, need of the engine's lock manager. The local engine
// implements it over one lock file (the configuration's or a database's); each
// manager belongs to one session and is used by that session's thread only.

#include <cstdint>

#include "engine/catalog/objects/cvnlockable.h"

namespace cvn {

class TCVNCustomLockManager {
 public:
  virtual ~TCVNCustomLockManager() = default;

  // Takes the lock of lockType over the object's lock space (GetLockSpace) for
  // every session and process sharing the lock file, then calls the object's
  // Lock(lockType). LockTimeout is in milliseconds; -1 means the object's
  // GetLockTimeout(lockType).
  // Returns true when this call took the lock, and false, without locking, when
  // the object's LockState already covers the request:
  //   ltShared      shared is held;
  //   ltRead        exclusive, read, write or transaction is held, or the
  //                 object is read-only;
  //   ltWrite       the object is read-only, exclusive or write is held, or the
  //                 transaction lock count is not exactly 1 (the write lock is
  //                 taken only at the outermost transaction level);
  //   ltTransaction the object is read-only or exclusive is held; otherwise the
  //                 count is raised (IncTransactionLockCount) and, when
  //                 transaction is already held, the answer is false;
  //   ltNone        always.
  // ltShared fails when exclusive is held, ltExclusive when shared or exclusive
  // is held. A lock that cannot be had within the time-out calls the object's
  // LockError (error 300); a failed transaction lock is uncounted first. A lock
  // the call must take over a lock space of range 0 is refused the same way
  // (RequireLockSpace): an object without locks of that type never counts as
  // locked.
  virtual bool LockObject(TCVNLockableConfigObject& objectToLock, TCVNLockType lockType,
                          int32_t lockTimeout) = 0;

  // Releases a lock taken by LockObject and calls the object's Unlock; nothing
  // when the object does not hold it or is read-only. A transaction lock is
  // uncounted (DecTransactionLockCount) and released at the last release. A
  // failure calls the object's UnlockError (error 301).
  virtual void UnlockObject(TCVNLockableConfigObject& objectToUnlock, TCVNLockType unlockType) = 0;

  // LockObject(objectToLock, ltRead, lockTimeout) and UnlockObject(
  // objectToUnlock, ltRead): the same answers, errors and waits. An
  // implementation may take them a shorter way, since the catalog's read lock
  // is taken around every look-up.
  virtual bool LockRead(TCVNLockableConfigObject& objectToLock, int32_t lockTimeout) {
    return LockObject(objectToLock, ltRead, lockTimeout);
  }
  virtual void UnlockRead(TCVNLockableConfigObject& objectToUnlock) { UnlockObject(objectToUnlock, ltRead); }

 protected:
  // The object's lock space for lockType, through which every implementation
  // takes a lock; the object's LockError (300) when it has none (range 0).
  static TCVNLockSpace RequireLockSpace(const TCVNLockableConfigObject& object, TCVNLockType lockType) {
    const TCVNLockSpace space = object.GetLockSpace(lockType);
    if (space.Range <= 0) object.LockError(lockType);
    return space;
  }
};

}  // namespace cvn
