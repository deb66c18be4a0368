#include "engine/foundation/platform/cvnthread.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "engine/foundation/platform/cvnenv.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

namespace {

std::string DescribeException(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

// A thread has no caller to hand its exception to: it is written to standard
// error so that it is never lost without a trace.
void ReportThreadException(const std::exception_ptr& e, const char* where) {
  std::fprintf(stderr, "Thread error: unhandled exception in %s of thread %u: %s\n", where,
               TCVNEnvironment::ThreadID(), DescribeException(e).c_str());
}

}  // namespace

// --- TCVNThread ----------------------------------------------------------------

TCVNThread::TCVNThread(TCVNThreadPriority priority) : FPriority(priority) {}

TCVNThread::~TCVNThread() {
  std::lock_guard<std::mutex> guard(FJoinLock);
  if (!FJoinable) return;
  FJoinable = false;
  if (IsCurrentThread()) {
    // Destroyed by its own thread (Execute is over): nobody is left to join it.
    pthread_detach(FThread);
    return;
  }
  if (!FFinished) Terminate();
  pthread_join(FThread, nullptr);
}

bool TCVNThread::IsCurrentThread() const {
  return FThreadID != 0 && FThreadID == TCVNEnvironment::ThreadID();
}

void TCVNThread::Start() {
  std::lock_guard<std::mutex> guard(FStartLock);
  if (FStarted || FJoinable) throw std::logic_error("Thread error: the thread was already started");
  // The thread is made through pthread rather than std::thread, which cannot
  // be given a stack size.
  pthread_attr_t attributes;
  int32_t result = pthread_attr_init(&attributes);
  if (result == 0 && FStackSize != 0) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t size = std::max<size_t>(FStackSize, PTHREAD_STACK_MIN);
    result = pthread_attr_setstacksize(&attributes, (size + page - 1) / page * page);
  }
  if (result == 0) result = pthread_create(&FThread, &attributes, &TCVNThread::ThreadEntry, this);
  pthread_attr_destroy(&attributes);
  CheckThreadError(result);
  FJoinable = true;
  FThreadHandle = static_cast<uintptr_t>(FThread);
  // The new thread publishes its kernel ID first and then waits for FStartLock,
  // so ThreadID is known when Start returns and Execute sees a started thread.
  FThreadID.wait(0);
  FStarted = true;
}

void* TCVNThread::ThreadEntry(void* thread) {
  static_cast<TCVNThread*>(thread)->ThreadProc();
  return nullptr;
}

void TCVNThread::ThreadProc() {
  FThreadID = TCVNEnvironment::ThreadID();
  FThreadID.notify_all();
  { std::lock_guard<std::mutex> gate(FStartLock); }

  if (!FTerminated) {
    try {
      Execute();
    } catch (...) {
      FFatalException = std::current_exception();
      ReportThreadException(FFatalException, "Execute");
    }
  }
  // What Execute left counts; OnTerminate can no longer change it.
  const bool freeIt = FFreeOnTerminate;
  FExitCode = FReturnValue;
  try {
    DoTerminate();
  } catch (...) {
    ReportThreadException(std::current_exception(), "OnTerminate");
  }
  if (freeIt) {
    FJoinable = false;
    pthread_detach(FThread);
    FFinished = true;
    delete this;  // the thread owns itself
    return;
  }
  FFinished = true;
}

void TCVNThread::Terminate() { FTerminated = true; }

int32_t TCVNThread::WaitFor() {
  // Checked before the lock: another thread may hold it while joining this one.
  if (IsCurrentThread()) throw std::logic_error("Thread error: a thread cannot wait for itself");
  std::lock_guard<std::mutex> guard(FJoinLock);
  if (FJoinable) {
    FJoinable = false;
    pthread_join(FThread, nullptr);
  }
  return FStarted ? FExitCode : 0;
}

void TCVNThread::DoTerminate() {
  if (FOnTerminate) FOnTerminate(this);
}

void TCVNThread::CheckThreadError(int32_t errorCode) {
  if (errorCode == 0) return;
  throw ECVNOSError(errorCode, TCVNErrorTemplate::CannotStart,
                    {u"system", u"thread", TCVNEnvironment::OSErrorText(errorCode)});
}

// --- TCVNTimerThread -------------------------------------------------------------

TCVNTimerThread::TCVNTimerThread(TCVNThreadTimer* timer, uint32_t intervalToUse, TCVNNotifyEvent onTimer)
    : TCVNThread(tpLower), FTimer(timer), FInterval(intervalToUse), FOnTimer(std::move(onTimer)) {}

TCVNTimerThread::~TCVNTimerThread() {
  // FEvent and FOnTimer must outlive Execute. A timer thread that frees itself
  // has already finished here.
  if (Started() && !Finished()) {
    Stop();
    WaitFor();
  }
}

void TCVNTimerThread::Stop() {
  Terminate();
  FEvent.Signal();
}

void TCVNTimerThread::Execute() {
  while (!Terminated()) {
    const bool signalled = FEvent.WaitFor(FInterval);
    if (Terminated()) break;
    if (signalled) {
      Terminate();
    } else if (FOnTimer) {
      FOnTimer(FTimer);
    }
  }
}

// --- TCVNThreadTimer -------------------------------------------------------------

TCVNThreadTimer::~TCVNThreadTimer() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FEnabled = false;
  }
  UpdateTimer();
}

bool TCVNThreadTimer::Enabled() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FEnabled;
}

uint32_t TCVNThreadTimer::Interval() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FInterval;
}

TCVNNotifyEvent TCVNThreadTimer::OnTimer() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FOnTimer;
}

bool TCVNThreadTimer::Running() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FThread != nullptr && !FThread->Finished();
}

void TCVNThreadTimer::SetEnabled(bool value) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (value == FEnabled) return;
    FEnabled = value;
  }
  UpdateTimer();
}

void TCVNThreadTimer::SetInterval(uint32_t value) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (value == FInterval) return;
    FInterval = value;
  }
  UpdateTimer();
}

void TCVNThreadTimer::SetOnTimer(TCVNNotifyEvent handler) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FOnTimer = std::move(handler);
  }
  UpdateTimer();
}

void TCVNThreadTimer::UpdateTimer() {
  std::unique_ptr<TCVNTimerThread> old;
  {
    std::lock_guard<std::mutex> guard(FLock);
    old = std::move(FThread);
  }
  if (old) {
    if (old->IsCurrentThread()) {
      // Called from the handler on that very thread, which cannot wait for
      // itself: it is told to stop and frees itself once the handler returns.
      old->SetFreeOnTerminate(true);
      old->Stop();
      old.release();
    } else {
      // Without the lock: the old thread's handler may be changing the timer.
      old->Stop();
      old->WaitFor();
    }
  }
  std::lock_guard<std::mutex> guard(FLock);
  // A change made meanwhile (by the old thread's handler) has already started
  // the thread that the present properties ask for.
  if (FThread) return;
  if (FInterval != 0 && FEnabled && FOnTimer) {
    // FThread is set before the thread starts: its first handler call may
    // already change the timer and must find its own thread there.
    FThread = std::make_unique<TCVNTimerThread>(this, FInterval, FOnTimer);
    try {
      FThread->Start();
    } catch (...) {
      FThread.reset();
      throw;
    }
  }
}

}  // namespace cvn
