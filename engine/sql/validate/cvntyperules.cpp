/*
 * Decides from type codes alone which operands the SQL operators, typed targets and CAST admit,
 * and what type, sub-type and collation a binary operator yields. For a binary operator the left
 * set comes first, then the right set is picked by the left operand's type, and the result
 * functions assume that both operands passed. Operand sets and results are separate switch tables
 * that must agree: a pair newly admitted by an operand row also needs a branch in the result
 * functions, or it ends as CVN_TYPE_NONE. Nothing is stored between calls.
 */
#include "engine/sql/validate/cvntyperules.h"

namespace cvn {

using namespace typesets;

namespace {

// CVN_TYPE_NONE is the type that messages name NULL; rows for typed targets add it so that a NULL
// fits them.
constexpr TCVNCodeSet kNullType{CVN_TYPE_NONE};
constexpr TCVNCodeSet kDateTimes{CVN_TYPE_DATE, CVN_TYPE_TIME, CVN_TYPE_TIMESTAMP};
constexpr TCVNCodeSet kCharByte{CVN_TYPE_CHAR, CVN_TYPE_BYTE};
// Lists no GUID sub-type, so the Boolean, Float, Decimal, Date, Time and Timestamp targets of CAST
// do not take a GUID.
constexpr TCVNCodeSet kFixed{CVN_SUBTYPE_NONE, CVN_SUBTYPE_FIXED};
constexpr TCVNCodeSet kYearMonthType{CVN_TYPE_YEARMONTH_INTERVAL};
constexpr TCVNCodeSet kDayTimeType{CVN_TYPE_DAYTIME_INTERVAL};

constexpr TCVNTypeSets kNothing{};
constexpr TCVNTypeSets kClobSets{{CVN_TYPE_BLOB}, kClob};
constexpr TCVNTypeSets kPlainBlobSets{{CVN_TYPE_BLOB}, kNone};
constexpr TCVNTypeSets kCharSets{{CVN_TYPE_CHAR}, kCharSubTypes};
constexpr TCVNTypeSets kByteSets{{CVN_TYPE_BYTE}, kCharSubTypes};
constexpr TCVNTypeSets kNumberSets{kNumbers, kNone};
constexpr TCVNTypeSets kBooleanSets{{CVN_TYPE_BOOLEAN}, kNone};

bool IsClob(int32_t dataType, int32_t subType) {
  return dataType == CVN_TYPE_BLOB && subType == CVN_SUBTYPE_CLOB;
}

// Char text (Char or CLOB) on the left: Char, or a CLOB when the right operand is a BLOB.
TCVNTypeSets TextPair(int32_t rightType) { return rightType == CVN_TYPE_BLOB ? kClobSets : kCharSets; }
// Binary data (Byte or plain BLOB) on the left: Byte, or a plain BLOB when the right operand is a BLOB.
TCVNTypeSets BinaryPair(int32_t rightType) { return rightType == CVN_TYPE_BLOB ? kPlainBlobSets : kByteSets; }

// Chooses the right side of a comparison by the left one. The rows are not mirror images: an
// Integer on the left admits a Boolean and single-field intervals, a Float or Decimal on the left
// numbers only. The right type matters just for text and binary data, where it switches between
// the Char or Byte form and the BLOB form.
TCVNTypeSets ComparisonRight(int32_t lt, int32_t ls, int32_t rt) {
  switch (lt) {
    case CVN_TYPE_CHAR:
      return TextPair(rt);
    case CVN_TYPE_BYTE:
      return BinaryPair(rt);
    case CVN_TYPE_BLOB:
      // The sub-type puts a BLOB in one of two families: a CLOB goes with Char or another CLOB, a
      // plain BLOB with Byte or another plain BLOB.
      return ls == CVN_SUBTYPE_CLOB ? TextPair(rt) : BinaryPair(rt);
    case CVN_TYPE_BOOLEAN:
      return {TCVNCodeSet{CVN_TYPE_BOOLEAN} + kExactNumbers, kNone};
    case CVN_TYPE_SMALLINT:
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_BIGINT:
      // One sub-type set serves all types of the row, so it needs both parts: kNone for the
      // Boolean and the numbers, the single-field codes for the intervals. Without kNone, Integer
      // = Integer would be refused.
      return {TCVNCodeSet{CVN_TYPE_BOOLEAN} + kNumbers + kIntervals, kNone + kSingleFieldIntervals};
    case CVN_TYPE_FLOAT:
    case CVN_TYPE_DECIMAL:
      return kNumberSets;
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIMESTAMP:
      return {{CVN_TYPE_DATE, CVN_TYPE_TIMESTAMP}, kNone};
    case CVN_TYPE_TIME:
      return {{CVN_TYPE_TIME}, kNone};
    case CVN_TYPE_YEARMONTH_INTERVAL:
      // A single field compares with a whole number or with an interval of the very same field.
      // Interval Year against Interval Month is refused, as the set holds ls and not the other
      // code.
      if (ls == CVN_INTERVAL_MONTH || ls == CVN_INTERVAL_YEAR)
        return {kExactNumbers + kYearMonthType, TCVNCodeSet{CVN_SUBTYPE_NONE, ls}};
      if (ls == CVN_INTERVAL_YEAR_TO_MONTH) return {kYearMonthType, {ls}};
      return kNothing;
    case CVN_TYPE_DAYTIME_INTERVAL:
      if (kSingleDayTime.Contains(ls))
        return {kExactNumbers + kDayTimeType, TCVNCodeSet{CVN_SUBTYPE_NONE, ls}};
      // Several fields leave no single unit for a plain number to count, so just an interval with
      // the same sub-type is admitted.
      if (kMultiDayTime.Contains(ls)) return {kDayTimeType, {ls}};
      return kNothing;
    default:
      return kNothing;
  }
}

// Covers sums and concatenation alike, as toADD also serves Char, Byte and BLOB operands. A Date
// or Timestamp on the left takes only intervals, while an interval on the left takes dates too:
// the two can come in either order, but two dates cannot be added.
TCVNTypeSets AddRight(int32_t lt, int32_t ls, int32_t rt) {
  switch (lt) {
    case CVN_TYPE_CHAR:
      return TextPair(rt);
    case CVN_TYPE_BYTE:
      return BinaryPair(rt);
    case CVN_TYPE_BLOB:
      return ls == CVN_SUBTYPE_CLOB ? TextPair(rt) : BinaryPair(rt);
    case CVN_TYPE_SMALLINT:
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_BIGINT:
      return {kNumbers + kIntervals, kNone + kSingleFieldIntervals};
    case CVN_TYPE_FLOAT:
    case CVN_TYPE_DECIMAL:
      return kNumberSets;
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIMESTAMP:
      return {kIntervals, kYearMonth + kDayTime};
    case CVN_TYPE_TIME:
      return {kDayTimeType, kDayTimeWithoutDay};
    case CVN_TYPE_YEARMONTH_INTERVAL:
      // A number joins a single-field interval only, where its unit is clear: Interval Month + 3
      // passes, Interval Year To Month + 3 does not. Unlike in a comparison, the fields of two
      // intervals may differ, so Interval Year + Interval Month is admitted.
      if (ls == CVN_INTERVAL_MONTH || ls == CVN_INTERVAL_YEAR)
        return {kExactNumbers + kDateTimes + kYearMonthType, kNone + kYearMonth};
      if (ls == CVN_INTERVAL_YEAR_TO_MONTH) return {kDateTimes + kYearMonthType, kNone + kYearMonth};
      return kNothing;
    case CVN_TYPE_DAYTIME_INTERVAL: {
      // A Time takes only intervals without a day field, from either side.
      const TCVNCodeSet dates =
          kDayTimeWithDay.Contains(ls) ? TCVNCodeSet{CVN_TYPE_DATE, CVN_TYPE_TIMESTAMP} : kDateTimes;
      if (kSingleDayTime.Contains(ls)) return {kExactNumbers + dates + kDayTimeType, kNone + kDayTime};
      if (kMultiDayTime.Contains(ls)) return {dates + kDayTimeType, kNone + kDayTime};
      return kNothing;
    }
    default:
      return kNothing;
  }
}

// Needs no right type, because subtraction has no Char, Byte or BLOB row and so no BLOB form to
// choose. It is narrower than the sum: a number on the left takes numbers only, and an interval on
// the left takes no date, so 5 - Interval Day and Interval Day - Date are both refused.
TCVNTypeSets SubRight(int32_t lt, int32_t ls) {
  switch (lt) {
    case CVN_TYPE_SMALLINT:
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_BIGINT:
    case CVN_TYPE_FLOAT:
    case CVN_TYPE_DECIMAL:
      return kNumberSets;
    case CVN_TYPE_DATE:
      // Date minus Date is admitted and Date minus Timestamp is not, while a Timestamp on the left
      // takes both; SubResult has branches for just these pairs.
      return {TCVNCodeSet{CVN_TYPE_DATE} + kIntervals, kNone + kYearMonth + kDayTime};
    case CVN_TYPE_TIME:
      return {{CVN_TYPE_TIME, CVN_TYPE_DAYTIME_INTERVAL}, kNone + kDayTimeWithoutDay};
    case CVN_TYPE_TIMESTAMP:
      return {TCVNCodeSet{CVN_TYPE_DATE, CVN_TYPE_TIMESTAMP} + kIntervals, kNone + kYearMonth + kDayTime};
    case CVN_TYPE_YEARMONTH_INTERVAL:
      if (ls == CVN_INTERVAL_MONTH || ls == CVN_INTERVAL_YEAR)
        return {kExactNumbers + kYearMonthType, kNone + kYearMonth};
      if (ls == CVN_INTERVAL_YEAR_TO_MONTH) return {kYearMonthType, kYearMonth};
      return kNothing;
    case CVN_TYPE_DAYTIME_INTERVAL:
      if (kSingleDayTime.Contains(ls)) return {kExactNumbers + kDayTimeType, kNone + kDayTime};
      if (kMultiDayTime.Contains(ls)) return {kDayTimeType, kDayTime};
      return kNothing;
    default:
      return kNothing;
  }
}

// MUL, DIV and MOD share the interval rows; numbers differ.
TCVNTypeSets ScaleRight(TCVNTokenOperator op, int32_t lt, int32_t ls) {
  switch (lt) {
    case CVN_TYPE_SMALLINT:
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_BIGINT:
      // A whole number can be multiplied by an interval, but not divided by one or taken modulo
      // one.
      if (op == toMUL) return {kNumbers + kIntervals, kNone + kSingleFieldIntervals};
      if (op == toDIV) return kNumberSets;
      return {kExactNumbers, kNone};
    case CVN_TYPE_FLOAT:
    case CVN_TYPE_DECIMAL:
      return op == toMOD ? kNothing : kNumberSets;
    case CVN_TYPE_YEARMONTH_INTERVAL:
      // Interval Year To Month drops through to kNothing, in line with the left set of these
      // operators, which lists single-field intervals only.
      if (ls == CVN_INTERVAL_MONTH || ls == CVN_INTERVAL_YEAR)
        return {kExactNumbers + kYearMonthType, {CVN_SUBTYPE_NONE, CVN_INTERVAL_MONTH, CVN_INTERVAL_YEAR}};
      return kNothing;
    case CVN_TYPE_DAYTIME_INTERVAL:
      if (kSingleDayTime.Contains(ls)) return {kExactNumbers + kDayTimeType, kNone + kSingleDayTime};
      return kNothing;
    default:
      return kNothing;
  }
}

// The node already carries the interval type wanted, and the operands are held to what it can
// express. A Time takes part only when that interval is day-time without a day field: Timestamp
// and Time can be subtracted into Interval Hour, but not into Interval Day.
TCVNTypeSets SubIntervalRight(int32_t lt, int32_t nodeType, int32_t nodeSubType) {
  const bool withTime = nodeType == CVN_TYPE_DAYTIME_INTERVAL && !HasDayField(nodeType, nodeSubType);
  switch (lt) {
    case CVN_TYPE_DATE:
      return {{CVN_TYPE_DATE}, kNone};
    case CVN_TYPE_TIME:
      return withTime ? TCVNTypeSets{{CVN_TYPE_TIME}, kNone} : kNothing;
    case CVN_TYPE_TIMESTAMP:
      return withTime ? TCVNTypeSets{kDateTimes, kNone}
                      : TCVNTypeSets{{CVN_TYPE_DATE, CVN_TYPE_TIMESTAMP}, kNone};
    default:
      return kNothing;
  }
}

// Widens to the larger of the two types, tested from Float down through Decimal and BigInt.
// SmallInt with SmallInt gives Integer, the smallest result there is. CVN_TYPE_NONE says that a
// side is not a number, which the callers take as the sign to go on to their interval and date
// branches.
int32_t NumericResult(int32_t lt, int32_t rt) {
  if (!IsNumberType(lt) || !IsNumberType(rt)) return CVN_TYPE_NONE;
  if (lt == CVN_TYPE_FLOAT || rt == CVN_TYPE_FLOAT) return CVN_TYPE_FLOAT;
  if (lt == CVN_TYPE_DECIMAL || rt == CVN_TYPE_DECIMAL) return CVN_TYPE_DECIMAL;
  if (lt == CVN_TYPE_BIGINT || rt == CVN_TYPE_BIGINT) return CVN_TYPE_BIGINT;
  return CVN_TYPE_INTEGER;
}

// The branches run from text and binary pairs over numbers to a number with an interval; the
// switch then handles dates and pairs of intervals. The sub-types are needed because a day field
// decides between Date, Time and Timestamp.
int32_t AddResult(int32_t lt, int32_t ls, int32_t rt, int32_t rs) {
  const bool leftText = lt == CVN_TYPE_CHAR || lt == CVN_TYPE_BYTE || lt == CVN_TYPE_BLOB;
  if (lt == CVN_TYPE_CHAR && rt == CVN_TYPE_CHAR) return CVN_TYPE_CHAR;
  if (lt == CVN_TYPE_BYTE && rt == CVN_TYPE_BYTE) return CVN_TYPE_BYTE;
  // Widening ignores the family, which the operand sets have settled by now: Char with a CLOB and
  // Byte with a plain BLOB both become CVN_TYPE_BLOB here, and AddSubType tells which kind of BLOB
  // it is.
  if (leftText && rt == CVN_TYPE_BLOB) return CVN_TYPE_BLOB;
  if (lt == CVN_TYPE_BLOB && (rt == CVN_TYPE_CHAR || rt == CVN_TYPE_BYTE)) return CVN_TYPE_BLOB;
  if (const int32_t numeric = NumericResult(lt, rt); numeric != CVN_TYPE_NONE) return numeric;
  if (IsExactNumberType(lt) && IsIntervalType(rt)) return rt;
  if (IsIntervalType(lt) && IsExactNumberType(rt)) return lt;
  switch (lt) {
    case CVN_TYPE_DATE:
      if (rt == CVN_TYPE_YEARMONTH_INTERVAL) return CVN_TYPE_DATE;
      // Whole days leave a Date a Date, while any other day-time interval needs a time part: Date
      // + Interval Day gives Date, Date + Interval Hour gives Timestamp.
      if (rt == CVN_TYPE_DAYTIME_INTERVAL) return rs == CVN_INTERVAL_DAY ? CVN_TYPE_DATE : CVN_TYPE_TIMESTAMP;
      break;
    case CVN_TYPE_TIME:
      if (rt == CVN_TYPE_DAYTIME_INTERVAL && !HasDayField(rt, rs)) return CVN_TYPE_TIME;
      break;
    case CVN_TYPE_TIMESTAMP:
      if (IsIntervalType(rt)) return CVN_TYPE_TIMESTAMP;
      break;
    case CVN_TYPE_YEARMONTH_INTERVAL:
      if (rt == CVN_TYPE_DATE) return CVN_TYPE_DATE;
      if (rt == CVN_TYPE_TIME || rt == CVN_TYPE_TIMESTAMP) return CVN_TYPE_TIMESTAMP;
      if (rt == CVN_TYPE_YEARMONTH_INTERVAL) return CVN_TYPE_YEARMONTH_INTERVAL;
      break;
    case CVN_TYPE_DAYTIME_INTERVAL:
      // Mirrors the Date branch above with the interval on the left, so ls decides here where rs
      // does there.
      if (rt == CVN_TYPE_DATE) return ls == CVN_INTERVAL_DAY ? CVN_TYPE_DATE : CVN_TYPE_TIMESTAMP;
      if (rt == CVN_TYPE_TIME && !HasDayField(lt, ls)) return CVN_TYPE_TIME;
      if (rt == CVN_TYPE_TIMESTAMP) return CVN_TYPE_TIMESTAMP;
      if (rt == CVN_TYPE_DAYTIME_INTERVAL) return CVN_TYPE_DAYTIME_INTERVAL;
      break;
    default:
      break;
  }
  return CVN_TYPE_NONE;
}

// Takes no left sub-type, since an interval on the left simply keeps its type. Two points in time
// give a day-time interval, whose fields BinaryResultSubType supplies.
int32_t SubResult(int32_t lt, int32_t rt, int32_t rs) {
  if (const int32_t numeric = NumericResult(lt, rt); numeric != CVN_TYPE_NONE) return numeric;
  switch (lt) {
    case CVN_TYPE_DATE:
      if (rt == CVN_TYPE_DATE) return CVN_TYPE_DAYTIME_INTERVAL;
      if (rt == CVN_TYPE_YEARMONTH_INTERVAL) return CVN_TYPE_DATE;
      if (rt == CVN_TYPE_DAYTIME_INTERVAL) return rs == CVN_INTERVAL_DAY ? CVN_TYPE_DATE : CVN_TYPE_TIMESTAMP;
      break;
    case CVN_TYPE_TIME:
      if (rt == CVN_TYPE_TIME) return CVN_TYPE_DAYTIME_INTERVAL;
      if (rt == CVN_TYPE_DAYTIME_INTERVAL && !HasDayField(rt, rs)) return CVN_TYPE_TIME;
      break;
    case CVN_TYPE_TIMESTAMP:
      if (rt == CVN_TYPE_DATE || rt == CVN_TYPE_TIMESTAMP) return CVN_TYPE_DAYTIME_INTERVAL;
      if (IsIntervalType(rt)) return CVN_TYPE_TIMESTAMP;
      break;
    case CVN_TYPE_YEARMONTH_INTERVAL:
    case CVN_TYPE_DAYTIME_INTERVAL:
      // Two intervals must be of the same type: a year-month interval minus a day-time one ends as
      // CVN_TYPE_NONE.
      if (IsExactNumberType(rt) || rt == lt) return lt;
      break;
    default:
      break;
  }
  return CVN_TYPE_NONE;
}

// MUL, DIV and MOD with an interval on either side.
int32_t ScaledIntervalResult(TCVNTokenOperator op, int32_t lt, int32_t rt) {
  // Only multiplication accepts the number on the left, matching ScaleRight; 3 * Interval Day
  // takes its type from the right.
  if (op == toMUL && IsExactNumberType(lt) && IsIntervalType(rt)) return rt;
  if (IsIntervalType(lt) && (IsExactNumberType(rt) || rt == lt)) return lt;
  return CVN_TYPE_NONE;
}

// The sub-type rule of ADD, which the other arithmetic operators borrow.
int32_t AddSubType(int32_t lt, int32_t ls, int32_t rt, int32_t rs) {
  // For two Char or two Byte operands the bitwise AND keeps what both sub-types share, so two
  // fixed operands stay fixed. With a BLOB on the right the result is a BLOB and takes that
  // operand's sub-type.
  if (lt == CVN_TYPE_CHAR || lt == CVN_TYPE_BYTE) return rt == CVN_TYPE_BLOB ? rs : (ls & rs);
  if (lt == CVN_TYPE_BLOB) return ls;
  if (IsExactNumberType(lt)) return IsIntervalType(rt) ? rs : CVN_SUBTYPE_NONE;
  // The bitwise OR merges the field codes of two intervals, so it depends on how the CVN_INTERVAL
  // codes are numbered. Equal codes come out unchanged: Day with Day gives Day.
  if (IsIntervalType(lt)) return IsIntervalType(rt) ? (ls | rs) : ls;
  return CVN_SUBTYPE_NONE;
}

}  // namespace

TCVNTypeSets UnaryOperandSets(TCVNTokenOperator op) {
  if (op == toNOT) return kBooleanSets;
  if (op == toNEGATE) return {kNumbers + kIntervals, kNone + kYearMonth + kDayTime};
  return kNothing;
}

TCVNTypeSets BinaryLeftOperandSets(TCVNTokenOperator op, int32_t nodeType, int32_t nodeSubType) {
  switch (op) {
    case toAND:
    case toOR:
      return kBooleanSets;
    // Equality is the one comparison open to a Boolean on the left; the ordering operators and
    // toADD take it out of kAllTypes.
    case toEQ:
    case toNE:
      return {kAllTypes, kAllSubTypes};
    case toGE:
    case toGT:
    case toLE:
    case toLT:
    case toADD:
      return {kAllTypes - TCVNCodeSet{CVN_TYPE_BOOLEAN}, kAllSubTypes};
    case toSUB:
      return {kNumbers + kDateTimes + kIntervals, kNone + kYearMonth + kDayTime};
    case toMUL:
    case toDIV:
      return {kNumbers + kIntervals, kNone + kSingleFieldIntervals};
    case toMOD:
      return {kExactNumbers + kIntervals, kNone + kSingleFieldIntervals};
    case toSUBINTERVAL:
      // The same condition as withTime in SubIntervalRight. The two must change together, or a
      // Time admitted on the left finds no right operand.
      if (nodeType == CVN_TYPE_DAYTIME_INTERVAL && !HasDayField(nodeType, nodeSubType))
        return {kDateTimes, kNone};
      return {{CVN_TYPE_DATE, CVN_TYPE_TIMESTAMP}, kNone};
    default:
      return kNothing;
  }
}

TCVNTypeSets BinaryRightOperandSets(TCVNTokenOperator op, int32_t leftType, int32_t leftSubType,
                                    int32_t rightType, int32_t nodeType, int32_t nodeSubType) {
  switch (op) {
    case toAND:
    case toOR:
      return kBooleanSets;
    case toEQ:
    case toNE:
    case toGE:
    case toGT:
    case toLE:
    case toLT:
      return ComparisonRight(leftType, leftSubType, rightType);
    case toADD:
      return AddRight(leftType, leftSubType, rightType);
    case toSUB:
      return SubRight(leftType, leftSubType);
    case toMUL:
    case toDIV:
    case toMOD:
      return ScaleRight(op, leftType, leftSubType);
    case toSUBINTERVAL:
      return SubIntervalRight(leftType, nodeType, nodeSubType);
    default:
      return kNothing;
  }
}

int32_t BinaryResultType(TCVNTokenOperator op, int32_t lt, int32_t ls, int32_t rt, int32_t rs) {
  switch (op) {
    case toAND:
    case toOR:
    case toEQ:
    case toNE:
    case toGE:
    case toGT:
    case toLE:
    case toLT:
      return CVN_TYPE_BOOLEAN;
    case toADD:
      return AddResult(lt, ls, rt, rs);
    case toSUB:
      return SubResult(lt, rt, rs);
    case toMUL:
      if (const int32_t numeric = NumericResult(lt, rt); numeric != CVN_TYPE_NONE) return numeric;
      return ScaledIntervalResult(op, lt, rt);
    case toDIV:
      // Does not go through NumericResult, because two whole numbers divide into a Float: Integer
      // / Integer is typed Float here, where NumericResult would say Integer.
      if (IsNumberType(lt) && IsNumberType(rt)) {
        if (lt == CVN_TYPE_FLOAT || rt == CVN_TYPE_FLOAT) return CVN_TYPE_FLOAT;
        if (lt == CVN_TYPE_DECIMAL || rt == CVN_TYPE_DECIMAL) return CVN_TYPE_DECIMAL;
        return CVN_TYPE_FLOAT;
      }
      return ScaledIntervalResult(op, lt, rt);
    case toMOD:
      // Follows the integer part of NumericResult: SmallInt modulo SmallInt gives Integer, and a
      // BigInt on either side gives BigInt.
      if (IsExactNumberType(lt) && IsExactNumberType(rt))
        return lt == CVN_TYPE_BIGINT || rt == CVN_TYPE_BIGINT ? CVN_TYPE_BIGINT : CVN_TYPE_INTEGER;
      return ScaledIntervalResult(op, lt, rt);
    default:
      return CVN_TYPE_NONE;
  }
}

// Must be asked with the same operands as BinaryResultType, as neither checks the other. The
// answer can belong to an operand and not to the result: Interval Day + Date has type Date, yet
// AddSubType returns the interval's code.
int32_t BinaryResultSubType(TCVNTokenOperator op, int32_t lt, int32_t ls, int32_t rt, int32_t rs) {
  switch (op) {
    case toADD:
      return AddSubType(lt, ls, rt, rs);
    case toSUB:
      // The difference of two points in time gets fields to suit the operands: whole days for two
      // dates, hours to milliseconds for two times, days to milliseconds once a Timestamp is on
      // the left.
      if (lt == CVN_TYPE_DATE && rt == CVN_TYPE_DATE) return CVN_INTERVAL_DAY;
      if (lt == CVN_TYPE_TIME && rt == CVN_TYPE_TIME) return CVN_INTERVAL_HOUR_TO_MSECOND;
      if (lt == CVN_TYPE_TIMESTAMP && (rt == CVN_TYPE_DATE || rt == CVN_TYPE_TIMESTAMP))
        return CVN_INTERVAL_DAY_TO_MSECOND;
      return IsIntervalType(lt) ? AddSubType(lt, ls, rt, rs) : CVN_SUBTYPE_NONE;
    case toMUL:
      // A whole number on the left is let through because 3 * Interval Day takes its sub-type from
      // the right. Division and modulo admit no such pair and ask about a left interval only.
      return IsExactNumberType(lt) || IsIntervalType(lt) ? AddSubType(lt, ls, rt, rs) : CVN_SUBTYPE_NONE;
    case toDIV:
    case toMOD:
      return IsIntervalType(lt) ? AddSubType(lt, ls, rt, rs) : CVN_SUBTYPE_NONE;
    default:
      return CVN_SUBTYPE_NONE;
  }
}

int32_t BinaryResultCollation(TCVNTokenOperator op, int32_t leftType, int32_t leftSubType,
                              int32_t leftCollation) {
  if (op == toADD && (leftType == CVN_TYPE_CHAR || IsClob(leftType, leftSubType))) return leftCollation;
  return 0;
}

// The value's type only selects between a BLOB form and a Char or Byte form; the value must still
// be tested against the returned set. A Char target thus takes a CLOB and a CLOB target takes a
// Char, but a plain BLOB fits neither.
TCVNTypeSets OperandTypeSets(int32_t valueType, int32_t targetType, int32_t targetSubType) {
  switch (targetType) {
    case CVN_TYPE_CHAR:
      return valueType == CVN_TYPE_BLOB ? kClobSets
                                        : TCVNTypeSets{{CVN_TYPE_NONE, CVN_TYPE_CHAR}, kCharSubTypes};
    case CVN_TYPE_BYTE:
      return valueType == CVN_TYPE_BLOB ? kPlainBlobSets
                                        : TCVNTypeSets{{CVN_TYPE_NONE, CVN_TYPE_BYTE}, kCharSubTypes};
    case CVN_TYPE_BLOB:
      if (targetSubType == CVN_SUBTYPE_CLOB) {
        if (valueType == CVN_TYPE_BLOB) return kClobSets;
        if (valueType == CVN_TYPE_CHAR) return kCharSets;
      } else {
        if (valueType == CVN_TYPE_BLOB) return kPlainBlobSets;
        if (valueType == CVN_TYPE_BYTE) return kByteSets;
      }
      // Any other value type gets the row of NULL alone, and not kNothing, so that a NULL still
      // fits a BLOB target.
      return {kNullType, kNone};
    case CVN_TYPE_BOOLEAN:
      return {TCVNCodeSet{CVN_TYPE_NONE, CVN_TYPE_BOOLEAN} + kExactNumbers, kNone};
    case CVN_TYPE_SMALLINT:
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_BIGINT:
      // Looks at types only, not at the size of the value: a SmallInt target admits a BigInt or a
      // Float here.
      return {kNullType + kNumbers + kIntervals, kNone + kSingleFieldIntervals};
    case CVN_TYPE_FLOAT:
    case CVN_TYPE_DECIMAL:
      return {kNullType + kNumbers, kNone};
    case CVN_TYPE_DATE:
      return {{CVN_TYPE_NONE, CVN_TYPE_DATE}, kNone};
    case CVN_TYPE_TIME:
      return {{CVN_TYPE_NONE, CVN_TYPE_TIME}, kNone};
    case CVN_TYPE_TIMESTAMP:
      return {{CVN_TYPE_NONE, CVN_TYPE_DATE, CVN_TYPE_TIMESTAMP}, kNone};
    case CVN_TYPE_YEARMONTH_INTERVAL:
      // The value needs the target's own field, so Interval Month does not fit an Interval Year
      // target. CVN_SUBTYPE_NONE is there for the NULL and the whole numbers.
      if (targetSubType == CVN_INTERVAL_MONTH || targetSubType == CVN_INTERVAL_YEAR)
        return {kNullType + kExactNumbers + kYearMonthType, {CVN_SUBTYPE_NONE, targetSubType}};
      if (targetSubType == CVN_INTERVAL_YEAR_TO_MONTH)
        return {kNullType + kYearMonthType, kNone + kYearMonth};
      return kNothing;
    case CVN_TYPE_DAYTIME_INTERVAL:
      if (kSingleDayTime.Contains(targetSubType))
        return {kNullType + kExactNumbers + kDayTimeType, {CVN_SUBTYPE_NONE, targetSubType}};
      // With several fields, the value must start at the same field as the target but may end at a
      // coarser or finer one. Hour To Minute takes Hour and Hour To MSecond, but not Minute or Day
      // To Hour.
      switch (targetSubType) {
        case CVN_INTERVAL_SECOND_TO_MSECOND:
          return {kNullType + kDayTimeType,
                  {CVN_SUBTYPE_NONE, CVN_INTERVAL_SECOND, CVN_INTERVAL_SECOND_TO_MSECOND}};
        case CVN_INTERVAL_MINUTE_TO_SECOND:
        case CVN_INTERVAL_MINUTE_TO_MSECOND:
          return {kNullType + kDayTimeType,
                  {CVN_SUBTYPE_NONE, CVN_INTERVAL_MINUTE, CVN_INTERVAL_MINUTE_TO_SECOND,
                   CVN_INTERVAL_MINUTE_TO_MSECOND}};
        case CVN_INTERVAL_HOUR_TO_MINUTE:
        case CVN_INTERVAL_HOUR_TO_SECOND:
        case CVN_INTERVAL_HOUR_TO_MSECOND:
          return {kNullType + kDayTimeType,
                  {CVN_SUBTYPE_NONE, CVN_INTERVAL_HOUR, CVN_INTERVAL_HOUR_TO_MINUTE,
                   CVN_INTERVAL_HOUR_TO_SECOND, CVN_INTERVAL_HOUR_TO_MSECOND}};
        case CVN_INTERVAL_DAY_TO_HOUR:
        case CVN_INTERVAL_DAY_TO_MINUTE:
        case CVN_INTERVAL_DAY_TO_SECOND:
        case CVN_INTERVAL_DAY_TO_MSECOND:
          return {kNullType + kDayTimeType, kNone + kDayTimeWithDay};
        default:
          return kNothing;
      }
    default:
      return kNothing;
  }
}

// Wider than OperandTypeSets, as it also admits Char and Byte sources for every known target type.
// It needs no value type, because no row depends on the form of the source.
TCVNTypeSets CastOperandSets(int32_t targetType, int32_t targetSubType) {
  switch (targetType) {
    case CVN_TYPE_CHAR:
    case CVN_TYPE_BYTE:
    case CVN_TYPE_BLOB:
      return {kAllTypes, kAllSubTypes};
    case CVN_TYPE_BOOLEAN:
    case CVN_TYPE_FLOAT:
    case CVN_TYPE_DECIMAL:
      return {kCharByte + TCVNCodeSet{CVN_TYPE_BOOLEAN} + kNumbers, kFixed};
    case CVN_TYPE_SMALLINT:
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_BIGINT:
      // Intervals convert to whole numbers only; the row for Boolean, Float and Decimal has no
      // interval types.
      return {kCharByte + TCVNCodeSet{CVN_TYPE_BOOLEAN} + kNumbers + kIntervals,
              kFixed + kSingleFieldIntervals};
    case CVN_TYPE_DATE:
      return {kCharByte + TCVNCodeSet{CVN_TYPE_DATE, CVN_TYPE_TIMESTAMP}, kFixed};
    case CVN_TYPE_TIME:
      // A Timestamp converts to a Date or to a Time, but those two do not convert to each other.
      return {kCharByte + TCVNCodeSet{CVN_TYPE_TIME, CVN_TYPE_TIMESTAMP}, kFixed};
    case CVN_TYPE_TIMESTAMP:
      return {kCharByte + kDateTimes, kFixed};
    case CVN_TYPE_YEARMONTH_INTERVAL:
      // Only the target with two fields refuses a whole number; any other sub-type takes the row
      // below. Both rows let intervals change fields, so Interval Year can be cast to Interval
      // Month, which a typed target would refuse.
      if (targetSubType == CVN_INTERVAL_YEAR_TO_MONTH)
        return {kCharByte + kYearMonthType, kFixed + kYearMonth};
      return {kCharByte + kExactNumbers + kYearMonthType, kFixed + kYearMonth};
    case CVN_TYPE_DAYTIME_INTERVAL:
      // The same split for day-time targets: a whole number converts to Interval Hour but not to
      // Interval Day To Hour.
      if (kMultiDayTime.Contains(targetSubType)) return {kCharByte + kDayTimeType, kFixed + kDayTime};
      return {kCharByte + kExactNumbers + kDayTimeType, kFixed + kDayTime};
    default:
      return kNothing;
  }
}

}  // namespace cvn
