// Typed values as index keys: comparing and sorting a million integer and a
// million short-text key values (contained values in one-column key lists).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "engine/foundation/value/cvnvalues.h"
#include "engine/foundation/value/cvnvaluestore.h"

namespace {

using namespace cvn;

constexpr int kCount = 1000000;

// A one-column ascending key.
class TKey : public TCVNKeyValues {
 public:
  TKey(TCVNValue& value, int32_t collation) : TCVNKeyValues(csUnicode), FCollation(collation) { Add(value); }
  int32_t GetColumnCollation(int32_t) const override { return FCollation; }
  bool GetColumnDescending(int32_t) const override { return false; }
  int32_t RowID() const override { return FRowID; }
  void SetRowID(int32_t value) override { FRowID = value; }

 private:
  int32_t FCollation;
  int32_t FRowID = 0;
};

// A borrowing list of values, for the engine's own sort.
class TBorrowedValues : public TCVNValues {
 public:
  TBorrowedValues() : TCVNValues(csUnicode, false) {}
};

struct TCorpus {
  std::vector<std::unique_ptr<TCVNContainedValue>> Values;
  std::vector<std::unique_ptr<TKey>> Keys;
};

// A million integers, or a million texts of 4 to 12 letters.
const TCorpus& Corpus(bool text, int32_t collation) {
  static std::unique_ptr<TCorpus> corpora[2][2];
  auto& slot = corpora[text ? 1 : 0][collation == 0 ? 0 : 1];
  if (slot) return *slot;
  slot = std::make_unique<TCorpus>();
  std::mt19937 random(12345);
  slot->Values.reserve(kCount);
  slot->Keys.reserve(kCount);
  for (int i = 0; i < kCount; ++i) {
    auto value = std::make_unique<TCVNContainedValue>(csUnicode);
    if (text) {
      value->SetDataType(CVN_TYPE_CHAR);
      value->SetLength(12);
      std::u16string s(4 + random() % 9, u'a');
      for (char16_t& c : s) c = static_cast<char16_t>(u'a' + random() % 26);
      value->SetAsString(s);
    } else {
      value->SetDataType(CVN_TYPE_INTEGER);
      value->SetAsInteger(static_cast<int32_t>(random()));
    }
    slot->Keys.push_back(std::make_unique<TKey>(*value, collation));
    slot->Values.push_back(std::move(value));
  }
  return *slot;
}

void CompareKeys(benchmark::State& state, bool text, int32_t collation) {
  const TCorpus& corpus = Corpus(text, collation);
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 1; i < kCount; ++i) sum += corpus.Keys[i - 1]->Compare(*corpus.Keys[i]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * (kCount - 1));
}

// TCVNValues::Sort over the values, from the same shuffled order each round.
void SortValues(benchmark::State& state, bool text, int32_t collation) {
  const TCorpus& corpus = Corpus(text, collation);
  for (auto _ : state) {
    state.PauseTiming();
    TBorrowedValues list;
    list.SetCapacity(kCount);
    for (const auto& value : corpus.Values) list.Add(*value);
    state.ResumeTiming();
    list.Sort(collation);
    benchmark::DoNotOptimize(list.Items(0));
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

// Key lists ordered by TCVNKeyValues::Compare (the order of an index build).
void SortKeys(benchmark::State& state, bool text, int32_t collation) {
  const TCorpus& corpus = Corpus(text, collation);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<const TKey*> keys;
    keys.reserve(kCount);
    for (const auto& key : corpus.Keys) keys.push_back(key.get());
    state.ResumeTiming();
    std::sort(keys.begin(), keys.end(), [](const TKey* a, const TKey* b) { return a->Compare(*b) < 0; });
    benchmark::DoNotOptimize(keys.front());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

constexpr int32_t kEnglishIgnoreCase = 0x0409 | (1 << 20);

BENCHMARK_CAPTURE(CompareKeys, Integer, false, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CompareKeys, ShortText, true, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CompareKeys, ShortTextEnglishCI, true, kEnglishIgnoreCase)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SortValues, Integer, false, 0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(SortValues, ShortText, true, 0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(SortValues, ShortTextEnglishCI, true, kEnglishIgnoreCase)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(SortKeys, Integer, false, 0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(SortKeys, ShortText, true, 0)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
