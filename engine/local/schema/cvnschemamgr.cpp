#include "engine/local/schema/cvnschemamgr.h"

#include <exception>
#include <vector>

#include "engine/catalog/security/cvnprivileged.h"
#include "engine/foundation/base/cvnfinally.h"

namespace cvn {

namespace {

// Keeps the first error of several steps that must all be tried.
void KeepFirst(std::exception_ptr& first) noexcept {
  if (first == nullptr) first = std::current_exception();
}

}  // namespace

// ---- TCVNSchemaObjectManager ------------------------------------------------------------

TCVNSchemaObjectManager::TCVNSchemaObjectManager(TCVNSchemaObjectHost& host,
                                                 TCVNPrivilegedConfigObject* schemaObject)
    : FHost(host), FSchemaObject(schemaObject) {
  FContext.SetDatabaseManagers(host.EvaluationDatabase());
  FContext.OnProgress = [this](int32_t percentDone, bool& continueWork) {
    FHost.SetProgress(percentDone, continueWork);
  };
  FContext.OnStatusMessage = [this](const std::u16string& text, bool /*userStatus*/) {
    FHost.SessionStatusMessage(text);
  };
  FContext.OnLogMessage = [this](const std::u16string& text) { FHost.SessionLogMessage(text); };
}

TCVNSchemaObjectManager::~TCVNSchemaObjectManager() = default;

bool TCVNSchemaObjectManager::ObjectInTransaction() const {
  return FSchemaObject != nullptr && FSchemaObject->ObjectState().Contains(osInTransaction);
}

bool TCVNSchemaObjectManager::ObjectLocked(TCVNLockType lockType) const {
  if (FSchemaObject == nullptr || lockType == ltNone) return false;
  return FSchemaObject->LockState().Contains(static_cast<TCVNLockState>(lockType - 1));
}

bool TCVNSchemaObjectManager::LockObject(TCVNLockType lockType) {
  if (lockType == ltNone || FSchemaObject == nullptr) return false;
  // The shared lock a kept-open manager still holds from its last use is not
  // taken again (the lock manager would answer false as well, after more work).
  if (lockType == ltShared && ObjectLocked(ltShared)) return false;
  // A kept-open manager between uses still holds the shared lock of its
  // last use; it would refuse this session its own exclusive lock.
  if (lockType == ltExclusive && FOpened && FKeepOpen && FUseCount == 0 && ObjectLocked(ltShared))
    UnlockObject(ltShared);
  return FHost.ObjectLockManager().LockObject(*FSchemaObject, lockType, -1);
}

void TCVNSchemaObjectManager::UnlockObject(TCVNLockType lockType) {
  if (lockType == ltNone || FSchemaObject == nullptr) return;
  FHost.ObjectLockManager().UnlockObject(*FSchemaObject, lockType);
}

void TCVNSchemaObjectManager::Open(bool openReferenced) {
  FOpenRefreshed = false;
  if (FOpening) {
    // A nested open of the object while it opens (a table whose foreign
    // key refers to itself) only counts.
    if (FOpened && FInitialized) ++FUseCount;
    return;
  }
  FOpening = true;
  const bool wasOpened = FOpened;
  try {
    const auto initialize = [this] {
      try {
        InitializeObject();
        FInitialized = true;
      } catch (...) {
        // The initialisation's own error is the one to report.
        Quietly([&] { UninitializeObject(); });
        FInitialized = false;
        throw;
      }
    };
    if (!FOpened) {
      FKeepOpen = GetKeepOpen();
      OpenObject();
      FOpened = true;
      FOpenRefreshed = true;
      initialize();
    } else if (FUseCount == 0) {
      // Kept open from an earlier use: take in what others changed meanwhile.
      if (!ObjectInTransaction()) {
        RefreshObject();
        FOpenRefreshed = true;
        FKeepOpen = FKeepOpen && !ObjectLocked(ltExclusive);
      }
      if (!FInitialized) initialize();
    }
    if (openReferenced) {
      if (!FRefersToNone) OpenReferenced();
      ++FRefOpenCount;
    }
  } catch (...) {
    // Closed again unless other uses hold it open (a failed OpenObject
    // closes what it got as far as opening).
    if (!wasOpened || FUseCount == 0) {
      if (FInitialized) {
        // The open's own error is the one to report.
        Quietly([&] { UninitializeObject(); });
        FInitialized = false;
      }
      // As above.
      Quietly([&] { CloseObject(); });
      FOpened = false;
    }
    FOpening = false;
    throw;
  }
  FOpening = false;
  if (FOpened && FInitialized) ++FUseCount;
}

void TCVNSchemaObjectManager::Close(bool forceClose, bool closeReferenced, bool unlockAfterClose) {
  if (!FOpened) return;
  if (FUseCount > 0) --FUseCount;
  if (FClosing) return;
  FClosing = true;
  std::exception_ptr error;
  // A forced close gives back every use of the referenced objects, so that
  // none of them stays counted open by a manager that is gone.
  while (closeReferenced && FRefOpenCount > 0) {
    --FRefOpenCount;
    if (!FRefersToNone) {
      try {
        CloseReferenced();
      } catch (...) {
        KeepFirst(error);
      }
    }
    if (!forceClose) break;
  }
  if ((forceClose || FUseCount == 0) && FInitialized) {
    try {
      UninitializeObject();
    } catch (...) {
      KeepFirst(error);
    }
    FInitialized = false;
  }
  if (forceClose || (FUseCount == 0 && !FKeepOpen)) {
    try {
      CloseObject();
    } catch (...) {
      KeepFirst(error);
    }
    if (unlockAfterClose) {
      try {
        UnlockObject(ObjectLocked(ltExclusive) ? ltExclusive : ltShared);
      } catch (...) {
        KeepFirst(error);
      }
    }
    FUseCount = 0;
    FOpened = false;
  }
  FClosing = false;
  if (error != nullptr) std::rethrow_exception(error);
}

void TCVNSchemaObjectManager::ForceClose() {
  FKeepOpen = false;
  Close(true, true, true);
}

// ---- TCVNSchemaObjectManagers -----------------------------------------------------------

TCVNSchemaObjectManagers::TCVNSchemaObjectManagers(TCVNSchemaObjectHost& host) : FHost(host) {}

TCVNSchemaObjectManagers::~TCVNSchemaObjectManagers() {
  if (!FHandles) return;
  std::vector<TCVNSchemaObjectManager*> managers;
  int32_t handle = 0;
  TCVNSchemaObjectManager* manager = nullptr;
  while (NextManager(handle, manager)) managers.push_back(manager);
  // Every manager is closed before any is freed: closing one closes the
  // managers it refers to.
  for (TCVNSchemaObjectManager* each : managers) {
    // The managers go regardless; the journal puts files right at the next open.
    Quietly([&] { each->ForceClose(); });
  }
  for (TCVNSchemaObjectManager* each : managers) {
    // As above.
    Quietly([&] { Discard(each); });
  }
}

TCVNHandleObjects& TCVNSchemaObjectManagers::Handles() {
  if (!FHandles) FHandles = std::make_unique<TCVNHandleObjects>(GetMaximumSize(), false);
  return *FHandles;
}

bool TCVNSchemaObjectManagers::NextManager(int32_t& handle, TCVNSchemaObjectManager*& manager) const {
  manager = nullptr;
  if (!FHandles) return false;
  TCVNHandleObject* object = nullptr;
  if (!FHandles->NextObject(handle, object)) return false;
  manager = static_cast<TCVNSchemaObjectManager*>(object);
  return true;
}

TCVNSchemaObjectManager* TCVNSchemaObjectManagers::Get(TCVNPrivilegedConfigObject& schemaObject,
                                                       bool createIfNotFound) {
  if (schemaObject.ManagerHandle() != 0) {
    auto* found = static_cast<TCVNSchemaObjectManager*>(Handles().FindObject(schemaObject.ManagerHandle()));
    // The handle may name a manager of another list (a view's in the tables').
    if (found != nullptr && found->SchemaObject() == &schemaObject) return found;
  }
  if (!createIfNotFound) return nullptr;
  std::unique_ptr<TCVNSchemaObjectManager> made = CreateManager(schemaObject);
  Handles().AddObject(made.get(), false);
  TCVNSchemaObjectManager* manager = made.release();
  ++FCount;
  schemaObject.SetManagerHandle(manager->Handle());
  return manager;
}

TCVNSchemaObjectManager& TCVNSchemaObjectManagers::Open(TCVNPrivilegedConfigObject& schemaObject,
                                                        TCVNLockType lockType) {
  return Open(*Get(schemaObject, true), lockType);
}

TCVNSchemaObjectManager& TCVNSchemaObjectManagers::Open(TCVNSchemaObjectManager& found,
                                                        TCVNLockType lockType) {
  TCVNSchemaObjectManager* manager = &found;
  try {
    if (manager->Opening()) {
      manager->Open(true);
    } else {
      const bool locked = manager->LockObject(lockType);
      try {
        manager->Open(true);
      } catch (...) {
        if (locked) {
          // The open's own error is the one to report.
          Quietly([&] { manager->UnlockObject(lockType); });
        }
        throw;
      }
    }
  } catch (...) {
    if (manager->UseCount() == 0) {
      // As above.
      Quietly([&] { Discard(manager); });
    }
    throw;
  }
  return *manager;
}

void TCVNSchemaObjectManagers::Discard(TCVNSchemaObjectManager* manager) {
  std::unique_ptr<TCVNSchemaObjectManager> owned(manager);
  TCVNPrivilegedConfigObject* object = manager->SchemaObject();
  if (object != nullptr && object->ManagerHandle() == manager->Handle()) object->SetManagerHandle(0);
  Handles().RemoveObject(manager, false);
  --FCount;
  ++FDiscards;
  owned->ForceClose();
}

void TCVNSchemaObjectManagers::Remove(TCVNPrivilegedConfigObject& schemaObject) {
  TCVNSchemaObjectManager* manager = Get(schemaObject, false);
  schemaObject.SetManagerHandle(0);
  if (manager != nullptr) Discard(manager);
}

void TCVNSchemaObjectManagers::CloseAllUnused() {
  std::exception_ptr error;
  int32_t handle = 0;
  TCVNSchemaObjectManager* manager = nullptr;
  while (NextManager(handle, manager)) {
    if (manager->UseCount() != 0) continue;
    try {
      manager->Close(false, true, true);
    } catch (...) {
      KeepFirst(error);
    }
  }
  if (error != nullptr) std::rethrow_exception(error);
}

void TCVNSchemaObjectManagers::CloseAll() {
  std::exception_ptr error;
  int32_t handle = 0;
  TCVNSchemaObjectManager* manager = nullptr;
  while (NextManager(handle, manager)) {
    manager->SetKeepOpen(false);
    try {
      manager->Close(false, true, true);
    } catch (...) {
      KeepFirst(error);
    }
  }
  if (error != nullptr) std::rethrow_exception(error);
}

void TCVNSchemaObjectManagers::RemoveAllUnused() {
  std::vector<TCVNSchemaObjectManager*> unused;
  int32_t handle = 0;
  TCVNSchemaObjectManager* manager = nullptr;
  while (NextManager(handle, manager)) {
    if (!manager->Opened()) unused.push_back(manager);
  }
  std::exception_ptr error;
  for (TCVNSchemaObjectManager* each : unused) {
    try {
      Discard(each);
    } catch (...) {
      KeepFirst(error);
    }
  }
  if (error != nullptr) std::rethrow_exception(error);
}

}  // namespace cvn
