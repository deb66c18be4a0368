/*
 * Evaluates compiled conditions against storage rows through one piece of shared state, the
 * context's current row. EvaluateCondition makes a row current, prepares the condition's tree on
 * first use and evaluates it; the column values the context hands out read whichever row is
 * current at that moment. EvaluateOperands works with no current row, for operands that do not
 * depend on one. Prepared trees are remembered by address, so Reset has to come before a tree is
 * freed.
 */
#include "engine/exec/storage/cvnrowconditions.h"

#include <algorithm>
#include <stdexcept>

#include "engine/exec/eval/cvnevalmath.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"

namespace cvn {

namespace {

[[noreturn]] void RaiseMissingColumn(std::u16string_view name) {
  throw ECVNException(CVN_ERROR_METADATA, u"The column " + std::u16string(name) + u" is not in the row");
}

}  // namespace

// ---- Column of the current row -----------------------------------------------------------------

TCVNCurrentRowColumnValue::TCVNCurrentRowColumnValue(int32_t characterSet, const TCVNRowEvalContext& context,
                                                     int32_t position, std::u16string name)
    : TCVNReferenceValue(characterSet), FContext(context), FPosition(position), FName(std::move(name)) {}

TCVNValue& TCVNCurrentRowColumnValue::GetReferencedValue() const {
  TCVNRowValues* row = FContext.Row();
  // Reading a column outside a row is the caller's fault: conditions that
  // read columns are evaluated with a current row.
  if (row == nullptr) throw std::logic_error("TCVNRowEvalContext: a column is read without a current row");
  // Checked at each read, since a value made while no row was current, or for a wider row, can
  // meet a row with fewer columns.
  if (FPosition >= row->Count()) RaiseMissingColumn(FName);
  return row->Value(FPosition);
}

// ---- Context --------------------------------------------------------------------------------------

TCVNRowEvalContext::TCVNRowEvalContext(int32_t characterSet, TCVNEvalContext* sessionContext)
    : FCharacterSet(characterSet), FSessionContext(sessionContext) {}

TCVNRowEvalContext::~TCVNRowEvalContext() = default;

TCVNValue& TCVNRowEvalContext::ColumnValue(const TCVNExprToken& reference) {
  const int32_t position = reference.Position();
  // With no current row the upper bound is unknown here and is left to GetReferencedValue.
  if (position < 0 || (FRow != nullptr && position >= FRow->Count())) RaiseMissingColumn(reference.Name());
  // Position 4 on an empty list makes five slots, the first four null until asked for. Growing
  // moves the pointers and not the column objects, so references handed out earlier stay valid.
  if (static_cast<size_t>(position) >= FColumns.size()) FColumns.resize(static_cast<size_t>(position) + 1);
  std::unique_ptr<TCVNCurrentRowColumnValue>& column = FColumns[static_cast<size_t>(position)];
  if (column == nullptr) {
    // The row's layout decides the type, as it decides how the column is read.
    const TCVNValue* stored = FRow != nullptr ? &FRow->Value(position) : nullptr;
    column = std::make_unique<TCVNCurrentRowColumnValue>(
        stored != nullptr ? stored->CharacterSet() : FCharacterSet, *this, position, reference.Name());
    column->SetDataType(stored != nullptr ? stored->DataType() : reference.DataType());
    column->SetSubType(stored != nullptr ? stored->SubType() : reference.SubType());
    column->SetScale(stored != nullptr ? stored->Scale() : reference.Scale());
    column->SetCollation(stored != nullptr ? stored->Collation() : reference.Collation());
  }
  return *column;
}

TCVNValue& TCVNRowEvalContext::ParameterValue(const TCVNExprToken& reference) {
  if (FSessionContext == nullptr)
    throw std::invalid_argument(
        "TCVNRowEvalContext: a condition with parameters needs the session's context");
  return FSessionContext->ParameterValue(reference);
}

TCVNRandomGenerator& TCVNRowEvalContext::Random() {
  if (FSessionContext != nullptr) return FSessionContext->Random();
  if (FOwnRandom == nullptr) FOwnRandom = std::make_unique<TCVNRandomGenerator>();
  return *FOwnRandom;
}

// ---- Condition evaluator -------------------------------------------------------------------------------

TCVNRowConditionEvaluator::TCVNRowConditionEvaluator(int32_t characterSet, TCVNEvalContext* sessionContext,
                                                     const TEvaluatorFactory& factory)
    : FContext(characterSet, sessionContext),
      FEvaluator(factory != nullptr ? factory(FContext)
                                    : std::make_unique<TCVNExprEvaluator>(characterSet, &FContext)) {
  // FContext is declared before FEvaluator, so it is built when the factory receives it and is
  // destroyed after the evaluator that refers to it.
  if (FEvaluator == nullptr)
    throw std::invalid_argument("TCVNRowConditionEvaluator: the factory made no evaluator");
}

TCVNRowConditionEvaluator::~TCVNRowConditionEvaluator() = default;

bool TCVNRowConditionEvaluator::EvaluateCondition(TCVNExprToken& condition, TCVNRowValues& rowValues) {
  // The previous current row is current again however the evaluation ends.
  struct TCurrentRow {
    TCVNRowEvalContext& Context;
    TCVNRowValues* Previous;
    ~TCurrentRow() { Context.SetRow(Previous); }
  } current{FContext, FContext.Row()};
  FContext.SetRow(&rowValues);
  if (std::find(FPrepared.begin(), FPrepared.end(), &condition) == FPrepared.end()) {
    // The row is already current here, so ColumnValue can take types from its stored values. The
    // condition is recorded after Initialize returns; one that throws is prepared again next time.
    FEvaluator->Initialize(&condition);
    FPrepared.push_back(&condition);
  }
  FEvaluator->Evaluate(&condition);
  const TCVNValue* result = condition.Value();
  // NULL counts as not met, as does a tree left without a value.
  return result != nullptr && !IsNullValue(*result) && BooleanOf(*result);
}

void TCVNRowConditionEvaluator::EvaluateOperands(TCVNExprToken& condition) {
  struct TCurrentRow {
    TCVNRowEvalContext& Context;
    TCVNRowValues* Previous;
    ~TCurrentRow() { Context.SetRow(Previous); }
  } current{FContext, FContext.Row()};
  // An operand that does read a column then fails in GetReferencedValue instead of using a
  // leftover row.
  FContext.SetRow(nullptr);
  const auto evaluate = [&](TCVNExprToken* operand) {
    if (operand == nullptr) return;
    // The node's own value marks it as prepared. FPrepared lists whole conditions and is not
    // touched, so a later first EvaluateCondition still initializes the full tree.
    if (operand->Value() == nullptr) FEvaluator->Initialize(operand);
    FEvaluator->Evaluate(operand);
  };
  if (condition.TokenType() == ttBINARY) {
    evaluate(condition.RightToken());
    return;
  }
  // Argument 0 is the side the index supplies: with three arguments, 1 and 2 are evaluated.
  for (int32_t i = 1; i < condition.NumArguments(); ++i) evaluate(condition.Argument(i));
}

void TCVNRowConditionEvaluator::Reset(TCVNExprToken& condition) {
  FEvaluator->Reset(&condition);
  FPrepared.erase(std::remove(FPrepared.begin(), FPrepared.end(), &condition), FPrepared.end());
}

}  // namespace cvn
