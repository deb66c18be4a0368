#pragma once
// TCVNStoredProc: a call of one stored procedure of the database by name,
// with the parameters the engine describes when it prepares the call, its
// result set (when the procedure returns one) shown as a data set. Set
// SessionName, DatabaseName and StoredProcName, Prepare (which fills
// Params), give the input values (ParamByName), then ExecProc; output,
// input/output and result parameters hold the procedure's answers
// afterwards.
//
// Prepared: unprepared -> prepared -> unprepared as the query's
// (cvnquery.h); the prepared call belongs to the database manager.
//
// Threads: one per component.

#include <string>
#include <string_view>

#include "engine/components/cvnquery.h"

namespace cvn {

class TCVNStoredProc : public TCVNPreparedDataSet {
 public:
  explicit TCVNStoredProc(TOwner owner = nullptr) : TCVNPreparedDataSet(owner) {}
  // Closes and unprepares; failures are dropped.
  ~TCVNStoredProc() override;

  const std::u16string& StoredProcName() const noexcept { return FProcName; }
  // Closes and unprepares, also for the same name; a new name (letter case
  // ignored) replaces the parameters, the same one keeps them.
  void SetStoredProcName(std::u16string_view value);
  TCVNProcedureManager* ProcedureHandle() const noexcept { return FProcedureHandle; }

  // Refused while active; calls the procedure and leaves the component open
  // on its result set when it has one, else closed. "No procedure name
  // specified" without a name.
  void ExecProc();

  // ---- Provider support --------------------------------------------------------------------
  // A procedure call names no table.
  std::u16string PSGetTableName() const { return {}; }
  // A text that is not empty becomes StoredProcName.
  void PSSetCommandText(std::u16string_view commandText) {
    if (!commandText.empty()) SetStoredProcName(commandText);
  }
  void PSExecute() { ExecProc(); }

 protected:
  TCVNCursor* CreateHandle() override;
  void InternalPrepare() override;
  void InternalUnPrepare() override;

 private:
  TCVNCursor* Call();

  TCVNProcedureManager* FProcedureHandle = nullptr;
  std::u16string FProcName;
};

}  // namespace cvn
