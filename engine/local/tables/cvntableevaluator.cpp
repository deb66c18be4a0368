/*
 * Evaluates one expression tree against one row and passes the value on. The three public methods
 * differ only in the callback they give the private Evaluate, which finds the evaluator, sets the
 * row, prepares and runs the tree, and cleans up. The value belongs to the tree, so each callback
 * must take what it needs before it returns.
 */
#include "engine/local/tables/cvntableevaluator.h"

#include <stdexcept>
#include <utility>

#include "engine/catalog/tables/cvncolumnexpr.h"
#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/exec/eval/cvnevalmath.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnfinally.h"

namespace cvn {

TCVNLocalTableEvaluator::TCVNLocalTableEvaluator(TSessionEvaluator sessionEvaluator)
    : FSessionEvaluator(std::move(sessionEvaluator)) {}

void TCVNLocalTableEvaluator::Evaluate(TCVNExprToken& tokens, TCVNRowValues& rowValues,
                                       const std::function<void(const TCVNValue&)>& use) {
  TCVNLocalExprEvaluator* evaluator = FSessionEvaluator ? FSessionEvaluator() : nullptr;
  if (evaluator == nullptr)
    throw ECVNException(CVN_ERROR_STATEMENT, u"The session has no evaluator for table expressions");
  TCVNEvaluatorContext context = evaluator->CurrentContext();
  context.CurrentRowValues = &rowValues;
  // The caller's context and a clean tree come back however the evaluation
  // ends: the tree is reset first, the context popped even when that fails.
  const TCVNFinally pop(
      [evaluator, previous = evaluator->PushContext(context)] { evaluator->PopContext(previous); });
  // Set up before Initialize, so a tree whose preparation throws half-way is reset too.
  const TCVNFinally reset([evaluator, &tokens] { evaluator->Reset(&tokens); });
  evaluator->Initialize(&tokens);
  evaluator->Evaluate(&tokens);
  const TCVNValue* result = tokens.Value();
  // Not an ECVNException, so the handler in VerifyRows that passes over other engine errors does
  // not swallow it.
  if (result == nullptr) throw std::logic_error("TCVNLocalTableEvaluator: the expression left no value");
  use(*result);
}

std::optional<bool> TCVNLocalTableEvaluator::EvaluateCheck(TCVNExprToken& condition,
                                                           TCVNRowValues& rowValues) {
  std::optional<bool> answer;
  Evaluate(condition, rowValues, [&](const TCVNValue& result) {
    // NULL leaves the answer empty; VerifyRowConstraints reports only a present false, so a NULL
    // check passes like a true one.
    if (!IsNullValue(result)) answer = BooleanOf(result);
  });
  return answer;
}

void TCVNLocalTableEvaluator::EvaluateColumn(TCVNExprToken* tokens, TCVNRowValues& rowValues,
                                             TCVNValue* value) {
  // Without an expression, value keeps what it held; it is not set to NULL.
  if (tokens == nullptr) return;
  Evaluate(*tokens, rowValues, [&](const TCVNValue& result) {
    if (value != nullptr) value->Assign(result);
  });
}

void TCVNLocalTableEvaluator::EvaluateColumnExpr(TCVNColumnExpr& expression, TCVNRowValues& rowValues,
                                                 TCVNValue& result) {
  if (!expression.Compiled()) expression.Compile();
  TCVNExprToken* tokens = expression.Tokens();
  // Even after compiling there may be no tree; result is then left untouched.
  if (tokens == nullptr) return;
  Evaluate(*tokens, rowValues, [&](const TCVNValue& value) { result.Assign(value); });
}

}  // namespace cvn
