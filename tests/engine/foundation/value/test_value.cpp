// Typed values: null rule, clearing, error texts, assignment, the binary form
// and record buffers.

#include <cmath>
#include <tuple>
#include <vector>

#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/value/cvntextform.h"
#include "tests/engine/foundation/value/value_test_support.h"

namespace cvn {
namespace {

using namespace cvn::test;

// Setting a text ends the null state, and setting null drops the contents for good: when the flag
// is taken back, the text is empty and not the earlier abc.
TEST(TCVNValue, NewValueIsNullAndNullEmptiesIt) {
  auto value = MakeValue(kVarChar);
  EXPECT_TRUE(value->Null());
  EXPECT_FALSE(value->UseDefinedLength());
  EXPECT_EQ(value->DefinedLength(), 0);
  value->SetAsString(u"abc");
  EXPECT_FALSE(value->Null());
  value->SetNull(true);
  EXPECT_TRUE(value->Null());
  value->SetNull(false);
  EXPECT_FALSE(value->Null());
  EXPECT_EQ(value->AsString(), u"");
  EXPECT_TRUE(value->Empty());
}

TEST(TCVNValue, EmptyAndClearByType) {
  // Empty means a length of 0, or a stored value of 0 for types of fixed size. A BLOB with the
  // single byte 00 is therefore not empty, nor is the date 0001-01-01, which is stored as 1,
  // whereas the time 00:00 is stored as 0 and is.
  struct Case {
    TTypeShape shape;
    const char16_t* text;
    bool empty;
  };
  const Case cases[] = {
      {kVarChar, u"", true},
      {kVarChar, u"x", false},
      {kClob, u"", true},
      {kVarByte, u"", true},
      {kBlob, u"00", false},
      {kBoolean, u"FALSE", true},
      {kBoolean, u"TRUE", false},
      {kSmallInt, u"0", true},
      {kInteger, u"-3", false},
      {kBigInt, u"0", true},
      {kFloat, u"0", true},
      {kFloat, u"NAN", false},
      {kDecimal4, u"0.0000", true},
      {kDecimal4, u"0.0001", false},
      {kDate, u"0001-01-01", false},
      {kTime, u"00:00", true},
      {kTimeStamp, u"0001-01-01", false},
      {kYearToMonth, u"0-00", true},
      {kDayToMSecond, u"0 00:00:00.001", false},
  };
  for (const Case& c : cases) {
    auto value = MakeValue(c.shape, c.text);
    EXPECT_EQ(value->Empty(), c.empty) << c.shape.DataType << " " << U8(c.text);
    // Clear must reach the empty state from every case, including the dates, whose first valid day
    // does not count as empty.
    value->Clear();
    EXPECT_FALSE(value->Null()) << "Clear keeps the null flag";
    EXPECT_TRUE(value->Empty()) << c.shape.DataType;
  }
  // A value without a data type has nothing to measure and answers false.
  EXPECT_FALSE(MakeValue(TTypeShape{})->Empty());
}

TEST(TCVNValue, ErrorTextsNameTheValue) {
  // The value holds 12, so the messages show which text leads. For truncation and range errors the
  // flag true puts the held 12 first and the passed text in the brackets; false puts the passed
  // text first. A conversion error leads with the passed text either way, and its flag only
  // decides whether the brackets repeat it.
  auto value = MakeValue(kSmallInt, u"12");
  EXPECT_EQ(ErrorOf([&] { value->RaiseTruncationError(u"abc", true); }),
            u"An error occurred with the value 12 (The value abc would result in truncation)");
  EXPECT_EQ(ErrorOf([&] { value->RaiseTruncationError(u"abc", false); }),
            u"An error occurred with the value abc (The value would result in truncation)");
  EXPECT_EQ(ErrorOf([&] { value->RaiseRangeError(u"70000", true); }),
            u"An error occurred with the value 12 (The value 70000 is out of the range of permissible values "
            u"for the SmallInt type)");
  EXPECT_EQ(
      ErrorOf([&] { value->RaiseRangeError(u"70000", false); }),
      u"An error occurred with the value 70000 (The value is out of the range of permissible values for "
      u"the SmallInt type)");
  EXPECT_EQ(ErrorOf([&] { value->RaiseConversionError(u"x", true); }),
            u"An error occurred with the value x (A conversion error occurred with the value x)");
  EXPECT_EQ(ErrorOf([&] { value->RaiseConversionError(u"x", false); }),
            u"An error occurred with the value x (A conversion error occurred with the value)");
}

// ---- Assignment ----------------------------------------------------------------------

TEST(TCVNValue, AssignDecimalRoundsHalfAwayFromZeroToTheTargetScale) {
  // The source keeps four decimals and the target rounds when it takes the value over. At scale 2,
  // 1.2345 drops 45 of 100 and becomes 1.23, while 1.2350 drops exactly half and moves away from
  // zero to 1.24.
  struct Case {
    const char16_t* source;
    int32_t scale;
    const char16_t* expected;
  };
  const Case cases[] = {
      {u"1.2345", 2, u"1.23"}, {u"1.2345", 0, u"1"},    {u"1.5", 0, u"2"},
      {u"-1.5", 0, u"-2"},     {u"1.2350", 2, u"1.24"}, {u"-1.2350", 2, u"-1.24"},
  };
  for (const Case& c : cases) {
    auto source = MakeValue(kDecimal4, c.source);
    auto target = MakeValue(Decimal(c.scale));
    target->Assign(*source);
    EXPECT_EQ(target->AsString(), c.expected) << U8(c.source) << " scale " << c.scale;
  }
}

TEST(TCVNValue, DecimalTextShowsEveryDecimalOfItsScale) {
  // The text is padded to the scale of the type, so 3 at scale 2 reads 3.00, and scale 0 shows no
  // decimal point.
  const std::tuple<TTypeShape, const char16_t*, const char16_t*> cases[] = {
      {Decimal(2), u"1.5", u"1.50"}, {Decimal(2), u"3", u"3.00"},  {Decimal(2), u"-0.5", u"-0.50"},
      {Decimal(0), u"7", u"7"},      {kDecimal4, u"0", u"0.0000"}, {Decimal(3), u"-12.1", u"-12.100"},
  };
  for (const auto& [shape, text, expected] : cases) EXPECT_EQ(MakeValue(shape, text)->AsString(), expected);
}

TEST(TCVNValue, AssignCopiesNullAndEveryTypeUnchanged) {
  const std::pair<TTypeShape, const char16_t*> cases[] = {
      {kVarChar, u"hello"},      {FixedChar(4), u"ab"},
      {kClob, u"long text"},     {kVarByte, u"0A0B"},
      {kBlob, u"000102"},        {kBoolean, u"TRUE"},
      {kSmallInt, u"-7"},        {kInteger, u"123456"},
      {kBigInt, u"-9000000000"}, {kFloat, u"1.5E-7"},
      {kDecimal4, u"-3.1416"},   {kDate, u"2021-05-01"},
      {kTime, u"13:45:10.250"},  {kTimeStamp, u"2021-05-01 13:00"},
      {kYearToMonth, u"-1-02"},  {kDayToMSecond, u"3 04:05:06.007"},
  };
  for (const auto& [shape, text] : cases) {
    auto source = MakeValue(shape, text);
    auto target = MakeValue(shape);
    target->Assign(*source);
    EXPECT_FALSE(target->Null());
    EXPECT_EQ(target->AsString(), source->AsString()) << U8(text);
    EXPECT_EQ(target->Compare(*source), 0) << U8(text);
    // The target still holds a value at this point, so the second Assign proves that null
    // overwrites it and is not skipped.
    source->SetNull(true);
    target->Assign(*source);
    EXPECT_TRUE(target->Null()) << U8(text);
  }
}

TEST(TCVNValue, AssignCharToByteStoresTheCharactersBytes) {
  // The byte form depends on the character set: Unicode stores each character as two bytes with
  // the low one first, so a (0x61) becomes 61 00, while ANSI stores just the 61.
  for (const int32_t characterSet : {csUnicode, csAnsi}) {
    auto text = MakeValue(kVarChar, u"ab", characterSet);
    auto bytes = MakeValue(kVarByte, characterSet);
    bytes->Assign(*text);
    EXPECT_EQ(bytes->AsString(), characterSet == csUnicode ? u"61006200" : u"6162");
    auto blob = MakeValue(kBlob, characterSet);
    blob->Assign(*text);
    EXPECT_EQ(blob->AsString(), characterSet == csUnicode ? u"61006200" : u"6162");
  }
}

TEST(TCVNValue, AssignBetweenIntervalQualifiersKeepsTheCount) {
  auto months = MakeValue(kYearToMonth, u"1-02");  // 14 months
  auto years = MakeValue(kYear);
  years->Assign(*months);
  // The count is copied as it is: all 14 months stay, though the Year qualifier names no months.
  // Cutting to 12 would lose data on a mere assignment.
  EXPECT_EQ(years->GetRawInteger(), 14);
  auto msecs = MakeValue(kDayToMSecond, u"1 02:03:04.005");
  auto hours = MakeValue(kHour);
  hours->Assign(*msecs);
  // The same holds for milliseconds: 1 02:03:04.005 is 93784005, and the hour value keeps all of
  // it, not just its 26 whole hours.
  EXPECT_EQ(hours->GetRawLargeInt(), msecs->GetRawLargeInt());
}

// A value whose storage is another value.
class TTestReference : public TCVNReferenceValue {
 public:
  // Character set, data type and subtype are copied once, at construction. A later change of the
  // target's type would not reach the reference.
  TTestReference(TCVNValue& target) : TCVNReferenceValue(target.CharacterSet()), FTarget(target) {
    SetDataType(target.DataType());
    SetSubType(target.SubType());
  }
  // The base class gets its storage through this method, so reads, writes and the null flag all
  // end up in the target.
  TCVNValue& GetReferencedValue() const override { return FTarget; }

 private:
  // Not owned: the target has to outlive the reference.
  TCVNValue& FTarget;
};

TEST(TCVNValue, ReferenceValueWorksThroughItsTarget) {
  auto target = MakeValue(kVarByte, u"0102");
  // The reference has no contents of its own, so a write through either object must be visible in
  // the other.
  TTestReference reference(*target);
  EXPECT_EQ(reference.AsString(), u"0102");
  reference.SetAsString(u"FF");
  EXPECT_EQ(target->AsString(), u"FF");
  target->Assign(reference);  // one storage: nothing to copy
  EXPECT_EQ(target->AsString(), u"FF");
  reference.SetNull(true);
  EXPECT_TRUE(target->Null());
  // The reference keeps its own type: read as Integer, the bytes convert.
  auto integer = MakeValue(kInteger, u"258");
  TTestReference asInteger(*integer);
  EXPECT_EQ(asInteger.AsLargeInt(), 258);
}

// ---- Binary form -------------------------------------------------------------------

std::vector<uint8_t> SavedBytes(const TCVNValue& value, int32_t streamCharacterSet = csUnicode) {
  // The stream has a character set of its own, which is passed in so that it can match the one of
  // the value.
  TCVNMemoryStream stream(streamCharacterSet);
  value.Save(stream);
  // The bytes are copied out because the stream and its memory are gone once the function returns.
  return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}

TEST(TCVNValue, SaveWritesTheGoldenBytes) {
  // The first byte is the null flag, and a null value writes nothing after it. Types of variable
  // length then write a four-byte length, which counts characters for kVarChar (2 for ab) but
  // bytes for kClob (4 for the same text). Numbers follow with the low byte first: the decimal 1.5
  // is 15000 ten-thousandths, 0x3A98, written as 98 3A.
  struct Case {
    TTypeShape shape;
    const char16_t* text;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {kInteger, nullptr, {0x01}},
      {kInteger, u"7", {0x00, 0x07, 0x00, 0x00, 0x00}},
      {kVarChar, u"ab", {0x00, 0x02, 0x00, 0x00, 0x00, 0x61, 0x00, 0x62, 0x00}},
      {kVarByte, u"0A0B", {0x00, 0x02, 0x00, 0x00, 0x00, 0x0A, 0x0B}},
      {kBlob, u"010203", {0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03}},
      {kClob, u"ab", {0x00, 0x04, 0x00, 0x00, 0x00, 0x61, 0x00, 0x62, 0x00}},
      {kBoolean, u"TRUE", {0x00, 0x01}},
      {kSmallInt, u"-2", {0x00, 0xFE, 0xFF}},
      {kBigInt, u"1", {0x00, 0x01, 0, 0, 0, 0, 0, 0, 0}},
      {kDecimal4, u"1.5", {0x00, 0x98, 0x3A, 0, 0, 0, 0, 0, 0}},
      {kFloat, u"1", {0x00, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {kDate, u"0001-01-02", {0x00, 0x02, 0, 0, 0}},
      {kYearToMonth, u"1-02", {0x00, 0x0E, 0, 0, 0}},
      {TTypeShape{}, u"", {0x00}},
  };
  for (const Case& c : cases) {
    auto value = MakeValue(c.shape);
    // A null text leaves the new value as it is, which is null, to test the form that is only the
    // flag byte.
    if (c.text != nullptr) {
      // A value without a type takes no text, so only its null flag is cleared; it then saves as
      // the single byte 0.
      if (c.shape.DataType == 0)
        value->SetNull(false);
      else
        value->SetAsString(c.text);
    }
    EXPECT_EQ(SavedBytes(*value), c.bytes) << c.shape.DataType;
  }
  // An ANSI value in an ANSI stream: one byte per character.
  auto ansi = MakeValue(kVarChar, u"ab", csAnsi);
  // The length is 2 as in the Unicode case, because it counts characters, but only two bytes of
  // text follow.
  EXPECT_EQ(SavedBytes(*ansi, csAnsi), (std::vector<uint8_t>{0x00, 0x02, 0x00, 0x00, 0x00, 0x61, 0x62}));
}

TEST(TCVNValue, SaveAndLoadRoundTripEveryType) {
  const std::pair<TTypeShape, const char16_t*> cases[] = {
      {kVarChar, u"h\u00e9llo"},
      {FixedChar(5), u"ab"},
      {VarChar(3), u"abc"},
      {kClob, u"clob text"},
      {kVarByte, u"00FF10"},
      {FixedByte(3), u"0102"},
      {kBlob, u""},
      {kBlob, u"DEADBEEF"},
      {kBoolean, u"FALSE"},
      {kSmallInt, u"-32768"},
      {kInteger, u"2147483647"},
      {kBigInt, u"-9223372036854775808"},
      {kFloat, u"-1.25E-300"},
      {kFloat, u"NAN"},
      {kFloat, u"-INF"},
      {Decimal(2), u"-12.34"},
      {kDate, u"100000-12-31"},
      {kTime, u"23:59:59.999"},
      {kTimeStamp, u"2021-05-01 13:00:00.001"},
      {kYearToMonth, u"-5-11"},
      {kMonth, u"7"},
      {kDayToMSecond, u"-3 04:05:06.007"},
      {kHourToSecond, u"26:05:09"},
  };
  for (const int32_t characterSet : {csUnicode, csAnsi}) {
    for (const auto& [shape, text] : cases) {
      // Each case runs once with its value and once as null, where only the flag is stored and
      // Load has to empty the target itself.
      for (const bool isNull : {false, true}) {
        auto value = MakeValue(shape, text, characterSet);
        if (isNull) value->SetNull(true);
        TCVNMemoryStream stream(characterSet);
        value->Save(stream);
        value->Save(stream);  // twice: the second must start where the first ended
        stream.SetPosition(0);
        // The saved bytes do not name the type, so the loading value must have the same shape and
        // character set as the saved one.
        auto loaded = MakeValue(shape, characterSet);
        loaded->SetNull(false);  // not null before loading, for the null case
        loaded->Load(stream);
        auto second = MakeValue(shape, characterSet);
        second->Load(stream);
        for (const auto* copy : {loaded.get(), second.get()}) {
          EXPECT_EQ(copy->Null(), isNull) << U8(text);
          // Compare must give 0 for two nulls and also for two NANs, which the C++ operator ==
          // would call different.
          EXPECT_EQ(copy->Compare(*value), 0) << U8(text) << " charset " << characterSet;
          if (!isNull) {
            EXPECT_EQ(copy->AsString(), value->AsString()) << U8(text);
          }
        }
        // Both loads together must use up the stream exactly; a leftover byte would shift whatever
        // value is stored next.
        EXPECT_EQ(stream.Available(), 0);
      }
    }
  }
}

TEST(TCVNValue, LoadIsSafeOnShortOrDamagedInput) {
  // A BLOB whose length runs past the end takes the bytes that are there.
  TCVNMemoryStream stream(csUnicode);
  // Builds the binary form by hand: the null flag, then a length of 1000000000 with a single byte
  // behind it. Load must not rely on the stated length, neither for reading nor for the size of
  // the result.
  stream.WriteBoolean(false);
  stream.WriteInteger(1000000000);
  stream.WriteByte(0xAB);
  stream.SetPosition(0);
  auto blob = MakeValue(kBlob);
  blob->Load(stream);
  EXPECT_EQ(blob->AsString(), u"AB");
  // A negative length gives an empty BLOB.
  TCVNMemoryStream negative(csUnicode);
  negative.WriteBoolean(false);
  negative.WriteInteger(-5);
  negative.SetPosition(0);
  // The same value is loaded again, so the AB from before must be gone and the value must be empty
  // without being null.
  blob->Load(negative);
  EXPECT_FALSE(blob->Null());
  EXPECT_EQ(blob->Length(), 0);
  // A decimal is rounded to the loading value's scale.
  TCVNMemoryStream decimal(csUnicode);
  // The stream carries all four decimals, and the rounding happens on loading: at scale 2, 1.2351
  // drops 51 of 100 and becomes 1.24.
  MakeValue(kDecimal4, u"1.2351")->Save(decimal);
  decimal.SetPosition(0);
  auto scale2 = MakeValue(Decimal(2));
  scale2->Load(decimal);
  EXPECT_EQ(scale2->AsString(), u"1.24");
}

// ---- Record buffers ------------------------------------------------------------------

TEST(TCVNValue, SaveRawOfNullLeavesTheBufferAlone) {
  auto value = MakeValue(kInteger);
  // The fill value 0xCC makes any write visible; with zeros, a stray zero byte would go unnoticed.
  std::vector<uint8_t> buffer(8, 0xCC);
  EXPECT_FALSE(value->SaveRaw(buffer));
  EXPECT_EQ(buffer, std::vector<uint8_t>(8, 0xCC));
  value->SetAsInteger(1);
  // The value is no longer null here, so this false comes from the empty buffer alone.
  EXPECT_FALSE(value->SaveRaw({}));
}

TEST(TCVNValue, RecordBufferRoundTrip) {
  // A record buffer holds no null flag. A kVarChar text ends with a zero character, two bytes in
  // Unicode, and kVarByte starts with a two-byte length, while a fixed byte type stores just its
  // bytes. The timestamp of 0001-01-01 is 86400000, one day in milliseconds, because dates count
  // from 1.
  struct Case {
    TTypeShape shape;
    const char16_t* text;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {kVarChar, u"ab", {0x61, 0x00, 0x62, 0x00, 0x00, 0x00}},
      {kVarByte, u"0A0B", {0x02, 0x00, 0x0A, 0x0B}},
      {FixedByte(2), u"0A0B", {0x0A, 0x0B}},
      {kBoolean, u"TRUE", {0x01}},
      {kSmallInt, u"-2", {0xFE, 0xFF}},
      {kTimeStamp, u"0001-01-01", {0x00, 0x5C, 0x26, 0x05, 0, 0, 0, 0}},
      {Decimal(2), u"1.5", {0x98, 0x3A, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    auto value = MakeValue(c.shape, c.text);
    // The buffer has exactly the size needed, so this also proves that SaveRaw asks for no spare
    // room.
    std::vector<uint8_t> buffer(c.bytes.size(), 0xCC);
    EXPECT_TRUE(value->SaveRaw(buffer));
    EXPECT_EQ(buffer, c.bytes) << U8(c.text);
    auto loaded = MakeValue(c.shape);
    loaded->LoadRaw(buffer);
    EXPECT_FALSE(loaded->Null());
    EXPECT_EQ(loaded->AsString(), value->AsString()) << U8(c.text);
    // One byte short is an error, never a write or read past the buffer (an
    // empty buffer means no buffer).
    if (c.bytes.size() < 2) continue;
    std::vector<uint8_t> small(c.bytes.size() - 1);
    EXPECT_NE(ErrorOf([&] { value->SaveRaw(small); }), u"<no error>") << U8(c.text);
    // Text is left out of the loading check, since a text without its terminator is accepted and
    // ends with the buffer.
    if (c.shape.DataType != CVN_TYPE_CHAR) {
      EXPECT_NE(ErrorOf([&] { loaded->LoadRaw(small); }), u"<no error>") << U8(c.text);
    }
  }
  auto ansi = MakeValue(kVarChar, u"ab", csAnsi);
  // Three bytes are enough in ANSI: two characters and a terminator of one byte.
  std::vector<uint8_t> buffer(3, 0xCC);
  EXPECT_TRUE(ansi->SaveRaw(buffer));
  EXPECT_EQ(buffer, (std::vector<uint8_t>{0x61, 0x62, 0x00}));
  // A text without its terminator ends at the buffer's end.
  const std::vector<uint8_t> unterminated{0x78, 0x79};
  ansi->LoadRaw(unterminated);
  EXPECT_EQ(ansi->AsString(), u"xy");
  // The value held xy until now, so an empty buffer must actively set it to null and not just be
  // ignored.
  ansi->LoadRaw({});
  EXPECT_TRUE(ansi->Null());
}

}  // namespace
}  // namespace cvn
