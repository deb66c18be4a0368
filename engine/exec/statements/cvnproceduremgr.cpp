#include "engine/exec/statements/cvnproceduremgr.h"

#include <chrono>

#include "engine/catalog/routines/cvnroutine.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnfunctioncodes.h"

namespace cvn {

TCVNLocalProcedureManager::TCVNLocalProcedureManager(TCVNStatementDatabase& database) : FDatabase(database) {}

std::u16string TCVNLocalProcedureManager::Operation() const {
  return FormatStr(u"EXECUTE PROCEDURE %s", {FRoutineName});
}

std::unique_ptr<TCVNParamValues> TCVNLocalProcedureManager::CreateParamValues() {
  return std::make_unique<TCVNReferencedParamValues>(FDatabase.StatementCharacterSet());
}

void TCVNLocalProcedureManager::Prepare(std::u16string_view procedureToPrepare) {
  FRoutineName = std::u16string(procedureToPrepare);
  TCVNRoutine& routine = FDatabase.FindStatementRoutine(FRoutineName);
  FDatabase.CheckRoutineExecute(routine, Operation());
}

TCVNCursor* TCVNLocalProcedureManager::Execute() {
  ++FExecutionCount;
  FElapsedTime = 0;
  const auto start = std::chrono::steady_clock::now();
  try {
    // Found again: the catalog may have changed since the call was prepared.
    TCVNRoutine& routine = FDatabase.FindStatementRoutine(FRoutineName);
    FDatabase.CheckRoutineExecute(routine, Operation());
    FDatabase.PushRoutineUser(routine);
    TCVNCursor* cursor = nullptr;
    try {
      cursor = RunRoutine(routine);
    } catch (...) {
      FDatabase.PopRoutineUser();
      throw;
    }
    FDatabase.PopRoutineUser();
    FElapsedTime = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
    return cursor;
  } catch (const std::exception& error) {
    FDatabase.StatementFailed(error, fcExecuteProcedure);
    throw;
  }
}

TCVNCursor* TCVNLocalProcedureManager::RunRoutine(TCVNRoutine& routine) {
  throw ECVNException(CVN_ERROR_NOT_FOUND, FormatStr(u"The execution of the %s %s is not available yet",
                                                     {routine.GetTypeName(), routine.Name()}));
}

}  // namespace cvn
