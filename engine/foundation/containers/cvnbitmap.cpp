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

int32_t WordsFor(int32_t bits) noexcept {
  return static_cast<int32_t>((static_cast<int64_t>(bits) + 31) / 32);
}

// Mask of bits 0 .. Bit (inclusive) of a word.
uint32_t MaskUpTo(int32_t bit) noexcept { return bit >= 31 ? ~0u : (1u << (bit + 1)) - 1; }

// The set bits of a word counted in the word itself: std::popcount is a
// library call on processors the build does not assume a popcount
// instruction of, and a sparse bitmap counts every word of every node.
int32_t BitsIn(uint32_t word) noexcept {
  word = word - ((word >> 1) & 0x55555555u);
  word = (word & 0x33333333u) + ((word >> 2) & 0x33333333u);
  word = (word + (word >> 4)) & 0x0F0F0F0Fu;
  return static_cast<int32_t>((word * 0x01010101u) >> 24);
}

[[noreturn]] void RaiseBadData(const std::string& reason) {
  throw ECVNCorruptData(u"Invalid bitmap data: " + Utf8ToUtf16(reason));
}

}  // namespace

void TCVNBitmap::SetCapacity(int32_t value) {
  const int32_t capacity =
      static_cast<int32_t>((static_cast<int64_t>(value) + kWordGrowBy - 1) / kWordGrowBy * kWordGrowBy);
  if (capacity == FCapacity) return;
  const int32_t kept = std::min(capacity, FCapacity);
  if (capacity <= kInlineWords) {
    if (FHeap) {
      std::copy_n(FHeap.get(), kept, FInline);
      FHeap.reset();
    }
    std::fill(FInline + kept, FInline + kInlineWords, 0u);  // new words are zero
  } else {
    auto words = std::make_unique<uint32_t[]>(static_cast<size_t>(capacity));  // zeroed
    std::copy_n(Data(), kept, words.get());
    FHeap = std::move(words);
  }
  FCapacity = capacity;
}

uint32_t TCVNBitmap::Word(int32_t index) const {
  if (index < 0 || index >= FCapacity)
    throw std::out_of_range("Word " + std::to_string(index) + " out of range (0.." +
                            std::to_string(FCapacity - 1) + ")");
  return Data()[index];
}

void TCVNBitmap::SetWordCount(int32_t value) {
  if (value == FWordCount) return;
  SetCapacity(value);
  // Words that come into use again may hold old bits: zero them.
  for (int32_t w = FWordCount; w < value; ++w) Data()[w] = 0;
  FWordCount = value;
  FAllocatedBitCount = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(value) * 32, INT32_MAX));
}

void TCVNBitmap::ClearEdgeBits() noexcept {
  if (FEdgeBitCount != 0 && FWordCount > 0) Data()[FWordCount - 1] &= MaskUpTo(FEdgeBitCount - 1);
}

void TCVNBitmap::SetBitCount(int32_t value) {
  if (value < 0) throw std::invalid_argument("Negative bit count " + std::to_string(value));
  if (value == FBitCount) return;
  SetWordCount(WordsFor(value));
  FBitCount = value;
  FEdgeBitCount = value % 32;
  ClearEdgeBits();
}

void TCVNBitmap::RaiseBitRange(int32_t value) const {
  throw std::out_of_range("Bit number " + std::to_string(value) + " out of range (1.." +
                          std::to_string(FBitCount) + ")");
}

int32_t TCVNBitmap::TotalBitsSet() const noexcept {
  int32_t total = 0;
  for (int32_t w = 0; w < FWordCount; ++w) total += BitsIn(Data()[w]);
  return total;
}

bool TCVNBitmap::NextBitSet(int32_t& value) const noexcept {
  const int32_t start = std::max(value, 0);  // 0-based index of the first candidate
  if (start >= FBitCount) return false;
  int32_t w = start >> 5;
  uint32_t bits = Data()[w] & (~0u << (start & 31));
  while (bits == 0) {
    if (++w >= FWordCount) return false;
    bits = Data()[w];
  }
  value = w * 32 + std::countr_zero(bits) + 1;  // edge bits are 0, so within BitCount
  return true;
}

bool TCVNBitmap::NextBitClear(int32_t& value) const noexcept {
  const int32_t start = std::max(value, 0);
  if (start >= FBitCount) return false;
  int32_t w = start >> 5;
  uint32_t bits = ~Data()[w] & (~0u << (start & 31));
  while (bits == 0) {
    if (++w >= FWordCount) return false;
    bits = ~Data()[w];
  }
  const int32_t found = w * 32 + std::countr_zero(bits) + 1;
  if (found > FBitCount) return false;  // an edge bit, not a bit of the set
  value = found;
  return true;
}

bool TCVNBitmap::PriorBitSet(int32_t& value) const noexcept {
  const int64_t limit = std::min<int64_t>(value, static_cast<int64_t>(FBitCount) + 1);
  if (limit <= 1) return false;
  const int32_t last = static_cast<int32_t>(limit - 2);  // 0-based index of the last candidate
  int32_t w = last >> 5;
  uint32_t bits = Data()[w] & MaskUpTo(last & 31);
  while (bits == 0) {
    if (--w < 0) return false;
    bits = Data()[w];
  }
  value = w * 32 + (31 - std::countl_zero(bits)) + 1;
  return true;
}

bool TCVNBitmap::PriorBitClear(int32_t& value) const noexcept {
  const int64_t limit = std::min<int64_t>(value, static_cast<int64_t>(FBitCount) + 1);
  if (limit <= 1) return false;
  const int32_t last = static_cast<int32_t>(limit - 2);
  int32_t w = last >> 5;
  uint32_t bits = ~Data()[w] & MaskUpTo(last & 31);
  while (bits == 0) {
    if (--w < 0) return false;
    bits = ~Data()[w];
  }
  value = w * 32 + (31 - std::countl_zero(bits)) + 1;
  return true;
}

bool TCVNBitmap::NextBitsSet(int32_t& value, int32_t& resultValue, int32_t maxBits) const noexcept {
  int32_t pos = std::max(value, 0);  // last bit taken so far (0-based index of the next one)
  bool taken = false;
  while (resultValue < maxBits && pos < FBitCount) {
    // Length of the run of ones from bit pos within its word.
    const uint32_t word = Data()[pos >> 5] >> (pos & 31);
    const int32_t ones = std::countr_one(word);
    if (ones == 0) break;
    const int64_t room = std::min<int64_t>(static_cast<int64_t>(maxBits) - resultValue, FBitCount - pos);
    const int32_t take = static_cast<int32_t>(std::min<int64_t>(ones, room));
    pos += take;
    resultValue += take;
    taken = true;
    if (take < ones || ((pos & 31) != 0)) break;  // stopped by a limit, or the run ended inside the word
  }
  if (taken) value = pos;
  return taken;
}

bool TCVNBitmap::PriorBitsSet(int32_t& value, int32_t& resultValue, int32_t maxBits) const noexcept {
  // pos: the next candidate is bit pos - 1 (1-based), i.e. index pos - 2.
  int64_t pos = std::min<int64_t>(value, static_cast<int64_t>(FBitCount) + 1);
  bool taken = false;
  while (resultValue < maxBits && pos > 1) {
    const int32_t idx = static_cast<int32_t>(pos - 2);
    // Run of ones from index idx downwards within its word.
    const uint32_t word = Data()[idx >> 5] << (31 - (idx & 31));
    const int32_t ones = std::countl_one(word);
    if (ones == 0) break;
    const int32_t take =
        static_cast<int32_t>(std::min<int64_t>(ones, static_cast<int64_t>(maxBits) - resultValue));
    pos -= take;
    resultValue += take;
    taken = true;
    if (take < ones || ((idx & 31) + 1 != ones)) break;  // limit reached, or the run ended inside the word
  }
  if (taken) value = static_cast<int32_t>(pos);
  return taken;
}

void TCVNBitmap::AndBits(const TCVNBitmap& source) noexcept {
  for (int32_t w = 0; w < FWordCount; ++w) Data()[w] &= w < source.FWordCount ? source.Data()[w] : 0u;
  ClearEdgeBits();
}

void TCVNBitmap::OrBits(const TCVNBitmap& source) noexcept {
  const int32_t words = std::min(FWordCount, source.FWordCount);
  for (int32_t w = 0; w < words; ++w) Data()[w] |= source.Data()[w];
  ClearEdgeBits();
}

void TCVNBitmap::XorBits(const TCVNBitmap& source) noexcept {
  const int32_t words = std::min(FWordCount, source.FWordCount);
  for (int32_t w = 0; w < words; ++w) Data()[w] ^= source.Data()[w];
  ClearEdgeBits();
}

void TCVNBitmap::NotBits() noexcept {
  for (int32_t w = 0; w < FWordCount; ++w) Data()[w] = ~Data()[w];
  ClearEdgeBits();
}

void TCVNBitmap::ClearBits() noexcept { std::fill_n(Data(), FWordCount, 0u); }

void TCVNBitmap::SetBits() noexcept {
  std::fill_n(Data(), FWordCount, ~0u);
  ClearEdgeBits();
}

void TCVNBitmap::Assign(const TCVNBitmap& source) {
  if (&source == this) return;
  SetCapacity(source.FCapacity);
  std::copy_n(source.Data(), source.FCapacity, Data());
  FWordCount = source.FWordCount;
  FBitCount = source.FBitCount;
  FAllocatedBitCount = source.FAllocatedBitCount;
  FEdgeBitCount = source.FEdgeBitCount;
}

void TCVNBitmap::Save(TCVNStream& stream) const {
  stream.WriteInteger(FBitCount);
  stream.WriteInteger(FWordCount);
  std::vector<uint8_t> bytes(static_cast<size_t>(FWordCount) * 4);
  for (size_t w = 0; w < static_cast<size_t>(FWordCount); ++w)
    for (size_t k = 0; k < 4; ++k) bytes[w * 4 + k] = static_cast<uint8_t>(Data()[w] >> (8 * k));
  if (!bytes.empty()) stream.Write(bytes, 0, static_cast<int32_t>(bytes.size()));
}

void TCVNBitmap::Load(TCVNStream& stream) {
  int32_t bitCount = 0, wordCount = 0;
  if (stream.ReadInteger(bitCount) < 4 || stream.ReadInteger(wordCount) < 4)
    RaiseBadData("the stream ends early");
  if (bitCount < 0) RaiseBadData("bit count " + std::to_string(bitCount));
  if (wordCount != WordsFor(bitCount))
    RaiseBadData("word count " + std::to_string(wordCount) + " for " + std::to_string(bitCount) + " bits");
  // Check the size against the stream before allocating for it.
  if (static_cast<int64_t>(wordCount) * 4 > stream.Size() - stream.Position())
    RaiseBadData("the stream ends early");
  std::vector<uint8_t> bytes(static_cast<size_t>(wordCount) * 4);
  if (wordCount > 0 &&
      stream.Read(bytes, 0, static_cast<int32_t>(bytes.size())) != static_cast<int32_t>(bytes.size()))
    RaiseBadData("the stream ends early");
  SetBitCount(bitCount);
  for (size_t w = 0; w < static_cast<size_t>(wordCount); ++w) {
    uint32_t word = 0;
    for (size_t k = 0; k < 4; ++k) word |= static_cast<uint32_t>(bytes[w * 4 + k]) << (8 * k);
    Data()[w] = word;
  }
  ClearEdgeBits();  // stray bits above BitCount would break the searches
}

}  // namespace cvn
