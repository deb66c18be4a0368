/*
 * Checks how schema object managers count their uses, order their hooks and hold locks, without
 * real tables behind them. TRecordingManagers creates a TRecordingManager for each object it is
 * asked for, and both write to the fixture's one Log, so a test reads the exact order of hooks
 * with Take. The session records locks separately in Locks.Log, as "+" or "-" with the lock type
 * and the object's name. Opening runs open, init and openref; closing runs closeref, uninit and
 * close, with some hooks left out while other uses remain or the object is kept open.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/security/cvnprivileged.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/local/schema/cvnschemamgr.h"
#include "tests/engine/local/support_local.h"
#include "tests/engine/local/tables/support_tables.h"

namespace cvn::test {
namespace {

// The smallest object a manager can be made for: it has a name and a type name, and no parent.
class TRoom : public TCVNPrivilegedConfigObject {
 public:
  explicit TRoom(std::u16string_view name) : TCVNPrivilegedConfigObject(nullptr) { SetName(name); }
  TCVNString GetTypeName() const override { return u"room"; }
};

// Records every hook as "<hook>:<name>"; a hook named in Fail raises 1.
class TRecordingManager : public TCVNSchemaObjectManager {
 public:
  TRecordingManager(TCVNSchemaObjectHost& host, TRoom& room, std::vector<std::string>& log)
      : TCVNSchemaObjectManager(host, &room), FLog(log) {}
  // The close has to happen here, while the overridden hooks can still be reached; in the base
  // destructor the calls would no longer arrive at this class. Exceptions are swallowed because
  // one leaving a destructor ends the program, and Fail may make a hook throw.
  ~TRecordingManager() override {
    try {
      ForceClose();
    } catch (...) {
    }
  }
  bool Keep = false;
  std::string Fail;

 protected:
  bool GetKeepOpen() override { return Keep; }
  void OpenObject() override { Hook("open"); }
  void RefreshObject() override { Hook("refresh"); }
  void OpenReferenced() override { Hook("openref"); }
  void InitializeObject() override { Hook("init"); }
  void UninitializeObject() override { Hook("uninit"); }
  void CloseReferenced() override { Hook("closeref"); }
  void CloseObject() override { Hook("close"); }

 private:
  void Hook(const std::string& name) {
    // Logged before the throw, so a failing hook still appears in the expected order.
    FLog.push_back(name);
    if (name == Fail) throw ECVNException(1, u"hook failed");
  }
  std::vector<std::string>& FLog;
};

class TRecordingManagers : public TCVNSchemaObjectManagers {
 public:
  TRecordingManagers(TCVNSchemaObjectHost& host, std::vector<std::string>& log)
      : TCVNSchemaObjectManagers(host), FLog(log) {}
  bool Keep = false;
  std::string Fail;

 protected:
  std::unique_ptr<TCVNSchemaObjectManager> CreateManager(TCVNPrivilegedConfigObject& schemaObject) override {
    auto manager = std::make_unique<TRecordingManager>(Host(), static_cast<TRoom&>(schemaObject), FLog);
    // Keep and Fail are copied when the manager is created. Changing them on the list later does
    // not affect a manager that already exists.
    manager->Keep = Keep;
    manager->Fail = Fail;
    return manager;
  }

 private:
  std::vector<std::string>& FLog;
};

class SchemaObjectManagerTest : public ::testing::Test {
 protected:
  std::vector<std::string> Take() {
    std::vector<std::string> taken;
    // The swap leaves Log empty, so the next Take shows just the later hooks.
    taken.swap(Log);
    return taken;
  }
  TTempFolder Folder;
  TTestSession Session{Folder.Path()};
  std::vector<std::string> Log;
  TRoom Garden{u"Garden"};
  TRoom Tower{u"Tower"};
};

using TLog = std::vector<std::string>;

TEST_F(SchemaObjectManagerTest, OpenTwiceCloseOnceStaysOpenAndTheLastCloseClosesAndUnlocks) {
  TRecordingManagers managers(Session, Log);
  TCVNSchemaObjectManager& manager = managers.Open(Garden, ltShared);
  EXPECT_EQ(Take(), (TLog{"open", "init", "openref"}));
  EXPECT_EQ(Garden.ManagerHandle(), manager.Handle());
  EXPECT_EQ(&managers.Open(Garden, ltShared), &manager);  // the shared lock is held: taken once
  EXPECT_EQ(Take(), (TLog{"openref"}));
  EXPECT_EQ(manager.UseCount(), 2);
  EXPECT_EQ(manager.RefOpenCount(), 2);
  manager.Close(false, true, true);
  // One of two uses ends: the referenced objects are given back once, while the object stays
  // initialized, open and locked.
  EXPECT_EQ(Take(), (TLog{"closeref"}));
  EXPECT_TRUE(manager.Opened());
  EXPECT_TRUE(manager.ObjectLocked(ltShared));
  manager.Close(false, true, true);
  EXPECT_EQ(Take(), (TLog{"closeref", "uninit", "close"}));
  EXPECT_FALSE(manager.Opened());
  // Two opens and two closes, yet one lock and one unlock: the lock belongs to the manager, not to
  // the single use.
  EXPECT_EQ(Session.Locks.Log, (TLog{"+1:Garden", "-1:Garden"}));
  // A close of a closed manager does nothing.
  manager.Close(true, true, true);
  EXPECT_TRUE(Take().empty());
}

TEST_F(SchemaObjectManagerTest, KeptOpenManagerIsOnlyRefreshedByTheNextUse) {
  TRecordingManagers managers(Session, Log);
  managers.Keep = true;
  TCVNSchemaObjectManager& manager = managers.Open(Garden, ltShared);
  manager.Close(false, true, true);
  // Keeping open leaves out the final "close" hook, but the object is still uninitialized, so the
  // next use must run "init" again.
  EXPECT_EQ(Take(), (TLog{"open", "init", "openref", "closeref", "uninit"}));
  EXPECT_TRUE(manager.Opened());
  EXPECT_FALSE(manager.Initialized());
  managers.Open(Garden, ltShared);
  EXPECT_EQ(Take(), (TLog{"refresh", "init", "openref"}));
  EXPECT_EQ(manager.UseCount(), 1);
  manager.Close(false, true, true);
  Take();
  // An exclusive lock first gives back the shared lock the unused manager holds.
  EXPECT_TRUE(manager.LockObject(ltExclusive));
  // The first entry covers both earlier opens: the shared lock outlived the closes.
  EXPECT_EQ(Session.Locks.Log, (TLog{"+1:Garden", "-1:Garden", "+2:Garden"}));
  managers.CloseAll();
  // No "uninit" here, since the last Close already ran it.
  EXPECT_EQ(Take(), (TLog{"close"}));
  EXPECT_FALSE(manager.ObjectLocked(ltExclusive));
}

TEST_F(SchemaObjectManagerTest, FailingOpenUndoesItsStepsReleasesTheLockAndRemovesTheManager) {
  struct TCase {
    std::string Fail;
    TLog Hooks;
  };
  // A failing open or init still gets its counterpart, close or uninit, as it may have done part
  // of its work. A failing openref gets no closeref, because that use was never counted.
  const TCase cases[] = {
      {"open", {"open", "close"}},
      {"init", {"open", "init", "uninit", "close"}},
      {"openref", {"open", "init", "openref", "uninit", "close"}},
  };
  for (const TCase& c : cases) {
    TRecordingManagers managers(Session, Log);
    managers.Fail = c.Fail;
    // The session is shared by the cases, so its lock record must start empty in each one.
    Session.Locks.Log.clear();
    try {
      managers.Open(Garden, ltShared);
      ADD_FAILURE() << c.Fail;
    } catch (const ECVNException& error) {
      EXPECT_EQ(error.ErrorCode(), 1);
    }
    EXPECT_EQ(Take(), c.Hooks) << c.Fail;
    EXPECT_EQ(Session.Locks.Log, (TLog{"+1:Garden", "-1:Garden"})) << c.Fail;
    EXPECT_EQ(managers.Count(), 0) << c.Fail;
    EXPECT_EQ(Garden.ManagerHandle(), 0) << c.Fail;
  }
}

TEST_F(SchemaObjectManagerTest, ARefusedLockLeavesNothingAndAFailingCloseStillClosesAndUnlocks) {
  TRecordingManagers managers(Session, Log);
  // Refuses exclusive locks only, so the shared open further down still works.
  Session.Locks.Refuse = [](const TCVNLockableConfigObject&, TCVNLockType type) {
    return type == ltExclusive;
  };
  try {
    managers.Open(Garden, ltExclusive);
    ADD_FAILURE();
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), 300);
  }
  EXPECT_EQ(managers.Count(), 0);
  // The lock is asked for before the first hook, so a refusal leaves nothing to undo.
  EXPECT_TRUE(Take().empty());

  TCVNSchemaObjectManager& manager = managers.Open(Garden, ltShared);
  // Set on the manager itself after the open, since the list's Fail was copied at creation.
  static_cast<TRecordingManager&>(manager).Fail = "close";
  Take();
  // The error reaches the caller, but the state is cleaned up first: closed, no uses, unlocked.
  EXPECT_THROW(manager.Close(false, true, true), ECVNException);
  EXPECT_FALSE(manager.Opened());
  EXPECT_EQ(manager.UseCount(), 0);
  EXPECT_FALSE(manager.ObjectLocked(ltShared));
}

TEST_F(SchemaObjectManagerTest, ListGetsRemovesAndWalksItsManagers) {
  TRecordingManagers managers(Session, Log);
  // With false, Get looks up without creating; with true it creates a manager but does not open
  // it.
  EXPECT_EQ(managers.Get(Garden, false), nullptr);
  TCVNSchemaObjectManager* garden = managers.Get(Garden, true);
  TCVNSchemaObjectManager& tower = managers.Open(Tower, ltShared);
  EXPECT_EQ(managers.Get(Garden, false), garden);
  EXPECT_EQ(managers.Count(), 2);
  std::vector<TCVNSchemaObjectManager*> walked;
  // The walk starts at handle 0, and NextManager moves the handle on until it answers false.
  int32_t handle = 0;
  TCVNSchemaObjectManager* next = nullptr;
  while (managers.NextManager(handle, next)) walked.push_back(next);
  EXPECT_EQ(walked, (std::vector<TCVNSchemaObjectManager*>{garden, &tower}));
  // The unopened one goes; the open one stays until removed, closing on the way.
  managers.RemoveAllUnused();
  EXPECT_EQ(managers.Count(), 1);
  EXPECT_EQ(Garden.ManagerHandle(), 0);
  Take();
  managers.Remove(Tower);
  EXPECT_EQ(Take(), (TLog{"closeref", "uninit", "close"}));
  EXPECT_EQ(managers.Count(), 0);
  EXPECT_EQ(Tower.ManagerHandle(), 0);
  EXPECT_FALSE(Tower.LockState().Contains(lsSharedLocked));
}

TEST_F(SchemaObjectManagerTest, ForcedCloseGivesBackEveryReferencedUse) {
  TRecordingManagers managers(Session, Log);
  TCVNSchemaObjectManager& manager = managers.Open(Garden, ltShared);
  managers.Open(Garden, ltShared);
  Take();
  manager.ForceClose();
  // Two opens left two referenced uses, so closeref runs twice, while uninit and close run once.
  EXPECT_EQ(Take(), (TLog{"closeref", "closeref", "uninit", "close"}));
  EXPECT_EQ(manager.RefOpenCount(), 0);
}

}  // namespace
}  // namespace cvn::test
