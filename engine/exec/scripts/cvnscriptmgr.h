#pragma once
// TCVNLocalScriptManager: a piece of procedural SQL prepared on an open
// database of the local engine and run without being stored: one block with
// parameters, declarations and an optional WITH RETURN cursor. It runs on the
// caller's thread (Execute) or under the step debugger (Debug), on a
// TCVNScriptDebugThread of its own while the client sets breakpoints, pauses,
// steps, resumes, stops and reads the script's variables from the session's
// thread.
//
// What a script needs of its database and session is TCVNScriptDatabase
// (engine/exec/managers/cvnscriptdatabase.h).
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
#include "engine/exec/managers/cvnscriptdatabase.h"
#include "engine/foundation/platform/cvnsync.h"
#include "engine/foundation/platform/cvnthread.h"
#include "engine/sql/core/cvncompiledexpr.h"

namespace cvn {

class TCVNLocalExprEvaluator;
class TCVNLocalScriptManager;
class TCVNStatementValue;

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
  // Requires: scriptManager outlives the thread. Not started; the manager
  // starts it.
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
  // The result cursor of the last run, completed (nullptr while a debug run
  // runs, or once the cursor's client has freed it).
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
