#include "engine/foundation/base/cvnnumeric.h"

#include <zlib.h>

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
  const __int128 step = kCurrencySteps[decimals <= 0 ? 0 : decimals];
  const __int128 half = step / 2;
  const __int128 v = value;
  const __int128 rounded = (value > 0 ? (v + half) / step : (v - half) / step) * step;
  if (rounded > std::numeric_limits<int64_t>::max() || rounded < std::numeric_limits<int64_t>::min())
    RaiseValueRangeError(DataTypeName(CVN_TYPE_DECIMAL, CVN_SUBTYPE_NONE));
  return static_cast<int64_t>(rounded);
}

uint32_t CalculateCRC32(const void* buffer, size_t count, uint32_t crc) noexcept {
  if (count == 0) return crc;
  // zlib keeps the complemented register between calls.
  const uLong standard = crc32_z(crc ^ 0xFFFFFFFFu, static_cast<const Bytef*>(buffer), count);
  return static_cast<uint32_t>(standard) ^ 0xFFFFFFFFu;
}

}  // namespace cvn
