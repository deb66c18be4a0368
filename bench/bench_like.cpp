// LIKE, CONTAINS and "*" mask matching speed; LIKE side by side with SQLite
// over 256 guest names, each side doing the same work:
//  - under the binary rules ours compares case-sensitively, so its peer is
//    sqlite3_strglob (case-sensitive) with the pattern written in GLOB's
//    wildcards ("Mont%" as "Mont*", "_" as "?");
//  - under the English case-insensitive collation its peer is
//    sqlite3_strlike, which ignores ASCII case (every name is ASCII).
// Each pattern has two rows: "pattern kept" splits it once, as a compiled
// expression does for a constant pattern, and "pattern per call" splits it
// again for every name, as for a pattern that comes from a parameter or a
// column; SQLite reads its pattern afresh on every call either way.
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

constexpr int32_t kEnglishCI = 1033 | (1 << 20);

// The LIKE pattern in GLOB's wildcards (no pattern here holds '*', '?' or '[').
std::string GlobOf(const std::string& like) {
  std::string glob = like;
  for (char& c : glob) c = c == '%' ? '*' : c == '_' ? '?' : c;
  return glob;
}

// The two rows of one pattern under one collation: the binary rules
// (collation 0) against sqlite3_strglob, a case-insensitive one against
// sqlite3_strlike.
void AddLikePairs(const std::string& path, int32_t collation, const std::u16string& pattern, double goal) {
  using namespace cvn::bench;
  const bool binary = collation == 0;
  const std::string pattern8 = binary ? GlobOf(cvn::Utf16ToUtf8(pattern)) : cvn::Utf16ToUtf8(pattern);
  const std::string peerName = binary ? "sqlite3_strglob '" + pattern8 + "'" : std::string("sqlite3_strlike");
  const std::vector<std::u16string>* names = &GuestNames();
  const auto kept = std::make_shared<cvn::TCVNLikePattern>(pattern, u'%', u'_', 0, collation);
  const auto names8 = std::make_shared<std::vector<std::string>>(ToUtf8(*names));
  auto peerMatch = [=](const std::string& name) {
    return binary ? sqlite3_strglob(pattern8.c_str(), name.c_str()) == 0
                  : sqlite3_strlike(pattern8.c_str(), name.c_str(), 0) == 0;
  };
  auto check = [=] {
    size_t count = 0;
    for (size_t i = 0; i < names->size(); ++i) {
      const std::u16string& name = (*names)[i];
      const bool ours = cvn::MatchLikePattern(collation, name, pattern, u'%', u'_', 0);
      if (kept->Match(collation, name) != ours)
        return "the kept pattern and MatchLikePattern differ on " + (*names8)[i];
      if (peerMatch((*names8)[i]) != ours) return "match results differ on " + (*names8)[i];
      count += ours;
    }
    if (count == 0 || count == names->size())
      return std::string("the pattern must match some names, not all");
    return std::string();
  };
  auto peer = [=](benchmark::State& state) {
    for (auto _ : state) {
      int count = 0;
      for (const auto& name : *names8) count += peerMatch(name);
      benchmark::DoNotOptimize(count);
    }
  };
  AddPair({path + " (pattern kept)", peerName, goal, check,
           [=](benchmark::State& state) {
             for (auto _ : state) {
               int count = 0;
               for (const auto& name : *names) count += kept->Match(collation, name);
               benchmark::DoNotOptimize(count);
             }
           },
           peer});
  AddPair({path + " (pattern per call)", peerName, goal, check,
           [=](benchmark::State& state) {
             for (auto _ : state) {
               int count = 0;
               for (const auto& name : *names)
                 count += cvn::MatchLikePattern(collation, name, pattern, u'%', u'_', 0);
               benchmark::DoNotOptimize(count);
             }
           },
           peer});
}

[[maybe_unused]] const bool kPairs = [] {
  AddLikePairs("LIKE binary: prefix 'Mont%'", 0, u"Mont%", 1.0);
  AddLikePairs("LIKE binary: infix '%ath%'", 0, u"%ath%", 1.0);
  AddLikePairs("LIKE binary: suffix '%ine'", 0, u"%ine", 1.0);
  AddLikePairs("LIKE binary: '_' in '_a%, _a%'", 0, u"_a%, _a%", 1.0);
  AddLikePairs("LIKE ENU_CI: prefix 'mont%'", kEnglishCI, u"mont%", 2.0);
  AddLikePairs("LIKE ENU_CI: infix '%ATH%'", kEnglishCI, u"%ATH%", 2.0);
  AddLikePairs("LIKE ENU_CI: suffix '%INE'", kEnglishCI, u"%INE", 2.0);
  AddLikePairs("LIKE ENU_CI: '_' in '_A%, _A%'", kEnglishCI, u"_A%, _A%", 2.0);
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
