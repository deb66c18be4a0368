/*
 * Checks keyword look-up in the sorted-out word tables: each search returns the word's index in
 * its table, or -1. Fixed index and size expectations mean that adding, removing or moving a word
 * shows up here. The case helpers build variants of the table words, which are then searched again
 * to prove that ASCII letter case is ignored.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/base/cvnkeywords.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {
namespace {

std::u16string Lower(std::u16string_view s) {
  std::u16string r(s);
  // Only A to Z change, by the fixed ASCII distance of 32, so underscores and digits stay as they
  // are.
  for (auto& c : r)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return r;
}

// Upper and lower case alternating, starting lower: "sElEcT".
std::u16string Mixed(std::u16string_view s) {
  std::u16string r(s);
  // Every second position is visited, letters or not: CHAR_LENGTH becomes cHaR_LeNgTh, the
  // underscore using up a position.
  for (std::size_t i = 0; i < r.size(); i += 2)
    if (r[i] >= u'A' && r[i] <= u'Z') r[i] = static_cast<char16_t>(r[i] + 32);
  return r;
}

struct PositionCase {
  // A function pointer lets one table of cases drive the statement, function and control searches.
  int (*find)(std::u16string_view);
  const char16_t* word;
  int index;
};

TEST(Keywords, PositionsOfWellKnownWords) {
  const PositionCase cases[] = {
      {StatementNameIndex, u"select", 26},
      {StatementNameIndex, u"Select", 26},
      {StatementNameIndex, u"SELECT", 26},
      {StatementNameIndex, u"SELECTX", -1},
      {StatementNameIndex, u"SELEC", -1},
      {StatementNameIndex, u"ALTER", 0},
      {StatementNameIndex, u"verify", 31},
      {StatementNameIndex, u"", -1},
      {StatementNameIndex, u"ABORT", -1},
      {FunctionNameIndex, u"CHARACTER_LENGTH", 14},
      {FunctionNameIndex, u"char_length", 15},
      {FunctionNameIndex, u"CHAR", -1},
      {FunctionNameIndex, u"aborted", 0},
      {FunctionNameIndex, u"UPPER", 88},
      {FunctionNameIndex, u"ZZZ", -1},
      {ControlNameIndex, u"abort", 0},
      {ControlNameIndex, u"While", 27},
      {ControlNameIndex, u"SELECT", -1},
      // A letter outside ASCII never equals a keyword, whatever its case.
      {StatementNameIndex, u"S\u00C9LECT", -1},
      {StatementNameIndex, u"SEL\u0130CT", -1},
      // Trailing blanks do not count, as in every name comparison of the engine.
      {StatementNameIndex, u"select  ", 26},
      {StatementNameIndex, u" select", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.find(c.word), c.index) << Utf16ToUtf8(c.word);
}

TEST(Keywords, EveryWordFoundInEveryLetterCase) {
  const struct {
    std::span<const std::u16string_view> table;
    std::size_t size;
  } tables[] = {{StatementNames, 32}, {ControlNames, 28}, {FunctionNames, 89}};
  for (const auto& t : tables) {
    // A fatal check, since the indexes below mean little once the table has another size.
    ASSERT_EQ(t.table.size(), t.size);
    for (std::size_t i = 0; i < t.table.size(); ++i) {
      const auto w = t.table[i];
      const int expected = static_cast<int>(i);
      EXPECT_EQ(FindKeyword(t.table, w), expected) << Utf16ToUtf8(w);
      EXPECT_EQ(FindKeyword(t.table, Lower(w)), expected) << Utf16ToUtf8(w);
      EXPECT_EQ(FindKeyword(t.table, Mixed(w)), expected) << Utf16ToUtf8(w);
      EXPECT_EQ(FindKeyword(t.table, std::u16string(w) + u"X"), -1) << Utf16ToUtf8(w);
      // The shortened word could itself be another keyword, so the check is only that it does not
      // yield this word's index, not that it yields -1.
      EXPECT_NE(FindKeyword(t.table, w.substr(0, w.size() - 1)), expected) << Utf16ToUtf8(w);
    }
  }
}

TEST(Keywords, StopWordsAndCharacterSetNames) {
  EXPECT_EQ(StopWords.size(), 144u);
  for (auto w : {u"HERS", u"HEREBY", u"HEREWITH", u"ABOUT", u"YOURS"})
    EXPECT_GE(FindKeyword(StopWords, w), 0) << Utf16ToUtf8(w);
  // Near relatives of a stop word do not match: HEREBY and HEREWITH are listed, HEREAFTER is not.
  EXPECT_EQ(FindKeyword(StopWords, u"HEREAFTER"), -1);

  // Names sit one place above their number, so 0 gives ANSI and 1 gives Unicode, and slot 0 is
  // left for Unknown.
  EXPECT_EQ(CharacterSetNames[0], u"Unknown");
  EXPECT_EQ(CharacterSetNames[0 + 1], u"ANSI");
  EXPECT_EQ(CharacterSetNames[1 + 1], u"Unicode");
}

// The lexer relies on the search at compile time as well.
static_assert(StatementNameIndex(u"select") == 26);
// A wrong index here stops the build, and so does a search that can no longer run in a constant
// expression.
static_assert(FunctionNameIndex(u"CHARACTER_LENGTH") == 14 && FunctionNameIndex(u"CHAR_LENGTH") == 15);

}  // namespace
}  // namespace cvn
