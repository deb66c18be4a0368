#pragma once
// The engine's SQL data types and the array types shared by the whole engine.
//
// A type is three plain integers: a data type code, a sub-type that refines it
// (fixed length, GUID, CLOB, or an interval's qualifier) and, with them, the
// attributes Length, Size, Scale and Collation. Every holder of a type (table
// columns, routine parameters, typed values, expression tokens) keeps those
// attributes consistent through the free functions below.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cvn {

// Engine text is UTF-16 throughout; UTF-8 appears only at the edges.
using TCVNString = std::u16string;

// ---- Arrays -----------------------------------------------------------------

using TCVNBytes = std::vector<uint8_t>;
using TCVNWords = std::vector<uint16_t>;
using TCVNIntegers = std::vector<int32_t>;
using TCVNLongWords = std::vector<uint32_t>;
using TCVNLongWordsArray = std::vector<TCVNLongWords>;
using TCVNAnsiChars = std::vector<char>;
using TCVNChars = std::vector<char16_t>;
using TCVNUnicodeChars = std::vector<char16_t>;
using TCVNStringsArray = std::vector<std::u16string>;
// A view of raw memory as bytes, owned elsewhere.
using TCVNByteArray = std::span<uint8_t>;

// The shared empty list of names, passed where "no names" means "all of them"
// (for example a transaction over every table).
const TCVNStringsArray& EmptyStringsArray() noexcept;

// ---- Character sets -----------------------------------------------------------

// How text is stored: csAnsi one byte per character in a code page, csUnicode
// UTF-16LE. Holders keep it as a plain 32-bit integer, so other values occur.
enum TCVNCharacterSet : int32_t { csAnsi = 0, csUnicode = 1 };

// Bytes per character: 1 for csAnsi, 2 for csUnicode, 0 for any other value.
constexpr int32_t CharacterSetCharSize(int32_t characterSet) noexcept {
  return characterSet == csAnsi ? 1 : characterSet == csUnicode ? 2 : 0;
}

// ---- Type codes -----------------------------------------------------------------

inline constexpr int32_t CVN_TYPE_NONE = 0;
inline constexpr int32_t CVN_TYPE_CHAR = 1;
inline constexpr int32_t CVN_TYPE_BYTE = 2;
inline constexpr int32_t CVN_TYPE_BLOB = 3;
inline constexpr int32_t CVN_TYPE_BOOLEAN = 4;
inline constexpr int32_t CVN_TYPE_SMALLINT = 5;
inline constexpr int32_t CVN_TYPE_INTEGER = 6;
inline constexpr int32_t CVN_TYPE_BIGINT = 7;
inline constexpr int32_t CVN_TYPE_FLOAT = 8;
inline constexpr int32_t CVN_TYPE_DECIMAL = 9;
inline constexpr int32_t CVN_TYPE_DATE = 10;
inline constexpr int32_t CVN_TYPE_TIME = 11;
inline constexpr int32_t CVN_TYPE_TIMESTAMP = 12;
inline constexpr int32_t CVN_TYPE_YEARMONTH_INTERVAL = 13;
inline constexpr int32_t CVN_TYPE_DAYTIME_INTERVAL = 14;

// Sub-types of Char, Byte and BLOB (0 is the default: variable length, binary BLOB).
inline constexpr int32_t CVN_SUBTYPE_NONE = 0;
inline constexpr int32_t CVN_SUBTYPE_FIXED = 130;
inline constexpr int32_t CVN_SUBTYPE_GUID = 140;
inline constexpr int32_t CVN_SUBTYPE_CLOB = 150;

// A GUID is stored as Char(38) ("{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}") or Byte(16).
inline constexpr int32_t CVN_GUID_CHAR_LENGTH = 38;
inline constexpr int32_t CVN_GUID_BYTE_LENGTH = 16;
// The longest defined length of a Char or Byte type; longer texts and bytes
// are CLOBs and BLOBs.
inline constexpr int32_t CVN_MAX_CHAR_LENGTH = 1024;

// Decimal values are 64-bit integers scaled by 10000; their SQL text states precision 19.
inline constexpr int32_t CVN_DECIMAL_PRECISION = 19;
inline constexpr int32_t CVN_DECIMAL_MAX_SCALE = 4;

// Interval qualifier flags, held in the sub-type of the two interval types. A
// qualifier is a contiguous run of flags from a leading to a trailing field.
inline constexpr int32_t CVN_INTERVAL_MONTH = 2;
inline constexpr int32_t CVN_INTERVAL_YEAR = 4;
inline constexpr int32_t CVN_INTERVAL_YEAR_TO_MONTH = CVN_INTERVAL_YEAR | CVN_INTERVAL_MONTH;
inline constexpr int32_t CVN_INTERVAL_MSECOND = 8;
inline constexpr int32_t CVN_INTERVAL_SECOND = 16;
inline constexpr int32_t CVN_INTERVAL_MINUTE = 32;
inline constexpr int32_t CVN_INTERVAL_HOUR = 64;
inline constexpr int32_t CVN_INTERVAL_DAY = 128;
inline constexpr int32_t CVN_INTERVAL_SECOND_TO_MSECOND = 24;
inline constexpr int32_t CVN_INTERVAL_MINUTE_TO_SECOND = 48;
inline constexpr int32_t CVN_INTERVAL_MINUTE_TO_MSECOND = 56;
inline constexpr int32_t CVN_INTERVAL_HOUR_TO_MINUTE = 96;
inline constexpr int32_t CVN_INTERVAL_HOUR_TO_SECOND = 112;
inline constexpr int32_t CVN_INTERVAL_HOUR_TO_MSECOND = 120;
inline constexpr int32_t CVN_INTERVAL_DAY_TO_HOUR = 192;
inline constexpr int32_t CVN_INTERVAL_DAY_TO_MINUTE = 224;
inline constexpr int32_t CVN_INTERVAL_DAY_TO_SECOND = 240;
inline constexpr int32_t CVN_INTERVAL_DAY_TO_MSECOND = 248;

// The length prefix of a variable-length Char or Byte: 2 bytes in a table row,
// 4 bytes in every other holder.
inline constexpr int32_t CVN_SHORT_LENGTH_PREFIX = 2;
inline constexpr int32_t CVN_LONG_LENGTH_PREFIX = 4;

// True for 2, 4 and 6.
bool IsValidYearMonthQualifier(int32_t qualifier) noexcept;
// True for the 15 contiguous runs of the day-time flags.
bool IsValidDayTimeQualifier(int32_t qualifier) noexcept;

// ---- Attribute rules ----------------------------------------------------------
// A holder calls these only when the new value differs from its current one; a
// table column passes shortLengthPrefix true, every other holder false.

// Stores newDataType and resets what does not apply to it.
void NormalizeDataTypeAttributes(int32_t characterSet, int32_t newDataType, int32_t& dataType,
                                 int32_t& subType, int32_t& length, int32_t& size, int32_t& scale,
                                 int32_t& collation) noexcept;

// Stores newSubType when the type accepts it, with the attributes it implies
// (a GUID's fixed length and size); ignores it otherwise.
void ApplyDataTypeSubType(int32_t characterSet, int32_t dataType, int32_t newSubType, int32_t& subType,
                          int32_t& length, int32_t& size, int32_t& scale, int32_t& collation) noexcept;

// Stores a length and the storage size it implies.
void CalculateDataTypeSize(int32_t characterSet, int32_t dataType, int32_t subType, int32_t newLength,
                           int32_t& length, int32_t& size, bool shortLengthPrefix) noexcept;

// Keeps a collation for Char and CLOB only; every other type gets 0.
void ApplyDataTypeCollation(int32_t dataType, int32_t subType, int32_t newCollation,
                            int32_t& collation) noexcept;

// Keeps a scale 0..4 for Decimal (other values leave it unchanged); every other type gets 0.
void ApplyDataTypeScale(int32_t dataType, int32_t subType, int32_t newScale, int32_t& scale) noexcept;

// ---- Names and sizes -----------------------------------------------------------

// Display name ("VarChar", "Interval Day To Second"); "Unknown" for an unknown pair.
std::u16string DataTypeName(int32_t dataType, int32_t subType);
// SQL type text in upper case ("VARCHAR(10)", "DECIMAL(19,2)"); empty for unknown types.
std::u16string DataTypeToSQL(int32_t dataType, int32_t subType, int32_t length, int32_t scale);
// The same text appended to text.
void AppendDataTypeSQL(std::u16string& text, int32_t dataType, int32_t subType, int32_t length,
                       int32_t scale);
// Qualifier text of an interval type in upper case ("YEAR TO MONTH"); empty otherwise.
std::u16string IntervalTypeToSQL(int32_t dataType, int32_t subType);
// Storage size without any length prefix.
int32_t DataTypeSize(int32_t characterSet, int32_t dataType, int32_t length) noexcept;

}  // namespace cvn
