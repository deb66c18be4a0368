/*
 * Runs a stored procedure as a data set. ExecProc and the opening of the data set both lead to
 * Call, which goes through PrepareObject before it uses FProcedureHandle. The handle comes from
 * the database manager in InternalPrepare and goes back to it in InternalUnPrepare.
 */
#include "engine/components/cvnstoredproc.h"

#include <stdexcept>
#include <utility>

#include "engine/components/cvncomperror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/text/cvncollation.h"

namespace cvn {

namespace {

constexpr std::u16string_view kNoProcedureName = u"No procedure name specified";

}  // namespace

TCVNStoredProc::~TCVNStoredProc() {
  // Closed here because virtual calls made from a base destructor would no longer reach this
  // class's InternalUnPrepare.
  Quietly([&] { CloseDataSet(); });
}

void TCVNStoredProc::SetStoredProcName(std::u16string_view value) {
  CloseDataSet();
  // A name differing only in letter case stops here, so FProcName keeps its old spelling and the
  // parameters stay.
  if (SameTextIgnoreCase(FProcName, value)) return;
  FProcName = value;
  Params().Clear();
}

void TCVNStoredProc::InternalPrepare() {
  if (FProcName.empty()) RaiseDatabaseError(std::u16string(kNoProcedureName));
  DoBeforePrepare();
  TCVNDatabaseManager* database = DBHandle();
  if (database == nullptr) throw std::logic_error("TCVNStoredProc: prepared without a database");
  FProcedureHandle = CallEngine([&] { return database->PrepareProcedure(FProcName); });
  TakeEngineParams(*FProcedureHandle, [&] {
    // The member is emptied before the procedure is freed, so a later InternalUnPrepare finds null
    // and cannot free it twice.
    TCVNProcedureManager* procedure = std::exchange(FProcedureHandle, nullptr);
    database->FreeProcedureManager(procedure);
  });
}

void TCVNStoredProc::InternalUnPrepare() {
  TCVNProcedureManager* procedure = FProcedureHandle;
  FProcedureHandle = nullptr;
  TCVNDatabaseManager* database = DBHandle();
  if (procedure != nullptr && database != nullptr)
    CallEngine([&] { database->FreeProcedureManager(procedure); });
}

void TCVNStoredProc::ExecProc() {
  ExecuteAndOpen([this] { return Call(); });
}

TCVNCursor* TCVNStoredProc::CreateHandle() {
  if (UseExistingHandle()) return TCVNDBDataSet::CreateHandle();
  return Call();
}

TCVNCursor* TCVNStoredProc::Call() {
  if (FProcName.empty()) RaiseDatabaseError(std::u16string(kNoProcedureName));
  PrepareObject();
  return ExecutePrepared(*FProcedureHandle);
}

}  // namespace cvn
