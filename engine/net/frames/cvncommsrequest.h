#pragma once
// One request/reply exchange of a connection, and the pool of them. The
// receiver reads the request from the read stream, then writes its reply
// into the write stream of the same object and sends it.
//
// Writing a frame (StartWriting, the body, FinishWriting): the body is
// compressed by its size (none up to 16 bytes, the fastest level up to 1024,
// else the configured level; none at all when the configured level is 0),
// the header written with the marker of CompressionMarker, and the body
// enciphered when the connection is (or the code is one that always is),
// unless the connection is being set up. Reading (StartReading, once the
// whole frame has arrived) undoes that: decipher, cut the fill bytes,
// inflate (never past the manager's limit), and leave the stream at the
// body. A manager with adaptive compression takes the peer's configured
// level from the marker, so the reply goes at the level the peer asked for.

#include <cstdint>
#include <memory>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/containers/cvnlists.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/net/frames/cvncommsstream.h"

namespace cvn {

class TCVNCommsManager;

enum TCVNCommsManagerState : int32_t {
  cmWriting = 0,
  cmReading = 1,
};

// Belongs to its manager's connection; used by one thread at a time.
class TCVNCommsRequest : public TCVNBaseObject {
 public:
  explicit TCVNCommsRequest(TCVNCommsManager& commsManager);

  TCVNCommsManager& CommsManager() const noexcept { return FCommsManager; }
  // The configured compression level of this exchange (0 to 9); 0 when new,
  // kept between uses.
  int32_t Compression() const noexcept { return FCompression; }
  void SetCompression(int32_t value) noexcept { FCompression = value; }
  TCVNCommsManagerState State() const noexcept { return FState; }
  // The write stream while writing, the read stream while reading.
  TCVNCommsMemoryStream& Stream() noexcept { return FState == cmWriting ? *FWriteStream : *FReadStream; }
  TCVNCommsMemoryStream& WriteStream() noexcept { return *FWriteStream; }
  TCVNCommsMemoryStream& ReadStream() noexcept { return *FReadStream; }
  // Milliseconds of the last transfer.
  uint32_t ElapsedTime() const noexcept { return FElapsedTime; }
  void SetElapsedTime(uint32_t value) noexcept { FElapsedTime = value; }

  // Writing state, an empty frame with this code, positioned at the body.
  void StartWriting(int32_t newCode);
  // Compresses, writes the header and enciphers (see the file comment).
  // Compression failures raise 1200.
  void FinishWriting();
  // Reading state; deciphers, cuts, inflates and positions at the body (see
  // the file comment). A body that does not inflate, or would inflate past
  // the manager's MaxInflatedSize, raises 1201 (nothing larger is allocated).
  void StartReading();

 private:
  TCVNCommsManager& FCommsManager;
  TCVNCommsManagerState FState = cmWriting;
  int32_t FCompression = 0;
  std::unique_ptr<TCVNCommsMemoryStream> FWriteStream;
  std::unique_ptr<TCVNCommsMemoryStream> FReadStream;
  // Room for a compressed or inflated body (see FinishWriting).
  std::unique_ptr<TCVNCommsMemoryStream> FCompressStream;
  uint32_t FElapsedTime = 0;
};

// Free requests of a manager, reused. Not guarded: its manager's thread uses it.
class TCVNCommsRequestStack : public TCVNBaseObject {
 public:
  void Push(std::unique_ptr<TCVNCommsRequest> request);
  // A free request, or null.
  std::unique_ptr<TCVNCommsRequest> Pop();
  int32_t Count() const noexcept { return FRequests.Count(); }

 private:
  TCVNObjectStack FRequests;
};

}  // namespace cvn
