// The conversion matrix of typed values: getters, setters (through Assign,
// which converts with the incoming value's setter) and the variant exchange.
// Each row holds a source value, a target and either the result (as text) or
// the exact message of error 1011.

#include <cmath>
#include <functional>

#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/foundation/time/cvndatetime.h"
#include "engine/foundation/value/cvntextform.h"
#include "tests/engine/foundation/value/value_test_support.h"

namespace cvn {
namespace {

using namespace cvn::testing;

// ---- Getters ---------------------------------------------------------------------

enum class TGetter {
  // The plain entries call the As... getter of that name; the last three pass an interval
  // qualifier to the Get... functions.
  String,
  Bytes,
  Boolean,
  SmallInt,
  Integer,
  LargeInt,
  // Read as a whole number of ten-thousandths: 1.5 comes back as 15000.
  Currency,
  Double,
  Date,
  Time,
  TimeStamp,
  // A count of days from 1899-12-30 with the time of day as the fraction, so 1899-12-31 12:00 is
  // 1.5.
  DateTime,
  // A number of months: 1-02 gives 14.
  YearMonth,
  // A number of milliseconds: one day and two hours give 93600000.
  DayTime,
  YearMonthOfYear,  // GetYearMonthInterval(Year)
  DayTimeOfHour,    // GetDayTimeInterval(Hour)
  // A qualifier with two fields. A plain number cannot say which field it fills, so the Integer 5
  // is refused here but accepted for Hour.
  DayTimeOfDayToHour,
};

// Turns the result of any getter into text, so that one table can hold results of all types next
// to error messages. Exceptions pass through to GetterMatrix, which puts their message in place of
// the result.
std::u16string Read(const TCVNValue& value, TGetter getter) {
  switch (getter) {
    case TGetter::String:
      return value.AsString();
    case TGetter::Bytes:
      return BytesToHexString(value.AsBytes());
    case TGetter::Boolean:
      return BooleanToString(value.AsBoolean());
    case TGetter::SmallInt:
      return IntegerToString(value.AsSmallInt());
    case TGetter::Integer:
      return IntegerToString(value.AsInteger());
    case TGetter::LargeInt:
      return LargeIntToString(value.AsLargeInt());
    case TGetter::Currency:
      // The raw ten-thousandths are printed, not a decimal text, so rounding at the fourth place
      // shows up in the expected value.
      return LargeIntToString(value.AsCurrency());
    case TGetter::Double:
      return FloatToSQL(value.AsDouble());
    case TGetter::Date:
      return DateToString(value.AsDate());
    case TGetter::Time:
      return TimeToString(value.AsTime());
    case TGetter::TimeStamp:
      return TimeStampToString(value.AsTimeStamp());
    case TGetter::DateTime:
      return FloatToSQL(value.AsDateTime());
    case TGetter::YearMonth:
      return IntegerToString(value.AsYearMonthInterval());
    case TGetter::DayTime:
      return LargeIntToString(value.AsDayTimeInterval());
    case TGetter::YearMonthOfYear:
      return IntegerToString(value.GetYearMonthInterval(CVN_INTERVAL_YEAR));
    case TGetter::DayTimeOfHour:
      return LargeIntToString(value.GetDayTimeInterval(CVN_INTERVAL_HOUR));
    case TGetter::DayTimeOfDayToHour:
      return LargeIntToString(value.GetDayTimeInterval(CVN_INTERVAL_DAY_TO_HOUR));
  }
  // Reached only by a number outside the enumeration. No row expects "?", so such a getter would
  // fail its row.
  return u"?";
}

struct TGetterCase {
  TTypeShape source;
  const char16_t* text;  // the source's text form (hexadecimal for bytes)
  TGetter getter;
  const char16_t* expected;  // the result as text, or the error message
};

// For each row the source is built from text, read through one getter, and the result or error
// message is compared as text. A range error in this direction names the source's type, since the
// source is the value that reports it.
TEST(TCVNValueConversion, GetterMatrix) {
  // Some rows traced: the text 1.00006 is 10000.6 ten-thousandths and rounds to 10001. Float to
  // SmallInt cuts toward zero before the range check, so 32767.9 fits. With the Hour qualifier 5
  // becomes 5 * 3600000 = 18000000 ms; with Year it becomes 60 months. A qualifier also drops what
  // is smaller than its unit: 14 months read as years give 12, and 25:01:01 read as hours gives
  // 90000000. Bytes are stored low byte first, so the Decimal 1.5, 15000 or 0x3A98, starts with 98
  // 3A. Day number 1 is 0001-01-01.
  const TGetterCase cases[] = {
      // Text is parsed by the reader of the target.
      {kVarChar, u"12", TGetter::SmallInt, u"12"},
      {kVarChar, u"40000", TGetter::SmallInt,
       u"An error occurred with the value 40000 (The value is out of the range of permissible values for the "
       u"VarChar type)"},
      {kVarChar, u"1e3", TGetter::SmallInt,
       u"An error occurred with the value 1e3 (A conversion error occurred with the value)"},
      {kVarChar, u" 7", TGetter::Integer,
       u"An error occurred with the value  7 (A conversion error occurred with the value)"},
      {kVarChar, u"99999999999999999999", TGetter::LargeInt,
       u"An error occurred with the value 99999999999999999999 (A conversion error occurred with the value)"},
      {kVarChar, u"-9223372036854775808", TGetter::LargeInt, u"-9223372036854775808"},
      {kVarChar, u"1.00006", TGetter::Currency, u"10001"},
      {kVarChar, u" 2.5 ", TGetter::Double, u"2.5"},
      {kVarChar, u"1E", TGetter::Double,
       u"An error occurred with the value 1E (A conversion error occurred with the value)"},
      {kVarChar, u"true", TGetter::Boolean, u"TRUE"},
      {kVarChar, u"yes", TGetter::Boolean,
       u"An error occurred with the value yes (A conversion error occurred with the value)"},
      {kVarChar, u"2020-7-4", TGetter::Date, u"2020-07-04"},
      {kVarChar, u"10:30 PM", TGetter::Time, u"22:30"},
      {kVarChar, u"2021-05-01 13:00", TGetter::TimeStamp, u"2021-05-01 13:00"},
      {kVarChar, u"1899-12-31 12:00", TGetter::DateTime, u"1.5"},
      {kVarChar, u"1-02", TGetter::YearMonth, u"14"},
      {kVarChar, u"1 02:00:00.000", TGetter::DayTime, u"93600000"},
      {kVarChar, u"3", TGetter::DayTimeOfHour, u"10800000"},
      {kClob, u"42", TGetter::Integer, u"42"},
      {kVarChar, u"ab", TGetter::Bytes, u"61006200"},
      // Numbers.
      {kFloat, u"3E9", TGetter::Integer,
       u"An error occurred with the value 3000000000 (The value is out of the range of permissible values "
       u"for "
       u"the Float type)"},
      {kFloat, u"3E9", TGetter::LargeInt, u"3000000000"},
      {kFloat, u"32767.9", TGetter::SmallInt, u"32767"},
      {kFloat, u"-32768.9", TGetter::SmallInt, u"-32768"},
      {kFloat, u"1E300", TGetter::LargeInt,
       u"An error occurred with the value 1E300 (The value is out of the range of permissible values for the "
       u"Float type)"},
      {kFloat, u"NAN", TGetter::Integer,
       u"An error occurred with the value NAN (A conversion error occurred with the value)"},
      {kFloat, u"NAN", TGetter::Boolean, u"TRUE"},
      {kFloat, u"1.23456", TGetter::Currency, u"12346"},
      {kFloat, u"0.00005", TGetter::Currency, u"0"},  // ties to even
      {kFloat, u"0.00025", TGetter::Currency, u"2"},
      {kFloat, u"-0.5", TGetter::Boolean, u"TRUE"},
      {kDecimal4, u"-1.5", TGetter::SmallInt, u"-1"},
      {kDecimal4, u"1.5", TGetter::Double, u"1.5"},
      {kDecimal4, u"1.5", TGetter::Bytes, u"983A000000000000"},
      {kDecimal4, u"0", TGetter::Boolean, u"FALSE"},
      {kBoolean, u"TRUE", TGetter::Currency, u"10000"},
      {kBoolean, u"TRUE", TGetter::Bytes, u"01"},
      {kSmallInt, u"-2", TGetter::Bytes, u"FEFF"},
      {kInteger, u"-2", TGetter::SmallInt, u"-2"},
      {kInteger, u"70000", TGetter::SmallInt,
       u"An error occurred with the value 70000 (The value is out of the range of permissible values for the "
       u"Integer type)"},
      {kBigInt, u"9223372036854775807", TGetter::Currency,
       u"An error occurred with the value 9223372036854775807 (The value is out of the range of permissible "
       u"values for the BigInt type)"},
      {kInteger, u"5", TGetter::DayTime, u"432000000"},
      {kInteger, u"5", TGetter::DayTimeOfHour, u"18000000"},
      {kInteger, u"5", TGetter::YearMonthOfYear, u"60"},
      {kInteger, u"5", TGetter::DayTimeOfDayToHour,
       u"An error occurred with the value 5 (A conversion error occurred with the value)"},
      {kInteger, u"5", TGetter::Date,
       u"An error occurred with the value 5 (A conversion error occurred with the value)"},
      {kInteger, u"7", TGetter::String, u"7"},
      // Dates and times.
      {kDate, u"2021-05-01", TGetter::Integer, u"737911"},
      {kDate, u"2021-05-01", TGetter::LargeInt,
       u"An error occurred with the value 2021-05-01 (A conversion error occurred with the value)"},
      {kDate, u"2021-05-01", TGetter::TimeStamp, u"2021-05-01 00:00"},
      {kDate, u"1899-12-30", TGetter::DateTime, u"0"},
      {kTime, u"12:00", TGetter::DateTime, u"0.5"},
      {kTime, u"12:00", TGetter::TimeStamp, u"0000-00-00 12:00"},
      {kTimeStamp, u"2021-05-01 13:00", TGetter::Date, u"2021-05-01"},
      {kTimeStamp, u"2021-05-01 13:00", TGetter::Time, u"13:00"},
      {kTimeStamp, u"1899-12-31 06:00", TGetter::DateTime, u"1.25"},
      // Intervals.
      {kYearToMonth, u"1-02", TGetter::Integer,
       u"An error occurred with the value 1-02 (A conversion error occurred with the value)"},
      {kYear, u"2", TGetter::Integer, u"2"},
      {kMonth, u"14", TGetter::YearMonthOfYear, u"12"},
      {kYearToMonth, u"1-02", TGetter::String, u"1-02"},
      {kHourToSecond, u"25:01:01", TGetter::DayTimeOfHour, u"90000000"},
      {kHourToSecond, u"25:01:01", TGetter::LargeInt,
       u"An error occurred with the value 25:01:01 (A conversion error occurred with the value)"},
      {kHour, u"25", TGetter::LargeInt, u"25"},
      {kHour, u"25", TGetter::YearMonth,
       u"An error occurred with the value 25 (A conversion error occurred with the value)"},
      // Bytes: only a fixed Byte of the representation's size converts.
      {FixedByte(4), u"01000000", TGetter::Integer, u"1"},
      {FixedByte(4), u"01000000", TGetter::Date, u"0001-01-01"},
      {VarByte(4), u"01000000", TGetter::Integer,
       u"An error occurred with the value 01000000 (A conversion error occurred with the value)"},
      {FixedByte(2), u"FEFF", TGetter::SmallInt, u"-2"},
      {FixedByte(1), u"02", TGetter::Boolean, u"TRUE"},
      {FixedByte(8), u"000000000000F83F", TGetter::Double, u"1.5"},
      {FixedByte(8), u"0100000000000000", TGetter::DayTimeOfHour, u"0"},
      {kBlob, u"0E000000", TGetter::YearMonthOfYear, u"12"},
      {kBlob, u"0E000000", TGetter::DayTimeOfHour,
       u"An error occurred with the value 0E000000 (A conversion error occurred with the value)"},
      {kBlob, u"00FF", TGetter::String, u"00FF"},
  };
  for (const TGetterCase& c : cases) {
    auto value = MakeValue(c.source, c.text);
    std::u16string actual;
    try {
      // The conversion is the only call inside the try block, so an error while building the
      // source is not mistaken for the expected message.
      actual = Read(*value, c.getter);
    } catch (const ECVNException& e) {
      EXPECT_EQ(e.ErrorCode(), 1011);
      actual = e.ErrorMsg();
    }
    // Both sides are turned to UTF-8 so that a mismatch prints as readable text. The getter
    // appears as its position in TGetter, counted from 0.
    EXPECT_EQ(U8(actual), U8(c.expected)) << "source " << U8(c.text) << " type " << c.source.DataType
                                          << " getter " << static_cast<int>(c.getter);
  }
}

// ---- Setters (through Assign) ------------------------------------------------------------

struct TAssignCase {
  TTypeShape source;
  const char16_t* text;
  TTypeShape target;
  const char16_t* expected;  // the target's text, or the error message
};

// Each row assigns a source to a fresh target and reads the target back as text. Unlike the
// getters, a range error here names the target's type and may quote the content the target had,
// which is 0 or 0.0000 for a new number.
TEST(TCVNValueConversion, AssignMatrix) {
  // Some rows traced: the text 1.005 is read exactly and rounds up to 1.01, while the Float 1.005
  // is a double just below that number and gives 1.00. Text assigned to VarByte is copied as
  // UTF-16 bytes, so "0A0B" starts with 30 00 41 00; SetAsString would parse it as hexadecimal
  // instead. A Boolean target takes only numbers above 0 as TRUE, so -1 gives FALSE, although the
  // getter reads the Float -0.5 as TRUE. The BigInt 5 becomes 5 ms in a TimeStamp. The interval
  // 1-02 is stored as 14, bytes 0E 00 00 00.
  const TAssignCase cases[] = {
      // Text into other types is parsed; out of range names the target as it stands.
      {kVarChar, u"12", kSmallInt, u"12"},
      {kVarChar, u"40000", kSmallInt,
       u"An error occurred with the value 0 (The value is out of the range of permissible values for the "
       u"SmallInt type)"},
      {kVarChar, u"1e3", kSmallInt,
       u"An error occurred with the value 1e3 (A conversion error occurred with the value 1e3)"},
      {kVarChar, u"1.005", Decimal(2), u"1.01"},
      {kVarChar, u"2", kYear, u"2"},
      {kVarChar, u"0A0B", kVarByte, u"3000410030004200"},  // unparsed: the characters' bytes
      {kVarChar, u"hello", kClob, u"hello"},
      {kVarChar, u"x", kDate,
       u"An error occurred with the value x (A conversion error occurred with the value x)"},
      {kClob, u"42", kInteger, u"42"},
      {kClob, u"hello", VarChar(10), u"hello"},
      {kClob, u"6869", kVarByte, u"3600380036003900"},
      // Numbers into numbers: range checks after truncation toward zero.
      {kInteger, u"70000", kSmallInt,
       u"An error occurred with the value 0 (The value 70000 is out of the range of permissible values for "
       u"the "
       u"SmallInt type)"},
      {kFloat, u"3E9", kInteger,
       u"An error occurred with the value 0 (The value 3000000000 is out of the range of permissible values "
       u"for "
       u"the Integer type)"},
      {kFloat, u"3E9", kBigInt, u"3000000000"},
      {kFloat, u"32767.9", kSmallInt, u"32767"},
      {kFloat, u"-32768.9", kSmallInt, u"-32768"},
      {kFloat, u"1.005", Decimal(2), u"1.00"},
      {kFloat, u"1E300", kDecimal4,
       u"An error occurred with the value 0.0000 (The value 1E300 is out of the range of permissible values "
       u"for "
       u"the Decimal type)"},
      {kFloat, u"NAN", kInteger,
       u"An error occurred with the value NAN (A conversion error occurred with the value NAN)"},
      {kFloat, u"NAN", kBoolean, u"TRUE"},
      {kFloat, u"1.5", kVarChar, u"1.5"},
      {kDecimal4, u"12.5", kVarChar, u"12.5"},
      {kDecimal4, u"-70000.5", kSmallInt,
       u"An error occurred with the value 0 (The value -70000 is out of the range of permissible values for "
       u"the "
       u"SmallInt type)"},
      {kDecimal4, u"0.5", kBoolean, u"TRUE"},
      {kDecimal4, u"2.5", kFloat, u"2.5"},
      {kBigInt, u"9223372036854775807", kDecimal4,
       u"An error occurred with the value 0.0000 (The value 9223372036854775807 is out of the range of "
       u"permissible values for the Decimal type)"},
      {kBigInt, u"5", kTimeStamp, u"0000-00-00 00:00:00.005"},
      {kBigInt, u"-1", kTimeStamp,
       u"An error occurred with the value -1 (A conversion error occurred with the value -1)"},
      {kInteger, u"-1", kBoolean, u"FALSE"},
      {kInteger, u"2", kBoolean, u"TRUE"},
      {kBoolean, u"TRUE", kInteger, u"1"},
      {kBoolean, u"TRUE", kDate,
       u"An error occurred with the value TRUE (A conversion error occurred with the value TRUE)"},
      {kInteger, u"-5", kDate,
       u"An error occurred with the value -5 (A conversion error occurred with the value -5)"},
      {kInteger, u"737911", kDate, u"2021-05-01"},
      {kSmallInt, u"5", kDate,
       u"An error occurred with the value 5 (A conversion error occurred with the value 5)"},
      {kInteger, u"2", kYear, u"2"},
      {kInteger, u"5", kYearToMonth,
       u"An error occurred with the value 0-00 (A conversion error occurred with the value)"},
      {kInteger, u"5", kDay, u"5"},
      {kBigInt, u"3000000000", kMonth,
       u"An error occurred with the value 0 (The value 3000000000 is out of the range of permissible values "
       u"for "
       u"the Interval Month type)"},
      // Dates and times.
      {kDate, u"2021-05-01", kTimeStamp, u"2021-05-01 00:00"},
      {kDate, u"2021-05-01", kInteger,
       u"An error occurred with the value 2021-05-01 (A conversion error occurred with the value "
       u"2021-05-01)"},
      {kDate, u"2021-05-01", kVarChar, u"2021-05-01"},
      {kTimeStamp, u"2021-05-01 13:00", kDate, u"2021-05-01"},
      {kTimeStamp, u"2021-05-01 13:00", kTime, u"13:00"},
      {kTimeStamp, u"2021-05-01 13:00", kBigInt,
       u"An error occurred with the value 2021-05-01 13:00 (A conversion error occurred with the value "
       u"2021-05-01 13:00)"},
      // Intervals carry their qualifier into the target.
      {kYearToMonth, u"1-02", kInteger,
       u"An error occurred with the value 1-02 (A conversion error occurred with the value 1-02)"},
      {kYear, u"2", kInteger, u"2"},
      {kYearToMonth, u"1-02", kVarChar, u"1-02"},
      {kHourToSecond, u"25:01:01", kVarChar, u"25:01:01"},
      {kHour, u"5", kBigInt, u"5"},
      {kDay, u"3", kSmallInt, u"3"},
      {kDayToHour, u"1 02", kYearToMonth,
       u"An error occurred with the value 1 2:00:00.000 (A conversion error occurred with the value 1 "
       u"2:00:00.000)"},
      {kYearToMonth, u"1-02", kVarByte, u"0E000000"},
      // Bytes.
      {FixedByte(4), u"01000000", kInteger, u"1"},
      {VarByte(2), u"0102", kInteger,
       u"An error occurred with the value 0102 (A conversion error occurred with the value 0102)"},
      {kVarByte, u"0102", kBlob, u"0102"},
      {kVarByte, u"6100", kVarChar, u"a"},
      {kBlob, u"0102", kVarByte, u"0102"},
      {kBlob, u"0102", kInteger,
       u"An error occurred with the value 0 (A conversion error occurred with the value 0)"},
      {kInteger, u"1", FixedByte(4), u"01000000"},
      {kInteger, u"1", FixedByte(2),
       u"An error occurred with the value 1 (A conversion error occurred with the value 1)"},
  };
  for (const TAssignCase& c : cases) {
    auto source = MakeValue(c.source, c.text);
    // Built without text, so the target starts as NULL. The check in the handler relies on this:
    // it shows that the failed call itself cleared the flag.
    auto target = MakeValue(c.target);
    std::u16string actual;
    try {
      target->Assign(*source);
      // Reading back is inside the try block too, so an error raised by AsString would also be
      // taken as the row's result.
      actual = target->AsString();
    } catch (const ECVNException& e) {
      EXPECT_EQ(e.ErrorCode(), 1011);
      actual = e.ErrorMsg();
      EXPECT_FALSE(target->Null()) << "a failing setter has marked the value not null";
    }
    EXPECT_EQ(U8(actual), U8(c.expected))
        << "source " << U8(c.text) << " type " << c.source.DataType << " target " << c.target.DataType;
  }
}

// A refused setter must leave the old content readable, for a range error as well as for text that
// does not parse. 70000 is above the SmallInt limit of 32767, and 12 has to survive both attempts.
TEST(TCVNValueConversion, FailingSetterKeepsTheStoredValue) {
  auto value = MakeValue(kSmallInt, u"12");
  EXPECT_NE(ErrorOf([&] { value->SetAsInteger(70000); }), u"<no error>");
  EXPECT_EQ(value->AsSmallInt(), 12);
  EXPECT_NE(ErrorOf([&] { value->SetAsString(u"abc"); }), u"<no error>");
  EXPECT_EQ(value->AsSmallInt(), 12);
  // The error names the text that did not convert, not what the value held.
  auto date = MakeValue(kDate, u"2021-05-01");
  // Here the message quotes the refused -5 even though the value holds a valid date.
  EXPECT_EQ(ErrorOf([&] { date->SetAsInteger(-5); }),
            u"An error occurred with the value -5 (A conversion error occurred with the value -5)");
  EXPECT_EQ(date->AsString(), u"2021-05-01");
  auto integer = MakeValue(kInteger, u"7");
  EXPECT_EQ(ErrorOf([&] { integer->SetAsString(u"abc"); }),
            u"An error occurred with the value abc (A conversion error occurred with the value abc)");
}

// Day numbers, times and timestamps outside the valid dates are refused with
// the range error, whatever the value's type, and the value stays as it was;
// the bounds themselves are taken.
TEST(TCVNValueConversion, DateAndTimeNumbersOutsideTheValidRangeAreRefused) {
  // A timestamp is the day number times the milliseconds of a day plus the time of day, so this is
  // the last millisecond of MaxDate. MaxDate is widened first because the product does not fit in
  // 32 bits.
  const int64_t lastMs = (int64_t{MaxDate} + 1) * MSecsPerDay - 1;
  struct TCase {
    // The setter is stored as a callable so that each case can be run against values of several
    // types. Some of the lambdas hold lastMs by reference and must not outlive this test.
    std::function<void(TCVNValue&)> set;
    bool valid;
  };
  // The cases sit right at the bounds: the first and last valid day, the last millisecond of a day
  // and the one after it, and the milliseconds just before the first and just after the last valid
  // timestamp.
  const TCase cases[] = {
      {[](TCVNValue& v) { v.SetAsDate(0); }, false},
      {[](TCVNValue& v) { v.SetAsDate(-5); }, false},
      {[](TCVNValue& v) { v.SetAsDate(MaxDate + 1); }, false},
      {[](TCVNValue& v) { v.SetAsDate(MaxDate); }, true},
      {[](TCVNValue& v) { v.SetAsDate(MinDate); }, true},
      {[](TCVNValue& v) { v.SetAsTime(-1); }, false},
      {[](TCVNValue& v) { v.SetAsTime(MSecsPerDay); }, false},
      {[](TCVNValue& v) { v.SetAsTime(MSecsPerDay - 1); }, true},
      {[](TCVNValue& v) { v.SetAsTimeStamp(int64_t{MinDate} * MSecsPerDay - 1); }, false},
      {[&](TCVNValue& v) { v.SetAsTimeStamp(lastMs + 1); }, false},
      {[&](TCVNValue& v) { v.SetAsTimeStamp(lastMs); }, true},
  };
  // kVarChar is included to show that the range check belongs to the setters and does not depend
  // on the value having a date or time type.
  for (const TTypeShape& shape : {kDate, kTime, kTimeStamp, kVarChar}) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      // A new value for each case keeps the NULL check below meaningful; a reused one could have
      // been filled by an earlier valid case.
      auto value = MakeValue(shape);
      const std::u16string error = ErrorOf([&] { cases[i].set(*value); });
      // Not every setter suits every type, so a valid number may still raise. Only the word
      // "range" in the message would show that a bound was drawn too tightly.
      if (cases[i].valid) {
        // A valid number either converts or is a conversion error of the type pair.
        EXPECT_EQ(error.find(u"range"), std::u16string::npos) << i;
      } else {
        EXPECT_NE(error.find(u"is out of the range of permissible values"), std::u16string::npos) << i;
        // The refusal comes before the value is touched, so it stays NULL. The conversion errors
        // in AssignMatrix differ: there the target is no longer NULL after the failure.
        EXPECT_TRUE(value->Null()) << i;
      }
    }
  }
}

// Date, time, timestamp and interval texts whose numbers pass 64 bits are
// refused like any other bad text: the value's own conversion error.
TEST(TCVNValueConversion, DateAndTimeTextsRaiseOnlyTheValueError) {
  // Twenty digits, above the largest signed 64-bit number 9223372036854775807. The cases put it
  // into different fields, so each part of the text has to be read with an overflow check.
  const std::u16string huge = u"12345678901234567890";
  const std::pair<TTypeShape, std::u16string> cases[] = {
      {kDate, huge + u"-01-01"},
      {kDate, u"2021-" + huge + u"-01"},
      {kTime, huge + u":00"},
      {kTime, u"10:" + huge},
      {kTimeStamp, huge + u"-01-01 10:00"},
      {kTimeStamp, u"2021-01-01 " + huge + u":00"},
      {kYearToMonth, huge + u"-01"},
      {kHourToSecond, u"1:" + huge + u":00"},
  };
  for (const auto& [shape, text] : cases) {
    auto value = MakeValue(shape);
    // The full message is compared, so an error raised by the number reader itself, with other
    // wording, would not pass.
    EXPECT_EQ(ErrorOf([&] { value->SetAsString(text); }),
              u"An error occurred with the value " + text + u" (A conversion error occurred with the value " +
                  text + u")");
  }
  // The reader that reports by return value must give false here and not raise. The two checks
  // after it must also refuse the number, although it consists of digits only: being an integer
  // text includes fitting the type.
  int32_t date = 0;
  EXPECT_FALSE(TryStringToDate(huge + u"-01-01", date));
  EXPECT_FALSE(IsIntegerString(huge));
  EXPECT_FALSE(IsLargeIntString(huge));
}

// The largest decimal rounds up past the 64-bit range at three places: every
// way into a Decimal(3) reports that as the engine's range error.
TEST(TCVNValueConversion, DecimalRoundedPastItsRangeIsARangeError) {
  // Rounding 922337203685477.5807 to three places gives 922337203685477.581, or
  // 9223372036854775810 ten-thousandths, which is 3 more than 64 bits can hold. Unchecked
  // arithmetic would overflow here.
  constexpr int64_t kLargest = INT64_MAX;  // 922337203685477.5807
  const std::u16string expected =
      u"An error occurred with the value 0.000 (The value 922337203685477.5807 is out of "
      u"the range of permissible values for the Decimal type)";
  // One target serves all the attempts. That works because each refusal leaves it at 0.000, the
  // content the expected message quotes.
  auto target = MakeValue(Decimal(3));
  EXPECT_EQ(ErrorOf([&] { target->SetAsCurrency(kLargest); }), expected);
  EXPECT_EQ(ErrorOf([&] { target->SetAsString(u"922337203685477.5807"); }), expected);
  // A Decimal with four places needs no rounding, so the source can hold the largest value and
  // pass it on through Assign, raw bytes and a stream.
  auto source = MakeValue(kDecimal4);
  source->SetAsCurrency(kLargest);
  EXPECT_EQ(ErrorOf([&] { target->Assign(*source); }), expected);
  uint8_t raw[8];
  ASSERT_TRUE(source->SaveRaw(raw));
  // SetAsBytes quotes the bytes in hexadecimal, low byte first, so its message differs from the
  // others. LoadRaw gets the same eight bytes but reports the decimal number.
  EXPECT_EQ(ErrorOf([&] { target->SetAsBytes(raw); }),
            u"An error occurred with the value 0.000 (The value FFFFFFFFFFFFFF7F is out of the range "
            u"of permissible values for the Decimal type)");
  EXPECT_EQ(ErrorOf([&] { target->LoadRaw(raw); }), expected);
  TCVNMemoryStream stream(csUnicode);
  source->Save(stream);
  // Saving leaves the position behind the written data, so the stream has to be set back to its
  // start before Load can read it.
  stream.SetPosition(0);
  EXPECT_EQ(ErrorOf([&] { target->Load(stream); }), expected);
}

// Calls the setters directly, without Assign, to reach cases the matrix cannot express: byte
// arrays of a wrong length, ANSI strings, explicit interval qualifiers and streams. Some values
// are used again further down, so the order of the steps matters.
TEST(TCVNValueConversion, DirectSetters) {
  // Hexadecimal text into bytes; a bad pair is a conversion error, not a crash.
  auto bytes = MakeValue(kVarByte);
  // Unlike text assigned from a VarChar, a string set directly on a byte value is parsed as
  // hexadecimal. Lower-case digits are accepted and come back in upper case.
  bytes->SetAsString(u"0A0b");
  EXPECT_EQ(bytes->AsString(), u"0A0B");
  EXPECT_EQ(ErrorOf([&] { bytes->SetAsString(u"GZ"); }),
            u"An error occurred with the value GZ (A conversion error occurred with the value GZ)");
  // An odd number of digits leaves the last one without a partner, which is refused like the
  // invalid digits above.
  EXPECT_EQ(ErrorOf([&] { bytes->SetAsString(u"ABC"); }),
            u"An error occurred with the value ABC (A conversion error occurred with the value ABC)");
  // Too few bytes for the representation are refused.
  auto integer = MakeValue(kInteger);
  const uint8_t two[] = {1, 2};
  EXPECT_EQ(ErrorOf([&] { integer->SetAsBytes(two); }),
            u"An error occurred with the value 0102 (A conversion error occurred with the value 0102)");
  // An Integer takes four bytes. Two are refused, but of five the first four give 1 and the
  // trailing 9 is ignored.
  const uint8_t five[] = {1, 0, 0, 0, 9};
  integer->SetAsBytes(five);
  EXPECT_EQ(integer->AsInteger(), 1);
  // Storing a number into a Boolean needs more than 0.
  auto boolean = MakeValue(kBoolean);
  // NaN must give TRUE although NaN > 0 is false, so replacing the rule with a plain greater-than
  // test would break the last pair.
  for (const auto& [number, expected] : {std::pair{-1.0, false}, {0.0, false}, {0.5, true}, {NAN, true}}) {
    boolean->SetAsDouble(number);
    EXPECT_EQ(boolean->AsBoolean(), expected) << number;
  }
  // The argument counts ten-thousandths, so this is -1 and not above 0.
  boolean->SetAsCurrency(-10000);
  EXPECT_FALSE(boolean->AsBoolean());
  // Decimals.
  auto decimal = MakeValue(Decimal(2));
  decimal->SetAsCurrency(12345);  // 1.2345
  EXPECT_EQ(decimal->AsString(), u"1.23");
  decimal->SetAsLargeInt(-3);
  EXPECT_EQ(decimal->AsString(), u"-3.00");
  // INT64_MAX / 1000 is 9223372036854775, about ten times the largest whole number a Decimal can
  // hold, since storing it multiplies by 10000. The message still quotes -3.00 from the step
  // before.
  EXPECT_EQ(ErrorOf([&] { decimal->SetAsLargeInt(INT64_MAX / 1000); }),
            u"An error occurred with the value -3.00 (The value 9223372036854775 is out of the range of "
            u"permissible values for the Decimal type)");
  // Unicode text stays UTF-16 in a Unicode value.
  auto text = MakeValue(kVarChar);
  text->SetAsUnicodeString(u"\u4e2d\u00e9");
  EXPECT_EQ(text->AsUnicodeString(), u"\u4e2d\u00e9");
  auto ansi = MakeValue(kVarChar, csAnsi);
  ansi->SetAsUnicodeString(u"\u00e9\u4e2d");
  // The ANSI character set has a code for the accented letter but none for the Chinese one, which
  // is stored as a question mark.
  EXPECT_EQ(ansi->AsAnsiString(), "\xe9?");
  ansi->SetAsAnsiString("\xe9t\xe9");
  EXPECT_EQ(ansi->AsUnicodeString(), u"\u00e9t\u00e9");
  auto fromAnsi = MakeValue(kInteger);
  fromAnsi->SetAsAnsiString("42");
  EXPECT_EQ(fromAnsi->AsInteger(), 42);
  EXPECT_EQ(fromAnsi->AsAnsiString(), "42");
  // Intervals with an explicit qualifier.
  auto hours = MakeValue(kBigInt);
  // 90061001 ms are 25 hours, 1 minute and 1.001 seconds. Only the whole hours reach the BigInt.
  hours->SetDayTimeInterval(90061001, CVN_INTERVAL_HOUR);
  EXPECT_EQ(hours->AsLargeInt(), 25);
  auto days = MakeValue(kInteger);
  days->SetDayTimeInterval(3 * int64_t{MSecsPerDay}, CVN_INTERVAL_DAY);
  EXPECT_EQ(days->AsInteger(), 3);
  // Day to hour has two fields, so there is no single number to store in an Integer, whatever the
  // interval's length.
  EXPECT_EQ(ErrorOf([&] { days->SetDayTimeInterval(1, CVN_INTERVAL_DAY_TO_HOUR); }),
            u"An error occurred with the value 0 0:00:00.001 (A conversion error occurred with the value 0 "
            u"0:00:00.001)");
  auto years = MakeValue(kInteger);
  // 30 months are 2 years and 6 months. The Year qualifier keeps the 2, while the text value below
  // keeps both parts as 2-06.
  years->SetYearMonthInterval(30, CVN_INTERVAL_YEAR);
  EXPECT_EQ(years->AsInteger(), 2);
  auto text2 = MakeValue(kVarChar);
  text2->SetYearMonthInterval(30, CVN_INTERVAL_YEAR_TO_MONTH);
  EXPECT_EQ(text2->AsString(), u"2-06");
  // A BLOB takes a whole stream; anything else refuses it.
  TCVNMemoryStream stream(csUnicode);
  stream.WriteInteger(7);
  auto blob = MakeValue(kBlob);
  // The stream is not set back after the write, yet the BLOB receives all four bytes: SetAsBlob
  // takes the content from the start, not from the current position.
  blob->SetAsBlob(stream);
  EXPECT_EQ(blob->AsString(), u"07000000");
  // The same address shows that AsBlob hands out the value's own stream and not a copy.
  EXPECT_EQ(&blob->AsBlob(), blob->GetRawStream());
  // The 1 quoted in both messages is what the Integer kept from the five-byte array above.
  EXPECT_EQ(ErrorOf([&] { integer->SetAsBlob(stream); }),
            u"An error occurred with the value 1 (A conversion error occurred with the value 1)");
  EXPECT_EQ(ErrorOf([&] { integer->AsBlob(); }),
            u"An error occurred with the value 1 (A conversion error occurred with the value)");
}

// A Time has no date, so Assign fills in the current day. The getter in GetterMatrix does not do
// this: there 12:00 read as a timestamp has the date 0000-00-00.
TEST(TCVNValueConversion, TimeIntoTimestampTakesToday) {
  auto time = MakeValue(kTime, u"10:00");
  auto timeStamp = MakeValue(kTimeStamp);
  // The day is read before and after the assignment and either is accepted, so the test also
  // passes when midnight falls between the calls.
  const int32_t before = CurrentDate(false);
  timeStamp->Assign(*time);
  const int32_t after = CurrentDate(false);
  const int32_t day = TimeStampToDate(timeStamp->AsTimeStamp());
  EXPECT_TRUE(day == before || day == after);
  EXPECT_EQ(TimeStampToTime(timeStamp->AsTimeStamp()), 10 * MSecsPerHour);
}

// ---- Variants ------------------------------------------------------------------------------

TEST(TCVNValueConversion, VariantsByTypeCode) {
  // The kind of variant follows the type of the value: intervals give their number of months, 14
  // for 1-02, decimals give ten-thousandths and dates give days from 1899-12-30. NULL and a value
  // without a type both give the Null variant.
  EXPECT_TRUE(MakeValue(kInteger)->AsVariant().IsNull());
  EXPECT_EQ(MakeValue(kInteger, u"7")->AsVariant(), TCVNVariant::FromInteger(7));
  EXPECT_EQ(MakeValue(kYearToMonth, u"1-02")->AsVariant(), TCVNVariant::FromInteger(14));
  EXPECT_EQ(MakeValue(kSmallInt, u"7")->AsVariant(), TCVNVariant::FromSmallInt(7));
  EXPECT_EQ(MakeValue(kBigInt, u"7")->AsVariant(), TCVNVariant::FromInt64(7));
  EXPECT_EQ(MakeValue(kDecimal4, u"1.5")->AsVariant(), TCVNVariant::FromCurrency(15000));
  EXPECT_EQ(MakeValue(kClob, u"ab")->AsVariant(), TCVNVariant::FromString(u"ab"));
  EXPECT_EQ(MakeValue(kBlob, u"0102")->AsVariant(), TCVNVariant::FromBytes({1, 2}));
  EXPECT_EQ(MakeValue(kDate, u"1899-12-31")->AsVariant(), TCVNVariant::FromDateTime(1.0));
  EXPECT_EQ(MakeValue(TTypeShape{})->AsVariant(), TCVNVariant::Null());

  struct Case {
    TTypeShape target;
    TCVNVariant variant;
    const char16_t* expected;
  };
  // Some rows traced: 1.5 days from 1899-12-30 is noon on 1899-12-31. A Unicode string fills a
  // VarByte with two bytes per character, 61 00 62 00, an ANSI string with one, 61 62. The Word
  // 65535 exceeds the SmallInt limit of 32767. A single byte is too short for an Integer. An
  // unsigned 64-bit variant is refused even for the value 1, and its message has no text for the
  // number.
  const Case cases[] = {
      {kInteger, TCVNVariant::FromByte(200), u"200"},
      {kSmallInt, TCVNVariant::FromShortInt(-3), u"-3"},
      {kBigInt, TCVNVariant::FromLongWord(4000000000u), u"4000000000"},
      {kSmallInt, TCVNVariant::FromWord(65535),
       u"An error occurred with the value 0 (The value 65535 is out of the range of permissible values for "
       u"the "
       u"SmallInt type)"},
      {kFloat, TCVNVariant::FromSingle(0.5f), u"0.5"},
      {kTimeStamp, TCVNVariant::FromDouble(1.5), u"1899-12-31 12:00"},
      {kDate, TCVNVariant::FromDateTime(2.0), u"1900-01-01"},
      {kDecimal4, TCVNVariant::FromCurrency(15000), u"1.5000"},
      {kVarChar, TCVNVariant::FromBoolean(true), u"TRUE"},
      {kVarChar, TCVNVariant::FromString(u"x", vtOleStr), u"x"},
      {kVarByte, TCVNVariant::FromString(u"ab"), u"61006200"},
      {kVarByte, TCVNVariant::FromAnsiString("ab"), u"6162"},
      {kVarChar, TCVNVariant::FromAnsiString("\xe9"), u"\u00e9"},
      {kBlob, TCVNVariant::FromBytes({9}), u"09"},
      {kInteger, TCVNVariant::FromBytes({9}),
       u"An error occurred with the value 09 (A conversion error occurred with the value)"},
      {kInteger, TCVNVariant::FromUInt64(1),
       u"An error occurred with the value 0 (A conversion error occurred with the value )"},
  };
  // The error code is not checked here; a failing row is recognised by its message alone.
  for (const Case& c : cases) {
    auto value = MakeValue(c.target);
    std::u16string actual;
    try {
      value->SetAsVariant(c.variant);
      actual = value->AsString();
    } catch (const ECVNException& e) {
      actual = e.ErrorMsg();
    }
    EXPECT_EQ(U8(actual), U8(c.expected)) << "variant type " << c.variant.VarType();
  }
  auto value = MakeValue(kInteger, u"1");
  // An empty variant makes the value NULL, just as the Null variant does.
  value->SetAsVariant(TCVNVariant());
  EXPECT_TRUE(value->Null());
  // The value has to hold something again, or the last check would pass merely because of the
  // empty variant before it.
  value->SetAsInteger(1);
  value->SetAsVariant(TCVNVariant::Null());
  EXPECT_TRUE(value->Null());
}

}  // namespace
}  // namespace cvn
