#pragma once
// The engine's lock classes: a re-entrant critical section, an auto-reset event,
// a counting semaphore that honours its maximum, a reader/writer lock that any
// thread may release and a busy-waiting reader/writer spin lock.
// Time-outs are milliseconds; CVNInfinite (0xFFFFFFFF, -1 as a signed value)
// waits without limit.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "engine/foundation/base/cvncommon.h"

namespace cvn {

inline constexpr uint32_t CVNInfinite = 0xFFFFFFFFu;

// Guards a short piece of shared state; the owning thread may enter again and
// must leave as often as it entered.
class TCVNCriticalSection : public TCVNBaseObject {
 public:
  TCVNCriticalSection() = default;
  TCVNCriticalSection(const TCVNCriticalSection&) = delete;
  TCVNCriticalSection& operator=(const TCVNCriticalSection&) = delete;

  void Enter() { FHandle.lock(); }
  void Leave() { FHandle.unlock(); }

 private:
  std::recursive_mutex FHandle;
};

// Auto-reset event, created not signalled: a successful wait resets it, so one
// Signal releases one waiter.
class TCVNEvent : public TCVNBaseObject {
 public:
  TCVNEvent() = default;
  TCVNEvent(const TCVNEvent&) = delete;
  TCVNEvent& operator=(const TCVNEvent&) = delete;

  void Signal();
  // True when the event was signalled within timeout ms (0 only tests it).
  bool WaitFor(uint32_t timeout);

 private:
  std::mutex FLock;
  std::condition_variable FCond;
  bool FSignalled = false;
};

// Counting semaphore. A Release that would lift the count above the maximum
// changes nothing.
class TCVNSemaphore : public TCVNBaseObject {
 public:
  // Raises std::invalid_argument unless 0 <= initialCount <= maxCount and maxCount >= 1.
  TCVNSemaphore(int32_t initialCount, int32_t maxCount);
  TCVNSemaphore(const TCVNSemaphore&) = delete;
  TCVNSemaphore& operator=(const TCVNSemaphore&) = delete;

  // Raises the count by 1; false (and no change) when it is at its maximum.
  bool Release();
  // True when a count was taken within timeout ms.
  bool WaitFor(uint32_t timeout);

  int32_t MaxCount() const { return FMaxCount; }

 private:
  std::mutex FLock;
  std::condition_variable FCond;
  int32_t FCount;
  const int32_t FMaxCount;
};

// Reader/writer lock. It belongs to no thread: the first reader takes the
// lock for all readers and the last one to leave, whichever thread that is,
// gives it back. Not re-entrant, and a waiting writer does not keep new
// readers out. Threads share it. An uncontended enter or leave is one atomic
// step (no mutex, no clock read): the table and catalog locks of every query
// come here; only a thread that must wait takes the mutex.
class TCVNReadWriteLock : public TCVNBaseObject {
 public:
  TCVNReadWriteLock();
  TCVNReadWriteLock(const TCVNReadWriteLock&) = delete;
  TCVNReadWriteLock& operator=(const TCVNReadWriteLock&) = delete;

  // False when the lock could not be had within waitTimeout ms (0 tries
  // once); nothing is changed then. The uncontended step is inline: a
  // session's every query enters and leaves a table's and the catalog's lock.
  bool EnterRead(uint32_t waitTimeout) { return TryEnterRead() || WaitToEnter(waitTimeout, false); }
  // True; false (and no change) when no reader is inside.
  bool LeaveRead() {
    int32_t state = FState.load();
    // A leave without a reader inside would hand the lock to nobody; it
    // changes nothing instead.
    while (state > 0) {
      if (FState.compare_exchange_weak(state, state - 1)) {
        if (state == 1) WakeWaiters();
        return true;
      }
    }
    return false;
  }
  bool EnterWrite(uint32_t waitTimeout);
  // True; false (and no change) when no writer is inside.
  bool LeaveWrite();

  int32_t ReaderCount() const {
    const int32_t state = FState.load();
    return state > 0 ? state : 0;
  }

 private:
  bool TryEnterRead() noexcept {
    int32_t state = FState.load();
    while (state >= 0 && state < INT32_MAX) {
      if (FState.compare_exchange_weak(state, state + 1)) return true;
    }
    return false;
  }
  bool TryEnterWrite() noexcept;
  // The slow path of both enters: waits on the condition until the try
  // succeeds or the time-out passes.
  bool WaitToEnter(uint32_t waitTimeout, bool forWrite);
  // After the lock became free: wakes the waiters, if any.
  void WakeWaiters() {
    if (FWaiters.load() != 0) NotifyWaiters();
  }
  // Wakes every waiter under FLock.
  void NotifyWaiters();

  // 0 when free, n > 0 with n readers inside, -1 with the writer inside.
  std::atomic<int32_t> FState{0};
  // Threads inside WaitToEnter. A leave reads it after it changed FState and
  // a waiter raises it before it tries under FLock (both sequentially
  // consistent), so either the leave sees the waiter and notifies under
  // FLock, or the waiter's try sees the freed lock: no wake-up is lost.
  std::atomic<int32_t> FWaiters{0};
  std::mutex FLock;
  std::condition_variable FCond;
};

// Holds a critical section for the lifetime of a scope.
class TCVNSectionLock {
 public:
  explicit TCVNSectionLock(TCVNCriticalSection& section) : FSection(section) { FSection.Enter(); }
  ~TCVNSectionLock() { FSection.Leave(); }
  TCVNSectionLock(const TCVNSectionLock&) = delete;
  TCVNSectionLock& operator=(const TCVNSectionLock&) = delete;

 private:
  TCVNCriticalSection& FSection;
};

// Holds a reader/writer lock for reading for the lifetime of a scope, waiting
// without limit to get it.
class TCVNReadLockScope {
 public:
  explicit TCVNReadLockScope(TCVNReadWriteLock& lock) : FLock(lock) { FLock.EnterRead(CVNInfinite); }
  ~TCVNReadLockScope() { FLock.LeaveRead(); }
  TCVNReadLockScope(const TCVNReadLockScope&) = delete;
  TCVNReadLockScope& operator=(const TCVNReadLockScope&) = delete;

 private:
  TCVNReadWriteLock& FLock;
};

// The same for writing.
class TCVNWriteLockScope {
 public:
  explicit TCVNWriteLockScope(TCVNReadWriteLock& lock) : FLock(lock) { FLock.EnterWrite(CVNInfinite); }
  ~TCVNWriteLockScope() { FLock.LeaveWrite(); }
  TCVNWriteLockScope(const TCVNWriteLockScope&) = delete;
  TCVNWriteLockScope& operator=(const TCVNWriteLockScope&) = delete;

 private:
  TCVNReadWriteLock& FLock;
};

// Spin-lock counter operations: the counter is 0 when free, n > 0 with n
// readers inside and -1 with one writer inside. Entering spins, yielding while
// the other side holds the counter; the time-out (ms, CVNInfinite for none) is
// measured only after a yield, so readers among themselves never time out.
// Timeout 0 gives false at once without touching the counter.
bool SpinEnterRead(std::atomic<int32_t>& counter, uint32_t timeout);
bool SpinLeaveRead(std::atomic<int32_t>& counter);  // false when no reader is inside
bool SpinEnterWrite(std::atomic<int32_t>& counter, uint32_t timeout);
bool SpinLeaveWrite(std::atomic<int32_t>& counter);  // false unless a writer is inside

// Reader/writer lock that busy-waits: for very short critical sections only.
class TCVNReadWriteSpinLock : public TCVNBaseObject {
 public:
  TCVNReadWriteSpinLock() = default;
  TCVNReadWriteSpinLock(const TCVNReadWriteSpinLock&) = delete;
  TCVNReadWriteSpinLock& operator=(const TCVNReadWriteSpinLock&) = delete;

  void BeginRead() { SpinEnterRead(FValue, CVNInfinite); }
  void EndRead() { SpinLeaveRead(FValue); }
  void BeginWrite() { SpinEnterWrite(FValue, CVNInfinite); }
  void EndWrite() { SpinLeaveWrite(FValue); }

  int32_t Value() const { return FValue.load(); }

 private:
  std::atomic<int32_t> FValue{0};
};

}  // namespace cvn
