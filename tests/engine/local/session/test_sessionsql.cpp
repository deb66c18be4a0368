// SQL run through a local session on a database of its engine: queries over
// wide select lists, cursors declared for a declared statement, table
// rebuilds beside tables whose names look like their working files, and
// tables named with the database they belong to.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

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

// An engine with the database "Front" and the administrator's session; the
// engine can be closed and opened again over the same folder.
class SessionSqlTest : public ::testing::Test {
 protected:
  SessionSqlTest() {
    OpenEngine();
    Sql(*Admin, u"CREATE DATABASE Front PATH '" + Folder.Path("front") + u"'");
  }
  ~SessionSqlTest() override { CloseEngine(); }

  void OpenEngine() {
    Engine = std::make_unique<TCVNEngineManager>();
    Engine->Settings().SetConfigPath(Folder.Path("engine/config"));
    Engine->Settings().SetTempTablesPath(Folder.Path());
    Engine->Open();
    Admin = &NewSession(u"Administrator", u"KTWStandby");
  }
  void CloseEngine() {
    Sessions.clear();  // before the engine: the engine's close would free them
    Engine.reset();
    Admin = nullptr;
  }

  TCVNLocalSessionManager& NewSession(std::u16string_view user, std::u16string_view password) {
    Sessions.push_back(std::make_unique<TCVNLocalSessionManager>(*Engine, false, true, Driver));
    TCVNLocalSessionManager& session = *Sessions.back();
    session.Open(u"lodgewise", u"Desk", u"");
    session.Config().SetParser(&Parser);
    session.Config().SetValidater(&Validater);
    session.Config().SetBuilder(&Builder);
    session.Login(user, password);
    return session;
  }

  // The engine error code of the run (0: it ran), its text in LastError.
  template <typename TRun>
  int32_t ErrorOf(TRun run) {
    return test::ErrorOf(run, LastError);
  }

  // The rows of the cursor, each its visible columns as text joined by "|";
  // the cursor is freed.
  static std::vector<std::string> TakeRows(TCVNDatabaseManager& manager, TCVNCursor* cursor) {
    std::vector<std::string> rows;
    if (cursor == nullptr) return rows;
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
    return rows;
  }

  // The rows of the query on the database.
  std::vector<std::string> Rows(TCVNLocalSessionManager& session, std::u16string_view query,
                                std::u16string_view database = u"Front") {
    TCVNDatabaseManager* manager = session.OpenDatabase(database, 1);
    TCVNStatementManager* statement = nullptr;
    std::vector<std::string> rows;
    try {
      statement = manager->PrepareStatement(query);
      rows = TakeRows(*manager, statement->Execute());
    } catch (...) {
      if (statement != nullptr) manager->FreeStatementManager(statement);
      session.CloseDatabase(manager);
      throw;
    }
    manager->FreeStatementManager(statement);
    session.CloseDatabase(manager);
    return rows;
  }

  // The rows of the script's result cursor (none: no rows) on "Front".
  std::vector<std::string> RunScript(std::u16string_view text) {
    TCVNDatabaseManager* manager = Admin->OpenDatabase(u"Front", 1);
    TCVNScriptManager* script = nullptr;
    std::vector<std::string> rows;
    try {
      script = manager->PrepareScript(text);
      rows = TakeRows(*manager, script->Execute());
    } catch (...) {
      if (script != nullptr) manager->FreeScriptManager(script);
      Admin->CloseDatabase(manager);
      throw;
    }
    manager->FreeScriptManager(script);
    Admin->CloseDatabase(manager);
    return rows;
  }

  TTempFolder Folder;
  TCVNRoutineParser Parser;
  TCVNSQLValidater Validater;
  TCVNSQLTextBuilder Builder;
  std::unique_ptr<TCVNEngineManager> Engine;
  TCVNLocalDatabaseDriver Driver;
  std::vector<std::unique_ptr<TCVNLocalSessionManager>> Sessions;
  TCVNLocalSessionManager* Admin = nullptr;
  std::string LastError;
};

// A group is one result row however many aggregates the select list holds;
// the result index of a grouping covers its GROUP BY items, not the select
// list, which only DISTINCT compares whole.
TEST_F(SessionSqlTest, AGroupingOverAWideSelectListGivesOneRowPerGroup) {
  Sql(*Admin, u"CREATE TABLE T (K VARCHAR(10), V INTEGER)", u"Front");
  Sql(*Admin, u"INSERT INTO T VALUES ('a', 1), ('a', 2), ('a', 3), ('b', 4)", u"Front");
  for (int aggregates : {127, 128, 129, 200}) {
    SCOPED_TRACE(aggregates);
    std::u16string query = u"SELECT K";
    for (int i = 0; i < aggregates; ++i) query += u", SUM(V) AS D" + Utf8ToUtf16(std::to_string(i));
    query += u" FROM T GROUP BY K ORDER BY K";
    const std::vector<std::string> rows = Rows(*Admin, query);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].substr(0, 6), "a|6|6|");
    EXPECT_EQ(rows[1].substr(0, 6), "b|4|4|");
    EXPECT_EQ(rows[0].substr(rows[0].size() - 2), "|6");
  }
}

// Past 128 select items a row is a duplicate only when it equals a kept row
// in every column, also in the columns the distinct key leaves out.
TEST_F(SessionSqlTest, DistinctOverAWideSelectListComparesEveryColumn) {
  Sql(*Admin, u"CREATE TABLE T (K INTEGER, V INTEGER)", u"Front");
  Sql(*Admin, u"INSERT INTO T VALUES (1, 1), (1, 2), (1, 1), (2, 1)", u"Front");
  std::u16string query = u"SELECT DISTINCT K";
  for (int i = 0; i < 130; ++i) query += u", K AS C" + Utf8ToUtf16(std::to_string(i));
  query += u", V FROM T";
  std::vector<std::string> rows = Rows(*Admin, query);
  for (std::string& row : rows) row = row.substr(0, 2) + row.substr(row.size() - 2);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"1||1", "1||2", "2||1"}));
}

// A cursor declared for a statement its block declared before runs that
// statement: PREPARE names it and OPEN opens it, for a result cursor and
// for two cursors over one statement, each with its own sensitivity.
TEST_F(SessionSqlTest, ACursorForADeclaredStatementRunsThatStatement) {
  Sql(*Admin, u"CREATE TABLE Guests (ID INTEGER, Name VARCHAR(20))", u"Front");
  Sql(*Admin, u"INSERT INTO Guests VALUES (1, 'Ames'), (2, 'Bell')", u"Front");
  Sql(*Admin, u"CREATE TABLE Seen (Name VARCHAR(20), Live BOOLEAN)", u"Front");
  std::vector<std::string> rows;
  ASSERT_EQ(ErrorOf([&] {
              rows = RunScript(
                  u"SCRIPT\nBEGIN\n"
                  u"  DECLARE s STATEMENT;\n"
                  u"  DECLARE c CURSOR WITH RETURN FOR s;\n"
                  u"  PREPARE s FROM 'SELECT Name FROM Guests ORDER BY Name';\n"
                  u"  OPEN c;\n"
                  u"END");
            }),
            0)
      << LastError;
  EXPECT_EQ(rows, (std::vector<std::string>{"Ames", "Bell"}));
  ASSERT_EQ(ErrorOf([&] {
              RunScript(
                  u"SCRIPT\nBEGIN\n"
                  u"  DECLARE s, t STATEMENT;\n"
                  u"  DECLARE c CURSOR FOR s;\n"
                  u"  DECLARE d INSENSITIVE CURSOR FOR s;\n"
                  u"  DECLARE n VARCHAR(20);\n"
                  u"  DECLARE live BOOLEAN;\n"
                  u"  PREPARE s FROM 'SELECT Name FROM Guests';\n"
                  u"  PREPARE t FROM 'INSERT INTO Seen VALUES (?, ?)';\n"
                  u"  OPEN c;\n"
                  u"  FETCH LAST FROM c INTO n;\n"
                  u"  SET live = SENSITIVE(c);\n"
                  u"  EXECUTE t USING n, live;\n"
                  u"  CLOSE c;\n"
                  u"  OPEN d;\n"
                  u"  FETCH FIRST FROM d INTO n;\n"
                  u"  SET live = SENSITIVE(d);\n"
                  u"  EXECUTE t USING n, live;\n"
                  u"END");
            }),
            0)
      << LastError;
  EXPECT_EQ(Rows(*Admin, u"SELECT Name, Live FROM Seen ORDER BY Name"),
            (std::vector<std::string>{"Ames|FALSE", "Bell|TRUE"}));
}

// A rebuild writes its working files beside the table's under a name no
// table of the database has: a table called like them keeps its rows.
TEST_F(SessionSqlTest, ARebuildLeavesATableNamedLikeItsWorkingFilesAlone) {
  for (const char16_t* name : {u"T", u"T_Alter", u"T_Alter1", u"T_Optimize", u"T_Restore"}) {
    Sql(*Admin, u"CREATE TABLE \"" + std::u16string(name) + u"\" (ID INTEGER, Name VARCHAR(10))", u"Front");
    Sql(*Admin, u"INSERT INTO \"" + std::u16string(name) + u"\" VALUES (1, 'one'), (2, 'two')", u"Front");
  }
  ASSERT_EQ(ErrorOf([&] { Sql(*Admin, u"ALTER TABLE T ALTER COLUMN ID AS SMALLINT", u"Front"); }), 0)
      << LastError;
  ASSERT_EQ(ErrorOf([&] { Sql(*Admin, u"OPTIMIZE TABLE T", u"Front"); }), 0) << LastError;
  Sql(*Admin, u"CREATE STORE Saved AS LOCAL PATH '" + Folder.Path("saved") + u"'");
  Sql(*Admin, u"BACKUP DATABASE Front AS \"Kept\" TO STORE Saved TABLES T");
  ASSERT_EQ(ErrorOf([&] { Sql(*Admin, u"RESTORE DATABASE Front FROM \"Kept\" IN STORE Saved TABLES T"); }), 0)
      << LastError;
  const auto check = [&] {
    for (const char16_t* name : {u"T", u"T_Alter", u"T_Alter1", u"T_Optimize", u"T_Restore"}) {
      SCOPED_TRACE(Utf16ToUtf8(name));
      EXPECT_EQ(Rows(*Admin, u"SELECT ID, Name FROM \"" + std::u16string(name) + u"\" ORDER BY ID"),
                (std::vector<std::string>{"1|one", "2|two"}));
    }
  };
  check();
  CloseEngine();
  OpenEngine();
  check();
}

// A table named with its database is opened in that database, here the
// configuration's: read twice, then without the qualifier on the
// configuration database, all in one session, every time with every row.
TEST_F(SessionSqlTest, AQualifiedConfigurationTableIsReadFromAUserDatabase) {
  Sql(*Admin, u"CREATE USER Clerk PASSWORD 'Night-Shift 7'");
  const std::vector<std::string> users{"Administrator", "Clerk", "System"};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> rows;
    ASSERT_EQ(ErrorOf([&] { rows = Rows(*Admin, u"SELECT Name FROM Configuration.Users ORDER BY Name"); }), 0)
        << LastError;
    EXPECT_EQ(rows, users);
  }
  EXPECT_EQ(Rows(*Admin, u"SELECT Name FROM Users ORDER BY Name", u"Configuration"), users);
  EXPECT_EQ(Rows(*Admin, u"SELECT Name FROM Configuration.Users WHERE Name = 'Clerk'"),
            std::vector<std::string>{"Clerk"});
  // A user made now shows at the next read, qualified or not.
  Sql(*Admin, u"CREATE USER Night PASSWORD 'Night-Shift 8'");
  EXPECT_EQ(Rows(*Admin, u"SELECT COUNT(*) FROM Configuration.Users"), std::vector<std::string>{"4"});
  EXPECT_EQ(Rows(*Admin, u"SELECT COUNT(*) FROM Users", u"Configuration"), std::vector<std::string>{"4"});
}

// A user table joins a table of another database, in both orders, and a
// view reads one; the database's own name as qualifier is the database.
TEST_F(SessionSqlTest, AUserTableJoinsAQualifiedTableOfAnotherDatabase) {
  Sql(*Admin, u"CREATE USER Clerk PASSWORD 'Night-Shift 7'");
  Sql(*Admin, u"CREATE TABLE Shifts (UserName VARCHAR(40), Desk INTEGER)", u"Front");
  Sql(*Admin, u"INSERT INTO Shifts VALUES ('Clerk', 1), ('Nobody', 2), ('Administrator', 3)", u"Front");
  const std::vector<std::string> joined{"Administrator|3", "Clerk|1"};
  EXPECT_EQ(
      Rows(*Admin,
           u"SELECT u.Name, s.Desk FROM Shifts s INNER JOIN Configuration.Users u ON u.Name = s.UserName "
           u"ORDER BY u.Name"),
      joined);
  EXPECT_EQ(
      Rows(*Admin,
           u"SELECT u.Name, s.Desk FROM Configuration.Users u INNER JOIN Front.Shifts s ON s.UserName = "
           u"u.Name ORDER BY u.Name"),
      joined);
  Sql(*Admin, u"CREATE VIEW Staff AS SELECT Name FROM Configuration.Users WHERE Name <> 'System'", u"Front");
  EXPECT_EQ(Rows(*Admin, u"SELECT Name FROM Staff ORDER BY Name"),
            (std::vector<std::string>{"Administrator", "Clerk"}));
  EXPECT_EQ(Rows(*Admin, u"SELECT Name FROM Configuration.Users ORDER BY Name"),
            (std::vector<std::string>{"Administrator", "Clerk", "System"}));
}

// A qualifier naming no database is refused with the database's name.
TEST_F(SessionSqlTest, AQualifiedTableOfAMissingDatabaseIsRefused) {
  EXPECT_NE(ErrorOf([&] { Rows(*Admin, u"SELECT Name FROM Nowhere.Users"); }), 0);
  EXPECT_NE(LastError.find("Nowhere"), std::string::npos) << LastError;
  // The session goes on as before.
  EXPECT_EQ(Rows(*Admin, u"SELECT COUNT(*) FROM Configuration.Users"), std::vector<std::string>{"2"});
}

// The qualifier opens the other database as the user opens it: a database
// or a table he has no right on is refused as it is without the qualifier.
TEST_F(SessionSqlTest, AQualifiedTableIsReadOnlyWithTheUsersRights) {
  Sql(*Admin, u"CREATE USER Clerk PASSWORD 'Night-Shift 7'");
  Sql(*Admin, u"CREATE DATABASE Payroll PATH '" + Folder.Path("payroll") + u"'");
  Sql(*Admin, u"CREATE TABLE Wages (Name VARCHAR(40), Amount INTEGER)", u"Payroll");
  Sql(*Admin, u"INSERT INTO Wages VALUES ('Clerk', 10)", u"Payroll");
  Sql(*Admin, u"REVOKE ALL PRIVILEGES ON TABLE Wages FROM Public", u"Payroll");
  TCVNLocalSessionManager& clerk = NewSession(u"Clerk", u"Night-Shift 7");
  const int32_t unqualified = ErrorOf([&] { Rows(clerk, u"SELECT Amount FROM Wages", u"Payroll"); });
  ASSERT_NE(unqualified, 0);
  EXPECT_EQ(ErrorOf([&] { Rows(clerk, u"SELECT Amount FROM Payroll.Wages"); }), unqualified) << LastError;
  // The configuration's users table shows a user only himself.
  EXPECT_EQ(Rows(clerk, u"SELECT Name FROM Configuration.Users"), std::vector<std::string>{"Clerk"});
  Sql(*Admin, u"GRANT SELECT ON TABLE Wages TO Clerk", u"Payroll");
  EXPECT_EQ(Rows(clerk, u"SELECT Amount FROM Payroll.Wages"), std::vector<std::string>{"10"});
}

}  // namespace
}  // namespace cvn::test
