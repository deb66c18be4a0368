// An index build over a 200,000-row table through the table manager (CREATE
// INDEX: the index file's backup copy, every row's key, the write) against
// SQLite's CREATE INDEX over the same rows, both on disk in a temporary
// folder. Each run drops the index again outside the timing.

#include <sqlite3.h>

#include <memory>
#include <string>

#include "bench/support/cvnbenchpair.h"
#include "engine/catalog/tables/cvnconstraint.h"
#include "tests/engine/local/support_local.h"
#include "tests/engine/local/tables/support_tables.h"

namespace {

// Times how long two engines take to index a filled table and checks that both indexes hold
// equally many keys. Each table class fills itself in its constructor with ids 1 to kRows and
// floors from FloorOf, so both sides index the same values. Build and Drop then alternate on that
// one table: Build is timed, and Drop clears the way for the next Build. The pair is registered by
// the initializer of the constant at the end, before main runs.
constexpr int32_t kRows = 200000;
// kRows must stay a multiple of this: the fill loop bounds a batch by its own end alone. With
// 30,000 the last batch would start at 180,001 and run to 210,000, more rows than the peer
// inserts.
constexpr int32_t kBatch = 10000;

// Scatters neighbouring ids over 0 to 1008: id 1 gives 856, id 2 gives 703. Each floor occurs
// about 198 times. The product fits in int32_t up to id 271,181, so a larger kRows needs a wider
// type.
int32_t FloorOf(int32_t id) { return id * 7919 % 1009; }

class TOurTable {
 public:
  TOurTable() : FSession(FFolder.Path()) {
    FDef.AddColumn(u"id", cvn::CVN_TYPE_INTEGER);
    FDef.AddColumn(u"floor", cvn::CVN_TYPE_INTEGER);
    FDef.AddKey(u"PK_Guests", cvn::CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"id"});
    // The table opens with its primary key alone; ByFloor joins the definition only in Build.
    FTable = std::make_unique<cvn::TCVNTableManager>(FSession, FEvaluator, FDef.Definition);
    FTable->Open();
    auto row = cvn::test::NewRow(*FTable);
    for (int32_t first = 1; first <= kRows; first += kBatch) {
      FTable->StartTransaction();
      for (int32_t id = first; id < first + kBatch; ++id) {
        row->Clear();
        // Values are counted from 1, in the order of the AddColumn calls: 1 is id, 2 is floor.
        row->Value(1).SetAsInteger(id);
        row->Value(2).SetAsInteger(FloorOf(id));
        int32_t number = 0, version = 0, counter = 0;
        FTable->InsertRow(*row, number, version, counter);
      }
      FTable->Commit();
    }
  }

  // CREATE INDEX by_floor: true when built.
  bool Build() {
    // The definition gets the index first, because CreateIndex finds it by the id returned here.
    // Drop and Keys use the same id, so they need a Build before them.
    FIndex = FDef.AddIndex(u"ByFloor", cvn::CVN_INDEX_PLAIN, {u"floor"});
    const bool built = FTable->CreateIndex(FIndex, false);
    // Dropping the backup belongs to the timed work, and it happens whether or not the index was
    // built.
    FTable->DropIndexBackup();
    return built;
  }
  void Drop() {
    // Undoes both halves of Build. If the entry stayed in the definition, the next Build would add
    // a second ByFloor to it.
    FTable->DropIndex(FIndex, false);
    FDef.Indexes.Remove(FDef.Indexes.GetIndex(FIndex));
  }
  // Keys in the new index.
  int64_t Keys() { return FTable->IndexManager()->IndexHeader(FIndex).ExternalKeys; }

 private:
  // The session is constructed from this folder's path, so the folder must be declared before it.
  cvn::test::TTempFolder FFolder;
  cvn::test::TTestSession FSession;
  cvn::test::TTestEvaluator FEvaluator;
  cvn::test::TTableDef FDef{u"Guests"};
  std::unique_ptr<cvn::TCVNTableManager> FTable;
  int32_t FIndex = 0;
};

class TPeerTable {
 public:
  TPeerTable() {
    sqlite3_open(FFolder.NativePath("guests.db").c_str(), &FHandle);
    sqlite3_exec(FHandle, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(FHandle, "CREATE TABLE guests (id INTEGER PRIMARY KEY, floor INTEGER)", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(FHandle, "INSERT INTO guests (id, floor) VALUES (?, ?)", -1, &insert, nullptr);
    sqlite3_exec(FHandle, "BEGIN", nullptr, nullptr, nullptr);
    for (int32_t id = 1; id <= kRows; ++id) {
      sqlite3_bind_int(insert, 1, id);
      sqlite3_bind_int(insert, 2, FloorOf(id));
      sqlite3_step(insert);
      // SQLite refuses new bindings on a stepped statement until it is reset.
      sqlite3_reset(insert);
    }
    sqlite3_exec(FHandle, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
  }
  ~TPeerTable() { sqlite3_close(FHandle); }
  TPeerTable(const TPeerTable&) = delete;
  TPeerTable& operator=(const TPeerTable&) = delete;

  void Build() {
    sqlite3_exec(FHandle, "CREATE INDEX by_floor ON guests (floor)", nullptr, nullptr, nullptr);
  }
  void Drop() { sqlite3_exec(FHandle, "DROP INDEX by_floor", nullptr, nullptr, nullptr); }
  int64_t Keys() {
    sqlite3_stmt* select = nullptr;
    // INDEXED BY makes the prepare fail unless by_floor can be used, so the count comes from the
    // index. The condition holds for every row, since FloorOf gives no negative floor.
    sqlite3_prepare_v2(FHandle, "SELECT count(*) FROM guests INDEXED BY by_floor WHERE floor >= 0", -1,
                       &select, nullptr);
    sqlite3_step(select);
    const int64_t count = sqlite3_column_int64(select, 0);
    sqlite3_finalize(select);
    return count;
  }

 private:
  cvn::test::TTempFolder FFolder;
  sqlite3* FHandle = nullptr;
};

bool RegisterPairs() {
  cvn::bench::AddPair({"table manager: CREATE INDEX over 200,000 rows", "SQLite CREATE INDEX", 1.0,
                       [] {
                         TOurTable ours;
                         TPeerTable peer;
                         // A non-empty text reports a failed check; an empty one means that both
                         // sides agree.
                         if (!ours.Build()) return std::string("our build was cancelled");
                         peer.Build();
                         const int64_t ourKeys = ours.Keys();
                         const int64_t peerKeys = peer.Keys();
                         return ourKeys == peerKeys ? std::string()
                                                    : "keys: ours " + std::to_string(ourKeys) + ", peer " +
                                                          std::to_string(peerKeys);
                       },
                       [](benchmark::State& state) {
                         TOurTable ours;
                         for (auto _ : state) {
                           ours.Build();
                           state.PauseTiming();
                           ours.Drop();
                           state.ResumeTiming();
                         }
                       },
                       [](benchmark::State& state) {
                         TPeerTable peer;
                         for (auto _ : state) {
                           peer.Build();
                           state.PauseTiming();
                           peer.Drop();
                           state.ResumeTiming();
                         }
                       }});
  return true;
}

const bool registered = RegisterPairs();

}  // namespace
