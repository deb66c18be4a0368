// A procedural loop run as a prepared script: a WHILE loop of 1,000,000 SET
// statements, against the same loop in a PL/pgSQL DO block on a local
// PostgreSQL 15 server (one round trip per million iterations). The server
// is made with initdb and run by the package's "postgres" user in a private
// temporary folder, on a Unix socket only, and stopped when the program ends.
// Without the server programs, libpq or root rights the peer is skipped with
// a message and only our side is timed.

#include <benchmark/benchmark.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/cvnbenchpair.h"
#include "engine/exec/scripts/cvnscriptmgr.h"
#include "engine/foundation/base/cvnerror.h"
#include "tests/engine/exec/support/support_routine.h"

#ifdef CVN_BENCH_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

namespace cvn::bench {
namespace {

constexpr int32_t kIterations = 1000000;
constexpr const char16_t* kScript =
    u"SCRIPT (OUT n INTEGER)\nBEGIN\nDECLARE i INTEGER DEFAULT 0;\n"
    u"WHILE i < 1000000 DO\n  SET i = i + 1;\nEND WHILE;\nSET n = i;\nEND";
constexpr const char* kDoBlock =
    "DO $$ DECLARE i integer := 0; BEGIN WHILE i < 1000000 LOOP i := i + 1; END LOOP; "
    "IF i <> 1000000 THEN RAISE EXCEPTION 'loop ended at %', i; END IF; END $$";
constexpr const char* kServerBin = "/usr/lib/postgresql/15/bin";

// Our side: the procedural tests' session with a script database around it
// that reports nothing.
class TBenchScriptDatabase : public TCVNScriptDatabase {
 public:
  test::TCVNRoutineSession Session;
  TCVNDatabaseManager& ScriptDatabaseManager() override { return Session.Services.Database(u"Hotel"); }
  std::unique_ptr<TCVNCompiledExpr> CreateScript() override {
    return std::make_unique<test::TCVNRoutineTestExpr>();
  }
  void BeginScriptRead() override {}
  void EndScriptRead() override {}
  TCVNLocalExprEvaluator& ScriptEvaluator() override { return Session.Evaluator; }
  int32_t ScriptCharacterSet() const override { return csUnicode; }
  void ReportScriptStatus(int32_t, uint32_t) override {}
  void StartScriptProgress() override {}
  void EndScriptProgress() override {}
  uint32_t ScriptProgressTime() override { return 0; }
  void ScriptFailed(const std::exception&, int32_t) override {}
  bool ScriptDebugHandled() override { return false; }
  void ScriptDebugNotification(int32_t, const std::exception*, bool) override {}
  void ScriptDebugCompletion(bool) override {}
};

struct TOurs {
  TBenchScriptDatabase Database;
  TCVNLocalScriptManager Manager{Database};
  TOurs() { Manager.Prepare(kScript); }
  int32_t Run() {
    Manager.Execute();
    return Manager.ParamValues().Params(0).AsInteger();
  }
};

TOurs& Ours() {
  static TOurs ours;
  return ours;
}

#ifdef CVN_BENCH_HAVE_LIBPQ

// Runs the program (arguments[0]) as user with its output discarded. With
// wait: 0 when it ran and succeeded, else -1; without: the child's process ID.
pid_t Spawn(const passwd& user, const std::vector<std::string>& arguments, bool wait) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(user.pw_gid) != 0 || setuid(user.pw_uid) != 0) _exit(126);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (freopen("/dev/null", "w", stdout) == nullptr || freopen("/dev/null", "w", stderr) == nullptr)
      _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (child < 0 || !wait) return child;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

// The private server: started on first use, stopped (by its own process ID)
// and its folder removed at exit.
class TPostgresServer {
 public:
  ~TPostgresServer() {
    if (FConnection != nullptr) PQfinish(FConnection);
    if (FServer > 0) {
      kill(FServer, SIGTERM);
      waitpid(FServer, nullptr, 0);
    }
    std::error_code ignored;
    if (!FFolder.empty()) std::filesystem::remove_all(FFolder, ignored);
  }

  // The connection, or nullptr with why in Error.
  PGconn* Connection() {
    if (FConnection == nullptr && Error.empty()) Start();
    return FConnection;
  }
  std::string Error;

 private:
  void Start() {
    const passwd* user = getpwnam("postgres");
    if (geteuid() != 0 || user == nullptr) {
      Error = "the server runs as the postgres user: needs root and that user";
      return;
    }
    char pattern[] = "/tmp/cvn-bench-pg-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      Error = "no temporary folder";
      return;
    }
    FFolder = pattern;
    const std::string data = FFolder + "/data";
    if (chown(FFolder.c_str(), user->pw_uid, user->pw_gid) != 0) {
      Error = "cannot hand the folder to postgres";
      return;
    }
    const std::string bin = kServerBin;
    if (Spawn(*user, {bin + "/initdb", "-D", data, "-A", "trust", "-U", "postgres"}, true) != 0) {
      Error = "initdb failed";
      return;
    }
    FServer =
        Spawn(*user, {bin + "/postgres", "-D", data, "-k", FFolder, "-c", "listen_addresses=", "-p", "54329"},
              false);
    const std::string conninfo = "host=" + FFolder + " port=54329 user=postgres dbname=postgres";
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (PQping(conninfo.c_str()) == PQPING_OK) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FConnection = PQconnectdb(conninfo.c_str());
    if (PQstatus(FConnection) != CONNECTION_OK) {
      Error = std::string("cannot connect: ") + PQerrorMessage(FConnection);
      PQfinish(FConnection);
      FConnection = nullptr;
    }
  }

  std::string FFolder;
  pid_t FServer = 0;
  PGconn* FConnection = nullptr;
};

TPostgresServer& Server() {
  static TPostgresServer server;
  return server;
}

bool RunDoBlock(std::string& error) {
  PGresult* result = PQexec(Server().Connection(), kDoBlock);
  const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
  if (!ok) error = PQresultErrorMessage(result);
  PQclear(result);
  return ok;
}

bool PeerAvailable() {
  if (!std::filesystem::exists(std::string(kServerBin) + "/postgres")) {
    std::fprintf(stderr, "bench_script: PostgreSQL 15 is not installed (%s): the peer is skipped\n",
                 kServerBin);
    return false;
  }
  return true;
}

#else

bool PeerAvailable() {
  std::fprintf(stderr, "bench_script: built without libpq: the PostgreSQL peer is skipped\n");
  return false;
}

#endif

bool Register() {
  if (!PeerAvailable()) {
    benchmark::RegisterBenchmark("Script: WHILE loop of 1,000,000 SET [ours only]",
                                 [](benchmark::State& state) {
                                   for (auto _ : state) benchmark::DoNotOptimize(Ours().Run());
                                 })
        ->UseRealTime();
    return false;
  }
#ifdef CVN_BENCH_HAVE_LIBPQ
  return AddPair({
      .Path = "Script: WHILE loop of 1,000,000 SET (wall)",
      .PeerName = "PostgreSQL 15 PL/pgSQL DO",
      .Goal = 1.0,
      .Check =
          [] {
            if (Ours().Run() != kIterations) return std::string("our loop ended early");
            if (Server().Connection() == nullptr) return "PostgreSQL: " + Server().Error;
            std::string error;
            if (!RunDoBlock(error)) return "PostgreSQL: " + error;
            return std::string();
          },
      .Ours =
          [](benchmark::State& state) {
            for (auto _ : state) benchmark::DoNotOptimize(Ours().Run());
          },
      .Peer =
          [](benchmark::State& state) {
            std::string error;
            for (auto _ : state)
              if (!RunDoBlock(error)) state.SkipWithError(error.c_str());
          },
      .Repetitions = 5,
      .WallTime = true,
  });
#else
  return false;
#endif
}

const bool registered = Register();

}  // namespace
}  // namespace cvn::bench
