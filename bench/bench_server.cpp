// The hotel workload over TCP, side by side with PostgreSQL 15: a load
// generator of N client threads, each with its own connection and session,
// against our server engine and against a private PostgreSQL cluster, both
// on loopback and both holding the hotel of bench/support/cvnbenchhotel.h.
//
// Our server runs in a child process of this program, forked before any
// thread starts, so that its resident memory and thread count are its own,
// as a PostgreSQL cluster's are its processes'. The child makes the engine's
// files in a private folder, loads the hotel through a session of its own,
// reports its port and serves until this program closes the pipe between
// them (also when this program dies), then removes its folder. The
// PostgreSQL cluster is made by initdb in a private folder and run by
// pg_ctl on a free loopback port (as root, both run as the "postgres" user
// the Debian package makes, else as "nobody"); it is stopped and its folder
// removed at the end, also after a failure.
//
// Clients: ours are remote sessions of the engine (handshake, login as the
// administrator, the database opened, statements prepared once and run
// again and again with parameters); PostgreSQL's are libpq connections over
// TCP with statements prepared once (PQprepare, PQexecPrepared), logging in
// with an MD5 password as ours do with theirs. Each run: the clients connect
// and prepare, a warm-up, then a fixed time, after which every client stops
// by itself; the run gives requests/s, logical queries/s, the median and
// 99th percentile of a request's latency, and the server's memory (the sum
// of its processes' proportional set sizes, so PostgreSQL's shared buffers
// count once), resident size and threads (processes for PostgreSQL).
//
// Workloads: a point SELECT of a guest by primary key; a one-row UPDATE of a
// reservation (in a restricted transaction, or autocommit: see
// kUpdateInTransaction) at both durabilities, our flush setting against
// synchronous_commit; 1,000 reservations by a key range, read with
// RowsToRead 10, 100 and 1,000 (PostgreSQL's client takes a whole result);
// connection set-up (handshake, login, logout) per second; 1,000 idle
// connections held (server memory per connection). Clients 1, 8 and 64.
// One client walks all 100,000 reservations forward, reading every field:
// a data set over a remote cursor fetching RowsToRead rows a request (the
// data set's default and 100) against a PostgreSQL cursor read by FETCH
// FORWARD with the same batch.
// Every row's check compares what both servers answer before anything is
// timed. The ratio rows are ours / PostgreSQL and lower is better in every
// one: times per request (the inverse of throughput), latencies, memory.
// The extra rows run ours against ours: compression 6 against 0,
// encryption on against off.
//
// Environment: CVN_SERVER_BENCH_SECONDS sets the measured seconds of each
// run (default 2; a quarter of it, at most 1 s, warms up first);
// CVN_SERVER_BENCH_SOAK=SECONDS runs the soak instead of the table (see
// RunSoak): 64 clients against our server, a tenth of them dropping their
// socket now and then, every acknowledged write checked at the end;
// CVN_SERVER_BENCH_CACHE_MIB sets our server's block cache a file (default
// 1), to tell the cost of its misses in a profile.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bench/support/cvnbenchhotel.h"
#include "bench/support/cvnbenchpair.h"
#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/components/cvndataset.h"
#include "engine/components/cvnfield.h"
#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/engine/cvnenginemgr.h"
#include "engine/local/session/cvnlocalsession.h"
#include "engine/net/client/cvnremotedatabase.h"
#include "engine/net/client/cvnremotesession.h"
#include "engine/net/mixed/cvnmixedsession.h"
#include "engine/net/server/cvnservermgr.h"
#include "engine/storage/cursors/cvncursor.h"
#include "engine/storage/cursors/cvncursorcolumns.h"
#include "engine/storage/cursors/cvncursorrow.h"

#ifdef CVN_BENCH_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using cvn::bench::OurCell;
using cvn::bench::ReadOurValue;
using cvn::bench::TCents;
using cvn::bench::TDay;
using cvn::bench::TParam;
using cvn::bench::TParams;
// A result: every cell of every row as text, row after row.
using TAnswer = std::vector<std::string>;

// The one place to switch the UPDATE workload between a restricted
// transaction (StartTransaction, the UPDATE, Commit; BEGIN, UPDATE, COMMIT on
// PostgreSQL) and autocommit (the UPDATE alone on both).
constexpr bool kUpdateInTransaction = true;

constexpr int32_t kRangeRows = 1000;
// Our point SELECT reads with a data set's default remote read size: the
// short batch tells the client the end of the rows.
constexpr int32_t kPointRowsToRead = 10;
constexpr int32_t kIdleConnections = 1000;
constexpr const char16_t* kDatabase = u"Hotel";
constexpr const char16_t* kUser = u"Administrator";
constexpr const char16_t* kPassword = u"KTWStandby";

double EnvSeconds(const char* name, double fallback) {
  const char* text = std::getenv(name);
  const double value = text != nullptr ? std::atof(text) : 0;
  return value > 0 ? value : fallback;
}

double RunSeconds() { return EnvSeconds("CVN_SERVER_BENCH_SECONDS", 2); }
double WarmupSeconds() { return std::min(1.0, RunSeconds() / 4); }

// ---- The statements, in both dialects -------------------------------------------------------

constexpr const char* kPointSelect = "SELECT GuestID, Name, City, Since FROM Guests WHERE GuestID = ?";
constexpr const char* kUpdate = "UPDATE Reservations SET Nights = ? WHERE ResID = ?";
constexpr const char* kRange =
    "SELECT ResID, GuestID, RoomNo, Arrival, Nights, Amount, Notes FROM Reservations "
    "WHERE ResID BETWEEN ? AND ?";

// PostgreSQL numbers its parameters.
std::string PostgresText(const char* text) {
  std::string out;
  int32_t number = 0;
  for (const char* c = text; *c != 0; ++c)
    if (*c == '?')
      out += "$" + std::to_string(++number);
    else
      out += *c;
  return out;
}

// The hotel's tables; ours take the row and index buffers of bench_hotel.
std::vector<std::string> SchemaTexts(bool ours) {
  const std::string money8 = ours ? "DECIMAL(8,2)" : "NUMERIC(8,2)";
  const std::string money10 = ours ? "DECIMAL(10,2)" : "NUMERIC(10,2)";
  auto buffers = [ours](int32_t rows, int32_t indexes) {
    return ours ? " MAX ROW BUFFER SIZE " + std::to_string(rows) + " MAX INDEX BUFFER SIZE " +
                      std::to_string(indexes)
                : std::string();
  };
  return {"CREATE TABLE Rooms (RoomNo INTEGER NOT NULL PRIMARY KEY, Floor INTEGER, Kind VARCHAR(12), Rate " +
              money8 + ")" + buffers(262144, 262144),
          "CREATE TABLE Guests (GuestID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(40) NOT NULL, "
          "City VARCHAR(24), Since DATE)" +
              buffers(1048576, 1048576),
          "CREATE TABLE Reservations (ResID INTEGER NOT NULL PRIMARY KEY, GuestID INTEGER NOT NULL, "
          "RoomNo INTEGER NOT NULL, Arrival DATE NOT NULL, Nights INTEGER NOT NULL, Amount " +
              money10 + " NOT NULL, Notes VARCHAR(40))" + buffers(4194304, 4194304),
          "CREATE INDEX ReservationsByArrival ON Reservations (Arrival)",
          "CREATE INDEX ReservationsByGuest ON Reservations (GuestID)"};
}

// ---- Process figures ------------------------------------------------------------------------

struct TServerFigures {
  int64_t PssKiB = 0;  // the sum over the server's processes
  int64_t RssKiB = 0;  // the same of resident sizes (shared pages counted in each)
  int32_t Threads = 0;
  int32_t Processes = 0;
  // CPU time used so far (user and system, with that of reaped children:
  // PostgreSQL's ended backends count with their postmaster).
  double CpuSeconds = 0;
};

int64_t ProcKiB(const std::string& file, const char* key) {
  std::ifstream in(file);
  std::string line;
  const size_t length = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, length, key) == 0) return std::atoll(line.c_str() + length);
  return 0;
}

// The parent of a process (0 when it is gone) and its CPU time in clock ticks.
struct TProcessStat {
  pid_t Parent = 0;
  int64_t Ticks = 0;
};

TProcessStat StatOf(pid_t process) {
  std::ifstream in("/proc/" + std::to_string(process) + "/stat");
  std::string text;
  std::getline(in, text);
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return {};
  char state = 0;
  int parent = 0;
  long long user = 0, system = 0, childUser = 0, childSystem = 0;
  if (std::sscanf(text.c_str() + close + 1, " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld %lld %lld",
                  &state, &parent, &user, &system, &childUser, &childSystem) != 6)
    return {};
  return {parent, user + system + childUser + childSystem};
}

// The process Root and, with Children, its child processes.
TServerFigures ServerFigures(pid_t root, bool children) {
  std::vector<pid_t> processes{root};
  if (children) {
    if (DIR* proc = opendir("/proc")) {
      while (dirent* entry = readdir(proc)) {
        const pid_t process = std::atoi(entry->d_name);
        if (process > 0 && process != root && StatOf(process).Parent == root) processes.push_back(process);
      }
      closedir(proc);
    }
  }
  TServerFigures figures;
  for (pid_t process : processes) {
    const std::string base = "/proc/" + std::to_string(process);
    figures.PssKiB += ProcKiB(base + "/smaps_rollup", "Pss:");
    figures.RssKiB += ProcKiB(base + "/status", "VmRSS:");
    figures.Threads += static_cast<int32_t>(ProcKiB(base + "/status", "Threads:"));
    figures.CpuSeconds += double(StatOf(process).Ticks) / double(sysconf(_SC_CLK_TCK));
    ++figures.Processes;
  }
  return figures;
}

// ---- Our values -----------------------------------------------------------------------------

void BindOurs(cvn::TCVNParamValues& values, const TParams& params) {
  for (size_t i = 0; i < params.size(); ++i) {
    cvn::TCVNParamValue& param = values.Params(static_cast<int32_t>(i));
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

// Runs text with the parameters and frees what it made.
void OurExec(cvn::TCVNDatabaseManager& database, const std::string& text, const TParams& params = {}) {
  cvn::TCVNStatementManager* statement = database.PrepareStatement(cvn::Utf8ToUtf16(text));
  try {
    BindOurs(statement->ParamValues(), params);
    if (cvn::TCVNCursor* cursor = statement->Execute()) {
      database.Cursors().RemoveObject(cursor, false);
      delete cursor;
    }
  } catch (...) {
    database.FreeStatementManager(statement);
    throw;
  }
  database.FreeStatementManager(statement);
}

// ---- Our server, a child process ----------------------------------------------------------

// The hotel made in the server's database through a session of the server
// process, in transactions of 20,000 rows.
void LoadOurHotel(cvn::TCVNServerEngineManager& server, const std::string& folder) {
  cvn::TCVNMixedSessionManager session(server, false, true, server.DatabaseDriver());
  session.Open(u"serverbench", u"Loader", u"");
  session.Login(kUser, kPassword);
  OurExec(*session.ConfigDatabaseManager(), "CREATE DATABASE Hotel PATH '" + folder + "/hotel'");
  cvn::TCVNDatabaseManager* database = session.OpenDatabase(kDatabase, cvn::ltShared);
  for (const std::string& text : SchemaTexts(true)) OurExec(*database, text);
  auto load = [database](const char* text, int64_t count, TParams (*row)(int64_t)) {
    cvn::TCVNStatementManager* insert = database->PrepareStatement(cvn::Utf8ToUtf16(text));
    for (int64_t first = 1; first <= count; first += 20000) {
      OurExec(*database, "START TRANSACTION");
      for (int64_t n = first; n <= std::min(count, first + 19999); ++n) {
        BindOurs(insert->ParamValues(), row(n));
        insert->Execute();
      }
      OurExec(*database, "COMMIT");
    }
    database->FreeStatementManager(insert);
  };
  load("INSERT INTO Rooms (RoomNo, Floor, Kind, Rate) VALUES (?, ?, ?, ?)", cvn::bench::kHotelRooms,
       cvn::bench::RoomRow);
  load("INSERT INTO Guests (GuestID, Name, City, Since) VALUES (?, ?, ?, ?)", cvn::bench::kHotelGuests,
       cvn::bench::GuestRow);
  load(
      "INSERT INTO Reservations (ResID, GuestID, RoomNo, Arrival, Nights, Amount, Notes) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      cvn::bench::kHotelReservations, cvn::bench::ReservationRow);
  session.CloseDatabase(database);
  session.Logout();
}

// A private folder, removed with what it holds.
class TFolder {
 public:
  explicit TFolder(const char* prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~TFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TFolder(const TFolder&) = delete;
  TFolder& operator=(const TFolder&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

bool WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// The child's life: serves until Life reads end of file; the port (or -1
// and why) goes to Ready once the hotel is loaded.
int ServeInChild(int ready, int life) {
  std::string failure;
  try {
    TFolder folder("cvn-serverbench");
    cvn::TCVNServerEngineManager server;
    server.Settings().SetConfigPath(cvn::Utf8ToUtf16(folder.Path() + "/config"));
    server.Settings().SetTempTablesPath(cvn::Utf8ToUtf16(folder.Path()));
    // The process owns its files, as bench_hotel's engine does: buffered
    // file I/O with a block cache of 1 MiB a file.
    server.Settings().SetBufferedFileIO(true);
    server.Settings().BufferedFileIOSettings().Add(
        u"*", 4, static_cast<int32_t>(EnvSeconds("CVN_SERVER_BENCH_CACHE_MIB", 1)), 120, false);
    server.SetAddress(u"127.0.0.1");
    server.SetPort(0);
    server.SetJobScanIntervalMs(0);
    server.AuthorizedAddresses().Add(u"*");
    server.Open();
    try {
      LoadOurHotel(server, folder.Path());
      const int32_t port = server.ListeningPort();
      WriteAll(ready, &port, sizeof port);
      close(ready);
      ready = -1;
      char byte;
      while (read(life, &byte, 1) != 0 && errno == EINTR) {
      }
    } catch (...) {
      server.Close();
      throw;
    }
    server.Close();
    return 0;
  } catch (const cvn::ECVNException& error) {
    failure = cvn::Utf16ToUtf8(error.ErrorMsg());
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (ready >= 0) {
    const int32_t none = -1;
    WriteAll(ready, &none, sizeof none);
    WriteAll(ready, failure.data(), failure.size());
  }
  return 1;
}

class TOurServer {
 public:
  ~TOurServer() { Stop(); }

  // Forks the child and waits for its port; empty on success, else why.
  // Requires: no other thread runs (the child goes on from a fork).
  std::string Start() {
    int ready[2], life[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(life, O_CLOEXEC) != 0) return "no pipe";
    std::fflush(nullptr);
    FChild = fork();
    if (FChild == 0) {
      // An interrupt from the terminal reaches the whole process group: the
      // child ends when this program does, through the pipe, and cleans up.
      signal(SIGINT, SIG_IGN);
      close(ready[0]);
      close(life[1]);
      _exit(ServeInChild(ready[1], life[0]));
    }
    close(ready[1]);
    close(life[0]);
    FLife = life[1];
    if (FChild < 0) {
      close(ready[0]);
      return "fork failed";
    }
    int32_t port = -1;
    std::string why;
    if (read(ready[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) port = -1;
    if (port < 0) {
      char text[512];
      const ssize_t length = read(ready[0], text, sizeof text);
      why = "our server did not start: " + std::string(text, length > 0 ? size_t(length) : 0);
    }
    close(ready[0]);
    FPort = port;
    return why;
  }

  void Stop() {
    if (FLife >= 0) close(FLife);
    FLife = -1;
    if (FChild > 0) waitpid(FChild, nullptr, 0);
    FChild = 0;
  }

  int32_t Port() const { return FPort; }
  pid_t Pid() const { return FChild; }
  TServerFigures Figures() const { return ServerFigures(FChild, false); }

 private:
  pid_t FChild = 0;
  int FLife = -1;
  int32_t FPort = -1;
};

TOurServer& OurServer() {
  static TOurServer server;
  return server;
}

// ---- Our client -----------------------------------------------------------------------------

// How our clients connect: the session's flush setting, the compression
// level and encryption of its frames.
struct TOurOptions {
  bool Flush = false;
  int32_t Compression = 0;
  bool Encrypted = false;
};

// The columns a client shows of a cursor (hidden ones left out).
std::vector<int32_t> VisiblePositions(cvn::TCVNCursor& cursor) {
  std::vector<int32_t> visible;
  for (int32_t i = 0; i < cursor.CursorColumns().Count(); ++i) {
    const cvn::TCVNColumn* source = cursor.CursorColumns().GetCursorColumn(i).SourceColumn();
    if (!source->Hidden()) visible.push_back(source->Position());
  }
  return visible;
}

// One connection of the load generator. Used by one thread.
class TConnection {
 public:
  virtual ~TConnection() = default;
  // The guest's row; cells into Answer, or (null) only read.
  virtual int64_t PointSelect(int64_t guest, TAnswer* answer) = 0;
  // Sets the reservation's Nights, in a transaction when kUpdateInTransaction.
  virtual void Update(int64_t reservation, int64_t nights) = 0;
  // The reservations First..Last.
  virtual int64_t Range(int64_t first, int64_t last, int32_t rowsToRead, TAnswer* answer) = 0;
};

class TOurConnection : public TConnection {
 public:
  // Engine: the client engine the session enters (shared by the idle
  // connections; each load thread has its own).
  TOurConnection(cvn::TCVNEngineManager& engine, int32_t port, const TOurOptions& options, bool prepare)
      : FOptions(options), FSession(engine, false) {
    FSession.SetAddress(u"127.0.0.1");
    FSession.SetPort(port);
    FSession.SetPing(false);
    FSession.SetFlushWrites(options.Flush);
    FSession.SetCompression(options.Compression);
    FSession.SetEncrypted(options.Encrypted);
    FSession.Open(u"serverbench", u"Bench", u"Load generator");
    try {
      FSession.Login(kUser, kPassword);
      if (prepare) {
        FDatabase = FSession.OpenDatabase(kDatabase, cvn::ltShared);
        FPoint = FDatabase->PrepareStatement(cvn::Utf8ToUtf16(kPointSelect));
        FUpdate = FDatabase->PrepareStatement(cvn::Utf8ToUtf16(kUpdate));
        FRange = FDatabase->PrepareStatement(cvn::Utf8ToUtf16(kRange));
      }
    } catch (...) {
      FSession.Logout();
      throw;
    }
  }
  ~TOurConnection() override {
    try {
      if (FDatabase != nullptr) {
        for (cvn::TCVNStatementManager* statement : {FPoint, FUpdate, FRange})
          if (statement != nullptr) FDatabase->FreeStatementManager(statement);
        FSession.CloseDatabase(FDatabase);
      }
    } catch (...) {
    }
    FSession.Logout();
  }

  cvn::TCVNRemoteSessionManager& Session() { return FSession; }
  // Requires: made with its statements prepared.
  cvn::TCVNDatabaseManager& Database() { return *FDatabase; }

  int64_t PointSelect(int64_t guest, TAnswer* answer) override {
    BindOurs(FPoint->ParamValues(), {guest});
    return Read(*FPoint, kPointRowsToRead, answer);
  }

  void Update(int64_t reservation, int64_t nights) override {
    BindOurs(FUpdate->ParamValues(), {nights, reservation});
    if (!kUpdateInTransaction) {
      FUpdate->Execute();
      return;
    }
    FDatabase->StartTransaction({u"Reservations"}, 60000);
    try {
      FUpdate->Execute();
    } catch (...) {
      try {
        FDatabase->Rollback();
      } catch (...) {
      }
      throw;
    }
    FDatabase->Commit(FOptions.Flush, false);
  }

  int64_t Range(int64_t first, int64_t last, int32_t rowsToRead, TAnswer* answer) override {
    BindOurs(FRange->ParamValues(), {first, last});
    return Read(*FRange, rowsToRead, answer);
  }

 private:
  int64_t Read(cvn::TCVNStatementManager& statement, int32_t rowsToRead, TAnswer* answer) {
    cvn::TCVNCursor* cursor = statement.Execute();
    if (cursor == nullptr) throw std::runtime_error("the query gave no cursor");
    int64_t sum = 0;
    try {
      // A row and the column positions belong to their cursor: each
      // execution's cursor has its own.
      const std::vector<int32_t> visible = VisiblePositions(*cursor);
      cursor->SetRowsToRead(rowsToRead);
      std::unique_ptr<cvn::TCVNCursorRow> row = cursor->CreateRow(false);
      for (cursor->First(); !cursor->EoF(); cursor->Next()) {
        cursor->GetCurrentRow(*row, false);
        for (int32_t i : visible) {
          const cvn::TCVNValue& value = row->Values().Value(i);
          if (answer != nullptr)
            answer->push_back(OurCell(value));
          else
            sum += ReadOurValue(value);
        }
      }
    } catch (...) {
      static_cast<cvn::TCVNRemoteDatabaseManager&>(*FDatabase).FreeCursor(cursor);
      throw;
    }
    static_cast<cvn::TCVNRemoteDatabaseManager&>(*FDatabase).FreeCursor(cursor);
    return sum;
  }

  TOurOptions FOptions;
  cvn::TCVNRemoteSessionManager FSession;
  cvn::TCVNDatabaseManager* FDatabase = nullptr;
  cvn::TCVNStatementManager* FPoint = nullptr;
  cvn::TCVNStatementManager* FUpdate = nullptr;
  cvn::TCVNStatementManager* FRange = nullptr;
};

// A load thread's own client engine and connection.
class TOurClient {
 public:
  TOurClient(int32_t port, const TOurOptions& options) : FConnection(FEngine, port, options, true) {}
  TOurConnection& Connection() { return FConnection; }

 private:
  cvn::TCVNEngineManager FEngine;
  TOurConnection FConnection;
};

#ifdef CVN_BENCH_HAVE_LIBPQ

// ---- PostgreSQL -----------------------------------------------------------------------------

constexpr const char* kPostgresBin = "/usr/lib/postgresql/15/bin";
constexpr const char* kPostgresRole = "bench";
constexpr const char* kPostgresPassword = "Bench-Night-7";

// A loopback port nothing listens on now.
int32_t FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int32_t port = -1;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

// Runs a program of the cluster as User (or as ourselves when User is null)
// with its output in Log; true when it ran and succeeded.
bool RunAs(const passwd* user, const std::vector<std::string>& arguments, const std::string& log) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (user != nullptr &&
        (setgroups(0, nullptr) != 0 || setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0))
      _exit(126);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, STDIN_FILENO) < 0) _exit(126);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (child < 0) return false;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void PgExec(PGconn* connection, const std::string& text) {
  PGresult* result = PQexec(connection, text.c_str());
  const ExecStatusType status = PQresultStatus(result);
  const std::string message = PQresultErrorMessage(result);
  PQclear(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
    throw std::runtime_error("PostgreSQL: " + text + ": " + message);
}

// PostgreSQL's text form of a cell: amounts as "123.45", dates ISO.
std::string PgCopyCell(const TParam& param) {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "\\N";
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return std::to_string(value);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return value;  // no tab, newline or backslash in the hotel's texts
        } else if constexpr (std::is_same_v<T, TCents>) {
          char text[32];
          std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(value.Value / 100),
                        static_cast<long long>(value.Value % 100));
          return text;
        } else {
          return cvn::bench::IsoDate(value.Value);
        }
      },
      param);
}

void PgCopy(PGconn* connection, const std::string& table, int64_t count, TParams (*row)(int64_t)) {
  PGresult* start = PQexec(connection, ("COPY " + table + " FROM STDIN").c_str());
  const bool copying = PQresultStatus(start) == PGRES_COPY_IN;
  const std::string why = PQresultErrorMessage(start);
  PQclear(start);
  if (!copying) throw std::runtime_error("PostgreSQL COPY " + table + ": " + why);
  std::string buffer;
  for (int64_t n = 1; n <= count; ++n) {
    const TParams cells = row(n);
    for (size_t i = 0; i < cells.size(); ++i) buffer += (i ? "\t" : "") + PgCopyCell(cells[i]);
    buffer += '\n';
    if (buffer.size() > 1 << 20 || n == count) {
      if (PQputCopyData(connection, buffer.data(), static_cast<int>(buffer.size())) != 1)
        throw std::runtime_error("PostgreSQL COPY: " + std::string(PQerrorMessage(connection)));
      buffer.clear();
    }
  }
  if (PQputCopyEnd(connection, nullptr) != 1)
    throw std::runtime_error("PostgreSQL COPY: " + std::string(PQerrorMessage(connection)));
  PGresult* result = PQgetResult(connection);
  const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
  const std::string message = PQresultErrorMessage(result);
  PQclear(result);
  while ((result = PQgetResult(connection)) != nullptr) PQclear(result);
  if (!ok) throw std::runtime_error("PostgreSQL COPY " + table + ": " + message);
}

// The private cluster.
class TPostgres {
 public:
  ~TPostgres() { Stop(); }

  // Empty on success, else why.
  std::string Start() {
    if (!std::filesystem::exists(std::string(kPostgresBin) + "/initdb"))
      return std::string("PostgreSQL 15 is not installed (") + kPostgresBin + ")";
    // initdb refuses to run as root: the cluster runs as the package's
    // "postgres" user, else as "nobody".
    if (geteuid() == 0) {
      FUser = getpwnam("postgres");
      if (FUser == nullptr) FUser = getpwnam("nobody");
      if (FUser == nullptr) return "no unprivileged user to run PostgreSQL as";
    }
    char pattern[] = "/tmp/cvn-serverbench-pg-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return "no temporary folder";
    FFolder = pattern;
    StartGuardian();
    if (FUser != nullptr && chown(FFolder.c_str(), FUser->pw_uid, FUser->pw_gid) != 0)
      return "cannot hand the folder to the cluster's user";
    const std::string bin = kPostgresBin;
    const std::string data = FFolder + "/data";
    FLog = FFolder + "/log";
    if (!RunAs(FUser,
               {bin + "/initdb", "-D", data, "-U", "postgres", "-E", "UTF8", "--locale=C",
                "--auth-local=trust", "--auth-host=md5"},
               FLog))
      return "initdb failed: " + LogText();
    for (int attempt = 0; attempt < 3 && FPort < 0; ++attempt) {
      const int32_t port = FreeLoopbackPort();
      const std::string options = "-c listen_addresses=127.0.0.1 -p " + std::to_string(port) +
                                  " -c unix_socket_directories=" + FFolder +
                                  " -c max_connections=" + std::to_string(kIdleConnections + 100) +
                                  " -c fsync=on -c password_encryption=md5";
      if (RunAs(FUser,
                {bin + "/pg_ctl", "-D", data, "-l", FFolder + "/server.log", "-w", "-t", "120", "-o", options,
                 "start"},
                FLog))
        FPort = port;
    }
    if (FPort < 0) return "pg_ctl start failed: " + LogText();
    FStarted = true;
    try {
      Load();
    } catch (const std::exception& error) {
      return error.what();
    }
    return {};
  }

  void Stop() {
    if (FStarted) StopCluster(FUser, FFolder);
    FStarted = false;
    std::error_code ignored;
    if (!FFolder.empty()) std::filesystem::remove_all(FFolder, ignored);
    FFolder.clear();
    if (FGuardianLife >= 0) close(FGuardianLife);
    FGuardianLife = -1;
    if (FGuardian > 0) waitpid(FGuardian, nullptr, 0);
    FGuardian = 0;
  }

  // A client's connection string: over TCP with the MD5 password, without
  // TLS, at the durability asked.
  std::string ConnInfo(bool synchronousCommit) const {
    return "host=127.0.0.1 port=" + std::to_string(FPort) + " user=" + kPostgresRole +
           " password=" + kPostgresPassword + " dbname=hotel sslmode=disable gssencmode=disable" +
           " options='-c synchronous_commit=" + (synchronousCommit ? "on" : "off") + "'";
  }

  TServerFigures Figures() const {
    std::ifstream pidFile(FFolder + "/data/postmaster.pid");
    pid_t postmaster = 0;
    pidFile >> postmaster;
    return postmaster > 0 ? ServerFigures(postmaster, true) : TServerFigures{};
  }

 private:
  std::string LogText() const {
    std::ifstream in(FLog);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > 600 ? text.substr(text.size() - 600) : text;
  }

  static void StopCluster(const passwd* user, const std::string& folder) {
    if (std::filesystem::exists(folder + "/data/postmaster.pid"))
      RunAs(user, {std::string(kPostgresBin) + "/pg_ctl", "-D", folder + "/data", "-m", "fast", "-w", "stop"},
            folder + "/log");
  }

  // A process of its own that stops the cluster and removes its folder when
  // this program ends however it ends (an abort, a signal): it waits for the
  // end of a pipe only this program writes to. Requires: no other thread runs.
  void StartGuardian() {
    int life[2];
    if (pipe2(life, O_CLOEXEC) != 0) return;
    std::fflush(nullptr);
    FGuardian = fork();
    if (FGuardian == 0) {
      signal(SIGINT, SIG_IGN);
      signal(SIGTERM, SIG_IGN);
      close(life[1]);
      char byte;
      while (read(life[0], &byte, 1) < 0 && errno == EINTR) {
      }
      StopCluster(FUser, FFolder);
      std::error_code ignored;
      std::filesystem::remove_all(FFolder, ignored);
      _exit(0);
    }
    close(life[0]);
    if (FGuardian < 0) {
      close(life[1]);
      FGuardian = 0;
      return;
    }
    FGuardianLife = life[1];
  }

  void Load() {
    const std::string local = "host=" + FFolder + " port=" + std::to_string(FPort) + " user=postgres";
    PGconn* admin = PQconnectdb((local + " dbname=postgres").c_str());
    if (PQstatus(admin) != CONNECTION_OK) {
      const std::string message = PQerrorMessage(admin);
      PQfinish(admin);
      throw std::runtime_error("PostgreSQL: " + message);
    }
    try {
      PgExec(admin,
             std::string("CREATE ROLE ") + kPostgresRole + " LOGIN PASSWORD '" + kPostgresPassword + "'");
      PgExec(admin, std::string("CREATE DATABASE hotel OWNER ") + kPostgresRole);
    } catch (...) {
      PQfinish(admin);
      throw;
    }
    PQfinish(admin);
    PGconn* loader = PQconnectdb(ConnInfo(true).c_str());
    if (PQstatus(loader) != CONNECTION_OK) {
      const std::string message = PQerrorMessage(loader);
      PQfinish(loader);
      throw std::runtime_error("PostgreSQL: " + message);
    }
    try {
      for (const std::string& text : SchemaTexts(false)) PgExec(loader, text);
      PgCopy(loader, "Rooms", cvn::bench::kHotelRooms, cvn::bench::RoomRow);
      PgCopy(loader, "Guests", cvn::bench::kHotelGuests, cvn::bench::GuestRow);
      PgCopy(loader, "Reservations", cvn::bench::kHotelReservations, cvn::bench::ReservationRow);
      PgExec(loader, "VACUUM ANALYZE Rooms, Guests, Reservations");
    } catch (...) {
      PQfinish(loader);
      throw;
    }
    PQfinish(loader);
  }

  const passwd* FUser = nullptr;
  std::string FFolder;
  std::string FLog;
  int32_t FPort = -1;
  bool FStarted = false;
  pid_t FGuardian = 0;
  int FGuardianLife = -1;
};

TPostgres& Postgres() {
  static TPostgres postgres;
  return postgres;
}

class TPgConnection : public TConnection {
 public:
  TPgConnection(bool synchronousCommit, bool prepare) {
    FConnection = PQconnectdb(Postgres().ConnInfo(synchronousCommit).c_str());
    if (PQstatus(FConnection) != CONNECTION_OK) {
      const std::string message = PQerrorMessage(FConnection);
      PQfinish(FConnection);
      throw std::runtime_error("PostgreSQL: " + message);
    }
    if (!prepare) return;
    try {
      Prepare("point", kPointSelect);
      Prepare("update", kUpdate);
      Prepare("range", kRange);
    } catch (...) {
      PQfinish(FConnection);
      throw;
    }
  }
  ~TPgConnection() override { PQfinish(FConnection); }

  int64_t PointSelect(int64_t guest, TAnswer* answer) override {
    const std::string key = std::to_string(guest);
    return Query("point", {key.c_str()}, answer);
  }

  void Update(int64_t reservation, int64_t nights) override {
    const std::string night = std::to_string(nights);
    const std::string key = std::to_string(reservation);
    if (kUpdateInTransaction) PgExec(FConnection, "BEGIN");
    const char* values[] = {night.c_str(), key.c_str()};
    PGresult* result = PQexecPrepared(FConnection, "update", 2, values, nullptr, nullptr, 0);
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    const std::string message = PQresultErrorMessage(result);
    PQclear(result);
    if (!ok) {
      if (kUpdateInTransaction) PgExec(FConnection, "ROLLBACK");
      throw std::runtime_error("PostgreSQL UPDATE: " + message);
    }
    if (kUpdateInTransaction) PgExec(FConnection, "COMMIT");
  }

  int64_t Range(int64_t first, int64_t last, int32_t, TAnswer* answer) override {
    const std::string low = std::to_string(first);
    const std::string high = std::to_string(last);
    return Query("range", {low.c_str(), high.c_str()}, answer);
  }

 private:
  void Prepare(const char* name, const char* text) {
    PGresult* result = PQprepare(FConnection, name, PostgresText(text).c_str(), 0, nullptr);
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    const std::string message = PQresultErrorMessage(result);
    PQclear(result);
    if (!ok) throw std::runtime_error("PostgreSQL prepare: " + message);
  }

  // Runs a prepared query; NUMERIC cells as cents (the point dropped) for
  // the answer, every other cell as PostgreSQL's text. Reading a cell is
  // taking its text, as a libpq client does.
  int64_t Query(const char* name, const std::vector<const char*>& values, TAnswer* answer) {
    PGresult* result = PQexecPrepared(FConnection, name, static_cast<int>(values.size()), values.data(),
                                      nullptr, nullptr, 0);
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
      const std::string message = PQresultErrorMessage(result);
      PQclear(result);
      throw std::runtime_error("PostgreSQL query: " + message);
    }
    int64_t sum = 0;
    const int rows = PQntuples(result);
    const int columns = PQnfields(result);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        if (answer == nullptr) {
          sum += PQgetisnull(result, r, c) ? 0 : static_cast<int64_t>(std::strlen(PQgetvalue(result, r, c)));
          continue;
        }
        if (PQgetisnull(result, r, c)) {
          answer->push_back("NULL");
          continue;
        }
        std::string cell = PQgetvalue(result, r, c);
        if (PQftype(result, c) == 1700) cell.erase(std::remove(cell.begin(), cell.end(), '.'), cell.end());
        answer->push_back(cell);
      }
    }
    PQclear(result);
    return sum;
  }

  PGconn* FConnection = nullptr;
};

#endif

// ---- Runs -----------------------------------------------------------------------------------

enum class TWorkload { PointSelect, Update, Range, Connect };

// What a run measures: the workload on one side with its clients.
struct TRunSpec {
  bool Ours = true;
  TWorkload Workload = TWorkload::PointSelect;
  int32_t Clients = 1;
  bool Durable = false;     // our flush setting; PostgreSQL's synchronous_commit
  int32_t RowsToRead = 1;   // the range's batch (ours)
  int32_t Compression = 0;  // ours
  bool Encrypted = false;   // ours

  std::string Key() const {
    return std::to_string(Ours) + "/" + std::to_string(int(Workload)) + "/" + std::to_string(Clients) + "/" +
           std::to_string(Durable) + "/" + std::to_string(RowsToRead) + "/" + std::to_string(Compression) +
           "/" + std::to_string(Encrypted);
  }
};

struct TRunFigures {
  std::string Error;
  double Seconds = 0;
  int64_t Requests = 0;
  int64_t Queries = 0;
  double P50 = 0, P99 = 0;  // seconds
  TServerFigures Server;
  double ServerCpuSeconds = 0;  // in the measured time
  double RequestsPerSecond() const { return Seconds > 0 ? double(Requests) / Seconds : 0; }
};

TOurOptions OptionsOf(const TRunSpec& spec) { return {spec.Durable, spec.Compression, spec.Encrypted}; }

std::unique_ptr<TConnection> Connect(const TRunSpec& spec, std::unique_ptr<TOurClient>& ours) {
  if (spec.Ours) {
    ours = std::make_unique<TOurClient>(OurServer().Port(), OptionsOf(spec));
    return nullptr;
  }
#ifdef CVN_BENCH_HAVE_LIBPQ
  return std::make_unique<TPgConnection>(spec.Durable, true);
#else
  throw std::runtime_error("built without libpq");
#endif
}

// One connection set up, logged in and closed.
void ConnectOnce(const TRunSpec& spec, cvn::TCVNEngineManager& engine) {
  if (spec.Ours) {
    TOurConnection connection(engine, OurServer().Port(), OptionsOf(spec), false);
    return;
  }
#ifdef CVN_BENCH_HAVE_LIBPQ
  TPgConnection connection(spec.Durable, false);
#endif
}

// A small random generator of a client's keys (the same on every run).
struct TKeys {
  uint64_t State;
  explicit TKeys(uint64_t seed) : State(seed * 0x9E3779B97F4A7C15ull + 1) {}
  int64_t Next(int64_t count) {
    State ^= State << 13;
    State ^= State >> 7;
    State ^= State << 17;
    return static_cast<int64_t>(State % static_cast<uint64_t>(count)) + 1;
  }
};

// The phases every client follows; the main thread moves them on.
enum TPhase : int32_t { phConnect, phWarmup, phMeasure, phStop };

TServerFigures ServerNow(bool ours) {
#ifdef CVN_BENCH_HAVE_LIBPQ
  return ours ? OurServer().Figures() : Postgres().Figures();
#else
  (void)ours;
  return OurServer().Figures();
#endif
}

TRunFigures RunLoad(const TRunSpec& spec) {
  std::atomic<int32_t> phase{phConnect};
  std::atomic<int32_t> ready{0};
  std::mutex failureLock;
  std::string failure;
  std::vector<std::vector<float>> latencies(size_t(spec.Clients));
  std::vector<int64_t> counts(size_t(spec.Clients), 0);
  auto fail = [&](const std::string& why) {
    std::lock_guard<std::mutex> guard(failureLock);
    if (failure.empty()) failure = why;
    phase = phStop;
  };
  auto body = [&](int32_t client) {
    std::unique_ptr<TOurClient> ours;
    std::unique_ptr<TConnection> theirs;
    cvn::TCVNEngineManager engine;
    try {
      if (spec.Workload != TWorkload::Connect) theirs = Connect(spec, ours);
    } catch (const cvn::ECVNException& error) {
      fail(cvn::Utf16ToUtf8(error.ErrorMsg()));
    } catch (const std::exception& error) {
      fail(error.what());
    }
    TConnection* connection = ours ? &ours->Connection() : theirs.get();
    ++ready;
    while (phase == phConnect) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    TKeys keys(uint64_t(client) + 1);
    std::vector<float>& mine = latencies[size_t(client)];
    mine.reserve(1 << 16);
    int64_t iteration = 0;
    const int64_t perClient = cvn::bench::kHotelReservations / spec.Clients;
    try {
      while (phase != phStop) {
        const Clock::time_point start = Clock::now();
        switch (spec.Workload) {
          case TWorkload::PointSelect:
            connection->PointSelect(keys.Next(cvn::bench::kHotelGuests), nullptr);
            break;
          case TWorkload::Update: {
            // Each client its own rows: no client waits for another's row lock.
            const int64_t reservation = 1 + client + int64_t{spec.Clients} * (iteration % perClient);
            connection->Update(reservation, 1 + iteration % 14);
            break;
          }
          case TWorkload::Range: {
            const int64_t first = keys.Next(cvn::bench::kHotelReservations - kRangeRows + 1);
            connection->Range(first, first + kRangeRows - 1, spec.RowsToRead, nullptr);
            break;
          }
          case TWorkload::Connect:
            ConnectOnce(spec, engine);
            break;
        }
        ++iteration;
        if (phase == phMeasure) {
          mine.push_back(std::chrono::duration<float>(Clock::now() - start).count());
          ++counts[size_t(client)];
        }
      }
    } catch (const cvn::ECVNException& error) {
      fail(cvn::Utf16ToUtf8(error.ErrorMsg()));
    } catch (const std::exception& error) {
      fail(error.what());
    }
  };
  std::vector<std::thread> threads;
  for (int32_t client = 0; client < spec.Clients; ++client) threads.emplace_back(body, client);
  while (ready < spec.Clients) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  TRunFigures figures;
  int32_t expected = phConnect;
  if (phase.compare_exchange_strong(expected, phWarmup)) {
    std::this_thread::sleep_for(std::chrono::duration<double>(WarmupSeconds()));
    const Clock::time_point start = Clock::now();
    const TServerFigures atStart = ServerNow(spec.Ours);
    expected = phWarmup;
    phase.compare_exchange_strong(expected, phMeasure);
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(RunSeconds()));
    while (Clock::now() < end && phase == phMeasure)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    figures.Server = ServerNow(spec.Ours);
    figures.ServerCpuSeconds = figures.Server.CpuSeconds - atStart.CpuSeconds;
    phase = phStop;
    figures.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  for (std::thread& thread : threads) thread.join();
  figures.Error = failure;
  std::vector<float> all;
  for (size_t client = 0; client < counts.size(); ++client) {
    figures.Requests += counts[client];
    all.insert(all.end(), latencies[client].begin(), latencies[client].end());
  }
  figures.Queries = figures.Requests;  // one logical query a request in every workload
  if (!all.empty()) {
    std::sort(all.begin(), all.end());
    figures.P50 = all[all.size() / 2];
    figures.P99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return figures;
}

// Memory and threads of the server with 1,000 idle connections logged in,
// against none.
struct TIdleFigures {
  std::string Error;
  // Before the connections, while they are held, and after they closed.
  TServerFigures Before, After, Closed;
  double KiBPerConnection() const { return double(After.PssKiB - Before.PssKiB) / kIdleConnections; }
};

TIdleFigures RunIdle(bool ours) {
  TIdleFigures figures;
  auto server = [ours] { return ServerNow(ours); };
  figures.Before = server();
  cvn::TCVNEngineManager engine;
  std::vector<std::unique_ptr<TConnection>> held;
  try {
    for (int32_t i = 0; i < kIdleConnections; ++i) {
#ifdef CVN_BENCH_HAVE_LIBPQ
      if (!ours) {
        held.push_back(std::make_unique<TPgConnection>(false, false));
        continue;
      }
#endif
      held.push_back(std::make_unique<TOurConnection>(engine, OurServer().Port(), TOurOptions{}, false));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    figures.After = server();
  } catch (const cvn::ECVNException& error) {
    figures.Error = cvn::Utf16ToUtf8(error.ErrorMsg()) + " after " + std::to_string(held.size());
  } catch (const std::exception& error) {
    figures.Error = error.what() + std::string(" after ") + std::to_string(held.size());
  }
  held.clear();
  // The server's connection threads end shortly after their clients leave,
  // and its memory goes back after them: read once it stops falling.
  figures.Closed = server();
  for (int32_t wait = 0; wait < 20; ++wait) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const TServerFigures now = server();
    const bool settled = now.RssKiB + 1024 > figures.Closed.RssKiB;
    figures.Closed = now;
    if (settled && wait >= 1) break;
  }
  return figures;
}

// Runs are made once and kept: the rows that show a figure of the same run
// (its throughput and its 99th percentile) read the one run.
std::map<std::string, TRunFigures>& Runs() {
  static std::map<std::string, TRunFigures> runs;
  return runs;
}

const TRunFigures& Run(const TRunSpec& spec) {
  auto found = Runs().find(spec.Key());
  if (found == Runs().end()) found = Runs().emplace(spec.Key(), RunLoad(spec)).first;
  return found->second;
}

std::map<bool, TIdleFigures>& IdleRuns() {
  static std::map<bool, TIdleFigures> idle;
  return idle;
}

const TIdleFigures& Idle(bool ours) {
  auto found = IdleRuns().find(ours);
  if (found == IdleRuns().end()) found = IdleRuns().emplace(ours, RunIdle(ours)).first;
  return found->second;
}

// ---- Checks ---------------------------------------------------------------------------------

// Round trips of our client for one unit of each workload (the times it
// sent and then waited; a free's reply read with the next request's adds
// none), counted once by the plain check.
std::map<std::string, double>& RoundTrips() {
  static std::map<std::string, double> trips;
  return trips;
}

void CountRoundTrips(TOurConnection& ours) {
  auto count = [&](const std::string& what, const std::function<void()>& work) {
    const int64_t before = ours.Session().RoundTrips();
    work();
    RoundTrips()[what] = double(ours.Session().RoundTrips() - before);
  };
  count("point SELECT", [&] { ours.PointSelect(77, nullptr); });
  count("UPDATE", [&] { ours.Update(77, std::get<int64_t>(cvn::bench::ReservationRow(77)[4])); });
  for (int32_t rowsToRead : {10, 100, 1000})
    count("1,000-row range, RowsToRead " + std::to_string(rowsToRead),
          [&] { ours.Range(1, kRangeRows, rowsToRead, nullptr); });
}

std::string Describe(const std::exception& error) {
  if (const auto* engine = dynamic_cast<const cvn::ECVNException*>(&error))
    return cvn::Utf16ToUtf8(engine->ErrorMsg());
  return error.what();
}

// Rows of Width cells each, in order (the range has no ORDER BY: each side
// may give its rows in its own order).
std::vector<std::string> SortedRows(const TAnswer& answer, size_t width) {
  std::vector<std::string> rows;
  for (size_t i = 0; i + width <= answer.size(); i += width) {
    std::string row;
    for (size_t j = 0; j < width; ++j) row += answer[i + j] + "|";
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::string FirstDifference(const std::vector<std::string>& ours, const std::vector<std::string>& peer) {
  if (ours.size() != peer.size())
    return std::to_string(ours.size()) + " rows against " + std::to_string(peer.size());
  for (size_t i = 0; i < ours.size(); ++i)
    if (ours[i] != peer[i]) return "row " + std::to_string(i) + ": " + ours[i] + " against " + peer[i];
  return {};
}

std::string CheckAnswers(TOurOptions options) {
#ifdef CVN_BENCH_HAVE_LIBPQ
  try {
    cvn::TCVNEngineManager engine;
    TOurConnection ours(engine, OurServer().Port(), options, true);
    TPgConnection peer(true, true);
    for (int64_t guest : {1, 9, 18, 777, 12345, 20000}) {
      TAnswer a, b;
      ours.PointSelect(guest, &a);
      peer.PointSelect(guest, &b);
      if (a.size() != 4) return "guest " + std::to_string(guest) + ": " + std::to_string(a.size()) + " cells";
      const std::string difference = FirstDifference({a.begin(), a.end()}, {b.begin(), b.end()});
      if (!difference.empty()) return "point SELECT of guest " + std::to_string(guest) + ": " + difference;
    }
    for (int32_t rowsToRead : {10, 100, 1000}) {
      for (int64_t first : {1, 54321, cvn::bench::kHotelReservations - kRangeRows + 1}) {
        TAnswer a, b;
        ours.Range(first, first + kRangeRows - 1, rowsToRead, &a);
        peer.Range(first, first + kRangeRows - 1, rowsToRead, &b);
        const std::vector<std::string> rowsA = SortedRows(a, 7);
        if (rowsA.size() != size_t(kRangeRows)) return "range: " + std::to_string(rowsA.size()) + " rows";
        const std::string difference = FirstDifference(rowsA, SortedRows(b, 7));
        if (!difference.empty())
          return "range from " + std::to_string(first) + " RowsToRead " + std::to_string(rowsToRead) + ": " +
                 difference;
      }
    }
    // An update reads back alike, and is undone.
    const int64_t reservation = 4242;
    const int64_t nights = std::get<int64_t>(cvn::bench::ReservationRow(reservation)[4]);
    ours.Update(reservation, 99);
    peer.Update(reservation, 99);
    TAnswer a, b;
    ours.Range(reservation, reservation, 1, &a);
    peer.Range(reservation, reservation, 1, &b);
    ours.Update(reservation, nights);
    peer.Update(reservation, nights);
    if (a.size() != 7 || a[4] != "99") return "UPDATE: Nights reads " + (a.size() == 7 ? a[4] : "nothing");
    const std::string difference = FirstDifference(a, b);
    if (!difference.empty()) return "UPDATE: " + difference;
    if (options.Compression == 0 && !options.Encrypted) CountRoundTrips(ours);
  } catch (const std::exception& error) {
    return Describe(error);
  }
  return {};
#else
  (void)options;
  return "built without libpq";
#endif
}

// Each set of options is checked once, whatever number of rows ask.
std::string CheckOnce(TOurOptions options) {
  static std::map<std::string, std::string> checked;
  const std::string key = std::to_string(options.Compression) + "/" + std::to_string(options.Encrypted);
  auto found = checked.find(key);
  if (found == checked.end()) found = checked.emplace(key, CheckAnswers(options)).first;
  return found->second;
}

// ---- Rows -----------------------------------------------------------------------------------

// A figure of a run, in seconds, as a row's time.
using TFigure = std::function<double(const TRunFigures&)>;

double TimePerRequest(const TRunFigures& run) {
  return run.Requests > 0 ? run.Seconds / double(run.Requests) : 0;
}
double P99(const TRunFigures& run) { return run.P99; }

// The figures of every side of every run, for the side table.
struct TShownRun {
  std::string Path;
  TRunSpec Spec;
};
std::vector<TShownRun>& Shown() {
  static std::vector<TShownRun> shown;
  return shown;
}

std::function<void(benchmark::State&)> Body(TRunSpec spec, TFigure figure) {
  return [spec, figure](benchmark::State& state) {
    const TRunFigures& run = Run(spec);
    for (auto _ : state) {
      if (!run.Error.empty() || run.Requests == 0) {
        state.SkipWithError(run.Error.empty() ? "no request completed" : run.Error.c_str());
        break;
      }
      state.SetIterationTime(figure(run));
    }
  };
}

std::string ClientsText(int32_t clients) {
  return std::to_string(clients) + (clients == 1 ? " client" : " clients");
}

// A row of ours against PostgreSQL (or, with Against, against ours run so).
void AddRunRow(const std::string& path, const std::string& peerName, double goal, TRunSpec ours,
               TRunSpec peer, TFigure figure) {
  cvn::bench::TPairSpec pair;
  pair.Path = path;
  pair.PeerName = peerName;
  pair.Goal = goal;
  pair.Check = [ours, peer] {
    const std::string first = CheckOnce(OptionsOf(ours));
    return first.empty() ? CheckOnce(OptionsOf(peer)) : first;
  };
  pair.Ours = Body(ours, figure);
  pair.Peer = Body(peer, figure);
  pair.Repetitions = 1;
  pair.ManualTime = true;
  cvn::bench::AddPair(std::move(pair));
  Shown().push_back({path + " [ours]", ours});
  Shown().push_back({path + " [peer]", peer});
}

// Paths and peer names fit the table's columns: "tx" is the restricted
// transaction (BEGIN ... COMMIT on PostgreSQL), "sync on" and "sync off"
// PostgreSQL's synchronous_commit.
constexpr const char* kPeer = "PostgreSQL 15 libpq";

void AddRows() {
  const std::vector<int32_t> clients = {1, 8, 64};
  for (int32_t count : clients) {
    TRunSpec ours{true, TWorkload::PointSelect, count};
    TRunSpec peer = ours;
    peer.Ours = false;
    AddRunRow("server point SELECT, " + ClientsText(count) + ": time/query", kPeer, count > 1 ? 1.0 : 0, ours,
              peer, TimePerRequest);
    AddRunRow("server point SELECT, " + ClientsText(count) + ": p99", kPeer, 1.0, ours, peer, P99);
  }
  const std::string transaction = kUpdateInTransaction ? "tx" : "autocommit";
  for (bool durable : {false, true}) {
    for (int32_t count : clients) {
      TRunSpec ours{true, TWorkload::Update, count, durable};
      TRunSpec peer = ours;
      peer.Ours = false;
      AddRunRow("server UPDATE " + transaction + (durable ? ", flush, " : ", no flush, ") +
                    ClientsText(count) + ": time",
                durable ? "PostgreSQL 15 sync on" : "PostgreSQL 15 sync off", 0, ours, peer, TimePerRequest);
    }
  }
  for (int32_t rowsToRead : {10, 100, 1000}) {
    for (int32_t count : {1, 8}) {
      TRunSpec ours{true, TWorkload::Range, count, false, rowsToRead};
      TRunSpec peer = ours;
      peer.Ours = false;
      AddRunRow("server 1,000 rows, RowsToRead " + std::to_string(rowsToRead) + ", " + ClientsText(count) +
                    ": time",
                "PostgreSQL 15 (all rows)", 0, ours, peer, TimePerRequest);
    }
  }
  for (int32_t count : clients) {
    TRunSpec ours{true, TWorkload::Connect, count};
    TRunSpec peer = ours;
    peer.Ours = false;
    AddRunRow("server connection set-up, " + ClientsText(count) + ": time/set-up",
              std::string(kPeer) + " md5", 1.0, ours, peer, TimePerRequest);
  }
  {
    cvn::bench::TPairSpec pair;
    pair.Path = "server 1,000 idle connections: KiB each (as us)";
    pair.PeerName = "PostgreSQL 15 backends";
    pair.Goal = 1.0;
    pair.Check = [] { return CheckOnce({}); };
    for (bool ours : {true, false}) {
      auto body = [ours](benchmark::State& state) {
        const TIdleFigures& idle = Idle(ours);
        for (auto _ : state) {
          if (!idle.Error.empty()) {
            state.SkipWithError(idle.Error.c_str());
            break;
          }
          state.SetIterationTime(std::max(0.0, idle.KiBPerConnection()) * 1e-6);
        }
      };
      (ours ? pair.Ours : pair.Peer) = body;
    }
    pair.Repetitions = 1;
    pair.ManualTime = true;
    cvn::bench::AddPair(std::move(pair));
  }
  // Ours against ours: what compression and encryption cost.
  {
    TRunSpec plain{true, TWorkload::Range, 1, false, 1000};
    TRunSpec compressed = plain;
    compressed.Compression = 6;
    AddRunRow("server 1,000 rows, RowsToRead 1000: compression 6", "ours, compression 0", 0, compressed,
              plain, TimePerRequest);
    TRunSpec encrypted = plain;
    encrypted.Encrypted = true;
    AddRunRow("server 1,000 rows, RowsToRead 1000: encrypted", "ours, not encrypted", 0, encrypted, plain,
              TimePerRequest);
    TRunSpec point{true, TWorkload::PointSelect, 1};
    TRunSpec pointEncrypted = point;
    pointEncrypted.Encrypted = true;
    AddRunRow("server point SELECT, 1 client: encrypted", "ours, not encrypted", 0, pointEncrypted, point,
              TimePerRequest);
  }
}

// ---- The walk of 100,000 rows ------------------------------------------------------------------

// Every reservation walked forward once, reading every field of every row:
// ours a data set over the remote cursor of a query (First, then Next to
// the end; the cursor fetches RowsToRead rows a request), PostgreSQL's a
// cursor in a transaction (BEGIN; DECLARE; FETCH FORWARD n until the rows
// run out; CLOSE; COMMIT) with the same batch.

#ifdef CVN_BENCH_HAVE_LIBPQ

constexpr const char* kWalk =
    "SELECT ResID, GuestID, RoomNo, Arrival, Nights, Amount, Notes FROM Reservations";

// What a walk read: its rows and a checksum of their cells' texts that does
// not depend on the order of the rows.
struct TWalkAnswer {
  int64_t Rows = 0;
  uint64_t Checksum = 0;
};

uint64_t RowHash(const std::vector<std::string>& cells) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (const std::string& cell : cells) {
    for (unsigned char c : cell) hash = (hash ^ c) * 0x100000001B3ull;
    hash = (hash ^ '|') * 0x100000001B3ull;
  }
  return hash;
}

// A data set over the result of a query, which frees its statement (and
// with it the result's cursor) when it closes.
class TWalkDataSet : public cvn::TCVNDataSet {
 public:
  TWalkDataSet(cvn::TCVNDatabaseManager& database, std::u16string text)
      : FDatabase(database), FText(std::move(text)) {}
  ~TWalkDataSet() override {
    try {
      Close();
    } catch (...) {
    }
  }

 protected:
  cvn::TCVNCursor* CreateHandle() override {
    FStatement = FDatabase.PrepareStatement(FText);
    return FStatement->Execute();
  }
  void DestroyHandle() override {
    ClearHandle();
    FDatabase.FreeStatementManager(FStatement);
    FStatement = nullptr;
  }

 private:
  cvn::TCVNDatabaseManager& FDatabase;
  std::u16string FText;
  cvn::TCVNStatementManager* FStatement = nullptr;
};

// Our walk; with Answer, the cells' texts go into its checksum, else each
// value is only read. Answers the sum of what was read.
int64_t OurWalk(TOurConnection& ours, int32_t rowsToRead, TWalkAnswer* answer) {
  TWalkDataSet dataSet(ours.Database(), cvn::Utf8ToUtf16(kWalk));
  dataSet.SetRemoteReadSize(rowsToRead);
  dataSet.Open();
  std::vector<cvn::TCVNField*> fields;
  for (int32_t i = 0; i < dataSet.FieldCount(); ++i) fields.push_back(&dataSet.Fields(i));
  int64_t sum = 0;
  std::vector<std::string> cells(fields.size());
  for (dataSet.First(); !dataSet.EoF(); dataSet.Next()) {
    if (answer == nullptr) {
      for (cvn::TCVNField* field : fields) sum += ReadOurValue(*field->Value());
      continue;
    }
    for (size_t i = 0; i < fields.size(); ++i) cells[i] = OurCell(*fields[i]->Value());
    ++answer->Rows;
    answer->Checksum += RowHash(cells);
  }
  dataSet.Close();
  return sum;
}

// A libpq connection that walks the reservations through a cursor.
class TPgWalker {
 public:
  TPgWalker() {
    FConnection = PQconnectdb(Postgres().ConnInfo(false).c_str());
    if (PQstatus(FConnection) != CONNECTION_OK) {
      const std::string message = PQerrorMessage(FConnection);
      PQfinish(FConnection);
      throw std::runtime_error("PostgreSQL: " + message);
    }
  }
  ~TPgWalker() { PQfinish(FConnection); }
  TPgWalker(const TPgWalker&) = delete;
  TPgWalker& operator=(const TPgWalker&) = delete;

  // As OurWalk; RoundTrips gets the statements sent, each waited for.
  int64_t Walk(int32_t rowsToRead, TWalkAnswer* answer, int64_t* roundTrips = nullptr) {
    int64_t trips = 2;
    PgExec(FConnection, "BEGIN");
    PgExec(FConnection, "DECLARE walk NO SCROLL CURSOR FOR " + std::string(kWalk));
    const std::string fetch = "FETCH FORWARD " + std::to_string(rowsToRead) + " FROM walk";
    int64_t sum = 0;
    std::vector<std::string> cells;
    for (int rows = rowsToRead; rows == rowsToRead;) {
      PGresult* result = PQexec(FConnection, fetch.c_str());
      ++trips;
      if (PQresultStatus(result) != PGRES_TUPLES_OK) {
        const std::string message = PQresultErrorMessage(result);
        PQclear(result);
        PgExec(FConnection, "ROLLBACK");
        throw std::runtime_error("PostgreSQL FETCH: " + message);
      }
      rows = PQntuples(result);
      const int columns = PQnfields(result);
      cells.resize(size_t(columns));
      for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
          if (answer == nullptr) {
            sum +=
                PQgetisnull(result, r, c) ? 0 : static_cast<int64_t>(std::strlen(PQgetvalue(result, r, c)));
            continue;
          }
          std::string& cell = cells[size_t(c)];
          cell = PQgetisnull(result, r, c) ? "NULL" : PQgetvalue(result, r, c);
          if (PQftype(result, c) == 1700) cell.erase(std::remove(cell.begin(), cell.end(), '.'), cell.end());
        }
        if (answer != nullptr) {
          ++answer->Rows;
          answer->Checksum += RowHash(cells);
        }
      }
      PQclear(result);
    }
    PgExec(FConnection, "CLOSE walk");
    PgExec(FConnection, "COMMIT");
    if (roundTrips != nullptr) *roundTrips = trips + 2;
    return sum;
  }

 private:
  PGconn* FConnection = nullptr;
};

// Round trips of one walk on each side, by RowsToRead, for the side table.
struct TWalkTrips {
  int64_t Ours = 0;
  int64_t Peer = 0;
};
std::map<int32_t, TWalkTrips>& WalkTrips() {
  static std::map<int32_t, TWalkTrips> trips;
  return trips;
}

std::string CheckWalk(int32_t rowsToRead) {
  try {
    cvn::TCVNEngineManager engine;
    TOurConnection ours(engine, OurServer().Port(), {}, true);
    TPgWalker peer;
    TWalkAnswer a, b;
    TWalkTrips& trips = WalkTrips()[rowsToRead];
    const int64_t before = ours.Session().RoundTrips();
    OurWalk(ours, rowsToRead, &a);
    trips.Ours = ours.Session().RoundTrips() - before;
    peer.Walk(rowsToRead, &b, &trips.Peer);
    if (a.Rows != cvn::bench::kHotelReservations) return "walk: " + std::to_string(a.Rows) + " rows of ours";
    if (a.Rows != b.Rows)
      return "walk: " + std::to_string(a.Rows) + " rows against " + std::to_string(b.Rows);
    if (a.Checksum != b.Checksum) return "walk: the checksums of the rows differ";
  } catch (const std::exception& error) {
    return Describe(error);
  }
  return {};
}

// A timed side of a walk row: the connection is made before the clock runs.
template <typename TWalker>
std::function<void(benchmark::State&)> WalkBody(int32_t rowsToRead) {
  return [rowsToRead](benchmark::State& state) {
    try {
      TWalker walker;
      for (auto _ : state) benchmark::DoNotOptimize(walker.Walk(rowsToRead));
    } catch (const std::exception& error) {
      state.SkipWithError(Describe(error).c_str());
    }
  };
}

// Our side's connection, as a walker.
struct TOurWalker {
  cvn::TCVNEngineManager Engine;
  TOurConnection Connection{Engine, OurServer().Port(), {}, true};
  int64_t Walk(int32_t rowsToRead) { return OurWalk(Connection, rowsToRead, nullptr); }
};

struct TPgTimedWalker {
  TPgWalker Walker;
  int64_t Walk(int32_t rowsToRead) { return Walker.Walk(rowsToRead, nullptr); }
};

// The data set's default read size and a larger one.
void AddWalkRows() {
  for (int32_t rowsToRead : {cvn::TCVNDataSet().RemoteReadSize(), 100}) {
    cvn::bench::TPairSpec pair;
    pair.Path = "server walk of 100,000 rows, RowsToRead " + std::to_string(rowsToRead) + ": wall";
    pair.PeerName = "PostgreSQL 15 FETCH " + std::to_string(rowsToRead);
    pair.Goal = 1.0;
    pair.Check = [rowsToRead] { return CheckWalk(rowsToRead); };
    pair.Ours = WalkBody<TOurWalker>(rowsToRead);
    pair.Peer = WalkBody<TPgTimedWalker>(rowsToRead);
    pair.Repetitions = 5;
    pair.WallTime = true;
    cvn::bench::AddPair(std::move(pair));
  }
}

#endif

// ---- The soak -------------------------------------------------------------------------------

// 64 clients for Seconds against our server, each inserting rows of its own
// (an ID no other write uses) and reading guests by key in turn; a tenth of
// them shut their socket down now and then, between requests, so that the
// next request finds the connection lost: a read reconnects and goes again,
// an insert reports 1101 (its row may or may not be there, but at most once)
// and the one after reconnects. At the end every acknowledged insert must be
// there exactly once, every cut-off one at most once, and nothing else; the
// server's threads and descriptors and this process's must be back where
// they were before (after a round of connections that filled the server's
// thread cache); no error may have come but 1101.
struct TSoakClient {
  std::vector<int64_t> Acknowledged;
  std::vector<int64_t> CutOff;
  int64_t Reads = 0;
  int64_t ReadsCutOff = 0;
  int64_t Drops = 0;
  std::map<std::string, int64_t> Reports;  // the 1101 texts
  int64_t Reconnects = 0;
  std::string Error;
};

int32_t CountEntries(const std::string& folder) {
  int32_t count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    ++count;
  return count;
}

struct TSoakCounts {
  int32_t ServerThreads = 0, ServerDescriptors = 0, OwnThreads = 0, OwnDescriptors = 0;
  bool operator==(const TSoakCounts&) const = default;
  std::string Text() const {
    return "server threads " + std::to_string(ServerThreads) + ", descriptors " +
           std::to_string(ServerDescriptors) + "; load generator threads " + std::to_string(OwnThreads) +
           ", descriptors " + std::to_string(OwnDescriptors);
  }
};

TSoakCounts SoakCounts() {
  TSoakCounts counts;
  counts.ServerThreads = OurServer().Figures().Threads;
  counts.ServerDescriptors = CountEntries("/proc/" + std::to_string(OurServer().Pid()) + "/fd");
  counts.OwnThreads = static_cast<int32_t>(ProcKiB("/proc/self/status", "Threads:"));
  counts.OwnDescriptors = CountEntries("/proc/self/fd");
  return counts;
}

constexpr int32_t kSoakClients = 64;
// The IDs of client N's rows start at N times this (INTEGER holds 64 of them).
constexpr int64_t kSoakIDsPerClient = 10000000;

int RunSoak(double seconds) {
  const int32_t port = OurServer().Port();
  cvn::TCVNEngineManager setupEngine;
  {
    TOurConnection setup(setupEngine, port, {}, true);
    cvn::TCVNDatabaseManager& database = setup.Database();
    OurExec(database, "CREATE TABLE SoakWrites (ID INTEGER NOT NULL, Client INTEGER NOT NULL)");
    OurExec(database, "CREATE INDEX SoakWritesByID ON SoakWrites (ID)");
  }
  // A round of connections, so that the server's thread cache is as full
  // before the soak as after it.
  {
    std::vector<std::unique_ptr<TOurConnection>> round;
    for (int32_t i = 0; i < kSoakClients; ++i)
      round.push_back(std::make_unique<TOurConnection>(setupEngine, port, TOurOptions{}, false));
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const TSoakCounts before = SoakCounts();
  std::fprintf(stderr, "soak: %d clients for %.0f s; before: %s\n", kSoakClients, seconds,
               before.Text().c_str());

  std::vector<TSoakClient> clients(kSoakClients);
  const Clock::time_point end =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  auto body = [&](int32_t index) {
    TSoakClient& mine = clients[size_t(index)];
    const bool dropper = index % 10 == 0;
    try {
      TOurClient client(port, {});
      TOurConnection& connection = client.Connection();
      cvn::TCVNRemoteSessionManager& session = connection.Session();
      session.SetOnReconnect([&mine](bool&, bool&, bool&) { ++mine.Reconnects; });
      cvn::TCVNStatementManager* insert =
          connection.Database().PrepareStatement(u"INSERT INTO SoakWrites (ID, Client) VALUES (?, ?)");
      TKeys keys(uint64_t(index) + 1000);
      int64_t sequence = 0;
      while (Clock::now() < end) {
        if (dropper && keys.Next(100) == 1 && session.Connected() && session.Socket() != nullptr) {
          // Either the whole connection (the next frame never leaves) or
          // only its reading side (the next request reaches the server and
          // may run, but its reply is lost).
          if (keys.Next(2) == 1)
            session.Socket()->SocketWrapper().Shutdown();
          else
            shutdown(session.Socket()->SocketWrapper().SocketHandle(), SHUT_RD);
          ++mine.Drops;
        }
        if (keys.Next(2) == 1) {
          // A statement's execution counts as changing (the client cannot
          // tell a query from an update): cut off, it too reports 1101.
          try {
            connection.PointSelect(keys.Next(cvn::bench::kHotelGuests), nullptr);
            ++mine.Reads;
          } catch (const cvn::ECVNException& error) {
            if (error.ErrorCode() != cvn::CVN_ERROR_CONNECTION_LOST) throw;
            ++mine.ReadsCutOff;
            ++mine.Reports[cvn::Utf16ToUtf8(error.ErrorMsg())];
          }
          continue;
        }
        const int64_t id = int64_t{index} * kSoakIDsPerClient + ++sequence;
        if (sequence >= kSoakIDsPerClient) throw std::runtime_error("out of IDs");
        BindOurs(insert->ParamValues(), {id, int64_t{index}});
        try {
          insert->Execute();
          mine.Acknowledged.push_back(id);
        } catch (const cvn::ECVNException& error) {
          if (error.ErrorCode() != cvn::CVN_ERROR_CONNECTION_LOST) throw;
          mine.CutOff.push_back(id);
          ++mine.Reports[cvn::Utf16ToUtf8(error.ErrorMsg())];
        }
      }
      connection.Database().FreeStatementManager(insert);
    } catch (const cvn::ECVNException& error) {
      mine.Error = std::to_string(error.ErrorCode()) + " " + cvn::Utf16ToUtf8(error.ErrorMsg());
    } catch (const std::exception& error) {
      mine.Error = error.what();
    }
  };
  std::vector<std::thread> threads;
  for (int32_t index = 0; index < kSoakClients; ++index) threads.emplace_back(body, index);
  for (std::thread& thread : threads) thread.join();

  std::vector<std::string> failures;
  int64_t acknowledged = 0, cutOff = 0, reads = 0, readsCutOff = 0, drops = 0, reconnects = 0;
  std::map<std::string, int64_t> reports;
  std::map<int64_t, int32_t> expected;  // ID -> 1 acknowledged, 2 cut off
  for (size_t index = 0; index < clients.size(); ++index) {
    const TSoakClient& client = clients[index];
    if (!client.Error.empty()) failures.push_back("client " + std::to_string(index) + ": " + client.Error);
    acknowledged += int64_t(client.Acknowledged.size());
    cutOff += int64_t(client.CutOff.size());
    reads += client.Reads;
    readsCutOff += client.ReadsCutOff;
    for (const auto& [text, count] : client.Reports) reports[text] += count;
    drops += client.Drops;
    reconnects += client.Reconnects;
    for (int64_t id : client.Acknowledged) expected[id] = 1;
    for (int64_t id : client.CutOff) expected[id] = 2;
  }
  // Every row written, read back.
  int64_t cutOffPresent = 0;
  {
    TOurConnection reader(setupEngine, port, {}, true);
    cvn::TCVNDatabaseManager& database = reader.Database();
    cvn::TCVNStatementManager* select = database.PrepareStatement(u"SELECT ID FROM SoakWrites");
    cvn::TCVNCursor* cursor = select->Execute();
    std::map<int64_t, int32_t> found;
    cursor->SetRowsToRead(1000);
    std::unique_ptr<cvn::TCVNCursorRow> row = cursor->CreateRow(false);
    const std::vector<int32_t> visible = VisiblePositions(*cursor);
    for (cursor->First(); !cursor->EoF(); cursor->Next()) {
      cursor->GetCurrentRow(*row, false);
      ++found[row->Values().Value(visible.at(0)).AsLargeInt()];
    }
    static_cast<cvn::TCVNRemoteDatabaseManager&>(database).FreeCursor(cursor);
    database.FreeStatementManager(select);
    for (const auto& [id, kind] : expected) {
      const auto it = found.find(id);
      const int32_t times = it == found.end() ? 0 : it->second;
      if (kind == 1 && times != 1)
        failures.push_back("acknowledged write " + std::to_string(id) + " is there " + std::to_string(times) +
                           " times");
      if (kind == 2 && times > 1)
        failures.push_back("cut-off write " + std::to_string(id) + " ran " + std::to_string(times) +
                           " times");
      if (kind == 2 && times == 1) ++cutOffPresent;
    }
    for (const auto& [id, times] : found)
      if (expected.count(id) == 0) failures.push_back("a write nobody made: " + std::to_string(id));
  }
  // Threads and descriptors back where they were (the server ends its
  // connection threads' work shortly after the clients leave).
  TSoakCounts after = SoakCounts();
  for (int32_t wait = 0; wait < 100 && !(after == before); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = SoakCounts();
  }
  if (!(after == before)) failures.push_back("counts before: " + before.Text() + "; after: " + after.Text());
  std::fprintf(stderr,
               "soak: %lld inserts acknowledged, %lld cut off by a drop (%lld of them ran), %lld reads, %lld "
               "cut off, %lld drops, %lld reconnects; after: %s\n",
               static_cast<long long>(acknowledged), static_cast<long long>(cutOff),
               static_cast<long long>(cutOffPresent), static_cast<long long>(reads),
               static_cast<long long>(readsCutOff), static_cast<long long>(drops),
               static_cast<long long>(reconnects), after.Text().c_str());
  for (const auto& [text, count] : reports)
    std::fprintf(stderr, "soak: 1101 %lld times: %s\n", static_cast<long long>(count), text.c_str());
  for (size_t i = 0; i < failures.size() && i < 20; ++i)
    std::fprintf(stderr, "SOAK FAILED: %s\n", failures[i].c_str());
  if (failures.size() > 20) std::fprintf(stderr, "SOAK FAILED: %zu failures in all\n", failures.size());
  if (failures.empty()) std::fprintf(stderr, "soak passed\n");
  return failures.empty() ? 0 : 1;
}

// ---- The side table -------------------------------------------------------------------------

void PrintFigures() {
  std::fprintf(stderr, "\n%-72s %11s %11s %9s %9s %10s %10s %7s %9s\n", "run", "requests/s", "queries/s",
               "p50 ms", "p99 ms", "Pss MiB", "RSS MiB", "threads", "srv CPU");
  std::set<std::string> printed;
  for (const TShownRun& shown : Shown()) {
    auto found = Runs().find(shown.Spec.Key());
    if (found == Runs().end() || !printed.insert(shown.Spec.Key()).second) continue;
    const TRunFigures& run = found->second;
    if (!run.Error.empty()) {
      std::fprintf(stderr, "%-72s failed: %s\n", shown.Path.c_str(), run.Error.c_str());
      continue;
    }
    std::fprintf(stderr, "%-72s %11.0f %11.0f %9.3f %9.3f %10.1f %10.1f %7d %9.1f\n", shown.Path.c_str(),
                 run.RequestsPerSecond(), double(run.Queries) / std::max(run.Seconds, 1e-9), run.P50 * 1000,
                 run.P99 * 1000, double(run.Server.PssKiB) / 1024, double(run.Server.RssKiB) / 1024,
                 shown.Spec.Ours ? run.Server.Threads : run.Server.Processes,
                 run.Requests > 0 ? run.ServerCpuSeconds * 1e6 / double(run.Requests) : 0.0);
  }
  for (const auto& [ours, idle] : IdleRuns()) {
    if (!idle.Error.empty()) {
      std::fprintf(stderr, "idle connections [%s] failed: %s\n", ours ? "ours" : "peer", idle.Error.c_str());
      continue;
    }
    std::fprintf(stderr,
                 "%d idle connections [%s]: Pss %.1f -> %.1f MiB (%.1f KiB each), RSS %.1f -> %.1f MiB, "
                 "%s %d -> %d; after they closed: Pss %.1f MiB, RSS %.1f MiB, %s %d\n",
                 kIdleConnections, ours ? "ours" : "peer", double(idle.Before.PssKiB) / 1024,
                 double(idle.After.PssKiB) / 1024, idle.KiBPerConnection(), double(idle.Before.RssKiB) / 1024,
                 double(idle.After.RssKiB) / 1024, ours ? "threads" : "processes",
                 ours ? idle.Before.Threads : idle.Before.Processes,
                 ours ? idle.After.Threads : idle.After.Processes, double(idle.Closed.PssKiB) / 1024,
                 double(idle.Closed.RssKiB) / 1024, ours ? "threads" : "processes",
                 ours ? idle.Closed.Threads : idle.Closed.Processes);
  }
  for (const auto& [what, trips] : RoundTrips())
    std::fprintf(stderr, "round trips of our client: %s %.1f\n", what.c_str(), trips);
#ifdef CVN_BENCH_HAVE_LIBPQ
  for (const auto& [rowsToRead, trips] : WalkTrips())
    std::fprintf(stderr, "round trips of a 100,000-row walk, RowsToRead %d: ours %lld, PostgreSQL %lld\n",
                 rowsToRead, static_cast<long long>(trips.Ours), static_cast<long long>(trips.Peer));
#endif
  std::fprintf(
      stderr,
      "(requests and logical queries per second of all clients; latency of one request; the server's "
      "proportional and resident memory at the end of the run; threads of our server, processes of "
      "PostgreSQL's; the server's CPU microseconds a request; %.1f s a run after %.1f s of warm-up; "
      "the UPDATE runs in %s; PostgreSQL's client takes one round trip a query, three an UPDATE in a "
      "transaction)\n",
      RunSeconds(), WarmupSeconds(),
      kUpdateInTransaction ? "a restricted transaction (BEGIN ... COMMIT on PostgreSQL)" : "autocommit");
}

std::string StartServers() {
  std::string failure = OurServer().Start();
  if (!failure.empty()) return failure;
#ifdef CVN_BENCH_HAVE_LIBPQ
  failure = Postgres().Start();
#endif
  return failure;
}

void StopServers() {
#ifdef CVN_BENCH_HAVE_LIBPQ
  Postgres().Stop();
#endif
  OurServer().Stop();
}

const bool registered = [] {
#ifndef CVN_BENCH_HAVE_LIBPQ
  std::fprintf(stderr, "bench_server: built without libpq: nothing to compare against\n");
  return false;
#endif
  const double soak = EnvSeconds("CVN_SERVER_BENCH_SOAK", 0);
  if (soak > 0) {
    // The soak instead of the table: our server only, then the program ends.
    cvn::bench::AddStep({"soak",
                         [soak]() -> std::string {
                           const std::string failure = OurServer().Start();
                           if (!failure.empty()) return failure;
                           const int code = RunSoak(soak);
                           OurServer().Stop();
                           std::exit(code);
                         },
                         {}});
    return true;
  }
  cvn::bench::AddStep({"servers", StartServers, [] {
                         PrintFigures();
                         StopServers();
                       }});
  AddRows();
#ifdef CVN_BENCH_HAVE_LIBPQ
  AddWalkRows();
#endif
  return true;
}();

}  // namespace
