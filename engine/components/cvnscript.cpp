/*
 * Runs a SCRIPT block as a data set and drives the engine's step debugger for it. A change of the
 * text closes the data set and empties the parameters, preparing gets a script manager from the
 * database, and both a plain run and a finished debug run can end in a cursor the data set opens
 * on. A debug run also puts hooks on the session manager; they call back into the Do methods,
 * which keep the atomic run flags. Taking the debugger's hooks off waits until the run has ended,
 * because its thread may be calling them.
 */
#include "engine/components/cvnscript.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "engine/components/cvncomperror.h"
#include "engine/components/cvndatabase.h"
#include "engine/components/cvnengine.h"
#include "engine/components/cvnparammap.h"
#include "engine/components/cvnsession.h"
#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/containers/cvnstringslist.h"
#include "engine/foundation/text/cvnsqlscan.h"

namespace cvn {

namespace {

constexpr std::u16string_view kNoScriptMessage = u"No SQL script specified";
constexpr std::u16string_view kNotPreparedMessage = u"Script has not been prepared";
constexpr std::u16string_view kNotDebuggingMessage = u"Script is not currently being debugged";

// An engine call whose abort the caller drops.
template <typename F>
void DroppingAbort(F&& operation) {
  // The silent abort alone stops here. Any other error CallEngine raises passes on to the caller.
  try {
    CallEngine(std::forward<F>(operation));
  } catch (const ECVNSilentAbort&) {
    // The engine stopped on request: nothing to report.
  }
}

}  // namespace

// The hooks this script puts on its session manager. Each is a small type of
// its own, so that the script can tell its own hooks from another's and
// leave a hook that already is its own as it is: during a local debug run the
// debug thread may be calling it.
struct TCVNScript::THooks {
  struct TProgress {
    TCVNScript* Script;
    void operator()(int32_t percentDone, bool& continueWork) const {
      Script->DoProgress(percentDone, continueWork);
    }
  };
  struct TStatus {
    TCVNScript* Script;
    void operator()(const std::u16string& message) const { Script->DoStatusMessage(message); }
  };
  struct TLog {
    TCVNScript* Script;
    void operator()(const std::u16string& message) const { Script->DoLogMessage(message); }
  };
  struct TNotification {
    TCVNScript* Script;
    void operator()(int32_t sourceLine, const std::exception* exception, bool pauseOnException) const {
      Script->DoDebugNotification(sourceLine, exception, pauseOnException);
    }
  };
  struct TCompletion {
    TCVNScript* Script;
    void operator()(bool stopped) const { Script->DoDebugCompletion(stopped); }
  };

  // target() gives a pointer only when the event holds exactly this hook type, so an empty event
  // or a plain handler answers false. The Script comparison is still needed, because another
  // script on the same session installs the same type.
  template <typename THook, typename TEvent>
  static bool Ours(const TEvent& event, const TCVNScript* script) {
    const THook* hook = event.template target<THook>();
    return hook != nullptr && hook->Script == script;
  }

  // The event becomes this script's hook when wanted, else nothing; an event
  // already in that state is not written.
  template <typename THook, typename TEvent, typename TSetter>
  static void Set(const TEvent& event, bool wanted, TCVNScript* script, TSetter&& setter) {
    // When the hook is not wanted, a filled event is emptied whoever set it, so a foreign handler
    // does not hear this run. Clear below is narrower and takes off only a hook of the given
    // script.
    if (wanted) {
      if (!Ours<THook>(event, script)) setter(TEvent(THook{script}));
    } else if (event) {
      setter(TEvent());
    }
  }

  template <typename THook, typename TEvent, typename TSetter>
  static void Clear(const TEvent& event, const TCVNScript* script, TSetter&& setter) {
    if (Ours<THook>(event, script)) setter(TEvent());
  }
};

// The line list reports its changes through this callback, so edits made directly through SQL()
// reach SQLChanged just as SetSQL does.
TCVNScript::TCVNScript(TOwner owner) : TCVNPreparedDataSet(owner), FSQL([this] { SQLChanged(); }) {}

// The close has to happen in this body: once it returns, virtual calls no longer reach
// InternalUnPrepare of this class. Quietly keeps a failure from leaving the destructor.
TCVNScript::~TCVNScript() {
  // Unpreparing also takes this script's hooks off its session.
  Quietly([&] { CloseDataSet(); });
}

// ---- The script text -------------------------------------------------------------------------

void TCVNScript::SetSQL(const std::vector<std::u16string>& value) {
  if (FSQL.SameText(value)) return;
  // Closed while the old text is still in place. Assign then notifies SQLChanged, which empties
  // the parameters.
  CloseDataSet();
  FSQL.Assign(value);
}

void TCVNScript::SetSQLText(std::u16string_view value) { SetSQL(TCVNSQLLines::Split(value)); }

void TCVNScript::SQLChanged() {
  std::u16string text = FSQL.Text();
  // Blanks around the text do not count: adding an empty last line to a prepared script keeps it
  // prepared and keeps its parameters.
  if (TCVNSQLLines::Trimmed(text) == TCVNSQLLines::Trimmed(FOldSQL)) return;
  FOldSQL = std::move(text);
  CloseDataSet();
  // The parameters come from the engine when the new text is prepared.
  Params().Clear();
}

// ---- Preparing --------------------------------------------------------------------------------

void TCVNScript::CheckSQL() const {
  // A text of nothing but blanks counts as no script.
  if (TCVNSQLLines::Trimmed(FSQL.Text()).empty()) RaiseDatabaseError(std::u16string(kNoScriptMessage));
}

void TCVNScript::CheckPrepared() const {
  if (!Prepared()) RaiseDatabaseError(std::u16string(kNotPreparedMessage));
}

void TCVNScript::CheckDebugging() const {
  if (!FDebugging) RaiseDatabaseError(std::u16string(kNotDebuggingMessage));
}

void TCVNScript::InternalPrepare() {
  CheckSQL();
  TCVNDatabaseManager* database = DBHandle();
  // A missing handle here is a programming mistake in the order of calls, hence a logic_error and
  // not a database error.
  if (database == nullptr) throw std::logic_error("TCVNScript: preparing without a held database");
  DoBeforePrepare();
  // Read after the before-prepare event, so the engine gets the text as a handler left it.
  const std::u16string text = FSQL.Text();
  FScriptHandle = CallEngine([&] { return database->PrepareScript(text); });
  TakeEngineParams(*FScriptHandle, [&] {
    // The member is emptied before the manager is freed, so FScriptHandle does not point at a
    // freed script when taking the parameters is given up.
    TCVNScriptManager* handle = std::exchange(FScriptHandle, nullptr);
    database->FreeScriptManager(handle);
  });
}

void TCVNScript::InternalUnPrepare() {
  // Emptied before the engine call, so a failure while freeing cannot lead to the same script
  // being used or freed again.
  TCVNScriptManager* handle = std::exchange(FScriptHandle, nullptr);
  // Freeing a script ends its debug run, whose thread is joined, so the
  // run's hooks can go afterwards.
  const TCVNFinally clearHooks([this] { ClearDebugHooks(true); });
  if (TCVNDatabaseManager* database = DBHandle(); database != nullptr && handle != nullptr)
    DroppingAbort([&] { database->FreeScriptManager(handle); });
}

// ---- Running ----------------------------------------------------------------------------------

TCVNSessionManager* TCVNScript::HookedSession() const noexcept {
  // Asks for the manager without going through TCVNSession::Handle(), which would connect a closed
  // session just to clear hooks on it.
  TCVNDatabase* database = Database();
  if (database == nullptr || database->Session() == nullptr) return nullptr;
  return database->Session()->Manager();
}

uint32_t TCVNScript::HookWants() const noexcept {
  // One bit per handler: handlers for progress and debug notification give 1 + 8 = 9. Completion
  // has no bit because it is hooked in any case.
  return (OnProgress ? 1u : 0u) | (OnStatusMessage ? 2u : 0u) | (OnLogMessage ? 4u : 0u) |
         (OnDebugNotification ? 8u : 0u);
}

void TCVNScript::RefreshDebugHooks() {
  // While the run goes on a local session, its debug thread reads and
  // writes the session's events (it suspends them around each
  // notification): they are only touched again when this script's handlers
  // changed, which its users must not do during a run.
  if (HookWants() != FHookWants) SetDebugHooks();
}

void TCVNScript::SetDebugHooks() {
  // Remembered so that RefreshDebugHooks can tell whether a handler was added or removed since.
  FHookWants = HookWants();
  TCVNScriptManager& script = *FScriptHandle;
  TCVNSessionManager& session = DBSession().Handle();
  // Each optional event needs two settings, a want flag on the script and a hook on the session.
  // Both are taken from the same handler, so they agree.
  script.SetWantProgress(static_cast<bool>(OnProgress));
  THooks::Set<THooks::TProgress>(session.OnProgress(), static_cast<bool>(OnProgress), this,
                                 [&](TCVNProgressEvent hook) { session.SetOnProgress(std::move(hook)); });
  script.SetWantStatusMessages(static_cast<bool>(OnStatusMessage));
  THooks::Set<THooks::TStatus>(
      session.OnStatusMessage(), static_cast<bool>(OnStatusMessage), this,
      [&](TCVNStatusMessageEvent hook) { session.SetOnStatusMessage(std::move(hook)); });
  script.SetWantLogMessages(static_cast<bool>(OnLogMessage));
  THooks::Set<THooks::TLog>(session.OnLogMessage(), static_cast<bool>(OnLogMessage), this,
                            [&](TCVNLogMessageEvent hook) { session.SetOnLogMessage(std::move(hook)); });
  script.SetWantDebug(true);
  // The engine gets the flag as it is now. A later SetPauseOnExceptions reaches it only when the
  // hooks are set again, while DoDebugNotification reads the flag each time.
  script.SetWantDebugExceptions(FPauseOnExceptions);
  THooks::Set<THooks::TNotification>(
      session.OnDebugNotification(), static_cast<bool>(OnDebugNotification), this,
      [&](TCVNDebugNotificationEvent hook) { session.SetOnDebugNotification(std::move(hook)); });
  // Always hooked: the end of the run is what clears Debugging and tells
  // Stopped, with or without a handler of the application.
  THooks::Set<THooks::TCompletion>(
      session.OnDebugCompletion(), true, this,
      [&](TCVNDebugCompletionEvent hook) { session.SetOnDebugCompletion(std::move(hook)); });
}

void TCVNScript::ClearDebugHooks(bool debugger) noexcept {
  TCVNSessionManager* session = HookedSession();
  if (session == nullptr) return;
  THooks::Clear<THooks::TProgress>(session->OnProgress(), this,
                                   [&](TCVNProgressEvent hook) { session->SetOnProgress(std::move(hook)); });
  THooks::Clear<THooks::TStatus>(session->OnStatusMessage(), this, [&](TCVNStatusMessageEvent hook) {
    session->SetOnStatusMessage(std::move(hook));
  });
  THooks::Clear<THooks::TLog>(session->OnLogMessage(), this,
                              [&](TCVNLogMessageEvent hook) { session->SetOnLogMessage(std::move(hook)); });
  // Without debugger the notification and completion hooks stay on the session.
  if (!debugger) return;
  THooks::Clear<THooks::TNotification>(
      session->OnDebugNotification(), this,
      [&](TCVNDebugNotificationEvent hook) { session->SetOnDebugNotification(std::move(hook)); });
  THooks::Clear<THooks::TCompletion>(session->OnDebugCompletion(), this, [&](TCVNDebugCompletionEvent hook) {
    session->SetOnDebugCompletion(std::move(hook));
  });
}

TCVNCursor* TCVNScript::RunScript() {
  CheckSQL();
  // Must come before the next line, which dereferences the script handle.
  PrepareObject();
  return ExecutePrepared(*FScriptHandle);
}

void TCVNScript::ExecScript() {
  ExecuteAndOpen([this] { return RunScript(); });
}

TCVNCursor* TCVNScript::CreateHandle() {
  // While OpenOnCursor hands over a finished cursor, as in EndDebugScript, running the script
  // again would repeat its effects.
  if (UseExistingHandle()) return TCVNDBDataSet::CreateHandle();
  return RunScript();
}

void TCVNScript::ConvertSQL(int32_t tabSize) {
  const std::u16string text = FSQL.Text();
  // A negative tabSize gives no indent instead of a huge size after the cast.
  const std::u16string indent(static_cast<size_t>(tabSize > 0 ? tabSize : 0), u' ');
  std::vector<std::u16string> lines = {u"SCRIPT ()", u"BEGIN"};
  int32_t position = 1;
  // position carries the scan from one statement to the next, and an empty result ends it. With
  // tabSize 2, "DELETE FROM A; DELETE FROM B" becomes the lines SCRIPT (), BEGIN, two indented
  // EXECUTE IMMEDIATE lines and END.
  for (std::u16string statement = NextSQLStatement(text, position, u';'); !statement.empty();
       statement = NextSQLStatement(text, position, u';')) {
    const std::u16string_view trimmed = TCVNSQLLines::Trimmed(statement);
    // A piece of blanks only is skipped and does not end the loop.
    if (trimmed.empty()) continue;
    lines.push_back(indent + u"EXECUTE IMMEDIATE " + TCVNEngine::QuotedSQLStr(trimmed) + u";");
  }
  lines.emplace_back(u"END");
  SetSQL(lines);
}

// ---- Debugging --------------------------------------------------------------------------------

void TCVNScript::StartDebugScript() {
  CheckInactive();
  CheckSQL();
  Prepare();
  // The flags are set before the run starts. On a local session the run may complete on its own
  // thread before Debug() returns, and a later write would overwrite what DoDebugCompletion
  // stored.
  FPaused = false;
  FStopped = false;
  FDebugging = true;
  DoDebugStart();
  try {
    CallEngine([&] {
      SetDebugHooks();
      // Copied after DoDebugStart, so parameter values set by an OnDebugStart handler take part in
      // the run.
      AssignParamsToValues(Params(), FScriptHandle->ParamValues());
      FScriptHandle->Debug();
    });
  } catch (...) {
    ClearDebugHooks(false);
    throw;
  }
}

bool TCVNScript::EndDebugScript() {
  CheckPrepared();
  CheckInactive();
  if (FStopped) return false;
  // Holds the database open while the cursor is fetched; the paths that end without an open result
  // set drop the flag again.
  SetDBFlag(dbfOpened, true);
  try {
    try {
      OpenOnCursor(CallEngine([&] { return FScriptHandle->GetDebugCursor(); }));
      CallEngine([&] {
        AssignValuesToParams(Params(), FScriptHandle->ParamValues());
        // Divided by 1000, so an elapsed time of 2500 is kept as 2.5.
        SetExecutionTime(FScriptHandle->ElapsedTime() / 1000.0);
      });
    } catch (const ECVNSilentAbort&) {
      // Dropped; without a result nothing holds the database open for it.
      if (!Active()) SetDBFlag(dbfOpened, false);
    }
  } catch (...) {
    if (!FDebugging) ClearDebugHooks(true);
    Quietly([&] { SetDBFlag(dbfOpened, false); });
    throw;
  }
  // A run still going keeps its hooks: its thread may be calling them.
  if (!FDebugging) ClearDebugHooks(true);
  return true;
}

bool TCVNScript::SetBreakpoint(int32_t lineNumber) {
  // Breakpoints need a prepared script but no run, so they can be placed before StartDebugScript.
  CheckPrepared();
  try {
    return CallEngine([&] { return FScriptHandle->SetBreakpoint(lineNumber); });
  } catch (const ECVNSilentAbort&) {
    return false;
  }
}

bool TCVNScript::BreakpointSet(int32_t lineNumber) {
  CheckPrepared();
  try {
    return CallEngine([&] { return FScriptHandle->BreakpointSet(lineNumber); });
  } catch (const ECVNSilentAbort&) {
    return false;
  }
}

bool TCVNScript::RemoveBreakpoint(int32_t lineNumber) {
  CheckPrepared();
  try {
    return CallEngine([&] { return FScriptHandle->RemoveBreakpoint(lineNumber); });
  } catch (const ECVNSilentAbort&) {
    return false;
  }
}

void TCVNScript::Pause() {
  CheckDebugging();
  DroppingAbort([&] { FScriptHandle->Pause(); });
  // Set at once, without waiting for a notification to report the stop.
  FPaused = true;
}

void TCVNScript::StepOver() {
  CheckDebugging();
  DroppingAbort([&] {
    // Handlers may have changed since the start, so the hooks are compared before the run moves
    // on.
    RefreshDebugHooks();
    FScriptHandle->StepOver();
  });
}

void TCVNScript::Resume() {
  CheckDebugging();
  DroppingAbort([&] {
    RefreshDebugHooks();
    // Cleared before the engine goes on: the debug thread may stop at the next breakpoint and set
    // it to true before Resume() returns, and clearing it afterwards would lose that.
    FPaused = false;
    FScriptHandle->Resume();
  });
}

void TCVNScript::Stop() {
  CheckDebugging();
  // FDebugging and FStopped are not touched here; they change when the end of the run reaches
  // DoDebugCompletion.
  DroppingAbort([&] { FScriptHandle->Stop(); });
}

void TCVNScript::GetDebugVariableNames(std::vector<std::u16string>& list) {
  CheckDebugging();
  list.clear();
  TCVNStringsList names;
  DroppingAbort([&] { FScriptHandle->GetVariableNames(names); });
  // After a dropped abort the list holds just the names the engine had delivered, possibly none.
  names.AssignTo(list);
}

TCVNDebugVariable TCVNScript::GetDebugVariable(std::u16string_view name) {
  CheckDebugging();
  TCVNVariableData data;
  try {
    data = CallEngine([&] { return FScriptHandle->GetVariableData(name); });
  } catch (const ECVNSilentAbort&) {
    TCVNDebugVariable empty;
    empty.VariableType = TCVNDebugVariableType::vtSimple;
    return empty;
  }
  // The engine's kind is shifted by one: -1 becomes vtNone, 0 vtSimple and 4 vtStatement. A kind
  // outside the range, such as 7, becomes vtNone, so the enum does not take a value it lacks.
  TCVNDebugVariable variable;
  variable.Name = std::move(data.Name);
  // The engine's kinds run from -1 (nothing) to 4 (a statement).
  variable.VariableType = data.VariableType >= -1 && data.VariableType <= 4
                              ? static_cast<TCVNDebugVariableType>(data.VariableType + 1)
                              : TCVNDebugVariableType::vtNone;
  variable.Line = data.Line;
  variable.Column = data.Column;
  variable.DataType = std::move(data.DataType);
  variable.Count = data.Count;
  variable.Value = std::move(data.Value);
  return variable;
}

// ---- Provider support ---------------------------------------------------------------------------

void TCVNScript::PSSetCommandText(std::u16string_view commandText) {
  if (!commandText.empty()) SetSQLText(commandText);
}

// ---- Debugger events ------------------------------------------------------------------------------

void TCVNScript::DoDebugStart() {
  if (OnDebugStart) OnDebugStart(*this);
}

void TCVNScript::DoDebugNotification(int32_t sourceLine, const std::exception* exception,
                                     bool /*pauseOnException*/) {
  // An exception counts as a pause only with FPauseOnExceptions. Otherwise the handler is still
  // told of it, but Paused stays false.
  FPaused = exception == nullptr || FPauseOnExceptions;
  if (!OnDebugNotification) return;
  if (exception == nullptr) {
    OnDebugNotification(*this, sourceLine, nullptr);
    return;
  }
  // An engine exception is converted through its own type; any other is converted as a plain
  // std::exception.
  const auto* engineError = dynamic_cast<const ECVNException*>(exception);
  const ECVNError error = engineError != nullptr ? ECVNError(*engineError) : ECVNError(*exception);
  // The error lives on this stack frame, so a handler must copy what it wants to keep.
  OnDebugNotification(*this, sourceLine, &error);
}

void TCVNScript::DoDebugCompletion(bool stopped) {
  // Stopped first: whoever sees Debugging false sees how the run ended.
  FStopped = stopped;
  FPaused = false;
  // False before the handler runs, so a handler already finds the run ended.
  FDebugging = false;
  if (OnDebugCompletion) OnDebugCompletion(*this);
}

// ---- Execution on a named database -----------------------------------------------------------------

void ExecuteScriptOnDatabase(std::u16string_view sessionName, std::u16string_view databaseName,
                             std::u16string_view sql, TCVNParams* params, TCVNScript* script,
                             const TCVNProgressEvent& onProgress,
                             const TCVNStatusMessageEvent& onStatusMessage,
                             const TCVNLogMessageEvent& onLogMessage) {
  // Owns a script made for this run only, so its result set goes when the function returns. A
  // script passed in keeps its own handlers, and the three events are ignored.
  std::unique_ptr<TCVNScript> made;
  if (script == nullptr) {
    made = std::make_unique<TCVNScript>();
    script = made.get();
    script->OnProgress = onProgress;
    script->OnStatusMessage = onStatusMessage;
    script->OnLogMessage = onLogMessage;
  }
  script->Close();
  script->SetSessionName(sessionName);
  script->SetDatabaseName(databaseName);
  script->SetSQLText(sql);
  // Must follow SetSQLText, because a changed text empties the script's parameters.
  if (params != nullptr) TCVNScript::CopyParamList(*params, script->Params());
  script->ExecScript();
  // Reached only after a successful run; when ExecScript raises, the caller's parameters stay as
  // they were.
  if (params != nullptr) TCVNScript::CopyParamList(script->Params(), *params);
}

}  // namespace cvn
