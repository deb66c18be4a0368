#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/foundation/platform/cvnenv.h"
#include "engine/foundation/platform/cvnthread.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {
namespace {

// A thread whose work is a callback; it ends itself in its destructor, as
// every subclass with its own state must.
class TTestThread : public TCVNThread {
 public:
  using Body = std::function<void(TTestThread&)>;
  explicit TTestThread(Body body, std::function<void()> onDestroy = nullptr)
      : FBody(std::move(body)), FOnDestroy(std::move(onDestroy)) {}
  ~TTestThread() override {
    if (Started() && !Finished()) {
      Terminate();
      WaitFor();
    }
    if (FOnDestroy) FOnDestroy();
  }
  using TCVNThread::SetReturnValue;

 protected:
  void Execute() override { FBody(*this); }

 private:
  Body FBody;
  std::function<void()> FOnDestroy;
};

TEST(CvnThreadThreads, StartsOnlyWhenToldAndKeepsItsExitCode) {
  std::atomic<bool> ran{false};
  uint32_t idInside = 0;
  TTestThread thread([&](TTestThread& self) {
    ran = true;
    idInside = TCVNEnvironment::ThreadID();
    self.SetReturnValue(42);
  });
  thread.SetPriority(tpHighest);
  TCVNEnvironment::Sleep(5);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(thread.Started());
  EXPECT_EQ(thread.ThreadID(), 0u);
  EXPECT_EQ(thread.ThreadHandle(), 0u);

  thread.Start();
  EXPECT_TRUE(thread.Started());
  EXPECT_NE(thread.ThreadID(), 0u);
  EXPECT_NE(thread.ThreadHandle(), 0u);
  EXPECT_EQ(thread.WaitFor(), 42);
  EXPECT_EQ(thread.WaitFor(), 42);  // the code stays
  EXPECT_TRUE(ran);
  EXPECT_TRUE(thread.Finished());
  EXPECT_EQ(idInside, thread.ThreadID());
  EXPECT_EQ(thread.Priority(), tpHighest);  // kept, not applied

  EXPECT_THROW(thread.Start(), std::logic_error);  // never restarted
}

// A thread asked for a small stack gets at least that size (rounded up to
// whole pages, and raised to the system's least), and not the default.
TEST(CvnThreadThreads, GetsTheStackSizeItAskedFor) {
  for (size_t asked : {size_t(256 * 1024), size_t(1000)}) {
    size_t stackSize = 0;
    TTestThread thread([&](TTestThread&) {
      pthread_attr_t attributes;
      ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
      pthread_attr_getstacksize(&attributes, &stackSize);
      pthread_attr_destroy(&attributes);
    });
    thread.SetStackSize(asked);
    EXPECT_EQ(thread.StackSize(), asked);
    thread.Start();
    thread.WaitFor();
    EXPECT_GE(stackSize, std::max<size_t>(asked, PTHREAD_STACK_MIN)) << asked;
    // Well below the usual default of 8 MiB (ThreadSanitizer adds room of its own).
    EXPECT_LT(stackSize, size_t(2 * 1024 * 1024)) << asked;
  }
}

TEST(CvnThreadThreads, NeverStartedWaitsForNothing) {
  TTestThread thread([](TTestThread&) {});
  EXPECT_EQ(thread.WaitFor(), 0);
}

TEST(CvnThreadThreads, TerminateBeforeStartSkipsExecuteButNotOnTerminate) {
  std::atomic<bool> ran{false};
  TCVNBaseObject* sender = nullptr;
  TTestThread thread([&](TTestThread&) { ran = true; });
  thread.SetOnTerminate([&](TCVNBaseObject* s) { sender = s; });
  thread.Terminate();
  thread.Start();
  EXPECT_EQ(thread.WaitFor(), 0);
  EXPECT_FALSE(ran);
  EXPECT_EQ(sender, &thread);
}

TEST(CvnThreadThreads, DestructorTerminatesAndWaits) {
  std::atomic<int> loops{0};
  {
    TTestThread thread([&](TTestThread& self) {
      while (!self.Terminated()) {
        ++loops;
        TCVNEnvironment::Sleep(1);
      }
    });
    thread.Start();
    while (loops == 0) TCVNEnvironment::Sleep(1);
  }
  int after = loops;
  TCVNEnvironment::Sleep(5);
  EXPECT_EQ(loops, after);
}

TEST(CvnThreadThreads, EscapingExceptionIsCaughtAndKept) {
  struct Case {
    std::function<void()> raise;
    std::string what;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("boom"); }, "boom"},
      {[] { throw 7; }, ""},
  };
  for (const auto& c : cases) {
    std::atomic<bool> terminated{false};
    TTestThread thread([&](TTestThread& self) {
      self.SetReturnValue(3);
      c.raise();
    });
    thread.SetOnTerminate([&](TCVNBaseObject*) { terminated = true; });
    thread.Start();
    EXPECT_EQ(thread.WaitFor(), 3);
    EXPECT_TRUE(terminated);
    ASSERT_TRUE(thread.FatalException());
    if (!c.what.empty()) {
      try {
        std::rethrow_exception(thread.FatalException());
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), c.what);
      }
    }
  }
}

TEST(CvnThreadThreads, WaitingForItselfIsAnError) {
  std::string message;
  TTestThread thread([&](TTestThread& self) {
    try {
      self.WaitFor();
    } catch (const std::logic_error& e) {
      message = e.what();
    }
  });
  thread.Start();
  thread.WaitFor();
  EXPECT_EQ(message, "Thread error: a thread cannot wait for itself");
}

TEST(CvnThreadThreads, FreeOnTerminateFreesItselfAfterOnTerminate) {
  TCVNEvent gone;
  std::atomic<int> step{0};
  std::atomic<bool> orderRight{false};
  auto thread = std::make_unique<TTestThread>([](TTestThread&) {},
                                              [&] {
                                                orderRight = step == 1;  // OnTerminate ran first
                                                gone.Signal();
                                              });
  thread->SetOnTerminate([&](TCVNBaseObject*) { step = 1; });
  thread->SetFreeOnTerminate(true);
  thread->Start();
  (void)thread.release();  // it owns itself from here; WaitFor is no longer allowed
  ASSERT_TRUE(gone.WaitFor(CVNInfinite));
  EXPECT_TRUE(orderRight);
}

// --- Timer ---------------------------------------------------------------------

// Counts ticks and remembers the thread and Sender of the last one.
struct TickLog {
  std::atomic<int> ticks{0};
  std::atomic<uint32_t> threadId{0};
  std::atomic<TCVNBaseObject*> sender{nullptr};
  TCVNEvent tick;

  TCVNNotifyEvent Handler() {
    return [this](TCVNBaseObject* s) {
      sender = s;
      threadId = TCVNEnvironment::ThreadID();
      ++ticks;
      tick.Signal();
    };
  }
  bool WaitTick() { return tick.WaitFor(2000); }  // only a failure waits that long
};

TEST(CvnThreadTimerThreads, RunsOnlyWithEnabledIntervalAndHandler) {
  TCVNThreadTimer timer;
  EXPECT_EQ(timer.Interval(), 1000u);
  EXPECT_FALSE(timer.Enabled());
  EXPECT_FALSE(timer.OnTimer());
  EXPECT_FALSE(timer.Running());

  TickLog log;
  timer.SetInterval(5);
  timer.SetEnabled(true);
  EXPECT_FALSE(timer.Running());  // no handler yet
  timer.SetOnTimer(log.Handler());
  EXPECT_TRUE(timer.Running());
  ASSERT_TRUE(log.WaitTick());
  EXPECT_EQ(log.sender, &timer);
  EXPECT_NE(log.threadId, TCVNEnvironment::ThreadID());  // ticks run on the timer's thread

  timer.SetInterval(0);  // interval 0 stops it
  EXPECT_FALSE(timer.Running());
  int ticks = log.ticks;
  log.tick.WaitFor(0);
  EXPECT_FALSE(log.tick.WaitFor(30));
  EXPECT_EQ(log.ticks, ticks);

  timer.SetInterval(5);
  EXPECT_TRUE(timer.Running());
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.Running());
}

TEST(CvnThreadTimerThreads, OnlyRealChangesRestartTheThread) {
  TickLog log;
  TCVNThreadTimer timer;
  timer.SetInterval(5);
  timer.SetOnTimer(log.Handler());
  timer.SetEnabled(true);
  ASSERT_TRUE(log.WaitTick());
  uint32_t first = log.threadId;

  timer.SetInterval(5);  // same value: the same thread keeps ticking
  timer.SetEnabled(true);
  log.tick.WaitFor(0);
  ASSERT_TRUE(log.WaitTick());
  EXPECT_EQ(log.threadId, first);

  timer.SetOnTimer(log.Handler());  // always a new thread
  log.tick.WaitFor(0);
  ASSERT_TRUE(log.WaitTick());
  EXPECT_NE(log.threadId, first);
}

TEST(CvnThreadTimerThreads, HandlerMayChangeItsOwnTimer) {
  TCVNThreadTimer timer;
  TCVNEvent changed, later;
  std::atomic<int> calls{0};
  timer.SetInterval(5);
  timer.SetOnTimer([&](TCVNBaseObject*) {
    int n = ++calls;
    if (n == 1) {
      timer.SetInterval(6);  // replaces the thread it runs on
      changed.Signal();
    } else if (n == 2) {
      timer.SetEnabled(false);  // stops it from inside
      later.Signal();
    }
  });
  timer.SetEnabled(true);
  ASSERT_TRUE(changed.WaitFor(2000));
  ASSERT_TRUE(later.WaitFor(2000));
  EXPECT_FALSE(timer.Running());
  EXPECT_EQ(timer.Interval(), 6u);
  EXPECT_FALSE(later.WaitFor(20));
  EXPECT_EQ(calls, 2);
}

TEST(CvnThreadTimerThreads, HandlerMayDestroyItsOwnTimer) {
  auto timer = std::make_unique<TCVNThreadTimer>();
  TCVNEvent destroyed;
  timer->SetInterval(5);
  timer->SetOnTimer([&](TCVNBaseObject*) {
    timer.reset();
    destroyed.Signal();
  });
  timer->SetEnabled(true);
  ASSERT_TRUE(destroyed.WaitFor(2000));
  EXPECT_EQ(timer, nullptr);
  TCVNEnvironment::Sleep(5);  // lets the retired thread free itself
}

// The owner and the handler change the same timer at once (ThreadSanitizer
// checks that the properties and the running thread are guarded).
TEST(TimerThreads, OwnerAndHandlerChangeTheTimerTogether) {
  TCVNThreadTimer timer;
  std::atomic<int> ticks{0};
  // Handlers still running: one that replaced its own thread is not waited
  // for by the timer, so the test waits for it before its state goes.
  std::atomic<int> busy{0};
  TCVNEvent ticked;
  const TCVNNotifyEvent handler = [&](TCVNBaseObject*) {
    ++busy;
    const int n = ++ticks;
    timer.SetInterval(n % 2 == 0 ? 1 : 2);  // replaces the thread it runs on
    static_cast<void>(timer.Enabled());
    ticked.Signal();
    --busy;
  };
  timer.SetInterval(1);
  timer.SetOnTimer(handler);
  timer.SetEnabled(true);
  for (int i = 0; i < 100; ++i) {
    timer.SetInterval(static_cast<uint32_t>(1 + i % 3));
    static_cast<void>(timer.Running());
    static_cast<void>(timer.OnTimer());
    if (i % 25 == 0) timer.SetOnTimer(handler);
  }
  while (ticks < 5) ASSERT_TRUE(ticked.WaitFor(5000));
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.Running());
  while (busy != 0) TCVNEnvironment::Sleep(1);
}

}  // namespace
}  // namespace cvn
