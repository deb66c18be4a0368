/*
 * Checks the numeric helpers against tables of inputs and exact results: wrapping counters,
 * rounding and truncation of doubles and of scaled 64-bit decimals, 64-bit ceiling and floor,
 * trigonometry, and CRC-32. Failures are compared as text through ErrorOf, which turns a raised
 * engine error into its code and message. The rows concentrate on the ends of the integer ranges,
 * on halves that binary doubles cannot hold, and on NaN and infinity.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnnumeric.h"

namespace cvn {
namespace {

// The engine error a call raises: its code and message, or "no error".
template <typename Call>
std::string ErrorOf(Call&& call) {
  // Only engine errors become text. Another exception type escapes and fails the calling test, and
  // a call that returns gives "no error", which then differs from the expected message.
  try {
    call();
  } catch (const ECVNException& e) {
    return std::to_string(e.ErrorCode()) + " " + Utf16ToUtf8(e.ErrorMsg());
  }
  return "no error";
}

constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(MinMax, SignedComparisons) {
  EXPECT_EQ(MinInteger(-1, 1), -1);
  EXPECT_EQ(MaxInteger(-1, 1), 1);
  EXPECT_EQ(MinLargeInt(kMin64, 0), kMin64);
  EXPECT_EQ(MaxLargeInt(kMax64, -1), kMax64);
}

// A sum that fits is stored; one that would leave the 32-bit range in either direction is replaced
// by the addend. So the largest value less 1, plus 5, gives 5, and the smallest value plus -1
// gives -1.
TEST(AddToCounter, WrapsToTheAddendInsteadOfOverflowing) {
  struct Case {
    int32_t counter, value, result;
  } cases[] = {
      {5, 1, 6},          {0, 1, 1},
      {kMax32, 1, 1},     {kMax32 - 1, 1, kMax32},
      {kMax32 - 1, 5, 5},  // the sum would pass the largest value: restart
      {10, -3, 7},        {std::numeric_limits<int32_t>::min(), -1, -1},
  };
  for (const auto& c : cases) {
    int32_t counter = c.counter;
    EXPECT_EQ(AddToCounter(counter, c.value), c.result) << c.counter << " + " << c.value;
    // The counter is changed in place and the same number is returned, so both are checked.
    EXPECT_EQ(counter, c.result);
  }
}

TEST(InterlockedIncCounter, RestartsAfterTheLargestValue) {
  std::atomic<int32_t> counter = kMax32;
  EXPECT_EQ(InterlockedIncCounter(counter, 1), 1);
  EXPECT_EQ(counter.load(), 1);
  EXPECT_EQ(InterlockedIncCounter(counter, 1), 2);
}

TEST(InterlockedIncCounterThreads, TwoThreadsLoseNoIncrement) {
  std::atomic<int32_t> counter = 0;
  auto work = [&] {
    // Two threads with 1000 steps each must reach exactly 2000. If reading and writing back were
    // separate steps, one thread could overwrite the other's increment.
    for (int i = 0; i < 1000; ++i) InterlockedIncCounter(counter, 1);
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter.load(), 2000);
}

TEST(RoundFloat, HalfAwayFromZeroOnTheDoublesExactValue) {
  // Halves count only when the double really holds one. 1.25 and 1.375 are exact in binary and
  // round away from zero, while the double for 2.675 is slightly less than that and gives 2.67.
  // For 0.49999999999999994, adding 0.5 in double arithmetic would already yield 1, so a plain
  // floor(x + 0.5) fails that row.
  struct Case {
    double x;
    int32_t decimals;
    double result;
  } cases[] = {
      {0.0, 3, 0.0},      {2.5, 0, 3.0},
      {-2.5, 0, -3.0},    {-0.5, 0, -1.0},
      {0.5, 0, 1.0},      {0.49999999999999994, 0, 0.0},  // just below a half: no carry from the addition
      {1.005, 2, 1.0},                                    // the double nearest 1.005 lies below it
      {2.675, 2, 2.67},   {1.25, 1, 1.3},
      {-1.25, 1, -1.3},   {1.2345, 3, 1.234},    // below the half as well
      {1.375, 2, 1.38},                          // an exact half
      {-1.375, 2, -1.38}, {123.456, -1, 123.0},  // no negative places: rounds to an integer
      {1e300, 2, 1e300},  {-1e20, 20, -1e20},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundFloat(c.x, c.decimals), c.result) << c.x << " to " << c.decimals;
  // Asking for 25 places gives the same result as asking for 20.
  EXPECT_EQ(RoundFloat(1.0 / 3, 25), RoundFloat(1.0 / 3, 20));
  // NaN equals nothing, itself included, so it needs isnan instead of a comparison.
  EXPECT_TRUE(std::isnan(RoundFloat(kNaN, 2)));
  EXPECT_EQ(RoundFloat(-kInf, 2), -kInf);
}

TEST(TruncateFloat, TowardZeroWithTheDecimalCorrection) {
  // Cutting the scaled double directly would be wrong for 0.29: times 100 it comes out just under
  // 29 and would give 0.28. The correction restores 0.29, yet 1.999 must still be cut to 1.99 and
  // not lifted to 2. Negative place counts act as 0, so -3.7 at -2 gives -3.
  struct Case {
    double x;
    int32_t decimals;
    double result;
  } cases[] = {
      {0.0, 2, 0.0},
      {0.29, 2, 0.29},  // the double lies just below 0.29
      {-0.29, 2, -0.29},
      {1.999, 2, 1.99},
      {-1.999, 2, -1.99},
      {3.7, 0, 3.0},
      {-3.7, 0, -3.0},
      {-3.7, -2, -3.0},
      {1e20, 2, 1e20},  // beyond 2^63 units at that scale: nothing to
                        // cut
      {-1e300, 5, -1e300},
      {1e300, 0, 1e300},
      {123.456789, 4, 123.4567},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TruncateFloat(c.x, c.decimals), c.result) << c.x << " to " << c.decimals;
  EXPECT_EQ(TruncateFloat(2.0 / 3, 25), TruncateFloat(2.0 / 3, 20));
  EXPECT_TRUE(std::isnan(TruncateFloat(kNaN, 2)));
  EXPECT_EQ(TruncateFloat(kInf, 2), kInf);
}

TEST(RoundCurrency, HalfAwayFromZeroOnTheScaledInteger) {
  // Values are decimals times 10000, so the rounding unit is 10000 at 0 places, 100 at 2 and 10 at
  // 3. For example 12350 at 2 places lies halfway between 12300 and 12400 and goes to 12400. Four
  // places or more leave the value alone, and a negative count works as 0.
  struct Case {
    int64_t value;
    int32_t decimals;
    int64_t result;
  } cases[] = {
      {25000, 0, 30000},    // 2.5 -> 3
      {-25000, 0, -30000},  // -2.5 -> -3
      {14999, 0, 10000},   {12345, -1, 10000},
      {12345, 5, 12345},  // no more places than a decimal has
      {12345, 4, 12345},   {12345, 2, 12300},
      {12350, 2, 12400},   {-12350, 2, -12400},
      {12345, 3, 12350},   {-12345, 3, -12350},
      {12344, 3, 12340},   {15360, 2, 15400},  // 1.536 KB -> 1.54
      {0, 2, 0},           {kMin64, 2, -9223372036854775800},
      {kMax64, 4, kMax64},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RoundCurrency(c.value, c.decimals), c.result) << c.value << " to " << c.decimals;
  // A value at the scale already is its own rounding, at the ends of the range too.
  for (const Case& c : {Case{12300, 2, 12300}, Case{-12300, 2, -12300}, Case{-20000, -1, -20000},
                        Case{kMax64 - 7, 3, kMax64 - 7}, Case{kMin64 + 8, 3, kMin64 + 8}})
    EXPECT_EQ(RoundCurrency(c.value, c.decimals), c.result) << c.value << " to " << c.decimals;
  // The largest decimal rounds up past the 64-bit range.
  for (int64_t extreme : {kMax64, kMin64})
    EXPECT_EQ(ErrorOf([extreme] { RoundCurrency(extreme, 0); }),
              "1011 An error occurred with the value Decimal (The value is out of the range of permissible "
              "values for the Decimal type)");
}

TEST(TruncateCurrency, TowardZeroOnTheScaledInteger) {
  // Truncation moves toward zero, so unlike rounding it succeeds at both ends of the range: the
  // largest value at 0 places just loses its last four digits, 5807.
  struct Case {
    int64_t value;
    int32_t decimals;
    int64_t result;
  } cases[] = {
      {12345, 2, 12300},    // 1.2345 -> 1.23
      {-12345, 2, -12300},  // -1.2345 -> -1.23
      {12345, 3, 12340},
      {12399, 1, 12000},
      {19999, 0, 10000},
      {-19999, 0, -10000},
      {-19999, -3, -10000},
      {12345, 4, 12345},
      {12345, 9, 12345},
      {kMax64, 0, 9223372036854770000},
      {kMin64, 0, -9223372036854770000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TruncateCurrency(c.value, c.decimals), c.result) << c.value << " to " << c.decimals;
}

TEST(CeilFloor, SixtyFourBitResultsAndRangeError) {
  // Doubles near 2^62 are at least 512 apart, so the .5 in the last row is gone before the call
  // and both results equal 2^62. The row with -2^63 is the lowest value that fits and must not
  // raise an error.
  struct Case {
    double x;
    int64_t ceil, floor;
  } cases[] = {
      {1.5, 2, 1},
      {-1.5, -1, -2},
      {2.0, 2, 2},
      {-0.0, 0, 0},
      {3e9, 3000000000, 3000000000},  // beyond 32 bits
      {-3.5e9, -3500000000, -3500000000},
      {-9223372036854775808.0, kMin64, kMin64},
      {4611686018427387904.5, 4611686018427387904, 4611686018427387904},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CeilToLargeInt(c.x), c.ceil) << c.x;
    EXPECT_EQ(FloorToLargeInt(c.x), c.floor) << c.x;
  }
  // The first value is 2^63, one more than the largest 64-bit integer. NaN and both infinities
  // have no integer result and must be refused with the same error, in either function.
  for (double bad : {9223372036854775808.0, -1e19, kNaN, kInf, -kInf}) {
    for (auto round : {CeilToLargeInt, FloorToLargeInt})
      EXPECT_EQ(ErrorOf([&] { round(bad); }),
                "1011 An error occurred with the value BigInt (The value is out of the range of permissible "
                "values for the BigInt type)")
          << bad;
  }
}

TEST(Trigonometry, ResultsInRadiansAndDegrees) {
  const double pi = std::numbers::pi;
  EXPECT_DOUBLE_EQ(RadiansToDegrees(pi), 180.0);
  EXPECT_DOUBLE_EQ(DegreesToRadians(180.0), pi);
  EXPECT_DOUBLE_EQ(ArcCosine(-1), pi);
  EXPECT_DOUBLE_EQ(ArcSine(1), pi / 2);
  // The first argument is y and the second x, so (1, -1) lies in the second quadrant and gives
  // three quarters of pi. Swapping them would give a negative angle.
  EXPECT_DOUBLE_EQ(ArcTangent2(1, -1), 3 * pi / 4);
  EXPECT_DOUBLE_EQ(ArcTangent2(0, -1), pi);
  EXPECT_DOUBLE_EQ(ArcTangent2(-1, 0), -pi / 2);
  EXPECT_DOUBLE_EQ(Tangent(pi / 4), 1.0);
  EXPECT_EQ(TangentForCot(0.7), Tangent(0.7));
  EXPECT_DOUBLE_EQ(Logarithm10(1000), 3.0);
  EXPECT_DOUBLE_EQ(RaisePower(2, 10), 1024.0);
  EXPECT_DOUBLE_EQ(RaisePower(2, 0.5), std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(RaisePower(-2, 3), -8.0);
  // A NaN argument passes through as NaN; it does not raise the error that an argument outside the
  // domain does.
  EXPECT_TRUE(std::isnan(ArcCosine(kNaN)));
  EXPECT_TRUE(std::isnan(RaisePower(kNaN, 2)));
}

TEST(Trigonometry, InvalidArgumentsRaiseFloatingPointErrors) {
  // The message tells the cause: no real result is an invalid operation, a pole such as the
  // logarithm of 0 or 0 to the power -1 is a division by zero, and a result too large for a double
  // is an overflow.
  const std::string invalid =
      "1011 An error occurred with the value Float (Invalid floating point operation)";
  const std::string overflow = "1011 An error occurred with the value Float (Floating point overflow)";
  const std::string byZero = "1011 An error occurred with the value Float (Floating point division by zero)";
  EXPECT_EQ(ErrorOf([] { ArcCosine(1.5); }), invalid);
  EXPECT_EQ(ErrorOf([] { ArcSine(-2); }), invalid);
  EXPECT_EQ(ErrorOf([] { Logarithm10(-1); }), invalid);
  // A negative base needs an integer exponent. 1.0 / 3 is not one, so this is invalid, whereas -2
  // to the power 3 above gives -8.
  EXPECT_EQ(ErrorOf([] { RaisePower(-8, 1.0 / 3); }), invalid);
  EXPECT_EQ(ErrorOf([] { Logarithm10(0); }), byZero);
  EXPECT_EQ(ErrorOf([] { RaisePower(0, -1); }), byZero);
  EXPECT_EQ(ErrorOf([] { RaisePower(10, 400); }), overflow);
  EXPECT_EQ(ErrorOf([] { RadiansToDegrees(1e308); }), overflow);
}

TEST(CalculateCRC32, EngineRegisterWithoutFinalComplement) {
  // The register starts at all ones and is returned as it stands, so no bytes at all give
  // 0xFFFFFFFF. Complementing the result would break continuation, where one call's result is the
  // next call's start.
  struct Case {
    const char* bytes;
    uint32_t crc;
  } cases[] = {
      {"", 0xFFFFFFFFu},
      {"abc", 0xCADBBE3Du},
      {"123456789", 0x340BC6D9u},  // complement of the standard check value CBF43926
  };
  for (const auto& c : cases) EXPECT_EQ(CalculateCRC32(c.bytes, std::strlen(c.bytes)), c.crc) << c.bytes;
  // The letters abc as little-endian UTF-16, six bytes: the checksum covers the bytes, so it
  // differs from that of the three-byte text.
  const uint8_t utf16[] = {0x61, 0, 0x62, 0, 0x63, 0};
  EXPECT_EQ(CalculateCRC32(utf16, sizeof utf16), 0x526A854Fu);
  // Continuing from a previous result equals one pass over all the bytes.
  EXPECT_EQ(CalculateCRC32("c", 1, CalculateCRC32("ab", 2)), 0xCADBBE3Du);
  // With no bytes the starting register comes back unchanged.
  EXPECT_EQ(CalculateCRC32("", 0, 0x1234u), 0x1234u);
}

// Long buffers take a faster path than short ones: every length, start and
// starting register gives what the plain bit-by-bit definition gives, and
// a buffer taken in two pieces what it gives in one.
TEST(CalculateCRC32, EveryLengthAndAlignmentMatchesTheDefinition) {
  const auto bitwise = [](const uint8_t* bytes, size_t count, uint32_t crc) {
    for (size_t i = 0; i < count; ++i) {
      crc ^= bytes[i];
      // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial is
      // mixed in only when a 1 is shifted out.
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
  };
  // Must hold the longest length plus the largest start offset, 8960 + 3 bytes.
  std::vector<uint8_t> buffer(9000);
  // A fixed seed gives the same bytes on each run, so a failing length can be repeated.
  uint32_t seed = 12345;
  for (uint8_t& byte : buffer) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(seed >> 16);
  }
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  // Beyond the full sweep to 200, these fall on and beside powers of two and at large sizes, where
  // a block-wise path changes over to its remainder.
  for (size_t n : {255, 256, 257, 1023, 4096, 4108, 8191, 8960}) lengths.push_back(n);
  for (size_t length : lengths)
    for (size_t start = 0; start < 4; ++start)
      for (uint32_t initial : {0xFFFFFFFFu, 0u, 0x89ABCDEFu})
        ASSERT_EQ(CalculateCRC32(buffer.data() + start, length, initial),
                  bitwise(buffer.data() + start, length, initial))
            << length << " bytes from " << start;
  // The first piece's result is the second piece's starting register. Splits of 1 and 15 also
  // leave the second piece starting at an odd offset.
  for (size_t split : {1, 15, 64, 100, 4096})
    EXPECT_EQ(CalculateCRC32(buffer.data() + split, 5000 - split, CalculateCRC32(buffer.data(), split)),
              CalculateCRC32(buffer.data(), 5000))
        << split;
}

}  // namespace
}  // namespace cvn
