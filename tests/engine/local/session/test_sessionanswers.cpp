// Answers of queries and statements run as SQL through a local session over
// a real database: predicates, comparisons, aggregates, system functions,
// the execution plan, the information tables and trigger firing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/catalog/jobs/cvnjob.h"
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

using TRows = std::vector<std::string>;

struct TQueryCase {
  const char16_t* Query;
  TRows Expected;
};

// An engine with the database "Front" and the administrator's session.
class SessionAnswersTest : public ::testing::Test {
 protected:
  SessionAnswersTest() {
    Engine.Settings().SetConfigPath(Folder.Path("engine/config"));
    Engine.Settings().SetTempTablesPath(Folder.Path());
    Engine.Open();
    Admin = &NewSession(u"Administrator", u"KTWStandby");
    Sql(*Admin, u"CREATE DATABASE Front PATH '" + Folder.Path("front") + u"'");
  }
  ~SessionAnswersTest() override {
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

  // The engine error code of the statement (0: it ran), its text in LastError.
  int32_t SqlError(TCVNLocalSessionManager& session, std::u16string_view text,
                   std::u16string_view database = u"Front") {
    try {
      Sql(session, text, database);
    } catch (const ECVNException& error) {
      LastError = Utf16ToUtf8(error.ErrorMsg());
      return error.ErrorCode();
    }
    return 0;
  }
  // The rows of the query, each its visible columns as text joined by "|"
  // (database empty: the session's configuration database).
  static TRows Rows(TCVNLocalSessionManager& session, std::u16string_view query,
                    std::u16string_view database = u"Front") {
    TCVNDatabaseManager* manager =
        database.empty() ? session.ConfigDatabaseManager() : session.OpenDatabase(database, 1);
    TCVNStatementManager* statement = manager->PrepareStatement(query);
    TRows rows;
    if (TCVNCursor* cursor = statement->Execute()) {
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
      manager->Cursors().RemoveObject(cursor, false);
      delete cursor;
    }
    manager->FreeStatementManager(statement);
    if (!database.empty()) session.CloseDatabase(manager);
    return rows;
  }

  // Each query of the cases answers the rows it expects (note: what the
  // failures name besides the query).
  void ExpectRows(const std::vector<TQueryCase>& cases, const std::string& note = {}) {
    for (const TQueryCase& test : cases)
      EXPECT_EQ(Rows(*Admin, test.Query), test.Expected) << note << Utf16ToUtf8(test.Query);
  }

  TTempFolder Folder;
  TCVNRoutineParser Parser;
  TCVNSQLValidater Validater;
  TCVNSQLTextBuilder Builder;
  TCVNEngineManager Engine;
  TCVNLocalDatabaseDriver Driver;
  std::vector<std::unique_ptr<TCVNLocalSessionManager>> Sessions;
  TCVNLocalSessionManager* Admin = nullptr;
  std::string LastError;
};

// A scalar sub-query on the left of IN or NOT IN is its value, as on the
// left of a comparison.
TEST_F(SessionAnswersTest, AScalarSubQueryIsTheLeftOperandOfInAndNotIn) {
  Sql(*Admin, u"CREATE TABLE T (A INTEGER, B INTEGER)", u"Front");
  Sql(*Admin, u"INSERT INTO T VALUES (1, 10), (2, 20)", u"Front");
  const std::vector<TQueryCase> cases = {
      {u"SELECT A FROM T WHERE (SELECT MAX(x.B) FROM T x) = 20", {"1", "2"}},
      {u"SELECT A FROM T WHERE (SELECT MAX(x.B) FROM T x) IN (20, 30)", {"1", "2"}},
      {u"SELECT A FROM T WHERE (SELECT MAX(x.B) FROM T x) IN (10, 30)", {}},
      {u"SELECT A FROM T WHERE (SELECT MAX(x.B) FROM T x) NOT IN (10, 30)", {"1", "2"}},
      {u"SELECT A FROM T WHERE (SELECT MAX(x.B) FROM T x) NOT IN (20)", {}},
      {u"SELECT A FROM T WHERE (SELECT MAX(x.B) FROM T x) IN (SELECT y.B FROM T y)", {"1", "2"}},
      {u"SELECT A FROM T WHERE (SELECT MIN(x.B) FROM T x WHERE x.A = T.A) IN (20, 30)", {"2"}},
      {u"SELECT A FROM T WHERE (SELECT MIN(x.B) FROM T x WHERE x.A = T.A) NOT IN (20, 30)", {"1"}},
  };
  ExpectRows(cases);
  // As any scalar sub-query, it may give one row only.
  EXPECT_EQ(SqlError(*Admin, u"SELECT A FROM T WHERE (SELECT x.B FROM T x) IN (20, 30)"), 1011) << LastError;
}

// A Decimal compared with a Float (every decimal literal) compares at the
// Decimal's scale, the Float converted to it, on every path: the evaluator,
// IN lists, BETWEEN, and the index of the Decimal column.
TEST_F(SessionAnswersTest, ADecimalComparesWithAFloatAtItsOwnScale) {
  Sql(*Admin, u"CREATE TABLE Rates (ID INTEGER, D DECIMAL(10,2), PRIMARY KEY (ID))", u"Front");
  Sql(*Admin, u"INSERT INTO Rates VALUES (1, 0.10), (2, 0.30), (3, 1.25)", u"Front");
  Sql(*Admin, u"CREATE TABLE Prices (P FLOAT)", u"Front");
  Sql(*Admin, u"INSERT INTO Prices VALUES (0.1), (0.3)", u"Front");
  const std::vector<TQueryCase> cases = {
      {u"SELECT ID FROM Rates WHERE D = 0.10", {"1"}},
      {u"SELECT ID FROM Rates WHERE D < 0.1", {}},
      {u"SELECT ID FROM Rates WHERE D <= 0.1", {"1"}},
      {u"SELECT ID FROM Rates WHERE D > 0.1", {"2", "3"}},
      {u"SELECT ID FROM Rates WHERE D <> 0.3", {"1", "3"}},
      {u"SELECT ID FROM Rates WHERE D + 0 = 0.10", {"1"}},
      {u"SELECT ID FROM Rates WHERE D IN (0.10, 0.30)", {"1", "2"}},
      {u"SELECT ID FROM Rates WHERE D NOT IN (0.10, 0.30)", {"3"}},
      {u"SELECT ID FROM Rates WHERE D BETWEEN 0.1 AND 0.3", {"1", "2"}},
      {u"SELECT ID FROM Rates WHERE D NOT BETWEEN 0.1 AND 0.3", {"3"}},
      {u"SELECT ID FROM Rates WHERE CASE WHEN D = 0.1 THEN 1 ELSE 0 END = 1", {"1"}},
      {u"SELECT ID FROM Rates, Prices WHERE D = P", {"1", "2"}},
      {u"SELECT ID FROM Rates r JOIN Prices p ON r.D = p.P", {"1", "2"}},
  };
  ExpectRows(cases);
  // The same through an index on the Decimal column.
  Sql(*Admin, u"CREATE INDEX ByD ON Rates (D)", u"Front");
  ExpectRows(cases, "indexed: ");
}

// A CASE over columns of two tables of a join is a condition on the joined
// rows: it keeps the rows whose CASE value, shown as a select item, passes.
TEST_F(SessionAnswersTest, ACaseOverBothSidesOfAJoinFiltersAsItsValue) {
  Sql(*Admin, u"CREATE TABLE Stays (ID INTEGER, GID INTEGER, PRIMARY KEY (ID))", u"Front");
  Sql(*Admin, u"CREATE TABLE Guests (GID INTEGER, Vip INTEGER, PRIMARY KEY (GID))", u"Front");
  Sql(*Admin, u"INSERT INTO Stays VALUES (1, 1), (2, 2), (3, 3), (4, 1)", u"Front");
  Sql(*Admin, u"INSERT INTO Guests VALUES (1, 3), (2, 1), (3, 5)", u"Front");
  EXPECT_EQ(Rows(*Admin,
                 u"SELECT r.ID, CASE WHEN r.GID >= g.Vip THEN 1 ELSE 0 END FROM Stays r, Guests g "
                 u"WHERE r.GID = g.GID ORDER BY r.ID"),
            (TRows{"1|0", "2|1", "3|0", "4|0"}));
  const std::vector<TQueryCase> cases = {
      {u"SELECT r.ID FROM Stays r, Guests g WHERE r.GID = g.GID AND "
       u"CASE WHEN r.GID >= g.Vip THEN 1 ELSE 0 END = 0 ORDER BY r.ID",
       {"1", "3", "4"}},
      {u"SELECT r.ID FROM Stays r, Guests g WHERE r.GID = g.GID AND "
       u"CASE WHEN r.GID >= g.Vip THEN 1 ELSE 0 END = 1 ORDER BY r.ID",
       {"2"}},
      {u"SELECT r.ID FROM Stays r JOIN Guests g ON r.GID = g.GID WHERE "
       u"CASE WHEN r.GID >= g.Vip THEN 1 ELSE 0 END = 0 ORDER BY r.ID",
       {"1", "3", "4"}},
      {u"SELECT r.ID FROM Stays r JOIN Guests g ON r.GID = g.GID AND "
       u"CASE WHEN r.GID >= g.Vip THEN 1 ELSE 0 END = 0 ORDER BY r.ID",
       {"1", "3", "4"}},
      {u"SELECT r.ID FROM Stays r JOIN Guests g ON r.GID = g.GID WHERE "
       u"CASE WHEN g.Vip <= r.GID THEN 1 ELSE 0 END = 0 ORDER BY r.ID",
       {"1", "3", "4"}},
      {u"SELECT r.ID FROM Stays r JOIN Guests g ON r.GID = g.GID WHERE IF(r.GID >= g.Vip, 1, 0) = 0 "
       u"ORDER BY r.ID",
       {"1", "3", "4"}},
      // Without the equality: every pair whose CASE holds.
      {u"SELECT r.ID, g.GID FROM Stays r, Guests g WHERE CASE WHEN r.GID >= g.Vip THEN 1 ELSE 0 END = 1 "
       u"ORDER BY r.ID, g.GID",
       {"1|2", "2|2", "3|1", "3|2", "4|2"}},
      {u"SELECT r.ID, g.GID FROM Guests g, Stays r WHERE 1 = CASE WHEN r.GID >= g.Vip THEN 1 ELSE 0 END "
       u"ORDER BY r.ID, g.GID",
       {"1|2", "2|2", "3|1", "3|2", "4|2"}},
  };
  ExpectRows(cases);
}

// Aggregates over no rows: AVG has no value; over rows it truncates.
TEST_F(SessionAnswersTest, AggregatesOverNoRows) {
  Sql(*Admin, u"CREATE TABLE T (A INTEGER, F FLOAT, D DECIMAL(10,2))", u"Front");
  const std::vector<TQueryCase> cases = {
      {u"SELECT AVG(29) FROM T", {"NULL"}},
      {u"SELECT AVG(A) FROM T", {"NULL"}},
      {u"SELECT AVG(F) FROM T", {"NULL"}},
      {u"SELECT AVG(D) FROM T", {"NULL"}},
      {u"SELECT SUM(29) FROM T", {"NULL"}},
      {u"SELECT COUNT(29) FROM T", {"0"}},
      {u"SELECT COUNT(*), AVG(A), SUM(A) FROM T", {"0|NULL|NULL"}},
  };
  ExpectRows(cases);
  Sql(*Admin, u"INSERT INTO T VALUES (1, 1.5, 1.25), (2, 2.5, 2.50)", u"Front");
  const std::vector<TQueryCase> filled = {
      {u"SELECT AVG(29) FROM T", {"29"}},
      {u"SELECT AVG(A) FROM T", {"1"}},
      {u"SELECT AVG(F) FROM T", {"2"}},
      {u"SELECT AVG(A) FROM T WHERE A > 5", {"NULL"}},
  };
  ExpectRows(filled);
}

// The session's own answers in a query.
TEST_F(SessionAnswersTest, TheSystemFunctionsAnswerInAQuery) {
  EXPECT_EQ(Rows(*Admin, u"SELECT CURRENT_VERSION, CURRENT_USER, CURRENT_DATABASE"),
            (TRows{"2.31|Administrator|Front"}));
  Sql(*Admin, u"CREATE TABLE T (A INTEGER)", u"Front");
  Sql(*Admin, u"INSERT INTO T VALUES (1)", u"Front");
  EXPECT_EQ(
      Rows(*Admin, u"SELECT A, CURRENT_USER, CURRENT_DATABASE FROM T WHERE CURRENT_USER = 'Administrator'"),
      (TRows{"1|Administrator|Front"}));
}

// LIST(ORDERED) keeps every repeat.
TEST_F(SessionAnswersTest, AnOrderedListKeepsEveryRepeatedItem) {
  Sql(*Admin, u"CREATE TABLE T (G INTEGER, N VARCHAR(10))", u"Front");
  Sql(*Admin,
      u"INSERT INTO T VALUES (1, 'c'), (1, 'a'), (1, 'b'), (1, 'a'), (1, 'c'), (1, 'b'), (1, 'a'), "
      u"(1, 'd'), (1, 'c'), (2, 'b'), (2, 'b')",
      u"Front");
  const std::vector<TQueryCase> cases = {
      {u"SELECT LIST(ORDERED N) FROM T WHERE G = 1", {"a,a,a,b,b,c,c,c,d"}},
      {u"SELECT LIST(DISTINCT ORDERED N) FROM T WHERE G = 1", {"a,b,c,d"}},
      {u"SELECT G, LIST(ORDERED N) FROM T GROUP BY G", {"1|a,a,a,b,b,c,c,c,d", "2|b,b"}},
      {u"SELECT LIST(ORDERED N) FROM T WHERE G = 2 AND N = 'b' AND G > 1", {"b,b"}},
      {u"SELECT LIST(ORDERED N, ';') FROM T WHERE N = 'd'", {"d"}},
      {u"SELECT G, LIST(DISTINCT ORDERED N) FROM T GROUP BY G", {"1|a,b,c,d", "2|b"}},
  };
  ExpectRows(cases);
}

// A statement run through a session writes the plan it was asked for.
TEST_F(SessionAnswersTest, TheExecutionPlanIsWrittenForEveryKindOfStatement) {
  Sql(*Admin, u"CREATE TABLE T (A INTEGER, B INTEGER)", u"Front");
  Sql(*Admin, u"CREATE TABLE U (A INTEGER)", u"Front");
  Sql(*Admin, u"INSERT INTO T VALUES (1, 10), (2, 20)", u"Front");
  Sql(*Admin, u"INSERT INTO U VALUES (1)", u"Front");
  const char* query = "SQL Query (Executed by Corvane 2.31 Build 12)";
  const struct {
    const char16_t* Statement;
    std::vector<const char*> Lines;
  } cases[] = {
      {u"SELECT A FROM T WHERE B > 5",
       {query, "The result set was sensitive",
        "The following filter condition was applied to the T table:", "2 row(s) returned in"}},
      {u"SELECT T.A FROM T, U WHERE T.A = U.A",
       {query, "The result set was insensitive and read-only", "The driver table was the T table",
        "Total rows visited: ", "1 row(s) returned in"}},
      {u"SELECT COUNT(*) FROM T", {query, "The result set consisted of one row", "1 row(s) returned in"}},
      {u"INSERT INTO T VALUES (3, 30)",
       {"SQL Insert (Executed by Corvane 2.31 Build 12)", "T: 2 rows", "1 row(s) inserted in"}},
      {u"UPDATE T SET B = 31 WHERE A = 3",
       {"SQL Update (Executed by Corvane 2.31 Build 12)", "Filtering", "1 row(s) updated in"}},
      {u"DELETE FROM T WHERE A = 3",
       {"SQL Delete (Executed by Corvane 2.31 Build 12)", "1 row(s) deleted in"}},
  };
  TCVNDatabaseManager* manager = Admin->OpenDatabase(u"Front", 1);
  for (const auto& test : cases) {
    TCVNStatementManager* statement = manager->PrepareStatement(test.Statement);
    statement->SetWantExecutionPlan(true);
    if (TCVNCursor* cursor = statement->Execute()) {
      manager->Cursors().RemoveObject(cursor, false);
      delete cursor;
    }
    const std::string plan = Utf16ToUtf8(statement->ExecutionPlan());
    for (const char* line : test.Lines)
      EXPECT_NE(plan.find(line), std::string::npos) << Utf16ToUtf8(test.Statement) << ": " << line << "\n"
                                                    << plan;
    manager->FreeStatementManager(statement);
  }
  // Without the wish there is no plan.
  TCVNStatementManager* statement = manager->PrepareStatement(u"DELETE FROM T WHERE A = 9");
  statement->Execute();
  EXPECT_EQ(statement->ExecutionPlan(), u"");
  manager->FreeStatementManager(statement);
  Admin->CloseDatabase(manager);
}

// The tables of the schema Information answer a SELECT as they answer an
// open of the table.
TEST_F(SessionAnswersTest, TheInformationTablesAnswerASelect) {
  Sql(*Admin, u"CREATE TABLE Rooms (Number INTEGER, PRIMARY KEY (Number))", u"Front");
  Sql(*Admin, u"CREATE VIEW Beds AS SELECT Number FROM Rooms", u"Front");
  EXPECT_EQ(Rows(*Admin, u"SELECT Name FROM Information.Tables"), (TRows{"Rooms"}));
  EXPECT_EQ(Rows(*Admin, u"SELECT Name FROM Information.Views"), (TRows{"Beds"}));
  EXPECT_EQ(Rows(*Admin,
                 u"SELECT t.Name, c.Name FROM Information.Tables t, Information.TableColumns c "
                 u"WHERE c.TableName = t.Name"),
            (TRows{"Rooms|Number"}));
  // A view over an information table.
  Sql(*Admin, u"CREATE VIEW TableNames AS SELECT Name FROM Information.Tables", u"Front");
  EXPECT_EQ(Rows(*Admin, u"SELECT Name FROM TableNames"), (TRows{"Rooms"}));
}

// The configuration's tables of one session follow what another session or
// a job's run changed, and its rights follow another session's REVOKE.
TEST_F(SessionAnswersTest, TheConfigurationTablesFollowOtherSessionsChanges) {
  TCVNLocalSessionManager& other = NewSession(u"Administrator", u"KTWStandby");
  EXPECT_EQ(Rows(*Admin, u"SELECT Name FROM Users", u""), (TRows{"System", "Administrator"}));
  EXPECT_EQ(Rows(*Admin, u"SELECT Name FROM Databases", u""), (TRows{"Front"}));
  Sql(other, u"CREATE USER Clerk PASSWORD 'Night-Shift 7'");
  Sql(other, u"CREATE DATABASE Back PATH '" + Folder.Path("back") + u"'");
  EXPECT_EQ(Rows(*Admin, u"SELECT Name FROM Users", u""), (TRows{"System", "Administrator", "Clerk"}));
  EXPECT_EQ(Rows(*Admin, u"SELECT Name FROM Databases", u""), (TRows{"Front", "Back"}));

  Sql(other,
      u"CREATE JOB Audit RUN AS Administrator FROM DATE '2024-01-01' TO DATE '2099-12-31' DAILY BETWEEN "
      u"TIME '01:00' AND TIME '03:00' BEGIN DECLARE n INTEGER; SET n = 1; END");
  EXPECT_EQ(Rows(*Admin, u"SELECT Name, LastRun FROM Jobs", u""), (TRows{"Audit|NULL"}));
  TCVNJob* job = other.PrepareJob(u"Audit");
  ASSERT_NE(job, nullptr);
  other.ExecuteJob(*job);
  ASSERT_GT(job->LastRun(), 0);
  const TRows jobs = Rows(*Admin, u"SELECT Name, LastRun FROM Jobs", u"");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_NE(jobs[0], "Audit|NULL");

  // The clerk's rights follow the grants and revokes of another session at
  // once: on a table (the database's catalog) and on the database (the
  // configuration).
  Sql(*Admin, u"CREATE TABLE Rooms (Number INTEGER)", u"Front");
  Sql(*Admin, u"CREATE TABLE Spare1 (Number INTEGER)", u"Front");
  Sql(*Admin, u"CREATE TABLE Spare2 (Number INTEGER)", u"Front");
  Sql(*Admin, u"REVOKE ALL PRIVILEGES ON TABLE Rooms FROM Public", u"Front");
  Sql(*Admin, u"GRANT SELECT ON TABLE Rooms TO Clerk", u"Front");
  TCVNLocalSessionManager& clerk = NewSession(u"Clerk", u"Night-Shift 7");
  EXPECT_EQ(SqlError(clerk, u"SELECT * FROM Rooms"), 0) << LastError;
  Sql(other, u"REVOKE SELECT ON TABLE Rooms FROM Clerk", u"Front");
  EXPECT_NE(SqlError(clerk, u"SELECT * FROM Rooms"), 0);
  Sql(other, u"GRANT SELECT ON TABLE Rooms TO Clerk", u"Front");
  EXPECT_EQ(SqlError(clerk, u"SELECT * FROM Rooms"), 0) << LastError;
  EXPECT_EQ(SqlError(clerk, u"DROP TABLE Spare1"), 503);
  Sql(other, u"GRANT DROP ON DATABASE Front TO Clerk");
  EXPECT_EQ(SqlError(clerk, u"DROP TABLE Spare1"), 0) << LastError;
  Sql(other, u"REVOKE DROP ON DATABASE Front FROM Clerk");
  EXPECT_EQ(SqlError(clerk, u"DROP TABLE Spare2"), 503);
}

// Trigger firing on an UPDATE that assigns a column the value it holds: the
// assignment marks the column modified, so a BEFORE UPDATE trigger without
// a column list fires; one with UPDATE OF that column fires only when its
// value really changes.
TEST_F(SessionAnswersTest, AnUpdateToTheSameValueFiresOnlyTriggersWithoutAColumnList) {
  Sql(*Admin, u"CREATE TABLE Rooms (Number INTEGER, Rate INTEGER, Other INTEGER)", u"Front");
  Sql(*Admin, u"CREATE TABLE Fired (Name VARCHAR(20))", u"Front");
  Sql(*Admin, u"INSERT INTO Rooms VALUES (1, 100, 0)", u"Front");
  Sql(*Admin,
      u"CREATE TRIGGER AnyChange BEFORE UPDATE ON Rooms BEGIN EXECUTE IMMEDIATE 'INSERT INTO Fired VALUES "
      u"(''any'')'; END",
      u"Front");
  Sql(*Admin,
      u"CREATE TRIGGER RateChange BEFORE UPDATE OF Rate ON Rooms BEGIN EXECUTE IMMEDIATE 'INSERT INTO Fired "
      u"VALUES (''rate'')'; END",
      u"Front");
  Sql(*Admin,
      u"CREATE TRIGGER RateChanged AFTER UPDATE OF Rate ON Rooms BEGIN EXECUTE IMMEDIATE 'INSERT INTO Fired "
      u"VALUES (''after'')'; END",
      u"Front");
  const struct {
    const char16_t* Update;
    TRows Fired;
  } cases[] = {
      {u"UPDATE Rooms SET Rate = 100", {"any"}},
      {u"UPDATE Rooms SET Rate = Rate", {"any"}},
      {u"UPDATE Rooms SET Other = 5", {"any"}},
      {u"UPDATE Rooms SET Rate = 120", {"any", "rate", "after"}},
      {u"UPDATE Rooms SET Rate = 120, Other = 6", {"any"}},
      {u"UPDATE Rooms SET Rate = 100 WHERE Number = 2", {}},
  };
  for (const auto& test : cases) {
    Sql(*Admin, u"DELETE FROM Fired", u"Front");
    Sql(*Admin, test.Update, u"Front");
    EXPECT_EQ(Rows(*Admin, u"SELECT Name FROM Fired"), test.Fired) << Utf16ToUtf8(test.Update);
  }
}

// A result past its type's range names the value the computation arrived
// at, not the value its result held before.
TEST_F(SessionAnswersTest, AnOverflowNamesTheValueItArrivedAt) {
  Sql(*Admin, u"CREATE TABLE Counts (Small INTEGER, Big BIGINT, Amount DECIMAL(19,4))", u"Front");
  Sql(*Admin, u"INSERT INTO Counts VALUES (2147483647, 9223372036854775807, 900000000000000)", u"Front");
  const struct {
    const char16_t* Update;
    const char* Value;
  } cases[] = {
      {u"UPDATE Counts SET Small = Small + 1", "The value 2147483648 is out of the range"},
      {u"UPDATE Counts SET Big = Big * 2", "The value 18446744073709551614 is out of the range"},
      {u"UPDATE Counts SET Big = -Big - 2", "The value -9223372036854775809 is out of the range"},
      {u"UPDATE Counts SET Amount = Amount + Amount", "The value 1800000000000000 is out of the range"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(SqlError(*Admin, test.Update), 1011) << Utf16ToUtf8(test.Update);
    EXPECT_NE(LastError.find(test.Value), std::string::npos) << LastError;
  }
}

// The Information schema's tables are the system's: IMPORT TABLE refuses
// them as every other change (the system-object error).
TEST_F(SessionAnswersTest, ImportRefusesAnInformationTable) {
  const std::string folder = Folder.NativePath("store");
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/tables.csv") << "\"Rooms\"\r\n";
  Sql(*Admin, u"CREATE STORE Files AS LOCAL PATH '" + Folder.Path("store") + u"'");
  EXPECT_EQ(SqlError(*Admin, u"IMPORT TABLE Information.Tables FROM \"tables.csv\" IN STORE Files"), 200)
      << LastError;
  EXPECT_EQ(Rows(*Admin, u"SELECT Name FROM Information.Tables"), TRows{});
}

// Emptying a table through its cursor cuts the files at once, past what a
// rollback gives back: as EMPTY TABLE, it is refused inside a transaction.
TEST_F(SessionAnswersTest, ACursorDoesNotEmptyItsTableInsideATransaction) {
  Sql(*Admin, u"CREATE TABLE Rooms (Number INTEGER, PRIMARY KEY (Number))", u"Front");
  Sql(*Admin, u"INSERT INTO Rooms VALUES (1), (2)", u"Front");
  TCVNDatabaseManager* front = Admin->OpenDatabase(u"Front", ltShared);
  front->StartTransaction({}, -1);
  TCVNCursor* rooms = front->OpenTable(u"", u"Rooms", false, false);
  int32_t code = 0;
  try {
    rooms->Empty(false);
  } catch (const ECVNException& error) {
    code = error.ErrorCode();
  }
  EXPECT_EQ(code, 404);
  front->Cursors().RemoveObject(rooms, false);
  delete rooms;
  front->Rollback();
  Admin->CloseDatabase(front);
  EXPECT_EQ(Rows(*Admin, u"SELECT Number FROM Rooms"), (TRows{"1", "2"}));
}

}  // namespace
}  // namespace cvn::test
