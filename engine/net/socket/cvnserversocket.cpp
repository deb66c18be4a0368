/*
 * Accepts connections on a listening socket and gives each one a thread of its own for as long as
 * it lasts. The accept thread wraps each new handle, takes an idle connection thread or starts
 * one, enters it in the active table and hands the wrapper over. The connection thread serves it,
 * closes it and takes itself off the table, then either waits on the idle stack or ends and is
 * joined later by another thread. The connection count and its peak, shared by all these threads,
 * decide when freed memory goes back to the system. Close stops everything in a fixed order and
 * leaves the wrapper ready for another Listen.
 */
#include "engine/net/socket/cvnserversocket.h"

#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/platform/cvnenv.h"

namespace cvn {

namespace {

// Connections a burst of closes spans at least before their memory is
// handed back (see ConnectionEnded).
constexpr int32_t kReleaseBurst = 32;

// Write side of the active table's spin lock for a scope.
class TWriteSpin {
 public:
  explicit TWriteSpin(TCVNReadWriteSpinLock& lock) : FLock(lock) { FLock.BeginWrite(); }
  ~TWriteSpin() { FLock.EndWrite(); }
  TWriteSpin(const TWriteSpin&) = delete;
  TWriteSpin& operator=(const TWriteSpin&) = delete;

 private:
  TCVNReadWriteSpinLock& FLock;
};

// Runs a handler of the thread events; what it raises must not stop the
// thread's loop, which alone closes connections and keeps the thread
// accounted for.
template <typename Handler>
void CallQuietly(Handler&& handler) noexcept {
  try {
    handler();
  } catch (...) {
  }
}

}  // namespace

// --- TCVNServerAcceptThread --------------------------------------------------------

TCVNServerAcceptThread::TCVNServerAcceptThread(TCVNServerSocketWrapper* serverSocketWrapper)
    : TCVNThread(tpLower), FServerSocketWrapper(serverSocketWrapper) {}

// The flag alone would not reach a thread blocked in Accept, so the listening socket is shut down
// before waiting for the thread.
TCVNServerAcceptThread::~TCVNServerAcceptThread() {
  if (Started() && !Finished()) {
    Terminate();
    FServerSocketWrapper->Shutdown();
    WaitFor();
  }
}

void TCVNServerAcceptThread::Execute() {
  while (!Terminated()) {
    int32_t accepted = -1;
    try {
      accepted = FServerSocketWrapper->Accept();
    } catch (...) {
      // A connection no thread could take has been closed; go on accepting.
    }
    if (accepted != -1 || Terminated()) continue;
    // Out of descriptors or memory: accept would fail again at once, so the
    // loop pauses instead of spinning until a connection ends.
    const int32_t error = FServerSocketWrapper->LastErrorCode();
    if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) TCVNEnvironment::Sleep(50);
  }
}

// --- TCVNServerSocketWrapper -------------------------------------------------------

TCVNServerSocketWrapper::TCVNServerSocketWrapper() : TCVNSocketWrapper(-1) {}

// Close rethrows a failure only after its whole cleanup, so dropping the exception here leaves no
// thread running.
TCVNServerSocketWrapper::~TCVNServerSocketWrapper() {
  try {
    Close();
  } catch (...) {
  }
}

// Counts the threads in the active table only; those on the idle stack or waiting to be joined are
// not in it.
int32_t TCVNServerSocketWrapper::ActiveThreads() const {
  FThreadsLock.BeginRead();
  const int32_t count = FNumThreads;
  FThreadsLock.EndRead();
  return count;
}

void TCVNServerSocketWrapper::SetMaxNumThreads(int32_t value) {
  if (value < 16)
    throw std::invalid_argument("A server socket needs room for at least 16 connection threads");
  // Read when Listen builds the active table, so a change during listening takes effect at the
  // next Listen.
  FMaxNumThreads = value;
}

void TCVNServerSocketWrapper::Listen(std::u16string_view host, std::u16string_view address, bool noDelay,
                                     int32_t port, std::u16string_view service) {
  TCVNSocketWrapper::Listen(host, address, noDelay, port, service);
  if (!Connected()) return;
  TCVNFinally close([this] { Close(); });
  {
    // The table has to exist before the accept thread starts, because the first connection is
    // entered in it at once.
    TWriteSpin lock(FThreadsLock);
    FThreads = std::make_unique<TCVNHandleObjects>(FMaxNumThreads, false);
    FNumThreads = 0;
  }
  auto acceptThread = std::make_unique<TCVNServerAcceptThread>(this);
  acceptThread->Start();
  FDataServerAcceptThread = std::move(acceptThread);
  close.Dismiss();
}

int32_t TCVNServerSocketWrapper::Accept() {
  if (FDisconnecting.load()) return -1;
  const int32_t handle = TCVNSocketWrapper::Accept();
  if (handle == -1) return -1;
  std::unique_ptr<TCVNServerClientSocketWrapper> wrapper;
  try {
    wrapper = GetSocketWrapper(handle);
  } catch (...) {
    ::close(handle);
    throw;
  }
  bool counted = false;
  // No thread took the connection: it is closed and counted off here, and
  // the failure that did it is the one that travels.
  TCVNFinally countOff([this, &wrapper, &counted] {
    if (!wrapper || !counted) return;
    --FNumConnections;
    DoClientDisconnect(*wrapper);
  });
  TCVNFinally close([&wrapper] {
    if (!wrapper) return;
    wrapper->SetOnSocketEvent(nullptr);
    wrapper->Close();
  });
  if (OnSocketEvent()) OnSocketEvent()(*wrapper, seAccepted);
  // The wrapper's own events are bound only in AssignSocketWrapper, so the connection is counted
  // here; the seDisconnected event of its thread counts it off.
  const int32_t open = ++FNumConnections;
  // A failed exchange reloads peak, so the loop ends once the stored peak is at least open: with
  // open 7 and a peak that another thread has just raised to 8, nothing is written.
  for (int32_t peak = FPeakConnections.load(); open > peak;)
    if (FPeakConnections.compare_exchange_weak(peak, open)) break;
  // Set before the connect handler runs, so that a connection whose handler throws is still
  // counted off.
  counted = true;
  DoClientConnect(*wrapper);
  TCVNServerClientThread& thread = GetThread(*wrapper);
  thread.AssignSocketWrapper(std::move(wrapper));
  close.Dismiss();
  countOff.Dismiss();
  // The connection's thread may have finished with the handle by now; the accept loop only
  // compares it with -1.
  return handle;
}

std::unique_ptr<TCVNServerClientSocketWrapper> TCVNServerSocketWrapper::GetSocketWrapper(int32_t socket) {
  std::unique_ptr<TCVNServerClientSocketWrapper> wrapper;
  if (FOnGetSocketWrapper) wrapper = FOnGetSocketWrapper(*this, socket);
  if (!wrapper) wrapper = std::make_unique<TCVNServerClientSocketWrapper>(socket, this);
  if (NoDelaySet()) SetNoDelay(socket);
  return wrapper;
}

// Joins threads that have ended, then prefers an idle thread, which is already started, to a new
// one. For a new thread the FOnGetThread handler is asked first, and a null answer falls back to
// the plain class.
TCVNServerClientThread& TCVNServerSocketWrapper::GetThread(TCVNServerClientSocketWrapper& wrapper) {
  ReapEndedThreads(false);
  std::unique_ptr<TCVNServerClientThread> thread(
      static_cast<TCVNServerClientThread*>(FThreadStack.Pop().release()));
  if (!thread) {
    if (FOnGetThread) thread = FOnGetThread(*this, wrapper);
    if (!thread) thread = std::make_unique<TCVNServerClientThread>(this);
    // Checked before the start, because a thread takes itself off the table of the server socket
    // it was built with.
    if (thread->ServerSocketWrapper() != this)
      throw std::logic_error(
          "A connection thread must belong to the server socket that hands it connections");
    // A stack size chosen by the handler is kept; it must be set before Start.
    if (thread->StackSize() == 0) thread->SetStackSize(FThreadStackSize);
    thread->Start();
  }
  TCVNServerClientThread& result = *thread;
  AddThread(std::move(thread));
  return result;
}

void TCVNServerSocketWrapper::AddThread(std::unique_ptr<TCVNServerClientThread> thread) {
  TWriteSpin lock(FThreadsLock);
  FThreads->AddObject(thread.get(), false);
  // Ownership is given up only once the table has the thread; if AddObject throws, the unique_ptr
  // still destroys it, which stops it.
  thread.release();
  ++FNumThreads;
}

// Called by the connection thread on itself when its connection is over. It cannot join itself, so
// a thread that is not kept goes to the ended list, where ReapEndedThreads finds it.
void TCVNServerSocketWrapper::RemoveThread(TCVNServerClientThread& thread) {
  std::unique_ptr<TCVNServerClientThread> owned;
  {
    TWriteSpin lock(FThreadsLock);
    if (!FThreads || !FThreads->RemoveObject(&thread, false)) return;
    owned.reset(&thread);
    --FNumThreads;
    // With a cache size of 10, a thread finding 9 idle ones is kept and one finding 10 ends. While
    // closing, the size is ignored: Close still holds plain pointers to these threads, and the
    // stack keeps them alive until it has waited for them.
    if (FDisconnecting.load() || FThreadStack.Count() < FThreadCacheSize.load()) {
      FThreadStack.Push(std::move(owned));
      return;
    }
  }
  thread.Terminate();
  std::lock_guard<std::mutex> guard(FEndedLock);
  FEndedThreads.push_back(std::move(owned));
}

void TCVNServerSocketWrapper::ConnectionEnded() {
  const int32_t open = FNumConnections.load();
  int32_t peak = FPeakConnections.load();
  // Both conditions must hold: from a peak of 100 memory is released at 50 open connections, but
  // from a peak of 40 only at 8, since the fall must be at least 32.
  if (FDisconnecting.load() || peak - open < kReleaseBurst || open > peak / 2) return;
  // One thread releases; the peak starts again from here.
  if (!FPeakConnections.compare_exchange_strong(peak, open)) return;
  // The calling thread may be on the ended list itself; it is not Finished yet, so it is skipped
  // and never waits for itself.
  ReapEndedThreads(false);
  malloc_trim(0);
  ++FMemoryReleases;
}

void TCVNServerSocketWrapper::ReapEndedThreads(bool all) {
  std::vector<std::unique_ptr<TCVNServerClientThread>> finished;
  {
    std::lock_guard<std::mutex> guard(FEndedLock);
    for (auto it = FEndedThreads.begin(); it != FEndedThreads.end();) {
      if (all || (*it)->Finished()) {
        finished.push_back(std::move(*it));
        it = FEndedThreads.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined outside FEndedLock, which an ending thread may still need to take; the threads are
  // destroyed when the vector goes.
  for (auto& thread : finished) thread->WaitFor();
}

// Waits for the accept thread and every active connection thread, so none of them may call it. The
// first failure is kept and rethrown only after all the steps have run.
void TCVNServerSocketWrapper::Close() {
  std::lock_guard<std::mutex> closing(FCloseLock);
  FDisconnecting = true;
  std::exception_ptr failure;
  // The accept thread first, so that no connection is handed out any more.
  if (FDataServerAcceptThread) {
    FDataServerAcceptThread->Terminate();
    Shutdown();
    FDataServerAcceptThread->WaitFor();
    FDataServerAcceptThread.reset();
  }
  try {
    TCVNSocketWrapper::Close();
  } catch (...) {
    failure = std::current_exception();
  }
  // Every thread serving a connection: each closes its connection and puts
  // itself on the idle stack (the socket is closing), then ends.
  std::vector<TCVNServerClientThread*> active;
  {
    TWriteSpin lock(FThreadsLock);
    if (FThreads) {
      int32_t handle = 0;
      TCVNHandleObject* object = nullptr;
      while (FThreads->NextObject(handle, object))
        active.push_back(static_cast<TCVNServerClientThread*>(object));
    }
  }
  // Waited for without the table's lock, because each thread needs its write side in RemoveThread
  // before it can end.
  for (TCVNServerClientThread* thread : active) {
    thread->Terminate();
    thread->WaitFor();
  }
  {
    TWriteSpin lock(FThreadsLock);
    FThreads.reset();
    FNumThreads = 0;
  }
  try {
    FThreadStack.Clear();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  ReapEndedThreads(true);
  // Lowered only now that no thread is left: until here it makes Accept refuse connections and
  // RemoveThread keep the threads.
  FDisconnecting = false;
  if (failure) std::rethrow_exception(failure);
}

void TCVNServerSocketWrapper::DoThreadStart(TCVNServerClientThread& thread) {
  if (FOnThreadStart) FOnThreadStart(*this, thread);
}

void TCVNServerSocketWrapper::DoThreadEnd(TCVNServerClientThread& thread) {
  if (FOnThreadEnd) FOnThreadEnd(*this, thread);
}

void TCVNServerSocketWrapper::DoClientConnect(TCVNSocketWrapper& wrapper) {
  if (FOnClientConnect) FOnClientConnect(*this, wrapper);
}

void TCVNServerSocketWrapper::DoClientDisconnect(TCVNSocketWrapper& wrapper) {
  if (FOnClientDisconnect) FOnClientDisconnect(*this, wrapper);
}

void TCVNServerSocketWrapper::DoClientError(TCVNSocketWrapper& wrapper, TCVNSocketErrorKind kind,
                                            int32_t errorCode) {
  if (FOnClientError) FOnClientError(*this, wrapper, kind, errorCode);
}

// --- TCVNServerClientThread --------------------------------------------------------

TCVNServerClientThread::TCVNServerClientThread(TCVNServerSocketWrapper* serverSocketWrapper)
    : TCVNThread(tpLower), FServerSocketWrapper(serverSocketWrapper) {}

// A derived class that overrides Serve has to stop the thread in its own destructor, as its
// members are already gone here.
TCVNServerClientThread::~TCVNServerClientThread() {
  if (Started() && !Finished()) {
    Terminate();
    WaitFor();
  }
}

void TCVNServerClientThread::AssignSocketWrapper(std::unique_ptr<TCVNServerClientSocketWrapper> wrapper) {
  wrapper->SetOnSocketEvent(
      [this](TCVNSocketWrapper& socket, TCVNSocketEventKind kind) { SocketEventAdapter(socket, kind); });
  wrapper->SetOnErrorEvent([this](TCVNSocketWrapper& socket, TCVNSocketErrorKind kind, int32_t errorCode) {
    ErrorEventAdapter(socket, kind, errorCode);
  });
  std::unique_ptr<TCVNServerClientSocketWrapper> previous;
  {
    // The lock keeps ShutdownConnection, called from other threads, off a wrapper being exchanged;
    // the old one is destroyed after the lock is released.
    std::lock_guard<std::mutex> guard(FWrapperLock);
    previous = std::move(FClientSocketWrapper);
    FClientSocketWrapper = std::move(wrapper);
  }
  previous.reset();
  // Set before the signal, so that the woken thread finds the connection instead of going back to
  // wait.
  FConnectionPending = true;
  FEvent.Signal();
}

void TCVNServerClientThread::Terminate() {
  // The flag comes first, so the thread sees it whether the shutdown wakes it from the socket or
  // the signal from its wait for a connection.
  TCVNThread::Terminate();
  ShutdownConnection();
  FEvent.Signal();
}

void TCVNServerClientThread::ShutdownConnection() {
  std::lock_guard<std::mutex> guard(FWrapperLock);
  if (FClientSocketWrapper && FClientSocketWrapper->Connected()) FClientSocketWrapper->Shutdown();
}

void TCVNServerClientThread::Execute() {
  CallQuietly([this] { FServerSocketWrapper->DoThreadStart(*this); });
  while (!Terminated()) {
    FEvent.WaitFor(CVNInfinite);
    // Woken by Terminate alone: the loop ends. A connection handed over is
    // closed and the thread taken off the active table also when it was
    // terminated before it could serve it.
    if (!FConnectionPending.exchange(false)) continue;
    if (!Terminated()) CallQuietly([this] { Serve(); });
    TCVNServerClientSocketWrapper& wrapper = *FClientSocketWrapper;
    if (wrapper.Connected()) CallQuietly([&wrapper] { wrapper.Close(); });
    // From here an accept may already have given this thread its next connection and replaced the
    // wrapper, so the reference above must not be used any more.
    FServerSocketWrapper->RemoveThread(*this);
    // Only a thread that is ending gets here with the flag set; one kept for reuse goes back to
    // waiting.
    if (Terminated()) CallQuietly([this] { FServerSocketWrapper->ConnectionEnded(); });
  }
  CallQuietly([this] { FServerSocketWrapper->DoThreadEnd(*this); });
}

void TCVNServerClientThread::SocketEventAdapter(TCVNSocketWrapper& wrapper, TCVNSocketEventKind kind) {
  if (kind == seConnected) {
    ++FServerSocketWrapper->FNumConnections;
    FServerSocketWrapper->DoClientConnect(wrapper);
  } else if (kind == seDisconnected) {
    --FServerSocketWrapper->FNumConnections;
    FServerSocketWrapper->DoClientDisconnect(wrapper);
  }
}

void TCVNServerClientThread::ErrorEventAdapter(TCVNSocketWrapper& wrapper, TCVNSocketErrorKind kind,
                                               int32_t errorCode) {
  FServerSocketWrapper->DoClientError(wrapper, kind, errorCode);
}

}  // namespace cvn
