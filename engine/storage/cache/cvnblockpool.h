#pragma once
// The memory of the cache blocks of table files. A result table or another
// short-lived table takes one block object per row and frees them all when it
// goes; through the general allocator each query then paid one allocation and
// one free per row, and the allocator handed the memory back to the system
// between queries, to be faulted in again by the next one. Freed block memory
// is kept here instead, in lists by size, for the next blocks of any table
// file of the same thread, up to a bound (MaxPooledBytes) beyond which it goes
// back to where it came from.
//
// New pieces are cut one after another from large chunks (those of a thread
// that holds several already backed by large pages where the system allows,
// see cvnblockpool.cpp): blocks made one after another, and each
// block's bytes, lie side by side, and a walk over the blocks of a large
// cache touches few pages. A chunk goes back to the system once every piece
// cut from it is given back.
//
// Each thread has its own lists and its own chunk to cut from, so nothing is
// locked but a chunk's count of pieces out: memory taken on one thread and
// given back on another joins the lists of the second. A thread's lists are
// given back when it ends. A chunk whose pieces all came back waits, touched
// already, for the next chunk any thread needs (a few of them, under a lock
// taken only then), so that a thread's successor does not fault in fresh
// pages.

#include <cstddef>
#include <cstdint>

namespace cvn {

class TCVNBlockMemoryPool {
 public:
  // The most bytes a thread keeps; the sizes kept are those up to
  // MaxPooledSize bytes (larger pieces come from the allocator each time).
  static constexpr size_t MaxPooledBytes = size_t{8} << 20;
  static constexpr size_t MaxPooledSize = 4096;

  // Size bytes (aligned as operator new's), from the thread's lists when they
  // hold a piece of that size; std::bad_alloc when there is no memory.
  static void* Allocate(size_t size);
  // Gives back a piece from Allocate with the same Size.
  static void Release(void* memory, size_t size) noexcept;

  // The bytes the calling thread keeps now (for tests).
  static size_t PooledBytes() noexcept;
  // Frees what the calling thread keeps (the whole blocks kept by the hook
  // too, see SetTrimHook), and the chunks that wait for the next thread.
  static void Trim() noexcept;

  // Freed blocks kept whole for reuse by a table layer of the thread count
  // within MaxPooledBytes with the pieces: HeldRoom is what may still be
  // kept, CountHeld adds (or with a negative value removes) held bytes.
  static size_t HeldRoom() noexcept;
  static void CountHeld(std::ptrdiff_t bytes) noexcept;
  // Called by Trim on the calling thread first, to free the whole blocks
  // the thread holds (nullptr: none).
  static void SetTrimHook(void (*hook)() noexcept) noexcept;
};

}  // namespace cvn
