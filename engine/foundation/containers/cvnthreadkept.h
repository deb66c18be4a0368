#pragma once
// TCVNThreadKept<T>: one T per thread, kept from one use to the next (e.g.
// buffers whose pages would otherwise be mapped and faulted in afresh for
// each use). Each thread reaches only its own; no locking.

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

 private:
  struct TKept {
    T Value;
    ~TKept() { tGone = true; }
  };
  static inline thread_local bool tGone = false;
};

}  // namespace cvn
