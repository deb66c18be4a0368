#pragma once
// The front ends of the socket layer: a client socket (one per remote
// session) and a server socket (the listening socket of the server engine),
// each owning its wrapper. Their address settings change only while they are
// closed; their events report what the wrapper does.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/base/cvncommon.h"
#include "engine/net/socket/cvnserversocket.h"
#include "engine/net/socket/cvnsocketwrapper.h"

namespace cvn {

class TCVNCustomSocket;

using TCVNSocketNotifyEvent = std::function<void(TCVNCustomSocket& sender, TCVNSocketWrapper& wrapper)>;
using TCVNSocketFrontErrorEvent = std::function<void(TCVNCustomSocket& sender, TCVNSocketWrapper& wrapper,
                                                     TCVNSocketErrorKind kind, int32_t errorCode)>;

// What both front ends share. Used by one thread (its owner) at a time;
// events may come from the wrapper's threads.
class TCVNCustomSocket : public TCVNBaseObject {
 public:
  TCVNCustomSocket() = default;
  TCVNCustomSocket(const TCVNCustomSocket&) = delete;
  TCVNCustomSocket& operator=(const TCVNCustomSocket&) = delete;

  bool Opened() const noexcept { return FOpened.load(); }
  // Opens (with TCP_NODELAY) or closes.
  void SetOpened(bool value);
  // Opening an open socket or closing a closed one does nothing.
  void Open(bool noDelay);
  void Close();

  // Changing one of these to another value while open raises "Cannot
  // perform this operation when the socket is open".
  int32_t Port() const noexcept { return FPort; }
  void SetPort(int32_t value);
  const std::u16string& Address() const noexcept { return FAddress; }
  void SetAddress(std::u16string_view value);
  const std::u16string& Host() const noexcept { return FHost; }
  void SetHost(std::u16string_view value);
  const std::u16string& Service() const noexcept { return FService; }
  void SetService(std::u16string_view value);
  // Milliseconds a client's connect may take; 15000 at creation.
  uint32_t ConnectTimeout() const noexcept { return FConnectTimeout; }
  void SetConnectTimeout(uint32_t value);

  void SetOnConnecting(TCVNSocketNotifyEvent handler) { FOnConnecting = std::move(handler); }
  void SetOnConnect(TCVNSocketNotifyEvent handler) { FOnConnect = std::move(handler); }
  void SetOnDisconnect(TCVNSocketNotifyEvent handler) { FOnDisconnect = std::move(handler); }
  void SetOnListen(TCVNSocketNotifyEvent handler) { FOnListen = std::move(handler); }
  void SetOnAccept(TCVNSocketNotifyEvent handler) { FOnAccept = std::move(handler); }
  void SetOnError(TCVNSocketFrontErrorEvent handler) { FOnError = std::move(handler); }

 protected:
  virtual void DoOpen(bool noDelay) = 0;
  virtual void DoClose() = 0;
  // Raises the open-socket error when Changed and the socket is open.
  void CheckClosed(bool changed) const;
  // The handlers the front end installs on its wrapper.
  void HandleSocketEvent(TCVNSocketWrapper& wrapper, TCVNSocketEventKind kind);
  void HandleErrorEvent(TCVNSocketWrapper& wrapper, TCVNSocketErrorKind kind, int32_t errorCode);
  void InstallHandlers(TCVNSocketWrapper& wrapper);

 private:
  std::atomic<bool> FOpened{false};
  int32_t FPort = 0;
  std::u16string FAddress;
  std::u16string FHost;
  std::u16string FService;
  uint32_t FConnectTimeout = 15000;
  TCVNSocketNotifyEvent FOnConnect;
  TCVNSocketNotifyEvent FOnConnecting;
  TCVNSocketNotifyEvent FOnDisconnect;
  TCVNSocketNotifyEvent FOnListen;
  TCVNSocketNotifyEvent FOnAccept;
  TCVNSocketFrontErrorEvent FOnError;
};

// A client connection: opening connects to Host or Address at Port or
// Service within ConnectTimeout.
class TCVNClientSocket : public TCVNCustomSocket {
 public:
  TCVNClientSocket();
  ~TCVNClientSocket() override;  // closes; failures are dropped

  TCVNClientSocketWrapper& SocketWrapper() noexcept { return *FClientSocketWrapper; }

 protected:
  void DoOpen(bool noDelay) override;
  void DoClose() override;

 private:
  std::unique_ptr<TCVNClientSocketWrapper> FClientSocketWrapper;
};

// The listening socket: opening listens on Address (all local addresses when
// empty) at Port or Service, with its accept thread and connection threads.
class TCVNServerSocket : public TCVNCustomSocket {
 public:
  // ThreadCacheSize 10.
  TCVNServerSocket();
  ~TCVNServerSocket() override;  // closes; failures are dropped

  TCVNServerSocketWrapper& SocketWrapper() noexcept { return *FServerSocketWrapper; }

  // The wrapper's settings and events (see TCVNServerSocketWrapper).
  int32_t ThreadCacheSize() const noexcept { return FServerSocketWrapper->ThreadCacheSize(); }
  void SetThreadCacheSize(int32_t value) noexcept { FServerSocketWrapper->SetThreadCacheSize(value); }
  int32_t MaxNumThreads() const noexcept { return FServerSocketWrapper->MaxNumThreads(); }
  // Raises the open-socket error while open, whatever the value.
  void SetMaxNumThreads(int32_t value);
  void SetOnGetThread(TCVNGetThreadEvent handler) {
    FServerSocketWrapper->SetOnGetThread(std::move(handler));
  }
  void SetOnGetSocketWrapper(TCVNGetSocketWrapperEvent handler) {
    FServerSocketWrapper->SetOnGetSocketWrapper(std::move(handler));
  }
  void SetOnThreadStart(TCVNServerThreadEvent handler) {
    FServerSocketWrapper->SetOnThreadStart(std::move(handler));
  }
  void SetOnThreadEnd(TCVNServerThreadEvent handler) {
    FServerSocketWrapper->SetOnThreadEnd(std::move(handler));
  }
  void SetOnClientConnect(TCVNServerClientEvent handler) {
    FServerSocketWrapper->SetOnClientConnect(std::move(handler));
  }
  void SetOnClientDisconnect(TCVNServerClientEvent handler) {
    FServerSocketWrapper->SetOnClientDisconnect(std::move(handler));
  }
  void SetOnClientError(TCVNServerClientErrorEvent handler) {
    FServerSocketWrapper->SetOnClientError(std::move(handler));
  }

 protected:
  void DoOpen(bool noDelay) override;
  void DoClose() override;

 private:
  std::unique_ptr<TCVNServerSocketWrapper> FServerSocketWrapper;
};

}  // namespace cvn
