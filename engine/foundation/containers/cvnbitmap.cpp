#include "engine/foundation/containers/cvnbitmap.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/io/cvnstream.h"

namespace cvn {

namespace {

constexpr int32_t kWordGrowBy = 8;  // word arrays grow in steps of 8 words

int32_t WordsFor(int32_t Bits) noexcept {
  return static_cast<int32_t>((static_cast<int64_t>(Bits) + 31) / 32);
}

// Mask of bits 0 .. Bit (inclusive) of a word.
uint32_t MaskUpTo(int32_t Bit) noexcept { return Bit >= 31 ? ~0u : (1u << (Bit + 1)) - 1; }

[[noreturn]] void RaiseBadData(const std::string& Reason) {
  throw ECVNCorruptData(u"Invalid bitmap data: " + Utf8ToUtf16(Reason));
}

}  // namespace

void TCVNBitmap::SetCapacity(int32_t Value) {
  const int32_t capacity =
      static_cast<int32_t>((static_cast<int64_t>(Value) + kWordGrowBy - 1) / kWordGrowBy * kWordGrowBy);
  if (capacity == FCapacity) return;
  if (capacity < FCapacity) {
    FBitmap.resize(static_cast<size_t>(capacity));
    FBitmap.shrink_to_fit();
  } else {
    FBitmap.reserve(static_cast<size_t>(capacity));
    FBitmap.resize(static_cast<size_t>(capacity), 0u);  // new words are zero
  }
  FCapacity = capacity;
}

void TCVNBitmap::SetWordCount(int32_t Value) {
  if (Value == FWordCount) return;
  SetCapacity(Value);
  // Words that come into use again may hold old bits: zero them.
  for (int32_t w = FWordCount; w < Value; ++w) FBitmap[static_cast<size_t>(w)] = 0;
  FWordCount = Value;
  FAllocatedBitCount = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(Value) * 32, INT32_MAX));
}

void TCVNBitmap::ClearEdgeBits() noexcept {
  if (FEdgeBitCount != 0 && FWordCount > 0)
    FBitmap[static_cast<size_t>(FWordCount - 1)] &= MaskUpTo(FEdgeBitCount - 1);
}

void TCVNBitmap::SetBitCount(int32_t Value) {
  if (Value < 0) throw std::invalid_argument("Negative bit count " + std::to_string(Value));
  if (Value == FBitCount) return;
  SetWordCount(WordsFor(Value));
  FBitCount = Value;
  FEdgeBitCount = Value % 32;
  ClearEdgeBits();
}

void TCVNBitmap::RaiseBitRange(int32_t Value) const {
  throw std::out_of_range("Bit number " + std::to_string(Value) + " out of range (1.." +
                          std::to_string(FBitCount) + ")");
}

int32_t TCVNBitmap::TotalBitsSet() const noexcept {
  int32_t total = 0;
  for (int32_t w = 0; w < FWordCount; ++w) total += std::popcount(FBitmap[static_cast<size_t>(w)]);
  return total;
}

bool TCVNBitmap::NextBitSet(int32_t& Value) const noexcept {
  const int32_t start = std::max(Value, 0);  // 0-based index of the first candidate
  if (start >= FBitCount) return false;
  int32_t w = start >> 5;
  uint32_t bits = FBitmap[static_cast<size_t>(w)] & (~0u << (start & 31));
  while (bits == 0) {
    if (++w >= FWordCount) return false;
    bits = FBitmap[static_cast<size_t>(w)];
  }
  Value = w * 32 + std::countr_zero(bits) + 1;  // edge bits are 0, so within BitCount
  return true;
}

bool TCVNBitmap::NextBitClear(int32_t& Value) const noexcept {
  const int32_t start = std::max(Value, 0);
  if (start >= FBitCount) return false;
  int32_t w = start >> 5;
  uint32_t bits = ~FBitmap[static_cast<size_t>(w)] & (~0u << (start & 31));
  while (bits == 0) {
    if (++w >= FWordCount) return false;
    bits = ~FBitmap[static_cast<size_t>(w)];
  }
  const int32_t found = w * 32 + std::countr_zero(bits) + 1;
  if (found > FBitCount) return false;  // an edge bit, not a bit of the set
  Value = found;
  return true;
}

bool TCVNBitmap::PriorBitSet(int32_t& Value) const noexcept {
  const int64_t limit = std::min<int64_t>(Value, static_cast<int64_t>(FBitCount) + 1);
  if (limit <= 1) return false;
  const int32_t last = static_cast<int32_t>(limit - 2);  // 0-based index of the last candidate
  int32_t w = last >> 5;
  uint32_t bits = FBitmap[static_cast<size_t>(w)] & MaskUpTo(last & 31);
  while (bits == 0) {
    if (--w < 0) return false;
    bits = FBitmap[static_cast<size_t>(w)];
  }
  Value = w * 32 + (31 - std::countl_zero(bits)) + 1;
  return true;
}

bool TCVNBitmap::PriorBitClear(int32_t& Value) const noexcept {
  const int64_t limit = std::min<int64_t>(Value, static_cast<int64_t>(FBitCount) + 1);
  if (limit <= 1) return false;
  const int32_t last = static_cast<int32_t>(limit - 2);
  int32_t w = last >> 5;
  uint32_t bits = ~FBitmap[static_cast<size_t>(w)] & MaskUpTo(last & 31);
  while (bits == 0) {
    if (--w < 0) return false;
    bits = ~FBitmap[static_cast<size_t>(w)];
  }
  Value = w * 32 + (31 - std::countl_zero(bits)) + 1;
  return true;
}

bool TCVNBitmap::NextBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const noexcept {
  int32_t pos = std::max(Value, 0);  // last bit taken so far (0-based index of the next one)
  bool taken = false;
  while (ResultValue < MaxBits && pos < FBitCount) {
    // Length of the run of ones from bit pos within its word.
    const uint32_t word = FBitmap[static_cast<size_t>(pos >> 5)] >> (pos & 31);
    const int32_t ones = std::countr_one(word);
    if (ones == 0) break;
    const int64_t room = std::min<int64_t>(static_cast<int64_t>(MaxBits) - ResultValue, FBitCount - pos);
    const int32_t take = static_cast<int32_t>(std::min<int64_t>(ones, room));
    pos += take;
    ResultValue += take;
    taken = true;
    if (take < ones || ((pos & 31) != 0)) break;  // stopped by a limit, or the run ended inside the word
  }
  if (taken) Value = pos;
  return taken;
}

bool TCVNBitmap::PriorBitsSet(int32_t& Value, int32_t& ResultValue, int32_t MaxBits) const noexcept {
  // pos: the next candidate is bit pos - 1 (1-based), i.e. index pos - 2.
  int64_t pos = std::min<int64_t>(Value, static_cast<int64_t>(FBitCount) + 1);
  bool taken = false;
  while (ResultValue < MaxBits && pos > 1) {
    const int32_t idx = static_cast<int32_t>(pos - 2);
    // Run of ones from index idx downwards within its word.
    const uint32_t word = FBitmap[static_cast<size_t>(idx >> 5)] << (31 - (idx & 31));
    const int32_t ones = std::countl_one(word);
    if (ones == 0) break;
    const int32_t take =
        static_cast<int32_t>(std::min<int64_t>(ones, static_cast<int64_t>(MaxBits) - ResultValue));
    pos -= take;
    ResultValue += take;
    taken = true;
    if (take < ones || ((idx & 31) + 1 != ones)) break;  // limit reached, or the run ended inside the word
  }
  if (taken) Value = static_cast<int32_t>(pos);
  return taken;
}

void TCVNBitmap::AndBits(const TCVNBitmap& Source) noexcept {
  for (int32_t w = 0; w < FWordCount; ++w)
    FBitmap[static_cast<size_t>(w)] &= w < Source.FWordCount ? Source.FBitmap[static_cast<size_t>(w)] : 0u;
  ClearEdgeBits();
}

void TCVNBitmap::OrBits(const TCVNBitmap& Source) noexcept {
  const int32_t words = std::min(FWordCount, Source.FWordCount);
  for (int32_t w = 0; w < words; ++w)
    FBitmap[static_cast<size_t>(w)] |= Source.FBitmap[static_cast<size_t>(w)];
  ClearEdgeBits();
}

void TCVNBitmap::XorBits(const TCVNBitmap& Source) noexcept {
  const int32_t words = std::min(FWordCount, Source.FWordCount);
  for (int32_t w = 0; w < words; ++w)
    FBitmap[static_cast<size_t>(w)] ^= Source.FBitmap[static_cast<size_t>(w)];
  ClearEdgeBits();
}

void TCVNBitmap::NotBits() noexcept {
  for (int32_t w = 0; w < FWordCount; ++w) FBitmap[static_cast<size_t>(w)] = ~FBitmap[static_cast<size_t>(w)];
  ClearEdgeBits();
}

void TCVNBitmap::ClearBits() noexcept { std::fill_n(FBitmap.begin(), FWordCount, 0u); }

void TCVNBitmap::SetBits() noexcept {
  std::fill_n(FBitmap.begin(), FWordCount, ~0u);
  ClearEdgeBits();
}

void TCVNBitmap::Assign(const TCVNBitmap& Source) {
  if (&Source == this) return;
  FBitmap = Source.FBitmap;
  FWordCount = Source.FWordCount;
  FCapacity = Source.FCapacity;
  FBitCount = Source.FBitCount;
  FAllocatedBitCount = Source.FAllocatedBitCount;
  FEdgeBitCount = Source.FEdgeBitCount;
}

void TCVNBitmap::Save(TCVNStream& Stream) const {
  Stream.WriteInteger(FBitCount);
  Stream.WriteInteger(FWordCount);
  std::vector<uint8_t> bytes(static_cast<size_t>(FWordCount) * 4);
  for (size_t w = 0; w < static_cast<size_t>(FWordCount); ++w)
    for (size_t k = 0; k < 4; ++k) bytes[w * 4 + k] = static_cast<uint8_t>(FBitmap[w] >> (8 * k));
  if (!bytes.empty()) Stream.Write(bytes, 0, static_cast<int32_t>(bytes.size()));
}

void TCVNBitmap::Load(TCVNStream& Stream) {
  int32_t bitCount = 0, wordCount = 0;
  if (Stream.ReadInteger(bitCount) < 4 || Stream.ReadInteger(wordCount) < 4)
    RaiseBadData("the stream ends early");
  if (bitCount < 0) RaiseBadData("bit count " + std::to_string(bitCount));
  if (wordCount != WordsFor(bitCount))
    RaiseBadData("word count " + std::to_string(wordCount) + " for " + std::to_string(bitCount) + " bits");
  // Check the size against the stream before allocating for it.
  if (static_cast<int64_t>(wordCount) * 4 > Stream.Size() - Stream.Position())
    RaiseBadData("the stream ends early");
  std::vector<uint8_t> bytes(static_cast<size_t>(wordCount) * 4);
  if (wordCount > 0 &&
      Stream.Read(bytes, 0, static_cast<int32_t>(bytes.size())) != static_cast<int32_t>(bytes.size()))
    RaiseBadData("the stream ends early");
  SetBitCount(bitCount);
  for (size_t w = 0; w < static_cast<size_t>(wordCount); ++w) {
    uint32_t word = 0;
    for (size_t k = 0; k < 4; ++k) word |= static_cast<uint32_t>(bytes[w * 4 + k]) << (8 * k);
    FBitmap[w] = word;
  }
  ClearEdgeBits();  // stray bits above BitCount would break the searches
}

}  // namespace cvn
