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
// such a script.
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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/cvndbdataset.h"
#include "engine/components/cvnparams.h"

namespace cvn {

class TCVNScriptManager;
class TCVNSessionManager;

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

class TCVNScript : public TCVNDBDataSet {
 public:
  using TNotifyEvent = std::function<void(TCVNScript& sender)>;
  using TProgressEvent = std::function<void(TCVNScript& sender, int32_t percentDone, bool& continueWork)>;
  using TMessageEvent = std::function<void(TCVNScript& sender, const std::u16string& message)>;
  // exceptionRaised: the engine's error the debugger stopped on, or null.
  using TDebugNotificationEvent =
      std::function<void(TCVNScript& sender, int32_t sourceLine, const ECVNError* exceptionRaised)>;

  explicit TCVNScript(TOwner owner = nullptr);
  // Closes and unprepares (failures are dropped), which ends a debug run.
  ~TCVNScript() override;

  std::u16string EngineVersion() const;

  // ---- The script text -------------------------------------------------------------------
  const std::vector<std::u16string>& SQL() const noexcept { return FSQL; }
  // Each change of the lines is one change notification: when the trimmed
  // text differs from the one last seen, the data set closes, the script
  // unprepares and Params is emptied.
  void SetSQL(std::vector<std::u16string> lines);
  void AddSQL(std::u16string_view line);
  void ClearSQL();
  // The lines joined by line breaks; setting it splits the text at them.
  std::u16string SQLText() const;
  void SetSQLText(std::u16string_view text);

  // ---- Parameters (from the engine, by position) ----------------------------------------
  TCVNParams& Params() noexcept { return FParams; }
  // Copies kind, type, size and value of each parameter of value into the
  // parameter of its name here (letter case ignored); others stay.
  void SetParams(const TCVNParams& value);
  // ECVNDatabaseError "Parameter '<name>' not found" for an unknown name.
  TCVNParam& ParamByName(std::u16string_view paramName) const { return FParams.ParamByName(paramName); }
  int32_t ParamCount() const noexcept { return FParams.Count(); }
  // value becomes a copy of Params; an unprepared script without parameters
  // is prepared for it and unprepared again (also after a failure).
  void CopyParams(TCVNParams& value);
  // to's entries become copies of from's (name, kind, type, size, value).
  static void CopyParamList(const TCVNParams& from, TCVNParams& to);

  // ---- Preparing -------------------------------------------------------------------------
  bool Prepared() const noexcept { return FPrepared; }
  void SetPrepared(bool value);
  // Holds the database (dbfPrepared) and prepares: "No SQL script
  // specified" for an empty text; engine failures as ECVNError, an abort as
  // ECVNSilentAbort. A failure releases dbfPrepared. Refused while active.
  void Prepare();
  // Lets the prepared script go, then dbfPrepared; an engine abort is dropped.
  void UnPrepare();
  // The prepared script; null while unprepared.
  TCVNScriptManager* ScriptHandle() const noexcept { return FScriptHandle; }

  // ---- Running ---------------------------------------------------------------------------
  // Runs the script (prepared first when it is not) and opens on its result
  // set, or stays closed without one; output parameters take their values.
  // Refused while active. The session's progress, status and log hooks are
  // cleared afterwards, also after a failure.
  void ExecScript();
  // Seconds of the last run.
  double ExecutionTime() const noexcept { return FExecutionTime; }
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

  // ---- Events ------------------------------------------------------------------------------
  void SetOnProgress(TProgressEvent value) { FOnProgress = std::move(value); }
  void SetOnStatusMessage(TMessageEvent value) { FOnStatusMessage = std::move(value); }
  void SetOnLogMessage(TMessageEvent value) { FOnLogMessage = std::move(value); }
  void SetBeforePrepare(TNotifyEvent value) { FBeforePrepare = std::move(value); }
  void SetAfterPrepare(TNotifyEvent value) { FAfterPrepare = std::move(value); }
  void SetBeforeUnPrepare(TNotifyEvent value) { FBeforeUnPrepare = std::move(value); }
  void SetAfterUnPrepare(TNotifyEvent value) { FAfterUnPrepare = std::move(value); }
  void SetOnDebugStart(TNotifyEvent value) { FOnDebugStart = std::move(value); }
  void SetOnDebugNotification(TDebugNotificationEvent value) { FOnDebugNotification = std::move(value); }
  void SetOnDebugCompletion(TNotifyEvent value) { FOnDebugCompletion = std::move(value); }

  // ---- Provider support --------------------------------------------------------------------
  // An empty text changes nothing.
  void PSSetCommandText(std::u16string_view commandText);
  void PSExecute() { ExecScript(); }
  TCVNParams& PSGetParams() noexcept { return FParams; }
  // Takes the values of a list that has items, then closes.
  void PSSetParams(const TCVNParams& value);

  // The session's progress, status and log events reach this script's
  // handlers while the transfer runs; they are cleared afterwards, also
  // after a failure.
  void Import(std::u16string_view importFile, std::u16string_view storeName,
              const std::vector<std::u16string>& columnsToImport,
              const TCVNDataSetTransfer& options) override;
  void Export(std::u16string_view exportFile, std::u16string_view storeName,
              const std::vector<std::u16string>& columnsToExport,
              const TCVNDataSetTransfer& options) override;

  // Closes and unprepares.
  void CloseDataSet() override;
  // Clearing the last hold flag unprepares first.
  bool SetDBFlag(TCVNDatabaseFlag flag, bool value) override;

  // ---- Event dispatch (the session's hooks call these) ---------------------------------------
  virtual bool DoProgress(int32_t percentDone);
  virtual void DoStatusMessage(const std::u16string& statusMessage);
  virtual void DoLogMessage(const std::u16string& logMessage);
  // Paused := no exception, or PauseOnExceptions; then OnDebugNotification.
  virtual void DoDebugNotification(int32_t sourceLine, const std::exception* exception,
                                   bool pauseOnException);
  // Debugging and Paused false, Stopped as told; then OnDebugCompletion.
  virtual void DoDebugCompletion(bool stopped);

 protected:
  virtual void DoBeforePrepare();
  virtual void DoAfterPrepare();
  virtual void DoBeforeUnPrepare();
  virtual void DoAfterUnPrepare();
  virtual void DoDebugStart();

  // Runs the script unless OpenOnCursor is under way.
  TCVNCursor* CreateHandle() override;
  // Frees the result cursor in its database (the run's client frees it).
  void DestroyHandle() override;
  void UnPrepareDataSet() override { UnPrepare(); }

 private:
  struct THooks;

  void SQLChanged();
  // Runs the transfer with the session's three events on this script.
  void Transfer(const std::function<void()>& work);
  void CheckInactive() const;
  void CheckSQL() const;
  void CheckDebugging() const;
  void CheckPrepared() const;
  // Prepares without a hold flag of its own. Requires: a database is held.
  void InternalPrepare();
  void InternalUnPrepare();
  TCVNCursor* RunScript();
  // The session's hooks for a run of this script (and its debugger's); a
  // hook that already is this script's is not written again.
  void SetEventHooks(bool debugging);
  // The hooks set again during a debug run (step over, resume).
  void RefreshEventHooks();
  // Which hooks the handlers ask for (a bit per hook).
  uint32_t HookWants(bool debugging) const noexcept;
  // Clears the session's progress, status and log hooks (and the debugger's
  // with debugging) that are this script's.
  void ClearEventHooks(bool debugging) noexcept;
  TCVNSessionManager* HookedSession() const noexcept;

  std::vector<std::u16string> FSQL;
  std::u16string FOldSQL;
  TCVNScriptManager* FScriptHandle = nullptr;  // owned by the database manager
  bool FPrepared = false;
  std::atomic<bool> FDebugging{false};
  std::atomic<bool> FPauseOnExceptions{false};
  std::atomic<bool> FPaused{false};
  std::atomic<bool> FStopped{false};
  TCVNParams FParams;
  double FExecutionTime = 0;
  // The hooks SetEventHooks last asked for.
  uint32_t FHookWants = 0;
  TProgressEvent FOnProgress;
  TMessageEvent FOnStatusMessage;
  TMessageEvent FOnLogMessage;
  TNotifyEvent FBeforePrepare;
  TNotifyEvent FAfterPrepare;
  TNotifyEvent FBeforeUnPrepare;
  TNotifyEvent FAfterUnPrepare;
  TNotifyEvent FOnDebugStart;
  TDebugNotificationEvent FOnDebugNotification;
  TNotifyEvent FOnDebugCompletion;
};

}  // namespace cvn
