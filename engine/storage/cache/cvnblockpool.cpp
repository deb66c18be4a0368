#include "engine/storage/cache/cvnblockpool.h"

#include <array>
#include <new>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
#endif

namespace cvn {

namespace {

constexpr size_t kGrain = 16;
constexpr size_t kClasses = TCVNBlockMemoryPool::MaxPooledSize / kGrain;

// A kept piece: the link to the next of its size lives in its first bytes.
struct TFreePiece {
  TFreePiece* Next;
};

// Kept pieces are poisoned under the address sanitizer, so that a use after
// the release is still caught; the link is read with the piece unpoisoned.
void Poison([[maybe_unused]] void* memory, [[maybe_unused]] size_t size) noexcept {
#ifdef __SANITIZE_ADDRESS__
  ASAN_POISON_MEMORY_REGION(memory, size);
#endif
}

void Unpoison([[maybe_unused]] void* memory, [[maybe_unused]] size_t size) noexcept {
#ifdef __SANITIZE_ADDRESS__
  ASAN_UNPOISON_MEMORY_REGION(memory, size);
#endif
}

class TThreadPool {
 public:
  TThreadPool() = default;
  TThreadPool(const TThreadPool&) = delete;
  TThreadPool& operator=(const TThreadPool&) = delete;
  ~TThreadPool();

  void* Take(size_t index) noexcept {
    TFreePiece* piece = FHeads[index];
    if (piece == nullptr) return nullptr;
    Unpoison(piece, (index + 1) * kGrain);
    FHeads[index] = piece->Next;
    FBytes -= (index + 1) * kGrain;
    // The next piece of the size serves the next block (a table fills
    // block after block): its memory is fetched while this one is used.
    if (piece->Next != nullptr) __builtin_prefetch(piece->Next, 1);
    return piece;
  }

  bool Keep(void* memory, size_t index) noexcept {
    const size_t size = (index + 1) * kGrain;
    if (FBytes + size > TCVNBlockMemoryPool::MaxPooledBytes) return false;
    auto* piece = static_cast<TFreePiece*>(memory);
    piece->Next = FHeads[index];
    FHeads[index] = piece;
    FBytes += size;
    Poison(memory, size);
    return true;
  }

  size_t Bytes() const noexcept { return FBytes; }

  void Trim() noexcept {
    for (size_t index = 0; index < kClasses; ++index) {
      while (void* piece = Take(index)) ::operator delete(piece, (index + 1) * kGrain);
    }
  }

 private:
  std::array<TFreePiece*, kClasses> FHeads{};
  size_t FBytes = 0;
};

// Set once the thread's pool is gone (a block freed by a thread-local
// object destroyed later): the allocator takes the memory from then on.
thread_local bool tPoolGone = false;

TThreadPool::~TThreadPool() {
  Trim();
  tPoolGone = true;
}

TThreadPool* ThreadPool() noexcept {
  if (tPoolGone) return nullptr;
  thread_local TThreadPool pool;
  return &pool;
}

size_t ClassIndex(size_t size) noexcept { return (size + kGrain - 1) / kGrain - 1; }

}  // namespace

void* TCVNBlockMemoryPool::Allocate(size_t size) {
  if (size == 0 || size > MaxPooledSize) return ::operator new(size);
  const size_t index = ClassIndex(size);
  if (TThreadPool* pool = ThreadPool()) {
    if (void* piece = pool->Take(index)) return piece;
  }
  return ::operator new((index + 1) * kGrain);
}

void TCVNBlockMemoryPool::Release(void* memory, size_t size) noexcept {
  if (memory == nullptr) return;
  if (size == 0 || size > MaxPooledSize) {
    ::operator delete(memory, size);
    return;
  }
  const size_t index = ClassIndex(size);
  TThreadPool* pool = ThreadPool();
  if (pool == nullptr || !pool->Keep(memory, index)) ::operator delete(memory, (index + 1) * kGrain);
}

size_t TCVNBlockMemoryPool::PooledBytes() noexcept {
  const TThreadPool* pool = ThreadPool();
  return pool != nullptr ? pool->Bytes() : 0;
}

void TCVNBlockMemoryPool::Trim() noexcept {
  if (TThreadPool* pool = ThreadPool()) pool->Trim();
}

}  // namespace cvn
