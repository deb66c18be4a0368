// The caches of prepared statements and procedures of a local database.

#include "engine/local/database/cvndbcaches.h"

#include <vector>

#include "engine/local/database/cvnlocaldbmgr.h"

namespace cvn {

namespace {

// Unregisters every idle manager of the cache (the cache frees them), then
// empties it; a manager in use stays registered, no longer cached.
void ClearCache(TCVNCachedPreparedManagers* cache, TCVNHandleObjects& registered,
                TCVNDatabaseSession& session) {
  if (cache == nullptr) return;
  for (TCVNPreparedManager* manager : cache->IdleManagers()) {
    session.DatabaseObjectFreed(*manager);
    registered.RemoveObject(manager, false);
  }
  cache->Clear();
}

// A full cache gives the entry of its least recently used idle manager to
// the next one and frees that manager: it leaves the handle table first.
void ForgetManagerToBeReused(TCVNCachedPreparedManagers& cache, TCVNHandleObjects& registered,
                             TCVNDatabaseSession& session) {
  if (cache.Count() < cache.MaxCount()) return;
  const std::vector<TCVNPreparedManager*> idle = cache.IdleManagers();
  if (idle.empty()) return;
  session.DatabaseObjectFreed(*idle.back());
  registered.RemoveObject(idle.back(), false);
}

}  // namespace

TCVNDatabaseStatementCaches::TCVNDatabaseStatementCaches(TCVNHandleObjects& statementManagers,
                                                         TCVNHandleObjects& procedureManagers,
                                                         TCVNDatabaseSession& session,
                                                         int32_t statementCacheSize,
                                                         int32_t procedureCacheSize)
    : FStatementManagers(statementManagers), FProcedureManagers(procedureManagers), FSession(session) {
  if (statementCacheSize > 0) FStatements = std::make_unique<TCVNCachedStatementManagers>(statementCacheSize);
  if (procedureCacheSize > 0) FProcedures = std::make_unique<TCVNCachedProcedureManagers>(procedureCacheSize);
}

void TCVNDatabaseStatementCaches::ClearStatements() {
  ClearCache(FStatements.get(), FStatementManagers, FSession);
}

void TCVNDatabaseStatementCaches::ClearProcedures() {
  ClearCache(FProcedures.get(), FProcedureManagers, FSession);
}

void TCVNDatabaseStatementCaches::ForgetStatementToBeReused() {
  ForgetManagerToBeReused(*FStatements, FStatementManagers, FSession);
}

void TCVNDatabaseStatementCaches::ForgetProcedureToBeReused() {
  ForgetManagerToBeReused(*FProcedures, FProcedureManagers, FSession);
}

void TCVNDatabaseStatementCaches::Free() noexcept {
  FStatements.reset();
  FProcedures.reset();
}

void TCVNLocalDatabaseManager::ClearCachedStatementManagers(bool /*freeManagers*/) {
  FCaches->ClearStatements();
}

void TCVNLocalDatabaseManager::ClearCachedProcedureManagers(bool /*freeManagers*/) {
  FCaches->ClearProcedures();
}

void TCVNLocalDatabaseManager::ClearCachedManagers(bool freeManagers) {
  ClearCachedStatementManagers(freeManagers);
  ClearCachedProcedureManagers(freeManagers);
  // Idle result tables go with the caches: their definitions came from the
  // catalog as it was.
  if (freeManagers) DropIdleResultTables();
}

}  // namespace cvn
