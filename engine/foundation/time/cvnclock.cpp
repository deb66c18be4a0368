#include "engine/foundation/time/cvnclock.h"

#include <time.h>

#include <algorithm>
#include <atomic>

#include "engine/foundation/time/cvndatetime.h"

namespace cvn {

namespace {

const TCVNSystemClock SystemClock;
std::atomic<const TCVNClock*> CurrentClock{nullptr};

}  // namespace

namespace {

int64_t SplitTimeStamp(int64_t seconds, int32_t milliseconds, bool utc) {
  const time_t value = static_cast<time_t>(seconds);
  tm fields{};
  if ((utc ? gmtime_r(&value, &fields) : localtime_r(&value, &fields)) == nullptr) return 0;
  TCVNTimeStampParts parts;
  parts.Year = fields.tm_year + 1900;
  parts.Month = fields.tm_mon + 1;
  parts.Day = fields.tm_mday;
  parts.Hour = fields.tm_hour;
  parts.Minute = fields.tm_min;
  parts.Second = std::min(fields.tm_sec, 59);  // a leap second reads as :59
  parts.MSecond = milliseconds;
  int64_t timeStamp = 0;
  PartsToTimeStamp(parts, false, timeStamp);
  return timeStamp;
}

// The last second this thread split, UTC and local: the clock is read many
// times a second (a memory result's header takes a time stamp per query),
// and localtime_r costs several hundred instructions. A second splits the
// same way each time: localtime_r does not re-read the zone rules (only
// tzset, mktime and localtime do, which the engine never calls).
struct TSplitSecond {
  int64_t Seconds = 0;
  int64_t Stamp = 0;  // the second's time stamp at 0 ms; 0 when it cannot be split
  bool Valid = false;
};
thread_local TSplitSecond LastSplit[2];

}  // namespace

int64_t SystemTimeToTimeStamp(int64_t seconds, int32_t milliseconds, bool utc) {
  if (milliseconds < 0 || milliseconds >= MSecsPerSecond) return SplitTimeStamp(seconds, milliseconds, utc);
  TSplitSecond& last = LastSplit[utc ? 1 : 0];
  if (!last.Valid || last.Seconds != seconds) {
    last.Stamp = SplitTimeStamp(seconds, 0, utc);
    last.Seconds = seconds;
    last.Valid = true;
  }
  return last.Stamp == 0 ? 0 : last.Stamp + milliseconds;
}

int64_t TCVNSystemClock::Now(bool utc) const {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return SystemTimeToTimeStamp(now.tv_sec, static_cast<int32_t>(now.tv_nsec / 1000000), utc);
}

const TCVNClock& Clock() {
  const TCVNClock* clock = CurrentClock.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : SystemClock;
}

const TCVNClock* SetClock(const TCVNClock* clock) {
  return CurrentClock.exchange(clock, std::memory_order_acq_rel);
}

int32_t CurrentDate(bool utc) { return TimeStampToDate(Clock().Now(utc)); }

int32_t CurrentTime(bool utc) { return TimeStampToTime(Clock().Now(utc)); }

int64_t CurrentTimeStamp(bool utc) { return Clock().Now(utc); }

int32_t CurrentYear() { return DateToParts(CurrentDate(false)).Year; }

}  // namespace cvn
