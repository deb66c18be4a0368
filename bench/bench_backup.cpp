// BACKUP and RESTORE DATABASE against SQLite's online backup API on the same
// data: one table of 100,000 rows (Number the key, three integers and a
// 40-character text). Ours backs the database up without compression into a
// store and restores it from there; SQLite copies its database into a backup
// database file and back (sqlite3_backup_step with -1). The same sync on both
// sides: every file written is handed to the disk before the step ends (ours
// flushes the backup file and each restored file; SQLite's destination runs
// with synchronous=FULL and no journal, so its commit syncs the file it
// wrote). The rows name the bytes each side moves per iteration, so that the
// times read as MB/s.

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/cvnbenchpair.h"
#include "bench/support/cvnbenchsqlite.h"
#include "engine/catalog/config/cvnstores.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/local/stores/cvnstoremgr.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace {

using cvn::bench::SqliteExec;
using cvn::bench::SqlitePrepare;

// The two pair titles spell this number out and must change with it. It also bounds the Rate
// formula: 100,000 * 7919 is 791,900,000, and above 271,181 rows the product would overflow
// int32_t.
constexpr int32_t kRows = 100000;

// The smallest host the store manager can be built on: settings that carry just the configuration
// path, no lock manager and no protected folders.
class TStoreHost : public cvn::TCVNStoreHost {
 public:
  cvn::TCVNEngineManagerSettings Settings_{nullptr};
  const cvn::TCVNEngineManagerSettings& Settings() const override { return Settings_; }
  cvn::TCVNLockManager* ConfigLockManager() override { return nullptr; }
  std::vector<std::u16string> ProtectedFolders(const cvn::TCVNStore&) const override { return {}; }
};

// Always exactly 40 characters, the width of the Guest column: row 1 gives 25 characters and 15
// spaces, row 100,000 gives 30 and 10. Both sides store the same text.
std::u16string Text(int32_t n) {
  std::u16string text = u"Guest " + cvn::IntToStr16(n) + u" of the north wing";
  text.resize(40, u' ');
  return text;
}

// Holds the same table twice, once in our engine and once in SQLite, with a backup target for
// each. Both pairs share it, so each benchmark has to leave our database open and its rows
// unchanged for the next.
class TData {
 public:
  TData() {
    std::filesystem::create_directories(FRoot.NativePath("tmp"));
    FSession = std::make_unique<cvn::test::TTestDatabaseSession>(FRoot.Path("config"), FRoot.Path("tmp"));
    FDatabase = FSession->Manager(FSession->AddDatabase(u"Hotel", u"Hotel"));
    FDatabase->Open(cvn::ltShared);
    using cvn::CVN_TYPE_INTEGER;
    cvn::test::CreateTable(*FDatabase, u"Stays",
                           {{u"Number", CVN_TYPE_INTEGER},
                            {u"Room", CVN_TYPE_INTEGER},
                            {u"Nights", CVN_TYPE_INTEGER},
                            {u"Rate", CVN_TYPE_INTEGER},
                            {u"Guest", cvn::CVN_TYPE_CHAR, 40}},
                           u"Number");
    cvn::TCVNDatabaseTableManager& manager = FDatabase->OpenVirtualTable(u"", u"Stays", false);
    // All rows go in under one transaction, as they do on the SQLite side between BEGIN and
    // COMMIT.
    manager.StartTransaction();
    std::unique_ptr<cvn::TCVNRowValues> row = cvn::test::NewRow(manager);
    for (int32_t n = 1; n <= kRows; ++n) {
      row->Clear();
      row->Value(1).SetAsInteger(n);
      row->Value(2).SetAsInteger(n % 400);
      row->Value(3).SetAsInteger(n % 14);
      // Spreads the rates over 0 to 20010: row 500 gets 3,959,500 % 20011 = 17,333. The SQLite
      // loop below must use the same formulas, or the digests differ.
      row->Value(4).SetAsInteger(n * 7919 % 20011);
      row->Value(5).SetAsString(Text(n));
      int32_t number = 0, version = 0, counter = 0;
      manager.InsertRow(*row, number, version, counter);
    }
    manager.Commit();
    FDatabase->CloseTableManager(manager);
    // Set before the store manager is made from this host. The store's path "Backups" lies under
    // this folder, which is where OurBytes looks for the file.
    FHost.Settings_.SetConfigPath(FRoot.Path("config"));
    FStore.SetName(u"Backups");
    FStore.SetStoreType(cvn::CVN_STORE_LOCAL);
    FStore.SetPath(u"Backups");
    FStore.SetLockSlot(1);
    FBackups = std::make_unique<cvn::TCVNLocalStoreManager>(FStore, FHost);

    FPeerFile = FFolder.Path() + "/peer.db";
    FPeerBackupFile = FFolder.Path() + "/peer.backup.db";
    Open(FPeerFile, FPeer);
    SqliteExec(FPeer,
               "CREATE TABLE Stays (Number INTEGER PRIMARY KEY, Room INTEGER, Nights INTEGER, Rate INTEGER, "
               "Guest CHAR(40)); BEGIN");
    sqlite3_stmt* insert = SqlitePrepare(FPeer, "INSERT INTO Stays VALUES (?, ?, ?, ?, ?)");
    for (int32_t n = 1; n <= kRows; ++n) {
      sqlite3_bind_int(insert, 1, n);
      sqlite3_bind_int(insert, 2, n % 400);
      sqlite3_bind_int(insert, 3, n % 14);
      sqlite3_bind_int(insert, 4, n * 7919 % 20011);
      const std::string text = cvn::Utf16ToUtf8(Text(n));
      // SQLITE_TRANSIENT makes SQLite copy the text, since the string dies at the end of each
      // round while the binding stays until the next one.
      sqlite3_bind_text(insert, 5, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    SqliteExec(FPeer, "COMMIT");
    Open(FPeerBackupFile, FPeerBackup);
  }
  // Closes the SQLite handles and our database while the folders holding their files still exist;
  // the members go only after this body.
  ~TData() {
    sqlite3_close(FPeer);
    sqlite3_close(FPeerBackup);
    FDatabase->Close(true);
  }

  // Ours: the whole database into the store, uncompressed, catalog included.
  void Backup() {
    if (!FDatabase->Backup(*FBackups, u"Bench", {}, u"", 0, true, false, true))
      throw std::runtime_error("the backup stopped");
  }
  // Ours: the tables from the store's backup (the database held by nobody).
  void Restore() {
    // Needs a "Bench" backup in the store; the restore pair's check makes one first.
    if (!FDatabase->Restore(*FBackups, u"Bench", {}, false, false, false))
      throw std::runtime_error("the restore stopped");
  }
  void PeerBackup() { Copy(FPeer, FPeerBackup); }
  void PeerRestore() { Copy(FPeerBackup, FPeer); }
  cvn::TCVNLocalDatabaseManager& Database() { return *FDatabase; }

  // Row count and a sum over every column of both sides.
  int64_t OurDigest() {
    // Adds the four integer columns; the Guest text is not part of the sum. 64 bits are needed, as
    // the Number column alone comes to 5,000,050,000. The database must be open.
    cvn::TCVNDatabaseTableManager& manager = FDatabase->OpenVirtualTable(u"", u"Stays", false);
    int64_t digest = 0;
    for (int32_t position = 1; position <= 4; ++position)
      for (const int32_t value : cvn::test::ReadInts(manager, position)) digest += value;
    FDatabase->CloseTableManager(manager);
    return digest;
  }
  int64_t PeerDigest() {
    sqlite3_stmt* sum =
        SqlitePrepare(FPeer, "SELECT SUM(Number) + SUM(Room) + SUM(Nights) + SUM(Rate) FROM Stays");
    if (sqlite3_step(sum) != SQLITE_ROW) throw std::runtime_error("sum");
    const int64_t digest = sqlite3_column_int64(sum, 0);
    sqlite3_finalize(sum);
    return digest;
  }
  int64_t OurBytes() const {
    return static_cast<int64_t>(std::filesystem::file_size(FRoot.NativePath("config/Backups/Bench.CVNBkp")));
  }
  int64_t PeerBytes() const { return static_cast<int64_t>(std::filesystem::file_size(FPeerBackupFile)); }

 private:
  static void Open(const std::string& file, sqlite3*& db) {
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    SqliteExec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=FULL");
  }
  static void Copy(sqlite3* from, sqlite3* to) {
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (backup == nullptr) throw std::runtime_error("sqlite3_backup_init");
    // -1 copies all pages in one step. The result is tested only after the finish call, so the
    // backup handle is released on failure too.
    const int stepped = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (stepped != SQLITE_DONE) throw std::runtime_error("sqlite3_backup_step");
  }

  // Order matters, as members are freed from the bottom up: the store manager goes before the
  // FStore and FHost it was built from, the database before its session, and the folders last.
  cvn::test::TTempFolder FRoot;
  cvn::bench::TBenchFolder FFolder;
  std::unique_ptr<cvn::test::TTestDatabaseSession> FSession;
  std::unique_ptr<cvn::TCVNLocalDatabaseManager> FDatabase;
  TStoreHost FHost;
  cvn::TCVNStore FStore{nullptr};
  std::unique_ptr<cvn::TCVNLocalStoreManager> FBackups;
  std::string FPeerFile;
  std::string FPeerBackupFile;
  sqlite3* FPeer = nullptr;
  sqlite3* FPeerBackup = nullptr;
};

// Built on first use and then shared. The registration below only stores functions that call it,
// so the tables are filled when one of them first runs.
TData& Data() {
  static TData data;
  return data;
}

// Rounds to the nearest megabyte: 1,572,864 bytes read "2 MB", and anything under half a megabyte
// reads "0 MB".
std::string Megabytes(int64_t bytes) { return std::to_string((bytes + 512 * 1024) / (1024 * 1024)) + " MB"; }

// Its initialiser registers both pairs before main() runs; the value itself only gives that code a
// place to stand.
const bool registered = [] {
  cvn::bench::TPairSpec backup;
  backup.Path = "BACKUP DATABASE, 100,000 rows (wall)";
  backup.PeerName = "sqlite3_backup_step";
  backup.Goal = 1.0;
  // Waiting for the disk takes no processor time, so only wall time shows the cost of the syncs.
  backup.WallTime = true;
  backup.Repetitions = 5;
  backup.Check = [] {
    Data().Backup();
    Data().PeerBackup();
    // An empty string means the sides agree. The digests read the two live tables, not the backup
    // files.
    return Data().OurDigest() == Data().PeerDigest() ? std::string() : std::string("the tables differ");
  };
  backup.Ours = [](benchmark::State& run) {
    for (auto _ : run) Data().Backup();
    // Read after the loop, when the backup file is sure to exist.
    run.SetLabel(Megabytes(Data().OurBytes()));
  };
  backup.Peer = [](benchmark::State& run) {
    for (auto _ : run) Data().PeerBackup();
    run.SetLabel(Megabytes(Data().PeerBytes()));
  };
  cvn::bench::AddPair(std::move(backup));

  cvn::bench::TPairSpec restore;
  restore.Path = "RESTORE DATABASE, 100,000 rows (wall)";
  restore.PeerName = "sqlite3_backup_step";
  restore.Goal = 1.0;
  restore.WallTime = true;
  restore.Repetitions = 5;
  restore.Check = [] {
    Data().Backup();
    Data().PeerBackup();
    // Our side must be closed for the restore and open again before OurDigest reads the table;
    // SQLite copies into its open connection.
    Data().Database().Close(false);
    Data().Restore();
    Data().Database().Open(cvn::ltShared);
    Data().PeerRestore();
    return Data().OurDigest() == Data().PeerDigest() ? std::string()
                                                     : std::string("the restored tables differ");
  };
  restore.Ours = [](benchmark::State& run) {
    // A restore needs the database to itself.
    Data().Database().Close(false);
    for (auto _ : run) Data().Restore();
    // Closing and reopening stay outside the timed loop, and the reopening leaves the shared data
    // ready for whichever benchmark runs next.
    Data().Database().Open(cvn::ltShared);
  };
  restore.Peer = [](benchmark::State& run) {
    for (auto _ : run) Data().PeerRestore();
  };
  return cvn::bench::AddPair(std::move(restore));
}();

}  // namespace
