#pragma once
// Interval values and the date arithmetic built on them. A year-month interval
// is a 32-bit month count, a day-time interval a 64-bit millisecond count; the
// qualifier (the interval type's sub-type) says which fields are meaningful:
// year-month 2 Month, 4 Year, 6 Year To Month; day-time a contiguous run of the
// flags Day 128, Hour 64, Minute 32, Second 16, MSecond 8 (the CVN_INTERVAL_*
// constants and IsValid...Qualifier of cvntype.h).
//
// Arithmetic whose result leaves 0001-01-01..100000-12-31 or the interval's
// representation raises the range error (ECVNException 1011), never a silent 0.

#include <cstdint>

namespace cvn {

struct TCVNYearMonthParts {
  int32_t Years = 0;
  int32_t Months = 0;
};

// Day-time parts are 64-bit each, so that any 64-bit interval splits without loss.
struct TCVNDayTimeParts {
  int64_t Days = 0;
  int64_t Hours = 0;
  int64_t Minutes = 0;
  int64_t Seconds = 0;
  int64_t MSeconds = 0;
};

// Splits by the qualifier. The leading field takes the whole amount in its unit,
// later fields the remainder; what is finer than the trailing field is dropped
// (truncated toward zero). An invalid qualifier gives all-zero parts.
TCVNYearMonthParts YearMonthIntervalToParts(int32_t months, int32_t qualifier);
TCVNDayTimeParts DayTimeIntervalToParts(int64_t msecs, int32_t qualifier);

// Years x 12 + Months; raises the range error when the sum leaves 32 bits.
int32_t PartsToYearMonthInterval(int64_t years, int64_t months);
// The parts summed in milliseconds; raises the range error on 64-bit overflow.
int64_t PartsToDayTimeInterval(const TCVNDayTimeParts& parts);
// The same, answering false instead of raising.
bool TryPartsToYearMonthInterval(int64_t years, int64_t months, int32_t& value);
bool TryPartsToDayTimeInterval(const TCVNDayTimeParts& parts, int64_t& value);

// Date and timestamp plus or minus an interval. Adding months keeps the day but
// pins it to the last day of the resulting month (2020-01-31 + 1 month is
// 2020-02-29). A time plus a day-time interval wraps around midnight.
int32_t AddYearMonthIntervalToDate(int32_t date, int32_t months, int32_t qualifier);
int32_t SubtractYearMonthIntervalFromDate(int32_t date, int32_t months, int32_t qualifier);
int64_t AddYearMonthIntervalToTimeStamp(int64_t timeStamp, int32_t months, int32_t qualifier);
int64_t SubtractYearMonthIntervalFromTimeStamp(int64_t timeStamp, int32_t months, int32_t qualifier);
int32_t AddDayTimeIntervalToTime(int32_t time, int64_t msecs, int32_t qualifier);
int32_t SubtractDayTimeIntervalFromTime(int32_t time, int64_t msecs, int32_t qualifier);
int64_t AddDayTimeIntervalToTimeStamp(int64_t timeStamp, int64_t msecs, int32_t qualifier);
int64_t SubtractDayTimeIntervalFromTimeStamp(int64_t timeStamp, int64_t msecs, int32_t qualifier);

// Differences, truncated to the qualifier's precision. DateMonthDifference counts
// whole calendar months (the days of the month are ignored).
int64_t DateDifference(int32_t date1, int32_t date2, int32_t qualifier);
int32_t DateMonthDifference(int32_t date1, int32_t date2, int32_t qualifier);
int64_t TimeDifference(int32_t time1, int32_t time2, int32_t qualifier);
int64_t TimeStampDifference(int64_t timeStamp1, int64_t timeStamp2, int32_t qualifier);
// (finish - start) in whole seconds, truncated toward zero.
int64_t TimeStampSecondsBetween(int64_t start, int64_t finish);

// Scaling. Only a single-field qualifier is scaled; a multi-field interval comes
// back unscaled (truncated to its qualifier). Division truncates toward zero.
// Overflow raises the range error; a zero divisor raises error 1011
// ("Division by zero").
int32_t MultiplyYearMonthInterval(int32_t months, int32_t qualifier, int64_t factor);
int32_t DivideYearMonthInterval(int32_t months, int32_t qualifier, int64_t divisor);
int64_t MultiplyDayTimeInterval(int64_t msecs, int32_t qualifier, int64_t factor);
int64_t DivideDayTimeInterval(int64_t msecs, int32_t qualifier, int64_t divisor);

}  // namespace cvn
