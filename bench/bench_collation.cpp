// Comparison of 16-character names: the binary rules of locale 0 against ICU
// collations, equal names (the full length is read) and names differing early.
// Side by side with ICU's own ucol_strcoll at the strength that sees what the
// collation keeps: guest names compared with their neighbours, with their
// upper-case forms (equal ignoring case, so the whole text is read) and with
// themselves.

#include <benchmark/benchmark.h>
#include <unicode/ucol.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/support/cvnbenchdata.h"
#include "bench/support/cvnbenchpair.h"
#include "engine/foundation/text/cvncollation.h"

namespace {

using namespace cvn;

using TNamePairs = std::vector<std::pair<std::u16string, std::u16string>>;

// Each name against three others (different names, as most comparisons of a
// sort or a search meet), or against its upper-case form and itself (equal
// names, which every step of the comparison must read whole).
std::shared_ptr<const TNamePairs> NamePairs(const std::vector<std::u16string>& names, bool equal) {
  auto pairs = std::make_shared<TNamePairs>();
  const size_t n = names.size();
  for (size_t i = 0; i < n; ++i) {
    if (equal) {
      pairs->emplace_back(names[i], LocaleUpperCase(1033, names[i]));
      pairs->emplace_back(names[i], names[i]);
    } else {
      for (size_t step : {1, 17, 100}) pairs->emplace_back(names[i], names[(i + step) % n]);
    }
  }
  return pairs;
}

void AddComparePair(const char* path, int32_t collation, UColAttributeValue strength,
                    const std::vector<std::u16string>& names, bool equal, double goal) {
  const auto pairs = NamePairs(names, equal);
  UErrorCode status = U_ZERO_ERROR;
  // Shared by the check and the timed loop of one thread; never freed.
  UCollator* icu = ucol_open("en_US", &status);
  ucol_setStrength(icu, strength);
  auto icuCompare = [icu](const std::u16string& a, const std::u16string& b) {
    const UCollationResult r =
        ucol_strcoll(icu, a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()));
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
  };
  bench::AddPair({path, strength == UCOL_SECONDARY ? "ucol_strcoll secondary" : "ucol_strcoll tertiary", goal,
                  [=] {
                    for (const auto& [a, b] : *pairs)
                      if (CompareWithCollation(collation, a, b) != icuCompare(a, b))
                        return "results differ for " + std::to_string(&a - &pairs->front().first);
                    return std::string();
                  },
                  [=](benchmark::State& state) {
                    for (auto _ : state)
                      for (const auto& [a, b] : *pairs)
                        benchmark::DoNotOptimize(CompareWithCollation(collation, a, b));
                  },
                  [=](benchmark::State& state) {
                    for (auto _ : state)
                      for (const auto& [a, b] : *pairs) benchmark::DoNotOptimize(icuCompare(a, b));
                  }});
}

[[maybe_unused]] const bool kPairs = [] {
  constexpr int32_t enu = 1033, enuCI = 1033 | (1 << CollationIgnoreCaseBit);
  AddComparePair("compare ENU_CI: accented names", enuCI, UCOL_SECONDARY, bench::AccentedGuestNames(), false,
                 1.3);
  AddComparePair("compare ENU_CI: accented names, equal", enuCI, UCOL_SECONDARY, bench::AccentedGuestNames(),
                 true, 0);
  AddComparePair("compare ENU_CI: ASCII names", enuCI, UCOL_SECONDARY, bench::GuestNames(), false, 0);
  AddComparePair("compare ENU_CI: ASCII names, equal", enuCI, UCOL_SECONDARY, bench::GuestNames(), true, 0);
  AddComparePair("compare ENU: ASCII names", enu, UCOL_TERTIARY, bench::GuestNames(), false, 0);
  AddComparePair("compare ENU: accented names", enu, UCOL_TERTIARY, bench::AccentedGuestNames(), false, 0);
  return true;
}();

constexpr int32_t kCI = 1 << CollationIgnoreCaseBit;
constexpr int32_t kAI = 1 << CollationIgnoreAccentBit;

// Pairs of 16-character names that are equal ignoring case; with Accents
// every fourth letter is a Latin-1 letter (a slower path for ICU).
std::vector<std::pair<std::u16string, std::u16string>> EqualNames(bool accents = false) {
  static const std::u16string latin1 = u"\u00E0\u00E9\u00F6\u00FC\u00E7\u00F1";
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> letter(0, 25), upper(0, 1), accented(0, 5);
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  for (int i = 0; i < 256; ++i) {
    std::u16string a, b;
    for (int k = 0; k < 16; ++k) {
      const char16_t c = accents && k % 4 == 3 ? latin1[static_cast<size_t>(accented(rng))]
                                               : static_cast<char16_t>(u'a' + letter(rng));
      a.push_back(c);
      b.push_back(upper(rng) ? static_cast<char16_t>(c - 32) : c);
    }
    pairs.emplace_back(a, b);
  }
  return pairs;
}

void Compare(benchmark::State& state, int32_t collation, bool accents = false) {
  const auto pairs = EqualNames(accents);
  size_t i = 0;
  for (auto _ : state) {
    const auto& p = pairs[i++ & 255];
    benchmark::DoNotOptimize(CompareWithCollation(collation, p.first, p.second));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Binary_CI(benchmark::State& s) { Compare(s, kCI); }
void BM_Binary_Exact(benchmark::State& s) { Compare(s, 0); }
void BM_SameTextIgnoreCase(benchmark::State& state) {
  const auto pairs = EqualNames();
  size_t i = 0;
  for (auto _ : state) {
    const auto& p = pairs[i++ & 255];
    benchmark::DoNotOptimize(SameTextIgnoreCase(p.first, p.second));
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_ICU_ENU(benchmark::State& s) { Compare(s, 1033); }
void BM_ICU_ENU_CI(benchmark::State& s) { Compare(s, 1033 | kCI); }
void BM_ICU_ENU_CI_AI(benchmark::State& s) { Compare(s, 1033 | kCI | kAI); }
void BM_ICU_ENU_AI(benchmark::State& s) { Compare(s, 1033 | kAI); }
void BM_ICU_DEU_CI(benchmark::State& s) { Compare(s, 1031 | kCI); }
void BM_ICU_JPN_CI(benchmark::State& s) { Compare(s, 1041 | kCI); }
void BM_Binary_CI_Latin1(benchmark::State& s) { Compare(s, kCI, true); }
void BM_ICU_DEU_Latin1(benchmark::State& s) { Compare(s, 1031, true); }
void BM_ICU_DEU_CI_Latin1(benchmark::State& s) { Compare(s, 1031 | kCI, true); }
void BM_ICU_DEU_CI_AI_Latin1(benchmark::State& s) { Compare(s, 1031 | kCI | kAI, true); }

BENCHMARK(BM_Binary_Exact);
BENCHMARK(BM_Binary_CI);
BENCHMARK(BM_SameTextIgnoreCase);
BENCHMARK(BM_ICU_ENU);
BENCHMARK(BM_ICU_ENU_CI);
BENCHMARK(BM_ICU_ENU_AI);
BENCHMARK(BM_ICU_ENU_CI_AI);
BENCHMARK(BM_ICU_DEU_CI);
BENCHMARK(BM_ICU_JPN_CI);
BENCHMARK(BM_Binary_CI_Latin1);
BENCHMARK(BM_ICU_DEU_Latin1);
BENCHMARK(BM_ICU_DEU_CI_Latin1);
BENCHMARK(BM_ICU_DEU_CI_AI_Latin1);
BENCHMARK(BM_ICU_ENU_CI)->Threads(4);

}  // namespace
