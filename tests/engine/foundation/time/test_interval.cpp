/*
 * Checks interval arithmetic on dates, times and timestamps through known results and expected
 * errors. Intervals travel as bare counts, months in 32 bits and milliseconds in 64, and mean
 * something only together with a qualifier, which is passed beside them and decides which fields
 * count. The helpers turn calendar parts into the encoded day numbers and millisecond counts that
 * the functions take, and ExpectRangeError checks the failures. The tests go from splitting and
 * joining parts, through adding, subtracting and differences, to scaling. Nearly every group pairs
 * ordinary values with ones at the edge of the integer type or the calendar.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/time/cvndatetime.h"
#include "engine/foundation/time/cvninterval.h"

namespace cvn {
namespace {

// Qualifiers.
constexpr int32_t Month = 2, Year = 4, YearToMonth = 6;
// A single field is one bit and a range is the sum of its neighbouring bits: HourToSecond is 64 +
// 32 + 16 = 112. The bare 40 used further down is 32 + 8, Minute and MSecond without the Second
// between them, so it is no valid qualifier.
constexpr int32_t MSecond = 8, Second = 16, SecondToMSecond = 24, Minute = 32, MinuteToSecond = 48,
                  MinuteToMSecond = 56, Hour = 64, HourToMinute = 96, HourToSecond = 112, HourToMSecond = 120,
                  Day = 128, DayToHour = 192, DayToMinute = 224, DayToSecond = 240, DayToMSecond = 248;

// Gives the day number, in which 1 January of year 1 is 1. A refused date is recorded as a failure
// but does not stop the test, so the comparison using it still runs.
int32_t Date(int32_t y, int32_t m, int32_t d) {
  int32_t date = 0;
  EXPECT_TRUE(PartsToDate(y, m, d, false, date));
  return date;
}

// Gives the instant as a count of milliseconds, so plain millisecond sums can be checked against
// it.
int64_t Stamp(int32_t y, int32_t mo, int32_t d, int32_t h = 0, int32_t mi = 0, int32_t s = 0,
              int32_t ms = 0) {
  int64_t ts = 0;
  EXPECT_TRUE(PartsToTimeStamp({y, mo, d, h, mi, s, ms}, false, ts));
  return ts;
}

// Gives milliseconds since midnight; MSecsPerDay itself is already outside the valid range.
int32_t Time(int32_t h, int32_t m, int32_t s = 0, int32_t ms = 0) {
  int32_t t = 0;
  EXPECT_TRUE(PartsToTime(h, m, s, ms, t));
  return t;
}

// The default argument is evaluated where the helper is called, so the trace shows the failing
// call and not a line in here. Only a fixed part of the message and the type name are compared,
// which leaves the wording around them free. An exception of another type is not caught and fails
// the test by itself.
template <typename F>
void ExpectRangeError(F&& f, const char16_t* typeName, int line = __builtin_LINE()) {
  SCOPED_TRACE(line);
  try {
    f();
    ADD_FAILURE() << "no range error";
  } catch (const ECVNException& e) {
    EXPECT_EQ(e.ErrorCode(), 1011);
    EXPECT_NE(e.ErrorMsg().find(std::u16string(u"permissible values for the ") + typeName + u" type"),
              std::u16string::npos);
  }
}

TEST(IntervalParts, SplitByQualifier) {
  // 14 months are 1 year and 2 months. With Year alone the 2 is dropped, and with Month alone
  // nothing is carried into years, so -14 stays whole.
  TCVNYearMonthParts ym = YearMonthIntervalToParts(14, YearToMonth);
  EXPECT_EQ(ym.Years, 1);
  EXPECT_EQ(ym.Months, 2);
  ym = YearMonthIntervalToParts(14, Year);
  EXPECT_EQ(ym.Years, 1);
  EXPECT_EQ(ym.Months, 0);
  ym = YearMonthIntervalToParts(-14, Month);
  EXPECT_EQ(ym.Years, 0);
  EXPECT_EQ(ym.Months, -14);
  // 8 is a day-time qualifier, so it selects no year-month field and both parts stay zero.
  ym = YearMonthIntervalToParts(14, 8);
  EXPECT_EQ(ym.Years, 0);
  EXPECT_EQ(ym.Months, 0);

  // 90061001 ms is one day, hour, minute, second and millisecond. The largest selected field
  // absorbs everything above it, giving 25 hours under HourToSecond or 1501 minutes under Minute,
  // and what lies below the smallest is dropped. Negative values cut toward zero: -1500 is -1
  // second and -500 ms. The two int64 limits must split without overflowing on the way.
  struct Case {
    int64_t ms;
    int32_t q;
    TCVNDayTimeParts parts;
  } cases[] = {
      {90061001, HourToSecond, {0, 25, 1, 1, 0}},
      {90061001, DayToMSecond, {1, 1, 1, 1, 1}},
      {90061001, Minute, {0, 0, 1501, 0, 0}},
      {-1500, SecondToMSecond, {0, 0, 0, -1, -500}},
      {-1500, Second, {0, 0, 0, -1, 0}},
      {std::numeric_limits<int64_t>::min(), MSecond, {0, 0, 0, 0, std::numeric_limits<int64_t>::min()}},
      {std::numeric_limits<int64_t>::max(), Day, {106751991167, 0, 0, 0, 0}},
      {12345, 40, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const TCVNDayTimeParts p = DayTimeIntervalToParts(c.ms, c.q);
    EXPECT_EQ(p.Days, c.parts.Days) << c.ms << "/" << c.q;
    EXPECT_EQ(p.Hours, c.parts.Hours) << c.ms << "/" << c.q;
    EXPECT_EQ(p.Minutes, c.parts.Minutes) << c.ms << "/" << c.q;
    EXPECT_EQ(p.Seconds, c.parts.Seconds) << c.ms << "/" << c.q;
    EXPECT_EQ(p.MSeconds, c.parts.MSeconds) << c.ms << "/" << c.q;
  }
  EXPECT_EQ(PartsToDayTimeInterval({1, 1, 1, 1, 1}), 90061001);
  EXPECT_EQ(PartsToYearMonthInterval(-1, -2), -14);
}

TEST(IntervalParts, EncodingOverflowIsRefused) {
  // The results start at 5 so that the zero left by a refusal is seen to be written. 200000000
  // years are 2.4 billion months, more than 32 bits hold, while the lowest int32 as plain months
  // still fits.
  int32_t months = 5;
  EXPECT_FALSE(TryPartsToYearMonthInterval(200000000, 0, months));
  EXPECT_EQ(months, 0);
  EXPECT_TRUE(TryPartsToYearMonthInterval(0, std::numeric_limits<int32_t>::min(), months));
  int64_t ms = 5;
  EXPECT_FALSE(TryPartsToDayTimeInterval({200000000000, 0, 0, 0, 0}, ms));
  EXPECT_EQ(ms, 0);
  // The variants without Try raise instead. They take no qualifier, so the error names the widest
  // interval type.
  ExpectRangeError([] { PartsToYearMonthInterval(std::numeric_limits<int32_t>::max(), 0); },
                   u"Interval Year To Month");
  ExpectRangeError(
      [] {
        PartsToDayTimeInterval({0, 0, 0, std::numeric_limits<int64_t>::max(), 0});
      },
      u"Interval Day To MSecond");
}

// The day is kept where the target month has it and otherwise becomes that month's last day: 31
// January 2020 plus one month is 29 February. The interval is cut to its qualifier before it is
// applied, and a negative one moves backwards.
TEST(IntervalArithmetic, YearMonthOnDatesPinsTheDay) {
  struct Case {
    int32_t date;
    int32_t months, q;
    bool subtract;
    int32_t expected;
  } cases[] = {
      {Date(2020, 1, 31), 1, Month, false, Date(2020, 2, 29)},
      {Date(2021, 3, 31), 1, Month, true, Date(2021, 2, 28)},
      {Date(2020, 2, 29), 12, Year, false, Date(2021, 2, 28)},
      {Date(2020, 2, 29), 14, Year, false, Date(2021, 2, 28)},  // Year drops the extra months
      {Date(2020, 11, 15), 14, YearToMonth, false, Date(2022, 1, 15)},
      {Date(2020, 1, 15), -1, Month, false, Date(2019, 12, 15)},
      {Date(2020, 1, 15), 25, YearToMonth, true, Date(2017, 12, 15)},
      {Date(2020, 1, 15), 5, 0, false, Date(2020, 1, 15)},  // no qualifier moves nothing
      {MaxDate, 0, Month, false, MaxDate},
  };
  for (const Case& c : cases) {
    const int32_t result = c.subtract ? SubtractYearMonthIntervalFromDate(c.date, c.months, c.q)
                                      : AddYearMonthIntervalToDate(c.date, c.months, c.q);
    EXPECT_EQ(result, c.expected) << c.date << " " << c.months << "/" << c.q;
  }
  // The day is pinned as for dates, while the time of day passes through to the millisecond.
  const int64_t ts = Stamp(2020, 1, 31, 13, 14, 15, 16);
  EXPECT_EQ(AddYearMonthIntervalToTimeStamp(ts, 1, Month), Stamp(2020, 2, 29, 13, 14, 15, 16));
  EXPECT_EQ(SubtractYearMonthIntervalFromTimeStamp(ts, 12, YearToMonth), Stamp(2019, 1, 31, 13, 14, 15, 16));
}

TEST(IntervalArithmetic, DatesLeavingTheCalendarRaise) {
  ExpectRangeError([] { AddYearMonthIntervalToDate(MaxDate, 1, Month); }, u"Date");
  ExpectRangeError([] { SubtractYearMonthIntervalFromDate(Date(1, 6, 1), 12, Year); }, u"Date");
  // Day 0 lies before the first valid date, so the starting date is refused and not only the
  // result. The next case adds so many months that the sum must not wrap back into the calendar.
  ExpectRangeError([] { AddYearMonthIntervalToDate(0, 1, Month); }, u"Date");
  ExpectRangeError(
      [] { AddYearMonthIntervalToDate(Date(2000, 1, 1), std::numeric_limits<int32_t>::max(), Month); },
      u"Date");
  // With true, DateToTimeStamp gives the last millisecond of the day, so one more step of any size
  // leaves the calendar.
  ExpectRangeError([] { AddYearMonthIntervalToTimeStamp(DateToTimeStamp(MaxDate, true), 1, Month); },
                   u"Timestamp");
  ExpectRangeError([] { AddDayTimeIntervalToTimeStamp(DateToTimeStamp(MaxDate, true), 1, MSecond); },
                   u"Timestamp");
  ExpectRangeError([] { SubtractDayTimeIntervalFromTimeStamp(DateToTimeStamp(1), 1, MSecond); },
                   u"Timestamp");
  ExpectRangeError(
      [] { AddDayTimeIntervalToTimeStamp(Stamp(2000, 1, 1), std::numeric_limits<int64_t>::max(), MSecond); },
      u"Timestamp");
  // One millisecond cut to Second is zero, so nothing moves; the error comes from the starting
  // value 12, which is no valid timestamp.
  ExpectRangeError([] { AddDayTimeIntervalToTimeStamp(12, 1, Second); }, u"Timestamp");
  // The last valid instants are still reachable.
  EXPECT_EQ(AddDayTimeIntervalToTimeStamp(DateToTimeStamp(MaxDate), MSecsPerDay - 1, MSecond),
            DateToTimeStamp(MaxDate, true));
  EXPECT_EQ(SubtractYearMonthIntervalFromDate(Date(2, 1, 1), 12, Year), 1);
}

TEST(IntervalArithmetic, DayTimeOnTimeStamps) {
  EXPECT_EQ(AddDayTimeIntervalToTimeStamp(Stamp(2021, 12, 31, 23, 30), 45 * MSecsPerMinute, Minute),
            Stamp(2022, 1, 1, 0, 15));
  EXPECT_EQ(SubtractDayTimeIntervalFromTimeStamp(Stamp(2021, 3, 1, 0, 30), MSecsPerHour, Hour),
            Stamp(2021, 2, 28, 23, 30));
  // The interval is cut to its qualifier's precision first.
  EXPECT_EQ(AddDayTimeIntervalToTimeStamp(Stamp(2020, 2, 28), 36 * int64_t{MSecsPerHour}, Day),
            Stamp(2020, 2, 29));
  // The last millisecond of 90061001 is below Second and is dropped, leaving 1 day 01:01:01.
  EXPECT_EQ(AddDayTimeIntervalToTimeStamp(Stamp(2020, 2, 28), 90061001, DayToSecond),
            Stamp(2020, 2, 29, 1, 1, 1));
  EXPECT_EQ(AddDayTimeIntervalToTimeStamp(Stamp(2020, 2, 28), -1500, SecondToMSecond),
            Stamp(2020, 2, 27, 23, 59, 58, 500));
}

TEST(IntervalArithmetic, TimeOfDayWrapsAroundMidnight) {
  // After the cut to the qualifier only the remainder within a day matters, so 1000 days and 5 ms
  // move the time by 5 ms. The last row subtracts the lowest int64, which has no positive
  // counterpart; its expected value is built from the maximum plus one, taken modulo a day, to
  // stay within range.
  struct Case {
    int32_t time;
    int64_t ms;
    int32_t q;
    bool subtract;
    int32_t expected;
  } cases[] = {
      {Time(23, 0), 2 * MSecsPerHour, Hour, false, Time(1, 0)},
      {Time(22, 0), 2 * MSecsPerHour, Hour, false, Time(0, 0)},
      {Time(1, 0), 2 * MSecsPerHour, Hour, true, Time(23, 0)},
      {Time(10, 0), 90 * MSecsPerMinute, Hour, false, Time(11, 0)},     // Hour drops the half hour
      {Time(10, 0), 90061001, DayToMSecond, false, Time(11, 1, 1, 1)},  // days do not move a time
      {Time(10, 0), -1500, SecondToMSecond, false, Time(9, 59, 58, 500)},
      {Time(10, 0), 1000 * int64_t{MSecsPerDay} + 5, MSecond, false, Time(10, 0, 0, 5)},
      {Time(0, 0), std::numeric_limits<int64_t>::min(), MSecond, true,
       static_cast<int32_t>((std::numeric_limits<int64_t>::max() % MSecsPerDay + 1) % MSecsPerDay)},
  };
  for (const Case& c : cases) {
    const int32_t result = c.subtract ? SubtractDayTimeIntervalFromTime(c.time, c.ms, c.q)
                                      : AddDayTimeIntervalToTime(c.time, c.ms, c.q);
    EXPECT_EQ(result, c.expected) << c.time << " " << c.ms << "/" << c.q;
  }
  // The interval again cuts to zero, so the error is about the time, one past the last valid
  // millisecond.
  ExpectRangeError([] { AddDayTimeIntervalToTime(MSecsPerDay, 1, Second); }, u"Time");
}

TEST(IntervalArithmetic, Differences) {
  EXPECT_EQ(DateDifference(Date(2021, 3, 1), Date(2021, 2, 1), Day), 28 * int64_t{MSecsPerDay});
  EXPECT_EQ(DateDifference(Date(2021, 2, 1), Date(2021, 3, 1), DayToHour), -28 * int64_t{MSecsPerDay});
  EXPECT_EQ(DateDifference(Date(100000, 12, 31), Date(1, 1, 1), Day), int64_t{MaxDate - 1} * MSecsPerDay);
  // Month differences ignore the day: 31 March against 1 February is 1, not nearly 2. The next
  // pair is 25 months apart, which Year cuts to 24.
  EXPECT_EQ(DateMonthDifference(Date(2021, 3, 31), Date(2021, 2, 1), Month), 1);
  EXPECT_EQ(DateMonthDifference(Date(2021, 3, 1), Date(2019, 2, 28), Year), 24);
  EXPECT_EQ(DateMonthDifference(Date(2019, 2, 28), Date(2021, 3, 1), YearToMonth), -25);
  EXPECT_EQ(TimeDifference(Time(10, 30, 15, 500), Time(9, 0), HourToMinute), 90 * MSecsPerMinute);
  EXPECT_EQ(TimeDifference(Time(9, 0), Time(10, 30, 15, 500), MinuteToMSecond), -(5415500));
  EXPECT_EQ(TimeStampDifference(Stamp(2021, 1, 2, 1), Stamp(2021, 1, 1), Hour), 25 * int64_t{MSecsPerHour});
  EXPECT_EQ(TimeStampDifference(Stamp(2021, 1, 2, 1), Stamp(2021, 1, 1), Day), MSecsPerDay);
  EXPECT_EQ(TimeStampDifference(5, 3, 40), 0);  // invalid qualifier
  // The true difference is 2 to the power 63, one more than int64 holds.
  ExpectRangeError([] { TimeStampDifference(std::numeric_limits<int64_t>::max(), -1, MSecond); },
                   u"Interval MSecond");
  // The order is the reverse of the difference functions: the earlier instant comes first for a
  // positive result. 61.999 seconds cut to 61.
  EXPECT_EQ(TimeStampSecondsBetween(Stamp(2021, 1, 1), Stamp(2021, 1, 1, 0, 1, 1, 999)), 61);
  EXPECT_EQ(TimeStampSecondsBetween(Stamp(2021, 1, 1, 0, 1, 1, 999), Stamp(2021, 1, 1)), -61);
  // The span in milliseconds needs 64 unsigned bits, yet its seconds fit int64, so the subtraction
  // must not be done in signed arithmetic.
  EXPECT_EQ(TimeStampSecondsBetween(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()),
            18446744073709551);
}

TEST(IntervalArithmetic, ScalingSingleFieldIntervals) {
  // Ranges come back unscaled, so 26 hours under DayToHour stay 26. For single fields the cut
  // comes before the scaling: 90 minutes under Hour are 1 hour, doubled to 2. Division also keeps
  // whole units and cuts toward zero, so 5 hours by 2 give 2 and -5 give -2.
  EXPECT_EQ(MultiplyDayTimeInterval(26 * int64_t{MSecsPerHour}, DayToHour, 3), 26 * int64_t{MSecsPerHour});
  EXPECT_EQ(DivideDayTimeInterval(5 * int64_t{MSecsPerHour}, Hour, 2), 2 * int64_t{MSecsPerHour});
  EXPECT_EQ(DivideDayTimeInterval(-5 * int64_t{MSecsPerHour}, Hour, 2), -2 * int64_t{MSecsPerHour});
  EXPECT_EQ(MultiplyDayTimeInterval(90 * int64_t{MSecsPerMinute}, Hour, 2), 2 * int64_t{MSecsPerHour});
  EXPECT_EQ(MultiplyDayTimeInterval(3 * int64_t{MSecsPerDay}, Day, -4), -12 * int64_t{MSecsPerDay});
  EXPECT_EQ(MultiplyDayTimeInterval(1500, SecondToMSecond, 7), 1500);  // multi-field: unscaled
  EXPECT_EQ(MultiplyYearMonthInterval(14, Year, 3), 36);
  EXPECT_EQ(MultiplyYearMonthInterval(14, Month, 3), 42);
  EXPECT_EQ(MultiplyYearMonthInterval(14, YearToMonth, 3), 14);
  EXPECT_EQ(DivideYearMonthInterval(14, Month, 4), 3);
  EXPECT_EQ(DivideYearMonthInterval(-14, Month, 4), -3);
  EXPECT_EQ(DivideYearMonthInterval(50, Year, 2), 24);
  // A factor beyond 32 bits counts whole.
  EXPECT_EQ(MultiplyDayTimeInterval(1, MSecond, int64_t{1} << 40), int64_t{1} << 40);
  // The low 32 bits of this divisor are all zero, so narrowing it would turn the case into a
  // division by zero.
  EXPECT_EQ(DivideYearMonthInterval(14, Month, int64_t{1} << 40), 0);
}

TEST(IntervalArithmetic, ScalingOverflowRaisesInsteadOfWrapping) {
  // 2 to the power 30 times 4 would wrap to exactly 0 in 32 bits, a result that looks valid. The
  // factor two lines down would likewise narrow to 0.
  ExpectRangeError([] { MultiplyYearMonthInterval(1 << 30, Month, 4); }, u"Interval Month");
  ExpectRangeError([] { MultiplyYearMonthInterval(12 * 100000000, Year, 3); }, u"Interval Year");
  ExpectRangeError([] { MultiplyYearMonthInterval(1, Month, int64_t{1} << 32); }, u"Interval Month");
  ExpectRangeError([] { MultiplyDayTimeInterval(MSecsPerDay, Day, int64_t{1} << 40); }, u"Interval Day");
  ExpectRangeError([] { MultiplyDayTimeInterval(std::numeric_limits<int64_t>::min(), MSecond, -1); },
                   u"Interval MSecond");
  // The lowest int64 divided by -1 is the one quotient that overflows, and C++ leaves it
  // undefined, so it has to be caught before dividing.
  ExpectRangeError([] { DivideDayTimeInterval(std::numeric_limits<int64_t>::min(), MSecond, -1); },
                   u"Interval MSecond");
  // Division by zero is an engine error too.
  for (const auto& [divide, subject] :
       {std::pair<std::function<void()>, const char16_t*>{[] { DivideDayTimeInterval(5, Hour, 0); }, u"Hour"},
        {[] { DivideYearMonthInterval(5, Month, 0); }, u"Month"}}) {
    // The message is compared whole here, since it must name the qualifier's field as well as the
    // cause.
    try {
      divide();
      ADD_FAILURE() << "no error for a zero divisor";
    } catch (const ECVNException& e) {
      EXPECT_EQ(e.ErrorCode(), CVN_ERROR_VALUE);
      EXPECT_EQ(e.ErrorMsg(), u"An error occurred with the value Interval " + std::u16string(subject) +
                                  u" (Division by zero)");
    }
  }
}

}  // namespace
}  // namespace cvn
