#pragma once
// The frame layer of one connection: sends and receives whole frames over a
// socket wrapper, in chunks of at most CVNFrameChunkSize bytes with progress,
// keeps a pool of request objects, and fills the trace record. The two ends
// subclass it: the server's connection thread and the remote session, whose
// hooks decide what a time-out, a transport failure, progress and a trace
// mean.
//
// The layer raises nothing by itself for transport problems: a socket error,
// a header cut short, a bad signature or size, a body cut short or a frame
// not sent whole is handed to the error hook as a message. The hooks of both
// ends raise their connection errors from there; should a hook return, the
// transfer ends as if the connection were lost (Send stops, Receive answers
// StayConnected false), never in a loop.
//
// Receiving reads ahead: a small frame comes with one system call, header
// and body together, and bytes of the peer's next frames that came with it
// wait in the manager for the next Receive (a large body is received
// straight into its frame). A sender may hold a small frame back while the
// peer's next frame is already there (Send's MayHold): it goes out with the
// next frame sent, and before the manager waits for the peer again, so the
// bytes and their order on the wire stay the same and nothing waits on it.
//
// Concurrency: a manager, its requests and their streams belong to one
// connection and are used by one thread at a time.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/exec/managers/cvnprogress.h"
#include "engine/foundation/base/cvncommon.h"
#include "engine/net/frames/cvncommsrequest.h"
#include "engine/net/frames/cvncommsstream.h"
#include "engine/net/frames/cvncommstrace.h"

namespace cvn {

class TCVNCommsManager;
class TCVNCompressionManager;
class TCVNEngineManagerSettings;
class TCVNSocketWrapper;

// The messages the error hook receives besides the header's and the socket's.
inline constexpr char16_t CVNSignatureNotReceivedText[] = u"The stream signature was not received";
inline constexpr char16_t CVNReceiveErrorText[] = u"There was an error while receiving the stream";
inline constexpr char16_t CVNSendErrorText[] = u"There was an error while sending the stream";

// The progress record of a transfer: the bytes moved so far besides the percent.
class TCVNCommsProgressInfo : public TCVNProgressInfo {
 public:
  int64_t NumBytes() const noexcept { return FNumBytes; }
  void SetNumBytes(int64_t value) noexcept { FNumBytes = value; }
  void Reset() override {
    TCVNProgressInfo::Reset();
    FNumBytes = 0;
  }

 private:
  int64_t FNumBytes = 0;
};

// The progress of a manager's transfers: each report goes to the manager's
// progress hook, and the transfer always goes on.
class TCVNCommsProgress : public TCVNProgress {
 public:
  explicit TCVNCommsProgress(TCVNCommsManager& commsManager) : FCommsManager(commsManager) {}
  TCVNCommsManager& CommsManager() const noexcept { return FCommsManager; }
  TCVNCommsProgressInfo& CommsInfo() { return static_cast<TCVNCommsProgressInfo&>(ProgressInfo()); }

  std::unique_ptr<TCVNProgressInfo> CreateProgressInfo() override;
  void DoStatus(const std::u16string&) override {}
  void DoLog(const std::u16string&) override {}

 private:
  TCVNCommsManager& FCommsManager;
};

class TCVNCommsSendProgress : public TCVNCommsProgress {
 public:
  using TCVNCommsProgress::TCVNCommsProgress;
  bool DoProgress() override;
};

class TCVNCommsReceiveProgress : public TCVNCommsProgress {
 public:
  using TCVNCommsProgress::TCVNCommsProgress;
  bool DoProgress() override;
};

class TCVNCommsManager : public TCVNBaseObject {
 public:
  // Neither is owned; both outlive the manager.
  TCVNCommsManager(const TCVNEngineManagerSettings& engineManagerSettings,
                   TCVNCompressionManager& compressionManager);
  ~TCVNCommsManager() override;
  TCVNCommsManager(const TCVNCommsManager&) = delete;
  TCVNCommsManager& operator=(const TCVNCommsManager&) = delete;

  const TCVNEngineManagerSettings& EngineManagerSettings() const noexcept { return FEngineManagerSettings; }
  TCVNCompressionManager& CompressionManager() const noexcept { return FCompressionManager; }
  // The socket of the open manager; null while closed.
  TCVNSocketWrapper* SocketWrapper() const noexcept { return FSocketWrapper; }
  bool Opened() const noexcept { return FOpened.load(); }
  // While set (the first exchange of a connection), nothing is enciphered.
  bool InitializingConnection() const noexcept { return FInitializingConnection; }
  void SetInitializingConnection(bool value) noexcept { FInitializingConnection = value; }
  // Take the peer's configured level from each frame received.
  bool AdaptiveCompression() const noexcept { return FAdaptiveCompression; }
  void SetAdaptiveCompression(bool value) noexcept { FAdaptiveCompression = value; }
  int32_t Compression() const noexcept { return FCompression; }
  void SetCompression(int32_t value) noexcept { FCompression = value; }
  // Encipher every frame's body (fixed per connection by the handshake).
  bool Encrypted() const noexcept { return FEncrypted; }
  void SetEncrypted(bool value) noexcept { FEncrypted = value; }
  // Seconds to wait for the next bytes of a frame before the time-out hook
  // is asked; TimeoutMs is the same in milliseconds, finer for tests.
  int32_t Timeout() const noexcept { return int32_t(FTimeoutMs / 1000); }
  void SetTimeout(int32_t seconds) noexcept { FTimeoutMs = seconds > 0 ? uint32_t(seconds) * 1000 : 0; }
  uint32_t TimeoutMs() const noexcept { return FTimeoutMs; }
  void SetTimeoutMs(uint32_t value) noexcept { FTimeoutMs = value; }
  // The largest body a received frame may have, and the largest a body may
  // inflate to: a frame past the first is refused like a bad size, inflating
  // past the second raises 1201 without the memory being taken. Both are the
  // protocol's maxima at creation; the server lowers them until its session
  // has logged in.
  int32_t MaxBodySize() const noexcept { return FMaxBodySize; }
  void SetMaxBodySize(int32_t value) noexcept { FMaxBodySize = value; }
  int32_t MaxInflatedSize() const noexcept { return FMaxInflatedSize; }
  void SetMaxInflatedSize(int32_t value) noexcept { FMaxInflatedSize = value; }

  // Binds the manager to a socket; nothing when open already. Either way
  // what was read ahead or held back for an earlier connection is dropped.
  void Open(TCVNSocketWrapper& socketWrapper);
  // Unbinds it (the socket stays as it is), dropping what was read ahead or
  // held back.
  void Close();

  // A request from the pool, or a new one.
  std::unique_ptr<TCVNCommsRequest> GetNewRequest();
  void PutRequest(std::unique_ptr<TCVNCommsRequest> request);
  int32_t PooledRequests() const noexcept { return FRequestStack.Count(); }

  // Sends the request's written frame in chunks, reporting progress, and
  // sets its ElapsedTime. Nothing when the manager is closed. Failures go to
  // the error hook (see the file comment). A frame held back goes first, in
  // the same system call when both are small. MayHold: a small frame is
  // held back (not sent yet) when bytes of the peer's next frame have
  // already been received (see the file comment).
  void Send(TCVNCommsRequest& request, bool mayHold = false);
  // Bytes received past the last frame read (the start of the peer's next).
  int32_t ReadAhead() const noexcept { return FInputEnd - FInputStart; }
  // Bytes of frames held back, not sent yet.
  int32_t HeldBack() const noexcept { return FHeldSize; }
  // Waits for and receives one whole frame into the request's read stream
  // (a request from the pool when Request is null). StayConnected is false
  // when the time-out hook let the connection go, or a failure ended it;
  // the request is then given back to the pool when it was taken here, and
  // Request is null. Failures go to the error hook (see the file comment);
  // an exception that leaves gives back a request taken here first.
  void Receive(std::unique_ptr<TCVNCommsRequest>& request, bool& stayConnected);

  // Fill the trace record for a request received, or a reply sent after
  // HandlingTime ms of work, and hand it to the trace hook.
  void TraceRequest(TCVNCommsRequest& request, std::u16string info);
  void TraceReply(TCVNCommsRequest& request, uint32_t handlingTime, std::u16string info);
  const TCVNCommsTrace& Trace() const noexcept { return FTrace; }

  // The hooks, called on the manager's thread.
  virtual void DoTimeout(bool& stayConnected) = 0;
  virtual void DoSendProgress(int64_t numBytes, int32_t percentDone) = 0;
  virtual void DoReceiveProgress(int64_t numBytes, int32_t percentDone) = 0;
  virtual void DoError(const std::u16string& msg) = 0;
  virtual void DoTrace(const TCVNCommsTrace& trace) = 0;

 private:
  // Receives Count bytes into the stream at its position, chunk by chunk,
  // each waited for up to the time-out (which asks the hook), reporting to
  // Progress when given. Answers true when all came; false when the peer
  // closed, a failure went to the error hook or the hook let the connection
  // go.
  bool ReceiveBytes(TCVNCommsMemoryStream& stream, int32_t count, bool& stayConnected,
                    TCVNCommsProgress* progress);
  // Receives one frame into the request; false (and StayConnected false)
  // when none came.
  bool ReceiveFrame(TCVNCommsRequest& request, bool& stayConnected);
  // Sends the frames held back; false when they could not go (the failure
  // went to the error hook).
  bool SendHeld();
  // Sends Stream's first Total bytes, reporting progress of the frame's
  // Size bytes at their end (frames held back may come first); true when
  // all went.
  bool SendWhole(TCVNMemoryStream& stream, int64_t total, int64_t size, TCVNCommsProgress* progress);
  // Drops what was read ahead and held back.
  void ClearBuffers() noexcept;

  const TCVNEngineManagerSettings& FEngineManagerSettings;
  TCVNCompressionManager& FCompressionManager;
  TCVNSocketWrapper* FSocketWrapper = nullptr;
  std::atomic<bool> FOpened{false};
  bool FInitializingConnection = false;
  bool FAdaptiveCompression = false;
  int32_t FCompression = 0;
  bool FEncrypted = false;
  uint32_t FTimeoutMs = 180000;
  int32_t FMaxBodySize = CVNMaxFrameBodySize;
  int32_t FMaxInflatedSize = CVNMaxFrameBodySize;
  TCVNCommsSendProgress FSendProgress;
  TCVNCommsReceiveProgress FReceiveProgress;
  TCVNCommsRequestStack FRequestStack;
  TCVNCommsTrace FTrace;
  // Bytes read ahead: FInput's FInputStart..FInputEnd are not taken yet.
  TCVNMemoryStream FInput{-1};
  int32_t FInputStart = 0;
  int32_t FInputEnd = 0;
  // Whole frames held back, in the order they were written: FHeld's first
  // FHeldSize bytes.
  TCVNMemoryStream FHeld{-1};
  int32_t FHeldSize = 0;
};

}  // namespace cvn
