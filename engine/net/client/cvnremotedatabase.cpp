/*
 * Turns the operations of an opened database and its prepared statements into requests to the
 * server, and builds the local proxies from the replies. Opening and preparing read a server
 * handle, create a proxy around it and enter it in two look-up tables, the database's own and the
 * session's. Execution saves the parameters into the request, reads the results back in a fixed
 * order and may end in a cursor, built by the same reader that serves opened tables. Freeing
 * reverses this: both tables forget a proxy before it is deleted, or the session would keep a
 * dangling pointer.
 */
#include "engine/net/client/cvnremotedatabase.h"

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/value/cvnparam.h"
#include "engine/net/client/cvnremotecursor.h"
#include "engine/net/client/cvnremoteprocedures.h"
#include "engine/net/client/cvnremotesession.h"

namespace cvn {

namespace {

// From these server versions on, a transaction's start carries its lock
// time-out, an execution's reply its output parameters and its result flag.
constexpr int64_t kLockTimeoutFrom = 20300;
constexpr int64_t kOutputParamsFrom = 10600;
// Below this version the result flag is reported as false.
constexpr int64_t kStmtResultFrom = 20800;

}  // namespace

// ---- Database proxy ---------------------------------------------------------------------------

TCVNRemoteDatabaseManager::TCVNRemoteDatabaseManager(TCVNRemoteSessionManager& sessionManager,
                                                     int32_t serverHandle)
    : FSessionManager(sessionManager), FServerHandle(serverHandle) {}

// An exception must not leave a destructor, so failures while closing are swallowed.
TCVNRemoteDatabaseManager::~TCVNRemoteDatabaseManager() {
  try {
    Close(true);
  } catch (...) {
  }
}

void TCVNRemoteDatabaseManager::Close(bool forceClose) {
  // The session's look-up tables forget the proxies before they go.
  auto forget = [](TCVNHandleObjects& own, TCVNHandleObjects& session) {
    // The walk starts from handle 0 and a null object and changes the session's table alone, so
    // the table being walked stays intact.
    int32_t handle = 0;
    TCVNHandleObject* object = nullptr;
    while (own.NextObject(handle, object)) session.ClearObject(object);
  };
  forget(ScriptManagers(), FSessionManager.ScriptManagers());
  forget(ProcedureManagers(), FSessionManager.ProcedureManagers());
  forget(StatementManagers(), FSessionManager.StatementManagers());
  forget(Cursors(), FSessionManager.Cursors());
  // Has to come last: the base class frees the proxies, and the loops above still need them alive.
  TCVNDatabaseManager::Close(forceClose);
}

// Reads one of two reply forms. After an execution the reply names the cursor and gives both
// flags; after opening a table the name and the exclusive flag come from the caller, since the
// reply lacks them.
TCVNRemoteCursor* TCVNRemoteDatabaseManager::ReadCursor(TCVNMemoryStream& reply, bool statementForm,
                                                        std::u16string_view tableName, bool openExclusive) {
  const int32_t handle = reply.ReadInteger();
  // Handle 0 ends the reply's cursor part, so nothing more may be read. In the table form the
  // handle is not tested.
  if (statementForm && handle == 0) return nullptr;
  std::u16string name(tableName);
  bool readOnly = false;
  bool exclusive = openExclusive;
  if (statementForm) {
    name = reply.ReadString();
    readOnly = reply.ReadBoolean();
    exclusive = reply.ReadBoolean();
  } else if (FSessionManager.ServerEngineVersion() >= 10600) {
    // Sent from 1.06 on; for an older server the cursor counts as writable.
    readOnly = reply.ReadBoolean();
  }
  auto cursor = std::make_unique<TCVNRemoteCursor>(*this, exclusive, readOnly, name, handle);
  // Filled before the cursor enters a table, so a malformed description frees the proxy without
  // leaving an entry behind.
  cursor->ReadDescription(reply, statementForm);
  Cursors().AddObject(cursor.get(), false);
  FSessionManager.Cursors().SetObject(cursor.get());
  return cursor.release();
}

// Takes the cursor out of both tables and then deletes it; null is accepted and ignored.
void TCVNRemoteDatabaseManager::FreeCursor(TCVNCursor* cursor) noexcept {
  if (cursor == nullptr) return;
  FSessionManager.Cursors().ClearObject(cursor);
  Cursors().RemoveObject(cursor, false);
  delete cursor;
}

TCVNCursor* TCVNRemoteDatabaseManager::OpenTable(std::u16string_view schemaName,
                                                 std::u16string_view tableName, bool openReadOnly,
                                                 bool openExclusive) {
  // Marked as repeatable, unlike the requests that change data.
  TCVNRemoteRequest request(FSessionManager, fcOpenTable, rkIdempotent);
  request.Body().WriteInteger(FServerHandle);
  request.Body().WriteString(schemaName);
  request.Body().WriteString(tableName);
  request.Body().WriteBoolean(openReadOnly);
  request.Body().WriteBoolean(openExclusive);
  TCVNMemoryStream& reply = request.Send(tableName);
  // The requested exclusive flag is passed on because this reply form does not return it.
  return ReadCursor(reply, false, tableName, openExclusive);
}

TCVNStatementManager* TCVNRemoteDatabaseManager::PrepareStatement(std::u16string_view statementToPrepare) {
  // Declared outside the block on purpose. If loading the parameters fails, the request is
  // destroyed first and the statement after it, so the free request in its destructor does not
  // start while this one is open.
  std::unique_ptr<TCVNRemoteStatementManager> statement;
  {
    TCVNRemoteRequest request(FSessionManager, fcPrepareStatement, rkIdempotent);
    request.Body().WriteInteger(FServerHandle);
    request.Body().WriteString(statementToPrepare);
    TCVNMemoryStream& reply = request.Send(statementToPrepare);
    // The handle comes first in the reply, and the proxy takes it at once, so from here on a
    // failure also frees the server's statement.
    statement = std::make_unique<TCVNRemoteStatementManager>(*this, reply.ReadInteger());
    statement->ParamValues().Load(reply);
  }
  StatementManagers().AddObject(statement.get(), false);
  FSessionManager.StatementManagers().SetObject(statement.get());
  return statement.release();
}

TCVNProcedureManager* TCVNRemoteDatabaseManager::PrepareProcedure(std::u16string_view procedureToPrepare) {
  // Same shape as PrepareStatement: the request ends inside the block, and the proxy enters the
  // tables after its parameters have loaded.
  std::unique_ptr<TCVNRemoteProcedureManager> procedure;
  {
    TCVNRemoteRequest request(FSessionManager, fcPrepareProcedure, rkIdempotent);
    request.Body().WriteInteger(FServerHandle);
    request.Body().WriteString(procedureToPrepare);
    TCVNMemoryStream& reply = request.Send(procedureToPrepare);
    procedure = std::make_unique<TCVNRemoteProcedureManager>(*this, reply.ReadInteger());
    procedure->ParamValues().Load(reply);
  }
  ProcedureManagers().AddObject(procedure.get(), false);
  FSessionManager.ProcedureManagers().SetObject(procedure.get());
  return procedure.release();
}

TCVNScriptManager* TCVNRemoteDatabaseManager::PrepareScript(std::u16string_view scriptToPrepare) {
  // As for a statement, the proxy is owned here until both tables know it; then ownership passes
  // to the caller, who gives it back through FreeScriptManager.
  std::unique_ptr<TCVNRemoteScriptManager> script;
  {
    TCVNRemoteRequest request(FSessionManager, fcPrepareScript, rkIdempotent);
    request.Body().WriteInteger(FServerHandle);
    request.Body().WriteString(scriptToPrepare);
    TCVNMemoryStream& reply = request.Send(scriptToPrepare);
    script = std::make_unique<TCVNRemoteScriptManager>(*this, reply.ReadInteger());
    script->ParamValues().Load(reply);
  }
  ScriptManagers().AddObject(script.get(), false);
  FSessionManager.ScriptManagers().SetObject(script.get());
  return script.release();
}

void TCVNRemoteDatabaseManager::FreeStatementManager(TCVNStatementManager*& statementManager) {
  if (statementManager == nullptr) return;
  TCVNStatementManager* statement = statementManager;
  // The caller's pointer is cleared before the delete, so it cannot be used or freed twice.
  statementManager = nullptr;
  FSessionManager.StatementManagers().ClearObject(statement);
  StatementManagers().RemoveObject(statement, false);
  // The destructor posts the request that frees the server's statement.
  delete statement;
}

void TCVNRemoteDatabaseManager::FreeProcedureManager(TCVNProcedureManager*& procedureManager) {
  if (procedureManager == nullptr) return;
  TCVNProcedureManager* procedure = procedureManager;
  procedureManager = nullptr;
  // Both tables forget the procedure while the pointer is still valid.
  FSessionManager.ProcedureManagers().ClearObject(procedure);
  ProcedureManagers().RemoveObject(procedure, false);
  delete procedure;
}

void TCVNRemoteDatabaseManager::FreeScriptManager(TCVNScriptManager*& scriptManager) {
  if (scriptManager == nullptr) return;
  TCVNScriptManager* script = scriptManager;
  scriptManager = nullptr;
  // The same order as for statements and procedures: session table, own table, delete.
  FSessionManager.ScriptManagers().ClearObject(script);
  ScriptManagers().RemoveObject(script, false);
  delete script;
}

void TCVNRemoteDatabaseManager::StartTransaction(const std::vector<std::u16string>& tableNames,
                                                 int32_t lockTimeout) {
  // Not to be repeated: a second start would meet the transaction the first one opened.
  TCVNRemoteRequest request(FSessionManager, fcStartTransaction, rkChangesData);
  request.Body().WriteInteger(FServerHandle);
  // The count tells the server how many names follow; an empty list is sent as 0.
  request.Body().WriteInteger(static_cast<int32_t>(tableNames.size()));
  for (const std::u16string& name : tableNames) request.Body().WriteString(name);
  // An older server does not read this field, so the caller's time-out has no effect there.
  if (FSessionManager.ServerEngineVersion() >= kLockTimeoutFrom) request.Body().WriteInteger(lockTimeout);
  request.Send();
}

void TCVNRemoteDatabaseManager::Commit(bool flush, bool keepLocks) {
  // Not repeatable: if the reply is lost, the commit may already have taken place.
  TCVNRemoteRequest request(FSessionManager, fcCommitTransaction, rkChangesData);
  request.Body().WriteInteger(FServerHandle);
  request.Body().WriteBoolean(flush);
  request.Body().WriteBoolean(keepLocks);
  request.Send();
}

void TCVNRemoteDatabaseManager::Rollback() {
  TCVNRemoteRequest request(FSessionManager, fcRollbackTransaction, rkChangesData);
  request.Body().WriteInteger(FServerHandle);
  request.Send();
}

// ---- Statement proxy --------------------------------------------------------------------------

TCVNRemoteStatementManager::TCVNRemoteStatementManager(TCVNRemoteDatabaseManager& databaseManager,
                                                       int32_t serverHandle)
    : FDatabaseManager(databaseManager), FServerHandle(serverHandle) {}

TCVNRemoteStatementManager::~TCVNRemoteStatementManager() {
  try {
    // Nobody waits for the answer: it is read on the next round trip.
    TCVNRemoteRequest request(FDatabaseManager.SessionManager(), fcFreeStatement, rkIdempotent);
    request.Body().WriteInteger(FServerHandle);
    // Post instead of Send, so that freeing many statements costs no round trip each.
    request.Post();
  } catch (...) {
  }
}

std::unique_ptr<TCVNParamValues> TCVNRemoteStatementManager::CreateParamValues() {
  return std::make_unique<TCVNParamValues>(FDatabaseManager.SessionManager().CharacterSet());
}

TCVNCursor* TCVNRemoteStatementManager::Execute() {
  TCVNRemoteSessionManager& session = FDatabaseManager.SessionManager();
  if (WantProgress()) session.StartProgress();
  // Kept in a copy so that the end matches the start, even if the setting changes during the
  // execution.
  const bool wantProgress = WantProgress();
  // Runs on return and on an exception alike. It is declared before the request and so destroyed
  // after it: progress ends once the request is gone.
  const TCVNFinally endProgress([&session, wantProgress] {
    if (wantProgress) session.EndProgress();
  });
  TCVNRemoteRequest request(session, fcExecuteStatement, rkChangesData);
  TCVNMemoryStream& body = request.Body();
  body.WriteInteger(FServerHandle);
  body.WriteBoolean(WantLiveResult());
  body.WriteBoolean(WantConstrained());
  body.WriteBoolean(WantExecutionPlan());
  body.WriteInteger(0);  // read past by the server
  body.WriteBoolean(WantProgress());
  body.WriteBoolean(WantStatusMessages());
  body.WriteBoolean(WantLogMessages());
  // The parameters come after the fixed fields, with the values they have at this moment.
  ParamValues().Save(body);
  TCVNMemoryStream& reply = request.Send();
  const int64_t version = session.ServerEngineVersion();
  // These stand at the front of the reply, so for a server before 1.06 reading starts with the
  // live flag.
  if (version >= kOutputParamsFrom) ParamValues().LoadOutputParams(reply);
  FLiveResult = reply.ReadBoolean();
  FExecutionPlan = reply.ReadString();
  FAffectedRowCount = reply.ReadInteger();
  // Sent as a signed integer but meant as unsigned: a received -1 becomes 4294967295.
  FElapsedTime = static_cast<uint32_t>(reply.ReadInteger());
  FStmtResult = version >= kStmtResultFrom ? reply.ReadBoolean() : false;
  // Name and flags come from the reply in this form, so the empty name and false are placeholders.
  // The fields above are already set, so they are available for a statement without a result too.
  TCVNRemoteCursor* cursor = FDatabaseManager.ReadCursor(reply, true, {}, false);
  // An insensitive result's rows change only through its cursor.
  if (cursor != nullptr) cursor->SetRowsFixed(!FLiveResult);
  // Null means the statement gave no rows; otherwise the cursor is already in both tables and is
  // freed through FreeCursor.
  return cursor;
}

}  // namespace cvn
