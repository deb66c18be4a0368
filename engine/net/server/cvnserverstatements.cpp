// The handlers of the requests through which a client prepares, runs and
// frees SQL statements and procedure calls. A result cursor is described
// in the reply and then browsed with the cursor requests.

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/value/cvnparam.h"
#include "engine/net/server/cvnrequestreader.h"
#include "engine/net/server/cvnservermgr.h"

namespace cvn {

namespace {

// From these client versions on, Execute Statement replies with the output
// parameters, and with the statement's result.
constexpr int64_t kOutputParamsFrom = 10600;
// A reply field added at a later version is written only to clients that know it, because the
// replies carry no field names: an older client would read the extra bytes as the next field it
// expects.
constexpr int64_t kStmtResultFrom = 20800;
// From this client version on, Execute Procedure carries the three Want
// flags; from this one, procedure and script replies carry the elapsed time.
constexpr int64_t kProcedureWantsFrom = 10200;
constexpr int64_t kElapsedTimeFrom = 10600;

}  // namespace

// The lookup is confined to the given session, so a handle belonging to another session is refused
// like an unknown one. Invalid() has to throw, because the next line dereferences the pointer.
TCVNStatementManager& TCVNServerThread::FindStatementManager(TCVNServerUserSessionManager& session,
                                                             int32_t handle) {
  TCVNStatementManager* statement = session.FindStatementManager(handle);
  if (statement == nullptr) TCVNRequestReader::Invalid();
  return *statement;
}

// Both execute handlers call this as their last read, once their flags are out of the stream. The
// count is only peeked at, so the trial load and the real load both start at the front of the
// list.
void TCVNServerThread::ReadParams(TCVNRequestReader& reader, TCVNParamValues& params) {
  // A client sends the whole list its prepare reply described: a list of
  // another length would shrink or grow the prepared object's parameters.
  if (reader.PeekInteger() != params.Count()) TCVNRequestReader::Invalid();
  // The list is read on trial first, so that a list cut short is refused
  // before any value of the prepared object changes.
  reader.TrialLoad([&](TCVNMemoryStream& copy) {
    // The scratch list takes its character set from the copied stream and is dropped after the
    // trial; it exists only to make a damaged list fail here.
    TCVNParamValues check(copy.CharacterSet());
    check.Load(copy);
  });
  // An engine error in the real load is answered like a wrong count, as an invalid request. Other
  // exceptions pass on and become error replies in HandleReceive.
  try {
    params.Load(reader.Stream());
  } catch (const ECVNException&) {
    TCVNRequestReader::Invalid();
  }
}

// Two different handles are involved: the request names a database, the reply names the new
// statement. The client uses the second one to execute and free it.
void TCVNServerThread::HandlePrepareStatement(TCVNCommsRequest& request,
                                              TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  const std::u16string sql = reader.ReadString();
  TraceRequest(request, u"Handle: " + IntToStr16(handle) + u"\r\nSQL: " + sql);
  TCVNStatementManager* statement = FindDatabaseManager(session, handle).PrepareStatement(sql);
  AddReplyTrace(u"Handle: " + IntToStr16(statement->Handle()));
  request.StartWriting(0);
  request.WriteStream().WriteInteger(statement->Handle());
  // The saved list tells the client how many parameters to send back; ReadParams refuses an
  // execute request with any other count.
  statement->ParamValues().Save(request.WriteStream());
  request.FinishWriting();
}

// The flags are held in locals until the handle and the parameters have been accepted, so a
// refused request leaves the statement's earlier settings as they were.
void TCVNServerThread::HandleExecuteStatement(TCVNCommsRequest& request,
                                              TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  const bool wantLiveResult = reader.ReadBoolean();
  const bool wantConstrained = reader.ReadBoolean();
  const bool wantExecutionPlan = reader.ReadBoolean();
  // The value is dropped, but it has to be read: otherwise the next three flags would be taken
  // from its bytes.
  reader.ReadInteger();  // clients send 0
  const bool wantProgress = reader.ReadBoolean();
  const bool wantStatusMessages = reader.ReadBoolean();
  const bool wantLogMessages = reader.ReadBoolean();
  TCVNStatementManager& statement = FindStatementManager(session, handle);
  ReadParams(reader, statement.ParamValues());
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  statement.SetWantLiveResult(wantLiveResult);
  statement.SetWantConstrained(wantConstrained);
  statement.SetWantExecutionPlan(wantExecutionPlan);
  // The session's hooks belong to a debug run while one lasts.
  session.CheckDebugRequest(fcExecuteStatement);
  // Declared outside the block because the cursor is written to the reply after the hooks are
  // gone.
  TCVNCursor* cursor = nullptr;
  {
    InstallHooks(session, wantProgress, wantStatusMessages, wantLogMessages);
    // Removes the hooks on a normal return and on an exception alike. They call back over this
    // connection, so they may not stay on the session once the run is over.
    TCVNFinally remove([&] { RemoveHooks(session); });
    cursor = statement.Execute();
  }
  request.StartWriting(0);
  TCVNCommsMemoryStream& reply = request.WriteStream();
  // A client at 10500 gets a reply that starts with the live result flag. One at 10600 gets the
  // output parameters before it, and one at 20800 also gets the statement result ahead of the
  // cursor.
  if (FClient.Version >= kOutputParamsFrom) statement.ParamValues().SaveOutputParams(reply);
  reply.WriteBoolean(statement.LiveResult());
  reply.WriteString(statement.ExecutionPlan());
  reply.WriteInteger(statement.AffectedRowCount());
  reply.WriteInteger(static_cast<int32_t>(statement.ElapsedTime()));
  if (FClient.Version >= kStmtResultFrom) reply.WriteBoolean(statement.StmtResult());
  WriteResultCursor(reply, cursor);
  request.FinishWriting();
}

void TCVNServerThread::HandleFreeStatement(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  TCVNDatabaseManager* owner = nullptr;
  // The lookup also hands back the database manager that holds the statement, since freeing goes
  // through that manager and not through the session.
  TCVNStatementManager* statement = session.FindStatementManager(handle, &owner);
  if (statement == nullptr) TCVNRequestReader::Invalid();
  owner->FreeStatementManager(statement);
  WriteEmptyReply(request);
}

// Cached statements are addressed by a database name and not by a handle. The empty reply does not
// tell how many were freed.
void TCVNServerThread::HandleFreeCachedStatements(TCVNCommsRequest& request,
                                                  TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const std::u16string name = reader.ReadString();
  TraceRequest(request, u"Name: " + name);
  session.FreeCachedStatementManagers(name);
  WriteEmptyReply(request);
}

// ---- Procedures -------------------------------------------------------------------------------

TCVNProcedureManager& TCVNServerThread::FindProcedureManager(TCVNServerUserSessionManager& session,
                                                             int32_t handle) {
  TCVNProcedureManager* procedure = session.FindProcedureManager(handle);
  if (procedure == nullptr) TCVNRequestReader::Invalid();
  return *procedure;
}

void TCVNServerThread::HandlePrepareProcedure(TCVNCommsRequest& request,
                                              TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  const std::u16string name = reader.ReadString();
  TraceRequest(request, u"Handle: " + IntToStr16(handle) + u"\r\nName: " + name);
  // The procedure is prepared by name on the database the request's handle stands for; the reply
  // then follows the statement layout, new handle first and parameters after it.
  TCVNProcedureManager* procedure = FindDatabaseManager(session, handle).PrepareProcedure(name);
  AddReplyTrace(u"Handle: " + IntToStr16(procedure->Handle()));
  request.StartWriting(0);
  request.WriteStream().WriteInteger(procedure->Handle());
  procedure->ParamValues().Save(request.WriteStream());
  request.FinishWriting();
}

// Runs like HandleExecuteStatement, but the procedure has no settings of its own to apply, and its
// output parameters go to clients of every version.
void TCVNServerThread::HandleExecuteProcedure(TCVNCommsRequest& request,
                                              TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  bool wantProgress = false;
  bool wantStatusMessages = false;
  bool wantLogMessages = false;
  // A client at 10100 sends its parameters right after the handle, so reading flags would eat the
  // start of the list. Its flags stay false, and InstallHooks then installs just the connection
  // check.
  if (FClient.Version >= kProcedureWantsFrom) {
    wantProgress = reader.ReadBoolean();
    wantStatusMessages = reader.ReadBoolean();
    wantLogMessages = reader.ReadBoolean();
  }
  TCVNProcedureManager& procedure = FindProcedureManager(session, handle);
  ReadParams(reader, procedure.ParamValues());
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  // Comes after ReadParams, so a request with a bad handle or parameter list is refused before the
  // debug state is looked at.
  session.CheckDebugRequest(fcExecuteProcedure);
  TCVNCursor* cursor = nullptr;
  {
    InstallHooks(session, wantProgress, wantStatusMessages, wantLogMessages);
    TCVNFinally remove([&] { RemoveHooks(session); });
    cursor = procedure.Execute();
  }
  request.StartWriting(0);
  TCVNCommsMemoryStream& reply = request.WriteStream();
  procedure.ParamValues().SaveOutputParams(reply);
  // The time sits between the output parameters and the cursor, so a client below 10600 must not
  // get it: it would read the number as the start of the cursor.
  if (FClient.Version >= kElapsedTimeFrom) reply.WriteInteger(static_cast<int32_t>(procedure.ElapsedTime()));
  WriteResultCursor(reply, cursor);
  request.FinishWriting();
}

void TCVNServerThread::HandleFreeProcedure(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  TCVNDatabaseManager* owner = nullptr;
  // As with statements, the owning database manager comes back through the second argument and
  // does the freeing.
  TCVNProcedureManager* procedure = session.FindProcedureManager(handle, &owner);
  if (procedure == nullptr) TCVNRequestReader::Invalid();
  owner->FreeProcedureManager(procedure);
  WriteEmptyReply(request);
}

// The counterpart of HandleFreeCachedStatements for procedures, again for one name within this
// session.
void TCVNServerThread::HandleFreeCachedProcedures(TCVNCommsRequest& request,
                                                  TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const std::u16string name = reader.ReadString();
  TraceRequest(request, u"Name: " + name);
  session.FreeCachedProcedureManagers(name);
  WriteEmptyReply(request);
}

}  // namespace cvn
