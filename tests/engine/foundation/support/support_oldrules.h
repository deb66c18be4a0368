#pragma once
// The engine's earlier, straightforward implementations of paths that were
// since rewritten for speed, kept as oracles for the differential tests: the
// rewritten paths must answer exactly as these do on any input.

#include <cstdint>
#include <string>
#include <string_view>

namespace cvn::testing {

// What a text reader did: refused the text, read it, or raised its
// conversion error (a text that passed the character test and still is no
// value).
enum class TReadOutcome { Refused, Read, Raised };

TReadOutcome OldStringToLargeInt(std::u16string_view text, int64_t& value);
TReadOutcome OldStringToFloat(std::u16string_view text, double& value);
std::u16string OldFloatToSQL(double value);
std::u16string OldLargeIntToString(int64_t value);

}  // namespace cvn::testing
