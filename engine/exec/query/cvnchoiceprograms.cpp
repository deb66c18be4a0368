#include "engine/exec/query/cvnchoiceprograms.h"

#include <algorithm>
#include <limits>

#include "engine/exec/eval/cvnevalmath.h"
#include "engine/exec/eval/cvnevaluator.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/sql/core/cvnorderholds.h"
#include "engine/sql/core/cvntokens.h"

namespace cvn {

namespace {

// Room for the slots and code a program's 16-bit numbers reach.
constexpr size_t kMaxEntries = std::numeric_limits<uint16_t>::max();

}  // namespace

int32_t TCVNChoicePrograms::Add(TCVNExprEvaluator& evaluator, TCVNExprToken& aggregate) {
  if (aggregate.TokenType() != ttFUNCREF || aggregate.TokenID() != 0 || aggregate.NumArguments() < 1 ||
      aggregate.Argument(0) == nullptr)
    return -1;
  TKind kind = TKind::Largest;
  switch (aggregate.TokenOperator()) {
    case toMAX:
      break;
    case toMIN:
      kind = TKind::Smallest;
      break;
    case toSUM:
      kind = TKind::Sum;
      break;
    case toCOUNT:
      kind = TKind::Count;
      break;
    default:
      return -1;
  }
  TCVNExprToken& choice = *aggregate.Argument(0);
  const int32_t type = choice.DataType();
  const int32_t result = aggregate.DataType();
  if (choice.TokenType() != ttFUNCREF || !IsIntegerType(type) || !IsIntegerType(result)) return -1;
  // The result takes the choice's values as the evaluator's step takes
  // them: an extreme as it is, a sum added in 32 bits (SMALLINT and INTEGER
  // results) or 64 (BIGINT), a count only whether it is NULL.
  if ((kind == TKind::Largest || kind == TKind::Smallest) && type != result) return -1;
  if (kind == TKind::Sum && type == CVN_TYPE_BIGINT && result != CVN_TYPE_BIGINT) return -1;
  if (kind == TKind::Count && result != CVN_TYPE_INTEGER) return -1;
  // What is added is taken back when a node does not qualify.
  const size_t slots = FSlots.size(), shared = FShared.size(), terms = FTerms.size(), code = FCode.size(),
               choices = FChoices.size();
  const auto refuse = [&] {
    FSlots.resize(slots);
    FNulls.resize(slots);
    FShared.resize(shared);
    FTerms.resize(terms);
    FCode.resize(code);
    FChoices.resize(choices);
    return -1;
  };
  TProgram program{static_cast<uint32_t>(FChoices.size()), 0, 0, kind};
  try {
    // A condition with its result; the compiler fills every slot of IF and
    // CASE (CASE's last condition is its ELSE, toDEFAULT).
    const auto addChoice = [&](TCVNExprToken* condition, TCVNExprToken* result) {
      if (condition == nullptr || result == nullptr) return false;
      const int32_t slot = ResultSlot(evaluator, *result, type);
      if (slot < 0) return false;
      TChoice entry{static_cast<uint32_t>(FCode.size()), 0, static_cast<uint16_t>(slot), TShape::Stack};
      if (!AddCondition(evaluator, *condition, 1)) return false;
      entry.Count = static_cast<uint32_t>(FCode.size()) - entry.First;
      const TCode* code = FCode.data() + entry.First;
      bool ands = true, ors = true;
      for (uint32_t i = 0; i < entry.Count; ++i) {
        ands = ands && (code[i].Op == TOp::Term || code[i].Op == TOp::And);
        ors = ors && (code[i].Op == TOp::Term || code[i].Op == TOp::Or);
      }
      entry.Shape = ands ? TShape::All : (ors ? TShape::Any : TShape::Stack);
      FChoices.push_back(entry);
      ++program.Choices;
      return true;
    };
    if (choice.TokenOperator() == toIIF && choice.NumArguments() == 3) {
      if (!addChoice(choice.Argument(CVN_IIF_CONDITION), choice.Argument(CVN_IIF_THEN))) return refuse();
      TCVNExprToken* otherwise = choice.Argument(CVN_IIF_ELSE);
      const int32_t slot = otherwise != nullptr ? ResultSlot(evaluator, *otherwise, type) : -1;
      if (slot < 0) return refuse();
      program.Otherwise = static_cast<uint16_t>(slot);
    } else if (choice.TokenOperator() == toICASE && choice.NumArguments() == CVN_CASE_SLOT_COUNT) {
      TCVNExprToken* options = choice.Argument(CVN_CASE_OPTIONS);
      TCVNExprToken* results = choice.Argument(CVN_CASE_RESULTS);
      if (options == nullptr || results == nullptr || options->NumArguments() != results->NumArguments())
        return refuse();
      // No condition holding answers NULL, unless an ELSE ends the options.
      program.Otherwise = static_cast<uint16_t>(ConstantSlot(0, true));
      for (int32_t i = 0; i < options->NumArguments(); ++i) {
        TCVNExprToken* condition = options->Argument(i);
        if (condition != nullptr && condition->TokenOperator() == toDEFAULT) {
          TCVNExprToken* result = results->Argument(i);
          const int32_t slot = result != nullptr ? ResultSlot(evaluator, *result, type) : -1;
          if (slot < 0) return refuse();
          program.Otherwise = static_cast<uint16_t>(slot);
          break;
        }
        if (!addChoice(condition, results->Argument(i))) return refuse();
      }
    } else {
      return refuse();
    }
  } catch (const ECVNException&) {
    // A constant whose value cannot be made: the general evaluation meets
    // the same error in its own order.
    return refuse();
  }
  if (FSlots.size() >= kMaxEntries || FTerms.size() >= kMaxEntries) return refuse();
  FPrograms.push_back(program);
  return static_cast<int32_t>(FPrograms.size() - 1);
}

bool TCVNChoicePrograms::AddCondition(TCVNExprEvaluator& evaluator, TCVNExprToken& condition, int32_t depth) {
  if (depth > kMaxDepth) return false;
  const TCVNTokenOperator op = condition.TokenOperator();
  if (condition.TokenType() == ttBINARY && (op == toAND || op == toOR)) {
    // The right operand's truth lies above the left's.
    if (condition.LeftToken() == nullptr || condition.RightToken() == nullptr ||
        !AddCondition(evaluator, *condition.LeftToken(), depth) ||
        !AddCondition(evaluator, *condition.RightToken(), depth + 1))
      return false;
    FCode.push_back({op == toAND ? TOp::And : TOp::Or, 0});
    return true;
  }
  if (condition.TokenType() == ttUNARY && op == toNOT) {
    if (condition.LeftToken() == nullptr || !AddCondition(evaluator, *condition.LeftToken(), depth))
      return false;
    FCode.push_back({TOp::Not, 0});
    return true;
  }
  if (condition.TokenType() != ttBINARY || !IsComparisonOperator(op) || condition.LeftToken() == nullptr ||
      condition.RightToken() == nullptr)
    return false;
  int32_t leftType = 0, rightType = 0;
  const int32_t left = OperandSlot(evaluator, *condition.LeftToken(), leftType);
  if (left < 0) return false;
  const int32_t right = OperandSlot(evaluator, *condition.RightToken(), rightType);
  // Two values of one such type order as their stored numbers, as Compare
  // orders them; so do two whole numbers, which it orders by their values
  // (a SMALLINT column against an INTEGER constant).
  if (right < 0 || (leftType != rightType && !(IsIntegerType(leftType) && IsIntegerType(rightType))))
    return false;
  const TTerm term{static_cast<uint16_t>(left), static_cast<uint16_t>(right), HoldingOrders(op)};
  FCode.push_back({TOp::Term, static_cast<uint16_t>(FTerms.size())});
  FTerms.push_back(term);
  return true;
}

int32_t TCVNChoicePrograms::OperandSlot(TCVNExprEvaluator& evaluator, TCVNExprToken& operand, int32_t& type) {
  TCVNExprToken* column = &operand;
  if (operand.TokenType() == ttFUNCREF && operand.TokenOperator() == toCAST && operand.NumArguments() > 0)
    column = operand.Argument(CVN_CAST_VALUE);
  if (column != nullptr && column->TokenType() == ttCOLUMNREF && column->Value() == nullptr)
    evaluator.EvaluateToken(*column);
  if (const TCVNSharedOperand* shared = evaluator.SharedOperand(operand)) {
    type = shared->Value.DataType();
    if (!IsStoredOrderType(type)) return -1;
    for (const TSharedSlot& slot : FShared)
      if (slot.Operand == shared) return slot.Slot;
    const int32_t slot = ConstantSlot(0, true);
    FShared.push_back({shared, static_cast<uint16_t>(slot)});
    return slot;
  }
  // A parameter's value is bound for the run, as a constant's is made for it.
  if (operand.TokenType() != ttCONST && operand.TokenType() != ttDYNPARAMREF) return -1;
  if (operand.Value() == nullptr) evaluator.EvaluateToken(operand);
  if (operand.Value() == nullptr) return -1;
  const TCVNValue& value = TCVNExprEvaluator::ResolvedValue(operand);
  type = value.DataType();
  if (!value.IsContained() || !IsStoredOrderType(type)) return -1;
  const bool null = IsAnyNullValue(value);
  return ConstantSlot(null ? 0 : StoredNumber(value), null);
}

int32_t TCVNChoicePrograms::ResultSlot(TCVNExprEvaluator& evaluator, TCVNExprToken& result, int32_t type) {
  if (result.TokenType() != ttCONST) return -1;
  if (result.Value() == nullptr) evaluator.EvaluateToken(result);
  const TCVNValue& value = *result.Value();
  // A NULL of any type leaves the extreme as it is; another number would
  // be converted to the choice's type first.
  if (!value.IsContained()) return -1;
  if (IsNullValue(value)) return ConstantSlot(0, true);
  if (value.DataType() != type) return -1;
  return ConstantSlot(StoredNumber(value), false);
}

int32_t TCVNChoicePrograms::ConstantSlot(int64_t number, bool null) {
  FSlots.push_back(null ? 0 : number);
  FNulls.push_back(null ? 1 : 0);
  return static_cast<int32_t>(std::min(FSlots.size() - 1, kMaxEntries));
}

bool TCVNChoicePrograms::Load() {
  for (const TSharedSlot& slot : FShared) {
    const TCVNSharedOperand& shared = *slot.Operand;
    if (!shared.NumberReady) return false;
    FNulls[slot.Slot] = shared.Null ? 1 : 0;
    FSlots[slot.Slot] = shared.Null ? 0 : shared.Number;
  }
  return true;
}

int32_t TCVNChoicePrograms::Truth(const TChoice& choice) const noexcept {
  const TCode* code = FCode.data() + choice.First;
  if (choice.Shape != TShape::Stack) {
    // AND over comparisons alone: FALSE when any is, else NULL when any is;
    // OR: TRUE when any is, else NULL when any is. However they nest, the
    // first comparison that decides ends it: none can raise an error, so
    // those after it need not be read.
    const int32_t decides = choice.Shape == TShape::All ? 0 : 1;
    int32_t truth = 1 - decides;
    for (uint32_t i = 0; i < choice.Count; ++i) {
      if (code[i].Op != TOp::Term) continue;
      const int32_t term = TermTruth(FTerms[code[i].Term]);
      if (term == decides) return decides;
      if (term < 0) truth = -1;
    }
    return truth;
  }
  int8_t stack[kMaxDepth + 1];
  int32_t top = -1;
  for (uint32_t i = 0; i < choice.Count; ++i) {
    switch (code[i].Op) {
      case TOp::Term:
        stack[++top] = TermTruth(FTerms[code[i].Term]);
        break;
      case TOp::And: {
        const int8_t right = stack[top--];
        int8_t& left = stack[top];
        left = left == 0 || right == 0 ? 0 : (left < 0 || right < 0 ? -1 : 1);
        break;
      }
      case TOp::Or: {
        const int8_t right = stack[top--];
        int8_t& left = stack[top];
        left = left == 1 || right == 1 ? 1 : (left < 0 || right < 0 ? -1 : 0);
        break;
      }
      case TOp::Not:
        if (stack[top] >= 0) stack[top] = static_cast<int8_t>(1 - stack[top]);
        break;
    }
  }
  return stack[0];
}

bool TCVNChoicePrograms::Value(int32_t number, int64_t& value) const noexcept {
  const TProgram& program = FPrograms[static_cast<size_t>(number)];
  uint16_t slot = program.Otherwise;
  for (uint32_t i = 0; i < program.Choices; ++i) {
    const TChoice& choice = FChoices[program.FirstChoice + i];
    if (Truth(choice) == 1) {
      slot = choice.Result;
      break;
    }
  }
  if (FNulls[slot] != 0) return false;
  value = FSlots[slot];
  return true;
}

bool TCVNChoicePrograms::Bound(int32_t number, int64_t& bound) const noexcept {
  const TProgram& program = FPrograms[static_cast<size_t>(number)];
  if (program.Kind != TKind::Largest && program.Kind != TKind::Smallest) return false;
  bool found = false;
  const auto take = [&](uint16_t slot) {
    if (FNulls[slot] != 0) return;
    const int64_t value = FSlots[slot];
    if (!found || (program.Kind == TKind::Largest ? value > bound : value < bound)) bound = value;
    found = true;
  };
  for (uint32_t i = 0; i < program.Choices; ++i) take(FChoices[program.FirstChoice + i].Result);
  take(program.Otherwise);
  return found;
}

}  // namespace cvn
