/*
 * Holds a fixed table of Windows locales and translates between a locale's numeric ID, its short
 * name, its ANSI code page and its ICU locale name. Look-ups by ID run a binary search through an
 * index sorted at compile time, while look-ups by name scan the table row by row. Locale 0 has no
 * row: its name depends on the character set, and each conversion handles it before or instead of
 * searching. The functions that take a whole collation value strip its flag bits first, since the
 * rows hold bare locale IDs. The table and index are constants, so there is no set-up call and no
 * lock.
 */
#include "engine/foundation/text/cvnlocale.h"

#include <unicode/uloc.h>

#include <array>

#include "engine/foundation/text/cvncollation.h"

namespace cvn {

namespace {

// Windows locale IDs, short names and ANSI code pages; the IDs 1068/2092 and
// 1091/2115 (Latin and Cyrillic forms of one language) carry an "L" or "C"
// after the shared abbreviation.
constexpr TCVNLocale kLocales[] = {
    {1025, u"Arabic (Saudi Arabia)", u"ARA", 1256, "ar_SA"},
    {1026, u"Bulgarian (Bulgaria)", u"BGR", 1251, "bg_BG"},
    {1027, u"Catalan (Spain)", u"CAT", 1252, "ca_ES"},
    {1028, u"Chinese (Traditional, Taiwan)", u"CHT", 950, "zh_Hant_TW"},
    {1029, u"Czech (Czechia)", u"CSY", 1250, "cs_CZ"},
    {1030, u"Danish (Denmark)", u"DAN", 1252, "da_DK"},
    {1031, u"German (Germany)", u"DEU", 1252, "de_DE"},
    {66567, u"German (German Phone Book)", u"DEP", 1252, "de_DE@collation=phonebook"},
    {1032, u"Greek (Greece)", u"ELL", 1253, "el_GR"},
    {1033, u"English (United States)", u"ENU", 1252, "en_US"},
    {1034, u"Spanish (Spain, Traditional Sort)", u"ESP", 1252, "es_ES@collation=traditional"},
    {1035, u"Finnish (Finland)", u"FIN", 1252, "fi_FI"},
    {1036, u"French (France)", u"FRA", 1252, "fr_FR"},
    {1037, u"Hebrew (Israel)", u"HEB", 1255, "he_IL"},
    {1038, u"Hungarian (Hungary)", u"HUN", 1250, "hu_HU"},
    {1039, u"Icelandic (Iceland)", u"ISL", 1252, "is_IS"},
    {1040, u"Italian (Italy)", u"ITA", 1252, "it_IT"},
    {1041, u"Japanese (Japan)", u"JPN", 932, "ja_JP"},
    {1042, u"Korean (South Korea)", u"KOR", 949, "ko_KR"},
    {1043, u"Dutch (Netherlands)", u"NLD", 1252, "nl_NL"},
    {1044, u"Norwegian Bokm\u00E5l (Norway)", u"NOR", 1252, "nb_NO"},
    {1045, u"Polish (Poland)", u"PLK", 1250, "pl_PL"},
    {1046, u"Portuguese (Brazil)", u"PTB", 1252, "pt_BR"},
    {1047, u"Romansh (Switzerland)", u"RMC", 1252, "rm_CH"},
    {1048, u"Romanian (Romania)", u"ROM", 1250, "ro_RO"},
    {1049, u"Russian (Russia)", u"RUS", 1251, "ru_RU"},
    {1050, u"Croatian (Croatia)", u"HRV", 1250, "hr_HR"},
    {1051, u"Slovak (Slovakia)", u"SKY", 1250, "sk_SK"},
    {1052, u"Albanian (Albania)", u"SQI", 1250, "sq_AL"},
    {1053, u"Swedish (Sweden)", u"SVE", 1252, "sv_SE"},
    {1054, u"Thai (Thailand)", u"THA", 874, "th_TH"},
    {1055, u"Turkish (Turkey)", u"TRK", 1254, "tr_TR"},
    {1056, u"Urdu (Pakistan)", u"URD", 1256, "ur_PK"},
    {1057, u"Indonesian (Indonesia)", u"IND", 1252, "id_ID"},
    {1058, u"Ukrainian (Ukraine)", u"UKR", 1251, "uk_UA"},
    {1059, u"Belarusian (Belarus)", u"BEL", 1251, "be_BY"},
    {1060, u"Slovenian (Slovenia)", u"SLV", 1250, "sl_SI"},
    {1061, u"Estonian (Estonia)", u"ETI", 1257, "et_EE"},
    {1062, u"Latvian (Latvia)", u"LVI", 1257, "lv_LV"},
    {1063, u"Lithuanian (Lithuania)", u"LTH", 1257, "lt_LT"},
    {1064, u"Tajik (Cyrillic, Tajikistan)", u"TAJ", 1251, "tg_Cyrl_TJ"},
    {1065, u"Persian (Iran)", u"FAR", 1256, "fa_IR"},
    {1066, u"Vietnamese (Vietnam)", u"VIT", 1258, "vi_VN"},
    {1067, u"Armenian (Armenia)", u"HYE", 0, "hy_AM"},
    {1068, u"Azerbaijani (Latin, Azerbaijan)", u"AZEL", 1254, "az_Latn_AZ"},
    {1069, u"Basque (Spain)", u"EUQ", 1252, "eu_ES"},
    {1070, u"Upper Sorbian (Germany)", u"HSB", 1252, "hsb_DE"},
    {1071, u"Macedonian (North Macedonia)", u"MKI", 1251, "mk_MK"},
    {1074, u"Tswana (South Africa)", u"TSN", 1252, "tn_ZA"},
    {1076, u"Xhosa (South Africa)", u"XHO", 1252, "xh_ZA"},
    {1077, u"Zulu (South Africa)", u"ZUL", 1252, "zu_ZA"},
    {1078, u"Afrikaans (South Africa)", u"AFK", 1252, "af_ZA"},
    {1079, u"Georgian (Georgia)", u"KAT", 0, "ka_GE"},
    {1080, u"Faroese (Faroe Islands)", u"FOS", 1252, "fo_FO"},
    {1081, u"Hindi (India)", u"HIN", 0, "hi_IN"},
    {1082, u"Maltese (Malta)", u"MLT", 0, "mt_MT"},
    {1083, u"Northern Sami (Norway)", u"SME", 1252, "se_NO"},
    {1086, u"Malay (Malaysia)", u"MSL", 1252, "ms_MY"},
    {1087, u"Kazakh (Kazakhstan)", u"KKZ", 1251, "kk_KZ"},
    {1088, u"Kyrgyz (Kyrgyzstan)", u"KYR", 1251, "ky_KG"},
    {1089, u"Swahili (Kenya)", u"SWK", 1252, "sw_KE"},
    {1090, u"Turkmen (Turkmenistan)", u"TUK", 1250, "tk_TM"},
    {1091, u"Uzbek (Latin, Uzbekistan)", u"UZBL", 1254, "uz_Latn_UZ"},
    {1092, u"Tatar (Russia)", u"TTT", 1251, "tt_RU"},
    {1093, u"Bangla (India)", u"BNG", 0, "bn_IN"},
    {1094, u"Punjabi (India)", u"PAN", 0, "pa_IN"},
    {1095, u"Gujarati (India)", u"GUJ", 0, "gu_IN"},
    {1096, u"Odia (India)", u"ORI", 0, "or_IN"},
    {1097, u"Tamil (India)", u"TAI", 0, "ta_IN"},
    {1098, u"Telugu (India)", u"TEL", 0, "te_IN"},
    {1099, u"Kannada (India)", u"KDI", 0, "kn_IN"},
    {1100, u"Malayalam (India)", u"MYM", 0, "ml_IN"},
    {1101, u"Assamese (India)", u"ASM", 0, "as_IN"},
    {1102, u"Marathi (India)", u"MAR", 0, "mr_IN"},
    {1103, u"Sanskrit (India)", u"SAN", 0, "sa_IN"},
    {1104, u"Mongolian (Mongolia)", u"MON", 1251, "mn_MN"},
    {1105, u"Tibetan (China)", u"BOB", 0, "bo_CN"},
    {1106, u"Welsh (United Kingdom)", u"CYM", 1252, "cy_GB"},
    {1107, u"Khmer (Cambodia)", u"KHM", 0, "km_KH"},
    {1108, u"Lao (Laos)", u"LAO", 0, "lo_LA"},
    {1110, u"Galician (Spain)", u"GLC", 1252, "gl_ES"},
    {1111, u"Konkani (India)", u"KNK", 0, "kok_IN"},
    {1114, u"Syriac (Syria)", u"SYR", 0, "syr_SY"},
    {1115, u"Sinhala (Sri Lanka)", u"SIN", 0, "si_LK"},
    {1117, u"Inuktitut (Unified Canadian Aboriginal Syllabics, Canada)", u"IUS", 0, "iu_Cans_CA"},
    {1118, u"Amharic (Ethiopia)", u"AMH", 0, "am_ET"},
    {1121, u"Nepali (Nepal)", u"NEP", 0, "ne_NP"},
    {1122, u"Western Frisian (Netherlands)", u"FYN", 1252, "fy_NL"},
    {1123, u"Pashto (Afghanistan)", u"PAS", 0, "ps_AF"},
    {1124, u"Filipino (Philippines)", u"FPO", 1252, "fil_PH"},
    {1125, u"Divehi (Maldives)", u"DIV", 0, "dv_MV"},
    {1128, u"Hausa (Latin, Nigeria)", u"HAU", 1252, "ha_Latn_NG"},
    {1130, u"Yoruba (Nigeria)", u"YOR", 1252, "yo_NG"},
    {1131, u"Quechua (Bolivia)", u"QUB", 1252, "qu_BO"},
    {1132, u"Northern Sotho (South Africa)", u"NSO", 1252, "nso_ZA"},
    {1133, u"Bashkir (Russia)", u"BAS", 1251, "ba_RU"},
    {1134, u"Luxembourgish (Luxembourg)", u"LBX", 1252, "lb_LU"},
    {1135, u"Kalaallisut (Greenland)", u"KAL", 1252, "kl_GL"},
    {1136, u"Igbo (Nigeria)", u"IBO", 1252, "ig_NG"},
    {1144, u"Sichuan Yi (China)", u"III", 0, "ii_CN"},
    {1146, u"Mapuche (Chile)", u"MPD", 1252, "arn_CL"},
    {1148, u"Mohawk (Canada)", u"MWK", 1252, "moh_CA"},
    {1150, u"Breton (France)", u"BRE", 1252, "br_FR"},
    {1152, u"Uyghur (China)", u"UIG", 1256, "ug_CN"},
    {1153, u"M\u0101ori (New Zealand)", u"MRI", 0, "mi_NZ"},
    {1154, u"Occitan (France)", u"OCI", 1252, "oc_FR"},
    {1155, u"Corsican (France)", u"COS", 1252, "co_FR"},
    {1156, u"Swiss German (France)", u"GSW", 1252, "gsw_FR"},
    {1157, u"Yakut (Russia)", u"SAH", 1251, "sah_RU"},
    {1158, u"qut (Guatemala)", u"QUT", 1252, "qut_GT"},
    {1159, u"Kinyarwanda (Rwanda)", u"KIN", 1252, "rw_RW"},
    {1160, u"Wolof (Senegal)", u"WOL", 1252, "wo_SN"},
    {1164, u"Persian (Afghanistan)", u"PRS", 1256, "fa_AF"},
    {1169, u"Scottish Gaelic (United Kingdom)", u"GLA", 1252, "gd_GB"},
    {2049, u"Arabic (Iraq)", u"ARI", 1256, "ar_IQ"},
    {2052, u"Chinese (China)", u"CHS", 936, "zh_CN"},
    {2055, u"German (Switzerland)", u"DES", 1252, "de_CH"},
    {2057, u"English (United Kingdom)", u"ENG", 1252, "en_GB"},
    {2058, u"Spanish (Mexico)", u"ESM", 1252, "es_MX"},
    {2060, u"French (Belgium)", u"FRB", 1252, "fr_BE"},
    {2064, u"Italian (Switzerland)", u"ITS", 1252, "it_CH"},
    {2067, u"Dutch (Belgium)", u"NLB", 1252, "nl_BE"},
    {2068, u"Norwegian Nynorsk (Norway)", u"NON", 1252, "nn_NO"},
    {2070, u"Portuguese (Portugal)", u"PTG", 1252, "pt_PT"},
    {2074, u"Serbian (Latin, Serbia)", u"SRL", 1250, "sr_Latn_CS"},
    {2077, u"Swedish (Finland)", u"SVF", 1252, "sv_FI"},
    {2092, u"Azerbaijani (Cyrillic, Azerbaijan)", u"AZEC", 1251, "az_Cyrl_AZ"},
    {2094, u"Lower Sorbian (Germany)", u"DSB", 1252, "dsb_DE"},
    {2107, u"Northern Sami (Sweden)", u"SMF", 1252, "se_SE"},
    {2108, u"Irish (Ireland)", u"IRE", 1252, "ga_IE"},
    {2110, u"Malay (Brunei)", u"MSB", 1252, "ms_BN"},
    {2115, u"Uzbek (Cyrillic, Uzbekistan)", u"UZBC", 1251, "uz_Cyrl_UZ"},
    {2117, u"Bangla (Bangladesh)", u"BNB", 0, "bn_BD"},
    {2128, u"Mongolian (Mongolian, China)", u"MNG", 0, "mn_Mong_CN"},
    {2141, u"Inuktitut (Latin, Canada)", u"IUK", 1252, "iu_Latn_CA"},
    {2143, u"Central Atlas Tamazight (Latin, Algeria)", u"TZM", 1252, "tzm_Latn_DZ"},
    {2155, u"Quechua (Ecuador)", u"QUE", 1252, "qu_EC"},
    {3073, u"Arabic (Egypt)", u"ARE", 1256, "ar_EG"},
    {3076, u"Chinese (Traditional, Hong Kong SAR China)", u"ZHH", 950, "zh_Hant_HK"},
    {3079, u"German (Austria)", u"DEA", 1252, "de_AT"},
    {3081, u"English (Australia)", u"ENA", 1252, "en_AU"},
    {3082, u"Spanish (Spain)", u"ESN", 1252, "es_ES"},
    {3084, u"French (Canada)", u"FRC", 1252, "fr_CA"},
    {3098, u"Serbian (Cyrillic, Serbia)", u"SRB", 1251, "sr_Cyrl_CS"},
    {3131, u"Northern Sami (Finland)", u"SMG", 1252, "se_FI"},
    {3179, u"Quechua (Peru)", u"QUP", 1252, "qu_PE"},
    {4097, u"Arabic (Libya)", u"ARL", 1256, "ar_LY"},
    {4100, u"Chinese (Simplified, Singapore)", u"ZHI", 936, "zh_Hans_SG"},
    {4103, u"German (Luxembourg)", u"DEL", 1252, "de_LU"},
    {4105, u"English (Canada)", u"ENC", 1252, "en_CA"},
    {4106, u"Spanish (Guatemala)", u"ESG", 1252, "es_GT"},
    {4108, u"French (Switzerland)", u"FRS", 1252, "fr_CH"},
    {4122, u"Croatian (Bosnia & Herzegovina)", u"HRB", 1250, "hr_BA"},
    {4155, u"Lule Sami (Norway)", u"SMJ", 1252, "smj_NO"},
    {5121, u"Arabic (Algeria)", u"ARG", 1256, "ar_DZ"},
    {5124, u"Chinese (Traditional, Macao SAR China)", u"ZHM", 950, "zh_Hant_MO"},
    {5127, u"German (Liechtenstein)", u"DEC", 1252, "de_LI"},
    {5129, u"English (New Zealand)", u"ENZ", 1252, "en_NZ"},
    {5130, u"Spanish (Costa Rica)", u"ESC", 1252, "es_CR"},
    {5132, u"French (Luxembourg)", u"FRL", 1252, "fr_LU"},
    {5146, u"Bosnian (Latin, Bosnia & Herzegovina)", u"BSB", 1250, "bs_Latn_BA"},
    {5179, u"Lule Sami (Sweden)", u"SMK", 1252, "smj_SE"},
    {6145, u"Arabic (Morocco)", u"ARM", 1256, "ar_MA"},
    {6153, u"English (Ireland)", u"ENI", 1252, "en_IE"},
    {6154, u"Spanish (Panama)", u"ESA", 1252, "es_PA"},
    {6156, u"French (Monaco)", u"FRM", 1252, "fr_MC"},
    {6170, u"Serbian (Latin, Bosnia & Herzegovina)", u"SRS", 1250, "sr_Latn_BA"},
    {6203, u"Southern Sami (Norway)", u"SMA", 1252, "sma_NO"},
    {7169, u"Arabic (Tunisia)", u"ART", 1256, "ar_TN"},
    {7177, u"English (South Africa)", u"ENS", 1252, "en_ZA"},
    {7178, u"Spanish (Dominican Republic)", u"ESD", 1252, "es_DO"},
    {7194, u"Serbian (Cyrillic, Bosnia & Herzegovina)", u"SRN", 1251, "sr_Cyrl_BA"},
    {7227, u"Southern Sami (Sweden)", u"SMB", 1252, "sma_SE"},
    {8193, u"Arabic (Oman)", u"ARO", 1256, "ar_OM"},
    {8201, u"English (Jamaica)", u"ENJ", 1252, "en_JM"},
    {8202, u"Spanish (Venezuela)", u"ESV", 1252, "es_VE"},
    {8218, u"Bosnian (Cyrillic, Bosnia & Herzegovina)", u"BSC", 1251, "bs_Cyrl_BA"},
    {8251, u"Skolt Sami (Finland)", u"SMS", 1252, "sms_FI"},
    {9217, u"Arabic (Yemen)", u"ARY", 1256, "ar_YE"},
    {9225, u"English (Caribbean)", u"ENB", 1252, "en_029"},
    {9226, u"Spanish (Colombia)", u"ESO", 1252, "es_CO"},
    {9242, u"Serbian (Latin, Serbia)", u"SRM", 1250, "sr_Latn_RS"},
    {9275, u"Inari Sami (Finland)", u"SMN", 1252, "smn_FI"},
    {10241, u"Arabic (Syria)", u"ARS", 1256, "ar_SY"},
    {10249, u"English (Belize)", u"ENL", 1252, "en_BZ"},
    {10250, u"Spanish (Peru)", u"ESR", 1252, "es_PE"},
    {10266, u"Serbian (Cyrillic, Serbia)", u"SRO", 1251, "sr_Cyrl_RS"},
    {11265, u"Arabic (Jordan)", u"ARJ", 1256, "ar_JO"},
    {11273, u"English (Trinidad & Tobago)", u"ENT", 1252, "en_TT"},
    {11274, u"Spanish (Argentina)", u"ESS", 1252, "es_AR"},
    {11290, u"Serbian (Latin, Montenegro)", u"SRP", 1250, "sr_Latn_ME"},
    {12289, u"Arabic (Lebanon)", u"ARB", 1256, "ar_LB"},
    {12297, u"English (Zimbabwe)", u"ENW", 1252, "en_ZW"},
    {12298, u"Spanish (Ecuador)", u"ESF", 1252, "es_EC"},
    {12314, u"Serbian (Cyrillic, Montenegro)", u"SRQ", 1251, "sr_Cyrl_ME"},
    {13313, u"Arabic (Kuwait)", u"ARK", 1256, "ar_KW"},
    {13321, u"English (Philippines)", u"ENP", 1252, "en_PH"},
    {13322, u"Spanish (Chile)", u"ESL", 1252, "es_CL"},
    {14337, u"Arabic (United Arab Emirates)", u"ARU", 1256, "ar_AE"},
    {14346, u"Spanish (Uruguay)", u"ESY", 1252, "es_UY"},
    {15361, u"Arabic (Bahrain)", u"ARH", 1256, "ar_BH"},
    {15370, u"Spanish (Paraguay)", u"ESZ", 1252, "es_PY"},
    {16385, u"Arabic (Qatar)", u"ARQ", 1256, "ar_QA"},
    {16393, u"English (India)", u"ENN", 1252, "en_IN"},
    {16394, u"Spanish (Bolivia)", u"ESB", 1252, "es_BO"},
    {17417, u"English (Malaysia)", u"ENM", 1252, "en_MY"},
    {17418, u"Spanish (El Salvador)", u"ESE", 1252, "es_SV"},
    {18441, u"English (Singapore)", u"ENE", 1252, "en_SG"},
    {18442, u"Spanish (Honduras)", u"ESH", 1252, "es_HN"},
    {19466, u"Spanish (Nicaragua)", u"ESI", 1252, "es_NI"},
    {20490, u"Spanish (Puerto Rico)", u"ESU", 1252, "es_PR"},
    {21514, u"Spanish (United States)", u"EST", 1252, "es_US"},
};

// Sizes both the table and its index, so a new row needs no count changed elsewhere. The row may
// stand anywhere in the table, because the index is sorted separately, but its ID must not be in
// use already.
constexpr size_t kNumLocales = std::size(kLocales);

// Positions of the table's rows in ascending ID order, for the look-up by ID
// (the phone-book entry stands out of order after German).
constexpr std::array<uint16_t, kNumLocales> BuildIDIndex() {
  // Built by insertion sort: before each pass the first i entries of the index list rows 0 to i-1
  // in ascending ID order.
  std::array<uint16_t, kNumLocales> index{};
  for (size_t i = 0; i < kNumLocales; ++i) {
    // Entries with a larger ID move one place up until the slot for row i is free. For example,
    // row 7 is 66567 and row 8 is 1032: at i = 8 the entry 7 moves from slot 7 to slot 8, the loop
    // stops at 1031 in slot 6, and row 8 goes into slot 7. As 66567 is the highest ID, its entry
    // ends up last.
    size_t j = i;
    // The test j > 0 has to come first, as it keeps index[j - 1] from reading before the array
    // when row i has the smallest ID so far.
    while (j > 0 && kLocales[index[j - 1]].ID() > kLocales[i].ID()) {
      index[j] = index[j - 1];
      --j;
    }
    // Positions are stored in 16 bits, so the narrowing loses nothing as long as the table has no
    // more than 65536 rows.
    index[j] = static_cast<uint16_t>(i);
  }
  return index;
}
// Being constexpr, the index exists before any code runs, so even the constructor of a static
// object elsewhere can look up a locale by ID.
constexpr std::array<uint16_t, kNumLocales> kByID = BuildIDIndex();

// Comparing neighbours is enough because the walk follows the sorted index, where equal IDs would
// stand side by side. The walk starts at 1 since each step looks back at the entry before it.
constexpr bool UniqueIDs() {
  for (size_t i = 1; i < kNumLocales; ++i)
    if (kLocales[kByID[i - 1]].ID() == kLocales[kByID[i]].ID()) return false;
  return true;
}
// With two rows of one ID, FindLocaleByID could return only the first of them in the index, and
// the other's code page and ICU name could never be reached by ID. A repeated ID therefore stops
// the build. Short names are not checked here, so whoever adds a row must keep them distinct.
static_assert(UniqueIDs(), "every locale ID appears once");

// Gives the name under which locale 0 appears for a character set. The views refer to string
// literals, so they stay valid for the life of the program.
std::u16string_view DefaultLocaleName(int32_t characterSet) noexcept {
  switch (characterSet) {
    case csAnsi:
      return u"ANSI";
    case csUnicode:
      return u"UNI";
    default:
      // For other character sets locale 0 has no name. Callers that compare against this result
      // must test for empty first.
      return {};
  }
}

}  // namespace

// The rows come in table order, not ID order: 66567 follows 1031. The span refers to static
// storage, so callers may keep it or pointers into it.
std::span<const TCVNLocale> Locales() noexcept { return kLocales; }

// Expects a bare locale ID. With the IgnoreCase flag still set, 1033 becomes 1049609, which is
// above every ID in the table and finds nothing. The returned pointer refers to the static table
// and is never to be freed.
const TCVNLocale* FindLocaleByID(int32_t localeID) noexcept {
  size_t lo = 0, hi = kNumLocales;
  // Lower-bound search: entries before lo have a smaller ID than the one sought, and entries from
  // hi on have an equal or larger one. When the two meet, lo is the first entry not below the ID.
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (kLocales[kByID[mid]].ID() < localeID)
      lo = mid + 1;
    else
      hi = mid;
  }
  // The bound is tested first because lo equals kNumLocales when the ID is above them all. An ID
  // that falls in a gap lands on the next row: 1072 stops at 1074, fails the equality test and
  // gives nullptr.
  return lo < kNumLocales && kLocales[kByID[lo]].ID() == localeID ? &kLocales[kByID[lo]] : nullptr;
}

// Case and trailing blanks do not count, so "enu " finds ENU. Collation suffixes do count:
// "ENU_CI" finds nothing until ParseCollationName has split them off. An empty name matches no
// row.
const TCVNLocale* FindLocaleByShortName(std::u16string_view shortName) noexcept {
  // The ID index is no help for names, so this is a linear scan in which the first match wins.
  for (const TCVNLocale& l : kLocales)
    if (SameTextIgnoreCase(l.ShortName(), shortName)) return &l;
  return nullptr;
}

// Flag bits are not stripped here, so a collation value with any flag set is reported as invalid;
// pass it through ClearCollationFlags first.
bool ValidLocale(int32_t localeID) noexcept { return localeID == 0 || FindLocaleByID(localeID) != nullptr; }

bool ValidLocaleName(std::u16string_view localeName, int32_t characterSet) noexcept {
  const std::u16string_view def = DefaultLocaleName(characterSet);
  // The empty test matters because the comparison ignores trailing blanks: without it, an empty or
  // all-blank name would pass as the default of a character set that has none. The default name is
  // accepted only for its own character set, so "UNI" is valid for csUnicode but not for csAnsi.
  if (!def.empty() && SameTextIgnoreCase(localeName, def)) return true;
  return FindLocaleByShortName(localeName) != nullptr;
}

// The result is a bare locale ID without flags: "DEU" gives 1031 and "DEP" gives 66567.
int32_t ConvertLocaleNameToID(std::u16string_view localeName, int32_t characterSet) noexcept {
  const std::u16string_view def = DefaultLocaleName(characterSet);
  if (!def.empty() && SameTextIgnoreCase(localeName, def)) return 0;
  const TCVNLocale* l = FindLocaleByShortName(localeName);
  // An unknown name gives 0, the same answer as the default name. A caller that must tell them
  // apart asks ValidLocaleName first.
  return l != nullptr ? l->ID() : 0;
}

std::u16string ConvertIDToLocaleName(int32_t localeID, int32_t characterSet) {
  // Locale 0 must be caught before the search, which has no row for it and would yield an empty
  // name even where the character set defines one.
  if (localeID == 0) return std::u16string(DefaultLocaleName(characterSet));
  const TCVNLocale* l = FindLocaleByID(localeID);
  // An ID without a row gives an empty string, and so does an ID that still carries collation
  // flags.
  return l != nullptr ? std::u16string(l->ShortName()) : std::u16string();
}

std::vector<std::u16string> GetLocaleNames(int32_t characterSet) {
  std::vector<std::u16string> names;
  // One more than the table, for the name of locale 0.
  names.reserve(kNumLocales + 1);
  // The default name is always the first element, even when it is empty, so table row i stands at
  // position i + 1.
  names.emplace_back(DefaultLocaleName(characterSet));
  for (const TCVNLocale& l : kLocales) names.emplace_back(l.ShortName());
  return names;
}

// Builds the form that ParseCollationName takes apart. For example, 3146761 is 1033 with bits 20
// and 21 set and gives "ENU_CI_AI".
std::u16string GetCollationName(int32_t collation, int32_t characterSet) {
  // The flags have to go before the look-up or no row would match. If the locale is unknown the
  // base name is empty and the result consists of the suffixes alone, such as "_CI".
  std::u16string name = ConvertIDToLocaleName(ClearCollationFlags(collation), characterSet);
  // The suffixes are appended in a fixed order, so one collation value and character set always
  // yield the same spelling.
  if (CollationFlagSet(collation, CollationIgnoreCaseBit)) name += u"_CI";
  if (CollationFlagSet(collation, CollationIgnoreAccentBit)) name += u"_AI";
  if (CollationFlagSet(collation, CollationIgnoreKanaBit)) name += u"_KI";
  if (CollationFlagSet(collation, CollationIgnoreWidthBit)) name += u"_WI";
  return name;
}

// Accepts a bare locale ID or a full collation value. A result of 0 can mean locale 0, an unknown
// locale, or a row whose code page is 0, such as Hindi (1081), so callers need their own fallback
// and cannot tell these cases apart from the result.
uint32_t LocaleToCodePage(int32_t localeID) noexcept {
  localeID = ClearCollationFlags(localeID);
  // Locale 0 (most values: the binary rules) has no entry to search for;
  // every value made asks this.
  if (localeID == 0) return 0;
  const TCVNLocale* l = FindLocaleByID(localeID);
  return l != nullptr ? l->CodePage() : 0;
}

// Also accepts a full collation value. An empty result stands for locale 0 as well as for a locale
// that neither the table nor ICU can name.
std::string LocaleToICULocale(int32_t localeID) {
  localeID = ClearCollationFlags(localeID);
  if (localeID == 0) return {};
  // The table goes first because its names can carry a collation keyword that selects the sort
  // order: 66567 gives "de_DE@collation=phonebook", whereas 1031 gives plain "de_DE".
  if (const TCVNLocale* l = FindLocaleByID(localeID)) return l->IcuLocale();
  char buf[ULOC_FULLNAME_CAPACITY];
  // ICU functions return without doing anything if the status passed in already holds an error, so
  // it has to start at U_ZERO_ERROR.
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = uloc_getLocaleForLCID(static_cast<uint32_t>(localeID), buf, sizeof(buf), &status);
  // A name that exactly fills the buffer leaves no room for the terminator, which ICU reports as a
  // warning that U_FAILURE does not catch. The length test rejects that case too.
  if (U_FAILURE(status) || n <= 0 || n >= static_cast<int32_t>(sizeof(buf))) return {};
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace cvn
