#pragma once
// The server's side of one client connection: TCVNServerThread is the
// connection thread the server engine manager gives the socket layer, with
// what the client told in its handshake and the handle of the client session
// tied to the connection; TCVNServerCommsManager is the frame layer of that
// connection, whose hooks go to the thread.
//
// The request loop (reading a request, dispatching it to its handler,
// replying) comes with the handlers; until then the thread serves each
// connection through the engine manager's connection handler, between the
// set-up of the connection and its end, which disconnects the tied session
// (a logged-in one lives on as a dead session, any other is freed).
//
// Threads: the thread alone uses its comms manager and its client details;
// other threads may read its session handle and shut its connection down
// (CloseConnection).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/exec/managers/cvnprogress.h"
#include "engine/foundation/io/cvncompress.h"
#include "engine/net/frames/cvncommsmgr.h"
#include "engine/net/socket/cvnserversocket.h"

namespace cvn {

class TCVNServerEngineManager;
class TCVNServerThread;

// What a client tells in its handshake (the address comes from the socket).
struct TCVNServerClientDetails {
  int64_t Version = 0;  // currency: 2.31 is 23100
  int32_t Build = 0;
  std::u16string Type;
  std::u16string Address;
  std::u16string UniqueID;
  std::u16string ProcessName;
  std::u16string Name;
  std::u16string Description;
  int32_t ThreadID = 0;
  bool Encrypted = false;
};

// The frame layer of a connection thread: each hook calls the bound thread's
// hook of the same role, and does nothing while no thread is bound (the
// time-out hook then lets the connection go).
class TCVNServerCommsManager : public TCVNCommsManager {
 public:
  using TCVNCommsManager::TCVNCommsManager;

  TCVNServerThread* Thread() const noexcept { return FThread; }
  void SetThread(TCVNServerThread& thread) noexcept { FThread = &thread; }
  void ClearThread() noexcept { FThread = nullptr; }

  void DoTimeout(bool& stayConnected) override;
  void DoSendProgress(int64_t numBytes, int32_t percentDone) override;
  void DoReceiveProgress(int64_t numBytes, int32_t percentDone) override;
  void DoError(const std::u16string& msg) override;
  void DoTrace(const TCVNCommsTrace& trace) override;

 private:
  TCVNServerThread* FThread = nullptr;  // not owned
};

// Times traced requests: its progress always goes on and it reports nothing.
class TCVNServerTraceProgress : public TCVNProgress {
 public:
  explicit TCVNServerTraceProgress(TCVNServerEngineManager& engineManagerToUse)
      : FEngineManager(engineManagerToUse) {}
  TCVNServerEngineManager& EngineManager() const noexcept { return FEngineManager; }
  bool DoProgress() override { return true; }
  void DoStatus(const std::u16string&) override {}
  void DoLog(const std::u16string&) override {}

 private:
  TCVNServerEngineManager& FEngineManager;
};

// The connection thread of the server engine (see the file comment).
class TCVNServerThread : public TCVNServerClientThread {
 public:
  // Not started; the socket layer starts it. The comms manager waits the
  // owner's Timeout for each frame and takes the peer's compression level.
  TCVNServerThread(TCVNServerEngineManager& owner, TCVNServerSocketWrapper* serverSocketWrapper);
  // Terminate and WaitFor when running.
  ~TCVNServerThread() override;

  TCVNServerEngineManager& EngineManager() const noexcept { return FEngineManager; }
  TCVNServerCommsManager& CommsManager() noexcept { return FCommsManager; }
  // The handle of the client session tied to the connection; 0 when none.
  int32_t SessionHandle() const noexcept { return FSessionHandle.load(); }
  void SetSessionHandle(int32_t value) noexcept { FSessionHandle = value; }
  // What the client told (the handshake handler fills it); cleared with
  // each new connection but for the address, taken from the socket.
  const TCVNServerClientDetails& Client() const noexcept { return FClient; }
  TCVNServerClientDetails& Client() noexcept { return FClient; }
  // Close the connection once the current reply is sent.
  bool CloseAfterSend() const noexcept { return FCloseAfterSend; }
  void SetCloseAfterSend(bool value) noexcept { FCloseAfterSend = value; }

  // Ends the connection: the thread itself closes its socket (errors
  // dropped) and its comms manager; any other thread shuts the socket down,
  // which the thread notices at its next callback, send or receive.
  void CloseConnection();

  // The comms manager's hooks: a time-out lets the connection go; progress
  // is not reported; a transport failure raises 1102 "The client
  // connection has been lost ('<message>')"; a trace goes to the engine's
  // trace event with the client's details.
  virtual void DoTimeout(bool& stayConnected);
  virtual void DoSendProgress(int64_t /*numBytes*/, int32_t /*percentDone*/) {}
  virtual void DoReceiveProgress(int64_t /*numBytes*/, int32_t /*percentDone*/) {}
  [[noreturn]] virtual void DoError(const std::u16string& msg);
  virtual void DoTrace(const TCVNCommsTrace& trace);

 protected:
  // Setup, the engine's connection handler, Reset; nothing leaves.
  void Serve() override;
  // Binds the comms manager to the thread and the connection (first
  // exchange unenciphered), clears the session handle and the client's
  // details, and takes the client's address from the socket.
  virtual void Setup();
  // Disconnects the tied session (when it is still tied to this thread) and
  // unbinds the comms manager.
  virtual void Reset();

 private:
  TCVNServerEngineManager& FEngineManager;
  TCVNCompressionManager FCompressionManager;
  TCVNServerCommsManager FCommsManager;
  TCVNServerTraceProgress FTraceProgress;
  std::atomic<int32_t> FSessionHandle{0};
  bool FCloseAfterSend = false;
  TCVNServerClientDetails FClient;
};

}  // namespace cvn
