#pragma once
// TCVNSchemaObjectManager: the open state of one table, view or routine of an
// open database. It counts the uses of the object, keeps it open between uses
// when its kind asks to (GetKeepOpen), opens and closes the objects it
// refers to, and takes the object's locks in the database's lock file. The
// kinds fill in the hooks (OpenObject, RefreshObject, OpenReferenced,
// InitializeObject, UninitializeObject, CloseReferenced, CloseObject); the
// counting and the order of the hooks are here.
//
// TCVNSchemaObjectManagers: the managers of one kind in a database, one per
// object, under a handle that the object remembers (ManagerHandle). The list
// owns its managers.
//
// A manager and its list belong to one database manager of one session and
// are used by that session's thread; other sessions meet them only through
// the object locks.

#include <cstdint>
#include <memory>

#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/exec/context/cvnevaluatorcontext.h"
#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/containers/cvnhandles.h"
#include "engine/local/schema/cvnschemaservices.h"

namespace cvn {

class TCVNPrivilegedConfigObject;

class TCVNSchemaObjectManager : public TCVNHandleObject {
 public:
  // Requires: host outlives the manager, and so does schemaObject when given
  // (a manager of an object outside any catalog has none: it takes no object
  // locks and checks no privileges).
  TCVNSchemaObjectManager(TCVNSchemaObjectHost& host, TCVNPrivilegedConfigObject* schemaObject);
  // A kind whose CloseObject must run closes itself in its own destructor.
  ~TCVNSchemaObjectManager() override;
  TCVNSchemaObjectManager(const TCVNSchemaObjectManager&) = delete;
  TCVNSchemaObjectManager& operator=(const TCVNSchemaObjectManager&) = delete;

  TCVNSchemaObjectHost& Host() const noexcept { return FHost; }
  TCVNPrivilegedConfigObject* SchemaObject() const noexcept { return FSchemaObject; }
  // The manager's own evaluation context, bound to the database; its
  // progress, status and log messages go to the session.
  TCVNEvaluatorContext& Context() noexcept { return FContext; }

  bool Initialized() const noexcept { return FInitialized; }
  bool Opened() const noexcept { return FOpened; }
  bool Opening() const noexcept { return FOpening; }
  bool Closing() const noexcept { return FClosing; }
  int32_t UseCount() const noexcept { return FUseCount; }
  int32_t RefOpenCount() const noexcept { return FRefOpenCount; }
  bool KeepOpen() const noexcept { return FKeepOpen; }
  void SetKeepOpen(bool value) noexcept { FKeepOpen = value; }
  bool LastKeepOpen() const noexcept { return FLastKeepOpen; }
  void SetLastKeepOpen(bool value) noexcept { FLastKeepOpen = value; }

  // One more use. The first opens and initialises the object; a kept-open
  // object unused until now is refreshed (unless in a transaction); a nested
  // open of an object that is opening only counts. A failing open undoes its
  // own steps and the error travels on.
  void Open(bool openReferenced);
  // Whether the last Open opened the object or refreshed it (a use that only
  // counted, or an open in a transaction, did neither).
  bool OpenRefreshed() const noexcept { return FOpenRefreshed; }
  // Whether Open(true) would do no more than refresh the object and count the
  // use: it is kept open from an earlier use and unused since, neither opening
  // nor closing, and refers to no other object.
  bool KeptIdle() const noexcept {
    return FOpened && FUseCount == 0 && !FOpening && !FClosing && FRefersToNone;
  }
  // One use less. The last one (or a forced close) uninitialises and, unless
  // the object is kept open, closes it and gives back its lock. A failing
  // close still leaves the manager closed and unlocked; the error travels on.
  void Close(bool forceClose, bool closeReferenced, bool unlockAfterClose);
  // KeepOpen := false, then a forced close of everything.
  virtual void ForceClose();

  // The object lock of lockType in the database's lock file; false for
  // ltNone and when the lock was held already. For ltExclusive the shared
  // lock an unused kept-open manager still holds is given back first.
  bool LockObject(TCVNLockType lockType);
  void UnlockObject(TCVNLockType lockType);
  bool ObjectLocked(TCVNLockType lockType) const;

 protected:
  // ---- Hooks of the kinds (the base does nothing) ------------------------------------
  virtual bool GetKeepOpen() { return false; }
  virtual void OpenObject() {}
  virtual void RefreshObject() {}
  virtual void OpenReferenced() {}
  virtual void InitializeObject() {}
  virtual void UninitializeObject() {}
  virtual void CloseReferenced() {}
  virtual void CloseObject() {}
  // Whether the object is in a transaction now (its object state in the base).
  virtual bool ObjectInTransaction() const;
  // A kind that knows its object refers to no other (OpenReferenced and
  // CloseReferenced would do nothing) says so; Open and Close then count the
  // references' uses without calling them. False (the hooks run) until said.
  void SetRefersToNone(bool value) noexcept { FRefersToNone = value; }
  // For a kind whose InitializeObject and UninitializeObject have nothing to
  // do: what Open(true) leaves of a KeptIdle object that the kind has just
  // refreshed (RefreshObject's work) outside a transaction, its exclusive
  // lock not held; and Close(false, true, ...) of the last use of such an
  // object that stays kept open (false, nothing changed, when the manager is
  // not in that state). A table kept open between queries is opened and
  // closed so at every query of it.
  void CountKeptOpen() noexcept {
    FOpenRefreshed = true;
    FInitialized = true;
    ++FRefOpenCount;
    FUseCount = 1;
  }
  bool CountKeptClose() noexcept {
    if (!FOpened || FUseCount != 1 || FRefOpenCount < 1 || FClosing || !FRefersToNone || !FKeepOpen)
      return false;
    FUseCount = 0;
    --FRefOpenCount;
    FInitialized = false;
    return true;
  }

 private:
  TCVNSchemaObjectHost& FHost;
  TCVNPrivilegedConfigObject* FSchemaObject;
  TCVNEvaluatorContext FContext;
  bool FInitialized = false;
  bool FOpened = false;
  bool FOpening = false;
  bool FClosing = false;
  bool FOpenRefreshed = false;
  bool FRefersToNone = false;
  int32_t FUseCount = 0;
  int32_t FRefOpenCount = 0;
  bool FKeepOpen = false;
  bool FLastKeepOpen = false;
};

class TCVNSchemaObjectManagers : public TCVNBaseObject {
 public:
  // Requires: host outlives the list.
  explicit TCVNSchemaObjectManagers(TCVNSchemaObjectHost& host);
  // Force-closes and frees every manager (close failures are dropped: the
  // managers go regardless).
  ~TCVNSchemaObjectManagers() override;
  TCVNSchemaObjectManagers(const TCVNSchemaObjectManagers&) = delete;
  TCVNSchemaObjectManagers& operator=(const TCVNSchemaObjectManagers&) = delete;

  TCVNSchemaObjectHost& Host() const noexcept { return FHost; }
  int32_t Count() const noexcept { return FCount; }
  // Moves each time a manager leaves the list: a pointer to a manager kept
  // elsewhere still names it while the count stays where it was then.
  uint64_t Discards() const noexcept { return FDiscards; }

  // The object's manager in this list; without one, a new manager when
  // createIfNotFound (its handle stored in the object), else nullptr.
  TCVNSchemaObjectManager* Get(TCVNPrivilegedConfigObject& schemaObject, bool createIfNotFound);
  // Get, lock (lockType) and open with its referenced objects; a nested open
  // of a manager that is opening takes no lock. On failure the lock taken here
  // is given back, and a manager left unused is removed.
  TCVNSchemaObjectManager& Open(TCVNPrivilegedConfigObject& schemaObject, TCVNLockType lockType);
  // The same for the manager Get gave (a caller that looked at it first
  // need not look it up again). Requires: manager is a member of this list.
  TCVNSchemaObjectManager& Open(TCVNSchemaObjectManager& manager, TCVNLockType lockType);
  // Takes the object's manager out of the list, force-closes and frees it.
  void Remove(TCVNPrivilegedConfigObject& schemaObject);
  // Close(false, true, true) for every unused manager.
  void CloseAllUnused();
  // KeepOpen := false and Close(false, true, true) for every manager.
  void CloseAll();
  // Every manager that is not open is removed and freed.
  void RemoveAllUnused();
  // The next manager above handle (start with 0); false when there is none.
  bool NextManager(int32_t& handle, TCVNSchemaObjectManager*& manager) const;

 protected:
  // The most managers the list holds (the handle table's size).
  virtual int32_t GetMaximumSize() const { return 4096; }
  // A closed manager of the list's kind for the object.
  virtual std::unique_ptr<TCVNSchemaObjectManager> CreateManager(
      TCVNPrivilegedConfigObject& schemaObject) = 0;

 private:
  TCVNHandleObjects& Handles();
  // Takes the manager out of the table (the object's handle cleared) and
  // frees it after a forced close; the close's error travels on.
  void Discard(TCVNSchemaObjectManager* manager);

  TCVNSchemaObjectHost& FHost;
  std::unique_ptr<TCVNHandleObjects> FHandles;
  int32_t FCount = 0;
  uint64_t FDiscards = 0;
};

}  // namespace cvn
