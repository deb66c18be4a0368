// Indexes loaded bottom-up from sorted entries against the same indexes
// built by inserts: sound trees, the same walks and seeks, the same pages.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>

#include "engine/foundation/base/cvnerror.h"
#include "engine/storage/indexes/cvnindexbulk.h"
#include "engine/storage/indexes/cvnindexentries.h"
#include "tests/engine/storage/indexes/support_indextree.h"

namespace cvn::test {
namespace {

struct TBulkCase {
  const char* Name;
  int32_t Collation;
  int32_t Columns;  // which list of key columns, see AddBulkIndex
};

TCVNIndex& AddBulkIndex(TTestTable& table, const std::u16string& name, int32_t columns) {
  switch (columns) {
    case 0:
      return table.AddIndex(name, CVN_INDEX_PLAIN, {u"Name", u"Code"});
    case 1:
      return table.AddIndex(name, CVN_INDEX_PLAIN, {u"-Code", u"Name"});
    case 2:
      return table.AddIndex(name, CVN_INDEX_PLAIN, {u"Name", u"-Code"});
    default:
      return table.AddIndex(name, CVN_INDEX_PLAIN, {u"-Name"});
  }
}

// Of the three indexes (0 built by inserts in row order, 1 by inserts in
// index order, 2 by the load): sound trees, the load's in the order walked
// by index 0, both ways, with as many pages and entries as the ascending
// inserts (the root's number differs: both trees share the file).
void ExpectLoadedLikeInserted(TCVNIndexManager& indexes,
                              const std::vector<std::unique_ptr<TCVNIndexNavigator>>& navs,
                              const std::vector<int32_t>& walked) {
  for (int32_t i = 0; i < 3; ++i) {
    const std::vector<std::string> problems = CheckTree(indexes, i, nullptr);
    EXPECT_TRUE(problems.empty()) << "index " << i << ": " << problems.front();
  }
  EXPECT_EQ(WalkIndex(*navs[2]), walked);
  EXPECT_EQ(WalkIndex(*navs[2], true), WalkIndex(*navs[0], true));
  TCVNIndexHeader loaded = indexes.IndexHeader(2);
  loaded.RootNumber = indexes.IndexHeader(1).RootNumber;
  EXPECT_EQ(loaded, indexes.IndexHeader(1));
}

// Every row id (its number id * 10) of 1..count finds its key, keyOf(2, id),
// in the loaded index 2, and later deletes and inserts keep that tree sound.
template <typename TKeyOf>
void ExpectLoadedTreeChangeable(TCVNIndexManager& indexes, TCVNIndexNavigator& loaded, int32_t count,
                                TKeyOf& keyOf) {
  for (int32_t id = 1; id <= count; ++id) {
    bool changes = false;
    ASSERT_EQ(loaded.GotoKey(*keyOf(2, id), changes), 0) << "row " << id;
  }
  // Later changes work on the loaded tree.
  for (int32_t id = 1; id <= count; id += 3) loaded.Delete(*keyOf(2, id), id * 10);
  for (int32_t id = 1; id <= count; id += 6) loaded.Insert(*keyOf(2, id), id * 10);
  const std::vector<std::string> problems = CheckTree(indexes, 2, nullptr);
  EXPECT_TRUE(problems.empty()) << problems.front();
}

class IndexBulk : public ::testing::TestWithParam<TBulkCase> {};

TEST_P(IndexBulk, LoadEqualsInsertsOverRandomKeysWithDuplicatesAndNulls) {
  const TBulkCase& param = GetParam();
  TIndexTable t(256);
  t.Table.AddColumn(u"Name", CVN_TYPE_CHAR, 8).SetCollation(param.Collation);
  t.Table.AddColumn(u"Code", CVN_TYPE_INTEGER);
  // 0: random inserts, 1: inserts in key order, 2: the bulk load.
  TCVNIndex* indexes[3];
  for (int32_t i = 0; i < 3; ++i) {
    indexes[i] =
        &AddBulkIndex(t.Table, u"Tree" + std::u16string(1, static_cast<char16_t>(u'0' + i)), param.Columns);
    for (int32_t c = 0; c < indexes[i]->IndexColumns().Count(); ++c) {
      TCVNIndexColumn& column = indexes[i]->IndexColumns().GetIndexColumn(c);
      if (column.SourceColumn()->DataType() == CVN_TYPE_CHAR) column.SetCollation(param.Collation);
    }
  }
  t.Open();
  const char16_t* names[] = {u"", u"a", u"A", u"ab", u"AB", u"b", u"Ba"};
  struct TRowData {
    int32_t Name;  // -1: NULL
    int32_t Code;  // -1: NULL
  };
  std::mt19937 random(7);
  const int32_t count = 1500;
  std::vector<TRowData> rows(count + 1);
  for (int32_t id = 1; id <= count; ++id)
    rows[static_cast<size_t>(id)] = {static_cast<int32_t>(random() % 8) - 1,
                                     static_cast<int32_t>(random() % 12) - 1};
  auto keyOf = [&](int32_t index, int32_t id) {
    const TRowData& data = rows[static_cast<size_t>(id)];
    if (data.Name < 0)
      (*t.Row)(u"Name").SetNull(true);
    else
      (*t.Row)(u"Name").SetAsString(names[data.Name]);
    if (data.Code < 0)
      (*t.Row)(u"Code").SetNull(true);
    else
      (*t.Row)(u"Code").SetAsInteger(data.Code);
    return t.KeyOf(*indexes[index], id);
  };
  std::vector<std::unique_ptr<TCVNIndexNavigator>> navs;
  for (int32_t i = 0; i < 3; ++i) navs.push_back(std::make_unique<TCVNIndexNavigator>(*t.Indexes, i));
  std::vector<int32_t> order(count);
  for (int32_t id = 1; id <= count; ++id) order[static_cast<size_t>(id - 1)] = id;
  std::shuffle(order.begin(), order.end(), random);
  for (const int32_t id : order) navs[0]->Insert(*keyOf(0, id), id * 10);
  const std::vector<int32_t> walked = WalkIndex(*navs[0]);
  ASSERT_EQ(walked.size(), static_cast<size_t>(count));
  for (const int32_t number : walked) navs[1]->Insert(*keyOf(1, number / 10), number);
  {
    t.Indexes->SetIndexNumber(2);
    TCVNIndexBulkLoader loader(*t.Indexes, t.Table.CharacterSet());
    for (const int32_t number : walked) loader.Add(*keyOf(2, number / 10), number);
  }
  ExpectLoadedLikeInserted(*t.Indexes, navs, walked);
  EXPECT_GT(t.Indexes->IndexHeader(2).InternalPages, 0);
  ExpectLoadedTreeChangeable(*t.Indexes, *navs[2], count, keyOf);
}

INSTANTIATE_TEST_SUITE_P(Keys, IndexBulk,
                         ::testing::Values(TBulkCase{"Ascending", 0, 0}, TBulkCase{"Descending", 0, 1},
                                           TBulkCase{"CaseBlind", 1 << 20, 2},
                                           TBulkCase{"CaseBlindDescending", 1 << 20, 3}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(IndexBulk, DuplicateOfAUniqueKeyAndEntriesOutOfOrderAreRefused) {
  TIndexTable t(256);
  t.Table.AddColumn(u"Code", CVN_TYPE_INTEGER);
  TCVNIndex& unique = t.Table.AddIndex(u"Unique", CVN_INDEX_PRIMARY_KEY, {u"Code"});
  TCVNIndex& plain = t.Table.AddIndex(u"Plain", CVN_INDEX_PLAIN, {u"Code"});
  t.Open();
  auto key = [&](TCVNIndex& index, int32_t code, int32_t id) {
    (*t.Row)(u"Code").SetAsInteger(code);
    return t.KeyOf(index, id);
  };
  {
    t.Indexes->SetIndexNumber(0);
    TCVNIndexBulkLoader loader(*t.Indexes, t.Table.CharacterSet());
    for (int32_t id = 1; id <= 300; ++id) loader.Add(*key(unique, id, id), id * 10);
    try {
      loader.Add(*key(unique, 300, 301), 3010);
      FAIL() << "a duplicate was loaded";
    } catch (const ECVNException& error) {
      EXPECT_EQ(error.ErrorCode(), 601);
    }
  }
  EXPECT_EQ(t.Indexes->IndexHeader(0).ExternalKeys, 300);
  EXPECT_TRUE(CheckTree(*t.Indexes, 0, nullptr).empty());
  t.Indexes->SetIndexNumber(1);
  TCVNIndexBulkLoader loader(*t.Indexes, t.Table.CharacterSet());
  loader.Add(*key(plain, 5, 2), 20);
  EXPECT_THROW(loader.Add(*key(plain, 4, 3), 30), std::logic_error);
  EXPECT_THROW(loader.Add(*key(plain, 5, 1), 10), std::logic_error);
  loader.Add(*key(plain, 5, 3), 30);
  EXPECT_EQ(t.Indexes->IndexHeader(1).ExternalKeys, 2);
}

// ---- Entries gathered, sorted and loaded, against a build by inserts in row order ----

struct TSortedCase {
  const char* Name;
  int32_t CharacterSet;
  int32_t Collation;  // of the Name column and its index columns
  int32_t IndexType;
  const char16_t* Column;
  const char16_t* NextColumn;  // nullptr: none
};

// Rows with text that differs only in case or trailing blanks, accents,
// signed zeros and NaN, bytes, repeats and NULLs in every column.
class IndexEntriesSorted : public ::testing::TestWithParam<TSortedCase> {};

TEST_P(IndexEntriesSorted, LoadEqualsABuildByInsertsInRowOrder) {
  const TSortedCase& param = GetParam();
  const bool unique = param.IndexType == CVN_INDEX_PRIMARY_KEY;
  TIndexTable t(256, param.CharacterSet);
  t.Table.AddColumn(u"Name", CVN_TYPE_CHAR, 8).SetCollation(param.Collation);
  t.Table.AddColumn(u"Code", CVN_TYPE_INTEGER);
  t.Table.AddColumn(u"Rate", CVN_TYPE_FLOAT);
  t.Table.AddColumn(u"Tag", CVN_TYPE_BYTE, 3);
  // 0: inserts in row order (a build row by row), 1: inserts in key order
  // (the pages a load leaves), 2: the sorted entries loaded.
  TCVNIndex* indexes[3];
  for (int32_t i = 0; i < 3; ++i) {
    const std::u16string name = u"Tree" + std::u16string(1, static_cast<char16_t>(u'0' + i));
    indexes[i] = param.NextColumn == nullptr
                     ? &t.Table.AddIndex(name, param.IndexType, {param.Column})
                     : &t.Table.AddIndex(name, param.IndexType, {param.Column, param.NextColumn});
    for (int32_t c = 0; c < indexes[i]->IndexColumns().Count(); ++c) {
      TCVNIndexColumn& column = indexes[i]->IndexColumns().GetIndexColumn(c);
      if (column.SourceColumn()->DataType() == CVN_TYPE_CHAR) column.SetCollation(param.Collation);
    }
  }
  t.Open();
  const char16_t* names[] = {u"", u"a", u"A", u"a  ", u"ab", u"AB", u"b", u"Ba", u"\u00e9", u"E", u"e"};
  const double rates[] = {0.0, -0.0, 1.5, -2.25, std::nan(""), 1e300};
  const uint8_t tags[][3] = {{0, 0, 0}, {1, 2, 0}, {255, 0, 0}, {1, 2, 3}};
  struct TRowData {
    int32_t Name, Code, Rate, Tag;  // -1: NULL
    int32_t RowID;
  };
  std::mt19937 random(11);
  const int32_t count = 1200;
  std::vector<TRowData> rows(count + 1);
  auto pick = [&](int32_t choices) { return static_cast<int32_t>(random() % (choices + 1)) - 1; };
  for (int32_t id = 1; id <= count; ++id) {
    rows[static_cast<size_t>(id)] = {pick(11), pick(9), pick(6), pick(4), id};
    // A unique index's keys end in a column no two rows share.
    if (unique) rows[static_cast<size_t>(id)].Code = id;
  }
  // Row numbers reused by later rows: row IDs do not follow the row numbers.
  for (int32_t id = count; id > 1; --id)
    std::swap(rows[static_cast<size_t>(id)].RowID, rows[random() % static_cast<size_t>(id) + 1].RowID);
  // Row id (its number id * 10): the key of its values and row ID.
  auto keyOf = [&](int32_t index, int32_t id) {
    const TRowData& data = rows[static_cast<size_t>(id)];
    TTestRow& row = *t.Row;
    if (data.Name < 0)
      row(u"Name").SetNull(true);
    else
      row(u"Name").SetAsString(names[data.Name]);
    if (data.Code < 0)
      row(u"Code").SetNull(true);
    else
      row(u"Code").SetAsInteger(data.Code - 4);  // negatives too
    if (data.Rate < 0)
      row(u"Rate").SetNull(true);
    else
      row(u"Rate").SetAsDouble(rates[data.Rate]);
    if (data.Tag < 0)
      row(u"Tag").SetNull(true);
    else
      row(u"Tag").SetAsBytes(tags[data.Tag]);
    return t.KeyOf(*indexes[index], unique ? 0 : data.RowID);
  };
  std::vector<std::unique_ptr<TCVNIndexNavigator>> navs;
  for (int32_t i = 0; i < 3; ++i) navs.push_back(std::make_unique<TCVNIndexNavigator>(*t.Indexes, i));
  for (int32_t id = 1; id <= count; ++id) navs[0]->Insert(*keyOf(0, id), id * 10);
  const std::vector<int32_t> walked = WalkIndex(*navs[0]);
  ASSERT_EQ(walked.size(), static_cast<size_t>(count));
  for (const int32_t number : walked) navs[1]->Insert(*keyOf(1, number / 10), number);
  {
    TCVNIndexEntries entries(t.Table.CharacterSet(), *indexes[2]);
    for (int32_t id = 1; id <= count; ++id) entries.Add(*keyOf(2, id), id * 10);
    entries.Sort();
    t.Indexes->SetIndexNumber(2);
    TCVNIndexBulkLoader loader(*t.Indexes, t.Table.CharacterSet());
    for (size_t i = 0; i < entries.Count(); ++i) {
      const TCVNIndexKey& entry = entries.Entry(i);
      loader.Add(entry, entry.Number());
    }
  }
  ExpectLoadedLikeInserted(*t.Indexes, navs, walked);
  // The key bytes the inserts stored. Of rows whose keys compare equal but
  // differ in their bytes (case, trailing blanks, signed zeros), an entry
  // shows one row's bytes: the load takes those of the row added first,
  // where inserts take those of whichever row made the entry on its page.
  {
    auto entriesOf = [&](TCVNIndexNavigator& navigator) {
      std::vector<std::string> bytes;
      const size_t keySize = static_cast<size_t>(navigator.Key().KeySize());
      bool changes = false;
      for (bool more = navigator.First(changes); more && !navigator.EoF(); more = navigator.Next(changes)) {
        const auto* at = reinterpret_cast<const char*>(navigator.Key().EntryMemory());
        bytes.emplace_back(at, keySize);
      }
      return bytes;
    };
    const std::vector<std::string> inserted = entriesOf(*navs[0]);
    const std::vector<std::string> loaded = entriesOf(*navs[2]);
    ASSERT_EQ(loaded.size(), inserted.size());
    // Groups of equal keys along tree 0, by a second walk comparing neighbours.
    std::vector<int32_t> group(inserted.size(), 0);
    {
      TCVNIndexNavigator& navigator = *navs[0];
      TCVNContainedIndexKeyValues previous(t.Table.CharacterSet(), *indexes[0]);
      bool changes = false;
      size_t i = 0;
      for (bool more = navigator.First(changes); more && !navigator.EoF();
           more = navigator.Next(changes), ++i) {
        if (i > 0) group[i] = group[i - 1] + (navigator.Key().Compare(previous) == 0 ? 0 : 1);
        previous.Assign(navigator.Key());
      }
    }
    int32_t exact = 0;
    for (size_t i = 0; i < loaded.size(); ++i) {
      if (loaded[i] == inserted[i]) {
        ++exact;
        continue;
      }
      bool found = false;
      for (size_t k = 0; k < inserted.size() && !found; ++k)
        found = group[k] == group[i] && inserted[k] == loaded[i];
      EXPECT_TRUE(found) << "entry " << i << " has bytes no row of its key has";
    }
    // Most entries agree byte for byte.
    EXPECT_GT(exact, static_cast<int32_t>(loaded.size()) * 9 / 10);
  }
  ExpectLoadedTreeChangeable(*t.Indexes, *navs[2], count, keyOf);
}

// Entries that come partly in order (one key late or early, sorted runs,
// descending keys, runs of equal keys) sort as from scratch: by key, then
// row ID. A number key sorts by its value alone, a text key by its bytes.
TEST(IndexEntriesSorted, RunsAlreadyInOrderAreMergedAsAWholeSort) {
  TIndexTable t(256);
  t.Table.AddColumn(u"Code", CVN_TYPE_INTEGER);
  t.Table.AddColumn(u"Name", CVN_TYPE_CHAR, 8);
  TCVNIndex* indexes[] = {&t.Table.AddIndex(u"ByCode", CVN_INDEX_PLAIN, {u"Code"}),
                          &t.Table.AddIndex(u"ByName", CVN_INDEX_PLAIN, {u"Name"})};
  t.Open();
  constexpr int32_t kCount = 600;
  std::mt19937 random(5);
  std::vector<std::pair<const char*, std::vector<int32_t>>> patterns;
  auto add = [&](const char* name, auto codeOf) {
    std::vector<int32_t> codes;
    for (int32_t i = 0; i < kCount; ++i) codes.push_back(codeOf(i));
    patterns.emplace_back(name, std::move(codes));
  };
  add("in order", [](int32_t i) { return i; });
  add("smallest key last", [](int32_t i) { return i == kCount - 1 ? -1 : i; });
  add("largest key first", [](int32_t i) { return i == 0 ? kCount : i; });
  add("one key late in the middle", [](int32_t i) { return i == kCount - 1 ? kCount / 2 : i; });
  add("two interleaved halves", [](int32_t i) { return i < kCount / 2 ? 2 * i : 2 * (i - kCount / 2) + 1; });
  add("descending", [](int32_t i) { return kCount - i; });
  add("runs of equal keys", [](int32_t i) { return (i % 200) / 7; });
  int32_t base = 0;
  add("sorted blocks of random length", [&](int32_t i) {
    if (i == 0 || random() % 37 == 0) base = static_cast<int32_t>(random() % kCount);
    return base + i % 50;
  });
  for (const auto& [name, codes] : patterns) {
    // Row i has row ID i + 1 and number (i + 1) * 10.
    std::vector<std::pair<int32_t, int32_t>> expected;
    for (int32_t i = 0; i < kCount; ++i) expected.emplace_back(codes[static_cast<size_t>(i)], i + 1);
    std::sort(expected.begin(), expected.end());
    for (TCVNIndex* index : indexes) {
      SCOPED_TRACE(std::string(name) + (index == indexes[0] ? ", number key" : ", text key"));
      TCVNIndexEntries entries(t.Table.CharacterSet(), *index);
      for (int32_t i = 0; i < kCount; ++i) {
        const int32_t code = codes[static_cast<size_t>(i)];
        char text[16];
        std::snprintf(text, sizeof text, "%07d", code + 1000);
        (*t.Row)(u"Code").SetAsInteger(code);
        (*t.Row)(u"Name").SetAsString(std::u16string(text, text + std::strlen(text)));
        entries.Add(*t.KeyOf(*index, i + 1), (i + 1) * 10);
      }
      entries.Sort();
      ASSERT_EQ(entries.Count(), expected.size());
      for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(entries.Entry(i).Number(), expected[i].second * 10) << "entry " << i;
        ASSERT_EQ(entries.Entry(i).RowID(), expected[i].second) << "entry " << i;
      }
    }
  }
}

constexpr int32_t kCaseBlind = 1 << 20;
constexpr int32_t kEnglish = 1033;

INSTANTIATE_TEST_SUITE_P(
    Keys, IndexEntriesSorted,
    ::testing::Values(
        TSortedCase{"Text", csUnicode, 0, CVN_INDEX_PLAIN, u"Name", nullptr},
        TSortedCase{"TextCaseBlind", csUnicode, kCaseBlind, CVN_INDEX_PLAIN, u"Name", nullptr},
        TSortedCase{"TextLocale", csUnicode, kEnglish, CVN_INDEX_PLAIN, u"Name", nullptr},
        TSortedCase{"TextLocaleCaseBlindDescending", csUnicode, kEnglish | kCaseBlind, CVN_INDEX_PLAIN,
                    u"-Name", u"Code"},
        TSortedCase{"AnsiTextCaseBlind", csAnsi, kCaseBlind, CVN_INDEX_PLAIN, u"Name", u"-Rate"},
        TSortedCase{"AnsiTextLocale", csAnsi, kEnglish, CVN_INDEX_PLAIN, u"-Name", nullptr},
        TSortedCase{"DescendingIntegerThenText", csUnicode, kCaseBlind, CVN_INDEX_PLAIN, u"-Code", u"Name"},
        TSortedCase{"FloatThenDescendingText", csUnicode, 0, CVN_INDEX_PLAIN, u"Rate", u"-Name"},
        TSortedCase{"Integer", csUnicode, 0, CVN_INDEX_PLAIN, u"Code", nullptr},
        TSortedCase{"DescendingFloat", csUnicode, 0, CVN_INDEX_PLAIN, u"-Rate", nullptr},
        TSortedCase{"BytesThroughTheValues", csUnicode, 0, CVN_INDEX_PLAIN, u"Tag", u"-Code"},
        TSortedCase{"Unique", csUnicode, kCaseBlind, CVN_INDEX_PRIMARY_KEY, u"Name", u"-Code"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(IndexEntriesSorted, EqualKeysOfAUniqueIndexStopTheLoadWithTheDuplicateError) {
  TIndexTable t(256);
  t.Table.AddColumn(u"Name", CVN_TYPE_CHAR, 8).SetCollation(kCaseBlind);
  TCVNIndex& unique = t.Table.AddIndex(u"Unique", CVN_INDEX_PRIMARY_KEY, {u"Name"});
  unique.IndexColumns().GetIndexColumn(0).SetCollation(kCaseBlind);
  t.Open();
  TCVNIndexEntries entries(t.Table.CharacterSet(), unique);
  int32_t number = 0;
  for (const char16_t* name : {u"b", u"c", u"a", u"d", u"B"}) {
    (*t.Row)(u"Name").SetAsString(name);
    entries.Add(*t.KeyOf(unique, 0), ++number);
  }
  entries.Sort();
  t.Indexes->SetIndexNumber(0);
  TCVNIndexBulkLoader loader(*t.Indexes, t.Table.CharacterSet());
  loader.Add(entries.Entry(0), entries.Entry(0).Number());
  loader.Add(entries.Entry(1), entries.Entry(1).Number());
  try {
    loader.Add(entries.Entry(2), entries.Entry(2).Number());
    FAIL() << "\"b\" and \"B\" were both loaded";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), 601);
  }
}

// A list takes the buffers a list gone before it on the thread left: it
// starts empty, whatever that list held, and sorts its own entries alone.
TEST(IndexEntriesSorted, AListAfterAnotherOnTheThreadHoldsOnlyItsOwnEntries) {
  TIndexTable t(256);
  t.Table.AddColumn(u"Code", CVN_TYPE_INTEGER);
  TCVNIndex& index = t.Table.AddIndex(u"Code", CVN_INDEX_PLAIN, {u"Code"});
  t.Open();
  const auto sorted = [&](const std::vector<int32_t>& codes) {
    TCVNIndexEntries entries(t.Table.CharacterSet(), index);
    EXPECT_EQ(entries.Count(), 0u);
    EXPECT_EQ(entries.MemoryUse(), 0);
    int32_t number = 0;
    for (const int32_t code : codes) {
      (*t.Row)(u"Code").SetAsInteger(code);
      entries.Add(*t.KeyOf(index, 0), ++number);
    }
    entries.Sort();
    std::vector<int32_t> numbers;
    for (size_t i = 0; i < entries.Count(); ++i) numbers.push_back(entries.Entry(i).Number());
    return numbers;
  };
  std::vector<int32_t> many;
  for (int32_t code = 500; code > 0; --code) many.push_back(code);
  std::vector<int32_t> reversed;
  for (int32_t number = 500; number > 0; --number) reversed.push_back(number);
  EXPECT_EQ(sorted(many), reversed);
  EXPECT_EQ(sorted({30, 10, 20}), (std::vector<int32_t>{2, 3, 1}));
  EXPECT_EQ(sorted({}), std::vector<int32_t>{});
}

// A list freed by a thread-local object that outlives the thread's kept
// buffers frees its own buffers (a list left in the gone buffers would be
// lost, or freed twice).
TEST(IndexEntriesThreads, AListFreedAfterTheThreadsKeptBuffersAreGoneFreesItsOwn) {
  TIndexTable t(256);
  t.Table.AddColumn(u"Code", CVN_TYPE_INTEGER);
  TCVNIndex& index = t.Table.AddIndex(u"Code", CVN_INDEX_PLAIN, {u"Code"});
  t.Open();
  const int32_t characterSet = t.Table.CharacterSet();
  std::unique_ptr<TCVNIndexKeyValues> key = t.KeyOf(index, 0);
  std::thread([&] {
    // Made before the kept buffers, so freed after them.
    thread_local std::unique_ptr<TCVNIndexEntries> late;
    const auto fill = [&](TCVNIndexEntries& entries) {
      for (int32_t number = 1; number <= 100; ++number) entries.Add(*key, number);
    };
    {
      TCVNIndexEntries first(characterSet, index);
      fill(first);
    }
    late = std::make_unique<TCVNIndexEntries>(characterSet, index);
    fill(*late);
  }).join();
}

}  // namespace
}  // namespace cvn::test
