#include "engine/net/frames/cvncommsstream.h"

#include <cstring>

#include "engine/local/engine/cvnenginesettings.h"

namespace cvn {

namespace {

void PutInteger(uint8_t* at, int32_t value) noexcept {
  const uint32_t bits = uint32_t(value);
  at[0] = uint8_t(bits);
  at[1] = uint8_t(bits >> 8);
  at[2] = uint8_t(bits >> 16);
  at[3] = uint8_t(bits >> 24);
}

int32_t GetInteger(const uint8_t* at) noexcept {
  return int32_t(uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24);
}

}  // namespace

bool AlwaysEncryptedCode(int32_t code) noexcept {
  return code == CVNLoginRequestCode || code == CVNLoginCallbackCode || code == CVNLoginAnswerCode;
}

int32_t CompressionMarker(int32_t configured, int32_t level) noexcept {
  return level == configured ? level : configured * 10 + level;
}

bool ValidCompressionMarker(int32_t marker) noexcept {
  if (marker >= 0 && marker <= 9) return true;
  if (marker < 10 || marker > 91) return false;
  const int32_t level = marker % 10;
  return level == 0 || (level == 1 && marker / 10 >= 2);
}

TCVNCommsMemoryStream::TCVNCommsMemoryStream(TCVNCommsManager* commsManager,
                                             const TCVNEngineManagerSettings& settings)
    : TCVNMemoryStream(settings.CharacterSet()), FCommsManager(commsManager), FSettings(settings) {
  FSignature.Assign(settings.SignatureDigest());
  InitEncryption(settings.CommsEncryptionPasswordDigest());
  SetBlockSize(CVNFrameBufferSize);
  Reset();
}

// A larger buffer is freed, not shrunk in place: shrinking a large block
// returns its pages to the system, and the next large frame would take them
// again page by page, while a freed block stays with the allocator for the
// next one.
void TCVNCommsMemoryStream::Reset() {
  if (Capacity() > CVNFrameBufferSize) SetSize(0);
  SetSize(CVNFrameHeaderSize);
  SetPosition(0);
  FAlignedSize = CVNFrameHeaderSize;
  FUnalignedSize = CVNFrameHeaderSize;
  FCompression = 0;
  FCode = 0;
}

void TCVNCommsMemoryStream::WriteHeader() {
  FUnalignedSize = int32_t(Size());
  FAlignedSize = (FUnalignedSize + 7) / 8 * 8;
  SetSize(FAlignedSize);
  // The buffer may hold bytes of an earlier frame there.
  std::memset(Memory() + FUnalignedSize, 0, size_t(FAlignedSize - FUnalignedSize));
  uint8_t* header = Memory();
  FSignature.Write(header);
  PutInteger(header + 16, FAlignedSize);
  PutInteger(header + 20, FUnalignedSize);
  PutInteger(header + 24, FCompression);
  PutInteger(header + 28, FCode);
  SetPosition(FAlignedSize);
}

std::u16string TCVNCommsMemoryStream::ReadHeader(int32_t maxBodySize) {
  if (Size() < CVNFrameHeaderSize) return CVNInvalidSizeText;
  const uint8_t* header = Memory();
  TCVNDigest signature;
  signature.Read(header);
  if (!FSettings.ValidateSignature(signature)) return CVNInvalidSignatureText;
  const int32_t aligned = GetInteger(header + 16);
  const int32_t unaligned = GetInteger(header + 20);
  const int32_t compression = GetInteger(header + 24);
  const int32_t code = GetInteger(header + 28);
  const bool sizesValid = aligned % 8 == 0 && unaligned >= CVNFrameHeaderSize && unaligned <= aligned &&
                          aligned - unaligned < 8 && aligned < CVNFrameSizeLimit &&
                          aligned - CVNFrameHeaderSize <= maxBodySize;
  // A marker no writer makes would have the body read at a level nobody
  // wrote it with: such a frame is refused like one of a bad size.
  if (!sizesValid || !ValidCompressionMarker(compression)) return CVNInvalidSizeText;
  FSignature.Assign(signature);
  FAlignedSize = aligned;
  FUnalignedSize = unaligned;
  FCompression = compression;
  FCode = code;
  return {};
}

void TCVNCommsMemoryStream::SaveSignature() {
  if (Size() < CVNFrameHeaderSize) SetSize(CVNFrameHeaderSize);
  FSignature.Write(Memory());
}

void TCVNCommsMemoryStream::LoadSignature() {
  if (Size() >= CVNFrameHeaderSize) FSignature.Read(Memory());
}

// (A count of 0 would mean the rest of the stream: an empty body is left alone.)
void TCVNCommsMemoryStream::EncryptBody() {
  if (FAlignedSize <= CVNFrameHeaderSize) return;
  SetPosition(CVNFrameHeaderSize);
  Encrypt(FAlignedSize - CVNFrameHeaderSize);
}

void TCVNCommsMemoryStream::DecryptBody() {
  if (FAlignedSize <= CVNFrameHeaderSize) return;
  SetPosition(CVNFrameHeaderSize);
  Decrypt(FAlignedSize - CVNFrameHeaderSize);
}

void TCVNCommsMemoryStream::Assign(const TCVNCommsMemoryStream& source) {
  SetSize(source.Size());
  if (source.Size() > 0) std::memcpy(Memory(), source.Memory(), size_t(source.Size()));
  SetPosition(source.Position());
  AssignHeader(source);
}

void TCVNCommsMemoryStream::AssignHeader(const TCVNCommsMemoryStream& source) {
  FSignature.Assign(source.FSignature);
  FAlignedSize = source.FAlignedSize;
  FUnalignedSize = source.FUnalignedSize;
  FCompression = source.FCompression;
  FCode = source.FCode;
}

}  // namespace cvn
