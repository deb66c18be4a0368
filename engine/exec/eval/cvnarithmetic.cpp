// The arithmetic operators of the evaluator: the numeric classes of ADD, SUB,
// MUL and DIV chosen by the operands' declared types, MOD, NEGATE, text and
// byte concatenation, and the date, time and interval rows.

#include <typeinfo>
#include <vector>

#include "engine/exec/eval/cvnevalmath.h"
#include "engine/exec/eval/cvnevaluator.h"
#include "engine/foundation/time/cvndatetime.h"
#include "engine/foundation/time/cvninterval.h"

namespace cvn {

namespace {

// Computes the value of one operator token from its operand tokens and stores it in the token's
// own value object. The binary methods evaluate the left and then the right operand, and a NULL on
// either side makes the result NULL. Next the declared types of the operand tokens choose the
// rule: ADD, SUB, MUL and DIV first offer the pair to EvaluateNumeric and go on to their text,
// byte, date or interval rules only when it declines. A pair that no rule takes ends in
// RaiseNoRule, so a result is either stored or an exception leaves the method. A zero divisor
// gives NULL, not an error.
enum class TNumericClass { None, I32, I64, F, D, FD, DD };

// Float is tested first, then decimal, then BIGINT, so the widest operand decides: SMALLINT with
// BIGINT is I64, DECIMAL with INTEGER is D, and DECIMAL with FLOAT is FD in either order. I32 is
// what remains, so a new numeric type would land there unless it gets a test of its own.
TNumericClass NumericClass(int32_t left, int32_t right) noexcept {
  if (!IsNumericType(left) || !IsNumericType(right)) return TNumericClass::None;
  if (left == CVN_TYPE_FLOAT || right == CVN_TYPE_FLOAT) {
    return left == CVN_TYPE_DECIMAL || right == CVN_TYPE_DECIMAL ? TNumericClass::FD : TNumericClass::F;
  }
  if (left == CVN_TYPE_DECIMAL || right == CVN_TYPE_DECIMAL) {
    return left == right ? TNumericClass::DD : TNumericClass::D;
  }
  return left == CVN_TYPE_BIGINT || right == CVN_TYPE_BIGINT ? TNumericClass::I64 : TNumericClass::I32;
}

// Raw units in one whole decimal. AsCurrency and SetAsCurrency carry a decimal as a 64-bit count
// of ten-thousandths, so 1.5 travels as 15000, and the formulas below must keep track of how many
// times this factor is in a product or quotient.
constexpr int64_t kDecimalUnit = 10000;

// An operand combination the compiler admits but no rule computes: an error
// that names the value that could not be combined, rather than a result
// left over from an earlier row.
[[noreturn]] void RaiseNoRule(const TCVNValue& result, const TCVNValue& operand) {
  std::u16string text;
  try {
    text = operand.AsString();
  } catch (const ECVNException&) {
    // Named by what the result holds instead.
  }
  result.RaiseConversionError(text, true);
}

bool IsDateTimeType(int32_t dataType) noexcept {
  return dataType == CVN_TYPE_DATE || dataType == CVN_TYPE_TIME || dataType == CVN_TYPE_TIMESTAMP;
}

bool IsIntervalType(int32_t dataType) noexcept {
  return dataType == CVN_TYPE_YEARMONTH_INTERVAL || dataType == CVN_TYPE_DAYTIME_INTERVAL;
}

// An exact number combined with an interval of a single field counts in that
// field: it is converted as a number assigned to the interval converts (the
// months, or years, of a year-month interval; the days, hours ... of a
// day-time one), and the interval's raw months or milliseconds are answered.
// A number the interval cannot hold raises 1011 naming it.
int64_t NumberAsInterval(const TCVNExprToken& intervalToken, const TCVNValue& number, int32_t characterSet) {
  TCVNContainedValue converted(characterSet);
  // The type and subtype have to be in place before the number is assigned, since they tell the
  // assignment which field the number counts in. For an interval of years, the number 3 becomes 36
  // raw months.
  converted.SetDataType(intervalToken.DataType());
  converted.SetSubType(intervalToken.SubType());
  converted.SetAsLargeInt(number.AsLargeInt());
  return intervalToken.DataType() == CVN_TYPE_YEARMONTH_INTERVAL ? converted.AsYearMonthInterval()
                                                                 : converted.AsDayTimeInterval();
}

}  // namespace

// Answers false, with the result untouched, when an operand is not numeric, so that the caller can
// try its other rules. True means a value or NULL has been stored. The callers have dealt with
// NULL operands before. In each class the default branch is the division, so any operator other
// than toADD, toSUB and toMUL divides.
bool TCVNExprEvaluator::EvaluateNumeric(TCVNExprToken& token, TCVNTokenOperator op, const TCVNValue& left,
                                        const TCVNValue& right) {
  TCVNValue& result = ValueOf(token);
  const int32_t leftType = token.LeftToken()->DataType();
  const int32_t rightType = token.RightToken()->DataType();
  switch (NumericClass(leftType, rightType)) {
    case TNumericClass::None:
      return false;
    case TNumericClass::I32: {
      const int32_t a = IntegerOf(left);
      const int32_t b = IntegerOf(right);
      switch (op) {
        case toADD:
          StoreInteger(result, CheckedAdd32(result, a, b));
          break;
        case toSUB:
          StoreInteger(result, CheckedSub32(result, a, b));
          break;
        case toMUL:
          StoreInteger(result, CheckedMul32(result, a, b));
          break;
        default:
          // Dividing two integers gives a fraction, not a truncated integer: one side is widened
          // before the division, so 7 / 2 hands 3.5 to the result. The zero test must come first,
          // because it turns the division into NULL.
          if (b == 0)
            result.SetNull(true);
          else
            result.SetAsDouble(CheckedFloat(result, static_cast<long double>(a) / b));
          break;
      }
      return true;
    }
    case TNumericClass::I64: {
      const int64_t a = LargeIntOf(left);
      const int64_t b = LargeIntOf(right);
      switch (op) {
        case toADD:
          StoreLargeInt(result, CheckedAdd64(result, a, b));
          break;
        case toSUB:
          StoreLargeInt(result, CheckedSub64(result, a, b));
          break;
        case toMUL:
          StoreLargeInt(result, CheckedMul64(result, a, b));
          break;
        default:
          // Both operands are widened before dividing, as in the 32-bit class, so the quotient
          // keeps its fraction although the operands are 64-bit integers.
          if (b == 0)
            result.SetNull(true);
          else
            result.SetAsDouble(
                CheckedFloat(result, static_cast<long double>(a) / static_cast<long double>(b)));
          break;
      }
      return true;
    }
    case TNumericClass::F: {
      // The other operand may be an integer here, but not a decimal, which has the class FD. The
      // work is done in long double and narrowed only when the result is stored, with CheckedFloat
      // applied to the wider value.
      const long double a = DoubleOf(left);
      const long double b = DoubleOf(right);
      switch (op) {
        case toADD:
          result.SetAsDouble(CheckedFloat(result, a + b));
          break;
        case toSUB:
          result.SetAsDouble(CheckedFloat(result, a - b));
          break;
        case toMUL:
          result.SetAsDouble(CheckedFloat(result, a * b));
          break;
        default:
          if (b == 0)
            result.SetNull(true);
          else
            result.SetAsDouble(CheckedFloat(result, a / b));
          break;
      }
      return true;
    }
    case TNumericClass::D: {
      const bool leftDecimal = leftType == CVN_TYPE_DECIMAL;
      // Exactly one operand is a decimal. raw is that operand in ten-thousandths and integer is
      // the other one unscaled, whichever side each stood on; leftDecimal keeps the order for the
      // operators that depend on it.
      const int64_t raw = leftDecimal ? left.AsCurrency() : right.AsCurrency();
      const int64_t integer = leftDecimal ? right.AsLargeInt() : left.AsLargeInt();
      switch (op) {
        case toADD:
          // The integer is brought to ten-thousandths before adding: 1.5 + 2 is 15000 + 20000 =
          // 35000, which is 3.5. The scaling can overflow by itself, so it is checked separately
          // from the sum.
          result.SetAsCurrency(CheckedAdd64(result, raw, CheckedMul64(result, integer, kDecimalUnit)));
          break;
        case toSUB: {
          const int64_t scaled = CheckedMul64(result, integer, kDecimalUnit);
          // Subtraction needs the original order back: 1.5 - 2 is 15000 - 20000, while 2 - 1.5 is
          // 20000 - 15000.
          result.SetAsCurrency(leftDecimal ? CheckedSub64(result, raw, scaled)
                                           : CheckedSub64(result, scaled, raw));
          break;
        }
        case toMUL:
          // No rescaling: only one factor carries the unit, so the product carries it once as
          // well. 3 * 1.5 is 3 * 15000 = 45000, which is 4.5.
          result.SetAsCurrency(CheckedMul64(result, integer, raw));
          break;
        default:
          // A decimal divided by an integer keeps its scale: 1 / 3 with a decimal 1 is 10000 / 3,
          // rounded to 3333, which is 0.3333.
          if (leftDecimal) {
            if (integer == 0)
              result.SetNull(true);
            else
              result.SetAsCurrency(Checked128(result, DivideRounded(raw, integer)));
          } else {
            // An integer divided by a decimal needs the unit twice, once to scale the integer and
            // once to make up for the unit the divisor takes away: 3 / 1.5 is 3 * 100000000 /
            // 15000 = 20000, which is 2. The numerator is built in 128 bits because an integer of
            // about 92 billion would already overflow 64.
            if (raw == 0)
              result.SetNull(true);
            else
              result.SetAsCurrency(
                  Checked128(result, DivideRounded(static_cast<__int128>(integer) * 100000000, raw)));
          }
          break;
      }
      return true;
    }
    case TNumericClass::FD: {
      const bool leftFloat = leftType == CVN_TYPE_FLOAT;
      const long double f = leftFloat ? left.AsDouble() : right.AsDouble();
      // r stays in ten-thousandths, so each formula below corrects for the unit itself instead of
      // dividing the decimal first.
      const long double r = static_cast<long double>(leftFloat ? right.AsCurrency() : left.AsCurrency());
      switch (op) {
        case toADD:
          // The float is raised to ten-thousandths, the sum is taken there and scaled back once:
          // 0.25 + 1.5 is (2500 + 15000) / 10000 = 1.75.
          result.SetAsDouble(CheckedFloat(result, (f * kDecimalUnit + r) / kDecimalUnit));
          break;
        case toSUB:
          result.SetAsDouble(CheckedFloat(result, leftFloat ? (f * kDecimalUnit - r) / kDecimalUnit
                                                            : (r - f * kDecimalUnit) / kDecimalUnit));
          break;
        case toMUL:
          result.SetAsDouble(CheckedFloat(result, f * r / kDecimalUnit));
          break;
        default: {
          // Testing the raw decimal is enough, since it is zero exactly when the decimal is. The
          // correction depends on the side: 3.0 / 1.5 is 3 / 15000 * 10000 = 2, while 1.5 / 3.0 is
          // 15000 / 3 / 10000 = 0.5.
          const long double divisor = leftFloat ? r : f;
          if (divisor == 0)
            result.SetNull(true);
          else
            result.SetAsDouble(CheckedFloat(result, leftFloat ? f / r * kDecimalUnit : r / f / kDecimalUnit));
          break;
        }
      }
      return true;
    }
    case TNumericClass::DD: {
      // Both operands have the same scale, so sums and differences work on the raw values
      // directly.
      const int64_t a = left.AsCurrency();
      const int64_t b = right.AsCurrency();
      switch (op) {
        case toADD:
          result.SetAsCurrency(CheckedAdd64(result, a, b));
          break;
        case toSUB:
          result.SetAsCurrency(CheckedSub64(result, a, b));
          break;
        case toMUL:
          // The raw product carries the unit twice and one of them is divided out with rounding:
          // 1.5 * 2.5 is 15000 * 25000 / 10000 = 37500, which is 3.75. The product is formed in
          // 128 bits, so a result that fits is not lost to an intermediate overflow, and
          // Checked128 sees the value only after the division.
          result.SetAsCurrency(Checked128(
              result, DivideRounded(static_cast<__int128>(a) * static_cast<__int128>(b), kDecimalUnit)));
          break;
        default:
          // The units of the two operands cancel, so the dividend is scaled once more to keep four
          // decimal places: 1 / 3 is 10000 * 10000 / 30000, rounded to 3333. Without that factor
          // the quotient would come out as a whole number of ten-thousandths, here 0.
          if (b == 0)
            result.SetNull(true);
          else
            result.SetAsCurrency(
                Checked128(result, DivideRounded(static_cast<__int128>(a) * kDecimalUnit, b)));
          break;
      }
      return true;
    }
  }
  // Each case above returns, so control gets here for no enumerator of the class.
  return false;
}

// Tells whether a token is a text concatenation whose own value may be skipped, so that
// EvaluateTextChain can take its operands directly. The answer false costs only speed, as the
// token is then evaluated as an ordinary operand.
bool TCVNExprEvaluator::IsTextChainLink(TCVNExprToken& token) {
  if (token.TokenType() != ttBINARY || token.TokenOperator() != toADD || token.DataType() != CVN_TYPE_CHAR)
    return false;
  const TCVNExprToken* left = token.LeftToken();
  if (left == nullptr || token.RightToken() == nullptr || !IsTextType(left->DataType(), left->SubType()))
    return false;
  // The class and settings of the value are inspected below before the token has been evaluated,
  // so its value object may have to be made first.
  if (token.Value() == nullptr) InitializeTokenValue(token);
  const TCVNValue& value = ValueOf(token);
  // Only the plain class made for operators is known to give back the text
  // it stores unchanged; a value of another class takes the general way.
  if (&typeid(value) != &typeid(TCVNContainedValue)) return false;
  const auto& contained = static_cast<const TCVNContainedValue&>(value);
  // A chain never stores the text of its inner links, so a link qualifies only if storing would
  // have left the text as it is: no fixed-length or GUID subtype, no other character set, no
  // defined length. Any new setting that alters stored text has to be excluded here too.
  return contained.DataType() == CVN_TYPE_CHAR && contained.SubType() != CVN_SUBTYPE_FIXED &&
         contained.SubType() != CVN_SUBTYPE_GUID && contained.CharacterSet() == csUnicode &&
         !contained.UseDefinedLength();
}

// Evaluates a left-leaning chain of concatenations into one string. For (a + b) + c, links holds
// the top token and then a + b; the loop over them in reverse appends b and then c to a. Only the
// top token's value is written, so the value objects of the inner links do not hold their partial
// texts afterwards. The caller has checked that the left operand of the top token is a link.
void TCVNExprEvaluator::EvaluateTextChain(TCVNExprToken& token) {
  // The concatenations from the top down to the lowest link; the lowest
  // link's left operand is the chain's first operand.
  std::vector<TCVNExprToken*> links{&token};
  while (IsTextChainLink(*links.back()->LeftToken())) links.push_back(links.back()->LeftToken());
  // The chain's first operand is evaluated before any right operand, which keeps the left-to-right
  // order of the ordinary evaluation.
  const TCVNValue& first = Operand(links.back()->LeftToken());
  bool null = IsNullValue(first);
  bool started = false;
  std::u16string text;
  // Bottom up, as level by level: each right operand is evaluated even
  // after a NULL, an operand is read as text only once the level's operands
  // are both evaluated and neither is NULL, and a level's size is checked
  // against its own value.
  for (auto link = links.rbegin(); link != links.rend(); ++link) {
    const TCVNValue& right = Operand((*link)->RightToken());
    if (null || IsNullValue(right)) {
      null = true;
      continue;
    }
    if (!started) {
      text = first.AsString();
      started = true;
    }
    const std::u16string more = right.AsString();
    // The lengths are added in 64 bits and checked before the append, so an oversized text is
    // noticed before the string grows.
    CheckTextSize(ValueOf(**link), static_cast<int64_t>(text.size()) + static_cast<int64_t>(more.size()));
    text += more;
  }
  TCVNValue& result = ValueOf(token);
  if (null)
    result.SetNull(true);
  else
    result.SetAsString(text);
}

void TCVNExprEvaluator::EvaluateAdd(TCVNExprToken& token) {
  // A chain a + b + c ... of text (the routines build their statement text
  // so) is built in one string: level by level, each + would copy the whole
  // text so far out of its left operand and into its own value again.
  if (TCVNExprToken* leftToken = token.LeftToken(); leftToken != nullptr && IsTextChainLink(*leftToken)) {
    EvaluateTextChain(token);
    return;
  }
  TCVNValue& result = ValueOf(token);
  const TCVNValue& left = Operand(token.LeftToken());
  const TCVNValue& right = Operand(token.RightToken());
  if (IsNullValue(left) || IsNullValue(right)) {
    result.SetNull(true);
    return;
  }
  if (EvaluateNumeric(token, toADD, left, right)) return;
  int32_t leftType = token.LeftToken()->DataType();
  int32_t rightType = token.RightToken()->DataType();
  const int32_t leftSubType = token.LeftToken()->SubType();
  // The left operand alone selects concatenation and the right one is read as text whatever its
  // type. A number on the left with text on the right does not come here and ends in RaiseNoRule.
  if (IsTextType(leftType, leftSubType)) {
    std::u16string text = left.AsString();
    const std::u16string more = right.AsString();
    CheckTextSize(result, static_cast<int64_t>(text.size()) + static_cast<int64_t>(more.size()));
    text += more;
    result.SetAsString(text);
    return;
  }
  if (leftType == CVN_TYPE_BYTE || leftType == CVN_TYPE_BLOB) {
    TCVNBytes bytes = left.AsBytes();
    const TCVNBytes more = right.AsBytes();
    CheckTextSize(result, static_cast<int64_t>(bytes.size()) + static_cast<int64_t>(more.size()));
    bytes.insert(bytes.end(), more.begin(), more.end());
    result.SetAsBytes(bytes);
    return;
  }
  // An exact number and an interval, in either order: the interval plus
  // the number counted in its field.
  if ((IsIntervalType(leftType) && IsIntegerType(rightType)) ||
      (IsIntegerType(leftType) && IsIntervalType(rightType))) {
    const bool intervalLeft = IsIntervalType(leftType);
    const TCVNExprToken& intervalToken = intervalLeft ? *token.LeftToken() : *token.RightToken();
    const TCVNValue& interval = intervalLeft ? left : right;
    // The number is converted with the type and field of the interval it meets. An interval of
    // years holding 24 months plus the number 1 becomes 24 + 12 = 36 months, not 25.
    const int64_t added = NumberAsInterval(intervalToken, intervalLeft ? right : left, CharacterSet());
    if (intervalToken.DataType() == CVN_TYPE_YEARMONTH_INTERVAL)
      result.SetAsYearMonthInterval(
          CheckedAdd32(result, interval.AsYearMonthInterval(), static_cast<int32_t>(added)));
    else
      result.SetAsDayTimeInterval(CheckedAdd64(result, interval.AsDayTimeInterval(), added));
    return;
  }
  // An interval added to a date or time reads as the date or time plus the interval.
  const TCVNExprToken* dateToken = token.LeftToken();
  const TCVNExprToken* intervalToken = token.RightToken();
  const TCVNValue* date = &left;
  const TCVNValue* interval = &right;
  // Addition works in either order, so the date or time is moved to the left and the switch needs
  // one case per pair. The tokens, values and types have to be swapped together, since the cases
  // read all three.
  if (IsDateTimeType(rightType)) {
    std::swap(dateToken, intervalToken);
    std::swap(date, interval);
    std::swap(leftType, rightType);
  }
  // Read after the swap, so that it is the interval's subtype and not that of the date.
  const int32_t qualifier = intervalToken->SubType();
  switch (leftType) {
    case CVN_TYPE_DATE:
      if (rightType == CVN_TYPE_YEARMONTH_INTERVAL) {
        result.SetAsDate(
            AddYearMonthIntervalToDate(date->AsDate(), interval->AsYearMonthInterval(), qualifier));
        return;
      }
      // A day-time interval can add hours to a date, so the date is taken at its midnight and the
      // sum is a timestamp. With a year-month interval, above, it stays a date.
      if (rightType == CVN_TYPE_DAYTIME_INTERVAL) {
        result.SetAsTimeStamp(AddDayTimeIntervalToTimeStamp(DateToTimeStamp(date->AsDate()),
                                                            interval->AsDayTimeInterval(), qualifier));
        return;
      }
      break;
    case CVN_TYPE_TIME:
      if (rightType == CVN_TYPE_DAYTIME_INTERVAL) {
        result.SetAsTime(AddDayTimeIntervalToTime(date->AsTime(), interval->AsDayTimeInterval(), qualifier));
        return;
      }
      break;
    case CVN_TYPE_TIMESTAMP:
      if (rightType == CVN_TYPE_YEARMONTH_INTERVAL) {
        result.SetAsTimeStamp(
            AddYearMonthIntervalToTimeStamp(date->AsTimeStamp(), interval->AsYearMonthInterval(), qualifier));
        return;
      }
      if (rightType == CVN_TYPE_DAYTIME_INTERVAL) {
        result.SetAsTimeStamp(
            AddDayTimeIntervalToTimeStamp(date->AsTimeStamp(), interval->AsDayTimeInterval(), qualifier));
        return;
      }
      break;
    // Nothing was swapped when the right side is an interval, so left and right can be read
    // directly here.
    case CVN_TYPE_YEARMONTH_INTERVAL:
      if (rightType == CVN_TYPE_YEARMONTH_INTERVAL) {
        result.SetAsYearMonthInterval(
            CheckedAdd32(result, left.AsYearMonthInterval(), right.AsYearMonthInterval()));
        return;
      }
      break;
    case CVN_TYPE_DAYTIME_INTERVAL:
      if (rightType == CVN_TYPE_DAYTIME_INTERVAL) {
        result.SetAsDayTimeInterval(
            CheckedAdd64(result, left.AsDayTimeInterval(), right.AsDayTimeInterval()));
        return;
      }
      break;
    default:
      break;
  }
  // After a swap this names the date or time operand; otherwise it names the left one. A date plus
  // a plain number ends here, since only intervals have a rule.
  RaiseNoRule(result, *date);
}

// Unlike ADD, the operands are not swapped: a date minus an interval has a rule, an interval minus
// a date has none and raises. An integer may be taken from an interval, but not an interval from
// an integer.
void TCVNExprEvaluator::EvaluateSub(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  const TCVNValue& left = Operand(token.LeftToken());
  const TCVNValue& right = Operand(token.RightToken());
  if (IsNullValue(left) || IsNullValue(right)) {
    result.SetNull(true);
    return;
  }
  if (EvaluateNumeric(token, toSUB, left, right)) return;
  const int32_t leftType = token.LeftToken()->DataType();
  const int32_t rightType = token.RightToken()->DataType();
  // Two qualifiers are in play. A difference of two dates or times is expressed in the result
  // token's own interval type, while an interval taken away from a date is read by the right
  // operand's.
  const int32_t qualifier = token.SubType();
  const int32_t rightQualifier = token.RightToken()->SubType();
  switch (leftType) {
    case CVN_TYPE_DATE:
      if (rightType == CVN_TYPE_DATE) {
        result.SetAsDayTimeInterval(DateDifference(left.AsDate(), right.AsDate(), qualifier));
        return;
      }
      if (rightType == CVN_TYPE_YEARMONTH_INTERVAL) {
        result.SetAsDate(
            SubtractYearMonthIntervalFromDate(left.AsDate(), right.AsYearMonthInterval(), rightQualifier));
        return;
      }
      if (rightType == CVN_TYPE_DAYTIME_INTERVAL) {
        result.SetAsTimeStamp(SubtractDayTimeIntervalFromTimeStamp(
            DateToTimeStamp(left.AsDate()), right.AsDayTimeInterval(), rightQualifier));
        return;
      }
      break;
    case CVN_TYPE_TIME:
      if (rightType == CVN_TYPE_TIME) {
        result.SetAsDayTimeInterval(TimeDifference(left.AsTime(), right.AsTime(), qualifier));
        return;
      }
      if (rightType == CVN_TYPE_DAYTIME_INTERVAL) {
        result.SetAsTime(
            SubtractDayTimeIntervalFromTime(left.AsTime(), right.AsDayTimeInterval(), rightQualifier));
        return;
      }
      break;
    case CVN_TYPE_TIMESTAMP:
      if (rightType == CVN_TYPE_TIMESTAMP) {
        result.SetAsDayTimeInterval(TimeStampDifference(left.AsTimeStamp(), right.AsTimeStamp(), qualifier));
        return;
      }
      // A date counts from its midnight.
      if (rightType == CVN_TYPE_DATE) {
        result.SetAsDayTimeInterval(
            TimeStampDifference(left.AsTimeStamp(), DateToTimeStamp(right.AsDate()), qualifier));
        return;
      }
      if (rightType == CVN_TYPE_YEARMONTH_INTERVAL) {
        result.SetAsTimeStamp(SubtractYearMonthIntervalFromTimeStamp(
            left.AsTimeStamp(), right.AsYearMonthInterval(), rightQualifier));
        return;
      }
      if (rightType == CVN_TYPE_DAYTIME_INTERVAL) {
        result.SetAsTimeStamp(SubtractDayTimeIntervalFromTimeStamp(
            left.AsTimeStamp(), right.AsDayTimeInterval(), rightQualifier));
        return;
      }
      break;
    case CVN_TYPE_YEARMONTH_INTERVAL:
      if (rightType == CVN_TYPE_YEARMONTH_INTERVAL) {
        result.SetAsYearMonthInterval(
            CheckedSub32(result, left.AsYearMonthInterval(), right.AsYearMonthInterval()));
        return;
      }
      if (IsIntegerType(rightType)) {
        // The number counts in the field of the left interval: an interval of years holding 36
        // months minus 1 is 36 - 12 = 24 months.
        const auto months = static_cast<int32_t>(NumberAsInterval(*token.LeftToken(), right, CharacterSet()));
        result.SetAsYearMonthInterval(CheckedSub32(result, left.AsYearMonthInterval(), months));
        return;
      }
      break;
    case CVN_TYPE_DAYTIME_INTERVAL:
      if (rightType == CVN_TYPE_DAYTIME_INTERVAL) {
        result.SetAsDayTimeInterval(
            CheckedSub64(result, left.AsDayTimeInterval(), right.AsDayTimeInterval()));
        return;
      }
      if (IsIntegerType(rightType)) {
        result.SetAsDayTimeInterval(CheckedSub64(
            result, left.AsDayTimeInterval(), NumberAsInterval(*token.LeftToken(), right, CharacterSet())));
        return;
      }
      break;
    default:
      break;
  }
  RaiseNoRule(result, right);
}

void TCVNExprEvaluator::EvaluateMul(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  const TCVNValue& left = Operand(token.LeftToken());
  const TCVNValue& right = Operand(token.RightToken());
  if (IsNullValue(left) || IsNullValue(right)) {
    result.SetNull(true);
    return;
  }
  if (EvaluateNumeric(token, toMUL, left, right)) return;
  // The interval times an integer, whichever side the interval stands on.
  const TCVNExprToken* intervalToken = token.LeftToken();
  const TCVNValue* interval = &left;
  const TCVNValue* factor = &right;
  // Two integers were already handled as numbers, so an integer on the left means that the
  // interval, if there is one, is on the right. For 3 * interval, the token and both value
  // pointers are turned round so that interval and factor mean the same in either order.
  if (IsIntegerType(intervalToken->DataType())) {
    intervalToken = token.RightToken();
    std::swap(interval, factor);
  }
  const TCVNExprToken* factorToken =
      intervalToken == token.LeftToken() ? token.RightToken() : token.LeftToken();
  // Only integer factors have a rule; an interval times a decimal or a float falls through to the
  // error.
  if (IsIntegerType(factorToken->DataType())) {
    const int32_t qualifier = intervalToken->SubType();
    if (intervalToken->DataType() == CVN_TYPE_YEARMONTH_INTERVAL) {
      result.SetAsYearMonthInterval(
          MultiplyYearMonthInterval(interval->AsYearMonthInterval(), qualifier, factor->AsLargeInt()));
      return;
    }
    if (intervalToken->DataType() == CVN_TYPE_DAYTIME_INTERVAL) {
      result.SetAsDayTimeInterval(
          MultiplyDayTimeInterval(interval->AsDayTimeInterval(), qualifier, factor->AsLargeInt()));
      return;
    }
  }
  RaiseNoRule(result, *factor);
}

void TCVNExprEvaluator::EvaluateDiv(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  const TCVNValue& left = Operand(token.LeftToken());
  const TCVNValue& right = Operand(token.RightToken());
  if (IsNullValue(left) || IsNullValue(right)) {
    result.SetNull(true);
    return;
  }
  if (EvaluateNumeric(token, toDIV, left, right)) return;
  const int32_t leftType = token.LeftToken()->DataType();
  // The interval has to be the dividend and the divisor an integer. A number divided by an
  // interval, or one interval by another, has no rule and raises.
  if (IsIntegerType(token.RightToken()->DataType())) {
    const int64_t divisor = right.AsLargeInt();
    const int32_t qualifier = token.LeftToken()->SubType();
    if (leftType == CVN_TYPE_YEARMONTH_INTERVAL) {
      if (divisor == 0)
        result.SetNull(true);
      else
        result.SetAsYearMonthInterval(
            DivideYearMonthInterval(left.AsYearMonthInterval(), qualifier, divisor));
      return;
    }
    if (leftType == CVN_TYPE_DAYTIME_INTERVAL) {
      if (divisor == 0)
        result.SetNull(true);
      else
        result.SetAsDayTimeInterval(DivideDayTimeInterval(left.AsDayTimeInterval(), qualifier, divisor));
      return;
    }
  }
  RaiseNoRule(result, right);
}

// Does not go through EvaluateNumeric: only integers and intervals have a remainder here, so a
// decimal or float operand raises. Each rule tests its divisor for zero before Remainder64 is
// called and answers NULL for it.
void TCVNExprEvaluator::EvaluateMod(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  const TCVNValue& left = Operand(token.LeftToken());
  const TCVNValue& right = Operand(token.RightToken());
  if (IsNullValue(left) || IsNullValue(right)) {
    result.SetNull(true);
    return;
  }
  const int32_t leftType = token.LeftToken()->DataType();
  const int32_t rightType = token.RightToken()->DataType();
  if (IsIntegerType(leftType) && IsIntegerType(rightType)) {
    const int64_t divisor = right.AsLargeInt();
    if (divisor == 0) {
      result.SetNull(true);
    } else if (leftType == CVN_TYPE_BIGINT || rightType == CVN_TYPE_BIGINT) {
      result.SetAsLargeInt(Remainder64(left.AsLargeInt(), divisor));
    } else {
      // The narrowing loses nothing: without a BIGINT operand, the remainder is no larger in
      // magnitude than the 32-bit left operand.
      result.SetAsInteger(static_cast<int32_t>(Remainder64(left.AsInteger(), divisor)));
    }
    return;
  }
  if (leftType == CVN_TYPE_YEARMONTH_INTERVAL && rightType == CVN_TYPE_YEARMONTH_INTERVAL) {
    // Both sides are raw months, so their fields need no conversion: 14 months MOD 12 months is 2
    // months.
    const int64_t divisor = right.AsYearMonthInterval();
    if (divisor == 0)
      result.SetNull(true);
    else
      result.SetAsYearMonthInterval(static_cast<int32_t>(Remainder64(left.AsYearMonthInterval(), divisor)));
    return;
  }
  if (leftType == CVN_TYPE_DAYTIME_INTERVAL && rightType == CVN_TYPE_DAYTIME_INTERVAL) {
    const int64_t divisor = right.AsDayTimeInterval();
    if (divisor == 0)
      result.SetNull(true);
    else
      result.SetAsDayTimeInterval(Remainder64(left.AsDayTimeInterval(), divisor));
    return;
  }
  // An interval MOD an exact number: the divisor counts in the interval's field.
  if (IsIntervalType(leftType) && IsIntegerType(rightType)) {
    // With an interval of years holding 36 months, MOD 2 turns the 2 into 24 months and leaves 36
    // - 24 = 12 months. The zero test is made on the converted divisor, as this is what
    // Remainder64 gets.
    const int64_t divisor = NumberAsInterval(*token.LeftToken(), right, CharacterSet());
    if (divisor == 0)
      result.SetNull(true);
    else if (leftType == CVN_TYPE_YEARMONTH_INTERVAL)
      result.SetAsYearMonthInterval(static_cast<int32_t>(Remainder64(left.AsYearMonthInterval(), divisor)));
    else
      result.SetAsDayTimeInterval(Remainder64(left.AsDayTimeInterval(), divisor));
    return;
  }
  RaiseNoRule(result, right);
}

// The single operand hangs on the left token, and its declared type picks the setter. Integers,
// decimals and intervals are negated with a check, because the lowest two's complement value has
// no positive counterpart in the same width.
void TCVNExprEvaluator::EvaluateNegate(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  const TCVNValue& operand = Operand(token.LeftToken());
  if (operand.Null()) {
    result.SetNull(true);
    return;
  }
  switch (token.LeftToken()->DataType()) {
    case CVN_TYPE_SMALLINT:
    case CVN_TYPE_INTEGER:
      // -(-32768) is no SmallInt: the SmallInt setter refuses it.
      result.SetAsInteger(CheckedSub32(result, 0, operand.AsInteger()));
      return;
    case CVN_TYPE_BIGINT:
      result.SetAsLargeInt(CheckedNegate64(result, operand.AsLargeInt()));
      return;
    case CVN_TYPE_FLOAT:
      // Needs no check, as changing the sign of a double cannot overflow.
      result.SetAsDouble(-operand.AsDouble());
      return;
    case CVN_TYPE_DECIMAL:
      // The sign is changed on the raw ten-thousandths, so the scale stays as it is.
      result.SetAsCurrency(CheckedNegate64(result, operand.AsCurrency()));
      return;
    case CVN_TYPE_YEARMONTH_INTERVAL:
      result.SetAsYearMonthInterval(CheckedSub32(result, 0, operand.AsYearMonthInterval()));
      return;
    case CVN_TYPE_DAYTIME_INTERVAL:
      result.SetAsDayTimeInterval(CheckedNegate64(result, operand.AsDayTimeInterval()));
      return;
    default:
      RaiseNoRule(result, operand);
  }
}

// Subtracts two dates, times or timestamps into the interval type that the token itself declares,
// so the same two operands can give months or a day-time span. EvaluateSub, in contrast, chooses
// by the operand types alone.
void TCVNExprEvaluator::EvaluateSubInterval(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  const TCVNValue& left = Operand(token.LeftToken());
  const TCVNValue& right = Operand(token.RightToken());
  if (IsNullValue(left) || IsNullValue(right)) {
    result.SetNull(true);
    return;
  }
  const int32_t leftType = token.LeftToken()->DataType();
  const int32_t rightType = token.RightToken()->DataType();
  const int32_t qualifier = token.SubType();
  const bool yearMonth = token.DataType() == CVN_TYPE_YEARMONTH_INTERVAL;
  // The result must be one of the two interval types. RaiseNoRule does not return, so below this
  // point yearMonth false means a day-time interval.
  if (token.DataType() != CVN_TYPE_YEARMONTH_INTERVAL && token.DataType() != CVN_TYPE_DAYTIME_INTERVAL)
    RaiseNoRule(result, right);
  if (leftType == CVN_TYPE_TIME && rightType == CVN_TYPE_TIME) {
    const int64_t difference = TimeDifference(left.AsTime(), right.AsTime(), qualifier);
    // Two times of day have no distance in months, so only a day-time result can be stored.
    if (yearMonth) RaiseNoRule(result, right);
    result.SetAsDayTimeInterval(difference);
    return;
  }
  // Only this pair keeps the time of day. Two timestamps wanted as a year-month interval go on to
  // the date rules below.
  if (leftType == CVN_TYPE_TIMESTAMP && rightType == CVN_TYPE_TIMESTAMP && !yearMonth) {
    result.SetAsDayTimeInterval(TimeStampDifference(left.AsTimeStamp(), right.AsTimeStamp(), qualifier));
    return;
  }
  if ((leftType != CVN_TYPE_DATE && leftType != CVN_TYPE_TIMESTAMP) ||
      (rightType != CVN_TYPE_DATE && rightType != CVN_TYPE_TIMESTAMP)) {
    RaiseNoRule(result, right);
  }
  // Timestamps are cut down to their dates here, which matters for a mixed pair. A timestamp at
  // 18:00 on the day after a given date is one day away by this rule, whereas EvaluateSub counts
  // from the date's midnight and passes on a span of 42 hours.
  const int32_t leftDate = leftType == CVN_TYPE_DATE ? left.AsDate() : TimeStampToDate(left.AsTimeStamp());
  const int32_t rightDate =
      rightType == CVN_TYPE_DATE ? right.AsDate() : TimeStampToDate(right.AsTimeStamp());
  if (yearMonth)
    result.SetAsYearMonthInterval(DateMonthDifference(leftDate, rightDate, qualifier));
  else
    result.SetAsDayTimeInterval(DateDifference(leftDate, rightDate, qualifier));
}

}  // namespace cvn
