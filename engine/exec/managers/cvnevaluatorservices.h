#pragma once
// TCVNEvaluatorServices: what the local evaluator needs of its session
// beyond the manager interfaces: opening a database by name, the event log,
// the sizes of the statement and procedure caches, the current user, the
// session's ID and the stop check of running SQL. The local session
// implements it; tests use doubles. Used by the session's thread.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace cvn {

class TCVNDatabaseManager;

// What the local evaluator needs of its session beyond the manager
// interfaces; the local session implements it.
class TCVNEvaluatorServices {
 public:
  virtual ~TCVNEvaluatorServices() = default;
  // The session's manager of that database, opened with a shared lock.
  virtual TCVNDatabaseManager* OpenDatabase(std::u16string_view databaseName) = 0;
  virtual std::u16string DatabaseName(const TCVNDatabaseManager& databaseManager) const = 0;
  virtual void LogEvent(int32_t eventCategory, int32_t eventFunctionCode, int32_t eventErrorCode,
                        const std::u16string& eventDescription) = 0;
  // Logs a failure under functionCode (not an ECVNException: code 9999).
  virtual void LogException(const std::exception& error, int32_t functionCode) = 0;
  virtual void SetStatementCacheSize(int32_t value) = 0;
  virtual void SetProcedureCacheSize(int32_t value) = 0;
  virtual std::u16string CurrentUserName() const = 0;
  virtual int32_t SessionID() const = 0;
  // The stop check of running SQL, asked by every turn of a procedural loop
  // and every routine call: raises ECVNAbortException when the client asked
  // the run to stop.
  virtual void CheckStatementStop() {}
};

}  // namespace cvn
