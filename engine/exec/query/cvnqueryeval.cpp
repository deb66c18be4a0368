#include "engine/exec/query/cvnqueryeval.h"

#include <algorithm>
#include <stdexcept>

#include "engine/exec/eval/cvnevalmath.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/storage/cursors/cvncursorvalue.h"

namespace cvn {

namespace {

[[noreturn]] void RaiseMissingColumn(const TCVNExprToken& reference) {
  throw ECVNException(CVN_ERROR_METADATA, u"The column " + reference.Name() + u" is not in the current row");
}

TCVNValue& RowColumn(TCVNRowValues& row, const TCVNExprToken& reference) {
  const int32_t position = reference.Position();
  if (position < 0 || position >= row.Count()) RaiseMissingColumn(reference);
  return row.Value(position);
}

}  // namespace

// ---- Column values --------------------------------------------------------------------------------

TCVNQueryColumnValue::TCVNQueryColumnValue(int32_t characterSet, const TCVNQueryEvalContext& context,
                                           const TCVNExprToken& reference)
    : TCVNReferenceValue(characterSet), FContext(context), FReference(reference) {
  SetDataType(reference.DataType());
  SetSubType(reference.SubType());
  SetScale(reference.Scale());
  SetCollation(reference.Collation());
}

TCVNValue& TCVNQueryColumnValue::GetReferencedValue() const {
  if (FReference.TokenType() == ttCOLUMNREF && FContext.FilterRow() != nullptr)
    return RowColumn(*FContext.FilterRow(), FReference);
  const TCVNExprToken* entry = FReference.SourceToken();
  const auto* source = entry != nullptr ? dynamic_cast<const TCVNCursorValue*>(entry->Value()) : nullptr;
  if (source == nullptr) RaiseMissingColumn(FReference);
  if (source->Cursor() == nullptr || source->ActiveRow() == nullptr)
    throw ECVNException(TCVNErrorTemplate::CursorAt,
                        {entry->Name(), IntToStr16(entry->Line()), IntToStr16(entry->Col()),
                         ErrorTemplateText(TCVNErrorTemplate::ReasonClosedCursor)});
  return RowColumn(source->ActiveRow()->Values(), FReference);
}

// ---- Context --------------------------------------------------------------------------------------

TCVNQueryEvalContext::TCVNQueryEvalContext(int32_t characterSet, TCVNEvalContext* sessionContext)
    : FCharacterSet(characterSet), FSessionContext(sessionContext) {}

TCVNQueryEvalContext::~TCVNQueryEvalContext() = default;

TCVNValue& TCVNQueryEvalContext::ColumnValue(const TCVNExprToken& reference) {
  std::unique_ptr<TCVNQueryColumnValue>& column = FColumns[&reference];
  if (column == nullptr) column = std::make_unique<TCVNQueryColumnValue>(FCharacterSet, *this, reference);
  return *column;
}

TCVNValue& TCVNQueryEvalContext::ParameterValue(const TCVNExprToken& reference) {
  // The declaration holds the value bound for the run once the session's
  // evaluator has evaluated it.
  if (const TCVNExprToken* declaration = reference.SourceToken();
      declaration != nullptr && declaration->Value())
    return *declaration->Value();
  if (FSessionContext == nullptr)
    throw std::invalid_argument("TCVNQueryEvalContext: a query with parameters needs the session's context");
  return FSessionContext->ParameterValue(reference);
}

TCVNRandomGenerator& TCVNQueryEvalContext::Random() {
  if (FSessionContext != nullptr) return FSessionContext->Random();
  if (FOwnRandom == nullptr) FOwnRandom = std::make_unique<TCVNRandomGenerator>();
  return *FOwnRandom;
}

// ---- Condition evaluator --------------------------------------------------------------------------

TCVNQueryConditionEvaluator::TCVNQueryConditionEvaluator(int32_t characterSet,
                                                         TCVNEvalContext* sessionContext,
                                                         const TEvaluatorFactory& factory)
    : FContext(characterSet, sessionContext),
      FEvaluator(factory != nullptr ? factory(FContext)
                                    : std::make_unique<TCVNExprEvaluator>(characterSet, &FContext)) {
  if (FEvaluator == nullptr)
    throw std::invalid_argument("TCVNQueryConditionEvaluator: the factory made no evaluator");
}

TCVNQueryConditionEvaluator::~TCVNQueryConditionEvaluator() = default;

void TCVNQueryConditionEvaluator::Prepare(TCVNExprToken& condition) {
  if (std::find(FPrepared.begin(), FPrepared.end(), &condition) != FPrepared.end()) return;
  FEvaluator->Initialize(&condition);
  FPrepared.push_back(&condition);
}

bool TCVNQueryConditionEvaluator::Truth(TCVNExprToken& condition) {
  Prepare(condition);
  FEvaluator->Evaluate(&condition);
  const TCVNValue* result = condition.Value();
  return result != nullptr && !IsNullValue(*result) && BooleanOf(*result);
}

bool TCVNQueryConditionEvaluator::EvaluateCondition(TCVNExprToken& condition, TCVNRowValues& rowValues) {
  // The previous filter row is current again however the evaluation ends.
  struct TFilterRow {
    TCVNQueryEvalContext& Context;
    TCVNRowValues* Previous;
    ~TFilterRow() { Context.SetFilterRow(Previous); }
  } current{FContext, FContext.FilterRow()};
  FContext.SetFilterRow(&rowValues);
  return Truth(condition);
}

bool TCVNQueryConditionEvaluator::EvaluateCondition(TCVNExprToken& condition) {
  struct TFilterRow {
    TCVNQueryEvalContext& Context;
    TCVNRowValues* Previous;
    ~TFilterRow() { Context.SetFilterRow(Previous); }
  } current{FContext, FContext.FilterRow()};
  FContext.SetFilterRow(nullptr);
  return Truth(condition);
}

void TCVNQueryConditionEvaluator::EvaluateOperands(TCVNExprToken& condition) {
  Prepare(condition);
  if (condition.TokenType() == ttBINARY) {
    if (condition.RightToken() != nullptr) FEvaluator->Evaluate(condition.RightToken());
    return;
  }
  for (int32_t i = 1; i < condition.NumArguments(); ++i)
    if (TCVNExprToken* argument = condition.Argument(i)) FEvaluator->Evaluate(argument);
}

void TCVNQueryConditionEvaluator::Reset(TCVNExprToken& condition) {
  FEvaluator->Reset(&condition);
  FPrepared.erase(std::remove(FPrepared.begin(), FPrepared.end(), &condition), FPrepared.end());
}

void TCVNQueryConditionEvaluator::ResetAll() {
  std::vector<TCVNExprToken*> prepared;
  prepared.swap(FPrepared);
  for (TCVNExprToken* condition : prepared) FEvaluator->Reset(condition);
}

}  // namespace cvn
