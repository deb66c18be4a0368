#pragma once
// The fields of a data set: one per column of its cursor, each reading and
// writing the value of that column in the cursor row behind the data set's
// active record. Nothing is copied into a record buffer of the field's own:
// a read converts the row's value, a write stores into it (through the data
// set, which checks its state first).
//
// Beside them the application may give a data set calculated fields, whose
// values its OnCalcFields handler sets, and lookup fields, whose value is
// looked up in another data set by key fields of this one. They have no
// column: each record buffer keeps one value of the field's type for each
// (null until set), and they outlive the data fields across close and open.
//
// A field belongs to its data set and is used by the data set's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/components/cvnparams.h"
#include "engine/foundation/base/cvnvariant.h"

namespace cvn {

class TCVNDataSet;
class TCVNField;
class TCVNValue;

// A data field shows a cursor column; a calculated field is set by the data
// set's OnCalcFields handler; a lookup field is looked up in another data set.
enum class TCVNFieldKind : int32_t { fkData, fkCalculated, fkLookup };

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
  // A calculated or lookup field (kind not fkData): field number 0, no
  // column; calcIndex is its place among the data set's calculated values.
  TCVNField(TCVNDataSet& dataSet, std::u16string name, TCVNFieldType dataType, int32_t size,
            TCVNFieldKind kind, int32_t calcIndex);
  TCVNField(const TCVNField&) = delete;
  TCVNField& operator=(const TCVNField&) = delete;

  TCVNDataSet& DataSet() const noexcept { return FDataSet; }
  const std::u16string& FieldName() const noexcept { return FFieldName; }
  TCVNFieldType DataType() const noexcept { return FDataType; }
  int32_t Size() const noexcept { return FSize; }
  TCVNFieldKind FieldKind() const noexcept { return FFieldKind; }
  // A calculated or lookup field: its value lives in the record buffer.
  bool Calculated() const noexcept { return FFieldKind != TCVNFieldKind::fkData; }
  int32_t FieldNo() const noexcept { return FFieldNo; }
  // Requires: a data field (std::logic_error otherwise).
  TCVNColumn& SourceColumn() const;
  // The row value's position; -1 for a calculated or lookup field.
  int32_t ValuePosition() const noexcept { return FValuePosition; }
  // The place of a calculated or lookup field's value in a record buffer;
  // -1 for a data field.
  int32_t CalcIndex() const noexcept { return FCalcIndex; }
  // An empty value of the field's type in the character set, for a record
  // buffer to keep a calculated or lookup field's value in.
  std::unique_ptr<TCVNValue> CreateCalcValue(int32_t characterSet) const;

  // A lookup field's definition (TCVNDataSet::AddLookupField): the value is
  // the LookupResultField of the row of LookupDataSet whose LookupKeyFields
  // equal this data set's KeyFields (names separated by ";"), null when
  // there is no such row or the lookup data set is closed. Requires: the
  // lookup data set outlives this data set's open state.
  const std::u16string& KeyFields() const noexcept { return FKeyFields; }
  TCVNDataSet* LookupDataSet() const noexcept { return FLookupDataSet; }
  const std::u16string& LookupKeyFields() const noexcept { return FLookupKeyFields; }
  const std::u16string& LookupResultField() const noexcept { return FLookupResultField; }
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
  // The data set defines a lookup field (TCVNDataSet::AddLookupField).
  friend class TCVNDataSet;
  void SetLookup(std::u16string keyFields, TCVNDataSet& lookupDataSet, std::u16string lookupKeyFields,
                 std::u16string lookupResultField);

  TCVNDataSet& FDataSet;
  std::u16string FFieldName;
  TCVNFieldType FDataType;
  int32_t FSize;
  TCVNFieldKind FFieldKind = TCVNFieldKind::fkData;
  int32_t FFieldNo;
  TCVNColumn* FSourceColumn = nullptr;
  int32_t FValuePosition;
  int32_t FCalcIndex = -1;
  std::u16string FKeyFields;
  TCVNDataSet* FLookupDataSet = nullptr;
  std::u16string FLookupKeyFields;
  std::u16string FLookupResultField;
  bool FReadOnly = false;
  bool FInternalCalc = false;
  std::u16string FDisplayLabel;
  std::u16string FOrigin;
  TCVNFieldValidateEvent FOnValidate;
};

}  // namespace cvn
