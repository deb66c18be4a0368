// SELECT through the local database against SQLite on the same data:
// filtered scans, joins with and without an index on the inner side, GROUP
// BY of low and high cardinality, ORDER BY of a column without an index (all
// rows, and the first 100), COUNT(*) with a condition and MAX of an indexed
// column. Both sides compile once; each iteration runs the query and reads
// every row of its answer. Our query manager keeps a result while its
// tables are unchanged, so each of our iterations runs a fresh manager over
// the compiled query: the result is built every time, as SQLite's is.
//
// Rooms: 20,000 rows (Number the key; Band = Number * 37 % 100, uniform over
// 0..99, no index; Kind = Number % 8; Code = Number % 5,000 with an index;
// Price = Number * 7,919 % 20,011, no index). Stays: 20,000 rows whose Room
// has an index; Visits: 2,000 rows whose Room has none. SQLite runs in
// exclusive locking mode; for the join without an index its automatic
// index is off. Our process owns its files the same way, as in bench_hotel:
// buffered file I/O, whose locks stay in the process and whose checks for
// other sessions' changes read the headers from the process's own cache.
// CVN_QUERY_SHARED_FILES in the environment shares the files with other
// processes instead (locks of the file system, headers read from the files).
// CVN_QUERY_ROWS=TEXT keeps only the rows whose path holds TEXT, or one of
// several texts parted by "|" (for profiling one row, alone or after others).

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/cvnbenchpair.h"
#include "bench/support/cvnbenchsqlite.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/catalog/views/cvnview.h"
#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/exec/query/cvnquerymanager.h"
#include "engine/local/engine/cvnenginefilemgr.h"
#include "engine/local/engine/cvnenginemgr.h"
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

constexpr int32_t kRooms = 20000;
constexpr int32_t kVisits = 2000;

class TServices : public cvn::TCVNEvaluatorServices {
 public:
  explicit TServices(cvn::TCVNLocalDatabaseManager& database) : FDatabase(database) {}
  cvn::TCVNDatabaseManager* OpenDatabase(std::u16string_view) override { return &FDatabase; }
  std::u16string DatabaseName(const cvn::TCVNDatabaseManager&) const override { return u"Hotel"; }
  void LogEvent(int32_t, int32_t, int32_t, const std::u16string&) override {}
  void LogException(const std::exception&, int32_t) override {}
  void SetStatementCacheSize(int32_t) override {}
  void SetProcedureCacheSize(int32_t) override {}
  std::u16string CurrentUserName() const override { return u"Admin"; }
  int32_t SessionID() const override { return 1; }

 private:
  cvn::TCVNLocalDatabaseManager& FDatabase;
};

class THost : public cvn::TCVNTableReferenceHost {
 public:
  explicit THost(cvn::TCVNLocalDatabaseManager& database) : FDatabase(database) {}
  std::unique_ptr<cvn::TCVNLocalCursor> OpenTableReference(cvn::TCVNExprToken& tableToken) override {
    cvn::TCVNDatabaseTableManager& manager = FDatabase.OpenVirtualTable(u"", tableToken.Name(), false);
    return manager.CreateCursor(tableToken.Name(), false, false, false);
  }
  void CloseTableReference(cvn::TCVNExprToken&) override {}
  bool CheckProgressInterval() override { return true; }

 private:
  cvn::TCVNLocalDatabaseManager& FDatabase;
};

// Both databases, filled alike.
class TData {
 public:
  TData() {
    std::filesystem::create_directories(FRoot.NativePath("tmp"));
    FSession = std::make_unique<cvn::test::TTestDatabaseSession>(FRoot.Path("config"), FRoot.Path("tmp"));
    FSession->Config.SetParser(&FParser);
    FSession->Config.SetValidater(&FValidater);
    FSession->Config.SetBuilder(&FBuilder);
    // SQLite in exclusive locking mode keeps its page cache from statement to
    // statement; our session does with its tables kept open.
    FSession->KeepOpen = true;
    // Result tables on the engine's result file manager, as a session of the
    // engine has them.
    FResultFiles.Initialize();
    FSession->ResultFiles = &FResultFiles;
    cvn::TCVNDatabaseContainer& container = FSession->AddDatabase(u"Hotel", u"Hotel");
    if (std::getenv("CVN_QUERY_SHARED_FILES") == nullptr) {
      // The process owns its files, as SQLite's exclusive locking mode owns
      // its database (the settings of bench_hotel: 4 KiB blocks, 1 MiB of
      // cache per file).
      FSession->Settings.SetBufferedFileIO(true);
      FSession->Settings.BufferedFileIOSettings().Add(u"*", 4, 1, 120, false);
      FOwnFiles = std::make_unique<cvn::TCVNEngineBufferedOSFileManager>(FSession->Settings);
      FOwnFiles->Initialize();
      FDatabase = std::make_unique<cvn::TCVNLocalDatabaseManager>(container, *FOwnFiles, *FSession, true);
    } else {
      FDatabase = FSession->Manager(container);
    }
    FDatabase->Open(cvn::ltShared);
    using cvn::CVN_TYPE_INTEGER;
    cvn::TCVNBaseTable& rooms = cvn::test::CreateTable(*FDatabase, u"Rooms",
                                                       {{u"Number", CVN_TYPE_INTEGER},
                                                        {u"Band", CVN_TYPE_INTEGER},
                                                        {u"Kind", CVN_TYPE_INTEGER},
                                                        {u"Code", CVN_TYPE_INTEGER},
                                                        {u"Price", CVN_TYPE_INTEGER}},
                                                       u"Number");
    cvn::TCVNBaseTable& stays = cvn::test::CreateTable(
        *FDatabase, u"Stays", {{u"Room", CVN_TYPE_INTEGER}, {u"Nights", CVN_TYPE_INTEGER}});
    cvn::TCVNBaseTable& visits = cvn::test::CreateTable(
        *FDatabase, u"Visits", {{u"Room", CVN_TYPE_INTEGER}, {u"Nights", CVN_TYPE_INTEGER}});
    // Comparable caches: SQLite's default page cache (2 MiB) holds its whole
    // database file (about 1 MiB here) from run to run; ours are per table
    // file (32 KiB of rows by default) and our rows take more room, so each
    // table gets room enough to hold its files too.
    SetBuffers(rooms, 2048 * 1024, 512 * 1024);
    SetBuffers(stays, 1024 * 1024, 512 * 1024);
    SetBuffers(visits, 128 * 1024, 0);
    AddIndex(u"Rooms", u"ByCode", u"Code");
    AddIndex(u"Stays", u"ByRoom", u"Room");
    Fill(u"Rooms", kRooms, [](int32_t n) {
      return std::vector<int32_t>{n, Band(n), n % 8, n % 5000, Price(n)};
    });
    Fill(u"Stays", kRooms, [](int32_t n) { return std::vector<int32_t>{n * 13 % kRooms + 1, n % 14}; });
    Fill(u"Visits", kVisits, [](int32_t n) { return std::vector<int32_t>{n * 17 % kRooms + 1, n % 14}; });
    FServices = std::make_unique<TServices>(*FDatabase);
    FBaseContext.SetDatabaseManagers(FDatabase.get());
    FEvaluator = std::make_unique<cvn::TCVNLocalExprEvaluator>(cvn::csUnicode, *FServices, FBaseContext);
    FHost = std::make_unique<THost>(*FDatabase);

    const std::string file = FFolder.Path() + "/peer.db";
    if (sqlite3_open(file.c_str(), &FPeer) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    SqliteExec(FPeer, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF");
    SqliteExec(FPeer,
               "CREATE TABLE Rooms (Number INTEGER PRIMARY KEY, Band INTEGER, Kind INTEGER, Code INTEGER, "
               "Price INTEGER); CREATE INDEX ByCode ON Rooms (Code);"
               "CREATE TABLE Stays (Room INTEGER, Nights INTEGER); CREATE INDEX ByRoom ON Stays (Room);"
               "CREATE TABLE Visits (Room INTEGER, Nights INTEGER); BEGIN");
    for (int32_t n = 1; n <= kRooms; ++n) {
      SqliteExec(FPeer, "INSERT INTO Rooms VALUES (" + std::to_string(n) + "," + std::to_string(Band(n)) +
                            "," + std::to_string(n % 8) + "," + std::to_string(n % 5000) + "," +
                            std::to_string(Price(n)) + ")");
      SqliteExec(FPeer, "INSERT INTO Stays VALUES (" + std::to_string(n * 13 % kRooms + 1) + "," +
                            std::to_string(n % 14) + ")");
    }
    for (int32_t n = 1; n <= kVisits; ++n)
      SqliteExec(FPeer, "INSERT INTO Visits VALUES (" + std::to_string(n * 17 % kRooms + 1) + "," +
                            std::to_string(n % 14) + ")");
    SqliteExec(FPeer, "COMMIT; ANALYZE");
  }

  ~TData() {
    sqlite3_close(FPeer);
    FEvaluator.reset();
    FDatabase->Close(true);
    FDatabase.reset();
    if (FOwnFiles) FOwnFiles->Reset();
  }

  static int32_t Band(int32_t n) { return n * 37 % 100; }
  static int32_t Price(int32_t n) { return n * 7919 % 20011; }

  cvn::TCVNLocalDatabaseManager& Database() { return *FDatabase; }
  cvn::TCVNLocalExprEvaluator& Evaluator() { return *FEvaluator; }
  THost& Host() { return *FHost; }
  sqlite3* Peer() { return FPeer; }

 private:
  static void SetBuffers(cvn::TCVNBaseTable& table, int32_t rowBytes, int32_t indexBytes) {
    table.SetMaxRowBufferSize(rowBytes);
    if (indexBytes > 0) table.SetMaxIndexBufferSize(indexBytes);
  }

  void AddIndex(std::u16string_view tableName, std::u16string_view indexName, std::u16string_view column) {
    cvn::TCVNVirtualTable* table = nullptr;
    std::unique_ptr<cvn::TCVNIndex> index = FDatabase->BeginCreateIndex(tableName, table, indexName);
    std::unique_ptr<cvn::TCVNConfigObject> part = index->IndexColumns().GetNewObject();
    static_cast<cvn::TCVNIndexColumn&>(*part).SetSourceColumn(
        static_cast<cvn::TCVNColumn*>(table->Columns().FindByName(column, true)));
    index->IndexColumns().Add(std::move(part));
    FDatabase->EndCreateIndex(*table, std::move(index), false);
  }

  template <typename TRowOf>
  void Fill(std::u16string_view tableName, int32_t rows, TRowOf rowOf) {
    cvn::TCVNDatabaseTableManager& manager = FDatabase->OpenVirtualTable(u"", tableName, false);
    manager.StartTransaction();
    std::unique_ptr<cvn::TCVNRowValues> row = cvn::test::NewRow(manager);
    for (int32_t n = 1; n <= rows; ++n) {
      row->Clear();
      const std::vector<int32_t> values = rowOf(n);
      for (size_t i = 0; i < values.size(); ++i)
        row->Value(static_cast<int32_t>(i) + 1).SetAsInteger(values[i]);
      int32_t number = 0, version = 0, counter = 0;
      manager.InsertRow(*row, number, version, counter);
    }
    manager.Commit();
    FDatabase->CloseTableManager(manager);
  }

  cvn::test::TTempFolder FRoot;
  cvn::bench::TBenchFolder FFolder;
  cvn::TCVNRoutineParser FParser;
  cvn::TCVNSQLValidater FValidater;
  cvn::TCVNSQLTextBuilder FBuilder;
  cvn::TCVNSpillFileManager FResultFiles{cvn::TCVNEngineManager::ResultFileMemorySize};
  std::unique_ptr<cvn::test::TTestDatabaseSession> FSession;
  std::unique_ptr<cvn::TCVNEngineBufferedOSFileManager> FOwnFiles;
  std::unique_ptr<cvn::TCVNLocalDatabaseManager> FDatabase;
  std::unique_ptr<TServices> FServices;
  cvn::TCVNEvaluatorContext FBaseContext;
  std::unique_ptr<cvn::TCVNLocalExprEvaluator> FEvaluator;
  std::unique_ptr<THost> FHost;
  sqlite3* FPeer = nullptr;
};

TData& Data() {
  static TData data;
  return data;
}

// The answer of one run: every visible value of every row, in order, with
// -1 for NULL.
using TAnswer = std::vector<int64_t>;

// Our side of one row: the query compiled once against the database's catalog.
class TOurQuery {
 public:
  explicit TOurQuery(const std::string& text) {
    FQuery = std::make_unique<cvn::TCVNCatalogQuery>(nullptr);
    FQuery->SetCatalog(&Data().Database().Catalog());
    FQuery->SetExpression(std::u16string(text.begin(), text.end()));
    FQuery->Compile();
  }
  TAnswer Run() {
    TAnswer answer;
    auto manager =
        std::make_unique<cvn::TCVNQueryManager>(Data().Evaluator(), *FQuery->Tokens(), Data().Host());
    std::unique_ptr<cvn::TCVNLocalCursor> cursor;
    bool foundChanges = false;
    manager->Execute(true, u"Query", true, true, cursor, foundChanges, false);
    {
      std::unique_ptr<cvn::TCVNCursorRow> row = cursor->CreateRow(false);
      cvn::TCVNCursorRowValues& values = row->Values();
      // The cursor's columns (a live cursor shows the select items only).
      std::vector<int32_t> visible;
      for (int32_t i = 0; i < cursor->CursorColumns().Count(); ++i) {
        const cvn::TCVNColumn* source = cursor->CursorColumns().GetCursorColumn(i).SourceColumn();
        if (!source->Hidden()) visible.push_back(source->Position());
      }
      for (cursor->First(); !cursor->IsEOF(); cursor->Next()) {
        cursor->GetCurrentRow(*row, false);
        for (int32_t i : visible)
          answer.push_back(values.Value(i).Null() ? -1 : values.Value(i).AsLargeInt());
      }
    }
    cursor.reset();
    return answer;
  }

 private:
  std::unique_ptr<cvn::TCVNCatalogQuery> FQuery;
};

TAnswer RunPeer(sqlite3_stmt* statement) {
  TAnswer answer;
  sqlite3_reset(statement);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    const int columns = sqlite3_column_count(statement);
    for (int i = 0; i < columns; ++i)
      answer.push_back(sqlite3_column_type(statement, i) == SQLITE_NULL ? -1
                                                                        : sqlite3_column_int64(statement, i));
  }
  return answer;
}

std::string Compare(const TAnswer& ours, const TAnswer& peer) {
  if (ours.size() != peer.size())
    return "ours has " + std::to_string(ours.size()) + " values, the peer " + std::to_string(peer.size());
  for (size_t i = 0; i < ours.size(); ++i)
    if (ours[i] != peer[i])
      return "value " + std::to_string(i) + ": " + std::to_string(ours[i]) + " vs " + std::to_string(peer[i]);
  return "";
}

// One row: our text and the peer's (they differ only where the dialects do),
// the peer's pragmas before it prepares.
bool AddQuery(const std::string& path, const std::string& ours, const std::string& peer,
              const std::string& peerPragma = "") {
  if (const char* only = std::getenv("CVN_QUERY_ROWS"); only != nullptr) {
    std::string list(only);
    bool any = false;
    for (size_t at = 0; at <= list.size();) {
      size_t bar = list.find('|', at);
      if (bar == std::string::npos) bar = list.size();
      if (path.find(list.substr(at, bar - at)) != std::string::npos) any = true;
      at = bar + 1;
    }
    if (!any) return false;
  }
  struct TState {
    std::unique_ptr<TOurQuery> Ours;
    sqlite3_stmt* Peer = nullptr;
  };
  auto state = std::make_shared<TState>();
  const auto prepare = [state, ours, peer, peerPragma] {
    if (state->Ours) return;
    state->Ours = std::make_unique<TOurQuery>(ours);
    if (!peerPragma.empty()) SqliteExec(Data().Peer(), peerPragma);
    state->Peer = SqlitePrepare(Data().Peer(), peer.c_str());
  };
  cvn::bench::TPairSpec spec;
  spec.Path = "SELECT: " + path;
  spec.PeerName = "sqlite3 prepared";
  spec.Goal = 1.0;
  spec.Check = [state, prepare] {
    prepare();
    return Compare(state->Ours->Run(), RunPeer(state->Peer));
  };
  spec.Ours = [state, prepare](benchmark::State& run) {
    prepare();
    for (auto _ : run) benchmark::DoNotOptimize(state->Ours->Run());
  };
  spec.Peer = [state, prepare, peerPragma](benchmark::State& run) {
    prepare();
    if (!peerPragma.empty()) SqliteExec(Data().Peer(), peerPragma);
    for (auto _ : run) benchmark::DoNotOptimize(RunPeer(state->Peer));
  };
  return cvn::bench::AddPair(std::move(spec));
}

const bool registered = [] {
  for (const int percent : {1, 10, 50}) {
    const std::string condition = " WHERE Band < " + std::to_string(percent) + " ORDER BY Number";
    AddQuery("filtered scan " + std::to_string(percent) + " %", "SELECT Number, Price FROM Rooms" + condition,
             "SELECT Number, Price FROM Rooms" + condition);
  }
  AddQuery("join, index on the inner side",
           "SELECT r.Number, s.Nights FROM Rooms r INNER JOIN Stays s ON s.Room = r.Number WHERE r.Band < 10 "
           "ORDER BY r.Number, s.Nights",
           "SELECT r.Number, s.Nights FROM Rooms r INNER JOIN Stays s ON s.Room = r.Number WHERE r.Band < 10 "
           "ORDER BY r.Number, s.Nights",
           "PRAGMA automatic_index=ON");
  AddQuery("join, no index on the inner side",
           "SELECT r.Number, v.Nights FROM Rooms r INNER JOIN Visits v ON v.Room = r.Number WHERE r.Band < 1 "
           "ORDER BY r.Number, v.Nights",
           "SELECT r.Number, v.Nights FROM Rooms r INNER JOIN Visits v ON v.Room = r.Number WHERE r.Band < 1 "
           "ORDER BY r.Number, v.Nights",
           "PRAGMA automatic_index=OFF");
  AddQuery("GROUP BY, 8 groups", "SELECT Kind, COUNT(*) AS N, SUM(Price) AS P FROM Rooms GROUP BY Kind",
           "SELECT Kind, COUNT(*), SUM(Price) FROM Rooms GROUP BY Kind ORDER BY Kind");
  AddQuery("GROUP BY, 5,000 groups", "SELECT Code, COUNT(*) AS N, SUM(Price) AS P FROM Rooms GROUP BY Code",
           "SELECT Code, COUNT(*), SUM(Price) FROM Rooms GROUP BY Code ORDER BY Code");
  AddQuery("ORDER BY a column without index", "SELECT Number, Price FROM Rooms ORDER BY Price, Number",
           "SELECT Number, Price FROM Rooms ORDER BY Price, Number");
  AddQuery("ORDER BY without index, RANGE 1 TO 100",
           "SELECT Number, Price FROM Rooms ORDER BY Price, Number RANGE 1 TO 100",
           "SELECT Number, Price FROM Rooms ORDER BY Price, Number LIMIT 100");
  AddQuery("COUNT(*) with WHERE", "SELECT COUNT(*) FROM Rooms WHERE Band < 10",
           "SELECT COUNT(*) FROM Rooms WHERE Band < 10");
  AddQuery("MAX of an indexed column", "SELECT MAX(Code) FROM Rooms", "SELECT MAX(Code) FROM Rooms");
  return true;
}();

}  // namespace
