#include "engine/net/client/cvnremoteprocedures.h"

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/containers/cvnstringslist.h"
#include "engine/foundation/value/cvnparam.h"
#include "engine/net/client/cvnremotecursor.h"
#include "engine/net/client/cvnremotedatabase.h"
#include "engine/net/client/cvnremotesession.h"

namespace cvn {

namespace {

// From this server version on, a procedure call carries the three Want
// flags; from this one, a run's reply its elapsed time; from this one, a
// debug run the break-on-exceptions flag.
constexpr int64_t kProcedureWantsFrom = 10200;
constexpr int64_t kElapsedTimeFrom = 10600;
constexpr int64_t kDebugExceptionsFrom = 20200;

// The session's progress around a run that wants it, ended also when the
// run fails.
class TRunProgress {
 public:
  TRunProgress(TCVNSessionManager& session, bool wanted) : FSession(wanted ? &session : nullptr) {
    if (FSession != nullptr) FSession->StartProgress();
  }
  ~TRunProgress() {
    if (FSession != nullptr) FSession->EndProgress();
  }
  TRunProgress(const TRunProgress&) = delete;
  TRunProgress& operator=(const TRunProgress&) = delete;

 private:
  TCVNSessionManager* FSession;
};

// The three Want flags every run sends.
void WriteWants(TCVNMemoryStream& body, const TCVNPreparedManager& manager) {
  body.WriteBoolean(manager.WantProgress());
  body.WriteBoolean(manager.WantStatusMessages());
  body.WriteBoolean(manager.WantLogMessages());
}

}  // namespace

// ---- What both share --------------------------------------------------------------------------

TCVNCursor* TCVNRemoteRunResult::ResultCursor() const noexcept {
  if (FResultCursor == nullptr) return nullptr;
  // Compares addresses and handles only: a cursor its client freed is never
  // touched.
  if (FDatabaseManager.Cursors().FindObject(FResultHandle) != FResultCursor) return nullptr;
  const auto* remote = dynamic_cast<const TCVNRemoteCursor*>(FResultCursor);
  return remote != nullptr && remote->ServerHandle() == FResultServerHandle ? FResultCursor : nullptr;
}

void TCVNRemoteRunResult::FreeResultCursor() noexcept {
  TCVNCursor* cursor = ResultCursor();
  FResultCursor = nullptr;
  FResultHandle = 0;
  FResultServerHandle = 0;
  FDatabaseManager.FreeCursor(cursor);
}

TCVNCursor* TCVNRemoteRunResult::ReadRunReply(TCVNMemoryStream& reply, TCVNParamValues& params,
                                              bool withElapsedTime) {
  params.LoadOutputParams(reply);
  if (withElapsedTime) FElapsedTime = static_cast<uint32_t>(reply.ReadInteger());
  TCVNRemoteCursor* cursor = FDatabaseManager.ReadCursor(reply, true, {}, false);
  FResultCursor = cursor;
  FResultHandle = cursor != nullptr ? cursor->Handle() : 0;
  FResultServerHandle = cursor != nullptr ? cursor->ServerHandle() : 0;
  return cursor;
}

void TCVNRemoteRunResult::FreeOnServer(int32_t code) noexcept {
  try {
    TCVNRemoteRequest request(FDatabaseManager.SessionManager(), code, rkIdempotent);
    request.Body().WriteInteger(FServerHandle);
    request.Send();
  } catch (...) {
  }
}

// ---- Procedure proxy --------------------------------------------------------------------------

TCVNRemoteProcedureManager::TCVNRemoteProcedureManager(TCVNRemoteDatabaseManager& databaseManager,
                                                       int32_t serverHandle)
    : FRun(databaseManager, serverHandle) {}

TCVNRemoteProcedureManager::~TCVNRemoteProcedureManager() {
  // The result goes first, while the server still has it.
  FRun.FreeResultCursor();
  FRun.FreeOnServer(fcFreeProcedure);
}

std::unique_ptr<TCVNParamValues> TCVNRemoteProcedureManager::CreateParamValues() {
  return std::make_unique<TCVNParamValues>(FRun.DatabaseManager().SessionManager().CharacterSet());
}

TCVNCursor* TCVNRemoteProcedureManager::Execute() {
  TCVNRemoteSessionManager& session = FRun.DatabaseManager().SessionManager();
  // The server frees the last result with the next run: so does the client.
  FRun.FreeResultCursor();
  const TRunProgress progress(session, WantProgress());
  TCVNRemoteRequest request(session, fcExecuteProcedure, rkChangesData);
  TCVNMemoryStream& body = request.Body();
  body.WriteInteger(FRun.ServerHandle());
  const int64_t version = session.ServerEngineVersion();
  if (version >= kProcedureWantsFrom) WriteWants(body, *this);
  ParamValues().Save(body);
  return FRun.ReadRunReply(request.Send(), ParamValues(), version >= kElapsedTimeFrom);
}

// ---- Script proxy -----------------------------------------------------------------------------

TCVNRemoteScriptManager::TCVNRemoteScriptManager(TCVNRemoteDatabaseManager& databaseManager,
                                                 int32_t serverHandle)
    : FRun(databaseManager, serverHandle) {}

TCVNRemoteScriptManager::~TCVNRemoteScriptManager() {
  FRun.FreeResultCursor();
  FRun.FreeOnServer(fcFreeScript);
  EndDebugProgress();
}

std::unique_ptr<TCVNParamValues> TCVNRemoteScriptManager::CreateParamValues() {
  return std::make_unique<TCVNParamValues>(FRun.DatabaseManager().SessionManager().CharacterSet());
}

TCVNCursor* TCVNRemoteScriptManager::Execute() {
  TCVNRemoteSessionManager& session = FRun.DatabaseManager().SessionManager();
  FRun.FreeResultCursor();
  FResultRead = false;
  const TRunProgress progress(session, WantProgress());
  TCVNRemoteRequest request(session, fcExecuteScript, rkChangesData);
  TCVNMemoryStream& body = request.Body();
  body.WriteInteger(FRun.ServerHandle());
  WriteWants(body, *this);
  ParamValues().Save(body);
  TCVNCursor* cursor =
      FRun.ReadRunReply(request.Send(), ParamValues(), session.ServerEngineVersion() >= kElapsedTimeFrom);
  FResultRead = true;
  return cursor;
}

void TCVNRemoteScriptManager::EndDebugProgress() noexcept {
  if (!FDebugProgress) return;
  FDebugProgress = false;
  try {
    FRun.DatabaseManager().SessionManager().EndProgress();
  } catch (...) {
  }
}

void TCVNRemoteScriptManager::Debug() {
  TCVNRemoteSessionManager& session = FRun.DatabaseManager().SessionManager();
  FRun.FreeResultCursor();
  FResultRead = false;
  // A progress left by a run whose result was never fetched ends here.
  EndDebugProgress();
  if (WantProgress()) {
    session.StartProgress();
    FDebugProgress = true;
  }
  try {
    TCVNRemoteRequest request(session, fcDebugScript, rkChangesData);
    TCVNMemoryStream& body = request.Body();
    body.WriteInteger(FRun.ServerHandle());
    WriteWants(body, *this);
    body.WriteBoolean(WantDebug());
    if (session.ServerEngineVersion() >= kDebugExceptionsFrom) body.WriteBoolean(WantDebugExceptions());
    ParamValues().Save(body);
    request.Send();
  } catch (...) {
    // No run started: nothing will fetch its result.
    EndDebugProgress();
    throw;
  }
}

TCVNCursor* TCVNRemoteScriptManager::GetDebugCursor() {
  // A run's cursor asked for again is the same cursor, as it is locally:
  // the server would describe it once more.
  if (FResultRead) {
    if (TCVNCursor* cursor = FRun.ResultCursor(); cursor != nullptr) return cursor;
  }
  TCVNRemoteRequest request(FRun.DatabaseManager().SessionManager(), fcGetScriptCursor, rkIdempotent);
  request.Body().WriteInteger(FRun.ServerHandle());
  TCVNMemoryStream& reply = request.Send();
  EndDebugProgress();
  TCVNCursor* cursor = FRun.ReadRunReply(reply, ParamValues(), true);
  FResultRead = true;
  return cursor;
}

bool TCVNRemoteScriptManager::SendBreakpoint(int32_t code, int32_t lineNumber) {
  TCVNRemoteRequest request(FRun.DatabaseManager().SessionManager(), code, rkIdempotent);
  request.Body().WriteInteger(FRun.ServerHandle());
  request.Body().WriteInteger(lineNumber);
  return request.Send().ReadBoolean();
}

bool TCVNRemoteScriptManager::SetBreakpoint(int32_t lineNumber) {
  return SendBreakpoint(fcSetScriptBreakpoint, lineNumber);
}

bool TCVNRemoteScriptManager::BreakpointSet(int32_t lineNumber) {
  return SendBreakpoint(fcScriptBreakpoint, lineNumber);
}

bool TCVNRemoteScriptManager::RemoveBreakpoint(int32_t lineNumber) {
  return SendBreakpoint(fcRemoveScriptBreakpoint, lineNumber);
}

void TCVNRemoteScriptManager::SendMove(int32_t code) {
  // A pause only asks for one: sending it twice asks twice for the same.
  TCVNRemoteRequest request(FRun.DatabaseManager().SessionManager(), code,
                            code == fcPauseScript ? rkIdempotent : rkChangesData);
  request.Body().WriteInteger(FRun.ServerHandle());
  request.Send();
}

void TCVNRemoteScriptManager::Pause() { SendMove(fcPauseScript); }

void TCVNRemoteScriptManager::StepOver() { SendMove(fcStepOverScript); }

void TCVNRemoteScriptManager::StepInto() { SendMove(fcStepIntoScript); }

void TCVNRemoteScriptManager::Resume() { SendMove(fcResumeScript); }

void TCVNRemoteScriptManager::Stop() { SendMove(fcStopScript); }

void TCVNRemoteScriptManager::GetVariableNames(TCVNStringsList& variableNames) {
  TCVNRemoteRequest request(FRun.DatabaseManager().SessionManager(), fcGetScriptVariableNames, rkIdempotent);
  request.Body().WriteInteger(FRun.ServerHandle());
  variableNames.Load(request.Send());
}

TCVNVariableData TCVNRemoteScriptManager::GetVariableData(std::u16string_view variableName) {
  TCVNRemoteRequest request(FRun.DatabaseManager().SessionManager(), fcGetScriptVariableData, rkIdempotent);
  request.Body().WriteInteger(FRun.ServerHandle());
  request.Body().WriteString(variableName);
  TCVNMemoryStream& reply = request.Send(variableName);
  TCVNVariableData data;
  data.Name = reply.ReadString();
  data.VariableType = reply.ReadInteger();
  data.Line = reply.ReadInteger();
  data.Column = reply.ReadInteger();
  data.DataType = reply.ReadString();
  data.Count = reply.ReadInteger();
  data.Value = reply.ReadString();
  return data;
}

}  // namespace cvn
