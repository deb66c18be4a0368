/*
 * Keeps a file's bytes in a buffer until a write or size change would end past the spill size,
 * then copies them to a disk file and works there from then on. FInMemory decides whether an
 * operation uses the buffer or passes to TCVNOSFile, and FOnDisk records that a disk file exists,
 * so that creating the file again empties it in place. Outside Spill the two are never both true.
 * Buffers circulate: a new memory file takes a spare one from the manager, and a spill or delete
 * hands it back.
 */
#include "engine/storage/backends/cvnspillfilemgr.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "engine/foundation/base/cvnerror.h"

namespace cvn {

// ---- TCVNSpillFile -------------------------------------------------------------------

TCVNSpillFile::TCVNSpillFile(TCVNSpillFileManager& owner, std::u16string_view fileName,
                             TCVNFileOptions options, int64_t spillSize)
    : TCVNOSFile(owner, fileName, options), FOwner(owner), FSpillSize(spillSize) {}

int64_t TCVNSpillFile::FileCreated() { return FInMemory ? 0 : TCVNOSFile::FileCreated(); }

int64_t TCVNSpillFile::FileModified() { return FInMemory ? 0 : TCVNOSFile::FileModified(); }

bool TCVNSpillFile::InMemory() { return FInMemory; }

void TCVNSpillFile::ResizeBytes(size_t size, bool keepUnset) {
  const size_t old = FBytes.size();
  FBytes.resize(size);
  // The new space may hold old data. After shrinking from 100 to 40 bytes and growing back to 100,
  // bytes 40 to 99 are zeroed here, so the cut content does not reappear.
  if (!keepUnset && size > old) std::memset(FBytes.data() + old, 0, size - old);
}

void TCVNSpillFile::ReleaseBytes() {
  FBytes.clear();
  FOwner.KeepSpareBytes(std::move(FBytes));
  // The manager may decline the buffer and leave it in FBytes, so FBytes is replaced in either
  // case. PhysicalCreate later sees a capacity of 0 and asks for a spare.
  FBytes = TCVNSpillBytes();
}

void TCVNSpillFile::Spill() {
  // The base class is named explicitly here and below because FInMemory is still true: this
  // class's own PhysicalCreate would clear the bytes, and its PhysicalWrite would put them back
  // into memory.
  TCVNOSFile::PhysicalCreate();
  FOnDisk = true;
  int64_t done = 0;
  const auto total = static_cast<int64_t>(FBytes.size());
  while (done < total) {
    // The write count is 32 bits wide, so the bytes go out in pieces of at most 1048576: 2621440
    // bytes take two full pieces and one of 524288. An empty file writes none.
    const auto chunk = static_cast<int32_t>(std::min<int64_t>(total - done, 1 << 20));
    if (TCVNOSFile::PhysicalWrite(done, chunk, FBytes.data() + done) != chunk) {
      // Nothing half-written stays behind: the bytes stay in memory.
      try {
        TCVNOSFile::PhysicalDelete();
      } catch (const ECVNException&) {
        // The write's failure is the one to report.
      }
      FOnDisk = false;
      FileManager().RaiseFileManagerError(u"Cannot move the file " + FileNameLocked() + u" to disk");
    }
    done += chunk;
  }
  // Memory is given up only after the last piece is written; until then a failure leaves the file
  // in memory with its content complete.
  ReleaseBytes();
  FInMemory = false;
}

void TCVNSpillFile::PhysicalCreate() {
  // A file that went to disk once stays there: it is emptied in place.
  if (FOnDisk) {
    TCVNOSFile::PhysicalCreate();
    return;
  }
  FBytes.clear();
  if (FBytes.capacity() == 0) FBytes = FOwner.TakeSpareBytes();
  FInMemory = true;
}

void TCVNSpillFile::PhysicalOpen() {
  // A memory file has no handle to open, and its bytes are still there from before it was closed.
  if (FInMemory) return;
  TCVNOSFile::PhysicalOpen();
  FOnDisk = true;
}

void TCVNSpillFile::PhysicalRelease(bool forceClose) {
  // Closing keeps the bytes of a memory file, since they are its only copy.
  if (!FInMemory) TCVNOSFile::PhysicalRelease(forceClose);
}

bool TCVNSpillFile::PhysicalOpened() { return FInMemory || TCVNOSFile::PhysicalOpened(); }

void TCVNSpillFile::PhysicalRename(std::u16string_view newFileName, bool replaceExisting) {
  if (!FInMemory) TCVNOSFile::PhysicalRename(newFileName, replaceExisting);
}

void TCVNSpillFile::PhysicalDelete() {
  if (FInMemory) {
    ReleaseBytes();
    // With both flags now false, the next PhysicalCreate starts in memory again.
    FInMemory = false;
    return;
  }
  TCVNOSFile::PhysicalDelete();
  FOnDisk = false;
}

void TCVNSpillFile::PhysicalSync() {
  if (!FInMemory) TCVNOSFile::PhysicalSync();
}

int64_t TCVNSpillFile::PhysicalSize() {
  return FInMemory ? static_cast<int64_t>(FBytes.size()) : TCVNOSFile::PhysicalSize();
}

void TCVNSpillFile::PhysicalSetSize(int64_t value) {
  if (FInMemory) {
    if (value < 0)
      FileManager().RaiseFileManagerError(u"Cannot set the size of the file " + FileNameLocked());
    // The limit itself still fits: with a spill size of 100, size 100 stays in memory and 101
    // spills.
    if (value <= FSpillSize) {
      try {
        ResizeBytes(static_cast<size_t>(value), false);
      } catch (const std::bad_alloc&) {
        FileManager().RaiseFileManagerError(u"Cannot set the size of the file " + FileNameLocked());
      }
      return;
    }
    // Spill writes only the bytes held so far; the call after this block then gives the disk file
    // its new size.
    Spill();
  }
  TCVNOSFile::PhysicalSetSize(value);
}

int32_t TCVNSpillFile::PhysicalRead(int64_t offset, int32_t count, void* buffer) {
  if (!FInMemory) return TCVNOSFile::PhysicalRead(offset, count, buffer);
  if (offset < 0 || count < 0) return -1;
  const auto size = static_cast<int64_t>(FBytes.size());
  if (offset >= size) return 0;
  // A read across the end is cut short: 20 bytes at offset 90 of a 100-byte file move 10.
  const auto moved = static_cast<int32_t>(std::min<int64_t>(count, size - offset));
  if (moved > 0) std::memcpy(buffer, FBytes.data() + offset, static_cast<size_t>(moved));
  return moved;
}

int32_t TCVNSpillFile::PhysicalWrite(int64_t offset, int32_t count, const void* buffer) {
  if (FInMemory) {
    // Count is known not to be negative before the subtraction, which therefore cannot overflow,
    // and neither can the sum that follows.
    if (offset < 0 || count < 0 || offset > std::numeric_limits<int64_t>::max() - count) return -1;
    const int64_t end = offset + count;
    if (end <= FSpillSize) {
      try {
        // Only a gap between the end and the offset is zeroed: the rest is
        // copied over at once. A failed resize leaves the file as it was.
        const auto size = static_cast<int64_t>(FBytes.size());
        if (end > size) {
          ResizeBytes(static_cast<size_t>(end), true);
          // Writing 5 bytes at offset 30 of a 10-byte file resizes it to 35, zeroes bytes 10 to 29
          // here and copies into 30 to 34. Without this, data left in a reused buffer would show
          // in the gap.
          if (offset > size) std::memset(FBytes.data() + size, 0, static_cast<size_t>(offset - size));
        }
      } catch (const std::bad_alloc&) {
        return -1;
      }
      if (count > 0) std::memcpy(FBytes.data() + offset, buffer, static_cast<size_t>(count));
      return count;
    }
    try {
      Spill();
    } catch (const ECVNException&) {
      // The caller gets a failed write as -1, not as an exception, and the file keeps its old
      // bytes in memory.
      return -1;
    }
  }
  // The write that crossed the limit arrives here too, once Spill has put the earlier bytes on
  // disk.
  return TCVNOSFile::PhysicalWrite(offset, count, buffer);
}

void TCVNSpillFile::ReleasePhysicalLocks() {
  if (!FInMemory) TCVNOSFile::ReleasePhysicalLocks();
}

// ---- TCVNSpillFileManager ------------------------------------------------------------

TCVNSpillFileManager::TCVNSpillFileManager(int64_t spillSize) : FSpillSize(spillSize) {
  if (spillSize < 0) throw std::invalid_argument("TCVNSpillFileManager: a negative spill size");
}

// The files are closed while this manager is whole: closing asks it how.
TCVNSpillFileManager::~TCVNSpillFileManager() { ShutDown(); }

bool TCVNSpillFileManager::FileExists(std::u16string_view value, TCVNFileOptions options) {
  // The manager's list is asked first because a memory file has no entry on disk.
  return TCVNFileManager::FileExists(value, options) || TCVNOSFileManager::FileExists(value, options);
}

int64_t TCVNSpillFileManager::FileSize(std::u16string_view value, TCVNFileOptions options) {
  if (TCVNFileManager::FileExists(value, options)) return TCVNFileManager::FileSize(value, options);
  return TCVNOSFileManager::FileSize(value, options);
}

int64_t TCVNSpillFileManager::SpareBytes() {
  std::lock_guard<std::mutex> lock(FSpareSection);
  return FSpareBytes;
}

TCVNSpillBytes TCVNSpillFileManager::TakeSpareBytes() {
  std::lock_guard<std::mutex> lock(FSpareSection);
  if (FSpares.empty()) return {};
  const auto largest = std::max_element(FSpares.begin(), FSpares.end(), [](const auto& a, const auto& b) {
    return a.capacity() < b.capacity();
  });
  TCVNSpillBytes bytes = std::move(*largest);
  FSpares.erase(largest);
  // The capacity is read from the moved-to buffer, because the moved-from entry no longer owns the
  // memory.
  FSpareBytes -= static_cast<int64_t>(bytes.capacity());
  return bytes;
}

void TCVNSpillFileManager::KeepSpareBytes(TCVNSpillBytes&& bytes) {
  const auto size = static_cast<int64_t>(bytes.capacity());
  // Capacity counts, not length, as that is the memory held. At a spill size of 0 the limit is 0
  // and nothing is kept.
  if (size == 0 || size > MaxSpareBytes()) return;
  std::vector<TCVNSpillBytes> dropped;  // freed outside the section
  std::lock_guard<std::mutex> lock(FSpareSection);
  // Room is made by dropping smaller buffers than this one, smallest first.
  while (FSpares.size() == MaxSpareBuffers || FSpareBytes + size > MaxSpareBytes()) {
    // The list cannot be empty here, since a buffer within the limit fits an empty list. With a
    // limit of 400 and 50, 60 and 200 kept, a new 150 drops 50 (410 in all), then 60 (350), and
    // fits.
    const auto smallest = std::min_element(FSpares.begin(), FSpares.end(), [](const auto& a, const auto& b) {
      return a.capacity() < b.capacity();
    });
    // A buffer no larger than the smallest one kept is turned away and stays with the caller.
    if (static_cast<int64_t>(smallest->capacity()) >= size) return;
    FSpareBytes -= static_cast<int64_t>(smallest->capacity());
    dropped.push_back(std::move(*smallest));
    FSpares.erase(smallest);
  }
  bytes.clear();
  FSpareBytes += size;
  FSpares.push_back(std::move(bytes));
}

std::unique_ptr<TCVNFile> TCVNSpillFileManager::CreateFileObject(std::u16string_view fileName,
                                                                 TCVNFileOptions options) {
  // The file holds a reference to this manager and so must not outlive it.
  return std::make_unique<TCVNSpillFile>(*this, fileName, options, FSpillSize);
}

}  // namespace cvn
