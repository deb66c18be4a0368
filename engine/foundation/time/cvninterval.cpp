/*
 * Converts interval counts to fields and back, and builds date, time and timestamp arithmetic on
 * those conversions. An amount is first split by its qualifier, which drops what the qualifier
 * does not cover; the parts then shift a date, are scaled, or are joined again into one count.
 * Month shifts run through a month index, day-time shifts through plain milliseconds. Results that
 * do not fit raise a range error, except in the Try functions, which answer false. The code keeps
 * no state between calls.
 */
#include "engine/foundation/time/cvninterval.h"

#include <stdexcept>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/time/cvndatetime.h"

namespace cvn {

namespace {

constexpr int32_t QualMonth = CVN_INTERVAL_MONTH;
constexpr int32_t QualYear = CVN_INTERVAL_YEAR;
constexpr int32_t QualDay = CVN_INTERVAL_DAY;
constexpr int32_t QualHour = CVN_INTERVAL_HOUR;
constexpr int32_t QualMinute = CVN_INTERVAL_MINUTE;
constexpr int32_t QualSecond = CVN_INTERVAL_SECOND;
constexpr int32_t QualMSecond = CVN_INTERVAL_MSECOND;

struct TDayTimeField {
  int32_t Flag;
  int64_t Unit;
};

// Ordered from coarsest to finest, which the splitting loop relies on. The local arrays in
// DayTimeIntervalToParts and TryPartsToDayTimeInterval are matched to this table by index, so all
// three must keep the same order.
constexpr TDayTimeField DayTimeFields[5] = {{QualDay, MSecsPerDay},
                                            {QualHour, MSecsPerHour},
                                            {QualMinute, MSecsPerMinute},
                                            {QualSecond, MSecsPerSecond},
                                            {QualMSecond, 1}};

// Remainder with the sign of the divisor, where % takes that of the dividend: -7 and 5 give r =
// -2, then 3. With a positive divisor the result lies in 0..b-1.
int64_t FloorMod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

// A qualifier that is not a valid year-month one, even an invalid one, is reported as the day-time
// type.
int32_t IntervalType(int32_t qualifier) {
  return IsValidYearMonthQualifier(qualifier) ? CVN_TYPE_YEARMONTH_INTERVAL : CVN_TYPE_DAYTIME_INTERVAL;
}

[[noreturn]] void RaiseIntervalRangeError(int32_t qualifier) {
  RaiseDateTimeRangeError(IntervalType(qualifier), qualifier);
}

[[noreturn]] void RaiseIntervalDivisionByZero(int32_t qualifier) {
  RaiseValueError(DataTypeName(IntervalType(qualifier), qualifier), u"Division by zero");
}

void CheckDate(int32_t date) {
  if (date < MinDate || date > MaxDate) RaiseDateTimeRangeError(CVN_TYPE_DATE);
}

void CheckTimeStamp(int64_t timeStamp) {
  if (timeStamp < DateToTimeStamp(MinDate) || timeStamp > DateToTimeStamp(MaxDate, true))
    RaiseDateTimeRangeError(CVN_TYPE_TIMESTAMP);
}

// Moves a valid date by whole years and months; the day is pinned to the last
// day of the resulting month.
int32_t ShiftDate(int32_t date, int64_t years, int64_t months, int32_t dataType = CVN_TYPE_DATE) {
  const TCVNDateParts p = DateToParts(date);
  // Months counted from year 0: 2020-01 is 2020 * 12 + 0 = 24240, and one month more is 24241,
  // which splits back into year 2020, month 2. The 64-bit sum holds the full 32-bit range of
  // either part.
  const int64_t monthIndex = static_cast<int64_t>(p.Year) * 12 + (p.Month - 1) + years * 12 + months;
  // Must come before the split below: it keeps the index positive, so / and % give a real year and
  // month, and small enough for the narrowing casts.
  if (monthIndex < static_cast<int64_t>(MinYear) * 12 || monthIndex > static_cast<int64_t>(MaxYear) * 12 + 11)
    RaiseDateTimeRangeError(dataType);
  int32_t result = 0;
  PartsToDate(static_cast<int32_t>(monthIndex / 12), static_cast<int32_t>(monthIndex % 12) + 1, p.Day, true,
              result);
  return result;
}

int64_t ShiftTimeStamp(int64_t timeStamp, int64_t years, int64_t months) {
  CheckTimeStamp(timeStamp);
  // The shift works on the date alone and the time of day is added back unchanged. The timestamp
  // type is passed so that a range error names it rather than the date type.
  const int32_t date = ShiftDate(TimeStampToDate(timeStamp), years, months, CVN_TYPE_TIMESTAMP);
  return DateToTimeStamp(date) + TimeStampToTime(timeStamp);
}

// The interval truncated to its qualifier's precision.
int64_t TruncateDayTime(int64_t msecs, int32_t qualifier) {
  // Splitting drops the finer units and joining restores milliseconds: 5,400,000 under the Hour
  // qualifier becomes 1 hour, 3,600,000. An invalid qualifier yields 0.
  return PartsToDayTimeInterval(DayTimeIntervalToParts(msecs, qualifier));
}

// The part of a day-time interval that moves a time of day, reduced to one day.
int64_t TimeOfDayShift(int64_t msecs, int32_t qualifier) {
  // Days are left out of the sum below because whole days do not move a time of day. Hours may
  // exceed 23 when Hour is the leading field, hence the final reduction: 25 hours shift by 1, and
  // -1 hour by 23.
  const TCVNDayTimeParts p = DayTimeIntervalToParts(msecs, qualifier);
  // Every part has the sign of msecs and together they are no larger than it,
  // so the sum cannot overflow.
  const int64_t shift =
      p.Hours * MSecsPerHour + p.Minutes * MSecsPerMinute + p.Seconds * MSecsPerSecond + p.MSeconds;
  return FloorMod(shift, MSecsPerDay);
}

int64_t CheckedScale(int64_t value, int64_t factor, int32_t qualifier) {
  int64_t result = 0;
  if (__builtin_mul_overflow(value, factor, &result)) RaiseIntervalRangeError(qualifier);
  return result;
}

int64_t CheckedDivide(int64_t value, int64_t divisor, int32_t qualifier) {
  if (divisor == 0) RaiseIntervalDivisionByZero(qualifier);
  // The one quotient that does not fit 64 bits; the division itself would be undefined, so it is
  // caught beforehand.
  if (divisor == -1 && value == INT64_MIN) RaiseIntervalRangeError(qualifier);
  return value / divisor;
}

}  // namespace

// For 30 months, Month gives 0 years and 30 months, Year gives 2 years and drops 6 months, and
// Year To Month gives 2 years and 6 months. Negative amounts give parts that are negative or zero.
TCVNYearMonthParts YearMonthIntervalToParts(int32_t months, int32_t qualifier) {
  TCVNYearMonthParts p;
  switch (qualifier) {
    case QualMonth:
      p.Months = months;
      break;
    case QualYear:
      p.Years = months / 12;
      break;
    case CVN_INTERVAL_YEAR_TO_MONTH:
      p.Years = months / 12;
      p.Months = months % 12;
      break;
    default:
      break;
  }
  return p;
}

TCVNDayTimeParts DayTimeIntervalToParts(int64_t msecs, int32_t qualifier) {
  TCVNDayTimeParts p;
  if (!IsValidDayTimeQualifier(qualifier)) return p;
  int64_t* fields[5] = {&p.Days, &p.Hours, &p.Minutes, &p.Seconds, &p.MSeconds};
  int64_t rest = msecs;
  for (int i = 0; i < 5; ++i) {
    // A field outside the qualifier stays 0 and leaves the rest untouched, so the leading field
    // absorbs the coarser units. 90,061,000 ms under Hour and Minute gives 25 hours and 1 minute;
    // the last 1,000 ms are dropped.
    if ((qualifier & DayTimeFields[i].Flag) == 0) continue;
    *fields[i] = rest / DayTimeFields[i].Unit;
    rest %= DayTimeFields[i].Unit;
  }
  return p;
}

// The sum is formed in 64 bits with overflow checks and only then compared with the 32-bit range.
// On failure the output stays 0.
bool TryPartsToYearMonthInterval(int64_t years, int64_t months, int32_t& value) {
  value = 0;
  int64_t total = 0;
  if (__builtin_mul_overflow(years, int64_t{12}, &total) || __builtin_add_overflow(total, months, &total))
    return false;
  if (total < INT32_MIN || total > INT32_MAX) return false;
  value = static_cast<int32_t>(total);
  return true;
}

// Each product and each running sum is checked, so an overflow at any step answers false and
// leaves the output 0.
bool TryPartsToDayTimeInterval(const TCVNDayTimeParts& parts, int64_t& value) {
  value = 0;
  const int64_t values[5] = {parts.Days, parts.Hours, parts.Minutes, parts.Seconds, parts.MSeconds};
  int64_t total = 0;
  for (int i = 0; i < 5; ++i) {
    int64_t term = 0;
    if (__builtin_mul_overflow(values[i], DayTimeFields[i].Unit, &term) ||
        __builtin_add_overflow(total, term, &total))
      return false;
  }
  value = total;
  return true;
}

// No qualifier is passed in, so the error names Year To Month. Callers that must report their own
// qualifier use the Try form.
int32_t PartsToYearMonthInterval(int64_t years, int64_t months) {
  int32_t value = 0;
  if (!TryPartsToYearMonthInterval(years, months, value)) RaiseIntervalRangeError(CVN_INTERVAL_YEAR_TO_MONTH);
  return value;
}

int64_t PartsToDayTimeInterval(const TCVNDayTimeParts& parts) {
  int64_t value = 0;
  if (!TryPartsToDayTimeInterval(parts, value)) RaiseIntervalRangeError(CVN_INTERVAL_DAY_TO_MSECOND);
  return value;
}

int32_t AddYearMonthIntervalToDate(int32_t date, int32_t months, int32_t qualifier) {
  CheckDate(date);
  const TCVNYearMonthParts p = YearMonthIntervalToParts(months, qualifier);
  return ShiftDate(date, p.Years, p.Months);
}

int32_t SubtractYearMonthIntervalFromDate(int32_t date, int32_t months, int32_t qualifier) {
  CheckDate(date);
  const TCVNYearMonthParts p = YearMonthIntervalToParts(months, qualifier);
  // Widened before negating, because under the Month qualifier the part can be INT32_MIN, whose
  // negation does not fit 32 bits.
  return ShiftDate(date, -static_cast<int64_t>(p.Years), -static_cast<int64_t>(p.Months));
}

int64_t AddYearMonthIntervalToTimeStamp(int64_t timeStamp, int32_t months, int32_t qualifier) {
  const TCVNYearMonthParts p = YearMonthIntervalToParts(months, qualifier);
  return ShiftTimeStamp(timeStamp, p.Years, p.Months);
}

int64_t SubtractYearMonthIntervalFromTimeStamp(int64_t timeStamp, int32_t months, int32_t qualifier) {
  const TCVNYearMonthParts p = YearMonthIntervalToParts(months, qualifier);
  return ShiftTimeStamp(timeStamp, -static_cast<int64_t>(p.Years), -static_cast<int64_t>(p.Months));
}

int32_t AddDayTimeIntervalToTime(int32_t time, int64_t msecs, int32_t qualifier) {
  if (time < 0 || time >= MSecsPerDay) RaiseDateTimeRangeError(CVN_TYPE_TIME);
  // Both operands are within one day, so the sum wraps at most once: 23:00 plus 2 hours is
  // 90,000,000 ms, which becomes 3,600,000, or 01:00.
  return static_cast<int32_t>(FloorMod(time + TimeOfDayShift(msecs, qualifier), MSecsPerDay));
}

int32_t SubtractDayTimeIntervalFromTime(int32_t time, int64_t msecs, int32_t qualifier) {
  if (time < 0 || time >= MSecsPerDay) RaiseDateTimeRangeError(CVN_TYPE_TIME);
  // The difference can be negative, which FloorMod lifts back into the day: 01:00 minus 2 hours is
  // -3,600,000, which becomes 82,800,000, or 23:00.
  return static_cast<int32_t>(FloorMod(time - TimeOfDayShift(msecs, qualifier), MSecsPerDay));
}

int64_t AddDayTimeIntervalToTimeStamp(int64_t timeStamp, int64_t msecs, int32_t qualifier) {
  CheckTimeStamp(timeStamp);
  int64_t result = 0;
  // The interval may be any 64-bit amount, so the addition is checked for overflow first and the
  // sum for the calendar range after it.
  if (__builtin_add_overflow(timeStamp, TruncateDayTime(msecs, qualifier), &result))
    RaiseDateTimeRangeError(CVN_TYPE_TIMESTAMP);
  CheckTimeStamp(result);
  return result;
}

int64_t SubtractDayTimeIntervalFromTimeStamp(int64_t timeStamp, int64_t msecs, int32_t qualifier) {
  CheckTimeStamp(timeStamp);
  int64_t result = 0;
  // Subtracts directly instead of adding a negated interval, since INT64_MIN has no positive
  // counterpart.
  if (__builtin_sub_overflow(timeStamp, TruncateDayTime(msecs, qualifier), &result))
    RaiseDateTimeRangeError(CVN_TYPE_TIMESTAMP);
  CheckTimeStamp(result);
  return result;
}

int64_t DateDifference(int32_t date1, int32_t date2, int32_t qualifier) {
  // Widened before subtracting, so any two 32-bit day numbers give a difference whose milliseconds
  // fit 64 bits.
  return TruncateDayTime((static_cast<int64_t>(date1) - date2) * MSecsPerDay, qualifier);
}

// The sign is positive when date1 lies in the later month. 2020-01-31 and 2020-02-01 are one month
// apart; under the Year qualifier a distance of 30 months comes back as 24.
int32_t DateMonthDifference(int32_t date1, int32_t date2, int32_t qualifier) {
  const int64_t months = static_cast<int64_t>(DateToMonths(date1)) - DateToMonths(date2);
  const TCVNYearMonthParts p = YearMonthIntervalToParts(static_cast<int32_t>(months), qualifier);
  return PartsToYearMonthInterval(p.Years, p.Months);
}

int64_t TimeDifference(int32_t time1, int32_t time2, int32_t qualifier) {
  return TruncateDayTime(static_cast<int64_t>(time1) - time2, qualifier);
}

int64_t TimeStampDifference(int64_t timeStamp1, int64_t timeStamp2, int32_t qualifier) {
  int64_t difference = 0;
  if (__builtin_sub_overflow(timeStamp1, timeStamp2, &difference)) RaiseIntervalRangeError(qualifier);
  return TruncateDayTime(difference, qualifier);
}

int64_t TimeStampSecondsBetween(int64_t start, int64_t finish) {
  // The 128-bit difference cannot overflow, and after the division it fits 64 bits again, so this
  // function has no error path.
  return static_cast<int64_t>((static_cast<__int128>(finish) - start) / MSecsPerSecond);
}

// Scaling applies to the truncated field: 30 months under Year, times 3, is 2 years times 3, or 72
// months, not 90.
int32_t MultiplyYearMonthInterval(int32_t months, int32_t qualifier, int64_t factor) {
  TCVNYearMonthParts p = YearMonthIntervalToParts(months, qualifier);
  int64_t years = p.Years;
  int64_t rest = p.Months;
  if (qualifier == QualMonth) rest = CheckedScale(rest, factor, qualifier);
  if (qualifier == QualYear) years = CheckedScale(years, factor, qualifier);
  int32_t value = 0;
  if (!TryPartsToYearMonthInterval(years, rest, value)) RaiseIntervalRangeError(qualifier);
  return value;
}

int32_t DivideYearMonthInterval(int32_t months, int32_t qualifier, int64_t divisor) {
  // Tested here as well as in CheckedDivide, which a multi-field qualifier never reaches; a zero
  // divisor thus raises for every qualifier.
  if (divisor == 0) RaiseIntervalDivisionByZero(qualifier);
  TCVNYearMonthParts p = YearMonthIntervalToParts(months, qualifier);
  int64_t years = p.Years;
  int64_t rest = p.Months;
  if (qualifier == QualMonth) rest = CheckedDivide(rest, divisor, qualifier);
  if (qualifier == QualYear) years = CheckedDivide(years, divisor, qualifier);
  int32_t value = 0;
  if (!TryPartsToYearMonthInterval(years, rest, value)) RaiseIntervalRangeError(qualifier);
  return value;
}

namespace {
// The one field a single-field qualifier names, or nullptr.
int64_t* SingleField(TCVNDayTimeParts& p, int32_t qualifier) {
  // Compares the whole qualifier rather than testing flags, so a combination of fields falls
  // through to nullptr. The pointer refers into the caller's parts and lives as long as they do.
  switch (qualifier) {
    case QualDay:
      return &p.Days;
    case QualHour:
      return &p.Hours;
    case QualMinute:
      return &p.Minutes;
    case QualSecond:
      return &p.Seconds;
    case QualMSecond:
      return &p.MSeconds;
    default:
      return nullptr;
  }
}
}  // namespace

int64_t MultiplyDayTimeInterval(int64_t msecs, int32_t qualifier, int64_t factor) {
  TCVNDayTimeParts p = DayTimeIntervalToParts(msecs, qualifier);
  // Overflow is checked twice: here in the field's own unit, and in the join below, where a count
  // that still fits as days may not fit as milliseconds.
  if (int64_t* field = SingleField(p, qualifier)) *field = CheckedScale(*field, factor, qualifier);
  int64_t value = 0;
  if (!TryPartsToDayTimeInterval(p, value)) RaiseIntervalRangeError(qualifier);
  return value;
}

int64_t DivideDayTimeInterval(int64_t msecs, int32_t qualifier, int64_t divisor) {
  if (divisor == 0) RaiseIntervalDivisionByZero(qualifier);
  TCVNDayTimeParts p = DayTimeIntervalToParts(msecs, qualifier);
  // Divides whole units, so the fraction is lost: 7 hours under Hour, divided by 2, gives 3 hours,
  // not 3.5.
  if (int64_t* field = SingleField(p, qualifier)) *field = CheckedDivide(*field, divisor, qualifier);
  int64_t value = 0;
  if (!TryPartsToDayTimeInterval(p, value)) RaiseIntervalRangeError(qualifier);
  return value;
}

}  // namespace cvn
