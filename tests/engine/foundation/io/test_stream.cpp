/*
 * Pins the byte format and the behaviour of the memory stream, and uses a small second stream
 * class to run the code that streams share. Most tests load known bytes with Fill, move the
 * position, call an operation and compare the whole buffer through Contents, so a stray write
 * beside the intended bytes shows up too. The position is state carried from step to step: many
 * expectations depend on where the previous call left it, so statements within a test can't be
 * reordered freely.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/io/cvnblowfish.h"
#include "engine/foundation/io/cvndigest.h"
#include "engine/foundation/io/cvnstream.h"

namespace cvn {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr int32_t kRaw = 2;  // neither character set: no text at all

// Copies through Memory() instead of Read, so the position stays where the test left it. An
// emptied stream with a null buffer gives an empty vector.
Bytes Contents(const TCVNMemoryStream& s) { return Bytes(s.Memory(), s.Memory() + s.Size()); }

// Gives a stream exactly these bytes, positioned at 0.
void Fill(TCVNMemoryStream& s, const Bytes& bytes) {
  // Without this a shorter fill would leave the tail of the old content behind. It also pulls the
  // position back to 0 for the write.
  s.SetSize(0);
  s.Write(bytes.data(), int32_t(bytes.size()));
  s.SetPosition(0);
}

// A file-like stream over a vector that hands out at most 1000 bytes per read,
// so the generic TCVNStream loops run over several rounds.
class ChunkyStream : public TCVNStream {
 public:
  explicit ChunkyStream(Bytes data = {}) : FData(std::move(data)) {}
  int64_t Position() const override { return FPos; }
  // Clamping to 0..size means a write that follows starts inside the data or directly at its end,
  // without a gap.
  void SetPosition(int64_t v) override { FPos = std::clamp<int64_t>(v, 0, int64_t(FData.size())); }
  int64_t Size() const override { return int64_t(FData.size()); }
  void SetSize(int64_t v) override { FData.resize(size_t(v)); }
  int64_t Seek(int64_t o, TCVNStreamOrigin) override {
    SetPosition(o);
    return FPos;
  }
  int32_t Read(Bytes& b, int32_t off, int32_t n) override { return Read(b.data() + off, n); }
  int32_t Read(void* b, int32_t n) override {
    // Takes the smallest of the request, the 1000-byte limit and what is left. Reading 150000
    // bytes therefore needs at least 150 calls. The explicit int64_t lets the mixed integer types
    // share one list.
    n = int32_t(std::min<int64_t>({n, 1000, int64_t(FData.size()) - FPos}));
    // Must come before the copy: a negative count converted to size_t would become a huge length.
    if (n <= 0) return 0;
    std::memcpy(b, FData.data() + FPos, size_t(n));
    FPos += n;
    return n;
  }
  int32_t Write(const Bytes& b, int32_t off, int32_t n) override { return Write(b.data() + off, n); }
  int32_t Write(const void* b, int32_t n) override {
    // Grows just when the write passes the end; a write inside the data overwrites and keeps the
    // size.
    if (FPos + n > int64_t(FData.size())) FData.resize(size_t(FPos + n));
    std::memcpy(FData.data() + FPos, b, size_t(n));
    FPos += n;
    return n;
  }
  const Bytes& Data() const { return FData; }

 private:
  Bytes FData;
  int64_t FPos = 0;
};

// ---- byte layout of every item ----

struct GoldenCase {
  // Printed with a failed expectation, since the cases share one loop and a line number would not
  // tell them apart.
  const char* name;
  // Decides whether a text unit takes two bytes, one byte, or is not written at all.
  int32_t charset;
  // Gets a new, empty stream, so expected must list the complete output, prefix included.
  std::function<void(TCVNMemoryStream&)> write;
  Bytes expected;
};

// Numbers are little-endian. Strings and byte arrays start with a 4-byte count, or a 2-byte one
// when word-sized, and the count is in units: Unicode "abc" stores 3 and then six bytes. Fixed
// items have no prefix and are cut or padded, text with blanks and bytes with zeros. A count of 0
// means the whole text for WriteString but nothing for WriteFixedString. Currency is scaled by
// 10000, so 1.5 is 15000, or 0x3A98, stored as 98 3A.
TEST(MemoryStreamTest, ItemsHaveTheirExactBytes) {
  const std::vector<GoldenCase> cases = {
      {"unicode string",
       csUnicode,
       [](auto& s) { s.WriteString(u"abc"); },
       {0x03, 0, 0, 0, 0x61, 0, 0x62, 0, 0x63, 0}},
      {"unicode word-sized string",
       csUnicode,
       [](auto& s) { s.WriteString(u"abc", 0, true); },
       {0x03, 0, 0x61, 0, 0x62, 0, 0x63, 0}},
      {"unicode string, first 2 units",
       csUnicode,
       [](auto& s) { s.WriteString(u"abc", 2); },
       {0x02, 0, 0, 0, 0x61, 0, 0x62, 0}},
      {"ansi string", csAnsi, [](auto& s) { s.WriteString(u"abc"); }, {0x03, 0, 0, 0, 0x61, 0x62, 0x63}},
      {"ansi word-sized string",
       csAnsi,
       [](auto& s) { s.WriteString(u"abc", 0, true); },
       {0x03, 0, 0x61, 0x62, 0x63}},
      {"ansi string in 1252",
       csAnsi,
       [](auto& s) { s.WriteString(u"\u00E9\u20AC", 0, false, 1252); },
       {0x02, 0, 0, 0, 0xE9, 0x80}},
      {"ansi string in 1251",
       csAnsi,
       [](auto& s) { s.WriteString(u"\u0416", 0, false, 1251); },
       {0x01, 0, 0, 0, 0xC6}},
      {"ansi string with a NUL keeps all of it",
       csAnsi,
       [](auto& s) { s.WriteString(std::u16string(u"a\0b", 3)); },
       {0x03, 0, 0, 0, 0x61, 0x00, 0x62}},
      {"ansi text in a unicode stream",
       csUnicode,
       [](auto& s) { s.WriteAnsiString("\xE9", 0, true, 1252); },
       {0x01, 0, 0xE9, 0}},
      {"ansi text in an ansi stream",
       csAnsi,
       [](auto& s) { s.WriteAnsiString("\xE9z"); },
       {0x02, 0, 0, 0, 0xE9, 0x7A}},
      {"fixed unicode string padded",
       csUnicode,
       [](auto& s) { s.WriteFixedString(u"ab", 4); },
       {0x61, 0, 0x62, 0, 0x20, 0, 0x20, 0}},
      {"fixed unicode string cut", csUnicode, [](auto& s) { s.WriteFixedString(u"ab", 1); }, {0x61, 0}},
      {"fixed ansi string padded",
       csAnsi,
       [](auto& s) { s.WriteFixedString(u"ab", 4); },
       {0x61, 0x62, 0x20, 0x20}},
      {"fixed ansi text in a unicode stream",
       csUnicode,
       [](auto& s) { s.WriteFixedAnsiString("x", 2); },
       {0x78, 0, 0x20, 0}},
      {"fixed string of count 0", csUnicode, [](auto& s) { s.WriteFixedString(u"ab", 0); }, {}},
      {"fixed bytes padded",
       kRaw,
       [](auto& s) {
         // Two bytes for a count of 4: the rest is filled with zeros, not with the blanks used for
         // text.
         s.WriteFixedBytes(Bytes{0xAA, 0xBB}, 4);
       },
       {0xAA, 0xBB, 0, 0}},
      {"fixed bytes cut",
       kRaw,
       [](auto& s) {
         s.WriteFixedBytes(Bytes{0xAA, 0xBB}, 1);
       },
       {0xAA}},
      {"bytes",
       kRaw,
       [](auto& s) {
         s.WriteBytes(Bytes{0xAA, 0xBB});
       },
       {0x02, 0, 0, 0, 0xAA, 0xBB}},
      {"word-sized bytes",
       kRaw,
       [](auto& s) {
         // The 0 asks for the whole array; the flag shrinks the prefix from four bytes to two.
         s.WriteBytes(Bytes{0xAA, 0xBB}, 0, true);
       },
       {0x02, 0, 0xAA, 0xBB}},
      {"currency 1.5", kRaw, [](auto& s) { s.WriteCurrency(15000); }, {0x98, 0x3A, 0, 0, 0, 0, 0, 0}},
      {"boolean",
       kRaw,
       [](auto& s) {
         s.WriteBoolean(true);
         s.WriteBoolean(false);
       },
       {0x01, 0x00}},
      {"byte", kRaw, [](auto& s) { s.WriteByte(0xFE); }, {0xFE}},
      {"smallint", kRaw, [](auto& s) { s.WriteSmallInt(-2); }, {0xFE, 0xFF}},
      {"word", kRaw, [](auto& s) { s.WriteWord(0x1234); }, {0x34, 0x12}},
      {"integer", kRaw, [](auto& s) { s.WriteInteger(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
      {"longword", kRaw, [](auto& s) { s.WriteLongWord(0x01020304); }, {0x04, 0x03, 0x02, 0x01}},
      {"largeint", kRaw, [](auto& s) { s.WriteLargeInt(0x0102030405060708); }, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"double", kRaw, [](auto& s) { s.WriteDouble(1.0); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"unicode char", csUnicode, [](auto& s) { s.WriteChar(u'\u0141'); }, {0x41, 0x01}},
      {"ansi char keeps the low byte", csAnsi, [](auto& s) { s.WriteChar(u'\u0141'); }, {0x41}},
      {"no text in a raw stream",
       kRaw,
       [](auto& s) {
         // Not even a length prefix may appear here, because the expected output is empty.
         s.WriteString(u"abc");
         s.WriteAnsiString("abc");
         s.WriteFixedString(u"abc", 3);
         s.WriteChar(u'a');
       },
       {}},
  };
  for (const auto& c : cases) {
    TCVNMemoryStream s(c.charset);
    c.write(s);
    EXPECT_EQ(Contents(s), c.expected) << c.name;
    // Each writer has to leave the position directly after its item, or the next item would
    // overlap it or leave a gap.
    EXPECT_EQ(s.Position(), s.Size()) << c.name;
  }
}

// The stream stores no type marks, so the reads must follow the writes in the same order and with
// the same prefix size and code page. One reader of the wrong width would shift everything behind
// it.
TEST(MemoryStreamTest, EveryItemReadsBackInBothCharacterSets) {
  for (int32_t charset : {csAnsi, csUnicode}) {
    TCVNMemoryStream s(charset);
    s.WriteBoolean(true);
    s.WriteByte(200);
    s.WriteSmallInt(-32768);
    s.WriteWord(65535);
    s.WriteInteger(std::numeric_limits<int32_t>::min());
    s.WriteLongWord(0xDEADBEEF);
    s.WriteLargeInt(std::numeric_limits<int64_t>::min());
    s.WriteDouble(-0.1);
    s.WriteCurrency(-15000);
    s.WriteChar(u'Z');
    s.WriteString(u"Zimmer \u00FC", 0, false, 1252);
    s.WriteString(u"", 0, true);
    s.WriteAnsiString("Caf\xE9", 0, true, 1252);
    s.WriteFixedString(u"ab", 3);
    s.WriteFixedAnsiString("xyz", 2);
    s.WriteBytes(Bytes{1, 2, 3}, 0, true);
    s.WriteFixedBytes(Bytes{9}, 2);
    s.SetPosition(0);
    EXPECT_TRUE(s.ReadBoolean());
    EXPECT_EQ(s.ReadByte(), 200);
    EXPECT_EQ(s.ReadSmallInt(), -32768);
    EXPECT_EQ(s.ReadWord(), 65535);
    EXPECT_EQ(s.ReadInteger(), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(s.ReadLongWord(), 0xDEADBEEF);
    EXPECT_EQ(s.ReadLargeInt(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(s.ReadDouble(), -0.1);
    EXPECT_EQ(s.ReadCurrency(), -15000);
    EXPECT_EQ(s.ReadChar(), u'Z');
    EXPECT_EQ(s.ReadString(false, 1252), u"Zimmer \u00FC");
    EXPECT_EQ(s.ReadString(true), u"");
    EXPECT_EQ(s.ReadAnsiString(true, 1252), "Caf\xE9");
    // The blank that padded "ab" to three units is returned as part of the text; the reader
    // doesn't trim it.
    EXPECT_EQ(s.ReadFixedString(3), u"ab ");
    EXPECT_EQ(s.ReadFixedAnsiString(2), "xy");
    EXPECT_EQ(s.ReadBytes(true), (Bytes{1, 2, 3}));
    EXPECT_EQ(s.ReadFixedBytes(2), (Bytes{9, 0}));
    // Nothing left over means the readers together consumed exactly what the writers produced.
    EXPECT_EQ(s.Available(), 0) << charset;
  }
}

TEST(MemoryStreamTest, WordSizedItemLongerThanItsPrefixIsRefused) {
  TCVNMemoryStream s(csUnicode);
  // The 2-byte prefix holds at most 65535. A count of 65536 would be stored as 0 if it were cut to
  // 16 bits.
  EXPECT_THROW(s.WriteString(std::u16string(65536, u'x'), 0, true), std::length_error);
  EXPECT_THROW(s.WriteBytes(Bytes(65536), 0, true), std::length_error);
  // The length is checked before anything is written, so a refused item leaves no prefix behind.
  EXPECT_EQ(s.Size(), 0);
  // The largest count that still fits is accepted, which fixes the limit from the other side.
  s.WriteString(std::u16string(65535, u'x'), 0, true);
  s.SetPosition(0);
  EXPECT_EQ(s.ReadString(true).size(), 65535u);
}

// ---- reading past the end ----

TEST(MemoryStreamTest, FixedSizeReaderAtTheEndGivesZeroAndStays) {
  TCVNMemoryStream s(csUnicode);
  Fill(s, {1, 2, 3});
  // Four bytes are needed and three are there. The failed read consumes nothing, so the smaller
  // reads below still find all three.
  EXPECT_EQ(s.ReadInteger(), 0);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.ReadLargeInt(), 0);
  EXPECT_EQ(s.ReadDouble(), 0.0);
  // Bytes 1 and 2 in little-endian order give 0x0201; byte 3 stays for the reads that follow.
  EXPECT_EQ(s.ReadWord(), 0x0201);
  EXPECT_EQ(s.ReadChar(), 0);  // one byte left, a unit needs two
  EXPECT_EQ(s.ReadByte(), 3);
  // At the end the result is the same as for a stored 0, so a caller has to look at Available() to
  // tell the two apart.
  EXPECT_FALSE(s.ReadBoolean());
  EXPECT_EQ(s.Position(), 3);

  TCVNMemoryStream two(kRaw);
  Fill(two, {2});
  EXPECT_TRUE(two.ReadBoolean());  // any non-zero byte is true
}

TEST(MemoryStreamTest, TruncatedItemsComeBackShortened) {
  {  // prefix says 10 units, 6 bytes follow: 3 units, at the end
    TCVNMemoryStream s(csUnicode);
    // The count is in units: 10 would need 20 bytes, and the 6 present make three units.
    Fill(s, {10, 0, 0, 0, 0x61, 0, 0x62, 0, 0x63, 0});
    EXPECT_EQ(s.ReadString(), u"abc");
    EXPECT_EQ(s.Position(), s.Size());
  }
  {  // an odd byte count: the bytes are consumed, whole units returned
    TCVNMemoryStream s(csUnicode);
    Fill(s, {10, 0, 0x61, 0, 0x62});
    EXPECT_EQ(s.ReadString(true), u"a");
    EXPECT_EQ(s.Position(), 5);
  }
  {  // a huge prefix never allocates beyond what remains
    TCVNMemoryStream s(kRaw);
    // The prefix is 0x7FFFFFFF in little-endian order. The length has to be limited to the two
    // remaining bytes before the result is allocated.
    Fill(s, {0xFF, 0xFF, 0xFF, 0x7F, 0xAA, 0xBB});
    EXPECT_EQ(s.ReadBytes(), (Bytes{0xAA, 0xBB}));
  }
  {  // a negative prefix reads nothing
    TCVNMemoryStream s(csAnsi);
    Fill(s, {0xFF, 0xFF, 0xFF, 0xFF, 0x61});
    EXPECT_EQ(s.ReadString(), u"");
    // A complete prefix is consumed even when its value is unusable, so the position is 4 and the
    // 0x61 stays unread. The next case differs because its prefix is incomplete.
    EXPECT_EQ(s.Position(), 4);
  }
  {  // an incomplete prefix reads nothing and stays
    TCVNMemoryStream s(csAnsi);
    Fill(s, {0x05, 0x00});
    EXPECT_EQ(s.ReadAnsiString(), "");
    EXPECT_EQ(s.Position(), 0);
  }
  {
    TCVNMemoryStream s(csUnicode);
    Fill(s, {0x61, 0, 0x62});
    // Four units need 8 bytes. Of the three present, two form "a" and the odd one is consumed but
    // dropped.
    EXPECT_EQ(s.ReadFixedString(4), u"a");
    EXPECT_EQ(s.Position(), 3);
  }
  {
    TCVNMemoryStream s(kRaw);
    Fill(s, {0x61, 0x62});
    // A short read is not padded: the writer fills up to the count, while the reader returns just
    // what exists.
    EXPECT_EQ(s.ReadFixedBytes(5), (Bytes{0x61, 0x62}));
    EXPECT_EQ(s.ReadString(), u"");  // no text in a raw stream
    EXPECT_EQ(s.ReadChar(), 0);
  }
}

// ---- positions and sizes ----

TEST(MemoryStreamTest, PositionsAreClipped) {
  TCVNMemoryStream s(kRaw);
  Fill(s, Bytes(20, 7));
  s.SetPosition(-5);
  EXPECT_EQ(s.Position(), 0);
  s.SetPosition(30);
  EXPECT_EQ(s.Position(), 20);
  // Seek may go past the end, unlike SetPosition: 20 + 10 = 30. Its own limits are 0 and 2^31-1.
  EXPECT_EQ(s.Seek(10, orEnd), 30);
  // With the position 10 past the end this must be 0, not -10.
  EXPECT_EQ(s.Available(), 0);
  EXPECT_EQ(s.ReadInteger(), 0);
  EXPECT_EQ(s.Seek(-100, orCurrent), 0);
  EXPECT_EQ(s.Seek(std::numeric_limits<int64_t>::max(), orBeginning), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(s.Seek(std::numeric_limits<int64_t>::min(), orEnd), 0);
  // The position is already at the upper limit, so adding 2^40 has to be worked out in 64 bits and
  // then clipped.
  EXPECT_EQ(s.Seek(int64_t(1) << 40, orCurrent), std::numeric_limits<int32_t>::max());
  // Nothing fits past 2^31-1: the write is refused before any allocation.
  EXPECT_THROW(s.WriteInteger(1), std::length_error);
  // One more than the largest size, 2^31-1. The size check below shows that neither refused call
  // changed the stream.
  EXPECT_THROW(s.SetSize(int64_t(1) << 31), std::length_error);
  EXPECT_EQ(s.Size(), 20);
}

TEST(MemoryStreamTest, WritingPastTheEndFillsTheGapWithZeros) {
  TCVNMemoryStream s(kRaw);
  // Seeking alone leaves the size at 0; it is the write at offset 5 that grows the stream to 6
  // bytes.
  s.Seek(5, orBeginning);
  s.WriteByte(9);
  EXPECT_EQ(Contents(s), (Bytes{0, 0, 0, 0, 0, 9}));
}

TEST(MemoryStreamTest, SizeAndCapacity) {
  TCVNMemoryStream s(kRaw);
  s.SetSize(5);
  // Capacity is rounded up to whole blocks: 5 bytes take one block of 8.
  EXPECT_EQ(s.Capacity(), 8);
  EXPECT_EQ(Contents(s), Bytes(5, 0));
  std::memset(s.Memory(), 0xAB, 5);
  s.SetPosition(5);
  s.SetSize(3);  // the position is pulled back; the buffer does not shrink
  EXPECT_EQ(s.Position(), 3);
  EXPECT_EQ(s.Capacity(), 8);
  s.SetSize(5);  // bytes uncovered again keep their contents
  EXPECT_EQ(Contents(s), Bytes(5, 0xAB));
  // A negative size counts as 0, and size 0 also releases the buffer, unlike the shrink to 3
  // above.
  s.SetSize(-1);
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Capacity(), 0);
  EXPECT_EQ(s.Memory(), nullptr);

  TCVNMemoryStream big(kRaw);
  big.SetBlockSize(1000);
  big.WriteByte(1);
  EXPECT_EQ(big.Capacity(), 1000);
  big.SetShrinkAllowed(true);
  // Shrinking is allowed now, but 1 still rounds up to a full block of 1000, so the capacity
  // stays.
  big.SetCapacity(1);
  EXPECT_EQ(big.Capacity(), 1000);
  big.SetBlockSize(8);
  // With blocks of 8 the same request rounds to 8, and the buffer really shrinks.
  big.SetCapacity(1);
  EXPECT_EQ(big.Capacity(), 8);
  big.SetCapacity(16);  // grown capacity is zero-filled
  // Offset 15 lies in the part added by growing from 8 to 16.
  EXPECT_EQ(big.Memory()[15], 0);
  EXPECT_THROW(big.SetBlockSize(0), std::invalid_argument);
}

TEST(MemoryStreamTest, EmptyKeepingMemoryLooksLikeTruncateButKeepsTheBuffer) {
  TCVNMemoryStream s(kRaw);
  s.SetSize(12);
  std::memset(s.Memory(), 0xAB, 12);
  // Leaves 0xAB at offsets 5 to 11, beyond the size but within the capacity. Clearing just the
  // first 5 bytes would miss them.
  s.SetSize(5);  // bytes past the size keep their old contents
  const uint8_t* memory = s.Memory();
  s.EmptyKeepingMemory();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.Capacity(), 16);
  EXPECT_EQ(s.Memory(), memory);
  // Fits the existing capacity of 16, so no new memory can hide old bytes.
  s.SetSize(16);  // growing again reads zeros, as from new memory
  EXPECT_EQ(Contents(s), Bytes(16, 0));

  uint8_t page[4] = {1, 2, 3, 4};
  TCVNMemoryStream borrowed(kRaw);
  borrowed.SetMemory(page, 4);
  borrowed.SetPosition(3);
  borrowed.EmptyKeepingMemory();  // cannot change the size: only the position moves
  EXPECT_EQ(borrowed.Size(), 4);
  EXPECT_EQ(borrowed.Position(), 0);
  // The caller's bytes must not be cleared either.
  EXPECT_EQ(page[0], 1);
}

TEST(MemoryStreamTest, BorrowedMemoryCannotBeResized) {
  uint8_t page[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  TCVNMemoryStream s(kRaw);
  // Gives the stream content and a position of its own first. SetMemory has to replace both: from
  // the old position 4 the read below would return 0x08070605.
  s.WriteInteger(5);
  s.SetMemory(page, 8);
  EXPECT_FALSE(s.OwnsMemory());
  EXPECT_EQ(s.Size(), 8);
  EXPECT_EQ(s.ReadInteger(), 0x04030201);
  s.WriteInteger(-1);  // within the size: fine, writes the caller's memory
  // The four 0xFF bytes went to offsets 4 to 7 of the array itself, so the stream works on the
  // caller's memory and not on a copy.
  EXPECT_EQ(page[7], 0xFF);
  try {
    // The position is 8, equal to the size, so even one byte would need a larger buffer.
    s.WriteByte(1);
    FAIL() << "growing borrowed memory must fail";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Cannot reallocate memory stream when stream does not own memory");
  }
  EXPECT_THROW(s.Truncate(), std::logic_error);
  EXPECT_THROW(s.SetCapacity(64), std::logic_error);
  EXPECT_EQ(s.Size(), 8);
}

// ---- raw reads, writes and space operations ----

TEST(MemoryStreamTest, ArrayFormsStayInsideTheArray) {
  TCVNMemoryStream s(kRaw);
  Fill(s, {1, 2, 3, 4});
  Bytes buffer(3);
  // Offset 1 leaves room for two bytes. The request is checked against the array, and refused
  // before the position moves, instead of being shortened.
  EXPECT_THROW(s.Read(buffer, 1, 10), std::out_of_range);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.Read(buffer, 1, 2), 2);
  EXPECT_EQ(buffer, (Bytes{0, 1, 2}));
  EXPECT_THROW(s.Write(buffer, 2, 2), std::out_of_range);
  // Writing 0, 1, 2 at position 2 replaces the 3 and 4 and grows the stream to 5 bytes; the empty
  // array then adds two zeros, 7 in all.
  EXPECT_EQ(s.Write(buffer, 0, 3), 3);
  EXPECT_EQ(s.Write(Bytes{}, 0, 2), 2);  // an empty array only reserves room
  EXPECT_EQ(Contents(s), (Bytes{1, 2, 0, 1, 2, 0, 0}));
}

TEST(MemoryStreamTest, SpaceOperationsWorkInsideAPage) {
  TCVNMemoryStream s(kRaw);
  Fill(s, {1, 2, 3, 4, 5, 0, 0, 0});
  s.SetPosition(1);
  s.InsertSpace(2, 5);  // used bytes 1..5 become 1,_,_,2,3,4,5
  // The opened gap is not cleared: offsets 1 and 2 still hold the old 2 and 3, so a caller has to
  // fill them.
  EXPECT_EQ(Contents(s), (Bytes{1, 2, 3, 2, 3, 4, 5, 0}));
  // The used size is now 7. Bytes 3 to 6 move down to offset 1, and the two places freed at 5 and
  // 6 are zeroed, which undoes the insertion.
  s.DeleteSpace(2, 7);
  EXPECT_EQ(Contents(s), (Bytes{1, 2, 3, 4, 5, 0, 0, 0}));
  EXPECT_EQ(s.Position(), 1);
  s.MoveSpace(3, 4);  // bytes 2,3,4 to offset 4 (overlapping)
  EXPECT_EQ(Contents(s), (Bytes{1, 2, 3, 4, 2, 3, 4, 0}));
  // Zeroes offsets 1 and 2 and moves the position along, unlike the insert, delete and move calls
  // above.
  s.Clear(2);
  EXPECT_EQ(Contents(s), (Bytes{1, 0, 0, 4, 2, 3, 4, 0}));
  EXPECT_EQ(s.Position(), 3);
  s.Clear(100);  // never grows
  EXPECT_EQ(s.Size(), 8);
  EXPECT_EQ(s.Position(), 8);
  // Eight used bytes plus one inserted would not fit the size of 8; these operations don't grow
  // the stream.
  EXPECT_THROW(s.InsertSpace(1, 8), std::out_of_range);
  EXPECT_THROW(s.DeleteSpace(1, 9), std::out_of_range);
  s.SetPosition(6);
  // Reading three bytes from position 6 would end at 9, past the size of 8, although the
  // destination has room.
  EXPECT_THROW(s.MoveSpace(3, 0), std::out_of_range);

  Fill(s, {1, 2, 3, 4, 5, 6, 7, 8});
  s.SetPosition(2);
  // From position 2 just two used bytes remain, so offsets 2 and 3 are zeroed and those from 4 on
  // stay untouched.
  s.DeleteSpace(5, 4);  // more deleted than used: clears up to UsedSize only
  EXPECT_EQ(Contents(s), (Bytes{1, 2, 0, 0, 5, 6, 7, 8}));
}

// ---- copies between streams ----

TEST(MemoryStreamTest, LoadFromStreamReplacesTheStartAndKeepsTheSize) {
  TCVNMemoryStream target(kRaw);
  Fill(target, Bytes(20, 0xEE));
  target.SetPosition(7);
  TCVNMemoryStream source(kRaw);
  Fill(source, Bytes(10, 0x11));
  source.SetPosition(4);
  // Without a count the whole source is taken from its start, despite its position of 4, and lands
  // at the start of the target, whose own position stays 7.
  EXPECT_EQ(target.LoadFromStream(source), 10);
  EXPECT_EQ(target.Size(), 20);
  EXPECT_EQ(target.Position(), 7);
  Bytes expected(20, 0xEE);
  std::fill(expected.begin(), expected.begin() + 10, 0x11);
  EXPECT_EQ(Contents(target), expected);

  TCVNMemoryStream small(kRaw);
  source.SetPosition(0);
  // An empty target grows to what is loaded, here 6 of the 10 bytes.
  EXPECT_EQ(small.LoadFromStream(source, 6), 6);
  EXPECT_EQ(small.Size(), 6);
}

TEST(MemoryStreamTest, CopiesMoveTheRightBytes) {
  TCVNMemoryStream a(kRaw);
  Fill(a, {1, 2, 3, 4, 5});
  a.SetPosition(1);
  TCVNMemoryStream b(kRaw);
  // CopyToStream starts at the position and advances it, from 1 to 3. SaveToStream below writes
  // the whole stream and leaves the position alone.
  EXPECT_EQ(a.CopyToStream(b, 2), 2);
  EXPECT_EQ(a.Position(), 3);
  EXPECT_EQ(a.SaveToStream(b), 5);
  EXPECT_EQ(a.Position(), 3);
  EXPECT_EQ(Contents(b), (Bytes{2, 3, 1, 2, 3, 4, 5}));

  TCVNMemoryStream c(kRaw);
  Fill(c, Bytes(4, 0));
  b.SetPosition(5);
  c.SetPosition(1);
  EXPECT_EQ(c.CopyFromStream(b), 2);  // min(what b has left, what c has room for)
  EXPECT_EQ(Contents(c), (Bytes{0, 4, 5, 0}));
  b.SetPosition(0);
  c.SetPosition(0);
  EXPECT_EQ(c.CopyFromStream(b, 100), 4);  // never grows
  EXPECT_EQ(c.Size(), 4);

  c.SetPosition(1);
  TCVNMemoryStream d(kRaw);
  Fill(d, Bytes(3, 0));
  // Three bytes remain in c from position 1, exactly what d has room for. With d at 2 the same
  // call throws instead of copying less.
  c.MoveTo(d);
  EXPECT_EQ(Contents(d), (Bytes{3, 1, 2}));
  EXPECT_EQ(c.Position(), 1);
  d.SetPosition(2);
  EXPECT_THROW(c.MoveTo(d), std::out_of_range);
}

TEST(MemoryStreamTest, GenericOperationsWorkOnAnyStream) {
  Bytes data(150000);
  // The pattern repeats every 256 bytes, which doesn't divide the 1000-byte chunks, so a skipped
  // or doubled chunk changes the result.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  ChunkyStream file(data);
  file.SetPosition(123);

  TCVNMemoryStream copy(kRaw);
  // A count of 0 copies the whole source from its start; the position 123 set above must not
  // matter.
  EXPECT_EQ(copy.CopyFrom(file, 0), int64_t(data.size()));
  EXPECT_EQ(Contents(copy), data);
  EXPECT_EQ(file.CalculateCRC32(0), copy.CalculateCRC32(0));
  file.SetPosition(77);
  // The count runs from the start of the stream, not from position 77, which is put back
  // afterwards.
  EXPECT_EQ(file.CalculateCRC32(70000), copy.CalculateCRC32(70000));
  EXPECT_EQ(file.Position(), 77);
  EXPECT_EQ(file.CalculateCRC32(1 << 30), copy.CalculateCRC32(0));  // never beyond the end

  ChunkyStream out;
  EXPECT_EQ(out.WriteInteger(-2), 4);
  EXPECT_EQ(out.WriteLongWord(0x01020304), 4);
  EXPECT_EQ(out.Data(), (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1}));
  out.SetPosition(0);
  int32_t i = 0;
  uint32_t u = 0;
  EXPECT_EQ(out.ReadInteger(i), 4);
  EXPECT_EQ(i, -2);
  out.SetPosition(5);
  // Of 8 bytes, 3 are left after position 5. The return value reports them, but no partial number
  // reaches u.
  EXPECT_EQ(out.ReadLongWord(u), 3);
  EXPECT_EQ(u, 0u);
}

// ---- CRC-32 and encryption ----

TEST(MemoryStreamTest, Crc32HasNoFinalComplement) {
  TCVNMemoryStream s(kRaw);
  // No data leaves the start value 0xFFFFFFFF as it is.
  EXPECT_EQ(s.CalculateCRC32(0), 0xFFFFFFFFu);
  s.WriteFixedBytes(Bytes{0x61, 0x62, 0x63, 0x64}, 4);
  s.SetPosition(2);
  // The standard CRC-32 of "abc" is 0x352441C2; this is its bitwise complement, because the last
  // step is left out.
  EXPECT_EQ(s.CalculateCRC32(3), 0xCADBBE3Du);  // abc, independent of the position
  EXPECT_EQ(s.Position(), 2);
  EXPECT_EQ(s.CalculateCRC32(0), s.CalculateCRC32(99));

  // The same CRC as the string CRC-32 over UTF-16LE text.
  TCVNMemoryStream text(csUnicode);
  // The fixed form has no length prefix, which would otherwise enter the CRC. The text has exactly
  // 19 units, so there is no padding either.
  text.WriteFixedString(u"SELECT * FROM Rooms", 19);
  EXPECT_EQ(text.CalculateCRC32(0), CalculateStringCRC32(u"SELECT * FROM Rooms"));
}

TEST(MemoryStreamTest, EncryptLeavesATailUnderEightBytesPlain) {
  TCVNDigest key;
  key.SetAsString(u"secret");
  // Twenty bytes make two 8-byte cipher blocks and a tail of 4.
  Bytes plain(20);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i + 1);
  TCVNMemoryStream s(kRaw);
  Fill(s, plain);
  // A key has to be set with InitEncryption first.
  EXPECT_THROW(s.Encrypt(), std::logic_error);
  s.InitEncryption(key);
  s.Encrypt();
  // The position stops behind the last whole block, in front of the plain tail.
  EXPECT_EQ(s.Position(), 16);
  const Bytes cipher = Contents(s);
  EXPECT_TRUE(std::equal(plain.begin() + 16, plain.end(), cipher.begin() + 16));
  for (int block = 0; block < 2; ++block) {
    EXPECT_FALSE(
        std::equal(plain.begin() + 8 * block, plain.begin() + 8 * block + 8, cipher.begin() + 8 * block));
  }

  // Each call is one CBC sequence from the zero IV.
  TCVNMemoryStream again(kRaw);
  Fill(again, plain);
  again.InitEncryption(key);
  again.Encrypt(8);
  // Twelve bytes hold one whole block, offsets 8 to 15. This call starts again from the zero IV,
  // so that block differs from the one chained to its predecessor in the single call above.
  again.Encrypt(12);
  EXPECT_EQ(again.Position(), 16);
  const Bytes restarted = Contents(again);
  EXPECT_TRUE(std::equal(cipher.begin(), cipher.begin() + 8, restarted.begin()));
  EXPECT_FALSE(std::equal(cipher.begin() + 8, cipher.begin() + 16, restarted.begin() + 8));

  // The stream's cipher is keyed with the digest's 16 bytes and a zero IV.
  TCVNBlowfish manual;
  manual.Init(key.AsBytes());
  Bytes expected = plain;
  // The two block calls chain: the second uses the result of the first, just as a single Encrypt
  // of the stream does.
  manual.Encrypt(expected, 0);
  manual.Encrypt(expected, 8);
  EXPECT_EQ(cipher, expected);

  // Encrypt left the position at 16, so decryption must be sent back to the first block.
  s.SetPosition(0);
  s.Decrypt(0);
  EXPECT_EQ(Contents(s), plain);
}

}  // namespace
}  // namespace cvn
