#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/catalog/security/cvnusers.h"
#include "engine/catalog/tables/cvnconstraint.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/local/tables/cvntableevaluator.h"
#include "tests/engine/local/support_local.h"
#include "tests/engine/local/tables/support_sqltables.h"
#include "tests/engine/local/tables/support_tables.h"

namespace cvn::test {
namespace {

// Rooms (Number primary key, Name NOT NULL, Floor and Wing unique together,
// a check on Floor), Stays referring to Rooms, and Staff referring to itself.
class RowChangesTest : public ::testing::Test {
 protected:
  RowChangesTest() {
    rooms.AddColumn(u"Number", CVN_TYPE_INTEGER);
    rooms.AddColumn(u"Name", CVN_TYPE_CHAR, 20, true);
    rooms.AddColumn(u"Floor", CVN_TYPE_INTEGER);
    rooms.AddColumn(u"Wing", CVN_TYPE_INTEGER);
    roomKey = rooms.AddKey(u"PK_Rooms", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"Number"});
    rooms.AddKey(u"UQ_Place", CVN_CONSTRAINT_TYPE_UNIQUE, {u"Floor", u"Wing"});
    floorCheck = rooms.AddCheck(u"CK_Floor");
    Evaluator.Checks[rooms.Conditions[0].get()] = [this](TCVNRowValues& row) -> std::optional<bool> {
      if (row.Value(3).Null()) return std::nullopt;
      return row.Value(3).AsInteger() < FloorLimit;
    };
    stays.AddColumn(u"Room", CVN_TYPE_INTEGER);
    AddForeignKey(stays, stayTable, u"FK_Stays_Rooms", {u"Room"}, rooms, roomTable, roomKey);
    staff.AddColumn(u"ID", CVN_TYPE_INTEGER);
    staff.AddColumn(u"Boss", CVN_TYPE_INTEGER);
    const int32_t staffKey = staff.AddKey(u"PK_Staff", CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"ID"});
    AddForeignKey(staff, staffTable, u"FK_Boss", {u"Boss"}, staff, staffTable, staffKey);
    roomTable.Open();
    stayTable.Open();
    staffTable.Open();
  }

  TAdded AddRoom(int32_t number, std::optional<int32_t> floor = std::nullopt,
                 std::optional<int32_t> wing = std::nullopt, bool named = true) {
    return Add(roomTable, [&](TCVNRowValues& row) {
      SetInt(row, 1, number);
      if (named) row.Value(2).SetAsString(u"Garden");
      if (floor) SetInt(row, 3, *floor);
      if (wing) SetInt(row, 4, *wing);
    });
  }
  TAdded AddStay(std::optional<int32_t> room) {
    return Add(stayTable, [&](TCVNRowValues& row) {
      if (room) SetInt(row, 1, *room);
    });
  }
  TAdded AddStaff(int32_t id, int32_t boss) {
    return Add(staffTable, [&](TCVNRowValues& row) {
      SetInt(row, 1, id);
      SetInt(row, 2, boss);
    });
  }

  TTempFolder Folder;
  TTestSession Session{Folder.Path()};
  TTestEvaluator Evaluator;
  int32_t FloorLimit = 10;
  TTableDef rooms{u"Rooms"};
  TTableDef stays{u"Stays"};
  TTableDef staff{u"Staff"};
  TCVNTableManager roomTable{Session, Evaluator, rooms.Definition};
  TCVNTableManager stayTable{Session, Evaluator, stays.Definition};
  TCVNTableManager staffTable{Session, Evaluator, staff.Definition};
  int32_t roomKey = 0;
  int32_t floorCheck = 0;
};

// A session without an evaluator refuses table expressions with an engine
// error instead of reaching a missing object.
TEST_F(RowChangesTest, TheRealEvaluatorWithoutASessionEvaluatorRaisesAnEngineError) {
  TCVNLocalTableEvaluator none([] { return nullptr; });
  std::unique_ptr<TCVNRowsetRowValues> row = NewRow(roomTable);
  EXPECT_EQ(Catch([&] { none.EvaluateCheck(*rooms.Conditions[0], *row); }).Code, CVN_ERROR_STATEMENT);
  EXPECT_EQ(Catch([&] { none.EvaluateColumn(rooms.Conditions[0].get(), *row, nullptr); }).Code,
            CVN_ERROR_STATEMENT);
}

// The checks of a foreign key are the engine's own: the tables it connects
// open as System, and the current user is back afterwards.
TEST_F(RowChangesTest, TheTablesOfAForeignKeyOpenAsSystem) {
  TCVNUser clerk(nullptr);
  TCVNUser system(nullptr);
  Session.System = &system;
  Session.Users.push_back(&clerk);
  stayTable.Open(true);
  EXPECT_EQ(Session.Pushed, std::vector<TCVNUser*>{&system});
  EXPECT_EQ(Session.Users, std::vector<TCVNUser*>{&clerk});
  AddRoom(101);
  AddStay(101);
  EXPECT_EQ(Catch([&] { AddStay(102); }).Code, 1004);
  stayTable.Close(false, true, true);
  // A table without constraint tables acts as the current user throughout.
  Session.Pushed.clear();
  TTableDef notes{u"Notes"};
  notes.AddColumn(u"Text", CVN_TYPE_CHAR, 20);
  TCVNTableManager noteTable{Session, Evaluator, notes.Definition};
  noteTable.Open(true);
  noteTable.Close(false, true, true);
  EXPECT_TRUE(Session.Pushed.empty());
  EXPECT_EQ(Session.Users, std::vector<TCVNUser*>{&clerk});
}

// A failure to return to the current user after the tables of a foreign key
// opened as System is the open's error, given to its caller.
TEST_F(RowChangesTest, AFailedReturnFromSystemIsTheOpensError) {
  TCVNUser system(nullptr);
  Session.System = &system;
  Session.FailPopUser = true;
  const TCaught caught = Catch([&] { stayTable.Open(true); });
  EXPECT_EQ(caught.Code, CVN_ERROR_UNLOCK_OBJECT);
  EXPECT_EQ(caught.Message, "The current user could not be restored");
  EXPECT_TRUE(Session.Users.empty());
  Session.FailPopUser = false;
  stayTable.Open(true);
  AddRoom(101);
  AddStay(101);
  EXPECT_EQ(Catch([&] { AddStay(102); }).Code, 1004);
  stayTable.Close(false, true, true);
}

// A clean-up that fails after its operation succeeded is the operation's
// error, given to its caller; while the operation's own error travels, it is
// dropped. Cases: the end of a verification's progress, the release of a row
// change's write lock after its commit, of its transaction lock.
TEST_F(RowChangesTest, AFailedCleanUpIsTheErrorOfAnOperationThatSucceededOnly) {
  AddRoom(101);
  bool found = false;
  Session.FailEndProgress = true;
  TCaught caught = Catch([&] { roomTable.Verify(found, false, false); });
  EXPECT_EQ(caught.Code, CVN_ERROR_STATEMENT);
  EXPECT_EQ(caught.Message, "The progress could not be reported");
  Session.FailEndProgress = false;

  for (const TCVNTableLock lock : {TCVNTableLock::Write, TCVNTableLock::Transaction}) {
    SCOPED_TRACE(static_cast<int32_t>(lock));
    Session.FailUnlock = lock;
    const int32_t number = lock == TCVNTableLock::Write ? 102 : 103;
    caught = Catch([&] { AddRoom(number); });
    EXPECT_EQ(caught.Code, CVN_ERROR_UNLOCK_OBJECT);
    EXPECT_EQ(caught.Message, "The table lock could not be released");
    // The row was committed before the release failed; a second insert of
    // it is refused by the key, whose error goes on.
    EXPECT_EQ(Catch([&] { AddRoom(number); }).Code, 1004);
    Session.FailUnlock.reset();
  }
  EXPECT_EQ(roomTable.RowCount(), 3);
  ASSERT_TRUE(roomTable.Verify(found, false, false));
  EXPECT_FALSE(found);
}

TEST_F(RowChangesTest, NotNullAndPrimaryKeyRefuseBeforeAnyFileChanges) {
  AddRoom(101);
  const int64_t counter = roomTable.UpdateCounter64();
  struct TCase {
    std::function<void()> Step;
    std::string Message;
  };
  const TCase cases[] = {
      {[&] { AddRoom(102, {}, {}, false); }, "The column Name in the table Rooms cannot be NULL"},
      {[&] { Add(roomTable, [](TCVNRowValues& row) { row.Value(2).SetAsString(u"x"); }); },
       "The primary key constraint PK_Rooms for the table Rooms has been violated (NULL values are not "
       "allowed in a "
       "primary key)"},
      {[&] { AddRoom(101); },
       "The primary key constraint PK_Rooms for the table Rooms has been violated (Duplicate key 101 found)"},
  };
  for (const TCase& c : cases) {
    const TCaught caught = Catch(c.Step);
    EXPECT_EQ(caught.Code, 1004) << c.Message;
    EXPECT_EQ(caught.Message, c.Message);
  }
  EXPECT_EQ(roomTable.RowCount(), 1);
  EXPECT_EQ(roomTable.UpdateCounter64(), counter);
}

// One row object filled again for each insert, as a loading caller does:
// the keys follow its values each time, in and out of key order.
TEST_F(RowChangesTest, KeysFollowARowObjectFilledAgainForEachInsert) {
  auto row = NewRow(roomTable);
  auto insert = [&](int32_t number, int32_t floor) {
    return Catch([&] {
      row->Clear();
      SetInt(*row, 1, number);
      row->Value(2).SetAsString(u"Garden");
      SetInt(*row, 3, floor);
      SetInt(*row, 4, number);
      int32_t rowNumber = 0, version = 0, counter = 0;
      roomTable.InsertRow(*row, rowNumber, version, counter);
    });
  };
  for (int32_t number : {10, 20, 30, 25, 5, 40}) EXPECT_EQ(insert(number, number % 7).Code, 0) << number;
  for (int32_t number : {40, 25, 5, 10}) EXPECT_EQ(insert(number, 1).Code, 1004) << number;
  EXPECT_EQ(insert(30 + 100, 30 % 7).Code, 0);  // another wing: a new place
  EXPECT_EQ(insert(41, 40 % 7).Code, 0);
  EXPECT_EQ(roomTable.RowCount(), 8);
  // The primary key's index leads to each row under its own number.
  std::vector<int32_t> numbers;
  TCVNIndexNavigator& byNumber = roomTable.IndexNavigator(0);
  bool changes = false;
  for (bool more = byNumber.First(changes); more && !byNumber.EoF(); more = byNumber.Next(changes))
    numbers.push_back(Stored(roomTable, byNumber.GetRowNumber())->Value(1).AsInteger());
  EXPECT_EQ(numbers, (std::vector<int32_t>{5, 10, 20, 25, 30, 40, 41, 130}));
}

TEST_F(RowChangesTest, UniqueKeyAcceptsAllNullKeysAndChecksPartlyNullOnes) {
  AddRoom(1);
  AddRoom(2);  // both unique values NULL twice
  AddRoom(3, 1);
  const TCaught caught = Catch([&] { AddRoom(4, 1); });
  EXPECT_EQ(caught.Code, 1004);
  EXPECT_NE(caught.Message.find("unique constraint UQ_Place"), std::string::npos);
  AddRoom(5, 1, 2);
  EXPECT_EQ(Catch([&] { AddRoom(6, 1, 2); }).Code, 1004);
  EXPECT_EQ(roomTable.RowCount(), 4);
}

TEST_F(RowChangesTest, ForeignKeysNeedTheirParentAndKeepItsKey) {
  const TAdded room = AddRoom(101);
  const TAdded spare = AddRoom(102);
  EXPECT_EQ(
      Catch([&] { AddStay(999); }).Message,
      "The foreign key constraint FK_Stays_Rooms for the table Stays has been violated (The foreign key 999 "
      "does not match any existing primary or unique key in the table Rooms)");
  AddStay(std::nullopt);  // a NULL foreign key is satisfied
  AddStay(101);
  // The parent row was locked only while the child row was written.
  EXPECT_FALSE(roomTable.RowLocked(room.Number));

  const std::string referred =
      "The foreign key constraint FK_Stays_Rooms for the table Stays has been violated (Foreign keys exist "
      "which "
      "refer to the primary or unique key 101 in the table Rooms)";
  EXPECT_EQ(Catch([&] { Delete(roomTable, room.Number); }).Message, referred);
  EXPECT_EQ(
      Catch([&] { Update(roomTable, room.Number, [](TCVNRowValues& row) { SetInt(row, 1, 103); }); }).Message,
      referred);
  // A key set to its own value is no change; other columns change freely.
  Update(roomTable, room.Number, [](TCVNRowValues& row) {
    SetInt(row, 1, 101);
    row.Value(2).SetAsString(u"Lake");
    row.Value(2).SetModified(true);
  });
  EXPECT_EQ(Stored(roomTable, room.Number)->Value(2).AsString(), u"Lake");
  // An unreferenced room changes its key, and the index follows.
  Update(roomTable, spare.Number, [](TCVNRowValues& row) { SetInt(row, 1, 202); });
  auto key = Stored(roomTable, spare.Number);
  TCVNValues probe(1);
  probe.Add(key->Value(1));
  EXPECT_TRUE(roomTable.KeyExists(probe, 0, 0));
  EXPECT_EQ(Catch([&] { AddStay(102); }).Code, 1004);
  const TAdded stay = AddStay(202);
  EXPECT_EQ(Catch([&] { Delete(roomTable, spare.Number); }).Code, 1004);
  Delete(stayTable, stay.Number);
  Delete(roomTable, spare.Number);
  EXPECT_EQ(roomTable.RowCount(), 1);
}

TEST_F(RowChangesTest, SelfReferencingRows) {
  const TAdded chief = AddStaff(1, 1);  // refers to itself
  const TAdded clerk = AddStaff(2, 1);
  EXPECT_EQ(Catch([&] { AddStaff(3, 9); }).Code, 1004);
  EXPECT_EQ(Catch([&] { Delete(staffTable, chief.Number); }).Code, 1004);
  // Re-keying a row that refers to its own former key would leave it dangling.
  Delete(staffTable, clerk.Number);
  EXPECT_EQ(
      Catch([&] { Update(staffTable, chief.Number, [](TCVNRowValues& row) { SetInt(row, 1, 5); }); }).Code,
      1004);
  // Its own reference does not keep it.
  Delete(staffTable, chief.Number);
  EXPECT_EQ(staffTable.RowCount(), 0);
}

TEST_F(RowChangesTest, ChecksRefuseFalseAcceptNullAndNeverKeepADelete) {
  AddRoom(1, 3);
  AddRoom(2);  // NULL passes
  const TCaught caught = Catch([&] { AddRoom(3, 12); });
  EXPECT_EQ(caught.Code, 1004);
  EXPECT_EQ(
      caught.Message,
      "The check constraint CK_Floor for the table Rooms has been violated (Check expression evaluated to "
      "False)");
  // A message of the constraint's own replaces the engine's.
  rooms.Definition.Constraints[static_cast<size_t>(floorCheck)].ErrorCode = 20001;
  rooms.Definition.Constraints[static_cast<size_t>(floorCheck)].ErrorMessage = u"Floors end at 9";
  EXPECT_EQ(Catch([&] { AddRoom(3, 12); }).Code, 20001);
  // A check made stricter later: the row cannot be changed but can be deleted.
  FloorLimit = 2;
  EXPECT_EQ(Catch([&] { Update(roomTable, 1, [](TCVNRowValues& row) { SetInt(row, 4, 7); }); }).Code, 20001);
  Delete(roomTable, 1);
  EXPECT_EQ(roomTable.RowCount(), 1);
}

TEST_F(RowChangesTest, TextIndexKeepsOneKeyPerWord) {
  TTableDef notes(u"Notes");
  notes.AddColumn(u"Text", CVN_TYPE_CHAR, 60);
  notes.AddIndex(u"Words", CVN_INDEX_TEXT, {u"Text"});
  TCVNTableManager table(Session, Evaluator, notes.Definition);
  table.Open();
  auto hasWord = [&](std::u16string_view word) {
    auto row = NewRow(table);
    row->Value(1).SetAsString(word);
    TCVNValues probe(1);
    probe.Add(row->Value(1));
    return table.KeyExists(probe, 0, 0);
  };
  const TAdded added =
      Add(table, [](TCVNRowValues& row) { row.Value(1).SetAsString(u"quiet sea sea view"); });
  EXPECT_EQ(table.IndexNavigator(0).GetRowCount(), 3);
  Update(table, added.Number, [](TCVNRowValues& row) {
    row.Value(1).SetAsString(u"sea view garden");
    row.Value(1).SetModified(true);
  });
  EXPECT_EQ(table.IndexNavigator(0).GetRowCount(), 3);
  EXPECT_FALSE(hasWord(u"quiet"));
  EXPECT_TRUE(hasWord(u"garden"));
  EXPECT_TRUE(hasWord(u"sea"));
  Delete(table, added.Number);
  EXPECT_EQ(table.IndexNavigator(0).GetRowCount(), 0);
}

TEST_F(RowChangesTest, IdentityColumnsGeneratedAlwaysOrByDefault) {
  TTableDef bills(u"Bills");
  TCVNColumn& always = bills.AddColumn(u"Always", CVN_TYPE_INTEGER);
  always.SetIdentity(true);
  always.SetSeedValue(100);
  always.SetIncrementValue(5);
  TCVNColumn& byDefault = bills.AddColumn(u"ByDefault", CVN_TYPE_INTEGER);
  byDefault.SetIdentity(true);
  byDefault.SetDefaultIdentity(true);
  bills.Columns.UpdateColumnInfo();
  TCVNTableManager table(Session, Evaluator, bills.Definition);
  table.Open();
  const TAdded first = Add(table, [](TCVNRowValues& row) {
    SetInt(row, 1, 7);
    SetInt(row, 2, 7);
  });
  const TAdded second = Add(table, [](TCVNRowValues&) {});
  EXPECT_EQ(Stored(table, first.Number)->Value(1).AsInteger(), 105);
  EXPECT_EQ(Stored(table, first.Number)->Value(2).AsInteger(), 7);
  EXPECT_EQ(Stored(table, second.Number)->Value(1).AsInteger(), 110);
  EXPECT_FALSE(Stored(table, second.Number)->Value(2).Null());
}

TEST_F(RowChangesTest, GeneratedAndDefaultValues) {
  TTableDef bills(u"Bills");
  bills.AddColumn(u"Price", CVN_TYPE_INTEGER);
  TCVNColumn& total = bills.AddColumn(u"Total", CVN_TYPE_INTEGER);
  total.SetGenerated(true);
  TCVNColumn& status = bills.AddColumn(u"Status", CVN_TYPE_INTEGER);
  status.SetDefaulted(true);
  bills.AddColumn(u"Note", CVN_TYPE_INTEGER);
  bills.Columns.UpdateColumnInfo();
  ASSERT_NE(total.GenerateExpr(), nullptr);
  ASSERT_NE(status.DefaultExpr(), nullptr);
  // Total = Price * 2, or -1 while Status is NULL; Status defaults to 1.
  Evaluator.Expressions[total.GenerateExpr()] = [](TCVNRowValues& row, TCVNValue& result) {
    if (row.Value(3).Null())
      result.SetAsInteger(-1);
    else
      result.SetAsInteger(row.Value(1).AsInteger() * 2);
  };
  Evaluator.Expressions[status.DefaultExpr()] = [](TCVNRowValues&, TCVNValue& result) {
    result.SetAsInteger(1);
  };
  TCVNTableManager table(Session, Evaluator, bills.Definition);
  table.Open();
  const TAdded defaulted = Add(table, [](TCVNRowValues& row) {
    SetInt(row, 1, 5);
    SetInt(row, 2, 99);  // a generated column's own value does not count
  });
  const TAdded given = Add(table, [](TCVNRowValues& row) {
    SetInt(row, 1, 5);
    SetInt(row, 3, 4);
  });
  // The generated value is worked out before the default is filled in.
  EXPECT_EQ(Stored(table, defaulted.Number)->Value(2).AsInteger(), -1);
  EXPECT_EQ(Stored(table, defaulted.Number)->Value(3).AsInteger(), 1);
  EXPECT_EQ(Stored(table, given.Number)->Value(2).AsInteger(), 10);
  EXPECT_EQ(Stored(table, given.Number)->Value(3).AsInteger(), 4);
  // An update works out a generated column only when its value is marked modified.
  Evaluator.ExpressionRuns = 0;
  Update(table, given.Number, [](TCVNRowValues& row) { SetInt(row, 4, 1); });
  EXPECT_EQ(Evaluator.ExpressionRuns, 0);
  Update(table, given.Number, [](TCVNRowValues& row) {
    SetInt(row, 1, 7);
    row.Value(2).SetModified(true);
  });
  EXPECT_EQ(Stored(table, given.Number)->Value(2).AsInteger(), 14);
}

TEST_F(RowChangesTest, ReferencedTableMustBeOpen) {
  AddRoom(101);
  roomTable.CloseTable();
  const TCaught caught = Catch([&] { AddStay(101); });
  EXPECT_EQ(caught.Code, 402);
  EXPECT_NE(caught.Message.find("CHECK CONSTRAINT"), std::string::npos);
}

// A table whose foreign key refers to itself, made by CREATE TABLE: its key
// knows the rows that refer to it from the start, also after the database
// opens again.
using SelfReferenceSqlTest = TSqlTablesTest;

TEST_F(SelfReferenceSqlTest, AKeyThatRowsOfItsOwnTableReferToKeepsThem) {
  ASSERT_EQ(Run(u"CREATE TABLE guests (GuestID INTEGER NOT NULL PRIMARY KEY, ReferredBy INTEGER, "
                u"FOREIGN KEY (ReferredBy) REFERENCES guests (GuestID))"),
            0)
      << FMessage;
  for (std::u16string_view row : {u"INSERT INTO guests (GuestID, ReferredBy) VALUES (9, 9)",
                                  u"INSERT INTO guests (GuestID, ReferredBy) VALUES (10, 9)",
                                  u"INSERT INTO guests (GuestID, ReferredBy) VALUES (11, 11)"})
    ASSERT_EQ(Run(row), 0) << FMessage;
  for (int32_t reopen = 0; reopen < 2; ++reopen) {
    SCOPED_TRACE(reopen);
    // Row 11 refers to itself alone: its new key would leave it referring
    // to a guest that no longer exists.
    EXPECT_EQ(Run(u"UPDATE guests SET GuestID = 19 WHERE GuestID = 11"), CVN_ERROR_CONSTRAINT) << FMessage;
    EXPECT_NE(FMessage.find("Foreign keys exist which refer to the primary or unique key 11"),
              std::string::npos)
        << FMessage;
    // Guest 10 refers to guest 9.
    EXPECT_EQ(Run(u"UPDATE guests SET GuestID = 19 WHERE GuestID = 9"), CVN_ERROR_CONSTRAINT) << FMessage;
    EXPECT_EQ(Run(u"DELETE FROM guests WHERE GuestID = 9"), CVN_ERROR_CONSTRAINT) << FMessage;
    EXPECT_EQ(Number(u"SELECT COUNT(*) FROM guests WHERE GuestID IN (9, 11)"), 2);
    FManager->Close(false);
    Open();
  }
  // A row's reference to itself does not keep it.
  EXPECT_EQ(Run(u"DELETE FROM guests WHERE GuestID = 11"), 0) << FMessage;
  EXPECT_EQ(Run(u"DELETE FROM guests WHERE GuestID = 10"), 0) << FMessage;
  EXPECT_EQ(Run(u"DELETE FROM guests WHERE GuestID = 9"), 0) << FMessage;
  EXPECT_EQ(Number(u"SELECT COUNT(*) FROM guests"), 0);
}

}  // namespace
}  // namespace cvn::test
