#pragma once
// TCVNJobSchedule: when a scheduled job may run. A value type holding the
// schedule fields a job keeps (kind, date range, daily time window, interval,
// weekdays, month rule) and its last run, with the two questions the server
// asks: is the job due now, and when will it run next. "Now" comes from an
// injectable clock (local time), so tests fix it.
//
// Dates are day numbers (1 = 0001-01-01), times milliseconds of the day, and
// timestamps day number x 86,400,000 + milliseconds. A plain value: copies may
// be read by any thread; one that is written needs outside locking.

#include <array>
#include <cstdint>
#include <string>

#include "engine/foundation/time/cvnclock.h"

namespace cvn {

// Schedule kinds, as stored.
enum TCVNJobRunType : int32_t {
  jrOnce = 0,
  jrDaily = 1,
  jrWeekly = 2,
  jrMonthly = 3,
  jrEveryDays = 4,
  jrEveryWeeks = 5,
  jrHourly = 6,
  jrEveryHours = 7,
  jrEveryMinutes = 8,
  jrAtServerStart = 9,
};

// Ordinals of a MONTHLY ON <ordinal> <weekday> schedule; 0 means a day number.
inline constexpr int32_t CVN_JOB_LAST_WEEKDAY = 5;

// Display name of a schedule kind ("Once", "Every X Days", ...); empty outside 0..9.
std::u16string_view JobRunTypeName(int32_t runType);

struct TCVNJobSchedule {
  int32_t RunType = jrOnce;
  int32_t StartDate = 0;  // first day the job may run (included)
  int32_t EndDate = 0;    // last day the job may run (included)
  int32_t StartTime = 0;  // daily window, both ends included
  int32_t EndTime = 0;
  int32_t Interval = 0;  // n of the EVERY n kinds
  // Weekdays (index 0 Monday .. 6 Sunday) and months (index 0 January .. 11
  // December) on which the job may run.
  std::array<bool, 7> Days{};
  std::array<bool, 12> Months{};
  int32_t DayNumber = 0;   // MONTHLY ON DAY n (a day past the month's end means its last day)
  int32_t DayOfMonth = 0;  // MONTHLY ON ordinal: 1 First .. 4 Fourth, 5 Last; 0 none
  int32_t DayOfWeek = 0;   // weekday of that ordinal, 1 Monday .. 7 Sunday
  int64_t LastRun = 0;     // 0 = never

  // Weekday Day (1 Monday .. 7 Sunday) / month Month (1..12) allowed; false outside.
  bool DayAllowed(int32_t day) const;
  bool MonthAllowed(int32_t month) const;

  // Whether the job is due at the clock's local time. At server start only
  // AT SERVER START jobs inside their date range are due, and they are never
  // due otherwise. Seconds never count: hour and minute kinds become due at the
  // first check whose minute has reached the minute of StartTime.
  bool RequiresScheduling(bool isStartup, const TCVNClock& clock = cvn::Clock()) const;
  // When the job runs next, from the later of LastRun and now; 0 when it never
  // will (run once already, runs at server start only, empty window, past its
  // end date, no weekday or month allowed). Daily, weekly and monthly jobs
  // report the first matching moment even on a day they already ran.
  int64_t NextRun(const TCVNClock& clock = cvn::Clock()) const;

  // "Mon, Wed" for the allowed weekdays, "Jan, Jul" for the months, and
  // "Last Fri" for the ordinal weekday (empty without an ordinal).
  std::u16string DayNames() const;
  std::u16string MonthNames() const;
  std::u16string DayOfMonthName() const;
  // The schedule line of CREATE JOB ("DAILY ON MON, FRI", "EVERY 2 HOURS ON
  // MON", "MONTHLY ON LAST FRI OF JAN", ...); empty for an unknown kind.
  std::u16string ScheduleSQL() const;

 private:
  // The MONTHLY day rule for Date.
  bool MonthlyDayMatches(int32_t date) const;
};

}  // namespace cvn
