// Sparse bitmap over a table of 1 M rows: setting, testing and walking the set
// bits, dense (every row) and sparse (every 7th row, or random rows).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/foundation/containers/cvnbitmap.h"

namespace {

constexpr int32_t kRows = 1'000'000;

std::vector<int32_t> RandomRows(int32_t count) {
  std::mt19937 rng(42);
  std::vector<int32_t> rows(static_cast<size_t>(count));
  for (auto& row : rows) row = static_cast<int32_t>(rng() % kRows) + 1;
  return rows;
}

void Fill(cvn::TCVNSparseBitmap& b, int32_t step) {
  b.SetBitCount(kRows);
  for (int32_t row = 1; row <= kRows; row += step) b.SetBit(row);
}

// Setting every row (step 1) or every 7th row of a fresh bitmap.
void BM_SparseSetBit(benchmark::State& state) {
  const auto step = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    cvn::TCVNSparseBitmap b;
    Fill(b, step);
    benchmark::DoNotOptimize(b);
  }
  state.SetItemsProcessed(state.iterations() * (kRows / step));
}
BENCHMARK(BM_SparseSetBit)->Arg(1)->Arg(7)->Unit(benchmark::kMillisecond);

void BM_SparseSetBitRandom(benchmark::State& state) {
  const std::vector<int32_t> rows = RandomRows(kRows);
  for (auto _ : state) {
    cvn::TCVNSparseBitmap b;
    b.SetBitCount(kRows);
    for (int32_t row : rows) b.SetBit(row);
    benchmark::DoNotOptimize(b);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SparseSetBitRandom)->Unit(benchmark::kMillisecond);

// Testing 1 M random rows against a bitmap holding every 7th row.
void BM_SparseBitSet(benchmark::State& state) {
  cvn::TCVNSparseBitmap b;
  Fill(b, 7);
  const std::vector<int32_t> rows = RandomRows(kRows);
  for (auto _ : state) {
    int64_t hits = 0;
    for (int32_t row : rows) hits += b.BitSet(row);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SparseBitSet)->Unit(benchmark::kMillisecond);

// Walking all set bits with NextBitSet (every row, or every 7th row).
void BM_SparseNextBitSet(benchmark::State& state) {
  const auto step = static_cast<int32_t>(state.range(0));
  cvn::TCVNSparseBitmap b;
  Fill(b, step);
  for (auto _ : state) {
    int32_t row = 0;
    int64_t count = 0;
    while (b.NextBitSet(row)) ++count;
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * (kRows / step));
}
BENCHMARK(BM_SparseNextBitSet)->Arg(1)->Arg(7)->Unit(benchmark::kMillisecond);

// The filtered cursor's read-ahead: runs of up to 100 rows over a dense set.
void BM_SparseNextBitsSet(benchmark::State& state) {
  cvn::TCVNSparseBitmap b;
  Fill(b, 1);
  for (auto _ : state) {
    int64_t rows = 0;
    for (int32_t row = 0; row < kRows;) {
      const int32_t run = b.NextBitsSet(row, 100);
      row += run;
      rows += run;
    }
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SparseNextBitsSet)->Unit(benchmark::kMillisecond);

// Intersecting two 1 M row sets (every 2nd and every 3rd row).
void BM_SparseAndBits(benchmark::State& state) {
  cvn::TCVNSparseBitmap a, s;
  Fill(s, 3);
  for (auto _ : state) {
    state.PauseTiming();
    a.ClearBits();
    Fill(a, 2);
    state.ResumeTiming();
    a.AndBits(s);
    benchmark::DoNotOptimize(a);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SparseAndBits)->Unit(benchmark::kMillisecond);

}  // namespace
