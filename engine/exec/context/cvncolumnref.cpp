/*
 * Resolves a column reference to a value of whichever row is current when it is asked. A
 * ttROWCOLUMNREF token finds its row through the row variable of its source token; other tokens
 * use the evaluator's current context. Both paths pick the column by the token's position, and the
 * evaluator and token are held by reference, so they must outlive this object.
 */
#include "engine/exec/context/cvncolumnref.h"

#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/exec/values/cvnvariables.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/storage/rows/cvnrowvalues.h"

namespace cvn {

namespace {

// Null stands for a missing row as well as a position outside it: with a Count of 3, positions 0
// to 2 are accepted.
TCVNValue* RowItem(TCVNRowValues* row, int32_t position) {
  if (row == nullptr || position < 0 || position >= row->Count()) return nullptr;
  return row->Items(position);
}

}  // namespace

TCVNColumnReferenceValue::TCVNColumnReferenceValue(TCVNLocalExprEvaluator& evaluatorToUse,
                                                   const TCVNExprToken& token, int32_t characterSetToUse)
    : TCVNReferenceValue(characterSetToUse), FEvaluator(evaluatorToUse), FToken(token) {
  SetDataType(token.DataType());
  SetSubType(token.SubType());
  SetScale(token.Scale());
  SetCollation(token.Collation());
}

TCVNValue& TCVNColumnReferenceValue::GetReferencedValue() const {
  TCVNValue* value = nullptr;
  if (FToken.TokenType() == ttROWCOLUMNREF) {
    const TCVNExprToken* source = FToken.SourceToken();
    const auto* row =
        source != nullptr ? dynamic_cast<const TCVNRowVariableValue*>(source->Value()) : nullptr;
    // Tested before RowItem, which would also answer null and so turn a missing trigger row into
    // the metadata error below.
    if (row == nullptr || row->RowValues() == nullptr) RaiseRowNotAvailable();
    value = RowItem(row->RowValues(), FToken.Position());
  } else {
    value = RowItem(FEvaluator.CurrentContext().CurrentRowValues, FToken.Position());
  }
  if (value == nullptr)
    throw ECVNException(CVN_ERROR_METADATA, u"The column " + FToken.Name() + u" is not in the current row");
  return *value;
}

void TCVNColumnReferenceValue::RaiseRowNotAvailable() const {
  static constexpr std::u16string_view operations[] = {u"INSERT", u"UPDATE", u"DELETE"};
  const int32_t operation = FEvaluator.CurrentContext().OperationType;
  // An operation type of 1 gives "UPDATE"; one outside 0 to 2, such as -1 or 3, gives "All".
  const std::u16string_view name = operation >= 0 && operation < 3 ? operations[operation] : u"All";
  throw ECVNException(
      1011, FormatStr(u"An error occurred with the %s %s (%s)",
                      {u"row", FToken.SourceName(),
                       FormatStr(u"The row value cannot be referenced in an %s operation", {name})}));
}

}  // namespace cvn
