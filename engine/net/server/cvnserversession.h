#pragma once
// The sessions the server makes: for itself (the log session and the
// job-scan session, TCVNServerSystemSessionManager), for one run of a job
// (TCVNServerJobSessionManager) and for each client (TCVNServerUserSessionManager).
// All are mixed local sessions of the server engine manager, entered into
// its session table; the client and job sessions report their life (open,
// connect, login, logout, disconnect, close) through the engine's session
// event, on the thread that performs the step.
//
// A client session is tied to its connection thread while connected. When
// the connection ends while the client is logged in, the session stays in
// the table, disconnected (a dead session), until the client reconnects,
// the dead-session sweep removes it or someone removes it by its handle.
//
// Threads: a client session is used by one thread at a time, the one holding
// its entry lock in the session table; Connect and Disconnect are called
// under that lock from whichever thread took it. CancelProgress is the one
// operation called without it: it only shuts the connection down. Connected,
// LastConnected and Details may be read from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/local/session/cvnserversessionsinfo.h"
#include "engine/net/mixed/cvnmixedsession.h"

namespace cvn {

class TCVNServerEngineManager;
class TCVNServerThread;

// What a server session event reports.
enum TCVNServerSessionManagerEventType : int32_t {
  meOpen = 0,
  meConnect = 1,
  meLogin = 2,
  meLogout = 3,
  meDisconnect = 4,
  meClose = 5,
};

// The base of every session the server makes.
class TCVNServerSessionManager : public TCVNMixedSessionManager {
 public:
  TCVNServerEngineManager& ServerEngineManager() const noexcept { return FServerEngineManager; }
  // When the session was made (engine time stamp, milliseconds).
  int64_t Created() const noexcept { return FCreated; }
  // An object the hosting application attaches through the session event;
  // the session never frees it.
  TCVNBaseObject* UserObject() const noexcept { return FUserObject; }
  void SetUserObject(TCVNBaseObject* value) noexcept { FUserObject = value; }

 protected:
  // Enters the server's session table, its entry locked when AcquireLock,
  // out of walks until the subclass's constructor ends.
  TCVNServerSessionManager(TCVNSubclassConstruction, TCVNServerEngineManager& engineManagerToUse,
                           bool acquireLock, bool createConfigInformation);
  // Raises the event through the engine manager.
  void DoSessionEvent(TCVNServerSessionManagerEventType eventType);

 private:
  TCVNServerEngineManager& FServerEngineManager;
  int64_t FCreated = 0;
  TCVNBaseObject* FUserObject = nullptr;
};

// The session under which the server writes its event log and scans its
// jobs, and (as a job session) runs one job.
class TCVNServerSystemSessionManager : public TCVNServerSessionManager {
 public:
  // Enters the server's session table, its entry locked when AcquireLock.
  TCVNServerSystemSessionManager(TCVNServerEngineManager& engineManagerToUse, bool acquireLock,
                                 bool createConfigInformation);
  ~TCVNServerSystemSessionManager() override;

  // The configuration's System user becomes the current user (no password,
  // no event); LogoutSystemUser clears it. Requires: the session is open.
  void LoginSystemUser();
  void LogoutSystemUser();
  // The user of that name becomes the current user, then meLogin; an unknown
  // name raises the configuration's not-found error. LogoutJobUser clears
  // it, then meLogout.
  void LoginJobUser(std::u16string_view userName);
  void LogoutJobUser();

  // The statements DISCONNECT and REMOVE SERVER SESSION: 1107 when the
  // server has no client session of that handle.
  void DisconnectServerSession(int32_t sessionID) override;
  void RemoveServerSession(int32_t sessionID) override;
  // 1107 "The session ID <handle> is no longer present on the server".
  [[noreturn]] virtual void SessionNotPresentError(int32_t sessionID) const;

 protected:
  // A subclass's base: the session stays out of walks.
  TCVNServerSystemSessionManager(TCVNSubclassConstruction, TCVNServerEngineManager& engineManagerToUse,
                                 bool acquireLock, bool createConfigInformation);
  // The server's own sessions keep no cached updates.
  std::unique_ptr<TCVNCachedUpdatesManager> CreateCachedUpdatesManager() override { return nullptr; }
};

// The session of one job run, made, used and freed by its job thread: the
// engine's close leaves it to that thread.
class TCVNServerJobSessionManager : public TCVNServerSystemSessionManager {
 public:
  TCVNServerJobSessionManager(TCVNServerEngineManager& engineManagerToUse, bool acquireLock,
                              bool createConfigInformation);
  ~TCVNServerJobSessionManager() override;

  // Nothing when open; else the local open, then meOpen.
  void Open(std::u16string_view sessionProcessName, std::u16string_view sessionName,
            std::u16string_view sessionDescription) override;
  // Nothing when closed; else the local close, then meClose, raised also
  // when the close fails (the failure travels on).
  void Close() override;
  bool FreedByOwner() const override { return true; }
};

// The session of one client (see the file comment).
class TCVNServerUserSessionManager : public TCVNServerSessionManager {
 public:
  // Entered locked when AcquireLock; LastConnected is now, not connected.
  TCVNServerUserSessionManager(TCVNServerEngineManager& engineManagerToUse, bool acquireLock,
                               bool createConfigInformation);
  ~TCVNServerUserSessionManager() override;

  // When the session was last connected or disconnected (engine time stamp).
  int64_t LastConnected() const noexcept { return FLastConnected.load(); }
  // For the engine's sweep tests: when the session counts as last connected.
  void SetLastConnected(int64_t value) noexcept { FLastConnected = value; }
  // The connection thread while connected, else null.
  TCVNServerThread* Thread() const noexcept { return FThread.load(); }
  bool Connected() const noexcept { return FThread.load() != nullptr; }
  // The client's details as of its last connect.
  const std::u16string& Address() const noexcept { return FAddress; }
  int32_t ThreadID() const noexcept { return FThreadID; }
  int64_t Version() const noexcept { return FVersion; }
  int32_t Build() const noexcept { return FBuild; }
  bool Encrypted() const noexcept { return FEncrypted; }
  // What the ServerSessions table shows of the session, as of its last
  // open, login, logout, connect or disconnect. Any thread.
  TCVNServerSessionDetails Details() const;

  // Nothing when open; else the local open (the configuration), then meOpen.
  void Open(std::u16string_view sessionProcessName, std::u16string_view sessionName,
            std::u16string_view sessionDescription) override;
  // As the job session's.
  void Close() override;
  // The local login (501 on failure), then meLogin.
  void Login(std::u16string_view userName, std::u16string_view password) override;
  // When logged in: the local logout, then meLogout.
  void Logout() override;

  // Ties the session to the thread's connection (nothing when tied to this
  // very thread): the thread's session handle and client details, now as
  // LastConnected, the session's callbacks resumed, the connect logged
  // under LogFunctionCode ("Connect Session", or "Reconnect Session" for a
  // client taking its session back), meConnect. A connection the session was
  // still tied to is shut down and forgets the session, so that its thread
  // serves it no more; one that has already let the session go (it is
  // ending, and disconnects it only while still tied) is left alone.
  // Requires: the caller holds the session's entry lock.
  void Connect(TCVNServerThread& connectThread, int32_t logFunctionCode = fcConnectSession);
  // Nothing when not connected. Else "Disconnect Session" logged, the
  // callbacks suspended (none reaches a client while disconnected), the
  // connection closed, now as LastConnected, the thread's session handle
  // cleared, not encrypted, meDisconnect.
  // Requires: the caller holds the session's entry lock.
  void Disconnect();
  // Shuts the connection down when connected: the connection thread sees
  // it at its next callback, send or receive. Any thread, without the lock.
  void CancelProgress() override;

  int32_t GetThreadID() const override { return FThreadID; }
  bool InSessionManagerLoop() const override { return true; }
  // The local fields, then the client's thread ID, address and encryption,
  // and for Connect, Reconnect and Disconnect Session its version and build.
  void InitializeLogEvent(TCVNLogEvent& event) const override;
  // 1108 for the session's own handle, else as the system session (1107).
  void DisconnectServerSession(int32_t sessionID) override;
  void RemoveServerSession(int32_t sessionID) override;
  [[noreturn]] virtual void SessionNotPresentError(int32_t sessionID) const;
  [[noreturn]] virtual void CurrentSessionError(int32_t sessionID) const;

  // The session's objects by the handles requests carry; null when none.
  // Cursors and prepared managers live in their databases' tables, looked
  // up in the open databases (owner, when given, gets the database).
  using TCVNLocalSessionManager::FindDatabaseManager;
  TCVNDatabaseManager* FindDatabaseManager(int32_t handle);
  TCVNStoreManager* FindStoreManager(int32_t handle);
  TCVNCursor* FindCursor(int32_t handle, TCVNDatabaseManager** owner = nullptr);
  TCVNStatementManager* FindStatementManager(int32_t handle, TCVNDatabaseManager** owner = nullptr);
  TCVNProcedureManager* FindProcedureManager(int32_t handle, TCVNDatabaseManager** owner = nullptr);
  TCVNScriptManager* FindScriptManager(int32_t handle, TCVNDatabaseManager** owner = nullptr);

 protected:
  std::unique_ptr<TCVNCachedUpdatesManager> CreateCachedUpdatesManager() override { return nullptr; }

 private:
  // Copies the names, the login user, the address and the encryption for
  // Details. Requires: the caller holds the session's entry lock.
  void KeepDetails();

  std::atomic<int64_t> FLastConnected{0};
  // Written under the entry lock and FThreadLock, read under FThreadLock by
  // CancelProgress (so that the thread is not let go meanwhile), and
  // atomically by Connected.
  std::atomic<TCVNServerThread*> FThread{nullptr};
  mutable std::mutex FThreadLock;
  std::u16string FAddress;
  int32_t FThreadID = 0;
  int64_t FVersion = 0;
  int32_t FBuild = 0;
  bool FEncrypted = false;
  // Details' copy of the fields other threads may not read in place.
  mutable std::mutex FDetailsLock;
  TCVNServerSessionDetails FDetails;  // guarded by FDetailsLock
};

}  // namespace cvn
