#pragma once
// TCVNSchemaObjectHost: what the managers of a database's tables, views and
// routines need of their database and session: the database's lock manager
// for object locks, the session's settings (keep tables open, row-lock
// protocol), privilege checks, the stack of current users that user-written
// SQL runs under, progress and status reporting, the event log, and the
// session's evaluator with the database evaluations run in. The local
// database manager implements it; tests use doubles. Used by one session's
// thread at a time.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "engine/catalog/objects/cvnlockmanager.h"
#include "engine/storage/services/cvncursortablemgr.h"

namespace cvn {

class TCVNDatabaseManager;
class TCVNLocalExprEvaluator;
class TCVNPrivilegedConfigObject;
class TCVNUser;

// The privileges the row operations check.
inline constexpr int32_t CVN_PRIVILEGE_CHECK_INSERT = 1;
inline constexpr int32_t CVN_PRIVILEGE_CHECK_UPDATE = 2;
inline constexpr int32_t CVN_PRIVILEGE_CHECK_DELETE = 3;

class TCVNSchemaObjectHost {
 public:
  virtual ~TCVNSchemaObjectHost() = default;

  // ---- The database --------------------------------------------------------------------
  // The lock manager of the database's lock file.
  virtual TCVNCustomLockManager& ObjectLockManager() = 0;
  // The database manager that evaluations of this database run in (the
  // context's own and current database); nullptr when there is none.
  virtual TCVNDatabaseManager* EvaluationDatabase() = 0;
  // The session's local evaluator; nullptr when the session has none (then no
  // trigger can run and a table with triggers cannot change rows).
  virtual TCVNLocalExprEvaluator* SessionEvaluator() = 0;
  // Raises 404 with operation as its reason while the database has an active
  // transaction (nothing when the host knows no database).
  virtual void CheckNotInTransaction(std::u16string_view /*operation*/) {}

  // ---- Session settings ----------------------------------------------------------------
  virtual bool KeepTablesOpen() const = 0;
  virtual TCVNRowLockProtocol SessionRowLockProtocol() const = 0;

  // ---- Users and rights ----------------------------------------------------------------
  // Raises 503 with operation as its reason when the current user does not
  // hold privilege (CVN_PRIVILEGE_CHECK_*) on the object.
  virtual void CheckPrivilege(TCVNPrivilegedConfigObject& schemaObject, int32_t privilege,
                              std::u16string_view operation) = 0;
  // Raises 502 with operation as its reason unless the current user is an
  // administrator.
  virtual void CheckAdministrator(std::u16string_view operation) = 0;
  // The current user becomes user until the matching PopUser: user-written
  // SQL (a trigger) runs with its owner's rights, never the System user's.
  // nullptr (an object without an owner) is a user holding no rights.
  virtual void PushUser(TCVNUser* user) = 0;
  virtual void PopUser() = 0;
  // The System user, as whom the engine's own work on a table acts (the
  // tables its constraints connect it to are opened as System); nullptr when
  // the host knows none, and the current user stays.
  virtual TCVNUser* SystemUser() { return nullptr; }
  // Whether the current user is the System user, whom the refusal of system
  // objects does not concern (false when the host knows none).
  virtual bool CurrentUserIsSystem() { return false; }

  // ---- Progress, messages and the event log --------------------------------------------
  virtual void StartProgress() = 0;
  virtual void EndProgress() = 0;
  // The evaluator's progress; continueWork false stops the work.
  virtual void SetProgress(int32_t percentDone, bool& continueWork) = 0;
  virtual void SessionStatusMessage(const std::u16string& text) = 0;
  virtual void SessionLogMessage(const std::u16string& text) = 0;
  // Records a failure under functionCode before it travels on.
  virtual void LogException(const std::exception& error, int32_t functionCode) = 0;
};

}  // namespace cvn
