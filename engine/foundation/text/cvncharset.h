#pragma once
// Character sets and case tables that every text routine of the engine reads.
//
// The twenty named sets hold codes 0..255 only, and every test looks at a UTF-16
// code unit by its numeric value: in UTF-16 text the codes 128..159 therefore
// stand for the C1 control characters, and no character above 255 belongs to
// any set (it is neither a letter nor a delimiter). The letters 131, 138, 140,
// 142, 154, 156, 158, 159 and 192..255 (but 215 and 247) are those of
// Windows-1252.
//
// The case tables are the engine's binary rules: only ASCII and Windows-1252
// letters change. All tables are constant data, so any thread may read them.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/base/cvntype.h"

namespace cvn {

// A set of UTF-16 code units. A new set covers the codes 0..255 and grows when
// a larger code is added; a code at or above the bit count is never a member.
class TCVNCharSet : public TCVNBaseObject {
 public:
  TCVNCharSet();

  void AddChar(char16_t value);
  // Adds fromValue..toValue; nothing when toValue < fromValue.
  void AddCharRange(char16_t fromValue, char16_t toValue);
  void RemoveChar(char16_t value);
  // An 8-bit character is tested by its unsigned code.
  bool CharInSet(char value) const noexcept {
    return CharInSet(static_cast<char16_t>(static_cast<unsigned char>(value)));
  }
  bool CharInSet(char16_t value) const noexcept {
    return value < FBitCount && ((FBits[value >> 6] >> (value & 63)) & 1u) != 0;
  }
  int32_t BitCount() const noexcept { return FBitCount; }
  // The members in ascending code order.
  std::u16string AsString() const;

 private:
  void Reserve(int32_t count);

  int32_t FBitCount = 256;
  std::vector<uint64_t> FBits;  // bit c is set when code c is a member
};

// Bit masks of the fast membership table CharClassTable (one entry per code
// 0..255); each mask stands for one of the twenty named sets below.
inline constexpr uint32_t ccDateFormat = 1u << 0;
inline constexpr uint32_t ccTimeFormat = 1u << 1;
inline constexpr uint32_t ccAmPmFormat = 1u << 2;
inline constexpr uint32_t ccWhiteSpace = 1u << 3;
inline constexpr uint32_t ccIdentifier = 1u << 4;
inline constexpr uint32_t ccName = 1u << 5;
inline constexpr uint32_t ccIdentifierStart = 1u << 6;
inline constexpr uint32_t ccLowerCaseLetter = 1u << 7;
inline constexpr uint32_t ccUpperCaseLetter = 1u << 8;
inline constexpr uint32_t ccAlphaNumeric = 1u << 9;
inline constexpr uint32_t ccDigit = 1u << 10;
inline constexpr uint32_t ccLetter = 1u << 11;
inline constexpr uint32_t ccWordDelimiter = 1u << 12;
inline constexpr uint32_t ccLineBreak = 1u << 13;
inline constexpr uint32_t ccQuote = 1u << 14;
inline constexpr uint32_t ccExponent = 1u << 15;
inline constexpr uint32_t ccSign = 1u << 16;
inline constexpr uint32_t ccFormatPlaceholder = 1u << 17;
inline constexpr uint32_t ccCommaTextSpecial = 1u << 18;
inline constexpr uint32_t ccMarkup = 1u << 19;

extern const std::array<uint32_t, 256> CharClassTable;

// True when ch belongs to every set of classes (a mask of cc* bits).
inline bool CharInClass(char16_t ch, uint32_t classes) noexcept {
  return ch < 256 && (CharClassTable[ch] & classes) == classes;
}

// The twenty named sets as objects (built once, read-only afterwards).
const TCVNCharSet& DateFormatChars();
const TCVNCharSet& TimeFormatChars();
const TCVNCharSet& AmPmFormatChars();
const TCVNCharSet& WhiteSpaceChars();
const TCVNCharSet& IdentifierChars();
const TCVNCharSet& NameChars();
const TCVNCharSet& IdentifierStartChars();
const TCVNCharSet& LowerCaseLetters();
const TCVNCharSet& UpperCaseLetters();
const TCVNCharSet& AlphaNumericChars();
const TCVNCharSet& DigitChars();
const TCVNCharSet& LetterChars();
const TCVNCharSet& WordDelimiterChars();
const TCVNCharSet& LineBreakChars();
const TCVNCharSet& QuoteChars();
const TCVNCharSet& ExponentChars();
const TCVNCharSet& SignChars();
const TCVNCharSet& FormatPlaceholderChars();
const TCVNCharSet& CommaTextSpecialChars();
const TCVNCharSet& MarkupChars();

// Character tests; codes above 255 are never members.
inline bool IsIdentifierStartChar(char16_t ch) noexcept { return CharInClass(ch, ccIdentifierStart); }
inline bool IsIdentifierChar(char16_t ch) noexcept { return CharInClass(ch, ccIdentifier); }
inline bool IsNameChar(char16_t ch) noexcept { return CharInClass(ch, ccName); }
inline bool IsDigitChar(char16_t ch) noexcept { return CharInClass(ch, ccDigit); }
inline bool IsLetterChar(char16_t ch) noexcept { return CharInClass(ch, ccLetter); }
inline bool IsLetterOrDigitChar(char16_t ch) noexcept {
  return ch < 256 && (CharClassTable[ch] & (ccIdentifierStart | ccDigit)) != 0;
}
inline bool IsWordDelimiterChar(char16_t ch) noexcept { return CharInClass(ch, ccWordDelimiter); }
inline bool IsWhiteSpaceChar(char16_t ch) noexcept { return ch <= 32; }
inline bool IsLineBreakChar(char16_t ch) noexcept { return ch == 10 || ch == 13; }
inline bool IsSignChar(char16_t ch) noexcept { return ch == u'+' || ch == u'-'; }
inline bool IsExponentChar(char16_t ch) noexcept { return ch == u'E' || ch == u'e'; }

// Case tables: entry c holds the mapped code of c. The UTF-16 tables agree with
// the 8-bit ones on 0..255 and map every other code unit to itself, so the code
// units 138/154, 140/156, 142/158 and 159/255 form case pairs in UTF-16 text too.
using TCVNAnsiCaseTable = std::array<uint8_t, 256>;
using TCVNUnicodeCaseTable = std::array<char16_t, 65536>;
extern const TCVNAnsiCaseTable AnsiLowerCaseTable;
extern const TCVNAnsiCaseTable AnsiUpperCaseTable;
extern const TCVNUnicodeCaseTable UnicodeLowerCaseTable;
extern const TCVNUnicodeCaseTable UnicodeUpperCaseTable;

inline char16_t UpperCharByTable(char16_t ch) noexcept { return UnicodeUpperCaseTable[ch]; }
inline char16_t LowerCharByTable(char16_t ch) noexcept { return UnicodeLowerCaseTable[ch]; }

// Whether four UTF-16 units packed in a 64-bit word hold a unit outside
// printable ASCII (32..126): a unit at 0x80 or above sets a bit of 0xFF80;
// below that, adding 1 reaches 0x80 only from 0x7F and adding 0x60 stays
// under 0x80 only from below 0x20, and neither sum carries into the next unit.
constexpr bool OutsidePrintableAscii4(uint64_t units) noexcept {
  constexpr uint64_t kHigh = 0xFF80FF80FF80FF80u, kBit7 = 0x0080008000800080u;
  constexpr uint64_t kOne = 0x0001000100010001u, kUnder = 0x0060006000600060u;
  if ((units & kHigh) != 0) return true;
  return (((units + kOne) | ~(units + kUnder)) & kBit7) != 0;
}

// Whether every unit of text is printable ASCII (32..126), the units that
// locale collations and LIKE treat through small tables; four units at a time,
// the last four overlapping the ones before.
inline bool IsPrintableAscii(const char16_t* text, std::size_t length) noexcept {
  auto load = [text](std::size_t at) {
    uint64_t units;
    std::memcpy(&units, text + at, sizeof units);
    return units;
  };
  if (length < 4) {
    for (std::size_t i = 0; i < length; ++i)
      if (static_cast<char16_t>(text[i] - 32) > 94) return false;
    return true;
  }
  for (std::size_t i = 0; i + 4 <= length; i += 4)
    if (OutsidePrintableAscii4(load(i))) return false;
  return !OutsidePrintableAscii4(load(length - 4));
}
inline bool IsPrintableAscii(std::u16string_view text) noexcept {
  return IsPrintableAscii(text.data(), text.size());
}

// The decimal separator of the platform's current number format, cached for
// the text conversions, which refresh it before each conversion that uses it.
char16_t CachedDecimalSeparator() noexcept;
void UpdateDecimalSeparator();

}  // namespace cvn
