#pragma once
// A stored row header's 32-bit fields read straight from its bytes
// (little-endian, as the stream writes them; see cvnrowsetfile.h): the
// paths that take every row a walk visits read them so, not through a
// stream call each.

#include <cstdint>

namespace cvn {

inline int32_t RowHeaderField(const uint8_t* bytes, int32_t offset) noexcept {
  return static_cast<int32_t>(uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 |
                              uint32_t{bytes[offset + 2]} << 16 | uint32_t{bytes[offset + 3]} << 24);
}

}  // namespace cvn
