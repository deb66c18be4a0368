#include "engine/components/cvnscript.h"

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
#include "engine/net/client/cvnremotedatabase.h"
#include "engine/storage/cursors/cvncursor.h"

namespace cvn {

namespace {

constexpr std::u16string_view kNoScriptMessage = u"No SQL script specified";
constexpr std::u16string_view kNotPreparedMessage = u"Script has not been prepared";
constexpr std::u16string_view kNotDebuggingMessage = u"Script is not currently being debugged";

// The text without the blanks, line breaks and other control characters
// around it.
std::u16string_view Trimmed(std::u16string_view text) {
  size_t first = 0;
  while (first < text.size() && text[first] <= u' ') ++first;
  size_t last = text.size();
  while (last > first && text[last - 1] <= u' ') --last;
  return text.substr(first, last - first);
}

std::u16string JoinLines(const std::vector<std::u16string>& lines) {
  std::u16string text;
  for (size_t index = 0; index < lines.size(); ++index) {
    if (index > 0) text += u'\n';
    text += lines[index];
  }
  return text;
}

// Copies kind, type, size and value.
void AssignParam(TCVNParam& to, const TCVNParam& from) {
  to.SetParamType(from.ParamType());
  to.SetDataType(from.DataType());
  to.SetSize(from.Size());
  to.SetValue(from.Value());
}

// An engine call whose abort the caller drops.
template <typename F>
void DroppingAbort(F&& operation) {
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
      continueWork = Script->DoProgress(percentDone);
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

  template <typename THook, typename TEvent>
  static bool Ours(const TEvent& event, const TCVNScript* script) {
    const THook* hook = event.template target<THook>();
    return hook != nullptr && hook->Script == script;
  }

  // The event becomes this script's hook when wanted, else nothing; an event
  // already in that state is not written.
  template <typename THook, typename TEvent, typename TSetter>
  static void Set(const TEvent& event, bool wanted, TCVNScript* script, TSetter&& setter) {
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

TCVNScript::TCVNScript(TOwner owner) : TCVNDBDataSet(owner) {}

TCVNScript::~TCVNScript() {
  Quietly([&] { Close(); });
  // Unpreparing also takes this script's hooks off its session.
  Quietly([&] { UnPrepare(); });
}

std::u16string TCVNScript::EngineVersion() const { return CVNEngineVersionText; }

// ---- The script text -------------------------------------------------------------------------

void TCVNScript::SetSQL(std::vector<std::u16string> lines) {
  if (Trimmed(JoinLines(lines)) == Trimmed(SQLText())) return;
  CloseDataSet();
  FSQL = std::move(lines);
  SQLChanged();
}

void TCVNScript::AddSQL(std::u16string_view line) {
  FSQL.emplace_back(line);
  SQLChanged();
}

void TCVNScript::ClearSQL() {
  FSQL.clear();
  SQLChanged();
}

std::u16string TCVNScript::SQLText() const { return JoinLines(FSQL); }

void TCVNScript::SetSQLText(std::u16string_view text) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of(u"\r\n", start);
    if (end == std::u16string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    if (end < text.size() && text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ++end;
    start = end + 1;
  }
  SetSQL(std::move(lines));
}

void TCVNScript::SQLChanged() {
  std::u16string text = SQLText();
  if (Trimmed(text) == Trimmed(FOldSQL)) return;
  FOldSQL = std::move(text);
  CloseDataSet();
  // The parameters come from the engine when the new text is prepared.
  FParams.Clear();
}

// ---- Parameters -------------------------------------------------------------------------------

void TCVNScript::SetParams(const TCVNParams& value) {
  for (int32_t index = 0; index < value.Count(); ++index)
    if (TCVNParam* param = FParams.FindParam(value[index].Name())) AssignParam(*param, value[index]);
}

void TCVNScript::CopyParamList(const TCVNParams& from, TCVNParams& to) {
  if (&from == &to) return;
  to.Clear();
  for (int32_t index = 0; index < from.Count(); ++index) {
    TCVNParam& param = to.CreateParam(from[index].DataType(), from[index].Name(), from[index].ParamType());
    AssignParam(param, from[index]);
  }
}

void TCVNScript::CopyParams(TCVNParams& value) {
  if (FPrepared || FParams.Count() > 0) {
    CopyParamList(FParams, value);
    return;
  }
  Prepare();
  try {
    CopyParamList(FParams, value);
  } catch (...) {
    Quietly([&] { UnPrepare(); });
    throw;
  }
  UnPrepare();
}

// ---- Preparing --------------------------------------------------------------------------------

void TCVNScript::CheckInactive() const {
  if (Active()) RaiseDatabaseError(u"Cannot perform this operation on an open dataset");
}

void TCVNScript::CheckSQL() const {
  if (Trimmed(SQLText()).empty()) RaiseDatabaseError(std::u16string(kNoScriptMessage));
}

void TCVNScript::CheckPrepared() const {
  if (!FPrepared) RaiseDatabaseError(std::u16string(kNotPreparedMessage));
}

void TCVNScript::CheckDebugging() const {
  if (!FDebugging) RaiseDatabaseError(std::u16string(kNotDebuggingMessage));
}

void TCVNScript::SetPrepared(bool value) {
  if (value)
    Prepare();
  else
    UnPrepare();
}

void TCVNScript::Prepare() {
  const bool held = SetDBFlag(dbfPrepared, true);
  try {
    CheckInactive();
    if (!FPrepared) InternalPrepare();
  } catch (...) {
    if (!held) Quietly([&] { SetDBFlag(dbfPrepared, false); });
    throw;
  }
}

void TCVNScript::UnPrepare() {
  try {
    if (FPrepared) InternalUnPrepare();
  } catch (...) {
    Quietly([&] { TCVNDBDataSet::SetDBFlag(dbfPrepared, false); });
    throw;
  }
  SetDBFlag(dbfPrepared, false);
}

void TCVNScript::InternalPrepare() {
  CheckSQL();
  TCVNDatabaseManager* database = DBHandle();
  if (database == nullptr) throw std::logic_error("TCVNScript: preparing without a held database");
  DoBeforePrepare();
  const std::u16string text = SQLText();
  FScriptHandle = CallEngine([&] { return database->PrepareScript(text); });
  try {
    UpdateParamsFromValues(FParams, FScriptHandle->ParamValues());
  } catch (...) {
    Quietly([&] { database->FreeScriptManager(FScriptHandle); });
    FScriptHandle = nullptr;
    RaiseEngineError();
  }
  FPrepared = true;
  DoAfterPrepare();
}

void TCVNScript::InternalUnPrepare() {
  DoBeforeUnPrepare();
  TCVNScriptManager* handle = std::exchange(FScriptHandle, nullptr);
  FPrepared = false;
  // Freeing a script ends its debug run, whose thread is joined, so the
  // run's hooks can go afterwards.
  const TCVNFinally clearHooks([this] { ClearEventHooks(true); });
  if (TCVNDatabaseManager* database = DBHandle(); database != nullptr && handle != nullptr)
    DroppingAbort([&] { database->FreeScriptManager(handle); });
  DoAfterUnPrepare();
}

bool TCVNScript::SetDBFlag(TCVNDatabaseFlag flag, bool value) {
  // The last hold going takes the prepared script with it.
  if (!value && FPrepared && DatabaseFlags() == (TCVNDatabaseFlags(1) << flag)) {
    try {
      InternalUnPrepare();
    } catch (...) {
      Quietly([&] { TCVNDBDataSet::SetDBFlag(flag, false); });
      throw;
    }
  }
  return TCVNDBDataSet::SetDBFlag(flag, value);
}

void TCVNScript::CloseDataSet() {
  Close();
  UnPrepare();
}

// ---- Running ----------------------------------------------------------------------------------

TCVNSessionManager* TCVNScript::HookedSession() const noexcept {
  TCVNDatabase* database = Database();
  if (database == nullptr || database->Session() == nullptr) return nullptr;
  return database->Session()->Manager();
}

uint32_t TCVNScript::HookWants(bool debugging) const noexcept {
  uint32_t wants = (FOnProgress ? 1u : 0u) | (FOnStatusMessage ? 2u : 0u) | (FOnLogMessage ? 4u : 0u);
  if (debugging) wants |= 8u | (FOnDebugNotification ? 16u : 0u);
  return wants;
}

void TCVNScript::RefreshEventHooks() {
  // While the run goes on a local session, its debug thread reads and
  // writes the session's events (it suspends them around each
  // notification): they are only touched again when this script's handlers
  // changed, which its users must not do during a run.
  if (HookWants(true) != FHookWants) SetEventHooks(true);
}

void TCVNScript::SetEventHooks(bool debugging) {
  FHookWants = HookWants(debugging);
  TCVNScriptManager& script = *FScriptHandle;
  TCVNSessionManager& session = DBSession().Handle();
  script.SetWantProgress(static_cast<bool>(FOnProgress));
  THooks::Set<THooks::TProgress>(session.OnProgress(), static_cast<bool>(FOnProgress), this,
                                 [&](TCVNProgressEvent hook) { session.SetOnProgress(std::move(hook)); });
  script.SetWantStatusMessages(static_cast<bool>(FOnStatusMessage));
  THooks::Set<THooks::TStatus>(
      session.OnStatusMessage(), static_cast<bool>(FOnStatusMessage), this,
      [&](TCVNStatusMessageEvent hook) { session.SetOnStatusMessage(std::move(hook)); });
  script.SetWantLogMessages(static_cast<bool>(FOnLogMessage));
  THooks::Set<THooks::TLog>(session.OnLogMessage(), static_cast<bool>(FOnLogMessage), this,
                            [&](TCVNLogMessageEvent hook) { session.SetOnLogMessage(std::move(hook)); });
  if (!debugging) return;
  script.SetWantDebug(true);
  script.SetWantDebugExceptions(FPauseOnExceptions);
  THooks::Set<THooks::TNotification>(
      session.OnDebugNotification(), static_cast<bool>(FOnDebugNotification), this,
      [&](TCVNDebugNotificationEvent hook) { session.SetOnDebugNotification(std::move(hook)); });
  // Always hooked: the end of the run is what clears Debugging and tells
  // Stopped, with or without a handler of the application.
  THooks::Set<THooks::TCompletion>(
      session.OnDebugCompletion(), true, this,
      [&](TCVNDebugCompletionEvent hook) { session.SetOnDebugCompletion(std::move(hook)); });
}

void TCVNScript::ClearEventHooks(bool debugging) noexcept {
  TCVNSessionManager* session = HookedSession();
  if (session == nullptr) return;
  THooks::Clear<THooks::TProgress>(session->OnProgress(), this,
                                   [&](TCVNProgressEvent hook) { session->SetOnProgress(std::move(hook)); });
  THooks::Clear<THooks::TStatus>(session->OnStatusMessage(), this, [&](TCVNStatusMessageEvent hook) {
    session->SetOnStatusMessage(std::move(hook));
  });
  THooks::Clear<THooks::TLog>(session->OnLogMessage(), this,
                              [&](TCVNLogMessageEvent hook) { session->SetOnLogMessage(std::move(hook)); });
  if (!debugging) return;
  THooks::Clear<THooks::TNotification>(
      session->OnDebugNotification(), this,
      [&](TCVNDebugNotificationEvent hook) { session->SetOnDebugNotification(std::move(hook)); });
  THooks::Clear<THooks::TCompletion>(session->OnDebugCompletion(), this, [&](TCVNDebugCompletionEvent hook) {
    session->SetOnDebugCompletion(std::move(hook));
  });
}

TCVNCursor* TCVNScript::RunScript() {
  CheckSQL();
  if (!FPrepared) InternalPrepare();
  TCVNCursor* cursor = nullptr;
  const TCVNFinally clearHooks([this] { ClearEventHooks(false); });
  CallEngine([&] {
    SetEventHooks(false);
    TCVNParamValues& values = FScriptHandle->ParamValues();
    AssignParamsToValues(FParams, values);
    cursor = FScriptHandle->Execute();
    AssignValuesToParams(FParams, values);
    FExecutionTime = FScriptHandle->ElapsedTime() / 1000.0;
  });
  return cursor;
}

void TCVNScript::ExecScript() {
  CheckInactive();
  SetDBFlag(dbfOpened, true);
  try {
    OpenOnCursor(RunScript());
  } catch (...) {
    Quietly([&] { SetDBFlag(dbfOpened, false); });
    throw;
  }
}

TCVNCursor* TCVNScript::CreateHandle() {
  if (UseExistingHandle()) return TCVNDBDataSet::CreateHandle();
  return RunScript();
}

void TCVNScript::DestroyHandle() {
  TCVNCursor* cursor = Handle();
  ClearHandle();
  if (cursor == nullptr) return;
  TCVNDatabaseManager* database = DBHandle();
  if (auto* remote = dynamic_cast<TCVNRemoteDatabaseManager*>(database)) {
    remote->FreeCursor(cursor);
    return;
  }
  if (database != nullptr) database->Cursors().RemoveObject(cursor, false);
  delete cursor;
}

void TCVNScript::ConvertSQL(int32_t tabSize) {
  const std::u16string text = SQLText();
  const std::u16string indent(static_cast<size_t>(tabSize > 0 ? tabSize : 0), u' ');
  std::vector<std::u16string> lines = {u"SCRIPT ()", u"BEGIN"};
  int32_t position = 1;
  for (std::u16string statement = NextSQLStatement(text, position, u';'); !statement.empty();
       statement = NextSQLStatement(text, position, u';')) {
    const std::u16string_view trimmed = Trimmed(statement);
    if (trimmed.empty()) continue;
    lines.push_back(indent + u"EXECUTE IMMEDIATE " + TCVNEngine::QuotedSQLStr(trimmed) + u";");
  }
  lines.emplace_back(u"END");
  SetSQL(std::move(lines));
}

// ---- Debugging --------------------------------------------------------------------------------

void TCVNScript::StartDebugScript() {
  CheckInactive();
  CheckSQL();
  Prepare();
  FPaused = false;
  FStopped = false;
  FDebugging = true;
  DoDebugStart();
  try {
    CallEngine([&] {
      SetEventHooks(true);
      AssignParamsToValues(FParams, FScriptHandle->ParamValues());
      FScriptHandle->Debug();
    });
  } catch (...) {
    ClearEventHooks(false);
    throw;
  }
}

bool TCVNScript::EndDebugScript() {
  CheckPrepared();
  CheckInactive();
  if (FStopped) return false;
  SetDBFlag(dbfOpened, true);
  try {
    try {
      OpenOnCursor(CallEngine([&] { return FScriptHandle->GetDebugCursor(); }));
      CallEngine([&] {
        AssignValuesToParams(FParams, FScriptHandle->ParamValues());
        FExecutionTime = FScriptHandle->ElapsedTime() / 1000.0;
      });
    } catch (const ECVNSilentAbort&) {
      // Dropped; without a result nothing holds the database open for it.
      if (!Active()) SetDBFlag(dbfOpened, false);
    }
  } catch (...) {
    if (!FDebugging) ClearEventHooks(true);
    Quietly([&] { SetDBFlag(dbfOpened, false); });
    throw;
  }
  // A run still going keeps its hooks: its thread may be calling them.
  if (!FDebugging) ClearEventHooks(true);
  return true;
}

bool TCVNScript::SetBreakpoint(int32_t lineNumber) {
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
  FPaused = true;
}

void TCVNScript::StepOver() {
  CheckDebugging();
  DroppingAbort([&] {
    RefreshEventHooks();
    FScriptHandle->StepOver();
  });
}

void TCVNScript::Resume() {
  CheckDebugging();
  DroppingAbort([&] {
    RefreshEventHooks();
    FPaused = false;
    FScriptHandle->Resume();
  });
}

void TCVNScript::Stop() {
  CheckDebugging();
  DroppingAbort([&] { FScriptHandle->Stop(); });
}

void TCVNScript::GetDebugVariableNames(std::vector<std::u16string>& list) {
  CheckDebugging();
  list.clear();
  TCVNStringsList names;
  DroppingAbort([&] { FScriptHandle->GetVariableNames(names); });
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

void TCVNScript::PSSetParams(const TCVNParams& value) {
  if (value.Count() > 0) SetParams(value);
  Close();
}

// ---- Import and export ----------------------------------------------------------------------------

void TCVNScript::Transfer(const std::function<void()>& work) {
  TCVNSessionManager* session = HookedSession();
  const TCVNFinally clear([session] {
    if (session == nullptr) return;
    session->SetOnProgress({});
    session->SetOnStatusMessage({});
    session->SetOnLogMessage({});
  });
  if (session != nullptr) {
    session->SetOnProgress(THooks::TProgress{this});
    session->SetOnStatusMessage(THooks::TStatus{this});
    session->SetOnLogMessage(THooks::TLog{this});
  }
  work();
}

void TCVNScript::Import(std::u16string_view importFile, std::u16string_view storeName,
                        const std::vector<std::u16string>& columnsToImport,
                        const TCVNDataSetTransfer& options) {
  Transfer([&] { TCVNDBDataSet::Import(importFile, storeName, columnsToImport, options); });
}

void TCVNScript::Export(std::u16string_view exportFile, std::u16string_view storeName,
                        const std::vector<std::u16string>& columnsToExport,
                        const TCVNDataSetTransfer& options) {
  Transfer([&] { TCVNDBDataSet::Export(exportFile, storeName, columnsToExport, options); });
}

// ---- Events ---------------------------------------------------------------------------------------

bool TCVNScript::DoProgress(int32_t percentDone) {
  bool continueWork = true;
  if (FOnProgress) FOnProgress(*this, percentDone, continueWork);
  return continueWork;
}

void TCVNScript::DoStatusMessage(const std::u16string& statusMessage) {
  if (FOnStatusMessage) FOnStatusMessage(*this, statusMessage);
}

void TCVNScript::DoLogMessage(const std::u16string& logMessage) {
  if (FOnLogMessage) FOnLogMessage(*this, logMessage);
}

void TCVNScript::DoBeforePrepare() {
  if (FBeforePrepare) FBeforePrepare(*this);
}

void TCVNScript::DoAfterPrepare() {
  if (FAfterPrepare) FAfterPrepare(*this);
}

void TCVNScript::DoBeforeUnPrepare() {
  if (FBeforeUnPrepare) FBeforeUnPrepare(*this);
}

void TCVNScript::DoAfterUnPrepare() {
  if (FAfterUnPrepare) FAfterUnPrepare(*this);
}

void TCVNScript::DoDebugStart() {
  if (FOnDebugStart) FOnDebugStart(*this);
}

void TCVNScript::DoDebugNotification(int32_t sourceLine, const std::exception* exception,
                                     bool /*pauseOnException*/) {
  FPaused = exception == nullptr || FPauseOnExceptions;
  if (!FOnDebugNotification) return;
  if (exception == nullptr) {
    FOnDebugNotification(*this, sourceLine, nullptr);
    return;
  }
  const auto* engineError = dynamic_cast<const ECVNException*>(exception);
  const ECVNError error = engineError != nullptr ? ECVNError(*engineError) : ECVNError(*exception);
  FOnDebugNotification(*this, sourceLine, &error);
}

void TCVNScript::DoDebugCompletion(bool stopped) {
  // Stopped first: whoever sees Debugging false sees how the run ended.
  FStopped = stopped;
  FPaused = false;
  FDebugging = false;
  if (FOnDebugCompletion) FOnDebugCompletion(*this);
}

}  // namespace cvn
