#pragma once
// The block cache of one buffered file. The file is seen as numbered blocks of
// BufferSize bytes; block N (from 1) covers file bytes (N - 1) x BufferSize to
// N x BufferSize - 1, and the file's last block may be partly used. Recently
// used blocks stay in memory; a read of a byte range costs one physical read
// of all the blocks it spans that are not cached; modified blocks wait in a
// write queue and are written back sorted by number, in runs of consecutive
// blocks, when the cache needs room or on Flush. Only clean, unused blocks are
// evicted, those placed longest ago first. A hit moves nothing: it marks the
// block referenced, and the search for a block to evict gives a referenced
// block a second chance, placing it again at the front with the mark cleared
// (a clock, in place of moving every block hit to the front of the list).
//
// The cache knows nothing of the file's content. A block's bytes past its
// used size are always zero, so bytes a write skips over read back as zeros.
// No modified block is ever dropped without being written: a failed physical
// write raises and leaves every modified block queued, and a failed Write
// leaves the cached file as it was before the call.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/containers/cvnbitmap.h"
#include "engine/storage/cache/cvnblockmap.h"
#include "engine/storage/files/cvniostats.h"

namespace cvn {

class TCVNFileBufferManager;

enum TCVNFileWriteBehavior : int32_t { wbNormal, wbWhenFull, wbNever };

// One cached block. Belongs to its cache, which is not shared between threads
// without outside locking.
//
// The block's bytes follow the object in the same allocation: a read of a
// cached row goes from the block map's entry to the bytes with no load in
// between (the bytes' address is the object's plus a constant), where bytes
// of their own allocation took one more dependent load, a miss of the
// processor's cache and often of its TLB too in a cache of many blocks.
// Made only by Create; not copied.
class TCVNFileBuffer : public TCVNBaseObject {
 public:
  // A block of BufferSize bytes, all zero, caching nothing; std::bad_alloc
  // when there is no memory. Requires: BufferSize >= 1
  // (std::invalid_argument otherwise).
  static std::unique_ptr<TCVNFileBuffer> Create(int32_t bufferSize);
  TCVNFileBuffer(const TCVNFileBuffer&) = delete;
  TCVNFileBuffer& operator=(const TCVNFileBuffer&) = delete;
  ~TCVNFileBuffer() override = default;

  static void operator delete(void* memory) noexcept;

  int32_t Number() const noexcept { return FNumber; }
  // Bytes of the block that hold file content.
  int32_t UsedSize() const noexcept { return FUsedSize; }
  bool Modified() const noexcept { return FModified; }
  int32_t UseCount() const noexcept { return FUseCount; }
  bool WriteFlag() const noexcept { return FWriteFlag; }
  bool ReadFlag() const noexcept { return FReadFlag; }
  // The block's size in bytes (its cache's BufferSize).
  int32_t Size() const noexcept { return FSize; }
  const uint8_t* Data() const noexcept { return reinterpret_cast<const uint8_t*>(this) + kDataOffset; }
  // The bytes to fill, for the holder of a block no cache holds (a miss
  // reads into such blocks and hands them to the cache, see AddRun).
  uint8_t* Data() noexcept { return reinterpret_cast<uint8_t*>(this) + kDataOffset; }

 private:
  friend class TCVNFileBufferManager;

  // The bytes start a cache line after the object's start (the object fits
  // in it), so that they are aligned as the line.
  static constexpr size_t kAlignment = 64;
  static constexpr size_t kDataOffset = 64;

  explicit TCVNFileBuffer(int32_t bufferSize) noexcept : FSize(bufferSize) {}
  static void* operator new(size_t objectSize, int32_t bufferSize);
  static void operator delete(void* memory, int32_t bufferSize) noexcept;

  // Used size 0, flags cleared; every byte zero with ZeroBytes (a caller
  // that fills the whole block passes false).
  void Initialize(bool zeroBytes) noexcept;

  TCVNFileBuffer* FNextBuffer = nullptr;  // towards the end placed first
  TCVNFileBuffer* FPrevBuffer = nullptr;  // towards the end placed last
  int32_t FSize;
  int32_t FUsedSize = 0;
  int32_t FUseCount = 0;
  int32_t FNumber = 0;     // 0 while the block caches nothing
  int32_t FPoolIndex = 0;  // position in the cache's pool
  bool FModified = false;
  bool FWriteFlag = false;   // in the write queue
  bool FReadFlag = false;    // written while a read covering it was in progress
  bool FBlank = false;       // taken for a write that covers it, not yet written
  bool FReferenced = false;  // hit since it was placed
};

// The abstract cache: a binding supplies the physical side (name, size, raw
// reads and writes) and the settings. Not shared between threads without
// outside locking: the owning file calls it inside its file section.
//
// Failures raise ECVNException 601 "The file <name> is corrupt (<detail>)".
class TCVNFileBufferManager : public TCVNBaseObject {
 public:
  TCVNFileBufferManager();
  ~TCVNFileBufferManager() override;
  TCVNFileBufferManager(const TCVNFileBufferManager&) = delete;
  TCVNFileBufferManager& operator=(const TCVNFileBufferManager&) = delete;

  // The file's size as the cache sees it (ahead of the disk until blocks are written).
  int64_t FileSize() const noexcept { return FFileSize; }
  // The number of the first block past the end of the file.
  int32_t NextNumber() const noexcept { return FNextNumber; }
  // The highest block known to exist on disk.
  int32_t MaxNumberWritten() const noexcept { return FMaxNumberWritten; }
  int32_t BufferSize() const noexcept { return FBufferSize; }
  int64_t MaxBufferSize() const noexcept { return FMaxBufferSize; }
  int32_t BufferFlushAge() const noexcept { return FBufferFlushAge; }
  bool BufferFlushDisk() const noexcept { return FBufferFlushDisk; }
  int32_t BufferCount() const noexcept { return static_cast<int32_t>(FPool.size()); }
  int32_t MaxBufferCount() const noexcept { return FMaxBufferCount; }
  int32_t MaxReadAheadBuffers() const noexcept { return FMaxBufferCount / 4; }
  int32_t WriteBufferCount() const noexcept { return static_cast<int32_t>(FBuffersToWrite.size()); }
  int32_t MaxWriteBufferCount() const noexcept { return FMaxWriteBufferCount; }
  TCVNFileWriteBehavior WriteBehavior() const noexcept { return FWriteBehavior; }
  bool Initialized() const noexcept { return FInitialized; }
  // The cached block of that number, or nullptr; changes nothing.
  const TCVNFileBuffer* CachedBuffer(int32_t bufferNum) const noexcept;

  // The block of that number, held (use count + 1) until PutBuffer, which
  // every GetBuffer must be matched by. Writing past the end of the file
  // appends the blocks in between, zero-filled and queued for writing. An
  // uncached block is read, with ReadAhead together with up to
  // ReadAheadBuffers - 1 following blocks known to be on disk.
  TCVNFileBuffer* GetBuffer(int32_t bufferNum, bool writing, bool readAhead, int32_t readAheadBuffers);
  // Releases a held block; a modified block joins the write queue. Nothing for nullptr.
  void PutBuffer(TCVNFileBuffer* bufferToRelease) noexcept;

  // Reads the settings and the file's size; does nothing while initialized.
  void Initialize();
  // Drops every block and the queue and takes the size from the disk again;
  // for the owner after it changed the size itself. Requires: the queue holds
  // no block (flush first); std::logic_error otherwise.
  void UpdateFileSize();
  // Drops every block and the queue (their changes are lost) and marks the
  // cache for a fresh Initialize.
  void Reset() noexcept;

  // Up to Count bytes from Offset, stopping at the end of the file; answers
  // the bytes copied.
  int32_t Read(int64_t offset, int32_t count, void* buffer);
  // Count bytes at Offset, growing the file when they pass its end; answers
  // Count. On failure the cached file is as it was before the call.
  int32_t Write(int64_t offset, int32_t count, const void* buffer);
  // Read's bytes for a caller that needs them once (a commit's stretch of
  // the file, laid over and written back whole at once): the blocks the
  // cache holds are copied from it, and each run of the others is read from
  // the back-end straight into Buffer, not cached, so that nothing is
  // copied twice and no cached block is evicted for bytes read once.
  // Answers the bytes copied, as Read; a read the back-end cuts short
  // before the file's end raises as Read does.
  int32_t ReadAround(int64_t offset, int32_t count, void* buffer);
  // Count bytes at Offset written to the back-end at once from Buffer, past
  // the write queue, the blocks the cache holds of them brought up to date
  // (a modified one stays queued), so that the cache and the back-end agree
  // as after Write and a flush: a stretch is not copied into blocks and
  // out of them again. A write that passes the file's end, or reaches a
  // block not on disk yet, is Write's; with extend, one that starts within
  // the file and passes its end (a journal's records) goes to the back-end
  // at once as well, the file's size following, when every block of the
  // file it reaches is on disk. Answers what the back-end wrote, or -1: on
  // a short or failed write the cache drops the clean blocks of the range
  // (the back-end may hold the bytes in part), leaves the modified ones as
  // they were, and keeps the file's size.
  int32_t WriteAround(int64_t offset, int32_t count, const void* buffer, bool extend = false);
  // Count bytes from Offset copied into Buffer when every block they lie in
  // (at most kMaxLoneBlocks) is cached and the file holds every one of the
  // bytes: true, the blocks counted as hits and marked used as Read marks
  // them, one look-up of each block and no read. False, nothing copied and
  // nothing marked, otherwise; Read (or a lone read) serves the bytes then.
  bool ReadCached(int64_t offset, int32_t count, void* buffer) noexcept;
  // For a miss the owner reads past its section: true, with the run of
  // whole blocks that holds Count bytes from Offset, when every one of them
  // is on disk, full and not cached; false otherwise (Read serves it).
  bool UncachedRun(int64_t offset, int32_t count, int64_t& runOffset, int32_t& runSize) const noexcept;
  // True when every block Count bytes from Offset lie in (at most
  // kMaxLoneBlocks of them) is on disk, full and not cached: the disk's
  // bytes are then the file's, and a copy of them from a mapping of the
  // file reads what Read would. Changes nothing.
  bool UncachedOnDisk(int64_t offset, int32_t count) const noexcept;
  // The bytes from Offset (the start of a block) up to Count of them that lie
  // in blocks that are on disk, full and not cached: the disk's bytes are the
  // file's there, and stay so until the next write through the file object
  // (a block read into the cache later is the disk's copy). 0 when the first
  // such block is not. Changes nothing.
  int64_t UncachedOnDiskFrom(int64_t offset, int64_t count) const noexcept;
  // Takes such a run of BlockCount blocks, read from the disk while the file
  // did not change, block i of the run in Blocks[i] (blocks of BufferSize
  // bytes that no cache holds, see TCVNFileBuffer::Create): copies Count
  // bytes from Offset into Buffer and caches the blocks (those another
  // reader cached meanwhile stay). A block cached here is the entry of
  // Blocks itself, which gets the block the cache reused (or a new one) in
  // exchange, so that nothing is copied into the cache and the caller reads
  // its next run into blocks it has already. Answers Count. Requires:
  // BlockCount entries of BufferSize bytes (std::invalid_argument otherwise).
  int32_t AddRun(int64_t runOffset, std::vector<std::unique_ptr<TCVNFileBuffer>>& blocks, int32_t blockCount,
                 int64_t offset, int32_t count, void* buffer);
  // For a lone miss whose caller keeps what it reads itself (a row the row
  // file caches as a row): true when Count bytes from Offset are best read
  // alone, past the cache and not cached. That is when the cache is full
  // (caching would evict a block for bytes the caller keeps anyway), the
  // bytes lie in fewer bytes than the whole blocks holding them (at most
  // kMaxLoneBlocks of them), every one of those blocks is on disk, full and
  // not cached, none of them was read this way lately, and the read does not
  // carry on a walk in block order (a miss that does reads ahead instead).
  // A true answer remembers the blocks, so that a second miss on any of them
  // reads and caches them whole: bytes read twice earn their place. False
  // leaves the read to Read (or UncachedRun and AddRun).
  bool LoneRange(int64_t offset, int32_t count) noexcept;
  // Counts a read LoneRange allowed, of Count bytes, as a miss and a read.
  void AddLoneRead(int32_t count) noexcept;
  // The most blocks a lone read spans: a row of a few blocks at most.
  static constexpr int32_t kMaxLoneBlocks = 8;
  // Writes the queue; true when something was written. A block held by a
  // caller stays queued. On failure every block not yet written stays queued
  // and modified.
  bool Flush();

  void GetStatistics(TCVNIOStatistics& statistics) const;
  // Raises 601 for a read of the file from Offset that answered Actual bytes
  // (-1: it failed) where Expected were due, the file being OSSize bytes on
  // disk: the error of a block the cache could not read, and of a read past
  // the cache that failed as such a read does.
  [[noreturn]] void RaiseReadError(int64_t osSize, int64_t offset, int64_t expected, int32_t actual);
  // After a read of Size bytes at Offset into Bytes that got Result: a read
  // short of the disk's end of file raises; otherwise the bytes past Result
  // are zeroed.
  void CompleteShortRead(int64_t offset, int32_t size, int32_t result, uint8_t* bytes);
  // Whether blocks First to Last are all on disk, whole and not cached.
  bool OnDiskUncached(int64_t first, int64_t last) const noexcept;

 protected:
  // The physical side and the settings, supplied by a binding.
  virtual std::u16string GetFileName() = 0;
  virtual int64_t GetOSFileSize() = 0;
  // Byte count moved, or -1.
  virtual int32_t ReadFile(int64_t offset, int32_t count, void* buffer) = 0;
  virtual int32_t WriteFile(int64_t offset, int32_t count, const void* buffer) = 0;
  // WriteFile of a run of blocks, block i Sizes[i] bytes from Blocks[i]:
  // here gathered into the write stream for one WriteFile; a binding whose
  // file gathers one write from the blocks hands them over as they are.
  virtual int32_t WriteFileBlocks(int64_t offset, const uint8_t* const* blocks, const int32_t* sizes,
                                  int32_t count);
  virtual int32_t GetFileBufferBlockSize() = 0;
  virtual int64_t GetMaximumFileBufferSize() = 0;
  virtual int32_t GetFileBufferFlushAge() = 0;
  virtual bool GetFileBufferFlushDisk() = 0;

 private:
  // Makes the block NextNumber part of the file: FileSize covers the blocks
  // before it, NextNumber moves past it.
  void AppendBuffer() noexcept;
  void UpdateMaxNumberWritten(int32_t number) noexcept;
  // The most blocks one read ahead takes: a quarter of the cache, at least 1.
  int64_t ReadAheadLimit() const noexcept;
  [[noreturn]] void RaiseCorrupt(std::u16string_view text);
  // A detail text with the buffer name filled in.
  std::u16string Detail(std::u16string_view tmpl, std::initializer_list<std::u16string_view> args);

  // Takes the block of that number (and, when writing past the end, the
  // blocks skipped over) held into Held. With Overwrite the caller replaces
  // every byte of the block, so an uncached block is not read.
  void AcquireBuffer(int32_t bufferNum, bool writing, bool readAhead, int32_t readAheadBuffers,
                     bool overwrite, std::vector<TCVNFileBuffer*>& held);
  // A block for Number, new or evicted, placed at the front of the list; the
  // caller registers it.
  TCVNFileBuffer* AllocateBuffer(int32_t number, bool zeroBytes);
  // Forgets a held block a failed write took: it caches nothing any more.
  void ForgetBuffer(TCVNFileBuffer* buffer) noexcept;
  // The read work buffer, at least Size bytes.
  uint8_t* ReadStream(int64_t size);
  // The clean, unused block placed longest ago and not hit since (a
  // referenced one met on the way loses its mark and is placed again at the
  // front); nullptr when there is none.
  TCVNFileBuffer* FindReusableBuffer() noexcept;
  TCVNFileBuffer* FindBuffer(int32_t bufferNum) const noexcept;
  void Register(TCVNFileBuffer* buffer);
  void Unregister(TCVNFileBuffer* buffer) noexcept;
  void MoveToFront(TCVNFileBuffer* buffer) noexcept;
  // Puts Block, which no cache holds, in the place of Placed in the list and
  // the pool, and hands Placed (cleared of its links) to the caller in
  // Block's owner.
  void ReplaceBuffer(TCVNFileBuffer* placed, std::unique_ptr<TCVNFileBuffer>& block) noexcept;
  void Unlink(TCVNFileBuffer* buffer) noexcept;
  void FreeBuffer(TCVNFileBuffer* buffer) noexcept;
  void DropAllBuffers() noexcept;
  // Frees clean, unused blocks, as FindReusableBuffer finds them, while the
  // cache holds more than its maximum.
  void TrimBuffers() noexcept;
  // Reads Count blocks from StartNum in one physical read and caches them.
  TCVNFileBuffer* ReadBuffers(int32_t startNum, int32_t count);
  TCVNFileBuffer* ReadSingleBuffer(int32_t number, int64_t offset);
  bool FlushBuffers();
  // Bytes a queued block writes: its used size for the file's last block.
  int32_t WriteSizeOf(const TCVNFileBuffer* buffer) const noexcept;
  // Copies bytes into a held block at an in-block offset, growing the file
  // when the block is its last one.
  void WriteIntoBuffer(TCVNFileBuffer* buffer, int32_t inBlockOffset, int32_t count, const uint8_t* source);
  void ReadSizes();

  int64_t FFileSize = 0;
  int32_t FNextNumber = 1;
  int32_t FMaxNumberWritten = 0;
  std::unique_ptr<uint8_t[]> FReadStream;  // the read-ahead work buffer
  int64_t FReadStreamSize = 0;
  int32_t FReadBufferStart = 0;  // the block range a read in progress covers; 0, 0 when idle
  int32_t FReadBufferEnd = 0;
  std::vector<uint8_t> FWriteStream;
  // FlushBuffers' queue (swapped with FBuffersToWrite: both keep their
  // room from one flush to the next) and the blocks of the run it writes.
  std::vector<TCVNFileBuffer*> FFlushQueue;
  std::vector<const uint8_t*> FRunBlocks;
  std::vector<int32_t> FRunSizes;
  TCVNFileBuffer* FFirstBuffer = nullptr;  // placed last
  TCVNFileBuffer* FLastBuffer = nullptr;   // placed first: the next to look at for room
  int32_t FBufferSize = 4096;
  // The block right after the last one a miss read (see kWalkReadAhead).
  int32_t FNextMissNumber = 0;
  // The last block a lone read spanned (see LoneRange), and the blocks lone
  // reads spanned lately: entry number % size holds the last such number
  // that fell there (0: none), so a block is forgotten when another takes
  // its entry. Sized on first use to twice the cache.
  int32_t FLoneEnd = 0;
  std::vector<int32_t> FLoneBlocks;
  int64_t FMaxBufferSize = 0;
  int32_t FBufferFlushAge = 120;
  bool FBufferFlushDisk = false;
  int32_t FMaxBufferCount = 1;
  std::vector<std::unique_ptr<TCVNFileBuffer>> FPool;  // every block, in no order
  TCVNBlockMap<TCVNFileBuffer> FBuffers;               // block number -> cached block (not owned)
  std::vector<TCVNFileBuffer*> FBuffersToWrite;        // the write queue
  // The blocks GetBuffer and Write hold while they work (see TAcquiredBlocks
  // in the source), kept with their room between calls; one list each, so
  // that neither could empty the other's.
  std::vector<TCVNFileBuffer*> FGetHeld;
  std::vector<TCVNFileBuffer*> FWriteHeld;
  int32_t FMaxWriteBufferCount = 0;
  TCVNFileWriteBehavior FWriteBehavior = wbWhenFull;
  TCVNIOStatistics FStatistics;
  bool FInitialized = false;
};

}  // namespace cvn
