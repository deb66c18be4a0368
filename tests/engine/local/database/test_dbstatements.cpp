#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "engine/catalog/modules/cvnmodule.h"
#include "engine/catalog/routines/cvnroutine.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/catalog/tables/cvntables.h"
#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/exec/statements/cvnproceduremgr.h"
#include "engine/exec/statements/cvnstatementmgr.h"
#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/local/engine/cvnenginefilemgr.h"
#include "engine/local/engine/cvnloggedstmts.h"
#include "engine/local/views/cvnviewmgr.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "engine/storage/cursors/cvncursorcolumns.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace cvn::test {

// The sample external modules of the catalog tests (their support files).
const std::filesystem::path& SampleModuleFolder();
std::u16string SampleModule(const char* variant);

namespace {

namespace fs = std::filesystem;

// A data statement whose run a test gives: until the DML managers are
// attached, the implicit transaction around it is what is under test.
class TScriptedStatement : public TCVNLocalStatementManager {
 public:
  using TCVNLocalStatementManager::TCVNLocalStatementManager;
  std::function<void(TScriptedStatement&)> Run;
  // The run ends as the session's stop ends it.
  bool Stopped = false;
  void Affected(int32_t rows) { SetAffectedRows(rows); }

 protected:
  bool ExecuteData() override {
    if (!Run) return TCVNLocalStatementManager::ExecuteData();
    Run(*this);
    return !Stopped;
  }
  void ExecuteOther() override {
    if (!Run) return TCVNLocalStatementManager::ExecuteOther();
    Run(*this);
  }
};

// A procedure call whose run a test may give (the run reports the session's
// current user: the rights around the call are under test); without one the
// routine's body runs.
class TScriptedProcedure : public TCVNLocalProcedureManager {
 public:
  using TCVNLocalProcedureManager::TCVNLocalProcedureManager;
  std::function<void(TCVNRoutine&)>* Run = nullptr;

 protected:
  TCVNCursor* RunRoutine(TCVNRoutine& routine) override {
    if (Run == nullptr || !*Run) return TCVNLocalProcedureManager::RunRoutine(routine);
    (*Run)(routine);
    return nullptr;
  }
};

class TScriptedDatabase : public TCVNLocalDatabaseManager {
 public:
  using TCVNLocalDatabaseManager::TCVNLocalDatabaseManager;
  std::function<void(TScriptedStatement&)> Run;
  std::function<void(TCVNRoutine&)> RunRoutine;
  // Runs before each statement manager is made (none by default).
  std::function<void()> BeforeStatement;
  int32_t RoutinesOpened = 0;
  // The routine managers of the database, or none (a scripted run needs none).
  bool RealRoutines = false;
  TCVNRoutineManager* OpenRoutine(std::u16string_view schemaName, std::u16string_view routineName) override {
    ++RoutinesOpened;
    return RealRoutines ? TCVNLocalDatabaseManager::OpenRoutine(schemaName, routineName) : nullptr;
  }

 protected:
  std::unique_ptr<TCVNLocalStatementManager> CreateStatementManager() override {
    if (BeforeStatement) BeforeStatement();
    auto manager = std::make_unique<TScriptedStatement>(*this);
    manager->Run = Run;
    return manager;
  }
  std::unique_ptr<TCVNLocalProcedureManager> CreateProcedureManager() override {
    auto manager = std::make_unique<TScriptedProcedure>(*this);
    manager->Run = &RunRoutine;
    return manager;
  }
};

// "Hotel" with the table Rooms (Number, Beds), opened by a session whose
// statement cache holds cacheSize entries, and whose evaluator runs the
// statements.
struct TStatementFixture {
  TCVNRoutineParser Parser;
  TCVNSQLValidater Validater;
  TCVNSQLTextBuilder Builder;
  TTempFolder Root;
  std::unique_ptr<TTestDatabaseSession> Session;
  TCVNDatabaseContainer* Database = nullptr;
  // The evaluator outlives the database manager and the statements it frees.
  std::unique_ptr<TSqlServices> Services;
  TCVNEvaluatorContext BaseContext;
  std::unique_ptr<TCVNLocalExprEvaluator> Evaluator;
  // With ownFiles: the process owns the files (buffered file I/O through
  // one file manager every session of the fixture shares), as a server
  // that keeps its files to itself; the headers then prove themselves
  // unchanged without a read.
  std::unique_ptr<TCVNEngineBufferedOSFileManager> OwnedFiles;
  std::unique_ptr<TScriptedDatabase> Manager;

  // With mappedReads false, owned files read rows alone the system's way
  // instead of from mappings of the files.
  explicit TStatementFixture(int32_t cacheSize = 8, int32_t procedureCacheSize = 0, bool ownFiles = false,
                             bool mappedReads = true) {
    fs::create_directories(Root.NativePath("tmp"));
    Session = std::make_unique<TTestDatabaseSession>(Root.Path("config"), Root.Path("tmp"));
    if (ownFiles) {
      Session->Settings.SetBufferedFileIO(true);
      Session->Settings.SetBufferedFileIOMappedReads(mappedReads);
      Session->Settings.BufferedFileIOSettings().Add(u"*", 4, 1, 120, false);
      OwnedFiles = std::make_unique<TCVNEngineBufferedOSFileManager>(Session->Settings);
      OwnedFiles->Initialize();
    }
    Session->Config.SetParser(&Parser);
    Session->Config.SetValidater(&Validater);
    Session->Config.SetBuilder(&Builder);
    Session->StatementCache = cacheSize;
    Session->ProcedureCache = procedureCacheSize;
    Database = &Session->AddDatabase(u"Hotel", u"Hotel");
    Manager = std::make_unique<TScriptedDatabase>(
        *Database, OwnedFiles ? static_cast<TCVNFileManager&>(*OwnedFiles) : Session->Files, *Session, true);
    Manager->Open(ltShared);
    Services = std::make_unique<TSqlServices>(*Manager);
    BaseContext.SetDatabaseManagers(Manager.get());
    Evaluator = std::make_unique<TCVNLocalExprEvaluator>(csUnicode, *Services, BaseContext);
    Session->StatementEvaluator = Evaluator.get();
    Session->UseRealEvaluator = true;
    std::unique_ptr<TCVNBaseTable> table = Manager->BeginCreateTable(u"Rooms");
    AddColumns(*table, {{u"Number", CVN_TYPE_INTEGER}, {u"Beds", CVN_TYPE_INTEGER}});
    Manager->EndCreateTable(std::move(table));
  }
  ~TStatementFixture() {
    if (!OwnedFiles) return;
    Manager.reset();
    OwnedFiles->Reset();
  }
  TCVNLocalDatabaseManager& M() { return *Manager; }
  TScriptedStatement& Prepare(std::u16string_view text) {
    return dynamic_cast<TScriptedStatement&>(*M().PrepareStatement(text));
  }
  void Free(TCVNStatementManager* manager) { M().FreeStatementManager(manager); }
  std::vector<int32_t> Read(int32_t position = 1) {
    TCVNDatabaseTableManager& manager = M().OpenVirtualTable({}, u"Rooms", false);
    std::vector<int32_t> found = ReadInts(manager, position);
    M().CloseTableManager(manager);
    return found;
  }
  TCVNUser& AddUser(std::u16string_view name) {
    std::unique_ptr<TCVNConfigObject> made = Session->Config.Users().GetNewObject();
    made->SetName(std::u16string(name));
    TCVNConfigObject* user = made.get();
    Session->Config.Users().Add(std::move(made));
    Session->Config.RefreshAuthorizations();
    return static_cast<TCVNUser&>(*user);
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

TEST(DatabaseStatements, AManagerTheFullCacheFreesLeavesTheHandleTable) {
  TStatementFixture f(1);
  TScriptedStatement& first = f.Prepare(kSelect);
  f.Free(&first);
  // The one entry goes to the next text; the first manager is freed with it.
  TScriptedStatement& second = f.Prepare(u"SELECT Beds FROM Rooms");
  EXPECT_EQ(f.Registered(), 1);
  f.Free(&second);
  // The close walks the handle table (ASan sees a freed manager there).
  f.M().Close(false);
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

  // Stopped by the session after 1,500 rows: they go too, and the stop ends
  // the statement.
  insert.Run = InsertRows(f, 1500, 0);
  insert.Stopped = true;
  EXPECT_THROW(insert.Execute(), ECVNAbortException);
  EXPECT_EQ(insert.AffectedRowCount(), 0);
  EXPECT_FALSE(f.M().InTransaction());
  EXPECT_EQ(f.Read(), (std::vector<int32_t>{1, 2, 3}));
  insert.Stopped = false;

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

// Whatever fails inside the engine, the caller of a statement or a call gets
// an engine error: an exception of any other kind becomes 9999 with its text
// where the statement is prepared or run, and is logged once as such; an
// engine error keeps its code.
TEST(DatabaseStatements, AForeignFailureReachesTheCallerAsError9999) {
  TStatementFixture f(8, 4);
  TScriptedStatement& insert = f.Prepare(kInsert);
  struct TCase {
    std::function<void()> Fail;
    int32_t Code;
    std::string Message;
  };
  const TCase cases[] = {
      {[] { throw std::logic_error("the result table has no index"); }, CVN_ERROR_FOREIGN,
       "the result table has no index"},
      {[] { throw std::bad_alloc(); }, CVN_ERROR_FOREIGN, "std::bad_alloc"},
      {[] { throw ECVNException(CVN_ERROR_CONSTRAINT, u"row refused"); }, CVN_ERROR_CONSTRAINT,
       "row refused"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    f.Session->Errors.clear();
    insert.Run = [&](TScriptedStatement&) { c.Fail(); };
    const TCaught caught = Catch([&] { insert.Execute(); });
    EXPECT_EQ(caught.Code, c.Code);
    EXPECT_EQ(caught.Message, c.Message);
    ASSERT_EQ(f.Session->Errors.size(), 1U);
    EXPECT_EQ(f.Session->Errors[0].ErrorCode, c.Code);
    EXPECT_FALSE(f.M().InTransaction());
  }
  f.Free(&insert);

  f.Manager->BeforeStatement = [] { throw std::logic_error("no statement"); };
  const TCaught prepared = Catch([&] { f.M().PrepareStatement(u"SELECT Number FROM Rooms WHERE Beds = 9"); });
  EXPECT_EQ(prepared.Code, CVN_ERROR_FOREIGN);
  EXPECT_EQ(prepared.Message, "no statement");
  EXPECT_EQ(f.Session->Errors.back().ErrorCode, CVN_ERROR_FOREIGN);
  f.Manager->BeforeStatement = nullptr;

  std::unique_ptr<TCVNRoutine> tidy = f.M().BeginCreateProcedure(u"Tidy");
  tidy->Definition().SetExpression(u"PROCEDURE \"Tidy\" () BEGIN END");
  tidy->SetOwner(&f.AddUser(u"Clerk"));
  f.M().EndCreateRoutine(std::move(tidy));
  f.Manager->RunRoutine = [](TCVNRoutine&) { throw std::out_of_range("no such row"); };
  TCVNProcedureManager* call = f.M().PrepareProcedure(u"Tidy");
  const TCaught called = Catch([&] { call->Execute(); });
  EXPECT_EQ(called.Code, CVN_ERROR_FOREIGN);
  EXPECT_EQ(called.Message, "no such row");
  f.M().FreeProcedureManager(call);
}

// Runs a prepared data statement with integer parameters.
int32_t RunWith(TCVNStatementManager& statement, std::initializer_list<int32_t> params) {
  int32_t i = 0;
  for (int32_t value : params) statement.ParamValues().Params(i++).SetAsInteger(value);
  EXPECT_EQ(statement.Execute(), nullptr);
  return statement.AffectedRowCount();
}

TEST(DatabaseStatements, InsertUpdateAndDeleteRunWithTheirParameters) {
  TStatementFixture f;
  TCVNStatementManager* insert = f.M().PrepareStatement(kInsert);
  for (int32_t number = 1; number <= 6; ++number) EXPECT_EQ(RunWith(*insert, {number, number % 2}), 1);
  EXPECT_FALSE(f.M().InTransaction());
  EXPECT_EQ(f.Read(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));

  TCVNStatementManager* update = f.M().PrepareStatement(u"UPDATE Rooms SET Beds = Beds + ? WHERE Number > ?");
  EXPECT_EQ(RunWith(*update, {10, 4}), 2);
  EXPECT_EQ(f.Read(2), (std::vector<int32_t>{1, 0, 1, 0, 11, 10}));
  // A row deleted inside the statement's transaction keeps its lock until
  // the transaction ends; giving back the cursor's edit lock is no failure.
  TCVNStatementManager* remove = f.M().PrepareStatement(u"DELETE FROM Rooms WHERE Beds = ?");
  EXPECT_EQ(RunWith(*remove, {0}), 2);
  EXPECT_EQ(f.Read(), (std::vector<int32_t>{1, 3, 5, 6}));

  // The freed INSERT comes back from the cache and runs again.
  f.M().FreeStatementManager(insert);
  insert = f.M().PrepareStatement(kInsert);
  EXPECT_EQ(f.M().CachedStatementHits(), 1);
  EXPECT_EQ(RunWith(*insert, {7, 1}), 1);
  std::vector<int32_t> numbers = f.Read();
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 3, 5, 6, 7}));
  f.M().FreeStatementManager(insert);
  f.M().FreeStatementManager(update);
  f.M().FreeStatementManager(remove);
  EXPECT_TRUE(f.Session->Errors.empty());
}

TEST(DatabaseStatements, UpdateFailingAtARowChangesNoRow) {
  TStatementFixture f;
  TCVNStatementManager* insert = f.M().PrepareStatement(kInsert);
  for (int32_t number = 1; number <= 8; ++number) RunWith(*insert, {number, 1});
  // Rows 1 to 4 are changed before the value of row 5 fails to convert.
  TCVNStatementManager* update = f.M().PrepareStatement(
      u"UPDATE Rooms SET Beds = CAST(CASE WHEN Number = 5 THEN 'five' ELSE '2' END AS INTEGER)");
  const TCaught caught = Catch([&] { update->Execute(); });
  EXPECT_NE(caught.Code, 0) << caught.Message;
  EXPECT_EQ(update->AffectedRowCount(), 0);
  EXPECT_FALSE(f.M().InTransaction());
  EXPECT_EQ(f.Read(2), std::vector<int32_t>(8, 1));
  // Nothing of it is left behind: another statement changes every row.
  TCVNStatementManager* renumber = f.M().PrepareStatement(u"UPDATE Rooms SET Beds = Number");
  EXPECT_EQ(RunWith(*renumber, {}), 8);
  EXPECT_EQ(f.Read(2), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  f.M().FreeStatementManager(insert);
  f.M().FreeStatementManager(update);
  f.M().FreeStatementManager(renumber);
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

// The rows of a statement's result cursor, each its visible columns as text
// joined by "|", in cursor order. The cursor is freed as a client frees it.
std::vector<std::u16string> Rows(TCVNLocalDatabaseManager& database, TCVNCursor* cursor) {
  std::vector<std::u16string> rows;
  if (cursor == nullptr) return rows;
  auto& local = dynamic_cast<TCVNLocalCursor&>(*cursor);
  std::vector<int32_t> visible;
  for (int32_t i = 0; i < local.CursorColumns().Count(); ++i) {
    const TCVNColumn* source = local.CursorColumns().GetCursorColumn(i).SourceColumn();
    if (!source->Hidden()) visible.push_back(source->Position());
  }
  // Computed columns are read as a client reads them: evaluated.
  std::unique_ptr<TCVNCursorRow> row = local.CreateRow(true);
  for (local.First(); !local.IsEOF(); local.Next()) {
    local.GetCurrentRow(*row, false);
    std::u16string text;
    for (size_t i = 0; i < visible.size(); ++i) {
      if (i > 0) text += u"|";
      text += row->Values().Value(visible[i]).AsString();
    }
    rows.push_back(std::move(text));
  }
  database.Cursors().RemoveObject(cursor, false);
  delete cursor;
  return rows;
}

int32_t CursorCount(TCVNLocalDatabaseManager& database) {
  int32_t count = 0;
  int32_t handle = 0;
  TCVNHandleObject* object = nullptr;
  while (database.Cursors().NextObject(handle, object)) ++count;
  return count;
}

TEST(DatabaseStatements, SelectHandsTheCallerARegisteredCursorLiveOrNot) {
  TStatementFixture f;
  TCVNStatementManager* insert = f.M().PrepareStatement(kInsert);
  for (int32_t number = 1; number <= 6; ++number) RunWith(*insert, {number, number % 2});
  f.M().FreeStatementManager(insert);

  TCVNStatementManager* select = f.M().PrepareStatement(kSelect);
  select->ParamValues().Params(0).SetAsInteger(1);
  select->ParamValues().Params(1).SetAsInteger(2);
  for (const bool wantLive : {true, false, true}) {
    SCOPED_TRACE(wantLive);
    select->SetWantLiveResult(wantLive);
    TCVNCursor* cursor = select->Execute();
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(select->LiveResult(), wantLive);
    EXPECT_EQ(select->AffectedRowCount(), 2);
    // The caller's cursor is one of the database's, freed as any other.
    EXPECT_EQ(CursorCount(f.M()), 1);
    EXPECT_EQ(Rows(f.M(), cursor), (std::vector<std::u16string>{u"3", u"5"}));
    EXPECT_EQ(CursorCount(f.M()), 0);
  }
  // New parameter values, the same prepared statement.
  select->ParamValues().Params(0).SetAsInteger(0);
  select->ParamValues().Params(1).SetAsInteger(0);
  EXPECT_EQ(Rows(f.M(), select->Execute()), (std::vector<std::u16string>{u"2", u"4", u"6"}));
  select->SetWantLiveResult(false);
  EXPECT_EQ(Rows(f.M(), select->Execute()), (std::vector<std::u16string>{u"2", u"4", u"6"}));

  // A cursor the caller still holds when the statement is freed, and one
  // still open when the database closes: each goes once (ASan).
  TCVNCursor* kept = select->Execute();
  f.M().FreeStatementManager(select);
  EXPECT_EQ(Rows(f.M(), kept), (std::vector<std::u16string>{u"2", u"4", u"6"}));
  select = f.M().PrepareStatement(kSelect);
  ASSERT_NE(select->Execute(), nullptr);
  f.M().Close(false);
  EXPECT_TRUE(f.Session->Errors.empty());
}

// A result table whose cursor the caller still reads when its statement is
// freed (no statement cache keeps the statement) stays for that cursor, and
// is neither left idle for the next statement of its shape nor removed under
// the cursor; one nobody reads is left idle, and the next statement takes it
// empty.
TEST(DatabaseStatements, AResultTableTheCallerStillReadsStaysForItsCursor) {
  TStatementFixture f(0);
  TCVNStatementManager* insert = f.M().PrepareStatement(kInsert);
  for (int32_t number = 1; number <= 6; ++number) RunWith(*insert, {number, number % 2});
  constexpr std::u16string_view kMax = u"SELECT Number + 0 AS Highest FROM Rooms WHERE Number >= 6";
  TCVNStatementManager* select = f.M().PrepareStatement(kMax);
  TCVNCursor* kept = select->Execute();
  ASSERT_NE(kept, nullptr);
  f.M().FreeStatementManager(select);
  EXPECT_EQ(f.M().IdleResultTableCount(), 0u);
  EXPECT_EQ(f.M().ReadResultTableCount(), 1u);
  RunWith(*insert, {7, 1});
  select = f.M().PrepareStatement(kMax);
  EXPECT_EQ(Rows(f.M(), select->Execute()), (std::vector<std::u16string>{u"6", u"7"}));
  // The kept cursor reads its own result, which now answers for itself.
  EXPECT_EQ(Rows(f.M(), kept), (std::vector<std::u16string>{u"6"}));
  EXPECT_EQ(f.M().ReadResultTableCount(), 1u);
  f.M().FreeStatementManager(select);
  EXPECT_EQ(f.M().ReadResultTableCount(), 0u);
  EXPECT_EQ(f.M().IdleResultTableCount(), 1u);
  RunWith(*insert, {8, 0});
  select = f.M().PrepareStatement(kMax);
  EXPECT_EQ(Rows(f.M(), select->Execute()), (std::vector<std::u16string>{u"6", u"7", u"8"}));
  EXPECT_EQ(f.M().IdleResultTableCount(), 0u);
  f.M().FreeStatementManager(select);
  f.M().FreeStatementManager(insert);
  f.M().Close(false);
  EXPECT_EQ(f.M().IdleResultTableCount(), 0u);
  EXPECT_TRUE(f.Session->Errors.empty());
}

// A one-row result is held in memory: its cursor outlives the statement
// without a result table kept for it, and reads what its run found.
TEST(DatabaseStatements, AOneRowResultInMemoryOutlivesItsStatement) {
  TStatementFixture f(0);
  TCVNStatementManager* insert = f.M().PrepareStatement(kInsert);
  for (int32_t number = 1; number <= 6; ++number) RunWith(*insert, {number, number % 2});
  constexpr std::u16string_view kMax = u"SELECT MAX(Number) AS Highest FROM Rooms";
  TCVNStatementManager* select = f.M().PrepareStatement(kMax);
  TCVNCursor* kept = select->Execute();
  ASSERT_NE(kept, nullptr);
  f.M().FreeStatementManager(select);
  EXPECT_EQ(f.M().ReadResultTableCount(), 0u);
  EXPECT_EQ(f.M().IdleResultTableCount(), 0u);
  RunWith(*insert, {7, 1});
  select = f.M().PrepareStatement(kMax);
  EXPECT_EQ(Rows(f.M(), select->Execute()), (std::vector<std::u16string>{u"7"}));
  EXPECT_EQ(Rows(f.M(), kept), (std::vector<std::u16string>{u"6"}));
  f.M().FreeStatementManager(select);
  f.M().FreeStatementManager(insert);
  EXPECT_EQ(f.M().IdleResultTableCount(), 0u);
  f.M().Close(false);
  EXPECT_TRUE(f.Session->Errors.empty());
}

TEST(DatabaseStatements, SelectIntoFillsTheOutputParameters) {
  TStatementFixture f;
  TCVNStatementManager* insert = f.M().PrepareStatement(kInsert);
  for (int32_t number = 1; number <= 4; ++number) RunWith(*insert, {number, number * 10});
  TCVNStatementManager* select =
      f.M().PrepareStatement(u"SELECT Number, Beds INTO ?, ? FROM Rooms WHERE Number = ?");
  ASSERT_EQ(select->ParamValues().Count(), 3);
  select->ParamValues().Params(2).SetAsInteger(3);
  EXPECT_EQ(select->Execute(), nullptr);
  EXPECT_EQ(select->ParamValues().Params(0).AsInteger(), 3);
  EXPECT_EQ(select->ParamValues().Params(1).AsInteger(), 30);
  EXPECT_EQ(CursorCount(f.M()), 0);
  f.M().FreeStatementManager(select);
  f.M().FreeStatementManager(insert);
}

// SELECT ... INTO takes a computed column's evaluated value, whether the
// query's rows are read from the table itself or from a sorted result.
TEST(DatabaseStatements, SelectIntoTakesAComputedColumnsValue) {
  TStatementFixture f;
  for (std::u16string_view text : {u"CREATE TABLE Stays (ID INTEGER, Nights INTEGER, Rate INTEGER, "
                                   u"Total INTEGER COMPUTED ALWAYS AS Nights * Rate, PRIMARY KEY (ID))",
                                   u"INSERT INTO Stays (ID, Nights, Rate) VALUES (1, 3, 20), (2, 4, 25)"}) {
    TCVNStatementManager* statement = f.M().PrepareStatement(text);
    statement->Execute();
    f.M().FreeStatementManager(statement);
  }
  for (std::u16string_view text :
       {u"SELECT Total, Nights INTO ?, ? FROM Stays WHERE ID = ?",
        u"SELECT Total, Nights INTO ?, ? FROM Stays WHERE ID >= ? ORDER BY Nights DESC"}) {
    TCVNStatementManager* select = f.M().PrepareStatement(text);
    select->ParamValues().Params(2).SetAsInteger(2);
    EXPECT_EQ(select->Execute(), nullptr);
    EXPECT_EQ(select->ParamValues().Params(0).AsInteger(), 100) << Utf16ToUtf8(text);
    EXPECT_EQ(select->ParamValues().Params(1).AsInteger(), 4) << Utf16ToUtf8(text);
    f.M().FreeStatementManager(select);
  }
}

// A live SELECT ... INTO frees its cursor within the run, and a run whose
// live filter fails frees the cursor it made: neither cursor holds a use of
// the table of its own, and neither gives one back. The query's source
// keeps the table open for it and for another prepared query that filters
// the table, and the database closes with both still prepared.
TEST(DatabaseStatements, ALiveSelectIntoGivesBackNoUseOfTheTable) {
  TStatementFixture f;
  TCVNStatementManager* insert = f.M().PrepareStatement(kInsert);
  for (int32_t number = 1; number <= 4; ++number) RunWith(*insert, {number, number * 10});
  f.M().FreeStatementManager(insert);
  const auto uses = [&f] {
    auto& lists = dynamic_cast<TCVNSchemaCollections&>(*f.M().Catalog().DefaultSchema());
    TCVNDatabaseTableManager* manager =
        f.M().FindTableManager(static_cast<TCVNBaseTable&>(*lists.Tables().FindByName(u"Rooms", true)));
    return manager != nullptr ? manager->UseCount() : 0;
  };
  TCVNStatementManager* into =
      f.M().PrepareStatement(u"SELECT Beds INTO ? FROM Rooms WHERE Number = ? AND Beds * ? * ? > 0");
  TCVNStatementManager* filtered =
      f.M().PrepareStatement(u"SELECT Number FROM Rooms WHERE Beds >= ? ORDER BY Beds DESC");
  into->ParamValues().Params(2).SetAsInteger(1);
  into->ParamValues().Params(3).SetAsInteger(1);
  into->ParamValues().Params(1).SetAsInteger(2);
  EXPECT_EQ(into->Execute(), nullptr);
  EXPECT_TRUE(into->LiveResult());
  EXPECT_EQ(into->ParamValues().Params(0).AsInteger(), 20);
  const int32_t held = uses();
  EXPECT_GE(held, 1);
  for (const int32_t number : {3, 4}) {
    into->ParamValues().Params(1).SetAsInteger(number);
    EXPECT_EQ(into->Execute(), nullptr);
    EXPECT_EQ(into->ParamValues().Params(0).AsInteger(), number * 10);
    EXPECT_EQ(uses(), held) << number;
  }
  // The filter's product overflows (1011) while it is evaluated, after the cursor is made.
  into->ParamValues().Params(2).SetAsInteger(std::numeric_limits<int32_t>::max());
  into->ParamValues().Params(3).SetAsInteger(std::numeric_limits<int32_t>::max());
  EXPECT_EQ(Catch([&] { into->Execute(); }).Code, 1011);
  EXPECT_EQ(uses(), held);
  // The run's own failure is recorded; nothing may be recorded after it.
  f.Session->Errors.clear();
  filtered->ParamValues().Params(0).SetAsInteger(20);
  EXPECT_EQ(Rows(f.M(), filtered->Execute()), (std::vector<std::u16string>{u"4", u"3", u"2"}));
  f.M().FreeStatementManager(filtered);
  f.M().FreeStatementManager(into);
  f.M().Close(false);
  EXPECT_TRUE(f.Session->Errors.empty());
}

TEST(DatabaseStatements, InsertSelectCopiesTheQueryRowsAlsoFromItsOwnTable) {
  TStatementFixture f;
  TCVNStatementManager* insert = f.M().PrepareStatement(kInsert);
  for (int32_t number = 1; number <= 4; ++number) RunWith(*insert, {number, number % 2});
  f.M().FreeStatementManager(insert);
  TCVNStatementManager* create =
      f.M().PrepareStatement(u"CREATE TABLE Copies (Number INTEGER, Beds INTEGER)");
  create->Execute();
  f.M().FreeStatementManager(create);

  // A live source: the rows of another table.
  TCVNStatementManager* copy = f.M().PrepareStatement(
      u"INSERT INTO Copies (Number, Beds) SELECT Number, Beds FROM Rooms WHERE Beds = ?");
  EXPECT_EQ(RunWith(*copy, {1}), 2);
  EXPECT_EQ(RunWith(*copy, {0}), 2);
  f.M().FreeStatementManager(copy);
  TCVNStatementManager* read = f.M().PrepareStatement(u"SELECT Number FROM Copies ORDER BY Number");
  EXPECT_EQ(Rows(f.M(), read->Execute()), (std::vector<std::u16string>{u"1", u"2", u"3", u"4"}));

  // Its own table: each row read once, not the rows it inserts.
  TCVNStatementManager* twice =
      f.M().PrepareStatement(u"INSERT INTO Rooms (Number, Beds) SELECT Number, Beds FROM Rooms");
  EXPECT_EQ(RunWith(*twice, {}), 4);
  f.M().FreeStatementManager(twice);
  std::vector<int32_t> numbers = f.Read();
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 1, 2, 2, 3, 3, 4, 4}));
  f.M().FreeStatementManager(read);
  EXPECT_EQ(CursorCount(f.M()), 0);
  f.M().Close(false);
  EXPECT_TRUE(f.Session->Errors.empty());
}

TEST(DatabaseStatements, DefinitionStatementsRunThroughTheHandlersAndLogOnce) {
  TStatementFixture f;
  TCVNStatementManager* create =
      f.M().PrepareStatement(u"CREATE TABLE Guests (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(30))");
  EXPECT_EQ(dynamic_cast<TCVNLocalStatementManager&>(*create).Kind(), TCVNStatementKind::skDefinition);
  EXPECT_EQ(create->Execute(), nullptr);
  EXPECT_TRUE(create->StmtResult());
  TCVNStatementManager* insert = f.M().PrepareStatement(u"INSERT INTO Guests (ID, Name) VALUES (1, 'Ada')");
  EXPECT_EQ(RunWith(*insert, {}), 1);
  f.M().FreeStatementManager(insert);
  // VERIFY TABLE answers whether it found errors: none in a sound table.
  TCVNStatementManager* verify = f.M().PrepareStatement(u"VERIFY TABLE Guests");
  EXPECT_EQ(verify->Execute(), nullptr);
  EXPECT_FALSE(verify->StmtResult());
  f.M().FreeStatementManager(verify);

  // The table is there now: the handler fails, and the failure is written
  // once, under the statement's own function code.
  EXPECT_NE(Catch([&] { create->Execute(); }).Code, 0);
  ASSERT_EQ(f.Session->Errors.size(), 1U);
  EXPECT_EQ(f.Session->Errors[0].FunctionCode, fcCreateTable);
  f.M().FreeStatementManager(create);
  // The database's own operations, called directly, still log theirs.
  f.Session->Errors.clear();
  EXPECT_NE(Catch([&] { f.M().DropTable(u"Nowhere"); }).Code, 0);
  EXPECT_EQ(f.Session->Errors.size(), 1U);

  // What the handlers would refuse to run is refused when prepared.
  f.Session->Errors.clear();
  const TCaught refused =
      Catch([&] { f.M().PrepareStatement(u"CREATE TABLE Copy (LIKE Guests INCLUDING INDEXES)"); });
  EXPECT_EQ(refused.Code, 700) << refused.Message;
  EXPECT_EQ(f.Session->Errors.back().FunctionCode, fcPrepareStatement);
  // Configuration objects need the session's side, which this one lacks.
  TCVNStatementManager* user = f.M().PrepareStatement(u"DROP USER Clerk");
  EXPECT_EQ(Catch([&] { user->Execute(); }).Code, CVN_ERROR_NOT_FOUND);
  f.M().FreeStatementManager(user);

  TCVNStatementManager* drop = f.M().PrepareStatement(u"DROP TABLE Guests");
  EXPECT_EQ(drop->Execute(), nullptr);
  f.M().FreeStatementManager(drop);
  EXPECT_EQ(Catch([&] { f.M().PrepareStatement(u"SELECT ID FROM Guests"); }).Code, 700);
}

// SQL text in, rows out: every step prepared through the database.
class SQLEndToEnd : public ::testing::Test {
 protected:
  TStatementFixture F;

  explicit SQLEndToEnd(bool ownFiles = false, bool mappedReads = true) : F(8, 0, ownFiles, mappedReads) {
    F.Manager->RealRoutines = true;
  }
  // Routines run with their owner's rights: the tests' objects belong to Clerk.
  void AsClerk() { F.Session->PushCurrentUser(&F.AddUser(u"Clerk")); }

  // Runs text with the parameter values given; the rows of a SELECT.
  using TParam = std::variant<int32_t, std::u16string>;
  std::vector<std::u16string> Sql(std::u16string_view text, std::initializer_list<TParam> params = {}) {
    return Sql(text, std::vector<TParam>(params));
  }
  std::vector<std::u16string> Sql(std::u16string_view text, const std::vector<TParam>& params) {
    TCVNStatementManager* statement = F.M().PrepareStatement(text);
    int32_t i = 0;
    for (const TParam& value : params) {
      TCVNParamValue& param = statement->ParamValues().Params(i++);
      if (const auto* number = std::get_if<int32_t>(&value))
        param.SetAsInteger(*number);
      else
        param.SetAsString(std::get<std::u16string>(value));
    }
    std::vector<std::u16string> rows = Rows(F.M(), statement->Execute());
    FAffected = statement->AffectedRowCount();
    F.M().FreeStatementManager(statement);
    EXPECT_EQ(CursorCount(F.M()), 0) << Utf16ToUtf8(text);
    return rows;
  }
  int32_t FAffected = 0;
};

using TRows = std::vector<std::u16string>;

// Prepared statements kept and run again, round after round, each run
// compared with a fresh prepare of the same text given the same values:
// hits, misses and NULL. AfterRun, when given, adds to a run's answer what
// statement Index did elsewhere, and undoes it.
class TRerunCheck {
 public:
  using TAfterRun = std::function<void(size_t index, TRows& rows)>;
  TRerunCheck(TStatementFixture& fixture, std::vector<std::u16string_view> texts, TAfterRun afterRun = {})
      : Texts(std::move(texts)), FFixture(fixture), FAfterRun(std::move(afterRun)) {
    PrepareAll();
  }

  void PrepareAll() {
    Kept.clear();
    for (const std::u16string_view text : Texts) Kept.push_back(FFixture.M().PrepareStatement(text));
  }
  void FreeAll() {
    for (TCVNStatementManager* statement : Kept) FFixture.M().FreeStatementManager(statement);
    Kept.clear();
  }
  // Runs every kept statement Runs times, each against a fresh prepare.
  void Check(int32_t runs, int line) {
    SCOPED_TRACE(line);
    for (int32_t n = 0; n < runs; ++n, ++FRound) {
      for (size_t q = 0; q < Kept.size(); ++q) {
        const TRows again = Run(q, *Kept[q]);
        TCVNStatementManager* fresh = FFixture.M().PrepareStatement(Texts[q]);
        EXPECT_EQ(again, Run(q, *fresh)) << Utf16ToUtf8(Texts[q]) << " run " << FRound;
        FFixture.M().FreeStatementManager(fresh);
      }
    }
  }

  std::vector<std::u16string_view> Texts;
  std::vector<TCVNStatementManager*> Kept;

 private:
  // The values of round r: hits, misses and NULL.
  static std::optional<int32_t> ValueOf(int32_t r, int32_t i) {
    if (r % 11 == 10 && i == 0) return std::nullopt;
    return i == 0 ? (r * 7) % 75 : (r + i * 3) % 7;
  }
  TRows Run(size_t index, TCVNStatementManager& statement) {
    TCVNParamValues& params = statement.ParamValues();
    for (int32_t i = 0; i < params.Count(); ++i) {
      if (const std::optional<int32_t> value = ValueOf(FRound, i))
        params.Params(i).SetAsInteger(*value);
      else
        params.Params(i).SetNull(true);
    }
    TRows rows = Rows(FFixture.M(), statement.Execute());
    rows.push_back(u"count " + IntToStr16(statement.AffectedRowCount()));
    if (FAfterRun) FAfterRun(index, rows);
    return rows;
  }

  TStatementFixture& FFixture;
  TAfterRun FAfterRun;
  int32_t FRound = 0;
};

// SQLEndToEnd over files the process shares with others (false) or owns
// (true): owned files tell other sessions' writes by their content stamps,
// without reading the headers, and the statements' change checks take the
// shortcuts that allows.
class SQLEndToEndFiles : public SQLEndToEnd, public ::testing::WithParamInterface<bool> {
 protected:
  SQLEndToEndFiles() : SQLEndToEnd(GetParam()) {}
};
INSTANTIATE_TEST_SUITE_P(SharedOrOwned, SQLEndToEndFiles, ::testing::Bool());

TEST_F(SQLEndToEnd, TablesRowsQueriesAndTransactionsSurviveReopening) {
  Sql(u"CREATE TABLE Guests (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(30) NOT NULL)");
  Sql(u"CREATE TABLE Stays (Guest INTEGER NOT NULL, Room INTEGER NOT NULL, Nights INTEGER, "
      u"PRIMARY KEY (Guest, Room))");
  Sql(u"CREATE INDEX ByRoom ON Stays (Room)");
  const std::u16string_view addGuest = u"INSERT INTO Guests (ID, Name) VALUES (?, ?)";
  Sql(addGuest, {1, u"Ada"});
  Sql(addGuest, {2, u"Brook"});
  Sql(addGuest, {3, u"Cyd"});
  EXPECT_EQ(FAffected, 1);
  const std::u16string_view addStay = u"INSERT INTO Stays (Guest, Room, Nights) VALUES (?, ?, ?)";
  for (const auto& [guest, room, nights] : std::vector<std::tuple<int32_t, int32_t, int32_t>>{
           {1, 101, 2}, {1, 102, 5}, {2, 101, 1}, {2, 103, 4}, {3, 104, 7}})
    Sql(addStay, {guest, room, nights});
  // A second row with the same key is refused and changes nothing.
  EXPECT_EQ(Catch([&] { Sql(addStay, {1, 101, 9}); }).Code, CVN_ERROR_CONSTRAINT);

  const std::u16string_view join =
      u"SELECT g.Name, s.Room FROM Guests g INNER JOIN Stays s ON s.Guest = g.ID WHERE s.Nights > ? "
      u"ORDER BY g.Name, s.Room";
  EXPECT_EQ(Sql(join, {1}), (TRows{u"Ada|101", u"Ada|102", u"Brook|103", u"Cyd|104"}));
  const std::u16string_view totals =
      u"SELECT Guest, COUNT(*) AS Visits, SUM(Nights) AS Total FROM Stays GROUP BY Guest ORDER BY Guest";
  EXPECT_EQ(Sql(totals), (TRows{u"1|2|7", u"2|2|5", u"3|1|7"}));

  Sql(u"UPDATE Stays SET Nights = Nights + ? WHERE Room = ?", {10, 101});
  EXPECT_EQ(FAffected, 2);
  Sql(u"DELETE FROM Stays WHERE Guest = ?", {3});
  EXPECT_EQ(FAffected, 1);
  Sql(u"DELETE FROM Guests WHERE ID = ?", {3});

  // One transaction committed, one rolled back.
  Sql(u"START TRANSACTION");
  Sql(addGuest, {4, u"Dale"});
  Sql(addStay, {4, 105, 3});
  Sql(u"COMMIT");
  Sql(u"START TRANSACTION ON TABLES 'Guests', 'Stays'");
  Sql(addGuest, {5, u"Eve"});
  Sql(u"UPDATE Stays SET Nights = 0");
  Sql(u"ROLLBACK WORK");

  const TRows expected{u"1|2|17", u"2|2|15", u"4|1|3"};
  EXPECT_EQ(Sql(totals), expected);
  F.M().Close(false);
  F.M().Open(ltShared);
  EXPECT_EQ(Sql(totals), expected);
  EXPECT_EQ(Sql(u"SELECT Name FROM Guests ORDER BY Name"), (TRows{u"Ada", u"Brook", u"Dale"}));
  EXPECT_EQ(Sql(u"SELECT Guest FROM Stays WHERE Room = ?", {101}), (TRows{u"1", u"2"}));
  EXPECT_EQ(Sql(join, {2}), (TRows{u"Ada|101", u"Ada|102", u"Brook|101", u"Brook|103", u"Dale|105"}));
  // The refused key is the only failure.
  for (const TLoggedEvent& error : F.Session->Errors) EXPECT_EQ(error.ErrorCode, CVN_ERROR_CONSTRAINT);
}

// The trace of a database lists every open object: scripts, procedures,
// statements (their text as the logs show it) and cursors, in that order.
TEST_F(SQLEndToEnd, TraceDataListsEveryKindOfOpenObject) {
  AsClerk();
  Sql(u"CREATE TABLE Units (Number INTEGER)");
  Sql(u"CREATE PROCEDURE Tidy () BEGIN END");
  TCVNScriptManager* script = F.M().PrepareScript(u"SCRIPT\nBEGIN\nEND");
  TCVNProcedureManager* procedure = F.M().PrepareProcedure(u"Tidy");
  TCVNStatementManager* statement = F.M().PrepareStatement(u"SELECT Number FROM Units");
  TCVNCursor* cursor = statement->Execute();
  const std::u16string trace = F.M().GetTraceData();
  EXPECT_EQ(trace.find(u"Database Objects"), 0u) << Utf16ToUtf8(trace);
  size_t last = 0;
  for (std::u16string_view part :
       {u"Script: SCRIPT\nBEGIN\nEND", u"Procedure: Tidy", u"Statement: SELECT Number FROM Units",
        u"Cursor: ", u"Temporary Views/Tables"}) {
    const size_t at = trace.find(u"\r\n\r\n" + std::u16string(part));
    ASSERT_NE(at, std::u16string::npos) << Utf16ToUtf8(std::u16string(part)) << " in " << Utf16ToUtf8(trace);
    EXPECT_GT(at, last) << Utf16ToUtf8(std::u16string(part));
    last = at;
  }
  EXPECT_EQ(Rows(F.M(), cursor), TRows{});
  F.M().FreeStatementManager(statement);
  F.M().FreeProcedureManager(procedure);
  F.M().FreeScriptManager(script);
}

// A script's text in the trace hides the passwords of the statements it
// runs, as the statement log hides a single statement's.
TEST_F(SQLEndToEnd, TheTraceHidesTheScriptsPasswords) {
  TCVNScriptManager* script = F.M().PrepareScript(
      u"SCRIPT\nBEGIN\nEXECUTE IMMEDIATE 'CREATE USER \"Ann\" PASSWORD ''tiger'' DESCRIPTION "
      u"''Desk''';\nEND");
  const std::u16string trace = F.M().GetTraceData();
  F.M().FreeScriptManager(script);
  EXPECT_NE(
      trace.find(u"Script: SCRIPT\nBEGIN\n"
                 u"EXECUTE IMMEDIATE 'CREATE USER \"Ann\" PASSWORD ''***'' DESCRIPTION ''Desk''';\nEND"),
      std::u16string::npos)
      << Utf16ToUtf8(trace);
  EXPECT_EQ(trace.find(u"tiger"), std::u16string::npos);
}

// A prepared UPDATE and DELETE keep their target's filters between runs:
// rows added and taken away in between still give each run the rows its
// own values name, and no index of the table can come or go meanwhile (the
// statements hold the table open).
TEST_F(SQLEndToEnd, PreparedChangesAnswerAfterRowsChange) {
  Sql(u"CREATE TABLE Rates (Room INTEGER NOT NULL PRIMARY KEY, Storey INTEGER, Rate INTEGER)");
  Sql(u"CREATE INDEX ByStorey ON Rates (Storey)");
  for (int32_t room = 1; room <= 6; ++room)
    Sql(u"INSERT INTO Rates (Room, Storey, Rate) VALUES (?, ?, ?)", {room, (room + 1) / 2, 10});
  TCVNStatementManager* raise = F.M().PrepareStatement(u"UPDATE Rates SET Rate = Rate + 1 WHERE Storey = ?");
  TCVNStatementManager* remove = F.M().PrepareStatement(u"DELETE FROM Rates WHERE Room = ?");
  const auto run = [](TCVNStatementManager* statement, int32_t value) {
    statement->ParamValues().Params(0).SetAsInteger(value);
    statement->Execute();
    return statement->AffectedRowCount();
  };
  EXPECT_EQ(run(raise, 1), 2);
  EXPECT_EQ(run(remove, 2), 1);
  EXPECT_EQ(run(raise, 1), 1);
  EXPECT_EQ(run(raise, 3), 2);
  Sql(u"INSERT INTO Rates (Room, Storey, Rate) VALUES (?, ?, ?)", {7, 3, 20});
  EXPECT_EQ(run(raise, 3), 3);
  EXPECT_EQ(run(remove, 7), 1);
  EXPECT_EQ(run(remove, 7), 0);
  EXPECT_EQ(Catch([&] { Sql(u"DROP INDEX ByStorey FROM Rates"); }).Code, 300);
  EXPECT_EQ(run(raise, 2), 2);
  F.M().FreeStatementManager(raise);
  F.M().FreeStatementManager(remove);
  EXPECT_EQ(Sql(u"SELECT Room, Rate FROM Rates ORDER BY Room"),
            (TRows{u"1|12", u"3|11", u"4|11", u"5|12", u"6|12"}));
}

TEST_F(SQLEndToEnd, TransactionStatementsDriveTheDatabasesTransaction) {
  Sql(u"CREATE TABLE Suites (No INTEGER NOT NULL PRIMARY KEY)");
  // A prepared transaction statement runs again at each Execute.
  TCVNStatementManager* start = F.M().PrepareStatement(u"START TRANSACTION;");
  TCVNStatementManager* commit = F.M().PrepareStatement(u"COMMIT WORK NO FLUSH");
  EXPECT_EQ(dynamic_cast<TCVNLocalStatementManager&>(*start).Kind(), TCVNStatementKind::skTransaction);
  for (int32_t room : {1, 2}) {
    start->Execute();
    EXPECT_TRUE(start->StmtResult());
    EXPECT_TRUE(F.M().InTransaction());
    // Transactions do not nest; the first stays.
    EXPECT_EQ(Catch([&] { start->Execute(); }).Code, CVN_ERROR_TRANSACTION);
    Sql(u"INSERT INTO Suites (No) VALUES (?)", {room});
    commit->Execute();
    EXPECT_FALSE(F.M().InTransaction());
  }
  F.M().FreeStatementManager(start);
  F.M().FreeStatementManager(commit);
  EXPECT_EQ(Catch([&] { Sql(u"COMMIT"); }).Code, CVN_ERROR_TRANSACTION);
  EXPECT_EQ(Catch([&] { Sql(u"ROLLBACK"); }).Code, CVN_ERROR_TRANSACTION);
  // A table the database does not have starts nothing.
  EXPECT_NE(Catch([&] { Sql(u"START TRANSACTION ON TABLES 'Nowhere'"); }).Code, 0);
  EXPECT_FALSE(F.M().InTransaction());
  Sql(u"START TRANSACTION ON TABLES 'Suites' TIMEOUT 100");
  Sql(u"DELETE FROM Suites");
  Sql(u"ROLLBACK");
  EXPECT_EQ(Sql(u"SELECT No FROM Suites ORDER BY No"), (TRows{u"1", u"2"}));
  // Only the transaction words join the statements: other procedural ones stay refused.
  EXPECT_EQ(Catch([&] { F.M().PrepareStatement(u"SET x = 1"); }).Code, CVN_ERROR_COMPILE);
}

TEST_F(SQLEndToEnd, CreateTableAsFillsFromItsQueryOrLeavesNoTable) {
  Sql(u"CREATE TABLE Guests (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(30))");
  Sql(u"INSERT INTO Guests (ID, Name) VALUES (1, 'G1'), (2, 'G2'), (3, 'G3')");

  // A prepared CREATE TABLE ... AS keeps its parameters from run to run.
  TCVNStatementManager* copy =
      F.M().PrepareStatement(u"CREATE TABLE Copy AS SELECT ID, Name FROM Guests WHERE ID >= ? WITH DATA");
  EXPECT_EQ(dynamic_cast<TCVNLocalStatementManager&>(*copy).Kind(), TCVNStatementKind::skCreateTableAs);
  copy->ParamValues().Params(0).SetAsInteger(2);
  copy->Execute();
  EXPECT_EQ(Sql(u"SELECT ID, Name FROM Copy ORDER BY ID"), (TRows{u"2|G2", u"3|G3"}));
  Sql(u"DROP TABLE Copy");
  copy->ParamValues().Params(0).SetAsInteger(3);
  copy->Execute();
  EXPECT_EQ(Sql(u"SELECT ID, Name FROM Copy ORDER BY ID"), (TRows{u"3|G3"}));
  F.M().FreeStatementManager(copy);

  Sql(u"CREATE TABLE Empty AS SELECT ID, Name AS Label FROM Guests WITH NO DATA");
  EXPECT_EQ(Sql(u"SELECT COUNT(*) FROM Empty"), (TRows{u"0"}));
  Sql(u"INSERT INTO Empty (ID, Label) VALUES (9, 'x')");
  EXPECT_EQ(Sql(u"SELECT ID, Label FROM Empty"), (TRows{u"9|x"}));

  // A query that fails while the rows go in (after the table was made)
  // leaves no table behind.
  EXPECT_EQ(Catch([&] {
              Sql(u"CREATE TABLE Broken AS SELECT ID, CAST(Name AS INTEGER) AS No FROM Guests WITH DATA");
            }).Code,
            CVN_ERROR_VALUE);
  EXPECT_EQ(Catch([&] { Sql(u"SELECT ID FROM Broken"); }).Code, CVN_ERROR_COMPILE);
  EXPECT_EQ(CursorCount(F.M()), 0);
}

// DISABLE DEFAULTS and DISABLE GENERATED take effect on the rows written
// next, also through a table already open, until they are enabled again.
TEST_F(SQLEndToEnd, DisabledDefaultsAndGeneratedColumnsKeepTheGivenValues) {
  Sql(u"CREATE TABLE Stays (ID INTEGER NOT NULL, Rate INTEGER DEFAULT 80, "
      u"Code VARCHAR(10) GENERATED ALWAYS AS 'S' || CAST(ID AS VARCHAR(4)), PRIMARY KEY (ID))");
  Sql(u"INSERT INTO Stays (ID) VALUES (1)");
  Sql(u"DISABLE DEFAULTS ON Stays");
  Sql(u"DISABLE GENERATED ON Stays");
  Sql(u"INSERT INTO Stays (ID, Code) VALUES (2, 'Own')");
  Sql(u"ENABLE DEFAULTS ON Stays");
  Sql(u"ENABLE GENERATED ON Stays");
  Sql(u"INSERT INTO Stays (ID, Code) VALUES (3, 'Own')");
  EXPECT_EQ(Sql(u"SELECT ID, Code FROM Stays ORDER BY ID"), (TRows{u"1|S1", u"2|Own", u"3|S3"}));
  EXPECT_EQ(Sql(u"SELECT ID FROM Stays WHERE Rate IS NULL"), (TRows{u"2"}));
}

// Checks, defaults, generated and computed columns are evaluated by the
// session's evaluator with the written row as the current row.
TEST_F(SQLEndToEnd, ChecksDefaultsAndColumnExpressionsAreEvaluated) {
  Sql(u"CREATE TABLE Bookings (ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1), "
      u"Nights INTEGER CHECK Nights > 0, Rate INTEGER DEFAULT 80, Booked DATE DEFAULT CURRENT_DATE, "
      u"Total INTEGER COMPUTED ALWAYS AS Nights * Rate, "
      u"Code VARCHAR(10) GENERATED ALWAYS AS 'B' || CAST(Nights AS VARCHAR(4)), PRIMARY KEY (ID))");
  Sql(u"INSERT INTO Bookings (Nights) VALUES (?)", {3});
  Sql(u"INSERT INTO Bookings (Nights, Rate) VALUES (?, ?)", {2, 100});
  // A check that comes out False refuses the row; NULL passes.
  const TCaught refused = Catch([&] { Sql(u"INSERT INTO Bookings (Nights) VALUES (?)", {0}); });
  EXPECT_EQ(refused.Code, CVN_ERROR_CONSTRAINT) << refused.Message;
  EXPECT_NE(refused.Message.find("Check expression evaluated to False"), std::string::npos)
      << refused.Message;
  Sql(u"INSERT INTO Bookings (Nights) VALUES (NULL)");
  // Identity values follow insertion order, one apart.
  const std::u16string_view all =
      u"SELECT b.Nights, b.Rate, b.Code FROM Bookings b WHERE b.ID - 1 = (SELECT MIN(ID) FROM Bookings) "
      u"OR b.ID = (SELECT MIN(ID) FROM Bookings) ORDER BY b.ID";
  EXPECT_EQ(Sql(all), (TRows{u"3|80|B3", u"2|100|B2"}));
  EXPECT_EQ(Sql(u"SELECT Rate FROM Bookings WHERE Nights IS NULL AND Total IS NULL AND Code IS NULL"),
            (TRows{u"80"}));
  const std::u16string_view totals = u"SELECT Nights FROM Bookings WHERE Total = Nights * Rate ORDER BY ID";
  EXPECT_EQ(Sql(totals), (TRows{u"3", u"2"}));
  // Read live and through a sorted result.
  EXPECT_EQ(Sql(u"SELECT Total FROM Bookings WHERE Rate = 100"), (TRows{u"200"}));
  EXPECT_EQ(Sql(u"SELECT Nights, Total FROM Bookings WHERE Nights > 0 ORDER BY Nights"),
            (TRows{u"2|200", u"3|240"}));
  EXPECT_EQ(Sql(u"SELECT Rate FROM Bookings WHERE Booked = CURRENT_DATE ORDER BY ID"),
            (TRows{u"80", u"100", u"80"}));

  // An update evaluates the check and the generated column again, and the
  // computed column follows the new values.
  Sql(u"UPDATE Bookings SET Nights = ? WHERE Nights = ?", {5, 3});
  EXPECT_EQ(Catch([&] {
              Sql(u"UPDATE Bookings SET Nights = ? WHERE Nights = ?", {-1, 2});
            }).Code,
            CVN_ERROR_CONSTRAINT);
  F.M().Close(false);
  F.M().Open(ltShared);
  EXPECT_EQ(Sql(all), (TRows{u"5|80|B5", u"2|100|B2"}));
  EXPECT_EQ(Sql(totals), (TRows{u"5", u"2"}));
  EXPECT_EQ(Sql(u"SELECT Nights FROM Bookings WHERE Total = ?", {400}), (TRows{u"5"}));
  EXPECT_EQ(Sql(u"SELECT Total FROM Bookings WHERE Rate = 80 AND Nights IS NOT NULL"), (TRows{u"400"}));

  // A failing evaluation travels as the evaluator's engine error, and the row
  // is not written.
  Sql(u"CREATE TABLE Codes (C VARCHAR(10) CHECK CAST(C AS INTEGER) > 0)");
  const TCaught failed = Catch([&] { Sql(u"INSERT INTO Codes (C) VALUES (?)", {u"x1"}); });
  EXPECT_NE(failed.Code, 0) << failed.Message;
  EXPECT_NE(failed.Code, CVN_ERROR_CONSTRAINT) << failed.Message;
  // The session's own context is current again after the failure.
  EXPECT_EQ(&F.Evaluator->CurrentContext(), &F.BaseContext);
  Sql(u"INSERT INTO Codes (C) VALUES (?)", {u"12"});
  EXPECT_EQ(Sql(u"SELECT C FROM Codes"), (TRows{u"12"}));
}

// Every "?" of an INSERT's VALUES is read back after the insert: the
// parameter holds what the row holds, whether the value came as the
// column's type, as another type (text into numbers and a date, a whole
// number into a decimal), as NULL, or as more decimals or characters than
// the column keeps, and whether the table filled it in (a default) or
// worked it out (a generated column). One prepared statement runs every
// case, its parameters' types changing from run to run.
TEST_F(SQLEndToEnd, AnInsertsParametersReadBackWhatItsRowHolds) {
  Sql(u"CREATE TABLE Stays (ID INTEGER NOT NULL, Nights SMALLINT, Rate DECIMAL(10,2) DEFAULT 80, "
      u"Arrival DATE, Code VARCHAR(6), Label VARCHAR(10) GENERATED ALWAYS AS 'L' || Code, PRIMARY KEY (ID))");
  TCVNStatementManager* insert = F.M().PrepareStatement(
      u"INSERT INTO Stays (ID, Nights, Rate, Arrival, Code, Label) VALUES (?, ?, ?, ?, ?, ?)");
  struct TCase {
    const char* Name;
    std::function<void(TCVNParamValues&)> Set;
  };
  const auto date = [](TCVNParamValue& param, int32_t day) {
    param.SetDataType(CVN_TYPE_DATE);
    param.SetAsInteger(day);
  };
  const TCase cases[] = {
      {"the columns' types",
       [&](TCVNParamValues& p) {
         p.Params(0).SetAsInteger(1);
         p.Params(1).SetAsInteger(3);
         p.Params(2).SetAsString(u"95.5");
         date(p.Params(3), 740000);
         p.Params(4).SetAsString(u"sea");
         p.Params(5).SetAsString(u"own");
       }},
      {"text for every column",
       [&](TCVNParamValues& p) {
         p.Params(0).SetAsString(u"2");
         p.Params(1).SetAsString(u"4");
         p.Params(2).SetAsString(u"12.345");
         p.Params(3).SetAsString(u"2026-03-01");
         p.Params(4).SetAsString(u"garden");
         p.Params(5).SetAsString(u"x");
       }},
      {"whole numbers and NULL",
       [&](TCVNParamValues& p) {
         p.Params(0).SetAsInteger(3);
         p.Params(1).SetNull(true);
         p.Params(2).SetAsInteger(120);
         p.Params(3).SetNull(true);
         p.Params(4).SetNull(true);
         p.Params(5).SetNull(true);
       }},
      {"a default filled in",
       [&](TCVNParamValues& p) {
         p.Params(0).SetAsInteger(4);
         p.Params(1).SetAsInteger(1);
         p.Params(2).SetNull(true);
         date(p.Params(3), 740100);
         p.Params(4).SetAsString(u"quiet");
         p.Params(5).SetAsString(u"y");
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCVNParamValues& params = insert->ParamValues();
    c.Set(params);
    EXPECT_EQ(Rows(F.M(), insert->Execute()), TRows{});
    EXPECT_EQ(insert->AffectedRowCount(), 1);
    std::u16string readBack;
    for (int32_t i = 0; i < params.Count(); ++i) {
      if (i > 0) readBack += u"|";
      readBack += params.Params(i).AsString();
    }
    const std::u16string id = params.Params(0).AsString();
    EXPECT_EQ(Sql(u"SELECT ID, Nights, Rate, Arrival, Code, Label FROM Stays WHERE ID = " + id),
              TRows{readBack});
  }
  F.M().FreeStatementManager(insert);
}

// The parameters of an INSERT typed as their columns (as the statement
// types them) go into the row and come back from it through each type's own
// copy: numbers, dates and times, a decimal rounded to the column's scale,
// fixed and variable text, NULL after a value and a value after NULL, and a
// run that fails part-way on a text too long for its column, which inserts
// nothing and leaves none of its values to the next run.
TEST_F(SQLEndToEnd, AnInsertsTypedParametersGoIntoTheRowAndBackAsItHoldsThem) {
  Sql(u"CREATE TABLE Kinds (ID INTEGER NOT NULL PRIMARY KEY, S SMALLINT, B BIGINT, F FLOAT, L BOOLEAN, "
      u"D DATE, T TIME, TS TIMESTAMP, M DECIMAL(10,2), C CHAR(4), V VARCHAR(8))");
  TCVNStatementManager* insert = F.M().PrepareStatement(
      u"INSERT INTO Kinds (ID, S, B, F, L, D, T, TS, M, C, V) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  const auto cell = [](const TCVNValue& value) { return value.GetNull() ? u"NULL" : value.AsString(); };
  // The row of an ID as text, NULL told apart from an empty or zero value.
  const auto stored = [&](const std::u16string& id) {
    TCVNStatementManager* select =
        F.M().PrepareStatement(u"SELECT ID, S, B, F, L, D, T, TS, M, C, V FROM Kinds WHERE ID = " + id);
    std::u16string text = u"none";
    {
      TCVNCursor* result = select->Execute();
      auto& cursor = dynamic_cast<TCVNLocalCursor&>(*result);
      std::unique_ptr<TCVNCursorRow> row = cursor.CreateRow(true);
      for (cursor.First(); !cursor.IsEOF(); cursor.Next()) {
        cursor.GetCurrentRow(*row, false);
        text.clear();
        for (int32_t i = 0; i < cursor.CursorColumns().Count(); ++i) {
          const TCVNColumn* source = cursor.CursorColumns().GetCursorColumn(i).SourceColumn();
          if (source->Hidden()) continue;
          if (!text.empty()) text += u"|";
          text += cell(row->Values().Value(source->Position()));
        }
      }
      F.M().Cursors().RemoveObject(result, false);
      delete result;
    }
    F.M().FreeStatementManager(select);
    return text;
  };
  // Nullptr for NULL; a text is converted into the parameter's own type.
  using TValues = std::vector<const char16_t*>;
  struct TCase {
    const char* Name;
    TValues Values;
    // The decimal parameter's scale, when not the statement's.
    int32_t DecimalScale;
    // The row, and the parameters read back; "none" for a run that fails.
    std::u16string Row;
    std::u16string ReadBack;
  };
  const TCase cases[] = {
      {"every column",
       {u"1", u"-7", u"9000000000", u"2.5", u"TRUE", u"2026-03-01", u"10:30:00", u"2026-03-01 10:30:00",
        u"95.5", u"ab", u"sea view"},
       -1,
       u"1|-7|9000000000|2.5|TRUE|2026-03-01|10:30|2026-03-01 10:30|95.50|ab  |sea view",
       u"1|-7|9000000000|2.5|TRUE|2026-03-01|10:30|2026-03-01 10:30|95.50|ab  |sea view"},
      {"NULL after values",
       {u"2", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
       -1,
       u"2|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL",
       u"2|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL"},
      {"values after NULL, a decimal of more places",
       {u"3", u"32767", u"-1", u"-0.125", u"FALSE", u"1999-12-31", u"23:59:59", u"1999-12-31 23:59:59",
        u"12.345", u"abcd", u""},
       4,
       u"3|32767|-1|-0.125|FALSE|1999-12-31|23:59:59|1999-12-31 23:59:59|12.35|abcd|",
       u"3|32767|-1|-0.125|FALSE|1999-12-31|23:59:59|1999-12-31 23:59:59|12.3500|abcd|"},
      {"a text too long fails the row",
       {u"4", u"7", u"7", u"7", u"TRUE", u"2026-01-01", u"01:00:00", u"2026-01-01 01:00:00", u"7", u"x",
        u"far too long"},
       -1,
       u"none",
       u"4|7|7|7|TRUE|2026-01-01|01:00|2026-01-01 01:00|7.00|x   |far too long"},
      {"NULL where the failed run had values",
       {u"5", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, u"late"},
       -1,
       u"5|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|late",
       u"5|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|late"},
  };
  TCVNParamValues& params = insert->ParamValues();
  const int32_t preparedScale = params.Params(8).Scale();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    params.Params(8).SetScale(c.DecimalScale >= 0 ? c.DecimalScale : preparedScale);
    for (int32_t i = 0; i < params.Count(); ++i) {
      const char16_t* text = c.Values[static_cast<size_t>(i)];
      if (text == nullptr)
        params.Params(i).SetNull(true);
      else
        params.Params(i).SetAsString(text);
    }
    const std::u16string id = params.Params(0).AsString();
    if (c.Row == u"none") {
      EXPECT_THROW(insert->Execute(), ECVNException);
    } else {
      EXPECT_EQ(Rows(F.M(), insert->Execute()), TRows{});
      EXPECT_EQ(insert->AffectedRowCount(), 1);
    }
    std::u16string readBack;
    for (int32_t i = 0; i < params.Count(); ++i) {
      if (i > 0) readBack += u"|";
      readBack += cell(params.Params(i));
    }
    EXPECT_EQ(stored(id), c.Row);
    EXPECT_EQ(readBack, c.ReadBack);
  }
  F.M().FreeStatementManager(insert);
}

// An index over a computed column is built from each row's evaluated value.
TEST_F(SQLEndToEnd, AnIndexOverAComputedColumnHoldsTheEvaluatedValues) {
  Sql(u"CREATE TABLE Stays2 (ID INTEGER, Nights INTEGER, Rate INTEGER, "
      u"Total INTEGER COMPUTED ALWAYS AS Nights * Rate, PRIMARY KEY (ID))");
  for (int32_t id = 1; id <= 60; ++id)
    Sql(u"INSERT INTO Stays2 (ID, Nights, Rate) VALUES (?, ?, ?)", {id, id % 5, 10 * (id % 3)});
  Sql(u"CREATE INDEX ByTotal ON Stays2 (Total DESC, Nights)");
  for (int32_t total : {0, 10, 20, 40, 60, 80}) {
    TRows expected;
    for (int32_t id = 1; id <= 60; ++id)
      if ((id % 5) * 10 * (id % 3) == total) expected.push_back(IntToStr16(id));
    EXPECT_EQ(Sql(u"SELECT ID FROM Stays2 WHERE Total = ? ORDER BY ID", {total}), expected) << total;
  }
  EXPECT_EQ(Sql(u"SELECT ID FROM Stays2 WHERE Total > 70 ORDER BY Total DESC, ID"),
            (TRows{u"14", u"29", u"44", u"59"}));
}

// A table with a generated column altered, without a rebuild and with one:
// the definition it takes over from the alteration's copy is bound to its
// own columns again, and the generated column follows the column it is made
// of, also after reopening.
TEST_F(SQLEndToEnd, AlteringATableWithAGeneratedColumnKeepsWorkingItOut) {
  Sql(u"CREATE TABLE Folios (FolioID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1), "
      u"Amount INTEGER, Twice INTEGER GENERATED ALWAYS AS Amount * 2, PRIMARY KEY (FolioID))");
  Sql(u"INSERT INTO Folios (Amount) VALUES (5)");
  Sql(u"ALTER TABLE Folios ALTER COLUMN FolioID RESTART WITH 200");
  Sql(u"ALTER TABLE Folios ADD COLUMN Memo VARCHAR(10)");
  Sql(u"INSERT INTO Folios (Amount, Memo) VALUES (7, 'late')");
  Sql(u"UPDATE Folios SET Amount = 8 WHERE Amount = 5");
  const std::u16string_view all = u"SELECT Amount, Twice, Memo FROM Folios ORDER BY Amount";
  EXPECT_EQ(Sql(all), (TRows{u"7|14|late", u"8|16|"}));
  F.M().Close(false);
  F.M().Open(ltShared);
  Sql(u"UPDATE Folios SET Amount = Amount + 1");
  EXPECT_EQ(Sql(all), (TRows{u"8|16|late", u"9|18|"}));
}

// RESTART WITH sets the identity column's counter back as START WITH sets a
// new table's: the next row takes the value one increment past it, also once
// the database is opened again.
TEST_F(SQLEndToEnd, RestartWithTakesEffectAndLasts) {
  Sql(u"CREATE TABLE Folios (FolioID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY 1), "
      u"Amount INTEGER)");
  Sql(u"INSERT INTO Folios (Amount) VALUES (1), (2)");
  Sql(u"ALTER TABLE Folios ALTER COLUMN FolioID RESTART WITH 200");
  Sql(u"INSERT INTO Folios (Amount) VALUES (3)");
  F.M().Close(false);
  F.M().Open(ltShared);
  Sql(u"INSERT INTO Folios (Amount) VALUES (4)");
  EXPECT_EQ(Sql(u"SELECT FolioID, Amount FROM Folios ORDER BY Amount"),
            (TRows{u"1|1", u"2|2", u"201|3", u"202|4"}));
}

TEST(DatabaseStatements, ProcedureRunsWithItsOwnersRightsAndNeedsExecute) {
  TStatementFixture f(8, 4);
  TCVNUser& clerk = f.AddUser(u"Clerk");
  TCVNUser& guest = f.AddUser(u"Guest");
  std::unique_ptr<TCVNRoutine> tidy = f.M().BeginCreateProcedure(u"Tidy");
  tidy->Definition().SetExpression(u"PROCEDURE \"Tidy\" () BEGIN END");
  tidy->SetOwner(&clerk);
  f.M().EndCreateRoutine(std::move(tidy));
  f.Session->PushCurrentUser(&guest);

  std::vector<std::u16string> runAs;
  f.Manager->RunRoutine = [&](TCVNRoutine&) { runAs.push_back(f.Session->CurrentUser()->Name()); };
  TCVNProcedureManager* call = f.M().PrepareProcedure(u"Tidy");
  EXPECT_EQ(f.Manager->RoutinesOpened, 1);
  EXPECT_EQ(call->Execute(), nullptr);
  // The owner's rights for the call, the caller's again after it.
  EXPECT_EQ(runAs, std::vector<std::u16string>{u"Clerk"});
  EXPECT_EQ(f.Session->CurrentUser(), &guest);

  // EXECUTE is asked again at the call: a call prepared earlier is refused
  // once the privilege is gone, and the caller's rights come back.
  f.Session->Refused = u"EXECUTE PROCEDURE Tidy";
  EXPECT_EQ(Catch([&] { call->Execute(); }).Code, 503);
  EXPECT_EQ(runAs.size(), 1U);
  EXPECT_EQ(f.Session->CurrentUser(), &guest);
  EXPECT_EQ(f.Session->Errors.back().FunctionCode, fcExecuteProcedure);
  f.M().FreeProcedureManager(call);
  // ... and at the prepare, a cached call included.
  EXPECT_EQ(Catch([&] { f.M().PrepareProcedure(u"Tidy"); }).Code, 503);
  EXPECT_EQ(f.Session->Errors.back().FunctionCode, fcPrepareProcedure);
  f.Session->Refused.clear();

  // A failing routine gives the caller's rights back too.
  f.Manager->RunRoutine = [&](TCVNRoutine&) { throw ECVNException(CVN_ERROR_STATEMENT, u"boom"); };
  TCVNProcedureManager* again = f.M().PrepareProcedure(u"Tidy");
  EXPECT_EQ(f.M().CachedProcedureHits(), 1);
  EXPECT_EQ(f.M().CachedProcedureMisses(), 1);
  EXPECT_EQ(f.Manager->RoutinesOpened, 1);
  EXPECT_EQ(Catch([&] { again->Execute(); }).Code, CVN_ERROR_STATEMENT);
  EXPECT_EQ(f.Session->CurrentUser(), &guest);
  f.M().FreeProcedureManager(again);

  EXPECT_EQ(Catch([&] { f.M().PrepareProcedure(u"Missing"); }).Code, 401);
  f.Session->PopCurrentUser();
}

// Stored procedures and functions run their bodies through the database's
// routine managers: parameters in and out, functions in queries and data
// statements, calls from procedural SQL, recursion and result sets.
TEST_F(SQLEndToEnd, ProceduresAndFunctionsRunTheirBodies) {
  AsClerk();
  Sql(u"CREATE TABLE Units (Number INTEGER, Beds INTEGER)");
  EXPECT_EQ(Sql(u"SELECT Number FROM Units"), TRows{});
  Sql(u"CREATE PROCEDURE Bump (IN Step INTEGER, INOUT Total INTEGER, OUT Twice INTEGER) BEGIN "
      u"SET Total = Total + Step; SET Twice = Total * 2; "
      u"EXECUTE IMMEDIATE 'INSERT INTO Units (Number, Beds) VALUES (?, 1)' USING Total; END");
  TCVNProcedureManager* bump = F.M().PrepareProcedure(u"Bump");
  ASSERT_EQ(bump->ParamValues().Count(), 3);
  bump->ParamValues().Params(0).SetAsInteger(5);
  bump->ParamValues().Params(1).SetAsInteger(10);
  EXPECT_EQ(bump->Execute(), nullptr);
  EXPECT_EQ(bump->ParamValues().Params(1).AsInteger(), 15);
  EXPECT_EQ(bump->ParamValues().Params(2).AsInteger(), 30);
  // The same prepared call runs again with new values.
  bump->ParamValues().Params(0).SetAsInteger(1);
  bump->Execute();
  EXPECT_EQ(bump->ParamValues().Params(1).AsInteger(), 16);
  F.M().FreeProcedureManager(bump);
  EXPECT_EQ(Sql(u"SELECT Number FROM Units ORDER BY Number"), (TRows{u"15", u"16"}));

  // A function in the select list, a condition and a data statement.
  Sql(u"CREATE FUNCTION Twice (IN A INTEGER) RETURNS INTEGER BEGIN RETURN A * 2; END");
  // A query prepares its call once, not for every row.
  const int32_t opened = F.Manager->RoutinesOpened;
  EXPECT_EQ(Sql(u"SELECT Twice(Number) + Twice(Beds) FROM Units ORDER BY Number"), (TRows{u"32", u"34"}));
  EXPECT_EQ(F.Manager->RoutinesOpened - opened, 2);
  EXPECT_EQ(Sql(u"SELECT Number, Twice(Number) FROM Units WHERE Twice(Number) > ? ORDER BY Number", {31}),
            (TRows{u"16|32"}));
  Sql(u"UPDATE Units SET Beds = Twice(Beds + Number) WHERE Number = ?", {15});
  EXPECT_EQ(Sql(u"SELECT Beds FROM Units ORDER BY Number"), (TRows{u"32", u"1"}));

  // A procedure calling a procedure: its output comes back into the caller's variables.
  Sql(u"CREATE PROCEDURE Outer (OUT R INTEGER, OUT S INTEGER) BEGIN DECLARE t INTEGER DEFAULT 100; "
      u"DECLARE w INTEGER; CALL Bump(2, t, w); SET R = w; SET S = t; END");
  TCVNProcedureManager* outer = F.M().PrepareProcedure(u"Outer");
  outer->Execute();
  EXPECT_EQ(outer->ParamValues().Params(0).AsInteger(), 204);
  EXPECT_EQ(outer->ParamValues().Params(1).AsInteger(), 102);
  F.M().FreeProcedureManager(outer);
  EXPECT_EQ(Sql(u"SELECT COUNT(*) FROM Units WHERE Number = 102"), (TRows{u"1"}));

  // Recursion: each call has its own parameters; the outer call's come back.
  Sql(u"CREATE FUNCTION Fact (IN N INTEGER) RETURNS INTEGER BEGIN DECLARE r INTEGER; "
      u"IF N <= 1 THEN SET r = 1; ELSE SET r = Fact(N - 1); SET r = r * N; END IF; RETURN r; END");
  EXPECT_EQ(Sql(u"SELECT Fact(1) FROM Units WHERE Number = 16"), (TRows{u"1"}));
  EXPECT_EQ(Sql(u"SELECT Fact(2) FROM Units WHERE Number = 16"), (TRows{u"2"}));
  EXPECT_EQ(Sql(u"SELECT Fact(Number - 10) FROM Units WHERE Number = 16"), (TRows{u"720"}));
  Sql(u"CREATE PROCEDURE Count (IN N INTEGER, OUT Calls INTEGER) BEGIN DECLARE inner INTEGER DEFAULT 0; "
      u"IF N > 0 THEN CALL Count(N - 1, inner); END IF; SET Calls = inner + N; END");
  TCVNProcedureManager* count = F.M().PrepareProcedure(u"Count");
  count->ParamValues().Params(0).SetAsInteger(4);
  count->Execute();
  EXPECT_EQ(count->ParamValues().Params(0).AsInteger(), 4);
  EXPECT_EQ(count->ParamValues().Params(1).AsInteger(), 10);
  F.M().FreeProcedureManager(count);

  // A WITH RETURN cursor is the call's result set.
  Sql(u"CREATE PROCEDURE Listing (IN Least INTEGER) BEGIN "
      u"DECLARE c CURSOR WITH RETURN FOR s; "
      u"PREPARE s FROM 'SELECT Number FROM Units WHERE Number >= ? ORDER BY Number'; OPEN c USING Least; "
      u"END");
  TCVNProcedureManager* listing = F.M().PrepareProcedure(u"Listing");
  listing->ParamValues().Params(0).SetAsInteger(16);
  EXPECT_EQ(Rows(F.M(), listing->Execute()), (TRows{u"16", u"102"}));
  F.M().FreeProcedureManager(listing);
  EXPECT_EQ(CursorCount(F.M()), 0);
  EXPECT_EQ(&F.Evaluator->CurrentContext(), &F.BaseContext);
  // Every call freed gave its routine manager back: none stays open.
  int32_t handle = 0;
  TCVNSchemaObjectManager* routine = nullptr;
  while (F.M().RoutineManagers().NextManager(handle, routine))
    EXPECT_FALSE(routine->Opened()) << Utf16ToUtf8(routine->SchemaObject()->Name());

  // Closing the database while a call is prepared and a cached query keeps
  // its call frees them all; after the reopen the calls run again.
  F.M().PrepareProcedure(u"Bump");
  EXPECT_EQ(Sql(u"SELECT Twice(Number) FROM Units WHERE Number = 16"), (TRows{u"32"}));
  F.M().Close(false);
  F.M().Open(ltShared);
  EXPECT_EQ(Sql(u"SELECT Twice(Number) FROM Units WHERE Number = 16"), (TRows{u"32"}));
  EXPECT_EQ(Sql(u"SELECT Fact(3) FROM Units WHERE Number = 16"), (TRows{u"6"}));
}

// A client's call reports its start and its end with the elapsed time;
// a call made from procedural SQL is part of its caller's run and reports
// nothing of its own, also after its prepared call went back to the cache.
TEST(DatabaseStatements, ProcedureCallsReportTheirStatus) {
  TStatementFixture f(8, 4);
  f.Manager->RealRoutines = true;
  f.Session->PushCurrentUser(&f.AddUser(u"Clerk"));
  auto sql = [&](std::u16string_view text) {
    TCVNStatementManager* statement = f.M().PrepareStatement(text);
    statement->Execute();
    f.M().FreeStatementManager(statement);
  };
  sql(u"CREATE TABLE Units (Number INTEGER)");
  sql(u"CREATE PROCEDURE Listing () BEGIN DECLARE c CURSOR WITH RETURN FOR s; "
      u"PREPARE s FROM 'SELECT Number FROM Units'; OPEN c; END");
  sql(u"CREATE PROCEDURE Outer () BEGIN CALL Listing(); END");
  sql(u"CREATE PROCEDURE Broken () BEGIN EXECUTE IMMEDIATE 'DELETE FROM Missing'; END");
  sql(u"CREATE FUNCTION Twice (IN A INTEGER) RETURNS INTEGER BEGIN RETURN A * 2; END");
  sql(u"INSERT INTO Units (Number) VALUES (7)");
  const auto statuses = [&] {
    std::vector<std::string> texts;
    for (const std::u16string& text : f.Session->Statuses) texts.push_back(Utf16ToUtf8(text));
    f.Session->Statuses.clear();
    return texts;
  };
  const auto call = [&](std::u16string_view name) {
    f.Session->Statuses.clear();
    TCVNProcedureManager* manager = f.M().PrepareProcedure(name);
    std::vector<std::u16string> rows;
    try {
      rows = Rows(f.M(), manager->Execute());
    } catch (...) {
      f.M().FreeProcedureManager(manager);
      throw;
    }
    f.M().FreeProcedureManager(manager);
    return rows;
  };

  // The inner call of Outer reports nothing: only Outer's two texts.
  call(u"Outer");
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Executing the procedure...",
                                                  "The procedure was executed successfully in 0 seconds"}));
  // The call Outer made went back to the cache; the client's call of the
  // same routine hands out its result set and reports its status.
  EXPECT_EQ(call(u"Listing"), (std::vector<std::u16string>{u"7"}));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Executing the procedure...",
                                                  "The procedure was executed successfully in 0 seconds"}));
  EXPECT_GE(f.M().CachedProcedureHits(), 1);

  f.Session->Statuses.clear();
  TCVNProcedureManager* twice = f.M().PrepareProcedure(u"Twice");
  twice->ParamValues().Params(0).SetAsInteger(4);
  twice->Execute();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Executing the function...",
                                                  "The function was executed successfully in 0 seconds"}));
  f.M().FreeProcedureManager(twice);

  // A failing call reports that it did not complete before its error travels on.
  EXPECT_NE(Catch([&] { call(u"Broken"); }).Code, 0);
  EXPECT_EQ(statuses(), (std::vector<std::string>{
                            "Executing the procedure...",
                            "The execution of the procedure did not complete and was stopped at 0 seconds"}));
}

TEST_F(SQLEndToEnd, FailedCallsNameTheCallAndGiveEverythingBack) {
  AsClerk();
  Sql(u"CREATE TABLE Units (Number INTEGER, Beds INTEGER)");
  Sql(u"CREATE FUNCTION Ratio (IN A VARCHAR(10)) RETURNS INTEGER BEGIN RETURN 10 / CAST(A AS INTEGER); END");
  Sql(u"CREATE PROCEDURE Caller () BEGIN DECLARE x INTEGER;\nSET x = Ratio('x'); END");
  const TCaught failed = Catch([&] {
    TCVNProcedureManager* call = F.M().PrepareProcedure(u"Caller");
    struct TFree {
      TCVNLocalDatabaseManager& M;
      TCVNProcedureManager* Call;
      ~TFree() { M.FreeProcedureManager(Call); }
    } free{F.M(), call};
    call->Execute();
  });
  // The division's own code, at the call's position in the caller.
  EXPECT_EQ(failed.Code, CVN_ERROR_VALUE) << failed.Message;
  EXPECT_NE(failed.Message.find("Ratio routine at line 2"), std::string::npos) << failed.Message;
  // A routine the caller may not execute fails at the call.
  Sql(u"INSERT INTO Units (Number, Beds) VALUES (1, 1)");
  F.Session->Refused = u"EXECUTE PROCEDURE Ratio";
  EXPECT_EQ(Catch([&] { Sql(u"SELECT Ratio('5') FROM Units"); }).Code, 503);
  F.Session->Refused.clear();
  EXPECT_EQ(&F.Evaluator->CurrentContext(), &F.BaseContext);
  EXPECT_EQ(CursorCount(F.M()), 0);
  // Every call gave its routine manager back: dropping the routines works.
  Sql(u"DROP PROCEDURE Caller");
  Sql(u"DROP FUNCTION Ratio");
}

// The set operations over the result tables the catalog makes for their
// inputs: room 101 three times in the first query, twice in the second. An
// ALL form keeps duplicates: under EXCEPT ALL each row of the second query
// takes away one of the first's, under INTERSECT ALL every row of the first
// found in the second stays.
TEST_F(SQLEndToEnd, SetOperationsCountTheirRowsAsTheDialectSays) {
  Sql(u"CREATE TABLE Stays (ID INTEGER NOT NULL PRIMARY KEY, Room INTEGER)");
  for (const auto& [id, room] :
       std::vector<std::pair<int32_t, int32_t>>{{1, 101}, {2, 101}, {3, 101}, {4, 102}, {5, 103}})
    Sql(u"INSERT INTO Stays (ID, Room) VALUES (?, ?)", {id, room});
  struct TCase {
    std::u16string_view Operator;
    TRows Rows;
  };
  const TCase cases[] = {
      {u"EXCEPT ALL", {u"101", u"102"}},
      {u"EXCEPT", {u"102"}},
      {u"INTERSECT ALL", {u"101", u"101", u"101"}},
      {u"INTERSECT", {u"101"}},
      {u"UNION ALL", {u"101", u"101", u"101", u"101", u"101", u"102", u"103"}},
      {u"UNION", {u"101", u"102", u"103"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Operator));
    TRows rows = Sql(u"SELECT Room FROM Stays WHERE Room < 103 " + std::u16string(c.Operator) +
                     u" SELECT Room FROM Stays WHERE ID IN (1, 2, 5)");
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, c.Rows);
  }
}

// A derived table is a temporary view of its statement's catalog: the
// manager the query opened it through goes with the view when the statement
// is freed, so that closing the database meets no manager of a view gone.
TEST(DatabaseStatements, ADerivedTablesManagerGoesWithItsStatement) {
  TStatementFixture f(0);
  const auto sql = [&](std::u16string_view text) {
    TCVNStatementManager* statement = f.M().PrepareStatement(text);
    std::vector<std::u16string> rows = Rows(f.M(), statement->Execute());
    f.M().FreeStatementManager(statement);
    return rows;
  };
  sql(u"CREATE TABLE Charges (ID INTEGER NOT NULL PRIMARY KEY, stay_id INTEGER)");
  for (std::u16string_view values : {u"1, 1", u"2, 1", u"3, 2", u"4, 3", u"5, 3", u"6, 3"})
    sql(u"INSERT INTO Charges (ID, stay_id) VALUES (" + std::u16string(values) + u")");
  const std::u16string_view busy =
      u"SELECT t.stay_id, t.n FROM (SELECT stay_id, COUNT(*) AS n FROM charges GROUP BY stay_id) t "
      u"WHERE t.n > 1 ORDER BY t.stay_id";
  for (int32_t reopen = 0; reopen < 2; ++reopen) {
    SCOPED_TRACE(reopen);
    EXPECT_EQ(sql(busy), (std::vector<std::u16string>{u"1|2", u"3|3"}));
    EXPECT_EQ(f.M().ViewManagers().Count(), 0);
    f.M().Close(false);
    f.M().Open(ltShared);
  }
  EXPECT_TRUE(f.Session->Errors.empty());
}

TEST_F(SQLEndToEnd, AGroupsSumThatOverflowsRaisesTheEvaluatorsError) {
  Sql(u"CREATE TABLE Ledger (ID INTEGER NOT NULL PRIMARY KEY, Kind INTEGER, Amount BIGINT)");
  Sql(u"INSERT INTO Ledger VALUES (1, 1, 4611686018427387904)");
  Sql(u"INSERT INTO Ledger VALUES (2, 2, 5)");
  // The third row adds to the first row's group, past the largest BIGINT.
  Sql(u"INSERT INTO Ledger VALUES (3, 1, 4611686018427387904)");
  // MAX leaves every step to the evaluator: the error it raises.
  const TCaught evaluated =
      Catch([&] { Sql(u"SELECT Kind, SUM(Amount) AS S, MAX(Amount) AS M FROM Ledger GROUP BY Kind"); });
  ASSERT_NE(evaluated.Code, 0);
  const TCaught summed = Catch([&] { Sql(u"SELECT Kind, SUM(Amount) AS S FROM Ledger GROUP BY Kind"); });
  EXPECT_EQ(summed.Code, evaluated.Code);
  EXPECT_EQ(summed.Message, evaluated.Message);
  Sql(u"DELETE FROM Ledger WHERE ID = 3");
  EXPECT_EQ(Sql(u"SELECT Kind, COUNT(*) AS N, SUM(Amount) AS S FROM Ledger GROUP BY Kind ORDER BY Kind"),
            (TRows{u"1|1|4611686018427387904", u"2|1|5"}));
}

// A select item of a day: pattern with every "#" standing for the day.
std::u16string DayItem(std::u16string_view pattern, const std::u16string& day) {
  std::u16string text;
  for (const char16_t c : pattern) text += c == u'#' ? day : std::u16string(1, c);
  return text;
}

// Joins more's rows to rows, row by row: each takes "|" and the other's row,
// without its key (the text up to its first "|") when keyed; empty rows take
// more as it is.
void JoinAnswers(TRows& rows, const TRows& more, bool keyed) {
  if (rows.empty()) {
    rows = more;
    return;
  }
  ASSERT_EQ(more.size(), rows.size());
  for (size_t r = 0; r < more.size(); ++r)
    rows[r] += u"|" + (keyed ? more[r].substr(more[r].find(u'|') + 1) : more[r]);
}

// The select list of pattern's items, one a day, and in alone what run
// answers for each item alone, joined (JoinAnswers). Alone, nothing of an
// item is shared: its answer is the general evaluation's.
std::u16string ItemsAlone(std::u16string_view pattern, std::span<const std::u16string> days,
                          const std::function<TRows(const std::u16string&)>& run, bool keyed, TRows& alone) {
  std::u16string items;
  alone.clear();
  for (const std::u16string& day : days) {
    const std::u16string one = DayItem(pattern, day);
    items += (items.empty() ? u"" : u", ") + one;
    JoinAnswers(alone, run(one), keyed);
  }
  return items;
}

// Select items that compare the same column, or the same cast of one, over
// a row read one value the row works out once; each answers as it does
// alone, where nothing is shared: across NULL stamps, stamps at midnight and
// at a day's last millisecond, grouped and single-row aggregates and both
// branches of a UNION ALL, beside operands never shared (a cast to text, a
// random number).
TEST_F(SQLEndToEnd, ItemsComparingSharedColumnsAndCastsAnswerAsEachItemAlone) {
  for (std::u16string_view table : {u"Stays", u"Blocks"})
    Sql(u"CREATE TABLE " + std::u16string(table) +
        u" (ID INTEGER NOT NULL PRIMARY KEY, Room INTEGER, Arrive TIMESTAMP, Depart TIMESTAMP, Nights "
        u"INTEGER)");
  for (std::u16string_view row : {
           u"Stays VALUES (1, 1, TIMESTAMP '2026-03-01 00:00:00', TIMESTAMP '2026-03-03 23:59:59.999', 2)",
           u"Stays VALUES (2, 1, NULL, TIMESTAMP '2026-03-02 10:00:00', 1)",
           u"Stays VALUES (3, 2, TIMESTAMP '2026-03-02 23:59:59.999', NULL, 3)",
           u"Stays VALUES (4, 2, TIMESTAMP '2026-03-03 00:00:00', TIMESTAMP '2026-03-04 00:00:00', 1)",
           u"Stays VALUES (5, 3, NULL, NULL, NULL)",
           u"Stays VALUES (6, 3, TIMESTAMP '2026-02-28 14:00:00', TIMESTAMP '2026-03-01 14:00:00', 1)",
           u"Stays VALUES (7, 1, TIMESTAMP '2026-03-03 23:59:59.999', TIMESTAMP '2026-03-04 00:00:00.001', "
           u"4)",
           u"Blocks VALUES (1, 11, TIMESTAMP '2026-03-01 00:00:00', TIMESTAMP '2026-03-02 12:00:00', 1)",
           u"Blocks VALUES (2, 11, TIMESTAMP '2026-03-02 00:00:00', NULL, 2)",
           u"Blocks VALUES (3, 12, NULL, TIMESTAMP '2026-03-04 23:59:59.999', 5)",
       })
    Sql(u"INSERT INTO " + std::u16string(row));
  const std::u16string days[] = {u"2026-02-28", u"2026-03-01", u"2026-03-02",
                                 u"2026-03-03", u"2026-03-04", u"2026-03-05"};
  // The items of a case, one a day: "#" stands for the day.
  const std::u16string_view cases[] = {
      // The routine's: a cast and a column, each in every item.
      u"MAX(IF(CAST(Arrive AS DATE) <= DATE '#' AND TIMESTAMP '# 14:00:00' < Depart THEN 1 ELSE 0))",
      // Columns alone, under OR, and the cast on either side.
      u"MIN(IF(Arrive < TIMESTAMP '# 00:00:00' OR Depart >= TIMESTAMP '# 23:59:59.999' THEN Nights ELSE -1))",
      u"SUM(IF(DATE '#' > CAST(Arrive AS DATE) AND CAST(Depart AS DATE) >= DATE '#' THEN 1 ELSE 0))",
      // Two shared casts compared with each other, beside a cast to text.
      u"MAX(IF(CAST(Arrive AS DATE) = CAST(Depart AS DATE) OR CAST(Arrive AS VARCHAR(30)) >= '# 12' THEN "
      u"Nights ELSE 0))",
      // A random number is never shared; the cast beside it is.
      u"MAX(IF(RAND() < 2 AND CAST(Arrive AS DATE) <= DATE '#' THEN Nights ELSE 0))",
  };
  // Each shape's query over the given items: grouped, a UNION ALL of two
  // grouped branches, and a single row of aggregates. Rows sorted.
  const auto run = [&](int32_t shape, const std::u16string& items) {
    const std::u16string grouped = u"SELECT Room, " + items + u" FROM Stays GROUP BY Room";
    TRows rows;
    if (shape == 0) rows = Sql(grouped);
    if (shape == 1) rows = Sql(grouped + u" UNION ALL SELECT Room, " + items + u" FROM Blocks GROUP BY Room");
    if (shape == 2) rows = Sql(u"SELECT " + items + u" FROM Stays");
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  for (int32_t shape = 0; shape < 3; ++shape) {
    std::u16string all;
    TRows expected;
    for (const std::u16string_view pattern : cases) {
      SCOPED_TRACE(Utf16ToUtf8(std::u16string(pattern)) + ", shape " + std::to_string(shape));
      TRows alone;
      const std::u16string items = ItemsAlone(
          pattern, days, [&](const std::u16string& one) { return run(shape, one); }, shape != 2, alone);
      EXPECT_EQ(run(shape, items), alone);
      all += (all.empty() ? u"" : u", ") + items;
      JoinAnswers(expected, alone, shape != 2);
    }
    // Every case at once: operands shared across the cases' items too.
    EXPECT_EQ(run(shape, all), expected);
  }
  // The routine's answer by hand for room 1 (stays 1, 2 and 7): occupied on
  // the nights of 1, 2 and 3 March.
  EXPECT_EQ(Sql(u"SELECT Room, " + DayItem(cases[0], days[0]) + u", " + DayItem(cases[0], days[1]) + u", " +
                DayItem(cases[0], days[3]) + u", " + DayItem(cases[0], days[4]) +
                u" FROM Stays WHERE Room = 1 GROUP BY Room")
                .front(),
            u"1|0|1|1|0");
}

// MAX and MIN items of a grouped query that choose among constants by
// comparisons of shared operands run as compact programs, and an extreme at
// the bound its choice cannot pass is left alone for the rest of the group:
// each case's items together (programs) answer as each item alone (the
// general evaluation, nothing shared), across NULL stamps, midnight and a
// day's last millisecond, groups of one row, groups whose stamps are all
// NULL, no groups at all, and both branches of a UNION ALL. An item whose
// argument can raise an error is no program: the query raises it as the
// item alone does, also after the other items reached their bounds.
TEST_F(SQLEndToEnd, ChoiceExtremesAnswerAsEachItemAlone) {
  Sql(u"CREATE TABLE Stays (ID INTEGER NOT NULL PRIMARY KEY, Room INTEGER, Arrive TIMESTAMP, Depart "
      u"TIMESTAMP, "
      u"Nights INTEGER)");
  for (std::u16string_view row : {
           u"(1, 1, TIMESTAMP '2026-03-01 00:00:00', TIMESTAMP '2026-03-03 23:59:59.999', 2)",
           u"(2, 1, NULL, TIMESTAMP '2026-03-02 10:00:00', 1)",
           u"(3, 1, TIMESTAMP '2026-03-02 14:00:00', TIMESTAMP '2026-03-05 10:00:00', 3)",
           u"(4, 1, TIMESTAMP '2026-03-03 23:59:59.999', TIMESTAMP '2026-03-04 00:00:00.001', 4)",
           u"(5, 2, TIMESTAMP '2026-03-02 23:59:59.999', NULL, 1)",
           u"(6, 3, NULL, NULL, NULL)",
           u"(7, 3, NULL, NULL, 2)",
           u"(8, 4, TIMESTAMP '2026-02-28 14:00:00', TIMESTAMP '2026-03-01 14:00:00', 1)",
           u"(9, 4, TIMESTAMP '2026-03-04 00:00:00', TIMESTAMP '2026-03-04 14:00:00.001', 5)",
       })
    Sql(u"INSERT INTO Stays VALUES " + std::u16string(row));
  const std::u16string days[] = {u"2026-02-28", u"2026-03-01", u"2026-03-02", u"2026-03-03", u"2026-03-04"};
  // The items of a case, one a day: "#" stands for the day.
  const std::u16string_view cases[] = {
      // The routine's.
      u"MAX(IF(CAST(Arrive AS DATE) <= DATE '#' AND TIMESTAMP '# 14:00:00' < Depart THEN 1 ELSE 0))",
      // MIN, its bound the smaller constant; OR and NOT.
      u"MIN(IF(NOT (CAST(Arrive AS DATE) > DATE '#') OR Depart <= TIMESTAMP '# 23:59:59.999' THEN 0 ELSE 7))",
      // A searched CASE without ELSE: NULL when no condition holds.
      u"MAX(CASE WHEN CAST(Depart AS DATE) = DATE '#' THEN 2 WHEN CAST(Arrive AS DATE) <> DATE '#' THEN 1 "
      u"END)",
      // A CASE over the operand, with ELSE, under MIN.
      u"MIN(CASE CAST(Arrive AS DATE) WHEN DATE '#' THEN 3 WHEN CAST(Depart AS DATE) THEN 4 ELSE 9 END)",
      // A branch that is not a constant: the general evaluation's.
      u"MAX(IF(CAST(Arrive AS DATE) <= DATE '#' AND TIMESTAMP '# 14:00:00' < Depart THEN Nights ELSE 0))",
  };
  // Beside the routine's items, one whose condition raises 1011 once a row
  // with three nights or more has arrived by the day.
  const std::u16string_view raising =
      u"MAX(IF(CAST(Arrive AS DATE) <= DATE '#' AND Nights * 1000000000 > 0 THEN 1 ELSE 0))";
  // Grouped, no groups at all, and a UNION ALL of two grouped branches.
  const auto run = [&](int32_t shape, const std::u16string& items) {
    const std::u16string grouped = u"SELECT Room, " + items + u" FROM Stays";
    TRows rows;
    if (shape == 0) rows = Sql(grouped + u" GROUP BY Room");
    if (shape == 1) rows = Sql(grouped + u" WHERE Room > 9 GROUP BY Room");
    if (shape == 2)
      rows = Sql(grouped + u" WHERE Room < 3 GROUP BY Room UNION ALL " + grouped +
                 u" WHERE Room >= 2 GROUP BY Room");
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  for (int32_t shape = 0; shape < 3; ++shape) {
    for (const std::u16string_view pattern : cases) {
      SCOPED_TRACE(Utf16ToUtf8(std::u16string(pattern)) + ", shape " + std::to_string(shape));
      TRows alone;
      const std::u16string items = ItemsAlone(
          pattern, days, [&](const std::u16string& one) { return run(shape, one); }, true, alone);
      EXPECT_EQ(run(shape, items), alone);
    }
  }
  // Room 1's first row reaches every bound of the routine's items before
  // its third row raises the error in the added item.
  std::u16string items;
  for (const std::u16string& day : days) items += DayItem(cases[0], day) + u", ";
  const TCaught alone = Catch([&] { run(0, DayItem(raising, days[3])); });
  ASSERT_EQ(alone.Code, 1011);
  const TCaught together = Catch([&] { run(0, items + DayItem(raising, days[3])); });
  EXPECT_EQ(together.Code, alone.Code);
  EXPECT_EQ(together.Message, alone.Message);
  // The routine's answer by hand: room 1 is occupied the nights of 1 to 4
  // March, room 2 (no departure) and room 3 (no stamps) none.
  EXPECT_EQ(run(0, items.substr(0, items.size() - 2)),
            (TRows{u"1|0|1|1|1|1", u"2|0|0|0|0|0", u"3|0|0|0|0|0", u"4|1|0|0|0|1"}));
}

TEST_F(SQLEndToEnd, TransactionAndIdentityFunctions) {
  AsClerk();
  Sql(u"CREATE TABLE Units (Number INTEGER, Beds INTEGER)");
  Sql(u"CREATE TABLE Stays (ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 7, INCREMENT BY 3), "
      u"Nights INTEGER, PRIMARY KEY (ID))");
  const std::u16string_view state =
      u"SELECT INTRANSACTION, INTRANSACTION('Stays'), INTRANSACTION('Units') FROM Units";
  Sql(u"INSERT INTO Units (Number, Beds) VALUES (1, 1)");
  EXPECT_EQ(Sql(state), (TRows{u"FALSE|FALSE|FALSE"}));
  Sql(u"START TRANSACTION ON TABLES 'Stays'");
  EXPECT_EQ(Sql(state), (TRows{u"TRUE|TRUE|FALSE"}));
  Sql(u"INSERT INTO Stays (Nights) VALUES (2), (3)");
  Sql(u"COMMIT");
  EXPECT_EQ(Sql(u"SELECT ID FROM Stays ORDER BY ID"), (TRows{u"10", u"13"}));
  EXPECT_EQ(Sql(u"SELECT LASTIDENTITY('Stays', 'ID') FROM Units"), (TRows{u"13"}));
  // The functions in procedural SQL, and a table that does not exist.
  Sql(u"CREATE FUNCTION Last () RETURNS INTEGER BEGIN IF INTRANSACTION THEN RETURN -1; END IF; "
      u"RETURN LASTIDENTITY('Stays', 'ID'); END");
  EXPECT_EQ(Sql(u"SELECT Last() FROM Units"), (TRows{u"13"}));
  EXPECT_EQ(Catch([&] { Sql(u"SELECT INTRANSACTION('Nowhere') FROM Units"); }).Code, 401);
}

// A procedure in an external module gets the call's parameters, and its
// outputs come back.
TEST_F(SQLEndToEnd, ExternalProcedureCallsItsModule) {
  AsClerk();
  F.Session->Config.SetModulesFolder(TCVNString(SampleModuleFolder().u16string()));
  std::unique_ptr<TCVNConfigObject> module = F.Session->Config.Modules().GetNewObject();
  module->SetName(u"Calc");
  static_cast<TCVNModule&>(*module).SetPath(SampleModule("unicode"));
  F.Session->Config.Modules().Add(std::move(module));
  Sql(u"CREATE PROCEDURE Sum (IN A INTEGER, IN B INTEGER, OUT S INTEGER) EXTERNAL NAME \"Calc\"");
  TCVNProcedureManager* sum = F.M().PrepareProcedure(u"Sum");
  ASSERT_EQ(sum->ParamValues().Count(), 3);
  sum->ParamValues().Params(0).SetAsInteger(20);
  sum->ParamValues().Params(1).SetAsInteger(22);
  EXPECT_EQ(sum->Execute(), nullptr);
  EXPECT_EQ(sum->ParamValues().Params(2).AsInteger(), 42);
  F.M().FreeProcedureManager(sum);
}

// CONTAINS tested row by row (in a condition the text index does not
// answer alone) splits the texts as the column's text index does.
TEST_F(SQLEndToEnd, ContainsOnARowUsesTheTextIndexWords) {
  Sql(u"CREATE TABLE Notes (ID INTEGER NOT NULL PRIMARY KEY, Body VARCHAR(60), Plain VARCHAR(60))");
  {
    TCVNVirtualTable* table = nullptr;
    std::unique_ptr<TCVNIndex> index = F.M().BeginCreateIndex(u"Notes", table, u"Words");
    index->SetIndexType(CVN_INDEX_TEXT);
    std::unique_ptr<TCVNConfigObject> part = index->IndexColumns().GetNewObject();
    static_cast<TCVNIndexColumn&>(*part).SetSourceColumn(
        static_cast<TCVNColumn*>(table->Columns().FindByName(u"Body", true)));
    index->IndexColumns().Add(std::move(part));
    F.M().EndCreateIndex(*table, std::move(index), false);
  }
  Sql(u"INSERT INTO Notes (ID, Body, Plain) VALUES (1, 'Sea view room', 'sea'), (2, 'Garden view', 'sea'), "
      u"(3, 'Seaside suite', NULL)");
  const auto where = [&](std::u16string_view condition) {
    return Sql(u"SELECT ID FROM Notes WHERE " + std::u16string(condition) + u" ORDER BY ID");
  };
  EXPECT_EQ(where(u"Body CONTAINS 'view' OR ID = 3"), (TRows{u"1", u"2", u"3"}));
  EXPECT_EQ(where(u"Body CONTAINS 'sea view' OR ID = 3"), (TRows{u"1", u"3"}));
  EXPECT_EQ(where(u"Body CONTAINS ANY 'suite garden' OR ID = 0"), (TRows{u"2", u"3"}));
  EXPECT_EQ(where(u"Body CONTAINS 'sea*' OR ID = 0"), (TRows{u"1", u"3"}));
  EXPECT_EQ(where(u"Body CONTAINS 's*te' OR ID = 0"), (TRows{u"3"}));
  EXPECT_EQ(where(u"Body CONTAINS '' OR ID = 0"), TRows{});
  EXPECT_EQ(where(u"Body DOES NOT CONTAIN 'view' OR ID = 0"), (TRows{u"3"}));
  // Through the index alone, the same rows.
  EXPECT_EQ(Sql(u"SELECT ID FROM Notes WHERE Body CONTAINS ? ORDER BY ID", {u"view"}), (TRows{u"1", u"2"}));
}

// A procedural statement alone is no statement: only the transaction words
// join the statement grammar.
TEST_F(SQLEndToEnd, ProceduralStatementsAreRefusedAsStatements) {
  for (std::u16string_view text : {u"CALL Bump(1, 2, 3)", u"SET x = 1", u"BEGIN END"}) {
    const TCaught refused = Catch([&] { F.M().PrepareStatement(text); });
    EXPECT_EQ(refused.Code, CVN_ERROR_COMPILE) << Utf16ToUtf8(text) << " " << refused.Message;
  }
}
TEST_F(SQLEndToEnd, DataChangesFindTheirRowsThroughSubQueries) {
  Sql(u"CREATE TABLE Bookings (ID INTEGER NOT NULL PRIMARY KEY, Guest INTEGER, Nights INTEGER)");
  Sql(u"CREATE TABLE Guests (ID INTEGER NOT NULL PRIMARY KEY, Vip BOOLEAN)");
  for (int32_t i = 1; i <= 6; ++i) Sql(u"INSERT INTO Bookings VALUES (?, ?, 1)", {i, i % 3});
  Sql(u"INSERT INTO Guests VALUES (1, TRUE), (2, FALSE)");
  // A scalar sub-query, uncorrelated and correlated, in WHERE and in SET.
  Sql(u"UPDATE Bookings SET Nights = 9 WHERE ID = (SELECT MAX(ID) FROM Bookings)");
  EXPECT_EQ(FAffected, 1);
  Sql(u"UPDATE Bookings SET Nights = (SELECT COUNT(*) FROM Bookings b WHERE b.Guest = Bookings.Guest) "
      u"WHERE Guest = 1");
  EXPECT_EQ(FAffected, 2);
  EXPECT_EQ(Sql(u"SELECT ID, Nights FROM Bookings ORDER BY ID"),
            (TRows{u"1|2", u"2|1", u"3|1", u"4|2", u"5|1", u"6|9"}));
  // IN and EXISTS.
  Sql(u"DELETE FROM Bookings WHERE Guest IN (SELECT ID FROM Guests WHERE Vip = TRUE)");
  EXPECT_EQ(FAffected, 2);
  Sql(u"DELETE FROM Bookings WHERE NOT EXISTS (SELECT ID FROM Guests WHERE Guests.ID = Bookings.Guest)");
  EXPECT_EQ(FAffected, 2);
  EXPECT_EQ(Sql(u"SELECT ID FROM Bookings ORDER BY ID"), (TRows{u"2", u"5"}));
  // A scalar sub-query of two rows is an error and changes nothing.
  EXPECT_EQ(Catch([&] { Sql(u"DELETE FROM Bookings WHERE ID = (SELECT ID FROM Bookings)"); }).Code, 1011);
  EXPECT_EQ(Sql(u"SELECT COUNT(*) FROM Bookings"), (TRows{u"2"}));
}

// A view's condition on a computed or generated column of its table, and a
// query's condition on such a column of a view, select the rows whose column,
// as the view's cursor shows it, satisfies it: the same rows as the condition
// applied by hand to every row, also through a view on a view.
TEST_F(SQLEndToEnd, AViewsConditionOnComputedColumnsSelectsTheirRows) {
  AsClerk();
  Sql(u"CREATE TABLE Bills (ID INTEGER NOT NULL PRIMARY KEY, Nights INTEGER, Rate INTEGER, "
      u"Total INTEGER COMPUTED ALWAYS AS Nights * Rate, "
      u"Code VARCHAR(10) GENERATED ALWAYS AS 'B' || CAST(Nights AS VARCHAR(4)))");
  struct TBill {
    int32_t Nights;
    int32_t Rate;
  };
  std::vector<TBill> bills;
  for (int32_t id = 1; id <= 12; ++id) {
    bills.push_back({id % 5, 40 + 10 * (id % 3)});
    Sql(u"INSERT INTO Bills (ID, Nights, Rate) VALUES (?, ?, ?)",
        {id, bills.back().Nights, bills.back().Rate});
  }
  Sql(u"CREATE VIEW AllBills AS SELECT ID, Nights, Rate, Total, Code FROM Bills");
  // The view's rows, its visible columns joined by "|".
  const auto viewRows = [&](std::u16string_view view) {
    return Rows(F.M(), F.M().OpenTable({}, view, true, false));
  };
  TRows all;
  for (size_t i = 0; i < bills.size(); ++i)
    all.push_back(IntToStr16(static_cast<int32_t>(i) + 1) + u"|" + IntToStr16(bills[i].Nights) + u"|" +
                  IntToStr16(bills[i].Rate) + u"|" + IntToStr16(bills[i].Nights * bills[i].Rate) + u"|B" +
                  IntToStr16(bills[i].Nights));
  ASSERT_EQ(viewRows(u"AllBills"), all);
  int32_t made = 0;
  for (const int32_t limit : {0, 100, 150, 200}) {
    SCOPED_TRACE(limit);
    const std::u16string code = u"B" + IntToStr16(limit / 50);
    TRows totals;
    TRows codes;
    for (size_t i = 0; i < bills.size(); ++i) {
      const std::u16string id = IntToStr16(static_cast<int32_t>(i) + 1);
      if (bills[i].Nights * bills[i].Rate > limit)
        totals.push_back(id + u"|" + IntToStr16(bills[i].Nights * bills[i].Rate));
      if (u"B" + IntToStr16(bills[i].Nights) > code) codes.push_back(id);
    }
    const std::u16string n = IntToStr16(++made);
    Sql(u"CREATE VIEW Big" + n + u" AS SELECT ID, Total FROM Bills WHERE Total > " + IntToStr16(limit));
    Sql(u"CREATE VIEW Bigger" + n + u" AS SELECT ID, Total FROM AllBills WHERE Total > " + IntToStr16(limit));
    Sql(u"CREATE VIEW Coded" + n + u" AS SELECT ID FROM Bills WHERE Code > '" + code + u"'");
    EXPECT_EQ(viewRows(u"Big" + n), totals);
    // Counted from the view's filtered rows, none of them read.
    EXPECT_EQ(Sql(u"SELECT COUNT(*) FROM Big" + n), (TRows{IntToStr16(static_cast<int32_t>(totals.size()))}));
    // The same conditions in queries on the views.
    EXPECT_EQ(Sql(u"SELECT ID, Total FROM AllBills WHERE Total > ? ORDER BY ID", {limit}), totals);
    TRows whole;
    for (size_t i = 0; i < bills.size(); ++i)
      if (u"B" + IntToStr16(bills[i].Nights) > code) whole.push_back(all[i]);
    EXPECT_EQ(Sql(u"SELECT * FROM AllBills WHERE Code > ?", {code}), whole);
    EXPECT_EQ(Sql(u"SELECT ID, Total FROM Big" + n + u" WHERE Total > ? ORDER BY ID", {limit}), totals);
    EXPECT_EQ(viewRows(u"Bigger" + n), totals);
    EXPECT_EQ(viewRows(u"Coded" + n), codes);
  }
}

// A view whose condition fails on its rows refuses to open with the
// evaluation's error, and the database goes on (the view's query stays
// alive until its cursor is gone).
TEST_F(SQLEndToEnd, AViewWhoseConditionFailsRaisesItsError) {
  AsClerk();
  Sql(u"CREATE TABLE Notes (ID INTEGER NOT NULL PRIMARY KEY, Code VARCHAR(10))");
  Sql(u"INSERT INTO Notes (ID, Code) VALUES (?, ?)", {1, u"B1"});
  Sql(u"CREATE VIEW Broken AS SELECT ID FROM Notes WHERE CAST(Code AS INTEGER) > 0");
  for (int32_t attempt = 0; attempt < 2; ++attempt)
    EXPECT_EQ(Catch([&] { F.M().OpenTable({}, u"Broken", true, false); }).Code, CVN_ERROR_VALUE);
  Sql(u"UPDATE Notes SET Code = ?", {u"7"});
  EXPECT_EQ(Rows(F.M(), F.M().OpenTable({}, u"Broken", true, false)), (TRows{u"1"}));
}

// A second session of the same user on the fixture's database, running SQL
// through its own database manager and evaluator.
struct TOtherSession {
  TTestDatabaseSession Session;
  std::unique_ptr<TCVNLocalDatabaseManager> Manager;
  std::unique_ptr<TSqlServices> Services;
  TCVNEvaluatorContext BaseContext;
  std::unique_ptr<TCVNLocalExprEvaluator> Evaluator;

  explicit TOtherSession(TStatementFixture& f) : Session(f.Root.Path("config"), f.Root.Path("tmp")) {
    Session.Config.SetParser(&f.Parser);
    Session.Config.SetValidater(&f.Validater);
    Session.Config.SetBuilder(&f.Builder);
    if (f.OwnedFiles) {
      Session.Settings.SetBufferedFileIO(true);
      Session.DatabaseFiles = f.OwnedFiles.get();
    }
    Manager = Session.Manager(Session.AddDatabase(u"Hotel", u"Hotel"));
    Manager->Open(ltShared);
    Services = std::make_unique<TSqlServices>(*Manager);
    BaseContext.SetDatabaseManagers(Manager.get());
    Evaluator = std::make_unique<TCVNLocalExprEvaluator>(csUnicode, *Services, BaseContext);
    Session.StatementEvaluator = Evaluator.get();
    Session.UseRealEvaluator = true;
  }
  ~TOtherSession() { Manager->Close(false); }
  void Sql(std::u16string_view text) {
    TCVNStatementManager* statement = Manager->PrepareStatement(text);
    Rows(*Manager, statement->Execute());
    Manager->FreeStatementManager(statement);
  }
};

// A transaction that appends thousands of rows writes its new blocks past
// the ends of the row and index files in runs of hundreds of KiB (past the
// file's cache where the process owns its files). A two-row INSERT refused
// at its second row (a duplicate key) in the middle of it leaves neither
// row; the commit keeps exactly the rows of the statements that went
// through, by key, by the second index and by scan, for another session and
// after reopening; a second long transaction rolled back leaves none of its
// rows, and a third one committed after it appends past the first.
TEST_P(SQLEndToEndFiles, ALongAppendingTransactionKeepsExactlyTheRowsOfItsStatements) {
  Sql(u"CREATE TABLE Stays (ID INTEGER NOT NULL PRIMARY KEY, Room INTEGER, Note VARCHAR(100))");
  Sql(u"CREATE INDEX StaysByRoom ON Stays (Room)");
  const std::u16string_view add = u"INSERT INTO Stays (ID, Room, Note) VALUES (?, ?, ?)";
  const auto note = [](int32_t id) {
    return std::u16string(static_cast<size_t>(40 + id % 50), static_cast<char16_t>(u'a' + id % 26));
  };
  const auto append = [&](int32_t first, int32_t last) {
    for (int32_t id = first; id <= last; ++id) Sql(add, {id, id % 37, note(id)});
  };
  Sql(u"START TRANSACTION");
  append(1, 1500);
  EXPECT_EQ(Catch([&] {
              Sql(u"INSERT INTO Stays (ID, Room, Note) VALUES (?, 1, 'x'), (?, 2, 'y')", {1501, 700});
            }).Code,
            CVN_ERROR_CONSTRAINT);
  append(1502, 3000);
  Sql(u"COMMIT");
  // The rows 1 .. Last but 1501: their count and sums, a row by key, the
  // rows of a room by the second index, and the missing row.
  const auto expected = [&](int32_t last) {
    int64_t ids = 0, rooms = 0, notes = 0;
    int32_t count = 0, inRoom = 0;
    for (int32_t id = 1; id <= last; ++id) {
      if (id == 1501) continue;
      ++count;
      ids += id;
      rooms += id % 37;
      notes += static_cast<int64_t>(note(id).size());
      if (id % 37 == 5) ++inRoom;
    }
    return TRows{
        IntToStr16(count) + u"|" + IntToStr16(ids) + u"|" + IntToStr16(rooms) + u"|" + IntToStr16(notes),
        IntToStr16(inRoom), u"2999|" + note(2999), u"none"};
  };
  const auto readBy = [&](TCVNLocalDatabaseManager& manager) {
    // The first row a query gives, or "none".
    const auto one = [&](std::u16string_view text, int32_t value) -> std::u16string {
      TCVNStatementManager* statement = manager.PrepareStatement(text);
      statement->ParamValues().Params(0).SetAsInteger(value);
      const TRows rows = Rows(manager, statement->Execute());
      manager.FreeStatementManager(statement);
      return rows.empty() ? u"none" : rows.front();
    };
    return TRows{
        one(u"SELECT COUNT(*), SUM(ID), SUM(Room), SUM(CHAR_LENGTH(Note)) FROM Stays WHERE ID > ?", 0),
        one(u"SELECT COUNT(*) FROM Stays WHERE Room = ?", 5),
        one(u"SELECT ID, Note FROM Stays WHERE ID = ?", 2999),
        one(u"SELECT Note FROM Stays WHERE ID = ?", 1501)};
  };
  EXPECT_EQ(readBy(F.M()), expected(3000));
  {
    TOtherSession other(F);
    EXPECT_EQ(readBy(*other.Manager), expected(3000));
  }
  Sql(u"START TRANSACTION");
  append(3001, 4500);
  Sql(u"ROLLBACK");
  EXPECT_EQ(readBy(F.M()), expected(3000));
  Sql(u"START TRANSACTION");
  append(3001, 4000);
  Sql(u"COMMIT");
  F.M().Close(false);
  F.M().Open(ltShared);
  EXPECT_EQ(readBy(F.M()), expected(4000));
  TOtherSession other(F);
  EXPECT_EQ(readBy(*other.Manager), expected(4000));
}

// An INSERT of VALUES leaves its target where it stood (what it reads back
// is its own row's): the rows of one prepared INSERT, run after run and two
// to a VALUES list, are what every later reader finds: prepared queries by
// the key and by the second index, an UPDATE and a DELETE of rows just
// inserted, a scan, another session after the commit. A list that fails
// at its second row (a duplicate key) leaves neither row, and the rollback
// of a transaction none of its rows; each read back the default the row took.
TEST_F(SQLEndToEnd, RowsOfAPreparedInsertAreWhatEveryLaterReaderFinds) {
  F.Session->KeepOpen = true;
  Sql(u"CREATE TABLE Visits (No INTEGER NOT NULL PRIMARY KEY, Room INTEGER, Note VARCHAR(8) DEFAULT 'none')");
  Sql(u"CREATE INDEX VisitsByRoom ON Visits (Room)");
  TCVNStatementManager* insert =
      F.M().PrepareStatement(u"INSERT INTO Visits (No, Room, Note) VALUES (?, ?, ?), (?, ?, ?)");
  TCVNStatementManager* byKey = F.M().PrepareStatement(u"SELECT No, Room, Note FROM Visits WHERE No = ?");
  TCVNStatementManager* byRoom =
      F.M().PrepareStatement(u"SELECT No, Room, Note FROM Visits WHERE Room = ? ORDER BY No");
  TCVNStatementManager* update = F.M().PrepareStatement(u"UPDATE Visits SET Note = 'moved' WHERE No = ?");
  const auto run = [&](TCVNStatementManager* statement, std::initializer_list<int32_t> values) {
    int32_t i = 0;
    for (const int32_t value : values) {
      TCVNParamValue& param = statement->ParamValues().Params(i++);
      if (value < 0)
        param.SetNull(true);
      else
        param.SetAsInteger(value);
    }
    return Rows(F.M(), statement->Execute());
  };
  // Two rows (No, Room) a run, the notes left to the default; rooms repeat
  // and come down, keys go up and down and fill gaps.
  const int32_t pairs[][4] = {{10, 5, 20, 3}, {5, 5, 30, 3}, {15, 1, 1, 5}, {25, -1, 12, 3}};
  struct TVisit {
    int32_t Room;
    std::u16string Note;
  };
  std::map<int32_t, TVisit> model;
  // A NULL room reads as the rows' text gives it (the NULL itself is
  // checked through IS NULL).
  const auto rowOf = [](int32_t no, const TVisit& visit) {
    return IntToStr16(no) + u"|" + IntToStr16(std::max(visit.Room, 0)) + u"|" + visit.Note;
  };
  const auto all = [&] {
    TRows rows;
    for (const auto& [no, visit] : model) rows.push_back(rowOf(no, visit));
    return rows;
  };
  const auto check = [&](int line) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Sql(u"SELECT No, Room, Note FROM Visits ORDER BY No"), all());
    for (const auto& [no, visit] : model) EXPECT_EQ(run(byKey, {no}), TRows{rowOf(no, visit)});
    for (const int32_t room : {1, 3, 5}) {
      TRows expected;
      for (const auto& [no, visit] : model)
        if (visit.Room == room) expected.push_back(rowOf(no, visit));
      EXPECT_EQ(run(byRoom, {room}), expected) << room;
    }
    TRows withoutRoom;
    for (const auto& [no, visit] : model)
      if (visit.Room < 0) withoutRoom.push_back(IntToStr16(no));
    EXPECT_EQ(Sql(u"SELECT No FROM Visits WHERE Room IS NULL ORDER BY No"), withoutRoom);
  };
  Sql(u"START TRANSACTION");
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair[0]);
    EXPECT_EQ(run(insert, {pair[0], pair[1], -1, pair[2], pair[3], -1}), TRows{});
    EXPECT_EQ(insert->AffectedRowCount(), 2);
    // The notes read back as the default the rows took.
    EXPECT_EQ(insert->ParamValues().Params(2).AsString(), u"none");
    EXPECT_EQ(insert->ParamValues().Params(5).AsString(), u"none");
    model[pair[0]] = {pair[1], u"none"};
    // The row just inserted, changed by another statement.
    run(update, {pair[2]});
    model[pair[2]] = {pair[3], u"moved"};
    check(__LINE__);
  }
  // The second row's key is there already: neither row stays.
  EXPECT_THROW(run(insert, {40, 3, -1, 20, 1, -1}), ECVNException);
  check(__LINE__);
  Sql(u"DELETE FROM Visits WHERE No = 1");
  model.erase(1);
  check(__LINE__);
  Sql(u"COMMIT");
  {
    TOtherSession other(F);
    TCVNStatementManager* scan =
        other.Manager->PrepareStatement(u"SELECT No, Room, Note FROM Visits ORDER BY No");
    EXPECT_EQ(Rows(*other.Manager, scan->Execute()), all());
    other.Manager->FreeStatementManager(scan);
  }
  // Rolled back: none of the transaction's rows stays.
  Sql(u"START TRANSACTION");
  EXPECT_EQ(run(insert, {50, 1, -1, 2, 3, -1}), TRows{});
  EXPECT_EQ(Sql(u"SELECT COUNT(*) FROM Visits"), TRows{IntToStr16(static_cast<int32_t>(model.size()) + 2)});
  Sql(u"ROLLBACK");
  check(__LINE__);
  for (TCVNStatementManager* statement : {insert, byKey, byRoom, update})
    F.M().FreeStatementManager(statement);
}

// A prepared query run again reuses its result while its tables' counts
// are unchanged: the session's own writes inside a transaction move them,
// and a rollback moves them on again (never back to a count a result was
// built at), also when the next transaction writes as many changes.
TEST_F(SQLEndToEnd, ResultsFollowTheSessionsOwnTransactionsAndRollbacks) {
  F.Session->KeepOpen = true;
  Sql(u"CREATE TABLE Suites (No INTEGER NOT NULL PRIMARY KEY, Beds INTEGER)");
  Sql(u"INSERT INTO Suites (No, Beds) VALUES (?, ?)", {1, 2});
  Sql(u"INSERT INTO Suites (No, Beds) VALUES (?, ?)", {2, 3});
  const std::u16string_view top = u"SELECT MAX(No) FROM Suites";
  const std::u16string_view beds = u"SELECT SUM(Beds) FROM Suites";
  const std::u16string_view count = u"SELECT COUNT(*) FROM Suites";
  const auto expect = [&](const char16_t* max, const char16_t* sum, const char16_t* rows, int line) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Sql(top), TRows{max});
    EXPECT_EQ(Sql(beds), TRows{sum});
    EXPECT_EQ(Sql(count), TRows{rows});
  };
  expect(u"2", u"5", u"2", __LINE__);
  Sql(u"START TRANSACTION");
  Sql(u"INSERT INTO Suites (No, Beds) VALUES (?, ?)", {3, 4});
  expect(u"3", u"9", u"3", __LINE__);
  Sql(u"ROLLBACK");
  // As many writes again, other rows, before the results are asked for.
  Sql(u"START TRANSACTION");
  Sql(u"INSERT INTO Suites (No, Beds) VALUES (?, ?)", {5, 10});
  expect(u"5", u"15", u"3", __LINE__);
  Sql(u"UPDATE Suites SET Beds = 1 WHERE No = 1");
  expect(u"5", u"14", u"3", __LINE__);
  Sql(u"ROLLBACK");
  expect(u"2", u"5", u"2", __LINE__);
  Sql(u"START TRANSACTION");
  Sql(u"INSERT INTO Suites (No, Beds) VALUES (?, ?)", {3, 4});
  expect(u"3", u"9", u"3", __LINE__);
  Sql(u"ROLLBACK");
  expect(u"2", u"5", u"2", __LINE__);
  Sql(u"START TRANSACTION");
  Sql(u"DELETE FROM Suites WHERE No = 2");
  expect(u"1", u"2", u"1", __LINE__);
  Sql(u"COMMIT");
  expect(u"1", u"2", u"1", __LINE__);
}

// A row read inside a transaction that is then rolled back (changed,
// deleted, or inserted by it) is read afterwards as the rollback left it,
// also once the row is changed again as often as the transaction changed
// it (its update counter back at the rolled-back row's), by this session
// or another, read or not between the rollback and that change: through
// prepared queries run again (by key and by a scan), a fresh query and
// another session's query.
TEST_P(SQLEndToEndFiles, RowsReadInARolledBackTransactionAreReadAsTheRollbackLeftThem) {
  F.Session->KeepOpen = true;
  const struct {
    const char* Name;
    std::u16string_view Change;
    TRows During;
    std::u16string_view Again;
    TRows After;
  } cases[] = {
      {"updated",
       u"UPDATE $ SET Beds = 20 WHERE No = 2",
       {u"1|1", u"2|20", u"3|3"},
       u"UPDATE $ SET Beds = 30 WHERE No = 2",
       {u"1|1", u"2|30", u"3|3"}},
      {"deleted",
       u"DELETE FROM $ WHERE No = 2",
       {u"1|1", u"3|3"},
       u"UPDATE $ SET Beds = 30 WHERE No = 2",
       {u"1|1", u"2|30", u"3|3"}},
      {"inserted",
       u"INSERT INTO $ (No, Beds) VALUES (4, 40)",
       {u"1|1", u"2|2", u"3|3", u"4|40"},
       u"INSERT INTO $ (No, Beds) VALUES (4, 50)",
       {u"1|1", u"2|2", u"3|3", u"4|50"}},
  };
  const TRows before{u"1|1", u"2|2", u"3|3"};
  int32_t table = 0;
  for (const auto& c : cases) {
    for (const bool otherAgain : {false, true}) {
      for (const bool readBetween : {false, true}) {
        SCOPED_TRACE(std::string(c.Name) + (otherAgain ? ", again by another session" : "") +
                     (readBetween ? ", read between" : ""));
        const std::u16string name = u"T" + IntToStr16(++table);
        const auto named = [&name](std::u16string_view text) {
          std::u16string out(text);
          out.replace(out.find(u'$'), 1, name);
          return out;
        };
        Sql(named(u"CREATE TABLE $ (No INTEGER NOT NULL PRIMARY KEY, Beds INTEGER)"));
        for (int32_t no = 1; no <= 3; ++no) Sql(named(u"INSERT INTO $ (No, Beds) VALUES (?, ?)"), {no, no});
        const std::u16string scanText = named(u"SELECT No, Beds FROM $ ORDER BY No");
        TCVNStatementManager* scan = F.M().PrepareStatement(scanText);
        TCVNStatementManager* byKey = F.M().PrepareStatement(named(u"SELECT No, Beds FROM $ WHERE No = ?"));
        const auto keyRows = [&] {
          TRows rows;
          for (int32_t no = 1; no <= 4; ++no) {
            byKey->ParamValues().Params(0).SetAsInteger(no);
            for (std::u16string& row : Rows(F.M(), byKey->Execute())) rows.push_back(std::move(row));
          }
          return rows;
        };
        const auto expect = [&](const TRows& rows, bool otherToo, int line) {
          SCOPED_TRACE(line);
          EXPECT_EQ(Rows(F.M(), scan->Execute()), rows);
          EXPECT_EQ(keyRows(), rows);
          EXPECT_EQ(Sql(scanText), rows);
          if (otherToo) {
            TOtherSession other(F);
            TCVNStatementManager* statement = other.Manager->PrepareStatement(scanText);
            EXPECT_EQ(Rows(*other.Manager, statement->Execute()), rows);
            other.Manager->FreeStatementManager(statement);
          }
        };
        expect(before, true, __LINE__);
        Sql(u"START TRANSACTION");
        Sql(named(c.Change));
        expect(c.During, false, __LINE__);
        {
          // Another session reads the rows as they were meanwhile.
          TOtherSession other(F);
          TCVNStatementManager* statement = other.Manager->PrepareStatement(scanText);
          EXPECT_EQ(Rows(*other.Manager, statement->Execute()), before);
          other.Manager->FreeStatementManager(statement);
        }
        Sql(u"ROLLBACK");
        if (readBetween) expect(before, true, __LINE__);
        if (otherAgain) {
          TOtherSession other(F);
          other.Sql(named(c.Again));
        } else {
          Sql(named(c.Again));
        }
        expect(c.After, true, __LINE__);
        for (TCVNStatementManager* statement : {scan, byKey}) F.M().FreeStatementManager(statement);
        EXPECT_EQ(CursorCount(F.M()), 0);
      }
    }
  }
}

// A live result that a client holds open (a cursor on the table itself, not
// a copy) shows the rows as they are: this session's own change inside its
// transaction, the rows as a ROLLBACK left them, and the row changed again
// (its update counter back at the one the rolled-back change gave it) by
// this session or another, read or not in between; at its Refresh, where
// the row the cursor stands on is read first without a move, and (this
// session's changes) at its First without a Refresh; whether the cursor
// stood on the changed row meanwhile or walked past it; with a filter or
// without, over a keyed table or one without an index.
TEST_P(SQLEndToEndFiles, AHeldLiveCursorShowsTheRowsAsTheyAreNow) {
  F.Session->KeepOpen = true;
  const std::u16string_view texts[] = {u"SELECT No, Beds FROM $", u"SELECT No, Beds FROM $ WHERE Beds < 100"};
  int32_t table = 0;
  // With a primary key the cursor walks its index, without one the rows.
  const std::u16string_view tables[] = {u"CREATE TABLE $ (No INTEGER NOT NULL PRIMARY KEY, Beds INTEGER)",
                                        u"CREATE TABLE $ (No INTEGER, Beds INTEGER)"};
  for (const std::u16string_view create : tables) {
    for (const std::u16string_view text : texts) {
      for (const bool refresh : {true, false}) {
        for (const bool standOnRow : {false, true}) {
          for (const bool otherAgain : {false, true}) {
            for (const bool readBetween : {false, true}) {
              // Another session's change shows at a Refresh (or a move that
              // meets it), not at a First alone.
              if (otherAgain && !refresh) continue;
              SCOPED_TRACE(Utf16ToUtf8(create) + ", " + Utf16ToUtf8(text) + (refresh ? ", refreshed" : "") +
                           (standOnRow ? ", standing on the row" : "") +
                           (otherAgain ? ", again by another session" : "") +
                           (readBetween ? ", read between" : ""));
              const std::u16string name = u"Held" + IntToStr16(++table);
              const auto named = [&name](std::u16string_view sql) {
                std::u16string out(sql);
                out.replace(out.find(u'$'), 1, name);
                return out;
              };
              Sql(named(create));
              for (int32_t no = 1; no <= 3; ++no)
                Sql(named(u"INSERT INTO $ (No, Beds) VALUES (?, ?)"), {no, no});
              TCVNStatementManager* select = F.M().PrepareStatement(named(text));
              TCVNCursor* cursor = select->Execute();
              ASSERT_NE(cursor, nullptr);
              EXPECT_TRUE(select->LiveResult());
              auto& local = dynamic_cast<TCVNLocalCursor&>(*cursor);
              std::vector<int32_t> visible;
              for (int32_t i = 0; i < local.CursorColumns().Count(); ++i) {
                const TCVNColumn* source = local.CursorColumns().GetCursorColumn(i).SourceColumn();
                if (!source->Hidden()) visible.push_back(source->Position());
              }
              ASSERT_EQ(visible.size(), 2u);
              std::unique_ptr<TCVNCursorRow> row = local.CreateRow(true);
              const auto current = [&] {
                local.GetCurrentRow(*row, false);
                return row->Values().Value(visible[0]).AsString() + u"|" +
                       row->Values().Value(visible[1]).AsString();
              };
              // The Refresh and the row the cursor stands on (the first, the
              // one changed), or neither; every row; then (standOnRow) back
              // onto the first row to stand there.
              const auto expect = [&](const TRows& rows, int line) {
                SCOPED_TRACE(line);
                if (refresh) {
                  cursor->Refresh();
                  if (standOnRow) {
                    EXPECT_EQ(current(), rows[0]);
                  }
                }
                TRows read;
                for (local.First(); !local.IsEOF(); local.Next()) read.push_back(current());
                EXPECT_EQ(read, rows);
                if (standOnRow) local.First();
              };
              // This session's statements while the client holds the cursor.
              const auto run = [&](std::u16string_view sql) {
                TCVNStatementManager* statement = F.M().PrepareStatement(sql);
                Rows(F.M(), statement->Execute());
                F.M().FreeStatementManager(statement);
              };
              const TRows before{u"1|1", u"2|2", u"3|3"};
              if (standOnRow) local.First();
              expect(before, __LINE__);
              run(u"START TRANSACTION");
              run(named(u"UPDATE $ SET Beds = 10 WHERE No = 1"));
              expect({u"1|10", u"2|2", u"3|3"}, __LINE__);
              run(u"ROLLBACK");
              if (readBetween) expect(before, __LINE__);
              if (otherAgain) {
                TOtherSession other(F);
                other.Sql(named(u"UPDATE $ SET Beds = 30 WHERE No = 1"));
              } else {
                run(named(u"UPDATE $ SET Beds = 30 WHERE No = 1"));
              }
              expect({u"1|30", u"2|2", u"3|3"}, __LINE__);
              if (refresh) {
                TOtherSession other(F);
                other.Sql(named(u"UPDATE $ SET Beds = 40 WHERE No = 1"));
              } else {
                run(named(u"UPDATE $ SET Beds = 40 WHERE No = 1"));
              }
              expect({u"1|40", u"2|2", u"3|3"}, __LINE__);
              F.M().Cursors().RemoveObject(cursor, false);
              delete cursor;
              F.M().FreeStatementManager(select);
              EXPECT_EQ(CursorCount(F.M()), 0);
            }
          }
        }
      }
    }
  }
}

// A session that keeps its tables open between statements takes a table
// up again at every query of it in one step (the kept table's manager,
// refreshed under its read lock): each query still sees another session's
// commits, the table's own new definition, the session's temporary tables
// and transaction, and another table made under the name.
TEST_F(SQLEndToEnd, TablesKeptOpenBetweenQueriesFollowEveryChange) {
  F.Session->KeepOpen = true;
  Sql(u"CREATE TABLE Suites (No INTEGER NOT NULL PRIMARY KEY, Beds INTEGER)");
  Sql(u"INSERT INTO Suites (No, Beds) VALUES (?, ?)", {1, 2});
  const std::u16string_view top = u"SELECT MAX(No) FROM Suites";
  const std::u16string_view beds = u"SELECT SUM(Beds) FROM Suites";
  EXPECT_EQ(Sql(top), TRows{u"1"});
  EXPECT_EQ(Sql(top), TRows{u"1"});
  {
    TOtherSession other(F);
    other.Sql(u"INSERT INTO Suites (No, Beds) VALUES (2, 3)");
  }
  EXPECT_EQ(Sql(top), TRows{u"2"});
  EXPECT_EQ(Sql(beds), TRows{u"5"});
  Sql(u"ALTER TABLE Suites ADD COLUMN Storey INTEGER");
  Sql(u"UPDATE Suites SET Storey = No * 10");
  EXPECT_EQ(Sql(u"SELECT SUM(Storey) FROM Suites"), TRows{u"30"});
  EXPECT_EQ(Sql(top), TRows{u"2"});
  // The session's temporary tables come and go without a catalog change.
  Sql(u"CREATE TEMPORARY TABLE Annex (No INTEGER NOT NULL PRIMARY KEY)");
  Sql(u"INSERT INTO Annex (No) VALUES (?)", {9});
  EXPECT_EQ(Sql(u"SELECT MAX(No) FROM Annex"), TRows{u"9"});
  EXPECT_EQ(Sql(top), TRows{u"2"});
  Sql(u"DROP TABLE Annex");
  EXPECT_EQ(Sql(top), TRows{u"2"});
  Sql(u"START TRANSACTION");
  Sql(u"INSERT INTO Suites (No, Beds) VALUES (?, ?)", {3, 4});
  EXPECT_EQ(Sql(beds), TRows{u"9"});
  Sql(u"ROLLBACK");
  EXPECT_EQ(Sql(top), TRows{u"2"});
  Sql(u"DROP TABLE Suites");
  Sql(u"CREATE TABLE Suites (No INTEGER NOT NULL PRIMARY KEY, Beds INTEGER)");
  Sql(u"INSERT INTO Suites (No, Beds) VALUES (?, ?)", {7, 1});
  EXPECT_EQ(Sql(top), TRows{u"7"});
  EXPECT_EQ(Sql(beds), TRows{u"1"});
}

// Prepared SELECTs of every result shape run again with new parameter
// values keep what their last run built only while nothing they read has
// changed: another session's INSERT, UPDATE and DELETE, and a change of the
// table's definition, are seen at the next run.
TEST_F(SQLEndToEnd, ReRunPreparedSelectsSeeOtherSessionsChanges) {
  Sql(u"CREATE TABLE Guests (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(30), Nights INTEGER)");
  Sql(u"CREATE INDEX ByNights ON Guests (Nights)");
  for (const auto& [id, name, nights] : std::vector<std::tuple<int32_t, std::u16string, int32_t>>{
           {1, u"Ada", 2}, {2, u"Brook", 5}, {3, u"Cyd", 1}})
    Sql(u"INSERT INTO Guests (ID, Name, Nights) VALUES (?, ?, ?)", {id, name, nights});

  struct TPrepared {
    std::u16string_view Text;
    bool WithParam;
    TCVNStatementManager* Statement = nullptr;
  };
  std::vector<TPrepared> prepared{
      {u"SELECT Name FROM Guests WHERE ID = ?", true},                     // live, one key
      {u"SELECT Name FROM Guests WHERE Nights >= ? ORDER BY Name", true},  // ordered result table
      {u"SELECT COUNT(*) FROM Guests WHERE Nights > ?", true},             // one row, counted
      {u"SELECT MAX(Nights) FROM Guests", false},                          // one row from the index
      {u"SELECT ID, Nights FROM Guests WHERE Name <> ? ORDER BY ID", true}};
  for (TPrepared& p : prepared) p.Statement = F.M().PrepareStatement(p.Text);
  // Each statement run with its parameter; the rows of the run.
  const auto run = [&](int32_t parameter) {
    std::vector<TRows> answers;
    for (TPrepared& p : prepared) {
      if (p.WithParam) {
        if (p.Text.find(u"Name <>") != std::u16string_view::npos)
          p.Statement->ParamValues().Params(0).SetAsString(u"Cyd");
        else
          p.Statement->ParamValues().Params(0).SetAsInteger(parameter);
      }
      answers.push_back(Rows(F.M(), p.Statement->Execute()));
    }
    return answers;
  };
  using TAnswers = std::vector<TRows>;
  EXPECT_EQ(run(2), (TAnswers{{u"Brook"}, {u"Ada", u"Brook"}, {u"1"}, {u"5"}, {u"1|2", u"2|5"}}));
  EXPECT_EQ(run(1), (TAnswers{{u"Ada"}, {u"Ada", u"Brook", u"Cyd"}, {u"2"}, {u"5"}, {u"1|2", u"2|5"}}));

  TOtherSession other(F);
  other.Sql(u"INSERT INTO Guests (ID, Name, Nights) VALUES (4, 'Dee', 9)");
  EXPECT_EQ(run(4), (TAnswers{{u"Dee"}, {u"Brook", u"Dee"}, {u"2"}, {u"9"}, {u"1|2", u"2|5", u"4|9"}}));
  other.Sql(u"UPDATE Guests SET Name = 'Bo', Nights = 3 WHERE ID = 2");
  EXPECT_EQ(run(2), (TAnswers{{u"Bo"}, {u"Ada", u"Bo", u"Dee"}, {u"2"}, {u"9"}, {u"1|2", u"2|3", u"4|9"}}));
  other.Sql(u"DELETE FROM Guests WHERE ID = 4");
  const TAnswers afterDelete{{}, {}, {u"0"}, {u"3"}, {u"1|2", u"2|3"}};
  EXPECT_EQ(run(4), afterDelete);
  // Nothing changed: the same answers again.
  EXPECT_EQ(run(4), afterDelete);

  // The prepared statements hold the table: its definition cannot change
  // under them until the session lets its tables go.
  EXPECT_EQ(Catch([&] { other.Sql(u"ALTER TABLE Guests ADD COLUMN Notes VARCHAR(20)"); }).Code,
            CVN_ERROR_LOCK_OBJECT);
  F.M().ResetManagers();
  other.Sql(u"ALTER TABLE Guests ADD COLUMN Notes VARCHAR(20)");
  other.Sql(u"INSERT INTO Guests (ID, Name, Nights, Notes) VALUES (5, 'Eve', 7, 'late')");
  EXPECT_EQ(run(3), (TAnswers{{u"Cyd"}, {u"Bo", u"Eve"}, {u"1"}, {u"7"}, {u"1|2", u"2|3", u"5|7"}}));

  // A dropped table (the session had it open before, and loads the changed
  // catalog now): every run fails with 401.
  F.M().ResetManagers();
  other.Sql(u"DROP TABLE Guests");
  for (TPrepared& p : prepared) {
    TCaught caught = Catch([&] { Rows(F.M(), p.Statement->Execute()); });
    EXPECT_EQ(caught.Code, CVN_ERROR_NOT_FOUND) << Utf16ToUtf8(p.Text);
    F.M().FreeStatementManager(p.Statement);
  }
  EXPECT_EQ(CursorCount(F.M()), 0);
}

// A session that keeps its tables open keeps a table's plain cursor when a
// query is done with it, for the table's next query (no statement cache
// here: every run is a new query manager over a new cursor value). The next
// query sees the table as it is then: rows this session and another one
// added and deleted, a column added and an index made since (each a new
// definition, which the kept cursor's copy must not stand for), and a table
// dropped and made again under its name. A self-join takes the kept cursor
// and a new one; a query that fails leaves no cursor behind.
TEST(DatabaseStatements, AKeptCursorServesTheNextQueryOfItsTableAsItIsNow) {
  TStatementFixture f(0);
  f.Session->KeepOpen = true;
  const auto sql = [&f](std::u16string_view text) {
    TCVNStatementManager* statement = f.M().PrepareStatement(text);
    std::vector<std::u16string> rows;
    try {
      rows = Rows(f.M(), statement->Execute());
    } catch (...) {
      f.M().FreeStatementManager(statement);
      throw;
    }
    f.M().FreeStatementManager(statement);
    return rows;
  };
  const auto manager = [&f] {
    auto& lists = dynamic_cast<TCVNSchemaCollections&>(*f.M().Catalog().DefaultSchema());
    auto* table = dynamic_cast<TCVNBaseTable*>(lists.Tables().FindByName(u"Rooms", false));
    return table != nullptr ? f.M().FindTableManager(*table) : nullptr;
  };
  const auto kept = [&manager] { return manager() != nullptr && manager()->HasKeptCursor(); };
  using TRows = std::vector<std::u16string>;
  for (int32_t number = 1; number <= 4; ++number)
    sql(u"INSERT INTO Rooms (Number, Beds) VALUES (" + IntToStr16(number) + u", " + IntToStr16(number % 3) +
        u")");
  const std::u16string_view wide = u"SELECT Number FROM Rooms WHERE Beds > 0 ORDER BY Number";
  EXPECT_EQ(sql(wide), (TRows{u"1", u"2", u"4"}));
  EXPECT_TRUE(kept());
  sql(u"INSERT INTO Rooms (Number, Beds) VALUES (5, 2)");
  EXPECT_EQ(sql(wide), (TRows{u"1", u"2", u"4", u"5"}));
  EXPECT_EQ(sql(u"SELECT COUNT(*) FROM Rooms"), (TRows{u"5"}));
  {
    TOtherSession other(f);
    other.Sql(u"INSERT INTO Rooms (Number, Beds) VALUES (6, 1)");
    other.Sql(u"DELETE FROM Rooms WHERE Number = 1");
  }
  EXPECT_TRUE(kept());
  EXPECT_EQ(sql(wide), (TRows{u"2", u"4", u"5", u"6"}));
  EXPECT_EQ(sql(u"SELECT MAX(Beds) FROM Rooms"), (TRows{u"2"}));
  EXPECT_EQ(
      sql(u"SELECT a.Number FROM Rooms a INNER JOIN Rooms b ON b.Number = a.Beds + 5 ORDER BY a.Number"),
      (TRows{u"3", u"4", u"6"}));
  EXPECT_NE(Catch([&] { sql(u"SELECT Number FROM Rooms WHERE Beds = (SELECT Beds FROM Rooms)"); }).Code, 0);
  EXPECT_EQ(CursorCount(f.M()), 0);
  // A transaction's own rows, and none once it is rolled back.
  sql(u"START TRANSACTION");
  sql(u"INSERT INTO Rooms (Number, Beds) VALUES (7, 2)");
  EXPECT_EQ(sql(wide), (TRows{u"2", u"4", u"5", u"6", u"7"}));
  sql(u"ROLLBACK");
  EXPECT_EQ(sql(wide), (TRows{u"2", u"4", u"5", u"6"}));

  sql(u"CREATE INDEX ByBeds ON Rooms (Beds)");
  EXPECT_FALSE(kept());
  EXPECT_EQ(sql(u"SELECT MAX(Beds) FROM Rooms"), (TRows{u"2"}));
  EXPECT_TRUE(kept());
  sql(u"ALTER TABLE Rooms ADD COLUMN Storey INTEGER");
  sql(u"UPDATE Rooms SET Storey = Number * 10");
  EXPECT_EQ(sql(u"SELECT Number, Storey FROM Rooms WHERE Beds = 2 ORDER BY Number"),
            (TRows{u"2|20", u"5|50"}));
  EXPECT_EQ(sql(u"SELECT MAX(Storey) FROM Rooms"), (TRows{u"60"}));

  sql(u"DROP TABLE Rooms");
  sql(u"CREATE TABLE Rooms (Number INTEGER, Name VARCHAR(10))");
  sql(u"INSERT INTO Rooms (Number, Name) VALUES (7, 'Garden')");
  EXPECT_EQ(sql(u"SELECT Name FROM Rooms WHERE Number = 7"), (TRows{u"Garden"}));
  EXPECT_EQ(sql(u"SELECT Name FROM Rooms WHERE Number = 7"), (TRows{u"Garden"}));
  EXPECT_TRUE(kept());
  // The files close, and the kept cursor with them.
  manager()->ForceClose();
  EXPECT_FALSE(kept());
  EXPECT_EQ(sql(u"SELECT COUNT(*) FROM Rooms"), (TRows{u"1"}));
  sql(u"DELETE FROM Rooms");
  EXPECT_EQ(sql(u"SELECT Name FROM Rooms WHERE Number = 7"), TRows{});
}

// MAX of an indexed column asked again by a session that keeps its tables
// open: the kept cursor's index tells the last key from the right edge the
// last query kept, while nothing of the index changed since. Every change
// is seen by the next query: rows this session and another one add past
// the last key, the last key's row changed, made NULL and deleted, and a
// transaction's own row, gone once it is rolled back.
TEST(DatabaseStatements, MaxOfAnIndexedColumnAskedAgainSeesEveryChangeOfTheIndex) {
  TStatementFixture f(0);
  f.Session->KeepOpen = true;
  const auto sql = [&f](std::u16string_view text) {
    TCVNStatementManager* statement = f.M().PrepareStatement(text);
    std::vector<std::u16string> rows = Rows(f.M(), statement->Execute());
    f.M().FreeStatementManager(statement);
    return rows;
  };
  const auto other = [&f](std::u16string_view text) {
    TOtherSession session(f);
    session.Sql(text);
  };
  sql(u"CREATE INDEX ByBeds ON Rooms (Beds)");
  const auto insert = [&sql](int32_t number, int32_t beds) {
    sql(u"INSERT INTO Rooms (Number, Beds) VALUES (" + IntToStr16(number) + u", " + IntToStr16(beds) + u")");
  };
  const struct {
    const char* Change;
    std::function<void()> Make;
    std::u16string Max;
  } steps[] = {
      {"nothing", [] {}, u"4"},
      {"this session's row past the last key", [&] { insert(5, 8); }, u"8"},
      {"another session's row past it", [&] { other(u"INSERT INTO Rooms (Number, Beds) VALUES (6, 9)"); },
       u"9"},
      {"the last key's row changed", [&] { sql(u"UPDATE Rooms SET Beds = 1 WHERE Number = 6"); }, u"8"},
      {"the last key's row made NULL", [&] { other(u"UPDATE Rooms SET Beds = NULL WHERE Number = 5"); },
       u"4"},
      {"the last key's row deleted", [&] { other(u"DELETE FROM Rooms WHERE Number = 4"); }, u"3"},
      {"a transaction's own row",
       [&] {
         sql(u"START TRANSACTION");
         insert(7, 12);
       },
       u"12"},
      {"the transaction rolled back", [&] { sql(u"ROLLBACK"); }, u"3"},
  };
  for (int32_t number = 1; number <= 4; ++number) insert(number, number);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Change);
    step.Make();
    // The second time from the kept edge.
    for (int32_t time = 0; time < 2; ++time)
      EXPECT_EQ(sql(u"SELECT MAX(Beds) FROM Rooms"), std::vector<std::u16string>{step.Max});
  }
  EXPECT_EQ(CursorCount(f.M()), 0);
}

// Without tables kept open, a query's table closes after it and keeps no cursor.
TEST(DatabaseStatements, ATableThatClosesAfterItsQueryKeepsNoCursor) {
  TStatementFixture f(0);
  TCVNStatementManager* insert = f.M().PrepareStatement(kInsert);
  RunWith(*insert, {1, 1});
  f.M().FreeStatementManager(insert);
  TCVNStatementManager* select = f.M().PrepareStatement(u"SELECT Number FROM Rooms");
  EXPECT_EQ(Rows(f.M(), select->Execute()), (std::vector<std::u16string>{u"1"}));
  f.M().FreeStatementManager(select);
  auto& lists = dynamic_cast<TCVNSchemaCollections&>(*f.M().Catalog().DefaultSchema());
  TCVNDatabaseTableManager* manager =
      f.M().FindTableManager(static_cast<TCVNBaseTable&>(*lists.Tables().FindByName(u"Rooms", true)));
  EXPECT_TRUE(manager == nullptr || !manager->HasKeptCursor());
}

// A live result walked in the order of one index while a condition on
// another keeps a single row of a larger table: the walk is bounded by that
// row's key in the walked index (which many rows share), and follows the
// row when another session changes that key or deletes the row.
TEST_F(SQLEndToEnd, LiveResultOfOneRowWalksTheOtherIndex) {
  Sql(u"CREATE TABLE Stays (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(30), Nights INTEGER)");
  Sql(u"CREATE INDEX ByNights ON Stays (Nights)");
  constexpr int32_t kRows = 150;
  for (int32_t id = 1; id <= kRows; ++id)
    Sql(u"INSERT INTO Stays (ID, Name, Nights) VALUES (?, ?, ?)", {id, u"G" + IntToStr16(id), id % 4});
  TCVNStatementManager* statement =
      F.M().PrepareStatement(u"SELECT ID, Name FROM Stays WHERE ID = ? ORDER BY Nights");
  const auto run = [&](int32_t id) {
    statement->ParamValues().Params(0).SetAsInteger(id);
    return Rows(F.M(), statement->Execute());
  };
  for (const int32_t id : {1, 2, 75, 148, kRows})
    EXPECT_EQ(run(id), (TRows{IntToStr16(id) + u"|G" + IntToStr16(id)})) << id;
  EXPECT_EQ(run(kRows + 1), TRows{});

  TOtherSession other(F);
  other.Sql(u"UPDATE Stays SET Nights = 9, Name = 'Moved' WHERE ID = 75");
  EXPECT_EQ(run(75), (TRows{u"75|Moved"}));
  EXPECT_EQ(run(76), (TRows{u"76|G76"}));
  other.Sql(u"DELETE FROM Stays WHERE ID = 75");
  EXPECT_EQ(run(75), TRows{});
  EXPECT_EQ(run(74), (TRows{u"74|G74"}));
  F.M().FreeStatementManager(statement);
  EXPECT_EQ(CursorCount(F.M()), 0);
}

// MIN and MAX of an indexed column through a view take the extreme over the
// rows the view shows: the index's first or last key is the table's, which a
// view's conditions may leave out (the answer was then NULL). A NULL reads
// as 0 here, so the empty view is asked through IS NULL.
TEST_F(SQLEndToEnd, MinAndMaxThroughAViewWithConditionsTakeTheViewsRows) {
  AsClerk();
  Sql(u"CREATE TABLE Bills (ID INTEGER NOT NULL PRIMARY KEY, Rate INTEGER)");
  Sql(u"CREATE INDEX ByRate ON Bills (Rate)");
  // Rates 50, 60, 40, 50, ... ; row 7's rate is NULL.
  for (int32_t id = 1; id <= 12; ++id)
    if (id == 7)
      Sql(u"INSERT INTO Bills (ID) VALUES (?)", {id});
    else
      Sql(u"INSERT INTO Bills (ID, Rate) VALUES (?, ?)", {id, 40 + 10 * (id % 3)});
  Sql(u"CREATE VIEW Early AS SELECT ID, Rate FROM Bills WHERE ID < 4");
  Sql(u"CREATE VIEW Late AS SELECT ID, Rate FROM Bills WHERE ID > 6 AND ID < 10");
  Sql(u"CREATE VIEW Nothing AS SELECT ID, Rate FROM Bills WHERE ID < 0");
  Sql(u"CREATE VIEW Every AS SELECT ID, Rate FROM Bills");
  const struct {
    const char16_t* Query;
    TRows Answer;
  } cases[] = {
      {u"SELECT MAX(ID) FROM Early", {u"3"}},
      {u"SELECT MIN(ID) FROM Late", {u"7"}},
      {u"SELECT MAX(Rate) FROM Early", {u"60"}},
      {u"SELECT MIN(Rate) FROM Late", {u"40"}},
      {u"SELECT MAX(Rate) FROM Late", {u"60"}},
      {u"SELECT MAX(Rate) IS NULL FROM Nothing", {u"TRUE"}},
      {u"SELECT MIN(ID) IS NULL FROM Nothing", {u"TRUE"}},
      {u"SELECT MAX(Rate) FROM Every", {u"60"}},
      {u"SELECT MIN(Rate) FROM Bills", {u"40"}},
      {u"SELECT MAX(ID) FROM Bills", {u"12"}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Query, c.Query + std::char_traits<char16_t>::length(c.Query)));
    EXPECT_EQ(Sql(c.Query), c.Answer);
  }
}

}  // namespace
// A prepared key look-up, run again and again with new values (hits,
// misses, NULL), answers as a fresh prepare of it and as the same query
// answered by a scan (the key behind an addition no index answers), also
// between another session's inserts, updates (of the key too) and deletes,
// and after the table's definition changed (a column added, an index
// dropped). The cursor of one row ends there and counts its row.
TEST_F(SQLEndToEnd, APreparedKeyLookUpAnswersAsAFreshPrepareAndAScan) {
  Sql(u"CREATE TABLE Stays (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(30), Nights INTEGER)");
  Sql(u"CREATE INDEX ByNights ON Stays (Nights)");
  constexpr int32_t kRows = 90;
  for (int32_t id = 1; id <= kRows; ++id)
    Sql(u"INSERT INTO Stays (ID, Name, Nights) VALUES (?, ?, ?)", {id, u"G" + IntToStr16(id), id % 5});
  const std::u16string_view byKey = u"SELECT ID, Name, Nights FROM Stays WHERE ID = ?";
  const std::u16string_view byScan = u"SELECT ID, Name, Nights FROM Stays WHERE ID + 0 = ?";
  const auto bind = [](TCVNStatementManager& statement, std::optional<int32_t> id) {
    TCVNParamValue& param = statement.ParamValues().Params(0);
    if (id)
      param.SetAsInteger(*id);
    else
      param.SetNull(true);
  };
  // The rows and the count of one run of statement.
  const auto run = [&](TCVNStatementManager& statement, std::optional<int32_t> id) {
    bind(statement, id);
    TRows rows = Rows(F.M(), statement.Execute());
    rows.push_back(u"count " + IntToStr16(statement.AffectedRowCount()));
    return rows;
  };
  const auto fresh = [&](std::u16string_view text, std::optional<int32_t> id) {
    TCVNStatementManager* statement = F.M().PrepareStatement(text);
    TRows rows = run(*statement, id);
    F.M().FreeStatementManager(statement);
    return rows;
  };
  TCVNStatementManager* kept = F.M().PrepareStatement(byKey);
  const auto check = [&](std::initializer_list<std::optional<int32_t>> ids, int line) {
    SCOPED_TRACE(line);
    for (const std::optional<int32_t> id : ids) {
      const TRows answer = run(*kept, id);
      EXPECT_EQ(answer, fresh(byKey, id)) << (id ? *id : -1);
      EXPECT_EQ(answer, fresh(byScan, id)) << (id ? *id : -1);
    }
  };
  EXPECT_EQ(run(*kept, 7), (TRows{u"7|G7|2", u"count 1"}));
  EXPECT_EQ(run(*kept, kRows + 1), (TRows{u"count 0"}));
  EXPECT_EQ(run(*kept, std::nullopt), (TRows{u"count 0"}));
  check({1, 2, 45, kRows, kRows + 1, 0, -3, std::nullopt, 45, 46, 44}, __LINE__);

  // The one row's cursor: nothing after it; the rows again from First, as
  // through a cursor on another index that found the row by the filter's
  // own search.
  TCVNStatementManager* ordered =
      F.M().PrepareStatement(u"SELECT ID, Name, Nights FROM Stays WHERE ID = ? ORDER BY Nights");
  for (TCVNStatementManager* statement : {kept, ordered}) {
    bind(*statement, 45);
    TCVNCursor* cursor = statement->Execute();
    ASSERT_NE(cursor, nullptr);
    EXPECT_FALSE(cursor->IsEOF());
    cursor->Next();
    EXPECT_TRUE(cursor->IsEOF());
    EXPECT_EQ(Rows(F.M(), cursor), (TRows{u"45|G45|0"}));
  }
  F.M().FreeStatementManager(ordered);

  {
    TOtherSession other(F);
    other.Sql(u"INSERT INTO Stays (ID, Name, Nights) VALUES (91, 'New', 4)");
    check({91, 90, 92}, __LINE__);
    other.Sql(u"UPDATE Stays SET ID = 145, Name = 'Moved' WHERE ID = 45");
    check({45, 145, 44, 46}, __LINE__);
    other.Sql(u"UPDATE Stays SET Name = 'Renamed' WHERE ID = 46");
    check({46, 145}, __LINE__);
    other.Sql(u"DELETE FROM Stays WHERE ID = 2");
    check({2, 1, 3}, __LINE__);
    // The session's own change between two runs.
    Sql(u"DELETE FROM Stays WHERE ID = 3");
    check({3, 4}, __LINE__);
    // The prepared statement holds the table until the session lets go.
    F.M().ResetManagers();
    other.Sql(u"ALTER TABLE Stays ADD COLUMN Notes VARCHAR(20)");
    other.Sql(u"DROP INDEX ByNights FROM Stays");
    other.Sql(u"INSERT INTO Stays (ID, Name, Nights, Notes) VALUES (200, 'Late', 1, 'x')");
  }
  check({200, 1, 145, 45, std::nullopt, 201}, __LINE__);
  F.M().FreeStatementManager(kept);
  EXPECT_EQ(CursorCount(F.M()), 0);
}

// A key look-up's cursor moves as a scan's cursor over the same one row
// does: past it, back, to the last row and from the first again, for rows
// all over the index's pages, also when the table changed between the
// cursor's First and its next move (another session's change of the row's
// values or key, a row put beside it, the row deleted; the session's own
// change).
// Rows of about 2 KB in blocks of 4 KB: with the files' cache full, a row
// found through its key is read alone, only its own bytes, where a scan
// reads whole blocks. Each row read that way answers as the scan does:
// columns at the row's start and end and across a block edge (the rows lie
// at every offset of the blocks), NULLs, CLOB references; read again (then
// cached whole), and after another session changed it between two reads.
TEST_P(SQLEndToEndFiles, ARowReadAloneThroughItsKeyAnswersAsTheScan) {
  Sql(u"CREATE TABLE Wide (ID INTEGER NOT NULL PRIMARY KEY, Head VARCHAR(4), Filler VARCHAR(1000), "
      u"Mid INTEGER, Tail VARCHAR(6), Note CLOB)");
  // More rows than the 1 MB cache holds.
  constexpr int32_t kRows = 640;
  Sql(u"START TRANSACTION");
  for (int32_t id = 1; id <= kRows; ++id) {
    const std::u16string number = IntToStr16(id);
    Sql(u"INSERT INTO Wide (ID, Head, Filler, Mid, Tail, Note) VALUES (?, ?, ?, " +
            (id % 3 == 0 ? std::u16string(u"NULL") : IntToStr16(id * 7)) + u", " +
            (id % 4 == 0 ? std::u16string(u"NULL") : u"'t" + number + u"'") + u", " +
            (id % 5 == 0 ? std::u16string(u"NULL") : u"'note of " + number + u"'") + u")",
        {id, u"h" + IntToStr16(id % 100), std::u16string(static_cast<size_t>(id % 997), u'f')});
  }
  Sql(u"COMMIT");
  const std::u16string_view columns = u"SELECT ID, Head, Mid, Tail, Note, CHAR_LENGTH(Filler) FROM Wide";
  const TRows scan = Sql(std::u16string(columns) + u" WHERE ID + 0 > 0 ORDER BY ID");
  ASSERT_EQ(scan.size(), static_cast<size_t>(kRows));
  std::vector<int32_t> order(kRows);
  for (int32_t i = 0; i < kRows; ++i) order[static_cast<size_t>(i)] = (i * 241 + 17) % kRows + 1;
  const std::u16string byKey = std::u16string(columns) + u" WHERE ID = ?";
  for (int32_t pass = 0; pass < 2; ++pass) {
    for (const int32_t id : order) {
      const TRows row = Sql(byKey, {id});
      ASSERT_EQ(row.size(), 1u) << id;
      EXPECT_EQ(row[0], scan[static_cast<size_t>(id - 1)]) << "pass " << pass;
    }
  }
  TOtherSession other(F);
  for (const int32_t id : {5, 333, 334, 640}) {
    Sql(byKey, {id});
    other.Sql(u"UPDATE Wide SET Head = 'x', Mid = NULL, Tail = 'u" + IntToStr16(id) +
              u"', Note = 'changed' WHERE ID = " + IntToStr16(id));
    const TRows row = Sql(byKey, {id});
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row, Sql(std::u16string(columns) + u" WHERE ID + 0 = ?", {id}));
    EXPECT_NE(row[0], scan[static_cast<size_t>(id - 1)]);
    EXPECT_NE(row[0].find(u"changed"), std::u16string::npos) << id;
  }
}

// Owned files whose rows read alone are copied from mappings of the files,
// or read the system's way (the setting off).
class SQLEndToEndMapped : public SQLEndToEnd, public ::testing::WithParamInterface<bool> {
 protected:
  SQLEndToEndMapped() : SQLEndToEnd(true, GetParam()) {}

  // Table Wide of Rows rows of up to a kilobyte (more than the 1 MB cache
  // holds at 900), every third Mid NULL, Head one of a hundred values
  // (indexed with ByHead), committed.
  void CreateWide(int32_t rows, bool byHead) {
    Sql(u"CREATE TABLE Wide (ID INTEGER NOT NULL PRIMARY KEY, Head VARCHAR(4), Filler VARCHAR(1000), "
        u"Mid INTEGER, Tail VARCHAR(6))");
    if (byHead) Sql(u"CREATE INDEX ByHead ON Wide (Head)");
    Sql(u"START TRANSACTION");
    for (int32_t id = 1; id <= rows; ++id)
      Sql(u"INSERT INTO Wide (ID, Head, Filler, Mid, Tail) VALUES (?, ?, ?, " +
              (id % 3 == 0 ? std::u16string(u"NULL") : IntToStr16(id * 7)) + u", 't')",
          {id, u"h" + IntToStr16(id % 100), std::u16string(static_cast<size_t>(id * 13 % 997), u'f')});
    Sql(u"COMMIT");
  }
};
INSTANTIATE_TEST_SUITE_P(MappedOrRead, SQLEndToEndMapped, ::testing::Bool());

// Rows of about 2 KB in 4 KB blocks read alone through their key, copied
// from a mapping of the row file or read the system's way, answer as a scan
// of the table reads them in whole blocks, as the file changes: rows at every
// offset of the blocks (across their edges, at the file's end) with NULLs and
// CLOB references, after the file grew, after another session's update,
// after the table was emptied (the file cut short) and filled again with
// other rows, and after a rolled-back transaction's rows.
TEST_P(SQLEndToEndMapped, RowsReadAloneAnswerAsTheScanAsTheFileChanges) {
  Sql(u"CREATE TABLE Wide (ID INTEGER NOT NULL PRIMARY KEY, Head VARCHAR(4), Filler VARCHAR(1000), "
      u"Mid INTEGER, Tail VARCHAR(6), Note CLOB)");
  const auto insert = [&](int32_t first, int32_t last, std::u16string_view tag) {
    Sql(u"START TRANSACTION");
    for (int32_t id = first; id <= last; ++id) {
      const std::u16string number = IntToStr16(id);
      Sql(u"INSERT INTO Wide (ID, Head, Filler, Mid, Tail, Note) VALUES (?, ?, ?, " +
              (id % 3 == 0 ? std::u16string(u"NULL") : IntToStr16(id * 7)) + u", " +
              (id % 4 == 0 ? std::u16string(u"NULL") : u"'t" + number + u"'") + u", " +
              (id % 5 == 0 ? std::u16string(u"NULL") : u"'" + std::u16string(tag) + u" " + number + u"'") +
              u")",
          {id, std::u16string(tag.substr(0, 1)) + IntToStr16(id % 100),
           std::u16string(static_cast<size_t>(id * 13 % 997), u'f')});
    }
    Sql(u"COMMIT");
  };
  const std::u16string_view columns = u"SELECT ID, Head, Mid, Tail, Note, CHAR_LENGTH(Filler) FROM Wide";
  const std::u16string byKey = std::u16string(columns) + u" WHERE ID = ?";
  // Reads every row of the table through its key, in a scattered order,
  // and compares it with the scan.
  const auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    const TRows scan = Sql(std::u16string(columns) + u" WHERE ID + 0 > 0 ORDER BY ID");
    for (size_t i = 0; i < scan.size(); ++i) {
      const size_t at = (i * 241 + 17) % scan.size();
      const int32_t id = std::stoi(Utf16ToUtf8(scan[at].substr(0, scan[at].find(u'|'))));
      EXPECT_EQ(Sql(byKey, {id}), TRows{scan[at]}) << id;
    }
  };
  insert(1, 640, u"note of");
  check("rows at every offset of the blocks");
  insert(641, 900, u"grown");
  check("after the file grew");
  {
    TOtherSession other(F);
    other.Sql(
        u"UPDATE Wide SET Head = 'x', Mid = NULL, Tail = 'u', Note = 'changed' "
        u"WHERE ID IN (5, 333, 334, 640, 899, 900)");
  }
  check("after another session's update");
  EXPECT_NE(Sql(byKey, {334}).at(0).find(u"changed"), std::u16string::npos);
  Sql(u"EMPTY TABLE Wide");
  EXPECT_TRUE(Sql(byKey, {5}).empty());
  insert(1001, 1500, u"again");
  check("after the file was cut short and filled again");
  Sql(u"START TRANSACTION");
  for (int32_t id = 2001; id <= 2100; ++id)
    Sql(u"INSERT INTO Wide (ID, Head, Filler) VALUES (?, 'r', ?)", {id, std::u16string(900, u'r')});
  EXPECT_EQ(Sql(byKey, {2050}).size(), 1u);
  Sql(u"ROLLBACK");
  EXPECT_TRUE(Sql(byKey, {2050}).empty());
  check("after a rolled-back transaction's rows");
}

// A key look-up whose row the full cache misses reads the row alone, past
// the cache: inside the session's own transaction it finds the rows the
// transaction changed, also those whose blocks the cache had to let go of
// (written out before the commit), and after the rollback the rows as they
// were.
TEST_P(SQLEndToEndMapped, RowsReadAloneInsideAndAfterARolledBackTransactionAnswerAsTheScan) {
  constexpr int32_t kRows = 900;
  CreateWide(kRows, false);
  const std::u16string_view columns = u"SELECT ID, Head, Mid, Tail, CHAR_LENGTH(Filler) FROM Wide";
  const std::u16string byKey = std::u16string(columns) + u" WHERE ID = ?";
  const auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    const TRows scan = Sql(std::u16string(columns) + u" WHERE ID + 0 > 0 ORDER BY ID");
    EXPECT_EQ(scan.size(), static_cast<size_t>(kRows));
    for (size_t i = 0; i < scan.size(); ++i) {
      const size_t at = (i * 241 + 17) % scan.size();
      EXPECT_EQ(Sql(byKey, {static_cast<int32_t>(at) + 1}), TRows{scan[at]}) << at + 1;
    }
    return scan;
  };
  const TRows before = check("committed rows");
  Sql(u"START TRANSACTION");
  // Rows changed one at a time (a value taken away) and two thirds of them
  // at once (NULLs given a value), more than the cache holds.
  for (int32_t id = 1; id <= kRows; id += 9)
    Sql(u"UPDATE Wide SET Tail = 'one', Mid = NULL WHERE ID = ?", {id});
  Sql(u"UPDATE Wide SET Tail = 'all', Mid = ID WHERE ID MOD 3 <> 1");
  const TRows changed = check("inside the transaction");
  EXPECT_NE(changed, before);
  EXPECT_EQ(Sql(byKey, {3}), TRows{u"3|h3|3|all|39"});
  Sql(u"ROLLBACK");
  EXPECT_EQ(check("after the rollback"), before);
}

// A walk over a filter's rows that lie far apart (one in a hundred) reads
// each row alone, past the full cache: it answers as the scan after another
// session's update, inside a transaction that changed more rows than the
// cache holds (some through such a walk), after a statement over such a
// walk that failed part-way, and after the rollback.
TEST_P(SQLEndToEndMapped, ScatteredRowsOfAFilterWalkAnswerAsTheScan) {
  constexpr int32_t kRows = 900;
  CreateWide(kRows, true);
  const std::u16string_view columns = u"SELECT ID, Head, Mid, Tail, CHAR_LENGTH(Filler) FROM Wide";
  const std::u16string byHead = std::u16string(columns) + u" WHERE Head = ? ORDER BY ID";
  const auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    const TRows scan = Sql(std::u16string(columns) + u" WHERE ID + 0 > 0 ORDER BY ID");
    EXPECT_EQ(scan.size(), static_cast<size_t>(kRows));
    for (const int32_t head : {0, 7, 33, 50, 99}) {
      const std::u16string field = u"|h" + IntToStr16(head) + u"|";
      TRows expected;
      for (const std::u16string& row : scan)
        if (row.find(field) != std::u16string::npos) expected.push_back(row);
      EXPECT_EQ(Sql(byHead, {u"h" + IntToStr16(head)}), expected) << head;
    }
    return scan;
  };
  const TRows before = check("committed rows");
  {
    TOtherSession other(F);
    other.Sql(u"UPDATE Wide SET Tail = 'o', Mid = ID WHERE Head = 'h7'");
  }
  const TRows seen = check("after another session's update");
  EXPECT_EQ(Sql(byHead, {u"h7"}).at(2), u"207|h7|207|o|" + IntToStr16(207 * 13 % 997));
  Sql(u"START TRANSACTION");
  Sql(u"UPDATE Wide SET Tail = 'w', Mid = NULL WHERE Head = 'h33'");
  EXPECT_EQ(FAffected, 9);
  Sql(u"UPDATE Wide SET Tail = 'all', Mid = ID WHERE ID MOD 3 <> 1");
  const TRows changed = check("inside the transaction");
  EXPECT_NE(changed, seen);
  // Four rows of the walk changed, the fifth fails: none of them stays.
  EXPECT_THROW(Sql(u"UPDATE Wide SET Tail = 'part', Mid = CAST(CASE WHEN ID = 450 THEN 'x' ELSE '1' END AS "
                   u"INTEGER) WHERE Head = 'h50'"),
               std::exception);
  EXPECT_EQ(check("after a statement that failed part-way"), changed);
  Sql(u"ROLLBACK");
  EXPECT_EQ(check("after the rollback"), seen);
  EXPECT_NE(seen, before);
}

// An UPDATE of every tenth row by key over more rows than the cache holds
// (its misses read alone walk the row file forward: windows of the blocks
// ahead) answers as a scan does, inside the transaction and after each end
// of it: a statement that fails part-way leaves no row of its own changed,
// the rows a rollback puts back are read as they were, and the committed
// rows are what another session and a reopened database read.
TEST_P(SQLEndToEndMapped, AnUpdateOfEveryTenthRowByKeyAnswersAsTheScan) {
  Sql(u"CREATE TABLE Stays (ID INTEGER NOT NULL PRIMARY KEY, Nights INTEGER NOT NULL, Amount INTEGER, "
      u"Note VARCHAR(200))");
  // More than the 1 MB cache holds.
  constexpr int32_t kRows = 5000;
  Sql(u"START TRANSACTION");
  for (int32_t id = 1; id <= kRows; ++id)
    Sql(u"INSERT INTO Stays (ID, Nights, Amount, Note) VALUES (?, ?, " +
            (id % 7 == 0 ? std::u16string(u"NULL") : IntToStr16(id * 3)) + u", ?)",
        {id, id % 9, std::u16string(static_cast<size_t>(60 + id % 130), u'n')});
  Sql(u"COMMIT");
  const std::u16string_view scan =
      u"SELECT ID, Nights, Amount, CHAR_LENGTH(Note) FROM Stays WHERE ID + 0 > 0 ORDER BY ID";
  const std::u16string byKey = u"SELECT ID, Nights, Amount, CHAR_LENGTH(Note) FROM Stays WHERE ID = ?";
  const std::u16string_view update =
      u"UPDATE Stays SET Nights = Nights + 1, Amount = Amount + ? WHERE ID = ?";
  // Every tenth row from First, by key, as the rows' scan reads them.
  const auto check = [&](const char* step, const TRows& rows) {
    SCOPED_TRACE(step);
    ASSERT_EQ(rows.size(), static_cast<size_t>(kRows));
    for (int32_t id = 3; id <= kRows; id += 10)
      EXPECT_EQ(Sql(byKey, {id}), TRows{rows[static_cast<size_t>(id - 1)]});
  };
  const TRows before = Sql(scan);
  const auto walk = [&](int32_t first) {
    for (int32_t id = first; id <= kRows; id += 10) {
      Sql(update, {id % 100, id});
      EXPECT_EQ(FAffected, 1) << id;
    }
  };
  Sql(u"START TRANSACTION");
  walk(1);
  walk(3);
  const TRows inside = Sql(scan);
  EXPECT_NE(inside, before);
  // A NULL stays NULL.
  EXPECT_EQ(Sql(u"SELECT ID, Nights FROM Stays WHERE ID = 21 AND Amount IS NULL"), TRows{u"21|4"});
  EXPECT_EQ(inside[10], u"11|3|" + IntToStr16(33 + 11) + u"|" + IntToStr16(60 + 11 % 130));
  check("inside the transaction", inside);
  // Fails at row 4003, after the rows before it were changed: none stays changed.
  const TCaught caught = Catch([&] {
    Sql(u"UPDATE Stays SET Nights = CAST(CASE WHEN ID = 4003 THEN 'many' ELSE '1' END AS INTEGER) "
        u"WHERE ID MOD 10 = 3");
  });
  EXPECT_NE(caught.Code, 0) << caught.Message;
  EXPECT_EQ(Sql(scan), inside);
  check("after the failed statement", inside);
  Sql(u"ROLLBACK");
  EXPECT_EQ(Sql(scan), before);
  check("after the rollback", before);

  Sql(u"START TRANSACTION");
  walk(3);
  Sql(u"COMMIT");
  const TRows committed = Sql(scan);
  EXPECT_NE(committed, before);
  check("committed", committed);
  {
    TOtherSession other(F);
    TCVNStatementManager* statement = other.Manager->PrepareStatement(scan);
    EXPECT_EQ(Rows(*other.Manager, statement->Execute()), committed);
    other.Manager->FreeStatementManager(statement);
  }
  F.M().Close(false);
  F.M().Open(ltShared);
  EXPECT_EQ(Sql(scan), committed);
  check("reopened", committed);
}

TEST_P(SQLEndToEndFiles, AKeyLookUpsCursorMovesAsAScansCursorOverItsOneRow) {
  Sql(u"CREATE TABLE Stays (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(30), Nights INTEGER)");
  constexpr int32_t kRows = 600;
  Sql(u"START TRANSACTION");
  for (int32_t id = 2; id <= kRows; id += 2)
    Sql(u"INSERT INTO Stays (ID, Name, Nights) VALUES (?, ?, ?)", {id, u"G" + IntToStr16(id), id % 5});
  Sql(u"COMMIT");
  TCVNStatementManager* byKey = F.M().PrepareStatement(u"SELECT ID, Name FROM Stays WHERE ID = ?");
  TCVNStatementManager* byScan = F.M().PrepareStatement(u"SELECT ID, Name FROM Stays WHERE ID + 0 = ?");
  TOtherSession other(F);
  // The session's own change while the cursor is out.
  const auto own = [&](const std::u16string& text) {
    TCVNStatementManager* statement = F.M().PrepareStatement(text);
    EXPECT_EQ(statement->Execute(), nullptr);
    F.M().FreeStatementManager(statement);
  };
  // The flags and row after each move; change runs before move changeAt
  // (1: the move after First; 0: First, while the look-up's navigator still
  // holds only the entry its search found).
  const auto moves = [&](TCVNStatementManager& statement, int32_t id, const std::function<void()>& change,
                         size_t changeAt) {
    statement.ParamValues().Params(0).SetAsInteger(id);
    TCVNCursor* cursor = statement.Execute();
    auto& local = dynamic_cast<TCVNLocalCursor&>(*cursor);
    std::unique_ptr<TCVNCursorRow> row = local.CreateRow(false);
    std::vector<std::u16string> marks;
    const std::function<void()> steps[] = {
        [&] { local.First(); }, [&] { local.Next(); },  [&] { local.Next(); },
        [&] { local.Prior(); }, [&] { local.Next(); },  [&] { local.Last(); },
        [&] { local.Prior(); }, [&] { local.First(); }, [&] { local.Next(); }};
    for (size_t s = 0; s < std::size(steps); ++s) {
      if (s == changeAt && change) change();
      steps[s]();
      std::u16string mark = local.IsBOF() ? u"B" : u"-";
      mark += local.IsEOF() ? u"E" : u"-";
      if (!local.IsBOF() || !local.IsEOF()) {
        local.GetCurrentRow(*row, false);
        for (int32_t c = 1; c <= 2; ++c) mark += u"|" + row->Values().Value(c).AsString();
      }
      marks.push_back(mark);
    }
    row.reset();
    F.M().Cursors().RemoveObject(cursor, false);
    delete cursor;
    return marks;
  };
  const auto compare = [&](int32_t id, const std::function<void()>& change, const std::function<void()>& undo,
                           int line) {
    SCOPED_TRACE(line);
    std::vector<std::u16string> byKeyMoves;
    for (const size_t changeAt : {size_t{1}, size_t{0}}) {
      byKeyMoves = moves(*byKey, id, change, changeAt);
      if (undo) undo();
      EXPECT_EQ(byKeyMoves, moves(*byScan, id, change, changeAt)) << id << " " << changeAt;
      if (undo) undo();
      if (!change) break;
    }
    return byKeyMoves;
  };
  EXPECT_EQ(compare(8, nullptr, nullptr, __LINE__),
            (std::vector<std::u16string>{u"B-|8|G8", u"-E|8|G8", u"-E|8|G8", u"B-|8|G8", u"-E|8|G8",
                                         u"-E|8|G8", u"B-|8|G8", u"B-|8|G8", u"-E|8|G8"}));
  for (int32_t id = 1; id <= kRows + 1; ++id) compare(id, nullptr, nullptr, __LINE__);
  for (const int32_t id : {2, 100, 302, kRows}) {
    const std::u16string key = IntToStr16(id);
    compare(
        id, [&] { other.Sql(u"UPDATE Stays SET Name = 'Changed' WHERE ID = " + key); },
        [&] { other.Sql(u"UPDATE Stays SET Name = 'G" + key + u"' WHERE ID = " + key); }, __LINE__);
    compare(
        id, [&] { other.Sql(u"UPDATE Stays SET ID = ID + 1 WHERE ID = " + key); },
        [&] { other.Sql(u"UPDATE Stays SET ID = ID - 1 WHERE ID = " + key + u" + 1"); }, __LINE__);
    compare(
        id,
        [&] { other.Sql(u"INSERT INTO Stays (ID, Name, Nights) VALUES (" + key + u" + 1, 'Beside', 1)"); },
        [&] { other.Sql(u"DELETE FROM Stays WHERE ID = " + key + u" + 1"); }, __LINE__);
    compare(
        id, [&] { other.Sql(u"DELETE FROM Stays WHERE ID = " + key); },
        [&] { other.Sql(u"INSERT INTO Stays (ID, Name, Nights) VALUES (" + key + u", 'G" + key + u"', 1)"); },
        __LINE__);
    compare(
        id, [&] { own(u"UPDATE Stays SET Name = 'Own' WHERE ID = " + key); },
        [&] { own(u"UPDATE Stays SET Name = 'G" + key + u"' WHERE ID = " + key); }, __LINE__);
  }
  F.M().FreeStatementManager(byKey);
  F.M().FreeStatementManager(byScan);
  EXPECT_EQ(CursorCount(F.M()), 0);
}

// A prepared look-up by primary key given values of the key's type and of
// others (a wider integer, a float equal to a key or between two, texts that
// are numbers or not), the edges of the key's range and NULL, the type
// changing from run to run, answers as a fresh prepare and a scan do (the
// rows and count, or the same error), also after another session deleted a
// key, gave it back and moved one.
TEST_P(SQLEndToEndFiles, AKeyLookUpByValuesOfEveryTypeAnswersAsAScan) {
  Sql(u"CREATE TABLE Stays (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(30))");
  constexpr int32_t kLowest = std::numeric_limits<int32_t>::min();
  constexpr int32_t kHighest = std::numeric_limits<int32_t>::max();
  Sql(u"START TRANSACTION");
  for (const int32_t id : {kLowest, -5, 0, 1, 4, 5, 7, 1000, kHighest})
    Sql(u"INSERT INTO Stays (ID, Name) VALUES (?, ?)", {id, u"G" + IntToStr16(id)});
  Sql(u"COMMIT");
  using TSet = std::function<void(TCVNParamValue&)>;
  const std::pair<std::string_view, TSet> values[] = {
      {"4", [](TCVNParamValue& p) { p.SetAsInteger(4); }},
      {"6", [](TCVNParamValue& p) { p.SetAsInteger(6); }},
      {"lowest", [](TCVNParamValue& p) { p.SetAsInteger(kLowest); }},
      {"highest", [](TCVNParamValue& p) { p.SetAsInteger(kHighest); }},
      {"small 1", [](TCVNParamValue& p) { p.SetAsSmallInt(1); }},
      {"large 1000", [](TCVNParamValue& p) { p.SetAsLargeInt(1000); }},
      {"large above", [](TCVNParamValue& p) { p.SetAsLargeInt(int64_t{kHighest} + 1); }},
      {"large below", [](TCVNParamValue& p) { p.SetAsLargeInt(int64_t{kLowest} - 1); }},
      {"double 5", [](TCVNParamValue& p) { p.SetAsDouble(5.0); }},
      {"double 5.5", [](TCVNParamValue& p) { p.SetAsDouble(5.5); }},
      {"double -0", [](TCVNParamValue& p) { p.SetAsDouble(-0.0); }},
      {"double 1e300", [](TCVNParamValue& p) { p.SetAsDouble(1e300); }},
      {"text 7", [](TCVNParamValue& p) { p.SetAsString(u"7"); }},
      {"text -5.0", [](TCVNParamValue& p) { p.SetAsString(u"-5.0"); }},
      {"text x", [](TCVNParamValue& p) { p.SetAsString(u"x"); }},
      {"null", [](TCVNParamValue& p) { p.SetNull(true); }},
      {"1", [](TCVNParamValue& p) { p.SetAsInteger(1); }},
  };
  const auto run = [&](TCVNStatementManager& statement, const TSet& set) {
    TRows rows;
    // A value the parameter's type cannot hold is refused as it is set.
    try {
      set(statement.ParamValues().Params(0));
      rows = Rows(F.M(), statement.Execute());
      rows.push_back(u"count " + IntToStr16(statement.AffectedRowCount()));
    } catch (const ECVNException& error) {
      rows = {u"error " + IntToStr16(error.ErrorCode())};
    }
    return rows;
  };
  const auto fresh = [&](std::u16string_view text, const TSet& set) {
    TCVNStatementManager* statement = F.M().PrepareStatement(text);
    TRows rows = run(*statement, set);
    F.M().FreeStatementManager(statement);
    return rows;
  };
  TCVNStatementManager* kept = F.M().PrepareStatement(u"SELECT ID, Name FROM Stays WHERE ID = ?");
  const auto check = [&](int line) {
    SCOPED_TRACE(line);
    for (const auto& [name, set] : values) {
      const TRows answer = run(*kept, set);
      EXPECT_EQ(answer, fresh(u"SELECT ID, Name FROM Stays WHERE ID = ?", set)) << name;
      EXPECT_EQ(answer, fresh(u"SELECT ID, Name FROM Stays WHERE ID + 0 = ?", set)) << name;
    }
  };
  check(__LINE__);
  EXPECT_EQ(run(*kept, values[0].second), (TRows{u"4|G4", u"count 1"}));
  EXPECT_EQ(run(*kept, values[8].second), (TRows{u"5|G5", u"count 1"}));
  // The parameter takes the key's type (INTEGER): 5.5 becomes 5 as it is set.
  EXPECT_EQ(run(*kept, values[9].second), (TRows{u"5|G5", u"count 1"}));
  EXPECT_EQ(run(*kept, values[6].second).front().substr(0, 6), u"error ");
  {
    TOtherSession other(F);
    other.Sql(u"DELETE FROM Stays WHERE ID = 4");
    check(__LINE__);
    EXPECT_EQ(run(*kept, values[0].second), (TRows{u"count 0"}));
    other.Sql(u"INSERT INTO Stays (ID, Name) VALUES (4, 'Back')");
    other.Sql(u"UPDATE Stays SET ID = 6 WHERE ID = 7");
    check(__LINE__);
    EXPECT_EQ(run(*kept, values[0].second), (TRows{u"4|Back", u"count 1"}));
  }
  F.M().FreeStatementManager(kept);
  EXPECT_EQ(CursorCount(F.M()), 0);
}

// A prepared look-up by primary key whose cursor went back to its statement
// after walking (to the last row and back) is taken up by the next run with
// its index's navigator where that walk left it: each run moves and counts
// as a fresh prepare and as a scan do, for keys present, absent, beyond
// either end and NULL, run after run, between another session's inserts,
// updates and deletes, after an ALTER of the table, and inside and after a
// transaction of the session's own that is rolled back.
TEST_P(SQLEndToEndFiles, AKeyLookUpTakenUpAgainMovesAndCountsAsAFreshPrepare) {
  Sql(u"CREATE TABLE Stays (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(30))");
  Sql(u"START TRANSACTION");
  for (int32_t id = 3; id <= 900; id += 3)
    Sql(u"INSERT INTO Stays (ID, Name) VALUES (?, ?)", {id, u"G" + IntToStr16(id)});
  Sql(u"COMMIT");
  constexpr std::u16string_view kByKey = u"SELECT ID, Name FROM Stays WHERE ID = ?";
  constexpr std::u16string_view kByScan = u"SELECT ID, Name FROM Stays WHERE ID + 0 = ?";
  // The run's count, then the flags, row and row count after each move.
  const auto moves = [&](TCVNStatementManager& statement, std::optional<int32_t> id) {
    if (id)
      statement.ParamValues().Params(0).SetAsInteger(*id);
    else
      statement.ParamValues().Params(0).SetNull(true);
    TCVNCursor* cursor = statement.Execute();
    auto& local = dynamic_cast<TCVNLocalCursor&>(*cursor);
    std::unique_ptr<TCVNCursorRow> row = local.CreateRow(false);
    TRows marks{u"count " + IntToStr16(statement.AffectedRowCount())};
    const std::function<void()> steps[] = {[&] { local.First(); }, [&] { local.Next(); },
                                           [&] { local.Prior(); }, [&] { local.Last(); },
                                           [&] { local.Prior(); }, [&] { local.First(); }};
    for (const auto& step : steps) {
      step();
      std::u16string mark = local.IsBOF() ? u"B" : u"-";
      mark += local.IsEOF() ? u"E" : u"-";
      if (!local.IsBOF() || !local.IsEOF()) {
        local.GetCurrentRow(*row, false);
        for (int32_t c = 1; c <= 2; ++c) mark += u"|" + row->Values().Value(c).AsString();
      }
      marks.push_back(mark + u"#" + IntToStr16(local.GetRowCount()));
    }
    row.reset();
    F.M().Cursors().RemoveObject(cursor, false);
    delete cursor;
    return marks;
  };
  const auto fresh = [&](std::u16string_view text, std::optional<int32_t> id) {
    TCVNStatementManager* statement = F.M().PrepareStatement(text);
    TRows marks = moves(*statement, id);
    F.M().FreeStatementManager(statement);
    return marks;
  };
  TCVNStatementManager* kept = F.M().PrepareStatement(kByKey);
  const auto check = [&](int line) {
    SCOPED_TRACE(line);
    const std::optional<int32_t> ids[] = {6, 6, 7, std::nullopt, 450, 0, 900, 901, 3, 4, 303, 6};
    for (const std::optional<int32_t> id : ids) {
      const TRows again = moves(*kept, id);
      EXPECT_EQ(again, fresh(kByKey, id)) << id.value_or(-1);
      EXPECT_EQ(again, fresh(kByScan, id)) << id.value_or(-1);
    }
  };
  check(__LINE__);
  EXPECT_EQ(moves(*kept, 6), (TRows{u"count 1", u"B-|6|G6#1", u"-E|6|G6#1", u"B-|6|G6#1", u"-E|6|G6#1",
                                    u"B-|6|G6#1", u"B-|6|G6#1"}));
  EXPECT_EQ(moves(*kept, 7), (TRows{u"count 0", u"BE#0", u"BE#0", u"BE#0", u"BE#0", u"BE#0", u"BE#0"}));
  {
    TOtherSession other(F);
    other.Sql(u"INSERT INTO Stays (ID, Name) VALUES (7, 'New')");
    other.Sql(u"UPDATE Stays SET Name = 'Renamed' WHERE ID = 6");
    other.Sql(u"DELETE FROM Stays WHERE ID = 450");
    other.Sql(u"UPDATE Stays SET ID = 901 WHERE ID = 900");
    check(__LINE__);
    // The prepared statement holds the table until the session lets go.
    F.M().ResetManagers();
    other.Sql(u"ALTER TABLE Stays ADD COLUMN Notes VARCHAR(20)");
    other.Sql(u"INSERT INTO Stays (ID, Name, Notes) VALUES (4, 'Four', 'x')");
  }
  check(__LINE__);
  Sql(u"START TRANSACTION");
  Sql(u"DELETE FROM Stays WHERE ID = 6");
  Sql(u"INSERT INTO Stays (ID, Name) VALUES (450, 'Back')");
  Sql(u"UPDATE Stays SET ID = 0 WHERE ID = 3");
  check(__LINE__);
  Sql(u"ROLLBACK");
  check(__LINE__);
  F.M().FreeStatementManager(kept);
  EXPECT_EQ(CursorCount(F.M()), 0);
}

// A look-up by a text key, run again with new values (every key over many
// index pages, and misses before, between and after them, a prefix, a
// longer key, a trailing space, another case, the empty text), answers as a
// scan does and its cursor moves as the scan's over the one row: past it,
// back, to the last row and from the first again.
// A prepared look-up by a primary key of one SMALLINT or BIGINT column (and
// by a unique key of a column holding NULLs) answers
// as a fresh prepare and as a scan: for keys present, absent, beyond either
// end and NULL, between the session's own writes, after their rollback and
// after another session's changes.
TEST_F(SQLEndToEnd, AnIntegerKeyLookUpAnswersAsAScanBetweenChangesAndARollback) {
  Sql(u"CREATE TABLE Tags (Small SMALLINT NOT NULL PRIMARY KEY, Big BIGINT, Name VARCHAR(20), UNIQUE (Big))");
  Sql(u"CREATE TABLE Codes (Big BIGINT NOT NULL PRIMARY KEY, Name VARCHAR(20))");
  Sql(u"START TRANSACTION");
  for (int32_t n = 1; n <= 400; ++n) {
    if (n % 9 == 0)
      Sql(u"INSERT INTO Tags (Small, Name) VALUES (?, ?)", {n * 3 - 600, u"T" + IntToStr16(n)});
    else
      Sql(u"INSERT INTO Tags (Small, Big, Name) VALUES (?, ?, ?)",
          {n * 3 - 600, n * 7, u"T" + IntToStr16(n)});
    Sql(u"INSERT INTO Codes (Big, Name) VALUES (?, ?)", {n * 7, u"C" + IntToStr16(n)});
  }
  Sql(u"COMMIT");
  Sql(u"UPDATE Codes SET Big = Big * 1000000000 WHERE Big > 2000");
  struct TCase {
    std::u16string_view ByKey;
    std::u16string_view ByScan;
  };
  const TCase cases[] = {
      {u"SELECT Small, Big, Name FROM Tags WHERE Small = ?",
       u"SELECT Small, Big, Name FROM Tags WHERE Small + 0 = ?"},
      {u"SELECT Small, Big, Name FROM Tags WHERE Big = ?",
       u"SELECT Small, Big, Name FROM Tags WHERE Big + 0 = ?"},
      {u"SELECT Big, Name FROM Codes WHERE Big = ?", u"SELECT Big, Name FROM Codes WHERE Big + 0 = ?"}};
  const auto run = [&](TCVNStatementManager& statement, std::optional<int64_t> key) {
    TCVNParamValue& param = statement.ParamValues().Params(0);
    if (key)
      param.SetAsLargeInt(*key);
    else
      param.SetNull(true);
    TRows rows = Rows(F.M(), statement.Execute());
    rows.push_back(u"count " + IntToStr16(statement.AffectedRowCount()));
    return rows;
  };
  const auto fresh = [&](std::u16string_view text, std::optional<int64_t> key) {
    TCVNStatementManager* statement = F.M().PrepareStatement(text);
    TRows rows = run(*statement, key);
    F.M().FreeStatementManager(statement);
    return rows;
  };
  std::vector<TCVNStatementManager*> kept;
  for (const TCase& c : cases) kept.push_back(F.M().PrepareStatement(c.ByKey));
  const auto check = [&](int line) {
    SCOPED_TRACE(line);
    std::vector<std::optional<int64_t>> keys = {std::nullopt, -32768, 32767, 0, -1, 1, int64_t{1} << 40};
    for (int64_t k = -605; k <= 2810; k += 5) keys.push_back(k);
    for (int64_t k = 2001; k <= 2801; k += 100) keys.push_back(k * 1000000000);
    for (size_t c = 0; c < kept.size(); ++c) {
      for (const std::optional<int64_t> key : keys) {
        // A SMALLINT parameter holds no value beyond its type.
        if (c == 0 && key && (*key < INT16_MIN || *key > INT16_MAX)) continue;
        const TRows answer = run(*kept[c], key);
        EXPECT_EQ(answer, fresh(cases[c].ByKey, key)) << c << " " << key.value_or(-999999);
        EXPECT_EQ(answer, fresh(cases[c].ByScan, key)) << c << " " << key.value_or(-999999);
      }
    }
  };
  check(__LINE__);
  EXPECT_EQ(run(*kept[0], -597), (TRows{u"-597|7|T1", u"count 1"}));
  EXPECT_EQ(run(*kept[2], int64_t{2800} * 1000000000), (TRows{u"2800000000000|C400", u"count 1"}));
  Sql(u"START TRANSACTION");
  Sql(u"DELETE FROM Tags WHERE Small = -597");
  Sql(u"DELETE FROM Codes WHERE Big = 7");
  Sql(u"INSERT INTO Tags (Small, Big, Name) VALUES (-2, 8, 'new')");
  Sql(u"INSERT INTO Codes (Big, Name) VALUES (8, 'new')");
  Sql(u"UPDATE Tags SET Small = 32767, Big = 2 WHERE Big = 14");
  Sql(u"UPDATE Codes SET Big = -14 WHERE Big = 14");
  check(__LINE__);
  Sql(u"ROLLBACK");
  check(__LINE__);
  {
    TOtherSession other(F);
    other.Sql(u"UPDATE Tags SET Small = -32768, Big = -5 WHERE Small = 0");
    other.Sql(u"DELETE FROM Tags WHERE Big = 21");
    other.Sql(u"UPDATE Codes SET Big = 32767 WHERE Big = 21");
    other.Sql(u"INSERT INTO Tags (Small, Big, Name) VALUES (5, NULL, 'other')");
  }
  check(__LINE__);
  for (TCVNStatementManager* statement : kept) F.M().FreeStatementManager(statement);
  EXPECT_EQ(CursorCount(F.M()), 0);
}

TEST_F(SQLEndToEnd, ATextKeyLookUpAnswersAndMovesAsAScanOverItsOneRow) {
  Sql(u"CREATE TABLE Guests (Code VARCHAR(12) NOT NULL PRIMARY KEY, Name VARCHAR(30))");
  constexpr int32_t kRows = 700;
  const auto code = [](int32_t n) {
    std::u16string digits = IntToStr16(n);
    return u"C" + std::u16string(5 - digits.size(), u'0') + digits;
  };
  Sql(u"START TRANSACTION");
  for (int32_t n = 2; n <= 2 * kRows; n += 2)
    Sql(u"INSERT INTO Guests (Code, Name) VALUES (?, ?)", {code(n), u"G" + IntToStr16(n)});
  Sql(u"COMMIT");
  TCVNStatementManager* byKey = F.M().PrepareStatement(u"SELECT Code, Name FROM Guests WHERE Code = ?");
  TCVNStatementManager* byScan =
      F.M().PrepareStatement(u"SELECT Code, Name FROM Guests WHERE Code || '' = ?");
  // The flags and row after each move, then the count of the run.
  const auto moves = [&](TCVNStatementManager& statement, const std::u16string& key) {
    statement.ParamValues().Params(0).SetAsString(key);
    TCVNCursor* cursor = statement.Execute();
    auto& local = dynamic_cast<TCVNLocalCursor&>(*cursor);
    std::unique_ptr<TCVNCursorRow> row = local.CreateRow(false);
    std::vector<std::u16string> marks;
    const std::function<void()> steps[] = {
        [&] { local.First(); }, [&] { local.Next(); },  [&] { local.Next(); },
        [&] { local.Prior(); }, [&] { local.Last(); },  [&] { local.Prior(); },
        [&] { local.Next(); },  [&] { local.First(); }, [&] { local.Next(); }};
    for (const auto& step : steps) {
      step();
      std::u16string mark = local.IsBOF() ? u"B" : u"-";
      mark += local.IsEOF() ? u"E" : u"-";
      if (!local.IsBOF() || !local.IsEOF()) {
        local.GetCurrentRow(*row, false);
        for (int32_t c = 1; c <= 2; ++c) mark += u"|" + row->Values().Value(c).AsString();
      }
      marks.push_back(mark);
    }
    marks.push_back(u"count " + IntToStr16(statement.AffectedRowCount()));
    row.reset();
    F.M().Cursors().RemoveObject(cursor, false);
    delete cursor;
    return marks;
  };
  EXPECT_EQ(moves(*byKey, code(8)),
            (std::vector<std::u16string>{u"B-|C00008|G8", u"-E|C00008|G8", u"-E|C00008|G8", u"B-|C00008|G8",
                                         u"-E|C00008|G8", u"B-|C00008|G8", u"-E|C00008|G8", u"B-|C00008|G8",
                                         u"-E|C00008|G8", u"count 1"}));
  std::vector<std::u16string> keys = {u"",        u"C",      u"B",       u"D",     u"C00000",
                                      u"C00008 ", u"c00008", u"C000080", u"C0000", code(2 * kRows + 2),
                                      code(99999)};
  for (int32_t n = 1; n <= 2 * kRows + 1; ++n) keys.push_back(code(n));
  for (const std::u16string& key : keys)
    EXPECT_EQ(moves(*byKey, key), moves(*byScan, key)) << Utf16ToUtf8(key);
  F.M().FreeStatementManager(byKey);
  F.M().FreeStatementManager(byScan);
  EXPECT_EQ(CursorCount(F.M()), 0);
}

// Prepared queries whose results are live cursors, run again and again with
// new values (the freed cursor taken up again by the next run, its filter
// evaluated afresh), answer as a fresh prepare of each, also between another
// session's inserts, updates (of the key too) and deletes and the session's
// own writes and rollback. Cursors of two runs out at once, a cursor its
// client ranged before freeing it and a cursor freed after its statement go
// as any cursor does, and once the session let go of its statements the
// table holds no use of theirs: another session may change its definition.
TEST_P(SQLEndToEndFiles, PreparedLiveQueriesRunAgainAnswerAsFreshPrepares) {
  Sql(u"CREATE TABLE Stays (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(30), Nights INTEGER)");
  Sql(u"CREATE INDEX ByNights ON Stays (Nights)");
  for (int32_t id = 1; id <= 60; ++id)
    Sql(u"INSERT INTO Stays (ID, Name, Nights) VALUES (?, ?, ?)", {id, u"G" + IntToStr16(id), id % 6});
  const std::u16string_view texts[] = {
      u"SELECT ID, Name, Nights FROM Stays WHERE ID = ?",
      u"SELECT ID, Nights FROM Stays WHERE Nights = ? AND ID > ?",
      u"SELECT ID, Name FROM Stays WHERE ID > ? AND Nights < ? ORDER BY ID",
      u"SELECT ID, Nights FROM Stays WHERE Nights BETWEEN ? AND ?",
      u"SELECT Name, ID FROM Stays",
      u"SELECT ID, Name FROM Stays WHERE ID = ? AND Nights < ?",
  };
  TRerunCheck rerun(F, {std::begin(texts), std::end(texts)});
  std::vector<TCVNStatementManager*>& kept = rerun.Kept;
  std::vector<std::u16string_view>& keptTexts = rerun.Texts;
  const auto check = [&](int32_t runs, int line) { rerun.Check(runs, line); };
  check(12, __LINE__);
  {
    TOtherSession other(F);
    other.Sql(u"INSERT INTO Stays (ID, Name, Nights) VALUES (70, 'New', 3)");
    check(3, __LINE__);
    other.Sql(u"UPDATE Stays SET ID = 71, Nights = 5 WHERE ID = 14");
    check(3, __LINE__);
    other.Sql(u"UPDATE Stays SET Name = 'Renamed', Nights = 0 WHERE Nights = 2");
    check(3, __LINE__);
    other.Sql(u"DELETE FROM Stays WHERE ID > 50 OR Nights = 4");
    check(3, __LINE__);
  }
  Sql(u"DELETE FROM Stays WHERE ID = 7");
  Sql(u"START TRANSACTION");
  Sql(u"INSERT INTO Stays (ID, Name, Nights) VALUES (7, 'Again', 1)");
  check(2, __LINE__);
  Sql(u"ROLLBACK");
  check(2, __LINE__);

  // Another session's change between a run and its client's First: the
  // client reads the table as it is now, as a fresh run does, for a key
  // look-up and a range alike.
  {
    TOtherSession other(F);
    for (size_t q : {size_t{0}, size_t{3}}) {
      TCVNCursor* before = nullptr;
      {
        TCVNParamValues& params = kept[q]->ParamValues();
        for (int32_t i = 0; i < params.Count(); ++i) params.Params(i).SetAsInteger(i == 0 ? 9 : 5);
        if (q == 3) params.Params(0).SetAsInteger(3);
        before = kept[q]->Execute();
      }
      other.Sql(u"UPDATE Stays SET Name = 'Changed', Nights = 4 WHERE ID = 9");
      TCVNStatementManager* fresh = F.M().PrepareStatement(keptTexts[q]);
      TCVNParamValues& params = fresh->ParamValues();
      for (int32_t i = 0; i < params.Count(); ++i)
        params.Params(i).SetAsInteger(i == 0 ? (q == 3 ? 3 : 9) : 5);
      EXPECT_EQ(Rows(F.M(), before), Rows(F.M(), fresh->Execute())) << Utf16ToUtf8(keptTexts[q]);
      F.M().FreeStatementManager(fresh);
      other.Sql(u"UPDATE Stays SET Name = 'G9', Nights = 3 WHERE ID = 9");
    }
  }
  check(1, __LINE__);

  // Two runs' cursors out at once: each shows its own run's rows.
  TCVNStatementManager& byKey = *kept[0];
  byKey.ParamValues().Params(0).SetAsInteger(5);
  TCVNCursor* first = byKey.Execute();
  byKey.ParamValues().Params(0).SetAsInteger(6);
  TCVNCursor* second = byKey.Execute();
  EXPECT_EQ(Rows(F.M(), second), (TRows{u"6|G6|0"}));
  EXPECT_EQ(Rows(F.M(), first), (TRows{u"5|G5|5"}));
  // A cursor its client narrowed to its first row.
  TCVNCursor* ranged = kept[4]->Execute();
  ranged->SetSequenceRange(1, 1);
  EXPECT_EQ(Rows(F.M(), ranged).size(), 1U);
  check(2, __LINE__);
  // A cursor freed after its statement.
  TCVNCursor* late = kept[1]->Execute();
  F.M().FreeStatementManager(kept[1]);
  kept.erase(kept.begin() + 1);
  keptTexts.erase(keptTexts.begin() + 1);
  F.M().Cursors().RemoveObject(late, false);
  delete late;
  check(2, __LINE__);

  for (TCVNStatementManager* statement : kept) F.M().FreeStatementManager(statement);
  EXPECT_EQ(CursorCount(F.M()), 0);
  // The statements cached for the session let go of the table too.
  F.M().ResetManagers();
  TOtherSession other(F);
  other.Sql(u"ALTER TABLE Stays ADD COLUMN Notes VARCHAR(20)");
  EXPECT_EQ(Sql(u"SELECT ID, Notes FROM Stays WHERE ID = 3"), (TRows{u"3|"}));
}

// Prepared ORDER BY queries over more rows than a thread keeps sort room
// for (the query keeps it for its next run) answer as fresh prepares run
// after run: results that shrink with the parameter and the table, NULL
// keys, ties, DESC, two and three keys and a text key, between another
// session's inserts, updates and deletes.
TEST_F(SQLEndToEnd, LargeOrderedQueriesRunAgainAnswerAsFreshPrepares) {
  Sql(u"CREATE TABLE Stays (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(12), Nights INTEGER, Amount "
      u"DECIMAL(10,2))");
  Sql(u"INSERT INTO Stays (ID, Name, Nights, Amount) VALUES (1, 'G1', 1, 10)");
  // Doubled 15 times: 32,768 rows, amounts repeating every 97 rows, a
  // NULL amount in every 13th.
  for (int32_t rows = 1; rows < 32768; rows *= 2) {
    const std::u16string id = u"(ID + " + IntToStr16(rows) + u")";
    Sql(u"INSERT INTO Stays (ID, Name, Nights, Amount) SELECT " + id + u", 'G' + CAST(" + id +
        u" MOD 89 AS VARCHAR(4)), " + id + u" MOD 80, CASE WHEN " + id + u" MOD 13 = 0 THEN NULL ELSE (" +
        id + u" MOD 97) * 1.25 END FROM Stays");
  }
  EXPECT_EQ(Sql(u"SELECT COUNT(*) FROM Stays"), (TRows{u"32768"}));
  const std::u16string_view texts[] = {
      u"SELECT ID, Amount FROM Stays WHERE Nights >= ? ORDER BY Amount, ID",
      u"SELECT ID, Amount, Nights FROM Stays WHERE Nights >= ? ORDER BY Amount DESC, Nights, ID DESC",
      u"SELECT Name, ID FROM Stays WHERE Nights >= ? ORDER BY Name DESC, ID",
  };
  TRerunCheck rerun(F, {std::begin(texts), std::end(texts)});
  rerun.Check(3, __LINE__);
  {
    TOtherSession other(F);
    other.Sql(u"INSERT INTO Stays (ID, Name, Nights, Amount) VALUES (70000, 'New', 79, 0.5)");
    other.Sql(u"UPDATE Stays SET Amount = 1000, Nights = 79 WHERE ID < 500");
    rerun.Check(1, __LINE__);
    other.Sql(u"DELETE FROM Stays WHERE Nights > 10");
    rerun.Check(1, __LINE__);
  }
  rerun.FreeAll();
}

// Prepared queries that build a result table (ordered, grouped, distinct,
// aggregated, with a correlated sub-query, inner and outer joins) keep their
// conditions' filters from run to run and evaluate them again with each
// run's values: they answer as fresh prepares between another session's
// inserts, updates and deletes, inside the session's own transaction and
// after its rollback, after a failed run, while another table's definition
// and indexes change, and after another session altered the table (a column
// added and dropped, an index made and dropped) once the session let go.
// The values repeat and miss (an IN list with one value twice) and are NULL.
TEST_P(SQLEndToEndFiles, PreparedQueriesKeepTheirFiltersAndAnswerAsFreshPrepares) {
  Sql(u"CREATE TABLE Stays (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(30), Nights INTEGER)");
  Sql(u"CREATE INDEX ByNights ON Stays (Nights)");
  Sql(u"CREATE TABLE Others (ID INTEGER)");
  for (int32_t id = 1; id <= 80; ++id)
    Sql(u"INSERT INTO Stays (ID, Name, Nights) VALUES (?, ?, ?)", {id, u"G" + IntToStr16(id % 9), id % 7});
  Sql(u"UPDATE Stays SET Nights = NULL WHERE ID MOD 13 = 0");
  const std::u16string_view texts[] = {
      u"SELECT ID, Nights FROM Stays WHERE Nights BETWEEN ? AND ? ORDER BY Nights, ID",
      u"SELECT Nights, COUNT(*), MAX(ID) FROM Stays WHERE ID > ? AND Nights < ? GROUP BY Nights",
      u"SELECT DISTINCT Name FROM Stays WHERE Nights = ? OR ID < ? ORDER BY Name",
      u"SELECT COUNT(*), SUM(ID) FROM Stays WHERE Nights IN (?, ?, 3)",
      u"SELECT ID, Name FROM Stays WHERE Name LIKE 'G1%' AND Nights <> ? AND ID >= ? ORDER BY ID DESC",
      u"SELECT ID FROM Stays s WHERE s.ID > ? AND EXISTS (SELECT * FROM Stays t WHERE t.Nights = s.Nights "
      u"AND t.ID = s.ID + ?) ORDER BY ID",
      u"SELECT a.ID, b.Name FROM Stays a INNER JOIN Stays b ON b.ID = a.Nights + 1 WHERE a.ID BETWEEN ? AND "
      u"? "
      u"ORDER BY a.ID",
      u"SELECT a.ID, b.Name FROM Stays a LEFT OUTER JOIN Stays b ON b.ID = a.Nights + ? WHERE a.Nights = ? "
      u"ORDER BY a.ID",
  };
  TRerunCheck rerun(F, {std::begin(texts), std::end(texts)});
  rerun.Check(12, __LINE__);
  {
    TOtherSession other(F);
    other.Sql(u"INSERT INTO Stays (ID, Name, Nights) VALUES (90, 'G1x', 3)");
    rerun.Check(3, __LINE__);
    other.Sql(u"UPDATE Stays SET ID = 91, Nights = 5 WHERE ID = 14");
    other.Sql(u"UPDATE Stays SET Name = 'G10', Nights = NULL WHERE Nights = 2");
    rerun.Check(3, __LINE__);
    other.Sql(u"DELETE FROM Stays WHERE ID > 60 OR Nights = 4");
    rerun.Check(3, __LINE__);
    // Another table's definition and index change the catalogs' count: the
    // filters are made again.
    other.Sql(u"ALTER TABLE Others ADD COLUMN Memo VARCHAR(10)");
    rerun.Check(2, __LINE__);
    other.Sql(u"CREATE INDEX ByID ON Others (ID)");
    rerun.Check(2, __LINE__);
    other.Sql(u"DROP INDEX ByID FROM Others");
    rerun.Check(2, __LINE__);
  }
  Sql(u"START TRANSACTION");
  Sql(u"INSERT INTO Stays (ID, Name, Nights) VALUES (7000, 'G15', 1)");
  Sql(u"DELETE FROM Stays WHERE ID = 20");
  rerun.Check(2, __LINE__);
  Sql(u"ROLLBACK");
  rerun.Check(2, __LINE__);
  // A run that fails (its bound overflows) leaves the filters for the next
  // runs, which answer as fresh prepares, failures alike.
  {
    const std::u16string_view text =
        u"SELECT ID, Nights FROM Stays WHERE Nights BETWEEN ? AND 2147483640 + ?";
    TCVNStatementManager* kept = F.M().PrepareStatement(text);
    const auto run = [&](TCVNStatementManager& statement, int32_t low, int32_t added, TRows& rows) {
      statement.ParamValues().Params(0).SetAsInteger(low);
      statement.ParamValues().Params(1).SetAsInteger(added);
      return Catch([&] { rows = Rows(F.M(), statement.Execute()); }).Code;
    };
    const std::pair<int32_t, int32_t> values[] = {{2, 1}, {3, 20}, {1, 0}, {4, 9}, {0, 7}, {5, 30}, {6, 2}};
    for (const auto& [low, added] : values) {
      TRows again;
      TRows fresh;
      const int32_t code = run(*kept, low, added, again);
      EXPECT_EQ(code, added > 7 ? 1011 : 0) << low << " " << added;
      TCVNStatementManager* made = F.M().PrepareStatement(text);
      EXPECT_EQ(code, run(*made, low, added, fresh)) << low << " " << added;
      EXPECT_EQ(again, fresh) << low << " " << added;
      F.M().FreeStatementManager(made);
    }
    F.M().FreeStatementManager(kept);
  }
  rerun.Check(2, __LINE__);
  // The prepared statements hold the table until the session lets go.
  const auto changeDefinition = [&](std::u16string_view change) {
    F.M().ResetManagers();
    TOtherSession(F).Sql(change);
    rerun.Check(2, __LINE__);
  };
  changeDefinition(u"ALTER TABLE Stays ADD COLUMN Notes VARCHAR(20)");
  changeDefinition(u"DROP INDEX ByNights FROM Stays");
  changeDefinition(u"CREATE INDEX ByNameNights ON Stays (Nights DESC, Name)");
  changeDefinition(u"ALTER TABLE Stays DROP COLUMN Notes");
  rerun.FreeAll();
  EXPECT_EQ(CursorCount(F.M()), 0);
}

// A prepared INSERT ... SELECT (from a table and from a view) and prepared
// queries through views (an updatable view, a view on it, a read-only view),
// run again and again with new values, answer as fresh prepares of the same
// text: between another session's inserts, updates and deletes, inside the
// session's own transaction, after the session altered the base table and
// after it dropped the views and made them again with other conditions. An
// INSERT answers with the rows it put into Copies (emptied after each run).
TEST_F(SQLEndToEnd, PreparedInsertSelectsAndViewQueriesRunAgainAnswerAsFreshPrepares) {
  Sql(u"CREATE TABLE Stays (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(30), Nights INTEGER)");
  Sql(u"CREATE INDEX ByNights ON Stays (Nights)");
  Sql(u"CREATE TABLE Copies (ID INTEGER, Name VARCHAR(30), Nights INTEGER)");
  for (int32_t id = 1; id <= 60; ++id)
    Sql(u"INSERT INTO Stays (ID, Name, Nights) VALUES (?, ?, ?)", {id, u"G" + IntToStr16(id), id % 6});
  const auto makeViews = [&](int32_t fewest) {
    Sql(u"CREATE VIEW Longs AS SELECT ID, Name, Nights FROM Stays WHERE Nights > " + IntToStr16(fewest));
    Sql(u"CREATE VIEW LongNames AS SELECT ID, Name FROM Longs WHERE Name > 'G3'");
    Sql(u"CREATE VIEW PerNights AS SELECT Nights, COUNT(*) AS N FROM Stays GROUP BY Nights");
  };
  makeViews(2);
  struct TCase {
    std::u16string_view Text;
    bool Inserts;
  };
  const TCase cases[] = {
      {u"INSERT INTO Copies (ID, Name, Nights) SELECT ID, Name, Nights FROM Stays WHERE ID = ?", true},
      {u"INSERT INTO Copies (ID, Nights) SELECT ID, Nights FROM Stays WHERE Nights = ? AND ID > ?", true},
      {u"INSERT INTO Copies (ID, Name) SELECT ID, Name FROM Longs WHERE ID > ? AND Nights < ?", true},
      {u"INSERT INTO Copies (ID, Name) SELECT ID, Name FROM LongNames", true},
      {u"SELECT ID, Name, Nights FROM Longs WHERE ID = ?", false},
      {u"SELECT ID, Nights FROM Longs WHERE Nights = ? AND ID > ?", false},
      {u"SELECT ID, Name FROM LongNames WHERE ID < ?", false},
      {u"SELECT Nights, N FROM PerNights WHERE Nights = ?", false},
  };
  std::vector<std::u16string_view> texts;
  for (const TCase& c : cases) texts.push_back(c.Text);
  TRerunCheck rerun(F, texts, [&](size_t q, TRows& rows) {
    if (!cases[q].Inserts) return;
    for (const std::u16string& row : Sql(u"SELECT ID, Name, Nights FROM Copies ORDER BY ID"))
      rows.push_back(row);
    Sql(u"DELETE FROM Copies");
  });
  std::vector<TCVNStatementManager*>& kept = rerun.Kept;
  const auto check = [&](int32_t runs, int line) { rerun.Check(runs, line); };
  check(12, __LINE__);
  {
    TOtherSession other(F);
    other.Sql(u"INSERT INTO Stays (ID, Name, Nights) VALUES (70, 'New', 3)");
    check(3, __LINE__);
    other.Sql(u"UPDATE Stays SET ID = 71, Nights = 5 WHERE ID = 14");
    check(3, __LINE__);
    other.Sql(u"UPDATE Stays SET Name = 'Renamed', Nights = 0 WHERE Nights = 4");
    check(3, __LINE__);
    other.Sql(u"DELETE FROM Stays WHERE ID > 50 OR Nights = 3");
    check(3, __LINE__);
  }
  Sql(u"START TRANSACTION");
  Sql(u"INSERT INTO Stays (ID, Name, Nights) VALUES (77, 'Again', 5)");
  Sql(u"UPDATE Stays SET Nights = 3 WHERE ID < 10");
  check(2, __LINE__);
  Sql(u"ROLLBACK");
  check(2, __LINE__);

  // Two runs' cursors out at once: each shows its own run's rows, and the
  // first one freed after the second run still reads its own.
  TCVNStatementManager& byKey = *kept[4];
  byKey.ParamValues().Params(0).SetAsInteger(5);
  TCVNCursor* first = byKey.Execute();
  byKey.ParamValues().Params(0).SetAsInteger(11);
  TCVNCursor* second = byKey.Execute();
  EXPECT_EQ(Rows(F.M(), second), (TRows{u"11|G11|5"}));
  EXPECT_EQ(Rows(F.M(), first), (TRows{u"5|G5|5"}));
  check(2, __LINE__);

  // Another definition made: what the runs parked is made again.
  Sql(u"CREATE TABLE Others (ID INTEGER)");
  check(2, __LINE__);
  // The session's own changes of the definitions: a prepared statement keeps
  // its tables open, so the statements are let go of first and prepared again.
  const auto changeDefinitions = [&](const std::function<void()>& change) {
    rerun.FreeAll();
    F.M().ResetManagers();
    change();
    rerun.PrepareAll();
  };
  changeDefinitions([&] { Sql(u"ALTER TABLE Stays ADD COLUMN Notes VARCHAR(20)"); });
  check(2, __LINE__);
  changeDefinitions([&] {
    for (std::u16string_view view : {u"LongNames", u"Longs", u"PerNights"})
      Sql(u"DROP VIEW " + std::u16string(view));
    makeViews(4);
  });
  check(2, __LINE__);

  for (TCVNStatementManager* statement : kept) F.M().FreeStatementManager(statement);
  EXPECT_EQ(CursorCount(F.M()), 0);
}

// A live result cursor its client reads after the statement that made it
// was freed (no statement cache keeps it) no longer reaches that statement's
// query: it keeps the rows its last evaluation found, read as they are now,
// also when it is refreshed after another session changed the table (a row
// deleted since is gone, a row inserted since is not among them). Two cursors of one
// statement out at once go alike.
TEST(DatabaseStatements, ALiveCursorReadAfterItsStatementWasFreedKeepsItsRows) {
  TStatementFixture f(0);
  const auto sql = [&](std::u16string_view text) {
    TCVNStatementManager* statement = f.M().PrepareStatement(text);
    Rows(f.M(), statement->Execute());
    f.M().FreeStatementManager(statement);
  };
  sql(u"CREATE TABLE Stays (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(30), Nights INTEGER)");
  sql(u"CREATE INDEX ByNights ON Stays (Nights)");
  for (int32_t id = 1; id <= 12; ++id)
    sql(u"INSERT INTO Stays (ID, Name, Nights) VALUES (" + IntToStr16(id) + u", 'G" + IntToStr16(id) +
        u"', " + IntToStr16(id % 3) + u")");
  TCVNStatementManager* byNights = f.M().PrepareStatement(u"SELECT ID, Name FROM Stays WHERE Nights = ?");
  byNights->ParamValues().Params(0).SetAsInteger(1);
  TCVNCursor* ones = byNights->Execute();
  byNights->ParamValues().Params(0).SetAsInteger(2);
  TCVNCursor* twos = byNights->Execute();
  TCVNStatementManager* byKey = f.M().PrepareStatement(u"SELECT ID, Name FROM Stays WHERE ID = ?");
  byKey->ParamValues().Params(0).SetAsInteger(5);
  TCVNCursor* five = byKey->Execute();
  f.M().FreeStatementManager(byNights);
  f.M().FreeStatementManager(byKey);
  {
    TOtherSession other(f);
    other.Sql(u"INSERT INTO Stays (ID, Name, Nights) VALUES (13, 'New', 1)");
    other.Sql(u"UPDATE Stays SET Name = 'Moved', Nights = 0 WHERE ID IN (4, 5)");
    other.Sql(u"DELETE FROM Stays WHERE ID IN (2, 7)");
  }
  // A client's refresh brings each up to date with the table.
  for (TCVNCursor* cursor : {ones, twos, five}) EXPECT_TRUE(cursor->Refresh());
  EXPECT_EQ(Rows(f.M(), ones), (TRows{u"1|G1", u"4|Moved", u"10|G10"}));
  EXPECT_EQ(Rows(f.M(), twos), (TRows{u"5|Moved", u"8|G8", u"11|G11"}));
  EXPECT_EQ(Rows(f.M(), five), (TRows{u"5|Moved"}));
  EXPECT_EQ(CursorCount(f.M()), 0);
}

}  // namespace cvn::test
namespace cvn::test {
namespace {

// A look-up by every column of a two-column unique key (in either order,
// with a column repeated, with another condition beside it, through a
// second unique key led by a text), run again and again with new values, answers as a fresh
// prepare and as the same query answered by a scan (each column behind an
// expression no index answers), also between another session's inserts,
// updates (of the key too) and deletes.
TEST_P(SQLEndToEndFiles, AWholeUniqueKeyLookUpAnswersAsAFreshPrepareAndAScan) {
  Sql(u"CREATE TABLE Doors (Storey INTEGER NOT NULL, Code VARCHAR(10) NOT NULL, "
      u"Name VARCHAR(30), Beds INTEGER, PRIMARY KEY (Storey, Code), UNIQUE (Name, Beds))");
  for (int32_t floor = 1; floor <= 6; ++floor)
    for (int32_t room = 1; room <= 15; ++room)
      Sql(u"INSERT INTO Doors (Storey, Code, Name, Beds) VALUES (?, ?, ?, ?)",
          {floor, u"R" + IntToStr16(room), u"Room" + IntToStr16(room % 7), floor * 100 + room});
  using TKey = std::tuple<std::optional<int32_t>, std::u16string, int32_t>;
  struct TCase {
    std::u16string_view ByKey;
    std::u16string_view ByScan;
  };
  const TCase cases[] = {
      {u"SELECT Storey, Code, Name, Beds FROM Doors WHERE Storey = ? AND Code = ? AND 0 <= ?",
       u"SELECT Storey, Code, Name, Beds FROM Doors WHERE Storey + 0 = ? AND Code || '' = ? AND 0 <= ?"},
      {u"SELECT Storey, Code, Name FROM Doors WHERE Code = ? AND Storey = ? AND Beds > ?",
       u"SELECT Storey, Code, Name FROM Doors WHERE Code || '' = ? AND Storey + 0 = ? AND Beds + 0 > ?"},
      {u"SELECT Storey, Code FROM Doors WHERE Storey = ? AND Code = ? AND Storey = ? - 0",
       u"SELECT Storey, Code FROM Doors WHERE Storey + 0 = ? AND Code || '' = ? AND Storey + 0 = ? - 0"},
      {u"SELECT Storey, Code FROM Doors WHERE Name = ? AND Beds = ? + 0 "
       u"AND Storey > ? - 100",
       u"SELECT Storey, Code FROM Doors WHERE Name || '' = ? AND "
       u"Beds + 0 = ? + 0 AND Storey > ? - 100"},
  };
  // The three parameters of form's look-up for a key (a floor or NULL, a
  // code, a number): the floor, the code, the number (form 1: the code
  // first; form 2: the floor again unless the number is not 0); form 3 by
  // the name the number's room has and the number as the beds (NULL with
  // the floor), the floor last.
  const auto bind = [](TCVNStatementManager& statement, size_t form, const TKey& key) {
    const auto& [floor, code, number] = key;
    auto& params = statement.ParamValues();
    const auto setStorey = [&](int32_t at, int32_t value) {
      if (floor)
        params.Params(at).SetAsInteger(value);
      else
        params.Params(at).SetNull(true);
    };
    switch (form) {
      case 0:
        setStorey(0, floor.value_or(0));
        params.Params(1).SetAsString(code);
        params.Params(2).SetAsInteger(number);
        break;
      case 1:
        params.Params(0).SetAsString(code);
        setStorey(1, floor.value_or(0));
        params.Params(2).SetAsInteger(number);
        break;
      case 2:
        setStorey(0, floor.value_or(0));
        params.Params(1).SetAsString(code);
        setStorey(2, number != 0 ? number : floor.value_or(0));
        break;
      default:
        params.Params(0).SetAsString(u"Room" + IntToStr16(number % 100 % 7));
        setStorey(1, number);
        params.Params(2).SetAsInteger(floor.value_or(0));
        break;
    }
  };
  const auto run = [&](TCVNStatementManager& statement, size_t form, const TKey& key) {
    bind(statement, form, key);
    TRows rows = Rows(F.M(), statement.Execute());
    rows.push_back(u"count " + IntToStr16(statement.AffectedRowCount()));
    return rows;
  };
  const auto fresh = [&](std::u16string_view text, size_t form, const TKey& key) {
    TCVNStatementManager* statement = F.M().PrepareStatement(text);
    TRows rows = run(*statement, form, key);
    F.M().FreeStatementManager(statement);
    return rows;
  };
  std::vector<TCVNStatementManager*> kept;
  for (const TCase& c : cases) kept.push_back(F.M().PrepareStatement(c.ByKey));
  const auto check = [&](std::initializer_list<TKey> keys, int line) {
    SCOPED_TRACE(line);
    for (size_t form = 0; form < kept.size(); ++form) {
      for (const TKey& key : keys) {
        SCOPED_TRACE(testing::Message() << "form " << form << " floor " << std::get<0>(key).value_or(-1)
                                        << " " << Utf16ToUtf8(std::get<1>(key)) << " " << std::get<2>(key));
        const TRows answer = run(*kept[form], form, key);
        EXPECT_EQ(answer, fresh(cases[form].ByKey, form, key));
        EXPECT_EQ(answer, fresh(cases[form].ByScan, form, key));
      }
    }
  };
  EXPECT_EQ(run(*kept[0], 0, {3, u"R7", 1}), (TRows{u"3|R7|Room0|307", u"count 1"}));
  EXPECT_EQ(run(*kept[0], 0, {3, u"R16", 1}), (TRows{u"count 0"}));
  EXPECT_EQ(run(*kept[0], 0, {3, u"R7", -1}), (TRows{u"count 0"}));
  EXPECT_EQ(run(*kept[0], 0, {std::nullopt, u"R7", 1}), (TRows{u"count 0"}));
  EXPECT_EQ(run(*kept[1], 1, {3, u"R7", 307}), (TRows{u"count 0"}));
  EXPECT_EQ(run(*kept[2], 2, {3, u"R7", 4}), (TRows{u"count 0"}));
  EXPECT_EQ(run(*kept[2], 2, {3, u"R7", 0}), (TRows{u"3|R7", u"count 1"}));
  EXPECT_EQ(run(*kept[3], 3, {3, u"", 307}), (TRows{u"3|R7", u"count 1"}));
  EXPECT_EQ(run(*kept[3], 3, {3, u"", 316}), (TRows{u"count 0"}));
  check({{1, u"R1", 100},
         {6, u"R15", 0},
         {3, u"R7", 306},
         {3, u"R7", 3},
         {7, u"R1", 0},
         {0, u"R1", 0},
         {std::nullopt, u"R1", 0},
         {2, u"r2", 0},
         {2, u"R2 ", 0},
         {2, u"R", 0}},
        __LINE__);
  {
    TOtherSession other(F);
    other.Sql(u"INSERT INTO Doors (Storey, Code, Name, Beds) VALUES (7, 'R1', 'Room1', 701)");
    check({{7, u"R1", 0}, {6, u"R1", 0}, {0, u"", 701}}, __LINE__);
    other.Sql(u"UPDATE Doors SET Code = 'R99', Beds = 999 WHERE Storey = 2 AND Code = 'R3'");
    check({{2, u"R3", 0}, {2, u"R99", 0}, {2, u"R99", 999}, {2, u"R4", 0}}, __LINE__);
    other.Sql(u"UPDATE Doors SET Name = 'Moved' WHERE Storey = 4");
    check({{4, u"R5", 0}, {5, u"R5", 405}, {4, u"R5", 405}}, __LINE__);
    other.Sql(u"DELETE FROM Doors WHERE Code = 'R8'");
    check({{1, u"R8", 0}, {1, u"R9", 0}, {1, u"R8", 108}}, __LINE__);
    // The session's own change between two runs.
    Sql(u"DELETE FROM Doors WHERE Storey = 5 AND Code = 'R10'");
    check({{5, u"R10", 0}, {5, u"R11", 0}}, __LINE__);
  }
  for (TCVNStatementManager* statement : kept) F.M().FreeStatementManager(statement);
  EXPECT_EQ(CursorCount(F.M()), 0);
}

// The items of a day-by-day occupancy grid, MAX(IF(CAST(ts AS DATE) <= day
// AND stamp < ts THEN 1 ELSE 0)) and their kin, answer per group as the
// general conversion and compare do: the cast through a format (which
// converts a timestamp as the plain cast did), NULLs of every column, the
// first and last millisecond of a day, the first day there is, ties and
// negative numbers of each whole-number type.
TEST_F(SQLEndToEnd, DayGridItemsAnswerAsTheGeneralConversionAndCompare) {
  Sql(u"CREATE TABLE Stays (ID INTEGER NOT NULL PRIMARY KEY, Room INTEGER, Arrive TIMESTAMP, Leave "
      u"TIMESTAMP, "
      u"Nights SMALLINT, Guests INTEGER, Amount BIGINT)");
  struct TStay {
    int32_t Room;
    const char16_t* Arrive;
    const char16_t* Leave;
    int32_t Nights, Guests;
    int64_t Amount;
  };
  constexpr int32_t kNone = -999;
  const std::vector<TStay> stays{
      {1, u"2027-03-01 00:00:00", u"2027-03-02 10:00:00", 1, 2, 5000000000},
      {1, u"2027-03-01 23:59:59.999", u"2027-03-04 10:00:00", 3, 2, 100},
      {1, u"2027-02-27 14:00:00", u"2027-03-01 14:00:00", -2, -5, -300},
      {2, u"2027-03-02 00:00:00", u"2027-03-03 00:00:00", 1, kNone, kNone},
      {2, nullptr, u"2027-03-05 10:00:00", kNone, 1, 7},
      {2, u"2027-02-28 12:00:00", nullptr, 5, 1, 7},
      {kNone, u"2027-03-01 13:59:59.999", u"2027-03-01 14:00:00.001", 0, 0, 0},
      {kNone, u"0001-01-01 00:00:00", u"9999-12-31 23:59:59.999", -32768, -2147483647, -9000000000},
      {3, nullptr, nullptr, kNone, kNone, kNone},
      {5, nullptr, u"2027-02-01 10:00:00", 4, 4, 4},
      {5, u"2027-03-05 00:00:00", nullptr, 6, 6, 6},
      {4, u"2027-03-03 00:00:00", u"2027-03-04 00:00:00", 2, 3, 4},
      {4, u"2027-03-03 00:00:00", u"2027-03-04 00:00:00", 2, 3, 4},
  };
  int32_t id = 0;
  for (const TStay& stay : stays) {
    const auto number = [](int64_t value) {
      return value == kNone ? u"NULL" : Utf8ToUtf16(std::to_string(value));
    };
    const auto stamp = [](const char16_t* value) {
      return value == nullptr ? std::u16string(u"NULL") : u"TIMESTAMP '" + std::u16string(value) + u"'";
    };
    Sql(u"INSERT INTO Stays (ID, Room, Arrive, Leave, Nights, Guests, Amount) VALUES (" + number(++id) +
        u", " + number(stay.Room) + u", " + stamp(stay.Arrive) + u", " + stamp(stay.Leave) + u", " +
        number(stay.Nights) + u", " + number(stay.Guests) + u", " + number(stay.Amount) + u")");
  }
  // day stands for the cast of Arrive to its day.
  const auto grid = [this](const std::u16string& day) {
    std::u16string items;
    for (const char16_t* date : {u"2027-02-28", u"2027-03-01", u"2027-03-02", u"2027-03-03"}) {
      const std::u16string when =
          day + u" <= DATE '" + date + u"' AND TIMESTAMP '" + date + u" 14:00:00' < Leave";
      items += u", MAX(IF(" + when + u" THEN 1 ELSE 0)) AS D" + std::u16string(date).substr(8);
      items += u", MIN(IF(" + when + u" THEN Nights ELSE NULL)) AS N" + std::u16string(date).substr(8);
      // NOT tells a NULL condition (NULL) from a false one (TRUE).
      items += u", MAX(IF(NOT (" + when + u") THEN 1 ELSE 0)) AS U" + std::u16string(date).substr(8);
    }
    return Sql(u"SELECT Room" + items + u", MAX(Nights) AS MN, MIN(Nights) AS LN, MAX(Guests) AS MG, " +
               u"MIN(Guests) AS LG, MAX(Amount) AS MA, MIN(Amount) AS LA, MIN(" + day + u") AS F, MAX(" +
               day +
               u") AS L, MAX(IF(Leave IS NULL THEN NULL ELSE Guests)) AS G, MAX(IF(Nights > 1 THEN Guests "
               u"ELSE -1)) AS H "
               u"FROM Stays GROUP BY Room ORDER BY Room");
  };
  // (The rows show a NULL as the type's zero.)
  const TRows expected{
      u"0|1|-32768|1|1|-32768|0|1|-32768|1|1|-32768|1|0|-32768|0|-2147483647|0|-9000000000|0001-01-01|2027-"
      u"03-01|0|-1",
      u"1|1|-2|1|1|1|1|1|3|1|1|3|1|3|-2|2|-5|5000000000|-300|2027-02-27|2027-03-01|2|2",
      u"2|0|0|1|0|0|1|1|1|0|0|0|1|5|1|1|1|7|7|2027-02-28|2027-03-02|1|1",
      u"3|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0000-00-00|0000-00-00|0|-1",
      u"4|0|0|1|0|0|1|0|0|1|1|2|0|2|2|3|3|4|4|2027-03-03|2027-03-03|3|3",
      u"5|0|0|1|0|0|1|0|0|1|0|0|1|6|4|6|4|6|4|2027-03-05|2027-03-05|4|6"};
  EXPECT_EQ(grid(u"CAST(Arrive AS DATE)"), expected);
  EXPECT_EQ(grid(u"CAST(Arrive AS DATE DATE FORMAT 'yyyy-mm-dd')"), expected);
}

// A chain of text concatenations, built in one string, answers as the same
// operands joined level by level, each level's + left a cast of the level
// below (no chain): the same text, NULL wherever an operand is NULL (first,
// in the middle, last), the same error where an operand or a level's size
// raises one (even when a NULL follows), for fixed, variable and CLOB text,
// numbers and dates cast to text, parameters, nested chains and characters
// beyond ASCII. A number itself is refused as an operand of text.
TEST_F(SQLEndToEnd, ATextChainAnswersAsItsOperandsJoinedLevelByLevel) {
  Sql(u"CREATE TABLE Parts (ID INTEGER, Word VARCHAR(10), Padded CHAR(4), Number INTEGER, Price "
      u"DECIMAL(10,2), "
      u"Ratio FLOAT, Day DATE, Nothing VARCHAR(5), NoNumber INTEGER, Memo CLOB, NoMemo CLOB)");
  Sql(u"INSERT INTO Parts (ID, Word, Padded, Number, Price, Ratio, Day, Nothing, NoNumber, Memo, NoMemo) "
      u"VALUES (1, 'ab', 'cd', 42, 12.5, 0.25, DATE '2027-03-01', NULL, NULL, 'memo', NULL)");
  struct TCase {
    std::vector<std::u16string> Operands;
    std::vector<TParam> Params;
  };
  std::vector<TCase> cases{
      {{u"Word", u"'-'", u"Padded", u"'-'", u"Word"}, {}},
      {{u"Nothing", u"Word", u"Word"}, {}},
      {{u"Word", u"Nothing", u"Word", u"Word"}, {}},
      {{u"Word", u"Word", u"Nothing"}, {}},
      {{u"CAST(NULL AS VARCHAR(3))", u"'a'", u"'b'"}, {}},
      {{u"'a'", u"CAST(NULL AS VARCHAR(3))", u"'b'"}, {}},
      {{u"'a'", u"'b'", u"CAST(NULL AS VARCHAR(3))"}, {}},
      {{u"''", u"''", u"''"}, {}},
      {{u"Word", u"''", u"Nothing", u"''"}, {}},
      {{u"Word", u"CAST(Number AS VARCHAR(10))", u"CAST(Price AS VARCHAR(20))", u"CAST(Ratio AS VARCHAR(20))",
        u"CAST(Day AS VARCHAR(10))"},
       {}},
      {{u"Word", u"CAST(NoNumber AS VARCHAR(10))", u"Word"}, {}},
      {{u"'n'", u"Word", u"Number"}, {}},
      {{u"Padded", u"Padded", u"Padded"}, {}},
      {{u"Memo", u"Word", u"Word"}, {}},
      {{u"Word", u"Memo", u"Word", u"Word"}, {}},
      {{u"NoMemo", u"Word", u"Word"}, {}},
      {{u"Word", u"Word", u"NoMemo"}, {}},
      {{u"Word", u"(Padded + Word + '.')", u"'\u00e9\u20ac'", u"'\U0001F600'", u"Padded"}, {}},
      // An operand's error is raised though the chain is NULL already, or
      // becomes NULL only after it.
      {{u"Nothing", u"Word", u"CAST(CAST(Word AS INTEGER) AS VARCHAR(10))", u"Word"}, {}},
      {{u"Word", u"CAST(CAST(Word AS INTEGER) AS VARCHAR(10))", u"Nothing"}, {}},
      // A level beyond the longest text raises its error before the NULL
      // that follows; after a NULL there is no text to measure.
      {{u"REPEAT(Word, 4200000)", u"REPEAT(Word, 4200000)", u"Word", u"Nothing"}, {}},
      {{u"Nothing", u"REPEAT(Word, 4200000)", u"REPEAT(Word, 4200000)"}, {}},
  };
  TCase longChain;
  for (int32_t i = 0; i < 200; ++i)
    longChain.Operands.push_back(i % 3 == 0 ? u"Word" : i % 3 == 1 ? u"'.'" : u"CAST(ID AS VARCHAR(10))");
  cases.push_back(longChain);
  longChain.Operands[150] = u"Nothing";
  cases.push_back(longChain);
  // The rows of the expression and whether it is NULL, or the error it raises.
  const auto answer = [this](const std::u16string& expression, const std::vector<TParam>& params) {
    std::vector<TParam> twice(params);
    twice.insert(twice.end(), params.begin(), params.end());
    TRows rows;
    const TCaught caught = Catch(
        [&] { rows = Sql(u"SELECT " + expression + u", " + expression + u" IS NULL FROM Parts", twice); });
    return caught.Code != 0 ? TRows{u"error " + IntToStr16(caught.Code)} : rows;
  };
  for (const TCase& c : cases) {
    std::u16string chain = c.Operands[0];
    std::u16string levels = c.Operands[0];
    for (size_t i = 1; i < c.Operands.size(); ++i) {
      chain += u" + " + c.Operands[i];
      levels = u"CAST(" + levels + u" + " + c.Operands[i] + u" AS VARCHAR(20000))";
    }
    SCOPED_TRACE(Utf16ToUtf8(chain).substr(0, 200));
    const TRows expected = answer(levels, c.Params);
    EXPECT_EQ(answer(chain, c.Params), expected);
  }
  EXPECT_EQ(answer(u"Word + '-' + Padded + '-' + Word", {}), (TRows{u"ab-cd  -ab|FALSE"}));
  EXPECT_EQ(answer(u"Nothing + Word + Word", {}), (TRows{u"|TRUE"}));
  EXPECT_EQ(answer(u"Word + '' + ''", {}), (TRows{u"ab|FALSE"}));
  EXPECT_EQ(answer(u"'' + '' + ''", {}), (TRows{u"|FALSE"}));
}

// A TIMESTAMP column's day compared with a DATE is answered by the column's
// index alone while every key is a stamp the cast takes, and row by row once
// one stands at the last millisecond there is: both answer as the same
// condition on an unindexed copy of the column, for each operator and around
// midnights, the first day there is and NULLs.
TEST_F(SQLEndToEnd, ATimestampsDayByItsIndexAnswersAsTheUnindexedCopy) {
  Sql(u"CREATE TABLE Stamps (ID INTEGER NOT NULL PRIMARY KEY, Stamp TIMESTAMP, Copy TIMESTAMP)");
  Sql(u"CREATE INDEX ByStamp ON Stamps (Stamp)");
  int32_t id = 0;
  const auto add = [this, &id](const std::u16string& stamp) {
    ++id;
    const std::u16string value = stamp.empty() ? u"NULL" : u"TIMESTAMP '" + stamp + u"'";
    Sql(u"INSERT INTO Stamps (ID, Stamp, Copy) VALUES (" + Utf8ToUtf16(std::to_string(id)) + u", " + value +
        u", " + value + u")");
  };
  for (const std::u16string stamp :
       {u"2027-03-01 00:00:00", u"2027-02-28 23:59:59.999", u"2027-03-01 23:59:59.999",
        u"2027-03-02 00:00:00", u"", u"0001-01-01 00:00:00", u"0001-01-01 23:59:59.999",
        u"2027-03-01 12:00:00"})
    add(stamp);
  const auto compare = [this](const char* phase) {
    for (const std::u16string op : {u" = ", u" < ", u" <= ", u" > ", u" >= "}) {
      for (const std::u16string day : {u"DATE '2027-02-28'", u"DATE '2027-03-01'", u"DATE '2027-03-02'",
                                       u"DATE '0001-01-01'", u"CAST(NULL AS DATE)"}) {
        SCOPED_TRACE(std::string(phase) + ": CAST(Stamp AS DATE)" + Utf16ToUtf8(op + day));
        const TRows scanned =
            Sql(u"SELECT ID FROM Stamps WHERE CAST(Copy AS DATE)" + op + day + u" ORDER BY ID");
        EXPECT_EQ(Sql(u"SELECT ID FROM Stamps WHERE CAST(Stamp AS DATE)" + op + day + u" ORDER BY ID"),
                  scanned);
        EXPECT_EQ(
            Sql(u"SELECT ID FROM Stamps WHERE CAST(Stamp AS DATE)" + op + day + u" AND ID <> 3 ORDER BY ID"),
            Sql(u"SELECT ID FROM Stamps WHERE CAST(Copy AS DATE)" + op + day + u" AND ID <> 3 ORDER BY ID"));
      }
    }
  };
  compare("index alone");
  EXPECT_EQ(Sql(u"SELECT ID FROM Stamps WHERE CAST(Stamp AS DATE) >= DATE '2027-03-01' ORDER BY ID"),
            (TRows{u"1", u"3", u"4", u"8"}));
  add(u"100000-12-31 23:59:59.999");
  compare("row by row");
}

// Over files the process owns, a prepared key look-up run again and again
// while another session's thread updates the row one commit after another
// sees each commit once it is made: the values it reads never go back, and
// after the writer's last commit the next run reads that value. (The runs
// skip the table's lock while the files' content stamps show no write.)
TEST(DatabaseStatementsThreads, ARerunKeyLookUpOverOwnedFilesSeesEveryCommitOfAnotherThread) {
  TStatementFixture f(8, 0, true);
  const auto run = [&](std::u16string_view text) {
    TCVNStatementManager* statement = f.M().PrepareStatement(text);
    Rows(f.M(), statement->Execute());
    f.M().FreeStatementManager(statement);
  };
  run(u"CREATE TABLE Stays (ID INTEGER NOT NULL PRIMARY KEY, Nights INTEGER)");
  for (int32_t id = 1; id <= 300; ++id)
    run(u"INSERT INTO Stays (ID, Nights) VALUES (" + IntToStr16(id) + u", 0)");
  TCVNStatementManager* lookUp = f.M().PrepareStatement(u"SELECT Nights FROM Stays WHERE ID = ?");
  const auto nights = [&](int32_t id) {
    lookUp->ParamValues().Params(0).SetAsInteger(id);
    const std::vector<std::u16string> rows = Rows(f.M(), lookUp->Execute());
    return rows.size() == 1 ? std::stoi(Utf16ToUtf8(rows.front())) : -1;
  };
  constexpr int32_t kCommits = 60;
  std::atomic<int32_t> committed{0};
  {
    TOtherSession other(f);
    std::thread writer([&] {
      for (int32_t n = 1; n <= kCommits; ++n) {
        other.Sql(u"UPDATE Stays SET Nights = " + IntToStr16(n) + u" WHERE ID = 150");
        committed.store(n);
      }
    });
    int32_t seen = 0;
    while (committed.load() < kCommits) {
      const int32_t before = committed.load();
      const int32_t now = nights(150);
      EXPECT_GE(now, before);
      EXPECT_GE(now, seen);
      EXPECT_LE(now, kCommits);
      seen = now;
      EXPECT_EQ(nights(149), 0);
    }
    writer.join();
  }
  EXPECT_EQ(nights(150), kCommits);
  f.M().FreeStatementManager(lookUp);
  EXPECT_EQ(CursorCount(f.M()), 0);
}

// A prepared UPDATE by its table's unique key, run again and again, keeps
// its filter's index choice and may leave the filter standing between runs:
// every run still changes exactly the row its own key names, whatever came
// between (misses and NULL, a failed statement and a unique-key violation
// inside a transaction, a rollback, other statements' changes, a definition
// change of the table), as the model of the rows says.
TEST_P(SQLEndToEndFiles, APreparedUpdateByKeyRunsAgainAsTheGeneralPath) {
  Sql(u"CREATE TABLE Stays (ResID INTEGER NOT NULL PRIMARY KEY, Nights INTEGER, Amount INTEGER)");
  std::map<int32_t, std::pair<int32_t, int32_t>> model;
  for (int32_t id = 1; id <= 12; ++id) {
    Sql(u"INSERT INTO Stays (ResID, Nights, Amount) VALUES (?, ?, ?)", {id, id, 10 * id});
    model[id] = {id, 10 * id};
  }
  const auto contents = [&] {
    TRows rows;
    for (const auto& [id, row] : model)
      rows.push_back(IntToStr16(id) + u"|" + IntToStr16(row.first) + u"|" + IntToStr16(row.second));
    return rows;
  };
  TCVNStatementManager* update =
      F.M().PrepareStatement(u"UPDATE Stays SET Nights = Nights + 1, Amount = Amount + ? WHERE ResID = ?");
  // Runs the prepared UPDATE for key (NULL when absent) and the model with it.
  const auto run = [&](std::optional<int32_t> key, int32_t add) {
    update->ParamValues().Params(0).SetAsInteger(add);
    if (key)
      update->ParamValues().Params(1).SetAsInteger(*key);
    else
      update->ParamValues().Params(1).SetNull(true);
    update->Execute();
    const auto found = key ? model.find(*key) : model.end();
    if (found != model.end()) {
      ++found->second.first;
      found->second.second += add;
    }
    return update->AffectedRowCount();
  };
  EXPECT_EQ(run(3, 1), 1);
  EXPECT_EQ(run(3, 2), 1);
  EXPECT_EQ(run(4, 3), 1);
  EXPECT_EQ(run(99, 4), 0);
  EXPECT_EQ(run(std::nullopt, 5), 0);
  EXPECT_EQ(run(4, 6), 1);

  // Inside a transaction: a failed statement and a unique-key violation
  // between the runs take back only their own changes; the rollback takes
  // back the runs too.
  Sql(u"START TRANSACTION");
  const std::map<int32_t, std::pair<int32_t, int32_t>> before = model;
  EXPECT_EQ(run(5, 1), 1);
  EXPECT_NE(Catch([&] { Sql(u"UPDATE Stays SET ResID = 7 WHERE ResID = ?", {8}); }).Code, 0);
  EXPECT_EQ(run(5, 1), 1);
  EXPECT_NE(Catch([&] { Sql(u"INSERT INTO Stays (ResID, Nights, Amount) VALUES (6, 0, 0)"); }).Code, 0);
  EXPECT_EQ(run(6, 2), 1);
  EXPECT_EQ(Sql(u"SELECT ResID, Nights, Amount FROM Stays ORDER BY ResID"), contents());
  Sql(u"ROLLBACK WORK");
  model = before;
  EXPECT_EQ(Sql(u"SELECT ResID, Nights, Amount FROM Stays ORDER BY ResID"), contents());
  EXPECT_EQ(run(5, 7), 1);

  // Other statements change, delete and add rows between runs.
  Sql(u"UPDATE Stays SET Nights = 0 WHERE ResID = ?", {9});
  model[9].first = 0;
  EXPECT_EQ(run(9, 1), 1);
  Sql(u"DELETE FROM Stays WHERE ResID = ?", {10});
  model.erase(10);
  EXPECT_EQ(run(10, 1), 0);
  Sql(u"INSERT INTO Stays (ResID, Nights, Amount) VALUES (?, ?, ?)", {10, 50, 500});
  model[10] = {50, 500};
  EXPECT_EQ(run(10, 1), 1);
  EXPECT_EQ(run(11, 1), 1);

  // A definition change of the table between runs: refused while the
  // statement holds the table, or made; the next run answers either way.
  Catch([&] { Sql(u"CREATE INDEX ByNights ON Stays (Nights)"); });
  EXPECT_EQ(run(12, 3), 1);
  EXPECT_EQ(run(2, 3), 1);
  F.M().FreeStatementManager(update);
  EXPECT_EQ(Sql(u"SELECT ResID, Nights, Amount FROM Stays ORDER BY ResID"), contents());
}

// UPDATE and DELETE by a whole unique key (one column, or every column of
// a composite key) visit the one row the key's seek finds, without a
// filter over the table: prepared and run again, inside a transaction and
// outside, they change exactly the rows the model says. A miss, a NULL key,
// a key with a further condition, a key moved by its own UPDATE, a CHECK
// and a unique-key violation (which change nothing), another session's
// change between runs, a rollback and a commit (which another session then
// sees) each leave the table as the model of its rows.
TEST_P(SQLEndToEndFiles, StatementsByAWholeUniqueKeyChangeTheirOneRowAsTheModelSays) {
  Sql(u"CREATE TABLE Stays (Guest INTEGER NOT NULL, Room INTEGER NOT NULL, Code INTEGER, Nights INTEGER, "
      u"CHECK (Nights >= 0), PRIMARY KEY (Guest, Room), UNIQUE (Code))");
  struct TStay {
    int32_t Code;
    int32_t Nights;
  };
  std::map<std::pair<int32_t, int32_t>, TStay> model;
  for (int32_t guest = 1; guest <= 4; ++guest)
    for (int32_t room = 101; room <= 103; ++room) {
      const TStay stay{guest * 1000 + room, room == 103 ? 0 : 1};
      Sql(u"INSERT INTO Stays (Guest, Room, Code, Nights) VALUES (?, ?, ?, ?)",
          {guest, room, stay.Code, stay.Nights});
      model[{guest, room}] = stay;
    }
  const auto contents = [&] {
    TRows rows;
    for (const auto& [key, stay] : model)
      rows.push_back(IntToStr16(key.first) + u"|" + IntToStr16(key.second) + u"|" + IntToStr16(stay.Code) +
                     u"|" + IntToStr16(stay.Nights));
    return rows;
  };
  const std::u16string_view all = u"SELECT Guest, Room, Code, Nights FROM Stays ORDER BY Guest, Room";
  struct TPrepared {
    std::u16string_view Text;
    TCVNStatementManager* Statement = nullptr;
  };
  std::vector<TPrepared> kept = {
      {u"UPDATE Stays SET Nights = Nights + ? WHERE Guest = ? AND Room = ?"},
      {u"UPDATE Stays SET Nights = Nights + ? WHERE Code = ?"},
      {u"UPDATE Stays SET Room = Room + ? WHERE Room = ? AND Guest = ?"},
      {u"UPDATE Stays SET Nights = Nights + ? WHERE Guest = ? AND Room = ? AND Nights > 2"},
      {u"UPDATE Stays SET Code = ? WHERE Code = ?"},
      {u"DELETE FROM Stays WHERE Code = ?"},
  };
  for (TPrepared& each : kept) each.Statement = F.M().PrepareStatement(each.Text);
  // Runs kept statement index with values (nullopt: NULL); the rows it
  // changed, or -1 with the error's code in code.
  const auto run = [&](size_t index, std::vector<std::optional<int32_t>> values, int32_t* code = nullptr) {
    TCVNStatementManager& statement = *kept[index].Statement;
    for (size_t i = 0; i < values.size(); ++i) {
      TCVNParamValue& param = statement.ParamValues().Params(static_cast<int32_t>(i));
      if (values[i])
        param.SetAsInteger(*values[i]);
      else
        param.SetNull(true);
    }
    const TCaught caught = Catch([&] { statement.Execute(); });
    if (code != nullptr) *code = caught.Code;
    return caught.Code != 0 ? -1 : statement.AffectedRowCount();
  };
  // A round of runs over guest's rows.
  const auto round = [&](int32_t guest) {
    SCOPED_TRACE(guest);
    const auto code = [guest](int32_t room) { return guest * 1000 + room; };
    EXPECT_EQ(run(0, {1, guest, 101}), 1);
    model[{guest, 101}].Nights += 1;
    EXPECT_EQ(run(0, {1, guest, 999}), 0);
    EXPECT_EQ(run(0, {1, std::nullopt, 101}), 0);
    EXPECT_EQ(run(1, {2, code(102)}), 1);
    model[{guest, 102}].Nights += 2;
    EXPECT_EQ(run(1, {2, std::nullopt}), 0);
    // A CHECK violation on the one row changes nothing.
    int32_t failure = 0;
    EXPECT_EQ(run(0, {-50, guest, 103}, &failure), -1);
    EXPECT_NE(failure, 0);
    // The key moved by its own change: the row is changed once.
    EXPECT_EQ(run(2, {10, 101, guest}), 1);
    const TStay moved = model[{guest, 101}];
    model.erase({guest, 101});
    model[{guest, 111}] = moved;
    EXPECT_EQ(run(2, {10, 101, guest}), 0);
    // The further condition is tested on the row the key finds.
    EXPECT_EQ(run(3, {5, guest, 102}), 1);
    model[{guest, 102}].Nights += 5;
    EXPECT_EQ(run(3, {5, guest, 103}), 0);
    // A unique-key violation changes nothing.
    EXPECT_EQ(run(4, {code(101), code(103)}, &failure), -1);
    EXPECT_EQ(failure, CVN_ERROR_CONSTRAINT);
    EXPECT_EQ(run(4, {code(903), code(103)}), 1);
    model[{guest, 103}].Code = code(903);
    EXPECT_EQ(run(5, {code(102)}), 1);
    model.erase({guest, 102});
    EXPECT_EQ(run(5, {code(102)}), 0);
    EXPECT_EQ(Sql(all), contents());
  };
  round(1);
  Sql(u"START TRANSACTION");
  const auto before = model;
  round(2);
  Sql(u"ROLLBACK WORK");
  model = before;
  EXPECT_EQ(Sql(all), contents());
  // The rows are where the rollback left them: the same changes again.
  Sql(u"START TRANSACTION");
  round(2);
  Sql(u"COMMIT WORK");
  EXPECT_EQ(Sql(all), contents());
  {
    // Another session sees the commit, and its own change is the one the
    // next runs change further.
    TOtherSession other(F);
    TCVNStatementManager* read = other.Manager->PrepareStatement(all);
    EXPECT_EQ(Rows(*other.Manager, read->Execute()), contents());
    other.Manager->FreeStatementManager(read);
    other.Sql(u"UPDATE Stays SET Nights = 40 WHERE Code = 3101");
    model[{3, 101}].Nights = 40;
  }
  round(3);
  for (TPrepared& each : kept) F.M().FreeStatementManager(each.Statement);
  EXPECT_EQ(Sql(all), contents());
}

// Prepared UPDATEs (by the key and over a condition) and a DELETE by the
// key, each run again after another session changed the table: its rows
// (a value, a row deleted, one added), its definition (a column added, an
// index made and dropped), and after this session's own failed statement
// and rollback. Every run changes the rows as a fresh statement would, the
// rows it reads being the table's as it is at the run.
TEST_P(SQLEndToEndFiles, PreparedChangesRunAgainAfterAnotherSessionsChangesAndDefinitions) {
  Sql(u"CREATE TABLE Stays (ResID INTEGER NOT NULL PRIMARY KEY, Nights INTEGER, Amount INTEGER)");
  std::map<int32_t, std::pair<std::optional<int32_t>, int32_t>> model;
  for (int32_t id = 1; id <= 20; ++id) {
    Sql(u"INSERT INTO Stays (ResID, Nights, Amount) VALUES (?, ?, ?)", {id, id % 5, 10 * id});
    model[id] = {id % 5, 10 * id};
  }
  const auto contents = [&] {
    TRows rows;
    for (const auto& [id, row] : model)
      rows.push_back(IntToStr16(id) + u"|" + IntToStr16(row.first.value_or(-1)) + u"|" +
                     IntToStr16(row.second));
    return rows;
  };
  // A NULL reads as -1, apart from a 0.
  const std::u16string_view all = u"SELECT ResID, COALESCE(Nights, -1), Amount FROM Stays ORDER BY ResID";
  TCVNStatementManager* byKey =
      F.M().PrepareStatement(u"UPDATE Stays SET Nights = Nights + 1, Amount = Amount + ? WHERE ResID = ?");
  TCVNStatementManager* byNights =
      F.M().PrepareStatement(u"UPDATE Stays SET Amount = Amount + ? WHERE Nights = ?");
  TCVNStatementManager* drop = F.M().PrepareStatement(u"DELETE FROM Stays WHERE ResID = ?");
  // Each prepared statement once, and the model with it.
  const auto runAll = [&](int32_t key, int32_t nights, int32_t add, int32_t gone) {
    SCOPED_TRACE(key);
    byKey->ParamValues().Params(0).SetAsInteger(add);
    byKey->ParamValues().Params(1).SetAsInteger(key);
    byKey->Execute();
    const auto found = model.find(key);
    EXPECT_EQ(byKey->AffectedRowCount(), found != model.end() ? 1 : 0);
    if (found != model.end()) {
      if (found->second.first) ++*found->second.first;
      found->second.second += add;
    }
    byNights->ParamValues().Params(0).SetAsInteger(add);
    byNights->ParamValues().Params(1).SetAsInteger(nights);
    byNights->Execute();
    int32_t changed = 0;
    for (auto& [id, row] : model) {
      if (row.first != nights) continue;
      row.second += add;
      ++changed;
    }
    EXPECT_EQ(byNights->AffectedRowCount(), changed);
    drop->ParamValues().Params(0).SetAsInteger(gone);
    drop->Execute();
    EXPECT_EQ(drop->AffectedRowCount(), static_cast<int32_t>(model.erase(gone)));
    EXPECT_EQ(Sql(all), contents());
  };
  runAll(1, 2, 5, 20);
  const auto other = [&](std::u16string_view text) {
    TOtherSession session(F);
    return Catch([&] { session.Sql(text); }).Code;
  };
  EXPECT_EQ(other(u"UPDATE Stays SET Nights = 7 WHERE ResID = 2"), 0);
  model[2].first = 7;
  runAll(2, 7, 3, 19);
  EXPECT_EQ(other(u"DELETE FROM Stays WHERE ResID = 3"), 0);
  model.erase(3);
  EXPECT_EQ(other(u"INSERT INTO Stays (ResID, Nights, Amount) VALUES (30, NULL, 300)"), 0);
  model[30] = {std::nullopt, 300};
  runAll(3, 1, 4, 18);
  runAll(30, 3, 2, 17);
  // Definitions another session changes between the runs (or is refused
  // while this session holds the table): the runs answer either way.
  other(u"ALTER TABLE Stays ADD COLUMN Notes VARCHAR(10)");
  runAll(4, 4, 1, 16);
  other(u"CREATE INDEX StaysByNights ON Stays (Nights)");
  runAll(5, 0, 6, 15);
  runAll(6, 1, 7, 14);
  other(u"DROP INDEX StaysByNights FROM Stays");
  runAll(7, 2, 8, 13);
  // This session's failed statement and a rollback between the runs.
  EXPECT_NE(Catch([&] { Sql(u"UPDATE Stays SET ResID = 8 WHERE ResID = ?", {9}); }).Code, 0);
  runAll(8, 3, 9, 12);
  Sql(u"START TRANSACTION");
  const auto before = model;
  runAll(9, 4, 1, 11);
  Sql(u"ROLLBACK WORK");
  model = before;
  EXPECT_EQ(Sql(all), contents());
  runAll(9, 4, 2, 11);
  for (TCVNStatementManager* statement : {byKey, byNights, drop}) F.M().FreeStatementManager(statement);
  EXPECT_EQ(Sql(all), contents());
}

}  // namespace
}  // namespace cvn::test
