/*
 * Implements the abort exception, unsigned byte comparison, range-checked copying and zeroing,
 * rounding to a multiple and the string checksum. The helpers share no state between calls.
 * Copying and zeroing return first when there is nothing to do, then check the target range before
 * the first write, so a rejected call leaves the array unchanged.
 */
#include "engine/foundation/base/cvncommon.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnnumeric.h"
#include "engine/foundation/base/cvntype.h"

namespace cvn {

namespace {

// Checks that [index, index + count) lies inside an array of `size` entries.
void CheckRange(size_t size, int32_t index, int32_t count, const char* what) {
  // Both operands are widened to 64 bits, so index 2147483647 with count 1 gives 2147483648
  // instead of overflowing. The count must be positive here, which both callers ensure by
  // returning first on count <= 0.
  if (index < 0 || static_cast<uint64_t>(index) + static_cast<uint64_t>(count) > size)
    throw std::out_of_range(std::string(what) + ": range outside the array");
}

template <typename Array>
void ZeroEntries(Array& array, int32_t index, int32_t count, const char* what) {
  if (count <= 0 || array.empty()) return;
  CheckRange(array.size(), index, count, what);
  std::fill_n(array.begin() + index, count, 0);
}

}  // namespace

// FWhat is converted from FMessage because msg has already been moved from; this relies on
// FMessage being declared before FWhat.
ECVNAbortException::ECVNAbortException(std::u16string msg)
    : FMessage(std::move(msg)), FWhat(Utf16ToUtf8(FMessage)) {}

void RaiseAbort(const std::u16string& msg) { throw ECVNAbortException(msg); }

int CompareBytes(const void* buffer1, int32_t length1, const void* buffer2, int32_t length2) noexcept {
  const size_t len1 = length1 > 0 ? static_cast<size_t>(length1) : 0;
  const size_t len2 = length2 > 0 ? static_cast<size_t>(length2) : 0;
  const size_t common = std::min(len1, len2);
  // With a common length of 0 neither buffer is read, so a null pointer may come with length 0.
  if (common > 0) {
    // memcmp compares as unsigned char.
    const int c = std::memcmp(buffer1, buffer2, common);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return len1 == len2 ? 0 : (len1 < len2 ? -1 : 1);
}

int CompareByteArrays(const TCVNBytes& bytes1, const TCVNBytes& bytes2) noexcept {
  return CompareBytes(bytes1.data(), BytesLength(bytes1), bytes2.data(), BytesLength(bytes2));
}

void MoveToBytes(const void* source, int32_t sourceOffset, TCVNBytes& dest, int32_t count,
                 int32_t destOffset) {
  if (count <= 0 || dest.empty()) return;
  CheckRange(dest.size(), destOffset, count, "MoveToBytes");
  // memmove stays correct when source lies inside dest. Only dest is range-checked; the caller
  // vouches for the source bytes.
  std::memmove(dest.data() + destOffset, static_cast<const uint8_t*>(source) + sourceOffset,
               static_cast<size_t>(count));
}

void ZeroBytes(TCVNBytes& bytes, int32_t index, int32_t count) {
  ZeroEntries(bytes, index, count, "ZeroBytes");
}
void ZeroWords(TCVNWords& words, int32_t index, int32_t count) {
  ZeroEntries(words, index, count, "ZeroWords");
}
void ZeroLongWords(TCVNLongWords& longWords, int32_t index, int32_t count) {
  ZeroEntries(longWords, index, count, "ZeroLongWords");
}

int32_t RoundUpToMultiple(int32_t value, int32_t multiple) {
  if (multiple == 0) throw std::invalid_argument("RoundUpToMultiple: the multiple is 0");
  const int64_t v = value, m = multiple;
  if (v % m == 0) return value;
  // 10 with multiple 4 gives 10 / 4 * 4 + 4 = 12. In 64 bits, 2147483647 with multiple 2 reaches
  // 2147483648, which the next check rejects.
  const int64_t result = v / m * m + m;
  if (result > std::numeric_limits<int32_t>::max() || result < std::numeric_limits<int32_t>::min())
    RaiseValueRangeError(DataTypeName(CVN_TYPE_INTEGER, CVN_SUBTYPE_NONE));
  return static_cast<int32_t>(result);
}

uint32_t CalculateStringCRC32(std::u16string_view text) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    return CalculateCRC32(text.data(), text.size() * sizeof(char16_t));
  } else {
    // The running checksum is passed into each call, so the units chain in text order; U+0041 is
    // fed as 0x41, 0x00.
    uint32_t crc = CVN_CRC32_INITIAL;
    for (char16_t c : text) {
      const uint8_t le[2] = {static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>(c >> 8)};
      crc = CalculateCRC32(le, 2, crc);
    }
    return crc;
  }
}

}  // namespace cvn
