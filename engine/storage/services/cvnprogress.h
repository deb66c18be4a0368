#pragma once
// Progress and cancel of long storage work (filter scans, imports, exports).
//
// TCVNProgressReporter is the session's side: the local engine's manager
// interfaces implement it, storage only calls it. TCVNProgressScope pairs a
// start with its end, also on failure. TCVNIntervalCheck answers false once
// per elapsed interval; row scans use it to give up the table's read lock
// every 250 ms. None of them is shared between threads.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>

namespace cvn {

class TCVNProgressReporter {
 public:
  virtual ~TCVNProgressReporter() = default;
  // Starts count (nested starts are the reporter's business).
  virtual void StartProgress() = 0;
  // Stores the percentage done; false when the user asked the running
  // operation to stop.
  virtual bool CheckProgressInterval(int32_t percentDone) = 0;
  virtual void EndProgress() = 0;
  // Whether CheckProgressInterval reads its percentage: a caller may spare
  // the count a percentage needs (the set bits of a row set, say) for a
  // reporter that does not.
  virtual bool WantsPercentDone() const { return true; }
};

class TCVNProgressScope {
 public:
  explicit TCVNProgressScope(TCVNProgressReporter& reporter) : FReporter(reporter) {
    FReporter.StartProgress();
  }
  ~TCVNProgressScope() { FReporter.EndProgress(); }
  TCVNProgressScope(const TCVNProgressScope&) = delete;
  TCVNProgressScope& operator=(const TCVNProgressScope&) = delete;

 private:
  TCVNProgressReporter& FReporter;
};

// Milliseconds of a monotonic clock; tests give their own.
using TCVNMillisecondClock = std::function<int64_t()>;

// The milliseconds of the steady clock.
inline int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class TCVNIntervalCheck {
 public:
  explicit TCVNIntervalCheck(int64_t intervalMs, TCVNMillisecondClock clock = SteadyMilliseconds)
      : FInterval(intervalMs), FClock(std::move(clock)) {}
  int64_t Interval() const noexcept { return FInterval; }
  // The interval starts now.
  void Start() {
    FLast = FClock();
    FLastRead = FLast;
    FStride = 1;
    FSkip = 1;
  }
  // True inside the interval; false once when it has elapsed (and the next
  // interval starts then). Reading the clock costs more than a fast row, so
  // while calls come quickly the clock is read only every FStride calls,
  // doubling up to kMaxStride (small, so that rows turning slow are noticed
  // within a few rows); as soon as the calls between two reads took longer
  // than a tick, it is read on every call again.
  bool CheckInterval() {
    if (--FSkip > 0) return true;
    const int64_t now = FClock();
    FStride = now - FLastRead <= 1 ? std::min(FStride * 2, kMaxStride) : 1;
    FSkip = FStride;
    FLastRead = now;
    if (now - FLast < FInterval) return true;
    FLast = now;
    return false;
  }

 private:
  static constexpr int32_t kMaxStride = 16;
  int64_t FInterval;
  TCVNMillisecondClock FClock;
  int64_t FLast = 0;
  int64_t FLastRead = 0;
  int32_t FStride = 1;
  int32_t FSkip = 1;
};

}  // namespace cvn
