// Typed values: setters side by side with the value's raw store, and sorts of a
// million values or one-column keys side by side with std::sort of the bare
// type; comparing a million integer and short-text keys (contained values in
// one-column key lists).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "bench/support/cvnbenchpair.h"
#include "engine/foundation/value/cvnvalues.h"
#include "engine/foundation/value/cvnvaluestore.h"

namespace {

using namespace cvn;

constexpr int kCount = 1000000;

// A one-column ascending key.
class TKey : public TCVNKeyValues {
 public:
  // Adds the value as the single column. The collation is fixed for the key's lifetime, and the
  // column argument of the getters below is ignored because there is only one.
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
  // Passing false makes the list borrow: the values stay owned by the corpus, which must outlive
  // the list.
  TBorrowedValues() : TCVNValues(csUnicode, false) {}
};

// Entry i of Values, of Keys and of the bare list in use all stand for the same datum. Just one of
// Integers and Texts is filled, depending on the kind. Keys is declared after Values, so the keys
// are destroyed before the values they were built on.
struct TCorpus {
  std::vector<std::unique_ptr<TCVNContainedValue>> Values;
  std::vector<std::unique_ptr<TKey>> Keys;
  std::vector<int64_t> Integers;      // the same integers, bare
  std::vector<std::u16string> Texts;  // the same texts, bare
};

// A million integers, or a million texts of 4 to 12 letters.
const TCorpus& Corpus(bool text, int32_t collation) {
  // Each corpus is built on first use and kept for the rest of the run. The slot depends on
  // whether the collation is zero, not on its value, so all nonzero collations of one kind share
  // the corpus built first. Adding a second nonzero collation needs another slot.
  static std::unique_ptr<TCorpus> corpora[2][2];
  auto& slot = corpora[text ? 1 : 0][collation == 0 ? 0 : 1];
  if (slot) return *slot;
  slot = std::make_unique<TCorpus>();
  // The fixed seed gives the same data in every run, and the same texts whatever the collation.
  std::mt19937 random(12345);
  slot->Values.reserve(kCount);
  slot->Keys.reserve(kCount);
  for (int i = 0; i < kCount; ++i) {
    auto value = std::make_unique<TCVNContainedValue>(csUnicode);
    if (text) {
      value->SetDataType(CVN_TYPE_CHAR);
      value->SetLength(12);
      // random() % 9 is 0 to 8, so the length runs from 4 to 12 and fits the length of 12 set
      // above.
      std::u16string s(4 + random() % 9, u'a');
      for (char16_t& c : s) c = static_cast<char16_t>(u'a' + random() % 26);
      value->SetAsString(s);
      slot->Texts.push_back(s);
    } else {
      value->SetDataType(CVN_TYPE_INTEGER);
      // The cast turns the upper half of the 32-bit range into negative numbers, so both signs
      // occur: 4,294,967,295 becomes -1.
      const auto n = static_cast<int32_t>(random());
      value->SetAsInteger(n);
      slot->Integers.push_back(n);
    }
    slot->Keys.push_back(std::make_unique<TKey>(*value, collation));
    // Moving the pointer leaves the value at the address it had when the key was built on it.
    slot->Values.push_back(std::move(value));
  }
  return *slot;
}

// Compares each key with its neighbour, kCount - 1 comparisons an iteration. The corpus is fetched
// before the loop, so building it is not timed.
void CompareKeys(benchmark::State& state, bool text, int32_t collation) {
  const TCorpus& corpus = Corpus(text, collation);
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 1; i < kCount; ++i) sum += corpus.Keys[i - 1]->Compare(*corpus.Keys[i]);
    // Using the sum keeps the compiler from dropping the comparisons.
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * (kCount - 1));
}

// Works out to 0x100409. Being nonzero, it selects the second corpus slot.
constexpr int32_t kEnglishIgnoreCase = 0x0409 | (1 << 20);

BENCHMARK_CAPTURE(CompareKeys, Integer, false, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CompareKeys, ShortText, true, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CompareKeys, ShortTextEnglishCI, true, kEnglishIgnoreCase)->Unit(benchmark::kMillisecond);

// ---- Sorts against std::sort of the bare type ----

// TCVNValues::Sort over the corpus' values, in the corpus' order.
std::unique_ptr<TBorrowedValues> ValueList(const TCorpus& corpus) {
  auto list = std::make_unique<TBorrowedValues>();
  list->SetCapacity(kCount);
  for (const auto& value : corpus.Values) list->Add(*value);
  return list;
}

// Sort reorders the list in place, so each iteration gets a new list in corpus order, built with
// the clock paused. Sorting one list repeatedly would measure input that is already sorted.
void SortValueList(const TCorpus& corpus, benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto list = ValueList(corpus);
    state.ResumeTiming();
    list->Sort(0);
    benchmark::DoNotOptimize(list->Items(0));
  }
}

// The key lists in the order of an index build.
std::vector<TCVNKeyValues*> SortedKeys(const TCorpus& corpus) {
  std::vector<TCVNKeyValues*> keys;
  keys.reserve(kCount);
  for (const auto& key : corpus.Keys) keys.push_back(key.get());
  SortKeyValues(keys);
  return keys;
}

template <typename T>
void SortBare(const std::vector<T>& items, benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh copy for each iteration, for the same reason as in SortValueList; the shared corpus
    // must stay unsorted.
    std::vector<T> copy = items;
    state.ResumeTiming();
    std::sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
  }
}

// The lambda runs at once during static initialization and registers three pairs; its result only
// gives the constant a value. Each check sorts the same corpus both ways and compares position by
// position. It compares contents and not identities, so equal items may land in any order.
[[maybe_unused]] const bool kSortPairs = [] {
  bench::AddPair({"sort 1M Integer values: TCVNValues::Sort", "std::sort int64_t", 3.0,
                  [] {
                    const TCorpus& corpus = Corpus(false, 0);
                    auto list = ValueList(corpus);
                    list->Sort(0);
                    std::vector<int64_t> bare = corpus.Integers;
                    std::sort(bare.begin(), bare.end());
                    for (int i = 0; i < kCount; ++i)
                      if (list->Items(i)->GetRawInteger() != bare[static_cast<size_t>(i)])
                        return std::string("order differs");
                    return std::string();
                  },
                  [](benchmark::State& state) { SortValueList(Corpus(false, 0), state); },
                  [](benchmark::State& state) { SortBare(Corpus(false, 0).Integers, state); }, 5});
  bench::AddPair({"sort 1M short texts: TCVNValues::Sort", "std::sort std::u16string", 3.0,
                  [] {
                    const TCorpus& corpus = Corpus(true, 0);
                    auto list = ValueList(corpus);
                    list->Sort(0);
                    // std::u16string orders by code unit and puts a prefix first, so "abcd" comes
                    // before "abcde". The check requires the engine's sort to give the same order
                    // for these lowercase texts.
                    std::vector<std::u16string> bare = corpus.Texts;
                    std::sort(bare.begin(), bare.end());
                    for (int i = 0; i < kCount; ++i)
                      if (list->Items(i)->GetRawUnicodeBuffer() != bare[static_cast<size_t>(i)])
                        return std::string("order differs");
                    return std::string();
                  },
                  [](benchmark::State& state) { SortValueList(Corpus(true, 0), state); },
                  [](benchmark::State& state) { SortBare(Corpus(true, 0).Texts, state); }, 5});
  bench::AddPair({"sort 1M Integer keys: SortKeyValues", "std::sort int64_t", 3.0,
                  [] {
                    const TCorpus& corpus = Corpus(false, 0);
                    const auto keys = SortedKeys(corpus);
                    std::vector<int64_t> bare = corpus.Integers;
                    std::sort(bare.begin(), bare.end());
                    for (int i = 0; i < kCount; ++i)
                      if (keys[static_cast<size_t>(i)]->Items(0)->GetRawInteger() !=
                          bare[static_cast<size_t>(i)])
                        return std::string("order differs");
                    return std::string();
                  },
                  [](benchmark::State& state) {
                    // The returned vector lives until the end of the full expression, so data() is
                    // still valid when it is used.
                    for (auto _ : state) benchmark::DoNotOptimize(SortedKeys(Corpus(false, 0)).data());
                  },
                  [](benchmark::State& state) { SortBare(Corpus(false, 0).Integers, state); }, 5});
  return true;
}();

// ---- Setters against the raw store ----

template <typename T, typename Set, typename SetRaw, typename GetRaw>
void AddSetterPair(const char* path, const char* peer, int32_t dataType, std::vector<T> inputs, Set set,
                   SetRaw setRaw, GetRaw getRaw) {
  // The lambdas below capture by copy and outlive this function, so the value and the inputs are
  // held through shared pointers. Both timed lambdas write to this same value.
  auto value = std::make_shared<TCVNContainedValue>(csUnicode);
  value->SetDataType(dataType);
  auto items = std::make_shared<const std::vector<T>>(std::move(inputs));
  bench::AddPair({path, peer, 2.0,
                  [=] {
                    // The check stores each input through the setter in one value and through the
                    // raw store in another, then compares what both hold. It uses ==, so a NaN
                    // among the inputs would count as a difference.
                    TCVNContainedValue other(csUnicode);
                    other.SetDataType(dataType);
                    for (T item : *items) {
                      set(*value, item);
                      setRaw(other, item);
                      if (!(getRaw(*value) == getRaw(other))) return std::string("stored values differ");
                    }
                    return std::string();
                  },
                  [=](benchmark::State& state) {
                    // One iteration stores every input once, so a reported time covers the whole
                    // list and not a single call.
                    for (auto _ : state)
                      for (T item : *items) set(*value, item);
                    benchmark::DoNotOptimize(getRaw(*value));
                  },
                  [=](benchmark::State& state) {
                    for (auto _ : state)
                      for (T item : *items) setRaw(*value, item);
                    benchmark::DoNotOptimize(getRaw(*value));
                  }});
}

// Registers one pair per data type, each with 256 inputs from a fixed seed, so both sides of a
// pair and all runs see the same numbers.
[[maybe_unused]] const bool kSetterPairs = [] {
  std::mt19937_64 random(3);
  std::vector<double> doubles;
  std::vector<int64_t> larges;
  std::vector<int32_t> integers;
  for (int i = 0; i < 256; ++i) {
    // Dividing a signed 64-bit number by 1e6 gives finite doubles of both signs, up to about
    // 9.2e12 in size and mostly with a fraction.
    doubles.push_back(static_cast<double>(static_cast<int64_t>(random())) / 1e6);
    larges.push_back(static_cast<int64_t>(random()));
    integers.push_back(static_cast<int32_t>(random()));
  }
  AddSetterPair(
      "SetAsDouble on a FLOAT value", "SetRawDouble", CVN_TYPE_FLOAT, doubles,
      [](TCVNValue& v, double d) { v.SetAsDouble(d); }, [](TCVNValue& v, double d) { v.SetRawDouble(d); },
      [](const TCVNValue& v) { return v.GetRawDouble(); });
  AddSetterPair(
      "SetAsLargeInt on a BIGINT value", "SetRawLargeInt", CVN_TYPE_BIGINT, larges,
      [](TCVNValue& v, int64_t n) { v.SetAsLargeInt(n); },
      [](TCVNValue& v, int64_t n) { v.SetRawLargeInt(n); },
      [](const TCVNValue& v) { return v.GetRawLargeInt(); });
  AddSetterPair(
      "SetAsInteger on an INTEGER value", "SetRawInteger", CVN_TYPE_INTEGER, integers,
      [](TCVNValue& v, int32_t n) { v.SetAsInteger(n); }, [](TCVNValue& v, int32_t n) { v.SetRawInteger(n); },
      [](const TCVNValue& v) { return v.GetRawInteger(); });
  return true;
}();

}  // namespace
