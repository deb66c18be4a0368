// Durable commits side by side with SQLite, on disk files in a private
// folder, timed by the wall clock (the work is mostly waiting for the disk):
// each iteration inserts 100 rows (a CHAR(12) key with a unique index, a
// VARCHAR(40) name and a FLOAT amount) and commits them so that they survive
// a crash of the machine. Ours writes the row and index files in one cycle of
// the rollback journal, waiting for the disk; SQLite runs in its rollback
// journal mode with synchronous=FULL (the row with the goal), and in its WAL
// mode with synchronous=FULL for comparison. The check reads both sides' rows
// back after a few commits and compares them, and prints the waits for the
// disk per commit of each side.
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/cvnbenchpair.h"
#include "bench/support/cvnbenchsqlite.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/storage/backends/cvnosfilemgr.h"
#include "engine/storage/rows/cvnrowsetnav.h"
#include "tests/engine/storage/rows/support_rowtable.h"
#include "tests/engine/storage/support_storage.h"

namespace {

using namespace cvn;

constexpr int32_t kRowsPerCommit = 100;

std::string CodeOf(int32_t row) {
  std::string code = std::to_string(int64_t{row} * 7919 % 1000003);
  return "F" + std::string(11 - code.size(), '0') + code;
}
std::string NameOf(int32_t row) { return "Guest " + std::to_string(row); }
double AmountOf(int32_t row) { return row * 1.25; }

// A row as both sides read it back.
struct TRow {
  std::string Code, Name;
  double Amount = 0;
  bool operator==(const TRow&) const = default;
};

// ---- SQLite's waits for the disk ------------------------------------------------------
// A VFS over the default one that counts the xSync calls of its files.
int64_t PeerSyncs = 0;
sqlite3_vfs* BaseVfs = nullptr;
sqlite3_vfs CountingVfs;
sqlite3_io_methods CountingMethods;

struct TCountingFile {
  sqlite3_file Base;  // methods: CountingMethods
  sqlite3_file* Real;
};

sqlite3_file* RealOf(sqlite3_file* file) { return reinterpret_cast<TCountingFile*>(file)->Real; }

int CountingOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  auto* counting = reinterpret_cast<TCountingFile*>(file);
  counting->Real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(TCountingFile));
  const int result = BaseVfs->xOpen(BaseVfs, name, counting->Real, flags, outFlags);
  counting->Base.pMethods =
      result == SQLITE_OK && counting->Real->pMethods != nullptr ? &CountingMethods : nullptr;
  return result;
}

void InstallCountingVfs() {
  if (BaseVfs != nullptr) return;
  BaseVfs = sqlite3_vfs_find(nullptr);
  CountingVfs = *BaseVfs;
  CountingVfs.zName = "cvncounting";
  CountingVfs.szOsFile = static_cast<int>(sizeof(TCountingFile)) + BaseVfs->szOsFile;
  CountingVfs.xOpen = CountingOpen;
  CountingMethods.iVersion = 3;
  CountingMethods.xClose = [](sqlite3_file* f) {
    sqlite3_file* real = RealOf(f);
    return real->pMethods->xClose(real);
  };
  CountingMethods.xRead = [](sqlite3_file* f, void* data, int count, sqlite3_int64 offset) {
    return RealOf(f)->pMethods->xRead(RealOf(f), data, count, offset);
  };
  CountingMethods.xWrite = [](sqlite3_file* f, const void* data, int count, sqlite3_int64 offset) {
    return RealOf(f)->pMethods->xWrite(RealOf(f), data, count, offset);
  };
  CountingMethods.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
    return RealOf(f)->pMethods->xTruncate(RealOf(f), size);
  };
  CountingMethods.xSync = [](sqlite3_file* f, int flags) {
    ++PeerSyncs;
    return RealOf(f)->pMethods->xSync(RealOf(f), flags);
  };
  CountingMethods.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
    return RealOf(f)->pMethods->xFileSize(RealOf(f), size);
  };
  CountingMethods.xLock = [](sqlite3_file* f, int lock) {
    return RealOf(f)->pMethods->xLock(RealOf(f), lock);
  };
  CountingMethods.xUnlock = [](sqlite3_file* f, int lock) {
    return RealOf(f)->pMethods->xUnlock(RealOf(f), lock);
  };
  CountingMethods.xCheckReservedLock = [](sqlite3_file* f, int* out) {
    return RealOf(f)->pMethods->xCheckReservedLock(RealOf(f), out);
  };
  CountingMethods.xFileControl = [](sqlite3_file* f, int op, void* arg) {
    return RealOf(f)->pMethods->xFileControl(RealOf(f), op, arg);
  };
  CountingMethods.xSectorSize = [](sqlite3_file* f) { return RealOf(f)->pMethods->xSectorSize(RealOf(f)); };
  CountingMethods.xDeviceCharacteristics = [](sqlite3_file* f) {
    return RealOf(f)->pMethods->xDeviceCharacteristics(RealOf(f));
  };
  CountingMethods.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return RealOf(f)->pMethods->xShmMap(RealOf(f), page, size, extend, out);
  };
  CountingMethods.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
    return RealOf(f)->pMethods->xShmLock(RealOf(f), offset, n, flags);
  };
  CountingMethods.xShmBarrier = [](sqlite3_file* f) { RealOf(f)->pMethods->xShmBarrier(RealOf(f)); };
  CountingMethods.xShmUnmap = [](sqlite3_file* f, int deleteFlag) {
    return RealOf(f)->pMethods->xShmUnmap(RealOf(f), deleteFlag);
  };
  CountingMethods.xFetch = [](sqlite3_file* f, sqlite3_int64 offset, int count, void** out) {
    return RealOf(f)->pMethods->xFetch(RealOf(f), offset, count, out);
  };
  CountingMethods.xUnfetch = [](sqlite3_file* f, sqlite3_int64 offset, void* data) {
    return RealOf(f)->pMethods->xUnfetch(RealOf(f), offset, data);
  };
  sqlite3_vfs_register(&CountingVfs, 0);
}

// ---- The two sides ----------------------------------------------------------------------

// Our table: row file and index file (the BLOB file stays untouched) under the
// database's rollback journal, on plain operating-system files that count
// their waits for the disk.
class TOurTable {
 public:
  TOurTable() {
    FFiles.Initialize();
    FTable = std::make_unique<test::TRowTable>(FFiles, FFolder.Path(), csAnsi);
    FTable->Definition.AddColumn(u"Code", CVN_TYPE_CHAR, 12);
    FTable->Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 40);
    FTable->Definition.AddColumn(u"Amount", CVN_TYPE_FLOAT);
    FTable->Definition.AddIndex(u"ByCode", 3, {u"Code"});
    FTable->WithIndexes = true;
    FTable->Published = false;
    FTable->OpenRows();
  }
  ~TOurTable() { FTable->CloseRows(); }

  // Inserts the next 100 rows and commits them durably.
  void CommitBatch() {
    for (int32_t i = 0; i < kRowsPerCommit; ++i) {
      const int32_t row = ++FRows;
      FTable->InsertRow([row](TCVNRowValues& values) {
        values.Value(1).SetAsString(Utf8ToUtf16(CodeOf(row)));
        values.Value(2).SetAsString(Utf8ToUtf16(NameOf(row)));
        values.Value(3).SetAsDouble(AmountOf(row));
      });
    }
    FTable->WriteRows(true);
  }
  std::vector<TRow> ReadBack() {
    std::vector<TRow> rows;
    TCVNRowsetNavigator navigator(FTable->Rows(), csAnsi);
    bool changes = false;
    for (bool more = navigator.First(changes); more; more = navigator.Next(changes)) {
      TCVNRowValues& values = navigator.RowValues();
      rows.push_back({Utf16ToUtf8(values.Value(1).AsString()), Utf16ToUtf8(values.Value(2).AsString()),
                      values.Value(3).AsDouble()});
    }
    return rows;
  }
  int64_t Syncs() const { return FFiles.Syncs(u""); }

 private:
  test::TTempFolder FFolder;
  test::TSyncCountingOSFileManager<TCVNOSFile> FFiles;
  std::unique_ptr<test::TRowTable> FTable;
  int32_t FRows = 0;
};

class TPeerTable {
 public:
  explicit TPeerTable(bool wal) {
    InstallCountingVfs();
    if (sqlite3_open_v2(FFolder.NativePath("bench.db").c_str(), &FDb,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "cvncounting") != SQLITE_OK)
      throw std::runtime_error("open");
    Exec(wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    Exec("PRAGMA synchronous=FULL");
    Exec("CREATE TABLE Folios (Code CHAR(12) PRIMARY KEY, Name VARCHAR(40), Amount FLOAT)");
    if (sqlite3_prepare_v2(FDb, "INSERT INTO Folios VALUES (?, ?, ?)", -1, &FInsert, nullptr) != SQLITE_OK)
      throw std::runtime_error("prepare");
  }
  ~TPeerTable() {
    sqlite3_finalize(FInsert);
    sqlite3_close(FDb);
  }

  void CommitBatch() {
    Exec("BEGIN");
    for (int32_t i = 0; i < kRowsPerCommit; ++i) {
      const int32_t row = ++FRows;
      const std::string code = CodeOf(row), name = NameOf(row);
      sqlite3_bind_text(FInsert, 1, code.data(), static_cast<int>(code.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(FInsert, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(FInsert, 3, AmountOf(row));
      if (sqlite3_step(FInsert) != SQLITE_DONE) throw std::runtime_error("insert");
      sqlite3_reset(FInsert);
    }
    Exec("COMMIT");
  }
  std::vector<TRow> ReadBack() {
    std::vector<TRow> rows;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(FDb, "SELECT Code, Name, Amount FROM Folios ORDER BY rowid", -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) {
      auto text = [&](int column) {
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, column)),
                           static_cast<size_t>(sqlite3_column_bytes(select, column)));
      };
      rows.push_back({text(0), text(1), sqlite3_column_double(select, 2)});
    }
    sqlite3_finalize(select);
    return rows;
  }

 private:
  void Exec(const char* sql) { bench::SqliteExec(FDb, sql); }

  test::TTempFolder FFolder;
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FInsert = nullptr;
  int32_t FRows = 0;
};

// Both sides commit a few batches and read their rows back; the waits for
// the disk per commit go to standard error.
std::string CheckSide(bool wal) {
  constexpr int32_t kCommits = 5;
  TOurTable ours;
  TPeerTable peer(wal);
  const int64_t oursBefore = ours.Syncs();
  PeerSyncs = 0;
  for (int32_t i = 0; i < kCommits; ++i) {
    ours.CommitBatch();
    peer.CommitBatch();
  }
  std::fprintf(stderr, "durable commit (%s): waits for the disk per commit: ours %.1f, SQLite %.1f\n",
               wal ? "WAL" : "rollback journal", static_cast<double>(ours.Syncs() - oursBefore) / kCommits,
               static_cast<double>(PeerSyncs) / kCommits);
  const std::vector<TRow> ourRows = ours.ReadBack();
  const std::vector<TRow> peerRows = peer.ReadBack();
  if (ourRows.size() != static_cast<size_t>(kCommits * kRowsPerCommit))
    return "ours holds " + std::to_string(ourRows.size()) + " rows";
  if (ourRows != peerRows) return "the rows read back differ";
  return "";
}

void RegisterSide(bool wal) {
  cvn::bench::TPairSpec spec;
  spec.Path = wal ? "Storage: durable 100-row commit vs WAL (wall time)"
                  : "Storage: durable 100-row commit (wall time)";
  spec.PeerName = wal ? "SQLite WAL, FULL" : "SQLite rollback, FULL";
  spec.Goal = wal ? 0 : 1.0;
  spec.Check = [wal] { return CheckSide(wal); };
  spec.Ours = [](benchmark::State& state) {
    TOurTable ours;
    for (auto _ : state) ours.CommitBatch();
  };
  spec.Peer = [wal](benchmark::State& state) {
    TPeerTable peer(wal);
    for (auto _ : state) peer.CommitBatch();
  };
  spec.WallTime = true;
  cvn::bench::AddPair(std::move(spec));
}

const bool registered = [] {
  RegisterSide(false);
  RegisterSide(true);
  return true;
}();

}  // namespace
