#pragma once
// The fields of a data set: one per column of its cursor, each reading and
// writing the value of that column in the cursor row behind the data set's
// active record. Nothing is copied into a record buffer of the field's own:
// a read converts the row's value, a write stores into it (through the data
// set, which checks its state first).
//
// A field belongs to its data set and is used by the data set's thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/components/cvnparams.h"
#include "engine/foundation/base/cvnvariant.h"

namespace cvn {

class TCVNDataSet;
class TCVNField;
class TCVNValue;

// The field type and size a column shows through a cursor of characterSet:
// Char as text (fixed length and GUID by sub-type; a GUID only on an ANSI
// cursor), Byte as bytes, BLOB and CLOB, the numbers, dates and times, a
// year-month interval as an Integer and a day-time interval as a Largeint;
// any other type, or another character set, is ftUnknown. The size is the
// length of text and bytes, the scale of a decimal, else 0.
TCVNFieldType FieldTypeForColumn(const TCVNColumn& column, int32_t characterSet, int32_t& size);

// Asked with the field and its new value before a data field takes it; it may
// raise to refuse the value.
using TCVNFieldValidateEvent = std::function<void(TCVNField& field, const TCVNVariant& value)>;

class TCVNField {
 public:
  // A data field over the source column, at valuePosition among the cursor
  // row's values; fieldNo is the cursor column's index + 1.
  TCVNField(TCVNDataSet& dataSet, std::u16string name, TCVNFieldType dataType, int32_t size, int32_t fieldNo,
            TCVNColumn& sourceColumn, int32_t valuePosition);
  TCVNField(const TCVNField&) = delete;
  TCVNField& operator=(const TCVNField&) = delete;

  TCVNDataSet& DataSet() const noexcept { return FDataSet; }
  const std::u16string& FieldName() const noexcept { return FFieldName; }
  TCVNFieldType DataType() const noexcept { return FDataType; }
  int32_t Size() const noexcept { return FSize; }
  int32_t FieldNo() const noexcept { return FFieldNo; }
  TCVNColumn& SourceColumn() const noexcept { return FSourceColumn; }
  int32_t ValuePosition() const noexcept { return FValuePosition; }
  bool ReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool value) noexcept { FReadOnly = value; }
  // A computed column: the engine fills it, the field never writes it.
  bool InternalCalc() const noexcept { return FInternalCalc; }
  void SetInternalCalc(bool value) noexcept { FInternalCalc = value; }
  const std::u16string& DisplayLabel() const noexcept { return FDisplayLabel; }
  void SetDisplayLabel(std::u16string value) { FDisplayLabel = std::move(value); }
  // The label when one is set, else the field name.
  const std::u16string& DisplayName() const noexcept {
    return FDisplayLabel.empty() ? FFieldName : FDisplayLabel;
  }
  const std::u16string& Origin() const noexcept { return FOrigin; }
  void SetOrigin(std::u16string value) { FOrigin = std::move(value); }
  const TCVNFieldValidateEvent& OnValidate() const noexcept { return FOnValidate; }
  void SetOnValidate(TCVNFieldValidateEvent value) { FOnValidate = std::move(value); }

  // The value of the data set's current buffer (the active record, the old
  // record in the old-value state, the filter row in the filter state); null
  // when there is none.
  TCVNValue* Value() const;
  // True without a record.
  bool IsNull() const;
  TCVNVariant AsVariant() const;
  std::u16string AsString() const;
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  bool AsBoolean() const;

  // Writes go through the data set's checks (edit, insert, set-key or filter
  // state; a read-only field refused outside set-key and filter), then
  // OnValidate, then the row's value.
  void SetAsVariant(const TCVNVariant& value);
  void SetAsString(std::u16string_view value);
  void SetAsInteger(int32_t value);
  void SetAsLargeInt(int64_t value);
  void SetAsFloat(double value);
  void SetAsBoolean(bool value);
  void Clear();

 private:
  TCVNDataSet& FDataSet;
  std::u16string FFieldName;
  TCVNFieldType FDataType;
  int32_t FSize;
  int32_t FFieldNo;
  TCVNColumn& FSourceColumn;
  int32_t FValuePosition;
  bool FReadOnly = false;
  bool FInternalCalc = false;
  std::u16string FDisplayLabel;
  std::u16string FOrigin;
  TCVNFieldValidateEvent FOnValidate;
};

}  // namespace cvn
