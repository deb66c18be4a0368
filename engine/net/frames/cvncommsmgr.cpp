#include "engine/net/frames/cvncommsmgr.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/net/socket/cvnsocketwrapper.h"

namespace cvn {

namespace {

// Finishes a transfer's progress on every way out, so that a failed
// transfer never leaves the next one nested inside it.
class TProgressRun {
 public:
  explicit TProgressRun(TCVNCommsProgress& progress) : FProgress(progress) { FProgress.Start(); }
  ~TProgressRun() {
    if (!FFinished) FProgress.Finish();
  }
  TProgressRun(const TProgressRun&) = delete;
  TProgressRun& operator=(const TProgressRun&) = delete;

  // Reports NumBytes of Total.
  void Update(int64_t numBytes, int64_t total) {
    TCVNCommsProgressInfo& info = FProgress.CommsInfo();
    info.SetNumBytes(numBytes);
    info.SetPercentDone(total > 0 ? int32_t(numBytes * 100 / total) : 100);
    FProgress.CheckInterval();
  }
  // Ends the run with NumBytes moved; answers its time in milliseconds.
  uint32_t Finish(int64_t numBytes) {
    FProgress.CommsInfo().SetNumBytes(numBytes);
    FFinished = true;
    FProgress.Finish();
    return FProgress.TotalTime();
  }

 private:
  TCVNCommsProgress& FProgress;
  bool FFinished = false;
};

// The read-ahead buffer, and the largest run of frames held back: a frame
// that needs more room is received or sent on its own.
constexpr int32_t kReadAheadSize = CVNFrameBufferSize;
constexpr int32_t kHeldSize = CVNFrameBufferSize;

std::u16string MessageOf(const std::exception& e) {
  if (const auto* engine = dynamic_cast<const ECVNException*>(&e)) return engine->ErrorMsg();
  return Utf8ToUtf16(e.what());
}

}  // namespace

// --- Progress ----------------------------------------------------------------------

std::unique_ptr<TCVNProgressInfo> TCVNCommsProgress::CreateProgressInfo() {
  return std::make_unique<TCVNCommsProgressInfo>();
}

bool TCVNCommsSendProgress::DoProgress() {
  CommsManager().DoSendProgress(CommsInfo().NumBytes(), CommsInfo().PercentDone());
  return true;
}

bool TCVNCommsReceiveProgress::DoProgress() {
  CommsManager().DoReceiveProgress(CommsInfo().NumBytes(), CommsInfo().PercentDone());
  return true;
}

// --- TCVNCommsManager --------------------------------------------------------------

TCVNCommsManager::TCVNCommsManager(const TCVNEngineManagerSettings& engineManagerSettings,
                                   TCVNCompressionManager& compressionManager)
    : FEngineManagerSettings(engineManagerSettings),
      FCompressionManager(compressionManager),
      FSendProgress(*this),
      FReceiveProgress(*this) {}

TCVNCommsManager::~TCVNCommsManager() = default;

void TCVNCommsManager::Open(TCVNSocketWrapper& socketWrapper) {
  ClearBuffers();
  if (Opened()) return;
  FSocketWrapper = &socketWrapper;
  FOpened = true;
}

void TCVNCommsManager::Close() {
  FOpened = false;
  FSocketWrapper = nullptr;
  ClearBuffers();
}

void TCVNCommsManager::ClearBuffers() noexcept {
  FInputStart = 0;
  FInputEnd = 0;
  FHeldSize = 0;
}

std::unique_ptr<TCVNCommsRequest> TCVNCommsManager::GetNewRequest() {
  std::unique_ptr<TCVNCommsRequest> request = FRequestStack.Pop();
  if (!request) request = std::make_unique<TCVNCommsRequest>(*this);
  return request;
}

void TCVNCommsManager::PutRequest(std::unique_ptr<TCVNCommsRequest> request) {
  if (request) FRequestStack.Push(std::move(request));
}

void TCVNCommsManager::Send(TCVNCommsRequest& request, bool mayHold) {
  if (!Opened()) return;
  TCVNCommsMemoryStream& frame = request.WriteStream();
  request.SetElapsedTime(0);
  const int64_t size = frame.Size();
  const bool joins = FHeldSize + size <= kHeldSize;
  const bool hold = mayHold && FInputEnd > FInputStart;
  if ((hold || FHeldSize > 0) && joins) {
    // Behind the frames held back, so that one system call sends them all.
    if (FHeld.Size() == 0) FHeld.SetSize(kHeldSize);
    std::memcpy(FHeld.Memory() + FHeldSize, frame.Memory(), size_t(size));
    FHeldSize += int32_t(size);
    frame.SetPosition(size);
    if (hold) return;
    TProgressRun progress(FSendProgress);
    const bool whole = SendWhole(FHeld, FHeldSize, size, &FSendProgress);
    FHeldSize = 0;
    if (!whole) DoError(CVNSendErrorText);
    request.SetElapsedTime(progress.Finish(size));
    return;
  }
  if (!SendHeld()) return;
  TProgressRun progress(FSendProgress);
  if (!SendWhole(frame, size, size, &FSendProgress)) DoError(CVNSendErrorText);
  request.SetElapsedTime(progress.Finish(size));
}

bool TCVNCommsManager::SendWhole(TCVNMemoryStream& stream, int64_t total, int64_t size,
                                 TCVNCommsProgress* progress) {
  // The frame is the last Size bytes: progress counts from its start.
  const int64_t before = total - size;
  stream.SetPosition(0);
  while (Opened() && FSocketWrapper->Connected() && stream.Position() < total) {
    try {
      FSocketWrapper->SendStream(stream,
                                 int32_t(std::min<int64_t>(CVNFrameChunkSize, total - stream.Position())));
    } catch (const std::exception& e) {
      DoError(MessageOf(e));
      return false;
    }
    if (progress != nullptr && stream.Position() > before) {
      TCVNCommsProgressInfo& info = progress->CommsInfo();
      const int64_t sent = stream.Position() - before;
      info.SetNumBytes(sent);
      info.SetPercentDone(size > 0 ? int32_t(sent * 100 / size) : 100);
      progress->CheckInterval();
    }
  }
  return stream.Position() >= total;
}

bool TCVNCommsManager::SendHeld() {
  if (FHeldSize == 0) return true;
  const bool whole = SendWhole(FHeld, FHeldSize, 0, nullptr);
  FHeldSize = 0;
  if (!whole) DoError(CVNSendErrorText);
  return whole;
}

bool TCVNCommsManager::ReceiveBytes(TCVNCommsMemoryStream& stream, int32_t count, bool& stayConnected,
                                    TCVNCommsProgress* progress) {
  const int64_t end = stream.Position() + count;
  while (stream.Position() < end) {
    if (!Opened() || !FSocketWrapper->Connected() || !stayConnected) return false;
    // The buffer grows with what arrives (doubling, up to the frame's size),
    // not with what the header claims: a peer that announces a large frame
    // and sends little makes nothing large be allocated. A chunk takes what
    // room there is.
    const int64_t chunk = std::min<int64_t>(CVNFrameChunkSize, end - stream.Position());
    if (stream.Size() <= stream.Position())
      stream.SetSize(std::min(end, std::max(stream.Position() + chunk, stream.Size() * 2)));
    if (FInputEnd == FInputStart) {
      // Nothing read ahead: the peer is waited for, so whatever is held
      // back must be on its way first.
      if (FHeldSize > 0 && !SendHeld()) return false;
      const bool readAhead = chunk < kReadAheadSize;
      if (readAhead && FInput.Size() == 0) FInput.SetSize(kReadAheadSize);
      TCVNMemoryStream& into = readAhead ? FInput : stream;
      if (readAhead) FInput.SetPosition(0);
      bool timedOut = false;
      int32_t received;
      try {
        received = FSocketWrapper->ReceiveStreamWithin(into, readAhead ? kReadAheadSize : int32_t(chunk),
                                                       FTimeoutMs, timedOut);
      } catch (const std::exception& e) {
        DoError(MessageOf(e));
        return false;
      }
      if (timedOut) {
        DoTimeout(stayConnected);
        continue;
      }
      if (received == 0) return false;
      if (readAhead) {
        FInputStart = 0;
        FInputEnd = received;
      }
    }
    if (FInputEnd > FInputStart) {
      const int32_t taken = int32_t(std::min<int64_t>(
          {FInputEnd - FInputStart, stream.Size() - stream.Position(), end - stream.Position()}));
      std::memcpy(stream.Memory() + stream.Position(), FInput.Memory() + FInputStart, size_t(taken));
      stream.SetPosition(stream.Position() + taken);
      FInputStart += taken;
    }
    if (progress != nullptr) {
      TCVNCommsProgressInfo& info = progress->CommsInfo();
      info.SetNumBytes(stream.Position());
      info.SetPercentDone(int32_t(stream.Position() * 100 / end));
      progress->CheckInterval();
    }
  }
  return true;
}

bool TCVNCommsManager::ReceiveFrame(TCVNCommsRequest& request, bool& stayConnected) {
  TCVNCommsMemoryStream& frame = request.ReadStream();
  request.SetElapsedTime(0);
  frame.Reset();
  frame.SetPosition(0);
  // Waiting for a frame is waiting for its header's first bytes; the header
  // is read until it is complete, as TCP may deliver it in pieces.
  if (!ReceiveBytes(frame, CVNFrameHeaderSize, stayConnected, nullptr)) {
    if (stayConnected) DoError(CVNSignatureNotReceivedText);
    stayConnected = false;
    return false;
  }
  TProgressRun progress(FReceiveProgress);
  const std::u16string refused = frame.ReadHeader(FMaxBodySize);
  if (!refused.empty()) {
    DoError(refused);
    stayConnected = false;
    return false;
  }
  frame.SetPosition(CVNFrameHeaderSize);
  if (!ReceiveBytes(frame, frame.AlignedSize() - CVNFrameHeaderSize, stayConnected, &FReceiveProgress)) {
    if (stayConnected) DoError(CVNReceiveErrorText);
    stayConnected = false;
    return false;
  }
  request.SetElapsedTime(progress.Finish(frame.Size()));
  return true;
}

void TCVNCommsManager::Receive(std::unique_ptr<TCVNCommsRequest>& request, bool& stayConnected) {
  if (!Opened()) return;
  const bool taken = !request;
  if (taken) request = GetNewRequest();
  stayConnected = true;
  try {
    // A frame, or a connection that went away (a time-out the hook let end,
    // a failure, the peer's close), which is not kept waiting on.
    const bool received = FSocketWrapper->Connected() && ReceiveFrame(*request, stayConnected);
    if (!received) stayConnected = false;
  } catch (...) {
    if (taken) PutRequest(std::move(request));
    throw;
  }
  if (!stayConnected && taken) PutRequest(std::move(request));
}

void TCVNCommsManager::TraceRequest(TCVNCommsRequest& request, std::u16string info) {
  TCVNCommsMemoryStream& frame = request.Stream();
  FTrace.Fill(CurrentTimeStamp(false), request.ElapsedTime(), frame.Compression(), frame.Code(), -1, 0,
              frame.AlignedSize(), std::move(info));
  DoTrace(FTrace);
}

void TCVNCommsManager::TraceReply(TCVNCommsRequest& request, uint32_t handlingTime, std::u16string info) {
  TCVNCommsMemoryStream& frame = request.Stream();
  FTrace.Fill(CurrentTimeStamp(false), request.ElapsedTime(), frame.Compression(), FTrace.FunctionCode(),
              frame.Code(), handlingTime, frame.AlignedSize(), std::move(info));
  DoTrace(FTrace);
}

}  // namespace cvn
