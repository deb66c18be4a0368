/*
 * Creates, connects, binds, accepts, reads, writes and closes IPv4 TCP sockets through the POSIX
 * calls, turning failures into exceptions that carry the system's error number and the call's
 * name. Open and Listen share one path: make the descriptor, resolve the address and port into
 * FAddr and FPort, then connect or bind, with a guard that closes the socket again unless the last
 * step is reached. Transfers work directly on the stream's memory and advance its position by what
 * the system moved. FSocketHandle and FConnected carry the state between calls, and Close resets
 * them, after which the wrapper can be opened again.
 */
#include "engine/net/socket/cvnsocketwrapper.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/platform/cvnenv.h"

namespace cvn {

namespace {

// Puts the error number next to the system's text: a refused connect on Linux gives "Socket error:
// <text> (111), on API 'connect'".
std::u16string SocketErrorText(int32_t osError, std::u16string_view api) {
  return FormatStr(u"Socket error: %s (%s), on API '%s'",
                   {TCVNEnvironment::ErrorMessage(osError), IntToStr16(osError), api});
}

std::u16string AddressText(uint32_t networkAddress) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr addr{};
  addr.s_addr = networkAddress;
  if (inet_ntop(AF_INET, &addr, text, sizeof(text)) == nullptr) return {};
  return Utf8ToUtf16(text);
}

// Milliseconds left of Timeout since Start (a TickCount), 0 when it has
// passed; -1 (no limit) for CVNInfinite.
int PollTimeout(uint32_t start, uint32_t timeout) {
  if (timeout == CVNInfinite) return -1;
  const uint32_t elapsed = TCVNEnvironment::CalcElapsedTime(start, TCVNEnvironment::TickCount());
  // With a timeout of 5000 and 1200 ms gone, 3800 is returned. The cap keeps a large unsigned rest
  // from turning into a negative int, which poll would take as no limit.
  return elapsed >= timeout ? 0 : int(std::min<uint32_t>(timeout - elapsed, 0x7FFFFFFF));
}

// poll() on one descriptor, going on after a signal with the time that is
// left. Returns poll's result; errno holds the error of -1.
int PollOne(int32_t handle, short events, uint32_t timeout, short& revents) {
  // The start is taken once, outside the loop, so repeated signals cannot stretch the wait: each
  // new poll gets the time that remains.
  pollfd entry{handle, events, 0};
  const uint32_t start = TCVNEnvironment::TickCount();
  for (;;) {
    const int result = ::poll(&entry, 1, PollTimeout(start, timeout));
    if (result < 0 && errno == EINTR) continue;
    revents = entry.revents;
    return result;
  }
}

}  // namespace

// --- ECVNSocketException -----------------------------------------------------------

ECVNSocketException::ECVNSocketException(std::u16string msg)
    : ECVNException(CVN_ERROR_CONNECT, std::move(msg)) {}

ECVNSocketException::ECVNSocketException(int32_t osError, std::u16string_view api)
    : ECVNException(CVN_ERROR_CONNECT, SocketErrorText(osError, api)), FOSError(osError) {}

// --- TCVNSocketWrapper -------------------------------------------------------------

TCVNSocketWrapper::TCVNSocketWrapper(int32_t socket) : FSocketHandle(socket), FConnected(socket != -1) {}

// Virtual calls made from here reach this class's own Close and DoSocketEvent, not a derived
// override, because the derived part is already destroyed. The event handler still gets
// seDisconnected.
TCVNSocketWrapper::~TCVNSocketWrapper() {
  if (FSocketHandle.load() != -1) CloseQuietly();
}

// The error number comes in by value, so the caller's errno is read before anything here can
// change it.
void TCVNSocketWrapper::RaiseSocketError(int32_t osError, std::u16string_view api) {
  FLastErrorCode = osError;
  throw ECVNSocketException(osError, api);
}

void TCVNSocketWrapper::CreateSocket() {
  const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (handle < 0) {
    // The exception carries just the plain text and an OSError of 0; the system's number can be
    // read from LastErrorCode.
    FLastErrorCode = errno;
    throw ECVNSocketException(CVNCannotCreateSocketText);
  }
  FSocketHandle = handle;
}

void TCVNSocketWrapper::SetNoDelay(int32_t handle) {
  const int on = 1;
  if (::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0)
    RaiseSocketError(errno, u"setsockopt");
}

// Host wins over address, and a service name wins over the port number. FAddr ends up in network
// byte order but FPort in host order, so users of FPort apply htons themselves.
void TCVNSocketWrapper::ResolveAddress(std::u16string_view host, std::u16string_view address, int32_t port,
                                       std::u16string_view service, bool client) {
  if (!host.empty()) {
    FAddr = LookupName(host);
    // An unknown name must not become 0.0.0.0, which Linux connects to the
    // local machine: the connect fails as it would to an address that is
    // not there.
    if (FAddr == 0 && client) RaiseSocketError(EADDRNOTAVAIL, u"connect");
  } else if (!address.empty()) {
    in_addr addr{};
    FAddr = inet_pton(AF_INET, Utf16ToUtf8(address).c_str(), &addr) == 1 ? addr.s_addr : INADDR_NONE;
  } else if (client) {
    throw ECVNSocketException(CVNNoSocketAddressText);
  } else {
    FAddr = htonl(INADDR_ANY);
  }
  FPort = uint16_t(!service.empty() ? LookupService(service) : port);
}

void TCVNSocketWrapper::Open(std::u16string_view host, std::u16string_view address, bool noDelay,
                             uint32_t connectTimeout, int32_t port, std::u16string_view service) {
  if (Connected()) throw ECVNSocketException(CVNSocketAlreadyOpenText);
  CreateSocket();
  // Armed once the descriptor exists, so an exception from resolving, connecting or an event
  // handler closes it on the way out. Dismiss must stay the last step.
  TCVNFinally close([this] { Close(); });
  ResolveAddress(host, address, port, service, true);
  ConnectAndWait(noDelay, connectTimeout);
  close.Dismiss();
}

// A blocking connect cannot be given this limit, so the socket is made non-blocking for the
// connect call alone and the wait is done by poll. Sends and receives rely on blocking mode being
// back afterwards.
void TCVNSocketWrapper::ConnectAndWait(bool noDelay, uint32_t connectTimeout) {
  DoSocketEvent(seConnecting);
  const int32_t handle = FSocketHandle.load();
  const int flags = ::fcntl(handle, F_GETFL, 0);
  ::fcntl(handle, F_SETFL, flags | O_NONBLOCK);
  if (noDelay) {
    SetNoDelay(handle);
    FNoDelaySet = true;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(FPort);
  addr.sin_addr.s_addr = FAddr;
  int result = ::connect(handle, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  // Saved at once, since the fcntl that follows may overwrite errno.
  const int connectError = result == 0 ? 0 : errno;
  ::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK);
  if (result != 0) {
    // EINPROGRESS is the normal answer of a non-blocking connect. After EINTR the system also goes
    // on connecting in the background, so both cases wait instead of calling connect again.
    if (connectError != EINPROGRESS && connectError != EINTR) RaiseSocketError(connectError, u"connect");
    short revents = 0;
    result = PollOne(handle, POLLOUT, connectTimeout, revents);
    if (result < 0) RaiseSocketError(errno, u"connect");
    if (result == 0) RaiseSocketError(ETIMEDOUT, u"connect");
    // A socket becomes writable when the connect has failed as well as when it succeeded; SO_ERROR
    // tells which, with 0 for success.
    int pending = 0;
    socklen_t length = sizeof(pending);
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &pending, &length) != 0)
      RaiseSocketError(errno, u"getsockopt");
    if (pending != 0) RaiseSocketError(pending, u"connect");
  }
  // Set before the event, so that a seConnected handler already sees Connected() as true and may
  // transfer data.
  FConnected = true;
  DoSocketEvent(seConnected);
}

void TCVNSocketWrapper::Listen(std::u16string_view host, std::u16string_view address, bool noDelay,
                               int32_t port, std::u16string_view service) {
  if (Connected()) throw ECVNSocketException(CVNCannotListenOpenText);
  CreateSocket();
  TCVNFinally close([this] { Close(); });
  const int32_t handle = FSocketHandle.load();
  // SO_REUSEADDR has an effect on bind only when it is set before it.
  const int on = 1;
  // A restarted server binds its port again while connections of the last
  // run are still in TIME_WAIT; a second listener on the port still fails.
  if (::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
    RaiseSocketError(errno, u"setsockopt");
  ResolveAddress(host, address, port, service, false);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(FPort);
  addr.sin_addr.s_addr = FAddr;
  if (::bind(handle, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
    RaiseSocketError(errno, u"bind");
  // On Linux, accepted connections inherit TCP_NODELAY from the listening socket, so setting it
  // here covers them too.
  if (noDelay) {
    SetNoDelay(handle);
    FNoDelaySet = true;
  }
  // Fired after the bind but before listen, so the handler can ask for the local port while
  // Connected() is still false.
  DoSocketEvent(seListening);
  if (::listen(handle, CVNListenBacklog) != 0) RaiseSocketError(errno, u"listen");
  FConnected = true;
  close.Dismiss();
}

// The raw handle belongs to the caller, who must wrap or close it. Failures are recorded in
// LastErrorCode rather than raised, so an accept loop ends on -1.
int32_t TCVNSocketWrapper::Accept() {
  const int32_t handle = FSocketHandle.load();
  if (handle == -1) return -1;
  for (;;) {
    const int accepted = ::accept4(handle, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted >= 0) return accepted;
    if (errno == EINTR) continue;
    FLastErrorCode = errno;
    return -1;
  }
}

// The section is held from reading the handle until it is -1, so Shutdown in another thread cannot
// act on a number the system has already given to something else. A second call finds -1 and
// returns without firing the event again.
void TCVNSocketWrapper::Close() {
  TCVNSectionLock lock(FSocketSection);
  const int32_t handle = FSocketHandle.load();
  if (handle == -1) return;
  int32_t closeError = 0;
  try {
    // Fired before the close, so the handler can still read the handle; other threads' Shutdown
    // calls and address queries wait until it returns.
    DoSocketEvent(seDisconnected);
  } catch (...) {
    // The socket is closed whatever the handler did.
    FSocketHandle = -1;
    FConnected = false;
    ::close(handle);
    throw;
  }
  // Linux frees the descriptor also when close reports an error: it is never
  // closed again.
  if (::close(handle) != 0 && errno != EINTR) closeError = errno;
  FSocketHandle = -1;
  FAddr = 0;
  FPort = 0;
  FConnected = false;
  FNoDelaySet = false;
  // Must match the next socket, which starts without a receive time-out. If 5000 were kept, a
  // later ReceiveStreamWithin of 5000 ms would skip setsockopt and wait without limit.
  FReceiveTimeout = CVNInfinite;
  // Raised last, when the fields are already reset.
  if (closeError != 0) RaiseSocketError(closeError, u"closesocket");
}

void TCVNSocketWrapper::CloseQuietly() noexcept {
  try {
    Close();
  } catch (...) {
  }
}

void TCVNSocketWrapper::Shutdown() {
  TCVNSectionLock lock(FSocketSection);
  const int32_t handle = FSocketHandle.load();
  if (handle != -1) ::shutdown(handle, SHUT_RDWR);
}

// One call may send less than asked, so callers loop: at position 100 with 1000 bytes requested
// and 400 accepted, 400 is returned and the position becomes 500.
int32_t TCVNSocketWrapper::SendStream(TCVNMemoryStream& stream, int32_t count) {
  const int32_t handle = FSocketHandle.load();
  if (!Connected() || handle == -1) return 0;
  const int32_t n = std::min(count, stream.Available());
  if (n <= 0) return 0;
  ssize_t sent;
  do {
    // MSG_NOSIGNAL makes a send to a closed connection fail with EPIPE instead of raising SIGPIPE,
    // which by default ends the process.
    sent = ::send(handle, stream.Memory() + stream.Position(), size_t(n), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    // Copied because the event handler and Close may change errno before the exception is built.
    const int32_t error = errno;
    FLastErrorCode = error;
    DoErrorEvent(eeSend, error);
    Close();
    if (error != 0) RaiseSocketError(error, u"send");
    return 0;
  }
  stream.SetPosition(stream.Position() + sent);
  return int32_t(sent);
}

int32_t TCVNSocketWrapper::ReceiveStream(TCVNMemoryStream& stream, int32_t count) {
  return Receive(stream, count, 0, nullptr);
}

int32_t TCVNSocketWrapper::ReceiveStreamWithin(TCVNMemoryStream& stream, int32_t count, uint32_t timeout,
                                               bool& timedOut) {
  timedOut = false;
  const int32_t handle = FSocketHandle.load();
  if (!Connected() || handle == -1) return 0;
  // The system call is made only when the limit differs from the one in force. Zero is left out
  // because a zero timeval means no limit; MSG_DONTWAIT below handles it without touching the
  // stored time-out.
  if (timeout != 0 && timeout != FReceiveTimeout) {
    timeval limit{};  // zero: no limit
    if (timeout != CVNInfinite) {
      // 2500 ms becomes 2 seconds and 500000 microseconds.
      limit.tv_sec = time_t(timeout / 1000);
      limit.tv_usec = suseconds_t(timeout % 1000) * 1000;
    }
    if (::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) != 0)
      RaiseSocketError(errno, u"setsockopt");
    FReceiveTimeout = timeout;
  }
  return Receive(stream, count, timeout == 0 ? MSG_DONTWAIT : 0, &timedOut);
}

int32_t TCVNSocketWrapper::Receive(TCVNMemoryStream& stream, int32_t count, int32_t flags, bool* timedOut) {
  const int32_t handle = FSocketHandle.load();
  if (!Connected() || handle == -1) return 0;
  // The stream is not grown here: its size must be set beforehand. A full stream gives 0, the same
  // result as a connection closed by the peer.
  const int64_t room = stream.Size() - stream.Position();
  const int32_t n = int32_t(std::min<int64_t>(count, room));
  if (n <= 0) return 0;
  ssize_t received;
  for (;;) {
    received = ::recv(handle, stream.Memory() + stream.Position(), size_t(n), flags);
    if (received >= 0 || errno == EINTR) {
      if (received >= 0) break;
      continue;
    }
    // EAGAIN means the receive time-out ran out or, with MSG_DONTWAIT, that nothing was there.
    // Without a timedOut pointer the loop simply receives again.
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    if (timedOut != nullptr) {
      *timedOut = true;
      return 0;
    }
  }
  if (received < 0) {
    const int32_t error = errno;
    FLastErrorCode = error;
    DoErrorEvent(eeReceive, error);
    Close();
    if (error != 0) RaiseSocketError(error, u"recv");
    return 0;
  }
  // A result of 0 from recv is the peer's orderly end: it fires no event and leaves the socket
  // open, so the owner has to call Close.
  stream.SetPosition(stream.Position() + received);
  return int32_t(received);
}

// Tests the handle and not FConnected. On a listening socket, readable means that a connection is
// waiting to be accepted.
bool TCVNSocketWrapper::WaitForData(uint32_t timeout) {
  const int32_t handle = FSocketHandle.load();
  if (handle == -1) return false;
  short revents = 0;
  const int result = PollOne(handle, POLLIN, timeout, revents);
  if (result < 0) RaiseSocketError(errno, u"poll");
  return result > 0;
}

// Handlers run synchronously in the calling thread, and their exceptions pass through: one thrown
// on seConnecting, seConnected or seListening makes Open or Listen fail and close the socket.
void TCVNSocketWrapper::DoSocketEvent(TCVNSocketEventKind kind) {
  if (FOnSocketEvent) FOnSocketEvent(*this, kind);
}

void TCVNSocketWrapper::DoErrorEvent(TCVNSocketErrorKind kind, int32_t errorCode) {
  if (FOnErrorEvent) FOnErrorEvent(*this, kind, errorCode);
}

uint32_t TCVNSocketWrapper::LookupName(std::u16string_view name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type, getaddrinfo may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(Utf16ToUtf8(name).c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return 0;
  uint32_t result = 0;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
      // Copied out by value, since the list is freed before returning.
      result = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
      break;
    }
  }
  ::freeaddrinfo(found);
  return result;
}

int32_t TCVNSocketWrapper::LookupService(std::u16string_view service) {
  servent entry{};
  servent* found = nullptr;
  // The reentrant look-up stores its strings in this buffer instead of in static memory, so
  // threads can call it at the same time. An unknown service leaves found null.
  char buffer[1024];
  if (::getservbyname_r(Utf16ToUtf8(service).c_str(), "tcp", &entry, buffer, sizeof(buffer), &found) != 0 ||
      found == nullptr)
    return 0;
  // s_port is in network byte order: for port 80 a little-endian machine reads 0x5000, which ntohs
  // turns back into 80.
  return ntohs(uint16_t(found->s_port));
}

std::u16string TCVNSocketWrapper::LocalHost() {
  char name[257] = {};
  // One byte is held back, so the zero-filled buffer stays terminated even if the name is cut.
  if (::gethostname(name, sizeof(name) - 1) != 0) return {};
  return Utf8ToUtf16(name);
}

std::u16string TCVNSocketWrapper::LocalAddress() {
  TCVNSectionLock lock(FSocketSection);
  sockaddr_in addr{};
  socklen_t length = sizeof(addr);
  const int32_t handle = FSocketHandle.load();
  if (handle == -1 || ::getsockname(handle, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return {};
  return AddressText(addr.sin_addr.s_addr);
}

// Asks the system rather than returning FPort, so a socket bound to port 0 reports the port the
// system chose.
int32_t TCVNSocketWrapper::LocalPort() {
  TCVNSectionLock lock(FSocketSection);
  sockaddr_in addr{};
  socklen_t length = sizeof(addr);
  const int32_t handle = FSocketHandle.load();
  if (handle == -1 || ::getsockname(handle, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return -1;
  return ntohs(addr.sin_port);
}

// A listening wrapper also counts as connected but has no peer, so getpeername fails there and the
// error is raised.
std::u16string TCVNSocketWrapper::RemoteAddress() {
  TCVNSectionLock lock(FSocketSection);
  const int32_t handle = FSocketHandle.load();
  if (!Connected() || handle == -1) return {};
  sockaddr_in addr{};
  socklen_t length = sizeof(addr);
  if (::getpeername(handle, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
    RaiseSocketError(errno, u"getpeername");
  return AddressText(addr.sin_addr.s_addr);
}

int32_t TCVNSocketWrapper::RemotePort() {
  TCVNSectionLock lock(FSocketSection);
  const int32_t handle = FSocketHandle.load();
  if (!Connected() || handle == -1) return 0;
  sockaddr_in addr{};
  socklen_t length = sizeof(addr);
  if (::getpeername(handle, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
    RaiseSocketError(errno, u"getpeername");
  return ntohs(addr.sin_port);
}

std::u16string TCVNSocketWrapper::RemoteHost() {
  TCVNSectionLock lock(FSocketSection);
  const int32_t handle = FSocketHandle.load();
  if (!Connected() || handle == -1) return {};
  sockaddr_in addr{};
  socklen_t length = sizeof(addr);
  if (::getpeername(handle, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
    RaiseSocketError(errno, u"getpeername");
  // NI_NAMEREQD makes getnameinfo fail for an address without a name, instead of returning the
  // dotted address as if it were one; that failure gives the empty result.
  char name[NI_MAXHOST] = {};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), length, name, sizeof(name), nullptr, 0,
                    NI_NAMEREQD) != 0)
    return {};
  return Utf8ToUtf16(name);
}

}  // namespace cvn
