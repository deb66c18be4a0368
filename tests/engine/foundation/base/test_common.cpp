/*
 * Checks small base helpers one by one: the handle object, the abort exception, atomic operations,
 * byte comparison, bounded moves and fills, rounding and the text checksum. The tests share no
 * state. Several run a table of cases through one function, with limits and empty input among
 * them.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/base/cvnerror.h"

namespace cvn {
namespace {

TEST(TCVNHandleObject, HandleIsZeroUntilATableSetsIt) {
  TCVNHandleObject object;
  EXPECT_EQ(object.Handle(), 0);
  object.SetHandle(42);
  EXPECT_EQ(object.Handle(), 42);
  const TCVNBaseObject& base = object;
  EXPECT_NE(dynamic_cast<const TCVNHandleObject*>(&base), nullptr);
}

// The engine handler stands first on purpose: if the abort type derived from ECVNException, that
// handler would catch it and fail the test.
TEST(ECVNAbortException, IsNotAnEngineError) {
  try {
    RaiseAbort(u"Invalid backup file");
    FAIL() << "RaiseAbort returned";
  } catch (const ECVNException&) {
    FAIL() << "an abort must not be caught as an engine error";
  } catch (const ECVNAbortException& e) {
    EXPECT_EQ(e.Message(), u"Invalid backup file");
    EXPECT_STREQ(e.what(), "Invalid backup file");
  }
}

// The exchange answers the value found before it, changed or not, while increment and decrement
// answer the new value.
TEST(Interlocked, ExchangeIncrementDecrement) {
  std::atomic<int32_t> target = 5;
  EXPECT_EQ(InterlockedCompareExchangeValue(target, 9, 4), 5);  // comparand differs: unchanged
  EXPECT_EQ(target.load(), 5);
  EXPECT_EQ(InterlockedCompareExchangeValue(target, 9, 5), 5);
  EXPECT_EQ(target.load(), 9);
  EXPECT_EQ(InterlockedIncrementValue(target), 10);
  EXPECT_EQ(InterlockedDecrementValue(target), 9);
  EXPECT_EQ(target.load(), 9);
}

TEST(CompareBytes, UnsignedBytesThenLength) {
  struct Case {
    TCVNBytes a, b;
    int result;
  } cases[] = {
      {{0x61, 0x62}, {0x61, 0x62, 0x63}, -1},  // shorter is smaller
      {{0x61, 0x62, 0x63}, {0x61, 0x62}, 1},
      {{0x80}, {0x7F}, 1},  // unsigned
      {{0x7F}, {0x80}, -1},
      {{0x61, 0x00}, {0x61, 0x00}, 0},
      {{}, {}, 0},
      {{}, {0x00}, -1},
      {{0x01, 0xFF}, {0x02, 0x00}, -1},  // the first difference decides
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareByteArrays(c.a, c.b), c.result);
    EXPECT_EQ(CompareBytes(c.a.data(), BytesLength(c.a), c.b.data(), BytesLength(c.b)), c.result);
  }
  const uint8_t x[] = {1, 2};
  // A negative length counts as zero, so -3 against 0 compares as equal.
  EXPECT_EQ(CompareBytes(x, -3, x, 0), 0);
}

// The count comes before the target index: the first move takes 3 bytes from source index 1 and
// puts them at index 2. A refused move leaves the array as it was, so the range is checked before
// anything is written.
TEST(ByteArrays, MoveAndZeroStayInsideTheArray) {
  const uint8_t source[] = {9, 8, 7, 6};
  TCVNBytes dest(6, 0xEE);
  MoveToBytes(source, 1, dest, 3, 2);
  EXPECT_EQ(dest, (TCVNBytes{0xEE, 0xEE, 8, 7, 6, 0xEE}));
  MoveToBytes(source, 0, dest, 0, 0);  // count 0: nothing
  TCVNBytes empty;
  MoveToBytes(source, 0, empty, 4, 0);  // empty destination: nothing
  EXPECT_TRUE(empty.empty());
  EXPECT_THROW(MoveToBytes(source, 0, dest, 4, 3), std::out_of_range);
  EXPECT_THROW(MoveToBytes(source, 0, dest, 1, -1), std::out_of_range);
  EXPECT_EQ(dest, (TCVNBytes{0xEE, 0xEE, 8, 7, 6, 0xEE}));

  ZeroBytes(dest, 1, 3);
  EXPECT_EQ(dest, (TCVNBytes{0xEE, 0, 0, 0, 6, 0xEE}));
  // A negative count is accepted as nothing to do, whereas index 4 with count 3 would end at 7 in
  // an array of 6 and throws.
  ZeroBytes(dest, 5, -1);
  EXPECT_THROW(ZeroBytes(dest, 4, 3), std::out_of_range);

  TCVNWords words{1, 2, 3};
  ZeroWords(words, 2, 1);
  EXPECT_EQ(words, (TCVNWords{1, 2, 0}));
  EXPECT_THROW(ZeroWords(words, 3, 1), std::out_of_range);

  TCVNLongWords longWords{0xFFFFFFFFu, 2};
  ZeroLongWords(longWords, 0, 2);
  EXPECT_EQ(longWords, (TCVNLongWords{0, 0}));
  TCVNLongWords none;
  // Emptiness is decided before the range, so a count of 5 is no error here.
  ZeroLongWords(none, 0, 5);  // empty array: nothing
  EXPECT_THROW(ZeroLongWords(longWords, -1, 1), std::out_of_range);
}

TEST(RoundUpToMultiple, NextMultipleAboveUnlessAlreadyOne) {
  struct Case {
    int32_t value, multiple, result;
  } cases[] = {
      {257, 256, 512},
      {256, 256, 256},
      {0, 256, 0},
      {1, 8, 8},
      {33, 32, 64},
      {-5, 4, 0},
      {2147483520, 128, 2147483520},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundUpToMultiple(c.value, c.multiple), c.result) << c.value;
  EXPECT_THROW(RoundUpToMultiple(5, 0), std::invalid_argument);
  try {
    // The next multiple of 128 would be 2147483648, one more than a signed 32-bit integer holds.
    // The last table row is the largest multiple that fits.
    RoundUpToMultiple(2147483521, 128);
    ADD_FAILURE() << "no error past 32 bits";
  } catch (const ECVNException& e) {
    EXPECT_EQ(e.ErrorCode(), CVN_ERROR_VALUE);
  }
}

// The empty text gives all ones, where the common CRC-32 gives 0, so these checksums cannot be
// exchanged with those of an ordinary CRC library. U+0161 and U+0061 share the low byte 0x61 and
// differ only in the high one.
TEST(CalculateStringCRC32, OverUtf16LittleEndianBytes) {
  EXPECT_EQ(CalculateStringCRC32(u""), 0xFFFFFFFFu);
  EXPECT_EQ(CalculateStringCRC32(u"abc"), 0x526A854Fu);
  // A character above U+00FF contributes its high byte too.
  EXPECT_NE(CalculateStringCRC32(u"\u0161"), CalculateStringCRC32(u"\u0061"));
  EXPECT_NE(CalculateStringCRC32(u"SELECT 1"), CalculateStringCRC32(u"SELECT 2"));
}

}  // namespace
}  // namespace cvn
