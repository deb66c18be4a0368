// Locale comparison and LIKE against their earlier implementations
// (support_oldrules): on random texts with accents, Turkish letters, width and
// kana forms, blanks, escapes and wildcards, under many collations, the
// comparison has the same sign and LIKE the same answer.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnlocale.h"
#include "engine/foundation/text/cvnsqlscan.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/foundation/support/support_oldrules.h"

namespace cvn {
namespace {

constexpr int32_t CI = 1 << CollationIgnoreCaseBit, AI = 1 << CollationIgnoreAccentBit,
                  KI = 1 << CollationIgnoreKanaBit, WI = 1 << CollationIgnoreWidthBit;

// Binary rules, English, German, Turkish, Czech (contractions), Thai
// (punctuation ignorable at the first levels), Japanese, Greek.
const int32_t kCollations[] = {0,
                               CI,
                               1033,
                               1033 | CI,
                               1033 | AI,
                               1033 | CI | AI,
                               1033 | CI | WI | KI,
                               1031 | CI,
                               1055,
                               1055 | CI,
                               1055 | CI | AI,
                               1029 | CI,
                               1054,
                               1054 | CI,
                               1041 | CI,
                               1041 | KI | WI,
                               1032 | CI};

// Letters in both cases, with and without accents, the Turkish i forms,
// sharp s, final sigma, a combining mark, full-width and half-width forms,
// kana, a ligature, a supplementary letter, blanks, punctuation, the LIKE
// wildcards and escape, and a control character.
const std::u16string kAlphabet =
    u"aAbBcChHiIlLsSzZ  -,._%\\\u00B7\u00E9\u00C9\u00FC\u00DC\u00F8\u00D8\u00E7\u00C7\u00DF\u1E9E"
    u"\u0131\u0130\u011F\u011E\u015F\u015E\u03C3\u03A3\u03C2\u0301\u0307\uFF21\uFF41\u30AB\u304B\uFF76"
    u"\u01C4\u01C6\U00010400\U00010428\u0001\u0345\u03B9\u0399\u0418\u0438\u0306";

std::u16string RandomText(std::mt19937& random, size_t maxLength) {
  std::u16string text;
  const size_t length = random() % (maxLength + 1);
  while (text.size() < length) {
    size_t i = random() % kAlphabet.size();
    if (i > 0 && (kAlphabet[i] & 0xFC00) == 0xDC00) --i;  // start of a surrogate pair
    text += kAlphabet[i];
    if ((kAlphabet[i] & 0xFC00) == 0xD800) text += kAlphabet[i + 1];
  }
  return text;
}

// The text with some letters in the other case (ties at the case-blind level).
std::u16string VaryCase(std::mt19937& random, std::u16string text) {
  for (char16_t& c : text)
    if (c < 0x80 && random() % 2)
      c = static_cast<char16_t>(c ^ 0x20 * ((c | 0x20) >= u'a' && (c | 0x20) <= u'z'));
  return text;
}

int Sign(int r) { return r < 0 ? -1 : (r > 0 ? 1 : 0); }

// The units of a text in hexadecimal, for failure messages.
std::string Units(const std::u16string& text) {
  std::string out;
  char unit[8];
  for (const char16_t c : text) {
    std::snprintf(unit, sizeof unit, "%s%04X", out.empty() ? "" : " ", static_cast<unsigned>(c));
    out += unit;
  }
  return out;
}

TEST(CollationDifferential, CompareAnswersAsBefore) {
  std::mt19937 random(4711);
  for (const int32_t collation : kCollations) {
    for (int i = 0; i < 1500; ++i) {
      const std::u16string a = RandomText(random, 8);
      const std::u16string b = i % 3 == 0 ? VaryCase(random, a) : RandomText(random, 8);
      const int expected =
          Sign(test::OldCompareWideWithCollation(collation, a.data(), static_cast<int32_t>(a.size()),
                                                 b.data(), static_cast<int32_t>(b.size()), 0, false));
      ASSERT_EQ(Sign(CompareWithCollation(collation, a, b)), expected) << collation << " " << i;
      const TCVNCollationRules rules(collation);
      ASSERT_EQ(Sign(rules.Compare(a.data(), static_cast<int32_t>(a.size()), b.data(),
                                   static_cast<int32_t>(b.size()))),
                expected)
          << collation << " " << i;
    }
  }
}

// Texts of printable ASCII, which most locales compare by ranks of their
// characters: letters in both cases, digits, blanks and punctuation, under
// many locales, and under every flag set for a few.
TEST(CollationDifferential, PrintableAsciiUnderManyLocales) {
  static const std::u16string alphabet = u"aAbBcCeEiIoOzZ019 -,.'_~@#&/";
  std::mt19937 random(1033);
  auto text = [&](size_t maxLength) {
    std::u16string t;
    for (size_t n = random() % (maxLength + 1); n > 0; --n) t += alphabet[random() % alphabet.size()];
    return t;
  };
  // One locale in ten, as it is or ignoring case in turn.
  std::vector<int32_t> collations;
  for (size_t i = 0; i < Locales().size(); i += 10)
    collations.push_back(Locales()[i].ID() | ((i / 10) % 2 ? CI : 0));
  for (const int32_t locale : {1033, 1055, 3084})
    for (int32_t flags = 0; flags < 16; ++flags)
      collations.push_back(locale | (flags << CollationIgnoreCaseBit));
  for (const int32_t collation : collations) {
    for (int i = 0; i < 60; ++i) {
      const std::u16string a = text(7);
      const std::u16string b = i % 2 ? VaryCase(random, a) + text(2) : text(7);
      const int expected =
          Sign(test::OldCompareWideWithCollation(collation, a.data(), static_cast<int32_t>(a.size()),
                                                 b.data(), static_cast<int32_t>(b.size()), 0, false));
      ASSERT_EQ(Sign(CompareWithCollation(collation, a, b)), expected)
          << collation << " " << Utf16ToUtf8(a) << " / " << Utf16ToUtf8(b);
    }
  }
}

// LIKE compares printable ASCII through a collation's ASCII table without
// the collator: every pair of printable ASCII characters is equal under the
// collator exactly when the table maps both alike, for the locales and flag
// sets that have a table.
TEST(CollationDifferential, AsciiFoldEqualityIsTheCollatorsForEveryPair) {
  int tables = 0;
  for (const int32_t locale : {1033, 1031, 1055, 1054, 1036, 1041})
    for (int32_t flags = 0; flags < 16; ++flags) {
      const int32_t collation = locale | (flags << CollationIgnoreCaseBit);
      const char16_t* fold = CollationAsciiFold(collation);
      if (fold == nullptr) continue;
      ++tables;
      for (char16_t a = 32; a < 127; ++a)
        for (char16_t b = 32; b < 127; ++b) {
          const bool equal = test::OldCompareWideWithCollation(collation, &a, 1, &b, 1, 0, false) == 0;
          ASSERT_EQ(fold[a] == fold[b], equal) << collation << " " << char(a) << " " << char(b);
        }
    }
  EXPECT_GE(tables, 16);  // English has one under every flag set
}

// Texts that first differ at printable ASCII but go on otherwise: a
// following middle dot joins an L before it into one element, and accents,
// blanks and other scripts follow the difference (or open the text).
TEST(CollationDifferential, TextsThatLeaveAsciiAfterTheirDifference) {
  const std::u16string texts[] = {u"l\u00B7a", u"l\u00B7",   u"lb",        u"la",       u"L\u00B7l",
                                  u"Lm",       u"al\u00B7",  u"alm",       u"ak\u00E9", u"ak",
                                  u"Ak\u0301", u"ab \u00FC", u"ab \u0131", u"ab",       u"b\u0130",
                                  u"B\u30AB",  u"l\u0387x",  u"lz"};
  for (const int32_t collation : {1033, 1033 | CI, 1033 | AI, 1027, 1027 | CI, 1055 | CI, 1041 | CI})
    for (const auto& a : texts)
      for (const auto& b : texts)
        ASSERT_EQ(Sign(CompareWithCollation(collation, a, b)),
                  Sign(test::OldCompareWideWithCollation(collation, a.data(), static_cast<int32_t>(a.size()),
                                                         b.data(), static_cast<int32_t>(b.size()), 0, false)))
            << collation << " " << Utf16ToUtf8(a) << " / " << Utf16ToUtf8(b);
}

// Texts that share a beginning (the same units, or ASCII letters in the
// other case) and then differ, mostly at an ASCII character followed by
// anything: the first difference decides only when nothing before or after
// it joins it into one element. Croatian (d with caron), Catalan (L with the
// middle dot), Swedish (a with a combining diaeresis), Lithuanian and the
// collations above.
TEST(CollationDifferential, SharedBeginningThenADifference) {
  const std::u16string extra = u"dDjJnNaAoO\u017E\u017D\u0308\u00E4\u00C4";
  std::mt19937 random(2026);
  auto piece = [&](size_t maxLength) {
    std::u16string t = RandomText(random, maxLength);
    for (size_t k = random() % 3; k > 0; --k)
      t.insert(random() % (t.size() + 1), 1, extra[random() % extra.size()]);
    return t;
  };
  std::vector<int32_t> collations(std::begin(kCollations), std::end(kCollations));
  for (const int32_t locale : {1050, 1027, 1053, 1063, 1034})
    for (const int32_t flags : {0, CI, CI | AI}) collations.push_back(locale | flags);
  for (const int32_t collation : collations) {
    for (int i = 0; i < 400; ++i) {
      const std::u16string shared = piece(6);
      const std::u16string a = VaryCase(random, shared) + piece(4);
      const std::u16string b = VaryCase(random, shared) + piece(4);
      const int expected =
          Sign(test::OldCompareWideWithCollation(collation, a.data(), static_cast<int32_t>(a.size()),
                                                 b.data(), static_cast<int32_t>(b.size()), 0, false));
      ASSERT_EQ(Sign(CompareWithCollation(collation, a, b)), expected)
          << collation << " " << Units(a) << " / " << Units(b);
    }
  }
}

// A pattern cut from the text (so that many match), with some characters
// replaced by wildcards, escaped, or changed in case.
std::u16string RandomPattern(std::mt19937& random, const std::u16string& text) {
  std::u16string pattern;
  const size_t from = text.empty() ? 0 : random() % text.size();
  const size_t to = from + (text.empty() ? 0 : random() % (text.size() - from + 1));
  if (random() % 2) pattern += u'%';
  for (size_t i = from; i < to; ++i) {
    switch (random() % 8) {
      case 0:
        pattern += u'_';
        break;
      case 1:
        pattern += u'%';
        break;
      case 2:
        pattern += u'\\';
        pattern += text[i];
        break;
      default:
        pattern += text[i];
    }
  }
  if (random() % 2) pattern += u'%';
  if (random() % 4 == 0) pattern += u"  ";
  if (random() % 10 == 0) pattern += RandomText(random, 3);
  return VaryCase(random, pattern);
}

TEST(CollationDifferential, LikeAnswersAsBefore) {
  std::mt19937 random(1213);
  for (const int32_t collation : kCollations) {
    for (int i = 0; i < 800; ++i) {
      const std::u16string text = RandomText(random, 12);
      const std::u16string pattern = RandomPattern(random, text);
      const char16_t escape = random() % 3 ? u'\\' : 0;
      const bool expected = test::OldMatchLikePattern(collation, text, pattern, u'%', u'_', escape);
      ASSERT_EQ(MatchLikePattern(collation, text, pattern, u'%', u'_', escape), expected)
          << collation << " " << i;
      ASSERT_EQ(TCVNLikePattern(pattern, u'%', u'_', escape).Match(collation, text), expected)
          << collation << " " << i;
      ASSERT_EQ(TCVNLikePattern(pattern, u'%', u'_', escape, collation).Match(collation, text), expected)
          << collation << " " << i;
    }
  }
}

// Plain ASCII names against ASCII patterns take the unit-by-unit path of a
// locale collation; the earlier matcher decides as well.
TEST(CollationDifferential, AsciiLikeUnderLocaleCollations) {
  const std::u16string names[] = {u"Montgomery-Whitfield, Alexandra",
                                  u"Anderson, Benjamin",
                                  u"van der Berg, Olivia",
                                  u"ab",
                                  u"ab  ",
                                  u"",
                                  u"a_b%c"};
  const std::u16string patterns[] = {u"mont%", u"%ATH%",    u"%son, b%",  u"%a_e%", u"ab ",    u"ab   %",
                                     u"",      u"%",        u"a\\_b\\%c", u"A_B%C", u"%ra",    u"_%_",
                                     u"%b  ",  u"%olivia",  u"ab",        u"a_",    u"_B  ",   u"a_%b%",
                                     u"A\\_%", u"_n%, _e%", u"%%",        u"ab%%",  u"a_  %%", u"__"};
  for (const int32_t collation : {0, CI, 1033, 1033 | CI, 1033 | CI | AI, 1031 | CI, 1055 | CI, 1054 | CI})
    for (const auto& name : names)
      for (const auto& pattern : patterns)
        EXPECT_EQ(MatchLikePattern(collation, name, pattern, u'%', u'_', u'\\'),
                  test::OldMatchLikePattern(collation, name, pattern, u'%', u'_', u'\\'))
            << collation;
}

// Printable ASCII texts with one unit just outside that range (or just
// inside it) at every place: whichever way the matcher tells them apart, the
// answers stay the old ones. DEL and the other controls are ignorable under
// the locales, so a run ending in blanks can match across them.
TEST(CollationDifferential, LikeAtTheEdgesOfAscii) {
  const char16_t edges[] = {0x1F, 0x20, 0x7E, 0x7F, 0x80, 0xA0, 0x17F, 0xFF20};
  const std::u16string patterns[] = {u"mo%",   u"mo %",  u"%o ",  u"_o%",    u"mont%", u"%nt",
                                     u"m%t  ", u"mont_", u"m_n_", u"_o_t%%", u"mo_ ",  u"montgomery"};
  for (const int32_t collation : {1033, 1033 | CI, 1031 | CI})
    for (size_t length = 1; length <= 9; ++length)
      for (size_t at = 0; at < length; ++at)
        for (const char16_t edge : edges) {
          std::u16string text = std::u16string(u"montgomery").substr(0, length);
          text[at] = edge;
          for (const auto& pattern : patterns) {
            const bool expected = test::OldMatchLikePattern(collation, text, pattern, u'%', u'_', 0);
            EXPECT_EQ(TCVNLikePattern(pattern, u'%', u'_', 0, collation).Match(collation, text), expected)
                << collation << " " << length << " " << at << " " << int(edge);
            EXPECT_EQ(MatchLikePattern(collation, text, pattern, u'%', u'_', 0), expected);
          }
        }
}

// Leads of four units and more, taken four at a time where both sides are
// plain printable ASCII: a lead and the text under it each broken at every
// place by a wildcard, the escape, a unit outside printable ASCII (e acute,
// sharp s, DEL, a control) or a blank, or not at all, with texts that differ
// in case, end inside the lead or go on after it: the answers stay the old
// ones, under the binary rules and locales alike.
TEST(CollationDifferential, LongLeadsAnswerAsBefore) {
  const std::u16string name = u"Montgomery, Al";
  const char16_t breaks[] = {u'%', u'_', u'\\', 0xE9, 0xDF, 0x7F, 0x1F, u' ', u'm', u'M'};
  for (const int32_t collation : {0, CI, 1033, 1033 | CI, 1033 | CI | AI, 1031 | CI, 1029 | CI})
    for (size_t length = 4; length <= name.size(); ++length)
      for (size_t at = 0; at < length; ++at)
        for (const char16_t unit : breaks) {
          std::u16string broken = name;
          broken[at] = unit;
          const std::u16string leads[] = {name.substr(0, length), broken.substr(0, length)};
          const std::u16string texts[] = {
              name,   LowerCaseByTable(name),  name.substr(0, length - 1), name.substr(0, length) + u"  ",
              broken, broken.substr(0, length)};
          for (const auto& lead : leads)
            for (const std::u16string tail : {u"%", u"", u"%l"})
              for (const auto& text : texts) {
                const std::u16string pattern = lead + tail;
                EXPECT_EQ(MatchLikePattern(collation, text, pattern, u'%', u'_', u'\\'),
                          test::OldMatchLikePattern(collation, text, pattern, u'%', u'_', u'\\'))
                    << collation << " '" << Utf16ToUtf8(text) << "' LIKE '" << Utf16ToUtf8(pattern) << "'";
              }
        }
}

}  // namespace
// A multi wildcard's search for the unit after it over texts long enough to
// be searched in blocks: the unit at every place (in the first block, the last
// overlapping one or none), twice or not at all, and runs after it that the
// text ends inside (their rest blanks or not): the answers stay the old ones.
TEST(CollationDifferential, SearchAfterMultiWildcardAnswersAsBefore) {
  const std::u16string patterns[] = {u"%x%", u"%x",   u"%xa%", u"a%x_%", u"%x  ", u"%xa  ",
                                     u"%x_", u"_a%x", u"%xb%", u"%x%x",  u"%a x", u"_%x_a%"};
  for (const int32_t collation : {0, CI, 1033 | CI})
    for (size_t length = 0; length <= 34; ++length)
      for (size_t at = 0; at <= length; ++at)
        for (const bool twice : {false, true}) {
          std::u16string text(length, u'a');
          if (at < length) text[at] = u'x';
          if (twice && length > 0) text[length - 1] = u'x';
          for (const std::u16string& tail : {std::u16string(), std::u16string(u" ")})
            for (const auto& pattern : patterns) {
              const std::u16string subject = text + tail;
              EXPECT_EQ(MatchLikePattern(collation, subject, pattern, u'%', u'_', u'\\'),
                        test::OldMatchLikePattern(collation, subject, pattern, u'%', u'_', u'\\'))
                  << collation << " '" << Utf16ToUtf8(subject) << "' LIKE '" << Utf16ToUtf8(pattern) << "'";
            }
        }
}

}  // namespace cvn
