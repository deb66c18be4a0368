// Preparing a statement through the local database's statement cache: a
// repeated text is a cache hit (the text, user and database looked up, the
// manager handed out prepared and given back), against SQLite compiling the
// same text with sqlite3_prepare_v2 (and finalizing it), and against our own
// fresh prepare (parse, validate and bind the parameters) of that text.
//
// Rooms (Number the key, Beds, Rate) on both sides; the statement is a
// SELECT with two parameters, a condition and an ORDER BY.

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/support/cvnbenchpair.h"
#include "bench/support/cvnbenchsqlite.h"
#include "engine/exec/statements/cvnstatementmgr.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace {

using cvn::bench::SqliteExec;

constexpr char16_t kStatement[] =
    u"SELECT Number, Beds, Rate FROM Rooms WHERE Beds = ? AND Rate > ? ORDER BY Number";

class TData {
 public:
  TData() {
    std::filesystem::create_directories(FRoot.NativePath("tmp"));
    FSession = std::make_unique<cvn::test::TTestDatabaseSession>(FRoot.Path("config"), FRoot.Path("tmp"));
    FSession->Config.SetParser(&FParser);
    FSession->Config.SetValidater(&FValidater);
    FSession->Config.SetBuilder(&FBuilder);
    FSession->StatementCache = 16;
    FDatabase = FSession->Manager(FSession->AddDatabase(u"Hotel", u"Hotel"));
    FDatabase->Open(cvn::ltShared);
    using cvn::CVN_TYPE_INTEGER;
    cvn::test::CreateTable(
        *FDatabase, u"Rooms",
        {{u"Number", CVN_TYPE_INTEGER}, {u"Beds", CVN_TYPE_INTEGER}, {u"Rate", CVN_TYPE_INTEGER}}, u"Number");
    const std::string file = FFolder.Path() + "/peer.db";
    if (sqlite3_open(file.c_str(), &FPeer) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    SqliteExec(FPeer,
               "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=OFF; "
               "CREATE TABLE Rooms (Number INTEGER PRIMARY KEY, Beds INTEGER, Rate INTEGER)");
    FPeerText = cvn::Utf16ToUtf8(kStatement);
  }

  ~TData() {
    sqlite3_close(FPeer);
    FDatabase->Close(true);
  }

  cvn::TCVNLocalDatabaseManager& Database() { return *FDatabase; }
  sqlite3* Peer() { return FPeer; }
  const std::string& PeerText() const { return FPeerText; }

 private:
  cvn::test::TTempFolder FRoot;
  cvn::bench::TBenchFolder FFolder;
  cvn::TCVNRoutineParser FParser;
  cvn::TCVNSQLValidater FValidater;
  cvn::TCVNSQLTextBuilder FBuilder;
  std::unique_ptr<cvn::test::TTestDatabaseSession> FSession;
  std::unique_ptr<cvn::TCVNLocalDatabaseManager> FDatabase;
  sqlite3* FPeer = nullptr;
  std::string FPeerText;
};

TData& Data() {
  static TData data;
  return data;
}

// One cache hit: the prepared manager handed out and given back.
int32_t CachedPrepare() {
  cvn::TCVNLocalDatabaseManager& database = Data().Database();
  cvn::TCVNStatementManager* manager = database.PrepareStatement(kStatement);
  const int32_t params = manager->ParamValues().Count();
  database.FreeStatementManager(manager);
  return params;
}

// One compile of the text by a statement manager of its own.
int32_t FreshPrepare() {
  cvn::TCVNLocalStatementManager manager(Data().Database());
  manager.Prepare(kStatement);
  return manager.ParamValues().Count();
}

int32_t SqlitePrepared() {
  sqlite3_stmt* statement = nullptr;
  const std::string& text = Data().PeerText();
  if (sqlite3_prepare_v2(Data().Peer(), text.c_str(), static_cast<int>(text.size()), &statement, nullptr) !=
      SQLITE_OK)
    throw std::runtime_error(text);
  const int32_t params = sqlite3_bind_parameter_count(statement);
  sqlite3_finalize(statement);
  return params;
}

std::string CheckHit() {
  const int64_t hits = Data().Database().CachedStatementHits();
  if (CachedPrepare() != SqlitePrepared()) return "parameter counts differ";
  if (CachedPrepare() != FreshPrepare()) return "a fresh prepare binds other parameters";
  if (Data().Database().CachedStatementHits() <= hits) return "the prepare missed the cache";
  return {};
}

const bool registered = [] {
  cvn::bench::AddPair({"Prepare: statement cache hit", "sqlite3_prepare_v2", 1.0, CheckHit,
                       [](benchmark::State& state) {
                         for (auto _ : state) benchmark::DoNotOptimize(CachedPrepare());
                       },
                       [](benchmark::State& state) {
                         for (auto _ : state) benchmark::DoNotOptimize(SqlitePrepared());
                       }});
  cvn::bench::AddPair({"Prepare: cache hit vs fresh compile", "our fresh prepare", 0.1, CheckHit,
                       [](benchmark::State& state) {
                         for (auto _ : state) benchmark::DoNotOptimize(CachedPrepare());
                       },
                       [](benchmark::State& state) {
                         for (auto _ : state) benchmark::DoNotOptimize(FreshPrepare());
                       }});
  return true;
}();

}  // namespace
