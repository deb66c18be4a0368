#pragma once
// Doubles of the frame tests: a comms manager whose hooks record what they
// are told and whose error hook raises the server's connection-lost error
// (1102), frames written and read without a socket, and a loopback server
// whose connection threads echo every frame (request code, body and the
// client's compression level) until the frame layer ends the connection,
// recording how it ended. The server stands in for the server engine's own
// connection threads, which drive connections the same way.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/foundation/io/cvncompress.h"
#include "engine/local/engine/cvnenginesettings.h"
#include "engine/net/frames/cvncommsmgr.h"
#include "engine/net/socket/cvnsockets.h"

namespace cvn::test {

using TBytes = std::vector<uint8_t>;

TBytes StreamBytes(const TCVNMemoryStream& stream, int32_t from = 0);
TBytes TextBytes(std::string_view text);

// Records the hooks; the error hook records the message and raises 1102
// "The client connection has been lost ('<message>')" as the server does;
// the time-out hook records and lets the connection go (as the server's).
class TTestCommsManager : public TCVNCommsManager {
 public:
  TTestCommsManager(const TCVNEngineManagerSettings& settings, TCVNCompressionManager& compression)
      : TCVNCommsManager(settings, compression) {}

  void DoTimeout(bool& stayConnected) override;
  void DoSendProgress(int64_t numBytes, int32_t percentDone) override;
  void DoReceiveProgress(int64_t numBytes, int32_t percentDone) override;
  void DoError(const std::u16string& msg) override;
  void DoTrace(const TCVNCommsTrace& trace) override;

  std::vector<std::u16string> errors;
  int32_t timeouts = 0;
  std::vector<std::pair<int64_t, int32_t>> sendProgress;
  std::vector<std::pair<int64_t, int32_t>> receiveProgress;
  std::vector<TCVNCommsTrace> traces;
};

// A manager with its own settings and compression manager, for frames
// written and read in memory.
struct TFrameCodec {
  TFrameCodec();
  // The frame a request with this code, body and configured level writes.
  TBytes Write(int32_t code, const TBytes& body, int32_t configuredLevel);
  // Reads a frame as the receiver does once all of it has come: the
  // header's check (with the manager's body limit), then StartReading.
  // Answers the refusal's message, or "" with the request holding the frame.
  std::u16string Read(const TBytes& frame, std::unique_ptr<TCVNCommsRequest>& request);

  TCVNEngineManagerSettings settings{nullptr};
  TCVNCompressionManager compression;
  TTestCommsManager manager{settings, compression};
};

// How the echo server's connections ended, in order.
struct TServerLog {
  void Add(std::u16string entry);
  std::vector<std::u16string> Entries();

  std::mutex lock;
  std::vector<std::u16string> entries;
};

// The loopback echo server. Its connection threads serve with their own
// comms manager: adaptive compression, the given time-out and limits.
class TFrameServer {
 public:
  explicit TFrameServer(uint32_t timeoutMs = 180000, int32_t maxBodySize = CVNMaxFrameBodySize,
                        int32_t maxInflatedSize = CVNMaxFrameBodySize);
  ~TFrameServer();

  int32_t Port() const { return FPort; }
  TCVNServerSocket& Socket() { return FSocket; }
  // The ends of the connections so far: "time-out", the error hook's
  // message, or the ErrorMsg of what reading a frame raised; "closed" for a
  // connection whose manager let go without either.
  std::vector<std::u16string> Ends() { return FLog.Entries(); }
  int32_t Echoed() const { return FEchoed.load(); }

  TCVNEngineManagerSettings settings{nullptr};

 private:
  TServerLog FLog;
  std::atomic<int32_t> FEchoed{0};
  uint32_t FTimeoutMs;
  int32_t FMaxBodySize;
  int32_t FMaxInflatedSize;
  TCVNServerSocket FSocket;
  int32_t FPort = 0;
};

// A client connection with its comms manager: sends one frame and receives
// the reply.
class TFrameClient {
 public:
  explicit TFrameClient(int32_t port);
  // Sends a request and waits for the reply; its read stream holds it.
  TCVNCommsRequest& Exchange(int32_t code, const TBytes& body, int32_t configuredLevel);
  TTestCommsManager& Manager() { return FManager; }
  TCVNClientSocket& Socket() { return FSocket; }

 private:
  TCVNEngineManagerSettings FSettings{nullptr};
  TCVNCompressionManager FCompression;
  TTestCommsManager FManager{FSettings, FCompression};
  TCVNClientSocket FSocket;
  std::unique_ptr<TCVNCommsRequest> FRequest;
};

}  // namespace cvn::test
