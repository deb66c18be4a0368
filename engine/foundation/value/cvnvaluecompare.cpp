// Comparison of typed values. Compare is a total order within each comparison
// domain and antisymmetric across all types: two values of different types are
// compared in one domain chosen from both types, whichever of them is asked.
//
//   binary (Byte, BLOB)      against anything: bytes against the other's bytes
//   text (Char, CLOB)        against text: collation order; against any other
//                            type the text is read as that type (1011 if it is
//                            not one)
//   interval                 against numbers and other types: the other value
//                            read as an interval of this qualifier
//   Date, Time, Timestamp    among themselves: a Timestamp against a Date by its
//                            date part, against a Time by its time of day
//   numbers (Boolean as 0/1, SmallInt, Integer, BigInt, Float, Decimal): by
//                            exact value, except that a Float against a
//                            Decimal is read as that Decimal would store it
//                            (rounded to its scale); NaN equals NaN and sorts
//                            first
// Pairs that have no common domain (a Date and a number, two interval kinds)
// raise the conversion error of the value that cannot be read, whichever side
// is asked.

#include <cmath>
#include <cstring>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/base/cvnnumeric.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/time/cvndatetime.h"
#include "engine/foundation/value/cvnorder.h"
#include "engine/foundation/value/cvntextform.h"
#include "engine/foundation/value/cvnvalue.h"
#include "engine/foundation/value/cvnvalueconv.h"

namespace cvn {

namespace {

int32_t Sign(int result) { return result < 0 ? -1 : (result > 0 ? 1 : 0); }

// A number of the numeric domain: exact values as integers scaled by 10000,
// Float values as doubles. DecimalScale is a Decimal's scale, -1 for any
// other number.
struct TNumber {
  bool Exact = true;
  __int128 Scaled = 0;
  double Float = 0.0;
  int32_t DecimalScale = -1;
};

constexpr int64_t kScale = 10000;

// Orders an exact scaled number against a double without rounding either.
int32_t CompareExactWithDouble(__int128 scaled, double d) {
  if (std::isnan(d)) return 1;
  if (std::isinf(d)) return d > 0 ? -1 : 1;
  // |scaled / 10000| stays below 2^64, so doubles beyond 2^70 decide by sign.
  if (d >= 0x1p70) return -1;
  if (d <= -0x1p70) return 1;
  const double whole = std::floor(d);
  const auto wholeInt = static_cast<__int128>(whole);
  __int128 quotient = scaled / kScale;
  __int128 remainder = scaled % kScale;
  if (remainder < 0) {
    remainder += kScale;
    quotient -= 1;
  }
  if (quotient != wholeInt) return quotient < wholeInt ? -1 : 1;
  const double fraction = d - whole;  // exact, 0 <= fraction < 1
  if (remainder == 0) return fraction > 0 ? -1 : 0;
  if (fraction == 0) return 1;
  // remainder / 10000 is at least 1e-4: a smaller fraction is below it.
  if (fraction < 0x1p-20) return 1;
  int exponent = 0;
  const double mantissa = std::frexp(fraction, &exponent);  // fraction = mantissa * 2^exponent
  const auto mantissaInt = static_cast<int64_t>(std::ldexp(mantissa, 53));
  const int shift = 53 - exponent;  // 53..72
  const __int128 left = remainder << shift;
  const __int128 right = static_cast<__int128>(mantissaInt) * kScale;
  return ThreeWayOrder(left, right);
}

// Orders a Decimal of that scale against a double converted to the Decimal
// as a Decimal of the scale stores it (rounded half away from zero to the
// scale, the double's exact value deciding), so that a decimal literal, which
// is a Float, equals the Decimal of its text (0.1 against 0.10) as it does when
// it becomes the search key of an index on a Decimal column. NaN sorts first;
// a double beyond the Decimal's range lies beyond every Decimal.
int32_t CompareDecimalWithDouble(__int128 scaled, int32_t scale, double d) {
  if (std::isnan(d)) return 1;
  const double converted = RoundFloat(d, scale) * kScale;
  if (converted >= 0x1p63) return -1;
  if (converted < -0x1p63) return 1;
  return ThreeWayOrder(scaled, static_cast<__int128>(std::nearbyint(converted)));
}

int32_t CompareExactWithFloat(const TNumber& exact, double d) {
  return exact.DecimalScale >= 0 ? CompareDecimalWithDouble(exact.Scaled, exact.DecimalScale, d)
                                 : CompareExactWithDouble(exact.Scaled, d);
}

int32_t CompareNumbers(const TNumber& a, const TNumber& b) {
  if (a.Exact && b.Exact) return ThreeWayOrder(a.Scaled, b.Scaled);
  if (!a.Exact && !b.Exact) return CompareDoubles(a.Float, b.Float);
  if (a.Exact) return CompareExactWithFloat(a, b.Float);
  return -CompareExactWithFloat(b, a.Float);
}

bool IsTemporalType(int32_t dataType) { return dataType >= CVN_TYPE_DATE && dataType <= CVN_TYPE_TIMESTAMP; }
bool IsIntervalType(int32_t dataType) {
  return dataType == CVN_TYPE_YEARMONTH_INTERVAL || dataType == CVN_TYPE_DAYTIME_INTERVAL;
}
bool IsKnownType(int32_t dataType) {
  return dataType >= CVN_TYPE_CHAR && dataType <= CVN_TYPE_DAYTIME_INTERVAL;
}

TNumber NumberOf(const TCVNValue& value) {
  TNumber n;
  switch (value.DataType()) {
    case CVN_TYPE_BOOLEAN:
      n.Scaled = value.GetRawBoolean() ? kScale : 0;
      break;
    case CVN_TYPE_SMALLINT:
      n.Scaled = static_cast<__int128>(value.GetRawSmallInt()) * kScale;
      break;
    case CVN_TYPE_INTEGER:
      n.Scaled = static_cast<__int128>(value.GetRawInteger()) * kScale;
      break;
    case CVN_TYPE_BIGINT:
      n.Scaled = static_cast<__int128>(value.GetRawLargeInt()) * kScale;
      break;
    case CVN_TYPE_DECIMAL:
      n.Scaled = value.GetRawCurrency();
      n.DecimalScale = value.Scale();
      break;
    default:  // Float
      n.Exact = false;
      n.Float = value.GetRawDouble();
      break;
  }
  return n;
}

// Decimal digits after the first "." of a plain number text.
size_t DecimalPlaces(std::u16string_view text) {
  const size_t dot = text.find(u'.');
  return dot == std::u16string_view::npos ? 0 : text.size() - dot - 1;
}

// Reads a text as a number for a comparison with a number of type NumberType:
// against a Float as a double (as the Float would read it), otherwise exactly
// when it is an integer or a decimal of at most four places, else as a double.
TNumber TextAsNumber(const TCVNValue& text, int32_t numberType) {
  const std::u16string s = text.GetRawString();
  TNumber n;
  double d = 0;
  if (numberType == CVN_TYPE_FLOAT && ReadFloatText(s, d)) {
    n.Exact = false;
    n.Float = d;
    return n;
  }
  int64_t i = 0;
  if (ReadLargeIntText(s, i)) {
    n.Scaled = static_cast<__int128>(i) * kScale;
    return n;
  }
  int64_t c = 0;
  if (DecimalPlaces(s) <= 4 && TryValueTextToCurrency(s, c)) {
    n.Scaled = c;
    return n;
  }
  if (ReadFloatText(s, d)) {
    n.Exact = false;
    n.Float = d;
    return n;
  }
  text.RaiseConversionError(s, false);
}

enum class TDomain { Unknown, Binary, Text, Interval, Temporal, Number };

TDomain DomainOf(const TCVNValue& value) {
  const int32_t dataType = value.DataType();
  if (!IsKnownType(dataType)) return TDomain::Unknown;
  if (value.IsBinary()) return TDomain::Binary;
  if (value.IsText()) return TDomain::Text;
  if (IsIntervalType(dataType)) return TDomain::Interval;
  if (IsTemporalType(dataType)) return TDomain::Temporal;
  return TDomain::Number;
}

// The domain that decides a pair: the first of binary, interval, temporal,
// number that either side belongs to; text yields to every other domain.
int Rank(TDomain domain) {
  switch (domain) {
    case TDomain::Unknown:
      return 5;
    case TDomain::Binary:
      return 4;
    case TDomain::Interval:
      return 3;
    case TDomain::Temporal:
      return 2;
    case TDomain::Number:
      return 1;
    default:
      return 0;  // Text
  }
}

// Compares Value, whose domain decides, with Other of another type.
int32_t CompareInDomainOf(const TCVNValue& value, const TCVNValue& other) {
  switch (value.DataType()) {
    case CVN_TYPE_BYTE:
    case CVN_TYPE_BLOB: {
      const std::span<const uint8_t> own = value.GetRawBuffer();
      const TCVNBytes theirs = other.AsBytes();
      return Sign(CompareBytes(own.data(), static_cast<int32_t>(own.size()), theirs.data(),
                               static_cast<int32_t>(theirs.size())));
    }
    case CVN_TYPE_YEARMONTH_INTERVAL:
      return ThreeWayOrder(value.GetRawInteger(), other.GetYearMonthInterval(value.SubType()));
    case CVN_TYPE_DAYTIME_INTERVAL:
      return ThreeWayOrder(value.GetRawLargeInt(), other.GetDayTimeInterval(value.SubType()));
    case CVN_TYPE_DATE:
      return ThreeWayOrder(value.GetRawInteger(), other.AsDate());
    case CVN_TYPE_TIME:
      return ThreeWayOrder(value.GetRawInteger(), other.AsTime());
    case CVN_TYPE_TIMESTAMP:
      // A day matches every timestamp of that day, a time of day every
      // timestamp at that time.
      if (other.DataType() == CVN_TYPE_DATE)
        return ThreeWayOrder(TimeStampToDate(value.GetRawLargeInt()), other.GetRawInteger());
      if (other.DataType() == CVN_TYPE_TIME)
        return ThreeWayOrder(TimeStampToTime(value.GetRawLargeInt()), other.GetRawInteger());
      return ThreeWayOrder(value.GetRawLargeInt(), other.AsTimeStamp());
    default:  // numbers
      if (value.DataType() == CVN_TYPE_BOOLEAN && other.IsText())
        return ThreeWayOrder(value.GetRawBoolean(), other.AsBoolean());
      if (other.IsText()) return CompareNumbers(NumberOf(value), TextAsNumber(other, value.DataType()));
      return CompareNumbers(NumberOf(value), NumberOf(other));
  }
}

}  // namespace

int32_t TCVNValue::Compare(const TCVNValue& valueToCompare, int32_t partialLength, bool caseInsensitive,
                           int32_t compareCollation) const {
  const bool thisNull = GetNull();
  const bool otherNull = valueToCompare.GetNull();
  if (thisNull || otherNull) return thisNull == otherNull ? 0 : (thisNull ? -1 : 1);
  if (valueToCompare.FDataType == FDataType && valueToCompare.IsText() == IsText())
    return CompareSameType(valueToCompare, partialLength, caseInsensitive, compareCollation);
  return CompareConverted(valueToCompare, partialLength, caseInsensitive, compareCollation);
}

int32_t TCVNValue::CompareSameType(const TCVNValue& other, int32_t partialLength, bool caseInsensitive,
                                   int32_t compareCollation) const {
  switch (FDataType) {
    case CVN_TYPE_CHAR:
      return CompareText(other, partialLength, caseInsensitive, compareCollation);
    case CVN_TYPE_BYTE:
    case CVN_TYPE_BLOB: {
      if (IsText()) return CompareText(other, partialLength, caseInsensitive, compareCollation);
      const std::span<const uint8_t> a = GetRawBuffer();
      const std::span<const uint8_t> b = other.GetRawBuffer();
      return Sign(
          CompareBytes(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size())));
    }
    case CVN_TYPE_BOOLEAN:
      return ThreeWayOrder(GetRawBoolean(), other.GetRawBoolean());
    case CVN_TYPE_SMALLINT:
      return ThreeWayOrder(GetRawSmallInt(), other.GetRawSmallInt());
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME:
    case CVN_TYPE_YEARMONTH_INTERVAL:
      return ThreeWayOrder(GetRawInteger(), other.GetRawInteger());
    case CVN_TYPE_BIGINT:
    case CVN_TYPE_TIMESTAMP:
    case CVN_TYPE_DAYTIME_INTERVAL:
      return ThreeWayOrder(GetRawLargeInt(), other.GetRawLargeInt());
    case CVN_TYPE_FLOAT:
      return CompareDoubles(GetRawDouble(), other.GetRawDouble());
    case CVN_TYPE_DECIMAL:
      return ThreeWayOrder(GetRawCurrency(), other.GetRawCurrency());
    default:
      return 0;
  }
}

int32_t TCVNValue::CompareText(const TCVNValue& other, int32_t partialLength, bool caseInsensitive,
                               int32_t compareCollation) const {
  int result;
  if (FCharacterSet == csUnicode && other.FCharacterSet == csUnicode) {
    const std::u16string_view a = GetRawUnicodeBuffer();
    const std::u16string_view b = other.GetRawUnicodeBuffer();
    result = CompareWideWithCollation(compareCollation, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                      static_cast<int32_t>(b.size()), partialLength, caseInsensitive);
  } else if (FCharacterSet == csAnsi && other.FCharacterSet == csAnsi && FCodePage == other.FCodePage) {
    const std::string_view a = GetRawAnsiBuffer();
    const std::string_view b = other.GetRawAnsiBuffer();
    result = CompareAnsiWithCollation(compareCollation, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                      static_cast<int32_t>(b.size()), partialLength, caseInsensitive);
  } else {
    result = CompareWithCollation(compareCollation, GetRawString(), other.GetRawString(), partialLength,
                                  caseInsensitive);
  }
  return Sign(result);
}

int32_t TCVNValue::CompareConverted(const TCVNValue& other, int32_t partialLength, bool caseInsensitive,
                                    int32_t compareCollation) const {
  const TDomain own = DomainOf(*this);
  const TDomain theirs = DomainOf(other);
  if (own == TDomain::Unknown) RaiseConversionError(u"", false);
  if (theirs == TDomain::Unknown) other.RaiseConversionError(u"", false);
  if (own == TDomain::Text && theirs == TDomain::Text)
    return CompareText(other, partialLength, caseInsensitive, compareCollation);
  if (Rank(own) >= Rank(theirs)) return CompareInDomainOf(*this, other);
  return -CompareInDomainOf(other, *this);
}

}  // namespace cvn
