#include "engine/storage/files/cvnfilemgr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/io/cvnfilepath.h"
#include "engine/foundation/platform/cvnmappedcopy.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnsqlscan.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/storage/cache/cvnfilebuffer.h"
#include "engine/storage/files/cvnfilestream.h"

namespace cvn {

namespace {

// Content stamps are handed out once in the process: a stamp seen on one
// file object never shows on another.
std::atomic<uint64_t> NextContentStamp{1};

uint64_t NewContentStamp() noexcept { return NextContentStamp.fetch_add(1, std::memory_order_relaxed); }

// Gives a file a new content stamp when it goes, however the change ended: a
// failed write may have changed part of the content.
// A change also waits for the reads of misses under way past the file
// section, and keeps new ones out: none reads through a handle it replaces.
class TContentChange {
 public:
  TContentChange(std::atomic<uint64_t>& stamp, std::shared_mutex& missReads)
      : FStamp(stamp), FMissReads(missReads) {}
  ~TContentChange() { FStamp.store(NewContentStamp(), std::memory_order_release); }
  TContentChange(const TContentChange&) = delete;
  TContentChange& operator=(const TContentChange&) = delete;

 private:
  std::atomic<uint64_t>& FStamp;
  std::unique_lock<std::shared_mutex> FMissReads;
};

void CheckBufferRange(const TCVNBytes& buffer, int32_t bufferOffset, int32_t count) {
  if (bufferOffset < 0 || static_cast<size_t>(bufferOffset) + static_cast<size_t>(count) > buffer.size()) {
    throw std::out_of_range("File read or write lies outside the byte array");
  }
}

}  // namespace

// ---- TCVNFile ------------------------------------------------------------------------

namespace {

std::atomic<uint64_t> NextFileSerial{1};

}  // namespace

TCVNFile::TCVNFile(TCVNFileManager& owner, std::u16string_view fileName, TCVNFileOptions options)
    : FFileManager(owner),
      FSerial(NextFileSerial.fetch_add(1, std::memory_order_relaxed)),
      FFileOptions(options.Bits()),
      FFileName(fileName),
      FContentStamp(NewContentStamp()),
      FRowLocks(true, false, 0) {
  // The searches of the row runs reach every row number.
  FRowLocks.SetBitCount(std::numeric_limits<int32_t>::max());
}

TCVNFile::~TCVNFile() = default;

std::u16string TCVNFile::FileName() {
  TCVNSectionLock lock(FFileSection);
  return FFileName;
}

int32_t TCVNFile::UseCount() {
  TCVNSectionLock lock(FFileSection);
  return FUseCount;
}

void TCVNFile::GetIOStatistics(TCVNIOStatistics& statistics) {
  TCVNSectionLock lock(FFileSection);
  if (FBufferManager != nullptr && FBufferManager->Initialized()) {
    FBufferManager->GetStatistics(statistics);
    return;
  }
  statistics = TCVNIOStatistics();
  statistics.FileName = FFileName;
}

int64_t TCVNFile::FileSize() {
  TCVNSectionLock lock(FFileSection);
  if (FBufferManager != nullptr && FBufferManager->Initialized()) return FBufferManager->FileSize();
  return PhysicalSize();
}

void TCVNFile::SetFileSize(int64_t value) {
  TCVNSectionLock lock(FFileSection);
  TContentChange change(FContentStamp, FMissReads);
  if (value < 0) value = 0;
  if (FBufferManager != nullptr && FBufferManager->Initialized()) {
    // The blocks go to the back-end first so that the size change sees them,
    // then the cache starts again from the new size.
    FBufferManager->Flush();
    PhysicalSetSize(value);
    FBufferManager->UpdateFileSize();
    return;
  }
  PhysicalSetSize(value);
}

int64_t TCVNFile::FileFlushed() {
  TCVNSectionLock lock(FFileSection);
  return FFlushed;
}

void TCVNFile::SetFileFlushed(int64_t value) {
  TCVNSectionLock lock(FFileSection);
  FFlushed = value;
}

int32_t TCVNFile::FileFlushAge() {
  TCVNSectionLock lock(FFileSection);
  if (FBufferManager != nullptr && FBufferManager->Initialized()) return FBufferManager->BufferFlushAge();
  return 120;
}

bool TCVNFile::FileFlushDisk() {
  TCVNSectionLock lock(FFileSection);
  return FBufferManager != nullptr && FBufferManager->Initialized() && FBufferManager->BufferFlushDisk();
}

std::unique_ptr<TCVNFileStream> TCVNFile::CreateNew() {
  TCVNSectionLock lock(FFileSection);
  TContentChange change(FContentStamp, FMissReads);
  // Whatever the cache held belongs to the content being replaced.
  if (FBufferManager != nullptr) FBufferManager->Reset();
  PhysicalCreate();
  if (FBufferManager != nullptr) FBufferManager->Initialize();
  std::unique_ptr<TCVNFileStream> stream = FFileManager.CreateFileStream(*this);
  ++FUseCount;
  return stream;
}

std::unique_ptr<TCVNFileStream> TCVNFile::Open() {
  TCVNSectionLock lock(FFileSection);
  if (FUseCount == 0 && !PhysicalOpened()) {
    // What was read before through this object may be gone with the handle.
    TContentChange change(FContentStamp, FMissReads);
    PhysicalOpen();
  }
  // A file kept open while unused keeps its cached blocks: Initialize does
  // nothing for a cache that is still initialized.
  if (FBufferManager != nullptr) FBufferManager->Initialize();
  std::unique_ptr<TCVNFileStream> stream = FFileManager.CreateFileStream(*this);
  ++FUseCount;
  return stream;
}

std::unique_ptr<TCVNFileStream> TCVNFile::CreateOrOpen(bool& created) {
  TCVNSectionLock lock(FFileSection);
  TContentChange change(FContentStamp, FMissReads);
  if (FBufferManager != nullptr) FBufferManager->Reset();
  created = PhysicalCreateNew();
  if (!created && !PhysicalOpened()) PhysicalOpen();
  if (FBufferManager != nullptr) FBufferManager->Initialize();
  std::unique_ptr<TCVNFileStream> stream = FFileManager.CreateFileStream(*this);
  ++FUseCount;
  return stream;
}

void TCVNFile::Close(bool forceClose) noexcept {
  TCVNSectionLock lock(FFileSection);
  if (forceClose) {
    FUseCount = 0;
  } else if (FUseCount > 0) {
    --FUseCount;
  } else {
    return;
  }
  if (FUseCount != 0) return;
  // Nobody of this process sees the file until it opens again.
  TContentChange change(FContentStamp, FMissReads);
  ClearLocks();
  if (FBufferManager != nullptr && FBufferManager->Initialized()) {
    if (FileOptions().Contains(foTemporary)) {
      // The manager deletes a temporary file at its last close: nothing to write.
      FBufferManager->Reset();
    } else {
      try {
        FBufferManager->Flush();
      } catch (...) {
        // The blocks and the handle stay so that a later flush can still write
        // them; the manager keeps the file listed meanwhile.
        if (!forceClose) return;
      }
    }
  }
  try {
    PhysicalRelease(forceClose);
  } catch (...) {
    // Closing a handle has nothing left to report: its data was written.
  }
  if (FBufferManager != nullptr && !PhysicalOpened()) FBufferManager->Reset();
}

bool TCVNFile::HasUnwrittenBlocks() {
  TCVNSectionLock lock(FFileSection);
  return FBufferManager != nullptr && FBufferManager->WriteBufferCount() > 0;
}

void TCVNFile::Rename(std::u16string_view newFileName, bool replaceExisting) {
  TCVNSectionLock lock(FFileSection);
  TContentChange change(FContentStamp, FMissReads);
  if (FBufferManager != nullptr && FBufferManager->Initialized()) FBufferManager->Flush();
  PhysicalRename(newFileName, replaceExisting);
  if (FBufferManager != nullptr && !PhysicalOpened()) FBufferManager->Reset();
  FFileName = newFileName;
}

void TCVNFile::Forget() noexcept {
  TCVNSectionLock lock(FFileSection);
  TContentChange change(FContentStamp, FMissReads);
  if (FBufferManager != nullptr) FBufferManager->Reset();
  try {
    PhysicalRelease(true);
  } catch (...) {
    // The handle's data belongs to the content being replaced.
  }
}

void TCVNFile::Delete() {
  TCVNSectionLock lock(FFileSection);
  TContentChange change(FContentStamp, FMissReads);
  if (FBufferManager != nullptr) FBufferManager->Reset();
  PhysicalDelete();
}

void TCVNFile::Flush(bool checkAge) {
  TCVNSectionLock lock(FFileSection);
  if (FBufferManager == nullptr) {
    if (FFileManager.GetFileBufferFlushDisk(FFileName)) PhysicalSync();
    return;
  }
  if (!FBufferManager->Initialized()) return;
  const int64_t now = CurrentTimeStamp(true);
  if (checkAge) {
    // Whole seconds, halves to the even number.
    const double age = std::nearbyint(static_cast<double>(now - FFlushed) / 1000.0);
    if (age < FBufferManager->BufferFlushAge()) return;
  }
  if (FBufferManager->Flush() && FBufferManager->BufferFlushDisk()) PhysicalSync();
  FFlushed = now;
}

void TCVNFile::FlushToDisk() {
  TCVNSectionLock lock(FFileSection);
  FlushQueuedBlocks();
  PhysicalSync();
}

void TCVNFile::FlushDataToDisk() {
  TCVNSectionLock lock(FFileSection);
  FlushQueuedBlocks();
  PhysicalSyncData();
}

void TCVNFile::FlushQueuedBlocks() {
  if (FBufferManager == nullptr || !FBufferManager->Initialized()) return;
  FBufferManager->Flush();
  FFlushed = CurrentTimeStamp(true);
}

void TCVNFile::StartWriteBack(int64_t offset, int64_t length) {
  TCVNSectionLock lock(FFileSection);
  if (FBufferManager != nullptr && FBufferManager->Initialized()) return;
  PhysicalStartWriteBack(offset, length);
}

namespace {

// The blocks a thread's cache misses read into (see TCVNFile::Read): after
// a miss it holds the blocks the cache reused for the run, given in
// exchange for the blocks read. Used by its thread alone.
struct TMissBlocks {
  std::vector<std::unique_ptr<TCVNFileBuffer>> Blocks;
  std::vector<uint8_t*> Addresses;
};

TMissBlocks& ThreadMissBlocks() {
  thread_local TMissBlocks blocks;
  return blocks;
}

// What a thread keeps of it between misses: a walk's run of 16 blocks of the
// usual 4 KB; the blocks of a longer run are made for it and let go.
constexpr int64_t kKeptMissBytes = 64 * 1024;

// A thread's window of file bytes for lone reads that walk a file forward in
// small steps (an UPDATE of every tenth key): read in one call past the
// cache, so that the rows after it are copied from memory the thread keeps
// warm instead of from pages of the file's mapping that no access touched
// yet (on a virtual machine a first access to each page of a mapping costs
// more than the call). Each file's last lone read is remembered (a few
// files) to see the walk. The bytes are the file's while its content stamp
// is the one they were read under: they come only from blocks on disk that
// no cache held, and any change of the file's content since gives it a new
// stamp (see TCVNFileBufferManager::UncachedOnDiskFrom). Used by its
// thread alone.
struct TLoneWindow {
  static constexpr size_t kWalks = 4;
  struct TWalk {
    uint64_t File = 0;  // the file's serial, 0 for none
    int64_t End = 0;    // where its last lone read ended
  };
  TWalk Walks[kWalks];
  size_t NextWalk = 0;
  uint64_t Stamp = 0;  // the content stamp the bytes were read under, 0 for none
  int64_t Offset = 0;
  int64_t Length = 0;
  std::unique_ptr<uint8_t[]> Bytes;

  // Whether a lone read of Count bytes from Offset of File carries on a walk
  // forward; remembers where it ends.
  bool Forward(uint64_t file, int64_t offset, int32_t count) noexcept {
    size_t at = 0;
    while (at < kWalks && Walks[at].File != file) ++at;
    bool forward = false;
    if (at == kWalks) {
      at = NextWalk;
      NextWalk = (NextWalk + 1) % kWalks;
      Walks[at].File = file;
    } else {
      forward = offset >= Walks[at].End && offset - Walks[at].End <= kGap;
    }
    Walks[at].End = offset + count;
    return forward;
  }
  bool Holds(uint64_t stamp, int64_t offset, int32_t count) const noexcept {
    return Stamp != 0 && Stamp == stamp && offset >= Offset && offset + count <= Offset + Length;
  }

  // The window's size, and the widest step between reads that it serves: a
  // few rows apart, so that each window serves a dozen reads at least.
  static constexpr int64_t kBytes = 128 * 1024;
  static constexpr int64_t kGap = 8 * 1024;
};

TLoneWindow& ThreadLoneWindow() {
  thread_local TLoneWindow window;
  return window;
}

}  // namespace

int32_t TCVNFile::PhysicalReadBlocks(int64_t offset, int32_t blockSize, uint8_t* const* blocks,
                                     int32_t count) {
  int32_t done = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t got = PhysicalRead(offset + done, blockSize, blocks[i]);
    if (got < 0) return -1;
    done += got;
    if (got < blockSize) break;
  }
  return done;
}

int32_t TCVNFile::PhysicalWritePieces(int64_t offset, const uint8_t* const* pieces, const int32_t* sizes,
                                      int32_t count) {
  try {
    int64_t total = 0;
    for (int32_t i = 0; i < count; ++i) total += sizes[i];
    std::vector<uint8_t> gathered(static_cast<size_t>(total));
    size_t position = 0;
    for (int32_t i = 0; i < count; ++i) {
      std::memcpy(gathered.data() + position, pieces[i], static_cast<size_t>(sizes[i]));
      position += static_cast<size_t>(sizes[i]);
    }
    return PhysicalWrite(offset, static_cast<int32_t>(total), gathered.data());
  } catch (...) {
    return -1;
  }
}

int32_t TCVNFile::Read(int64_t offset, int32_t count, void* buffer) {
  if (count <= 0) return 0;
  uint64_t stamp = 0;
  int64_t runOffset = 0;
  int32_t runSize = 0;
  int32_t blockSize = 0;
  {
    TCVNSectionLock lock(FFileSection);
    if (FBufferManager == nullptr || !FBufferManager->Initialized())
      return PhysicalRead(offset, count, buffer);
    if (!PhysicalReadsConcurrent() || !FBufferManager->UncachedRun(offset, count, runOffset, runSize))
      return FBufferManager->Read(offset, count, buffer);
    stamp = ContentStamp();
    blockSize = FBufferManager->BufferSize();
  }
  // A miss waits on the disk past the section, so that the file's other
  // readers (sessions reading the same table) are served meanwhile. What it
  // read is cached only when the file did not change in between. The blocks
  // are read straight into blocks this thread keeps for its misses, which the
  // cache takes in exchange for the blocks it reuses: a miss allocates
  // nothing and copies nothing into the cache. Not zero-filled first: the
  // read fills them, and only a whole read is used.
  TMissBlocks& spare = ThreadMissBlocks();
  const int32_t blockCount = runSize / blockSize;
  if (spare.Blocks.size() < static_cast<size_t>(blockCount))
    spare.Blocks.resize(static_cast<size_t>(blockCount));
  spare.Addresses.resize(static_cast<size_t>(blockCount));
  for (size_t i = 0; i < static_cast<size_t>(blockCount); ++i) {
    if (spare.Blocks[i] == nullptr || spare.Blocks[i]->Size() != blockSize)
      spare.Blocks[i] = TCVNFileBuffer::Create(blockSize);
    spare.Addresses[i] = spare.Blocks[i]->Data();
  }
  int32_t got = -1;
  {
    std::shared_lock<std::shared_mutex> missReads(FMissReads);
    got = PhysicalReadBlocks(runOffset, blockSize, spare.Addresses.data(), blockCount);
  }
  int32_t result = 0;
  {
    TCVNSectionLock lock(FFileSection);
    if (FBufferManager->Initialized() && got == runSize && ContentStamp() == stamp &&
        FBufferManager->BufferSize() == blockSize)
      result = FBufferManager->AddRun(runOffset, spare.Blocks, blockCount, offset, count, buffer);
    else
      result = FBufferManager->Initialized() ? FBufferManager->Read(offset, count, buffer)
                                             : PhysicalRead(offset, count, buffer);
  }
  // Past the section: what a long run made beyond the kept memory goes.
  const auto kept = static_cast<size_t>(std::max<int64_t>(kKeptMissBytes / blockSize, 1));
  if (spare.Blocks.size() > kept) spare.Blocks.resize(kept);
  return result;
}

int32_t TCVNFile::ReadLone(int64_t offset, int32_t count, void* buffer) {
  if (count <= 0) return 0;
  uint64_t stamp = 0;
  bool lone = false;
  const uint8_t* mapped = nullptr;
  int64_t windowOffset = 0;
  int64_t windowLength = 0;
  // Held by a copy from a mapping (see PhysicalMapped): taken before the
  // section is left, it keeps every content change, and so every end of the
  // mapping, out until the copy is done. Nobody waits for it exclusively
  // without holding the section, so taking it there never waits.
  std::shared_lock<std::shared_mutex> mappingReaders(FMissReads, std::defer_lock);
  {
    TCVNSectionLock lock(FFileSection);
    // Bytes the cache holds whole are copied from it at once: a row the row
    // file's own cache missed is often in the file's (a join's partners
    // come back), and the lone read's tests and Read's look-ups would find
    // the same blocks again.
    if (FBufferManager != nullptr && FBufferManager->ReadCached(offset, count, buffer)) return count;
    const bool initialized = FBufferManager != nullptr && FBufferManager->Initialized();
    // Bytes on disk that the cache does not hold are the same in a mapping
    // of the file as in a read call: a back-end that maps them serves every
    // such read from there, whether or not the cache would rather take the
    // blocks in (a block read twice, a walk): a copy from memory the system
    // caches anyway costs less than the call that fills a block of the
    // cache, and pushes out none of it.
    if (initialized && PhysicalReadsConcurrent() && FBufferManager->UncachedOnDisk(offset, count)) {
      TLoneWindow& window = ThreadLoneWindow();
      const bool forward = window.Forward(FSerial, offset, count);
      if (window.Holds(ContentStamp(), offset, count)) {
        std::memcpy(buffer, window.Bytes.get() + (offset - window.Offset), static_cast<size_t>(count));
        FBufferManager->AddLoneRead(count);
        return count;
      }
      mapped = PhysicalMapped(offset, count, false);
      if (mapped == nullptr) {
        // A mapping is made or replaced only while nobody reads through
        // one; otherwise this read goes the system's way.
        std::unique_lock<std::shared_mutex> quiet(FMissReads, std::try_to_lock);
        if (quiet.owns_lock()) mapped = PhysicalMapped(offset, count, true);
      }
      // A walk forward over a mapped file reads a window from the bytes'
      // block on (as far as the blocks are on disk and not cached).
      if (mapped != nullptr && forward) {
        const int64_t blockSize = FBufferManager->BufferSize();
        windowOffset = offset / blockSize * blockSize;
        windowLength = FBufferManager->UncachedOnDiskFrom(windowOffset, TLoneWindow::kBytes);
        if (windowLength < offset + count - windowOffset) windowLength = 0;
      }
    }
    if (mapped != nullptr) {
      FBufferManager->AddLoneRead(count);
      mappingReaders.lock();
      lone = true;
    } else {
      lone = initialized && FBufferManager->LoneRange(offset, count);
      if (lone && !PhysicalReadsConcurrent()) {
        const int32_t got = PhysicalRead(offset, count, buffer);
        if (got == count) {
          FBufferManager->AddLoneRead(count);
          return got;
        }
        return FBufferManager->Read(offset, count, buffer);
      }
    }
    stamp = ContentStamp();
  }
  if (mapped != nullptr) {
    if (windowLength > 0) {
      // Past the section too; the miss-reads lock, held, keeps every change
      // of the content out until the window is read, so that the stamp
      // taken is the bytes'. A read that fails or falls short leaves no
      // window, and the copy from the mapping serves.
      TLoneWindow& window = ThreadLoneWindow();
      window.Stamp = 0;
      if (window.Bytes == nullptr)
        window.Bytes = std::make_unique_for_overwrite<uint8_t[]>(TLoneWindow::kBytes);
      const int32_t got = PhysicalRead(windowOffset, static_cast<int32_t>(windowLength), window.Bytes.get());
      if (got == windowLength) {
        window.Stamp = stamp;
        window.Offset = windowOffset;
        window.Length = windowLength;
        std::memcpy(buffer, window.Bytes.get() + (offset - windowOffset), static_cast<size_t>(count));
        return count;
      }
    }
    // Past the section, as a read of the disk would be. A page the disk
    // fails to deliver faults the copy, which then answers as a read call
    // that fails.
    if (CopyFromMapping(buffer, mapped, static_cast<size_t>(count))) return count;
    mappingReaders.unlock();
    RaiseMappedCopyFault(offset, count);
  }
  if (!lone) return Read(offset, count, buffer);
  // As a miss's run (see Read), the bytes are read past the section and
  // kept only when the file did not change meanwhile; nothing is cached.
  int32_t got = -1;
  {
    std::shared_lock<std::shared_mutex> missReads(FMissReads);
    got = PhysicalRead(offset, count, buffer);
  }
  TCVNSectionLock lock(FFileSection);
  const bool initialized = FBufferManager->Initialized();
  if (initialized && got == count && ContentStamp() == stamp) {
    FBufferManager->AddLoneRead(count);
    return got;
  }
  return initialized ? FBufferManager->Read(offset, count, buffer) : PhysicalRead(offset, count, buffer);
}

void TCVNFile::RaiseMappedCopyFault(int64_t offset, int32_t count) {
  TCVNSectionLock lock(FFileSection);
  std::unique_lock<std::shared_mutex> quiet(FMissReads, std::try_to_lock);
  PhysicalMappedFault(quiet.owns_lock());
  const int64_t size = PhysicalSize();
  FBufferManager->RaiseReadError(size, offset, std::clamp<int64_t>(size - offset, 0, count), -1);
}

int32_t TCVNFile::Read(int64_t offset, int32_t count, TCVNBytes& buffer, int32_t bufferOffset) {
  if (count <= 0) return 0;
  CheckBufferRange(buffer, bufferOffset, count);
  return Read(offset, count, buffer.data() + bufferOffset);
}

int32_t TCVNFile::Write(int64_t offset, int32_t count, const void* buffer) {
  if (count <= 0) return count;
  // No write may end past the largest 64-bit position.
  if (offset < 0 || offset > std::numeric_limits<int64_t>::max() - count) return -1;
  TCVNSectionLock lock(FFileSection);
  TContentChange change(FContentStamp, FMissReads);
  if (FBufferManager != nullptr && FBufferManager->Initialized())
    return FBufferManager->Write(offset, count, buffer);
  return PhysicalWrite(offset, count, buffer);
}

int32_t TCVNFile::ReadAround(int64_t offset, int32_t count, void* buffer) {
  if (count <= 0) return 0;
  TCVNSectionLock lock(FFileSection);
  if (FBufferManager != nullptr && FBufferManager->Initialized())
    return FBufferManager->ReadAround(offset, count, buffer);
  return PhysicalRead(offset, count, buffer);
}

int32_t TCVNFile::WriteAround(int64_t offset, int32_t count, const void* buffer, bool extend) {
  if (count <= 0) return count;
  if (offset < 0 || offset > std::numeric_limits<int64_t>::max() - count) return -1;
  TCVNSectionLock lock(FFileSection);
  TContentChange change(FContentStamp, FMissReads);
  if (FBufferManager != nullptr && FBufferManager->Initialized())
    return FBufferManager->WriteAround(offset, count, buffer, extend);
  return PhysicalWrite(offset, count, buffer);
}

int32_t TCVNFile::Write(int64_t offset, int32_t count, const TCVNBytes& buffer, int32_t bufferOffset) {
  if (count <= 0) return count;
  CheckBufferRange(buffer, bufferOffset, count);
  return Write(offset, count, buffer.data() + bufferOffset);
}

bool TCVNFile::Lock(int64_t offset, int64_t lockLength) {
  TCVNSectionLock lock(FLockSection);
  return FLocks.Lock(offset, lockLength);
}

bool TCVNFile::Unlock(int64_t offset, int64_t /*lockLength*/) {
  TCVNSectionLock lock(FLockSection);
  return FLocks.Unlock(offset);
}

bool TCVNFile::LockRun(int64_t offset, int64_t count) {
  TCVNSectionLock lock(FLockSection);
  return FLocks.LockRun(offset, count);
}

bool TCVNFile::UnlockRun(int64_t offset, int64_t count) {
  TCVNSectionLock lock(FLockSection);
  return FLocks.UnlockRun(offset, count);
}

bool TCVNFile::UnlockRuns(const std::vector<TCVNByteRun>& runs) {
  TCVNSectionLock lock(FLockSection);
  return FLocks.UnlockRuns(runs);
}

std::vector<TCVNFileLock> TCVNFile::HeldLocks() {
  TCVNSectionLock lock(FLockSection);
  std::vector<TCVNFileLock> locks;
  locks.reserve(static_cast<size_t>(FLocks.Count()));
  for (int32_t i = 0; i < FLocks.Count(); ++i) locks.push_back(FLocks.Items(i));
  return locks;
}

int32_t TCVNFile::ExclusiveIncSessionCount() {
  TCVNSectionLock lock(FSessionSection);
  return ++FSessionCount;
}

void TCVNFile::ExclusiveDecSessionCount() {
  TCVNSectionLock lock(FSessionSection);
  if (FSessionCount > 0) --FSessionCount;
}

int32_t TCVNFile::ExclusiveSessionCount() {
  TCVNSectionLock lock(FSessionSection);
  return FSessionCount;
}

void TCVNFile::ExclusiveSetReadWriteLockCount(int32_t count) {
  TCVNSectionLock lock(FLockSection);
  if (FSlotCount.load(std::memory_order_relaxed) != 0 || count <= 0) return;
  FSlotTable = std::make_unique<std::atomic<TCVNReadWriteLock*>[]>(static_cast<size_t>(count));
  FSlotCount.store(count, std::memory_order_release);
}

TCVNReadWriteLock* TCVNFile::LockSlot(int32_t lockIndex, bool create) {
  if (lockIndex < 0 || lockIndex >= FSlotCount.load(std::memory_order_acquire)) return nullptr;
  std::atomic<TCVNReadWriteLock*>& entry = FSlotTable[static_cast<size_t>(lockIndex)];
  TCVNReadWriteLock* slot = entry.load(std::memory_order_acquire);
  if (slot != nullptr || !create) return slot;
  TCVNSectionLock lock(FLockSection);
  slot = entry.load(std::memory_order_relaxed);
  if (slot == nullptr) {
    slot = FMadeSlots.emplace_back(std::make_unique<TCVNReadWriteLock>()).get();
    entry.store(slot, std::memory_order_release);
  }
  return slot;
}

// The waits happen outside the lock section, so other slots stay reachable
// (ExclusiveReadLock's too).
bool TCVNFile::ExclusiveWriteLock(int32_t lockIndex, int32_t waitTimeout) {
  TCVNReadWriteLock* slot = LockSlot(lockIndex, true);
  return slot != nullptr && slot->EnterWrite(WaitTime(waitTimeout));
}

bool TCVNFile::ExclusiveWriteUnlock(int32_t lockIndex) {
  TCVNReadWriteLock* slot = LockSlot(lockIndex, false);
  return slot != nullptr && slot->LeaveWrite();
}

bool TCVNFile::ExclusiveLockRow(int32_t rowNumber) {
  if (rowNumber < 1) return false;
  TCVNSectionLock lock(FLockSection);
  // One way down the tree: a row locked already is left as it is.
  return FRowLocks.SetBit(rowNumber);
}

bool TCVNFile::ExclusiveUnlockRow(int32_t rowNumber) {
  if (rowNumber < 1) return false;
  TCVNSectionLock lock(FLockSection);
  if (!FRowLocks.BitSet(rowNumber)) return false;
  FRowLocks.ClearBit(rowNumber, false);
  return true;
}

bool TCVNFile::ExclusiveLockRows(int32_t firstRow, int32_t count) {
  if (firstRow < 1 || count < 1 || count > std::numeric_limits<int32_t>::max() - firstRow + 1) return false;
  TCVNSectionLock lock(FLockSection);
  // One search finds any locked row of the run.
  int32_t held = firstRow - 1;
  if (FRowLocks.NextBitSet(held) && held - firstRow < count) return false;
  FRowLocks.SetBitRun(firstRow, count);
  return true;
}

bool TCVNFile::ExclusiveUnlockRowRuns(const std::vector<std::pair<int32_t, int32_t>>& runs) {
  TCVNSectionLock lock(FLockSection);
  // Checked first, all of them, so that a failure gives back nothing.
  TCVNSparseBitmapFinger finger;
  int64_t total = 0;
  int32_t previousLast = 0;
  for (const auto& [firstRow, count] : runs) {
    if (firstRow <= previousLast || count < 1 || count > std::numeric_limits<int32_t>::max() - firstRow + 1)
      return false;
    int32_t row = firstRow - 1;
    for (int32_t i = 0; i < count; ++i)
      if (!FRowLocks.NextBitSet(row, finger) || row != firstRow + i) return false;
    previousLast = firstRow + count - 1;
    total += count;
  }
  // The runs hold every locked row (a transaction giving back all it took):
  // the set is emptied at once.
  if (total == FRowLocks.TotalBitsSet()) {
    FRowLocks.ClearBits();
    return true;
  }
  for (const auto& [firstRow, count] : runs)
    for (int32_t i = 0; i < count; ++i) FRowLocks.ClearBit(firstRow + i, false);
  return true;
}

bool TCVNFile::ExclusiveUnlockAllRows(const TCVNSparseBitmap& rows) {
  TCVNSectionLock lock(FLockSection);
  // As many rows, each of them locked: the same rows.
  const int32_t count = rows.TotalBitsSet();
  if (count < 1 || count != FRowLocks.TotalBitsSet() || !FRowLocks.HoldsAll(rows)) return false;
  FRowLocks.ClearBits();
  return true;
}

void TCVNFile::ReleasePhysicalLocks() {}

void TCVNFile::InstallBufferManager(std::unique_ptr<TCVNFileBufferManager> bufferManager) {
  FBufferManager = std::move(bufferManager);
}

void TCVNFile::ClearLocks() {
  TCVNSectionLock lock(FLockSection);
  try {
    ReleasePhysicalLocks();
  } catch (...) {
    // Closing the handle releases them in any case.
  }
  if (FFileManager.ExclusiveFileAccess()) {
    FSlotCount.store(0, std::memory_order_relaxed);
    FSlotTable.reset();
    FMadeSlots.clear();
    FRowLocks.ClearBits();
  }
  FLocks.Clear();
}

// ---- TCVNFileManager -----------------------------------------------------------------

TCVNFileManager::~TCVNFileManager() { ShutDown(); }

void TCVNFileManager::ShutDown() noexcept {
  try {
    TCVNFileManager::Reset();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "File manager: blocks lost while closing: %s\n", error.what());
  }
  FreeFiles();
}

void TCVNFileManager::Initialize() {
  FExclusiveFileAccess = GetExclusiveFileAccess();
  FVirtualOnly = GetVirtualOnly();
  FCaseInsensitive = GetCaseInsensitive();
  FMaximumLockedFileSize = GetMaximumLockedFileSize();
  FMaximumFileSize = GetMaximumFileSize();
  FMappedReads = GetMappedReads();
  FInitialized = true;
}

void TCVNFileManager::Reset() {
  {
    TCVNReadLockScope lock(FFilesLock);
    for (auto& file : FFiles) {
      if (file->HasUnwrittenBlocks()) file->Flush(false);
    }
  }
  FreeFiles();
}

void TCVNFileManager::FreeFiles() noexcept {
  TCVNWriteLockScope lock(FFilesLock);
  for (auto& file : FFiles) file->Close(true);
  FFiles.clear();
}

int32_t TCVNFileManager::NumFiles() {
  TCVNReadLockScope lock(FFilesLock);
  return static_cast<int32_t>(FFiles.size());
}

int32_t TCVNFileManager::GetFileBufferBlockSize(std::u16string_view /*fileName*/) { return 4096; }

int64_t TCVNFileManager::GetMaximumFileBufferSize(std::u16string_view /*fileName*/) { return 0x800000; }

int32_t TCVNFileManager::GetFileBufferFlushAge(std::u16string_view /*fileName*/) { return 120; }

bool TCVNFileManager::GetFileBufferFlushDisk(std::u16string_view /*fileName*/) { return false; }

void TCVNFileManager::CheckInitialized() const {
  if (!FInitialized) throw std::logic_error("The file manager is used before Initialize");
}

bool TCVNFileManager::FindFile(std::u16string_view value, int32_t& indexPos) const {
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(FFiles.size()) - 1;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    const std::u16string& name = FFiles[static_cast<size_t>(middle)]->FFileName;
    const int compare = FCaseInsensitive ? CompareTextIgnoreCase(name, value) : CompareTextExact(name, value);
    if (compare < 0) {
      low = middle + 1;
    } else if (compare > 0) {
      high = middle - 1;
    } else {
      indexPos = middle;
      return true;
    }
  }
  indexPos = low;
  return false;
}

std::unique_ptr<TCVNFileStream> TCVNFileManager::CreateStream(std::u16string_view value,
                                                              TCVNFileOptions options) {
  CheckInitialized();
  TCVNWriteLockScope lock(FFilesLock);
  int32_t index = 0;
  if (FindFile(value, index)) {
    TCVNFile& file = *FFiles[static_cast<size_t>(index)];
    if (file.UseCount() > 0) RaiseAccessDenied(value);
    file.SetFileOptions(options);
    return file.CreateNew();
  }
  return ListNewFile(index, value, options, true);
}

std::unique_ptr<TCVNFileStream> TCVNFileManager::ListNewFile(int32_t indexPos, std::u16string_view value,
                                                             TCVNFileOptions options, bool create) {
  // Room first: a failed insert after the stream exists would close it under this lock.
  FFiles.reserve(FFiles.size() + 1);
  std::unique_ptr<TCVNFile> file = CreateFileObject(value, options);
  std::unique_ptr<TCVNFileStream> stream = create ? file->CreateNew() : file->Open();
  FFiles.insert(FFiles.begin() + indexPos, std::move(file));
  return stream;
}

std::unique_ptr<TCVNFileStream> TCVNFileManager::OpenStream(std::u16string_view value,
                                                            TCVNFileOptions options) {
  CheckInitialized();
  TCVNWriteLockScope lock(FFilesLock);
  int32_t index = 0;
  if (FindFile(value, index)) return OpenListedFile(*FFiles[static_cast<size_t>(index)], value, options);
  if (FVirtualOnly) RaiseFileNotFound(value);
  return ListNewFile(index, value, options, false);
}

std::unique_ptr<TCVNFileStream> TCVNFileManager::OpenListedFile(TCVNFile& file, std::u16string_view value,
                                                                TCVNFileOptions options) {
  if (file.UseCount() <= 0) {
    file.SetFileOptions(options);
    return file.Open();
  }
  if (file.FileOptions().Contains(foExclusive) || options.Contains(foExclusive)) RaiseAccessDenied(value);
  return file.Open();
}

std::unique_ptr<TCVNFileStream> TCVNFileManager::CreateOrOpenStream(std::u16string_view value,
                                                                    TCVNFileOptions options, bool& created) {
  CheckInitialized();
  TCVNWriteLockScope lock(FFilesLock);
  created = false;
  int32_t index = 0;
  // A listed file exists (or is kept by the process): it is opened.
  if (FindFile(value, index)) return OpenListedFile(*FFiles[static_cast<size_t>(index)], value, options);
  FFiles.reserve(FFiles.size() + 1);
  std::unique_ptr<TCVNFile> file = CreateFileObject(value, options);
  std::unique_ptr<TCVNFileStream> stream = file->CreateOrOpen(created);
  FFiles.insert(FFiles.begin() + index, std::move(file));
  return stream;
}

std::unique_ptr<TCVNCustomFileStream> TCVNFileManager::CreateFile(std::u16string_view value,
                                                                  TCVNFileOptions options) {
  return CreateStream(value, options);
}

std::unique_ptr<TCVNCustomFileStream> TCVNFileManager::OpenFile(std::u16string_view value,
                                                                TCVNFileOptions options) {
  return OpenStream(value, options);
}

void TCVNFileManager::CloseFile(const TCVNFile* fileObject, uint64_t fileSerial) noexcept {
  TCVNWriteLockScope lock(FFilesLock);
  // Found by address and serial: after a Reset a late stream's file is gone,
  // and a new file object may have taken its address.
  auto at = std::find_if(FFiles.begin(), FFiles.end(), [&](const auto& entry) {
    return entry.get() == fileObject && entry->Serial() == fileSerial;
  });
  if (at == FFiles.end()) return;
  TCVNFile& file = **at;
  if (file.UseCount() > 0) file.Close(false);
  if (file.UseCount() != 0) return;
  if (file.FileOptions().Contains(foTemporary)) {
    try {
      file.Delete();
    } catch (...) {
      // A temporary file that cannot be deleted is left behind; nothing reads it.
    }
    file.Close(true);
    FFiles.erase(at);
  } else if (!FVirtualOnly && !FExclusiveFileAccess && !file.HasUnwrittenBlocks()) {
    file.Close(true);
    FFiles.erase(at);
  }
}

void TCVNFileManager::RenameFile(std::u16string_view value, std::u16string_view newFileName) {
  CheckInitialized();
  TCVNWriteLockScope lock(FFilesLock);
  int32_t index = 0;
  if (FindFile(newFileName, index)) RaiseAccessDenied(newFileName);
  if (FindFile(value, index)) {
    TCVNFile& file = *FFiles[static_cast<size_t>(index)];
    if (file.UseCount() > 0) RaiseAccessDenied(value);
    file.Rename(newFileName);
    std::unique_ptr<TCVNFile> moved = std::move(FFiles[static_cast<size_t>(index)]);
    FFiles.erase(FFiles.begin() + index);
    FindFile(newFileName, index);
    FFiles.insert(FFiles.begin() + index, std::move(moved));
    return;
  }
  if (FVirtualOnly) RaiseFileNotFound(value);
  std::unique_ptr<TCVNFile> file = CreateFileObject(value, TCVNFileOptions());
  file->Rename(newFileName);
}

void TCVNFileManager::ReplaceFile(std::u16string_view value, std::u16string_view target) {
  CheckInitialized();
  TCVNWriteLockScope lock(FFilesLock);
  int32_t targetIndex = 0;
  const bool targetListed = FindFile(target, targetIndex);
  if (targetListed && FFiles[static_cast<size_t>(targetIndex)]->UseCount() > 0) RaiseAccessDenied(target);
  int32_t index = 0;
  if (!FindFile(value, index)) {
    if (FVirtualOnly) RaiseFileNotFound(value);
    if (targetListed) FFiles[static_cast<size_t>(targetIndex)]->Forget();
    std::unique_ptr<TCVNFile> file = CreateFileObject(value, TCVNFileOptions());
    file->Rename(target, true);
    if (targetListed) FFiles.erase(FFiles.begin() + targetIndex);
    return;
  }
  TCVNFile& file = *FFiles[static_cast<size_t>(index)];
  if (file.UseCount() > 0) RaiseAccessDenied(value);
  if (targetListed) FFiles[static_cast<size_t>(targetIndex)]->Forget();
  file.Rename(target, true);
  // The source's object now stands for the target; the target's old object goes.
  std::unique_ptr<TCVNFile> moved = std::move(FFiles[static_cast<size_t>(index)]);
  FFiles.erase(FFiles.begin() + index);
  if (FindFile(target, targetIndex)) FFiles.erase(FFiles.begin() + targetIndex);
  FindFile(target, targetIndex);
  FFiles.insert(FFiles.begin() + targetIndex, std::move(moved));
}

void TCVNFileManager::DeleteFile(std::u16string_view value) {
  CheckInitialized();
  TCVNWriteLockScope lock(FFilesLock);
  int32_t index = 0;
  if (FindFile(value, index)) {
    TCVNFile& file = *FFiles[static_cast<size_t>(index)];
    if (file.UseCount() > 0) RaiseAccessDenied(value);
    file.Delete();
    file.Close(true);
    FFiles.erase(FFiles.begin() + index);
    return;
  }
  if (FVirtualOnly) RaiseFileNotFound(value);
  std::unique_ptr<TCVNFile> file = CreateFileObject(value, TCVNFileOptions());
  file->Delete();
}

void TCVNFileManager::FlushFiles(bool checkAge) {
  CheckInitialized();
  TCVNReadLockScope lock(FFilesLock);
  std::exception_ptr firstError;
  for (auto& file : FFiles) {
    try {
      file->Flush(checkAge);
    } catch (...) {
      if (firstError == nullptr) firstError = std::current_exception();
    }
  }
  if (firstError != nullptr) std::rethrow_exception(firstError);
}

bool TCVNFileManager::MatchesMask(std::u16string_view text, std::u16string_view mask) const {
  return MatchWildcardPattern(text, mask, 0, !FCaseInsensitive);
}

void TCVNFileManager::GetFileNames(std::u16string_view mask, bool includeExtensions,
                                   TCVNStringsList& fileNames) {
  CheckInitialized();
  TCVNReadLockScope lock(FFilesLock);
  for (auto& file : FFiles) {
    if (!MatchesMask(file->FFileName, mask)) continue;
    std::u16string name = ExtractNameFromPath(file->FFileName);
    fileNames.Add(includeExtensions ? name : RemoveFileExtension(name));
  }
}

void TCVNFileManager::GetAllFileIOStatistics(TCVNIOStatisticsArray& statistics) {
  CheckInitialized();
  TCVNReadLockScope lock(FFilesLock);
  statistics.assign(FFiles.size(), TCVNIOStatistics());
  for (size_t i = 0; i < FFiles.size(); ++i) FFiles[i]->GetIOStatistics(statistics[i]);
}

void TCVNFileManager::GetFileIOStatistics(std::u16string_view mask, TCVNIOStatistics& statistics) {
  CheckInitialized();
  statistics = TCVNIOStatistics();
  statistics.FileName = mask;
  TCVNReadLockScope lock(FFilesLock);
  for (auto& file : FFiles) {
    if (!MatchesMask(file->FFileName, mask)) continue;
    TCVNIOStatistics item;
    file->GetIOStatistics(item);
    AddIOStatistics(statistics, item);
  }
  ComputeIOStatisticsRatios(statistics);
}

bool TCVNFileManager::FileExists(std::u16string_view value, TCVNFileOptions /*options*/) {
  CheckInitialized();
  TCVNReadLockScope lock(FFilesLock);
  int32_t index = 0;
  return FindFile(value, index);
}

int64_t TCVNFileManager::FileCreation(std::u16string_view value, TCVNFileOptions /*options*/) {
  CheckInitialized();
  TCVNReadLockScope lock(FFilesLock);
  int32_t index = 0;
  return FindFile(value, index) ? FFiles[static_cast<size_t>(index)]->FileCreated() : 0;
}

int64_t TCVNFileManager::FileModification(std::u16string_view value, TCVNFileOptions /*options*/) {
  CheckInitialized();
  TCVNReadLockScope lock(FFilesLock);
  int32_t index = 0;
  return FindFile(value, index) ? FFiles[static_cast<size_t>(index)]->FileModified() : 0;
}

int64_t TCVNFileManager::FileSize(std::u16string_view value, TCVNFileOptions /*options*/) {
  CheckInitialized();
  TCVNReadLockScope lock(FFilesLock);
  int32_t index = 0;
  return FindFile(value, index) ? FFiles[static_cast<size_t>(index)]->FileSize() : 0;
}

bool TCVNFileManager::PathExists(std::u16string_view /*value*/) { return true; }

bool TCVNFileManager::CreatePath(std::u16string_view /*value*/) { return true; }

bool TCVNFileManager::DeletePath(std::u16string_view /*value*/) { return true; }

std::unique_ptr<TCVNFileStream> TCVNFileManager::CreateFileStream(TCVNFile& fileToUse) {
  return std::make_unique<TCVNFileStream>(fileToUse);
}

void TCVNFileManager::RaiseFileManagerError(std::u16string_view text) {
  throw ECVNException(TCVNErrorTemplate::FileManager, {text});
}

void TCVNFileManager::RaiseCreateError(std::u16string_view fileName, std::u16string_view osError) {
  RaiseFileManagerError(FormatStr(u"Cannot create file %s (OS Error: %s)", {fileName, osError}));
}

void TCVNFileManager::RaiseOpenError(std::u16string_view fileName, std::u16string_view osError) {
  RaiseFileManagerError(FormatStr(u"Cannot open file %s (OS Error: %s)", {fileName, osError}));
}

void TCVNFileManager::RaiseAccessDenied(std::u16string_view fileName) {
  RaiseFileManagerError(FormatStr(u"Access denied to the file %s", {fileName}));
}

void TCVNFileManager::RaiseFileNotFound(std::u16string_view fileName) {
  RaiseFileManagerError(FormatStr(u"File %s not found", {fileName}));
}

void TCVNFileManager::RaiseRenameError(std::u16string_view fileName, std::u16string_view newFileName,
                                       std::u16string_view osError) {
  RaiseFileManagerError(
      FormatStr(u"Cannot rename the file %s to %s (OS Error: %s)", {fileName, newFileName, osError}));
}

void TCVNFileManager::RaiseDeleteError(std::u16string_view fileName, std::u16string_view osError) {
  RaiseFileManagerError(FormatStr(u"Cannot delete the file %s (OS Error: %s)", {fileName, osError}));
}

}  // namespace cvn
