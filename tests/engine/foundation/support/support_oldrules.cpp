/*
 * Turns UTF-16 text into integers and doubles, and numbers back into text, in plain steps. Both
 * readers test the characters first and answer Refused for empty text or one that does not fit; a
 * later failure in std::from_chars or in the number grammar becomes Raised. OldStringToFloat takes
 * the longer path: Trim, the special names, the character test, then ConvertFloat, which has
 * ScanNumber split the text into sign, digits and power of ten.
 */
#include "tests/engine/foundation/support/support_oldrules.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <string>

namespace cvn::test {

namespace {

// Stops at the first character above 0x7F. Both callers have already limited the text to ASCII, so
// they can ignore the result.
bool ToAscii(std::u16string_view text, std::string& out) {
  out.clear();
  for (char16_t c : text) {
    if (c > 0x7F) return false;
    out.push_back(static_cast<char>(c));
  }
  return true;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool SameAsciiIgnoreCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

// The value is Digits, read as a whole number, times ten to the power PointShift. "-12.50" gives
// Negative, Digits "1250" and PointShift -2.
struct TNumberText {
  bool Negative = false;
  std::string Digits;
  int64_t PointShift = 0;
};

// Succeeds only if the whole text is used up and the mantissa has a digit: "5." and ".5" pass, "."
// and "1E" do not. Digits are appended, so out must come in fresh.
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
      break;
    }
  }
  if (!anyDigit) return false;
  int64_t exponent = 0;
  if (i < end && allowExponent && (s[i] == 'E' || s[i] == 'e')) {
    ++i;
    bool negativeExponent = false;
    if (i < end && (s[i] == '+' || s[i] == '-')) negativeExponent = s[i++] == '-';
    if (i == end) return false;
    for (; i < end; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      // Growth stops once the exponent reaches 1000000, so a long run of digits cannot overflow;
      // the remaining characters are still checked.
      if (exponent < 1000000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (i != end) return false;
  // "1.25E3" has exponent 3 and two fraction digits, so PointShift is 1 and 125e1 gives 1250.
  out.PointShift = exponent - static_cast<int64_t>(fractionDigits);
  return true;
}

// The general float conversion on ASCII text of the number grammar. A magnitude
// too small for a double reads as 0; one too large is no number.
bool ConvertFloat(std::string_view s, bool allowBlanks, bool allowPlus, double& value) {
  TNumberText n;
  if (!ScanNumber(s, allowBlanks, allowPlus, true, n)) return false;
  // Rebuild a clean text for from_chars (it takes no "+" and no blanks).
  std::string clean = n.Digits + "e" + std::to_string(n.PointShift);
  double v = 0;
  const auto res = std::from_chars(clean.data(), clean.data() + clean.size(), v);
  if (res.ptr != clean.data() + clean.size()) return false;
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars reports overflow and underflow with the same error, so the place of the leading
    // nonzero digit decides. "1E400" gives 1 + 400 = 401 and fails; "1E-400" gives 1 - 400 = -399
    // and reads as 0.
    const size_t firstNonZero = n.Digits.find_first_not_of('0');
    const int64_t magnitude =
        static_cast<int64_t>(n.Digits.size() -
                             (firstNonZero == std::string::npos ? n.Digits.size() : firstNonZero)) +
        n.PointShift;
    if (firstNonZero != std::string::npos && magnitude > 0) return false;
    v = 0;
  } else if (res.ec != std::errc()) {
    return false;
  }
  value = n.Negative ? -v : v;
  return true;
}

// Blanks go first and CR LF pairs second, with no second round. A blank inside the line breaks
// stays: "\r\n 5" becomes " 5", which OldStringToFloat then refuses.
std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  while (text.size() >= 2 && text[0] == u'\r' && text[1] == u'\n') text.remove_prefix(2);
  while (text.size() >= 2 && text[text.size() - 2] == u'\r' && text.back() == u'\n') text.remove_suffix(2);
  return text;
}

}  // namespace

TReadOutcome OldStringToLargeInt(std::u16string_view text, int64_t& value) {
  value = 0;
  const size_t start = !text.empty() && text.front() == u'-' ? 1 : 0;
  if (text.size() == start) return TReadOutcome::Refused;
  for (size_t i = start; i < text.size(); ++i)
    if (!IsDigit(text[i])) return TReadOutcome::Refused;
  std::string s;
  ToAscii(text, s);
  int64_t v = 0;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  // Only a number outside the 64-bit range can still fail here: 9223372036854775808 is Raised, and
  // value keeps the 0 set at the start.
  if (res.ec != std::errc()) return TReadOutcome::Raised;
  value = v;
  return TReadOutcome::Read;
}

TReadOutcome OldStringToFloat(std::u16string_view text, double& value) {
  const std::u16string_view t = Trim(text);
  if (SameAsciiIgnoreCase(t, u"NAN")) {
    value = std::bit_cast<double>(0xFFF8000000000000ULL);
    return TReadOutcome::Read;
  }
  if (SameAsciiIgnoreCase(t, u"INF") || SameAsciiIgnoreCase(t, u"+INF")) {
    value = std::bit_cast<double>(0x7FF0000000000000ULL);
    return TReadOutcome::Read;
  }
  if (SameAsciiIgnoreCase(t, u"-INF")) {
    value = std::bit_cast<double>(0xFFF0000000000000ULL);
    return TReadOutcome::Read;
  }
  if (t.empty()) return TReadOutcome::Refused;
  // This loop tests characters, not grammar. "1.5.2" is Refused at its second point, while "-",
  // "1E" and "1E5.5" pass and are Raised by ConvertFloat. In both cases value is left untouched.
  bool point = false, exponent = false, exponentSign = false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char16_t c = t[i];
    if (IsDigit(c)) continue;
    if (i == 0 && c == u'-') continue;
    if (c == u'.' && !point) {
      point = true;
      continue;
    }
    if ((c == u'E' || c == u'e') && !exponent) {
      exponent = true;
      continue;
    }
    if ((c == u'+' || c == u'-') && exponent && !exponentSign) {
      exponentSign = true;
      continue;
    }
    return TReadOutcome::Refused;
  }
  std::string s;
  ToAscii(t, s);
  double v = 0;
  if (!ConvertFloat(s, false, false, v)) return TReadOutcome::Raised;
  value = v;
  return TReadOutcome::Read;
}

std::u16string OldFloatToSQL(double value) {
  if (std::isnan(value)) return u"NAN";
  if (std::isinf(value)) return value > 0 ? u"INF" : u"-INF";
  if (value == 0) return u"0";
  char buf[64];
  // One digit before the point and 14 after it round the value to 15 significant digits; fabs
  // keeps the sign out of the digit string.
  const auto res = std::to_chars(buf, buf + sizeof(buf), std::fabs(value), std::chars_format::scientific, 14);
  const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t ePos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, ePos))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  std::from_chars(sci.data() + ePos + 1 + (sci[ePos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = value < 0 ? "-" : "";
  // Exponents -5 to 14 are written without an E. 1234.5 has digits "12345" and exponent 3, so four
  // digits go before the point; 1500 has "15" and gets two zeros appended; 0.00012 has exponent -4
  // and gets three zeros after "0.".
  if (exponent >= -5 && exponent < 15) {
    if (exponent >= 0) {
      const size_t intDigits = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= intDigits) {
        out += digits;
        out.append(intDigits - digits.size(), '0');
      } else {
        out += digits.substr(0, intDigits);
        out += '.';
        out += digits.substr(intDigits);
      }
    } else {
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    }
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'E';
    out += std::to_string(exponent);
  }
  return std::u16string(out.begin(), out.end());
}

std::u16string OldLargeIntToString(int64_t value) {
  const std::string s = std::to_string(value);
  return std::u16string(s.begin(), s.end());
}

}  // namespace cvn::test
