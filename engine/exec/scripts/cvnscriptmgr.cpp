/*
 * Compiles one block of procedural SQL against an open database, runs it with the session's
 * evaluator and lets a client debug it from another thread. Prepare builds and initializes the
 * token tree and must succeed before a run. Execute calls RunScript on the caller's thread, while
 * Debug starts a thread that calls the same RunScript with a hook, so that the evaluator calls
 * Notify as the script advances. A paused script waits inside Notify for the client to step,
 * resume or stop. Breakpoints are flags on the tree's tokens; FDebugLock guards them and
 * FWaitingInPause. Either kind of run leaves its cursor's statement in FResultStatement.
 */
#include "engine/exec/scripts/cvnscriptmgr.h"

#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/exec/context/cvnstatementvalue.h"
#include "engine/exec/statements/cvnstatementmgr.h"
#include "engine/exec/values/cvnvariables.h"
#include "engine/foundation/base/cvnboundary.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/containers/cvnstringslist.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/sql/core/cvnexprservices.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/storage/cursors/cvncursor.h"

namespace cvn {

namespace {

// The views point at string literals, so they stay valid for as long as a caller keeps them.
std::u16string_view BoolText(bool value) { return value ? u"TRUE" : u"FALSE"; }

// Turns each CR LF pair into one space: "A\r\nB" becomes "A B", and two pairs in a row become two
// spaces. A lone CR or LF stays as it is.
std::u16string ReplaceLineBreaks(std::u16string text) {
  // The search resumes at the space just written, so text already handled is not scanned again.
  for (size_t at = text.find(u"\r\n"); at != std::u16string::npos; at = text.find(u"\r\n", at))
    text.replace(at, 2, u" ");
  return text;
}

// Compares names without regard to case by folding both sides to upper case, so "total" matches
// "TOTAL".
bool SameName(std::u16string_view left, std::u16string_view right) {
  return UpperCaseText(left) == UpperCaseText(right);
}

// Thread-local, so setting it in the debug thread's Execute leaves it false on the session's
// thread. Nothing resets it, because the thread carries a single run.
thread_local bool tOnScriptDebugThread = false;

}  // namespace

bool CVNOnScriptDebugThread() noexcept { return tOnScriptDebugThread; }

// The parser is obtained here rather than created, so Initialize has to bind it to this script
// before the parse starts.
TCVNExprTokenPtr TCVNDatabaseScript::ParseTokens() {
  TCVNExprParser& parser = RequireParser();
  parser.Initialize(*this);
  return parser.ParseScriptRoutine({poAllowDatabaseUse, poAllowSchemaQualifier, poAllowTableQualifier,
                                    poAllowCursorReturn, poCheckEndRoutine});
}

// ---- The debug thread ----------------------------------------------------------------------------------

TCVNScriptDebugThread::TCVNScriptDebugThread(TCVNLocalScriptManager& scriptManager)
    : TCVNThread(tpLower),
      FScriptManager(scriptManager),
      FWantDebugExceptions(scriptManager.WantDebugExceptions()) {}

// The join has to happen here: the flags and the event are members of this class and are gone by
// the time the base destructor runs, while a running script still uses them in Notify. Stop comes
// first because a paused script would otherwise wait forever.
TCVNScriptDebugThread::~TCVNScriptDebugThread() {
  Stop();
  WaitFor();
}

// Runs the script and then reports completion, letting no exception out of the thread. RunScript
// has already reported a failure to the database by the time it reaches the handlers here.
void TCVNScriptDebugThread::Execute() {
  tOnScriptDebugThread = true;
  // Starts as true so that a run that ends in an exception is reported as stopped; only a normal
  // return from RunScript can change it.
  bool stopped = true;
  try {
    stopped = !FScriptManager.RunScript(this);
  } catch (const ECVNException& error) {
    // The error ends here: the client learns of it through the two events.
    if (!FWantDebugExceptions) {
      // When debug exceptions are wanted, Notify is the place where the client gets the error, so
      // it is not sent again here. The last argument is false because no wait follows this
      // notification, unlike the one in Notify.
      try {
        FScriptManager.FDatabase.ScriptDebugNotification(error.ErrorLine(), &error, false);
      } catch (...) {  // the client's handler cannot keep the completion back
      }
    }
  } catch (...) {
  }
  try {
    FScriptManager.DebugCompleted(stopped);
  } catch (...) {  // nobody on this thread could handle it
  }
}

// Decides at each token whether the script goes on or waits. With no pause requested, no
// breakpoint and no error to show, it returns at once. After a wait, StepOver leaves FPaused true,
// so the next token waits again; Continue clears it, so the script runs on to the next breakpoint,
// Pause or wanted error.
void TCVNScriptDebugThread::Notify(TCVNExprToken& token, const std::exception* error) {
  TCVNLocalExprEvaluator& evaluator = FScriptManager.FDatabase.ScriptEvaluator();
  // The stop state is written here, on the script's own thread, so that the
  // client's thread never writes into the running evaluation.
  if (FStopped) {
    evaluator.CurrentContext().EvaluationState = esStop;
    return;
  }
  TCVNScriptDatabase& database = FScriptManager.FDatabase;
  // With no handler on the client's side the script does not wait, so breakpoints and pauses have
  // no effect, but a stop request has already been honoured above.
  if (!database.ScriptDebugHandled()) return;
  bool breakpoint = false;
  {
    // The session's thread may be setting or clearing this token's flag at the same moment.
    std::lock_guard<std::mutex> lock(FScriptManager.FDebugLock);
    breakpoint = token.Breakpoint();
  }
  // An error alone causes a wait only if debug exceptions are wanted. In a script that is already
  // stepping, the error is passed on with the pause in either case.
  if (!FPaused && !breakpoint && (error == nullptr || !FWantDebugExceptions)) return;
  // A breakpoint or an error turns into a pause, so that a following StepOver stops at the next
  // token even if that one has no breakpoint.
  FPaused = true;
  {
    std::lock_guard<std::mutex> lock(FScriptManager.FDebugLock);
    // Set before the client is notified, so that a handler reading variables from inside the event
    // already gets their values.
    FScriptManager.FWaitingInPause = true;
  }
  // Also runs if the client's handler throws. Taking the lock here makes the script wait until a
  // GetVariableData in progress has finished reading.
  const TCVNFinally leavePause([this] {
    std::lock_guard<std::mutex> lock(FScriptManager.FDebugLock);
    FScriptManager.FWaitingInPause = false;
  });
  // FDebugLock must not be held during this call: a handler may read variables or set breakpoints,
  // which lock it, and a std::mutex cannot be locked twice by one thread.
  database.ScriptDebugNotification(token.Line(), error, true);
  FEvent.WaitFor(CVNInfinite);
  // Stop also signals the event, so a wake-up may mean the end of the run. Marking the state here
  // ends it before the current token runs, instead of at the next notification.
  if (FStopped) evaluator.CurrentContext().EvaluationState = esStop;
}

// ---- The manager -----------------------------------------------------------------------------------

TCVNLocalScriptManager::TCVNLocalScriptManager(TCVNScriptDatabase& database)
    : FDatabase(database), FScript(database.CreateScript()) {
  FContext.SetDatabaseManagers(&database.ScriptDatabaseManager());
  // The script runs under its own context, so the session's callbacks are carried over for its
  // progress, status and log messages to reach the session. They are taken once, from the context
  // current at construction.
  const TCVNEvaluatorContext& session = database.ScriptEvaluator().CurrentContext();
  FContext.OnProgress = session.OnProgress;
  FContext.OnStatusMessage = session.OnStatusMessage;
  FContext.OnLogMessage = session.OnLogMessage;
}

TCVNLocalScriptManager::~TCVNLocalScriptManager() {
  try {
    ResetScript();
  } catch (const std::exception& error) {
    FDatabase.ScriptFailed(error, fcFreeScript);
  }
}

std::unique_ptr<TCVNParamValues> TCVNLocalScriptManager::CreateParamValues() {
  return std::make_unique<TCVNReferencedParamValues>(FDatabase.ScriptCharacterSet());
}

// Null until a script has been prepared; the breakpoint search and the variable readers treat that
// as an empty script.
TCVNExprToken* TCVNLocalScriptManager::Body() const {
  TCVNExprToken* root = FScript->Tokens();
  return root != nullptr ? root->Argument(CVN_ROUTINE_BLOCK) : nullptr;
}

// Works in nested stages, each undone on failure in reverse order: catalog read lock, compiled
// tree, pushed context. An exception leaves through both handlers and reaches the caller
// unchanged.
void TCVNLocalScriptManager::Prepare(std::u16string_view scriptToPrepare) {
  // Cleared before compiling, so a text that fails to compile does not leave the previous script's
  // parameters behind.
  ParamValues().DeleteAll();
  FScript->SetExpression(TCVNString(scriptToPrepare));
  FDatabase.BeginScriptRead();
  try {
    FScript->Compile();
    TCVNLocalExprEvaluator& evaluator = FDatabase.ScriptEvaluator();
    // Parameters are evaluated and the tree is initialized under the script's context. The
    // previous one must be put back on both paths, or the session would go on working in the
    // script's context.
    TCVNEvaluatorContext* previous = evaluator.PushContext(FContext);
    try {
      LoadParamValues();
      evaluator.Initialize(FScript->Tokens());
    } catch (...) {
      evaluator.PopContext(previous);
      ParamValues().DeleteAll();
      // Only a failure after a successful Compile gets here, so this Unlock pairs with that
      // Compile just as the one on the normal path does.
      FScript->Unlock();
      throw;
    }
    evaluator.PopContext(previous);
    FScript->Unlock();
  } catch (...) {
    FDatabase.EndScriptRead();
    throw;
  }
  FDatabase.EndScriptRead();
}

// Rebuilds the parameter list in declaration order. A script without a parameter clause ends with
// an empty list.
void TCVNLocalScriptManager::LoadParamValues() {
  TCVNParamValues& params = ParamValues();
  params.DeleteAll();
  TCVNExprToken* root = FScript->Tokens();
  TCVNExprToken* clause = root != nullptr ? root->Argument(CVN_ROUTINE_PARAMS) : nullptr;
  if (clause == nullptr) return;
  TCVNLocalExprEvaluator& evaluator = FDatabase.ScriptEvaluator();
  for (int32_t i = 0; i < clause->NumArguments(); ++i) {
    TCVNExprToken* param = clause->Argument(i);
    if (param == nullptr) continue;
    // Evaluating the declaration comes first because the token's value is read right after it; a
    // parameter still without a value is left out of the list.
    evaluator.Evaluate(param);
    if (param->Value() != nullptr) params.Add(*param->Value());
  }
}

// Shared by plain and debug runs. The previous run's cursor and statement are dropped first, so a
// failed or stopped run leaves no older result to be mistaken for its own.
bool TCVNLocalScriptManager::RunScript(TCVNScriptDebugThread* debugThread) {
  FElapsedTime = 0;
  FResultCursor = nullptr;
  FResultStatement.reset();
  TCVNLocalExprEvaluator& evaluator = FDatabase.ScriptEvaluator();
  TCVNExprToken* root = FScript->Tokens();
  // Thrown before the starting status is reported, so this misuse produces no status or progress
  // events.
  if (root == nullptr) throw std::logic_error("RunScript before Prepare");
  bool stopped = false;
  FDatabase.ReportScriptStatus(CVN_SCRIPT_STATUS_STARTING, 0);
  FDatabase.StartScriptProgress();
  try {
    TCVNEvaluatorContext* previous = evaluator.PushContext(FContext);
    // Declared inside the try block, so the session's context is back in place before the handler
    // below or the closing status reports run.
    const TCVNFinally pop([&evaluator, previous] { evaluator.PopContext(previous); });
    TCVNEvaluatorContext& context = evaluator.CurrentContext();
    if (debugThread != nullptr) {
      // Installed only for a debug run, which makes the evaluator call Notify on this same thread
      // while it executes the body.
      context.OnNotification = [debugThread](TCVNExprToken& token, const std::exception* error) {
        debugThread->Notify(token, error);
      };
      context.NotifyExceptions = true;
    }
    evaluator.ExecuteRoutineBody(*root);
    // Both tests are needed: a Stop that arrives after the last notification finds no Notify left
    // to set esStop, yet the run must still count as stopped and hand back no cursor.
    stopped = context.EvaluationState == esStop || (debugThread != nullptr && debugThread->StopRequested());
    // A stopped run hands back no cursor; its statement is freed all the same.
    std::unique_ptr<TCVNStatementValue> result =
        evaluator.TakeResultStatement(root->Argument(CVN_ROUTINE_RESULTCURSOR));
    if (!stopped && result != nullptr) {
      // The cursor is fetched before the move, which leaves result empty.
      FResultCursor = result->ResultCursor();
      FResultStatement = std::move(result);
    }
  } catch (const std::exception& error) {
    FDatabase.EndScriptProgress();
    // Read after the progress has ended, so that the time reported and the time kept are the final
    // one.
    FElapsedTime = FDatabase.ScriptProgressTime();
    FDatabase.ReportScriptStatus(CVN_SCRIPT_STATUS_STOPPED, FElapsedTime);
    FDatabase.ScriptFailed(error, fcExecuteScript);
    RaiseAtBoundary(error);
  }
  FDatabase.EndScriptProgress();
  FElapsedTime = FDatabase.ScriptProgressTime();
  FDatabase.ReportScriptStatus(stopped ? CVN_SCRIPT_STATUS_STOPPED : CVN_SCRIPT_STATUS_DONE, FElapsedTime);
  return !stopped;
}

// Refuses while this script is being debugged, then asks the database whether the session allows
// the run. The order matters: a refused call leaves the last result untouched, since only
// RunScript clears it.
TCVNCursor* TCVNLocalScriptManager::Execute() {
  // The session's evaluator is the debug run's while it lasts.
  if (FDebugging) RaiseDebuggerError(u"A debug run is active");
  FDatabase.CheckScriptRequest(fcExecuteScript);
  // A completed debug run has cleared FDebugging but its thread object remains and may still be
  // finishing. It is joined before RunScript writes the same result fields.
  if (FDebugThread) StopDebugThread();
  RunScript(nullptr);
  return FResultCursor;
}

void TCVNLocalScriptManager::RaiseDebuggerError(std::u16string_view msg) const {
  throw ECVNException(CVN_ERROR_DEBUGGER, FormatStr(u"Debugger error (%s)", {msg}));
}

// The answer can be out of date at once, since the run may complete on its own thread. Callers can
// still use FDebugThread then, because completion clears the flag and leaves the thread object in
// place.
void TCVNLocalScriptManager::CheckDebugging() const {
  if (!FDebugging) RaiseDebuggerError(u"Debugger not active");
}

// An active run of this script is stopped before the database is asked, so it does not count
// against the new request. It stays stopped even if that request is then refused.
void TCVNLocalScriptManager::Debug() {
  if (FDebugThread) StopDebugThread();
  FDatabase.CheckScriptRequest(fcDebugScript);
  // Set before the thread exists, because a short script could complete, and clear the flag,
  // before Start has returned here.
  FDebugging = true;
  FDatabase.ScriptDebugRunStarted(*this);
  try {
    // Started once the manager holds it: the run's own thread may steer
    // the run (from inside a debugger event) through the manager.
    FDebugThread = std::make_unique<TCVNScriptDebugThread>(*this);
    FDebugThread->Start();
  } catch (...) {
    // The run was already announced to the database, so a thread that cannot be created or started
    // must be signed off again.
    EndDebugRun();
    throw;
  }
}

void TCVNLocalScriptManager::EndDebugRun() noexcept {
  // The exchange returns the old value, so when both the debug thread and StopDebugThread get
  // here, the first one tells the database and the second does nothing.
  if (FDebugging.exchange(false)) FDatabase.ScriptDebugRunEnded(*this);
}

// The flag is cleared before the completion is raised, so a completion handler already finds
// Debugging() false.
void TCVNLocalScriptManager::DebugCompleted(bool stopped) {
  EndDebugRun();
  FDatabase.ScriptDebugCompletion(stopped);
}

// Stop must come before the join to wake a script waiting in a pause. With no debug thread it does
// nothing, so ResetScript can call it after a plain run too.
void TCVNLocalScriptManager::StopDebugThread() {
  if (!FDebugThread) return;
  FDebugThread->Stop();
  FDebugThread->WaitFor();
  FDebugThread.reset();
  EndDebugRun();
}

TCVNCursor* TCVNLocalScriptManager::GetDebugCursor() {
  if (FDebugging) return nullptr;
  // The run has completed: joining orders its writes before these reads.
  if (FDebugThread) FDebugThread->WaitFor();
  // A result its client has freed since is no result any more: its
  // statement looks it up in the database again.
  return FResultStatement != nullptr ? FResultStatement->ResultCursor() : nullptr;
}

// Only requests the pause: the script goes on until its next notification and waits there.
void TCVNLocalScriptManager::Pause() {
  CheckDebugging();
  FDebugThread->Pause();
}

void TCVNLocalScriptManager::StepOver() {
  CheckDebugging();
  FDebugThread->StepOver();
}

void TCVNLocalScriptManager::StepInto() { CheckDebugging(); }

void TCVNLocalScriptManager::Resume() {
  CheckDebugging();
  FDebugThread->Continue();
}

void TCVNLocalScriptManager::Stop() {
  CheckDebugging();
  StopDebugThread();
}

// The debug run has to end first, because it uses the same evaluator, tree and result fields. The
// result statement is freed before the tree is reset.
void TCVNLocalScriptManager::ResetScript() {
  StopDebugThread();
  FResultCursor = nullptr;
  FResultStatement.reset();
  if (FScript->Tokens() == nullptr) return;
  TCVNLocalExprEvaluator& evaluator = FDatabase.ScriptEvaluator();
  // The tree is reset under the script's own context, the one it was initialized and run in.
  TCVNEvaluatorContext* previous = evaluator.PushContext(FContext);
  const TCVNFinally pop([&evaluator, previous] { evaluator.PopContext(previous); });
  evaluator.Reset(FScript->Tokens());
}

// ---- Breakpoints -----------------------------------------------------------------------------------

bool TCVNLocalScriptManager::SetBreakpoint(int32_t lineNumber) {
  bool flag = false;
  return FindBreakpoint(lineNumber, TBreakpointAction::Set, flag);
}

bool TCVNLocalScriptManager::RemoveBreakpoint(int32_t lineNumber) {
  bool flag = false;
  return FindBreakpoint(lineNumber, TBreakpointAction::Clear, flag);
}

// The result is false both for a line without a matching token and for one whose breakpoint is
// clear; flag is written only on a match.
bool TCVNLocalScriptManager::BreakpointSet(int32_t lineNumber) {
  bool flag = false;
  return FindBreakpoint(lineNumber, TBreakpointAction::Read, flag) && flag;
}

// Set, clear and read share this one walk, so they agree on which token stands for a line. The
// lock spans the whole walk because Notify reads the flags on the debug thread.
bool TCVNLocalScriptManager::FindBreakpoint(int32_t lineNumber, TBreakpointAction action, bool& flag) {
  std::lock_guard<std::mutex> lock(FDebugLock);
  return FindBreakpointInBlock(Body(), lineNumber, action, flag);
}

// Applies the action to the token if it starts on the line. True ends the search, so when several
// statements share a line, only the first one found carries the breakpoint.
bool TCVNLocalScriptManager::MatchBreakpointLine(TCVNExprToken* token, int32_t lineNumber,
                                                 TBreakpointAction action, bool& flag) {
  if (token == nullptr || token->Line() != lineNumber) return false;
  switch (action) {
    case TBreakpointAction::Set:
      token->SetBreakpoint(true);
      break;
    case TBreakpointAction::Clear:
      token->SetBreakpoint(false);
      break;
    case TBreakpointAction::Read:
      flag = token->Breakpoint();
      break;
  }
  return true;
}

// Searches the statements, then the RETURN, then the handler, going down into nested blocks.
// Declarations are not searched, so a line holding nothing but a DECLARE gives false.
bool TCVNLocalScriptManager::FindBreakpointInBlock(TCVNExprToken* block, int32_t lineNumber,
                                                   TBreakpointAction action, bool& flag) {
  if (block == nullptr) return false;
  auto searchList = [&](TCVNExprToken* list) {
    if (list == nullptr) return false;
    for (int32_t i = 0; i < list->NumArguments(); ++i) {
      TCVNExprToken* statement = list->Argument(i);
      if (statement == nullptr) continue;
      const bool found = statement->TokenType() == ttBLOCK
                             ? FindBreakpointInBlock(statement, lineNumber, action, flag)
                             : FindBreakpointInStatement(statement, lineNumber, action, flag);
      if (found) return true;
    }
    return false;
  };
  if (searchList(block->Argument(CVN_BLOCK_STATEMENTS))) return true;
  if (MatchBreakpointLine(block->Argument(CVN_BLOCK_RETURN), lineNumber, action, flag)) return true;
  return searchList(block->Argument(CVN_BLOCK_HANDLER));
}

bool TCVNLocalScriptManager::FindBreakpointInStatement(TCVNExprToken* statement, int32_t lineNumber,
                                                       TBreakpointAction action, bool& flag) {
  // A plain statement is matched by its own line; control statements are matched through their
  // conditions and inner blocks.
  if (statement->TokenType() != ttCONTROL) return MatchBreakpointLine(statement, lineNumber, action, flag);
  switch (statement->TokenOperator()) {
    case toCASE:
    case toIF: {
      TCVNExprToken* options = statement->Argument(CVN_CONDITIONAL_OPTIONS);
      TCVNExprToken* results = statement->Argument(CVN_CONDITIONAL_RESULTS);
      if (options == nullptr || results == nullptr) return false;
      for (int32_t i = 0; i < options->NumArguments() && i < results->NumArguments(); ++i) {
        if (MatchBreakpointLine(options->Argument(i), lineNumber, action, flag)) return true;
        if (FindBreakpointInBlock(results->Argument(i), lineNumber, action, flag)) return true;
      }
      return false;
    }
    case toFOR:
      return false;
    case toLOOP:
      return FindBreakpointInBlock(statement->Argument(CVN_LOOP_BLOCK), lineNumber, action, flag);
    case toREPEAT:
      // The body is tried before the condition here and after it for WHILE, following the order in
      // which each loop reaches them.
      return FindBreakpointInBlock(statement->Argument(CVN_REPEAT_BLOCK), lineNumber, action, flag) ||
             MatchBreakpointLine(statement->Argument(CVN_REPEAT_CONDITION), lineNumber, action, flag);
    case toWHILE:
      return MatchBreakpointLine(statement->Argument(CVN_WHILE_CONDITION), lineNumber, action, flag) ||
             FindBreakpointInBlock(statement->Argument(CVN_WHILE_BLOCK), lineNumber, action, flag);
    default:
      return MatchBreakpointLine(statement, lineNumber, action, flag);
  }
}

// ---- Variables ----------------------------------------------------------------------------------------

void TCVNLocalScriptManager::GetVariableNames(TCVNStringsList& variableNames) {
  CheckDebugging();
  variableNames.Clear();
  TCVNExprToken* body = Body();
  TCVNExprToken* declarations = body != nullptr ? body->Argument(CVN_BLOCK_DECLARATIONS) : nullptr;
  if (declarations == nullptr) return;
  for (int32_t d = 0; d < declarations->NumArguments(); ++d) {
    TCVNExprToken* declare = declarations->Argument(d);
    TCVNExprToken* names = declare != nullptr ? declare->Argument(CVN_DECLARE_NAMES) : nullptr;
    if (names == nullptr) continue;
    for (int32_t n = 0; n < names->NumArguments(); ++n) {
      TCVNExprToken* name = names->Argument(n);
      if (name == nullptr) continue;
      variableNames.Add(name->Name());
      if (name->TokenType() != ttCURSOR) continue;
      // A cursor's statement has a name of its own and is listed right after the cursor, so
      // GetVariableData looks it up as well.
      if (TCVNExprToken* statement = name->Argument(CVN_CURSORDECL_STATEMENT))
        variableNames.Add(statement->Name());
    }
  }
}

// Unlike GetVariableNames it does not raise when no debug run is active: that case and an unknown
// name both give default data.
TCVNVariableData TCVNLocalScriptManager::GetVariableData(std::u16string_view variableName) {
  TCVNVariableData result;
  if (!FDebugging) return result;
  TCVNExprToken* body = Body();
  TCVNExprToken* declarations = body != nullptr ? body->Argument(CVN_BLOCK_DECLARATIONS) : nullptr;
  if (declarations == nullptr) return result;
  // The script's values stand still only while it waits in a pause, and it
  // cannot leave the pause while this lock is held.
  std::lock_guard<std::mutex> lock(FDebugLock);
  // While the script is running, the declaration's name, type and position are still returned,
  // only without a value.
  const bool withValue = FWaitingInPause;
  for (int32_t d = 0; d < declarations->NumArguments(); ++d) {
    TCVNExprToken* declare = declarations->Argument(d);
    TCVNExprToken* names = declare != nullptr ? declare->Argument(CVN_DECLARE_NAMES) : nullptr;
    if (names == nullptr) continue;
    for (int32_t n = 0; n < names->NumArguments(); ++n) {
      TCVNExprToken* name = names->Argument(n);
      if (name == nullptr) continue;
      if (SameName(name->Name(), variableName)) {
        FillVariableData(*name, result, withValue);
      } else if (name->TokenType() == ttCURSOR) {
        TCVNExprToken* statement = name->Argument(CVN_CURSORDECL_STATEMENT);
        if (statement != nullptr && SameName(statement->Name(), variableName))
          FillVariableData(*statement, result, withValue);
      }
    }
  }
  return result;
}

// Starts from empty data, so fields that do not apply to the kind of item keep their defaults.
// VariableType is 0 for a variable, 1 for an array, 2 for a row, 3 for a cursor and 4 for a
// statement.
void TCVNLocalScriptManager::FillVariableData(TCVNExprToken& item, TCVNVariableData& data, bool withValue) {
  data = TCVNVariableData{};
  data.Name = item.Name();
  data.Line = item.Line();
  data.Column = item.Col();
  TCVNValue* value = withValue ? item.Value() : nullptr;
  switch (item.TokenType()) {
    case ttVARIABLE:
      data.VariableType = 0;
      data.DataType = DataTypeToSQL(item.DataType(), item.SubType(), item.Length(), item.Scale());
      if (value != nullptr) data.Value = value->Null() ? u"NULL" : value->AsString();
      return;
    case ttARRAY: {
      data.VariableType = 1;
      data.DataType = DataTypeToSQL(item.DataType(), item.SubType(), item.Length(), item.Scale());
      // The cast gives null for a null value too, so this one test also covers an array described
      // without its value.
      auto* array = dynamic_cast<TCVNArrayValuesValue*>(value);
      if (array == nullptr) return;
      data.Count = array->Cardinality();
      std::u16string text = u"[";
      // Array elements are numbered from 1. Three elements 7, NULL and 9 give Count 3 and the text
      // "[7, NULL, 9]"; an empty array gives "[]".
      for (int32_t i = 1; i <= data.Count; ++i) {
        const TCVNValue& element = array->GetValue(i);
        if (i > 1) text += u", ";
        text += element.Null() ? u"NULL" : element.AsString();
      }
      data.Value = text + u"]";
      return;
    }
    case ttROWVARIABLE:
      data.VariableType = 2;
      return;
    case ttCURSOR: {
      data.VariableType = 3;
      if (!withValue) return;
      TCVNExprToken* statementNode = item.Argument(CVN_CURSORDECL_STATEMENT);
      // A cursor for a statement declared before it runs that statement.
      if (statementNode != nullptr && statementNode->SourceToken() != nullptr)
        statementNode = statementNode->SourceToken();
      auto* statement =
          statementNode != nullptr ? dynamic_cast<TCVNStatementValue*>(statementNode->Value()) : nullptr;
      // The checks go from unprepared to open, because the cursor is dereferenced below and is
      // fetched only once the statement reports it open.
      if (statement == nullptr || !statement->Prepared()) {
        data.Value = u"Not Prepared";
      } else if (!statement->CursorOpen()) {
        data.Value = u"Not Open";
      } else {
        TCVNCursor* cursor = statement->ResultCursor();
        data.Count = cursor->RowCount();
        data.Value =
            FormatStr(u"Sensitive=%s, BOF=%s, EOF=%s", {BoolText(statement->StatementManager()->LiveResult()),
                                                        BoolText(cursor->BoF()), BoolText(cursor->EoF())});
      }
      return;
    }
    case ttSTATEMENT: {
      data.VariableType = 4;
      if (!withValue) return;
      // A cursor's statement that is one declared before it shows that one.
      if (item.SourceToken() != nullptr) value = item.SourceToken()->Value();
      auto* statement = dynamic_cast<TCVNStatementValue*>(value);
      // An unprepared statement is treated like a missing one, so both show as "Not Prepared" and
      // leave Count at its default.
      TCVNStatementManager* manager =
          statement != nullptr && statement->Prepared() ? statement->StatementManager() : nullptr;
      if (manager == nullptr) {
        data.Value = u"Not Prepared";
        return;
      }
      data.Count = manager->AffectedRowCount();
      auto* local = dynamic_cast<TCVNLocalStatementManager*>(manager);
      // Never a password literal: the text as the statement log shows it.
      const std::u16string text = local != nullptr ? local->LoggedText() : std::u16string();
      // The statement of a cursor shows as written; a declared statement on one line.
      const bool ofCursor = item.UpperToken() != nullptr && item.UpperToken()->TokenType() == ttCURSOR;
      data.Value = ofCursor ? text : ReplaceLineBreaks(text);
      return;
    }
    default:
      return;
  }
}

}  // namespace cvn
