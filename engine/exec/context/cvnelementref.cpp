/*
 * Finds an array element by evaluating the subscript, then fetching the array through the base
 * class and asking it for that index.
 */
#include "engine/exec/context/cvnelementref.h"

#include <stdexcept>

#include "engine/exec/eval/cvnevaluator.h"

namespace cvn {

TCVNArrayElementReferenceValue::TCVNArrayElementReferenceValue(TCVNExprEvaluator& evaluatorToUse,
                                                               const TCVNExprToken& token,
                                                               int32_t characterSetToUse)
    : TCVNVariableReferenceValue(characterSetToUse, token), FEvaluator(evaluatorToUse) {
  const TCVNExprToken* subscript = token.Argument(0);
  // The subscript expression sits two levels down; either level missing leaves null, which the
  // constructor refuses, so later accesses need no test.
  FIndexToken = subscript != nullptr ? subscript->Argument(0) : nullptr;
  if (FIndexToken == nullptr) throw std::logic_error("An array element reference needs its subscript");
}

TCVNValue& TCVNArrayElementReferenceValue::GetReferencedValue() const {
  // Must run before the value is read, or the index would be that of an earlier evaluation.
  FEvaluator.EvaluateToken(*FIndexToken);
  const int32_t index = FIndexToken->Value()->AsInteger();
  // The qualified call reaches the base version, which gives the array; an unqualified one would
  // call this override without end.
  auto* array = dynamic_cast<TCVNArrayValuesValue*>(&TCVNSourceReferenceValue::GetReferencedValue());
  if (array == nullptr) throw std::logic_error("An array element reference names no array");
  return array->GetValue(index);
}

}  // namespace cvn
