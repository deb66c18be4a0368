#include "engine/storage/files/cvnfilestream.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace cvn {

namespace {

constexpr int64_t kMaxPosition = std::numeric_limits<int32_t>::max();

int64_t ClampPosition(int64_t Value) noexcept { return std::clamp<int64_t>(Value, 0, kMaxPosition); }

// Base + Offset without overflow, kept within 0..2^31-1 (Base is never negative).
int64_t OffsetPosition(int64_t Base, int64_t Offset) noexcept {
  if (Offset > 0 && Base > kMaxPosition - Offset) return kMaxPosition;
  return ClampPosition(Base + Offset);
}

void CheckArrayRange(size_t Size, int32_t Offset, int32_t Count) {
  if (Offset < 0 || static_cast<size_t>(Offset) + static_cast<size_t>(Count) > Size) {
    throw std::out_of_range("Stream read or write lies outside the byte array");
  }
}

}  // namespace

TCVNFileStream::~TCVNFileStream() { FFileObject.FileManager().CloseFile(FFileObject); }

void TCVNFileStream::SetSize(int64_t Value) {
  if (Value < 0) Value = 0;
  FFileObject.SetFileSize(Value);
  if (FPosition > Value) FPosition = Value;
}

int64_t TCVNFileStream::Seek(int64_t Offset, TCVNStreamOrigin Origin) {
  switch (Origin) {
    case orBeginning:
      FPosition = ClampPosition(Offset);
      break;
    case orCurrent:
      FPosition = OffsetPosition(FPosition, Offset);
      break;
    case orEnd:
      FPosition = OffsetPosition(FFileObject.FileSize(), Offset);
      break;
  }
  return FPosition;
}

int32_t TCVNFileStream::Read(void* Buffer, int32_t Count) {
  const int32_t result = FFileObject.Read(FPosition, Count, Buffer);
  if (result > 0) FPosition = ClampPosition(FPosition + result);
  return result;
}

int32_t TCVNFileStream::Read(std::vector<uint8_t>& Buffer, int32_t Offset, int32_t Count) {
  if (Count <= 0) return 0;
  CheckArrayRange(Buffer.size(), Offset, Count);
  return Read(Buffer.data() + Offset, Count);
}

int32_t TCVNFileStream::Write(const void* Buffer, int32_t Count) {
  // A write may not carry the position past 2^31-1.
  if (Count > 0 && FPosition > kMaxPosition - Count) return -1;
  const int32_t result = FFileObject.Write(FPosition, Count, Buffer);
  if (result > 0) FPosition += result;
  return result;
}

int32_t TCVNFileStream::Write(const std::vector<uint8_t>& Buffer, int32_t Offset, int32_t Count) {
  if (Count <= 0) return Count;
  CheckArrayRange(Buffer.size(), Offset, Count);
  return Write(Buffer.data() + Offset, Count);
}

}  // namespace cvn
