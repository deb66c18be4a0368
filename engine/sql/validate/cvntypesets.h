#pragma once
// The sets of data types and sub-types that the validater's type checks admit,
// and the texts that name them in "Expected ... but instead found ..." errors.
//
// A check is a pair of sets over the codes 0..255: the admitted data types and
// the admitted sub-types. A node passes when its data type is in the first set
// and its sub-type in the second; the two are tested independently, so the
// pair (Char and BLOB; 0, 130, 140, 150) also admits a plain BLOB and a CLOB.
// Codes outside 0..255 are never members. Every set here is a constant value;
// any thread may use them.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/foundation/base/cvntype.h"
#include "engine/sql/core/cvntokens.h"

namespace cvn {

// A set of codes 0..255.
class TCVNCodeSet {
 public:
  constexpr TCVNCodeSet() noexcept = default;
  constexpr TCVNCodeSet(std::initializer_list<int32_t> codes) noexcept {
    for (int32_t code : codes) Add(code);
  }
  constexpr bool Contains(int32_t code) const noexcept {
    return code >= 0 && code <= 255 && (FBits[code >> 6] & (uint64_t{1} << (code & 63))) != 0;
  }
  constexpr bool Empty() const noexcept { return (FBits[0] | FBits[1] | FBits[2] | FBits[3]) == 0; }
  constexpr TCVNCodeSet operator+(const TCVNCodeSet& other) const noexcept {
    TCVNCodeSet result = *this;
    for (int i = 0; i < 4; ++i) result.FBits[i] |= other.FBits[i];
    return result;
  }
  constexpr TCVNCodeSet operator-(const TCVNCodeSet& other) const noexcept {
    TCVNCodeSet result = *this;
    for (int i = 0; i < 4; ++i) result.FBits[i] &= ~other.FBits[i];
    return result;
  }
  constexpr bool operator==(const TCVNCodeSet&) const noexcept = default;

 private:
  constexpr void Add(int32_t code) noexcept {
    if (code >= 0 && code <= 255) FBits[code >> 6] |= uint64_t{1} << (code & 63);
  }
  uint64_t FBits[4] = {0, 0, 0, 0};
};

// The admitted data types and sub-types of one check.
struct TCVNTypeSets {
  TCVNCodeSet Types;
  TCVNCodeSet SubTypes;

  constexpr bool Admits(int32_t dataType, int32_t subType) const noexcept {
    return Types.Contains(dataType) && SubTypes.Contains(subType);
  }
  constexpr bool operator==(const TCVNTypeSets&) const noexcept = default;
};

// ---- Groups of codes ---------------------------------------------------------------

namespace typesets {

inline constexpr TCVNCodeSet kExactNumbers{CVN_TYPE_SMALLINT, CVN_TYPE_INTEGER, CVN_TYPE_BIGINT};
inline constexpr TCVNCodeSet kNumbers = kExactNumbers + TCVNCodeSet{CVN_TYPE_FLOAT, CVN_TYPE_DECIMAL};
inline constexpr TCVNCodeSet kIntervals{CVN_TYPE_YEARMONTH_INTERVAL, CVN_TYPE_DAYTIME_INTERVAL};
// Every data type but NULL (no type).
inline constexpr TCVNCodeSet kAllTypes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};

inline constexpr TCVNCodeSet kNone{CVN_SUBTYPE_NONE};
// Variable, fixed and GUID: the sub-types of Char and Byte.
inline constexpr TCVNCodeSet kCharSubTypes{CVN_SUBTYPE_NONE, CVN_SUBTYPE_FIXED, CVN_SUBTYPE_GUID};
inline constexpr TCVNCodeSet kClob{CVN_SUBTYPE_CLOB};
inline constexpr TCVNCodeSet kYearMonth{CVN_INTERVAL_MONTH, CVN_INTERVAL_YEAR, CVN_INTERVAL_YEAR_TO_MONTH};
inline constexpr TCVNCodeSet kSingleDayTime{CVN_INTERVAL_MSECOND, CVN_INTERVAL_SECOND, CVN_INTERVAL_MINUTE,
                                            CVN_INTERVAL_HOUR, CVN_INTERVAL_DAY};
inline constexpr TCVNCodeSet kMultiDayTime{CVN_INTERVAL_SECOND_TO_MSECOND, CVN_INTERVAL_MINUTE_TO_SECOND,
                                           CVN_INTERVAL_MINUTE_TO_MSECOND, CVN_INTERVAL_HOUR_TO_MINUTE,
                                           CVN_INTERVAL_HOUR_TO_SECOND,    CVN_INTERVAL_HOUR_TO_MSECOND,
                                           CVN_INTERVAL_DAY_TO_HOUR,       CVN_INTERVAL_DAY_TO_MINUTE,
                                           CVN_INTERVAL_DAY_TO_SECOND,     CVN_INTERVAL_DAY_TO_MSECOND};
inline constexpr TCVNCodeSet kDayTime = kSingleDayTime + kMultiDayTime;
// The day-time qualifiers that hold a day field (128 .. 248).
inline constexpr TCVNCodeSet kDayTimeWithDay{CVN_INTERVAL_DAY, CVN_INTERVAL_DAY_TO_HOUR,
                                             CVN_INTERVAL_DAY_TO_MINUTE, CVN_INTERVAL_DAY_TO_SECOND,
                                             CVN_INTERVAL_DAY_TO_MSECOND};
inline constexpr TCVNCodeSet kDayTimeWithoutDay = kDayTime - kDayTimeWithDay;
inline constexpr TCVNCodeSet kSingleFieldIntervals =
    TCVNCodeSet{CVN_INTERVAL_MONTH, CVN_INTERVAL_YEAR} + kSingleDayTime;
// Every valid sub-type of every type.
inline constexpr TCVNCodeSet kAllSubTypes = kCharSubTypes + kClob + kYearMonth + kDayTime;

}  // namespace typesets

// ---- Type classification ------------------------------------------------------------------

constexpr bool IsExactNumberType(int32_t dataType) noexcept {
  return typesets::kExactNumbers.Contains(dataType);
}
constexpr bool IsNumberType(int32_t dataType) noexcept { return typesets::kNumbers.Contains(dataType); }
constexpr bool IsIntervalType(int32_t dataType) noexcept { return typesets::kIntervals.Contains(dataType); }
// Month, Year, or a day-time interval of one field.
constexpr bool IsSingleFieldInterval(int32_t dataType, int32_t subType) noexcept {
  return (dataType == CVN_TYPE_YEARMONTH_INTERVAL &&
          (subType == CVN_INTERVAL_MONTH || subType == CVN_INTERVAL_YEAR)) ||
         (dataType == CVN_TYPE_DAYTIME_INTERVAL && typesets::kSingleDayTime.Contains(subType));
}
// A day-time interval whose qualifier holds the day field.
constexpr bool HasDayField(int32_t dataType, int32_t subType) noexcept {
  return dataType == CVN_TYPE_DAYTIME_INTERVAL && typesets::kDayTimeWithDay.Contains(subType);
}

// ---- Texts ------------------------------------------------------------------------------------

// The admitted types of a set pair, named in the engine's fixed order (NULL;
// the Char, Byte and BLOB forms; Boolean to Timestamp; the year-month and the
// day-time qualifiers) and joined as a list: "Char or VarChar", "SmallInt,
// Integer, or BigInt". Empty when nothing is admitted.
std::u16string TypeSetsText(const TCVNTypeSets& sets);
// The names of the kinds of nodes in the list ("column name", "constant
// value", ...), each once and in the engine's fixed order, joined as a list.
std::u16string TokenKindsText(std::initializer_list<TCVNTokenType> kinds);
// The items joined with ", ", the last two with " or " (two items) or
// ", or " (three and more).
std::u16string JoinAlternatives(const std::u16string_view* items, size_t count);

}  // namespace cvn
