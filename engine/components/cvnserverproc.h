#pragma once
// TCVNServerProcedure: what an application's handler of a server-procedure
// call sees. It borrows the server's call context for the length of the call
// and holds the call's parameters as component parameters, with every kind,
// type and value the client sent; ReturnParams hands the output,
// input/output and result parameters back to the context, which the server
// returns to the client.

#include <memory>
#include <string>

#include "engine/components/cvnparams.h"

namespace cvn {

class TCVNServerEngineManagerProcedure;

class TCVNServerProcedure {
 public:
  // Copies the name and the parameters of the call. The context must outlive
  // this object.
  explicit TCVNServerProcedure(TCVNServerEngineManagerProcedure& serverProcedure);
  TCVNServerProcedure(const TCVNServerProcedure&) = delete;
  TCVNServerProcedure& operator=(const TCVNServerProcedure&) = delete;

  // The procedure name the client called.
  const std::u16string& Name() const noexcept { return FName; }
  TCVNParams& Params() const noexcept { return *FParams; }

  // Progress, status and log callbacks to the calling client; SendProgress
  // answers whether the call goes on (false once the client is gone).
  bool SendProgress(int32_t percentDone);
  void SendStatusMessage(const std::u16string& statusMessage);
  void SendLogMessage(const std::u16string& logMessage);
  // Copies the output, input/output and result parameters into the call's
  // values by position; changed input parameters are not returned.
  void ReturnParams();

 private:
  TCVNServerEngineManagerProcedure& FServerProcedure;  // not owned
  std::u16string FName;
  std::unique_ptr<TCVNParams> FParams;
};

}  // namespace cvn
