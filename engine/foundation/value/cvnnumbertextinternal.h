#pragma once
// The fast number readers of UTF-16 text, shared by the text forms and the
// getters of text values, which inline them so that reading a Char value's
// number costs one pass over its units and no call. Private to value/.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace cvn::numbertext {

// How a number reader ended: the number, text it refuses, or text that passes
// its character test and still is no value (the raising readers raise for it).
enum class TReadResult { Ok, Refused, NoValue };

// Whether four UTF-16 units loaded into a 64-bit word (the first unit in the
// low bits) are all decimal digits: each below 0x80, and adding 0x46 to it
// stays below 0x80 (at most '9') while adding 0x50 reaches 0x80 (at least
// '0'); no sum carries into the next unit.
constexpr bool AllDigits4(uint64_t units) noexcept {
  constexpr uint64_t kHigh = 0xFF80FF80FF80FF80u, kBit7 = 0x0080008000800080u;
  return (units & kHigh) == 0 && ((units + 0x0046004600460046u) & kBit7) == 0 &&
         ((units + 0x0050005000500050u) & kBit7) == kBit7;
}

// The number that four digit units (AllDigits4) spell: pairs of digits
// first, then the two pairs.
constexpr uint32_t DigitsValue4(uint64_t units) noexcept {
  uint64_t v = units - 0x0030003000300030u;
  v = (v * 10 + (v >> 16)) & 0x0000FFFF0000FFFFu;
  return static_cast<uint32_t>((v * 100 + (v >> 32)) & 0xFFFFu);
}

#if defined(__SSE2__) && defined(__x86_64__)
// Whether the eight UTF-16 units at P are all decimal digits; if so, adds them
// to Acc (Acc x 10^8 + their value). The digits less '0' are at most 9 only
// for digits; pairs, then fours are summed with their place values.
[[gnu::always_inline]] inline bool TakeDigits8(const char16_t* p, uint64_t& acc) noexcept {
  const __m128i digits =
      _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi16(u'0'));
  const __m128i over9 = _mm_subs_epu16(digits, _mm_set1_epi16(9));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(over9, _mm_setzero_si128())) != 0xFFFF) return false;
  const __m128i pairs = _mm_madd_epi16(digits, _mm_set_epi16(1, 10, 1, 10, 1, 10, 1, 10));
  const __m128i fours =
      _mm_madd_epi16(_mm_packs_epi32(pairs, pairs), _mm_set_epi16(1, 100, 1, 100, 1, 100, 1, 100));
  const auto both = static_cast<uint64_t>(_mm_cvtsi128_si64(fours));
  acc = acc * 100000000 + (both & 0xFFFFFFFFu) * 10000 + (both >> 32);
  return true;
}
#endif

// Reads the decimal digits from P on into Acc, each one Acc x 10 + digit
// (eight or four at a time where the units allow it); past 19 digits Acc
// wraps and the caller must not use it. Answers the place of the first unit
// that is no digit. (The last one to three digits go one by one: masking them
// out of a word of four measured slower.)
[[gnu::always_inline]] inline const char16_t* ReadDigits(const char16_t* p, const char16_t* end,
                                                         uint64_t& acc) noexcept {
#if defined(__SSE2__) && defined(__x86_64__)
  while (end - p >= 8 && TakeDigits8(p, acc)) p += 8;
#endif
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 4) {
      uint64_t units;
      std::memcpy(&units, p, sizeof units);
      if (!AllDigits4(units)) break;
      acc = acc * 10000 + DigitsValue4(units);
      p += 4;
    }
  }
  for (; p < end && *p >= u'0' && *p <= u'9'; ++p) acc = acc * 10 + static_cast<uint64_t>(*p - u'0');
  return p;
}

// An optional "-" and decimal digits, nothing else; a number beyond 64 bits is
// NoValue. Value is 0 unless the text is a number.
[[gnu::always_inline]] inline TReadResult ReadLargeIntResult(std::u16string_view text,
                                                             int64_t& value) noexcept {
  value = 0;
  const bool negative = !text.empty() && text.front() == u'-';
  const char16_t* const start = text.data() + (negative ? 1 : 0);
  const char16_t* const end = text.data() + text.size();
  if (start == end) return TReadResult::Refused;
  uint64_t magnitude = 0;
  if (ReadDigits(start, end, magnitude) != end) return TReadResult::Refused;
  // Up to 19 digits stay within 64 bits; a longer text (leading zeros, or a
  // number past 64 bits) is read again with every step checked.
  if (end - start > 19) [[unlikely]] {
    magnitude = 0;
    bool overflow = false;
    for (const char16_t* p = start; p < end && !overflow; ++p)
      overflow = __builtin_mul_overflow(magnitude, 10, &magnitude) ||
                 __builtin_add_overflow(magnitude, static_cast<uint64_t>(*p - u'0'), &magnitude);
    if (overflow) return TReadResult::NoValue;
  }
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  if (magnitude > limit) [[unlikely]]
    return TReadResult::NoValue;
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return TReadResult::Ok;
}

// Reads Text when it is exactly [-] digits [. digits] [E [+|-] digits] with a
// mantissa of at most 19 digits whose value and power of ten make the double
// exact in one multiplication or division (at most 2^53 and 10^22): then that
// one correctly rounded operation is the value. False leaves the text to the
// general reader (Value untouched).
[[gnu::always_inline]] inline bool TryExactFloat(std::u16string_view t, double& value) noexcept {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char16_t* p = t.data();
  const char16_t* const end = p + t.size();
  const bool negative = p < end && *p == u'-';
  if (negative) ++p;
  // Leading zeros count for nothing; the mantissa's digits start after them.
  const char16_t* const first = p;
  while (p < end && *p == u'0') ++p;
  bool anyDigit = p > first;
  uint64_t mantissa = 0;
  const char16_t* significant = p;
  p = ReadDigits(p, end, mantissa);
  anyDigit = anyDigit || p > significant;
  ptrdiff_t mantissaDigits = p - significant;
  ptrdiff_t fractionDigits = 0;
  if (p < end && *p == u'.') {
    const char16_t* const fraction = ++p;
    if (mantissa == 0)
      while (p < end && *p == u'0') ++p;
    significant = p;
    p = ReadDigits(p, end, mantissa);
    fractionDigits = p - fraction;
    mantissaDigits += p - significant;
    anyDigit = anyDigit || p > fraction;
  }
  if (!anyDigit || mantissaDigits > 19) return false;
  int exponent = 0;
  if (p < end && (*p == u'E' || *p == u'e')) {
    ++p;
    bool negativeExponent = false;
    if (p < end && (*p == u'+' || *p == u'-')) negativeExponent = *p++ == u'-';
    if (p == end) return false;
    for (; p < end; ++p) {
      if (*p < u'0' || *p > u'9' || exponent > 10000) return false;
      exponent = exponent * 10 + (*p - u'0');
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (p != end || mantissa > (uint64_t{1} << 53)) return false;
  const ptrdiff_t power = exponent - fractionDigits;
  if (power < -22 || power > 22) return false;
  const auto m = static_cast<double>(mantissa);
  const double v = power >= 0 ? m * kPowers[power] : m / kPowers[-power];
  value = negative ? -v : v;
  return true;
}

}  // namespace cvn::numbertext
