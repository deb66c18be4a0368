// The hotel database's own statements, side by side with SQLite: our side is
// the hotel database made by its schema and upgrade scripts (the preset's
// tables, indexes and stored routines), SQLite holds the same tables, columns
// and indexes translated to its dialect. Both hold the same hotel, made alike
// on every run: 20 room types (each mapped to its own channel room id), 300
// rooms, 100,000 reservations over two years around today and 2,000 channel
// blocks. Every statement is built as text and prepared each time, as the
// server builds its statements; SQLite's texts are the same statements
// translated (IF to CASE, TIMESTAMP literals to ISO text, booleans to 1 and
// 0, the engine's CURRENT_DATE to today's date as text).
//
// Both run single-threaded on files the process owns (our buffered file I/O
// with a 1 MiB block cache a file, SQLite in exclusive locking mode) and
// without waiting for the disk (our COMMIT NO FLUSH and a session that does
// not flush, SQLite synchronous=OFF). SQLite's page cache is the sum of our
// caches of the tables the rows touch: each table's default row and index
// buffers and the block caches of its two files ("equal cache bytes"). The
// room choice and booking rows run also on hotels of their own whose
// reservation row file has a block cache holding as many of our rows as
// SQLite's page cache holds reservation records ("equal cache rows": our
// fixed-width rows take many times SQLite's bytes); each row's name says
// which. channel_block_allotment runs on hotels of its own of equal cache
// bytes: its passes over the reservations would leave our caches of a
// shared hotel cold for the room choice or booking repetition that happens
// to follow it.
//
// Each row's check runs the row's work once on both sides and compares what
// they answer before anything is timed; a difference fails the program.
// CVN_HOTELDB_LOOPS=N runs the room choice query N times on each side outside
// the benchmark, for callgrind (--toggle-collect on OurRoomChoices or
// PeerRoomChoices gives the instructions of the queries alone) and prints
// each side's CPU time (user and system) and read calls a query; with
// CVN_HOTELDB_PLAN set it first prints our execution plan of the first
// query and SQLite's EXPLAIN QUERY PLAN of it.
// CVN_HOTELDB_ALLOTMENT_LOOPS=N does the same for channel_block_allotment of
// N room types (OurAllotments, PeerAllotments), comparing the answers.
// CVN_HOTELDB_BOOKING_LOOPS=N runs N bookings on each side (OurBookings,
// PeerBookings) and prints each side's CPU time a booking and its split by
// statement (each statement runs through a Step* function named for it).
// CVN_HOTELDB_MAPPED_READS=0 turns off our lone row reads from mapped files
// (see TCVNEngineManagerSettings::BufferedFileIOMappedReads), for a
// comparison.

#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/server/database/hoteldbscripts.h"
#include "bench/support/cvnbenchpair.h"
#include "bench/support/cvnbenchsqlite.h"
#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/config/cvndatabases.h"
#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/catalog/tables/cvnbasetable.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/engine/cvnenginemgr.h"
#include "engine/local/session/cvnlocaldbdriver.h"
#include "engine/local/session/cvnlocalsession.h"
#include "engine/storage/cursors/cvncursorcolumns.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/cursors/cvnlocalcursor.h"

namespace {

using cvn::bench::SqliteExec;

constexpr int32_t kRoomTypes = 20;
constexpr int32_t kRooms = 300;
constexpr int32_t kReservations = 100000;
constexpr int32_t kBlocks = 2000;
constexpr int32_t kFirstChannelRoom = 101;
constexpr int32_t kAllotmentDays = 365;
// Reservations arrive from a year before today to a year after it.
constexpr int32_t kArrivalSpan = 730;
constexpr int32_t kFirstResNum = 200000;
// The tables the rows read or write and SQLite's page cache matching our
// caches of them.
constexpr int64_t kTablesUsed = 10;
constexpr int32_t kFileCacheMiB = 1;
constexpr int64_t kCacheBytes =
    kTablesUsed * (int64_t{cvn::CVN_DEFAULT_MAX_ROW_BUFFER_SIZE} + cvn::CVN_DEFAULT_MAX_INDEX_BUFFER_SIZE +
                   2 * kFileCacheMiB * 1048576);
const char* const kBookingTables[] = {"reservation", "company", "source",      "travelagent",
                                      "guest",       "master",  "alertmessage"};
const char* const kChannels[] = {"Booking Site", "Travel Hub", "Room Market", "Stay Finder"};

// ---- Dates ------------------------------------------------------------------------------------

// Today in the local time zone (the engine's CURRENT_DATE) as a day count.
std::chrono::sys_days Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return std::chrono::sys_days{std::chrono::year{local.tm_year + 1900} /
                               std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)} /
                               std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

// "yyyy-mm-dd" of the day offset days from today.
std::string Day(int32_t offset) {
  static const std::chrono::sys_days today = Today();
  const std::chrono::year_month_day date{today + std::chrono::days{offset}};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// ---- The two sides ----------------------------------------------------------------------------

// A result: each row's cells as text joined by "|".
using TRows = std::vector<std::string>;

class TSide {
 public:
  virtual ~TSide() = default;
  virtual bool Ours() const = 0;
  // Prepares and runs text; its result rows (none without a result).
  virtual TRows Run(const std::string& text) = 0;
  // The literal of a timestamp "yyyy-mm-dd hh:mm:ss" and of a Boolean.
  std::string Timestamp(const std::string& text) const {
    return Ours() ? "TIMESTAMP " + Quoted(text) : Quoted(text);
  }
  std::string Boolean(bool value) const { return Ours() ? (value ? "TRUE" : "FALSE") : (value ? "1" : "0"); }
  std::string If(const std::string& condition) const {
    return Ours() ? "IF(" + condition + " THEN 1 ELSE 0)" : "CASE WHEN " + condition + " THEN 1 ELSE 0 END";
  }
  // The first cell of the first row.
  std::string Value(const std::string& text) {
    const TRows rows = Run(text);
    if (rows.empty()) throw std::runtime_error("no row: " + text);
    return rows[0].substr(0, rows[0].find('|'));
  }
};

// The CPU time of this thread, in ms.
double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The CPU time of our statements' phases, summed.
struct TPhaseTimes {
  double PrepareMs = 0, ExecuteMs = 0, FreeMs = 0;
};

class TOurSide : public TSide {
 public:
  // With reservationCacheMiB, the reservation row file's block cache takes
  // that many MiB in place of kFileCacheMiB.
  explicit TOurSide(int32_t reservationCacheMiB = 0) {
    FEngine.Settings().SetConfigPath(cvn::Utf8ToUtf16(FFolder.Path() + "/config"));
    FEngine.Settings().SetTempTablesPath(cvn::Utf8ToUtf16(FFolder.Path()));
    FEngine.Settings().SetBufferedFileIO(true);
    FEngine.Settings().BufferedFileIOSettings().Add(u"*", 4, kFileCacheMiB, 120, false);
    if (reservationCacheMiB > 0)
      FEngine.Settings().BufferedFileIOSettings().Add(u"*/reservation.CVNTbl", 4, reservationCacheMiB, 120,
                                                      false);
    if (const char* mapped = std::getenv("CVN_HOTELDB_MAPPED_READS"))
      FEngine.Settings().SetBufferedFileIOMappedReads(std::string(mapped) != "0");
    FEngine.Open();
    FSession = std::make_unique<cvn::TCVNLocalSessionManager>(FEngine, false, false, FDriver);
    FSession->Open(u"lodgewise", u"HotelDB", u"");
    FSession->Login(u"Administrator", FEngine.Settings().AdministratorPassword());
    FSession->SetKeepTablesOpen(true);
    FSession->SetFlushWrites(false);
    cvn::TCVNConfigManager& manager = FSession->Configuration().ConfigManager();
    manager.BeginUpdate();
    std::unique_ptr<cvn::TCVNConfigObject> made = FSession->Config().Databases().GetNewObject(nullptr);
    auto& database = static_cast<cvn::TCVNDatabaseContainer&>(*made);
    database.SetName(u"LodgewiseDB");
    database.SetPath(cvn::Utf8ToUtf16(FFolder.Path() + "/data"));
    static_cast<cvn::TCVNDatabaseContainer&>(FSession->Config().Databases().Add(std::move(made)))
        .GrantDefaultPrivileges();
    manager.EndUpdate();
    FDatabase = FSession->OpenDatabase(u"LodgewiseDB", cvn::ltShared);
    for (const char16_t* name : {u"schemaSQL", u"update_proceduresSQL", u"updateSQL", u"update2SQL"}) {
      cvn::TCVNScriptManager* script = FDatabase->PrepareScript(cvn::HotelDatabaseScript(name));
      try {
        Free(script->Execute());
      } catch (...) {
        FDatabase->FreeScriptManager(script);
        throw;
      }
      FDatabase->FreeScriptManager(script);
    }
  }
  ~TOurSide() override {
    FSession->CloseDatabase(FDatabase);
    FSession->Close();
    FSession.reset();
    FEngine.Close();
  }

  bool Ours() const override { return true; }
  // The size of a file of the database (0 when there is none).
  int64_t FileBytes(const std::string& name) const {
    std::error_code error;
    const auto size = std::filesystem::file_size(FFolder.Path() + "/data/" + name, error);
    return error ? 0 : static_cast<int64_t>(size);
  }

  TRows Run(const std::string& text) override {
    const double start = FPhases != nullptr ? ThreadCpuMs() : 0;
    cvn::TCVNStatementManager* statement = FDatabase->PrepareStatement(cvn::Utf8ToUtf16(text));
    const double prepared = FPhases != nullptr ? ThreadCpuMs() : 0;
    TRows rows;
    try {
      rows = Rows(statement->Execute());
    } catch (...) {
      FDatabase->FreeStatementManager(statement);
      throw;
    }
    const double executed = FPhases != nullptr ? ThreadCpuMs() : 0;
    FDatabase->FreeStatementManager(statement);
    if (FPhases != nullptr) {
      FPhases->PrepareMs += prepared - start;
      FPhases->ExecuteMs += executed - prepared;
      FPhases->FreeMs += ThreadCpuMs() - executed;
    }
    return rows;
  }
  // With phases, every statement adds the CPU time of its prepare, its
  // execution (its rows read included) and its free to them.
  void SetPhases(TPhaseTimes* phases) { FPhases = phases; }

  // The execution plan of running text (its result freed).
  std::string Plan(const std::string& text) {
    cvn::TCVNStatementManager* statement = FDatabase->PrepareStatement(cvn::Utf8ToUtf16(text));
    std::string plan;
    try {
      statement->SetWantExecutionPlan(true);
      Rows(statement->Execute());
      plan = cvn::Utf16ToUtf8(statement->ExecutionPlan());
    } catch (...) {
      FDatabase->FreeStatementManager(statement);
      throw;
    }
    FDatabase->FreeStatementManager(statement);
    return plan;
  }

  // Calls a stored procedure with its parameters as text; its result rows.
  TRows Call(const std::u16string& procedure, const std::vector<std::u16string>& params) {
    cvn::TCVNProcedureManager* call = FDatabase->PrepareProcedure(procedure);
    TRows rows;
    try {
      for (size_t i = 0; i < params.size(); ++i)
        call->ParamValues().Params(static_cast<int32_t>(i)).SetAsString(params[i]);
      rows = Rows(call->Execute());
    } catch (...) {
      FDatabase->FreeProcedureManager(call);
      throw;
    }
    FDatabase->FreeProcedureManager(call);
    return rows;
  }

 private:
  // A client reads every cell of the result in its text form, and frees it.
  TRows Rows(cvn::TCVNCursor* cursor) {
    TRows rows;
    if (cursor == nullptr) return rows;
    try {
      auto& local = dynamic_cast<cvn::TCVNLocalCursor&>(*cursor);
      std::vector<int32_t> visible;
      for (int32_t i = 0; i < local.CursorColumns().Count(); ++i) {
        const cvn::TCVNColumn* source = local.CursorColumns().GetCursorColumn(i).SourceColumn();
        if (!source->Hidden()) visible.push_back(source->Position());
      }
      std::unique_ptr<cvn::TCVNCursorRow> row = local.CreateRow(false);
      for (local.First(); !local.IsEOF(); local.Next()) {
        local.GetCurrentRow(*row, false);
        std::u16string text;
        for (size_t i = 0; i < visible.size(); ++i) {
          if (i > 0) text += u"|";
          const cvn::TCVNValue& value = row->Values().Value(visible[i]);
          text += value.Null() ? u"NULL" : value.AsString();
        }
        rows.push_back(cvn::Utf16ToUtf8(text));
      }
    } catch (...) {
      Free(cursor);
      throw;
    }
    Free(cursor);
    return rows;
  }
  void Free(cvn::TCVNCursor* cursor) {
    if (cursor == nullptr) return;
    FDatabase->Cursors().RemoveObject(cursor, false);
    delete cursor;
  }

  cvn::bench::TBenchFolder FFolder;
  TPhaseTimes* FPhases = nullptr;
  cvn::TCVNEngineManager FEngine;
  cvn::TCVNLocalDatabaseDriver FDriver;
  std::unique_ptr<cvn::TCVNLocalSessionManager> FSession;
  cvn::TCVNDatabaseManager* FDatabase = nullptr;
};

// The hotel database's tables that the rows use, in SQLite's dialect: the
// columns of our tables after the upgrade scripts that the statements name,
// the same keys and indexes. Texts are TEXT, timestamps ISO text
// "yyyy-mm-dd hh:mm:ss", Booleans 0 and 1, amounts NUMERIC; identity keys
// are rowid keys.
const char* const kPeerSchema[] = {
    "CREATE TABLE roomtype (roomtypeID INTEGER PRIMARY KEY, roomtype TEXT, roomdesc TEXT, "
    "channel_roomID INTEGER, channel_roomID2 INTEGER, channel_roomID3 INTEGER)",
    "CREATE TABLE rooms (roomID INTEGER PRIMARY KEY, roomnum TEXT UNIQUE, roomtype TEXT, phoneextension "
    "TEXT, "
    "effects_availability INTEGER DEFAULT 1, roomactive INTEGER DEFAULT 1)",
    "CREATE INDEX rooms_roomtype ON rooms (roomtype)",
    "CREATE TABLE reservation (res_num TEXT NOT NULL PRIMARY KEY, guestID INTEGER, firstname TEXT, "
    "familyname TEXT, phone TEXT, email TEXT, companyID INTEGER, agentID INTEGER, roomID INTEGER, roomcat "
    "TEXT, "
    "ar_time TEXT, dep_time TEXT, status INTEGER DEFAULT 0, adults INTEGER DEFAULT 1, children INTEGER "
    "DEFAULT "
    "0, rate_type INTEGER, rate_amount NUMERIC, disc_type TEXT, methofpay TEXT, sourcecode TEXT, comments "
    "TEXT, "
    "username TEXT, channel_bookingID TEXT, channel_extbookID TEXT)",
    "CREATE INDEX reservation_guestID ON reservation (guestID)",
    "CREATE INDEX reservation_companyID ON reservation (companyID)",
    "CREATE INDEX reservation_roomID ON reservation (roomID)",
    "CREATE INDEX reservation_ar_time ON reservation (ar_time)",
    "CREATE INDEX reservation_dep_time ON reservation (dep_time)",
    "CREATE INDEX reservation_status ON reservation (status)",
    "CREATE INDEX reservation_disc_type ON reservation (disc_type)",
    "CREATE INDEX reservation_channel_bookingID ON reservation (channel_bookingID)",
    "CREATE INDEX reservation_channel_extbookID ON reservation (channel_extbookID)",
    "CREATE TABLE channel_blocks (blockID INTEGER PRIMARY KEY, roomID INTEGER, ar_time TEXT, dep_time TEXT, "
    "status INTEGER DEFAULT 0)",
    "CREATE INDEX channel_blocks_roomID ON channel_blocks (roomID)",
    "CREATE INDEX channel_blocks_ar_time ON channel_blocks (ar_time)",
    "CREATE INDEX channel_blocks_dep_time ON channel_blocks (dep_time)",
    "CREATE INDEX channel_blocks_status ON channel_blocks (status)",
    "CREATE TABLE company (companyID INTEGER PRIMARY KEY, comp_name TEXT, channelmanager INTEGER)",
    "CREATE TABLE source (sourceID INTEGER PRIMARY KEY, code TEXT UNIQUE, \"desc\" TEXT, active INTEGER "
    "DEFAULT "
    "1)",
    "CREATE TABLE travelagent (agentID INTEGER PRIMARY KEY, agent_name TEXT, commission_rate NUMERIC)",
    "CREATE INDEX travelagent_agent_name ON travelagent (agent_name)",
    "CREATE TABLE guest (guestID INTEGER PRIMARY KEY, companyID INTEGER, firstname TEXT, familyname TEXT, "
    "street TEXT, suburb TEXT, city TEXT, state TEXT, postcode TEXT, country TEXT, phone TEXT, mobile TEXT, "
    "email TEXT, adults INTEGER, children INTEGER)",
    "CREATE INDEX guest_familyname ON guest (familyname)",
    "CREATE TABLE master (RecordID INTEGER PRIMARY KEY, checkin INTEGER, duration INTEGER, next_res_num "
    "INTEGER)",
    "CREATE TABLE alertmessage (messageID INTEGER PRIMARY KEY, type INTEGER, message TEXT, active INTEGER "
    "DEFAULT 1, processedby TEXT)",
};

class TPeerSide : public TSide {
 public:
  TPeerSide() {
    const std::string path = FFolder.Path() + "/hotel.db";
    if (sqlite3_open(path.c_str(), &FDb) != SQLITE_OK) throw std::runtime_error("sqlite3_open " + path);
    SqliteExec(FDb, "PRAGMA locking_mode=EXCLUSIVE");
    SqliteExec(FDb, "PRAGMA journal_mode=DELETE");
    SqliteExec(FDb, "PRAGMA synchronous=OFF");
    SqliteExec(FDb, "PRAGMA cache_size=-" + std::to_string(kCacheBytes / 1024));
    for (const char* text : kPeerSchema) SqliteExec(FDb, text);
  }
  ~TPeerSide() override { sqlite3_close(FDb); }

  bool Ours() const override { return false; }

  TRows Run(const std::string& text) override {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(FDb, text.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(text.substr(0, 200) + ": " + sqlite3_errmsg(FDb));
    TRows rows;
    const int columns = sqlite3_column_count(statement);
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < columns; ++i) {
        if (i > 0) row += '|';
        const auto* cell = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        row += cell == nullptr ? "NULL" : cell;
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    if (result != SQLITE_DONE) throw std::runtime_error(text.substr(0, 200) + ": " + sqlite3_errmsg(FDb));
    return rows;
  }

 private:
  cvn::bench::TBenchFolder FFolder;
  sqlite3* FDb = nullptr;
};

// ---- The hotel, made alike on both sides ------------------------------------------------------

std::string RoomTypeName(int32_t type) { return "T" + std::to_string(100 + type); }

// Texts of a multi-row INSERT, rows values each, from Row(n) for n in [0, count).
void InsertRows(TSide& side, const std::string& head, int32_t count,
                const std::function<std::string(int32_t)>& row) {
  constexpr int32_t kBatch = 500;
  for (int32_t first = 0; first < count; first += kBatch) {
    std::string text = head + " VALUES ";
    for (int32_t n = first; n < std::min(count, first + kBatch); ++n)
      text += (n > first ? ", (" : "(") + row(n) + ")";
    side.Run(text);
  }
}

// Arrival and departure of reservation n: from a year before today to a year
// after it, 1 to 14 nights.
std::string Arrival(int32_t n) { return Day(n * 37 % kArrivalSpan - kArrivalSpan / 2) + " 14:00:00"; }
std::string Departure(int32_t n) {
  return Day(n * 37 % kArrivalSpan - kArrivalSpan / 2 + n % 14 + 1) + " 10:00:00";
}

void LoadHotel(TSide& side) {
  side.Run(side.Ours() ? "START TRANSACTION" : "BEGIN");
  InsertRows(side, "INSERT INTO roomtype (roomtypeID, roomtype, roomdesc, channel_roomID)", kRoomTypes,
             [](int32_t t) {
               return std::to_string(t) + ", " + Quoted(RoomTypeName(t)) + ", 'Room type " +
                      std::to_string(t) + "', " + std::to_string(kFirstChannelRoom + t);
             });
  // Room r is of type r % 20; every 40th room does not count for
  // availability, every 60th is inactive.
  InsertRows(side, "INSERT INTO rooms (roomID, roomnum, roomtype, effects_availability, roomactive)", kRooms,
             [&side](int32_t r) {
               char number[16];
               std::snprintf(number, sizeof number, "R%04d", (r * 7919) % 10000);
               return std::to_string(r) + ", " + Quoted(number) + ", " +
                      Quoted(RoomTypeName(r % kRoomTypes)) + ", " + side.Boolean(r % 40 != 39) + ", " +
                      side.Boolean(r % 60 != 59);
             });
  static const int32_t kStatuses[] = {1, 2, 2, 3, 30, 2, 35, 1, 40, 2, 5};
  InsertRows(
      side,
      "INSERT INTO reservation (res_num, guestID, familyname, roomID, roomcat, ar_time, dep_time, status, "
      "adults, rate_type, rate_amount)",
      kReservations, [&side](int32_t n) {
        return Quoted(std::to_string(100000 + n)) + ", " + std::to_string(n % 5000) + ", 'Guest " +
               std::to_string(n % 5000) + "', " + std::to_string(n * 131 % kRooms) + ", '1', " +
               side.Timestamp(Arrival(n)) + ", " + side.Timestamp(Departure(n)) + ", " +
               std::to_string(kStatuses[n % 11]) + ", " + std::to_string(n % 3 + 1) + ", 3, " +
               std::to_string(80 + n % 120) + ".5";
      });
  InsertRows(side, "INSERT INTO channel_blocks (blockID, roomID, ar_time, dep_time, status)", kBlocks,
             [&side](int32_t b) {
               const int32_t start = b * 53 % 400 - 20;
               return std::to_string(b) + ", " + std::to_string(b * 97 % kRooms) + ", " +
                      side.Timestamp(Day(start) + " 00:00:00") + ", " +
                      side.Timestamp(Day(start + b % 5 + 1) + " 12:00:00") + ", " + (b % 9 == 0 ? "30" : "0");
             });
  // The channels' company, source and travel-agent rows, found by every booking.
  for (int32_t c = 0; c < 4; ++c) {
    const std::string id = std::to_string(c);
    side.Run("INSERT INTO company (companyID, comp_name, channelmanager) VALUES (" + id + ", " +
             Quoted(kChannels[c]) + ", 2)");
    side.Run("INSERT INTO source (sourceID, code, \"desc\") VALUES (" + id + ", 'CH" + id + "', " +
             Quoted(kChannels[c]) + ")");
    side.Run("INSERT INTO travelagent (agentID, agent_name, commission_rate) VALUES (" + id + ", " +
             Quoted(kChannels[c]) + ", 10)");
  }
  // The schema script makes our master row; SQLite's is made here alike.
  if (side.Ours())
    side.Run("UPDATE master SET checkin = 14, duration = 20, next_res_num = " + std::to_string(kFirstResNum));
  else
    side.Run("INSERT INTO master (RecordID, checkin, duration, next_res_num) VALUES (0, 14, 20, " +
             std::to_string(kFirstResNum) + ")");
  side.Run(side.Ours() ? "COMMIT NO FLUSH" : "COMMIT");
}

// How our caches match SQLite's page cache: in bytes (a 1 MiB block cache
// a file; SQLite's page cache their sum), or in the reservation rows they
// hold (our reservation row file's block cache holding as many of our rows
// as SQLite's page cache holds reservation records: ours take about twenty
// times SQLite's bytes). AllotmentBytes is Bytes on hotels of their own,
// for channel_block_allotment: its pass over every reservation leaves our
// caches of the hotel cold, so that a room choice or booking repetition
// timed right after one of its repetitions (the repetitions of all rows run
// interleaved, in a random order) would time one cold query where the row
// says the loaded hotel, while SQLite's page cache holds the whole file.
enum class TCacheMatch { Bytes, Rows, AllotmentBytes };

const char* MatchName(TCacheMatch match) {
  return match == TCacheMatch::Rows ? "equal cache rows" : "equal cache bytes";
}

int32_t EqualRowsCacheMiB();

// The loaded hotel of each side for each match, made once and kept for
// every row (the rows of each match change their own hotels).
TSide& Hotel(bool ours, TCacheMatch match = TCacheMatch::Bytes) {
  static std::unique_ptr<TSide> sides[3][2];
  std::unique_ptr<TSide>& side = sides[static_cast<int>(match)][ours ? 0 : 1];
  if (!side) {
    if (ours)
      side = std::make_unique<TOurSide>(match == TCacheMatch::Rows ? EqualRowsCacheMiB() : 0);
    else
      side = std::make_unique<TPeerSide>();
    LoadHotel(*side);
  }
  return *side;
}

// Our reservation row file's block cache for equal cache rows, in MiB: as
// many of our rows as SQLite's page cache holds reservation records (its
// bytes over a record's share of the reservation table's pages; without
// dbstat, of the whole file's), at most all of them and a booking row's
// reservations more, worked out once from the loaded hotels of equal cache
// bytes.
int32_t EqualRowsCacheMiB() {
  static const int32_t mib = [] {
    TSide& peer = Hotel(false);
    const double rows = std::stod(peer.Value("SELECT COUNT(*) FROM reservation"));
    double peerBytes = 0;
    try {
      peerBytes = std::stod(peer.Value("SELECT SUM(pgsize) FROM dbstat WHERE name = 'reservation'"));
    } catch (const std::exception&) {
      peerBytes = std::stod(peer.Value("PRAGMA page_count")) * std::stod(peer.Value("PRAGMA page_size"));
    }
    const double held = std::min(rows, rows * static_cast<double>(kCacheBytes) / peerBytes);
    const double rowBytes =
        static_cast<double>(static_cast<TOurSide&>(Hotel(true)).FileBytes("reservation.CVNTbl")) / rows;
    const auto result = static_cast<int32_t>(std::ceil((held + 2000) * rowBytes / 1048576.0));
    std::fprintf(
        stderr,
        "caches: SQLite's %.1f MiB hold %.0f of %.0f reservation records (%.0f bytes each); for equal "
        "cache rows our reservation row file's block cache takes %d MiB (%.0f bytes a row)\n",
        static_cast<double>(kCacheBytes) / 1048576.0, held, rows, peerBytes / rows, result, rowBytes);
    return result;
  }();
  return mib;
}

// ---- The statements ---------------------------------------------------------------------------

// The room choice query of a stay of a channel room id, as the booking
// insert builds it, with the default check-in (14:00) and check-out (10:00).
std::string RoomChoice(const TSide& side, int32_t channelRoom, const std::string& arrival,
                       const std::string& departure) {
  return "SELECT rooms.roomID, rooms.roomnum, rooms.roomtype, roomtype.channel_roomID,\n"
         "SUM(" +
         side.If("ar_time < " + side.Timestamp(departure + " 10:00:00") + "\nAND " +
                 side.Timestamp(arrival + " 14:00:00") +
                 " <  dep_time AND reservation.status <> 30 AND reservation.status <> 35 AND "
                 "reservation.status <> 40") +
         ") AS found\n"
         "FROM rooms\n"
         "INNER JOIN roomtype ON rooms.roomtype = roomtype.roomtype\n"
         "LEFT JOIN reservation ON rooms.roomID = reservation.roomID\n"
         "WHERE roomtype.channel_roomID = " +
         std::to_string(channelRoom) + " AND rooms.effects_availability = " + side.Boolean(true) +
         " AND rooms.roomactive = " + side.Boolean(true) +
         "\n"
         "GROUP BY rooms.roomID\n"
         "ORDER BY found, roomnum";
}

// The stay of the i-th query or booking: a channel room, an arrival within
// the coming year and 1 to 7 nights.
struct TStay {
  int32_t ChannelRoom;
  std::string Arrival, Departure;
};
TStay StayOf(int64_t i) {
  const int32_t offset = static_cast<int32_t>(i * 29 % 360);
  return {kFirstChannelRoom + static_cast<int32_t>(i % kRoomTypes), Day(offset),
          Day(offset + static_cast<int32_t>(i % 7) + 1)};
}

// channel_block_allotment of one channel room id from today for 365 days at
// check-in 14:00: on our side its call, on SQLite's the procedure's
// statements run directly, translated.
TRows Allotment(TSide& side, int32_t channelRoom) {
  if (side.Ours())
    return static_cast<TOurSide&>(side).Call(
        u"channel_block_allotment", {cvn::Utf8ToUtf16(std::to_string(channelRoom)), cvn::Utf8ToUtf16(Day(0)),
                                     cvn::Utf8ToUtf16(std::to_string(kAllotmentDays)), u"14:00"});
  std::string marks, maxima, sums;
  for (int32_t n = 0; n < kAllotmentDays; ++n) {
    const std::string day = Day(n);
    const std::string column = "D" + std::to_string(n);
    marks += ", MAX(CASE WHEN date(ar_time) <= '" + day + "' AND '" + day +
             " 14:00:00' < dep_time THEN 1 ELSE 0 END) AS " + column;
    maxima += ", MAX(" + column + ") AS " + column;
    sums += ", SUM(COALESCE(channel_result." + column + ", 0)) AS " + column;
  }
  const std::string today = Quoted(Day(0));
  side.Run("DROP TABLE IF EXISTS restemp");
  side.Run(
      "CREATE TEMPORARY TABLE restemp (res_num TEXT NOT NULL PRIMARY KEY, roomID INTEGER, ar_time TEXT, "
      "dep_time TEXT, status INTEGER DEFAULT 0)");
  side.Run("CREATE INDEX restemp_roomID ON restemp (roomID)");
  side.Run("CREATE INDEX restemp_ar_time ON restemp (ar_time)");
  side.Run("CREATE INDEX restemp_dep_time ON restemp (dep_time)");
  side.Run("CREATE INDEX restemp_status ON restemp (status)");
  side.Run(
      "INSERT INTO restemp (res_num, roomID, ar_time, dep_time, status) SELECT res_num, roomID, ar_time, "
      "dep_time, status FROM reservation WHERE date(dep_time) >= " +
      today + " AND status <> 30 AND status <> 35 AND status <> 40");
  side.Run("DROP TABLE IF EXISTS cblocktemp");
  side.Run(
      "CREATE TEMPORARY TABLE cblocktemp (blockID INTEGER PRIMARY KEY, roomID INTEGER, ar_time TEXT, "
      "dep_time TEXT, status INTEGER DEFAULT 0)");
  side.Run(
      "INSERT INTO cblocktemp (roomID, ar_time, dep_time, status) SELECT roomID, ar_time, dep_time, status "
      "FROM channel_blocks WHERE date(dep_time) >= " +
      today + " AND status <> 30 AND status <> 35 AND status <> 40");
  side.Run("DROP TABLE IF EXISTS channel_union");
  side.Run("CREATE TEMPORARY TABLE channel_union AS SELECT roomID" + marks +
           " FROM restemp GROUP BY roomID UNION ALL SELECT roomID" + marks +
           " FROM cblocktemp GROUP BY roomID");
  side.Run("DROP TABLE IF EXISTS channel_result");
  side.Run("CREATE TEMPORARY TABLE channel_result AS SELECT roomID" + maxima +
           " FROM channel_union GROUP BY roomID");
  return side.Run("SELECT roomtype.roomtype, roomtype.channel_roomID, COUNT(rooms.roomID) AS roomtypecount" +
                  sums +
                  " FROM roomtype JOIN rooms ON rooms.roomtype = roomtype.roomtype"
                  " LEFT JOIN channel_result ON channel_result.roomID = rooms.roomID"
                  " WHERE rooms.effects_availability = 1 AND rooms.roomactive = 1"
                  " AND roomtype.channel_roomID = " +
                  std::to_string(channelRoom) + " GROUP BY roomtype.roomtype, roomtype.channel_roomID" +
                  " ORDER BY roomtype.roomtype");
}

// One channel booking of one room, as the booking insert writes it: one
// transaction over its seven tables, the channel's company, source and
// travel-agent rows found, a guest row, the room choice query, the next
// reservation number from master, the reservation row and an overbooking
// alert when every room of the type is taken; committed without waiting for
// the disk. Answers the reservation number, the room and the overlap count.
std::string Booking(TSide& side, int64_t i) {
  const TStay stay = StayOf(i);
  const std::string channel = Quoted(kChannels[i % 4]);
  if (side.Ours()) {
    std::string tables;
    for (const char* table : kBookingTables)
      tables += (tables.empty() ? "'" : ", '") + std::string(table) + "'";
    side.Run("START TRANSACTION ON TABLES " + tables);
  } else {
    side.Run("BEGIN");
  }
  try {
    const std::string companyID = side.Value(
        "SELECT companyID FROM company WHERE channelmanager IS NOT NULL AND comp_name = " + channel);
    const std::string code = side.Value("SELECT code FROM source WHERE \"desc\" = " + channel);
    const std::string agentID = side.Value("SELECT agentID FROM travelagent WHERE agent_name = " + channel);
    const std::string first = "First" + std::to_string(i % 97), last = "Last" + std::to_string(i);
    side.Run(
        "INSERT INTO guest (companyID, firstname, familyname, street, suburb, city, state, postcode, "
        "country, "
        "phone, mobile, email, adults, children) VALUES(" +
        companyID + ", " + Quoted(first) + ", " + Quoted(last) + ", '', '', '', '', '', '', '0400 000 " +
        std::to_string(i % 1000) + "', '', " + Quoted(last + "@example.com") + ", 1, 0)");
    const std::string guestID = side.Value("SELECT MAX(guestID) AS guestID FROM guest");
    const TRows rooms = side.Run(RoomChoice(side, stay.ChannelRoom, stay.Arrival, stay.Departure));
    if (rooms.empty()) throw std::runtime_error("no room for the booking");
    const std::string roomID = rooms[0].substr(0, rooms[0].find('|'));
    const std::string found = rooms[0].substr(rooms[0].rfind('|') + 1);
    const std::string number = side.Value("SELECT next_res_num AS myField  FROM master");
    side.Run("UPDATE master SET next_res_num = " + std::to_string(std::stoll(number) + 1));
    side.Run(
        "INSERT INTO reservation (res_num, guestID, firstname, familyname, phone, email, companyID, agentID, "
        "roomID, roomcat, ar_time, dep_time, status, adults, children, rate_type, rate_amount, methofpay, "
        "sourcecode, comments, username, channel_bookingID, channel_extbookID) VALUES(\n'" +
        number + "', \n" + guestID + ", \n" + Quoted(first) + ", \n" + Quoted(last) + ", \n'0400', \n" +
        Quoted(last + "@example.com") + ", \n" + companyID + ", \n" + agentID + ", \n" + roomID +
        ", \n'1', \n" + side.Timestamp(stay.Arrival + " 14:00:00") + ", \n" +
        side.Timestamp(stay.Departure + " 10:00:00") + ", \n2, \n2, \n0, \n3, \n" +
        std::to_string(90 + i % 50) + ".5, \n'COMPACC',\n" + Quoted(code) + ",\n'',\n'Update247',\n" +
        Quoted("B" + std::to_string(i)) + ", \nNULL)");
    if (found != "0")
      side.Run("INSERT INTO alertmessage (type, message) VALUES (1, " +
               Quoted("<b><u>Overbooking (res#" + number +
                      ")</u></b><br>Please check this res# and adjust accordingly!") +
               ")");
    side.Run(side.Ours() ? "COMMIT NO FLUSH" : "COMMIT");
    return number + "|" + roomID + "|" + found;
  } catch (...) {
    side.Run("ROLLBACK");
    throw;
  }
}

// ---- Rows -------------------------------------------------------------------------------------

std::string Failure(const std::function<std::string()>& work) {
  try {
    return work();
  } catch (const cvn::ECVNException& error) {
    return "engine error " + std::to_string(error.ErrorCode()) + ": " + cvn::Utf16ToUtf8(error.ErrorMsg());
  } catch (const std::exception& error) {
    return error.what();
  }
}

std::string FirstDifference(const TRows& ours, const TRows& peer) {
  for (size_t i = 0; i < std::min(ours.size(), peer.size()); ++i)
    if (ours[i] != peer[i])
      return "row " + std::to_string(i) + ": ours '" + ours[i].substr(0, 300) + "', SQLite '" +
             peer[i].substr(0, 300) + "'";
  if (ours.size() != peer.size())
    return "ours has " + std::to_string(ours.size()) + " rows, SQLite " + std::to_string(peer.size());
  return "";
}

// A row over the loaded hotels: Work(side, i) is iteration i's work and its
// answer; the check compares the answers of the first Checked iterations.
void AddHotelRow(const std::string& what, int64_t checked, std::function<TRows(TSide&, int64_t)> work,
                 TCacheMatch match = TCacheMatch::Bytes) {
  cvn::bench::TPairSpec pair;
  pair.Path = "Hotel database, no disk wait: " + what;
  pair.PeerName = "sqlite3, same statements";
  pair.Goal = 1.0;
  pair.Check = [work, checked, match] {
    return Failure([&] {
      for (int64_t i = 0; i < checked; ++i) {
        const TRows ours = work(Hotel(true, match), -1 - i);
        const TRows peer = work(Hotel(false, match), -1 - i);
        if (ours.empty()) return std::string("no answer");
        const std::string difference = FirstDifference(ours, peer);
        if (!difference.empty()) return difference;
      }
      return std::string();
    });
  };
  for (const bool ours : {true, false}) {
    (ours ? pair.Ours : pair.Peer) = [work, ours, match](benchmark::State& state) {
      TSide& side = Hotel(ours, match);
      int64_t i = 0;
      for (auto _ : state) benchmark::DoNotOptimize(work(side, i++));
    };
  }
  cvn::bench::AddPair(std::move(pair));
}

// Loops of the room choice query for callgrind, each side's in a function
// of its own; the rows they answer, counted so that nothing is left out.
__attribute__((noinline)) size_t RoomChoices(TSide& side, int32_t count) {
  size_t rows = 0;
  for (int32_t i = 0; i < count; ++i) {
    const TStay stay = StayOf(i);
    rows += side.Run(RoomChoice(side, stay.ChannelRoom, stay.Arrival, stay.Departure)).size();
  }
  return rows;
}
// CVN_HOTELDB_CACHE=rows runs them on the hotels of equal cache rows.
TCacheMatch LoopsMatch() {
  const char* cache = std::getenv("CVN_HOTELDB_CACHE");
  return cache != nullptr && std::string(cache) == "rows" ? TCacheMatch::Rows : TCacheMatch::Bytes;
}
__attribute__((noinline)) size_t OurRoomChoices(int32_t count) {
  return RoomChoices(Hotel(true, LoopsMatch()), count);
}
__attribute__((noinline)) size_t PeerRoomChoices(int32_t count) {
  return RoomChoices(Hotel(false, LoopsMatch()), count);
}

// channel_block_allotment of count room types, for callgrind as above.
__attribute__((noinline)) TRows Allotments(TSide& side, int32_t count) {
  TRows rows;
  for (int32_t t = 0; t < count; ++t) {
    const TRows type = Allotment(side, kFirstChannelRoom + t % kRoomTypes);
    rows.insert(rows.end(), type.begin(), type.end());
  }
  return rows;
}
__attribute__((noinline)) TRows OurAllotments(int32_t count) { return Allotments(Hotel(true), count); }
__attribute__((noinline)) TRows PeerAllotments(int32_t count) { return Allotments(Hotel(false), count); }

// CVN_HOTELDB_ALLOTMENT_LOOPS=N: both sides' allotments, then the program
// ends (failing when the answers differ).
void RunAllotmentLoops() {
  const char* loops = std::getenv("CVN_HOTELDB_ALLOTMENT_LOOPS");
  if (loops == nullptr) return;
  const int32_t count = std::atoi(loops);
  Hotel(true);
  Hotel(false);
  const std::clock_t start = std::clock();
  const TRows ours = OurAllotments(count);
  const std::clock_t middle = std::clock();
  const TRows peer = PeerAllotments(count);
  const std::clock_t end = std::clock();
  const std::string difference = FirstDifference(ours, peer);
  std::fprintf(stderr, "%zu rows ours (%.2f s CPU), %zu rows SQLite (%.2f s CPU)%s%s\n", ours.size(),
               static_cast<double>(middle - start) / CLOCKS_PER_SEC, peer.size(),
               static_cast<double>(end - middle) / CLOCKS_PER_SEC,
               difference.empty() ? "" : ", differing: ", difference.c_str());
  std::exit(difference.empty() ? 0 : 1);
}

// The process's CPU time in user and system mode (ms) and its read calls so
// far (the system's count of read, pread and their kin).
struct TProcessUse {
  double UserMs = 0, SystemMs = 0;
  int64_t ReadCalls = 0;
};
TProcessUse ProcessUse() {
  TProcessUse use;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  use.UserMs =
      static_cast<double>(usage.ru_utime.tv_sec) * 1e3 + static_cast<double>(usage.ru_utime.tv_usec) / 1e3;
  use.SystemMs =
      static_cast<double>(usage.ru_stime.tv_sec) * 1e3 + static_cast<double>(usage.ru_stime.tv_usec) / 1e3;
  if (std::FILE* io = std::fopen("/proc/self/io", "r")) {
    char line[128];
    while (std::fgets(line, sizeof line, io) != nullptr)
      if (std::sscanf(line, "syscr: %" SCNd64, &use.ReadCalls) == 1) break;
    std::fclose(io);
  }
  return use;
}

// What Count queries took, a query: CPU time in user and system mode and read calls.
void PrintUse(const char* side, size_t rows, const TProcessUse& before, const TProcessUse& after,
              int32_t count) {
  const double n = std::max(count, 1);
  std::fprintf(stderr, "%s: %zu rows; a query %.2f ms user, %.2f ms system, %.1f read calls\n", side, rows,
               (after.UserMs - before.UserMs) / n, (after.SystemMs - before.SystemMs) / n,
               static_cast<double>(after.ReadCalls - before.ReadCalls) / n);
}

// The runs (room choice queries, bookings) that warm each side before the
// loops below time theirs. One is not enough for ours: the first lone row
// reads after the load make the mapping of the reservation row file
// (BufferedFileIOMappedReads), whose pages are dear at their first touches
// (on a virtual machine, the first two room choice queries over a fresh
// mapping took 15 to 25 and 6 to 8 times a later one's CPU time, at nearly
// the same instructions), and a booking of room type 19 (the warming one of
// 2,999,999) reads the reservations of 5 rooms where the other types read
// those of 15. SQLite's first run, likewise, fills its page cache.
constexpr int32_t kWarmRuns = 3;

// The steps of a booking, for splitting its cost: each statement of a
// booking runs through the step function its text names, so that
// callgrind's inclusive cost of Step* is that step's share, and the loop
// sums each step's CPU time.
enum TStep {
  stStart,
  stLookup,
  stInsertGuest,
  stMaxGuest,
  stRoomChoice,
  stMaster,
  stInsertReservation,
  stAlert,
  stCommit,
  stCount
};
const char* const kStepNames[] = {"start transaction",  "3 look-ups by name", "insert guest",
                                  "max(guestID)",       "room choice query",  "master select+update",
                                  "insert reservation", "insert alert",       "commit"};
TStep StepOf(const std::string& text) {
  const auto starts = [&text](const char* head) { return text.rfind(head, 0) == 0; };
  if (starts("START") || starts("BEGIN")) return stStart;
  if (starts("SELECT companyID") || starts("SELECT code") || starts("SELECT agentID")) return stLookup;
  if (starts("INSERT INTO guest")) return stInsertGuest;
  if (starts("SELECT MAX(guestID)")) return stMaxGuest;
  if (starts("SELECT rooms.")) return stRoomChoice;
  if (starts("SELECT next_res_num") || starts("UPDATE master")) return stMaster;
  if (starts("INSERT INTO reservation")) return stInsertReservation;
  if (starts("INSERT INTO alertmessage")) return stAlert;
  if (starts("COMMIT") || starts("ROLLBACK")) return stCommit;
  throw std::runtime_error("a booking statement of no step: " + text.substr(0, 60));
}
#define CVN_BOOKING_STEP(name) \
  __attribute__((noipa)) TRows name(TSide& side, const std::string& text) { return side.Run(text); }
CVN_BOOKING_STEP(StepStart)
CVN_BOOKING_STEP(StepLookup)
CVN_BOOKING_STEP(StepInsertGuest)
CVN_BOOKING_STEP(StepMaxGuest)
CVN_BOOKING_STEP(StepRoomChoice)
CVN_BOOKING_STEP(StepMaster)
CVN_BOOKING_STEP(StepInsertReservation)
CVN_BOOKING_STEP(StepAlert)
CVN_BOOKING_STEP(StepCommit)
#undef CVN_BOOKING_STEP

// A side that runs every statement through its step's function and sums
// each step's CPU time (of this thread).
class TStepSide : public TSide {
 public:
  explicit TStepSide(TSide& side) : FSide(side) {}
  bool Ours() const override { return FSide.Ours(); }
  TRows Run(const std::string& text) override {
    using TRun = TRows (*)(TSide&, const std::string&);
    static const TRun kRuns[] = {StepStart,      StepLookup, StepInsertGuest,       StepMaxGuest,
                                 StepRoomChoice, StepMaster, StepInsertReservation, StepAlert,
                                 StepCommit};
    const TStep step = StepOf(text);
    const TPhaseTimes before = FPhases;
    const double start = ThreadCpuMs();
    TRows rows = kRuns[step](FSide, text);
    FMs[step] += ThreadCpuMs() - start;
    FStepPhases[step].PrepareMs += FPhases.PrepareMs - before.PrepareMs;
    FStepPhases[step].ExecuteMs += FPhases.ExecuteMs - before.ExecuteMs;
    FStepPhases[step].FreeMs += FPhases.FreeMs - before.FreeMs;
    ++FRuns[step];
    return rows;
  }
  double Ms(TStep step) const { return FMs[step]; }
  int64_t Runs(TStep step) const { return FRuns[step]; }
  // Our side's statements add their phases here (SetPhases).
  TPhaseTimes& Phases() { return FPhases; }
  const TPhaseTimes& StepPhases(TStep step) const { return FStepPhases[step]; }

 private:
  TSide& FSide;
  double FMs[stCount] = {};
  int64_t FRuns[stCount] = {};
  TPhaseTimes FPhases;
  TPhaseTimes FStepPhases[stCount];
};

// count bookings on a side from booking number first; the reservation
// numbers they answer, joined, so that nothing is left out.
__attribute__((noinline)) size_t Bookings(TSide& side, int64_t first, int32_t count) {
  size_t answered = 0;
  for (int32_t i = 0; i < count; ++i) answered += Booking(side, first + i).size();
  return answered;
}
// noipa: the two bodies are alike, and folded into one they would be one
// function to callgrind.
__attribute__((noipa)) size_t OurBookings(TStepSide& side, int64_t first, int32_t count) {
  return Bookings(side, first, count);
}
__attribute__((noipa)) size_t PeerBookings(TStepSide& side, int64_t first, int32_t count) {
  return Bookings(side, first, count);
}

// CVN_HOTELDB_BOOKING_LOOPS=N: N bookings on each side (after kWarmRuns
// that warm the caches), each side's CPU time a booking and its split by
// step, then the program ends.
void RunBookingLoops() {
  const char* loops = std::getenv("CVN_HOTELDB_BOOKING_LOOPS");
  if (loops == nullptr) return;
  const int32_t count = std::atoi(loops);
  constexpr int64_t kFirst = 3000000;
  TStepSide ours(Hotel(true, LoopsMatch())), peer(Hotel(false, LoopsMatch()));
  auto& ourSide = static_cast<TOurSide&>(Hotel(true, LoopsMatch()));
  ourSide.SetPhases(&ours.Phases());
  for (int64_t i = kFirst - kWarmRuns; i < kFirst; ++i) {
    Booking(Hotel(true, LoopsMatch()), i);
    Booking(Hotel(false, LoopsMatch()), i);
  }
  const TProcessUse start = ProcessUse();
  const size_t ourBytes = OurBookings(ours, kFirst, count);
  const TProcessUse middle = ProcessUse();
  const size_t peerBytes = PeerBookings(peer, kFirst, count);
  const TProcessUse end = ProcessUse();
  const double n = std::max(count, 1);
  const auto print = [n](const char* name, size_t bytes, const TProcessUse& before,
                         const TProcessUse& after) {
    std::fprintf(stderr, "%s: %zu answer bytes; a booking %.3f ms user, %.3f ms system, %.1f read calls\n",
                 name, bytes, (after.UserMs - before.UserMs) / n, (after.SystemMs - before.SystemMs) / n,
                 static_cast<double>(after.ReadCalls - before.ReadCalls) / n);
  };
  print("ours", ourBytes, start, middle);
  print("SQLite", peerBytes, middle, end);
  ourSide.SetPhases(nullptr);
  std::fprintf(stderr, "%-22s %9s %9s %9s %9s %9s %7s %s\n", "step (ms a booking)", "ours", "prepare",
               "execute", "free", "SQLite", "ratio", "runs");
  for (int32_t s = 0; s < stCount; ++s) {
    const auto step = static_cast<TStep>(s);
    const double our = ours.Ms(step) / n, their = peer.Ms(step) / n;
    const TPhaseTimes& phases = ours.StepPhases(step);
    std::fprintf(stderr, "%-22s %9.4f %9.4f %9.4f %9.4f %9.4f %7.2f %.2f\n", kStepNames[s], our,
                 phases.PrepareMs / n, phases.ExecuteMs / n, phases.FreeMs / n, their,
                 their > 0 ? our / their : 0.0, static_cast<double>(ours.Runs(step)) / n);
  }
  std::exit(0);
}

// CVN_HOTELDB_LOOPS=N: both sides' loops, then the program ends.
void RunLoops() {
  RunAllotmentLoops();
  RunBookingLoops();
  const char* loops = std::getenv("CVN_HOTELDB_LOOPS");
  if (loops == nullptr) return;
  const int32_t count = std::atoi(loops);
  if (std::getenv("CVN_HOTELDB_PLAN") != nullptr) {
    const TStay stay = StayOf(0);
    TSide& ours = Hotel(true, LoopsMatch());
    TSide& peer = Hotel(false, LoopsMatch());
    std::fprintf(stderr, "ours:\n%s\n",
                 static_cast<TOurSide&>(ours)
                     .Plan(RoomChoice(ours, stay.ChannelRoom, stay.Arrival, stay.Departure))
                     .c_str());
    for (const std::string& line :
         peer.Run("EXPLAIN QUERY PLAN " + RoomChoice(peer, stay.ChannelRoom, stay.Arrival, stay.Departure)))
      std::fprintf(stderr, "SQLite: %s\n", line.c_str());
  }
  // The hotels are loaded (and their caches warmed by kWarmRuns queries) first.
  RoomChoices(Hotel(true, LoopsMatch()), kWarmRuns);
  RoomChoices(Hotel(false, LoopsMatch()), kWarmRuns);
  const TProcessUse start = ProcessUse();
  const size_t ours = OurRoomChoices(count);
  const TProcessUse middle = ProcessUse();
  const size_t peer = PeerRoomChoices(count);
  const TProcessUse end = ProcessUse();
  PrintUse("ours", ours, start, middle, count);
  PrintUse("SQLite", peer, middle, end, count);
  std::exit(0);
}

const bool registered = [] {
  cvn::bench::AddStep({"loops for callgrind",
                       [] {
                         RunLoops();
                         return std::string();
                       },
                       {}});
  for (const TCacheMatch match : {TCacheMatch::Bytes, TCacheMatch::Rows}) {
    AddHotelRow(
        std::string(MatchName(match)) + ": room choice query (300 rooms, 100,000 reservations)", 40,
        [](TSide& side, int64_t i) {
          const TStay stay = StayOf(i < 0 ? -i * 7 : i);
          return side.Run(RoomChoice(side, stay.ChannelRoom, stay.Arrival, stay.Departure));
        },
        match);
  }
  AddHotelRow(
      "channel_block_allotment, 365 days x 20 room types", 1,
      [](TSide& side, int64_t) {
        TRows rows;
        for (int32_t t = 0; t < kRoomTypes; ++t) {
          const TRows type = Allotment(side, kFirstChannelRoom + t);
          rows.insert(rows.end(), type.begin(), type.end());
        }
        return rows;
      },
      TCacheMatch::AllotmentBytes);
  // The check books 20 rooms on each side and compares the rooms chosen and
  // what the seven tables then hold of them.
  for (const TCacheMatch match : {TCacheMatch::Bytes, TCacheMatch::Rows}) {
    AddHotelRow(
        std::string(MatchName(match)) + ": booking insert transaction over 7 tables", 1,
        [](TSide& side, int64_t i) {
          if (i >= 0) return TRows{Booking(side, i + 1000000)};
          TRows rows;
          for (int64_t b = 0; b < 20; ++b) rows.push_back(Booking(side, b));
          for (const char* query :
               {"SELECT res_num, guestID, familyname, roomID, sourcecode, channel_bookingID FROM reservation "
                "WHERE res_num >= '200000' ORDER BY res_num",
                "SELECT COUNT(*) FROM reservation WHERE res_num >= '200000' AND ar_time < dep_time AND "
                "rate_amount > 90",
                "SELECT COUNT(*), MAX(familyname) FROM guest", "SELECT next_res_num FROM master",
                "SELECT COUNT(*), MAX(message) FROM alertmessage"}) {
            const TRows answer = side.Run(query);
            rows.insert(rows.end(), answer.begin(), answer.end());
          }
          return rows;
        },
        match);
  }
  return true;
}();

}  // namespace
