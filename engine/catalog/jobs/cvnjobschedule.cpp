/*
 * Decides whether a scheduled job is due and when it will next run, and renders its schedule as
 * CREATE JOB text. Both timing questions split the clock's time and LastRun into a day number and
 * milliseconds of the day. RequiresScheduling tests the present moment against one rule per kind,
 * while NextRun moves a candidate moment forward until the kind accepts it or the end date passes.
 * The two spell out their rules separately and share little more than the weekday and monthly
 * tests, so a changed rule has to be checked in both. Nothing here writes LastRun; the answers
 * rely on it being updated from outside after a run.
 */
#include "engine/catalog/jobs/cvnjobschedule.h"

#include <algorithm>

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/time/cvndatetime.h"

namespace cvn {

namespace {

constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kMsPerHour = 3600000;
constexpr int64_t kMsPerMinute = 60000;

constexpr std::u16string_view kDayNames[7] = {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
constexpr std::u16string_view kMonthNames[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                 u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
constexpr std::u16string_view kOrdinalNames[5] = {u"First", u"Second", u"Third", u"Fourth", u"Last"};
// Indexed by the stored TCVNJobRunType value, so the order must follow the enum.
constexpr std::u16string_view kRunTypeNames[10] = {
    u"Once",          u"Daily",  u"Weekly",        u"Monthly",         u"Every X Days",
    u"Every X Weeks", u"Hourly", u"Every X Hours", u"Every X Minutes", u"At Server Start"};

int32_t DateOf(int64_t timeStamp) { return TimeStampToDate(timeStamp); }
int32_t TimeOf(int64_t timeStamp) { return TimeStampToTime(timeStamp); }
int32_t HourOf(int32_t time) { return time / static_cast<int32_t>(kMsPerHour); }
// 5,430,000 ms is 01:30:30: the first division gives 90 whole minutes, and the remainder by 60
// leaves 30.
int32_t MinuteOf(int32_t time) { return time / static_cast<int32_t>(kMsPerMinute) % 60; }
// The date is widened before multiplying, because a present-day day number times 86,400,000 does
// not fit in 32 bits.
int64_t At(int32_t date, int32_t time) { return static_cast<int64_t>(date) * kMsPerDay + time; }

// The kinds whose runs are limited to the allowed weekdays.
bool TestsWeekdays(int32_t runType) {
  // Once, monthly and every-n-days jobs are left out: they ignore Days, here and in
  // RequiresScheduling.
  return runType == jrDaily || runType == jrWeekly || runType == jrEveryWeeks || runType == jrHourly ||
         runType == jrEveryHours || runType == jrEveryMinutes;
}

std::u16string AsciiUpper(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return text;
}

}  // namespace

std::u16string_view JobRunTypeName(int32_t runType) {
  return runType >= 0 && runType < 10 ? kRunTypeNames[runType] : std::u16string_view();
}

// The range test comes first, so an out-of-range day answers false without touching the array.
bool TCVNJobSchedule::DayAllowed(int32_t day) const { return day >= 1 && day <= 7 && Days[day - 1]; }

bool TCVNJobSchedule::MonthAllowed(int32_t month) const {
  return month >= 1 && month <= 12 && Months[month - 1];
}

bool TCVNJobSchedule::MonthlyDayMatches(int32_t date) const {
  const TCVNDateParts parts = DateToParts(date);
  if (!MonthAllowed(parts.Month)) return false;
  // A nonzero ordinal takes precedence, and DayNumber is then ignored.
  if (DayOfMonth != 0) return IsNthDayOfWeekInMonth(date, DayOfMonth, DayOfWeek);
  // With DayNumber 31, April 30 matches because 31 > 30 and it is the month's last day. With
  // DayNumber 30, January 31 does not match, so the job gets one day in each allowed month.
  return parts.Day == DayNumber || (DayNumber > parts.Day && date == LastDayOfMonth(date));
}

bool TCVNJobSchedule::RequiresScheduling(bool isStartup, const TCVNClock& clock) const {
  const int64_t now = clock.Now(false);
  const int32_t today = DateOf(now);
  const int32_t t = TimeOf(now);
  const bool inDates = StartDate <= today && today <= EndDate;
  // The startup check ends here, so the daily window and the weekdays do not restrict AT SERVER
  // START jobs.
  if (isStartup) return RunType == jrAtServerStart && inDates;

  const bool inTimes = StartTime <= t && t <= EndTime;
  const bool inWindow = inDates && inTimes;
  const bool weekdayAllowed = DayAllowed(DayOfTheWeek(today));
  // A LastRun of 0 gives day 0, earlier than any real date, so a job that never ran passes the
  // "later day" tests below.
  const int64_t lastDay = DateOf(LastRun);
  const int32_t lastTime = TimeOf(LastRun);
  const int64_t h = HourOf(t), m = MinuteOf(t);
  const int64_t lh = HourOf(lastTime), lm = MinuteOf(lastTime);
  const int64_t sm = MinuteOf(StartTime);
  const int64_t n = Interval;

  switch (RunType) {
    case jrOnce:
      return LastRun == 0 && inWindow;
    case jrDaily:
    case jrWeekly:
      return weekdayAllowed && inWindow && today > lastDay;
    case jrMonthly:
      return inDates && MonthlyDayMatches(today) && inTimes && today > lastDay;
    case jrEveryDays:
      // Last run on day 1000 with an interval of 3: due from day 1003 on, at whatever time inside
      // the window the check happens.
      return inWindow && lastDay + n <= today;
    case jrEveryWeeks:
      return weekdayAllowed && inWindow && lastDay + 7 * n <= today;
    case jrHourly:
      if (!weekdayAllowed || !inWindow) return false;
      // With a StartTime of 08:15 and a last run at 09:15, 10:10 is not due because minute 10 is
      // below 15; 10:15 is. On a later day only the minute is tested.
      return (today == lastDay && h >= lh + 1 && m >= sm) || (today > lastDay && m >= sm);
    case jrEveryHours: {
      if (!weekdayAllowed || !inWindow) return false;
      bool hoursPassed;
      // On a later day each day between adds 24 hours: last run in hour 22, now hour 1 of the next
      // day, gives 1 + 24 - 22 = 3 hours passed.
      if (today == lastDay)
        hoursPassed = h >= lh + n;
      else if (today > lastDay)
        hoursPassed = h + 24 * (today - lastDay) - lh >= n;
      else
        hoursPassed = false;
      return hoursPassed && m >= sm;
    }
    case jrEveryMinutes:
      if (!weekdayAllowed || !inWindow) return false;
      if (today == lastDay) {
        if (h == lh) return m >= lm + n;
        if (h > lh) return (h - lh) * 60 + m - lm >= n;
        return false;
      }
      // Last run 23:50, now 00:05 the next day: 1440 - 1380 + 5 - 50 = 15 minutes passed.
      if (today > lastDay) return (today - lastDay) * 1440 + (h - lh) * 60 + m - lm >= n;
      return false;
    // AT SERVER START jobs end up here during ordinary checks, as do unknown kinds.
    default:
      return false;
  }
}

int64_t TCVNJobSchedule::NextRun(const TCVNClock& clock) const {
  if (StartTime >= EndTime) return 0;
  if (RunType < jrOnce || RunType >= jrAtServerStart) return 0;
  if (RunType == jrOnce && LastRun != 0) return 0;
  // A rule no day can meet would otherwise be searched day by day to the end date.
  if (TestsWeekdays(RunType) && std::none_of(Days.begin(), Days.end(), [](bool d) { return d; })) return 0;
  if (RunType == jrMonthly) {
    if (std::none_of(Months.begin(), Months.end(), [](bool m) { return m; })) return 0;
    if (DayOfMonth < 0 || DayOfMonth > CVN_JOB_LAST_WEEKDAY) return 0;
    if (DayOfMonth != 0 && (DayOfWeek < 1 || DayOfWeek > 7)) return 0;
    if (DayOfMonth == 0 && DayNumber < 1) return 0;
  }

  // The search starts at the later of the last run and now, raised to StartDate or to the day's
  // StartTime when it lies before them.
  int64_t c = std::max(LastRun, clock.Now(false));
  if (DateOf(c) < StartDate)
    c = At(StartDate, StartTime);
  else
    c = At(DateOf(c), std::max(StartTime, TimeOf(c)));

  const int64_t lastDay = DateOf(LastRun);
  const int32_t lastTime = TimeOf(LastRun);
  const int64_t lh = HourOf(lastTime), lm = MinuteOf(lastTime);
  // An interval below 1 would never move the search on.
  const int64_t n = std::max<int64_t>(Interval, 1);
  // Days that must separate two runs: every 2 weeks gives 14. Zero switches the day-gap test in
  // the loop off for the other kinds.
  const int64_t dayStep = RunType == jrEveryDays ? n : RunType == jrEveryWeeks ? 7 * n : 0;

  // Each pass returns or moves c to a later moment, which is what ends the loop at EndDate.
  while (DateOf(c) <= EndDate) {
    const int32_t d = DateOf(c);
    int32_t t = TimeOf(c);
    // A move by hours or minutes may cross midnight into the next day's early hours.
    if (t < StartTime) {
      t = StartTime;
      c = At(d, t);
    }
    if (dayStep != 0 && d < lastDay + dayStep) {
      const int64_t due = lastDay + dayStep;
      // Compared in 64 bits before the cast below, so a huge interval ends the search instead of
      // wrapping to a wrong date.
      if (due > EndDate) return 0;
      c = At(static_cast<int32_t>(due), StartTime);
      continue;
    }
    // A time past EndTime rejects the rest of the day, and the search resumes at the next day's
    // StartTime.
    bool dayAccepted = t <= EndTime && (!TestsWeekdays(RunType) || DayAllowed(DayOfTheWeek(d)));
    if (dayAccepted && RunType == jrMonthly) dayAccepted = MonthlyDayMatches(d);
    if (!dayAccepted) {
      c = At(d + 1, StartTime);
      continue;
    }
    switch (RunType) {
      case jrHourly:
      case jrEveryHours: {
        const int64_t k = RunType == jrHourly ? 1 : n;
        if (d > lastDay || lh + k <= HourOf(t)) return c;
        const int64_t moved = c + k * kMsPerHour;
        // The minute is reset to that of StartTime. For an hourly job starting at minute 15, last
        // run 09:15 and now 09:40: 10:40 becomes 10:15, which the next pass accepts.
        c = At(DateOf(moved), HourOf(TimeOf(moved)) * static_cast<int32_t>(kMsPerHour) +
                                  MinuteOf(StartTime) * static_cast<int32_t>(kMsPerMinute));
        break;
      }
      case jrEveryMinutes: {
        if (d > lastDay || lh < HourOf(t) || lm + n <= MinuteOf(t)) return c;
        const int64_t moved = c + n * kMsPerMinute;
        const int32_t seconds = StartTime / 1000 % 60;
        // Cuts the moved time to its minute and adds the seconds of StartTime. Last run 10:05:20,
        // now 10:05:40, interval 10 and start second 0: 10:15:40 becomes 10:15:00.
        c = At(DateOf(moved),
               (TimeOf(moved) / static_cast<int32_t>(kMsPerMinute)) * static_cast<int32_t>(kMsPerMinute) +
                   seconds * 1000);
        break;
      }
      default:
        // For the remaining kinds an accepted day is enough, even if the job already ran on it.
        return c;
    }
  }
  return 0;
}

std::u16string TCVNJobSchedule::DayNames() const {
  std::u16string result;
  for (size_t i = 0; i < Days.size(); ++i) {
    if (!Days[i]) continue;
    if (!result.empty()) result += u", ";
    result += kDayNames[i];
  }
  return result;
}

std::u16string TCVNJobSchedule::MonthNames() const {
  std::u16string result;
  for (size_t i = 0; i < Months.size(); ++i) {
    if (!Months[i]) continue;
    if (!result.empty()) result += u", ";
    result += kMonthNames[i];
  }
  return result;
}

std::u16string TCVNJobSchedule::DayOfMonthName() const {
  if (DayOfMonth < 1 || DayOfMonth > CVN_JOB_LAST_WEEKDAY) return {};
  std::u16string result(kOrdinalNames[DayOfMonth - 1]);
  result += u' ';
  if (DayOfWeek >= 1 && DayOfWeek <= 7) result += kDayNames[DayOfWeek - 1];
  return result;
}

std::u16string TCVNJobSchedule::ScheduleSQL() const {
  const std::u16string days = AsciiUpper(DayNames());
  const std::u16string n = IntToStr16(Interval);
  switch (RunType) {
    case jrOnce:
      return u"ONCE";
    case jrDaily:
      return u"DAILY ON " + days;
    case jrWeekly:
      return u"WEEKLY ON " + days;
    case jrMonthly: {
      std::u16string line = u"MONTHLY";
      // Zero selects the day number, as in MonthlyDayMatches. Ordinal 2 with weekday 2 and only
      // March allowed gives "MONTHLY ON SECOND TUE OF MAR".
      if (DayOfMonth == 0)
        line += u" ON DAY " + IntToStr16(DayNumber);
      else
        line += u" ON " + AsciiUpper(DayOfMonthName());
      return line + u" OF " + AsciiUpper(MonthNames());
    }
    case jrEveryDays:
      return u"EVERY " + n + u" DAYS";
    case jrEveryWeeks:
      return u"EVERY " + n + u" WEEKS ON " + days;
    case jrHourly:
      return u"HOURLY ON " + days;
    case jrEveryHours:
      return u"EVERY " + n + u" HOURS ON " + days;
    case jrEveryMinutes:
      return u"EVERY " + n + u" MINUTES ON " + days;
    case jrAtServerStart:
      return u"AT SERVER START";
    default:
      return {};
  }
}

}  // namespace cvn
