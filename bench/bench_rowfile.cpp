// The row file side by side with SQLite doing the same work, both in memory:
// storing 10,000 rows (an ID and a name of up to 20 characters) and writing
// them once, and a forward walk over those rows that reads every name. SQLite
// keeps the rows in a rowid table of a UTF-16 database, filled in one
// transaction through a prepared INSERT and walked with a prepared SELECT;
// ours inserts through one navigator and one set of row values, kept for the
// whole fill as the prepared statement is. The check compares every name
// stored, in row order.
// Goal: a plain file of fixed-width rows is no slower than SQLite's B-tree.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/cvnbenchpair.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/storage/backends/cvnmemfilemgr.h"
#include "tests/engine/storage/rows/support_rowtable.h"

namespace {

constexpr int32_t kRows = 10000;

std::u16string NameOf(int32_t row) { return u"Guest " + cvn::IntToStr16(int64_t{row} * 7919 % 100000); }

// Our table of "__RowID" and Name VARCHAR(20) in memory files.
class TOurTable {
 public:
  TOurTable() {
    FFiles.Initialize();
    FTable = std::make_unique<cvn::test::TRowTable>(FFiles, u"");
    FTable->Definition.AddColumn(u"Name", cvn::CVN_TYPE_CHAR, 20);
    FTable->RowBufferSize = 4 << 20;
    FTable->OpenRows();
  }
  cvn::test::TRowTable& Table() { return *FTable; }

  // Inserts through one navigator and one set of row values, as SQLite's
  // side reuses one prepared statement.
  void Fill() {
    cvn::TCVNRowsetManager& rows = FTable->Rows();
    cvn::TCVNRowsetNavigator writer(rows, 1);
    cvn::TCVNRowsetRowValues values(rows, 1, true);
    for (int32_t row = 1; row <= kRows; ++row) {
      values.Clear();
      values.Value(0).SetAsInteger(rows.GetLastRowID());
      values.Value(1).SetAsString(NameOf(row));
      int32_t number = 0;
      int32_t updateCounter = 0;
      writer.Insert(rows.GetLastVersion(), values, number, updateCounter);
    }
    FTable->WriteRows();
  }
  // The characters of every name, walking forward; the names kept in names when given.
  int64_t Walk(std::vector<std::u16string>* names = nullptr) {
    cvn::TCVNRowsetNavigator navigator(FTable->Rows(), 1);
    bool changes = false;
    int64_t characters = 0;
    for (bool more = navigator.First(changes); more; more = navigator.Next(changes)) {
      const std::u16string name = navigator.RowValues().Value(1).AsString();
      characters += static_cast<int64_t>(name.size());
      if (names != nullptr) names->push_back(name);
    }
    return characters;
  }

 private:
  cvn::TCVNMemoryFileManager FFiles;
  std::unique_ptr<cvn::test::TRowTable> FTable;
};

class TPeerTable {
 public:
  TPeerTable() {
    sqlite3_open(":memory:", &FHandle);
    // Text stays UTF-16 as ours does, so that neither side converts it.
    sqlite3_exec(FHandle, "PRAGMA encoding = 'UTF-16le'", nullptr, nullptr, nullptr);
    sqlite3_exec(FHandle, "CREATE TABLE guests (id INTEGER PRIMARY KEY, name VARCHAR(20))", nullptr, nullptr,
                 nullptr);
  }
  ~TPeerTable() { sqlite3_close(FHandle); }
  TPeerTable(const TPeerTable&) = delete;
  TPeerTable& operator=(const TPeerTable&) = delete;

  void Fill() {
    sqlite3_exec(FHandle, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(FHandle, "INSERT INTO guests (id, name) VALUES (?, ?)", -1, &insert, nullptr);
    for (int32_t row = 1; row <= kRows; ++row) {
      const std::u16string name = NameOf(row);
      sqlite3_bind_int(insert, 1, row);
      sqlite3_bind_text16(insert, 2, name.data(), static_cast<int>(name.size() * 2), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(FHandle, "COMMIT", nullptr, nullptr, nullptr);
  }
  int64_t Walk(std::vector<std::u16string>* names = nullptr) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(FHandle, "SELECT name FROM guests", -1, &select, nullptr);
    int64_t characters = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(select, 0));
      const int32_t length = sqlite3_column_bytes16(select, 0) / 2;
      characters += length;
      if (names != nullptr) names->emplace_back(text, static_cast<size_t>(length));
    }
    sqlite3_finalize(select);
    return characters;
  }

 private:
  sqlite3* FHandle = nullptr;
};

std::string Compare(int64_t ours, int64_t peer) {
  return ours == peer ? std::string() : "ours " + std::to_string(ours) + ", peer " + std::to_string(peer);
}

bool RegisterPairs() {
  cvn::bench::AddPair({"row file: store 10,000 rows", "SQLite INSERT, one transaction", 1.0,
                       [] {
                         TOurTable ours;
                         ours.Fill();
                         TPeerTable peer;
                         peer.Fill();
                         std::vector<std::u16string> ourNames, peerNames;
                         ours.Walk(&ourNames);
                         peer.Walk(&peerNames);
                         if (ourNames != peerNames) return std::string("the rows stored differ");
                         return Compare(ours.Table().Rows().RowCount(), kRows) +
                                Compare(static_cast<int64_t>(ourNames.size()), kRows);
                       },
                       [](benchmark::State& state) {
                         for (auto _ : state) {
                           TOurTable ours;
                           ours.Fill();
                           benchmark::DoNotOptimize(ours.Table().Rows().RowCount());
                         }
                       },
                       [](benchmark::State& state) {
                         for (auto _ : state) {
                           TPeerTable peer;
                           peer.Fill();
                         }
                       }});
  cvn::bench::AddPair({"row file: forward walk over 10,000 rows", "SQLite SELECT over a rowid table", 1.0,
                       [] {
                         TOurTable ours;
                         ours.Fill();
                         TPeerTable peer;
                         peer.Fill();
                         return Compare(ours.Walk(), peer.Walk());
                       },
                       [](benchmark::State& state) {
                         TOurTable ours;
                         ours.Fill();
                         for (auto _ : state) benchmark::DoNotOptimize(ours.Walk());
                       },
                       [](benchmark::State& state) {
                         TPeerTable peer;
                         peer.Fill();
                         for (auto _ : state) benchmark::DoNotOptimize(peer.Walk());
                       }});
  return true;
}

const bool registered = RegisterPairs();

}  // namespace
