#pragma once
// TCVNArrayElementReferenceValue: the value of an array element reference
// (ttARRAYELEMENTREF) of the local evaluator. It holds nothing: every access
// evaluates the subscript again through the evaluator and reads or writes the
// element of the declared array it chooses. Belongs to one node of one tree;
// used on the thread that evaluates it.

#include <cstdint>

#include "engine/exec/values/cvnvariables.h"
#include "engine/sql/core/cvnexprtoken.h"

namespace cvn {

class TCVNExprEvaluator;

// ttARRAYELEMENTREF: the element chosen by the subscript (the first argument
// of the node's first argument), evaluated on every access.
class TCVNArrayElementReferenceValue : public TCVNVariableReferenceValue {
 public:
  TCVNArrayElementReferenceValue(TCVNExprEvaluator& evaluatorToUse, const TCVNExprToken& token,
                                 int32_t characterSetToUse);
  TCVNValue& GetReferencedValue() const override;

 private:
  TCVNExprEvaluator& FEvaluator;
  TCVNExprToken* FIndexToken;
};

}  // namespace cvn
