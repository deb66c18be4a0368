#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <latch>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/backends/cvnmemfilemgr.h"
#include "engine/storage/backends/cvnosfilemgr.h"
#include "engine/storage/files/cvnfilelocks.h"
#include "engine/storage/files/cvnfilestream.h"
#include "engine/storage/files/cvnrangewaits.h"
#include "tests/engine/storage/support_storage.h"

namespace cvn {
namespace {

// One step of a lock script: lock or unlock (Offset, Length) and the answer.
struct TLockStep {
  bool Lock;
  int64_t Offset;
  int64_t Length;
  bool Expected;
};

// The answers every lock table gives, whoever holds the ranges.
const TLockStep kLockScript[] = {
    {true, 100, 10, true},   // bytes 100..109
    {true, 109, 1, false},   // its last byte
    {true, 110, 5, true},    // right after it
    {true, 95, 5, true},     // right before it
    {true, 90, 6, false},    // reaches into 95..99
    {true, 100, 1, false},   // begins where a lock begins
    {true, 50, 200, false},  // covers them all
    {false, 101, 1, false},  // no lock begins at 101
    {false, 100, 1, true},   // removes the 10-byte lock whatever the length given
    {true, 105, 2, true},    // free again
    {false, 100, 10, false},
};

TEST(FileLockList, RefusesOverlapsAndUnlocksByFirstByte) {
  TCVNFileLockList locks;
  for (const TLockStep& step : kLockScript) {
    const bool answer = step.Lock ? locks.Lock(step.Offset, step.Length) : locks.Unlock(step.Offset);
    EXPECT_EQ(answer, step.Expected) << (step.Lock ? "Lock(" : "Unlock(") << step.Offset << ", "
                                     << step.Length << ")";
  }
  ASSERT_EQ(locks.Count(), 3);
  EXPECT_EQ(locks.Items(0).BeginOffset(), 95);
  EXPECT_EQ(locks.Items(1).EndOffset(), 106);
  EXPECT_EQ(locks.Items(2).ByteLength(), 5);
  EXPECT_THROW(locks.Lock(-1, 5), std::invalid_argument);
  EXPECT_THROW(locks.Lock(10, 0), std::invalid_argument);
}

// A run of one-byte locks goes in one step only when each byte is held as a
// lock of its own; otherwise nothing changes.
TEST(FileLockList, UnlocksARunOfOneByteLocksWholeOrNotAtAll) {
  struct TCase {
    int64_t Offset;
    int64_t Count;
    bool Expected;
  };
  // Held: 10, 11, 12, 14, and 20..21 as one lock.
  const TCase cases[] = {
      {10, 3, true},   // the whole run
      {10, 1, true},   // its first byte
      {11, 2, true},   // its tail
      {10, 4, false},  // 13 is not held
      {12, 3, false},  // nor here
      {9, 2, false},   // 9 is not held
      {20, 2, false},  // one lock of two bytes, not two of one
      {20, 1, false}, {14, 1, true}, {14, 0, false},
  };
  for (const TCase& item : cases) {
    TCVNFileLockList locks;
    for (int64_t offset : {10, 11, 12, 14}) ASSERT_TRUE(locks.Lock(offset, 1));
    ASSERT_TRUE(locks.Lock(20, 2));
    EXPECT_EQ(locks.UnlockRun(item.Offset, item.Count), item.Expected) << item.Offset << "+" << item.Count;
    EXPECT_EQ(locks.Count(), item.Expected ? 5 - item.Count : 5) << item.Offset << "+" << item.Count;
    if (!item.Expected) continue;
    for (int64_t offset = item.Offset; offset < item.Offset + item.Count; ++offset)
      EXPECT_TRUE(locks.Lock(offset, 1)) << offset;
  }
}

// Several runs go in one step only when every byte of every run is held as a
// lock of its own; otherwise nothing changes. The locks between them stay.
TEST(FileLockList, UnlocksSeveralRunsTogetherWholeOrNotAtAll) {
  struct TCase {
    std::vector<TCVNByteRun> Runs;
    bool Expected;
  };
  // Held: 10, 11, 12, 14, 20..21 as one lock, 30, 31.
  const TCase cases[] = {
      {{{10, 3}, {14, 1}, {30, 2}}, true},
      {{{11, 1}, {31, 1}}, true},
      {{}, true},
      {{{10, 1}, {13, 1}}, false},  // 13 is not held
      {{{10, 2}, {11, 2}}, false},  // overlapping runs
      {{{14, 1}, {10, 1}}, false},  // not ascending
      {{{12, 1}, {20, 1}}, false},  // one lock of two bytes
      {{{30, 3}}, false},           // past the last lock
      {{{10, 0}}, false},
  };
  for (const TCase& item : cases) {
    TCVNFileLockList locks;
    for (int64_t offset : {10, 11, 12, 14, 30, 31}) ASSERT_TRUE(locks.Lock(offset, 1));
    ASSERT_TRUE(locks.Lock(20, 2));
    std::vector<int64_t> before;
    for (int32_t i = 0; i < locks.Count(); ++i) before.push_back(locks.Items(i).BeginOffset());
    const size_t at = static_cast<size_t>(&item - cases);
    EXPECT_EQ(locks.UnlockRuns(item.Runs), item.Expected) << "case " << at;
    std::vector<int64_t> expected;
    for (int64_t offset : before) {
      bool released = false;
      for (const TCVNByteRun& run : item.Runs)
        if (item.Expected && offset >= run.Offset && offset < run.Offset + run.Count) released = true;
      if (!released) expected.push_back(offset);
    }
    std::vector<int64_t> after;
    for (int32_t i = 0; i < locks.Count(); ++i) after.push_back(locks.Items(i).BeginOffset());
    EXPECT_EQ(after, expected) << "case " << at;
  }
  TCVNFileLockList locks;
  ASSERT_TRUE(locks.Lock(20, 2));
  EXPECT_TRUE(locks.AnyHeld(21, 5));
  EXPECT_TRUE(locks.AnyHeld(15, 6));
  EXPECT_FALSE(locks.AnyHeld(15, 5));
  EXPECT_FALSE(locks.AnyHeld(22, 3));
  EXPECT_FALSE(locks.AnyHeld(20, 0));
}

// A run is taken whole or not at all; its bytes are locks of their own.
TEST(FileLockList, LocksARunWholeOrNotAtAll) {
  TCVNFileLockList locks;
  ASSERT_TRUE(locks.Lock(20, 2));
  EXPECT_FALSE(locks.LockRun(15, 6));  // reaches byte 20
  EXPECT_FALSE(locks.LockRun(21, 3));  // begins inside 20..21
  EXPECT_EQ(locks.Count(), 1);
  EXPECT_TRUE(locks.LockRun(16, 4));  // 16..19, right before it
  EXPECT_TRUE(locks.LockRun(22, 2));
  ASSERT_EQ(locks.Count(), 7);
  for (int32_t i = 0; i < locks.Count(); ++i)
    EXPECT_EQ(locks.Items(i).BeginOffset(), i < 4 ? 16 + i : i == 4 ? 20 : 17 + i) << i;
  EXPECT_TRUE(locks.Unlock(17));
  EXPECT_FALSE(locks.UnlockRun(16, 4));
  EXPECT_TRUE(locks.UnlockRun(18, 2));
  EXPECT_TRUE(locks.UnlockRun(22, 2));
  EXPECT_EQ(locks.Count(), 2);
  EXPECT_THROW(locks.LockRun(-1, 2), std::invalid_argument);
  EXPECT_THROW(locks.LockRun(5, 0), std::invalid_argument);
}

// The same script played by two sessions of one process: a session's own
// lock and another session's are refused alike.
TEST(FileLocks, TwoSessionsOfOneProcessAreRefusedLikeTwoProcesses) {
  test::TTempFolder folder;
  test::TSharedOSFileManager os;
  os.Initialize();
  TCVNMemoryFileManager memory;
  memory.Initialize();
  for (TCVNFileManager* manager :
       {static_cast<TCVNFileManager*>(&os), static_cast<TCVNFileManager*>(&memory)}) {
    const std::u16string name = folder.Path("sessions.lck");
    auto first = manager->CreateStream(name, {});
    auto second = manager->OpenStream(name, {});
    for (size_t i = 0; i < std::size(kLockScript); ++i) {
      const TLockStep& step = kLockScript[i];
      TCVNFileStream& session = i % 2 == 0 ? *first : *second;
      const bool answer = step.Lock ? session.LockRegion(step.Offset, step.Length)
                                    : session.UnlockRegion(step.Offset, step.Length);
      EXPECT_EQ(answer, step.Expected) << "step " << i;
    }
    // The last stream's close clears them all.
    first.reset();
    second.reset();
    auto again = manager->OpenStream(name, {});
    EXPECT_TRUE(again->LockRegion(50, 200));
  }
}

// A range waited for at the process's exit, after the statics made since an
// exit handler was registered are gone (a session kept in a static and
// closed by its destructor logs its logout under a range lock): the wait
// runs as any other, and the process ends cleanly.
TEST(FileLocks, ARangeIsWaitedForFromAnExitHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static TCVNMemoryFileManager* const manager = new TCVNMemoryFileManager;
        static TCVNFileStream* stream = nullptr;
        manager->Initialize();
        stream = manager->CreateStream(u"exit.lck", {}).release();
        // Registered before the process's list of waiters is first made: it
        // runs after that list's static would have been destroyed.
        std::atexit([] {
          if (!WaitForRangeLock(stream->FileObject(), 10, 5, 1000, [] { return stream->LockRegion(10, 5); }))
            std::_Exit(4);
          stream->UnlockRegion(10, 5);
          RangeReleased(stream->FileObject(), 10, 5);
        });
        if (!WaitForRangeLock(stream->FileObject(), 10, 5, 1000, [] { return stream->LockRegion(10, 5); }))
          std::_Exit(5);
        stream->UnlockRegion(10, 5);
        RangeReleased(stream->FileObject(), 10, 5);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// Two managers open the file apart, as two processes would: the second one's
// requests meet the first one's locks in the file system.
TEST(FileLocks, SeparateOpensOfOneFileMeetInTheFileSystem) {
  test::TTempFolder folder;
  test::TSharedOSFileManager a, b;
  a.Initialize();
  b.Initialize();
  auto holder = a.CreateStream(folder.Path("db.lck"), {});
  auto other = b.OpenStream(folder.Path("db.lck"), {});
  ASSERT_TRUE(holder->LockRegion(2000000001, 1));  // a row lock past the largest file
  EXPECT_FALSE(other->LockRegion(2000000001, 1));
  EXPECT_FALSE(other->LockRegion(2000000000, 5));
  EXPECT_TRUE(other->LockRegion(2000000002, 1));
  ASSERT_TRUE(holder->UnlockRegion(2000000001, 1));
  EXPECT_TRUE(other->LockRegion(2000000001, 1));
  // Closing a stream that holds locks gives them up.
  other.reset();
  EXPECT_TRUE(holder->LockRegion(2000000000, 5));
}

// Runs given back together leave, as seen from another open of the file, just
// the bytes that other sessions of the process still hold, also between the
// runs; a set of runs with a byte not held gives back nothing.
TEST(FileLocks, RunsGivenBackTogetherLeaveOtherSessionsLocksInTheFileSystem) {
  test::TTempFolder folder;
  test::TSharedOSFileManager a, b;
  a.Initialize();
  b.Initialize();
  auto session = a.CreateStream(folder.Path("rows.CVNTbl"), {foLockable});
  auto otherSession = a.OpenStream(folder.Path("rows.CVNTbl"), {foLockable});
  auto otherProcess = b.OpenStream(folder.Path("rows.CVNTbl"), {foLockable});
  const int64_t base = 2000000000;
  for (int64_t row : {10, 20, 30, 40, 41, 60}) ASSERT_TRUE(session->LockRegion(base + row, 1));
  ASSERT_TRUE(otherSession->LockRegion(base + 25, 1));
  ASSERT_TRUE(otherSession->LockRegion(base + 50, 3));
  EXPECT_FALSE(session->UnlockRegionRuns({{base + 10, 1}, {base + 20, 1}, {base + 26, 1}}));
  EXPECT_FALSE(otherProcess->LockRegion(base + 10, 1));  // still held
  ASSERT_TRUE(session->UnlockRegionRuns({{base + 10, 1}, {base + 20, 1}, {base + 30, 1}, {base + 40, 2}}));
  for (int64_t row = 0; row <= 70; ++row) {
    const bool held = row == 25 || (row >= 50 && row <= 52) || row == 60;
    EXPECT_EQ(otherProcess->LockRegion(base + row, 1), !held) << row;
  }
}

// Runs Child in a forked process that reports through a pipe: the child
// writes one byte when it holds what it should hold, then waits for the
// parent's byte before it exits.
class TChildProcess {
 public:
  template <typename Child>
  explicit TChildProcess(Child child) {
    if (pipe(FToParent) != 0 || pipe(FToChild) != 0) throw std::runtime_error("pipe");
    FPid = fork();
    if (FPid < 0) throw std::runtime_error("fork");
    if (FPid == 0) {
      char ready = child() ? 'y' : 'n';
      if (write(FToParent[1], &ready, 1) != 1) _exit(2);
      char go = 0;
      if (read(FToChild[0], &go, 1) != 1) _exit(3);
      _exit(0);
    }
  }
  ~TChildProcess() { Finish(); }

  // True when the child reported success.
  bool Ready() {
    char ready = 0;
    return read(FToParent[0], &ready, 1) == 1 && ready == 'y';
  }
  // Lets the child exit and waits for it.
  void Finish() {
    if (FPid <= 0) return;
    const char go = 'g';
    (void)!write(FToChild[1], &go, 1);
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = 0;
    for (int fd : {FToParent[0], FToParent[1], FToChild[0], FToChild[1]}) close(fd);
  }

 private:
  pid_t FPid = 0;
  int FToParent[2] = {-1, -1};
  int FToChild[2] = {-1, -1};
};

TEST(FileLocks, AnotherProcessIsRefusedWhileTheHolderLives) {
  test::TTempFolder folder;
  const std::u16string name = folder.Path("config.lck");
  test::WriteWholeFile(folder.NativePath("config.lck"), "");
  test::TSharedOSFileManager manager;
  manager.Initialize();
  {
    TChildProcess child([&] {
      // Manager and stream stay until the process ends.
      auto* own = new test::TSharedOSFileManager();
      own->Initialize();
      return own->OpenStream(name, {}).release()->LockRegion(100, 10);
    });
    ASSERT_TRUE(child.Ready());
    auto stream = manager.OpenStream(name, {});
    EXPECT_FALSE(stream->LockRegion(109, 1));
    EXPECT_FALSE(stream->LockRegion(100, 1));
    EXPECT_TRUE(stream->LockRegion(110, 5));
    EXPECT_TRUE(stream->UnlockRegion(110, 5));
    child.Finish();
    // The holder is gone, and its lock with it.
    EXPECT_TRUE(stream->LockRegion(100, 10));
  }
}

TEST(FileLocks, ExclusiveOpenShutsOutAnotherProcess) {
  test::TTempFolder folder;
  const std::u16string name = folder.Path("guests.CVNTbl");
  test::WriteWholeFile(folder.NativePath("guests.CVNTbl"), "rows");
  test::TSharedOSFileManager manager;
  manager.Initialize();
  {
    TChildProcess child([&] {
      auto* own = new test::TSharedOSFileManager();
      own->Initialize();
      own->OpenStream(name, {foExclusive}).release();
      return true;
    });
    ASSERT_TRUE(child.Ready());
    int32_t code = 0;
    const std::u16string error = test::ErrorOf([&] { manager.OpenStream(name, {}); }, &code);
    EXPECT_EQ(code, 600);
    EXPECT_EQ(error, u"File manager error (Cannot open file " + name +
                         u" (OS Error: The file is in use by another process))");
    child.Finish();
  }
  auto stream = manager.OpenStream(name, {foExclusive});
  EXPECT_EQ(stream->Size(), 4);
  // While this process holds it exclusively, a shared open elsewhere is refused too.
  test::TSharedOSFileManager other;
  other.Initialize();
  EXPECT_NE(test::ErrorOf([&] { other.OpenStream(name, {}); }), u"");
}

// A handle open for reading only could take only a shared lock, which another
// reader would be given too: its lock call is refused with error 600, in
// this process and in another, while writable handles still shut each other
// out.
TEST(FileLocks, ReadOnlyHandlesAreRefusedNotShared) {
  test::TTempFolder folder;
  const std::u16string name = folder.Path("db.lck");
  test::WriteWholeFile(folder.NativePath("db.lck"), "");
  const std::u16string refusal = u"File manager error (Cannot lock a range of the file " + name +
                                 u" (the file is open for reading only))";
  test::TSharedOSFileManager manager;
  manager.Initialize();
  auto reader = manager.OpenStream(name, {foReadOnly});
  int32_t code = 0;
  EXPECT_EQ(test::ErrorOf([&] { reader->LockRegion(100, 1); }, &code), refusal);
  EXPECT_EQ(code, 600);
  EXPECT_TRUE(reader->FileObject().HeldLocks().empty());
  {
    TChildProcess child([&] {
      auto* own = new test::TSharedOSFileManager();
      own->Initialize();
      TCVNFileStream* stream = own->OpenStream(name, {foReadOnly}).release();
      return test::ErrorOf([&] { stream->LockRegion(100, 1); }) == refusal;
    });
    EXPECT_TRUE(child.Ready());
  }
  reader.reset();

  // A file that cannot be opened for writing falls back to reading only:
  // refused the same way.
  ASSERT_EQ(chmod(folder.NativePath("db.lck").c_str(), 0444), 0);
  reader = manager.OpenStream(name, {});
  ASSERT_TRUE(reader->Options().Contains(foReadOnly));
  EXPECT_EQ(test::ErrorOf([&] { reader->LockRegion(100, 1); }), refusal);
  reader.reset();
  ASSERT_EQ(chmod(folder.NativePath("db.lck").c_str(), 0644), 0);

  auto writer = manager.OpenStream(name, {});
  ASSERT_TRUE(writer->LockRegion(100, 1));
  TChildProcess child([&] {
    auto* own = new test::TSharedOSFileManager();
    own->Initialize();
    return !own->OpenStream(name, {}).release()->LockRegion(100, 1);
  });
  EXPECT_TRUE(child.Ready());
}

// Sessions on threads take and give back overlapping ranges at random; no
// byte is ever held by two sessions at once.
TEST(FileLocksThreads, RangesAreNeverHeldTwice) {
  test::TTempFolder folder;
  test::TSharedOSFileManager manager;
  manager.Initialize();
  const std::u16string name = folder.Path("threads.lck");
  auto keeper = manager.CreateStream(name, {});
  constexpr int kThreads = 4;
  constexpr int kBytes = 64;
  std::atomic<int> owner[kBytes];
  for (auto& byte : owner) byte = -1;
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto session = manager.OpenStream(name, {});
      std::mt19937 random(static_cast<unsigned>(t));
      for (int i = 0; i < 2000; ++i) {
        const int offset = static_cast<int>(random() % (kBytes - 8));
        const int length = 1 + static_cast<int>(random() % 8);
        if (!session->LockRegion(offset, length)) continue;
        for (int b = offset; b < offset + length; ++b) {
          int expected = -1;
          if (!owner[b].compare_exchange_strong(expected, t)) ++overlaps;
        }
        for (int b = offset; b < offset + length; ++b) owner[b] = -1;
        EXPECT_TRUE(session->UnlockRegion(offset, length));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
}

// A thread that gives a range back may take it again ahead of a waiter only
// for a few milliseconds from its take: one that held it longer queues behind
// the waiter, and the waiter has the range first. Then the other way round,
// the waiter (now the holder) past its own turn. Each side asks again at once
// after giving the range back, as a session starting its next transaction.
TEST(FileLocksThreads, AHolderPastItsTurnQueuesBehindTheWaiter) {
  TCVNMemoryFileManager manager;
  manager.Initialize();
  auto first = manager.CreateStream(u"turns.lck", {});
  auto second = manager.OpenStream(u"turns.lck", {});
  const auto take = [](TCVNFileStream& stream) {
    return WaitForRangeLock(stream.FileObject(), 10, 5, 5000, [&stream] { return stream.LockRegion(10, 5); });
  };
  const auto giveBack = [](TCVNFileStream& stream) {
    EXPECT_TRUE(stream.UnlockRegion(10, 5));
    RangeReleased(stream.FileObject(), 10, 5);
  };
  std::mutex mutex;
  std::vector<std::string> takes;
  const auto note = [&](const std::string& who) {
    const std::lock_guard<std::mutex> lock(mutex);
    takes.push_back(who);
  };
  // Well past a turn, so that the other side waits meanwhile.
  const auto hold = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };

  ASSERT_TRUE(take(*first));
  std::thread waiter([&] {
    for (int round = 0; round < 2; ++round) {
      if (!take(*second)) {
        note("second timed out");
        return;
      }
      note("second");
      if (round == 0) hold();
      giveBack(*second);
    }
  });
  hold();
  giveBack(*first);
  const bool again = take(*first);
  note(again ? "first" : "first timed out");
  if (again) giveBack(*first);
  waiter.join();
  EXPECT_EQ(takes, (std::vector<std::string>{"second", "first", "second"}));
}

// Under exclusive file access the lock file's lock slots and row locks live in
// the file object, shared by the sessions' streams, until the last close.
TEST(FileLocksThreads, ExclusiveAccessEmulation) {
  TCVNMemoryFileManager manager;  // exclusive file access, as the buffered engine runs
  manager.Initialize();
  auto first = manager.CreateStream(u"db.lck", {});
  auto second = manager.OpenStream(u"db.lck", {});
  EXPECT_EQ(first->ExclusiveIncSessionCount(), 1);
  EXPECT_EQ(second->ExclusiveIncSessionCount(), 2);
  second->ExclusiveDecSessionCount();
  second->ExclusiveDecSessionCount();
  second->ExclusiveDecSessionCount();  // stops at 0
  EXPECT_EQ(first->FileObject().ExclusiveSessionCount(), 0);

  first->ExclusiveSetReadWriteLockCount(4);
  second->ExclusiveSetReadWriteLockCount(100);  // sized once only
  EXPECT_FALSE(first->ExclusiveReadLock(4, 0));
  EXPECT_TRUE(first->ExclusiveReadLock(1, 0));
  EXPECT_TRUE(second->ExclusiveReadLock(1, 0));
  EXPECT_FALSE(second->ExclusiveWriteLock(1, 0));
  // A reader on another thread may release the slot for all of them.
  std::thread other([&] {
    EXPECT_TRUE(second->ExclusiveReadUnlock(1));
    EXPECT_TRUE(second->ExclusiveReadUnlock(1));
  });
  other.join();
  EXPECT_TRUE(second->ExclusiveWriteLock(1, -1));
  EXPECT_FALSE(first->ExclusiveReadLock(1, 10));
  EXPECT_TRUE(first->ExclusiveWriteUnlock(1));
  EXPECT_FALSE(first->ExclusiveWriteUnlock(1));
  EXPECT_FALSE(first->ExclusiveReadUnlock(3));  // never used

  const struct {
    bool Lock;
    int32_t Row;
    bool Expected;
  } rows[] = {{true, 0, false},  {true, 7, true},  {true, 7, false},
              {false, 8, false}, {false, 7, true}, {true, 7, true}};
  for (const auto& row : rows) {
    EXPECT_EQ(row.Lock ? first->ExclusiveLockRow(row.Row) : second->ExclusiveUnlockRow(row.Row),
              row.Expected);
  }
  first.reset();
  second.reset();
  auto next = manager.OpenStream(u"db.lck", {});
  EXPECT_TRUE(next->ExclusiveLockRow(7));       // cleared at the last close
  EXPECT_FALSE(next->ExclusiveReadLock(1, 0));  // no slots until sized again
}

// Sessions that meet a slot for the first time at once all enter the one slot
// made for it: a writer is refused until every one of them has left.
TEST(FileLocksThreads, ASlotMadeByManyAtOnceIsOneSlot) {
  TCVNMemoryFileManager manager;
  manager.Initialize();
  auto stream = manager.CreateStream(u"db.lck", {});
  stream->ExclusiveSetReadWriteLockCount(16);
  constexpr int kReaders = 6;
  for (int32_t slot = 0; slot < 16; ++slot) {
    std::latch start(kReaders);
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
      readers.emplace_back([&] {
        start.arrive_and_wait();
        EXPECT_TRUE(stream->ExclusiveReadLock(slot, 0));
      });
    }
    for (std::thread& reader : readers) reader.join();
    for (int i = 0; i < kReaders; ++i) {
      EXPECT_FALSE(stream->ExclusiveWriteLock(slot, 0));
      EXPECT_TRUE(stream->ExclusiveReadUnlock(slot));
    }
    EXPECT_FALSE(stream->ExclusiveReadUnlock(slot));
    EXPECT_TRUE(stream->ExclusiveWriteLock(slot, 0));
  }
}

}  // namespace
}  // namespace cvn
