#pragma once
// Text readers for the value conversions. They are the readers of the text
// forms, except that a text which passes a reader's character test and still
// is no value (a digit string beyond 64 bits, "1E" as a float, "GZ" as a
// hexadecimal pair) answers false like any other refused text, so that the
// value raises its own conversion error for it.

#include <cstdint>
#include <string_view>
#include <vector>

namespace cvn {

bool TryValueTextToLargeInt(std::u16string_view text, int64_t& value);
bool TryValueTextToFloat(std::u16string_view text, double& value);
bool TryValueTextToCurrency(std::u16string_view text, int64_t& value);
bool TryValueTextToBytes(std::u16string_view text, std::vector<uint8_t>& bytes);

}  // namespace cvn
