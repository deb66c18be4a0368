#include "engine/storage/cache/cvnfilebuffer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/value/cvntextform.h"

namespace cvn {

namespace {

// Largest physical write of one run of blocks, and of one read-ahead. A run
// may pass it by one block: the check comes before a block joins.
constexpr int64_t kMaxRunSize = 0x1000000;

constexpr std::u16string_view kBufferName = u"file block";

// A read-ahead work buffer up to this size is kept for the next read.
constexpr int64_t kKeptReadStream = 0x40000;

// Blocks a miss reads when it lands on the block right after the last miss:
// a walk through the file in block order (a commit journaling and then
// writing back rows scattered over the whole file) takes its blocks in
// reads of this many instead of one system call a block.
constexpr int32_t kWalkReadAhead = 16;

std::u16string Text(int64_t value) { return LargeIntToString(value); }

// Undoes a partly acquired write: blocks the write appended are forgotten and
// the file's size is put back; the other blocks are released unchanged. The
// list of blocks held is the cache's own, emptied here and kept with its
// room: a read of a cached block allocates nothing.
class TAcquiredBlocks {
 public:
  TAcquiredBlocks(std::vector<TCVNFileBuffer*>& held, int64_t fileSize, int32_t nextNumber) noexcept
      : FHeld(held), FFileSize(fileSize), FNextNumber(nextNumber) {
    FHeld.clear();
  }
  std::vector<TCVNFileBuffer*>& Held() noexcept { return FHeld; }
  int64_t SavedFileSize() const noexcept { return FFileSize; }
  int32_t SavedNextNumber() const noexcept { return FNextNumber; }

 private:
  std::vector<TCVNFileBuffer*>& FHeld;
  int64_t FFileSize;
  int32_t FNextNumber;
};

}  // namespace

static_assert(sizeof(TCVNFileBuffer) <= 64 && alignof(TCVNFileBuffer) <= 64,
              "a block's bytes start right after its object, a cache line in");

std::unique_ptr<TCVNFileBuffer> TCVNFileBuffer::Create(int32_t bufferSize) {
  if (bufferSize < 1) throw std::invalid_argument("TCVNFileBuffer::Create: no bytes");
  std::unique_ptr<TCVNFileBuffer> block(new (bufferSize) TCVNFileBuffer(bufferSize));
  std::memset(block->Data(), 0, static_cast<size_t>(bufferSize));
  return block;
}

void* TCVNFileBuffer::operator new(size_t objectSize, int32_t bufferSize) {
  if (objectSize > kDataOffset) throw std::bad_alloc();
  return ::operator new (kDataOffset + static_cast<size_t>(bufferSize), std::align_val_t{kAlignment});
}

void TCVNFileBuffer::operator delete(void* memory) noexcept {
  ::operator delete (memory, std::align_val_t{kAlignment});
}

void TCVNFileBuffer::operator delete(void* memory, int32_t /*bufferSize*/) noexcept {
  ::operator delete (memory, std::align_val_t{kAlignment});
}

void TCVNFileBuffer::Initialize(bool zeroBytes) noexcept {
  FUsedSize = 0;
  FModified = false;
  FWriteFlag = false;
  FReadFlag = false;
  FBlank = false;
  FReferenced = false;
  if (zeroBytes) std::memset(Data(), 0, static_cast<size_t>(FSize));
}

TCVNFileBufferManager::TCVNFileBufferManager() = default;

TCVNFileBufferManager::~TCVNFileBufferManager() { DropAllBuffers(); }

const TCVNFileBuffer* TCVNFileBufferManager::CachedBuffer(int32_t bufferNum) const noexcept {
  return FindBuffer(bufferNum);
}

TCVNFileBuffer* TCVNFileBufferManager::FindBuffer(int32_t bufferNum) const noexcept {
  return FBuffers.Find(bufferNum);
}

std::u16string TCVNFileBufferManager::Detail(std::u16string_view tmpl,
                                             std::initializer_list<std::u16string_view> args) {
  std::vector<std::u16string> values;
  values.emplace_back(kBufferName);
  for (std::u16string_view arg : args) values.emplace_back(arg);
  return FormatStr(tmpl, values);
}

void TCVNFileBufferManager::RaiseCorrupt(std::u16string_view detail) {
  throw ECVNException(TCVNErrorTemplate::Corrupt, {u"file", GetFileName(), detail});
}

void TCVNFileBufferManager::CompleteShortRead(int64_t offset, int32_t size, int32_t result, uint8_t* bytes) {
  if (result == size) return;
  // Short only where the file ends; the size is asked of the disk just then.
  // Past it the cache's blocks hold zeros, and so do the bytes answered.
  const int64_t osSize = GetOSFileSize();
  const int64_t expected = std::clamp<int64_t>(osSize - offset, 0, size);
  if (result != expected) RaiseReadError(osSize, offset, expected, result);
  std::memset(bytes + result, 0, static_cast<size_t>(size - result));
}

void TCVNFileBufferManager::RaiseReadError(int64_t osSize, int64_t offset, int64_t expected, int32_t actual) {
  RaiseCorrupt(Detail(u"Error reading %ss into cache - Size: %s Offset: %s Requested: %s Actual: %s",
                      {Text(osSize), Text(offset), Text(expected), Text(actual)}));
}

// ---- The list and the pool -----------------------------------------------------------

void TCVNFileBufferManager::Unlink(TCVNFileBuffer* buffer) noexcept {
  if (buffer->FPrevBuffer != nullptr) {
    buffer->FPrevBuffer->FNextBuffer = buffer->FNextBuffer;
  } else if (FFirstBuffer == buffer) {
    FFirstBuffer = buffer->FNextBuffer;
  }
  if (buffer->FNextBuffer != nullptr) {
    buffer->FNextBuffer->FPrevBuffer = buffer->FPrevBuffer;
  } else if (FLastBuffer == buffer) {
    FLastBuffer = buffer->FPrevBuffer;
  }
  buffer->FNextBuffer = nullptr;
  buffer->FPrevBuffer = nullptr;
}

void TCVNFileBufferManager::MoveToFront(TCVNFileBuffer* buffer) noexcept {
  if (FFirstBuffer == buffer) return;
  Unlink(buffer);
  buffer->FNextBuffer = FFirstBuffer;
  if (FFirstBuffer != nullptr) FFirstBuffer->FPrevBuffer = buffer;
  FFirstBuffer = buffer;
  if (FLastBuffer == nullptr) FLastBuffer = buffer;
}

void TCVNFileBufferManager::ReplaceBuffer(TCVNFileBuffer* placed,
                                          std::unique_ptr<TCVNFileBuffer>& block) noexcept {
  TCVNFileBuffer* taken = block.get();
  taken->FPrevBuffer = placed->FPrevBuffer;
  taken->FNextBuffer = placed->FNextBuffer;
  if (taken->FPrevBuffer != nullptr) taken->FPrevBuffer->FNextBuffer = taken;
  if (taken->FNextBuffer != nullptr) taken->FNextBuffer->FPrevBuffer = taken;
  if (FFirstBuffer == placed) FFirstBuffer = taken;
  if (FLastBuffer == placed) FLastBuffer = taken;
  placed->FPrevBuffer = nullptr;
  placed->FNextBuffer = nullptr;
  taken->FPoolIndex = placed->FPoolIndex;
  FPool[static_cast<size_t>(placed->FPoolIndex)].swap(block);
}

void TCVNFileBufferManager::Register(TCVNFileBuffer* buffer) { FBuffers.Insert(buffer->FNumber, buffer); }

void TCVNFileBufferManager::Unregister(TCVNFileBuffer* buffer) noexcept { FBuffers.Erase(buffer->FNumber); }

void TCVNFileBufferManager::FreeBuffer(TCVNFileBuffer* buffer) noexcept {
  Unlink(buffer);
  const size_t index = static_cast<size_t>(buffer->FPoolIndex);
  if (index + 1 != FPool.size()) {
    std::swap(FPool[index], FPool.back());
    FPool[index]->FPoolIndex = static_cast<int32_t>(index);
  }
  FPool.pop_back();
}

void TCVNFileBufferManager::DropAllBuffers() noexcept {
  FBuffers.Clear();
  FBuffersToWrite.clear();
  FPool.clear();
  FFirstBuffer = nullptr;
  FLastBuffer = nullptr;
}

TCVNFileBuffer* TCVNFileBufferManager::FindReusableBuffer() noexcept {
  // A referenced block placed again at the front is met again only after
  // every other block, its mark cleared: the walk ends within two rounds.
  TCVNFileBuffer* buffer = FLastBuffer;
  while (buffer != nullptr) {
    TCVNFileBuffer* next = buffer->FPrevBuffer;
    if (!buffer->FModified && buffer->FUseCount == 0) {
      // The front block, the last one left, goes whatever its mark.
      if (!buffer->FReferenced || next == nullptr) return buffer;
      buffer->FReferenced = false;
      MoveToFront(buffer);
    }
    buffer = next;
  }
  return nullptr;
}

TCVNFileBuffer* TCVNFileBufferManager::AllocateBuffer(int32_t number, bool zeroBytes) {
  TCVNFileBuffer* buffer = nullptr;
  if (BufferCount() >= FMaxBufferCount) {
    buffer = FindReusableBuffer();
    if (buffer == nullptr && FlushBuffers()) buffer = FindReusableBuffer();
  }
  if (buffer != nullptr) {
    if (buffer->FNumber != 0) {
      if (FindBuffer(buffer->FNumber) != buffer) {
        RaiseCorrupt(Detail(u"Cannot find %s during ejection from cache", {}));
      }
      Unregister(buffer);
    }
    MoveToFront(buffer);
  } else {
    // Nothing can be evicted: the cache grows past its maximum for now.
    std::unique_ptr<TCVNFileBuffer> owned = TCVNFileBuffer::Create(FBufferSize);
    buffer = owned.get();
    buffer->FPoolIndex = static_cast<int32_t>(FPool.size());
    FPool.push_back(std::move(owned));
    MoveToFront(buffer);
  }
  buffer->Initialize(zeroBytes);
  buffer->FNumber = number;
  return buffer;
}

void TCVNFileBufferManager::ForgetBuffer(TCVNFileBuffer* buffer) noexcept {
  buffer->FUseCount = 0;
  Unregister(buffer);
  buffer->Initialize(true);
  buffer->FNumber = 0;
  // Reused first.
  Unlink(buffer);
  buffer->FPrevBuffer = FLastBuffer;
  if (FLastBuffer != nullptr) FLastBuffer->FNextBuffer = buffer;
  FLastBuffer = buffer;
  if (FFirstBuffer == nullptr) FFirstBuffer = buffer;
}

uint8_t* TCVNFileBufferManager::ReadStream(int64_t size) {
  if (FReadStreamSize < size) {
    FReadStream.reset();
    FReadStream.reset(new uint8_t[static_cast<size_t>(size)]);
    FReadStreamSize = size;
  }
  return FReadStream.get();
}

void TCVNFileBufferManager::TrimBuffers() noexcept {
  while (BufferCount() > FMaxBufferCount) {
    TCVNFileBuffer* buffer = FindReusableBuffer();
    if (buffer == nullptr) return;
    Unregister(buffer);
    FreeBuffer(buffer);
  }
}

// ---- Sizes and settings --------------------------------------------------------------

void TCVNFileBufferManager::AppendBuffer() noexcept {
  FFileSize = static_cast<int64_t>(FNextNumber - 1) * FBufferSize;
  ++FNextNumber;
}

int64_t TCVNFileBufferManager::ReadAheadLimit() const noexcept {
  return std::max<int64_t>(std::min<int64_t>(MaxReadAheadBuffers(), kMaxRunSize / FBufferSize), 1);
}

void TCVNFileBufferManager::UpdateMaxNumberWritten(int32_t number) noexcept {
  FMaxNumberWritten = std::max(FMaxNumberWritten, number);
}

void TCVNFileBufferManager::ReadSizes() {
  const int64_t size = GetOSFileSize();
  const int64_t blocks = size / FBufferSize;
  const int64_t next = size % FBufferSize != 0 ? blocks + 2 : std::max<int64_t>(blocks + 1, 1);
  if (next >= std::numeric_limits<int32_t>::max()) {
    RaiseCorrupt(Detail(u"Too many %ss for the cache - Size: %s", {Text(size)}));
  }
  FFileSize = size;
  FNextNumber = static_cast<int32_t>(next);
  FMaxNumberWritten = FNextNumber - 1;
}

void TCVNFileBufferManager::Initialize() {
  if (FInitialized) return;
  FWriteBehavior = wbWhenFull;
  DropAllBuffers();
  const int32_t blockSize = GetFileBufferBlockSize();
  if (blockSize < 1) {
    throw ECVNException(
        TCVNErrorTemplate::FileManager,
        {FormatStr(u"The cache block size of the file %s must be at least 1", {GetFileName()})});
  }
  FBufferSize = blockSize;
  FMaxBufferSize = GetMaximumFileBufferSize();
  FMaxBufferCount = static_cast<int32_t>(
      std::clamp<int64_t>(FMaxBufferSize / FBufferSize, 1, std::numeric_limits<int32_t>::max()));
  FBufferFlushAge = GetFileBufferFlushAge();
  FBufferFlushDisk = GetFileBufferFlushDisk();
  ReadSizes();
  FStatistics = TCVNIOStatistics();
  FStatistics.FileName = GetFileName();
  FStatistics.BufferSize = FBufferSize;
  FStatistics.MaxBuffers = static_cast<int64_t>(FBufferSize) * FMaxBufferCount;
  FMaxWriteBufferCount = 0;
  FLoneEnd = 0;
  FLoneBlocks.clear();
  FInitialized = true;
}

void TCVNFileBufferManager::UpdateFileSize() {
  if (!FBuffersToWrite.empty()) {
    throw std::logic_error("The cache's size is taken from the disk while blocks wait to be written");
  }
  DropAllBuffers();
  ReadSizes();
}

void TCVNFileBufferManager::Reset() noexcept {
  DropAllBuffers();
  FInitialized = false;
}

// ---- Blocks --------------------------------------------------------------------------

TCVNFileBuffer* TCVNFileBufferManager::ReadBuffers(int32_t startNum, int32_t count) {
  ++FStatistics.Misses;
  // The read range is idle again however this ends; a large work buffer is
  // given back.
  const TCVNFinally readRange([this] {
    FReadBufferStart = 0;
    FReadBufferEnd = 0;
    if (FReadStreamSize > kKeptReadStream) {
      FReadStream.reset();
      FReadStreamSize = 0;
    }
  });

  const int64_t offset = static_cast<int64_t>(startNum - 1) * FBufferSize;
  const int64_t size = static_cast<int64_t>(count) * FBufferSize;
  if (count == 1) return ReadSingleBuffer(startNum, offset);
  uint8_t* stream = ReadStream(size);
  FReadBufferStart = startNum;
  FReadBufferEnd = startNum + count - 1;
  const int32_t result = ReadFile(offset, static_cast<int32_t>(size), stream);
  CompleteShortRead(offset, static_cast<int32_t>(size), result, stream);
  ++FStatistics.Reads;
  FStatistics.BytesRead += result;

  // Distributed from the last block to the first, so that the block asked
  // for ends up most recently used.
  const int32_t last = startNum + count - 1;
  const int64_t tail = last + 1 == FNextNumber ? static_cast<int64_t>(last) * FBufferSize - FFileSize : 0;
  if (tail < 0 || tail > FBufferSize) {
    RaiseCorrupt(Detail(u"Internal error handling %ss in cache - Adjustment: %s", {Text(tail)}));
  }
  for (int32_t number = last; number >= startNum; --number) {
    const uint8_t* source = stream + static_cast<size_t>(number - startNum) * FBufferSize;
    TCVNFileBuffer* buffer = FindBuffer(number);
    if (buffer == nullptr) {
      buffer = AllocateBuffer(number, false);
      Register(buffer);
      std::memcpy(buffer->Data(), source, static_cast<size_t>(FBufferSize));
    } else if (buffer->FUseCount > 0 || buffer->FModified) {
      continue;  // newer than what was read
    } else if (buffer->FReadFlag) {
      buffer->FReadFlag = false;  // written back after the read: keep it
    } else {
      std::memcpy(buffer->Data(), source, static_cast<size_t>(FBufferSize));
    }
    buffer->FModified = false;
    buffer->FUsedSize = FBufferSize - static_cast<int32_t>(number == last ? tail : 0);
  }
  return FindBuffer(startNum);
}

TCVNFileBuffer* TCVNFileBufferManager::ReadSingleBuffer(int32_t number, int64_t offset) {
  // One block needs no work stream: it is read straight into its place.
  TCVNFileBuffer* buffer = AllocateBuffer(number, false);
  const int32_t result = ReadFile(offset, FBufferSize, buffer->Data());
  if (result != FBufferSize) {
    const int64_t osSize = GetOSFileSize();
    const int64_t expected = std::clamp<int64_t>(osSize - offset, 0, FBufferSize);
    if (result != expected) {
      ForgetBuffer(buffer);
      RaiseReadError(osSize, offset, expected, result);
    }
    std::memset(buffer->Data() + result, 0, static_cast<size_t>(FBufferSize - result));
  }
  ++FStatistics.Reads;
  FStatistics.BytesRead += result;
  const int64_t tail = number + 1 == FNextNumber ? static_cast<int64_t>(number) * FBufferSize - FFileSize : 0;
  if (tail < 0 || tail > FBufferSize) {
    ForgetBuffer(buffer);
    RaiseCorrupt(Detail(u"Internal error handling %ss in cache - Adjustment: %s", {Text(tail)}));
  }
  Register(buffer);
  buffer->FUsedSize = FBufferSize - static_cast<int32_t>(tail);
  return buffer;
}

void TCVNFileBufferManager::AcquireBuffer(int32_t bufferNum, bool writing, bool readAhead,
                                          int32_t readAheadBuffers, bool overwrite,
                                          std::vector<TCVNFileBuffer*>& held) {
  if (bufferNum < 1) RaiseCorrupt(Detail(u"Invalid %s number specified for retrieval from cache", {}));
  if (writing && bufferNum >= FNextNumber) {
    // The file grows: blocks skipped over are zero-filled and modified, so
    // they reach the disk like any written block.
    while (FNextNumber < bufferNum) {
      TCVNFileBuffer* skipped = AllocateBuffer(FNextNumber, true);
      Register(skipped);
      skipped->FUsedSize = FBufferSize;
      skipped->FModified = true;
      ++skipped->FUseCount;
      held.push_back(skipped);
      AppendBuffer();
    }
    TCVNFileBuffer* buffer = AllocateBuffer(bufferNum, true);
    Register(buffer);
    ++buffer->FUseCount;
    held.push_back(buffer);
    AppendBuffer();
    ++FStatistics.Hits;
    return;
  }
  TCVNFileBuffer* buffer = FindBuffer(bufferNum);
  if (buffer != nullptr) {
    buffer->FReferenced = true;
    ++FStatistics.Hits;
  } else if (overwrite) {
    // Every byte is about to be replaced: nothing to read, nor to clear (a
    // failed write forgets the block, which clears it).
    buffer = AllocateBuffer(bufferNum, false);
    Register(buffer);
    buffer->FBlank = true;
    buffer->FUsedSize =
        bufferNum + 1 == FNextNumber
            ? static_cast<int32_t>(FFileSize - static_cast<int64_t>(bufferNum - 1) * FBufferSize)
            : FBufferSize;
    ++FStatistics.Hits;
  } else {
    int32_t count = 1;
    if (readAhead) {
      // Only blocks known to be on disk, and no more than a quarter of the
      // cache, so that a long read does not evict its own first blocks.
      const int64_t wanted = bufferNum == FNextMissNumber ? std::max(readAheadBuffers, kWalkReadAhead)
                                                          : int64_t{readAheadBuffers};
      count = static_cast<int32_t>(std::clamp<int64_t>(
          std::min<int64_t>(wanted, static_cast<int64_t>(FMaxNumberWritten) - bufferNum + 1), 1,
          ReadAheadLimit()));
    }
    buffer = ReadBuffers(bufferNum, count);
    FNextMissNumber = bufferNum + count;
  }
  if (buffer == nullptr || buffer->FNumber != bufferNum) {
    RaiseCorrupt(Detail(u"Cannot find %s during retrieval from cache", {}));
  }
  ++buffer->FUseCount;
  held.push_back(buffer);
}

TCVNFileBuffer* TCVNFileBufferManager::GetBuffer(int32_t bufferNum, bool writing, bool readAhead,
                                                 int32_t readAheadBuffers) {
  TAcquiredBlocks acquired(FGetHeld, FFileSize, FNextNumber);
  std::vector<TCVNFileBuffer*>& held = acquired.Held();
  try {
    AcquireBuffer(bufferNum, writing, readAhead, readAheadBuffers, false, held);
  } catch (...) {
    // Only blocks appended by this call can be held here.
    for (TCVNFileBuffer* buffer : held) ForgetBuffer(buffer);
    FFileSize = acquired.SavedFileSize();
    FNextNumber = acquired.SavedNextNumber();
    throw;
  }
  // Skipped blocks are not the caller's: they join the write queue now.
  for (size_t i = 0; i + 1 < held.size(); ++i) PutBuffer(held[i]);
  return held.back();
}

void TCVNFileBufferManager::PutBuffer(TCVNFileBuffer* bufferToRelease) noexcept {
  if (bufferToRelease == nullptr) return;
  if (bufferToRelease->FUseCount > 0) --bufferToRelease->FUseCount;
  if (bufferToRelease->FModified && !bufferToRelease->FWriteFlag) {
    bufferToRelease->FWriteFlag = true;
    FBuffersToWrite.push_back(bufferToRelease);
    FMaxWriteBufferCount = std::max(FMaxWriteBufferCount, WriteBufferCount());
  }
}

void TCVNFileBufferManager::WriteIntoBuffer(TCVNFileBuffer* buffer, int32_t inBlockOffset, int32_t count,
                                            const uint8_t* source) {
  std::memcpy(buffer->Data() + inBlockOffset, source, static_cast<size_t>(count));
  buffer->FBlank = false;
  const int32_t end = inBlockOffset + count;
  if (end > buffer->FUsedSize) {
    if (buffer->FNumber + 1 == FNextNumber) FFileSize += end - buffer->FUsedSize;
    buffer->FUsedSize = end;
  }
  buffer->FModified = true;
}

int32_t TCVNFileBufferManager::Read(int64_t offset, int32_t count, void* buffer) {
  if (offset < 0 || count <= 0 || offset >= FFileSize) return 0;
  count = static_cast<int32_t>(std::min<int64_t>(count, FFileSize - offset));
  const int32_t readAhead = count / FBufferSize + (count % FBufferSize != 0 ? 1 : 0);
  auto* target = static_cast<uint8_t*>(buffer);
  int32_t number = static_cast<int32_t>(offset / FBufferSize) + 1;
  int32_t inBlock = static_cast<int32_t>(offset % FBufferSize);
  int32_t done = 0;
  while (done < count) {
    TCVNFileBuffer* block = GetBuffer(number, false, true, readAhead);
    const int32_t part = std::min(count - done, FBufferSize - inBlock);
    std::memcpy(target + done, block->Data() + inBlock, static_cast<size_t>(part));
    PutBuffer(block);
    done += part;
    ++number;
    inBlock = 0;
  }
  TrimBuffers();
  return done;
}

bool TCVNFileBufferManager::ReadCached(int64_t offset, int32_t count, void* buffer) noexcept {
  if (!FInitialized || offset < 0 || count <= 0 || offset > FFileSize - count) return false;
  const auto first = static_cast<int32_t>(offset / FBufferSize) + 1;
  const auto last = static_cast<int32_t>((offset + count - 1) / FBufferSize) + 1;
  if (last - first + 1 > kMaxLoneBlocks) return false;
  // Every block is found before any is marked: a range cached in part is
  // Read's, which reads the rest in.
  std::array<TCVNFileBuffer*, kMaxLoneBlocks> blocks{};
  for (int32_t number = first; number <= last; ++number) {
    TCVNFileBuffer* block = FindBuffer(number);
    if (block == nullptr) return false;
    blocks[static_cast<size_t>(number - first)] = block;
  }
  auto* target = static_cast<uint8_t*>(buffer);
  auto inBlock = static_cast<int32_t>(offset % FBufferSize);
  int32_t done = 0;
  for (int32_t index = 0; done < count; ++index) {
    TCVNFileBuffer* block = blocks[static_cast<size_t>(index)];
    // Marked only when not marked yet: the test is a load that runs
    // alongside the copy's, where a store to a block not in the processor's
    // cache held back every store of the copy behind it (stores leave in
    // order) until the block's line came in.
    if (!block->FReferenced) block->FReferenced = true;
    ++FStatistics.Hits;
    const int32_t part = std::min(count - done, FBufferSize - inBlock);
    std::memcpy(target + done, block->Data() + inBlock, static_cast<size_t>(part));
    done += part;
    inBlock = 0;
  }
  return true;
}

bool TCVNFileBufferManager::UncachedRun(int64_t offset, int32_t count, int64_t& runOffset,
                                        int32_t& runSize) const noexcept {
  if (!FInitialized || offset < 0 || count <= 0) return false;
  const int64_t first = offset / FBufferSize + 1;
  int64_t last = (offset + count - 1) / FBufferSize + 1;
  if ((last - first + 1) * FBufferSize > kMaxRunSize || !OnDiskUncached(first, last)) return false;
  // A walk in block order reads on, past the bytes asked for, over blocks
  // on disk, whole and not cached, as a miss in the cache reads ahead.
  if (first == FNextMissNumber) {
    const int64_t end = first + std::min<int64_t>(kWalkReadAhead, ReadAheadLimit());
    while (last + 1 < end && last + 1 <= FMaxNumberWritten && (last + 1) * FBufferSize <= FFileSize &&
           FindBuffer(static_cast<int32_t>(last + 1)) == nullptr)
      ++last;
  }
  runOffset = (first - 1) * FBufferSize;
  runSize = static_cast<int32_t>((last - first + 1) * FBufferSize);
  return true;
}

bool TCVNFileBufferManager::UncachedOnDisk(int64_t offset, int32_t count) const noexcept {
  if (!FInitialized || offset < 0 || count <= 0) return false;
  const int64_t first = offset / FBufferSize + 1;
  const int64_t last = (offset + count - 1) / FBufferSize + 1;
  return last - first + 1 <= kMaxLoneBlocks && OnDiskUncached(first, last);
}

int64_t TCVNFileBufferManager::UncachedOnDiskFrom(int64_t offset, int64_t count) const noexcept {
  if (!FInitialized || offset < 0 || count <= 0 || offset % FBufferSize != 0) return 0;
  const int64_t first = offset / FBufferSize + 1;
  // Whole blocks only, none past the last one written or into the file's
  // partly used last one.
  const int64_t last =
      std::min({(offset + count) / FBufferSize, int64_t{FMaxNumberWritten}, FFileSize / FBufferSize});
  int64_t number = first;
  while (number <= last && FindBuffer(static_cast<int32_t>(number)) == nullptr) ++number;
  return (number - first) * FBufferSize;
}

bool TCVNFileBufferManager::OnDiskUncached(int64_t first, int64_t last) const noexcept {
  // A block past the last one written, or the file's partly used last one,
  // takes the cached way.
  if (last > FMaxNumberWritten || last * FBufferSize > FFileSize) return false;
  for (int64_t number = first; number <= last; ++number)
    if (FindBuffer(static_cast<int32_t>(number)) != nullptr) return false;
  return true;
}

bool TCVNFileBufferManager::LoneRange(int64_t offset, int32_t count) noexcept {
  if (!FInitialized || offset < 0 || count <= 0 || BufferCount() < FMaxBufferCount) return false;
  const int64_t first = offset / FBufferSize + 1;
  const int64_t last = (offset + count - 1) / FBufferSize + 1;
  const int64_t blocks = last - first + 1;
  if (blocks > kMaxLoneBlocks || blocks * FBufferSize == count) return false;
  if (last > FMaxNumberWritten || last * FBufferSize > FFileSize) return false;
  // A read that starts where the last miss or lone read ended walks the
  // file: the cached way reads ahead for it.
  if (first == FNextMissNumber || first == FLoneEnd || first == int64_t{FLoneEnd} + 1) {
    FNextMissNumber = static_cast<int32_t>(first);
    return false;
  }
  if (FLoneBlocks.empty())
    FLoneBlocks.assign(static_cast<size_t>(std::max<int64_t>(int64_t{FMaxBufferCount} * 2, 64)), 0);
  const auto entry = [this](int64_t number) -> int32_t& {
    return FLoneBlocks[static_cast<size_t>(number % static_cast<int64_t>(FLoneBlocks.size()))];
  };
  for (int64_t number = first; number <= last; ++number) {
    if (FindBuffer(static_cast<int32_t>(number)) != nullptr || entry(number) == number) return false;
  }
  for (int64_t number = first; number <= last; ++number) entry(number) = static_cast<int32_t>(number);
  FLoneEnd = static_cast<int32_t>(last);
  return true;
}

void TCVNFileBufferManager::AddLoneRead(int32_t count) noexcept {
  ++FStatistics.Misses;
  ++FStatistics.Reads;
  FStatistics.BytesRead += count;
}

int32_t TCVNFileBufferManager::AddRun(int64_t runOffset, std::vector<std::unique_ptr<TCVNFileBuffer>>& blocks,
                                      int32_t blockCount, int64_t offset, int32_t count, void* buffer) {
  if (blockCount < 1 || blocks.size() < static_cast<size_t>(blockCount) ||
      std::any_of(blocks.begin(), blocks.begin() + blockCount,
                  [this](const std::unique_ptr<TCVNFileBuffer>& block) {
                    return block == nullptr || block->FSize != FBufferSize;
                  }))
    throw std::invalid_argument("TCVNFileBufferManager::AddRun: blocks not of the cache's block size");
  ++FStatistics.Misses;
  ++FStatistics.Reads;
  FStatistics.BytesRead += int64_t{blockCount} * FBufferSize;
  const auto first = static_cast<int32_t>(runOffset / FBufferSize) + 1;
  FNextMissNumber = first + blockCount;
  // The bytes asked for first: the blocks' memory moves below.
  auto* target = static_cast<uint8_t*>(buffer);
  int64_t at = offset - runOffset;
  for (int32_t done = 0; done < count;) {
    const auto inBlock = static_cast<int32_t>(at % FBufferSize);
    const int32_t part = std::min(count - done, FBufferSize - inBlock);
    std::memcpy(target + done, blocks[static_cast<size_t>(at / FBufferSize)]->Data() + inBlock,
                static_cast<size_t>(part));
    done += part;
    at += part;
  }
  // From the last block to the first, so that the first ends up most
  // recently used, as ReadBuffers places them.
  for (int32_t index = blockCount - 1; index >= 0; --index) {
    const int32_t number = first + index;
    if (FindBuffer(number) != nullptr) continue;  // the same bytes, read by another miss
    TCVNFileBuffer* placed = AllocateBuffer(number, false);
    std::unique_ptr<TCVNFileBuffer>& block = blocks[static_cast<size_t>(index)];
    TCVNFileBuffer* read = block.get();
    read->Initialize(false);
    read->FNumber = number;
    read->FUseCount = 0;
    ReplaceBuffer(placed, block);
    Register(read);
    read->FUsedSize = FBufferSize;
  }
  TrimBuffers();
  return count;
}

int32_t TCVNFileBufferManager::Write(int64_t offset, int32_t count, const void* buffer) {
  if (count <= 0) return 0;
  if (offset < 0 || (offset + count - 1) / FBufferSize + 1 >= std::numeric_limits<int32_t>::max()) {
    RaiseCorrupt(Detail(u"Invalid %s number specified for retrieval from cache", {}));
  }
  const int32_t first = static_cast<int32_t>(offset / FBufferSize) + 1;
  const int32_t last = static_cast<int32_t>((offset + count - 1) / FBufferSize) + 1;
  const int32_t readAhead = count / FBufferSize + (count % FBufferSize != 0 ? 1 : 0);

  // Every block the write touches is held before any byte changes, so a read
  // or a write-back that fails on the way leaves the file as it was.
  TAcquiredBlocks acquired(FWriteHeld, FFileSize, FNextNumber);
  std::vector<TCVNFileBuffer*>& held = acquired.Held();
  held.reserve(static_cast<size_t>(last - first + 1));
  try {
    for (int32_t number = first; number <= last; ++number) {
      const int64_t blockStart = static_cast<int64_t>(number - 1) * FBufferSize;
      const bool covered = blockStart >= offset && blockStart + FBufferSize <= offset + count;
      AcquireBuffer(number, true, true, readAhead, covered, held);
    }
  } catch (...) {
    for (TCVNFileBuffer* taken : held) {
      if (taken->FNumber >= acquired.SavedNextNumber() || taken->FBlank) {
        // Appended by this write, or taken without its content: forget it.
        ForgetBuffer(taken);
      } else {
        PutBuffer(taken);
      }
    }
    FFileSize = acquired.SavedFileSize();
    FNextNumber = acquired.SavedNextNumber();
    throw;
  }

  const auto* source = static_cast<const uint8_t*>(buffer);
  int32_t inBlock = static_cast<int32_t>(offset % FBufferSize);
  int32_t done = 0;
  for (TCVNFileBuffer* block : held) {
    if (block->FNumber < first) continue;  // skipped over: stays zero
    const int32_t part = std::min(count - done, FBufferSize - inBlock);
    WriteIntoBuffer(block, inBlock, part, source + done);
    done += part;
    inBlock = 0;
  }
  for (TCVNFileBuffer* block : held) PutBuffer(block);
  TrimBuffers();
  return count;
}

int32_t TCVNFileBufferManager::ReadAround(int64_t offset, int32_t count, void* buffer) {
  if (offset < 0 || count <= 0 || offset >= FFileSize) return 0;
  count = static_cast<int32_t>(std::min<int64_t>(count, FFileSize - offset));
  auto* target = static_cast<uint8_t*>(buffer);
  const int64_t end = offset + count;
  int64_t at = offset;
  while (at < end) {
    auto number = static_cast<int32_t>(at / FBufferSize) + 1;
    const int64_t blockStart = static_cast<int64_t>(number - 1) * FBufferSize;
    if (const TCVNFileBuffer* block = FindBuffer(number)) {
      const int64_t part = std::min<int64_t>(end, blockStart + FBufferSize) - at;
      std::memcpy(target + (at - offset), block->Data() + (at - blockStart), static_cast<size_t>(part));
      ++FStatistics.Hits;
      at += part;
      continue;
    }
    // The run of blocks not cached from here, read at once. Not cached, a
    // block holds the file's bytes on disk (a modified block never leaves
    // the cache).
    int64_t runEnd = blockStart + FBufferSize;
    while (runEnd < end && FindBuffer(static_cast<int32_t>(runEnd / FBufferSize) + 1) == nullptr)
      runEnd += FBufferSize;
    runEnd = std::min(runEnd, end);
    const auto size = static_cast<int32_t>(runEnd - at);
    const int32_t result = ReadFile(at, size, target + (at - offset));
    CompleteShortRead(at, size, result, target + (at - offset));
    ++FStatistics.Misses;
    ++FStatistics.Reads;
    FStatistics.BytesRead += result;
    at = runEnd;
  }
  return count;
}

int32_t TCVNFileBufferManager::WriteAround(int64_t offset, int32_t count, const void* buffer, bool extend) {
  if (count <= 0) return 0;
  const int64_t lastNumber = offset < 0 ? 0 : (offset + count - 1) / FBufferSize + 1;
  // The file's blocks the write reaches; an extending one, those up to the
  // file's last.
  const bool extends = extend && offset >= 0 && offset <= FFileSize && offset > FFileSize - count &&
                       lastNumber + 1 < std::numeric_limits<int32_t>::max();
  const int64_t lastPresent = extends ? std::min<int64_t>(lastNumber, FNextNumber - 1) : lastNumber;
  if (offset < 0 || (!extends && offset > FFileSize - count) || lastPresent > int64_t{FMaxNumberWritten})
    return Write(offset, count, buffer);
  const auto first = static_cast<int32_t>(offset / FBufferSize) + 1;
  const auto last = static_cast<int32_t>(lastNumber);
  const int32_t result = WriteFile(offset, count, buffer);
  if (result != count) {
    for (int32_t number = first; number <= last; ++number) {
      TCVNFileBuffer* block = FindBuffer(number);
      if (block != nullptr && !block->FModified && block->FUseCount == 0) ForgetBuffer(block);
    }
    return result;
  }
  ++FStatistics.Writes;
  FStatistics.BytesWritten += count;
  const auto* source = static_cast<const uint8_t*>(buffer);
  const int64_t end = offset + count;
  for (int32_t number = first; number <= last; ++number) {
    TCVNFileBuffer* block = FindBuffer(number);
    if (block == nullptr) continue;
    const int64_t blockStart = static_cast<int64_t>(number - 1) * FBufferSize;
    const int64_t from = std::max(offset, blockStart);
    const int64_t to = std::min(end, blockStart + FBufferSize);
    std::memcpy(block->Data() + (from - blockStart), source + (from - offset),
                static_cast<size_t>(to - from));
    // Within the file's size: the block's used bytes cover these already,
    // but for a last block whose used size lags.
    block->FUsedSize = std::max(block->FUsedSize, static_cast<int32_t>(to - blockStart));
    if (number >= FReadBufferStart && number <= FReadBufferEnd) block->FReadFlag = true;
  }
  if (end > FFileSize) {
    // As ReadSizes counts the blocks of a file of that size, every one of
    // them on disk.
    FFileSize = end;
    FNextNumber = static_cast<int32_t>((end + FBufferSize - 1) / FBufferSize + 1);
    UpdateMaxNumberWritten(FNextNumber - 1);
  }
  return count;
}

// ---- Writing back --------------------------------------------------------------------

int32_t TCVNFileBufferManager::WriteSizeOf(const TCVNFileBuffer* buffer) const noexcept {
  return buffer->FNumber + 1 == FNextNumber ? buffer->FUsedSize : FBufferSize;
}

int32_t TCVNFileBufferManager::WriteFileBlocks(int64_t offset, const uint8_t* const* blocks,
                                               const int32_t* sizes, int32_t count) {
  // The write stream only grows (its bytes are all overwritten, so they are
  // never cleared).
  int64_t total = 0;
  for (int32_t i = 0; i < count; ++i) total += sizes[i];
  if (FWriteStream.size() < static_cast<size_t>(total)) FWriteStream.resize(static_cast<size_t>(total));
  size_t position = 0;
  for (int32_t i = 0; i < count; ++i) {
    std::memcpy(FWriteStream.data() + position, blocks[i], static_cast<size_t>(sizes[i]));
    position += static_cast<size_t>(sizes[i]);
  }
  return WriteFile(offset, static_cast<int32_t>(total), FWriteStream.data());
}

bool TCVNFileBufferManager::FlushBuffers() {
  if (FBuffersToWrite.empty()) return false;
  // The queue's list and the list of the blocks kept back trade places
  // with FBuffersToWrite, their room kept for the next flush.
  std::vector<TCVNFileBuffer*>& queue = FFlushQueue;
  queue.clear();
  queue.swap(FBuffersToWrite);
  // Each block is queued once: its number alone orders it.
  const auto byNumber = [](const TCVNFileBuffer* a, const TCVNFileBuffer* b) {
    return a->FNumber < b->FNumber;
  };
  if (!std::is_sorted(queue.begin(), queue.end(), byNumber)) std::sort(queue.begin(), queue.end(), byNumber);
  std::vector<TCVNFileBuffer*>& kept = FBuffersToWrite;  // held by a caller: written by a later flush
  bool wrote = false;
  size_t index = 0;
  try {
    while (index < queue.size()) {
      if (queue[index]->FUseCount > 0) {
        kept.push_back(queue[index++]);
        continue;
      }
      size_t end = index;
      int64_t runSize = 0;
      while (end < queue.size() && queue[end]->FUseCount == 0 &&
             (end == index || queue[end]->FNumber == queue[end - 1]->FNumber + 1) && runSize <= kMaxRunSize) {
        runSize += WriteSizeOf(queue[end]);
        ++end;
      }
      // A lone block is written from its own bytes, a run from its blocks'
      // (gathered by the write).
      const int64_t offset = static_cast<int64_t>(queue[index]->FNumber - 1) * FBufferSize;
      int32_t result = 0;
      if (end - index > 1) {
        FRunBlocks.clear();
        FRunSizes.clear();
        for (size_t i = index; i < end; ++i) {
          FRunBlocks.push_back(queue[i]->Data());
          FRunSizes.push_back(WriteSizeOf(queue[i]));
        }
        result =
            WriteFileBlocks(offset, FRunBlocks.data(), FRunSizes.data(), static_cast<int32_t>(end - index));
      } else {
        result = WriteFile(offset, static_cast<int32_t>(runSize), queue[index]->Data());
      }
      if (result != runSize) RaiseCorrupt(Detail(u"Error flushing %ss from cache to disk", {}));
      for (size_t i = index; i < end; ++i) {
        TCVNFileBuffer* block = queue[i];
        block->FModified = false;
        block->FWriteFlag = false;
        UpdateMaxNumberWritten(block->FNumber);
        if (block->FNumber >= FReadBufferStart && block->FNumber <= FReadBufferEnd) block->FReadFlag = true;
      }
      ++FStatistics.Writes;
      FStatistics.BytesWritten += runSize;
      wrote = true;
      index = end;
    }
  } catch (...) {
    // The run that failed and everything after it stay queued and modified.
    kept.insert(kept.end(), queue.begin() + static_cast<std::ptrdiff_t>(index), queue.end());
    queue.clear();
    throw;
  }
  queue.clear();
  return wrote;
}

bool TCVNFileBufferManager::Flush() {
  const bool wrote = FlushBuffers();
  if (wrote) ++FStatistics.Flushes;
  TrimBuffers();
  return wrote;
}

void TCVNFileBufferManager::GetStatistics(TCVNIOStatistics& statistics) const {
  statistics = FStatistics;
  statistics.AllocatedBuffers = static_cast<int64_t>(BufferCount()) * FBufferSize;
  statistics.DirtyBuffers = static_cast<int64_t>(WriteBufferCount()) * FBufferSize;
  ComputeIOStatisticsRatios(statistics);
}

}  // namespace cvn
