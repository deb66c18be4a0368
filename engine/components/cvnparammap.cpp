/*
 * Translates between component field types and the engine's data type and sub-type pairs, and
 * copies parameter lists across that seam, keeping no state of its own. The list routines pair
 * entries by position, so order matters and names are not matched. Values going to the engine pass
 * through one helper that picks the setter by the value's data type, which must therefore be set
 * first. Values coming back are read as plain variants.
 */
#include "engine/components/cvnparammap.h"

#include <algorithm>
#include <cstdint>

#include "engine/foundation/base/cvntype.h"

namespace cvn {
namespace {

// The field type of a data type before the sub-type overrides.
TCVNFieldType BaseFieldType(int32_t dataType, int32_t characterSet) noexcept {
  // Only text looks at the character set here. Both interval types share a field type with a plain
  // integer, so the field type alone no longer tells an interval from a number.
  switch (dataType) {
    case CVN_TYPE_CHAR:
      return characterSet == csUnicode ? ftWideString : ftString;
    case CVN_TYPE_BYTE:
      return ftVarBytes;
    case CVN_TYPE_BLOB:
      return ftBlob;
    case CVN_TYPE_BOOLEAN:
      return ftBoolean;
    case CVN_TYPE_SMALLINT:
      return ftSmallint;
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_YEARMONTH_INTERVAL:
      return ftInteger;
    case CVN_TYPE_BIGINT:
    case CVN_TYPE_DAYTIME_INTERVAL:
      return ftLargeint;
    case CVN_TYPE_FLOAT:
      return ftFloat;
    case CVN_TYPE_DECIMAL:
      return ftBCD;
    case CVN_TYPE_DATE:
      return ftDate;
    case CVN_TYPE_TIME:
      return ftTime;
    case CVN_TYPE_TIMESTAMP:
      return ftDateTime;
    default:
      return ftUnknown;
  }
}

// The overrides both users of the map share: fixed and GUID bytes.
TCVNFieldType ByteFieldType(int32_t subType) noexcept {
  if (subType == CVN_SUBTYPE_FIXED) return ftBytes;
  if (subType == CVN_SUBTYPE_GUID) return ftGuid;
  return ftVarBytes;
}

// Boolean, floating-point, currency and text variants answer false, so they go to the engine's own
// conversion even when the target is an interval.
bool IsIntegerVariant(const TCVNVariant& value) noexcept {
  switch (value.VarType()) {
    case vtSmallInt:
    case vtInteger:
    case vtShortInt:
    case vtByte:
    case vtWord:
    case vtLongWord:
    case vtInt64:
      return true;
    default:
      return false;
  }
}

// The value takes the variant. An interval travels as its count of months or
// milliseconds, which the engine's own conversion reads as a number of days
// or refuses; it is stored as the interval's count here, so that it keeps its
// value there and back.
void SetValueFromVariant(TCVNParamValue& value, const TCVNVariant& variant) {
  if (IsIntegerVariant(variant)) {
    const int64_t count = variant.AsInt64();
    // The range test guards the narrowing cast. An integer variant of 14 is stored as 14 months;
    // 2147483648 fails the test, matches no interval branch and ends in SetAsVariant below.
    if (value.DataType() == CVN_TYPE_YEARMONTH_INTERVAL && count >= INT32_MIN && count <= INT32_MAX) {
      value.SetAsYearMonthInterval(static_cast<int32_t>(count));
      return;
    }
    if (value.DataType() == CVN_TYPE_DAYTIME_INTERVAL) {
      value.SetAsDayTimeInterval(count);
      return;
    }
  }
  value.SetAsVariant(variant);
}

int32_t PairCount(const TCVNParams& params, const TCVNParamValues& values) noexcept {
  return std::min(params.Count(), values.Count());
}

// The types of a parameter: data type, sub-type, and its size as the scale
// of a decimal or the length of anything else.
void SetValueTypes(TCVNParamValue& value, const TCVNParam& param) {
  // No field type maps to an interval type, so a value typed here from ftInteger is a plain
  // integer, even if the parameter was first typed from a year-month interval.
  const int32_t dataType = DataTypeFromFieldType(param.DataType());
  value.SetDataType(dataType);
  value.SetSubType(SubTypeFromFieldType(param.DataType()));
  if (dataType == CVN_TYPE_DECIMAL)
    value.SetScale(param.Size());
  else
    value.SetLength(param.Size());
}

}  // namespace

// Several field types share one data type, so the way back can give another one: ftCurrency goes
// out as a float and returns as ftFloat, ftAutoInc returns as ftInteger. ftWord takes the 32-bit
// type because its upper values, up to 65535, exceed a signed 16-bit integer.
int32_t DataTypeFromFieldType(TCVNFieldType fieldType) noexcept {
  switch (fieldType) {
    case ftString:
    case ftWideString:
    case ftFixedChar:
    case ftFixedWideChar:
    case ftGuid:
      return CVN_TYPE_CHAR;
    case ftSmallint:
      return CVN_TYPE_SMALLINT;
    case ftInteger:
    case ftWord:
    case ftAutoInc:
      return CVN_TYPE_INTEGER;
    case ftBoolean:
      return CVN_TYPE_BOOLEAN;
    case ftFloat:
    case ftCurrency:
      return CVN_TYPE_FLOAT;
    case ftBCD:
      return CVN_TYPE_DECIMAL;
    case ftDate:
      return CVN_TYPE_DATE;
    case ftTime:
      return CVN_TYPE_TIME;
    case ftDateTime:
      return CVN_TYPE_TIMESTAMP;
    case ftVarBytes:
    case ftBytes:
      return CVN_TYPE_BYTE;
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
    case ftMemo:
    case ftWideMemo:
      return CVN_TYPE_BLOB;
    case ftLargeint:
      return CVN_TYPE_BIGINT;
    default:
      return CVN_TYPE_NONE;
  }
}

// The sub-type means something only beside the data type: ftFixedChar and ftBytes both give the
// fixed sub-type and differ by character against byte data.
int32_t SubTypeFromFieldType(TCVNFieldType fieldType) noexcept {
  switch (fieldType) {
    case ftFixedChar:
    case ftFixedWideChar:
    case ftBytes:
      return CVN_SUBTYPE_FIXED;
    case ftGuid:
      return CVN_SUBTYPE_GUID;
    case ftMemo:
    case ftWideMemo:
      return CVN_SUBTYPE_CLOB;
    default:
      return CVN_SUBTYPE_NONE;
  }
}

TCVNParamKind ParamTypeFromEngine(int32_t paramType) noexcept {
  switch (paramType) {
    // The unqualified names are the engine's integer constants, the qualified ones the components'
    // enumerators; the two sets share their spelling.
    case ptInput:
      return TCVNParamKind::ptInput;
    case ptOutput:
      return TCVNParamKind::ptOutput;
    case ptInputOutput:
      return TCVNParamKind::ptInputOutput;
    case ptResult:
      return TCVNParamKind::ptResult;
    default:
      return TCVNParamKind::ptUnknown;
  }
}

int32_t ParamTypeToEngine(TCVNParamKind paramType) noexcept {
  switch (paramType) {
    case TCVNParamKind::ptInput:
      return ptInput;
    case TCVNParamKind::ptOutput:
      return ptOutput;
    case TCVNParamKind::ptInputOutput:
      return ptInputOutput;
    case TCVNParamKind::ptResult:
      return ptResult;
    default:
      return ptNone;
  }
}

TCVNFieldType ParamFieldTypeFromValue(const TCVNParamValue& value) noexcept {
  const bool unicode = value.CharacterSet() == csUnicode;
  // A case that breaks falls through to BaseFieldType. Character data with the GUID sub-type gives
  // ftGuid in an ANSI engine, but in a Unicode one it breaks out and becomes ftWideString.
  switch (value.DataType()) {
    case CVN_TYPE_CHAR:
      if (value.SubType() == CVN_SUBTYPE_FIXED) return unicode ? ftFixedWideChar : ftFixedChar;
      if (value.SubType() == CVN_SUBTYPE_GUID && !unicode) return ftGuid;
      break;
    case CVN_TYPE_BYTE:
      return ByteFieldType(value.SubType());
    case CVN_TYPE_BLOB:
      if (value.SubType() == CVN_SUBTYPE_CLOB) return unicode ? ftWideMemo : ftMemo;
      break;
    default:
      break;
  }
  return BaseFieldType(value.DataType(), value.CharacterSet());
}

// Only the sub-typed cases ignore the character set. Plain text still reaches BaseFieldType, so in
// Unicode it is ftWideString while fixed text stays ftFixedChar.
TCVNFieldType ServerParamFieldTypeFromValue(const TCVNParamValue& value) noexcept {
  switch (value.DataType()) {
    case CVN_TYPE_CHAR:
      if (value.SubType() == CVN_SUBTYPE_FIXED) return ftFixedChar;
      if (value.SubType() == CVN_SUBTYPE_GUID) return ftGuid;
      break;
    case CVN_TYPE_BYTE:
      return ByteFieldType(value.SubType());
    case CVN_TYPE_BLOB:
      if (value.SubType() == CVN_SUBTYPE_CLOB) return ftMemo;
      break;
    default:
      break;
  }
  return BaseFieldType(value.DataType(), value.CharacterSet());
}

void SetParamDataType(TCVNParam& param, const TCVNParamValue& value) {
  const TCVNFieldType fieldType = ParamFieldTypeFromValue(value);
  if (param.DataType() != fieldType) param.SetDataType(fieldType);
  // The size is written even when the field type stays the same, so a text parameter of size 40
  // comes out with size 0.
  param.SetSize(value.DataType() == CVN_TYPE_DECIMAL ? value.Scale() : 0);
}

void CreateParamsFromValues(TCVNParams& params, const TCVNParamValues& values) {
  params.Clear();
  for (int32_t i = 0; i < values.Count(); ++i) {
    const TCVNParamValue& value = values.Params(i);
    TCVNParam& param = params.CreateParam(ServerParamFieldTypeFromValue(value), value.Name(),
                                          ParamTypeFromEngine(value.ParamType()));
    // SetValue also marks the parameter as bound, even when the engine's value is null.
    param.SetValue(value.AsVariant());
  }
}

void CreateValuesFromParams(const TCVNParams& params, TCVNParamValues& values) {
  values.RemoveAll();
  for (int32_t i = 0; i < params.Count(); ++i) {
    const TCVNParam& param = params[i];
    TCVNParamValue& value = values.CreateNew();
    value.SetName(param.Name());
    value.SetParamType(ParamTypeToEngine(param.ParamType()));
    // Types go in before the value, because SetValueFromVariant decides by the value's data type.
    SetValueTypes(value, param);
    SetValueFromVariant(value, param.Value());
  }
}

void UpdateParamsFromValues(TCVNParams& params, const TCVNParamValues& values) {
  for (int32_t i = 0; i < values.Count(); ++i) {
    const TCVNParamValue& value = values.Params(i);
    // Walking upwards keeps positions aligned: when params is too short, i equals its count, so
    // the new entry lands at index i. Its ftUnknown is replaced just below. Existing parameters
    // keep their name and kind, and those beyond the last value are left alone.
    TCVNParam& param = i < params.Count() ? params[i]
                                          : params.CreateParam(ftUnknown, value.Name(),
                                                               ParamTypeFromEngine(value.ParamType()));
    SetParamDataType(param, value);
  }
}

void AssignParamsToValues(const TCVNParams& params, TCVNParamValues& values) {
  // Unlike RemoveAll, this keeps the entries, so there is still something to pair. Outputs, and
  // values past the end of params, stay null.
  values.Clear();
  const int32_t count = PairCount(params, values);
  for (int32_t i = 0; i < count; ++i) {
    const TCVNParam& param = params[i];
    TCVNParamValue& value = values.Params(i);
    value.SetName(param.Name());
    // A type already present is kept. That is how an interval value stays an interval and takes
    // the parameter's integer as its count.
    if (value.DataType() == CVN_TYPE_NONE) SetValueTypes(value, param);
    // A parameter of unknown kind is not carried over, so DefaultParamTypes has to run first if
    // such parameters are meant as inputs.
    if (param.ParamType() == TCVNParamKind::ptInput || param.ParamType() == TCVNParamKind::ptInputOutput)
      SetValueFromVariant(value, param.Value());
  }
}

void AssignValuesToParams(TCVNParams& params, const TCVNParamValues& values) {
  const int32_t count = PairCount(params, values);
  for (int32_t i = 0; i < count; ++i)
    if (params[i].IsOutput()) params[i].SetValue(values.Params(i).AsVariant());
}

// Types are left as they are, so the data type already in each value decides how the parameter's
// variant is stored.
void AssignOutputParamsToValues(const TCVNParams& params, TCVNParamValues& values) {
  const int32_t count = PairCount(params, values);
  for (int32_t i = 0; i < count; ++i)
    if (params[i].IsOutput()) SetValueFromVariant(values.Params(i), params[i].Value());
}

void DefaultParamTypes(TCVNParams& params) noexcept {
  for (int32_t i = 0; i < params.Count(); ++i)
    if (params[i].ParamType() == TCVNParamKind::ptUnknown) params[i].SetParamType(TCVNParamKind::ptInput);
}

}  // namespace cvn
