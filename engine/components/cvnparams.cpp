/*
 * Implements the owning parameter list and the setter that normalises a parameter's value. Lookup
 * by name is a linear scan over the list.
 */
#include "engine/components/cvnparams.h"

#include <stdexcept>

#include "engine/components/cvncomperror.h"
#include "engine/foundation/text/cvncollation.h"

namespace cvn {

void TCVNParam::SetValue(TCVNVariant value) {
  // An empty variant is a null value, as the engine takes it.
  FValue = value.IsEmpty() ? TCVNVariant::Null() : std::move(value);
  // Set for a null value too; TCVNParam::Clear empties the value but leaves this flag alone.
  FBound = true;
}

TCVNParam& TCVNParams::Items(int32_t index) const {
  if (index < 0 || index >= Count()) throw std::out_of_range("TCVNParams::Items: index out of range");
  return *FItems[static_cast<size_t>(index)];
}

TCVNParam& TCVNParams::CreateParam(TCVNFieldType dataType, std::u16string name, TCVNParamKind paramType) {
  // Each parameter has its own allocation, so references handed out earlier survive growth of the
  // vector, until Clear frees them.
  FItems.push_back(std::make_unique<TCVNParam>(std::move(name), dataType, paramType));
  return *FItems.back();
}

TCVNParam* TCVNParams::FindParam(std::u16string_view paramName) const noexcept {
  for (const std::unique_ptr<TCVNParam>& param : FItems)
    if (SameTextIgnoreCase(param->Name(), paramName)) return param.get();
  return nullptr;
}

TCVNParam& TCVNParams::ParamByName(std::u16string_view paramName) const {
  TCVNParam* param = FindParam(paramName);
  if (param == nullptr) RaiseDatabaseError(u"Parameter '" + std::u16string(paramName) + u"' not found");
  return *param;
}

}  // namespace cvn
