#pragma once
// TCVNEngineInstance: the one engine behind every engine component of the
// process. It owns the engine manager (local, or the server engine manager),
// keeps every engine and server setting between starts, and copies them into
// the engine manager when the engine starts.
//
// Setters follow one rule: an unchanged value does nothing (text compares
// exactly, letter case included, unless a setter says otherwise); any other
// value needs a stopped engine ("Cannot perform this operation when the
// engine has been started", the stored value kept) and is stored, clamped to
// the setting's minimum. File extensions ignore an empty value and get a
// leading "." when they have none.
//
// Threads: start, stop, engine type and settings change on the application's
// main thread; the instance holds no lock for them.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/base/cvntype.h"
#include "engine/net/mixed/cvnmixedsession.h"

namespace cvn {

class TCVNBaseObject;
class TCVNCachedUpdatesManager;
class TCVNCommsTrace;
class TCVNEngineManager;
class TCVNLocalSessionManager;
class TCVNServerEngineManager;
class TCVNServerEngineManagerProcedure;
class TCVNServerProcedure;
class TCVNServerSessionManager;
class TCVNSession;
class TCVNSessionDatabaseDriver;
struct TCVNServerClientDetails;

enum class TCVNEngineType : int32_t { etClient = 0, etServer = 1 };

// What a server session event reports (the server's own numbers).
enum class TCVNServerSessionEventType : int32_t {
  seOpen = 0,
  seConnect = 1,
  seLogin = 2,
  seLogout = 3,
  seDisconnect = 4,
  seClose = 5,
};

// A server session as a session event shows it, filled fresh for each event.
// Times are platform date-times; the connection fields describe a client's
// session (the server's other sessions count as connected, unencrypted, with
// no address and no last connect).
struct TCVNServerSession {
  int32_t ID = 0;
  std::u16string Name;
  std::u16string Description;
  double Created = 0;
  double LastConnected = 0;
  bool Connected = false;
  bool Encrypted = false;
  std::u16string Address;
  std::u16string UserName;
  std::u16string ProcessName;
};

// One traced request or reply of a client's session on the server.
struct TCVNServerTrace {
  int64_t SessionVersion = 0;  // currency: 2.31 is 23100
  int32_t SessionBuild = 0;
  std::u16string SessionType;
  std::u16string SessionAddress;
  std::u16string SessionProcessName;
  std::u16string SessionName;
  std::u16string SessionDescription;
  int32_t SessionThreadID = 0;
  bool SessionEncrypted = false;
  double DateTime = 0;
  uint32_t ElapsedTime = 0;
  int32_t Compression = 0;
  int32_t FunctionCode = 0;
  std::u16string FunctionName;
  int32_t ResultCode = 0;
  uint32_t ResultElapsedTime = 0;
  int32_t Size = 0;
  std::u16string Info;
};

// Log categories as a set: bit 0 information, bit 1 warning, bit 2 error.
inline constexpr uint8_t kAllLogCategories = 7;

class TCVNEngineInstance {
 public:
  using TNotifyEvent = std::function<void()>;
  using TStringList = std::vector<std::u16string>;
  // A client's login to the server: AllowLogin comes in true; the handler may
  // refuse it. ReleaseNumber is the client's version (2.31 is 23100).
  using TServerSessionLoginEvent = std::function<void(
      const std::u16string& userName, const std::u16string& userPassword, const std::u16string& processName,
      int32_t threadID, int64_t releaseNumber, int32_t buildNumber, bool& allowLogin)>;
  // A client's call of a server procedure: the handler reads the name and the
  // parameters and sets the outputs.
  using TServerProcedureEvent = std::function<void(TCVNServerProcedure& serverProcedure)>;
  // A server session's step; the handler may replace the object the
  // application keeps with the session (the session never frees it).
  using TServerSessionEvent = std::function<void(
      TCVNServerSessionEventType eventType, const TCVNServerSession& session, TCVNBaseObject*& userObject)>;
  using TServerTraceEvent = std::function<void(const TCVNServerTrace& trace)>;

  // A stopped local engine with every setting at its default.
  TCVNEngineInstance();
  // Stops the engine when it runs and frees the sessions OpenSession made;
  // the application's own session components stay with their owners.
  ~TCVNEngineInstance();
  TCVNEngineInstance(const TCVNEngineInstance&) = delete;
  TCVNEngineInstance& operator=(const TCVNEngineInstance&) = delete;

  TCVNEngineManager& Handle() const noexcept { return *FHandle; }
  // The database side of the sessions made on the engine manager.
  TCVNSessionDatabaseDriver& DatabaseDriver() noexcept;
  // How the local sessions of this engine reach stores on other servers.
  static TCVNRemoteSessionFactory RemoteSessionFactory();
  // The keeper of the caching copies of remote cursors: the keeper of a
  // local session of this engine, which opens at the first cache a cursor
  // asks for (so that a client that caches nothing never opens its
  // configuration) and closes when the engine stops, after the sessions.
  TCVNCachedUpdatesManager* CachedUpdatesKeeper() noexcept { return FCachedUpdatesKeeper.get(); }
  // The local session behind the keeper, opened when needed.
  // Requires: a started engine.
  TCVNCachedUpdatesManager& CachedUpdatesSessionKeeper();

  // ---- Start and stop ---------------------------------------------------------
  // Whether the engine manager is open.
  bool Active() const;
  // Start: BeforeStart (its failure passes on and nothing else happens); the
  // settings into the engine manager; its Open; AfterStart. A failure after
  // BeforeStart leaves the engine stopped, runs BeforeStop and AfterStop and
  // raises an ECVNError made from it. Stop: BeforeStop, the engine manager's Close, AfterStop.
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  // ECVNDatabaseError "Cannot perform this operation when the engine has not
  // been started" when it is stopped.
  void CheckStarted() const;
  // ECVNDatabaseError "Cannot perform this operation when the engine has been
  // started" when it runs.
  void CheckNotStarted() const;

  // ---- Session components of the process (under one re-entrant lock) -----------
  // A session component is registered from its creation to its end.
  void AddSession(TCVNSession& session);
  void RemoveSession(TCVNSession& session);
  // Disconnects every registered session, the last first.
  void CloseAllSessions();
  int32_t GetSessionCount() const;
  int32_t SessionCount() const { return GetSessionCount(); }
  TCVNSession& GetSession(int32_t index) const;
  // The first session whose name equals SessionName ignoring letter case;
  // an empty name gives the default session; null when none.
  TCVNSession* FindSession(std::u16string_view sessionName) const;
  // As FindSession; none raises "Session name '%s' is not valid".
  TCVNSession& GetSessionByName(std::u16string_view sessionName) const;
  // The names of the sessions in registration order.
  void GetSessionNames(std::vector<std::u16string>& list) const;
  // The session of that name (made here, and owned here, when there is
  // none), connected.
  TCVNSession& OpenSession(std::u16string_view sessionName);
  // The lowest free number from 0, taken.
  int32_t AllocateSessionNumber();
  // Frees the number; nothing for a negative one.
  void ReleaseSessionNumber(int32_t index);

  // ---- Server queries (each needs a started engine: CheckStarted) ---------------
  // Whole seconds since the server began listening; -1 while it does not, and
  // for a local engine.
  int64_t GetServerUpTime() const;
  // Client sessions of the server, and those of them connected; 0 for a
  // local engine.
  int32_t GetServerSessionCount() const;
  int32_t GetServerConnectedSessionCount() const;
  // The server's operations on the client session of that handle: true when
  // there is one; false for a local engine.
  bool DisconnectServerSession(int32_t sessionID) const;
  bool RemoveServerSession(int32_t sessionID) const;
  // The current UTC time as a platform date-time; 0 for a local engine.
  double GetServerUTCDateTime() const;
  // The operating system's temporary folder (not the TempTablesPath setting).
  static std::u16string GetTempTablesPath();

  // Freely settable: whether a stored engine component records Active.
  bool StoreActive() const noexcept { return FStoreActive; }
  void SetStoreActive(bool value) noexcept { FStoreActive = value; }

  // Local or server. A change (stopped engine only) replaces the engine
  // manager, a server one with its events wired to this instance; the
  // settings reach the new one at the next start.
  TCVNEngineType EngineType() const noexcept { return FEngineType; }
  void SetEngineType(TCVNEngineType value);

  // ---- Engine settings --------------------------------------------------------
  bool UseLocalSessionEngineSettings() const noexcept { return FUseLocalSessionEngineSettings; }
  void SetUseLocalSessionEngineSettings(bool value);
  const std::u16string& Signature() const noexcept { return FSignature; }
  void SetSignature(std::u16string_view value);
  const std::u16string& EncryptionPassword() const noexcept { return FEncryptionPassword; }
  void SetEncryptionPassword(std::u16string_view value);
  bool ConfigMemory() const noexcept { return FConfigMemory; }
  void SetConfigMemory(bool value);
  const std::u16string& ConfigPath() const noexcept { return FConfigPath; }
  void SetConfigPath(std::u16string_view value);
  const std::u16string& ConfigName() const noexcept { return FConfigName; }
  void SetConfigName(std::u16string_view value);
  const std::u16string& ConfigExtension() const noexcept { return FConfigExtension; }
  void SetConfigExtension(std::u16string_view value);
  const std::u16string& LockExtension() const noexcept { return FLockExtension; }
  void SetLockExtension(std::u16string_view value);
  const std::u16string& LogExtension() const noexcept { return FLogExtension; }
  void SetLogExtension(std::u16string_view value);
  // Bytes; at least 262144.
  int32_t MaxLogFileSize() const noexcept { return FMaxLogFileSize; }
  void SetMaxLogFileSize(int32_t value);
  uint8_t LogCategories() const noexcept { return FLogCategories; }
  void SetLogCategories(uint8_t value);
  const std::u16string& CatalogName() const noexcept { return FCatalogName; }
  void SetCatalogName(std::u16string_view value);
  const std::u16string& CatalogExtension() const noexcept { return FCatalogExtension; }
  void SetCatalogExtension(std::u16string_view value);
  const std::u16string& BackupExtension() const noexcept { return FBackupExtension; }
  void SetBackupExtension(std::u16string_view value);
  const std::u16string& UpdateExtension() const noexcept { return FUpdateExtension; }
  void SetUpdateExtension(std::u16string_view value);
  bool BufferedFileIO() const noexcept { return FBufferedFileIO; }
  void SetBufferedFileIO(bool value);
  // Lines "file mask, block size, maximum buffer size, flush age, flush to
  // disk"; copied in whether or not the engine runs.
  const TStringList& BufferedFileIOSettings() const noexcept { return FBufferedFileIOSettings; }
  void SetBufferedFileIOSettings(TStringList value) { FBufferedFileIOSettings = std::move(value); }
  // Seconds.
  int32_t BufferedFileIOFlushInterval() const noexcept { return FBufferedFileIOFlushInterval; }
  void SetBufferedFileIOFlushInterval(int32_t value);
  int32_t CharacterSet() const noexcept { return FCharacterSet; }
  void SetCharacterSet(int32_t value);
  const std::u16string& TableExtension() const noexcept { return FTableExtension; }
  void SetTableExtension(std::u16string_view value);
  const std::u16string& TableIndexExtension() const noexcept { return FTableIndexExtension; }
  void SetTableIndexExtension(std::u16string_view value);
  const std::u16string& TableBlobExtension() const noexcept { return FTableBlobExtension; }
  void SetTableBlobExtension(std::u16string_view value);
  const std::u16string& TablePublishExtension() const noexcept { return FTablePublishExtension; }
  void SetTablePublishExtension(std::u16string_view value);
  const std::u16string& TempTablesPath() const noexcept { return FTempTablesPath; }
  void SetTempTablesPath(std::u16string_view value);
  // Off by default: passwords are shown to administrators only, and only when
  // a site turns it on.
  bool ShowUserPasswords() const noexcept { return FShowUserPasswords; }
  void SetShowUserPasswords(bool value);
  bool ShowDatabaseCatalogInfo() const noexcept { return FShowDatabaseCatalogInfo; }
  void SetShowDatabaseCatalogInfo(bool value);
  bool CacheModules() const noexcept { return FCacheModules; }
  void SetCacheModules(bool value);

  // ---- Server settings --------------------------------------------------------
  const std::u16string& ServerName() const noexcept { return FServerName; }
  void SetServerName(std::u16string_view value);
  const std::u16string& ServerDescription() const noexcept { return FServerDescription; }
  void SetServerDescription(std::u16string_view value);
  // Empty: any local address.
  const std::u16string& ServerAddress() const noexcept { return FServerAddress; }
  void SetServerAddress(std::u16string_view value);
  int32_t ServerPort() const noexcept { return FServerPort; }
  void SetServerPort(int32_t value);
  // At least 1.
  int32_t ServerThreadCacheSize() const noexcept { return FServerThreadCacheSize; }
  void SetServerThreadCacheSize(int32_t value);
  const std::u16string& ServerEncryptionPassword() const noexcept { return FServerEncryptionPassword; }
  void SetServerEncryptionPassword(std::u16string_view value);
  bool ServerEncryptedOnly() const noexcept { return FServerEncryptedOnly; }
  void SetServerEncryptedOnly(bool value);
  // Seconds; at least 60.
  int32_t ServerSessionTimeout() const noexcept { return FServerSessionTimeout; }
  void SetServerSessionTimeout(int32_t value);
  // Seconds; at least 30.
  int32_t ServerDeadSessionInterval() const noexcept { return FServerDeadSessionInterval; }
  void SetServerDeadSessionInterval(int32_t value);
  // Seconds; 0 or less switches expiry off, a positive value is at least 10.
  int32_t ServerDeadSessionExpiration() const noexcept { return FServerDeadSessionExpiration; }
  void SetServerDeadSessionExpiration(int32_t value);
  // At least 1.
  int32_t ServerMaxDeadSessions() const noexcept { return FServerMaxDeadSessions; }
  void SetServerMaxDeadSessions(int32_t value);
  // Address lines; a stopped engine only, copied without comparison.
  const TStringList& ServerAuthorizedAddresses() const noexcept { return FServerAuthorizedAddresses; }
  void SetServerAuthorizedAddresses(TStringList value);
  const TStringList& ServerBlockedAddresses() const noexcept { return FServerBlockedAddresses; }
  void SetServerBlockedAddresses(TStringList value);
  bool ServerRunJobs() const noexcept { return FServerRunJobs; }
  void SetServerRunJobs(bool value);
  // Compared ignoring letter case.
  const std::u16string& ServerJobCategory() const noexcept { return FServerJobCategory; }
  void SetServerJobCategory(std::u16string_view value);
  // A server engine only (a local engine ignores the call), also while it
  // runs: the server manager traces at once.
  bool ServerTrace() const noexcept { return FServerTrace; }
  void SetServerTrace(bool value);

  // ---- Start and stop notifiers (set by the engine component) -----------------
  void SetBeforeStart(TNotifyEvent value) { FBeforeStart = std::move(value); }
  void SetAfterStart(TNotifyEvent value) { FAfterStart = std::move(value); }
  void SetBeforeStop(TNotifyEvent value) { FBeforeStop = std::move(value); }
  void SetAfterStop(TNotifyEvent value) { FAfterStop = std::move(value); }

  // ---- Server events (set by the engine component) ------------------------------
  // They run on the server's threads (connection, timer and job threads)
  // while the engine runs: set them while it is stopped.
  void SetOnServerSessionLogin(TServerSessionLoginEvent value) { FOnServerSessionLogin = std::move(value); }
  void SetOnServerProcedure(TServerProcedureEvent value) { FOnServerProcedure = std::move(value); }
  void SetOnServerSessionEvent(TServerSessionEvent value) { FOnServerSessionEvent = std::move(value); }
  void SetOnServerTrace(TServerTraceEvent value) { FOnServerTrace = std::move(value); }
  // When a handler is assigned: the session's record and its user object to
  // the handler, the object it leaves stored back into the session.
  void DoServerSessionEvent(TCVNServerSessionEventType eventType,
                            TCVNServerSessionManager& sessionManager) const;
  // When a handler is assigned: the trace's record to it.
  void DoServerTrace(const TCVNServerClientDetails& client, const TCVNCommsTrace& trace) const;
  // AllowLogin := true, then the handler when assigned.
  void DoServerSessionLogin(const std::u16string& userName, const std::u16string& userPassword,
                            const std::u16string& processName, int32_t threadID, int64_t releaseNumber,
                            int32_t buildNumber, bool& allowLogin) const;
  // When a handler is assigned: the call's parameters as component
  // parameters, the handler, the output, input/output and result parameters
  // back into the call. A handler's exception passes on to the server, which
  // answers the client with it. Without a handler the call's parameters stay
  // as the client sent them.
  void DoServerProcedure(TCVNServerEngineManagerProcedure& serverProcedure) const;

 private:
  void SetDefaults();
  // The server engine manager; null for a local engine.
  TCVNServerEngineManager* Server() const noexcept;
  void Start();
  void Stop();
  void FreeCachedUpdatesKeeper() noexcept;
  void CopySettingsToEngine();
  template <typename T>
  void SetCommon(T& field, const T& value);
  void SetText(std::u16string& field, std::u16string_view value);
  void SetExtension(std::u16string& field, std::u16string_view value);
  void SetClamped(int32_t& field, int32_t value, int32_t minimum);
  static void Notify(const TNotifyEvent& event);

  bool FStoreActive = true;
  std::unique_ptr<TCVNEngineManager> FHandle;
  TCVNEngineType FEngineType = TCVNEngineType::etClient;
  bool FUseLocalSessionEngineSettings = false;
  std::u16string FSignature;
  std::u16string FEncryptionPassword;
  bool FConfigMemory = false;
  std::u16string FConfigPath;
  std::u16string FConfigName;
  std::u16string FConfigExtension;
  std::u16string FLockExtension;
  std::u16string FLogExtension;
  int32_t FMaxLogFileSize = 0;
  uint8_t FLogCategories = kAllLogCategories;
  std::u16string FCatalogName;
  std::u16string FCatalogExtension;
  std::u16string FBackupExtension;
  std::u16string FUpdateExtension;
  bool FBufferedFileIO = false;
  TStringList FBufferedFileIOSettings;
  int32_t FBufferedFileIOFlushInterval = 0;
  int32_t FCharacterSet = csUnicode;
  std::u16string FTableExtension;
  std::u16string FTableIndexExtension;
  std::u16string FTableBlobExtension;
  std::u16string FTablePublishExtension;
  std::u16string FTempTablesPath;
  bool FShowUserPasswords = false;
  bool FShowDatabaseCatalogInfo = true;
  bool FCacheModules = false;
  std::u16string FServerName;
  std::u16string FServerDescription;
  std::u16string FServerAddress;
  int32_t FServerPort = 0;
  int32_t FServerThreadCacheSize = 0;
  std::u16string FServerEncryptionPassword;
  bool FServerEncryptedOnly = false;
  int32_t FServerSessionTimeout = 0;
  int32_t FServerDeadSessionInterval = 0;
  int32_t FServerDeadSessionExpiration = 0;
  int32_t FServerMaxDeadSessions = 0;
  TStringList FServerAuthorizedAddresses;
  TStringList FServerBlockedAddresses;
  bool FServerRunJobs = true;
  std::u16string FServerJobCategory;
  bool FServerTrace = false;
  TNotifyEvent FBeforeStart;
  TNotifyEvent FAfterStart;
  TNotifyEvent FBeforeStop;
  TNotifyEvent FAfterStop;
  TServerSessionLoginEvent FOnServerSessionLogin;
  TServerProcedureEvent FOnServerProcedure;
  TServerSessionEvent FOnServerSessionEvent;
  TServerTraceEvent FOnServerTrace;
  std::unique_ptr<TCVNSessionDatabaseDriver> FDatabaseDriver;  // a local engine's
  std::unique_ptr<TCVNLocalSessionManager> FCachedUpdatesSession;
  std::unique_ptr<TCVNCachedUpdatesManager> FCachedUpdatesKeeper;
  mutable std::recursive_mutex FSessionSection;
  std::vector<TCVNSession*> FSessions;                       // not owned
  std::vector<std::unique_ptr<TCVNSession>> FOwnedSessions;  // made by OpenSession
  std::vector<bool> FSessionNumbers;
};

}  // namespace cvn
