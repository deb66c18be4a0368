#pragma once
// The frame of the client/server protocol: one request, reply or callback.
// These bytes are the contract with every client program and must not change.
//
//   offset  size  field
//   0       16    signature: MD5 digest of the engine signature setting, raw
//   16      4     AlignedSize: the whole frame, header included, rounded up to
//                 a multiple of 8 (signed 32-bit little-endian, as all four)
//   20      4     UnalignedSize: the whole frame before rounding
//   24      4     Compression: the marker (see ValidCompressionMarker)
//   28      4     Code: request, reply or callback code
//   32      ...   body (compressed and/or enciphered as marked), then 0 to 7
//                 fill bytes, written as zeros and cut off by the receiver
//
// The header is never compressed or enciphered. A received header is
// checked before anything is sized by it: 32 <= UnalignedSize <= AlignedSize
// < UnalignedSize + 8, AlignedSize a multiple of 8 and below 0x7FFFFFE0, the
// body (AlignedSize - 32) within the receiver's limit, and a marker that a
// writer makes.

#include <cstdint>
#include <string>

#include "engine/foundation/io/cvndigest.h"
#include "engine/foundation/io/cvnstream.h"

namespace cvn {

class TCVNCommsManager;
class TCVNEngineManagerSettings;

inline constexpr int32_t CVNFrameHeaderSize = 32;
// AlignedSize stays below this.
inline constexpr int32_t CVNFrameSizeLimit = 0x7FFFFFE0;
// The largest body a frame can carry.
inline constexpr int32_t CVNMaxFrameBodySize = CVNFrameSizeLimit - 8 - CVNFrameHeaderSize;
// Frames travel in chunks of at most this many bytes.
inline constexpr int32_t CVNFrameChunkSize = 65536;
// Frame buffers grow by, and fall back to, this many bytes.
inline constexpr int32_t CVNFrameBufferSize = 8192;
// A server's cap on a frame's body, and on what it inflates to, while its
// session has not logged in (the setting's default).
inline constexpr int32_t CVNDefaultPreLoginBodyLimit = 1048576;

// Codes whose bodies are enciphered also on a connection that is not: the
// login request, the login callback and the client's answer to it.
inline constexpr int32_t CVNLoginRequestCode = 3;
inline constexpr int32_t CVNLoginCallbackCode = 9000;
inline constexpr int32_t CVNLoginAnswerCode = 9998;
bool AlwaysEncryptedCode(int32_t code) noexcept;

// The messages of a header that is refused.
inline constexpr char16_t CVNInvalidSignatureText[] = u"The stream signature received is invalid";
inline constexpr char16_t CVNInvalidSizeText[] = u"The stream size received is invalid";

// The compression marker of a frame whose sender compressed at Level while
// configured for Configured: the level when the two are equal, else
// Configured * 10 + Level.
int32_t CompressionMarker(int32_t configured, int32_t level) noexcept;
// True for a marker a writer makes: 0 to 9, and Configured * 10 + Level for
// a configured level of 1 to 9 with the level 0, or 1 below a configured 2
// to 9 (the levels the writer picks besides the configured one).
bool ValidCompressionMarker(int32_t marker) noexcept;
// The level a marker says the body was compressed at, and the level its
// sender is configured for.
inline int32_t MarkerLevel(int32_t marker) noexcept { return marker < 10 ? marker : marker % 10; }
inline int32_t MarkerConfiguredLevel(int32_t marker) noexcept { return marker < 10 ? marker : marker / 10; }

// One frame buffer: the header's fields and the bytes of the whole frame
// from offset 0. Created with the engine's character set, the signature
// digest of the settings and its cipher keyed with their frame (comms)
// password digest. Used by one thread at a time.
class TCVNCommsMemoryStream : public TCVNMemoryStream {
 public:
  TCVNCommsMemoryStream(TCVNCommsManager* commsManager, const TCVNEngineManagerSettings& settings);

  TCVNCommsManager* CommsManager() const noexcept { return FCommsManager; }
  int32_t AlignedSize() const noexcept { return FAlignedSize; }
  int32_t UnalignedSize() const noexcept { return FUnalignedSize; }
  const TCVNDigest& Signature() const noexcept { return FSignature; }
  int32_t Compression() const noexcept { return FCompression; }
  void SetCompression(int32_t value) noexcept { FCompression = value; }
  int32_t Code() const noexcept { return FCode; }
  void SetCode(int32_t value) noexcept { FCode = value; }
  int32_t BodySize() const noexcept { return int32_t(Size()) - CVNFrameHeaderSize; }

  // An empty frame: size 32 (the header's room), both sizes 32, marker and
  // code 0, the buffer back to CVNFrameBufferSize bytes.
  void Reset();
  // Sets UnalignedSize to the size and AlignedSize to it rounded up to 8,
  // grows the frame to AlignedSize with zero bytes, and writes the header at
  // offset 0. The position is left at the end.
  void WriteHeader();
  // Reads the header from the first 32 bytes (which the caller has
  // received) and checks it against the settings' signatures and the rules
  // above, with a body of at most MaxBodySize bytes. A sound header takes
  // the fields and answers ""; the caller then receives the rest of the
  // frame up to AlignedSize. A refused one answers its message and changes
  // nothing.
  std::u16string ReadHeader(int32_t maxBodySize);
  // The signature digest at offset 0, and back.
  void SaveSignature();
  void LoadSignature();
  // Enciphers / deciphers the body in place (AlignedSize - 32 bytes from
  // offset 32) as one Blowfish-CBC sequence from the zero IV.
  void EncryptBody();
  void DecryptBody();
  // Copies the bytes, the signature and the header's fields.
  void Assign(const TCVNCommsMemoryStream& source);
  // Copies the signature and the header's fields only.
  void AssignHeader(const TCVNCommsMemoryStream& source);

 private:
  TCVNCommsManager* FCommsManager;  // not owned
  const TCVNEngineManagerSettings& FSettings;
  int32_t FAlignedSize = CVNFrameHeaderSize;
  int32_t FUnalignedSize = CVNFrameHeaderSize;
  TCVNDigest FSignature;
  int32_t FCompression = 0;
  int32_t FCode = 0;
};

}  // namespace cvn
