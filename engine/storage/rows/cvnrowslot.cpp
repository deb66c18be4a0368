#include "engine/storage/rows/cvnrowslot.h"

#include <algorithm>

namespace cvn {

void WriteSlotUnits(uint8_t* slot, const TCVNSlotShape& shape, const void* units, int32_t count) {
  const int32_t unit = shape.UnitSize();
  // A counted slot cannot say more than its 16-bit count holds.
  const int32_t length = shape.IsCounted() ? std::clamp(shape.Length, 0, 0xFFFF) : std::max(shape.Length, 0);
  const int32_t stored = std::clamp(count, 0, length);
  uint8_t* target = const_cast<uint8_t*>(SlotUnits(slot, shape));
  // The source may be a view of this very slot (a value assigned from itself).
  if (stored > 0) std::memmove(target, units, static_cast<size_t>(stored) * unit);
  if (shape.IsCounted()) {
    WriteSlotScalar<uint16_t>(slot, static_cast<uint16_t>(stored));
    return;
  }
  uint8_t* pad = target + static_cast<size_t>(stored) * unit;
  const size_t padBytes = static_cast<size_t>(length - stored) * unit;
  if (shape.DataType != CVN_TYPE_CHAR) {
    std::memset(pad, 0, padBytes);
    return;
  }
  for (size_t i = 0; i < padBytes; ++i) pad[i] = (i % unit) == 0 ? uint8_t{' '} : uint8_t{0};
}

std::u16string_view UnicodeView(const uint8_t* bytes, size_t unitCount, std::u16string& copy) {
  if (unitCount == 0) return {};
  if (reinterpret_cast<uintptr_t>(bytes) % alignof(char16_t) == 0)
    return {reinterpret_cast<const char16_t*>(bytes), unitCount};
  copy.resize(unitCount);
  std::memcpy(copy.data(), bytes, unitCount * 2);
  return copy;
}

}  // namespace cvn
