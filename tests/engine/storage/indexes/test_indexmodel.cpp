// Random inserts and deletes on index trees, checked against std::multimap.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <variant>

#include "engine/foundation/base/cvnformat.h"
#include "tests/engine/storage/indexes/support_indextree.h"

namespace cvn::test {
namespace {

using TModelValue = std::optional<std::variant<int32_t, std::u16string>>;

// A key of the model: the column values and the row ID that orders rows of
// equal values.
struct TModelKey {
  std::vector<TModelValue> Values;
  int32_t RowID = 0;
};

// The index's order: NULL lowest, each column possibly descending, then RowID.
struct TModelLess {
  // One flag for each entry of Values, in the same order; the comparison indexes both with the
  // same i.
  std::vector<bool> Descending;
  // With x NULL and y set, c is 0 - 1 = -1, so NULL comes first; a descending column turns that
  // into 1 and NULL comes last. Two NULLs are equal. The row ID is compared ascending whatever the
  // columns' directions are. Values of one column hold the same variant type, so the variant
  // comparison comes down to comparing the values.
  bool operator()(const TModelKey& a, const TModelKey& b) const {
    for (size_t i = 0; i < a.Values.size(); ++i) {
      const TModelValue& x = a.Values[i];
      const TModelValue& y = b.Values[i];
      int c = 0;
      if (!x || !y)
        c = (x ? 1 : 0) - (y ? 1 : 0);
      else
        c = *x < *y ? -1 : (*y < *x ? 1 : 0);
      if (Descending[i]) c = -c;
      if (c != 0) return c < 0;
    }
    return a.RowID < b.RowID;
  }
};

struct TScenario {
  // Becomes part of the test's name, so it has to be unique and made of letters and digits.
  const char* Name;
  int32_t PageSize;
  int32_t IndexType;
  std::vector<std::u16string_view> Columns;  // "-name" descending
  int32_t Operations;
  int32_t Peak;  // the size the tree grows to before it shrinks
};

const std::vector<std::u16string> kWords = {
    u"arrival", u"bed",   u"breakfast", u"check", u"deposit", u"dinner", u"early",   u"folio",
    u"group",   u"guest", u"late",      u"lobby", u"minibar", u"night",  u"parking", u"rate",
    u"room",    u"suite", u"tax",       u"twin",  u"upgrade", u"view",   u"wake",    u"zone"};

class IndexModel : public ::testing::TestWithParam<TScenario> {};

// Applies the same random inserts and deletes to an index tree and to a sorted model, and every
// thousand steps compares the two in full: order, counts, positions, lookups and estimates. The
// live list mirrors the model so that a row can be picked at random. Key values always pass
// through the table's row: setRow fills it, and KeyOf then reads the key from it, so the one has
// to come before the other.
TEST_P(IndexModel, RandomInsertsAndDeletesKeepTheTreeEqualToTheModel) {
  const TScenario& scenario = GetParam();
  TIndexTable t(scenario.PageSize);
  t.Table.AddColumn(u"Name", CVN_TYPE_CHAR, 8);
  t.Table.AddColumn(u"Code", CVN_TYPE_INTEGER);
  t.Table.AddColumn(u"Word", CVN_TYPE_CHAR, 12);
  std::vector<std::u16string_view> columns = scenario.Columns;
  TCVNIndex& index = columns.size() == 1
                         ? t.Table.AddIndex(u"Model", scenario.IndexType, {columns[0]})
                         : t.Table.AddIndex(u"Model", scenario.IndexType, {columns[0], columns[1]});
  t.Open();
  TCVNIndexNavigator nav(*t.Indexes, 0);
  // Decides both how widely codes are spread and whether equal values are kept out.
  const bool unique = index.UniqueKeys();

  TModelLess less;
  std::vector<std::u16string> names;
  for (std::u16string_view column : columns) {
    less.Descending.push_back(column.front() == u'-');
    names.emplace_back(column.front() == u'-' ? column.substr(1) : column);
  }
  // The map copies the comparator, so less must have all its directions by now. As row IDs take
  // part in the order, no two keys of the model are equal even when their values are.
  std::multimap<TModelKey, int32_t, TModelLess> model(less);
  std::vector<TModelKey> live;
  std::mt19937 random(20261213u + static_cast<uint32_t>(scenario.PageSize));

  auto randomValue = [&](const std::u16string& column) -> TModelValue {
    if (column == u"Code") {
      if (random() % 10 == 0) return std::nullopt;
      // A plain index gets only 40 codes, so 1500 rows make about 34 rows per code and the row
      // entries under a key are well exercised. A unique index needs the wide range, or most
      // inserts would be skipped.
      return static_cast<int32_t>(random() % (unique ? 100000 : 40));
    }
    if (column == u"Word") return kWords[random() % kWords.size()];
    if (random() % 12 == 0) return std::nullopt;
    // One to three letters out of four give 4 + 16 + 64 = 84 names, few enough for frequent
    // repeats.
    std::u16string name(1 + random() % 3, u'a');
    for (char16_t& c : name) c = static_cast<char16_t>(u'a' + random() % 4);
    return name;
  };
  auto setRow = [&](const TModelKey& key) {
    for (size_t i = 0; i < names.size(); ++i) {
      TCVNRowValue& value = (*t.Row)(names[i]);
      const TModelValue& v = key.Values[i];
      if (!v)
        value.SetNull(true);
      else if (std::holds_alternative<int32_t>(*v))
        value.SetAsInteger(std::get<int32_t>(*v));
      else
        value.SetAsString(std::get<std::u16string>(*v));
    }
  };
  auto valuesExist = [&](const TModelKey& key) {
    // No row has an ID this low, so lower_bound finds the first row with these values or, if there
    // is none, the next greater key. The test after it gives both keys the same row ID, so that
    // only the values decide whether they are equal.
    TModelKey low{key.Values, INT32_MIN};
    auto it = model.lower_bound(low);
    return it != model.end() && !less(key, TModelKey{it->first.Values, key.RowID}) &&
           !less(TModelKey{it->first.Values, key.RowID}, key);
  };

  int32_t nextRowID = 0;
  int32_t checks = 0;
  int32_t deepest = 0;  // the most internal pages the tree had
  for (int32_t step = 1; step <= scenario.Operations; ++step) {
    const bool growing = step < scenario.Operations / 2;
    // Inserts lead with 65 to 35 until the peak, which takes about 5000 steps for 1500 rows. The
    // size then hovers there, and in the second half deletes lead by the same margin, so the tree
    // shrinks until it is nearly empty and pages are given up as well as split.
    const int32_t insertPercent =
        growing ? (static_cast<int32_t>(live.size()) < scenario.Peak ? 65 : 50) : 35;
    if (live.empty() || static_cast<int32_t>(random() % 100) < insertPercent) {
      TModelKey key;
      for (const std::u16string& column : names) key.Values.push_back(randomValue(column));
      key.RowID = ++nextRowID;
      // Rows with equal values, NULLs included, are kept out of a unique index. The row ID is used
      // up all the same, so IDs only ever rise.
      if (unique && valuesExist(key)) continue;
      setRow(key);
      // The number is three times the row ID, so an answer that mixes up the two can't pass as
      // right.
      nav.Insert(*t.KeyOf(index, key.RowID), key.RowID * 3);
      model.emplace(key, key.RowID * 3);
      live.push_back(key);
    } else {
      const size_t pick = random() % live.size();
      TModelKey key = live[pick];
      // The last key fills the gap, which avoids shifting the list; its order has no meaning. The
      // key was copied above because this overwrites it.
      live[pick] = live.back();
      live.pop_back();
      setRow(key);
      nav.Delete(*t.KeyOf(index, key.RowID), key.RowID * 3);
      model.erase(model.find(key));
    }
    if (step % 1000 != 0 && step != scenario.Operations) continue;
    ++checks;
    // Noted at each check because the tree is small again by the end, when the depth is tested.
    deepest = std::max(deepest, t.Indexes->IndexHeader(0).InternalPages);
    SCOPED_TRACE(std::string(scenario.Name) + " after step " + std::to_string(step));
    std::vector<int32_t> expected;
    for (const auto& [key, number] : model) expected.push_back(number);
    std::vector<int32_t> numbers;
    const std::vector<std::string> problems = CheckTree(*t.Indexes, 0, &numbers);
    ASSERT_TRUE(problems.empty()) << problems.front();
    // The model is walked in index order, so equal lists mean the same rows in the same order.
    ASSERT_EQ(numbers, expected);
    ASSERT_EQ(nav.RowCount(), static_cast<int32_t>(model.size()));
    ASSERT_EQ(WalkIndex(nav), expected);
    if (checks % 5 == 0) {
      ASSERT_EQ(WalkIndex(nav, true), expected);
    }

    t.Write();
    bool found = false;
    ASSERT_TRUE(t.Indexes->Verify(found, false));
    ASSERT_FALSE(found) << (t.Host->LogLines.empty() ? std::string() : Utf16ToUtf8(t.Host->LogLines.back()));

    const int32_t rows = static_cast<int32_t>(expected.size());
    bool changes = false;
    // Sequence numbers count from 1. With 10 rows these are 1, 4, 7, 10 and a random one from 1 to
    // 11; numbers beyond the rows are skipped, and so are all of them when the tree is empty.
    for (int32_t n : {1, rows / 3 + 1, rows / 2 + 2, rows, 1 + static_cast<int32_t>(random() % (rows + 1))}) {
      if (n < 1 || n > rows) continue;
      nav.GotoSequenceNumber(n, changes);
      ASSERT_EQ(nav.RowNumber(), expected[static_cast<size_t>(n - 1)]) << "sequence number " << n;
    }
    if (rows > 0) {
      const TModelKey& key = live[random() % live.size()];
      setRow(key);
      auto values = t.KeyOf(index, key.RowID);
      EXPECT_TRUE(nav.Verify(*values, key.RowID * 3));
      // The right key with a wrong number must fail, so the number is part of what is verified.
      EXPECT_FALSE(nav.Verify(*values, key.RowID * 3 + 1));
      EXPECT_EQ(nav.GotoKey(*values, changes), 0);
      EXPECT_EQ(nav.RowNumber(), key.RowID * 3);
      for (int32_t partial : {0, 1}) {
        const int32_t before = nav.GetRowCountEstimate(*values, 0, false, changes);
        const int32_t after = nav.GetNextRowCountEstimate(*values, partial, false, changes);
        // These are estimates, so only their limits are tested and not their exact values.
        EXPECT_GE(before, 0);
        EXPECT_LE(before, rows);
        EXPECT_GE(after, 0);
        EXPECT_LE(after, rows);
      }
      // A search lands on the first row of the key's values.
      TCVNIndexKeyValues search(t.Table.CharacterSet(), index);
      // Only the values are copied and no row ID is set, unlike the key given to GotoKey above,
      // which leads to one particular row.
      for (int32_t i = 0; i < values->Count(); ++i) search.Add((*values)[i]);
      EXPECT_EQ(nav.Search(search, 0, false, changes), 0);
      TModelKey first{key.Values, INT32_MIN};
      EXPECT_EQ(nav.RowNumber(), model.lower_bound(first)->second);
    }
  }
  // The tree grew past two levels.
  EXPECT_GT(deepest, 0);
  // Everything deleted at the end leaves no pages in use.
  for (const TModelKey& key : live) {
    // The model is left as it is, since nothing compares against it any more.
    setRow(key);
    nav.Delete(*t.KeyOf(index, key.RowID), key.RowID * 3);
  }
  EXPECT_EQ(t.Indexes->RootNumber(), 0);
  EXPECT_EQ(t.Indexes->IndexHeader(0), TCVNIndexHeader{});
  bool changes = false;
  // On an empty index First finds nothing, and the navigator stands at the beginning and the end
  // at once.
  EXPECT_FALSE(nav.First(changes));
  EXPECT_TRUE(nav.BoF());
  EXPECT_TRUE(nav.EoF());
}

// The small pages make the tree split and grow internal pages with few rows. Between them the
// scenarios cover unique and repeated keys, both directions, NULLs and a text index.
INSTANTIATE_TEST_SUITE_P(
    Trees, IndexModel,
    ::testing::Values(
        TScenario{"UniqueTwoColumns", 256, CVN_INDEX_PRIMARY_KEY, {u"Name", u"Code"}, 26000, 1500},
        TScenario{"DescendingWithNulls", 256, CVN_INDEX_PLAIN, {u"-Code"}, 26000, 1500},
        TScenario{"TextWords", 512, CVN_INDEX_TEXT, {u"Word"}, 26000, 1200},
        TScenario{"MixedDirections", 512, CVN_INDEX_FOREIGN_KEY, {u"-Name", u"Code"}, 26000, 1500}),
    [](const ::testing::TestParamInfo<TScenario>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace cvn::test
