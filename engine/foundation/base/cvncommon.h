#pragma once
// Root classes of the engine and the small helpers every layer uses: every
// engine class descends from TCVNBaseObject; objects addressed by number
// (sessions, statements, cursors, ...) descend from TCVNHandleObject, whose
// Handle a handle table hands out. Also the abort exception, interlocked
// 32-bit operations, byte-array comparison and zeroing, rounding up to a
// multiple, and the CRC-32 of a string.

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "engine/foundation/base/cvntype.h"

namespace cvn {

class TCVNBaseObject {
 public:
  TCVNBaseObject() = default;
  virtual ~TCVNBaseObject() = default;
  TCVNBaseObject(const TCVNBaseObject&) = default;
  TCVNBaseObject& operator=(const TCVNBaseObject&) = default;
};

class TCVNHandleObject : public TCVNBaseObject {
 public:
  int32_t Handle() const noexcept { return FHandle; }
  void SetHandle(int32_t handle) noexcept { FHandle = handle; }

 private:
  int32_t FHandle = 0;  // 0 while the object is in no handle table
};

// Stops a running operation without counting as an engine error: the client
// components turn it into a silent abort instead of reporting it. Deliberately
// not an ECVNException.
class ECVNAbortException : public std::exception {
 public:
  explicit ECVNAbortException(std::u16string msg);

  const std::u16string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FWhat.c_str(); }

 private:
  std::u16string FMessage;
  std::string FWhat;
};

[[noreturn]] void RaiseAbort(const std::u16string& msg);

// ---- Interlocked operations (full barriers) ------------------------------------------

// If target = comparand then target := newValue; returns the value target had before.
inline int32_t InterlockedCompareExchangeValue(std::atomic<int32_t>& target, int32_t newValue,
                                               int32_t comparand) noexcept {
  target.compare_exchange_strong(comparand, newValue);
  return comparand;  // holds the previous value whether or not the exchange happened
}
// Adds 1 and returns the new value.
inline int32_t InterlockedIncrementValue(std::atomic<int32_t>& target) noexcept {
  return target.fetch_add(1) + 1;
}
// Subtracts 1 and returns the new value.
inline int32_t InterlockedDecrementValue(std::atomic<int32_t>& target) noexcept {
  return target.fetch_sub(1) - 1;
}

// ---- Byte arrays ------------------------------------------------------------------------

inline int32_t BytesLength(const TCVNBytes& bytes) noexcept { return static_cast<int32_t>(bytes.size()); }

// Three-way compare of unsigned bytes up to the shorter length; with an equal
// common part the longer buffer is greater. Returns -1, 0 or 1. A negative
// length counts as 0.
int CompareBytes(const void* buffer1, int32_t length1, const void* buffer2, int32_t length2) noexcept;
int CompareByteArrays(const TCVNBytes& bytes1, const TCVNBytes& bytes2) noexcept;

// Copies count bytes from source + sourceOffset into dest at destOffset; nothing
// when count <= 0 or dest is empty. A range outside dest throws std::out_of_range.
void MoveToBytes(const void* source, int32_t sourceOffset, TCVNBytes& dest, int32_t count,
                 int32_t destOffset);

// Zero-fill count entries from index; nothing when count <= 0 or the array is
// empty. A range outside the array throws std::out_of_range.
void ZeroBytes(TCVNBytes& bytes, int32_t index, int32_t count);
void ZeroWords(TCVNWords& words, int32_t index, int32_t count);
void ZeroLongWords(TCVNLongWords& longWords, int32_t index, int32_t count);

// value when it is a multiple of `multiple`, else (value div multiple) *
// multiple + multiple, the division truncating toward zero. multiple 0 throws
// std::invalid_argument; a result beyond 32 bits raises error 1011 (out of range).
int32_t RoundUpToMultiple(int32_t value, int32_t multiple);

// The engine's CRC-32 (CalculateCRC32) over the UTF-16LE bytes of text, two
// bytes per code unit, low byte first; 0xFFFFFFFF for empty text. The key of
// the prepared-statement cache.
uint32_t CalculateStringCRC32(std::u16string_view text) noexcept;

}  // namespace cvn
