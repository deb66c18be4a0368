#pragma once
// The few text helpers that the engine's lowest units (errors, common objects,
// type names) need: message templates, UTF-8 at the edges and integer text.
// They sit here, below the text library, so that those units do not depend on
// character sets, collation or the string builder.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace cvn {

// Fills "%s"/"%S" placeholders in order; inserted text is never rescanned.
std::u16string FormatStr(std::u16string_view tmpl, std::initializer_list<std::u16string_view> values);
std::u16string FormatStr(std::u16string_view tmpl, const std::vector<std::u16string>& values);

// Lossless conversions between UTF-16 and UTF-8 (ill-formed input becomes U+FFFD).
std::string Utf16ToUtf8(std::u16string_view s);
std::u16string Utf8ToUtf16(std::string_view s);

std::u16string IntToStr16(int64_t v);

}  // namespace cvn
