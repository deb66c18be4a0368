// Single-row changes through the table manager (constraint checks and index
// upkeep included) against SQLite prepared statements on the same schema:
// guests (id primary key, floor with an index of its own), 1,000 rows per
// transaction, both on disk in a temporary folder.

#include <sqlite3.h>

#include <memory>
#include <string>

#include "bench/support/cvnbenchpair.h"
#include "engine/catalog/tables/cvnconstraint.h"
#include "tests/engine/local/support_local.h"
#include "tests/engine/local/tables/support_tables.h"

namespace {

// Times inserting, updating and deleting batches of rows in two engines that each keep a primary
// key and an index on floor. Insert comes first on either side: it records which rows it wrote,
// and Update and Delete work on that last batch only. The checks run the same steps on both sides
// and compare sums of the floors, which FloorOf makes equal at the start. Registration happens in
// the initializer of the last constant, before main.
constexpr int32_t kRows = 1000;

// Gives 0 to 12, and any thirteen consecutive ids give each value once: ids 1, 2 and 3 give 7, 1
// and 8. Ids 1 to 1000 add up to 6006, the sum the checks start from.
int32_t FloorOf(int32_t id) { return id * 7 % 13; }

class TOurTable {
 public:
  TOurTable() : FSession(FFolder.Path()) {
    FSession.LogLocks = false;
    FDef.AddColumn(u"id", cvn::CVN_TYPE_INTEGER);
    FDef.AddColumn(u"floor", cvn::CVN_TYPE_INTEGER);
    FDef.AddKey(u"PK_Guests", cvn::CVN_CONSTRAINT_TYPE_PRIMARY_KEY, {u"id"});
    // Defined before the table is opened, so every later row change has to maintain this index as
    // well as the primary key.
    FDef.AddIndex(u"ByFloor", cvn::CVN_INDEX_PLAIN, {u"floor"});
    FTable = std::make_unique<cvn::TCVNTableManager>(FSession, FEvaluator, FDef.Definition);
    FTable->Open();
    FRow = cvn::test::NewRow(*FTable);
  }

  cvn::TCVNTableManager& Table() { return *FTable; }

  // Rows first .. first + kRows - 1; their row numbers kept.
  void Insert(int32_t first) {
    FTable->StartTransaction();
    for (int32_t id = first; id < first + kRows; ++id) {
      // One row buffer serves all calls, so the values of the row before are cleared first.
      FRow->Clear();
      FRow->Value(1).SetAsInteger(id);
      FRow->Value(2).SetAsInteger(FloorOf(id));
      int32_t number = 0, version = 0, counter = 0;
      FTable->InsertRow(*FRow, number, version, counter);
      // Slot 0 belongs to the first id of the batch: after Insert(1001), id 1005 is in slot 4. The
      // next Insert overwrites the slots, and the earlier rows stay in the table out of reach of
      // Update and Delete.
      FNumbers[id - first] = number;
    }
    FTable->Commit();
  }
  // Every row's floor (an index key) moved by one.
  void Update() {
    FTable->StartTransaction();
    for (int32_t i = 0; i < kRows; ++i) {
      FTable->ReadRowByNumber(FNumbers[i], *FRow);
      // The marks are cleared after the read and then set for floor alone, so the update presents
      // id as unchanged.
      FRow->SetModified(false);
      // Adding one gives every row a new key on each pass, so repeated passes never turn into
      // updates without a change.
      FRow->Value(2).SetAsInteger(FRow->Value(2).AsInteger() + 1);
      FRow->Value(2).SetModified(true);
      int32_t counter = 0;
      FTable->UpdateRow(*FRow, FNumbers[i], 0, counter);
    }
    FTable->Commit();
  }
  void Delete() {
    FTable->StartTransaction();
    for (int32_t i = 0; i < kRows; ++i) {
      // DeleteRow takes the row's values along with its number, so the row is read first. The
      // numbers are used up by this: another Insert must come before the next Delete.
      FTable->ReadRowByNumber(FNumbers[i], *FRow);
      int32_t counter = 0;
      FTable->DeleteRow(*FRow, FNumbers[i], 0, counter);
    }
    FTable->Commit();
  }
  int64_t FloorSum() {
    int64_t sum = 0;
    // Walks every row number up to the last one; a number whose read fails, as after Delete, adds
    // nothing.
    for (int32_t number = 1; number <= FTable->Rows().LastNumber(); ++number)
      if (FTable->ReadRowByNumber(number, *FRow)) sum += FRow->Value(2).AsInteger();
    return sum;
  }

 private:
  // Members are destroyed in reverse order, so the table manager goes before the definition,
  // evaluator, session and folder it was set up with.
  cvn::test::TTempFolder FFolder;
  cvn::test::TTestSession FSession;
  cvn::test::TTestEvaluator FEvaluator;
  cvn::test::TTableDef FDef{u"Guests"};
  std::unique_ptr<cvn::TCVNTableManager> FTable;
  std::unique_ptr<cvn::TCVNRowsetRowValues> FRow;
  int32_t FNumbers[kRows] = {};
};

class TPeerTable {
 public:
  TPeerTable() {
    sqlite3_open(FFolder.NativePath("guests.db").c_str(), &FHandle);
    sqlite3_exec(FHandle, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(FHandle, "CREATE TABLE guests (id INTEGER PRIMARY KEY, floor INTEGER)", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(FHandle, "CREATE INDEX by_floor ON guests (floor)", nullptr, nullptr, nullptr);
    // Preparing resolves the table's name, so the three statements come after CREATE TABLE. They
    // are kept for the object's life, which leaves SQL parsing out of the timed loops.
    sqlite3_prepare_v2(FHandle, "INSERT INTO guests (id, floor) VALUES (?, ?)", -1, &FInsert, nullptr);
    sqlite3_prepare_v2(FHandle, "UPDATE guests SET floor = floor + 1 WHERE id = ?", -1, &FUpdate, nullptr);
    sqlite3_prepare_v2(FHandle, "DELETE FROM guests WHERE id = ?", -1, &FDelete, nullptr);
  }
  ~TPeerTable() {
    // sqlite3_close refuses to close a connection that still has statements, so they are finalized
    // first.
    sqlite3_finalize(FInsert);
    sqlite3_finalize(FUpdate);
    sqlite3_finalize(FDelete);
    sqlite3_close(FHandle);
  }
  TPeerTable(const TPeerTable&) = delete;
  TPeerTable& operator=(const TPeerTable&) = delete;

  void Insert(int32_t first) {
    // Remembered for Run, which goes through the same kRows ids again.
    FFirst = first;
    sqlite3_exec(FHandle, "BEGIN", nullptr, nullptr, nullptr);
    for (int32_t id = first; id < first + kRows; ++id) {
      sqlite3_bind_int(FInsert, 1, id);
      sqlite3_bind_int(FInsert, 2, FloorOf(id));
      sqlite3_step(FInsert);
      sqlite3_reset(FInsert);
    }
    sqlite3_exec(FHandle, "COMMIT", nullptr, nullptr, nullptr);
  }
  // Serves any statement whose single parameter is the id, and so both UPDATE and DELETE. The
  // whole batch shares one transaction, as on our side.
  void Run(sqlite3_stmt* statement) {
    sqlite3_exec(FHandle, "BEGIN", nullptr, nullptr, nullptr);
    for (int32_t id = FFirst; id < FFirst + kRows; ++id) {
      sqlite3_bind_int(statement, 1, id);
      sqlite3_step(statement);
      sqlite3_reset(statement);
    }
    sqlite3_exec(FHandle, "COMMIT", nullptr, nullptr, nullptr);
  }
  void Update() { Run(FUpdate); }
  void Delete() { Run(FDelete); }
  int64_t FloorSum() {
    sqlite3_stmt* select = nullptr;
    // total() answers 0.0 for an empty table where sum() would answer NULL. Its result is a
    // double, exact for whole sums of this size.
    sqlite3_prepare_v2(FHandle, "SELECT total(floor) FROM guests", -1, &select, nullptr);
    sqlite3_step(select);
    const auto sum = static_cast<int64_t>(sqlite3_column_double(select, 0));
    sqlite3_finalize(select);
    return sum;
  }

 private:
  cvn::test::TTempFolder FFolder;
  sqlite3* FHandle = nullptr;
  sqlite3_stmt* FInsert = nullptr;
  sqlite3_stmt* FUpdate = nullptr;
  sqlite3_stmt* FDelete = nullptr;
  int32_t FFirst = 1;
};

// Empty when the values agree; otherwise a text such as "floor sum: ours 6006, peer 6005".
std::string Compare(const char* what, int64_t ours, int64_t peer) {
  return ours == peer
             ? std::string()
             : std::string(what) + ": ours " + std::to_string(ours) + ", peer " + std::to_string(peer);
}

bool RegisterPairs() {
  cvn::bench::AddPair({"table manager: insert 1,000 rows, 2 indexes",
                       "SQLite prepared INSERT, one transaction", 1.0,
                       [] {
                         TOurTable ours;
                         TPeerTable peer;
                         ours.Insert(1);
                         peer.Insert(1);
                         return Compare("floor sum", ours.FloorSum(), peer.FloorSum());
                       },
                       [](benchmark::State& state) {
                         TOurTable ours;
                         // Batches start at 1, 1001, 2001 and so on, so no id meets the primary
                         // key twice. The table grows over the iterations, on both sides alike.
                         int32_t first = 1;
                         for (auto _ : state) {
                           ours.Insert(first);
                           first += kRows;
                         }
                       },
                       [](benchmark::State& state) {
                         TPeerTable peer;
                         int32_t first = 1;
                         for (auto _ : state) {
                           peer.Insert(first);
                           first += kRows;
                         }
                       }});
  cvn::bench::AddPair({"table manager: update 1,000 index keys", "SQLite prepared UPDATE, one transaction",
                       1.0,
                       [] {
                         TOurTable ours;
                         TPeerTable peer;
                         ours.Insert(1);
                         peer.Insert(1);
                         // Raises each of the 1,000 floors by one, so both sums go from 6006 to
                         // 7006.
                         ours.Update();
                         peer.Update();
                         return Compare("floor sum", ours.FloorSum(), peer.FloorSum());
                       },
                       [](benchmark::State& state) {
                         TOurTable ours;
                         // Runs before the loop and so outside the timing; every iteration then
                         // updates these same rows.
                         ours.Insert(1);
                         for (auto _ : state) ours.Update();
                       },
                       [](benchmark::State& state) {
                         TPeerTable peer;
                         peer.Insert(1);
                         for (auto _ : state) peer.Update();
                       }});
  cvn::bench::AddPair({"table manager: delete 1,000 rows, 2 indexes",
                       "SQLite prepared DELETE, one transaction", 1.0,
                       [] {
                         TOurTable ours;
                         TPeerTable peer;
                         ours.Insert(1);
                         peer.Insert(1);
                         ours.Delete();
                         peer.Delete();
                         // The row count is checked too because the sum alone could miss a row
                         // left behind: id 13 has floor 0. Two empty texts joined stay empty,
                         // which is a pass.
                         return Compare("rows", ours.Table().RowCount(), 0) +
                                Compare("floor sum", ours.FloorSum(), peer.FloorSum());
                       },
                       [](benchmark::State& state) {
                         TOurTable ours;
                         int32_t first = 1;
                         for (auto _ : state) {
                           // Each Delete empties the table, so a new batch is inserted with the
                           // clock stopped.
                           state.PauseTiming();
                           ours.Insert(first);
                           first += kRows;
                           state.ResumeTiming();
                           ours.Delete();
                         }
                       },
                       [](benchmark::State& state) {
                         TPeerTable peer;
                         int32_t first = 1;
                         for (auto _ : state) {
                           state.PauseTiming();
                           peer.Insert(first);
                           first += kRows;
                           state.ResumeTiming();
                           peer.Delete();
                         }
                       }});
  return true;
}

const bool registered = RegisterPairs();

}  // namespace
