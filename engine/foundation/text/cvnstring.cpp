/*
 * Edits UTF-16 text in place in one vector buffer, where FLength counts the units in use and
 * FCapacity the units available. Append and Insert check the length limit, grow through
 * SetCapacity if needed, and only then copy. Remove closes the gap and keeps the buffer, while
 * SetLength may also give storage back when FShrinkAllowed is set.
 */
#include "engine/foundation/text/cvnstring.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace cvn {

namespace {

constexpr int32_t kMaxBuilderLength = 0x7FFFFFFF;

// Room for Extra more code units, or the platform's length error.
void CheckRoom(int32_t length, size_t extra) {
  // Comparing with the room left, not with a sum, keeps the test free of overflow; callers can
  // then add the lengths as int32_t.
  if (extra > static_cast<size_t>(kMaxBuilderLength - length)) throw std::length_error("text too long");
}

}  // namespace

// ---------------------------------------------------------------------------
// TCVNStringBuilder

void TCVNStringBuilder::SetCapacity(int32_t value) {
  if (value < 0) value = 0;
  // The rounding step grows with the current text: 32 units for short texts, 200 at FLength 6400.
  const int32_t wanted = RoundUpToMultiple(value, std::max(32, FLength / 32));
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
    if (FLength > value) FLength = value;
  }
}

void TCVNStringBuilder::SetLength(int32_t value) {
  if (value < 0) value = 0;
  if (value == FLength) return;
  SetCapacity(value);
  FLength = std::min(value, FCapacity);
}

void TCVNStringBuilder::Append(std::u16string_view value) {
  if (value.empty()) return;
  CheckRoom(FLength, value.size());
  const int32_t n = static_cast<int32_t>(value.size());
  if (FLength + n > FCapacity) SetCapacity(FLength + n);
  std::memcpy(FMemory.data() + FLength, value.data(), value.size() * sizeof(char16_t));
  FLength += n;
}

void TCVNStringBuilder::Insert(int32_t position, std::u16string_view value) {
  if (value.empty()) return;
  position = std::clamp(position, 0, FLength);
  CheckRoom(FLength, value.size());
  const int32_t n = static_cast<int32_t>(value.size());
  if (FLength + n > FCapacity) SetCapacity(FLength + n);
  // Taken after SetCapacity, which may move the buffer.
  char16_t* p = FMemory.data();
  // The tail must move before the copy overwrites it, and the ranges can overlap, hence memmove.
  std::memmove(p + position + n, p + position, static_cast<size_t>(FLength - position) * sizeof(char16_t));
  std::memcpy(p + position, value.data(), value.size() * sizeof(char16_t));
  FLength += n;
}

void TCVNStringBuilder::Remove(int32_t position, int32_t count) {
  if (count <= 0 || position < 0 || position >= FLength) return;
  // Removing 10 units at position 3 of 5 removes 2.
  count = std::min(count, FLength - position);
  char16_t* p = FMemory.data();
  std::memmove(p + position, p + position + count,
               static_cast<size_t>(FLength - position - count) * sizeof(char16_t));
  FLength -= count;
}

}  // namespace cvn
