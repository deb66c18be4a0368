#pragma once
// TCVNDatabaseSession: what a local database manager needs of the session
// that owns it: the engine's settings and services, the session's names (an
// in-memory database lives under them), its current user with the user stack,
// its event logging, its cache and table settings, the slot it holds in the
// configuration's lock file (a database's lock file takes it over), and the
// services its tables need (the evaluator of checks and computed columns, the
// word lists of text indexes). The local session implements it; a session and
// its database managers are used by one thread at a time.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/io/cvncompress.h"
#include "engine/storage/files/cvnfilemgr.h"
#include "engine/storage/services/cvncursortablemgr.h"

namespace cvn {

class TCVNCachedUpdatesManager;
class TCVNDDLSession;
class TCVNEngineManagerSettings;
class TCVNHandleObject;
class TCVNIndex;
class TCVNLocalExprEvaluator;
class TCVNLocalStoreManager;
class TCVNLockManager;
class TCVNLoggedStatements;
class TCVNPrivilegedConfigObject;
class TCVNScriptManager;
class TCVNStoreFileAccess;
class TCVNTableEvaluator;
class TCVNUser;

class TCVNDatabaseSession {
 public:
  virtual ~TCVNDatabaseSession() = default;

  // ---- Engine ----------------------------------------------------------------------------
  virtual const TCVNEngineManagerSettings& EngineSettings() const = 0;
  virtual TCVNCompressionManager& CompressionManager() = 0;
  // The engine process's private folder of temporary tables (0700, gone at exit).
  virtual std::u16string TemporaryTablesFolder() const = 0;
  // The file manager of the configuration database: the tables of a
  // database's "Information" schema live there. nullptr when there is none.
  virtual TCVNFileManager* InformationFileManager() { return nullptr; }
  // The file manager of the query result tables (files in that folder that
  // start in memory); nullptr: they go with the other temporary tables.
  virtual TCVNFileManager* ResultTableFileManager() { return nullptr; }
  // Raises the engine's time stamp to value when it is greater.
  virtual void SetEngineTimeStamp(int64_t /*value*/) {}

  // ---- Names -----------------------------------------------------------------------------
  virtual std::u16string SessionProcessName() const = 0;
  virtual int32_t SessionHandle() const = 0;
  virtual std::u16string SessionName() const = 0;

  // ---- Users -----------------------------------------------------------------------------
  // The user the session acts for now (top of the user stack); nullptr before login.
  virtual TCVNUser* CurrentUser() = 0;
  virtual void PushCurrentUser(TCVNUser* user) = 0;
  virtual void PopCurrentUser() = 0;
  // Raises 503 (operation as its reason) unless the current user holds the
  // privilege on the object.
  virtual void CheckPrivilege(TCVNPrivilegedConfigObject& schemaObject, int32_t privilege,
                              std::u16string_view operation) = 0;
  // Raises 502 (operation as its reason) unless the current user is an
  // administrator. The default knows only the system user as one; the
  // session that knows its roles overrides it.
  virtual void CheckAdministrator(std::u16string_view operation);
  // Brings the session's configuration (users, roles, the roles granted to
  // users, the rights on databases) up to what other sessions changed since
  // it last looked; mostly a compare (TCVNConfigObjectManager::CatchUp).
  // Nothing without a configuration.
  virtual void CatchUpConfiguration() {}

  // ---- Events ----------------------------------------------------------------------------
  // An error event with the operation's function code (1005 is not logged,
  // 1008 and 1010 are warnings; the session decides).
  virtual void LogException(const std::exception& error, int32_t functionCode) = 0;
  // A warning event of the session.
  virtual void LogWarningEvent(int32_t functionCode, std::u16string_view text) = 0;
  // A log message and a status message to the client.
  virtual void LogMessage(std::u16string_view /*text*/) {}
  virtual void StatusMessage(std::u16string_view /*text*/) {}
  // Progress of long work; continueWork false asks it to stop.
  virtual void StartProgress() {}
  virtual void EndProgress() {}
  virtual void SetProgress(int32_t /*percentDone*/, bool& continueWork) { continueWork = true; }
  // The stop check of running SQL (query builds, joins, data changes): raises
  // ECVNAbortException when the client asked the statement to stop.
  virtual void CheckStatementStop() {}
  // Milliseconds of the progress that ended last.
  virtual uint32_t TotalProgressTime() const { return 0; }
  // The script debugger's events: whether the client handles notifications,
  // a pause or error of a debugged script, and the end of its run. Raised on
  // the debug thread.
  virtual bool DebugNotificationHandled() const { return false; }
  virtual void DebugNotification(int32_t /*sourceLine*/, const std::exception* /*error*/,
                                 bool /*pauseOnException*/) {}
  virtual void DebugCompletion(bool /*stopped*/) {}
  // A debug run of one of the session's scripts began / ended; raise nothing.
  virtual void DebugRunStarted(TCVNScriptManager& /*script*/) noexcept {}
  virtual void DebugRunEnded(TCVNScriptManager& /*script*/) noexcept {}
  // Raises the session's refusal when the request (a function code) may not
  // run now because a debug run of the session is active.
  virtual void CheckDebugRequest(int32_t /*requestCode*/) {}

  // ---- Settings --------------------------------------------------------------------------
  virtual int32_t StatementCacheSize() const = 0;
  virtual int32_t ProcedureCacheSize() const = 0;
  virtual bool KeepTablesOpen() const = 0;
  virtual int32_t RowLockRetries() const { return 15; }
  virtual int32_t RowLockWait() const { return 100; }
  virtual bool DetectRowChanges() const { return false; }
  virtual bool FlushWrites() const { return false; }
  virtual TCVNRowLockProtocol RowLockProtocol() const { return TCVNRowLockProtocol::Pessimistic; }
  // The lock manager of the session's configuration lock file, whose session
  // slot and session-checked flag a database's lock file takes over (nullptr:
  // none, the database's lock file gives the session a slot of its own).
  virtual TCVNLockManager* ConfigLockManager() = 0;

  // The engine's list of slow statements (nullptr: none is kept).
  virtual TCVNLoggedStatements* LoggedStatements() { return nullptr; }
  // ---- Stores ----------------------------------------------------------------------------
  // The local store of that name, opened (shared) for the file of one import
  // or export, which closes it again. The default refuses (900): the session
  // keeps no stores.
  virtual TCVNStoreFileAccess& OpenTransferStore(std::u16string_view storeName);
  // The session's store of temporary files ("__Temp_Files"), open (made and
  // opened when the session has none yet); nullptr: the session keeps no
  // stores. Files in it are the session's own for one operation, and go
  // with it.
  virtual TCVNLocalStoreManager* TemporaryStore() { return nullptr; }

  // ---- Objects of the database ----------------------------------------------------------
  // A cursor (statement, procedure, script) of the database is about to be
  // freed: the session forgets it in its look-up tables.
  virtual void DatabaseObjectFreed(TCVNHandleObject& /*object*/) {}

  // ---- Table services --------------------------------------------------------------------
  virtual TCVNTableEvaluator& TableEvaluator() = 0;
  // The session's evaluator, which runs triggers; nullptr when it has none.
  virtual TCVNLocalExprEvaluator* SessionEvaluator() { return nullptr; }
  // The session's side of the object definition statements (users, roles,
  // databases, stores, ...); nullptr: only a database's own objects can be
  // defined through its statements.
  virtual TCVNDDLSession* DDLSession() { return nullptr; }
  // The words of text for a text index, as the index's word generator splits it.
  virtual std::vector<std::u16string> BuildWordList(TCVNIndex& index, std::u16string_view text) = 0;
  // Sleeps between row-lock tries.
  virtual void Sleep(int32_t milliseconds) = 0;
  // The session's keeper of cached updates, made on first use; nullptr: none.
  virtual TCVNCachedUpdatesManager* CachedUpdatesManager() { return nullptr; }
};

}  // namespace cvn
