#include <gtest/gtest.h>

#include <vector>

#include "engine/storage/indexes/cvnindexkey.h"
#include "tests/engine/storage/support_rows.h"

namespace cvn::test {
namespace {

// A page of a leaf's header size with entries laid out by hand.
class TTestPage : public TCVNIndexKeyPage {
 public:
  std::vector<uint8_t> Bytes = std::vector<uint8_t>(512, 0);
  int32_t Keys = 0;
  std::vector<int32_t> RowsBefore{0};  // Keys + 1 entries

  uint8_t* KeyPageMemory() override { return Bytes.data(); }
  int32_t KeyPageHeaderSize() const override { return 11; }
  int32_t KeyPageKeyCount() const override { return Keys; }
  int32_t KeyPageRowsBefore(int32_t keyIndex) const override {
    return RowsBefore[static_cast<size_t>(keyIndex)];
  }
};

// Name VARCHAR(3), Code INTEGER, Word VARCHAR(10): a unique index on (Name,
// Code), a plain one on (Code DESC), and a text index on Word.
struct TKeyColumns {
  TKeyColumns() {
    table.AddColumn(u"Name", CVN_TYPE_CHAR, 3);
    table.AddColumn(u"Code", CVN_TYPE_INTEGER);
    table.AddColumn(u"Word", CVN_TYPE_CHAR, 10);
  }
  TTestTable table{csUnicode};
};

struct TKeyFixture : TKeyColumns {
  TTestBlobStore blobs;
  TCVNIndex& key = table.AddIndex(u"Key", CVN_INDEX_PRIMARY_KEY, {u"Name", u"Code"});
  TCVNIndex& byCode = table.AddIndex(u"ByCode", CVN_INDEX_PLAIN, {u"-Code"});
  TCVNIndex& words = table.AddIndex(u"Words", CVN_INDEX_TEXT, {u"Word"});
  TTestRow row{table, blobs};

  // The row's values at an index's columns.
  std::unique_ptr<TCVNIndexKeyValues> KeyOf(TCVNIndex& index, std::initializer_list<const char16_t*> columns,
                                            int32_t rowID) {
    auto keys = std::make_unique<TCVNIndexKeyValues>(csUnicode, index);
    for (const char16_t* column : columns) keys->Add(row(column));
    keys->SetRowID(rowID);
    return keys;
  }
};

TEST(IndexKey, UniqueEntryIsTheKeySlotsThenTheNumber) {
  TKeyFixture f;
  EXPECT_EQ(f.key.IndexColumns().KeySize(), 9 + 5);
  EXPECT_EQ(IndexKeyStreamSize(f.key), 18);
  EXPECT_EQ(IndexRowStreamSize(f.key), 0);
  TTestPage page;
  page.Keys = 1;
  TCVNIndexKey key(csUnicode, f.key);
  key.SetIndexPage(&page);
  f.row(u"Name").SetAsString(u"ab");
  f.row(u"Code").SetAsInteger(7);
  key.Assign(*f.KeyOf(f.key, {u"Name", u"Code"}, 99));
  key.SetNumber(12);
  EXPECT_EQ(HexOf(page.Bytes.data() + 11, 18),
            "01 02 00 61 00 62 00 00 00 "  // Name, as in a row buffer
            "01 07 00 00 00 "              // Code
            "0c 00 00 00");                // Number; a unique entry keeps no row ID
  EXPECT_EQ(key.RowID(), 0);
  EXPECT_EQ(key.RowCount(), 1);
  EXPECT_EQ(key[0].AsString(), u"ab");

  // Text into a key is cut to the column's length without an error.
  key[0].SetAsString(u"abcdefghijkl");
  EXPECT_EQ(key[0].AsString(), u"abc");
}

TEST(IndexKey, NonUniqueEntriesAndTheirRowEntries) {
  TKeyFixture f;
  TTestPage page;
  page.Keys = 2;
  page.RowsBefore = {0, 2, 3};
  TCVNIndexKey key(csUnicode, f.byCode);
  key.SetIndexPage(&page);
  const std::pair<int32_t, std::vector<std::pair<int32_t, int32_t>>> entries[] = {
      {30, {{5, 50}, {9, 90}}},  // key value, (row ID, number) pairs
      {10, {{2, 20}}},
  };
  for (int32_t k = 0; k < 2; ++k) {
    key.MoveTo(k);
    f.row(u"Code").SetAsInteger(entries[k].first);
    key.Assign(*f.KeyOf(f.byCode, {u"Code"}, 0));
    key.SetRowCount(static_cast<int32_t>(entries[k].second.size()));
    for (size_t r = 0; r < entries[k].second.size(); ++r) {
      key.MoveToRow(static_cast<int32_t>(r));
      key.SetRowID(entries[k].second[r].first);
      key.SetNumber(entries[k].second[r].second);
    }
  }
  // Entries of 5 + 2 bytes, then the row area.
  EXPECT_EQ(HexOf(page.Bytes.data() + 11, 14 + 24),
            "01 1e 00 00 00 02 00 01 0a 00 00 00 01 00 "
            "05 00 00 00 32 00 00 00 09 00 00 00 5a 00 00 00 02 00 00 00 14 00 00 00");

  std::vector<int32_t> numbers;
  key.First();
  do numbers.push_back(key.Number());
  while (key.Next());
  EXPECT_EQ(numbers, (std::vector<int32_t>{50, 90, 20}));
  key.Last();
  EXPECT_EQ(key.Number(), 20);
  ASSERT_TRUE(key.Prior());
  EXPECT_EQ(key.Number(), 90);

  key.MoveTo(0);
  EXPECT_EQ(key.SearchRow(9), 0);
  EXPECT_EQ(key.RowIndex(), 1);
  EXPECT_EQ(key.SearchRowForInsert(7), 1);  // before row ID 9
  EXPECT_EQ(key.RowIndex(), 1);
  EXPECT_EQ(key.SearchRowForInsert(12), -1);  // after the last row entry
  EXPECT_EQ(key.RowIndex(), 2);

  TCVNSparseBitmap bitmap;
  bitmap.SetBitCount(60);
  key.MoveTo(0);
  key.SetNextBitmapValue(bitmap);  // 90 lies beyond the bitmap
  EXPECT_EQ(bitmap.TotalBitsSet(), 1);
  EXPECT_TRUE(bitmap.BitSet(50));
  EXPECT_EQ(key.RowIndex(), 1);
}

TEST(IndexKey, ComparisonOrder) {
  TKeyFixture f;
  TTestPage page;
  page.Keys = 1;
  TCVNIndexKey pk(csUnicode, f.key);
  pk.SetIndexPage(&page);
  f.row(u"Name").SetAsString(u"abc");
  f.row(u"Code").SetAsInteger(5);
  pk.Assign(*f.KeyOf(f.key, {u"Name", u"Code"}, 0));

  TCVNValues search(csUnicode);
  EXPECT_EQ(pk.Compare(search), -1);  // no search values
  TTestRow other(f.table, f.blobs);
  search.Add(other(u"Name"));
  other(u"Name").SetAsString(u"ab");
  EXPECT_EQ(pk.Compare(search), 1);
  EXPECT_EQ(pk.Compare(search, 2), 0);  // "ab" as a prefix
  other(u"Name").SetNull(true);
  EXPECT_EQ(pk.Compare(search), 1);  // NULL is lowest

  // A descending column reverses the order, so that NULLs come last.
  TCVNIndexKey desc(csUnicode, f.byCode);
  desc.SetIndexPage(&page);
  desc.Assign(*f.KeyOf(f.byCode, {u"Code"}, 0));
  TCVNValues code(csUnicode);
  code.Add(other(u"Code"));
  other(u"Code").SetAsInteger(9);
  EXPECT_EQ(desc.Compare(code), 1);
  other(u"Code").SetNull(true);
  EXPECT_EQ(desc.Compare(code), -1);
}

TEST(IndexKey, TextIndexKeyIsOneWordSlot) {
  TKeyFixture f;
  EXPECT_EQ(f.words.IndexColumns().KeySize(), 30 * 2 + 3);
  TTestPage page;
  page.Keys = 1;
  page.RowsBefore = {0, 1};
  TCVNIndexKey key(csUnicode, f.words);
  key.SetIndexPage(&page);
  ASSERT_EQ(key.Count(), 1);
  key[0].SetNullFlag(false);
  key[0].SetAsString(u"hotel");
  EXPECT_EQ(HexOf(page.Bytes.data() + 11, 13), "01 05 00 68 00 6f 00 74 00 65 00 6c 00");
}

TEST(IndexKey, ContainedKeysHoldPartialKeys) {
  TKeyFixture f;
  auto held = std::make_unique<TCVNContainedIndexKeyValues>(csUnicode, f.key);
  EXPECT_EQ(held->Count(), 2);
  TCVNValues one(csUnicode);
  auto text = std::make_unique<TCVNContainedValue>(csUnicode);
  text->SetDataType(CVN_TYPE_CHAR);
  text->SetAsString(u"abcdef");  // cut: held keys raise no truncation error
  one.Add(std::move(text));
  held->Assign(one);
  EXPECT_EQ(held->Count(), 1);
  EXPECT_EQ((*held)[0].AsString(), u"abc");
  held->Assign(*f.KeyOf(f.key, {u"Name", u"Code"}, 4));
  EXPECT_EQ(held->Count(), 2);
  EXPECT_EQ(held->RowID(), 4);
  held.reset();  // every value it made is freed, whatever the count
}

}  // namespace
}  // namespace cvn::test
