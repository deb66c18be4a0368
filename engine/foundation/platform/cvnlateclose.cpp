/*
 * Keeps a removed file's space from being freed until a later close on a detached thread. The hold
 * functions return a descriptor that the caller owns until CloseRemovedFileLater takes it. A
 * shared count under one mutex lets WaitForLateCloses block until it reaches zero.
 */
#include "engine/foundation/platform/cvnlateclose.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace cvn {

namespace {

// The handles handed over and not closed yet.
struct TPendingCloses {
  std::mutex Lock;
  std::condition_variable Done;
  int64_t Count = 0;
};

TPendingCloses& Pending() {
  // Never destroyed: a close may end while the process exits.
  static auto* pending = new TPendingCloses;
  return *pending;
}

int KeepIfLarge(int handle) noexcept {
  if (handle < 0) return -1;
  struct stat facts {};
  if (fstat(handle, &facts) == 0 && S_ISREG(facts.st_mode) && facts.st_size >= CVNLateCloseMinSize)
    return handle;
  close(handle);
  return -1;
}

}  // namespace

int HoldFileForRemoval(const char* path) noexcept {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; KeepIfLarge then closes it
  // as not regular.
  return KeepIfLarge(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

int HoldFileForRemovalAt(int folder, const char* name) noexcept {
  return KeepIfLarge(openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

void CloseRemovedFileLater(int handle) noexcept {
  if (handle < 0) return;
  TPendingCloses& pending = Pending();
  {
    std::lock_guard<std::mutex> lock(pending.Lock);
    // Counted before the thread exists, so a wait begun after this call returns cannot miss the
    // handle.
    ++pending.Count;
  }
  auto closeIt = [&pending, handle]() noexcept {
    close(handle);
    std::lock_guard<std::mutex> lock(pending.Lock);
    if (--pending.Count == 0) pending.Done.notify_all();
  };
  try {
    std::thread(closeIt).detach();
  } catch (const std::system_error&) {
    // The thread never started, so closeIt has not run yet and the count still drops once.
    closeIt();
  }
}

void WaitForLateCloses() noexcept {
  TPendingCloses& pending = Pending();
  std::unique_lock<std::mutex> lock(pending.Lock);
  pending.Done.wait(lock, [&] { return pending.Count == 0; });
}

}  // namespace cvn
