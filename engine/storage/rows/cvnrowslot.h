#pragma once
// The bytes of one column slot, the unit from which row buffers and index keys
// are built. A slot is a presence flag byte followed by the value:
//
//   byte 0   1 = a value is present, anything else = NULL
//   Boolean  1 byte, 0 or 1           SmallInt  i16
//   Integer, Date (day number), Time (ms of the day), year-month interval  i32
//   BigInt, Timestamp (ms), day-time interval  i64      Float  IEEE double
//   Decimal  i64, the value times 10000
//   Char / Byte, variable   u16 count, then that many characters or bytes
//   Char / Byte, fixed or GUID  exactly Length characters (blank-padded) or
//                               bytes (zero-padded)
//   BLOB / CLOB  i32 first block of the chain, i32 stored size
//
// All numbers little-endian; characters are 8-bit (ANSI database) or UTF-16LE
// (Unicode database). These layouts are part of the table and index files and
// must not change. The slot may sit at any offset, so nothing here reads
// through a typed pointer.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/foundation/base/cvntype.h"

namespace cvn {

// What the codec needs to know of a slot: the column's type, sub-type, defined
// length and the character size of the buffer (1 or 2).
struct TCVNSlotShape {
  int32_t DataType = 0;
  int32_t SubType = 0;
  int32_t Length = 0;
  int32_t CharSize = 1;

  bool IsCounted() const noexcept {
    return (DataType == CVN_TYPE_CHAR || DataType == CVN_TYPE_BYTE) && SubType != CVN_SUBTYPE_FIXED &&
           SubType != CVN_SUBTYPE_GUID;
  }
  bool IsFixed() const noexcept {
    return (DataType == CVN_TYPE_CHAR || DataType == CVN_TYPE_BYTE) && !IsCounted();
  }
  // Bytes per unit of a Char or Byte slot.
  int32_t UnitSize() const noexcept { return DataType == CVN_TYPE_CHAR ? CharSize : 1; }
};

inline constexpr uint8_t CVN_SLOT_PRESENT = 1;

// The value bytes of a small-integer, integer, big-integer, date, time,
// timestamp or float slot, a copy of which is the value (0 for any other
// type: a decimal rounds to its column's scale, a Boolean stores only 0 or 1,
// text and bytes are counted or padded).
inline int32_t SlotNumberSize(int32_t dataType) noexcept {
  switch (dataType) {
    case CVN_TYPE_SMALLINT:
      return 2;
    case CVN_TYPE_INTEGER:
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME:
      return 4;
    case CVN_TYPE_BIGINT:
    case CVN_TYPE_TIMESTAMP:
    case CVN_TYPE_FLOAT:
      return 8;
    default:
      return 0;
  }
}

inline bool SlotNull(const uint8_t* slot) noexcept { return slot[0] != CVN_SLOT_PRESENT; }
inline void SetSlotNull(uint8_t* slot, bool null) noexcept { slot[0] = null ? 0 : CVN_SLOT_PRESENT; }

template <typename T>
T ReadSlotScalar(const uint8_t* slot, int32_t offset = 0) noexcept {
  T item;
  std::memcpy(&item, slot + 1 + offset, sizeof(T));
  return item;
}

template <typename T>
void WriteSlotScalar(uint8_t* slot, T item, int32_t offset = 0) noexcept {
  std::memcpy(slot + 1 + offset, &item, sizeof(T));
}

// The characters or bytes a Char or Byte slot holds. A stored count above the
// defined length (bytes from a damaged file) is cut to what the slot can hold.
// Inline: every read of a text column's value asks for it.
inline int32_t SlotUnitCount(const uint8_t* slot, const TCVNSlotShape& shape) noexcept {
  const int32_t length = shape.Length > 0 ? shape.Length : 0;
  if (shape.IsFixed()) return length;
  if (!shape.IsCounted()) return 0;
  const int32_t stored = ReadSlotScalar<uint16_t>(slot);
  return stored < length ? stored : length;
}
inline const uint8_t* SlotUnits(const uint8_t* slot, const TCVNSlotShape& shape) noexcept {
  return slot + (shape.IsCounted() ? 3 : 1);
}
inline int32_t SlotByteCount(const uint8_t* slot, const TCVNSlotShape& shape) noexcept {
  return SlotUnitCount(slot, shape) * shape.UnitSize();
}

// Stores Count units (of the shape's unit size) into a Char or Byte slot: a
// counted slot takes min(Count, Length) after its count, a fixed slot exactly
// Length, padded with blanks (Char) or zero bytes (Byte). The flag is not
// touched. Units may overlap the slot.
void WriteSlotUnits(uint8_t* slot, const TCVNSlotShape& shape, const void* units, int32_t count);

// UTF-16 units at Bytes as a view: of the bytes themselves when they are
// aligned for char16_t, else of Copy, which takes them (valid until the next call).
std::u16string_view UnicodeView(const uint8_t* bytes, size_t unitCount, std::u16string& copy);

// The BLOB reference of a BLOB or CLOB slot.
inline int32_t SlotBlobBlockNumber(const uint8_t* slot) noexcept { return ReadSlotScalar<int32_t>(slot); }
inline int32_t SlotBlobSize(const uint8_t* slot) noexcept { return ReadSlotScalar<int32_t>(slot, 4); }

}  // namespace cvn
