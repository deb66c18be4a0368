#pragma once
// Named, typed parameter values. They carry the parameters of statements,
// procedures, functions, external modules, migrators and server procedures
// between the caller and the engine, and between client and server; a
// parameter list finds parameters by name and moves the values of its output
// parameters alone back to the caller.

#include <string>

#include "engine/foundation/value/cvnvalues.h"
#include "engine/foundation/value/cvnvaluestore.h"

namespace cvn {

// The kind of a parameter.
enum TCVNParamType : int32_t {
  ptNone = 0,
  ptInput = 1,        // IN
  ptOutput = 2,       // OUT
  ptInputOutput = 3,  // INOUT
  ptResult = 4,       // RETURNS
};

// A contained value with a kind and a name. It checks text and bytes against
// its defined length, and its errors name the parameter.
class TCVNParamValue : public TCVNContainedValue {
 public:
  explicit TCVNParamValue(int32_t characterSet);

  int32_t ParamType() const noexcept { return FParamType; }
  void SetParamType(int32_t value) noexcept { FParamType = value; }
  const std::u16string& Name() const noexcept { return FName; }
  void SetName(std::u16string value) { FName = std::move(value); }
  // OUT, INOUT and RETURNS parameters.
  bool IsOutput() const noexcept {
    return FParamType == ptOutput || FParamType == ptInputOutput || FParamType == ptResult;
  }

  bool DefaultUseDefinedLength() const override { return true; }
  // With type information: kind, name, data type, sub-type, defined length,
  // scale and collation (32-bit integers, the name as a string with a 32-bit
  // length) before the value. Load refuses a defined length no value of the
  // type can have with ECVNCorruptData.
  void Save(TCVNMemoryStream& stream) const override { Save(stream, true); }
  void Load(TCVNMemoryStream& stream) override { Load(stream, true); }
  virtual void Save(TCVNMemoryStream& stream, bool saveTypeInfo) const;
  virtual void Load(TCVNMemoryStream& stream, bool loadTypeInfo);

 protected:
  void GetErrorSubject(std::u16string_view text, bool includeValue, std::u16string& typeWord,
                       std::u16string& name) const override;

 private:
  int32_t FParamType = ptNone;
  std::u16string FName;
};

// An owning list of parameters.
class TCVNParamValues : public TCVNValues {
 public:
  explicit TCVNParamValues(int32_t characterSet);

  std::unique_ptr<TCVNValue> CreateValue(int32_t index) override;
  // The parameter at Index; the list holds parameters only.
  TCVNParamValue& Params(int32_t index) const;
  // The first parameter of that name, ignoring case; error 401 when none.
  TCVNParamValue& FindByName(std::u16string_view paramName) const;
  // A new parameter, appended.
  TCVNParamValue& CreateNew();
  // An owning list frees all its parameters; a borrowing one does nothing.
  void RemoveAll();

  // ECVNException 401 "The parameter <name> does not exist".
  [[noreturn]] virtual void RaiseParamNotFound(std::u16string_view paramName) const;
  // The values (without type information) of the output parameters, in list
  // order; the other side's list must hold the same parameters in the same order.
  virtual void SaveOutputParams(TCVNMemoryStream& stream) const;
  virtual void LoadOutputParams(TCVNMemoryStream& stream);

 protected:
  TCVNParamValues(int32_t characterSet, bool ownsValues);
};

// A borrowing list of parameters that belong to another list.
class TCVNReferencedParamValues : public TCVNParamValues {
 public:
  explicit TCVNReferencedParamValues(int32_t characterSet) : TCVNParamValues(characterSet, false) {}
};

}  // namespace cvn
