#pragma once
// The locales that collations can name: a compiled-in table of Windows locale
// IDs with their English name, the short name used in collation names ("ENU",
// "DEU", ...), the default ANSI code page and the ICU locale that collates and
// case-maps for them. Locale 0 is the engine's binary collation, named "ANSI"
// (character set csAnsi) or "UNI" (csUnicode). The table is constant data, so
// every function here may be called from any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/text/cvncharset.h"

namespace cvn {

// One row of the locale table.
class TCVNLocale {
 public:
  constexpr TCVNLocale(int32_t id, std::u16string_view name, std::u16string_view shortName, uint32_t codePage,
                       const char* icuLocale) noexcept
      : FID(id), FName(name), FShortName(shortName), FCodePage(codePage), FIcuLocale(icuLocale) {}

  // Windows locale ID: language ID, sort ID 0 except the German phone book.
  constexpr int32_t ID() const noexcept { return FID; }
  constexpr std::u16string_view Name() const noexcept { return FName; }
  constexpr std::u16string_view ShortName() const noexcept { return FShortName; }
  // Default ANSI code page; 0 for locales that have none (Unicode only).
  constexpr uint32_t CodePage() const noexcept { return FCodePage; }
  constexpr const char* IcuLocale() const noexcept { return FIcuLocale; }

 private:
  int32_t FID;
  std::u16string_view FName;
  std::u16string_view FShortName;
  uint32_t FCodePage;
  const char* FIcuLocale;
};

// Every locale in ascending ID order, the German phone book after German.
std::span<const TCVNLocale> Locales() noexcept;
inline int32_t NumLocales() noexcept { return static_cast<int32_t>(Locales().size()); }

// Look-ups; nullptr when the table has no such entry. Short names compare
// without regard to case.
const TCVNLocale* FindLocaleByID(int32_t localeID) noexcept;
const TCVNLocale* FindLocaleByShortName(std::u16string_view shortName) noexcept;

// Helpers on locale IDs.
constexpr int32_t MakeLocaleID(int32_t languageID, int32_t sortID) noexcept {
  return (sortID << 16) | languageID;
}
constexpr int32_t MakeLanguageID(int32_t primary, int32_t sub) noexcept { return (sub << 10) | primary; }
constexpr int32_t PrimaryLanguage(int32_t languageID) noexcept { return languageID & 1023; }
constexpr int32_t SubLanguage(int32_t languageID) noexcept { return (languageID >> 10) & 63; }

// True for 0 and for an ID in the table.
bool ValidLocale(int32_t localeID) noexcept;
// True for "ANSI" with csAnsi, "UNI" with csUnicode (ignoring case) and for any
// short name in the table.
bool ValidLocaleName(std::u16string_view localeName, int32_t characterSet) noexcept;
// 0 for "ANSI"/"UNI" as above and for unknown names; otherwise the ID of the
// first entry with that short name.
int32_t ConvertLocaleNameToID(std::u16string_view localeName, int32_t characterSet) noexcept;
// "ANSI"/"UNI" for 0 by character set (empty for another character set);
// otherwise the short name, empty when the table has no such ID.
std::u16string ConvertIDToLocaleName(int32_t localeID, int32_t characterSet);
// "ANSI" or "UNI" first, then the short name of every locale in table order.
std::vector<std::u16string> GetLocaleNames(int32_t characterSet);
// The name of a collation value: the locale name followed by "_CI", "_AI",
// "_KI" and "_WI" for the flags it has.
std::u16string GetCollationName(int32_t collation, int32_t characterSet);

// The default ANSI code page of a locale (flag bits ignored): 0 for locale 0,
// for an unknown locale and for a locale without one; code page 0 stands for
// 1252 in the conversions.
uint32_t LocaleToCodePage(int32_t localeID) noexcept;
// The ICU locale that collates for a locale ID (flag bits ignored): the table's
// entry, else ICU's own mapping of the ID, else "" (the root collation).
std::string LocaleToICULocale(int32_t localeID);

}  // namespace cvn
