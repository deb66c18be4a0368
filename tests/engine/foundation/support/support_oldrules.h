#pragma once
// The engine's earlier, straightforward implementations of paths that were
// since rewritten for speed, kept as oracles for the differential tests: the
// rewritten paths must answer exactly as these do on any input.

#include <cstdint>
#include <string>
#include <string_view>

namespace cvn::test {

// What a text reader did: refused the text, read it, or raised its
// conversion error (a text that passed the character test and still is no
// value).
enum class TReadOutcome { Refused, Read, Raised };

TReadOutcome OldStringToLargeInt(std::u16string_view text, int64_t& value);
TReadOutcome OldStringToFloat(std::u16string_view text, double& value);
std::u16string OldFloatToSQL(double value);
std::u16string OldLargeIntToString(int64_t value);

// CompareWideWithCollation and MatchLikePattern as they were.
int OldCompareWideWithCollation(int32_t collation, const char16_t* buffer1, int32_t length1,
                                const char16_t* buffer2, int32_t length2, int32_t partialLength,
                                bool ignoreCase);
bool OldMatchLikePattern(int32_t collation, std::u16string_view text, std::u16string_view pattern,
                         char16_t multiWildcard, char16_t singleWildcard, char16_t escape);

}  // namespace cvn::test
