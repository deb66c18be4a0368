// Prepared statements run again and again through the local database, as a
// front-office client runs them, against SQLite's prepared statements on the
// same data: INSERT ... SELECT of one row found by its key, and a point query
// through a view. Each iteration binds a new key, runs the statement and
// (for the query) reads its row and frees its cursor.
//
// Rooms: 2,000 rows (Number the key, Beds = Number % 4 + 1, Rate = Number *
// 7,919 % 1,000); the view Cheap shows the rooms whose Rate is below 500
// (about half). Copies has Rooms' columns and no key; it grows by one row an
// iteration on both sides. Our process owns its files, as SQLite's exclusive
// locking mode owns its database (the settings of bench_query).
// CVN_RERUNS_LOOPS=N runs each of our statements N times outside the
// benchmark, for callgrind (--toggle-collect on OurInsertSelect or
// OurViewQuery gives the instructions of the runs alone).

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/cvnbenchpair.h"
#include "bench/support/cvnbenchsqlite.h"
#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/exec/statements/cvnstatementmgr.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/local/engine/cvnenginefilemgr.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "engine/storage/cursors/cvncursorcolumns.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace {

using cvn::bench::SqliteExec;
using cvn::bench::SqlitePrepare;

// Registers two benchmark pairs and a callgrind step while the program's statics are set up; no
// database exists until something first calls Data(). That call builds one TData, which loads the
// same rooms into both engines and keeps four prepared statements open for the rest of the
// program. The check functions and the timed lambdas go through the same four helpers, so what is
// compared is also what is timed. All of them share those statements and their bound parameters,
// so the helpers must run one at a time.
constexpr int32_t kRooms = 2000;

// The same statement text stands twice, as UTF-16 for our parser and as char for SQLite. Change
// both together, or the two sides do different work.
constexpr char16_t kInsertSelect[] =
    u"INSERT INTO Copies (Number, Beds, Rate) SELECT Number, Beds, Rate FROM Rooms WHERE Number = ?";
constexpr char kPeerInsertSelect[] =
    "INSERT INTO Copies (Number, Beds, Rate) SELECT Number, Beds, Rate FROM Rooms WHERE Number = ?";
constexpr char16_t kViewQuery[] = u"SELECT Number, Beds FROM Cheap WHERE Number = ?";
constexpr char kPeerViewQuery[] = "SELECT Number, Beds FROM Cheap WHERE Number = ?";

// 7,919 shares no factor with 1,000, so any 1,000 numbers in a row give each rate from 0 to 999
// once. The 2,000 rooms thus hold each rate twice, and exactly 1,000 of them are below 500. Room 1
// gets 919, room 7 gets 55,433 % 1,000 = 433. The largest product, 2,000 * 7,919 = 15,838,000,
// fits int32_t.
int32_t Rate(int32_t number) { return number * 7919 % 1000; }

// Holds both databases with equal contents and the statements under test. The constructor fills
// them in dependency order, and the destructor takes them down by hand, because statements must go
// before the database that made them.
class TData {
 public:
  TData() {
    std::filesystem::create_directories(FRoot.NativePath("tmp"));
    FSession = std::make_unique<cvn::test::TTestDatabaseSession>(FRoot.Path("config"), FRoot.Path("tmp"));
    FSession->Config.SetParser(&FParser);
    FSession->Config.SetValidater(&FValidater);
    FSession->Config.SetBuilder(&FBuilder);
    FSession->StatementCache = 16;
    FSession->KeepOpen = true;
    // The file settings come before the file manager, which is constructed from them.
    FSession->Settings.SetBufferedFileIO(true);
    FSession->Settings.BufferedFileIOSettings().Add(u"*", 4, 1, 120, false);
    FOwnFiles = std::make_unique<cvn::TCVNEngineBufferedOSFileManager>(FSession->Settings);
    FOwnFiles->Initialize();
    FDatabase = std::make_unique<cvn::TCVNLocalDatabaseManager>(FSession->AddDatabase(u"Hotel", u"Hotel"),
                                                                *FOwnFiles, *FSession, true);
    FDatabase->Open(cvn::ltShared);
    FServices = std::make_unique<cvn::test::TSqlServices>(*FDatabase);
    FBaseContext.SetDatabaseManagers(FDatabase.get());
    FEvaluator = std::make_unique<cvn::TCVNLocalExprEvaluator>(cvn::csUnicode, *FServices, FBaseContext);
    // The evaluator needs the services, which need the open database, which needs the session; so
    // the session gets its evaluator only here, still ahead of the first statement.
    FSession->StatementEvaluator = FEvaluator.get();
    FSession->UseRealEvaluator = true;
    Run(u"CREATE TABLE Rooms (Number INTEGER NOT NULL PRIMARY KEY, Beds INTEGER, Rate INTEGER)");
    Run(u"CREATE TABLE Copies (Number INTEGER, Beds INTEGER, Rate INTEGER)");
    Run(u"CREATE VIEW Cheap AS SELECT Number, Beds, Rate FROM Rooms WHERE Rate < 500");
    // One prepared INSERT loads all the rooms and is freed before the measured statements are
    // prepared.
    cvn::TCVNStatementManager* insert = FDatabase->PrepareStatement(u"INSERT INTO Rooms VALUES (?, ?, ?)");
    for (int32_t n = 1; n <= kRooms; ++n) {
      insert->ParamValues().Params(0).SetAsInteger(n);
      insert->ParamValues().Params(1).SetAsInteger(n % 4 + 1);
      insert->ParamValues().Params(2).SetAsInteger(Rate(n));
      insert->Execute();
    }
    FDatabase->FreeStatementManager(insert);
    FInsertSelect = FDatabase->PrepareStatement(kInsertSelect);
    FViewQuery = FDatabase->PrepareStatement(kViewQuery);

    const std::string file = FFolder.Path() + "/peer.db";
    if (sqlite3_open(file.c_str(), &FPeer) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    // SQLite keeps its file lock between statements, writes no rollback journal and does not wait
    // for the disk, so the timed inserts carry none of those costs.
    SqliteExec(FPeer, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF");
    // The closing BEGIN opens one transaction around the 2,000 inserts below; without it each
    // would commit by itself.
    SqliteExec(FPeer,
               "CREATE TABLE Rooms (Number INTEGER PRIMARY KEY, Beds INTEGER, Rate INTEGER);"
               "CREATE TABLE Copies (Number INTEGER, Beds INTEGER, Rate INTEGER);"
               "CREATE VIEW Cheap AS SELECT Number, Beds, Rate FROM Rooms WHERE Rate < 500; BEGIN");
    for (int32_t n = 1; n <= kRooms; ++n)
      SqliteExec(FPeer, "INSERT INTO Rooms VALUES (" + std::to_string(n) + "," + std::to_string(n % 4 + 1) +
                            "," + std::to_string(Rate(n)) + ")");
    // From here on SQLite is in autocommit, so each timed insert is a transaction of its own.
    SqliteExec(FPeer, "COMMIT");
    // Prepared only now because SQLite resolves table and view names when it compiles a statement.
    FPeerInsertSelect = SqlitePrepare(FPeer, kPeerInsertSelect);
    FPeerViewQuery = SqlitePrepare(FPeer, kPeerViewQuery);
  }

  ~TData() {
    // sqlite3_close refuses with SQLITE_BUSY while a statement is still unfinalized, so both go
    // first.
    sqlite3_finalize(FPeerInsertSelect);
    sqlite3_finalize(FPeerViewQuery);
    sqlite3_close(FPeer);
    FDatabase->FreeStatementManager(FInsertSelect);
    FDatabase->FreeStatementManager(FViewQuery);
    FDatabase->Close(true);
    // The database was given a reference to the file manager, so it is destroyed before the
    // manager is reset.
    FDatabase.reset();
    FEvaluator.reset();
    FOwnFiles->Reset();
  }

  cvn::TCVNLocalDatabaseManager& Database() { return *FDatabase; }
  cvn::TCVNStatementManager& InsertSelect() { return *FInsertSelect; }
  cvn::TCVNStatementManager& ViewQuery() { return *FViewQuery; }
  sqlite3_stmt* PeerInsertSelect() { return FPeerInsertSelect; }
  sqlite3_stmt* PeerViewQuery() { return FPeerViewQuery; }

 private:
  // Ignores what Execute returns, so use it for statements that give no rows, such as the CREATEs
  // above.
  void Run(std::u16string_view text) {
    cvn::TCVNStatementManager* statement = FDatabase->PrepareStatement(text);
    statement->Execute();
    FDatabase->FreeStatementManager(statement);
  }

  cvn::test::TTempFolder FRoot;
  cvn::bench::TBenchFolder FFolder;
  // The session is handed pointers to these three; declared before it, they are destroyed after
  // it.
  cvn::TCVNRoutineParser FParser;
  cvn::TCVNSQLValidater FValidater;
  cvn::TCVNSQLTextBuilder FBuilder;
  std::unique_ptr<cvn::test::TTestDatabaseSession> FSession;
  std::unique_ptr<cvn::TCVNEngineBufferedOSFileManager> FOwnFiles;
  std::unique_ptr<cvn::TCVNLocalDatabaseManager> FDatabase;
  std::unique_ptr<cvn::test::TSqlServices> FServices;
  cvn::TCVNEvaluatorContext FBaseContext;
  std::unique_ptr<cvn::TCVNLocalExprEvaluator> FEvaluator;
  // Raw pointers from PrepareStatement, handed back through FreeStatementManager in the
  // destructor.
  cvn::TCVNStatementManager* FInsertSelect = nullptr;
  cvn::TCVNStatementManager* FViewQuery = nullptr;
  sqlite3* FPeer = nullptr;
  sqlite3_stmt* FPeerInsertSelect = nullptr;
  sqlite3_stmt* FPeerViewQuery = nullptr;
};

TData& Data() {
  // Built on the first call and destroyed at normal exit, which includes the std::exit in
  // RunLoops.
  static TData data;
  return data;
}

// The key of run n: every room in turn, so that half the view's look-ups
// find their room and half do not.
int32_t KeyOf(int64_t n) { return static_cast<int32_t>(n % kRooms) + 1; }

// The rows inserted (1 an iteration).
__attribute__((noinline)) int32_t OurInsertSelect(int32_t key) {
  cvn::TCVNStatementManager& statement = Data().InsertSelect();
  // Our parameters count from 0, SQLite's from 1.
  statement.ParamValues().Params(0).SetAsInteger(key);
  statement.Execute();
  return statement.AffectedRowCount();
}

int32_t PeerInsertSelect(int32_t key) {
  sqlite3_stmt* statement = Data().PeerInsertSelect();
  // A statement that has been stepped must be reset before it is bound again, else
  // sqlite3_bind_int fails with SQLITE_MISUSE and the old key stays.
  sqlite3_reset(statement);
  sqlite3_bind_int(statement, 1, key);
  if (sqlite3_step(statement) != SQLITE_DONE) throw std::runtime_error("INSERT ... SELECT failed");
  // Counts the rows of the connection's latest completed INSERT, UPDATE or DELETE, so it is read
  // before anything else runs; it is 0 when no room has the key.
  return sqlite3_changes(sqlite3_db_handle(statement));
}

// Number and Beds of the room when the view shows it; empty otherwise.
__attribute__((noinline)) std::vector<int64_t> OurViewQuery(int32_t key) {
  cvn::TCVNLocalDatabaseManager& database = Data().Database();
  cvn::TCVNStatementManager& statement = Data().ViewQuery();
  statement.ParamValues().Params(0).SetAsInteger(key);
  cvn::TCVNCursor* made = statement.Execute();
  std::vector<int64_t> answer;
  {
    auto& cursor = dynamic_cast<cvn::TCVNLocalCursor&>(*made);
    // The row comes from the cursor; the inner block ends its life before the cursor is deleted
    // below.
    std::unique_ptr<cvn::TCVNCursorRow> row = cursor.CreateRow(false);
    for (cursor.First(); !cursor.IsEOF(); cursor.Next()) {
      cursor.GetCurrentRow(*row, false);
      for (int32_t i = 0; i < cursor.CursorColumns().Count(); ++i) {
        const cvn::TCVNColumn* source = cursor.CursorColumns().GetCursorColumn(i).SourceColumn();
        // Hidden columns are skipped so that the answer holds just Number and Beds, as SQLite's
        // does. The value is found by the source column's position, not by the loop index.
        if (!source->Hidden()) answer.push_back(row->Values().Value(source->Position()).AsLargeInt());
      }
    }
  }
  // The cursor leaves the database's list before it is deleted, so the list keeps no pointer to a
  // dead cursor and does not grow with each run.
  database.Cursors().RemoveObject(made, false);
  delete made;
  return answer;
}

std::vector<int64_t> PeerViewQuery(int32_t key) {
  sqlite3_stmt* statement = Data().PeerViewQuery();
  sqlite3_reset(statement);
  sqlite3_bind_int(statement, 1, key);
  std::vector<int64_t> answer;
  // Number is the key, so one row at most comes back; the further step that ends the loop matches
  // our walk to the end of the cursor.
  while (sqlite3_step(statement) == SQLITE_ROW) {
    answer.push_back(sqlite3_column_int64(statement, 0));
    answer.push_back(sqlite3_column_int64(statement, 1));
  }
  return answer;
}

std::string CheckInsertSelect() {
  // The first room, one in the middle, the last, and a key just past the end, for which both sides
  // must report 0 rows. The copies made here stay in Copies.
  for (int32_t key : {1, 777, kRooms, kRooms + 1}) {
    const int32_t ours = OurInsertSelect(key);
    const int32_t peer = PeerInsertSelect(key);
    if (ours != peer)
      return "key " + std::to_string(key) + ": " + std::to_string(ours) + " rows vs " + std::to_string(peer);
  }
  return {};
}

std::string CheckViewQuery() {
  // The first 40 keys cover both outcomes: room 1 (rate 919) must give an empty answer on both
  // sides, room 7 (rate 433) must give 7 and 4.
  for (int32_t key = 1; key <= 40; ++key)
    if (OurViewQuery(key) != PeerViewQuery(key)) return "key " + std::to_string(key) + " answers differ";
  return {};
}

// For callgrind: each statement run CVN_RERUNS_LOOPS times, then the program ends.
void RunLoops() {
  const char* loops = std::getenv("CVN_RERUNS_LOOPS");
  if (loops == nullptr) return;
  // Text that is not a number gives 0: neither loop runs, and the program still ends.
  const int32_t count = std::atoi(loops);
  int64_t sum = 0;
  for (int32_t n = 0; n < count; ++n) sum += OurInsertSelect(KeyOf(n));
  // Adds two values for a room the view shows and none otherwise. With 2,000 loops the sum is
  // 2,000 inserted rows + 1,000 * 2 values = 4,000, a quick test that the runs did their work.
  for (int32_t n = 0; n < count; ++n) sum += static_cast<int64_t>(OurViewQuery(KeyOf(n)).size());
  std::fprintf(stderr, "%lld rows and values\n", static_cast<long long>(sum));
  std::exit(0);
}

// The initializer exists for its side effect, adding the pairs and the step during static
// initialization; the value itself carries nothing.
const bool registered = [] {
  cvn::bench::AddPair({"prepared INSERT ... SELECT of one row by key, run again", "sqlite3 prepared", 1.0,
                       CheckInsertSelect,
                       [](benchmark::State& state) {
                         // Restarts at 0 each time the body is called, so each timing begins with
                         // room 1 and returns to it after 2,000 iterations.
                         int64_t n = 0;
                         for (auto _ : state) benchmark::DoNotOptimize(OurInsertSelect(KeyOf(n++)));
                       },
                       [](benchmark::State& state) {
                         int64_t n = 0;
                         for (auto _ : state) benchmark::DoNotOptimize(PeerInsertSelect(KeyOf(n++)));
                       }});
  cvn::bench::AddPair({"prepared point query through a view, run again", "sqlite3 prepared", 1.0,
                       CheckViewQuery,
                       [](benchmark::State& state) {
                         int64_t n = 0;
                         for (auto _ : state) benchmark::DoNotOptimize(OurViewQuery(KeyOf(n++)));
                       },
                       [](benchmark::State& state) {
                         int64_t n = 0;
                         for (auto _ : state) benchmark::DoNotOptimize(PeerViewQuery(KeyOf(n++)));
                       }});
  cvn::bench::AddStep({"loops for callgrind",
                       [] {
                         RunLoops();
                         // Reached only when CVN_RERUNS_LOOPS is unset, as RunLoops otherwise ends
                         // the program.
                         return std::string();
                       },
                       {}});
  return true;
}();

}  // namespace
