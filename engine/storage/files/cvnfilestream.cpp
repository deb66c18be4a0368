#include "engine/storage/files/cvnfilestream.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace cvn {

namespace {

constexpr int64_t kMaxPosition = std::numeric_limits<int32_t>::max();

int64_t ClampPosition(int64_t value) noexcept { return std::clamp<int64_t>(value, 0, kMaxPosition); }

// Base + Offset without overflow, kept within 0..2^31-1 (Base is never negative).
int64_t OffsetPosition(int64_t base, int64_t offset) noexcept {
  if (offset > 0 && base > kMaxPosition - offset) return kMaxPosition;
  return ClampPosition(base + offset);
}

void CheckArrayRange(size_t size, int32_t offset, int32_t count) {
  if (offset < 0 || static_cast<size_t>(offset) + static_cast<size_t>(count) > size) {
    throw std::out_of_range("Stream read or write lies outside the byte array");
  }
}

}  // namespace

TCVNFileStream::~TCVNFileStream() { FFileObject.FileManager().CloseFile(FFileObject); }

void TCVNFileStream::SetSize(int64_t value) {
  if (value < 0) value = 0;
  FFileObject.SetFileSize(value);
  if (FPosition > value) FPosition = value;
}

int64_t TCVNFileStream::Seek(int64_t offset, TCVNStreamOrigin origin) {
  switch (origin) {
    case orBeginning:
      FPosition = ClampPosition(offset);
      break;
    case orCurrent:
      FPosition = OffsetPosition(FPosition, offset);
      break;
    case orEnd:
      FPosition = OffsetPosition(FFileObject.FileSize(), offset);
      break;
  }
  return FPosition;
}

int32_t TCVNFileStream::Read(void* buffer, int32_t count) {
  const int32_t result = FFileObject.Read(FPosition, count, buffer);
  if (result > 0) FPosition = ClampPosition(FPosition + result);
  return result;
}

int32_t TCVNFileStream::Read(std::vector<uint8_t>& buffer, int32_t offset, int32_t count) {
  if (count <= 0) return 0;
  CheckArrayRange(buffer.size(), offset, count);
  return Read(buffer.data() + offset, count);
}

int32_t TCVNFileStream::Write(const void* buffer, int32_t count) {
  // A write may not carry the position past 2^31-1.
  if (count > 0 && FPosition > kMaxPosition - count) return -1;
  const int32_t result = FFileObject.Write(FPosition, count, buffer);
  if (result > 0) FPosition += result;
  return result;
}

int32_t TCVNFileStream::Write(const std::vector<uint8_t>& buffer, int32_t offset, int32_t count) {
  if (count <= 0) return count;
  CheckArrayRange(buffer.size(), offset, count);
  return Write(buffer.data() + offset, count);
}

}  // namespace cvn
