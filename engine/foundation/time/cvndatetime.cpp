/*
 * Converts between the engine's day numbers, times and timestamps and their calendar parts.
 * CivilToDayNumber and DayNumberToCivil do the calendar arithmetic in 64 bits, and the public
 * functions add range checks, clamping and saturation around them. Parts that arithmetic pushed
 * out of range go through the Normalize functions first; the PartsTo functions then encode them
 * and refuse whatever is still invalid. Week numbers and the platform date-time build on the same
 * day numbers, and no state is kept between calls.
 */
#include "engine/foundation/time/cvndatetime.h"

#include <cmath>
#include <limits>
#include <string>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvntype.h"

namespace cvn {

// A const at namespace scope is private to its unit by default; the extern declaration in the
// header lets other units link to this table.
const int16_t MonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                  {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

namespace {

constexpr int32_t DaysPer400Years = 146097;
// 24 leap days: a century's last year is leap only when divisible by 400, so one century in four
// is a day longer.
constexpr int32_t DaysPer100Years = 36524;
constexpr int32_t DaysPer4Years = 1461;

// Plain division truncates toward zero and would carry negative values wrongly. FloorDiv(-1, 12)
// gets q = 0, sees a remainder with differing signs and answers -1, so month 0 lands in the year
// before.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// The month indexes the table untested, so callers bring it into 1..12 first.
int32_t MonthLength(int64_t year, int32_t month) {
  // Years outside 32 bits only occur in intermediate carries; the leap rule is
  // the same for them.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return MonthDays[leap ? 1 : 0][month - 1];
}

int32_t SaturateToInt32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Day number of year-month-day for any year (proleptic Gregorian, day 1 = 0001-01-01).
int64_t CivilToDayNumber(int64_t year, int32_t month, int32_t day) {
  // Counts the whole years before the date, so only leap days already past are added. For
  // 1970-01-01 that is 1969 years: 718685 + 492 - 19 + 4 = 719162, and day 1 makes it 719163, the
  // UnixBaseDate.
  const int64_t y = year - 1;
  int64_t n = y * 365 + FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400);
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  for (int32_t m = 1; m < month; ++m) n += MonthDays[leap ? 1 : 0][m - 1];
  return n + day;
}

void DayNumberToCivil(int64_t dayNumber, int64_t& year, int32_t& month, int32_t& day) {
  // Works in 400-year cycles counted from 0001-01-01, so any day number decodes.
  int64_t n = dayNumber - 1;
  const int64_t cycles = FloorDiv(n, DaysPer400Years);
  n -= cycles * DaysPer400Years;
  int64_t y = 1 + cycles * 400;
  int64_t c = n / DaysPer100Years;
  // On the last day of a cycle n is 146096, and dividing by 36524 gives 4 although the centuries
  // run from 0 to 3. Without the pin day 146097 would decode as 0401-01-01 instead of 0400-12-31.
  if (c == 4) c = 3;
  n -= c * DaysPer100Years;
  y += c * 100;
  y += (n / DaysPer4Years) * 4;
  n %= DaysPer4Years;
  int64_t r = n / 365;
  // The same case for the last day of a leap year: n = 1460 gives 4 but still belongs to the
  // fourth year.
  if (r == 4) r = 3;
  n -= r * 365;
  y += r;
  int32_t m = 1;
  while (n >= MonthLength(y, m)) {
    n -= MonthLength(y, m);
    ++m;
  }
  year = y;
  month = m;
  day = static_cast<int32_t>(n) + 1;
}

// Moves a month count into 1..12, carrying whole years.
void CarryMonths(int64_t& year, int64_t& month) {
  // Counting months from zero lets them divide evenly: month 13 becomes month 1 of the next year,
  // month 0 becomes month 12 of the year before.
  const int64_t m0 = month - 1;
  const int64_t carry = FloorDiv(m0, 12);
  year += carry;
  month = m0 - carry * 12 + 1;
}

// Applies the day rules shared by date and timestamp normalising once the month
// is in 1..12: days below 1 borrow from earlier months, days beyond the month's
// length are pinned (clamp) or roll on.
void CarryDays(int64_t& year, int64_t& month, int64_t& day, bool clamp) {
  const int32_t length = MonthLength(year, static_cast<int32_t>(month));
  if (day >= 1 && day <= length) return;
  if (day > length && clamp) {
    day = length;
    return;
  }
  // Counts from the first of the month, so zero and negative days work too: day 0 of March 2024
  // becomes February 29, and an unclamped February 30, 2023 becomes March 2.
  const int64_t n = CivilToDayNumber(year, static_cast<int32_t>(month), 1) + (day - 1);
  int32_t m = 0;
  int32_t d = 0;
  DayNumberToCivil(n, year, m, d);
  month = m;
  day = d;
}

}  // namespace

bool IsLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int32_t DaysInMonth(int32_t year, int32_t month) {
  if (month < 1 || month > 12) return 0;
  return MonthDays[IsLeapYear(year) ? 1 : 0][month - 1];
}

int64_t DateToTimeStamp(int32_t date, bool endOfDay) {
  // The start of the next day less one millisecond. The widening comes before the multiplication,
  // which would overflow 32 bits from day 25 on.
  if (endOfDay) return (static_cast<int64_t>(date) + 1) * MSecsPerDay - 1;
  return static_cast<int64_t>(date) * MSecsPerDay;
}

int64_t TimeToTimeStamp(int32_t time) { return time; }

// Rounds toward zero, matching the remainder in TimeStampToTime: timestamp -1 splits into date 0
// and time -1.
int32_t TimeStampToDate(int64_t timeStamp) { return SaturateToInt32(timeStamp / MSecsPerDay); }

int32_t TimeStampToTime(int64_t timeStamp) { return static_cast<int32_t>(timeStamp % MSecsPerDay); }

int32_t DateToMonths(int32_t date) {
  const TCVNDateParts p = DateToParts(date);
  return p.Year * 12 + p.Month - 1;
}

TCVNDateParts DateToParts(int32_t date) {
  TCVNDateParts p;
  if (date <= 0) return p;
  // Takes effect from 251 whole cycles on, day 36670347; day numbers between MaxDate and there
  // decode to years above MaxYear.
  if ((date / DaysPer400Years) * 400 > MaxYear) date = MaxDate;
  int64_t year = 0;
  DayNumberToCivil(date, year, p.Month, p.Day);
  p.Year = static_cast<int32_t>(year);
  return p;
}

TCVNTimeParts TimeToParts(int32_t time) {
  TCVNTimeParts p;
  p.Hour = time / MSecsPerHour;
  p.Minute = (time / MSecsPerMinute) % 60;
  p.Second = (time % MSecsPerMinute) / MSecsPerSecond;
  p.MSecond = time % MSecsPerSecond;
  return p;
}

TCVNTimeStampParts TimeStampToParts(int64_t timeStamp) {
  const TCVNDateParts d = DateToParts(TimeStampToDate(timeStamp));
  const TCVNTimeParts t = TimeToParts(TimeStampToTime(timeStamp));
  return {d.Year, d.Month, d.Day, t.Hour, t.Minute, t.Second, t.MSecond};
}

bool PartsToDate(int32_t year, int32_t month, int32_t day, bool clampDay, int32_t& date) {
  date = 0;
  if (day <= 0 || month <= 0 || year <= 0 || year > MaxYear || month > 12) return false;
  const int32_t length = DaysInMonth(year, month);
  if (day > length) {
    if (!clampDay) return false;
    day = length;
  }
  date = static_cast<int32_t>(CivilToDayNumber(year, month, day));
  return true;
}

bool PartsToDate(const TCVNDateParts& parts, bool clampDay, int32_t& date) {
  return PartsToDate(parts.Year, parts.Month, parts.Day, clampDay, date);
}

bool PartsToTime(int32_t hour, int32_t minute, int32_t second, int32_t msecond, int32_t& time) {
  time = 0;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msecond < 0 ||
      msecond > 999)
    return false;
  time = hour * MSecsPerHour + minute * MSecsPerMinute + second * MSecsPerSecond + msecond;
  return true;
}

bool PartsToTime(const TCVNTimeParts& parts, int32_t& time) {
  return PartsToTime(parts.Hour, parts.Minute, parts.Second, parts.MSecond, time);
}

bool PartsToTimeStamp(const TCVNTimeStampParts& parts, bool clampDay, int64_t& timeStamp) {
  timeStamp = 0;
  int32_t date = 0;
  int32_t time = 0;
  if (!PartsToDate(parts.Year, parts.Month, parts.Day, clampDay, date)) return false;
  if (!PartsToTime(parts.Hour, parts.Minute, parts.Second, parts.MSecond, time)) return false;
  timeStamp = DateToTimeStamp(date) + time;
  return true;
}

void NormalizeTimeParts(TCVNTimeParts& parts) {
  // The carries of the fields below the hour together amount to a floored
  // division of their total.
  const int64_t belowHour = static_cast<int64_t>(parts.Minute) * MSecsPerMinute +
                            static_cast<int64_t>(parts.Second) * MSecsPerSecond + parts.MSecond;
  // With minute 0 and second -1 the total is -1000 ms: hours is -1 and rest 3599000, which is
  // 59:59 of the hour before.
  const int64_t hours = FloorDiv(belowHour, MSecsPerHour);
  const int64_t rest = belowHour - hours * MSecsPerHour;
  parts.Hour = SaturateToInt32(parts.Hour + hours);
  parts.Minute = static_cast<int32_t>(rest / MSecsPerMinute);
  parts.Second = static_cast<int32_t>((rest % MSecsPerMinute) / MSecsPerSecond);
  parts.MSecond = static_cast<int32_t>(rest % MSecsPerSecond);
}

void NormalizeDateParts(TCVNDateParts& parts, bool clampDay) {
  int64_t year = parts.Year;
  int64_t month = parts.Month;
  int64_t day = parts.Day;
  // Months go first, because the length that CarryDays tests against depends on the final year and
  // month.
  CarryMonths(year, month);
  CarryDays(year, month, day, clampDay);
  parts.Year = SaturateToInt32(year);
  parts.Month = static_cast<int32_t>(month);
  parts.Day = static_cast<int32_t>(day);
}

void NormalizeTimeStampParts(TCVNTimeStampParts& parts, bool clampDay) {
  const int64_t total = static_cast<int64_t>(parts.Hour) * MSecsPerHour +
                        static_cast<int64_t>(parts.Minute) * MSecsPerMinute +
                        static_cast<int64_t>(parts.Second) * MSecsPerSecond + parts.MSecond;
  const int64_t days = FloorDiv(total, MSecsPerDay);
  const int64_t rest = total - days * MSecsPerDay;
  int64_t year = parts.Year;
  int64_t month = parts.Month;
  // Whole days found in the time fields join the day before the calendar carry. January 31 at hour
  // 25 becomes day 32 with one hour left; days is 1, so the clamp is off and the result is
  // February 1, 01:00.
  int64_t day = static_cast<int64_t>(parts.Day) + days;
  CarryMonths(year, month);
  // A day that the hours pushed forward always rolls into the next month.
  CarryDays(year, month, day, clampDay && days <= 0);
  parts.Year = SaturateToInt32(year);
  parts.Month = static_cast<int32_t>(month);
  parts.Day = static_cast<int32_t>(day);
  parts.Hour = static_cast<int32_t>(rest / MSecsPerHour);
  parts.Minute = static_cast<int32_t>((rest / MSecsPerMinute) % 60);
  parts.Second = static_cast<int32_t>((rest % MSecsPerMinute) / MSecsPerSecond);
  parts.MSecond = static_cast<int32_t>(rest % MSecsPerSecond);
}

void SetTimeMilliseconds(int32_t& time, int32_t msecond) {
  TCVNTimeParts p = TimeToParts(time);
  p.MSecond = msecond;
  PartsToTime(p, time);
}

int32_t LastDayOfMonth(int32_t date) {
  // Straight from the month's length, so December of the last valid year works too.
  const TCVNDateParts p = DateToParts(date);
  if (p.Month == 0) return 0;
  int32_t last = 0;
  PartsToDate(p.Year, p.Month, DaysInMonth(p.Year, p.Month), false, last);
  return last;
}

int32_t DayOfTheWeek(int32_t date) {
  // Day 1 is a Monday, so the day number less one counts from Monday: 719162 leaves 3, which gives
  // 4, a Thursday.
  return static_cast<int32_t>(FloorMod(static_cast<int64_t>(date) - 1, 7)) + 1;
}

int32_t DayOfTheYear(int32_t date) {
  const TCVNDateParts p = DateToParts(date);
  return static_cast<int32_t>(date - CivilToDayNumber(p.Year, 1, 1) + 1);
}

int32_t StartOfWeekYear(int32_t year) {
  // Computed without the range check of PartsToDate: WeekOfTheYear also asks for
  // the year after the last valid one.
  const int64_t jan1 = CivilToDayNumber(year, 1, 1);
  // Finds the first Monday on or after January 1. When it falls after January 4, that day lies in
  // the week before, so the result steps back seven days. 2020 starts on a Wednesday: the Monday
  // is January 6 and the week year begins on December 30, 2019.
  const int64_t monday = jan1 + FloorMod(8 - DayOfTheWeek(SaturateToInt32(jan1)), 7);
  return SaturateToInt32(monday > jan1 + 3 ? monday - 7 : monday);
}

int32_t WeekOfTheYear(int32_t date) {
  const int32_t year = DateToParts(date).Year;
  const int64_t previous = StartOfWeekYear(year - 1);
  const int64_t current = StartOfWeekYear(year);
  const int64_t next = StartOfWeekYear(year + 1);
  // Days around New Year can belong to a neighbouring week year. 2021-01-01 lies before January 4,
  // 2021, so it counts from December 30, 2019 as day 369, in week 53; 2024-12-30 already opens
  // week 1 of 2025.
  int64_t base = current;
  if (date >= next)
    base = next;
  else if (date < current)
    base = previous;
  const int64_t g = date - base + 1;
  return static_cast<int32_t>(g / 7 + (g % 7 != 0 ? 1 : 0));
}

bool IsNthDayOfWeekInMonth(int32_t date, int32_t ordinal, int32_t dayOfWeek) {
  if (ordinal < 1 || ordinal > 5 || dayOfWeek < 1 || dayOfWeek > 7) return false;
  const TCVNDateParts p = DateToParts(date);
  if (p.Month == 0 || DayOfTheWeek(date) != dayOfWeek) return false;
  // Every month holds at least four of each weekday, so the n-th occurrence is
  // the one in the n-th run of seven days, and the last one has no successor
  // within the month.
  if (ordinal == 5) return p.Day + 7 > DaysInMonth(p.Year, p.Month);
  // Days 1 to 7 give 1, days 8 to 14 give 2. Day 25 of a 30-day month counts both as the fourth
  // and as the last.
  return (p.Day - 1) / 7 + 1 == ordinal;
}

int64_t VCLDateTimeToTimeStamp(double dateTime) {
  constexpr double MinValue = static_cast<double>(MinDate - VCLBaseDate);
  constexpr double MaxValue = static_cast<double>(MaxDate - VCLBaseDate + 1);
  // The lower bound lies a day below MinValue because a negative value's fraction counts away from
  // zero: -693593.5 is still noon of 0001-01-01. The test precedes the casts, as converting a
  // non-finite or oversized double to an integer is undefined.
  if (!std::isfinite(dateTime) || dateTime <= MinValue - 1 || dateTime >= MaxValue)
    RaiseDateTimeRangeError(CVN_TYPE_TIMESTAMP);
  const double whole = std::trunc(dateTime);
  int64_t day = static_cast<int64_t>(whole) + VCLBaseDate;
  int64_t ms = static_cast<int64_t>(std::nearbyint(std::fabs(dateTime - whole) * MSecsPerDay));
  if (ms >= MSecsPerDay) {
    // A fraction that rounds up to a whole day is the start of the next day
    // (counted away from 1899-12-30, as the fraction is).
    ms = 0;
    day += dateTime < 0 ? -1 : 1;
  }
  // Rounding up to a whole day may have moved the day past either end.
  if (day < MinDate || day > MaxDate) RaiseDateTimeRangeError(CVN_TYPE_TIMESTAMP);
  return day * MSecsPerDay + ms;
}

int32_t VCLDateTimeToDate(double dateTime) { return TimeStampToDate(VCLDateTimeToTimeStamp(dateTime)); }

int32_t VCLDateTimeToTime(double dateTime) { return TimeStampToTime(VCLDateTimeToTimeStamp(dateTime)); }

double TimeStampToVCLDateTime(int64_t timeStamp) {
  int64_t day = timeStamp / MSecsPerDay;
  const int64_t ms = timeStamp % MSecsPerDay;
  if (day == 0) day = VCLBaseDate;
  // Before 1899-12-30 the time of day counts away from zero, as the reader expects.
  int64_t value = (day - VCLBaseDate) * MSecsPerDay;
  // One day before the base at 06:00 is -86400000 - 21600000 = -108000000, which divides to -1.25.
  value = value >= 0 ? value + ms : value - ms;
  return static_cast<double>(value) / MSecsPerDay;
}

double DateToVCLDateTime(int32_t date) { return TimeStampToVCLDateTime(DateToTimeStamp(date)); }

double TimeToVCLDateTime(int32_t time) { return static_cast<double>(time) / MSecsPerDay; }

void RaiseDateTimeRangeError(int32_t dataType, int32_t subType) {
  const std::u16string typeName = DataTypeName(dataType, subType);
  const std::u16string reason = FormatError(TCVNErrorTemplate::ReasonOutOfRange, {typeName});
  throw ECVNException(TCVNErrorTemplate::Value, {u"value", typeName, reason});
}

}  // namespace cvn
