#pragma once
// Helpers of the network tests: loopback listeners that never accept (a
// full queue, where a connect waits until its time-out), raw client sockets
// and a bounded wait for a condition that other threads make true.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cvn::test {

// Waits until Condition holds, checking every millisecond, for at most
// LimitMs (a safety net against a hang, never a timing check). Answers the
// condition's last value.
bool WaitUntil(const std::function<bool()>& condition, uint32_t limitMs = 20000);

// A listening socket on 127.0.0.1 at a port the system chose, with the
// smallest backlog and never accepting; Fill connects until the queue is
// full, so that a further connect to Port waits until its time-out.
class TFullListener {
 public:
  TFullListener();
  ~TFullListener();
  TFullListener(const TFullListener&) = delete;
  TFullListener& operator=(const TFullListener&) = delete;

  int32_t Port() const { return FPort; }

 private:
  int FListener = -1;
  int32_t FPort = 0;
  std::vector<int> FQueued;  // connections that fill the queue
};

// A port on 127.0.0.1 where nothing listens (bound, not listening: a connect
// is refused).
class TClosedPort {
 public:
  TClosedPort();
  ~TClosedPort();
  TClosedPort(const TClosedPort&) = delete;
  TClosedPort& operator=(const TClosedPort&) = delete;

  int32_t Port() const { return FPort; }

 private:
  int FSocket = -1;
  int32_t FPort = 0;
};

// A plain blocking TCP connection to 127.0.0.1:Port, for sending bytes the
// engine's writers would never make.
class TRawClient {
 public:
  explicit TRawClient(int32_t port);
  ~TRawClient();
  TRawClient(const TRawClient&) = delete;
  TRawClient& operator=(const TRawClient&) = delete;

  void Send(const std::vector<uint8_t>& bytes);
  // Reads Count bytes (fewer when the peer closes first).
  std::vector<uint8_t> Receive(size_t count);
  // Waits (see WaitUntil's limit) until the peer closes the connection, and
  // drops what comes before; false when it did not.
  bool WaitForClose();
  // Closes the sending side only.
  void ShutdownSend();

 private:
  int FSocket = -1;
};

}  // namespace cvn::test
