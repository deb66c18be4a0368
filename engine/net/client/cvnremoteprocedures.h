#pragma once
// The client-side proxies of a stored procedure call and of a script
// prepared on a server, and the script's step debugger. Each holds the
// handle the server gave its object; every operation is one request through
// the session of its database proxy. Freeing a proxy frees its object on
// the server (failures of that request are dropped).
//
// A run's result cursor belongs to the run, as it does locally: the next run
// of the same proxy, and the proxy's end, free it (on the server too) unless
// its client freed it first.
//
// The debugger: Debug returns when the run first pauses or ends, and each
// step, resume or stop when it has paused again or ended; meanwhile the
// server's notices reach the session's OnDebugNotification and
// OnDebugCompletion, from inside which the debugger requests may be sent.
// Only the requests that read (variables, breakpoints, the result, a pause)
// are sent again after a lost connection; a run, a step, a resume or a stop
// is not, because its first copy may have moved the script.
//
// Used by their session's thread (and its debugger events, which run on it).

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/io/cvnstream.h"

namespace cvn {

class TCVNRemoteDatabaseManager;
class TCVNRemoteRequest;

// What the procedure and script proxies share: the handle, the result
// cursor of the last run and how an execution's reply is read.
class TCVNRemoteRunResult {
 public:
  TCVNRemoteRunResult(TCVNRemoteDatabaseManager& databaseManager, int32_t serverHandle)
      : FDatabaseManager(databaseManager), FServerHandle(serverHandle) {}

  TCVNRemoteDatabaseManager& DatabaseManager() const noexcept { return FDatabaseManager; }
  int32_t ServerHandle() const noexcept { return FServerHandle; }
  uint32_t ElapsedTime() const noexcept { return FElapsedTime; }
  // The last run's result cursor while its database still holds it.
  TCVNCursor* ResultCursor() const noexcept;
  // Frees the last run's result cursor (and the server's) when its client
  // has not; before a new run and at the proxy's end.
  void FreeResultCursor() noexcept;
  // Reads an execution's reply: the output parameters into params, the
  // elapsed time when withElapsedTime, then the result cursor (none for a
  // handle of 0), which becomes the run's.
  TCVNCursor* ReadRunReply(TCVNMemoryStream& reply, TCVNParamValues& params, bool withElapsedTime);
  // Sends the free request of the server's object; failures are dropped.
  void FreeOnServer(int32_t code) noexcept;

 private:
  TCVNRemoteDatabaseManager& FDatabaseManager;
  int32_t FServerHandle;
  uint32_t FElapsedTime = 0;
  TCVNCursor* FResultCursor = nullptr;
  int32_t FResultHandle = 0;        // its handle in the database's cursor table
  int32_t FResultServerHandle = 0;  // and on the server
};

class TCVNRemoteProcedureManager : public TCVNProcedureManager {
 public:
  // Borrows the database proxy, whose table owns the proxy.
  TCVNRemoteProcedureManager(TCVNRemoteDatabaseManager& databaseManager, int32_t serverHandle);
  // Frees the last result, then the procedure on the server.
  ~TCVNRemoteProcedureManager() override;

  int32_t ServerHandle() const noexcept { return FRun.ServerHandle(); }

  std::unique_ptr<TCVNParamValues> CreateParamValues() override;
  uint32_t GetElapsedTime() const override { return FRun.ElapsedTime(); }
  // Never sent twice: a call may change data.
  TCVNCursor* Execute() override;

 private:
  TCVNRemoteRunResult FRun;
};

class TCVNRemoteScriptManager : public TCVNScriptManager {
 public:
  // Borrows the database proxy, whose table owns the proxy.
  TCVNRemoteScriptManager(TCVNRemoteDatabaseManager& databaseManager, int32_t serverHandle);
  // Frees the last result, then the script on the server (which stops a
  // debug run still going); ends the progress a debug run began.
  ~TCVNRemoteScriptManager() override;

  int32_t ServerHandle() const noexcept { return FRun.ServerHandle(); }

  std::unique_ptr<TCVNParamValues> CreateParamValues() override;
  uint32_t GetElapsedTime() const override { return FRun.ElapsedTime(); }
  // Never sent twice: a script may change data.
  TCVNCursor* Execute() override;

  bool SetBreakpoint(int32_t lineNumber) override;
  bool BreakpointSet(int32_t lineNumber) override;
  bool RemoveBreakpoint(int32_t lineNumber) override;
  // Starts the run under the server's debugger; returns at its first pause
  // or its end. With WantProgress the session's progress runs until
  // GetDebugCursor (or until a failure of this request).
  void Debug() override;
  // The result of the run that ended: output parameters, elapsed time and
  // cursor. Once a run's cursor came (from this or from Execute), it answers
  // that cursor without a request while its client has not freed it.
  TCVNCursor* GetDebugCursor() override;
  void Pause() override;
  void StepOver() override;
  void StepInto() override;
  void Resume() override;
  void Stop() override;
  // Replaces the list's entries by the script's variable names.
  void GetVariableNames(TCVNStringsList& variableNames) override;
  TCVNVariableData GetVariableData(std::u16string_view variableName) override;

 private:
  bool SendBreakpoint(int32_t code, int32_t lineNumber);
  // A request that moves the run and returns when it paused again or ended.
  void SendMove(int32_t code);
  void EndDebugProgress() noexcept;

  TCVNRemoteRunResult FRun;
  // The progress a debug run began, ended by GetDebugCursor.
  bool FDebugProgress = false;
  // The last run's result has come (from Execute or GetDebugCursor).
  bool FResultRead = false;
};

}  // namespace cvn
