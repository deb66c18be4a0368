#include "engine/foundation/platform/cvnmappedcopy.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <cstring>

namespace cvn {

namespace {

// The copy a thread is making, read by the handler on the thread that
// faulted. Plain data, zero before a thread's first copy, in the thread's
// static block (initial-exec): the handler reads it without allocating,
// even on a thread that never copied.
struct TCopyMarker {
  sigjmp_buf Jump;
  const char* volatile Begin;
  const char* volatile End;
  volatile sig_atomic_t Active;
};
thread_local __attribute__((tls_model("initial-exec"))) TCopyMarker GMarker;

// The SIGBUS disposition in place before ours; written once, before ours is
// installed, and only read afterwards.
struct sigaction GPrevious;

// A SIGBUS that is no fault of a guarded copy goes where it went before.
// Only async-signal-safe calls here.
void PassOn(int signal, siginfo_t* info, void* context) {
  const bool sent = info->si_code <= 0;  // by kill, raise or sigqueue: no fault to repeat
  if ((GPrevious.sa_flags & SA_SIGINFO) != 0 && GPrevious.sa_sigaction != nullptr) {
    GPrevious.sa_sigaction(signal, info, context);
    return;
  }
  if ((GPrevious.sa_flags & SA_SIGINFO) == 0 && GPrevious.sa_handler != SIG_DFL &&
      GPrevious.sa_handler != SIG_IGN) {
    GPrevious.sa_handler(signal);
    return;
  }
  if (GPrevious.sa_handler == SIG_IGN && sent) return;
  // The default action (an ignored fault ends the process too): back to it,
  // and the fault comes again as the faulting instruction runs again, or the
  // sent signal once this handler returns.
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof(fallback));
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  if (sent) raise(signal);
}

void OnBusError(int signal, siginfo_t* info, void* context) {
  TCopyMarker& marker = GMarker;
  const auto* address = static_cast<const char*>(info->si_addr);
  // si_addr means the faulting address only for a fault the kernel reports.
  if (marker.Active != 0 && info->si_code > 0 && address >= marker.Begin && address < marker.End) {
    marker.Active = 0;
    siglongjmp(marker.Jump, 1);
  }
  PassOn(signal, info, context);
}

bool InstallHandler() noexcept {
  // The previous disposition is kept before ours can run.
  sigaction(SIGBUS, nullptr, &GPrevious);
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_sigaction = OnBusError;
  // On the thread's alternate stack where it has one, as a sanitizer's
  // handler runs; SIGBUS stays blocked while the handler runs.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGBUS, &action, nullptr) == 0;
}

}  // namespace

bool CopyFromMapping(void* target, const void* source, size_t count) noexcept {
  static const bool installed = InstallHandler();
  if (!installed) {
    // The system refused the handler (it never does for a valid one): the
    // copy goes unguarded, as copies did before.
    std::memcpy(target, source, count);
    return true;
  }
  TCopyMarker& marker = GMarker;
  // Without the signal mask: saving it would cost a system call on every
  // copy, sparing which is why the file was mapped.
  if (sigsetjmp(marker.Jump, 0) != 0) {
    // Back from the handler, which left SIGBUS blocked as it is while one
    // runs; blocked, the next fault would end the process.
    sigset_t faults;
    sigemptyset(&faults);
    sigaddset(&faults, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
    return false;
  }
  marker.Begin = static_cast<const char*>(source);
  marker.End = static_cast<const char*>(source) + count;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  marker.Active = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(target, source, count);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  marker.Active = 0;
  return true;
}

}  // namespace cvn
