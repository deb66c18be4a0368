#pragma once
// A stored row header's 32-bit fields read straight from its bytes
// (little-endian, as the stream writes them; see cvnrowsetfile.h): the
// paths that take every row a walk visits read them so, not through a
// stream call each.

#include <cstdint>

namespace cvn {

// Where a row block's fields start (after the block's next free number).
inline constexpr int32_t kRowHeaderStatus = 4;
inline constexpr int32_t kRowHeaderVersion = 5;
inline constexpr int32_t kRowHeaderUpdateCounter = 9;
inline constexpr int32_t kRowHeaderInternalCounter = 13;

inline int32_t RowHeaderField(const uint8_t* bytes, int32_t offset) noexcept {
  return static_cast<int32_t>(uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 |
                              uint32_t{bytes[offset + 2]} << 16 | uint32_t{bytes[offset + 3]} << 24);
}

}  // namespace cvn
