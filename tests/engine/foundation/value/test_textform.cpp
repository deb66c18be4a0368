/*
 * Checks the functions that write booleans, numbers, dates, times, intervals, bytes and sizes as
 * UTF-16 text, and the readers that turn such text back into values. Many tests walk a local table
 * of cases and preset the output variable to a value the case does not expect, which tells a
 * reader that resets its output from one that leaves it alone. Bad text is answered either by
 * returning false or by throwing ECVNConversionError, and the cases fix which answer each text
 * gets. The last test sends random values through pairs of writer and reader. The tests share
 * constants and small helpers but no changing state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/time/cvndatetime.h"
#include "engine/foundation/time/cvninterval.h"
#include "engine/foundation/value/cvntextform.h"

namespace cvn {
namespace {

// Interval qualifiers are sets of bits: YearToMonth is 6 because it joins Year (4) and Month (2).
// The numbers go straight into the interval functions, so they have to agree with the codes used
// there.
constexpr int32_t Month = 2, Year = 4, YearToMonth = 6;
// One bit stands for each part: 8 milliseconds, 16 seconds, 32 minutes, 64 hours, 128 days. The
// list holds every unbroken run of these bits, such as 112 = 64 + 32 + 16 for hours to seconds. A
// set with a gap, such as 40 = 32 + 8, is no qualifier and must stay out, because the round trip
// below expects each entry to be writable.
constexpr int32_t AllDayTime[] = {8, 16, 24, 32, 48, 56, 64, 96, 112, 120, 128, 192, 224, 240, 248};

// Gives the day number of a date, counted so that 0001-01-01 is 1. The check is not fatal: parts
// that PartsToDate refuses fail the running test, yet the function still returns what is in the
// variable and the test goes on.
int32_t Date(int32_t y, int32_t m, int32_t d) {
  int32_t date = 0;
  EXPECT_TRUE(PartsToDate(y, m, d, false, date));
  return date;
}

// Gives the milliseconds since midnight, so 10:30 becomes 37800000. A refusal by PartsToTime is
// reported in the same non-fatal way as in Date.
int32_t Time(int32_t h, int32_t m, int32_t s = 0, int32_t ms = 0) {
  int32_t t = 0;
  EXPECT_TRUE(PartsToTime(h, m, s, ms, t));
  return t;
}

// Failure messages need narrow text, so the UTF-16 cases are converted before they are streamed
// into an assertion.
std::string U8(const std::u16string& s) { return Utf16ToUtf8(s); }

TEST(TextForm, BooleansAndIntegers) {
  EXPECT_EQ(BooleanToString(true), u"TRUE");
  EXPECT_EQ(BooleanToString(false), u"FALSE");
  bool b = false;
  // Case does not matter and trailing blanks are ignored, but the leading blank tried further down
  // is enough for a refusal.
  EXPECT_TRUE(TryStringToBoolean(u"true  ", b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(TryStringToBoolean(u"False", b));
  EXPECT_FALSE(b);
  b = true;
  EXPECT_FALSE(TryStringToBoolean(u" TRUE", b));
  EXPECT_FALSE(TryStringToBoolean(u"yes", b));
  EXPECT_TRUE(b);  // untouched

  EXPECT_EQ(IntegerToString(std::numeric_limits<int32_t>::min()), u"-2147483648");
  EXPECT_EQ(LargeIntToString(std::numeric_limits<int64_t>::min()), u"-9223372036854775808");
  // The value column also holds the expected output of a refused text. It is 0 there, since this
  // reader resets its output on refusal, unlike the boolean reader above.
  struct Case {
    const char16_t* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {u"0", true, 0},
      {u"-12", true, -12},
      {u"007", true, 7},
      {u"9223372036854775807", true, std::numeric_limits<int64_t>::max()},
      {u"-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
      {u"", false, 0},
      {u"-", false, 0},
      {u"+5", false, 0},
      {u" 5", false, 0},
      {u"5 ", false, 0},
      {u"1.0", false, 0},
      {u"--5", false, 0},
      {u"\uFF15", false, 0},  // a full-width digit is no digit
  };
  for (const Case& c : cases) {
    // 99 occurs in no case, so a refused text passes only if the reader really wrote 0 over it.
    int64_t v = 99;
    EXPECT_EQ(TryStringToLargeInt(c.text, v), c.ok) << U8(c.text);
    EXPECT_EQ(v, c.value) << U8(c.text);
  }
  int64_t v = 0;
  // A well-formed number outside 64 bits throws instead of returning false. The first text is the
  // largest int64_t plus one.
  EXPECT_THROW(TryStringToLargeInt(u"9223372036854775808", v), ECVNConversionError);
  EXPECT_THROW(TryStringToLargeInt(u"-99999999999999999999", v), ECVNConversionError);
  EXPECT_TRUE(IsIntegerString(u"-2147483648"));
  EXPECT_FALSE(IsIntegerString(u"2147483648"));
  // Passing false as second argument makes the check refuse negative numbers; 0 still passes.
  EXPECT_FALSE(IsIntegerString(u"-1", false));
  EXPECT_TRUE(IsIntegerString(u"0", false));
  EXPECT_TRUE(IsLargeIntString(u"2147483648"));
}

TEST(TextForm, FloatsWithFifteenDigits) {
  // The writer keeps 15 significant digits, so 2/3 ends in a rounded 7. Plain notation is used up
  // to 999999999999999 and exponent form from 1E15 on; on the small side 0.00001 is still plain
  // while 0.000001 becomes 1E-6.
  struct Case {
    double value;
    const char16_t* text;
  } cases[] = {
      {1.5, u"1.5"},
      {-1.5, u"-1.5"},
      {0.0, u"0"},
      {100, u"100"},
      {0.1, u"0.1"},
      {1.0 / 3, u"0.333333333333333"},
      {2.0 / 3, u"0.666666666666667"},
      {123456.789, u"123456.789"},
      {999999999999999.0, u"999999999999999"},
      {1e15, u"1E15"},
      {1.5e20, u"1.5E20"},
      {123456789012345678.0, u"1.23456789012346E17"},
      {0.00001, u"0.00001"},
      {0.000012345, u"0.000012345"},
      {0.000001, u"1E-6"},
      {-2.5e-7, u"-2.5E-7"},
      {1e-300, u"1E-300"},
      {std::numeric_limits<double>::max(), u"1.79769313486232E308"},
      {std::numeric_limits<double>::denorm_min(), u"4.94065645841247E-324"},
      {NAN, u"NAN"},
      {INFINITY, u"INF"},
      {-INFINITY, u"-INF"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToSQL(c.value), c.text) << c.value;
  EXPECT_EQ(FloatToString(2.5), u"2.5");
}

TEST(TextForm, FloatReader) {
  // Blanks and line breaks around the number are trimmed, but a blank inside it, a leading plus or
  // a comma is refused. An exponent too small for a double is no error: 1e-400 reads as 0.
  struct Case {
    const char16_t* text;
    bool ok;
    double value;
  } cases[] = {
      {u"-1.5e-3", true, -0.0015},
      {u"1E+10", true, 1e10},
      {u"  2.5 ", true, 2.5},
      {u"\r\n2.5\r\n", true, 2.5},
      {u"7", true, 7},
      {u".5", true, 0.5},
      {u"5.", true, 5},
      {u"1e-400", true, 0},
      {u"+1.5", false, 0},
      {u"1,5", false, 0},
      {u"1.2.3", false, 0},
      {u"1e5e5", false, 0},
      {u"", false, 0},
      {u"   ", false, 0},
      {u"abc", false, 0},
      {u"1 000", false, 0},
  };
  for (const Case& c : cases) {
    // A refused text must leave the output alone, so -42 is expected back for each refused case.
    double v = -42;
    EXPECT_EQ(TryStringToFloat(c.text, v), c.ok) << U8(c.text);
    EXPECT_EQ(v, c.ok ? c.value : -42) << U8(c.text);
  }
  double v = 0;
  EXPECT_TRUE(TryStringToFloat(u"nan", v));
  // The bits are compared because a NaN is unequal to itself. They also pin down which NaN is
  // produced: a quiet one with the sign bit set.
  EXPECT_EQ(std::bit_cast<uint64_t>(v), 0xFFF8000000000000ULL);
  EXPECT_TRUE(TryStringToFloat(u"+INF", v));
  EXPECT_EQ(std::bit_cast<uint64_t>(v), 0x7FF0000000000000ULL);
  EXPECT_TRUE(TryStringToFloat(u"-inf", v));
  EXPECT_EQ(std::bit_cast<uint64_t>(v), 0xFFF0000000000000ULL);
  // Texts made of number characters that still are no number.
  for (const char16_t* text : {u"-", u"1E", u"E5", u".", u"1e5-", u"1e999", u"1.79769313486233E308"})
    EXPECT_THROW(TryStringToFloat(text, v), ECVNConversionError) << U8(text);
  // The text written for the largest doubles lies just above the largest
  // double; it reads back as that double.
  const double largest = std::numeric_limits<double>::max();
  // With 15 digits both the largest double and its neighbour below are written as
  // 1.79769313486232E308, so both read back as the largest. One more in the last digit, as in the
  // text ending in 33E308 above, must still throw.
  for (double x : {largest, std::nextafter(largest, 0.0), -largest}) {
    ASSERT_TRUE(TryStringToFloat(FloatToSQL(x), v)) << U8(FloatToSQL(x).c_str());
    EXPECT_EQ(v, x < 0 ? -largest : largest);
  }
  EXPECT_TRUE(IsFloatString(u"1.5"));
  EXPECT_FALSE(IsFloatString(u"x"));
}

TEST(TextForm, Decimals) {
  // A decimal is a 64-bit count of ten-thousandths, so 125000 is 12.5. The scale is the least
  // number of decimals shown, not a limit: 12345 at scale 2 is still written as 1.2345, while
  // 125000 is padded to 12.50.
  struct Case {
    int64_t value;
    int32_t scale;
    const char16_t* text;
  } cases[] = {
      {125000, 2, u"12.50"},
      {70000, 0, u"7"},
      {70000, 4, u"7.0000"},
      {12345, 2, u"1.2345"},
      {-5, 0, u"-0.0005"},
      {-12340, 1, u"-1.234"},
      {0, 2, u"0.00"},
      {std::numeric_limits<int64_t>::min(), 0, u"-922337203685477.5808"},
      {std::numeric_limits<int64_t>::max(), 0, u"922337203685477.5807"},
  };
  for (const Case& c : cases) EXPECT_EQ(CurrencyToSQL(c.value, c.scale), c.text) << c.value;
  EXPECT_EQ(CurrencyToString(125000), u"12.5");

  // Text with more than four decimals is rounded half away from zero: 1.23455 becomes 12346 and
  // -1.23455 becomes -12346, while 1.23454 stays at 12345. Blanks, a plus sign and an exponent are
  // refused here, though the float reader takes some of them.
  struct ReadCase {
    const char16_t* text;
    bool ok;
    int64_t value;
  } reads[] = {
      {u"12.5", true, 125000},     {u"-0.0005", true, -5},
      {u"7", true, 70000},         {u"1.23455", true, 12346},
      {u"-1.23455", true, -12346}, {u"1.23454", true, 12345},
      {u".5", true, 5000},         {u" 1.5", false, 0},
      {u"1.5 ", false, 0},         {u"", false, 0},
      {u"+1", false, 0},           {u"1.2.3", false, 0},
      {u"1e5", false, 0},          {u"922337203685477.5807", true, std::numeric_limits<int64_t>::max()},
  };
  for (const ReadCase& c : reads) {
    // A refusal leaves the 42 in place.
    int64_t v = 42;
    EXPECT_EQ(TryStringToCurrency(c.text, v), c.ok) << U8(c.text);
    EXPECT_EQ(v, c.ok ? c.value : 42) << U8(c.text);
  }
  int64_t v = 0;
  // The text is one ten-thousandth above the largest value that fits 64 bits. Like a lone minus
  // sign, it throws instead of returning false.
  EXPECT_THROW(TryStringToCurrency(u"922337203685477.5808", v), ECVNConversionError);
  EXPECT_THROW(TryStringToCurrency(u"-", v), ECVNConversionError);
}

TEST(TextForm, DatesTimesAndTimeStamps) {
  EXPECT_EQ(DateToString(1), u"0001-01-01");
  EXPECT_EQ(DateToString(Date(2020, 7, 4)), u"2020-07-04");
  EXPECT_EQ(DateToString(MaxDate), u"100000-12-31");
  // Seconds appear only when seconds or milliseconds are not zero, and milliseconds only when they
  // are not zero themselves. So 0 gives 00:00, 5000 gives 00:00:05 and 5 gives 00:00:00.005.
  EXPECT_EQ(TimeToString(0), u"00:00");
  EXPECT_EQ(TimeToString(5000), u"00:00:05");
  EXPECT_EQ(TimeToString(5), u"00:00:00.005");
  EXPECT_EQ(TimeToString(Time(23, 59, 59, 999)), u"23:59:59.999");
  EXPECT_EQ(TimeStampToString(DateToTimeStamp(Date(2020, 7, 4)) + Time(9, 5)), u"2020-07-04 09:05");

  // The 12-hour form has no hour 0: midnight and noon are both written as 12 and differ only in AM
  // and PM. Each text is read back as well, so writer and reader must agree on this rule.
  struct TwelveHour {
    int32_t time;
    const char16_t* text;
  } twelve[] = {
      {Time(0, 0), u"12:00 AM"},  {Time(0, 30, 5), u"12:30:05 AM"},        {Time(9, 5), u"09:05 AM"},
      {Time(12, 0), u"12:00 PM"}, {Time(13, 1, 0, 7), u"01:01:00.007 PM"}, {Time(23, 59), u"11:59 PM"}};
  for (const TwelveHour& c : twelve) {
    EXPECT_EQ(TimeToString(c.time, false), c.text);
    int32_t back = -1;
    EXPECT_TRUE(TryStringToTime(c.text, back)) << U8(c.text);
    EXPECT_EQ(back, c.time) << U8(c.text);
  }
  EXPECT_EQ(TimeStampToString(DateToTimeStamp(Date(2020, 7, 4)) + Time(21, 5), false),
            u"2020-07-04 09:05 PM");
}

TEST(TextForm, DateReader) {
  // Dates count from 1, which leaves 0 free to mark a refusal in the table. The parts may be
  // shorter or longer than usual, as in 2020-7-4 and 2020-007-04, but the separator must be a
  // hyphen and the day must exist, so 2021-02-29 is refused.
  struct Case {
    const char16_t* text;
    int32_t date;  // 0: refused
  } cases[] = {
      {u"2020-07-04", Date(2020, 7, 4)},
      {u"  2020-07-04\r\n", Date(2020, 7, 4)},
      {u"2020-007-04", Date(2020, 7, 4)},
      {u"2020-7-4", Date(2020, 7, 4)},
      {u"0001-01-01", 1},
      {u"100000-12-31", MaxDate},
      {u"2020-13-01", 0},
      {u"2021-02-29", 0},
      {u"2020/07/04", 0},
      {u"2020-07", 0},
      {u"2020-07-04 10:00", 0},
      {u"100001-01-01", 0},
      {u"0000-01-01", 0},
      {u"-2020-01-01", 0},
      {u"", 0},
      {u"2020-07-04-01", 0},
  };
  for (const Case& c : cases) {
    // The reader resets the output to 0 on refusal, which is why one comparison with c.date serves
    // both outcomes.
    int32_t d = 99;
    EXPECT_EQ(TryStringToDate(c.text, d), c.date != 0) << U8(c.text);
    EXPECT_EQ(d, c.date) << U8(c.text);
    EXPECT_EQ(IsDateString(c.text), c.date != 0);
  }
}

TEST(TextForm, TimeReader) {
  // Midnight is 0, so a refusal is marked with -1 here. The digits after the point are a count of
  // milliseconds, not a decimal fraction: 10:30:05.5 means 5 milliseconds, and .1000 is refused as
  // out of range. Exactly one blank may stand before AM or PM, and hour 13 cannot be combined with
  // PM.
  struct Case {
    const char16_t* text;
    int32_t time;  // -1: refused
  } cases[] = {
      {u"10:30", Time(10, 30)},
      {u"10:30 PM", Time(22, 30)},
      {u"12:00 AM", 0},
      {u"12:00 PM", Time(12, 0)},
      {u"10:30 pm", Time(22, 30)},
      {u"10:30:05.5", Time(10, 30, 5, 5)},
      {u"10:30:05.500", Time(10, 30, 5, 500)},
      {u"10:30:05 AM", Time(10, 30, 5)},
      {u" 09:05:00.010 ", Time(9, 5, 0, 10)},
      {u"10:30:05.5 PM", Time(22, 30, 5, 5)},
      {u"10", Time(10, 0)},   // a lone hour reads as a whole hour
      {u":30", Time(0, 30)},  // an empty part counts 0
      {u"", -1},
      {u" \r\n", -1},
      {u"10:30 XM", -1},
      {u"10:30 A", -1},
      {u"10:30  PM", -1},
      {u"24:00", -1},
      {u"10:60", -1},
      {u"10:30:05.1000", -1},
      {u"13:00 PM", -1},
      {u"-1:00", -1},
      {u"10.30", -1},
      {u"ab:cd", -1},
  };
  for (const Case& c : cases) {
    int32_t t = 99;
    EXPECT_EQ(TryStringToTime(c.text, t), c.time >= 0) << U8(c.text);
    // The output of a refused text is 0, not the table's -1.
    EXPECT_EQ(t, c.time >= 0 ? c.time : 0) << U8(c.text);
  }
}

TEST(TextForm, TimeStampReader) {
  // A timestamp is in milliseconds, so the time of day is simply added to the timestamp of the
  // date.
  const int64_t day = DateToTimeStamp(Date(2020, 7, 4));
  // The time part may be missing and then counts as midnight, but a time without a date is
  // refused. More than one blank may separate the two parts.
  struct Case {
    const char16_t* text;
    int64_t ts;  // 0: refused
  } cases[] = {
      {u"2020-07-04 10:30", day + Time(10, 30)},
      {u"2020-07-04", day},
      {u" 2020-07-04  10:30:05.250 ", day + Time(10, 30, 5, 250)},
      {u"2020-07-04 10:30 PM", day + Time(22, 30)},
      {u"2020-07-04 25:00", 0},
      {u"10:30", 0},
      {u"", 0},
  };
  for (const Case& c : cases) {
    int64_t ts = 99;
    EXPECT_EQ(TryStringToTimeStamp(c.text, ts), c.ts != 0) << U8(c.text);
    EXPECT_EQ(ts, c.ts) << U8(c.text);
  }
}

// The value is a count of months for the year-month qualifiers and of milliseconds for the
// day-time ones; 64 bits hold either.
struct IntervalCase {
  int32_t type;
  int64_t value;
  const char16_t* text;
};

// The leading part is written without padding and may exceed its usual range: 26 hours stay 26 at
// qualifier 64 but become "1 2" at 192, where days lead. The sign stands before the whole text,
// even when the leading part is 0, as in -0-06 for -6 months. The smallest int64_t is included
// because its negation does not fit 64 bits.
TEST(TextForm, IntervalTable) {
  const IntervalCase cases[] = {
      {Month, 14, u"14"},
      {Year, 12, u"1"},
      {YearToMonth, 14, u"1-02"},
      {YearToMonth, -14, u"-1-02"},
      {YearToMonth, -6, u"-0-06"},
      {Month, -3, u"-3"},
      {8, 1500, u"1500"},
      {16, 90000, u"90"},
      {24, 1500, u"1.500"},
      {24, -500, u"-0.500"},
      {32, 90 * 60000, u"90"},
      {48, 90000, u"1:30"},
      {48, -90000, u"-1:30"},
      {56, 90250, u"1:30.250"},
      {64, 26 * 3600000LL, u"26"},
      {96, 26 * 3600000LL + 5 * 60000, u"26:05"},
      {96, 26 * 3600000LL, u"26:00"},
      {112, 26 * 3600000LL + 5 * 60000 + 9000, u"26:05:09"},
      {120, 26 * 3600000LL + 5 * 60000 + 9001, u"26:05:09.001"},
      {128, 3 * 86400000LL, u"3"},
      {192, 26 * 3600000LL, u"1 2"},
      {224, 26 * 3600000LL + 5 * 60000, u"1 2:05"},
      {240, 26 * 3600000LL + 5 * 60000 + 9000, u"1 2:05:09"},
      {248, 26 * 3600000LL + 5 * 60000 + 9001, u"1 2:05:09.001"},
      {248, -(26 * 3600000LL + 5 * 60000 + 9001), u"-1 2:05:09.001"},
      {248, std::numeric_limits<int64_t>::max(), u"106751991167 7:12:55.807"},
      {248, std::numeric_limits<int64_t>::min(), u"-106751991167 7:12:55.808"},
      {8, std::numeric_limits<int64_t>::min(), u"-9223372036854775808"},
  };
  for (const IntervalCase& c : cases) {
    // The year-month codes 2, 4 and 6 all lie below the day-time codes, which start at 8, so a
    // single comparison picks the family.
    const bool yearMonth = c.type <= YearToMonth;
    const std::u16string text = yearMonth ? YearMonthIntervalToString(static_cast<int32_t>(c.value), c.type)
                                          : DayTimeIntervalToString(c.value, c.type);
    EXPECT_EQ(text, c.text) << c.value << "/" << c.type;
    if (yearMonth) {
      int32_t v = 0;
      EXPECT_TRUE(TryStringToYearMonthInterval(c.text, c.type, v)) << U8(c.text);
      EXPECT_EQ(v, c.value) << U8(c.text);
    } else {
      int64_t v = 0;
      EXPECT_TRUE(TryStringToDayTimeInterval(c.text, c.type, v)) << U8(c.text);
      EXPECT_EQ(v, c.value) << U8(c.text);
    }
  }
  // Finer parts than the qualifier are dropped, and the sign with them when nothing is left.
  EXPECT_EQ(DayTimeIntervalToString(-500, 16), u"0");
  EXPECT_EQ(YearMonthIntervalToString(-5, Year), u"0");
  // An invalid qualifier gives an empty text, not an exception: 0 names no part and 40 skips the
  // seconds.
  EXPECT_EQ(YearMonthIntervalToString(5, 0), u"");
  EXPECT_EQ(DayTimeIntervalToString(5, 40), u"");
}

TEST(TextForm, IntervalReaders) {
  // The text must have just the parts of its qualifier, so a lone 1 is refused for YearToMonth and
  // 1 2:05 for 240. Later parts may exceed their usual range: 1:75 at qualifier 48 is 60 + 75 =
  // 135 seconds. Results that do not fit are refused without a throw: 200000000 years would be
  // 2400000000 months, more than 32 bits hold.
  struct Case {
    const char16_t* text;
    int32_t type;
    bool ok;
    int64_t value;
  } cases[] = {
      {u" 1-02 ", YearToMonth, true, 14},
      {u"1-2", YearToMonth, true, 14},
      {u"1--02", YearToMonth, false, 0},  // the months carry no sign of their own
      {u"--1-02", YearToMonth, false, 0},
      {u"1", YearToMonth, false, 0},
      {u"-5", Year, true, -60},
      {u"200000000", Year, false, 0},  // beyond 32-bit months
      {u"1.5", Month, false, 0},
      {u"3000000000", 128, true, 3000000000LL * 86400000},  // day counts beyond 32 bits
      {u"1 2:05", 240, false, 0},
      {u"1 2:05:09:01", 240, false, 0},
      {u"1 -2:05:09", 240, false, 0},
      {u"1:-30", 48, false, 0},
      {u"1:75", 48, true, 135000},
      {u"+1:30", 48, false, 0},
      {u"", 16, false, 0},
      {u"5", 40, false, 0},
      {u"5", 0, false, 0},
      {u"106751991168", 128, false, 0},  // overflows 64-bit milliseconds
  };
  for (const Case& c : cases) {
    // Both branches expect 0 in the output after a refusal and require the matching Is... check to
    // give the same answer as the reader.
    if (c.type <= YearToMonth) {
      int32_t v = 99;
      EXPECT_EQ(TryStringToYearMonthInterval(c.text, c.type, v), c.ok) << U8(c.text);
      EXPECT_EQ(v, c.value) << U8(c.text);
      EXPECT_EQ(IsYearMonthIntervalString(c.text, c.type), c.ok);
    } else {
      int64_t v = 99;
      EXPECT_EQ(TryStringToDayTimeInterval(c.text, c.type, v), c.ok) << U8(c.text);
      EXPECT_EQ(v, c.value) << U8(c.text);
      EXPECT_EQ(IsDayTimeIntervalString(c.text, c.type), c.ok);
    }
  }
}

TEST(TextForm, CharCodesAndBytes) {
  char16_t code = u'x';
  EXPECT_TRUE(TryStringToCharCode(u"#65", code));
  EXPECT_EQ(code, u'A');
  // The reader cuts a larger number instead of refusing it: 65601 - 65536 = 65. The check
  // IsCharCodeString is stricter on range, refusing 65536, but looser on form, since it also takes
  // a number without the leading #.
  EXPECT_TRUE(TryStringToCharCode(u"#65601", code));  // low 16 bits
  EXPECT_EQ(code, u'A');
  EXPECT_FALSE(TryStringToCharCode(u"65", code));
  EXPECT_FALSE(TryStringToCharCode(u"#", code));
  EXPECT_TRUE(IsCharCodeString(u"#65535"));
  EXPECT_TRUE(IsCharCodeString(u"13"));
  EXPECT_FALSE(IsCharCodeString(u"#65536"));
  EXPECT_FALSE(IsCharCodeString(u"#-1"));

  const std::vector<uint8_t> bytes = {0x00, 0x0F, 0xA5, 0xFF};
  EXPECT_EQ(BytesToHexString(bytes), u"000FA5FF");
  // The old contents must be replaced, not appended to, so the vector starts with other bytes.
  std::vector<uint8_t> back = {1, 2, 3};
  EXPECT_TRUE(HexStringToBytes(u"000fA5FF", back));
  EXPECT_EQ(back, bytes);
  EXPECT_FALSE(HexStringToBytes(u"ABC", back));
  EXPECT_FALSE(HexStringToBytes(u"AB!!", back));
  EXPECT_EQ(back, bytes);  // untouched on refusal
  // Bad hex digits get two different answers: AB!! above returns false, while the letters in ABGZ
  // throw.
  EXPECT_THROW(HexStringToBytes(u"ABGZ", back), ECVNConversionError);
  // Empty text is valid and stands for no bytes, so it clears the vector that still held the
  // earlier result.
  EXPECT_TRUE(HexStringToBytes(u"", back));
  EXPECT_TRUE(back.empty());
  EXPECT_EQ(ByteToHex(0x0A), u"0A");
  EXPECT_EQ(IntegerToHex(0xDEADBEEF), u"DEADBEEF");
  EXPECT_EQ(IntegerToHex(1), u"00000001");
}

// These conversions return the value itself and throw on bad text. They accept more than the Try
// readers: blanks around the number, a plus sign and, for integers, hex after $ or 0x.
TEST(TextForm, GeneralConversions) {
  EXPECT_EQ(StringToInteger(u" -42 "), -42);
  EXPECT_EQ(StringToInteger(u"+7"), 7);
  EXPECT_EQ(StringToInteger(u"$FF"), 255);
  EXPECT_EQ(StringToInteger(u"0x10"), 16);
  // Hex text fills the 32 bits directly, so eight F digits give -1. A ninth digit, as in
  // $1FFFFFFFF, throws.
  EXPECT_EQ(StringToInteger(u"$FFFFFFFF"), -1);
  EXPECT_EQ(StringToLargeInt(u"-9223372036854775808"), std::numeric_limits<int64_t>::min());
  for (const char16_t* bad : {u"", u"2147483648", u"1.5", u"$", u"0x", u"12a", u"$1FFFFFFFF"})
    EXPECT_THROW(StringToInteger(bad), ECVNConversionError) << U8(bad);
  EXPECT_EQ(StringToCurrency(u" 1.5E2 "), 1500000);
  // Half of a ten-thousandth rounds away from zero, which gives -1 and not 0.
  EXPECT_EQ(StringToCurrency(u"-0.00005"), -1);
  EXPECT_THROW(StringToCurrency(u"1e20"), ECVNConversionError);
  EXPECT_DOUBLE_EQ(StringToFloat(u"+2.5e1"), 25.0);
  EXPECT_THROW(StringToFloat(u"1,5"), ECVNConversionError);
  EXPECT_THROW(StringToFloat(u"1e999"), ECVNConversionError);
  EXPECT_TRUE(StringToBoolean(u"true"));
  EXPECT_FALSE(StringToBoolean(u"FALSE"));
  EXPECT_TRUE(StringToBoolean(u"-1"));
  EXPECT_FALSE(StringToBoolean(u"0"));
  EXPECT_THROW(StringToBoolean(u"yes"), ECVNConversionError);
}

TEST(TextForm, UserNumberAndBooleanForms) {
  EXPECT_EQ(FloatToFormattedStr(1.5, u','), u"1,5");
  EXPECT_EQ(CurrencyToFormattedStr(125000, u','), u"12,5");
  double d = -1;
  // The decimal separator is a parameter, and only that character is accepted: with a comma, both
  // 1.5 and 1.234,5 are refused.
  EXPECT_TRUE(FormattedStrToFloat(u" 1,5\r\n", u',', d));
  EXPECT_EQ(d, 1.5);
  EXPECT_TRUE(FormattedStrToFloat(u"-Inf", u',', d));
  EXPECT_EQ(d, -INFINITY);
  d = -1;
  EXPECT_FALSE(FormattedStrToFloat(u"1.234,5", u',', d));
  EXPECT_FALSE(FormattedStrToFloat(u"1.5", u',', d));
  EXPECT_FALSE(FormattedStrToFloat(u"", u'.', d));
  // None of the three refusals may have touched the -1 set before them.
  EXPECT_EQ(d, -1);
  EXPECT_TRUE(FormattedStrToFloat(u"2.5", u'.', d));
  EXPECT_EQ(d, 2.5);
  int64_t c = 9;
  EXPECT_TRUE(FormattedStrToCurrency(u"12,5", u',', c));
  EXPECT_EQ(c, 125000);
  EXPECT_FALSE(FormattedStrToCurrency(u"abc", u',', c));
  // Here the decimal reader differs from the float reader: a refusal sets the output to 0,
  // replacing the 125000 read before.
  EXPECT_EQ(c, 0);
  EXPECT_FALSE(FormattedStrToCurrency(u"NAN", u'.', c));
  // Unlike a float, a decimal is not trimmed.
  for (const std::u16string_view blank : {u"120.5 ", u" 120.5", u"120.5\r\n"}) {
    c = 9;
    EXPECT_FALSE(FormattedStrToCurrency(blank, u'.', c)) << U8(std::u16string(blank));
    EXPECT_EQ(c, 0);
  }

  EXPECT_EQ(BooleanToFormattedStr(true, u"Ja", u"Nein"), u"Ja");
  EXPECT_EQ(BooleanToFormattedStr(false, u"Ja", u"Nein"), u"Nein");
  bool b = false;
  EXPECT_TRUE(FormattedStrToBoolean(u"ja  ", u"Ja", u"Nein", b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(FormattedStrToBoolean(u"NEIN", u"Ja", u"Nein", b));
  EXPECT_FALSE(b);
  EXPECT_FALSE(FormattedStrToBoolean(u"vielleicht", u"Ja", u"Nein", b));
  // The TRUE text is tested first.
  EXPECT_TRUE(FormattedStrToBoolean(u"x", u"X", u"x", b));
  EXPECT_TRUE(b);
}

TEST(TextForm, SizesAndDurations) {
  // The unit is chosen before rounding, so 1048575 bytes show as 1024KB and not 1MB. TB is the
  // largest unit, so bigger sizes just get bigger numbers: 5 * 2^50 bytes are 5120TB.
  struct SizeCase {
    int64_t bytes;
    const char16_t* text;
  } sizes[] = {
      {0, u"0B"},
      {1023, u"1023B"},
      {1024, u"1KB"},
      {1536, u"1.5KB"},
      {1111, u"1.09KB"},  // 1.0849609375 is first a decimal of 1.0850
      {1048575, u"1024KB"},
      {1048576, u"1MB"},
      {1073741824, u"1GB"},
      {int64_t{1} << 40, u"1TB"},
      {int64_t{5} << 50, u"5120TB"},
      {std::numeric_limits<int64_t>::max(), u"8388608TB"},
  };
  for (const SizeCase& c : sizes) EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;

  // Leading units that are 0 are left out, but after the first one shown all smaller units follow,
  // even at 0. A month counts 2678400 seconds, which is 31 days, so adding 61 gives one month, one
  // minute and one second. The blank at the end and the double blank before Week belong to the
  // expected text.
  struct DurationCase {
    int64_t seconds;
    const char16_t* text;
  } durations[] = {
      {0, u""},
      {1, u"1 Second "},
      {3725, u"1 Hour, 2 Minutes, 5 Seconds "},
      {8 * 86400, u"1  Week, 1 Day, 0 Hours, 0 Minutes, 0 Seconds "},
      {2678400 + 61, u"1 Month, 0  Weeks, 0 Days, 0 Hours, 1 Minute, 1 Second "},
  };
  for (const DurationCase& c : durations) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
  EXPECT_EQ(DurationUnitNames[1], u" Week");
}

// Every writer's text reads back to the value it was written from.
TEST(TextForm, WritersAndReadersRoundTrip) {
  // The fixed seed repeats the same raw numbers on each run, so a failure can be reproduced.
  std::mt19937_64 rng(20240601);
  // Both bounds can be drawn, so the limits passed in are part of the tested range.
  auto between = [&rng](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  for (int i = 0; i < 5000; ++i) {
    const int32_t date = static_cast<int32_t>(between(MinDate, MaxDate));
    int32_t d = 0;
    ASSERT_TRUE(TryStringToDate(DateToString(date), d)) << date;
    ASSERT_EQ(d, date);

    const int32_t time = static_cast<int32_t>(between(0, MSecsPerDay - 1));
    for (bool military : {true, false}) {
      int32_t t = -1;
      ASSERT_TRUE(TryStringToTime(TimeToString(time, military), t)) << time;
      ASSERT_EQ(t, time);
    }

    const int64_t ts = DateToTimeStamp(date) + time;
    int64_t back = 0;
    ASSERT_TRUE(TryStringToTimeStamp(TimeStampToString(ts, i % 2 == 0), back)) << ts;
    ASSERT_EQ(back, ts);

    const int64_t big = static_cast<int64_t>(rng());
    ASSERT_TRUE(TryStringToLargeInt(LargeIntToString(big), back));
    ASSERT_EQ(back, big);
    // Keeps the low 32 bits of the random number. Only the range check is tested here, not the
    // value read back.
    const int32_t small = static_cast<int32_t>(big);
    ASSERT_TRUE(IsIntegerString(IntegerToString(small)));

    int64_t cur = 0;
    // The scale runs through 0 to 4. It only changes the padding, so no digit is lost at any of
    // them.
    ASSERT_TRUE(TryStringToCurrency(CurrencyToSQL(big, static_cast<int32_t>(i % 5)), cur)) << big;
    ASSERT_EQ(cur, big);

    // Floats: random bit patterns, read back within the 15 digits written.
    const double f = std::bit_cast<double>(rng());
    double g = 0;
    ASSERT_TRUE(TryStringToFloat(FloatToSQL(f), g)) << U8(FloatToSQL(f));
    // NaN and infinity need branches of their own: a NaN equals nothing, and the difference of two
    // infinities is a NaN, which would fail the tolerance check.
    if (std::isnan(f)) {
      ASSERT_TRUE(std::isnan(g));
    } else if (std::isinf(f) || f == 0) {
      ASSERT_EQ(f, g);
    } else if (std::fabs(f) >= 1e-307) {
      // Rounding to 15 digits is off by at most half a unit in the last one. Relative to a number
      // starting with 1.0 that is 0.5e-14, hence 5e-15. Values below 1e-307 in size are only
      // checked for being readable.
      ASSERT_LE(std::fabs(g - f), std::fabs(f) * 5e-15) << U8(FloatToSQL(f));
      ASSERT_EQ(FloatToSQL(g), FloatToSQL(f));
    }

    bool flag = (i & 1) != 0;
    bool flagBack = !flag;
    ASSERT_TRUE(TryStringToBoolean(BooleanToString(flag), flagBack));
    ASSERT_EQ(flagBack, flag);

    const int32_t months = static_cast<int32_t>(
        between(std::numeric_limits<int32_t>::min() + 12, std::numeric_limits<int32_t>::max()));
    for (int32_t q : {Month, Year, YearToMonth}) {
      int32_t m = 0;
      ASSERT_TRUE(TryStringToYearMonthInterval(YearMonthIntervalToString(months, q), q, m))
          << months << "/" << q;
      // The writer drops parts finer than the qualifier, so the original count is not always what
      // comes back: 14 months at Year are written as 1 and read as 12. The expected value is
      // therefore built from the parts.
      const TCVNYearMonthParts p = YearMonthIntervalToParts(months, q);
      ASSERT_EQ(m, PartsToYearMonthInterval(p.Years, p.Months)) << months << "/" << q;
    }

    // Every third round takes any 64-bit number, which is nearly always a huge interval. The
    // others stay within 1000 days either way, so that small day counts occur too.
    const int64_t ms =
        i % 3 == 0 ? static_cast<int64_t>(rng()) : between(-1000LL * MSecsPerDay, 1000LL * MSecsPerDay);
    for (int32_t q : AllDayTime) {
      int64_t m = 0;
      const std::u16string text = DayTimeIntervalToString(ms, q);
      ASSERT_TRUE(TryStringToDayTimeInterval(text, q, m)) << ms << "/" << q << " " << U8(text);
      // As with the months, the comparison is against the value without its finer parts: 90250 at
      // qualifier 48 is written as 1:30 and reads as 90000.
      ASSERT_EQ(m, PartsToDayTimeInterval(DayTimeIntervalToParts(ms, q)))
          << ms << "/" << q << " " << U8(text);
    }

    const std::vector<uint8_t> bytes = {static_cast<uint8_t>(big), static_cast<uint8_t>(big >> 8),
                                        static_cast<uint8_t>(big >> 56)};
    std::vector<uint8_t> bytesBack;
    ASSERT_TRUE(HexStringToBytes(BytesToHexString(bytes), bytesBack));
    ASSERT_EQ(bytesBack, bytes);
  }
}

}  // namespace
}  // namespace cvn
