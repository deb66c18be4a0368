#include "engine/storage/backends/cvnmemfilemgr.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/platform/cvnenv.h"

namespace cvn {

namespace {

constexpr int64_t kMaxMemoryFileSize = std::numeric_limits<int32_t>::max();

}  // namespace

int32_t TCVNMemoryFile::PageCount() {
  TCVNSectionLock lock(FileSection());
  return static_cast<int32_t>(FBuffers.size());
}

int64_t TCVNMemoryFile::TotalBufferSize() {
  TCVNSectionLock lock(FileSection());
  return FTotalBufferSize;
}

TCVNBytes TCVNMemoryFile::Contents() {
  TCVNSectionLock lock(FileSection());
  TCVNBytes bytes(static_cast<size_t>(FFileSize));
  Copy(0, static_cast<int32_t>(FFileSize), bytes.data());
  return bytes;
}

void TCVNMemoryFile::Resize(int64_t value, int64_t overwritten) {
  if (value == 0) {
    FBuffers.clear();
    FTotalBufferSize = 0;
    FFileSize = 0;
    return;
  }
  if (value > FFileSize) {
    while (FTotalBufferSize < value) {
      FBuffers.push_back(std::make_unique_for_overwrite<uint8_t[]>(PageSize));
      FTotalBufferSize += PageSize;
    }
    // New pages hold no bytes yet and pages kept from a larger size old
    // ones: clear what comes into the file and is not overwritten.
    const int64_t clearEnd = std::min(value, overwritten);
    for (int64_t at = FFileSize; at < clearEnd;) {
      const int64_t inPage = at % PageSize;
      const int64_t part = std::min(clearEnd - at, PageSize - inPage);
      std::memset(FBuffers[static_cast<size_t>(at / PageSize)].get() + inPage, 0, static_cast<size_t>(part));
      at += part;
    }
  }
  FFileSize = value;
}

void TCVNMemoryFile::Copy(int64_t offset, int32_t count, uint8_t* target) {
  int32_t done = 0;
  while (done < count) {
    const int64_t at = offset + done;
    const int32_t inPage = static_cast<int32_t>(at % PageSize);
    const int32_t part = std::min(count - done, PageSize - inPage);
    std::memcpy(target + done, FBuffers[static_cast<size_t>(at / PageSize)].get() + inPage,
                static_cast<size_t>(part));
    done += part;
  }
}

void TCVNMemoryFile::Store(int64_t offset, int32_t count, const uint8_t* source) {
  int32_t done = 0;
  while (done < count) {
    const int64_t at = offset + done;
    const int32_t inPage = static_cast<int32_t>(at % PageSize);
    const int32_t part = std::min(count - done, PageSize - inPage);
    std::memcpy(FBuffers[static_cast<size_t>(at / PageSize)].get() + inPage, source + done,
                static_cast<size_t>(part));
    done += part;
  }
}

void TCVNMemoryFile::PhysicalCreate() { Resize(0); }

void TCVNMemoryFile::PhysicalDelete() { Resize(0); }

void TCVNMemoryFile::PhysicalSetSize(int64_t value) {
  if (value > kMaxMemoryFileSize) {
    FileManager().RaiseFileManagerError(FormatStr(u"Cannot set the size of the file %s (OS Error: %s)",
                                                  {FileNameLocked(), TCVNEnvironment::ErrorMessage(EFBIG)}));
  }
  Resize(std::max<int64_t>(value, 0));
}

int32_t TCVNMemoryFile::PhysicalRead(int64_t offset, int32_t count, void* buffer) {
  if (offset < 0 || offset >= FFileSize || count <= 0) return 0;
  count = static_cast<int32_t>(std::min<int64_t>(count, FFileSize - offset));
  Copy(offset, count, static_cast<uint8_t*>(buffer));
  return count;
}

int32_t TCVNMemoryFile::PhysicalWrite(int64_t offset, int32_t count, const void* buffer) {
  if (count <= 0) return count;
  if (offset < 0 || offset > kMaxMemoryFileSize - count) return -1;
  if (offset + count > FFileSize) Resize(offset + count, offset);
  Store(offset, count, static_cast<const uint8_t*>(buffer));
  return count;
}

std::unique_ptr<TCVNFile> TCVNMemoryFileManager::CreateFileObject(std::u16string_view fileName,
                                                                  TCVNFileOptions options) {
  return std::make_unique<TCVNMemoryFile>(*this, fileName, options);
}

}  // namespace cvn
