/*
 * Fills message templates in a single pass and converts text at the UTF-8 edge through ICU, where
 * a failed conversion gives an empty string instead of an error.
 */
#include "engine/foundation/base/cvnformat.h"

#include <unicode/ustring.h>

#include <charconv>

namespace cvn {

namespace {
// Shared by both FormatStr overloads, whose element types differ. Surplus values are ignored, and
// "%%" is no escape: both signs are copied.
template <typename Values>
std::u16string FormatImpl(std::u16string_view tmpl, const Values& values) {
  std::u16string out;
  out.reserve(tmpl.size() + 32);
  auto it = std::begin(values);
  const auto end = std::end(values);
  for (size_t i = 0; i < tmpl.size(); ++i) {
    const char16_t c = tmpl[i];
    if (c == u'%' && i + 1 < tmpl.size() && (tmpl[i + 1] == u's' || tmpl[i + 1] == u'S')) {
      // With the values used up, the placeholder still vanishes: "%s: %s" filled with only "A"
      // gives "A: ".
      if (it != end) {
        out.append(std::u16string_view(*it));
        ++it;
      }
      ++i;
      continue;
    }
    out.push_back(c);
  }
  return out;
}
}  // namespace

std::u16string FormatStr(std::u16string_view tmpl, std::initializer_list<std::u16string_view> values) {
  return FormatImpl(tmpl, values);
}

std::u16string FormatStr(std::u16string_view tmpl, const std::vector<std::u16string>& values) {
  return FormatImpl(tmpl, values);
}

std::string Utf16ToUtf8(std::u16string_view s) {
  if (s.empty()) return {};
  // Three bytes per unit always suffice: a surrogate pair takes four bytes for two units, and
  // U+FFFD takes three.
  std::string out(s.size() * 3, '\0');
  int32_t len = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, s.data(),
                     static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(len));
  return out;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  if (s.empty()) return {};
  // No UTF-8 sequence yields more units than it has bytes. An exactly full buffer only draws a
  // missing-terminator warning, which U_FAILURE does not count.
  std::u16string out(s.size(), u'\0');
  int32_t len = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, s.data(),
                       static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(len));
  return out;
}

std::u16string IntToStr16(int64_t v) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof(buf), v);
  return std::u16string(buf, res.ptr);
}

}  // namespace cvn
