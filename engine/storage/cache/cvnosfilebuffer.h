#pragma once
// TCVNOSFileBufferManager: binds a file's block cache to the physical side of
// the file it caches (the back-end's own size, reads and writes, past the
// cache) and to the file manager's cache settings for the file's name. It is
// named for the operating-system files it caches in the engine; any back-end
// file may carry one (tests put one over memory files that fail on demand).

#include "engine/storage/cache/cvnfilebuffer.h"
#include "engine/storage/files/cvnfilemgr.h"

namespace cvn {

// Belongs to its file and runs inside the file's section, like the cache.
class TCVNOSFileBufferManager : public TCVNFileBufferManager {
 public:
  explicit TCVNOSFileBufferManager(TCVNFile& osFile) : FOSFile(osFile) {}

 protected:
  std::u16string GetFileName() override { return FOSFile.FileNameLocked(); }
  int64_t GetOSFileSize() override { return FOSFile.PhysicalSize(); }
  int32_t ReadFile(int64_t offset, int32_t count, void* buffer) override {
    return FOSFile.PhysicalRead(offset, count, buffer);
  }
  int32_t WriteFile(int64_t offset, int32_t count, const void* buffer) override {
    return FOSFile.PhysicalWrite(offset, count, buffer);
  }
  int32_t WriteFileBlocks(int64_t offset, const uint8_t* const* blocks, const int32_t* sizes,
                          int32_t count) override {
    return FOSFile.PhysicalWritePieces(offset, blocks, sizes, count);
  }
  int32_t GetFileBufferBlockSize() override {
    return FOSFile.FileManager().GetFileBufferBlockSize(FOSFile.FileNameLocked());
  }
  int64_t GetMaximumFileBufferSize() override {
    return FOSFile.FileManager().GetMaximumFileBufferSize(FOSFile.FileNameLocked());
  }
  int32_t GetFileBufferFlushAge() override {
    return FOSFile.FileManager().GetFileBufferFlushAge(FOSFile.FileNameLocked());
  }
  bool GetFileBufferFlushDisk() override {
    return FOSFile.FileManager().GetFileBufferFlushDisk(FOSFile.FileNameLocked());
  }

 private:
  TCVNFile& FOSFile;
};

}  // namespace cvn
