/*
 * Checks how a lock type and a slot number turn into an offset, a range and an index, and how a
 * lockable object keeps its state. The first test pins the numbers of the free lock-space
 * functions; later tests reach such numbers through a widget whose LockSlot is set by hand. A lock
 * manager asks for the space first and then tells the object, which records the lock type. The
 * last test covers which fields a record carries at different config versions. Each widget is made
 * after the config it points to.
 */
#include <gtest/gtest.h>

#include "engine/catalog/objects/cvnlockable.h"
#include "engine/catalog/objects/cvnlockmanager.h"
#include "engine/catalog/objects/cvnlocktypes.h"
#include "tests/engine/catalog/support/support_testconfig.h"

namespace cvn::test {
namespace {

TEST(LockSpace, LayoutOfTheLockFiles) {
  struct Case {
    const char* What;
    TCVNLockSpace Space;
    // An offset and range of 0 with index -1 stand for no lock space. That is the answer both for
    // a lock type the object kind does not support and for a slot outside its range, such as user
    // slots 0 and 4097 or module slot 1025.
    TCVNLockSpace Expected;
  };
  // A user's offset is 12290 + (slot - 1) * 4096: slot 4096 gives 12290 + 16773120 = 16785410 and
  // index 4 + 4095 = 4099. Job slot 1 follows directly at 16789506 with index 4100. The database
  // ranges start where those of table 1 do but reach further: database transaction spans 4096
  // positions from 16789505 where the table takes 1, and database read spans 4096 * 4096 =
  // 16777216 from 16793601.
  const Case cases[] = {
      {"config read", ConfigLockSpace(ltRead), {4097, 4096, 1}},
      {"config write", ConfigLockSpace(ltWrite), {4097, 4096, 1}},
      {"config transaction", ConfigLockSpace(ltTransaction), {4096, 1, 0}},
      {"config shared", ConfigLockSpace(ltShared), {0, 0, -1}},
      {"log write", LogLockSpace(ltWrite), {8194, 4096, 3}},
      {"log transaction", LogLockSpace(ltTransaction), {8193, 1, 2}},
      {"catalog read", CatalogLockSpace(ltRead), {8193, 4096, 2}},
      {"catalog transaction", CatalogLockSpace(ltTransaction), {8192, 1, 1}},
      {"catalog exclusive", CatalogLockSpace(ltExclusive), {0, 0, -1}},
      {"user 1 shared", UserLockSpace(1, ltShared), {12290, 4096, 4}},
      {"user 4096 exclusive", UserLockSpace(4096, ltExclusive), {16785410, 4096, 4099}},
      {"user 1 read", UserLockSpace(1, ltRead), {0, 0, -1}},
      {"user without slot", UserLockSpace(0, ltShared), {0, 0, -1}},
      {"user slot beyond the range", UserLockSpace(4097, ltShared), {0, 0, -1}},
      {"job 1", JobLockSpace(1, ltShared), {16789506, 4096, 4100}},
      {"store 1", StoreLockSpace(1, ltExclusive), {33566722, 4096, 8196}},
      {"module 1", ModuleLockSpace(1, ltShared), {50343938, 4096, 12292}},
      {"module 1025", ModuleLockSpace(1025, ltShared), {0, 0, -1}},
      {"database shared", DatabaseLockSpace(ltShared), {4096, 4096, 0}},
      {"database read", DatabaseLockSpace(ltRead), {16793601, 16777216, 8195}},
      {"database transaction", DatabaseLockSpace(ltTransaction), {16789505, 4096, 4099}},
      {"table 1 exclusive", TableLockSpace(1, ltExclusive), {12289, 4096, 3}},
      {"table 1 write", TableLockSpace(1, ltWrite), {16793601, 4096, 8195}},
      {"table 1 transaction", TableLockSpace(1, ltTransaction), {16789505, 1, 4099}},
      {"table 0", TableLockSpace(0, ltShared), {0, 0, -1}},
      {"routine 1", RoutineLockSpace(1, ltShared), {33570817, 4096, 12291}},
      {"none", DatabaseLockSpace(ltNone), {0, 0, -1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Space.Offset, c.Expected.Offset) << c.What;
    EXPECT_EQ(c.Space.Range, c.Expected.Range) << c.What;
    EXPECT_EQ(c.Space.Index, c.Expected.Index) << c.What;
  }
}

TEST(Lockable, StatesCountsAndTimeouts) {
  TTestConfig config;
  TTestWidget widget(&config);
  // Slot 1 gives the widget the numbers of user 1 shared in the layout test.
  widget.LockSlot = 1;
  EXPECT_EQ(widget.GetLockSpaceOffset(ltShared), 12290);
  EXPECT_EQ(widget.GetLockSpaceRange(ltShared), 4096);
  EXPECT_EQ(widget.GetLockIndex(ltShared), 4);
  EXPECT_EQ(widget.GetLockIndex(ltRead), -1);

  EXPECT_EQ(widget.GetLockTimeout(ltNone), 0);
  EXPECT_EQ(widget.GetLockTimeout(ltShared), 1000);
  EXPECT_EQ(widget.GetLockTimeout(ltExclusive), 1000);
  EXPECT_EQ(widget.GetLockTimeout(ltTransaction), 90000);

  widget.Lock(ltRead);
  widget.Lock(ltWrite);
  // ltNone and the cast value 9 must leave the state alone: after the four calls just the two bits
  // for read and write are set.
  widget.Lock(ltNone);
  widget.Lock(static_cast<TCVNLockType>(9));
  EXPECT_EQ(widget.LockState().Bits(), 0b01100);
  widget.Unlock(ltWrite);
  EXPECT_TRUE(widget.LockState().Contains(lsReadLocked));
  EXPECT_FALSE(widget.LockState().Contains(lsWriteLocked));

  // The count stops at 0, so a decrement without an increment does not make it negative. Two
  // increments and one decrement then leave 1.
  widget.DecTransactionLockCount();
  EXPECT_EQ(widget.TransactionLockCount(), 0);
  widget.IncTransactionLockCount();
  widget.IncTransactionLockCount();
  widget.DecTransactionLockCount();
  EXPECT_EQ(widget.TransactionLockCount(), 1);
}

TEST(Lockable, LockErrorTexts) {
  TTestConfig config;
  TTestWidget free(&config);
  free.SetName(u"Administrator");
  EXPECT_EQ(Raised([&] { free.LockError(ltExclusive); }).Message,
            u"Cannot lock the widget Administrator for exclusive access");
  const TRaised unlock = Raised([&] { free.UnlockError(ltShared); });
  EXPECT_EQ(unlock.Code, 301);
  EXPECT_EQ(unlock.Message, u"Cannot unlock the widget Administrator for shared access");

  TTestOwner owner(&config);
  owner.SetName(u"G");
  // The owner part of the message comes from the parent of the list the widget is in. The free
  // widget above is in no list, so its text stops at its own name.
  TTestWidgets widgets(&config);
  widgets.SetParent(&owner);
  TTestWidget& member = widgets.AddWidget(u"W");
  const TRaised lock = Raised([&] { member.LockError(ltTransaction); });
  EXPECT_EQ(lock.Code, 300);
  EXPECT_EQ(lock.Message, u"Cannot lock the widget W in the gadget G for transaction access");
}

// A lock manager that takes every lock through RequireLockSpace and records
// the spaces.
class TSpaceLocks : public TCVNCustomLockManager {
 public:
  // The space is asked for before the state changes. If the object has none, RequireLockSpace
  // raises, so neither push_back nor Lock takes effect.
  bool LockObject(TCVNLockableConfigObject& object, TCVNLockType lockType, int32_t) override {
    Spaces.push_back(RequireLockSpace(object, lockType));
    object.Lock(lockType);
    return true;
  }
  void UnlockObject(TCVNLockableConfigObject& object, TCVNLockType unlockType) override {
    object.Unlock(unlockType);
  }
  std::vector<TCVNLockSpace> Spaces;
};

// An object without a slot (or with one outside the layout) has no lock
// space: locking it is refused, never taken as done.
TEST(Lockable, NoLockSpaceNoLock) {
  TTestConfig config;
  TTestWidget widget(&config);
  widget.SetName(u"W");
  TSpaceLocks locks;
  // 0 lies just below the valid slots and 4097 just above them.
  for (const int32_t slot : {0, 4097}) {
    widget.LockSlot = slot;
    const TRaised raised = Raised([&] { locks.LockObject(widget, ltExclusive, -1); });
    EXPECT_EQ(raised.Code, 300) << slot;
    EXPECT_EQ(raised.Message, u"Cannot lock the widget W for exclusive access") << slot;
    EXPECT_TRUE(widget.LockState().Empty()) << slot;
  }
  widget.LockSlot = 1;
  locks.LockObject(widget, ltExclusive, -1);
  // The two refused calls recorded nothing, so the single entry belongs to slot 1.
  ASSERT_EQ(locks.Spaces.size(), 1u);
  EXPECT_EQ(locks.Spaces[0].Range, 4096);
  EXPECT_TRUE(widget.LockState().Contains(lsExclusiveLocked));
}

TEST(Lockable, AttributesFollowTheVersionGate) {
  TTestConfig config;
  TTestWidget widget(&config);
  widget.SetName(u"W");
  widget.SetAttributes(u"a=1");
  widget.Number = 7;
  TCVNMemoryStream current(csUnicode);
  // Written before SetVersion lowers the version, so this record carries the attributes.
  widget.Save(current, false);

  // Older engines wrote no attributes: such a record is read without them.
  TCVNMemoryStream old(csUnicode);
  // The stream holds no field names, so the values must be written in the order Load reads them.
  // Reading attributes here would shift the fields after them, and 7 would no longer arrive in
  // Number.
  old.WriteInteger(5);
  old.WriteString(u"W");
  old.WriteString(u"");
  old.WriteBoolean(false);
  old.WriteBoolean(false);
  old.WriteInteger(7);
  old.WriteString(u"t");
  old.SetPosition(0);
  // Must be set before Load, which picks the record layout by the config's version.
  config.SetVersion(20000);
  TTestWidget fromOld(&config);
  fromOld.Load(old);
  EXPECT_EQ(fromOld.Attributes(), u"");
  EXPECT_EQ(fromOld.Number, 7);
  EXPECT_EQ(fromOld.Text, u"t");

  config.SetVersion(CVN_VERSION_2_04);
  current.SetPosition(0);
  TTestWidget fromCurrent(&config);
  fromCurrent.Load(current);
  EXPECT_EQ(fromCurrent.Attributes(), u"a=1");
  EXPECT_TRUE(fromCurrent.Compare(widget, true));
  fromCurrent.SetAttributes(u"A=1");  // attributes compare ignoring case
  EXPECT_TRUE(fromCurrent.Compare(widget, true));
}

}  // namespace
}  // namespace cvn::test
