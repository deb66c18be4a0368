// The first open of the information table Tables of a database with 200
// tables, against SQLite building the same rows from its schema table and its
// table list into a temporary table. Each of our iterations marks the
// information tables not loaded, so that the open fills Tables again (one row
// per table with its settings and its CREATE and DROP texts), and reads every
// row; each of SQLite's creates the temporary table from sqlite_schema joined
// with pragma_table_list, reads every row and drops it.
//
// Each table: ID (the primary key), Name VARCHAR(40), Nights, Rate INTEGER.

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/support/cvnbenchpair.h"
#include "bench/support/cvnbenchsqlite.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/engine/cvnenginemgr.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace {

using cvn::bench::SqliteExec;
using cvn::bench::SqlitePrepare;

constexpr int32_t kTables = 200;

std::string TableName(int32_t n) { return "Stay" + std::to_string(n); }

class TData {
 public:
  TData() {
    std::filesystem::create_directories(FRoot.NativePath("tmp"));
    FSession = std::make_unique<cvn::test::TTestDatabaseSession>(FRoot.Path("config"), FRoot.Path("tmp"));
    // The engine's session gives its databases the files of query results
    // and information tables that start in memory.
    FResultFiles.Initialize();
    FSession->ResultFiles = &FResultFiles;
    FSession->Config.SetParser(&FParser);
    FSession->Config.SetValidater(&FValidater);
    FSession->Config.SetBuilder(&FBuilder);
    FDatabase = FSession->Manager(FSession->AddDatabase(u"Hotel", u"Hotel"));
    FDatabase->Open(cvn::ltShared);
    using cvn::CVN_TYPE_CHAR;
    using cvn::CVN_TYPE_INTEGER;
    for (int32_t n = 1; n <= kTables; ++n)
      cvn::test::CreateTable(*FDatabase, cvn::Utf8ToUtf16(TableName(n)),
                             {{u"ID", CVN_TYPE_INTEGER},
                              {u"Name", CVN_TYPE_CHAR, 40},
                              {u"Nights", CVN_TYPE_INTEGER},
                              {u"Rate", CVN_TYPE_INTEGER}},
                             u"ID");

    const std::string file = FFolder.Path() + "/peer.db";
    if (sqlite3_open(file.c_str(), &FPeer) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    SqliteExec(FPeer,
               "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN");
    for (int32_t n = 1; n <= kTables; ++n)
      SqliteExec(FPeer, "CREATE TABLE " + TableName(n) +
                            " (ID INTEGER PRIMARY KEY, Name VARCHAR(40), Nights INTEGER, Rate INTEGER)");
    SqliteExec(FPeer, "COMMIT");
  }
  ~TData() {
    sqlite3_close(FPeer);
    FDatabase->Close(true);
  }

  // The first open of Tables: filled again, every row read. Answers the names.
  std::vector<std::string> Ours() {
    FDatabase->MarkTableNotLoaded(nullptr);
    cvn::TCVNCursor* opened = FDatabase->OpenTable(u"Information", u"Tables", true, false);
    FDatabase->Cursors().RemoveObject(opened, false);
    std::unique_ptr<cvn::TCVNLocalCursor> cursor(dynamic_cast<cvn::TCVNLocalCursor*>(opened));
    std::unique_ptr<cvn::TCVNCursorRow> row = cursor->CreateRow(false);
    std::vector<std::string> names;
    const int32_t nameColumn = cursor->Columns().FindColumn(u"Name")->Position();
    for (cursor->First(); !cursor->IsEOF(); cursor->Next()) {
      cursor->GetCurrentRow(*row, false);
      names.push_back(cvn::Utf16ToUtf8(row->Values().Value(nameColumn).AsString()));
    }
    return names;
  }
  std::vector<std::string> Peer() {
    SqliteExec(
        FPeer,
        "CREATE TEMP TABLE InfoTables AS SELECT s.name AS Name, s.sql AS CreateSQL, "
        "'DROP TABLE ' || s.name AS DropSQL, t.ncol AS Columns, t.wr AS WithoutRowid, t.strict AS Strict "
        "FROM sqlite_schema s JOIN pragma_table_list t ON t.name = s.name AND t.schema = 'main' "
        "WHERE s.type = 'table'");
    // Opened on the new table, as ours is.
    sqlite3_stmt* select = SqlitePrepare(FPeer, "SELECT * FROM temp.InfoTables");
    std::vector<std::string> names;
    while (sqlite3_step(select) == SQLITE_ROW)
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
    sqlite3_finalize(select);
    SqliteExec(FPeer, "DROP TABLE temp.InfoTables");
    return names;
  }

 private:
  cvn::test::TTempFolder FRoot;
  cvn::bench::TBenchFolder FFolder;
  cvn::TCVNRoutineParser FParser;
  cvn::TCVNSQLValidater FValidater;
  cvn::TCVNSQLTextBuilder FBuilder;
  cvn::TCVNSpillFileManager FResultFiles{cvn::TCVNEngineManager::ResultFileMemorySize};
  std::unique_ptr<cvn::test::TTestDatabaseSession> FSession;
  std::unique_ptr<cvn::TCVNLocalDatabaseManager> FDatabase;
  sqlite3* FPeer = nullptr;
};

TData& Data() {
  static TData data;
  return data;
}

std::string Check() {
  std::vector<std::string> ours = Data().Ours();
  std::vector<std::string> peer = Data().Peer();
  if (ours.size() != kTables) return "ours: " + std::to_string(ours.size()) + " rows";
  if (peer.size() != kTables) return "peer: " + std::to_string(peer.size()) + " rows";
  if (std::set<std::string>(ours.begin(), ours.end()) != std::set<std::string>(peer.begin(), peer.end()))
    return "the table names differ";
  return {};
}

const bool registered =
    cvn::bench::AddPair({"information table Tables: first open, 200 tables",
                         "SQLite CREATE TEMP TABLE AS sqlite_schema + table_list", 1.0, Check,
                         [](benchmark::State& state) {
                           for (auto _ : state) benchmark::DoNotOptimize(Data().Ours());
                         },
                         [](benchmark::State& state) {
                           for (auto _ : state) benchmark::DoNotOptimize(Data().Peer());
                         }});

}  // namespace
