#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/storage/rows/cvnrowlocks.h"
#include "engine/storage/rows/cvnrowvalue.h"
#include "engine/storage/rows/cvnrowvalues.h"
#include "tests/engine/storage/support_rows.h"
#include "tests/engine/storage/support_storage.h"

namespace cvn::test {
namespace {

// "__RowID" INTEGER, Flag BOOLEAN, Name VARCHAR(3), Code CHAR(2), Amount
// DECIMAL(.., 2), Data VARBYTE(2), Photo BLOB: every slot kind, the Name text
// at an odd offset.
struct TRowFixture {
  explicit TRowFixture(int32_t characterSet = csUnicode) : Table(characterSet) {
    Table.AddColumn(u"Flag", CVN_TYPE_BOOLEAN);
    Table.AddColumn(u"Name", CVN_TYPE_CHAR, 3);
    Table.AddColumn(u"Code", CVN_TYPE_CHAR, 2, CVN_SUBTYPE_FIXED);
    Table.AddColumn(u"Amount", CVN_TYPE_DECIMAL).SetScale(2);
    Table.AddColumn(u"Data", CVN_TYPE_BYTE, 2);
    Table.AddColumn(u"Photo", CVN_TYPE_BLOB);
  }
  TTestTable Table;
  TTestBlobStore Blobs;
};

std::string ColumnArea(const TTestRow& row) {
  return HexOf(row.Buffer.Memory() + CVN_ROW_HEADER_SIZE,
               static_cast<size_t>(row.Buffer.Size() - CVN_ROW_HEADER_SIZE));
}

TEST(RowValues, SlotsHoldEachTypeInTheRowBufferLayout) {
  TRowFixture f;
  EXPECT_EQ(f.Table.Columns.RowsetRowSize(), 61);
  TTestRow row(f.Table, f.Blobs);
  row(u"__RowID").SetAsInteger(7);
  row(u"Flag").SetAsBoolean(true);
  row(u"Name").SetAsString(u"ab");
  row(u"Code").SetAsString(u"x");
  row(u"Amount").SetAsCurrency(125000);
  row(u"Data").SetAsBytes(TCVNBytes{0xAA});
  EXPECT_EQ(ColumnArea(row),
            "01 07 00 00 00 "                 // __RowID
            "01 01 "                          // Flag
            "01 02 00 61 00 62 00 00 00 "     // Name: count, UTF-16 text, the rest untouched
            "01 78 00 20 00 "                 // Code: blank-padded to its length
            "01 48 e8 01 00 00 00 00 00 "     // Amount: 12.5 x 10000
            "01 01 00 aa 00 "                 // Data
            "00 00 00 00 00 00 00 00 00");    // Photo: NULL, no chain
  EXPECT_EQ(row(u"Name").AsString(), u"ab");  // read back from an odd offset
  EXPECT_EQ(row(u"Code").AsString(), u"x ");
  EXPECT_EQ(row(u"Amount").AsCurrency(), 125000);
  EXPECT_TRUE(row(u"Photo").Null());

  TCVNMemoryStream stream(csUnicode);
  row.Save(stream, true);
  EXPECT_EQ(HexOf(stream), ColumnArea(row) + " 01 01 01 01 01 01 00");
}

TEST(RowValues, AnsiTextIsStoredInTheCodePageOfItsCollation) {
  TRowFixture f(csAnsi);
  TTestRow row(f.Table, f.Blobs);
  row(u"Name").SetAsString(u"\u00e9t\u00e9");
  const uint8_t* slot = row.Buffer.Memory() + f.Table.Column(u"Name").RowOffset();
  EXPECT_EQ(HexOf(slot, 6), "01 03 00 e9 74 e9");
  EXPECT_EQ(row(u"Name").AsString(), u"\u00e9t\u00e9");
}

TEST(RowValues, TruncationRule) {
  struct TCase {
    const char* Name;
    const char16_t* Column;
    std::u16string Text;
    bool RaiseErrors;
    std::u16string Stored;  // empty: refused with 1011
  };
  const TCase cases[] = {
      {"trailing blank beyond the length", u"Name", u"abc ", true, u"abc"},
      {"blanks only beyond the length", u"Name", u"ab      ", true, u"ab "},
      {"too long", u"Name", u"abcd", true, u""},
      {"too long, errors off", u"Name", u"abcd", false, u"abc"},
      {"fixed Char is cut", u"Code", u"xyz", true, u"xy"},
      {"VARCHAR(2), one trailing blank", u"Short", u"ab ", true, u"ab"},
      {"VARCHAR(2), one character too many", u"Short", u"abc", true, u""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRowFixture f;
    f.Table.AddColumn(u"Short", CVN_TYPE_CHAR, 2);
    TTestRow row(f.Table, f.Blobs);
    row.SetRaiseTruncationErrors(c.RaiseErrors);
    row(c.Column).SetAsString(u"zz");
    int32_t code = 0;
    const std::u16string error = ErrorOf([&] { row(c.Column).SetAsString(c.Text); }, &code);
    if (c.Stored.empty()) {
      EXPECT_EQ(code, CVN_ERROR_VALUE);
      EXPECT_EQ(error, u"An error occurred with the column " + std::u16string(c.Column) + u" (The value " +
                           c.Text + u" would result in truncation)");
      EXPECT_EQ(row(c.Column).AsString(), u"zz");  // nothing written
    } else {
      EXPECT_EQ(error, u"");
      EXPECT_EQ(row(c.Column).AsString(), c.Stored);
    }
  }
}

TEST(RowValues, BytesAreCheckedAgainstTheLengthToo) {
  TRowFixture f;
  TTestRow row(f.Table, f.Blobs);
  const std::u16string error = ErrorOf([&] { row(u"Data").SetAsBytes(TCVNBytes{1, 2, 3}); });
  EXPECT_EQ(error, u"An error occurred with the column Data (The value 010203 would result in truncation)");
  row.SetRaiseTruncationErrors(false);
  row(u"Data").SetAsBytes(TCVNBytes{1, 2, 3});
  EXPECT_EQ(row(u"Data").AsBytes(), (TCVNBytes{1, 2}));
}

// A NULL slot keeps the old value's bytes (the layout says so), but reads as
// NULL, empty text or 0 through every getter, as the foundation's values do.
TEST(RowValues, ANullSlotKeepsItsBytesButReadsEmpty) {
  for (int32_t characterSet : {csUnicode, csAnsi}) {
    SCOPED_TRACE(characterSet);
    TRowFixture f(characterSet);
    TTestRow row(f.Table, f.Blobs);
    row(u"Name").SetAsString(u"abc");
    ASSERT_EQ(row(u"Name").GetBlobStream()->Size(), characterSet == csUnicode ? 6 : 3);  // a loaded copy
    row(u"Code").SetAsString(u"xy");
    row(u"Data").SetAsBytes(TCVNBytes{0xAA, 0xBB});
    row(u"Amount").SetAsCurrency(125000);
    for (const char16_t* name : {u"Name", u"Code", u"Data", u"Amount"}) row(name).SetNullFlag(true);
    if (characterSet == csUnicode) {
      const uint8_t* slot = row.Buffer.Memory() + f.Table.Column(u"Name").RowOffset();
      EXPECT_EQ(HexOf(slot, 9), "00 03 00 61 00 62 00 63 00");
    }
    for (const char16_t* name : {u"Name", u"Code"}) {
      EXPECT_TRUE(row(name).Null());
      EXPECT_EQ(row(name).AsString(), u"");
      EXPECT_EQ(row(name).Length(), 0);
      EXPECT_EQ(row(name).GetBlobStream()->Size(), 0);
    }
    EXPECT_EQ(row(u"Data").AsBytes(), TCVNBytes{});
    EXPECT_EQ(row(u"Amount").AsCurrency(), 0);
    row(u"Name").SetNullFlag(false);  // the kept characters come back with the flag
    EXPECT_EQ(row(u"Name").AsString(), u"abc");
  }
}

TEST(RowValues, ClobContentIsReplacedWholeByEveryTextSetter) {
  for (int32_t setter = 0; setter < 3; ++setter) {
    SCOPED_TRACE(setter);
    TTestTable table(csUnicode);
    table.AddColumn(u"Notes", CVN_TYPE_BLOB, 0, CVN_SUBTYPE_CLOB);
    TTestBlobStore blobs;
    TTestRow row(table, blobs);
    TCVNRowValue& notes = row(u"Notes");
    notes.SetAsString(u"fives");
    if (setter == 0) notes.SetRawString(u"abc");
    if (setter == 1) notes.SetRawAnsiString("abc");
    if (setter == 2) notes.SetRawUnicodeString(u"abc");
    EXPECT_EQ(notes.AsString(), u"abc");
    EXPECT_EQ(notes.Length(), 3);
    EXPECT_EQ(notes.GetBlobSize(), 6);  // the slot's stored size follows the content
  }
}

TEST(RowValues, ClearedClobReadsNullAndItsKeptMemoryLeaksNothingIntoTheNextRow) {
  TTestTable table(csUnicode);
  table.AddColumn(u"Notes", CVN_TYPE_BLOB, 0, CVN_SUBTYPE_CLOB);
  TTestBlobStore blobs;
  TTestRow row(table, blobs);
  TCVNRowValue& notes = row(u"Notes");
  notes.SetAsString(u"a longer first text");
  row.SaveBlobStreams(1);
  row.SetModified(false);
  const uint8_t* memory = notes.GetBlobStream()->Memory();
  row.Clear();  // as a fill does between rows
  EXPECT_TRUE(notes.Null());
  EXPECT_EQ(notes.Size(), 0);
  EXPECT_EQ(notes.AsString(), u"");
  EXPECT_EQ(notes.GetBlobStream()->Memory(), memory);  // kept for the next text
  notes.SetAsString(u"short");
  EXPECT_EQ(notes.AsString(), u"short");
  EXPECT_EQ(notes.GetBlobSize(), 10);
  row.Clear();
  notes.GetBlobStream()->SetSize(8);  // uncovered bytes read zeros, not the old text
  EXPECT_EQ(notes.AsBytes(), TCVNBytes(8, 0));
  // A large content's memory is not kept.
  row.Clear();
  notes.SetAsString(std::u16string(40000, u'x'));
  row.SetModified(false);
  row.Clear();
  EXPECT_EQ(notes.GetBlobStream()->Capacity(), 0);
}

TEST(RowValues, BlobContentGoesThroughTheRowsChains) {
  TRowFixture f;
  TTestRow row(f.Table, f.Blobs);
  TCVNRowValue& photo = row(u"Photo");
  // A present BLOB without a chain is empty, and the store is not asked.
  photo.SetNullFlag(false);
  photo.Reset();
  EXPECT_EQ(photo.Size(), 0);
  EXPECT_EQ(f.Blobs.Reads, 0);

  photo.SetAsBytes(TCVNBytes{1, 2, 3});
  row.SaveBlobStreams(5);
  EXPECT_EQ(f.Blobs.Writes, 1);
  EXPECT_EQ(photo.GetBlobBlockNumber(), 1);
  EXPECT_EQ(photo.GetBlobSize(), 3);

  // A reset drops the unmodified content of a catalog column; the next read
  // takes it from the chain.
  row.Reset();
  EXPECT_EQ(photo.AsBytes(), (TCVNBytes{1, 2, 3}));
  EXPECT_EQ(f.Blobs.Reads, 1);

  // A new row taking over this block keeps its chain, so that its BLOB
  // overwrites it; a row in a new block starts without one.
  TTestRow next(f.Table, f.Blobs);
  next.SetBlobBlockNumbers(row);
  EXPECT_EQ(next(u"Photo").GetBlobBlockNumber(), 1);
  next.ClearBlobBlockNumbers();
  EXPECT_EQ(next(u"Photo").GetBlobBlockNumber(), 0);

  // Writing through the content stream marks the value modified and present.
  row.Reset();
  photo.SetNullFlag(true);
  row.Reset();
  photo.GetBlobStream()->Write("\x09", 1);
  EXPECT_TRUE(photo.Modified());
  EXPECT_FALSE(photo.Null());
}

TEST(RowValues, ModifiedReachesTheColumnsThatUseAColumn) {
  TRowFixture f;
  TCVNColumn& total = f.Table.AddComputedColumn(u"Total", CVN_TYPE_DECIMAL);
  f.Table.Column(u"Amount").ReferencingColumns().AddReference(total);
  TTestRow row(f.Table, f.Blobs);
  row.Evaluate = [](TTestRow& r, int32_t, TCVNValue& value) {
    value.SetAsCurrency(r(u"Amount").AsCurrency() * 2);
  };
  row(u"Amount").SetAsCurrency(10000);
  EXPECT_TRUE(row(u"Total").Modified());
  EXPECT_TRUE(row.Modified());
  EXPECT_FALSE(row(u"Name").Modified());

  // Evaluated once until a change.
  EXPECT_EQ(row(u"Total").AsCurrency(), 20000);
  EXPECT_EQ(row(u"Total").AsCurrency(), 20000);
  EXPECT_EQ(row.Evaluations, 1);
  row(u"Amount").SetAsCurrency(30000);
  EXPECT_EQ(row(u"Total").AsCurrency(), 60000);
  EXPECT_EQ(row.Evaluations, 2);
  // A computed column takes no bytes and cannot be written.
  EXPECT_EQ(total.RowOffset(), f.Table.Columns.RowsetRowSize());
  row(u"Total").SetAsCurrency(1);
  EXPECT_EQ(row(u"Total").AsCurrency(), 60000);
}

// A row unmarks and resets its stored values without their virtual calls and
// its computed ones through them: each value keeps what it was in
// LastModified, and a computed value evaluates again after either.
TEST(RowValues, UnmarkingAndResettingARowReachEveryKindOfValue) {
  TRowFixture f;
  f.Table.AddComputedColumn(u"Total", CVN_TYPE_DECIMAL);
  TTestRow row(f.Table, f.Blobs);
  row.Evaluate = [](TTestRow& r, int32_t, TCVNValue& value) {
    value.SetAsCurrency(r(u"Amount").AsCurrency() * 2);
  };
  row(u"Amount").SetAsCurrency(10000);
  row(u"Name").SetAsString(u"ab");
  EXPECT_TRUE(row(u"Name").Modified());
  EXPECT_EQ(row(u"Total").AsCurrency(), 20000);
  EXPECT_EQ(row.Evaluations, 1);

  row.SetModified(false);
  EXPECT_FALSE(row.Modified());
  for (const char16_t* name : {u"Flag", u"Name", u"Amount", u"Total"})
    EXPECT_FALSE(row(name).Modified()) << Utf16ToUtf8(name);
  EXPECT_TRUE(row(u"Name").LastModified());
  EXPECT_TRUE(row(u"Amount").LastModified());
  EXPECT_FALSE(row(u"Flag").LastModified());
  EXPECT_EQ(row(u"Total").AsCurrency(), 20000);
  EXPECT_EQ(row.Evaluations, 2);

  // A set marks the value and its row again, once or twice over.
  row(u"Flag").SetAsBoolean(true);
  row(u"Flag").SetAsBoolean(false);
  EXPECT_TRUE(row(u"Flag").Modified());
  EXPECT_TRUE(row.Modified());
  row.Reset();
  EXPECT_FALSE(row(u"Flag").Modified());
  EXPECT_FALSE(row.Modified());
  EXPECT_EQ(row(u"Total").AsCurrency(), 20000);
  EXPECT_EQ(row.Evaluations, 3);
}

// A Reset with nothing touched since the last one passes the values by; each
// way a value leaves its reset state makes the next Reset visit them again:
// a mark, a Char copy of the slot (stale once the row takes other bytes), a
// BLOB's content (read from its chain again afterwards).
TEST(RowValues, EveryWayOfTouchingAValueIsUndoneByTheNextReset) {
  TRowFixture f;
  TTestRow row(f.Table, f.Blobs);
  TTestRow other(f.Table, f.Blobs);
  row(u"Photo").SetAsBytes(TCVNBytes{1, 2});
  row.SaveBlobStreams(1);
  other.AssignRowBytes(row);
  other(u"Name").SetAsString(u"xy");
  row(u"Name").SetAsString(u"ab");
  const struct {
    const char* Touch;
    std::function<void()> Act;
  } cases[] = {
      {"a setter", [&] { row(u"Flag").SetAsBoolean(true); }},
      {"SetModified", [&] { row(u"Code").SetModified(true); }},
      {"a row-wide mark", [&] { row.SetModified(true); }},
      {"a Char copy", [&] { ASSERT_EQ(row(u"Name").GetBlobStream()->Size(), 4); }},
      {"BLOB content", [&] { EXPECT_EQ(row(u"Photo").AsBytes().size(), 2u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Touch);
    row.Reset();
    row.Reset();
    c.Act();
    const int32_t reads = f.Blobs.Reads;
    row.Reset();
    row.Reset();
    for (int32_t i = 0; i < row.Count(); ++i) EXPECT_FALSE(row.Value(i).Modified()) << i;
    EXPECT_FALSE(row.Modified());
    EXPECT_FALSE(static_cast<TCVNStaticRowValue&>(row(u"Name")).BlobStreamLoaded());
    EXPECT_FALSE(static_cast<TCVNStaticRowValue&>(row(u"Photo")).BlobStreamLoaded());
    // The row takes other bytes as a cursor's row does after a reset: the
    // Char copy is read from the new slot.
    row.AssignRowBytes(other);
    const TCVNMemoryStream& copy = *row(u"Name").GetBlobStream();
    ASSERT_EQ(copy.Size(), 4);
    EXPECT_EQ(std::memcmp(copy.Memory(), u"xy", 4), 0);
    EXPECT_EQ(row(u"Photo").AsBytes(), (TCVNBytes{1, 2}));
    EXPECT_EQ(f.Blobs.Reads, reads + 1);
    row.Reset();
    row.AssignRowBytes(other);
    row(u"Name").SetAsString(u"ab");
  }
}

TEST(RowValues, LoadDoesNotMarkComputedOrGeneratedColumnsModified) {
  TRowFixture f;
  f.Table.AddComputedColumn(u"Total", CVN_TYPE_INTEGER);
  f.Table.Column(u"Flag").SetGenerated(true);
  TTestRow source(f.Table, f.Blobs);
  source(u"Name").SetAsString(u"x");
  source.SetModified(true);
  TCVNMemoryStream stream(csUnicode);
  source.Save(stream, true);

  TTestRow target(f.Table, f.Blobs);
  stream.SetPosition(0);
  target.Load(stream, true);
  EXPECT_EQ(target(u"Name").AsString(), u"x");
  EXPECT_TRUE(target(u"Name").Modified());
  EXPECT_FALSE(target(u"Flag").Modified());
  EXPECT_FALSE(target(u"Total").Modified());
}

// A row made without computed values has no slot for a computed column: its
// value reads NULL and takes nothing, wherever the column stands (a middle
// one's offset is the next column's slot, a last one's the row's end), and a
// cursor stream's value for it is read past, so the next value loads from
// its own bytes.
TEST(RowValues, ARowWithoutComputedValuesNeverReadsOrWritesASlotForThem) {
  TTestTable table(csUnicode);
  table.AddColumn(u"Flag", CVN_TYPE_BOOLEAN);
  table.AddComputedColumn(u"Doubled", CVN_TYPE_INTEGER);
  table.AddColumn(u"Count", CVN_TYPE_INTEGER);
  table.AddComputedColumn(u"Note", CVN_TYPE_BLOB);
  TTestBlobStore blobs;
  TTestRow row(table, blobs, false);
  row(u"Flag").SetAsBoolean(true);
  row(u"Count").SetAsInteger(7);
  const std::string area = ColumnArea(row);
  EXPECT_TRUE(row(u"Doubled").Null());
  EXPECT_TRUE(row(u"Note").Null());
  row(u"Doubled").SetAsInteger(5);
  row(u"Note").SetAsBytes(TCVNBytes{5});
  EXPECT_TRUE(row(u"Doubled").Null());
  EXPECT_TRUE(row(u"Note").Null());
  EXPECT_EQ(ColumnArea(row), area);
  EXPECT_EQ(row(u"Count").AsInteger(), 7);

  // Value by value, as a cursor stream holds a row: the computed values of
  // a row that has them are read past.
  TTestRow full(table, blobs);
  full.Evaluate = [](TTestRow& r, int32_t position, TCVNValue& value) {
    if (position == 2)
      value.SetAsInteger(r(u"Count").AsInteger() * 2);
    else
      value.SetAsBytes(TCVNBytes{1, 2, 3});
  };
  full(u"Count").SetAsInteger(9);
  TCVNMemoryStream stream(csUnicode);
  for (int32_t i = 1; i < full.Count(); ++i) full.Value(i).Save(stream);
  stream.SetPosition(0);
  for (int32_t i = 1; i < row.Count(); ++i) row.Value(i).Load(stream);
  EXPECT_EQ(stream.Position(), stream.Size());
  EXPECT_EQ(row(u"Count").AsInteger(), 9);
  EXPECT_FALSE(row(u"Flag").AsBoolean());
  EXPECT_TRUE(row(u"Doubled").Null());
  // Its own values save as NULL.
  TCVNMemoryStream saved(csUnicode);
  row(u"Note").Save(saved);
  EXPECT_EQ(HexOf(saved), "01");
}

// The in-place integer set leaves the slot, the value's flags and the row's
// as SetAsInteger does: from NULL or a value, marked or not, and on a column
// of another type (where it is SetAsInteger).
TEST(RowValues, InPlaceIntegerSetLeavesWhatSetAsIntegerLeaves) {
  struct TCase {
    const char16_t* Column;
    bool StartNull;
    bool StartUnmarked;
  } const cases[] = {{u"__RowID", true, false},
                     {u"__RowID", false, true},
                     {u"__RowID", false, false},
                     {u"Amount", false, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Column));
    TRowFixture f;
    TTestRow expected(f.Table, f.Blobs);
    TTestRow actual(f.Table, f.Blobs);
    for (TTestRow* row : {&expected, &actual}) {
      if (!c.StartNull) (*row)(c.Column).SetAsInteger(3);
      if (c.StartUnmarked) row->SetModified(false);
    }
    expected(c.Column).SetAsInteger(41);
    TCVNRowValue& value = actual(c.Column);
    ASSERT_TRUE(value.Stored());
    static_cast<TCVNStaticRowValue&>(value).SetAsIntegerInPlace(41);
    EXPECT_EQ(ColumnArea(actual), ColumnArea(expected));
    EXPECT_EQ(value.Modified(), expected(c.Column).Modified());
    EXPECT_EQ(value.LastModified(), expected(c.Column).LastModified());
    EXPECT_EQ(actual.Modified(), expected.Modified());
    EXPECT_EQ(value.AsInteger(), 41);
  }
}

TEST(RowValues, AssignCopiesTheColumnAreaAndCompareSkipsHiddenColumns) {
  TRowFixture f;
  TTestRow a(f.Table, f.Blobs), b(f.Table, f.Blobs);
  a.Buffer.Memory()[0] = 0x55;  // header bytes stay the target's
  a(u"__RowID").SetAsInteger(1);
  a(u"Name").SetAsString(u"abc");
  b.Assign(a);
  EXPECT_EQ(b.Buffer.Memory()[0], 0);
  EXPECT_EQ(b(u"Name").AsString(), u"abc");
  EXPECT_EQ(b.Compare(a), 0);
  b(u"__RowID").SetAsInteger(2);
  EXPECT_EQ(b.Compare(a), 0);  // the hidden row ID is not compared
  b(u"Name").SetAsString(u"abd");
  EXPECT_EQ(b.Compare(a), 1);
  // The partial length applies to the last value compared.
  TCVNValues leading(csUnicode);
  for (const char16_t* name : {u"__RowID", u"Flag", u"Name"}) leading.Add(a(name));
  EXPECT_EQ(b.Compare(leading), 1);
  EXPECT_EQ(b.Compare(leading, 2), 0);
}

TEST(RowValues, AssignFromAPlainListStoresIntoTheRowsOwnValues) {
  TRowFixture f;
  TTestRow row(f.Table, f.Blobs);
  TCVNValues plain(csUnicode);
  for (const int32_t type : {CVN_TYPE_INTEGER, CVN_TYPE_BOOLEAN, CVN_TYPE_CHAR}) {
    plain.Add(std::make_unique<TCVNContainedValue>(csUnicode));
    plain[plain.Count() - 1].SetDataType(type);
  }
  plain[0].SetAsInteger(7);
  plain[1].SetAsBoolean(true);
  plain[2].SetAsString(u"ab");
  row.Assign(plain);
  for (int32_t i = 0; i < 3; ++i) EXPECT_NE(row.Items(i), plain.Items(i)) << i;
  plain[2].SetAsString(u"zz");
  EXPECT_EQ(row(u"__RowID").AsInteger(), 7);
  EXPECT_TRUE(row(u"Flag").AsBoolean());
  EXPECT_EQ(row(u"Name").AsString(), u"ab");
  EXPECT_EQ(row.Count(), f.Table.Columns.Count());
}

TEST(RowValues, AValueStreamWithMoreValuesThanColumnsIsCorrupt) {
  TRowFixture f;
  TTestRow target(f.Table, f.Blobs);
  TCVNMemoryStream stream(csUnicode);
  const int32_t count = target.Count() + 1;
  stream.WriteInteger(count);
  const std::vector<uint8_t> filler(static_cast<size_t>(count), 0);
  stream.Write(filler.data(), count);
  stream.SetPosition(0);
  EXPECT_THROW(target.TCVNValues::Load(stream), ECVNCorruptData);
  EXPECT_EQ(target.Count(), f.Table.Columns.Count());
}

// Every number slot kind and two that a slot copy leaves to Assign.
struct TNumberFixture {
  TNumberFixture() {
    Table.AddColumn(u"Small", CVN_TYPE_SMALLINT);
    Table.AddColumn(u"Whole", CVN_TYPE_INTEGER);
    Table.AddColumn(u"Day", CVN_TYPE_DATE);
    Table.AddColumn(u"Big", CVN_TYPE_BIGINT);
    Table.AddColumn(u"Stamp", CVN_TYPE_TIMESTAMP);
    Table.AddColumn(u"Real", CVN_TYPE_FLOAT);
    Table.AddColumn(u"Amount", CVN_TYPE_DECIMAL).SetScale(2);
    Table.AddColumn(u"Flag", CVN_TYPE_BOOLEAN);
    Table.AddColumn(u"Name", CVN_TYPE_CHAR, 3);
    Table.AddColumn(u"Code", CVN_TYPE_CHAR, 4, CVN_SUBTYPE_FIXED);
    Table.AddColumn(u"Blob", CVN_TYPE_BYTE, 3);
  }
  TTestTable Table{csUnicode};
  TTestBlobStore Blobs;
};

TCVNStaticRowValue& StaticValue(TTestRow& row, std::u16string_view name) {
  return dynamic_cast<TCVNStaticRowValue&>(row(name));
}

// A value in every column (NaN or -0 in the float), or every column NULL.
void FillNumbers(TTestRow& row, int32_t variant) {
  row.Clear();
  if (variant == 0) return;
  row(u"Small").SetAsSmallInt(-3);
  row(u"Whole").SetAsInteger(std::numeric_limits<int32_t>::min());
  row(u"Day").SetAsDate(738000);
  row(u"Big").SetAsLargeInt(std::numeric_limits<int64_t>::max());
  row(u"Stamp").SetAsLargeInt(63113904000123);
  row(u"Real").SetAsDouble(variant == 1 ? -0.0 : std::numeric_limits<double>::quiet_NaN());
  row(u"Amount").SetAsCurrency(123456);
  row(u"Flag").SetAsBoolean(true);
  // Text: short, empty, the whole length with a trailing blank, a lone
  // surrogate; a fixed column's padding.
  row(u"Name").SetAsString(variant == 1 ? u"ab" : variant == 2 ? u"" : u"x\xD800 ");
  row(u"Code").SetAsString(variant == 1 ? u"a" : variant == 2 ? u"" : u"abcd");
  row(u"Blob").SetAsBytes(variant == 1 ? TCVNBytes{0xFF} : TCVNBytes{0x00, 0x01, 0x02});
}

TEST(RowValues, SameSlotAssignmentLeavesWhatAssignLeaves) {
  TNumberFixture f;
  TTestRow source(f.Table, f.Blobs);
  // Into targets whose NULL slots keep old bytes, and into targets that hold
  // values: values, and NULLs.
  for (const int32_t before : {0, 2, 3})
    for (const int32_t variant : {0, 1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << "before " << before << " variant " << variant);
      TTestRow general(f.Table, f.Blobs), fast(f.Table, f.Blobs);
      for (TTestRow* target : {&general, &fast}) {
        FillNumbers(*target, before);
        if (before == 0) {
          std::fill_n(target->Buffer.Memory(), target->Buffer.Size(), uint8_t{0xAB});
          target->Reset();
        }
        target->SetModified(false);
      }
      FillNumbers(source, variant);
      for (int32_t i = 1; i < f.Table.Columns.Count(); ++i) {
        const std::u16string name(f.Table.Columns.GetColumn(i).Name());
        general(name).Assign(source(name));
        const bool copied = StaticValue(fast, name).AssignSameSlot(StaticValue(source, name));
        EXPECT_EQ(copied, name != u"Flag" && name != u"Blob") << Utf16ToUtf8(name);
        if (!copied) fast(name).Assign(source(name));
        EXPECT_EQ(fast(name).Modified(), general(name).Modified()) << Utf16ToUtf8(name);
        EXPECT_EQ(fast(name).Null(), general(name).Null()) << Utf16ToUtf8(name);
        if (!general(name).Null()) {
          EXPECT_EQ(fast(name).AsString(), general(name).AsString()) << Utf16ToUtf8(name);
        }
      }
      EXPECT_EQ(ColumnArea(fast), ColumnArea(general));
    }
}

TEST(RowValues, SameSlotAssignmentRefusesAnotherShape) {
  TNumberFixture f;
  TTestTable other(csUnicode);
  other.AddColumn(u"Small", CVN_TYPE_INTEGER);
  other.AddColumn(u"Amount", CVN_TYPE_DECIMAL).SetScale(4);
  // Text of another length or sub-type.
  other.AddColumn(u"Name", CVN_TYPE_CHAR, 4);
  other.AddColumn(u"Code", CVN_TYPE_CHAR, 4);
  TTestRow row(f.Table, f.Blobs), otherRow(other, f.Blobs);
  otherRow(u"Small").SetAsInteger(5);
  otherRow(u"Amount").SetAsCurrency(12345);
  otherRow(u"Name").SetAsString(u"ab");
  otherRow(u"Code").SetAsString(u"ab");
  for (const char16_t* name : {u"Small", u"Amount", u"Name", u"Code"}) {
    EXPECT_FALSE(StaticValue(row, name).AssignSameSlot(StaticValue(otherRow, name)));
    EXPECT_TRUE(row(name).Null());
    EXPECT_FALSE(row(name).Modified());
  }
  EXPECT_FALSE(StaticValue(row, u"Whole").AssignSameSlot(StaticValue(row, u"Whole")));
  // ANSI text goes through UTF-16 and its code page: Assign's way.
  TTestTable ansi(csAnsi);
  ansi.AddColumn(u"Name", CVN_TYPE_CHAR, 3);
  TTestRow ansiRow(ansi, f.Blobs), ansiSource(ansi, f.Blobs);
  ansiSource(u"Name").SetAsString(u"ab");
  EXPECT_FALSE(StaticValue(ansiRow, u"Name").AssignSameSlot(StaticValue(ansiSource, u"Name")));
  EXPECT_FALSE(StaticValue(row, u"Name").AssignSameSlot(StaticValue(ansiSource, u"Name")));
  EXPECT_TRUE(ansiRow(u"Name").Null());
}

TEST(RowLocks, SetOfLockedRows) {
  TCVNRowLocks locks;
  TCVNBaseObject first, second;
  locks.Add(&first, 10, true);
  locks.Add(&second, 10, false);  // already locked: the first lock stays
  locks.Add(&second, 3, false);
  TCVNRowLock* lock = nullptr;
  ASSERT_TRUE(locks.Find(10, lock));
  EXPECT_EQ(lock->Owner(), &first);
  EXPECT_TRUE(lock->KeepTransaction());
  EXPECT_EQ(locks.Count(), 2);

  int32_t row = 0;
  ASSERT_TRUE(locks.FindNext(row));
  EXPECT_EQ(row, 3);
  ASSERT_TRUE(locks.FindNext(row, lock));
  EXPECT_EQ(row, 10);
  EXPECT_FALSE(locks.FindNext(row));

  // A lock handed from one set to another keeps its object.
  TCVNRowLocks other;
  TCVNRowLock* moved = locks.Delete(10);
  other.AddRowLock(10, moved);
  EXPECT_FALSE(locks.Find(10));
  ASSERT_TRUE(other.Find(10, lock));
  EXPECT_EQ(lock, moved);
  locks.Remove(3);
  EXPECT_EQ(locks.Count(), 0);
  other.RemoveAll();
  EXPECT_EQ(other.Count(), 0);
}

// A set grows from its short list into the bitmap and back without losing
// a row, an order or a lock object.
TEST(RowLocks, LargeSetsKeepEveryRowInOrder) {
  TCVNRowLocks locks;
  TCVNBaseObject owner;
  std::vector<int32_t> rows;
  for (int32_t i = 0; i < 100; ++i) rows.push_back((i * 37) % 211 + 1);  // 100 distinct rows, unordered
  std::vector<TCVNRowLock*> objects;
  for (int32_t row : rows) {
    locks.Add(&owner, row, row % 2 == 0);
    TCVNRowLock* lock = nullptr;
    ASSERT_TRUE(locks.Find(row, lock));
    objects.push_back(lock);
  }
  EXPECT_EQ(locks.Count(), 100);
  std::vector<int32_t> sorted = rows;
  std::sort(sorted.begin(), sorted.end());
  auto walk = [&locks] {
    std::vector<int32_t> seen;
    int32_t row = 0;
    while (locks.FindNext(row)) seen.push_back(row);
    return seen;
  };
  EXPECT_EQ(walk(), sorted);
  for (size_t i = 0; i < rows.size(); ++i) {
    TCVNRowLock* lock = nullptr;
    ASSERT_TRUE(locks.Find(rows[i], lock));
    EXPECT_EQ(lock, objects[i]);
    EXPECT_EQ(lock->KeepTransaction(), rows[i] % 2 == 0);
  }
  // Emptied, then small again; a lock moved out survives the set.
  TCVNRowLock* kept = locks.Delete(rows[0]);
  ASSERT_NE(kept, nullptr);
  for (size_t i = 1; i < rows.size(); ++i) locks.Remove(rows[i]);
  EXPECT_EQ(locks.Count(), 0);
  EXPECT_FALSE(locks.Find(rows[1]));
  locks.AddRowLock(5, kept);
  locks.Add(&owner, 2, false);
  EXPECT_EQ(walk(), (std::vector<int32_t>{2, 5}));
  EXPECT_EQ(locks.Count(), 2);
  // RemoveAll frees every object of a large set as of a small one.
  for (int32_t row = 100; row < 200; ++row) locks.Add(&owner, row, true);
  EXPECT_EQ(locks.Count(), 102);
  locks.RemoveAll();
  EXPECT_EQ(locks.Count(), 0);
  EXPECT_TRUE(walk().empty());
}

// Rows a transaction inserted are kept without lock objects, in the short
// list and in the bitmap alike; a row already in the set keeps its own, and
// the set gives its rows back as runs of neighbours.
TEST(RowLocks, RowsWithoutObjectsKeepTheirPlaceAmongLockedRows) {
  for (const int32_t count : {3, 40, 300}) {
    SCOPED_TRACE(count);
    TCVNRowLocks locks;
    TCVNBaseObject owner;
    locks.Add(&owner, 5, true);
    locks.AddRows(10, count);
    locks.AddRows(4, 3);  // 5 keeps its object
    locks.AddRows(10 + count + 1, 1);
    EXPECT_EQ(locks.Count(), count + 4);
    using TRuns = std::vector<std::pair<int32_t, int32_t>>;
    EXPECT_EQ(locks.Runs(), (TRuns{{4, 3}, {10, count}, {10 + count + 1, 1}}));
    TCVNRowLock* lock = nullptr;
    ASSERT_TRUE(locks.Find(5, lock));
    EXPECT_EQ(lock->Owner(), &owner);
    ASSERT_TRUE(locks.Find(10 + count - 1, lock));
    EXPECT_EQ(lock, nullptr);
    EXPECT_FALSE(locks.Find(10 + count));
    // Deleted, a row without an object hands none over, and leaves a gap.
    EXPECT_EQ(locks.Delete(11), nullptr);
    EXPECT_FALSE(locks.Find(11));
    EXPECT_EQ(locks.Runs().size(), 4u);
    TCVNRowLock* moved = locks.Delete(5);
    ASSERT_NE(moved, nullptr);
    locks.AddRowLock(11, moved);
    ASSERT_TRUE(locks.Find(11, lock));
    EXPECT_EQ(lock, moved);
    int32_t row = 9;
    ASSERT_TRUE(locks.FindNext(row, lock));
    EXPECT_EQ(row, 10);
    EXPECT_EQ(lock, nullptr);
    EXPECT_EQ(locks.Count(), count + 3);
    EXPECT_THROW(locks.AddRows(0, 2), std::invalid_argument);
    locks.RemoveAll();
    EXPECT_EQ(locks.Count(), 0);
    EXPECT_TRUE(locks.Runs().empty());
  }
}

// A row handed to a transaction's set goes there without its lock object,
// and the object given back serves the next lock with its own owner and
// kind; a row taken back from the transaction gets an object again. The
// counts hold whether a set is a short list or the bitmap, and whether the
// row was in the other set already.
TEST(RowLocks, RowsHandedOverLeaveTheirObjectForTheNextLock) {
  for (const int32_t count : {3, 40, 300}) {
    SCOPED_TRACE(count);
    TCVNRowLocks cursor, transaction;
    TCVNBaseObject first, second;
    transaction.AddRows(1000, count);
    for (int32_t row = 1; row <= count; ++row) {
      cursor.Add(row % 2 == 0 ? &first : &second, row, row % 3 == 0);
      TCVNRowLock* lock = nullptr;
      ASSERT_TRUE(cursor.Find(row, lock));
      ASSERT_NE(lock, nullptr);
      EXPECT_EQ(lock->Owner(), row % 2 == 0 ? &first : &second);
      EXPECT_EQ(lock->KeepTransaction(), row % 3 == 0);
      cursor.HandOver(row, transaction);
      EXPECT_FALSE(cursor.Find(row));
      ASSERT_TRUE(transaction.Find(row, lock));
      EXPECT_EQ(lock, nullptr);
    }
    EXPECT_EQ(cursor.Count(), 0);
    EXPECT_EQ(transaction.Count(), 2 * count);
    // Handed over again (the row locked again meanwhile): counted once.
    cursor.Add(&first, 1, true);
    cursor.HandOver(1, transaction);
    EXPECT_EQ(transaction.Count(), 2 * count);
    // Taken back: Put gives the row an object in any set, replacing one there.
    cursor.Put(&second, 1000, true);
    transaction.Remove(1000);
    cursor.Put(&first, 1000, false);
    TCVNRowLock* lock = nullptr;
    ASSERT_TRUE(cursor.Find(1000, lock));
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->Owner(), &first);
    EXPECT_FALSE(lock->KeepTransaction());
    EXPECT_EQ(cursor.Count(), 1);
    EXPECT_EQ(transaction.Count(), 2 * count - 1);
    EXPECT_FALSE(transaction.Find(1000));
    EXPECT_THROW(cursor.HandOver(0, transaction), std::invalid_argument);
    EXPECT_TRUE(cursor.Find(1000));
    std::vector<int32_t> rows;
    int32_t row = 0;
    while (transaction.FindNext(row)) rows.push_back(row);
    ASSERT_EQ(rows.size(), static_cast<size_t>(2 * count - 1));
    EXPECT_EQ(rows.front(), 1);
    EXPECT_EQ(rows.back(), 1000 + count - 1);
    transaction.RemoveAll();
    cursor.RemoveAll();
    EXPECT_EQ(transaction.Count(), 0);
    EXPECT_EQ(cursor.Count(), 0);
  }
}

}  // namespace
}  // namespace cvn::test
