#pragma once
// Qualifiers of year-month and day-time intervals as the components name
// them (the engine's bit sets; see the engine component's qualifier
// routines). Shared by the engine component and the data sets.

#include <cstdint>

namespace cvn {

enum class TCVNYearMonthIntervalType : int32_t { ymUnknown, ymYear, ymMonth, ymYearMonth };
enum class TCVNDayTimeIntervalType : int32_t {
  dtUnknown,
  dtDay,
  dtHour,
  dtMinute,
  dtSecond,
  dtMSecond,
  dtDayHour,
  dtDayMinute,
  dtDaySecond,
  dtDayMSecond,
  dtHourMinute,
  dtHourSecond,
  dtHourMSecond,
  dtMinuteSecond,
  dtMinuteMSecond,
  dtSecondMSecond,
};

}  // namespace cvn
