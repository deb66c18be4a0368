/*
 * Checks the character set class, the ready-made sets, the single-character tests and the case
 * tables against fixed codes. The first test is a sequence in which later steps build on the
 * members and bit count left by earlier ones; the others only read shared sets and tables. In the
 * character tests and case tables, the samples above 255 belong to no class and stay unchanged.
 */
#include <gtest/gtest.h>

#include "engine/foundation/text/cvncharset.h"

namespace cvn {
namespace {

TEST(CharSet, GrowsWithLargeCodesAndIgnoresEmptyRanges) {
  TCVNCharSet set;
  EXPECT_EQ(set.BitCount(), 256);
  for (int c = 0; c < 300; ++c) EXPECT_FALSE(set.CharInSet(static_cast<char16_t>(c)));
  set.AddChar(300);
  EXPECT_TRUE(set.CharInSet(char16_t{300}));
  // The bit count grows to the highest code plus one, here 300 + 1.
  EXPECT_EQ(set.BitCount(), 301);
  EXPECT_FALSE(set.CharInSet(char16_t{301}));
  EXPECT_FALSE(set.CharInSet(char16_t{0xFFFF}));

  // From 70 to 65 is an empty range, not one to be swapped, so 300 stays the only member.
  set.AddCharRange(70, 65);
  EXPECT_EQ(set.AsString(), std::u16string(1, char16_t{300}));
  set.AddCharRange(u'a', u'c');
  set.RemoveChar(u'b');
  set.RemoveChar(5000);  // beyond the bit count: nothing happens
  // AsString lists members by code, not in the order they were added: 300 came first and stands
  // last.
  EXPECT_EQ(set.AsString(), std::u16string(u"ac") + char16_t{300});
  // An 8-bit character is tested by its unsigned code.
  set.AddChar(0xE9);
  EXPECT_TRUE(set.CharInSet('\xE9'));
}

TEST(CharSet, NamedSetsHoldTheirMembers) {
  EXPECT_EQ(DateFormatChars().AsString(), u"DMYdmy");
  EXPECT_EQ(SignChars().AsString(), u"+-");
  EXPECT_EQ(LineBreakChars().AsString(), u"\n\r");
  EXPECT_EQ(MarkupChars().AsString(), u"/<>");
  EXPECT_EQ(CommaTextSpecialChars().AsString().size(), 34u);
  EXPECT_EQ(WhiteSpaceChars().AsString().size(), 33u);
  EXPECT_EQ(LowerCaseLetters().AsString().size(), 26u + 23u + 7u);
  EXPECT_EQ(UpperCaseLetters().AsString().size(), 26u + 23u + 7u);
  // Letters and delimiters never overlap, and together with the digits they
  // cover every code 0..255.
  for (int c = 0; c < 256; ++c) {
    const char16_t ch = static_cast<char16_t>(c);
    // The bools add up as integers: 0 would mean a code in none of the sets, 2 a code in two of
    // them.
    const int kinds =
        LetterChars().CharInSet(ch) + WordDelimiterChars().CharInSet(ch) + DigitChars().CharInSet(ch);
    EXPECT_EQ(kinds, 1) << c;
  }
  // Neither set contains the other: "#" belongs only to the identifier set and "." only to the
  // name set.
  EXPECT_TRUE(IdentifierChars().CharInSet(u'#'));
  EXPECT_FALSE(NameChars().CharInSet(u'#'));
  EXPECT_TRUE(NameChars().CharInSet(u'.'));
  EXPECT_FALSE(IdentifierChars().CharInSet(u'.'));
}

TEST(CharSet, CharacterTests) {
  struct Case {
    char16_t Ch;
    bool IdentStart, LetterOrDigit, Digit, White;
  };
  // 0xE9 is a letter, but 0xD7 is the multiplication sign. 0x8A counts as a letter by its
  // Windows-1252 meaning, while 0x0160, the same character in Unicode, does not.
  const Case cases[] = {
      {u'_', true, true, false, false},     {u'A', true, true, false, false},
      {u'z', true, true, false, false},     {u'5', false, true, true, false},
      {u' ', false, false, false, true},    {u'\t', false, false, false, true},
      {u'#', false, false, false, false},   {0xE9, true, true, false, false},
      {0xD7, false, false, false, false},   {0x8A, true, true, false, false},
      {0x8B, false, false, false, false},   {0x0160, false, false, false, false},
      {0x3042, false, false, false, false}, {0xFF21, false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsIdentifierStartChar(c.Ch), c.IdentStart) << int(c.Ch);
    EXPECT_EQ(IsLetterOrDigitChar(c.Ch), c.LetterOrDigit) << int(c.Ch);
    EXPECT_EQ(IsDigitChar(c.Ch), c.Digit) << int(c.Ch);
    EXPECT_EQ(IsWhiteSpaceChar(c.Ch), c.White) << int(c.Ch);
  }
  EXPECT_TRUE(IsLineBreakChar(u'\r'));
  EXPECT_FALSE(IsLineBreakChar(u' '));
  EXPECT_TRUE(IsSignChar(u'-'));
  EXPECT_TRUE(IsExponentChar(u'e'));
  EXPECT_FALSE(IsExponentChar(u'x'));
}

TEST(CaseTables, BinaryTablesChangeOnlyAnsiLetters) {
  struct Pair {
    int Lower, Upper;
  };
  // The distance between the cases varies: 32 for 224 and 192, 16 for 154 and 138, 96 for 255 and
  // 159. One fixed offset could not replace the tables.
  const Pair pairs[] = {{'a', 'A'}, {'z', 'Z'}, {224, 192}, {246, 214}, {248, 216},
                        {254, 222}, {154, 138}, {156, 140}, {158, 142}, {255, 159}};
  for (const Pair& p : pairs) {
    EXPECT_EQ(AnsiUpperCaseTable[p.Lower], p.Upper);
    EXPECT_EQ(AnsiLowerCaseTable[p.Upper], p.Lower);
    EXPECT_EQ(UnicodeUpperCaseTable[p.Lower], p.Upper);
    EXPECT_EQ(UnicodeLowerCaseTable[p.Upper], p.Lower);
  }
  // Not letters of the table: multiplication and division signs, sharp s, mu.
  for (int c : {215, 247, 223, 181, int{'1'}, int{'@'}, int{'['}}) {
    EXPECT_EQ(AnsiUpperCaseTable[c], c);
    EXPECT_EQ(AnsiLowerCaseTable[c], c);
  }
  // Beyond 255 nothing changes, not even real case pairs.
  EXPECT_EQ(UpperCharByTable(0x0161), 0x0161);
  EXPECT_EQ(LowerCharByTable(0x0160), 0x0160);
  EXPECT_EQ(UpperCharByTable(0x03B1), 0x03B1);
  for (int c = 0; c < 256; ++c) EXPECT_EQ(UnicodeUpperCaseTable[c], AnsiUpperCaseTable[c]);
}

}  // namespace
}  // namespace cvn
