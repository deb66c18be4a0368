#pragma once
// TCVNLocalProcedureManager: a call of a stored procedure or function
// prepared on an open database of the local engine, executed any number of
// times. Calling a routine needs the EXECUTE privilege, checked when the call
// is prepared and again at every call (a cached call outlives many calls,
// and privileges change). A routine runs with its owner's rights (the only
// security type stored), never with the system user's: for the time of the
// call the owner is the session's current user.
//
// The routine's body runs through the routine manager of the database
// (OpenRoutine), which keeps the routine compiled and its body prepared for
// as long as the call is prepared; until one is attached, RunRoutine raises
// 401. The parameter list refers to the values of the routine's parameter
// declarations, followed by the function's result: the values a call passes
// in are the body's parameters. A body's WITH RETURN cursor is the call's
// result set (owned by the database's cursor table; a call from a routine
// frees it at once).
//
// A procedure manager belongs to one open database of one session and is
// used by that session's thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exec/context/cvnstatementvalue.h"
#include "engine/exec/managers/cvnmanagers.h"
#include "engine/exec/statements/cvnstatementmgr.h"

namespace cvn {

class TCVNRoutineManager;

class TCVNLocalProcedureManager : public TCVNProcedureManager {
 public:
  // Requires: database outlives the manager.
  explicit TCVNLocalProcedureManager(TCVNStatementDatabase& database);
  // Frees the last result and gives the routine manager back to the database.
  ~TCVNLocalProcedureManager() override;

  TCVNStatementDatabase& Database() const noexcept { return FDatabase; }
  const std::u16string& RoutineName() const noexcept { return FRoutineName; }
  TCVNRoutineManager* RoutineManager() const noexcept { return FRoutineManager; }
  int32_t ExecutionCount() const noexcept { return FExecutionCount; }
  // "EXECUTE PROCEDURE <name>": the reason a refused privilege names.
  std::u16string Operation() const;

  // Finds the routine (401 when missing) and checks the EXECUTE privilege (503).
  void Prepare(std::u16string_view procedureToPrepare);
  // The routine manager (the database's OpenRoutine) the calls run through,
  // and the routine it keeps compiled (nullptr with a null manager); binds
  // the parameter list to the routine's declarations. The manager's use is
  // given back (CloseStatementRoutine) when this call goes, also when the
  // binding fails.
  void SetRoutineManager(TCVNRoutineManager* manager, TCVNRoutine* routine);
  // The compiled routine the calls run; nullptr before SetRoutineManager.
  TCVNRoutine* CompiledRoutine() const noexcept { return FCompiledRoutine; }
  // The value of the function's result declaration; nullptr for a procedure.
  TCVNValue* ResultValue() const;
  // The routine's parameter declarations in order, and its result
  // declaration (nullptr for a procedure); none before SetRoutineManager.
  std::vector<TCVNExprToken*> ParamTokens() const;
  TCVNExprToken* ResultToken() const;
  // A call from procedural SQL: its result set is freed, not handed out.
  bool InRoutine() const noexcept { return FInRoutine; }
  void SetInRoutine(bool value) noexcept { FInRoutine = value; }

  std::unique_ptr<TCVNParamValues> CreateParamValues() override;
  uint32_t GetElapsedTime() const override { return FElapsedTime; }
  // Checks the privilege again and runs the routine as its owner; the
  // routine's result cursor or nullptr. Unless called from procedural SQL,
  // the call reports its start and end (elapsed time: the session's progress
  // around it). A failure is reported to the database (function code 261)
  // and travels on.
  TCVNCursor* Execute() override;

 protected:
  // Runs the routine's body with the parameter list; the session's current
  // user is the routine's owner meanwhile.
  virtual TCVNCursor* RunRoutine(TCVNRoutine& routine);

 private:
  TCVNStatementDatabase& FDatabase;
  std::u16string FRoutineName;
  // Binds the parameter list to the values of the routine's declarations
  // (made on the session's evaluator when missing).
  void BindParamValues();

  TCVNRoutineManager* FRoutineManager = nullptr;
  TCVNRoutine* FCompiledRoutine = nullptr;
  int32_t FExecutionCount = 0;
  uint32_t FElapsedTime = 0;
  bool FInRoutine = false;
  // The routine's type name, as the status messages show it.
  std::u16string FTypeName;
  // The statement of the last run's WITH RETURN cursor, which owns the result set.
  std::unique_ptr<TCVNStatementValue> FResultStatement;
  // The evaluation context of the calls: the call's database.
  TCVNEvaluatorContext FContext;
};

}  // namespace cvn
