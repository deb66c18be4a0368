#pragma once
// Memory files: files that exist only in memory, for in-memory databases and
// in-memory files. A file's bytes live in pages of 16,384 bytes; byte n lies
// in page n div 16384 at n mod 16384. Positions are 64-bit: page slots are
// added as the file grows and kept when it shrinks, except that a size of 0
// frees them all, and a page takes memory only once something is written
// into it (a page never written reads as zeros). Bytes past the end of the
// file read back as zeros once the file grows over them. Files stay listed,
// with their content, until DeleteFile or Reset.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/files/cvnfilemgr.h"

namespace cvn {

// Threads may share it (see TCVNFile).
class TCVNMemoryFile : public TCVNFile {
 public:
  static constexpr int32_t PageSize = 16384;

  TCVNMemoryFile(TCVNFileManager& owner, std::u16string_view fileName, TCVNFileOptions options)
      : TCVNFile(owner, fileName, options) {}

  // Page slots, written into or not.
  int32_t PageCount();
  // Bytes the page slots cover.
  int64_t TotalBufferSize();
  // Pages that hold memory (written into).
  int32_t AllocatedPageCount();
  // The bytes the file holds beneath any cache (for tests and diagnosis).
  TCVNBytes Contents();

 protected:
  void PhysicalCreate() override;
  void PhysicalOpen() override {}
  void PhysicalRelease(bool /*forceClose*/) override {}
  bool PhysicalOpened() override { return true; }
  void PhysicalRename(std::u16string_view /*newFileName*/, bool /*replaceExisting*/) override {}
  void PhysicalDelete() override;
  void PhysicalSync() override {}
  int64_t PhysicalSize() override { return FFileSize; }
  // Raises error 600 (the size unchanged) when the memory for the page slots
  // cannot be had.
  void PhysicalSetSize(int64_t value) override;
  // A negative offset or one at or past the end reads 0 bytes.
  int32_t PhysicalRead(int64_t offset, int32_t count, void* buffer) override;
  // -1 (the file unchanged) for a negative offset, a write that would end
  // past the largest 64-bit position, or one whose pages cannot be had.
  int32_t PhysicalWrite(int64_t offset, int32_t count, const void* buffer) override;

 private:
  // The file's size becomes Value; bytes that come into the file are zero,
  // except those from overwritten on, which the caller stores at once.
  // May raise std::bad_alloc or std::length_error before changing anything.
  void Resize(int64_t value, int64_t overwritten = INT64_MAX);
  // Gives the pages of Count bytes at Offset their memory (slots added as
  // needed); the size stays. A new page is cleared only outside those bytes,
  // which the caller stores at once. May raise as Resize.
  void AllocatePages(int64_t offset, int32_t count);
  void Copy(int64_t offset, int32_t count, uint8_t* target);
  // Requires: the pages are allocated (AllocatePages).
  void Store(int64_t offset, int32_t count, const uint8_t* source);

  int64_t FFileSize = 0;
  std::vector<std::unique_ptr<uint8_t[]>> FBuffers;  // the page slots; nullptr for a page never written
};

// Files kept in memory only (VirtualOnly): names are keys, not paths. Threads
// may share it.
class TCVNMemoryFileManager : public TCVNFileManager {
 public:
  ~TCVNMemoryFileManager() override { ShutDown(); }

 protected:
  std::unique_ptr<TCVNFile> CreateFileObject(std::u16string_view fileName, TCVNFileOptions options) override;
};

}  // namespace cvn
