#include "engine/foundation/io/cvnblowfish.h"

// The BF_* block primitives are marked deprecated in OpenSSL 3 in favour of the
// legacy provider; the raw block functions are all the engine needs (the CBC
// chaining is ours), so the deprecation is silenced for this unit only.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/blowfish.h>

#include <cstring>
#include <stdexcept>

namespace cvn {

namespace {

inline BF_LONG LoadBigEndian(const uint8_t* p) {
  return (static_cast<BF_LONG>(p[0]) << 24) | (static_cast<BF_LONG>(p[1]) << 16) |
         (static_cast<BF_LONG>(p[2]) << 8) | static_cast<BF_LONG>(p[3]);
}

inline void StoreBigEndian(BF_LONG v, uint8_t* p) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

void CheckArrayBlock(const std::vector<uint8_t>& block, int32_t offset) {
  if (offset < 0 || size_t(offset) + 8 > block.size()) {
    throw std::out_of_range("Blowfish block lies outside the byte array");
  }
}

}  // namespace

TCVNBlowfish::TCVNBlowfish() = default;
TCVNBlowfish::~TCVNBlowfish() = default;

void TCVNBlowfish::Init(std::span<const uint8_t> key, std::span<const uint8_t> iv) {
  if (key.empty()) throw std::invalid_argument("Blowfish key must not be empty");
  if (!iv.empty() && iv.size() != 8) throw std::invalid_argument("Blowfish IV must be 8 bytes");
  if (!FKey) FKey = std::make_unique<BF_KEY>();
  // OpenSSL's schedule is the published one and uses at most 72 key bytes, as
  // the cyclic XOR into the 18 P-array words does.
  const int len = key.size() > 72 ? 72 : int(key.size());
  BF_set_key(FKey.get(), len, key.data());
  if (iv.empty()) {
    std::memset(FInitBlock, 0, sizeof(FInitBlock));
  } else {
    std::memcpy(FInitBlock, iv.data(), 8);
  }
  Reset();
}

void TCVNBlowfish::Reset() noexcept { std::memcpy(FLastBlock, FInitBlock, 8); }

void TCVNBlowfish::CheckKeyed() const {
  if (!FKey) throw std::logic_error("Blowfish cipher used before it was keyed");
}

void TCVNBlowfish::Encrypt(uint8_t* block, int32_t offset) {
  CheckKeyed();
  uint8_t* p = block + offset;
  BF_LONG data[2] = {LoadBigEndian(p) ^ LoadBigEndian(FLastBlock),
                     LoadBigEndian(p + 4) ^ LoadBigEndian(FLastBlock + 4)};
  BF_encrypt(data, FKey.get());
  StoreBigEndian(data[0], p);
  StoreBigEndian(data[1], p + 4);
  std::memcpy(FLastBlock, p, 8);
}

void TCVNBlowfish::Decrypt(uint8_t* block, int32_t offset) {
  CheckKeyed();
  uint8_t* p = block + offset;
  uint8_t cipher[8];
  std::memcpy(cipher, p, 8);
  BF_LONG data[2] = {LoadBigEndian(p), LoadBigEndian(p + 4)};
  BF_decrypt(data, FKey.get());
  StoreBigEndian(data[0] ^ LoadBigEndian(FLastBlock), p);
  StoreBigEndian(data[1] ^ LoadBigEndian(FLastBlock + 4), p + 4);
  std::memcpy(FLastBlock, cipher, 8);
}

void TCVNBlowfish::Encrypt(std::vector<uint8_t>& block, int32_t offset) {
  CheckArrayBlock(block, offset);
  Encrypt(block.data(), offset);
}

void TCVNBlowfish::Decrypt(std::vector<uint8_t>& block, int32_t offset) {
  CheckArrayBlock(block, offset);
  Decrypt(block.data(), offset);
}

}  // namespace cvn
