#pragma once
// TCVNEvaluatorContext: the state of one evaluation by the local evaluator:
// the database it belongs to and the one names resolve in now (USE changes
// it), the handlers its progress, status, log and debugger notifications go
// to, the flags its statements set (ABORT, RETRY, the result of VERIFY or
// REPAIR), the error its EXCEPTION clause handles, and the row a table
// manager or query is working on.
//
// Contexts are plain values: every nested evaluation installs a copy of its
// caller's context on the evaluator (PushContext) and the caller gets its
// own back untouched (PopContext), so a failed evaluation never leaves flags
// behind. A context belongs to one evaluation on one thread.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "engine/exec/managers/cvnmanagers.h"
#include "engine/sql/core/cvnexprtoken.h"

namespace cvn {

class TCVNRowValues;

enum TCVNEvaluationState : int32_t { esRun = 0, esStepOver = 1, esStepInto = 2, esStop = 3 };

// Table operations a row is processed for.
inline constexpr int32_t toInsertRow = 0;
inline constexpr int32_t toUpdateRow = 1;
inline constexpr int32_t toDeleteRow = 2;
inline constexpr int32_t toLoadRow = 3;
inline constexpr int32_t toVerifyRow = 4;

// The error an EXCEPTION clause handles, kept as a copy: the caught error
// object is gone once the clause's catch ends, its code, text and position
// are not.
struct TCVNHandledError {
  int32_t ErrorCode = 0;
  std::u16string ErrorMsg;
  int32_t ErrorLine = 0;
  int32_t ErrorColumn = 0;
};

using TCVNUserStatusMessageEvent = std::function<void(const std::u16string& msg, bool userStatus)>;
// error is the exception leaving the node, or nullptr before the node runs.
using TCVNEvaluatorNotificationEvent = std::function<void(TCVNExprToken& token, const std::exception* error)>;

class TCVNEvaluatorContext {
 public:
  TCVNDatabaseManager* DatabaseManager() const noexcept { return FDatabaseManager; }
  TCVNDatabaseManager* CurrentDatabaseManager() const noexcept { return FCurrentDatabaseManager; }
  // Both the own and the current database.
  void SetDatabaseManagers(TCVNDatabaseManager* manager) noexcept {
    FDatabaseManager = manager;
    FCurrentDatabaseManager = manager;
  }
  void SetCurrentDatabaseManager(TCVNDatabaseManager* manager) noexcept { FCurrentDatabaseManager = manager; }
  // Closes a current database that is not the context's own (one that USE
  // opened), then makes the own database current again, also when the close
  // fails.
  void ResetCurrentDatabaseManager();
  // A copy of from, member by member as the copy assignment makes it: a
  // handler (or handled error) empty on both sides is left alone instead of
  // copied through a temporary. Every statement's run pushes a copy of its
  // context, and most handlers are never set. (A member added here needs its
  // line.)
  void AssignFrom(const TCVNEvaluatorContext& from);
  // Lets go of what the handlers captured and of the handled error; the
  // plain members stay as they are (a context kept for reuse is assigned
  // whole before it serves again).
  void ReleaseHeld();

  TCVNProgressEvent OnProgress;
  TCVNUserStatusMessageEvent OnStatusMessage;
  TCVNLogMessageEvent OnLogMessage;
  TCVNEvaluatorNotificationEvent OnNotification;
  bool Aborted = false;
  bool StatementResult = false;
  TCVNEvaluationState EvaluationState = esRun;
  bool NotifyExceptions = false;
  std::optional<TCVNHandledError> CurException;
  bool RetryAfterException = false;
  bool LoadingUpdates = false;
  bool FoundErrors = false;
  int32_t OperationType = toInsertRow;
  // The table whose row is being processed (a catalog table or view).
  TCVNBaseObject* CurrentTable = nullptr;
  TCVNRowValues* CurrentRowValues = nullptr;
  TCVNRowValues* ResultRowValues = nullptr;

 private:
  TCVNDatabaseManager* FDatabaseManager = nullptr;
  TCVNDatabaseManager* FCurrentDatabaseManager = nullptr;
};

}  // namespace cvn
