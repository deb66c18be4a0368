/*
 * Drives a row-order cursor over real table files in a temporary folder and compares its position,
 * flags, row contents, locks and logged errors with literal expectations. Tables built over the
 * same file manager and folder act as separate sessions on one table, so a change written through
 * one must be noticed by a cursor on another. Edits follow a fixed order: position the cursor,
 * read the row plainly, read it again for edit, change values, then update or delete. The table
 * object doubles as the probe, with its switches, counters and failure log set or read around the
 * cursor calls. The last test needs no table and checks the row lock retry loop alone.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/services/cvnrowlockretry.h"
#include "tests/engine/storage/cursors/support_cursortable.h"
#include "tests/engine/storage/support_storage.h"

namespace cvn::test {
namespace {

// A Unicode table on disk: "__RowID", Name VARCHAR(8), Nights INTEGER; with
// an index on Name when asked.
class LocalCursorTest : public ::testing::Test {
 protected:
  void SetUp() override { FFiles.Initialize(); }
  // The definition has to be complete before OpenTable. A test that wants a second session builds
  // another TCursorTable over the same FFiles and folder and repeats these columns by hand, so a
  // column added here must be added there too.
  std::unique_ptr<TCursorTable> MakeTable(bool withIndex = false) {
    auto table = std::make_unique<TCursorTable>(FFiles, FFolder.Path());
    table->Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 8);
    table->Definition.AddColumn(u"Nights", CVN_TYPE_INTEGER);
    if (withIndex) table->Definition.AddIndex(u"ByName", 0, {u"Name"});
    table->OpenTable();
    return table;
  }
  // Nights counts up from 1 in the order of the names, so {Ann, Bob} stores Ann/1 and Bob/2. The
  // tests rely on the same order for row numbers: Ann is row 1 and Bob row 2.
  static void AddGuests(TCursorTable& table, std::initializer_list<const char16_t*> names) {
    int32_t nights = 1;
    for (const char16_t* name : names) {
      table.AddRow([&](TCVNRowValues& values) {
        values.Value(1).SetAsString(name);
        values.Value(2).SetAsInteger(nights++);
      });
    }
  }
  // Columns are mapped before the cursor is handed out. Value(0) is then the row ID, Value(1) the
  // name and Value(2) the nights, the indexes used throughout these tests. The cursor refers to
  // the table, so the table must outlive it.
  static std::unique_ptr<TCVNLocalCursor> Open(TCursorTable& table, bool readOnly = false) {
    auto cursor = std::make_unique<TCVNLocalCursor>(table, u"Guests", readOnly, false);
    cursor->MapDefaultTableColumns();
    return cursor;
  }
  // Reads into a fresh row, so a row the test is holding for a later edit is not overwritten by
  // the check.
  static std::u16string NameOf(TCVNLocalCursor& cursor) {
    auto row = cursor.CreateRow(false);
    cursor.GetCurrentRow(*row, false);
    return row->Values().Value(1).AsString();
  }
  // "row bof eof" after an operation.
  static std::string State(TCVNLocalCursor& cursor) {
    // For example "3 -E" is row 3 with BoF clear and EoF set, and "0 BE" is a cursor on no row.
    return std::to_string(cursor.RowNumber()) + (cursor.BoF() ? " B" : " -") + (cursor.EoF() ? "E" : "-");
  }

  // Both outlive the tables and cursors, which are locals of the test bodies.
  TTempFolder FFolder;
  TSharedOSFileManager FFiles;
};

TEST_F(LocalCursorTest, MovesAndFlagsOnEmptyOneRowAndManyRowTables) {
  struct TCase {
    std::initializer_list<const char16_t*> Rows;
    // After First, Next, Next, Next, Last, Prior, Prior, Prior.
    std::vector<std::string> States;
  };
  // Arriving at an end with Next or Prior does not set its flag; the move that fails to go further
  // does. With three rows, Next gives "2 --", "3 --" and then "3 -E" without leaving row 3. First
  // and Last set their flag at once. With one row the failed Next also clears BoF, so "1 B-"
  // becomes "1 -E". An empty table keeps row 0 and both flags.
  const TCase cases[] = {
      {{}, {"0 BE", "0 BE", "0 BE", "0 BE", "0 BE", "0 BE", "0 BE", "0 BE"}},
      {{u"Ann"}, {"1 B-", "1 -E", "1 -E", "1 -E", "1 -E", "1 B-", "1 B-", "1 B-"}},
      {{u"Ann", u"Bob", u"Cy"}, {"1 B-", "2 --", "3 --", "3 -E", "3 -E", "2 --", "1 --", "1 B-"}},
  };
  for (const TCase& c : cases) {
    // A folder per case keeps the rows of one case out of the next one's table.
    TTempFolder folder;
    TCursorTable table(FFiles, folder.Path());
    table.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 8);
    table.OpenTable();
    for (const char16_t* name : c.Rows) table.AddRow([&](TCVNRowValues& v) { v.Value(1).SetAsString(name); });
    auto cursor = Open(table);
    std::vector<std::string> states;
    cursor->First();
    states.push_back(State(*cursor));
    for (int i = 0; i < 3; ++i) {
      cursor->Next();
      states.push_back(State(*cursor));
    }
    cursor->Last();
    states.push_back(State(*cursor));
    for (int i = 0; i < 3; ++i) {
      cursor->Prior();
      states.push_back(State(*cursor));
    }
    EXPECT_EQ(states, c.States) << c.Rows.size() << " rows";
    EXPECT_EQ(cursor->RowCount(), static_cast<int32_t>(c.Rows.size()));
  }
}

TEST_F(LocalCursorTest, EditsGoThroughTheTableManagerAndTheCursorFollowsThem) {
  auto table = MakeTable();
  AddGuests(*table, {u"Ann", u"Bob"});
  auto cursor = Open(*table);
  auto row = cursor->CreateRow(false);
  // Nights is left untouched after this, which is why the second session finds Cy's nights null at
  // the end.
  cursor->InitializeRow(*row);
  row->Values().Value(1).SetAsString(u"Cy");
  EXPECT_TRUE(cursor->Insert(*row));
  EXPECT_EQ(row->Number(), 3);
  EXPECT_EQ(row->Values().Value(0).AsInteger(), 3);  // the row ID the table gave
  EXPECT_EQ(cursor->RowNumber(), 3);
  EXPECT_EQ(NameOf(*cursor), u"Cy");

  cursor->First();
  // The plain read fills the row with the stored state, and the read with true then prepares that
  // same row for editing, taking a row lock and refusing if the stored row no longer matches.
  // Skipping the first read would leave it nothing current to compare.
  cursor->GetCurrentRow(*row, false);
  cursor->GetCurrentRow(*row, true);
  row->Values().Value(2).SetAsInteger(9);
  EXPECT_TRUE(cursor->Update(*row));
  // Row 1 can be locked here only if the update let go of it. When LockRow succeeds, the comma
  // expression unlocks it again and yields false, which passes; when it fails, the result is true
  // and the check fails. The probe thus leaves no lock behind.
  EXPECT_FALSE(table->Rows().LockRow(1) ? (table->Rows().UnlockRow(1), false) : true)
      << "the temporary edit lock is given back";

  // A delete leaves a row-order cursor on the deleted row, with status 1.
  cursor->Next();
  cursor->GetCurrentRow(*row, false);
  cursor->GetCurrentRow(*row, true);
  EXPECT_TRUE(cursor->Delete(*row));
  EXPECT_EQ(cursor->RowNumber(), 2);
  auto seen = cursor->CreateRow(false);
  cursor->GetCurrentRow(*seen, false);
  EXPECT_EQ(seen->Status(), 1);
  // Three rows were stored and one is deleted: the count drops to 2, although position 2 still
  // exists and can be read.
  EXPECT_EQ(cursor->RowCount(), 2);

  // A second session sees the three changes.
  TCursorTable other(FFiles, FFolder.Path());
  other.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 8);
  other.Definition.AddColumn(u"Nights", CVN_TYPE_INTEGER);
  other.OpenTable();
  auto reader = Open(other);
  std::vector<std::u16string> names;
  // Next onto row 3 leaves EoF clear, so the row is still collected. The Next after it sets EoF
  // with three names gathered, which ends the loop. Deleted rows are visited too and recorded as
  // "-".
  for (reader->First(); !reader->EoF() || names.size() < 3; reader->Next()) {
    auto r = reader->CreateRow(false);
    reader->GetCurrentRow(*r, false);
    names.push_back(r->Status() == 1
                        ? u"-"
                        : r->Values().Value(1).AsString() + u"/" +
                              (r->Values().Value(2).Null() ? u"null" : r->Values().Value(2).AsString()));
    if (reader->EoF()) break;
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Ann/9", u"-", u"Cy/null"}));
}

TEST_F(LocalCursorTest, ASecondSessionsInsertIsSeenByNext) {
  auto table = MakeTable();
  AddGuests(*table, {u"Ann", u"Bob"});
  auto cursor = Open(*table);
  // Standing on the last row makes the later Next decisive: without noticing the insert it would
  // stay on row 2 and set EoF.
  cursor->Last();
  const int32_t counterBefore = cursor->UpdateCounterSeen();

  TCursorTable other(FFiles, FFolder.Path());
  other.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 8);
  other.Definition.AddColumn(u"Nights", CVN_TYPE_INTEGER);
  other.OpenTable();
  AddGuests(other, {u"Cy"});

  cursor->Next();
  // The new row was reached by an ordinary move, so EoF is clear even though row 3 is now the last
  // one.
  EXPECT_EQ(State(*cursor), "3 --");
  EXPECT_EQ(NameOf(*cursor), u"Cy");
  EXPECT_NE(cursor->UpdateCounterSeen(), counterBefore);
  EXPECT_EQ(cursor->RowCount(), 3);
}

TEST_F(LocalCursorTest, AMoveThatFindsChangesIsRepeatedOnTheNewView) {
  auto writer = MakeTable();
  AddGuests(*writer, {u"Ann", u"Bob", u"Cy"});
  // A session that has read nothing yet, whose update counter does not read
  // the headers: changes show up only when a move reads an uncached block.
  TCursorTable reader(FFiles, FFolder.Path());
  reader.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 8);
  reader.Definition.AddColumn(u"Nights", CVN_TYPE_INTEGER);
  reader.OpenTable();
  reader.CounterReadsHeaders = false;
  auto cursor = Open(reader);
  cursor->Last();  // reads the last block alone
  EXPECT_EQ(NameOf(*cursor), u"Cy");

  auto changer = Open(*writer);
  changer->First();
  auto row = changer->CreateRow(false);
  changer->GetCurrentRow(*row, false);
  changer->GetCurrentRow(*row, true);
  row->Values().Value(1).SetAsString(u"Dee");
  changer->Update(*row);

  // A repeated move must start again from the original position. From row 3 one Prior has to end
  // on row 2; if the repeat started from where the first attempt had landed, it would end on row
  // 1.
  cursor->Prior();
  EXPECT_EQ(State(*cursor), "2 --");
  cursor->Prior();
  EXPECT_EQ(State(*cursor), "1 --");
  EXPECT_EQ(NameOf(*cursor), u"Dee");
  // Bookmarks need an active index: the row-order cursor answers false and stays.
  EXPECT_FALSE(cursor->SetToBookmark(row->BookmarkValues()));
  EXPECT_EQ(cursor->RowNumber(), 1);
}

TEST_F(LocalCursorTest, RefreshAnswersWhetherTheTableChanged) {
  auto table = MakeTable();
  AddGuests(*table, {u"Ann", u"Bob"});
  auto cursor = Open(*table);
  cursor->Last();
  // Nothing has been written since Last, so the answer is false and the position is kept.
  EXPECT_FALSE(cursor->Refresh());
  EXPECT_EQ(cursor->RowNumber(), 2);

  TCursorTable other(FFiles, FFolder.Path());
  other.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 8);
  other.Definition.AddColumn(u"Nights", CVN_TYPE_INTEGER);
  other.OpenTable();
  AddGuests(other, {u"Cy"});
  // The first call reports the insert and takes it in, so the second call answers false again. The
  // cursor stays on row 2 in both.
  EXPECT_TRUE(cursor->Refresh());
  EXPECT_EQ(cursor->RowNumber(), 2);
  EXPECT_FALSE(cursor->Refresh());
}

TEST_F(LocalCursorTest, TheCursorsCopyOfTheDefinitionsIsLaidOutAndHangsUnderItsOwnTable) {
  auto table = MakeTable(true);
  auto cursor = Open(*table);
  TCVNColumns& columns = cursor->Columns();
  ASSERT_EQ(columns.Count(), table->TableColumns().Count());
  // The two must be different objects with equal layout: same count, row size and column offsets.
  // Rows could not be exchanged with the table if an offset differed.
  EXPECT_NE(&columns, &table->TableColumns());
  EXPECT_NE(columns.Parent(), nullptr);
  EXPECT_EQ(columns.Parent(), cursor->Indexes().Parent());
  EXPECT_EQ(columns.RowsetRowSize(), table->TableColumns().RowsetRowSize());
  for (int32_t i = 0; i < columns.Count(); ++i)
    EXPECT_EQ(columns.GetColumn(i).RowOffset(), table->TableColumns().GetColumn(i).RowOffset()) << i;
  // The index resolves its column among the cursor's own columns.
  TCVNIndexColumns& key = cursor->Indexes().GetIndex(0).IndexColumns();
  // Pointer identity is checked, not just the name: column 1 is Name in the cursor's copy, and an
  // index pointing into the table's own columns would fail here.
  EXPECT_EQ(key.GetIndexColumn(0).SourceColumn(), &columns.GetColumn(1));
  EXPECT_EQ(key.KeySize(), table->TableIndexes().GetIndex(0).IndexColumns().KeySize());
}

TEST_F(LocalCursorTest, LocateWithAndWithoutAnIndex) {
  // The same searches run twice, first by scanning and then through the index, and must land on
  // the same rows.
  for (const bool withIndex : {false, true}) {
    TTempFolder folder;
    TCursorTable table(FFiles, folder.Path());
    table.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 8);
    table.Definition.AddColumn(u"Nights", CVN_TYPE_INTEGER);
    if (withIndex) table.Definition.AddIndex(u"ByName", 0, {u"Name"});
    table.OpenTable();
    AddGuests(table, {u"Ann", u"Bob", u"Bea", u"Cy"});
    auto cursor = Open(table);
    // A deleted row with the searched values is never found.
    cursor->SetRowNumber(2);
    auto row = cursor->CreateRow(false);
    cursor->GetCurrentRow(*row, false);
    cursor->GetCurrentRow(*row, true);
    cursor->Delete(*row);

    auto columns = cursor->GetColumnsForNames(u"Name");
    TCVNValues values(cursor->CharacterSet());
    TCVNContainedValue value(cursor->CharacterSet());
    value.SetDataType(CVN_TYPE_CHAR);
    // The value is added once and changed later inside the loop, so the searches depend on the
    // list referring to this object and seeing each new text.
    values.Add(value);
    // PartialLength 1 with "B" matches names by their first letter. Bob in row 2 is deleted, so
    // the answer is Bea in row 3 both in row order and in name order. Row is compared only for
    // searches that should succeed; the 0 of the others is a filler.
    const struct {
      const char16_t* Text;
      int32_t PartialLength;
      bool CaseInsensitive;
      bool Found;
      int32_t Row;
    } cases[] = {
        {u"Cy", 0, false, true, 4},   {u"Bea", 0, false, true, 3}, {u"Bob", 0, false, false, 0},
        {u"Zed", 0, false, false, 0}, {u"B", 1, false, true, 3},   {u"cy", 0, true, true, 4},
    };
    for (const auto& c : cases) {
      value.SetAsString(c.Text);
      if (withIndex && c.CaseInsensitive) continue;  // the index collates with case
      const bool found = cursor->Locate(*columns, values, c.PartialLength, c.CaseInsensitive);
      EXPECT_EQ(found, c.Found) << (withIndex ? "index " : "scan ") << std::string(c.Text, c.Text + 1);
      if (c.Found) {
        EXPECT_EQ(cursor->RowNumber(), c.Row);
      }
    }
    // Shows that the second pass really had an index on Name to search with, and the first had
    // none.
    EXPECT_EQ(cursor->GetIndexForColumns(*columns, false) != nullptr, withIndex);
  }
}

TEST_F(LocalCursorTest, ARowLockedElsewhereFailsWith1005AfterTheRetries) {
  auto table = MakeTable();
  AddGuests(*table, {u"Ann", u"Bob"});
  TCursorTable other(FFiles, FFolder.Path());
  other.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 8);
  other.Definition.AddColumn(u"Nights", CVN_TYPE_INTEGER);
  other.OpenTable();
  // Three retries come on top of the first try, hence the four waits of 7 expected below. They are
  // recorded in Sleeps.
  other.RowLockRetries = 3;
  other.RowLockWait = 7;

  auto holder = Open(*table);
  auto waiter = Open(other);
  holder->First();
  auto row = holder->CreateRow(false);
  holder->GetCurrentRow(*row, false);
  holder->LockRow(*row, 0, 0);
  EXPECT_TRUE(holder->RowLocked());

  waiter->First();
  auto theirs = waiter->CreateRow(false);
  waiter->GetCurrentRow(*theirs, false);
  try {
    waiter->LockRow(*theirs, 0, 0);
    FAIL() << "locked";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), 1005);
    // The table name in the message is the name the cursor was opened with.
    EXPECT_EQ(error.ErrorMsg(), u"Cannot lock the row in the table Guests");
  }
  // Four tries, each followed by a wait; 1005 is never logged.
  EXPECT_EQ(other.Sleeps, (std::vector<int32_t>{7, 7, 7, 7}));
  EXPECT_TRUE(other.LoggedFailures.empty());

  holder->UnlockRow(*row);
  EXPECT_FALSE(holder->RowLocked());
  // The row that was refused before can be locked as it is, without being read again, because the
  // holder changed nothing.
  waiter->LockRow(*theirs, 0, 0);
  EXPECT_TRUE(waiter->RowLocked());
  waiter->UnlockAllRows();
  EXPECT_EQ(waiter->RowLocks().Count(), 0);
  // An empty lock list on the cursor is not enough: the other session must be able to lock row 1
  // again.
  EXPECT_TRUE(table->Rows().LockRow(1));
}

// A move whose read lock cannot be given back fails with that error, logged
// under the move's code, and the release is not tried a second time.
TEST_F(LocalCursorTest, AFailedReleaseOfTheReadLockIsTheMovesErrorAndIsTriedOnce) {
  auto table = MakeTable();
  AddGuests(*table, {u"Ann", u"Bob"});
  auto cursor = Open(*table);
  cursor->First();
  table->FailReadLockRelease = true;
  // Taken after First, whose own release is already counted, so the difference below belongs to
  // Next alone.
  const int32_t releases = table->ReadLockReleases;
  try {
    cursor->Next();
    FAIL() << "no error";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), CVN_ERROR_UNLOCK_OBJECT);
  }
  EXPECT_EQ(table->ReadLockReleases, releases + 1);
  // Log entries have the form function code, colon, error code.
  EXPECT_EQ(table->LoggedFailures, (std::vector<std::string>{std::to_string(fcNextRow) + ":301"}));
  // Switched off before NameOf, which reads through the cursor again. That read then shows Bob:
  // the move to row 2 had been made when the release failed, and the error does not undo it.
  table->FailReadLockRelease = false;
  EXPECT_EQ(NameOf(*cursor), u"Bob");
}

TEST_F(LocalCursorTest, AnEditOfARowChangedElsewhereIsRefusedAndLoggedUnderItsFunctionCode) {
  auto table = MakeTable();
  AddGuests(*table, {u"Ann", u"Bob"});
  auto cursor = Open(*table);
  cursor->First();
  auto row = cursor->CreateRow(false);
  cursor->GetCurrentRow(*row, false);

  TCursorTable other(FFiles, FFolder.Path());
  other.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 8);
  other.Definition.AddColumn(u"Nights", CVN_TYPE_INTEGER);
  other.OpenTable();
  auto changer = Open(other);
  changer->First();
  auto theirs = changer->CreateRow(false);
  changer->GetCurrentRow(*theirs, false);
  changer->GetCurrentRow(*theirs, true);
  theirs->Values().Value(2).SetAsInteger(5);
  // The row held by the first cursor is now older than the stored one. Asking for it for edit must
  // give 1008 instead of overwriting the other session's nights.
  changer->Update(*theirs);

  const int32_t releases = table->ReadLockReleases;
  try {
    cursor->GetCurrentRow(*row, true);
    FAIL() << "no error";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), 1008);
  }
  EXPECT_EQ(table->LoggedFailures, (std::vector<std::string>{"234:1008"}));
  EXPECT_EQ(table->ReadLockReleases, releases + 1) << "the read lock goes also on failure";
  EXPECT_TRUE(table->Rows().LockRow(1)) << "the refused row is not left locked";
  // The probe's own lock has to go, or the other session could not lock row 1 for its delete
  // below.
  table->Rows().UnlockRow(1);

  // No fresh plain read is needed here: after its own update the row still matches what is stored.
  changer->GetCurrentRow(*theirs, true);
  changer->Delete(*theirs);
  EXPECT_TRUE(table->Rows().LockRow(1)) << "the deleting session's edit lock is given back";
  table->Rows().UnlockRow(1);
  cursor->First();
  // The row is read again after the delete, so the copy is current and the refusal is 1007, for a
  // deleted row, and not 1008, for a changed one.
  cursor->GetCurrentRow(*row, false);
  EXPECT_THROW(cursor->GetCurrentRow(*row, true), ECVNException);
  // The log still begins with the earlier 1008 entry, so only the last one is compared.
  EXPECT_EQ(table->LoggedFailures.back(), "234:1007");
}

TEST_F(LocalCursorTest, AReadOnlyCursorRefusesEditsWith1000) {
  auto table = MakeTable();
  auto cursor = Open(*table, true);
  auto row = cursor->CreateRow(false);
  cursor->InitializeRow(*row);
  try {
    cursor->Insert(*row);
    FAIL() << "inserted";
  } catch (const ECVNException& error) {
    EXPECT_EQ(error.ErrorCode(), 1000);
  }
  // Insert logs under 235, while the read for edit in the test above logs under 234.
  EXPECT_EQ(table->LoggedFailures, (std::vector<std::string>{"235:1000"}));
  EXPECT_EQ(table->RowCount(), 0);
}

TEST_F(LocalCursorTest, InitializeRowGivesTheDefaults) {
  auto table = MakeTable();
  // Stands in for column defaults: Nights gets 1, and Name, which is given none, has to stay null.
  table->Defaults = [](TCVNRowValues& values) { values.Value(2).SetAsInteger(1); };
  auto cursor = Open(*table);
  auto row = cursor->CreateRow(false);
  cursor->InitializeRow(*row);
  EXPECT_TRUE(row->Values().Value(1).Null());
  EXPECT_EQ(row->Values().Value(2).AsInteger(), 1);
}

TEST_F(LocalCursorTest, ABatchUpdateKeepsItsRowsOnlyWhenItEnds) {
  auto table = MakeTable();
  AddGuests(*table, {u"Ann"});
  auto cursor = Open(*table);
  auto row = cursor->CreateRow(false);
  // Aborting comes first, so both rounds start from one row: 1 + 2 inserts falls back to 1, then 1
  // + 2 inserts stays at 3.
  for (const bool keep : {false, true}) {
    cursor->BeginUpdate();
    for (const char16_t* name : {u"Bob", u"Cy"}) {
      cursor->InitializeRow(*row);
      row->Values().Value(1).SetAsString(name);
      cursor->Insert(*row);
    }
    keep ? cursor->EndUpdate() : cursor->AbortUpdate();
    EXPECT_EQ(table->RowCount(), keep ? 3 : 1) << keep;
  }
}

TEST_F(LocalCursorTest, ResetUnlocksHeldRowsAndClosesTheTableOnce) {
  auto table = MakeTable();
  AddGuests(*table, {u"Ann"});
  {
    // The inner block makes the cursor's destructor run as well. Two Reset calls and the
    // destructor together must close the table once, and the row lock still held at the first
    // Reset must be gone afterwards.
    auto cursor = Open(*table);
    cursor->First();
    auto row = cursor->CreateRow(false);
    cursor->GetCurrentRow(*row, false);
    cursor->LockRow(*row, 0, 0);
    cursor->Reset();
    cursor->Reset();
  }
  EXPECT_EQ(table->Closes, 1);
  EXPECT_TRUE(table->Rows().LockRow(1));
}

// Shared files behind block caches of 256 bytes, four of them: rows of the
// table below lie across the blocks' boundaries, and most are read past the
// file's cache.
class TSmallBlockFiles : public TSyncCountingOSFileManager<TCVNBufferedOSFile> {
 protected:
  int32_t GetFileBufferBlockSize(std::u16string_view /*fileName*/) override { return 256; }
  int64_t GetMaximumFileBufferSize(std::u16string_view /*fileName*/) override { return 4 * 256; }
};

// A row read alone (a join's sought partner) gives what a read at a
// position gives: the row's header fields and every value, NULLs and BLOBs
// included, whether the row is in the row file's cache or read past its
// full cache, after another session's update and delete, and inside this
// session's transaction and after its rollback. Over plain files and over
// files whose block cache splits the rows.
TEST_F(LocalCursorTest, ARowReadAloneEqualsTheRowReadAtItsPosition) {
  TSmallBlockFiles buffered;
  buffered.Initialize();
  for (TCVNFileManager* files : std::initializer_list<TCVNFileManager*>{&FFiles, &buffered}) {
    SCOPED_TRACE(files == &FFiles ? "plain files" : "small file blocks");
    TTempFolder folder;
    const auto define = [](TCursorTable& table) {
      table.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 8);
      table.Definition.AddColumn(u"Nights", CVN_TYPE_INTEGER);
      table.Definition.AddColumn(u"Photo", CVN_TYPE_BLOB);
    };
    TCursorTable writer(*files, folder.Path());
    define(writer);
    writer.OpenTable();
    constexpr int32_t kRows = 120;
    for (int32_t i = 1; i <= kRows; ++i) {
      // The row number decides which values are null: Nights in multiples of 5, Photo in multiples
      // of 3. Row 71 has both, row 90 neither, and row 93 has nights but no photo. Photos grow by
      // 11 bytes a row, so they differ in length as well as content.
      writer.AddRow([i](TCVNRowValues& values) {
        values.Value(1).SetAsString(u"g" + IntToStr16(i));
        if (i % 5 != 0) values.Value(2).SetAsInteger(i);
        if (i % 3 != 0) values.Value(3).SetAsBytes(Pattern(i * 11, static_cast<uint8_t>(i)));
      });
    }
    TCursorTable reader(*files, folder.Path());
    define(reader);
    // Room for 64 of the 120 rows, so that rows remain to be read past a full cache. The columns
    // must be defined first, since the row size comes from them, and the size must be set before
    // the table opens.
    reader.RowBufferSize = 64 * reader.Definition.Columns.RowsetRowSize();
    reader.OpenTable();
    auto cursor = Open(reader);
    auto atPosition = cursor->CreateRow(false);
    auto alone = cursor->CreateRow(false);
    // Puts number, status, version, update counter and internal counter first, then name, nights
    // and photo, so one string comparison covers the whole row. The photo adds its block number,
    // its stored size and the length actually read.
    const auto describe = [](TCVNCursorRow& row) {
      std::u16string text = IntToStr16(row.Number()) + u" " + IntToStr16(row.Status()) + u" " +
                            IntToStr16(row.Version()) + u" " + IntToStr16(row.UpdateCounter()) + u" " +
                            IntToStr16(row.InternalCounter());
      for (int32_t column = 1; column <= 2; ++column) {
        const TCVNRowValue& value = row.Values().Value(column);
        text += u" " + (value.Null() ? u"null" : value.AsString());
      }
      // The photo's chain and its content, read through the row's version.
      const TCVNRowValue& photo = row.Values().Value(3);
      return text + u" " +
             (photo.Null() ? u"null"
                           : IntToStr16(photo.GetBlobBlockNumber()) + u"/" + IntToStr16(photo.GetBlobSize()) +
                                 u"/" + IntToStr16(static_cast<int32_t>(photo.AsBytes().size())));
    };
    // Row number read both ways (alone first: a change of another session
    // is its to find); its description.
    const auto read = [&](int32_t number) {
      EXPECT_TRUE(cursor->ReadRowAlone(number, *alone));
      cursor->ReadRowAt(number, true, *atPosition);
      EXPECT_EQ(describe(*alone), describe(*atPosition)) << number;
      return describe(*alone);
    };
    TCVNRowsetManager& rows = reader.Rows();
    // Read into the cache until it is full, then past it.
    ASSERT_EQ(rows.MaxBufferCount(), 64);
    // Asserts that the cache is full, because the checks on uncached rows mean nothing otherwise.
    // A failing ASSERT leaves just this lambda, which must return void for it, and the test itself
    // goes on.
    const auto fillCache = [&] {
      for (int32_t number = 1; number <= 64; ++number) read(number);
      ASSERT_EQ(rows.BufferCount(), rows.MaxBufferCount());
    };
    fillCache();
    // Row 3 comes from the cache; the others lie beyond the 64 rows that filled it.
    for (const int32_t number : {3, 70, 77, 86, 93, kRows}) read(number);
    EXPECT_FALSE(rows.InCache(86)) << "read past the full cache";
    // The first 19 characters end just after the nights, which leaves out the photo and its block
    // number.
    EXPECT_EQ(read(71).substr(0, 19), u"71 0 71 1 0 g71 71 ");
    EXPECT_EQ(read(90), u"90 0 90 1 0 g90 null null");
    // One past the last row: the read answers false and leaves the row with number 0, not with the
    // values of the previous read.
    EXPECT_FALSE(cursor->ReadRowAlone(kRows + 1, *alone));
    EXPECT_EQ(alone->Number(), 0);

    // Another session updates row 77 (with a longer photo) and deletes row 86.
    auto changer = Open(writer);
    auto changed = changer->CreateRow(false);
    changer->SetRowNumber(77);
    changer->GetCurrentRow(*changed, false);
    changer->GetCurrentRow(*changed, true);
    changed->Values().Value(1).SetAsString(u"u77");
    changed->Values().Value(3).SetAsBytes(Pattern(400, 9));
    changer->Update(*changed);
    changer->SetRowNumber(86);
    changer->GetCurrentRow(*changed, false);
    changer->GetCurrentRow(*changed, true);
    changer->Delete(*changed);
    // The update counter has gone from 1 to 2 while the version stays 77. The photo now has 400
    // bytes, in size and in content, where the row was first stored with 77 * 11 = 847.
    EXPECT_EQ(read(77), u"77 0 77 2 0 u77 77 1/400/400");
    // Status 1 marks the deleted row, which can still be read both ways.
    EXPECT_EQ(read(86).substr(0, 5), u"86 1 ");
    read(70);

    // This session's change inside its transaction, and after the rollback.
    fillCache();
    cursor->BeginUpdate();
    cursor->SetRowNumber(93);
    cursor->GetCurrentRow(*changed, false);
    cursor->GetCurrentRow(*changed, true);
    changed->Values().Value(2).SetAsInteger(930);
    cursor->Update(*changed);
    // Inside the transaction both ways of reading must show the uncommitted 930 and an update
    // counter of 2. After the rollback they must show 93 and 1 again, so no copy of the changed
    // row may survive it.
    EXPECT_EQ(read(93), u"93 0 93 2 0 g93 930 null");
    read(95);
    EXPECT_FALSE(rows.InCache(95)) << "read past the full cache";
    cursor->AbortUpdate();
    EXPECT_EQ(read(93), u"93 0 93 1 0 g93 93 null");
    reader.UnlockReadObject();
    writer.UnlockReadObject();
  }
}

// Every failed try is followed by one wait, the last one too: two retries of
// 40 ms give up after three tries and 120 ms.
TEST(RowLockRetry, EveryFailedTryIsFollowedByOneWait) {
  // The number of the try that succeeds. 0 never matches, since tries is already 1 at the first
  // comparison, so that round fails throughout.
  for (const int32_t succeedAt : {1, 3, 0}) {
    int32_t tries = 0;
    std::vector<int32_t> sleeps;
    const bool locked = RetryRowLock([&] { return ++tries == succeedAt; }, 2, 40,
                                     [&](int32_t milliseconds) { sleeps.push_back(milliseconds); });
    EXPECT_EQ(locked, succeedAt != 0);
    EXPECT_EQ(tries, succeedAt != 0 ? succeedAt : 3);
    // A successful try is not followed by a wait: success at the third try gives 2 waits, while
    // giving up after three tries gives 3, or 120 ms.
    EXPECT_EQ(sleeps, std::vector<int32_t>(static_cast<size_t>(succeedAt != 0 ? tries - 1 : tries), 40));
  }
  int32_t tries = 0;
  std::vector<int32_t> sleeps;
  // Negative settings act as zero: -5 retries still leave the first try, and a wait of -1 is
  // passed on as 0.
  EXPECT_FALSE(RetryRowLock([&] { return ++tries < 0; }, -5, -1,
                            [&](int32_t milliseconds) { sleeps.push_back(milliseconds); }));
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(sleeps, std::vector<int32_t>{0});
}

}  // namespace
}  // namespace cvn::test
