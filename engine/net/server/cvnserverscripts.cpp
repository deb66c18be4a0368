// The handlers of the requests through which a client prepares, runs and
// frees scripts and steers the script debugger.
//
// A debug run goes on the debugger's own thread. While the run moves (from
// Debug Script, or a step, resume or stop, to the next pause or the end)
// the connection belongs to that thread: it sends the debugger's
// notifications and any progress, status and log callbacks, and serves the
// debugger requests the client sends meanwhile, while the connection
// thread waits; the pause or the end gives the connection back, and the
// connection thread replies to the request that moved the run. So one
// thread uses the connection at a time. Whenever the client can send a
// request, a debug run of its session waits in a pause or has ended.

#include "engine/exec/scripts/cvnscriptmgr.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/containers/cvnstringslist.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/value/cvnparam.h"
#include "engine/net/server/cvnrequestreader.h"
#include "engine/net/server/cvnservermgr.h"

namespace cvn {

namespace {

// From this client version on, Execute Script replies with the elapsed
// time; from this one, Debug Script carries the break-on-exceptions flag.
constexpr int64_t kElapsedTimeFrom = 10600;
constexpr int64_t kDebugExceptionsFrom = 20200;

}  // namespace

TCVNScriptManager& TCVNServerThread::FindScriptManager(TCVNServerUserSessionManager& session,
                                                       int32_t handle) {
  TCVNScriptManager* script = session.FindScriptManager(handle);
  if (script == nullptr) TCVNRequestReader::Invalid();
  return *script;
}

TCVNScriptManager& TCVNServerThread::ReadScript(TCVNCommsRequest& request,
                                                TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  return FindScriptManager(session, handle);
}

void TCVNServerThread::InstallDebugHooks(TCVNSessionManager& session) {
  session.SetOnDebugNotification([this](int32_t line, const std::exception* error, bool pause) {
    DebugNotificationCallback(line, error, pause);
  });
  session.SetOnDebugCompletion([this](bool stopped) { DebugCompletionCallback(stopped); });
}

void TCVNServerThread::RemoveAllHooks(TCVNSessionManager& session) {
  RemoveHooks(session);
  session.SetOnDebugNotification(nullptr);
  session.SetOnDebugCompletion(nullptr);
}

void TCVNServerThread::MoveDebugRun(TCVNServerUserSessionManager& session, TCVNScriptManager& script,
                                    const std::function<void()>& move) {
  // A release left by a run that ended while nobody waited (a script freed
  // during its run) is no release of this move.
  FDebugEvent.WaitFor(0);
  const bool wasPaused = FDebugPaused.exchange(false);
  try {
    move();
  } catch (...) {
    FDebugPaused = wasPaused;
    throw;
  }
  WaitForDebugger();
  if (Terminated() || !CheckConnected()) {
    // Nobody can steer the run any more: it is stopped (its callbacks fail
    // at once on the connection shut down), and the hooks go with it.
    ShutdownConnection();
    if (session.DebugRunActive()) {
      try {
        script.Stop();
      } catch (...) {  // the run ended meanwhile
      }
    }
    RemoveAllHooks(session);
    FDebugScriptHandle = 0;
  }
}

void TCVNServerThread::EndDebugRunOfConnection() noexcept {
  const int32_t scriptHandle = std::exchange(FDebugScriptHandle, 0);
  const int32_t sessionHandle = FSessionHandle.load();
  if (scriptHandle == 0 || sessionHandle == 0) return;
  try {
    TCVNServerUserSessionManager* session = FEngineManager.AcquireServerSession(sessionHandle, true);
    if (session == nullptr) return;
    const TCVNFinally unlock([session] { session->Unlock(); });
    // A reconnect has taken the session over: its run is the new connection's.
    if (session->Thread() != this) return;
    if (TCVNScriptManager* script = session->FindScriptManager(scriptHandle);
        script != nullptr && session->DebugRunActive()) {
      try {
        script->Stop();
      } catch (...) {  // the run ended meanwhile
      }
    }
    RemoveAllHooks(*session);
  } catch (...) {
    // The session is gone or busy: nothing of this connection is left in it.
  }
}

void TCVNServerThread::HandlePrepareScript(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  const std::u16string text = reader.ReadString();
  TraceRequest(request, u"Handle: " + IntToStr16(handle) + u"\r\nScript: " + text);
  TCVNScriptManager* script = FindDatabaseManager(session, handle).PrepareScript(text);
  AddReplyTrace(u"Handle: " + IntToStr16(script->Handle()));
  request.StartWriting(0);
  request.WriteStream().WriteInteger(script->Handle());
  script->ParamValues().Save(request.WriteStream());
  request.FinishWriting();
}

void TCVNServerThread::HandleExecuteScript(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  const bool wantProgress = reader.ReadBoolean();
  const bool wantStatusMessages = reader.ReadBoolean();
  const bool wantLogMessages = reader.ReadBoolean();
  TCVNScriptManager& script = FindScriptManager(session, handle);
  ReadParams(reader, script.ParamValues());
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  // The session's hooks belong to a debug run while one lasts.
  session.CheckDebugRequest(fcExecuteScript);
  TCVNCursor* cursor = nullptr;
  {
    InstallHooks(session, wantProgress, wantStatusMessages, wantLogMessages);
    TCVNFinally remove([&] { RemoveHooks(session); });
    cursor = script.Execute();
  }
  request.StartWriting(0);
  TCVNCommsMemoryStream& reply = request.WriteStream();
  script.ParamValues().SaveOutputParams(reply);
  if (FClient.Version >= kElapsedTimeFrom) reply.WriteInteger(static_cast<int32_t>(script.ElapsedTime()));
  WriteResultCursor(reply, cursor);
  request.FinishWriting();
}

void TCVNServerThread::HandleFreeScript(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  TCVNDatabaseManager* owner = nullptr;
  TCVNScriptManager* script = session.FindScriptManager(handle, &owner);
  if (script == nullptr) TCVNRequestReader::Invalid();
  // Freeing stops a run still going; its hooks go with it.
  owner->FreeScriptManager(script);
  if (handle == FDebugScriptHandle) {
    FDebugScriptHandle = 0;
    FDebugPaused = false;
    RemoveAllHooks(session);
  }
  WriteEmptyReply(request);
}

void TCVNServerThread::HandleDebugScript(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  const bool wantProgress = reader.ReadBoolean();
  const bool wantStatusMessages = reader.ReadBoolean();
  const bool wantLogMessages = reader.ReadBoolean();
  const bool wantDebug = reader.ReadBoolean();
  const bool wantDebugExceptions = FClient.Version >= kDebugExceptionsFrom && reader.ReadBoolean();
  TCVNScriptManager& script = FindScriptManager(session, handle);
  ReadParams(reader, script.ParamValues());
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  session.CheckDebugRequest(fcDebugScript);
  script.SetWantDebug(wantDebug);
  script.SetWantDebugExceptions(wantDebugExceptions);
  InstallHooks(session, wantProgress, wantStatusMessages, wantLogMessages);
  if (!wantDebug) {
    // Nobody would steer the run or learn that it ended: it runs to its end
    // here, without debugger events, and the client fetches its result with
    // Get Script Cursor.
    TCVNFinally remove([&] { RemoveAllHooks(session); });
    session.SetOnDebugNotification(nullptr);
    session.SetOnDebugCompletion(nullptr);
    script.Execute();
  } else {
    InstallDebugHooks(session);
    try {
      MoveDebugRun(session, script, [&script] { script.Debug(); });
    } catch (...) {
      RemoveAllHooks(session);
      throw;
    }
    FDebugScriptHandle = handle;
  }
  WriteEmptyReply(request);
}

void TCVNServerThread::HandleGetScriptCursor(TCVNCommsRequest& request,
                                             TCVNServerUserSessionManager& session) {
  // The debugger's thread cannot wait for its own run to end.
  if (CVNOnScriptDebugThread()) TCVNRequestReader::Invalid();
  TCVNScriptManager& script = ReadScript(request, session);
  TCVNCursor* cursor = script.GetDebugCursor();
  request.StartWriting(0);
  TCVNCommsMemoryStream& reply = request.WriteStream();
  script.ParamValues().SaveOutputParams(reply);
  reply.WriteInteger(static_cast<int32_t>(script.ElapsedTime()));
  WriteResultCursor(reply, cursor);
  request.FinishWriting();
  // A run still going keeps its hooks: without them it would never pause or
  // tell its end, and the client would wait for ever.
  if (!session.DebugRunActive()) {
    RemoveAllHooks(session);
    if (FDebugScriptHandle == script.Handle()) FDebugScriptHandle = 0;
  }
}

void TCVNServerThread::HandleScriptBreakpoint(TCVNCommsRequest& request,
                                              TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  const int32_t line = reader.ReadInteger();
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  TCVNScriptManager& script = FindScriptManager(session, handle);
  bool result = false;
  switch (request.ReadStream().Code()) {
    case fcSetScriptBreakpoint:
      result = script.SetBreakpoint(line);
      break;
    case fcRemoveScriptBreakpoint:
      result = script.RemoveBreakpoint(line);
      break;
    default:
      result = script.BreakpointSet(line);
      break;
  }
  request.StartWriting(0);
  request.WriteStream().WriteBoolean(result);
  request.FinishWriting();
}

void TCVNServerThread::HandleMoveScript(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  const int32_t code = request.ReadStream().Code();
  const bool onDebugThread = CVNOnScriptDebugThread();
  // Stopping waits for the run's thread, which cannot wait for itself.
  if (onDebugThread && code == fcStopScript) TCVNRequestReader::Invalid();
  TCVNScriptManager& script = ReadScript(request, session);
  if (code == fcPauseScript) {
    // The run waits in a pause already (or is asked to from inside one of
    // its own callbacks, and pauses at its next line): nothing to wait for.
    script.Pause();
  } else if (onDebugThread) {
    // Asked from inside one of the run's own callbacks. In a pause the run
    // goes on once the notification is answered, and keeps the connection
    // until it pauses again or ends. While the run goes, a step only asks
    // for the next pause, and a resume has nothing to do.
    if (FInDebugPause) {
      if (code == fcResumeScript)
        script.Resume();
      else
        script.StepOver();
      // Only a run that moved keeps the connection (a script not being
      // debugged refuses the move).
      FDebugMovedInPause = true;
    } else if (code != fcResumeScript) {
      script.Pause();
    }
  } else {
    MoveDebugRun(session, script, [&script, code] {
      switch (code) {
        case fcStepIntoScript:
          // The debugger sees the script's own statements at any depth, so
          // a step into goes to the next of them, as a step over does.
          script.StepInto();
          script.StepOver();
          break;
        case fcResumeScript:
          script.Resume();
          break;
        case fcStopScript:
          script.Stop();
          break;
        default:
          script.StepOver();
          break;
      }
    });
  }
  WriteEmptyReply(request);
}

void TCVNServerThread::HandleGetScriptVariableNames(TCVNCommsRequest& request,
                                                    TCVNServerUserSessionManager& session) {
  TCVNScriptManager& script = ReadScript(request, session);
  TCVNStringsList names;
  script.GetVariableNames(names);
  request.StartWriting(0);
  names.Save(request.WriteStream());
  request.FinishWriting();
}

void TCVNServerThread::HandleGetScriptVariableData(TCVNCommsRequest& request,
                                                   TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  const std::u16string name = reader.ReadString();
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  const TCVNVariableData data = FindScriptManager(session, handle).GetVariableData(name);
  request.StartWriting(0);
  TCVNCommsMemoryStream& reply = request.WriteStream();
  reply.WriteString(data.Name);
  reply.WriteInteger(data.VariableType);
  reply.WriteInteger(data.Line);
  reply.WriteInteger(data.Column);
  reply.WriteString(data.DataType);
  reply.WriteInteger(data.Count);
  reply.WriteString(data.Value);
  request.FinishWriting();
}

}  // namespace cvn
