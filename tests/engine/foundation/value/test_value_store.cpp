// Contained values: the raw stream layout, defined lengths and truncation, and
// the attribute rules that keep the stream sized for the type.

#include <vector>

#include "engine/foundation/io/cvnstream.h"
#include "tests/engine/foundation/value/value_test_support.h"

namespace cvn {
namespace {

using namespace cvn::test;

// A contained value that checks its defined length, as parameters do.
class TCheckedValue : public TCVNContainedValue {
 public:
  explicit TCheckedValue(int32_t characterSet) : TCVNContainedValue(characterSet, true) {}
  bool DefaultUseDefinedLength() const override { return true; }
};

std::unique_ptr<TCheckedValue> MakeChecked(TTypeShape shape, int32_t characterSet = csUnicode) {
  auto value = std::make_unique<TCheckedValue>(characterSet);
  value->SetDataType(shape.DataType);
  value->SetSubType(shape.SubType);
  value->SetLength(shape.Length);
  return value;
}

std::vector<uint8_t> StreamBytes(const TCVNValue& value, size_t count) {
  const TCVNMemoryStream* stream = value.GetRawStream();
  return std::vector<uint8_t>(stream->Memory(), stream->Memory() + std::min<size_t>(count, stream->Size()));
}

TEST(TCVNContainedValue, DefinedLengthCutsBlanksAndRefusesText) {
  auto value = MakeChecked(VarChar(5));
  EXPECT_EQ(value->DefinedLength(), 5);
  value->SetAsString(u"abc     ");
  EXPECT_EQ(value->AsString(), u"abc  ");
  EXPECT_EQ(ErrorOf([&] { value->SetAsString(u"abcdef"); }),
            u"An error occurred with the value abc   (The value abcdef would result in truncation)");
  EXPECT_EQ(value->AsString(), u"abc  ");
  value->SetRaiseTruncationErrors(false);
  value->SetAsString(u"abcdef");
  EXPECT_EQ(value->AsString(), u"abcde");
  // Without the defined length in use, any text is stored whole.
  auto plain = MakeValue(VarChar(5));
  plain->SetAsString(u"abcdef");
  EXPECT_EQ(plain->AsString(), u"abcdef");
  EXPECT_EQ(plain->DefinedLength(), 0);
  // ANSI values count bytes in their code page.
  auto ansi = MakeChecked(VarChar(2), csAnsi);
  ansi->SetAsString(u"\u00e9\u00e9");
  EXPECT_EQ(ansi->AsString(), u"\u00e9\u00e9");
  EXPECT_NE(ErrorOf([&] { ansi->SetAsString(u"abc"); }), u"<no error>");
}

// Variable text stored into a value from its own stream (all of it, its
// end, its start) or from another value's stream, longer than what the value
// held (the stream grows), in Unicode and ANSI values.
TEST(TCVNContainedValue, VariableTextFromItsOwnStreamOrAnother) {
  for (const int32_t characterSet : {csUnicode, csAnsi}) {
    SCOPED_TRACE(characterSet);
    auto value = MakeValue(VarChar(0), characterSet);
    const auto storeOwn = [&](size_t from, size_t count) {
      if (characterSet == csUnicode)
        value->SetRawString(value->GetRawUnicodeBuffer().substr(from, count));
      else
        value->SetRawAnsiString(value->GetRawAnsiBuffer().substr(from, count));
    };
    value->SetAsString(u"harbour view");
    storeOwn(0, std::u16string::npos);
    EXPECT_EQ(value->AsString(), u"harbour view");
    storeOwn(8, std::u16string::npos);
    EXPECT_EQ(value->AsString(), u"view");
    storeOwn(0, 2);
    EXPECT_EQ(value->AsString(), u"vi");
    storeOwn(2, 0);
    EXPECT_EQ(value->AsString(), u"");
    auto other = MakeValue(VarChar(0), characterSet);
    const std::u16string longer(300, u'q');
    other->SetAsString(longer);
    value->SetAsString(u"a");
    if (characterSet == csUnicode)
      value->SetRawString(other->GetRawUnicodeBuffer());
    else
      value->SetRawAnsiString(other->GetRawAnsiBuffer());
    EXPECT_EQ(value->AsString(), longer);
    EXPECT_EQ(other->AsString(), longer);
  }
}

TEST(TCVNContainedValue, DefinedLengthOfBytes) {
  auto bytes = MakeChecked(VarByte(2));
  bytes->SetAsString(u"0102");
  EXPECT_EQ(ErrorOf([&] { bytes->SetAsString(u"010203"); }),
            u"An error occurred with the value 0102 (The value 010203 would result in truncation)");
  bytes->SetRaiseTruncationErrors(false);
  bytes->SetAsString(u"010203");
  EXPECT_EQ(bytes->AsString(), u"010203");  // bytes are stored whole
  // Raw bytes into a Unicode VarChar count characters of two bytes.
  auto text = MakeChecked(VarChar(1));
  const uint8_t two[] = {0x61, 0x00};
  text->SetAsBytes(two);
  EXPECT_EQ(text->AsString(), u"a");
  const uint8_t four[] = {0x61, 0x00, 0x62, 0x00};
  EXPECT_EQ(ErrorOf([&] { text->SetAsBytes(four); }),
            u"An error occurred with the value a (The value 61006200 would result in truncation)");
}

TEST(TCVNContainedValue, StreamLayoutByType) {
  auto text = MakeValue(kVarChar, u"ab");
  EXPECT_EQ(StreamBytes(*text, 8), (std::vector<uint8_t>{2, 0, 0, 0, 0x61, 0, 0x62, 0}));
  EXPECT_EQ(text->Length(), 2);
  auto fixed = MakeValue(FixedChar(4), u"ab");
  EXPECT_EQ(StreamBytes(*fixed, 16), (std::vector<uint8_t>{0x61, 0, 0x62, 0, 0x20, 0, 0x20, 0}));
  EXPECT_EQ(fixed->AsString(), u"ab  ");
  fixed->SetAsString(u"abcdef");
  EXPECT_EQ(fixed->AsString(), u"abcd");
  EXPECT_EQ(fixed->Length(), 4);
  auto fixedBytes = MakeValue(FixedByte(3), u"01");
  EXPECT_EQ(fixedBytes->AsString(), u"010000");
  auto clob = MakeValue(kClob, u"ab");
  EXPECT_EQ(StreamBytes(*clob, 16), (std::vector<uint8_t>{0x61, 0, 0x62, 0}));
  EXPECT_EQ(clob->Length(), 2);
  EXPECT_EQ(clob->Size(), 4);
  auto ansiClob = MakeValue(kClob, u"ab", csAnsi);
  EXPECT_EQ(StreamBytes(*ansiClob, 16), (std::vector<uint8_t>{0x61, 0x62}));
  auto integer = MakeValue(kInteger, u"-2");
  EXPECT_EQ(StreamBytes(*integer, 16), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST(TCVNContainedValue, ClobTakesNewTextThroughEveryTextSetter) {
  for (int setter = 0; setter < 3; ++setter) {
    auto clob = MakeValue(kClob, u"hello");
    if (setter == 0) clob->SetAsString(u"xy");
    if (setter == 1) clob->SetAsAnsiString("xy");
    if (setter == 2) clob->SetAsUnicodeString(u"xy");
    EXPECT_EQ(clob->AsString(), u"xy") << setter;
    EXPECT_EQ(clob->Length(), 2) << setter;
  }
}

TEST(TCVNContainedValue, AttributesKeepTheStreamSized) {
  // A variable Char is sized by what it stores (the 4-byte count and the
  // characters), not by its defined length: a long one allocates nothing.
  auto text = MakeValue(VarChar(10));
  EXPECT_EQ(text->Size(), 0);
  text->SetAsString(u"abc");
  EXPECT_EQ(text->Size(), 10);
  auto ansi = MakeValue(VarChar(10), csAnsi);
  ansi->SetAsString(u"abc");
  EXPECT_EQ(ansi->Size(), 7);
  auto wide = MakeValue(VarChar(1000000000));
  EXPECT_EQ(wide->Size(), 0);
  wide->SetAsString(u"x");
  EXPECT_EQ(wide->AsString(), u"x");
  EXPECT_EQ(wide->Size(), 6);
  // A GUID sub-type fixes the length.
  auto guid = MakeValue(kVarChar);
  guid->SetSubType(CVN_SUBTYPE_GUID);
  EXPECT_EQ(guid->Length(), 38);
  EXPECT_EQ(guid->Size(), 76);
  auto byteGuid = MakeValue(kVarByte);
  byteGuid->SetSubType(CVN_SUBTYPE_GUID);
  EXPECT_EQ(byteGuid->Length(), 16);
  EXPECT_EQ(byteGuid->Size(), 16);
  // A type change drops what does not apply and sizes the stream for the new type.
  auto value = MakeValue(VarChar(10));
  value->SetCollation(0x0409);
  EXPECT_EQ(value->Collation(), 0x0409);
  value->SetDataType(CVN_TYPE_INTEGER);
  EXPECT_EQ(value->Collation(), 0);
  EXPECT_EQ(value->Length(), 0);
  value->SetAsInteger(42);
  EXPECT_EQ(value->AsInteger(), 42);
  value->SetDataType(CVN_TYPE_CHAR);
  EXPECT_EQ(value->SubType(), 0);
  EXPECT_EQ(value->Collation(), 0);
  value->SetAsString(u"again");
  EXPECT_EQ(value->AsString(), u"again");
  // Scale only for Decimal, 0..4.
  auto decimal = MakeValue(kDecimal4);
  decimal->SetScale(5);
  EXPECT_EQ(decimal->Scale(), 4);
  decimal->SetScale(2);
  EXPECT_EQ(decimal->Scale(), 2);
  value->SetScale(2);
  EXPECT_EQ(value->Scale(), 0);
  // A length that no stream can hold is refused.
  EXPECT_NE(ErrorOf([&] { text->SetLength(2000000000); }), u"<no error>");
  EXPECT_EQ(text->Size(), 10);
}

TEST(TCVNContainedValue, AnsiValuesUseTheCodePageOfTheirCollation) {
  auto value = MakeValue(kVarChar, csAnsi);
  value->SetCollation(0x0419);  // Russian: code page 1251
  EXPECT_EQ(value->CodePage(), 1251u);
  value->SetAsString(u"\u041f\u0440\u0438");
  EXPECT_EQ(value->AsAnsiString(), "\xcf\xf0\xe8");
  EXPECT_EQ(value->GetRawAnsiBuffer(), "\xcf\xf0\xe8");
  EXPECT_EQ(value->AsString(), u"\u041f\u0440\u0438");
  EXPECT_TRUE(value->GetRawUnicodeBuffer().empty());
  auto wide = MakeValue(kVarChar, u"\u041f\u0440\u0438");
  EXPECT_EQ(value->Compare(*wide), 0);
}

TEST(TCVNContainedValue, RawStreamOperations) {
  TCVNMemoryStream source(csUnicode);
  const uint8_t data[] = {1, 2, 3, 4, 5};
  source.Write(data, 5);
  source.SetPosition(1);
  auto blob = MakeValue(kBlob);
  blob->LoadRawFromStream(&source, 3);
  EXPECT_EQ(blob->AsString(), u"020304");
  EXPECT_EQ(source.Position(), 4);
  blob->LoadRawFromStream(&source, 0);  // the whole stream from its start
  EXPECT_EQ(blob->AsString(), u"0102030405");
  blob->LoadRawFromStream(nullptr, 2);  // sized only
  EXPECT_EQ(blob->Length(), 2);
  blob->LoadRawFromStream(blob->GetRawStream(), 0);  // itself: nothing to do
  EXPECT_EQ(blob->Length(), 2);
  const int64_t small = blob->MemorySize();
  blob->SetAsBytes(std::vector<uint8_t>(1000, 7));
  EXPECT_GE(blob->MemorySize(), small + 990);
  // Text taken from the value's own storage is stored intact.
  auto text = MakeValue(kVarChar, u"abc");
  text->SetRawString(text->GetRawUnicodeBuffer());
  EXPECT_EQ(text->AsString(), u"abc");
  auto bytes = MakeValue(kVarByte, u"0A0B0C");
  bytes->SetRawBytes(bytes->GetRawBuffer());
  EXPECT_EQ(bytes->AsString(), u"0A0B0C");
}

}  // namespace
}  // namespace cvn
