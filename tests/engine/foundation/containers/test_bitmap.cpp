#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/foundation/containers/cvnbitmap.h"
#include "engine/foundation/io/cvnstream.h"

namespace cvn {
namespace {

// ---------- reference model ----------

// Answers of the searches computed the slow way from a std::set of bits.
struct Model {
  std::set<int64_t> bits;

  bool NextSet(int64_t from, int64_t limit, int64_t& out) const {
    auto it = bits.upper_bound(from);
    if (it == bits.end() || *it > limit) return false;
    out = *it;
    return true;
  }
  bool PriorSet(int64_t before, int64_t& out) const {
    auto it = bits.lower_bound(before);
    if (it == bits.begin()) return false;
    out = *--it;
    return true;
  }
  int64_t NextClear(int64_t from) const {
    int64_t v = from + 1;
    while (bits.count(v)) ++v;
    return v;
  }
  // 0 when there is no clear bit >= 1 before 'before'.
  int64_t PriorClear(int64_t before) const {
    int64_t v = before - 1;
    while (v >= 1 && bits.count(v)) --v;
    return v;
  }
  int32_t RunAfter(int64_t from, int32_t maxBits, int64_t limit) const {
    int32_t n = 0;
    while (n < maxBits && from + n + 1 <= limit && bits.count(from + n + 1)) ++n;
    return n;
  }
  int32_t RunBefore(int64_t before, int32_t maxBits) const {
    int32_t n = 0;
    while (n < maxBits && before - n - 1 >= 1 && bits.count(before - n - 1)) ++n;
    return n;
  }
};

// Counts live instances so tests can see which stored objects were freed.
class TCounted : public TCVNBaseObject {
 public:
  explicit TCounted(int32_t id) : FId(id) { ++Live; }
  ~TCounted() override { --Live; }
  int32_t Id() const { return FId; }
  static inline int32_t Live = 0;

 private:
  int32_t FId;
};

// ---------- TCVNBitmap ----------

TEST(TCVNBitmap, GeometryAndEdgeBits) {
  TCVNBitmap b;
  b.SetBitCount(40);
  EXPECT_EQ(b.WordCount(), 2);
  EXPECT_EQ(b.EdgeBitCount(), 8);
  EXPECT_EQ(b.Capacity(), 8);
  EXPECT_EQ(b.AllocatedBitCount(), 64);
  b.SetBits();
  EXPECT_EQ(b.TotalBitsSet(), 40);
  EXPECT_EQ(b.Word(1), 0xFFu);  // edge bits stay 0
  int32_t v = 0;
  EXPECT_FALSE(b.NextBitClear(v));
  EXPECT_EQ(v, 0);
  b.NotBits();
  EXPECT_EQ(b.TotalBitsSet(), 0);
  b.NotBits();
  EXPECT_EQ(b.Word(1), 0xFFu);

  b.SetBitCount(300);  // 10 words -> 16 allocated
  EXPECT_EQ(b.WordCount(), 10);
  EXPECT_EQ(b.Capacity(), 16);
  EXPECT_EQ(b.EdgeBitCount(), 12);
  EXPECT_EQ(b.TotalBitsSet(), 40);  // growing keeps the old bits, new ones are 0

  // Shrinking drops the bits above the new count; growing again does not bring them back.
  b.SetBitCount(35);
  EXPECT_EQ(b.TotalBitsSet(), 35);
  b.SetBitCount(64);
  EXPECT_EQ(b.TotalBitsSet(), 35);
  EXPECT_FALSE(b.BitSet(36));
  b.SetBitCount(0);
  EXPECT_EQ(b.WordCount(), 0);
  EXPECT_EQ(b.Capacity(), 0);
  EXPECT_EQ(b.TotalBitsSet(), 0);
}

// Up to 256 bits live in the object, more on the heap: copies of either
// kind are equal and independent, and a bitmap moving between the two
// keeps its bits. Counts of set bits match one bit at a time.
TEST(TCVNBitmap, CopiesAndMovesBetweenInlineAndHeapWordsKeepTheBits) {
  for (const int32_t size : {1, 200, 256, 257, 1000}) {
    SCOPED_TRACE(size);
    TCVNBitmap b;
    b.SetBitCount(size);
    int32_t expected = 0;
    for (int32_t n = 1; n <= size; n += n % 7 == 0 ? 1 : 3) {
      b.SetBit(n);
      ++expected;
    }
    EXPECT_EQ(b.TotalBitsSet(), expected);
    TCVNBitmap copy(b);
    TCVNBitmap assigned;
    assigned.SetBitCount(5000);
    assigned.SetBits();
    assigned = b;
    for (const TCVNBitmap* other : {&copy, &assigned}) {
      EXPECT_EQ(other->BitCount(), size);
      EXPECT_EQ(other->Capacity(), b.Capacity());
      for (int32_t w = 0; w < b.WordCount(); ++w) EXPECT_EQ(other->Word(w), b.Word(w));
    }
    copy.ClearBit(1);
    assigned.SetBitCount(0);
    EXPECT_TRUE(b.BitSet(1)) << "a copy is the copy's own";
    EXPECT_EQ(b.TotalBitsSet(), expected);
    // Grown past the object's words and back: the low bits stay, the rest go.
    b.SetBitCount(size + 600);
    b.SetBit(size + 600);
    EXPECT_EQ(b.TotalBitsSet(), expected + 1);
    b.SetBitCount(std::min(size, 64));
    int32_t low = 0;
    for (int32_t n = 1; n <= std::min(size, 64); n += n % 7 == 0 ? 1 : 3) ++low;
    EXPECT_EQ(b.TotalBitsSet(), low);
    EXPECT_THROW(b.Word(b.Capacity()), std::out_of_range);
  }
  TCVNBitmap full;
  full.SetBitCount(1000);
  full.SetBits();
  EXPECT_EQ(full.TotalBitsSet(), 1000);
}

TEST(TCVNBitmap, OutOfRangeBitsAreErrorsNotWrites) {
  TCVNBitmap b;
  b.SetBitCount(33);
  for (int32_t bad : {0, -1, 34, INT32_MAX, INT32_MIN}) {
    EXPECT_THROW(b.SetBit(bad), std::out_of_range) << bad;
    EXPECT_THROW(b.ClearBit(bad), std::out_of_range) << bad;
    EXPECT_FALSE(b.BitSet(bad)) << bad;
  }
  EXPECT_EQ(b.TotalBitsSet(), 0);
  EXPECT_THROW(b.SetBitCount(-1), std::invalid_argument);
  EXPECT_EQ(b.BitCount(), 33);
}

TEST(TCVNBitmap, SearchesAtTheEnds) {
  TCVNBitmap b;
  b.SetBitCount(70);
  b.SetBit(1);
  b.SetBit(70);
  int32_t v = 70;
  EXPECT_FALSE(b.NextBitSet(v));
  v = 1;
  EXPECT_FALSE(b.PriorBitSet(v));
  v = 71;
  ASSERT_TRUE(b.PriorBitSet(v));
  EXPECT_EQ(v, 70);
  v = INT32_MAX;  // beyond the end counts as from the end
  ASSERT_TRUE(b.PriorBitSet(v));
  EXPECT_EQ(v, 70);
  v = -5;  // before the start counts as from the start
  ASSERT_TRUE(b.NextBitSet(v));
  EXPECT_EQ(v, 1);
  v = 69;
  EXPECT_FALSE(b.NextBitClear(v));  // never a bit above BitCount
  v = 71;
  ASSERT_TRUE(b.PriorBitClear(v));
  EXPECT_EQ(v, 69);
}

TEST(TCVNBitmap, NextBitsSetTakesTheRun) {
  TCVNBitmap b;
  b.SetBitCount(10);
  for (int32_t bit : {1, 2, 3}) b.SetBit(bit);
  struct Case {
    int32_t maxBits, value, result;
  } cases[] = {{10, 3, 3}, {2, 2, 2}, {0, 0, 0}};
  for (const auto& c : cases) {
    int32_t value = 0, result = 0;
    EXPECT_EQ(b.NextBitsSet(value, result, c.maxBits), c.result > 0) << c.maxBits;
    EXPECT_EQ(value, c.value) << c.maxBits;
    EXPECT_EQ(result, c.result) << c.maxBits;
  }
  int32_t value = 4, result = 0;
  ASSERT_TRUE(b.PriorBitsSet(value, result, 10));
  EXPECT_EQ(value, 1);
  EXPECT_EQ(result, 3);
  value = 10;
  b.SetBit(10);
  result = 0;
  EXPECT_FALSE(b.NextBitsSet(value, result, 10));  // at the last bit already
}

TEST(TCVNBitmap, RandomAgainstModel) {
  std::mt19937 rng(7);
  for (int32_t size : {1, 31, 32, 33, 64, 100, 257}) {
    TCVNBitmap b;
    b.SetBitCount(size);
    Model m;
    for (int round = 0; round < 400; ++round) {
      const int32_t bit = static_cast<int32_t>(rng() % size) + 1;
      if (rng() % 3) {
        b.SetBit(bit);
        m.bits.insert(bit);
      } else {
        b.ClearBit(bit);
        m.bits.erase(bit);
      }
      const int32_t from = static_cast<int32_t>(rng() % (size + 2));
      int64_t expect;
      int32_t v = from;
      const bool nextSet = m.NextSet(from, size, expect);
      ASSERT_EQ(b.NextBitSet(v), nextSet);
      if (nextSet) {
        ASSERT_EQ(v, expect);
      }
      v = from;
      const int64_t nc = m.NextClear(from);
      ASSERT_EQ(b.NextBitClear(v), nc <= size) << size << " " << from;
      if (nc <= size) {
        ASSERT_EQ(v, nc);
      }
      v = from;
      const bool priorSet = m.PriorSet(std::min(from, size + 1), expect);
      ASSERT_EQ(b.PriorBitSet(v), priorSet);
      if (priorSet) {
        ASSERT_EQ(v, expect);
      }
      v = from;
      const int64_t pc = m.PriorClear(std::min(from, size + 1));
      ASSERT_EQ(b.PriorBitClear(v), pc >= 1);
      if (pc >= 1) {
        ASSERT_EQ(v, pc);
      }
      const int32_t maxBits = static_cast<int32_t>(rng() % 70);
      int32_t result = 0;
      v = from;
      b.NextBitsSet(v, result, maxBits);
      ASSERT_EQ(result, m.RunAfter(from, maxBits, size)) << size << " " << from << " " << maxBits;
      ASSERT_EQ(v, from + result);
      result = 0;
      v = from;
      b.PriorBitsSet(v, result, maxBits);
      const int64_t start = std::min(from, size + 1);
      ASSERT_EQ(result, m.RunBefore(start, maxBits)) << size << " " << from << " " << maxBits;
      if (result > 0) {
        ASSERT_EQ(v, start - result);
      }
    }
    ASSERT_EQ(b.TotalBitsSet(), static_cast<int32_t>(m.bits.size()));
  }
}

TEST(TCVNBitmap, SetOperationsKeepEdgeBitsClear) {
  TCVNBitmap a, wide, same;
  a.SetBitCount(40);
  wide.SetBitCount(256);
  wide.SetBits();
  same.SetBitCount(40);
  a.SetBit(3);
  a.SetBit(40);
  same.SetBit(3);
  same.SetBit(39);

  TCVNBitmap t;
  t.Assign(a);
  t.OrBits(wide);  // a wider source: only bits 1..40 take part
  EXPECT_EQ(t.TotalBitsSet(), 40);
  EXPECT_EQ(t.Word(1), 0xFFu);
  t.Assign(a);
  t.XorBits(same);
  EXPECT_EQ(t.TotalBitsSet(), 2);
  EXPECT_TRUE(t.BitSet(39) && t.BitSet(40));
  t.Assign(a);
  t.AndBits(same);
  EXPECT_EQ(t.TotalBitsSet(), 1);
  EXPECT_TRUE(t.BitSet(3));

  TCVNBitmap narrow;  // a narrower source counts as 0 beyond its bits
  narrow.SetBitCount(8);
  narrow.SetBits();
  t.Assign(a);
  t.AndBits(narrow);
  EXPECT_EQ(t.TotalBitsSet(), 1);
  t.Assign(a);
  t.OrBits(narrow);
  EXPECT_EQ(t.TotalBitsSet(), 9);
  t.ClearBits();
  EXPECT_EQ(t.TotalBitsSet(), 0);
  EXPECT_EQ(t.BitCount(), 40);
}

// ---------- TCVNSparseBitmap ----------

// Values that gather around the leaf, level-2 and level-1 boundaries so that
// searches and runs cross them.
int32_t BoundaryValue(std::mt19937& rng) {
  static const int32_t bases[] = {1, 256, 512, 65536, 16777216, 33554432, INT32_MAX - 300};
  const int32_t base = bases[rng() % std::size(bases)];
  const int64_t v = static_cast<int64_t>(base) + static_cast<int32_t>(rng() % 600) - 300;
  return static_cast<int32_t>(std::clamp<int64_t>(v, 1, INT32_MAX));
}

void CheckSearches(const TCVNSparseBitmap& b, const Model& m, int32_t from, int32_t maxBits) {
  const int32_t count = b.BitCount();
  int64_t expect;
  int32_t v = from;
  const bool nextSet = from < count && m.NextSet(std::max(from, 0), INT64_MAX, expect);
  ASSERT_EQ(b.NextBitSet(v), nextSet) << from;
  if (nextSet) {
    ASSERT_EQ(v, expect) << from;
  }

  v = from;
  const int64_t nc = m.NextClear(std::max(from, 0));
  const bool nextClear = from < count && nc <= INT32_MAX;
  ASSERT_EQ(b.NextBitClear(v), nextClear) << from;
  if (nextClear) {
    ASSERT_EQ(v, nc) << from;
  }

  v = from;
  const bool priorSet = from > 0 && m.PriorSet(from, expect);
  ASSERT_EQ(b.PriorBitSet(v), priorSet) << from;
  if (priorSet) {
    ASSERT_EQ(v, expect) << from;
  }

  v = from;
  const int64_t pc = from > 0 ? m.PriorClear(from) : 0;
  ASSERT_EQ(b.PriorBitClear(v), pc >= 1) << from;
  if (pc >= 1) {
    ASSERT_EQ(v, pc) << from;
  }

  const int32_t after = from < count ? m.RunAfter(std::max(from, 0), maxBits, INT32_MAX) : 0;
  ASSERT_EQ(b.NextBitsSet(from, maxBits), std::max(after, 1)) << from << " " << maxBits;
  const int32_t before = from > 0 ? m.RunBefore(from, maxBits) : 0;
  ASSERT_EQ(b.PriorBitsSet(from, maxBits), std::max(before, 1)) << from << " " << maxBits;
}

class SparseBitmapRandom : public ::testing::TestWithParam<bool> {};

TEST_P(SparseBitmapRandom, PointOperationsAndSearchesMatchASet) {
  const bool minimal = GetParam();
  std::mt19937 rng(minimal ? 11 : 12);
  TCVNSparseBitmap b(minimal);
  b.SetBitCount(INT32_MAX);
  Model m;
  for (int round = 0; round < 3000; ++round) {
    const int32_t value = BoundaryValue(rng);
    switch (rng() % 5) {
      case 0:
      case 1:
        b.SetBit(value);
        m.bits.insert(value);
        break;
      case 4: {  // set a whole run, often across a leaf boundary
        const int32_t len = static_cast<int32_t>(rng() % 300);
        for (int32_t k = 0; k < len && value <= INT32_MAX - k; ++k) {
          b.SetBit(value + k);
          m.bits.insert(value + k);
        }
        break;
      }
      case 2:
        b.ClearBit(value, false);
        m.bits.erase(value);
        break;
      case 3: {  // clear a whole run so that leaves empty out and come back
        const int32_t len = static_cast<int32_t>(rng() % 300);
        for (int32_t k = 0; k < len && value <= INT32_MAX - k; ++k) {
          b.ClearBit(value + k, false);
          m.bits.erase(value + k);
        }
        break;
      }
    }
    const int32_t probe = BoundaryValue(rng);
    ASSERT_EQ(b.BitSet(probe), m.bits.count(probe) == 1);
    ASSERT_NO_FATAL_FAILURE(CheckSearches(b, m, probe, static_cast<int32_t>(rng() % 600)));
  }
  ASSERT_EQ(b.TotalBitsSet(), static_cast<int32_t>(m.bits.size()));
  // A full forward and backward walk visits exactly the model's bits.
  std::vector<int64_t> forward, backward;
  int32_t v = 0;
  while (b.NextBitSet(v)) forward.push_back(v);
  v = INT32_MAX;
  if (b.BitSet(INT32_MAX)) backward.push_back(INT32_MAX);
  while (b.PriorBitSet(v)) backward.push_back(v);
  EXPECT_EQ(forward, std::vector<int64_t>(m.bits.begin(), m.bits.end()));
  EXPECT_EQ(backward, std::vector<int64_t>(m.bits.rbegin(), m.bits.rend()));
  // Clearing everything leaves only the root (minimal) or cleared nodes.
  for (int64_t bit : m.bits) b.ClearBit(static_cast<int32_t>(bit), false);
  EXPECT_EQ(b.TotalBitsSet(), 0);
  if (minimal) {
    EXPECT_EQ(b.NodeCount(), 1);
  }
}

TEST_P(SparseBitmapRandom, WholeSetOperationsMatchASet) {
  const bool minimal = GetParam();
  std::mt19937 rng(minimal ? 21 : 22);
  auto fill = [&](TCVNSparseBitmap& b, Model& m, int32_t limit) {
    for (int k = 0; k < 200; ++k) {
      const int32_t value = static_cast<int32_t>(rng() % limit) + 1;
      b.SetBit(value);
      m.bits.insert(value);
    }
    // A run across a leaf boundary.
    const int32_t start = static_cast<int32_t>(rng() % (limit / 256)) * 256 + 200;
    for (int32_t value = start; value < start + 120; ++value) {
      b.SetBit(value);
      m.bits.insert(value);
    }
  };
  for (int round = 0; round < 24; ++round) {
    const int32_t limit = 70000;  // spans two level-2 nodes
    TCVNSparseBitmap a(minimal), s(minimal);
    Model ma, ms;
    fill(a, ma, limit);
    fill(s, ms, limit);
    const int32_t count = static_cast<int32_t>(rng() % (limit + 300));
    a.SetBitCount(count);
    Model expect;
    switch (round % 4) {
      case 0:
        a.AndBits(s);
        for (int64_t bit : ma.bits)
          if (bit <= count && ms.bits.count(bit)) expect.bits.insert(bit);
        break;
      case 1:
        a.OrBits(s);
        for (int64_t bit : ma.bits)
          if (bit <= count) expect.bits.insert(bit);
        for (int64_t bit : ms.bits)
          if (bit <= count) expect.bits.insert(bit);
        break;
      case 2:
        a.NotBits();
        for (int64_t bit = 1; bit <= count; ++bit)
          if (!ma.bits.count(bit)) expect.bits.insert(bit);
        break;
      case 3:
        a.SetBits();
        for (int64_t bit = 1; bit <= count; ++bit) expect.bits.insert(bit);
        break;
    }
    std::vector<int64_t> got;
    a.SetBitCount(INT32_MAX);
    int32_t v = 0;
    while (a.NextBitSet(v)) got.push_back(v);
    ASSERT_EQ(got, std::vector<int64_t>(expect.bits.begin(), expect.bits.end())) << "round " << round;
    ASSERT_EQ(a.TotalBitsSet(), static_cast<int32_t>(expect.bits.size()));
    for (int k = 0; k < 20; ++k)
      ASSERT_NO_FATAL_FAILURE(CheckSearches(a, expect, static_cast<int32_t>(rng() % (limit + 300)), 300));
  }
}

// HoldsAll answers as the subset test of the two sets: for sets equal,
// larger, smaller by one bit, with a bit moved to another leaf or another
// node above the leaves, empty, emptied again (a tree that keeps its nodes
// keeps them empty) and holding one bit alone (kept beside the tree).
TEST_P(SparseBitmapRandom, HoldsAllAnswersAsTheSubsetTestOfASet) {
  const bool minimal = GetParam();
  std::mt19937 rng(minimal ? 41 : 42);
  const auto make = [&](const std::set<int64_t>& bits, TCVNSparseBitmap& b) {
    b.SetBitCount(INT32_MAX);
    for (int64_t bit : bits) b.SetBit(static_cast<int32_t>(bit));
  };
  for (int round = 0; round < 40; ++round) {
    std::set<int64_t> base;
    const int32_t limit = 70000;  // spans two level-2 nodes
    for (int k = 0; k < 150; ++k) base.insert(static_cast<int64_t>(rng() % limit) + 1);
    std::set<int64_t> other = base;
    const int64_t some = *std::next(base.begin(), static_cast<std::ptrdiff_t>(rng() % base.size()));
    switch (round % 8) {
      case 0:  // equal
        break;
      case 1:  // one more
        other.insert(static_cast<int64_t>(rng() % limit) + 1);
        break;
      case 2:  // one less
        other.erase(some);
        break;
      case 3:  // one moved within its leaf or to the next
        other.erase(some);
        other.insert(some + 1 + static_cast<int64_t>(rng() % 300));
        break;
      case 4:  // one moved under another node above the leaves
        other.erase(some);
        other.insert(some + 65536 * 3);
        break;
      case 5:  // empty
        other.clear();
        break;
      case 6:  // one bit alone, held or not
        other = {round % 16 < 8 ? some : some + 1};
        break;
      case 7:  // set and cleared again before the bits
        break;
    }
    for (const bool swap : {false, true}) {
      const std::set<int64_t>& whole = swap ? other : base;
      const std::set<int64_t>& part = swap ? base : other;
      TCVNSparseBitmap holder(minimal), subset(minimal);
      if (round % 8 == 7) {
        make(std::set<int64_t>{some + 700, some + 70000}, holder);
        holder.ClearBit(static_cast<int32_t>(some + 700), false);
        holder.ClearBit(static_cast<int32_t>(some + 70000), false);
      }
      make(whole, holder);
      make(part, subset);
      EXPECT_EQ(holder.HoldsAll(subset), std::includes(whole.begin(), whole.end(), part.begin(), part.end()))
          << "round " << round << (swap ? ", swapped" : "");
    }
  }
  TCVNSparseBitmap raised(true, false, 2);
  TCVNSparseBitmap full(true, false, 0);
  EXPECT_THROW((void)raised.HoldsAll(full), std::invalid_argument);
}

// Assign copies over the tree it had: what only the old tree held is gone,
// stored objects included, and the result searches like the source.
TEST_P(SparseBitmapRandom, AssignOverAFilledTreeLeavesExactlyTheSource) {
  const bool minimal = GetParam();
  std::mt19937 rng(minimal ? 31 : 32);
  TCVNSparseBitmap target(minimal);
  TCounted borrowed(1);
  for (int round = 0; round < 12; ++round) {
    const int32_t limit = round % 3 == 0 ? 600 : 70000;
    TCVNSparseBitmap source(round % 2 == 0);
    Model expect;
    for (int k = 0; k < 150; ++k) {
      const int32_t value = static_cast<int32_t>(rng() % limit) + 1;
      source.SetBit(value);
      expect.bits.insert(value);
      // The target holds an object on bits the source may also have.
      target.SetBit(static_cast<int32_t>(rng() % limit) + 1, &borrowed, false);
      target.SetBit(value, &borrowed, false);
    }
    source.SetBitCount(limit);
    target.Assign(source);
    EXPECT_EQ(target.BitCount(), limit);
    target.SetBitCount(INT32_MAX);
    std::vector<int64_t> got;
    int32_t v = 0;
    while (target.NextBitSet(v)) {
      got.push_back(v);
      TCVNBaseObject* object = nullptr;
      ASSERT_TRUE(target.BitSet(v, object));
      ASSERT_EQ(object, nullptr) << v;
    }
    ASSERT_EQ(got, std::vector<int64_t>(expect.bits.begin(), expect.bits.end())) << "round " << round;
    ASSERT_EQ(target.TotalBitsSet(), static_cast<int32_t>(expect.bits.size()));
    for (int k = 0; k < 20; ++k)
      ASSERT_NO_FATAL_FAILURE(
          CheckSearches(target, expect, static_cast<int32_t>(rng() % (limit + 300)), 300));
  }
  // A tree that owns its objects frees the ones the copy overwrites.
  const int32_t live = TCounted::Live;
  {
    TCVNSparseBitmap owner(minimal, true);
    for (int32_t bit : {3, 300, 70000}) owner.SetBit(bit, new TCounted(bit), true);
    TCVNSparseBitmap source;
    source.SetBit(300);
    owner.Assign(source);
    EXPECT_EQ(TCounted::Live, live);
    EXPECT_EQ(owner.TotalBitsSet(), 1);
  }
  EXPECT_EQ(TCounted::Live, live);
}

// A finger kept across every kind of change answers as the plain searches
// do: each change sends it back to the root (a minimal tree frees the nodes
// it held). Walks move on bit by bit through it, as a cursor does.
TEST_P(SparseBitmapRandom, FingerFollowsEveryKindOfChange) {
  const bool minimal = GetParam();
  std::mt19937 rng(minimal ? 41 : 42);
  for (const int32_t level : {0, 1, 2, 3}) {
    const int32_t limit = level == 3 ? 256 : (level == 2 ? 65536 : 70000);
    TCVNSparseBitmap b(minimal, false, level), other(minimal, false, level);
    b.SetBitCount(limit);
    other.SetBitCount(limit);
    Model m;
    TCVNSparseBitmapFinger walk, probe;
    TCounted borrowed(1);
    const auto randomBit = [&] { return static_cast<int32_t>(rng() % limit) + 1; };
    // 200 random bits in source, which the model then holds alone.
    const auto fillSource = [&](TCVNSparseBitmap& source) {
      source.SetBitCount(limit);
      m.bits.clear();
      for (int k = 0; k < 200; ++k) {
        const int32_t bit = randomBit();
        source.SetBit(bit);
        m.bits.insert(bit);
      }
    };
    int32_t at = 0;  // where the walk stands
    for (int round = 0; round < 300; ++round) {
      // Changes often fall where the walk stands, so that they empty (and a
      // minimal tree frees) the finger's own leaf.
      const int32_t value =
          rng() % 2 == 0 ? std::max(at - static_cast<int32_t>(rng() % 300), 1) : randomBit();
      switch (round % 11) {
        case 0:
        case 1: {  // a run, often across a leaf boundary
          const int32_t length = static_cast<int32_t>(rng() % 300);
          for (int32_t k = 0; k < length && value + k <= limit; ++k) {
            b.SetBit(value + k);
            m.bits.insert(value + k);
          }
          break;
        }
        case 2:
          b.SetBit(value, &borrowed, false);
          m.bits.insert(value);
          break;
        case 3: {  // clear a run so that leaves empty out (and minimal trees free them)
          const int32_t length = static_cast<int32_t>(rng() % 600);
          for (int32_t k = 0; k < length && value + k <= limit; ++k) {
            b.ClearBit(value + k, false);
            m.bits.erase(value + k);
          }
          break;
        }
        case 4:
        case 5: {
          other.ClearBits();
          Model o;
          for (int k = 0; k < 300; ++k) {
            const int32_t bit = randomBit();
            other.SetBit(bit);
            o.bits.insert(bit);
          }
          Model result;
          for (int64_t bit : m.bits)
            if (round % 11 == 5 || o.bits.count(bit)) result.bits.insert(bit);
          if (round % 11 == 4) {
            b.AndBits(other);
          } else {
            b.OrBits(other);
            result.bits.insert(o.bits.begin(), o.bits.end());
          }
          m = result;
          break;
        }
        case 6:
          if (rng() % 4 == 0) {  // dense now and then, sparse again by the next NOT
            b.NotBits();
            Model result;
            for (int64_t bit = 1; bit <= limit; ++bit)
              if (!m.bits.count(bit)) result.bits.insert(bit);
            m = result;
          }
          break;
        case 7:
          if (rng() % 8 == 0) {
            b.SetBits();
            m.bits.clear();
            for (int64_t bit = 1; bit <= limit; ++bit) m.bits.insert(bit);
          }
          break;
        case 8:
          if (rng() % 3 == 0) {
            b.ClearBits();
            m.bits.clear();
          }
          break;
        case 9: {
          TCVNSparseBitmap source(!minimal, false, level);
          fillSource(source);
          b.Assign(source);
          break;
        }
        case 10: {
          TCVNSparseBitmap source(true, false, level);
          fillSource(source);
          TCVNMemoryStream stream(1);
          source.Save(stream);
          stream.SetPosition(0);
          b.Load(stream);
          break;
        }
      }
      // The walk goes on through the finger from where it stood (now and then
      // from elsewhere, as a cursor that moves), with probes near it.
      int32_t v = round % 5 == 0 ? randomBit() - 1 : at;
      for (int step = 0; step < 20; ++step) {
        int64_t expect = 0;
        const bool found = v < b.BitCount() && m.NextSet(v, INT64_MAX, expect);
        const int32_t from = v;
        ASSERT_EQ(b.NextBitSet(v, walk), found)
            << "level " << level << " round " << round << " from " << from;
        if (!found) {
          at = 0;
          break;
        }
        ASSERT_EQ(v, expect) << "level " << level << " round " << round << " from " << from;
        at = v;
        const int32_t near = std::clamp<int32_t>(v + static_cast<int32_t>(rng() % 1024) - 512, -1, limit + 2);
        ASSERT_EQ(b.BitSet(near, probe), m.bits.count(near) == 1) << "level " << level << " bit " << near;
      }
    }
  }
}

// A finger left on a bitmap that is gone never reaches into the nodes of
// another bitmap built at the same address.
TEST(TCVNSparseBitmap, FingerOfABitmapThatIsGone) {
  std::optional<TCVNSparseBitmap> b;
  b.emplace();
  b->SetBitCount(100000);
  b->SetBit(70000);
  TCVNSparseBitmapFinger finger;
  int32_t v = 0;
  ASSERT_TRUE(b->NextBitSet(v, finger));
  EXPECT_EQ(v, 70000);
  EXPECT_TRUE(b->BitSet(70000, finger));
  b.reset();
  b.emplace();
  b->SetBitCount(100000);
  b->SetBit(70001);
  EXPECT_FALSE(b->BitSet(70000, finger));
  v = 69999;
  ASSERT_TRUE(b->NextBitSet(v, finger));
  EXPECT_EQ(v, 70001);
  // The forward search keeps the plain one's limits: nothing from BitCount
  // on, and a bit above BitCount is found from below it.
  b->SetBitCount(70000);
  v = 70000;
  EXPECT_FALSE(b->NextBitSet(v, finger));
  v = 69000;
  ASSERT_TRUE(b->NextBitSet(v, finger));
  EXPECT_EQ(v, 70001);
  finger.Reset();
  EXPECT_TRUE(b->BitSet(70001, finger));
}

// A bitmap emptied and given one bit at a time (a key look-up's) is cleared
// along that bit's path and searched without its nodes; any other change in
// between sends it back to the whole tree. Each step answers as the set
// does, a cleared minimal tree keeps only its root, and a finger taken before
// a clear no longer holds after it.
TEST_P(SparseBitmapRandom, OneBitAtATimeClearsAndSearchesAsASet) {
  const bool minimal = GetParam();
  std::mt19937 rng(minimal ? 31 : 32);
  TCVNSparseBitmap b(minimal);
  TCVNSparseBitmap other(minimal);
  b.SetBitCount(INT32_MAX);
  Model m;
  for (int round = 0; round < 4000; ++round) {
    const int32_t value = BoundaryValue(rng);
    switch (rng() % 8) {
      case 0:
      case 1:
      case 2: {
        TCVNSparseBitmapFinger finger;
        if (!m.bits.empty()) {
          ASSERT_TRUE(b.BitSet(static_cast<int32_t>(*m.bits.begin()), finger));
        }
        b.ClearBits();
        m.bits.clear();
        EXPECT_FALSE(b.FingerHolds(finger));
        if (minimal) {
          ASSERT_EQ(b.NodeCount(), 1);
        }
        break;
      }
      case 3:
      case 4:
        b.SetBit(value);
        m.bits.insert(value);
        if (rng() % 3 == 0) b.SetBit(value);  // the same bit again
        break;
      case 5:
        b.ClearBit(value, false);
        m.bits.erase(value);
        if (!m.bits.empty() && rng() % 2 == 0) {
          const int32_t first = static_cast<int32_t>(*m.bits.begin());
          b.ClearBit(first, false);
          m.bits.erase(first);
        }
        break;
      case 6: {
        const int32_t values[] = {value, BoundaryValue(rng)};
        const size_t count = rng() % 3;
        b.SetBitList(values, count);
        for (size_t i = 0; i < count; ++i) m.bits.insert(values[i]);
        break;
      }
      case 7:
        other.ClearBits();
        other.SetBitCount(INT32_MAX);
        if (rng() % 2 == 0) other.SetBit(value);
        b.Assign(other);
        m.bits.clear();
        if (other.BitSet(value)) m.bits.insert(value);
        break;
    }
    ASSERT_EQ(b.TotalBitsSet(), static_cast<int32_t>(m.bits.size())) << round;
    int32_t first = 0;
    ASSERT_EQ(b.NextBitSet(first), !m.bits.empty()) << round;
    if (!m.bits.empty()) {
      ASSERT_EQ(first, *m.bits.begin()) << round;
    }
    ASSERT_NO_FATAL_FAILURE(CheckSearches(b, m, BoundaryValue(rng), static_cast<int32_t>(rng() % 600)));
    // Bits in the set and beside it, with a finger and without.
    TCVNSparseBitmapFinger probe;
    for (const int32_t v : {value, value - 1, first, first - 1, 0, -1}) {
      ASSERT_EQ(b.BitSet(v), m.bits.count(v) > 0) << round << " " << v;
      ASSERT_EQ(b.BitSet(v, probe), m.bits.count(v) > 0) << round << " " << v;
    }
  }
  // A smaller bit count bounds the search from where it starts, as in a
  // whole tree.
  b.ClearBits();
  b.SetBit(300);
  for (const int32_t count : {0, 1, 299, 300, 301}) {
    b.SetBitCount(count);
    for (const int32_t from : {-1, 0, 299, 300}) {
      int32_t v = from;
      EXPECT_EQ(b.NextBitSet(v), from < count && from < 300) << count << " " << from;
    }
  }
}

// The one bit set into an emptied tree is kept beside it (a key look-up's
// row set): every search, every whole-set operation with it on either side,
// a copy, a save and the node count answer as the same bit inside a tree
// does, and the lone bit's bitmap still answers after it was a source.
TEST_P(SparseBitmapRandom, ALoneBitAnswersAsTheSameBitInATree) {
  const bool minimal = GetParam();
  std::mt19937 rng(minimal ? 41 : 42);
  const auto bytesOf = [](const TCVNSparseBitmap& b) {
    TCVNMemoryStream s(-1);
    b.Save(s);
    return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
  };
  for (int round = 0; round < 300; ++round) {
    const int32_t bit = round % 50 == 0 ? INT32_MAX : BoundaryValue(rng);
    const int32_t count = rng() % 4 == 0 ? bit - 1 : INT32_MAX;
    TCVNSparseBitmap lone(minimal);
    lone.SetBit(BoundaryValue(rng));
    lone.ClearBits();
    lone.SetBitCount(count);
    lone.SetBit(bit);
    // The same bit in the tree: another bit set and cleared beside it.
    TCVNSparseBitmap tree(minimal);
    tree.SetBitCount(count);
    tree.SetBit(bit);
    tree.SetBit(bit == 1 ? 2 : 1);
    tree.ClearBit(bit == 1 ? 2 : 1, false);
    Model m;
    m.bits.insert(bit);
    ASSERT_EQ(lone.TotalBitsSet(), 1);
    const int32_t after = bit == INT32_MAX ? bit : bit + 1;
    for (const int32_t from : {bit - 2, bit - 1, bit, after, 0, -1, 1, INT32_MAX, BoundaryValue(rng)}) {
      ASSERT_NO_FATAL_FAILURE(CheckSearches(lone, m, from, static_cast<int32_t>(rng() % 3)));
      TCVNBaseObject* object = &lone;
      ASSERT_EQ(lone.BitSet(from, object), from == bit) << from;
      if (from == bit) {
        EXPECT_EQ(object, nullptr);
      }
      int32_t v = from;
      object = &lone;
      int32_t w = from;
      TCVNSparseBitmapFinger finger;
      ASSERT_EQ(lone.NextBitSet(v, object), tree.NextBitSet(w, finger)) << from;
      EXPECT_EQ(v, w) << from;
      w = from;
      ASSERT_EQ(lone.NextBitSet(w, finger), from < count && from < bit) << from;
      v = from;
      ASSERT_EQ(lone.PriorBitSet(v, object), from > bit) << from;
    }
    EXPECT_EQ(bytesOf(lone), bytesOf(tree));
    if (minimal) {
      EXPECT_EQ(lone.NodeCount(), tree.NodeCount());
    }
    // Whole-set operations with a set of other bits, the lone bit among
    // them or not, on either side.
    TCVNSparseBitmap others(minimal);
    others.SetBitCount(INT32_MAX);
    others.SetBit(BoundaryValue(rng));
    if (rng() % 2 == 0) others.SetBit(bit);
    const auto same = [&](const TCVNSparseBitmap& a, const TCVNSparseBitmap& b) {
      return a.TotalBitsSet() == b.TotalBitsSet() && bytesOf(a) == bytesOf(b);
    };
    const std::function<void(TCVNSparseBitmap&, const TCVNSparseBitmap&)> operations[] = {
        [](TCVNSparseBitmap& a, const TCVNSparseBitmap& b) { a.AndBits(b); },
        [](TCVNSparseBitmap& a, const TCVNSparseBitmap& b) { a.OrBits(b); },
        [](TCVNSparseBitmap& a, const TCVNSparseBitmap& b) { a.Assign(b); }};
    for (const auto& operation : operations) {
      TCVNSparseBitmap fromLone(minimal);
      TCVNSparseBitmap fromTree(minimal);
      fromLone.Assign(others);
      fromTree.Assign(others);
      operation(fromLone, lone);
      operation(fromTree, tree);
      EXPECT_TRUE(same(fromLone, fromTree)) << round;
      TCVNSparseBitmap loneFirst(minimal);
      loneFirst.SetBitCount(count);
      loneFirst.SetBit(bit);
      TCVNSparseBitmap treeFirst(minimal);
      treeFirst.Assign(tree);
      operation(loneFirst, others);
      operation(treeFirst, others);
      EXPECT_TRUE(same(loneFirst, treeFirst)) << round;
    }
    lone.AndBits(lone);
    tree.AndBits(tree);
    EXPECT_TRUE(same(lone, tree)) << round;
    EXPECT_EQ(lone.BitSet(bit), bit <= count);
  }
}

INSTANTIATE_TEST_SUITE_P(MinimalOrKept, SparseBitmapRandom, ::testing::Bool());

TEST(TCVNSparseBitmap, NodesFollowTheSetBits) {
  TCVNSparseBitmap b;
  EXPECT_EQ(b.NodeCount(), 1);
  b.SetBit(5);
  EXPECT_EQ(b.NodeCount(), 4);  // three nodes below the root
  b.SetBit(16777216 + 1);       // first bit of the root's second child
  EXPECT_EQ(b.NodeCount(), 7);
  EXPECT_NE(b.Dump().find(u"Bit Set: 1 2\r\n"), TCVNString::npos);
  b.ClearBit(16777216 + 1, false);
  EXPECT_EQ(b.NodeCount(), 4);
  b.ClearBit(5, false);
  EXPECT_EQ(b.NodeCount(), 1);

  TCVNSparseBitmap kept(false);  // not minimal: emptied nodes stay for reuse
  kept.SetBit(5);
  kept.ClearBit(5, false);
  EXPECT_EQ(kept.NodeCount(), 4);
  EXPECT_EQ(kept.TotalBitsSet(), 0);
  int32_t v = 0;
  EXPECT_FALSE(kept.NextBitSet(v));
}

TEST(TCVNSparseBitmap, RunsAcrossTheLeafBoundary) {
  TCVNSparseBitmap b;
  b.SetBitCount(300);
  for (int32_t bit : {255, 256, 257, 258}) b.SetBit(bit);
  EXPECT_EQ(b.NextBitsSet(254, 10), 4);
  EXPECT_EQ(b.NextBitsSet(254, 3), 3);
  EXPECT_EQ(b.NextBitsSet(256, 10), 2);  // starting at the boundary itself
  EXPECT_EQ(b.PriorBitsSet(259, 10), 4);
  EXPECT_EQ(b.PriorBitsSet(257, 10), 2);
  EXPECT_EQ(b.NextBitsSet(300, 10), 1);  // Value >= BitCount
  EXPECT_EQ(b.PriorBitsSet(0, 10), 1);
  b.ClearBit(256, false);
  EXPECT_EQ(b.NextBitsSet(254, 10), 1);  // the run ends at 255
  EXPECT_EQ(b.NextBitsSet(100, 10), 1);  // no bit taken

  TCVNSparseBitmap wide;  // a run over a level-2 and a level-1 boundary
  wide.SetBitCount(INT32_MAX);
  for (int32_t bit = 16777216 - 5; bit <= 16777216 + 5; ++bit) wide.SetBit(bit);
  EXPECT_EQ(wide.NextBitsSet(16777216 - 6, 100), 11);
  EXPECT_EQ(wide.PriorBitsSet(16777216 + 6, 100), 11);
}

TEST(TCVNSparseBitmap, ClearSearchesAndDensify) {
  TCVNSparseBitmap b;
  b.SetBitCount(10);
  for (int32_t bit = 1; bit <= 10; ++bit) b.SetBit(bit);
  int32_t v = 5;
  ASSERT_TRUE(b.NextBitClear(v));
  EXPECT_EQ(v, 11);  // above BitCount: the bits of a missing node count as clear
  v = 11;
  EXPECT_FALSE(b.PriorBitClear(v));
  v = 0;
  EXPECT_FALSE(b.PriorBitSet(v));

  TCVNSparseBitmap n;
  n.SetBitCount(1000);
  n.NotBits();
  EXPECT_EQ(n.TotalBitsSet(), 1000);
  v = 0;
  ASSERT_TRUE(n.NextBitClear(v));
  EXPECT_EQ(v, 1001);
  v = 1001;
  ASSERT_TRUE(n.PriorBitSet(v));
  EXPECT_EQ(v, 1000);
  n.SetBitCount(0);
  n.NotBits();  // nothing takes part: every bit is cleared
  EXPECT_EQ(n.TotalBitsSet(), 0);
  EXPECT_EQ(n.NodeCount(), 1);
}

TEST(TCVNSparseBitmap, TopOfThePositiveRange) {
  TCVNSparseBitmap b;
  b.SetBitCount(INT32_MAX);
  b.SetBit(INT32_MAX);
  b.SetBit(0);  // ignored
  b.SetBit(-7);
  EXPECT_EQ(b.TotalBitsSet(), 1);
  int32_t v = INT32_MAX - 1;
  ASSERT_TRUE(b.NextBitSet(v));
  EXPECT_EQ(v, INT32_MAX);
  v = INT32_MAX - 1;
  EXPECT_FALSE(b.NextBitClear(v));  // the next clear bit does not fit 32 bits
  v = INT32_MAX;
  ASSERT_TRUE(b.PriorBitClear(v));
  EXPECT_EQ(v, INT32_MAX - 1);
  EXPECT_EQ(b.PriorBitsSet(INT32_MAX, 5), 1);
  EXPECT_EQ(b.NextBitsSet(INT32_MAX - 1, 5), 1);
  EXPECT_FALSE(b.BitSet(-1));
  b.SetBitCount(INT32_MAX - 1);
  b.AndBits(b);  // cuts off the top bit
  EXPECT_EQ(b.TotalBitsSet(), 0);
  EXPECT_EQ(b.NodeCount(), 1);
}

TEST(TCVNSparseBitmap, RaisedRootLevelKeepsItsRange) {
  TCVNSparseBitmap b(true, false, 3);  // one leaf: bits 1..256
  b.SetBitCount(1000);
  b.SetBit(256);
  EXPECT_THROW(b.SetBit(257), std::out_of_range);
  EXPECT_FALSE(b.BitSet(257));
  b.ClearBit(300, false);
  int32_t v = 1000;
  ASSERT_TRUE(b.PriorBitSet(v));
  EXPECT_EQ(v, 256);
  b.NotBits();
  EXPECT_EQ(b.TotalBitsSet(), 255);
  EXPECT_THROW(TCVNSparseBitmap(true, false, 4), std::invalid_argument);
  TCVNSparseBitmap full;
  EXPECT_THROW(full.AndBits(b), std::invalid_argument);
}

// A word of bits set at once leaves the tree as setting each bit does, in a
// full tree and in one leaf, between bits set before.
TEST(TCVNSparseBitmap, AWordOfBitsSetsEachOfItsBits) {
  std::mt19937 rng(41);
  for (const int32_t level : {0, 3}) {
    SCOPED_TRACE(level);
    TCVNSparseBitmap words(true, false, level);
    TCVNSparseBitmap bits(true, false, level);
    const int32_t range = level == 3 ? 256 : INT32_MAX;
    words.SetBitCount(range);
    bits.SetBitCount(range);
    for (int32_t round = 0; round < 300; ++round) {
      const int32_t first = static_cast<int32_t>(rng() % (static_cast<uint32_t>(range) / 64)) * 64 + 1;
      uint64_t word = (uint64_t{rng()} << 32) | rng();
      if (round % 3 == 0) word &= word >> 7;  // sparser words, single bits
      if (round % 5 == 0) {
        words.SetBit(first + 5);
        bits.SetBit(first + 5);
      }
      words.SetBitWord(first, word);
      for (int32_t k = 0; k < 64; ++k)
        if (((word >> k) & 1u) != 0) bits.SetBit(first + k);
    }
    EXPECT_EQ(words.TotalBitsSet(), bits.TotalBitsSet());
    EXPECT_EQ(words.NodeCount(), bits.NodeCount());
    int32_t compared = 0;
    for (int32_t a = 0, b = 0;; ++compared) {
      const bool more = words.NextBitSet(a);
      ASSERT_EQ(more, bits.NextBitSet(b));
      if (!more) break;
      ASSERT_EQ(a, b);
    }
    EXPECT_EQ(compared, bits.TotalBitsSet());
  }
  TCVNSparseBitmap leaf(true, false, 3);
  EXPECT_THROW(leaf.SetBitWord(2, 1), std::invalid_argument);
  EXPECT_THROW(leaf.SetBitWord(0, 1), std::invalid_argument);
  EXPECT_THROW(leaf.SetBitWord(257, 1), std::out_of_range);
  leaf.SetBitWord(257, 0);  // no bits: nothing to set
  EXPECT_EQ(leaf.TotalBitsSet(), 0);
  TCVNSparseBitmap full;
  full.SetBitCount(INT32_MAX);
  EXPECT_THROW(full.SetBitWord(INT32_MAX - 62, uint64_t{1} << 63), std::out_of_range);
  full.SetBitWord(INT32_MAX - 62, uint64_t{1} << 62);
  int32_t top = 0;
  ASSERT_TRUE(full.NextBitSet(top));
  EXPECT_EQ(top, INT32_MAX);
}

// A list of numbers set at once leaves the tree as setting each one does:
// grouped by their 256 or in any order, with numbers <= 0 passed over, over
// bits set before and in a non-minimal tree whose emptied leaves are reused;
// a number beyond a small tree's range sets nothing.
TEST(TCVNSparseBitmap, AListOfBitsSetsEachOfThem) {
  std::mt19937 rng(43);
  for (const bool minimal : {true, false}) {
    SCOPED_TRACE(minimal);
    TCVNSparseBitmap list(minimal);
    TCVNSparseBitmap bits(minimal);
    list.SetBitCount(INT32_MAX);
    bits.SetBitCount(INT32_MAX);
    for (int32_t round = 0; round < 40; ++round) {
      if (round % 4 == 0) {
        list.ClearBits();
        bits.ClearBits();
      }
      std::vector<int32_t> numbers;
      const uint32_t spread = round % 2 == 0 ? 5000u : static_cast<uint32_t>(INT32_MAX);
      for (int32_t i = 0; i < 300; ++i) numbers.push_back(static_cast<int32_t>(rng() % spread) + 1);
      numbers.push_back(0);
      numbers.push_back(-7);
      if (round % 3 == 0)
        std::sort(numbers.begin(), numbers.end(), [](int32_t a, int32_t b) { return (a >> 8) < (b >> 8); });
      list.SetBitList(numbers.data(), numbers.size());
      for (const int32_t number : numbers) bits.SetBit(number);
      ASSERT_EQ(list.TotalBitsSet(), bits.TotalBitsSet());
      EXPECT_EQ(list.NodeCount(), bits.NodeCount());
      for (int32_t a = 0, b = 0;;) {
        const bool more = list.NextBitSet(a);
        ASSERT_EQ(more, bits.NextBitSet(b));
        if (!more) break;
        ASSERT_EQ(a, b);
      }
    }
  }
  TCVNSparseBitmap leaf(true, false, 3);
  leaf.SetBitCount(256);
  const int32_t beyond[] = {3, 256, 257};
  EXPECT_THROW(leaf.SetBitList(beyond, 3), std::out_of_range);
  EXPECT_EQ(leaf.TotalBitsSet(), 0);
  leaf.SetBitList(beyond, 2);
  EXPECT_TRUE(leaf.BitSet(3));
  EXPECT_TRUE(leaf.BitSet(256));
  leaf.SetBitList(nullptr, 0);
  EXPECT_EQ(leaf.TotalBitsSet(), 2);
}

// The bits a walk finds, counted one by one.
int32_t WalkCount(const TCVNSparseBitmap& bitmap) {
  int32_t count = 0;
  for (int32_t v = 0; bitmap.NextBitSet(v);) ++count;
  return count;
}

TEST(TCVNSparseBitmap, TheCountAListKeepsIsTheCountOfAWalk) {
  // The count a bitmap keeps from ClearBits through SetBitList (and Assign)
  // against a walk's, after each step of each sequence: lists with repeats,
  // numbers <= 0 and bits set already, and the changes that leave the count
  // to the walk again.
  const std::vector<int32_t> first = {5, 5, 300, 0, -3, 70000, 299, 300, 1, 256, 257};
  const std::vector<int32_t> second = {300, 301, 5, 123456, 70000, 65536, 65537};
  using TStep = std::function<void(TCVNSparseBitmap&)>;
  const TStep setFirst = [&](TCVNSparseBitmap& b) { b.SetBitList(first.data(), first.size()); };
  const TStep setSecond = [&](TCVNSparseBitmap& b) { b.SetBitList(second.data(), second.size()); };
  const TStep clear = [](TCVNSparseBitmap& b) { b.ClearBits(); };
  const TStep setOne = [](TCVNSparseBitmap& b) { b.SetBit(77); };
  const TStep clearOne = [](TCVNSparseBitmap& b) { b.ClearBit(300, false); };
  const TStep andOther = [&](TCVNSparseBitmap& b) {
    TCVNSparseBitmap other;
    other.SetBitList(second.data(), second.size());
    b.SetBitCount(INT32_MAX);
    b.AndBits(other);
  };
  const TStep copyOfList = [&](TCVNSparseBitmap& b) {
    TCVNSparseBitmap source;
    source.SetBitList(first.data(), first.size());
    b.Assign(source);
  };
  const TStep copyOfChanged = [&](TCVNSparseBitmap& b) {
    TCVNSparseBitmap source;
    source.SetBitList(first.data(), first.size());
    source.ClearBit(5, false);
    b.Assign(source);
  };
  const TStep reload = [&](TCVNSparseBitmap& b) {
    TCVNSparseBitmap source;
    source.SetBitList(second.data(), second.size());
    TCVNMemoryStream stream(1);
    source.Save(stream);
    stream.SetPosition(0);
    b.Load(stream);
  };
  struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
  };
  const TCase cases[] = {
      {"two lists", {setFirst, setSecond, setFirst}},
      {"cleared between lists", {setFirst, clear, setSecond, clear, clear, setFirst}},
      {"a bit set, then a list", {setOne, setFirst, clear, setFirst}},
      {"a bit cleared, then a list", {setFirst, clearOne, setSecond, clear, setSecond}},
      {"an AND, then a list", {setFirst, andOther, setFirst}},
      {"copies", {copyOfList, setSecond, copyOfChanged, setSecond, clear, copyOfList}},
      {"a load, then a list", {setFirst, reload, setFirst}},
  };
  for (const bool minimal : {true, false}) {
    for (const TCase& c : cases) {
      TCVNSparseBitmap bitmap(minimal);
      bitmap.SetBitCount(INT32_MAX);
      for (size_t step = 0; step < c.Steps.size(); ++step) {
        c.Steps[step](bitmap);
        bitmap.SetBitCount(INT32_MAX);
        EXPECT_EQ(bitmap.TotalBitsSet(), WalkCount(bitmap))
            << c.Name << ", step " << step << (minimal ? ", minimal" : "");
      }
    }
  }
}

TEST(TCVNSparseBitmap, WalksFindBitsAtEveryWordEdgeOfALeafAndItsParent) {
  // Bits at the edges of the 32- and 64-bit words of a leaf and of the
  // leaves under one parent, walked with and without a finger.
  std::vector<int32_t> numbers;
  for (const int32_t leaf : {0, 1, 2, 63, 64, 255, 256})
    for (const int32_t bit : {1, 32, 33, 64, 65, 96, 128, 129, 192, 193, 255, 256})
      numbers.push_back(leaf * 256 + bit);
  for (size_t keep = 1; keep <= numbers.size(); keep += 7) {
    std::vector<int32_t> kept;
    for (size_t i = 0; i < numbers.size(); i += keep) kept.push_back(numbers[i]);
    TCVNSparseBitmap bitmap;
    bitmap.SetBitList(kept.data(), kept.size());
    bitmap.SetBitCount(INT32_MAX);
    std::vector<int32_t> plain;
    std::vector<int32_t> fingered;
    for (int32_t v = 0; bitmap.NextBitSet(v);) plain.push_back(v);
    TCVNSparseBitmapFinger finger;
    for (int32_t v = 0; bitmap.NextBitSet(v, finger);) fingered.push_back(v);
    EXPECT_EQ(plain, kept) << keep;
    EXPECT_EQ(fingered, kept) << keep;
    // From each bit and from just before it.
    for (const int32_t number : kept) {
      int32_t v = number - 1;
      ASSERT_TRUE(bitmap.NextBitSet(v, finger));
      EXPECT_EQ(v, number);
    }
  }
}

// Nodes come from the kept blocks of the thread that makes them and go back
// to those of the thread that frees them: bitmaps made on one thread and
// freed on another, more than a thread keeps, hold their own bits throughout.
TEST(SparseBitmapThreads, BitmapsMadeOnOneThreadAndFreedOnAnotherKeepTheirBits) {
  const auto fill = [](TCVNSparseBitmap& bitmap, int32_t seed) {
    std::vector<int32_t> numbers;
    for (int32_t i = 0; i < 300; ++i) numbers.push_back((seed * 7919 + i * 104729) % 5000000 + 1);
    bitmap.SetBitList(numbers.data(), numbers.size());
    bitmap.SetBitCount(INT32_MAX);
    return numbers;
  };
  const auto check = [](const TCVNSparseBitmap& bitmap, std::vector<int32_t> numbers) {
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::vector<int32_t> walked;
    for (int32_t v = 0; bitmap.NextBitSet(v);) walked.push_back(v);
    return walked == numbers;
  };
  constexpr int32_t kBitmaps = 8;
  for (int32_t round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<TCVNSparseBitmap>> made(kBitmaps);
    std::vector<std::vector<int32_t>> numbers(kBitmaps);
    std::thread maker([&] {
      for (int32_t i = 0; i < kBitmaps; ++i) {
        made[static_cast<size_t>(i)] = std::make_unique<TCVNSparseBitmap>();
        numbers[static_cast<size_t>(i)] = fill(*made[static_cast<size_t>(i)], round * kBitmaps + i);
      }
    });
    maker.join();
    bool allRight = true;
    std::thread freer([&] {
      for (int32_t i = 0; i < kBitmaps; ++i) {
        allRight = allRight && check(*made[static_cast<size_t>(i)], numbers[static_cast<size_t>(i)]);
        made[static_cast<size_t>(i)].reset();
        // The freeing thread's next bitmap reuses the nodes it just took back.
        TCVNSparseBitmap again;
        allRight = allRight && check(again, fill(again, 1000 + i));
      }
    });
    freer.join();
    EXPECT_TRUE(allRight) << "round " << round;
  }
}

TEST(TCVNSparseBitmap, StoredObjects) {
  TCounted::Live = 0;
  {
    // A lone bit kept beside the tree counts as set.
    TCVNSparseBitmap lone(true, true);
    lone.SetBitCount(1000);
    EXPECT_TRUE(lone.SetBit(9));
    EXPECT_FALSE(lone.SetBit(9));  // the lone bit again
    EXPECT_FALSE(lone.SetBit(9, new TCounted(9), true));
    EXPECT_FALSE(lone.SetBit(9));  // now in the tree
    EXPECT_TRUE(lone.SetBit(11));
    EXPECT_TRUE(lone.SetBit(10, nullptr, false));
    EXPECT_EQ(lone.TotalBitsSet(), 3);
  }
  EXPECT_EQ(TCounted::Live, 0);
  {
    TCVNSparseBitmap b(true, true);  // owns its objects
    b.SetBitCount(1000);
    auto* five = new TCounted(5);
    EXPECT_TRUE(b.SetBit(5, five, true));  // the bit was clear
    TCVNBaseObject* got = nullptr;
    ASSERT_TRUE(b.BitSet(5, got));
    EXPECT_EQ(got, five);
    got = reinterpret_cast<TCVNBaseObject*>(&got);
    EXPECT_FALSE(b.BitSet(6, got));
    EXPECT_EQ(got, reinterpret_cast<TCVNBaseObject*>(&got));  // left alone
    b.SetBit(7);                                              // a bit without an object
    ASSERT_TRUE(b.BitSet(7, got));
    EXPECT_EQ(got, nullptr);

    EXPECT_FALSE(b.SetBit(5, new TCounted(55), true));  // replacing frees the old one
    EXPECT_EQ(TCounted::Live, 1);
    EXPECT_FALSE(b.SetBit(7, nullptr, false));  // set without an object before
    TCounted keep(0);
    auto* replaced = new TCounted(56);
    b.SetBit(5, replaced, true);
    b.SetBit(5, replaced, true);  // storing the same object again keeps it
    EXPECT_EQ(TCounted::Live, 2);
    b.SetBit(5, &keep, false);  // only replaced: ours again
    delete replaced;
    b.ClearBit(5, false);  // only forgotten
    EXPECT_EQ(TCounted::Live, 1);

    b.SetBit(300, new TCounted(300), true);
    int32_t v = 7;
    ASSERT_TRUE(b.NextBitSet(v, got));
    EXPECT_EQ(v, 300);
    EXPECT_EQ(static_cast<TCounted*>(got)->Id(), 300);
    v = 1000;
    ASSERT_TRUE(b.PriorBitSet(v, got));
    EXPECT_EQ(v, 300);
    b.ClearBit(300, true);
    EXPECT_EQ(TCounted::Live, 1);

    b.SetBit(400, new TCounted(400), true);
    b.SetBit(70000, new TCounted(70000), true);
    EXPECT_EQ(TCounted::Live, 3);
    b.SetBitCount(500);
    b.ClearBits();
    EXPECT_EQ(TCounted::Live, 1);
    b.SetBit(9, new TCounted(9), true);
  }
  EXPECT_EQ(TCounted::Live, 0);  // the tree freed what it still owned

  TCounted borrowed(1);
  {
    TCVNSparseBitmap b;  // borrows
    b.SetBit(3, &borrowed, true);
    b.ClearBit(3, true);
    b.SetBit(4, &borrowed, true);
  }
  EXPECT_EQ(TCounted::Live, 1);
}

TEST(TCVNSparseBitmap, AssignCopiesTheTree) {
  TCVNSparseBitmap source;
  source.SetBitCount(123456);
  TCounted object(1);
  for (int32_t bit : {1, 256, 257, 65537, 100000}) source.SetBit(bit);
  source.SetBit(65537, &object, false);

  TCVNSparseBitmap copy(false);
  copy.SetBit(99);
  copy.Assign(source);
  EXPECT_EQ(copy.BitCount(), 123456);
  EXPECT_EQ(copy.TotalBitsSet(), 5);
  EXPECT_FALSE(copy.BitSet(99));
  TCVNBaseObject* got = nullptr;
  ASSERT_TRUE(copy.BitSet(65537, got));
  EXPECT_EQ(got, &object);
  source.ClearBit(1, false);
  EXPECT_TRUE(copy.BitSet(1));  // a copy, not a view
  copy.Assign(copy);
  EXPECT_EQ(copy.TotalBitsSet(), 5);

  TCVNSparseBitmap owner(true, true);
  owner.SetBit(2);
  EXPECT_THROW(owner.Assign(source), std::invalid_argument);
  EXPECT_TRUE(owner.BitSet(2));  // nothing changed
  source.ClearBit(65537, false);
  owner.Assign(source);
  EXPECT_EQ(owner.TotalBitsSet(), 3);
  // An object that came by a copy is found too; an emptied tree holds none.
  TCVNSparseBitmap carrier(false);
  carrier.Assign(copy);
  EXPECT_THROW(owner.Assign(carrier), std::invalid_argument);
  carrier.ClearBits();
  carrier.SetBit(7);
  owner.Assign(carrier);
  EXPECT_EQ(owner.TotalBitsSet(), 1);
}

TEST(TCVNSparseBitmap, DumpText) {
  TCVNSparseBitmap b;
  b.SetBit(3);
  const TCVNString expected =
      u"Node: 1\r\nLevel: 0\r\nTotal Bits Set: 1\r\nBit Set: 1"
      u"\r\n\r\nNode: 1\r\nLevel: 1\r\nTotal Bits Set: 1\r\nBit Set: 1"
      u"\r\n\r\nNode: 1\r\nLevel: 2\r\nTotal Bits Set: 1\r\nBit Set: 1"
      u"\r\n\r\nNode: 1\r\nLevel: 3\r\nTotal Bits Set: 1\r\nBit Set:\r\n\r\n3: 0";
  EXPECT_EQ(b.Dump(), expected);
}

// ---------- Save and Load ----------

std::vector<uint8_t> Bytes(const TCVNMemoryStream& s) {
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

std::unique_ptr<TCVNMemoryStream> StreamOf(const std::vector<uint8_t>& bytes) {
  auto s = std::make_unique<TCVNMemoryStream>(-1);
  if (!bytes.empty()) s->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

TEST(TCVNBitmapStream, SaveLoadRoundTripAndLayout) {
  TCVNBitmap b;
  b.SetBitCount(40);
  b.SetBit(1);
  b.SetBit(33);
  b.SetBit(40);
  TCVNMemoryStream s(-1);
  b.Save(s);
  const std::vector<uint8_t> expected = {40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0x81, 0, 0, 0};
  EXPECT_EQ(Bytes(s), expected);
  s.SetPosition(0);
  TCVNBitmap c;
  c.SetBitCount(7);
  c.SetBit(7);
  c.Load(s);
  EXPECT_EQ(c.BitCount(), 40);
  EXPECT_EQ(c.TotalBitsSet(), 3);
  EXPECT_TRUE(c.BitSet(1) && c.BitSet(33) && c.BitSet(40));

  TCVNBitmap empty;
  TCVNMemoryStream e(-1);
  empty.Save(e);
  e.SetPosition(0);
  c.Load(e);
  EXPECT_EQ(c.BitCount(), 0);
}

TEST(TCVNBitmapStream, BadDataIsAnErrorAndChangesNothing) {
  const std::vector<std::vector<uint8_t>> bad = {
      {},                                                // nothing at all
      {40, 0, 0},                                        // truncated count
      {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},              // negative bit count
      {40, 0, 0, 0, 3, 0, 0, 0},                         // word count does not fit
      {40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0},             // words missing
      {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 4, 1, 2, 3, 4},  // 2^31 bits claimed by a tiny stream
  };
  for (size_t k = 0; k < bad.size(); ++k) {
    TCVNBitmap b;
    b.SetBitCount(10);
    b.SetBit(4);
    auto s = StreamOf(bad[k]);
    EXPECT_THROW(b.Load(*s), ECVNCorruptData) << k;
    EXPECT_EQ(b.BitCount(), 10) << k;
    EXPECT_TRUE(b.BitSet(4)) << k;
  }
  // Stray bits above the count in the last word are dropped on loading.
  auto s = StreamOf({4, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0, 0});
  TCVNBitmap b;
  b.Load(*s);
  EXPECT_EQ(b.TotalBitsSet(), 4);
  int32_t v = 0;
  EXPECT_FALSE(b.NextBitClear(v));
}

TEST(TCVNSparseBitmapStream, SaveLoadRoundTrip) {
  std::mt19937 rng(31);
  TCVNSparseBitmap b;
  b.SetBitCount(123456789);
  Model m;
  for (int k = 0; k < 500; ++k) {
    const int32_t value = BoundaryValue(rng);
    b.SetBit(value);
    m.bits.insert(value);
  }
  TCVNMemoryStream s(1);
  b.Save(s);
  s.SetPosition(0);
  TCVNSparseBitmap c(false, true);
  c.SetBit(77, new TCounted(77), true);
  c.Load(s);
  EXPECT_EQ(s.Position(), s.Size());
  EXPECT_EQ(c.BitCount(), 123456789);
  EXPECT_EQ(c.NodeCount(), b.NodeCount());
  std::vector<int64_t> got;
  c.SetBitCount(INT32_MAX);
  int32_t v = 0;
  while (c.NextBitSet(v)) got.push_back(v);
  EXPECT_EQ(got, std::vector<int64_t>(m.bits.begin(), m.bits.end()));
  EXPECT_TRUE(c.OwnsObjects());
  EXPECT_FALSE(c.Minimal());
}

TEST(TCVNSparseBitmapStream, LayoutOfOneBit) {
  TCVNSparseBitmap b;
  b.SetBitCount(300);
  b.SetBit(258);  // child 1, 1, 2 of the inner levels; bit 2 of that leaf
  TCVNMemoryStream s(-1);
  b.Save(s);
  std::vector<uint8_t> expected = {44, 1, 0, 0};
  auto node = [&](int32_t level, uint8_t firstWord) {
    const uint8_t head[] = {static_cast<uint8_t>(level), 0, 0, 0, 0, 1, 0, 0, 8, 0, 0, 0, firstWord, 0, 0, 0};
    expected.insert(expected.end(), std::begin(head), std::end(head));
    expected.insert(expected.end(), 28, 0);
  };
  node(0, 0x01);
  node(1, 0x01);
  node(2, 0x02);
  node(3, 0x02);
  EXPECT_EQ(Bytes(s), expected);

  // Every truncation and a wrong level are errors that leave the tree alone.
  for (size_t cut = 0; cut < expected.size(); cut += 3) {
    TCVNSparseBitmap c;
    c.SetBit(9);
    auto t = StreamOf(std::vector<uint8_t>(expected.begin(), expected.begin() + cut));
    EXPECT_THROW(c.Load(*t), ECVNCorruptData) << cut;
    EXPECT_TRUE(c.BitSet(9));
    EXPECT_EQ(c.TotalBitsSet(), 1);
  }
  std::vector<uint8_t> wrongLevel = expected;
  wrongLevel[4 + 44] = 2;  // the second node claims level 2
  TCVNSparseBitmap c;
  auto t = StreamOf(wrongLevel);
  EXPECT_THROW(c.Load(*t), ECVNCorruptData);
  std::vector<uint8_t> emptyChild = expected;
  emptyChild[4 + 3 * 44 + 12] = 0;  // the leaf has no bit although its parent says so
  auto u = StreamOf(emptyChild);
  EXPECT_THROW(c.Load(*u), ECVNCorruptData);
  EXPECT_EQ(c.NodeCount(), 1);
}

}  // namespace
}  // namespace cvn
