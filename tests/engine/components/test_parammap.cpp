// The seam between component parameters and the engine's parameter values:
// the two field-type maps in both character sets, the kinds, the copying of
// parameter lists by position, and the server procedure a handler serves.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/components/cvncomperror.h"
#include "engine/components/cvnparammap.h"
#include "engine/components/cvnparams.h"
#include "engine/components/cvnserverproc.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/value/cvnparam.h"
#include "engine/net/server/cvnservermgr.h"

namespace cvn {
namespace {

// Appends a value to the list and returns a reference to it, so callers can chain the setter for
// its content. The list owns the value. The sub type is set after the data type it refines, and a
// length of 0 means that no length is set at all.
TCVNParamValue& AddValue(TCVNParamValues& values, std::u16string name, int32_t paramType, int32_t dataType,
                         int32_t subType = 0, int32_t length = 0) {
  TCVNParamValue& value = values.CreateNew();
  value.SetName(std::move(name));
  value.SetParamType(paramType);
  value.SetDataType(dataType);
  value.SetSubType(subType);
  if (length != 0) value.SetLength(length);
  return value;
}

// One row holds the answers of two different maps for one engine type: the first pair of field
// types belongs to ParamFieldTypeFromValue, the second pair to ServerParamFieldTypeFromValue.
struct TEngineTypeCase {
  int32_t DataType;
  int32_t SubType;
  TCVNFieldType UnicodeParam;   // SetParamDataType in a Unicode engine
  TCVNFieldType AnsiParam;      // SetParamDataType in an ANSI engine
  TCVNFieldType ServerUnicode;  // a server procedure's parameter, Unicode
  TCVNFieldType ServerAnsi;     // a server procedure's parameter, ANSI
};

// Plain CHAR follows the character set in both maps. Fixed CHAR, CHAR GUID and CLOB follow it only
// in the first: a CLOB gives ftWideMemo in Unicode there, but ftMemo for a server procedure in
// either set. The other rows ignore the character set, and the intervals become plain integers,
// 32-bit for year-month and 64-bit for day-time.
const TEngineTypeCase kEngineTypes[] = {
    {CVN_TYPE_CHAR, 0, ftWideString, ftString, ftWideString, ftString},
    {CVN_TYPE_CHAR, CVN_SUBTYPE_FIXED, ftFixedWideChar, ftFixedChar, ftFixedChar, ftFixedChar},
    {CVN_TYPE_CHAR, CVN_SUBTYPE_GUID, ftWideString, ftGuid, ftGuid, ftGuid},
    {CVN_TYPE_BYTE, 0, ftVarBytes, ftVarBytes, ftVarBytes, ftVarBytes},
    {CVN_TYPE_BYTE, CVN_SUBTYPE_FIXED, ftBytes, ftBytes, ftBytes, ftBytes},
    {CVN_TYPE_BYTE, CVN_SUBTYPE_GUID, ftGuid, ftGuid, ftGuid, ftGuid},
    {CVN_TYPE_BLOB, 0, ftBlob, ftBlob, ftBlob, ftBlob},
    {CVN_TYPE_BLOB, CVN_SUBTYPE_CLOB, ftWideMemo, ftMemo, ftMemo, ftMemo},
    {CVN_TYPE_BOOLEAN, 0, ftBoolean, ftBoolean, ftBoolean, ftBoolean},
    {CVN_TYPE_SMALLINT, 0, ftSmallint, ftSmallint, ftSmallint, ftSmallint},
    {CVN_TYPE_INTEGER, 0, ftInteger, ftInteger, ftInteger, ftInteger},
    {CVN_TYPE_BIGINT, 0, ftLargeint, ftLargeint, ftLargeint, ftLargeint},
    {CVN_TYPE_FLOAT, 0, ftFloat, ftFloat, ftFloat, ftFloat},
    {CVN_TYPE_DECIMAL, 0, ftBCD, ftBCD, ftBCD, ftBCD},
    {CVN_TYPE_DATE, 0, ftDate, ftDate, ftDate, ftDate},
    {CVN_TYPE_TIME, 0, ftTime, ftTime, ftTime, ftTime},
    {CVN_TYPE_TIMESTAMP, 0, ftDateTime, ftDateTime, ftDateTime, ftDateTime},
    {CVN_TYPE_YEARMONTH_INTERVAL, CVN_INTERVAL_YEAR_TO_MONTH, ftInteger, ftInteger, ftInteger, ftInteger},
    {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_DAY_TO_MSECOND, ftLargeint, ftLargeint, ftLargeint, ftLargeint},
    {CVN_TYPE_NONE, 0, ftUnknown, ftUnknown, ftUnknown, ftUnknown},
};

TEST(ParamMap, EngineTypesMapToFieldTypesByCharacterSetAndUser) {
  for (const TEngineTypeCase& c : kEngineTypes) {
    SCOPED_TRACE("data type " + std::to_string(c.DataType) + " sub type " + std::to_string(c.SubType));
    // The character set belongs to the list, so the same type is added to one list of each kind.
    TCVNParamValues unicodeValues(csUnicode);
    TCVNParamValues ansiValues(csAnsi);
    const TCVNParamValue& unicodeValue = AddValue(unicodeValues, u"P", ptInput, c.DataType, c.SubType);
    const TCVNParamValue& ansiValue = AddValue(ansiValues, u"P", ptInput, c.DataType, c.SubType);
    // Had the value changed its sub type, the expectations below would be testing a different row.
    ASSERT_EQ(unicodeValue.SubType(), c.SubType);
    EXPECT_EQ(ParamFieldTypeFromValue(unicodeValue), c.UnicodeParam);
    EXPECT_EQ(ParamFieldTypeFromValue(ansiValue), c.AnsiParam);
    EXPECT_EQ(ServerParamFieldTypeFromValue(unicodeValue), c.ServerUnicode);
    EXPECT_EQ(ServerParamFieldTypeFromValue(ansiValue), c.ServerAnsi);

    TCVNParam param;
    // SetParamDataType follows the first map, while CreateParamsFromValues below follows the
    // server one. The same Unicode fixed CHAR therefore gives ftFixedWideChar here and ftFixedChar
    // there.
    SetParamDataType(param, unicodeValue);
    EXPECT_EQ(param.DataType(), c.UnicodeParam);
    TCVNParams params;
    CreateParamsFromValues(params, unicodeValues);
    ASSERT_EQ(params.Count(), 1);
    EXPECT_EQ(params[0].DataType(), c.ServerUnicode);
  }
}

TEST(ParamMap, FieldTypesMapToEngineTypes) {
  // Several field types share one engine type, so the trip back does not restore them: ftWord
  // becomes CVN_TYPE_INTEGER, which the table above maps to ftInteger. Wide and narrow strings
  // give the same pair, because the character set is not part of it.
  struct {
    TCVNFieldType FieldType;
    int32_t DataType;
    int32_t SubType;
  } const cases[] = {
      {ftString, CVN_TYPE_CHAR, 0},      {ftWideString, CVN_TYPE_CHAR, 0},
      {ftFixedChar, CVN_TYPE_CHAR, 130}, {ftFixedWideChar, CVN_TYPE_CHAR, 130},
      {ftGuid, CVN_TYPE_CHAR, 140},      {ftSmallint, CVN_TYPE_SMALLINT, 0},
      {ftInteger, CVN_TYPE_INTEGER, 0},  {ftWord, CVN_TYPE_INTEGER, 0},
      {ftAutoInc, CVN_TYPE_INTEGER, 0},  {ftBoolean, CVN_TYPE_BOOLEAN, 0},
      {ftFloat, CVN_TYPE_FLOAT, 0},      {ftCurrency, CVN_TYPE_FLOAT, 0},
      {ftBCD, CVN_TYPE_DECIMAL, 0},      {ftDate, CVN_TYPE_DATE, 0},
      {ftTime, CVN_TYPE_TIME, 0},        {ftDateTime, CVN_TYPE_TIMESTAMP, 0},
      {ftVarBytes, CVN_TYPE_BYTE, 0},    {ftBytes, CVN_TYPE_BYTE, 130},
      {ftBlob, CVN_TYPE_BLOB, 0},        {ftGraphic, CVN_TYPE_BLOB, 0},
      {ftTypedBinary, CVN_TYPE_BLOB, 0}, {ftMemo, CVN_TYPE_BLOB, 150},
      {ftWideMemo, CVN_TYPE_BLOB, 150},  {ftLargeint, CVN_TYPE_BIGINT, 0},
      {ftUnknown, CVN_TYPE_NONE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("field type " + std::to_string(c.FieldType));
    EXPECT_EQ(DataTypeFromFieldType(c.FieldType), c.DataType);
    EXPECT_EQ(SubTypeFromFieldType(c.FieldType), c.SubType);
  }
}

TEST(ParamMap, KindsKeepTheirNumbersAndAnythingElseIsUnknown) {
  // Back is the number that the resulting kind gives. For 5 and -1 it is 0, so a number outside
  // the known kinds is not preserved.
  struct {
    int32_t Engine;
    TCVNParamKind Kind;
    int32_t Back;
  } const cases[] = {
      {0, TCVNParamKind::ptUnknown, 0},     {1, TCVNParamKind::ptInput, 1},  {2, TCVNParamKind::ptOutput, 2},
      {3, TCVNParamKind::ptInputOutput, 3}, {4, TCVNParamKind::ptResult, 4}, {5, TCVNParamKind::ptUnknown, 0},
      {-1, TCVNParamKind::ptUnknown, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Engine);
    EXPECT_EQ(ParamTypeFromEngine(c.Engine), c.Kind);
    EXPECT_EQ(ParamTypeToEngine(c.Kind), c.Back);
  }
}

TEST(ParamMap, DecimalScaleBecomesTheSizeAndBack) {
  TCVNParamValues values(csUnicode);
  TCVNParamValue& decimal = AddValue(values, u"Rate", ptInput, CVN_TYPE_DECIMAL);
  // The scale of 2 has to come back as the parameter's Size.
  decimal.SetScale(2);
  AddValue(values, u"Name", ptInput, CVN_TYPE_CHAR, 0, 30);
  TCVNParams params;
  UpdateParamsFromValues(params, values);
  ASSERT_EQ(params.Count(), 2);
  EXPECT_EQ(params[0].Size(), 2);
  // The length of 30 is not carried over; in this direction only the decimal's scale fills Size.
  EXPECT_EQ(params[1].Size(), 0);

  TCVNParams fromApplication;
  // In the other direction Size means different things by type: 4 on a ftBCD becomes the scale,
  // and 20 on a string becomes the defined length.
  fromApplication.CreateParam(ftBCD, u"Rate", TCVNParamKind::ptInput).SetSize(4);
  fromApplication.CreateParam(ftString, u"Name", TCVNParamKind::ptOutput).SetSize(20);
  TCVNParamValues engineValues(csUnicode);
  CreateValuesFromParams(fromApplication, engineValues);
  ASSERT_EQ(engineValues.Count(), 2);
  EXPECT_EQ(engineValues.Params(0).DataType(), CVN_TYPE_DECIMAL);
  EXPECT_EQ(engineValues.Params(0).Scale(), 4);
  EXPECT_EQ(engineValues.Params(1).DefinedLength(), 20);
  // The unqualified ptOutput is the engine's number, not the component enum's
  // TCVNParamKind::ptOutput.
  EXPECT_EQ(engineValues.Params(1).ParamType(), ptOutput);
  EXPECT_EQ(engineValues.Params(1).Name(), u"Name");
}

TEST(ParamMap, UpdateRetypesAndAddsButCopiesNoValue) {
  TCVNParamValues values(csUnicode);
  // The 5 is there to show that it is not copied: the parameter must still be null after the
  // update.
  AddValue(values, u"A", ptInput, CVN_TYPE_INTEGER).SetAsInteger(5);
  AddValue(values, u"B", ptResult, CVN_TYPE_CHAR, CVN_SUBTYPE_FIXED, 10);
  TCVNParams params;
  // This parameter stands at position 0 and is paired with value A despite the different name. It
  // keeps its name and kind, but takes A's type, and its size goes from 99 to 0.
  TCVNParam& existing = params.CreateParam(ftString, u"Mine", TCVNParamKind::ptInputOutput);
  existing.SetSize(99);
  UpdateParamsFromValues(params, values);
  ASSERT_EQ(params.Count(), 2);
  EXPECT_EQ(params[0].Name(), u"Mine");
  EXPECT_EQ(params[0].ParamType(), TCVNParamKind::ptInputOutput);
  EXPECT_EQ(params[0].DataType(), ftInteger);
  EXPECT_EQ(params[0].Size(), 0);
  EXPECT_TRUE(params[0].IsNull());
  // Value B has no parameter at its position, so one is added with B's name, kind and type.
  EXPECT_EQ(params[1].Name(), u"B");
  EXPECT_EQ(params[1].ParamType(), TCVNParamKind::ptResult);
  // The first map applies here, as the wide type shows; the server map would give ftFixedChar.
  EXPECT_EQ(params[1].DataType(), ftFixedWideChar);
}

TEST(ParamMap, AssignParamsToValuesPairsByPositionAndCopiesInputsOnly) {
  TCVNParams params;
  params.CreateParam(ftInteger, u"In", TCVNParamKind::ptInput).SetValue(TCVNVariant::FromInteger(7));
  params.CreateParam(ftInteger, u"Out", TCVNParamKind::ptOutput).SetValue(TCVNVariant::FromInteger(8));
  // There are three parameters for two values. The surplus one is left out and no value is created
  // for it.
  params.CreateParam(ftInteger, u"Third", TCVNParamKind::ptInput).SetValue(TCVNVariant::FromInteger(9));
  TCVNParamValues values(csUnicode);
  // A value without a type takes the type of its parameter, and both values take over their
  // parameter's name, so "x" becomes "In".
  AddValue(values, u"x", ptInput, CVN_TYPE_NONE);
  TCVNParamValue& typed = AddValue(values, u"y", ptOutput, CVN_TYPE_BIGINT);
  typed.SetAsLargeInt(123);  // cleared first
  AssignParamsToValues(params, values);
  ASSERT_EQ(values.Count(), 2);
  EXPECT_EQ(values.Params(0).Name(), u"In");
  EXPECT_EQ(values.Params(0).DataType(), CVN_TYPE_INTEGER);
  EXPECT_EQ(values.Params(0).AsInteger(), 7);
  EXPECT_EQ(values.Params(1).Name(), u"Out");
  EXPECT_EQ(values.Params(1).DataType(), CVN_TYPE_BIGINT);  // a typed value keeps its type
  EXPECT_TRUE(values.Params(1).Null());                     // an output is not copied in
}

TEST(ParamMap, OutputsFlowBackByKind) {
  TCVNParams params;
  const TCVNParamKind kinds[] = {TCVNParamKind::ptUnknown, TCVNParamKind::ptInput, TCVNParamKind::ptOutput,
                                 TCVNParamKind::ptInputOutput, TCVNParamKind::ptResult};
  TCVNParamValues values(csUnicode);
  for (int32_t i = 0; i < 5; ++i) {
    // Parameters start at 100 + i and values at 200 + i, so each result shows which side it came
    // from.
    params.CreateParam(ftInteger, u"P" + std::u16string(1, char16_t(u'0' + i)), kinds[i])
        .SetValue(TCVNVariant::FromInteger(100 + i));
    // All the values share one name, so the pairing can only be by position.
    AddValue(values, u"V", ParamTypeToEngine(kinds[i]), CVN_TYPE_INTEGER).SetAsInteger(200 + i);
  }
  params.CreateParam(ftInteger, u"Extra", TCVNParamKind::ptOutput);  // no value at its position

  // The two assignments run in opposite directions, so the first works on a copy and leaves params
  // with its 100 + i for the second.
  TCVNParams copy;
  for (int32_t i = 0; i < params.Count(); ++i) {
    TCVNParam& p = copy.CreateParam(params[i].DataType(), params[i].Name(), params[i].ParamType());
    p.SetValue(params[i].Value());
  }
  // This must run before the next line, which overwrites the output values with 100 + i; in the
  // reverse order the copy would read those instead of 200 + i.
  AssignValuesToParams(copy, values);
  AssignOutputParamsToValues(params, values);
  // Unknown and input parameters do not flow back; output, input-output and result do. For i = 2
  // the copy ends with 202 and the value with 102, while for i = 1 they stay at 101 and 201.
  const bool output[] = {false, false, true, true, true};
  for (int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(copy[i].Value().AsInt64(), output[i] ? 200 + i : 100 + i);
    EXPECT_EQ(values.Params(i).AsInteger(), output[i] ? 100 + i : 200 + i);
  }
  // A parameter beyond the last value is passed over without an error and stays null.
  EXPECT_TRUE(copy[5].IsNull());
}

TEST(ParamMap, UnknownKindsDefaultToInput) {
  TCVNParams params;
  params.CreateParam(ftInteger, u"A", TCVNParamKind::ptUnknown);
  params.CreateParam(ftInteger, u"B", TCVNParamKind::ptResult);
  // Only the unknown kind is replaced; a kind that is already set, such as ptResult, stays.
  DefaultParamTypes(params);
  EXPECT_EQ(params[0].ParamType(), TCVNParamKind::ptInput);
  EXPECT_EQ(params[1].ParamType(), TCVNParamKind::ptResult);
}

TEST(ParamMap, ParamByNameIgnoresCaseAndNamesTheMissingOne) {
  TCVNParams params;
  params.CreateParam(ftInteger, u"RoomNo", TCVNParamKind::ptInput);
  // Comparing addresses shows that the lookup returns the parameter in the list and not a copy.
  EXPECT_EQ(&params.ParamByName(u"ROOMNO"), &params[0]);
  // FindParam reports a missing name with a null pointer, whereas ParamByName throws.
  EXPECT_EQ(params.FindParam(u"Guest"), nullptr);
  try {
    params.ParamByName(u"Guest");
    FAIL() << "no error";
  } catch (const ECVNDatabaseError& e) {
    EXPECT_EQ(e.Message(), u"Parameter 'Guest' not found");
  }
}

// Every listed engine type keeps its value through a server procedure's
// parameters and back into engine values.
TEST(ParamMap, EveryTypeKeepsItsValueThereAndBack) {
  for (int32_t characterSet : {int32_t{csAnsi}, int32_t{csUnicode}}) {
    SCOPED_TRACE(characterSet);
    TCVNParamValues values(characterSet);
    AddValue(values, u"Char", ptInput, CVN_TYPE_CHAR, 0, 20).SetAsString(u"Suite 12");
    AddValue(values, u"Fixed", ptInput, CVN_TYPE_CHAR, CVN_SUBTYPE_FIXED, 4).SetAsString(u"ABCD");
    // Starts with a zero byte and fills three of the eight bytes, so neither a terminator nor
    // padding may change the content.
    AddValue(values, u"Bytes", ptInput, CVN_TYPE_BYTE, 0, 8).SetAsBytes(std::vector<uint8_t>{0, 1, 255});
    AddValue(values, u"Blob", ptInput, CVN_TYPE_BLOB).SetAsBytes(std::vector<uint8_t>{9, 8, 7});
    AddValue(values, u"Clob", ptInput, CVN_TYPE_BLOB, CVN_SUBTYPE_CLOB).SetAsString(u"Late arrival");
    AddValue(values, u"Bool", ptInput, CVN_TYPE_BOOLEAN).SetAsBoolean(true);
    // The lowest 16-bit value and, next, the highest 32-bit one would show any narrowing on the
    // way.
    AddValue(values, u"Small", ptInput, CVN_TYPE_SMALLINT).SetAsSmallInt(-32768);
    AddValue(values, u"Int", ptInput, CVN_TYPE_INTEGER).SetAsInteger(2147483647);
    // One above the 64-bit minimum, whose digits without the sign do not fit a signed 64-bit
    // literal.
    AddValue(values, u"Big", ptInput, CVN_TYPE_BIGINT).SetAsLargeInt(INT64_C(-9223372036854775807));
    // One third has no exact binary form, so a detour through rounded text would show in the
    // comparison.
    AddValue(values, u"Float", ptInput, CVN_TYPE_FLOAT).SetAsDouble(1.0 / 3.0);
    TCVNParamValue& decimal = AddValue(values, u"Dec", ptInput, CVN_TYPE_DECIMAL);
    decimal.SetScale(4);
    decimal.SetAsCurrency(INT64_C(1234567));  // 123.4567
    AddValue(values, u"Date", ptInput, CVN_TYPE_DATE).SetAsDateTime(46000.0);
    // Times are fractions of a day: 0.75 is 18:00, and the .5 of the stamp below is noon.
    AddValue(values, u"Time", ptInput, CVN_TYPE_TIME).SetAsDateTime(0.75);
    AddValue(values, u"Stamp", ptInput, CVN_TYPE_TIMESTAMP).SetAsDateTime(46000.5);
    // Minus 14 months, that is, one year and two months back.
    AddValue(values, u"YM", ptInput, CVN_TYPE_YEARMONTH_INTERVAL, CVN_INTERVAL_YEAR_TO_MONTH)
        .SetAsYearMonthInterval(-14);
    // 90061001 ms is one day, one hour, one minute, one second and one millisecond, so a loss in
    // any unit would show.
    AddValue(values, u"DT", ptInput, CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_DAY_TO_MSECOND)
        .SetAsDayTimeInterval(INT64_C(90061001));
    // Never given a value, so that null itself has to survive the round trip.
    AddValue(values, u"Null", ptInput, CVN_TYPE_INTEGER);

    TCVNParams params;
    CreateParamsFromValues(params, values);
    ASSERT_EQ(params.Count(), values.Count());
    TCVNParamValues back(characterSet);
    for (int32_t i = 0; i < values.Count(); ++i) {
      const TCVNParamValue& v = values.Params(i);
      // The target values are typed in advance because AssignParamsToValues keeps an existing
      // type. Left untyped, the intervals would come back as plain integers, since their
      // parameters are ftInteger and ftLargeint.
      AddValue(back, v.Name(), v.ParamType(), v.DataType(), v.SubType(), v.Length()).SetScale(v.Scale());
    }
    AssignParamsToValues(params, back);
    for (int32_t i = 0; i < values.Count(); ++i) {
      // Copies the UTF-16 name unit by unit into a narrow string, which is enough for the ASCII
      // names used here.
      SCOPED_TRACE(std::string(values.Params(i).Name().begin(), values.Params(i).Name().end()));
      EXPECT_EQ(back.Params(i).Null(), values.Params(i).Null());
      EXPECT_EQ(back.Params(i).Compare(values.Params(i)), 0);
    }
  }
}

// The server's call context as a connection thread fills it, served by a
// handler through the component's wrapper.
TEST(ServerProcedure, AHandlerSeesTheCallAndReturnsOutputsOnly) {
  TCVNServerEngineManagerProcedure context;
  context.Initialize(u"GetRate", nullptr, csUnicode);
  // A reference to the context's own values, so the checks after the block see what the wrapper
  // wrote back.
  TCVNParamValues& values = context.ParamValues();
  AddValue(values, u"RoomType", ptInput, CVN_TYPE_CHAR, CVN_SUBTYPE_FIXED, 3).SetAsString(u"DBL");
  AddValue(values, u"Nights", ptInputOutput, CVN_TYPE_INTEGER).SetAsInteger(2);
  AddValue(values, u"Rate", ptOutput, CVN_TYPE_DECIMAL).SetScale(2);
  AddValue(values, u"Result", ptResult, CVN_TYPE_BOOLEAN);

  {
    // The inner scope ends the wrapper before the final checks, which then depend on the context
    // alone.
    TCVNServerProcedure procedure(context);
    EXPECT_EQ(procedure.Name(), u"GetRate");
    TCVNParams& params = procedure.Params();
    ASSERT_EQ(params.Count(), 4);
    EXPECT_EQ(params[0].DataType(), ftFixedChar);  // whatever the character set
    EXPECT_EQ(params[0].ParamType(), TCVNParamKind::ptInput);
    EXPECT_EQ(params[0].Value().AsString(), u"DBL");
    EXPECT_EQ(params.ParamByName(u"nights").Value().AsInt64(), 2);
    EXPECT_EQ(params[2].DataType(), ftBCD);
    // An output parameter starts as null, because the caller sent no value for it.
    EXPECT_TRUE(params[2].IsNull());

    // Changes an input on purpose. ReturnParams must drop this, and the context still holds "DBL"
    // afterwards.
    params[0].SetValue(TCVNVariant::FromString(u"SGL"));
    params[1].SetValue(TCVNVariant::FromInteger(3));
    // Currency counts ten-thousandths, so 1495000 is 149.50 and fits the scale of 2 without
    // rounding.
    params[2].SetValue(TCVNVariant::FromCurrency(INT64_C(1495000)));
    params[3].SetValue(TCVNVariant::FromBoolean(true));
    // The context was initialized with a null second argument, and sending a status message must
    // still not throw.
    EXPECT_NO_THROW(procedure.SendStatusMessage(u"Pricing"));
    // The handler's changes are made in the wrapper's parameters, and this call carries the
    // input-output, output and result ones over to the context by position.
    procedure.ReturnParams();
  }
  EXPECT_EQ(values.Params(0).AsString(), u"DBL");
  EXPECT_EQ(values.Params(1).AsInteger(), 3);
  EXPECT_EQ(values.Params(2).AsCurrency(), INT64_C(1495000));
  EXPECT_TRUE(values.Params(3).AsBoolean());
}

}  // namespace
}  // namespace cvn
