/*
 * Answers the buffered file manager's questions about caching from the engine settings. The
 * per-file answers look the file name up on each call and fall back to a fixed default when no
 * setting matches; the flush interval and mapped reads are engine-wide.
 */
#include "engine/local/engine/cvnenginefilemgr.h"

#include "engine/local/engine/cvnenginesettings.h"

namespace cvn {

int32_t TCVNEngineBufferedOSFileManager::GetFileBufferBlockSize(std::u16string_view fileName) {
  const TCVNBufferedFileIOSetting* setting = FSettings.BufferedFileIOSettings().Find(fileName);
  // The setting counts units of 1024 bytes: 8 gives 8192.
  return setting != nullptr ? setting->FileBufferBlockSize * 1024 : 4096;
}

int64_t TCVNEngineBufferedOSFileManager::GetMaximumFileBufferSize(std::u16string_view fileName) {
  const TCVNBufferedFileIOSetting* setting = FSettings.BufferedFileIOSettings().Find(fileName);
  // Widened to 64 bits before multiplying, since a setting of 2048 already gives 2147483648, one
  // past the int32_t range.
  return setting != nullptr ? int64_t{setting->MaximumFileBufferSize} * 1048576 : 8388608;
}

int32_t TCVNEngineBufferedOSFileManager::GetFileBufferFlushAge(std::u16string_view fileName) {
  const TCVNBufferedFileIOSetting* setting = FSettings.BufferedFileIOSettings().Find(fileName);
  return setting != nullptr ? setting->FileBufferFlushAge : 120;
}

bool TCVNEngineBufferedOSFileManager::GetFileBufferFlushDisk(std::u16string_view fileName) {
  const TCVNBufferedFileIOSetting* setting = FSettings.BufferedFileIOSettings().Find(fileName);
  return setting != nullptr && setting->FileBufferFlushDisk;
}

int32_t TCVNEngineBufferedOSFileManager::GetFlushInterval() {
  return FSettings.BufferedFileIOFlushInterval();
}

bool TCVNEngineBufferedOSFileManager::GetMappedReads() { return FSettings.BufferedFileIOMappedReads(); }

}  // namespace cvn
