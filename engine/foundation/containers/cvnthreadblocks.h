#pragma once
// TCVNThreadBlocks<Size, Keep>: freed memory blocks of one size that a thread
// keeps for the next objects of that size it makes, at most Keep of them; the
// rest go back to the heap. For small objects made and freed by the hundred
// (expression tokens, the nodes of a query's row sets), where the general
// allocator's way costs more than the object's own work. A block may be freed
// by another thread than the one that took it: it joins that thread's blocks.
// Each thread reaches only its own blocks; no locking. Under AddressSanitizer
// a kept block is poisoned, so that a use after free is still found.

#include <cstddef>
#include <new>

#include "engine/foundation/containers/cvnthreadkept.h"

#if defined(__SANITIZE_ADDRESS__)
#define CVN_THREAD_BLOCKS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CVN_THREAD_BLOCKS_ASAN 1
#endif
#endif
#ifdef CVN_THREAD_BLOCKS_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace cvn {

template <size_t Size, size_t Keep>
class TCVNThreadBlocks {
 public:
  // A block of Size bytes: one the thread kept, else a new one.
  static void* Take() {
    if (TList* list = TCVNThreadKept<TList>::Get(); list != nullptr && list->First != nullptr)
      return list->Pop();
    return ::operator new(Size);
  }
  // Takes back a block that Take gave (by any thread).
  static void Give(void* block) noexcept {
    TList* list = TCVNThreadKept<TList>::Get();
    if (list == nullptr || list->Count >= Keep)
      ::operator delete(block);
    else
      list->Push(block);
  }

 private:
  struct TLink {
    TLink* Next;
  };
  static_assert(Size >= sizeof(TLink), "a kept block holds the link to the next");

  struct TList {
    TList() = default;
    TList(const TList&) = delete;
    TList& operator=(const TList&) = delete;
    ~TList() {
      while (First != nullptr) ::operator delete(Pop());
    }
    void Push(void* block) noexcept {
      auto* link = static_cast<TLink*>(block);
      link->Next = First;
      First = link;
      ++Count;
#ifdef CVN_THREAD_BLOCKS_ASAN
      __asan_poison_memory_region(static_cast<char*>(block) + sizeof(TLink), Size - sizeof(TLink));
#endif
    }
    void* Pop() noexcept {
      TLink* link = First;
#ifdef CVN_THREAD_BLOCKS_ASAN
      __asan_unpoison_memory_region(link, Size);
#endif
      First = link->Next;
      --Count;
      return link;
    }
    TLink* First = nullptr;
    size_t Count = 0;
  };
};

}  // namespace cvn
