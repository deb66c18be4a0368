#pragma once
// The engine's only contact with the network: one blocking TCP/IPv4 socket per
// wrapper. A wrapper moves bytes between its socket and a memory stream at
// the stream's position, waits for readable data with a time-out and reports
// what happens to it through two events. It knows nothing of frames: the
// frame layer (engine/net/frames) sits on top.
//
// Threads: the thread that opened or was handed a wrapper owns it; it alone
// sends, receives and closes. Any other thread that must stop a connection
// calls Shutdown, which wakes a send, receive or wait blocked on the socket
// (they then see the connection closed) but leaves the descriptor to its
// owner, so that a number the system reuses is never closed twice. Close,
// Shutdown and the address queries are serialised by the wrapper's section;
// sends and receives are not, so that a Shutdown never waits for them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/platform/cvnsync.h"

namespace cvn {

class TCVNMemoryStream;
class TCVNSocketWrapper;

// What a wrapper reports through OnSocketEvent.
enum TCVNSocketEventKind : int32_t {
  seConnecting = 0,
  seConnected = 1,
  seDisconnected = 2,  // the wrapper closed its socket
  seListening = 3,
  seAccepted = 4,  // a listening wrapper accepted a connection (the event's wrapper is the new one)
};

// Which transfer failed, reported through OnErrorEvent.
enum TCVNSocketErrorKind : int32_t {
  eeSend = 1,
  eeReceive = 2,
};

using TCVNSocketEventEvent = std::function<void(TCVNSocketWrapper& wrapper, TCVNSocketEventKind kind)>;
using TCVNSocketErrorEvent =
    std::function<void(TCVNSocketWrapper& wrapper, TCVNSocketErrorKind kind, int32_t errorCode)>;

// A socket call failed, or a socket could not be set up. Its message is the
// whole text ("Socket error: <the system's text> (<error number>), on API
// '<call>'", or one of the plain texts below); the layers above wrap it in
// their own connection errors (a client's 1100 and 1101, the server's 1102
// and 505), so its code is the client/server family's first, 1100. OSError
// is the system's error number, 0 for the plain texts.
class ECVNSocketException : public ECVNException {
 public:
  explicit ECVNSocketException(std::u16string msg);
  ECVNSocketException(int32_t osError, std::u16string_view api);
  int32_t OSError() const noexcept { return FOSError; }

 private:
  int32_t FOSError = 0;
};

// The plain texts.
inline constexpr char16_t CVNNoSocketAddressText[] = u"No socket address specified";
inline constexpr char16_t CVNCannotListenOpenText[] = u"Cannot listen on an open socket";
inline constexpr char16_t CVNSocketAlreadyOpenText[] = u"Socket already open";
inline constexpr char16_t CVNCannotCreateSocketText[] = u"Cannot create new socket";
inline constexpr char16_t CVNSocketOpenText[] = u"Cannot perform this operation when the socket is open";

// Listening sockets queue this many connections not yet accepted.
inline constexpr int32_t CVNListenBacklog = 5;

// One operating-system socket: closed (handle -1) or connected (listening, or
// a connection). See the file comment for which thread may do what.
class TCVNSocketWrapper : public TCVNHandleObject {
 public:
  // Wraps a socket handle (a connected one: an accepted connection), or none
  // (-1: a new, closed wrapper). The wrapper owns the handle.
  explicit TCVNSocketWrapper(int32_t socket = -1);
  // Closes the socket when connected; a failing close is dropped.
  ~TCVNSocketWrapper() override;
  TCVNSocketWrapper(const TCVNSocketWrapper&) = delete;
  TCVNSocketWrapper& operator=(const TCVNSocketWrapper&) = delete;

  int32_t SocketHandle() const noexcept { return FSocketHandle.load(); }
  bool Connected() const noexcept { return FConnected.load(); }
  // The error number of the last failed call.
  int32_t LastErrorCode() const noexcept { return FLastErrorCode.load(); }
  bool NoDelaySet() const noexcept { return FNoDelaySet; }

  // The machine's host name.
  static std::u16string LocalHost();
  // The socket's own address and port; "" and -1 without a socket or when
  // the system cannot tell.
  std::u16string LocalAddress();
  int32_t LocalPort();
  // The peer's address and port ("" and 0 when not connected); a failing
  // look-up raises the socket error on "getpeername". RemoteHost is the
  // peer's name by reverse look-up, "" when unknown.
  std::u16string RemoteAddress();
  int32_t RemotePort();
  std::u16string RemoteHost();

  const TCVNSocketEventEvent& OnSocketEvent() const noexcept { return FOnSocketEvent; }
  void SetOnSocketEvent(TCVNSocketEventEvent handler) { FOnSocketEvent = std::move(handler); }
  const TCVNSocketErrorEvent& OnErrorEvent() const noexcept { return FOnErrorEvent; }
  void SetOnErrorEvent(TCVNSocketErrorEvent handler) { FOnErrorEvent = std::move(handler); }

  // Connects to Host (its first IPv4 address), else to the dotted Address
  // ("No socket address specified" without either), at the port of Service
  // for "tcp", else at Port. Gives up after ConnectTimeout ms with the socket
  // error of ETIMEDOUT on "connect"; a refused or failed connect raises its
  // own error on "connect". An open wrapper raises "Socket already open". Any
  // failure leaves the wrapper closed.
  void Open(std::u16string_view host, std::u16string_view address, bool noDelay, uint32_t connectTimeout,
            int32_t port, std::u16string_view service);
  // Binds to Host's or Address's IPv4 address (any local address when both
  // are empty) and Port (or Service's), with SO_REUSEADDR, and listens with a
  // backlog of CVNListenBacklog. A connected wrapper raises "Cannot listen on
  // an open socket". Any failure leaves the wrapper closed.
  virtual void Listen(std::u16string_view host, std::u16string_view address, bool noDelay, int32_t port,
                      std::u16string_view service);
  // Accepts one pending connection (waiting for it) and returns its handle,
  // close-on-exec; -1 when the accept failed (also after Shutdown).
  virtual int32_t Accept();
  // Fires seDisconnected and closes the socket when there is one (a failing
  // close raises the socket error on "closesocket"; the wrapper is closed all
  // the same). Requires: called by the thread that owns the wrapper.
  virtual void Close();
  // Stops the connection from any thread: a blocked send, receive, wait or
  // accept returns at once, and the owner's next transfer sees the connection
  // closed. The socket stays open until its owner closes it.
  void Shutdown();

  void Lock() { FSocketSection.Enter(); }
  void Unlock() { FSocketSection.Leave(); }

  // One send of Count bytes (at most what the stream holds from its
  // position) from the stream's memory; the bytes sent are returned and added
  // to the position. 0 when not connected. A failure fires the error event
  // (eeSend), closes the wrapper and raises the socket error on "send".
  int32_t SendStream(TCVNMemoryStream& stream, int32_t count);
  // One receive of at most Count bytes (and at most the room between the
  // stream's position and its size) into the stream at its position; the
  // bytes received are returned and added to the position. 0 when the peer
  // has closed the connection (or after Shutdown, or when not connected); the
  // position stays then. A failure fires the error event (eeReceive), closes
  // the wrapper and raises the socket error on "recv".
  int32_t ReceiveStream(TCVNMemoryStream& stream, int32_t count);
  // ReceiveStream that waits at most Timeout ms (CVNInfinite: no limit; 0:
  // not at all) for the first byte: when none came, TimedOut is set and 0
  // returned. The wait is the receive's own (a socket receive time-out), so
  // that a frame's bytes come with one system call.
  int32_t ReceiveStreamWithin(TCVNMemoryStream& stream, int32_t count, uint32_t timeout, bool& timedOut);
  // True when data, or the end of the connection, waits to be received within
  // Timeout ms (CVNInfinite: no limit); false on a time-out or without a
  // socket. A failing wait raises the socket error on "poll".
  bool WaitForData(uint32_t timeout);

  // The first IPv4 address of a host name, in network byte order; 0 when
  // the name is unknown.
  static uint32_t LookupName(std::u16string_view name);
  // The port of a service name for "tcp"; 0 when unknown.
  static int32_t LookupService(std::u16string_view service);

 protected:
  // Starts the connect and waits up to ConnectTimeout ms for it (see Open).
  virtual void ConnectAndWait(bool noDelay, uint32_t connectTimeout);
  virtual void DoSocketEvent(TCVNSocketEventKind kind);
  virtual void DoErrorEvent(TCVNSocketErrorKind kind, int32_t errorCode);

  // Switches TCP_NODELAY on for the handle; a failure raises on "setsockopt".
  void SetNoDelay(int32_t handle);
  // Records the error number and raises the socket error for it.
  [[noreturn]] void RaiseSocketError(int32_t osError, std::u16string_view api);
  // Makes the socket of Open and Listen ("Cannot create new socket").
  void CreateSocket();
  // Fills the address to bind or connect to (see Open and Listen).
  void ResolveAddress(std::u16string_view host, std::u16string_view address, int32_t port,
                      std::u16string_view service, bool client);

 private:
  // Closes without raising, after a failure of Open or Listen.
  void CloseQuietly() noexcept;
  // The receive of ReceiveStream and ReceiveStreamWithin; TimedOut null: a
  // receive time-out set earlier only makes it wait again.
  int32_t Receive(TCVNMemoryStream& stream, int32_t count, int32_t flags, bool* timedOut);

  std::atomic<int32_t> FSocketHandle;
  std::atomic<bool> FConnected;
  uint32_t FAddr = 0;  // IPv4 address to bind or connect to, network byte order
  uint16_t FPort = 0;  // host byte order
  TCVNSocketEventEvent FOnSocketEvent;
  TCVNSocketErrorEvent FOnErrorEvent;
  TCVNCriticalSection FSocketSection;
  std::atomic<int32_t> FLastErrorCode{0};
  bool FNoDelaySet = false;
  uint32_t FReceiveTimeout = CVNInfinite;  // the socket's receive time-out (owner's)
};

// The socket of a client connection (a remote session's).
class TCVNClientSocketWrapper : public TCVNSocketWrapper {
 public:
  TCVNClientSocketWrapper() : TCVNSocketWrapper(-1) {}
};

class TCVNServerSocketWrapper;

// The socket of one accepted connection, with the listening wrapper that
// accepted it.
class TCVNServerClientSocketWrapper : public TCVNSocketWrapper {
 public:
  TCVNServerClientSocketWrapper(int32_t socket, TCVNServerSocketWrapper* serverSocketWrapper)
      : TCVNSocketWrapper(socket), FServerSocketWrapper(serverSocketWrapper) {}
  TCVNServerSocketWrapper* ServerSocketWrapper() const noexcept { return FServerSocketWrapper; }

 private:
  TCVNServerSocketWrapper* FServerSocketWrapper;  // not owned
};

}  // namespace cvn
