#pragma once
// The current date and time. Everything that asks for "now" goes through one
// replaceable clock, so tests can fix the time; the default reads the system
// clock (clock_gettime) and turns it into UTC or local parts (gmtime_r,
// localtime_r).

#include <cstdint>

namespace cvn {

// A source of the current time as an engine timestamp (day number x 86,400,000
// + milliseconds of the day), in UTC or in local time.
class TCVNClock {
 public:
  virtual ~TCVNClock() = default;
  virtual int64_t Now(bool utc) const = 0;
};

// The system clock.
class TCVNSystemClock : public TCVNClock {
 public:
  int64_t Now(bool utc) const override;
};

// A clock standing still at the timestamps it was given (for tests and replays).
class TCVNFixedClock : public TCVNClock {
 public:
  explicit TCVNFixedClock(int64_t utcNow) : FUTCNow(utcNow), FLocalNow(utcNow) {}
  TCVNFixedClock(int64_t utcNow, int64_t localNow) : FUTCNow(utcNow), FLocalNow(localNow) {}
  int64_t Now(bool utc) const override { return utc ? FUTCNow : FLocalNow; }

 private:
  int64_t FUTCNow;
  int64_t FLocalNow;
};

// The clock in use (the system clock unless one was installed).
const TCVNClock& Clock();
// Installs a clock, which the caller keeps alive while installed; nullptr
// restores the system clock. Returns the clock installed before.
const TCVNClock* SetClock(const TCVNClock* clock);

// Installs a clock for the lifetime of a scope (tests).
class TCVNClockOverride {
 public:
  explicit TCVNClockOverride(const TCVNClock& clock) : FPrevious(SetClock(&clock)) {}
  ~TCVNClockOverride() { SetClock(FPrevious); }
  TCVNClockOverride(const TCVNClockOverride&) = delete;
  TCVNClockOverride& operator=(const TCVNClockOverride&) = delete;

 private:
  const TCVNClock* FPrevious;
};

// A system time (seconds since 1970-01-01 UTC, plus milliseconds) as an
// engine timestamp in UTC or local time; 0 when the system cannot split it.
// File times use it too.
int64_t SystemTimeToTimeStamp(int64_t seconds, int32_t milliseconds, bool utc);

int32_t CurrentDate(bool utc);
int32_t CurrentTime(bool utc);
int64_t CurrentTimeStamp(bool utc);
// Year of the local date.
int32_t CurrentYear();

}  // namespace cvn
