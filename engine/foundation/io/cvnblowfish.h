#pragma once
// TCVNBlowfish: the engine's block cipher. Blowfish in CBC mode over 8-byte
// blocks, keyed with the 16 bytes of a password digest; memory streams use it to
// encipher files and client/server frames in place.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/foundation/base/cvncommon.h"

struct bf_key_st;

namespace cvn {

class TCVNBlowfish : public TCVNBaseObject {
 public:
  TCVNBlowfish();
  ~TCVNBlowfish() override;
  TCVNBlowfish(const TCVNBlowfish&) = delete;
  TCVNBlowfish& operator=(const TCVNBlowfish&) = delete;

  // Keys the cipher (the published key schedule; at most the first 72 key bytes
  // count) and sets the IV and the chain value to Iv: 8 bytes, or empty for 8
  // zero bytes. An empty key or an IV of another length is refused.
  void Init(std::span<const uint8_t> key, std::span<const uint8_t> iv = {});

  // Enciphers / deciphers, in place and CBC-chained, the 8 bytes at Offset.
  // The array forms refuse a block that does not lie inside the array.
  void Encrypt(std::vector<uint8_t>& block, int32_t offset);
  void Encrypt(uint8_t* block, int32_t offset);
  void Decrypt(std::vector<uint8_t>& block, int32_t offset);
  void Decrypt(uint8_t* block, int32_t offset);

  // Chain := IV, so the next block starts a new CBC sequence.
  void Reset() noexcept;

  // True once Init has keyed the cipher.
  bool Keyed() const noexcept { return FKey != nullptr; }

 private:
  void CheckKeyed() const;

  uint8_t FInitBlock[8] = {};
  uint8_t FLastBlock[8] = {};
  std::unique_ptr<bf_key_st> FKey;  // P-array and S-boxes; null until Init
};

}  // namespace cvn
