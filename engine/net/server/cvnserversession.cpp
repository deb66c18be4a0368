/*
 * Carries the server's sessions through open, login, connect, logout, disconnect and close, and
 * raises a session event through the engine manager after most of these steps. The client session
 * also holds the link to its connection thread: Connect and Disconnect change it under
 * FThreadLock, which CancelProgress takes as well. Each step that changes what other threads may
 * see refreshes a copy under a second mutex, from which Details answers. Events are raised with
 * both mutexes released. The handle lookups near the end let request handlers reach objects kept
 * in the tables of the session's databases.
 */
#include "engine/net/server/cvnserversession.h"

#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/security/cvnusers.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/net/server/cvnservermgr.h"
#include "engine/net/server/cvnserverthread.h"
#include "engine/storage/cursors/cvncursor.h"

namespace cvn {

// ---- Server session -------------------------------------------------------------------------

TCVNServerSessionManager::TCVNServerSessionManager(TCVNSubclassConstruction,
                                                   TCVNServerEngineManager& engineManagerToUse,
                                                   bool acquireLock, bool createConfigInformation)
    : TCVNMixedSessionManager(TCVNSubclassConstruction{}, engineManagerToUse, acquireLock,
                              createConfigInformation, engineManagerToUse.DatabaseDriver()),
      FServerEngineManager(engineManagerToUse),
      FCreated(engineManagerToUse.CurrentTimeStamp()) {}

void TCVNServerSessionManager::DoSessionEvent(TCVNServerSessionManagerEventType eventType) {
  FServerEngineManager.DoSessionManagerEvent(eventType, *this);
}

// ---- System session -------------------------------------------------------------------------

TCVNServerSystemSessionManager::TCVNServerSystemSessionManager(TCVNServerEngineManager& engineManagerToUse,
                                                               bool acquireLock, bool createConfigInformation)
    : TCVNServerSessionManager(TCVNSubclassConstruction{}, engineManagerToUse, acquireLock,
                               createConfigInformation) {
  // Last step of the constructor: a walk over the session table may call virtual methods, which
  // reach this class's overrides only once its own construction is under way.
  EnterWalks();
}

// Leaves out EnterWalks, because the subclass part of the object does not exist yet; the
// subclass's constructor has to make that call itself.
TCVNServerSystemSessionManager::TCVNServerSystemSessionManager(TCVNSubclassConstruction,
                                                               TCVNServerEngineManager& engineManagerToUse,
                                                               bool acquireLock, bool createConfigInformation)
    : TCVNServerSessionManager(TCVNSubclassConstruction{}, engineManagerToUse, acquireLock,
                               createConfigInformation) {}

// Walks must be left before the members and bases are torn down. For a job session this is the
// second call, after the one in its own destructor, so LeaveWalks has to bear being repeated.
TCVNServerSystemSessionManager::~TCVNServerSystemSessionManager() { LeaveWalks(); }

void TCVNServerSystemSessionManager::LoginSystemUser() {
  TCVNConfigManager& configManager = Configuration().ConfigManager();
  configManager.BeginRead();
  // Ends the read section on every way out, also when the lookup of the user throws.
  const TCVNFinally endRead([&configManager] { configManager.EndRead(); });
  SetCurrentUser(&Config().SystemUser());
}

void TCVNServerSystemSessionManager::LogoutSystemUser() { SetCurrentUser(nullptr); }

void TCVNServerSystemSessionManager::LoginJobUser(std::u16string_view userName) {
  {
    // The inner block ends the configuration's read section before meLogin is raised, so a handler
    // of the event does not run inside it.
    TCVNConfigManager& configManager = Configuration().ConfigManager();
    configManager.BeginRead();
    const TCVNFinally endRead([&configManager] { configManager.EndRead(); });
    // The lookup comes before the assignment: an unknown name throws here, leaving the current
    // user as it was and raising no meLogin.
    SetCurrentUser(static_cast<TCVNUser*>(Config().Users().FindByName(userName, true)));
  }
  DoSessionEvent(meLogin);
}

void TCVNServerSystemSessionManager::LogoutJobUser() {
  // Cleared before the event, so a meLogout handler already finds no current user.
  SetCurrentUser(nullptr);
  DoSessionEvent(meLogout);
}

void TCVNServerSystemSessionManager::SessionNotPresentError(int32_t sessionID) const {
  throw ECVNException(TCVNErrorTemplate::SessionNotFound, {IntToStr16(sessionID)});
}

void TCVNServerSystemSessionManager::DisconnectServerSession(int32_t sessionID) {
  // The engine manager answers false when it has no such client session; that answer becomes the
  // SessionNotFound error.
  if (!ServerEngineManager().DisconnectServerSession(sessionID)) SessionNotPresentError(sessionID);
}

void TCVNServerSystemSessionManager::RemoveServerSession(int32_t sessionID) {
  if (!ServerEngineManager().RemoveServerSession(sessionID)) SessionNotPresentError(sessionID);
}

// ---- Job session ----------------------------------------------------------------------------

TCVNServerJobSessionManager::TCVNServerJobSessionManager(TCVNServerEngineManager& engineManagerToUse,
                                                         bool acquireLock, bool createConfigInformation)
    : TCVNServerSystemSessionManager(TCVNSubclassConstruction{}, engineManagerToUse, acquireLock,
                                     createConfigInformation) {
  EnterWalks();
}

TCVNServerJobSessionManager::~TCVNServerJobSessionManager() { LeaveWalks(); }

void TCVNServerJobSessionManager::Open(std::u16string_view sessionProcessName,
                                       std::u16string_view sessionName,
                                       std::u16string_view sessionDescription) {
  if (Opened()) return;
  // A failing open throws past the event, so meOpen is raised only for a session that did open.
  TCVNServerSystemSessionManager::Open(sessionProcessName, sessionName, sessionDescription);
  DoSessionEvent(meOpen);
}

void TCVNServerJobSessionManager::Close() {
  if (!Opened()) return;
  // Declared before the close so that its destructor runs after it, on success and on failure
  // alike. The early return above keeps a second Close from raising meClose again.
  const TCVNFinally closed([this] { DoSessionEvent(meClose); });
  TCVNServerSystemSessionManager::Close();
}

// ---- Client session -------------------------------------------------------------------------

TCVNServerUserSessionManager::TCVNServerUserSessionManager(TCVNServerEngineManager& engineManagerToUse,
                                                           bool acquireLock, bool createConfigInformation)
    : TCVNServerSessionManager(TCVNSubclassConstruction{}, engineManagerToUse, acquireLock,
                               createConfigInformation),
      FLastConnected(engineManagerToUse.CurrentTimeStamp()) {
  EnterWalks();
}

TCVNServerUserSessionManager::~TCVNServerUserSessionManager() { LeaveWalks(); }

void TCVNServerUserSessionManager::Open(std::u16string_view sessionProcessName,
                                        std::u16string_view sessionName,
                                        std::u16string_view sessionDescription) {
  if (Opened()) return;
  TCVNServerSessionManager::Open(sessionProcessName, sessionName, sessionDescription);
  // The copy is refreshed before the event, so a handler that calls Details sees the new names.
  KeepDetails();
  DoSessionEvent(meOpen);
}

void TCVNServerUserSessionManager::Close() {
  if (!Opened()) return;
  const TCVNFinally closed([this] {
    KeepDetails();
    DoSessionEvent(meClose);
  });
  TCVNServerSessionManager::Close();
}

void TCVNServerUserSessionManager::Login(std::u16string_view userName, std::u16string_view password) {
  // A refused login throws here, and neither the copy nor the event follows.
  TCVNServerSessionManager::Login(userName, password);
  KeepDetails();
  DoSessionEvent(meLogin);
}

void TCVNServerUserSessionManager::Logout() {
  if (!LoggedIn()) return;
  {
    // Refreshes the copy even when the logout throws. The block ends before meLogout, so the event
    // sees the refreshed copy and, unlike meClose, is not raised after a failure.
    const TCVNFinally kept([this] { KeepDetails(); });
    TCVNServerSessionManager::Logout();
  }
  DoSessionEvent(meLogout);
}

void TCVNServerUserSessionManager::KeepDetails() {
  std::lock_guard<std::mutex> guard(FDetailsLock);
  FDetails.Name = Name();
  FDetails.Description = Description();
  FDetails.ProcessName = ProcessName();
  // The login user is asked for only while logged in; otherwise the name is empty, which also
  // wipes the previous user's name after a logout.
  FDetails.UserName = LoggedIn() ? GetLoginUserName() : std::u16string();
  FDetails.Address = FAddress;
  FDetails.Encrypted = FEncrypted;
}

TCVNServerSessionDetails TCVNServerUserSessionManager::Details() const {
  TCVNServerSessionDetails details;
  {
    std::lock_guard<std::mutex> guard(FDetailsLock);
    details = FDetails;
  }
  // These are read live, outside the lock. During a Connect, Connected can therefore already be
  // true while the copied address is still that of the previous connection.
  details.ID = Handle();
  details.Created = Created();
  details.LastConnected = LastConnected();
  details.Connected = Connected();
  return details;
}

void TCVNServerUserSessionManager::Connect(TCVNServerThread& connectThread, int32_t logFunctionCode) {
  TCVNServerThread* previous = FThread.load();
  // Connecting the same thread again changes nothing: no second log entry, no second meConnect.
  if (previous == &connectThread) return;
  {
    std::lock_guard<std::mutex> guard(FThreadLock);
    // The old connection serves the session no more. One that has already
    // let the session go is ending: its thread may not be closed any more.
    if (previous != nullptr && previous->SessionHandle() == Handle()) {
      // The handle is cleared before the connection is shut down: the old thread, woken by the
      // shutdown, then finds handle 0 and leaves the session's debug run and hooks alone (see
      // EndDebugRunOfConnection).
      previous->SetSessionHandle(0);
      previous->CloseConnection();
    }
    connectThread.SetSessionHandle(Handle());
    const TCVNServerClientDetails& client = connectThread.Client();
    // Copied rather than read through the thread, because log events and Details still need these
    // values after the thread has been let go.
    FAddress = client.Address;
    FVersion = client.Version;
    FBuild = client.Build;
    FThreadID = client.ThreadID;
    FEncrypted = client.Encrypted;
    // Set last, so Connected turns true only once the client's details are in place.
    FThread = &connectThread;
  }
  // From here FThreadLock is free. It is not recursive, so a log or event handler that called
  // CancelProgress under it would block on its own thread.
  FLastConnected = ServerEngineManager().CurrentTimeStamp();
  KeepDetails();
  ResumeEvents();
  LogEvent(lcInformation, logFunctionCode, 0, {});
  DoSessionEvent(meConnect);
}

void TCVNServerUserSessionManager::Disconnect() {
  TCVNServerThread* thread = FThread.load();
  if (thread == nullptr) return;
  // Logged while the session is still tied, so the entry carries the encryption state of the
  // connection that is ending; FEncrypted is reset further down.
  LogEvent(lcInformation, fcDisconnectSession, 0, {});
  SuspendEvents();
  {
    std::lock_guard<std::mutex> guard(FThreadLock);
    thread->CloseConnection();
    thread->SetSessionHandle(0);
    FEncrypted = false;
    FThread = nullptr;
  }
  FLastConnected = ServerEngineManager().CurrentTimeStamp();
  KeepDetails();
  DoSessionEvent(meDisconnect);
}

void TCVNServerUserSessionManager::CancelProgress() {
  std::lock_guard<std::mutex> guard(FThreadLock);
  // Only shuts the connection down. FThread stays set, so the session counts as connected until
  // Disconnect runs under the entry lock.
  if (TCVNServerThread* thread = FThread.load()) thread->CloseConnection();
}

void TCVNServerUserSessionManager::InitializeLogEvent(TCVNLogEvent& event) const {
  TCVNServerSessionManager::InitializeLogEvent(event);
  event.ThreadID = FThreadID;
  event.Address = FAddress;
  event.Encrypted = FEncrypted;
  // The base call above comes first, and FunctionCode must be set by now, since it decides whether
  // version and build are added.
  if (event.FunctionCode == fcConnectSession || event.FunctionCode == fcReconnectSession ||
      event.FunctionCode == fcDisconnectSession) {
    event.Version = FVersion;
    event.Build = FBuild;
  }
}

void TCVNServerUserSessionManager::SessionNotPresentError(int32_t sessionID) const {
  throw ECVNException(TCVNErrorTemplate::SessionNotFound, {IntToStr16(sessionID)});
}

void TCVNServerUserSessionManager::CurrentSessionError(int32_t sessionID) const {
  throw ECVNException(TCVNErrorTemplate::SessionCurrent, {IntToStr16(sessionID)});
}

void TCVNServerUserSessionManager::DisconnectServerSession(int32_t sessionID) {
  // Tested first, so a session never asks the engine manager to disconnect itself. From session 7,
  // handle 7 gives SessionCurrent, while a handle 9 the server does not have gives
  // SessionNotFound.
  if (sessionID == Handle()) CurrentSessionError(sessionID);
  if (!ServerEngineManager().DisconnectServerSession(sessionID)) SessionNotPresentError(sessionID);
}

void TCVNServerUserSessionManager::RemoveServerSession(int32_t sessionID) {
  if (sessionID == Handle()) CurrentSessionError(sessionID);
  if (!ServerEngineManager().RemoveServerSession(sessionID)) SessionNotPresentError(sessionID);
}

TCVNDatabaseManager* TCVNServerUserSessionManager::FindDatabaseManager(int32_t handle) {
  // The cast is unchecked: it relies on this table holding nothing but database managers. A null
  // result stays null.
  return static_cast<TCVNDatabaseManager*>(DatabaseManagers().FindObject(handle));
}

TCVNStoreManager* TCVNServerUserSessionManager::FindStoreManager(int32_t handle) {
  return static_cast<TCVNStoreManager*>(StoreManagers().FindObject(handle));
}

namespace {

// The object under handle in the table tableOf picks of one of the
// session's open databases; owner gets that database.
template <typename TObject, typename TTableOf>
TObject* FindDatabaseObject(TCVNHandleObjects& databases, int32_t handle, TCVNDatabaseManager** owner,
                            TTableOf&& tableOf) {
  // Holds the walk's position between the NextObject calls, so it must not be changed inside the
  // loop.
  int32_t databaseHandle = 0;
  TCVNHandleObject* object = nullptr;
  while (databases.NextObject(databaseHandle, object)) {
    auto* database = static_cast<TCVNDatabaseManager*>(object);
    // The first match wins. If handle 12 is in the second database's table, the first lookup gives
    // null, the walk goes on, and owner receives the second database.
    if (TCVNHandleObject* found = tableOf(*database).FindObject(handle)) {
      if (owner != nullptr) *owner = database;
      return static_cast<TObject*>(found);
    }
  }
  // Here owner has not been written, so a caller that reads it after a miss must have set it
  // beforehand.
  return nullptr;
}

}  // namespace

TCVNCursor* TCVNServerUserSessionManager::FindCursor(int32_t handle, TCVNDatabaseManager** owner) {
  // TObject and the table picked by the lambda must belong together, because the helper casts
  // without a check; the same holds for the three lookups below.
  return FindDatabaseObject<TCVNCursor>(
      DatabaseManagers(), handle, owner,
      [](TCVNDatabaseManager& d) -> TCVNHandleObjects& { return d.Cursors(); });
}

TCVNStatementManager* TCVNServerUserSessionManager::FindStatementManager(int32_t handle,
                                                                         TCVNDatabaseManager** owner) {
  return FindDatabaseObject<TCVNStatementManager>(
      DatabaseManagers(), handle, owner,
      [](TCVNDatabaseManager& d) -> TCVNHandleObjects& { return d.StatementManagers(); });
}

TCVNProcedureManager* TCVNServerUserSessionManager::FindProcedureManager(int32_t handle,
                                                                         TCVNDatabaseManager** owner) {
  return FindDatabaseObject<TCVNProcedureManager>(
      DatabaseManagers(), handle, owner,
      [](TCVNDatabaseManager& d) -> TCVNHandleObjects& { return d.ProcedureManagers(); });
}

TCVNScriptManager* TCVNServerUserSessionManager::FindScriptManager(int32_t handle,
                                                                   TCVNDatabaseManager** owner) {
  // HandleFreeScript needs the owner, since a script is freed through its database; the other
  // script handlers pass none and reject a null result as an invalid request.
  return FindDatabaseObject<TCVNScriptManager>(
      DatabaseManagers(), handle, owner,
      [](TCVNDatabaseManager& d) -> TCVNHandleObjects& { return d.ScriptManagers(); });
}

}  // namespace cvn
