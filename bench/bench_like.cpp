// LIKE, CONTAINS and "*" mask matching speed.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/foundation/text/cvnsqlscan.h"

namespace {

constexpr int32_t kBinary = 0;
constexpr int32_t kBinaryIgnoreCase = 1 << 20;
constexpr int32_t kEnglishIgnoreCaseAccent = 1033 | (1 << 20) | (1 << 21);

const std::u16string kGuestName = u"Montgomery-Whitfield, Alexandra";

void BM_LikePrefix(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(cvn::MatchLikePattern(kBinary, kGuestName, u"Montgomery%", u'%', u'_', 0));
}
BENCHMARK(BM_LikePrefix);

void BM_LikeInfix(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(cvn::MatchLikePattern(kBinary, kGuestName, u"%Alex%", u'%', u'_', 0));
}
BENCHMARK(BM_LikeInfix);

void BM_LikeInfixIgnoreCase(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(cvn::MatchLikePattern(kBinaryIgnoreCase, kGuestName, u"%alex%", u'%', u'_', 0));
}
BENCHMARK(BM_LikeInfixIgnoreCase);

void BM_LikeInfixLocale(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(
        cvn::MatchLikePattern(kEnglishIgnoreCaseAccent, kGuestName, u"%alex%", u'%', u'_', 0));
}
BENCHMARK(BM_LikeInfixLocale);

void BM_LikeMixedWildcards(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(cvn::MatchLikePattern(kBinary, kGuestName, u"M_nt%W%f_eld,%a", u'%', u'_', 0));
}
BENCHMARK(BM_LikeMixedWildcards);

// Worst case of the backtracking walk: many wildcards and no match, over a
// text of the given length.
void BM_LikeBacktrackNoMatch(benchmark::State& state) {
  const std::u16string text(static_cast<std::size_t>(state.range(0)), u'a');
  for (auto _ : state)
    benchmark::DoNotOptimize(cvn::MatchLikePattern(kBinary, text, u"%a%a%a%b", u'%', u'_', 0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LikeBacktrackNoMatch)->RangeMultiplier(4)->Range(64, 4096)->Complexity();

void BM_ContainsWord(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(
        cvn::MatchLikePattern(kBinaryIgnoreCase, u"reservation", u"reserv*", u'*', 0, 0));
}
BENCHMARK(BM_ContainsWord);

void BM_WildcardAddress(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(cvn::MatchWildcardPattern(u"192.168.100.254", u"192.168.*", 0, false));
}
BENCHMARK(BM_WildcardAddress);

void BM_WildcardFileName(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(cvn::MatchWildcardPattern(u"LodgewiseGuests.idx", u"*guest*.IDX", 0, false));
}
BENCHMARK(BM_WildcardFileName);

}  // namespace
