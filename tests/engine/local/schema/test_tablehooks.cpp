/*
 * Runs the open counting on real tables: keeping files open between uses, opening the tables of
 * foreign keys, and cursors that own a use. The fixture links Stays to Rooms by a foreign key,
 * with both managers in one session. The tests compare UseCount with FilesOpen, because a table
 * without uses may still have its files open.
 */
#include <gtest/gtest.h>

#include "engine/catalog/tables/cvnconstraint.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "tests/engine/local/support_local.h"
#include "tests/engine/local/tables/support_tables.h"

namespace cvn::test {
namespace {

// The table manager's part in the open counting of the schema object managers.
class TableHooksTest : public ::testing::Test {
 protected:
  TableHooksTest() {
    rooms.AddColumn(u"Number", CVN_TYPE_INTEGER);
    roomKey = rooms.AddKey(u"PK_Rooms", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"Number"});
    stays.AddColumn(u"Room", CVN_TYPE_INTEGER);
    // The foreign key needs the key of Rooms and both managers, so it comes last. Nothing is
    // opened yet, so the definitions can still change.
    AddForeignKey(stays, stayTable, u"FK_Stays_Rooms", {u"Room"}, rooms, roomTable, roomKey);
  }
  TAdded AddRoom(TCVNTableManager& table, int32_t number) {
    return Add(table, [&](TCVNRowValues& row) { SetInt(row, 1, number); });
  }

  TTempFolder Folder;
  TTestSession Session{Folder.Path()};
  TTestEvaluator Evaluator;
  TTableDef rooms{u"Rooms"};
  TTableDef stays{u"Stays"};
  TCVNTableManager roomTable{Session, Evaluator, rooms.Definition};
  TCVNTableManager stayTable{Session, Evaluator, stays.Definition};
  int32_t roomKey = 0;
};

TEST_F(TableHooksTest, KeptOpenTableStaysOpenAndTakesInOtherSessionsChangesAtItsNextUse) {
  Session.KeepOpen = true;
  roomTable.Open();
  AddRoom(roomTable, 1);
  roomTable.Close(false, true, true);
  EXPECT_TRUE(roomTable.FilesOpen());
  EXPECT_EQ(roomTable.UseCount(), 0);

  // A second session on the same folder stands for another user of the files.
  TTestSession other(Folder.Path());
  TCVNTableManager otherTable(other, Evaluator, rooms.Definition);
  otherTable.Open();
  AddRoom(otherTable, 2);

  roomTable.Open();
  // The files never closed, so the second row is seen because the reopen refreshed the table.
  EXPECT_EQ(roomTable.RowCount(), 2);
  EXPECT_TRUE(roomTable.KeepOpen());
  roomTable.Close(false, true, true);
  // A kept table without uses closes its files only when forced.
  roomTable.ForceClose();
  EXPECT_FALSE(roomTable.FilesOpen());

  // A temporary table is never kept.
  TTableDef scratch(u"Scratch");
  scratch.AddColumn(u"Number", CVN_TYPE_INTEGER);
  scratch.Definition.Temporary = true;
  TCVNTableManager scratchTable(Session, Evaluator, scratch.Definition);
  scratchTable.Open();
  EXPECT_FALSE(scratchTable.KeepOpen());
  scratchTable.Close(false, true, true);
  EXPECT_FALSE(scratchTable.FilesOpen());
}

TEST_F(TableHooksTest, OpeningWithReferencesOpensTheTablesOfTheForeignKeysOnce) {
  stayTable.Open(true);
  EXPECT_TRUE(roomTable.FilesOpen());
  EXPECT_EQ(roomTable.UseCount(), 1);
  AddRoom(roomTable, 101);
  Add(stayTable, [](TCVNRowValues& row) { SetInt(row, 1, 101); });
  // The referenced table opened with it refers back: no second use.
  roomTable.Open(true);
  EXPECT_EQ(roomTable.UseCount(), 2);
  // Four uses in all, two for each table.
  EXPECT_EQ(stayTable.UseCount(), 2);
  // Two closes end four uses: each also gives back the use it held on the other table.
  roomTable.Close(false, true, true);
  stayTable.Close(false, true, true);
  EXPECT_FALSE(stayTable.FilesOpen());
  EXPECT_FALSE(roomTable.FilesOpen());
}

TEST_F(TableHooksTest, CursorsAreIndexedOnThePrimaryKeyReadOnlyWithTheTableAndCloseTheirUse) {
  TTableDef guests(u"Guests");
  guests.AddColumn(u"Name", CVN_TYPE_CHAR, 20);
  // This index is made before the primary key, so finding the key's index cannot succeed just by
  // taking the first one.
  guests.AddIndex(u"ByName", CVN_INDEX_PLAIN, {u"Name"});
  guests.AddColumn(u"Number", CVN_TYPE_INTEGER);
  const int32_t key =
      guests.Definition.Constraints
          .at(static_cast<size_t>(guests.AddKey(u"PK", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"Number"})))
          .IndexNumber;
  TCVNTableManager table(Session, Evaluator, guests.Definition);
  table.Open();
  {
    // The third argument selects the primary key's index; with false, below, no index is active
    // and ActiveIndex is -1.
    std::unique_ptr<TCVNLocalCursor> cursor = table.CreateCursor(u"Guests", false, true, false);
    EXPECT_EQ(cursor->ActiveIndex(), key);
    EXPECT_FALSE(cursor->ReadOnly());
  }
  EXPECT_FALSE(table.Opened());  // the cursor took the last use with it

  guests.Definition.ReadOnly = true;
  // The first cursor gave back the last use, so the table must be opened again.
  table.Open();
  std::unique_ptr<TCVNLocalCursor> cursor = table.CreateCursor(u"Guests", false, false, false);
  EXPECT_TRUE(cursor->ReadOnly());
  EXPECT_EQ(cursor->ActiveIndex(), -1);
}

}  // namespace
}  // namespace cvn::test
