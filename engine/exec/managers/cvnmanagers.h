#pragma once
// The six managers through which every client, component and server thread
// reaches an engine: a session, an open database, a prepared statement, a
// prepared procedure call, a prepared script and an open store. Each is
// abstract; the local engine implements them over its own objects, the
// remote client sends each operation to a server. Every one is a handle
// object, reached on the wire by its Handle.
//
// Ownership: a session owns its database and store managers (its database
// and store handle tables free them); a database manager owns its statement,
// procedure and script managers and its cursors. The session's cursor,
// statement, procedure and script tables only look objects up by handle
// (an implementer stores each object there under the same handle it has in
// its database manager's table, so a handle is unique within a session).
//
// A session and everything it owns are used by one thread at a time; threads
// that share a session serialise on Lock and Unlock. CancelProgress may be
// called from another thread. Event handlers run on the thread of the
// operation. Errors are raised as ECVNException, never returned.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exec/managers/cvnprogress.h"
#include "engine/exec/managers/cvnstorefileslist.h"
#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/containers/cvnhandles.h"
#include "engine/foundation/value/cvnparam.h"
#include "engine/storage/services/cvnprogress.h"

namespace cvn {

class TCVNCursor;
class TCVNStream;
class TCVNStringsList;
class TCVNValue;
class TCVNDatabaseManager;
class TCVNExecutionDatabase;
class TCVNStoreManager;
class TCVNStatementManager;
class TCVNProcedureManager;
class TCVNScriptManager;

// Row lock protocols of a session.
inline constexpr int32_t rpPessimistic = 0;
inline constexpr int32_t rpOptimistic = 1;

inline constexpr int32_t CVN_SESSION_DATABASE_HANDLES = 4096;
inline constexpr int32_t CVN_SESSION_STORE_HANDLES = 4096;
inline constexpr int32_t CVN_SESSION_OBJECT_HANDLES = 2048;  // cursors and prepared managers
inline constexpr int32_t CVN_STORE_COPY_BUFFER_SIZE = 65536;

// Raises ECVNAbortException "The execution was aborted": the end of a
// statement or routine the client asked to stop.
[[noreturn]] void RaiseExecutionAborted();

using TCVNHandledLoginEvent = std::function<void(bool& handled, std::u16string& userName,
                                                 std::u16string& password, bool& continueLogin)>;
using TCVNProgressEvent = std::function<void(int32_t percentDone, bool& continueWork)>;
using TCVNStatusMessageEvent = std::function<void(const std::u16string& statusMessage)>;
using TCVNLogMessageEvent = std::function<void(const std::u16string& logMessage)>;
// exception is the error the debugged script stopped on, or nullptr.
using TCVNDebugNotificationEvent =
    std::function<void(int32_t sourceLine, const std::exception* exception, bool pauseOnException)>;
using TCVNDebugCompletionEvent = std::function<void(bool stopped)>;

// A session of an engine. Implements storage's progress interface, so that
// long storage work reports through the session.
class TCVNSessionManager : public TCVNHandleObject, public TCVNProgressReporter {
 public:
  // A new closed session with a fresh unique ID.
  TCVNSessionManager();
  // Frees the database and store managers still open; forgets (never frees)
  // the objects of the look-up tables.
  ~TCVNSessionManager() override;
  TCVNSessionManager(const TCVNSessionManager&) = delete;
  TCVNSessionManager& operator=(const TCVNSessionManager&) = delete;

  const std::u16string& UniqueID() const noexcept { return FUniqueID; }
  bool Opened() const noexcept { return FOpened; }
  const std::u16string& Name() const noexcept { return FName; }
  const std::u16string& Description() const noexcept { return FDescription; }
  const std::u16string& ProcessName() const noexcept { return FProcessName; }
  // Who the session is, as an engine's session look-ups compare it; a server
  // session takes its client's names and ID (Open sets the names too).
  void SetUniqueID(std::u16string_view value) { FUniqueID = value; }
  void SetName(std::u16string_view value) { FName = value; }
  void SetProcessName(std::u16string_view value) { FProcessName = value; }

  TCVNHandleObjects& DatabaseManagers() noexcept { return FDatabaseManagers; }
  TCVNHandleObjects& StoreManagers() noexcept { return FStoreManagers; }
  TCVNHandleObjects& Cursors() noexcept { return FCursors; }
  TCVNHandleObjects& StatementManagers() noexcept { return FStatementManagers; }
  TCVNHandleObjects& ProcedureManagers() noexcept { return FProcedureManagers; }
  TCVNHandleObjects& ScriptManagers() noexcept { return FScriptManagers; }

  bool KeepTablesOpen() const noexcept { return FKeepTablesOpen; }
  void SetKeepTablesOpen(bool value) noexcept { FKeepTablesOpen = value; }
  // The four row-lock setters store a changed value and call RowLockSettingsChanged.
  int32_t RowLockProtocol() const noexcept { return FRowLockProtocol; }
  void SetRowLockProtocol(int32_t value);
  int32_t RowLockRetries() const noexcept { return FRowLockRetries; }
  void SetRowLockRetries(int32_t value);
  int32_t RowLockWait() const noexcept { return FRowLockWait; }
  void SetRowLockWait(int32_t value);
  bool DetectRowChanges() const noexcept { return FDetectRowChanges; }
  void SetDetectRowChanges(bool value);
  bool FlushWrites() const noexcept { return FFlushWrites; }
  void SetFlushWrites(bool value) noexcept { FFlushWrites = value; }
  int32_t ODBCVersion() const noexcept { return FODBCVersion; }
  void SetODBCVersion(int32_t value) noexcept { FODBCVersion = value; }

  TCVNSessionProgress& Progress() noexcept { return FProgress; }
  uint32_t ProgressInterval() const noexcept { return FProgress.Interval(); }
  void SetProgressInterval(uint32_t value) noexcept { FProgress.SetInterval(value); }
  uint32_t TotalProgressTime() const noexcept { return FProgress.TotalTime(); }

  int32_t StatementCacheSize() const noexcept { return FStatementCacheSize; }
  void SetStatementCacheSize(int32_t value) noexcept { FStatementCacheSize = value; }
  int32_t ProcedureCacheSize() const noexcept { return FProcedureCacheSize; }
  void SetProcedureCacheSize(int32_t value) noexcept { FProcedureCacheSize = value; }
  bool WantProgress() const noexcept { return FWantProgress; }
  void SetWantProgress(bool value) noexcept { FWantProgress = value; }
  bool WantStatusMessages() const noexcept { return FWantStatusMessages; }
  void SetWantStatusMessages(bool value) noexcept { FWantStatusMessages = value; }
  bool WantLogMessages() const noexcept { return FWantLogMessages; }
  void SetWantLogMessages(bool value) noexcept { FWantLogMessages = value; }

  // ---- Event handlers -------------------------------------------------------------------
  const TCVNHandledLoginEvent& OnLogin() const noexcept { return FOnLogin; }
  void SetOnLogin(TCVNHandledLoginEvent value) { FOnLogin = std::move(value); }
  const TCVNProgressEvent& OnProgress() const noexcept { return FOnProgress; }
  void SetOnProgress(TCVNProgressEvent value) { FOnProgress = std::move(value); }
  const TCVNStatusMessageEvent& OnStatusMessage() const noexcept { return FOnStatusMessage; }
  void SetOnStatusMessage(TCVNStatusMessageEvent value) { FOnStatusMessage = std::move(value); }
  const TCVNLogMessageEvent& OnLogMessage() const noexcept { return FOnLogMessage; }
  void SetOnLogMessage(TCVNLogMessageEvent value) { FOnLogMessage = std::move(value); }
  const TCVNDebugNotificationEvent& OnDebugNotification() const noexcept { return FOnDebugNotification; }
  void SetOnDebugNotification(TCVNDebugNotificationEvent value) { FOnDebugNotification = std::move(value); }
  const TCVNDebugCompletionEvent& OnDebugCompletion() const noexcept { return FOnDebugCompletion; }
  void SetOnDebugCompletion(TCVNDebugCompletionEvent value) { FOnDebugCompletion = std::move(value); }
  // Moves the six handlers aside (cleared) and back.
  void SuspendEvents();
  void ResumeEvents();

  int32_t CharacterSet() const { return GetCharacterSet(); }
  std::u16string CurrentUserName() const { return GetCurrentUserName(); }

  // ---- Virtual operations ---------------------------------------------------------------
  // OnLogin's Handled; false without a handler.
  virtual bool DoLogin(std::u16string& userName, std::u16string& password, bool& continueLogin);
  // OnProgress's Continue; true without a handler.
  virtual bool DoProgress(int32_t percentDone);
  // Whether DoProgress reports to anyone (a handler is set): without, a
  // progress run's start and end make no report. An override of DoProgress
  // that reports elsewhere overrides this too.
  virtual bool ProgressReported() const { return static_cast<bool>(FOnProgress); }
  virtual void DoStatusMessage(const std::u16string& statusMessage);
  virtual void DoLogMessage(const std::u16string& logMessage);
  virtual int32_t GetCharacterSet() const = 0;
  virtual std::u16string GetCurrentUserName() const = 0;
  virtual uint32_t GetTickCount() const = 0;
  virtual uint32_t CalcElapsedTime(uint32_t beginTicks, uint32_t endTicks) const = 0;
  // Error 1306 "Error with the store <name> (<message>)".
  [[noreturn]] virtual void StoreError(std::u16string_view storeName, std::u16string_view message);
  virtual void StoreFileReadError(std::u16string_view storeName, std::u16string_view fileName);
  virtual void StoreFileWriteError(std::u16string_view storeName, std::u16string_view fileName);
  virtual void InputStreamError(std::u16string_view storeName, std::u16string_view fileName);
  virtual void OutputStreamError(std::u16string_view storeName, std::u16string_view fileName);
  // Nothing here (a remote session sends the row-lock settings to its server).
  virtual void RowLockSettingsChanged() {}
  virtual std::u16string GetCollationName(int32_t id) const = 0;
  // Serialise all use of the session between threads.
  virtual void Lock(uint32_t waitTimeout) = 0;
  virtual bool TryLock(uint32_t waitTimeout) = 0;
  virtual void Unlock() = 0;
  // Marks the session open and stores the three names.
  virtual void Open(std::u16string_view sessionProcessName, std::u16string_view sessionName,
                    std::u16string_view sessionDescription);
  virtual void Close();
  virtual void Login(std::u16string_view userName, std::u16string_view password) = 0;
  virtual void Logout() = 0;
  // A database manager registered in DatabaseManagers(), open with the lock type.
  virtual TCVNDatabaseManager* OpenDatabase(std::u16string_view databaseName, int32_t databaseLockType) = 0;
  // Closes the manager (Close(false)) and clears the caller's reference; the
  // manager stays in the table. nullptr is ignored.
  virtual void CloseDatabase(TCVNDatabaseManager*& databaseManager);
  virtual TCVNStoreManager* OpenStore(std::u16string_view storeName, int32_t storeLockType,
                                      bool localOnly) = 0;
  virtual void CloseStore(TCVNStoreManager*& storeManager);
  void StartProgress() override;
  // Stores the percent done, then the interval check; false: stop.
  bool CheckProgressInterval(int32_t percentDone) override;
  virtual bool CheckProgressInterval();
  // Stores the percent done and reports at once; false: stop.
  virtual bool SetProgress(int32_t percentDone);
  // The stop check of running SQL (Progress().CheckStop()): raises
  // ECVNAbortException "The execution was aborted" once the client asked it
  // to stop, so that no part of a statement (a sub-query, say) goes on with
  // a result cut short and the statement changes nothing.
  void CheckStatementStop() {
    if (!FProgress.CheckStop()) RaiseExecutionAborted();
  }
  // Nothing here (a server session closes its client's connection). May run
  // on another thread than the session's.
  virtual void CancelProgress() {}
  void EndProgress() override;
  virtual void StatusMessage(const std::u16string& msg, bool userStatus);
  virtual void LogMessage(const std::u16string& msg);
  // Calls the client's OnDebugNotification with every event of the session
  // suspended, so that what the debugger runs inside it reports nothing; the
  // events come back also when the handler raises.
  virtual void DebugNotification(int32_t sourceLine, const std::exception* exception, bool pauseOnException);
  virtual void DebugCompletion(bool stopped);
  // Copies a store file into destStream, or the rest of sourceStream (from
  // its position) into a store file, in chunks of 64 KB with progress and
  // status texts. A progress handler that answers false ends the copy
  // without an error ("did not complete").
  virtual void SaveStoreFileToStream(std::u16string_view storeName, std::u16string_view fileName,
                                     TCVNStream& destStream);
  virtual void SaveStreamToStoreFile(std::u16string_view storeName, std::u16string_view fileName,
                                     TCVNStream& sourceStream);
  virtual void FreeCachedStatementManagers(std::u16string_view databaseName) = 0;
  virtual void FreeCachedProcedureManagers(std::u16string_view databaseName) = 0;

 private:
  void CopyStoreFile(std::u16string_view storeName, std::u16string_view fileName, TCVNStream& stream,
                     bool reading);

  std::u16string FUniqueID;
  bool FOpened = false;
  TCVNHandleObjects FDatabaseManagers{CVN_SESSION_DATABASE_HANDLES, false};
  TCVNHandleObjects FStoreManagers{CVN_SESSION_STORE_HANDLES, false};
  TCVNHandleObjects FCursors{CVN_SESSION_OBJECT_HANDLES, false};
  TCVNHandleObjects FStatementManagers{CVN_SESSION_OBJECT_HANDLES, false};
  TCVNHandleObjects FProcedureManagers{CVN_SESSION_OBJECT_HANDLES, false};
  TCVNHandleObjects FScriptManagers{CVN_SESSION_OBJECT_HANDLES, false};
  std::u16string FName;
  std::u16string FDescription;
  std::u16string FProcessName;
  bool FKeepTablesOpen = false;
  int32_t FRowLockProtocol = rpPessimistic;
  int32_t FRowLockRetries = 15;
  int32_t FRowLockWait = 100;
  bool FDetectRowChanges = false;
  bool FFlushWrites = false;
  int32_t FODBCVersion = 3;
  TCVNSessionProgress FProgress{*this};
  int32_t FStatementCacheSize = 0;
  int32_t FProcedureCacheSize = 0;
  bool FWantProgress = false;
  bool FWantStatusMessages = false;
  bool FWantLogMessages = false;
  TCVNHandledLoginEvent FOnLogin;
  TCVNProgressEvent FOnProgress;
  TCVNStatusMessageEvent FOnStatusMessage;
  TCVNLogMessageEvent FOnLogMessage;
  TCVNDebugNotificationEvent FOnDebugNotification;
  TCVNDebugCompletionEvent FOnDebugCompletion;
  TCVNHandledLoginEvent FSavedOnLogin;
  TCVNProgressEvent FSavedOnProgress;
  TCVNStatusMessageEvent FSavedOnStatusMessage;
  TCVNLogMessageEvent FSavedOnLogMessage;
  TCVNDebugNotificationEvent FSavedOnDebugNotification;
  TCVNDebugCompletionEvent FSavedOnDebugCompletion;
};

// An open database of a session.
class TCVNDatabaseManager : public TCVNHandleObject {
 public:
  TCVNDatabaseManager() = default;
  // Frees what the tables still hold, in the order of Close.
  ~TCVNDatabaseManager() override;
  TCVNDatabaseManager(const TCVNDatabaseManager&) = delete;
  TCVNDatabaseManager& operator=(const TCVNDatabaseManager&) = delete;

  bool Opened() const noexcept { return FOpened; }
  // The execution side of this database (its catalog and result tables);
  // null for a database that has none (a remote one). Asked several times
  // per query run: the local manager answers itself without a cast; the
  // default looks for the interface beside this one.
  virtual TCVNExecutionDatabase* AsExecutionDatabase();
  TCVNHandleObjects& Cursors() noexcept { return FCursors; }
  TCVNHandleObjects& StatementManagers() noexcept { return FStatementManagers; }
  TCVNHandleObjects& ProcedureManagers() noexcept { return FProcedureManagers; }
  TCVNHandleObjects& ScriptManagers() noexcept { return FScriptManagers; }
  // Numbers this database's cursors and prepared managers in the session's
  // look-up tables of their kinds, so that a handle names one object of its
  // kind in the whole session, whichever database holds it. Requires: the
  // tables are empty, and the session outlives this manager's objects.
  void NumberHandlesIn(TCVNSessionManager& session) noexcept;

  // Marks the database open.
  virtual void Open(int32_t databaseLockType);
  // Clears Opened and frees every script manager, procedure manager,
  // statement manager and cursor in the tables, in this order. An
  // implementer removes them from its session's tables first.
  virtual void Close(bool forceClose);
  virtual TCVNCursor* OpenTable(std::u16string_view schemaName, std::u16string_view tableName,
                                bool openReadOnly, bool openExclusive) = 0;
  virtual TCVNStatementManager* PrepareStatement(std::u16string_view statementToPrepare) = 0;
  // The same for a text that stands at startLine and startColumn of a
  // routine, so that its compile errors name positions of the routine. The
  // base ignores the position.
  virtual TCVNStatementManager* PrepareStatement(std::u16string_view statementToPrepare, int32_t startLine,
                                                 int32_t startColumn);
  virtual TCVNProcedureManager* PrepareProcedure(std::u16string_view procedureToPrepare) = 0;
  virtual TCVNScriptManager* PrepareScript(std::u16string_view scriptToPrepare) = 0;
  // Frees the manager, takes it out of both tables and clears the reference.
  virtual void FreeStatementManager(TCVNStatementManager*& statementManager) = 0;
  virtual void FreeProcedureManager(TCVNProcedureManager*& procedureManager) = 0;
  virtual void FreeScriptManager(TCVNScriptManager*& scriptManager) = 0;
  // An empty table list means every table; lockTimeout in milliseconds.
  virtual void StartTransaction(const std::vector<std::u16string>& tableNames, int32_t lockTimeout) = 0;
  virtual void Commit(bool flush, bool keepLocks) = 0;
  virtual void Rollback() = 0;
  // Every statement that writes rows runs whole or not at all, inside a
  // transaction as well: BeginStatement before it, EndStatement after it
  // (completed: it ran to its end; otherwise what it changed is taken back,
  // and nothing else). Statements nest: a statement of a trigger or routine
  // inside another takes back only its own changes. An end that raises has
  // taken the statement's changes back. The base keeps nothing.
  virtual void BeginStatement() {}
  virtual void EndStatement(bool /*completed*/) {}
  // A statement that runs user routines (a CALL, a query, which may call
  // functions): as BeginStatement, and ended by EndStatement. A routine may
  // start, commit or roll back a transaction or define objects, which no
  // statement can take back: KeepCallChanges comes first then.
  virtual void BeginCallStatement() { BeginStatement(); }
  // When nothing but statements of BeginCallStatement are under way, their
  // changes so far are kept (committed outside a transaction, left to the
  // transaction inside one) and each of them takes back, should it fail,
  // only what it changes from now on; true. When another statement is under
  // way (a trigger's routine), nothing changes and the answer is false.
  virtual bool KeepCallChanges() { return true; }

 private:
  void FreeTables();

  bool FOpened = false;
  TCVNHandleObjects FCursors{CVN_SESSION_OBJECT_HANDLES, false};
  TCVNHandleObjects FStatementManagers{CVN_SESSION_OBJECT_HANDLES, false};
  TCVNHandleObjects FProcedureManagers{CVN_SESSION_OBJECT_HANDLES, false};
  TCVNHandleObjects FScriptManagers{CVN_SESSION_OBJECT_HANDLES, false};
};

// What the three prepared managers share: their parameter values, made
// through CreateParamValues on first use, and the client's wishes.
class TCVNPreparedManager : public TCVNHandleObject {
 public:
  TCVNPreparedManager() = default;
  TCVNPreparedManager(const TCVNPreparedManager&) = delete;
  TCVNPreparedManager& operator=(const TCVNPreparedManager&) = delete;

  TCVNParamValues& ParamValues();
  bool WantProgress() const noexcept { return FWantProgress; }
  void SetWantProgress(bool value) noexcept { FWantProgress = value; }
  bool WantStatusMessages() const noexcept { return FWantStatusMessages; }
  void SetWantStatusMessages(bool value) noexcept { FWantStatusMessages = value; }
  bool WantLogMessages() const noexcept { return FWantLogMessages; }
  void SetWantLogMessages(bool value) noexcept { FWantLogMessages = value; }
  uint32_t ElapsedTime() const { return GetElapsedTime(); }
  // Whether the manager belongs to its database's cache of prepared
  // managers (handed back there instead of freed), and the key it is cached
  // under. The cache sets both.
  bool Cached() const noexcept { return FCached; }
  void SetCached(bool value) noexcept { FCached = value; }
  const std::u16string& CacheKey() const noexcept { return FCacheKey; }
  void SetCacheKey(std::u16string value) { FCacheKey = std::move(value); }

  virtual std::unique_ptr<TCVNParamValues> CreateParamValues() = 0;
  virtual uint32_t GetElapsedTime() const = 0;
  // The result set (owned by the database manager's cursor table), or nullptr.
  virtual TCVNCursor* Execute() = 0;

 private:
  std::unique_ptr<TCVNParamValues> FParamValues;
  bool FCached = false;
  std::u16string FCacheKey;
  bool FWantProgress = false;
  bool FWantStatusMessages = false;
  bool FWantLogMessages = false;
};

class TCVNStatementManager : public TCVNPreparedManager {
 public:
  bool WantLiveResult() const noexcept { return FWantLiveResult; }
  void SetWantLiveResult(bool value) noexcept { FWantLiveResult = value; }
  bool WantConstrained() const noexcept { return FWantConstrained; }
  void SetWantConstrained(bool value) noexcept { FWantConstrained = value; }
  bool WantExecutionPlan() const noexcept { return FWantExecutionPlan; }
  void SetWantExecutionPlan(bool value) noexcept { FWantExecutionPlan = value; }
  bool LiveResult() const { return GetLiveResult(); }
  std::u16string ExecutionPlan() const { return GetExecutionPlan(); }
  int32_t AffectedRowCount() const { return GetAffectedRowCount(); }
  bool StmtResult() const { return GetStmtResult(); }

  virtual bool GetLiveResult() const = 0;
  virtual std::u16string GetExecutionPlan() const = 0;
  virtual int32_t GetAffectedRowCount() const = 0;
  virtual bool GetStmtResult() const = 0;

 private:
  bool FWantLiveResult = true;
  bool FWantConstrained = false;
  bool FWantExecutionPlan = false;
};

class TCVNProcedureManager : public TCVNPreparedManager {};

// What the debugger tells of one variable, array, cursor or statement that
// a script declares. VariableType: -1 not found, 0 variable, 1 array, 2 row
// variable, 3 cursor, 4 statement.
struct TCVNVariableData {
  std::u16string Name;
  int32_t VariableType = -1;
  int32_t Line = 0;
  int32_t Column = 0;
  std::u16string DataType;
  int32_t Count = 0;
  std::u16string Value;
};

// A prepared script, with the step debugger's operations.
class TCVNScriptManager : public TCVNPreparedManager {
 public:
  bool WantDebug() const noexcept { return FWantDebug; }
  void SetWantDebug(bool value) noexcept { FWantDebug = value; }
  bool WantDebugExceptions() const noexcept { return FWantDebugExceptions; }
  void SetWantDebugExceptions(bool value) noexcept { FWantDebugExceptions = value; }

  virtual bool SetBreakpoint(int32_t lineNumber) = 0;
  virtual bool BreakpointSet(int32_t lineNumber) = 0;
  virtual bool RemoveBreakpoint(int32_t lineNumber) = 0;
  virtual void Debug() = 0;
  virtual TCVNCursor* GetDebugCursor() = 0;
  virtual void Pause() = 0;
  virtual void StepOver() = 0;
  virtual void StepInto() = 0;
  virtual void Resume() = 0;
  virtual void Stop() = 0;
  virtual void GetVariableNames(TCVNStringsList& variableNames) = 0;
  // What the script's body declares under that name (VariableType -1 when
  // nothing, or when no debug run is active).
  virtual TCVNVariableData GetVariableData(std::u16string_view variableName) = 0;

 private:
  bool FWantDebug = false;
  bool FWantDebugExceptions = false;
};

// An open store: a folder of backup, update and other files, local or on a server.
class TCVNStoreManager : public TCVNHandleObject {
 public:
  bool Opened() const noexcept { return FOpened; }
  TCVNStoreFilesList& FilesList() noexcept { return FFilesList; }

  virtual void Open(int32_t storeLockType);
  virtual void Close(bool forceClose);
  // Fills FilesList with the files matching filesToList.
  virtual void RefreshFiles(std::u16string_view filesToList) = 0;
  // Opens the file for reading; its size in bytes.
  virtual int64_t BeginReadFile(std::u16string_view fileToRead) = 0;
  // Appends up to bytesToRead bytes of the file to destStream; the count read.
  virtual int32_t ReadFile(TCVNStream& destStream, int32_t bytesToRead) = 0;
  virtual void CancelReadFile() = 0;
  virtual void EndReadFile() = 0;
  virtual void BeginWriteFile(std::u16string_view fileToWrite) = 0;
  // Writes up to bytesToWrite bytes of sourceStream (from its position); the count written.
  virtual int32_t WriteFile(TCVNStream& sourceStream, int32_t bytesToWrite) = 0;
  virtual void CancelWriteFile() = 0;
  virtual void EndWriteFile() = 0;
  virtual void CopyFile(std::u16string_view fileToCopy, std::u16string_view newFileName) = 0;
  virtual void RenameFile(std::u16string_view fileToRename, std::u16string_view newFileName) = 0;
  virtual void DeleteFile(std::u16string_view fileToDelete) = 0;

 private:
  bool FOpened = false;
  TCVNStoreFilesList FFilesList;
};

}  // namespace cvn
