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
// (OpenRoutine); until that is attached, RunRoutine raises 401.
//
// A procedure manager belongs to one open database of one session and is
// used by that session's thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/exec/managers/cvnmanagers.h"
#include "engine/exec/statements/cvnstatementmgr.h"

namespace cvn {

class TCVNRoutineManager;

class TCVNLocalProcedureManager : public TCVNProcedureManager {
 public:
  // Requires: database outlives the manager.
  explicit TCVNLocalProcedureManager(TCVNStatementDatabase& database);

  TCVNStatementDatabase& Database() const noexcept { return FDatabase; }
  const std::u16string& RoutineName() const noexcept { return FRoutineName; }
  TCVNRoutineManager* RoutineManager() const noexcept { return FRoutineManager; }
  int32_t ExecutionCount() const noexcept { return FExecutionCount; }
  // "EXECUTE PROCEDURE <name>": the reason a refused privilege names.
  std::u16string Operation() const;

  // Finds the routine (401 when missing) and checks the EXECUTE privilege (503).
  void Prepare(std::u16string_view procedureToPrepare);
  // The routine manager (the database's OpenRoutine) the calls run through.
  void SetRoutineManager(TCVNRoutineManager* value) noexcept { FRoutineManager = value; }

  std::unique_ptr<TCVNParamValues> CreateParamValues() override;
  uint32_t GetElapsedTime() const override { return FElapsedTime; }
  // Checks the privilege again and runs the routine as its owner; the
  // routine's result cursor or nullptr. A failure is reported to the
  // database (function code 261) and travels on.
  TCVNCursor* Execute() override;

 protected:
  // Runs the routine's body with the parameter list; the session's current
  // user is the routine's owner meanwhile.
  virtual TCVNCursor* RunRoutine(TCVNRoutine& routine);

 private:
  TCVNStatementDatabase& FDatabase;
  std::u16string FRoutineName;
  TCVNRoutineManager* FRoutineManager = nullptr;
  int32_t FExecutionCount = 0;
  uint32_t FElapsedTime = 0;
};

}  // namespace cvn
