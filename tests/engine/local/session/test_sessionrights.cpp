// What the engine does for a user as System, run as SQL through a local
// session with two users: the checks of a row against the tables its
// foreign keys refer to, and the rows of CREATE TABLE ... FROM PUBLISHED
// UPDATES.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/exec/statements/cvnstatementmgr.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/session/cvnlocaldbdriver.h"
#include "engine/local/session/cvnlocalsession.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "engine/storage/cursors/cvncursorcolumns.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "tests/engine/local/session/support_session.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

namespace fs = std::filesystem;

// An engine with the database "Front" (Rooms, and Bookings that refer to
// them, both closed to the public role), the administrator's session and the
// clerk's.
class SessionRightsTest : public ::testing::Test {
 protected:
  SessionRightsTest() {
    Engine.Settings().SetConfigPath(Folder.Path("engine/config"));
    Engine.Settings().SetTempTablesPath(Folder.Path());
    Engine.Open();
    Admin = &NewSession(u"Administrator", u"KTWStandby");
    Sql(*Admin, u"CREATE DATABASE Front PATH '" + Folder.Path("front") + u"'");
    Sql(*Admin, u"CREATE USER Clerk PASSWORD 'Night-Shift 7'");
    // The rooms' check calls a function the clerk may not run.
    Sql(*Admin, u"CREATE FUNCTION Twice (IN A INTEGER) RETURNS INTEGER BEGIN RETURN A * 2; END", u"Front");
    Sql(*Admin,
        u"CREATE TABLE Rooms (Number INTEGER NOT NULL, Beds INTEGER, CHECK (Twice(Beds) < 100), "
        u"PRIMARY KEY (Number))",
        u"Front");
    Sql(*Admin,
        u"CREATE TABLE Bookings (ID INTEGER NOT NULL, Room INTEGER, PRIMARY KEY (ID), "
        u"FOREIGN KEY (Room) REFERENCES Rooms (Number))",
        u"Front");
    Sql(*Admin, u"INSERT INTO Rooms VALUES (101, 2), (102, 1)", u"Front");
    // What every user may do through the public role is taken back: the
    // clerk holds only what a test grants him.
    Sql(*Admin, u"REVOKE EXECUTE ON FUNCTION Twice FROM Public", u"Front");
    Sql(*Admin, u"REVOKE ALL PRIVILEGES ON TABLE Rooms FROM Public", u"Front");
    Sql(*Admin, u"REVOKE ALL PRIVILEGES ON TABLE Bookings FROM Public", u"Front");
  }
  ~SessionRightsTest() override {
    Sessions.clear();  // before the engine: the engine's close would free them
  }

  TCVNLocalSessionManager& NewSession(std::u16string_view user, std::u16string_view password) {
    Sessions.push_back(std::make_unique<TCVNLocalSessionManager>(Engine, false, true, Driver));
    TCVNLocalSessionManager& session = *Sessions.back();
    session.Open(u"lodgewise", u"Desk", u"");
    session.Config().SetParser(&Parser);
    session.Config().SetValidater(&Validater);
    session.Config().SetBuilder(&Builder);
    session.Login(user, password);
    return session;
  }
  TCVNLocalSessionManager& Clerk() {
    if (FClerk == nullptr) FClerk = &NewSession(u"Clerk", u"Night-Shift 7");
    return *FClerk;
  }

  // The engine error code of the statement (0: it ran), its text in LastError.
  int32_t SqlError(TCVNLocalSessionManager& session, std::u16string_view text,
                   std::u16string_view database = {}) {
    return ErrorOf([&] { Sql(session, text, database); }, LastError);
  }
  // The engine error code of the run (0: it ran), its text in LastError.
  template <typename TRun>
  int32_t SqlError(TRun run) {
    return ErrorOf(run, LastError);
  }
  // The rows of the query, each its visible columns as text joined by "|".
  static std::vector<std::string> Rows(TCVNLocalSessionManager& session, std::u16string_view query,
                                       std::u16string_view database = u"Front") {
    TCVNDatabaseManager* manager = session.OpenDatabase(database, 1);
    TCVNStatementManager* statement = manager->PrepareStatement(query);
    std::vector<std::string> rows = TakeRows(*manager, statement->Execute());
    manager->FreeStatementManager(statement);
    session.CloseDatabase(manager);
    return rows;
  }
  // The rows of the cursor (none without one), as Rows gives them; the
  // cursor is freed.
  static std::vector<std::string> TakeRows(TCVNDatabaseManager& manager, TCVNCursor* cursor) {
    std::vector<std::string> rows;
    if (cursor != nullptr) {
      auto& local = dynamic_cast<TCVNLocalCursor&>(*cursor);
      std::vector<int32_t> visible;
      for (int32_t i = 0; i < local.CursorColumns().Count(); ++i) {
        const TCVNColumn* source = local.CursorColumns().GetCursorColumn(i).SourceColumn();
        if (!source->Hidden()) visible.push_back(source->Position());
      }
      std::unique_ptr<TCVNCursorRow> row = local.CreateRow(true);
      for (local.First(); !local.IsEOF(); local.Next()) {
        local.GetCurrentRow(*row, false);
        std::string text;
        for (size_t i = 0; i < visible.size(); ++i) {
          if (i > 0) text += "|";
          const TCVNValue& value = row->Values().Value(visible[i]);
          text += value.Null() ? "NULL" : Utf16ToUtf8(value.AsString());
        }
        rows.push_back(std::move(text));
      }
      manager.Cursors().RemoveObject(cursor, false);
      delete cursor;
    }
    return rows;
  }

  TTempFolder Folder;
  TCVNRoutineParser Parser;
  TCVNSQLValidater Validater;
  TCVNSQLTextBuilder Builder;
  TCVNEngineManager Engine;
  TCVNLocalDatabaseDriver Driver;
  std::vector<std::unique_ptr<TCVNLocalSessionManager>> Sessions;
  TCVNLocalSessionManager* Admin = nullptr;
  TCVNLocalSessionManager* FClerk = nullptr;
  std::string LastError;
};

TEST_F(SessionRightsTest, AForeignKeyIsCheckedAgainstATableTheUserHasNoRightOn) {
  Sql(*Admin, u"GRANT SELECT, INSERT, UPDATE, DELETE ON TABLE Bookings TO Clerk", u"Front");
  TCVNLocalSessionManager& clerk = Clerk();
  // The rooms are out of the clerk's reach, but a booking still meets them.
  EXPECT_NE(SqlError(clerk, u"SELECT * FROM Rooms", u"Front"), 0);
  ASSERT_EQ(SqlError(clerk, u"INSERT INTO Bookings VALUES (1, 101)", u"Front"), 0) << LastError;
  EXPECT_EQ(SqlError(clerk, u"INSERT INTO Bookings VALUES (2, 999)", u"Front"), 1004) << LastError;
  ASSERT_EQ(SqlError(clerk, u"UPDATE Bookings SET Room = 102 WHERE ID = 1", u"Front"), 0) << LastError;
  EXPECT_EQ(Rows(*Admin, u"SELECT ID, Room FROM Bookings"), (std::vector<std::string>{"1|102"}));
  // Acting as System for the check left the clerk's own rights as they were.
  EXPECT_NE(SqlError(clerk, u"SELECT * FROM Rooms", u"Front"), 0);
  EXPECT_NE(SqlError(clerk, u"DELETE FROM Rooms", u"Front"), 0);
  EXPECT_EQ(Rows(*Admin, u"SELECT Number FROM Rooms"), (std::vector<std::string>{"101", "102"}));
  ASSERT_NE(clerk.CurrentUser(), nullptr);
  EXPECT_EQ(Utf16ToUtf8(clerk.CurrentUser()->Name()), "Clerk");
}

TEST_F(SessionRightsTest, ARowThatOtherTablesReferToIsCheckedAgainstTablesTheUserHasNoRightOn) {
  Sql(*Admin, u"INSERT INTO Bookings VALUES (1, 101)", u"Front");
  Sql(*Admin, u"GRANT SELECT, DELETE ON TABLE Rooms TO Clerk", u"Front");
  TCVNLocalSessionManager& clerk = Clerk();
  EXPECT_EQ(SqlError(clerk, u"DELETE FROM Rooms WHERE Number = 101", u"Front"), 1004) << LastError;
  ASSERT_EQ(SqlError(clerk, u"DELETE FROM Rooms WHERE Number = 102", u"Front"), 0) << LastError;
  EXPECT_EQ(Rows(*Admin, u"SELECT Number FROM Rooms"), (std::vector<std::string>{"101"}));
  EXPECT_NE(SqlError(clerk, u"SELECT * FROM Bookings", u"Front"), 0);
}

// A table, view or function one user makes is read, written or run by any
// other through the public role; dropping it takes Drop on the database,
// which that role does not hold.
TEST_F(SessionRightsTest, ANewObjectIsOpenToEveryUserButNotToDrop) {
  Sql(*Admin, u"CREATE TABLE Guests (ID INTEGER NOT NULL, Name VARCHAR(40), PRIMARY KEY (ID))", u"Front");
  Sql(*Admin, u"CREATE VIEW GuestNames AS SELECT Name FROM Guests", u"Front");
  Sql(*Admin, u"CREATE FUNCTION Thrice (IN A INTEGER) RETURNS INTEGER BEGIN RETURN A * 3; END", u"Front");
  TCVNLocalSessionManager& clerk = Clerk();
  ASSERT_EQ(SqlError(clerk, u"INSERT INTO Guests VALUES (1, 'Ames'), (2, 'Bell')", u"Front"), 0) << LastError;
  ASSERT_EQ(SqlError(clerk, u"UPDATE Guests SET Name = 'Cole' WHERE ID = 2", u"Front"), 0) << LastError;
  ASSERT_EQ(SqlError(clerk, u"DELETE FROM Guests WHERE ID = 1", u"Front"), 0) << LastError;
  EXPECT_EQ(Rows(clerk, u"SELECT ID, Name, Thrice(ID) FROM Guests"), (std::vector<std::string>{"2|Cole|6"}));
  EXPECT_EQ(Rows(clerk, u"SELECT Name FROM GuestNames"), (std::vector<std::string>{"Cole"}));
  EXPECT_NE(SqlError(clerk, u"DROP VIEW GuestNames", u"Front"), 0);
  EXPECT_NE(SqlError(clerk, u"DROP FUNCTION Thrice", u"Front"), 0);
  EXPECT_EQ(SqlError(clerk, u"DROP TABLE Guests", u"Front"), 503);
  EXPECT_NE(LastError.find("DROP TABLE"), std::string::npos) << LastError;
  EXPECT_EQ(Rows(*Admin, u"SELECT Name FROM Guests"), (std::vector<std::string>{"Cole"}));
}

// Files of the update extension or the ".Tmp" of a file being written in the
// engine's temporary folder (the session's temporary store).
std::vector<std::string> UpdateFilesIn(const std::u16string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(Utf16ToUtf8(folder))) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".CVNUpd" || extension == ".Tmp") files.push_back(entry.path().filename().string());
  }
  return files;
}

TEST_F(SessionRightsTest, ATableFromPublishedUpdatesListsTheirRecordsAndLeavesNoFile) {
  Sql(*Admin, u"PUBLISH DATABASE Front");
  Sql(*Admin, u"INSERT INTO Rooms VALUES (103, 3)", u"Front");
  Sql(*Admin, u"UPDATE Rooms SET Beds = 4 WHERE Number = 101", u"Front");
  Sql(*Admin, u"INSERT INTO Bookings VALUES (1, 103)", u"Front");
  ASSERT_EQ(SqlError(*Admin, u"CREATE TABLE RoomChanges FROM PUBLISHED UPDATES TABLES Rooms", u"Front"), 0)
      << LastError;
  EXPECT_EQ(Rows(*Admin, u"SELECT TableName, UpdateType FROM RoomChanges"),
            (std::vector<std::string>{"Rooms|Insert", "Rooms|Update"}));
  // Every table in the order the changes were made; the records stay.
  ASSERT_EQ(SqlError(*Admin, u"CREATE TABLE AllChanges FROM PUBLISHED UPDATES", u"Front"), 0) << LastError;
  EXPECT_EQ(Rows(*Admin, u"SELECT TableName, UpdateType FROM AllChanges"),
            (std::vector<std::string>{"Rooms|Insert", "Rooms|Update", "Bookings|Insert"}));
  const std::vector<std::string> stamps = Rows(*Admin, u"SELECT UpdateTimeStamp FROM AllChanges");
  ASSERT_EQ(stamps.size(), 3u);
  EXPECT_NE(stamps[0], "NULL");
  EXPECT_TRUE(UpdateFilesIn(Engine.TempFolder()).empty());
  ASSERT_NE(Admin->CurrentUser(), nullptr);
  EXPECT_EQ(Utf16ToUtf8(Admin->CurrentUser()->Name()), "Administrator");

  // The same records from an update file in a store of the user's.
  Sql(*Admin, u"CREATE STORE Exchange AS LOCAL PATH '" + Folder.Path("exchange") + u"'");
  Sql(*Admin, u"SAVE UPDATES FOR DATABASE Front AS \"Desk\" TO STORE Exchange");
  Sql(*Admin, u"CREATE TABLE Saved FROM UPDATES \"Desk\" IN STORE Exchange", u"Front");
  EXPECT_EQ(Rows(*Admin, u"SELECT TableName, UpdateType FROM Saved"),
            (std::vector<std::string>{"Rooms|Insert", "Rooms|Update", "Bookings|Insert"}));
  EXPECT_NE(SqlError(*Admin, u"CREATE TABLE Lost FROM UPDATES \"Missing\" IN STORE Exchange", u"Front"), 0);
  EXPECT_NE(SqlError(*Admin, u"SELECT * FROM Lost", u"Front"), 0);

  // A table that records nothing fails the statement: no table, no file,
  // and the session acts for its user again.
  Sql(*Admin, u"UNPUBLISH DATABASE Front TABLES Bookings");
  EXPECT_NE(SqlError(*Admin, u"CREATE TABLE Broken FROM PUBLISHED UPDATES TABLES Rooms, Bookings", u"Front"),
            0);
  EXPECT_NE(SqlError(*Admin, u"SELECT * FROM Broken", u"Front"), 0);
  EXPECT_TRUE(UpdateFilesIn(Engine.TempFolder()).empty());
  EXPECT_EQ(Utf16ToUtf8(Admin->CurrentUser()->Name()), "Administrator");
}

TEST_F(SessionRightsTest, PublishedUpdatesAreListedOnlyFromTablesTheUserMayRead) {
  Sql(*Admin, u"PUBLISH DATABASE Front");
  Sql(*Admin, u"INSERT INTO Rooms VALUES (103, 3)", u"Front");
  Sql(*Admin, u"INSERT INTO Bookings VALUES (1, 103)", u"Front");
  Sql(*Admin, u"GRANT CREATE ON DATABASE Front TO Clerk");
  Sql(*Admin, u"GRANT SELECT ON TABLE Bookings TO Clerk", u"Front");
  TCVNLocalSessionManager& clerk = Clerk();
  // The records of Rooms would show its rows: neither by name nor as part of
  // every table.
  EXPECT_NE(SqlError(clerk, u"CREATE TABLE Peek FROM PUBLISHED UPDATES TABLES Rooms", u"Front"), 0);
  EXPECT_EQ(SqlError(clerk, u"CREATE TABLE Peek FROM PUBLISHED UPDATES", u"Front"), 503) << LastError;
  EXPECT_NE(SqlError(*Admin, u"SELECT * FROM Peek", u"Front"), 0);
  ASSERT_EQ(SqlError(clerk, u"CREATE TABLE Mine FROM PUBLISHED UPDATES TABLES Bookings", u"Front"), 0)
      << LastError;
  EXPECT_EQ(Rows(clerk, u"SELECT TableName, UpdateType FROM Mine"),
            (std::vector<std::string>{"Bookings|Insert"}));
  EXPECT_EQ(Utf16ToUtf8(clerk.CurrentUser()->Name()), "Clerk");
  EXPECT_TRUE(UpdateFilesIn(Engine.TempFolder()).empty());
}

// A statement the clerk prepared once and runs again: what it read or
// changed at the first run stays open for the next, and each kind of kept
// source is one case.
struct TKeptRightsCase {
  const char* Name;
  const char16_t* Statement;
  // Run by the administrator (on Database, else on the configuration)
  // between the clerk's runs.
  const char16_t* Revoke;
  const char16_t* Grant;
  const char16_t* Database;
  // What the kept statement's run after the REVOKE raises, and what the
  // same text prepared afresh and run raises then: 700 where the compile
  // meets the refusal, wrapping it.
  int32_t Refusal;
  int32_t Fresh;
  // Statement names a procedure, prepared as a call.
  bool Call = false;
};

// The cases of a statement kept from run to run, over files the engine
// shares with other processes or over files it owns.
class SessionKeptRightsTest : public SessionRightsTest {
 protected:
  // With buffered file I/O the process owns its files: a run's catch-up
  // with the catalog and the configuration is then a compare while no
  // manager of the process wrote or loaded one.
  void UseBufferedFiles() {
    FClerk = nullptr;
    Admin = nullptr;
    Sessions.clear();
    Engine.Close();
    Engine.Settings().SetBufferedFileIO(true);
    Engine.Settings().BufferedFileIOSettings().Add(u"*", 4, 1, 120, false);
    Engine.Open();
    Admin = &NewSession(u"Administrator", u"KTWStandby");
  }
  void RunCases();
};

// The clerk's statement follows the rights taken and given between its
// runs by another session: the run after a REVOKE is refused and changes
// nothing; the run after a GRANT goes through and answers as the first did.
// Rates is closed to the public role; the clerk holds his rights on it
// himself, or through a role for Notes. The view is the keeper's, who alone holds Select on Rates for
// it: the clerk reads the view with his own right on the view (the public
// role's) and the view reads Rates with the keeper's. The procedure runs
// with its owner's rights, the clerk's own being only to execute it.
void SessionKeptRightsTest::RunCases() {
  Sql(*Admin, u"CREATE TABLE Rates (Room INTEGER NOT NULL, Amount INTEGER, PRIMARY KEY (Room))", u"Front");
  Sql(*Admin, u"INSERT INTO Rates VALUES (101, 10), (102, 20)", u"Front");
  Sql(*Admin, u"CREATE TABLE Stays (Guest VARCHAR(20), Room INTEGER)", u"Front");
  Sql(*Admin, u"INSERT INTO Stays VALUES ('Ames', 101), ('Bell', 102)", u"Front");
  Sql(*Admin, u"REVOKE ALL PRIVILEGES ON TABLE Rates FROM Public", u"Front");
  Sql(*Admin, u"GRANT SELECT, UPDATE ON TABLE Rates TO Clerk", u"Front");
  Sql(*Admin, u"CREATE USER Keeper PASSWORD 'Day-Shift 3'");
  Sql(*Admin, u"GRANT CREATE ON DATABASE Front TO Keeper");
  Sql(*Admin, u"GRANT SELECT ON TABLE Rates TO Keeper", u"Front");
  Sql(NewSession(u"Keeper", u"Day-Shift 3"), u"CREATE VIEW RateList AS SELECT Room, Amount FROM Rates",
      u"Front");
  Sql(*Admin, u"CREATE DATABASE Payroll PATH '" + Folder.Path("payroll") + u"'");
  Sql(*Admin, u"CREATE TABLE Wages (Name VARCHAR(40), Amount INTEGER)", u"Payroll");
  Sql(*Admin, u"INSERT INTO Wages VALUES ('Clerk', 10)", u"Payroll");
  Sql(*Admin, u"REVOKE ALL PRIVILEGES ON TABLE Wages FROM Public", u"Payroll");
  Sql(*Admin, u"GRANT SELECT ON TABLE Wages TO Clerk", u"Payroll");
  Sql(*Admin, u"CREATE TABLE Notes (Note VARCHAR(40))", u"Front");
  Sql(*Admin, u"INSERT INTO Notes VALUES ('Late check-out in 101')", u"Front");
  Sql(*Admin, u"REVOKE ALL PRIVILEGES ON TABLE Notes FROM Public", u"Front");
  Sql(*Admin, u"CREATE ROLE Desk");
  Sql(*Admin, u"GRANT SELECT ON TABLE Notes TO Desk", u"Front");
  Sql(*Admin, u"GRANT Desk TO Clerk");
  Sql(*Admin,
      u"CREATE PROCEDURE RaiseRate () BEGIN "
      u"EXECUTE IMMEDIATE 'UPDATE Rates SET Amount = Amount + 100 WHERE Room = 102'; END",
      u"Front");
  Sql(*Admin, u"REVOKE EXECUTE ON PROCEDURE RaiseRate FROM Public", u"Front");
  Sql(*Admin, u"GRANT EXECUTE ON PROCEDURE RaiseRate TO Clerk", u"Front");
  const TKeptRightsCase cases[] = {
      {"a prepared UPDATE", u"UPDATE Rates SET Amount = Amount + 1 WHERE Room = 101",
       u"REVOKE UPDATE ON TABLE Rates FROM Clerk", u"GRANT UPDATE ON TABLE Rates TO Clerk", u"Front", 503,
       503},
      {"a prepared SELECT", u"SELECT Amount FROM Rates WHERE Room = 102",
       u"REVOKE SELECT ON TABLE Rates FROM Clerk", u"GRANT SELECT ON TABLE Rates TO Clerk", u"Front", 401,
       700},
      // RAND() builds the join again at every run, over the tables it keeps open.
      {"the inner table of a join",
       u"SELECT s.Guest, r.Amount FROM Stays s INNER JOIN Rates r ON r.Room = s.Room WHERE RAND() >= 0 "
       u"ORDER BY s.Guest",
       u"REVOKE SELECT ON TABLE Rates FROM Clerk", u"GRANT SELECT ON TABLE Rates TO Clerk", u"Front", 401,
       700},
      {"the sub-query of a DELETE",
       u"DELETE FROM Stays WHERE Room IN (SELECT Room FROM Rates WHERE Amount > 100)",
       u"REVOKE SELECT ON TABLE Rates FROM Clerk", u"GRANT SELECT ON TABLE Rates TO Clerk", u"Front", 401,
       700},
      {"a stored result", u"SELECT Amount, COUNT(*) FROM Rates GROUP BY Amount ORDER BY Amount",
       u"REVOKE SELECT ON TABLE Rates FROM Clerk", u"GRANT SELECT ON TABLE Rates TO Clerk", u"Front", 401,
       700},
      {"the table beneath a view", u"SELECT Amount FROM RateList WHERE Room = 102",
       u"REVOKE SELECT ON TABLE Rates FROM Keeper", u"GRANT SELECT ON TABLE Rates TO Keeper", u"Front", 401,
       401},
      {"a table of another database", u"SELECT Amount FROM Payroll.Wages WHERE Name = 'Clerk'",
       u"REVOKE SELECT ON TABLE Wages FROM Clerk", u"GRANT SELECT ON TABLE Wages TO Clerk", u"Payroll", 401,
       700},
      // The role is granted in the configuration, not in the catalog.
      {"a right held through a role", u"SELECT Note FROM Notes", u"REVOKE Desk FROM Clerk",
       u"GRANT Desk TO Clerk", u"", 401, 700},
      // Last: the call changes the rate the cases above read.
      {"a prepared call", u"RaiseRate", u"REVOKE EXECUTE ON PROCEDURE RaiseRate FROM Clerk",
       u"GRANT EXECUTE ON PROCEDURE RaiseRate TO Clerk", u"Front", 503, 503, true},
  };
  TCVNLocalSessionManager& clerk = Clerk();
  TCVNDatabaseManager* front = clerk.OpenDatabase(u"Front", ltShared);
  for (const TKeptRightsCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCVNStatementManager* statement = c.Call ? nullptr : front->PrepareStatement(c.Statement);
    TCVNProcedureManager* call = c.Call ? front->PrepareProcedure(c.Statement) : nullptr;
    // The rows of a run, or the rows it changed.
    const auto run = [&] {
      if (call != nullptr) return TakeRows(*front, call->Execute());
      std::vector<std::string> rows = TakeRows(*front, statement->Execute());
      if (rows.empty()) rows.push_back(std::to_string(statement->GetAffectedRowCount()));
      return rows;
    };
    std::vector<std::string> first;
    ASSERT_EQ(SqlError([&] { first = run(); }), 0) << LastError;
    // Twice: a second run reuses what the first one opened.
    ASSERT_EQ(SqlError([&] { EXPECT_EQ(run(), first); }), 0) << LastError;
    Sql(*Admin, c.Revoke, c.Database);
    EXPECT_EQ(SqlError([&] { run(); }), c.Refusal) << LastError;
    EXPECT_EQ(SqlError([&] { run(); }), c.Refusal) << LastError;
    // The same text prepared afresh is refused alike (wrapped in 700 where
    // its compile meets the refusal).
    if (c.Call) {
      EXPECT_EQ(SqlError([&] {
                  TCVNProcedureManager* again = front->PrepareProcedure(c.Statement);
                  front->FreeProcedureManager(again);
                }),
                c.Fresh)
          << LastError;
    } else {
      EXPECT_EQ(SqlError(clerk, c.Statement, u"Front"), c.Fresh) << LastError;
    }
    Sql(*Admin, c.Grant, c.Database);
    EXPECT_EQ(SqlError([&] { EXPECT_EQ(run(), first); }), 0) << LastError;
    if (call != nullptr) {
      front->FreeProcedureManager(call);
    } else {
      front->FreeStatementManager(statement);
    }
  }
  clerk.CloseDatabase(front);
  // The UPDATE ran three times out of five, and so did the call.
  EXPECT_EQ(Rows(*Admin, u"SELECT Amount FROM Rates ORDER BY Room"), (std::vector<std::string>{"13", "320"}));
}

TEST_F(SessionKeptRightsTest, AKeptStatementFollowsTheRightsTakenAndGivenBetweenItsRuns) { RunCases(); }

TEST_F(SessionKeptRightsTest, AKeptStatementFollowsTheRightsOverFilesTheProcessOwns) {
  UseBufferedFiles();
  RunCases();
}

}  // namespace
}  // namespace cvn::test
