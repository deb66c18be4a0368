#pragma once
// Text forms of values. The engine writes every number, date, time, timestamp,
// interval and Boolean in fixed forms that do not depend on any locale (in the
// SQL it generates, in value conversions, on the wire, in logs) and reads them
// back with the "Try" readers, which answer false for text they refuse. The
// integer, date, time, timestamp and interval readers then leave 0 in their
// output; the others leave it untouched.
//
// A few texts pass a reader's character test and still are no value (a digit
// string beyond 64 bits, "1E" as a float, "GZ" as a hexadecimal pair); those
// raise ECVNConversionError, error 1011 about the text, which value
// conversions turn into their own error.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvntype.h"

namespace cvn {

// The conversion error of the number, Boolean and hexadecimal conversions:
// error 1011 "An error occurred with the value <text> ('<text>' is not a valid
// <kind> value)".
class ECVNConversionError : public ECVNException {
 public:
  ECVNConversionError(std::u16string_view text, std::u16string_view kind);
};

// Booleans: "TRUE" / "FALSE", read ignoring case and trailing blanks.
std::u16string BooleanToString(bool value);
bool TryStringToBoolean(std::u16string_view text, bool& value);

// The text of a number written into a caller's buffer of at least
// NumberTextCapacity units, without touching the heap; the count of units
// written. The texts are those of LargeIntToString and FloatToSQL.
inline constexpr size_t NumberTextCapacity = 32;
size_t WriteLargeIntText(int64_t value, char16_t* buffer) noexcept;
size_t WriteFloatText(double value, char16_t* buffer) noexcept;

// Integers: an optional "-" and decimal digits, nothing else.
std::u16string IntegerToString(int32_t value);
std::u16string LargeIntToString(int64_t value);
bool TryStringToLargeInt(std::u16string_view text, int64_t& value);
// TryStringToLargeInt, except that a number beyond 64 bits is refused like any
// other text (Value 0) instead of raising.
bool ReadLargeIntText(std::u16string_view text, int64_t& value) noexcept;
bool IsLargeIntString(std::u16string_view text);
// What TryStringToLargeInt accepts, within 32 bits (and not negative unless allowed).
bool IsIntegerString(std::u16string_view text, bool allowNegative = true);

// Floats: 15 significant digits, "." as decimal separator, "E" exponent for very
// large and very small magnitudes; "NAN", "INF", "-INF" (also read "+INF").
std::u16string FloatToSQL(double value);
bool TryStringToFloat(std::u16string_view text, double& value);
// TryStringToFloat, except that a text that passes the character test and is
// still no number ("1E") is refused like any other instead of raising.
bool ReadFloatText(std::u16string_view text, double& value);
bool IsFloatString(std::u16string_view text);

// Decimals (64-bit integers scaled by 10,000): "-", digits, "." and at least
// scale decimals when scale > 0 (12.5 at scale 2 is 12.50).
std::u16string CurrencyToSQL(int64_t value, int32_t scale = 0);
bool TryStringToCurrency(std::u16string_view text, int64_t& value);

// Dates: the year padded to at least 4 digits, "-", 2-digit month, "-", 2-digit day.
std::u16string DateToString(int32_t date);
bool TryStringToDate(std::u16string_view text, int32_t& date);
bool IsDateString(std::u16string_view text);

// Times: HH:MM, then :SS when seconds or milliseconds are not 0, then .ZZZ when
// milliseconds are not 0. Without militaryTime the hours run 12, 1 .. 11 and
// " AM" or " PM" follows. The reader takes both clocks; the digits after "." are
// a count of milliseconds (10:30:05.5 is 5 ms past 10:30:05).
std::u16string TimeToString(int32_t time, bool militaryTime = true);
bool TryStringToTime(std::u16string_view text, int32_t& time);
bool IsTimeString(std::u16string_view text);

// Timestamps: date, one blank, time.
std::u16string TimeStampToString(int64_t timeStamp, bool militaryTime = true);
bool TryStringToTimeStamp(std::u16string_view text, int64_t& timeStamp);
bool IsTimeStampString(std::u16string_view text);

// Intervals, by qualifier: 14 months as Year To Month are "1-02", 26 hours as
// Day To Minute "1 2:00", -90 seconds as Minute To Second "-1:30". A negative
// interval carries one leading "-" (also when its leading field is 0, as in
// "-0.500"). An invalid qualifier gives empty text and refuses every text.
std::u16string YearMonthIntervalToString(int32_t value, int32_t intervalType);
bool TryStringToYearMonthInterval(std::u16string_view text, int32_t intervalType, int32_t& value);
bool IsYearMonthIntervalString(std::u16string_view text, int32_t intervalType);
std::u16string DayTimeIntervalToString(int64_t value, int32_t intervalType);
bool TryStringToDayTimeInterval(std::u16string_view text, int32_t intervalType, int64_t& value);
bool IsDayTimeIntervalString(std::u16string_view text, int32_t intervalType);

// Character codes: "#" and a decimal number; the code is its low 16 bits.
bool TryStringToCharCode(std::u16string_view text, char16_t& code);
// With a leading "#" the rest, without one the whole text, is a number 0..65535.
bool IsCharCodeString(std::u16string_view text);

// Bytes: two upper-case hexadecimal digits per byte.
std::u16string BytesToHexString(std::span<const uint8_t> bytes);
bool HexStringToBytes(std::u16string_view text, TCVNBytes& bytes);
std::u16string ByteToHex(uint8_t value);
std::u16string IntegerToHex(uint32_t value);

// General number text: decimals with up to 4 decimals and trailing zeros dropped,
// floats with 15 significant digits; "." as separator (the engine uses no
// locale's separator).
std::u16string CurrencyToString(int64_t value);
std::u16string FloatToString(double value);

// General conversions that raise ECVNConversionError for text they cannot
// convert. They allow blanks around the number and a "+" sign; the integer
// conversions also read "$" or "0x" hexadecimal; StringToBoolean reads TRUE or
// FALSE ignoring case, or a number (0 is false).
int32_t StringToInteger(std::u16string_view text);
int64_t StringToLargeInt(std::u16string_view text);
int64_t StringToCurrency(std::u16string_view text);
double StringToFloat(std::u16string_view text);
bool StringToBoolean(std::u16string_view text);

// Numbers and Booleans in user forms (table import and export).
std::u16string FloatToFormattedStr(double value, char16_t decimalSeparator);
std::u16string CurrencyToFormattedStr(int64_t value, char16_t decimalSeparator);
// Trims blanks and line breaks; reads NAN, INF, +INF, -INF; false (value
// untouched) when the text is no number.
bool FormattedStrToFloat(std::u16string_view text, char16_t decimalSeparator, double& value);
// Not trimmed: false and 0 when the text is no number, a blank before or
// after it included.
bool FormattedStrToCurrency(std::u16string_view text, char16_t decimalSeparator, int64_t& value);

std::u16string BooleanToFormattedStr(bool value, std::u16string_view trueText, std::u16string_view falseText);
// Compares ignoring case and trailing blanks, the TRUE text first.
bool FormattedStrToBoolean(std::u16string_view text, std::u16string_view trueText,
                           std::u16string_view falseText, bool& value);

// Sizes: 1023B, 1KB, 1.5KB, 1MB ... TB, two decimals at most.
std::u16string FormatSize(int64_t byteCount);
// Elapsed seconds as months (31 days), weeks, days, hours, minutes and seconds,
// from the first non-zero part on: 3725 gives "1 Hour, 2 Minutes, 5 Seconds ".
std::u16string FormatDuration(int64_t seconds);

// Unit words of FormatDuration (" Week" keeps its leading blank).
extern const std::u16string_view DurationUnitNames[6];

}  // namespace cvn
