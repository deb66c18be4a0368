#include "engine/storage/tables/cvntablecache.h"

#include <algorithm>
#include <new>

#include "engine/storage/tables/cvncachebudget.h"
#include "engine/storage/tables/cvntablefile.h"

namespace cvn {

TCVNTableBlockCache::~TCVNTableBlockCache() {
  if (FBudget != nullptr) FBudget->Remove(int64_t{FCount} * FBudgetBlockSize);
}

void TCVNTableBlockCache::Counted(int32_t blocks) noexcept {
  FCount += blocks;
  if (FBudget != nullptr) FBudget->Add(int64_t{blocks} * FBudgetBlockSize);
}

void TCVNTableBlockCache::Touch(TCVNTableFileBuffer* buffer) noexcept {
  if (FBudget != nullptr) buffer->FUseTick = FBudget->NextTick();
}

TCVNTableFileBuffer* TCVNTableBlockCache::Add(std::unique_ptr<TCVNTableFileBuffer> buffer,
                                              int32_t blockSize) {
  TCVNTableFileBuffer* added = buffer.get();
  added->FPoolIndex = FPool.size();
  FPool.push_back(std::move(buffer));
  PlaceAtFront(added);
  if (FBudget != nullptr && FCount == 0) FBudgetBlockSize = blockSize;
  Counted(1);
  Touch(added);
  return added;
}

void TCVNTableBlockCache::PrefetchOldest() const noexcept {
  const TCVNTableFileBuffer* oldest = FScanFrom != nullptr ? FScanFrom : FLast;
  if (oldest != nullptr) FBuffers.Prefetch(oldest->Number());
}

void TCVNTableBlockCache::Register(TCVNTableFileBuffer* buffer) {
  ++FGeneration;
  FBuffers.Insert(buffer->Number(), buffer);
}

bool TCVNTableBlockCache::Unregister(TCVNTableFileBuffer* buffer) noexcept {
  ++FGeneration;
  return FBuffers.Erase(buffer->Number(), buffer);
}

void TCVNTableBlockCache::Unlink(TCVNTableFileBuffer* buffer) noexcept {
  if (buffer == FScanFrom) FScanFrom = buffer->FPrevBuffer;
  if (buffer->FPrevBuffer != nullptr)
    buffer->FPrevBuffer->FNextBuffer = buffer->FNextBuffer;
  else
    FFirst = buffer->FNextBuffer;
  if (buffer->FNextBuffer != nullptr)
    buffer->FNextBuffer->FPrevBuffer = buffer->FPrevBuffer;
  else
    FLast = buffer->FPrevBuffer;
  buffer->FNextBuffer = buffer->FPrevBuffer = nullptr;
}

void TCVNTableBlockCache::PlaceAtFront(TCVNTableFileBuffer* buffer) noexcept {
  buffer->FNextBuffer = FFirst;
  buffer->FPrevBuffer = nullptr;
  if (FFirst != nullptr) FFirst->FPrevBuffer = buffer;
  FFirst = buffer;
  if (FLast == nullptr) FLast = buffer;
}

void TCVNTableBlockCache::Use(TCVNTableFileBuffer* buffer) noexcept {
  buffer->FReferenced = true;
  Touch(buffer);
}

void TCVNTableBlockCache::MoveToFront(TCVNTableFileBuffer* buffer) noexcept {
  Touch(buffer);
  buffer->FPassed = false;
  buffer->FReferenced = false;
  if (FFirst == buffer) return;
  Unlink(buffer);
  PlaceAtFront(buffer);
}

void TCVNTableBlockCache::Free(TCVNTableFileBuffer* buffer) noexcept {
  ++FGeneration;
  if (!buffer->FOrphan) {
    Unlink(buffer);
    Counted(-1);
  }
  const size_t index = buffer->FPoolIndex;
  std::unique_ptr<TCVNTableFileBuffer> freed = std::move(FPool[index]);
  if (index + 1 != FPool.size()) {
    FPool[index] = std::move(FPool.back());
    FPool[index]->FPoolIndex = index;
  }
  FPool.pop_back();
  if (FBudget == nullptr && int64_t{FCount} + static_cast<int64_t>(FSpares.size()) < FSpareLimit) {
    try {
      FSpares.push_back(std::move(freed));
    } catch (const std::bad_alloc&) {
      // Freed after all.
    }
  }
}

void TCVNTableBlockCache::SetSpareLimit(int32_t limit) noexcept {
  FSpareLimit = limit;
  while (!FSpares.empty() && static_cast<int64_t>(FSpares.size()) > std::max(limit, 0)) FSpares.pop_back();
}

std::unique_ptr<TCVNTableFileBuffer> TCVNTableBlockCache::TakeSpare(int32_t streamSize,
                                                                    bool clearBytes) noexcept {
  while (!FSpares.empty()) {
    std::unique_ptr<TCVNTableFileBuffer> spare = std::move(FSpares.back());
    FSpares.pop_back();
    const TCVNMemoryStream& bytes = spare->FBufferStream;
    if (bytes.Size() != streamSize) continue;
    // As the file's CreateBuffer makes one; Initialize does the rest.
    spare->RenewBuffer(clearBytes);
    return spare;
  }
  return nullptr;
}

void TCVNTableBlockCache::Orphan(TCVNTableFileBuffer* buffer) noexcept {
  ++FGeneration;
  FBuffers.Erase(buffer->Number(), buffer);
  Unlink(buffer);
  Counted(-1);
  buffer->FOrphan = true;
  buffer->FWriteFlag = false;
}

void TCVNTableBlockCache::Drop(TCVNTableFileBuffer* buffer) noexcept {
  ++FGeneration;
  if (buffer->UseCount() > 0) {
    Orphan(buffer);
  } else {
    FBuffers.Erase(buffer->Number(), buffer);
    Free(buffer);
  }
}

void TCVNTableBlockCache::DropAll() noexcept {
  ++FGeneration;
  ReusableMayChange();
  // Every block goes: one pass over the pool in its order, without taking
  // each block off the list and the index (a result table drops tens of
  // thousands at its release). A held block is cut loose, as Orphan does.
  size_t kept = 0;
  int32_t dropped = 0;
  // A few blocks (a small or in-memory file) leave the index one by one,
  // which keeps its emptied pages for the next blocks; many are forgotten
  // together below.
  const bool eraseEach = FPool.size() <= kEraseEachLimit;
  // The pool is in no order of memory, and most blocks of a large cache
  // are out of the processor's cache: the fields read of each are asked
  // for some blocks ahead, or each block waits on memory in turn.
  constexpr size_t kPrefetchDistance = 16;
  for (size_t i = 0; i < FPool.size(); ++i) {
    if (i + kPrefetchDistance < FPool.size()) {
      const TCVNTableFileBuffer* ahead = FPool[i + kPrefetchDistance].get();
      __builtin_prefetch(&ahead->FOrphan, 1);
      __builtin_prefetch(&ahead->FUseCount, 1);
    }
    std::unique_ptr<TCVNTableFileBuffer>& slot = FPool[i];
    TCVNTableFileBuffer* buffer = slot.get();
    if (eraseEach) FBuffers.Erase(buffer->Number(), buffer);
    if (buffer->FOrphan || buffer->UseCount() > 0) {
      if (!buffer->FOrphan) {
        buffer->FOrphan = true;
        buffer->FWriteFlag = false;
        ++dropped;
      }
      buffer->FNextBuffer = buffer->FPrevBuffer = nullptr;
      buffer->FPoolIndex = kept;
      if (kept != i) FPool[kept] = std::move(slot);
      ++kept;
      continue;
    }
    ++dropped;
    if (FBudget == nullptr &&
        int64_t{FCount - dropped} + static_cast<int64_t>(FSpares.size()) < FSpareLimit) {
      try {
        FSpares.push_back(std::move(slot));
        continue;
      } catch (const std::bad_alloc&) {
        // Freed after all.
      }
    }
    slot.reset();
  }
  FPool.resize(kept);
  FFirst = FLast = nullptr;
  Counted(-dropped);
  if (!eraseEach || FBuffers.Count() > 0) FBuffers.Clear();
}

bool TCVNTableBlockCache::FreeRegistered(const std::vector<TCVNTableFileBuffer*>& victims) noexcept {
  ++FGeneration;
  // An erase costs a miss in an index far larger than the processor's
  // cache; a rebuild costs a pass over the index and an insert per block
  // kept.
  if (victims.size() * 2 <= static_cast<size_t>(FCount)) {
    for (TCVNTableFileBuffer* buffer : victims) {
      if (!Unregister(buffer)) return false;
      Free(buffer);
    }
    return true;
  }
  for (TCVNTableFileBuffer* buffer : victims) Free(buffer);
  // Every block on the list is registered under its number (an unregistered
  // one is a corrupt cache: see TCVNTableFileManager::Unregister).
  FBuffers.Reset(static_cast<size_t>(FCount));
  for (TCVNTableFileBuffer* buffer = FFirst; buffer != nullptr; buffer = buffer->FNextBuffer)
    FBuffers.Insert(buffer->Number(), buffer);
  return true;
}

bool TCVNTableBlockCache::Reusable(const TCVNTableFileBuffer* buffer) noexcept {
  return !buffer->Modified() && buffer->UseCount() == 0 && !buffer->WriteFlag();
}

TCVNTableFileBuffer* TCVNTableBlockCache::OldestReusable(int32_t queued) noexcept {
  // Every cached block waits to be written (a bulk insert fills the cache
  // that way): no walk through all of them to find none.
  if (FNoneReusable || queued >= FCount) return nullptr;
  // The walk goes on where the last one stopped: the blocks behind that
  // point were not reusable then and have not become so since. A referenced
  // block placed again at the front is met again only after every other
  // block, its mark cleared: the walk ends within two rounds.
  TCVNTableFileBuffer* buffer = FScanFrom != nullptr ? FScanFrom : FLast;
  while (buffer != nullptr) {
    TCVNTableFileBuffer* next = buffer->FPrevBuffer;
    if (Reusable(buffer)) {
      if (!buffer->FReferenced) {
        FScanFrom = buffer;
        return buffer;
      }
      buffer->FReferenced = false;
      if (next == nullptr) {
        // The front block itself, the last one left: it goes now.
        FScanFrom = buffer;
        return buffer;
      }
      Unlink(buffer);
      PlaceAtFront(buffer);
    } else {
      buffer->FPassed = true;
    }
    buffer = next;
  }
  FScanFrom = FFirst;
  FNoneReusable = true;
  return nullptr;
}

void TCVNTableBlockCache::Released(const TCVNTableFileBuffer* buffer) noexcept {
  // Reusable now; a walk that passed it must pass by again.
  FNoneReusable = false;
  if (buffer->FPassed) FScanFrom = nullptr;
}

}  // namespace cvn
