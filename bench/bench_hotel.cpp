// The hotel workload through SQL, side by side with SQLite: the engine is
// reached only as a client reaches it in-process (an engine, a local session
// logged in, an open database, prepared statements with parameters), SQLite
// through prepared statements with bound parameters. Both hold the same
// hotel: Rooms (400), Guests (20,000) and Reservations (100,000, with
// indexes on Arrival and GuestID), texts, dates and amounts; both run
// single-threaded with comparable caches, collation 0 against BINARY. Our
// side has each table's row and index buffers and a 1 MiB block cache per
// file; SQLite's page cache is set to their sum ("equal cache bytes"), and
// for each read row also to as many rows of each table and index as ours
// hold ("equal cache rows": our rows take about twice SQLite's bytes), worked
// out from both sides' files once the hotel is loaded. A client of either
// side reads every cell in its own type, text cells as UTF-16 text (our
// engine's text, and SQLite's sqlite3_column_text16). SQLite runs in exclusive locking
// mode; our engine owns its files the same way (buffered file I/O, whose
// locks stay in the process; CVN_HOTEL_SHARED_FILES=1 in the environment runs
// it on files shared with other processes instead) and its session keeps its
// tables open. Each row's check runs the row's work once on both sides and
// compares the answers, or the table it wrote, before anything is timed.
//
// Writes run in two durability settings: without waiting for the disk (our
// COMMIT NO FLUSH and a session that does not flush; SQLite synchronous=OFF)
// and waiting for it (our flushing session and COMMIT; SQLite's rollback
// journal with synchronous=FULL, and its WAL with synchronous=FULL as a row
// without goal). Every side of every row also reports operations per second,
// the median and 99th percentile of one operation, the bytes it wrote
// (/proc/self/io), its waits for the disk (fdatasync and fsync calls, counted
// here for both sides) and how far its resident memory rose; the side table
// follows the ratio table on standard error.
//
// The concurrency rows run 8 threads with a session (a SQLite connection in
// WAL mode with a busy timeout) each, on a table each or all on one table,
// without waiting for the disk, against our engine doing the same work on
// one thread and against SQLite.
//
// Before the checks, a child process loads 1,000,000 rows and fails the
// program when its peak resident memory rose past the table's configured
// caches plus 64 MiB.

#include <dlfcn.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bench/support/cvnbenchdata.h"
#include "bench/support/cvnbenchhotel.h"
#include "bench/support/cvnbenchpair.h"
#include "bench/support/cvnbenchsqlite.h"
#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/engine/cvnenginemgr.h"
#include "engine/local/session/cvnlocaldbdriver.h"
#include "engine/local/session/cvnlocalsession.h"
#include "engine/storage/cursors/cvncursorcolumns.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/cursors/cvnlocalcursor.h"

// ---- Waits for the disk and bytes written ----------------------------------------------
// Both sides wait for the disk through fdatasync or fsync and write through
// pwrite, pwrite64, pwritev or write (ours through its operating-system files, SQLite
// through its unix VFS); the program's own definitions count the calls and
// the bytes of every thread and pass them on. The bytes are those handed to
// the system: the system's own count (write_bytes of /proc/self/io) takes a
// page once while it waits in the page cache, so a file written again
// before the system wrote it out counted nothing.
namespace {
std::atomic<int64_t> DiskWaits{0};
std::atomic<int64_t> BytesWritten{0};

ssize_t CountWritten(ssize_t put) {
  if (put > 0) BytesWritten.fetch_add(put, std::memory_order_relaxed);
  return put;
}

template <typename TFunction>
TFunction NextSymbol(const char* name) {
  return reinterpret_cast<TFunction>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" int fdatasync(int fd) {
  static const auto next = NextSymbol<int (*)(int)>("fdatasync");
  DiskWaits.fetch_add(1, std::memory_order_relaxed);
  return next(fd);
}

extern "C" int fsync(int fd) {
  static const auto next = NextSymbol<int (*)(int)>("fsync");
  DiskWaits.fetch_add(1, std::memory_order_relaxed);
  return next(fd);
}

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  static const auto next = NextSymbol<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  return CountWritten(next(fd, buffer, count, offset));
}

extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
  static const auto next = NextSymbol<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  return CountWritten(next(fd, buffer, count, offset));
}

// A run of cached blocks goes as one write gathered from the blocks.
extern "C" ssize_t pwritev(int fd, const struct iovec* vectors, int count, off_t offset) {
  static const auto next = NextSymbol<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev");
  return CountWritten(next(fd, vectors, count, offset));
}

extern "C" ssize_t pwritev64(int fd, const struct iovec* vectors, int count, off64_t offset) {
  static const auto next = NextSymbol<ssize_t (*)(int, const struct iovec*, int, off64_t)>("pwritev64");
  return CountWritten(next(fd, vectors, count, offset));
}

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  static const auto next = NextSymbol<ssize_t (*)(int, const void*, size_t)>("write");
  return CountWritten(next(fd, buffer, count));
}

namespace {

using cvn::bench::SqliteExec;
using Clock = std::chrono::steady_clock;

constexpr int32_t kRooms = cvn::bench::kHotelRooms;
constexpr int32_t kGuests = cvn::bench::kHotelGuests;
constexpr int32_t kReservations = cvn::bench::kHotelReservations;
using cvn::bench::kArrivalDays;

// ---- Process figures ----------------------------------------------------------------------

int64_t WrittenBytes() { return BytesWritten.load(); }

// A line of /proc/self/status in KiB ("VmRSS:", "VmHWM:").
int64_t StatusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(key);
  while (std::getline(status, line))
    if (line.compare(0, length, key) == 0) return std::atoll(line.c_str() + length);
  return 0;
}

// Starts the peak resident memory (VmHWM, which getrusage's ru_maxrss
// follows) again from the present resident size, once the heap has given
// its free pages back (else earlier rows' freed memory would hide a rise).
void ResetPeakMemory() {
  malloc_trim(0);
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

int64_t MaxRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// ---- Values both sides take and give, and the hotel's rows ----------------------------------
// (bench/support/cvnbenchhotel.h: an amount in cents is DECIMAL(10,2) on our
// side and INTEGER cents in SQLite; a date is DATE on ours and ISO text in SQLite.)

using cvn::bench::ArrivalOf;
using cvn::bench::GuestRow;
using cvn::bench::IsoDate;
using cvn::bench::kFirstArrival;
using cvn::bench::OurCell;
using cvn::bench::ReadOurValue;
using cvn::bench::ReservationRow;
using cvn::bench::RoomRow;
using cvn::bench::TCents;
using cvn::bench::TDay;
using cvn::bench::TParam;
using cvn::bench::TParams;
// A result: every cell of every row as text, row after row.
using TAnswer = std::vector<std::string>;

// ---- Cache sizes ------------------------------------------------------------------------------

// Row and index buffers of each table (bytes); SQLite's page cache gets their sum.
struct TBuffers {
  int32_t Rows = 0, Indexes = 0;
};
constexpr TBuffers kRoomBuffers{262144, 262144};
constexpr TBuffers kGuestBuffers{1048576, 1048576};
constexpr TBuffers kReservationBuffers{4194304, 4194304};
// The block cache of each file (row file and index file) of our tables.
constexpr int32_t kFileCacheMiB = 1;
constexpr int64_t kTableFileCaches = 2 * int64_t{kFileCacheMiB} * 1048576;
// Every table of a fixture but Rooms and Guests has the reservations' shape and buffers.
int64_t CacheBytes(int32_t reservationTables) {
  return int64_t{kRoomBuffers.Rows} + kRoomBuffers.Indexes + kGuestBuffers.Rows + kGuestBuffers.Indexes +
         int64_t{reservationTables} * (kReservationBuffers.Rows + kReservationBuffers.Indexes) +
         (2 + int64_t{reservationTables}) * kTableFileCaches;
}

// ---- The two sides ---------------------------------------------------------------------------

enum class TSync { NoWait, Full, FullWal };

class TStatement {
 public:
  virtual ~TStatement() = default;
  // Runs with the parameters; the rows it affected.
  virtual int32_t Run(const TParams& params) = 0;
  // Runs a query: its rows as text into answer, or (answer nullptr) every
  // value only read, as a client reads it.
  virtual int64_t Query(const TParams& params, TAnswer* answer) = 0;
};

class TSide {
 public:
  virtual ~TSide() = default;
  virtual bool Ours() const = 0;
  virtual std::unique_ptr<TStatement> Prepare(const std::string& text) = 0;
  // Runs text without parameters.
  void Exec(const std::string& text) { Prepare(text)->Run({}); }
  // The side's texts of starting and committing a transaction.
  virtual std::string BeginText() const = 0;
  // SQLite's page cache set to Bytes; our caches are the tables' own.
  virtual void SetCacheBytes(int64_t /*bytes*/) {}
  virtual std::string CommitText() const = 0;
  // CREATE TABLE for a table of the reservations' shape, with its indexes.
  void CreateReservations(const std::string& name) {
    if (Ours()) {
      Exec(
          "CREATE TABLE " + name +
          " (ResID INTEGER NOT NULL PRIMARY KEY, GuestID INTEGER NOT NULL, RoomNo INTEGER NOT NULL, "
          "Arrival DATE NOT NULL, Nights INTEGER NOT NULL, Amount DECIMAL(10,2) NOT NULL, Notes VARCHAR(40)) "
          "MAX ROW BUFFER SIZE " +
          std::to_string(kReservationBuffers.Rows) + " MAX INDEX BUFFER SIZE " +
          std::to_string(kReservationBuffers.Indexes));
    } else {
      Exec("CREATE TABLE " + name +
           " (ResID INTEGER PRIMARY KEY, GuestID INTEGER NOT NULL, RoomNo INTEGER NOT NULL, "
           "Arrival TEXT NOT NULL, Nights INTEGER NOT NULL, Amount INTEGER NOT NULL, Notes VARCHAR(40))");
    }
    Exec("CREATE INDEX " + name + "ByArrival ON " + name + " (Arrival)");
    Exec("CREATE INDEX " + name + "ByGuest ON " + name + " (GuestID)");
  }
  void CreateRoomsAndGuests() {
    const std::string rooms = "CREATE TABLE Rooms (RoomNo INTEGER NOT NULL PRIMARY KEY, Floor INTEGER, ";
    const std::string guests =
        "CREATE TABLE Guests (GuestID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(40) NOT NULL, ";
    if (Ours()) {
      Exec(rooms + "Kind VARCHAR(12), Rate DECIMAL(8,2)) MAX ROW BUFFER SIZE " +
           std::to_string(kRoomBuffers.Rows) + " MAX INDEX BUFFER SIZE " +
           std::to_string(kRoomBuffers.Indexes));
      Exec(guests + "City VARCHAR(24), Since DATE) MAX ROW BUFFER SIZE " +
           std::to_string(kGuestBuffers.Rows) + " MAX INDEX BUFFER SIZE " +
           std::to_string(kGuestBuffers.Indexes));
    } else {
      Exec(rooms + "Kind VARCHAR(12), Rate INTEGER)");
      Exec(guests + "City VARCHAR(24), Since TEXT)");
    }
  }
  // Rows first..last of the reservations' shape into the table, one
  // transaction per batch rows.
  void Load(const std::string& table, int64_t first, int64_t last, int64_t batch = 20000) {
    auto insert =
        Prepare("INSERT INTO " + table +
                " (ResID, GuestID, RoomNo, Arrival, Nights, Amount, Notes) VALUES (?, ?, ?, ?, ?, ?, ?)");
    auto begin = Prepare(BeginText());
    auto commit = Prepare(CommitText());
    for (int64_t n = first; n <= last; n += batch) {
      begin->Run({});
      for (int64_t row = n; row <= std::min(last, n + batch - 1); ++row) insert->Run(ReservationRow(row));
      commit->Run({});
    }
  }
  void LoadHotel() {
    CreateRoomsAndGuests();
    CreateReservations("Reservations");
    auto begin = Prepare(BeginText());
    auto commit = Prepare(CommitText());
    begin->Run({});
    auto room = Prepare("INSERT INTO Rooms (RoomNo, Floor, Kind, Rate) VALUES (?, ?, ?, ?)");
    for (int64_t n = 1; n <= kRooms; ++n) room->Run(RoomRow(n));
    auto guest = Prepare("INSERT INTO Guests (GuestID, Name, City, Since) VALUES (?, ?, ?, ?)");
    for (int64_t n = 1; n <= kGuests; ++n) guest->Run(GuestRow(n));
    commit->Run({});
    Load("Reservations", 1, kReservations);
  }
  // Every row of a table of the reservations' shape, in key order.
  TAnswer Contents(const std::string& table) {
    TAnswer answer;
    Prepare("SELECT ResID, GuestID, RoomNo, Arrival, Nights, Amount, Notes FROM " + table + " ORDER BY ResID")
        ->Query({}, &answer);
    return answer;
  }
};

// ---- Our side ----

// The engine of the process: its configuration and databases in a private
// folder. Threads share it as the engine allows.
class TOurEngine {
 public:
  TOurEngine() {
    FEngine.Settings().SetConfigPath(cvn::Utf8ToUtf16(FFolder.Path() + "/config"));
    FEngine.Settings().SetTempTablesPath(cvn::Utf8ToUtf16(FFolder.Path()));
    if (std::getenv("CVN_HOTEL_SHARED_FILES") == nullptr) {
      // The process owns its files, as SQLite's exclusive locking mode owns
      // its database: buffered file I/O, whose locks stay in the process,
      // with a block cache of kFileCacheMiB per file.
      FEngine.Settings().SetBufferedFileIO(true);
      FEngine.Settings().BufferedFileIOSettings().Add(u"*", 4, kFileCacheMiB, 120, false);
    }
    FEngine.Open();
  }
  ~TOurEngine() { FEngine.Close(); }
  cvn::TCVNEngineManager& Engine() { return FEngine; }
  cvn::TCVNSessionDatabaseDriver& Driver() { return FDriver; }
  const std::string& Folder() const { return FFolder.Path(); }

 private:
  cvn::bench::TBenchFolder FFolder;
  cvn::TCVNEngineManager FEngine;
  cvn::TCVNLocalDatabaseDriver FDriver;
};

bool& EngineMade() {
  static bool made = false;
  return made;
}

TOurEngine& Engine() {
  static TOurEngine engine;
  EngineMade() = true;
  return engine;
}

class TOurStatement : public TStatement {
 public:
  TOurStatement(cvn::TCVNDatabaseManager& database, const std::string& text)
      : FDatabase(database), FStatement(database.PrepareStatement(cvn::Utf8ToUtf16(text))) {}
  ~TOurStatement() override { FDatabase.FreeStatementManager(FStatement); }

  int32_t Run(const TParams& params) override {
    Bind(params);
    if (cvn::TCVNCursor* cursor = FStatement->Execute()) Free(cursor);
    return FStatement->AffectedRowCount();
  }

  int64_t Query(const TParams& params, TAnswer* answer) override {
    Bind(params);
    cvn::TCVNCursor* result = FStatement->Execute();
    if (result == nullptr) throw std::runtime_error("the query gave no cursor");
    int64_t sum = 0;
    {
      auto& cursor = dynamic_cast<cvn::TCVNLocalCursor&>(*result);
      // The visible columns, in a list the statement keeps (as SQLite's
      // side keeps its text columns): a list of its own cost the client
      // allocations of every run.
      std::vector<int32_t>& visible = FVisible;
      visible.clear();
      for (int32_t i = 0; i < cursor.CursorColumns().Count(); ++i) {
        const cvn::TCVNColumn* source = cursor.CursorColumns().GetCursorColumn(i).SourceColumn();
        if (!source->Hidden()) visible.push_back(source->Position());
      }
      std::unique_ptr<cvn::TCVNCursorRow> row = cursor.CreateRow(false);
      for (cursor.First(); !cursor.IsEOF(); cursor.Next()) {
        cursor.GetCurrentRow(*row, false);
        for (int32_t i : visible) {
          const cvn::TCVNValue& value = row->Values().Value(i);
          if (answer != nullptr)
            answer->push_back(OurCell(value));
          else
            sum += ReadOurValue(value);
        }
      }
    }
    Free(result);
    return sum;
  }

 private:
  void Bind(const TParams& params) {
    for (size_t i = 0; i < params.size(); ++i) {
      cvn::TCVNParamValue& param = FStatement->ParamValues().Params(static_cast<int32_t>(i));
      std::visit(
          [&param](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::monostate>)
              param.SetNull(true);
            else if constexpr (std::is_same_v<T, int64_t>)
              param.SetAsLargeInt(value);
            else if constexpr (std::is_same_v<T, std::string>)
              param.SetAsString(cvn::Utf8ToUtf16(value));
            else if constexpr (std::is_same_v<T, TCents>)
              param.SetAsCurrency(value.Value * 100);
            else
              param.SetAsDate(value.Value);
          },
          params[i]);
    }
  }
  // A client frees the result cursor it was given.
  void Free(cvn::TCVNCursor* cursor) {
    FDatabase.Cursors().RemoveObject(cursor, false);
    delete cursor;
  }

  cvn::TCVNDatabaseManager& FDatabase;
  cvn::TCVNStatementManager* FStatement;
  std::vector<int32_t> FVisible;
};

// A session of the process's engine logged in, with the database Name open
// (made in the configuration on first use).
class TOurSide : public TSide {
 public:
  TOurSide(const std::string& name, TSync sync) : FSync(sync) {
    cvn::TCVNEngineManager& engine = Engine().Engine();
    FSession = std::make_unique<cvn::TCVNLocalSessionManager>(engine, false, false, Engine().Driver());
    FSession->Open(u"lodgewise", u"Bench", u"");
    FSession->Login(u"Administrator", engine.Settings().AdministratorPassword());
    FSession->SetKeepTablesOpen(true);
    FSession->SetFlushWrites(sync != TSync::NoWait);
    const std::u16string databaseName = cvn::Utf8ToUtf16(name);
    std::lock_guard<std::mutex> lock(ConfigMutex());
    if (FSession->Config().Databases().FindByName(databaseName, false) == nullptr) {
      cvn::TCVNConfigManager& manager = FSession->Configuration().ConfigManager();
      manager.BeginUpdate();
      std::unique_ptr<cvn::TCVNConfigObject> made = FSession->Config().Databases().GetNewObject(nullptr);
      auto& database = static_cast<cvn::TCVNDatabaseContainer&>(*made);
      database.SetName(databaseName);
      database.SetPath(cvn::Utf8ToUtf16(Engine().Folder() + "/" + name));
      static_cast<cvn::TCVNDatabaseContainer&>(FSession->Config().Databases().Add(std::move(made)))
          .GrantDefaultPrivileges();
      manager.EndUpdate();
    }
    FDatabase = FSession->OpenDatabase(databaseName, cvn::ltShared);
  }
  ~TOurSide() override {
    FSession->CloseDatabase(FDatabase);
    FSession->Close();
  }

  bool Ours() const override { return true; }
  std::unique_ptr<TStatement> Prepare(const std::string& text) override {
    return std::make_unique<TOurStatement>(*FDatabase, text);
  }
  std::string BeginText() const override { return "START TRANSACTION"; }
  std::string CommitText() const override { return FSync == TSync::NoWait ? "COMMIT NO FLUSH" : "COMMIT"; }

 private:
  static std::mutex& ConfigMutex() {
    static std::mutex mutex;
    return mutex;
  }
  TSync FSync;
  std::unique_ptr<cvn::TCVNLocalSessionManager> FSession;
  cvn::TCVNDatabaseManager* FDatabase = nullptr;
};

// ---- SQLite's side ----

class TPeerStatement : public TStatement {
 public:
  TPeerStatement(sqlite3* db, const std::string& text) : FDb(db) {
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &FStatement, nullptr) != SQLITE_OK)
      throw std::runtime_error(text + ": " + sqlite3_errmsg(db));
    // The columns a client reads as text (ours are CHAR, read as UTF-16);
    // SQLite's dates are text too, read as ours are, in their own form.
    for (int i = 0; i < sqlite3_column_count(FStatement); ++i) {
      const char* declared = sqlite3_column_decltype(FStatement, i);
      FText.push_back(declared != nullptr && std::strncmp(declared, "VARCHAR", 7) == 0);
    }
  }
  ~TPeerStatement() override { sqlite3_finalize(FStatement); }

  int32_t Run(const TParams& params) override {
    Bind(params);
    int result;
    while ((result = sqlite3_step(FStatement)) == SQLITE_ROW) {
    }
    Done(result);
    return sqlite3_changes(FDb);
  }

  int64_t Query(const TParams& params, TAnswer* answer) override {
    Bind(params);
    int64_t sum = 0;
    int result;
    const int columns = sqlite3_column_count(FStatement);
    while ((result = sqlite3_step(FStatement)) == SQLITE_ROW) {
      for (int i = 0; i < columns; ++i) {
        const int type = sqlite3_column_type(FStatement, i);
        if (answer != nullptr) {
          if (type == SQLITE_NULL)
            answer->push_back("NULL");
          else if (type == SQLITE_INTEGER)
            answer->push_back(std::to_string(sqlite3_column_int64(FStatement, i)));
          else
            answer->push_back(reinterpret_cast<const char*>(sqlite3_column_text(FStatement, i)));
        } else if (type == SQLITE_TEXT && FText[static_cast<size_t>(i)]) {
          // The client's text, as our side's client takes it (AsString).
          const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(FStatement, i));
          const std::u16string value(text, static_cast<size_t>(sqlite3_column_bytes16(FStatement, i)) / 2);
          sum += static_cast<int64_t>(value.size());
        } else if (type == SQLITE_TEXT) {
          sum += sqlite3_column_bytes(FStatement, i) + (sqlite3_column_text(FStatement, i) != nullptr);
        } else {
          sum += sqlite3_column_int64(FStatement, i);
        }
      }
    }
    Done(result);
    return sum;
  }

 private:
  void Bind(const TParams& params) {
    sqlite3_reset(FStatement);
    for (size_t i = 0; i < params.size(); ++i) {
      const int at = static_cast<int>(i) + 1;
      std::visit(
          [this, at](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
              sqlite3_bind_null(FStatement, at);
            } else if constexpr (std::is_same_v<T, int64_t>) {
              sqlite3_bind_int64(FStatement, at, value);
            } else if constexpr (std::is_same_v<T, std::string>) {
              sqlite3_bind_text(FStatement, at, value.data(), static_cast<int>(value.size()),
                                SQLITE_TRANSIENT);
            } else if constexpr (std::is_same_v<T, TCents>) {
              sqlite3_bind_int64(FStatement, at, value.Value);
            } else {
              const std::string text = IsoDate(value.Value);
              sqlite3_bind_text(FStatement, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            }
          },
          params[i]);
    }
  }
  void Done(int result) {
    if (result != SQLITE_DONE) {
      const std::string message = sqlite3_errmsg(FDb);
      sqlite3_reset(FStatement);
      throw std::runtime_error("sqlite3_step: " + message);
    }
    sqlite3_reset(FStatement);
  }

  sqlite3* FDb;
  sqlite3_stmt* FStatement = nullptr;
  std::vector<bool> FText;
};

// A SQLite database file of its own; exclusive unless shared by threads
// (WAL, one connection a thread with a busy timeout).
class TPeerSide : public TSide {
 public:
  TPeerSide(TSync sync, int64_t cacheBytes, const std::string& file = "", bool shared = false) {
    const std::string path = file.empty() ? FFolder.Path() + "/hotel.db" : file;
    if (sqlite3_open(path.c_str(), &FDb) != SQLITE_OK) throw std::runtime_error("sqlite3_open " + path);
    sqlite3_busy_timeout(FDb, 10000);
    if (!shared) SqliteExec(FDb, "PRAGMA locking_mode=EXCLUSIVE");
    SqliteExec(FDb,
               sync == TSync::FullWal || shared ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    SqliteExec(FDb, sync == TSync::NoWait ? "PRAGMA synchronous=OFF" : "PRAGMA synchronous=FULL");
    SqliteExec(FDb, "PRAGMA cache_size=-" + std::to_string(cacheBytes / 1024));
    FShared = shared;
  }
  ~TPeerSide() override { sqlite3_close(FDb); }

  bool Ours() const override { return false; }
  std::unique_ptr<TStatement> Prepare(const std::string& text) override {
    return std::make_unique<TPeerStatement>(FDb, text);
  }
  void SetCacheBytes(int64_t bytes) override {
    SqliteExec(FDb, "PRAGMA cache_size=-" + std::to_string(bytes / 1024));
  }
  // Threads that share the file take the write lock when they start: a
  // reader that wants to write later could only fail.
  std::string BeginText() const override { return FShared ? "BEGIN IMMEDIATE" : "BEGIN"; }
  std::string CommitText() const override { return "COMMIT"; }

 private:
  cvn::bench::TBenchFolder FFolder;
  sqlite3* FDb = nullptr;
  bool FShared = false;
};

// ---- Figures of each side of each row ----------------------------------------------------

struct TSideFigures {
  int64_t Ops = 0;
  double Seconds = 0;
  std::vector<float> Latencies;  // microseconds
  int64_t WrittenBytes = 0;
  int64_t DiskWaits = 0;
  int64_t PeakRiseKiB = 0;
  int64_t Iterations = 0;
};

std::map<std::string, TSideFigures>& Figures() {
  static std::map<std::string, TSideFigures> figures;
  return figures;
}
std::vector<std::string>& FigureOrder() {
  static std::vector<std::string> order;
  return order;
}

// One benchmark run of one side: times each operation it is given, and
// takes the bytes written, the waits for the disk and the rise of resident
// memory from its start to its end.
class TMeasure {
 public:
  explicit TMeasure(const std::string& key) : FFigures(Figures()[key]) {
    ResetPeakMemory();
    FStartRss = StatusKiB("VmRSS:");
    FStartBytes = WrittenBytes();
    FStartWaits = DiskWaits.load();
  }
  ~TMeasure() {
    FFigures.WrittenBytes += WrittenBytes() - FStartBytes - FExcludedBytes;
    FFigures.DiskWaits += DiskWaits.load() - FStartWaits - FExcludedWaits;
    FFigures.PeakRiseKiB = std::max(FFigures.PeakRiseKiB, StatusKiB("VmHWM:") - FStartRss);
  }
  // Runs one operation (counted when op), timed.
  template <typename TWork>
  void Time(TWork&& work, bool op = true) {
    const Clock::time_point start = Clock::now();
    work();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    FFigures.Seconds += seconds;
    if (op) {
      ++FFigures.Ops;
      FFigures.Latencies.push_back(static_cast<float>(seconds * 1e6));
    }
  }
  // Operations timed together (a thread's share of the work, say): their
  // count and their time, no latency each.
  void AddOps(int64_t ops, double seconds) {
    FFigures.Ops += ops;
    FFigures.Seconds += seconds;
  }
  void AddLatencies(const std::vector<float>& latencies) {
    FFigures.Latencies.insert(FFigures.Latencies.end(), latencies.begin(), latencies.end());
  }
  void Iteration() { ++FFigures.Iterations; }
  // Set-up work inside an iteration: its bytes and waits are left out.
  void Exclude(int64_t bytes, int64_t waits) {
    FExcludedBytes += bytes;
    FExcludedWaits += waits;
  }

 private:
  TSideFigures& FFigures;
  int64_t FStartRss = 0, FStartBytes = 0, FStartWaits = 0;
  int64_t FExcludedBytes = 0, FExcludedWaits = 0;
};

std::string Key(const std::string& path, bool ours) { return path + (ours ? " [ours]" : " [peer]"); }

std::string FirstDifference(const TAnswer& ours, const TAnswer& peer) {
  for (size_t i = 0; i < std::min(ours.size(), peer.size()); ++i)
    if (ours[i] != peer[i])
      return "cell " + std::to_string(i) + ": ours '" + ours[i] + "', SQLite '" + peer[i] + "'";
  if (ours.size() != peer.size())
    return "ours has " + std::to_string(ours.size()) + " cells, SQLite " + std::to_string(peer.size());
  return "";
}

// What a failed step or check reports.
template <typename TWork>
std::string Failure(TWork&& work) {
  try {
    return work();
  } catch (const cvn::ECVNException& error) {
    return "engine error " + std::to_string(error.ErrorCode()) + ": " + cvn::Utf16ToUtf8(error.ErrorMsg());
  } catch (const std::exception& error) {
    return error.what();
  }
}

// Stops the benchmark's timer for set-up work inside an iteration (the
// timer is not touched without a state: the check's run), and leaves the
// work's bytes and waits for the disk out of the measure.
class TPause {
 public:
  TPause(TMeasure& measure, benchmark::State* state)
      : FMeasure(measure), FState(state), FBytes(WrittenBytes()), FWaits(DiskWaits.load()) {
    if (FState != nullptr) FState->PauseTiming();
  }
  ~TPause() {
    FMeasure.Exclude(WrittenBytes() - FBytes, DiskWaits.load() - FWaits);
    if (FState != nullptr) FState->ResumeTiming();
  }

 private:
  TMeasure& FMeasure;
  benchmark::State* FState;
  int64_t FBytes, FWaits;
};

// One iteration of a row on a side.
using TBody = std::function<void(TMeasure&, benchmark::State*)>;

// A row: Make makes a side for a run of the benchmark, Prepare readies it
// and gives the iteration's body, Answer runs the work on a side made for
// the check and gives what both sides must agree on.
struct TRowSpec {
  std::string Path;
  std::string PeerName;
  double Goal = 1.0;
  bool WallTime = false;
  int Repetitions = 0;
  std::function<std::unique_ptr<TSide>(bool ours)> Make;
  std::function<TBody(TSide&)> Prepare;
  std::function<TAnswer(TSide&)> Answer;
};

// The start of every row's path: it says when our files are shared with
// other processes (CVN_HOTEL_SHARED_FILES) instead of owned by the process.
std::string RowPrefix() {
  return std::getenv("CVN_HOTEL_SHARED_FILES") == nullptr ? "Hotel, " : "Hotel, shared files, ";
}

// CVN_HOTEL_ROWS=TEXT in the environment keeps only the rows whose path
// holds TEXT (for profiling one row).
bool Wanted(const std::string& path) {
  const char* only = std::getenv("CVN_HOTEL_ROWS");
  return only == nullptr || path.find(only) != std::string::npos;
}

void AddRow(TRowSpec row) {
  if (!Wanted(row.Path)) return;
  auto spec = std::make_shared<TRowSpec>(std::move(row));
  FigureOrder().push_back(spec->Path);
  cvn::bench::TPairSpec pair;
  pair.Path = spec->Path;
  pair.PeerName = spec->PeerName;
  pair.Goal = spec->Goal;
  pair.WallTime = spec->WallTime;
  pair.Repetitions = spec->Repetitions;
  pair.Check = [spec] {
    return Failure([&] {
      std::unique_ptr<TSide> ours = spec->Make(true);
      std::unique_ptr<TSide> peer = spec->Make(false);
      return FirstDifference(spec->Answer(*ours), spec->Answer(*peer));
    });
  };
  for (const bool ours : {true, false}) {
    (ours ? pair.Ours : pair.Peer) = [spec, ours](benchmark::State& state) {
      std::unique_ptr<TSide> side = spec->Make(ours);
      TBody body = spec->Prepare(*side);
      TMeasure measure(Key(spec->Path, ours));
      for (auto _ : state) {
        body(measure, &state);
        measure.Iteration();
      }
    };
  }
  cvn::bench::AddPair(std::move(pair));
}

const char* SyncName(TSync sync) {
  return sync == TSync::NoWait ? "no disk wait" : sync == TSync::Full ? "disk wait" : "disk wait vs WAL";
}
const char* PeerName(TSync sync) {
  return sync == TSync::NoWait ? "SQLite synchronous=OFF"
         : sync == TSync::Full ? "SQLite rollback, FULL"
                               : "SQLite WAL, FULL";
}

// ---- Read rows ------------------------------------------------------------------------------

// The loaded hotel of each side, made once and kept for every read row.
TSide& LoadedHotel(bool ours) {
  Engine();  // made first, so that it goes last
  static std::unique_ptr<TSide> sides[2];
  std::unique_ptr<TSide>& side = sides[ours ? 0 : 1];
  if (!side) {
    if (ours)
      side = std::make_unique<TOurSide>("Hotel", TSync::NoWait);
    else
      side = std::make_unique<TPeerSide>(TSync::NoWait, CacheBytes(1));
    side->LoadHotel();
  }
  return *side;
}

// The loaded hotel as a side that the row does not own.
class TBorrowedSide : public TSide {
 public:
  explicit TBorrowedSide(TSide& side) : FSide(side) {}
  bool Ours() const override { return FSide.Ours(); }
  std::unique_ptr<TStatement> Prepare(const std::string& text) override { return FSide.Prepare(text); }
  std::string BeginText() const override { return FSide.BeginText(); }
  std::string CommitText() const override { return FSide.CommitText(); }
  void SetCacheBytes(int64_t bytes) override { FSide.SetCacheBytes(bytes); }

 private:
  TSide& FSide;
};

// How SQLite's page cache matches ours in a read row.
enum class TCacheMatch { Bytes, Rows };

// SQLite's bytes of a table or index (its pages, from the dbstat table), or
// -1 when the library has no dbstat.
int64_t PeerObjectBytes(TSide& peer, const std::string& name) {
  try {
    TAnswer answer;
    peer.Prepare("SELECT SUM(pgsize) FROM dbstat WHERE name = '" + name + "'")->Query({}, &answer);
    return answer.empty() || answer[0] == "NULL" ? 0 : std::stoll(answer[0]);
  } catch (const std::exception&) {
    return -1;
  }
}

int64_t OurFileBytes(const std::string& name) {
  std::error_code error;
  const auto size = std::filesystem::file_size(Engine().Folder() + "/Hotel/" + name, error);
  return error ? 0 : static_cast<int64_t>(size);
}

// SQLite's page cache holding as many rows of each table, and of its
// indexes, as our caches hold of ours: for each table, the share of our row
// file the row buffers and the row file's block cache hold, of SQLite's
// table, and the share of our index file its buffers and block cache hold,
// of SQLite's indexes of the table (none for a key SQLite keeps in the
// table itself). Without dbstat, our caches' share of our files, of
// SQLite's whole file.
int64_t EqualRowsCacheBytes() {
  TSide& peer = LoadedHotel(false);
  LoadedHotel(true);
  struct TTable {
    const char* Name;
    TBuffers Buffers;
    std::vector<std::string> PeerIndexes;
  };
  const std::vector<TTable> tables = {
      {"Rooms", kRoomBuffers, {}},
      {"Guests", kGuestBuffers, {}},
      {"Reservations", kReservationBuffers, {"ReservationsByArrival", "ReservationsByGuest"}}};
  constexpr int64_t kFileCache = int64_t{kFileCacheMiB} * 1048576;
  // The share of a file a cache of Bytes holds, of Peer bytes.
  const auto share = [](int64_t cache, int64_t file, int64_t peerBytes) {
    if (file <= 0) return peerBytes;
    return static_cast<int64_t>(static_cast<double>(std::min(cache, file)) / file * peerBytes);
  };
  int64_t bytes = 0;
  bool dbstat = true;
  int64_t ourFiles = 0;
  for (const TTable& table : tables) {
    const int64_t rows = OurFileBytes(std::string(table.Name) + ".CVNTbl");
    const int64_t indexes = OurFileBytes(std::string(table.Name) + ".CVNIdx");
    ourFiles += rows + indexes;
    const int64_t peerTable = PeerObjectBytes(peer, table.Name);
    if (peerTable < 0) {
      dbstat = false;
      continue;
    }
    int64_t peerIndexes = 0;
    for (const std::string& index : table.PeerIndexes)
      peerIndexes += std::max<int64_t>(PeerObjectBytes(peer, index), 0);
    bytes += share(table.Buffers.Rows + kFileCache, rows, peerTable) +
             share(table.Buffers.Indexes + kFileCache, indexes, peerIndexes);
  }
  if (!dbstat) {
    TAnswer pages;
    peer.Prepare("PRAGMA page_count")->Query({}, &pages);
    TAnswer size;
    peer.Prepare("PRAGMA page_size")->Query({}, &size);
    const int64_t peerFile = std::stoll(pages.at(0)) * std::stoll(size.at(0));
    bytes = share(CacheBytes(1), ourFiles, peerFile);
  }
  // SQLite's smallest sensible cache, whatever the shares.
  return std::max<int64_t>(bytes, 1048576);
}

int64_t PeerCacheBytes(TCacheMatch match) {
  if (match == TCacheMatch::Bytes) return CacheBytes(1);
  static const int64_t bytes = [] {
    const int64_t equal = EqualRowsCacheBytes();
    std::fprintf(stderr,
                 "caches: ours %.2f MiB (row and index buffers of each table, 1 MiB a file); SQLite %.2f MiB "
                 "for equal cache bytes, %.2f MiB for equal cache rows\n",
                 CacheBytes(1) / 1048576.0, CacheBytes(1) / 1048576.0, equal / 1048576.0);
    return equal;
  }();
  return bytes;
}

// A query whose parameters change from iteration to iteration, with
// SQLite's page cache matched to ours as match says. The read rows of both
// matches share one loaded hotel on each side: each run sets SQLite's cache
// and runs the query once before it is timed, so that it starts from a cache
// as warm as the other match would leave it.
void AddQueryRow(TCacheMatch match, const std::string& name, const std::string& text,
                 std::function<TParams(int64_t)> params) {
  TRowSpec row;
  row.Path = RowPrefix() + "equal cache " + (match == TCacheMatch::Bytes ? "bytes" : "rows") + ": " + name;
  row.PeerName = "sqlite3 prepared";
  row.Make = [match](bool ours) -> std::unique_ptr<TSide> {
    auto side = std::make_unique<TBorrowedSide>(LoadedHotel(ours));
    side->SetCacheBytes(PeerCacheBytes(match));
    return side;
  };
  row.Prepare = [text, params](TSide& side) {
    std::shared_ptr<TStatement> statement = side.Prepare(text);
    statement->Query(params(0), nullptr);
    auto counter = std::make_shared<int64_t>(0);
    return TBody([statement, counter, params](TMeasure& measure, benchmark::State*) {
      const TParams values = params((*counter)++);
      measure.Time([&] { benchmark::DoNotOptimize(statement->Query(values, nullptr)); });
    });
  };
  row.Answer = [text, params](TSide& side) {
    TAnswer answer;
    auto statement = side.Prepare(text);
    for (int64_t i = 0; i < 3; ++i) statement->Query(params(i * 7919), &answer);
    return answer;
  };
  AddRow(std::move(row));
}

const char kPointSelect[] =
    "SELECT GuestID, RoomNo, Arrival, Nights, Amount, Notes FROM Reservations WHERE ResID = ?";
TParams PointParams(int64_t i) { return TParams{i * 7919 % kReservations + 1}; }

const char kRangeSelect[] =
    "SELECT ResID, RoomNo, Nights, Amount FROM Reservations WHERE Arrival BETWEEN ? AND ? "
    "ORDER BY Arrival, ResID";
const char kJoinSelect[] =
    "SELECT r.ResID, g.Name, g.City, r.Amount FROM Reservations r INNER JOIN Guests g "
    "ON g.GuestID = r.GuestID WHERE r.Arrival BETWEEN ? AND ? ORDER BY r.ResID";
const char kOrderSelect[] = "SELECT ResID, Amount FROM Reservations WHERE Nights >= ? ORDER BY Amount, ResID";
// About 410 rows of the hotel: three days of arrivals.
TParams ThreeDays(int64_t i) {
  const int32_t first = kFirstArrival + static_cast<int32_t>(i * 37 % (kArrivalDays - 3));
  return TParams{TDay{first}, TDay{first + 2}};
}

void AddReadRows(TCacheMatch match) {
  AddQueryRow(match, "point SELECT by primary key", kPointSelect, PointParams);
  AddQueryRow(match, "range through a secondary index (3 days)", kRangeSelect, ThreeDays);
  AddQueryRow(match, "join of two tables (3 days of arrivals)", kJoinSelect, ThreeDays);
  AddQueryRow(match, "GROUP BY (400 groups of 100,000 rows)",
              "SELECT RoomNo, COUNT(*) AS N, SUM(Amount) AS Total FROM Reservations WHERE Nights >= ? "
              "GROUP BY RoomNo ORDER BY RoomNo",
              [](int64_t i) { return TParams{int64_t{1} + i % 2}; });
  AddQueryRow(match, "ORDER BY a column without index (100,000 rows)", kOrderSelect,
              [](int64_t i) { return TParams{int64_t{1} + i % 2}; });
}

// ---- Write rows -----------------------------------------------------------------------------

const std::string kInsertBooking =
    "INSERT INTO Bookings (ResID, GuestID, RoomNo, Arrival, Nights, Amount, Notes) VALUES (?, ?, ?, ?, ?, ?, "
    "?)";

// A new database of its own for each run of a write row.
std::function<std::unique_ptr<TSide>(bool)> FreshSide(TSync sync) {
  return [sync](bool ours) -> std::unique_ptr<TSide> {
    static std::atomic<int32_t> counter{0};
    if (ours) return std::make_unique<TOurSide>("Write" + std::to_string(++counter), sync);
    return std::make_unique<TPeerSide>(sync, CacheBytes(1));
  };
}

std::string WriteRowPath(TSync sync, const std::string& what) {
  return RowPrefix() + SyncName(sync) + ": " + what + " (wall time)";
}

TRowSpec WriteRow(TSync sync, const std::string& what) {
  TRowSpec row;
  row.Path = WriteRowPath(sync, what);
  row.PeerName = PeerName(sync);
  // Waiting for the disk, the goal allows a fifth more than SQLite; against
  // its WAL there is none.
  row.Goal = sync == TSync::FullWal ? 0 : sync == TSync::Full ? 1.2 : 1.0;
  row.WallTime = true;
  row.Make = FreshSide(sync);
  return row;
}

// Rows inserted into a new, empty table (made while the timer stands), in
// one transaction or each on its own.
void AddInsertRow(TSync sync, bool oneTransaction, int64_t rows) {
  const std::string count = rows == 100000 ? "100,000" : std::to_string(rows);
  TRowSpec row =
      WriteRow(sync, "INSERT " + count + " rows, " + (oneTransaction ? "one transaction" : "autocommit"));
  row.Repetitions = 3;
  row.Prepare = [oneTransaction, rows](TSide& side) {
    auto made = std::make_shared<bool>(false);
    return TBody([&side, made, oneTransaction, rows](TMeasure& measure, benchmark::State* state) {
      std::unique_ptr<TStatement> begin, commit, insert;
      {
        TPause pause(measure, state);
        if (*made) side.Exec("DROP TABLE Bookings");
        side.CreateReservations("Bookings");
        *made = true;
        begin = side.Prepare(side.BeginText());
        commit = side.Prepare(side.CommitText());
        insert = side.Prepare(kInsertBooking);
      }
      if (oneTransaction) measure.Time([&] { begin->Run({}); }, false);
      for (int64_t n = 1; n <= rows; ++n) {
        const TParams values = ReservationRow(n);
        measure.Time([&] { insert->Run(values); });
      }
      if (oneTransaction) measure.Time([&] { commit->Run({}); }, false);
      TPause pause(measure, state);
      insert.reset();
    });
  };
  row.Answer = [row](TSide& side) {
    TMeasure measure("check");
    row.Prepare(side)(measure, nullptr);
    return side.Contents("Bookings");
  };
  AddRow(std::move(row));
}

// 10 % of the rows of a table of 100,000 updated by key, in one transaction.
void AddUpdateRow(TSync sync) {
  TRowSpec row = WriteRow(sync, "UPDATE 10 % of 100,000 rows by key, one transaction");
  row.Repetitions = 5;
  row.Prepare = [](TSide& side) {
    side.CreateReservations("Stays");
    side.Load("Stays", 1, kReservations);
    std::shared_ptr<TStatement> begin = side.Prepare(side.BeginText());
    std::shared_ptr<TStatement> commit = side.Prepare(side.CommitText());
    std::shared_ptr<TStatement> update =
        side.Prepare("UPDATE Stays SET Nights = Nights + 1, Amount = Amount + ? WHERE ResID = ?");
    auto round = std::make_shared<int64_t>(0);
    return TBody([=](TMeasure& measure, benchmark::State*) {
      const int64_t offset = (*round)++ % 10 + 1;
      measure.Time([&] { begin->Run({}); }, false);
      for (int64_t key = offset; key <= kReservations; key += 10) {
        const TParams values{TCents{key % 100}, key};
        measure.Time([&] { update->Run(values); });
      }
      measure.Time([&] { commit->Run({}); }, false);
    });
  };
  row.Answer = [row](TSide& side) {
    TMeasure measure("check");
    TBody body = row.Prepare(side);
    body(measure, nullptr);
    body(measure, nullptr);
    return side.Contents("Stays");
  };
  AddRow(std::move(row));
}

// A range of 10,000 keys deleted by one statement on its own; the rows go
// back while the timer stands.
void AddDeleteRow(TSync sync) {
  TRowSpec row = WriteRow(sync, "DELETE a range of 10,000 of 100,000 rows, autocommit");
  row.Repetitions = 5;
  row.Prepare = [](TSide& side) {
    side.CreateReservations("Stays");
    side.Load("Stays", 1, kReservations);
    std::shared_ptr<TStatement> remove = side.Prepare("DELETE FROM Stays WHERE ResID BETWEEN ? AND ?");
    auto round = std::make_shared<int64_t>(0);
    return TBody([=, &side](TMeasure& measure, benchmark::State* state) {
      const int64_t first = (*round)++ % 9 * 10000 + 5001;
      int32_t deleted = 0;
      measure.Time([&] { deleted = remove->Run({first, first + 9999}); });
      if (deleted != 10000) throw std::runtime_error("DELETE took " + std::to_string(deleted) + " rows");
      if (state == nullptr) return;  // the check reads the table without them
      TPause pause(measure, state);
      side.Load("Stays", first, first + 9999);
    });
  };
  row.Answer = [row](TSide& side) {
    TMeasure measure("check");
    row.Prepare(side)(measure, nullptr);
    return side.Contents("Stays");
  };
  AddRow(std::move(row));
}

// The latency of a small transaction: one row inserted and committed.
void AddCommitRow(TSync sync) {
  TRowSpec row = WriteRow(sync, "commit latency, one-row transaction");
  row.Prepare = [](TSide& side) {
    side.CreateReservations("Bookings");
    std::shared_ptr<TStatement> begin = side.Prepare(side.BeginText());
    std::shared_ptr<TStatement> commit = side.Prepare(side.CommitText());
    std::shared_ptr<TStatement> insert = side.Prepare(kInsertBooking);
    auto next = std::make_shared<int64_t>(0);
    return TBody([=](TMeasure& measure, benchmark::State*) {
      const TParams values = ReservationRow(++*next);
      measure.Time([&] {
        begin->Run({});
        insert->Run(values);
        commit->Run({});
      });
    });
  };
  row.Answer = [row](TSide& side) {
    TMeasure measure("check");
    TBody body = row.Prepare(side);
    for (int i = 0; i < 20; ++i) body(measure, nullptr);
    return side.Contents("Bookings");
  };
  AddRow(std::move(row));
}

void AddWriteRows() {
  for (const TSync sync : {TSync::NoWait, TSync::Full, TSync::FullWal}) {
    AddInsertRow(sync, true, 100000);
    // Waiting for the disk at every row costs milliseconds a row.
    AddInsertRow(sync, false, sync == TSync::NoWait ? 10000 : 500);
    AddUpdateRow(sync);
    AddDeleteRow(sync);
    AddCommitRow(sync);
  }
}

// ---- Concurrency rows ----------------------------------------------------------------------

constexpr int32_t kThreads = 8;
constexpr int32_t kTransactionsPerThread = 20;
constexpr int32_t kRowsPerTransaction = 25;

// The work of one thread's share in one iteration: 20 transactions of 25
// rows into its table, then each of those rows read back by key. Keys of
// thread t lie in their own range, so the shares never meet on a row.
class TThreadShare {
 public:
  TThreadShare(TSide& side, const std::string& table, int32_t thread, bool restricted)
      : FThread(thread),
        FBegin(side.Prepare(side.Ours() && restricted ? "START TRANSACTION ON TABLES '" + table + "'"
                                                      : side.BeginText())),
        FCommit(side.Prepare(side.CommitText())),
        FInsert(side.Prepare(
            "INSERT INTO " + table +
            " (ResID, GuestID, RoomNo, Arrival, Nights, Amount, Notes) VALUES (?, ?, ?, ?, ?, ?, ?)")),
        FSelect(side.Prepare("SELECT Nights, Amount FROM " + table + " WHERE ResID = ?")) {}

  // Runs the share of round; the latency of each operation into latencies.
  void Run(int64_t round, std::vector<float>& latencies) {
    const int64_t base = int64_t{FThread} * 100000000 + round * kTransactionsPerThread * kRowsPerTransaction;
    auto timed = [&latencies](auto&& work) {
      const Clock::time_point start = Clock::now();
      work();
      latencies.push_back(std::chrono::duration<float, std::micro>(Clock::now() - start).count());
    };
    for (int32_t t = 0; t < kTransactionsPerThread; ++t) {
      timed([&] {
        FBegin->Run({});
        for (int32_t r = 0; r < kRowsPerTransaction; ++r) {
          TParams values = ReservationRow(base + t * kRowsPerTransaction + r + 1);
          values[0] = base + t * kRowsPerTransaction + r + 1;
          FInsert->Run(values);
        }
        FCommit->Run({});
      });
    }
    for (int32_t n = 1; n <= kTransactionsPerThread * kRowsPerTransaction; ++n)
      timed([&] {
        if (FSelect->Query({base + n}, nullptr) == 0) throw std::runtime_error("a row written is missing");
      });
  }
  static int64_t OpsPerRun() { return kTransactionsPerThread + kTransactionsPerThread * kRowsPerTransaction; }

 private:
  int32_t FThread;
  std::unique_ptr<TStatement> FBegin, FCommit, FInsert, FSelect;
};

// The sessions (connections) and tables of one concurrency run.
class TThreadedHotel {
 public:
  // ours: the engine, else SQLite in WAL mode; sessions: one per thread, or
  // one that does every share; shared: one table for all, else one each.
  TThreadedHotel(bool ours, int32_t sessions, bool shared) : FShared(shared) {
    static std::atomic<int32_t> counter{0};
    const std::string name = "Threads" + std::to_string(++counter);
    for (int32_t s = 0; s < sessions; ++s) {
      if (ours)
        FSides.push_back(std::make_unique<TOurSide>(name, TSync::NoWait));
      else
        FSides.push_back(std::make_unique<TPeerSide>(TSync::NoWait,
                                                     CacheBytes(shared ? 1 : kThreads) / sessions,
                                                     FFolder.Path() + "/threads.db", true));
      if (s == 0)
        for (int32_t t = 0; t < (shared ? 1 : kThreads); ++t) FSides[0]->CreateReservations(Table(t));
    }
    for (int32_t t = 0; t < kThreads; ++t)
      FShares.push_back(std::make_unique<TThreadShare>(*FSides[t % sessions], Table(t), t, true));
  }

  // One round of every share: on a thread each when there is a session
  // each, else one after the other.
  void Run(TMeasure& measure) {
    const int64_t round = FRound++;
    std::vector<std::vector<float>> latencies(kThreads);
    const Clock::time_point start = Clock::now();
    if (FSides.size() == 1) {
      for (int32_t t = 0; t < kThreads; ++t) FShares[t]->Run(round, latencies[t]);
    } else {
      std::vector<std::string> errors(kThreads);
      std::vector<std::thread> threads;
      for (int32_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          errors[t] = Failure([&] {
            FShares[t]->Run(round, latencies[t]);
            return std::string();
          });
        });
      }
      for (std::thread& thread : threads) thread.join();
      for (const std::string& error : errors)
        if (!error.empty()) throw std::runtime_error("a thread failed: " + error);
    }
    measure.AddOps(kThreads * TThreadShare::OpsPerRun(),
                   std::chrono::duration<double>(Clock::now() - start).count());
    for (const std::vector<float>& share : latencies) measure.AddLatencies(share);
  }

  // What the tables hold: every row of every table in key order.
  TAnswer Contents() {
    TAnswer answer;
    for (int32_t t = 0; t < (FShared ? 1 : kThreads); ++t) {
      TAnswer table = FSides[0]->Contents(Table(t));
      answer.insert(answer.end(), table.begin(), table.end());
    }
    return answer;
  }

 private:
  std::string Table(int32_t thread) const { return FShared ? "Shared" : "Own" + std::to_string(thread + 1); }

  cvn::bench::TBenchFolder FFolder;
  bool FShared;
  std::vector<std::unique_ptr<TSide>> FSides;
  std::vector<std::unique_ptr<TThreadShare>> FShares;
  int64_t FRound = 0;
};

// vsSqlite: ours at 8 threads against SQLite at 8 threads, else against
// ours at one thread.
void AddThreadRow(bool shared, bool vsSqlite) {
  const std::string path = RowPrefix() + "8 threads: " + (shared ? "one table" : "a table each") +
                           (vsSqlite ? "" : ", vs 1 thread") + " (wall time)";
  if (!Wanted(path)) return;
  FigureOrder().push_back(path);
  cvn::bench::TPairSpec pair;
  pair.Path = path;
  pair.PeerName = vsSqlite ? "SQLite WAL, 8 connections" : "ours, 1 session";
  pair.Goal = 1.0;
  pair.WallTime = true;
  pair.Repetitions = 5;
  auto make = [shared, vsSqlite](bool ours) {
    return std::make_unique<TThreadedHotel>(ours || !vsSqlite,
                                            ours       ? kThreads
                                            : vsSqlite ? kThreads
                                                       : 1,
                                            shared);
  };
  pair.Check = [make] {
    return Failure([&] {
      auto ours = make(true);
      auto peer = make(false);
      TMeasure measure("check");
      for (int i = 0; i < 2; ++i) {
        ours->Run(measure);
        peer->Run(measure);
      }
      return FirstDifference(ours->Contents(), peer->Contents());
    });
  };
  for (const bool ours : {true, false}) {
    (ours ? pair.Ours : pair.Peer) = [make, ours, path](benchmark::State& state) {
      auto hotel = make(ours);
      TMeasure measure(Key(path, ours));
      for (auto _ : state) {
        hotel->Run(measure);
        measure.Iteration();
      }
    };
  }
  cvn::bench::AddPair(std::move(pair));
}

// ---- Memory check --------------------------------------------------------------------------

constexpr int64_t kMemoryRows = 1000000;
constexpr int64_t kMemoryMargin = 64 * 1048576;

// Loads 1,000,000 rows (transactions of 20,000) into a table of the engine
// in a child process, whose peak resident memory is its own: the rise of
// the peak over the resident size of the open, empty database must stay
// within the table's row and index buffers plus 64 MiB.
std::string MemoryCheck() {
  std::fflush(nullptr);
  // A child that makes its own engine leaves through _exit, which skips the
  // engine's destructor: it removes the engine's folder itself.
  const bool parentEngine = EngineMade();
  const pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    const std::string failure = Failure([] {
      TOurSide side("Million", TSync::NoWait);
      side.CreateReservations("Big");
      const int64_t before = StatusKiB("VmRSS:");
      const Clock::time_point start = Clock::now();
      side.Load("Big", 1, kMemoryRows);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      const int64_t peak = MaxRssKiB();
      const int64_t caches =
          int64_t{kReservationBuffers.Rows} + kReservationBuffers.Indexes + kTableFileCaches;
      const int64_t limit = (caches + kMemoryMargin) / 1024;
      std::fprintf(stderr,
                   "memory check: 1,000,000 rows loaded in %.1f s; resident before %.1f MiB, peak %.1f MiB "
                   "(rise %.1f MiB, allowed %.1f MiB: caches %.1f MiB + 64 MiB)\n",
                   seconds, before / 1024.0, peak / 1024.0, (peak - before) / 1024.0, limit / 1024.0,
                   caches / 1048576.0);
      if (peak - before > limit)
        return "the peak resident memory rose " + std::to_string((peak - before) / 1024) +
               " MiB, more than " + std::to_string(limit / 1024) + " MiB";
      return std::string();
    });
    if (!failure.empty()) std::fprintf(stderr, "memory check failed: %s\n", failure.c_str());
    if (!parentEngine && EngineMade()) {
      std::error_code ignored;
      std::filesystem::remove_all(Engine().Folder(), ignored);
    }
    std::fflush(nullptr);
    _exit(failure.empty() ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return "waitpid failed";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "loading 1,000,000 rows went past its memory";
  return "";
}

// ---- The side table -------------------------------------------------------------------------

void PrintFigures() {
  std::fprintf(stderr, "\n%-80s %6s %11s %10s %10s %12s %10s %10s\n", "path", "side", "ops/s", "p50", "p99",
               "written/it", "syncs/it", "peak rise");
  for (const std::string& path : FigureOrder()) {
    for (const bool ours : {true, false}) {
      auto found = Figures().find(Key(path, ours));
      if (found == Figures().end() || found->second.Ops == 0) continue;
      TSideFigures& figures = found->second;
      std::vector<float>& latencies = figures.Latencies;
      auto percentile = [&latencies](double p) -> double {
        if (latencies.empty()) return 0;
        const size_t at = std::min(latencies.size() - 1, static_cast<size_t>(p * latencies.size()));
        std::nth_element(latencies.begin(), latencies.begin() + at, latencies.end());
        return latencies[at];
      };
      auto time = [](double us) {
        char text[32];
        std::snprintf(text, sizeof text, us >= 1000 ? "%.2f ms" : "%.1f us", us >= 1000 ? us / 1000 : us);
        return std::string(text);
      };
      const double iterations = static_cast<double>(std::max<int64_t>(1, figures.Iterations));
      char written[32];
      std::snprintf(written, sizeof written, "%.2f MiB", figures.WrittenBytes / iterations / 1048576);
      std::fprintf(stderr, "%-80s %6s %11.0f %10s %10s %12s %10.1f %7.1f MiB\n", path.c_str(),
                   ours ? "ours" : "peer", figures.Ops / figures.Seconds, time(percentile(0.5)).c_str(),
                   time(percentile(0.99)).c_str(), written, figures.DiskWaits / iterations,
                   figures.PeakRiseKiB / 1024.0);
    }
  }
  std::fprintf(
      stderr,
      "(per side: operations a second, median and 99th percentile of one operation, bytes handed to the "
      "system to write and waits for the disk per iteration, the most resident memory rose in a run; process "
      "peak %.1f MiB)\n",
      MaxRssKiB() / 1024.0);
}

// ---- Loops for callgrind ---------------------------------------------------------------------

// A side for loops of callgrind runs, without disk waits: a database of
// its own (name) on ours.
std::unique_ptr<TSide> LoopSide(bool ours, const std::string& name) {
  if (ours) return std::make_unique<TOurSide>(name, TSync::NoWait);
  return std::make_unique<TPeerSide>(TSync::NoWait, CacheBytes(1));
}

// The point SELECT run count times over a table of rows reservations, each
// run read as the row's iterations read it; one function per side, for
// callgrind's --toggle-collect, which then gives the instructions of the
// runs alone. Each adds its own tag to the sum, so that the compiler does
// not fold the identical bodies into one function.
int64_t PointQueryLoops(TStatement& statement, int64_t count, int64_t rows, int64_t tag) {
  int64_t sum = tag;
  for (int64_t n = 0; n < count; ++n) sum += statement.Query({n * 7919 % rows + 1}, nullptr);
  return sum;
}
__attribute__((noinline)) int64_t OurPointLoops(TStatement& statement, int64_t count, int64_t rows) {
  return PointQueryLoops(statement, count, rows, 1);
}
__attribute__((noinline)) int64_t PeerPointLoops(TStatement& statement, int64_t count, int64_t rows) {
  return PointQueryLoops(statement, count, rows, 2);
}

// CVN_HOTEL_POINT_LOOPS=N in the environment loads a Reservations table of
// its own on each side (CVN_HOTEL_POINT_ROWS rows, 5,000 unless set: the
// hotel's 100,000 take minutes under callgrind), runs the point SELECT N
// times on each (OurPointLoops, PeerPointLoops) after one warming run,
// prints each side's wall time a query, and ends the program, before any
// check or row.
std::string PointLoops() {
  const char* loops = std::getenv("CVN_HOTEL_POINT_LOOPS");
  if (loops == nullptr) return "";
  const char* rowsText = std::getenv("CVN_HOTEL_POINT_ROWS");
  const int64_t rows = rowsText != nullptr ? std::max<int64_t>(1, std::atoll(rowsText)) : 5000;
  for (const bool ours : {true, false}) {
    std::unique_ptr<TSide> side = LoopSide(ours, "PointLoops");
    side->CreateReservations("Reservations");
    side->Load("Reservations", 1, rows);
    std::unique_ptr<TStatement> statement = side->Prepare(kPointSelect);
    statement->Query({int64_t{1}}, nullptr);
    const Clock::time_point start = Clock::now();
    const int64_t sum = ours ? OurPointLoops(*statement, std::atoll(loops), rows)
                             : PeerPointLoops(*statement, std::atoll(loops), rows);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::fprintf(stderr, "%s point SELECT loops: %lld, %.3f us a query\n", ours ? "our" : "SQLite's",
                 static_cast<long long>(sum),
                 seconds * 1e6 / static_cast<double>(std::max<int64_t>(1, std::atoll(loops))));
  }
  std::exit(0);
}

// The timed part of the write rows, for callgrind's --toggle-collect:
// count rounds of 10 % of a table of rows reservations updated by key in
// one transaction each, or of rows new rows inserted into an empty table in
// one transaction each; one function per side and row. Each adds its own
// tag to the sum, so that the compiler does not fold the identical bodies.
int64_t UpdateLoops(TStatement& begin, TStatement& update, TStatement& commit, int64_t count, int64_t rows,
                    int64_t tag) {
  int64_t changed = tag;
  for (int64_t n = 0; n < count; ++n) {
    begin.Run({});
    for (int64_t key = n % 10 + 1; key <= rows; key += 10) changed += update.Run({TCents{key % 100}, key});
    commit.Run({});
  }
  return changed;
}
__attribute__((noinline)) int64_t OurUpdateLoops(TStatement& begin, TStatement& update, TStatement& commit,
                                                 int64_t count, int64_t rows) {
  return UpdateLoops(begin, update, commit, count, rows, 0);
}
__attribute__((noinline)) int64_t PeerUpdateLoops(TStatement& begin, TStatement& update, TStatement& commit,
                                                  int64_t count, int64_t rows) {
  return UpdateLoops(begin, update, commit, count, rows, 1);
}

int64_t InsertLoop(TStatement& begin, TStatement& insert, TStatement& commit, int64_t rows, int64_t tag) {
  int64_t inserted = tag;
  begin.Run({});
  for (int64_t n = 1; n <= rows; ++n) inserted += insert.Run(ReservationRow(n));
  commit.Run({});
  return inserted;
}
__attribute__((noinline)) int64_t OurInsertLoop(TStatement& begin, TStatement& insert, TStatement& commit,
                                                int64_t rows) {
  return InsertLoop(begin, insert, commit, rows, 0);
}
__attribute__((noinline)) int64_t PeerInsertLoop(TStatement& begin, TStatement& insert, TStatement& commit,
                                                 int64_t rows) {
  return InsertLoop(begin, insert, commit, rows, 1);
}

// CVN_HOTEL_WRITE_LOOPS=N in the environment runs the timed part of a write
// row without disk waits N times and ends the program, before any check or
// row: CVN_HOTEL_WRITE_ROW=update (the default) or insert, over
// CVN_HOTEL_WRITE_ROWS rows (100,000 unless set, as the rows), on
// CVN_HOTEL_WRITE_SIDES=ours (the default), peer or both.
std::string WriteLoops() {
  const char* loops = std::getenv("CVN_HOTEL_WRITE_LOOPS");
  if (loops == nullptr) return "";
  const char* rowsText = std::getenv("CVN_HOTEL_WRITE_ROWS");
  const int64_t rows = rowsText != nullptr ? std::max<int64_t>(1, std::atoll(rowsText)) : kReservations;
  const char* which = std::getenv("CVN_HOTEL_WRITE_ROW");
  const bool insert = which != nullptr && std::string(which) == "insert";
  const char* sidesText = std::getenv("CVN_HOTEL_WRITE_SIDES");
  const std::string sides = sidesText != nullptr ? sidesText : "ours";
  for (const bool ours : {true, false}) {
    if (sides != "both" && sides != (ours ? "ours" : "peer")) continue;
    int64_t sum = 0;
    {
      std::unique_ptr<TSide> side = LoopSide(ours, "WriteLoops");
      auto begin = side->Prepare(side->BeginText());
      auto commit = side->Prepare(side->CommitText());
      if (insert) {
        for (int64_t n = 0; n < std::atoll(loops); ++n) {
          if (n > 0) side->Exec("DROP TABLE Bookings");
          side->CreateReservations("Bookings");
          auto statement = side->Prepare(kInsertBooking);
          sum += ours ? OurInsertLoop(*begin, *statement, *commit, rows)
                      : PeerInsertLoop(*begin, *statement, *commit, rows);
        }
      } else {
        side->CreateReservations("Stays");
        side->Load("Stays", 1, rows);
        auto update =
            side->Prepare("UPDATE Stays SET Nights = Nights + 1, Amount = Amount + ? WHERE ResID = ?");
        sum = ours ? OurUpdateLoops(*begin, *update, *commit, std::atoll(loops), rows)
                   : PeerUpdateLoops(*begin, *update, *commit, std::atoll(loops), rows);
      }
    }
    std::fprintf(stderr, "%s write loops: %lld rows\n", ours ? "our" : "SQLite's",
                 static_cast<long long>(sum));
  }
  std::exit(0);
}

// Small transactions, for callgrind's --toggle-collect and for strace or
// perf: count rows inserted into a new table, each in a transaction of its
// own (begin, insert, commit, as the commit latency row) or each a statement
// on its own (autocommit, as the INSERT rows of autocommit); one function per
// side. Each adds its own tag to the sum, so that the compiler does not fold
// the identical bodies.
int64_t CommitLoops(TStatement* begin, TStatement& insert, TStatement* commit, int64_t count, int64_t tag) {
  int64_t inserted = tag;
  for (int64_t n = 1; n <= count; ++n) {
    const TParams values = ReservationRow(n);
    if (begin != nullptr) begin->Run({});
    inserted += insert.Run(values);
    if (commit != nullptr) commit->Run({});
  }
  return inserted;
}
__attribute__((noinline)) int64_t OurCommitLoops(TStatement* begin, TStatement& insert, TStatement* commit,
                                                 int64_t count) {
  return CommitLoops(begin, insert, commit, count, 0);
}
__attribute__((noinline)) int64_t PeerCommitLoops(TStatement* begin, TStatement& insert, TStatement* commit,
                                                  int64_t count) {
  return CommitLoops(begin, insert, commit, count, 1);
}

// CVN_HOTEL_COMMIT_LOOPS=N in the environment inserts N rows into a new
// table of the reservations' shape (after one warming row), each in a
// transaction of its own, or with CVN_HOTEL_COMMIT_ROW=autocommit each a
// statement on its own, on CVN_HOTEL_COMMIT_SIDES=ours (the default), peer
// or both, in the durability of CVN_HOTEL_COMMIT_SYNC=nowait (the default),
// full or wal; prints each side's wall time, waits for the disk and bytes
// written per row, and ends the program, before any check or row.
std::string CommitLoopsStep() {
  const char* loops = std::getenv("CVN_HOTEL_COMMIT_LOOPS");
  if (loops == nullptr) return "";
  const int64_t count = std::max<int64_t>(1, std::atoll(loops));
  const char* which = std::getenv("CVN_HOTEL_COMMIT_ROW");
  const bool autocommit = which != nullptr && std::string(which) == "autocommit";
  const char* sidesText = std::getenv("CVN_HOTEL_COMMIT_SIDES");
  const std::string sides = sidesText != nullptr ? sidesText : "ours";
  const char* syncText = std::getenv("CVN_HOTEL_COMMIT_SYNC");
  const std::string syncName = syncText != nullptr ? syncText : "nowait";
  const TSync sync = syncName == "full" ? TSync::Full : syncName == "wal" ? TSync::FullWal : TSync::NoWait;
  for (const bool ours : {true, false}) {
    if (sides != "both" && sides != (ours ? "ours" : "peer")) continue;
    std::unique_ptr<TSide> side = FreshSide(sync)(ours);
    side->CreateReservations("Bookings");
    std::unique_ptr<TStatement> begin, commit;
    if (!autocommit) {
      begin = side->Prepare(side->BeginText());
      commit = side->Prepare(side->CommitText());
    }
    auto insert = side->Prepare(kInsertBooking);
    // The first row warms the statements; the loops insert from the second on.
    const TParams first = ReservationRow(count + 1);
    if (begin != nullptr) begin->Run({});
    insert->Run(first);
    if (commit != nullptr) commit->Run({});
    const int64_t waits = DiskWaits.load();
    const int64_t bytes = WrittenBytes();
    const Clock::time_point start = Clock::now();
    const int64_t sum = ours ? OurCommitLoops(begin.get(), *insert, commit.get(), count)
                             : PeerCommitLoops(begin.get(), *insert, commit.get(), count);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::fprintf(stderr, "%s commit loops: %lld rows, %.2f us, %.2f disk waits, %.0f bytes written a row\n",
                 ours ? "our" : "SQLite's", static_cast<long long>(sum),
                 seconds * 1e6 / static_cast<double>(count),
                 static_cast<double>(DiskWaits.load() - waits) / static_cast<double>(count),
                 static_cast<double>(WrittenBytes() - bytes) / static_cast<double>(count));
  }
  std::exit(0);
}

// The DELETE row's statement on one side: keys first .. first + 9,999 of a
// table that holds them (for --toggle-collect, one function per side).
int64_t DeleteRange(TStatement& remove, int64_t first, int64_t tag) {
  return tag + remove.Run({first, first + 9999});
}
__attribute__((noinline)) int64_t OurDeleteRange(TStatement& remove, int64_t first) {
  return DeleteRange(remove, first, 0);
}
__attribute__((noinline)) int64_t PeerDeleteRange(TStatement& remove, int64_t first) {
  return DeleteRange(remove, first, 1);
}

// CVN_HOTEL_DELETE_LOOPS=N in the environment loads a Stays table of
// CVN_HOTEL_DELETE_ROWS rows (100,000 unless set, as the row) on
// CVN_HOTEL_DELETE_SIDES=ours (the default), peer or both, and runs the
// DELETE row's statement N times without disk waits, the rows put back
// after each (outside OurDeleteRange, PeerDeleteRange); then ends the
// program, before any check or row.
std::string DeleteLoops() {
  const char* loops = std::getenv("CVN_HOTEL_DELETE_LOOPS");
  if (loops == nullptr) return "";
  const char* rowsText = std::getenv("CVN_HOTEL_DELETE_ROWS");
  const int64_t rows = rowsText != nullptr ? std::max<int64_t>(20000, std::atoll(rowsText)) : kReservations;
  const char* sidesText = std::getenv("CVN_HOTEL_DELETE_SIDES");
  const std::string sides = sidesText != nullptr ? sidesText : "ours";
  for (const bool ours : {true, false}) {
    if (sides != "both" && sides != (ours ? "ours" : "peer")) continue;
    int64_t sum = 0;
    {
      std::unique_ptr<TSide> side = LoopSide(ours, "DeleteLoops");
      side->CreateReservations("Stays");
      side->Load("Stays", 1, rows);
      auto remove = side->Prepare("DELETE FROM Stays WHERE ResID BETWEEN ? AND ?");
      const int64_t spans = (rows - 10000) / 10000;
      for (int64_t n = 0; n < std::atoll(loops); ++n) {
        const int64_t first = n % spans * 10000 + 5001;
        sum += ours ? OurDeleteRange(*remove, first) : PeerDeleteRange(*remove, first);
        side->Load("Stays", first, first + 9999);
      }
    }
    std::fprintf(stderr, "%s delete loops: %lld rows\n", ours ? "our" : "SQLite's",
                 static_cast<long long>(sum));
  }
  std::exit(0);
}

// Count transactions of rows new rows each into one table, made by the
// sessions in turn (one session: it makes them all), each transaction
// started on the table alone as the concurrency rows start theirs; one
// function per count of sessions, for callgrind's --toggle-collect. Each
// adds its own tag to the sum, so that the compiler does not fold the
// identical bodies into one function.
struct TTurnSession {
  std::unique_ptr<TStatement> Begin, Insert, Commit;
};
int64_t TurnLoops(std::vector<TTurnSession>& sessions, int64_t count, int64_t rows, int64_t tag) {
  int64_t inserted = tag;
  int64_t key = 0;
  for (int64_t n = 0; n < count; ++n) {
    TTurnSession& session = sessions[static_cast<size_t>(n) % sessions.size()];
    session.Begin->Run({});
    for (int64_t r = 0; r < rows; ++r) inserted += session.Insert->Run(ReservationRow(++key));
    session.Commit->Run({});
  }
  return inserted;
}
__attribute__((noinline)) int64_t OneSessionTurnLoops(std::vector<TTurnSession>& sessions, int64_t count,
                                                      int64_t rows) {
  return TurnLoops(sessions, count, rows, 0);
}
__attribute__((noinline)) int64_t SessionsTurnLoops(std::vector<TTurnSession>& sessions, int64_t count,
                                                    int64_t rows) {
  return TurnLoops(sessions, count, rows, 1);
}

// CVN_HOTEL_TURN_LOOPS=N in the environment runs N transactions of
// CVN_HOTEL_TURN_ROWS new rows (25 unless set, as the concurrency rows'
// transactions) into one table of ours, made by CVN_HOTEL_TURN_SESSIONS
// sessions in turn (2 unless set; 1: one session makes them all), after
// one warming round (with CVN_HOTEL_TURN_PRELOAD=M, after M rows loaded
// first), prints the time they took and ends the program, before
// any check or row: what a session does again after another one's commit.
std::string SessionTurnLoops() {
  const char* loops = std::getenv("CVN_HOTEL_TURN_LOOPS");
  if (loops == nullptr) return "";
  const char* rowsText = std::getenv("CVN_HOTEL_TURN_ROWS");
  const int64_t rows = rowsText != nullptr ? std::max<int64_t>(1, std::atoll(rowsText)) : kRowsPerTransaction;
  const char* sessionsText = std::getenv("CVN_HOTEL_TURN_SESSIONS");
  const int64_t count = sessionsText != nullptr ? std::max<int64_t>(1, std::atoll(sessionsText)) : 2;
  std::vector<std::unique_ptr<TSide>> sides;
  std::vector<TTurnSession> sessions;
  for (int64_t s = 0; s < count; ++s) {
    sides.push_back(std::make_unique<TOurSide>("TurnLoops", TSync::NoWait));
    if (s == 0) {
      sides[0]->CreateReservations("Shared");
      if (const char* preload = std::getenv("CVN_HOTEL_TURN_PRELOAD"))
        sides[0]->Load("Shared", 2000000000, 2000000000 + std::max<int64_t>(1, std::atoll(preload)) - 1);
    }
  }
  for (const std::unique_ptr<TSide>& side : sides) {
    sessions.push_back({side->Prepare("START TRANSACTION ON TABLES 'Shared'"),
                        side->Prepare("INSERT INTO Shared (ResID, GuestID, RoomNo, Arrival, Nights, Amount, "
                                      "Notes) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                        side->Prepare(side->CommitText())});
  }
  // The warming round writes keys past those of the loops.
  int64_t warming = 1000000000;
  for (TTurnSession& session : sessions) {
    session.Begin->Run({});
    for (int64_t r = 0; r < rows; ++r) session.Insert->Run(ReservationRow(++warming));
    session.Commit->Run({});
  }
  const Clock::time_point start = Clock::now();
  const int64_t sum = count == 1 ? OneSessionTurnLoops(sessions, std::atoll(loops), rows)
                                 : SessionsTurnLoops(sessions, std::atoll(loops), rows);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::fprintf(stderr, "turn loops, %lld session(s): %lld rows, %.1f us a transaction\n",
               static_cast<long long>(count), static_cast<long long>(sum),
               seconds * 1e6 / static_cast<double>(std::max<int64_t>(1, std::atoll(loops))));
  sessions.clear();
  sides.clear();
  std::exit(0);
}

// CVN_HOTEL_THREAD_LOOPS=N in the environment runs N rounds of the row
// "8 threads: one table" on ours with CVN_HOTEL_THREAD_SESSIONS sessions (8
// unless set: one a thread; 1: one session does every share in turn), each
// on a new table with new sessions as a repetition of the row, prints the
// median and the fastest round, the median CPU time (of every thread) and the
// page faults of a round, and ends the program: the row's work alone, for
// perf.
std::string ThreadLoops() {
  const char* loops = std::getenv("CVN_HOTEL_THREAD_LOOPS");
  if (loops == nullptr) return "";
  const char* sessionsText = std::getenv("CVN_HOTEL_THREAD_SESSIONS");
  const int32_t sessions = sessionsText != nullptr ? std::max(1, std::atoi(sessionsText)) : kThreads;
  TMeasure measure("thread loops");
  std::vector<double> times;
  std::vector<double> cpu;
  int64_t faults = 0;
  for (int64_t n = 0; n < std::max<int64_t>(1, std::atoll(loops)); ++n) {
    // As each repetition of the row: a new table and new sessions.
    TThreadedHotel hotel(true, sessions, true);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const Clock::time_point start = Clock::now();
    hotel.Run(measure);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    faults += after.ru_minflt - before.ru_minflt;
    const auto micros = [](const timeval& time) { return int64_t{time.tv_sec} * 1000000 + time.tv_usec; };
    cpu.push_back(static_cast<double>(micros(after.ru_utime) + micros(after.ru_stime) -
                                      micros(before.ru_utime) - micros(before.ru_stime)) /
                  1000);
  }
  std::sort(times.begin(), times.end());
  std::sort(cpu.begin(), cpu.end());
  std::fprintf(stderr,
               "thread loops, %d session(s): median %.2f ms, fastest %.2f ms, median CPU %.2f ms, %lld page "
               "faults a round\n",
               sessions, times[times.size() / 2], times.front(), cpu[cpu.size() / 2],
               static_cast<long long>(faults / static_cast<int64_t>(times.size())));
  std::exit(0);
}

// The range and join queries run count times on one side, each run read as
// the rows' iterations read it; one function per side and query, for
// callgrind's --toggle-collect. Each adds its own tag to the sum, so that
// the compiler does not fold the four identical bodies into one function.
int64_t QueryLoops(TStatement& statement, int64_t count, int64_t tag) {
  int64_t sum = tag;
  for (int64_t n = 0; n < count; ++n) sum += statement.Query(ThreeDays(n), nullptr);
  return sum;
}
__attribute__((noinline)) int64_t OurRangeLoops(TStatement& statement, int64_t count) {
  return QueryLoops(statement, count, 1);
}
__attribute__((noinline)) int64_t PeerRangeLoops(TStatement& statement, int64_t count) {
  return QueryLoops(statement, count, 2);
}
__attribute__((noinline)) int64_t OurJoinLoops(TStatement& statement, int64_t count) {
  return QueryLoops(statement, count, 3);
}
__attribute__((noinline)) int64_t PeerJoinLoops(TStatement& statement, int64_t count) {
  return QueryLoops(statement, count, 4);
}

// The range query run count times on one side, each run timed on its own;
// prints the mean, the median, the 90th and 99th percentiles and the slowest
// run, so that occasional slow runs show beside the usual one (with
// CVN_HOTEL_RANGE_ROWS=100000, the hotel's table, larger than our row cache,
// every run whose days lie apart from the last run's reads its rows from
// the file again).
void PrintQueryTimes(TStatement& statement, int64_t count, bool ours) {
  std::vector<double> times;
  for (int64_t n = 0; n < count; ++n) {
    const Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(statement.Query(ThreeDays(n), nullptr));
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  const auto at = [&times](double share) {
    return times[std::min(times.size() - 1, static_cast<size_t>(share * static_cast<double>(times.size())))];
  };
  double total = 0;
  for (const double time : times) total += time;
  std::fprintf(stderr, "%s range times (us): mean %.0f, p50 %.0f, p90 %.0f, p99 %.0f, max %.0f\n",
               ours ? "our" : "SQLite's", total / static_cast<double>(times.size()), at(0.5), at(0.9),
               at(0.99), times.back());
}

// CVN_HOTEL_RANGE_LOOPS=N in the environment loads Guests and a Reservations
// table of CVN_HOTEL_RANGE_ROWS rows (20,000 unless set: about 80 rows in
// three days) on both sides, runs the range and the join query N times on
// each (OurRangeLoops, PeerRangeLoops, OurJoinLoops, PeerJoinLoops), prints
// the wall time a query of each, and ends the program, before any check or
// row; with CVN_HOTEL_RANGE_TIMES=M, each
// side then runs the range query M times more, timing each run.
std::string RangeLoops() {
  const char* loops = std::getenv("CVN_HOTEL_RANGE_LOOPS");
  if (loops == nullptr) return "";
  const char* rowsText = std::getenv("CVN_HOTEL_RANGE_ROWS");
  const int64_t rows = rowsText != nullptr ? std::max<int64_t>(1, std::atoll(rowsText)) : 20000;
  const int64_t count = std::atoll(loops);
  for (const bool ours : {true, false}) {
    std::unique_ptr<TSide> side = LoopSide(ours, "RangeLoops");
    side->CreateRoomsAndGuests();
    side->CreateReservations("Reservations");
    auto guest = side->Prepare("INSERT INTO Guests (GuestID, Name, City, Since) VALUES (?, ?, ?, ?)");
    side->Exec(side->BeginText());
    for (int64_t n = 1; n <= kGuests; ++n) guest->Run(GuestRow(n));
    side->Exec(side->CommitText());
    side->Load("Reservations", 1, rows);
    std::unique_ptr<TStatement> range = side->Prepare(kRangeSelect);
    std::unique_ptr<TStatement> join = side->Prepare(kJoinSelect);
    range->Query(ThreeDays(0), nullptr);
    join->Query(ThreeDays(0), nullptr);
    const Clock::time_point start = Clock::now();
    const int64_t rangeSum = ours ? OurRangeLoops(*range, count) : PeerRangeLoops(*range, count);
    const Clock::time_point middle = Clock::now();
    const int64_t joinSum = ours ? OurJoinLoops(*join, count) : PeerJoinLoops(*join, count);
    const auto perQuery = [count](Clock::duration spent) {
      return std::chrono::duration<double, std::micro>(spent).count() /
             static_cast<double>(std::max<int64_t>(1, count));
    };
    std::fprintf(stderr, "%s range loops: %lld, %.1f us a query; join loops: %lld, %.1f us a query\n",
                 ours ? "our" : "SQLite's", static_cast<long long>(rangeSum), perQuery(middle - start),
                 static_cast<long long>(joinSum), perQuery(Clock::now() - middle));
    if (const char* timed = std::getenv("CVN_HOTEL_RANGE_TIMES"))
      PrintQueryTimes(*range, std::atoll(timed), ours);
  }
  std::exit(0);
}

// The ORDER BY row's query run count times on one side, each run read as
// the row's iterations read it (OurOrderLoops, PeerOrderLoops for
// --toggle-collect).
int64_t OrderQueryLoops(TStatement& statement, int64_t count, int64_t tag) {
  int64_t sum = tag;
  for (int64_t n = 0; n < count; ++n) sum += statement.Query({int64_t{1} + n % 2}, nullptr);
  return sum;
}
__attribute__((noinline)) int64_t OurOrderLoops(TStatement& statement, int64_t count) {
  return OrderQueryLoops(statement, count, 1);
}
__attribute__((noinline)) int64_t PeerOrderLoops(TStatement& statement, int64_t count) {
  return OrderQueryLoops(statement, count, 2);
}

// CVN_HOTEL_ORDER_LOOPS=N in the environment loads a Reservations table of
// CVN_HOTEL_ORDER_ROWS rows (20,000 unless set) on both sides, runs the
// ORDER BY row's query N times on each (OurOrderLoops, PeerOrderLoops) after
// one warming run each, and ends the program, before any check or row.
std::string OrderLoops() {
  const char* loops = std::getenv("CVN_HOTEL_ORDER_LOOPS");
  if (loops == nullptr) return "";
  const char* rowsText = std::getenv("CVN_HOTEL_ORDER_ROWS");
  const int64_t rows = rowsText != nullptr ? std::max<int64_t>(1, std::atoll(rowsText)) : 20000;
  for (const bool ours : {true, false}) {
    std::unique_ptr<TSide> side = LoopSide(ours, "OrderLoops");
    side->CreateReservations("Reservations");
    side->Load("Reservations", 1, rows);
    std::unique_ptr<TStatement> statement = side->Prepare(kOrderSelect);
    statement->Query({int64_t{1}}, nullptr);
    const Clock::time_point start = Clock::now();
    const int64_t sum =
        ours ? OurOrderLoops(*statement, std::atoll(loops)) : PeerOrderLoops(*statement, std::atoll(loops));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::fprintf(stderr, "%s ORDER BY loops: %lld, %.2f ms a query\n", ours ? "our" : "SQLite's",
                 static_cast<long long>(sum),
                 seconds * 1000 / static_cast<double>(std::max<int64_t>(1, std::atoll(loops))));
  }
  std::exit(0);
}

const bool registered = [] {
  cvn::bench::AddStep({"point SELECT loops for callgrind", PointLoops, {}});
  cvn::bench::AddStep({"write loops for callgrind", WriteLoops, {}});
  cvn::bench::AddStep({"small transaction loops", CommitLoopsStep, {}});
  cvn::bench::AddStep({"delete loops for callgrind", DeleteLoops, {}});
  cvn::bench::AddStep({"range and join loops for callgrind", RangeLoops, {}});
  cvn::bench::AddStep({"ORDER BY loops for callgrind", OrderLoops, {}});
  cvn::bench::AddStep({"sessions' turn loops for callgrind", SessionTurnLoops, {}});
  cvn::bench::AddStep({"threads' rounds for perf", ThreadLoops, {}});
  cvn::bench::AddStep({"memory check", MemoryCheck, PrintFigures});
  AddReadRows(TCacheMatch::Bytes);
  AddReadRows(TCacheMatch::Rows);
  AddWriteRows();
  for (const bool shared : {false, true}) {
    AddThreadRow(shared, false);
    AddThreadRow(shared, true);
  }
  return true;
}();

}  // namespace
