#include "engine/storage/cache/cvnblockpool.h"

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

// GCC says __SANITIZE_ADDRESS__ under the address sanitizer, Clang only
// through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define CVN_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CVN_POOL_ASAN 1
#endif
#endif

#ifdef CVN_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace cvn {

namespace {

constexpr size_t kGrain = 16;
constexpr size_t kClasses = TCVNBlockMemoryPool::MaxPooledSize / kGrain;

// Pieces are cut one after another from chunks of this size and alignment
// (a piece finds its chunk by its address). A cache walks its blocks in the
// order they were made: cut from one chunk, a block and its bytes lie side by
// side and the blocks of a run on few pages.
//
// A thread's first chunks stay on small pages: faulting in and clearing
// 2 MiB at a time made eight sessions writing one table, each with a chunk
// or two, about a fifth slower. A thread that holds kLargeFrom chunks
// already fills a large cache (a transaction appending 100,000 rows keeps
// every block until its commit): its next chunks are advised for large
// pages, since it uses each whole, and a first touch of a small page costs
// about as much as the clearing of a large one (about 10 us against 300 us
// for 512 times the memory, on a virtual machine).
constexpr size_t kChunkSize = size_t{2} << 20;
constexpr int64_t kLargeFrom = 2;
// The chunk's head: the count of its pieces not yet given back.
constexpr size_t kChunkHead = 64;
// Under the address sanitizer each piece is followed by poisoned bytes, so
// that a write past a block's end is still caught.
#ifdef CVN_POOL_ASAN
constexpr size_t kRedZone = kGrain;
#else
constexpr size_t kRedZone = 0;
#endif

// A kept piece: the link to the next of its size lives in its first bytes.
struct TFreePiece {
  TFreePiece* Next;
};

// Kept pieces are poisoned under the address sanitizer, so that a use after
// the release is still caught; the link is read with the piece unpoisoned.
void Poison([[maybe_unused]] void* memory, [[maybe_unused]] size_t size) noexcept {
#ifdef CVN_POOL_ASAN
  ASAN_POISON_MEMORY_REGION(memory, size);
#endif
}

void Unpoison([[maybe_unused]] void* memory, [[maybe_unused]] size_t size) noexcept {
#ifdef CVN_POOL_ASAN
  ASAN_UNPOISON_MEMORY_REGION(memory, size);
#endif
}

// The chunks a thread cut that are not gone yet, plus one while the thread
// lives: the last of them (a chunk given back on any thread, or the
// thread's end) frees it.
struct TTally {
  std::atomic<int64_t> Count{1};
};

void DropTally(TTally* tally) noexcept {
  if (tally != nullptr && tally->Count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete tally;
}

struct TChunk {
  // Pieces cut and not given back, plus one while a thread cuts from it.
  std::atomic<int64_t> Outstanding{1};
  // The tally of the thread that cut it (nullptr: none).
  TTally* Tally = nullptr;
};

// Chunks whose every piece came back wait here, mapped and touched, for the
// next chunk any thread cuts: a thread that ends takes its chunks' memory
// with it, and the next thread (a session's next thread, or the next
// connection's) would map and fault in fresh pages one by one, each fault
// costing about as much as clearing a whole page. At most kStashedChunks
// wait; the others go back to the system.
constexpr size_t kStashedChunks = 8;
struct TChunkStash {
  std::mutex Lock;
  std::array<void*, kStashedChunks> Chunks{};
  size_t Count = 0;
};
// Never destroyed: a thread's chunks may come back after static destruction.
TChunkStash& ChunkStash() noexcept {
  static TChunkStash* stash = new TChunkStash;
  return *stash;
}

void* TakeStashedChunk() noexcept {
  TChunkStash& stash = ChunkStash();
  const std::lock_guard<std::mutex> guard(stash.Lock);
  return stash.Count > 0 ? stash.Chunks[--stash.Count] : nullptr;
}

bool StashChunk(void* chunk) noexcept {
  TChunkStash& stash = ChunkStash();
  const std::lock_guard<std::mutex> guard(stash.Lock);
  if (stash.Count == kStashedChunks) return false;
  stash.Chunks[stash.Count++] = chunk;
  return true;
}

// Fresh memory for a chunk; nullptr when there is none.
void* MapChunk([[maybe_unused]] TTally* tally) noexcept {
#ifdef CVN_POOL_ASAN
  // From the allocator under the sanitizer, whose leak check looks for
  // pointers only in memory it gave out.
  void* chunk = std::aligned_alloc(kChunkSize, kChunkSize);
  if (chunk == nullptr) return nullptr;
#else
  // Twice the size is mapped and the unaligned ends are given back.
  void* mapped = mmap(nullptr, 2 * kChunkSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kChunkSize - 1) & ~(uintptr_t{kChunkSize} - 1);
  if (aligned > start) munmap(mapped, aligned - start);
  if (const uintptr_t end = start + 2 * kChunkSize; end > aligned + kChunkSize)
    munmap(reinterpret_cast<void*>(aligned + kChunkSize), end - aligned - kChunkSize);
  void* chunk = reinterpret_cast<void*>(aligned);
  // Only advice, before the first touch: a system without large pages keeps
  // small ones.
  if (tally != nullptr && tally->Count.load(std::memory_order_relaxed) - 1 >= kLargeFrom)
    madvise(chunk, kChunkSize, MADV_HUGEPAGE);
#endif
  return chunk;
}

// A new chunk, held by its cutter and counted in tally (when not nullptr);
// nullptr when there is no memory.
TChunk* NewChunk(TTally* tally) noexcept {
  void* chunk = TakeStashedChunk();
  if (chunk == nullptr) chunk = MapChunk(tally);
  if (chunk == nullptr) return nullptr;
  Poison(static_cast<char*>(chunk) + kChunkHead, kChunkSize - kChunkHead);
  auto* made = new (chunk) TChunk;
  if (tally != nullptr) {
    tally->Count.fetch_add(1, std::memory_order_relaxed);
    made->Tally = tally;
  }
  return made;
}

TChunk* ChunkOf(void* piece) noexcept {
  return reinterpret_cast<TChunk*>(reinterpret_cast<uintptr_t>(piece) & ~(uintptr_t{kChunkSize} - 1));
}

void UnmapChunk(void* chunk) noexcept {
#ifdef CVN_POOL_ASAN
  std::free(chunk);
#else
  munmap(chunk, kChunkSize);
#endif
}

// Gives back one piece (or the cutter's hold); the last frees the chunk (to
// the stash while it has room).
void GiveBack(TChunk* chunk) noexcept {
  if (chunk->Outstanding.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  DropTally(chunk->Tally);
  chunk->~TChunk();
  Unpoison(chunk, kChunkSize);
  if (!StashChunk(chunk)) UnmapChunk(chunk);
}

// The chunk a thread cuts pieces from. Plain data, so that it outlives the
// thread's lists (see tPoolGone).
struct TCutter {
  TChunk* Chunk = nullptr;
  char* Next = nullptr;
  char* End = nullptr;
  // Made with the thread's first chunk; nullptr for a cutter of one piece.
  TTally* Tally = nullptr;

  // Size bytes (a multiple of kGrain), or nullptr when there is no memory.
  void* Cut(size_t size, bool counted) noexcept {
    if (Chunk == nullptr || static_cast<size_t>(End - Next) < size + kRedZone) {
      if (counted && Tally == nullptr) Tally = new (std::nothrow) TTally;
      TChunk* chunk = NewChunk(Tally);
      if (chunk == nullptr) return nullptr;
      Drop();
      Chunk = chunk;
      Next = reinterpret_cast<char*>(chunk) + kChunkHead;
      End = reinterpret_cast<char*>(chunk) + kChunkSize;
    }
    char* piece = Next;
    Next += size + kRedZone;
    Chunk->Outstanding.fetch_add(1, std::memory_order_relaxed);
    Unpoison(piece, size);
    return piece;
  }

  // Lets go of the chunk: it goes once every piece cut from it is back.
  void Drop() noexcept {
    if (Chunk != nullptr) GiveBack(Chunk);
    Chunk = nullptr;
    Next = End = nullptr;
  }

  // The thread ends: its chunk and its hold of the tally go.
  void Finish() noexcept {
    Drop();
    DropTally(Tally);
    Tally = nullptr;
  }
};

thread_local TCutter tCutter;

// The bytes of whole blocks a table layer of the thread keeps (plain data,
// read after the thread's lists are gone), and the hook that frees them.
thread_local size_t tHeldBytes = 0;
thread_local void (*tTrimHook)() noexcept = nullptr;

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
    if (FBytes + tHeldBytes + size > TCVNBlockMemoryPool::MaxPooledBytes) return false;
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
      while (void* piece = Take(index)) {
        Poison(piece, (index + 1) * kGrain);
        GiveBack(ChunkOf(piece));
      }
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
  tCutter.Finish();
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
  void* piece = nullptr;
  if (TThreadPool* pool = ThreadPool()) {
    if ((piece = pool->Take(index)) != nullptr) return piece;
    piece = tCutter.Cut((index + 1) * kGrain, true);
  } else {
    // The thread's lists are gone: the piece is cut from a chunk of its own,
    // which goes with it.
    TCutter cutter;
    piece = cutter.Cut((index + 1) * kGrain, false);
    cutter.Drop();
  }
  if (piece == nullptr) throw std::bad_alloc();
  return piece;
}

void TCVNBlockMemoryPool::Release(void* memory, size_t size) noexcept {
  if (memory == nullptr) return;
  if (size == 0 || size > MaxPooledSize) {
    ::operator delete(memory);
    return;
  }
  const size_t index = ClassIndex(size);
  TThreadPool* pool = ThreadPool();
  if (pool == nullptr || !pool->Keep(memory, index)) {
    Poison(memory, (index + 1) * kGrain);
    GiveBack(ChunkOf(memory));
  }
}

size_t TCVNBlockMemoryPool::PooledBytes() noexcept {
  const TThreadPool* pool = ThreadPool();
  return pool != nullptr ? pool->Bytes() : 0;
}

void TCVNBlockMemoryPool::Trim() noexcept {
  if (tTrimHook != nullptr) tTrimHook();
  if (TThreadPool* pool = ThreadPool()) pool->Trim();
  while (void* chunk = TakeStashedChunk()) UnmapChunk(chunk);
}

size_t TCVNBlockMemoryPool::HeldRoom() noexcept {
  const size_t used = PooledBytes() + tHeldBytes;
  return used < MaxPooledBytes ? MaxPooledBytes - used : 0;
}

void TCVNBlockMemoryPool::CountHeld(std::ptrdiff_t bytes) noexcept {
  tHeldBytes = static_cast<size_t>(static_cast<std::ptrdiff_t>(tHeldBytes) + bytes);
}

void TCVNBlockMemoryPool::SetTrimHook(void (*hook)() noexcept) noexcept { tTrimHook = hook; }

}  // namespace cvn
