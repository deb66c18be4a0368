#include "engine/net/frames/cvncommsrequest.h"

#include <cstring>

#include "engine/foundation/io/cvncompress.h"
#include "engine/net/frames/cvncommsmgr.h"

namespace cvn {

namespace {

// Bodies up to this size travel uncompressed, and up to the next at the
// fastest level: compressing them costs more than the bytes it saves.
constexpr int32_t kPlainBodySize = 16;
constexpr int32_t kFastBodySize = 1024;

// Empties the scratch stream on every way out, so that a request in the
// pool holds no frame-sized buffer besides its two frame streams.
class TScratchGuard {
 public:
  explicit TScratchGuard(TCVNMemoryStream& scratch) : FScratch(scratch) {}
  ~TScratchGuard() { FScratch.SetSize(0); }
  TScratchGuard(const TScratchGuard&) = delete;
  TScratchGuard& operator=(const TScratchGuard&) = delete;

 private:
  TCVNMemoryStream& FScratch;
};

// Replaces the body (everything after the header) by the scratch stream's bytes.
void ReplaceBody(TCVNMemoryStream& frame, const TCVNMemoryStream& scratch) {
  frame.SetSize(CVNFrameHeaderSize + scratch.Size());
  if (scratch.Size() > 0)
    std::memcpy(frame.Memory() + CVNFrameHeaderSize, scratch.Memory(), size_t(scratch.Size()));
}

}  // namespace

TCVNCommsRequest::TCVNCommsRequest(TCVNCommsManager& commsManager)
    : FCommsManager(commsManager),
      FWriteStream(
          std::make_unique<TCVNCommsMemoryStream>(&commsManager, commsManager.EngineManagerSettings())),
      FReadStream(
          std::make_unique<TCVNCommsMemoryStream>(&commsManager, commsManager.EngineManagerSettings())),
      FCompressStream(-1) {
  FCompressStream.SetBlockSize(CVNFrameBufferSize);
}

void TCVNCommsRequest::StartWriting(int32_t newCode) {
  FState = cmWriting;
  FWriteStream->Reset();
  FWriteStream->SetCode(newCode);
  FWriteStream->SetPosition(CVNFrameHeaderSize);
}

void TCVNCommsRequest::FinishWriting() {
  TCVNCommsMemoryStream& frame = *FWriteStream;
  const int32_t bodySize = frame.BodySize();
  int32_t level = 0;
  if (FCompression != 0 && bodySize > kPlainBodySize) level = bodySize <= kFastBodySize ? 1 : FCompression;
  frame.SetCompression(CompressionMarker(FCompression, level));
  if (level != 0) {
    TScratchGuard guard(FCompressStream);
    TCVNCompressionManager& compression = FCommsManager.CompressionManager();
    compression.SetCompressionLevel(level);
    frame.SetPosition(CVNFrameHeaderSize);
    compression.Compress(frame, FCompressStream);
    ReplaceBody(frame, FCompressStream);
  }
  frame.WriteHeader();
  if (!FCommsManager.InitializingConnection() &&
      (FCommsManager.Encrypted() || AlwaysEncryptedCode(frame.Code())))
    frame.EncryptBody();
  frame.SetPosition(0);
}

void TCVNCommsRequest::StartReading() {
  FState = cmReading;
  TCVNCommsMemoryStream& frame = *FReadStream;
  if (!FCommsManager.InitializingConnection() &&
      (FCommsManager.Encrypted() || AlwaysEncryptedCode(frame.Code())))
    frame.DecryptBody();
  frame.SetSize(frame.UnalignedSize());
  const int32_t marker = frame.Compression();
  if (FCommsManager.AdaptiveCompression()) FCompression = MarkerConfiguredLevel(marker);
  if (MarkerLevel(marker) != 0) {
    TScratchGuard guard(FCompressStream);
    frame.SetPosition(CVNFrameHeaderSize);
    FCommsManager.CompressionManager().Decompress(frame, FCompressStream, FCommsManager.MaxInflatedSize());
    ReplaceBody(frame, FCompressStream);
  }
  frame.SetPosition(CVNFrameHeaderSize);
}

void TCVNCommsRequestStack::Push(std::unique_ptr<TCVNCommsRequest> request) {
  FRequests.Push(std::move(request));
}

std::unique_ptr<TCVNCommsRequest> TCVNCommsRequestStack::Pop() {
  return std::unique_ptr<TCVNCommsRequest>(static_cast<TCVNCommsRequest*>(FRequests.Pop().release()));
}

}  // namespace cvn
