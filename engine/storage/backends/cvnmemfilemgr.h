#pragma once
// Memory files: files that exist only in memory, for in-memory databases and
// in-memory files. A file's bytes live in pages of 16,384 bytes; byte n lies
// in page n div 16384 at n mod 16384. Pages are added as the file grows and
// kept when it shrinks, except that a size of 0 frees them all. Bytes past
// the end of the file read back as zeros once the file grows over them.
// Files stay listed, with their content, until DeleteFile or Reset.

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

  int32_t PageCount();
  // Bytes held by the pages.
  int64_t TotalBufferSize();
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
  // Raises error 600 for a size past 2^31-1 bytes.
  void PhysicalSetSize(int64_t value) override;
  // A negative offset or one at or past the end reads 0 bytes.
  int32_t PhysicalRead(int64_t offset, int32_t count, void* buffer) override;
  // -1 for a negative offset or a write that would end past 2^31-1 bytes.
  int32_t PhysicalWrite(int64_t offset, int32_t count, const void* buffer) override;

 private:
  // The file's size becomes value; bytes that come into the file are zero,
  // except those from overwritten on, which the caller stores at once.
  // Pages are not cleared when they are made: bytes past the size are
  // cleared when they come into the file.
  void Resize(int64_t value, int64_t overwritten = INT64_MAX);
  void Copy(int64_t offset, int32_t count, uint8_t* target);
  void Store(int64_t offset, int32_t count, const uint8_t* source);

  int64_t FFileSize = 0;
  std::vector<std::unique_ptr<uint8_t[]>> FBuffers;  // the pages
  int64_t FTotalBufferSize = 0;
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
