#pragma once
// TCVNServerEngineManager: the engine of a process that serves clients over
// TCP. Besides the local engine's files and session table it keeps the
// listening socket with its connection threads, two sessions of its own (the
// log session, under which it writes its event-log entries, and the
// job-scan session, under which it scans the scheduled jobs), the address
// lists that decide who may connect, a timer that frees abandoned client
// sessions (the dead-session sweep), a timer that starts due jobs on job
// threads it owns, and four events through which the hosting application
// hears of sessions, logins, server-procedure calls and traces.
//
// Start (Open): the file managers, the log session, the job-scan session,
// the start-up job scan, the listening socket (event 305), the two timers.
// Stop (Close): the job timer, the running jobs waited for (a bounded
// time: a job still running then is logged and left to end by itself), the
// job-scan session, the dead-session timer, the listening socket with every
// connection thread (event 306), the log session, the remaining sessions,
// the file managers. A failing step of the stop does not stop the others;
// the first failure is raised once all have run. A failed start leaves
// nothing listening and nothing open.
//
// Threads: any thread may call the session operations, the address check,
// the counters and the events; settings change only while the manager is
// closed. Event-log writes are serialised by one section; the job scan, the
// wait for jobs and the job switches by the job-scan session's entry lock.
// Events run on the thread that meets them (a connection thread, a timer
// thread, a job thread) and must open their own sessions to touch the
// database.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/containers/cvnstringslist.h"
#include "engine/foundation/platform/cvnthread.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/foundation/value/cvnparam.h"
#include "engine/local/engine/cvnenginemgr.h"
#include "engine/local/session/cvnlocaldbdriver.h"
#include "engine/local/session/cvnserversessionsinfo.h"
#include "engine/net/frames/cvncommstrace.h"
#include "engine/net/mixed/cvnmixedsession.h"
#include "engine/net/server/cvnserversession.h"
#include "engine/net/server/cvnserverthread.h"
#include "engine/net/socket/cvnsockets.h"

namespace cvn {

class TCVNCommsRequest;
class TCVNJob;
class TCVNServerEngineManager;

// The context of one server-procedure call: the procedure's name and its
// parameters in and out, and the callbacks through which the application's
// handler talks to the client while the call runs. One belongs to each
// connection thread, reused for every call on it.
class TCVNServerEngineManagerProcedure : public TCVNBaseObject {
 public:
  // Stores the name and the thread; empties the parameters, or makes them
  // (in that character set) on first use.
  void Initialize(std::u16string_view nameOfProcedure, TCVNServerThread* thread, int32_t characterSet);
  const std::u16string& Name() const noexcept { return FName; }
  TCVNServerThread* Thread() const noexcept { return FThread; }
  // Requires: Initialize has run.
  TCVNParamValues& ParamValues() const noexcept { return *FParamValues; }
  // Progress (9001), status (9002) and log (9003) callbacks to the calling
  // client: DoProgress answers whether the call goes on (false once the
  // client is gone). Nothing reaches a client without a thread.
  bool DoProgress(int32_t percentDone);
  void DoStatusMessage(const std::u16string& statusMessage);
  void DoLogMessage(const std::u16string& logMessage);

 private:
  std::u16string FName;
  TCVNServerThread* FThread = nullptr;  // not owned
  std::unique_ptr<TCVNParamValues> FParamValues;
};

using TCVNServerSessionManagerEvent = std::function<void(TCVNServerSessionManagerEventType eventType,
                                                         TCVNServerSessionManager& sessionManager)>;
// ReleaseNumber is the client's version (currency: 2.31 is 23100).
using TCVNServerSessionManagerLoginEvent = std::function<void(
    const std::u16string& userName, const std::u16string& userPassword, const std::u16string& processName,
    int32_t threadID, int64_t releaseNumber, int32_t buildNumber, bool& allowLogin)>;
using TCVNServerEngineManagerProcedureEvent =
    std::function<void(TCVNServerEngineManagerProcedure& serverProcedure)>;
using TCVNServerEngineManagerTraceEvent =
    std::function<void(const TCVNServerClientDetails& client, const TCVNCommsTrace& trace)>;
// Serves one connection on its thread, between its set-up and its end.
using TCVNServerConnectionHandler = std::function<void(TCVNServerThread& thread)>;

// One run of a job, on a thread the engine manager owns and joins. The
// thread takes the job's name, description and run user when it is made and
// never touches the job-scan session's job object: the engine manager
// settles the job's flags from the run under the job-scan session's lock.
class TCVNServerJobThread : public TCVNThread {
 public:
  // Not started (the engine manager starts it).
  TCVNServerJobThread(TCVNServerEngineManager& owner, const TCVNJob& job);
  // Waits for the run when it was started.
  ~TCVNServerJobThread() override;

  const std::u16string& JobName() const noexcept { return FJobName; }
  int32_t JobID() const noexcept { return FJobID; }
  // True once the run is over and the thread touches nothing of the engine
  // any more.
  bool Ended() const noexcept { return FEnded.load(); }
  // The job's preparation failed (read once Ended).
  bool PrepareError() const noexcept { return FPrepareError.load(); }

 protected:
  // Opens a job session, logs the run user in, prepares and runs the job,
  // logs out and closes the session, whatever fails; a failure is logged
  // with "Execute Job".
  void Execute() override;

 private:
  TCVNServerEngineManager& FEngineManager;
  std::u16string FJobName;
  std::u16string FJobDescription;
  std::u16string FRunUserName;
  int32_t FJobID = 0;
  std::atomic<bool> FPrepareError{false};
  std::atomic<bool> FEnded{false};
};

// As the source of its sessions' information tables of server sessions it
// shows its client sessions only.
class TCVNServerEngineManager : public TCVNEngineManager, public TCVNServerSessionsSource {
 public:
  TCVNServerEngineManager();
  // Closes, waits for every job thread (without limit), then frees what it owns.
  ~TCVNServerEngineManager() override;

  // ---- Settings (changed while closed) --------------------------------------------------
  const std::u16string& Name() const noexcept { return FName; }
  void SetName(std::u16string_view value) { FName = value; }
  const std::u16string& Description() const noexcept { return FDescription; }
  void SetDescription(std::u16string_view value) { FDescription = value; }
  // The address the listening socket binds (every local address when empty).
  const std::u16string& Address() const noexcept { return FAddress; }
  void SetAddress(std::u16string_view value) { FAddress = value; }
  // 12010 at creation; 0 lets the system choose (ListeningPort tells).
  int32_t Port() const noexcept { return FPort; }
  void SetPort(int32_t value) noexcept { FPort = value; }
  int32_t ThreadCacheSize() const noexcept { return FThreadCacheSize; }
  void SetThreadCacheSize(int32_t value) noexcept { FThreadCacheSize = value; }
  // Seconds a connection waits for its next request (180 at creation);
  // TimeoutMs is the same in milliseconds.
  int32_t Timeout() const noexcept { return int32_t(FTimeoutMs / 1000); }
  void SetTimeout(int32_t seconds) noexcept { FTimeoutMs = seconds > 0 ? uint32_t(seconds) * 1000 : 0; }
  uint32_t TimeoutMs() const noexcept { return FTimeoutMs; }
  void SetTimeoutMs(uint32_t value) noexcept { FTimeoutMs = value; }
  // Seconds between two dead-session sweeps (30 at creation); the Ms form
  // is the same in milliseconds.
  int32_t DeadSessionInterval() const noexcept { return int32_t(FDeadSessionIntervalMs / 1000); }
  void SetDeadSessionInterval(int32_t seconds) noexcept;
  uint32_t DeadSessionIntervalMs() const noexcept { return FDeadSessionIntervalMs; }
  void SetDeadSessionIntervalMs(uint32_t value) noexcept { FDeadSessionIntervalMs = value; }
  // Seconds a disconnected session may stay (300 at creation); 0 or less:
  // no expiry.
  int32_t DeadSessionExpiration() const noexcept { return FDeadSessionExpiration; }
  void SetDeadSessionExpiration(int32_t value) noexcept { FDeadSessionExpiration = value; }
  // Disconnected sessions kept at most (64 at creation).
  int32_t MaxDeadSessions() const noexcept { return FMaxDeadSessions; }
  void SetMaxDeadSessions(int32_t value) noexcept { FMaxDeadSessions = value; }
  // Address patterns that may and may not connect (empty at creation).
  TCVNStringsList& AuthorizedAddresses() noexcept { return FAuthorizedAddresses; }
  TCVNStringsList& BlockedAddresses() noexcept { return FBlockedAddresses; }
  bool EncryptedOnly() const noexcept { return FEncryptedOnly; }
  void SetEncryptedOnly(bool value) noexcept { FEncryptedOnly = value; }
  // Whether jobs run at all (false at creation: no job starts).
  bool RunJobs() const noexcept { return FRunJobs; }
  void SetRunJobs(bool value) noexcept { FRunJobs = value; }
  // When not empty, only jobs of this run category start (case ignored).
  const std::u16string& JobRunCategory() const noexcept { return FJobRunCategory; }
  void SetJobRunCategory(std::u16string_view value) { FJobRunCategory = value; }
  // Milliseconds between two job scans (60000 at creation).
  uint32_t JobScanIntervalMs() const noexcept { return FJobScanIntervalMs; }
  void SetJobScanIntervalMs(uint32_t value) noexcept { FJobScanIntervalMs = value; }
  // How long the stop waits for running jobs (30000 ms at creation).
  uint32_t JobWaitTimeoutMs() const noexcept { return FJobWaitTimeoutMs; }
  void SetJobWaitTimeoutMs(uint32_t value) noexcept { FJobWaitTimeoutMs = value; }
  // How long a busy client session is waited for by a request, a
  // reconnect, a disconnect and a remove (30000 ms at creation), and by the
  // sweep (1000 ms at creation).
  uint32_t SessionLockTimeoutMs() const noexcept { return FSessionLockTimeoutMs; }
  void SetSessionLockTimeoutMs(uint32_t value) noexcept { FSessionLockTimeoutMs = value; }
  uint32_t DeadSessionLockTimeoutMs() const noexcept { return FDeadSessionLockTimeoutMs; }
  void SetDeadSessionLockTimeoutMs(uint32_t value) noexcept { FDeadSessionLockTimeoutMs = value; }
  // The largest body a connection's frame may have, and inflate to, until
  // its session has logged in (1 MiB at creation); afterwards frames may
  // have the protocol's largest body and inflate to MaxInflatedBodySize
  // (the protocol's largest body at creation). Applied to each connection.
  int32_t PreLoginBodyLimit() const noexcept { return FPreLoginBodyLimit; }
  void SetPreLoginBodyLimit(int32_t value) noexcept { FPreLoginBodyLimit = value; }
  int32_t MaxInflatedBodySize() const noexcept { return FMaxInflatedBodySize; }
  void SetMaxInflatedBodySize(int32_t value) noexcept { FMaxInflatedBodySize = value; }
  // Connection threads trace requests and replies while set.
  bool Tracing() const noexcept { return FTracing.load(); }
  void SetTracing(bool value) noexcept { FTracing = value; }
  // The clock of session and up times, the sweep and the job schedules
  // (borrowed; null: the engine's clock).
  void SetClock(const TCVNClock* value) noexcept { FClock = value; }
  const TCVNClock& ServerClock() const noexcept { return FClock != nullptr ? *FClock : cvn::Clock(); }
  // The engine time stamp of now (milliseconds, local time) by ServerClock.
  int64_t CurrentTimeStamp() const { return ServerClock().Now(false); }
  // How the sessions it makes reach remote stores (none at creation).
  void SetRemoteSessionFactory(TCVNRemoteSessionFactory value) { FRemoteSessionFactory = std::move(value); }
  // Serves each connection in place of the request loop (none: a
  // connection is ended at once).
  void SetConnectionHandler(TCVNServerConnectionHandler value) { FConnectionHandler = std::move(value); }
  const TCVNServerConnectionHandler& ConnectionHandler() const noexcept { return FConnectionHandler; }
  // The database side of the sessions it makes.
  TCVNSessionDatabaseDriver& DatabaseDriver() noexcept { return FDatabaseDriver; }

  // ---- Events ----------------------------------------------------------------------------
  void SetOnSessionManagerEvent(TCVNServerSessionManagerEvent value) {
    FOnSessionManagerEvent = std::move(value);
  }
  void SetOnSessionManagerLoginEvent(TCVNServerSessionManagerLoginEvent value) {
    FOnSessionManagerLoginEvent = std::move(value);
  }
  void SetOnServerEngineManagerProcedureEvent(TCVNServerEngineManagerProcedureEvent value) {
    FOnProcedureEvent = std::move(value);
  }
  void SetOnServerEngineManagerTraceEvent(TCVNServerEngineManagerTraceEvent value) {
    FOnTraceEvent = std::move(value);
  }
  // Each a plain forward to its event when assigned.
  virtual void DoSessionManagerEvent(TCVNServerSessionManagerEventType eventType,
                                     TCVNServerSessionManager& sessionManager);
  virtual void DoSessionManagerLoginEvent(const std::u16string& userName, const std::u16string& userPassword,
                                          const std::u16string& processName, int32_t threadID,
                                          int64_t releaseNumber, int32_t buildNumber, bool& allowLogin);
  virtual void DoServerProcedureEvent(TCVNServerEngineManagerProcedure& serverProcedure);
  void DoTraceEvent(const TCVNServerClientDetails& client, const TCVNCommsTrace& trace);

  // ---- State -----------------------------------------------------------------------------
  // Whole seconds since the last start; -1 while the socket does not listen.
  int64_t UpTime() const;
  // The port the socket listens on; -1 while it does not.
  int32_t ListeningPort();
  TCVNServerSocket& ServerSocket() noexcept { return *FServerSocket; }
  // Client sessions, and those of them connected (system, job and the
  // application's own sessions are never counted).
  int32_t SessionCount();
  int32_t ConnectedSessionCount();
  // Job threads not yet joined.
  int32_t JobThreadCount();
  // The two sessions of the server; null while closed.
  TCVNServerSystemSessionManager* LogSessionManager() const noexcept { return FLogSessionManager; }
  TCVNServerSystemSessionManager* JobSessionManager() const noexcept { return FJobSessionManager; }

  // ---- Addresses and the event log ----------------------------------------------------------
  // True when the address matches an authorised pattern and no blocked one.
  bool CheckAddress(std::u16string_view remoteAddress) const;
  // Writes an entry through the log session (nothing while it does not
  // exist); categories 0 information, 1 warning, 2 error.
  void LogServerEvent(int32_t eventCategory, int32_t eventFunctionCode, std::u16string_view eventDescription,
                      int32_t eventErrorCode);
  // An error entry: an engine error with its code and message, anything
  // else with 9999 and its text.
  void HandleServerException(const std::exception& error, int32_t eventFunctionCode);

  // ---- Client sessions (a handle is the session's handle in the table) ------------------------
  // Makes, opens and connects the client session of a new connection from
  // the handshake's session options (the request's read stream at them);
  // returned locked by the calling thread. On failure nothing is left.
  TCVNServerUserSessionManager& ConnectServerSession(TCVNCommsRequest& request,
                                                     TCVNServerThread& sessionThread);
  // The client session of the handle, locked first with AcquireLock (a busy
  // one is retried until SessionLockTimeoutMs, then 506); null when no client
  // session has that handle.
  TCVNServerUserSessionManager* AcquireServerSession(int32_t handle, bool acquireLock);
  // Ties the client's session of that handle to the new connection when the
  // thread's client is its own (its unique ID when it sent one, else process
  // name, name and thread ID); a busy one has its old connection closed
  // first. False for handle 0 or another client's session.
  bool ReconnectServerSession(TCVNServerThread& sessionThread, int32_t handle);
  // Disconnects the session (it is freed unless logged in, when it stays as a
  // dead session); with FromThread, only while it is tied to that thread, so
  // that a connection ending late never disconnects a session another
  // connection took over; that connection's end then waits for a busy session
  // as long as the server runs, and closes no connection while it waits. True
  // when it was found and disconnected; failures are logged with "Disconnect
  // Session".
  bool DisconnectServerSession(int32_t handle, const TCVNServerThread* fromThread = nullptr);
  // Logs the session out, disconnects, closes and frees it, also when a step
  // fails. True when it was found; failures are logged with "Close Session".
  bool RemoveServerSession(int32_t handle);
  // The same for a session the caller holds locked (the client's logout);
  // the session's lock goes with it, and the caller must not unlock it.
  // Failures are logged with FunctionCode.
  // Requires: the caller holds the session's entry lock.
  void FreeServerSession(TCVNServerUserSessionManager& session, int32_t functionCode);
  // One sweep of the dead sessions (the dead-session timer's work).
  void RemoveDeadSessions();
  // The information tables' view of the client sessions.
  std::vector<TCVNServerSessionDetails> ServerSessionDetails() override;
  void ForEachServerSession(int32_t current, uint32_t waitTimeout,
                            const std::function<void(TCVNLocalSessionManager& session)>& visit) override;

  bool ServerEngine() const override { return true; }

  // ---- Jobs ----------------------------------------------------------------------------------
  // The local session's operations on the job-scan session, under its lock.
  void EnableJob(std::u16string_view jobName) override;
  void EnableJobs() override;
  void DisableJob(std::u16string_view jobName) override;
  void DisableJobs() override;
  bool JobEnabled(std::u16string_view jobName) override;
  // One job scan (the job timer's work; with IsStartup the start-up scan):
  // starts every due job that is enabled, of the run category, neither in
  // progress nor failed to prepare. Nothing starts while RunJobs is off.
  void ScheduleJobs(bool isStartup);
  // Waits up to JobWaitTimeoutMs for the running jobs; logs each one still
  // running then. True when none is left running.
  bool WaitForJobs();
  // Waits without limit for every job thread and joins it, as the
  // destructor does. A subclass whose RunJob uses members of its own calls
  // it in its destructor. Requires: the manager is closed.
  void WaitForJobThreads();

 protected:
  void OpenEngine() override;
  void CloseEngine() override;
  // Starts the job's thread (the job is marked in progress first).
  virtual void StartJobThread(TCVNJob& job);
  // The job run on its session, logged in as its run user: false when the
  // preparation failed (logged by the session), else the job ran.
  virtual bool RunJob(TCVNServerJobSessionManager& session, std::u16string_view jobName);
  // The socket layer's thread for an accepted connection.
  virtual std::unique_ptr<TCVNServerClientThread> GetServerThread(TCVNServerSocketWrapper& server);
  // Applies the server's settings to a session it made.
  void PrepareSession(TCVNServerSessionManager& session);

 private:
  friend class TCVNServerJobThread;

  void StartServer();
  void StopServer();
  [[noreturn]] void StartError(std::u16string_view message);
  [[noreturn]] void StopError(std::u16string_view message);
  // A new session of the server. The engine's table shows a session from
  // its base constructor on, before the rest of it is built: its making
  // holds FSessionCreateLock, which the server's walks of the table share.
  template <typename TSession>
  std::unique_ptr<TSession> MakeSession(bool acquireLock, bool createConfigInformation) {
    std::unique_lock<std::shared_mutex> lock(FSessionCreateLock);
    return std::make_unique<TSession>(*this, acquireLock, createConfigInformation);
  }
  // Makes, opens and logs in a system session of the server.
  TCVNServerSystemSessionManager* OpenSystemSession(std::u16string_view sessionName,
                                                    std::u16string_view sessionDescription);
  void FreeSystemSession(TCVNServerSystemSessionManager*& session);
  void DeadSessionTimerTick();
  void JobTimerTick();
  // The client session of the handle (not locked); null when none.
  TCVNServerUserSessionManager* FindServerSession(int32_t handle);
  // The client session of the handle, locked, with CancelBusy a busy one's
  // connection closed while waiting; with Identity only when that thread's
  // client is its own. Null when there is none; 506 when busy past
  // SessionLockTimeoutMs.
  TCVNServerUserSessionManager* LockServerSession(int32_t handle, const TCVNServerThread* identity,
                                                  bool cancelBusy);
  // Joins the ended job threads and settles their jobs' flags in the
  // job-scan session's configuration.
  // Requires: FJobSessionLock is held, and the configuration read when the
  // job-scan session exists.
  void ReapJobThreads();
  // Called by a job thread when its run is over.
  void JobThreadEnded();
  bool JobThreadsRunning();

  std::u16string FName = u"CVNSrvr";
  std::u16string FDescription = u"Corvane Server";
  std::u16string FAddress;
  int32_t FPort = 12010;
  int32_t FThreadCacheSize = 10;
  uint32_t FTimeoutMs = 180000;
  uint32_t FDeadSessionIntervalMs = 30000;
  int32_t FDeadSessionExpiration = 300;
  int32_t FMaxDeadSessions = 64;
  TCVNStringsList FAuthorizedAddresses;
  TCVNStringsList FBlockedAddresses;
  std::unique_ptr<TCVNServerSocket> FServerSocket;
  std::atomic<int64_t> FStartTime{0};
  bool FEncryptedOnly = false;
  bool FRunJobs = false;
  std::u16string FJobRunCategory;
  uint32_t FJobScanIntervalMs = 60000;
  uint32_t FJobWaitTimeoutMs = 30000;
  uint32_t FSessionLockTimeoutMs = 30000;
  uint32_t FDeadSessionLockTimeoutMs = 1000;
  int32_t FPreLoginBodyLimit = CVNDefaultPreLoginBodyLimit;
  int32_t FMaxInflatedBodySize = CVNMaxFrameBodySize;
  std::atomic<bool> FTracing{false};
  const TCVNClock* FClock = nullptr;
  TCVNRemoteSessionFactory FRemoteSessionFactory;
  TCVNServerConnectionHandler FConnectionHandler;
  TCVNLocalDatabaseDriver FDatabaseDriver;
  TCVNServerSessionManagerEvent FOnSessionManagerEvent;
  TCVNServerSessionManagerLoginEvent FOnSessionManagerLoginEvent;
  TCVNServerEngineManagerProcedureEvent FOnProcedureEvent;
  TCVNServerEngineManagerTraceEvent FOnTraceEvent;
  std::shared_mutex FSessionCreateLock;  // see MakeSession
  TCVNCriticalSection FLogSection;       // guards FLogSessionManager's use and its lifetime
  TCVNServerSystemSessionManager* FLogSessionManager = nullptr;  // in the session table
  // Serialises the job scan, the wait for jobs and the job switches, and
  // guards FJobSessionManager's lifetime (recursive: a switch may reach the
  // engine again through the session).
  std::recursive_mutex FJobSessionLock;
  TCVNServerSystemSessionManager* FJobSessionManager = nullptr;  // in the session table
  std::mutex FJobThreadsLock;  // guards FJobThreads and FJobThreadsChanged's waits
  std::condition_variable FJobThreadsChanged;
  std::vector<std::unique_ptr<TCVNServerJobThread>> FJobThreads;
  // The base close (sessions and file managers) waits for job threads that
  // outlived the stop's wait: it runs when the last of them is joined.
  bool FBaseClosePending = false;
  // Declared last: their threads end first, before what their ticks use.
  TCVNThreadTimer FDeadSessionTimer;
  TCVNThreadTimer FJobTimer;
};

}  // namespace cvn
