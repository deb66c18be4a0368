/*
 * Holds the run-time values of declared parameters, variables and arrays, and the values that
 * references to them read through. A declared value copies its type from its declaration node. A
 * reference keeps its own type attributes but fetches the value from its source node at each read,
 * so that node must be bound before the reference is made and must have a value before the
 * reference is read. Arrays create their elements on first access.
 */
#include "engine/exec/values/cvnvariables.h"

#include <stdexcept>
#include <string>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"

namespace cvn {

namespace {

int32_t ParamTypeOf(TCVNTokenOperator op) {
  switch (op) {
    case toINPUT:
      return ptInput;
    case toOUTPUT:
      return ptOutput;
    case toINPUTOUTPUT:
      return ptInputOutput;
    case toRESULT:
      return ptResult;
    default:
      return ptNone;
  }
}

// The array size of the DECLARE that declared token: the DECLARE is the
// upper node of the token's name list.
int32_t DeclaredCardinality(const TCVNExprToken& token) {
  const TCVNExprToken* names = token.UpperToken();
  const TCVNExprToken* declare = names != nullptr ? names->UpperToken() : nullptr;
  const TCVNExprToken* size = declare != nullptr ? declare->Argument(CVN_DECLARE_ARRAYSIZE) : nullptr;
  // A size that has not been evaluated yet, like a zero or negative one, gives an array without
  // slots, for which each index is out of range.
  if (size == nullptr || size->Value() == nullptr) return 0;
  const int32_t count = size->Value()->AsInteger();
  return count > 0 ? count : 0;
}

}  // namespace

void AssignTokenType(TCVNValue& value, const TCVNExprToken& token) {
  value.SetDataType(token.DataType());
  value.SetSubType(token.SubType());
  value.SetLength(token.Length());
  value.SetScale(token.Scale());
  value.SetCollation(token.Collation());
}

TCVNRoutineParamValue::TCVNRoutineParamValue(int32_t characterSetToUse, const TCVNExprToken& token)
    : TCVNParamValue(characterSetToUse), FToken(token) {
  SetName(token.Name());
  SetParamType(ParamTypeOf(token.TokenOperator()));
  AssignTokenType(*this, token);
}

TCVNVariableValue::TCVNVariableValue(int32_t characterSetToUse, const TCVNExprToken& token)
    : TCVNContainedValue(characterSetToUse, true), FToken(token) {
  AssignTokenType(*this, token);
}

void TCVNVariableValue::GetErrorSubject(std::u16string_view, bool, std::u16string& typeWord,
                                        std::u16string& name) const {
  typeWord = u"variable";
  name = FToken.Name();
}

TCVNArrayValues::TCVNArrayValues(int32_t characterSetToUse, int32_t maximumCardinality,
                                 const TCVNExprToken& token)
    : FCharacterSet(characterSetToUse), FToken(token) {
  SetCount(maximumCardinality);
}

TCVNValue& TCVNArrayValues::Element(int32_t index) {
  // Indexes start at 0 here, and one outside the list makes at() throw std::out_of_range.
  std::unique_ptr<TCVNValue>& slot = FItems.at(static_cast<size_t>(index));
  if (!slot) slot = std::make_unique<TCVNVariableValue>(FCharacterSet, FToken);
  return *slot;
}

// Shrinking frees the elements past the new count, so references to them must not be used
// afterwards; a negative count empties the list.
void TCVNArrayValues::SetCount(int32_t value) { FItems.resize(value > 0 ? static_cast<size_t>(value) : 0); }

TCVNArrayValuesValue::TCVNArrayValuesValue(int32_t characterSetToUse, const TCVNExprToken& token)
    : TCVNContainedValue(characterSetToUse, true),
      FToken(token),
      FArrayValues(characterSetToUse, DeclaredCardinality(token), token) {
  AssignTokenType(*this, token);
}

// Finds the highest element made so far, not the declared size: of 5 slots with only the third
// made, the answer is 3. GetValue makes the element even for a read, so reading index 4 raises the
// answer to 4.
int32_t TCVNArrayValuesValue::Cardinality() const {
  for (int32_t i = FArrayValues.Count(); i > 0; --i) {
    if (FArrayValues.Items(i - 1) != nullptr) return i;
  }
  return 0;
}

TCVNValue& TCVNArrayValuesValue::GetValue(int32_t index) {
  if (index < 1 || index > FArrayValues.Count()) RaiseIndexError(index);
  return FArrayValues.Element(index - 1);
}

void TCVNArrayValuesValue::Assign(const TCVNValue& fromValue) {
  if (&fromValue == this) return;
  if (const auto* source = dynamic_cast<const TCVNArrayValuesValue*>(&fromValue)) {
    // The target takes the source's size first, so that GetValue accepts each index copied.
    FArrayValues.SetCount(source->FArrayValues.Count());
    for (int32_t i = 0; i < source->FArrayValues.Count(); ++i) {
      if (const TCVNValue* element = source->FArrayValues.Items(i)) GetValue(i + 1).Assign(*element);
    }
    return;
  }
  // A single value fills the whole array, making elements that did not exist: with 3 slots
  // Cardinality is 3 afterwards.
  for (int32_t i = 1; i <= FArrayValues.Count(); ++i) GetValue(i).Assign(fromValue);
}

void TCVNArrayValuesValue::RaiseIndexError(int32_t index) const {
  throw ECVNException(1011,
                      FormatStr(u"An error occurred with the %s %s (%s)",
                                {u"array", FToken.Name(),
                                 FormatStr(u"The value %s is out of the range of permissible index values",
                                           {IntToStr16(index)})}));
}

TCVNSourceReferenceValue::TCVNSourceReferenceValue(int32_t characterSetToUse, const TCVNExprToken& token)
    : TCVNReferenceValue(characterSetToUse), FToken(token) {
  if (token.SourceToken() == nullptr) throw std::logic_error("A reference value needs a bound source node");
}

TCVNValue& TCVNSourceReferenceValue::GetReferencedValue() const {
  // Looked up anew each time, so a value the source node is given later is seen without rebuilding
  // the reference.
  TCVNValue* value = FToken.SourceToken()->Value();
  if (value == nullptr) throw std::logic_error("The declaration of a reference has no value yet");
  return *value;
}

TCVNParamReferenceValue::TCVNParamReferenceValue(int32_t characterSetToUse, const TCVNExprToken& token)
    : TCVNSourceReferenceValue(characterSetToUse, token) {
  UpdateTypeInformation();
  SetCollation(token.Collation());
}

int32_t TCVNParamReferenceValue::ParamType() const {
  const auto* param = dynamic_cast<const TCVNParamValue*>(FToken.SourceToken()->Value());
  return param != nullptr ? param->ParamType() : ptNone;
}

void TCVNParamReferenceValue::UpdateTypeInformation() {
  // The value's own type is preferred and the declaration's is the fallback before a value exists;
  // calling this again picks up a later change.
  const TCVNValue* source = FToken.SourceToken()->Value();
  const TCVNExprToken& declaration = *FToken.SourceToken();
  SetDataType(source != nullptr ? source->DataType() : declaration.DataType());
  SetSubType(source != nullptr ? source->SubType() : declaration.SubType());
  SetScale(source != nullptr ? source->Scale() : declaration.Scale());
}

TCVNVariableReferenceValue::TCVNVariableReferenceValue(int32_t characterSetToUse, const TCVNExprToken& token)
    : TCVNSourceReferenceValue(characterSetToUse, token) {
  // Taken from the declaration node, not its value, so the reference can be made before the
  // variable has a value. The collation is the reference's own.
  const TCVNExprToken& declaration = *token.SourceToken();
  SetDataType(declaration.DataType());
  SetSubType(declaration.SubType());
  SetScale(declaration.Scale());
  SetCollation(token.Collation());
}

int32_t TCVNVariableReferenceValue::Cardinality() const {
  const auto* array = dynamic_cast<const TCVNArrayValuesValue*>(FToken.SourceToken()->Value());
  // The answer is 0 for a variable that is no array or has no value yet.
  return array != nullptr ? array->Cardinality() : 0;
}

}  // namespace cvn
