/*
 * Checks how index keys are laid out, walked, compared and assigned, using a page that is only a
 * byte buffer in memory. Values are set in a test row, gathered into a key value list in index
 * column order, and assigned to a key object that writes them into the page. The tests then read
 * the page back as hex or ask the key object for its answers. Where a quicker route exists for
 * comparing or assigning, its result is held against the general route on the same values. The key
 * object has to be given its page before it is used on an entry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/storage/indexes/cvnindexkey.h"
#include "tests/engine/storage/support_rows.h"

namespace cvn::test {
namespace {

// A page of a leaf's header size with entries laid out by hand.
class TTestPage : public TCVNIndexKeyPage {
 public:
  // Zeroed, so bytes a test doesn't write show up as 00 in the hex it expects.
  std::vector<uint8_t> Bytes = std::vector<uint8_t>(512, 0);
  int32_t Keys = 0;
  // Running totals of row entries: {0, 2, 3} gives key 0 the row entries 0 and 1 and key 1 the row
  // entry 2. The page doesn't derive this from the keys, so a test that lays out row entries has
  // to keep it in step with Keys and with the counts it sets.
  std::vector<int32_t> RowsBefore{0};  // Keys + 1 entries

  uint8_t* KeyPageMemory() override { return Bytes.data(); }
  // Entries begin at this offset, which is why the tests read from Bytes.data() + 11.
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

// The columns come from a base class because bases are constructed before members: the AddIndex
// initializers need Name, Code and Word to exist already. The member order matters too, since row
// is built from table and blobs and has to follow both.
struct TKeyFixture : TKeyColumns {
  TTestBlobStore blobs;
  TCVNIndex& key = table.AddIndex(u"Key", CVN_INDEX_PRIMARY_KEY, {u"Name", u"Code"});
  TCVNIndex& byCode = table.AddIndex(u"ByCode", CVN_INDEX_PLAIN, {u"-Code"});
  TCVNIndex& words = table.AddIndex(u"Words", CVN_INDEX_TEXT, {u"Word"});
  TTestRow row{table, blobs};

  // The row's values at an index's columns.
  std::unique_ptr<TCVNIndexKeyValues> KeyOf(TCVNIndex& index, std::initializer_list<const char16_t*> columns,
                                            int32_t rowID) {
    // The names must be given in the index's column order and without the "-" of a descending
    // column, because they look up row values. Callers often use the list as a temporary that ends
    // with the statement, so an assignment from it has to be complete by then.
    auto keys = std::make_unique<TCVNIndexKeyValues>(csUnicode, index);
    for (const char16_t* column : columns) keys->Add(row(column));
    keys->SetRowID(rowID);
    return keys;
  }
};

TEST(IndexKey, UniqueEntryIsTheKeySlotsThenTheNumber) {
  TKeyFixture f;
  // Name takes a flag byte, a 2-byte length and 3 characters of 2 bytes, 9 in all; Code takes a
  // flag byte and 4 bytes. With the 4-byte number the entry is 14 + 4 = 18 bytes.
  EXPECT_EQ(f.key.IndexColumns().KeySize(), 9 + 5);
  EXPECT_EQ(IndexKeyStreamSize(f.key), 18);
  // A unique key belongs to one row, whose number is in the entry itself, so there is no separate
  // row entry to size.
  EXPECT_EQ(IndexRowStreamSize(f.key), 0);
  TTestPage page;
  page.Keys = 1;
  TCVNIndexKey key(csUnicode, f.key);
  key.SetIndexPage(&page);
  f.row(u"Name").SetAsString(u"ab");
  f.row(u"Code").SetAsInteger(7);
  // The row ID 99 is given on purpose: it must leave no trace in the bytes, and RowID() must
  // answer 0 below.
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
  // Matches the entries below: two rows under the first key and one under the second. The row
  // positions are worked out from these totals, so they have to be right before a row entry is
  // written.
  page.RowsBefore = {0, 2, 3};
  TCVNIndexKey key(csUnicode, f.byCode);
  key.SetIndexPage(&page);
  const std::pair<int32_t, std::vector<std::pair<int32_t, int32_t>>> entries[] = {
      {30, {{5, 50}, {9, 90}}},  // key value, (row ID, number) pairs
      {10, {{2, 20}}},
  };
  for (int32_t k = 0; k < 2; ++k) {
    // The key has to be moved first, because Assign, SetRowCount and the row setters all write at
    // the current position.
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
  // The walk goes by row entry and crosses from one key to the next: 50 and 90 under the first
  // key, then 20 under the second. First already stands on an entry, so the number is read before
  // Next is asked.
  key.First();
  do numbers.push_back(key.Number());
  while (key.Next());
  EXPECT_EQ(numbers, (std::vector<int32_t>{50, 90, 20}));
  key.Last();
  EXPECT_EQ(key.Number(), 20);
  // Stepping back from the only row of the second key lands on the last row of the first key, not
  // on its first.
  ASSERT_TRUE(key.Prior());
  EXPECT_EQ(key.Number(), 90);

  key.MoveTo(0);
  // The result tells whether the row ID was found, with 0 for a match; the position is left in
  // RowIndex.
  EXPECT_EQ(key.SearchRow(9), 0);
  EXPECT_EQ(key.RowIndex(), 1);
  EXPECT_EQ(key.SearchRowForInsert(7), 1);  // before row ID 9
  EXPECT_EQ(key.RowIndex(), 1);
  EXPECT_EQ(key.SearchRowForInsert(12), -1);  // after the last row entry
  EXPECT_EQ(key.RowIndex(), 2);
  // Row IDs around both row entries of the key, and around the lone one of
  // the next key: the answer and the place a new row entry would take.
  const struct {
    // Result is 0 for a match, 1 when the row entry at RowIndex has a greater row ID, and -1 when
    // RowIndex is past the key's last row. Row ID 6 falls between 5 and 9 and gives 1 at index 1;
    // row ID 10 gives -1 at index 2.
    int32_t KeyIndex, RowID, Result, RowIndex;
  } places[] = {{0, 3, 1, 0},   {0, 5, 0, 0}, {0, 6, 1, 1}, {0, 9, 0, 1},
                {0, 10, -1, 2}, {1, 1, 1, 0}, {1, 2, 0, 0}, {1, 3, -1, 1}};
  for (const auto& place : places) {
    key.MoveTo(place.KeyIndex);
    EXPECT_EQ(key.SearchRowForInsert(place.RowID), place.Result) << place.KeyIndex << " " << place.RowID;
    EXPECT_EQ(key.RowIndex(), place.RowIndex) << place.KeyIndex << " " << place.RowID;
    // The search stays within its key even when the place is past the last row: index 2 of the
    // first key must not turn into the first row of the second.
    EXPECT_EQ(key.KeyIndex(), place.KeyIndex);
  }

  TCVNSparseBitmap bitmap;
  bitmap.SetBitCount(60);
  key.MoveTo(0);
  key.SetNextBitmapValue(bitmap);  // 90 lies beyond the bitmap
  // Number 50 is the one bit set. Number 20 would fit in 60 bits but belongs to the second key, so
  // the total also shows that the call stops at the end of the current key.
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

  // The list refers to the values added to it and doesn't copy them. That is why other's Name can
  // be added once and then changed between the comparisons.
  TCVNValues search(csUnicode);
  // The sign is that of the stored key against the search: 1 when the key is greater, -1 when it
  // is less.
  EXPECT_EQ(pk.Compare(search), -1);  // no search values
  TTestRow other(f.table, f.blobs);
  search.Add(other(u"Name"));
  other(u"Name").SetAsString(u"ab");
  // Only Name is searched for, so Code plays no part: "abc" is greater than "ab" because it is
  // longer.
  EXPECT_EQ(pk.Compare(search), 1);
  // The second argument limits the text comparison to that many characters, so "abc" is compared
  // as "ab".
  EXPECT_EQ(pk.Compare(search, 2), 0);  // "ab" as a prefix
  other(u"Name").SetNull(true);
  EXPECT_EQ(pk.Compare(search), 1);  // NULL is lowest

  // A descending column reverses the order, so that NULLs come last.
  TCVNIndexKey desc(csUnicode, f.byCode);
  desc.SetIndexPage(&page);
  // This key shares the page with pk and overwrites its entry, so pk can't be compared after this
  // point.
  desc.Assign(*f.KeyOf(f.byCode, {u"Code"}, 0));
  TCVNValues code(csUnicode);
  code.Add(other(u"Code"));
  other(u"Code").SetAsInteger(9);
  // 5 against 9 would be -1 in ascending order and is turned into 1.
  EXPECT_EQ(desc.Compare(code), 1);
  other(u"Code").SetNull(true);
  EXPECT_EQ(desc.Compare(code), -1);
}

TEST(IndexKey, TextIndexKeyIsOneWordSlot) {
  TKeyFixture f;
  // The slot holds 30 characters of 2 bytes, more than the 10 of the Word column, plus a flag byte
  // and a 2-byte length.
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
  // A new held key shows a value for each index column before anything has been assigned.
  EXPECT_EQ(held->Count(), 2);
  TCVNValues one(csUnicode);
  auto text = std::make_unique<TCVNContainedValue>(csUnicode);
  text->SetDataType(CVN_TYPE_CHAR);
  text->SetAsString(u"abcdef");  // cut: held keys raise no truncation error
  // The list takes over the value here, so text is empty afterwards and must not be used again.
  one.Add(std::move(text));
  held->Assign(one);
  // The count follows the source and not the index: one value given, one value shown, although the
  // index has two columns.
  EXPECT_EQ(held->Count(), 1);
  EXPECT_EQ((*held)[0].AsString(), u"abc");
  held->Assign(*f.KeyOf(f.key, {u"Name", u"Code"}, 4));
  EXPECT_EQ(held->Count(), 2);
  // Assign takes the row ID along with the values. The 4 set here is what the AssignValues calls
  // below, given 9, must leave alone.
  EXPECT_EQ(held->RowID(), 4);
  // The values alone keep the row ID; a shorter key, a longer one again and
  // a list emptied meanwhile each show as many values as they give.
  f.row(u"Name").SetAsString(u"xy");
  f.row(u"Code").SetAsInteger(5);
  held->AssignValues(*f.KeyOf(f.key, {u"Name", u"Code"}, 9));
  EXPECT_EQ(held->Count(), 2);
  EXPECT_EQ((*held)[0].AsString(), u"xy");
  EXPECT_EQ((*held)[1].AsInteger(), 5);
  EXPECT_EQ(held->RowID(), 4);
  held->AssignValues(one);
  EXPECT_EQ(held->Count(), 1);
  EXPECT_EQ((*held)[0].AsString(), u"abc");
  // Emptying the list between two assignments makes sure AssignValues can build its values again
  // and doesn't count on those of an earlier call.
  held->DeleteAll();
  held->AssignValues(one);
  EXPECT_EQ(held->Count(), 1);
  EXPECT_EQ((*held)[0].AsString(), u"abc");
  f.row(u"Code").SetAsInteger(6);
  held->AssignValues(*f.KeyOf(f.key, {u"Name", u"Code"}, 9));
  EXPECT_EQ(held->Count(), 2);
  EXPECT_EQ((*held)[0].AsString(), u"xy");
  EXPECT_EQ((*held)[1].AsInteger(), 6);
  held.reset();  // every value it made is freed, whatever the count
}

// Every key column kind compared straight from the page bytes answers as the
// comparison through the value objects: both character sets, the binary rules
// with and without case, locale collations, descending columns, NULLs, NaN,
// partial lengths, and searches shorter than the key.
TEST(IndexKey, PageComparisonAgreesWithValueComparison) {
  // Some longer than four units, equal or equal but for case over their first four.
  const char16_t* texts[] = {u"",  u"a",  u"A",    u"ab",   u"aB",    u"b ",    u"ab  ",   u"\u00e9",
                             u"e", u"Zz", u"abcD", u"aBcd", u"abcde", u"abcdE", u"ABCDe ", u"abcdef"};
  // NaN and the two zeros are the cases where comparing the raw bits would differ from comparing
  // the numbers.
  const double doubles[] = {std::nan(""), -0.0, 0.0, 1.5, -std::numeric_limits<double>::infinity()};
  const int64_t integers[] = {-2, -1, 0, 1, 2, INT32_MIN, INT32_MAX};
  const int32_t collations[] = {0, 1 << 20, 0x409, 0x407 | (1 << 20)};
  for (const int32_t characterSet : {csAnsi, csUnicode}) {
    for (const int32_t collation : collations) {
      SCOPED_TRACE(testing::Message() << "character set " << characterSet << " collation " << collation);
      TTestTable table(characterSet);
      table.AddColumn(u"Name", CVN_TYPE_CHAR, 6).SetCollation(collation);
      table.AddColumn(u"Fixed", CVN_TYPE_CHAR, 4, CVN_SUBTYPE_FIXED).SetCollation(collation);
      table.AddColumn(u"Small", CVN_TYPE_SMALLINT);
      table.AddColumn(u"Int", CVN_TYPE_INTEGER);
      table.AddColumn(u"Big", CVN_TYPE_BIGINT);
      table.AddColumn(u"Real", CVN_TYPE_FLOAT);
      table.AddColumn(u"Money", CVN_TYPE_DECIMAL, 12);
      table.AddColumn(u"Flag", CVN_TYPE_BOOLEAN);
      table.AddColumn(u"Stamp", CVN_TYPE_TIMESTAMP);
      TCVNIndex& text = table.AddIndex(u"Text", CVN_INDEX_PRIMARY_KEY, {u"Name", u"-Fixed", u"Int"});
      // The index columns are given the collation separately from the table's columns. The loop
      // stops before Int, the third column, which holds no text.
      for (int32_t i = 0; i < 2; ++i) text.IndexColumns().GetIndexColumn(i).SetCollation(collation);
      TCVNIndex& numbers = table.AddIndex(u"Numbers", CVN_INDEX_PLAIN,
                                          {u"Small", u"-Big", u"Real", u"Money", u"Flag", u"-Stamp"});
      TTestBlobStore blobs;
      TTestRow stored(table, blobs), searched(table, blobs);
      // The seed depends only on the two settings, so a trial number from a failure leads to the
      // same values when run again.
      std::mt19937 random(static_cast<uint32_t>(collation + characterSet));
      auto fill = [&](TTestRow& row) {
        auto pick = [&](auto& items) { return items[random() % std::size(items)]; };
        for (int32_t c = 1; c < table.Columns.Count(); ++c) {
          TCVNValue& value = row[c];
          // About one value in six is NULL, which makes NULL against NULL come up as well as NULL
          // against a value.
          if (random() % 6 == 0) {
            value.SetNull(true);
            continue;
          }
          switch (value.DataType()) {
            case CVN_TYPE_CHAR:
              value.SetAsString(pick(texts));
              break;
            case CVN_TYPE_FLOAT:
              value.SetAsDouble(pick(doubles));
              break;
            case CVN_TYPE_BOOLEAN:
              value.SetAsBoolean(random() % 2 == 0);
              break;
            case CVN_TYPE_SMALLINT:
              // The remainder keeps the extremes within 16 bits and keeps their sign: INT32_MAX
              // becomes 23647 and INT32_MIN becomes -23648.
              value.SetAsSmallInt(static_cast<int16_t>(pick(integers) % 30000));
              break;
            case CVN_TYPE_INTEGER:
              value.SetAsInteger(static_cast<int32_t>(pick(integers)));
              break;
            case CVN_TYPE_DECIMAL:
              // Dividing by 4 gives fractions that two decimals hold exactly, such as -1 / 4 =
              // -0.25 and 83647 / 4 = 20911.75.
              value.SetAsDouble(static_cast<double>(pick(integers) % 100000) / 4);
              break;
            default:
              // Serves both the BIGINT and the TIMESTAMP column. The largest offset is about 2.1
              // million million, so the sum stays positive and is always too large for 32 bits.
              value.SetAsLargeInt(int64_t{63800000000000} + pick(integers) * 1000);
              break;
          }
        }
      };
      for (TCVNIndex* index : {&text, &numbers}) {
        TTestPage page;
        page.Keys = 1;
        page.RowsBefore = {0, 1};
        TCVNIndexKey key(characterSet, *index);
        key.SetIndexPage(&page);
        const TCVNIndexColumns& columns = index->IndexColumns();
        for (int32_t trial = 0; trial < 3000; ++trial) {
          fill(stored);
          fill(searched);
          TCVNIndexKeyValues entry(characterSet, *index);
          TCVNValues search(characterSet);
          // Between one column and all of them, taken from the front, so that searches shorter
          // than the key are covered.
          const int32_t used = 1 + static_cast<int32_t>(random() % columns.Count());
          for (int32_t c = 0; c < columns.Count(); ++c) {
            const int32_t position = columns.GetIndexColumn(c).SourceColumn()->Position();
            entry.Add(stored[position]);
            // In every fourth trial the search uses the stored values themselves. Independent
            // picks would rarely agree on several columns in a row, so equality over the whole
            // search would hardly be tested without this.
            if (c < used) search.Add(trial % 4 == 0 ? stored[position] : searched[position]);
          }
          key.Assign(entry);
          const int32_t partial = static_cast<int32_t>(random() % 3);
          const bool caseInsensitive = random() % 4 == 0;
          TCVNIndexSearch fast;
          // Prepare works from the index's plan and the search values alone; the entry comes in
          // only with Compare, as plain memory. One prepared search can therefore be put to many
          // entries.
          ASSERT_TRUE(fast.Prepare(key.Plan(), search, partial, caseInsensitive));
          ASSERT_EQ(fast.Compare(key.EntryMemory()), key.Compare(search, partial, caseInsensitive))
              << "trial " << trial << " key " << HexOf(key.EntryMemory(), key.KeySize());
        }
      }
      // Values of another type than the column's are left to the value objects.
      TCVNIndexKey key(characterSet, numbers);
      // An INTEGER value meets the SMALLINT column Small. Prepare has to refuse it by returning
      // false, and a caller then has to use the key's own Compare.
      TCVNContainedValue other(characterSet);
      other.SetDataType(CVN_TYPE_INTEGER);
      other.SetAsInteger(3);
      TCVNValues search(characterSet);
      search.Add(other);
      TCVNIndexSearch fast;
      EXPECT_FALSE(fast.Prepare(key.Plan(), search, 0, false));
    }
  }
}

// Text copied into a key as it is gives the bytes the general assignment gives.
TEST(IndexKey, TextAssignmentKeepsTheBytesOfTheGeneralOne) {
  for (const int32_t characterSet : {csAnsi, csUnicode}) {
    TTestTable table(characterSet);
    table.AddColumn(u"Name", CVN_TYPE_CHAR, 6);
    table.AddColumn(u"Fixed", CVN_TYPE_CHAR, 4, CVN_SUBTYPE_FIXED);
    TCVNIndex& index = table.AddIndex(u"Key", CVN_INDEX_PRIMARY_KEY, {u"Name", u"Fixed"});
    TTestBlobStore blobs;
    TTestRow row(table, blobs);
    // Filled once outside the loop: the list refers to the row's values, so each new text set in
    // the row is seen through it.
    TCVNIndexKeyValues values(characterSet, index);
    values.Add(row(u"Name"));
    values.Add(row(u"Fixed"));
    // No text is longer than 4 characters, the length of Fixed, so none is cut. "abcd" fills that
    // column exactly and "a b " ends in a blank.
    for (const char16_t* text : {u"", u"ab", u"abcd", u"\u00e9t\u00e9", u"a b "}) {
      SCOPED_TRACE(testing::Message() << "character set " << characterSet << " text " << Utf16ToUtf8(text));
      row(u"Name").SetAsString(text);
      row(u"Fixed").SetAsString(text);
      TTestPage fast, general;
      fast.Keys = general.Keys = 1;
      TCVNIndexKey fastKey(characterSet, index), generalKey(characterSet, index);
      fastKey.SetIndexPage(&fast);
      generalKey.SetIndexPage(&general);
      fastKey.Assign(values);
      // Naming TCVNValue in the call picks the base class's Assign even where the key's value
      // class has one of its own. That makes this the reference the quicker route is measured
      // against.
      for (int32_t i = 0; i < 2; ++i) generalKey[i].TCVNValue::Assign(values[i]);
      EXPECT_EQ(HexOf(fast.Bytes.data() + 11, index.IndexColumns().KeySize()),
                HexOf(general.Bytes.data() + 11, index.IndexColumns().KeySize()));
    }
  }
}

TEST(IndexKey, NumberAssignmentFromARowKeepsTheBytesOfTheGeneralOne) {
  TTestTable table(csUnicode);
  table.AddColumn(u"Small", CVN_TYPE_SMALLINT);
  table.AddColumn(u"Whole", CVN_TYPE_INTEGER);
  table.AddColumn(u"Big", CVN_TYPE_BIGINT);
  table.AddColumn(u"Real", CVN_TYPE_FLOAT);
  table.AddColumn(u"Amount", CVN_TYPE_DECIMAL).SetScale(2);
  table.AddColumn(u"Flag", CVN_TYPE_BOOLEAN);
  TCVNIndex& index =
      table.AddIndex(u"Key", CVN_INDEX_PLAIN, {u"Small", u"-Whole", u"Big", u"Real", u"Amount", u"Flag"});
  TTestBlobStore blobs;
  TTestRow row(table, blobs);
  TCVNIndexKeyValues values(csUnicode, index);
  for (const char16_t* name : {u"Small", u"Whole", u"Big", u"Real", u"Amount", u"Flag"})
    values.Add(row(name));
  const int32_t keySize = index.IndexColumns().KeySize();
  // Round 0 uses ordinary values and a negative zero, round 1 leaves the row as Clear made it, and
  // round 2 uses the smallest integer and a NaN.
  for (int32_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    row.Clear();
    if (round != 1) {
      row(u"Small").SetAsSmallInt(-7);
      row(u"Whole").SetAsInteger(round == 0 ? 42 : std::numeric_limits<int32_t>::min());
      row(u"Big").SetAsLargeInt(-1);
      row(u"Real").SetAsDouble(round == 0 ? -0.0 : std::numeric_limits<double>::quiet_NaN());
      row(u"Amount").SetAsCurrency(98765);
      row(u"Flag").SetAsBoolean(true);
    }
    // Pages that hold an older key: a NULL leaves its bytes, as the general
    // assignment leaves them.
    TTestPage fast, general;
    fast.Keys = general.Keys = 1;
    // A pattern other than zero is needed: on a zeroed page, an assignment that wrongly wrote
    // zeros for a NULL would look the same as one that wrote nothing.
    std::fill(fast.Bytes.begin(), fast.Bytes.end(), uint8_t{0x5C});
    general.Bytes = fast.Bytes;
    TCVNIndexKey fastKey(csUnicode, index), generalKey(csUnicode, index);
    fastKey.SetIndexPage(&fast);
    generalKey.SetIndexPage(&general);
    for (int32_t i = 0; i < values.Count(); ++i) {
      // Goes value by value and not through the key's Assign, so each column type's own assignment
      // is what gets compared.
      fastKey[i].Assign(values[i]);
      generalKey[i].TCVNValue::Assign(values[i]);
    }
    // Comparing bytes is stricter than comparing values: it tells -0.0 from 0.0, and it can match
    // a NaN, which is not equal to itself.
    EXPECT_EQ(HexOf(fast.Bytes.data() + 11, static_cast<size_t>(keySize)),
              HexOf(general.Bytes.data() + 11, static_cast<size_t>(keySize)));
  }
}

}  // namespace
}  // namespace cvn::test
