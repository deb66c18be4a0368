#pragma once
// The engine's operating-system file managers. Without buffered file I/O the
// engine shares its files with other processes: byte-range locks go to the
// file system, and row locks lie past MaximumLockedFileSize. With buffered
// file I/O one process owns the files: locks stay in the process, and each
// file's cache takes the settings of the first buffered file I/O setting
// whose mask matches its name.

#include <cstdint>
#include <string_view>

#include "engine/storage/backends/cvnosfilemgr.h"

namespace cvn {

class TCVNEngineManagerSettings;

// Shared operating-system files. Threads may share it.
class TCVNEngineOSFileManager : public TCVNOSFileManager {
 protected:
  bool GetExclusiveFileAccess() override { return false; }
  int64_t GetMaximumLockedFileSize() override { return 128000000000; }
  int64_t GetMaximumFileSize() override { return INT64_MAX; }
};

// Operating-system files behind block caches, owned by this process. The
// settings are borrowed and read when the manager is initialised and when
// files are opened. Threads may share it.
class TCVNEngineBufferedOSFileManager : public TCVNBufferedOSFileManager {
 public:
  explicit TCVNEngineBufferedOSFileManager(const TCVNEngineManagerSettings& settings) : FSettings(settings) {}

  int32_t GetFileBufferBlockSize(std::u16string_view fileName) override;
  int64_t GetMaximumFileBufferSize(std::u16string_view fileName) override;
  int32_t GetFileBufferFlushAge(std::u16string_view fileName) override;
  bool GetFileBufferFlushDisk(std::u16string_view fileName) override;

 protected:
  bool GetExclusiveFileAccess() override { return true; }
  int64_t GetMaximumLockedFileSize() override { return INT64_MAX; }
  int64_t GetMaximumFileSize() override { return INT64_MAX; }
  int32_t GetFlushInterval() override;
  bool GetMappedReads() override;

 private:
  const TCVNEngineManagerSettings& FSettings;
};

}  // namespace cvn
