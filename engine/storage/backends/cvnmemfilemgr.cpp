/*
 * Keeps a file's bytes in fixed-size heap pages, indexed by offset divided by the page size. A
 * null page slot is a hole that reads as zeros, and the slots must always cover the file size. A
 * write allocates its pages, then grows the size, then stores the bytes, in that order. Shrinking
 * to a nonzero size keeps the pages, so stale bytes may lie past the end until growth clears them.
 * The physical operations take no lock themselves, while the inspection methods take the file
 * section.
 */
#include "engine/storage/backends/cvnmemfilemgr.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/platform/cvnenv.h"

namespace cvn {

namespace {

constexpr int64_t kMaxPosition = std::numeric_limits<int64_t>::max();
constexpr int64_t kPageSize = TCVNMemoryFile::PageSize;

// Slots that cover Size bytes.
size_t SlotsFor(int64_t size) {
  // Rounds up without adding to size first, which could overflow near the int64 limit: one page
  // plus one byte gives 2 slots, exactly two pages give 2, and 0 gives 0.
  return static_cast<size_t>(size / kPageSize + (size % kPageSize != 0 ? 1 : 0));
}

}  // namespace

int32_t TCVNMemoryFile::PageCount() {
  TCVNSectionLock lock(FileSection());
  return static_cast<int32_t>(FBuffers.size());
}

// Holes count as full pages here, so this can exceed the memory really held; AllocatedPageCount
// skips them.
int64_t TCVNMemoryFile::TotalBufferSize() {
  TCVNSectionLock lock(FileSection());
  return static_cast<int64_t>(FBuffers.size()) * kPageSize;
}

int32_t TCVNMemoryFile::AllocatedPageCount() {
  TCVNSectionLock lock(FileSection());
  int32_t count = 0;
  for (const auto& page : FBuffers)
    if (page != nullptr) ++count;
  return count;
}

TCVNBytes TCVNMemoryFile::Contents() {
  TCVNSectionLock lock(FileSection());
  TCVNBytes bytes(static_cast<size_t>(FFileSize));
  Copy(0, static_cast<int32_t>(FFileSize), bytes.data());
  return bytes;
}

// Overwritten is the offset from which the caller will store data up to value at once. Growing
// from 100 to 300 with overwritten at 200, on kept pages, clears bytes 100 to 199 only.
void TCVNMemoryFile::Resize(int64_t value, int64_t overwritten) {
  if (value == 0) {
    FBuffers.clear();
    FFileSize = 0;
    return;
  }
  if (value > FFileSize) {
    // Slots first: the only step that may fail. New slots hold no page.
    const int64_t keptCapacity = static_cast<int64_t>(FBuffers.size()) * kPageSize;
    if (SlotsFor(value) > FBuffers.size()) FBuffers.resize(SlotsFor(value));
    // Pages kept from a larger size still hold old bytes: clear what returns
    // and is not about to be overwritten.
    const int64_t keptEnd = std::min({value, keptCapacity, overwritten});
    for (int64_t at = FFileSize; at < keptEnd;) {
      const int64_t inPage = at % kPageSize;
      const int64_t part = std::min(keptEnd - at, kPageSize - inPage);
      // A hole already reads as zeros, so it needs no page.
      if (uint8_t* page = FBuffers[static_cast<size_t>(at / kPageSize)].get())
        std::memset(page + inPage, 0, static_cast<size_t>(part));
      at += part;
    }
  }
  // When shrinking, this is the only change.
  FFileSize = value;
}

// Needs a positive count and an offset + count that fits in int64; PhysicalWrite checks both
// before calling.
void TCVNMemoryFile::AllocatePages(int64_t offset, int32_t count) {
  const size_t last = static_cast<size_t>((offset + count - 1) / kPageSize);
  if (last >= FBuffers.size()) FBuffers.resize(last + 1);
  for (size_t index = static_cast<size_t>(offset / kPageSize); index <= last; ++index) {
    if (FBuffers[index] != nullptr) continue;
    // Zero-filling a whole page that is about to be written costs a page's
    // worth of stores for nothing: clear only what the write leaves.
    auto page = std::make_unique_for_overwrite<uint8_t[]>(PageSize);
    const int64_t pageStart = static_cast<int64_t>(index) * kPageSize;
    // The range [from, to) is the part of this page the write will fill. A write of 30 bytes
    // starting 10 before the end of page 0 gives from = page size - 10 and to = page size there,
    // then from = 0 and to = 20 on page 1.
    const int64_t from = std::clamp<int64_t>(offset - pageStart, 0, kPageSize);
    const int64_t to = std::clamp<int64_t>(offset + count - pageStart, from, kPageSize);
    std::memset(page.get(), 0, static_cast<size_t>(from));
    std::memset(page.get() + to, 0, static_cast<size_t>(kPageSize - to));
    FBuffers[index] = std::move(page);
  }
}

// The caller keeps the range within the slots, as nothing is checked here.
void TCVNMemoryFile::Copy(int64_t offset, int32_t count, uint8_t* target) {
  int32_t done = 0;
  while (done < count) {
    const int64_t at = offset + done;
    const int32_t inPage = static_cast<int32_t>(at % kPageSize);
    const int32_t part = std::min(count - done, PageSize - inPage);
    const uint8_t* page = FBuffers[static_cast<size_t>(at / kPageSize)].get();
    if (page != nullptr)
      std::memcpy(target + done, page + inPage, static_cast<size_t>(part));
    else
      std::memset(target + done, 0, static_cast<size_t>(part));
    done += part;
  }
}

void TCVNMemoryFile::Store(int64_t offset, int32_t count, const uint8_t* source) {
  int32_t done = 0;
  while (done < count) {
    const int64_t at = offset + done;
    const int32_t inPage = static_cast<int32_t>(at % kPageSize);
    const int32_t part = std::min(count - done, PageSize - inPage);
    // Unlike Copy, this has no test for a hole: AllocatePages must have filled every slot in the
    // range.
    std::memcpy(FBuffers[static_cast<size_t>(at / kPageSize)].get() + inPage, source + done,
                static_cast<size_t>(part));
    done += part;
  }
}

void TCVNMemoryFile::PhysicalCreate() { Resize(0); }

void TCVNMemoryFile::PhysicalDelete() { Resize(0); }

void TCVNMemoryFile::PhysicalSetSize(int64_t value) {
  try {
    // A negative size is treated as 0, which also frees all pages.
    Resize(std::max<int64_t>(value, 0));
  } catch (const std::bad_alloc&) {
    FileManager().RaiseFileManagerError(FormatStr(u"Cannot set the size of the file %s (OS Error: %s)",
                                                  {FileNameLocked(), TCVNEnvironment::ErrorMessage(ENOMEM)}));
  } catch (const std::length_error&) {
    // The vector throws length_error when the slot count exceeds its maximum, so this is reported
    // as a file too large rather than as lack of memory.
    FileManager().RaiseFileManagerError(FormatStr(u"Cannot set the size of the file %s (OS Error: %s)",
                                                  {FileNameLocked(), TCVNEnvironment::ErrorMessage(EFBIG)}));
  }
}

int32_t TCVNMemoryFile::PhysicalRead(int64_t offset, int32_t count, void* buffer) {
  if (offset < 0 || offset >= FFileSize || count <= 0) return 0;
  // Clips at the end of the file: with a size of 100, reading 50 bytes at offset 80 returns 20.
  count = static_cast<int32_t>(std::min<int64_t>(count, FFileSize - offset));
  Copy(offset, count, static_cast<uint8_t*>(buffer));
  return count;
}

int32_t TCVNMemoryFile::PhysicalWrite(int64_t offset, int32_t count, const void* buffer) {
  if (count <= 0) return count;
  // Compares by subtraction because offset + count itself could overflow.
  if (offset < 0 || offset > kMaxPosition - count) return -1;
  try {
    // Everything that may fail comes before the first byte changes.
    AllocatePages(offset, count);
  } catch (const std::bad_alloc&) {
    return -1;
  } catch (const std::length_error&) {
    return -1;
  }
  // The slots already exist, so this Resize allocates nothing; it clears any stale gap between the
  // old end and offset.
  if (offset + count > FFileSize) Resize(offset + count, offset);
  Store(offset, count, static_cast<const uint8_t*>(buffer));
  return count;
}

std::unique_ptr<TCVNFile> TCVNMemoryFileManager::CreateFileObject(std::u16string_view fileName,
                                                                  TCVNFileOptions options) {
  return std::make_unique<TCVNMemoryFile>(*this, fileName, options);
}

}  // namespace cvn
