/*
 * Serves a client connection on a thread: each request is received, dispatched by its code, and
 * answered in the same request object. Serve runs Setup, then loops over ProcessReceive, which
 * goes through HandleReceive and a handler to SendReply, and ends with Reset. A connection must
 * first connect or reconnect to a session and then be logged in before the ordinary handlers
 * accept its requests. While a handler works, the session's hooks can send the client a callback
 * and wait for the answer, and requests arriving meanwhile go through HandleReceive again, nested
 * under the outer one.
 */
#include "engine/net/server/cvnserverthread.h"

#include <chrono>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/net/server/cvnrequestreader.h"
#include "engine/net/server/cvnservermgr.h"

namespace cvn {

namespace {

// Client versions (currency) from which these fields travel.
constexpr int64_t kErrorPositionFrom = 10900;
// Bounds the field in both directions: the connect reply writes the ID and the reconnect request
// reads it back.
constexpr int64_t kUniqueIDFrom = 21600;

// The server's own version, build and type, as the handshake reply tells them.
constexpr int64_t kServerVersion = 23100;
constexpr int32_t kServerBuild = 12;
constexpr std::u16string_view kServerType = u"CVNVCLCS";

// The client's answers to a callback.
constexpr int32_t kLoginAnswer = 9998;
// Either answer code ends the wait in CallbackReceive; a frame with another code is handled there
// as a nested request.
constexpr int32_t kCallbackAnswer = 9999;
// Callback passes these to StartWriting, where a reply passes 0 or an error code.
constexpr int32_t kLoginCallback = 9000;
constexpr int32_t kProgressCallback = 9001;
constexpr int32_t kStatusCallback = 9002;
constexpr int32_t kLogCallback = 9003;
constexpr int32_t kDebugNotificationCallback = 9004;
constexpr int32_t kDebugCompletionCallback = 9005;

// A login name or password longer than this is refused before it is read.
constexpr int32_t kMaxLoginText = 40;

// Uses the steady clock, so a change of the system time does not distort the result. The 32-bit
// value wraps after about 49.7 days.
uint32_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return uint32_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count());
}

}  // namespace

// ---- Comms manager ---------------------------------------------------------------------------

void TCVNServerCommsManager::DoTimeout(bool& stayConnected) {
  // FThread is attached by Setup and cleared by Reset. Without a thread there is nobody to ask, so
  // a timeout ends the connection.
  if (FThread != nullptr)
    FThread->DoTimeout(stayConnected);
  else
    stayConnected = false;
}

void TCVNServerCommsManager::DoSendProgress(int64_t numBytes, int32_t percentDone) {
  if (FThread != nullptr) FThread->DoSendProgress(numBytes, percentDone);
}

void TCVNServerCommsManager::DoReceiveProgress(int64_t numBytes, int32_t percentDone) {
  if (FThread != nullptr) FThread->DoReceiveProgress(numBytes, percentDone);
}

void TCVNServerCommsManager::DoError(const std::u16string& msg) {
  // With a thread attached this throws, because the thread's DoError raises ClientConnectionLost.
  // Without one the error is dropped, and the caller carries on.
  if (FThread != nullptr) FThread->DoError(msg);
}

void TCVNServerCommsManager::DoTrace(const TCVNCommsTrace& trace) {
  if (FThread != nullptr) FThread->DoTrace(trace);
}

// ---- Connection thread -----------------------------------------------------------------------

TCVNServerThread::TCVNServerThread(TCVNServerEngineManager& owner,
                                   TCVNServerSocketWrapper* serverSocketWrapper)
    : TCVNServerClientThread(serverSocketWrapper),
      FEngineManager(owner),
      FCommsManager(owner.Settings(), FCompressionManager),
      FServerProcedure(std::make_unique<TCVNServerEngineManagerProcedure>()) {
  FCommsManager.SetTimeoutMs(owner.TimeoutMs());
  FCommsManager.SetAdaptiveCompression(true);
}

// The thread must be stopped and joined here and not in the base class, because this class's
// members, which the running thread uses, are destroyed before the base destructor starts.
TCVNServerThread::~TCVNServerThread() {
  if (Started() && !Finished()) {
    Terminate();
    WaitFor();
  }
}

void TCVNServerThread::Terminate() {
  // A thread in WaitForDebugger sleeps without a time limit, so it needs the signal to wake up and
  // leave.
  FDebugEvent.Signal();
  TCVNServerClientThread::Terminate();
}

void TCVNServerThread::CloseConnection() {
  // Called from another thread, this only shuts the connection down. The socket and the comms
  // manager are closed by the serving thread itself, when Serve gets to its own CloseConnection.
  if (!IsCurrentThread()) {
    ShutdownConnection();
    return;
  }
  if (TCVNServerClientSocketWrapper* socket = ClientSocketWrapper();
      socket != nullptr && socket->Connected()) {
    try {
      socket->Close();
    } catch (...) {
      // The connection is gone either way.
    }
  }
  FCommsManager.Close();
}

// A timeout is final: the receive comes back with stayConnected false, and both Serve and
// CallbackReceive then give the connection up.
void TCVNServerThread::DoTimeout(bool& stayConnected) { stayConnected = false; }

void TCVNServerThread::DoError(const std::u16string& msg) {
  // Turns a transport error into an exception, which unwinds to Serve and ends the loop, or to the
  // catch-all of a callback, which closes the connection.
  throw ECVNException(TCVNErrorTemplate::ClientConnectionLost, {msg});
}

void TCVNServerThread::DoTrace(const TCVNCommsTrace& trace) { FEngineManager.DoTraceEvent(FClient, trace); }

// Puts the connection into its pre-login state. The thread is attached before Open, so that events
// raised while opening already reach it.
void TCVNServerThread::Setup() {
  FCommsManager.SetThread(*this);
  FCommsManager.SetInitializingConnection(true);
  FCommsManager.SetEncrypted(false);
  FCommsManager.SetMaxBodySize(FEngineManager.PreLoginBodyLimit());
  // The inflated size is capped as well as the body size, because a small compressed body can
  // unpack into a large one. RaiseFrameLimits lifts both caps after login.
  FCommsManager.SetMaxInflatedSize(FEngineManager.PreLoginBodyLimit());
  FCommsManager.Open(*ClientSocketWrapper());
  FSessionHandle = 0;
  FCloseAfterSend = false;
  FSessionFreed = false;
  FClientRequestCode = 0;
  FClient = TCVNServerClientDetails();
  try {
    // This address is the one CheckAddress tests later. Connect and reconnect requests do not
    // carry one, so their handlers copy it into the new client details.
    FClient.Address = ClientSocketWrapper()->RemoteAddress();
  } catch (const ECVNException&) {
    // A peer already gone has no address; its first receive ends it.
  }
}

// Ends the debug run first, then detaches the session, then closes the transport. The thread is
// cleared before the final Close, so an error raised in closing no longer throws through DoError.
void TCVNServerThread::Reset() {
  FCommsManager.SetInitializingConnection(false);
  FCloseAfterSend = false;
  EndDebugRunOfConnection();
  FDebugPaused = false;
  // Takes the handle and leaves 0 in one step, so the session is disconnected at most once even if
  // Reset runs again.
  const int32_t handle = FSessionHandle.exchange(0);
  if (handle != 0) FEngineManager.DisconnectServerSession(handle, this);
  FCommsManager.ClearThread();
  FCommsManager.Close();
}

// Called once a session is logged in, whether by HandleLogin or by taking back a session in
// HandleReconnect.
void TCVNServerThread::RaiseFrameLimits() {
  FCommsManager.SetMaxBodySize(CVNMaxFrameBodySize);
  FCommsManager.SetMaxInflatedSize(FEngineManager.MaxInflatedBodySize());
}

// The work, the closing and the reset each have their own try block: a failure in one does not
// skip the next, and no exception leaves the thread's function.
void TCVNServerThread::Serve() {
  TCVNServerClientSocketWrapper* socket = ClientSocketWrapper();
  if (Terminated() || socket == nullptr || !socket->Connected()) return;
  try {
    Setup();
    // A configured handler replaces the request loop entirely; closing and resetting still happen
    // here when it returns.
    if (const TCVNServerConnectionHandler& handler = FEngineManager.ConnectionHandler(); handler) {
      handler(*this);
    } else {
      while (!Terminated() && socket->Connected() && FCommsManager.Opened()) {
        std::unique_ptr<TCVNCommsRequest> request;
        bool stayConnected = false;
        FCommsManager.Receive(request, stayConnected);
        if (!stayConnected || !request) break;
        ProcessReceive(std::move(request));
      }
    }
  } catch (...) {
    // A transport failure or a malformed frame: the connection ends.
  }
  try {
    CloseConnection();
  } catch (...) {
  }
  try {
    Reset();
  } catch (...) {
  }
}

// ---- Requests --------------------------------------------------------------------------------

void TCVNServerThread::ProcessReceive(std::unique_ptr<TCVNCommsRequest> request) {
  // Hands the request back to the pool however the method ends, also when sending throws. The
  // lambda captures by reference, so the request is moved only at that point.
  const TCVNFinally pool([this, &request] { FCommsManager.PutRequest(std::move(request)); });
  // AddReplyTrace appends, so text left from the previous request would otherwise show up in this
  // one's trace.
  FTraceReplyInfo.clear();
  request->StartReading();
  HandleReceive(*request, false);
  SendReply(*request);
}

void TCVNServerThread::SendReply(TCVNCommsRequest& request) {
  // The state is cmWriting only if a handler started a reply. A successful logout starts none
  // either, so it too leaves here.
  if (request.State() != cmWriting) return;  // a ping: never answered
  TCVNServerClientSocketWrapper* socket = ClientSocketWrapper();
  if (Terminated() || socket == nullptr || !socket->Connected() || !FCommsManager.Opened()) return;
  // A client that sent its next request without waiting for this reply (a
  // free it does not wait for) gets the two replies in one send.
  FCommsManager.Send(request, !FCloseAfterSend);
  if (FEngineManager.Tracing()) FCommsManager.TraceReply(request, FHandlingTime, FTraceReplyInfo);
  // Closing comes after the send, so a client that is turned away still receives the error that
  // says why.
  if (FCloseAfterSend) CloseConnection();
  FCommsManager.SetInitializingConnection(false);
}

void TCVNServerThread::TraceRequest(TCVNCommsRequest& request, std::u16string info) {
  if (FEngineManager.Tracing()) FCommsManager.TraceRequest(request, std::move(info));
}

void TCVNServerThread::AddReplyTrace(std::u16string_view info) {
  if (!FEngineManager.Tracing()) return;
  if (!FTraceReplyInfo.empty()) FTraceReplyInfo += u"\r\n";
  FTraceReplyInfo += info;
}

// The codes that may run while another request is halfway through. The range includes both ends,
// so 364 and 374 are served while 363 and 375 are refused; of the user function codes only the
// first one qualifies.
bool TCVNServerThread::ServedInCallback(int32_t code) noexcept {
  return code == fcGetServerName || code == fcGetServerDescription || code == fcGetServerDateTime ||
         code == fcGetServerUTCDateTime || (code >= 364 && code <= 374) ||
         code == CVN_FIRST_USER_FUNCTION_CODE;
}

// Dispatches one request and turns a handler's exception into an error reply, so a failed request
// does not cost the client its connection. In a callback the session is acquired without its lock,
// because the outer request already holds it.
void TCVNServerThread::HandleReceive(TCVNCommsRequest& request, bool inCallback) {
  const auto start = std::chrono::steady_clock::now();
  const int32_t code = request.ReadStream().Code();
  FClientRequestCode = code;
  try {
    switch (code) {
      case fcConnectSession:
      case fcReconnectSession:
        // During a callback the connection is already bound to a session, so the request is
        // refused but the connection stays open.
        if (inCallback) {
          WriteInvalidRequestReply(request);
        } else if (!(code == fcConnectSession ? HandleConnect(request) : HandleReconnect(request))) {
          // The handler has already written its error reply; SendReply sends it and then closes.
          FCloseAfterSend = true;
        }
        break;
      // Needs no session, so a ping works before the handshake too. With no reply started,
      // SendReply stays silent.
      case fcPingServer:
        TraceRequest(request, {});
        break;
      default: {
        TCVNServerUserSessionManager* session =
            FEngineManager.AcquireServerSession(FSessionHandle, !inCallback);
        if (session == nullptr) {
          WriteInvalidRequestReply(request);
          break;
        }
        FSessionFreed = false;
        // Declared before the checks that follow, so each early break below also releases the
        // lock.
        const TCVNFinally unlock([this, session, inCallback] {
          // A session the request freed (logout) took its lock with it.
          if (!inCallback && !FSessionFreed) session->Unlock();
        });
        // A reconnect may have taken the session over meanwhile: this
        // connection serves it no more.
        if (session->Thread() != this) {
          WriteInvalidRequestReply(request);
          break;
        }
        // Handled before the login check, which would otherwise refuse the very request that logs
        // in.
        if (code == fcLoginToSession || code == fcLogoutFromSession) {
          if (inCallback)
            WriteInvalidRequestReply(request);
          else if (code == fcLoginToSession)
            HandleLogin(request, *session);
          else
            HandleLogout(request, *session);
          break;
        }
        const THandler handler = HandlerOf(code);
        // An unknown code, a session not logged in and a request not allowed inside a callback all
        // get the same answer, so the client cannot tell them apart.
        if (handler == nullptr || !session->LoggedIn() || (inCallback && !ServedInCallback(code))) {
          WriteInvalidRequestReply(request);
          break;
        }
        (this->*handler)(request, *session);
        break;
      }
    }
  } catch (const std::exception& error) {
    WriteErrorReply(request, error);
  } catch (...) {
    WriteErrorReply(request, ECVNException(TCVNErrorTemplate::Foreign, {u"Unknown error"}));
  }
  // Covers the handling but not the send. A nested request overwrites the value, but the outer one
  // sets its own when it finishes, before its reply is traced.
  FHandlingTime = MillisecondsSince(start);
}

void TCVNServerThread::WriteInvalidRequestReply(TCVNCommsRequest& request) {
  WriteErrorReply(request, ECVNException(TCVNErrorTemplate::InvalidRequest, {}));
}

// The error code goes into StartWriting where a successful reply has 0; the body has the message
// and, from version 10900, line and column. An exception foreign to the engine gets
// CVN_ERROR_FOREIGN and position 0, 0.
void TCVNServerThread::WriteErrorReply(TCVNCommsRequest& request, const std::exception& error) {
  const auto* engineError = dynamic_cast<const ECVNException*>(&error);
  const std::u16string message = engineError != nullptr ? engineError->ErrorMsg() : Utf8ToUtf16(error.what());
  request.StartWriting(engineError != nullptr ? engineError->ErrorCode() : CVN_ERROR_FOREIGN);
  TCVNCommsMemoryStream& reply = request.WriteStream();
  reply.WriteString(message);
  if (FClient.Version >= kErrorPositionFrom) {
    reply.WriteInteger(engineError != nullptr ? engineError->ErrorLine() : 0);
    reply.WriteInteger(engineError != nullptr ? engineError->ErrorColumn() : 0);
  }
  request.FinishWriting();
  if (FEngineManager.Tracing()) {
    // Trace text gathered before the failure is kept, with a blank line between it and the
    // message.
    if (!FTraceReplyInfo.empty()) FTraceReplyInfo += u"\r\n\r\n";
    FTraceReplyInfo += u"Message: " + message;
  }
}

void TCVNServerThread::WriteEmptyReply(TCVNCommsRequest& request) {
  request.StartWriting(0);
  request.FinishWriting();
}

// ---- Handshake, reconnect, login and logout ----------------------------------------------------

bool TCVNServerThread::HandleConnect(TCVNCommsRequest& request) {
  try {
    TCVNRequestReader reader(request.ReadStream());
    // The details are collected in a local and moved into FClient only after the session check, so
    // a request cut short, or a second connect, leaves the current details untouched.
    TCVNServerClientDetails client;
    client.Version = reader.ReadCurrency();
    client.Build = reader.ReadInteger();
    client.Type = reader.ReadString();
    client.Encrypted = reader.ReadBoolean();
    client.ProcessName = reader.ReadString();
    client.Name = reader.ReadString();
    client.Description = reader.ReadString();
    client.ThreadID = reader.ReadInteger();
    // Returns true although the request is refused: the result says whether the connection may
    // stay open, not whether the connect succeeded.
    if (FSessionHandle != 0) {
      // One session per connection: the first one stays as it is.
      WriteInvalidRequestReply(request);
      return true;
    }
    client.Address = FClient.Address;
    FClient = std::move(client);
    TraceRequest(request, u"Name: " + FClient.Name);
    // Set before the checks, so that a refusal already goes out in the mode the client announced.
    FCommsManager.SetEncrypted(FClient.Encrypted);
    if (FEngineManager.EncryptedOnly() && !FClient.Encrypted) {
      const ECVNException error(TCVNErrorTemplate::EncryptionRequired, {});
      FEngineManager.LogServerEvent(lcError, fcConnectSession, error.ErrorMsg(), error.ErrorCode());
      WriteErrorReply(request, error);
      return false;
    }
    if (!FEngineManager.CheckAddress(FClient.Address)) {
      const ECVNException error(TCVNErrorTemplate::AddressBlocked, {FClient.Address});
      FEngineManager.LogServerEvent(lcError, fcConnectSession, error.ErrorMsg(), error.ErrorCode());
      WriteErrorReply(request, error);
      return false;
    }
    TCVNServerUserSessionManager& session = FEngineManager.ConnectServerSession(request, *this);
    // The session comes back locked, and stays locked until the reply holding its handle and
    // unique ID is complete.
    const TCVNFinally unlock([&session] { session.Unlock(); });
    FClient.UniqueID = session.UniqueID();
    AddReplyTrace(u"Handle: " + IntToStr16(session.Handle()));
    request.StartWriting(0);
    TCVNCommsMemoryStream& reply = request.WriteStream();
    reply.WriteCurrency(kServerVersion);
    reply.WriteInteger(kServerBuild);
    reply.WriteString(kServerType);
    reply.WriteInteger(session.Handle());
    if (FClient.Version >= kUniqueIDFrom) reply.WriteString(session.UniqueID());
    request.FinishWriting();
    return true;
  } catch (const std::exception& error) {
    FEngineManager.HandleServerException(error, fcConnectSession);
    WriteErrorReply(request, error);
    return false;
  }
}

// The fields are those of a connect without the description, followed by the handle of the lost
// session and, from version 21600, its unique ID. As with HandleConnect, false means the
// connection closes after the reply.
bool TCVNServerThread::HandleReconnect(TCVNCommsRequest& request) {
  try {
    TCVNRequestReader reader(request.ReadStream());
    TCVNServerClientDetails client;
    client.Version = reader.ReadCurrency();
    client.Build = reader.ReadInteger();
    client.Type = reader.ReadString();
    client.Encrypted = reader.ReadBoolean();
    client.ProcessName = reader.ReadString();
    client.Name = reader.ReadString();
    client.ThreadID = reader.ReadInteger();
    const int32_t handle = reader.ReadInteger();
    if (client.Version >= kUniqueIDFrom) client.UniqueID = reader.ReadString();
    if (FSessionHandle != 0) {
      WriteInvalidRequestReply(request);
      return true;
    }
    client.Address = FClient.Address;
    FClient = std::move(client);
    TraceRequest(request, u"Handle: " + IntToStr16(handle));
    FCommsManager.SetEncrypted(FClient.Encrypted);
    if (FEngineManager.EncryptedOnly() && !FClient.Encrypted) {
      const ECVNException error(TCVNErrorTemplate::EncryptionRequired, {});
      FEngineManager.LogServerEvent(lcError, fcReconnectSession, error.ErrorMsg(), error.ErrorCode());
      WriteErrorReply(request, error);
      return false;
    }
    if (!FEngineManager.CheckAddress(FClient.Address)) {
      const ECVNException error(TCVNErrorTemplate::AddressBlocked, {FClient.Address});
      FEngineManager.LogServerEvent(lcError, fcReconnectSession, error.ErrorMsg(), error.ErrorCode());
      WriteErrorReply(request, error);
      return false;
    }
    // A client that gives no process name or a thread ID of 0 is not even tried: it falls through
    // to the session-not-found answer.
    if (!FClient.ProcessName.empty() && FClient.ThreadID != 0 &&
        FEngineManager.ReconnectServerSession(*this, handle)) {
      // A session taken back has logged in: its frames are no longer capped.
      if (TCVNServerUserSessionManager* session = FEngineManager.AcquireServerSession(handle, false);
          session != nullptr && session->Thread() == this)
        RaiseFrameLimits();
      WriteEmptyReply(request);
      return true;
    }
    // The log entry gets the client and process names as well; the reply tells the client only the
    // session ID.
    const std::u16string handleText = IntToStr16(handle);
    FEngineManager.LogServerEvent(
        lcError, fcReconnectSession,
        FormatStr(u"The session ID %s is no longer present on the server (Session Data: %s/%s)",
                  {handleText, FClient.Name, FClient.ProcessName}),
        CVN_ERROR_SESSION_NOT_FOUND);
    WriteErrorReply(request, ECVNException(TCVNErrorTemplate::SessionNotFound, {handleText}));
    return false;
  } catch (const std::exception& error) {
    FEngineManager.HandleServerException(error, fcReconnectSession);
    WriteErrorReply(request, error);
    return false;
  }
}

void TCVNServerThread::HandleLogin(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  // The lengths are checked before anything is read: a name or password
  // the configuration could not hold is no login.
  std::u16string userName;
  std::u16string password;
  // The length is peeked at before the string is read. Negative lengths and those above 40 are
  // refused, so 40 passes and 41 does not; after a bad name the password is not looked at.
  int32_t length = reader.PeekStringLength();
  bool allowLogin = length >= 0 && length <= kMaxLoginText;
  if (allowLogin) {
    userName = reader.ReadString();
    length = reader.PeekStringLength();
    allowLogin = length >= 0 && length <= kMaxLoginText;
    if (allowLogin) password = reader.ReadString();
  }
  // The password is never traced.
  TraceRequest(request, u"User: " + userName);
  // The event gets allowLogin by reference and can turn the login down. It is skipped when a
  // length was already refused.
  if (allowLogin)
    FEngineManager.DoSessionManagerLoginEvent(userName, password, FClient.ProcessName, FClient.ThreadID,
                                              FClient.Version, FClient.Build, allowLogin);
  if (!allowLogin) {
    // The error is raised and caught here just to log it under the login code; the rethrow lets
    // HandleReceive write it as the reply.
    try {
      session.RaiseLoginError(u"Login not allowed");
    } catch (const std::exception& error) {
      session.LogException(error, fcLoginToSession);
      throw;
    }
  }
  // During Login the session can use this hook to ask the client for a name and password. It
  // captures this thread, so it is taken off again whether the login succeeds or throws.
  session.SetOnLogin([this](bool& handled, std::u16string& name, std::u16string& secret,
                            bool& continueLogin) { handled = LoginCallback(name, secret, continueLogin); });
  const TCVNFinally removeHook([&session] { session.SetOnLogin(nullptr); });
  session.Login(userName, password);
  // Reached only when Login did not throw, so a failed attempt keeps the small pre-login limits.
  RaiseFrameLimits();
  WriteEmptyReply(request);
}

void TCVNServerThread::HandleLogout(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TraceRequest(request, {});
  // The session goes with its lock; the connection goes with the session.
  FSessionFreed = true;
  FEngineManager.FreeServerSession(session, fcLogoutFromSession);
}

// ---- Callbacks -------------------------------------------------------------------------------

template <typename TWrite, typename TRead>
bool TCVNServerThread::Callback(int32_t code, TWrite&& write, TRead&& read) {
  // Makes one round trip: write fills the outgoing frame, read takes the client's answer. False
  // means there was no usable answer. An exception on the way closes the connection, since the two
  // sides may no longer agree on where the exchange stands.
  if (!FCommsManager.Opened() || Terminated()) return false;
  // The outer request is still in use by its handler, so the callback travels in a request of its
  // own.
  std::unique_ptr<TCVNCommsRequest> request = FCommsManager.GetNewRequest();
  const TCVNFinally pool([this, &request] {
    // CallbackReceive works on this same pointer and can leave it null when the receive fails.
    if (request) FCommsManager.PutRequest(std::move(request));
  });
  try {
    request->StartWriting(code);
    write(request->WriteStream());
    request->FinishWriting();
    FCommsManager.Send(*request);
    TraceRequest(*request, {});
    if (!CallbackReceive(request)) return false;
    TCVNRequestReader reader(request->ReadStream());
    read(reader);
    return true;
  } catch (...) {
    CloseConnection();
    return false;
  }
}

// Keeps receiving until an answer arrives; true means the request holds that answer, ready to
// read. On a failed receive or an exception the connection is closed before false is returned.
bool TCVNServerThread::CallbackReceive(std::unique_ptr<TCVNCommsRequest>& request) {
  try {
    for (;;) {
      TCVNServerClientSocketWrapper* socket = ClientSocketWrapper();
      if (Terminated() || socket == nullptr || !socket->Connected() || !FCommsManager.Opened()) return false;
      bool stayConnected = false;
      FCommsManager.Receive(request, stayConnected);
      if (!stayConnected || !request) {
        CloseConnection();
        return false;
      }
      request->StartReading();
      const int32_t code = request->ReadStream().Code();
      // Both codes are accepted for every callback; which callback was sent is not compared.
      if (code == kLoginAnswer || code == kCallbackAnswer) return true;
      // A request of the client's while it has not answered yet: served
      // under the lock of the request the callback belongs to.
      const int32_t outerCode = FClientRequestCode;
      // The nested request overwrites the code and the trace text, so the outer request's values
      // are set aside and put back once the nested reply is out.
      std::u16string outerInfo = std::move(FTraceReplyInfo);
      FTraceReplyInfo.clear();
      HandleReceive(*request, true);
      SendReply(*request);
      FClientRequestCode = outerCode;
      FTraceReplyInfo = std::move(outerInfo);
    }
  } catch (...) {
    CloseConnection();
    return false;
  }
}

bool TCVNServerThread::LoginCallback(std::u16string& userName, std::u16string& password,
                                     bool& continueLogin) {
  bool handled = false;
  bool readFailed = false;
  const bool answered = Callback(
      kLoginCallback,
      [&](TCVNCommsMemoryStream& stream) {
        stream.WriteString(userName);
        stream.WriteString(password);
        stream.WriteBoolean(continueLogin);
      },
      [&](TCVNRequestReader& reader) {
        try {
          // All four values are read before any is stored, so an answer cut short cannot leave a
          // new name beside the old password.
          const bool answerHandled = reader.ReadBoolean();
          std::u16string answerName = reader.ReadString();
          std::u16string answerPassword = reader.ReadString();
          const bool answerContinue = reader.ReadBoolean();
          handled = answerHandled;
          userName = std::move(answerName);
          password = std::move(answerPassword);
          continueLogin = answerContinue;
        } catch (...) {
          readFailed = true;
          throw;
        }
      });
  // An answer that arrived but could not be read stops the login. If no answer came at all,
  // continueLogin keeps the value the session passed in, and the callback counts as not handled.
  if (readFailed) continueLogin = false;
  return answered && handled;
}

// No answer counts as a wish to stop, so work does not run on for a client that has gone.
bool TCVNServerThread::ProgressCallback(int32_t percentDone) {
  bool continueWork = false;
  const bool answered = Callback(
      kProgressCallback, [&](TCVNCommsMemoryStream& stream) { stream.WriteInteger(percentDone); },
      [&](TCVNRequestReader& reader) { continueWork = reader.ReadBoolean(); });
  return answered && continueWork;
}

// The answer carries nothing that is used, but it is still waited for, so the run does not go on
// until the client has taken the message.
void TCVNServerThread::StatusCallback(const std::u16string& message) {
  Callback(
      kStatusCallback, [&](TCVNCommsMemoryStream& stream) { stream.WriteString(message); },
      [](TCVNRequestReader&) {});
}

void TCVNServerThread::LogCallback(const std::u16string& message) {
  Callback(
      kLogCallback, [&](TCVNCommsMemoryStream& stream) { stream.WriteString(message); },
      [](TCVNRequestReader&) {});
}

void TCVNServerThread::DebugNotificationCallback(int32_t line, const std::exception* error,
                                                 bool releaseWait) {
  // True only while the notification is under way, and only if this pause is meant to release the
  // waiting connection.
  FInDebugPause = releaseWait;
  FDebugMovedInPause = false;
  Callback(
      kDebugNotificationCallback,
      [&](TCVNCommsMemoryStream& stream) {
        stream.WriteInteger(line);
        // Without an error the frame ends after the line and a 0. With one, the error code takes
        // the place of the 0, and the message, line and column follow.
        if (error == nullptr) {
          stream.WriteInteger(0);
          return;
        }
        const auto* engineError = dynamic_cast<const ECVNException*>(error);
        stream.WriteInteger(engineError != nullptr ? engineError->ErrorCode() : CVN_ERROR_FOREIGN);
        stream.WriteString(engineError != nullptr ? engineError->ErrorMsg() : Utf8ToUtf16(error->what()));
        stream.WriteInteger(engineError != nullptr ? engineError->ErrorLine() : 0);
        stream.WriteInteger(engineError != nullptr ? engineError->ErrorColumn() : 0);
      },
      [](TCVNRequestReader&) {});
  FInDebugPause = false;
  // A run the client moved on from inside the notification keeps the
  // connection until it pauses again or ends.
  if (releaseWait && !FDebugMovedInPause) {
    // Set before the signal, so that whoever wakes in WaitForDebugger already finds the run marked
    // as paused.
    FDebugPaused = true;
    FDebugEvent.Signal();
  }
}

void TCVNServerThread::DebugCompletionCallback(bool stopped) {
  Callback(
      kDebugCompletionCallback, [&](TCVNCommsMemoryStream& stream) { stream.WriteBoolean(stopped); },
      [](TCVNRequestReader&) {});
  // Signalled whether or not the client answered: the run is over, and the waiting connection must
  // be let go.
  FDebugEvent.Signal();
}

// Sleeps until a pause, the end of the run or Terminate signals the event. A wait that returns
// without the signal goes round again after checking for termination.
void TCVNServerThread::WaitForDebugger() {
  while (!Terminated() && !FDebugEvent.WaitFor(CVNInfinite)) {
  }
}

bool TCVNServerThread::CheckConnected() {
  TCVNServerClientSocketWrapper* socket = ClientSocketWrapper();
  return socket != nullptr && socket->Connected() && FCommsManager.Opened();
}

// A progress hook is installed in either case. When the client did not ask for progress, it sends
// nothing and just reports whether the connection is still up, so work can stop after the client
// is lost. The other two hooks are cleared when not wanted.
void TCVNServerThread::InstallHooks(TCVNSessionManager& session, bool wantProgress, bool wantStatusMessages,
                                    bool wantLogMessages) {
  if (wantProgress)
    session.SetOnProgress(
        [this](int32_t percentDone, bool& continueWork) { continueWork = ProgressCallback(percentDone); });
  else
    session.SetOnProgress([this](int32_t, bool& continueWork) { continueWork = CheckConnected(); });
  session.SetOnStatusMessage(
      wantStatusMessages
          ? TCVNStatusMessageEvent([this](const std::u16string& message) { StatusCallback(message); })
          : nullptr);
  session.SetOnLogMessage(
      wantLogMessages ? TCVNLogMessageEvent([this](const std::u16string& message) { LogCallback(message); })
                      : nullptr);
}

// The hooks capture this thread, while the session can later be taken over by another connection,
// so none may remain once the request is done.
void TCVNServerThread::RemoveHooks(TCVNSessionManager& session) {
  session.SetOnProgress(nullptr);
  session.SetOnStatusMessage(nullptr);
  session.SetOnLogMessage(nullptr);
}

}  // namespace cvn
