// The caches of prepared statements and procedures of a local database.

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

}  // namespace

void TCVNLocalDatabaseManager::ClearCachedStatementManagers(bool /*freeManagers*/) {
  ClearCache(FCachedStatementManagers.get(), StatementManagers(), FSession);
}

void TCVNLocalDatabaseManager::ClearCachedProcedureManagers(bool /*freeManagers*/) {
  ClearCache(FCachedProcedureManagers.get(), ProcedureManagers(), FSession);
}

void TCVNLocalDatabaseManager::ClearCachedManagers(bool freeManagers) {
  ClearCachedStatementManagers(freeManagers);
  ClearCachedProcedureManagers(freeManagers);
  // Idle result tables go with the caches: their definitions came from the
  // catalog as it was.
  if (freeManagers) DropIdleResultTables();
}

}  // namespace cvn
