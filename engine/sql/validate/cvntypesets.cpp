/*
 * Turns sets of admitted types and lists of token kinds into readable phrases such as "Integer,
 * BigInt, or Float". Each text function walks its own constant table, collects the names that
 * match and hands them to one joiner, which places the commas and the "or". Order and wording
 * therefore come from the tables and not from the caller, and a type or kind without an entry is
 * left out without notice. The collected names are views of string literals, so no text is copied
 * before the joining.
 */
#include "engine/sql/validate/cvntypesets.h"

#include <vector>

namespace cvn {

namespace {

// A name belongs to a type and sub-type together, because the sub-type changes it: CVN_TYPE_BLOB
// reads as CLOB or as BLOB.
struct TTypeName {
  int32_t DataType;
  int32_t SubType;
  std::u16string_view Name;
};

// Every admitted pair is named in this order.
constexpr TTypeName kTypeNames[] = {
    {CVN_TYPE_NONE, CVN_SUBTYPE_NONE, u"NULL"},
    {CVN_TYPE_CHAR, CVN_SUBTYPE_FIXED, u"Char"},
    {CVN_TYPE_CHAR, CVN_SUBTYPE_GUID, u"GUID"},
    {CVN_TYPE_CHAR, CVN_SUBTYPE_NONE, u"VarChar"},
    {CVN_TYPE_BYTE, CVN_SUBTYPE_FIXED, u"Byte"},
    {CVN_TYPE_BYTE, CVN_SUBTYPE_GUID, u"GUID"},
    {CVN_TYPE_BYTE, CVN_SUBTYPE_NONE, u"VarByte"},
    {CVN_TYPE_BLOB, CVN_SUBTYPE_CLOB, u"CLOB"},
    {CVN_TYPE_BLOB, CVN_SUBTYPE_NONE, u"BLOB"},
    {CVN_TYPE_BOOLEAN, CVN_SUBTYPE_NONE, u"Boolean"},
    {CVN_TYPE_SMALLINT, CVN_SUBTYPE_NONE, u"SmallInt"},
    {CVN_TYPE_INTEGER, CVN_SUBTYPE_NONE, u"Integer"},
    {CVN_TYPE_BIGINT, CVN_SUBTYPE_NONE, u"BigInt"},
    {CVN_TYPE_FLOAT, CVN_SUBTYPE_NONE, u"Float"},
    {CVN_TYPE_DECIMAL, CVN_SUBTYPE_NONE, u"Decimal"},
    {CVN_TYPE_DATE, CVN_SUBTYPE_NONE, u"Date"},
    {CVN_TYPE_TIME, CVN_SUBTYPE_NONE, u"Time"},
    {CVN_TYPE_TIMESTAMP, CVN_SUBTYPE_NONE, u"Timestamp"},
    {CVN_TYPE_YEARMONTH_INTERVAL, CVN_INTERVAL_YEAR, u"Interval Year"},
    {CVN_TYPE_YEARMONTH_INTERVAL, CVN_INTERVAL_YEAR_TO_MONTH, u"Interval Year To Month"},
    {CVN_TYPE_YEARMONTH_INTERVAL, CVN_INTERVAL_MONTH, u"Interval Month"},
    {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_DAY, u"Interval Day"},
    {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_DAY_TO_HOUR, u"Interval Day To Hour"},
    {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_DAY_TO_MINUTE, u"Interval Day To Minute"},
    {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_DAY_TO_SECOND, u"Interval Day To Second"},
    {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_DAY_TO_MSECOND, u"Interval Day To MSecond"},
    {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_HOUR, u"Interval Hour"},
    {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_HOUR_TO_MINUTE, u"Interval Hour To Minute"},
    {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_HOUR_TO_SECOND, u"Interval Hour To Second"},
    {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_HOUR_TO_MSECOND, u"Interval Hour To MSecond"},
    {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_MINUTE, u"Interval Minute"},
    {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_MINUTE_TO_SECOND, u"Interval Minute To Second"},
    {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_MINUTE_TO_MSECOND, u"Interval Minute To MSecond"},
    {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_SECOND, u"Interval Second"},
    {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_SECOND_TO_MSECOND, u"Interval Second To MSecond"},
    {CVN_TYPE_DAYTIME_INTERVAL, CVN_INTERVAL_MSECOND, u"Interval MSecond"},
};

// Up to three kinds can share one name; a fourth needs a longer array.
struct TKindName {
  TCVNTokenType Kinds[3];  // ttNONE fills the unused places
  std::u16string_view Name;
};

// The named kinds, in the order their names are listed.
constexpr TKindName kKindNames[] = {
    {{ttARRAYREF}, u"array variable name"},
    {{ttARRAYELEMENTREF}, u"array variable element name"},
    {{ttBINARY}, u"binary operator"},
    {{ttCOLUMNREF, ttLINKEDCOLUMNREF, ttROWCOLUMNREF}, u"column name"},
    {{ttCONST}, u"constant value"},
    {{ttCURSORREF}, u"cursor name"},
    {{ttEXTBINARY}, u"extended binary operator"},
    {{ttFUNCREF}, u"function name"},
    {{ttPARAMREF, ttDYNPARAMREF}, u"parameter name"},
    {{ttQUERY}, u"query"},
    {{ttROWVALUE}, u"row value"},
    {{ttSTATEMENTREF}, u"statement name"},
    {{ttTABLEREF}, u"table name"},
    {{ttUNARY}, u"unary operator"},
    {{ttVARIABLEREF}, u"variable name"},
};

}  // namespace

std::u16string JoinAlternatives(const std::u16string_view* items, size_t count) {
  std::u16string text;
  for (size_t i = 0; i < count; ++i) {
    // Two items give "A or B". With three, i = 1 adds ", " and i = 2, where i + 1 == count, adds
    // ", or ", giving "A, B, or C". One item gets no separator, and a count of zero never touches
    // items and leaves the text empty.
    if (i > 0) text += count == 2 ? u" or " : (i + 1 == count ? u", or " : u", ");
    text += items[i];
  }
  return text;
}

std::u16string TypeSetsText(const TCVNTypeSets& sets) {
  std::vector<std::u16string_view> names;
  for (const TTypeName& entry : kTypeNames) {
    // Asks about the pair, so a type whose sub-types are only partly admitted is listed with just
    // those names.
    if (sets.Admits(entry.DataType, entry.SubType)) names.push_back(entry.Name);
  }
  return JoinAlternatives(names.data(), names.size());
}

std::u16string TokenKindsText(std::initializer_list<TCVNTokenType> kinds) {
  std::vector<std::u16string_view> names;
  for (const TKindName& entry : kKindNames) {
    bool listed = false;
    for (TCVNTokenType kind : kinds) {
      // The ttNONE test keeps the unused places from matching a ttNONE in kinds. The flag is kept
      // per entry, so ttCOLUMNREF and ttROWCOLUMNREF together yield "column name" once.
      for (TCVNTokenType named : entry.Kinds) listed = listed || (named != ttNONE && kind == named);
    }
    if (listed) names.push_back(entry.Name);
  }
  return JoinAlternatives(names.data(), names.size());
}

}  // namespace cvn
