/*
 * Exercises the event, semaphore, critical section and the two kinds of read/write lock, first on
 * one thread and then across several. The single-threaded tests fix the results of refused,
 * timed-out and unmatched calls. The threaded ones share plain integers that nothing but the lock
 * under test protects, so a failure of exclusion can show as a wrong total. Threads are joined
 * before the locals they refer to go out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/foundation/platform/cvnenv.h"
#include "engine/foundation/platform/cvnsync.h"

namespace cvn {
namespace {

// Most lower bounds checked with this are one below the time-out, such as 19 for a wait of 20,
// which leaves room for a tick count in whole units.
uint32_t Since(uint32_t begin) {
  return TCVNEnvironment::CalcElapsedTime(begin, TCVNEnvironment::TickCount());
}

// Runs body on n threads at once and waits for all of them.
template <typename Body>
void RunOnThreads(int n, Body body) {
  std::vector<std::thread> threads;
  // Each thread gets its own copy of body and its index i from 0 to n - 1; what body captured by
  // reference is still shared.
  for (int i = 0; i < n; ++i) threads.emplace_back(body, i);
  for (auto& t : threads) t.join();
}

TEST(CvnEvent, AutoResetsAndTimesOut) {
  TCVNEvent event;
  EXPECT_FALSE(event.WaitFor(0));  // created not signalled
  event.Signal();
  event.Signal();  // not counted: one wait takes it
  EXPECT_TRUE(event.WaitFor(0));
  EXPECT_FALSE(event.WaitFor(0));

  uint32_t begin = TCVNEnvironment::TickCount();
  EXPECT_FALSE(event.WaitFor(20));
  EXPECT_GE(Since(begin), 19u);
}

TEST(CvnEventThreads, SignalWakesWaiterOnAnotherThread) {
  TCVNEvent ping, pong;
  std::thread t([&] {
    if (ping.WaitFor(CVNInfinite)) pong.Signal();
  });
  // The signal may come before the other thread waits; the event stays signalled until a wait
  // takes it, so the order does not matter.
  ping.Signal();
  EXPECT_TRUE(pong.WaitFor(CVNInfinite));
  t.join();
}

TEST(CvnSemaphore, CountsOutOfRangeAreRefused) {
  // In turn: a maximum of zero, a negative initial count, an initial count above the maximum, and
  // a negative maximum.
  const struct { int32_t initial, max; } bad[] = {{0, 0}, {-1, 1}, {2, 1}, {0, -5}};
  for (const auto& c : bad)
    EXPECT_THROW(TCVNSemaphore(c.initial, c.max), std::invalid_argument) << c.initial << "/" << c.max;
  EXPECT_NO_THROW(TCVNSemaphore(0, 1));
  EXPECT_NO_THROW(TCVNSemaphore(3, 3));
}

TEST(CvnSemaphore, MaximumIsHonoured) {
  TCVNSemaphore sem(1, 2);
  // The count goes from 1 to 2 here, the next release is refused without changing it, and exactly
  // two waits then succeed.
  EXPECT_TRUE(sem.Release());
  EXPECT_FALSE(sem.Release());  // already at 2
  EXPECT_TRUE(sem.WaitFor(0));
  EXPECT_TRUE(sem.WaitFor(0));
  EXPECT_FALSE(sem.WaitFor(0));
  uint32_t begin = TCVNEnvironment::TickCount();
  EXPECT_FALSE(sem.WaitFor(20));
  EXPECT_GE(Since(begin), 19u);
}

TEST(CvnSemaphoreThreads, ReleaseFromAnotherThreadWakesWaiter) {
  TCVNSemaphore sem(0, 1);
  std::thread t([&] { sem.Release(); });
  EXPECT_TRUE(sem.WaitFor(CVNInfinite));
  t.join();
  // The one release was used up by the wait above, so the count is back at 0.
  EXPECT_FALSE(sem.WaitFor(0));
}

TEST(CvnCriticalSectionThreads, ReentrantAndExclusive) {
  TCVNCriticalSection cs;
  cs.Enter();
  cs.Enter();  // the owner may enter again
  std::atomic<bool> entered{false};
  std::thread other([&] {
    cs.Enter();
    entered = true;
    cs.Leave();
  });
  // Gives the other thread time to reach Enter. If it is slow the checks below still hold, so
  // timing cannot make them fail wrongly.
  TCVNEnvironment::Sleep(10);
  EXPECT_FALSE(entered);
  cs.Leave();
  EXPECT_FALSE(entered);  // still held once
  cs.Leave();
  other.join();
  EXPECT_TRUE(entered);

  int counter = 0;  // plain: only the section protects it
  // 4 threads of 2000 rounds make 8000; two overlapping increments could lose one and leave the
  // total short.
  RunOnThreads(4, [&](int) {
    for (int i = 0; i < 2000; ++i) {
      cs.Enter();
      ++counter;
      cs.Leave();
    }
  });
  EXPECT_EQ(counter, 8000);
}

TEST(CvnReadWriteLock, ReadersKeepWriterOutAndWriterKeepsReadersOut) {
  TCVNReadWriteLock lock;
  ASSERT_TRUE(lock.EnterRead(CVNInfinite));
  ASSERT_TRUE(lock.EnterRead(100));  // a second reader gets in at once
  EXPECT_EQ(lock.ReaderCount(), 2);

  uint32_t begin = TCVNEnvironment::TickCount();
  // The writer must wait out its whole time-out, because both readers are still inside.
  EXPECT_FALSE(lock.EnterWrite(30));
  EXPECT_GE(Since(begin), 29u);

  EXPECT_TRUE(lock.LeaveRead());
  EXPECT_TRUE(lock.LeaveRead());
  EXPECT_EQ(lock.ReaderCount(), 0);
  EXPECT_TRUE(lock.EnterWrite(30));

  // Not re-entrant: the writer itself is kept out like any other.
  EXPECT_FALSE(lock.EnterWrite(0));
  EXPECT_FALSE(lock.EnterRead(30));
  EXPECT_EQ(lock.ReaderCount(), 0);  // the failed reader undid its count

  EXPECT_TRUE(lock.LeaveWrite());
  EXPECT_TRUE(lock.EnterRead(0));
  EXPECT_TRUE(lock.LeaveRead());
}

TEST(CvnReadWriteLock, UnmatchedLeavesChangeNothing) {
  TCVNReadWriteLock lock;
  EXPECT_FALSE(lock.LeaveRead());
  EXPECT_FALSE(lock.LeaveWrite());
  EXPECT_EQ(lock.ReaderCount(), 0);

  // A stray LeaveWrite while readers are inside must not admit a writer.
  ASSERT_TRUE(lock.EnterRead(0));
  // The refused call must also leave the reader's hold in place, which the failed EnterWrite after
  // it shows.
  EXPECT_FALSE(lock.LeaveWrite());
  EXPECT_FALSE(lock.EnterWrite(0));
  EXPECT_TRUE(lock.LeaveRead());
  EXPECT_TRUE(lock.EnterWrite(0));
  EXPECT_TRUE(lock.LeaveWrite());
}

TEST(CvnReadWriteLockThreads, AnotherThreadMayRelease) {
  TCVNReadWriteLock lock;
  ASSERT_TRUE(lock.EnterRead(0));
  // The lock is entered on one thread and left on another, so a hold must not be tied to the
  // thread that took it.
  std::thread([&] { EXPECT_TRUE(lock.LeaveRead()); }).join();
  EXPECT_TRUE(lock.EnterWrite(0));
  std::thread([&] { EXPECT_TRUE(lock.LeaveWrite()); }).join();
  EXPECT_TRUE(lock.EnterRead(0));
  EXPECT_TRUE(lock.LeaveRead());
}

TEST(CvnReadWriteLockThreads, WritersExcludeEveryone) {
  TCVNReadWriteLock lock;
  int value = 0;  // plain: only the lock protects it
  std::atomic<int> readersInside{0};
  std::atomic<bool> writerSawReader{false};
  RunOnThreads(6, [&](int n) {
    for (int i = 0; i < 300; ++i) {
      // Of the indexes 0 to 5, 0 and 3 write and the other four read, so value ends at 2 * 300 =
      // 600.
      if (n % 3 == 0) {
        ASSERT_TRUE(lock.EnterWrite(CVNInfinite));
        // Readers count themselves only between EnterRead and LeaveRead, so a non-zero count seen
        // here means that a reader and a writer were inside together.
        if (readersInside != 0) writerSawReader = true;
        ++value;
        lock.LeaveWrite();
      } else {
        ASSERT_TRUE(lock.EnterRead(CVNInfinite));
        ++readersInside;
        // volatile keeps the read from being optimised away, so it really happens beside the
        // writers.
        volatile int seen = value;
        (void)seen;
        --readersInside;
        lock.LeaveRead();
      }
    }
  });
  EXPECT_EQ(value, 600);
  EXPECT_FALSE(writerSawReader);
  EXPECT_EQ(lock.ReaderCount(), 0);
}

TEST(CvnSpinLock, CounterEdgeCases) {
  std::atomic<int32_t> c{0};
  // The bare counter is the whole lock: 0 is free, a positive value is the number of readers, and
  // -1 is a writer.
  EXPECT_FALSE(SpinEnterRead(c, 0));  // time-out 0: false at once, counter untouched
  EXPECT_FALSE(SpinEnterWrite(c, 0));
  EXPECT_EQ(c, 0);
  EXPECT_FALSE(SpinLeaveRead(c));
  EXPECT_FALSE(SpinLeaveWrite(c));
  EXPECT_EQ(c, 0);

  // Setting the counter directly stands for three readers inside without needing three threads.
  c = 3;
  EXPECT_FALSE(SpinLeaveWrite(c));
  EXPECT_EQ(c, 3);
  EXPECT_TRUE(SpinEnterRead(c, 10));
  EXPECT_EQ(c, 4);
  EXPECT_TRUE(SpinLeaveRead(c));
  EXPECT_EQ(c, 3);

  uint32_t begin = TCVNEnvironment::TickCount();
  EXPECT_FALSE(SpinEnterWrite(c, 20));  // readers inside
  EXPECT_GE(Since(begin), 20u);
  EXPECT_EQ(c, 3);

  c = -1;
  EXPECT_FALSE(SpinEnterRead(c, 20));  // a writer inside
  EXPECT_FALSE(SpinLeaveRead(c));
  EXPECT_EQ(c, -1);
  EXPECT_TRUE(SpinLeaveWrite(c));
  EXPECT_EQ(c, 0);
  EXPECT_TRUE(SpinEnterWrite(c, 10));
  EXPECT_EQ(c, -1);
}

TEST(CvnSpinLockThreads, ClassExcludesWritersAndReleasesAcrossThreads) {
  TCVNReadWriteSpinLock lock;
  int value = 0;  // plain: only the lock protects it
  // Thread 0 reads and the other three write, so value ends at 3 * 1000 = 3000.
  RunOnThreads(4, [&](int n) {
    for (int i = 0; i < 1000; ++i) {
      if (n == 0) {
        lock.BeginRead();
        volatile int seen = value;
        (void)seen;
        lock.EndRead();
      } else {
        lock.BeginWrite();
        ++value;
        lock.EndWrite();
      }
    }
  });
  EXPECT_EQ(value, 3000);
  // Every begin was matched by an end, so the counter must be back at the free value.
  EXPECT_EQ(lock.Value(), 0);

  lock.BeginWrite();
  std::atomic<bool> reading{false};
  std::thread reader([&] {
    lock.BeginRead();  // spins until the writer leaves
    reading = true;
    lock.EndRead();
  });
  TCVNEnvironment::Sleep(10);
  EXPECT_FALSE(reading);
  lock.EndWrite();
  reader.join();
  EXPECT_TRUE(reading);
}

}  // namespace
}  // namespace cvn
