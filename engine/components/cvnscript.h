#pragma once
// TCVNScript: a script of the engine's procedural SQL (one SCRIPT block with
// parameters, variables, control statements and EXECUTE IMMEDIATE of further
// statements) run on a database of a session, its result set, when it has
// one, shown as a data set. The open database's manager prepares it; the
// parameters come from the engine when it is prepared (the text is not
// scanned for markers) and travel by position both ways. Beside a plain run
// (ExecScript, or Open) it offers the engine's step debugger: breakpoints by
// line, pause, step over, resume, stop and the script's variables, told by
// notifications. ConvertSQL turns a list of ";"-separated statements into
// such a script. Parameters, preparing, the prepare, progress, status and
// log events and import and export behave as the query's
// (TCVNPreparedDataSet, cvnquery.h).
//
// Prepared state: unprepared -> prepared (Prepare, or a run) -> unprepared
// (UnPrepare, a change of SQL, DatabaseName or SessionName, CloseDataSet,
// the release of the last database-hold flag, destruction). A run that
// prepared the script itself holds no dbfPrepared: the script unprepares when
// the run's data set lets the database go.
//
// Debug run: idle -> debugging (StartDebugScript) -> paused and running in
// turn (notifications, Pause, StepOver, Resume) -> ended (the completion;
// Stopped after Stop) -> EndDebugScript opens the result (or answers false
// after a stop).
//
// Threads: the script is used by one thread, the application's. On a local
// session a debug run goes on the engine's debug thread, and the debugger's
// notifications, with the progress, status and log events of the run, reach
// this component and its handlers on that thread; on a remote session they
// arrive on the application's thread inside the request that moved the run.
// Debugging, Paused and Stopped may be read from either thread. The event
// handlers must not be changed while a debug run is under way: the debug
// thread may be calling them, and the hooks the session holds for the run
// stay as StartDebugScript set them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/cvnquery.h"

namespace cvn {

// What a debugged script declares under a name, as the debugger describes it.
enum class TCVNDebugVariableType : int32_t {
  vtNone = 0,
  vtSimple = 1,
  vtArray = 2,
  vtRow = 3,
  vtCursor = 4,
  vtStatement = 5,
};

struct TCVNDebugVariable {
  std::u16string Name;
  TCVNDebugVariableType VariableType = TCVNDebugVariableType::vtNone;
  int32_t Line = 0;
  int32_t Column = 0;
  std::u16string DataType;
  int32_t Count = 0;
  std::u16string Value;
};

class TCVNScript : public TCVNPreparedDataSet {
 public:
  // exceptionRaised: the engine's error the debugger stopped on, or null.
  using TDebugNotificationEvent =
      std::function<void(TCVNScript& sender, int32_t sourceLine, const ECVNError* exceptionRaised)>;

  explicit TCVNScript(TOwner owner = nullptr);
  // Closes and unprepares (failures are dropped), which ends a debug run.
  ~TCVNScript() override;

  // ---- The script text -------------------------------------------------------------------
  // Each change of the lines is one change notification: when the trimmed
  // text differs from the one last seen, the data set closes, the script
  // unprepares and Params is emptied.
  TCVNSQLLines& SQL() noexcept { return FSQL; }
  const TCVNSQLLines& SQL() const noexcept { return FSQL; }
  // Nothing when the trimmed text is the same; else the script closes and
  // takes the lines.
  void SetSQL(const std::vector<std::u16string>& value);
  void SetSQLText(std::u16string_view value);
  // The prepared script; null while unprepared.
  TCVNScriptManager* ScriptHandle() const noexcept { return FScriptHandle; }

  // ---- Running ---------------------------------------------------------------------------
  // Runs the script (prepared first when it is not) and opens on its result
  // set, or stays closed without one; output parameters take their values.
  // Refused while active; "No SQL script specified" for an empty text. The
  // session's progress, status and log hooks are cleared afterwards, also
  // after a failure.
  void ExecScript();
  // Rewrites SQL into a script that runs each ";"-separated statement of
  // the text by EXECUTE IMMEDIATE, each on a line indented by tabSize
  // blanks.
  void ConvertSQL(int32_t tabSize);

  // ---- Debugging -------------------------------------------------------------------------
  bool Debugging() const noexcept { return FDebugging; }
  bool Paused() const noexcept { return FPaused; }
  // The last debug run was stopped.
  bool Stopped() const noexcept { return FStopped; }
  bool PauseOnExceptions() const noexcept { return FPauseOnExceptions; }
  void SetPauseOnExceptions(bool value) noexcept { FPauseOnExceptions = value; }
  // Prepares, hooks the session's debugger events and starts the run; on a
  // local session it returns at once, on a remote one at the first pause or
  // the end. Refused while active; "No SQL script specified" for an empty
  // text.
  void StartDebugScript();
  // After the run: false when it was stopped, and nothing else happens;
  // otherwise opens on the run's result set (closed without one), takes
  // the output parameters and the execution time, clears the session's
  // hooks and answers true. "Script has not been prepared" when unprepared;
  // refused while active.
  bool EndDebugScript();
  // "Script has not been prepared" when unprepared; an engine abort
  // answers false.
  bool SetBreakpoint(int32_t lineNumber);
  bool BreakpointSet(int32_t lineNumber);
  bool RemoveBreakpoint(int32_t lineNumber);
  // Each of these raises "Script is not currently being debugged" unless a
  // debug run is under way; engine failures raise ECVNError, an engine
  // abort is dropped.
  void Pause();
  void StepOver();
  void Resume();
  void Stop();
  void GetDebugVariableNames(std::vector<std::u16string>& list);
  // A name the script does not declare answers vtNone; after an engine
  // abort the answer is empty with vtSimple.
  TCVNDebugVariable GetDebugVariable(std::u16string_view name);

  // A debug run begins, stops at a line, ends.
  TCVNDataSetNotifyEvent OnDebugStart;
  TDebugNotificationEvent OnDebugNotification;
  TCVNDataSetNotifyEvent OnDebugCompletion;

  // ---- Provider support --------------------------------------------------------------------
  // An empty text changes nothing.
  void PSSetCommandText(std::u16string_view commandText);
  void PSExecute() { ExecScript(); }

  // ---- Debugger dispatch (the session's hooks call these) -----------------------------------
  // Paused := no exception, or PauseOnExceptions; then OnDebugNotification.
  virtual void DoDebugNotification(int32_t sourceLine, const std::exception* exception,
                                   bool pauseOnException);
  // Debugging and Paused false, Stopped as told; then OnDebugCompletion.
  virtual void DoDebugCompletion(bool stopped);

 protected:
  virtual void DoDebugStart();

  // Runs the script unless OpenOnCursor is under way.
  TCVNCursor* CreateHandle() override;
  // "No SQL script specified" for an empty text; the parameters follow the
  // engine's.
  void InternalPrepare() override;
  // Frees the script, which ends a debug run, then takes the run's hooks
  // off the session.
  void InternalUnPrepare() override;

 private:
  struct THooks;

  void SQLChanged();
  void CheckSQL() const;
  void CheckDebugging() const;
  void CheckPrepared() const;
  TCVNCursor* RunScript();
  // The session's hooks for a debug run of this script; a hook that
  // already is this script's is not written again.
  void SetDebugHooks();
  // The hooks set again during a debug run (step over, resume).
  void RefreshDebugHooks();
  // Which hooks the handlers ask for (a bit per hook).
  uint32_t HookWants() const noexcept;
  // Clears the session's progress, status and log hooks (and the debugger's
  // with debugger) that are this script's.
  void ClearDebugHooks(bool debugger) noexcept;
  TCVNSessionManager* HookedSession() const noexcept;

  TCVNScriptManager* FScriptHandle = nullptr;  // owned by the database manager
  TCVNSQLLines FSQL;
  std::u16string FOldSQL;
  std::atomic<bool> FDebugging{false};
  std::atomic<bool> FPauseOnExceptions{false};
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FStopped{false};
  // The hooks SetDebugHooks last asked for.
  uint32_t FHookWants = 0;
};

// What the session's and the database's ExecuteScript do once connected or
// open: runs the script text on the database databaseName of the session
// sessionName through script (its session and database names replaced), or
// through a script made for the run that takes the three events. params,
// when given, become the script's parameters and take them back after the
// run, output values included. Failures as the script's ExecScript raises
// them.
void ExecuteScriptOnDatabase(std::u16string_view sessionName, std::u16string_view databaseName,
                             std::u16string_view sql, TCVNParams* params, TCVNScript* script,
                             const TCVNProgressEvent& onProgress,
                             const TCVNStatusMessageEvent& onStatusMessage,
                             const TCVNLogMessageEvent& onLogMessage);

}  // namespace cvn
