#pragma once
// TCVNThread: base class of the engine's own threads, with a two-phase start,
// a kept exit code and an OnTerminate callback. TCVNThreadTimer calls its
// OnTimer handler every Interval ms on a thread of its own (TCVNTimerThread).

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/platform/cvnsync.h"

namespace cvn {

// A callback called with the object that raises the event.
using TCVNNotifyEvent = std::function<void(TCVNBaseObject* sender)>;

// Relative priorities. They are kept for callers that read them back; the
// scheduler is not asked to apply them.
enum TCVNThreadPriority : int32_t {
  tpIdle,
  tpLowest,
  tpLower,
  tpNormal,
  tpHigher,
  tpHighest,
  tpTimeCritical,
};

// Base class of a thread of the engine. Life cycle: construct (nothing runs
// yet), Start (Execute begins on the new thread), Terminate (asks Execute to
// end; Execute polls Terminated), WaitFor (joins and gives the exit code).
// A thread is never restarted.
//
// An exception escaping Execute is caught: it is kept (FatalException), written
// to standard error, and the thread ends normally.
//
// A subclass whose Execute reads its own members must end the thread in its
// own destructor (Terminate, then WaitFor): the base destructor runs after
// those members are gone.
//
// With FreeOnTerminate set the object deletes itself when Execute ends; such a
// thread must have been made with new and handed over (unique_ptr::release)
// after Start, and nobody may touch it once it may have ended.
class TCVNThread : public TCVNHandleObject {
 public:
  explicit TCVNThread(TCVNThreadPriority priority = tpNormal);
  // When started and not finished: Terminate, then WaitFor.
  ~TCVNThread() override;
  TCVNThread(const TCVNThread&) = delete;
  TCVNThread& operator=(const TCVNThread&) = delete;

  // Starts the thread running Execute. Raises ECVNOSError 505 "The system
  // thread cannot be started (<the system's text>)" when the system cannot
  // create it, std::logic_error when the thread was already started.
  void Start();
  // Sets Terminated only; it neither wakes nor stops the thread.
  virtual void Terminate();
  // Waits without limit for the thread to end and returns its exit code; 0
  // when it was never started. Called by the thread itself (it would wait
  // forever) it raises std::logic_error: a caller's broken precondition.
  int32_t WaitFor();

  bool Terminated() const { return FTerminated.load(); }
  bool Started() const { return FStarted.load(); }
  bool Finished() const { return FFinished.load(); }
  // True when called on this thread.
  bool IsCurrentThread() const;
  // pthread handle and kernel thread ID; 0 before Start.
  uintptr_t ThreadHandle() const { return FThreadHandle.load(); }
  uint32_t ThreadID() const { return FThreadID.load(); }
  TCVNThreadPriority Priority() const { return FPriority.load(); }
  void SetPriority(TCVNThreadPriority value) { FPriority = value; }
  // Bytes of stack the thread gets; 0 (the default) takes the system's. Set
  // it before Start: threads of which there may be thousands (the server's
  // connection threads) ask for a small one. A size below the system's least
  // is raised to it.
  size_t StackSize() const { return FStackSize; }
  void SetStackSize(size_t value) { FStackSize = value; }
  bool FreeOnTerminate() const { return FFreeOnTerminate.load(); }
  void SetFreeOnTerminate(bool value) { FFreeOnTerminate = value; }
  // Runs on the thread after Execute; set it before Start.
  const TCVNNotifyEvent& OnTerminate() const { return FOnTerminate; }
  void SetOnTerminate(TCVNNotifyEvent handler) { FOnTerminate = std::move(handler); }
  // The exception that escaped Execute, or none. Read it in OnTerminate or
  // after WaitFor.
  std::exception_ptr FatalException() const { return FFatalException; }

 protected:
  // The thread's work. Poll Terminated to end early.
  virtual void Execute() = 0;
  // Calls OnTerminate with the thread as Sender when assigned.
  virtual void DoTerminate();
  // Raises ECVNOSError 505 (the thread cannot be started) with the system's
  // text for a non-zero code.
  static void CheckThreadError(int32_t errorCode);

  int32_t ReturnValue() const { return FReturnValue; }
  void SetReturnValue(int32_t value) { FReturnValue = value; }

 private:
  static void* ThreadEntry(void* thread);
  void ThreadProc();

  pthread_t FThread{};
  bool FJoinable = false;  // FThread runs or ran and is neither joined nor detached
  size_t FStackSize = 0;
  std::mutex FStartLock;  // holds the new thread back until Start has finished
  std::mutex FJoinLock;   // one joiner at a time
  std::atomic<uintptr_t> FThreadHandle{0};
  std::atomic<uint32_t> FThreadID{0};
  std::atomic<TCVNThreadPriority> FPriority;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFreeOnTerminate{false};
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FFinished{false};
  int32_t FReturnValue = 0;  // written by Execute
  int32_t FExitCode = 0;     // FReturnValue as it was when Execute ended
  TCVNNotifyEvent FOnTerminate;
  std::exception_ptr FFatalException;
};

class TCVNThreadTimer;

// The thread of a running TCVNThreadTimer: waits Interval ms, calls the
// handler, and again, until stopped. The wait counts from the end of one call
// to the start of the next.
class TCVNTimerThread final : public TCVNThread {
 public:
  // Priority tpLower; runs once started. The handler is a copy taken when the
  // timer starts, so the timer may change its own handler while this runs.
  TCVNTimerThread(TCVNThreadTimer* timer, uint32_t intervalToUse, TCVNNotifyEvent onTimer);
  ~TCVNTimerThread() override;

  // Terminate, and wake the thread at once.
  void Stop();

  TCVNThreadTimer* Timer() const { return FTimer; }
  uint32_t Interval() const { return FInterval; }

 protected:
  void Execute() override;

 private:
  TCVNEvent FEvent;          // wakes the thread early
  TCVNThreadTimer* FTimer;   // not owned: the Sender of the ticks
  const uint32_t FInterval;  // ms
  const TCVNNotifyEvent FOnTimer;
};

// Calls OnTimer every Interval ms on a thread of its own while Enabled, an
// interval is set (not 0) and a handler is assigned. Every change that takes
// effect replaces the running thread, so the next tick comes a full interval
// later. The handler may change or destroy its own timer.
//
// The owner and the timer's own handler may read and change the properties
// at the same time: a lock guards them and the running thread, and is never
// held while a replaced thread is waited for (its handler may be changing the
// timer just then).
class TCVNThreadTimer : public TCVNBaseObject {
 public:
  TCVNThreadTimer() = default;  // disabled, interval 1000 ms, no handler
  ~TCVNThreadTimer() override;
  TCVNThreadTimer(const TCVNThreadTimer&) = delete;
  TCVNThreadTimer& operator=(const TCVNThreadTimer&) = delete;

  bool Enabled() const;
  void SetEnabled(bool value);
  uint32_t Interval() const;
  void SetInterval(uint32_t value);
  // A copy: the handler may be replaced meanwhile.
  TCVNNotifyEvent OnTimer() const;
  void SetOnTimer(TCVNNotifyEvent handler);

  // True while a timer thread runs (it ends early only when OnTimer raised).
  bool Running() const;

 protected:
  // Replaces the running thread: stops the old one, then starts a new one when
  // the timer should run.
  void UpdateTimer();

 private:
  mutable std::mutex FLock;  // guards the fields below
  uint32_t FInterval = 1000;
  std::unique_ptr<TCVNTimerThread> FThread;
  TCVNNotifyEvent FOnTimer;
  bool FEnabled = false;
};

}  // namespace cvn
