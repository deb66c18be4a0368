#pragma once
// The listening side of the socket layer: a listening wrapper, its accept
// thread, and the connection threads that serve accepted connections, each
// in turn, and are kept for reuse.
//
// For every accepted connection the accept thread makes a wrapper (or takes
// one from OnGetSocketWrapper), counts the connection, and hands the wrapper
// to a connection thread: an idle one when there is one, else one from
// OnGetThread (the server supplies its own kind), else a plain one. The thread
// serves the connection (Serve), closes it, and then waits for the next one
// while the idle stack holds fewer than ThreadCacheSize threads; otherwise it
// ends.
//
// Ownership: the listening wrapper owns every connection thread all its life,
// in exactly one of three places: the idle stack (waiting for a connection),
// the active table (given a connection, serving it) or the list of ended
// threads (those the idle stack had no room for; the accept thread joins and
// frees the ones that have ended before it hands out a connection, and Close
// joins and frees the rest). A thread enters the active table before it is
// given its connection, so Close, which stops the accept thread first, finds
// every thread that serves one, stops it (a blocked receive or wait is woken
// by shutting its socket down), waits for it and frees it: no thread outlives
// Close.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/foundation/containers/cvnhandles.h"
#include "engine/foundation/containers/cvnlists.h"
#include "engine/foundation/platform/cvnsync.h"
#include "engine/foundation/platform/cvnthread.h"
#include "engine/net/socket/cvnsocketwrapper.h"

namespace cvn {

class TCVNServerClientThread;
class TCVNServerSocketWrapper;

// Supplies the wrapper of an accepted socket handle (which it then owns), or
// none for a plain TCVNServerClientSocketWrapper.
using TCVNGetSocketWrapperEvent = std::function<std::unique_ptr<TCVNServerClientSocketWrapper>(
    TCVNServerSocketWrapper& server, int32_t socket)>;
// Supplies a new, not yet started connection thread of this listening wrapper
// for a connection, or none for a plain TCVNServerClientThread.
using TCVNGetThreadEvent = std::function<std::unique_ptr<TCVNServerClientThread>(
    TCVNServerSocketWrapper& server, TCVNServerClientSocketWrapper& wrapper)>;
using TCVNServerThreadEvent =
    std::function<void(TCVNServerSocketWrapper& server, TCVNServerClientThread& thread)>;
using TCVNServerClientEvent =
    std::function<void(TCVNServerSocketWrapper& server, TCVNSocketWrapper& wrapper)>;
using TCVNServerClientErrorEvent =
    std::function<void(TCVNServerSocketWrapper& server, TCVNSocketWrapper& wrapper, TCVNSocketErrorKind kind,
                       int32_t errorCode)>;

// The stack of a connection thread: the SQL compiler bounds its nesting so
// that a statement fits in it, and it is small enough for thousands of them.
inline constexpr size_t CVNConnectionThreadStackSize = 2 * 1024 * 1024;

// Runs the listening wrapper's accept loop until terminated.
class TCVNServerAcceptThread final : public TCVNThread {
 public:
  explicit TCVNServerAcceptThread(TCVNServerSocketWrapper* serverSocketWrapper);
  ~TCVNServerAcceptThread() override;

 protected:
  void Execute() override;

 private:
  TCVNServerSocketWrapper* FServerSocketWrapper;  // not owned
};

// The listening socket with its accept thread and connection threads (see
// the file comment). Its settings and events are set while it is closed; its
// counters may be read from any thread.
class TCVNServerSocketWrapper : public TCVNSocketWrapper {
 public:
  TCVNServerSocketWrapper();
  // Close; failures are dropped.
  ~TCVNServerSocketWrapper() override;

  // Open connections (accepted and not yet closed).
  int32_t ActiveConnections() const noexcept { return FNumConnections.load(); }
  // Threads serving a connection now.
  int32_t ActiveThreads() const;
  // Threads waiting for a connection.
  int32_t IdleThreads() const { return FThreadStack.Count(); }
  // Times a burst of closed connections handed their memory back (see
  // ConnectionEnded; for tests and monitors).
  int32_t MemoryReleases() const noexcept { return FMemoryReleases.load(); }
  // Idle threads kept for reuse; 64 at creation. May change at any time.
  int32_t ThreadCacheSize() const noexcept { return FThreadCacheSize.load(); }
  void SetThreadCacheSize(int32_t value) noexcept { FThreadCacheSize = value; }
  // Capacity of the active table (threads serving at once), 4096 at
  // creation; the next Listen uses it. 16 or more (std::invalid_argument).
  int32_t MaxNumThreads() const noexcept { return FMaxNumThreads; }
  void SetMaxNumThreads(int32_t value);
  // Stack bytes of each new connection thread (CVNConnectionThreadStackSize
  // at creation; 0: the system's default).
  size_t ThreadStackSize() const noexcept { return FThreadStackSize; }
  void SetThreadStackSize(size_t value) noexcept { FThreadStackSize = value; }

  const TCVNGetSocketWrapperEvent& OnGetSocketWrapper() const noexcept { return FOnGetSocketWrapper; }
  void SetOnGetSocketWrapper(TCVNGetSocketWrapperEvent handler) { FOnGetSocketWrapper = std::move(handler); }
  const TCVNGetThreadEvent& OnGetThread() const noexcept { return FOnGetThread; }
  void SetOnGetThread(TCVNGetThreadEvent handler) { FOnGetThread = std::move(handler); }
  // On the connection thread, when it starts and when it ends.
  void SetOnThreadStart(TCVNServerThreadEvent handler) { FOnThreadStart = std::move(handler); }
  void SetOnThreadEnd(TCVNServerThreadEvent handler) { FOnThreadEnd = std::move(handler); }
  // A connection was accepted (accept thread) or closed (its thread).
  void SetOnClientConnect(TCVNServerClientEvent handler) { FOnClientConnect = std::move(handler); }
  void SetOnClientDisconnect(TCVNServerClientEvent handler) { FOnClientDisconnect = std::move(handler); }
  // A send or receive of a connection failed (its thread).
  void SetOnClientError(TCVNServerClientErrorEvent handler) { FOnClientError = std::move(handler); }

  // Listens (see TCVNSocketWrapper::Listen), then makes the active table and
  // starts the accept thread; a thread that cannot start closes the socket
  // and raises 505.
  void Listen(std::u16string_view host, std::u16string_view address, bool noDelay, int32_t port,
              std::u16string_view service) override;
  // What the accept thread runs: accepts one connection and hands it to a
  // connection thread. Returns its handle, or -1 when none was accepted (and
  // at once while the socket is being closed). When no thread can take the
  // connection it is closed and the failure raised.
  int32_t Accept() override;
  // Stops accepting, closes the listening socket, stops every connection
  // thread (closing its connection) and waits for it, then frees every
  // thread. Requires: not called by a connection thread or the accept thread.
  void Close() override;

 protected:
  // The wrapper of an accepted handle (see OnGetSocketWrapper); TCP_NODELAY is
  // switched on for it when the listening socket has it on.
  virtual std::unique_ptr<TCVNServerClientSocketWrapper> GetSocketWrapper(int32_t socket);
  // A connection thread for the wrapper, registered in the active table and
  // running: an idle one, else a new one (OnGetThread, else a plain one).
  virtual TCVNServerClientThread& GetThread(TCVNServerClientSocketWrapper& wrapper);
  virtual void DoThreadStart(TCVNServerClientThread& thread);
  virtual void DoThreadEnd(TCVNServerClientThread& thread);
  virtual void DoClientConnect(TCVNSocketWrapper& wrapper);
  virtual void DoClientDisconnect(TCVNSocketWrapper& wrapper);
  virtual void DoClientError(TCVNSocketWrapper& wrapper, TCVNSocketErrorKind kind, int32_t errorCode);

 private:
  friend class TCVNServerClientThread;

  // Moves a started thread into the active table; a full table raises 405
  // (the thread is then stopped and freed).
  void AddThread(std::unique_ptr<TCVNServerClientThread> thread);
  // Called by a connection thread when it has closed its connection: out of
  // the active table, onto the idle stack when it has room (always while
  // closing), else terminated and onto the list of ended threads.
  void RemoveThread(TCVNServerClientThread& thread);
  // Joins and frees the ended threads that have finished (all of them with
  // All, waiting for each).
  void ReapEndedThreads(bool all);
  // Called by a connection thread that ends after its connection closed.
  // After a burst of closes (the open connections fell to half their peak
  // since the last release, and by kReleaseBurst at least) the ended threads
  // that have finished are freed at once, not at the next accept, and the
  // allocator hands back the free memory of its arenas: it keeps the freed
  // memory of every thread's arena otherwise, hundreds of MiB after a
  // thousand connections.
  void ConnectionEnded();

  std::atomic<int32_t> FThreadCacheSize{64};
  int32_t FMaxNumThreads = 4096;
  size_t FThreadStackSize = CVNConnectionThreadStackSize;
  std::atomic<int32_t> FNumConnections{0};
  // The most connections open at once since the last release of memory.
  std::atomic<int32_t> FPeakConnections{0};
  std::atomic<int32_t> FMemoryReleases{0};
  TCVNThreadStack FThreadStack;
  // Guards FThreads and FNumThreads (write side for add, remove and the
  // walk of Close; read side for ActiveThreads).
  mutable TCVNReadWriteSpinLock FThreadsLock;
  std::unique_ptr<TCVNHandleObjects> FThreads;  // owns the threads in it
  int32_t FNumThreads = 0;
  std::mutex FEndedLock;  // guards FEndedThreads
  std::vector<std::unique_ptr<TCVNServerClientThread>> FEndedThreads;
  std::atomic<bool> FDisconnecting{false};
  std::mutex FCloseLock;  // one Close at a time
  std::unique_ptr<TCVNServerAcceptThread> FDataServerAcceptThread;
  TCVNGetSocketWrapperEvent FOnGetSocketWrapper;
  TCVNGetThreadEvent FOnGetThread;
  TCVNServerThreadEvent FOnThreadStart;
  TCVNServerThreadEvent FOnThreadEnd;
  TCVNServerClientEvent FOnClientConnect;
  TCVNServerClientEvent FOnClientDisconnect;
  TCVNServerClientErrorEvent FOnClientError;
};

// A connection thread: waits on its event for a connection, serves it,
// closes it and waits again (see the file comment). The server's own
// connection thread overrides Serve. A subclass with members of its own that
// Serve uses must end the thread in its own destructor (Terminate, then
// WaitFor), as TCVNThread says.
class TCVNServerClientThread : public TCVNThread {
 public:
  // Priority tpLower; not started (GetThread starts it).
  explicit TCVNServerClientThread(TCVNServerSocketWrapper* serverSocketWrapper);
  // Terminate and WaitFor when running.
  ~TCVNServerClientThread() override;

  TCVNServerSocketWrapper* ServerSocketWrapper() const noexcept { return FServerSocketWrapper; }
  // The connection served now or last; null before the first. Read it on the
  // thread itself, or under ShutdownConnection's rules from others.
  TCVNServerClientSocketWrapper* ClientSocketWrapper() const noexcept { return FClientSocketWrapper.get(); }

  // Frees the previous connection's wrapper, takes this one, routes its
  // events to the listening wrapper (a close counts the connection off) and
  // wakes the thread to serve it. Requires: the thread is idle.
  void AssignSocketWrapper(std::unique_ptr<TCVNServerClientSocketWrapper> wrapper);
  // Sets Terminated, shuts the connection down (a blocked receive, send or
  // wait returns) and wakes an idle thread so that it ends.
  void Terminate() override;
  // Shuts the current connection down from any thread; the thread itself
  // then closes it.
  void ShutdownConnection();

 protected:
  void Execute() override;
  // Serves the connection of ClientSocketWrapper; empty here. Exceptions are
  // the serving code's to handle: one that escapes is dropped, and the
  // connection is closed all the same.
  virtual void Serve() {}
  // Routes the connection's events: connected and closed count the
  // connection on and off at the listening wrapper; errors go to its
  // OnClientError.
  virtual void SocketEventAdapter(TCVNSocketWrapper& wrapper, TCVNSocketEventKind kind);
  virtual void ErrorEventAdapter(TCVNSocketWrapper& wrapper, TCVNSocketErrorKind kind, int32_t errorCode);

 private:
  TCVNServerSocketWrapper* FServerSocketWrapper;  // not owned; outlives the thread
  // Guards the wrapper pointer against ShutdownConnection and Terminate from
  // other threads; the thread itself reads it without the lock.
  mutable std::mutex FWrapperLock;
  std::unique_ptr<TCVNServerClientSocketWrapper> FClientSocketWrapper;
  std::atomic<bool> FConnectionPending{false};  // set with a new connection, taken when woken
  TCVNEvent FEvent;                             // the idle thread sleeps on it
};

}  // namespace cvn
