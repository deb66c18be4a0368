/*
 * Maps engine columns to dataset field types and gives each field typed access to its value in the
 * dataset's active record. A field reads from one of two places: a column field from the cursor
 * row at its value position, a calculated one from the record buffer's own list of calculated
 * values. The As... getters go through Value(), which looks the value up afresh on each call, so a
 * field holds no record data itself. Writes go the other way: each setter hands the dataset the
 * new value as a variant together with a callback that stores it in a target value.
 */
#include "engine/components/cvnfield.h"

#include <stdexcept>

#include "engine/components/cvndataset.h"
#include "engine/components/cvnparammap.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/value/cvnvalue.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/storage/cursors/cvncursorrow.h"

namespace cvn {

// The size result depends on the type: the length for character and byte columns, the scale for
// decimals, 0 for the rest. A DECIMAL with scale 4 gives ftBCD and size 4; a plain CHAR of length
// 20 under csUnicode gives ftWideString and size 20.
TCVNFieldType FieldTypeForColumn(const TCVNColumn& column, int32_t characterSet, int32_t& size) {
  size = 0;
  if (characterSet != csAnsi && characterSet != csUnicode) return ftUnknown;
  const bool unicode = characterSet == csUnicode;
  switch (column.DataType()) {
    case CVN_TYPE_CHAR:
      size = column.Length();
      if (column.SubType() == CVN_SUBTYPE_FIXED) return unicode ? ftFixedWideChar : ftFixedChar;
      // A character GUID becomes ftGuid only under the ANSI character set; under Unicode it falls
      // through to ftWideString. The byte form below is ftGuid under both.
      if (column.SubType() == CVN_SUBTYPE_GUID && !unicode) return ftGuid;
      return unicode ? ftWideString : ftString;
    case CVN_TYPE_BYTE:
      size = column.Length();
      if (column.SubType() == CVN_SUBTYPE_FIXED) return ftBytes;
      if (column.SubType() == CVN_SUBTYPE_GUID) return ftGuid;
      return ftVarBytes;
    case CVN_TYPE_BLOB:
      if (column.SubType() == CVN_SUBTYPE_CLOB) return unicode ? ftWideMemo : ftMemo;
      return ftBlob;
    case CVN_TYPE_BOOLEAN:
      return ftBoolean;
    case CVN_TYPE_SMALLINT:
      return ftSmallint;
    case CVN_TYPE_INTEGER:
      // Only INTEGER columns turn into ftAutoInc; an identity SMALLINT or BIGINT keeps its plain
      // integer type.
      return column.Identity() ? ftAutoInc : ftInteger;
    case CVN_TYPE_BIGINT:
      return ftLargeint;
    case CVN_TYPE_FLOAT:
      return ftFloat;
    case CVN_TYPE_DECIMAL:
      size = column.Scale();
      return ftBCD;
    case CVN_TYPE_DATE:
      return ftDate;
    case CVN_TYPE_TIME:
      return ftTime;
    case CVN_TYPE_TIMESTAMP:
      return ftDateTime;
    // Intervals have no field type of their own here and surface as whole numbers, 32-bit for
    // year-month and 64-bit for day-time.
    case CVN_TYPE_YEARMONTH_INTERVAL:
      return ftInteger;
    case CVN_TYPE_DAYTIME_INTERVAL:
      return ftLargeint;
    default:
      return ftUnknown;
  }
}

TCVNField::TCVNField(TCVNDataSet& dataSet, std::u16string name, TCVNFieldType dataType, int32_t size,
                     int32_t fieldNo, TCVNColumn& sourceColumn, int32_t valuePosition)
    : FDataSet(dataSet),
      FFieldName(std::move(name)),
      FDataType(dataType),
      FSize(size),
      FFieldNo(fieldNo),
      FSourceColumn(&sourceColumn),
      FValuePosition(valuePosition) {}

// Field number 0 and value position -1 mark that no cursor column stands behind the field;
// calcIndex is its place in the buffer's CalcValues.
TCVNField::TCVNField(TCVNDataSet& dataSet, std::u16string name, TCVNFieldType dataType, int32_t size,
                     TCVNFieldKind kind, int32_t calcIndex)
    : FDataSet(dataSet),
      FFieldName(std::move(name)),
      FDataType(dataType),
      FSize(size),
      FFieldKind(kind),
      FFieldNo(0),
      FValuePosition(-1),
      FCalcIndex(calcIndex) {}

TCVNColumn& TCVNField::SourceColumn() const {
  if (FSourceColumn == nullptr) throw std::logic_error("A calculated field has no source column");
  return *FSourceColumn;
}

// Reverses the size rule of FieldTypeForColumn: FSize goes back in as scale for a decimal and as
// length for character and byte types. The caller owns the value, which starts out null.
std::unique_ptr<TCVNValue> TCVNField::CreateCalcValue(int32_t characterSet) const {
  auto value = std::make_unique<TCVNContainedValue>(characterSet);
  const int32_t dataType = DataTypeFromFieldType(FDataType);
  value->SetDataType(dataType);
  value->SetSubType(SubTypeFromFieldType(FDataType));
  if (dataType == CVN_TYPE_DECIMAL)
    value->SetScale(FSize);
  else if (dataType == CVN_TYPE_CHAR || dataType == CVN_TYPE_BYTE)
    value->SetLength(FSize);
  value->SetNull(true);
  return value;
}

void TCVNField::SetLookup(std::u16string keyFields, TCVNDataSet& lookupDataSet,
                          std::u16string lookupKeyFields, std::u16string lookupResultField) {
  FKeyFields = std::move(keyFields);
  // Keeps the address, not a copy, so the lookup dataset must outlive its use through this field.
  FLookupDataSet = &lookupDataSet;
  FLookupKeyFields = std::move(lookupKeyFields);
  FLookupResultField = std::move(lookupResultField);
}

// Null means there is nothing to read: no active buffer, no row, or a position past the end of the
// values. The pointer belongs to the buffer or row, so fetch it again after the active record
// changes.
TCVNValue* TCVNField::Value() const {
  TCVNDataSet::TRecordBuffer* buffer = FDataSet.GetActiveRecordBuffer();
  if (buffer == nullptr) return nullptr;
  if (Calculated())
    return size_t(FCalcIndex) < buffer->CalcValues.size() ? buffer->CalcValues[size_t(FCalcIndex)].get()
                                                          : nullptr;
  TCVNCursorRow* row = FDataSet.RowOf(*buffer);
  if (row == nullptr || FValuePosition >= row->Values().Count()) return nullptr;
  return row->Values().Items(FValuePosition);
}

// A missing value counts as null. The typed getters return 0, false or empty text in that case, so
// only this test or AsVariant tells a null from a real zero.
bool TCVNField::IsNull() const {
  const TCVNValue* value = Value();
  return value == nullptr || value->Null();
}

TCVNVariant TCVNField::AsVariant() const {
  const TCVNValue* value = Value();
  return value == nullptr || value->Null() ? TCVNVariant::Null() : value->AsVariant();
}

std::u16string TCVNField::AsString() const {
  const TCVNValue* value = Value();
  return value == nullptr || value->Null() ? std::u16string() : value->AsString();
}

int32_t TCVNField::AsInteger() const {
  const TCVNValue* value = Value();
  return value == nullptr || value->Null() ? 0 : value->AsInteger();
}

int64_t TCVNField::AsLargeInt() const {
  const TCVNValue* value = Value();
  return value == nullptr || value->Null() ? 0 : value->AsLargeInt();
}

double TCVNField::AsFloat() const {
  const TCVNValue* value = Value();
  return value == nullptr || value->Null() ? 0 : value->AsDouble();
}

bool TCVNField::AsBoolean() const {
  const TCVNValue* value = Value();
  return value != nullptr && !value->Null() && value->AsBoolean();
}

void TCVNField::SetAsVariant(const TCVNVariant& value) {
  // The callback captures value by reference, so it is valid only during this call.
  FDataSet.SetFieldValue(*this, value, [&](TCVNValue& target) {
    // Null and empty variants both store a null.
    if (value.IsNull() || value.IsEmpty())
      target.SetNull(true);
    else
      target.SetAsVariant(value);
  });
}

void TCVNField::SetAsString(std::u16string_view value) {
  // The variant owns a copy of the text, while the callback reads the caller's view, whose
  // characters must stay alive until the call returns. Empty text goes in as text and not through
  // SetNull.
  FDataSet.SetFieldValue(*this, TCVNVariant::FromString(std::u16string(value)),
                         [&](TCVNValue& target) { target.SetAsString(value); });
}

void TCVNField::SetAsInteger(int32_t value) {
  FDataSet.SetFieldValue(*this, TCVNVariant::FromInteger(value),
                         [&](TCVNValue& target) { target.SetAsInteger(value); });
}

void TCVNField::SetAsLargeInt(int64_t value) {
  FDataSet.SetFieldValue(*this, TCVNVariant::FromInt64(value),
                         [&](TCVNValue& target) { target.SetAsLargeInt(value); });
}

void TCVNField::SetAsFloat(double value) {
  FDataSet.SetFieldValue(*this, TCVNVariant::FromDouble(value),
                         [&](TCVNValue& target) { target.SetAsDouble(value); });
}

void TCVNField::SetAsBoolean(bool value) {
  FDataSet.SetFieldValue(*this, TCVNVariant::FromBoolean(value),
                         [&](TCVNValue& target) { target.SetAsBoolean(value); });
}

void TCVNField::Clear() {
  FDataSet.SetFieldValue(*this, TCVNVariant::Null(), [](TCVNValue& target) { target.SetNull(true); });
}

}  // namespace cvn
