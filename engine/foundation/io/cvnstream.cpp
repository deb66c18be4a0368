// TCVNStream's generic operations and the buffer, position and block handling
// of TCVNMemoryStream. Its typed items are in cvnstreamitems.cpp.

#include "engine/foundation/io/cvnstream.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "engine/foundation/io/cvnblowfish.h"
#include "engine/foundation/io/cvndigest.h"

namespace cvn {

// The base class is initialised before FReason, so it gets its copy of the reason before the move
// empties the parameter.
ECVNCorruptData::ECVNCorruptData(std::u16string reason)
    : ECVNException(TCVNErrorTemplate::Corrupt, {u"stream", u"data", reason}), FReason(std::move(reason)) {}

ECVNException ECVNCorruptData::AsCorruptFile(std::u16string_view typeWord, std::u16string_view name) const {
  return ECVNException(TCVNErrorTemplate::Corrupt, {typeWord, name, FReason});
}

namespace {

constexpr int64_t kMaxStreamSize = std::numeric_limits<int32_t>::max();
constexpr int32_t kCopyChunk = 65536;

// The engine's CRC-32 register is zlib's checksum without the final complement.
uint32_t CrcRegister(uLong zlibCrc) { return uint32_t(zlibCrc) ^ 0xFFFFFFFFu; }

// Value rounded up to a multiple of Multiple (> 0), in 64 bits so that a size
// near 2^31 cannot overflow.
int64_t RoundUp(int64_t value, int64_t multiple) {
  if (value % multiple == 0) return value;
  // With a multiple of 8, 13 becomes 1 * 8 + 8 = 16, while 16 is returned unchanged above.
  return (value / multiple) * multiple + multiple;
}

int32_t ClipToStream(int64_t value) { return int32_t(std::clamp<int64_t>(value, 0, kMaxStreamSize)); }

// Restores a stream position when it goes out of scope.
class PositionKeeper {
 public:
  explicit PositionKeeper(TCVNStream& stream) : FStream(stream), FPosition(stream.Position()) {}
  ~PositionKeeper() {
    // SetPosition may throw, and an exception that leaves a destructor ends the program, so a
    // failed restore is dropped.
    try {
      FStream.SetPosition(FPosition);
    } catch (...) {
    }
  }

 private:
  TCVNStream& FStream;
  int64_t FPosition;
};

}  // namespace

// ---- TCVNStream ----

uint32_t TCVNStream::CalculateCRC32(int64_t count) {
  const int64_t size = Size();
  // A negative count also means the whole stream, not just 0.
  if (count <= 0 || count > size) count = size;
  // The keeper must be made before the rewind below, or it would remember position 0 instead of
  // the caller's.
  PositionKeeper keeper(*this);
  SetPosition(0);
  // At least one byte is allocated, so the buffer is never empty even for an empty stream, whose
  // result is the start register 0xFFFFFFFF.
  std::vector<uint8_t> chunk(size_t(std::min<int64_t>(std::max<int64_t>(count, 1), kCopyChunk)));
  uLong crc = crc32_z(0, nullptr, 0);
  int64_t done = 0;
  while (done < count) {
    const int32_t got = Read(chunk.data(), int32_t(std::min<int64_t>(kCopyChunk, count - done)));
    // A stream that delivers less than its Size gives the CRC of the bytes actually read, and the
    // loop cannot spin forever.
    if (got <= 0) break;
    crc = crc32_z(crc, chunk.data(), size_t(got));
    done += got;
  }
  return CrcRegister(crc);
}

int32_t TCVNStream::ReadInteger(int32_t& value) {
  uint32_t v = 0;
  const int32_t got = ReadLongWord(v);
  value = int32_t(v);
  return got;
}

int32_t TCVNStream::ReadLongWord(uint32_t& value) {
  uint8_t b[4];
  const int32_t got = Read(b, 4);
  // The value is built by shifts, so the result does not depend on the machine's byte order: bytes
  // 01 02 00 00 give 1 + 2 * 256 = 513. After a short read the bytes that were got are still
  // consumed.
  value = got == 4 ? uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24 : 0;
  return got;
}

// The qualified call skips virtual dispatch, so an override of WriteLongWord is not reached from
// here; the bytes still go through the virtual Write.
int32_t TCVNStream::WriteInteger(int32_t value) { return TCVNStream::WriteLongWord(uint32_t(value)); }

int32_t TCVNStream::WriteLongWord(uint32_t value) {
  const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  return Write(b, 4);
}

int64_t TCVNStream::CopyFrom(TCVNStream& stream, int64_t count) {
  // Only a count of 0 rewinds the source; any other count starts at the source's current position.
  if (count == 0) {
    stream.SetPosition(0);
    count = stream.Size();
  }
  if (count <= 0) return 0;
  std::vector<uint8_t> buffer(size_t(std::min<int64_t>(count, kCopyChunk)));
  int64_t copied = 0;
  int64_t written = 0;
  while (copied < count) {
    // The loop is driven by the bytes read, while the result adds up what Write reports.
    const int32_t got =
        stream.Read(buffer.data(), int32_t(std::min<int64_t>(int64_t(buffer.size()), count - copied)));
    if (got <= 0) break;
    copied += got;
    written += Write(buffer.data(), got);
  }
  return written;
}

// ---- TCVNMemoryStream: buffer and positions ----

void TCVNMemoryStream::FreeDeleter::operator()(uint8_t* p) const noexcept { std::free(p); }

TCVNMemoryStream::TCVNMemoryStream(int32_t characterSet) : FCharacterSet(characterSet) {}

// Defined here because the unique_ptr member needs the complete TCVNBlowfish to delete it, and the
// header only declares that class.
TCVNMemoryStream::~TCVNMemoryStream() = default;

void TCVNMemoryStream::CheckOwnsMemory() const {
  if (!FOwnsMemory) throw std::logic_error("Cannot reallocate memory stream when stream does not own memory");
}

void TCVNMemoryStream::SetBlockSize(int32_t value) {
  if (value <= 0) throw std::invalid_argument("Memory stream block size must be positive");
  FBlockSize = value;
}

void TCVNMemoryStream::SetCapacity(int32_t value) {
  if (value < 0) value = 0;
  // Rounding 2147483647 up to blocks of 8 gives 2147483648, which no longer fits an int32_t, so
  // the result is capped at the stream limit.
  const int64_t newCapacity = std::min(RoundUp(value, FBlockSize), kMaxStreamSize);
  if (newCapacity <= 0) {
    // Nothing is allocated, so there is nothing to free and ownership need not be checked.
    if (FCapacity == 0 && FMemory == nullptr) {
      FSize = 0;
      return;
    }
    // Capacity 0 frees the block even when FShrinkAllowed is false; that flag only governs
    // shrinking to a smaller non-zero capacity.
    CheckOwnsMemory();
    FOwnedMemory.reset();
    FMemory = nullptr;
    FCapacity = 0;
    FSize = 0;
    return;
  }
  if (newCapacity > FCapacity) {
    CheckOwnsMemory();
    void* grown = std::realloc(FOwnedMemory.get(), size_t(newCapacity));
    // When realloc fails the old block is still valid and still held by FOwnedMemory, so the
    // stream is unchanged when this throws.
    if (grown == nullptr) throw std::bad_alloc();
    // After a successful realloc the old pointer is no longer valid, so it is released without
    // being freed before the new one is taken over.
    FOwnedMemory.release();
    FOwnedMemory.reset(static_cast<uint8_t*>(grown));
    FMemory = FOwnedMemory.get();
    // New bytes are zeroed because a size can grow over them without a write, and they would
    // otherwise read as leftover heap content. The old FCapacity is needed here, so it is updated
    // afterwards.
    std::memset(FMemory + FCapacity, 0, size_t(newCapacity - FCapacity));
    FCapacity = int32_t(newCapacity);
  } else if (newCapacity < FCapacity && FShrinkAllowed) {
    CheckOwnsMemory();
    void* shrunk = std::realloc(FOwnedMemory.get(), size_t(newCapacity));
    if (shrunk == nullptr) throw std::bad_alloc();
    FOwnedMemory.release();
    FOwnedMemory.reset(static_cast<uint8_t*>(shrunk));
    FMemory = FOwnedMemory.get();
    FCapacity = int32_t(newCapacity);
    // The size is cut to the requested value, not the rounded one: with blocks of 8 and a size of
    // 30, a shrink from 32 to 20 leaves capacity 24 and size 20.
    if (value < FSize) FSize = value;
  }
}

void TCVNMemoryStream::SetPosition(int64_t value) {
  FPosition = int32_t(std::clamp<int64_t>(value, 0, FSize));
}

void TCVNMemoryStream::SetSize(int64_t value) {
  // Growing within the memory a stream owns (every small write does) only
  // moves the end: the bytes there are zero or were written before, as
  // SetCapacity would leave them.
  if (value >= FSize && value <= FCapacity && FOwnsMemory && !FShrinkAllowed) {
    FSize = int32_t(value);
    return;
  }
  if (value < 0) value = 0;
  // This check must precede the casts to int32_t below, which would otherwise change the value.
  if (value > kMaxStreamSize) throw std::length_error("Memory stream cannot hold more than 2147483647 bytes");
  if (value != FSize) {
    // Borrowed memory can keep its size but not change it, so setting the current size again is
    // allowed.
    CheckOwnsMemory();
    // SetCapacity may leave FSize alone, so the size is set separately after it. A size of 0 frees
    // the owned block here, which EmptyKeepingMemory avoids.
    SetCapacity(int32_t(value));
    FSize = int32_t(value);
  }
  if (FPosition > FSize) FPosition = FSize;
}

void TCVNMemoryStream::EnsureSize(int32_t count) {
  if (count <= 0) return;
  // The sum is formed in 64 bits because position plus count can exceed the int32_t range; SetSize
  // then refuses it. If Seek left the position past the end, the size grows over the gap as well.
  const int64_t end = int64_t(FPosition) + count;
  if (end > FSize) SetSize(end);
}

int64_t TCVNMemoryStream::Seek(int64_t offset, TCVNStreamOrigin origin) {
  int64_t base = 0;
  switch (origin) {
    case orBeginning:
      base = 0;
      break;
    case orCurrent:
      base = FPosition;
      break;
    case orEnd:
      base = FSize;
      break;
    default:
      throw std::invalid_argument("Unknown stream origin");
  }
  // Offsets near the 64-bit limits saturate instead of overflowing.
  offset = std::clamp<int64_t>(offset, -2 * kMaxStreamSize, 2 * kMaxStreamSize);
  // The clip is to the stream limit and not to FSize: in a stream of 10 bytes, orEnd with 5 gives
  // position 15, and writing 4 bytes there makes the size 19.
  FPosition = ClipToStream(base + offset);
  return FPosition;
}

int32_t TCVNMemoryStream::Read(void* buffer, int32_t count) {
  const int32_t n = std::min(count, Available());
  if (n <= 0) return 0;
  std::memcpy(buffer, FMemory + FPosition, size_t(n));
  FPosition += n;
  return n;
}

int32_t TCVNMemoryStream::Read(std::vector<uint8_t>& buffer, int32_t offset, int32_t count) {
  const int32_t n = std::min(count, Available());
  if (n <= 0) return 0;
  // The check uses the bytes that will really be read: asking for 100 with 10 left needs room for
  // only 10.
  if (offset < 0 || size_t(offset) + size_t(n) > buffer.size()) {
    throw std::out_of_range("Stream read lies outside the byte array");
  }
  return Read(buffer.data() + offset, n);
}

int32_t TCVNMemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  // Growing may move the block, so FMemory may be used only after this call.
  EnsureSize(count);
  // A null buffer leaves the bytes as they are but still advances, which reserves room to be
  // filled in later.
  if (buffer != nullptr) std::memcpy(FMemory + FPosition, buffer, size_t(count));
  FPosition += count;
  return count;
}

int32_t TCVNMemoryStream::Write(const std::vector<uint8_t>& buffer, int32_t offset, int32_t count) {
  if (count <= 0) return 0;
  // An empty array only reserves the room, as it always has; a non-empty one
  // must hold the bytes asked for.
  if (buffer.empty()) return Write(nullptr, count);
  if (offset < 0 || size_t(offset) + size_t(count) > buffer.size()) {
    throw std::out_of_range("Stream write lies outside the byte array");
  }
  return Write(buffer.data() + offset, count);
}

uint32_t TCVNMemoryStream::CalculateCRC32(int64_t count) {
  // The bytes are summed directly in memory, so the position is neither used nor moved, unlike in
  // the base version.
  if (count <= 0 || count > FSize) count = FSize;
  uLong crc = crc32_z(0, nullptr, 0);
  if (count > 0) crc = crc32_z(crc, FMemory, size_t(count));
  return CrcRegister(crc);
}

// ---- TCVNMemoryStream: whole-buffer operations ----

void TCVNMemoryStream::SetMemory(uint8_t* memory, int32_t size) {
  if (size < 0 || (memory == nullptr && size > 0))
    throw std::invalid_argument("Invalid memory for a memory stream");
  // Owned memory is freed; every field it set is set anew below.
  FOwnedMemory.reset();
  // Nothing here sets this flag back to true, so from now on a write past Size raises
  // std::logic_error instead of growing.
  FOwnsMemory = false;
  FMemory = memory;
  FCapacity = size;
  FSize = size;
  FPosition = 0;
}

void TCVNMemoryStream::EmptyKeepingMemory() noexcept {
  if (FOwnsMemory) {
    // The whole capacity is cleared, not just the size, because SetSize grows within the capacity
    // without zeroing anything.
    if (FMemory != nullptr && FCapacity > 0) std::memset(FMemory, 0, size_t(FCapacity));
    FSize = 0;
  }
  FPosition = 0;
}

void TCVNMemoryStream::Clear(int32_t count) {
  const int32_t n = count == 0 ? Available() : std::min(count, Available());
  if (n <= 0) return;
  std::memset(FMemory + FPosition, 0, size_t(n));
  FPosition += n;
}

void TCVNMemoryStream::MoveTo(TCVNMemoryStream& destination, int32_t count) {
  const int32_t n = count == 0 ? Available() : std::min(count, Available());
  if (n <= 0) return;
  // The destination's room is counted from its position to its current size; it is not grown.
  if (destination.Available() < n) throw std::out_of_range("Destination memory stream is too small");
  // memmove allows both ranges to overlap, as they can when the destination is this same stream.
  std::memmove(destination.FMemory + destination.FPosition, FMemory + FPosition, size_t(n));
}

void TCVNMemoryStream::InsertSpace(int32_t count, int32_t usedSize) {
  if (count <= 0) return;
  if (usedSize < 0 || int64_t(usedSize) + count > FSize) {
    throw std::out_of_range("Inserted space does not fit in the memory stream");
  }
  // The size and position stay, and the gap keeps its old bytes: at position 2, count 3 and
  // usedSize 6 move bytes 2..5 to 5..8. At or past usedSize there is nothing to shift.
  if (FPosition < usedSize) {
    std::memmove(FMemory + FPosition + count, FMemory + FPosition, size_t(usedSize - FPosition));
  }
}

void TCVNMemoryStream::DeleteSpace(int32_t count, int32_t usedSize) {
  if (count <= 0) return;
  if (usedSize < 0 || usedSize > FSize)
    throw std::out_of_range("Deleted space lies outside the memory stream");
  // With usedSize 10, position 2 and count 3, 10 - 2 - 3 = 5 bytes move from 5..9 to 2..6, and
  // bytes 7..9 are then zeroed.
  const int64_t moved = int64_t(usedSize) - FPosition - count;
  if (moved > 0) std::memmove(FMemory + FPosition, FMemory + FPosition + count, size_t(moved));
  // A count reaching beyond usedSize moves nothing and must not zero bytes before the position,
  // hence the maximum: count 20 in that example zeroes 2..9.
  const int64_t zeroFrom = std::max<int64_t>(FPosition, int64_t(usedSize) - count);
  if (zeroFrom < usedSize) std::memset(FMemory + zeroFrom, 0, size_t(usedSize - zeroFrom));
}

void TCVNMemoryStream::MoveSpace(int32_t count, int32_t movePos) {
  if (count <= 0) return;
  if (movePos < 0 || int64_t(FPosition) + count > FSize || int64_t(movePos) + count > FSize) {
    throw std::out_of_range("Moved space lies outside the memory stream");
  }
  std::memmove(FMemory + movePos, FMemory + FPosition, size_t(count));
}

int32_t TCVNMemoryStream::CopyToStream(TCVNStream& stream, int32_t count) {
  const int32_t n = count == 0 ? Available() : std::min(count, Available());
  if (n <= 0) return 0;
  // The other stream's result is clamped so that the position cannot go backwards or pass the
  // bytes offered.
  const int32_t written = std::clamp(stream.Write(FMemory + FPosition, n), 0, n);
  FPosition += written;
  return written;
}

int32_t TCVNMemoryStream::SaveToStream(TCVNStream& stream, int32_t count) {
  const int32_t n = count == 0 ? FSize : std::min(count, FSize);
  if (n <= 0) return 0;
  return stream.Write(FMemory, n);
}

int32_t TCVNMemoryStream::CopyFromStream(TCVNStream& stream, int32_t count) {
  int64_t n = count;
  if (count == 0) n = std::min<int64_t>(stream.Size() - stream.Position(), Available());
  // Data is read straight into FMemory, so the count must be limited to the room up to FSize. A
  // source standing past its end makes the count negative, and the next line returns 0.
  n = std::min<int64_t>(n, Available());  // never grows this stream
  if (n <= 0) return 0;
  const int32_t got = std::clamp(stream.Read(FMemory + FPosition, int32_t(n)), 0, int32_t(n));
  FPosition += got;
  return got;
}

int32_t TCVNMemoryStream::LoadFromStream(TCVNStream& stream, int32_t count) {
  int64_t n = count;
  if (count == 0) {
    stream.SetPosition(0);
    n = stream.Size();
  }
  if (n <= 0) return 0;
  // A smaller load does not shrink the stream, so bytes after the loaded ones keep their old
  // content. Counts above the stream limit make SetSize throw, so the casts below cannot overflow.
  if (n > FSize) SetSize(n);
  return std::clamp(stream.Read(FMemory, int32_t(n)), 0, int32_t(n));
}

// ---- TCVNMemoryStream: encryption ----

void TCVNMemoryStream::InitEncryption(const TCVNDigest& passwordDigest) {
  uint8_t key[16];
  passwordDigest.Write(key);
  // An existing cipher object is reused, so calling this again only changes the key.
  if (!FBlowfish) FBlowfish = std::make_unique<TCVNBlowfish>();
  FBlowfish->Init(key);
}

namespace {

// Runs Reset on the cipher when a CBC sequence ends, also when it fails.
class ChainReset {
 public:
  explicit ChainReset(TCVNBlowfish& cipher) : FCipher(cipher) {}
  ~ChainReset() { FCipher.Reset(); }

 private:
  TCVNBlowfish& FCipher;
};

}  // namespace

void TCVNMemoryStream::Encrypt(int32_t count) {
  if (!FBlowfish) throw std::logic_error("Memory stream encryption was not initialised");
  // Each call is its own chain: two calls of 8 bytes differ from one call of 16, so Decrypt must
  // use the same start and split as Encrypt did.
  ChainReset reset(*FBlowfish);
  const int32_t n = count == 0 ? Available() : std::min(count, Available());
  // Only whole blocks count: with 20 bytes left, two blocks are enciphered, the position advances
  // 16 and the last 4 bytes stay plain.
  for (int32_t block = 0; block < n / 8; ++block) {
    FBlowfish->Encrypt(FMemory, FPosition);
    FPosition += 8;
  }
}

void TCVNMemoryStream::Decrypt(int32_t count) {
  if (!FBlowfish) throw std::logic_error("Memory stream encryption was not initialised");
  // The guard is made after the null check because it holds a reference to the cipher; it then
  // resets the chain even if a block throws.
  ChainReset reset(*FBlowfish);
  const int32_t n = count == 0 ? Available() : std::min(count, Available());
  for (int32_t block = 0; block < n / 8; ++block) {
    FBlowfish->Decrypt(FMemory, FPosition);
    FPosition += 8;
  }
}

}  // namespace cvn
