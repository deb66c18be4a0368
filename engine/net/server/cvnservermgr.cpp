/*
 * Runs the engine as a network server and owns what that takes: the listening socket, a log
 * session, a job session, the job threads and two timers. Client requests reach sessions by
 * handle: a session is looked up in the engine's table, locked, compared with the pointer seen
 * earlier, and then used, unlocked or freed. Due jobs run on threads of their own, and their
 * results are carried back to the job configuration when the threads are reaped. Opening builds
 * the sessions before the socket and timers that rely on them; closing stops the jobs first and
 * gives up the log session late, so that the stop can still be logged.
 */
#include "engine/net/server/cvnservermgr.h"

#include <chrono>
#include <cstdio>

#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/jobs/cvnjob.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/net/frames/cvncommsrequest.h"
#include "engine/net/server/cvnserveraddress.h"

namespace cvn {

namespace {

// This and the next name are the first two arguments of the start and stop error messages; the
// cause is the third.
constexpr std::u16string_view kProductName = u"Corvane";
constexpr std::u16string_view kServerTypeName = u"server";
// Client versions (currency) from which the handshake carries these options.
constexpr int64_t kODBCVersionFrom = 20100;
// The flag is read and dropped; it still counts towards the length of the options.
constexpr int64_t kSkippedFlagFrom = 20300;
// Not used when options are read: ReconnectServerSession refuses a client from this version on
// that comes without a unique ID.
constexpr int64_t kUniqueIDFrom = 21600;
constexpr int64_t kCacheSizesFrom = 22800;

// Runs every step; keeps the first failure for the end.
class TStepFailures {
 public:
  // Catches exceptions of any type, so the steps after a failing one still run. Later failures are
  // dropped once FFirst is set.
  template <typename TStep>
  void Run(TStep&& step) noexcept {
    try {
      step();
    } catch (...) {
      if (!FFirst) FFirst = std::current_exception();
    }
  }
  // Meant to be called after the last step; it returns quietly when no step failed.
  void RaiseFirst() {
    if (FFirst) std::rethrow_exception(FFirst);
  }

 private:
  std::exception_ptr FFirst;
};

// Engine exceptions supply their own UTF-16 message; the text of other exceptions is converted as
// UTF-8.
std::u16string MessageOf(const std::exception& error) {
  if (const auto* engineError = dynamic_cast<const ECVNException*>(&error)) return engineError->ErrorMsg();
  return Utf8ToUtf16(error.what());
}

}  // namespace

// ---- Server procedure --------------------------------------------------------------------------

void TCVNServerEngineManagerProcedure::Initialize(std::u16string_view nameOfProcedure,
                                                  TCVNServerThread* thread, int32_t characterSet) {
  FName = nameOfProcedure;
  FThread = thread;
  // A repeated call empties the existing parameter set and keeps it; characterSet counts only when
  // the set is first made.
  if (FParamValues)
    FParamValues->RemoveAll();
  else
    FParamValues = std::make_unique<TCVNParamValues>(characterSet);
}

// Without a thread there is nobody to ask, and the answer is false.
bool TCVNServerEngineManagerProcedure::DoProgress(int32_t percentDone) {
  return FThread != nullptr && FThread->ProgressCallback(percentDone);
}

void TCVNServerEngineManagerProcedure::DoStatusMessage(const std::u16string& statusMessage) {
  if (FThread != nullptr) FThread->StatusCallback(statusMessage);
}

void TCVNServerEngineManagerProcedure::DoLogMessage(const std::u16string& logMessage) {
  if (FThread != nullptr) FThread->LogCallback(logMessage);
}

// ---- Job thread --------------------------------------------------------------------------------

TCVNServerJobThread::TCVNServerJobThread(TCVNServerEngineManager& owner, const TCVNJob& job)
    : TCVNThread(tpLower),
      FEngineManager(owner),
      FJobName(job.Name()),
      FJobDescription(job.Description()),
      FRunUserName(job.RunUserName()),
      FJobID(job.ID()) {}

// Freeing a thread object blocks until its run is over, so do not free one that may still run
// while holding FJobThreadsLock: the run needs that lock to finish. A thread whose start failed
// has nothing to wait for.
TCVNServerJobThread::~TCVNServerJobThread() {
  if (Started()) WaitFor();
}

// Does one run of a job in a session of its own. The finalizers work in reverse order of
// declaration: log out, close, leave the session table, and only then does the unique_ptr free the
// session. Errors end in the event log and do not leave the run.
void TCVNServerJobThread::Execute() {
  try {
    std::unique_ptr<TCVNServerJobSessionManager> session =
        FEngineManager.MakeSession<TCVNServerJobSessionManager>(false, true);
    // Out of the session table before it goes, so that no walk meets it half freed.
    const TCVNFinally free([this, &session] { FEngineManager.RemoveSessionManager(*session, false); });
    FEngineManager.PrepareSession(*session);
    const TCVNFinally close([&session] { session->Close(); });
    session->Open(EngineProcessName(), FJobName, FJobDescription);
    session->LoginJobUser(FRunUserName);
    const TCVNFinally logout([&session] { session->LogoutJobUser(); });
    // RunJob answers false when the job could not be prepared. ReapJobThreads copies this flag to
    // the job, and ScheduleJobs then passes the job over.
    FPrepareError = !FEngineManager.RunJob(*session, FJobName);
  } catch (const std::exception& error) {
    FEngineManager.HandleServerException(error, fcExecuteJob);
  } catch (...) {
    FEngineManager.LogServerEvent(lcError, fcExecuteJob, u"Unknown error", CVN_ERROR_FOREIGN);
  }
  {
    // Set only after the session is gone, so an ended thread no longer uses the engine's files;
    // CloseEngine relies on that. The lock is the one WaitForJobs tests the flag under, so its
    // wake-up cannot be missed.
    std::lock_guard<std::mutex> guard(FEngineManager.FJobThreadsLock);
    FEnded = true;
  }
  // The manager is still used here after FEnded is set, which is why ended threads are also waited
  // for before they are freed.
  FEngineManager.JobThreadEnded();
}

// ---- Life cycle --------------------------------------------------------------------------------

TCVNServerEngineManager::TCVNServerEngineManager() : FServerSocket(std::make_unique<TCVNServerSocket>()) {
  FServerSocket->SetThreadCacheSize(FThreadCacheSize);
}

// Exceptions must not leave a destructor, so failures go to stderr; by then the log session may
// already be gone.
TCVNServerEngineManager::~TCVNServerEngineManager() {
  try {
    Close();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Server: error while stopping: %s\n", error.what());
  }
  // Job threads that outlived the stop's wait are waited for now: nothing
  // they use may go before them.
  try {
    WaitForJobThreads();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Server: error while closing the engine: %s\n", error.what());
  }
  // Sessions still in the table (the application's own) go while what they
  // use of the server is there.
  FreeSessionManagers();
}

void TCVNServerEngineManager::WaitForJobThreads() {
  std::vector<std::unique_ptr<TCVNServerJobThread>> threads;
  {
    std::lock_guard<std::mutex> guard(FJobThreadsLock);
    // The list is emptied under the lock but the threads are waited for outside it. A run takes
    // the same lock to mark its end, so waiting with it held would deadlock.
    threads.swap(FJobThreads);
  }
  threads.clear();  // each waits for its run
  // Finishes a close that CloseEngine postponed because of running jobs. Without a postponed
  // close, or with the engine open again, there is nothing to do.
  if (!FBaseClosePending || Opened()) return;
  FBaseClosePending = false;
  TCVNEngineManager::CloseEngine();
}

void TCVNServerEngineManager::SetDeadSessionInterval(int32_t seconds) noexcept {
  // Zero and negative values give 0, and 30 seconds gives 30000. The timer is handed the value in
  // OpenEngine, so a change made while the engine runs does not reach it from here.
  FDeadSessionIntervalMs = seconds > 0 ? uint32_t(seconds) * 1000 : 0;
}

// Called on new sessions before they are opened, for jobs, system sessions and clients alike.
void TCVNServerEngineManager::PrepareSession(TCVNServerSessionManager& session) {
  session.SetRemoteSessionFactory(FRemoteSessionFactory);
}

// Returns a session that is open and logged in, or throws. The caller keeps the plain pointer and
// gives it back through FreeSystemSession.
TCVNServerSystemSessionManager* TCVNServerEngineManager::OpenSystemSession(
    std::u16string_view sessionName, std::u16string_view sessionDescription) {
  std::unique_ptr<TCVNServerSystemSessionManager> session =
      MakeSession<TCVNServerSystemSessionManager>(false, false);
  try {
    PrepareSession(*session);
    session->Open(EngineProcessName(), sessionName, sessionDescription);
    session->LoginSystemUser();
  } catch (...) {
    // The table must forget the session before the unique_ptr frees it, or it would keep a
    // dangling pointer.
    RemoveSessionManager(*session, false);
    throw;
  }
  // The session table owns it from here.
  return session.release();
}

// Clears the caller's pointer before anything can throw, so the field does not point to a freed
// session even if logout or close fails. The finalizer then takes the session out of the table and
// frees it on either path. A null pointer is accepted.
void TCVNServerEngineManager::FreeSystemSession(TCVNServerSystemSessionManager*& session) {
  if (session == nullptr) return;
  std::unique_ptr<TCVNServerSystemSessionManager> owned(session);
  session = nullptr;
  const TCVNFinally free([this, &owned] {
    RemoveSessionManager(*owned, false);
    owned.reset();
  });
  owned->LogoutSystemUser();
  owned->Close();
}

// The order matters: ScheduleJobs does nothing without the job session, and StartServer's event is
// lost without the log session. The timers come last, when everything their ticks use is in place.
void TCVNServerEngineManager::OpenEngine() {
  // A stop that did not wait for every job left the engine's files to them.
  {
    std::lock_guard<std::recursive_mutex> jobSession(FJobSessionLock);
    // ReapJobThreads reads FJobSessionManager, hence the lock. After a close that pointer is null,
    // so this only waits for the ended threads and drops them.
    ReapJobThreads();
  }
  if (FBaseClosePending) {
    // StartError throws, so the postponed base close below is reached only when no job thread is
    // running any more.
    if (JobThreadsRunning()) StartError(u"A job of the last run is still running");
    FBaseClosePending = false;
    TCVNEngineManager::CloseEngine();
  }
  TCVNEngineManager::OpenEngine();
  {
    TCVNServerSystemSessionManager* logSession = OpenSystemSession(u"LogManager", u"Log Manager Session");
    // The session is opened before the section is taken, so other threads that log are held up
    // only for the assignment. Events before this point are dropped.
    TCVNSectionLock lock(FLogSection);
    FLogSessionManager = logSession;
  }
  {
    TCVNServerSystemSessionManager* jobSession = OpenSystemSession(u"JobManager", u"Job Manager Session");
    std::lock_guard<std::recursive_mutex> guard(FJobSessionLock);
    FJobSessionManager = jobSession;
  }
  ScheduleJobs(true);
  StartServer();
  FDeadSessionTimer.SetOnTimer([this](TCVNBaseObject*) { DeadSessionTimerTick(); });
  FDeadSessionTimer.SetInterval(FDeadSessionIntervalMs);
  FDeadSessionTimer.SetEnabled(true);
  FJobTimer.SetOnTimer([this](TCVNBaseObject*) { JobTimerTick(); });
  FJobTimer.SetInterval(FJobScanIntervalMs);
  FJobTimer.SetEnabled(true);
}

// Each step runs even if an earlier one failed, and the first failure is raised at the end. The
// job timer stops first so that its ticks start no new jobs during the wait. The job session
// outlives WaitForJobs, which settles job flags through it, and the log session outlives both the
// running-job warnings and the stop event.
void TCVNServerEngineManager::CloseEngine() {
  TStepFailures steps;
  steps.Run([this] { FJobTimer.SetEnabled(false); });
  steps.Run([this] { WaitForJobs(); });
  steps.Run([this] {
    std::lock_guard<std::recursive_mutex> guard(FJobSessionLock);
    FreeSystemSession(FJobSessionManager);
  });
  steps.Run([this] { FDeadSessionTimer.SetEnabled(false); });
  steps.Run([this] { StopServer(); });
  steps.Run([this] {
    TCVNSectionLock lock(FLogSection);
    FreeSystemSession(FLogSessionManager);
  });
  if (JobThreadsRunning()) {
    // The jobs still running keep their sessions and the engine's files:
    // the rest of the close waits for the last of them.
    steps.Run([this] { FreeSessionManagers(); });
    // Picked up by the next OpenEngine or by WaitForJobThreads in the destructor, whichever comes
    // first; they make the base close once the threads have ended.
    FBaseClosePending = true;
  } else {
    steps.Run([this] { TCVNEngineManager::CloseEngine(); });
  }
  steps.RaiseFirst();
}

void TCVNServerEngineManager::StartServer() {
  try {
    // A socket that is already open keeps its address and port; only the start time and the event
    // are made anew.
    if (!FServerSocket->Opened()) {
      FServerSocket->SetAddress(FAddress);
      FServerSocket->SetPort(FPort);
      FServerSocket->SetThreadCacheSize(FThreadCacheSize);
      // The socket calls back for a thread to serve a client; the client socket argument is not
      // needed for that.
      FServerSocket->SetOnGetThread([this](TCVNServerSocketWrapper& server, TCVNServerClientSocketWrapper&) {
        return GetServerThread(server);
      });
      FServerSocket->Open(true);
    }
    FStartTime = CurrentTimeStamp();
    LogServerEvent(lcInformation, fcStartServer, {}, 0);
  } catch (const std::exception& error) {
    StartError(MessageOf(error));
  }
}

// A closed socket is no error and logs no event, so stopping twice is harmless.
void TCVNServerEngineManager::StopServer() {
  try {
    if (!FServerSocket->Opened()) return;
    FServerSocket->Close();
    LogServerEvent(lcInformation, fcStopServer, {}, 0);
  } catch (const std::exception& error) {
    StopError(MessageOf(error));
  }
}

// Does not return. The exception is built first so that the event log and the caller get the same
// text and code.
void TCVNServerEngineManager::StartError(std::u16string_view message) {
  const ECVNException error(TCVNErrorTemplate::CannotStart, {kProductName, kServerTypeName, message});
  LogServerEvent(lcError, fcStartServer, error.ErrorMsg(), error.ErrorCode());
  throw error;
}

void TCVNServerEngineManager::StopError(std::u16string_view message) {
  const ECVNException error(TCVNErrorTemplate::CannotStop, {kProductName, kServerTypeName, message});
  LogServerEvent(lcError, fcStopServer, error.ErrorMsg(), error.ErrorCode());
  throw error;
}

std::unique_ptr<TCVNServerClientThread> TCVNServerEngineManager::GetServerThread(
    TCVNServerSocketWrapper& server) {
  return std::make_unique<TCVNServerThread>(*this, &server);
}

// ---- State -------------------------------------------------------------------------------------

int64_t TCVNServerEngineManager::UpTime() const {
  // While the server is stopped the answer is -1, not 0, which is a valid time just after the
  // start. Otherwise the difference is cut to whole units: 7900 gives 7.
  if (!FServerSocket->Opened()) return -1;
  return (CurrentTimeStamp() - FStartTime.load()) / 1000;
}

int32_t TCVNServerEngineManager::ListeningPort() {
  // An open socket is asked for its actual port, which is not taken from FPort.
  if (!FServerSocket->Opened()) return -1;
  return FServerSocket->SocketWrapper().LocalPort();
}

int32_t TCVNServerEngineManager::SessionCount() {
  int32_t count = 0;
  // Held in shared mode for the whole walk. The finalizer is declared after it, so the walk ends
  // before this lock is released.
  std::shared_lock<std::shared_mutex> creating(FSessionCreateLock);
  BeginSessionManagerLoop();
  const TCVNFinally end([this] { EndSessionManagerLoop(); });
  int32_t handle = 0;
  TCVNEngineSessionManager* session = nullptr;
  // Starts from handle 0, and NextSessionManager moves the handle on. The cast leaves out sessions
  // that are not client sessions, such as the log and job sessions.
  while (NextSessionManager(handle, session, 0, false, 0))
    if (dynamic_cast<TCVNServerUserSessionManager*>(session) != nullptr) ++count;
  return count;
}

// Lower than SessionCount when logged-in sessions have lost their connection and wait for a
// reconnect or the sweep.
int32_t TCVNServerEngineManager::ConnectedSessionCount() {
  int32_t count = 0;
  std::shared_lock<std::shared_mutex> creating(FSessionCreateLock);
  BeginSessionManagerLoop();
  const TCVNFinally end([this] { EndSessionManagerLoop(); });
  int32_t handle = 0;
  TCVNEngineSessionManager* session = nullptr;
  while (NextSessionManager(handle, session, 0, false, 0)) {
    const auto* user = dynamic_cast<TCVNServerUserSessionManager*>(session);
    if (user != nullptr && user->Connected()) ++count;
  }
  return count;
}

int32_t TCVNServerEngineManager::JobThreadCount() {
  // The size includes threads that have ended but are not yet reaped; JobThreadsRunning tells the
  // two apart.
  std::lock_guard<std::mutex> guard(FJobThreadsLock);
  return static_cast<int32_t>(FJobThreads.size());
}

// ---- Addresses, events and the event log ---------------------------------------------------------

bool TCVNServerEngineManager::CheckAddress(std::u16string_view remoteAddress) const {
  return AddressAllowed(FAuthorizedAddresses, FBlockedAddresses, remoteAddress);
}

void TCVNServerEngineManager::LogServerEvent(int32_t eventCategory, int32_t eventFunctionCode,
                                             std::u16string_view eventDescription, int32_t eventErrorCode) {
  // Held during the write as well, so CloseEngine cannot free the log session in the middle of it.
  // With no log session the event is dropped.
  TCVNSectionLock lock(FLogSection);
  if (FLogSessionManager == nullptr) return;
  try {
    FLogSessionManager->LogEvent(eventCategory, eventFunctionCode, eventErrorCode,
                                 std::u16string(eventDescription));
  } catch (...) {
    // The log is the last resort of error reports: a failure to write it
    // has nowhere to go.
  }
}

// The end point for errors that have no caller to go to, as in timer ticks, job runs and session
// clean-up. Exceptions from outside the engine have no engine code and are logged with
// CVN_ERROR_FOREIGN.
void TCVNServerEngineManager::HandleServerException(const std::exception& error, int32_t eventFunctionCode) {
  const auto* engineError = dynamic_cast<const ECVNException*>(&error);
  LogServerEvent(lcError, eventFunctionCode, MessageOf(error),
                 engineError != nullptr ? engineError->ErrorCode() : CVN_ERROR_FOREIGN);
}

void TCVNServerEngineManager::DoSessionManagerEvent(TCVNServerSessionManagerEventType eventType,
                                                    TCVNServerSessionManager& sessionManager) {
  if (FOnSessionManagerEvent) FOnSessionManagerEvent(eventType, sessionManager);
}

void TCVNServerEngineManager::DoSessionManagerLoginEvent(const std::u16string& userName,
                                                         const std::u16string& userPassword,
                                                         const std::u16string& processName, int32_t threadID,
                                                         int64_t releaseNumber, int32_t buildNumber,
                                                         bool& allowLogin) {
  // Without a handler allowLogin keeps the value the caller gave it.
  if (FOnSessionManagerLoginEvent)
    FOnSessionManagerLoginEvent(userName, userPassword, processName, threadID, releaseNumber, buildNumber,
                                allowLogin);
}

void TCVNServerEngineManager::DoServerProcedureEvent(TCVNServerEngineManagerProcedure& serverProcedure) {
  if (FOnProcedureEvent) FOnProcedureEvent(serverProcedure);
}

void TCVNServerEngineManager::DoTraceEvent(const TCVNServerClientDetails& client,
                                           const TCVNCommsTrace& trace) {
  if (FOnTraceEvent) FOnTraceEvent(client, trace);
}

// ---- Client sessions ------------------------------------------------------------------------------

TCVNServerUserSessionManager& TCVNServerEngineManager::ConnectServerSession(TCVNCommsRequest& request,
                                                                            TCVNServerThread& sessionThread) {
  // Builds a session from the options in the request and ties it to the calling thread. Until the
  // release at the end the unique_ptr owns it, so a failure on the way frees it.
  std::unique_ptr<TCVNServerUserSessionManager> session =
      MakeSession<TCVNServerUserSessionManager>(true, true);
  try {
    PrepareSession(*session);
    const TCVNServerClientDetails& client = sessionThread.Client();
    TCVNCommsMemoryStream& options = request.ReadStream();
    // The stream's readers answer 0 past its end: options cut short are a
    // malformed request, not a session with settings nobody asked for.
    int64_t needed = 16;
    // The starting 16 is the sum of the seven options read without a version check: 1+1+4+4+1+1+4.
    // A client of version 21600 needs 16+4+1 = 21 bytes, one of 22800 needs 29. A change to the
    // reads below must be matched here.
    if (client.Version >= kODBCVersionFrom) needed += 4;
    if (client.Version >= kSkippedFlagFrom) needed += 1;
    if (client.Version >= kCacheSizesFrom) needed += 8;
    if (options.Size() - options.Position() < needed)
      throw ECVNException(TCVNErrorTemplate::InvalidRequest, {});
    // The options carry no names or tags: only their order tells them apart, so these reads must
    // keep the order in which the client writes them.
    session->SetKeepTablesOpen(options.ReadBoolean());
    session->SetRowLockProtocol(options.ReadByte());
    session->SetRowLockRetries(options.ReadInteger());
    session->SetRowLockWait(options.ReadInteger());
    session->SetDetectRowChanges(options.ReadBoolean());
    session->SetFlushWrites(options.ReadBoolean());
    session->SetProgressInterval(options.ReadLongWord());
    if (client.Version >= kODBCVersionFrom) session->SetODBCVersion(options.ReadInteger());
    // The value is not used, but it must be read, or the cache sizes after it would start one byte
    // early.
    if (client.Version >= kSkippedFlagFrom) options.ReadBoolean();
    if (client.Version >= kCacheSizesFrom) {
      // The qualified name calls the base class's own setter and bypasses an override in a derived
      // class.
      session->TCVNSessionManager::SetStatementCacheSize(options.ReadInteger());
      session->TCVNSessionManager::SetProcedureCacheSize(options.ReadInteger());
    }
    session->Open(client.ProcessName, client.Name, client.Description);
    session->Connect(sessionThread);
  } catch (...) {
    // The thread must not keep the handle of a session about to be freed. Zero stands for no
    // session, and the test leaves a different handle alone.
    if (sessionThread.SessionHandle() == session->Handle()) sessionThread.SetSessionHandle(0);
    try {
      session->Close();
    } catch (...) {
      // The connect's error is the one to report.
    }
    RemoveSessionManager(*session, true);
    throw;
  }
  // The session table owns it from here.
  return *session.release();
}

// Returns null for an unknown handle and for a session that is not a client's. The session is not
// locked, so nothing here keeps it alive after the return.
TCVNServerUserSessionManager* TCVNServerEngineManager::FindServerSession(int32_t handle) {
  std::shared_lock<std::shared_mutex> creating(FSessionCreateLock);
  TCVNEngineSessionManager* found = nullptr;
  if (!FindSessionManager(handle, found, 0, {}, {}, {}, false, 0, false)) return nullptr;
  return dynamic_cast<TCVNServerUserSessionManager*>(found);
}

// Looks the handle up twice: first unlocked, to learn that it belongs to a client session, then
// with the lock. Null means not found. A session that stays busy past FSessionLockTimeoutMs raises
// an exception, which callers must expect. On success the caller must unlock the session or free
// it.
TCVNServerUserSessionManager* TCVNServerEngineManager::LockServerSession(int32_t handle,
                                                                         const TCVNServerThread* identity,
                                                                         bool cancelBusy) {
  TCVNServerUserSessionManager* session = FindServerSession(handle);
  if (session == nullptr) return nullptr;
  TCVNEngineSessionManager* found = nullptr;
  // With an identity the client's thread, names and unique ID go into the lookup along with the
  // handle; without one the handle alone decides.
  if (identity != nullptr) {
    const TCVNServerClientDetails& client = identity->Client();
    FindSessionManager(handle, found, client.ThreadID, client.Name, client.ProcessName, client.UniqueID,
                       cancelBusy, FSessionLockTimeoutMs, true);
  } else {
    FindSessionManager(handle, found, 0, {}, {}, {}, cancelBusy, FSessionLockTimeoutMs, true);
  }
  // The handle may have changed hands meanwhile.
  if (found != session) {
    // The second lookup has locked whatever it found, so a session that is not the expected one
    // must be let go.
    if (found != nullptr) found->Unlock();
    return nullptr;
  }
  return session;
}

// With acquireLock the caller owes an Unlock; without it the pointer comes back unlocked.
TCVNServerUserSessionManager* TCVNServerEngineManager::AcquireServerSession(int32_t handle,
                                                                            bool acquireLock) {
  if (!acquireLock) return FindServerSession(handle);
  return LockServerSession(handle, nullptr, false);
}

bool TCVNServerEngineManager::ReconnectServerSession(TCVNServerThread& sessionThread, int32_t handle) {
  const TCVNServerClientDetails& client = sessionThread.Client();
  // A client is known by its session's unique ID; one too old to send it,
  // by its names and thread, and only from the address it had.
  if (handle == 0 || (client.UniqueID.empty() && client.ProcessName.empty())) return false;
  // Cancels a busy session, so a request still running for the lost connection does not keep its
  // client out.
  TCVNServerUserSessionManager* session = LockServerSession(handle, &sessionThread, true);
  if (session == nullptr) return false;
  const TCVNFinally unlock([session] { session->Unlock(); });
  // With a unique ID the lookup has already matched the client. Without one, version 21500 passes
  // only from the session's old address, while 21600 is refused because it should have sent the
  // ID.
  if (client.UniqueID.empty() &&
      (client.Version >= kUniqueIDFrom || !SameTextIgnoreCase(client.Address, session->Address())))
    return false;
  session->Connect(sessionThread, fcReconnectSession);
  return true;
}

// Serves two callers. With a null fromThread it is an outright request, which cancels a busy
// session and reports a lock timeout. With a thread, that connection is ending and may release
// only a session still tied to it. The result is true once the session was found and handled, even
// if disconnecting raised an error that was logged.
bool TCVNServerEngineManager::DisconnectServerSession(int32_t handle, const TCVNServerThread* fromThread) {
  if (handle == 0) return false;
  TCVNServerUserSessionManager* session = nullptr;
  for (;;) {
    try {
      // A connection that is ending cancels nothing: whoever holds the
      // session may be a reconnect that has just tied it to its own
      // connection. Nor does it give up on a busy session while the server
      // runs, which would keep the ending thread as the session's
      // connection after the pool has handed the thread to another client.
      session = LockServerSession(handle, nullptr, fromThread == nullptr);
      break;
    } catch (const std::exception& error) {
      const auto* engineError = dynamic_cast<const ECVNException*>(&error);
      // Only a lock timeout is tried again, and only until the thread is told to terminate. Other
      // errors are logged and end the call.
      if (fromThread != nullptr && !fromThread->Terminated() && engineError != nullptr &&
          engineError->ErrorCode() == CVN_ERROR_LOCK_SESSION_MANAGER)
        continue;
      HandleServerException(error, fcDisconnectSession);
      return false;
    }
  }
  if (session == nullptr) return false;
  // A reconnect has moved the session to another connection, which must not be cut off.
  if (fromThread != nullptr && session->Thread() != fromThread) {
    session->Unlock();
    return false;
  }
  bool freeSession = false;
  try {
    session->Disconnect();
    // A logged-in session stays in the table for a reconnect; otherwise it goes now. The flag is
    // set before Close, so a failing Close still leads to freeing, while a failing Disconnect
    // leaves the session in place.
    freeSession = !session->LoggedIn();
    if (freeSession) session->Close();
  } catch (const std::exception& error) {
    HandleServerException(error, fcDisconnectSession);
  }
  if (freeSession) {
    // The session is still locked here and is freed without an unlock, so the branch below must
    // not be reached for it.
    RemoveSessionManager(*session, true);
    delete session;
  } else {
    session->Unlock();
  }
  return true;
}

bool TCVNServerEngineManager::RemoveServerSession(int32_t handle) {
  if (handle == 0) return false;
  TCVNServerUserSessionManager* session = nullptr;
  try {
    // Unlike a disconnect, this frees the session even when it is logged in, and cancels what it
    // is doing.
    session = LockServerSession(handle, nullptr, true);
  } catch (const std::exception& error) {
    HandleServerException(error, fcCloseSession);
    return false;
  }
  if (session == nullptr) return false;
  FreeServerSession(*session, fcCloseSession);
  return true;
}

// Expects a session the caller has locked, and frees it: the reference is dead on return. A
// failing step does not stop the freeing, and its error is only logged.
void TCVNServerEngineManager::FreeServerSession(TCVNServerUserSessionManager& session, int32_t functionCode) {
  TStepFailures steps;
  steps.Run([&session] { session.Logout(); });
  steps.Run([&session] { session.Disconnect(); });
  steps.Run([&session] { session.Close(); });
  RemoveSessionManager(session, true);
  delete &session;
  try {
    steps.RaiseFirst();
  } catch (const std::exception& error) {
    HandleServerException(error, functionCode);
  }
}

// Frees client sessions without a connection that are too many or too old. Runs on the dead
// session timer.
void TCVNServerEngineManager::RemoveDeadSessions() {
  int32_t deadSessions = 0;
  int32_t handle = 0;
  for (;;) {
    // The next client session in handle order; it is locked by its handle
    // outside the walk, so that nobody waits on the engine lock meanwhile.
    TCVNServerUserSessionManager* next = nullptr;
    bool more = false;
    {
      std::shared_lock<std::shared_mutex> creating(FSessionCreateLock);
      BeginSessionManagerLoop();
      const TCVNFinally end([this] { EndSessionManagerLoop(); });
      TCVNEngineSessionManager* each = nullptr;
      // The handle outlives the walk, so the next round goes on after this session instead of
      // starting over. When the table is exhausted, more is false and the sweep ends.
      while ((more = NextSessionManager(handle, each, 0, false, 0)))
        if ((next = dynamic_cast<TCVNServerUserSessionManager*>(each)) != nullptr) break;
    }
    if (!more) break;
    TCVNEngineSessionManager* found = nullptr;
    try {
      if (!FindSessionManager(handle, found, 0, {}, {}, {}, false, FDeadSessionLockTimeoutMs, true)) continue;
    } catch (const ECVNException& error) {
      if (error.ErrorCode() != CVN_ERROR_LOCK_SESSION_MANAGER)  // a busy one is passed over
        HandleServerException(error, fcCheckForDeadServerSessions);
      continue;
    } catch (const std::exception& error) {
      HandleServerException(error, fcCheckForDeadServerSessions);
      continue;
    }
    // The handle may have changed hands since the walk saw it.
    if (found != next || next->Connected()) {
      found->Unlock();
      continue;
    }
    TCVNServerUserSessionManager* session = next;
    ++deadSessions;
    const int64_t deadSeconds = (CurrentTimeStamp() - session->LastConnected()) / 1000;
    // A dead session stays only if it is within both limits; an expiration of 0 or less sets no
    // age limit. With a maximum of 2 and an expiration of 300, dead times of 100, 400 and 50 in
    // handle order keep the first, free the second for its age and the third as number 3.
    if (deadSessions <= FMaxDeadSessions &&
        (FDeadSessionExpiration <= 0 || deadSeconds <= FDeadSessionExpiration)) {
      session->Unlock();
      continue;
    }
    TStepFailures steps;
    // No Disconnect step as in FreeServerSession, since the session has just been found
    // unconnected.
    steps.Run([session] { session->Logout(); });
    steps.Run([session] { session->Close(); });
    RemoveSessionManager(*session, true);
    delete session;
    try {
      steps.RaiseFirst();
    } catch (const std::exception& error) {
      HandleServerException(error, fcCloseSession);
    }
  }
}

std::vector<TCVNServerSessionDetails> TCVNServerEngineManager::ServerSessionDetails() {
  std::vector<TCVNServerSessionDetails> details;
  // The walk keeps every session in the table; the details need no lock.
  std::shared_lock<std::shared_mutex> creating(FSessionCreateLock);
  BeginSessionManagerLoop();
  const TCVNFinally end([this] { EndSessionManagerLoop(); });
  int32_t handle = 0;
  TCVNEngineSessionManager* session = nullptr;
  while (NextSessionManager(handle, session, 0, false, 0))
    if (const auto* user = dynamic_cast<TCVNServerUserSessionManager*>(session))
      details.push_back(user->Details());
  return details;
}

// Calls visit for the client sessions in handle order, each locked during the call. The session
// with handle current is not locked here, because the caller already holds it. Unlike in the
// sweep, errors are not caught: a lock that times out or a visit that throws ends the walk.
void TCVNServerEngineManager::ForEachServerSession(
    int32_t current, uint32_t waitTimeout,
    const std::function<void(TCVNLocalSessionManager& session)>& visit) {
  int32_t handle = 0;
  for (;;) {
    // As the sweep: the next client session is found by a walk and locked
    // by its handle outside it, so that nobody waits on the engine lock (or
    // a new connection on the creation lock) meanwhile.
    TCVNServerUserSessionManager* next = nullptr;
    bool more = false;
    {
      std::shared_lock<std::shared_mutex> creating(FSessionCreateLock);
      BeginSessionManagerLoop();
      const TCVNFinally end([this] { EndSessionManagerLoop(); });
      TCVNEngineSessionManager* each = nullptr;
      while ((more = NextSessionManager(handle, each, 0, false, 0)))
        if ((next = dynamic_cast<TCVNServerUserSessionManager*>(each)) != nullptr) break;
    }
    if (!more) break;
    // The caller's own session stays in the table while the caller holds it.
    if (handle == current) {
      visit(*next);
      continue;
    }
    TCVNEngineSessionManager* found = nullptr;
    if (!FindSessionManager(handle, found, 0, {}, {}, {}, false, waitTimeout, true)) continue;
    const TCVNFinally unlock([found] { found->Unlock(); });
    // The handle may have changed hands since the walk saw it.
    if (found == next) visit(*next);
  }
}

void TCVNServerEngineManager::DeadSessionTimerTick() {
  try {
    RemoveDeadSessions();
  } catch (const std::exception& error) {
    HandleServerException(error, fcCheckForDeadServerSessions);
  }
}

// ---- Jobs --------------------------------------------------------------------------------------

void TCVNServerEngineManager::EnableJob(std::u16string_view jobName) {
  std::lock_guard<std::recursive_mutex> guard(FJobSessionLock);
  // Without a job session, as when the engine is closed, this and the calls like it do nothing.
  if (FJobSessionManager != nullptr) FJobSessionManager->EnableJob(jobName);
}

void TCVNServerEngineManager::EnableJobs() {
  std::lock_guard<std::recursive_mutex> guard(FJobSessionLock);
  if (FJobSessionManager != nullptr) FJobSessionManager->EnableJobs();
}

void TCVNServerEngineManager::DisableJob(std::u16string_view jobName) {
  std::lock_guard<std::recursive_mutex> guard(FJobSessionLock);
  if (FJobSessionManager != nullptr) FJobSessionManager->DisableJob(jobName);
}

void TCVNServerEngineManager::DisableJobs() {
  std::lock_guard<std::recursive_mutex> guard(FJobSessionLock);
  if (FJobSessionManager != nullptr) FJobSessionManager->DisableJobs();
}

bool TCVNServerEngineManager::JobEnabled(std::u16string_view jobName) {
  std::lock_guard<std::recursive_mutex> guard(FJobSessionLock);
  return FJobSessionManager != nullptr && FJobSessionManager->JobEnabled(jobName);
}

// Runs once at startup and then on each tick of the job timer. The configuration is kept in a read
// section while its jobs are gone through. An error is logged and ends this pass, so the jobs
// after it wait for the next tick.
void TCVNServerEngineManager::ScheduleJobs(bool isStartup) {
  try {
    std::lock_guard<std::recursive_mutex> guard(FJobSessionLock);
    if (FJobSessionManager == nullptr) return;
    TCVNConfigManager& configManager = FJobSessionManager->Configuration().ConfigManager();
    configManager.BeginRead();
    const TCVNFinally endRead([&configManager] { configManager.EndRead(); });
    // Comes before the FRunJobs test, so ended threads are collected even when no jobs may start.
    // A job that has just ended loses its in-progress flag here and can be started again in the
    // same pass.
    ReapJobThreads();
    if (!FRunJobs) return;
    const TCVNClock& clock = ServerClock();
    TCVNJobs& jobs = FJobSessionManager->Config().Jobs();
    for (int32_t index = 0; index < jobs.Count(); ++index) {
      TCVNJob& job = jobs.GetJob(index);
      // An empty FJobRunCategory lets jobs of any category run. The in-progress flag prevents a
      // second run beside the first, and the prepare error stops a job that cannot be prepared
      // from being tried on every tick.
      if (job.Enabled() &&
          (FJobRunCategory.empty() || SameTextIgnoreCase(FJobRunCategory, job.RunCategory())) &&
          !job.InProgress() && !job.PrepareError() && job.RequiresScheduling(isStartup, clock))
        StartJobThread(job);
    }
  } catch (const std::exception& error) {
    HandleServerException(error, fcCheckForJobsToRun);
  }
}

void TCVNServerEngineManager::JobTimerTick() { ScheduleJobs(false); }

// The flag is set and the thread listed before the start, so a run is known to JobThreadsRunning
// and WaitForJobs from its first moment. If the start fails, both are undone and the error goes on
// to ScheduleJobs.
void TCVNServerEngineManager::StartJobThread(TCVNJob& job) {
  job.SetInProgress(true);
  auto thread = std::make_unique<TCVNServerJobThread>(*this, job);
  TCVNServerJobThread* started = thread.get();
  {
    std::lock_guard<std::mutex> guard(FJobThreadsLock);
    FJobThreads.push_back(std::move(thread));
  }
  try {
    started->Start();
  } catch (...) {
    {
      std::lock_guard<std::mutex> guard(FJobThreadsLock);
      std::erase_if(FJobThreads, [started](const auto& each) { return each.get() == started; });
    }
    job.SetInProgress(false);
    throw;
  }
}

// False means the job could not be prepared and nothing was run; errors during the run come out as
// exceptions.
bool TCVNServerEngineManager::RunJob(TCVNServerJobSessionManager& session, std::u16string_view jobName) {
  TCVNJob* job = session.PrepareJob(jobName);
  if (job == nullptr) return false;
  session.ExecuteJob(*job);
  return true;
}

void TCVNServerEngineManager::JobThreadEnded() { FJobThreadsChanged.notify_all(); }

bool TCVNServerEngineManager::JobThreadsRunning() {
  std::lock_guard<std::mutex> guard(FJobThreadsLock);
  for (const auto& thread : FJobThreads)
    if (!thread->Ended()) return true;
  return false;
}

// Call with FJobSessionLock held and, when there is a job session, inside a configuration read
// section, because job flags are changed here. Ended threads are moved out under the list's lock
// and dealt with after it is released.
void TCVNServerEngineManager::ReapJobThreads() {
  std::vector<std::unique_ptr<TCVNServerJobThread>> ended;
  {
    std::lock_guard<std::mutex> guard(FJobThreadsLock);
    for (auto it = FJobThreads.begin(); it != FJobThreads.end();) {
      if ((*it)->Ended()) {
        ended.push_back(std::move(*it));
        it = FJobThreads.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& thread : ended) {
    // Returns soon: an ended thread has at most its final notification left to make.
    thread->WaitFor();
    // Without a job session there is no configuration to update, and the thread is only waited for
    // and dropped.
    if (FJobSessionManager == nullptr) continue;
    // The run's end settles its job's flags, found again by its ID: the
    // configuration may have been read anew meanwhile.
    TCVNJobs& jobs = FJobSessionManager->Config().Jobs();
    for (int32_t index = 0; index < jobs.Count(); ++index) {
      TCVNJob& job = jobs.GetJob(index);
      if (job.ID() != thread->JobID()) continue;
      // Only ever set here: a successful run does not clear an earlier error.
      if (thread->PrepareError()) job.SetPrepareError(true);
      job.SetInProgress(false);
      break;
    }
  }
}

bool TCVNServerEngineManager::WaitForJobs() {
  // Kept through the whole wait, so ScheduleJobs cannot start further jobs meanwhile.
  std::lock_guard<std::recursive_mutex> guard(FJobSessionLock);
  {
    std::unique_lock<std::mutex> lock(FJobThreadsLock);
    // The wait releases FJobThreadsLock, which lets runs mark their end. It lasts at most
    // FJobWaitTimeoutMs, and a timeout is not an error: the jobs left over are named in the log
    // below.
    FJobThreadsChanged.wait_for(lock, std::chrono::milliseconds(FJobWaitTimeoutMs), [this] {
      for (const auto& thread : FJobThreads)
        if (!thread->Ended()) return false;
      return true;
    });
  }
  if (FJobSessionManager != nullptr) {
    TCVNConfigManager& configManager = FJobSessionManager->Configuration().ConfigManager();
    configManager.BeginRead();
    const TCVNFinally endRead([&configManager] { configManager.EndRead(); });
    ReapJobThreads();
  } else {
    ReapJobThreads();
  }
  std::vector<std::u16string> running;
  {
    std::lock_guard<std::mutex> lock(FJobThreadsLock);
    // Ended threads have just been reaped, so those left were still running. Their names are
    // copied first so that the event log is not written with the list locked.
    for (const auto& thread : FJobThreads) running.push_back(thread->JobName());
  }
  for (const std::u16string& name : running)
    LogServerEvent(lcWarning, fcStopServer, FormatStr(u"The job %s is still running", {name}), 0);
  // CloseEngine does not use this answer; it asks JobThreadsRunning later, when more runs may have
  // ended.
  return running.empty();
}

}  // namespace cvn
