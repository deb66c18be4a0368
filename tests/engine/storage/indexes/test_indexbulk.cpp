// Indexes loaded bottom-up from sorted entries against the same indexes
// built by inserts: sound trees, the same walks and seeks, the same pages.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>

#include "engine/foundation/base/cvnerror.h"
#include "engine/storage/indexes/cvnindexbulk.h"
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
  for (int32_t i = 0; i < 3; ++i) {
    const std::vector<std::string> problems = CheckTree(*t.Indexes, i, nullptr);
    EXPECT_TRUE(problems.empty()) << "index " << i << ": " << problems.front();
  }
  EXPECT_EQ(WalkIndex(*navs[2]), walked);
  EXPECT_EQ(WalkIndex(*navs[2], true), WalkIndex(*navs[0], true));
  // As many pages and entries as an ascending load of inserts (the root's
  // number differs: both trees share the file).
  TCVNIndexHeader loaded = t.Indexes->IndexHeader(2);
  loaded.RootNumber = t.Indexes->IndexHeader(1).RootNumber;
  EXPECT_EQ(loaded, t.Indexes->IndexHeader(1));
  EXPECT_GT(t.Indexes->IndexHeader(2).InternalPages, 0);
  for (int32_t id = 1; id <= count; ++id) {
    bool changes = false;
    ASSERT_EQ(navs[2]->GotoKey(*keyOf(2, id), changes), 0) << "row " << id;
  }
  // Later changes work on the loaded tree.
  for (int32_t id = 1; id <= count; id += 3) navs[2]->Delete(*keyOf(2, id), id * 10);
  for (int32_t id = 1; id <= count; id += 6) navs[2]->Insert(*keyOf(2, id), id * 10);
  const std::vector<std::string> problems = CheckTree(*t.Indexes, 2, nullptr);
  EXPECT_TRUE(problems.empty()) << problems.front();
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

}  // namespace
}  // namespace cvn::test
