#include "engine/foundation/base/cvnnumeric.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <thread>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvntype.h"

namespace cvn {

namespace {

constexpr int32_t kMaxCounter = std::numeric_limits<int32_t>::max();
constexpr int32_t kMaxFloatDecimals = 20;
constexpr long double kTwoPow63 = 9223372036854775808.0L;

[[noreturn]] void RaiseFloatError(std::u16string_view reason) {
  RaiseValueError(DataTypeName(CVN_TYPE_FLOAT, CVN_SUBTYPE_NONE), reason);
}

// Reports a floating-point fault the way the evaluator expects: an invalid
// operation or an overflow, only when the arguments themselves were numbers.
double CheckedResult(long double result, std::initializer_list<double> args) {
  bool argsFinite = true;
  for (double a : args) {
    if (std::isnan(a)) return std::numeric_limits<double>::quiet_NaN();
    argsFinite = argsFinite && std::isfinite(a);
  }
  const double r = static_cast<double>(result);
  if (std::isnan(r)) RaiseFloatError(u"Invalid floating point operation");
  if (std::isinf(r) && argsFinite) RaiseFloatError(u"Floating point overflow");
  return r;
}

long double PowerOfTen(int32_t decimals) {
  long double p = 1.0L;
  for (int32_t i = 0; i < decimals; ++i) p *= 10.0L;  // exact in extended precision up to 10^27
  return p;
}

int64_t CheckedLargeInt(long double value) {
  if (std::isnan(value) || value < -kTwoPow63 || value >= kTwoPow63)
    RaiseValueRangeError(DataTypeName(CVN_TYPE_BIGINT, CVN_SUBTYPE_NONE));
  return static_cast<int64_t>(value);
}

constexpr int64_t kCurrencySteps[] = {10000, 1000, 100, 10};  // 10^(4 - decimals)

}  // namespace

int32_t AddToCounter(int32_t& counter, int32_t value) noexcept {
  const int64_t next = int64_t{counter} + value;
  // The sum passing the largest value (or, for a negative value, the smallest)
  // restarts the counter rather than overflowing into foreign values.
  if (counter == kMaxCounter || next > kMaxCounter || next < std::numeric_limits<int32_t>::min())
    counter = value;
  else
    counter = static_cast<int32_t>(next);
  return counter;
}

int32_t InterlockedIncCounter(std::atomic<int32_t>& counter, int32_t restartValue) noexcept {
  for (;;) {
    const int32_t current = counter.load();
    const int32_t next = current == kMaxCounter ? restartValue : current + 1;
    const bool exchanged = InterlockedCompareExchangeValue(counter, next, current) == current;
    // Give up the time slice after every attempt so a contended counter lets
    // its other users through.
    std::this_thread::yield();
    if (exchanged) return next;
  }
}

double ArcCosine(double x) { return CheckedResult(std::acos(static_cast<long double>(x)), {x}); }
double ArcSine(double x) { return CheckedResult(std::asin(static_cast<long double>(x)), {x}); }
double ArcTangent2(double y, double x) {
  return CheckedResult(std::atan2(static_cast<long double>(y), static_cast<long double>(x)), {y, x});
}
double Tangent(double x) { return CheckedResult(std::tan(static_cast<long double>(x)), {x}); }
double TangentForCot(double x) { return Tangent(x); }
double RadiansToDegrees(double x) { return CheckedResult(x * 57.29577951308232L, {x}); }
double DegreesToRadians(double x) { return CheckedResult(x * 0.017453292519943295L, {x}); }

double Logarithm10(double x) {
  if (x == 0) RaiseFloatError(u"Floating point division by zero");
  return CheckedResult(std::log10(static_cast<long double>(x)), {x});
}

double RaisePower(double base, double exponent) {
  if (base == 0 && exponent < 0) RaiseFloatError(u"Floating point division by zero");
  return CheckedResult(std::pow(static_cast<long double>(base), static_cast<long double>(exponent)),
                       {base, exponent});
}

int64_t CeilToLargeInt(double x) { return CheckedLargeInt(std::ceil(static_cast<long double>(x))); }
int64_t FloorToLargeInt(double x) { return CheckedLargeInt(std::floor(static_cast<long double>(x))); }

double TruncateFloat(double x, int32_t decimals) noexcept {
  if (x == 0) return 0;
  if (!std::isfinite(x)) return x;
  if (decimals > kMaxFloatDecimals) decimals = kMaxFloatDecimals;
  if (decimals <= 0) return std::trunc(x);
  const long double p = PowerOfTen(decimals);
  const long double magnitude = std::fabs(static_cast<long double>(x));
  const long double e = std::max(1e-16L, magnitude * 1e-16L);
  const long double scaled = x > 0 ? p * (x + e) : p * (x - e);
  // At 2^63 units and beyond, x (53-bit mantissa) has no digits past `decimals`.
  if (std::fabs(scaled) >= kTwoPow63) return x;
  return static_cast<double>(static_cast<long double>(static_cast<int64_t>(scaled)) / p);
}

double RoundFloat(double x, int32_t decimals) noexcept {
  if (x == 0) return 0;
  if (!std::isfinite(x)) return x;
  if (decimals > kMaxFloatDecimals) decimals = kMaxFloatDecimals;
  const long double lx = x;
  if (decimals <= 0) return static_cast<double>(x > 0 ? std::trunc(lx + 0.5L) : std::trunc(lx - 0.5L));
  const long double p = PowerOfTen(decimals);
  const long double rounded = x > 0 ? std::trunc(lx * p + 0.5L) : std::trunc(lx * p - 0.5L);
  return static_cast<double>(rounded / p);
}

// The decimal steps work on the integer itself: keeping `decimals` of the four
// places is whole multiples of 10^(4 - decimals), exact for every 64-bit value.
int64_t TruncateCurrency(int64_t value, int32_t decimals) noexcept {
  if (value == 0 || decimals >= 4) return value;
  const int64_t step = kCurrencySteps[decimals <= 0 ? 0 : decimals];
  return value / step * step;
}

int64_t RoundCurrency(int64_t value, int32_t decimals) {
  if (value == 0 || decimals >= 4) return value;
  // A value at the scale already (a column's value copied into a column of
  // its scale) is its own rounding: one 64-bit remainder, not the wide
  // division below.
  if (value % kCurrencySteps[decimals <= 0 ? 0 : decimals] == 0) return value;
  const __int128 step = kCurrencySteps[decimals <= 0 ? 0 : decimals];
  const __int128 half = step / 2;
  const __int128 v = value;
  const __int128 rounded = (value > 0 ? (v + half) / step : (v - half) / step) * step;
  if (rounded > std::numeric_limits<int64_t>::max() || rounded < std::numeric_limits<int64_t>::min())
    RaiseValueRangeError(DataTypeName(CVN_TYPE_DECIMAL, CVN_SUBTYPE_NONE));
  return static_cast<int64_t>(rounded);
}

namespace {

#if defined(__x86_64__)

// The CRC-32 register (reflected, not complemented: the engine's own form)
// carried over count bytes, count a multiple of 16 and at least 64, by
// folding 128-bit lanes with carry-less multiplication and a final Barrett
// reduction; the constants are the powers of x modulo the zlib polynomial,
// bit-reflected. Gives exactly what the table walk gives, many times
// faster: the rollback journal checks every block image it keeps.
__attribute__((target("sse4.1,pclmul"))) uint32_t FoldCRC32(const uint8_t* buffer, size_t count,
                                                            uint32_t crc) noexcept {
  alignas(16) static const uint64_t k1k2[2] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const uint64_t k3k4[2] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const uint64_t k5k0[2] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const uint64_t poly[2] = {0x01db710641, 0x01f7011641};
  const auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };

  __m128i x1 = load(buffer);
  __m128i x2 = load(buffer + 16);
  __m128i x3 = load(buffer + 32);
  __m128i x4 = load(buffer + 48);
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int32_t>(crc)));
  __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  buffer += 64;
  count -= 64;
  // Four lanes folded 64 bytes at a time.
  while (count >= 64) {
    const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    const __m128i x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
    const __m128i x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
    const __m128i x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
    x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
    x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), load(buffer));
    x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), load(buffer + 16));
    x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), load(buffer + 32));
    x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), load(buffer + 48));
    buffer += 64;
    count -= 64;
  }
  // The four lanes into one.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  for (const __m128i next : {x2, x3, x4}) {
    const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, next), x5);
  }
  // Then 16 bytes at a time.
  while (count >= 16) {
    const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, load(buffer)), x5);
    buffer += 16;
    count -= 16;
  }
  // 128 bits to 64.
  x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
  x3 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_srli_si128(x1, 8);
  x1 = _mm_xor_si128(x1, x2);
  x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, x3);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  // Barrett reduction to 32 bits.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2 = _mm_and_si128(x1, x3);
  x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
  x2 = _mm_and_si128(x2, x3);
  x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool CanFoldCRC32() noexcept {
  static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return supported;
}

#endif

}  // namespace

uint32_t CalculateCRC32(const void* buffer, size_t count, uint32_t crc) noexcept {
  if (count == 0) return crc;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
#if defined(__x86_64__)
  if (count >= 64 && CanFoldCRC32()) {
    const size_t folded = count & ~size_t{15};
    crc = FoldCRC32(bytes, folded, crc);
    bytes += folded;
    count -= folded;
    if (count == 0) return crc;
  }
#endif
  // zlib keeps the complemented register between calls.
  const uLong standard = crc32_z(crc ^ 0xFFFFFFFFu, bytes, count);
  return static_cast<uint32_t>(standard) ^ 0xFFFFFFFFu;
}

}  // namespace cvn
