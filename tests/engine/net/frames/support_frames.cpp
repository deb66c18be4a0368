/*
 * Writes and reads frames in memory and runs both ends of a loopback connection for the frame
 * tests. An outgoing request goes through StartWriting, the body and FinishWriting; an incoming
 * one needs StartReading before its body is used. The connection threads loop over receive, echo
 * and send, each with its own manager, and share with the test's thread a mutex-guarded log of
 * endings and an atomic count of echoes.
 */
#include "tests/engine/net/frames/support_frames.h"

#include <cstring>

#include "engine/foundation/base/cvnerror.h"

namespace cvn::test {

// The offset counts from the start of the stream, header included: with a 37-byte stream, 32
// leaves the 5 body bytes and 0 gives the whole frame. An offset at or past the end answers empty,
// so the range never runs backwards.
TBytes StreamBytes(const TCVNMemoryStream& stream, int32_t from) {
  if (stream.Size() <= from) return {};
  return TBytes(stream.Memory() + from, stream.Memory() + stream.Size());
}

TBytes TextBytes(std::string_view text) { return TBytes(text.begin(), text.end()); }

// --- TTestCommsManager -------------------------------------------------------------

void TTestCommsManager::DoTimeout(bool& stayConnected) {
  // Serve reads this count to tell a time-out from a connection that just ended, since both leave
  // stayConnected false.
  ++timeouts;
  stayConnected = false;
}

void TTestCommsManager::DoSendProgress(int64_t numBytes, int32_t percentDone) {
  sendProgress.push_back({numBytes, percentDone});
}

void TTestCommsManager::DoReceiveProgress(int64_t numBytes, int32_t percentDone) {
  receiveProgress.push_back({numBytes, percentDone});
}

void TTestCommsManager::DoError(const std::u16string& msg) {
  // Recorded before the throw, because the exception carries the message wrapped in a template and
  // Serve logs the bare text.
  errors.push_back(msg);
  throw ECVNException(TCVNErrorTemplate::ClientConnectionLost, {msg});
}

void TTestCommsManager::DoTrace(const TCVNCommsTrace& trace) {
  traces.emplace_back();
  traces.back().Assign(trace);
}

// --- TFrameCodec -------------------------------------------------------------------

TFrameCodec::TFrameCodec() = default;

TBytes TFrameCodec::Write(int32_t code, const TBytes& body, int32_t configuredLevel) {
  std::unique_ptr<TCVNCommsRequest> request = manager.GetNewRequest();
  request->SetCompression(configuredLevel);
  request->StartWriting(code);
  // An empty body is skipped, as data() of an empty vector may be null; the frame is still
  // finished.
  if (!body.empty()) request->WriteStream().Write(body.data(), int32_t(body.size()));
  request->FinishWriting();
  // The bytes are copied out before PutRequest gives the request away for reuse.
  TBytes frame = StreamBytes(request->WriteStream());
  manager.PutRequest(std::move(request));
  return frame;
}

std::u16string TFrameCodec::Read(const TBytes& frame, std::unique_ptr<TCVNCommsRequest>& request) {
  // The caller keeps the request in either case, even when the header is refused.
  if (!request) request = manager.GetNewRequest();
  TCVNCommsMemoryStream& stream = request->ReadStream();
  stream.Reset();
  // The stream must have its full size first, since memcpy writes straight into its memory.
  stream.SetSize(int64_t(frame.size()));
  if (!frame.empty()) std::memcpy(stream.Memory(), frame.data(), frame.size());
  const std::u16string refused = stream.ReadHeader(manager.MaxBodySize());
  if (!refused.empty()) return refused;
  // Reached only with an accepted header. An exception from here is not turned into a message; it
  // passes to the caller.
  request->StartReading();
  return {};
}

// --- TServerLog --------------------------------------------------------------------

void TServerLog::Add(std::u16string entry) {
  std::lock_guard<std::mutex> guard(lock);
  entries.push_back(std::move(entry));
}

std::vector<std::u16string> TServerLog::Entries() {
  // The copy is made while the lock is held, so the caller can walk it while threads go on adding.
  std::lock_guard<std::mutex> guard(lock);
  return entries;
}

// --- TFrameServer ------------------------------------------------------------------

namespace {

// Echoes frames until the frame layer ends the connection.
class TEchoFrameThread : public TCVNServerClientThread {
 public:
  TEchoFrameThread(TCVNServerSocketWrapper* server, const TCVNEngineManagerSettings& settings,
                   TServerLog& log, std::atomic<int32_t>& echoed, uint32_t timeoutMs, int32_t maxBodySize,
                   int32_t maxInflatedSize)
      : TCVNServerClientThread(server),
        FSettings(settings),
        FLog(log),
        FEchoed(echoed),
        FTimeoutMs(timeoutMs),
        FMaxBodySize(maxBodySize),
        FMaxInflatedSize(maxInflatedSize) {}
  ~TEchoFrameThread() override {
    // The wait belongs in this destructor: Serve uses the fields of this class, which are gone
    // once it returns.
    if (Started() && !Finished()) {
      Terminate();
      WaitFor();
    }
  }

 protected:
  void Serve() override {
    TCVNCompressionManager compression;
    TTestCommsManager manager(FSettings, compression);
    manager.SetAdaptiveCompression(true);
    manager.SetTimeoutMs(FTimeoutMs);
    manager.SetMaxBodySize(FMaxBodySize);
    manager.SetMaxInflatedSize(FMaxInflatedSize);
    manager.Open(*ClientSocketWrapper());
    std::u16string end = u"closed";
    try {
      while (!Terminated() && ClientSocketWrapper()->Connected()) {
        // Null on each round, so Receive takes a request from the manager's pool.
        std::unique_ptr<TCVNCommsRequest> request;
        bool stayConnected = false;
        manager.Receive(request, stayConnected);
        if (!stayConnected) {
          if (manager.timeouts > 0) end = u"time-out";
          break;
        }
        request->StartReading();
        const int32_t code = request->ReadStream().Code();
        const TBytes body = StreamBytes(request->ReadStream(), CVNFrameHeaderSize);
        // No level is set for the reply: with adaptive compression it follows the peer's.
        request->StartWriting(code);
        if (!body.empty()) request->WriteStream().Write(body.data(), int32_t(body.size()));
        request->FinishWriting();
        manager.Send(*request);
        // Counted once Send has returned without raising.
        ++FEchoed;
        manager.PutRequest(std::move(request));
      }
    } catch (const ECVNException& e) {
      // A transport fault went through DoError, so its bare message is logged; a failed inflation
      // leaves errors empty and gives its own ErrorMsg.
      end = manager.errors.empty() ? e.ErrorMsg() : manager.errors.back();
    }
    manager.Close();
    // Logged after Close, so an entry means the manager has let go. Entries follow the order in
    // which connections end, not open.
    FLog.Add(end);
  }

 private:
  const TCVNEngineManagerSettings& FSettings;
  TServerLog& FLog;
  std::atomic<int32_t>& FEchoed;
  const uint32_t FTimeoutMs;
  const int32_t FMaxBodySize;
  const int32_t FMaxInflatedSize;
};

}  // namespace

TFrameServer::TFrameServer(uint32_t timeoutMs, int32_t maxBodySize, int32_t maxInflatedSize)
    : FTimeoutMs(timeoutMs), FMaxBodySize(maxBodySize), FMaxInflatedSize(maxInflatedSize) {
  FSocket.SetAddress(u"127.0.0.1");
  // The threads get references to this object's settings, log and counter, so it must outlive
  // them. The callback is set before Open, ahead of the first connection.
  FSocket.SetOnGetThread([this](TCVNServerSocketWrapper& wrapper, TCVNServerClientSocketWrapper&) {
    return std::make_unique<TEchoFrameThread>(&wrapper, settings, FLog, FEchoed, FTimeoutMs, FMaxBodySize,
                                              FMaxInflatedSize);
  });
  FSocket.Open(true);
  // No port was chosen above, so the one in use is read back for clients.
  FPort = FSocket.SocketWrapper().LocalPort();
}

// Closes the socket while the log, counter and settings that the threads refer to still exist.
TFrameServer::~TFrameServer() { FSocket.Close(); }

// --- TFrameClient ------------------------------------------------------------------

TFrameClient::TFrameClient(int32_t port) {
  FSocket.SetAddress(u"127.0.0.1");
  FSocket.SetPort(port);
  FSocket.Open(true);
  FManager.Open(FSocket.SocketWrapper());
  FManager.SetTimeoutMs(20000);
}

// The answer refers to the one request this client reuses, so the next call overwrites it; copy
// what must last.
TCVNCommsRequest& TFrameClient::Exchange(int32_t code, const TBytes& body, int32_t configuredLevel) {
  if (!FRequest) FRequest = FManager.GetNewRequest();
  FRequest->SetCompression(configuredLevel);
  FRequest->StartWriting(code);
  if (!body.empty()) FRequest->WriteStream().Write(body.data(), int32_t(body.size()));
  FRequest->FinishWriting();
  FManager.Send(*FRequest);
  bool stayConnected = false;
  FManager.Receive(FRequest, stayConnected);
  // Without a reply there is nothing to read, so a time-out, too, reaches the test as an
  // exception.
  if (!stayConnected) throw ECVNException(TCVNErrorTemplate::ClientConnectionLost, {u"no reply"});
  FRequest->StartReading();
  return *FRequest;
}

}  // namespace cvn::test
