#pragma once
// TCVNLockableConfigObject: an object that sessions lock against each other
// (the configuration, a catalog, the event log, users, databases, stores, jobs,
// modules and the schema objects of a catalog). It locks nothing itself: it
// tells the engine's lock manager (cvnlockmanager.h) where in a lock file each
// of its locks lies and how long to wait for it, and records which lock types
// its session holds. It also carries the free-text Attributes that users, roles
// and privileged objects keep.
//
// Stored record: the base record (cvnconfigobject.h), then Attributes (string)
// when GetUseAttributes is true, outside the checksum form; Load reads it only
// from format version 2.04 on. The lock state and the transaction lock count
// are not stored.

#include <cstdint>
#include <string_view>

#include "engine/catalog/objects/cvnconfigobject.h"
#include "engine/catalog/objects/cvnlocktypes.h"

namespace cvn {

class TCVNLockableConfigObject : public TCVNConfigObject {
 public:
  using TCVNConfigObject::TCVNConfigObject;

  const TCVNString& Attributes() const noexcept { return FAttributes; }
  // Marks the object modified when the value changes.
  void SetAttributes(std::u16string_view value);
  // Whether Attributes is stored; false in the base.
  virtual bool GetUseAttributes() const { return false; }
  // The last load gave the object something its file lacks (an ID for an
  // object stored without one), so the next update must write it even when
  // nothing else changes. False in the base.
  virtual bool GetWriteBackPending() const { return false; }

  // The lock types the session holds on the object.
  TCVNLockStates LockState() const noexcept { return FLockState; }
  int32_t TransactionLockCount() const noexcept { return FTransactionLockCount; }

  // Where the lock of a type lies in the object's lock file; no lock space in the
  // base (range 0, index -1).
  virtual TCVNLockSpace GetLockSpace(TCVNLockType lockType) const;
  int64_t GetLockSpaceOffset(TCVNLockType lockType) const { return GetLockSpace(lockType).Offset; }
  int64_t GetLockSpaceRange(TCVNLockType lockType) const { return GetLockSpace(lockType).Range; }
  int32_t GetLockIndex(TCVNLockType lockType) const { return GetLockSpace(lockType).Index; }
  // GetLockSpace(ltRead), without the virtual call where the object keeps it
  // (KeepReadLockSpace): the catalog's and a table's read locks are taken
  // around every query.
  TCVNLockSpace ReadLockSpace() const { return FReadLockSpaceKept ? FReadLockSpace : GetLockSpace(ltRead); }
  // Milliseconds to wait for a lock: 1000 for shared and exclusive, 90000 for
  // read, write and transaction, 0 for none.
  virtual int32_t GetLockTimeout(TCVNLockType lockType) const;

  // The lock manager calls these after it has taken or released a lock: they set
  // and clear the lock type's state (lock types 1 to 5; others are ignored).
  virtual void Lock(TCVNLockType lockType);
  virtual void Unlock(TCVNLockType lockType);
  virtual void IncTransactionLockCount();
  // Never below 0.
  virtual void DecTransactionLockCount();
  // 300 "Cannot lock the <type> <name> [in the <parent>] for <lock word> access".
  [[noreturn]] virtual void LockError(TCVNLockType lockType) const;
  // 301 "Cannot unlock the <type> <name> [in the <parent>] for <lock word> access".
  [[noreturn]] virtual void UnlockError(TCVNLockType lockType) const;

  // The inherited part, then Attributes from another lockable object.
  void Assign(const TCVNConfigObject& fromObject, bool copyReferences) override;
  // The inherited comparison and, against a lockable object, Attributes equal
  // ignoring case.
  bool Compare(const TCVNConfigObject& objectToCompare, bool compareID) const override;
  void Save(TCVNMemoryStream& stream, bool crcOnly) override;
  void Load(TCVNMemoryStream& stream) override;
  int32_t GetMemorySize() override;

 protected:
  // A lock slot read from a file: 601 "The <type> <name> is corrupt (the lock
  // slot S is outside 1 to maxSlot)" unless it lies in 1..maxSlot, since an
  // object outside that range would have no locks of its own.
  int32_t CheckedLockSlot(int32_t lockSlot, int32_t maxSlot) const;
  // Keeps GetLockSpace(ltRead) for ReadLockSpace. A kind that keeps it calls
  // this again whenever what its GetLockSpace answers from changes (its lock
  // slot), and only once its own GetLockSpace is the final one (not from a
  // base's constructor).
  void KeepReadLockSpace() {
    FReadLockSpace = GetLockSpace(ltRead);
    FReadLockSpaceKept = true;
  }

 private:
  TCVNString FAttributes;
  TCVNLockSpace FReadLockSpace;
  bool FReadLockSpaceKept = false;
  TCVNLockStates FLockState;
  int32_t FTransactionLockCount = 0;
};

}  // namespace cvn
