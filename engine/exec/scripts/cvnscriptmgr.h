#pragma once
// TCVNLocalScriptManager: a piece of procedural SQL prepared on an open
// database of the local engine and run without being stored: one block with
// parameters, declarations and an optional WITH RETURN cursor. It runs on the
// caller's thread (Execute) or under the step debugger (Debug), on a
// TCVNScriptDebugThread of its own while the client sets breakpoints, pauses,
// steps, resumes, stops and reads the script's variables from the session's
// thread.
//
// TCVNScriptDatabase is what a script needs of its database and session;
// the local database manager implements it.
//
// Threads: the manager belongs to one session and is called from that
// session's thread. During a debug run the script runs on the debug thread
// with the session's evaluator; the two threads meet only through the debug
// thread's atomic flags and its event, and through one lock under which the
// client reads variables (only while the script waits in a pause) and sets
// breakpoints. A plain Execute installs no debugger hook and is refused while
// a debug run is active.

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/catalog/catalog/cvncatalogexpr.h"
#include "engine/exec/context/cvnevaluatorcontext.h"
#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/platform/cvnsync.h"
#include "engine/foundation/platform/cvnthread.h"
#include "engine/sql/core/cvncompiledexpr.h"

namespace cvn {

class TCVNLocalExprEvaluator;
class TCVNLocalScriptManager;
class TCVNStatementValue;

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

// True on the thread that carries a debug run: what the script itself asks of
// its session (opening its database, preparing its statements) is part of
// the run and passes the session's gate.
bool CVNOnScriptDebugThread() noexcept;

// The compiled text of a prepared script: one block with parameters, USE,
// schema and table qualifiers and a WITH RETURN cursor, and nothing after its
// END. Type name "script".
class TCVNDatabaseScript : public TCVNScriptRoutine {
 public:
  TCVNDatabaseScript() : TCVNScriptRoutine(nullptr) {}
  TCVNExprTokenPtr ParseTokens() override;
};

// The thread that carries one debug run of a script. The client's requests
// arrive on another thread: they only set the atomic flags and signal the
// event on which the script waits while paused.
class TCVNScriptDebugThread : public TCVNThread {
 public:
  // Requires: scriptManager outlives the thread. The thread starts at once.
  explicit TCVNScriptDebugThread(TCVNLocalScriptManager& scriptManager);
  // Stops a run still going and waits for the thread to end.
  ~TCVNScriptDebugThread() override;

  void Pause() noexcept { FPaused = true; }
  void StepOver() { FEvent.Signal(); }
  void Continue() {
    FPaused = false;
    FEvent.Signal();
  }
  void Stop() {
    FStopped = true;
    FPaused = true;
    FEvent.Signal();
  }
  bool Paused() const noexcept { return FPaused; }
  // The manager's WantDebugExceptions when the run started.
  bool WantDebugExceptions() const noexcept { return FWantDebugExceptions; }
  bool StopRequested() const noexcept { return FStopped; }
  // The evaluator's notification before a statement or condition runs (error
  // nullptr) or as an error leaves it. Runs on this thread.
  void Notify(TCVNExprToken& token, const std::exception* error);

 protected:
  void Execute() override;

 private:
  TCVNLocalScriptManager& FScriptManager;
  const bool FWantDebugExceptions;
  TCVNEvent FEvent;
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FStopped{false};
};

class TCVNLocalScriptManager : public TCVNScriptManager {
 public:
  // Requires: database outlives the manager.
  explicit TCVNLocalScriptManager(TCVNScriptDatabase& database);
  // Stops a debug run and resets the script's tree; a failure is reported
  // (function code 362) and dropped, since a destructor cannot raise it.
  ~TCVNLocalScriptManager() override;
  TCVNLocalScriptManager(const TCVNLocalScriptManager&) = delete;
  TCVNLocalScriptManager& operator=(const TCVNLocalScriptManager&) = delete;

  TCVNScriptDatabase& Database() const noexcept { return FDatabase; }
  TCVNCompiledExpr& Script() const noexcept { return *FScript; }
  // A debug run is active (started and neither completed nor stopped).
  bool Debugging() const noexcept { return FDebugging; }

  // Compiles the text (error 700 for a compile error) under the catalog's
  // read lock, binds the parameters and initializes the tree. A failure
  // leaves the catalog and the tree unlocked.
  void Prepare(std::u16string_view scriptToPrepare);

  std::unique_ptr<TCVNParamValues> CreateParamValues() override;
  uint32_t GetElapsedTime() const override { return FElapsedTime; }
  // Runs the script on the caller's thread; its WITH RETURN cursor or
  // nullptr. Refused (701) while a debug run of this script, or of another
  // script of the session, is active.
  TCVNCursor* Execute() override;

  bool SetBreakpoint(int32_t lineNumber) override;
  bool BreakpointSet(int32_t lineNumber) override;
  bool RemoveBreakpoint(int32_t lineNumber) override;
  // Starts a debug run and returns at once; an earlier run of this script
  // still active is stopped and its thread joined first. Refused (701) while
  // another script of the session is being debugged.
  void Debug() override;
  // The result cursor of a completed debug run (nullptr while one runs).
  TCVNCursor* GetDebugCursor() override;
  void Pause() override;
  void StepOver() override;
  void StepInto() override;
  void Resume() override;
  // Ends the run and waits until the debug thread has ended; the session's
  // debug completion (stopped) has been raised when it returns.
  void Stop() override;
  void GetVariableNames(TCVNStringsList& variableNames) override;
  // Values are read only while the script waits in a pause; while it runs
  // the declaration is described without its value.
  TCVNVariableData GetVariableData(std::u16string_view variableName) override;

  // 701 "Debugger error (<msg>)".
  [[noreturn]] void RaiseDebuggerError(std::u16string_view msg) const;

 private:
  friend class TCVNScriptDebugThread;
  enum class TBreakpointAction { Set, Clear, Read };

  TCVNExprToken* Body() const;
  void CheckDebugging() const;
  void LoadParamValues();
  // Runs the body with the thread's hook (nullptr: none); true unless stopped.
  bool RunScript(TCVNScriptDebugThread* debugThread);
  void DebugCompleted(bool stopped);
  // Clears FDebugging and tells the database once per run.
  void EndDebugRun() noexcept;
  void StopDebugThread();
  void ResetScript();
  bool FindBreakpoint(int32_t lineNumber, TBreakpointAction action, bool& flag);
  bool MatchBreakpointLine(TCVNExprToken* token, int32_t lineNumber, TBreakpointAction action, bool& flag);
  bool FindBreakpointInBlock(TCVNExprToken* block, int32_t lineNumber, TBreakpointAction action, bool& flag);
  bool FindBreakpointInStatement(TCVNExprToken* statement, int32_t lineNumber, TBreakpointAction action,
                                 bool& flag);
  void FillVariableData(TCVNExprToken& item, TCVNVariableData& data, bool withValue);

  TCVNScriptDatabase& FDatabase;
  std::unique_ptr<TCVNCompiledExpr> FScript;
  uint32_t FElapsedTime = 0;
  TCVNCursor* FResultCursor = nullptr;
  // Holds the result cursor open; freed by the next run or the manager.
  std::unique_ptr<TCVNStatementValue> FResultStatement;
  TCVNEvaluatorContext FContext;
  std::unique_ptr<TCVNScriptDebugThread> FDebugThread;
  std::atomic<bool> FDebugging{false};
  // Breakpoint flags and the pause in which variables may be read.
  std::mutex FDebugLock;
  bool FWaitingInPause = false;
};

}  // namespace cvn
