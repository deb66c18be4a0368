/*
 * Compiles date and time formats and uses the result to write and read text. Parsing cuts a format
 * into upper-case components and a template holding a "%" and a letter for each: "yyyy-mm-dd"
 * gives YYYY, MM, DD and "%Y-%M-%D". Writing fills the placeholders in a copy of the template.
 * Reading walks template and text side by side and passes the numbers to the PartsTo functions,
 * which check their ranges. A format object therefore has to be parsed before the other functions
 * can use it.
 */
#include "engine/foundation/time/cvndatetimeformat.h"

#include <charconv>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvncharset.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/foundation/time/cvndatetime.h"

namespace cvn {

namespace {

bool IsDateFormatChar(char16_t c) { return CharInClass(c, ccDateFormat); }
bool IsTimeFormatChar(char16_t c) { return CharInClass(c, ccTimeFormat); }

// Splits a format into runs of one format letter each (case counts), filling
// the components, the placeholder text and the delimiter flag.
template <typename IsFormatChar>
void SplitFormat(std::u16string_view format, IsFormatChar isFormatChar, std::u16string* components,
                 int maxComponents, std::u16string_view tooMany, std::u16string& formatString,
                 bool& containsDelimiters) {
  containsDelimiters = false;
  formatString.clear();
  // Callers recognise an unused slot by its empty text, so components left from an earlier parse
  // must go.
  for (int k = 0; k < maxComponents; ++k) components[k].clear();
  std::u16string run;
  int k = 0;
  auto closeRun = [&]() {
    // The test runs before the write, so a run too many raises instead of writing past the array.
    if (k >= maxComponents) RaiseFormatStringError(format, tooMany);
    components[k] = UpperCaseByTable(run);
    formatString.push_back(u'%');
    formatString.push_back(components[k++][0]);
    run.clear();
  };
  for (char16_t c : format) {
    if (isFormatChar(c)) {
      // A change of letter is enough to end a run, so "yyyymmdd" splits without delimiters into
      // YYYY, MM and DD, with "%Y%M%D" as its template.
      if (!run.empty() && c != run.back()) closeRun();
      run.push_back(c);
    } else {
      if (!run.empty()) closeRun();
      formatString.push_back(c);
      containsDelimiters = true;
    }
  }
  // The last run has no character behind it that would close it.
  if (!run.empty()) closeRun();
}

void AppendNumber(std::u16string& out, int64_t value, int width) {
  char buf[24];
  // The sign is written apart from the digits, so width counts digits only: -5 at width 2 becomes
  // "-05". Longer numbers are not cut.
  const auto res = std::to_chars(buf, buf + sizeof(buf), value < 0 ? -value : value);
  if (value < 0) out.push_back(u'-');
  for (int n = static_cast<int>(res.ptr - buf); n < width; ++n) out.push_back(u'0');
  out.append(buf, res.ptr);
}

// Replaces every placeholder (a "%" and its letter) by text.
void ReplacePlaceholder(std::u16string& text, char16_t letter, std::u16string_view value) {
  const char16_t placeholder[2] = {u'%', letter};
  const std::u16string_view key(placeholder, 2);
  size_t pos = 0;
  while ((pos = text.find(key, pos)) != std::u16string::npos) {
    text.replace(pos, 2, value);
    // Goes on behind the inserted text, so a value that holds the placeholder itself cannot keep
    // the loop running.
    pos += value.size();
  }
}

std::u16string Number(int64_t value, int width) {
  std::u16string s;
  AppendNumber(s, value, width);
  return s;
}

// The year text of a year component. A three-letter run writes the full year,
// as four letters do.
std::u16string YearText(int32_t year, const std::u16string& component) {
  if (component == u"YY") return Number(year % 100, 2);
  return Number(year, 0);
}

// Walks a format and a text together. onComponent reads the component at the
// text position and answers false to refuse the text.
template <typename OnComponent>
bool WalkFormat(std::u16string_view text, std::u16string_view formatString, const std::u16string* components,
                int componentCount, OnComponent onComponent) {
  size_t fi = 0;
  size_t ti = 0;
  int k = 0;
  // The walk succeeds as soon as either side runs out. Components not reached keep the caller's
  // zeros: a missing day makes PartsToDate refuse the date, while missing seconds read as 0.
  while (fi < formatString.size() && ti < text.size()) {
    // A "%" is a placeholder only when the next component's letter follows it;
    // any other "%" is a delimiter of the format like any other character.
    if (formatString[fi] == u'%' && k < componentCount && fi + 1 < formatString.size() &&
        !components[k].empty() && formatString[fi + 1] == components[k][0]) {
      // The callback moves ti past what it read, while the placeholder takes two characters of the
      // template. "9:05" against "%H:%M" reads 9, matches the colon, then reads 05.
      if (!onComponent(components[k], ti)) return false;
      ++k;
      fi += 2;
      continue;
    }
    if (formatString[fi] != text[ti]) return false;
    ++fi;
    ++ti;
  }
  return true;
}

// The digits at the text position (at most maxDigits when maxDigits > 0), leading
// zeros dropped; false when there is no digit or the number is absurdly long.
bool ReadDigits(std::u16string_view text, size_t& pos, size_t maxDigits, int32_t& value) {
  const size_t start = pos;
  while (pos < text.size() && IsDigitChar(text[pos]) && (maxDigits == 0 || pos - start < maxDigits)) ++pos;
  if (pos == start) return false;
  std::u16string_view digits = text.substr(start, pos - start);
  while (digits.size() > 1 && digits.front() == u'0') digits.remove_prefix(1);
  // Nine digits are at most 999,999,999, so the sum below stays within 32 bits. Leading zeros are
  // gone by now, so "0000000012" still reads as 12.
  if (digits.size() > 9) return false;  // beyond any date or time part
  int32_t v = 0;
  for (char16_t c : digits) v = v * 10 + (c - u'0');
  value = v;
  return true;
}

}  // namespace

void RaiseFormatStringError(std::u16string_view format, std::u16string_view reason) {
  throw ECVNException(TCVNErrorTemplate::FormatString, {format, reason});
}

void ParseDateFormat(std::u16string_view format, TCVNDateFormat& dateFormat) {
  // The format object is filled before the checks below run, so after an exception it holds a
  // format that was refused.
  SplitFormat(format, IsDateFormatChar, dateFormat.Components, 3, u"Too many date components",
              dateFormat.FormatString, dateFormat.ContainsDelimiters);
  for (const std::u16string& c : dateFormat.Components) {
    // More than three runs have already raised in SplitFormat; fewer leave a slot empty.
    if (c.empty()) RaiseFormatStringError(format, u"Missing year (y), month (m), or day (d) component");
    const size_t n = c.size();
    if (c[0] == u'D' && n > 2) RaiseFormatStringError(format, u"Invalid day (d) component");
    if (c[0] == u'M' && n > 2) RaiseFormatStringError(format, u"Invalid month (m) component");
    // Two letters stand for the last two digits of the year, three or four for the full year; a
    // single letter is refused.
    if (c[0] == u'Y' && (n < 2 || n > 4)) RaiseFormatStringError(format, u"Invalid year (y) component");
  }
}

void ParseTimeFormat(std::u16string_view format, std::u16string_view amText, std::u16string_view pmText,
                     TCVNTimeFormat& timeFormat) {
  timeFormat.AMText = amText;
  timeFormat.PMText = pmText;
  SplitFormat(format, IsTimeFormatChar, timeFormat.Components, 5, u"Too many time components",
              timeFormat.FormatString, timeFormat.ContainsDelimiters);
  for (int k = 0; k < 5; ++k) {
    const std::u16string& c = timeFormat.Components[k];
    if (c.empty()) {
      // Slots fill in the order of the format, so empty ones stand at the end. Two components are
      // required, the other three are optional.
      if (k < 2) RaiseFormatStringError(format, u"Missing hour (h) or minute (m) component");
      continue;
    }
    const size_t n = c.size();
    if (c[0] == u'H' && n > 2) RaiseFormatStringError(format, u"Invalid hour (h) component");
    if (c[0] == u'M' && n > 2) RaiseFormatStringError(format, u"Invalid minute (m) component");
    if (c[0] == u'S' && n > 2) RaiseFormatStringError(format, u"Invalid second (s) component");
    // One letter writes bare milliseconds and three pad to three digits, so 7 ms is "7" or "007".
    if (c[0] == u'Z' && n != 1 && n != 3)
      RaiseFormatStringError(format, u"Invalid millisecond (z) component");
    if (c[0] == u'N' && n != 1) RaiseFormatStringError(format, u"Invalid 12-hour (a) component");
  }
}

std::u16string DateToFormattedStr(int32_t date, const TCVNDateFormat& dateFormat) {
  // A date of 0 or less decodes as 0-0-0 and is written that way: "0-00-00" under "yyyy-mm-dd".
  const TCVNDateParts p = DateToParts(date);
  std::u16string out = dateFormat.FormatString;
  for (const std::u16string& c : dateFormat.Components) {
    if (c.empty()) continue;
    switch (c[0]) {
      case u'Y':
        ReplacePlaceholder(out, u'Y', YearText(p.Year, c));
        break;
      case u'M':
        // Two letters pad to two digits, one letter writes the bare number: May is "05" or "5".
        ReplacePlaceholder(out, u'M', Number(p.Month, c.size() == 2 ? 2 : 0));
        break;
      case u'D':
        ReplacePlaceholder(out, u'D', Number(p.Day, c.size() == 2 ? 2 : 0));
        break;
      default:
        break;
    }
  }
  return out;
}

std::u16string TimeToFormattedStr(int32_t time, const TCVNTimeFormat& timeFormat) {
  const TCVNTimeParts p = TimeToParts(time);
  bool twelveHour = false;
  // The components are searched ahead of the writing, since the marker may stand behind the hour
  // it changes.
  for (const std::u16string& c : timeFormat.Components) twelveHour = twelveHour || c == u"N";
  int32_t hour = p.Hour;
  // Taken from the 24-hour value before it is folded: 00:05 is written as 12:05 AM, 12:05 as 12:05
  // PM and 13:05 as 1:05 PM.
  const bool pm = hour >= 12;
  if (twelveHour) {
    if (hour == 0)
      hour = 12;
    else if (hour > 12)
      hour -= 12;
  }
  std::u16string out = timeFormat.FormatString;
  for (const std::u16string& c : timeFormat.Components) {
    if (c.empty()) continue;
    switch (c[0]) {
      case u'H':
        ReplacePlaceholder(out, u'H', Number(hour, c.size() == 2 ? 2 : 0));
        break;
      case u'M':
        ReplacePlaceholder(out, u'M', Number(p.Minute, c.size() == 2 ? 2 : 0));
        break;
      case u'S':
        ReplacePlaceholder(out, u'S', Number(p.Second, c.size() == 2 ? 2 : 0));
        break;
      case u'Z':
        ReplacePlaceholder(out, u'Z', Number(p.MSecond, c.size() == 3 ? 3 : 0));
        break;
      default:
        break;
    }
  }
  // The marker goes in last, so that an AM or PM text is never taken for a placeholder.
  if (twelveHour) ReplacePlaceholder(out, u'N', pm ? timeFormat.PMText : timeFormat.AMText);
  return out;
}

std::u16string TimeStampToFormattedStr(int64_t timeStamp, const TCVNDateFormat& dateFormat,
                                       const TCVNTimeFormat& timeFormat) {
  // FormattedStrToTimeStamp looks for this blank to separate the two halves again.
  return DateToFormattedStr(TimeStampToDate(timeStamp), dateFormat) + u" " +
         TimeToFormattedStr(TimeStampToTime(timeStamp), timeFormat);
}

bool FormattedStrToDate(std::u16string_view text, const TCVNDateFormat& dateFormat, int32_t& date) {
  date = 0;
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  const bool ok =
      WalkFormat(text, dateFormat.FormatString, dateFormat.Components, 3,
                 [&](const std::u16string& component, size_t& pos) {
                   int32_t value = 0;
                   // With delimiters a number runs up to the next non-digit, so "5/6/2024" also
                   // fits two-letter components. Without them the run length decides: "20240506"
                   // under "yyyymmdd" is cut into 4, 2 and 2 digits.
                   if (!ReadDigits(text, pos, dateFormat.ContainsDelimiters ? 0 : component.size(), value))
                     return false;
                   switch (component[0]) {
                     case u'Y':
                       if (component == u"YY") {
                         // Two digits are placed in the hundred years that begin 50 years before
                         // the current local year. In 2024 the window starts at 1974: 80 gives
                         // 1980, while 30 first gives 1930, lies below the window and becomes
                         // 2030. The year comes from the replaceable clock, so a fixed clock fixes
                         // the result.
                         const int32_t window = CurrentYear() - 50;
                         year = (window / 100) * 100 + value;
                         if (year < window) year += 100;
                       } else {
                         year = value;
                       }
                       break;
                     case u'M':
                       month = value;
                       break;
                     case u'D':
                       day = value;
                       break;
                     default:
                       break;
                   }
                   return true;
                 });
  // The day is not clamped, so February 30 is refused and date stays 0.
  return ok && PartsToDate(year, month, day, false, date);
}

bool FormattedStrToTime(std::u16string_view text, const TCVNTimeFormat& timeFormat, int32_t& time) {
  time = 0;
  int32_t parts[4] = {0, 0, 0, 0};  // hour, minute, second, msecond
  enum { NoMarker, AM, PM } marker = NoMarker;
  const bool ok =
      WalkFormat(text, timeFormat.FormatString, timeFormat.Components, 5,
                 [&](const std::u16string& component, size_t& pos) {
                   if (component[0] == u'N') {
                     const size_t start = pos;
                     while (pos < text.size() && CharInClass(text[pos], ccAmPmFormat)) ++pos;
                     const std::u16string_view found = text.substr(start, pos - start);
                     // The run of marker characters has to equal the AM or PM text as a whole,
                     // apart from case; an empty run refuses the text.
                     if (found.empty()) return false;
                     if (SameTextIgnoreCase(found, timeFormat.AMText))
                       marker = AM;
                     else if (SameTextIgnoreCase(found, timeFormat.PMText))
                       marker = PM;
                     else
                       return false;
                     return true;
                   }
                   int32_t value = 0;
                   if (!ReadDigits(text, pos, timeFormat.ContainsDelimiters ? 0 : component.size(), value))
                     return false;
                   switch (component[0]) {
                     case u'H':
                       parts[0] = value;
                       break;
                     case u'M':
                       parts[1] = value;
                       break;
                     case u'S':
                       parts[2] = value;
                       break;
                     case u'Z':
                       parts[3] = value;
                       break;
                     default:
                       break;
                   }
                   return true;
                 });
  if (!ok) return false;
  // The marker applies to the hour wherever it stands in the format.
  if (marker == AM && parts[0] == 12) parts[0] = 0;
  // 1 PM becomes 13 and 12 PM stays 12, as 12 AM became 0 above. PartsToTime then refuses an hour
  // beyond 23.
  if (marker == PM && parts[0] < 12) parts[0] += 12;
  return PartsToTime(parts[0], parts[1], parts[2], parts[3], time);
}

bool FormattedStrToTimeStamp(std::u16string_view text, const TCVNDateFormat& dateFormat,
                             const TCVNTimeFormat& timeFormat, int64_t& timeStamp) {
  timeStamp = 0;
  // The first blank ends the date text and later ones belong to the time, as in "2024-05-06 1:30
  // PM". A text without a blank is refused.
  const size_t blank = text.find(u' ');
  if (blank == std::u16string_view::npos) return false;
  int32_t date = 0;
  int32_t time = 0;
  // Both halves are read into locals, so timeStamp stays 0 unless both succeed.
  if (!FormattedStrToDate(text.substr(0, blank), dateFormat, date) ||
      !FormattedStrToTime(text.substr(blank + 1), timeFormat, time))
    return false;
  timeStamp = DateToTimeStamp(date) + time;
  return true;
}

}  // namespace cvn
