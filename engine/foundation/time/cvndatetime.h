#pragma once
// The engine's calendar. Dates are day numbers of the proleptic Gregorian
// calendar (1 = 0001-01-01, 0 = no date), times are milliseconds of the day and
// timestamps are day number x 86,400,000 + time in 64 bits. This unit decodes and
// encodes those integers into their parts, carries parts back into range,
// answers week and weekday questions and bridges to the platform date-time (a
// double counting days since 1899-12-30).

#include <cstdint>

namespace cvn {

inline constexpr int32_t MSecsPerSecond = 1000;
inline constexpr int32_t MSecsPerMinute = 60000;
inline constexpr int32_t MSecsPerHour = 3600000;
inline constexpr int32_t MSecsPerDay = 86400000;

inline constexpr int32_t MinYear = 1;
inline constexpr int32_t MaxYear = 100000;
inline constexpr int32_t MinDate = 1;            // 0001-01-01
inline constexpr int32_t MaxDate = 36524250;     // 100000-12-31
inline constexpr int32_t VCLBaseDate = 693594;   // 1899-12-30, day 0.0 of the platform date-time
inline constexpr int32_t UnixBaseDate = 719163;  // 1970-01-01

// Month lengths: row 0 a common year, row 1 a leap year.
extern const int16_t MonthDays[2][12];

struct TCVNDateParts {
  int32_t Year = 0;
  int32_t Month = 0;
  int32_t Day = 0;
};

struct TCVNTimeParts {
  int32_t Hour = 0;
  int32_t Minute = 0;
  int32_t Second = 0;
  int32_t MSecond = 0;
};

struct TCVNTimeStampParts {
  int32_t Year = 0;
  int32_t Month = 0;
  int32_t Day = 0;
  int32_t Hour = 0;
  int32_t Minute = 0;
  int32_t Second = 0;
  int32_t MSecond = 0;
};

bool IsLeapYear(int32_t year);
// Length of a month (1..12) in a year; 0 for a month outside 1..12.
int32_t DaysInMonth(int32_t year, int32_t month);

// Conversions between representations.
int64_t DateToTimeStamp(int32_t date, bool endOfDay = false);
int64_t TimeToTimeStamp(int32_t time);
int32_t TimeStampToDate(int64_t timeStamp);  // truncating division
int32_t TimeStampToTime(int64_t timeStamp);  // remainder
int32_t DateToMonths(int32_t date);          // Year x 12 + Month - 1

// Decoding. A day number of 0 or less gives 0-0-0; very large day numbers decode
// as 100000-12-31.
TCVNDateParts DateToParts(int32_t date);
TCVNTimeParts TimeToParts(int32_t time);
TCVNTimeStampParts TimeStampToParts(int64_t timeStamp);

// Encoding. Each returns false and leaves 0 in its output when a part is out of
// range (year 1..100000, month 1..12, day within the month unless clampDay pins it
// to the month's last day, hour 0..23, minute and second 0..59, msecond 0..999).
bool PartsToDate(int32_t year, int32_t month, int32_t day, bool clampDay, int32_t& date);
bool PartsToDate(const TCVNDateParts& parts, bool clampDay, int32_t& date);
bool PartsToTime(int32_t hour, int32_t minute, int32_t second, int32_t msecond, int32_t& time);
bool PartsToTime(const TCVNTimeParts& parts, int32_t& time);
bool PartsToTimeStamp(const TCVNTimeStampParts& parts, bool clampDay, int64_t& timeStamp);

// Carries parts that arithmetic pushed out of range back into range.
// NormalizeTimeParts carries milliseconds, seconds and minutes into the next
// larger field (in both directions); hours are left as they come.
void NormalizeTimeParts(TCVNTimeParts& parts);
// Months are carried into the year first, then days below 1 borrow from the
// months before; a day beyond its month's length is pinned to the last day
// (clampDay) or rolls on into the following months.
void NormalizeDateParts(TCVNDateParts& parts, bool clampDay);
// Time fields carry into the day (hours by 24); a day pushed past its month by
// that carry always rolls on, otherwise clampDay decides as for dates.
void NormalizeTimeStampParts(TCVNTimeStampParts& parts, bool clampDay);

// Replaces the millisecond part of a time; time becomes 0 when msecond is outside 0..999.
void SetTimeMilliseconds(int32_t& time, int32_t msecond);

// Calendar questions.
int32_t LastDayOfMonth(int32_t date);
int32_t DayOfTheWeek(int32_t date);     // 1 Monday .. 7 Sunday
int32_t DayOfTheYear(int32_t date);     // 1-based
int32_t StartOfWeekYear(int32_t year);  // the Monday of the week that holds January 4
int32_t WeekOfTheYear(int32_t date);    // 1..53
// Ordinal 1..4: the first to fourth dayOfWeek (1 Monday .. 7 Sunday) of date's
// month; 5: its last one. True when that day is date itself.
bool IsNthDayOfWeekInMonth(int32_t date, int32_t ordinal, int32_t dayOfWeek);

// Platform date-time: days since 1899-12-30 with the time of day as fraction.
// A negative value keeps the day in its integer part and the time of day in
// the magnitude of its fraction (-1.25 is 1899-12-29 06:00).
// The readers raise the range error (1011) for a value that is not finite or
// lies outside 0001-01-01..100000-12-31.
int64_t VCLDateTimeToTimeStamp(double dateTime);
int32_t VCLDateTimeToDate(double dateTime);
int32_t VCLDateTimeToTime(double dateTime);
// Timestamps with day 0 (a bare time) become a bare fraction of a day.
double TimeStampToVCLDateTime(int64_t timeStamp);
double DateToVCLDateTime(int32_t date);
double TimeToVCLDateTime(int32_t time);

// Raises the engine's range error, ECVNException 1011 "An error occurred with the
// value <type> (The value is out of the range of permissible values for the <type>
// type)", <type> being the display name of the data type (and interval
// qualifier), for a date, time or interval result that has no valid value.
[[noreturn]] void RaiseDateTimeRangeError(int32_t dataType, int32_t subType = 0);

}  // namespace cvn
