// The storage API against SQLite on one schema: a CHAR(12) key, an indexed
// VARCHAR(40), a DECIMAL, a TIMESTAMP and a VARCHAR(200). Ours stores rows
// with the row file and keys with the index file (a unique index on the key,
// a plain one on the name); SQLite has the same table with a primary key and
// an index. Both run on disk files in a private folder, with the same cache
// (32 MiB) and the same durability (no waiting for the disk, no rollback
// journal). Ours runs as the table's single owner, so SQLite runs in its
// exclusive locking mode (the rows' peer says so): it takes its file lock
// once, not around every statement. The rows:
//   bulk insert       200,000 rows into an empty table, written at the end
//   point look-ups    100,000 rows found by key, and 100,000 by name
//   range scans       1,000 runs of 2,000 rows (1 %) in key order, from
//                     random starts of a fixed seed: one iteration is all
//                     1,000, so every repetition reads the same rows
// Each look-up and scan reads every column of the rows it finds. The checks
// compare the rows both sides answer: after a bulk insert, every row read
// back in key order from the reopened files; the look-ups' rows; and the
// scans' row counts and keys.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/cvnbenchpair.h"
#include "bench/support/cvnbenchsqlite.h"
#include "engine/catalog/catalog/cvncatalogobject.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvncolumntable.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/io/cvncompress.h"
#include "engine/storage/backends/cvnosfilemgr.h"
#include "engine/storage/indexes/cvnindexfile.h"
#include "engine/storage/indexes/cvnindexnav.h"
#include "engine/storage/rows/cvnrowsetfile.h"
#include "engine/storage/rows/cvnrowsetnav.h"
#include "engine/storage/tables/cvncachebudget.h"
#include "engine/storage/tables/cvntablefiles.h"
#include "engine/storage/tables/cvntablehost.h"

namespace {

using namespace cvn;

constexpr int32_t kRows = 200000;
constexpr int32_t kScanRows = kRows / 100;
constexpr int32_t kCacheBytes = 32 * 1024 * 1024;
// SQLite keeps one cache for the table and its indexes. Ours gives the row
// file and the index file one budget of the same 32 MiB (each file may fill
// all of it): a file that needs a block when the budget is full takes the
// least recently used block of either file. So a bulk insert keeps its index
// pages, touched on every insert, and gives the room of old rows to new ones,
// and the scans keep the pages of the index they walk and give the rest to
// rows, as SQLite's cache does.
constexpr int32_t kPageSize = 8192;

// Column positions ("__RowID" first).
constexpr int32_t kCode = 1;
constexpr int32_t kName = 2;
constexpr int32_t kAmount = 3;
constexpr int32_t kStamp = 4;
constexpr int32_t kNotes = 5;

// The values of row i (0-based), the same on both sides. Keys are spread so
// that inserts do not arrive in key order.
std::string CodeOf(int32_t i) {
  const uint32_t mixed = static_cast<uint32_t>(i) * 2654435761u;
  char text[16];
  std::snprintf(text, sizeof text, "K%08X%03d", mixed, i % 1000);
  return text;
}
std::string NameOf(int32_t i) {
  return "Guest " + std::to_string(static_cast<uint32_t>(i) * 40503u % 1000003u) + "-" + std::to_string(i);
}
double AmountOf(int32_t i) { return (i % 100000) / 100.0; }
int64_t StampOf(int32_t i) { return int64_t{63800000000000} + int64_t{i} * 1000; }
std::string NotesOf(int32_t i) { return std::string(40 + i % 160, static_cast<char>('a' + i % 26)); }

// A private folder, removed at the end. The loaded tables live until the
// program exits and are never destroyed, so their folders are removed by an
// exit handler instead (RemoveAtExit).
class TFolder {
 public:
  TFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cvnbench.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~TFolder() { Remove(FPath); }
  const std::string& Path() const { return FPath; }
  void RemoveAtExit() const {
    static std::vector<std::string>* const paths = [] {
      static std::vector<std::string> list;
      std::atexit([] {
        for (const std::string& path : list) Remove(path);
      });
      return &list;
    }();
    paths->push_back(FPath);
  }

 private:
  static void Remove(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }

 private:
  std::string FPath;
};

// The table definition outside any catalog.
class TBenchTable : public TCVNCatalogObject, public TCVNColumnTable {
 public:
  TBenchTable() : TCVNCatalogObject(nullptr, nullptr), Columns(nullptr, nullptr), Indexes(nullptr, nullptr) {
    for (TCVNCatalogObjects* list :
         {static_cast<TCVNCatalogObjects*>(&Columns), static_cast<TCVNCatalogObjects*>(&Indexes)}) {
      list->SetParent(this);
      list->SetCatalogCharacterSet(csAnsi);
      list->SetTemporary(true);
    }
    AddColumn(CVN_ROWID_COLUMN_NAME, CVN_TYPE_INTEGER, 0, 0).SetHidden(true);
    AddColumn(u"Code", CVN_TYPE_CHAR, 12, CVN_SUBTYPE_FIXED);
    AddColumn(u"Name", CVN_TYPE_CHAR, 40, 0);
    TCVNColumn& amount = AddColumn(u"Amount", CVN_TYPE_DECIMAL, 12, 0);
    amount.SetScale(2);
    AddColumn(u"Stamp", CVN_TYPE_TIMESTAMP, 0, 0);
    AddColumn(u"Notes", CVN_TYPE_CHAR, 200, 0);
    Columns.UpdateColumnInfo();
    AddIndex(u"ByCode", CVN_INDEX_PRIMARY_KEY, kCode);
    AddIndex(u"ByName", CVN_INDEX_PLAIN, kName);
  }

  TCVNColumns Columns;
  TCVNIndexes Indexes;

  TCVNString GetTypeName() const override { return u"table"; }
  bool GetNameRequired() const override { return false; }
  bool IsBaseTable() const override { return true; }
  TCVNColumns* TableColumns() override { return &Columns; }
  TCVNIndexes* TableIndexes() override { return &Indexes; }
  int32_t IndexPageSize() const override { return kPageSize; }
  bool Maintenance() const override { return false; }
  TCVNConfigObject* FindConstraint(int32_t, bool) override { return nullptr; }

 private:
  TCVNColumn& AddColumn(std::u16string_view name, int32_t dataType, int32_t length, int32_t subType) {
    auto column = std::make_unique<TCVNColumn>(nullptr, nullptr);
    column->SetParent(&Columns);
    column->SetName(name);
    column->SetDataType(dataType);
    if (subType != 0) column->SetSubType(subType);
    if (length != 0) column->SetLength(length);
    TCVNColumn& added = static_cast<TCVNColumn&>(Columns.Add(std::move(column)));
    Columns.UpdateColumnInfo();
    return added;
  }
  void AddIndex(std::u16string_view name, int32_t indexType, int32_t column) {
    std::unique_ptr<TCVNConfigObject> made = Indexes.GetNewObject();
    auto& index = static_cast<TCVNIndex&>(*made);
    index.SetName(name);
    index.SetIndexType(indexType);
    std::unique_ptr<TCVNConfigObject> part = index.IndexColumns().GetNewObject();
    static_cast<TCVNIndexColumn&>(*part).SetSourceColumn(&Columns.GetColumn(column));
    index.IndexColumns().Add(std::move(part));
    static_cast<TCVNIndex&>(Indexes.Add(std::move(made))).IndexColumns().UpdateKeySize();
  }
};

// What the table files ask of the table, its session and its engine.
class TBenchHost : public TCVNTableFileHost, public TCVNRowsetHost {
 public:
  TBenchHost(TBenchTable& table, const std::string& folder)
      : FTable(table), FFolder(Utf8ToUtf16(folder)), FBudget(kCacheBytes) {
    FFiles.Initialize();
    FSignature.SetAsString(u"bench");
  }
  std::u16string TableTypeName() const override { return u"table"; }
  std::u16string TableName() const override { return u"Folios"; }
  std::u16string TableInternalName() const override { return u"Folios"; }
  uint32_t TableCheckSum() const override { return 1; }
  bool TableEncrypted() const override { return false; }
  bool TableTemporary() const override { return false; }
  bool TableTemporaryForSession() const override { return false; }
  bool TableSystemObject() const override { return false; }
  bool TableReadOnly() const override { return false; }
  void SetTableReadOnly() override {}
  TCVNTableFileSizes FileSizes(TCVNTableFileKind kind) const override {
    if (kind == TCVNTableFileKind::Indexes) return {kPageSize, kCacheBytes};
    const int32_t rowSize = (FTable.Columns.RowsetRowSize() + 7) / 8 * 8;
    if (kind == TCVNTableFileKind::Rows) return {rowSize, kCacheBytes};
    return {512, 65536};
  }
  TCVNTableCacheBudget* CacheBudget() const override { return &FBudget; }
  TCVNTableFilePlace FilePlace() const override {
    TCVNTableFilePlace place;
    place.DatabaseName = u"Bench";
    place.DatabaseDirectory = FFolder;
    return place;
  }
  bool InRepair() const override { return false; }
  bool ExclusiveLocked() const override { return true; }
  bool TransactionLocked() const override { return false; }
  TCVNFileManager& FileManager() const override { return FFiles; }
  int32_t SessionCharacterSet() const override { return csAnsi; }
  int32_t EngineCharacterSet() const override { return csAnsi; }
  const TCVNDigest& SignatureDigest() const override { return FSignature; }
  bool ValidateSignature(const TCVNDigest& digest) const override { return digest.Compare(FSignature); }
  const TCVNDigest& EncryptionPasswordDigest() const override { return FSignature; }
  std::u16string FileExtension(TCVNTableFileKind kind) const override {
    return kind == TCVNTableFileKind::Rows ? u".CVNTbl" : u".CVNIdx";
  }
  std::u16string BackupCopyExtension() const override { return u".Old"; }
  void SetEngineTimeStamp(int64_t) override {}
  TCVNCompressionManager& CompressionManager() override { return FCompression; }
  TCVNRollbackJournal* Journal() override { return nullptr; }
  void LogWarningEvent(int32_t, std::u16string_view) override {}
  void LogMessage(std::u16string_view) override {}
  void ReportVerifyStatus(std::u16string_view) override {}
  void StartProgress() override {}
  bool CheckProgressInterval(int32_t) override { return true; }
  void EndProgress() override {}
  bool CheckForChanges() override { return false; }
  void RaiseMetadataError(std::u16string_view reason) override {
    throw std::runtime_error("metadata: " + Utf16ToUtf8(reason));
  }
  void RaiseRowDeletedError() override { throw std::runtime_error("row deleted"); }
  void RaiseBackupError(std::u16string_view) override {}
  void RaiseRestoreError(std::u16string_view) override {}

  TCVNColumns& TableColumns() override { return FTable.Columns; }
  void ReadBlobStream(int32_t, int32_t, TCVNMemoryStream&, bool) override {}
  void WriteBlobStream(int32_t, int32_t&, TCVNMemoryStream&, int32_t, int32_t&) override {}
  void EvaluateColumn(TCVNExprToken*, TCVNRowValues&, TCVNValue*) override {}

 private:
  TBenchTable& FTable;
  std::u16string FFolder;
  mutable TCVNOSFileManager FFiles;
  TCVNDigest FSignature;
  TCVNCompressionManager FCompression;
  mutable TCVNTableCacheBudget FBudget;
};

// A row as both sides read it back.
struct TRow {
  std::string Code, Name, Notes;
  double Amount = 0;
  int64_t Stamp = 0;
  bool operator==(const TRow&) const = default;
};

// Our table: the row file and the index file with a navigator per index.
class TOurTable {
 public:
  TOurTable() : FHost(FTable, FFolder.Path()) {
    FRows = std::make_unique<TCVNRowsetManager>(FHost, FHost);
    FRows->CreateAndOpen();
    FIndexes = std::make_unique<TCVNIndexManager>(FHost, FTable.Indexes);
    FIndexes->CreateAndOpen();
    Attach();
  }
  ~TOurTable() {
    Detach();
    FIndexes->Close();
    FRows->Close();
  }

  void Insert(int32_t i) {
    const int32_t rowID = FRows->GetLastRowID();
    (*FValues)[0].SetAsInteger(rowID);
    (*FValues)[kCode].SetAsAnsiString(CodeOf(i));
    (*FValues)[kName].SetAsAnsiString(NameOf(i));
    (*FValues)[kAmount].SetAsDouble(AmountOf(i));
    (*FValues)[kStamp].SetAsTimeStamp(StampOf(i));
    (*FValues)[kNotes].SetAsAnsiString(NotesOf(i));
    int32_t number = 0;
    int32_t counter = 0;
    FRowNav->Insert(FRows->GetLastVersion(), *FValues, number, counter);
    FCodeKey->SetRowID(rowID);
    FNameKey->SetRowID(rowID);
    FByCode->Insert(*FCodeKey, number);
    FByName->Insert(*FNameKey, number);
    // The row complete: the table writes both files when a cache is full.
    WriteTableFilesWhenFull({FRows.get(), FIndexes.get()});
  }
  // For a table that lives until the program exits.
  void RemoveFolderAtExit() const { FFolder.RemoveAtExit(); }
  // Closes the files and opens them again, so that what is read next comes
  // from what was written.
  void Reopen() {
    Detach();
    FIndexes->Close();
    FRows->Close();
    FRows->Open();
    FIndexes->Open();
    Attach();
  }
  void Write() {
    FRows->WriteHeader(false);
    FIndexes->WriteHeader(false);
  }
  // The row with that key (by code) or name; false when none.
  bool FindByCode(const std::string& code, TRow& row) { return Find(*FByCode, kCode, code, row); }
  bool FindByName(const std::string& name, TRow& row) { return Find(*FByName, kName, name, row); }
  // Count rows in key order from the first key not below code (fewer at the
  // end); their amounts summed, and the rows kept in rows when given.
  double Scan(const std::string& code, int32_t count, std::vector<TRow>* rows = nullptr) {
    (*FValues)[kCode].SetAsAnsiString(code);
    TCVNValues search(csAnsi);
    search.Add((*FValues)[kCode]);
    bool changes = false;
    FByCode->Search(search, 0, false, changes);
    double sum = 0;
    TRow row;
    for (int32_t i = 0; i < count && !FByCode->EoF(); ++i) {
      ReadRow(FByCode->RowNumber(), row);
      sum += row.Amount;
      if (rows != nullptr) rows->push_back(row);
      FByCode->Next(changes);
    }
    return sum;
  }

 private:
  // The navigators and values over the open files.
  void Attach() {
    FRowNav = std::make_unique<TCVNRowsetNavigator>(*FRows, csAnsi);
    FByCode = std::make_unique<TCVNIndexNavigator>(*FIndexes, 0);
    FByName = std::make_unique<TCVNIndexNavigator>(*FIndexes, 1);
    FValues = std::make_unique<TCVNRowsetRowValues>(*FRows, csAnsi, false);
    FValues->SetRow(nullptr);
    FCodeKey = std::make_unique<TCVNIndexKeyValues>(csAnsi, FTable.Indexes.GetIndex(0));
    FCodeKey->Add((*FValues)[kCode]);
    FNameKey = std::make_unique<TCVNIndexKeyValues>(csAnsi, FTable.Indexes.GetIndex(1));
    FNameKey->Add((*FValues)[kName]);
  }
  void Detach() {
    FNameKey.reset();
    FCodeKey.reset();
    FValues.reset();
    FByName.reset();
    FByCode.reset();
    FRowNav.reset();
  }
  bool Find(TCVNIndexNavigator& navigator, int32_t column, const std::string& value, TRow& row) {
    (*FValues)[column].SetAsAnsiString(value);
    TCVNValues search(csAnsi);
    search.Add((*FValues)[column]);
    bool changes = false;
    if (navigator.Search(search, 0, false, changes) != 0) return false;
    ReadRow(navigator.RowNumber(), row);
    return true;
  }
  void ReadRow(int32_t number, TRow& row) {
    bool changes = false;
    FRowNav->GotoNumber(number, CVN_DIRECTION_NONE, changes);
    TCVNRowValues& values = FRowNav->RowValues();
    row.Code = values[kCode].AsAnsiString();
    row.Name = values[kName].AsAnsiString();
    row.Amount = values[kAmount].AsDouble();
    row.Stamp = values[kStamp].AsTimeStamp();
    row.Notes = values[kNotes].AsAnsiString();
  }

  TFolder FFolder;
  TBenchTable FTable;
  TBenchHost FHost;
  std::unique_ptr<TCVNRowsetManager> FRows;
  std::unique_ptr<TCVNIndexManager> FIndexes;
  std::unique_ptr<TCVNRowsetNavigator> FRowNav;
  std::unique_ptr<TCVNIndexNavigator> FByCode;
  std::unique_ptr<TCVNIndexNavigator> FByName;
  std::unique_ptr<TCVNRowsetRowValues> FValues;
  std::unique_ptr<TCVNIndexKeyValues> FCodeKey;
  std::unique_ptr<TCVNIndexKeyValues> FNameKey;
};

// SQLite's table on a file, with prepared statements.
class TPeerTable {
 public:
  TPeerTable() {
    Connect();
    Exec("PRAGMA page_size=8192");
    Exec(
        "CREATE TABLE Folios (Code CHAR(12) PRIMARY KEY, Name VARCHAR(40), Amount DECIMAL(12,2), "
        "Stamp TIMESTAMP, Notes VARCHAR(200))");
    Exec("CREATE INDEX ByName ON Folios(Name)");
    PrepareAll();
  }
  ~TPeerTable() { Disconnect(); }
  // For a table that lives until the program exits.
  void RemoveFolderAtExit() const { FFolder.RemoveAtExit(); }
  // Closes the database and opens it again, so that what is read next comes
  // from the file.
  void Reopen() {
    Disconnect();
    Connect();
    PrepareAll();
  }
  void Begin() { Exec("BEGIN"); }
  void Commit() { Exec("COMMIT"); }
  void Insert(int32_t i) {
    const std::string code = CodeOf(i), name = NameOf(i), notes = NotesOf(i);
    sqlite3_bind_text(FInsert, 1, code.data(), static_cast<int>(code.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(FInsert, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(FInsert, 3, AmountOf(i));
    sqlite3_bind_int64(FInsert, 4, StampOf(i));
    sqlite3_bind_text(FInsert, 5, notes.data(), static_cast<int>(notes.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(FInsert) != SQLITE_DONE) throw std::runtime_error("insert");
    sqlite3_reset(FInsert);
  }
  bool FindByCode(const std::string& code, TRow& row) { return Find(FByCode, code, row); }
  bool FindByName(const std::string& name, TRow& row) { return Find(FByName, name, row); }
  double Scan(const std::string& code, int32_t count, std::vector<TRow>* rows = nullptr) {
    sqlite3_bind_text(FScan, 1, code.data(), static_cast<int>(code.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(FScan, 2, count);
    double sum = 0;
    TRow row;
    while (sqlite3_step(FScan) == SQLITE_ROW) {
      Read(FScan, row);
      sum += row.Amount;
      if (rows != nullptr) rows->push_back(row);
    }
    sqlite3_reset(FScan);
    return sum;
  }

 private:
  // Opens the database file as its only user: in the exclusive locking mode
  // SQLite keeps its file lock from the first statement on.
  void Connect() {
    if (sqlite3_open((FFolder.Path() + "/bench.db").c_str(), &FDb) != SQLITE_OK)
      throw std::runtime_error("open");
    Exec("PRAGMA locking_mode=EXCLUSIVE");
    Exec("PRAGMA cache_size=-" + std::to_string(kCacheBytes / 1024));
    Exec("PRAGMA journal_mode=OFF");
    Exec("PRAGMA synchronous=OFF");
  }
  void PrepareAll() {
    FInsert = Prepare("INSERT INTO Folios VALUES (?, ?, ?, ?, ?)");
    FByCode = Prepare("SELECT Code, Name, Amount, Stamp, Notes FROM Folios WHERE Code = ?");
    FByName = Prepare("SELECT Code, Name, Amount, Stamp, Notes FROM Folios WHERE Name = ? LIMIT 1");
    FScan =
        Prepare("SELECT Code, Name, Amount, Stamp, Notes FROM Folios WHERE Code >= ? ORDER BY Code LIMIT ?");
  }
  void Disconnect() {
    for (sqlite3_stmt** statement : {&FInsert, &FByCode, &FByName, &FScan}) {
      sqlite3_finalize(*statement);
      *statement = nullptr;
    }
    sqlite3_close(FDb);
    FDb = nullptr;
  }
  void Exec(const std::string& sql) { bench::SqliteExec(FDb, sql); }
  sqlite3_stmt* Prepare(const char* sql) { return bench::SqlitePrepare(FDb, sql); }
  static std::string Text(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)))
                : std::string();
  }
  static void Read(sqlite3_stmt* statement, TRow& row) {
    row.Code = Text(statement, 0);
    row.Name = Text(statement, 1);
    row.Amount = sqlite3_column_double(statement, 2);
    row.Stamp = sqlite3_column_int64(statement, 3);
    row.Notes = Text(statement, 4);
  }
  bool Find(sqlite3_stmt* statement, const std::string& value, TRow& row) {
    sqlite3_bind_text(statement, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    const bool found = sqlite3_step(statement) == SQLITE_ROW;
    if (found) Read(statement, row);
    sqlite3_reset(statement);
    return found;
  }

  TFolder FFolder;
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FInsert = nullptr;
  sqlite3_stmt* FByCode = nullptr;
  sqlite3_stmt* FByName = nullptr;
  sqlite3_stmt* FScan = nullptr;
};

// Loaded tables for the look-up and scan rows, built once and kept until the
// program exits (their folders go then).
TOurTable& LoadedOurs() {
  static TOurTable* table = [] {
    auto* made = new TOurTable;
    made->RemoveFolderAtExit();
    for (int32_t i = 0; i < kRows; ++i) made->Insert(i);
    made->Write();
    return made;
  }();
  return *table;
}

TPeerTable& LoadedPeer() {
  static TPeerTable* table = [] {
    auto* made = new TPeerTable;
    made->RemoveFolderAtExit();
    made->Begin();
    for (int32_t i = 0; i < kRows; ++i) made->Insert(i);
    made->Commit();
    return made;
  }();
  return *table;
}

// The bulk insert as both rows time it.
void BulkInsert(TOurTable& table) {
  for (int32_t i = 0; i < kRows; ++i) table.Insert(i);
  table.Write();
}
void BulkInsert(TPeerTable& table) {
  table.Begin();
  for (int32_t i = 0; i < kRows; ++i) table.Insert(i);
  table.Commit();
}

// Every row in key order, read back from the reopened files.
template <typename TTable>
std::vector<TRow> ReadBack(TTable& table) {
  table.Reopen();
  std::vector<TRow> rows;
  table.Scan(std::string(), kRows + 1, &rows);
  return rows;
}

std::string CheckBulkInsert() {
  std::vector<TRow> ours, peer;
  {
    TOurTable table;
    BulkInsert(table);
    ours = ReadBack(table);
  }
  {
    TPeerTable table;
    BulkInsert(table);
    peer = ReadBack(table);
  }
  if (ours.size() != static_cast<size_t>(kRows) || peer.size() != static_cast<size_t>(kRows))
    return "rows read back: ours " + std::to_string(ours.size()) + ", peer " + std::to_string(peer.size());
  for (size_t i = 0; i < ours.size(); ++i)
    if (!(ours[i] == peer[i])) return "row " + std::to_string(i) + " in key order (" + ours[i].Code + ")";
  return {};
}

enum class TLookup { Code, Name };

std::string LookupValue(TLookup kind, int32_t i) { return kind == TLookup::Code ? CodeOf(i) : NameOf(i); }

template <typename TTable>
void RunLookups(benchmark::State& state, TTable& table, TLookup kind) {
  std::mt19937 random(7);
  TRow row;
  for (auto _ : state) {
    const std::string value = LookupValue(kind, static_cast<int32_t>(random() % kRows));
    const bool found = kind == TLookup::Code ? table.FindByCode(value, row) : table.FindByName(value, row);
    if (!found) state.SkipWithError("row not found");
    benchmark::DoNotOptimize(row);
  }
}

constexpr int32_t kScans = 1000;

// One iteration is the whole run of scans, from the same starts every time.
template <typename TTable>
void RunScans(benchmark::State& state, TTable& table) {
  for (auto _ : state) {
    std::mt19937 random(11);
    double sum = 0;
    for (int32_t n = 0; n < kScans; ++n)
      sum += table.Scan(CodeOf(static_cast<int32_t>(random() % kRows)), kScanRows);
    benchmark::DoNotOptimize(sum);
  }
}

std::string CheckAnswers() {
  TOurTable& ours = LoadedOurs();
  TPeerTable& peer = LoadedPeer();
  std::mt19937 random(3);
  for (int32_t n = 0; n < 200; ++n) {
    const int32_t i = static_cast<int32_t>(random() % kRows);
    TRow a, b;
    if (!ours.FindByCode(CodeOf(i), a) || !peer.FindByCode(CodeOf(i), b) || !(a == b))
      return "row " + std::to_string(i) + " by code";
    if (!ours.FindByName(NameOf(i), a) || !peer.FindByName(NameOf(i), b) || !(a == b))
      return "row " + std::to_string(i) + " by name";
    if (n < 20) {
      std::vector<TRow> a, b;
      if (ours.Scan(CodeOf(i), kScanRows, &a) != peer.Scan(CodeOf(i), kScanRows, &b) || a.size() != b.size())
        return "scan from row " + std::to_string(i);
      for (size_t k = 0; k < a.size(); ++k)
        if (a[k].Code != b[k].Code)
          return "scan from row " + std::to_string(i) + ", key " + std::to_string(k);
    }
  }
  return {};
}

const bool registered = [] {
  cvn::bench::AddPair({"Storage: bulk insert 200,000 rows", "SQLite INSERT, exclusive", 1.0, CheckBulkInsert,
                       [](benchmark::State& state) {
                         for (auto _ : state) {
                           state.PauseTiming();
                           auto table = std::make_unique<TOurTable>();
                           state.ResumeTiming();
                           BulkInsert(*table);
                           state.PauseTiming();
                           table.reset();
                           state.ResumeTiming();
                         }
                       },
                       [](benchmark::State& state) {
                         for (auto _ : state) {
                           state.PauseTiming();
                           auto table = std::make_unique<TPeerTable>();
                           state.ResumeTiming();
                           BulkInsert(*table);
                           state.PauseTiming();
                           table.reset();
                           state.ResumeTiming();
                         }
                       },
                       // A second each: five runs a side keep one disturbed run from setting the median.
                       5});
  cvn::bench::AddPair({"Storage: point look-up by key", "SQLite SELECT, exclusive", 1.0, CheckAnswers,
                       [](benchmark::State& state) { RunLookups(state, LoadedOurs(), TLookup::Code); },
                       [](benchmark::State& state) { RunLookups(state, LoadedPeer(), TLookup::Code); }});
  cvn::bench::AddPair({"Storage: point look-up by indexed name", "SQLite SELECT, exclusive", 1.0,
                       CheckAnswers,
                       [](benchmark::State& state) { RunLookups(state, LoadedOurs(), TLookup::Name); },
                       [](benchmark::State& state) { RunLookups(state, LoadedPeer(), TLookup::Name); }});
  cvn::bench::AddPair({"Storage: 1,000 range scans of 2,000 rows by key", "SQLite SELECT, exclusive", 1.0,
                       CheckAnswers, [](benchmark::State& state) { RunScans(state, LoadedOurs()); },
                       [](benchmark::State& state) { RunScans(state, LoadedPeer()); }, 3});
  return true;
}();

}  // namespace
