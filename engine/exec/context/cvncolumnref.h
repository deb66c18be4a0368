#pragma once
// TCVNColumnReferenceValue: a column reference of the local evaluator, read
// afresh on every access (the row changes between evaluations): a column of
// the row a table manager is inserting, updating, checking or computing (the
// context's current row), or a column of a trigger's old or new row. Belongs
// to one node of one tree; used on the thread that evaluates it.

#include <cstdint>

#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/sql/core/cvnexprtoken.h"

namespace cvn {

class TCVNLocalExprEvaluator;

class TCVNColumnReferenceValue : public TCVNReferenceValue {
 public:
  // The type is the reference node's own.
  TCVNColumnReferenceValue(TCVNLocalExprEvaluator& evaluatorToUse, const TCVNExprToken& token,
                           int32_t characterSetToUse);
  // A trigger row the operation does not have (the old row of an insert)
  // raises 1011 "An error occurred with the row <name> (The row value cannot
  // be referenced in an <operation> operation)"; a column with no row to
  // read raises the metadata error 100.
  TCVNValue& GetReferencedValue() const override;

 private:
  [[noreturn]] void RaiseRowNotAvailable() const;

  TCVNLocalExprEvaluator& FEvaluator;
  const TCVNExprToken& FToken;
};

}  // namespace cvn
