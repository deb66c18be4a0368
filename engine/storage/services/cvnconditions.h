#pragma once
// TCVNConditionEvaluator: how storage evaluates a compiled condition over a
// row (the filter navigators and filters). The expression evaluator sits
// above storage in the layers, so storage declares this interface and
// execution implements it (TCVNRowConditionEvaluator). Used by one session's
// thread at a time.

#include "engine/sql/core/cvnexprtoken.h"
#include "engine/storage/rows/cvnrowvalues.h"

namespace cvn {

class TCVNConditionEvaluator {
 public:
  virtual ~TCVNConditionEvaluator() = default;
  // Evaluates condition with rowValues as the current row; true only when the
  // result is TRUE (NULL and FALSE are not). Evaluation errors travel on.
  virtual bool EvaluateCondition(TCVNExprToken& condition, TCVNRowValues& rowValues) = 0;
  // Evaluates, with no current row, the operands of a condition that an
  // index answers (every argument but the column operand) into their nodes'
  // values. Nothing here: compiled constants hold their values already.
  virtual void EvaluateOperands(TCVNExprToken& /*condition*/) {}
  // The condition's tree is about to be freed: whatever the evaluator keeps
  // for it goes. Nothing here.
  virtual void ReleaseCondition(TCVNExprToken& /*condition*/) {}
};

}  // namespace cvn
