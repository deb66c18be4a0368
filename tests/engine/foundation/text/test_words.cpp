/*
 * Checks how words are flagged, kept in order and pulled out of text. A word records whether a *
 * stands at its end or before it, and a list sorts and compares its words by its collation, so
 * adding, searching, removing and taking a difference agree on which words are equal. Extraction
 * walks a text through a position that the caller keeps between calls, and it skips stop words.
 */
#include <gtest/gtest.h>

#include <random>

#include "engine/foundation/base/cvnkeywords.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnwords.h"

namespace cvn {
namespace {

constexpr int32_t kCI = 1 << CollationIgnoreCaseBit;
constexpr int32_t kEnglish = 1033;

TEST(Word, WildcardFlags) {
  struct Case {
    std::u16string_view Value;
    bool Inner, Ending;
  };
  const Case cases[] = {{u"ab*", false, true}, {u"a*b", true, false}, {u"*a*", true, true},
                        {u"ab", false, false}, {u"*", false, true},   {u"", false, false}};
  for (const Case& c : cases) {
    TCVNWord w(c.Value);
    EXPECT_EQ(w.ContainsWildCard(), c.Inner);
    EXPECT_EQ(w.ContainsEndingWildCard(), c.Ending);
  }
  // The value a*b* sets both flags, so this shows that SetValue works them out anew and leaves
  // nothing over from the old text.
  TCVNWord w(u"a*b*");
  w.SetValue(u"ab");
  EXPECT_FALSE(w.ContainsWildCard() || w.ContainsEndingWildCard());
}

TEST(WordList, KeepsCollationOrderWithoutDuplicates) {
  for (int32_t collation : {kCI, kEnglish | kCI}) {
    TCVNWordList list(collation);
    // Five adds leave three words: ALPHA equals alpha without case, and "Alpha " counts as equal
    // despite its trailing space. The spelling added first stays.
    for (std::u16string_view w : {u"Beta", u"alpha", u"ALPHA", u"gamma", u"Alpha "}) list.Add(w);
    ASSERT_EQ(list.NumWords(), 3);
    EXPECT_EQ(list.Words(0).Value(), u"alpha");
    EXPECT_EQ(list.Words(1).Value(), u"Beta");
    // The second argument limits the comparison to that many leading characters, so "al" finds
    // alpha, while "be" without it does not find Beta.
    EXPECT_TRUE(list.Search(u"al", 2));
    EXPECT_TRUE(list.Search(u"BETA"));
    EXPECT_FALSE(list.Search(u"be"));
    EXPECT_FALSE(list.Search(u"delta", 1));
    EXPECT_EQ(list.ConvertToString(u","), u"alpha,Beta,gamma");
    list.Remove(u"BETA");
    list.Remove(u"omega");
    EXPECT_EQ(list.ConvertToString(u" "), u"alpha gamma");
  }
  // Case-sensitive binary order: upper case first.
  TCVNWordList exact(0);
  exact.ConvertFromString(u"b;a;B;a", u";");
  EXPECT_EQ(exact.ConvertToString(u";"), u"B;a;b");
}

TEST(WordList, DifferenceSortAndWildcards) {
  TCVNWordList a(kCI), b(kCI);
  a.ConvertFromString(u"one two three four", u" ");
  b.ConvertFromString(u"TWO FOUR five", u" ");
  const auto diff = a.Difference(b);
  EXPECT_EQ(diff->Collation(), kCI);
  EXPECT_EQ(diff->ConvertToString(u" "), u"one three");
  EXPECT_EQ(a.Difference(a)->NumWords(), 0);

  // Sorting restores the order after direct changes.
  std::mt19937 rng(5);
  TCVNWordList list(kEnglish);
  // Both letters depend on i modulo 26, so 200 adds give only 26 distinct words. The i % 26 suffix
  // set below then keeps the changed words distinct.
  for (int i = 0; i < 200; ++i)
    list.Add(std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
             std::u16string(3, static_cast<char16_t>(u'a' + (i * 7) % 26)));
  for (int i = 0; i < list.NumWords(); ++i)
    list.Words(i).SetValue(std::u16string(1, static_cast<char16_t>(u'a' + rng() % 26)) + u"x" +
                           std::u16string(1, static_cast<char16_t>(u'a' + i % 26)));
  list.Sort();
  for (int i = 1; i < list.NumWords(); ++i)
    EXPECT_LE(CompareWithCollation(kEnglish, list.Words(i - 1).Value(), list.Words(i).Value()), 0);

  TCVNWordList search(kCI);
  search.ConvertFromString(u"hotel room*", u" ");
  EXPECT_TRUE(search.ContainsEndingWildcardWords());
  EXPECT_FALSE(search.ContainsWildcardWords());
  search.Add(u"r*m");
  EXPECT_TRUE(search.ContainsWildcardWords());
}

TEST(StopWords, FoundUnderEveryCollation) {
  // Letter case must not matter here even under collation 0, which does tell case apart in the
  // lists above.
  for (int32_t collation : {0, kCI, kEnglish, kEnglish | kCI, 1031, 1055}) {
    for (std::u16string_view w : StopWords) EXPECT_TRUE(IsStopWord(collation, w)) << collation;
    EXPECT_TRUE(IsStopWord(collation, u"hers"));
    EXPECT_TRUE(IsStopWord(collation, u"HereBy"));
    EXPECT_TRUE(IsStopWord(collation, u"HEREWITH"));
    EXPECT_FALSE(IsStopWord(collation, u"HEREAFTER"));
    EXPECT_FALSE(IsStopWord(collation, u"hotel"));
  }
}

TEST(ExtractNextWord, WordsStopWordsAndWildcards) {
  auto words = [](int32_t collation, std::u16string_view text, bool search) {
    std::vector<std::u16string> out;
    // Positions count from 1, and ExtractNextWord moves pos on. The guard ends the loop if a call
    // kept returning words without advancing.
    int32_t pos = 1;
    for (int guard = 0; guard < 100; ++guard) {
      std::u16string w = ExtractNextWord(collation, text, pos, search);
      if (w.empty()) break;
      out.push_back(w);
    }
    return out;
  };
  using V = std::vector<std::u16string>;
  EXPECT_EQ(words(kEnglish | kCI, u"The quick, brown fox", false), (V{u"quick", u"brown", u"fox"}));
  EXPECT_EQ(words(kEnglish, u"The quick, brown fox", false), (V{u"quick", u"brown", u"fox"}));
  // Digits vanish without splitting the word, whereas the hyphens below do split.
  EXPECT_EQ(words(0, u"abc123def", false), (V{u"abcdef"}));
  EXPECT_EQ(words(0, u"ab* is ok", true), (V{u"ab*"}));
  EXPECT_EQ(words(0, u"ab* is ok", false), (V{}));
  EXPECT_EQ(words(0, u"caf\u00E9 na\u00EFve \u0416\u0416abc", false),
            (V{u"caf\u00E9", u"na\u00EFve", u"abc"}));
  EXPECT_EQ(words(0, u"", false), (V{}));
  EXPECT_EQ(words(0, u"x-ray hotel-room", false), (V{u"ray", u"hotel", u"room"}));
  int32_t pos = 100;
  EXPECT_EQ(ExtractNextWord(0, u"abc", pos, false), u"");
}

}  // namespace
}  // namespace cvn
