#pragma once
// The server's side of one client connection: TCVNServerThread is the
// connection thread the server engine manager gives the socket layer, with
// what the client told in its handshake and the handle of the client session
// tied to the connection; TCVNServerCommsManager is the frame layer of that
// connection, whose hooks go to the thread.
//
// The request loop reads one frame at a time and answers it: the handshake
// (2) or a reconnect (5) ties a client session to the connection, login (3)
// and logout (4) follow, a ping (800) is never answered; every other request
// is dispatched by its code under the session's lock to its handler, which
// reads all its fields, acts and writes the reply. Before the session has
// logged in only those five requests are served; any other code, a code
// without a handler, a handle that names nothing of the session and a body
// whose fields are malformed are answered with 1103. A failing handler is
// answered with its error (9999 for a foreign exception); only a transport
// failure or a malformed frame ends the connection. While a handler runs it
// may call back to the client (9000 to 9005) and serve the requests the
// client sends meanwhile, without taking the lock again.
//
// A frame's body, and what it inflates to, are capped by the server's
// pre-login limit until the session logs in, then by the protocol's maximum
// and the server's inflation limit.
//
// Threads: the thread alone uses its comms manager and its client details;
// other threads may read its session handle and shut its connection down
// (CloseConnection). The debugger's thread sends its callbacks while the
// connection thread waits for it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/foundation/io/cvncompress.h"
#include "engine/foundation/platform/cvnsync.h"
#include "engine/net/frames/cvncommsmgr.h"
#include "engine/net/socket/cvnserversocket.h"

namespace cvn {

class TCVNContainedCursorKeyValues;
class TCVNCursor;
class TCVNCursorRow;
class TCVNDatabaseManager;
class TCVNLocalCursor;
class TCVNMemoryStream;
class TCVNParamValues;
class TCVNProcedureManager;
class TCVNRequestReader;
class TCVNScriptManager;
class TCVNServerEngineManager;
class TCVNServerEngineManagerProcedure;
class TCVNServerThread;
class TCVNServerUserSessionManager;
class TCVNSessionManager;
class TCVNStatementManager;
class TCVNStoreManager;

// What a client tells in its handshake (the address comes from the socket).
struct TCVNServerClientDetails {
  int64_t Version = 0;  // currency: 2.31 is 23100
  int32_t Build = 0;
  std::u16string Type;
  std::u16string Address;
  std::u16string UniqueID;
  std::u16string ProcessName;
  std::u16string Name;
  std::u16string Description;
  int32_t ThreadID = 0;
  bool Encrypted = false;
};

// The frame layer of a connection thread: each hook calls the bound thread's
// hook of the same role, and does nothing while no thread is bound (the
// time-out hook then lets the connection go).
class TCVNServerCommsManager : public TCVNCommsManager {
 public:
  using TCVNCommsManager::TCVNCommsManager;

  TCVNServerThread* Thread() const noexcept { return FThread; }
  void SetThread(TCVNServerThread& thread) noexcept { FThread = &thread; }
  void ClearThread() noexcept { FThread = nullptr; }

  void DoTimeout(bool& stayConnected) override;
  void DoSendProgress(int64_t numBytes, int32_t percentDone) override;
  void DoReceiveProgress(int64_t numBytes, int32_t percentDone) override;
  void DoError(const std::u16string& msg) override;
  void DoTrace(const TCVNCommsTrace& trace) override;

 private:
  TCVNServerThread* FThread = nullptr;  // not owned
};

// The connection thread of the server engine (see the file comment).
class TCVNServerThread : public TCVNServerClientThread {
 public:
  // Not started; the socket layer starts it. The comms manager waits the
  // owner's Timeout for each frame and takes the peer's compression level.
  TCVNServerThread(TCVNServerEngineManager& owner, TCVNServerSocketWrapper* serverSocketWrapper);
  // Terminate and WaitFor when running.
  ~TCVNServerThread() override;

  TCVNServerEngineManager& EngineManager() const noexcept { return FEngineManager; }
  TCVNServerCommsManager& CommsManager() noexcept { return FCommsManager; }
  // The handle of the client session tied to the connection; 0 when none.
  int32_t SessionHandle() const noexcept { return FSessionHandle.load(); }
  void SetSessionHandle(int32_t value) noexcept { FSessionHandle = value; }
  // What the client told (the handshake handler fills it); cleared with
  // each new connection but for the address, taken from the socket.
  const TCVNServerClientDetails& Client() const noexcept { return FClient; }
  TCVNServerClientDetails& Client() noexcept { return FClient; }
  // Close the connection once the current reply is sent.
  bool CloseAfterSend() const noexcept { return FCloseAfterSend; }
  void SetCloseAfterSend(bool value) noexcept { FCloseAfterSend = value; }
  // The code of the request being handled.
  int32_t ClientRequestCode() const noexcept { return FClientRequestCode; }

  // Ends the connection: the thread itself closes its socket (errors
  // dropped) and its comms manager; any other thread shuts the socket down,
  // which the thread notices at its next callback, send or receive.
  void CloseConnection();
  // Wakes a thread waiting for the debugger, then the base's Terminate.
  void Terminate() override;

  // ---- Callbacks: sent while a request is handled, on the thread that
  // handles it (9004 and 9005 on the debugger's). Each waits for the
  // client's answer and serves the client's requests meanwhile; a lost
  // connection gives no answer.
  // 9000: Handled as the client answered (false without an answer); an
  // answer that cannot be read sets Continue false.
  bool LoginCallback(std::u16string& userName, std::u16string& password, bool& continueLogin);
  // 9001: whether the operation goes on (false without an answer).
  bool ProgressCallback(int32_t percentDone);
  // 9002 and 9003.
  void StatusCallback(const std::u16string& message);
  void LogCallback(const std::u16string& message);
  // 9004: the debugged script stopped at Line (on Error when not null);
  // the thread waiting for the debugger goes on when ReleaseWait.
  void DebugNotificationCallback(int32_t line, const std::exception* error, bool releaseWait);
  // 9005: the debugged script ended; the waiting thread goes on.
  void DebugCompletionCallback(bool stopped);
  // The progress hook of a request that asked for no progress: whether the
  // client is still connected, so that a long operation stops when it goes.
  bool CheckConnected();
  // Installs the session's progress, status and log hooks for a long
  // operation as the request asked for them (a progress without callbacks
  // only checks the connection); RemoveHooks takes them away.
  void InstallHooks(TCVNSessionManager& session, bool wantProgress, bool wantStatusMessages,
                    bool wantLogMessages);
  void RemoveHooks(TCVNSessionManager& session);
  // Waits until the debugger's thread releases the connection thread (or
  // the thread is terminated).
  void WaitForDebugger();

  // The comms manager's hooks: a time-out lets the connection go; progress
  // is not reported; a transport failure raises 1102 "The client
  // connection has been lost ('<message>')"; a trace goes to the engine's
  // trace event with the client's details.
  virtual void DoTimeout(bool& stayConnected);
  virtual void DoSendProgress(int64_t /*numBytes*/, int32_t /*percentDone*/) {}
  virtual void DoReceiveProgress(int64_t /*numBytes*/, int32_t /*percentDone*/) {}
  [[noreturn]] virtual void DoError(const std::u16string& msg);
  virtual void DoTrace(const TCVNCommsTrace& trace);

 protected:
  // The engine's connection handler when it has one (tests), else the
  // request loop; between Setup and Reset, and nothing leaves.
  void Serve() override;
  // Binds the comms manager to the thread and the connection (first
  // exchange unenciphered, bodies capped at the pre-login limit), clears
  // the session handle and the client's details, and takes the client's
  // address from the socket.
  virtual void Setup();
  // Disconnects the tied session (when it is still tied to this thread) and
  // unbinds the comms manager.
  virtual void Reset();
  // Reads, handles and answers one request frame; no answer to a ping or on
  // a connection gone. The request goes back to the pool.
  void ProcessReceive(std::unique_ptr<TCVNCommsRequest> request);
  // Handles one request (see the file comment); every failure becomes the
  // reply. InCallback: a request the client sent while the thread waits for
  // a callback's answer, served under the lock the outer request holds.
  void HandleReceive(TCVNCommsRequest& request, bool inCallback);
  // Reads frames until the client answers the callback (9998 or 9999),
  // serving the client's requests meanwhile; false when the connection is
  // gone without an answer. The answer is in the request's read stream.
  bool CallbackReceive(std::unique_ptr<TCVNCommsRequest>& request);
  void WriteInvalidRequestReply(TCVNCommsRequest& request);
  // The error's code and message text (9999 and its text for a foreign
  // one), and from clients of 1.09 on its line and column.
  void WriteErrorReply(TCVNCommsRequest& request, const std::exception& error);
  // An empty reply of code 0.
  void WriteEmptyReply(TCVNCommsRequest& request);
  // Sends the reply the handler wrote, unless there is none (a ping) or the
  // connection is gone; traces it, closes the connection when asked, and
  // ends the unenciphered first exchange. While the client's next request
  // is already there, the reply is held back to go with the next one.
  void SendReply(TCVNCommsRequest& request);
  // Traces the request with that info text when tracing is on.
  void TraceRequest(TCVNCommsRequest& request, std::u16string info);
  // Adds a line to the reply's trace text.
  void AddReplyTrace(std::u16string_view info);

  // ---- Handlers of the connection's life ----------------------------------------------------
  // False when the connection is to close after the reply.
  bool HandleConnect(TCVNCommsRequest& request);
  bool HandleReconnect(TCVNCommsRequest& request);
  void HandleLogin(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleLogout(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);

  // ---- Handlers of the session's requests (the session is locked) -----------------------------
  using THandler = void (TCVNServerThread::*)(TCVNCommsRequest& request,
                                              TCVNServerUserSessionManager& session);
  // The handler of a request code; null for a code this server does not serve.
  static THandler HandlerOf(int32_t code) noexcept;
  // Whether a request of that code is served while a callback waits.
  static bool ServedInCallback(int32_t code) noexcept;

  void HandleSetRowLocking(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleOpenDatabase(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleCloseDatabase(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleOpenStore(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleCloseStore(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleStartTransaction(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleCommit(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleRollback(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleServerName(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleServerDescription(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleServerDateTime(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleServerUTCDateTime(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleServerProcedure(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleListStoreFiles(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleBeginReadFile(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleReadFile(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleCancelReadFile(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleEndReadFile(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleBeginWriteFile(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleWriteFile(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleCancelWriteFile(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleEndWriteFile(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleCopyFile(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleRenameFile(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleDeleteFile(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);

  // Cursors (cvnservercursors.cpp).
  void HandleOpenTable(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleRefreshCursor(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleFlushCursor(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleEmptyCursor(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleFreeCursor(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleSetActiveIndex(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleFirstOrLastRow(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleNextOrPriorRow(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleSetToNumber(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleSetToBookmark(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleFindRow(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleSetRange(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleSetSequenceRange(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleCancelRange(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleCreateFilter(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleFilterOperation(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleUnlockAllRows(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleReadBlob(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleSetToRowValues(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleLocateRow(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleLockOrUnlockRow(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleInitializeRow(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleGetCurrentRow(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleInsertRow(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleUpdateOrDeleteRow(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleCancelRow(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleLoadFromStream(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleSaveToStream(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleApplyCachedUpdates(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleImportOrExport(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  // Statements (cvnserverstatements.cpp).
  void HandlePrepareStatement(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleExecuteStatement(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleFreeStatement(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleFreeCachedStatements(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandlePrepareProcedure(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleExecuteProcedure(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleFreeProcedure(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleFreeCachedProcedures(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  // Scripts and the script debugger (cvnserverscripts.cpp).
  void HandlePrepareScript(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleExecuteScript(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleFreeScript(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleDebugScript(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleGetScriptCursor(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  // Set, read and remove a breakpoint (365, 366, 367).
  void HandleScriptBreakpoint(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  // Pause, step over, step into, resume and stop (368 to 372).
  void HandleMoveScript(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleGetScriptVariableNames(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);
  void HandleGetScriptVariableData(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);

  // The session's objects by handle; 1103 when the handle names none.
  TCVNDatabaseManager& FindDatabaseManager(TCVNServerUserSessionManager& session, int32_t handle);
  TCVNStoreManager& FindStoreManager(TCVNServerUserSessionManager& session, int32_t handle);
  TCVNLocalCursor& FindCursor(TCVNServerUserSessionManager& session, int32_t handle);
  TCVNStatementManager& FindStatementManager(TCVNServerUserSessionManager& session, int32_t handle);
  TCVNProcedureManager& FindProcedureManager(TCVNServerUserSessionManager& session, int32_t handle);
  TCVNScriptManager& FindScriptManager(TCVNServerUserSessionManager& session, int32_t handle);
  // A request whose only field is a script handle: read, traced and found.
  TCVNScriptManager& ReadScript(TCVNCommsRequest& request, TCVNServerUserSessionManager& session);

  // ---- Debug runs ----------------------------------------------------------------------------
  // The session's debugger hooks send 9004 and 9005 over this connection.
  void InstallDebugHooks(TCVNSessionManager& session);
  // The three hooks of InstallHooks and the two debugger hooks.
  void RemoveAllHooks(TCVNSessionManager& session);
  // Moves the debug run (Move: debug, step, resume or stop) with the
  // connection handed to the debugger's thread, and waits until the run
  // pauses again or ends and hands the connection back. A run whose
  // connection went meanwhile is stopped and its hooks removed.
  void MoveDebugRun(TCVNServerUserSessionManager& session, TCVNScriptManager& script,
                    const std::function<void()>& move);
  // At the end of the connection: a debug run it started and left in a
  // pause is stopped, and the session's hooks into this thread removed.
  void EndDebugRunOfConnection() noexcept;

  // ---- Pieces of the cursor replies ----------------------------------------------------------
  // Where the client's cursor stands: its row's bookmark (null for a cursor
  // without an active index, whose bookmark names no row), BoF and EoF.
  struct TBookmarkPosition {
    std::unique_ptr<TCVNContainedCursorKeyValues> Values;
    bool AtBOF = false;
    bool AtEOF = false;
  };
  TBookmarkPosition ReadBookmark(TCVNRequestReader& reader, TCVNCursor& cursor);
  // The cursor onto the client's row, once in a request.
  void Synchronize(TCVNLocalCursor& cursor, TBookmarkPosition& position);
  // The rows a reply is to carry: 1103 for a negative count.
  int32_t ReadRowsToRead(TCVNRequestReader& reader);
  // A batch of up to rowsToRead rows from the current one on (backward: the
  // rows before it, ending with it), each its row number and row; then the
  // cursor forgets the client's position. lockFirst: the first row is read
  // for an edit.
  void WriteRows(TCVNMemoryStream& stream, TCVNLocalCursor& cursor, int32_t rowsToRead, bool backward,
                 bool lockFirst);
  // A client's row read into the cursor's synchronisation row, in the plain
  // form (edited false: without modified flags; BLOB contents for every
  // client but 2.07) or the edited form (modified flags and BLOB contents).
  // 1103 when it does not load or reaches past the body.
  TCVNCursorRow& ReadRequestRow(TCVNRequestReader& reader, TCVNLocalCursor& cursor, bool edited);
  // A reply of the cursor's state and a batch; a search's reply ends with
  // whether it found its row (found given).
  void WriteStateAndRows(TCVNCommsRequest& request, TCVNLocalCursor& cursor, int32_t rowsToRead,
                         bool backward, std::optional<bool> found = std::nullopt);
  // The cursor as the client's version reads it: Open Table's form, or the
  // statement form of a result cursor.
  void WriteCursorDescription(TCVNMemoryStream& stream, TCVNCursor& cursor, bool statementForm);
  // A result cursor in the statement form (with its synchronisation row
  // made), or 0 for none.
  void WriteResultCursor(TCVNMemoryStream& stream, TCVNCursor* cursor);
  // A prepared object's input parameters from the request (1103 when they
  // do not load).
  void ReadParams(TCVNRequestReader& reader, TCVNParamValues& params);

 private:
  // Sends a callback frame written by Write and waits for its answer
  // (CallbackReceive); Read reads the answer. False without an answer.
  template <typename TWrite, typename TRead>
  bool Callback(int32_t code, TWrite&& write, TRead&& read);
  // The comms manager's limits of a session that has logged in.
  void RaiseFrameLimits();

  TCVNServerEngineManager& FEngineManager;
  TCVNCompressionManager FCompressionManager;
  TCVNServerCommsManager FCommsManager;
  std::unique_ptr<TCVNServerEngineManagerProcedure> FServerProcedure;
  TCVNEvent FDebugEvent;
  // The debug run this connection steers waits in a pause (its 9004 gave
  // the connection back); set on the debugger's thread.
  std::atomic<bool> FDebugPaused{false};
  // The script whose debug run this connection started, until its result
  // is fetched or it is freed; 0 when none.
  int32_t FDebugScriptHandle = 0;
  // On the debugger's thread: it waits for the client's answer to a pause's
  // 9004, and the client moved the run on meanwhile.
  bool FInDebugPause = false;
  bool FDebugMovedInPause = false;
  std::atomic<int32_t> FSessionHandle{0};
  bool FCloseAfterSend = false;
  // Set by the logout handler: the session it freed has no lock left to release.
  bool FSessionFreed = false;
  int32_t FClientRequestCode = 0;
  // Milliseconds the request being answered took to handle (traced).
  uint32_t FHandlingTime = 0;
  std::u16string FTraceReplyInfo;
  TCVNServerClientDetails FClient;
};

}  // namespace cvn
