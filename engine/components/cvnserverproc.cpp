/*
 * Gives a server-procedure handler its own copy of the call's parameters, passes progress and
 * messages straight to the call context, and writes results back only when ReturnParams is called.
 */
#include "engine/components/cvnserverproc.h"

#include "engine/components/cvnparammap.h"
#include "engine/net/server/cvnservermgr.h"

namespace cvn {

TCVNServerProcedure::TCVNServerProcedure(TCVNServerEngineManagerProcedure& serverProcedure)
    : FServerProcedure(serverProcedure),
      FName(serverProcedure.Name()),
      FParams(std::make_unique<TCVNParams>()) {
  CreateParamsFromValues(*FParams, FServerProcedure.ParamValues());
}

bool TCVNServerProcedure::SendProgress(int32_t percentDone) {
  return FServerProcedure.DoProgress(percentDone);
}

void TCVNServerProcedure::SendStatusMessage(const std::u16string& statusMessage) {
  FServerProcedure.DoStatusMessage(statusMessage);
}

void TCVNServerProcedure::SendLogMessage(const std::u16string& logMessage) {
  FServerProcedure.DoLogMessage(logMessage);
}

void TCVNServerProcedure::ReturnParams() {
  // Without this call, changes made in FParams stay in this object and do not reach the context.
  AssignOutputParamsToValues(*FParams, FServerProcedure.ParamValues());
}

}  // namespace cvn
