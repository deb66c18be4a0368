// Parameter values and parameter lists.

#include <vector>

#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/value/cvnparam.h"
#include "tests/engine/foundation/value/value_test_support.h"

namespace cvn {
namespace {

using namespace cvn::testing;

// Appends a parameter that the list keeps and returns a reference to it. The type is set before
// the text, because the text is converted to the declared type when it is stored. Without a text
// the parameter stays NULL.
TCVNParamValue& AddParam(TCVNParamValues& list, const char16_t* name, int32_t paramType, TTypeShape shape,
                         const char16_t* text = nullptr) {
  TCVNParamValue& param = list.CreateNew();
  param.SetName(name);
  param.SetParamType(paramType);
  param.SetDataType(shape.DataType);
  param.SetSubType(shape.SubType);
  param.SetLength(shape.Length);
  param.SetScale(shape.Scale);
  if (text != nullptr) param.SetAsString(text);
  return param;
}

TEST(TCVNParamValues, FindByNameIgnoresCase) {
  TCVNParamValues list(csUnicode);
  AddParam(list, u"p1", ptInput, kInteger);
  AddParam(list, u"Other", ptInput, kInteger);
  // Addresses are compared, so the lookup must return the list's own element and not an equal one.
  EXPECT_EQ(&list.FindByName(u"P1"), &list.Params(0));
  EXPECT_EQ(&list.FindByName(u"OTHER"), &list.Params(1));
  EXPECT_EQ(ErrorOf([&] { list.FindByName(u"X"); }, 401), u"The parameter X does not exist");
}

TEST(TCVNParamValue, ErrorsNameTheParameter) {
  TCVNParamValues list(csUnicode);
  TCVNParamValue& text = AddParam(list, u"P1", ptInput, VarChar(3));
  EXPECT_TRUE(text.UseDefinedLength());
  EXPECT_EQ(ErrorOf([&] { text.SetAsString(u"abcd"); }),
            u"An error occurred with the parameter P1 (The value abcd would result in truncation)");
  text.SetAsString(u"abc  ");  // trailing blanks beyond the length are cut
  EXPECT_EQ(text.AsString(), u"abc");
  // 70000 is beyond the 16 bits of a SmallInt, so storing it fails at once. Reading the parameter
  // as a date fails for another reason, the type, and gets the conversion message.
  TCVNParamValue& small = AddParam(list, u"Count", ptInput, kSmallInt);
  EXPECT_EQ(ErrorOf([&] { small.SetAsInteger(70000); }),
            u"An error occurred with the parameter Count (The value 70000 is out of the range of permissible "
            u"values for the SmallInt type)");
  EXPECT_EQ(ErrorOf([&] { small.AsDate(); }),
            u"An error occurred with the parameter Count (A conversion error occurred with the value)");
  // Here the value fits its own type and only the narrower read fails. The message then names the
  // stored type, Integer, and not the SmallInt that was asked for.
  TCVNParamValue& integer = AddParam(list, u"I", ptInput, kInteger, u"70000");
  EXPECT_EQ(
      ErrorOf([&] { integer.AsSmallInt(); }),
      u"An error occurred with the parameter I (The value is out of the range of permissible values for the "
      u"Integer type)");
}

TEST(TCVNParamValue, SaveWithTypeInformationRoundTrips) {
  TCVNParamValues list(csUnicode);
  TCVNParamValue& param = AddParam(list, u"Amount", ptInputOutput, Decimal(2), u"12.5");
  TCVNMemoryStream stream(csUnicode);
  param.Save(stream);
  // Integers are written low byte first, and the name as its length in characters followed by two
  // bytes for each. The decimal is a 64-bit count of ten-thousandths, so 12.5 is 125000, or
  // 0x1E848; the scale of 2 is stored beside it and does not change that number.
  const std::vector<uint8_t> expected{
      3, 0,    0,    0,                                                  // kind INOUT
      6, 0,    0,    0, 'A', 0, 'm', 0, 'o', 0, 'u', 0, 'n', 0, 't', 0,  // name
      9, 0,    0,    0,                                                  // Decimal
      0, 0,    0,    0,                                                  // sub-type
      0, 0,    0,    0,                                                  // defined length
      2, 0,    0,    0,                                                  // scale
      0, 0,    0,    0,                                                  // collation
      0, 0x48, 0xE8, 1, 0,   0, 0,   0, 0,                               // not null, 125000
  };
  EXPECT_EQ(std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size()), expected);
  // Without type information only the null flag and the 8 value bytes remain, 9 of the 49 above. A
  // reader must then know the type already.
  TCVNMemoryStream bare(csUnicode);
  param.Save(bare, false);
  EXPECT_EQ(bare.Size(), 9);

  // The shapes cover variable and fixed text, bytes, both blob kinds, an interval, a negative
  // decimal and a NULL. One collation has a bit above the low 16, which would be lost if the field
  // were narrowed.
  struct Case {
    TTypeShape shape;
    const char16_t* text;
    int32_t collation;
  };
  const Case cases[] = {
      {VarChar(20), u"caf\u00e9", 0x0409 | (1 << 20)},
      {FixedChar(4), u"ab", 0},
      {kClob, u"long", 0x0407},
      {VarByte(8), u"0102", 0},
      {kBlob, nullptr, 0},
      {kHourToSecond, u"26:05:09", 0},
      {Decimal(3), u"-1.5", 0},
      {kTimeStamp, u"2021-05-01 13:00", 0},
  };
  for (const int32_t characterSet : {csUnicode, csAnsi}) {
    for (const Case& c : cases) {
      TCVNParamValues source(characterSet);
      TCVNParamValue& original = AddParam(source, u"P", ptOutput, c.shape, c.text);
      original.SetCollation(c.collation);
      TCVNMemoryStream saved(characterSet);
      original.Save(saved);
      saved.SetPosition(0);
      // The target starts without name, type or length, so whatever matches below came from the
      // stream.
      TCVNParamValue loaded(characterSet);
      loaded.Load(saved);
      // Loading must use up exactly what saving wrote. In a saved list the next parameter follows
      // directly, and one byte too many or too few would shift everything after it.
      EXPECT_EQ(saved.Available(), 0);
      EXPECT_EQ(loaded.ParamType(), ptOutput);
      EXPECT_EQ(loaded.Name(), u"P");
      EXPECT_EQ(loaded.DataType(), original.DataType());
      EXPECT_EQ(loaded.SubType(), original.SubType());
      EXPECT_EQ(loaded.DefinedLength(), original.DefinedLength());
      EXPECT_EQ(loaded.Scale(), original.Scale());
      EXPECT_EQ(loaded.Collation(), original.Collation());
      EXPECT_EQ(loaded.CodePage(), original.CodePage());
      EXPECT_EQ(loaded.Null(), original.Null());
      EXPECT_EQ(loaded.Compare(original), 0) << U8(c.text ? c.text : u"NULL");
    }
  }
}

// A defined length no Char or Byte can have is refused before anything is
// sized: 33 bytes declaring 50,000,000 characters allocate nothing.
TEST(TCVNParamValue, LoadRefusesLengthsNoTypeHas) {
  // The lengths are a negative one, the first above the limit and a huge one. Each stream is
  // written by hand in the order Load reads: count, kind, name, data type, sub-type, length,
  // scale, collation and null flag.
  for (const int32_t length : {-4, CVN_MAX_CHAR_LENGTH + 1, 50000000}) {
    TCVNMemoryStream stream(csUnicode);
    stream.WriteInteger(1);  // one parameter
    stream.WriteInteger(ptInput);
    stream.WriteString(u"");
    stream.WriteInteger(CVN_TYPE_CHAR);
    stream.WriteInteger(0);
    stream.WriteInteger(length);
    stream.WriteInteger(0);
    stream.WriteInteger(0);
    // The parameter is NULL, so no value follows and the length is the one thing wrong with the
    // stream.
    stream.WriteBoolean(true);
    stream.SetPosition(0);
    // Eight 4-byte integers, the empty name's length among them, and one flag byte make 33, which
    // confirms the layout before Load is judged.
    ASSERT_EQ(stream.Size(), 33);
    TCVNParamValues params(csUnicode);
    EXPECT_EQ(ErrorOf([&] { params.Load(stream); }, CVN_ERROR_CORRUPT),
              u"The stream data is corrupt (a parameter of length " + IntToStr16(length) + u")");
  }
}

TEST(TCVNParamValues, OutputParametersTravelAlone) {
  TCVNParamValues callee(csUnicode), caller(csUnicode);
  // Both lists declare the same kinds in the same order. All the names are equal, so values can be
  // matched by position alone, and the result parameter has to travel like an output.
  const int32_t kinds[] = {ptInput, ptOutput, ptInput, ptResult};
  for (const int32_t kind : kinds) {
    AddParam(callee, u"A", kind, kInteger, u"5");
    AddParam(caller, u"A", kind, kInteger);
  }
  callee.Params(1).SetAsInteger(20);
  callee.Params(3).SetAsInteger(40);
  TCVNMemoryStream stream(csUnicode);
  callee.SaveOutputParams(stream);
  // Each value is one null byte and four integer bytes, so two make 10.
  EXPECT_EQ(stream.Size(), 10);  // two values, no type information
  stream.SetPosition(0);
  caller.LoadOutputParams(stream);
  // The callee holds 5 in its inputs, yet the caller's stay NULL: they were neither sent nor
  // overwritten.
  EXPECT_TRUE(caller.Params(0).Null());
  EXPECT_EQ(caller.Params(1).AsInteger(), 20);
  EXPECT_TRUE(caller.Params(2).Null());
  EXPECT_EQ(caller.Params(3).AsInteger(), 40);

  // With no output or result parameter nothing is written, not even a count; ptNone is left out
  // just as inputs are.
  TCVNParamValues inputsOnly(csUnicode);
  AddParam(inputsOnly, u"A", ptInput, kInteger, u"1");
  AddParam(inputsOnly, u"B", ptNone, kInteger, u"1");
  TCVNMemoryStream none(csUnicode);
  inputsOnly.SaveOutputParams(none);
  EXPECT_EQ(none.Size(), 0);
}

TEST(TCVNParamValues, WholeListSavesTypesAndReferencedListsBorrow) {
  TCVNParamValues list(csUnicode);
  AddParam(list, u"Name", ptInput, VarChar(10), u"Ann");
  AddParam(list, u"Total", ptOutput, Decimal(2));
  TCVNMemoryStream stream(csUnicode);
  list.Save(stream);
  stream.SetPosition(0);
  TCVNParamValues loaded(csUnicode);
  loaded.Load(stream);
  ASSERT_EQ(loaded.Count(), 2);
  // The names are looked up in other cases than they were saved in. Length, scale and the NULL of
  // the second parameter must survive along with the text.
  EXPECT_EQ(loaded.FindByName(u"name").AsString(), u"Ann");
  EXPECT_EQ(loaded.FindByName(u"name").DefinedLength(), 10);
  EXPECT_EQ(loaded.FindByName(u"TOTAL").Scale(), 2);
  EXPECT_TRUE(loaded.FindByName(u"Total").Null());

  TCVNReferencedParamValues referenced(csUnicode);
  // The referencing list holds the other list's parameter itself, as the equal addresses show, so
  // a change through either is seen in both.
  referenced.Add(list.Params(1));
  EXPECT_FALSE(referenced.OwnsValues());
  EXPECT_EQ(&referenced.FindByName(u"total"), &list.Params(1));
  // RemoveAll leaves a list that does not own its values as it is, so the count stays 1, while the
  // owning list is emptied. The owner goes last because the other list still refers to its
  // parameter.
  referenced.RemoveAll();
  EXPECT_EQ(referenced.Count(), 1);
  list.RemoveAll();
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace cvn
