// The block index of the caches against std::map: inserts, replacements and
// erases (by number, and of a named block only) over crowded and spread
// numbers, so that leaves fill, empty (and are reused) and new ones come.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "engine/storage/cache/cvnblockmap.h"

namespace cvn {
namespace {

struct TBlock {
  int32_t Number = 0;
};

TEST(BlockMap, AgreesWithAnOrderedMapUnderRandomChanges) {
  std::vector<std::unique_ptr<TBlock>> blocks;
  for (int32_t i = 0; i <= 4096; ++i) blocks.push_back(std::make_unique<TBlock>(TBlock{i}));
  TCVNBlockMap<TBlock> map;
  std::map<int32_t, TBlock*> model;
  std::mt19937 random(5);
  for (int32_t step = 0; step < 200000; ++step) {
    // Small ranges keep the table crowded; the large one spreads the numbers.
    const int32_t range = step % 3 == 0 ? 4096 : step % 3 == 1 ? 300 : 64;
    const int32_t number = static_cast<int32_t>(random() % range) + 1;
    if (random() % 5 < 3) {
      TBlock* block = blocks[static_cast<size_t>(random() % blocks.size())].get();
      map.Insert(number, block);
      model[number] = block;
    } else if (random() % 2 == 0) {
      map.Erase(number);
      model.erase(number);
    } else {
      // The erase that names the block: only the stored one goes.
      auto it = model.find(number);
      TBlock* named = blocks[static_cast<size_t>(random() % 4)].get();
      if (it != model.end() && random() % 2 == 0) named = it->second;
      const bool stored = it != model.end() && it->second == named;
      ASSERT_EQ(map.Erase(number, named), stored) << "number " << number << " step " << step;
      if (stored) model.erase(it);
    }
    if (step % 997 == 0) {
      ASSERT_EQ(map.Count(), model.size());
      for (int32_t n = 0; n <= 4097; ++n) {
        auto it = model.find(n);
        ASSERT_EQ(map.Find(n), it == model.end() ? nullptr : it->second)
            << "number " << n << " step " << step;
      }
    }
  }
  map.Clear();
  EXPECT_EQ(map.Count(), 0u);
  EXPECT_EQ(map.Find(1), nullptr);
  map.Insert(7, blocks[7].get());
  EXPECT_EQ(map.Find(7), blocks[7].get());
}

// A few numbers spread over several middle pages (16,384 numbers each),
// each page emptied and made again often: an emptied page kept for the next
// one never brings back a number erased from it.
TEST(BlockMap, EmptiedMiddlePagesServeOtherNumbersClean) {
  TBlock block{1};
  TCVNBlockMap<TBlock> map;
  std::map<int32_t, TBlock*> model;
  std::mt19937 random(11);
  for (int32_t step = 0; step < 20000; ++step) {
    const int32_t number = static_cast<int32_t>(random() % 5 * 16384 + random() % 70) + 1;
    if (model.size() < 3 && random() % 2 == 0) {
      map.Insert(number, &block);
      model[number] = &block;
    } else {
      map.Erase(number);
      model.erase(number);
    }
    ASSERT_EQ(map.Count(), model.size()) << "step " << step;
    for (int32_t page = 0; page < 5; ++page)
      for (int32_t n = page * 16384 + 1; n <= page * 16384 + 70; ++n)
        ASSERT_EQ(map.Find(n), model.count(n) > 0 ? &block : nullptr) << "number " << n << " step " << step;
  }
}

TEST(BlockMap, EdgeNumbersAndBrokenPreconditions) {
  TBlock block;
  TCVNBlockMap<TBlock> map;
  EXPECT_EQ(map.Find(1), nullptr);
  map.Erase(1);  // nothing stored: nothing happens
  EXPECT_FALSE(map.Erase(1, &block));
  map.Insert(INT32_MAX, &block);
  map.Insert(1, &block);
  EXPECT_EQ(map.Find(INT32_MAX), &block);
  EXPECT_EQ(map.Find(0), nullptr);
  EXPECT_EQ(map.Find(-5), nullptr);
  EXPECT_THROW(map.Insert(0, &block), std::invalid_argument);
  EXPECT_THROW(map.Insert(3, nullptr), std::invalid_argument);
  EXPECT_EQ(map.Count(), 2u);
}

}  // namespace
}  // namespace cvn
