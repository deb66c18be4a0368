/*
 * Builds null and string variants and reads payloads back. The readers go by the alternative held
 * in FPayload, not by FVarType, and a mismatch gives zero or empty instead of an error.
 */
#include "engine/foundation/base/cvnvariant.h"

namespace cvn {

namespace {
// The string and byte readers return references, so their fallbacks need static storage; a local
// would dangle.
const std::u16string kEmptyString;
const std::string kEmptyAnsi;
const TCVNVariant::TBytes kEmptyBytes;
}  // namespace

TCVNVariant::~TCVNVariant() = default;
TCVNVariant::TCVNVariant(const TCVNVariant&) = default;
// The type code is copied, not reset: a moved-from string still reports its string type.
TCVNVariant::TCVNVariant(TCVNVariant&&) noexcept = default;
TCVNVariant& TCVNVariant::operator=(const TCVNVariant&) = default;
TCVNVariant& TCVNVariant::operator=(TCVNVariant&&) noexcept = default;

TCVNVariant TCVNVariant::Null() { return TCVNVariant(vtNull, std::monostate{}); }

TCVNVariant TCVNVariant::FromString(std::u16string v, uint16_t type) {
  // Any other code, even vtInteger, becomes vtUString, so a UTF-16 payload never carries a
  // non-string code.
  if (type != vtOleStr && type != vtStrArg) type = vtUString;
  return TCVNVariant(type, std::move(v));
}

int64_t TCVNVariant::AsInt64() const noexcept {
  if (auto p = std::get_if<int64_t>(&FPayload)) return *p;
  // Wraps above INT64_MAX: UINT64_MAX reads as -1.
  if (auto p = std::get_if<uint64_t>(&FPayload)) return static_cast<int64_t>(*p);
  return 0;
}

uint64_t TCVNVariant::AsUInt64() const noexcept {
  if (auto p = std::get_if<uint64_t>(&FPayload)) return *p;
  if (auto p = std::get_if<int64_t>(&FPayload)) return static_cast<uint64_t>(*p);
  return 0;
}

double TCVNVariant::AsDouble() const noexcept {
  // Integers are not converted: FromInteger(5) reads as 0.0 here.
  if (auto p = std::get_if<double>(&FPayload)) return *p;
  return 0.0;
}

bool TCVNVariant::AsBoolean() const noexcept {
  if (auto p = std::get_if<bool>(&FPayload)) return *p;
  return false;
}

const std::u16string& TCVNVariant::AsString() const noexcept {
  if (auto p = std::get_if<std::u16string>(&FPayload)) return *p;
  return kEmptyString;
}

const std::string& TCVNVariant::AsAnsiString() const noexcept {
  if (auto p = std::get_if<std::string>(&FPayload)) return *p;
  return kEmptyAnsi;
}

const TCVNVariant::TBytes& TCVNVariant::AsBytes() const noexcept {
  if (auto p = std::get_if<TBytes>(&FPayload)) return *p;
  return kEmptyBytes;
}

}  // namespace cvn
