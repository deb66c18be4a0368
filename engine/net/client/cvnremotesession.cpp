#include "engine/net/client/cvnremotesession.h"

#include <utility>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/platform/cvnenv.h"
#include "engine/foundation/text/cvnlocale.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/net/client/cvnremotedatabase.h"
#include "engine/net/client/cvnremotestore.h"

namespace cvn {

namespace {

// From these server versions on, error replies carry a line and column,
// and the handshake reply the session's unique ID.
constexpr int64_t kErrorPositionFrom = 10900;
constexpr int64_t kUniqueIDFrom = 21600;

constexpr char16_t kSessionClosedText[] = u"The session is closed";

std::u16string MessageOf(const std::exception& error) {
  if (const auto* engineError = dynamic_cast<const ECVNException*>(&error)) return engineError->ErrorMsg();
  if (const auto* abort = dynamic_cast<const ECVNAbortException*>(&error)) return abort->Message();
  return Utf8ToUtf16(error.what());
}

}  // namespace

// ---- Comms hooks --------------------------------------------------------------------------------

void TCVNRemoteCommsManager::DoTimeout(bool& stayConnected) { FSessionManager.DoTimeout(stayConnected); }

void TCVNRemoteCommsManager::DoSendProgress(int64_t numBytes, int32_t percentDone) {
  FSessionManager.DoSendProgress(numBytes, percentDone);
}

void TCVNRemoteCommsManager::DoReceiveProgress(int64_t numBytes, int32_t percentDone) {
  FSessionManager.DoReceiveProgress(numBytes, percentDone);
}

void TCVNRemoteCommsManager::DoError(const std::u16string& msg) { FSessionManager.DoConnectionError(msg); }

void TCVNRemoteCommsManager::DoTrace(const TCVNCommsTrace& trace) { FSessionManager.DoTrace(trace); }

// ---- Life cycle -------------------------------------------------------------------------------

TCVNRemoteSessionManager::TCVNRemoteSessionManager(TCVNEngineManager& engineManagerToUse, bool acquireLock)
    : TCVNEngineSessionManager(engineManagerToUse, acquireLock) {
  const TCVNEngineManagerSettings& engine = engineManagerToUse.Settings();
  FSettings.SetCharacterSet(engine.CharacterSet());
  FSettings.SetSignature(engine.Signature());
  FSettings.SetCommsEncryptionPassword(engine.CommsEncryptionPassword());
}

TCVNRemoteSessionManager::~TCVNRemoteSessionManager() {
  try {
    Close();
  } catch (...) {
  }
}

void TCVNRemoteSessionManager::Open(std::u16string_view sessionProcessName, std::u16string_view sessionName,
                                    std::u16string_view sessionDescription) {
  if (Opened()) return;
  TCVNSessionManager::Open(sessionProcessName, sessionName, sessionDescription);
  try {
    CreateConnectionObjects();
    Connect();
  } catch (...) {
    Disconnect();
    TCVNSessionManager::Close();
    FreeConnectionObjects();
    throw;
  }
}

void TCVNRemoteSessionManager::Close() {
  StopPingTimer();
  // The proxies go first, each freeing its server object while the
  // connection lasts: none may outlive the connection objects they send
  // through. A connection already lost is not made again for them (the
  // server frees what a dead session leaves).
  FClosing = true;
  const TCVNFinally closed([this] { FClosing = false; });
  TCVNHandleObject* object = nullptr;
  for (int32_t handle = 0; DatabaseManagers().NextObject(handle, object); handle = 0) {
    auto* database = static_cast<TCVNDatabaseManager*>(object);
    CloseDatabase(database);
  }
  for (int32_t handle = 0; StoreManagers().NextObject(handle, object); handle = 0) {
    auto* store = static_cast<TCVNStoreManager*>(object);
    CloseStore(store);
  }
  if (Opened()) TCVNSessionManager::Close();
  // Frees posted since the last request (a database's close reads those before it).
  if (!FDeferred.empty() && Connected()) {
    try {
      const bool locked = FRequestThread.load() != std::this_thread::get_id();
      if (locked) Lock(LockWaitTimeout());
      const TCVNFinally unlock([this, locked] {
        if (locked) Unlock();
      });
      ReadDeferredReplies();
      ReportDeferredFailures();
    } catch (...) {
    }
  }
  Disconnect();
  FLoggedIn = false;
  FreeConnectionObjects();
}

void TCVNRemoteSessionManager::CreateConnectionObjects() {
  if (FInitialized) return;
  FThreadID = static_cast<int32_t>(TCVNEnvironment::ThreadID());
  try {
    FSocket = std::make_unique<TCVNClientSocket>();
    FCompressionManager = std::make_unique<TCVNCompressionManager>();
    FCommsManager = std::make_unique<TCVNRemoteCommsManager>(*this, FSettings, *FCompressionManager);
    FCommsManager->SetCompression(FCompression);
    FCommsManager->SetTimeoutMs(FTimeoutMs);
    FPingTimer = std::make_unique<TCVNThreadTimer>();
    FInitialized = true;
  } catch (...) {
    FreeConnectionObjects();
    throw;
  }
}

void TCVNRemoteSessionManager::FreeConnectionObjects() noexcept {
  FPingTimer.reset();
  // Their requests belong to the comms manager.
  FDeferred.clear();
  FCommsManager.reset();
  FCompressionManager.reset();
  FSocket.reset();
  FInitialized = false;
}

// ---- Properties -------------------------------------------------------------------------------

void TCVNRemoteSessionManager::SetCompression(int32_t value) {
  FCompression = value;
  if (FCommsManager) FCommsManager->SetCompression(value);
}

void TCVNRemoteSessionManager::SetTimeoutMs(uint32_t value) {
  FTimeoutMs = value;
  if (FCommsManager) FCommsManager->SetTimeoutMs(value);
}

void TCVNRemoteSessionManager::SetPing(bool value) {
  if (value == FPing) return;
  FPing = value;
  if (!LoggedIn()) return;
  if (value)
    StartPingTimer();
  else
    StopPingTimer();
}

void TCVNRemoteSessionManager::SetPingIntervalMs(uint32_t value) {
  if (value == FPingIntervalMs) return;
  FPingIntervalMs = value;
  if (LoggedIn() && FPing) StartPingTimer();
}

uint32_t TCVNRemoteSessionManager::GetTickCount() const { return TCVNEnvironment::TickCount(); }

uint32_t TCVNRemoteSessionManager::CalcElapsedTime(uint32_t beginTicks, uint32_t endTicks) const {
  return TCVNEnvironment::CalcElapsedTime(beginTicks, endTicks);
}

std::u16string TCVNRemoteSessionManager::GetCollationName(int32_t id) const {
  return cvn::GetCollationName(id, FSettings.CharacterSet());
}

// ---- Hooks ------------------------------------------------------------------------------------

void TCVNRemoteSessionManager::DoTimeout(bool& stayConnected) {
  stayConnected = false;
  // While the connection is set up nobody is asked: the handshake fails.
  if (FSettingUp || FPinging) return;
  if (FOnTimeout) FOnTimeout(stayConnected);
}

void TCVNRemoteSessionManager::DoSendProgress(int64_t numBytes, int32_t percentDone) {
  if (!FPinging && FOnSendProgress) FOnSendProgress(numBytes, percentDone);
}

void TCVNRemoteSessionManager::DoReceiveProgress(int64_t numBytes, int32_t percentDone) {
  if (!FPinging && FOnReceiveProgress) FOnReceiveProgress(numBytes, percentDone);
}

void TCVNRemoteSessionManager::DoTrace(const TCVNCommsTrace& trace) {
  if (FOnTrace) FOnTrace(trace);
}

void TCVNRemoteSessionManager::DoConnectionError(const std::u16string& msg) {
  if (FSettingUp) ConnectError(msg);
  ConnectionLost(msg, false);
}

void TCVNRemoteSessionManager::ConnectError(std::u16string_view msg) {
  throw ECVNException(TCVNErrorTemplate::Connect, {ServerName(), msg});
}

void TCVNRemoteSessionManager::ConnectionLost(std::u16string_view msg, bool abort) {
  if (abort) throw ECVNAbortException(FormatError(TCVNErrorTemplate::ConnectionLost, {ServerName(), msg}));
  Disconnect();
  throw ECVNException(TCVNErrorTemplate::ConnectionLost, {ServerName(), msg});
}

// ---- Connection -------------------------------------------------------------------------------

void TCVNRemoteSessionManager::OpenConnection() {
  try {
    FSocket->SetPort(FPort);
    FSocket->SetHost(FHost);
    FSocket->SetAddress(FAddress);
    FSocket->SetService(FService);
    FSocket->SetConnectTimeout(uint32_t(FConnectionTimeout > 0 ? FConnectionTimeout : 0) * 1000);
    FSocket->Open(true);
  } catch (const std::exception& error) {
    ConnectError(MessageOf(error));
  }
  FCommsManager->SetEncrypted(FEncrypted);
  FCommsManager->Open(FSocket->SocketWrapper());
  FConnected = true;
  ++FConnection;
}

void TCVNRemoteSessionManager::Connect() {
  if (Connected()) return;
  if (!FInitialized) CreateConnectionObjects();
  FReconnectStopAsking = false;
  FServerHandle = 0;
  FServerUniqueID.clear();
  // A new session on the server: the handles of the old one name nothing there.
  for (TDeferredRequest& deferred : FDeferred) FCommsManager->PutRequest(std::move(deferred.Request));
  FDeferred.clear();
  std::unique_ptr<TCVNCommsRequest> request;
  try {
    OpenConnection();
    FSettingUp = true;
    FCommsManager->SetInitializingConnection(true);
    const TCVNFinally setUp([this] {
      FSettingUp = false;
      if (FCommsManager) FCommsManager->SetInitializingConnection(false);
    });
    request = FCommsManager->GetNewRequest();
    request->StartWriting(fcConnectSession);
    TCVNCommsMemoryStream& body = request->WriteStream();
    body.WriteCurrency(CVNClientVersion);
    body.WriteInteger(CVNClientBuild);
    body.WriteString(CVNClientType);
    body.WriteBoolean(FEncrypted);
    body.WriteString(ProcessName());
    body.WriteString(Name());
    body.WriteString(Description());
    body.WriteInteger(FThreadID);
    body.WriteBoolean(KeepTablesOpen());
    body.WriteByte(uint8_t(RowLockProtocol()));
    body.WriteInteger(RowLockRetries());
    body.WriteInteger(RowLockWait());
    body.WriteBoolean(DetectRowChanges());
    body.WriteBoolean(FlushWrites());
    body.WriteLongWord(ProgressInterval());
    body.WriteInteger(ODBCVersion());
    body.WriteBoolean(false);  // read past by the server
    body.WriteInteger(StatementCacheSize());
    body.WriteInteger(ProcedureCacheSize());
    request->FinishWriting();
    PostRequest(*request, Name());
    ++FRoundTrips;
    if (!ReceiveReply(request)) ConnectionLost(CVNTimedOutText, false);
    CheckReply(*request);
    TCVNCommsMemoryStream& reply = request->ReadStream();
    FServerEngineVersion = reply.ReadCurrency();
    FServerEngineBuild = reply.ReadInteger();
    FServerEngineType = reply.ReadString();
    FServerHandle = reply.ReadInteger();
    if (FServerEngineVersion >= kUniqueIDFrom) FServerUniqueID = reply.ReadString();
    FCommsManager->PutRequest(std::move(request));
  } catch (...) {
    if (request && FCommsManager) FCommsManager->PutRequest(std::move(request));
    Disconnect();
    throw;
  }
}

void TCVNRemoteSessionManager::Disconnect() noexcept {
  if (!FConnected.exchange(false)) return;
  try {
    if (FCommsManager) FCommsManager->Close();
    if (FSocket) FSocket->Close();
  } catch (...) {
  }
}

void TCVNRemoteSessionManager::EnsureConnected() {
  // A closed session has no connection to make again (a proxy freed late).
  if (!FInitialized || (FClosing && !Connected()))
    throw ECVNException(TCVNErrorTemplate::ConnectionLost, {ServerName(), kSessionClosedText});
  if (!Connected()) Reconnect();
}

void TCVNRemoteSessionManager::Reconnect() {
  if (FReconnectStopAsking) ConnectionLost(CVNReconnectCancelledText, true);
  bool handled = false;
  bool continueReconnect = true;
  bool stopAsking = FReconnectStopAsking;
  if (!FPinging && FOnReconnect) FOnReconnect(handled, continueReconnect, stopAsking);
  FReconnectStopAsking = stopAsking;
  if (FPinging || handled) {
    if (!continueReconnect) ConnectionLost(CVNReconnectCancelledText, false);
  }
  SendReconnect();
}

void TCVNRemoteSessionManager::SendReconnect() {
  if (Connected()) return;
  if (!FInitialized) CreateConnectionObjects();
  std::unique_ptr<TCVNCommsRequest> request;
  try {
    OpenConnection();
    FSettingUp = true;
    FCommsManager->SetInitializingConnection(true);
    const TCVNFinally setUp([this] {
      FSettingUp = false;
      if (FCommsManager) FCommsManager->SetInitializingConnection(false);
    });
    request = FCommsManager->GetNewRequest();
    request->StartWriting(fcReconnectSession);
    TCVNCommsMemoryStream& body = request->WriteStream();
    body.WriteCurrency(CVNClientVersion);
    body.WriteInteger(CVNClientBuild);
    body.WriteString(CVNClientType);
    body.WriteBoolean(FEncrypted);
    body.WriteString(ProcessName());
    body.WriteString(Name());
    body.WriteInteger(FThreadID);
    body.WriteInteger(FServerHandle);
    // A server too old to hand out an ID gets none back.
    if (FServerEngineVersion >= kUniqueIDFrom) body.WriteString(FServerUniqueID);
    request->FinishWriting();
    PostRequest(*request, Name());
    ++FRoundTrips;
    if (!ReceiveReply(request)) ConnectionLost(CVNTimedOutText, false);
    CheckReply(*request);
    FCommsManager->PutRequest(std::move(request));
  } catch (...) {
    if (request && FCommsManager) FCommsManager->PutRequest(std::move(request));
    Disconnect();
    throw;
  }
}

// ---- Requests and replies ---------------------------------------------------------------------

void TCVNRemoteSessionManager::PostRequest(TCVNCommsRequest& request, std::u16string_view traceInfo) {
  FCommsManager->Send(request);
  if (FTracing) FCommsManager->TraceRequest(request, std::u16string(traceInfo));
}

bool TCVNRemoteSessionManager::ReceiveReply(std::unique_ptr<TCVNCommsRequest>& request) {
  for (;;) {
    bool stayConnected = true;
    FCommsManager->Receive(request, stayConnected);
    if (!stayConnected) return false;
    request->StartReading();
    if (FTracing) FCommsManager->TraceReply(*request, 0, {});
    const int32_t code = request->ReadStream().Code();
    if (code >= CVNFirstCallbackCode && code <= CVNLastCallbackCode) {
      AnswerCallback(*request);
      continue;
    }
    // The server is still at work and says so: keep waiting.
    if (code == CVNKeepWaitingCode) continue;
    return true;
  }
}

void TCVNRemoteSessionManager::AnswerCallback(TCVNCommsRequest& request) {
  TCVNCommsMemoryStream& frame = request.ReadStream();
  const int32_t code = frame.Code();
  // The application's event runs without the session's lock, so that it may
  // use the session (a debugger steps from its notice).
  auto unlocked = [this](const std::function<void()>& event) {
    const std::thread::id owner = FRequestThread.exchange(std::thread::id());
    Unlock();
    const TCVNFinally relock([this, owner] {
      Lock(LockWaitTimeout());
      FRequestThread = owner;
    });
    event();
  };
  std::unique_ptr<TCVNCommsRequest> answer = FCommsManager->GetNewRequest();
  const TCVNFinally pool([this, &answer] {
    if (answer && FCommsManager) FCommsManager->PutRequest(std::move(answer));
  });
  switch (code) {
    case 9000: {
      std::u16string userName = frame.ReadString();
      std::u16string password = frame.ReadString();
      bool continueLogin = frame.ReadBoolean();
      bool handled = false;
      unlocked([&] { handled = DoLogin(userName, password, continueLogin); });
      answer->StartWriting(CVNLoginAnswerCode);
      answer->WriteStream().WriteBoolean(handled);
      answer->WriteStream().WriteString(userName);
      answer->WriteStream().WriteString(password);
      answer->WriteStream().WriteBoolean(continueLogin);
      FCurrentUserName = userName;
      break;
    }
    case 9001: {
      const int32_t percentDone = frame.ReadInteger();
      bool continueWork = true;
      unlocked([&] { continueWork = DoProgress(percentDone); });
      answer->StartWriting(CVNCallbackAnswerCode);
      answer->WriteStream().WriteBoolean(continueWork);
      break;
    }
    case 9002:
    case 9003: {
      const std::u16string message = frame.ReadString();
      unlocked([&] {
        if (code == 9002)
          DoStatusMessage(message);
        else
          DoLogMessage(message);
      });
      answer->StartWriting(CVNCallbackAnswerCode);
      answer->WriteStream().WriteBoolean(true);
      break;
    }
    case 9004: {
      const int32_t lineNumber = frame.ReadInteger();
      const int32_t errorCode = frame.ReadInteger();
      std::unique_ptr<ECVNException> error;
      if (errorCode != 0) {
        std::u16string message = frame.ReadString();
        const int32_t line = frame.ReadInteger();
        const int32_t column = frame.ReadInteger();
        error = std::make_unique<ECVNException>(errorCode, std::move(message), line, column);
      }
      unlocked([&] { DebugNotification(lineNumber, error.get(), false); });
      answer->StartWriting(CVNCallbackAnswerCode);
      answer->WriteStream().WriteBoolean(true);
      break;
    }
    default: {  // 9005
      const bool stopped = frame.ReadBoolean();
      unlocked([&] { DebugCompletion(stopped); });
      answer->StartWriting(CVNCallbackAnswerCode);
      answer->WriteStream().WriteBoolean(true);
      break;
    }
  }
  answer->FinishWriting();
  PostRequest(*answer, {});
  ++FRoundTrips;
}

void TCVNRemoteSessionManager::SendRequest(std::unique_ptr<TCVNCommsRequest>& request, TCVNRequestKind kind,
                                           std::u16string_view traceInfo) {
  // A request sent from a callback's event goes while another waits, whose
  // wait has read every deferred reply already.
  const bool nested = FAwaitingReply;
  FAwaitingReply = true;
  const TCVNFinally awaited([this, nested] { FAwaitingReply = nested; });
  bool retried = false;
  for (;;) {
    bool received = false;
    try {
      if (!nested) PostDeferredAgain();
      PostRequest(*request, traceInfo);
      ++FRoundTrips;
      // The server answers in order: the replies of the requests posted
      // before come first.
      if (!nested) ReadDeferredReplies();
      received = ReceiveReply(request);
    } catch (const ECVNException&) {
      // Only a connection that broke under the request is worth a second
      // try, and only for a request that changes nothing: one that changes
      // data may have run before its reply was lost, so the caller gets the
      // 1101 and decides.
      if (retried || Connected() || kind == rkChangesData) throw;
      retried = true;
      Reconnect();
      continue;
    }
    if (!received) ConnectionLost(CVNTimedOutText, false);
    if (!nested) ReportDeferredFailures();
    return;
  }
}

void TCVNRemoteSessionManager::PostDeferred(std::unique_ptr<TCVNCommsRequest>& request,
                                            std::u16string_view traceInfo) {
  if (FAwaitingReply) {
    // Posted now, its reply would come in the middle of the waiting
    // request's exchange.
    SendRequest(request, rkIdempotent, traceInfo);
    CheckReply(*request);
    FCommsManager->PutRequest(std::move(request));
    return;
  }
  // Those of a broken connection go again first, so that the replies come
  // in the order kept here.
  FDeferred.push_back({std::move(request), std::u16string(traceInfo), 0, false});
  try {
    PostDeferredAgain();
  } catch (const ECVNException&) {
    // The connection broke (and is closed): they go after the next reconnect.
    if (Connected()) throw;
  }
}

void TCVNRemoteSessionManager::PostDeferredAgain() {
  for (auto it = FDeferred.begin(); it != FDeferred.end(); ++it) {
    if (it->Connection == FConnection) continue;
    it->PostedBefore = it->PostedBefore || it->Connection != 0;
    try {
      PostRequest(*it->Request, it->TraceInfo);
    } catch (...) {
      // A frame that a sound connection does not take never goes: it is dropped.
      if (Connected()) {
        FCommsManager->PutRequest(std::move(it->Request));
        FDeferred.erase(it);
      }
      throw;
    }
    it->Connection = FConnection;
  }
}

void TCVNRemoteSessionManager::ReadDeferredReplies() {
  while (!FDeferred.empty()) {
    TDeferredRequest& deferred = FDeferred.front();
    // Not posted over this connection (it goes with a logout or close): no reply comes.
    if (deferred.Connection == FConnection) {
      try {
        if (!ReceiveReply(deferred.Request)) ConnectionLost(CVNTimedOutText, false);
      } catch (...) {
        // A broken connection posts it again after the reconnect; a frame that
        // could not be read was its reply.
        if (Connected()) {
          FCommsManager->PutRequest(std::move(deferred.Request));
          FDeferred.pop_front();
        }
        throw;
      }
      try {
        CheckReply(*deferred.Request);
      } catch (const ECVNException& error) {
        // A free that had run before the connection broke finds nothing the second time.
        if (!deferred.PostedBefore || error.ErrorCode() != CVN_ERROR_INVALID_REQUEST)
          FDeferredFailures.push_back(error.ErrorMsg());
      }
    }
    FCommsManager->PutRequest(std::move(deferred.Request));
    FDeferred.pop_front();
  }
}

void TCVNRemoteSessionManager::ReportDeferredFailures() {
  // Taken first: a handler that raises leaves none to report twice.
  std::vector<std::u16string> failures = std::move(FDeferredFailures);
  FDeferredFailures.clear();
  for (const std::u16string& failure : failures) LogMessage(failure);
}

void TCVNRemoteSessionManager::CheckReply(TCVNCommsRequest& request) {
  TCVNCommsMemoryStream& reply = request.ReadStream();
  const int32_t code = reply.Code();
  if (code == 0) return;
  if (code == CVN_ERROR_LOGIN && FEncrypted)
    throw ECVNException(TCVNErrorTemplate::LoginFailed, {FormatError(TCVNErrorTemplate::ReasonBadLogin, {})});
  std::u16string message = reply.ReadString();
  int32_t line = 0;
  int32_t column = 0;
  if (FServerEngineVersion >= kErrorPositionFrom || FServerEngineVersion == 0) {
    line = reply.ReadInteger();
    column = reply.ReadInteger();
  }
  throw ECVNException(code, std::move(message), line, column);
}

// ---- Login, logout and pings ------------------------------------------------------------------

void TCVNRemoteSessionManager::Login(std::u16string_view userName, std::u16string_view password) {
  Lock(LockWaitTimeout());
  const TCVNFinally unlock([this] { Unlock(); });
  EnsureConnected();
  std::unique_ptr<TCVNCommsRequest> request = FCommsManager->GetNewRequest();
  const TCVNFinally pool([this, &request] {
    if (request && FCommsManager) FCommsManager->PutRequest(std::move(request));
  });
  FCurrentUserName = userName;
  request->StartWriting(fcLoginToSession);
  request->WriteStream().WriteString(userName);
  request->WriteStream().WriteString(password);
  request->FinishWriting();
  SendRequest(request, rkIdempotent, userName);
  CheckReply(*request);
  FLoggedIn = true;
  if (FPing) StartPingTimer();
}

void TCVNRemoteSessionManager::Logout() {
  if (!LoggedIn()) return;
  StopPingTimer();
  try {
    Lock(LockWaitTimeout());
    const TCVNFinally unlock([this] { Unlock(); });
    try {
      // The server answers what went before the logout first.
      if (Connected()) ReadDeferredReplies();
      ReportDeferredFailures();
    } catch (...) {
    }
    for (int32_t attempt = 0; attempt < 2; ++attempt) {
      try {
        EnsureConnected();
        std::unique_ptr<TCVNCommsRequest> request = FCommsManager->GetNewRequest();
        const TCVNFinally pool([this, &request] {
          if (request && FCommsManager) FCommsManager->PutRequest(std::move(request));
        });
        request->StartWriting(fcLogoutFromSession);
        request->FinishWriting();
        PostRequest(*request, {});
        break;
      } catch (const ECVNException&) {
        Disconnect();
      }
    }
  } catch (...) {
  }
  FLoggedIn = false;
  Disconnect();
}

void TCVNRemoteSessionManager::StartPingTimer() {
  if (!FPingTimer) return;
  FPingTimer->SetEnabled(false);
  FPingTimer->SetOnTimer([this](TCVNBaseObject*) { PingTick(); });
  FPingTimer->SetInterval(FPingIntervalMs);
  FPingTimer->SetEnabled(FPingIntervalMs > 0);
}

void TCVNRemoteSessionManager::StopPingTimer() {
  if (FPingTimer) FPingTimer->SetEnabled(false);
}

void TCVNRemoteSessionManager::PingTick() {
  try {
    if (!TryLock(1)) return;
    const TCVNFinally unlock([this] { Unlock(); });
    FPinging = true;
    const TCVNFinally pinged([this] { FPinging = false; });
    EnsureConnected();
    std::unique_ptr<TCVNCommsRequest> request = FCommsManager->GetNewRequest();
    const TCVNFinally pool([this, &request] {
      if (request && FCommsManager) FCommsManager->PutRequest(std::move(request));
    });
    request->StartWriting(fcPingServer);
    request->FinishWriting();
    PostRequest(*request, {});
    ++FPingCount;
  } catch (...) {
  }
}

// ---- Databases, stores and server facts -------------------------------------------------------

int32_t TCVNRemoteSessionManager::OpenOnServer(int32_t code, std::u16string_view name, int32_t lockType) {
  TCVNRemoteRequest request(*this, code, rkIdempotent);
  request.Body().WriteString(name);
  request.Body().WriteByte(uint8_t(lockType));
  return request.Send(name).ReadInteger();
}

void TCVNRemoteSessionManager::CloseOnServer(int32_t code, int32_t serverHandle) {
  // The proxy goes whatever the server answers: a lost connection or a
  // handle the server already dropped leaves nothing to free.
  try {
    TCVNRemoteRequest request(*this, code, rkIdempotent);
    request.Body().WriteInteger(serverHandle);
    request.Send();
  } catch (...) {
  }
}

TCVNDatabaseManager* TCVNRemoteSessionManager::OpenDatabase(std::u16string_view databaseName,
                                                            int32_t databaseLockType) {
  const int32_t handle = OpenOnServer(fcOpenDatabase, databaseName, databaseLockType);
  auto database = std::make_unique<TCVNRemoteDatabaseManager>(*this, handle);
  DatabaseManagers().AddObject(database.get(), false);
  TCVNRemoteDatabaseManager* result = database.release();
  result->Open(databaseLockType);
  return result;
}

void TCVNRemoteSessionManager::CloseDatabase(TCVNDatabaseManager*& databaseManager) {
  if (databaseManager == nullptr) return;
  auto* remote = static_cast<TCVNRemoteDatabaseManager*>(databaseManager);
  databaseManager = nullptr;
  remote->Close(false);
  CloseOnServer(fcCloseDatabase, remote->ServerHandle());
  DatabaseManagers().RemoveObject(remote, false);
  delete remote;
}

TCVNStoreManager* TCVNRemoteSessionManager::OpenStore(std::u16string_view storeName, int32_t storeLockType,
                                                      bool /*localOnly*/) {
  const int32_t handle = OpenOnServer(fcOpenStore, storeName, storeLockType);
  auto store = std::make_unique<TCVNRemoteStoreManager>(*this, handle);
  StoreManagers().AddObject(store.get(), false);
  TCVNRemoteStoreManager* result = store.release();
  result->Open(storeLockType);
  return result;
}

void TCVNRemoteSessionManager::CloseStore(TCVNStoreManager*& storeManager) {
  if (storeManager == nullptr) return;
  auto* remote = static_cast<TCVNRemoteStoreManager*>(storeManager);
  storeManager = nullptr;
  remote->Close(false);
  CloseOnServer(fcCloseStore, remote->ServerHandle());
  StoreManagers().RemoveObject(remote, false);
  delete remote;
}

void TCVNRemoteSessionManager::FreeCachedStatementManagers(std::u16string_view databaseName) {
  TCVNRemoteRequest request(*this, fcFreeCachedStatements, rkIdempotent);
  request.Body().WriteString(databaseName);
  request.Send(databaseName);
}

void TCVNRemoteSessionManager::FreeCachedProcedureManagers(std::u16string_view databaseName) {
  TCVNRemoteRequest request(*this, fcFreeCachedProcedures, rkIdempotent);
  request.Body().WriteString(databaseName);
  request.Send(databaseName);
}

void TCVNRemoteSessionManager::RowLockSettingsChanged() {
  if (!Connected()) return;
  TCVNRemoteRequest request(*this, fcSetSessionRowLockingParameters, rkIdempotent);
  request.Body().WriteByte(uint8_t(RowLockProtocol()));
  request.Body().WriteInteger(RowLockRetries());
  request.Body().WriteInteger(RowLockWait());
  request.Body().WriteBoolean(DetectRowChanges());
  request.Send();
}

std::u16string TCVNRemoteSessionManager::GetRemoteServerName() {
  TCVNRemoteRequest request(*this, fcGetServerName, rkIdempotent);
  return request.Send().ReadString();
}

std::u16string TCVNRemoteSessionManager::GetRemoteServerDescription() {
  TCVNRemoteRequest request(*this, fcGetServerDescription, rkIdempotent);
  return request.Send().ReadString();
}

double TCVNRemoteSessionManager::GetRemoteDateTime() {
  TCVNRemoteRequest request(*this, fcGetServerDateTime, rkIdempotent);
  return request.Send().ReadDouble();
}

double TCVNRemoteSessionManager::GetRemoteUTCDateTime() {
  TCVNRemoteRequest request(*this, fcGetServerUTCDateTime, rkIdempotent);
  return request.Send().ReadDouble();
}

// ---- One request ------------------------------------------------------------------------------

TCVNRemoteRequest::TCVNRemoteRequest(TCVNRemoteSessionManager& session, int32_t code, TCVNRequestKind kind)
    : FSession(session), FKind(kind) {
  // A request of this thread holds the lock already (a proxy freed while
  // that request reads its reply): this one goes under the same lock,
  // which it would otherwise wait for in vain.
  if (session.FRequestThread.load() != std::this_thread::get_id()) {
    session.Lock(session.LockWaitTimeout());
    session.FRequestThread = std::this_thread::get_id();
    FLocked = true;
  }
  try {
    session.EnsureConnected();
    FRequest = session.CommsManager()->GetNewRequest();
    FRequest->StartWriting(code);
  } catch (...) {
    if (FRequest && session.CommsManager()) session.CommsManager()->PutRequest(std::move(FRequest));
    Unlock();
    throw;
  }
}

TCVNRemoteRequest::~TCVNRemoteRequest() {
  if (FRequest && FSession.CommsManager()) FSession.CommsManager()->PutRequest(std::move(FRequest));
  Unlock();
}

void TCVNRemoteRequest::Unlock() noexcept {
  if (!FLocked) return;
  FLocked = false;
  FSession.FRequestThread = std::thread::id();
  FSession.Unlock();
}

TCVNCommsMemoryStream& TCVNRemoteRequest::Send(std::u16string_view traceInfo) {
  FRequest->FinishWriting();
  FSession.SendRequest(FRequest, FKind, traceInfo);
  FSession.CheckReply(*FRequest);
  return FRequest->ReadStream();
}

void TCVNRemoteRequest::Post(std::u16string_view traceInfo) {
  FRequest->FinishWriting();
  FSession.PostDeferred(FRequest, traceInfo);
}

}  // namespace cvn
