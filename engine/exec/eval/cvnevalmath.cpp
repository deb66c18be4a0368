// The range errors of checked arithmetic: each names the value the
// computation arrived at in the form the result's setter would have been
// given it, so that an overflow reads as any other value out of range.

#include "engine/exec/eval/cvnevalmath.h"

#include <cstdio>

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/value/cvntextform.h"

namespace cvn {

namespace {

// The decimal digits of magnitude, most significant first.
std::u16string Digits(unsigned __int128 magnitude) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  return digits;
}

// Exact in the result's raw units as text: a Decimal with its decimals (as
// CurrencyToSQL writes one), an interval as a count of its unit, any other
// number as it is.
std::u16string ExactText(const TCVNValue& result, __int128 exact) {
  const bool negative = exact < 0;
  const unsigned __int128 magnitude =
      negative ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(exact)
               : static_cast<unsigned __int128>(exact);
  std::u16string text = negative ? u"-" : u"";
  switch (result.DataType()) {
    case CVN_TYPE_DECIMAL: {
      constexpr unsigned kUnit = 10000;
      text += Digits(magnitude / kUnit);
      std::u16string decimals = Digits(magnitude % kUnit + kUnit).substr(1);
      while (!decimals.empty() && decimals.back() == u'0') decimals.pop_back();
      if (!decimals.empty()) text += u"." + decimals;
      return text;
    }
    case CVN_TYPE_YEARMONTH_INTERVAL:
      return text + Digits(magnitude) + u" months";
    case CVN_TYPE_DAYTIME_INTERVAL:
      return text + Digits(magnitude) + u" milliseconds";
    default:
      return text + Digits(magnitude);
  }
}

// A floating number beyond a double's range in the form FloatToSQL writes:
// 15 significant digits and an "E" exponent.
std::u16string LongFloatText(long double value) {
  if (!std::isfinite(value)) return FloatToSQL(static_cast<double>(value));
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15LG", value);
  std::u16string text;
  for (const char* at = buffer; *at != '\0'; ++at) {
    // "1E+309" reads "1E309", as FloatToSQL writes it.
    if (*at == '+' && at != buffer) continue;
    text.push_back(static_cast<char16_t>(*at));
  }
  return text;
}

}  // namespace

void RaiseOverflow(const TCVNValue& result, __int128 exact) {
  result.RaiseRangeError(ExactText(result, exact), true);
}

void RaiseFloatOverflow(const TCVNValue& result, long double value) {
  result.RaiseRangeError(LongFloatText(value), true);
}

void RaiseTextOverflow(const TCVNValue& result, int64_t size) {
  // Named by its length alone, not by what the result held before: a text
  // near the limit would fill the message.
  const bool text = IsTextType(result.DataType(), result.SubType());
  result.RaiseRangeError(FormatStr(text ? u"of %s characters" : u"of %s bytes", {LargeIntToString(size)}),
                         false);
}

}  // namespace cvn
