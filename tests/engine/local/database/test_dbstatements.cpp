#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/exec/statements/cvnstatementmgr.h"
#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/local/engine/cvnloggedstmts.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {
namespace {

namespace fs = std::filesystem;

// A data statement whose run a test gives: until the DML managers are
// attached, the implicit transaction around it is what is under test.
class TScriptedStatement : public TCVNLocalStatementManager {
 public:
  using TCVNLocalStatementManager::TCVNLocalStatementManager;
  std::function<void(TScriptedStatement&)> Run;
  void Affected(int32_t rows) { SetAffectedRows(rows); }

 protected:
  void ExecuteData() override {
    if (Run) Run(*this);
  }
  void ExecuteOther() override {
    if (Run) Run(*this);
  }
};

class TScriptedDatabase : public TCVNLocalDatabaseManager {
 public:
  using TCVNLocalDatabaseManager::TCVNLocalDatabaseManager;
  std::function<void(TScriptedStatement&)> Run;

 protected:
  std::unique_ptr<TCVNLocalStatementManager> CreateStatementManager() override {
    auto manager = std::make_unique<TScriptedStatement>(*this);
    manager->Run = Run;
    return manager;
  }
};

// "Hotel" with the table Rooms (Number, Beds), opened by a session whose
// statement cache holds cacheSize entries.
struct TStatementFixture {
  TCVNRoutineParser Parser;
  TCVNSQLValidater Validater;
  TCVNSQLTextBuilder Builder;
  TTempFolder Root;
  std::unique_ptr<TTestDatabaseSession> Session;
  TCVNDatabaseContainer* Database = nullptr;
  std::unique_ptr<TScriptedDatabase> Manager;

  explicit TStatementFixture(int32_t cacheSize = 8) {
    fs::create_directories(Root.NativePath("tmp"));
    Session = std::make_unique<TTestDatabaseSession>(Root.Path("config"), Root.Path("tmp"));
    Session->Config.SetParser(&Parser);
    Session->Config.SetValidater(&Validater);
    Session->Config.SetBuilder(&Builder);
    Session->StatementCache = cacheSize;
    Database = &Session->AddDatabase(u"Hotel", u"Hotel");
    Manager = std::make_unique<TScriptedDatabase>(*Database, Session->Files, *Session, true);
    Manager->Open(ltShared);
    std::unique_ptr<TCVNBaseTable> table = Manager->BeginCreateTable(u"Rooms");
    AddColumns(*table, {{u"Number", CVN_TYPE_INTEGER}, {u"Beds", CVN_TYPE_INTEGER}});
    Manager->EndCreateTable(std::move(table));
  }
  TCVNLocalDatabaseManager& M() { return *Manager; }
  TScriptedStatement& Prepare(std::u16string_view text) {
    return dynamic_cast<TScriptedStatement&>(*M().PrepareStatement(text));
  }
  void Free(TCVNStatementManager* manager) { M().FreeStatementManager(manager); }
  std::vector<int32_t> Read() {
    TCVNDatabaseTableManager& manager = M().OpenVirtualTable({}, u"Rooms", false);
    std::vector<int32_t> found = ReadInts(manager, 1);
    M().CloseTableManager(manager);
    return found;
  }
  int32_t Registered() {
    int32_t count = 0;
    int32_t handle = 0;
    TCVNHandleObject* object = nullptr;
    while (M().StatementManagers().NextObject(handle, object)) ++count;
    return count;
  }
};

constexpr std::u16string_view kSelect = u"SELECT Number FROM Rooms WHERE Beds = ? AND Number > ?";

TEST(DatabaseStatements, CacheHandsBackAFreedManagerAndCountsHitsAndMisses) {
  TStatementFixture f;
  TScriptedStatement& first = f.Prepare(kSelect);
  EXPECT_EQ(first.Kind(), TCVNStatementKind::skSelect);
  EXPECT_TRUE(first.Statement().Compiled());
  // The list refers to the values of the two "?" declarations, in text order.
  ASSERT_EQ(first.ParamValues().Count(), 2);
  first.ParamValues().Params(0).SetAsInteger(2);
  EXPECT_EQ(first.ParamValues().Params(1).Name(), u"Parameter2");

  // In use: the same text prepares a second manager.
  TScriptedStatement& second = f.Prepare(kSelect);
  EXPECT_NE(&first, &second);
  EXPECT_EQ(f.M().CachedStatementMisses(), 2);
  EXPECT_EQ(f.M().CachedStatementHits(), 0);
  EXPECT_EQ(f.Registered(), 2);

  f.Free(&first);
  EXPECT_EQ(f.Registered(), 2);  // cached, still prepared
  TScriptedStatement& third = f.Prepare(kSelect);
  EXPECT_EQ(&third, &first);
  EXPECT_EQ(third.ParamValues().Params(0).AsInteger(), 2);
  EXPECT_EQ(f.M().CachedStatementHits(), 1);
  EXPECT_EQ(f.M().CachedStatementMisses(), 2);
  f.Free(&third);
  f.Free(&second);

  // Any change of the catalog empties the cache: the text compiles again.
  std::unique_ptr<TCVNBaseTable> table = f.M().BeginCreateTable(u"Suites");
  AddColumns(*table, {{u"Number", CVN_TYPE_INTEGER}});
  f.M().EndCreateTable(std::move(table));
  EXPECT_EQ(f.Registered(), 0);
  TScriptedStatement& fresh = f.Prepare(kSelect);
  EXPECT_EQ(f.M().CachedStatementMisses(), 3);
  f.Free(&fresh);
  // Closing frees what the cache still holds (ASan sees a double free).
  f.M().Close(true);
}

TEST(DatabaseStatements, WithoutCacheEveryPrepareCompilesAndFreeFrees) {
  TStatementFixture f(0);
  EXPECT_EQ(f.M().CachedStatementManagers(), nullptr);
  TScriptedStatement& first = f.Prepare(kSelect);
  f.Free(&first);
  EXPECT_EQ(f.Registered(), 0);
  TScriptedStatement& second = f.Prepare(kSelect);
  EXPECT_EQ(f.Registered(), 1);
  EXPECT_EQ(f.M().CachedStatementHits() + f.M().CachedStatementMisses(), 0);
  // A manager still prepared when the database closes goes with it.
  (void)second;
  f.M().Close(true);
}

TEST(DatabaseStatements, FailedPrepareFreesTheManagerAndLeavesTheCache) {
  TStatementFixture f;
  TCaught caught = Catch([&] { f.M().PrepareStatement(u"SELECT Nowhere FROM Rooms"); });
  EXPECT_EQ(caught.Code, 700);
  EXPECT_EQ(f.Registered(), 0);
  EXPECT_EQ(f.M().CachedStatementManagers()->Count(), 0);
  EXPECT_EQ(f.M().CachedStatementMisses(), 0);
  ASSERT_FALSE(f.Session->Errors.empty());
  EXPECT_EQ(f.Session->Errors.back().FunctionCode, fcPrepareStatement);
  // The catalog's read lock was given back: a change of the catalog goes on.
  std::unique_ptr<TCVNBaseTable> table = f.M().BeginCreateTable(u"Suites");
  AddColumns(*table, {{u"Number", CVN_TYPE_INTEGER}});
  f.M().EndCreateTable(std::move(table));

  // A compile error reports the position given for the text.
  caught = Catch([&] { f.M().PrepareStatement(u"SELECT Nowhere FROM Rooms", 40, 7); });
  EXPECT_EQ(caught.Code, 700);
  EXPECT_NE(caught.Message.find("line 40"), std::string::npos) << caught.Message;

  f.M().Close(true);
  EXPECT_EQ(Catch([&] { f.M().PrepareStatement(kSelect); }).Code, 402);
}

TEST(DatabaseStatements, TextsWithTheSameChecksumRunTheirOwnStatements) {
  TStatementFixture f;
  // Two texts whose cache keys (by the session's user, none here, and
  // "Hotel") have equal CRC-32s, found once by a birthday search.
  const std::u16string a = u"SELECT Number FROM Rooms WHERE Beds > 0 OR 'x' = 'CTEOnuag'";
  const std::u16string b = u"SELECT Number FROM Rooms WHERE Beds > 0 OR 'x' = 'iBCsBzOz'";
  ASSERT_EQ(CalculateStringCRC32(TCVNCachedPreparedManagers::MakeKey(a, u"", u"Hotel")),
            CalculateStringCRC32(TCVNCachedPreparedManagers::MakeKey(b, u"", u"Hotel")));
  TScriptedStatement& first = f.Prepare(a);
  f.Free(&first);
  TScriptedStatement& second = f.Prepare(b);
  EXPECT_NE(&second, &first);
  EXPECT_EQ(second.Statement().Expression(), b);
  EXPECT_EQ(f.M().CachedStatementHits(), 0);
  f.Free(&second);
  TScriptedStatement& again = f.Prepare(a);
  EXPECT_EQ(&again, &first);
  EXPECT_EQ(again.Statement().Expression(), a);
  f.Free(&again);
}

constexpr std::u16string_view kInsert = u"INSERT INTO Rooms (Number, Beds) VALUES (?, ?)";

// Inserts rows 1 to rowCount into Rooms, failing at failAt (0: never).
std::function<void(TScriptedStatement&)> InsertRows(TStatementFixture& f, int32_t rowCount, int32_t failAt) {
  return [&f, rowCount, failAt](TScriptedStatement& statement) {
    TCVNDatabaseTableManager& rooms = f.M().OpenVirtualTable({}, u"Rooms", false);
    try {
      for (int32_t row = 1; row <= rowCount; ++row) {
        if (row == failAt) throw ECVNException(CVN_ERROR_CONSTRAINT, u"row refused");
        InsertInts(rooms, {row, 1});
        statement.Affected(row);
      }
    } catch (...) {
      f.M().CloseTableManager(rooms);
      throw;
    }
    f.M().CloseTableManager(rooms);
  };
}

TEST(DatabaseStatements, DataStatementFailingPartWayChangesNothing) {
  TStatementFixture f;
  TScriptedStatement& insert = f.Prepare(kInsert);
  EXPECT_EQ(insert.Kind(), TCVNStatementKind::skInsert);
  EXPECT_EQ(insert.ParamValues().Count(), 2);

  insert.Run = InsertRows(f, 3, 0);
  EXPECT_EQ(insert.Execute(), nullptr);
  EXPECT_EQ(insert.AffectedRowCount(), 3);
  EXPECT_FALSE(f.M().InTransaction());
  EXPECT_EQ(f.Read(), (std::vector<int32_t>{1, 2, 3}));

  // Fails at row 2,000: the 1,999 rows written before go with it.
  f.Session->Errors.clear();
  insert.Run = InsertRows(f, 2500, 2000);
  EXPECT_EQ(Catch([&] { insert.Execute(); }).Code, CVN_ERROR_CONSTRAINT);
  EXPECT_EQ(insert.AffectedRowCount(), 0);
  EXPECT_FALSE(f.M().InTransaction());
  EXPECT_EQ(f.Read(), (std::vector<int32_t>{1, 2, 3}));
  ASSERT_EQ(f.Session->Errors.size(), 1U);
  EXPECT_EQ(f.Session->Errors[0].FunctionCode, fcExecuteStatement);
  EXPECT_EQ(insert.ExecutionCount(), 2);

  // Inside the session's own transaction the statement adds no transaction
  // of its own: the transaction decides.
  f.M().StartTransaction({}, -1);
  insert.Run = InsertRows(f, 5, 0);
  insert.Execute();
  EXPECT_TRUE(f.M().InTransaction());
  f.M().Rollback();
  EXPECT_EQ(f.Read(), (std::vector<int32_t>{1, 2, 3}));
  f.Free(&insert);
}

TEST(DatabaseStatements, SlowStatementIsLoggedWithoutItsPassword) {
  TStatementFixture f;
  TCVNLoggedStatements logged(8);
  f.Session->Logged = &logged;
  f.Session->Settings.StatementLogging = true;
  f.Session->Settings.SetMinStatementExecutionTime(1);
  TScriptedStatement& insert = f.Prepare(kInsert);
  insert.Run = [&](TScriptedStatement& statement) {
    InsertRows(f, 2, 0)(statement);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  insert.Execute();
  ASSERT_EQ(logged.Count(), 1);
  EXPECT_EQ(logged.Statements(0).RowsAffected, 2);
  EXPECT_EQ(logged.Statements(0).SQL, kInsert);
  EXPECT_EQ(logged.Statements(0).DatabaseName, u"Hotel");
  f.Free(&insert);

  // The text a failed prepare names in its error shows no password.
  TCaught caught = Catch([&] { f.M().PrepareStatement(u"CREATE USER Clerk PASSWORD 'Sesame' junk"); });
  EXPECT_NE(caught.Code, 0);
  EXPECT_EQ(caught.Message.find("Sesame"), std::string::npos) << caught.Message;
}

TEST(DatabaseStatements, ExecutingWithoutAnExecutionManagerFails) {
  TStatementFixture f;
  TCVNStatementManager* select = f.M().PrepareStatement(kSelect);
  EXPECT_EQ(Catch([&] { select->Execute(); }).Code, CVN_ERROR_NOT_FOUND);
  f.Free(select);
}

}  // namespace
}  // namespace cvn::test
