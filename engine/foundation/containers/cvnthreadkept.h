#pragma once
// TCVNThreadKept<T>: one T per thread, kept from one use to the next (e.g.
// buffers whose pages would otherwise be mapped and faulted in afresh for
// each use). Each thread reaches only its own; no locking.

#include <cstddef>

namespace cvn {

template <class T>
class TCVNThreadKept {
 public:
  // The thread's value, or null once it is gone with the thread: an object
  // destroyed later in the thread's exit must then use memory of its own.
  static T* Get() noexcept {
    if (tGone) return nullptr;
    thread_local TKept kept;
    return &kept.Value;
  }
  // For buffers (a T with Swap, Clear and Capacity in bytes): a user takes
  // the thread's kept ones when it starts, and gives them back emptied when it
  // is done, unless they grew past maxBytes (then they go with it, and the
  // thread keeps the ones it had lent).
  static void Take(T& buffers) noexcept {
    if (T* kept = Get()) buffers.Swap(*kept);
  }
  static void Keep(T& buffers, size_t maxBytes) noexcept {
    buffers.Clear();
    if (buffers.Capacity() <= maxBytes) Take(buffers);
  }

 private:
  struct TKept {
    T Value;
    ~TKept() { tGone = true; }
  };
  static inline thread_local bool tGone = false;
};

}  // namespace cvn
