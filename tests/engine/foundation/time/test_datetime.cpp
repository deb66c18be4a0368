/*
 * Checks the calendar arithmetic and the clocks built on it. A date is a day number with 1 for
 * 0001-01-01, a time is the milliseconds since midnight, and a time stamp is the day number times
 * the milliseconds of a day plus the time. The tests convert between these forms, split them into
 * parts and back, normalize parts that are out of range, and compare with floating-point day
 * values. Two helpers, Date and Stamp, build the expected values with the encoder under test, so
 * the fixed day numbers in the first test anchor the rest.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/foundation/time/cvndatetime.h"

namespace cvn {
namespace {

// Encodes with clamping off, so a date that does not exist is recorded as a failure. EXPECT does
// not stop the test, and the caller then goes on with the 0 that a refused encoding leaves.
int32_t Date(int32_t y, int32_t m, int32_t d) {
  int32_t date = 0;
  EXPECT_TRUE(PartsToDate(y, m, d, false, date)) << y << "-" << m << "-" << d;
  return date;
}

// Time parts left out mean midnight. As in Date, clamping is off, so a wrong day fails here
// instead of quietly moving to the end of the month.
int64_t Stamp(int32_t y, int32_t mo, int32_t d, int32_t h = 0, int32_t mi = 0, int32_t s = 0,
              int32_t ms = 0) {
  int64_t ts = 0;
  EXPECT_TRUE(PartsToTimeStamp({y, mo, d, h, mi, s, ms}, false, ts));
  return ts;
}

struct DayCase {
  int32_t day;
  int32_t year, month, dayOfMonth;
};

TEST(DateParts, AnchorsDecodeAndEncode) {
  // The anchors sit on the edges of the leap-year cycle: 36524 days make the first 100 years and
  // 146097 make 400. The last day follows from that, since 100000 years are 250 cycles and 250 *
  // 146097 = 36524250.
  const DayCase cases[] = {
      {1, 1, 1, 1},          {693594, 1899, 12, 30}, {719163, 1970, 1, 1},
      {730120, 2000, 1, 1},  {737850, 2021, 3, 1},   {36524250, 100000, 12, 31},
      {146097, 400, 12, 31}, {146098, 401, 1, 1},    {36524, 100, 12, 31},
  };
  for (const DayCase& c : cases) {
    const TCVNDateParts p = DateToParts(c.day);
    EXPECT_EQ(p.Year, c.year) << c.day;
    EXPECT_EQ(p.Month, c.month) << c.day;
    EXPECT_EQ(p.Day, c.dayOfMonth) << c.day;
    EXPECT_EQ(Date(c.year, c.month, c.dayOfMonth), c.day);
  }
  EXPECT_EQ(MinDate, 1);
  EXPECT_EQ(MaxDate, 36524250);
  EXPECT_EQ(VCLBaseDate, Date(1899, 12, 30));
  EXPECT_EQ(UnixBaseDate, Date(1970, 1, 1));
}

TEST(DateParts, OutOfRangeDayNumbers) {
  // Day numbers below 1 give all-zero parts, which no real date has.
  for (int32_t day : {0, -1, -100000}) {
    const TCVNDateParts p = DateToParts(day);
    EXPECT_EQ(p.Year, 0);
    EXPECT_EQ(p.Month, 0);
    EXPECT_EQ(p.Day, 0);
  }
  // Far beyond the end the result stays at the last date. The first value lies one 400-year cycle
  // past MaxDate: 36524250 + 146097 = 36670347.
  for (int32_t day : {36670347, 40000000, 2147483647}) {
    const TCVNDateParts p = DateToParts(day);
    EXPECT_EQ(p.Year, 100000) << day;
    EXPECT_EQ(p.Month, 12);
    EXPECT_EQ(p.Day, 31);
  }
}

TEST(DateParts, EveryDayOfSomeCenturiesRoundTrips) {
  // Walks consecutive days across leap and century boundaries.
  int32_t expected = Date(1599, 1, 1);
  for (int32_t y = 1599; y <= 2101; ++y)
    for (int32_t m = 1; m <= 12; ++m)
      for (int32_t d = 1; d <= DaysInMonth(y, m); ++d) {
        // The encoder sets only the starting value of expected, which then grows by one a day. A
        // skipped or repeated day therefore shows up at once, even if encoding and decoding agreed
        // with each other.
        int32_t date = 0;
        ASSERT_TRUE(PartsToDate(y, m, d, false, date));
        ASSERT_EQ(date, expected) << y << "-" << m << "-" << d;
        const TCVNDateParts p = DateToParts(date);
        ASSERT_EQ(p.Year * 10000 + p.Month * 100 + p.Day, y * 10000 + m * 100 + d);
        ++expected;
      }
}

TEST(DateParts, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2021));
  // This is 99904, which divides by 4 but not by 100.
  EXPECT_TRUE(IsLeapYear(100000 - 96));
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(2100, 2), 28);
  EXPECT_EQ(DaysInMonth(2021, 13), 0);
}

TEST(DateParts, EncodingRefusesBadParts) {
  // The odd starting value proves that a refusal writes 0 and does not just leave the output
  // alone.
  int32_t date = 99;
  EXPECT_FALSE(PartsToDate(2021, 2, 29, false, date));
  EXPECT_EQ(date, 0);
  // With the flag set, a day past the end of the month is lowered to its last day, so February 29
  // becomes 28 in 2021.
  EXPECT_TRUE(PartsToDate(2021, 2, 29, true, date));
  EXPECT_EQ(date, Date(2021, 2, 28));
  EXPECT_TRUE(PartsToDate(2024, 2, 31, true, date));
  EXPECT_EQ(date, Date(2024, 2, 29));
  // The flag helps only with a day that is too large. A bad year or month, or a day below 1, is
  // refused even with it.
  for (auto [y, m, d] : {std::tuple{0, 1, 1},
                         {100001, 1, 1},
                         {2021, 0, 1},
                         {2021, 13, 1},
                         {2021, 1, 0},
                         {-5, 1, 1},
                         {2021, 1, -1}}) {
    date = 99;
    EXPECT_FALSE(PartsToDate(y, m, d, true, date)) << y << "-" << m << "-" << d;
    EXPECT_EQ(date, 0);
  }
}

TEST(TimeParts, DecodeEncodeAndRefuse) {
  // Traced: 12 * 3600000 + 34 * 60000 + 56 * 1000 + 789 = 45296789.
  const TCVNTimeParts p = TimeToParts(45296789);  // 12:34:56.789
  EXPECT_EQ(p.Hour, 12);
  EXPECT_EQ(p.Minute, 34);
  EXPECT_EQ(p.Second, 56);
  EXPECT_EQ(p.MSecond, 789);
  int32_t time = -1;
  EXPECT_TRUE(PartsToTime(p, time));
  EXPECT_EQ(time, 45296789);
  EXPECT_TRUE(PartsToTime(23, 59, 59, 999, time));
  EXPECT_EQ(time, MSecsPerDay - 1);
  for (auto [h, m, s, ms] : {std::tuple{24, 0, 0, 0},
                             {-1, 0, 0, 0},
                             {0, 60, 0, 0},
                             {0, 0, 60, 0},
                             {0, 0, 0, 1000},
                             {0, 0, 0, -1}}) {
    time = 7;
    EXPECT_FALSE(PartsToTime(h, m, s, ms, time));
    EXPECT_EQ(time, 0);
  }
}

TEST(TimeStampParts, ConversionsBetweenRepresentations) {
  const int32_t date = Date(2021, 12, 31);
  // The widening must come before the multiplication: this day number is 738155, and times
  // 86400000 it does not fit 32 bits.
  EXPECT_EQ(DateToTimeStamp(date), int64_t{date} * MSecsPerDay);
  // The second argument picks the last millisecond of the day instead of the first, which suits
  // the upper end of a range.
  EXPECT_EQ(DateToTimeStamp(date, true), (int64_t{date} + 1) * MSecsPerDay - 1);
  const int64_t ts = Stamp(2021, 12, 31, 23, 30, 15, 250);
  EXPECT_EQ(TimeStampToDate(ts), date);
  EXPECT_EQ(TimeStampToTime(ts), ((23 * 60 + 30) * 60 + 15) * 1000 + 250);
  EXPECT_EQ(TimeToTimeStamp(1234), 1234);
  const TCVNTimeStampParts p = TimeStampToParts(ts);
  EXPECT_EQ(p.Year, 2021);
  EXPECT_EQ(p.Second, 15);
  EXPECT_EQ(p.MSecond, 250);
  // Months count from 0 within the year, so March 2021 is 2021 * 12 + 2 = 24254.
  EXPECT_EQ(DateToMonths(Date(2021, 3, 15)), 2021 * 12 + 2);
  int64_t out = 5;
  EXPECT_FALSE(PartsToTimeStamp({2021, 2, 29, 0, 0, 0, 0}, false, out));
  EXPECT_EQ(out, 0);
  EXPECT_TRUE(PartsToTimeStamp({2021, 2, 29, 1, 0, 0, 0}, true, out));
  EXPECT_EQ(out, Stamp(2021, 2, 28, 1));
  // Clamping covers the day only, so hour 24 is refused although the flag is set.
  EXPECT_FALSE(PartsToTimeStamp({2021, 2, 28, 24, 0, 0, 0}, true, out));
}

TEST(Normalize, TimePartsCarryBelowTheHourOnly) {
  // Borrowing runs from the smallest part up: -1 ms becomes 999 and takes a second, -2 seconds
  // become 58 and take a minute, -2 minutes become 58 and take an hour, which leaves 9.
  TCVNTimeParts p{10, -1, -1, -1};
  NormalizeTimeParts(p);
  EXPECT_EQ(p.Hour, 9);
  EXPECT_EQ(p.Minute, 58);
  EXPECT_EQ(p.Second, 58);
  EXPECT_EQ(p.MSecond, 999);
  TCVNTimeParts q{23, 59, 59, 1001};
  NormalizeTimeParts(q);
  EXPECT_EQ(q.Hour, 24);  // hours are not carried
  EXPECT_EQ(q.Minute, 0);
  EXPECT_EQ(q.Second, 0);
  EXPECT_EQ(q.MSecond, 1);
}

TEST(Normalize, DatePartsBorrowClampAndRoll) {
  // Day 0 means the last day of the month before, and month 0 the December before. For
  // 2020-03-(-60) the days of February, January and December are added in turn: -60 + 29 = -31,
  // then 0, then 31, which is 2019-12-31. With clamp set, a day that is too large stops at the end
  // of its month instead of rolling on.
  struct Case {
    TCVNDateParts in;
    bool clamp;
    TCVNDateParts out;
  } cases[] = {
      {{2021, 3, 0}, false, {2021, 2, 28}},    {{2021, 1, 0}, false, {2020, 12, 31}},
      {{2021, 0, 15}, false, {2020, 12, 15}},  {{2021, 14, 15}, false, {2022, 2, 15}},
      {{2021, 2, 31}, true, {2021, 2, 28}},    {{2021, 2, 31}, false, {2021, 3, 3}},
      {{2021, 12, 32}, false, {2022, 1, 1}},   {{2021, -11, 1}, false, {2020, 1, 1}},
      {{2020, 3, -60}, false, {2019, 12, 31}}, {{2021, 2, 1000}, true, {2021, 2, 28}},
  };
  for (const Case& c : cases) {
    TCVNDateParts p = c.in;
    NormalizeDateParts(p, c.clamp);
    EXPECT_EQ(p.Year, c.out.Year) << c.in.Year << "-" << c.in.Month << "-" << c.in.Day;
    EXPECT_EQ(p.Month, c.out.Month) << c.in.Year << "-" << c.in.Month << "-" << c.in.Day;
    EXPECT_EQ(p.Day, c.out.Day) << c.in.Year << "-" << c.in.Month << "-" << c.in.Day;
  }
}

TEST(Normalize, TimeStampPartsCarryIntoTheDate) {
  // 75 minutes become 15 and carry an hour, hour 24 becomes 0 and carries a day, and December 32
  // rolls into the next year.
  TCVNTimeStampParts p{2021, 12, 31, 23, 30 + 45, 0, 0};
  NormalizeTimeStampParts(p, false);
  EXPECT_EQ(p.Year, 2022);
  EXPECT_EQ(p.Month, 1);
  EXPECT_EQ(p.Day, 1);
  EXPECT_EQ(p.Hour, 0);
  EXPECT_EQ(p.Minute, 15);
  TCVNTimeStampParts q{2021, 3, 1, -1, 0, 0, 0};
  NormalizeTimeStampParts(q, true);
  EXPECT_EQ(q.Month, 2);
  EXPECT_EQ(q.Day, 28);
  EXPECT_EQ(q.Hour, 23);
  // A day beyond the month is pinned unless an hour carry pushed it on.
  TCVNTimeStampParts r{2020, 2, 31, 10, 0, 0, 0};
  NormalizeTimeStampParts(r, true);
  EXPECT_EQ(r.Day, 29);
  // The carried day makes this February 30, which rolls to March 1. Pinning it to 29 would lose a
  // whole day.
  TCVNTimeStampParts s{2020, 2, 29, 24, 0, 0, 0};
  NormalizeTimeStampParts(s, true);
  EXPECT_EQ(s.Month, 3);
  EXPECT_EQ(s.Day, 1);
  EXPECT_EQ(s.Hour, 0);
}

TEST(Calendar, SetTimeMillisecondsAndLastDayOfMonth) {
  int32_t t = 45296789;
  SetTimeMilliseconds(t, 5);
  EXPECT_EQ(t, 45296005);
  // Milliseconds out of range clear the whole time, not just its last part.
  SetTimeMilliseconds(t, 1000);
  EXPECT_EQ(t, 0);
  for (int32_t d = 1; d <= 29; ++d) EXPECT_EQ(LastDayOfMonth(Date(2024, 2, d)), Date(2024, 2, 29));
  EXPECT_EQ(LastDayOfMonth(Date(2023, 2, 3)), Date(2023, 2, 28));
  EXPECT_EQ(LastDayOfMonth(Date(2021, 12, 5)), Date(2021, 12, 31));
  EXPECT_EQ(LastDayOfMonth(Date(100000, 12, 1)), MaxDate);
  EXPECT_EQ(LastDayOfMonth(0), 0);
}

TEST(Calendar, WeekdaysAndDaysOfTheYear) {
  EXPECT_EQ(DayOfTheWeek(1), 1);  // 0001-01-01 was a Monday
  // Weekdays run from 1 for Monday to 7 for Sunday.
  EXPECT_EQ(DayOfTheWeek(Date(2021, 6, 8)), 2);
  EXPECT_EQ(DayOfTheWeek(Date(2021, 6, 13)), 7);
  EXPECT_EQ(DayOfTheWeek(Date(1970, 1, 1)), 4);
  EXPECT_EQ(DayOfTheYear(Date(2021, 1, 1)), 1);
  EXPECT_EQ(DayOfTheYear(Date(2020, 12, 31)), 366);
  EXPECT_EQ(DayOfTheYear(Date(2021, 3, 1)), 60);
}

TEST(Calendar, IsoWeeks) {
  // ISO weeks start on Monday and belong to the year that holds their Thursday. Days at the turn
  // of the year can thus fall in a week of the neighbouring year: Sunday 2021-01-03 is still in
  // week 53, and 2019-12-30 is already in week 1.
  struct Case {
    int32_t y, m, d, week;
  } cases[] = {
      {2021, 1, 3, 53},  {2021, 1, 4, 1},  {2020, 12, 31, 53},   {2020, 1, 1, 1},  {2019, 12, 30, 1},
      {2018, 12, 31, 1}, {2016, 1, 3, 53}, {2016, 1, 4, 1},      {2021, 6, 8, 23}, {2026, 12, 31, 53},
      {2027, 1, 1, 53},  {2023, 1, 1, 52}, {100000, 12, 31, 52},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WeekOfTheYear(Date(c.y, c.m, c.d)), c.week) << c.y << "-" << c.m << "-" << c.d;
  // The week year starts on the Monday of the week that contains January 4, so it can begin in the
  // December before.
  EXPECT_EQ(StartOfWeekYear(2021), Date(2021, 1, 4));
  EXPECT_EQ(StartOfWeekYear(2020), Date(2019, 12, 30));
  EXPECT_EQ(StartOfWeekYear(2015), Date(2014, 12, 29));
}

TEST(Calendar, NthWeekdayOfTheMonth) {
  // Ordinal 5 means the last such weekday, not strictly the fifth. Monday 2021-02-22 is both the
  // fourth and the last, so 4 and 5 both match, while 2021-06-22 fails for 5 because the 29th is
  // also a Tuesday. An ordinal or weekday out of range gives false.
  struct Case {
    int32_t y, m, d, ordinal, weekday;
    bool expected;
  } cases[] = {
      {2021, 6, 8, 2, 2, true},   {2021, 6, 9, 2, 2, false},  {2021, 6, 29, 5, 2, true},
      {2021, 6, 1, 1, 2, true},   {2021, 6, 22, 4, 2, true},  {2021, 6, 22, 5, 2, false},
      {2021, 6, 29, 4, 2, false}, {2021, 6, 8, 0, 2, false},  {2021, 6, 8, 6, 2, false},
      {2021, 6, 8, 2, 8, false},  {2021, 2, 22, 4, 1, true},  {2021, 2, 22, 5, 1, true},
      {2021, 5, 31, 5, 1, true},  {2021, 5, 24, 5, 1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsNthDayOfWeekInMonth(Date(c.y, c.m, c.d), c.ordinal, c.weekday), c.expected)
        << c.y << "-" << c.m << "-" << c.d << " #" << c.ordinal << " dow " << c.weekday;
}

TEST(PlatformDateTime, Vectors) {
  // The whole part counts days from 1899-12-30, and the fraction is a time of day that runs
  // forward even for negative values. So -1.25 is one day back, day 693593, plus 6 hours, not 1.25
  // days back.
  struct Case {
    double value;
    int64_t timeStamp;
  } cases[] = {
      {0.0, DateToTimeStamp(693594)},
      {2.5, DateToTimeStamp(693596) + 12 * MSecsPerHour},
      {-1.25, DateToTimeStamp(693593) + 6 * MSecsPerHour},
      {1.0 / MSecsPerDay, DateToTimeStamp(693594) + 1},
      {44197.75, Stamp(2021, 1, 1, 18)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VCLDateTimeToTimeStamp(c.value), c.timeStamp) << c.value;
    EXPECT_DOUBLE_EQ(TimeStampToVCLDateTime(c.timeStamp), c.value) << c.value;
  }
  EXPECT_EQ(VCLDateTimeToDate(2.5), 693596);
  EXPECT_EQ(VCLDateTimeToTime(2.5), 12 * MSecsPerHour);
  EXPECT_EQ(VCLDateTimeToTime(-1.25), 6 * MSecsPerHour);
  EXPECT_DOUBLE_EQ(DateToVCLDateTime(Date(1900, 1, 1)), 2.0);
  EXPECT_DOUBLE_EQ(TimeToVCLDateTime(6 * MSecsPerHour), 0.25);
  // A bare time (day 0) becomes a bare fraction.
  EXPECT_DOUBLE_EQ(TimeStampToVCLDateTime(6 * MSecsPerHour), 0.25);
  // A fraction that rounds to a whole day starts the next one.
  EXPECT_EQ(VCLDateTimeToTimeStamp(0.99999999999), DateToTimeStamp(693595));
}

TEST(PlatformDateTime, RefusesValuesWithoutADate) {
  // Valid whole parts run from -693593, which is day 1, to 35830656, which is MaxDate. -693594
  // would be day 0, and 35830657 is one day too far.
  for (double v :
       {double{NAN}, double{INFINITY}, -double{INFINITY}, 1e300, -693594.0, -693594.5, 35830657.0}) {
    try {
      VCLDateTimeToTimeStamp(v);
      ADD_FAILURE() << v;
    } catch (const ECVNException& e) {
      EXPECT_EQ(e.ErrorCode(), 1011);
      EXPECT_EQ(
          e.ErrorMsg(),
          u"An error occurred with the value Timestamp (The value is out of the range of permissible values "
          u"for the Timestamp type)");
    }
  }
  EXPECT_EQ(VCLDateTimeToDate(-693593.0), 1);
  EXPECT_EQ(VCLDateTimeToDate(35830656.5), MaxDate);
}

TEST(Clock, FixedClockDrivesTheCurrentFunctions) {
  const int64_t utc = Stamp(2021, 12, 31, 23, 30);
  // The two times lie on either side of New Year, so a function that took the wrong one would
  // return another date and year.
  const int64_t local = Stamp(2022, 1, 1, 0, 30);
  TCVNFixedClock fixed(utc, local);
  {
    // The override holds until the end of this block, and the check after it shows that the fixed
    // time is gone. The fixed clock is declared outside so that it outlives the override.
    TCVNClockOverride use(fixed);
    EXPECT_EQ(CurrentTimeStamp(true), utc);
    EXPECT_EQ(CurrentTimeStamp(false), local);
    EXPECT_EQ(CurrentDate(true), Date(2021, 12, 31));
    EXPECT_EQ(CurrentTime(false), 30 * MSecsPerMinute);
    EXPECT_EQ(CurrentYear(), 2022);
  }
  EXPECT_NE(CurrentTimeStamp(true), utc);
}

TEST(Clock, SystemClockIsPlausible) {
  const int64_t now = TCVNSystemClock().Now(true);
  EXPECT_GT(now, Stamp(2020, 1, 1));
  EXPECT_LT(now, Stamp(2200, 1, 1));
  // Local and UTC differ by a whole number of quarter hours at most a day apart.
  const int64_t local = TCVNSystemClock().Now(false);
  // The two readings are taken one after the other, so a minute is allowed on top of the day.
  EXPECT_LT(std::llabs(local - now), int64_t{MSecsPerDay} + 60000);
}

// A system time splits into the same stamp whether or not the thread split
// the same second just before: each step's second differs from the one
// before or repeats it with other milliseconds.
TEST(Clock, SystemTimeSplitsEachSecondAfresh) {
  const int64_t epoch = Stamp(1970, 1, 1);
  const int64_t base = 1700000000;  // 2023-11-14 22:13:20 UTC
  struct TStep {
    int64_t Seconds;
    int32_t MSecond;
  };
  // The order matters: the same second twice, the next one, back to the first, a refused value,
  // then a day ahead twice and a step back. A result kept from the call before would show in one
  // of them.
  const TStep steps[] = {{base, 5},    {base, 7},         {base + 1, 0},       {base, 999},
                         {base, 1000}, {base + 86400, 1}, {base + 86400, 500}, {base - 1, 0}};
  for (const TStep& step : steps) {
    SCOPED_TRACE(testing::Message() << step.Seconds << " s " << step.MSecond << " ms");
    const int64_t utc = SystemTimeToTimeStamp(step.Seconds, step.MSecond, true);
    if (step.MSecond >= MSecsPerSecond) {
      EXPECT_EQ(utc, 0);  // milliseconds out of range: not a time
      continue;
    }
    EXPECT_EQ(utc, epoch + step.Seconds * MSecsPerSecond + step.MSecond);
    const time_t value = static_cast<time_t>(step.Seconds);
    // The expected local time comes from the C library, so the test holds in whatever time zone
    // the machine uses.
    tm fields{};
    ASSERT_NE(localtime_r(&value, &fields), nullptr);
    // The year in tm counts from 1900 and the month from 0. A leap second of 60 is lowered to 59,
    // because the encoder refuses 60.
    EXPECT_EQ(SystemTimeToTimeStamp(step.Seconds, step.MSecond, false),
              Stamp(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min,
                    std::min(fields.tm_sec, 59), step.MSecond));
  }
}

}  // namespace
}  // namespace cvn
