/*
 * Checks what a job schedule answers to three questions: whether it is due now, when it runs next,
 * and how it reads as text. Small builders start from a permissive schedule over 2024 and narrow
 * it, each handing back a changed copy, so a case can nest them in one expression. The due and
 * next-run tables pair such a schedule with a fixed clock reading and the expected answer, and a
 * loop under each table asks the schedule and names the case that fails. The tests share no state,
 * so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/catalog/jobs/cvnjobschedule.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/time/cvndatetime.h"

namespace cvn {
namespace {

// Gives the day number that schedules store as a date. It uses EXPECT_TRUE because the ASSERT
// macros need a function that returns void, so a bad date marks the test as failed but lets it go
// on.
int32_t D(int32_t y, int32_t m, int32_t d) {
  int32_t date = 0;
  EXPECT_TRUE(PartsToDate(y, m, d, false, date));
  return date;
}
// Milliseconds since midnight: T(8, 15) is 495 minutes, or 29700000, and T(23, 59, 59, 999) is
// 86399999, the last value within a day.
int32_t T(int32_t h, int32_t mi, int32_t s = 0, int32_t ms = 0) {
  return ((h * 60 + mi) * 60 + s) * 1000 + ms;
}
int64_t TS(int32_t y, int32_t m, int32_t d, int32_t h, int32_t mi, int32_t s = 0, int32_t ms = 0) {
  // The day number is widened before the multiplication, because 32 bits overflow after 24 days'
  // worth of milliseconds.
  return static_cast<int64_t>(D(y, m, d)) * 86400000 + T(h, mi, s, ms);
}

// A schedule over 2024 with the whole day as its window and every weekday and month allowed.
TCVNJobSchedule Schedule(int32_t runType, int32_t interval = 0) {
  TCVNJobSchedule s;
  s.RunType = runType;
  s.Interval = interval;
  s.StartDate = D(2024, 1, 1);
  s.EndDate = D(2024, 12, 31);
  s.StartTime = T(0, 0);
  // The end time counts as part of the window, so a whole day ends at its last millisecond and not
  // at the next midnight.
  s.EndTime = T(23, 59, 59, 999);
  s.Days.fill(true);
  s.Months.fill(true);
  return s;
}

// The schedule comes in by value, so narrowing the window leaves the caller's schedule as it was.
TCVNJobSchedule With(TCVNJobSchedule s, int32_t startTime, int32_t endTime) {
  s.StartTime = startTime;
  s.EndTime = endTime;
  return s;
}

// Two forms share this builder. Monthly(31) names a day of the month, while Monthly(0, 5, 5) names
// the last Friday: a non-zero ordinal goes with a weekday, and ordinal 0 leaves the day number in
// force.
TCVNJobSchedule Monthly(int32_t dayNumber, int32_t ordinal = 0, int32_t weekday = 0) {
  TCVNJobSchedule s = Schedule(jrMonthly);
  s.DayNumber = dayNumber;
  s.DayOfMonth = ordinal;
  s.DayOfWeek = weekday;
  return s;
}

TCVNJobSchedule OnlyDays(TCVNJobSchedule s, std::initializer_list<int32_t> days) {
  s.Days.fill(false);
  // Weekdays count from 1 for Monday, but the array starts at 0, so {1, 3, 5} sets elements 0, 2
  // and 4. An empty list leaves no weekday allowed.
  for (int32_t day : days) s.Days[static_cast<size_t>(day - 1)] = true;
  return s;
}

// Marks a run in the past. Schedules built without this step count as having never run.
TCVNJobSchedule Ran(TCVNJobSchedule s, int64_t lastRun) {
  s.LastRun = lastRun;
  return s;
}

// Makes a timestamp readable in a failure message. Parts are not padded, so five past nine shows
// as 9:5:0.
std::string Describe(int64_t timeStamp) {
  const TCVNTimeStampParts p = TimeStampToParts(timeStamp);
  return std::to_string(p.Year) + "-" + std::to_string(p.Month) + "-" + std::to_string(p.Day) + " " +
         std::to_string(p.Hour) + ":" + std::to_string(p.Minute) + ":" + std::to_string(p.Second);
}

// Day kinds count calendar days, not elapsed hours: a daily job that ran at 09:00 is due at 08:00
// the next day. Hour kinds count clock hours and then wait for the start time's minute: every 2
// hours from 08:15, a run at 09:16 makes 11:15 due, although only 119 minutes have passed. Minute
// kinds count elapsed minutes, also over midnight, so 23:50 plus 30 gives 00:20.
TEST(JobSchedule, DueUnderTheClock) {
  const struct {
    const char* Name;
    TCVNJobSchedule Schedule;
    int64_t Now;
    bool Due;
  } cases[] = {
      {"once, never run", Schedule(jrOnce), TS(2024, 3, 1, 9, 0), true},
      {"once, has run", Ran(Schedule(jrOnce), TS(2024, 2, 1, 9, 0)), TS(2024, 3, 1, 9, 0), false},
      {"once, before the window", With(Schedule(jrOnce), T(10, 0), T(11, 0)), TS(2024, 3, 1, 9, 59), false},
      {"once, before the start date", Schedule(jrOnce), TS(2023, 12, 31, 12, 0), false},
      {"end time 17:00 includes 17:00:00.500", With(Schedule(jrOnce), T(8, 0), T(17, 0, 0, 999)),
       TS(2024, 3, 1, 17, 0, 0, 500), true},
      {"end time 17:00 excludes 17:00:01", With(Schedule(jrOnce), T(8, 0), T(17, 0, 0, 999)),
       TS(2024, 3, 1, 17, 0, 1), false},
      {"daily, ran yesterday", Ran(Schedule(jrDaily), TS(2024, 3, 4, 9, 0)), TS(2024, 3, 5, 8, 0), true},
      {"daily, ran today", Ran(Schedule(jrDaily), TS(2024, 3, 5, 1, 0)), TS(2024, 3, 5, 8, 0), false},
      {"weekly, weekday not allowed", OnlyDays(Schedule(jrWeekly), {1}), TS(2024, 3, 5, 8, 0), false},
      {"weekly, allowed Tuesday", OnlyDays(Schedule(jrWeekly), {2}), TS(2024, 3, 5, 8, 0), true},
      {"monthly day 31 on 30 April", Monthly(31), TS(2024, 4, 30, 6, 0), true},
      {"monthly day 31 on 29 April", Monthly(31), TS(2024, 4, 29, 6, 0), false},
      {"monthly day 31 on 29 February 2024", Monthly(31), TS(2024, 2, 29, 6, 0), true},
      {"monthly day 31 on 28 February 2024", Monthly(31), TS(2024, 2, 28, 6, 0), false},
      {"monthly day 31 on 31 January", Monthly(31), TS(2024, 1, 31, 6, 0), true},
      {"monthly day 15 on the 15th", Monthly(15), TS(2024, 6, 15, 6, 0), true},
      {"monthly day 15 on the last day", Monthly(15), TS(2024, 6, 30, 6, 0), false},
      {"monthly last Friday", Monthly(0, 5, 5), TS(2024, 5, 31, 6, 0), true},
      {"monthly last Friday, an earlier Friday", Monthly(0, 5, 5), TS(2024, 5, 24, 6, 0), false},
      {"monthly last Friday, ran that day", Ran(Monthly(0, 5, 5), TS(2024, 5, 31, 1, 0)),
       TS(2024, 5, 31, 6, 0), false},
      {"every 3 days, 2 days after", Ran(Schedule(jrEveryDays, 3), TS(2024, 3, 1, 9, 0)),
       TS(2024, 3, 3, 9, 0), false},
      {"every 3 days, 3 days after", Ran(Schedule(jrEveryDays, 3), TS(2024, 3, 1, 9, 0)),
       TS(2024, 3, 4, 0, 0), true},
      {"every 2 weeks, 13 days after", Ran(Schedule(jrEveryWeeks, 2), TS(2024, 3, 1, 9, 0)),
       TS(2024, 3, 14, 9, 0), false},
      {"every 2 weeks, 14 days after", Ran(Schedule(jrEveryWeeks, 2), TS(2024, 3, 1, 9, 0)),
       TS(2024, 3, 15, 9, 0), true},
      {"hourly, same hour", Ran(With(Schedule(jrHourly), T(0, 20), T(23, 59)), TS(2024, 3, 1, 9, 25)),
       TS(2024, 3, 1, 9, 59), false},
      {"hourly, next hour before the start minute",
       Ran(With(Schedule(jrHourly), T(0, 20), T(23, 59)), TS(2024, 3, 1, 9, 25)), TS(2024, 3, 1, 10, 19),
       false},
      {"hourly, next hour at the start minute",
       Ran(With(Schedule(jrHourly), T(0, 20), T(23, 59)), TS(2024, 3, 1, 9, 25)), TS(2024, 3, 1, 10, 20),
       true},
      {"every 2 hours from 08:15, 11:14",
       Ran(With(Schedule(jrEveryHours, 2), T(8, 15), T(23, 0)), TS(2024, 3, 1, 9, 16)),
       TS(2024, 3, 1, 11, 14), false},
      {"every 2 hours from 08:15, 11:15",
       Ran(With(Schedule(jrEveryHours, 2), T(8, 15), T(23, 0)), TS(2024, 3, 1, 9, 16)),
       TS(2024, 3, 1, 11, 15), true},
      {"every 2 hours, over midnight", Ran(Schedule(jrEveryHours, 2), TS(2024, 3, 1, 23, 0)),
       TS(2024, 3, 2, 1, 0), true},
      {"every 30 minutes, 00:05 after 23:50", Ran(Schedule(jrEveryMinutes, 30), TS(2024, 3, 1, 23, 50)),
       TS(2024, 3, 2, 0, 5), false},
      {"every 30 minutes, 00:20 after 23:50", Ran(Schedule(jrEveryMinutes, 30), TS(2024, 3, 1, 23, 50)),
       TS(2024, 3, 2, 0, 20), true},
      {"every 30 minutes, next hour too soon", Ran(Schedule(jrEveryMinutes, 30), TS(2024, 3, 1, 9, 50)),
       TS(2024, 3, 1, 10, 19), false},
      {"every 30 minutes, same hour", Ran(Schedule(jrEveryMinutes, 30), TS(2024, 3, 1, 9, 10)),
       TS(2024, 3, 1, 9, 40), true},
      {"every 30 minutes, clock behind the last run",
       Ran(Schedule(jrEveryMinutes, 30), TS(2024, 3, 2, 9, 10)), TS(2024, 3, 1, 9, 40), false},
      {"at server start, in the timer's check", Schedule(jrAtServerStart), TS(2024, 3, 1, 9, 0), false},
      {"unknown kind", Schedule(12), TS(2024, 3, 1, 9, 0), false},
  };
  for (const auto& c : cases) {
    // Both clock arguments get the same instant, so the result cannot depend on which of them the
    // schedule reads.
    const TCVNFixedClock clock(c.Now, c.Now);
    // The false argument asks as the periodic timer does; true, used in the next test, asks as the
    // server starts.
    EXPECT_EQ(c.Schedule.RequiresScheduling(false, clock), c.Due) << c.Name;
  }
}

TEST(JobSchedule, OnlyServerStartJobsRunAtStartUp) {
  const int64_t inRange = TS(2024, 3, 1, 3, 0);
  // One day past the schedule's end date, which still binds a start-up job even though the time
  // window and weekdays do not.
  const int64_t outOfRange = TS(2025, 1, 1, 3, 0);
  const TCVNFixedClock now(inRange, inRange), later(outOfRange, outOfRange);
  // Outside its time window and with every weekday refused it is still due.
  TCVNJobSchedule startUp = OnlyDays(With(Schedule(jrAtServerStart), T(12, 0), T(13, 0)), {});
  EXPECT_TRUE(startUp.RequiresScheduling(true, now));
  EXPECT_FALSE(startUp.RequiresScheduling(true, later));
  // The loop covers the kinds numbered from jrOnce up to just below jrAtServerStart, so a kind
  // added with a higher number would not be tested here.
  for (int32_t kind = jrOnce; kind < jrAtServerStart; ++kind)
    EXPECT_FALSE(Schedule(kind, 1).RequiresScheduling(true, now)) << kind;
}

// An expected value of 0 means that there is no next run. A job that is due already gets the
// current time, seconds included; otherwise the answer is the start of a later window or the next
// interval step. For example, an hourly job that ran at 22:20 in a window from 08:15 to 22:30
// would next come at 23:15, past the end, so it moves to 08:15 the next day. An interval of 0
// minutes acts as 1, so 10:00 leads to 10:01.
TEST(JobSchedule, NextRun) {
  const struct {
    const char* Name;
    TCVNJobSchedule Schedule;
    int64_t Now;
    int64_t Expected;
  } cases[] = {
      {"start time not before end time", With(Schedule(jrDaily), T(9, 0), T(9, 0)), TS(2024, 3, 1, 8, 0), 0},
      {"once, has run", Ran(Schedule(jrOnce), TS(2024, 2, 1, 9, 0)), TS(2024, 3, 1, 9, 0), 0},
      {"once, before the start date", With(Schedule(jrOnce), T(8, 30), T(9, 0)), TS(2023, 11, 1, 12, 0),
       TS(2024, 1, 1, 8, 30)},
      {"at server start", Schedule(jrAtServerStart), TS(2024, 3, 1, 9, 0), 0},
      {"past the end date", Schedule(jrDaily), TS(2025, 1, 1, 9, 0), 0},
      {"daily inside the window is now", With(Schedule(jrDaily), T(8, 0), T(18, 0)),
       TS(2024, 3, 6, 10, 0, 30), TS(2024, 3, 6, 10, 0, 30)},
      {"daily after the window is tomorrow", With(Schedule(jrDaily), T(8, 0), T(18, 0)),
       TS(2024, 3, 6, 19, 0), TS(2024, 3, 7, 8, 0)},
      {"Mondays only, on a Wednesday", OnlyDays(With(Schedule(jrWeekly), T(8, 0), T(18, 0)), {1}),
       TS(2024, 3, 6, 10, 0), TS(2024, 3, 11, 8, 0)},
      {"weekly without a weekday", OnlyDays(Schedule(jrWeekly), {}), TS(2024, 3, 6, 10, 0), 0},
      {"monthly day 31 in April", With(Monthly(31), T(6, 0), T(7, 0)), TS(2024, 4, 10, 12, 0),
       TS(2024, 4, 30, 6, 0)},
      {"monthly last Friday", With(Monthly(0, 5, 5), T(6, 0), T(7, 0)), TS(2024, 5, 1, 12, 0),
       TS(2024, 5, 31, 6, 0)},
      {"monthly without a month",
       [] {
         // Day 1 exists in every month, so only the empty month set keeps this schedule from
         // running, and the search has to end with 0.
         TCVNJobSchedule s = Monthly(1);
         s.Months.fill(false);
         return s;
       }(),
       TS(2024, 5, 1, 12, 0), 0},
      {"every 5 days", With(Ran(Schedule(jrEveryDays, 5), TS(2024, 3, 1, 9, 0)), T(9, 0), T(10, 0)),
       TS(2024, 3, 2, 12, 0), TS(2024, 3, 6, 9, 0)},
      {"every 2 hours from 08:15",
       Ran(With(Schedule(jrEveryHours, 2), T(8, 15), T(23, 0)), TS(2024, 3, 1, 9, 16)), TS(2024, 3, 1, 9, 30),
       TS(2024, 3, 1, 11, 15)},
      {"hourly past the window's end",
       Ran(With(Schedule(jrHourly), T(8, 15), T(22, 30)), TS(2024, 3, 1, 22, 20)), TS(2024, 3, 1, 22, 25),
       TS(2024, 3, 2, 8, 15)},
      {"every 30 minutes", Ran(Schedule(jrEveryMinutes, 30), TS(2024, 3, 1, 10, 0)), TS(2024, 3, 1, 10, 0),
       TS(2024, 3, 1, 10, 30)},
      {"every 0 minutes", Ran(Schedule(jrEveryMinutes, 0), TS(2024, 3, 1, 10, 0)), TS(2024, 3, 1, 10, 0),
       TS(2024, 3, 1, 10, 1)},
      {"never run is due at once", Schedule(jrEveryMinutes, 30), TS(2024, 3, 1, 10, 7),
       TS(2024, 3, 1, 10, 7)},
  };
  for (const auto& c : cases) {
    const TCVNFixedClock clock(c.Now, c.Now);
    const int64_t next = c.Schedule.NextRun(clock);
    // The message shows the time that was computed, since the raw millisecond counts are hard to
    // compare by eye.
    EXPECT_EQ(next, c.Expected) << c.Name << ": " << Describe(next);
  }
}

TEST(JobSchedule, Texts) {
  TCVNJobSchedule s = OnlyDays(Schedule(jrDaily), {1, 3, 5});
  EXPECT_EQ(s.DayNames(), u"Mon, Wed, Fri");
  s.Months.fill(false);
  // Months are stored from 0 for January, so element 6 is July.
  s.Months[0] = s.Months[6] = true;
  EXPECT_EQ(s.MonthNames(), u"Jan, Jul");
  // The ordinal is still 0 here, which gives an empty name; the lines below set it to 5, for the
  // last, with weekday 5, Friday.
  EXPECT_EQ(s.DayOfMonthName(), u"");
  s.DayOfMonth = 5;
  s.DayOfWeek = 5;
  EXPECT_EQ(s.DayOfMonthName(), u"Last Fri");

  // One schedule serves all the rows and only its kind changes, so each row also shows which
  // fields that kind ignores: every X days leaves out the weekday list, and the daily and hourly
  // texts leave out the interval.
  const struct {
    int32_t RunType;
    std::u16string Expected;
  } lines[] = {
      {jrOnce, u"ONCE"},
      {jrDaily, u"DAILY ON MON, WED, FRI"},
      {jrWeekly, u"WEEKLY ON MON, WED, FRI"},
      {jrMonthly, u"MONTHLY ON LAST FRI OF JAN, JUL"},
      {jrEveryDays, u"EVERY 3 DAYS"},
      {jrEveryWeeks, u"EVERY 3 WEEKS ON MON, WED, FRI"},
      {jrHourly, u"HOURLY ON MON, WED, FRI"},
      {jrEveryHours, u"EVERY 3 HOURS ON MON, WED, FRI"},
      {jrEveryMinutes, u"EVERY 3 MINUTES ON MON, WED, FRI"},
      {jrAtServerStart, u"AT SERVER START"},
      {10, u""},
  };
  // The interval has to be set before the loop, as the expected texts contain the 3.
  s.Interval = 3;
  for (const auto& line : lines) {
    s.RunType = line.RunType;
    EXPECT_EQ(s.ScheduleSQL(), line.Expected) << line.RunType;
  }
  s.RunType = jrMonthly;
  // Clearing the ordinal is enough to switch the text to the day number, even though DayOfWeek
  // still holds 5.
  s.DayOfMonth = 0;
  s.DayNumber = 31;
  EXPECT_EQ(s.ScheduleSQL(), u"MONTHLY ON DAY 31 OF JAN, JUL");
  EXPECT_EQ(JobRunTypeName(jrEveryMinutes), u"Every X Minutes");
  EXPECT_EQ(JobRunTypeName(-1), u"");
}

}  // namespace
}  // namespace cvn
