#pragma once
// The client-side proxies of a database a remote session opened on its
// server, and of the statements prepared there. Each holds the handle the
// server gave its object and sends every operation as one request through
// the session; freeing a proxy frees its object on the server (failures of
// that request are dropped, so a proxy always goes, also when the
// connection is gone). Used by their session's thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/io/cvnstream.h"

namespace cvn {

class TCVNRemoteSessionManager;
class TCVNRemoteCursor;

class TCVNRemoteDatabaseManager : public TCVNDatabaseManager {
 public:
  // Borrows the session, which owns the proxy.
  TCVNRemoteDatabaseManager(TCVNRemoteSessionManager& sessionManager, int32_t serverHandle);
  // Frees what is left (scripts, procedures, statements, then cursors), each
  // on the server too.
  ~TCVNRemoteDatabaseManager() override;

  TCVNRemoteSessionManager& SessionManager() const noexcept { return FSessionManager; }
  int32_t ServerHandle() const noexcept { return FServerHandle; }

  // Frees the proxies of the tables, each on the server, and leaves the
  // session's look-up tables.
  void Close(bool forceClose) override;
  TCVNCursor* OpenTable(std::u16string_view schemaName, std::u16string_view tableName, bool openReadOnly,
                        bool openExclusive) override;
  TCVNStatementManager* PrepareStatement(std::u16string_view statementToPrepare) override;
  TCVNProcedureManager* PrepareProcedure(std::u16string_view procedureToPrepare) override;
  TCVNScriptManager* PrepareScript(std::u16string_view scriptToPrepare) override;
  void FreeStatementManager(TCVNStatementManager*& statementManager) override;
  void FreeProcedureManager(TCVNProcedureManager*& procedureManager) override;
  void FreeScriptManager(TCVNScriptManager*& scriptManager) override;
  void StartTransaction(const std::vector<std::u16string>& tableNames, int32_t lockTimeout) override;
  void Commit(bool flush, bool keepLocks) override;
  void Rollback() override;

  // Makes a cursor proxy from the description a reply carries (see the
  // cursor); statementForm: the form after an execution, whose handle 0
  // means no result. The cursor enters both cursor tables.
  TCVNRemoteCursor* ReadCursor(TCVNMemoryStream& reply, bool statementForm, std::u16string_view tableName,
                               bool openExclusive);
  // Frees a cursor proxy of this database (and the server's cursor).
  void FreeCursor(TCVNCursor* cursor) noexcept;

 private:
  TCVNRemoteSessionManager& FSessionManager;
  int32_t FServerHandle;
};

class TCVNRemoteStatementManager : public TCVNStatementManager {
 public:
  TCVNRemoteStatementManager(TCVNRemoteDatabaseManager& databaseManager, int32_t serverHandle);
  // Posts the free request without waiting for the answer (see the
  // session's PostDeferred); failures do not reach the caller.
  ~TCVNRemoteStatementManager() override;

  int32_t ServerHandle() const noexcept { return FServerHandle; }

  std::unique_ptr<TCVNParamValues> CreateParamValues() override;
  uint32_t GetElapsedTime() const override { return FElapsedTime; }
  // Never sent twice: an execution may change data.
  TCVNCursor* Execute() override;
  bool GetLiveResult() const override { return FLiveResult; }
  std::u16string GetExecutionPlan() const override { return FExecutionPlan; }
  int32_t GetAffectedRowCount() const override { return FAffectedRowCount; }
  bool GetStmtResult() const override { return FStmtResult; }

 private:
  TCVNRemoteDatabaseManager& FDatabaseManager;
  int32_t FServerHandle;
  bool FLiveResult = false;
  std::u16string FExecutionPlan;
  int32_t FAffectedRowCount = 0;
  uint32_t FElapsedTime = 0;
  bool FStmtResult = false;
};

}  // namespace cvn
