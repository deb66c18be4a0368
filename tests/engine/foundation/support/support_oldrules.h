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
int OldCompareWideWithCollation(int32_t Collation, const char16_t* Buffer1, int32_t Length1,
                                const char16_t* Buffer2, int32_t Length2, int32_t PartialLength,
                                bool IgnoreCase);
bool OldMatchLikePattern(int32_t Collation, std::u16string_view Text, std::u16string_view Pattern,
                         char16_t MultiWildcard, char16_t SingleWildcard, char16_t Escape);

}  // namespace cvn::test
