#pragma once
// Comparison and case mapping of text under a collation value.
//
// A collation value is 32 bits: bits 0-19 a Windows locale ID (language ID in
// bits 0-15, sort ID in bits 16-19), 0 meaning the engine's own binary rules;
// bit 20 IgnoreCase ("_CI"), 21 IgnoreAccent ("_AI"), 22 IgnoreKana ("_KI"),
// 23 IgnoreWidth ("_WI").
//
// Locale 0 compares code units by value, through the engine's upper-case table
// when case is ignored. Any other locale compares through an ICU collator made
// once per collation value and shared by all threads. Every comparison returns
// -1, 0 or 1 and ignores trailing blanks unless a partial length is given.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/text/cvncharset.h"

namespace cvn {

inline constexpr int32_t CollationLocaleMask = 0x000FFFFF;
inline constexpr int32_t CollationIgnoreCaseBit = 20;
inline constexpr int32_t CollationIgnoreAccentBit = 21;
inline constexpr int32_t CollationIgnoreKanaBit = 22;
inline constexpr int32_t CollationIgnoreWidthBit = 23;
inline constexpr int32_t CollationFlagsMask = 0x00F00000;

// Flag helpers; Bit is one of the bit numbers 20..23 above.
constexpr bool CollationFlagSet(int32_t collation, int32_t bit) noexcept {
  return ((collation >> bit) & 1) != 0;
}
constexpr void IncludeCollationFlag(int32_t& collation, int32_t bit) noexcept { collation |= (1 << bit); }
constexpr void ExcludeCollationFlag(int32_t& collation, int32_t bit) noexcept { collation &= ~(1 << bit); }
// The locale ID alone.
constexpr int32_t ClearCollationFlags(int32_t collation) noexcept { return collation & ~CollationFlagsMask; }
// Sets in Target every flag that Source has; never clears one.
constexpr void CopyCollationFlags(int32_t source, int32_t& target) noexcept {
  target |= (source & CollationFlagsMask);
}

// The binary rules. With PartialLength n > 0 at most n code units of each text
// count and texts equal on the first n units are equal; with 0 the trailing
// blanks of both texts do not count.
int CompareWideBinary(const char16_t* buffer1, int32_t length1, const char16_t* buffer2, int32_t length2,
                      int32_t partialLength, bool ignoreCase) noexcept;
int CompareAnsiBinary(const char* buffer1, int32_t length1, const char* buffer2, int32_t length2,
                      int32_t partialLength, bool ignoreCase) noexcept;
inline int CompareStringsBinary(std::u16string_view s1, std::u16string_view s2, int32_t partialLength,
                                bool ignoreCase) noexcept {
  return CompareWideBinary(s1.data(), static_cast<int32_t>(s1.size()), s2.data(),
                           static_cast<int32_t>(s2.size()), partialLength, ignoreCase);
}

// Comparison under a collation value. IgnoreCase forces case-insensitivity on
// top of the collation's own flags.
int CompareWideWithCollation(int32_t collation, const char16_t* buffer1, int32_t length1,
                             const char16_t* buffer2, int32_t length2, int32_t partialLength,
                             bool ignoreCase);
// 8-bit text in the ANSI code page of the collation's locale (1252 for locale 0).
int CompareAnsiWithCollation(int32_t collation, const char* buffer1, int32_t length1, const char* buffer2,
                             int32_t length2, int32_t partialLength, bool ignoreCase);
inline int CompareWithCollation(int32_t collation, std::u16string_view s1, std::u16string_view s2,
                                int32_t partialLength = 0, bool ignoreCase = false) {
  return CompareWideWithCollation(collation, s1.data(), static_cast<int32_t>(s1.size()), s2.data(),
                                  static_cast<int32_t>(s2.size()), partialLength, ignoreCase);
}

struct TCVNThreadCollator;

// One collation value resolved for many comparisons on one thread (the runs
// of a LIKE, a sort): the locale's collators are found once. Compare answers
// as CompareWideWithCollation with PartialLength 0 and IgnoreCase false. Use
// an object only on the thread that made it.
class TCVNCollationRules {
 public:
  explicit TCVNCollationRules(int32_t collation);

  int32_t Collation() const noexcept { return FCollation; }
  // Locale 0: the binary rules.
  bool Binary() const noexcept { return FThread == nullptr; }
  bool IgnoreCase() const noexcept { return CollationFlagSet(FCollation, CollationIgnoreCaseBit); }
  int Compare(const char16_t* buffer1, int32_t length1, const char16_t* buffer2, int32_t length2) const;
  // Under a locale collation by which texts of printable ASCII (32..126)
  // compare as their characters mapped through this table (no such character
  // is ignored or joins another, and two are equal exactly when they map
  // alike): the table, indexed 0..127. Otherwise, and for the binary rules,
  // nullptr.
  const char16_t* AsciiFold() const noexcept;

 private:
  int32_t FCollation;
  TCVNThreadCollator* FThread = nullptr;
};

// TCVNCollationRules::AsciiFold of a collation value, found without the
// thread's collators (any thread may ask).
const char16_t* CollationAsciiFold(int32_t collation);

// The collation implementation and ICU version that order locale-collated
// text. Index keys built under one order are wrong under another: a database
// records this beside its files and rebuilds such indexes when it changes.
std::u16string LocaleCollationVersion();

// The engine's name equality and order: binary rules, trailing blanks ignored.
// These never call ICU.
inline int CompareTextIgnoreCase(std::u16string_view s1, std::u16string_view s2) noexcept {
  return CompareStringsBinary(s1, s2, 0, true);
}
inline int CompareTextExact(std::u16string_view s1, std::u16string_view s2) noexcept {
  return CompareStringsBinary(s1, s2, 0, false);
}
// Whether the texts hold the same code units. The library's equality orders
// each pair of units both ways (char16_t has no byte compare); this tests
// each pair once, about half the work on the short names it mostly meets.
inline bool SameCodeUnits(std::u16string_view s1, std::u16string_view s2) noexcept {
  if (s1.size() != s2.size()) return false;
  for (size_t i = 0; i < s1.size(); ++i)
    if (s1[i] != s2[i]) return false;
  return true;
}
// Names are mostly written as declared: equal texts settle it at once, and
// the first units that differ case aside (neither a blank, which may only
// trail) refuse at once the other names a look-up passes, also those that
// share a first letter with the name sought (a session's result tables are
// all "Result").
inline bool SameTextIgnoreCase(std::u16string_view s1, std::u16string_view s2) noexcept {
  if (SameCodeUnits(s1, s2)) return true;
  const size_t common = s1.size() < s2.size() ? s1.size() : s2.size();
  for (size_t i = 0; i < common; ++i) {
    if (s1[i] == s2[i] || UpperCharByTable(s1[i]) == UpperCharByTable(s2[i])) continue;
    if (s1[i] != u' ' && s2[i] != u' ') return false;
    break;
  }
  return CompareTextIgnoreCase(s1, s2) == 0;
}
inline bool SameTextExact(std::u16string_view s1, std::u16string_view s2) noexcept {
  return CompareTextExact(s1, s2) == 0;
}

// Case mapping. The table forms change only ASCII and Windows-1252 letters.
// The locale forms use the table for locale 0 and otherwise ICU's simple
// (length-keeping) mapping per code point, with the Turkic dotted and dotless
// i for Turkish and Azerbaijani; the result always has the length of Text.
std::u16string UpperCaseByTable(std::u16string_view text);
std::u16string LowerCaseByTable(std::u16string_view text);
std::u16string LocaleUpperCase(int32_t collation, std::u16string_view text);
std::u16string LocaleLowerCase(int32_t collation, std::u16string_view text);
inline std::u16string UpperCaseText(std::u16string_view text) { return UpperCaseByTable(text); }

// Splits a collation name such as "ENU_CI_AI" into its base name and flags:
// every occurrence of each suffix is removed, ignoring case.
void ParseCollationName(std::u16string_view name, std::u16string& baseName, bool& ignoreCase,
                        bool& ignoreWidth, bool& ignoreKana, bool& ignoreAccent);

}  // namespace cvn
