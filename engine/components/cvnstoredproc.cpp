#include "engine/components/cvnstoredproc.h"

#include <stdexcept>

#include "engine/components/cvncomperror.h"
#include "engine/components/cvnparammap.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/text/cvncollation.h"

namespace cvn {

namespace {

constexpr std::u16string_view kNoProcedureName = u"No procedure name specified";

}  // namespace

TCVNStoredProc::~TCVNStoredProc() {
  Quietly([&] { CloseDataSet(); });
}

void TCVNStoredProc::SetStoredProcName(std::u16string_view value) {
  CloseDataSet();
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
  try {
    UpdateParamsFromValues(Params(), FProcedureHandle->ParamValues());
  } catch (...) {
    Quietly([&] { database->FreeProcedureManager(FProcedureHandle); });
    FProcedureHandle = nullptr;
    RaiseEngineError();
  }
}

void TCVNStoredProc::InternalUnPrepare() {
  TCVNProcedureManager* procedure = FProcedureHandle;
  FProcedureHandle = nullptr;
  TCVNDatabaseManager* database = DBHandle();
  if (procedure != nullptr && database != nullptr)
    CallEngine([&] { database->FreeProcedureManager(procedure); });
}

void TCVNStoredProc::CopyParams(TCVNParams& value) {
  const auto copy = [&] {
    value.Clear();
    for (int32_t index = 0; index < Params().Count(); ++index) {
      const TCVNParam& from = Params()[index];
      TCVNParam& to = value.CreateParam(from.DataType(), from.Name(), from.ParamType());
      to.SetSize(from.Size());
      to.SetValue(from.Value());
      to.SetBound(from.Bound());
    }
  };
  if (Prepared() || Params().Count() > 0) {
    copy();
    return;
  }
  Prepare();
  try {
    copy();
  } catch (...) {
    Quietly([&] { UnPrepare(); });
    throw;
  }
  UnPrepare();
}

void TCVNStoredProc::ExecProc() {
  CheckInactive();
  SetDBFlag(dbfOpened, true);
  try {
    OpenOnCursor(Call());
  } catch (...) {
    Quietly([&] { SetDBFlag(dbfOpened, false); });
    throw;
  }
}

TCVNCursor* TCVNStoredProc::CreateHandle() {
  if (UseExistingHandle()) return TCVNDBDataSet::CreateHandle();
  return Call();
}

TCVNCursor* TCVNStoredProc::Call() {
  if (FProcName.empty()) RaiseDatabaseError(std::u16string(kNoProcedureName));
  PrepareObject();
  TCVNProcedureManager& procedure = *FProcedureHandle;
  const TExecutionHooks hooks(*this, &procedure);
  return CallEngine([&] {
    TCVNParamValues& values = procedure.ParamValues();
    AssignParamsToValues(Params(), values);
    TCVNCursor* cursor = procedure.Execute();
    AssignValuesToParams(Params(), values);
    SetExecutionTime(procedure.ElapsedTime() / 1000.0);
    return cursor;
  });
}

}  // namespace cvn
