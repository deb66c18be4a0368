#pragma once
// TCVNConditionEvaluator: how storage evaluates a compiled condition over a
// row (the filter navigators and filters). The expression evaluator sits
// above storage in the layers, so storage declares this interface and
// execution implements it (TCVNRowConditionEvaluator). Used by one session's
// thread at a time.

#include "engine/sql/core/cvnexprtoken.h"
#include "engine/storage/rows/cvnrowvalues.h"

namespace cvn {

// How a query filter chooses its indexes. With cost optimization every
// index-answered comparison is estimated (OptimizeCount) and falls back to a
// row scan when it would select more than NoIndexThreshold times the table's
// rows: OptimizeType 0 with LastOptimizeType 2, the count the table's rows.
struct TCVNQueryFilterOptions {
  bool CostOptimization = false;
  double NoIndexThreshold = 2.0;
};

class TCVNConditionEvaluator {
 public:
  virtual ~TCVNConditionEvaluator() = default;
  // Evaluates condition with rowValues as the current row; true only when the
  // result is TRUE (NULL and FALSE are not). Evaluation errors travel on.
  virtual bool EvaluateCondition(TCVNExprToken& condition, TCVNRowValues& rowValues) = 0;
  // Whether a condition TCVNStoredCondition compiles may be answered from
  // the rows' stored bytes instead of through EvaluateCondition: true only
  // for an evaluator that reads a column reference as the row's value at
  // its Position and compares as the values' Compare orders (NULL not
  // TRUE). No here.
  virtual bool AnswersStoredConditions() const noexcept { return false; }
  // Evaluates, with no current row, the operands of a condition that an
  // index answers (every argument but the column operand) into their nodes'
  // values. Nothing here: compiled constants hold their values already.
  virtual void EvaluateOperands(TCVNExprToken& /*condition*/) {}
  // The value a comparison reads for operand, a constant or a parameter
  // whose node has its value (after EvaluateOperands): read afresh on every
  // call, a parameter's as bound now. Here the node's own value.
  virtual const TCVNValue* ComparedValue(const TCVNExprToken& operand) { return operand.Value(); }
  // The condition's tree is about to be freed: whatever the evaluator keeps
  // for it goes. Nothing here.
  virtual void ReleaseCondition(TCVNExprToken& /*condition*/) {}
};

}  // namespace cvn
