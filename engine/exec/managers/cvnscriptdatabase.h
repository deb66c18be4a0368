#pragma once
// TCVNScriptDatabase: what a prepared script asks of the open database it
// belongs to and of the session behind it: the database's manager, the
// compiled text of a new script and the catalog's read lock, the session's
// evaluator, status and progress reports, and the session's debugger
// events. The local engine's database manager implements it; tests use
// doubles. Called from the session's thread, the debugger events from the
// debug thread of a debug run.

#include <cstdint>
#include <exception>
#include <memory>

namespace cvn {

class TCVNCompiledExpr;
class TCVNDatabaseManager;
class TCVNLocalExprEvaluator;
class TCVNScriptManager;

// Kinds of the status a script run reports.
inline constexpr int32_t CVN_SCRIPT_STATUS_STARTING = 0;
inline constexpr int32_t CVN_SCRIPT_STATUS_STOPPED = 1;
inline constexpr int32_t CVN_SCRIPT_STATUS_DONE = 2;

// What a prepared script asks of the open database it belongs to and of the
// session behind it.
class TCVNScriptDatabase {
 public:
  virtual ~TCVNScriptDatabase() = default;
  virtual TCVNDatabaseManager& ScriptDatabaseManager() = 0;
  // The compiled text of a new script, bound to the database's catalog with
  // the session's current user as the user whose rights apply.
  virtual std::unique_ptr<TCVNCompiledExpr> CreateScript() = 0;
  // The catalog's read lock, held while a script compiles.
  virtual void BeginScriptRead() = 0;
  virtual void EndScriptRead() = 0;
  // The session's evaluator, whose current context at the time the manager
  // is made gives the script's context its event handlers.
  virtual TCVNLocalExprEvaluator& ScriptEvaluator() = 0;
  virtual int32_t ScriptCharacterSet() const = 0;
  // The status message of a run (kind: CVN_SCRIPT_STATUS_...; elapsedTime
  // in milliseconds, unused for the start).
  virtual void ReportScriptStatus(int32_t kind, uint32_t elapsedTime) = 0;
  virtual void StartScriptProgress() = 0;
  virtual void EndScriptProgress() = 0;
  // Milliseconds of the progress that ended last.
  virtual uint32_t ScriptProgressTime() = 0;
  // A failure of a script operation (functionCode: 361, 362).
  virtual void ScriptFailed(const std::exception& error, int32_t functionCode) = 0;
  // Whether the session has a debug notification handler, and the session's
  // two debugger events (raised on the debug thread).
  virtual bool ScriptDebugHandled() = 0;
  virtual void ScriptDebugNotification(int32_t sourceLine, const std::exception* error,
                                       bool pauseOnException) = 0;
  virtual void ScriptDebugCompletion(bool stopped) = 0;
  // A debug run of the script began / ended (completed or stopped); the
  // end comes before the session's debug completion. Raises nothing.
  virtual void ScriptDebugRunStarted(TCVNScriptManager& /*script*/) noexcept {}
  virtual void ScriptDebugRunEnded(TCVNScriptManager& /*script*/) noexcept {}
  // Raises the session's refusal when the request (a function code) may not
  // run now because a debug run of the session is active.
  virtual void CheckScriptRequest(int32_t /*requestCode*/) {}
};

}  // namespace cvn
