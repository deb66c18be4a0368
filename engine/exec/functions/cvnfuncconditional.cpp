// The conditional built-in functions (COALESCE, IFNULL, IIF, NULLIF, CASE),
// each evaluating only the arguments it needs, and the aggregate helpers
// computed from the running values the query code feeds (AVG, STDDEV, RUNSUM).

#include <cmath>

#include "engine/exec/eval/cvnevalmath.h"
#include "engine/exec/eval/cvnevaluator.h"

namespace cvn {

// Each method here takes one function token, reads its argument tokens through Operand and leaves
// its answer in the token's own value, the one ValueOf returns. Operand does the evaluating, so
// the order and number of its calls decide which arguments run. The conditional functions pick an
// argument and copy it with AssignValue. AVG and STDDEV finish a calculation from sums and counts
// passed as extra arguments, while RUNSUM uses the token's value as its accumulator and so depends
// on it surviving from one call to the next.
void TCVNExprEvaluator::EvaluateCoalesce(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  for (int32_t i = 0; i < token.NumArguments(); ++i) {
    const TCVNValue& argument = Operand(token.Argument(i));
    // The first argument that is not NULL ends the loop, so later ones are not evaluated: for
    // NULL, 5, 7 the answer is 5 and the 7 is never reached. With no arguments the loop is skipped
    // and the answer is NULL.
    if (!argument.Null()) {
      AssignValue(result, argument);
      return;
    }
  }
  result.SetNull(true);
}

void TCVNExprEvaluator::EvaluateIfNull(TCVNExprToken& token) {
  // Only the NULL state of the first argument matters, so it may have any type. It is kept as a
  // bool before the chosen branch is evaluated; the other branch is not evaluated.
  const bool isNull = Operand(token.Argument(CVN_IIF_CONDITION)).Null();
  AssignValue(ValueOf(token), Operand(token.Argument(isNull ? CVN_IIF_THEN : CVN_IIF_ELSE)));
}

void TCVNExprEvaluator::EvaluateIif(TCVNExprToken& token) {
  TCVNExprToken* conditionToken = token.Argument(CVN_IIF_CONDITION);
  bool holds;
  // A comparison, the usual condition, is evaluated without the dispatch.
  if (conditionToken != nullptr && conditionToken->TokenType() == ttBINARY &&
      IsComparisonOperator(conditionToken->TokenOperator()) && conditionToken->Value() != nullptr) {
    holds = ComparisonTruth(*conditionToken) > 0;
  } else {
    const TCVNValue& condition = Operand(conditionToken);
    // A NULL condition counts as false and selects the ELSE argument.
    holds = !IsNullValue(condition) && BooleanOf(condition);
  }
  AssignValue(ValueOf(token), Operand(token.Argument(holds ? CVN_IIF_THEN : CVN_IIF_ELSE)));
}

void TCVNExprEvaluator::EvaluateNullIf(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  TCVNExprToken* a = token.Argument(0);
  TCVNExprToken* b = token.Argument(1);
  const TCVNValue& left = Operand(a);
  const TCVNValue& right = Operand(b);
  // A NULL on either side never counts as equal, so the left value is the answer: 5 and 5 give
  // NULL, 5 and NULL give 5.
  if (!left.Null() && !right.Null() && CompareOperands(*a, *b, token.PartialLength()) == 0)
    result.SetNull(true);
  else
    AssignValue(result, left);
}

// Walks two parallel lists, where the result at position i belongs to the condition at position i.
// The first condition that holds wins, and later conditions and all other results stay
// unevaluated.
void TCVNExprEvaluator::EvaluateCase(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  TCVNExprToken* options = token.Argument(CVN_CASE_OPTIONS);
  TCVNExprToken* results = token.Argument(CVN_CASE_RESULTS);
  if (options == nullptr || results == nullptr) {
    result.SetNull(true);
    return;
  }
  const int32_t count = options->NumArguments();
  for (int32_t i = 0; i < count; ++i) {
    TCVNExprToken* condition = options->Argument(i);
    if (condition == nullptr) continue;
    const TCVNTokenOperator op = condition->TokenOperator();
    // A toDEFAULT entry is taken without a test, so it has to stand after the real conditions:
    // entries behind it are never reached.
    if (op != toDEFAULT) {
      // A comparison, the usual condition, is evaluated without the dispatch.
      if (condition->TokenType() == ttBINARY && IsComparisonOperator(op) && condition->Value() != nullptr) {
        if (ComparisonTruth(*condition) <= 0) continue;
      } else {
        const TCVNValue& holds = Operand(condition);
        if (IsNullValue(holds) || !BooleanOf(holds)) continue;
      }
    }
    AssignValue(result, Operand(results->Argument(i)));
    return;
  }
  // No condition held and there was no default entry.
  result.SetNull(true);
}

void TCVNExprEvaluator::EvaluateAvg(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  // Without the running values the query code adds there is nothing to compute.
  if (token.NumArguments() < 3) {
    result.SetNull(true);
    return;
  }
  TCVNExprToken* sumToken = token.Argument(1);
  const TCVNValue& sum = Operand(sumToken);
  // The count is read before the sum is tested for NULL, so both running values are evaluated in
  // either case.
  const int64_t count = Operand(token.Argument(2)).AsLargeInt();
  if (sum.Null()) {
    result.SetNull(true);
    return;
  }
  // The type of the running sum, not of the averaged argument, picks the arithmetic. Each case
  // turns a count of 0 into 0 instead of dividing by it. For whole numbers a sum of -7 over 2 rows
  // gives -3.
  switch (sumToken->DataType()) {
    case CVN_TYPE_SMALLINT:
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_BIGINT:
      // Truncating, as the dialect has it.
      result.SetAsLargeInt(count == 0 ? 0 : sum.AsLargeInt() / count);
      return;
    case CVN_TYPE_DECIMAL:
      result.SetAsCurrency(count == 0 ? 0 : Checked128(result, DivideRounded(sum.AsCurrency(), count)));
      return;
    case CVN_TYPE_YEARMONTH_INTERVAL:
      result.SetAsYearMonthInterval(count == 0 ? 0 : static_cast<int32_t>(sum.AsYearMonthInterval() / count));
      return;
    case CVN_TYPE_DAYTIME_INTERVAL:
      result.SetAsDayTimeInterval(count == 0 ? 0 : sum.AsDayTimeInterval() / count);
      return;
    default:
      result.SetAsDouble(count == 0 ? 0
                                    : CheckedFloat(result, static_cast<long double>(sum.AsDouble()) / count));
      return;
  }
}

void TCVNExprEvaluator::EvaluateStdDev(TCVNExprToken& token) {
  TCVNValue& result = ValueOf(token);
  if (token.NumArguments() < 4) {
    result.SetNull(true);
    return;
  }
  const TCVNValue& sum = Operand(token.Argument(1));
  const TCVNValue& sumSquares = Operand(token.Argument(2));
  const int64_t count = Operand(token.Argument(3)).AsLargeInt();
  if (sum.Null() || sumSquares.Null()) {
    result.SetNull(true);
    return;
  }
  // A single row has no spread; without this exit the division by count - 1 would divide by 0.
  if (count == 1) {
    result.SetAsDouble(0);
    return;
  }
  const long double s = sum.AsDouble();
  const long double q = sumSquares.AsDouble();
  // The sample variance comes from the sums alone. For 2, 4 and 6 the sum is 12 and the sum of
  // squares 56: c is 144 / 3 = 48, the variance (56 - 48) / 2 = 4 and the answer 2.
  const long double c = count == 0 ? 0 : s * s / count;
  // A rounding remainder below 0 is no variance: it counts as 0.
  long double variance = (q - c) / static_cast<long double>(count - 1);
  // Written as a negated test so that NaN, for which every comparison is false, becomes 0 as well.
  if (!(variance > 0)) variance = 0;
  result.SetAsDouble(CheckedFloat(result, std::sqrt(variance)));
}

void TCVNExprEvaluator::EvaluateRunSum(TCVNExprToken& token) {
  TCVNValue& total = ValueOf(token);
  if (token.NumArguments() < 2) return;
  TCVNExprToken* inputToken = token.Argument(1);
  const TCVNValue& input = Operand(inputToken);
  // A NULL input adds nothing: the token keeps the total reached so far.
  if (input.Null()) return;
  switch (inputToken->DataType()) {
    case CVN_TYPE_SMALLINT:
    case CVN_TYPE_INTEGER:
      // SMALLINT inputs are totalled in 32 bits too, so the total may outgrow the input's own
      // type.
      total.SetAsInteger(CheckedAdd32(total, total.AsInteger(), input.AsInteger()));
      return;
    case CVN_TYPE_BIGINT:
      total.SetAsLargeInt(CheckedAdd64(total, total.AsLargeInt(), input.AsLargeInt()));
      return;
    case CVN_TYPE_DECIMAL:
      total.SetAsCurrency(CheckedAdd64(total, total.AsCurrency(), input.AsCurrency()));
      return;
    case CVN_TYPE_YEARMONTH_INTERVAL:
      total.SetAsYearMonthInterval(
          CheckedAdd32(total, total.AsYearMonthInterval(), input.AsYearMonthInterval()));
      return;
    case CVN_TYPE_DAYTIME_INTERVAL:
      total.SetAsDayTimeInterval(CheckedAdd64(total, total.AsDayTimeInterval(), input.AsDayTimeInterval()));
      return;
    default:
      total.SetAsDouble(CheckedFloat(total, static_cast<long double>(total.AsDouble()) + input.AsDouble()));
      return;
  }
}

}  // namespace cvn
