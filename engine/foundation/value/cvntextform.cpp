/*
 * Converts Booleans, numbers, dates, times, intervals, character codes, bytes, sizes and durations
 * to text, and reads most of them back. Number texts are narrowed to ASCII, split by ScanNumber
 * into sign, digits and power of ten, and finished by ConvertFloat or NumberToCurrency. Dates,
 * times and intervals are trimmed, cut at their separators and read element by element before the
 * calendar helpers combine the parts. Readers that return bool answer false for a text of another
 * form, though several raise ECVNConversionError for one that looks right but has no value; the
 * StringTo... readers raise for both. No mutable state is shared between calls.
 */
#include "engine/foundation/value/cvntextform.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "engine/foundation/base/cvnnumeric.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/time/cvndatetime.h"
#include "engine/foundation/time/cvninterval.h"
#include "engine/foundation/value/cvnnumbertextinternal.h"

namespace cvn {

using numbertext::ReadLargeIntResult;
using numbertext::TReadResult;
using numbertext::TryExactFloat;

ECVNConversionError::ECVNConversionError(std::u16string_view text, std::u16string_view kind)
    : ECVNException(TCVNErrorTemplate::Value,
                    {u"value", text, FormatStr(u"'%s' is not a valid %s value", {text, kind})}) {}

const std::u16string_view DurationUnitNames[6] = {u"Month", u" Week", u"Day", u"Hour", u"Minute", u"Second"};

namespace {

constexpr int32_t QualMonth = CVN_INTERVAL_MONTH;
constexpr int32_t QualYear = CVN_INTERVAL_YEAR;
constexpr int32_t QualYearToMonth = CVN_INTERVAL_YEAR_TO_MONTH;

// ASCII copy of a text for the number parsers; false when it holds anything else.
bool ToAscii(std::u16string_view text, std::string& out) {
  // Clearing first lets a caller reuse the string. When the result is false, out holds only the
  // characters before the first one above 0x7F, so it must not be used.
  out.clear();
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c > 0x7F) return false;
    out.push_back(static_cast<char>(c));
  }
  return true;
}

[[noreturn]] void RaiseConversion(std::u16string_view text, std::u16string_view what) {
  throw ECVNConversionError(text, what);
}

// Zero-copy forms of the trimming helpers for the readers, which only look at
// the text and never keep it.
std::u16string_view TrimViewChar(std::u16string_view text, char16_t c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

// Blanks around the text, then line breaks (CR LF pairs) around what is left.
std::u16string_view TrimViewBlanksAndLineBreaks(std::u16string_view text) {
  // The order counts: a blank inside the line breaks stays. A blank, CR LF, 5 gives "5", but CR
  // LF, a blank, 5 gives " 5".
  text = TrimViewChar(text, u' ');
  while (text.size() >= 2 && text[0] == u'\r' && text[1] == u'\n') text.remove_prefix(2);
  while (text.size() >= 2 && text[text.size() - 2] == u'\r' && text.back() == u'\n') text.remove_suffix(2);
  return text;
}

// Leading zeros go, but never the last character ("000" gives "0").
std::u16string_view StripViewLeadingZeros(std::u16string_view text) {
  while (text.size() > 1 && text.front() == u'0') text.remove_prefix(1);
  return text;
}

// Head := the text before the first separator, text := what follows it; without
// a separator the whole text is the head and nothing is left.
std::u16string_view SplitViewFirst(std::u16string_view& text, char16_t separator) {
  // Splitting "2024-05-17" at "-" returns "2024" and leaves "05-17" in text. A separator in last
  // place leaves an empty rest, since substr may start at size().
  const size_t pos = text.find(separator);
  std::u16string_view head = text.substr(0, pos);
  text = pos == std::u16string_view::npos ? std::u16string_view() : text.substr(pos + 1);
  return head;
}

// Width is a minimum and never cuts: 5 with width 3 appends "005", 12345 with width 2 appends
// "12345". Zero still writes one digit at width 0. The buffer suffices, as a 64-bit value has at
// most 20 digits.
void AppendPadded(std::u16string& out, uint64_t value, int width) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof(buf), value);
  for (int n = static_cast<int>(res.ptr - buf); n < width; ++n) out.push_back(u'0');
  out.append(buf, res.ptr);
}

// The negation is done in unsigned arithmetic, because the smallest int64_t has no positive
// counterpart; it gives 2^63 here.
uint64_t Magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

// A 32-bit integer element of a date, time or interval text (leading zeros dropped).
bool ReadIntegerElement(std::u16string_view text, bool allowNegative, int32_t& value) {
  // A refused element leaves 0 behind, not the caller's old value.
  value = 0;
  text = StripViewLeadingZeros(text);
  if (!IsIntegerString(text, allowNegative)) return false;
  int64_t v = 0;
  // The result can be ignored: IsIntegerString has just read the same text and found it within 32
  // bits, so the cast below loses nothing either.
  TryStringToLargeInt(text, v);
  value = static_cast<int32_t>(v);
  return true;
}

// The leading element of an interval text: decimal digits only, read in 64 bits
// with the interval's sign; false when the number does not fit.
bool ReadLeadingElement(std::u16string_view text, bool negative, int64_t& value) {
  // The caller has already removed the sign, so a "-" here is refused like any other character
  // that is no digit.
  if (text.empty()) return false;
  std::string s;
  for (char16_t c : text) {
    if (!IsDigitChar(c)) return false;
    s.push_back(static_cast<char>(c));
  }
  uint64_t magnitude = 0;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (res.ec != std::errc()) return false;
  // Negative numbers reach one further than positive ones: 9223372036854775808 is accepted with
  // negative set and refused without it.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  if (magnitude > limit) return false;
  // Subtracting from zero in unsigned arithmetic gives the right bit pattern even for 2^63, where
  // negating a signed value would overflow.
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// ---- decimal numbers ----

enum class TDecimalStatus { Ok, Syntax, Overflow };

// The general number grammar: [blanks] [sign] digits [. digits] [E [sign] digits]
// [blanks], at least one mantissa digit. Fills the pieces the converters need.
struct TNumberText {
  // The sign is kept apart from the digits, so rounding works on the magnitude and "-0" can still
  // become a negative zero in ConvertFloat.
  bool Negative = false;
  std::string Digits;      // mantissa digits, the decimal point removed
  int64_t PointShift = 0;  // value = Digits x 10^PointShift
};

// Out must be a fresh TNumberText: digits are appended to it, and Negative is written only when a
// sign is found. The flags narrow the grammar for the stricter callers; a leading "-" is allowed
// in every case. "-12.50E1" gives Negative, Digits "1250" and PointShift 1 - 2 = -1.
bool ScanNumber(std::string_view s, bool allowBlanks, bool allowPlus, bool allowExponent, TNumberText& out) {
  size_t i = 0;
  size_t end = s.size();
  if (allowBlanks) {
    while (i < end && s[i] == ' ') ++i;
    while (end > i && s[end - 1] == ' ') --end;
  }
  if (i < end && (s[i] == '-' || (allowPlus && s[i] == '+'))) out.Negative = s[i++] == '-';
  size_t fractionDigits = 0;
  bool point = false;
  bool anyDigit = false;
  for (; i < end; ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      out.Digits.push_back(c);
      anyDigit = true;
      if (point) ++fractionDigits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      // A second point or any other character ends the mantissa; unless it starts an exponent, the
      // test for i != end further down refuses the text.
      break;
    }
  }
  // "1." and ".5" both pass, while ".", "-" and the empty text have no digit and fail.
  if (!anyDigit) return false;
  int64_t exponent = 0;
  if (i < end && allowExponent && (s[i] == 'E' || s[i] == 'e')) {
    ++i;
    bool negativeExponent = false;
    if (i < end && (s[i] == '+' || s[i] == '-')) negativeExponent = s[i++] == '-';
    if (i == end) return false;
    for (; i < end; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      // The exponent stops growing once it reaches 1,000,000, so it is at most 9,999,999 and
      // cannot overflow however many digits follow. Those digits are still checked.
      if (exponent < 1000000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (i != end) return false;
  out.PointShift = exponent - static_cast<int64_t>(fractionDigits);
  return true;
}

// The scanned number as a decimal scaled by 10,000, rounded half away from zero.
TDecimalStatus NumberToCurrency(const TNumberText& n, int64_t& value) {
  // Dropping leading zeros makes digits.size() the count of significant digits, on which the
  // rounding position below depends.
  std::string_view digits = n.Digits;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // Four is added because the result counts ten-thousandths. "1.23456" has Digits 123456 and
  // PointShift -5, so shift is -1: one digit is dropped, 12345 is kept, and the dropped 6 rounds
  // it up to 12346, that is 1.2346.
  const int64_t shift = n.PointShift + 4;
  __int128 acc = 0;
  // The accumulator is tested after every step, so it is at most 2^100 before the next one, and
  // ten times that plus a digit still fits in 128 bits.
  constexpr __int128 Limit = static_cast<__int128>(1) << 100;
  bool roundUp = false;
  if (shift >= 0) {
    for (char c : digits) {
      acc = acc * 10 + (c - '0');
      if (acc > Limit) return TDecimalStatus::Overflow;
    }
    // The test for zero matters with large exponents: "0E9999999" would otherwise loop millions of
    // times, whereas any other number soon passes the limit.
    for (int64_t k = 0; k < shift && acc != 0; ++k) {
      acc *= 10;
      if (acc > Limit) return TDecimalStatus::Overflow;
    }
  } else {
    const int64_t drop = -shift;
    const int64_t keep = static_cast<int64_t>(digits.size()) - drop;
    for (int64_t k = 0; k < keep; ++k) {
      acc = acc * 10 + (digits[k] - '0');
      if (acc > Limit) return TDecimalStatus::Overflow;
    }
    // Only the first dropped digit decides. With keep 0, "0.00005" has the single digit 5 just
    // behind the last place and gives 0.0001. With keep below 0, as in "0.000009", at least one
    // zero lies between, so nothing is rounded up.
    if (keep >= 0 && keep < static_cast<int64_t>(digits.size())) roundUp = digits[keep] >= '5';
  }
  // The sign follows the rounding, which turns rounding up the magnitude into rounding away from
  // zero for negative numbers too.
  if (roundUp) ++acc;
  if (n.Negative) acc = -acc;
  if (acc > std::numeric_limits<int64_t>::max() || acc < std::numeric_limits<int64_t>::min())
    return TDecimalStatus::Overflow;
  value = static_cast<int64_t>(acc);
  return TDecimalStatus::Ok;
}

// The general float conversion on ASCII text of the number grammar. A magnitude
// too small for a double reads as 0; one too large is no number.
// The text FloatToSQL writes for the largest finite doubles.
constexpr long double kLargestWrittenDouble = 1.79769313486232e308L;

// ScanNumber decides what is a number; from_chars then converts the rebuilt text, such as
// "1250e-1" for "125.0" written as "12.50E1". The value is assigned only on success.
bool ConvertFloat(std::string_view s, bool allowBlanks, bool allowPlus, double& value) {
  TNumberText n;
  if (!ScanNumber(s, allowBlanks, allowPlus, true, n)) return false;
  // Rebuild a clean text for from_chars (it takes no "+" and no blanks).
  std::string clean = n.Digits + "e" + std::to_string(n.PointShift);
  double v = 0;
  const auto res = std::from_chars(clean.data(), clean.data() + clean.size(), v);
  if (res.ptr != clean.data() + clean.size()) return false;
  // The same error code stands for too large and too small, so the size is worked out from the
  // digits.
  if (res.ec == std::errc::result_out_of_range) {
    const size_t firstNonZero = n.Digits.find_first_not_of('0');
    // Counts the significant digits before the decimal point. "1E400" gives 1 + 400 = 401 and is
    // too large; "1E-400" gives 1 - 400 = -399 and becomes 0.
    const int64_t magnitude =
        static_cast<int64_t>(n.Digits.size() -
                             (firstNonZero == std::string::npos ? n.Digits.size() : firstNonZero)) +
        n.PointShift;
    if (firstNonZero != std::string::npos && magnitude > 0) {
      // The largest doubles are written as 1.79769313486232E308 (15 digits),
      // just above the largest double: that text reads back as it.
      const long double wide = std::strtold(clean.c_str(), nullptr);
      // Written as a negated comparison so that infinity and any unordered result are refused as
      // well. "1.8E308" fails here, while a number between the largest double and the limit
      // becomes the largest double.
      if (!(wide <= kLargestWrittenDouble)) return false;
      v = std::numeric_limits<double>::max();
    } else {
      v = 0;
    }
  } else if (res.ec != std::errc()) {
    return false;
  }
  // Negating the finished double keeps the sign of zero: "-0" reads as negative zero.
  value = n.Negative ? -v : v;
  return true;
}

double SpecialFloat(uint64_t bits) { return std::bit_cast<double>(bits); }

// NAN, INF, +INF, -INF ignoring case.
bool TrySpecialFloat(std::u16string_view text, double& value) {
  if (SameTextIgnoreCase(text, u"NAN")) {
    // A fixed bit pattern gives every NAN text the same quiet NaN, with the sign bit set.
    value = SpecialFloat(0xFFF8000000000000ULL);
    return true;
  }
  if (SameTextIgnoreCase(text, u"INF") || SameTextIgnoreCase(text, u"+INF")) {
    value = SpecialFloat(0x7FF0000000000000ULL);
    return true;
  }
  if (SameTextIgnoreCase(text, u"-INF")) {
    value = SpecialFloat(0xFFF0000000000000ULL);
    return true;
  }
  return false;
}

// The general integer conversion: blanks, sign, "$" or "0x" hexadecimal.
bool ConvertInteger(std::u16string_view text, int64_t minValue, int64_t maxValue, uint64_t hexMax,
                    int64_t& value) {
  // The limits and hexMax must describe the same width, since hexMax also selects how hexadecimal
  // is read. The value is assigned only on success.
  std::string s;
  if (!ToAscii(TrimViewChar(text, u' '), s) || s.empty()) return false;
  size_t i = 0;
  bool negative = false;
  if (s[i] == '-' || s[i] == '+') negative = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Refuses a prefix with nothing behind it and a second sign, as in "$", "+-5" and "$-1".
  if (i == s.size() || s[i] == '+' || s[i] == '-') return false;
  uint64_t magnitude = 0;
  const auto res = std::from_chars(s.data() + i, s.data() + s.size(), magnitude, base);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return false;
  int64_t v = 0;
  if (base == 16) {
    // Hexadecimal reads the bit pattern of the target width.
    if (magnitude > hexMax) return false;
    // "$FFFFFFFF" is -1 for a 32-bit target and 4294967295 for a 64-bit one.
    v = hexMax == std::numeric_limits<uint32_t>::max()
            ? static_cast<int32_t>(static_cast<uint32_t>(magnitude))
            : static_cast<int64_t>(magnitude);
    if (negative) {
      // The smallest int64_t cannot be negated, so "-$8000000000000000" is refused before the sign
      // is applied.
      if (v == std::numeric_limits<int64_t>::min()) return false;
      v = -v;
    }
  } else {
    if (negative) {
      // One more than maxValue is allowed, so that the smallest value of the type can be read.
      if (magnitude > static_cast<uint64_t>(maxValue) + 1) return false;
      v = static_cast<int64_t>(0 - magnitude);
    } else {
      if (magnitude > static_cast<uint64_t>(maxValue)) return false;
      v = static_cast<int64_t>(magnitude);
    }
  }
  // Still needed after the checks above: with a 32-bit target "-$80000000" becomes 2147483648 when
  // negated, one beyond the maximum.
  if (v < minValue || v > maxValue) return false;
  value = v;
  return true;
}

void AppendTime(std::u16string& out, int32_t time, bool militaryTime) {
  const TCVNTimeParts p = TimeToParts(time);
  int32_t hour = p.Hour;
  // Taken before the hour is turned into its 12-hour form, after which 1 and 13 would look alike.
  // Hour 0 becomes 12 AM and hour 13 becomes 01 PM.
  const bool pm = hour >= 12;
  if (!militaryTime) {
    if (hour == 0)
      hour = 12;
    else if (hour > 12)
      hour -= 12;
  }
  auto two = [&out](int32_t v) {
    if (v < 0) out.push_back(u'-');
    AppendPadded(out, Magnitude(v), 2);
  };
  two(hour);
  out.push_back(u':');
  two(p.Minute);
  // Seconds are left out only when the milliseconds are zero too, because the fraction needs them
  // in front: "09:05", but "09:05:00.250".
  if (p.Second != 0 || p.MSecond != 0) {
    out.push_back(u':');
    two(p.Second);
  }
  if (p.MSecond != 0) {
    out.push_back(u'.');
    if (p.MSecond < 0) out.push_back(u'-');
    AppendPadded(out, Magnitude(p.MSecond), 3);
  }
  if (!militaryTime) out.append(pm ? u" PM" : u" AM");
}

struct TDayTimeElement {
  int32_t Flag;
  char16_t Separator;  // what ends this element in the text (and starts the next)
  int Width;           // digits when not leading
};

// Rows run from days down to milliseconds, and their index must match the fields arrays of the two
// day-time interval functions. Each flag is a bit of the interval qualifier. Width 0 leaves hours
// after days unpadded: 1 day, 5 hours, 7 minutes, 9 seconds and 30 milliseconds read "1
// 5:07:09.030".
constexpr TDayTimeElement DayTimeElements[5] = {
    {128, u' ', 0}, {64, u':', 0}, {32, u':', 2}, {16, u'.', 2}, {8, 0, 3}};

}  // namespace

// ---- Booleans and integers ----

std::u16string BooleanToString(bool value) { return value ? u"TRUE" : u"FALSE"; }

// The whole text must match apart from case; blanks are not trimmed, and value stays as it was
// when neither word matches.
bool TryStringToBoolean(std::u16string_view text, bool& value) {
  if (SameTextIgnoreCase(text, u"TRUE")) {
    value = true;
    return true;
  }
  if (SameTextIgnoreCase(text, u"FALSE")) {
    value = false;
    return true;
  }
  return false;
}

// Writes no terminator and returns the length. The caller must provide room for 20 units, the
// length of -9223372036854775808.
size_t WriteLargeIntText(int64_t value, char16_t* buffer) noexcept {
  char digits[24];
  const auto res = std::to_chars(digits, digits + sizeof(digits), value);
  const size_t n = static_cast<size_t>(res.ptr - digits);
  for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<char16_t>(digits[i]);
  return n;
}

std::u16string IntegerToString(int32_t value) { return LargeIntToString(value); }

std::u16string LargeIntToString(int64_t value) {
  char16_t buffer[NumberTextCapacity];
  return std::u16string(buffer, WriteLargeIntText(value, buffer));
}

// Texts of numbers are short: the float reader narrows them into a buffer on
// the stack while checking them, and only a longer text takes the heap.
class TNarrowBuffer {
 public:
  // Up to 64 characters stay in the object itself; beyond that FData is pointed at the heap block.
  explicit TNarrowBuffer(size_t size) {
    if (size > sizeof(FLocal)) {
      FHeap = std::make_unique<char[]>(size);
      FData = FHeap.get();
    }
  }
  // FData may point into the object's own FLocal, so a copied pointer would refer to the buffer of
  // the other object.
  TNarrowBuffer(const TNarrowBuffer&) = delete;
  TNarrowBuffer& operator=(const TNarrowBuffer&) = delete;
  char* Data() noexcept { return FData; }

 private:
  char FLocal[64];
  std::unique_ptr<char[]> FHeap;
  char* FData = FLocal;
};

// There are three outcomes: a number returns true, a refused text returns false, and a text
// classed as NoValue raises. ReadLargeIntText answers false for the last two and never throws.
bool TryStringToLargeInt(std::u16string_view text, int64_t& value) {
  const TReadResult result = ReadLargeIntResult(text, value);
  if (result == TReadResult::NoValue) [[unlikely]]
    RaiseConversion(text, u"integer");
  return result == TReadResult::Ok;
}

bool ReadLargeIntText(std::u16string_view text, int64_t& value) noexcept {
  return ReadLargeIntResult(text, value) == TReadResult::Ok;
}

bool IsLargeIntString(std::u16string_view text) {
  int64_t v = 0;
  return ReadLargeIntText(text, v);
}

// Reads in 64 bits first, so that a number just outside the 32-bit range, such as 2147483648, is
// recognised and refused by the range test.
bool IsIntegerString(std::u16string_view text, bool allowNegative) {
  int64_t v = 0;
  if (!ReadLargeIntText(text, v)) return false;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
  return allowNegative || v >= 0;
}

// ---- floats and decimals ----

size_t WriteFloatText(double value, char16_t* buffer) noexcept {
  auto copy = [buffer](std::u16string_view text) {
    std::copy(text.begin(), text.end(), buffer);
    return text.size();
  };
  if (std::isnan(value)) return copy(u"NAN");
  if (std::isinf(value)) return copy(value > 0 ? u"INF" : u"-INF");
  // Negative zero compares equal to 0 as well, so it is written without a sign.
  if (value == 0) return copy(u"0");
  // Fifteen significant digits: one before the point and fourteen after it.
  char sci[32];
  // The exponent is taken from the rounded text, so a carry is already in it: 999999999999999.9
  // rounds to 1.00000000000000e+15 and is written as "1E15".
  const auto res = std::to_chars(sci, sci + sizeof(sci), std::fabs(value), std::chars_format::scientific, 14);
  const char* const ePos = std::find(sci, res.ptr, 'e');
  char digits[16];
  int digitCount = 0;
  for (const char* p = sci; p < ePos && digitCount < 16; ++p)
    if (*p != '.') digits[digitCount++] = *p;
  int exponent = 0;
  const char* exponentText = ePos + 1;
  // from_chars accepts a minus but no plus, so the plus of "e+02" is skipped.
  if (exponentText < res.ptr && *exponentText == '+') ++exponentText;
  std::from_chars(exponentText, res.ptr, exponent);
  while (digitCount > 1 && digits[digitCount - 1] == '0') --digitCount;

  // At most a sign, "0.", four zeros and fifteen digits (22 units), or a sign,
  // a mantissa of fifteen digits with its point and an exponent (22 units).
  char16_t* const out = buffer;
  int n = 0;
  auto put = [out, &n](const char* from, int count) {
    for (int i = 0; i < count; ++i) out[n++] = static_cast<char16_t>(from[i]);
  };
  if (value < 0) out[n++] = '-';
  // Plain notation covers magnitudes from 0.00001 up to below 10^15; anything else gets an
  // exponent.
  if (exponent >= -5 && exponent < 15) {
    if (exponent >= 0) {
      const int intDigits = exponent + 1;
      // All digits lie before the point, and zeros fill the rest: 1200 has digits 12 and exponent
      // 3, so two zeros follow. For 1234.5 the digits 12345 are cut after the fourth.
      if (digitCount <= intDigits) {
        put(digits, digitCount);
        for (int i = digitCount; i < intDigits; ++i) out[n++] = '0';
      } else {
        put(digits, intDigits);
        out[n++] = '.';
        put(digits + intDigits, digitCount - intDigits);
      }
    } else {
      out[n++] = '0';
      out[n++] = '.';
      // 0.00012 has digits 12 and exponent -4, which makes three zeros after the point.
      for (int i = 0; i < -exponent - 1; ++i) out[n++] = '0';
      put(digits, digitCount);
    }
  } else {
    out[n++] = digits[0];
    if (digitCount > 1) {
      out[n++] = '.';
      put(digits + 1, digitCount - 1);
    }
    // The exponent carries neither a plus nor leading zeros: "1E15", "1.5E-7".
    out[n++] = 'E';
    char exponentDigits[8];
    const auto written = std::to_chars(exponentDigits, exponentDigits + sizeof(exponentDigits), exponent);
    put(exponentDigits, static_cast<int>(written.ptr - exponentDigits));
  }
  return static_cast<size_t>(n);
}

// Fifteen significant digits do not tell all doubles apart: 0.1 + 0.2 is written as "0.3", so
// reading the text back can give a neighbouring value.
std::u16string FloatToSQL(double value) {
  char16_t buffer[NumberTextCapacity];
  return std::u16string(buffer, WriteFloatText(value, buffer));
}

namespace {

// The float reader for what TryExactFloat leaves: the special values, and
// one pass that checks the characters and narrows them for the general reader.
[[gnu::noinline]] TReadResult ReadGeneralFloat(std::u16string_view t, double& value) {
  // The special words have three or four characters, so other lengths skip the comparisons.
  if ((t.size() == 3 || t.size() == 4) && TrySpecialFloat(t, value)) return TReadResult::Ok;
  if (t.empty()) return TReadResult::Refused;
  TNarrowBuffer buffer(t.size());
  char* const s = buffer.Data();
  bool point = false;
  bool exponent = false;
  bool exponentSign = false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char16_t c = t[i];
    // Storing before checking does no harm: a character that loses bits here is refused further
    // down in this same pass.
    s[i] = static_cast<char>(c);
    if (c >= u'0' && c <= u'9') continue;
    if (i == 0 && c == u'-') continue;
    if (c == u'.' && !point) {
      point = true;
      continue;
    }
    if ((c == u'E' || c == u'e') && !exponent) {
      exponent = true;
      continue;
    }
    // This pass only counts signs and points and leaves their position to ConvertFloat. "1E5+3"
    // therefore gets through and ends as NoValue, while a leading "+" is refused here.
    if ((c == u'+' || c == u'-') && exponent && !exponentSign) {
      exponentSign = true;
      continue;
    }
    return TReadResult::Refused;
  }
  double v = 0;
  // NoValue marks a text made of the right characters that is still no double, such as "-", "1E"
  // or "1E999"; TryStringToFloat turns it into an error.
  if (!ConvertFloat(std::string_view(s, t.size()), false, false, v)) return TReadResult::NoValue;
  value = v;
  return TReadResult::Ok;
}

// Comparing both ends with a blank is enough to skip trimming, because CR and LF have lower codes
// than a blank. Both paths must see the same trimmed text.
[[gnu::always_inline]] inline TReadResult ReadFloatResult(std::u16string_view text, double& value) {
  // Most texts have nothing to trim.
  const std::u16string_view t =
      !text.empty() && text.front() > u' ' && text.back() > u' ' ? text : TrimViewBlanksAndLineBreaks(text);
  if (TryExactFloat(t, value)) [[likely]]
    return TReadResult::Ok;
  return ReadGeneralFloat(t, value);
}

}  // namespace

// Returns false for a character outside the number form but raises for NoValue; ReadFloatText
// returns false in both cases.
bool TryStringToFloat(std::u16string_view text, double& value) {
  const TReadResult result = ReadFloatResult(text, value);
  if (result == TReadResult::NoValue) [[unlikely]]
    RaiseConversion(TrimViewBlanksAndLineBreaks(text), u"floating point");
  return result == TReadResult::Ok;
}

bool ReadFloatText(std::u16string_view text, double& value) {
  return ReadFloatResult(text, value) == TReadResult::Ok;
}

bool IsFloatString(std::u16string_view text) {
  double v = 0;
  return TryStringToFloat(text, v);
}

// The value counts ten-thousandths. Width shrinks together with the trailing zeros, which keeps
// the leading zeros of the fraction: 12500 gives "1.25", and 50 gives fraction 5 with width 3, so
// "0.005".
std::u16string CurrencyToString(int64_t value) {
  const uint64_t magnitude = Magnitude(value);
  std::u16string out = value < 0 ? u"-" : u"";
  AppendPadded(out, magnitude / 10000, 1);
  uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    int width = 4;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --width;
    }
    out.push_back(u'.');
    AppendPadded(out, fraction, width);
  }
  return out;
}

std::u16string CurrencyToSQL(int64_t value, int32_t scale) {
  std::u16string text = CurrencyToString(value);
  return scale > 0 ? PadDecimals(text, scale, u".") : text;
}

bool TryStringToCurrency(std::u16string_view text, int64_t& value) {
  // A character outside the form, a blank or an exponent included, returns false. A text that
  // passes the loop but has no digits, such as "-", or that exceeds the range, raises.
  if (text.empty()) return false;
  bool point = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (IsDigitChar(c) || (i == 0 && c == u'-')) continue;
    if (c == u'.' && !point) {
      point = true;
      continue;
    }
    return false;
  }
  std::string s;
  ToAscii(text, s);
  TNumberText n;
  int64_t v = 0;
  if (!ScanNumber(s, false, false, false, n) || NumberToCurrency(n, v) != TDecimalStatus::Ok)
    RaiseConversion(text, u"currency");
  value = v;
  return true;
}

std::u16string FloatToString(double value) { return FloatToSQL(value); }

// ---- general conversions ----

int32_t StringToInteger(std::u16string_view text) {
  // Takes blanks, a sign and hexadecimal, unlike the stricter Try reader. Hexadecimal is read as a
  // 32-bit pattern, so "$FFFFFFFF" gives -1.
  int64_t v = 0;
  if (!ConvertInteger(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                      std::numeric_limits<uint32_t>::max(), v))
    RaiseConversion(text, u"integer");
  return static_cast<int32_t>(v);
}

int64_t StringToLargeInt(std::u16string_view text) {
  int64_t v = 0;
  if (!ConvertInteger(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                      std::numeric_limits<uint64_t>::max(), v))
    RaiseConversion(text, u"integer");
  return v;
}

int64_t StringToCurrency(std::u16string_view text) {
  // Accepts blanks, a plus and an exponent, which TryStringToCurrency does not. "1.5E2" has digits
  // 15 and PointShift 1; with the four places added that makes 1500000, that is 150.0000.
  std::string s;
  TNumberText n;
  int64_t v = 0;
  if (!ToAscii(text, s) || !ScanNumber(s, true, true, true, n) ||
      NumberToCurrency(n, v) != TDecimalStatus::Ok)
    RaiseConversion(text, u"floating point");
  return v;
}

// Takes numbers only: the words NAN and INF have no digits for ScanNumber and raise.
double StringToFloat(std::u16string_view text) {
  std::string s;
  double v = 0;
  if (!ToAscii(text, s) || !ConvertFloat(s, true, true, v)) RaiseConversion(text, u"floating point");
  return v;
}

// The words are tried first, then any number, where zero is false: "2" gives true, " 0.0 " false.
// A number too small for a double reads as 0 and so counts as false.
bool StringToBoolean(std::u16string_view text) {
  bool b = false;
  if (TryStringToBoolean(text, b)) return b;
  std::string s;
  double v = 0;
  if (ToAscii(text, s) && ConvertFloat(s, true, true, v)) return v != 0;
  RaiseConversion(text, u"boolean");
}

// ---- dates and times ----

std::u16string DateToString(int32_t date) {
  const TCVNDateParts p = DateToParts(date);
  std::u16string out;
  AppendPadded(out, static_cast<uint64_t>(p.Year), 4);
  out.push_back(u'-');
  AppendPadded(out, static_cast<uint64_t>(p.Month), 2);
  out.push_back(u'-');
  AppendPadded(out, static_cast<uint64_t>(p.Day), 2);
  return out;
}

// Date is 0 after a text that fails at the splitting or reading stage. The day is everything
// behind the second dash. Leading zeros are optional, as ReadIntegerElement drops them, so
// "2024-5-7" and "2024-05-07" give the same parts.
bool TryStringToDate(std::u16string_view text, int32_t& date) {
  date = 0;
  std::u16string_view rest = TrimViewBlanksAndLineBreaks(text);
  const std::u16string_view yearText = SplitViewFirst(rest, u'-');
  const std::u16string_view monthText = SplitViewFirst(rest, u'-');
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  if (!ReadIntegerElement(yearText, true, year) || !ReadIntegerElement(monthText, true, month) ||
      !ReadIntegerElement(rest, true, day))
    return false;
  return PartsToDate(year, month, day, false, date);
}

bool IsDateString(std::u16string_view text) {
  int32_t d = 0;
  return TryStringToDate(text, d);
}

std::u16string TimeToString(int32_t time, bool militaryTime) {
  std::u16string out;
  AppendTime(out, time, militaryTime);
  return out;
}

bool TryStringToTime(std::u16string_view text, int32_t& time) {
  time = 0;
  std::u16string_view rest = TrimViewBlanksAndLineBreaks(text);
  // Empty parts count 0, but a text with no part at all is no time.
  if (rest.empty()) return false;
  const std::u16string_view hourText = SplitViewFirst(rest, u':');
  std::u16string_view minuteText;
  std::u16string_view secondText;
  std::u16string_view msecondText;
  // Without a second colon there are no seconds, and a blank ends the minutes: "9:30 PM" gives
  // hour "9", minutes "30" and leaves "PM". A plain "9" leaves every other part empty and means
  // 9:00.
  if (rest.find(u':') == std::u16string_view::npos) {
    minuteText = SplitViewFirst(rest, u' ');
  } else {
    minuteText = SplitViewFirst(rest, u':');
    // The point is looked for only after the minutes. The digits behind it are read as a whole
    // number of milliseconds, matching the three digits AppendTime writes.
    if (rest.find(u'.') == std::u16string_view::npos) {
      secondText = SplitViewFirst(rest, u' ');
    } else {
      secondText = SplitViewFirst(rest, u'.');
      msecondText = SplitViewFirst(rest, u' ');
    }
  }
  // What is left must be exactly AM or PM. Two blanks before it leave one at its front, and the
  // text is refused.
  const std::u16string_view marker = rest;
  const bool am = !marker.empty() && SameTextIgnoreCase(marker, u"AM") && marker.size() == 2;
  const bool pm = !marker.empty() && SameTextIgnoreCase(marker, u"PM") && marker.size() == 2;
  if (!marker.empty() && !am && !pm) return false;
  int32_t parts[4] = {0, 0, 0, 0};
  const std::u16string_view texts[4] = {hourText, minuteText, secondText, msecondText};
  // An empty part keeps its 0, while a part that is present must be a number.
  for (int i = 0; i < 4; ++i)
    if (!texts[i].empty() && !ReadIntegerElement(texts[i], true, parts[i])) return false;
  // 12 AM is hour 0 and 12 PM stays 12; the other PM hours move up by 12, so 1 PM becomes 13.
  if (am && parts[0] == 12) parts[0] = 0;
  if (pm && parts[0] != 12) parts[0] += 12;
  return PartsToTime(parts[0], parts[1], parts[2], parts[3], time);
}

bool IsTimeString(std::u16string_view text) {
  int32_t t = 0;
  return TryStringToTime(text, t);
}

std::u16string TimeStampToString(int64_t timeStamp, bool militaryTime) {
  std::u16string out = DateToString(TimeStampToDate(timeStamp));
  out.push_back(u' ');
  AppendTime(out, TimeStampToTime(timeStamp), militaryTime);
  return out;
}

// Only the first blank splits date from time, so a marker stays with the time: "2024-05-17 9:30
// PM" leaves "9:30 PM". A date alone stands for its midnight, as time stays 0.
bool TryStringToTimeStamp(std::u16string_view text, int64_t& timeStamp) {
  timeStamp = 0;
  std::u16string_view rest = TrimViewBlanksAndLineBreaks(text);
  const std::u16string_view dateText = SplitViewFirst(rest, u' ');
  int32_t date = 0;
  int32_t time = 0;
  if (dateText.empty() || !TryStringToDate(dateText, date)) return false;
  if (!rest.empty() && !TryStringToTime(rest, time)) return false;
  timeStamp = DateToTimeStamp(date) + time;
  return true;
}

bool IsTimeStampString(std::u16string_view text) {
  int64_t t = 0;
  return TryStringToTimeStamp(text, t);
}

// ---- intervals ----

std::u16string YearMonthIntervalToString(int32_t value, int32_t intervalType) {
  const TCVNYearMonthParts p = YearMonthIntervalToParts(value, intervalType);
  std::u16string out;
  switch (intervalType) {
    case QualMonth:
      if (p.Months < 0) out.push_back(u'-');
      AppendPadded(out, Magnitude(p.Months), 1);
      break;
    case QualYear:
      if (p.Years < 0) out.push_back(u'-');
      AppendPadded(out, Magnitude(p.Years), 1);
      break;
    case QualYearToMonth:
      // One sign covers the whole interval. Both parts are tested because the years may be 0:
      // minus three months reads "-0-03".
      if (p.Years < 0 || p.Months < 0) out.push_back(u'-');
      AppendPadded(out, Magnitude(p.Years), 1);
      out.push_back(u'-');
      AppendPadded(out, Magnitude(p.Months), 2);
      break;
    default:
      break;
  }
  return out;
}

bool TryStringToYearMonthInterval(std::u16string_view text, int32_t intervalType, int32_t& value) {
  value = 0;
  std::u16string_view t = TrimViewBlanksAndLineBreaks(text);
  // With a single field the minus belongs to the number itself, so the element is read with
  // negatives allowed.
  if (intervalType == QualMonth || intervalType == QualYear) {
    int32_t n = 0;
    if (!ReadIntegerElement(t, true, n)) return false;
    return TryPartsToYearMonthInterval(intervalType == QualYear ? n : 0, intervalType == QualMonth ? n : 0,
                                       value);
  }
  if (intervalType != QualYearToMonth) return false;
  // The sign belongs to the whole interval.
  const bool negative = !t.empty() && t.front() == u'-';
  // The minus has to go before the split, since "-" also separates years from months. "-1-02"
  // becomes 1 and 02, and each then takes the sign: -1 and -2.
  if (negative) t.remove_prefix(1);
  const std::u16string_view yearText = SplitViewFirst(t, u'-');
  int32_t years = 0;
  int32_t months = 0;
  if (!ReadIntegerElement(yearText, false, years) || !ReadIntegerElement(t, false, months)) return false;
  // A 64-bit sign makes the products below 64-bit as well, so they cannot overflow.
  const int64_t sign = negative ? -1 : 1;
  return TryPartsToYearMonthInterval(sign * years, sign * months, value);
}

bool IsYearMonthIntervalString(std::u16string_view text, int32_t intervalType) {
  int32_t v = 0;
  return TryStringToYearMonthInterval(text, intervalType, v);
}

std::u16string DayTimeIntervalToString(int64_t value, int32_t intervalType) {
  if (!IsValidDayTimeQualifier(intervalType)) return {};
  const TCVNDayTimeParts p = DayTimeIntervalToParts(value, intervalType);
  const int64_t fields[5] = {p.Days, p.Hours, p.Minutes, p.Seconds, p.MSeconds};
  bool negative = false;
  // Any negative field makes the whole interval negative, because the leading fields may be 0; the
  // fields themselves are written as magnitudes.
  for (int64_t f : fields) negative = negative || f < 0;
  std::u16string out = negative ? u"-" : u"";
  bool first = true;
  for (int i = 0; i < 5; ++i) {
    if ((intervalType & DayTimeElements[i].Flag) == 0) continue;
    // The separator belongs to the row before, which is the element last written as long as the
    // qualifier's flags form a run without gaps.
    if (!first) out.push_back(DayTimeElements[i - 1].Separator);
    AppendPadded(out, Magnitude(fields[i]), first ? 1 : DayTimeElements[i].Width);
    first = false;
  }
  return out;
}

bool TryStringToDayTimeInterval(std::u16string_view text, int32_t intervalType, int64_t& value) {
  value = 0;
  if (!IsValidDayTimeQualifier(intervalType)) return false;
  std::u16string_view t = TrimViewBlanksAndLineBreaks(text);
  // The sign belongs to the whole interval; the leading element reads in 64 bits.
  const bool negative = !t.empty() && t.front() == u'-';
  if (negative) t.remove_prefix(1);
  const int64_t sign = negative ? -1 : 1;
  int64_t fields[5] = {0, 0, 0, 0, 0};
  int last = 0;
  // Finds the smallest unit in the qualifier. That element takes all the remaining text instead of
  // being cut at a separator, so anything left over makes it fail.
  for (int i = 0; i < 5; ++i)
    if (intervalType & DayTimeElements[i].Flag) last = i;
  bool first = true;
  for (int i = 0; i <= last; ++i) {
    if ((intervalType & DayTimeElements[i].Flag) == 0) continue;
    const std::u16string_view element = i == last ? t : SplitViewFirst(t, DayTimeElements[i].Separator);
    if (first) {
      // Only the leading element may be large, so it is read in 64 bits with the sign already
      // applied; the others are 32-bit numbers multiplied by it. With hours and minutes, "-1:30"
      // gives -1 and -30.
      if (!ReadLeadingElement(element, negative, fields[i])) return false;
      first = false;
    } else {
      int32_t v = 0;
      if (!ReadIntegerElement(element, false, v)) return false;
      fields[i] = sign * v;
    }
  }
  return TryPartsToDayTimeInterval({fields[0], fields[1], fields[2], fields[3], fields[4]}, value);
}

bool IsDayTimeIntervalString(std::u16string_view text, int32_t intervalType) {
  int64_t v = 0;
  return TryStringToDayTimeInterval(text, intervalType, v);
}

// ---- character codes and bytes ----

bool TryStringToCharCode(std::u16string_view text, char16_t& code) {
  if (text.empty() || text.front() != u'#') return false;
  int64_t v = 0;
  if (!TryStringToLargeInt(text.substr(1), v)) return false;
  // Only the low 16 bits are kept: "#65" gives the code of "A", and so does "#65601", since 65601
  // - 65536 = 65. IsCharCodeString instead limits the number to 65535 and accepts it without the
  // "#".
  code = static_cast<char16_t>(static_cast<uint64_t>(v) & 0xFFFF);
  return true;
}

bool IsCharCodeString(std::u16string_view text) {
  if (!text.empty() && text.front() == u'#') text.remove_prefix(1);
  int64_t v = 0;
  return ReadLargeIntText(text, v) && v >= 0 && v <= 65535;
}

std::u16string BytesToHexString(std::span<const uint8_t> bytes) {
  static constexpr char16_t Hex[] = u"0123456789ABCDEF";
  std::u16string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(Hex[b >> 4]);
    out.push_back(Hex[b & 0xF]);
  }
  return out;
}

bool HexStringToBytes(std::u16string_view text, TCVNBytes& bytes) {
  if (text.size() % 2 != 0) return false;
  // The bytes are built aside and moved out at the end, so the caller's bytes are untouched when
  // the text is refused or an error is raised. An empty text gives no bytes and succeeds.
  TCVNBytes result(text.size() / 2);
  auto nibble = [](char16_t c) -> int {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < result.size(); ++i) {
    const char16_t hi = text[2 * i];
    const char16_t lo = text[2 * i + 1];
    // A character that is neither letter nor digit returns false, whereas a letter beyond F, as in
    // "0G", raises with the offending pair.
    if (!CharInClass(hi, ccAlphaNumeric) || !CharInClass(lo, ccAlphaNumeric)) return false;
    if (nibble(hi) < 0 || nibble(lo) < 0) RaiseConversion(std::u16string(u"0x") + hi + lo, u"integer");
    result[i] = static_cast<uint8_t>(nibble(hi) * 16 + nibble(lo));
  }
  bytes = std::move(result);
  return true;
}

std::u16string ByteToHex(uint8_t value) { return BytesToHexString(std::span<const uint8_t>(&value, 1)); }

std::u16string IntegerToHex(uint32_t value) {
  // Shifting puts the highest byte first whatever the byte order of the machine, and always gives
  // eight digits: 255 becomes "000000FF".
  const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return BytesToHexString(bytes);
}

// ---- user forms of numbers and Booleans ----

namespace {
std::u16string ReplaceSeparator(std::u16string text, char16_t from, char16_t to) {
  for (char16_t& c : text)
    if (c == from) c = to;
  return text;
}

// The text in the engine's own number form ("." as separator). A "." is only a
// separator when it is the chosen one, so with "," a text like 1.234 is refused
// instead of read as one and a bit.
bool WithDotSeparator(std::u16string_view text, char16_t decimalSeparator, std::string& out) {
  if (decimalSeparator != u'.' && text.find(u'.') != std::u16string_view::npos) return false;
  return ToAscii(ReplaceSeparator(std::u16string(text), decimalSeparator, u'.'), out);
}
}  // namespace

std::u16string FloatToFormattedStr(double value, char16_t decimalSeparator) {
  return ReplaceSeparator(FloatToString(value), u'.', decimalSeparator);
}

std::u16string CurrencyToFormattedStr(int64_t value, char16_t decimalSeparator) {
  return ReplaceSeparator(CurrencyToString(value), u'.', decimalSeparator);
}

bool FormattedStrToFloat(std::u16string_view text, char16_t decimalSeparator, double& value) {
  const std::u16string_view t = TrimViewBlanksAndLineBreaks(text);
  // The words are tried before the number path, since ConvertFloat does not know them. Value is
  // left alone on failure, unlike in FormattedStrToCurrency, which sets it to 0 first.
  if (TrySpecialFloat(t, value)) return true;
  std::string s;
  double v = 0;
  if (!WithDotSeparator(t, decimalSeparator, s) || !ConvertFloat(s, true, true, v)) return false;
  value = v;
  return true;
}

bool FormattedStrToCurrency(std::u16string_view text, char16_t decimalSeparator, int64_t& value) {
  value = 0;
  std::string s;
  TNumberText n;
  int64_t v = 0;
  // Not trimmed, unlike a float: a blank before or after the digits is no number.
  if (!WithDotSeparator(text, decimalSeparator, s) || !ScanNumber(s, false, true, true, n) ||
      NumberToCurrency(n, v) != TDecimalStatus::Ok)
    return false;
  value = v;
  return true;
}

std::u16string BooleanToFormattedStr(bool value, std::u16string_view trueText,
                                     std::u16string_view falseText) {
  return std::u16string(value ? trueText : falseText);
}

bool FormattedStrToBoolean(std::u16string_view text, std::u16string_view trueText,
                           std::u16string_view falseText, bool& value) {
  // The true text is compared first and wins if both texts are the same.
  if (SameTextIgnoreCase(text, trueText)) {
    value = true;
    return true;
  }
  if (SameTextIgnoreCase(text, falseText)) {
    value = false;
    return true;
  }
  return false;
}

// ---- sizes and durations ----

std::u16string FormatSize(int64_t byteCount) {
  // Negative counts also end here and are written as plain bytes.
  if (byteCount < 1024) return LargeIntToString(byteCount) + u"B";
  static constexpr struct {
    int64_t Unit;
    const char16_t* Name;
  } Units[] = {{int64_t{1} << 10, u"KB"}, {int64_t{1} << 20, u"MB"}, {int64_t{1} << 30, u"GB"}};
  int64_t unit = int64_t{1} << 40;
  const char16_t* name = u"TB";
  for (const auto& u : Units) {
    // Picks the first unit in which the count stays below 1024; anything from 1024 GB up keeps the
    // TB set above.
    if (byteCount < u.Unit * 1024) {
      unit = u.Unit;
      name = u.Name;
      break;
    }
  }
  // The quotient as a decimal (four places, nearest), then rounded half away
  // from zero to two places.
  const __int128 scaled = static_cast<__int128>(byteCount) * 10000;
  // Multiplying by 10,000 could overflow 64 bits, hence the 128-bit type. 1234567 bytes give
  // quotient 11773 with a remainder above half a megabyte, so 11774, that is 1.1774, written as
  // "1.18MB".
  __int128 q = scaled / unit;
  const __int128 r = scaled % unit;
  // An exact half goes to the even neighbour at this stage.
  if (r * 2 > unit || (r * 2 == unit && (q & 1) != 0)) ++q;
  return CurrencyToString(RoundCurrency(static_cast<int64_t>(q), 2)) + name;
}

std::u16string FormatDuration(int64_t seconds) {
  int64_t parts[6];
  // Splits from the largest unit down, each step working on the remainder of the one before. The
  // first unit is 31 days of 86400 seconds.
  parts[0] = seconds / 2678400;
  int64_t r = seconds % 2678400;
  parts[1] = r / 604800;
  r %= 604800;
  parts[2] = r / 86400;
  r %= 86400;
  parts[3] = r / 3600;
  r %= 3600;
  parts[4] = r / 60;
  parts[5] = r % 60;
  std::u16string out;
  bool started = false;
  for (int i = 0; i < 6; ++i) {
    // Zero units are skipped only until the first one that is not zero; later zeros are written.
    // 3601 gives "1 Hour, 0 Minutes, 1 Second" with a blank at the end, and 0 gives an empty text.
    started = started || parts[i] != 0;
    if (!started) continue;
    out += LargeIntToString(parts[i]);
    out += u' ';
    out += DurationUnitNames[i];
    if (parts[i] != 1) out += u's';
    if (i < 5) out += u',';
    out += u' ';
  }
  return out;
}

}  // namespace cvn
