#pragma once
// Spill files: operating-system files that start in memory and move to disk
// only when they grow past a size. They serve short-lived private files, such
// as the result tables of queries, whose small instances would otherwise pay
// for making, writing and deleting real files on every run. A file made here
// keeps its bytes in memory up to the manager's spill size; the write (or size
// change) that would take it past that size first creates the file on disk
// under its name, copies the bytes there and from then on goes to disk. Memory
// per file stays bounded by the spill size, and a crash leaves nothing on disk
// for a file that never spilled. A file that exists only on disk (opened, not
// made here) is an ordinary operating-system file.
//
// The memory of a deleted memory file stays with the manager, up to a few
// times the spill size, for the next files it makes: result tables come and
// go with every query, and memory taken fresh from the system each time costs
// a page fault per page and a copy per doubling as the file grows, which on
// a query of thousands of rows outweighs the writes themselves.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "engine/foundation/containers/cvnrawbytes.h"
#include "engine/storage/backends/cvnosfilemgr.h"

namespace cvn {

// Bytes that a resize leaves as they are: a write fills the new space itself,
// and only a gap before it is zeroed (by the file).
using TCVNSpillBytes = TCVNRawBytes;

class TCVNSpillFileManager;

// Threads may share it (see TCVNFile).
class TCVNSpillFile : public TCVNOSFile {
 public:
  TCVNSpillFile(TCVNSpillFileManager& owner, std::u16string_view fileName, TCVNFileOptions options,
                int64_t spillSize);

  int64_t FileCreated() override;
  int64_t FileModified() override;
  // True while the bytes live in memory.
  bool InMemory();
  bool WritesInMemory() override { return InMemory(); }

 protected:
  void PhysicalCreate() override;
  void PhysicalOpen() override;
  void PhysicalRelease(bool forceClose) override;
  bool PhysicalOpened() override;
  void PhysicalRename(std::u16string_view newFileName, bool replaceExisting) override;
  void PhysicalDelete() override;
  void PhysicalSync() override;
  int64_t PhysicalSize() override;
  void PhysicalSetSize(int64_t value) override;
  int32_t PhysicalRead(int64_t offset, int32_t count, void* buffer) override;
  // Its bytes may live in memory, which a write may move.
  bool PhysicalReadsConcurrent() const noexcept override { return false; }
  // Through PhysicalRead, which knows where the bytes are.
  int32_t PhysicalReadBlocks(int64_t offset, int32_t blockSize, uint8_t* const* blocks,
                             int32_t count) override {
    return TCVNFile::PhysicalReadBlocks(offset, blockSize, blocks, count);
  }
  int32_t PhysicalWrite(int64_t offset, int32_t count, const void* buffer) override;
  void ReleasePhysicalLocks() override;

 private:
  // Creates the disk file and copies the bytes there; the file is then on
  // disk. Raises error 600 (the bytes stay in memory, no disk file left)
  // when that fails.
  void Spill();

  // Sets the size of the bytes: new bytes are zero unless keepUnset (the
  // caller writes them at once).
  void ResizeBytes(size_t size, bool keepUnset);
  // Hands the bytes' memory to the manager for its next files.
  void ReleaseBytes();

  TCVNSpillFileManager& FOwner;
  const int64_t FSpillSize;
  std::atomic<bool> FInMemory{false};  // read without the file section by FileCreated and InMemory
  bool FOnDisk = false;                // a disk file of this name was made or opened through this object
  TCVNSpillBytes FBytes;
};

// Operating-system files that start in memory (TCVNSpillFile). The manager
// has exclusive access to its files (a private folder): a file stays listed,
// with its bytes, until DeleteFile or Reset. A listed file exists whether it
// lives in memory or on disk. Threads may share it.
class TCVNSpillFileManager : public TCVNOSFileManager {
 public:
  // Requires: spillSize >= 0 (0 puts every file on disk at its first byte).
  explicit TCVNSpillFileManager(int64_t spillSize);
  ~TCVNSpillFileManager() override;

  int64_t SpillSize() const noexcept { return FSpillSize; }
  // The memory kept from deleted memory files: at most MaxSpareBuffers
  // buffers of at most MaxSpareBytes() in all, the largest kept.
  static constexpr size_t MaxSpareBuffers = 8;
  int64_t MaxSpareBytes() const noexcept { return 4 * FSpillSize; }
  int64_t SpareBytes();
  // The largest kept buffer (empty, its memory kept), or none.
  TCVNSpillBytes TakeSpareBytes();
  // Keeps the memory of bytes no file needs any more, within the limits.
  void KeepSpareBytes(TCVNSpillBytes&& bytes);
  bool FileExists(std::u16string_view value, TCVNFileOptions options) override;
  int64_t FileSize(std::u16string_view value, TCVNFileOptions options) override;

 protected:
  bool GetExclusiveFileAccess() override { return true; }
  std::unique_ptr<TCVNFile> CreateFileObject(std::u16string_view fileName, TCVNFileOptions options) override;

 private:
  const int64_t FSpillSize;
  std::mutex FSpareSection;
  std::vector<TCVNSpillBytes> FSpares;
  int64_t FSpareBytes = 0;  // the capacities of FSpares
};

}  // namespace cvn
