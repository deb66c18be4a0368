#pragma once
// Conversion between engine text (UTF-16) and 8-bit text in a Windows ANSI code
// page, through ICU converters. Code page 0 means 1252; characters the code page
// cannot hold become "?" (no best-fit mapping).

#include <cstdint>
#include <string>
#include <string_view>

namespace cvn {

std::string UnicodeToAnsi(std::u16string_view text, uint32_t codePage);
std::u16string AnsiToUnicode(std::string_view bytes, uint32_t codePage);

// True when ICU has a converter for the code page.
bool IsCodePageSupported(uint32_t codePage);

}  // namespace cvn
