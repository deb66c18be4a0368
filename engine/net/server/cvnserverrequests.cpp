// The handlers of the requests through which a client works with its
// session as a whole: row-locking settings, databases, stores,
// transactions, facts about the server, server procedures and the files of
// a store. Each reads every field of its request first (a malformed one is
// 1103 and changes nothing), then finds the objects its handles name (1103
// for a handle the session never gave out), acts, and writes its reply.

#include <limits>
#include <vector>

#include "engine/catalog/config/cvnstores.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/time/cvndatetime.h"
#include "engine/local/database/cvnlocaldbmgr.h"
#include "engine/local/stores/cvnstorefolder.h"
#include "engine/net/server/cvnrequestreader.h"
#include "engine/net/server/cvnservermgr.h"

namespace cvn {

namespace {

// From this client version on, Start Transaction carries its lock time-out.
constexpr int64_t kLockTimeoutFrom = 20300;
// The lock time-out of an older client's transaction: the engine's default.
constexpr int32_t kDefaultLockTimeout = -1;

// The name of the store a manager serves, for its errors.
std::u16string StoreNameOf(TCVNStoreManager& store) {
  // The pointer form of dynamic_cast gives null for the wrong type instead of throwing, so the two
  // kinds can be tried in turn. A manager that is neither yields an empty name, and the file name
  // check then runs with that empty store name.
  if (auto* local = dynamic_cast<TCVNSessionStoreManager*>(&store)) return local->LocalStore().Store().Name();
  if (auto* mixed = dynamic_cast<TCVNMixedStoreManager*>(&store)) return mixed->Store().Name();
  return {};
}

// A file name from the client passes the store's check before the store sees it.
void CheckFileName(TCVNStoreManager& store, std::u16string_view fileName) {
  // The check's result is not looked at, so a refused name can leave here only as an exception.
  // Callers rely on this: they go straight on to the store operation on the next line.
  CheckStoreFileName(StoreNameOf(store), fileName);
}

}  // namespace

// Turns a request's function code into the member function that answers it. Codes that share a
// case label share a handler, and since a handler receives only the request and the session, one
// that must tell its codes apart cannot learn the code from its parameters' order or count. The
// caller has to test the result for null before calling through it. A new request needs its case
// here as well as its handler, or it ends in the default branch.
TCVNServerThread::THandler TCVNServerThread::HandlerOf(int32_t code) noexcept {
  switch (code) {
    case fcOpenTable:
      return &TCVNServerThread::HandleOpenTable;
    case fcRefreshCursor:
      return &TCVNServerThread::HandleRefreshCursor;
    case fcFlushCursor:
      return &TCVNServerThread::HandleFlushCursor;
    case fcEmptyCursor:
      return &TCVNServerThread::HandleEmptyCursor;
    case fcFreeCursor:
      return &TCVNServerThread::HandleFreeCursor;
    case fcSetActiveIndex:
      return &TCVNServerThread::HandleSetActiveIndex;
    case fcFirstRow:
    case fcLastRow:
      return &TCVNServerThread::HandleFirstOrLastRow;
    case fcNextRow:
    case fcPriorRow:
      return &TCVNServerThread::HandleNextOrPriorRow;
    case fcSetToSequenceNumber:
    case fcSetToRowNumber:
      return &TCVNServerThread::HandleSetToNumber;
    case fcSetToRowBookmark:
      return &TCVNServerThread::HandleSetToBookmark;
    case fcFindRowByKey:
      return &TCVNServerThread::HandleFindRow;
    case fcSetRange:
      return &TCVNServerThread::HandleSetRange;
    case fcCancelRange:
    case fcCancelSequenceRange:
      return &TCVNServerThread::HandleCancelRange;
    case fcSetSequenceRange:
      return &TCVNServerThread::HandleSetSequenceRange;
    case fcCreateFilter:
      return &TCVNServerThread::HandleCreateFilter;
    case fcDropFilter:
    case fcActivateFilter:
    case fcDeactivateFilter:
      return &TCVNServerThread::HandleFilterOperation;
    case fcUnlockAllRows:
      return &TCVNServerThread::HandleUnlockAllRows;
    case fcReadBLOB:
      return &TCVNServerThread::HandleReadBlob;
    case fcSetToRowValues:
      return &TCVNServerThread::HandleSetToRowValues;
    case fcLocateRow:
      return &TCVNServerThread::HandleLocateRow;
    case fcLockRow:
    case fcUnlockRow:
      return &TCVNServerThread::HandleLockOrUnlockRow;
    case fcInitializeRow:
      return &TCVNServerThread::HandleInitializeRow;
    case fcGetCurrentRow:
      return &TCVNServerThread::HandleGetCurrentRow;
    case fcInsertRow:
      return &TCVNServerThread::HandleInsertRow;
    case fcUpdateRow:
    case fcDeleteRow:
      return &TCVNServerThread::HandleUpdateOrDeleteRow;
    case fcCancelRow:
      return &TCVNServerThread::HandleCancelRow;
    case fcLoadFromStream:
      return &TCVNServerThread::HandleLoadFromStream;
    case fcSaveToStream:
      return &TCVNServerThread::HandleSaveToStream;
    case fcApplyCachedUpdates:
      return &TCVNServerThread::HandleApplyCachedUpdates;
    case fcImportFromFile:
    case fcExportToFile:
      return &TCVNServerThread::HandleImportOrExport;
    case fcPrepareStatement:
      return &TCVNServerThread::HandlePrepareStatement;
    case fcExecuteStatement:
      return &TCVNServerThread::HandleExecuteStatement;
    case fcFreeStatement:
      return &TCVNServerThread::HandleFreeStatement;
    case fcFreeCachedStatements:
      return &TCVNServerThread::HandleFreeCachedStatements;
    case fcPrepareProcedure:
      return &TCVNServerThread::HandlePrepareProcedure;
    case fcExecuteProcedure:
      return &TCVNServerThread::HandleExecuteProcedure;
    case fcFreeProcedure:
      return &TCVNServerThread::HandleFreeProcedure;
    case fcFreeCachedProcedures:
      return &TCVNServerThread::HandleFreeCachedProcedures;
    case fcPrepareScript:
      return &TCVNServerThread::HandlePrepareScript;
    case fcExecuteScript:
      return &TCVNServerThread::HandleExecuteScript;
    case fcFreeScript:
      return &TCVNServerThread::HandleFreeScript;
    case fcDebugScript:
      return &TCVNServerThread::HandleDebugScript;
    case fcGetScriptCursor:
      return &TCVNServerThread::HandleGetScriptCursor;
    case fcSetScriptBreakpoint:
    case fcScriptBreakpoint:
    case fcRemoveScriptBreakpoint:
      return &TCVNServerThread::HandleScriptBreakpoint;
    case fcPauseScript:
    case fcStepOverScript:
    case fcStepIntoScript:
    case fcResumeScript:
    case fcStopScript:
      return &TCVNServerThread::HandleMoveScript;
    case fcGetScriptVariableNames:
      return &TCVNServerThread::HandleGetScriptVariableNames;
    case fcGetScriptVariableData:
      return &TCVNServerThread::HandleGetScriptVariableData;
    // From here on the codes lead to the handlers defined below, in nearly the same order as they
    // appear there.
    case fcSetSessionRowLockingParameters:
      return &TCVNServerThread::HandleSetRowLocking;
    case fcOpenDatabase:
      return &TCVNServerThread::HandleOpenDatabase;
    case fcCloseDatabase:
      return &TCVNServerThread::HandleCloseDatabase;
    case fcOpenStore:
      return &TCVNServerThread::HandleOpenStore;
    case fcCloseStore:
      return &TCVNServerThread::HandleCloseStore;
    case fcStartTransaction:
      return &TCVNServerThread::HandleStartTransaction;
    case fcCommitTransaction:
      return &TCVNServerThread::HandleCommit;
    case fcRollbackTransaction:
      return &TCVNServerThread::HandleRollback;
    case fcGetServerName:
      return &TCVNServerThread::HandleServerName;
    case fcGetServerDescription:
      return &TCVNServerThread::HandleServerDescription;
    case fcGetServerDateTime:
      return &TCVNServerThread::HandleServerDateTime;
    case fcGetServerUTCDateTime:
      return &TCVNServerThread::HandleServerUTCDateTime;
    case fcListStoreFiles:
      return &TCVNServerThread::HandleListStoreFiles;
    case fcBeginReadingFileFromStore:
      return &TCVNServerThread::HandleBeginReadFile;
    case fcReadFileFromStore:
      return &TCVNServerThread::HandleReadFile;
    case fcCancelReadingFileFromStore:
      return &TCVNServerThread::HandleCancelReadFile;
    case fcEndReadingFileFromStore:
      return &TCVNServerThread::HandleEndReadFile;
    case fcBeginWritingFileToStore:
      return &TCVNServerThread::HandleBeginWriteFile;
    case fcWriteFileToStore:
      return &TCVNServerThread::HandleWriteFile;
    case fcCancelWritingFileToStore:
      return &TCVNServerThread::HandleCancelWriteFile;
    case fcEndWritingFileToStore:
      return &TCVNServerThread::HandleEndWriteFile;
    case fcCopyFileInStore:
      return &TCVNServerThread::HandleCopyFile;
    case fcRenameFileInStore:
      return &TCVNServerThread::HandleRenameFile;
    case fcDeleteFileInStore:
      return &TCVNServerThread::HandleDeleteFile;
    // A case label matches this one value, not a range that starts at it. All server procedures
    // therefore arrive under the same code, and the name inside the request tells which one is
    // meant.
    case CVN_FIRST_USER_FUNCTION_CODE:
      return &TCVNServerThread::HandleServerProcedure;
    default:
      // Null marks a code that has no handler. It is returned rather than thrown because the
      // function is noexcept.
      return nullptr;
  }
}

// Turns a handle from the client into a reference, so that the handlers need no null test of their
// own. This depends on Invalid() never returning: the line after it dereferences the pointer.
TCVNDatabaseManager& TCVNServerThread::FindDatabaseManager(TCVNServerUserSessionManager& session,
                                                           int32_t handle) {
  TCVNDatabaseManager* database = session.FindDatabaseManager(handle);
  if (database == nullptr) TCVNRequestReader::Invalid();
  return *database;
}

// The same conversion for store handles, with the same dependence on Invalid() not returning.
// Every store file handler calls it before the file name check, because that check needs the
// store's name.
TCVNStoreManager& TCVNServerThread::FindStoreManager(TCVNServerUserSessionManager& session, int32_t handle) {
  TCVNStoreManager* store = session.FindStoreManager(handle);
  if (store == nullptr) TCVNRequestReader::Invalid();
  return *store;
}

// ---- Session ---------------------------------------------------------------------------------

void TCVNServerThread::HandleSetRowLocking(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  // The order of these reads is the order of the fields in the request. Retries and wait are both
  // plain integers, so swapping the two reads would raise no error and would quietly exchange the
  // settings.
  TCVNRequestReader reader(request.ReadStream());
  const uint8_t protocol = reader.ReadByte();
  const int32_t retries = reader.ReadInteger();
  const int32_t wait = reader.ReadInteger();
  const bool detectChanges = reader.ReadBoolean();
  TraceRequest(request, {});
  // The setters start only after the last field has been read, so a request that breaks off at its
  // final boolean leaves all four settings as they were.
  session.SetRowLockProtocol(protocol);
  session.SetRowLockRetries(retries);
  session.SetRowLockWait(wait);
  session.SetDetectRowChanges(detectChanges);
  WriteEmptyReply(request);
}

void TCVNServerThread::HandleOpenDatabase(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const std::u16string name = reader.ReadString();
  const uint8_t lockType = reader.ReadByte();
  TraceRequest(request, u"Name: " + name);
  // The open comes before StartWriting, so if it throws, no reply has been begun. The other
  // handlers keep this order too wherever the work can be finished before the reply.
  TCVNDatabaseManager* database = session.OpenDatabase(name, lockType);
  AddReplyTrace(u"Handle: " + IntToStr16(database->Handle()));
  request.StartWriting(0);
  // This handle is what the client sends back in its later requests, where FindDatabaseManager
  // turns it into the manager again.
  request.WriteStream().WriteInteger(database->Handle());
  request.FinishWriting();
}

void TCVNServerThread::HandleCloseDatabase(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  // The trace comes before the lookup, so a request with an unknown handle is still passed to the
  // trace before it is refused. The other handlers that take a handle do the same.
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  // CloseDatabase wants a pointer while the lookup gives a reference, hence the address. The
  // pointer cannot be null, because an unknown handle has already ended the request.
  TCVNDatabaseManager* database = &FindDatabaseManager(session, handle);
  // What the database still holds open as it closes.
  if (FEngineManager.Tracing())
    if (auto* local = dynamic_cast<TCVNLocalDatabaseManager*>(database))
      AddReplyTrace(u"Additional Trace Data: " + local->GetTraceData());
  // The close must stay below the trace block, which asks the manager what it still holds. Nothing
  // may use the pointer after this call. A manager that is not a local one is closed without the
  // additional trace text.
  session.CloseDatabase(database);
  WriteEmptyReply(request);
}

void TCVNServerThread::HandleOpenStore(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const std::u16string name = reader.ReadString();
  const uint8_t lockType = reader.ReadByte();
  TraceRequest(request, u"Name: " + name);
  // As with a database, the store is opened before the reply is begun, and its handle is the key
  // that the file requests below pass to FindStoreManager.
  TCVNStoreManager* store = session.OpenStore(name, lockType, false);
  AddReplyTrace(u"Handle: " + IntToStr16(store->Handle()));
  request.StartWriting(0);
  request.WriteStream().WriteInteger(store->Handle());
  request.FinishWriting();
}

void TCVNServerThread::HandleCloseStore(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  TCVNStoreManager* store = &FindStoreManager(session, handle);
  // The pointer is used for nothing after this call, and the reply carries no data from the store,
  // so nothing depends on the manager outliving its close.
  session.CloseStore(store);
  WriteEmptyReply(request);
}

// ---- Transactions ------------------------------------------------------------------------------

void TCVNServerThread::HandleStartTransaction(TCVNCommsRequest& request,
                                              TCVNServerUserSessionManager& session) {
  // The fields are the database handle, the number of tables, the table names and, for newer
  // clients, the lock time-out. The time-out stands last, so an older client's request is simply
  // the same layout ending sooner.
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  // Every name takes at least its length prefix.
  const int32_t count = reader.ReadCount(4);
  std::vector<std::u16string> tableNames;
  // This relies on ReadCount having refused a count that is negative or too large for the rest of
  // the body. A count of -1 would turn into an enormous size_t here, and the reserve would fail
  // with an exception that is not a request error.
  tableNames.reserve(size_t(count));
  // A count of zero leaves the list empty, and it is handed on like that. What a transaction
  // without table names covers is decided by StartTransaction, not here.
  for (int32_t index = 0; index < count; ++index) tableNames.push_back(reader.ReadString());
  // The version decides whether the field is read at all. A client at 20299 gets -1 and nothing
  // more is taken from the stream, while one at 20300 must have sent the value. Reading it for the
  // older client would run past the end of its request and refuse a valid one.
  const int32_t lockTimeout =
      FClient.Version >= kLockTimeoutFrom ? reader.ReadInteger() : kDefaultLockTimeout;
  // Only this handler tests for tracing before it builds its text, since joining the names costs
  // more the more tables there are. Each name goes on its own line below the label, so tables A
  // and B give "Tables: " followed by two lines, and an empty list gives the label alone.
  if (FEngineManager.Tracing()) {
    std::u16string tables;
    for (const std::u16string& name : tableNames) tables += u"\r\n" + name;
    TraceRequest(request, u"Handle: " + IntToStr16(handle) + u"\r\nTimeout: " + IntToStr16(lockTimeout) +
                              u"\r\nTables: " + tables);
  }
  FindDatabaseManager(session, handle).StartTransaction(tableNames, lockTimeout);
  WriteEmptyReply(request);
}

void TCVNServerThread::HandleCommit(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  // The client's flush and keep-locks wishes follow the handle; a request
  // that ends after it commits to disk and lets the locks go.
  bool flush = true;
  // The two defaults stand for the short form of the request: a handle alone leads to Commit(true,
  // false).
  bool keepLocks = false;
  // The end of the request is tested once for both flags, so they come together or not at all. A
  // handle followed by false and true gives Commit(false, true), while a handle followed by a
  // single flag fails at the second read as a malformed request.
  if (!reader.AtEnd()) {
    flush = reader.ReadBoolean();
    keepLocks = reader.ReadBoolean();
  }
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  FindDatabaseManager(session, handle).Commit(flush, keepLocks);
  WriteEmptyReply(request);
}

void TCVNServerThread::HandleRollback(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  // Unlike a commit, a rollback has no optional flags: the handle is the whole request, and
  // anything after it is not read.
  FindDatabaseManager(session, handle).Rollback();
  WriteEmptyReply(request);
}

// ---- The server --------------------------------------------------------------------------------

void TCVNServerThread::HandleServerName(TCVNCommsRequest& request, TCVNServerUserSessionManager&) {
  // The four requests about the server carry no fields, so there is no reader and nothing in the
  // body is looked at. They do not depend on the session either, which is why that parameter has
  // no name.
  TraceRequest(request, {});
  request.StartWriting(0);
  request.WriteStream().WriteString(FEngineManager.Name());
  request.FinishWriting();
}

void TCVNServerThread::HandleServerDescription(TCVNCommsRequest& request, TCVNServerUserSessionManager&) {
  TraceRequest(request, {});
  request.StartWriting(0);
  request.WriteStream().WriteString(FEngineManager.Description());
  request.FinishWriting();
}

void TCVNServerThread::HandleServerDateTime(TCVNCommsRequest& request, TCVNServerUserSessionManager&) {
  TraceRequest(request, {});
  request.StartWriting(0);
  // The false asks the clock for the server's local time, where the UTC handler passes true. The
  // reply is a VCL date-time, a double that counts days from 30 December 1899 with the time of day
  // as the fraction: 2.25 is 1 January 1900 at 06:00.
  request.WriteStream().WriteDouble(TimeStampToVCLDateTime(FEngineManager.ServerClock().Now(false)));
  request.FinishWriting();
}

void TCVNServerThread::HandleServerUTCDateTime(TCVNCommsRequest& request, TCVNServerUserSessionManager&) {
  TraceRequest(request, {});
  request.StartWriting(0);
  // The double carries no mark of its time zone, so the client can tell this value from the local
  // one only by the request it sent.
  request.WriteStream().WriteDouble(TimeStampToVCLDateTime(FEngineManager.ServerClock().Now(true)));
  request.FinishWriting();
}

void TCVNServerThread::HandleServerProcedure(TCVNCommsRequest& request,
                                             TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const std::u16string name = reader.ReadString();
  // The thread keeps one procedure object and uses it for each call, so it must exist before the
  // first such request. Initialize has to come before the parameters are loaded, because it sets
  // up the object with this call's name and the session's character set.
  TCVNServerEngineManagerProcedure& procedure = *FServerProcedure;
  procedure.Initialize(name, this, session.CharacterSet());
  try {
    // The parameters are loaded from the same stream, starting where the reader stopped after the
    // name. Nothing else may read from the stream between the two.
    procedure.ParamValues().Load(reader.Stream());
  } catch (const ECVNException&) {
    // Parameters that do not load are a malformed request.
    procedure.ParamValues().RemoveAll();
    // This replaces whatever error the load raised, so the client sees an ordinary malformed
    // request. The list is emptied first because the object outlives this request, and a
    // half-loaded list would otherwise stay in it.
    TCVNRequestReader::Invalid();
  }
  TraceRequest(request, u"Name: " + name);
  // The event works on the parameter list in place: it finds the input there and leaves its output
  // there for SaveOutputParams. It runs before the reply is begun, so a procedure that throws
  // leaves no partial reply.
  FEngineManager.DoServerProcedureEvent(procedure);
  request.StartWriting(0);
  procedure.ParamValues().SaveOutputParams(request.WriteStream());
  request.FinishWriting();
}

// ---- Store files -------------------------------------------------------------------------------

void TCVNServerThread::HandleListStoreFiles(TCVNCommsRequest& request,
                                            TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  const std::u16string mask = reader.ReadString();
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  TCVNStoreManager& store = FindStoreManager(session, handle);
  // The file list is kept by the store manager, so it has to be refreshed with this request's mask
  // before it is saved. Without the refresh, the reply would carry whatever the list held before.
  store.RefreshFiles(mask);
  request.StartWriting(0);
  store.FilesList().Save(request.WriteStream());
  request.FinishWriting();
}

void TCVNServerThread::HandleBeginReadFile(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  const std::u16string fileName = reader.ReadString();
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  TCVNStoreManager& store = FindStoreManager(session, handle);
  CheckFileName(store, fileName);
  // This opens a sequence that the store manager keeps in mind. The read requests that follow
  // carry only the store's handle and no file name, until an end or a cancel request closes the
  // sequence.
  const int64_t size = store.BeginReadFile(fileName);
  request.StartWriting(0);
  // The size goes out as a 64-bit number although each piece is asked for with a 32-bit count, so
  // a file of more than 2 GB is reported in full and fetched in several pieces.
  request.WriteStream().WriteLargeInt(size);
  request.FinishWriting();
}

void TCVNServerThread::HandleReadFile(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  // Zero is a valid count. It passes the limits below and is answered with a count of 0 and no
  // bytes, without a call to the store.
  const int32_t bytesToRead = reader.ReadInteger();
  // A reply holds the count and the bytes in one frame.
  if (bytesToRead < 0 || bytesToRead > CVNMaxFrameBodySize - 4) TCVNRequestReader::Invalid();
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  TCVNStoreManager& store = FindStoreManager(session, handle);
  request.StartWriting(0);
  TCVNCommsMemoryStream& reply = request.WriteStream();
  // The count has to precede the bytes but is known only after they are read, so its place is
  // remembered and filled with 0 for now. If 100 bytes are asked for and 30 are left, the 30 land
  // right after this placeholder, which is then overwritten with 30.
  const int64_t countAt = reply.Position();
  reply.WriteInteger(0);
  // The bytes come in as they are read, so a count past the file's end
  // takes no memory it does not fill; none asked reads none.
  const int32_t bytesRead = bytesToRead == 0 ? 0 : store.ReadFile(reply, bytesToRead);
  // The end is noted before going back to the count. It is correct only if ReadFile leaves the
  // position just after the last byte it wrote.
  const int64_t end = reply.Position();
  reply.SetPosition(countAt);
  reply.WriteInteger(bytesRead);
  // Writing the count left the position just behind it, in front of the bytes. Going back to the
  // end restores the state in which other replies are finished.
  reply.SetPosition(end);
  // Cuts off anything the stream may hold beyond the last byte read, so that the body is exactly
  // the count and the bytes it announces.
  reply.SetSize(end);
  request.FinishWriting();
}

void TCVNServerThread::HandleCancelReadFile(TCVNCommsRequest& request,
                                            TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  FindStoreManager(session, handle).CancelReadFile();
  WriteEmptyReply(request);
}

void TCVNServerThread::HandleEndReadFile(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  FindStoreManager(session, handle).EndReadFile();
  WriteEmptyReply(request);
}

void TCVNServerThread::HandleBeginWriteFile(TCVNCommsRequest& request,
                                            TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  const std::u16string fileName = reader.ReadString();
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  TCVNStoreManager& store = FindStoreManager(session, handle);
  CheckFileName(store, fileName);
  // The store manager remembers the file being written, just as it does for reading, so the pieces
  // that follow name only the store. The client needs no value back, hence the empty reply.
  store.BeginWriteFile(fileName);
  WriteEmptyReply(request);
}

void TCVNServerThread::HandleWriteFile(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  // The count names the bytes that follow it in this body.
  const int32_t bytesToWrite = reader.ReadCount(1);
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  TCVNStoreManager& store = FindStoreManager(session, handle);
  // The store takes the bytes directly from the request's stream, which stands just behind the
  // count, so nothing may be read in between. A count of zero is answered with 0 and does not
  // reach the store.
  const int32_t written = bytesToWrite == 0 ? 0 : store.WriteFile(reader.Stream(), bytesToWrite);
  request.StartWriting(0);
  // The reply gives the number the store reports, not the number the client announced, so the
  // client can compare the two.
  request.WriteStream().WriteInteger(written);
  request.FinishWriting();
}

void TCVNServerThread::HandleCancelWriteFile(TCVNCommsRequest& request,
                                             TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  FindStoreManager(session, handle).CancelWriteFile();
  WriteEmptyReply(request);
}

void TCVNServerThread::HandleEndWriteFile(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  // No piece is marked as the last one, so the server learns that the file is complete only from
  // this request. A client that gives up sends the cancel request instead.
  FindStoreManager(session, handle).EndWriteFile();
  WriteEmptyReply(request);
}

void TCVNServerThread::HandleCopyFile(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  const std::u16string fileName = reader.ReadString();
  const std::u16string newFileName = reader.ReadString();
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  TCVNStoreManager& store = FindStoreManager(session, handle);
  // Both names are checked before the store is touched, so a bad new name stops the copy before it
  // begins. Only one handle is read, so source and target are in the same store.
  CheckFileName(store, fileName);
  CheckFileName(store, newFileName);
  store.CopyFile(fileName, newFileName);
  WriteEmptyReply(request);
}

void TCVNServerThread::HandleRenameFile(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  const std::u16string fileName = reader.ReadString();
  // The old name comes first and the new one second. Both are strings, so a swap would pass the
  // reader unnoticed and rename in the wrong direction.
  const std::u16string newFileName = reader.ReadString();
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  TCVNStoreManager& store = FindStoreManager(session, handle);
  CheckFileName(store, fileName);
  CheckFileName(store, newFileName);
  store.RenameFile(fileName, newFileName);
  WriteEmptyReply(request);
}

void TCVNServerThread::HandleDeleteFile(TCVNCommsRequest& request, TCVNServerUserSessionManager& session) {
  TCVNRequestReader reader(request.ReadStream());
  const int32_t handle = reader.ReadInteger();
  const std::u16string fileName = reader.ReadString();
  TraceRequest(request, u"Handle: " + IntToStr16(handle));
  TCVNStoreManager& store = FindStoreManager(session, handle);
  // The check must stay between the lookup and the delete: it needs the store's name from the
  // first, and the second acts on the name as it was sent.
  CheckFileName(store, fileName);
  store.DeleteFile(fileName);
  WriteEmptyReply(request);
}

}  // namespace cvn
