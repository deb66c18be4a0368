// The conversion matrix of TCVNValue: getters read the value as another
// representation, setters store a representation into the value's own type.
// Every failure is ECVNException 1011 through the value's three raisers:
// getters name the value by its own text (or the text that did not parse),
// setters carry the incoming value in its own text form.

#include "engine/foundation/value/cvnvalueconv.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

#include "engine/foundation/base/cvnnumeric.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvncodepage.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/foundation/time/cvndatetime.h"
#include "engine/foundation/time/cvninterval.h"
#include "engine/foundation/value/cvnnumbertextinternal.h"
#include "engine/foundation/value/cvntextform.h"
#include "engine/foundation/value/cvnvalue.h"
#include "engine/foundation/value/cvnvaluestore.h"

namespace cvn {

// ---- Text readers ------------------------------------------------------------------

bool TryValueTextToCurrency(std::u16string_view text, int64_t& value) {
  // A reader can refuse text in two ways, by returning false or by throwing ECVNConversionError.
  // Both become false here, so the caller can raise an error that names its own value. Other
  // exceptions pass through.
  try {
    return TryStringToCurrency(text, value);
  } catch (const ECVNConversionError&) {
    return false;
  }
}

bool TryValueTextToBytes(std::u16string_view text, std::vector<uint8_t>& bytes) {
  // Malformed hex may be reported by false or by ECVNConversionError, and both become false.
  // SetAsString() relies on this to raise the value's own conversion error with the incoming text.
  try {
    return HexStringToBytes(text, bytes);
  } catch (const ECVNConversionError&) {
    return false;
  }
}

// Rounds an amount already scaled by 10000 to the decimals the value's type declares. A
// CVN_ERROR_VALUE from the rounding is replaced by the value's range error, and any other code is
// rethrown unchanged. The function has no return after the handler, so it depends on the raisers
// not returning.
int64_t RoundToValueScale(const TCVNValue& value, int64_t scaled, std::u16string_view text) {
  try {
    return RoundCurrency(scaled, value.Scale());
  } catch (const ECVNException& e) {
    // The decimal helpers know no value to name: this value's own range error.
    if (e.ErrorCode() != CVN_ERROR_VALUE) throw;
    // Callers that hold the incoming text pass it so that the error shows what was given.
    // SetAsCurrency() passes none, and the next line then builds the text from the amount itself.
    if (!text.empty()) value.RaiseRangeError(text, true);
    value.RaiseRangeError(CurrencyToSQL(scaled, 0), true);
  }
}

namespace {

// Decimal amounts travel as 64-bit integers in units of 1/10000, so 1.5 is 15000. Multiplying or
// dividing by this constant is the step between a whole number and a raw Decimal.
constexpr int64_t kScale = 10000;
// These two widest qualifiers are used where a method takes no qualifier from its caller. The
// value's own FSubType is not consulted in those places.
constexpr int32_t kYearToMonth = CVN_INTERVAL_YEAR_TO_MONTH;
constexpr int32_t kDayToMSecond = CVN_INTERVAL_DAY_TO_MSECOND;

// ---- Little-endian representations -------------------------------------------

template <typename T>
TCVNBytes ToBytes(T item) {
  // The object's bytes are copied in the host's order, so the little-endian form holds on a
  // little-endian host. T must be trivially copyable for memcpy to be valid.
  TCVNBytes bytes(sizeof(T));
  std::memcpy(bytes.data(), &item, sizeof(T));
  return bytes;
}

// Reads T from the front of a byte span with no alignment requirement. Surplus bytes are ignored,
// and missing ones stay zero because the result starts zeroed: 01 02 read as a 32-bit integer
// gives 0x0201, or 513. Short input is not sign-extended, so a lone FF read as 16 bits is 255.
template <typename T>
T FromBytes(std::span<const uint8_t> bytes) {
  T item{};
  std::memcpy(&item, bytes.data(), std::min(bytes.size(), sizeof(T)));
  return item;
}

// The stored bytes of a fixed Byte(n), read as the n-byte representation of T.
template <typename T>
T FixedBytes(const TCVNValue& value) {
  // Callers test IsFixedByte(n) with n equal to sizeof(T) first. FromBytes() would otherwise
  // quietly zero-fill or cut the data.
  return FromBytes<T>(value.GetRawBuffer());
}

// ---- Numbers -------------------------------------------------------------------

// Truncates toward zero; false when the result does not fit 64 bits (or is NaN).
bool TruncToLargeInt(double d, int64_t& result) {
  // NaN compares false against both bounds below, so without this test it would reach the cast,
  // which is undefined for it.
  if (std::isnan(d)) return false;
  const double t = std::trunc(d);
  // 2^63 is exactly representable as a double while the largest int64_t is not, so the upper bound
  // is exclusive and the lower one inclusive. Infinities fail here too. The test must precede the
  // cast, because casting an out-of-range double is undefined.
  if (t < -0x1p63 || t >= 0x1p63) return false;
  result = static_cast<int64_t>(t);
  return true;
}

// Rounds to nearest with ties to even; false when the result does not fit 64 bits.
bool RoundToLargeInt(double d, int64_t& result) {
  if (std::isnan(d)) return false;
  // nearbyint() follows the current floating-point rounding mode, and ties go to even under the
  // default one: 2.5 gives 2 and 3.5 gives 4.
  const double r = std::nearbyint(d);
  if (r < -0x1p63 || r >= 0x1p63) return false;
  result = static_cast<int64_t>(r);
  return true;
}

// Returns true on success, the reverse of the builtin, which reports overflow. The largest whole
// number that fits is 922337203685477; one more overflows 64 bits once multiplied by 10000.
bool ScaleUp(int64_t value, int64_t& scaled) { return !__builtin_mul_overflow(value, kScale, &scaled); }

bool InSmallIntRange(int64_t v) { return v >= -32768 && v <= 32767; }
bool InIntegerRange(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// This is a range test on the type codes, so it depends on their numbering. A new code placed
// between SmallInt and Decimal would count as a number in the interval methods.
bool IsNumberType(int32_t dataType) { return dataType >= CVN_TYPE_SMALLINT && dataType <= CVN_TYPE_DECIMAL; }

// The millisecond unit of a single-field day-time qualifier; 0 for any other.
int64_t DayTimeUnit(int32_t qualifier) {
  // Callers divide or multiply by the result, so they must refuse 0 first. Qualifiers spanning
  // several fields end there, since one number cannot stand for several fields.
  switch (qualifier) {
    case CVN_INTERVAL_MSECOND:
      return 1;
    case CVN_INTERVAL_SECOND:
      return MSecsPerSecond;
    case CVN_INTERVAL_MINUTE:
      return MSecsPerMinute;
    case CVN_INTERVAL_HOUR:
      return MSecsPerHour;
    case CVN_INTERVAL_DAY:
      return MSecsPerDay;
    default:
      return 0;
  }
}

// ---- Text of the value ------------------------------------------------------------

// The stored UTF-16 units of a Unicode text value that keeps them itself, read
// in place without a virtual call; false for any other value.
[[gnu::always_inline]] inline bool ContainedUnicodeText(const TCVNValue& value,
                                                        std::u16string_view& text) noexcept {
  // The cast below is valid only after IsContained() has been confirmed. The data type is not
  // tested here, so callers establish that the value is text. The view points into the value's
  // storage and must not be used after the value changes.
  if (!value.IsContained() || value.CharacterSet() != csUnicode) return false;
  text = static_cast<const TCVNContainedValue&>(value).UnicodeText();
  return true;
}

// The text of a Char or CLOB value: a view of the stored UTF-16 units of a
// Unicode value, a converted copy only for an ANSI one.
class TTextOf {
 public:
  // Tries the cheapest source first: the contained units, then the raw Unicode buffer of other
  // Unicode values, and a conversion last.
  explicit TTextOf(const TCVNValue& value) {
    if (ContainedUnicodeText(value, FView)) return;
    if (value.CharacterSet() == csUnicode) {
      FView = value.GetRawUnicodeBuffer();
    } else {
      // emplace() returns the string now held in FCopy, so the view points into this object and
      // lives as long as it does.
      FView = FCopy.emplace(value.GetRawString());
    }
  }
  // Copying is disabled because FView may point into FCopy. A copied object would keep a view into
  // the other object's string.
  TTextOf(const TTextOf&) = delete;
  TTextOf& operator=(const TTextOf&) = delete;
  std::u16string_view View() const noexcept { return FView; }

 private:
  std::optional<std::u16string> FCopy;
  std::u16string_view FView;
};

// Reads a text value with one of the text-form readers; text the reader
// refuses is the value's conversion error naming that text.
template <typename T, typename Reader>
T ReadText(const TCVNValue& value, Reader read) {
  // The holder stays in scope until the raiser has been called, since the view passed to the error
  // may refer to its converted copy.
  const TTextOf text(value);
  T result{};
  if (!read(text.View(), result)) value.RaiseConversionError(text.View(), false);
  return result;
}

// ---- Interval helpers ---------------------------------------------------------------

// A Month interval as its months, a Year interval as its whole years.
int32_t YearMonthIntervalToInteger(const TCVNValue& value) {
  // Both subtypes store months. The count is therefore returned as is for a Month interval and
  // divided for a Year interval.
  const int32_t months = value.GetRawInteger();
  switch (value.SubType()) {
    case CVN_INTERVAL_MONTH:
      return months;
    case CVN_INTERVAL_YEAR:
      // Integer division drops the odd months toward zero: 30 months read as 2 years, and -30 as
      // -2.
      return months / 12;
    default:
      // A year-to-month interval has two fields and no single count, so it is refused rather than
      // read as months.
      value.RaiseConversionError(value.AsString(), false);
  }
}

// A single-field day-time interval as the count of its field.
int64_t DayTimeIntervalToLargeInt(const TCVNValue& value) {
  const int64_t unit = DayTimeUnit(value.SubType());
  // This guards the division below, because a qualifier with several fields yields a unit of 0.
  if (unit == 0) value.RaiseConversionError(value.AsString(), false);
  // The remainder is dropped toward zero, so an Hour interval of 5400000 ms, an hour and a half,
  // reads as 1.
  return value.GetRawLargeInt() / unit;
}

// A number stored into a year-month interval: months, or years of a Year interval.
template <typename TextOf>
void IntegerToYearMonthInterval(TCVNValue& value, int64_t number, TextOf text) {
  // The range is tested before the cast, which would otherwise cut the number to 32 bits. The text
  // arrives as a callable, so the string is built only when an error is raised.
  if (!InIntegerRange(number)) value.RaiseRangeError(text(), true);
  int32_t months = static_cast<int32_t>(number);
  switch (value.SubType()) {
    case CVN_INTERVAL_MONTH:
      break;
    case CVN_INTERVAL_YEAR:
      // The stored unit is months, so 3 years become 36. The largest year count that fits is
      // 178956970, giving 2147483640 months; the next one overflows and is a range error.
      if (__builtin_mul_overflow(months, 12, &months)) value.RaiseRangeError(text(), true);
      break;
    default:
      // For a qualifier with no single field the error names the interval's present text, not the
      // incoming number.
      value.RaiseConversionError(value.AsString(), false);
  }
  value.SetRawInteger(months);
}

// A number stored into a single-field day-time interval as that field.
template <typename TextOf>
void LargeIntToDayTimeInterval(TCVNValue& value, int64_t number, TextOf text) {
  const int64_t unit = DayTimeUnit(value.SubType());
  // The qualifier is checked before the multiplication. A unit of 0 would otherwise store a zero
  // interval for whatever number came in.
  if (unit == 0) value.RaiseConversionError(value.AsString(), false);
  int64_t msecs = 0;
  // With the Day unit of 86400000 ms, 106751991167 days still fit 64 bits and one more does not.
  if (__builtin_mul_overflow(number, unit, &msecs)) value.RaiseRangeError(text(), true);
  value.SetRawLargeInt(msecs);
}

// ---- Getters of whole numbers ------------------------------------------------------

enum class TWhole { SmallInt, Integer, LargeInt };

// The value as a 64-bit whole number before the target's range check.
// Raises the conversion error for a type the target does not read.
int64_t WholeNumber(const TCVNValue& value, TWhole target) {
  // Text is handled before the type switch, so the Char and CLOB types need no case of their own
  // below.
  if (value.IsText()) {
    const TTextOf text(value);
    int64_t n = 0;
    if (!ReadLargeIntText(text.View(), n)) value.RaiseConversionError(text.View(), false);
    return n;
  }
  switch (value.DataType()) {
    case CVN_TYPE_BOOLEAN:
      return value.GetRawBoolean() ? 1 : 0;
    case CVN_TYPE_SMALLINT:
      return value.GetRawSmallInt();
    case CVN_TYPE_INTEGER:
      return value.GetRawInteger();
    case CVN_TYPE_BIGINT:
      return value.GetRawLargeInt();
    case CVN_TYPE_FLOAT: {
      const double d = value.GetRawDouble();
      int64_t n = 0;
      // NaN has no whole part and is a conversion error. Infinities and numbers beyond 64 bits are
      // range errors from the next line. Other values lose their fraction: 3.9 gives 3 and -3.9
      // gives -3.
      if (std::isnan(d)) value.RaiseConversionError(value.AsString(), false);
      if (!TruncToLargeInt(d, n)) value.RaiseRangeError(value.AsString(), false);
      return n;
    }
    case CVN_TYPE_DECIMAL:
      // Division drops the decimals toward zero, so a raw 19999, which is 1.9999, gives 1.
      return value.GetRawCurrency() / kScale;
    case CVN_TYPE_YEARMONTH_INTERVAL:
      return YearMonthIntervalToInteger(value);
    case CVN_TYPE_DAYTIME_INTERVAL:
      return DayTimeIntervalToLargeInt(value);
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME:
      // The raw count is handed out only to an Integer reader. A SmallInt or LargeInt reader
      // breaks out to the conversion error at the end.
      if (target == TWhole::Integer) return value.GetRawInteger();
      break;
    case CVN_TYPE_TIMESTAMP:
      // A timestamp count is 64 bits wide, so only the LargeInt reader receives it.
      if (target == TWhole::LargeInt) return value.GetRawLargeInt();
      break;
    default:
      break;
  }
  value.RaiseConversionError(value.AsString(), false);
}

// ---- Setters of whole numbers -----------------------------------------------------------

// Stores a whole number that arrived as a SmallInt, Integer or BigInt (or as the
// truncated value of a Float or Decimal, whose text is that integer's). The
// number's text is made only for a text target and for an error.
void StoreWholeNumber(TCVNValue& value, int64_t n, TWhole source) {
  if (value.IsText()) {
    char16_t buffer[NumberTextCapacity];
    // The digits are written to a stack buffer and passed on as a view of the returned length, so
    // no temporary string is allocated here.
    value.SetRawString(std::u16string_view(buffer, WriteLargeIntText(n, buffer)));
    return;
  }
  const auto text = [n] { return LargeIntToString(n); };
  // The width follows the source type, not the size of the number. SetAsInteger(5) fills a Byte(4)
  // value, while a Byte(8) value matches no case below and gets the conversion error.
  const int32_t fixedSize = source == TWhole::SmallInt ? 2 : source == TWhole::Integer ? 4 : 8;
  if (value.IsFixedByte(fixedSize)) {
    if (fixedSize == 2) value.SetRawBytes(ToBytes(static_cast<int16_t>(n)));
    if (fixedSize == 4) value.SetRawBytes(ToBytes(static_cast<int32_t>(n)));
    if (fixedSize == 8) value.SetRawBytes(ToBytes(n));
    return;
  }
  switch (value.DataType()) {
    case CVN_TYPE_BOOLEAN:
      // Only positive numbers store True; 0 and -1 both store False. The getter AsBoolean()
      // instead treats a non-zero number as True.
      value.SetRawBoolean(n > 0);
      return;
    case CVN_TYPE_SMALLINT:
      // The range is checked before the cast, so 40000 raises an error instead of wrapping to a
      // negative SmallInt.
      if (!InSmallIntRange(n)) value.RaiseRangeError(text(), true);
      value.SetRawSmallInt(static_cast<int16_t>(n));
      return;
    case CVN_TYPE_INTEGER:
      if (!InIntegerRange(n)) value.RaiseRangeError(text(), true);
      value.SetRawInteger(static_cast<int32_t>(n));
      return;
    case CVN_TYPE_BIGINT:
      value.SetRawLargeInt(n);
      return;
    case CVN_TYPE_FLOAT:
      // Beyond 2^53 in magnitude a double cannot hold every integer, so large numbers may be
      // rounded to a neighbour.
      value.SetRawDouble(static_cast<double>(n));
      return;
    case CVN_TYPE_DECIMAL: {
      int64_t scaled = 0;
      // 12 is stored as 120000. A whole number has no decimals to round, so RoundToValueScale() is
      // not needed on this path.
      if (!ScaleUp(n, scaled)) value.RaiseRangeError(text(), true);
      value.SetRawCurrency(scaled);
      return;
    }
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME:
      // The break leads to the conversion error after the switch. Because the source is Integer, n
      // is known to fit 32 bits and the cast below loses nothing.
      if (source != TWhole::Integer) break;
      if (n < 0) value.RaiseConversionError(text(), true);
      value.SetRawInteger(static_cast<int32_t>(n));
      return;
    case CVN_TYPE_TIMESTAMP:
      // This mirrors the reader: only a number that came in as LargeInt may be stored as a raw
      // timestamp, and a negative one is refused.
      if (source != TWhole::LargeInt) break;
      if (n < 0) value.RaiseConversionError(text(), true);
      value.SetRawLargeInt(n);
      return;
    case CVN_TYPE_YEARMONTH_INTERVAL:
      IntegerToYearMonthInterval(value, n, text);
      return;
    case CVN_TYPE_DAYTIME_INTERVAL:
      LargeIntToDayTimeInterval(value, n, text);
      return;
    default:
      break;
  }
  value.RaiseConversionError(text(), true);
}

}  // namespace

// ==== Getters ===================================================================

std::u16string TCVNValue::AsString() const {
  // Text and binary values are dealt with before the switch, which therefore lists only types
  // whose text has to be formatted.
  if (IsText()) return GetRawString();
  if (IsBinary()) return BytesToHexString(GetRawBuffer());
  switch (FDataType) {
    case CVN_TYPE_BOOLEAN:
      return BooleanToString(GetRawBoolean());
    case CVN_TYPE_SMALLINT:
      return IntegerToString(GetRawSmallInt());
    case CVN_TYPE_INTEGER:
      return IntegerToString(GetRawInteger());
    case CVN_TYPE_BIGINT:
      return LargeIntToString(GetRawLargeInt());
    case CVN_TYPE_FLOAT:
      return FloatToSQL(GetRawDouble());
    case CVN_TYPE_DECIMAL:
      // The declared scale goes along with the raw amount, so the text depends on the column's
      // type as well as on the number.
      return CurrencyToSQL(GetRawCurrency(), FScale);
    case CVN_TYPE_DATE:
      return DateToString(GetRawInteger());
    case CVN_TYPE_TIME:
      return TimeToString(GetRawInteger());
    case CVN_TYPE_TIMESTAMP:
      return TimeStampToString(GetRawLargeInt());
    case CVN_TYPE_YEARMONTH_INTERVAL:
      return YearMonthIntervalToString(GetRawInteger(), FSubType);
    case CVN_TYPE_DAYTIME_INTERVAL:
      return DayTimeIntervalToString(GetRawLargeInt(), FSubType);
    default:
      // Elsewhere errors name a value through AsString(). Doing that here would call this method
      // again without end, so no text is passed.
      RaiseConversionError(u"", false);
  }
}

std::string TCVNValue::AsAnsiString() const {
  if (IsText()) return GetRawAnsiString();
  // A value that is not text is first formatted as UTF-16 and then converted to the value's own
  // code page.
  return UnicodeToAnsi(AsString(), FCodePage);
}

std::u16string TCVNValue::AsUnicodeString() const {
  if (IsText()) return GetRawString();
  return AsString();
}

TCVNBytes TCVNValue::AsBytes() const {
  // Returns the raw representation, so a Decimal of 1.5 gives the eight bytes of 15000. The widths
  // per type (1, 2, 4 or 8) match those SetAsBytes() demands, and the two must change together for
  // a round trip to work.
  switch (FDataType) {
    case CVN_TYPE_CHAR:
    case CVN_TYPE_BYTE:
    case CVN_TYPE_BLOB:
      return GetRawBytes();
    case CVN_TYPE_BOOLEAN:
      return TCVNBytes{static_cast<uint8_t>(GetRawBoolean() ? 1 : 0)};
    case CVN_TYPE_SMALLINT:
      return ToBytes(GetRawSmallInt());
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME:
    case CVN_TYPE_YEARMONTH_INTERVAL:
      return ToBytes(GetRawInteger());
    case CVN_TYPE_BIGINT:
    case CVN_TYPE_TIMESTAMP:
    case CVN_TYPE_DAYTIME_INTERVAL:
      return ToBytes(GetRawLargeInt());
    case CVN_TYPE_FLOAT:
      return ToBytes(GetRawDouble());
    case CVN_TYPE_DECIMAL:
      return ToBytes(GetRawCurrency());
    default:
      RaiseConversionError(ErrorText(), false);
  }
}

TCVNMemoryStream& TCVNValue::AsBlob() const {
  // A type other than BLOB and a BLOB without a stream both end in the conversion error, so the
  // returned reference is never formed from null. No copy is made here, so callers work on the
  // stream GetRawStream() hands out.
  TCVNMemoryStream* stream = FDataType == CVN_TYPE_BLOB ? GetRawStream() : nullptr;
  if (stream == nullptr) RaiseConversionError(ErrorText(), false);
  return *stream;
}

bool TCVNValue::AsBoolean() const {
  if (IsText()) return ReadText<bool>(*this, TryStringToBoolean);
  // The Byte(1) test has to come before the switch, which has no case for byte types and would
  // refuse the value.
  if (IsFixedByte(1)) return FixedBytes<uint8_t>(*this) != 0;
  switch (FDataType) {
    case CVN_TYPE_BOOLEAN:
      return GetRawBoolean();
    case CVN_TYPE_SMALLINT:
      return GetRawSmallInt() != 0;
    case CVN_TYPE_INTEGER:
      return GetRawInteger() != 0;
    case CVN_TYPE_BIGINT:
      return GetRawLargeInt() != 0;
    case CVN_TYPE_FLOAT:
      return GetRawDouble() != 0.0;  // NaN too
    case CVN_TYPE_DECIMAL:
      return GetRawCurrency() != 0;
    default:
      RaiseConversionError(ErrorText(), false);
  }
}

int16_t TCVNValue::AsSmallInt() const {
  // A Byte(2) value is taken as the number's bytes. It must be caught first, because WholeNumber()
  // refuses byte types.
  if (IsFixedByte(2)) return FixedBytes<int16_t>(*this);
  const int64_t n = WholeNumber(*this, TWhole::SmallInt);
  // WholeNumber() guarantees only a 64-bit result. An Integer of 40000 gets past it and is stopped
  // here before the cast could wrap it.
  if (!InSmallIntRange(n)) RaiseRangeError(ErrorText(), false);
  return static_cast<int16_t>(n);
}

int32_t TCVNValue::AsInteger() const {
  if (IsFixedByte(4)) return FixedBytes<int32_t>(*this);
  const int64_t n = WholeNumber(*this, TWhole::Integer);
  // Dates and times pass this test unchanged. It matters for sources wider than 32 bits, such as
  // BigInt, Float, Decimal, text and day-time intervals.
  if (!InIntegerRange(n)) RaiseRangeError(ErrorText(), false);
  return static_cast<int32_t>(n);
}

int64_t TCVNValue::AsLargeInt() const {
  // The common case first: a Char value holding the number's text.
  std::u16string_view text;
  // ANSI, CLOB and non-contained text miss this shortcut and are read by the text branch of
  // WholeNumber().
  if (FDataType == CVN_TYPE_CHAR && ContainedUnicodeText(*this, text)) {
    int64_t n = 0;
    // Any outcome other than Ok becomes the conversion error, whatever reason the reader gives for
    // it.
    if (numbertext::ReadLargeIntResult(text, n) != numbertext::TReadResult::Ok) [[unlikely]]
      RaiseConversionError(text, false);
    return n;
  }
  if (IsFixedByte(8)) return FixedBytes<int64_t>(*this);
  // The helper already returns 64 bits, so unlike the narrower getters this one needs no further
  // range check.
  return WholeNumber(*this, TWhole::LargeInt);
}

int64_t TCVNValue::AsCurrency() const {
  // The result is the scaled amount, so the text 1.5 reads as 15000. The wrapper turns a thrown
  // ECVNConversionError into false, and ReadText() then names this value's text.
  if (IsText()) return ReadText<int64_t>(*this, TryValueTextToCurrency);
  // The eight bytes already hold the scaled amount, so they are not multiplied again.
  if (IsFixedByte(8)) return FixedBytes<int64_t>(*this);
  int64_t scaled = 0;
  switch (FDataType) {
    case CVN_TYPE_BOOLEAN:
      return GetRawBoolean() ? kScale : 0;
    case CVN_TYPE_SMALLINT:
      // kScale is 64 bits wide, so the product is too. Even the extreme 32-bit integers times
      // 10000 fit, which is why BigInt alone among the integer types needs the overflow check.
      return GetRawSmallInt() * kScale;
    case CVN_TYPE_INTEGER:
      return GetRawInteger() * kScale;
    case CVN_TYPE_BIGINT:
      if (!ScaleUp(GetRawLargeInt(), scaled)) RaiseRangeError(ErrorText(), false);
      return scaled;
    case CVN_TYPE_FLOAT: {
      const double d = GetRawDouble();
      if (std::isnan(d)) RaiseConversionError(ErrorText(), false);
      // Here the fraction is rounded, where WholeNumber() truncates: 1.23456 becomes 12345.6 and
      // then 12346. Infinity fails the range test inside, while NaN was refused one line earlier.
      if (!RoundToLargeInt(d * kScale, scaled)) RaiseRangeError(ErrorText(), false);
      return scaled;
    }
    case CVN_TYPE_DECIMAL:
      return GetRawCurrency();
    default:
      RaiseConversionError(ErrorText(), false);
  }
}

double TCVNValue::AsDouble() const {
  // The common case first: a Char value holding the number's text, which
  // mostly needs no trimming and reads exactly in one pass.
  std::u16string_view text;
  if (FDataType == CVN_TYPE_CHAR && ContainedUnicodeText(*this, text)) {
    double d = 0;
    // A first and last character above the space mean there is nothing to trim. The empty test
    // must come first, because front() and back() are undefined on an empty view. A false from
    // TryExactFloat() is no error; the general reader below then decides.
    if (!text.empty() && text.front() > u' ' && text.back() > u' ' && numbertext::TryExactFloat(text, d))
      return d;
    if (!ReadFloatText(text, d)) RaiseConversionError(text, false);
    return d;
  }
  // This serves the text the shortcut leaves out, such as CLOB and ANSI values.
  if (IsText()) return ReadText<double>(*this, ReadFloatText);
  // The eight bytes are taken as the bit pattern of a double, not as an integer or a scaled
  // amount. The same Byte(8) value therefore reads differently through AsLargeInt() and
  // AsDouble().
  if (IsFixedByte(8)) return FixedBytes<double>(*this);
  switch (FDataType) {
    case CVN_TYPE_BOOLEAN:
      return GetRawBoolean() ? 1.0 : 0.0;
    case CVN_TYPE_SMALLINT:
      return GetRawSmallInt();
    case CVN_TYPE_INTEGER:
      return GetRawInteger();
    case CVN_TYPE_BIGINT:
      return static_cast<double>(GetRawLargeInt());
    case CVN_TYPE_FLOAT:
      return GetRawDouble();
    case CVN_TYPE_DECIMAL:
      // The cast comes before the division so that the decimals survive: 15000 gives 1.5, where an
      // integer division would give 1.
      return static_cast<double>(GetRawCurrency()) / kScale;
    default:
      RaiseConversionError(ErrorText(), false);
  }
}

int32_t TCVNValue::AsDate() const {
  if (IsText()) return ReadText<int32_t>(*this, TryStringToDate);
  if (IsFixedByte(4)) return FixedBytes<int32_t>(*this);
  if (FDataType == CVN_TYPE_DATE) return GetRawInteger();
  // Only the date part of a timestamp is kept. A Time value has no date to give and falls to the
  // error below.
  if (FDataType == CVN_TYPE_TIMESTAMP) return TimeStampToDate(GetRawLargeInt());
  RaiseConversionError(ErrorText(), false);
}

int32_t TCVNValue::AsTime() const {
  if (IsText()) return ReadText<int32_t>(*this, TryStringToTime);
  if (IsFixedByte(4)) return FixedBytes<int32_t>(*this);
  if (FDataType == CVN_TYPE_TIME) return GetRawInteger();
  // Only the time of day is kept from a timestamp. A Date value is refused rather than read as
  // midnight.
  if (FDataType == CVN_TYPE_TIMESTAMP) return TimeStampToTime(GetRawLargeInt());
  RaiseConversionError(ErrorText(), false);
}

int64_t TCVNValue::AsTimeStamp() const {
  if (IsText()) return ReadText<int64_t>(*this, TryStringToTimeStamp);
  if (IsFixedByte(8)) return FixedBytes<int64_t>(*this);
  switch (FDataType) {
    case CVN_TYPE_DATE:
      return DateToTimeStamp(GetRawInteger(), false);
    case CVN_TYPE_TIME:
      return TimeToTimeStamp(GetRawInteger());
    case CVN_TYPE_TIMESTAMP:
      return GetRawLargeInt();
    default:
      RaiseConversionError(ErrorText(), false);
  }
}

double TCVNValue::AsDateTime() const {
  // AsTimeStamp() accepts all three of these, so they share its parsing and its errors. Date and
  // Time values are converted directly from their raw counts instead.
  if (IsText() || IsFixedByte(8) || FDataType == CVN_TYPE_TIMESTAMP)
    return TimeStampToVCLDateTime(AsTimeStamp());
  if (FDataType == CVN_TYPE_DATE) return DateToVCLDateTime(GetRawInteger());
  if (FDataType == CVN_TYPE_TIME) return TimeToVCLDateTime(GetRawInteger());
  RaiseConversionError(ErrorText(), false);
}

int32_t TCVNValue::AsYearMonthInterval() const {
  if (IsText())
    return ReadText<int32_t>(*this, [&](std::u16string_view t, int32_t& r) {
      return TryStringToYearMonthInterval(t, kYearToMonth, r);
    });
  if (IsFixedByte(4)) return FixedBytes<int32_t>(*this);
  // A plain number counts as months here. It passes through AsInteger(), so a Decimal of 14.7
  // gives 14 months and a number beyond 32 bits is a range error.
  if (IsNumberType(FDataType)) return AsInteger();
  if (FDataType == CVN_TYPE_YEARMONTH_INTERVAL) return GetRawInteger();
  RaiseConversionError(ErrorText(), false);
}

int64_t TCVNValue::AsDayTimeInterval() const {
  if (IsText())
    return ReadText<int64_t>(*this, [&](std::u16string_view t, int64_t& r) {
      return TryStringToDayTimeInterval(t, kDayToMSecond, r);
    });
  if (IsFixedByte(8)) return FixedBytes<int64_t>(*this);
  // A plain number counts as days: 2 gives 172800000 ms. Widening first matters, since 25 days
  // already exceed 32 bits in milliseconds, and a 32-bit day count cannot overflow the 64-bit
  // product.
  if (IsNumberType(FDataType)) return static_cast<int64_t>(AsInteger()) * MSecsPerDay;
  if (FDataType == CVN_TYPE_DAYTIME_INTERVAL) return GetRawLargeInt();
  RaiseConversionError(ErrorText(), false);
}

int32_t TCVNValue::GetYearMonthInterval(int32_t yearMonthIntervalType) const {
  if (IsText())
    return ReadText<int32_t>(*this, [&](std::u16string_view t, int32_t& r) {
      // The text is parsed under the caller's qualifier, whereas AsYearMonthInterval() always uses
      // year-to-month.
      return TryStringToYearMonthInterval(t, yearMonthIntervalType, r);
    });
  int32_t count = 0;
  // The first two branches only collect a month count, which is re-encoded at the end. The number
  // branch returns directly, because its count is already in the unit asked for.
  if (FDataType == CVN_TYPE_YEARMONTH_INTERVAL || IsBinaryBlob())
    count = GetRawInteger();
  else if (IsFixedByte(4))
    count = FixedBytes<int32_t>(*this);
  else if (IsNumberType(FDataType)) {
    if (yearMonthIntervalType == CVN_INTERVAL_MONTH) return AsInteger();
    // A single number cannot fill two fields, so a year-to-month request on a numeric value is
    // refused.
    if (yearMonthIntervalType != CVN_INTERVAL_YEAR) RaiseConversionError(ErrorText(), false);
    int32_t months = 0;
    // A number read as years is turned into months: 3 gives 36. A product beyond 32 bits is a
    // range error rather than a wrapped interval.
    if (__builtin_mul_overflow(AsInteger(), 12, &months)) RaiseRangeError(ErrorText(), false);
    return months;
  } else {
    RaiseConversionError(ErrorText(), false);
  }
  // Re-encoded by the qualifier: parts finer than it are dropped.
  const TCVNYearMonthParts parts = YearMonthIntervalToParts(count, yearMonthIntervalType);
  return PartsToYearMonthInterval(parts.Years, parts.Months);
}

int64_t TCVNValue::GetDayTimeInterval(int32_t dayTimeIntervalType) const {
  if (IsText())
    return ReadText<int64_t>(*this, [&](std::u16string_view t, int64_t& r) {
      return TryStringToDayTimeInterval(t, dayTimeIntervalType, r);
    });
  int64_t count = 0;
  if (FDataType == CVN_TYPE_DAYTIME_INTERVAL)
    count = GetRawLargeInt();
  else if (IsFixedByte(8))
    count = FixedBytes<int64_t>(*this);
  else if (IsNumberType(FDataType)) {
    const int64_t unit = DayTimeUnit(dayTimeIntervalType);
    if (unit == 0) RaiseConversionError(ErrorText(), false);
    // Days go through AsInteger(), so the count is limited to 32 bits and the product cannot
    // overflow. The finer units read 64 bits and need the checked multiplication below.
    if (unit == MSecsPerDay) return static_cast<int64_t>(AsInteger()) * MSecsPerDay;
    int64_t msecs = 0;
    if (__builtin_mul_overflow(AsLargeInt(), unit, &msecs)) RaiseRangeError(ErrorText(), false);
    return msecs;
  } else {
    RaiseConversionError(ErrorText(), false);
  }
  // Splitting and rejoining by the requested qualifier brings a stored interval to that qualifier,
  // as the year-month getter does.
  return PartsToDayTimeInterval(DayTimeIntervalToParts(count, dayTimeIntervalType));
}

TCVNVariant TCVNValue::AsVariant() const {
  // Null is tested before the raw data is read. The other getters here make no such test, so their
  // callers have to know that the value is not null.
  if (GetNull()) return TCVNVariant::Null();
  if (IsText()) return TCVNVariant::FromString(GetRawString());
  if (IsBinary()) return TCVNVariant::FromBytes(GetRawBytes());
  switch (FDataType) {
    case CVN_TYPE_BOOLEAN:
      return TCVNVariant::FromBoolean(GetRawBoolean());
    case CVN_TYPE_SMALLINT:
      return TCVNVariant::FromSmallInt(GetRawSmallInt());
    case CVN_TYPE_INTEGER:
    // Intervals lose their type in a variant: a year-month interval leaves as a plain count of
    // months, and a day-time one as milliseconds.
    case CVN_TYPE_YEARMONTH_INTERVAL:
      return TCVNVariant::FromInteger(GetRawInteger());
    case CVN_TYPE_BIGINT:
    case CVN_TYPE_DAYTIME_INTERVAL:
      return TCVNVariant::FromInt64(GetRawLargeInt());
    case CVN_TYPE_FLOAT:
      return TCVNVariant::FromDouble(GetRawDouble());
    case CVN_TYPE_DECIMAL:
      // The scaled amount is handed over as it is. SetAsVariant() takes it back through AsInt64()
      // without rescaling.
      return TCVNVariant::FromCurrency(GetRawCurrency());
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME:
    case CVN_TYPE_TIMESTAMP:
      return TCVNVariant::FromDateTime(AsDateTime());
    default:
      // A type with no variant form yields Null here, unlike the other getters, which raise an
      // error.
      return TCVNVariant::Null();
  }
}

// ==== Setters ===================================================================

void TCVNValue::SetAsString(std::u16string_view value) {
  // The flag is cleared before anything is parsed, so a conversion that fails afterwards leaves it
  // cleared.
  SetNullFlag(false);
  if (IsText()) {
    SetRawString(value);
    return;
  }
  if (IsBinary()) {
    TCVNBytes bytes;
    // The target is binary, so the text must be hex digits; its characters are not stored as such.
    // Decoding goes to a local buffer, so refused text does not reach the stored bytes.
    if (!TryValueTextToBytes(value, bytes)) RaiseConversionError(value, true);
    SetRawBytes(bytes);
    return;
  }
  // Each case stores only after its reader has succeeded and reports through this flag. The single
  // check after the switch raises the error, and a type with no case is refused the same way.
  bool ok = false;
  switch (FDataType) {
    case CVN_TYPE_BOOLEAN: {
      bool b = false;
      ok = TryStringToBoolean(value, b);
      if (ok) SetRawBoolean(b);
      break;
    }
    case CVN_TYPE_SMALLINT:
    case CVN_TYPE_INTEGER: {
      int64_t n = 0;
      ok = ReadLargeIntText(value, n);
      // Unreadable text leaves the case here and gets the conversion error below, which keeps it
      // apart from a readable number that is out of range.
      if (!ok) break;
      // Out of range names the value as it stands, not the text.
      if (FDataType == CVN_TYPE_SMALLINT ? !InSmallIntRange(n) : !InIntegerRange(n))
        RaiseRangeError(ErrorText(), false);
      if (FDataType == CVN_TYPE_SMALLINT)
        SetRawSmallInt(static_cast<int16_t>(n));
      else
        SetRawInteger(static_cast<int32_t>(n));
      break;
    }
    case CVN_TYPE_BIGINT: {
      int64_t n = 0;
      ok = ReadLargeIntText(value, n);
      if (ok) SetRawLargeInt(n);
      break;
    }
    case CVN_TYPE_FLOAT: {
      double d = 0;
      ok = ReadFloatText(value, d);
      if (ok) SetRawDouble(d);
      break;
    }
    case CVN_TYPE_DECIMAL: {
      int64_t c = 0;
      ok = TryValueTextToCurrency(value, c);
      // For the text 1.2345 the reader delivers 12345, which is then rounded to the declared
      // scale. Passing the text along lets a range error show what was given.
      if (ok) SetRawCurrency(RoundToValueScale(*this, c, value));
      break;
    }
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME: {
      int32_t t = 0;
      ok = FDataType == CVN_TYPE_DATE ? TryStringToDate(value, t) : TryStringToTime(value, t);
      if (ok) SetRawInteger(t);
      break;
    }
    case CVN_TYPE_TIMESTAMP: {
      int64_t ts = 0;
      ok = TryStringToTimeStamp(value, ts);
      if (ok) SetRawLargeInt(ts);
      break;
    }
    case CVN_TYPE_YEARMONTH_INTERVAL: {
      int32_t months = 0;
      // The value's own qualifier decides how the text is read, so the same text may suit one
      // interval type and be refused by another.
      ok = TryStringToYearMonthInterval(value, FSubType, months);
      if (ok) SetRawInteger(months);
      break;
    }
    case CVN_TYPE_DAYTIME_INTERVAL: {
      int64_t msecs = 0;
      ok = TryStringToDayTimeInterval(value, FSubType, msecs);
      if (ok) SetRawLargeInt(msecs);
      break;
    }
    default:
      break;
  }
  if (!ok) RaiseConversionError(value, true);
}

void TCVNValue::SetAsAnsiString(std::string_view value) {
  if (IsText()) {
    // On the text path the flag is cleared here. On the other path SetAsString() does it.
    SetNullFlag(false);
    SetRawAnsiString(value);
    return;
  }
  SetAsString(AnsiToUnicode(value, FCodePage));
}

void TCVNValue::SetAsUnicodeString(std::u16string_view value) {
  // Unicode text stays UTF-16 in a Unicode value (and takes the value's own
  // code page in an ANSI one).
  if (IsText()) {
    SetNullFlag(false);
    SetRawString(value);
    return;
  }
  SetAsString(value);
}

void TCVNValue::SetAsBytes(std::span<const uint8_t> value) {
  SetNullFlag(false);
  // Zero means that the type has no byte representation, and the check after the switch refuses it
  // together with input that is too short.
  size_t needed = 0;
  switch (FDataType) {
    case CVN_TYPE_CHAR:
    case CVN_TYPE_BYTE:
    case CVN_TYPE_BLOB:
      SetRawBytes(value);
      return;
    case CVN_TYPE_BOOLEAN:
      needed = 1;
      break;
    case CVN_TYPE_SMALLINT:
      needed = 2;
      break;
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME:
    case CVN_TYPE_YEARMONTH_INTERVAL:
      needed = 4;
      break;
    case CVN_TYPE_BIGINT:
    case CVN_TYPE_TIMESTAMP:
    case CVN_TYPE_DAYTIME_INTERVAL:
    case CVN_TYPE_FLOAT:
    case CVN_TYPE_DECIMAL:
      needed = 8;
      break;
    default:
      break;
  }
  // Too few bytes for the representation are refused, not read past.
  if (needed == 0 || value.size() < needed) RaiseConversionError(BytesToHexString(value), true);
  // The length is now known to suffice, so value[0] exists and FromBytes() has nothing to
  // zero-fill. Surplus bytes are ignored: six bytes given to an Integer use the first four.
  switch (FDataType) {
    case CVN_TYPE_BOOLEAN:
      SetRawBoolean(value[0] != 0);
      break;
    case CVN_TYPE_SMALLINT:
      SetRawSmallInt(FromBytes<int16_t>(value));
      break;
    case CVN_TYPE_FLOAT:
      SetRawDouble(FromBytes<double>(value));
      break;
    case CVN_TYPE_DECIMAL:
      // The bytes hold an amount already scaled by 10000, so it is rounded but not multiplied. A
      // range error names the bytes in hex.
      SetRawCurrency(RoundToValueScale(*this, FromBytes<int64_t>(value), BytesToHexString(value)));
      break;
    // The remaining types are told apart by width alone, four bytes going to the raw integer and
    // eight to the raw large integer. A new type whose raw storage is neither needs its own case
    // above.
    default:
      if (needed == 4)
        SetRawInteger(FromBytes<int32_t>(value));
      else
        SetRawLargeInt(FromBytes<int64_t>(value));
      break;
  }
}

void TCVNValue::SetAsBlob(TCVNStream& value) {
  SetNullFlag(false);
  // The type is checked before the stream is read, so a refused call does not consume anything
  // from it.
  if (FDataType != CVN_TYPE_BLOB) RaiseConversionError(ErrorText(), true);
  LoadRawFromStream(&value, 0);
}

void TCVNValue::SetAsBoolean(bool value) {
  SetNullFlag(false);
  if (IsText()) {
    SetRawString(BooleanToString(value));
    return;
  }
  // Only a Byte(1) value takes a Boolean. Other byte widths have no case below and are refused.
  if (IsFixedByte(1)) {
    SetRawBytes(TCVNBytes{static_cast<uint8_t>(value ? 1 : 0)});
    return;
  }
  switch (FDataType) {
    case CVN_TYPE_BOOLEAN:
      SetRawBoolean(value);
      break;
    case CVN_TYPE_SMALLINT:
      SetRawSmallInt(value ? 1 : 0);
      break;
    case CVN_TYPE_INTEGER:
      SetRawInteger(value ? 1 : 0);
      break;
    case CVN_TYPE_BIGINT:
      SetRawLargeInt(value ? 1 : 0);
      break;
    case CVN_TYPE_FLOAT:
      SetRawDouble(value ? 1.0 : 0.0);
      break;
    case CVN_TYPE_DECIMAL:
      // True is 1.0000, which is 10000 in the scaled form.
      SetRawCurrency(value ? kScale : 0);
      break;
    default:
      RaiseConversionError(BooleanToString(value), true);
  }
}

void TCVNValue::SetAsSmallInt(int16_t value) {
  SetNullFlag(false);
  StoreWholeNumber(*this, value, TWhole::SmallInt);
}

void TCVNValue::SetAsInteger(int32_t value) {
  SetNullFlag(false);
  // For an equal type there is nothing to convert or check, so the text, width and range tests of
  // StoreWholeNumber() are skipped.
  if (FDataType == CVN_TYPE_INTEGER) {
    SetRawInteger(value);
    return;
  }
  StoreWholeNumber(*this, value, TWhole::Integer);
}

void TCVNValue::SetAsLargeInt(int64_t value) {
  SetNullFlag(false);
  if (FDataType == CVN_TYPE_BIGINT) {
    SetRawLargeInt(value);
    return;
  }
  StoreWholeNumber(*this, value, TWhole::LargeInt);
}

void TCVNValue::SetAsCurrency(int64_t value) {
  SetNullFlag(false);
  if (IsText()) {
    SetRawString(CurrencyToSQL(value, 0));
    return;
  }
  if (IsFixedByte(8)) {
    // The scaled amount itself is stored, which is what AsCurrency() expects to find in a Byte(8)
    // value.
    SetRawBytes(ToBytes(value));
    return;
  }
  // Decimals are dropped toward zero: 19999 gives 1 and -19999 gives -1.
  const int64_t truncated = value / kScale;
  switch (FDataType) {
    case CVN_TYPE_BOOLEAN:
      // The full amount is tested, not the truncated one, so 0.5 stores True although its whole
      // part is 0.
      SetRawBoolean(value > 0);
      break;
    case CVN_TYPE_SMALLINT:
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_BIGINT:
      // The helper still applies the target's range check. Its error names the truncated number,
      // so 40000.5 stored into a SmallInt is reported as 40000.
      StoreWholeNumber(*this, truncated, TWhole::LargeInt);
      break;
    case CVN_TYPE_FLOAT:
      SetRawDouble(static_cast<double>(value) / kScale);
      break;
    case CVN_TYPE_DECIMAL:
      SetRawCurrency(RoundToValueScale(*this, value));
      break;
    default:
      RaiseConversionError(CurrencyToSQL(value, 0), true);
  }
}

void TCVNValue::SetAsDouble(double value) {
  SetNullFlag(false);
  if (FDataType == CVN_TYPE_FLOAT) {
    SetRawDouble(value);
    return;
  }
  // Deferred so that the text is formatted only when an error needs it.
  const auto text = [value] { return FloatToSQL(value); };
  if (IsText()) {
    char16_t buffer[NumberTextCapacity];
    SetRawString(std::u16string_view(buffer, WriteFloatText(value, buffer)));
    return;
  }
  if (IsFixedByte(8)) {
    SetRawBytes(ToBytes(value));
    return;
  }
  switch (FDataType) {
    case CVN_TYPE_BOOLEAN:
      // NaN fails the comparison and is added explicitly, which agrees with AsBoolean() reading a
      // NaN Float as True. Negative numbers store False.
      SetRawBoolean(value > 0 || std::isnan(value));
      return;
    case CVN_TYPE_SMALLINT:
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_BIGINT: {
      int64_t truncated = 0;
      if (std::isnan(value)) RaiseConversionError(text(), true);
      // This catches what does not fit 64 bits, infinities included. The narrower limits of
      // SmallInt and Integer are left to StoreWholeNumber().
      if (!TruncToLargeInt(value, truncated)) RaiseRangeError(text(), true);
      StoreWholeNumber(*this, truncated, TWhole::LargeInt);
      return;
    }
    case CVN_TYPE_DECIMAL: {
      if (std::isnan(value)) RaiseConversionError(text(), true);
      int64_t scaled = 0;
      // The number is rounded to the declared scale first, then scaled and rounded again. The
      // second rounding absorbs binary error, so a product of 11499.999999 still becomes 11500.
      // The finite test comes first and keeps infinities out of RoundFloat().
      if (!std::isfinite(value) || !RoundToLargeInt(RoundFloat(value, FScale) * kScale, scaled))
        RaiseRangeError(text(), true);
      SetRawCurrency(scaled);
      return;
    }
    default:
      RaiseConversionError(text(), true);
  }
}

void TCVNValue::SetAsDate(int32_t value) {
  // The range is checked before the null flag is cleared, so a refused date leaves a null value
  // null. The conversion error at the end comes after the flag has changed.
  if (value < MinDate || value > MaxDate) RaiseRangeError(LargeIntToString(value), true);
  SetNullFlag(false);
  if (IsText()) {
    SetRawString(DateToString(value));
  } else if (IsFixedByte(4)) {
    SetRawBytes(ToBytes(value));
  } else if (FDataType == CVN_TYPE_DATE) {
    SetRawInteger(value);
  } else if (FDataType == CVN_TYPE_TIMESTAMP) {
    SetRawLargeInt(DateToTimeStamp(value, false));
  } else {
    RaiseConversionError(DateToString(value), true);
  }
}

void TCVNValue::SetAsTime(int32_t value) {
  // The upper bound is exclusive: 86399999 is the last millisecond of a day and 86400000 is
  // refused.
  if (value < 0 || value >= MSecsPerDay) RaiseRangeError(LargeIntToString(value), true);
  SetNullFlag(false);
  if (IsText()) {
    SetRawString(TimeToString(value));
  } else if (IsFixedByte(4)) {
    SetRawBytes(ToBytes(value));
  } else if (FDataType == CVN_TYPE_TIME) {
    SetRawInteger(value);
  } else if (FDataType == CVN_TYPE_TIMESTAMP) {
    // A time of day becomes that time today.
    SetRawLargeInt(DateToTimeStamp(CurrentDate(false), false) + value);
  } else {
    RaiseConversionError(TimeToString(value), true);
  }
}

void TCVNValue::SetAsTimeStamp(int64_t value) {
  // The day numbers are widened before multiplying, since the products exceed 32 bits. Both bounds
  // are inclusive, the last one being the final millisecond of MaxDate.
  constexpr int64_t first = int64_t{MinDate} * MSecsPerDay;
  constexpr int64_t last = (int64_t{MaxDate} + 1) * MSecsPerDay - 1;
  if (value < first || value > last) RaiseRangeError(LargeIntToString(value), true);
  SetNullFlag(false);
  if (IsText()) {
    SetRawString(TimeStampToString(value));
  } else if (IsFixedByte(8)) {
    SetRawBytes(ToBytes(value));
  } else if (FDataType == CVN_TYPE_DATE) {
    // A Date target keeps only the day and drops the time without an error; the Time target below
    // does the reverse.
    SetRawInteger(TimeStampToDate(value));
  } else if (FDataType == CVN_TYPE_TIME) {
    SetRawInteger(TimeStampToTime(value));
  } else if (FDataType == CVN_TYPE_TIMESTAMP) {
    SetRawLargeInt(value);
  } else {
    RaiseConversionError(TimeStampToString(value), true);
  }
}

void TCVNValue::SetAsDateTime(double value) {
  SetNullFlag(false);
  // NaN and infinities name no moment and must be stopped before the conversion below.
  if (!std::isfinite(value)) RaiseConversionError(FloatToSQL(value), true);
  // This runs for each target, including Date and Time, which later convert the original double
  // themselves.
  const int64_t timeStamp = VCLDateTimeToTimeStamp(value);
  if (IsText()) {
    SetRawString(TimeStampToString(timeStamp));
  } else if (IsFixedByte(8) || FDataType == CVN_TYPE_TIMESTAMP) {
    if (FDataType == CVN_TYPE_TIMESTAMP)
      SetRawLargeInt(timeStamp);
    else
      SetRawBytes(ToBytes(timeStamp));
  } else if (FDataType == CVN_TYPE_DATE) {
    SetRawInteger(VCLDateTimeToDate(value));
  } else if (FDataType == CVN_TYPE_TIME) {
    SetRawInteger(VCLDateTimeToTime(value));
  } else {
    RaiseConversionError(TimeStampToString(timeStamp), true);
  }
}

void TCVNValue::SetAsYearMonthInterval(int32_t value) {
  SetNullFlag(false);
  if (IsText()) {
    SetRawString(YearMonthIntervalToString(value, kYearToMonth));
  } else if (IsFixedByte(4)) {
    SetRawBytes(ToBytes(value));
  } else if (FDataType == CVN_TYPE_YEARMONTH_INTERVAL) {
    // The count is stored as months whatever the value's own qualifier. SetAsInteger(3) on a Year
    // interval stores 36, while this method with 3 stores 3.
    SetRawInteger(value);
  } else {
    RaiseConversionError(YearMonthIntervalToString(value, kYearToMonth), true);
  }
}

void TCVNValue::SetAsDayTimeInterval(int64_t value) {
  SetNullFlag(false);
  if (IsText()) {
    SetRawString(DayTimeIntervalToString(value, kDayToMSecond));
  } else if (IsFixedByte(8)) {
    SetRawBytes(ToBytes(value));
  } else if (FDataType == CVN_TYPE_DAYTIME_INTERVAL) {
    // Milliseconds are stored unchanged, with no multiplication by the unit of the value's
    // qualifier, unlike a number set through SetAsLargeInt().
    SetRawLargeInt(value);
  } else {
    RaiseConversionError(DayTimeIntervalToString(value, kDayToMSecond), true);
  }
}

void TCVNValue::SetYearMonthInterval(int32_t value, int32_t yearMonthIntervalType) {
  SetNullFlag(false);
  if (IsText()) {
    SetRawString(YearMonthIntervalToString(value, yearMonthIntervalType));
  } else if (FDataType == CVN_TYPE_BYTE || IsBinaryBlob()) {
    SetRawBytes(ToBytes(value));
  } else if (FDataType == CVN_TYPE_YEARMONTH_INTERVAL) {
    SetRawInteger(value);
  } else if (IsNumberType(FDataType) &&
             (yearMonthIntervalType == CVN_INTERVAL_MONTH || yearMonthIntervalType == CVN_INTERVAL_YEAR)) {
    // The interval becomes a count of the caller's field, so 30 months given as years store 2.
    // SetAsInteger() then applies the range of the numeric target.
    const TCVNYearMonthParts parts = YearMonthIntervalToParts(value, yearMonthIntervalType);
    SetAsInteger(yearMonthIntervalType == CVN_INTERVAL_MONTH ? parts.Months : parts.Years);
  } else {
    RaiseConversionError(YearMonthIntervalToString(value, kYearToMonth), true);
  }
}

void TCVNValue::SetDayTimeInterval(int64_t value, int32_t dayTimeIntervalType) {
  SetNullFlag(false);
  const int64_t unit = DayTimeUnit(dayTimeIntervalType);
  if (IsText()) {
    SetRawString(DayTimeIntervalToString(value, dayTimeIntervalType));
  } else if (FDataType == CVN_TYPE_BYTE || IsBinaryBlob()) {
    SetRawBytes(ToBytes(value));
  } else if (FDataType == CVN_TYPE_DAYTIME_INTERVAL) {
    SetRawLargeInt(value);
  } else if (IsNumberType(FDataType) && unit != 0) {
    const TCVNDayTimeParts parts = DayTimeIntervalToParts(value, dayTimeIntervalType);
    const std::u16string text = DayTimeIntervalToString(value, kDayToMSecond);
    switch (dayTimeIntervalType) {
      case CVN_INTERVAL_DAY:
        // Days are stored through SetAsInteger(), matching the 32-bit day count that
        // GetDayTimeInterval() reads back. The check must precede the cast.
        if (!InIntegerRange(parts.Days)) RaiseRangeError(text, true);
        SetAsInteger(static_cast<int32_t>(parts.Days));
        break;
      case CVN_INTERVAL_HOUR:
        SetAsLargeInt(parts.Hours);
        break;
      case CVN_INTERVAL_MINUTE:
        SetAsLargeInt(parts.Minutes);
        break;
      case CVN_INTERVAL_SECOND:
        SetAsLargeInt(parts.Seconds);
        break;
      // Since the unit is not 0, milliseconds are the one qualifier left for this branch.
      default:
        SetAsLargeInt(parts.MSeconds);
        break;
    }
  } else {
    RaiseConversionError(DayTimeIntervalToString(value, kDayToMSecond), true);
  }
}

void TCVNValue::SetAsVariant(const TCVNVariant& value) {
  // An empty variant and a Null one both make the value null. The remaining paths clear the null
  // flag, here or in the setter they call.
  if (value.IsEmpty() || value.IsNull()) {
    SetNull(true);
    return;
  }
  const bool binaryTarget = FDataType == CVN_TYPE_BYTE || IsBinaryBlob();
  if (value.IsArray()) {
    // Arrays are accepted by any BLOB, while binaryTarget, used for strings below, covers only the
    // binary kind.
    if (FDataType != CVN_TYPE_BYTE && FDataType != CVN_TYPE_BLOB) {
      SetNullFlag(false);
      RaiseConversionError(BytesToHexString(value.AsBytes()), false);
    }
    SetAsBytes(value.AsBytes());
    return;
  }
  switch (value.VarType()) {
    // The members of each group fit the setter's parameter, so the casts lose nothing: a byte
    // reaches 255 and a word 65535. LongWord goes to the 64-bit setter because it can exceed the
    // signed 32-bit range.
    case vtSmallInt:
    case vtShortInt:
    case vtByte:
      SetAsSmallInt(static_cast<int16_t>(value.AsInt64()));
      break;
    case vtInteger:
    case vtWord:
      SetAsInteger(static_cast<int32_t>(value.AsInt64()));
      break;
    case vtLongWord:
    case vtInt64:
      SetAsLargeInt(value.AsInt64());
      break;
    case vtSingle:
    case vtDouble:
      // For a date or time target a plain floating number is read as a date-time. SetAsDouble()
      // has no case for these types and would refuse it.
      if (FDataType == CVN_TYPE_DATE || FDataType == CVN_TYPE_TIME || FDataType == CVN_TYPE_TIMESTAMP)
        SetAsDateTime(value.AsDouble());
      else
        SetAsDouble(value.AsDouble());
      break;
    case vtCurrency:
      // The variant delivers the amount already scaled by 10000, the form SetAsCurrency() takes.
      SetAsCurrency(value.AsInt64());
      break;
    case vtDate:
      SetAsDateTime(value.AsDouble());
      break;
    case vtBoolean:
      SetAsBoolean(value.AsBoolean());
      break;
    case vtOleStr:
    case vtStrArg:
    case vtUString:
      // A string sent to a binary target is stored as its raw UTF-16 units, two bytes each, and is
      // not parsed as hex the way SetAsString() would. On a little-endian host AB becomes 41 00 42
      // 00.
      if (binaryTarget) {
        const std::u16string& text = value.AsString();
        SetAsBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size() * 2));
      } else {
        SetAsString(value.AsString());
      }
      break;
    case vtString:
      // Here the ANSI characters are stored byte for byte, without a code page conversion. The
      // other branch converts them through the value's code page first.
      if (binaryTarget) {
        const std::string& text = value.AsAnsiString();
        SetAsBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
      } else {
        SetAsString(AnsiToUnicode(value.AsAnsiString(), FCodePage));
      }
      break;
    default:
      // No setter is called on this path, so the flag is cleared here, as the setters do before
      // they raise a conversion error.
      SetNullFlag(false);
      RaiseConversionError(u"", true);
  }
}

}  // namespace cvn
