#pragma once
// The value objects of declarations in routines and dynamic statements, and
// the references that read and write through to them.
//
// Values with storage of their own: a routine's parameter, a dynamic
// statement's parameter, a declared variable (also every element of a
// declared array), a declared array, and a trigger's old or new row (which
// holds only the row handed to it). References hold nothing: every read and
// write goes to the value of the declaration node the compiler bound them to
// (the reference node's SourceToken), so a reference costs one indirection
// and sees a value pushed aside for a recursive run come back.
// An array element's reference, which evaluates its subscript on every
// access, is the local evaluator's (engine/exec/context/cvnelementref.h).
//
// Each value belongs to one node of one tree and is used on the thread that
// evaluates it.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/value/cvnparam.h"
#include "engine/foundation/value/cvnvalues.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/sql/core/cvnexprtoken.h"

namespace cvn {

class TCVNRowValues;

// Copies data type, sub-type, length, scale and collation of token into value.
void AssignTokenType(TCVNValue& value, const TCVNExprToken& token);

// The parameter of a routine (ttPARAM): name, kind and type from its node.
class TCVNRoutineParamValue : public TCVNParamValue {
 public:
  TCVNRoutineParamValue(int32_t characterSetToUse, const TCVNExprToken& token);
  const TCVNExprToken& Token() const noexcept { return FToken; }

 private:
  const TCVNExprToken& FToken;
};

// The parameter declaration of a dynamic statement (ttDYNPARAM).
class TCVNDynamicParamValue : public TCVNRoutineParamValue {
 public:
  using TCVNRoutineParamValue::TCVNRoutineParamValue;
};

// A declared variable (ttVARIABLE) or an element of a declared array: text
// and bytes are held at the declared length; errors name the variable.
class TCVNVariableValue : public TCVNContainedValue {
 public:
  TCVNVariableValue(int32_t characterSetToUse, const TCVNExprToken& token);
  bool DefaultUseDefinedLength() const override { return true; }

 protected:
  void GetErrorSubject(std::u16string_view text, bool includeValue, std::u16string& typeWord,
                       std::u16string& name) const override;

 private:
  const TCVNExprToken& FToken;
};

// The element list of a declared array: one slot per element, each empty
// until the element is first touched, so a large array costs only its slots.
class TCVNArrayValues : public TCVNBaseObject {
 public:
  TCVNArrayValues(int32_t characterSetToUse, int32_t maximumCardinality, const TCVNExprToken& token);

  int32_t Count() const noexcept { return static_cast<int32_t>(FItems.size()); }
  // The element at index (0..Count-1), or nullptr while untouched.
  TCVNValue* Items(int32_t index) const { return FItems.at(static_cast<size_t>(index)).get(); }
  // The element at index, made (a TCVNVariableValue of the declared type) when untouched.
  TCVNValue& Element(int32_t index);
  // Sets the count, keeping the elements below it.
  void SetCount(int32_t value);

 private:
  int32_t FCharacterSet;
  const TCVNExprToken& FToken;
  std::vector<std::unique_ptr<TCVNValue>> FItems;
};

// A declared array (ttARRAY). Its size is the value of the size expression
// of its DECLARE statement (argument 2 of the DECLARE node above the node's
// name list), evaluated before the array is made.
class TCVNArrayValuesValue : public TCVNContainedValue {
 public:
  TCVNArrayValuesValue(int32_t characterSetToUse, const TCVNExprToken& token);

  // The 1-based position of the last element that exists; 0 when none does.
  // Reading an element makes it exist.
  int32_t Cardinality() const;
  int32_t Count() const noexcept { return FArrayValues.Count(); }
  // Element index (1..Count), made when still absent; any other index raises
  // 1011 "An error occurred with the array <name> (The value <index> is out
  // of the range of permissible index values)".
  TCVNValue& GetValue(int32_t index);
  // From another array: the count follows the source, and each element the
  // source has is copied (elements it lacks keep their value). From any
  // other value: every element takes it.
  void Assign(const TCVNValue& fromValue) override;
  bool DefaultUseDefinedLength() const override { return true; }
  [[noreturn]] void RaiseIndexError(int32_t index) const;

 private:
  const TCVNExprToken& FToken;
  TCVNArrayValues FArrayValues;
};

// A reference to the value of the reference node's source (declaration) node.
class TCVNSourceReferenceValue : public TCVNReferenceValue {
 public:
  // REQUIRES: token has a SourceToken.
  TCVNSourceReferenceValue(int32_t characterSetToUse, const TCVNExprToken& token);
  // The source node's value; raises std::logic_error when the source node has
  // none (the evaluator gives every declaration its value before a reference
  // to it is read).
  TCVNValue& GetReferencedValue() const override;
  const TCVNExprToken& Token() const noexcept { return FToken; }

 protected:
  const TCVNExprToken& FToken;
};

// ttPARAMREF and ttDYNPARAMREF: type from the parameter's value, collation
// from the reference node.
class TCVNParamReferenceValue : public TCVNSourceReferenceValue {
 public:
  TCVNParamReferenceValue(int32_t characterSetToUse, const TCVNExprToken& token);
  int32_t ParamType() const;
  // Takes the parameter value's type again (after a statement's parameter
  // types changed).
  void UpdateTypeInformation();
};

// ttVARIABLEREF and ttARRAYREF: type from the declaration node, collation from
// the reference node.
class TCVNVariableReferenceValue : public TCVNSourceReferenceValue {
 public:
  TCVNVariableReferenceValue(int32_t characterSetToUse, const TCVNExprToken& token);
  // The referenced array's cardinality; 0 when the source is no array.
  int32_t Cardinality() const;
};

// The old or new row of a trigger (ttROWVARIABLE): never read itself, only
// through its columns. The trigger executor stores the row before the body runs.
class TCVNRowVariableValue : public TCVNContainedValue {
 public:
  explicit TCVNRowVariableValue(int32_t characterSetToUse) : TCVNContainedValue(characterSetToUse) {}
  TCVNRowValues* RowValues() const noexcept { return FRowValues; }
  void SetRowValues(TCVNRowValues* value) noexcept { FRowValues = value; }

 private:
  TCVNRowValues* FRowValues = nullptr;
};

}  // namespace cvn
