/*
 * Tests the alteration of stored tables: an old table manager passes its rows or indexes to a
 * second manager opened on a new definition, and the test reads back what arrived. Each new column
 * names its source by old position, and the alter state in a definition selects the steps. Mostly
 * the old table is open and filled first, then the new manager is put into maintenance and opened,
 * then an alter call runs on the old manager. The tests check row IDs, row numbers, keys and log
 * lines, and often that the old table's update counter or row count has not moved.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "engine/catalog/tables/cvnconstraint.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/storage/backends/cvnfaultfilemgr.h"
#include "tests/engine/local/support_local.h"
#include "tests/engine/local/tables/support_tables.h"

namespace cvn::test {
namespace {

// Matches by substring, so a caller can stop before the variable end of a log line, such as a time
// or the error text after an opening bracket.
bool Logged(const TTestSession& session, const std::string& part) {
  return std::any_of(session.Logged.begin(), session.Logged.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// Rooms (Number primary key, Name, Code as text) and the definition ALTER
// makes of it: Code becomes an integer and a column Beds is added.
struct TRoomsAlter {
  // Both managers are already constructed on empty definitions when this body adds the columns, so
  // neither may be opened before it has run. Tests use the same gap to change the new definition
  // before they open newTable.
  explicit TRoomsAlter(TTestSession& session) : Session(session) {
    rooms.AddColumn(u"Number", CVN_TYPE_INTEGER);
    rooms.AddColumn(u"Name", CVN_TYPE_CHAR, 20);
    rooms.AddColumn(u"Code", CVN_TYPE_CHAR, 10);
    rooms.AddKey(u"PK_Rooms", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"Number"});
    // Old positions count from 1 in the old column order; position 0 of a row holds its row ID.
    altered.AddColumn(u"Number", CVN_TYPE_INTEGER).SetOldPosition(1);
    altered.AddColumn(u"Name", CVN_TYPE_CHAR, 20).SetOldPosition(2);
    // The pointer is taken before Beds is added, so it relies on AddColumn leaving earlier columns
    // where they are.
    codeColumn = &altered.AddColumn(u"Code", CVN_TYPE_INTEGER);
    codeColumn->SetOldPosition(3);
    // The position -1 marks a column with no source in the old table; its value is null in every
    // altered row.
    altered.AddColumn(u"Beds", CVN_TYPE_INTEGER).SetOldPosition(-1);
    altered.AddKey(u"PK_Rooms", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"Number"});
  }
  TAdded AddRoom(int32_t number, std::u16string_view code) {
    return Add(table, [&](TCVNRowValues& row) {
      SetInt(row, 1, number);
      row.Value(2).SetAsString(u"Garden");
      row.Value(3).SetAsString(code);
    });
  }

  // The order of the members matters: the managers' initializers use the session, the evaluator
  // and the definitions, so those must be declared first, and they are then destroyed last.
  TTestSession& Session;
  TTestEvaluator Evaluator;
  TTableDef rooms{u"Rooms"};
  TTableDef altered{u"RoomsNew"};
  TCVNColumn* codeColumn = nullptr;
  TCVNTableManager table{Session, Evaluator, rooms.Definition};
  TCVNTableManager newTable{Session, Evaluator, altered.Definition};
};

class TableAlterTest : public ::testing::Test {
 protected:
  // Only the old table is opened here. The new one stays closed so that a test can still set
  // Required or the alter state; maintenance is switched on before its Open.
  TableAlterTest() {
    S.table.Open();
    S.newTable.SetMaintenance(true);
  }
  // The session is built on the folder's path and the managers on the session, so this order keeps
  // the folder alive until both are gone.
  TTempFolder Folder;
  TTestSession Session{Folder.Path()};
  TRoomsAlter S{Session};
};

TEST_F(TableAlterTest, TypeChangeConvertsKeepsRowIDsAndSetsWhatDoesNotConvertToNull) {
  S.AddRoom(1, u"12");
  const TAdded gone = S.AddRoom(2, u"7");
  S.AddRoom(3, u"abc");
  S.AddRoom(4, u"40");
  Delete(S.table, gone.Number);
  // Taken after the inserts and the delete, so that a difference could come only from the
  // alteration.
  const int64_t before = S.table.UpdateCounter64();
  S.newTable.Open();
  ASSERT_TRUE(S.table.Alter(S.newTable));
  EXPECT_EQ(S.table.UpdateCounter64(), before);
  EXPECT_EQ(S.newTable.RowCount(), 3);
  std::vector<std::pair<int32_t, std::string>> rows;
  for (int32_t n = 1; n <= S.newTable.Rows().LastNumber(); ++n) {
    auto row = NewRow(S.newTable);
    if (!S.newTable.ReadRowByNumber(n, *row)) continue;
    auto old = NewRow(S.table);
    // The rows went into an empty table one after another, so row ID and old row number are equal,
    // and the ID kept in the new row finds its source row.
    ASSERT_TRUE(S.table.ReadRowByNumber(row->Value(0).AsInteger(), *old));  // row ID n was row n
    EXPECT_EQ(old->Value(1).AsInteger(), row->Value(1).AsInteger());
    EXPECT_TRUE(row->Value(4).Null());
    rows.emplace_back(row->Value(1).AsInteger(),
                      row->Value(3).Null() ? "NULL" : Utf16ToUtf8(row->Value(3).AsString()));
  }
  EXPECT_EQ(rows, (std::vector<std::pair<int32_t, std::string>>{{1, "12"}, {3, "NULL"}, {4, "40"}}));
  EXPECT_TRUE(
      Logged(Session, "The value for the Code column has been set to NULL for the row 3 due to an error"));
  // The new files go on from the old last row ID, and the key holds.
  const TAdded next = Add(S.newTable, [](TCVNRowValues& row) { SetInt(row, 1, 9); });
  // Four IDs were given out although one row is gone, so the next is 5; a count of the three live
  // rows would wrongly give 4.
  EXPECT_EQ(next.RowID, 5);
  EXPECT_EQ(Catch([&] { Add(S.newTable, [](TCVNRowValues& row) { SetInt(row, 1, 4); }); }).Code, 1004);
}

TEST_F(TableAlterTest, AlterRowsKeepsEveryRowNumberAndTheIndexesFollowFromTheNewRows) {
  // Every thirteenth code is text that cannot become an integer, while the others are three times
  // the number: row 14 holds "42" and must arrive as 42, row 13 must arrive as null.
  for (int32_t i = 1; i <= 150; ++i) S.AddRoom(i, i % 13 == 0 ? u"n/a" : IntToStr16(i * 3));
  Delete(S.table, 40);
  Delete(S.table, 41);
  // Here the two halves of the rebuild are called separately, rows first, because the indexes are
  // built from the rows already in the new table.
  S.altered.Definition.AlterState = {asRebuild, asRebuildRows, asRebuildIndexes, asRebuildAllIndexes};
  const int64_t before = S.table.UpdateCounter64();
  S.newTable.Open();
  ASSERT_TRUE(S.table.AlterRows(S.newTable));
  ASSERT_TRUE(S.table.AlterIndexes(S.newTable));
  EXPECT_EQ(S.table.UpdateCounter64(), before);
  // The holes at 40 and 41 are carried over: the last number stays 150 while 148 rows are live.
  EXPECT_EQ(S.newTable.Rows().LastNumber(), 150);
  EXPECT_EQ(S.newTable.RowCount(), 148);
  for (int32_t n = 1; n <= 150; ++n) {
    SCOPED_TRACE(n);
    auto row = NewRow(S.newTable);
    const bool live = S.newTable.ReadRowByNumber(n, *row);
    EXPECT_EQ(live, n != 40 && n != 41);
    if (!live) continue;
    EXPECT_EQ(row->Value(0).AsInteger(), n);
    EXPECT_EQ(row->Value(1).AsInteger(), n);
    if (n % 13 == 0)
      EXPECT_TRUE(row->Value(3).Null());
    else
      EXPECT_EQ(row->Value(3).AsInteger(), n * 3);
  }
  bool found = false;
  S.newTable.SetMaintenance(false);
  ASSERT_TRUE(S.newTable.Verify(found, false, false));
  EXPECT_FALSE(found);
  // The new files go on: the next row ID, a freed block reused, the key held.
  const TAdded next = Add(S.newTable, [](TCVNRowValues& row) { SetInt(row, 1, 500); });
  // Row ID and row number part here: the ID goes on from 150, but the row takes the place of a
  // deleted one. Either of the two free places is accepted.
  EXPECT_EQ(next.RowID, 151);
  EXPECT_TRUE(next.Number == 40 || next.Number == 41);
  EXPECT_EQ(Catch([&] { Add(S.newTable, [](TCVNRowValues& row) { SetInt(row, 1, 7); }); }).Code, 1004);
}

TEST_F(TableAlterTest, ANotNullColumnStopsTheAlterationAtTheRowThatConvertsToNull) {
  S.AddRoom(1, u"12");
  S.AddRoom(2, u"x");
  // Must come before Open. Row 2 holds "x", which converts to null, and the required column turns
  // that from a logged replacement into an error that ends the alteration.
  S.codeColumn->SetRequired(true);
  S.newTable.Open();
  const TCaught stopped = Catch([&] { S.table.Alter(S.newTable); });
  EXPECT_NE(stopped.Code, 0);
  EXPECT_TRUE(Logged(Session, "The alteration could not complete due to an error with the row 2 ("));
  EXPECT_EQ(S.table.RowCount(), 2);
}

TEST_F(TableAlterTest, CancelAnswersFalseAndLeavesTheOldTable) {
  for (int32_t i = 1; i <= 50; ++i) S.AddRoom(i, u"1");
  const int64_t before = S.table.UpdateCounter64();
  S.newTable.Open();
  // Set only after the inserts and the opening of the new table, so that the cancel can strike
  // nothing but Alter, which reports it by returning false and not by an exception.
  Session.CancelAt = 10;
  EXPECT_FALSE(S.table.Alter(S.newTable));
  EXPECT_EQ(S.table.UpdateCounter64(), before);
  EXPECT_EQ(S.table.RowCount(), 50);
}

TEST_F(TableAlterTest, OptimizeCopiesLiveRowsInIndexOrderKeepingRowIDs) {
  TTableDef copy{u"RoomsCopy"};
  copy.AddColumn(u"Number", CVN_TYPE_INTEGER).SetOldPosition(1);
  copy.AddColumn(u"Name", CVN_TYPE_CHAR, 20).SetOldPosition(2);
  copy.AddColumn(u"Code", CVN_TYPE_CHAR, 10).SetOldPosition(3);
  copy.AddKey(u"PK_Rooms", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"Number"});
  // A separate target is needed because Optimize is tested on an unchanged row layout, whereas the
  // shared new definition turns Code into an integer.
  TCVNTableManager target(Session, S.Evaluator, copy.Definition);
  target.SetMaintenance(true);
  // Insertion order gives the row IDs: 30 gets 1, 10 gets 2, 20 gets 3 and 40 gets 4.
  for (int32_t number : {30, 10, 20, 40}) S.AddRoom(number, u"c");
  Delete(S.table, 4);  // Number 40
  target.Open();
  // Index 0 is the primary key on Number, so the rows are written as 10, 20, 30 and take row
  // numbers 1 to 3, with IDs 2, 3 and 1.
  ASSERT_TRUE(S.table.Optimize(target, 0));
  ASSERT_EQ(target.RowCount(), 3);
  std::vector<std::pair<int32_t, int32_t>> rows;  // number, row ID
  for (int32_t n = 1; n <= 3; ++n) {
    auto row = NewRow(target);
    ASSERT_TRUE(target.ReadRowByNumber(n, *row));
    rows.emplace_back(row->Value(1).AsInteger(), row->Value(0).AsInteger());
  }
  EXPECT_EQ(rows, (std::vector<std::pair<int32_t, int32_t>>{{10, 2}, {20, 3}, {30, 1}}));
  EXPECT_EQ(target.Rows().LastNumber(), 3);
  // The source's last ID is still 4, from the deleted room 40. The copy must take over that
  // counter, not the highest ID among its rows, or ID 4 would be given out twice.
  EXPECT_EQ(target.Rows().LastRowID(), S.table.Rows().LastRowID());
  EXPECT_EQ(target.Rows().LastVersion(), S.table.Rows().LastVersion());
  EXPECT_TRUE(Logged(Session, "Optimization of the table Rooms started at "));
  EXPECT_TRUE(Logged(Session, "Optimization of the table Rooms ended at "));
}

TEST_F(TableAlterTest, AddingACheckConstraintReadsEveryRowAndWritesNothing) {
  for (int32_t i = 1; i <= 5; ++i) S.AddRoom(i, u"1");
  TTableDef checked{u"Rooms"};
  checked.AddColumn(u"Number", CVN_TYPE_INTEGER);
  checked.AddColumn(u"Name", CVN_TYPE_CHAR, 20);
  checked.AddColumn(u"Code", CVN_TYPE_CHAR, 10);
  checked.AddCheck(u"CK_Number");
  checked.Definition.AlterState = {asConstraintsAltered, asCheckConstraintAdded};
  int32_t limit = 10;
  int32_t seen = 0;
  // The evaluator finds this check by the address of the condition object. The lambda captures
  // limit and seen by reference, so changing limit later changes the outcome without registering
  // it again.
  S.Evaluator.Checks[checked.Conditions[0].get()] = [&](TCVNRowValues& row) -> std::optional<bool> {
    ++seen;
    return row.Value(1).AsInteger() < limit;
  };
  const int64_t before = S.table.UpdateCounter64();
  const std::string rowFile = Utf16ToUtf8(S.table.Rows().FullFileName());
  ASSERT_TRUE(S.table.AlterCheckConstraints(checked.Definition));
  EXPECT_EQ(seen, 5);
  EXPECT_EQ(S.table.UpdateCounter64(), before);
  // With the limit at 4, rooms 1 to 3 pass and room 4 fails, since 4 < 4 is false; hence row 4 in
  // the log.
  limit = 4;
  const TCaught refused = Catch([&] { S.table.AlterCheckConstraints(checked.Definition); });
  EXPECT_EQ(refused.Code, 1004);
  EXPECT_NE(refused.Message.find("CK_Number"), std::string::npos);
  EXPECT_TRUE(Logged(Session, "The alteration could not complete due to an error with the row 4 ("));
  // Without the alter state saying a check came, checks are not read at all.
  checked.Definition.AlterState = {};
  seen = 0;
  // The limit is still 4, so this call would be refused at row 4 if the check were evaluated.
  ASSERT_TRUE(S.table.AlterCheckConstraints(checked.Definition));
  EXPECT_EQ(seen, 0);
}

// Rooms with a primary key and an index on Name, and a new definition of
// the same row layout whose second index is over Floor instead.
struct TIndexAlter {
  // Fills and opens the old table only. The new manager is left closed so that each test can set
  // the alter state first.
  explicit TIndexAlter(TTestSession& session) : Session(session) {
    for (TTableDef* def : {&rooms, &altered}) {
      def->AddColumn(u"Number", CVN_TYPE_INTEGER).SetOldPosition(1);
      def->AddColumn(u"Name", CVN_TYPE_CHAR, 20).SetOldPosition(2);
      def->AddColumn(u"Floor", CVN_TYPE_INTEGER).SetOldPosition(3);
      def->AddKey(u"PK_Rooms", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"Number"});
    }
    rooms.AddIndex(u"IX_Place", CVN_INDEX_PLAIN, {u"Name"});
    altered.AddIndex(u"IX_Place", CVN_INDEX_PLAIN, {u"Floor"});
    // The second index has the same name in both definitions and differs only in its column, so it
    // is marked as altered explicitly.
    altered.Indexes.GetIndex(1).SetAltered(true);
    table.Open();
    for (int32_t i = 1; i <= 120; ++i)
      Add(table, [&](TCVNRowValues& row) {
        SetInt(row, 1, i);
        // Names repeat every 11 rows and floors every 9, so both plain indexes hold many equal
        // keys and the order among those is tested too.
        row.Value(2).SetAsString(u"N" + IntToStr16(i % 11));
        SetInt(row, 3, i % 9);
      });
    Delete(table, 5);
  }
  // (key text, row number) of every entry of an index, in key order.
  static std::vector<std::pair<std::string, int32_t>> Entries(TCVNTableManager& manager,
                                                              int32_t indexNumber) {
    // Reads only the first key column, which is enough because the indexes compared here have one
    // column each. The walk ends when First or Next returns false or the navigator reaches the
    // end.
    std::vector<std::pair<std::string, int32_t>> entries;
    TCVNIndexNavigator& navigator = manager.IndexNavigator(indexNumber);
    bool changes = false;
    for (bool more = navigator.First(changes); more && !navigator.EoF(); more = navigator.Next(changes))
      entries.emplace_back(Utf16ToUtf8(navigator.Key()[0].AsString()), navigator.GetRowNumber());
    return entries;
  }

  TTestSession& Session;
  TTestEvaluator Evaluator;
  TTableDef rooms{u"Rooms"};
  TTableDef altered{u"RoomsNew"};
  TCVNTableManager table{Session, Evaluator, rooms.Definition};
  TCVNTableManager newTable{Session, Evaluator, altered.Definition};
};

TEST(TableAlterIndexesTest, AlteredIndexesAreBuiltFromTheOldRowsAndTheOthersCopied) {
  // Both ways must give the same entries: one takes the unaltered index over from the old file,
  // the other builds every index anew.
  for (const bool all : {false, true}) {
    SCOPED_TRACE(all ? "every index built" : "index file copied");
    TTempFolder folder;
    TTestSession session{folder.Path()};
    TIndexAlter s(session);
    s.altered.Definition.AlterState = {asRebuild, asRebuildIndexes, asIndexesAltered};
    if (all) s.altered.Definition.AlterState += {asRebuildAllIndexes};
    const std::string oldIndexFile = [&] {
      // Flushed first so that the bytes read from disk include the inserts made so far; they are
      // compared with the file again after the alteration.
      s.table.Flush();
      std::ifstream in(Utf16ToUtf8(s.table.IndexManager()->FullFileName()), std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    s.newTable.SetMaintenance(true);
    s.newTable.Open();
    ASSERT_TRUE(s.table.AlterIndexes(s.newTable));
    // The entries include row numbers, so equality also shows that the primary key still points to
    // the same places.
    EXPECT_EQ(TIndexAlter::Entries(s.newTable, 0), TIndexAlter::Entries(s.table, 0));
    std::vector<std::pair<std::string, int32_t>> expected;
    for (int32_t n = 1; n <= s.table.Rows().LastNumber(); ++n) {
      auto row = NewRow(s.table);
      if (s.table.ReadRowByNumber(n, *row))
        expected.emplace_back(std::to_string(row->Value(3).AsInteger()), n);
    }
    // Equal floors are expected in row number order: floor 1 gives rows 1, 10, 19 and so on. The
    // deleted row 5 never enters the list.
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
      return std::stoi(a.first) != std::stoi(b.first) ? std::stoi(a.first) < std::stoi(b.first)
                                                      : a.second < b.second;
    });
    EXPECT_EQ(TIndexAlter::Entries(s.newTable, 1), expected);
    std::ifstream in(Utf16ToUtf8(s.table.IndexManager()->FullFileName()), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              oldIndexFile);
  }
}

TEST(TableAlterIndexesTest, AnAddedUniqueKeyStopsAtTheSecondRowOfTheFirstDuplicatePair) {
  TTempFolder folder;
  TTestSession session{folder.Path()};
  TIndexAlter s(session);
  // Floor is i % 9: rows 1 and 10 are the first pair.
  TTableDef keyed{u"RoomsKeyed"};
  keyed.AddColumn(u"Number", CVN_TYPE_INTEGER).SetOldPosition(1);
  keyed.AddColumn(u"Name", CVN_TYPE_CHAR, 20).SetOldPosition(2);
  keyed.AddColumn(u"Floor", CVN_TYPE_INTEGER).SetOldPosition(3);
  keyed.AddKey(u"PK_Rooms", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"Number"});
  keyed.AddIndex(u"IX_Place", CVN_INDEX_PLAIN, {u"Name"});
  keyed.AddKey(u"UQ_Floor", CVN_CONSTRAINT_TYPE_UNIQUE, {u"Floor"});
  keyed.Definition.AlterState = {asRebuild, asRebuildIndexes, asRebuildAllIndexes, asConstraintsAltered,
                                 asKeyConstraintAdded};
  TCVNTableManager target(session, s.Evaluator, keyed.Definition);
  target.SetMaintenance(true);
  target.Open();
  const TCaught stopped = Catch([&] { s.table.AlterIndexes(target); });
  EXPECT_EQ(stopped.Code, 1004);
  EXPECT_NE(stopped.Message.find("UQ_Floor"), std::string::npos) << stopped.Message;
  // Rows 1 to 9 have the distinct floors 1 to 8 and 0, so row 10 is the first repeat, with key 1.
  // This pins reading in row order: in key order the first pair would be floor 0, in rows 9 and
  // 18.
  EXPECT_NE(stopped.Message.find("Duplicate key 1 found"), std::string::npos) << stopped.Message;
  EXPECT_TRUE(Logged(session, "The alteration could not complete due to an error with the row 10 ("));
}

TEST(TableAlterFaultTest, AFailedWriteOfAnAlterationLeavesTheOldTableWhole) {
  // Every physical write of the alteration fails in turn (the new files'
  // creation, rows, keys, header takeover, journal); each time the old table
  // still reads every row and verifies clean, and the new files are dropped.
  TCVNFaultFileManager files;
  files.Initialize();
  TTestSession session(u"", &files);
  int32_t completed = 0;
  int32_t failed = 0;
  {
    // The inner scope ends these managers before the rounds begin. The stored Rooms table stays in
    // the file manager and is opened again by each round.
    TRoomsAlter setUp(session);
    setUp.table.Open();
    for (int32_t i = 1; i <= 40; ++i) setUp.AddRoom(i, i % 9 == 0 ? u"none" : u"5");
    setUp.table.CloseTable();
  }
  // The bound only stops a runaway loop; the normal way out is the break after a round in which no
  // fault fired.
  for (int32_t nth = 1; nth < 2000; ++nth) {
    SCOPED_TRACE(nth);
    TRoomsAlter s(session);
    s.table.Open();
    s.newTable.SetMaintenance(true);
    const int32_t faultsBefore = files.FaultCount();
    // Armed after the old table is open and before the new one is, so that counting starts with
    // the creation of the new files. Odd rounds give a short count and even rounds an error, so
    // each write meets one of the two kinds.
    files.FailWrite(nth, nth % 2 == 0 ? TCVNFaultKind::Error : TCVNFaultKind::ShortCount);
    bool done = false;
    try {
      s.newTable.Open();
      done = s.table.Alter(s.newTable);
    } catch (const ECVNException&) {
      done = false;
    }
    // The fault count runs on across rounds, so only its growth tells whether this round's fault
    // struck. The faults are then cleared so that one still pending cannot hit the checks below.
    const bool fired = files.FaultCount() > faultsBefore;
    files.ClearFaults();
    if (done) {
      bool found = false;
      ASSERT_TRUE(s.newTable.Verify(found, false, false));
      EXPECT_FALSE(found);
      EXPECT_EQ(s.newTable.RowCount(), 40);
      ++completed;
    } else {
      ++failed;
    }
    // Dropped after success as well as failure, since the next round creates RoomsNew again. The
    // old table is closed and reopened so that the checks begin with a fresh open.
    s.newTable.Drop();
    s.table.CloseTable();
    s.table.Open();
    bool found = false;
    ASSERT_TRUE(s.table.Verify(found, false, false));
    EXPECT_FALSE(found);
    EXPECT_EQ(s.table.RowCount(), 40);
    s.table.CloseTable();
    if (!fired) break;  // the fault came after the alteration's last write
  }
  // The round that ends the loop had no fault, so it must have completed.
  EXPECT_GE(completed, 1);
  // Every write of the alteration failed once: there are many.
  EXPECT_GT(failed, 20);
}

}  // namespace
}  // namespace cvn::test

namespace cvn::test {
namespace {

TEST(TableAlterIdentityTest, AlterationKeepsIdentityValuesAndARestartGoesBackToTheSeed) {
  TTempFolder folder;
  TTestSession session{folder.Path()};
  TTestEvaluator evaluator;
  // Builds the old and the new definition from one place, so that they differ only in the old
  // positions. It returns the identity column because the restart is requested on it later.
  auto define = [](TTableDef& bills, bool altered) {
    TCVNColumn& always = bills.AddColumn(u"Always", CVN_TYPE_INTEGER);
    always.SetIdentity(true);
    // The first value given is the seed plus the increment, so three inserts yield 105, 110 and
    // 115.
    always.SetSeedValue(100);
    always.SetIncrementValue(5);
    TCVNColumn& note = bills.AddColumn(u"Note", CVN_TYPE_CHAR, 10);
    if (altered) {
      always.SetOldPosition(1);
      note.SetOldPosition(2);
    }
    bills.Columns.UpdateColumnInfo();
    return &always;
  };
  TTableDef bills{u"Bills"};
  define(bills, false);
  TTableDef newBills{u"BillsNew"};
  TCVNColumn* restarted = define(newBills, true);
  TCVNTableManager table(session, evaluator, bills.Definition);
  TCVNTableManager newTable(session, evaluator, newBills.Definition);
  table.Open();
  std::vector<TAdded> added;
  for (int32_t i = 0; i < 3; ++i)
    added.push_back(Add(table, [](TCVNRowValues& row) { row.Value(2).SetAsString(u"x"); }));
  Delete(table, added[1].Number);  // 110 goes: the kept values are 105 and 115

  newTable.SetMaintenance(true);
  newTable.Open();
  ASSERT_TRUE(table.Alter(newTable));
  std::vector<int32_t> values;
  for (int32_t n = 1; n <= newTable.Rows().LastNumber(); ++n) {
    auto row = NewRow(newTable);
    if (newTable.ReadRowByNumber(n, *row)) values.push_back(row->Value(1).AsInteger());
  }
  EXPECT_EQ(values, (std::vector<int32_t>{105, 115}));
  newTable.SetMaintenance(false);
  // The identity counter moved with the rows: 115 was the last value given, so the next is 120.
  EXPECT_EQ(Stored(newTable, Add(newTable, [](TCVNRowValues&) {}).Number)->Value(1).AsInteger(), 120);

  // No rebuild: the restart changes the existing row file's counter only.
  restarted->SetAlterRestartIdentity(true);
  ASSERT_TRUE(table.AlterIdentityColumns(newBills.Definition));
  EXPECT_EQ(table.RowCount(), 2);
  // The counter is back at 100, so the next value is 105 again, although a live row already holds
  // it. The insert succeeds because this table has no key on the column.
  EXPECT_EQ(Stored(table, Add(table, [](TCVNRowValues&) {}).Number)->Value(1).AsInteger(), 105);
}

}  // namespace
}  // namespace cvn::test
