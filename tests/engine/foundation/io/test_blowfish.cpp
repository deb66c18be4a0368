#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/io/cvnblowfish.h"

namespace cvn {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Hex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The published Blowfish ECB vectors (key, plain, cipher). The first block of a
// CBC sequence from a zero IV is the raw encryption, so they check the cipher
// directly.
struct EcbVector {
  const char* key;
  const char* plain;
  const char* cipher;
};

const EcbVector kEcbVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

TEST(BlowfishTest, PublishedEcbVectorsThroughOneCbcBlock) {
  for (const auto& v : kEcbVectors) {
    TCVNBlowfish cipher;
    cipher.Init(Hex(v.key));
    Bytes block = Hex(v.plain);
    cipher.Encrypt(block, 0);
    EXPECT_EQ(block, Hex(v.cipher)) << v.key;
    cipher.Reset();
    cipher.Decrypt(block, 0);
    EXPECT_EQ(block, Hex(v.plain)) << v.key;
  }
}

TEST(BlowfishTest, KeyLengthsFollowThePublishedSchedule) {
  // Prefixes of one key enciphering FEDCBA9876543210; 16 bytes is the
  // engine's own key length (a password digest).
  const Bytes key = Hex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
  const std::pair<size_t, const char*> cases[] = {
      {1, "F9AD597C49DB005E"},  {2, "E91D21C1D961A6D6"},  {7, "8BB77032F960629D"},  {8, "E87A244E2CC85E82"},
      {15, "79D9373A714CA34F"}, {16, "93142887EE3BE15C"}, {17, "03429E838CE2D14B"}, {24, "05044B62FA52D080"},
  };
  for (const auto& [length, expected] : cases) {
    TCVNBlowfish cipher;
    cipher.Init(std::span(key).first(length));
    Bytes block = Hex("FEDCBA9876543210");
    cipher.Encrypt(block, 0);
    EXPECT_EQ(block, Hex(expected)) << length;
  }
}

TEST(BlowfishTest, CbcChainsBlocksAndResetRestarts) {
  // The published CBC vector: 16-byte key, IV FEDCBA9876543210, the text
  // "7654321 Now is the time for " with its terminating zero, zero-padded.
  TCVNBlowfish cipher;
  cipher.Init(Hex("0123456789ABCDEFF0E1D2C3B4A59687"), Hex("FEDCBA9876543210"));
  std::string text = "7654321 Now is the time for ";
  Bytes data(32, 0);
  std::copy(text.begin(), text.end(), data.begin());
  const Bytes plain = data;
  for (int32_t offset = 0; offset < 32; offset += 8) cipher.Encrypt(data.data(), offset);
  EXPECT_EQ(data, Hex("6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC"));
  cipher.Reset();
  for (int32_t offset = 0; offset < 32; offset += 8) cipher.Decrypt(data, offset);
  EXPECT_EQ(data, plain);

  // Two equal blocks in one sequence differ; after Reset the first comes back.
  TCVNBlowfish zeroIv;
  zeroIv.Init(Hex("00112233445566778899AABBCCDDEEFF"));
  Bytes twice(16, 0x5A);
  zeroIv.Encrypt(twice, 0);
  zeroIv.Encrypt(twice, 8);
  EXPECT_NE(Bytes(twice.begin(), twice.begin() + 8), Bytes(twice.begin() + 8, twice.end()));
  zeroIv.Reset();
  Bytes again(8, 0x5A);
  zeroIv.Encrypt(again, 0);
  EXPECT_EQ(again, Bytes(twice.begin(), twice.begin() + 8));
}

TEST(BlowfishTest, BadUseIsRefused) {
  TCVNBlowfish cipher;
  Bytes block(8);
  EXPECT_FALSE(cipher.Keyed());
  EXPECT_THROW(cipher.Encrypt(block, 0), std::logic_error);
  EXPECT_THROW(cipher.Init(Bytes{}), std::invalid_argument);
  EXPECT_THROW(cipher.Init(Bytes{1}, Bytes(7)), std::invalid_argument);
  cipher.Init(Bytes{1, 2, 3});
  EXPECT_TRUE(cipher.Keyed());
  EXPECT_THROW(cipher.Encrypt(block, 1), std::out_of_range);
  EXPECT_THROW(cipher.Decrypt(block, -1), std::out_of_range);

  // Only the first 72 key bytes take part in the schedule.
  Bytes longKey(80);
  for (size_t i = 0; i < longKey.size(); ++i) longKey[i] = uint8_t(i);
  TCVNBlowfish a, b;
  a.Init(longKey);
  b.Init(std::span(longKey).first(72));
  Bytes x(8, 1), y(8, 1);
  a.Encrypt(x, 0);
  b.Encrypt(y, 0);
  EXPECT_EQ(x, y);
}

}  // namespace
}  // namespace cvn
