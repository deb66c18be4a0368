/*
 * Describes, saves, loads and looks up named parameters. A parameter writes its description and
 * then its value to a stream, and reads both back in the same order. A list makes its entries
 * through CreateValue and casts them back to parameters in Params, FindByName and CreateNew. The
 * output-parameter methods walk the list and call each output parameter's own Save or Load without
 * the description. The class cached in Params is shared between lists and threads, hence atomic.
 */
#include "engine/foundation/value/cvnparam.h"

#include <atomic>
#include <stdexcept>
#include <typeinfo>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

// ---- TCVNParamValue ------------------------------------------------------------

TCVNParamValue::TCVNParamValue(int32_t characterSet) : TCVNContainedValue(characterSet, true) {}

void TCVNParamValue::GetErrorSubject(std::u16string_view, bool, std::u16string& typeWord,
                                     std::u16string& name) const {
  typeWord = u"parameter";
  name = FName;
}

void TCVNParamValue::Save(TCVNMemoryStream& stream, bool saveTypeInfo) const {
  if (saveTypeInfo) {
    // Load reads these fields by position alone, so a change of order or width here needs the same
    // change there.
    stream.WriteInteger(FParamType);
    stream.WriteString(FName, 0, false, 0);
    stream.WriteInteger(DataType());
    stream.WriteInteger(SubType());
    stream.WriteInteger(DefinedLength());
    stream.WriteInteger(Scale());
    stream.WriteInteger(Collation());
  }
  TCVNContainedValue::Save(stream);
}

void TCVNParamValue::Load(TCVNMemoryStream& stream, bool loadTypeInfo) {
  if (loadTypeInfo) {
    const int32_t paramType = stream.ReadInteger();
    std::u16string name = stream.ReadString(false, 0);
    const int32_t dataType = stream.ReadInteger();
    const int32_t subType = stream.ReadInteger();
    const int32_t length = stream.ReadInteger();
    const int32_t scale = stream.ReadInteger();
    const int32_t collation = stream.ReadInteger();
    SetParamType(paramType);
    SetName(std::move(name));
    // A length that cannot be a defined length is refused before anything is sized.
    const bool counted = dataType == CVN_TYPE_CHAR || dataType == CVN_TYPE_BYTE;
    // Only the counted types, characters and bytes, have an upper bound; a negative length is
    // refused for every type.
    if (length < 0 || (counted && length > CVN_MAX_CHAR_LENGTH))
      throw ECVNCorruptData(FormatStr(u"a parameter of length %s", {IntToStr16(length)}));
    SetDataType(dataType);
    SetSubType(subType);
    SetLength(length);
    SetScale(scale);
    SetCollation(collation);
  }
  TCVNContainedValue::Load(stream);
}

// ---- TCVNParamValues ------------------------------------------------------------

TCVNParamValues::TCVNParamValues(int32_t characterSet) : TCVNValues(characterSet, true) {}

TCVNParamValues::TCVNParamValues(int32_t characterSet, bool ownsValues)
    : TCVNValues(characterSet, ownsValues) {}

std::unique_ptr<TCVNValue> TCVNParamValues::CreateValue(int32_t) {
  return std::make_unique<TCVNParamValue>(CharacterSet());
}

TCVNParamValue& TCVNParamValues::Params(int32_t index) const {
  // A client binds every run, and a statement's parameters are all of one
  // class: a value of the class last found to be a parameter is one without
  // dynamic_cast's search of the class tree.
  static std::atomic<const std::type_info*> lastKind{&typeid(TCVNParamValue)};
  TCVNValue& item = *Items(index);
  const std::type_info& kind = typeid(item);
  // Relaxed order is enough: the pointer leads to static type data and guards nothing else. A
  // miss, or a race between two classes, merely costs the dynamic_cast below, which throws
  // std::bad_cast when the entry is no parameter.
  if (&kind == lastKind.load(std::memory_order_relaxed)) return static_cast<TCVNParamValue&>(item);
  auto& param = dynamic_cast<TCVNParamValue&>(item);
  lastKind.store(&kind, std::memory_order_relaxed);
  return param;
}

TCVNParamValue& TCVNParamValues::FindByName(std::u16string_view paramName) const {
  for (int32_t i = 0; i < Count(); ++i) {
    // The pointer form of the cast gives null instead of throwing, so an entry of another class is
    // passed over.
    auto* param = dynamic_cast<TCVNParamValue*>(Items(i));
    if (param != nullptr && SameTextIgnoreCase(param->Name(), paramName)) return *param;
  }
  RaiseParamNotFound(paramName);
  // RaiseParamNotFound is virtual; this stops an override that returns from running off the end
  // without a reference.
  throw std::logic_error("RaiseParamNotFound returned");
}

TCVNParamValue& TCVNParamValues::CreateNew() {
  std::unique_ptr<TCVNValue> value = CreateValue(Count());
  // The reference is taken before the pointer is moved into the list. If an overridden CreateValue
  // returns another class, the cast throws while value still owns the object, which is then freed.
  auto& param = dynamic_cast<TCVNParamValue&>(*value);
  Add(std::move(value));
  return param;
}

void TCVNParamValues::RemoveAll() {
  if (OwnsValues()) DeleteAll();
}

void TCVNParamValues::RaiseParamNotFound(std::u16string_view paramName) const {
  throw ECVNException(TCVNErrorTemplate::NotExists, {u"parameter", paramName});
}

void TCVNParamValues::SaveOutputParams(TCVNMemoryStream& stream) const {
  for (int32_t i = 0; i < Count(); ++i) {
    const TCVNParamValue& param = Params(i);
    // No count, index or name is written. For a list of IN, OUT, INOUT the stream holds two
    // values, those of the second and third parameter.
    if (param.IsOutput()) param.Save(stream, false);
  }
}

void TCVNParamValues::LoadOutputParams(TCVNMemoryStream& stream) {
  for (int32_t i = 0; i < Count(); ++i) {
    TCVNParamValue& param = Params(i);
    if (param.IsOutput()) param.Load(stream, false);
  }
}

}  // namespace cvn
