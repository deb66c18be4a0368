#include "engine/foundation/platform/cvnsync.h"

#include <chrono>
#include <stdexcept>

#include "engine/foundation/platform/cvnenv.h"

namespace cvn {

namespace {

// Waits on cond until ready() holds or timeout ms have passed; CVNInfinite waits
// without limit. Returns ready().
template <typename Pred>
bool WaitUntilReady(std::condition_variable& cond, std::unique_lock<std::mutex>& lock, uint32_t timeout,
                    Pred ready) {
  // Checked before the clock is read: an uncontended wait reads no clock.
  if (ready()) return true;
  if (timeout == CVNInfinite) {
    cond.wait(lock, ready);
    return true;
  }
  return cond.wait_for(lock, std::chrono::milliseconds(timeout), ready);
}

}  // namespace

// --- TCVNEvent ---------------------------------------------------------------

// Notifying under the lock lets a waiter destroy the object as soon as its wait
// returns.
void TCVNEvent::Signal() {
  std::lock_guard<std::mutex> guard(FLock);
  FSignalled = true;
  FCond.notify_one();
}

bool TCVNEvent::WaitFor(uint32_t timeout) {
  std::unique_lock<std::mutex> lock(FLock);
  if (!WaitUntilReady(FCond, lock, timeout, [this] { return FSignalled; })) return false;
  FSignalled = false;  // auto-reset
  return true;
}

// --- TCVNSemaphore -------------------------------------------------------------

TCVNSemaphore::TCVNSemaphore(int32_t initialCount, int32_t maxCount)
    : FCount(initialCount), FMaxCount(maxCount) {
  if (maxCount < 1 || initialCount < 0 || initialCount > maxCount)
    throw std::invalid_argument("Semaphore counts out of range");
}

bool TCVNSemaphore::Release() {
  std::lock_guard<std::mutex> guard(FLock);
  if (FCount >= FMaxCount) return false;
  ++FCount;
  FCond.notify_one();
  return true;
}

bool TCVNSemaphore::WaitFor(uint32_t timeout) {
  std::unique_lock<std::mutex> lock(FLock);
  if (!WaitUntilReady(FCond, lock, timeout, [this] { return FCount > 0; })) return false;
  --FCount;
  return true;
}

// --- TCVNReadWriteLock -----------------------------------------------------------

TCVNReadWriteLock::TCVNReadWriteLock() = default;

bool TCVNReadWriteLock::TryEnterWrite() noexcept {
  int32_t expected = 0;
  return FState.compare_exchange_strong(expected, -1);
}

bool TCVNReadWriteLock::WaitToEnter(uint32_t waitTimeout, bool forWrite) {
  auto tryEnter = [this, forWrite] { return forWrite ? TryEnterWrite() : TryEnterRead(); };
  if (waitTimeout == 0) return false;
  std::unique_lock<std::mutex> lock(FLock);
  ++FWaiters;
  // The predicate takes the lock when it answers true, the last call after a
  // time-out included.
  const bool entered = WaitUntilReady(FCond, lock, waitTimeout, tryEnter);
  --FWaiters;
  return entered;
}

void TCVNReadWriteLock::NotifyWaiters() {
  std::lock_guard<std::mutex> guard(FLock);
  FCond.notify_all();
}

bool TCVNReadWriteLock::EnterWrite(uint32_t waitTimeout) {
  return TryEnterWrite() || WaitToEnter(waitTimeout, true);
}

bool TCVNReadWriteLock::LeaveWrite() {
  // Without this check a stray LeaveWrite while readers are inside would
  // let a writer in beside them.
  int32_t expected = -1;
  if (!FState.compare_exchange_strong(expected, 0)) return false;
  WakeWaiters();
  return true;
}

// --- Spin counter ----------------------------------------------------------------

namespace {

// One loop for both sides: free(c) says whether the counter c admits us and
// next(c) what it becomes when we enter.
template <typename Free, typename Next>
bool SpinEnter(std::atomic<int32_t>& counter, uint32_t timeout, Free free, Next next) {
  const uint32_t start = TCVNEnvironment::TickCount();
  uint32_t elapsed = 0;
  while (timeout == CVNInfinite || elapsed < timeout) {
    int32_t c = counter.load(std::memory_order_relaxed);
    if (!free(c)) {
      TCVNEnvironment::YieldThread();
      elapsed = TCVNEnvironment::CalcElapsedTime(start, TCVNEnvironment::TickCount());
    } else if (counter.compare_exchange_weak(c, next(c), std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool SpinEnterRead(std::atomic<int32_t>& counter, uint32_t timeout) {
  return SpinEnter(
      counter, timeout, [](int32_t c) { return c >= 0 && c < INT32_MAX; }, [](int32_t c) { return c + 1; });
}

bool SpinEnterWrite(std::atomic<int32_t>& counter, uint32_t timeout) {
  return SpinEnter(
      counter, timeout, [](int32_t c) { return c == 0; }, [](int32_t) { return -1; });
}

bool SpinLeaveRead(std::atomic<int32_t>& counter) {
  int32_t c = counter.load(std::memory_order_relaxed);
  while (c > 0) {
    if (counter.compare_exchange_weak(c, c - 1, std::memory_order_release, std::memory_order_relaxed))
      return true;
  }
  return false;
}

bool SpinLeaveWrite(std::atomic<int32_t>& counter) {
  int32_t expected = -1;
  return counter.compare_exchange_strong(expected, 0, std::memory_order_release, std::memory_order_relaxed);
}

}  // namespace cvn
