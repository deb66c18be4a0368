#pragma once
// Free text functions of the engine. Engine text is UTF-16 (std::u16string);
// UTF-8 appears only at the edges (files, logs, libraries).

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/cvncharset.h"
#include "engine/foundation/cvncollation.h"
#include "engine/foundation/cvncommon.h"

namespace cvn {

using TCVNString = std::u16string;

// The growable UTF-16 buffer in which the engine assembles its texts (SQL and
// plan text, messages, text forms of values) instead of concatenating strings.
// Positions are 0-based. Capacity grows in steps of max(32, Length/32) code
// units; newly allocated room is zero-filled; memory is given back only when
// ShrinkAllowed is set (or the capacity drops to 0).
class TCVNStringBuilder : public TCVNBaseObject {
 public:
  TCVNStringBuilder() = default;
  explicit TCVNStringBuilder(std::u16string_view Value) { Append(Value); }

  // An empty string changes nothing.
  void Append(std::u16string_view Value);
  void Append(char16_t Value) {
    if (FLength < FCapacity)
      FMemory[static_cast<size_t>(FLength++)] = Value;
    else
      Append(std::u16string_view(&Value, 1));
  }
  // The text from Position on moves right; Position is kept within 0..Length.
  void Insert(int32_t Position, std::u16string_view Value);
  void Insert(int32_t Position, char16_t Value) { Insert(Position, std::u16string_view(&Value, 1)); }
  // Nothing when Count <= 0; otherwise the text after Position+Count moves left.
  void Remove(int32_t Position, int32_t Count);

  // Direct access without a bounds test: callers keep Index below Length.
  char16_t GetChar(int32_t Index) const noexcept { return FMemory[static_cast<size_t>(Index)]; }
  void SetChar(int32_t Index, char16_t Value) noexcept { FMemory[static_cast<size_t>(Index)] = Value; }

  int32_t Capacity() const noexcept { return FCapacity; }
  void SetCapacity(int32_t Value);
  bool ShrinkAllowed() const noexcept { return FShrinkAllowed; }
  void SetShrinkAllowed(bool Value) noexcept { FShrinkAllowed = Value; }
  int32_t Length() const noexcept { return FLength; }
  // A longer length exposes what the buffer holds there (zeros where it was
  // never written).
  void SetLength(int32_t Value);

  std::u16string ToString() const { return std::u16string(FMemory.data(), static_cast<size_t>(FLength)); }

 private:
  std::vector<char16_t> FMemory;  // FCapacity code units
  int32_t FCapacity = 0;
  bool FShrinkAllowed = false;
  int32_t FLength = 0;
};

// Fills "%s"/"%S" placeholders in order; inserted text is never rescanned.
std::u16string FormatStr(std::u16string_view tmpl, std::initializer_list<std::u16string_view> values);
std::u16string FormatStr(std::u16string_view tmpl, const std::vector<std::u16string>& values);

// Lossless conversions between UTF-16 and UTF-8 (ill-formed input becomes U+FFFD).
std::string Utf16ToUtf8(std::u16string_view s);
std::u16string Utf8ToUtf16(std::string_view s);

std::u16string IntToStr16(int64_t v);

}  // namespace cvn
