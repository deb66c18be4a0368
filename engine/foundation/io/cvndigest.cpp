/*
 * Computes MD5 digests with OpenSSL and carries them as hexadecimal text, stream data or raw
 * bytes. The setters all pass their bytes to Digest, which replaces FData only on success; the
 * text getters share HexDigits.
 */
#include "engine/foundation/io/cvndigest.h"

#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/io/cvnstream.h"

namespace cvn {

void TCVNDigest::Digest(const void* data, size_t count) {
  unsigned int length = 0;
  // Sized for OpenSSL's largest digest; the length test then ensures that exactly 16 bytes were
  // produced.
  std::array<uint8_t, EVP_MAX_MD_SIZE> md{};
  if (EVP_Digest(data, count, md.data(), &length, EVP_md5(), nullptr) != 1 || length != FData.size()) {
    throw ECVNException(TCVNErrorTemplate::Foreign, {u"MD5 digest is not available"});
  }
  std::memcpy(FData.data(), md.data(), FData.size());
}

void TCVNDigest::SetAsString(std::u16string_view value) {
  std::string bytes(value.size() * 2, '\0');
  for (size_t i = 0; i < value.size(); ++i) {
    // Split by shifts, low byte first, so the digest is the same on any host byte order: U+0041
    // gives 41 00.
    bytes[2 * i] = char(uint8_t(value[i]));
    bytes[2 * i + 1] = char(uint8_t(value[i] >> 8));
  }
  Digest(bytes.data(), bytes.size());
}

void TCVNDigest::SetAsAnsiString(std::string_view value) { Digest(value.data(), value.size()); }

void TCVNDigest::SetAsBytes(std::span<const uint8_t> value) { Digest(value.data(), value.size()); }

std::string TCVNDigest::HexDigits() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(32);
  for (uint8_t b : FData) {
    // The high half comes first, so byte 0x0A becomes "0A".
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

std::u16string TCVNDigest::AsString() const {
  const std::string digits = HexDigits();
  return {digits.begin(), digits.end()};
}

std::string TCVNDigest::AsAnsiString() const { return HexDigits(); }

void TCVNDigest::Save(TCVNStream& stream) const { stream.Write(FData.data(), int32_t(FData.size())); }

void TCVNDigest::Load(TCVNStream& stream) {
  // Read into a local array, so an exception from the stream leaves the old digest in place.
  std::array<uint8_t, 16> bytes{};
  stream.Read(bytes.data(), int32_t(bytes.size()));
  FData = bytes;
}

// The caller must provide 16 readable bytes; nothing is checked here.
void TCVNDigest::Read(const uint8_t* buffer) noexcept { std::memcpy(FData.data(), buffer, FData.size()); }

void TCVNDigest::Write(uint8_t* buffer) const noexcept { std::memcpy(buffer, FData.data(), FData.size()); }

}  // namespace cvn
