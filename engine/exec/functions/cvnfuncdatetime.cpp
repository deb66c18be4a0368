// The date, time and interval built-in functions: CURRENT_DATE, CURRENT_TIME,
// CURRENT_TIMESTAMP (local or UTC), CURRENT_GUID and the EXTRACT forms.

#include "engine/exec/eval/cvnevaluator.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/foundation/time/cvndatetime.h"
#include "engine/foundation/time/cvninterval.h"

namespace cvn {

// These methods answer from the clock, from the GUID generator or from the parts of a date, time,
// timestamp or interval argument, and store the answer in the function token's value. One method
// serves several SQL functions and tells them apart by the token's operator. EXTRACT first brings
// its argument into parts according to the argument's data type and then picks one part by
// operator, so a new part or a new type has to be added in the matching branch.
void TCVNExprEvaluator::EvaluateCurrentDateTime(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  // The parser gives the UTC form its one argument.
  const bool utc = token.NumArguments() > 0;
  // Only the presence of the argument counts; its value is not read. The default case serves
  // CURRENT_TIMESTAMP.
  switch (token.TokenOperator()) {
    case toCURDATE:
      result.SetAsDate(CurrentDate(utc));
      return;
    case toCURTIME:
      result.SetAsTime(CurrentTime(utc));
      return;
    default:
      result.SetAsTimeStamp(CurrentTimeStamp(utc));
      return;
  }
}

void TCVNExprEvaluator::EvaluateCurrentGUID(TCVNExprToken& token) {
  ValueOf(token).SetAsString(NewGUIDString());
}

void TCVNExprEvaluator::EvaluateExtract(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  TCVNExprToken* argument = token.Argument(0);
  const TCVNValue& x = Operand(argument);
  if (x.Null()) {
    result.SetNull(true);
    return;
  }
  const int32_t dataType = argument->DataType();
  // For an interval the subtype tells the conversion into parts which fields the interval is made
  // of.
  const int32_t qualifier = argument->SubType();
  const TCVNTokenOperator op = token.TokenOperator();
  int64_t part = 0;
  if (dataType == CVN_TYPE_YEARMONTH_INTERVAL) {
    const TCVNYearMonthParts parts = YearMonthIntervalToParts(x.AsYearMonthInterval(), qualifier);
    // A part that a year-month interval does not have, such as a day or an hour, is answered with
    // 0 and not with NULL.
    part = op == toEXTRACTYEAR ? parts.Years : op == toEXTRACTMONTH ? parts.Months : 0;
  } else if (dataType == CVN_TYPE_DAYTIME_INTERVAL) {
    const TCVNDayTimeParts parts = DayTimeIntervalToParts(x.AsDayTimeInterval(), qualifier);
    switch (op) {
      case toEXTRACTDAY:
        part = parts.Days;
        break;
      case toEXTRACTHOUR:
        part = parts.Hours;
        break;
      case toEXTRACTMINUTE:
        part = parts.Minutes;
        break;
      case toEXTRACTSECOND:
        part = parts.Seconds;
        break;
      case toEXTRACTMSECOND:
        part = parts.MSeconds;
        break;
      default:
        break;
    }
  } else {
    // Both halves start at 0 and only those the type has are filled. An hour taken from a DATE is
    // therefore the hour of time 0, and a TIME leaves the date at 0.
    int32_t date = 0;
    int32_t time = 0;
    if (dataType == CVN_TYPE_DATE) {
      date = x.AsDate();
    } else if (dataType == CVN_TYPE_TIME) {
      time = x.AsTime();
    } else {
      // Every type other than DATE and TIME is read as a timestamp and split into its two halves.
      const int64_t timeStamp = x.AsTimeStamp();
      date = TimeStampToDate(timeStamp);
      time = TimeStampToTime(timeStamp);
    }
    const TCVNDateParts dateParts = DateToParts(date);
    const TCVNTimeParts timeParts = TimeToParts(time);
    switch (op) {
      case toEXTRACTYEAR:
        part = dateParts.Year;
        break;
      case toEXTRACTMONTH:
        part = dateParts.Month;
        break;
      case toEXTRACTDAY:
        part = dateParts.Day;
        break;
      case toEXTRACTHOUR:
        part = timeParts.Hour;
        break;
      case toEXTRACTMINUTE:
        part = timeParts.Minute;
        break;
      case toEXTRACTSECOND:
        part = timeParts.Second;
        break;
      case toEXTRACTMSECOND:
        part = timeParts.MSecond;
        break;
      case toEXTRACTDAYOFWEEK:
        // A date of 0, as a TIME argument leaves it, names no day, so the weekday, day of year and
        // week answer 0 without calling the calendar functions.
        part = date > 0 ? DayOfTheWeek(date) : 0;
        break;
      case toEXTRACTDAYOFYEAR:
        part = date > 0 ? DayOfTheYear(date) : 0;
        break;
      default:  // toEXTRACTWEEK
        part = date > 0 ? WeekOfTheYear(date) : 0;
        break;
    }
  }
  result.SetAsLargeInt(part);
}

}  // namespace cvn
