/*
 * Loopback sockets for the network tests, made directly with POSIX calls. BoundSocket lets the
 * system pick a port and reads the number back; TClosedPort keeps such a socket bound without
 * listening, while TFullListener listens and adds connects until one is left waiting. TRawClient
 * makes blocking transfers but polls before each read, so a silent peer ends the wait after 20
 * seconds. Setup that fails throws std::logic_error, and each destructor closes the descriptors
 * its object holds.
 */
#include "tests/engine/net/support_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace cvn::test {

namespace {

sockaddr_in Loopback(int32_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

int BoundSocket(int32_t& port) {
  const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle < 0) throw std::logic_error("test socket cannot be made");
  sockaddr_in addr = Loopback(0);
  if (::bind(handle, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(handle);
    throw std::logic_error("test socket cannot be bound");
  }
  // The bind asked for port 0, so the number the system chose is known only from getsockname, in
  // network byte order.
  socklen_t length = sizeof(addr);
  ::getsockname(handle, reinterpret_cast<sockaddr*>(&addr), &length);
  port = ntohs(addr.sin_port);
  return handle;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& condition, uint32_t limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!condition()) {
    // One last check after the limit, so that a condition that came true during the final sleep
    // still counts.
    if (std::chrono::steady_clock::now() > end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TFullListener::TFullListener() {
  FListener = BoundSocket(FPort);
  ::listen(FListener, 0);
  // Connects until one connect is left waiting: the queue is full then.
  for (int i = 0; i < 16; ++i) {
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr = Loopback(FPort);
    if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
      FQueued.push_back(client);
      continue;
    }
    // A non-blocking connect still under way reports EINPROGRESS; errno is tested before poll can
    // change it. An event within 300 ms counts the client as queued; silence means the queue takes
    // no more.
    pollfd entry{client, POLLOUT, 0};
    if (errno == EINPROGRESS && ::poll(&entry, 1, 300) == 1) {
      FQueued.push_back(client);
      continue;
    }
    ::close(client);
    return;
  }
  throw std::logic_error("the listening queue never filled");
}

TFullListener::~TFullListener() {
  for (int client : FQueued) ::close(client);
  ::close(FListener);
}

TClosedPort::TClosedPort() { FSocket = BoundSocket(FPort); }

TClosedPort::~TClosedPort() { ::close(FSocket); }

TRawClient::TRawClient(int32_t port) {
  FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(port);
  if (::connect(FSocket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
    throw std::logic_error("test client cannot connect");
}

TRawClient::~TRawClient() { ::close(FSocket); }

void TRawClient::Send(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE, which
    // would end the test process.
    const ssize_t sent = ::send(FSocket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return;  // the server may close first; the test checks what it saw
    done += size_t(sent);
  }
}

std::vector<uint8_t> TRawClient::Receive(size_t count) {
  std::vector<uint8_t> bytes(count);
  size_t done = 0;
  while (done < count) {
    pollfd entry{FSocket, POLLIN, 0};
    // The 20 seconds apply to each wait, not to the whole count.
    if (::poll(&entry, 1, 20000) != 1) break;
    const ssize_t received = ::recv(FSocket, bytes.data() + done, count - done, 0);
    if (received <= 0) break;
    done += size_t(received);
  }
  bytes.resize(done);
  return bytes;
}

bool TRawClient::WaitForClose() {
  uint8_t buffer[4096];
  for (;;) {
    pollfd entry{FSocket, POLLIN, 0};
    if (::poll(&entry, 1, 20000) != 1) return false;
    const ssize_t received = ::recv(FSocket, buffer, sizeof(buffer), 0);
    if (received == 0) return true;
    // A reset also ends the connection, so it counts as closed; other errors do not.
    if (received < 0) return errno == ECONNRESET;
  }
}

void TRawClient::ShutdownSend() { ::shutdown(FSocket, SHUT_WR); }

}  // namespace cvn::test
