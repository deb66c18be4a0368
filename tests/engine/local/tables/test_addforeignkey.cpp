// A foreign key added to a table that holds rows, through SQL on a real
// database: the rows already there must meet it, and it holds afterwards.

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/base/cvnerror.h"
#include "engine/local/database/cvnlocalddl.h"
#include "tests/engine/local/tables/support_sqltables.h"

namespace cvn::test {
namespace {

using AddForeignKeyTest = TSqlTablesTest;

constexpr std::u16string_view kAddKey =
    u"ALTER TABLE Stays ADD CONSTRAINT StayRoom FOREIGN KEY (Room) REFERENCES Rooms (Number)";

TEST_F(AddForeignKeyTest, RowsThatBreakTheNewKeyRefuseItAndCleanRowsKeepItAfterwards) {
  ASSERT_EQ(Run(u"CREATE TABLE Rooms (Number INTEGER NOT NULL PRIMARY KEY, Beds INTEGER)"), 0) << FMessage;
  ASSERT_EQ(Run(u"CREATE TABLE Stays (ID INTEGER NOT NULL PRIMARY KEY, Room INTEGER, Nights INTEGER)"), 0)
      << FMessage;
  for (std::u16string_view row : {u"INSERT INTO Rooms (Number, Beds) VALUES (101, 2)",
                                  u"INSERT INTO Rooms (Number, Beds) VALUES (102, 1)",
                                  u"INSERT INTO Stays (ID, Room, Nights) VALUES (1, 101, 3)",
                                  u"INSERT INTO Stays (ID, Room, Nights) VALUES (2, NULL, 1)",
                                  u"INSERT INTO Stays (ID, Room, Nights) VALUES (3, 999, 2)"})
    ASSERT_EQ(Run(row), 0) << FMessage;

  // Stay 3 names a room that does not exist: the key is refused, the table
  // stays as it was with all its rows.
  EXPECT_EQ(Run(kAddKey), CVN_ERROR_CONSTRAINT) << FMessage;
  EXPECT_NE(FMessage.find("StayRoom"), std::string::npos) << FMessage;
  EXPECT_EQ(Number(u"SELECT COUNT(*) FROM Stays"), 3);
  EXPECT_EQ(Run(u"INSERT INTO Stays (ID, Room, Nights) VALUES (4, 555, 1)"), 0) << FMessage;

  // Without the orphans (a NULL room refers to nothing) the key is added.
  ASSERT_EQ(Run(u"DELETE FROM Stays WHERE ID IN (3, 4)"), 0) << FMessage;
  ASSERT_EQ(Run(kAddKey), 0) << FMessage;
  for (int32_t reopen = 0; reopen < 2; ++reopen) {
    SCOPED_TRACE(reopen);
    // It holds for new and changed rows, and for the rows it refers to.
    EXPECT_EQ(Run(u"INSERT INTO Stays (ID, Room, Nights) VALUES (5, 777, 1)"), CVN_ERROR_CONSTRAINT);
    EXPECT_EQ(Run(u"UPDATE Stays SET Room = 777 WHERE ID = 1"), CVN_ERROR_CONSTRAINT);
    EXPECT_EQ(Run(u"DELETE FROM Rooms WHERE Number = 101"), CVN_ERROR_CONSTRAINT);
    EXPECT_EQ(Number(u"SELECT Room FROM Stays WHERE ID = 1"), 101);
    FManager->Close(false);
    Open();
  }
  EXPECT_EQ(Run(u"INSERT INTO Stays (ID, Room, Nights) VALUES (5, 102, 1)"), 0) << FMessage;
  EXPECT_EQ(Run(u"DELETE FROM Rooms WHERE Number = 102"), CVN_ERROR_CONSTRAINT);
  EXPECT_EQ(Number(u"SELECT COUNT(*) FROM Stays"), 3);
}

// A table kept open from statement to statement keeps the tables its keys
// connect it to only while the catalog stays: a foreign key of a table made
// later, or one added to another table, guards its rows at once.
TEST_F(AddForeignKeyTest, ATableKeptOpenMeetsTheForeignKeysMadeElsewhere) {
  FSession->KeepOpen = true;
  ASSERT_EQ(Run(u"CREATE TABLE Rooms (Number INTEGER NOT NULL PRIMARY KEY, Beds INTEGER)"), 0) << FMessage;
  for (std::u16string_view row : {u"INSERT INTO Rooms (Number, Beds) VALUES (101, 2)",
                                  u"INSERT INTO Rooms (Number, Beds) VALUES (102, 1)",
                                  u"INSERT INTO Rooms (Number, Beds) VALUES (103, 1)"})
    ASSERT_EQ(Run(row), 0) << FMessage;
  ASSERT_EQ(Run(u"DELETE FROM Rooms WHERE Number = 103"), 0) << FMessage;
  ASSERT_EQ(Run(u"CREATE TABLE Visits (ID INTEGER NOT NULL PRIMARY KEY, Room INTEGER, "
                u"FOREIGN KEY (Room) REFERENCES Rooms (Number))"),
            0)
      << FMessage;
  ASSERT_EQ(Run(u"INSERT INTO Visits (ID, Room) VALUES (1, 101)"), 0) << FMessage;
  EXPECT_EQ(Run(u"DELETE FROM Rooms WHERE Number = 101"), CVN_ERROR_CONSTRAINT);
  ASSERT_EQ(Run(u"CREATE TABLE Stays (ID INTEGER NOT NULL PRIMARY KEY, Room INTEGER, Nights INTEGER)"), 0)
      << FMessage;
  ASSERT_EQ(Run(u"INSERT INTO Stays (ID, Room, Nights) VALUES (1, 102, 3)"), 0) << FMessage;
  ASSERT_EQ(Run(kAddKey), 0) << FMessage;
  EXPECT_EQ(Run(u"DELETE FROM Rooms WHERE Number = 102"), CVN_ERROR_CONSTRAINT);
  // Another session's table: this one reads the catalog again.
  ASSERT_EQ(Run(u"INSERT INTO Rooms (Number, Beds) VALUES (104, 1)"), 0) << FMessage;
  {
    TTestDatabaseSession session(FRoot.Path("config"), FRoot.Path("tmp"));
    session.Config.SetParser(&FParser);
    session.Config.SetValidater(&FValidater);
    session.Config.SetBuilder(&FBuilder);
    std::unique_ptr<TCVNLocalDatabaseManager> other =
        session.Manager(session.AddDatabase(u"Hotel", u"Hotel"));
    other->Open(ltShared);
    TCVNLocalDDLSession ddlSession(session);
    std::u16string message;
    ASSERT_EQ(RunDDL(*other, ddlSession,
                     u"CREATE TABLE Guests (ID INTEGER NOT NULL PRIMARY KEY, Room INTEGER, "
                     u"FOREIGN KEY (Room) REFERENCES Rooms (Number))",
                     message),
              0)
        << Utf16ToUtf8(message);
    other->Close(false);
  }
  ASSERT_EQ(Run(u"INSERT INTO Guests (ID, Room) VALUES (1, 104)"), 0) << FMessage;
  EXPECT_EQ(Run(u"DELETE FROM Rooms WHERE Number = 104"), CVN_ERROR_CONSTRAINT);
  EXPECT_EQ(Number(u"SELECT COUNT(*) FROM Rooms"), 3);
}

// The other added keys get their index the same way.
TEST_F(AddForeignKeyTest, AnAddedUniqueKeyIsCheckedOverTheRowsAndHoldsAfterwards) {
  ASSERT_EQ(Run(u"CREATE TABLE Rooms (Number INTEGER NOT NULL, Code CHAR(4))"), 0) << FMessage;
  for (std::u16string_view row : {u"INSERT INTO Rooms (Number, Code) VALUES (101, 'A')",
                                  u"INSERT INTO Rooms (Number, Code) VALUES (102, 'B')",
                                  u"INSERT INTO Rooms (Number, Code) VALUES (101, 'C')"})
    ASSERT_EQ(Run(row), 0) << FMessage;
  EXPECT_EQ(Run(u"ALTER TABLE Rooms ADD CONSTRAINT OneNumber UNIQUE (Number)"), CVN_ERROR_CONSTRAINT);
  ASSERT_EQ(Run(u"DELETE FROM Rooms WHERE Code = 'C'"), 0) << FMessage;
  ASSERT_EQ(Run(u"ALTER TABLE Rooms ADD CONSTRAINT OneNumber UNIQUE (Number)"), 0) << FMessage;
  EXPECT_EQ(Run(u"INSERT INTO Rooms (Number, Code) VALUES (102, 'D')"), CVN_ERROR_CONSTRAINT);
  EXPECT_EQ(Run(u"INSERT INTO Rooms (Number, Code) VALUES (103, 'D')"), 0) << FMessage;
  EXPECT_EQ(Number(u"SELECT COUNT(*) FROM Rooms"), 3);
}

}  // namespace
}  // namespace cvn::test
