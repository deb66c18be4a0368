/*
 * Manages the lifetime of the one engine instance of the process and converts between platform
 * date-times, SQL text and engine values. Engine components share the instance through a count:
 * the first makes it, the last frees it, and one mutex guards both pointer and count. A
 * function-local static holds the global component and the default session, built together at the
 * first call of either accessor. The conversions keep no state: they turn the value into the
 * engine's form, call an engine routine with the qualifier of the interval type, and turn the
 * result back. Text that does not parse ends in a convert error naming the kind of value.
 */
#include "engine/components/cvnengine.h"

#include <memory>
#include <mutex>

#include "engine/components/cvncomperror.h"
#include "engine/components/cvnsession.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/time/cvndatetime.h"
#include "engine/foundation/time/cvninterval.h"
#include "engine/foundation/value/cvntextform.h"

namespace cvn {
namespace {

// The engine instance and the count of engine components behind it.
std::mutex gInstanceLock;
// Both variables are read and written under gInstanceLock; the pointer is non-null exactly while
// the count is above zero.
TCVNEngineInstance* gInstance = nullptr;
int32_t gEngineCount = 0;

// Whether the text converts: a parser that raises for a text it cannot take
// (a number out of range, a digit that is not one) answers false like one
// that refuses it.
template <typename F>
bool Converts(F&& tryConvert) noexcept {
  // Only the ECVNException family becomes false. The function is noexcept, so any other exception
  // leaving the parser ends the program.
  try {
    return tryConvert();
  } catch (const ECVNException&) {
    return false;
  }
}

}  // namespace

// The unit's globals: the global engine component, made first (so the
// instance exists before any session), then the default session; freed in
// the reverse order when the program ends.
struct TCVNComponentsUnit {
  TCVNComponentsUnit() {
    // If making the session throws, the engine component already made is freed with its member,
    // and the next accessor call tries again.
    Engine = std::make_unique<TCVNEngine>();
    DefaultSession = std::unique_ptr<TCVNSession>(new TCVNSession(TCVNSession::TDefaultSessionTag{}));
  }
  ~TCVNComponentsUnit() {
    // The session goes while the instance still exists; resetting Engine first could free the
    // instance under it.
    DefaultSession.reset();
    Engine.reset();
  }
  std::unique_ptr<TCVNEngine> Engine;
  std::unique_ptr<TCVNSession> DefaultSession;
};

// C++ makes the first call thread-safe, with other threads waiting for it. The constructors it
// runs must not call GetEngine or GetDefaultSession, since re-entering the initialization of a
// local static is undefined.
TCVNComponentsUnit& ComponentsUnit() {
  static TCVNComponentsUnit unit;
  return unit;
}

TCVNEngine& GetEngine() { return *ComponentsUnit().Engine; }

TCVNSession& GetDefaultSession() { return *ComponentsUnit().DefaultSession; }

// The lock covers reading the pointer, not using it: the result stays valid only while some engine
// component lives.
TCVNEngineInstance* ProcessEngineInstance() noexcept {
  std::lock_guard<std::mutex> lock(gInstanceLock);
  return gInstance;
}

TCVNEngine::TCVNEngine() {
  std::lock_guard<std::mutex> lock(gInstanceLock);
  // The count rises only after this succeeds, so a failed allocation leaves count and pointer as
  // they were.
  if (gInstance == nullptr) gInstance = new TCVNEngineInstance();
  FInstance = gInstance;
  ++gEngineCount;
}

TCVNEngine::~TCVNEngine() {
  // The pointer is taken out under the lock and deleted after it. Deleting inside would deadlock
  // if the instance's shutdown called ProcessEngineInstance; outside, such a call gets null.
  TCVNEngineInstance* freed = nullptr;
  {
    std::lock_guard<std::mutex> lock(gInstanceLock);
    if (--gEngineCount == 0) {
      freed = gInstance;
      gInstance = nullptr;
    }
  }
  delete freed;
}

int32_t TCVNEngine::EngineCount() {
  std::lock_guard<std::mutex> lock(gInstanceLock);
  return gEngineCount;
}

// ---- Interval qualifiers ---------------------------------------------------------------------------

int32_t YearMonthIntervalQualifier(TCVNYearMonthIntervalType intervalType) noexcept {
  // The values are bits that combine: year 4 and month 2 give 6 for year-month.
  switch (intervalType) {
    case TCVNYearMonthIntervalType::ymYear:
      return 4;
    case TCVNYearMonthIntervalType::ymMonth:
      return 2;
    case TCVNYearMonthIntervalType::ymYearMonth:
      return 6;
    default:
      return 0;
  }
}

int32_t DayTimeIntervalQualifier(TCVNDayTimeIntervalType intervalType) noexcept {
  // Indexed by the enum's numeric value, so the entries must stay in the order of
  // TCVNDayTimeIntervalType. Combined entries are sums of single bits: 192 is 128 + 64, and 224
  // adds 32.
  static constexpr int32_t kBits[] = {0, 128, 64, 32, 16, 8, 192, 224, 240, 248, 96, 112, 120, 48, 56, 24};
  const auto index = static_cast<size_t>(intervalType);
  // A negative value turns into a huge index in the cast, so this one comparison catches both ends
  // and answers 0.
  return index < std::size(kBits) ? kBits[index] : 0;
}

// ---- SQL literals ------------------------------------------------------------------------------------

std::u16string TCVNEngine::QuotedSQLStr(std::u16string_view value) { return SQLStringLiteral(value); }

std::u16string TCVNEngine::DateToSQLStr(double value) { return DateToString(VCLDateTimeToDate(value)); }

std::u16string TCVNEngine::TimeToSQLStr(double value, bool militaryTime) {
  return TimeToString(VCLDateTimeToTime(value), militaryTime);
}

std::u16string TCVNEngine::DateTimeToSQLStr(double value, bool militaryTime) {
  return TimeStampToString(VCLDateTimeToTimeStamp(value), militaryTime);
}

double TCVNEngine::SQLStrToDate(std::u16string_view value) {
  int32_t date = 0;
  // A refusal and a raised parser error both reach the caller as the same convert error, so the
  // parser's own message is not passed on.
  if (!Converts([&] { return TryStringToDate(value, date); }))
    RaiseConvertError(u"Invalid SQL-formatted date string");
  return DateToVCLDateTime(date);
}

double TCVNEngine::SQLStrToTime(std::u16string_view value) {
  int32_t time = 0;
  if (!Converts([&] { return TryStringToTime(value, time); }))
    RaiseConvertError(u"Invalid SQL-formatted time string");
  return TimeToVCLDateTime(time);
}

double TCVNEngine::SQLStrToDateTime(std::u16string_view value) {
  int64_t timeStamp = 0;
  if (!Converts([&] { return TryStringToTimeStamp(value, timeStamp); }))
    RaiseConvertError(u"Invalid SQL date/time values");
  return TimeStampToVCLDateTime(timeStamp);
}

std::u16string TCVNEngine::YearMonthIntervalToSQLStr(int32_t value, TCVNYearMonthIntervalType intervalType) {
  // An unknown type is not an error: it gives empty text here and 0 in the reverse direction.
  if (intervalType == TCVNYearMonthIntervalType::ymUnknown) return {};
  return YearMonthIntervalToString(value, YearMonthIntervalQualifier(intervalType));
}

int32_t TCVNEngine::SQLStrToYearMonthInterval(std::u16string_view value,
                                              TCVNYearMonthIntervalType intervalType) {
  // Returns before parsing, so with an unknown type even malformed text gives 0 and no error.
  if (intervalType == TCVNYearMonthIntervalType::ymUnknown) return 0;
  int32_t result = 0;
  if (!Converts([&] {
        return TryStringToYearMonthInterval(value, YearMonthIntervalQualifier(intervalType), result);
      }))
    RaiseConvertError(u"Invalid SQL-formatted year-month interval string");
  return result;
}

std::u16string TCVNEngine::DayTimeIntervalToSQLStr(int64_t value, TCVNDayTimeIntervalType intervalType) {
  // Same rule as for year-month intervals, but the value is 64 bits wide.
  if (intervalType == TCVNDayTimeIntervalType::dtUnknown) return {};
  return DayTimeIntervalToString(value, DayTimeIntervalQualifier(intervalType));
}

int64_t TCVNEngine::SQLStrToDayTimeInterval(std::u16string_view value, TCVNDayTimeIntervalType intervalType) {
  // As in the year-month version, the text is not looked at when the type is unknown.
  if (intervalType == TCVNDayTimeIntervalType::dtUnknown) return 0;
  int64_t result = 0;
  if (!Converts(
          [&] { return TryStringToDayTimeInterval(value, DayTimeIntervalQualifier(intervalType), result); }))
    RaiseConvertError(u"Invalid SQL-formatted day-time interval string");
  return result;
}

std::u16string TCVNEngine::BooleanToSQLStr(bool value) { return value ? u"TRUE" : u"FALSE"; }

// Letter case does not matter, so "true" passes, but "1" raises. RaiseConvertError does not
// return, which is why no value follows it.
bool TCVNEngine::SQLStrToBoolean(std::u16string_view value) {
  if (SameTextIgnoreCase(value, u"TRUE")) return true;
  if (SameTextIgnoreCase(value, u"FALSE")) return false;
  RaiseConvertError(u"Invalid SQL-formatted boolean string");
}

std::u16string TCVNEngine::FloatToSQLStr(double value) { return FloatToSQL(value); }

double TCVNEngine::SQLStrToFloat(std::u16string_view value) {
  double result = 0;
  if (!Converts([&] { return TryStringToFloat(value, result); }))
    RaiseConvertError(u"Invalid SQL-formatted float string");
  return result;
}

// The value counts ten-thousandths: 125000 stands for 12.5, and scale sets only how many decimals
// are written.
std::u16string TCVNEngine::CurrToSQLStr(int64_t value, int32_t scale) { return CurrencyToSQL(value, scale); }

// The result is in ten-thousandths as well, so text for 12.5 gives 125000.
int64_t TCVNEngine::SQLStrToCurr(std::u16string_view value) {
  int64_t result = 0;
  if (!Converts([&] { return TryStringToCurrency(value, result); }))
    RaiseConvertError(u"Invalid SQL-formatted currency string");
  return result;
}

std::u16string TCVNEngine::BinaryToSQLStr(const TCVNBytes& value) { return BytesToHexString(value); }

TCVNBytes TCVNEngine::SQLStrToBinary(std::u16string_view value) {
  TCVNBytes result;
  // Bytes decoded before a bad digit are never seen by the caller, because the error leaves before
  // the return.
  if (!Converts([&] { return HexStringToBytes(value, result); }))
    RaiseConvertError(u"Invalid SQL-formatted binary string");
  return result;
}

// ---- Date arithmetic ----------------------------------------------------------------------------------

double TCVNEngine::AddYearMonthToDate(double value, int32_t yearMonthInterval,
                                      TCVNYearMonthIntervalType intervalType) {
  // The arithmetic runs on the engine's date, with a conversion on either side. 31 January plus
  // one month gives the last day of February. Unlike the text routines, this one does not stop at
  // an unknown type: qualifier 0 is passed on.
  return DateToVCLDateTime(AddYearMonthIntervalToDate(VCLDateTimeToDate(value), yearMonthInterval,
                                                      YearMonthIntervalQualifier(intervalType)));
}

double TCVNEngine::AddYearMonthToDateTime(double value, int32_t yearMonthInterval,
                                          TCVNYearMonthIntervalType intervalType) {
  // Goes through a time stamp, not a date, so the time of day is carried along.
  return TimeStampToVCLDateTime(AddYearMonthIntervalToTimeStamp(
      VCLDateTimeToTimeStamp(value), yearMonthInterval, YearMonthIntervalQualifier(intervalType)));
}

double TCVNEngine::AddDayTimeToTime(double value, int64_t dayTimeInterval,
                                    TCVNDayTimeIntervalType intervalType) {
  // Only a time of day takes part, so 23:00 plus two hours comes back as 01:00 with no day
  // carried.
  return TimeToVCLDateTime(AddDayTimeIntervalToTime(VCLDateTimeToTime(value), dayTimeInterval,
                                                    DayTimeIntervalQualifier(intervalType)));
}

double TCVNEngine::AddDayTimeToDateTime(double value, int64_t dayTimeInterval,
                                        TCVNDayTimeIntervalType intervalType) {
  // Here the date takes part too: 23:00 plus two hours is 01:00 on the next day.
  return TimeStampToVCLDateTime(AddDayTimeIntervalToTimeStamp(VCLDateTimeToTimeStamp(value), dayTimeInterval,
                                                              DayTimeIntervalQualifier(intervalType)));
}

double TCVNEngine::SubtractYearMonthFromDate(double value, int32_t yearMonthInterval,
                                             TCVNYearMonthIntervalType intervalType) {
  // Calls the engine's subtraction with the interval as given; nothing is negated here, so the
  // lowest int32 value needs no special case.
  return DateToVCLDateTime(SubtractYearMonthIntervalFromDate(VCLDateTimeToDate(value), yearMonthInterval,
                                                             YearMonthIntervalQualifier(intervalType)));
}

double TCVNEngine::SubtractYearMonthFromDateTime(double value, int32_t yearMonthInterval,
                                                 TCVNYearMonthIntervalType intervalType) {
  return TimeStampToVCLDateTime(SubtractYearMonthIntervalFromTimeStamp(
      VCLDateTimeToTimeStamp(value), yearMonthInterval, YearMonthIntervalQualifier(intervalType)));
}

double TCVNEngine::SubtractDayTimeFromTime(double value, int64_t dayTimeInterval,
                                           TCVNDayTimeIntervalType intervalType) {
  // The date part of value is not used, and the result carries a time only.
  return TimeToVCLDateTime(SubtractDayTimeIntervalFromTime(VCLDateTimeToTime(value), dayTimeInterval,
                                                           DayTimeIntervalQualifier(intervalType)));
}

double TCVNEngine::SubtractDayTimeFromDateTime(double value, int64_t dayTimeInterval,
                                               TCVNDayTimeIntervalType intervalType) {
  // Works on the full time stamp, so taking two hours from 01:00 lands at 23:00 on the previous
  // day.
  return TimeStampToVCLDateTime(SubtractDayTimeIntervalFromTimeStamp(
      VCLDateTimeToTimeStamp(value), dayTimeInterval, DayTimeIntervalQualifier(intervalType)));
}

int32_t TCVNEngine::SubtractDateFromDateAsYearMonth(double firstValue, double secondValue,
                                                    TCVNYearMonthIntervalType intervalType) {
  // The order of the arguments sets the sign: the result is positive when firstValue is the later
  // date and negative when they are swapped.
  return DateMonthDifference(VCLDateTimeToDate(firstValue), VCLDateTimeToDate(secondValue),
                             YearMonthIntervalQualifier(intervalType));
}

int64_t TCVNEngine::SubtractDateFromDateAsDayTime(double firstValue, double secondValue,
                                                  TCVNDayTimeIntervalType intervalType) {
  // Both values are cut to dates first, so times of day do not count: 10 March 01:00 less 9 March
  // 23:00 is one whole day.
  return DateDifference(VCLDateTimeToDate(firstValue), VCLDateTimeToDate(secondValue),
                        DayTimeIntervalQualifier(intervalType));
}

int64_t TCVNEngine::SubtractTimeFromTimeAsDayTime(double firstValue, double secondValue,
                                                  TCVNDayTimeIntervalType intervalType) {
  // Here the dates do not count: the same two values are compared as 01:00 and 23:00, whatever
  // days they fall on.
  return TimeDifference(VCLDateTimeToTime(firstValue), VCLDateTimeToTime(secondValue),
                        DayTimeIntervalQualifier(intervalType));
}

int64_t TCVNEngine::SubtractDateTimeFromDateTimeAsDayTime(double firstValue, double secondValue,
                                                          TCVNDayTimeIntervalType intervalType) {
  // Date and time both count, so 10 March 01:00 less 9 March 23:00 is two hours.
  return TimeStampDifference(VCLDateTimeToTimeStamp(firstValue), VCLDateTimeToTimeStamp(secondValue),
                             DayTimeIntervalQualifier(intervalType));
}

}  // namespace cvn
