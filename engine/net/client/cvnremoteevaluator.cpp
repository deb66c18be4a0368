#include "engine/net/client/cvnremoteevaluator.h"

#include <stdexcept>

namespace cvn {

TCVNRemoteExprEvaluator::TCVNRemoteExprEvaluator(int32_t characterSet)
    : FContext(characterSet), FEvaluator(characterSet, &FContext) {}

void TCVNRemoteExprEvaluator::EvaluateExpression(TCVNExprToken& tokens, TCVNRowValues& rowValues,
                                                 TCVNValue* target) {
  // The row and a clean tree come back however the evaluation ends.
  struct TScope {
    TCVNRowEvalContext& Context;
    TCVNExprEvaluator& Evaluator;
    TCVNExprToken& Tokens;
    ~TScope() {
      Evaluator.Reset(&Tokens);
      Context.SetRow(nullptr);
    }
  } scope{FContext, FEvaluator, tokens};
  FContext.SetRow(&rowValues);
  FEvaluator.Initialize(&tokens);
  FEvaluator.Evaluate(&tokens);
  const TCVNValue* result = tokens.Value();
  if (result == nullptr) throw std::logic_error("TCVNRemoteExprEvaluator: the expression left no value");
  if (target != nullptr) target->Assign(*result);
}

}  // namespace cvn
