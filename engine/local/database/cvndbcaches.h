#pragma once
// TCVNDatabaseStatementCaches: the caches of prepared statements and
// procedures of one local database, with their hit and miss counters. A
// cached manager is registered in the database's handle table of its kind
// as every prepared one is; the cache owns it. Part of a local database
// manager, used by its session's thread only.

#include <cstdint>
#include <memory>

#include "engine/exec/values/cvnstmtcache.h"

namespace cvn {

class TCVNDatabaseSession;
class TCVNHandleObjects;

class TCVNDatabaseStatementCaches {
 public:
  // A cache of each kind whose size is above 0. The handle tables and the
  // session are borrowed and outlive the caches.
  TCVNDatabaseStatementCaches(TCVNHandleObjects& statementManagers, TCVNHandleObjects& procedureManagers,
                              TCVNDatabaseSession& session, int32_t statementCacheSize,
                              int32_t procedureCacheSize);

  TCVNCachedStatementManagers* Statements() const noexcept { return FStatements.get(); }
  TCVNCachedProcedureManagers* Procedures() const noexcept { return FProcedures.get(); }
  // Prepared statements: the cache counters (64-bit: a server runs for long).
  int64_t StatementHits() const noexcept { return FStatementHits; }
  int64_t StatementMisses() const noexcept { return FStatementMisses; }
  int64_t ProcedureHits() const noexcept { return FProcedureHits; }
  int64_t ProcedureMisses() const noexcept { return FProcedureMisses; }
  void NoteStatementHit() noexcept { ++FStatementHits; }
  void NoteStatementMiss() noexcept { ++FStatementMisses; }
  void NoteProcedureHit() noexcept { ++FProcedureHits; }
  void NoteProcedureMiss() noexcept { ++FProcedureMisses; }

  // Empties a cache: idle managers are unregistered (the cache frees them);
  // a manager in use stays registered, no longer cached.
  void ClearStatements();
  void ClearProcedures();
  // A full cache gives the entry of its least recently used idle manager to
  // the next one and frees that manager: it leaves the handle table first.
  void ForgetStatementToBeReused();
  void ForgetProcedureToBeReused();
  // Both caches freed (the database manager goes).
  void Free() noexcept;

 private:
  TCVNHandleObjects& FStatementManagers;
  TCVNHandleObjects& FProcedureManagers;
  TCVNDatabaseSession& FSession;
  std::unique_ptr<TCVNCachedStatementManagers> FStatements;
  std::unique_ptr<TCVNCachedProcedureManagers> FProcedures;
  int64_t FStatementHits = 0;
  int64_t FStatementMisses = 0;
  int64_t FProcedureHits = 0;
  int64_t FProcedureMisses = 0;
};

}  // namespace cvn
