/*
 * Checks how texts are compared and case-mapped under a collation number, which is a locale ID
 * with ignore flags in the bits above it. The comparison tables run their pairs in both
 * directions, so a result must change sign exactly when the texts swap places. Seeded random texts
 * then fill a matrix of comparisons that is searched for breaches of a total order, and several
 * threads repeat comparisons whose answers one thread worked out beforehand. Case mapping and the
 * parsing of collation names come last. The tests share constants and helpers but no mutable
 * state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/text/cvncodepage.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnlocale.h"

namespace cvn {
namespace {

// The library constants are bit positions, not masks, hence the shifts: with the case bit at 20,
// kCI is 1048576. The flag helpers below take the positions, while a collation number needs the
// masks OR-ed in.
constexpr int32_t kCI = 1 << CollationIgnoreCaseBit;
constexpr int32_t kAI = 1 << CollationIgnoreAccentBit;
constexpr int32_t kKI = 1 << CollationIgnoreKanaBit;
constexpr int32_t kWI = 1 << CollationIgnoreWidthBit;

constexpr int32_t kEnglish = 1033;
constexpr int32_t kGerman = 1031;
// 66567 is 65536 + 1031: German again, with a 1 at bit 16. That part belongs to the locale and
// lies below the flags, which start at bit 20.
constexpr int32_t kGermanPhoneBook = 66567;
constexpr int32_t kJapanese = 1041;
constexpr int32_t kTurkish = 1055;

TEST(CollationFlags, SetClearAndCopy) {
  int32_t c = kGerman;
  IncludeCollationFlag(c, CollationIgnoreAccentBit);
  EXPECT_TRUE(CollationFlagSet(c, CollationIgnoreAccentBit));
  EXPECT_FALSE(CollationFlagSet(c, CollationIgnoreCaseBit));
  // c already carries the accent flag, so all four flags are set here and all must go, leaving the
  // bare 1031.
  EXPECT_EQ(ClearCollationFlags(c | kCI | kKI | kWI), kGerman);
  int32_t target = kEnglish | kCI;
  // Only the accent flag crosses over from c: target keeps its own English locale and the case
  // flag it had.
  CopyCollationFlags(c, target);
  EXPECT_EQ(target, kEnglish | kCI | kAI);
  CopyCollationFlags(kEnglish, target);  // never clears a flag
  EXPECT_EQ(target, kEnglish | kCI | kAI);
  ExcludeCollationFlag(target, CollationIgnoreCaseBit);
  EXPECT_EQ(target, kEnglish | kAI);
}

// Partial 0 compares the whole texts, a positive value only that many leading units. IgnoreCase
// folds case even when the collation has no case flag. Expected is exactly -1, 0 or 1, because it
// is tested for equality and negated for the swapped pair.
struct BinaryCase {
  int32_t Collation;
  std::u16string_view S1, S2;
  int32_t Partial;
  bool IgnoreCase;
  int Expected;
};

TEST(CollationBinary, RulesOfLocaleZero) {
  // Traced for the first rows: folded, abc and ABD first differ at C (67) and D (68), giving -1;
  // cut to 2 units both are AB, giving 0; unfolded, a (97) against A (65) gives 1 at once. The tab
  // row shows that the shorter text is not padded with blanks: padding would set a blank (32)
  // against the tab (9) and give 1 instead of -1.
  const BinaryCase cases[] = {
      {0, u"abc", u"ABD", 0, true, -1},
      {0, u"abc", u"ABD", 2, true, 0},
      {0, u"abc", u"ABD", 2, false, 1},  // 'a' > 'A' by code
      {0, u"ab", u"abc", 0, false, -1},
      {0, u"abc", u"ab", 0, false, 1},
      {0, u"ab  ", u"ab", 0, false, 0},    // trailing blanks do not count
      {0, u"ab", u"ab \t", 0, false, -1},  // only blanks are trailing blanks
      {0, u"ab ", u"ab", 3, false, 1},     // a partial length keeps the blanks
      {0, u"ab", u"abc", 2, false, 0},
      {0, u"ab", u"abc", 3, false, -1},  // shorter than the partial length
      {0, u"", u"", 0, false, 0},
      {0, u"   ", u"", 0, false, 0},
      {kCI, u"a", u"A", 0, false, 0},              // only bit 20: binary and case-insensitive
      {kCI | kAI, u"e", u"\u00E9", 0, false, -1},  // accent flags mean nothing to the binary rules
      {0, u"\u00E0", u"\u00C0", 0, true, 0},       // Windows-1252 letters fold
      {0, u"\u0161", u"\u0160", 0, true, 1},       // letters above 255 do not
      {0, u"\uFFFF", u"a", 0, false, 1},           // code units compare unsigned
      {0, u"_", u"a", 0, true, 1},                 // "_" (95) sorts after the upper-cased "A" (65)
  };
  for (const BinaryCase& c : cases) {
    const int expected = c.Expected;
    // The label narrows each UTF-16 unit to a char, so letters above 255 look wrong in a failure
    // message; the comparison itself gets the full units.
    EXPECT_EQ(CompareWithCollation(c.Collation, c.S1, c.S2, c.Partial, c.IgnoreCase), expected)
        << std::string(c.S1.begin(), c.S1.end()) << " / " << std::string(c.S2.begin(), c.S2.end());
    EXPECT_EQ(CompareWithCollation(c.Collation, c.S2, c.S1, c.Partial, c.IgnoreCase), -expected);
  }
  EXPECT_TRUE(SameTextIgnoreCase(u"Customers", u"CUSTOMERS  "));
  // SameCodeUnits is the exact shortcut of SameTextIgnoreCase: equal units
  // only, blanks and case included; the full compare answers the rest.
  struct UnitsCase {
    // No row may have SameUnits true and SameName false: a shortcut may miss an equal pair, but
    // must not report one that the full compare denies.
    std::u16string_view S1, S2;
    bool SameUnits, SameName;
  };
  // The row with the NUL needs its explicit length 3. Built from the literal alone, the view would
  // end before the NUL and both sides would be the same text.
  const UnitsCase unitCases[] = {
      {u"Code", u"Code", true, true},
      {u"", u"", true, true},
      {u"Code", u"CODE", false, true},
      {u"Code", u"Code  ", false, true},
      {u"Code", u"Codf", false, false},
      {u"Code", u"Cod", false, false},
      {u"\uFFFFa", u"\uFFFFb", false, false},
      {std::u16string_view(u"ab\0", 3), u"ab", false, false},
      {u"Result", u"Rooms", false, false},
      {u"Co de", u"Code", false, false},
      {u"Rooms ", u"rOOMS", false, true},
      {u"Ro ", u"Ro x", false, false},
      {u"\u00e9t\u00e9", u"\u00c9T\u00c9", false, true},
  };
  for (const UnitsCase& c : unitCases) {
    const std::string label(c.S1.begin(), c.S1.end());
    EXPECT_EQ(SameCodeUnits(c.S1, c.S2), c.SameUnits) << label;
    EXPECT_EQ(SameCodeUnits(c.S2, c.S1), c.SameUnits) << label;
    EXPECT_EQ(SameTextIgnoreCase(c.S1, c.S2), c.SameName) << label;
    EXPECT_EQ(SameTextIgnoreCase(c.S2, c.S1), c.SameName) << label;
  }
  // "Exact" concerns case here: trailing blanks still do not count, unlike in SameCodeUnits.
  EXPECT_TRUE(SameTextExact(u"abc ", u"abc"));
  EXPECT_FALSE(SameTextExact(u"abc", u"ABC"));
  EXPECT_EQ(CompareTextIgnoreCase(u"abc", u"ABD"), -1);
  EXPECT_EQ(CompareTextExact(u"b", u"A"), 1);
}

TEST(CollationBinary, AnsiBuffersUseTheAnsiTable) {
  // The lengths passed below are byte counts: 7 includes the two trailing blanks. The hex escapes
  // end only because p and P are not hex digits; a letter from a to f placed there would be read
  // as part of the escape.
  const char* a = "\xE0pple  ";
  const char* b = "\xC0PPLE";
  EXPECT_EQ(CompareAnsiBinary(a, 7, b, 5, 0, true), 0);
  EXPECT_EQ(CompareAnsiBinary(a, 7, b, 5, 0, false), 1);
  // The last argument is false, so the folding comes from the flag in the collation alone.
  EXPECT_EQ(CompareAnsiWithCollation(kCI, a, 7, b, 5, 0, false), 0);
  EXPECT_EQ(CompareAnsiBinary("\x80", 1, "a", 1, 0, false), 1);  // bytes compare unsigned
}

struct LocaleCase {
  int32_t Collation;
  std::u16string_view S1, S2;
  int Expected;
};

TEST(CollationLocale, FlagsDecideWhichDifferencesCount) {
  const LocaleCase cases[] = {
      // case
      {kEnglish, u"a", u"A", -1},
      {kEnglish | kCI, u"a", u"A", 0},
      {kEnglish | kCI, u"Abc", u"aBD", -1},
      // accents
      {kEnglish, u"e", u"\u00E9", -1},
      {kEnglish | kAI, u"e", u"\u00E9", 0},
      {kEnglish | kAI, u"E", u"\u00E9", 1},  // accents ignored, case still counts
      {kEnglish | kAI | kCI, u"E", u"\u00E9", 0},
      {kEnglish | kCI, u"E", u"\u00E9", -1},                  // case ignored, accents still count
      {kEnglish | kAI, u"re\u0301sume\u0301", u"resume", 0},  // decomposed accents too
      // linguistic order differs from code order
      {kEnglish, u"apple", u"Banana", -1},
      {kEnglish, u"a-b", u"ab", -1},  // the hyphen counts, as a symbol (string sort)
      // German and German phone book
      {kGerman, u"\u00C4rger", u"Af", 1},
      {kGermanPhoneBook, u"\u00C4rger", u"Af", -1},
      {kGerman | kAI, u"M\u00FCller", u"Muller", 0},
      // Japanese kana type and width
      {kJapanese, u"\u3042", u"\u30A2", -1},
      {kJapanese | kKI, u"\u3042", u"\u30A2", 0},
      {kJapanese | kCI | kAI, u"\u3042", u"\u30A2", -1},
      {kJapanese, u"A", u"\uFF21", -1},
      {kJapanese | kWI, u"A", u"\uFF21", 0},
      {kJapanese | kWI | kCI, u"a", u"\uFF21", 0},
      {kJapanese | kWI, u"\u30AB", u"\uFF76", 0},        // half-width katakana
      {kJapanese | kWI, u"\u30AC", u"\uFF76\uFF9E", 0},  // with its sound mark
      {kJapanese | kWI, u"\u304B", u"\uFF76", -1},       // width alone leaves kana type
      {kJapanese, u"\u30AB", u"\uFF76", -1},             // full width before half width
      {kJapanese | kKI, u"\u304B", u"\uFF76", -1},
      {kJapanese | kWI | kKI, u"\u304B", u"\uFF76", 0},
      {kJapanese | kAI, u"\u304B", u"\u304C", 0},  // the sound mark is an accent
      {kJapanese | kAI | kCI | kKI | kWI, u"\u30AC", u"\uFF76", 0},
      // Turkish dotted and dotless i
      {kTurkish | kCI, u"I", u"\u0131", 0},
      {kTurkish | kCI, u"\u0130", u"i", 0},
      {kTurkish | kCI, u"I", u"i", -1},
      {kTurkish, u"\u0131", u"i", -1},
      {kEnglish | kCI, u"I", u"i", 0},
  };
  for (const LocaleCase& c : cases) {
    // The collation is printed in hexadecimal, where flags and locale can be read apart: English
    // ignoring case shows as 100409.
    EXPECT_EQ(CompareWithCollation(c.Collation, c.S1, c.S2), c.Expected)
        << std::hex << c.Collation << " " << std::string(c.S1.begin(), c.S1.end());
    EXPECT_EQ(CompareWithCollation(c.Collation, c.S2, c.S1), -c.Expected) << std::hex << c.Collation;
  }
}

TEST(CollationLocale, LengthsAndForcedIgnoreCase) {
  EXPECT_EQ(CompareWithCollation(kEnglish, u"abc  ", u"abc"), 0);
  EXPECT_EQ(CompareWithCollation(kEnglish, u"abcd", u"abcx", 3), 0);
  // With a partial length the blank counts as a character, so the text that has it is greater; the
  // whole-text compare above drops such blanks.
  EXPECT_EQ(CompareWithCollation(kEnglish, u"ab ", u"ab", 3), 1);
  EXPECT_EQ(CompareWithCollation(kEnglish, u"ab", u"abc", 2), 0);
  EXPECT_EQ(CompareWithCollation(kEnglish, u"ab", u"abc", 3), -1);
  EXPECT_EQ(CompareWithCollation(kEnglish, u"", u""), 0);
  EXPECT_EQ(CompareWithCollation(kEnglish, u"ABC", u"abc", 0, true), 0);
  // A null pointer with length 0 has to work as an empty text, which sorts before any letter.
  EXPECT_EQ(CompareWideWithCollation(kEnglish, nullptr, 0, u"a", 1, 0, false), -1);
  // A locale the table does not know still gives a total order (root collation).
  EXPECT_EQ(CompareWithCollation(0x7777, u"a", u"b"), -1);
}

TEST(CollationLocale, AnsiBuffersUseTheLocaleCodePage) {
  const std::string e = "e", eAcute = "\xE9";
  EXPECT_EQ(CompareAnsiWithCollation(kEnglish | kAI, e.data(), 1, eAcute.data(), 1, 0, false), 0);
  EXPECT_EQ(CompareAnsiWithCollation(kEnglish, e.data(), 1, eAcute.data(), 1, 0, false), -1);
  // Each kana takes two bytes in code page 932, so the lengths come from size(). The comparison
  // gets no code page and has to derive it from the locale in the collation; decoded one byte at a
  // time, these would not be kana.
  const std::string hira = UnicodeToAnsi(u"\u3042", 932), kata = UnicodeToAnsi(u"\u30A2", 932);
  EXPECT_EQ(CompareAnsiWithCollation(kJapanese | kKI, hira.data(), static_cast<int32_t>(hira.size()),
                                     kata.data(), static_cast<int32_t>(kata.size()), 0, false),
            0);
}

// Random texts over an alphabet full of near-equal characters.
std::vector<std::u16string> RandomTexts(uint32_t seed, size_t count) {
  // Every character here is a single UTF-16 unit, so picking units at random cannot split a
  // surrogate pair. A character beyond the BMP would need other picking code.
  static const std::u16string alphabet =
      u"aAbBeE\u00E9\u00C9\u00E8iI\u0131\u0130sS\u00DF\u00E4\u00C4\u00F6\u3042\u30A2\u304B\u304C\u30AB\uFF76"
      u"\uFF9E"
      u"\uFF21\uFF41 -'1";
  std::mt19937 rng(seed);
  // Both bounds are inclusive, hence size() - 1. Lengths from 0 to 4 let empty texts, prefixes and
  // near ties turn up often.
  std::uniform_int_distribution<size_t> len(0, 4), pick(0, alphabet.size() - 1);
  std::vector<std::u16string> texts;
  for (size_t i = 0; i < count; ++i) {
    std::u16string t;
    for (size_t n = len(rng); n > 0; --n) t.push_back(alphabet[pick(rng)]);
    texts.push_back(t);
  }
  return texts;
}

// The first breach of a total order among the texts under the collation
// (antisymmetry, transitivity, equality consistent with the order), or "".
std::string TotalOrderFault(int32_t collation, const std::vector<std::u16string>& texts) {
  const size_t n = texts.size();
  // m[i * n + j] holds text i compared with text j. Each pair is compared once, and the triple
  // loop only reads the results: 28 texts need 784 comparisons for 21952 triples.
  std::vector<int> m(n * n);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) m[i * n + j] = CompareWithCollation(collation, texts[i], texts[j]);
  auto at = [&](size_t i, size_t j, size_t k) {
    return std::to_string(collation) + ": texts " + std::to_string(i) + ", " + std::to_string(j) + ", " +
           std::to_string(k);
  };
  for (size_t i = 0; i < n; ++i) {
    if (m[i * n + i] != 0) return at(i, i, i) + " unequal to itself";
    for (size_t j = 0; j < n; ++j) {
      // The range check also demands results of exactly -1, 0 or 1, not merely the right sign.
      if (m[i * n + j] < -1 || m[i * n + j] > 1 || m[i * n + j] != -m[j * n + i])
        return at(i, j, j) + " not antisymmetric";
      for (size_t k = 0; k < n; ++k) {
        // Skipping steps that go down loses nothing, because the loops reach every ordered triple
        // and so meet the same texts in rising order too.
        if (m[i * n + j] > 0 || m[j * n + k] > 0) continue;
        // i <= j <= k: i <= k, and i < k when either step is strict.
        const bool strict = m[i * n + j] < 0 || m[j * n + k] < 0;
        // If both steps are equal but i sorts before k, this triple passes; the mirrored one (k,
        // j, i) then finds a result of 1 and reports it. So equality is held to be transitive as
        // well.
        if (m[i * n + k] > 0 || (strict && m[i * n + k] == 0)) return at(i, j, k) + " not transitive";
      }
    }
  }
  return "";
}

TEST(CollationLocale, EveryFlagSetGivesATotalOrder) {
  // Flag values 0 to 15 are shifted up from the case bit, which covers every combination only
  // while the four ignore bits are adjacent and case is the lowest.
  const int32_t locales[] = {kEnglish, kGerman, kGermanPhoneBook, kJapanese, kTurkish};
  const std::vector<std::u16string> texts = RandomTexts(42, 28);
  for (int32_t locale : locales)
    for (int32_t flags = 0; flags < 16; ++flags)
      ASSERT_EQ(TotalOrderFault(locale | (flags << CollationIgnoreCaseBit), texts), "");
}

// Every locale, also one whose collator sees blanks and punctuation only at
// its fourth level (Thai): ASCII texts may not be compared by other rules.
TEST(CollationLocale, EveryLocaleGivesATotalOrder) {
  // ASCII-only texts stand among texts with Thai letters and the ideographic space. Two sets of
  // rules that each order their own texts well would still break transitivity across such a mix.
  std::vector<std::u16string> texts = {u"",        u"_",       u"a_b", u"ab",     u" ",
                                       u"\u3000",  u"a b",     u"-a",  u"\u0E01", u"\u0E01_",
                                       u"a\u3000", u"_\u0E01", u"A",   u"\u00E9"};
  // These bring the list to 24 texts. The checks grow with the cube of that number and are
  // repeated for every locale.
  for (const std::u16string& text : RandomTexts(1054, 10)) texts.push_back(text);
  for (const TCVNLocale& locale : Locales()) ASSERT_EQ(TotalOrderFault(locale.ID(), texts), "");
}

TEST(CollationLocaleThreads, ShareCollationsSafely) {
  const std::vector<std::u16string> texts = RandomTexts(7, 40);
  const int32_t collations[] = {kEnglish | kCI, kJapanese | kWI | kKI, kTurkish | kAI, kGermanPhoneBook};
  // Filled on the main thread before any other starts: 39 neighbouring pairs under 4 collations
  // give 156 answers, which the threads only read.
  std::vector<int> expected;
  for (int32_t c : collations)
    for (size_t i = 1; i < texts.size(); ++i)
      expected.push_back(CompareWithCollation(c, texts[i - 1], texts[i]));
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed. The size must match the number of
  // threads started below.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // k restarts each round, and the loops must run in the same order as those that filled
        // expected, or answers are matched to the wrong pairs.
        size_t k = 0;
        for (int32_t c : collations)
          for (size_t i = 1; i < texts.size(); ++i)
            if (CompareWithCollation(c, texts[i - 1], texts[i]) != expected[k++])
              ++failures[static_cast<size_t>(t)];
      }
    });
  }
  // All threads must have ended before the counters are read.
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(CaseMapping, TableAndLocaleForms) {
  // The table works on Windows-1252 positions: y with diaeresis (255) becomes 0x9F, where that
  // code page has its capital, and not U+0178. Sharp s and the letter above 255 stay as they are.
  EXPECT_EQ(UpperCaseByTable(u"abc\u00E9\u00FF\u0161\u00DF"), u"ABC\u00C9\u009F\u0161\u00DF");
  EXPECT_EQ(LowerCaseByTable(u"ABC\u00C9\u009F\u0160"), u"abc\u00E9\u00FF\u0160");
  EXPECT_EQ(UpperCaseText(u"x"), u"X");
  EXPECT_EQ(LocaleUpperCase(kCI, u"\u0161a"), u"\u0161A");  // flags cleared: locale 0, the table
  EXPECT_EQ(LocaleUpperCase(kEnglish, u"\u0161a\u00DF\u03B1"),
            u"\u0160A\u00DF\u0391");  // sharp s keeps its length
  EXPECT_EQ(LocaleLowerCase(kEnglish, u"\u0160I\u0391"), u"\u0161i\u03B1");
  EXPECT_EQ(LocaleUpperCase(kTurkish, u"i\u0131"), u"\u0130I");
  EXPECT_EQ(LocaleLowerCase(kTurkish | kCI, u"I\u0130"), u"\u0131i");
  // This letter is a surrogate pair, D801 DC28, and becomes D801 DC00. Mapping unit by unit would
  // leave both halves unchanged.
  EXPECT_EQ(LocaleUpperCase(kEnglish, u"\U00010428"), u"\U00010400");  // beyond the BMP
}

TEST(CollationNames, ParseSuffixesIgnoringCase) {
  // The flags stand in the order in which ParseCollationName returns them (case, width, kana,
  // accent), not in the order of the suffixes in a name.
  struct Case {
    std::u16string_view Name, Base;
    bool CI, WI, KI, AI;
  };
  // Suffixes may come in differing order, in either case and even twice; the base keeps its own
  // spelling.
  const Case cases[] = {
      {u"ENU_CI_AI", u"ENU", true, false, false, true},   {u"ansi_ci", u"ansi", true, false, false, false},
      {u"JPN_KI_WI_CI", u"JPN", true, true, true, false}, {u"DEU", u"DEU", false, false, false, false},
      {u"UNI_ci_CI", u"UNI", true, false, false, false},
  };
  for (const Case& c : cases) {
    std::u16string base;
    bool ci = false, wi = false, ki = false, ai = false;
    ParseCollationName(c.Name, base, ci, wi, ki, ai);
    EXPECT_EQ(base, c.Base);
    EXPECT_EQ(ci, c.CI);
    EXPECT_EQ(wi, c.WI);
    EXPECT_EQ(ki, c.KI);
    EXPECT_EQ(ai, c.AI);
  }
}

}  // namespace
}  // namespace cvn
