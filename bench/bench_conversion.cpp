// Conversions between numbers and text side by side with the C++ library's
// std::from_chars and std::to_chars: the text-form readers and writers of the
// engine, and the getters of a Char value holding the number's text. The
// inputs are 256 numbers of every magnitude, as the engine writes them.

#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/support/cvnbenchpair.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/value/cvntextform.h"
#include "engine/foundation/value/cvnvaluestore.h"

namespace {

using namespace cvn;

// Parallel arrays: index i means the same number in the numeric vector, in its UTF-16 and 8-bit
// texts and in its Char value. The read pairs rely on this, as both sides look up their input by
// that index alone.
struct TNumbers {
  std::vector<int64_t> Integers;
  std::vector<double> Doubles;
  std::vector<std::u16string> IntegerTexts, DoubleTexts;
  std::vector<std::string> IntegerTexts8, DoubleTexts8;
  // Char values holding the texts.
  std::vector<std::unique_ptr<TCVNContainedValue>> IntegerValues, DoubleValues;
};

std::unique_ptr<TCVNContainedValue> CharValue(const std::u16string& text) {
  auto value = std::make_unique<TCVNContainedValue>(csUnicode);
  value->SetDataType(CVN_TYPE_CHAR);
  value->SetAsString(text);
  return value;
}

// Built once, on the first call, and kept until the program exits. The benchmark closures hold
// pointers and references into it, so it must outlive their registration.
const TNumbers& Numbers() {
  static const TNumbers numbers = [] {
    TNumbers n;
    std::mt19937_64 random(7);
    for (int i = 0; i < 256; ++i) {
      // Gives 1 to 19 digits: i = 0 allows one digit, i = 18 allows nineteen, i = 19 starts again
      // at one. The largest divisor, 10^19, still fits in uint64_t, whose limit is about 1.8 *
      // 10^19.
      const int digits = 1 + i % 19;
      int64_t v = static_cast<int64_t>(random() % static_cast<uint64_t>(std::pow(10.0, digits)));
      if (i % 3 == 0) v = -v;
      n.Integers.push_back(v);
      // The shift leaves 53 random bits, which a double holds exactly. The exponent runs from -60
      // to -21, so magnitudes stay below 2^-7 for i = 0 and below 2^32 for i = 39; odd i are
      // negative.
      const double d = std::ldexp(static_cast<double>(random() >> 11), (i % 40) - 60) * (i % 2 ? -1 : 1);
      // The engine's own text keeps 15 digits; both sides read that text.
      n.Doubles.push_back(std::stod(Utf16ToUtf8(FloatToSQL(d))));
    }
    // Order matters from here on: the texts come from the finished numbers, and the 8-bit forms
    // and Char values from those texts.
    for (int64_t v : n.Integers) n.IntegerTexts.push_back(LargeIntToString(v));
    for (double d : n.Doubles) n.DoubleTexts.push_back(FloatToSQL(d));
    for (const auto& t : n.IntegerTexts) n.IntegerTexts8.push_back(Utf16ToUtf8(t));
    for (const auto& t : n.DoubleTexts) n.DoubleTexts8.push_back(Utf16ToUtf8(t));
    for (const auto& t : n.IntegerTexts) n.IntegerValues.push_back(CharValue(t));
    for (const auto& t : n.DoubleTexts) n.DoubleValues.push_back(CharValue(t));
    return n;
  }();
  return numbers;
}

template <typename T>
T FromChars(const std::string& text) {
  T v{};
  // On text it can't read or that is out of range, from_chars leaves v untouched, so the result is
  // 0.
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

// Reading: Ours(i) and the peer's from_chars of text i must give the same number.
template <typename T, typename Ours>
void AddReadPair(const char* path, const std::vector<std::string>* texts, Ours ours) {
  // The closures copy the texts pointer and the reader, as they run after this function has
  // returned; the vector pointed to must still exist then.
  bench::AddPair({path, "std::from_chars", 1.5,
                  [=] {
                    // Exact equality, for doubles too: both readers must round to the same value,
                    // with no tolerance.
                    for (size_t i = 0; i < texts->size(); ++i)
                      if (!(ours(i) == FromChars<T>((*texts)[i]))) return "differs at " + (*texts)[i];
                    return std::string();
                  },
                  [=](benchmark::State& state) {
                    // One iteration converts the whole set, here and on the peer's side, so the
                    // two times cover equal work.
                    for (auto _ : state)
                      for (size_t i = 0; i < texts->size(); ++i) benchmark::DoNotOptimize(ours(i));
                  },
                  [=](benchmark::State& state) {
                    for (auto _ : state)
                      for (const auto& text : *texts) benchmark::DoNotOptimize(FromChars<T>(text));
                  }});
}

// Registration happens as a side effect of initializing this constant; its value carries no
// information.
[[maybe_unused]] const bool kPairs = [] {
  // Capturing this reference by reference binds the closures to the static object itself, so they
  // stay valid once this lambda ends. A local copy of the numbers would leave them dangling.
  const TNumbers& n = Numbers();
  AddReadPair<int64_t>("text -> int64: TryStringToLargeInt", &n.IntegerTexts8, [&n](size_t i) {
    int64_t v = 0;
    TryStringToLargeInt(n.IntegerTexts[i], v);
    return v;
  });
  AddReadPair<double>("text -> double: TryStringToFloat", &n.DoubleTexts8, [&n](size_t i) {
    double v = 0;
    TryStringToFloat(n.DoubleTexts[i], v);
    return v;
  });
  AddReadPair<int64_t>("text -> int64: Char value AsLargeInt", &n.IntegerTexts8,
                       [&n](size_t i) { return n.IntegerValues[i]->AsLargeInt(); });
  AddReadPair<double>("text -> double: Char value AsDouble", &n.DoubleTexts8,
                      [&n](size_t i) { return n.DoubleValues[i]->AsDouble(); });

  bench::AddPair({"int64 -> text: WriteLargeIntText", "std::to_chars", 1.5,
                  [&n] {
                    for (size_t i = 0; i < n.Integers.size(); ++i) {
                      // The longest int64_t text, "-9223372036854775808", takes 20 characters.
                      // to_chars adds no terminator, so the text ends at r.ptr.
                      char buffer[24];
                      const auto r = std::to_chars(buffer, buffer + sizeof buffer, n.Integers[i]);
                      if (Utf16ToUtf8(LargeIntToString(n.Integers[i])) != std::string(buffer, r.ptr))
                        return "differs at " + std::string(buffer, r.ptr);
                    }
                    return std::string();
                  },
                  [&n](benchmark::State& state) {
                    for (auto _ : state)
                      for (int64_t v : n.Integers) {
                        char16_t buffer[NumberTextCapacity];
                        benchmark::DoNotOptimize(WriteLargeIntText(v, buffer));
                        benchmark::ClobberMemory();
                      }
                  },
                  [&n](benchmark::State& state) {
                    for (auto _ : state)
                      for (int64_t v : n.Integers) {
                        char buffer[24];
                        benchmark::DoNotOptimize(std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
                        // The pointer handed over above exposes the buffer's address; this barrier
                        // then keeps the compiler from dropping the digits written there as
                        // unread.
                        benchmark::ClobberMemory();
                      }
                  }});
  // The peer writes the same 15 significant digits; the texts differ in form
  // (the engine writes "E" and no "+"), so the check reads both back.
  bench::AddPair(
      {"double -> text: WriteFloatText", "std::to_chars (15 digits)", 1.5,
       [&n] {
         for (double d : n.Doubles) {
           char buffer[32];
           // The inputs were read from texts of 15 digits, and a double preserves that many, so
           // this precision loses nothing.
           const auto r = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::general, 15);
           // from_chars takes either case of the exponent letter and an optional minus sign, and a
           // written plus is accepted in the exponent as well: "2E5" and "2e+05" both read as
           // 200000.
           if (FromChars<double>(Utf16ToUtf8(FloatToSQL(d))) != FromChars<double>(std::string(buffer, r.ptr)))
             return "differs at " + std::string(buffer, r.ptr);
         }
         return std::string();
       },
       [&n](benchmark::State& state) {
         for (auto _ : state)
           for (double d : n.Doubles) {
             char16_t buffer[NumberTextCapacity];
             benchmark::DoNotOptimize(WriteFloatText(d, buffer));
             benchmark::ClobberMemory();
           }
       },
       [&n](benchmark::State& state) {
         for (auto _ : state)
           for (double d : n.Doubles) {
             char buffer[32];
             benchmark::DoNotOptimize(
                 std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::general, 15).ptr);
             benchmark::ClobberMemory();
           }
       }});
  return true;
}();

}  // namespace
