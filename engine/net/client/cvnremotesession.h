#pragma once
// TCVNRemoteSessionManager: the client end of one session on a server. It
// implements the abstract session by sending each operation as a request
// over one TCP connection and waiting for the reply, answering the server's
// callbacks (login, progress, status and log texts, debugger notices) by
// raising the session's own events while the request is outstanding.
//
// Lost connections: a request that reads (server facts, cursor moves, pings)
// reconnects through the server's reconnect request and is sent once more;
// one that changes data is never sent twice, because its first copy may
// have run: the caller gets 1101 and decides. A reply that does not come in
// Timeout asks OnTimeout, which may extend the wait as often as it likes.
//
// Concurrency: the session is used by one thread of the process at a time;
// every request holds the session's entry lock in the local engine's session
// table (LockWaitTimeout ms to get it, else 506). The ping timer's thread
// pings only when that lock is free within 1 ms.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/io/cvncompress.h"
#include "engine/foundation/platform/cvnthread.h"
#include "engine/local/engine/cvnenginemgr.h"
#include "engine/local/engine/cvnenginesettings.h"
#include "engine/net/frames/cvncommsmgr.h"
#include "engine/net/socket/cvnsockets.h"

namespace cvn {

class TCVNRemoteSessionManager;
class TCVNCachedUpdatesManager;

// The protocol version and build the client announces, and its type text.
inline constexpr int64_t CVNClientVersion = 23100;
inline constexpr int32_t CVNClientBuild = 12;
inline constexpr char16_t CVNClientType[] = u"CVNVCLCS";
// The callback codes of a server, its keep-waiting frame and the client's answers.
inline constexpr int32_t CVNFirstCallbackCode = 9000;
inline constexpr int32_t CVNLastCallbackCode = 9005;
inline constexpr int32_t CVNKeepWaitingCode = 9500;
inline constexpr int32_t CVNCallbackAnswerCode = 9999;
// Reasons of a lost connection.
inline constexpr char16_t CVNTimedOutText[] = u"Timed out while receiving stream";
inline constexpr char16_t CVNReconnectCancelledText[] = u"The reconnection was cancelled";

// Whether a request may be sent again after the connection broke under it.
enum TCVNRequestKind : int32_t {
  rkIdempotent = 0,   // reads, navigation, server facts, frees
  rkChangesData = 1,  // inserts, posts, deletes, executions, commits, file writes
};

using TCVNRemoteSessionTimeoutEvent = std::function<void(bool& stayConnected)>;
using TCVNRemoteSessionProgressEvent = std::function<void(int64_t numBytes, int32_t percentDone)>;
using TCVNCommsTraceEvent = std::function<void(const TCVNCommsTrace& trace)>;
using TCVNRemoteSessionReconnectEvent =
    std::function<void(bool& handled, bool& continueReconnect, bool& stopAsking)>;

// The frame layer of a remote session; its hooks go to the session.
class TCVNRemoteCommsManager : public TCVNCommsManager {
 public:
  TCVNRemoteCommsManager(TCVNRemoteSessionManager& sessionManager, const TCVNEngineManagerSettings& settings,
                         TCVNCompressionManager& compressionManager)
      : TCVNCommsManager(settings, compressionManager), FSessionManager(sessionManager) {}

  void DoTimeout(bool& stayConnected) override;
  void DoSendProgress(int64_t numBytes, int32_t percentDone) override;
  void DoReceiveProgress(int64_t numBytes, int32_t percentDone) override;
  void DoError(const std::u16string& msg) override;
  void DoTrace(const TCVNCommsTrace& trace) override;

 private:
  TCVNRemoteSessionManager& FSessionManager;
};

class TCVNRemoteSessionManager : public TCVNEngineSessionManager {
 public:
  // Enters the engine's session table; the settings that frames depend on
  // (character set, signature, comms password) are copied from the engine's.
  TCVNRemoteSessionManager(TCVNEngineManager& engineManagerToUse, bool acquireLock);
  // Closes (without logging out).
  ~TCVNRemoteSessionManager() override;

  // ---- Settings read at the next connect ------------------------------------------------
  TCVNEngineManagerSettings& Settings() noexcept { return FSettings; }
  const std::u16string& Host() const noexcept { return FHost; }
  void SetHost(std::u16string_view value) { FHost = value; }
  const std::u16string& Address() const noexcept { return FAddress; }
  void SetAddress(std::u16string_view value) { FAddress = value; }
  int32_t Port() const noexcept { return FPort; }
  void SetPort(int32_t value) noexcept { FPort = value; }
  const std::u16string& Service() const noexcept { return FService; }
  void SetService(std::u16string_view value) { FService = value; }
  // Seconds allowed for the TCP connect.
  int32_t ConnectionTimeout() const noexcept { return FConnectionTimeout; }
  void SetConnectionTimeout(int32_t value) noexcept { FConnectionTimeout = value; }
  // Host when set, else Address: the server named in connection errors.
  std::u16string ServerName() const { return FHost.empty() ? FAddress : FHost; }
  // Frames after the handshake enciphered; a change while connected is ignored.
  bool Encrypted() const noexcept { return FEncrypted; }
  void SetEncrypted(bool value) noexcept {
    if (!Connected()) FEncrypted = value;
  }
  int32_t Compression() const noexcept { return FCompression; }
  void SetCompression(int32_t value);
  // Seconds to wait for each reply frame before OnTimeout is asked;
  // TimeoutMs is the same in milliseconds (finer, for tests).
  int32_t Timeout() const noexcept { return int32_t(FTimeoutMs / 1000); }
  void SetTimeout(int32_t seconds) { SetTimeoutMs(seconds > 0 ? uint32_t(seconds) * 1000 : 0); }
  uint32_t TimeoutMs() const noexcept { return FTimeoutMs; }
  void SetTimeoutMs(uint32_t value);
  // Milliseconds to wait for this session's own lock: Timeout seconds + 500 ms.
  uint32_t LockWaitTimeout() const noexcept { return FTimeoutMs + 500; }
  bool Ping() const noexcept { return FPing; }
  void SetPing(bool value);
  // Milliseconds between pings (PingInterval seconds; PingIntervalMs for tests).
  int32_t PingInterval() const noexcept { return int32_t(FPingIntervalMs / 1000); }
  void SetPingInterval(int32_t seconds) { SetPingIntervalMs(seconds > 0 ? uint32_t(seconds) * 1000 : 0); }
  uint32_t PingIntervalMs() const noexcept { return FPingIntervalMs; }
  void SetPingIntervalMs(uint32_t value);
  bool Pinging() const noexcept { return FPinging.load(); }
  // Pings posted so far (for tests and monitors).
  int32_t PingCount() const noexcept { return FPingCount.load(); }
  // Times the client sent and then waited for the server so far (requests
  // with a reply, handshakes, reconnects, callback answers); a deferred
  // reply read on the way to the next one adds none (for tests and monitors).
  int64_t RoundTrips() const noexcept { return FRoundTrips; }
  bool Tracing() const noexcept { return FTracing; }
  void SetTracing(bool value) noexcept { FTracing = value; }
  // The keeper of the caching copies of this session's cursors, a local
  // session's of the client's engine (borrowed; outlives the cursors); null:
  // the cursors have no cached updates.
  TCVNCachedUpdatesManager* CachedUpdatesManager() const noexcept { return FCachedUpdatesManager; }
  void SetCachedUpdatesManager(TCVNCachedUpdatesManager* value) noexcept { FCachedUpdatesManager = value; }

  // ---- State -----------------------------------------------------------------------------
  bool Connected() const noexcept { return FConnected.load(); }
  bool LoggedIn() const noexcept { return FLoggedIn.load(); }
  int32_t ServerHandle() const noexcept { return FServerHandle; }
  const std::u16string& ServerUniqueID() const noexcept { return FServerUniqueID; }
  int64_t ServerEngineVersion() const noexcept { return FServerEngineVersion; }
  int32_t ServerEngineBuild() const noexcept { return FServerEngineBuild; }
  const std::u16string& ServerEngineType() const noexcept { return FServerEngineType; }
  TCVNRemoteCommsManager* CommsManager() const noexcept { return FCommsManager.get(); }
  // The connection's socket while the connection objects exist; null otherwise.
  TCVNClientSocket* Socket() const noexcept { return FSocket.get(); }

  // ---- Events -----------------------------------------------------------------------------
  void SetOnTimeout(TCVNRemoteSessionTimeoutEvent value) { FOnTimeout = std::move(value); }
  void SetOnSendProgress(TCVNRemoteSessionProgressEvent value) { FOnSendProgress = std::move(value); }
  void SetOnReceiveProgress(TCVNRemoteSessionProgressEvent value) { FOnReceiveProgress = std::move(value); }
  void SetOnTrace(TCVNCommsTraceEvent value) { FOnTrace = std::move(value); }
  void SetOnReconnect(TCVNRemoteSessionReconnectEvent value) { FOnReconnect = std::move(value); }

  // ---- Session operations ------------------------------------------------------------------
  // Connects and shakes hands; on failure nothing stays open.
  void Open(std::u16string_view sessionProcessName, std::u16string_view sessionName,
            std::u16string_view sessionDescription) override;
  // Disconnects without logging out (the server keeps the session as dead).
  void Close() override;
  void Login(std::u16string_view userName, std::u16string_view password) override;
  // Never raises; ends disconnected.
  void Logout() override;
  TCVNDatabaseManager* OpenDatabase(std::u16string_view databaseName, int32_t databaseLockType) override;
  // Frees the proxy (and, on the server, the database); failures of the
  // request are dropped.
  void CloseDatabase(TCVNDatabaseManager*& databaseManager) override;
  TCVNStoreManager* OpenStore(std::u16string_view storeName, int32_t storeLockType, bool localOnly) override;
  void CloseStore(TCVNStoreManager*& storeManager) override;
  void FreeCachedStatementManagers(std::u16string_view databaseName) override;
  void FreeCachedProcedureManagers(std::u16string_view databaseName) override;
  void RowLockSettingsChanged() override;
  std::u16string GetRemoteServerName();
  std::u16string GetRemoteServerDescription();
  double GetRemoteDateTime();
  double GetRemoteUTCDateTime();

  int32_t GetCharacterSet() const override { return FSettings.CharacterSet(); }
  std::u16string GetCurrentUserName() const override {
    return LoggedIn() ? FCurrentUserName : std::u16string();
  }
  uint32_t GetTickCount() const override;
  uint32_t CalcElapsedTime(uint32_t beginTicks, uint32_t endTicks) const override;
  std::u16string GetCollationName(int32_t id) const override;

  // ---- Connection --------------------------------------------------------------------------
  // The handshake; nothing when connected.
  void Connect();
  void Disconnect() noexcept;
  // Reconnects when not connected. Requires: the session's lock is held.
  void EnsureConnected();
  // Asks the application (not while pinging), then sends the reconnect request.
  void Reconnect();

  // ---- Requests (used by the proxies) ----------------------------------------------------
  // Sends the request's written frame and waits for the reply, answering
  // callbacks; after a lost connection an idempotent request reconnects and
  // goes once more, one that changes data reports 1101. Requires: the
  // session's lock is held. On return the request holds the reply, checked.
  void SendRequest(std::unique_ptr<TCVNCommsRequest>& request, TCVNRequestKind kind,
                   std::u16string_view traceInfo);
  // Posts the request's written frame without waiting: its reply is read
  // before the reply of the next request that waits (or by ReadDeferredReplies).
  // For frees, whose answer nobody waits for: as with a free sent and
  // awaited, a failure never reaches a caller; it goes to the session's log
  // messages (a free sent again after a lost connection that answers 1103
  // had run the first time, and is not reported). A request posted over a
  // connection that breaks is posted again after the reconnect. While a
  // request waits for its reply (a callback's event frees an object) the
  // request is sent and awaited at once, and its failure raised. Requires:
  // the session's lock is held; takes the request.
  void PostDeferred(std::unique_ptr<TCVNCommsRequest>& request, std::u16string_view traceInfo);
  // Reads the replies of the deferred requests posted over this connection.
  // Requires: the session's lock is held.
  void ReadDeferredReplies();
  // Requests posted without waiting whose replies are not read yet.
  int32_t DeferredCount() const noexcept { return static_cast<int32_t>(FDeferred.size()); }
  // Raises the reply's error; nothing for code 0.
  void CheckReply(TCVNCommsRequest& request);
  // Error 1101 "connection lost" with the reason; disconnects first. With
  // Abort, the silent abort instead, the connection untouched.
  [[noreturn]] void ConnectionLost(std::u16string_view msg, bool abort);
  [[noreturn]] void ConnectError(std::u16string_view msg);

  // The comms hooks.
  void DoTimeout(bool& stayConnected);
  void DoSendProgress(int64_t numBytes, int32_t percentDone);
  void DoReceiveProgress(int64_t numBytes, int32_t percentDone);
  void DoTrace(const TCVNCommsTrace& trace);
  void DoConnectionError(const std::u16string& msg);
  bool SettingUpConnection() const noexcept { return FSettingUp; }

 private:
  void CreateConnectionObjects();
  void FreeConnectionObjects() noexcept;
  // Opens the socket and the frame layer for a handshake or reconnect.
  void OpenConnection();
  void SendReconnect();
  // The wait loop: false when the wait was given up after a time-out.
  bool ReceiveReply(std::unique_ptr<TCVNCommsRequest>& request);
  void PostRequest(TCVNCommsRequest& request, std::u16string_view traceInfo);
  // Posts again the deferred requests of a connection that broke.
  void PostDeferredAgain();
  // The failures of deferred replies to the session's log messages.
  void ReportDeferredFailures();
  void AnswerCallback(TCVNCommsRequest& request);
  void StartPingTimer();
  void StopPingTimer();
  void PingTick();
  // Open and close of a database or store on the server: the open answers
  // the server's handle; the close drops any failure.
  int32_t OpenOnServer(int32_t code, std::u16string_view name, int32_t lockType);
  void CloseOnServer(int32_t code, int32_t serverHandle);

  TCVNEngineManagerSettings FSettings{nullptr};
  std::u16string FHost;
  std::u16string FAddress = u"127.0.0.1";
  int32_t FPort = 12010;
  std::u16string FService;
  int32_t FConnectionTimeout = 15;
  bool FEncrypted = false;
  int32_t FCompression = 0;
  uint32_t FTimeoutMs = 180000;
  bool FPing = true;
  uint32_t FPingIntervalMs = 30000;
  bool FTracing = false;
  TCVNCachedUpdatesManager* FCachedUpdatesManager = nullptr;

  bool FInitialized = false;
  std::atomic<bool> FConnected{false};
  std::atomic<bool> FLoggedIn{false};
  std::atomic<bool> FPinging{false};
  std::atomic<int32_t> FPingCount{0};
  bool FSettingUp = false;
  bool FClosing = false;  // Close frees the proxies
  bool FReconnectStopAsking = false;
  int32_t FThreadID = 0;
  int32_t FServerHandle = 0;
  std::u16string FServerUniqueID;
  int64_t FServerEngineVersion = 0;
  int32_t FServerEngineBuild = 0;
  std::u16string FServerEngineType;
  std::u16string FCurrentUserName;

  std::unique_ptr<TCVNClientSocket> FSocket;
  std::unique_ptr<TCVNCompressionManager> FCompressionManager;
  std::unique_ptr<TCVNRemoteCommsManager> FCommsManager;
  std::unique_ptr<TCVNThreadTimer> FPingTimer;
  // A request posted without waiting, and the connection it went over (0:
  // none yet; Connection numbers each connection opened).
  struct TDeferredRequest {
    std::unique_ptr<TCVNCommsRequest> Request;
    std::u16string TraceInfo;
    int64_t Connection = 0;
    bool PostedBefore = false;  // over a connection that broke
  };
  std::deque<TDeferredRequest> FDeferred;
  std::vector<std::u16string> FDeferredFailures;
  int64_t FConnection = 0;
  // A request waits for its reply (callbacks included).
  bool FAwaitingReply = false;
  int64_t FRoundTrips = 0;
  // The thread whose TCVNRemoteRequest holds the session's lock; none
  // while the application's event of a callback runs.
  std::atomic<std::thread::id> FRequestThread;
  friend class TCVNRemoteRequest;

  TCVNRemoteSessionTimeoutEvent FOnTimeout;
  TCVNRemoteSessionProgressEvent FOnSendProgress;
  TCVNRemoteSessionProgressEvent FOnReceiveProgress;
  TCVNCommsTraceEvent FOnTrace;
  TCVNRemoteSessionReconnectEvent FOnReconnect;
};

// One request of a remote session, start to end: takes the session's lock
// (unless a request of the same thread holds it), reconnects when needed
// and takes a request from the pool; the destructor gives both back (also
// after a failure).
class TCVNRemoteRequest {
 public:
  TCVNRemoteRequest(TCVNRemoteSessionManager& session, int32_t code, TCVNRequestKind kind);
  ~TCVNRemoteRequest();
  TCVNRemoteRequest(const TCVNRemoteRequest&) = delete;
  TCVNRemoteRequest& operator=(const TCVNRemoteRequest&) = delete;

  // The body being written.
  TCVNCommsMemoryStream& Body() { return FRequest->WriteStream(); }
  // Finishes the frame, sends it and checks the reply; answers the reply's body.
  TCVNCommsMemoryStream& Send(std::u16string_view traceInfo = {});
  // Finishes the frame and posts it without waiting (the session's PostDeferred).
  void Post(std::u16string_view traceInfo = {});
  TCVNRemoteSessionManager& Session() const noexcept { return FSession; }

 private:
  // Releases the session's lock when this request took it.
  void Unlock() noexcept;

  TCVNRemoteSessionManager& FSession;
  TCVNRequestKind FKind;
  std::unique_ptr<TCVNCommsRequest> FRequest;
  bool FLocked = false;
};

}  // namespace cvn
