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

void TCVNMemoryFile::Resize(int64_t Value) {
  if (Value == 0) {
    FBuffers.clear();
    FTotalBufferSize = 0;
    FFileSize = 0;
    return;
  }
  if (Value > FFileSize) {
    // Pages kept from a larger size still hold old bytes: clear what returns.
    const int64_t keptEnd = std::min(Value, FTotalBufferSize);
    for (int64_t at = FFileSize; at < keptEnd;) {
      const int64_t inPage = at % PageSize;
      const int64_t part = std::min(keptEnd - at, PageSize - inPage);
      std::memset(FBuffers[static_cast<size_t>(at / PageSize)].get() + inPage, 0, static_cast<size_t>(part));
      at += part;
    }
    while (FTotalBufferSize < Value) {
      FBuffers.push_back(std::make_unique<uint8_t[]>(PageSize));  // zero-filled
      FTotalBufferSize += PageSize;
    }
  }
  FFileSize = Value;
}

void TCVNMemoryFile::Copy(int64_t Offset, int32_t Count, uint8_t* Target) {
  int32_t done = 0;
  while (done < Count) {
    const int64_t at = Offset + done;
    const int32_t inPage = static_cast<int32_t>(at % PageSize);
    const int32_t part = std::min(Count - done, PageSize - inPage);
    std::memcpy(Target + done, FBuffers[static_cast<size_t>(at / PageSize)].get() + inPage,
                static_cast<size_t>(part));
    done += part;
  }
}

void TCVNMemoryFile::Store(int64_t Offset, int32_t Count, const uint8_t* Source) {
  int32_t done = 0;
  while (done < Count) {
    const int64_t at = Offset + done;
    const int32_t inPage = static_cast<int32_t>(at % PageSize);
    const int32_t part = std::min(Count - done, PageSize - inPage);
    std::memcpy(FBuffers[static_cast<size_t>(at / PageSize)].get() + inPage, Source + done,
                static_cast<size_t>(part));
    done += part;
  }
}

void TCVNMemoryFile::PhysicalCreate() { Resize(0); }

void TCVNMemoryFile::PhysicalDelete() { Resize(0); }

void TCVNMemoryFile::PhysicalSetSize(int64_t Value) {
  if (Value > kMaxMemoryFileSize) {
    FileManager().RaiseFileManagerError(FormatStr(u"Cannot set the size of the file %s (OS Error: %s)",
                                                  {FileNameLocked(), TCVNEnvironment::ErrorMessage(EFBIG)}));
  }
  Resize(std::max<int64_t>(Value, 0));
}

int32_t TCVNMemoryFile::PhysicalRead(int64_t Offset, int32_t Count, void* Buffer) {
  if (Offset < 0 || Offset >= FFileSize || Count <= 0) return 0;
  Count = static_cast<int32_t>(std::min<int64_t>(Count, FFileSize - Offset));
  Copy(Offset, Count, static_cast<uint8_t*>(Buffer));
  return Count;
}

int32_t TCVNMemoryFile::PhysicalWrite(int64_t Offset, int32_t Count, const void* Buffer) {
  if (Count <= 0) return Count;
  if (Offset < 0 || Offset > kMaxMemoryFileSize - Count) return -1;
  if (Offset + Count > FFileSize) Resize(Offset + Count);
  Store(Offset, Count, static_cast<const uint8_t*>(Buffer));
  return Count;
}

std::unique_ptr<TCVNFile> TCVNMemoryFileManager::CreateFileObject(std::u16string_view FileName,
                                                                  TCVNFileOptions Options) {
  return std::make_unique<TCVNMemoryFile>(*this, FileName, Options);
}

}  // namespace cvn
