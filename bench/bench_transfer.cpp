// EXPORT TABLE and IMPORT TABLE of a 200,000-row table through the local
// database against SQLite writing and reading the same CSV text through
// prepared statements.
//
// Guests: 200,000 rows (ID the key, Name "Guest <ID>", Rate = ID * 7,919 %
// 20,011, Nights = ID % 14). Export writes every row in key order as
// ANSI CSV (text quoted, CR LF line ends) into a file; SQLite's side steps a
// prepared SELECT in key order and writes the same bytes with stdio. Import
// reads that file into an empty table of the same shape; SQLite's side
// parses the lines and steps a prepared INSERT inside one transaction. The
// table is emptied between iterations outside the timing. SQLite runs in
// exclusive locking mode without a journal; our session keeps its tables
// open. Each side runs five repetitions: on a loaded machine both sides'
// CPU times swing by a third and more, and the median of three swung with
// them.

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/cvnbenchpair.h"
#include "bench/support/cvnbenchsqlite.h"
#include "engine/catalog/config/cvnstores.h"
#include "engine/local/database/cvnlocalddl.h"
#include "engine/local/stores/cvnstoremgr.h"
#include "tests/engine/local/database/support_database.h"
#include "tests/engine/local/support_local.h"

namespace {

using cvn::bench::SqliteExec;
using cvn::bench::SqlitePrepare;

constexpr int32_t kGuests = 200000;

// The least a store manager needs from its host here: settings built without an owner, no lock
// manager and an empty list of protected folders.
class TStoreHost : public cvn::TCVNStoreHost {
 public:
  cvn::TCVNEngineManagerSettings FSettings{nullptr};
  const cvn::TCVNEngineManagerSettings& Settings() const override { return FSettings; }
  cvn::TCVNLockManager* ConfigLockManager() override { return nullptr; }
  std::vector<std::u16string> ProtectedFolders(const cvn::TCVNStore&) const override { return {}; }
};

// The local tests' session with one local store, "Files", for the transfers.
class TSession : public cvn::test::TTestDatabaseSession {
 public:
  TSession(std::u16string configPath, std::u16string temporaryFolder, std::u16string storePath)
      : TTestDatabaseSession(std::move(configPath), std::move(temporaryFolder)) {
    FStore.SetName(u"Files");
    FStore.SetStoreType(cvn::CVN_STORE_LOCAL);
    FStore.SetPath(storePath);
  }
  // Ignores the requested name, since the session has a single store. The manager is created on
  // the first call and reused after that, while Open runs on every call. The session keeps
  // ownership, so the returned reference is good only as long as the session lives.
  cvn::TCVNStoreFileAccess& OpenTransferStore(std::u16string_view) override {
    if (!FManager) FManager = std::make_unique<cvn::TCVNLocalStoreManager>(FStore, FHost);
    FManager->Open(cvn::ltNone);
    return *FManager;
  }

 private:
  TStoreHost FHost;
  cvn::TCVNStore FStore{nullptr};
  // Declared after the host and the store it is built from, so it is destroyed before them.
  std::unique_ptr<cvn::TCVNLocalStoreManager> FManager;
};

std::string Name(int32_t id) { return "Guest " + std::to_string(id); }
// The product must fit 32 bits: 200,000 * 7,919 is 1,583,800,000, and IDs above 271,181 would
// overflow. ID 3 gives 23,757 % 20,011 = 3,746.
int32_t Rate(int32_t id) { return id * 7919 % 20011; }

class TData {
 public:
  // Fills Guests with the same rows on both sides and leaves both Copy tables empty as import
  // targets. The export check compares bytes, so the two fill loops must produce equal values.
  TData() {
    std::filesystem::create_directories(FRoot.NativePath("tmp"));
    std::filesystem::create_directories(FRoot.NativePath("files"));
    FSession = std::make_unique<TSession>(FRoot.Path("config"), FRoot.Path("tmp"), FRoot.Path("files"));
    FSession->KeepOpen = true;
    FDatabase = FSession->Manager(FSession->AddDatabase(u"Hotel", u"Hotel"));
    FDatabase->Open(cvn::ltShared);
    using cvn::CVN_TYPE_CHAR;
    using cvn::CVN_TYPE_INTEGER;
    // Both tables get one shape, so a file exported from Guests can be imported into Copy.
    for (std::u16string_view table : {u"Guests", u"Copy"}) {
      cvn::TCVNBaseTable& created = cvn::test::CreateTable(*FDatabase, table,
                                                           {{u"ID", CVN_TYPE_INTEGER},
                                                            {u"Name", CVN_TYPE_CHAR, 30},
                                                            {u"Rate", CVN_TYPE_INTEGER},
                                                            {u"Nights", CVN_TYPE_INTEGER}},
                                                           u"ID");
      created.SetMaxRowBufferSize(4 * 1024 * 1024);
      created.SetMaxIndexBufferSize(1024 * 1024);
    }
    cvn::TCVNDatabaseTableManager& manager = FDatabase->OpenVirtualTable(u"", u"Guests", false);
    // One transaction spans all the inserts, as BEGIN and COMMIT do for SQLite below.
    manager.StartTransaction();
    std::unique_ptr<cvn::TCVNRowValues> row = cvn::test::NewRow(manager);
    for (int32_t id = 1; id <= kGuests; ++id) {
      row->Clear();
      row->Value(1).SetAsInteger(id);
      const std::string name = Name(id);
      // Widening byte by byte gives correct UTF-16 only because the names are plain ASCII.
      row->Value(2).SetAsString(std::u16string(name.begin(), name.end()));
      row->Value(3).SetAsInteger(Rate(id));
      row->Value(4).SetAsInteger(id % 14);
      int32_t number = 0, version = 0, counter = 0;
      manager.InsertRow(*row, number, version, counter);
    }
    manager.Commit();
    FDatabase->CloseTableManager(manager);

    const std::string file = FFolder.Path() + "/peer.db";
    if (sqlite3_open(file.c_str(), &FPeer) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    // With the journal off SQLite cannot roll back, and with synchronous off it does not wait for
    // the disk. The database is rebuilt for each run, so neither matters here.
    SqliteExec(FPeer, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF");
    SqliteExec(FPeer,
               "CREATE TABLE Guests (ID INTEGER PRIMARY KEY, Name VARCHAR(30), Rate INTEGER, Nights INTEGER);"
               "CREATE TABLE Copy (ID INTEGER PRIMARY KEY, Name VARCHAR(30), Rate INTEGER, Nights INTEGER);");
    // Without an open transaction SQLite would commit each insert by itself.
    SqliteExec(FPeer, "BEGIN");
    sqlite3_stmt* insert = SqlitePrepare(FPeer, "INSERT INTO Guests VALUES (?, ?, ?, ?)");
    for (int32_t id = 1; id <= kGuests; ++id) {
      const std::string name = Name(id);
      sqlite3_bind_int(insert, 1, id);
      // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because name dies at the end
      // of each pass.
      sqlite3_bind_text(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, Rate(id));
      sqlite3_bind_int(insert, 4, id % 14);
      sqlite3_step(insert);
      // A statement must be reset before it can be bound and stepped again.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    SqliteExec(FPeer, "COMMIT");
    // Prepared once, after the tables exist, and reused by every export and import, so preparing
    // is not part of the timings. ID is an INTEGER PRIMARY KEY and thus the rowid, so key order
    // needs no separate sort.
    FSelect = SqlitePrepare(FPeer, "SELECT ID, Name, Rate, Nights FROM Guests ORDER BY ID");
    FInsert = SqlitePrepare(FPeer, "INSERT INTO Copy VALUES (?, ?, ?, ?)");
  }
  // Statements are finalized before the close, because sqlite3_close refuses a connection that
  // still has live ones. The database closes here while its session, a member, still exists.
  ~TData() {
    sqlite3_finalize(FSelect);
    sqlite3_finalize(FInsert);
    sqlite3_close(FPeer);
    FDatabase->Close(true);
  }

  // Gives the native path of a file in the folder that the "Files" store points to. That is how
  // OurImport(u"peer.csv") reads what PeerExport wrote to FilePath("peer.csv").
  std::string FilePath(const std::string& name) const { return FRoot.NativePath("files") + "/" + name; }
  // Binary mode keeps CR LF intact for the byte comparison. A file that cannot be opened yields an
  // empty string.
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void OurExport(const std::u16string& fileName, const std::u16string& table) {
    cvn::TCVNLocalDDLDatabase adaptor(*FDatabase);
    cvn::TCVNTableTransfer transfer;
    transfer.TableName = table;
    transfer.FileName = fileName;
    transfer.StoreName = u"Files";
    transfer.Options.Encoding = 0;
    static_cast<cvn::TCVNDDLDatabase&>(adaptor).ExportTable(transfer);
  }
  // Expects Copy to be empty: ID is the key, and every import brings the same IDs again.
  void OurImport(const std::u16string& fileName) {
    cvn::TCVNLocalDDLDatabase adaptor(*FDatabase);
    cvn::TCVNTableTransfer transfer;
    transfer.TableName = u"Copy";
    transfer.FileName = fileName;
    transfer.StoreName = u"Files";
    transfer.Options.Encoding = 0;
    static_cast<cvn::TCVNDDLDatabase&>(adaptor).ImportTable(transfer);
  }
  void OurEmptyCopy() { FDatabase->EmptyTable(u"Copy", false); }

  // Writes lines such as 3,"Guest 3",3746,3 with CR LF. Names go out without doubling quotes,
  // which is right only because Name() never produces one.
  void PeerExport(const std::string& path) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) throw std::runtime_error("fopen");
    // Rewinds the shared statement, so each export starts again at the first row.
    sqlite3_reset(FSelect);
    while (sqlite3_step(FSelect) == SQLITE_ROW) {
      std::fprintf(out, "%d,\"%s\",%d,%d\r\n", sqlite3_column_int(FSelect, 0),
                   reinterpret_cast<const char*>(sqlite3_column_text(FSelect, 1)),
                   sqlite3_column_int(FSelect, 2), sqlite3_column_int(FSelect, 3));
    }
    std::fclose(out);
  }
  // Reads the CSV the export wrote: integers bare, text quoted with doubled
  // quotes inside.
  void PeerImport(const std::string& path) {
    const std::string text = ReadAll(path);
    SqliteExec(FPeer, "BEGIN");
    size_t at = 0;
    std::string field;
    // One pass per line, with the inner loop taking one field per pass. For 3,"Guest 3",3746,3 it
    // binds 3 as an integer, Guest 3 as text, then 3746 and 3, and steps the insert once.
    while (at < text.size()) {
      // SQLite numbers its parameters from 1.
      int column = 1;
      for (;;) {
        field.clear();
        bool quoted = false;
        if (text[at] == '"') {
          quoted = true;
          ++at;
          for (;;) {
            if (text[at] == '"') {
              // Two quotes in a row stand for one quote in the text; a single one ends the field.
              if (at + 1 < text.size() && text[at + 1] == '"') {
                field += '"';
                at += 2;
                continue;
              }
              ++at;
              break;
            }
            field += text[at++];
          }
        } else {
          while (at < text.size() && text[at] != ',' && text[at] != '\r') field += text[at++];
        }
        // The quotes alone decide the type: a quoted field is bound as text even if it holds
        // digits. A bare field must be an integer, as std::stoll throws on anything that does not
        // start with one.
        if (quoted)
          sqlite3_bind_text(FInsert, column, field.data(), static_cast<int>(field.size()), SQLITE_TRANSIENT);
        else
          sqlite3_bind_int64(FInsert, column, std::stoll(field));
        ++column;
        if (at < text.size() && text[at] == ',') {
          ++at;
          continue;
        }
        // Lands on the first character of the next line, or on the end of the text after the last
        // line, which stops the outer loop.
        at += 2;  // CR LF
        break;
      }
      // Bindings survive a reset, so every line must supply all four fields to replace those of
      // the line before.
      sqlite3_step(FInsert);
      sqlite3_reset(FInsert);
    }
    SqliteExec(FPeer, "COMMIT");
  }
  void PeerEmptyCopy() { SqliteExec(FPeer, "DELETE FROM Copy"); }
  // Folds the row count, the IDs and the rates into one number. Rows 1 and 2 alone would give 2 *
  // 1,000,000,007 + (1 + 7,919) + (2 + 15,838) = 2,000,023,774. OurCopySum must keep the same
  // formula, or equal tables would compare as different.
  int64_t PeerCopySum() {
    sqlite3_stmt* sum = SqlitePrepare(FPeer, "SELECT COUNT(*), SUM(Rate + ID) FROM Copy");
    sqlite3_step(sum);
    const int64_t result = sqlite3_column_int64(sum, 0) * 1000000007LL + sqlite3_column_int64(sum, 1);
    sqlite3_finalize(sum);
    return result;
  }
  int64_t OurCopySum() {
    cvn::TCVNDatabaseTableManager& manager = FDatabase->OpenVirtualTable(u"", u"Copy", false);
    // Columns count from 1, so 1 is ID and 3 is Rate. The total does not depend on row order.
    const std::vector<int32_t> ids = cvn::test::ReadInts(manager, 1);
    const std::vector<int32_t> rates = cvn::test::ReadInts(manager, 3);
    FDatabase->CloseTableManager(manager);
    int64_t total = 0;
    for (size_t i = 0; i < ids.size(); ++i) total += ids[i] + rates[i];
    return static_cast<int64_t>(ids.size()) * 1000000007LL + total;
  }

 private:
  // Members are destroyed in reverse order, so the database goes before its session, and both go
  // before the temporary folders that hold their files.
  cvn::test::TTempFolder FRoot;
  cvn::bench::TBenchFolder FFolder;
  std::unique_ptr<TSession> FSession;
  std::unique_ptr<cvn::TCVNLocalDatabaseManager> FDatabase;
  sqlite3* FPeer = nullptr;
  sqlite3_stmt* FSelect = nullptr;
  sqlite3_stmt* FInsert = nullptr;
};

// Built on the first call and shared by both pairs. Registering the pairs does not touch it; the
// lambdas do once they run.
TData& Data() {
  static TData data;
  return data;
}

// The constant exists for its initializer, which registers the pair during static initialization.
// The first lambda is the check: it exports on both sides and returns an empty string if the files
// match, or else a message.
const bool registeredExport = cvn::bench::AddPair({
    "EXPORT TABLE 200,000 rows to CSV",
    "SQLite prepared SELECT + stdio",
    1.0,
    [] {
      Data().OurExport(u"ours.csv", u"Guests");
      Data().PeerExport(Data().FilePath("peer.csv"));
      const std::string ours = TData::ReadAll(Data().FilePath("ours.csv"));
      const std::string peer = TData::ReadAll(Data().FilePath("peer.csv"));
      if (ours == peer) return std::string();
      // If one file is a prefix of the other, at stops at the shorter length, where substr still
      // works and yields an empty piece.
      size_t at = 0;
      while (at < ours.size() && at < peer.size() && ours[at] == peer[at]) ++at;
      return "the files differ at byte " + std::to_string(at) + ": ours \"" + ours.substr(at, 40) +
             "\", peer \"" + peer.substr(at, 40) + "\"";
    },
    [](benchmark::State& state) {
      for (auto _ : state) Data().OurExport(u"ours.csv", u"Guests");
    },
    [](benchmark::State& state) {
      const std::string path = Data().FilePath("peer.csv");
      for (auto _ : state) Data().PeerExport(path);
    },
    5,
});

// The check feeds one file, written by SQLite, to both importers, so a mismatch points to an
// import and not to differing input.
const bool registeredImport = cvn::bench::AddPair({
    "IMPORT TABLE 200,000 rows from CSV",
    "SQLite CSV parse + prepared INSERT",
    1.0,
    [] {
      Data().PeerExport(Data().FilePath("peer.csv"));
      Data().OurEmptyCopy();
      Data().OurImport(u"peer.csv");
      Data().PeerEmptyCopy();
      Data().PeerImport(Data().FilePath("peer.csv"));
      const int64_t ours = Data().OurCopySum(), peer = Data().PeerCopySum();
      if (ours == peer) return std::string();
      return "the imported tables differ: " + std::to_string(ours) + " against " + std::to_string(peer);
    },
    [](benchmark::State& state) {
      // The input file is written once before the loop and stays out of the timing.
      Data().PeerExport(Data().FilePath("peer.csv"));
      for (auto _ : state) {
        state.PauseTiming();
        Data().OurEmptyCopy();
        state.ResumeTiming();
        Data().OurImport(u"peer.csv");
      }
    },
    [](benchmark::State& state) {
      const std::string path = Data().FilePath("peer.csv");
      Data().PeerExport(path);
      for (auto _ : state) {
        state.PauseTiming();
        // Rows left from the last iteration would clash with the key, so the table is emptied
        // before each import.
        Data().PeerEmptyCopy();
        state.ResumeTiming();
        Data().PeerImport(path);
      }
    },
    5,
});

}  // namespace
