#include "engine/net/frames/cvncommsrequest.h"

#include <cstring>
#include <utility>

#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/io/cvncompress.h"
#include "engine/net/frames/cvncommsmgr.h"

namespace cvn {

namespace {

// Bodies up to this size travel uncompressed, and up to the next at the
// fastest level: compressing them costs more than the bytes it saves.
constexpr int32_t kPlainBodySize = 16;
constexpr int32_t kFastBodySize = 1024;

// The scratch stream holds a compressed or inflated body behind 32 bytes of
// room, as a frame does, so that emptying it (back to those 32 bytes) keeps
// its memory: it keeps up to kScratchKept bytes for the next frame, and gives
// back more. A body larger than that trades places with the frame instead of
// being copied back; every frame buffer falls back to CVNFrameBufferSize at
// its reset.
constexpr int32_t kScratchKept = 2 * CVNFrameChunkSize;

// Empties the scratch stream, whichever it is by then, when the caller's
// scope ends, on every way out.
auto EmptyScratchAtEnd(std::unique_ptr<TCVNCommsMemoryStream>& scratch) {
  return TCVNFinally([&scratch] {
    // Freed rather than shrunk, as a frame buffer is (TCVNCommsMemoryStream::Reset).
    if (scratch->Capacity() > kScratchKept) scratch->SetSize(0);
    scratch->SetSize(CVNFrameHeaderSize);
  });
}

// Puts the body the scratch stream holds into the frame: copied when small,
// else the two streams trade places (the frame's header fields go along).
void TakeBody(std::unique_ptr<TCVNCommsMemoryStream>& frame,
              std::unique_ptr<TCVNCommsMemoryStream>& scratch) {
  const int64_t size = scratch->Size() - CVNFrameHeaderSize;
  if (size > kScratchKept) {
    scratch->AssignHeader(*frame);
    std::swap(frame, scratch);
    return;
  }
  frame->SetSize(CVNFrameHeaderSize + size);
  if (size > 0)
    std::memcpy(frame->Memory() + CVNFrameHeaderSize, scratch->Memory() + CVNFrameHeaderSize, size_t(size));
}

}  // namespace

TCVNCommsRequest::TCVNCommsRequest(TCVNCommsManager& commsManager)
    : FCommsManager(commsManager),
      FWriteStream(
          std::make_unique<TCVNCommsMemoryStream>(&commsManager, commsManager.EngineManagerSettings())),
      FReadStream(
          std::make_unique<TCVNCommsMemoryStream>(&commsManager, commsManager.EngineManagerSettings())),
      FCompressStream(
          std::make_unique<TCVNCommsMemoryStream>(&commsManager, commsManager.EngineManagerSettings())) {}

void TCVNCommsRequest::StartWriting(int32_t newCode) {
  FState = cmWriting;
  FWriteStream->Reset();
  FWriteStream->SetCode(newCode);
  FWriteStream->SetPosition(CVNFrameHeaderSize);
}

void TCVNCommsRequest::FinishWriting() {
  const int32_t bodySize = FWriteStream->BodySize();
  int32_t level = 0;
  if (FCompression != 0 && bodySize > kPlainBodySize) level = bodySize <= kFastBodySize ? 1 : FCompression;
  FWriteStream->SetCompression(CompressionMarker(FCompression, level));
  if (level != 0) {
    const auto guard = EmptyScratchAtEnd(FCompressStream);
    TCVNCompressionManager& compression = FCommsManager.CompressionManager();
    compression.SetCompressionLevel(level);
    FWriteStream->SetPosition(CVNFrameHeaderSize);
    compression.Compress(*FWriteStream, *FCompressStream);
    TakeBody(FWriteStream, FCompressStream);
  }
  TCVNCommsMemoryStream& frame = *FWriteStream;
  frame.WriteHeader();
  if (!FCommsManager.InitializingConnection() &&
      (FCommsManager.Encrypted() || AlwaysEncryptedCode(frame.Code())))
    frame.EncryptBody();
  frame.SetPosition(0);
}

void TCVNCommsRequest::StartReading() {
  FState = cmReading;
  if (!FCommsManager.InitializingConnection() &&
      (FCommsManager.Encrypted() || AlwaysEncryptedCode(FReadStream->Code())))
    FReadStream->DecryptBody();
  FReadStream->SetSize(FReadStream->UnalignedSize());
  const int32_t marker = FReadStream->Compression();
  if (FCommsManager.AdaptiveCompression()) FCompression = MarkerConfiguredLevel(marker);
  if (MarkerLevel(marker) != 0) {
    const auto guard = EmptyScratchAtEnd(FCompressStream);
    FReadStream->SetPosition(CVNFrameHeaderSize);
    FCommsManager.CompressionManager().Decompress(*FReadStream, *FCompressStream,
                                                  FCommsManager.MaxInflatedSize());
    TakeBody(FReadStream, FCompressStream);
  }
  FReadStream->SetPosition(CVNFrameHeaderSize);
}

void TCVNCommsRequestStack::Push(std::unique_ptr<TCVNCommsRequest> request) {
  FRequests.Push(std::move(request));
}

std::unique_ptr<TCVNCommsRequest> TCVNCommsRequestStack::Pop() {
  return std::unique_ptr<TCVNCommsRequest>(static_cast<TCVNCommsRequest*>(FRequests.Pop().release()));
}

}  // namespace cvn
