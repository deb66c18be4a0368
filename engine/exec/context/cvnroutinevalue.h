#pragma once
// TCVNRoutineValue: the value of a call of a stored procedure or function
// (a procedure reference of CALL, a function call in an expression): the
// call's result, typed as the node, and the call prepared on the database
// the tree belongs to, kept from call to call so that the routine stays
// compiled and its body prepared while the tree lives. The prepared call is
// given back when the value goes (the tree is reset or freed).
//
// Belongs to one call node; used on the thread of the session that
// evaluates the tree.

#include <cstdint>

#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/sql/core/cvnexprtoken.h"

namespace cvn {

class TCVNRoutineValue : public TCVNContainedValue {
 public:
  TCVNRoutineValue(int32_t characterSetToUse, const TCVNExprToken& token);
  // UnPrepare; its failures are dropped.
  ~TCVNRoutineValue() override;

  // The call prepared on database (the database's PrepareProcedure of the
  // node's name), prepared now when the value holds none for that database.
  // Closing a database frees the calls it prepared: one freed so is
  // prepared again.
  TCVNProcedureManager& Prepared(TCVNDatabaseManager& database);
  // Gives the prepared call back to its database.
  void UnPrepare();

 private:
  void ForgetFreedObjects() noexcept;

  const TCVNExprToken& FToken;
  TCVNDatabaseManager* FDatabaseManager = nullptr;
  TCVNProcedureManager* FManager = nullptr;
  int32_t FManagerHandle = 0;
};

}  // namespace cvn
