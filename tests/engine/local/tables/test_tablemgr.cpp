/*
 * Runs TCVNTableManager against real files in a temporary folder, from creation and reopening
 * through transactions, refused inserts and a joint commit to dropping. Tests describe a table
 * with TTableDef, open a manager on that definition and insert through Add, whose callback fills
 * the new row. What reached the disk is checked by closing and reopening, or through a second
 * manager with its own session on the same folder. Refused operations are caught with Catch and
 * compared by error code.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/catalog/tables/cvnconstraint.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/local/support_local.h"
#include "tests/engine/local/tables/support_tables.h"

namespace cvn::test {
namespace {

class TableManagerTest : public ::testing::Test {
 protected:
  TTempFolder Folder;
  // Built from Folder.Path(), so Folder has to stay declared above it: members are constructed in
  // declaration order and destroyed in reverse.
  TTestSession Session{Folder.Path()};
  TTestEvaluator Evaluator;
};

// ---- Opening, files and transactions ----------------------------------------------------

TEST_F(TableManagerTest, OpenCreatesFilesUnderTransactionThenWriteLockAndRowsSurviveReopen) {
  TTableDef guests(u"Guests");
  guests.AddColumn(u"Number", CVN_TYPE_INTEGER);
  guests.AddKey(u"PK", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"Number"});
  {
    // The inner scope destroys this manager before the next one opens, so the later checks depend
    // on what the files hold.
    TCVNTableManager table(Session, Evaluator, guests.Definition);
    EXPECT_FALSE(table.Exists());
    table.Open();
    EXPECT_TRUE(table.Exists());
    // Plus marks a lock taken, minus one released. Creation nests them: 5 is taken first and given
    // back last, with 4 held inside it.
    EXPECT_EQ(Session.LockLog,
              (std::vector<std::string>{"+5:Guests", "+4:Guests", "-4:Guests", "-5:Guests"}));
    // Stores 10, 20 and 30, so row number 3 must read 30 after the reopen.
    for (int32_t i = 1; i <= 3; ++i) Add(table, [&](TCVNRowValues& row) { SetInt(row, 1, i * 10); });
  }
  TCVNTableManager table(Session, Evaluator, guests.Definition);
  // Drops the entries left by creation and the inserts, so the comparison sees the reopen alone.
  Session.LockLog.clear();
  table.Open();
  EXPECT_EQ(Session.LockLog, (std::vector<std::string>{"+3:Guests", "-3:Guests"}));
  EXPECT_EQ(table.RowCount(), 3);
  EXPECT_EQ(Stored(table, 3)->Value(1).AsInteger(), 30);
}

TEST_F(TableManagerTest, TransactionChangesReachTheDiskOnlyAtCommitAndRollbackForgetsThem) {
  TTableDef guests(u"Guests");
  guests.AddColumn(u"Number", CVN_TYPE_INTEGER);
  TCVNTableManager table(Session, Evaluator, guests.Definition);
  table.Open();
  // A separate session on the same folder sees the table as another user would, without sharing
  // the writer's uncommitted state.
  TTestSession other(Folder.Path());
  TCVNTableManager reader(other, Evaluator, guests.Definition);
  reader.Open();

  table.StartTransaction();
  const TAdded added = Add(table, [](TCVNRowValues& row) { SetInt(row, 1, 7); });
  EXPECT_TRUE(table.TransactionRowLocked(added.Number));  // kept until the transaction ends
  // Each CheckForChanges in this test is paired with UnlockReadObject, also when nothing new is
  // found.
  reader.CheckForChanges(false);
  reader.UnlockReadObject();
  EXPECT_EQ(reader.RowCount(), 0);
  table.Commit();
  EXPECT_FALSE(table.TransactionRowLocked(added.Number));
  EXPECT_TRUE(reader.CheckForChanges(false));
  reader.UnlockReadObject();
  EXPECT_EQ(reader.RowCount(), 1);

  table.StartTransaction();
  // The version is kept although the row is rolled back, because the reader is compared with it
  // below.
  const TAdded gone = Add(table, [](TCVNRowValues& row) { SetInt(row, 1, 8); });
  table.Rollback();
  EXPECT_EQ(table.RowCount(), 1);
  // Only the last version given out stays, so that the next row added is
  // not taken for the one a cursor may have read inside the transaction.
  EXPECT_TRUE(reader.CheckForChanges(false));
  reader.UnlockReadObject();
  EXPECT_EQ(reader.RowCount(), 1);
  EXPECT_EQ(reader.Rows().LastVersion(), gone.Version);
  EXPECT_GT(Add(reader, [](TCVNRowValues& row) { SetInt(row, 1, 9); }).Version, gone.Version);
}

TEST_F(TableManagerTest, FailureAfterTheRowWasStoredLeavesNothingBehind) {
  // A primary-key index without its constraint: the duplicate is found by the
  // index only after the row file has taken the row.
  TTableDef guests(u"Guests");
  guests.AddColumn(u"Number", CVN_TYPE_INTEGER);
  guests.AddIndex(u"ByNumber", CVN_INDEX_PRIMARY_KEY, {u"Number"});
  TCVNTableManager table(Session, Evaluator, guests.Definition);
  table.Open();
  Add(table, [](TCVNRowValues& row) { SetInt(row, 1, 1); });
  // Taken after the first good row, so the refused insert must bring the counter back to exactly
  // this value.
  const int64_t counter = table.UpdateCounter64();
  EXPECT_EQ(Catch([&] { Add(table, [](TCVNRowValues& row) { SetInt(row, 1, 1); }); }).Code, 601);
  EXPECT_EQ(table.RowCount(), 1);
  EXPECT_EQ(table.UpdateCounter64(), counter);
  EXPECT_EQ(table.Rows().LastNumber(), 1);
  // Reopening shows that the files were restored too, not just the state in memory.
  table.CloseTable();
  table.Open();
  EXPECT_EQ(table.RowCount(), 1);
  EXPECT_EQ(table.Rows().LastNumber(), 1);
  // And the table goes on.
  EXPECT_EQ(Add(table, [](TCVNRowValues& row) { SetInt(row, 1, 2); }).Number, 2);
}

TEST_F(TableManagerTest, RowChangeFailingHalfWayInATransactionLeavesOnlyRollback) {
  TTableDef guests(u"Guests");
  guests.AddColumn(u"Number", CVN_TYPE_INTEGER);
  guests.AddIndex(u"ByNumber", CVN_INDEX_PRIMARY_KEY, {u"Number"});
  TCVNTableManager table(Session, Evaluator, guests.Definition);
  table.Open();
  Add(table, [](TCVNRowValues& row) { SetInt(row, 1, 1); });
  table.StartTransaction();
  // A valid row, yet Rollback discards it along with the refused one, so the count returns to 1.
  Add(table, [](TCVNRowValues& row) { SetInt(row, 1, 2); });
  // Stored in the row file, refused by the index: the row would be committed
  // without its key.
  EXPECT_EQ(Catch([&] { Add(table, [](TCVNRowValues& row) { SetInt(row, 1, 1); }); }).Code, 601);
  // The refused commit does not end the transaction; the caller still has to roll back.
  EXPECT_EQ(Catch([&] { table.Commit(); }).Code, 404);
  EXPECT_TRUE(table.InTransaction());
  table.Rollback();
  EXPECT_EQ(table.RowCount(), 1);
  // The same in a batch update.
  table.BeginBatchUpdate();
  EXPECT_EQ(Catch([&] { Add(table, [](TCVNRowValues& row) { SetInt(row, 1, 1); }); }).Code, 601);
  EXPECT_EQ(Catch([&] { table.EndBatchUpdate(); }).Code, 404);
  table.AbortBatchUpdate();
  EXPECT_EQ(table.RowCount(), 1);
  // The next transaction commits again.
  table.StartTransaction();
  // Key 3 is unused, so the count goes from 1 to 2.
  Add(table, [](TCVNRowValues& row) { SetInt(row, 1, 3); });
  table.Commit();
  EXPECT_EQ(table.RowCount(), 2);
}

TEST_F(TableManagerTest, TwoTablesCommitInOneCycle) {
  TTableDef rooms(u"Rooms");
  rooms.AddColumn(u"Number", CVN_TYPE_INTEGER);
  TTableDef stays(u"Stays");
  stays.AddColumn(u"Room", CVN_TYPE_INTEGER);
  TCVNTableManager roomTable(Session, Evaluator, rooms.Definition);
  TCVNTableManager stayTable(Session, Evaluator, stays.Definition);
  roomTable.Open();
  stayTable.Open();
  roomTable.StartTransaction();
  stayTable.StartTransaction();
  Add(roomTable, [](TCVNRowValues& row) { SetInt(row, 1, 101); });
  Add(stayTable, [](TCVNRowValues& row) { SetInt(row, 1, 101); });
  // Each table started its own transaction; this single call takes the place of a Commit on each.
  TCVNTableManager::CommitTables({&roomTable, &stayTable}, false);
  EXPECT_FALSE(roomTable.InTransaction());
  roomTable.CloseTable();
  stayTable.CloseTable();
  roomTable.Open();
  stayTable.Open();
  EXPECT_EQ(roomTable.RowCount(), 1);
  EXPECT_EQ(stayTable.RowCount(), 1);
}

TEST_F(TableManagerTest, DropRemovesEveryFile) {
  TTableDef guests(u"Guests");
  guests.AddColumn(u"Number", CVN_TYPE_INTEGER);
  guests.AddColumn(u"Notes", CVN_TYPE_BLOB);
  guests.AddIndex(u"ByNumber", CVN_INDEX_PLAIN, {u"Number"});
  TCVNTableManager table(Session, Evaluator, guests.Definition);
  table.Open();
  // Drop also closes the manager, so no CloseTable is needed first.
  table.Drop();
  EXPECT_FALSE(table.Opened());
  EXPECT_FALSE(table.Exists());
  // Asks about the row file directly rather than relying on the answer of table.Exists().
  TCVNRowsetManager rows(table, table);
  EXPECT_FALSE(rows.FileExists());
}

}  // namespace
}  // namespace cvn::test
