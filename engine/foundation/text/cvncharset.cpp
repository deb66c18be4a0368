/*
 * Builds the character class bits and the case tables at compile time. BuildCharClasses fills one
 * word of class bits per code 0..255; AnsiLower and AnsiUpper derive the 8-bit case maps from
 * those bits, and BuildUnicodeTable widens the maps to the whole UTF-16 range. At run time
 * NamedSets expands the class bits once into TCVNCharSet objects, which the accessor functions
 * return by fixed index. The decimal separator is separate state: one atomic that
 * UpdateDecimalSeparator writes and CachedDecimalSeparator reads.
 */
#include "engine/foundation/text/cvncharset.h"

#include <langinfo.h>

#include <atomic>

#include "engine/foundation/text/cvnstring.h"

namespace cvn {

namespace {

// Both ends are included and must lie in 0..255. The bits are ORed in, so a code keeps the classes
// it already has.
constexpr void AddRange(std::array<uint32_t, 256>& t, uint32_t cls, int from, int to) {
  for (int c = from; c <= to; ++c) t[static_cast<size_t>(c)] |= cls;
}

constexpr void AddChars(std::array<uint32_t, 256>& t, uint32_t cls, std::u16string_view chars) {
  for (char16_t c : chars) t[c] |= cls;
}

// Windows-1252 letters outside ASCII.
constexpr void AddAnsiLetters(std::array<uint32_t, 256>& t, uint32_t cls) {
  AddChars(t, cls, u"\u0083\u008A\u008C\u008E\u009A\u009C\u009E\u009F");
  // The gaps at 215 and 247 are the multiplication and division signs, which go to ccWordDelimiter
  // instead.
  AddRange(t, cls, 192, 214);
  AddRange(t, cls, 216, 246);
  AddRange(t, cls, 248, 255);
}

constexpr void AddAsciiLettersAndDigits(std::array<uint32_t, 256>& t, uint32_t cls) {
  AddRange(t, cls, 'A', 'Z');
  AddRange(t, cls, 'a', 'z');
  AddRange(t, cls, '0', '9');
}

constexpr std::array<uint32_t, 256> BuildCharClasses() {
  std::array<uint32_t, 256> t{};
  AddChars(t, ccDateFormat, u"dDmMyY");
  AddChars(t, ccTimeFormat, u"hHmMsSzZnN");
  AddChars(t, ccAmPmFormat, u"aAmMpP");
  AddRange(t, ccWhiteSpace, 0, 32);

  AddChars(t, ccIdentifier, u" _-()#");
  AddAsciiLettersAndDigits(t, ccIdentifier);
  AddAnsiLetters(t, ccIdentifier);

  // Differs from ccIdentifier in one character each way: the dot is in, the number sign is out.
  AddChars(t, ccName, u" ._-()");
  AddAsciiLettersAndDigits(t, ccName);
  AddAnsiLetters(t, ccName);

  AddChars(t, ccIdentifierStart, u"_");
  AddRange(t, ccIdentifierStart, 'A', 'Z');
  AddRange(t, ccIdentifierStart, 'a', 'z');
  AddAnsiLetters(t, ccIdentifierStart);

  AddRange(t, ccLowerCaseLetter, 'a', 'z');
  // These ranges lie exactly 32 above the upper case ones below. 223 and 255 are letters but stay
  // out of both case classes, because they have no partner at that distance.
  AddRange(t, ccLowerCaseLetter, 224, 246);
  AddRange(t, ccLowerCaseLetter, 248, 254);

  AddRange(t, ccUpperCaseLetter, 'A', 'Z');
  AddRange(t, ccUpperCaseLetter, 192, 214);
  AddRange(t, ccUpperCaseLetter, 216, 222);

  AddAsciiLettersAndDigits(t, ccAlphaNumeric);
  AddRange(t, ccDigit, '0', '9');

  AddRange(t, ccLetter, 'A', 'Z');
  AddRange(t, ccLetter, 'a', 'z');
  AddAnsiLetters(t, ccLetter);

  // The delimiters are the exact complement of ccLetter and ccDigit within 0..255, so a change to
  // the letters needs a matching change here. The underscore (95) is therefore a delimiter,
  // although identifiers may hold it.
  AddRange(t, ccWordDelimiter, 0, 47);
  AddRange(t, ccWordDelimiter, 58, 64);
  AddRange(t, ccWordDelimiter, 91, 96);
  AddRange(t, ccWordDelimiter, 123, 130);
  AddRange(t, ccWordDelimiter, 132, 137);
  AddChars(t, ccWordDelimiter, u"\u008B\u008D");
  AddRange(t, ccWordDelimiter, 143, 153);
  AddChars(t, ccWordDelimiter, u"\u009B\u009D");
  AddRange(t, ccWordDelimiter, 160, 191);
  AddChars(t, ccWordDelimiter, u"\u00D7\u00F7");

  AddChars(t, ccLineBreak, u"\n\r");
  AddChars(t, ccQuote, u"\"'");
  AddChars(t, ccExponent, u"Ee");
  AddChars(t, ccSign, u"+-");
  AddChars(t, ccFormatPlaceholder, u"sS");
  AddRange(t, ccCommaTextSpecial, 0, 32);
  AddChars(t, ccCommaTextSpecial, u",");
  AddChars(t, ccMarkup, u"<>/");
  return t;
}

constexpr uint8_t AnsiLower(const std::array<uint32_t, 256>& t, int c) {
  // The class bit promises a partner 32 higher: 192 becomes 224. The pairs at other distances,
  // such as 138/154 and 159/255, need the switch.
  if (t[static_cast<size_t>(c)] & ccUpperCaseLetter) return static_cast<uint8_t>(c + 32);
  switch (c) {
    case 138:
      return 154;
    case 140:
      return 156;
    case 142:
      return 158;
    case 159:
      return 255;
    default:
      return static_cast<uint8_t>(c);
  }
}

constexpr uint8_t AnsiUpper(const std::array<uint32_t, 256>& t, int c) {
  if (t[static_cast<size_t>(c)] & ccLowerCaseLetter) return static_cast<uint8_t>(c - 32);
  switch (c) {
    case 154:
      return 138;
    case 156:
      return 140;
    case 158:
      return 142;
    case 255:
      return 159;
    default:
      return static_cast<uint8_t>(c);
  }
}

template <bool Upper>
constexpr TCVNAnsiCaseTable BuildAnsiTable() {
  // Computed again because CharClassTable is const but not constexpr, so constant evaluation
  // cannot read it.
  const auto classes = BuildCharClasses();
  TCVNAnsiCaseTable t{};
  for (int c = 0; c < 256; ++c)
    t[static_cast<size_t>(c)] = Upper ? AnsiUpper(classes, c) : AnsiLower(classes, c);
  return t;
}

template <bool Upper>
constexpr TCVNUnicodeCaseTable BuildUnicodeTable() {
  const TCVNAnsiCaseTable ansi = BuildAnsiTable<Upper>();
  TCVNUnicodeCaseTable t{};
  // With 65536 entries, any char16_t is a valid index without a range check.
  for (size_t c = 0; c < t.size(); ++c) t[c] = c < 256 ? ansi[c] : static_cast<char16_t>(c);
  return t;
}

std::atomic<char16_t> GDecimalSeparator{u'.'};

// The set objects in the order of the cc* masks.
const std::array<TCVNCharSet, 20>& NamedSets() {
  static const std::array<TCVNCharSet, 20> sets = [] {
    std::array<TCVNCharSet, 20> s;
    // Bit i of the class table fills set i, so the array size must follow the number of masks.
    for (size_t i = 0; i < s.size(); ++i)
      for (int c = 0; c < 256; ++c)
        if (CharClassTable[static_cast<size_t>(c)] & (1u << i)) s[i].AddChar(static_cast<char16_t>(c));
    return s;
  }();
  return sets;
}

}  // namespace

// constinit makes the compiler reject a run-time initializer, so static initializers elsewhere can
// read these tables in any order.
constinit const std::array<uint32_t, 256> CharClassTable = BuildCharClasses();
constinit const TCVNAnsiCaseTable AnsiLowerCaseTable = BuildAnsiTable<false>();
constinit const TCVNAnsiCaseTable AnsiUpperCaseTable = BuildAnsiTable<true>();
constinit const TCVNUnicodeCaseTable UnicodeLowerCaseTable = BuildUnicodeTable<false>();
constinit const TCVNUnicodeCaseTable UnicodeUpperCaseTable = BuildUnicodeTable<true>();

// ---------------------------------------------------------------------------
// TCVNCharSet

TCVNCharSet::TCVNCharSet() : FBits(4, 0) {}

// Keeps FBits at least FBitCount bits long, which CharInSet relies on. Adding code 300 gives a
// count of 301 and (301 + 63) / 64 = 5 words; the set never shrinks.
void TCVNCharSet::Reserve(int32_t count) {
  if (count <= FBitCount) return;
  FBitCount = count;
  const size_t words = (static_cast<size_t>(count) + 63) / 64;
  if (words > FBits.size()) FBits.resize(words, 0);
}

void TCVNCharSet::AddChar(char16_t value) {
  Reserve(static_cast<int32_t>(value) + 1);
  FBits[value >> 6] |= uint64_t{1} << (value & 63);
}

void TCVNCharSet::AddCharRange(char16_t fromValue, char16_t toValue) {
  if (toValue < fromValue) return;
  Reserve(static_cast<int32_t>(toValue) + 1);
  // The counter is wider than char16_t, since a 16-bit one would wrap at 0xFFFF and never pass
  // toValue.
  for (uint32_t c = fromValue; c <= toValue; ++c) FBits[c >> 6] |= uint64_t{1} << (c & 63);
}

void TCVNCharSet::RemoveChar(char16_t value) {
  if (value < FBitCount) FBits[value >> 6] &= ~(uint64_t{1} << (value & 63));
}

std::u16string TCVNCharSet::AsString() const {
  std::u16string out;
  for (int32_t c = 0; c < FBitCount; ++c)
    if (CharInSet(static_cast<char16_t>(c))) out.push_back(static_cast<char16_t>(c));
  return out;
}

// Each index here must equal the shift of the matching mask: ccDigit is 1u << 10, so DigitChars
// returns element 10.
const TCVNCharSet& DateFormatChars() { return NamedSets()[0]; }
const TCVNCharSet& TimeFormatChars() { return NamedSets()[1]; }
const TCVNCharSet& AmPmFormatChars() { return NamedSets()[2]; }
const TCVNCharSet& WhiteSpaceChars() { return NamedSets()[3]; }
const TCVNCharSet& IdentifierChars() { return NamedSets()[4]; }
const TCVNCharSet& NameChars() { return NamedSets()[5]; }
const TCVNCharSet& IdentifierStartChars() { return NamedSets()[6]; }
const TCVNCharSet& LowerCaseLetters() { return NamedSets()[7]; }
const TCVNCharSet& UpperCaseLetters() { return NamedSets()[8]; }
const TCVNCharSet& AlphaNumericChars() { return NamedSets()[9]; }
const TCVNCharSet& DigitChars() { return NamedSets()[10]; }
const TCVNCharSet& LetterChars() { return NamedSets()[11]; }
const TCVNCharSet& WordDelimiterChars() { return NamedSets()[12]; }
const TCVNCharSet& LineBreakChars() { return NamedSets()[13]; }
const TCVNCharSet& QuoteChars() { return NamedSets()[14]; }
const TCVNCharSet& ExponentChars() { return NamedSets()[15]; }
const TCVNCharSet& SignChars() { return NamedSets()[16]; }
const TCVNCharSet& FormatPlaceholderChars() { return NamedSets()[17]; }
const TCVNCharSet& CommaTextSpecialChars() { return NamedSets()[18]; }
const TCVNCharSet& MarkupChars() { return NamedSets()[19]; }

// ---------------------------------------------------------------------------
// Decimal separator

char16_t CachedDecimalSeparator() noexcept { return GDecimalSeparator.load(std::memory_order_relaxed); }

void UpdateDecimalSeparator() {
  // nl_langinfo reads the current locale of the process; the engine never
  // changes it, so the answer is normally ".".
  const char* radix = nl_langinfo(RADIXCHAR);
  char16_t sep = u'.';
  if (radix != nullptr && radix[0] != '\0') {
    // Only the first UTF-16 unit of the radix string is kept.
    const std::u16string wide = Utf8ToUtf16(radix);
    if (!wide.empty()) sep = wide[0];
  }
  // Stored once, after the fallback is settled, so a concurrent reader sees the old or the new
  // separator and no interim value.
  GDecimalSeparator.store(sep, std::memory_order_relaxed);
}

}  // namespace cvn
