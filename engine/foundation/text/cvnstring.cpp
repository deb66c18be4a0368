#include "engine/foundation/text/cvnstring.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace cvn {

namespace {

constexpr int32_t kMaxBuilderLength = 0x7FFFFFFF;

// Room for Extra more code units, or the platform's length error.
void CheckRoom(int32_t Length, size_t Extra) {
  if (Extra > static_cast<size_t>(kMaxBuilderLength - Length)) throw std::length_error("text too long");
}

}  // namespace

// ---------------------------------------------------------------------------
// TCVNStringBuilder

void TCVNStringBuilder::SetCapacity(int32_t Value) {
  if (Value < 0) Value = 0;
  const int32_t wanted = RoundUpToMultiple(Value, std::max(32, FLength / 32));
  if (wanted <= 0) {
    FMemory.clear();
    FMemory.shrink_to_fit();
    FCapacity = 0;
    FLength = 0;
  } else if (wanted > FCapacity) {
    FMemory.resize(static_cast<size_t>(wanted), u'\0');  // the vector itself grows geometrically
    FCapacity = wanted;
  } else if (wanted < FCapacity && FShrinkAllowed) {
    FMemory.resize(static_cast<size_t>(wanted));
    FMemory.shrink_to_fit();
    FCapacity = wanted;
    if (FLength > Value) FLength = Value;
  }
}

void TCVNStringBuilder::SetLength(int32_t Value) {
  if (Value < 0) Value = 0;
  if (Value == FLength) return;
  SetCapacity(Value);
  FLength = std::min(Value, FCapacity);
}

void TCVNStringBuilder::Append(std::u16string_view Value) {
  if (Value.empty()) return;
  CheckRoom(FLength, Value.size());
  const int32_t n = static_cast<int32_t>(Value.size());
  if (FLength + n > FCapacity) SetCapacity(FLength + n);
  std::memcpy(FMemory.data() + FLength, Value.data(), Value.size() * sizeof(char16_t));
  FLength += n;
}

void TCVNStringBuilder::Insert(int32_t Position, std::u16string_view Value) {
  if (Value.empty()) return;
  Position = std::clamp(Position, 0, FLength);
  CheckRoom(FLength, Value.size());
  const int32_t n = static_cast<int32_t>(Value.size());
  if (FLength + n > FCapacity) SetCapacity(FLength + n);
  char16_t* p = FMemory.data();
  std::memmove(p + Position + n, p + Position, static_cast<size_t>(FLength - Position) * sizeof(char16_t));
  std::memcpy(p + Position, Value.data(), Value.size() * sizeof(char16_t));
  FLength += n;
}

void TCVNStringBuilder::Remove(int32_t Position, int32_t Count) {
  if (Count <= 0 || Position < 0 || Position >= FLength) return;
  Count = std::min(Count, FLength - Position);
  char16_t* p = FMemory.data();
  std::memmove(p + Position, p + Position + Count,
               static_cast<size_t>(FLength - Position - Count) * sizeof(char16_t));
  FLength -= Count;
}

}  // namespace cvn
