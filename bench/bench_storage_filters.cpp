// Query filters against SQLite, on 100,000 rows of (Id INTEGER key, Amount
// INTEGER with a secondary index, Name VARCHAR(40)):
// - a point look-up by key through a query filter made once and re-bound for
//   each look-up (its constant takes the next key, the filter is activated
//   again, the cursor reads the row), against the index navigator's bare
//   search of the key and a read of its row (goal 1.5) and against SQLite's prepared
//   SELECT ... WHERE Id = ? (goal 1.0);
// - a range of 1 % of the rows through the secondary index (Amount BETWEEN
//   ? AND ?), every row read, against SQLite's prepared SELECT (goal 1.0).
//   Both sides fold each row's Id and the length of its Name into the answer:
//   Name is outside the index on both sides, so SQLite too reads every row
//   (selecting Id alone it answers from the index, whose entries carry the
//   rowid).
// Ours runs the local cursor over the storage tests' stand-in table manager,
// the table opened exclusively; SQLite runs in exclusive locking mode. Both on
// disk files in a private folder with a 32 MiB cache.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/support/cvnbenchpair.h"
#include "bench/support/cvnbenchsqlite.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/storage/backends/cvnosfilemgr.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/cursors/cvnlocalfilters.h"
#include "tests/engine/storage/cursors/support_cursortable.h"

namespace {

using namespace cvn;

constexpr int32_t kRows = 100000;
constexpr int32_t kRangeRows = kRows / 100;
constexpr int32_t kCacheBytes = 32 * 1024 * 1024;

int32_t AmountOf(int32_t id) { return static_cast<int32_t>(int64_t{id} * 7919 % kRows); }
std::string NameOf(int32_t id) { return "Guest " + std::to_string(id * 40503 % 1000003); }
// The keys looked up one after another.
int32_t KeyAt(int64_t step) { return static_cast<int32_t>(step * 7 % kRows); }

using TFolder = bench::TBenchFolder;

// Index-answered conditions never reach the evaluator.
class TNoRowScans : public TCVNConditionEvaluator {
 public:
  bool EvaluateCondition(TCVNExprToken&, TCVNRowValues&) override { throw std::logic_error("row scan"); }
};

TCVNExprTokenPtr Column(const char16_t* name) {
  auto node = std::make_unique<TCVNExprToken>(ttCOLUMNREF, toNONE);
  node->SetName(name);
  return node;
}

TCVNExprTokenPtr Constant(TCVNValue*& value) {
  auto node = std::make_unique<TCVNExprToken>(ttCONST, toNONE);
  auto held = std::make_unique<TCVNContainedValue>(csAnsi);
  held->SetDataType(CVN_TYPE_INTEGER);
  held->SetAsInteger(0);
  value = held.get();
  node->SetValue(std::move(held));
  return node;
}

class TOurs {
 public:
  TOurs() : FSearchKey(csAnsi) {
    FFiles.Initialize();
    FTable = std::make_unique<test::TCursorTable>(
        FFiles, std::u16string(FFolder.Path().begin(), FFolder.Path().end()), csAnsi, u"Folios");
    FTable->Definition.AddColumn(u"Id", CVN_TYPE_INTEGER);
    FTable->Definition.AddColumn(u"Amount", CVN_TYPE_INTEGER);
    FTable->Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 40);
    FTable->Definition.AddIndex(u"Key", 1, {u"Id"});
    FTable->Definition.AddIndex(u"ByAmount", 0, {u"Amount"});
    // The rows and the index pages each get the peer's whole cache: both
    // sides answer from memory (the index file is about 3 MiB here).
    FTable->RowBufferSize = kCacheBytes;
    FTable->IndexBufferSize = kCacheBytes;
    FTable->OpenTable();
    FTable->BeginBatchUpdate();
    for (int32_t id = 0; id < kRows; ++id) {
      FTable->AddRow([&](TCVNRowValues& values) {
        values.Value(1).SetAsInteger(id);
        values.Value(2).SetAsInteger(AmountOf(id));
        const std::string name = NameOf(id);
        values.Value(3).SetAsString(std::u16string(name.begin(), name.end()));
      });
    }
    FTable->EndBatchUpdate();
    FTable->CounterReadsHeaders = false;
    FCursor = std::make_unique<TCVNLocalCursor>(*FTable, u"Folios", true, false);
    FCursor->MapDefaultTableColumns();
    FRow = FCursor->CreateRow(false);
    // Id = ?
    FLookup = std::make_unique<TCVNExprToken>(ttBINARY, toEQ);
    FLookup->SetLeftToken(Column(u"Id"));
    FLookup->SetRightToken(Constant(FKey));
    FLookupHandle = FCursor->CreateQueryFilter(*FLookup, FEvaluator).Handle();
    // Amount BETWEEN ? AND ?
    FRange = std::make_unique<TCVNExprToken>(ttEXTBINARY, toBETWEEN);
    FRange->AddArgument(Column(u"Amount"));
    FRange->AddArgument(Constant(FLow));
    FRange->AddArgument(Constant(FHigh));
    FRangeCursor = std::make_unique<TCVNLocalCursor>(*FTable, u"Folios", true, false);
    FRangeCursor->MapDefaultTableColumns();
    FRangeHandle = FRangeCursor->CreateQueryFilter(*FRange, FEvaluator).Handle();
    FNavigator = std::make_unique<TCVNIndexNavigator>(*FTable->Indexes(), 0);
    FRows = std::make_unique<TCVNRowsetNavigator>(FTable->Rows(), csAnsi);
    FSearchValue.SetDataType(CVN_TYPE_INTEGER);
    FSearchKey.Add(FSearchValue);
  }
  // The Amount of the row with that Id.
  int32_t Lookup(int32_t id) {
    FKey->SetAsInteger(id);
    FCursor->ActivateQueryFilter(FLookupHandle, false);
    FCursor->First();
    FCursor->GetCurrentRow(*FRow, false);
    return FRow->Values().Value(2).AsInteger();
  }
  // The Amount of the row with that Id, by the index navigator's search and
  // a read of the row it found: the look-up's work without the filter.
  int32_t Search(int32_t id) {
    FSearchValue.SetAsInteger(id);
    bool changes = false;
    FNavigator->Search(FSearchKey, 0, false, changes);
    FRows->GotoNumber(FNavigator->RowNumber(), 0, changes);
    return FRows->RowValues().Value(2).AsInteger();
  }
  // The sum of the Ids and of the Names' lengths of the rows with Amount from
  // low to low + 1 % of the rows.
  int64_t Range(int32_t low) {
    FLow->SetAsInteger(low);
    FHigh->SetAsInteger(low + kRangeRows - 1);
    FRangeCursor->ActivateQueryFilter(FRangeHandle, false);
    int64_t sum = 0;
    FRangeCursor->First();
    while (FRangeCursor->RowNumber() != 0) {
      FRangeCursor->GetCurrentRow(*FRow, false);
      sum += FRow->Values().Value(1).AsInteger() + FRow->Values().Value(3).Length();
      FRangeCursor->Next();
      if (FRangeCursor->EoF()) break;
    }
    return sum;
  }

 private:
  TFolder FFolder;
  TCVNOSFileManager FFiles;
  std::unique_ptr<test::TCursorTable> FTable;
  std::unique_ptr<TCVNLocalCursor> FCursor;
  std::unique_ptr<TCVNLocalCursor> FRangeCursor;
  std::unique_ptr<TCVNCursorRow> FRow;
  TNoRowScans FEvaluator;
  std::unique_ptr<TCVNExprToken> FLookup;
  std::unique_ptr<TCVNExprToken> FRange;
  TCVNValue* FKey = nullptr;
  TCVNValue* FLow = nullptr;
  TCVNValue* FHigh = nullptr;
  int32_t FLookupHandle = 0;
  int32_t FRangeHandle = 0;
  std::unique_ptr<TCVNIndexNavigator> FNavigator;
  std::unique_ptr<TCVNRowsetNavigator> FRows;
  TCVNContainedValue FSearchValue{csAnsi};
  TCVNValues FSearchKey;
};

class TPeer {
 public:
  TPeer() {
    if (sqlite3_open((FFolder.Path() + "/bench.db").c_str(), &FDb) != SQLITE_OK)
      throw std::runtime_error("open");
    Exec("PRAGMA page_size=8192");
    Exec("PRAGMA cache_size=-" + std::to_string(kCacheBytes / 1024));
    Exec("PRAGMA journal_mode=OFF");
    Exec("PRAGMA synchronous=OFF");
    Exec("PRAGMA locking_mode=EXCLUSIVE");
    Exec("CREATE TABLE Folios (Id INTEGER PRIMARY KEY, Amount INTEGER, Name VARCHAR(40))");
    Exec("CREATE INDEX ByAmount ON Folios (Amount)");
    Exec("BEGIN");
    sqlite3_stmt* insert = Prepare("INSERT INTO Folios VALUES (?, ?, ?)");
    for (int32_t id = 0; id < kRows; ++id) {
      const std::string name = NameOf(id);
      sqlite3_bind_int(insert, 1, id);
      sqlite3_bind_int(insert, 2, AmountOf(id));
      sqlite3_bind_text(insert, 3, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
    FLookup = Prepare("SELECT Amount FROM Folios WHERE Id = ?");
    FRange = Prepare("SELECT Id, Name FROM Folios WHERE Amount BETWEEN ? AND ?");
  }
  ~TPeer() {
    sqlite3_finalize(FLookup);
    sqlite3_finalize(FRange);
    sqlite3_close(FDb);
  }
  int32_t Lookup(int32_t id) {
    sqlite3_bind_int(FLookup, 1, id);
    int32_t amount = -1;
    if (sqlite3_step(FLookup) == SQLITE_ROW) amount = sqlite3_column_int(FLookup, 0);
    sqlite3_reset(FLookup);
    return amount;
  }
  int64_t Range(int32_t low) {
    sqlite3_bind_int(FRange, 1, low);
    sqlite3_bind_int(FRange, 2, low + kRangeRows - 1);
    int64_t sum = 0;
    while (sqlite3_step(FRange) == SQLITE_ROW) {
      sqlite3_column_text(FRange, 1);
      sum += sqlite3_column_int(FRange, 0) + sqlite3_column_bytes(FRange, 1);
    }
    sqlite3_reset(FRange);
    return sum;
  }

 private:
  void Exec(const std::string& sql) { bench::SqliteExec(FDb, sql); }
  sqlite3_stmt* Prepare(const char* sql) { return bench::SqlitePrepare(FDb, sql); }

  TFolder FFolder;
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FLookup = nullptr;
  sqlite3_stmt* FRange = nullptr;
};

TOurs& Ours() {
  static TOurs table;
  return table;
}
TPeer& Peer() {
  static TPeer table;
  return table;
}

std::string CheckLookups() {
  for (int64_t step = 0; step < 200; ++step) {
    const int32_t id = KeyAt(step);
    if (Ours().Lookup(id) != AmountOf(id)) return "ours found another row for " + std::to_string(id);
    if (Peer().Lookup(id) != AmountOf(id)) return "SQLite found another row for " + std::to_string(id);
    if (Ours().Search(id) != AmountOf(id)) return "the navigator found another row for " + std::to_string(id);
  }
  return {};
}

void OurLookups(benchmark::State& state) {
  int64_t step = 0;
  for (auto _ : state) benchmark::DoNotOptimize(Ours().Lookup(KeyAt(step++)));
}

const bool registeredSearch =
    cvn::bench::AddPair({"Filters: key look-up, filter re-bound", "index Search + row read", 1.5,
                         CheckLookups, OurLookups, [](benchmark::State& state) {
                           int64_t step = 0;
                           for (auto _ : state) benchmark::DoNotOptimize(Ours().Search(KeyAt(step++)));
                         }});

const bool registeredSQLite =
    cvn::bench::AddPair({"Filters: key look-up by a re-bound filter", "SQLite WHERE Id = ? (exclusive)", 1.0,
                         CheckLookups, OurLookups, [](benchmark::State& state) {
                           int64_t step = 0;
                           for (auto _ : state) benchmark::DoNotOptimize(Peer().Lookup(KeyAt(step++)));
                         }});

const bool registeredRange = cvn::bench::AddPair(
    {"Filters: 1 % range on a secondary index", "SQLite BETWEEN (exclusive)", 1.0,
     [] {
       for (int32_t low : {0, 12345, kRows - kRangeRows})
         if (Ours().Range(low) != Peer().Range(low)) return "the ranges differ from " + std::to_string(low);
       return std::string();
     },
     [](benchmark::State& state) {
       int32_t low = 0;
       for (auto _ : state) benchmark::DoNotOptimize(Ours().Range(low = (low + 7919) % (kRows - kRangeRows)));
     },
     [](benchmark::State& state) {
       int32_t low = 0;
       for (auto _ : state) benchmark::DoNotOptimize(Peer().Range(low = (low + 7919) % (kRows - kRangeRows)));
     }});

}  // namespace
