// The numeric built-in functions: ABS, SIGN, CEILING, FLOOR, ROUND, TRUNCATE,
// the mathematical functions, ATAN2, POWER, PI and RAND.

#include <cmath>
#include <numbers>

#include "engine/exec/eval/cvnevalmath.h"
#include "engine/exec/eval/cvnevaluator.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnnumeric.h"

namespace cvn {

// These methods evaluate a numeric argument, answer NULL when it is NULL, and store the computed
// number in the function token's value. ABS, ROUND and TRUNCATE branch on the argument's data type
// and keep whole numbers, decimals and floats in their own representation. The others compute in
// floating point; those whose result could leave the range of a double pass it through
// CheckedFloat before storing it. RAND differs in that a NULL argument does not make its answer
// NULL.
void TCVNExprEvaluator::EvaluateAbs(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  TCVNExprToken* argument = token.Argument(0);
  const TCVNValue& x = Operand(argument);
  if (x.Null()) {
    result.SetNull(true);
    return;
  }
  // Each type is handled in its own width: a detour through double would lose digits of 64-bit
  // values beyond 2 to the power of 53.
  switch (argument->DataType()) {
    case CVN_TYPE_SMALLINT:
    case CVN_TYPE_INTEGER: {
      // ABS of the most negative number has no value of its width.
      const int32_t value = x.AsInteger();
      result.SetAsInteger(value < 0 ? CheckedSub32(result, 0, value) : value);
      return;
    }
    case CVN_TYPE_BIGINT: {
      const int64_t value = x.AsLargeInt();
      result.SetAsLargeInt(value < 0 ? CheckedNegate64(result, value) : value);
      return;
    }
    case CVN_TYPE_DECIMAL: {
      // A decimal is held as a 64-bit whole number, so negating that number changes the sign and
      // leaves the decimal places alone.
      const int64_t value = x.AsCurrency();
      result.SetAsCurrency(value < 0 ? CheckedNegate64(result, value) : value);
      return;
    }
    case CVN_TYPE_YEARMONTH_INTERVAL: {
      const int32_t value = x.AsYearMonthInterval();
      result.SetAsYearMonthInterval(value < 0 ? CheckedSub32(result, 0, value) : value);
      return;
    }
    case CVN_TYPE_DAYTIME_INTERVAL: {
      const int64_t value = x.AsDayTimeInterval();
      result.SetAsDayTimeInterval(value < 0 ? CheckedNegate64(result, value) : value);
      return;
    }
    default:
      // The absolute value of a finite double is finite, so no range check is needed here.
      result.SetAsDouble(std::fabs(x.AsDouble()));
      return;
  }
}

void TCVNExprEvaluator::EvaluateSign(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  const TCVNValue& x = Operand(token.Argument(0));
  if (x.Null()) {
    result.SetNull(true);
    return;
  }
  // The conversion to double may round a large whole number but cannot change its sign or turn it
  // into 0, so one comparison serves all numeric types.
  const double value = x.AsDouble();
  result.SetAsInteger(value > 0 ? 1 : (value < 0 ? -1 : 0));
}

void TCVNExprEvaluator::EvaluateCeilingFloor(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  const TCVNValue& x = Operand(token.Argument(0));
  if (x.Null()) {
    result.SetNull(true);
    return;
  }
  const double value = x.AsDouble();
  // The result is a 64-bit whole number whatever the argument's type. Negative values show the
  // difference: for -2.5 CEILING gives -2 and FLOOR gives -3.
  result.SetAsLargeInt(token.TokenOperator() == toCEILING ? CeilToLargeInt(value) : FloorToLargeInt(value));
}

void TCVNExprEvaluator::EvaluateRoundTruncate(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  TCVNExprToken* argument = token.Argument(0);
  const TCVNValue& x = Operand(argument);
  if (x.Null()) {
    result.SetNull(true);
    return;
  }
  // A missing second argument means 0 places. It is evaluated only once the first argument is
  // known not to be NULL.
  const int32_t places = token.Argument(1) != nullptr ? Operand(token.Argument(1)).AsInteger() : 0;
  const bool round = token.TokenOperator() == toROUND;
  // The result keeps the argument's type. For 2.567 and 2 places ROUND gives 2.57 and TRUNCATE
  // 2.56.
  switch (argument->DataType()) {
    case CVN_TYPE_FLOAT:
      result.SetAsDouble(round ? RoundFloat(x.AsDouble(), places) : TruncateFloat(x.AsDouble(), places));
      return;
    case CVN_TYPE_DECIMAL:
      result.SetAsCurrency(round ? RoundCurrency(x.AsCurrency(), places)
                                 : TruncateCurrency(x.AsCurrency(), places));
      return;
    default:
      // Whole numbers come back unchanged.
      result.Assign(x);
      return;
  }
}

void TCVNExprEvaluator::EvaluateMathFunction(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  const TCVNValue& x = Operand(token.Argument(0));
  if (x.Null()) {
    result.SetNull(true);
    return;
  }
  const double value = x.AsDouble();
  const TCVNTokenOperator op = token.TokenOperator();
  // These answer NULL when their computation fails (a logarithm of 0, the
  // cotangent of 0); the others raise 1011 for a result that is not finite.
  const bool nullOnFailure =
      op == toACOS || op == toASIN || op == toCOT || op == toEXP || op == toLOG || op == toLOG10;
  // Results are computed as long double and narrowed at the end, so that one check covers every
  // function. SQRT of -1 shows the raising path: the root is NaN, toSQRT is not among the NULL
  // operators, and CheckedFloat refuses the value.
  long double computed = 0;
  try {
    switch (op) {
      case toSQRT:
        computed = std::sqrt(static_cast<long double>(value));
        break;
      case toEXP:
        computed = std::exp(static_cast<long double>(value));
        break;
      case toLOG:
        // Values of 0 and below skip the logarithm and yield NaN, which the test after the switch
        // turns into NULL.
        computed = value > 0 ? std::log(static_cast<long double>(value)) : NAN;
        break;
      case toLOG10:
        computed = value > 0 ? Logarithm10(value) : NAN;
        break;
      case toSIN:
        computed = std::sin(static_cast<long double>(value));
        break;
      case toCOS:
        computed = std::cos(static_cast<long double>(value));
        break;
      case toTAN:
        computed = Tangent(value);
        break;
      case toATAN:
        computed = std::atan(static_cast<long double>(value));
        break;
      case toACOS:
        computed = ArcCosine(value);
        break;
      case toASIN:
        computed = ArcSine(value);
        break;
      case toCOT: {
        const long double tangent = TangentForCot(value);
        // The tangent is tested first so that 1 is never divided by 0; the NaN put in its place
        // ends as NULL.
        computed = tangent == 0 ? NAN : 1.0L / tangent;
        break;
      }
      case toDEGREES:
        computed = RadiansToDegrees(value);
        break;
      default:  // toRADIANS
        computed = DegreesToRadians(value);
        break;
    }
  } catch (const ECVNException&) {
    // The helpers may raise an error of their own. For the operators that answer NULL it is
    // replaced by NaN and takes the same way out as a failed computation; for the others it goes
    // on to the caller.
    if (!nullOnFailure) throw;
    computed = NAN;
  }
  // The test is made on the value as a double, since that is what gets stored. Where long double
  // is wider, EXP of 1000 is still finite there but infinite as a double, and so becomes NULL.
  if (nullOnFailure && !std::isfinite(static_cast<double>(computed))) {
    result.SetNull(true);
    return;
  }
  result.SetAsDouble(CheckedFloat(result, computed));
}

void TCVNExprEvaluator::EvaluateAtan2(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  // The first argument is y and the second x, as in the C function: 1 and 0 give half of pi. A
  // NULL y ends the call before x is evaluated.
  const TCVNValue& y = Operand(token.Argument(0));
  if (y.Null()) {
    result.SetNull(true);
    return;
  }
  const TCVNValue& x = Operand(token.Argument(1));
  if (x.Null()) {
    result.SetNull(true);
    return;
  }
  result.SetAsDouble(CheckedFloat(result, ArcTangent2(y.AsDouble(), x.AsDouble())));
}

void TCVNExprEvaluator::EvaluatePower(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  const TCVNValue& x = Operand(token.Argument(0));
  if (x.Null()) {
    result.SetNull(true);
    return;
  }
  // The exponent is evaluated only when the base is not NULL.
  const TCVNValue& y = Operand(token.Argument(1));
  if (y.Null()) {
    result.SetNull(true);
    return;
  }
  result.SetAsDouble(CheckedFloat(result, RaisePower(x.AsDouble(), y.AsDouble())));
}

void TCVNExprEvaluator::EvaluatePi(TCVNExprToken& token) { ValueOf(token).SetAsDouble(std::numbers::pi); }

void TCVNExprEvaluator::EvaluateRand(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  if (TCVNExprToken* rangeToken = token.Argument(0)) {
    const TCVNValue& range = Operand(rangeToken);
    // A NULL range is treated like a missing one and falls through to NextDouble.
    if (!range.Null()) {
      // The whole number is stored as a double, so RAND has the same result type with and without
      // a range.
      result.SetAsDouble(static_cast<double>(Random().NextInteger(range.AsLargeInt())));
      return;
    }
  }
  result.SetAsDouble(Random().NextDouble());
}

}  // namespace cvn
