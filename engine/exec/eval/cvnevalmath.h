#pragma once
// Helpers of the evaluator and its functions: reading text in place,
// classifying declared types, and checked integer and floating arithmetic
// that raises the result value's range error (1011) instead of wrapping or
// passing on a number that is not finite.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <typeinfo>

#include "engine/exec/values/cvnvariables.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/value/cvnvalue.h"
#include "engine/foundation/value/cvnvaluestore.h"

namespace cvn {

// The value's text without a copy when it is stored as UTF-16 text, else its
// AsString in buffer.
inline std::u16string_view TextOf(const TCVNValue& value, std::u16string& buffer) {
  if (value.IsText() && value.CharacterSet() == csUnicode) {
    if (value.IsContained()) return static_cast<const TCVNContainedValue&>(value).UnicodeText();
    if (!value.Null()) return value.GetRawUnicodeBuffer();
  }
  buffer = value.AsString();
  return buffer;
}

// The stored scalar of a contained value (kept from the start of its stream),
// read and written in place.
template <typename T>
inline T RawScalar(const TCVNContainedValue& value) noexcept {
  const TCVNMemoryStream& stream = *value.TCVNContainedValue::GetRawStream();
  T item{};
  if (stream.TCVNMemoryStream::Size() >= static_cast<int64_t>(sizeof(T)))
    std::memcpy(&item, stream.Memory(), sizeof(T));
  return item;
}
template <typename T>
inline void StoreRawScalar(TCVNContainedValue& value, T item) {
  TCVNMemoryStream& stream = *value.TCVNContainedValue::GetRawStream();
  if (stream.TCVNMemoryStream::Size() < static_cast<int64_t>(sizeof(T))) stream.SetSize(sizeof(T));
  std::memcpy(stream.Memory(), &item, sizeof(T));
}

inline const TCVNContainedValue* AsContained(const TCVNValue& value) noexcept {
  return value.IsContained() ? static_cast<const TCVNContainedValue*>(&value) : nullptr;
}
inline TCVNContainedValue* AsContained(TCVNValue& value) noexcept {
  return value.IsContained() ? static_cast<TCVNContainedValue*>(&value) : nullptr;
}
// What a declared variable's reference forwards every read to, when that is
// a contained value of the reference's own type; else value itself. The fast
// paths below read it in place instead of through a virtual call per read;
// every other read (and every error) still goes through value. The type is
// told by the identity of its description: a compare of type names (what
// a failed typeid equality costs, and most values read here are of other
// types) is spared, and a type described twice only takes the general way.
inline const TCVNValue& ReadStorage(const TCVNValue& value) noexcept {
  if (value.IsContained() || &typeid(value) != &typeid(TCVNVariableReferenceValue)) return value;
  const TCVNValue* stored =
      static_cast<const TCVNVariableReferenceValue&>(value).Token().SourceToken()->Value();
  return stored != nullptr && stored->IsContained() && stored->DataType() == value.DataType() ? *stored
                                                                                              : value;
}
inline bool IsNullValue(const TCVNValue& value) {
  const TCVNContainedValue* contained = AsContained(ReadStorage(value));
  return contained != nullptr ? contained->TCVNContainedValue::GetNull() : value.Null();
}
// AnyNull: a typed contained value is no row value, whose parts decide.
inline bool IsAnyNullValue(const TCVNValue& value) {
  const TCVNContainedValue* contained = AsContained(ReadStorage(value));
  return contained != nullptr && value.DataType() != CVN_TYPE_NONE ? contained->TCVNContainedValue::GetNull()
                                                                   : value.AnyNull();
}
inline bool BooleanOf(const TCVNValue& value) {
  const TCVNContainedValue* contained = AsContained(ReadStorage(value));
  if (contained != nullptr && value.DataType() == CVN_TYPE_BOOLEAN)
    return RawScalar<uint8_t>(*contained) != 0;
  return value.AsBoolean();
}
inline int32_t IntegerOf(const TCVNValue& value) {
  const TCVNContainedValue* contained = AsContained(ReadStorage(value));
  if (contained != nullptr) {
    if (value.DataType() == CVN_TYPE_INTEGER) return RawScalar<int32_t>(*contained);
    if (value.DataType() == CVN_TYPE_SMALLINT) return RawScalar<int16_t>(*contained);
  }
  return value.AsInteger();
}
inline int64_t LargeIntOf(const TCVNValue& value) {
  const TCVNContainedValue* contained = AsContained(ReadStorage(value));
  if (contained != nullptr) {
    if (value.DataType() == CVN_TYPE_BIGINT) return RawScalar<int64_t>(*contained);
    if (value.DataType() == CVN_TYPE_INTEGER) return RawScalar<int32_t>(*contained);
    if (value.DataType() == CVN_TYPE_SMALLINT) return RawScalar<int16_t>(*contained);
  }
  return value.AsLargeInt();
}
inline double DoubleOf(const TCVNValue& value) {
  const TCVNContainedValue* contained = AsContained(ReadStorage(value));
  if (contained != nullptr) {
    if (value.DataType() == CVN_TYPE_FLOAT) return RawScalar<double>(*contained);
    if (value.DataType() == CVN_TYPE_INTEGER) return RawScalar<int32_t>(*contained);
  }
  return value.AsDouble();
}
[[gnu::always_inline]] inline void StoreBoolean(TCVNValue& result, bool value) {
  TCVNContainedValue* contained = AsContained(result);
  if (contained != nullptr && result.DataType() == CVN_TYPE_BOOLEAN) {
    contained->TCVNContainedValue::SetNullFlag(false);
    StoreRawScalar<uint8_t>(*contained, value ? 1 : 0);
    return;
  }
  result.SetAsBoolean(value);
}
inline void StoreInteger(TCVNValue& result, int32_t value) {
  TCVNContainedValue* contained = AsContained(result);
  if (contained != nullptr && result.DataType() == CVN_TYPE_INTEGER) {
    contained->TCVNContainedValue::SetNullFlag(false);
    StoreRawScalar<int32_t>(*contained, value);
    return;
  }
  result.SetAsInteger(value);
}
inline void StoreLargeInt(TCVNValue& result, int64_t value) {
  TCVNContainedValue* contained = AsContained(result);
  if (contained != nullptr && result.DataType() == CVN_TYPE_BIGINT) {
    contained->TCVNContainedValue::SetNullFlag(false);
    StoreRawScalar<int64_t>(*contained, value);
    return;
  }
  result.SetAsLargeInt(value);
}
inline void StoreDouble(TCVNValue& result, double value) {
  TCVNContainedValue* contained = AsContained(result);
  if (contained != nullptr && result.DataType() == CVN_TYPE_FLOAT) {
    contained->TCVNContainedValue::SetNullFlag(false);
    StoreRawScalar<double>(*contained, value);
    return;
  }
  result.SetAsDouble(value);
}

// Assign, directly for two contained values of one scalar type whose stored
// form needs no conversion.
inline void AssignValue(TCVNValue& result, const TCVNValue& from) {
  TCVNContainedValue* target = AsContained(result);
  const TCVNContainedValue* source = AsContained(from);
  if (target != nullptr && source != nullptr && result.DataType() == from.DataType() &&
      !source->TCVNContainedValue::GetNull()) {
    switch (result.DataType()) {
      case CVN_TYPE_BOOLEAN:
        target->TCVNContainedValue::SetNullFlag(false);
        StoreRawScalar<uint8_t>(*target, RawScalar<uint8_t>(*source));
        return;
      case CVN_TYPE_SMALLINT:
        target->TCVNContainedValue::SetNullFlag(false);
        StoreRawScalar<int16_t>(*target, RawScalar<int16_t>(*source));
        return;
      case CVN_TYPE_INTEGER:
      case CVN_TYPE_DATE:
      case CVN_TYPE_TIME:
        target->TCVNContainedValue::SetNullFlag(false);
        StoreRawScalar<int32_t>(*target, RawScalar<int32_t>(*source));
        return;
      case CVN_TYPE_BIGINT:
      case CVN_TYPE_TIMESTAMP:
        target->TCVNContainedValue::SetNullFlag(false);
        StoreRawScalar<int64_t>(*target, RawScalar<int64_t>(*source));
        return;
      case CVN_TYPE_FLOAT:
        target->TCVNContainedValue::SetNullFlag(false);
        StoreRawScalar<double>(*target, RawScalar<double>(*source));
        return;
      default:
        break;
    }
  }
  result.Assign(from);
}

// Whether two values of dataType order as their stored numbers (whole
// numbers, dates, times, time stamps and intervals), read by StoredNumber.
inline bool IsStoredOrderType(int32_t dataType) noexcept {
  switch (dataType) {
    case CVN_TYPE_SMALLINT:
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME:
    case CVN_TYPE_YEARMONTH_INTERVAL:
    case CVN_TYPE_BIGINT:
    case CVN_TYPE_TIMESTAMP:
    case CVN_TYPE_DAYTIME_INTERVAL:
      return true;
    default:
      return false;
  }
}
// The stored number of value (not NULL), of a type IsStoredOrderType takes.
inline int64_t StoredNumber(const TCVNValue& value) {
  switch (value.DataType()) {
    case CVN_TYPE_SMALLINT:
      return value.GetRawSmallInt();
    case CVN_TYPE_BIGINT:
    case CVN_TYPE_TIMESTAMP:
    case CVN_TYPE_DAYTIME_INTERVAL:
      return value.GetRawLargeInt();
    default:
      return value.GetRawInteger();
  }
}

inline bool IsIntegerType(int32_t dataType) noexcept {
  return dataType == CVN_TYPE_SMALLINT || dataType == CVN_TYPE_INTEGER || dataType == CVN_TYPE_BIGINT;
}
inline bool IsNumericType(int32_t dataType) noexcept {
  return IsIntegerType(dataType) || dataType == CVN_TYPE_FLOAT || dataType == CVN_TYPE_DECIMAL;
}
inline bool IsTextType(int32_t dataType, int32_t subType) noexcept {
  return dataType == CVN_TYPE_CHAR || (dataType == CVN_TYPE_BLOB && subType == CVN_SUBTYPE_CLOB);
}

// The range error (1011) of the value a result is written to, as its setter
// raises it: naming the value the computation arrived at. Exact is that
// value in the result's raw units (a Decimal's ten-thousandths, an
// interval's months or milliseconds), beyond what they can hold.
[[noreturn]] void RaiseOverflow(const TCVNValue& result, __int128 exact);
// The same for a floating value that is not finite as a double.
[[noreturn]] void RaiseFloatOverflow(const TCVNValue& result, long double value);

// The longest text an operator or function builds (in UTF-16 units): a
// concatenation, REPEAT or REPLACE asked for more raises the range error
// instead of exhausting memory.
inline constexpr int64_t kMaxTextResult = int64_t{1} << 24;
// The range error of a text or byte string of size units (at least).
[[noreturn]] void RaiseTextOverflow(const TCVNValue& result, int64_t size);
inline void CheckTextSize(const TCVNValue& result, int64_t size) {
  if (size > kMaxTextResult) RaiseTextOverflow(result, size);
}

inline int32_t CheckedAdd32(const TCVNValue& result, int32_t a, int32_t b) {
  int32_t r;
  if (__builtin_add_overflow(a, b, &r)) RaiseOverflow(result, __int128{a} + b);
  return r;
}
inline int32_t CheckedSub32(const TCVNValue& result, int32_t a, int32_t b) {
  int32_t r;
  if (__builtin_sub_overflow(a, b, &r)) RaiseOverflow(result, __int128{a} - b);
  return r;
}
inline int32_t CheckedMul32(const TCVNValue& result, int32_t a, int32_t b) {
  int32_t r;
  if (__builtin_mul_overflow(a, b, &r)) RaiseOverflow(result, __int128{a} * b);
  return r;
}
inline int64_t CheckedAdd64(const TCVNValue& result, int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) RaiseOverflow(result, __int128{a} + b);
  return r;
}
inline int64_t CheckedSub64(const TCVNValue& result, int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) RaiseOverflow(result, __int128{a} - b);
  return r;
}
inline int64_t CheckedMul64(const TCVNValue& result, int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) RaiseOverflow(result, __int128{a} * b);
  return r;
}
inline int64_t CheckedNegate64(const TCVNValue& result, int64_t a) {
  if (a == std::numeric_limits<int64_t>::min()) RaiseOverflow(result, -__int128{a});
  return -a;
}
// The remainder with the sign of the dividend; the most negative number by -1 is 0.
inline int64_t Remainder64(int64_t a, int64_t b) noexcept { return b == -1 ? 0 : a % b; }

// A floating result that is not finite raises the range error.
inline double CheckedFloat(const TCVNValue& result, long double x) {
  const double value = static_cast<double>(x);
  if (!std::isfinite(value)) RaiseFloatOverflow(result, x);
  return value;
}
// A floating intermediate rounded to the nearest whole raw unit, ties to
// even, as a 64-bit integer; beyond 64 bits (or not finite) the range error.
inline int64_t RoundedRaw(const TCVNValue& result, long double x) {
  const long double rounded = std::nearbyint(x);
  // 2^63 is exact in long double; the valid range is [-2^63, 2^63).
  constexpr long double limit = 9223372036854775808.0L;
  if (!(rounded >= -limit && rounded < limit)) RaiseFloatOverflow(result, rounded);
  return static_cast<int64_t>(rounded);
}
// a / b of 128-bit integers rounded to the nearest, ties to even; b is not 0.
inline __int128 DivideRounded(__int128 a, __int128 b) noexcept {
  __int128 quotient = a / b;
  __int128 remainder = a % b;
  if (remainder != 0) {
    const __int128 twice = (remainder < 0 ? -remainder : remainder) * 2;
    const __int128 divisor = b < 0 ? -b : b;
    const bool negative = (a < 0) != (b < 0);
    if (twice > divisor || (twice == divisor && (quotient % 2) != 0)) quotient += negative ? -1 : 1;
  }
  return quotient;
}
inline int64_t Checked128(const TCVNValue& result, __int128 x) {
  if (x < std::numeric_limits<int64_t>::min() || x > std::numeric_limits<int64_t>::max())
    RaiseOverflow(result, x);
  return static_cast<int64_t>(x);
}

}  // namespace cvn
