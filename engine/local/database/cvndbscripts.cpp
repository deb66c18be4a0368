// Prepared scripts of a local database, and what a script asks of its
// database and session.

#include "engine/catalog/security/cvnusers.h"
#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/foundation/base/cvnboundary.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/local/database/cvnlocaldbmgr.h"
#include "engine/local/engine/cvnstatustexts.h"

namespace cvn {

// Prepares scripts for a local database and passes what a script needs on to the session and the
// catalog manager. Preparing builds a manager bound to this database, lists it in the handle table
// and hands the caller a raw pointer, which goes back through FreeScriptManager. The remaining
// methods are mostly thin forwards, so the state they work on (current user, progress, debug run,
// catalog reads) belongs to the session or catalog manager and is shared with its other users.
TCVNScriptManager* TCVNLocalDatabaseManager::PrepareScript(std::u16string_view scriptToPrepare) {
  try {
    CheckOpen(u"PREPARE SCRIPT");
    FSession.CheckDebugRequest(fcPrepareScript);
    // Refused here as an ordinary not-found error; ScriptEvaluator would otherwise meet the same
    // lack with a logic_error.
    if (FSession.SessionEvaluator() == nullptr)
      throw ECVNException(CVN_ERROR_NOT_FOUND, u"The session has no evaluator to run scripts with");
    auto manager = std::make_unique<TCVNLocalScriptManager>(*this);
    manager->Prepare(scriptToPrepare);
    TCVNLocalScriptManager* prepared = manager.get();
    // Listed while the unique_ptr still owns the manager: if AddObject throws, the manager is
    // freed with it instead of leaking.
    ScriptManagers().AddObject(prepared, false);
    manager.release();  // NOLINT: the handle table owns it until FreeScriptManager
    return prepared;
  } catch (const std::exception& error) {
    FSession.LogException(error, fcPrepareScript);
    RaiseAtBoundary(error);
  }
}

// Takes the pointer by reference and leaves it null, so a second call with the same variable does
// nothing.
void TCVNLocalDatabaseManager::FreeScriptManager(TCVNScriptManager*& scriptManager) {
  if (scriptManager == nullptr) return;
  // The session and the handle table let go of the manager while it still exists; after the delete
  // they would hold a dangling pointer.
  FSession.DatabaseObjectFreed(*scriptManager);
  ScriptManagers().RemoveObject(scriptManager, false);
  // The manager stops a debug run still going before it goes.
  delete scriptManager;
  scriptManager = nullptr;
}

std::unique_ptr<TCVNCompiledExpr> TCVNLocalDatabaseManager::CreateScript() {
  auto script = std::make_unique<TCVNDatabaseScript>();
  script->SetCatalog(&Catalog());
  // The user on top of the session's stack at this moment; a later push does not change what was
  // passed here.
  script->SetEffectiveUser(FSession.CurrentUser());
  return script;
}

void TCVNLocalDatabaseManager::BeginScriptRead() { FCatalogManager->BeginRead(); }

void TCVNLocalDatabaseManager::EndScriptRead() { FCatalogManager->EndRead(); }

TCVNLocalExprEvaluator& TCVNLocalDatabaseManager::ScriptEvaluator() {
  TCVNLocalExprEvaluator* evaluator = FSession.SessionEvaluator();
  if (evaluator == nullptr) throw std::logic_error("a script needs the session's evaluator");
  return *evaluator;
}

int32_t TCVNLocalDatabaseManager::ScriptCharacterSet() const { return FCatalogManager->CharacterSet(); }

void TCVNLocalDatabaseManager::ReportScriptStatus(int32_t kind, uint32_t elapsedTime) {
  // Any kind other than starting or stopped counts as completed, so a new kind needs its own case
  // here.
  const TCVNStatusKind status = kind == CVN_SCRIPT_STATUS_STARTING  ? skStarting
                                : kind == CVN_SCRIPT_STATUS_STOPPED ? skNotCompleted
                                                                    : skCompleted;
  FSession.StatusMessage(ExecuteStatusText(status, u"script", 0, false, elapsedTime, true));
}

void TCVNLocalDatabaseManager::StartScriptProgress() { FSession.StartProgress(); }

void TCVNLocalDatabaseManager::EndScriptProgress() { FSession.EndProgress(); }

// Covers the progress that ended last, so read it after EndScriptProgress.
uint32_t TCVNLocalDatabaseManager::ScriptProgressTime() { return FSession.TotalProgressTime(); }

// Only logs; the caller still has to pass the error on.
void TCVNLocalDatabaseManager::ScriptFailed(const std::exception& error, int32_t functionCode) {
  FSession.LogException(error, functionCode);
}

bool TCVNLocalDatabaseManager::ScriptDebugHandled() { return FSession.DebugNotificationHandled(); }

void TCVNLocalDatabaseManager::ScriptDebugNotification(int32_t sourceLine, const std::exception* error,
                                                       bool pauseOnException) {
  FSession.DebugNotification(sourceLine, error, pauseOnException);
}

void TCVNLocalDatabaseManager::ScriptDebugCompletion(bool stopped) { FSession.DebugCompletion(stopped); }

void TCVNLocalDatabaseManager::ScriptDebugRunStarted(TCVNScriptManager& script) noexcept {
  FSession.DebugRunStarted(script);
}

void TCVNLocalDatabaseManager::ScriptDebugRunEnded(TCVNScriptManager& script) noexcept {
  FSession.DebugRunEnded(script);
}

void TCVNLocalDatabaseManager::CheckScriptRequest(int32_t requestCode) {
  FSession.CheckDebugRequest(requestCode);
}

}  // namespace cvn
