#pragma once
// TCVNSession: one engine session as the application sees it. It keeps the
// session's settings while disconnected; connecting makes one session
// manager, a local one on the process's engine (a mixed session, so that
// stores made AS REMOTE are reached) or a remote one that talks to a server,
// opens it, logs the user in and keeps it until it disconnects. Every
// session component registers with the engine instance, which finds sessions
// by name; the default session "Default" serves every empty session name.
//
// Setters: an unchanged value does nothing; a closed-only setting refuses a
// change while connected ("Cannot perform this operation on an open
// session"); a live one goes to the connected session manager at once (the
// remote ones only to a remote session). Numbers are clamped to their range.
//
// Ownership: the application owns its session components; a session owns
// its session manager while connected and the temporary database components
// OpenDatabase makes. Its Execute and ExecuteScript run through the query
// and script components and come with them.
//
// Threads: a session component and its databases belong to the thread that
// uses them; only the database list has a lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/cvnparams.h"
#include "engine/foundation/base/cvntype.h"

namespace cvn {

class TCVNDatabase;
class TCVNQuery;
class TCVNRemoteSessionManager;
class TCVNScript;
class TCVNSessionManager;
class TCVNStream;

enum class TCVNSessionType : int32_t { stLocal = 0, stRemote = 1 };
enum class TCVNRecordLockProtocol : int32_t { lpPessimistic = 0, lpOptimistic = 1 };

// One traced request or reply of a remote session.
struct TCVNRemoteTrace {
  double DateTime = 0;
  uint32_t ElapsedTime = 0;
  int32_t Compression = 0;
  int32_t FunctionCode = 0;
  std::u16string FunctionName;
  int32_t ResultCode = 0;
  int32_t Size = 0;
  std::u16string Info;
};

class TCVNSession {
 public:
  using TNotifyEvent = std::function<void()>;
  // The user name and password to log in with; Continue false gives up.
  using TLoginEvent =
      std::function<void(std::u16string& userName, std::u16string& password, bool& continueLogin)>;
  using TProgressEvent = std::function<void(int32_t percentDone, bool& continueWork)>;
  using TMessageEvent = std::function<void(const std::u16string& message)>;
  using TRemoteTimeoutEvent = std::function<void(bool& stayConnected)>;
  using TRemoteProgressEvent = std::function<void(int64_t numBytes, int32_t percentDone)>;
  using TRemoteReconnectEvent = std::function<void(bool& continueReconnect, bool& stopAsking)>;
  using TRemoteTraceEvent = std::function<void(const TCVNRemoteTrace& trace)>;
  // Whatever owns the component in the application (a data module, a
  // worker): the components of one owner share one auto-named session.
  using TOwner = const void*;

  // Registers with the engine instance (made first when none exists) and
  // takes the engine's current settings. Owner and Name as above; a second
  // session of an owner that has an auto-named one raises "This auto-session
  // already exists".
  explicit TCVNSession(TOwner owner = nullptr, std::u16string name = {});
  // Disconnects (a failure there is dropped) and leaves the engine's list.
  ~TCVNSession();
  TCVNSession(const TCVNSession&) = delete;
  TCVNSession& operator=(const TCVNSession&) = delete;

  TOwner Owner() const noexcept { return FOwner; }
  // The component's own name (the stem of an auto session name).
  const std::u16string& Name() const noexcept { return FName; }
  void SetName(std::u16string_view value);
  std::u16string EngineVersion() const;

  // ---- Connection ------------------------------------------------------------------------
  bool Connected() const noexcept { return FHandle != nullptr; }
  void SetConnected(bool value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  // The session manager; a disconnected session connects first.
  TCVNSessionManager& Handle();
  // The session manager while connected, else null (never connects).
  TCVNSessionManager* Manager() const noexcept { return FHandle.get(); }
  // "Cannot perform this operation on a closed session" when disconnected.
  void CheckConnected() const;
  // "Cannot perform this operation on an open session" when connected.
  void CheckNotConnected() const;
  // The current user's name while connected, else empty.
  std::u16string CurrentUser() const;
  // A connected remote session's handle on its server, else 0.
  int32_t CurrentRemoteID() const;

  // ---- Names -----------------------------------------------------------------------------
  const std::u16string& SessionName() const noexcept { return FSessionName; }
  // Refused for an auto-named session, while connected, and for a name
  // another session has (letter case ignored).
  void SetSessionName(std::u16string_view value);
  bool AutoSessionName() const noexcept { return FAutoSessionName; }
  // On: the name becomes "<Name>_<number>" with the lowest free number
  // from 1; off: the number is freed and the name stays. A new auto name
  // reaches the session's databases and the data sets of its owner.
  void SetAutoSessionName(bool value);
  // -1 until an auto name is given.
  int32_t SessionNumber() const noexcept { return FSessionNumber; }

  // ---- Settings --------------------------------------------------------------------------
  bool ForceBufferFlush() const noexcept { return FForceBufferFlush; }
  void SetForceBufferFlush(bool value);
  bool KeepConnections() const noexcept { return FKeepConnections; }
  void SetKeepConnections(bool value);
  bool KeepTablesOpen() const noexcept { return FKeepTablesOpen; }
  void SetKeepTablesOpen(bool value);
  TCVNRecordLockProtocol RecordLockProtocol() const noexcept { return FRecordLockProtocol; }
  void SetRecordLockProtocol(TCVNRecordLockProtocol value);
  int32_t RecordLockRetryCount() const noexcept { return FRecordLockRetryCount; }
  void SetRecordLockRetryCount(int32_t value);
  int32_t RecordLockWaitTime() const noexcept { return FRecordLockWaitTime; }
  void SetRecordLockWaitTime(int32_t value);
  bool RecordChangeDetection() const noexcept { return FRecordChangeDetection; }
  void SetRecordChangeDetection(bool value);
  const std::u16string& LoginUser() const noexcept { return FLoginUser; }
  void SetLoginUser(std::u16string_view value);
  const std::u16string& LoginPassword() const noexcept { return FLoginPassword; }
  void SetLoginPassword(std::u16string_view value);
  int32_t ProgressTimeInterval() const noexcept { return FProgressTimeInterval; }
  void SetProgressTimeInterval(int32_t value);
  const std::u16string& SessionDescription() const noexcept { return FSessionDescription; }
  void SetSessionDescription(std::u16string_view value);
  TCVNSessionType SessionType() const noexcept { return FSessionType; }
  void SetSessionType(TCVNSessionType value);
  int32_t CharacterSet() const noexcept { return FCharacterSet; }
  void SetCharacterSet(int32_t value);
  const std::u16string& LocalSignature() const noexcept { return FLocalSignature; }
  void SetLocalSignature(std::u16string_view value);
  const std::u16string& LocalEncryptionPassword() const noexcept { return FLocalEncryptionPassword; }
  void SetLocalEncryptionPassword(std::u16string_view value);
  bool LocalConfigMemory() const noexcept { return FLocalConfigMemory; }
  void SetLocalConfigMemory(bool value);
  const std::u16string& LocalConfigPath() const noexcept { return FLocalConfigPath; }
  void SetLocalConfigPath(std::u16string_view value);
  const std::u16string& LocalConfigName() const noexcept { return FLocalConfigName; }
  void SetLocalConfigName(std::u16string_view value);
  const std::u16string& LocalConfigExtension() const noexcept { return FLocalConfigExtension; }
  void SetLocalConfigExtension(std::u16string_view value);
  const std::u16string& LocalLockExtension() const noexcept { return FLocalLockExtension; }
  void SetLocalLockExtension(std::u16string_view value);
  const std::u16string& LocalLogExtension() const noexcept { return FLocalLogExtension; }
  void SetLocalLogExtension(std::u16string_view value);
  int32_t LocalMaxLogFileSize() const noexcept { return FLocalMaxLogFileSize; }
  void SetLocalMaxLogFileSize(int32_t value);
  uint8_t LocalLogCategories() const noexcept { return FLocalLogCategories; }
  void SetLocalLogCategories(uint8_t value);
  const std::u16string& LocalCatalogName() const noexcept { return FLocalCatalogName; }
  void SetLocalCatalogName(std::u16string_view value);
  const std::u16string& LocalCatalogExtension() const noexcept { return FLocalCatalogExtension; }
  void SetLocalCatalogExtension(std::u16string_view value);
  const std::u16string& LocalBackupExtension() const noexcept { return FLocalBackupExtension; }
  void SetLocalBackupExtension(std::u16string_view value);
  const std::u16string& LocalUpdateExtension() const noexcept { return FLocalUpdateExtension; }
  void SetLocalUpdateExtension(std::u16string_view value);
  const std::u16string& LocalTableExtension() const noexcept { return FLocalTableExtension; }
  void SetLocalTableExtension(std::u16string_view value);
  const std::u16string& LocalTableIndexExtension() const noexcept { return FLocalTableIndexExtension; }
  void SetLocalTableIndexExtension(std::u16string_view value);
  const std::u16string& LocalTableBlobExtension() const noexcept { return FLocalTableBlobExtension; }
  void SetLocalTableBlobExtension(std::u16string_view value);
  const std::u16string& LocalTablePublishExtension() const noexcept { return FLocalTablePublishExtension; }
  void SetLocalTablePublishExtension(std::u16string_view value);
  bool LocalShowUserPasswords() const noexcept { return FLocalShowUserPasswords; }
  void SetLocalShowUserPasswords(bool value);
  bool LocalShowDatabaseCatalogInfo() const noexcept { return FLocalShowDatabaseCatalogInfo; }
  void SetLocalShowDatabaseCatalogInfo(bool value);
  bool LocalCacheModules() const noexcept { return FLocalCacheModules; }
  void SetLocalCacheModules(bool value);
  const std::u16string& LocalTempTablesPath() const noexcept { return FLocalTempTablesPath; }
  void SetLocalTempTablesPath(std::u16string_view value);
  int32_t RemoteCompression() const noexcept { return FRemoteCompression; }
  void SetRemoteCompression(int32_t value);
  const std::u16string& RemoteSignature() const noexcept { return FRemoteSignature; }
  void SetRemoteSignature(std::u16string_view value);
  bool RemoteEncryption() const noexcept { return FRemoteEncryption; }
  void SetRemoteEncryption(bool value);
  const std::u16string& RemoteEncryptionPassword() const noexcept { return FRemoteEncryptionPassword; }
  void SetRemoteEncryptionPassword(std::u16string_view value);
  const std::u16string& RemoteHost() const noexcept { return FRemoteHost; }
  void SetRemoteHost(std::u16string_view value);
  const std::u16string& RemoteAddress() const noexcept { return FRemoteAddress; }
  void SetRemoteAddress(std::u16string_view value);
  int32_t RemotePort() const noexcept { return FRemotePort; }
  void SetRemotePort(int32_t value);
  const std::u16string& RemoteService() const noexcept { return FRemoteService; }
  void SetRemoteService(std::u16string_view value);
  bool RemoteTrace() const noexcept { return FRemoteTrace; }
  void SetRemoteTrace(bool value);
  int32_t RemoteConnectionTimeout() const noexcept { return FRemoteConnectionTimeout; }
  void SetRemoteConnectionTimeout(int32_t value);
  bool RemotePing() const noexcept { return FRemotePing; }
  void SetRemotePing(bool value);
  int32_t RemotePingInterval() const noexcept { return FRemotePingInterval; }
  void SetRemotePingInterval(int32_t value);
  int32_t RemoteTimeout() const noexcept { return FRemoteTimeout; }
  void SetRemoteTimeout(int32_t value);
  int32_t SQLStmtCacheSize() const noexcept { return FSQLStmtCacheSize; }
  void SetSQLStmtCacheSize(int32_t value);
  int32_t FuncProcCacheSize() const noexcept { return FFuncProcCacheSize; }
  void SetFuncProcCacheSize(int32_t value);

  // The parameters of the next CallRemoteProcedure.
  TCVNParams& RemoteParams() noexcept { return FRemoteParams; }

  // ---- Events ----------------------------------------------------------------------------
  void SetOnLogin(TLoginEvent value) { FOnLogin = std::move(value); }
  void SetBeforeConnect(TNotifyEvent value) { FBeforeConnect = std::move(value); }
  void SetAfterConnect(TNotifyEvent value) { FAfterConnect = std::move(value); }
  void SetBeforeDisconnect(TNotifyEvent value) { FBeforeDisconnect = std::move(value); }
  void SetAfterDisconnect(TNotifyEvent value) { FAfterDisconnect = std::move(value); }
  void SetOnProgress(TProgressEvent value) { FOnProgress = std::move(value); }
  void SetOnStatusMessage(TMessageEvent value) { FOnStatusMessage = std::move(value); }
  void SetOnLogMessage(TMessageEvent value) { FOnLogMessage = std::move(value); }
  void SetOnRemoteTimeout(TRemoteTimeoutEvent value) { FOnRemoteTimeout = std::move(value); }
  void SetOnRemoteSendProgress(TRemoteProgressEvent value) { FOnRemoteSendProgress = std::move(value); }
  void SetOnRemoteReceiveProgress(TRemoteProgressEvent value) { FOnRemoteReceiveProgress = std::move(value); }
  void SetOnRemoteReconnect(TRemoteReconnectEvent value) { FOnRemoteReconnect = std::move(value); }
  void SetOnRemoteTrace(TRemoteTraceEvent value) { FOnRemoteTrace = std::move(value); }

  // ---- Databases -------------------------------------------------------------------------
  // The database component of that alias, or a temporary one made (and
  // owned) here with the alias as its database; opened, its use counted.
  TCVNDatabase& OpenDatabase(std::u16string_view databaseName);
  // Counts a use down; the last use of a database that keeps no connection
  // closes it (a temporary one is freed).
  void CloseDatabase(TCVNDatabase& database);
  // Frees every temporary database nobody uses.
  void DropConnections();
  TCVNDatabase* FindDatabase(std::u16string_view databaseName) const;
  int32_t DatabaseCount() const;
  TCVNDatabase& GetDatabase(int32_t index) const;
  // The aliases, sorted.
  void GetDatabaseNames(std::vector<std::u16string>& list) const;
  // Used by the database component.
  void AddDatabase(TCVNDatabase& database);
  void RemoveDatabase(TCVNDatabase& database);
  // Frees a temporary database this session made (ValidateName's
  // replacement of an unused one); nothing for another.
  void FreeTemporaryDatabase(TCVNDatabase& database);

  // ---- Catalogue lists (sorted, letter case ignored; empty on any failure) ----------------
  void GetDatabases(std::vector<std::u16string>& list);
  void GetTableNames(std::u16string_view databaseName, std::vector<std::u16string>& list);
  void GetStoredProcNames(std::u16string_view databaseName, std::vector<std::u16string>& list);

  // ---- Caches and stores -----------------------------------------------------------------
  void FreeCachedSQLStmts(std::u16string_view databaseName);
  void FreeCachedFuncProcs(std::u16string_view databaseName);
  void SaveStoreFileToStream(std::u16string_view storeName, std::u16string_view fileName,
                             TCVNStream& destStream);
  void SaveStreamToStoreFile(std::u16string_view storeName, std::u16string_view fileName,
                             TCVNStream& sourceStream);
  // The CRC-32 of the whole stream; its position is kept.
  uint32_t CalculateCRC32ForStream(TCVNStream& stream);

  // ---- Remote sessions ---------------------------------------------------------------------
  // Calls the server's procedure with RemoteParams; the output, input/output
  // and result values come back into them. "This method requires a remote
  // session" for a local one.
  void CallRemoteProcedure(std::u16string_view nameOfProcedure);
  // Empty texts and 0 for a local session.
  std::u16string GetRemoteServerVersion();
  std::u16string GetRemoteServerName();
  std::u16string GetRemoteServerDescription();
  double GetRemoteDateTime();
  double GetRemoteUTCDateTime();

  // ---- Event dispatch ----------------------------------------------------------------------
  void DoBeforeConnect();
  void DoAfterConnect();
  void DoBeforeDisconnect();
  void DoAfterDisconnect();
  void DoRemoteTimeout(bool& stayConnected);
  void DoRemoteReconnect(bool& handled, bool& continueReconnect, bool& stopAsking);
  void DoRemoteSendProgress(int64_t numBytes, int32_t percentDone);
  void DoRemoteReceiveProgress(int64_t numBytes, int32_t percentDone);
  void DoRemoteTrace(const TCVNRemoteTrace& trace);
  bool DoProgress(int32_t percentDone);
  void DoStatusMessage(const std::u16string& statusMessage);
  void DoLogMessage(const std::u16string& logMessage);

  // The unit's default session "Default"; made once, by the unit.
  struct TDefaultSessionTag {};
  explicit TCVNSession(TDefaultSessionTag);

  // ---- Scripts -------------------------------------------------------------------------------
  // Connects, then runs the script text on this session's database
  // "Configuration" through script (its session and database names
  // replaced), or through a script made for the run that takes this
  // session's progress, status and log handlers. params, when given, become
  // the script's parameters and take them back after the run, output values
  // included. Failures as the script's ExecScript raises them.
  void ExecuteScript(std::u16string_view sql, TCVNParams* params = nullptr, TCVNScript* script = nullptr);

 private:
  void Initialize();
  void ConnectSession();
  void DisconnectSession();
  void SetupManager();
  void HandleLogin(bool& handled, std::u16string& userName, std::u16string& password, bool& continueLogin);
  void UpdateAutoSessionName();
  void UpdateDependentSessionNames();
  TCVNRemoteSessionManager* RemoteManager() const noexcept;
  // The rows' names of each query on the database manager, into names.
  void ListNames(std::u16string_view databaseName, std::initializer_list<std::u16string_view> queries,
                 std::vector<std::u16string>& list);
  void CopyStoreFile(std::u16string_view storeName, std::u16string_view fileName, TCVNStream& stream,
                     bool toStream);

  TOwner FOwner = nullptr;
  bool FIsDefault = false;
  std::u16string FName;
  std::unique_ptr<TCVNSessionManager> FHandle;
  mutable std::recursive_mutex FDatabaseSection;
  std::vector<TCVNDatabase*> FDatabases;                           // not owned
  std::vector<std::unique_ptr<TCVNDatabase>> FTemporaryDatabases;  // made by OpenDatabase
  bool FAutoSessionName = false;
  bool FUpdatingAutoSessionName = false;
  std::u16string FSessionName;
  int32_t FSessionNumber = -1;
  bool FForceBufferFlush{};
  bool FKeepConnections{};
  bool FKeepTablesOpen{};
  TCVNRecordLockProtocol FRecordLockProtocol{};
  int32_t FRecordLockRetryCount{};
  int32_t FRecordLockWaitTime{};
  bool FRecordChangeDetection{};
  std::u16string FLoginUser{};
  std::u16string FLoginPassword{};
  int32_t FProgressTimeInterval{};
  std::u16string FSessionDescription{};
  TCVNSessionType FSessionType{};
  int32_t FCharacterSet{};
  std::u16string FLocalSignature{};
  std::u16string FLocalEncryptionPassword{};
  bool FLocalConfigMemory{};
  std::u16string FLocalConfigPath{};
  std::u16string FLocalConfigName{};
  std::u16string FLocalConfigExtension{};
  std::u16string FLocalLockExtension{};
  std::u16string FLocalLogExtension{};
  int32_t FLocalMaxLogFileSize{};
  uint8_t FLocalLogCategories{};
  std::u16string FLocalCatalogName{};
  std::u16string FLocalCatalogExtension{};
  std::u16string FLocalBackupExtension{};
  std::u16string FLocalUpdateExtension{};
  std::u16string FLocalTableExtension{};
  std::u16string FLocalTableIndexExtension{};
  std::u16string FLocalTableBlobExtension{};
  std::u16string FLocalTablePublishExtension{};
  bool FLocalShowUserPasswords{};
  bool FLocalShowDatabaseCatalogInfo{};
  bool FLocalCacheModules{};
  std::u16string FLocalTempTablesPath{};
  int32_t FRemoteCompression{};
  std::u16string FRemoteSignature{};
  bool FRemoteEncryption{};
  std::u16string FRemoteEncryptionPassword{};
  std::u16string FRemoteHost{};
  std::u16string FRemoteAddress{};
  int32_t FRemotePort{};
  std::u16string FRemoteService{};
  bool FRemoteTrace{};
  int32_t FRemoteConnectionTimeout{};
  bool FRemotePing{};
  int32_t FRemotePingInterval{};
  int32_t FRemoteTimeout{};
  int32_t FSQLStmtCacheSize{};
  int32_t FFuncProcCacheSize{};
  TCVNParams FRemoteParams;
  TCVNRemoteTrace FRemoteTraceRecord;  // reused for every trace event
  TLoginEvent FOnLogin;
  TNotifyEvent FBeforeConnect;
  TNotifyEvent FAfterConnect;
  TNotifyEvent FBeforeDisconnect;
  TNotifyEvent FAfterDisconnect;
  TProgressEvent FOnProgress;
  TMessageEvent FOnStatusMessage;
  TMessageEvent FOnLogMessage;
  TRemoteTimeoutEvent FOnRemoteTimeout;
  TRemoteProgressEvent FOnRemoteSendProgress;
  TRemoteProgressEvent FOnRemoteReceiveProgress;
  TRemoteReconnectEvent FOnRemoteReconnect;
  TRemoteTraceEvent FOnRemoteTrace;

 public:
  // ---- Statements ----------------------------------------------------------------------------
  // Runs the statement on the database "Configuration" of this session
  // (connecting first) through query, or through a query made and freed
  // here that takes this session's progress, status and log events; asks
  // for a live result. Params, when given, fill the query's parameters of
  // their names and take them back afterwards (output values included).
  // Answers the rows the statement changed. A given query stays open on
  // the rows of a statement that has them.
  int32_t Execute(std::u16string_view sql, TCVNParams* params = nullptr, TCVNQuery* query = nullptr);
};

}  // namespace cvn
