// Prepared statements of a local database: preparing through the statement
// cache, and what a prepared statement asks of its database.

#include "engine/catalog/security/cvnusers.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/local/database/cvnlocaldbmgr.h"
#include "engine/local/engine/cvnenginesettings.h"
#include "engine/local/engine/cvnloggedstmts.h"

namespace cvn {

std::unique_ptr<TCVNLocalStatementManager> TCVNLocalDatabaseManager::CreateStatementManager() {
  return std::make_unique<TCVNLocalStatementManager>(*this);
}

TCVNStatementManager* TCVNLocalDatabaseManager::PrepareStatement(std::u16string_view statementToPrepare) {
  return PrepareStatement(statementToPrepare, 0, 0);
}

TCVNStatementManager* TCVNLocalDatabaseManager::PrepareStatement(std::u16string_view statementToPrepare,
                                                                 int32_t startLine, int32_t startColumn) {
  // A password written in the text never reaches an error or the event log.
  const std::u16string operation = FormatStr(u"PREPARE STATEMENT %s", {RedactPasswords(statementToPrepare)});
  try {
    CheckOpen(operation);
    std::u16string key;
    if (FCachedStatementManagers) {
      TCVNUser* user = FSession.CurrentUser();
      key = TCVNCachedPreparedManagers::MakeKey(statementToPrepare, user != nullptr ? user->Name() : u"",
                                                FDatabase.Name());
      if (TCVNPreparedManager* cached = FCachedStatementManagers->Get(key)) {
        ++FCachedStatementHits;
        return static_cast<TCVNStatementManager*>(cached);
      }
    }
    std::unique_ptr<TCVNLocalStatementManager> manager = CreateStatementManager();
    manager->Prepare(statementToPrepare, startLine, startColumn);
    TCVNLocalStatementManager* prepared = manager.get();
    StatementManagers().AddObject(prepared, false);
    if (FCachedStatementManagers) {
      ++FCachedStatementMisses;
      FCachedStatementManagers->Add(key, std::move(manager));
    } else {
      manager.release();  // NOLINT: the handle table owns it until FreeStatementManager
    }
    return prepared;
  } catch (const std::exception& error) {
    FSession.LogException(error, fcPrepareStatement);
    throw;
  }
}

void TCVNLocalDatabaseManager::BeginStatementRead() { FCatalogManager->BeginRead(); }

void TCVNLocalDatabaseManager::EndStatementRead() { FCatalogManager->EndRead(); }

TCVNUser* TCVNLocalDatabaseManager::StatementUser() { return FSession.CurrentUser(); }

int32_t TCVNLocalDatabaseManager::StatementCharacterSet() const { return FCatalogManager->CharacterSet(); }

void TCVNLocalDatabaseManager::StatementExecuted(std::u16string_view text, int32_t affectedRows,
                                                 uint32_t elapsedTime) {
  const TCVNEngineManagerSettings& settings = FSession.EngineSettings();
  if (!settings.StatementLogging || elapsedTime < settings.MinStatementExecutionTime()) return;
  TCVNLoggedStatements* logged = FSession.LoggedStatements();
  if (logged == nullptr) return;
  TCVNUser* user = FSession.CurrentUser();
  logged->Add(user != nullptr ? user->Name() : u"", FSession.SessionProcessName(), affectedRows, elapsedTime,
              text, FDatabase.Name(), u"", FSession.SessionName(), FSession.SessionHandle());
}

void TCVNLocalDatabaseManager::StatementFailed(const std::exception& error, int32_t functionCode) {
  FSession.LogException(error, functionCode);
}

}  // namespace cvn
