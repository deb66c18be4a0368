/*
 * Keeps one caller's 64-bit position over a file object that other streams may share. Reads and
 * writes hand that position to the file object and then advance it by the bytes reported moved.
 * The array overloads check their range first and then go through the pointer overloads.
 */
#include "engine/storage/files/cvnfilestream.h"

#include <limits>
#include <stdexcept>

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/value/cvntextform.h"

namespace cvn {

namespace {

constexpr int64_t kMaxPosition = std::numeric_limits<int64_t>::max();

void CheckArrayRange(size_t size, int32_t offset, int32_t count) {
  // Callers have already turned away counts of 0 or less, so the cast cannot wrap. With size 10,
  // offset 8 and count 3, 11 > 10 throws.
  if (offset < 0 || static_cast<size_t>(offset) + static_cast<size_t>(count) > size) {
    throw std::out_of_range("Stream read or write lies outside the byte array");
  }
}

}  // namespace

// Passes just the address and the stored serial, since a manager's Reset may have freed the file
// object already.
TCVNFileStream::~TCVNFileStream() { FFileManager.CloseFile(&FFileObject, FFileSerial); }

void TCVNFileStream::SetSize(int64_t value) {
  if (value < 0) value = 0;
  FFileObject.SetFileSize(value);
  // Runs after the resize, so a raised error leaves the position alone.
  if (FPosition > value) FPosition = value;
}

int64_t TCVNFileStream::Seek(int64_t offset, TCVNStreamOrigin origin) {
  int64_t base = 0;
  if (origin == orCurrent) base = FPosition;
  if (origin == orEnd) base = FFileObject.FileSize();
  // Base is never negative, so only a positive offset can overflow.
  if (offset > 0 && base > kMaxPosition - offset) {
    FFileManager.RaiseFileManagerError(
        FormatStr(u"Cannot seek past the largest position of the file %s", {FFileObject.FileName()}));
  }
  const int64_t position = base + offset;
  // From position 10, an offset of -15 gives -5 and raises before FPosition changes.
  if (position < 0) {
    FFileManager.RaiseFileManagerError(FormatStr(u"Cannot seek to the position %s of the file %s",
                                                 {LargeIntToString(position), FFileObject.FileName()}));
  }
  FPosition = position;
  return FPosition;
}

int32_t TCVNFileStream::Read(void* buffer, int32_t count) {
  const int32_t result = FFileObject.Read(FPosition, count, buffer);
  // A result of -1 must not be added to the position.
  if (result > 0) FPosition += result;
  return result;
}

int32_t TCVNFileStream::ReadLone(void* buffer, int32_t count) {
  const int32_t result = FFileObject.ReadLone(FPosition, count, buffer);
  if (result > 0) FPosition += result;
  return result;
}

int32_t TCVNFileStream::Read(std::vector<uint8_t>& buffer, int32_t offset, int32_t count) {
  if (count <= 0) return 0;
  CheckArrayRange(buffer.size(), offset, count);
  return Read(buffer.data() + offset, count);
}

// Three bytes below the largest position, a count of 3 goes through and 4 answers -1.
int32_t TCVNFileStream::Write(const void* buffer, int32_t count) {
  // A write may not carry the position past the largest 64-bit position.
  if (count > 0 && FPosition > kMaxPosition - count) return -1;
  const int32_t result = FFileObject.Write(FPosition, count, buffer);
  if (result > 0) FPosition += result;
  return result;
}

int32_t TCVNFileStream::Write(const std::vector<uint8_t>& buffer, int32_t offset, int32_t count) {
  if (count <= 0) return count;
  CheckArrayRange(buffer.size(), offset, count);
  // Can still answer -1 after a valid range check.
  return Write(buffer.data() + offset, count);
}

}  // namespace cvn
