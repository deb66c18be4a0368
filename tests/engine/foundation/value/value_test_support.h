/*
 * Builds typed values from short type descriptions and turns a raised engine error into text that
 * a test can compare. A TTypeShape, taken from a constant or a small helper, goes to MakeValue,
 * which applies it to a new TCVNContainedValue; the overload with text builds on the first one and
 * then sets the value. ErrorOf runs an action and hands back its message.
 */
#pragma once
// Shared helpers of the typed-value tests: value factories and error capture.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/value/cvnvaluestore.h"

namespace cvn::test {

// The type attributes of a test value.
struct TTypeShape {
  // The shapes below fill these fields by position, so the order must not change: in kDecimal4 the
  // fourth number, 4, lands in Scale.
  int32_t DataType = 0;
  int32_t SubType = 0;
  int32_t Length = 0;
  int32_t Scale = 0;
};

inline constexpr TTypeShape kVarChar{CVN_TYPE_CHAR};
inline constexpr TTypeShape kVarByte{CVN_TYPE_BYTE};
inline constexpr TTypeShape kBlob{CVN_TYPE_BLOB};
inline constexpr TTypeShape kClob{CVN_TYPE_BLOB, CVN_SUBTYPE_CLOB};
inline constexpr TTypeShape kBoolean{CVN_TYPE_BOOLEAN};
inline constexpr TTypeShape kSmallInt{CVN_TYPE_SMALLINT};
inline constexpr TTypeShape kInteger{CVN_TYPE_INTEGER};
inline constexpr TTypeShape kBigInt{CVN_TYPE_BIGINT};
inline constexpr TTypeShape kFloat{CVN_TYPE_FLOAT};
inline constexpr TTypeShape kDecimal4{CVN_TYPE_DECIMAL, 0, 0, 4};
inline constexpr TTypeShape kDate{CVN_TYPE_DATE};
inline constexpr TTypeShape kTime{CVN_TYPE_TIME};
inline constexpr TTypeShape kTimeStamp{CVN_TYPE_TIMESTAMP};
inline constexpr TTypeShape kYearToMonth{CVN_TYPE_YEARMONTH_INTERVAL, CVN_INTERVAL_YEAR_TO_MONTH};
inline constexpr TTypeShape kYear{CVN_TYPE_YEARMONTH_INTERVAL, CVN_INTERVAL_YEAR};
inline constexpr TTypeShape kMonth{CVN_TYPE_YEARMONTH_INTERVAL, CVN_INTERVAL_MONTH};
inline constexpr TTypeShape kDay{CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_DAY};
inline constexpr TTypeShape kHour{CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_HOUR};
inline constexpr TTypeShape kHourToSecond{CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_HOUR_TO_SECOND};
inline constexpr TTypeShape kDayToMSecond{CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_DAY_TO_MSECOND};
inline constexpr TTypeShape kDayToHour{CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_DAY_TO_HOUR};
constexpr TTypeShape FixedByte(int32_t length) { return {CVN_TYPE_BYTE, CVN_SUBTYPE_FIXED, length}; }
constexpr TTypeShape VarByte(int32_t length) { return {CVN_TYPE_BYTE, 0, length}; }
constexpr TTypeShape VarChar(int32_t length) { return {CVN_TYPE_CHAR, 0, length}; }
constexpr TTypeShape FixedChar(int32_t length) { return {CVN_TYPE_CHAR, CVN_SUBTYPE_FIXED, length}; }
constexpr TTypeShape Decimal(int32_t scale) { return {CVN_TYPE_DECIMAL, 0, 0, scale}; }

// The second argument picks the overload: an integer is a character set, while a char16_t pointer
// or nullptr is text.
inline std::unique_ptr<TCVNContainedValue> MakeValue(TTypeShape shape, int32_t characterSet = csUnicode) {
  auto value = std::make_unique<TCVNContainedValue>(characterSet);
  value->SetDataType(shape.DataType);
  value->SetSubType(shape.SubType);
  // Zero stands for "no length given", so SetLength is skipped and the value keeps the length it
  // has after its type and subtype are set.
  if (shape.Length != 0) value->SetLength(shape.Length);
  value->SetScale(shape.Scale);
  return value;
}

// A value set from its text form (hexadecimal for bytes); null Text leaves it NULL.
inline std::unique_ptr<TCVNContainedValue> MakeValue(TTypeShape shape, const char16_t* text,
                                                     int32_t characterSet = csUnicode) {
  auto value = MakeValue(shape, characterSet);
  if (text != nullptr) value->SetAsString(text);
  return value;
}

// The message of the ECVNException that Action raises (code checked), or a
// note that it raised none.
inline std::u16string ErrorOf(const std::function<void()>& action, int32_t expectedCode = 1011) {
  // Exceptions other than ECVNException are not caught here and pass through to the test.
  try {
    action();
  } catch (const ECVNException& e) {
    // A wrong code is recorded as a non-fatal failure, so the message is still returned and can be
    // compared as well.
    EXPECT_EQ(e.ErrorCode(), expectedCode) << Utf16ToUtf8(e.ErrorMsg());
    return e.ErrorMsg();
  }
  // No failure is recorded on this path; the caller notices the missing error by comparing the
  // returned text.
  return u"<no error>";
}

inline std::string U8(std::u16string_view text) { return Utf16ToUtf8(text); }

}  // namespace cvn::test
