/*
 * Turns a data type code and its sub-type into names, SQL text and storage sizes, and keeps a
 * type's attributes consistent when one of them changes. It holds no mutable state: each rule
 * function works on integers the caller passes by reference, and the lookups read constant tables
 * and switches. The two qualifier tables serve both for validation and for naming, so an interval
 * accepted by the rules also has a text. A type is built up in order: data type first, then
 * sub-type, then length, scale and collation, because the later steps read what the earlier ones
 * stored.
 */
#include "engine/foundation/base/cvntype.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "engine/foundation/base/cvnformat.h"

namespace cvn {

namespace {
// Type names are ASCII, so their SQL form needs no case table.
std::u16string AsciiUpper(std::u16string text) {
  // The text is taken by value and changed in place. Characters outside a..z, such as the spaces
  // in "Year To Month", pass through unchanged.
  for (char16_t& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return text;
}
}  // namespace

namespace {

// The view points at a string literal, so a name taken from these tables stays valid for the whole
// run of the program.
struct QualifierName {
  int32_t Qualifier;
  std::u16string_view Name;
};

constexpr QualifierName kYearMonthQualifiers[] = {
    {CVN_INTERVAL_MONTH, u"Month"},
    {CVN_INTERVAL_YEAR, u"Year"},
    {CVN_INTERVAL_YEAR_TO_MONTH, u"Year To Month"},
};

// Five flags give 5 + 4 + 3 + 2 + 1 = 15 contiguous runs, one row each. A value with a gap, such
// as 40 (Minute 32 plus MSecond 8), has no row and is therefore invalid.
constexpr QualifierName kDayTimeQualifiers[] = {
    {CVN_INTERVAL_MSECOND, u"MSecond"},
    {CVN_INTERVAL_SECOND, u"Second"},
    {CVN_INTERVAL_SECOND_TO_MSECOND, u"Second To MSecond"},
    {CVN_INTERVAL_MINUTE, u"Minute"},
    {CVN_INTERVAL_MINUTE_TO_SECOND, u"Minute To Second"},
    {CVN_INTERVAL_MINUTE_TO_MSECOND, u"Minute To MSecond"},
    {CVN_INTERVAL_HOUR, u"Hour"},
    {CVN_INTERVAL_HOUR_TO_MINUTE, u"Hour To Minute"},
    {CVN_INTERVAL_HOUR_TO_SECOND, u"Hour To Second"},
    {CVN_INTERVAL_HOUR_TO_MSECOND, u"Hour To MSecond"},
    {CVN_INTERVAL_DAY, u"Day"},
    {CVN_INTERVAL_DAY_TO_HOUR, u"Day To Hour"},
    {CVN_INTERVAL_DAY_TO_MINUTE, u"Day To Minute"},
    {CVN_INTERVAL_DAY_TO_SECOND, u"Day To Second"},
    {CVN_INTERVAL_DAY_TO_MSECOND, u"Day To MSecond"},
};

// Name of an interval qualifier, empty when the qualifier is not valid for the type.
std::u16string_view QualifierText(int32_t dataType, int32_t subType) {
  // The span stays empty for a type that is not an interval, so the loop finds nothing and the
  // result is empty. Picking the table by type first keeps a year-month qualifier from matching a
  // day-time type.
  std::span<const QualifierName> names;
  if (dataType == CVN_TYPE_YEARMONTH_INTERVAL)
    names = kYearMonthQualifiers;
  else if (dataType == CVN_TYPE_DAYTIME_INTERVAL)
    names = kDayTimeQualifiers;
  for (const auto& q : names)
    if (q.Qualifier == subType) return q.Name;
  return {};
}

// Sizes come from declared lengths, which may be anything; a size that does not
// fit in 32 bits saturates instead of overflowing (the validator refuses such
// lengths with its own error).
int32_t ClampSize(int64_t size) {
  // The clamp must run on the 64-bit value, before the cast. 2,000,000,000 characters at 2 bytes
  // make 4,000,000,000, which becomes 2,147,483,647. Negative sizes that fit are passed on as they
  // are.
  return static_cast<int32_t>(
      std::clamp<int64_t>(size, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

bool IsCharOrByteSubType(int32_t subType) {
  return subType == CVN_SUBTYPE_NONE || subType == CVN_SUBTYPE_FIXED || subType == CVN_SUBTYPE_GUID;
}

// Fixed storage sizes of the types 4..14; 0 for the others.
int32_t FixedTypeSize(int32_t dataType) {
  switch (dataType) {
    case CVN_TYPE_BOOLEAN:
      return 1;
    case CVN_TYPE_SMALLINT:
      return 2;
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME:
    case CVN_TYPE_YEARMONTH_INTERVAL:
      return 4;
    case CVN_TYPE_BIGINT:
    case CVN_TYPE_FLOAT:
    case CVN_TYPE_DECIMAL:
    case CVN_TYPE_TIMESTAMP:
    case CVN_TYPE_DAYTIME_INTERVAL:
      return 8;
    default:
      return 0;
  }
}

// Interval, Char, Byte and BLOB types get an empty view here, because their names depend on the
// sub-type as well.
std::u16string_view FixedTypeName(int32_t dataType) {
  switch (dataType) {
    case CVN_TYPE_BOOLEAN:
      return u"Boolean";
    case CVN_TYPE_SMALLINT:
      return u"SmallInt";
    case CVN_TYPE_INTEGER:
      return u"Integer";
    case CVN_TYPE_BIGINT:
      return u"BigInt";
    case CVN_TYPE_FLOAT:
      return u"Float";
    case CVN_TYPE_DECIMAL:
      return u"Decimal";
    case CVN_TYPE_DATE:
      return u"Date";
    case CVN_TYPE_TIME:
      return u"Time";
    case CVN_TYPE_TIMESTAMP:
      return u"Timestamp";
    default:
      return {};
  }
}

// FixedTypeName as a statement's text writes it.
std::u16string_view UpperFixedTypeName(int32_t dataType) {
  // Holds the same types as FixedTypeName, in literals of its own, so that appending a name needs
  // no temporary string. A type added to one switch has to be added to the other.
  switch (dataType) {
    case CVN_TYPE_BOOLEAN:
      return u"BOOLEAN";
    case CVN_TYPE_SMALLINT:
      return u"SMALLINT";
    case CVN_TYPE_INTEGER:
      return u"INTEGER";
    case CVN_TYPE_BIGINT:
      return u"BIGINT";
    case CVN_TYPE_FLOAT:
      return u"FLOAT";
    case CVN_TYPE_DECIMAL:
      return u"DECIMAL";
    case CVN_TYPE_DATE:
      return u"DATE";
    case CVN_TYPE_TIME:
      return u"TIME";
    case CVN_TYPE_TIMESTAMP:
      return u"TIMESTAMP";
    default:
      return {};
  }
}

}  // namespace

const TCVNStringsArray& EmptyStringsArray() noexcept {
  // Built on the first call, which C++ makes thread-safe, and shared afterwards, so callers may
  // keep the reference.
  static const TCVNStringsArray empty;
  return empty;
}

bool IsValidYearMonthQualifier(int32_t qualifier) noexcept {
  // Validity is having a name in the table: adding a row there also makes its qualifier
  // acceptable.
  return !QualifierText(CVN_TYPE_YEARMONTH_INTERVAL, qualifier).empty();
}

bool IsValidDayTimeQualifier(int32_t qualifier) noexcept {
  return !QualifierText(CVN_TYPE_DAYTIME_INTERVAL, qualifier).empty();
}

void NormalizeDataTypeAttributes(int32_t /*characterSet*/, int32_t newDataType, int32_t& dataType,
                                 int32_t& subType, int32_t& length, int32_t& size, int32_t& scale,
                                 int32_t& collation) noexcept {
  // Stored before the switch, so an unknown code is kept too, with the other attributes left
  // untouched.
  dataType = newDataType;
  switch (newDataType) {
    case CVN_TYPE_CHAR:
      // Fixed and GUID mean the same for Char and Byte and survive a change between the two.
      // Anything else, such as CLOB or an interval qualifier, falls back to variable length.
      // Length and size are not touched here.
      if (subType != CVN_SUBTYPE_FIXED && subType != CVN_SUBTYPE_GUID) subType = CVN_SUBTYPE_NONE;
      scale = 0;
      break;
    case CVN_TYPE_BYTE:
      if (subType != CVN_SUBTYPE_FIXED && subType != CVN_SUBTYPE_GUID) subType = CVN_SUBTYPE_NONE;
      scale = 0;
      collation = 0;
      break;
    case CVN_TYPE_BLOB:
      // A CLOB is text and keeps its collation, while a binary BLOB has none.
      if (subType != CVN_SUBTYPE_CLOB) {
        subType = CVN_SUBTYPE_NONE;
        collation = 0;
      }
      length = 0;
      size = 0;
      scale = 0;
      break;
    case CVN_TYPE_BOOLEAN:
    case CVN_TYPE_SMALLINT:
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_BIGINT:
    case CVN_TYPE_FLOAT:
    case CVN_TYPE_DECIMAL:
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME:
    case CVN_TYPE_TIMESTAMP:
      subType = CVN_SUBTYPE_NONE;
      length = 0;
      scale = 0;
      collation = 0;
      size = FixedTypeSize(newDataType);
      break;
    case CVN_TYPE_YEARMONTH_INTERVAL:
      // No qualifier is shared by the two interval types, and 130, 140 and 150 are in neither
      // table, so a sub-type left from another type is dropped. The resulting 0 has no name until
      // ApplyDataTypeSubType stores a real qualifier.
      if (!IsValidYearMonthQualifier(subType)) subType = 0;
      length = 0;
      size = 4;
      scale = 0;
      collation = 0;
      break;
    case CVN_TYPE_DAYTIME_INTERVAL:
      if (!IsValidDayTimeQualifier(subType)) subType = 0;
      length = 0;
      size = 8;
      scale = 0;
      collation = 0;
      break;
    default:
      break;
  }
}

void ApplyDataTypeSubType(int32_t characterSet, int32_t dataType, int32_t newSubType, int32_t& subType,
                          int32_t& length, int32_t& size, int32_t& /*scale*/, int32_t& collation) noexcept {
  switch (dataType) {
    case CVN_TYPE_CHAR:
      // Refused before anything is written, so a rejected sub-type leaves all attributes as they
      // were.
      if (!IsCharOrByteSubType(newSubType)) return;
      subType = newSubType;
      // A GUID has no length prefix: its size is 38 bytes in csAnsi and 76 in csUnicode. The other
      // sub-types leave length and size alone, so adding or dropping the prefix takes a call to
      // CalculateDataTypeSize.
      if (newSubType == CVN_SUBTYPE_GUID) {
        length = CVN_GUID_CHAR_LENGTH;
        size = CVN_GUID_CHAR_LENGTH * CharacterSetCharSize(characterSet);
      }
      break;
    case CVN_TYPE_BYTE:
      if (!IsCharOrByteSubType(newSubType)) return;
      subType = newSubType;
      if (newSubType == CVN_SUBTYPE_GUID) {
        length = CVN_GUID_BYTE_LENGTH;
        size = CVN_GUID_BYTE_LENGTH;
      }
      break;
    case CVN_TYPE_BLOB:
      if (newSubType == CVN_SUBTYPE_CLOB) {
        subType = newSubType;
      } else if (newSubType == CVN_SUBTYPE_NONE) {
        subType = newSubType;
        collation = 0;
      }
      break;
    case CVN_TYPE_YEARMONTH_INTERVAL:
      if (IsValidYearMonthQualifier(newSubType)) subType = newSubType;
      break;
    case CVN_TYPE_DAYTIME_INTERVAL:
      if (IsValidDayTimeQualifier(newSubType)) subType = newSubType;
      break;
    default:
      // These types have no sub-types, so whatever was asked for, NONE is stored.
      subType = CVN_SUBTYPE_NONE;
      break;
  }
}

void CalculateDataTypeSize(int32_t characterSet, int32_t dataType, int32_t subType, int32_t newLength,
                           int32_t& length, int32_t& size, bool shortLengthPrefix) noexcept {
  const int64_t prefix = shortLengthPrefix ? CVN_SHORT_LENGTH_PREFIX : CVN_LONG_LENGTH_PREFIX;
  switch (dataType) {
    case CVN_TYPE_CHAR: {
      length = newLength;
      // Widened to 64 bits before multiplying, so a huge length cannot overflow. VarChar(10) in
      // csUnicode takes 10 * 2 + 2 = 22 bytes in a table row and 24 elsewhere; Char(10) takes 20,
      // having no prefix.
      int64_t bytes = int64_t{newLength} * CharacterSetCharSize(characterSet);
      if (subType == CVN_SUBTYPE_NONE) bytes += prefix;
      size = ClampSize(bytes);
      break;
    }
    case CVN_TYPE_BYTE: {
      length = newLength;
      int64_t bytes = newLength;
      if (subType == CVN_SUBTYPE_NONE) bytes += prefix;
      size = ClampSize(bytes);
      break;
    }
    case CVN_TYPE_BLOB:
      length = newLength;
      size = subType == CVN_SUBTYPE_CLOB ? ClampSize(int64_t{newLength} * CharacterSetCharSize(characterSet))
                                         : newLength;
      break;
    default:
      // The size is left alone: NormalizeDataTypeAttributes has already set it for the fixed-size
      // types.
      length = 0;
      break;
  }
}

void ApplyDataTypeCollation(int32_t dataType, int32_t subType, int32_t newCollation,
                            int32_t& collation) noexcept {
  // For a BLOB the answer depends on the sub-type, so CLOB must be stored before its collation;
  // otherwise the collation becomes 0.
  const bool isText = dataType == CVN_TYPE_CHAR || (dataType == CVN_TYPE_BLOB && subType == CVN_SUBTYPE_CLOB);
  collation = isText ? newCollation : 0;
}

void ApplyDataTypeScale(int32_t dataType, int32_t /*subType*/, int32_t newScale, int32_t& scale) noexcept {
  if (dataType != CVN_TYPE_DECIMAL)
    scale = 0;
  else if (newScale >= 0 && newScale <= CVN_DECIMAL_MAX_SCALE)
    scale = newScale;
}

std::u16string DataTypeName(int32_t dataType, int32_t subType) {
  // Stays empty when no case recognises the pair, which the last line turns into "Unknown".
  std::u16string_view name;
  switch (dataType) {
    case CVN_TYPE_CHAR:
    case CVN_TYPE_BYTE: {
      const bool isChar = dataType == CVN_TYPE_CHAR;
      if (subType == CVN_SUBTYPE_NONE)
        name = isChar ? u"VarChar" : u"VarByte";
      else if (subType == CVN_SUBTYPE_FIXED)
        name = isChar ? u"Char" : u"Byte";
      else if (subType == CVN_SUBTYPE_GUID)
        name = u"GUID";
      break;
    }
    case CVN_TYPE_BLOB:
      if (subType == CVN_SUBTYPE_NONE)
        name = u"BLOB";
      else if (subType == CVN_SUBTYPE_CLOB)
        name = u"CLOB";
      break;
    case CVN_TYPE_YEARMONTH_INTERVAL:
    case CVN_TYPE_DAYTIME_INTERVAL: {
      const std::u16string_view qualifier = QualifierText(dataType, subType);
      if (!qualifier.empty()) return u"Interval " + std::u16string(qualifier);
      break;
    }
    default:
      name = FixedTypeName(dataType);
      break;
  }
  return name.empty() ? u"Unknown" : std::u16string(name);
}

void AppendDataTypeSQL(std::u16string& text, int32_t dataType, int32_t subType, int32_t length,
                       int32_t scale) {
  // The names written in upper case as they stand: a column's type is
  // written for every row of the information tables that show its table.
  // Only an interval's qualifier, kept in natural case, is raised afterwards.
  const auto appendWithLength = [&text](std::u16string_view name, int32_t count) {
    text += name;
    // A length of 0 means none was declared, and the name is written without parentheses.
    if (count == 0) return;
    // The longest 32-bit text, "-2147483648", has 11 characters, so the conversion always fits and
    // its error code needs no check.
    char digits[12];
    const char* end = std::to_chars(digits, digits + sizeof(digits), count).ptr;
    text += u'(';
    for (const char* digit = digits; digit != end; ++digit) text += static_cast<char16_t>(*digit);
    text += u')';
  };
  switch (dataType) {
    case CVN_TYPE_CHAR:
    case CVN_TYPE_BYTE: {
      const bool isChar = dataType == CVN_TYPE_CHAR;
      // Sub-types other than fixed and GUID are written as the variable-length type, whereas
      // DataTypeName calls an unrecognised one "Unknown".
      if (subType == CVN_SUBTYPE_FIXED)
        appendWithLength(isChar ? u"CHAR" : u"BYTE", length);
      else if (subType == CVN_SUBTYPE_GUID)
        text += u"GUID";
      else
        appendWithLength(isChar ? u"VARCHAR" : u"VARBYTE", length);
      return;
    }
    case CVN_TYPE_BLOB:
      text += subType == CVN_SUBTYPE_CLOB ? u"CLOB" : u"BLOB";
      return;
    case CVN_TYPE_DECIMAL:
      text += u"DECIMAL";
      if (scale != 0) text += u"(" + IntToStr16(CVN_DECIMAL_PRECISION) + u"," + IntToStr16(scale) + u")";
      return;
    case CVN_TYPE_YEARMONTH_INTERVAL:
    case CVN_TYPE_DAYTIME_INTERVAL: {
      const std::u16string_view qualifier = QualifierText(dataType, subType);
      // Checked before the keyword is written, so an invalid qualifier appends nothing at all.
      if (qualifier.empty()) return;
      text += u"INTERVAL ";
      // Marks where the qualifier begins, so the loop raises just those letters and never alters
      // text the caller had already collected.
      const size_t start = text.size();
      text += qualifier;
      for (size_t i = start; i < text.size(); ++i)
        if (text[i] >= u'a' && text[i] <= u'z') text[i] = static_cast<char16_t>(text[i] - u'a' + u'A');
      return;
    }
    default:
      text += UpperFixedTypeName(dataType);
      return;
  }
}

std::u16string DataTypeToSQL(int32_t dataType, int32_t subType, int32_t length, int32_t scale) {
  std::u16string text;
  AppendDataTypeSQL(text, dataType, subType, length, scale);
  return text;
}

std::u16string IntervalTypeToSQL(int32_t dataType, int32_t subType) {
  // Gives the qualifier alone, without the word INTERVAL that AppendDataTypeSQL puts before it.
  return AsciiUpper(std::u16string(QualifierText(dataType, subType)));
}

int32_t DataTypeSize(int32_t characterSet, int32_t dataType, int32_t length) noexcept {
  switch (dataType) {
    case CVN_TYPE_CHAR:
      // An unknown character set has 0 bytes per character and so gives size 0.
      return ClampSize(int64_t{length} * CharacterSetCharSize(characterSet));
    case CVN_TYPE_BYTE:
    case CVN_TYPE_BLOB:
      return length;
    default:
      // The length is ignored for fixed-size types, and an unknown type gives 0.
      return FixedTypeSize(dataType);
  }
}

}  // namespace cvn
