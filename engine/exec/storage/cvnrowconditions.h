#pragma once
// How storage's filters evaluate a compiled condition over a row: an
// evaluation context whose column values are those of the current row of
// storage's row values, and the condition evaluator (storage's
// TCVNConditionEvaluator) that makes a row current and evaluates a compiled,
// validated condition on it.
//
// The expression evaluator binds every column reference once, to one value of
// the context, and reads it in place row after row; the rows a filter hands
// over are not always the same object (a scan's values, a cursor's row being
// inserted). So the context answers a column reference with a value of its
// own for that column, which reads the column of whatever row is current.
//
// Both belong to one session and are used on its thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/exec/eval/cvnevalcontext.h"
#include "engine/exec/eval/cvnevaluator.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/storage/rows/cvnrowvalues.h"
#include "engine/storage/services/cvnconditions.h"

namespace cvn {

class TCVNRowEvalContext;

// A column of the current row of a TCVNRowEvalContext: every storage
// operation goes to that row's value at the column's position.
class TCVNCurrentRowColumnValue final : public TCVNReferenceValue {
 public:
  TCVNCurrentRowColumnValue(int32_t characterSet, const TCVNRowEvalContext& context, int32_t position,
                            std::u16string name);

  int32_t Position() const noexcept { return FPosition; }
  // The current row's value; error 1011 "no current row" (metadata error)
  // without a row, or when the row has no column at the position.
  TCVNValue& GetReferencedValue() const override;

 private:
  const TCVNRowEvalContext& FContext;
  int32_t FPosition;
  std::u16string FName;
};

// The evaluation context over storage's row values. Parameters and random
// numbers are the session context's (when given); column values are the
// current row's.
class TCVNRowEvalContext : public TCVNEvalContext {
 public:
  // sessionContext (may be null) answers the parameters and the random
  // numbers; it outlives this context.
  explicit TCVNRowEvalContext(int32_t characterSet, TCVNEvalContext* sessionContext = nullptr);
  ~TCVNRowEvalContext() override;

  // The row column references read; nullptr for none.
  TCVNRowValues* Row() const noexcept { return FRow; }
  void SetRow(TCVNRowValues* rowValues) noexcept { FRow = rowValues; }

  // The value for the reference's column position, the same object for
  // every reference to that position. Its type attributes are the current
  // row's value's (else the reference's). A position below 0 raises the
  // metadata error, as a column the row lacks does.
  TCVNValue& ColumnValue(const TCVNExprToken& reference) override;
  // The session context's; without one a parameter cannot be bound:
  // std::invalid_argument (a condition with parameters needs the session).
  TCVNValue& ParameterValue(const TCVNExprToken& reference) override;
  TCVNRandomGenerator& Random() override;

 private:
  int32_t FCharacterSet;
  TCVNEvalContext* FSessionContext;
  TCVNRowValues* FRow = nullptr;
  std::vector<std::unique_ptr<TCVNCurrentRowColumnValue>> FColumns;
  std::unique_ptr<TCVNRandomGenerator> FOwnRandom;
};

// Storage's condition evaluator over the expression evaluator. A condition
// is prepared (Initialize) the first time it is evaluated, and its values
// stay on its tree from row to row (as filters and index navigators expect)
// until Reset.
class TCVNRowConditionEvaluator : public TCVNConditionEvaluator {
 public:
  // Makes the expression evaluator over the given context (the local
  // engine's evaluator; a plain TCVNExprEvaluator without a factory).
  using TEvaluatorFactory = std::function<std::unique_ptr<TCVNExprEvaluator>(TCVNEvalContext& context)>;

  explicit TCVNRowConditionEvaluator(int32_t characterSet, TCVNEvalContext* sessionContext = nullptr,
                                     const TEvaluatorFactory& factory = nullptr);
  ~TCVNRowConditionEvaluator() override;

  TCVNRowEvalContext& Context() noexcept { return FContext; }
  TCVNExprEvaluator& Evaluator() noexcept { return *FEvaluator; }

  // Evaluates condition with rowValues as the current row (the previous
  // current row is current again afterwards); true only for TRUE.
  bool EvaluateCondition(TCVNExprToken& condition, TCVNRowValues& rowValues) override;
  // A column reads the current row at its Position; comparisons are the
  // expression evaluator's.
  bool AnswersStoredConditions() const noexcept override { return true; }
  // With no current row, evaluates the operands of a condition an index
  // answers (the right operand of a comparison, every argument after the
  // first of a predicate) into their nodes' values.
  void EvaluateOperands(TCVNExprToken& condition) override;
  // A bound parameter's value is the context's own.
  const TCVNValue* ComparedValue(const TCVNExprToken& operand) override {
    return operand.Value() != nullptr ? &TCVNExprEvaluator::ResolvedValue(operand) : nullptr;
  }
  // Reset, for a tree about to be freed.
  void ReleaseCondition(TCVNExprToken& condition) override { Reset(condition); }
  // Frees the values on condition's tree; the next evaluation prepares it again.
  void Reset(TCVNExprToken& condition);

 private:
  TCVNRowEvalContext FContext;
  std::unique_ptr<TCVNExprEvaluator> FEvaluator;
  std::vector<const TCVNExprToken*> FPrepared;
};

}  // namespace cvn
