#pragma once
// The engine's small numeric helpers: minimum and maximum, the wrapping
// counters behind IDs and version numbers, the trigonometric and logarithmic
// functions behind the SQL numeric functions, rounding and truncation to a
// number of decimals (ROUND, TRUNCATE, decimal values, size texts) and the
// engine's CRC-32.
//
// Floating-point work is done in long double (80-bit extended on x86) and
// returned as double. A decimal is a 64-bit integer scaled by 10000.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace cvn {

constexpr int32_t MinInteger(int32_t a, int32_t b) noexcept { return a < b ? a : b; }
constexpr int32_t MaxInteger(int32_t a, int32_t b) noexcept { return a > b ? a : b; }
constexpr int64_t MinLargeInt(int64_t a, int64_t b) noexcept { return a < b ? a : b; }
constexpr int64_t MaxLargeInt(int64_t a, int64_t b) noexcept { return a > b ? a : b; }

// ---- Counters ---------------------------------------------------------------------
// Both counters wrap: after the largest 32-bit value they start again. They
// cannot know which values are still in use, so a caller that hands the value
// out as an ID (object IDs, row IDs, filter numbers, handles) must check that no
// live object holds it and advance again when one does.

// Counter := counter + value, or value when the sum would pass 2,147,483,647 (so
// a counter advanced by 1 goes from the largest value to 1). Not atomic: the
// caller holds the lock of the object whose counter it advances.
int32_t AddToCounter(int32_t& counter, int32_t value) noexcept;

// Lock-free increment of a counter shared by threads: the new value is
// restartValue when the counter holds 2,147,483,647, else the counter + 1.
// Returns the new value.
int32_t InterlockedIncCounter(std::atomic<int32_t>& counter, int32_t restartValue) noexcept;

// ---- Trigonometry and logarithms -------------------------------------------------
// An argument outside a function's domain ("Invalid floating point
// operation") and a finite argument whose result is infinite ("Floating point
// overflow", "Floating point division by zero") raise error 1011 about the
// FLOAT value. A NaN argument gives NaN.

double ArcCosine(double x);
double ArcSine(double x);
// The angle of the point (x, y) in radians, -pi..pi.
double ArcTangent2(double y, double x);
double Tangent(double x);
// The same as Tangent: the entry the evaluator's COT function calls.
double TangentForCot(double x);
double RadiansToDegrees(double x);
double DegreesToRadians(double x);
double Logarithm10(double x);
double RaisePower(double base, double exponent);

// The smallest integer not below x / the largest not above x. A result outside
// the 64-bit range, or a NaN or infinite x, raises error 1011 (out of range).
int64_t CeilToLargeInt(double x);
int64_t FloorToLargeInt(double x);

// ---- Rounding and truncation -------------------------------------------------------

// x truncated toward zero to `decimals` places (at most 20). A tiny correction
// lets a double stored just below its decimal text truncate to that text
// (0.29 to 2 places stays 0.29).
double TruncateFloat(double x, int32_t decimals) noexcept;
// x rounded half away from zero to `decimals` places (at most 20); decimals <= 0
// rounds to an integer. The double's exact value decides (1.005 is just below).
double RoundFloat(double x, int32_t decimals) noexcept;

// A decimal (scaled by 10000) truncated toward zero to `decimals` places;
// decimals of 4 or more leave it unchanged, decimals <= 0 truncate to an integer.
int64_t TruncateCurrency(int64_t value, int32_t decimals) noexcept;
// A decimal rounded half away from zero to `decimals` places; decimals of 4 or
// more leave it unchanged. A result beyond the 64-bit range raises error 1011
// (out of range).
int64_t RoundCurrency(int64_t value, int32_t decimals);

// ---- CRC-32 --------------------------------------------------------------------------
// The engine's CRC-32: the IEEE 802.3 (zlib) CRC whose register starts at
// 0xFFFFFFFF and is returned without the final complement, so it is the
// complement of the common checksum. An empty range gives 0xFFFFFFFF. Passing a
// previous result as `crc` continues the computation over further bytes.
inline constexpr uint32_t CVN_CRC32_INITIAL = 0xFFFFFFFFu;
uint32_t CalculateCRC32(const void* buffer, size_t count, uint32_t crc = CVN_CRC32_INITIAL) noexcept;

}  // namespace cvn
