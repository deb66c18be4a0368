// A full scan through the local cursor against SQLite's full table scan, on
// the schema and the 200,000 rows of the storage benchmark (a CHAR(12) key,
// a VARCHAR(40) name, a DECIMAL, a TIMESTAMP and a VARCHAR(200)). Ours walks
// the row file in row order through TCVNLocalCursor (First, then Next until
// EoF, reading every column of each row with GetCurrentRow) over the storage
// tests' stand-in table manager; SQLite steps a prepared SELECT of every
// column with the database in exclusive locking mode, so that neither side
// takes a file lock per step (ours opens the table exclusively, so a move
// does not read the file headers again). Both run on disk files in a private folder with
// a 32 MiB cache. Goal: no slower than SQLite.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/support/cvnbenchpair.h"
#include "bench/support/cvnbenchsqlite.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/storage/backends/cvnosfilemgr.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "tests/engine/storage/cursors/support_cursortable.h"

namespace {

using namespace cvn;

constexpr int32_t kRows = 200000;
constexpr int32_t kCacheBytes = 32 * 1024 * 1024;

std::string CodeOf(int32_t i) {
  const uint32_t mixed = static_cast<uint32_t>(i) * 2654435761u;
  char text[16];
  std::snprintf(text, sizeof text, "K%08X%03d", mixed, i % 1000);
  return text;
}
std::string NameOf(int32_t i) {
  return "Guest " + std::to_string(static_cast<uint32_t>(i) * 40503u % 1000003u) + "-" + std::to_string(i);
}
// In cents, so that both sides sum exactly.
int64_t CentsOf(int32_t i) { return i % 100000; }
int64_t StampOf(int32_t i) { return int64_t{63800000000000} + int64_t{i} * 1000; }
std::string NotesOf(int32_t i) { return std::string(40 + i % 160, static_cast<char>('a' + i % 26)); }
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

using TFolder = bench::TBenchFolder;

// What one scan reads: the rows, the sum of the amounts in cents and the
// characters of the texts.
struct TScan {
  int64_t Rows = 0, Cents = 0, Characters = 0, Stamps = 0;
  bool operator==(const TScan&) const = default;
};

class TOurs {
 public:
  TOurs() {
    FFiles.Initialize();
    FTable = std::make_unique<test::TCursorTable>(FFiles, Wide(FFolder.Path()), csAnsi, u"Folios");
    FTable->Definition.AddColumn(u"Code", CVN_TYPE_CHAR, 12);
    FTable->Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 40);
    FTable->Definition.AddColumn(u"Amount", CVN_TYPE_DECIMAL).SetScale(2);
    FTable->Definition.AddColumn(u"Stamp", CVN_TYPE_TIMESTAMP);
    FTable->Definition.AddColumn(u"Notes", CVN_TYPE_CHAR, 200);
    FTable->RowBufferSize = kCacheBytes;
    FTable->OpenTable();
    FTable->BeginBatchUpdate();
    for (int32_t i = 0; i < kRows; ++i) {
      FTable->AddRow([&](TCVNRowValues& values) {
        values.Value(1).SetAsString(Wide(CodeOf(i)));
        values.Value(2).SetAsString(Wide(NameOf(i)));
        values.Value(3).SetAsCurrency(CentsOf(i) * 100);
        values.Value(4).SetAsTimeStamp(StampOf(i));
        values.Value(5).SetAsString(Wide(NotesOf(i)));
      });
    }
    FTable->EndBatchUpdate();
    // Opened exclusively, as SQLite's database is locked: no other session
    // can change the table, so a move need not read the file headers again.
    FTable->CounterReadsHeaders = false;
    FTable->Exclusive = true;
    FCursor = std::make_unique<TCVNLocalCursor>(*FTable, u"Folios", true, false);
    FCursor->MapDefaultTableColumns();
    FRow = FCursor->CreateRow(false);
  }
  TScan Scan() {
    TScan scan;
    FCursor->First();
    while (FCursor->RowNumber() != 0) {
      FCursor->GetCurrentRow(*FRow, false);
      TCVNCursorRowValues& values = FRow->Values();
      ++scan.Rows;
      scan.Characters +=
          static_cast<int64_t>(values.Value(1).AsString().size() + values.Value(2).AsString().size() +
                               values.Value(5).AsString().size());
      scan.Cents += values.Value(3).AsCurrency() / 100;
      scan.Stamps += values.Value(4).AsTimeStamp() - int64_t{63800000000000};
      const int32_t before = FCursor->RowNumber();
      FCursor->Next();
      if (FCursor->EoF() && FCursor->RowNumber() == before) break;
    }
    return scan;
  }

 private:
  TFolder FFolder;
  TCVNOSFileManager FFiles;
  std::unique_ptr<test::TCursorTable> FTable;
  std::unique_ptr<TCVNLocalCursor> FCursor;
  std::unique_ptr<TCVNCursorRow> FRow;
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
    Exec(
        "CREATE TABLE Folios (Code CHAR(12) PRIMARY KEY, Name VARCHAR(40), Amount DECIMAL(12,2), "
        "Stamp TIMESTAMP, Notes VARCHAR(200))");
    Exec("BEGIN");
    sqlite3_stmt* insert = Prepare("INSERT INTO Folios VALUES (?, ?, ?, ?, ?)");
    for (int32_t i = 0; i < kRows; ++i) {
      const std::string code = CodeOf(i), name = NameOf(i), notes = NotesOf(i);
      sqlite3_bind_text(insert, 1, code.data(), static_cast<int>(code.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 3, static_cast<double>(CentsOf(i)) / 100.0);
      sqlite3_bind_int64(insert, 4, StampOf(i));
      sqlite3_bind_text(insert, 5, notes.data(), static_cast<int>(notes.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
    FScan = Prepare("SELECT Code, Name, Amount, Stamp, Notes FROM Folios");
  }
  ~TPeer() {
    sqlite3_finalize(FScan);
    sqlite3_close(FDb);
  }
  TScan Scan() {
    TScan scan;
    while (sqlite3_step(FScan) == SQLITE_ROW) {
      ++scan.Rows;
      for (int column : {0, 1, 4}) {
        (void)sqlite3_column_text(FScan, column);
        scan.Characters += sqlite3_column_bytes(FScan, column);
      }
      scan.Cents += std::llround(sqlite3_column_double(FScan, 2) * 100.0);
      scan.Stamps += sqlite3_column_int64(FScan, 3) - int64_t{63800000000000};
    }
    sqlite3_reset(FScan);
    return scan;
  }

 private:
  void Exec(const std::string& sql) { bench::SqliteExec(FDb, sql); }
  sqlite3_stmt* Prepare(const char* sql) { return bench::SqlitePrepare(FDb, sql); }

  TFolder FFolder;
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FScan = nullptr;
};

// Built once; destroyed at exit, which removes their files.
TOurs& Ours() {
  static TOurs table;
  return table;
}
TPeer& Peer() {
  static TPeer table;
  return table;
}

const bool registered =
    cvn::bench::AddPair({"Storage: full cursor scan of 200,000 rows", "SQLite SELECT (exclusive)", 1.0,
                         [] {
                           const TScan ours = Ours().Scan();
                           const TScan peer = Peer().Scan();
                           if (ours.Rows != kRows) return "ours read " + std::to_string(ours.Rows) + " rows";
                           if (!(ours == peer)) return std::string("the scans read different values");
                           return std::string();
                         },
                         [](benchmark::State& state) {
                           for (auto _ : state) benchmark::DoNotOptimize(Ours().Scan());
                         },
                         [](benchmark::State& state) {
                           for (auto _ : state) benchmark::DoNotOptimize(Peer().Scan());
                         },
                         5});

}  // namespace
