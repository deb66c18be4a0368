/*
 * Checks the locale table from three sides: fixed rows found by ID and by short name, each row
 * compared with what ICU gives for the same ID, and the conversions between IDs and names. A
 * collation ID is one integer with the locale in its low bits and the ignore flags from
 * CollationIgnoreCaseBit upwards, so the tests build one by OR-ing both parts. ID 0 has no row in
 * the table, yet it counts as valid and takes its name from the character set passed in.
 */
#include <gtest/gtest.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <set>

#include "engine/foundation/text/cvncodepage.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnlocale.h"

namespace cvn {
namespace {

TEST(Locale, LookUpByIDAndShortName) {
  struct Case {
    int32_t ID;
    std::u16string_view ShortName;
    uint32_t CodePage;
  };
  const Case cases[] = {
      {1033, u"ENU", 1252},  {1031, u"DEU", 1252},  {66567, u"DEP", 1252}, {1041, u"JPN", 932},
      {1055, u"TRK", 1254},  {1049, u"RUS", 1251},  {1029, u"CSY", 1250},  {1032, u"ELL", 1253},
      {1037, u"HEB", 1255},  {1025, u"ARA", 1256},  {1061, u"ETI", 1257},  {1066, u"VIT", 1258},
      {1054, u"THA", 874},   {2052, u"CHS", 936},   {1042, u"KOR", 949},   {1028, u"CHT", 950},
      {1068, u"AZEL", 1254}, {2092, u"AZEC", 1251}, {1091, u"UZBL", 1254}, {2115, u"UZBC", 1251},
      {3082, u"ESN", 1252},  {1034, u"ESP", 1252},  {1081, u"HIN", 0},
  };
  for (const Case& c : cases) {
    const TCVNLocale* byID = FindLocaleByID(c.ID);
    // ASSERT rather than EXPECT, because the next lines dereference the pointer.
    ASSERT_NE(byID, nullptr) << c.ID;
    EXPECT_EQ(byID->ShortName(), c.ShortName);
    EXPECT_EQ(byID->CodePage(), c.CodePage);
    // Compares pointers: both lookups have to end at the same table row, not just at equal
    // contents.
    EXPECT_EQ(FindLocaleByShortName(c.ShortName), byID);
    // The ID carries a flag here, so the lookup must mask the flag bits off first: 1033 with the
    // case flag still gives 1252.
    EXPECT_EQ(LocaleToCodePage(c.ID | (1 << CollationIgnoreCaseBit)), c.CodePage);
  }
  EXPECT_EQ(FindLocaleByShortName(u"enu"), FindLocaleByID(1033));
  EXPECT_EQ(FindLocaleByID(66567)->Name(), u"German (German Phone Book)");
  EXPECT_EQ(FindLocaleByID(0), nullptr);
  EXPECT_EQ(FindLocaleByID(0x7777), nullptr);
  EXPECT_EQ(FindLocaleByShortName(u"XYZ"), nullptr);
  // 0 is also the answer for Hindi (1081), a known locale, so a result of 0 alone does not tell an
  // unknown ID from one without a code page.
  EXPECT_EQ(LocaleToCodePage(0), 0u);
  // The phone book follows German in the list.
  const auto list = Locales();
  for (size_t i = 0; i + 1 < list.size(); ++i)
    if (list[i].ID() == 1031) {
      EXPECT_EQ(list[i + 1].ID(), 66567);
    }
}

TEST(Locale, TableIsConsistentWithICU) {
  std::set<std::u16string> shortNames;
  for (const TCVNLocale& l : Locales()) {
    const std::u16string upper = UpperCaseByTable(l.ShortName());
    EXPECT_TRUE(shortNames.insert(upper).second) << "duplicate short name";
    EXPECT_EQ(upper, l.ShortName());
    EXPECT_TRUE(l.ShortName().size() == 3 || l.ShortName().size() == 4);
    EXPECT_FALSE(l.Name().empty());
    // Every row names an ICU locale that ICU itself gives for the ID, and that
    // ICU can collate with.
    char buf[ULOC_FULLNAME_CAPACITY];
    // ICU calls return at once when the status passed in already holds a failure, so it has to
    // start as U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    uloc_getLocaleForLCID(static_cast<uint32_t>(l.ID()), buf, sizeof(buf), &status);
    ASSERT_TRUE(U_SUCCESS(status)) << l.ID();
    EXPECT_STREQ(l.IcuLocale(), buf) << l.ID();
    status = U_ZERO_ERROR;
    UCollator* c = ucol_open(l.IcuLocale(), &status);
    // EXPECT lets the loop go on to ucol_close, which an ASSERT would skip by leaving the test.
    EXPECT_TRUE(U_SUCCESS(status)) << l.ID();
    ucol_close(c);
    if (l.CodePage() != 0) {
      EXPECT_TRUE(IsCodePageSupported(l.CodePage())) << l.CodePage();
    }
  }
  EXPECT_GT(shortNames.size(), 200u);
  EXPECT_EQ(LocaleToICULocale(66567), "de_DE@collation=phonebook");
  EXPECT_EQ(LocaleToICULocale(0), "");
}

TEST(Locale, NamesOfLocalesAndCollations) {
  EXPECT_TRUE(ValidLocale(0));
  EXPECT_TRUE(ValidLocale(1033));
  EXPECT_FALSE(ValidLocale(0x7777));
  EXPECT_TRUE(ValidLocaleName(u"ansi", csAnsi));
  EXPECT_FALSE(ValidLocaleName(u"ANSI", csUnicode));
  EXPECT_TRUE(ValidLocaleName(u"UNI", csUnicode));
  EXPECT_TRUE(ValidLocaleName(u"deu", csUnicode));
  EXPECT_FALSE(ValidLocaleName(u"", csAnsi));
  EXPECT_EQ(ConvertLocaleNameToID(u"ansi", csAnsi), 0);
  EXPECT_EQ(ConvertLocaleNameToID(u"UNI", csAnsi), 0);  // unknown names give 0 too
  EXPECT_EQ(ConvertLocaleNameToID(u"JPN", csAnsi), 1041);
  EXPECT_EQ(ConvertIDToLocaleName(0, csAnsi), u"ANSI");
  EXPECT_EQ(ConvertIDToLocaleName(0, csUnicode), u"UNI");
  EXPECT_EQ(ConvertIDToLocaleName(0, 7), u"");
  EXPECT_EQ(ConvertIDToLocaleName(0x7777, csAnsi), u"");

  const int32_t ciAi = (1 << CollationIgnoreCaseBit) | (1 << CollationIgnoreAccentBit);
  EXPECT_EQ(GetCollationName(ciAi, csAnsi), u"ANSI_CI_AI");
  EXPECT_EQ(GetCollationName(ciAi, csUnicode), u"UNI_CI_AI");
  // An unknown locale contributes an empty name, but the flag suffixes are still appended.
  EXPECT_EQ(GetCollationName(0x7777 | ciAi, csUnicode), u"_CI_AI");
  EXPECT_EQ(GetCollationName(1041 | (0xF << CollationIgnoreCaseBit), csUnicode), u"JPN_CI_AI_KI_WI");

  const std::vector<std::u16string> names = GetLocaleNames(csUnicode);
  // One more than the table has rows: the first entry stands for ID 0.
  ASSERT_EQ(names.size(), static_cast<size_t>(NumLocales()) + 1);
  EXPECT_EQ(names.front(), u"UNI");
  EXPECT_EQ(GetLocaleNames(csAnsi).front(), u"ANSI");

  // The sort number sits above the low 16 bits: (1 << 16) + 1031 = 66567.
  EXPECT_EQ(MakeLocaleID(1031, 1), 66567);
  // The sublanguage sits above the low 10 bits: (1 << 10) + 7 = 1031, which the next two checks
  // take apart again.
  EXPECT_EQ(MakeLanguageID(7, 1), 1031);
  EXPECT_EQ(PrimaryLanguage(1031), 7);
  EXPECT_EQ(SubLanguage(1031), 1);
}

}  // namespace
}  // namespace cvn
