// LIKE, CONTAINS and "*" mask matching speed; LIKE side by side with
// sqlite3_strlike over 256 guest names, under the binary rules and under the
// English case-insensitive collation.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/support/cvnbenchdata.h"
#include "bench/support/cvnbenchpair.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvnsqlscan.h"

namespace {

// Every name against one pattern, kept split (its collation resolved) as a
// compiled expression keeps a constant pattern; sqlite3_strlike ignores ASCII case, so each row's pattern
// is chosen to give the same answers as our rules, which the check confirms.
void AddLikePair(std::string path, int32_t collation, std::u16string pattern, double goal, bool keep = true) {
  using namespace cvn::bench;
  const std::string pattern8 = cvn::Utf16ToUtf8(pattern);
  const std::vector<std::u16string>* names = &GuestNames();
  const auto kept = std::make_shared<cvn::TCVNLikePattern>(pattern, u'%', u'_', 0, collation);
  const auto names8 = std::make_shared<std::vector<std::string>>(ToUtf8(*names));
  auto ours = [=] {
    std::vector<bool> matches;
    for (const auto& name : *names) matches.push_back(kept->Match(collation, name));
    return matches;
  };
  auto peer = [=] {
    std::vector<bool> matches;
    for (const auto& name : *names8)
      matches.push_back(sqlite3_strlike(pattern8.c_str(), name.c_str(), 0) == 0);
    return matches;
  };
  AddPair({keep ? path : path + " (per call)", "sqlite3_strlike", goal,
           [=] {
             const auto a = ours(), b = peer();
             size_t count = 0;
             for (bool m : a) count += m;
             if (count == 0 || count == a.size())
               return std::string("the pattern must match some names, not all");
             for (size_t i = 0; i < a.size(); ++i)
               if (a[i] != cvn::MatchLikePattern(collation, (*names)[i], pattern, u'%', u'_', 0))
                 return std::string("the kept pattern and MatchLikePattern differ");
             return a == b ? std::string() : std::string("match results differ");
           },
           [=](benchmark::State& state) {
             for (auto _ : state) {
               int count = 0;
               if (keep)
                 for (const auto& name : *names) count += kept->Match(collation, name);
               else
                 for (const auto& name : *names)
                   count += cvn::MatchLikePattern(collation, name, pattern, u'%', u'_', 0);
               benchmark::DoNotOptimize(count);
             }
           },
           [=](benchmark::State& state) {
             for (auto _ : state) {
               int count = 0;
               for (const auto& name : *names8)
                 count += sqlite3_strlike(pattern8.c_str(), name.c_str(), 0) == 0;
               benchmark::DoNotOptimize(count);
             }
           }});
}

constexpr int32_t kEnglishCI = 1033 | (1 << 20);

[[maybe_unused]] const bool kPairs = [] {
  AddLikePair("LIKE binary: prefix 'Mont%'", 0, u"Mont%", 1.0);
  AddLikePair("LIKE binary: infix '%ath%'", 0, u"%ath%", 1.0);
  AddLikePair("LIKE binary: suffix '%ine'", 0, u"%ine", 1.0);
  AddLikePair("LIKE binary: '_' pattern '_a%, _a%'", 0, u"_a%, _a%", 1.0);
  AddLikePair("LIKE ENU_CI: prefix 'mont%'", kEnglishCI, u"mont%", 2.0);
  AddLikePair("LIKE ENU_CI: infix '%ATH%'", kEnglishCI, u"%ATH%", 2.0);
  AddLikePair("LIKE ENU_CI: suffix '%INE'", kEnglishCI, u"%INE", 2.0);
  AddLikePair("LIKE ENU_CI: '_' pattern '_A%, _A%'", kEnglishCI, u"_A%, _A%", 2.0);
  // A pattern that is split again for every text (an expression computes it).
  AddLikePair("LIKE binary: prefix 'Mont%'", 0, u"Mont%", 0, false);
  AddLikePair("LIKE binary: infix '%ath%'", 0, u"%ath%", 0, false);
  AddLikePair("LIKE ENU_CI: prefix 'mont%'", kEnglishCI, u"mont%", 0, false);
  AddLikePair("LIKE ENU_CI: infix '%ATH%'", kEnglishCI, u"%ATH%", 0, false);
  return true;
}();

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
