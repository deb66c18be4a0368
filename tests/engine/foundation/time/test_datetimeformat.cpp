/*
 * Checks how format strings are parsed and then used to write and read dates, times and time
 * stamps. Parsing turns a string into components and a template with placeholders such as %Y, and
 * the writers and readers work from that parsed form. A malformed format string throws, while a
 * text that does not fit its format makes the reader return false and set its output to 0. Reading
 * two-digit years depends on the current year, so the tests that do so put a fixed clock in place
 * first.
 */
#include <gtest/gtest.h>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/foundation/time/cvndatetime.h"
#include "engine/foundation/time/cvndatetimeformat.h"

namespace cvn {
namespace {

int32_t Date(int32_t y, int32_t m, int32_t d) {
  int32_t date = 0;
  EXPECT_TRUE(PartsToDate(y, m, d, false, date));
  return date;
}

int32_t Time(int32_t h, int32_t m, int32_t s = 0, int32_t ms = 0) {
  int32_t t = 0;
  EXPECT_TRUE(PartsToTime(h, m, s, ms, t));
  return t;
}

// An exception from the parser passes through, which the tests for bad formats rely on.
TCVNDateFormat DateFormat(std::u16string_view format) {
  TCVNDateFormat f;
  ParseDateFormat(format, f);
  return f;
}

// The marker texts belong to the parsed format, so writing and reading with the same object use
// the same pair.
TCVNTimeFormat TimeFormat(std::u16string_view format, std::u16string_view am = u"AM",
                          std::u16string_view pm = u"PM") {
  TCVNTimeFormat f;
  ParseTimeFormat(format, am, pm, f);
  return f;
}

TEST(DateTimeFormat, ParsingDateFormats) {
  // Components are stored in upper case, one for each run of a letter, and keep the run's length.
  // The template keeps only the kind and the delimiters, so the length decides on padding.
  TCVNDateFormat f = DateFormat(u"yyyy-mm-dd");
  EXPECT_EQ(f.Components[0], u"YYYY");
  EXPECT_EQ(f.Components[1], u"MM");
  EXPECT_EQ(f.Components[2], u"DD");
  EXPECT_EQ(f.FormatString, u"%Y-%M-%D");
  EXPECT_TRUE(f.ContainsDelimiters);
  f = DateFormat(u"ddmmyy");
  EXPECT_EQ(f.Components[0], u"DD");
  EXPECT_EQ(f.Components[2], u"YY");
  EXPECT_EQ(f.FormatString, u"%D%M%Y");
  EXPECT_FALSE(f.ContainsDelimiters);
  f = DateFormat(u"dD.m");  // a change of case starts a new run
  EXPECT_EQ(f.Components[0], u"D");
  EXPECT_EQ(f.Components[1], u"D");
  EXPECT_EQ(f.Components[2], u"M");
  f = DateFormat(u"dd-dd-yy");  // the same letter twice is not refused here
  EXPECT_EQ(f.FormatString, u"%D-%D-%Y");
}

TEST(DateTimeFormat, FormatStringErrors) {
  // The flag time selects the parser, and reason is the text expected in brackets after the format
  // in the message.
  struct Case {
    const char16_t* format;
    bool time;
    const char16_t* reason;
  } cases[] = {
      {u"yyyy-mm-dd-dd", false, u"Too many date components"},
      {u"mm/dd", false, u"Missing year (y), month (m), or day (d) component"},
      {u"", false, u"Missing year (y), month (m), or day (d) component"},
      {u"yyyyy-mm-dd", false, u"Invalid year (y) component"},
      {u"y-mm-dd", false, u"Invalid year (y) component"},
      {u"yyyy-mmm-dd", false, u"Invalid month (m) component"},
      {u"yyyy-mm-ddd", false, u"Invalid day (d) component"},
      {u"hh:mm:ss.zzz n x h", true, u"Too many time components"},
      {u"hh", true, u"Missing hour (h) or minute (m) component"},
      {u"hhh:mm", true, u"Invalid hour (h) component"},
      {u"hh:mmm", true, u"Invalid minute (m) component"},
      {u"hh:mm:sss", true, u"Invalid second (s) component"},
      {u"hh:mm:ss.zz", true, u"Invalid millisecond (z) component"},
      {u"hh:mm nn", true, u"Invalid 12-hour (a) component"},
  };
  for (const Case& c : cases) {
    try {
      if (c.time)
        TimeFormat(c.format);
      else
        DateFormat(c.format);
      // Reached only if the parser accepted the bad format.
      ADD_FAILURE() << Utf16ToUtf8(c.format);
    } catch (const ECVNException& e) {
      EXPECT_EQ(e.ErrorCode(), 1400);
      EXPECT_EQ(e.ErrorMsg(), FormatStr(u"Error in the format string %s (%s)", {c.format, c.reason}));
    }
  }
  EXPECT_NO_THROW(TimeFormat(u"h:m:s.z n"));
  EXPECT_NO_THROW(TimeFormat(u"hh:mm:ss.zzz"));
}

TEST(DateTimeFormat, WritingDates) {
  const int32_t d = Date(2005, 7, 4);
  // A doubled letter pads to two digits and a single one does not pad. Three y give four digits
  // just as four do, and a % used as delimiter comes out unchanged beside the placeholders.
  struct Case {
    const char16_t* format;
    const char16_t* text;
  } cases[] = {
      {u"yyyy-mm-dd", u"2005-07-04"}, {u"dd.mm.yyyy", u"04.07.2005"}, {u"d.m.yy", u"4.7.05"},
      {u"ddmmyyyy", u"04072005"},     {u"mm/dd/yyy", u"07/04/2005"},  {u"yyyy%mm%dd", u"2005%07%04"},
  };
  for (const Case& c : cases) EXPECT_EQ(DateToFormattedStr(d, DateFormat(c.format)), c.text);
  // The year is not padded to four digits, even with yyyy.
  EXPECT_EQ(DateToFormattedStr(Date(33, 1, 2), DateFormat(u"yyyy-mm-dd")), u"33-01-02");
}

TEST(DateTimeFormat, WritingTimes) {
  // The marker n switches the hour to the 12-hour clock, where 0 and 12 are both written as 12.
  // Without it 21:05 stays 2105. A single z writes 45 milliseconds as 45, and zzz as 045.
  struct Case {
    int32_t time;
    const char16_t* format;
    const char16_t* text;
  } cases[] = {
      {Time(22, 30), u"hh:mm n", u"10:30 PM"},      {Time(0, 5), u"h:mm n", u"12:05 AM"},
      {Time(12, 0), u"hh:mm n", u"12:00 PM"},       {Time(9, 5, 7, 45), u"hh:mm:ss.zzz", u"09:05:07.045"},
      {Time(9, 5, 7, 45), u"h:m:s.z", u"9:5:7.45"}, {Time(21, 5), u"hhmm", u"2105"},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeToFormattedStr(c.time, TimeFormat(c.format)), c.text);
  // Marker texts are put in as they are, never taken for placeholders.
  EXPECT_EQ(TimeToFormattedStr(Time(1, 2), TimeFormat(u"hh:mm n", u"%M", u"%H")), u"01:02 %M");
  // The date and the time are joined by one space.
  EXPECT_EQ(TimeStampToFormattedStr(DateToTimeStamp(Date(2020, 7, 4)) + Time(22, 30),
                                    DateFormat(u"dd.mm.yyyy"), TimeFormat(u"hh:mm n")),
            u"04.07.2020 10:30 PM");
}

TEST(DateTimeFormat, ReadingDates) {
  // Two-digit years land in the hundred years that start 50 before the current one. With 2025
  // fixed that is 1975 to 2074, so 75 gives 1975 and 74 gives 2074. Under the real clock these
  // cases would change with time.
  TCVNFixedClock clock(DateToTimeStamp(Date(2025, 6, 1)));
  TCVNClockOverride use(clock);
  // With delimiters a part may be shorter than its component, so 4.7.2020 fits dd.mm.yyyy, but the
  // delimiters themselves must match. Without delimiters the digits are divided by component
  // width. A day that does not exist and a year too long for a number are refused, not adjusted.
  struct Case {
    const char16_t* format;
    const char16_t* text;
    int32_t date;  // 0: refused
  } cases[] = {
      {u"dd.mm.yyyy", u"04.07.2020", Date(2020, 7, 4)},
      {u"dd.mm.yyyy", u"4.7.2020", Date(2020, 7, 4)},
      {u"ddmmyyyy", u"04072020", Date(2020, 7, 4)},
      {u"yyyymmdd", u"20200704", Date(2020, 7, 4)},
      {u"dd.mm.yy", u"04.07.20", Date(2020, 7, 4)},
      {u"dd.mm.yy", u"04.07.80", Date(1980, 7, 4)},
      {u"dd.mm.yy", u"04.07.75", Date(1975, 7, 4)},
      {u"dd.mm.yy", u"04.07.74", Date(2074, 7, 4)},
      {u"dd.mm.yyyy", u"04.07.2020 trailing", Date(2020, 7, 4)},  // text after the date is ignored
      {u"mm/dd/yyy", u"07/04/2020", Date(2020, 7, 4)},
      {u"dd.mm.yyyy", u"04-07-2020", 0},
      {u"dd.mm.yyyy", u"31.02.2020", 0},
      {u"dd.mm.yyyy", u"aa.07.2020", 0},
      {u"dd.mm.yyyy", u"04.07.", 0},
      {u"dd.mm.yyyy", u"", 0},
      {u"dd.mm.yyyy", u"04.07.99999999999999999999", 0},
  };
  for (const Case& c : cases) {
    // Starting from 99 shows that a refusal really writes 0.
    int32_t d = 99;
    EXPECT_EQ(FormattedStrToDate(c.text, DateFormat(c.format), d), c.date != 0) << Utf16ToUtf8(c.text);
    EXPECT_EQ(d, c.date) << Utf16ToUtf8(c.text);
  }
}

TEST(DateTimeFormat, ReadingTimesAndTimeStamps) {
  // Milliseconds are read as a number, not as a decimal fraction, so .45 is 45 ms and not 450. On
  // the 12-hour clock 12 AM is hour 0 and 12 PM stays 12. A missing marker leaves the hour as
  // read, but a wrong one is refused.
  struct Case {
    const char16_t* format;
    const char16_t* text;
    int32_t time;  // -1: refused
  } cases[] = {
      {u"hh:mm n", u"10:30 PM", Time(22, 30)},
      {u"hh:mm n", u"10:30 pm", Time(22, 30)},
      {u"hh:mm n", u"12:30 AM", Time(0, 30)},
      {u"hh:mm n", u"12:30 PM", Time(12, 30)},
      {u"n hh:mm", u"PM 10:30", Time(22, 30)},  // the marker may come first
      {u"hh:mm:ss.zzz", u"9:05:07.45", Time(9, 5, 7, 45)},
      {u"hhmmss", u"210507", Time(21, 5, 7)},
      {u"hh:mm n", u"10:30 XM", -1},
      {u"hh:mm n", u"10:30", Time(10, 30)},  // the text ended before the marker
      {u"hh:mm n", u"10:30 -", -1},
      {u"hh:mm", u"24:00", -1},
      {u"hh:mm", u"10-30", -1},
  };
  for (const Case& c : cases) {
    int32_t t = 99;
    EXPECT_EQ(FormattedStrToTime(c.text, TimeFormat(c.format), t), c.time >= 0) << Utf16ToUtf8(c.text);
    EXPECT_EQ(t, c.time >= 0 ? c.time : 0) << Utf16ToUtf8(c.text);
  }
  int32_t t = 0;
  // Marker texts made of other letters cannot be read back.
  EXPECT_FALSE(FormattedStrToTime(u"10:30 nm", TimeFormat(u"hh:mm n", u"vm", u"nm"), t));

  const TCVNDateFormat df = DateFormat(u"dd.mm.yyyy");
  const TCVNTimeFormat tf = TimeFormat(u"hh:mm n");
  int64_t ts = 5;
  EXPECT_TRUE(FormattedStrToTimeStamp(u"04.07.2020 10:30 PM", df, tf, ts));
  EXPECT_EQ(ts, DateToTimeStamp(Date(2020, 7, 4)) + Time(22, 30));
  // A time stamp needs both halves, so a date alone is refused, and the earlier result is replaced
  // by 0.
  EXPECT_FALSE(FormattedStrToTimeStamp(u"04.07.2020", df, tf, ts));
  EXPECT_EQ(ts, 0);
  EXPECT_FALSE(FormattedStrToTimeStamp(u"04.07.2020 99:30 PM", df, tf, ts));
}

TEST(DateTimeFormat, WrittenTextsReadBack) {
  // The fixed year keeps all dates below, 1980 to 2069, within the window from 1975 to 2074, so
  // even the yy formats read back to the right century.
  TCVNFixedClock clock(DateToTimeStamp(Date(2025, 6, 1)));
  TCVNClockOverride use(clock);
  const char16_t* dateFormats[] = {u"yyyy-mm-dd", u"dd.mm.yyyy", u"d/m/yyyy",
                                   u"yyyymmdd",   u"ddmmyy",     u"mm-dd-yy"};
  const char16_t* timeFormats[] = {u"hh:mm:ss.zzz", u"h:m:s.z", u"hh:mm:ss n", u"hhmmsszzz"};
  for (int32_t date = Date(1980, 1, 1); date < Date(2070, 1, 1); date += 37) {
    for (const char16_t* format : dateFormats) {
      const TCVNDateFormat f = DateFormat(format);
      int32_t back = 0;
      ASSERT_TRUE(FormattedStrToDate(DateToFormattedStr(date, f), f, back)) << Utf16ToUtf8(format);
      ASSERT_EQ(back, date) << Utf16ToUtf8(format);
    }
  }
  // The step is no whole number of seconds, so the milliseconds vary as well.
  for (int32_t time = 0; time < MSecsPerDay; time += 1234567) {
    for (const char16_t* format : timeFormats) {
      const TCVNTimeFormat f = TimeFormat(format);
      int32_t back = -1;
      ASSERT_TRUE(FormattedStrToTime(TimeToFormattedStr(time, f), f, back)) << Utf16ToUtf8(format);
      // A format without a Z component drops the milliseconds, so the time comes back cut to the
      // second: 1234567 becomes 1234000. Components can be empty, so this is tested before the
      // first letter is read.
      bool milliseconds = false;
      for (const std::u16string& c : f.Components)
        milliseconds = milliseconds || (!c.empty() && c[0] == u'Z');
      const int32_t expected = milliseconds ? time : time / 1000 * 1000;
      ASSERT_EQ(back, expected) << Utf16ToUtf8(format) << " " << time;
    }
  }
}

}  // namespace
}  // namespace cvn
