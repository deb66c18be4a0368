#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "engine/foundation/base/cvnerror.h"
#include "tests/engine/storage/support_cursor.h"
#include "tests/engine/storage/support_storage.h"

namespace cvn::test {
namespace {

// Rows 1..5 with Name "r1".."r5"; a primary key on Name, a plain index on
// Code, a case-insensitive index on Name and a text index on Notes.
struct TCursorFixture {
  TCursorFixture() {
    cursor.AddColumn(u"Name", CVN_TYPE_CHAR, 4);
    cursor.AddColumn(u"Code", CVN_TYPE_INTEGER);
    cursor.AddColumn(u"Notes", CVN_TYPE_CHAR, 20);
    cursor.AddColumn(u"Photo", CVN_TYPE_BLOB);
    cursor.AddIndex(u"ByText", CVN_INDEX_TEXT, {u"Notes"});
    cursor.AddIndex(u"ByCode", CVN_INDEX_PLAIN, {u"Code"});
    cursor.AddIndex(u"Key", CVN_INDEX_PRIMARY_KEY, {u"Name"});
    cursor.AddIndex(u"ByNameCI", CVN_INDEX_PLAIN, {u"Name"})
        .IndexColumns()
        .GetIndexColumn(0)
        .SetCollation(1 << CollationIgnoreCaseBit);
    cursor.MapDefaultTableColumns();
    for (int32_t i = 1; i <= 5; ++i)
      cursor.AddRow([i](TCVNCursorRow& row) {
        row.Values().Value(1).SetAsString(u"r" + IntToStr16(i));
        row.Values().Value(2).SetAsInteger(i * 10);
      });
  }
  TTestCursor cursor;
};

// Positions the cursor's navigation reaches, with the flags after each move.
struct TStop {
  int32_t Row;
  bool BoF, EoF;
  bool operator==(const TStop&) const = default;
};
TStop StopOf(TCVNCursor& cursor) { return {cursor.RowNumber(), cursor.BoF(), cursor.EoF()}; }

TEST(Cursor, PositionFlagsAtTheEnds) {
  TTestCursor empty;
  empty.First();
  EXPECT_EQ(StopOf(empty), (TStop{0, true, true}));

  TCursorFixture f;
  f.cursor.Last();
  f.cursor.Next();  // stays on the last row
  EXPECT_EQ(StopOf(f.cursor), (TStop{5, false, true}));
  f.cursor.First();
  f.cursor.Prior();
  EXPECT_EQ(StopOf(f.cursor), (TStop{1, true, false}));
}

TEST(Cursor, FilterEventSkipsRejectedRowsBothWays) {
  TCursorFixture f;
  std::set<int32_t> rejected = {1, 3, 5};
  f.cursor.SetOnFilterRow([&](bool& accept) { accept = !rejected.count(f.cursor.RowNumber()); });
  f.cursor.First();
  EXPECT_EQ(f.cursor.RowNumber(), 2);
  f.cursor.Next();
  EXPECT_EQ(f.cursor.RowNumber(), 4);
  f.cursor.Next();  // row 5 is rejected: back to the last accepted row
  EXPECT_EQ(StopOf(f.cursor), (TStop{4, false, true}));
  f.cursor.Prior();
  EXPECT_EQ(f.cursor.RowNumber(), 2);

  rejected = {1, 2, 3, 4, 5};
  f.cursor.First();
  EXPECT_TRUE(f.cursor.BoF());
  EXPECT_TRUE(f.cursor.EoF());
}

TEST(Cursor, ActiveIndexSelection) {
  TCursorFixture f;
  f.cursor.SetActiveIndexName(u"");  // the primary key
  EXPECT_EQ(f.cursor.ActiveIndex(), 2);
  EXPECT_EQ(f.cursor.ActiveIndexName(), u"Key");
  EXPECT_FALSE(f.cursor.BookmarkRowID());
  ASSERT_EQ(f.cursor.BookmarkColumns().Count(), 1);
  EXPECT_EQ(f.cursor.BookmarkColumns().GetBookmarkColumn(0).BookmarkSourceColumn()->Name(), u"Name");

  f.cursor.SetActiveIndex(2);   // the current one
  f.cursor.SetActiveIndex(99);  // out of range
  EXPECT_EQ(f.cursor.ActiveIndex(), 2);
  f.cursor.SetActiveIndexName(u"bycode");
  EXPECT_EQ(f.cursor.ActiveIndex(), 1);
  EXPECT_TRUE(f.cursor.BookmarkRowID());
  f.cursor.SetActiveIndexName(u"");
  EXPECT_EQ(f.cursor.ActiveIndexName(), u"Key");
  EXPECT_EQ(ErrorOf([&] { f.cursor.SetActiveIndexName(u"Nope"); }), u"The index Nope does not exist");
}

TEST(Cursor, ColumnsByName) {
  TCursorFixture f;
  EXPECT_EQ(f.cursor.CursorColumns().Count(), 4);  // "__RowID" is not shown
  std::unique_ptr<TCVNMappedCursorColumns> columns = f.cursor.GetColumnsForNames(u"Name; Code");
  ASSERT_EQ(columns->Count(), 2);
  EXPECT_EQ(columns->GetCursorColumn(1).SourceColumn()->Name(), u"Code");
  // Names compare as the engine's names do: trailing blanks do not count.
  EXPECT_EQ(f.cursor.GetColumnsForNames(u"  Name ;Code")->Count(), 2);
  EXPECT_EQ(ErrorOf([&] { f.cursor.GetColumnsForNames(u"Name;Cod"); }), u"The column Cod does not exist");

  f.cursor.SetActiveIndexName(u"ByCode");
  EXPECT_EQ(f.cursor.GetColumnsForActiveIndex()->GetCursorColumn(0).Name(), u"Code");

  // Mapped columns travel as positions among the cursor's columns.
  TCVNMemoryStream stream(csUnicode);
  columns->Save(stream, false);
  EXPECT_EQ(HexOf(stream), "02 00 00 00 00 00 00 00 01 00 00 00");
  TCVNMappedCursorColumns loaded(f.cursor);
  stream.SetPosition(0);
  loaded.Load(stream);
  EXPECT_EQ(loaded.GetCursorColumn(1).Name(), u"Code");
  TCVNMemoryStream bad(csUnicode);
  bad.WriteInteger(1);
  bad.WriteInteger(4);
  bad.SetPosition(0);
  EXPECT_EQ(ErrorOf([&] { loaded.Load(bad); }), u"The column 4 does not exist");
  EXPECT_EQ(loaded.Count(), 0);
}

TEST(Cursor, IndexForLocateColumns) {
  TCursorFixture f;
  auto notes = f.cursor.GetColumnsForNames(u"Notes");
  EXPECT_EQ(f.cursor.GetIndexForColumns(*notes, false), nullptr);  // only a text index
  auto name = f.cursor.GetColumnsForNames(u"Name");
  EXPECT_EQ(f.cursor.GetIndexForColumns(*name, false)->Name(), u"Key");
  EXPECT_EQ(f.cursor.GetIndexForColumns(*name, true)->Name(), u"ByNameCI");
  auto both = f.cursor.GetColumnsForNames(u"Name;Code");
  EXPECT_EQ(f.cursor.GetIndexForColumns(*both, false), nullptr);
}

TEST(Cursor, BookmarkCarriesTheRowIDOnlyOutsideThePrimaryKey) {
  TCursorFixture f;
  f.cursor.SetActiveIndexName(u"Key");
  std::unique_ptr<TCVNCursorRow> row = f.cursor.CreateRow(false);
  f.cursor.SetRowNumber(3);
  f.cursor.GetCurrentRow(*row, false);
  EXPECT_EQ(row->BookmarkValues()[0].AsString(), u"r3");
  EXPECT_EQ(row->BookmarkValues().RowID(), 0);

  f.cursor.SetActiveIndexName(u"ByCode");
  row->ResetBookmarkValues();
  EXPECT_EQ(row->BookmarkValues()[0].AsInteger(), 30);
  EXPECT_EQ(row->BookmarkValues().RowID(), 3);
  // The bookmark stream: count, each value's stored form, row ID.
  TCVNMemoryStream stream(csUnicode);
  row->BookmarkValues().Save(stream);
  EXPECT_EQ(HexOf(stream), "01 00 00 00 00 1e 00 00 00 03 00 00 00");

  // A bookmark received from elsewhere is held in values of its own.
  TCVNContainedBookmarkValues held(f.cursor);
  stream.SetPosition(0);
  held.Load(stream);
  EXPECT_EQ(held[0].AsInteger(), 30);
  EXPECT_EQ(held.RowID(), 3);
  TCVNMemoryStream tooMany(csUnicode);
  tooMany.WriteInteger(2);
  tooMany.SetPosition(0);
  int32_t code = 0;
  ErrorOf([&] { held.Load(tooMany); }, &code);
  EXPECT_EQ(code, CVN_ERROR_CURSOR_STREAM);

  // Keys: the row's values at the first columns of the active index.
  f.cursor.SetActiveIndexName(u"Key");
  f.cursor.PopulateKey(*row, -1);
  ASSERT_EQ(row->KeyValues().Count(), 1);
  EXPECT_EQ(row->KeyValues()[0].AsString(), u"r3");
  EXPECT_EQ(f.cursor.GetPartialKeyLength(row->KeyValues()), 2);
  f.cursor.PopulateKey(*row, 0);
  EXPECT_EQ(row->KeyValues().Count(), 0);
}

TEST(Cursor, CloneCurrentRowMakesAFullCopyToInsert) {
  TCursorFixture f;
  std::unique_ptr<TCVNCursorRow> row = f.cursor.CreateRow(false);
  f.cursor.SetRowNumber(2);
  f.cursor.GetCurrentRow(*row, false);
  row->Values().Value(4).SetAsBytes(TCVNBytes{7, 8});
  f.cursor.Insert(*row);  // row 6 with a BLOB in chain 1

  std::unique_ptr<TCVNCursorRow> clone = f.cursor.CreateRow(false);
  f.cursor.CloneCurrentRow(*clone);
  EXPECT_EQ(clone->Number(), 0);
  EXPECT_EQ(clone->UpdateCounter(), 0);
  EXPECT_EQ(clone->Values().Value(0).AsInteger(), 0);
  EXPECT_TRUE(clone->Values().Value(1).Modified());
  EXPECT_TRUE(clone->Values().Value(4).Modified());
  f.cursor.Insert(*clone);
  EXPECT_EQ(clone->Number(), 7);
  EXPECT_EQ(clone->Values().Value(4).GetBlobBlockNumber(), 2);  // a chain of its own
  EXPECT_EQ(f.cursor.Blobs.Chains[2], (std::vector<uint8_t>{7, 8}));
}

TEST(Cursor, CurrentRowMatchesOverTheListedColumns) {
  TCursorFixture f;
  auto columns = f.cursor.GetColumnsForNames(u"Code;Name");
  TCVNContainedCursorColumnValues all(f.cursor.CursorColumns());
  TCVNValues values(csUnicode);
  values.Add(all[1]);
  values.Add(all[0]);
  all[1].SetAsInteger(40);
  all[0].SetAsString(u"R");
  f.cursor.SetRowNumber(4);
  EXPECT_FALSE(f.cursor.CurrentRowMatches(*columns, values, false, 1));
  EXPECT_TRUE(f.cursor.CurrentRowMatches(*columns, values, true, 1));
}

TEST(Cursor, ReadOnlyAndRowLocks) {
  TTestCursor cursor(csUnicode, true);
  EXPECT_EQ(ErrorOf([&] { cursor.CheckReadOnly(); }),
            u"An error occurred with the cursor c (An attempt was made to update a read-only cursor)");
  TCursorFixture f;
  std::unique_ptr<TCVNCursorRow> row = f.cursor.CreateRow(false);
  f.cursor.SetRowNumber(2);
  f.cursor.GetCurrentRow(*row, false);
  f.cursor.LockRow(*row, 0, 0);
  EXPECT_TRUE(f.cursor.RowLocked());
  f.cursor.UnlockRow(*row);
  EXPECT_FALSE(f.cursor.RowLocked());
}

TEST(CursorRow, StreamCarriesHeaderValuesFlagsAndModifiedBlobs) {
  TTestCursor cursor;
  cursor.AddColumn(u"Name", CVN_TYPE_CHAR, 2);
  cursor.AddColumn(u"Photo", CVN_TYPE_BLOB);
  std::unique_ptr<TCVNCursorRow> row = cursor.CreateRow(false);
  row->SetNumber(3);
  row->SetVersion(3);
  row->SetUpdateCounter(1);
  row->Values().Value(0).SetAsInteger(3);
  row->Values().Value(1).SetAsString(u"ab");
  row->Values().Value(2).SetAsBytes(TCVNBytes{1, 2});
  TCVNMemoryStream stream(csUnicode);
  row->Save(stream, true, true);
  EXPECT_EQ(HexOf(stream),
            "03 00 00 00 00 03 00 00 00 01 00 00 00 00 00 00 00 "  // number, status, version, counters
            "01 03 00 00 00 01 02 00 61 00 62 00 "                 // __RowID, Name
            "01 00 00 00 00 02 00 00 00 "                          // Photo: no chain yet, 2 bytes
            "01 01 01 "                                            // modified flags
            "01 00 00 00 02 00 00 00 02 00 00 00 01 02");          // one BLOB: position 2, 2 bytes

  std::unique_ptr<TCVNCursorRow> copy = cursor.CreateRow(false);
  stream.SetPosition(0);
  copy->Load(stream, true, true);
  EXPECT_TRUE(copy->Compare(*row));
  EXPECT_EQ(copy->Values().Value(2).AsBytes(), (TCVNBytes{1, 2}));
  EXPECT_TRUE(copy->Values().Value(2).Modified());
  EXPECT_EQ(cursor.Blobs.Reads, 0);  // the content came with the row

  struct TCase {
    const char* Name;
    int32_t Position, Count;
  };
  for (const TCase& c : {TCase{"not a BLOB column", 1, 2}, TCase{"no such column", 9, 2},
                         TCase{"more bytes than left", 2, 3}, TCase{"negative count", 2, -1}}) {
    SCOPED_TRACE(c.Name);
    TCVNMemoryStream bad(csUnicode);
    row->Save(bad, false, false);
    bad.WriteInteger(1);
    bad.WriteInteger(c.Position);
    bad.WriteInteger(c.Count);
    bad.WriteWord(0);
    bad.SetPosition(0);
    int32_t code = 0;
    ErrorOf([&] { copy->Load(bad, false, true); }, &code);
    EXPECT_EQ(code, CVN_ERROR_CURSOR_STREAM);
  }
}

// The row CreateRow made last, deleted by its owner, comes back from the
// next CreateRow of its kind as a new row (nothing of its last owner left);
// a row made before it, or one that outlives its cursor, is freed.
TEST(CursorRow, TheLastRowMadeComesBackFromTheNextCreateRowAsNew) {
  TCursorFixture f;
  f.cursor.SetActiveIndexName(u"ByCode");
  std::unique_ptr<TCVNCursorRow> older = f.cursor.CreateRow(false);
  std::unique_ptr<TCVNCursorRow> row = f.cursor.CreateRow(false);
  f.cursor.SetRowNumber(3);
  f.cursor.GetCurrentRow(*row, false);
  row->Values().SetRaiseTruncationErrors(false);
  row->Values().Value(4).SetAsBytes(TCVNBytes{7, 8});
  f.cursor.PopulateKey(*row, -1);
  const TCVNCursorRow* made = row.get();
  older.reset();
  EXPECT_FALSE(f.cursor.HasKeptRow());
  row.reset();
  EXPECT_TRUE(f.cursor.HasKeptRow());
  // Another kind (with computed columns) is made.
  std::unique_ptr<TCVNCursorRow> computed = f.cursor.CreateRow(true);
  EXPECT_TRUE(f.cursor.HasKeptRow());
  f.cursor.SetActiveIndexName(u"Key");
  row = f.cursor.CreateRow(false);
  EXPECT_FALSE(f.cursor.HasKeptRow());
  ASSERT_EQ(row.get(), made);
  EXPECT_EQ(row->Number(), 0);
  EXPECT_EQ(row->Status(), 0);
  EXPECT_EQ(row->Version(), 0);
  EXPECT_EQ(row->UpdateCounter(), 0);
  EXPECT_FALSE(row->Values().Modified());
  EXPECT_TRUE(row->Values().RaiseTruncationErrors());
  for (int32_t i = 0; i < row->Values().Count(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(row->Values().Value(i).Null());
    EXPECT_FALSE(row->Values().Value(i).Modified());
  }
  EXPECT_EQ(row->KeyValues().Count(), 0);
  // The bookmark of the index active now.
  ASSERT_EQ(row->BookmarkValues().Count(), 1);
  EXPECT_EQ(&row->BookmarkValues()[0], &row->Values().Value(1));
  EXPECT_TRUE(row->Compare(*f.cursor.CreateRow(false)));

  // Made again under the same index, a row lists the bookmark values it
  // listed; a list its last owner changed (emptied, or one value for
  // another) lists the index's values again.
  const auto bookmarkIsTheKey = [](TCVNCursorRow& again) {
    ASSERT_EQ(again.BookmarkValues().Count(), 1);
    EXPECT_EQ(&again.BookmarkValues()[0], &again.Values().Value(1));
  };
  row = f.cursor.CreateRow(false);
  bookmarkIsTheKey(*row);
  const std::function<void(TCVNCursorRow&)> changes[] = {
      [](TCVNCursorRow&) {},
      [](TCVNCursorRow& last) { last.BookmarkValues().DeleteAll(); },
      [](TCVNCursorRow& last) {
        last.BookmarkValues().DeleteAll();
        last.BookmarkValues().Add(last.Values().Value(0));
      },
  };
  for (const auto& change : changes) {
    change(*row);
    const TCVNCursorRow* last = row.get();
    row.reset();
    row = f.cursor.CreateRow(false);
    ASSERT_EQ(row.get(), last);
    bookmarkIsTheKey(*row);
  }

  // A row that outlives its cursor is freed without it.
  std::unique_ptr<TCVNCursorRow> left;
  {
    TTestCursor gone;
    gone.AddColumn(u"Name", CVN_TYPE_CHAR, 2);
    left = gone.CreateRow(false);
  }
  left.reset();
}

TEST(CursorColumn, RecordNamesItsSourceColumn) {
  TCursorFixture f;
  TCVNCursorColumn& column = f.cursor.CursorColumns().GetCursorColumn(1);
  TCVNMemoryStream stream(csAnsi);
  column.Save(stream, false);
  // The catalog-object record (ID, name, description, hidden, read-only),
  // then the source column's ID.
  const int32_t sourceID = f.cursor.Columns().GetColumn(2).ID();
  EXPECT_EQ(HexOf(stream), "00 00 00 00 04 00 00 00 43 6f 64 65 00 00 00 00 00 00 " +
                               HexOf(reinterpret_cast<const uint8_t*>(&sourceID), 4));
  TCVNCursorColumns copies(f.cursor);
  std::unique_ptr<TCVNConfigObject> loaded = copies.GetNewObject();
  stream.SetPosition(0);
  loaded->Load(stream);
  copies.Add(std::move(loaded));
  EXPECT_EQ(copies.GetCursorColumn(0).SourceColumn(), &f.cursor.Columns().GetColumn(2));
}

// A cursor's columns refuse a second column of a name, whatever its case,
// and only that.
TEST(CursorColumn, ListRefusesARepeatedNameIgnoringCase) {
  TCursorFixture f;
  TCVNCursorColumns columns(f.cursor);
  auto add = [&](std::u16string_view name) {
    std::unique_ptr<TCVNConfigObject> made = columns.GetNewObject();
    made->SetName(name);
    columns.Add(std::move(made));
  };
  add(u"Name");
  add(u"Names");
  add(u"Nam");
  for (std::u16string_view repeated : {u"Name", u"NAME", u"nAmEs"}) {
    int32_t code = 0;
    ErrorOf([&] { add(repeated); }, &code);
    EXPECT_EQ(code, CVN_ERROR_EXISTS) << Utf16ToUtf8(repeated);
  }
  EXPECT_EQ(columns.Count(), 3);
}

}  // namespace
}  // namespace cvn::test
