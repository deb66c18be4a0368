#pragma once
// User date and time format strings, as table import and export and the
// formatted conversions use them: "dd.mm.yyyy", "hh:mm n" with its AM and PM
// texts. A bad format raises ECVNException 1400; text that does not fit a
// format is refused (false), never guessed at. The number and Boolean forms with
// user separators and texts are in cvntextform.h.

#include <cstdint>
#include <string>
#include <string_view>

namespace cvn {

// A parsed date format. Components are the upper-cased letter runs in their
// order ("YYYY", "YY", "YYY", "MM", "M", "DD", "D"); FormatString is the format
// with each run replaced by "%Y", "%M" or "%D" and every other character kept.
struct TCVNDateFormat {
  std::u16string Components[3];
  std::u16string FormatString;
  bool ContainsDelimiters = false;  // the format holds a character that is no date letter
};

// A parsed time format: components "HH", "H", "MM", "M", "SS", "S", "ZZZ", "Z" and
// "N" (the 12-hour marker), unused ones empty; placeholders "%H", "%M", "%S",
// "%Z", "%N".
struct TCVNTimeFormat {
  std::u16string Components[5];
  std::u16string FormatString;
  std::u16string AMText;
  std::u16string PMText;
  bool ContainsDelimiters = false;
};

void ParseDateFormat(std::u16string_view format, TCVNDateFormat& dateFormat);
void ParseTimeFormat(std::u16string_view format, std::u16string_view amText, std::u16string_view pmText,
                     TCVNTimeFormat& timeFormat);

std::u16string DateToFormattedStr(int32_t date, const TCVNDateFormat& dateFormat);
std::u16string TimeToFormattedStr(int32_t time, const TCVNTimeFormat& timeFormat);
std::u16string TimeStampToFormattedStr(int64_t timeStamp, const TCVNDateFormat& dateFormat,
                                       const TCVNTimeFormat& timeFormat);

// Readers: false when the text does not fit the format or names no valid value
// (the output is then 0). Without delimiters a component takes at most as many
// digits as it has letters; a two-digit year lies within 50 years of now.
bool FormattedStrToDate(std::u16string_view text, const TCVNDateFormat& dateFormat, int32_t& date);
bool FormattedStrToTime(std::u16string_view text, const TCVNTimeFormat& timeFormat, int32_t& time);
// Date and time separated by the first blank.
bool FormattedStrToTimeStamp(std::u16string_view text, const TCVNDateFormat& dateFormat,
                             const TCVNTimeFormat& timeFormat, int64_t& timeStamp);

// Raises ECVNException 1400 "Error in the format string <format> (<reason>)".
[[noreturn]] void RaiseFormatStringError(std::u16string_view format, std::u16string_view reason);

}  // namespace cvn
