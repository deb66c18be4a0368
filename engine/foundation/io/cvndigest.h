#pragma once
// TCVNDigest: one 16-byte MD5 digest. The engine keeps digests instead of its
// signature text and passwords: the signature digest heads every engine file and
// frame, password digests key the Blowfish cipher. Which bytes a text digest
// covers is the caller's choice: UTF-16LE bytes (AsString / AsUnicodeString) or
// the text's bytes in an ANSI code page (AsAnsiString, after UnicodeToAnsi).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/base/cvncommon.h"

namespace cvn {

class TCVNStream;

class TCVNDigest : public TCVNBaseObject {
 public:
  // An empty digest: 16 zero bytes.
  TCVNDigest() = default;

  // Reading gives the digest as 32 upper-case hexadecimal digits, byte 0 first.
  // Each setter replaces the digest by the MD5 of its argument.
  std::u16string AsString() const;
  void SetAsString(std::u16string_view value);  // the text's UTF-16LE bytes
  std::string AsAnsiString() const;
  void SetAsAnsiString(std::string_view value);  // one byte per character
  std::u16string AsUnicodeString() const { return AsString(); }
  void SetAsUnicodeString(std::u16string_view value) { SetAsString(value); }
  std::vector<uint8_t> AsBytes() const { return {FData.begin(), FData.end()}; }
  void SetAsBytes(std::span<const uint8_t> value);

  void Assign(const TCVNDigest& fromObject) noexcept { FData = fromObject.FData; }
  bool Compare(const TCVNDigest& objectToCompare) const noexcept { return FData == objectToCompare.FData; }

  // The 16 bytes, without a length prefix. A stream that ends early leaves the
  // missing bytes 0.
  void Save(TCVNStream& stream) const;
  void Load(TCVNStream& stream);
  // Copies 16 bytes from / to raw memory.
  void Read(const uint8_t* buffer) noexcept;
  void Write(uint8_t* buffer) const noexcept;

 private:
  void Digest(const void* data, size_t count);
  std::string HexDigits() const;

  std::array<uint8_t, 16> FData{};
};

}  // namespace cvn
