#pragma once
// TCVNRawBytes: a byte vector whose resize leaves the new bytes as they are,
// for buffers the caller fills whole right after growing them (file reads,
// records laid out in place): zeroing them first would be wasted work.

#include <cstdint>
#include <memory>
#include <vector>

namespace cvn {

// Constructs a byte without a value as nothing; with one, as that value.
struct TCVNRawByteAllocator : std::allocator<uint8_t> {
  template <typename TOther>
  struct rebind {
    using other = TCVNRawByteAllocator;
  };
  void construct(uint8_t* place) noexcept { (void)place; }
  void construct(uint8_t* place, uint8_t value) noexcept { *place = value; }
};
using TCVNRawBytes = std::vector<uint8_t, TCVNRawByteAllocator>;

}  // namespace cvn
