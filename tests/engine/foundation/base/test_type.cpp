/*
 * Checks how the six attributes of a data type move together when the type, sub-type, length,
 * scale or collation changes, and how types are named and sized. The functions under test take the
 * attributes as separate references, so Attrs bundles them and the small wrappers unpack them.
 * Most tests set up a before state, apply one change and compare the whole result, which also
 * catches a field that changed by mistake. Invalid input is expected to be ignored, reset or
 * saturated, not raised as an error.
 */
#include <gtest/gtest.h>

#include "engine/foundation/base/cvntype.h"

namespace cvn {
namespace {

// The six attributes every holder of a type keeps together.
struct Attrs {
  // The case tables fill these by position, so reordering them would silently change the meaning
  // of every row.
  int32_t DataType = 0, SubType = 0, Length = 0, Size = 0, Scale = 0, Collation = 0;
  bool operator==(const Attrs&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Attrs.
// Without it a failed comparison would print raw bytes.
void PrintTo(const Attrs& a, std::ostream* os) {
  *os << "{type " << a.DataType << ", sub " << a.SubType << ", len " << a.Length << ", size " << a.Size
      << ", scale " << a.Scale << ", coll " << a.Collation << "}";
}

// The current type goes in next to the new one, and the attributes are updated in place.
void Normalize(Attrs& a, int32_t newType, int32_t charset = csUnicode) {
  NormalizeDataTypeAttributes(charset, newType, a.DataType, a.SubType, a.Length, a.Size, a.Scale,
                              a.Collation);
}
void SubType(Attrs& a, int32_t newSubType, int32_t charset = csUnicode) {
  ApplyDataTypeSubType(charset, a.DataType, newSubType, a.SubType, a.Length, a.Size, a.Scale, a.Collation);
}
// shortPrefix picks the length prefix of variable-length data: 2 bytes when true, 4 when false.
void Length(Attrs& a, int32_t newLength, bool shortPrefix, int32_t charset = csUnicode) {
  CalculateDataTypeSize(charset, a.DataType, a.SubType, newLength, a.Length, a.Size, shortPrefix);
}

TEST(CharacterSetCharSize, OneTwoOrNothing) {
  EXPECT_EQ(CharacterSetCharSize(csAnsi), 1);
  EXPECT_EQ(CharacterSetCharSize(csUnicode), 2);
  // Numbers that are no known character set give size 0 instead of an error.
  EXPECT_EQ(CharacterSetCharSize(2), 0);
  EXPECT_EQ(CharacterSetCharSize(-1), 0);
}

TEST(DataTypeAttributes, GuidSubTypeFixesLengthAndSize) {
  struct Case {
    int32_t type, charset, length, size;
  } cases[] = {
      {CVN_TYPE_CHAR, csUnicode, 38, 76},
      {CVN_TYPE_CHAR, csAnsi, 38, 38},
      {CVN_TYPE_BYTE, csUnicode, 16, 16},
      {CVN_TYPE_BYTE, csAnsi, 16, 16},
  };
  for (const auto& c : cases) {
    // Length 10 and size 14 are wrong for a GUID on purpose, so both must be replaced. As text a
    // GUID has 38 characters, 76 bytes in Unicode, and as bytes it has 16 in either character set.
    Attrs a{c.type, 0, 10, 14, 0, 0};
    SubType(a, CVN_SUBTYPE_GUID, c.charset);
    EXPECT_EQ(a, (Attrs{c.type, CVN_SUBTYPE_GUID, c.length, c.size, 0, 0})) << c.type << "/" << c.charset;
  }
}

TEST(DataTypeAttributes, VarCharSizeByCharacterSetAndHolder) {
  // Size is length times character size plus prefix: 10 Unicode characters take 20 bytes, plus 2
  // gives 22 and plus 4 gives 24. The fixed sub-type has no prefix, so shortPrefix makes no
  // difference there.
  struct Case {
    int32_t subType, charset;
    bool shortPrefix;
    int32_t size;
  } cases[] = {
      {CVN_SUBTYPE_NONE, csUnicode, true, 22},   // table column: 2-byte prefix
      {CVN_SUBTYPE_NONE, csUnicode, false, 24},  // typed value: 4-byte prefix
      {CVN_SUBTYPE_NONE, csAnsi, true, 12},     {CVN_SUBTYPE_NONE, csAnsi, false, 14},
      {CVN_SUBTYPE_FIXED, csUnicode, true, 20},  // fixed: no prefix
      {CVN_SUBTYPE_FIXED, csAnsi, false, 10},
  };
  for (const auto& c : cases) {
    Attrs a{CVN_TYPE_CHAR, c.subType};
    Length(a, 10, c.shortPrefix, c.charset);
    EXPECT_EQ(a.Length, 10);
    EXPECT_EQ(a.Size, c.size) << c.subType << "/" << c.charset << "/" << c.shortPrefix;
  }
}

TEST(DataTypeAttributes, SizesOfByteBlobClobAndOthers) {
  // Bytes follow the same prefix rule with one byte per unit. BLOBs have no prefix, and only the
  // CLOB sub-type multiplies by the character size, 10 becoming 20 in Unicode.
  struct Case {
    int32_t type, subType, charset;
    bool shortPrefix;
    int32_t length, size;
  } cases[] = {
      {CVN_TYPE_BYTE, CVN_SUBTYPE_NONE, csUnicode, true, 10, 12},
      {CVN_TYPE_BYTE, CVN_SUBTYPE_NONE, csUnicode, false, 10, 14},
      {CVN_TYPE_BYTE, CVN_SUBTYPE_FIXED, csUnicode, false, 10, 10},
      {CVN_TYPE_BLOB, CVN_SUBTYPE_NONE, csUnicode, false, 10, 10},
      {CVN_TYPE_BLOB, CVN_SUBTYPE_CLOB, csUnicode, false, 10, 20},
      {CVN_TYPE_BLOB, CVN_SUBTYPE_CLOB, csAnsi, true, 10, 10},
      {CVN_TYPE_INTEGER, CVN_SUBTYPE_NONE, csUnicode, false, 0, 4},  // length refused, size kept
  };
  for (const auto& c : cases) {
    // Starting with size 4 lets the Integer row show that the size was kept, while the other rows
    // must overwrite it.
    Attrs a{c.type, c.subType, 0, 4};
    Length(a, 10, c.shortPrefix, c.charset);
    EXPECT_EQ(a.Length, c.length) << c.type << "/" << c.subType;
    EXPECT_EQ(a.Size, c.size) << c.type << "/" << c.subType;
  }
}

TEST(DataTypeAttributes, HugeLengthSaturatesInsteadOfOverflowing) {
  Attrs a{CVN_TYPE_CHAR, CVN_SUBTYPE_NONE};
  // Two billion Unicode characters need four billion bytes, more than a 32-bit integer holds, so
  // the size stops at INT32_MAX and does not wrap to a negative number.
  Length(a, 2'000'000'000, false, csUnicode);
  EXPECT_EQ(a.Size, INT32_MAX);
  EXPECT_EQ(DataTypeSize(csUnicode, CVN_TYPE_CHAR, 2'000'000'000), INT32_MAX);
}

TEST(DataTypeAttributes, ChangingTypeResetsWhatNoLongerApplies) {
  // A Char column with a collation changed to Integer and back.
  Attrs a{CVN_TYPE_CHAR, CVN_SUBTYPE_NONE, 10, 22, 0, 1033};
  Normalize(a, CVN_TYPE_INTEGER);
  // Integer has no length, scale or collation, so those go to 0, and the size becomes its fixed 4
  // bytes.
  EXPECT_EQ(a, (Attrs{CVN_TYPE_INTEGER, 0, 0, 4, 0, 0}));
  Normalize(a, CVN_TYPE_CHAR);
  EXPECT_EQ(a, (Attrs{CVN_TYPE_CHAR, 0, 0, 4, 0, 0}));  // length and size stay for the holder to set

  // Each row lists the attributes before the change, the new type and the attributes after. For
  // intervals the old sub-type is kept only if it is a valid qualifier of the new type: 6 survives
  // for year-month, 8 does not, and 40 fails for day-time because its bits 3 and 5 leave a gap.
  struct Case {
    Attrs before;
    int32_t newType;
    Attrs after;
  } cases[] = {
      // Char keeps a fixed or GUID sub-type, length, size and collation; scale goes.
      {{CVN_TYPE_BYTE, CVN_SUBTYPE_FIXED, 5, 5, 2, 0},
       CVN_TYPE_CHAR,
       {CVN_TYPE_CHAR, CVN_SUBTYPE_FIXED, 5, 5, 0, 0}},
      {{CVN_TYPE_BLOB, CVN_SUBTYPE_CLOB, 0, 0, 0, 7}, CVN_TYPE_CHAR, {CVN_TYPE_CHAR, 0, 0, 0, 0, 7}},
      // Byte drops the collation.
      {{CVN_TYPE_CHAR, CVN_SUBTYPE_GUID, 38, 76, 0, 7},
       CVN_TYPE_BYTE,
       {CVN_TYPE_BYTE, CVN_SUBTYPE_GUID, 38, 76, 0, 0}},
      // BLOB keeps a CLOB sub-type with its collation, else drops both; length and size restart at 0.
      {{CVN_TYPE_BLOB, CVN_SUBTYPE_CLOB, 9, 18, 0, 7},
       CVN_TYPE_BLOB,
       {CVN_TYPE_BLOB, CVN_SUBTYPE_CLOB, 0, 0, 0, 7}},
      {{CVN_TYPE_CHAR, CVN_SUBTYPE_FIXED, 9, 18, 0, 7}, CVN_TYPE_BLOB, {CVN_TYPE_BLOB, 0, 0, 0, 0, 0}},
      // A change to Decimal starts with scale 0.
      {{CVN_TYPE_DECIMAL, 0, 0, 8, 3, 0}, CVN_TYPE_DECIMAL, {CVN_TYPE_DECIMAL, 0, 0, 8, 0, 0}},
      {{CVN_TYPE_CHAR, 130, 1, 2, 0, 5}, CVN_TYPE_BOOLEAN, {CVN_TYPE_BOOLEAN, 0, 0, 1, 0, 0}},
      {{CVN_TYPE_CHAR, 130, 1, 2, 0, 5}, CVN_TYPE_SMALLINT, {CVN_TYPE_SMALLINT, 0, 0, 2, 0, 0}},
      {{0, 0, 0, 0, 0, 0}, CVN_TYPE_BIGINT, {CVN_TYPE_BIGINT, 0, 0, 8, 0, 0}},
      {{0, 0, 0, 0, 0, 0}, CVN_TYPE_FLOAT, {CVN_TYPE_FLOAT, 0, 0, 8, 0, 0}},
      {{0, 0, 0, 0, 0, 0}, CVN_TYPE_DATE, {CVN_TYPE_DATE, 0, 0, 4, 0, 0}},
      {{0, 0, 0, 0, 0, 0}, CVN_TYPE_TIME, {CVN_TYPE_TIME, 0, 0, 4, 0, 0}},
      {{0, 0, 0, 0, 0, 0}, CVN_TYPE_TIMESTAMP, {CVN_TYPE_TIMESTAMP, 0, 0, 8, 0, 0}},
      // Intervals keep a valid qualifier only.
      {{CVN_TYPE_INTEGER, 6, 1, 1, 1, 1},
       CVN_TYPE_YEARMONTH_INTERVAL,
       {CVN_TYPE_YEARMONTH_INTERVAL, 6, 0, 4, 0, 0}},
      {{CVN_TYPE_INTEGER, 8, 1, 1, 1, 1},
       CVN_TYPE_YEARMONTH_INTERVAL,
       {CVN_TYPE_YEARMONTH_INTERVAL, 0, 0, 4, 0, 0}},
      {{CVN_TYPE_INTEGER, 248, 1, 1, 1, 1},
       CVN_TYPE_DAYTIME_INTERVAL,
       {CVN_TYPE_DAYTIME_INTERVAL, 248, 0, 8, 0, 0}},
      {{CVN_TYPE_INTEGER, 40, 1, 1, 1, 1},
       CVN_TYPE_DAYTIME_INTERVAL,
       {CVN_TYPE_DAYTIME_INTERVAL, 0, 0, 8, 0, 0}},
      // An unknown code is stored and nothing else changes.
      {{CVN_TYPE_CHAR, 130, 1, 2, 3, 4}, 99, {99, 130, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    // The change works in place, so it needs a copy of the constant row.
    Attrs a = c.before;
    Normalize(a, c.newType);
    EXPECT_EQ(a, c.after) << "to type " << c.newType;
  }
}

TEST(DataTypeAttributes, SubTypesAcceptedOrIgnored) {
  // A sub-type the type does not accept leaves everything as it was, such as 7 on a Char. Integer
  // takes none, so there even a stored 5 is reset to 0. Taking CLOB off a BLOB drops its collation
  // too. Length and size are not recomputed: the Char made fixed keeps size 24 until its length is
  // applied again.
  struct Case {
    Attrs before;
    int32_t newSubType;
    Attrs after;
  } cases[] = {
      {{CVN_TYPE_CHAR, 0, 10, 24, 0, 5}, CVN_SUBTYPE_FIXED, {CVN_TYPE_CHAR, 130, 10, 24, 0, 5}},
      {{CVN_TYPE_CHAR, 0, 10, 24, 0, 5}, 7, {CVN_TYPE_CHAR, 0, 10, 24, 0, 5}},
      {{CVN_TYPE_CHAR, 0, 10, 24, 0, 5}, CVN_SUBTYPE_CLOB, {CVN_TYPE_CHAR, 0, 10, 24, 0, 5}},
      {{CVN_TYPE_BYTE, 130, 10, 10, 0, 0}, 0, {CVN_TYPE_BYTE, 0, 10, 10, 0, 0}},
      {{CVN_TYPE_BLOB, 0, 0, 0, 0, 0}, CVN_SUBTYPE_CLOB, {CVN_TYPE_BLOB, 150, 0, 0, 0, 0}},
      {{CVN_TYPE_BLOB, 150, 0, 0, 0, 9}, 0, {CVN_TYPE_BLOB, 0, 0, 0, 0, 0}},
      {{CVN_TYPE_BLOB, 150, 0, 0, 0, 9}, 130, {CVN_TYPE_BLOB, 150, 0, 0, 0, 9}},
      {{CVN_TYPE_YEARMONTH_INTERVAL, 2, 0, 4, 0, 0}, 6, {CVN_TYPE_YEARMONTH_INTERVAL, 6, 0, 4, 0, 0}},
      {{CVN_TYPE_YEARMONTH_INTERVAL, 2, 0, 4, 0, 0}, 3, {CVN_TYPE_YEARMONTH_INTERVAL, 2, 0, 4, 0, 0}},
      {{CVN_TYPE_DAYTIME_INTERVAL, 8, 0, 8, 0, 0}, 240, {CVN_TYPE_DAYTIME_INTERVAL, 240, 0, 8, 0, 0}},
      {{CVN_TYPE_DAYTIME_INTERVAL, 8, 0, 8, 0, 0}, 40, {CVN_TYPE_DAYTIME_INTERVAL, 8, 0, 8, 0, 0}},
      {{CVN_TYPE_INTEGER, 5, 0, 4, 0, 0}, 130, {CVN_TYPE_INTEGER, 0, 0, 4, 0, 0}},
  };
  for (const auto& c : cases) {
    Attrs a = c.before;
    SubType(a, c.newSubType);
    EXPECT_EQ(a, c.after) << "type " << c.before.DataType << " sub-type " << c.newSubType;
  }
}

TEST(DataTypeAttributes, DayTimeQualifiersAreTheContiguousRuns) {
  int valid = 0;
  for (int32_t q = 0; q < 256; ++q) {
    // Contiguous run of set bits within bits 3..7.
    const bool inRange = q != 0 && (q & ~0xF8) == 0;
    // Shifts the lowest set bit down to bit 0. The inner test replaces 0 by 1 because
    // __builtin_ctz is undefined for 0.
    const int32_t shifted = q >> __builtin_ctz(q == 0 ? 1 : q);
    // A run of ones plus 1 shares no bit with the run. 48 shifts to 3 and 3 & 4 is 0, so it is
    // valid; 40 shifts to 5 and 5 & 6 is 4, so it is not.
    const bool contiguous = inRange && (shifted & (shifted + 1)) == 0;
    EXPECT_EQ(IsValidDayTimeQualifier(q), contiguous) << q;
    valid += contiguous;
  }
  // Five bits hold 5 runs of length one, 4 of length two, then 3, 2 and 1, which makes 15. The
  // total guards against a loop that compares nothing but false with false.
  EXPECT_EQ(valid, 15);
  // Year-month qualifiers use bits 1 and 2 only: either alone or both, which gives 2, 4 and 6.
  for (int32_t q = 0; q < 8; ++q) EXPECT_EQ(IsValidYearMonthQualifier(q), q == 2 || q == 4 || q == 6) << q;
}

TEST(DataTypeAttributes, CollationOnlyForTextAndScaleOnlyForDecimal) {
  struct CollationCase {
    int32_t type, subType, collation;
  } collations[] = {
      {CVN_TYPE_CHAR, 0, 1033}, {CVN_TYPE_CHAR, 140, 1033}, {CVN_TYPE_BLOB, 150, 1033},
      {CVN_TYPE_BLOB, 0, 0},    {CVN_TYPE_BYTE, 0, 0},      {CVN_TYPE_INTEGER, 0, 0},
  };
  for (const auto& c : collations) {
    // 55 is neither 0 nor the new 1033, so the result shows whether the function stored the
    // collation, reset it or left it untouched.
    int32_t collation = 55;
    ApplyDataTypeCollation(c.type, c.subType, 1033, collation);
    EXPECT_EQ(collation, c.collation) << c.type << "/" << c.subType;
  }
  struct ScaleCase {
    int32_t type, newScale, scale;
  } scales[] = {
      {CVN_TYPE_DECIMAL, 0, 0},  {CVN_TYPE_DECIMAL, 4, 4}, {CVN_TYPE_DECIMAL, 5, 2},
      {CVN_TYPE_DECIMAL, -1, 2}, {CVN_TYPE_FLOAT, 2, 0},   {CVN_TYPE_CHAR, 3, 0},
  };
  for (const auto& c : scales) {
    // Starting from 2 separates the outcomes: Decimal takes 0 and 4, keeps 2 when given 5 or -1,
    // and the other types are reset to 0.
    int32_t scale = 2;
    ApplyDataTypeScale(c.type, 0, c.newScale, scale);
    EXPECT_EQ(scale, c.scale) << c.type << "/" << c.newScale;
  }
}

TEST(DataTypeNames, DisplayNameAndSQLText) {
  // The two texts treat a bad sub-type differently. VarChar with sub-type 7 is named Unknown but
  // still yields VARCHAR(3), whereas an interval with an invalid qualifier yields empty SQL. A
  // length of 0 leaves out the brackets, and Decimal shows its precision of 19 only when it has a
  // scale.
  struct Case {
    int32_t type, subType, length, scale;
    const char16_t* name;
    const char16_t* sql;
  } cases[] = {
      {1, 0, 10, 0, u"VarChar", u"VARCHAR(10)"},
      {1, 0, 0, 0, u"VarChar", u"VARCHAR"},
      {1, 130, 5, 0, u"Char", u"CHAR(5)"},
      {1, 130, 0, 0, u"Char", u"CHAR"},
      {1, 140, 38, 0, u"GUID", u"GUID"},
      {1, 7, 3, 0, u"Unknown", u"VARCHAR(3)"},
      {2, 0, 8, 0, u"VarByte", u"VARBYTE(8)"},
      {2, 130, 8, 0, u"Byte", u"BYTE(8)"},
      {2, 140, 16, 0, u"GUID", u"GUID"},
      {3, 0, 0, 0, u"BLOB", u"BLOB"},
      {3, 150, 0, 0, u"CLOB", u"CLOB"},
      {3, 130, 0, 0, u"Unknown", u"BLOB"},
      {4, 0, 0, 0, u"Boolean", u"BOOLEAN"},
      {5, 0, 0, 0, u"SmallInt", u"SMALLINT"},
      {6, 0, 0, 0, u"Integer", u"INTEGER"},
      {7, 0, 0, 0, u"BigInt", u"BIGINT"},
      {8, 0, 0, 0, u"Float", u"FLOAT"},
      {9, 0, 0, 0, u"Decimal", u"DECIMAL"},
      {9, 0, 0, 2, u"Decimal", u"DECIMAL(19,2)"},
      {10, 0, 0, 0, u"Date", u"DATE"},
      {11, 0, 0, 0, u"Time", u"TIME"},
      {12, 0, 0, 0, u"Timestamp", u"TIMESTAMP"},
      {13, 6, 0, 0, u"Interval Year To Month", u"INTERVAL YEAR TO MONTH"},
      {13, 2, 0, 0, u"Interval Month", u"INTERVAL MONTH"},
      {13, 1, 0, 0, u"Unknown", u""},
      {14, 240, 0, 0, u"Interval Day To Second", u"INTERVAL DAY TO SECOND"},
      {14, 248, 0, 0, u"Interval Day To MSecond", u"INTERVAL DAY TO MSECOND"},
      {14, 8, 0, 0, u"Interval MSecond", u"INTERVAL MSECOND"},
      {14, 40, 0, 0, u"Unknown", u""},
      {0, 0, 0, 0, u"Unknown", u""},
      {15, 0, 0, 0, u"Unknown", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DataTypeName(c.type, c.subType), c.name) << c.type << "/" << c.subType;
    EXPECT_EQ(DataTypeToSQL(c.type, c.subType, c.length, c.scale), c.sql) << c.type << "/" << c.subType;
  }
  EXPECT_EQ(IntervalTypeToSQL(13, 6), u"YEAR TO MONTH");
  // 120 is bits 3 to 6. The names above show bit 3 as the millisecond and bit 7 as the day, so the
  // run up to bit 6 begins at the hour.
  EXPECT_EQ(IntervalTypeToSQL(14, 120), u"HOUR TO MSECOND");
  // 6 is a qualifier of type 13, not of type 14, and a type that is no interval gives an empty
  // text as well.
  EXPECT_EQ(IntervalTypeToSQL(14, 6), u"");
  EXPECT_EQ(IntervalTypeToSQL(6, 0), u"");
}

TEST(DataTypeSize, WithoutLengthPrefix) {
  // Here 10 Unicode characters are 20 bytes, without the 2 or 4 prefix bytes counted by
  // CalculateDataTypeSize. With no sub-type to pass, a BLOB counts as plain bytes. Fixed-size
  // types ignore the length, and an unknown type, or a Char in an unknown character set, has size
  // 0.
  struct Case {
    int32_t charset, type, length, size;
  } cases[] = {
      {csUnicode, 1, 10, 20}, {csAnsi, 1, 10, 10}, {7, 1, 10, 0},      {csUnicode, 2, 10, 10},
      {csUnicode, 3, 10, 10}, {csAnsi, 4, 0, 1},   {csAnsi, 5, 0, 2},  {csAnsi, 6, 0, 4},
      {csAnsi, 7, 0, 8},      {csAnsi, 8, 0, 8},   {csAnsi, 9, 0, 8},  {csAnsi, 10, 0, 4},
      {csAnsi, 11, 0, 4},     {csAnsi, 12, 0, 8},  {csAnsi, 13, 0, 4}, {csAnsi, 14, 0, 8},
      {csAnsi, 0, 5, 0},      {csAnsi, 99, 5, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(DataTypeSize(c.charset, c.type, c.length), c.size) << c.type;
}

TEST(TypeArrays, SharedEmptyStringsArray) {
  EXPECT_TRUE(EmptyStringsArray().empty());
  // Comparing addresses shows that each call returns the same object and not a fresh empty array.
  EXPECT_EQ(&EmptyStringsArray(), &EmptyStringsArray());
}

}  // namespace
}  // namespace cvn
