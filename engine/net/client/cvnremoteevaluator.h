#pragma once
// TCVNRemoteExprEvaluator: evaluates a compiled expression (a computed
// column's, say) on the client against a row the client holds, without the
// server: column references read the row's values in place, by their
// column position. Nothing else of a session is at hand, so an expression
// that needs more (a parameter, a query, a table) is not one a remote
// cursor hands it.
//
// Owned by one remote cursor and used on its thread.

#include <cstdint>

#include "engine/exec/eval/cvnevaluator.h"
#include "engine/exec/storage/cvnrowconditions.h"
#include "engine/storage/rows/cvnrowvalues.h"

namespace cvn {

class TCVNRemoteExprEvaluator {
 public:
  explicit TCVNRemoteExprEvaluator(int32_t characterSet);
  TCVNRemoteExprEvaluator(const TCVNRemoteExprEvaluator&) = delete;
  TCVNRemoteExprEvaluator& operator=(const TCVNRemoteExprEvaluator&) = delete;

  // The row column references read while an expression is evaluated; null
  // between evaluations.
  TCVNRowValues* CurrentRowValues() const noexcept { return FContext.Row(); }

  // Evaluates tokens with rowValues as the current row and stores the
  // result into target when one is given. The tree is prepared for the
  // evaluation and its values freed afterwards (the tree belongs to the
  // columns, which may be loaded again).
  void EvaluateExpression(TCVNExprToken& tokens, TCVNRowValues& rowValues, TCVNValue* target);

 private:
  TCVNRowEvalContext FContext;
  TCVNExprEvaluator FEvaluator;
};

}  // namespace cvn
