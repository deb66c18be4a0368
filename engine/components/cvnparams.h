#pragma once
// The lean parameter base of the data-access components: the field types a
// component column or parameter can have, the kinds of a parameter, and an
// owning list of named parameters that hold their values as variants
// (engine/foundation/base/cvnvariant.h: null, Boolean, the integer widths,
// double, currency as a 64-bit integer scaled by 10000, the platform
// date-time double, text and bytes). The mapping between these parameters and
// the engine's parameter values is in cvnparammap.h.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/base/cvnvariant.h"

namespace cvn {

// The field type of a component column or parameter.
enum TCVNFieldType : int32_t {
  ftUnknown = 0,
  ftString,    // text in the engine's ANSI character set
  ftSmallint,  // 16-bit integer
  ftInteger,   // 32-bit integer
  ftWord,      // 16-bit unsigned integer
  ftBoolean,
  ftFloat,     // double
  ftCurrency,  // money, kept as a double
  ftBCD,       // fixed-point decimal, kept as currency
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,     // bytes of a fixed length
  ftVarBytes,  // bytes of a variable length
  ftAutoInc,   // 32-bit integer the engine assigns
  ftBlob,
  ftMemo,           // character large object
  ftGraphic,        // binary large object holding a picture
  ftTypedBinary,    // binary large object of an application's own kind
  ftFixedChar,      // ANSI text of a fixed length
  ftWideString,     // UTF-16 text
  ftLargeint,       // 64-bit integer
  ftGuid,           // a GUID as text
  ftFixedWideChar,  // UTF-16 text of a fixed length
  ftWideMemo,       // UTF-16 character large object
};

// The kind of a component parameter. The numbers are the engine's parameter
// kinds (engine/foundation/value/cvnparam.h), with 0 for a kind not yet known.
enum class TCVNParamKind : int32_t {
  ptUnknown = 0,
  ptInput = 1,
  ptOutput = 2,
  ptInputOutput = 3,
  ptResult = 4,
};

// One named parameter: kind, field type, size (the length of text and bytes,
// the scale of a decimal) and value. A new parameter is unknown and null.
class TCVNParam {
 public:
  TCVNParam() = default;
  TCVNParam(std::u16string name, TCVNFieldType dataType, TCVNParamKind paramType)
      : FName(std::move(name)), FDataType(dataType), FParamType(paramType) {}

  const std::u16string& Name() const noexcept { return FName; }
  void SetName(std::u16string value) { FName = std::move(value); }
  TCVNParamKind ParamType() const noexcept { return FParamType; }
  void SetParamType(TCVNParamKind value) noexcept { FParamType = value; }
  TCVNFieldType DataType() const noexcept { return FDataType; }
  void SetDataType(TCVNFieldType value) noexcept { FDataType = value; }
  int32_t Size() const noexcept { return FSize; }
  void SetSize(int32_t value) noexcept { FSize = value; }

  // Null (or never set) answers a null variant.
  const TCVNVariant& Value() const noexcept { return FValue; }
  // The parameter counts as bound from then on.
  void SetValue(TCVNVariant value);
  // The application gave the parameter its value: a detail query's master
  // fills only the parameters that are not bound.
  bool Bound() const noexcept { return FBound; }
  void SetBound(bool value) noexcept { FBound = value; }
  bool IsNull() const noexcept { return FValue.IsNull() || FValue.IsEmpty(); }
  void Clear() { FValue = TCVNVariant::Null(); }

  // Output, input/output and result parameters.
  bool IsOutput() const noexcept {
    return FParamType == TCVNParamKind::ptOutput || FParamType == TCVNParamKind::ptInputOutput ||
           FParamType == TCVNParamKind::ptResult;
  }

 private:
  std::u16string FName;
  TCVNFieldType FDataType = ftUnknown;
  TCVNParamKind FParamType = TCVNParamKind::ptUnknown;
  int32_t FSize = 0;
  TCVNVariant FValue = TCVNVariant::Null();
  bool FBound = false;
};

// An ordered list that owns its parameters. Names are found ignoring case;
// the first of two equal names wins.
class TCVNParams {
 public:
  TCVNParams() = default;
  TCVNParams(const TCVNParams&) = delete;
  TCVNParams& operator=(const TCVNParams&) = delete;

  int32_t Count() const noexcept { return static_cast<int32_t>(FItems.size()); }
  // Requires: 0 <= index < Count() (std::out_of_range otherwise).
  TCVNParam& Items(int32_t index) const;
  TCVNParam& operator[](int32_t index) const { return Items(index); }

  // Appends a new parameter and answers it.
  TCVNParam& CreateParam(TCVNFieldType dataType, std::u16string name, TCVNParamKind paramType);
  // Frees every parameter.
  void Clear() noexcept { FItems.clear(); }

  // The parameter of that name, or null.
  TCVNParam* FindParam(std::u16string_view paramName) const noexcept;
  // The parameter of that name; ECVNDatabaseError "Parameter '<name>' not
  // found" when there is none.
  TCVNParam& ParamByName(std::u16string_view paramName) const;

 private:
  std::vector<std::unique_ptr<TCVNParam>> FItems;
};

}  // namespace cvn
