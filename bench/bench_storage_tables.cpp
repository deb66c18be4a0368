// The storage API against SQLite on one schema: a CHAR(12) key, an indexed
// VARCHAR(40), a DECIMAL, a TIMESTAMP and a VARCHAR(200). Ours stores rows
// with the row file and keys with the index file (a unique index on the key,
// a plain one on the name); SQLite has the same table with a primary key and
// an index. Both run on disk files in a private folder, with the same cache
// (32 MiB) and the same durability (no waiting for the disk, no rollback
// journal). The rows:
//   bulk insert       200,000 rows into an empty table, written at the end
//   point look-ups    100,000 rows found by key, and 100,000 by name
//   range scans       1,000 runs of 2,000 rows (1 %) in key order, from
//                     random starts of a fixed seed: one iteration is all
//                     1,000, so every repetition reads the same rows
// Each look-up and scan reads every column of the rows it finds.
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
#include "engine/storage/tables/cvntablehost.h"

namespace {

using namespace cvn;

constexpr int32_t kRows = 200000;
constexpr int32_t kScanRows = kRows / 100;
constexpr int32_t kCacheBytes = 32 * 1024 * 1024;
// SQLite keeps one cache for the table and its indexes; ours has one per
// file, so the same 32 MiB are split. Random keys touch every index page on
// each insert, so the index file gets room for all of it (its two indexes take
// 2,580 pages, 20.2 MiB, at 200,000 rows) with a tenth to spare: 22 MiB. The
// row file, whose rows are appended and read back one at a time, gets the
// remaining 10 MiB. With only 8 MiB for the indexes a bulk insert spent most
// of its time evicting and re-reading index pages.
constexpr int32_t kIndexCacheBytes = 22 * 1024 * 1024;
constexpr int32_t kPageSize = 8192;

// Column positions ("__RowID" first).
constexpr int32_t kCode = 1;
constexpr int32_t kName = 2;
constexpr int32_t kAmount = 3;
constexpr int32_t kStamp = 4;
constexpr int32_t kNotes = 5;

// The values of row I (0-based), the same on both sides. Keys are spread so
// that inserts do not arrive in key order.
std::string CodeOf(int32_t I) {
  const uint32_t mixed = static_cast<uint32_t>(I) * 2654435761u;
  char text[16];
  std::snprintf(text, sizeof text, "K%08X%03d", mixed, I % 1000);
  return text;
}
std::string NameOf(int32_t I) {
  return "Guest " + std::to_string(static_cast<uint32_t>(I) * 40503u % 1000003u) + "-" + std::to_string(I);
}
double AmountOf(int32_t I) { return (I % 100000) / 100.0; }
int64_t StampOf(int32_t I) { return int64_t{63800000000000} + int64_t{I} * 1000; }
std::string NotesOf(int32_t I) { return std::string(40 + I % 160, static_cast<char>('a' + I % 26)); }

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
  static void Remove(const std::string& Path) {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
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
  TCVNColumn& AddColumn(std::u16string_view Name, int32_t DataType, int32_t Length, int32_t SubType) {
    auto column = std::make_unique<TCVNColumn>(nullptr, nullptr);
    column->SetParent(&Columns);
    column->SetName(Name);
    column->SetDataType(DataType);
    if (SubType != 0) column->SetSubType(SubType);
    if (Length != 0) column->SetLength(Length);
    TCVNColumn& added = static_cast<TCVNColumn&>(Columns.Add(std::move(column)));
    Columns.UpdateColumnInfo();
    return added;
  }
  void AddIndex(std::u16string_view Name, int32_t IndexType, int32_t Column) {
    std::unique_ptr<TCVNConfigObject> made = Indexes.GetNewObject();
    auto& index = static_cast<TCVNIndex&>(*made);
    index.SetName(Name);
    index.SetIndexType(IndexType);
    std::unique_ptr<TCVNConfigObject> part = index.IndexColumns().GetNewObject();
    static_cast<TCVNIndexColumn&>(*part).SetSourceColumn(&Columns.GetColumn(Column));
    index.IndexColumns().Add(std::move(part));
    static_cast<TCVNIndex&>(Indexes.Add(std::move(made))).IndexColumns().UpdateKeySize();
  }
};

// What the table files ask of the table, its session and its engine.
class TBenchHost : public TCVNTableFileHost, public TCVNRowsetHost {
 public:
  TBenchHost(TBenchTable& Table, const std::string& Folder) : FTable(Table), FFolder(Utf8ToUtf16(Folder)) {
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
  TCVNTableFileSizes FileSizes(TCVNTableFileKind Kind) const override {
    if (Kind == TCVNTableFileKind::Indexes) return {kPageSize, kIndexCacheBytes};
    const int32_t rowSize = (FTable.Columns.RowsetRowSize() + 7) / 8 * 8;
    if (Kind == TCVNTableFileKind::Rows) return {rowSize, kCacheBytes - kIndexCacheBytes};
    return {512, 65536};
  }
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
  bool ValidateSignature(const TCVNDigest& Digest) const override { return Digest.Compare(FSignature); }
  const TCVNDigest& EncryptionPasswordDigest() const override { return FSignature; }
  std::u16string FileExtension(TCVNTableFileKind Kind) const override {
    return Kind == TCVNTableFileKind::Rows ? u".CVNTbl" : u".CVNIdx";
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
  void RaiseMetadataError(std::u16string_view Reason) override {
    throw std::runtime_error("metadata: " + Utf16ToUtf8(Reason));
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
  ~TOurTable() {
    FIndexes->Close();
    FRows->Close();
  }

  void Insert(int32_t I) {
    const int32_t rowID = FRows->GetLastRowID();
    (*FValues)[0].SetAsInteger(rowID);
    (*FValues)[kCode].SetAsAnsiString(CodeOf(I));
    (*FValues)[kName].SetAsAnsiString(NameOf(I));
    (*FValues)[kAmount].SetAsDouble(AmountOf(I));
    (*FValues)[kStamp].SetAsTimeStamp(StampOf(I));
    (*FValues)[kNotes].SetAsAnsiString(NotesOf(I));
    int32_t number = 0;
    int32_t counter = 0;
    FRowNav->Insert(FRows->GetLastVersion(), *FValues, number, counter);
    FCodeKey->SetRowID(rowID);
    FNameKey->SetRowID(rowID);
    FByCode->Insert(*FCodeKey, number);
    FByName->Insert(*FNameKey, number);
  }
  // For a table that lives until the program exits.
  void RemoveFolderAtExit() const { FFolder.RemoveAtExit(); }
  void Write() {
    FRows->WriteHeader(false);
    FIndexes->WriteHeader(false);
  }
  // The row with that key (by code) or name; false when none.
  bool FindByCode(const std::string& Code, TRow& Row) { return Find(*FByCode, kCode, Code, Row); }
  bool FindByName(const std::string& Name, TRow& Row) { return Find(*FByName, kName, Name, Row); }
  // Count rows in key order from the first key not below Code; their amounts summed.
  double Scan(const std::string& Code, int32_t Count) {
    (*FValues)[kCode].SetAsAnsiString(Code);
    TCVNValues search(csAnsi);
    search.Add((*FValues)[kCode]);
    bool changes = false;
    FByCode->Search(search, 0, false, changes);
    double sum = 0;
    TRow row;
    for (int32_t i = 0; i < Count && !FByCode->EoF(); ++i) {
      ReadRow(FByCode->RowNumber(), row);
      sum += row.Amount;
      FByCode->Next(changes);
    }
    return sum;
  }

 private:
  bool Find(TCVNIndexNavigator& Navigator, int32_t Column, const std::string& Value, TRow& Row) {
    (*FValues)[Column].SetAsAnsiString(Value);
    TCVNValues search(csAnsi);
    search.Add((*FValues)[Column]);
    bool changes = false;
    if (Navigator.Search(search, 0, false, changes) != 0) return false;
    ReadRow(Navigator.RowNumber(), Row);
    return true;
  }
  void ReadRow(int32_t Number, TRow& Row) {
    bool changes = false;
    FRowNav->GotoNumber(Number, CVN_DIRECTION_NONE, changes);
    TCVNRowValues& values = FRowNav->RowValues();
    Row.Code = values[kCode].AsAnsiString();
    Row.Name = values[kName].AsAnsiString();
    Row.Amount = values[kAmount].AsDouble();
    Row.Stamp = values[kStamp].AsTimeStamp();
    Row.Notes = values[kNotes].AsAnsiString();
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
    if (sqlite3_open((FFolder.Path() + "/bench.db").c_str(), &FDb) != SQLITE_OK)
      throw std::runtime_error("open");
    Exec("PRAGMA page_size=8192");
    Exec("PRAGMA cache_size=-" + std::to_string(kCacheBytes / 1024));
    Exec("PRAGMA journal_mode=OFF");
    Exec("PRAGMA synchronous=OFF");
    Exec(
        "CREATE TABLE Folios (Code CHAR(12) PRIMARY KEY, Name VARCHAR(40), Amount DECIMAL(12,2), "
        "Stamp TIMESTAMP, Notes VARCHAR(200))");
    Exec("CREATE INDEX ByName ON Folios(Name)");
    FInsert = Prepare("INSERT INTO Folios VALUES (?, ?, ?, ?, ?)");
    FByCode = Prepare("SELECT Code, Name, Amount, Stamp, Notes FROM Folios WHERE Code = ?");
    FByName = Prepare("SELECT Code, Name, Amount, Stamp, Notes FROM Folios WHERE Name = ? LIMIT 1");
    FScan =
        Prepare("SELECT Code, Name, Amount, Stamp, Notes FROM Folios WHERE Code >= ? ORDER BY Code LIMIT ?");
  }
  ~TPeerTable() {
    for (sqlite3_stmt* statement : {FInsert, FByCode, FByName, FScan}) sqlite3_finalize(statement);
    sqlite3_close(FDb);
  }
  // For a table that lives until the program exits.
  void RemoveFolderAtExit() const { FFolder.RemoveAtExit(); }
  void Begin() { Exec("BEGIN"); }
  void Commit() { Exec("COMMIT"); }
  void Insert(int32_t I) {
    const std::string code = CodeOf(I), name = NameOf(I), notes = NotesOf(I);
    sqlite3_bind_text(FInsert, 1, code.data(), static_cast<int>(code.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(FInsert, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(FInsert, 3, AmountOf(I));
    sqlite3_bind_int64(FInsert, 4, StampOf(I));
    sqlite3_bind_text(FInsert, 5, notes.data(), static_cast<int>(notes.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(FInsert) != SQLITE_DONE) throw std::runtime_error("insert");
    sqlite3_reset(FInsert);
  }
  bool FindByCode(const std::string& Code, TRow& Row) { return Find(FByCode, Code, Row); }
  bool FindByName(const std::string& Name, TRow& Row) { return Find(FByName, Name, Row); }
  double Scan(const std::string& Code, int32_t Count) {
    sqlite3_bind_text(FScan, 1, Code.data(), static_cast<int>(Code.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(FScan, 2, Count);
    double sum = 0;
    TRow row;
    while (sqlite3_step(FScan) == SQLITE_ROW) {
      Read(FScan, row);
      sum += row.Amount;
    }
    sqlite3_reset(FScan);
    return sum;
  }

 private:
  void Exec(const std::string& Sql) {
    if (sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(Sql);
  }
  sqlite3_stmt* Prepare(const char* Sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(FDb, Sql, -1, &statement, nullptr) != SQLITE_OK) throw std::runtime_error(Sql);
    return statement;
  }
  static std::string Text(sqlite3_stmt* Statement, int Column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(Statement, Column));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(Statement, Column)))
                : std::string();
  }
  static void Read(sqlite3_stmt* Statement, TRow& Row) {
    Row.Code = Text(Statement, 0);
    Row.Name = Text(Statement, 1);
    Row.Amount = sqlite3_column_double(Statement, 2);
    Row.Stamp = sqlite3_column_int64(Statement, 3);
    Row.Notes = Text(Statement, 4);
  }
  bool Find(sqlite3_stmt* Statement, const std::string& Value, TRow& Row) {
    sqlite3_bind_text(Statement, 1, Value.data(), static_cast<int>(Value.size()), SQLITE_TRANSIENT);
    const bool found = sqlite3_step(Statement) == SQLITE_ROW;
    if (found) Read(Statement, Row);
    sqlite3_reset(Statement);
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

enum class TLookup { Code, Name };

std::string LookupValue(TLookup Kind, int32_t I) { return Kind == TLookup::Code ? CodeOf(I) : NameOf(I); }

template <typename TTable>
void RunLookups(benchmark::State& State, TTable& Table, TLookup Kind) {
  std::mt19937 random(7);
  TRow row;
  for (auto _ : State) {
    const std::string value = LookupValue(Kind, static_cast<int32_t>(random() % kRows));
    const bool found = Kind == TLookup::Code ? Table.FindByCode(value, row) : Table.FindByName(value, row);
    if (!found) State.SkipWithError("row not found");
    benchmark::DoNotOptimize(row);
  }
}

constexpr int32_t kScans = 1000;

// One iteration is the whole run of scans, from the same starts every time.
template <typename TTable>
void RunScans(benchmark::State& State, TTable& Table) {
  for (auto _ : State) {
    std::mt19937 random(11);
    double sum = 0;
    for (int32_t n = 0; n < kScans; ++n)
      sum += Table.Scan(CodeOf(static_cast<int32_t>(random() % kRows)), kScanRows);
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
    if (n < 20 && ours.Scan(CodeOf(i), kScanRows) != peer.Scan(CodeOf(i), kScanRows))
      return "scan from row " + std::to_string(i);
  }
  return {};
}

const bool registered = [] {
  cvn::bench::AddPair({"Storage: bulk insert 200,000 rows", "SQLite INSERT", 1.0,
                       [] { return std::string(); },
                       [](benchmark::State& State) {
                         for (auto _ : State) {
                           State.PauseTiming();
                           auto table = std::make_unique<TOurTable>();
                           State.ResumeTiming();
                           for (int32_t i = 0; i < kRows; ++i) table->Insert(i);
                           table->Write();
                           State.PauseTiming();
                           table.reset();
                           State.ResumeTiming();
                         }
                       },
                       [](benchmark::State& State) {
                         for (auto _ : State) {
                           State.PauseTiming();
                           auto table = std::make_unique<TPeerTable>();
                           State.ResumeTiming();
                           table->Begin();
                           for (int32_t i = 0; i < kRows; ++i) table->Insert(i);
                           table->Commit();
                           State.PauseTiming();
                           table.reset();
                           State.ResumeTiming();
                         }
                       },
                       3});
  cvn::bench::AddPair({"Storage: point look-up by key", "SQLite SELECT", 1.0, CheckAnswers,
                       [](benchmark::State& State) { RunLookups(State, LoadedOurs(), TLookup::Code); },
                       [](benchmark::State& State) { RunLookups(State, LoadedPeer(), TLookup::Code); }});
  cvn::bench::AddPair({"Storage: point look-up by indexed name", "SQLite SELECT", 1.0, CheckAnswers,
                       [](benchmark::State& State) { RunLookups(State, LoadedOurs(), TLookup::Name); },
                       [](benchmark::State& State) { RunLookups(State, LoadedPeer(), TLookup::Name); }});
  cvn::bench::AddPair({"Storage: 1,000 range scans of 2,000 rows by key", "SQLite SELECT", 1.0, CheckAnswers,
                       [](benchmark::State& State) { RunScans(State, LoadedOurs()); },
                       [](benchmark::State& State) { RunScans(State, LoadedPeer()); }, 3});
  return true;
}();

}  // namespace
