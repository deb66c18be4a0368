#pragma once
// Text readers for the value conversions (beside ReadLargeIntText and
// ReadFloatText of the text forms). They are the readers of the text forms,
// except that a text which passes a reader's character test and still
// is no value (a digit string beyond 64 bits, "1E" as a float, "GZ" as a
// hexadecimal pair) answers false like any other refused text, so that the
// value raises its own conversion error for it.

#include <cstdint>
#include <string_view>
#include <vector>

namespace cvn {

class TCVNValue;

bool TryValueTextToCurrency(std::u16string_view text, int64_t& value);
bool TryValueTextToBytes(std::u16string_view text, std::vector<uint8_t>& bytes);

// A decimal (scaled by 10000) rounded half away from zero to the scale of
// Value, a Decimal. A result beyond the 64-bit range raises Value's range error
// with Text (the incoming value's text; empty: the decimal's own text).
int64_t RoundToValueScale(const TCVNValue& value, int64_t scaled, std::u16string_view text = {});

}  // namespace cvn
