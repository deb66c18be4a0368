#include "engine/components/cvnsqlparams.h"

#include <vector>

namespace cvn {

std::u16string ParseSQLParams(std::u16string_view sql, TCVNParams* params) {
  int32_t position = 1;
  if (params == nullptr) return ScanSQL(sql, position, smNormal, u';');
  std::vector<std::u16string> names;
  std::u16string text = ScanSQL(sql, position, smNormal, u';',
                                [&](const std::u16string& name, int32_t) { names.push_back(name); });
  // The new list is built beside the old one: its parameters take what the
  // old ones of their names hold before the old list goes.
  struct TKept {
    TCVNFieldType DataType = ftUnknown;
    TCVNParamKind ParamType = TCVNParamKind::ptInput;
    int32_t Size = 0;
    TCVNVariant Value = TCVNVariant::Null();
    bool Bound = false;
  };
  std::vector<TKept> kept(names.size());
  for (size_t index = 0; index < names.size(); ++index) {
    if (const TCVNParam* old = params->FindParam(names[index])) {
      kept[index] = {old->DataType(), old->ParamType(), old->Size(), old->Value(), old->Bound()};
    }
  }
  params->Clear();
  for (size_t index = 0; index < names.size(); ++index) {
    TCVNParam& param = params->CreateParam(kept[index].DataType, names[index], kept[index].ParamType);
    param.SetSize(kept[index].Size);
    param.SetValue(kept[index].Value);
    param.SetBound(kept[index].Bound);
  }
  return text;
}

}  // namespace cvn
