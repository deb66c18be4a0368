#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/local/engine/cvnenginefilemgr.h"
#include "engine/local/locks/cvnlockmgr.h"
#include "engine/storage/backends/cvnosfilemgr.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

using TClock = std::chrono::steady_clock;

int64_t MillisecondsSince(TClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
}

// A transaction lock that waited would wait its 90 s time-out: answering well
// under that is "at once", however loaded the machine running the tests.
constexpr int64_t kAtOnceMs = 10000;

// The objects of one session: what a lock manager locks is per session.
struct TSessionObjects {
  TTestLockable Database{u"database", u"Hotel", DatabaseLockSpace};
  TTestLockable User{u"user", u"Clerk", [](TCVNLockType type) { return UserLockSpace(7, type); }};
  TTestLockable Table{u"table", u"Guests", [](TCVNLockType type) { return TableLockSpace(3, type); }};
  TTestLockable OtherTable{u"table", u"Rooms", [](TCVNLockType type) { return TableLockSpace(4, type); }};
};

// Byte-range mode: the engine's shared operating-system files.
class TLockFixture : public ::testing::Test {
 protected:
  void SetUp() override { FFiles.Initialize(); }

  std::unique_ptr<TCVNDatabaseLockManager> OpenManager(TSessionObjects& objects, TCVNFileManager& files) {
    auto manager = std::make_unique<TCVNDatabaseLockManager>(objects.Database, files);
    manager->SetFolder(FFolder.Path());
    manager->SetFileName(u"CVNDatabase.CVNLck");
    manager->Open();
    return manager;
  }
  std::unique_ptr<TCVNDatabaseLockManager> OpenManager(TSessionObjects& objects) {
    return OpenManager(objects, FFiles);
  }

  // Runs Body in a second process on its own file manager and lock manager,
  // after which the child says 'R' and waits for the parent.
  std::unique_ptr<TChildProcess> StartChild(
      const std::function<void(TCVNDatabaseLockManager&, TSessionObjects&)>& body) {
    auto child = std::make_unique<TChildProcess>([&](TChildProcess& self) {
      TCVNEngineOSFileManager files;
      files.Initialize();
      TSessionObjects objects;
      auto manager = OpenManager(objects, files);
      body(*manager, objects);
      self.Say('R');
      self.Hear();
    });
    EXPECT_EQ(child->Hear(), 'R');
    return child;
  }

  TTempFolder FFolder;
  TCVNEngineOSFileManager FFiles;
};

int32_t ErrorCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ECVNException& error) {
    return error.ErrorCode();
  }
  return 0;
}

TEST_F(TLockFixture, SessionsTakeTheLowestFreeSlot) {
  TSessionObjects a, b, c;
  auto first = OpenManager(a);
  auto second = OpenManager(b);
  EXPECT_EQ(first->SessionLockSlot(), 1);
  EXPECT_EQ(second->SessionLockSlot(), 2);
  first->Close();
  EXPECT_EQ(first->SessionLockSlot(), 1);  // the number stays with the session
  auto third = OpenManager(c);
  EXPECT_EQ(third->SessionLockSlot(), 1);
  EXPECT_EQ(FFiles.FileSize(FFolder.Path("CVNDatabase.CVNLck"), {}), 0);  // locks only, no data
}

TEST_F(TLockFixture, SlotsAcrossProcesses) {
  auto child = StartChild([](TCVNDatabaseLockManager& manager, TSessionObjects&) {
    if (manager.SessionLockSlot() != 1) _exit(3);
  });
  TSessionObjects objects;
  auto manager = OpenManager(objects);
  EXPECT_EQ(manager->SessionLockSlot(), 2);
  child->Say('Q');
  EXPECT_EQ(child->Wait(), 0);
  TSessionObjects later;
  EXPECT_EQ(OpenManager(later)->SessionLockSlot(), 1);  // the child's slot came free
}

TEST_F(TLockFixture, SharedBlocksExclusiveUntilTimeOut) {
  TSessionObjects a, b;
  auto first = OpenManager(a);
  auto second = OpenManager(b);
  EXPECT_TRUE(first->LockObject(a.User, ltShared, -1));
  EXPECT_FALSE(first->LockObject(a.User, ltShared, -1));  // already held: nothing changes
  TClock::time_point start = TClock::now();
  try {
    second->LockObject(b.User, ltExclusive, -1);
    FAIL() << "exclusive lock granted over a shared one";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), CVN_ERROR_LOCK_OBJECT);
    EXPECT_TRUE(error.Message().ends_with(u"Cannot lock the user Clerk for exclusive access"));
  }
  const int64_t waited = MillisecondsSince(start);
  EXPECT_GE(waited, 1000);
  EXPECT_LT(waited, 3000);
  EXPECT_FALSE(b.User.LockState().Contains(lsExclusiveLocked));
  // A time-out of 0 tries once.
  start = TClock::now();
  EXPECT_EQ(ErrorCodeOf([&] { second->LockObject(b.User, ltExclusive, 0); }), CVN_ERROR_LOCK_OBJECT);
  EXPECT_LT(MillisecondsSince(start), 200);
  first->UnlockObject(a.User, ltShared);
  EXPECT_TRUE(second->LockObject(b.User, ltExclusive, 0));
  // The session's own exclusive lock cannot be taken again, nor shared over it.
  EXPECT_EQ(ErrorCodeOf([&] { second->LockObject(b.User, ltExclusive, 0); }), CVN_ERROR_LOCK_OBJECT);
  EXPECT_EQ(ErrorCodeOf([&] { second->LockObject(b.User, ltShared, 0); }), CVN_ERROR_LOCK_OBJECT);
  second->UnlockObject(b.User, ltExclusive);
  EXPECT_TRUE(b.User.LockState().Empty());
}

TEST_F(TLockFixture, ExclusiveAgainstAnotherProcessFailsAfterItsTimeOut) {
  auto child = StartChild([](TCVNDatabaseLockManager& manager, TSessionObjects& objects) {
    manager.LockObject(objects.User, ltShared, -1);
  });
  TSessionObjects objects;
  auto manager = OpenManager(objects);
  TClock::time_point start = TClock::now();
  EXPECT_EQ(ErrorCodeOf([&] { manager->LockObject(objects.User, ltExclusive, -1); }), CVN_ERROR_LOCK_OBJECT);
  const int64_t waited = MillisecondsSince(start);
  EXPECT_GE(waited, 1000);
  EXPECT_LT(waited, 3000);
  start = TClock::now();
  EXPECT_EQ(ErrorCodeOf([&] { manager->LockObject(objects.User, ltExclusive, 0); }), CVN_ERROR_LOCK_OBJECT);
  EXPECT_LT(MillisecondsSince(start), 200);
  // The other process's shared lock does not keep this one's shared lock out.
  EXPECT_TRUE(manager->LockObject(objects.User, ltShared, 0));
  manager->UnlockObject(objects.User, ltShared);
  child->Say('Q');
  EXPECT_EQ(child->Wait(), 0);
  EXPECT_TRUE(manager->LockObject(objects.User, ltExclusive, 0));
}

TEST_F(TLockFixture, TableTransactionByteAgainstDatabaseRangeAcrossProcesses) {
  // The child holds table 3's transaction byte: the database's transaction
  // lock, whose range covers every table's byte, cannot be had.
  {
    auto child = StartChild([](TCVNDatabaseLockManager& manager, TSessionObjects& objects) {
      manager.LockObject(objects.Table, ltTransaction, -1);
    });
    TSessionObjects objects;
    auto manager = OpenManager(objects);
    EXPECT_EQ(ErrorCodeOf([&] { manager->LockObject(objects.Database, ltTransaction, 100); }),
              CVN_ERROR_LOCK_OBJECT);
    EXPECT_EQ(objects.Database.TransactionLockCount(), 0);                   // a failed lock is uncounted
    EXPECT_TRUE(manager->LockObject(objects.OtherTable, ltTransaction, 0));  // another table's byte is free
    manager->UnlockObject(objects.OtherTable, ltTransaction);
    child->Say('Q');
    EXPECT_EQ(child->Wait(), 0);
    EXPECT_TRUE(manager->LockObject(objects.Database, ltTransaction, 0));
  }
  // The child holds the database's transaction lock: no table's byte can be had.
  auto child = StartChild([](TCVNDatabaseLockManager& manager, TSessionObjects& objects) {
    manager.LockObject(objects.Database, ltTransaction, -1);
  });
  TSessionObjects objects;
  auto manager = OpenManager(objects);
  EXPECT_EQ(ErrorCodeOf([&] { manager->LockObject(objects.Table, ltTransaction, 0); }),
            CVN_ERROR_LOCK_OBJECT);
  EXPECT_EQ(ErrorCodeOf([&] { manager->LockObject(objects.OtherTable, ltTransaction, 50); }),
            CVN_ERROR_LOCK_OBJECT);
  child->Say('Q');
  EXPECT_EQ(child->Wait(), 0);
  EXPECT_TRUE(manager->LockObject(objects.Table, ltTransaction, 0));
}

TEST_F(TLockFixture, DatabaseTransactionLockCoversTheSessionsTableBytes) {
  TSessionObjects a, b;
  auto first = OpenManager(a);
  auto second = OpenManager(b);
  ASSERT_TRUE(first->LockObject(a.Database, ltTransaction, -1));
  // Inside the range the session holds: counted, answered at once.
  const TClock::time_point start = TClock::now();
  EXPECT_TRUE(first->LockObject(a.Table, ltTransaction, -1));
  EXPECT_LT(MillisecondsSince(start), kAtOnceMs);
  EXPECT_TRUE(a.Table.LockState().Contains(lsTransactionLocked));
  EXPECT_EQ(a.Table.TransactionLockCount(), 1);
  // Another session still cannot have the byte.
  EXPECT_EQ(ErrorCodeOf([&] { second->LockObject(b.Table, ltTransaction, 0); }), CVN_ERROR_LOCK_OBJECT);
  // Released out of order: the database's range stays held for the table.
  first->UnlockObject(a.Database, ltTransaction);
  EXPECT_FALSE(a.Database.LockState().Contains(lsTransactionLocked));
  EXPECT_EQ(ErrorCodeOf([&] { second->LockObject(b.Table, ltTransaction, 0); }), CVN_ERROR_LOCK_OBJECT);
  first->UnlockObject(a.Table, ltTransaction);
  EXPECT_TRUE(a.Table.LockState().Empty());
  EXPECT_TRUE(second->LockObject(b.Database, ltTransaction, 0));
  second->UnlockObject(b.Database, ltTransaction);
  // A table byte of its own keeps the session's database lock out at once.
  ASSERT_TRUE(first->LockObject(a.Table, ltTransaction, -1));
  const TClock::time_point again = TClock::now();
  EXPECT_EQ(ErrorCodeOf([&] { first->LockObject(a.Database, ltTransaction, -1); }), CVN_ERROR_LOCK_OBJECT);
  EXPECT_LT(MillisecondsSince(again), kAtOnceMs);
}

TEST_F(TLockFixture, TransactionAndWriteLevels) {
  TSessionObjects a, b;
  auto first = OpenManager(a);
  auto second = OpenManager(b);
  EXPECT_FALSE(first->LockObject(a.Table, ltWrite, -1));  // outside a transaction
  EXPECT_TRUE(first->LockObject(a.Table, ltTransaction, -1));
  EXPECT_FALSE(first->LockObject(a.Table, ltTransaction, -1));  // nested
  EXPECT_EQ(a.Table.TransactionLockCount(), 2);
  EXPECT_FALSE(first->LockObject(a.Table, ltWrite, -1));  // level 2
  first->UnlockObject(a.Table, ltTransaction);
  EXPECT_EQ(a.Table.TransactionLockCount(), 1);
  EXPECT_EQ(ErrorCodeOf([&] { second->LockObject(b.Table, ltTransaction, 0); }), CVN_ERROR_LOCK_OBJECT);
  EXPECT_EQ(b.Table.TransactionLockCount(), 0);
  EXPECT_TRUE(first->LockObject(a.Table, ltWrite, -1));  // outermost level
  // A reader's byte and a writer's range exclude each other.
  EXPECT_EQ(ErrorCodeOf([&] { second->LockObject(b.Table, ltRead, 0); }), CVN_ERROR_LOCK_OBJECT);
  EXPECT_FALSE(first->LockObject(a.Table, ltRead, -1));  // covered by the session's own locks
  first->UnlockObject(a.Table, ltWrite);
  first->UnlockObject(a.Table, ltTransaction);
  EXPECT_TRUE(a.Table.LockState().Empty());
  EXPECT_EQ(a.Table.TransactionLockCount(), 0);
  EXPECT_TRUE(second->LockObject(b.Table, ltRead, 0));
  EXPECT_TRUE(first->LockObject(a.Table, ltRead, 0));  // readers share
  EXPECT_TRUE(first->LockObject(a.Table, ltTransaction, 0));
  EXPECT_EQ(ErrorCodeOf([&] { first->LockObject(a.Table, ltWrite, 0); }), CVN_ERROR_LOCK_OBJECT);
}

TEST_F(TLockFixture, CloseReleasesWhatTheSessionHeld) {
  TSessionObjects a, b;
  auto first = OpenManager(a);
  auto second = OpenManager(b);
  ASSERT_TRUE(first->LockObject(a.User, ltExclusive, -1));
  first->Close();
  EXPECT_TRUE(second->LockObject(b.User, ltExclusive, 0));
}

TEST_F(TLockFixture, TemporaryObjectsLockNothing) {
  TSessionObjects a, b;
  auto first = OpenManager(a);
  auto second = OpenManager(b);
  a.Table.SetTemporaryForSession(true);
  EXPECT_TRUE(first->LockObject(a.Table, ltExclusive, 0));
  EXPECT_TRUE(second->LockObject(b.Table, ltExclusive, 0));
}

TEST_F(TLockFixture, DropRemovesTheFileOfAPermanentObjectOnly) {
  TSessionObjects a;
  auto manager = OpenManager(a);
  ASSERT_TRUE(FFiles.FileExists(manager->FullFileName(), {}));
  manager->Drop();
  EXPECT_FALSE(manager->Opened());
  EXPECT_FALSE(FFiles.FileExists(manager->FullFileName(), {}));
  // A temporary database has no lock file: its locks are granted at once.
  TSessionObjects t, u;
  t.Database.SetTemporary(true);
  u.Database.SetTemporary(true);
  auto first = OpenManager(t);
  auto second = OpenManager(u);
  EXPECT_EQ(first->FileStream(), nullptr);
  EXPECT_FALSE(FFiles.FileExists(first->FullFileName(), {}));
  EXPECT_TRUE(first->LockObject(t.Table, ltExclusive, 0));
  EXPECT_TRUE(second->LockObject(u.Table, ltExclusive, 0));
  first->Drop();
  EXPECT_FALSE(first->Opened());
}

// A file manager whose existence check always answers "missing": as if
// another process made the file just after the check.
class TLateCheckFileManager : public TCVNEngineOSFileManager {
 public:
  bool FileExists(std::u16string_view, TCVNFileOptions) override { return false; }
};

TEST_F(TLockFixture, ALockFileAnotherProcessJustMadeKeepsItsBytesAndLocks) {
  // The other process's file, with a byte in it, and its session on slot 1.
  const std::string path = FFolder.NativePath("CVNDatabase.CVNLck");
  const int other = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(write(other, "x", 1), 1);
  struct flock slot {};
  slot.l_type = F_WRLCK;
  slot.l_whence = SEEK_SET;
  slot.l_start = 0;
  slot.l_len = 1;
  ASSERT_EQ(fcntl(other, F_OFD_SETLK, &slot), 0);
  TLateCheckFileManager files;
  files.Initialize();
  TSessionObjects objects;
  auto manager = OpenManager(objects, files);
  EXPECT_FALSE(objects.Database.ReadOnly());
  EXPECT_EQ(manager->SessionLockSlot(), 2);
  EXPECT_EQ(files.FileSize(manager->FullFileName(), {}), 1);  // opened, not emptied
  manager->Close();
  close(other);
}

// A wait ends as soon as the other session lets go, well before its time-out.
class TLockFixtureThreads : public TLockFixture {};

TEST_F(TLockFixtureThreads, WaitEndsWhenTheHolderReleases) {
  TSessionObjects a, b;
  auto first = OpenManager(a);
  auto second = OpenManager(b);
  ASSERT_TRUE(first->LockObject(a.Table, ltTransaction, -1));
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    first->UnlockObject(a.Table, ltTransaction);
  });
  const TClock::time_point start = TClock::now();
  EXPECT_TRUE(second->LockObject(b.Table, ltTransaction, 5000));
  const int64_t waited = MillisecondsSince(start);
  holder.join();
  EXPECT_GE(waited, 100);
  EXPECT_LT(waited, 1000);
}

// Sessions of one process taking turns at one table's transaction lock: each
// turn is had (a release wakes the waiters) and no two sessions are ever
// inside at once.
TEST_F(TLockFixtureThreads, SessionsTakeTurnsAtOneTable) {
  constexpr int kSessions = 8;
  constexpr int kTurns = 40;
  std::vector<std::unique_ptr<TSessionObjects>> objects;
  std::vector<std::unique_ptr<TCVNDatabaseLockManager>> managers;
  for (int i = 0; i < kSessions; ++i) {
    objects.push_back(std::make_unique<TSessionObjects>());
    managers.push_back(OpenManager(*objects.back()));
  }
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> failures{0};
  int turns = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kSessions; ++i) {
    threads.emplace_back([&, i] {
      for (int turn = 0; turn < kTurns; ++turn) {
        if (ErrorCodeOf([&] { managers[i]->LockObject(objects[i]->Table, ltTransaction, 10000); }) != 0) {
          ++failures;
          continue;
        }
        if (++inside != 1) ++overlaps;
        ++turns;  // guarded by the lock under test
        --inside;
        managers[i]->UnlockObject(objects[i]->Table, ltTransaction);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(turns, kSessions * kTurns);
}

// A session that gives a table back and asks for it again at once does not
// keep a session that waits for it out: the waiter's turn comes first.
TEST_F(TLockFixtureThreads, ASessionTakingTheLockAgainAtOnceLetsTheWaiterIn) {
  TSessionObjects a, b;
  auto first = OpenManager(a);
  auto second = OpenManager(b);
  ASSERT_TRUE(first->LockObject(a.Table, ltTransaction, -1));
  std::atomic<bool> had{false};
  std::thread waiter([&] {
    if (ErrorCodeOf([&] { second->LockObject(b.Table, ltTransaction, 3000); }) != 0) return;
    had = true;
    second->UnlockObject(b.Table, ltTransaction);
  });
  // Until the waiter had its turn, or well past its time-out.
  const TClock::time_point start = TClock::now();
  while (!had && MillisecondsSince(start) < 6000) {
    first->UnlockObject(a.Table, ltTransaction);
    if (ErrorCodeOf([&] { first->LockObject(a.Table, ltTransaction, 10000); }) != 0) {
      ADD_FAILURE() << "the holder did not get its lock back";
      break;
    }
  }
  first->UnlockObject(a.Table, ltTransaction);
  waiter.join();
  EXPECT_TRUE(had);
}

// Exclusive file access: the in-process table of the lock file.
class TExclusiveFileManager : public TCVNOSFileManager {};

TEST(TLockManager, ExclusiveModeUsesTheInProcessTable) {
  TTempFolder folder;
  TExclusiveFileManager files;
  files.Initialize();
  ASSERT_TRUE(files.ExclusiveFileAccess());
  TTestLockable configA{u"configuration", u"Configuration", ConfigLockSpace};
  TTestLockable configB{u"configuration", u"Configuration", ConfigLockSpace};
  // Module slot 4096, the last entry of the configuration's table.
  const auto module = [](TCVNLockType type) {
    if (type != ltShared && type != ltExclusive) return TCVNLockSpace{};
    return TCVNLockSpace{50339842 + int64_t{4096} * 4096, 4096, 4096 + 12291};
  };
  TTestLockable moduleA{u"module", u"Filter", module}, moduleB{u"module", u"Filter", module};
  TCVNConfigLockManager first(configA, files), second(configB, files);
  for (TCVNConfigLockManager* manager : {&first, &second}) {
    manager->SetFolder(folder.Path());
    manager->SetFileName(u"CVNConfig.CVNLck");
    manager->Open();
  }
  EXPECT_TRUE(first.SessionChecked());
  EXPECT_EQ(first.FileStream()->FileObject().ExclusiveSessionCount(), 2);
  EXPECT_TRUE(first.LockObject(moduleA, ltShared, -1));
  EXPECT_TRUE(second.LockObject(moduleB, ltShared, -1));
  EXPECT_EQ(ErrorCodeOf([&] { second.LockObject(moduleB, ltExclusive, 0); }), CVN_ERROR_LOCK_OBJECT);
  second.UnlockObject(moduleB, ltShared);
  const TClock::time_point start = TClock::now();
  EXPECT_EQ(ErrorCodeOf([&] { second.LockObject(moduleB, ltExclusive, 100); }), CVN_ERROR_LOCK_OBJECT);
  EXPECT_GE(MillisecondsSince(start), 100);
  first.UnlockObject(moduleA, ltShared);
  EXPECT_TRUE(second.LockObject(moduleB, ltExclusive, 0));
  second.Close();
  EXPECT_EQ(first.FileStream()->FileObject().ExclusiveSessionCount(), 1);
}

// A database's transaction lock and the tables' transaction locks of other
// sessions exclude each other alike in byte-range mode and in exclusive mode
// (where table 1's entry of the in-process table is the database's own); a
// session's table lock inside its database lock is counted at once.
TEST(TLockManager, DatabaseAndTableTransactionsExcludeEachOtherInBothModes) {
  TTempFolder folder;
  TCVNEngineOSFileManager shared;
  TExclusiveFileManager exclusive;
  for (TCVNFileManager* files :
       {static_cast<TCVNFileManager*>(&shared), static_cast<TCVNFileManager*>(&exclusive)}) {
    SCOPED_TRACE(files == &shared ? "byte-range mode" : "exclusive mode");
    files->Initialize();
    TSessionObjects a, b;
    TTestLockable firstTable{u"table", u"Bills", [](TCVNLockType type) { return TableLockSpace(1, type); }};
    TTestLockable otherFirstTable{u"table", u"Bills",
                                  [](TCVNLockType type) { return TableLockSpace(1, type); }};
    std::vector<std::unique_ptr<TCVNDatabaseLockManager>> managers;
    for (TSessionObjects* objects : {&a, &b}) {
      managers.push_back(std::make_unique<TCVNDatabaseLockManager>(objects->Database, *files));
      managers.back()->SetFolder(folder.Path());
      managers.back()->SetFileName(u"CVNDatabase.CVNLck");
      managers.back()->Open();
    }
    TCVNDatabaseLockManager& first = *managers[0];
    TCVNDatabaseLockManager& second = *managers[1];

    // The database held: no table of another session, the first included.
    ASSERT_TRUE(first.LockObject(a.Database, ltTransaction, 0));
    for (TTestLockable* table : {&b.Table, &b.OtherTable, &otherFirstTable})
      EXPECT_EQ(ErrorCodeOf([&] { second.LockObject(*table, ltTransaction, 0); }), CVN_ERROR_LOCK_OBJECT);
    EXPECT_EQ(ErrorCodeOf([&] { second.LockObject(b.Database, ltTransaction, 20); }), CVN_ERROR_LOCK_OBJECT);
    // The session's own tables: counted inside its database lock, at once.
    const TClock::time_point start = TClock::now();
    EXPECT_TRUE(first.LockObject(a.Table, ltTransaction, -1));
    EXPECT_TRUE(first.LockObject(firstTable, ltTransaction, -1));
    EXPECT_LT(MillisecondsSince(start), kAtOnceMs);
    first.UnlockObject(firstTable, ltTransaction);
    first.UnlockObject(a.Table, ltTransaction);
    first.UnlockObject(a.Database, ltTransaction);
    EXPECT_TRUE(a.Database.LockState().Empty());

    // A table held by another session keeps the database out, until it goes;
    // other sessions' other tables stay free.
    ASSERT_TRUE(second.LockObject(b.Table, ltTransaction, 0));
    EXPECT_EQ(ErrorCodeOf([&] { first.LockObject(a.Database, ltTransaction, 50); }), CVN_ERROR_LOCK_OBJECT);
    EXPECT_EQ(a.Database.TransactionLockCount(), 0);
    EXPECT_TRUE(first.LockObject(a.OtherTable, ltTransaction, 0));
    EXPECT_TRUE(first.LockObject(firstTable, ltTransaction, 0));
    EXPECT_EQ(ErrorCodeOf([&] { second.LockObject(otherFirstTable, ltTransaction, 0); }),
              CVN_ERROR_LOCK_OBJECT);
    // The session's own table byte keeps its database lock out at once.
    const TClock::time_point again = TClock::now();
    EXPECT_EQ(ErrorCodeOf([&] { first.LockObject(a.Database, ltTransaction, -1); }), CVN_ERROR_LOCK_OBJECT);
    EXPECT_LT(MillisecondsSince(again), kAtOnceMs);
    first.UnlockObject(firstTable, ltTransaction);
    first.UnlockObject(a.OtherTable, ltTransaction);
    second.UnlockObject(b.Table, ltTransaction);
    EXPECT_TRUE(first.LockObject(a.Database, ltTransaction, 0));
    // Closing gives the range back.
    first.Close();
    EXPECT_TRUE(second.LockObject(b.Database, ltTransaction, 0));
    second.Close();
  }
}

// An object without a lock space of a type (range 0) is refused in both modes;
// in the in-process table it would otherwise share an entry with every other.
TEST(TLockManager, NoLockSpaceIsRefusedInExclusiveModeToo) {
  TTempFolder folder;
  TExclusiveFileManager files;
  files.Initialize();
  TTestLockable config{u"configuration", u"Configuration", ConfigLockSpace};
  TTestLockable noSpace{u"module", u"Filter", [](TCVNLockType) { return TCVNLockSpace{}; }};
  TCVNConfigLockManager manager(config, files);
  manager.SetFolder(folder.Path());
  manager.SetFileName(u"CVNConfig.CVNLck");
  manager.Open();
  for (TCVNLockType type : {ltShared, ltExclusive})
    EXPECT_EQ(ErrorCodeOf([&] { manager.LockObject(noSpace, type, 0); }), CVN_ERROR_LOCK_OBJECT);
}

TEST(TLockManager, SessionLimitInExclusiveMode) {
  TTempFolder folder;
  TExclusiveFileManager files;
  files.Initialize();
  TTestLockable config{u"configuration", u"Configuration", ConfigLockSpace};
  TCVNConfigLockManager manager(config, files);
  manager.SetFolder(folder.Path());
  auto keep = files.CreateStream(manager.FullFileName(), {foHidden});
  for (int32_t i = 0; i < CVN_MAX_SESSION_SLOTS; ++i) keep->ExclusiveIncSessionCount();
  try {
    manager.Open();
    FAIL() << "a session past the limit was counted";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), CVN_ERROR_MAX_SESSIONS);
    EXPECT_TRUE(
        error.Message().ends_with(u"The maximum number of concurrent sessions (4096) has been reached"));
  }
  EXPECT_FALSE(manager.Opened());
  EXPECT_EQ(keep->FileObject().ExclusiveSessionCount(), CVN_MAX_SESSION_SLOTS);
}

// In exclusive mode a session's read lock is its entry of the in-process
// table until the object it was taken for gives it back, whichever entries
// the session took since: an entry the session holds is refused to another
// of its objects, and a released one is free to another session's writer.
TEST(TLockManager, ReadEntriesInExclusiveModeGoBackWithTheirObjects) {
  TTempFolder folder;
  TExclusiveFileManager files;
  files.Initialize();
  TTestLockable configA{u"configuration", u"Configuration", ConfigLockSpace};
  TTestLockable configB{u"configuration", u"Configuration", ConfigLockSpace};
  // A user's entry, for its readers (shared) and its writer alike.
  const auto slot = [](int32_t lockSlot) {
    return [lockSlot](TCVNLockType type) {
      return type == ltShared || type == ltWrite ? UserLockSpace(lockSlot, ltShared) : TCVNLockSpace{};
    };
  };
  // Users 5 and 6 read-lock their own entries; the copy of user 5 shares its entry.
  TTestLockable user5{u"user", u"Clerk", slot(5)}, copyOf5{u"user", u"Clerk", slot(5)};
  TTestLockable user6{u"user", u"Porter", slot(6)}, writer5{u"user", u"Clerk", slot(5)};
  TCVNConfigLockManager first(configA, files), second(configB, files);
  for (TCVNConfigLockManager* manager : {&first, &second}) {
    manager->SetFolder(folder.Path());
    manager->SetFileName(u"CVNConfig.CVNLck");
    manager->Open();
  }
  EXPECT_TRUE(first.LockObject(user5, ltShared, 0));
  EXPECT_EQ(ErrorCodeOf([&] { first.LockObject(copyOf5, ltShared, 0); }), CVN_ERROR_LOCK_OBJECT);
  EXPECT_TRUE(first.LockObject(user6, ltShared, 0));
  EXPECT_EQ(ErrorCodeOf([&] { second.LockWriteEntry(writer5, 0); }), CVN_ERROR_LOCK_OBJECT);
  // Given back before the entry taken after it.
  first.UnlockObject(user5, ltShared);
  EXPECT_FALSE(user5.LockState().Contains(lsSharedLocked));
  EXPECT_TRUE(second.LockWriteEntry(writer5, 0));
  second.UnlockWriteEntry(writer5);
  // The entry is the session's to take again, for either object.
  EXPECT_TRUE(first.LockObject(copyOf5, ltShared, 0));
  first.UnlockObject(copyOf5, ltShared);
  first.UnlockObject(user6, ltShared);
  EXPECT_TRUE(second.LockWriteEntry(writer5, 0));
  second.UnlockWriteEntry(writer5);
}

}  // namespace
}  // namespace cvn::test
