/*
 * Keeps one routine call prepared from one evaluation to the next. Prepared and UnPrepare both
 * begin by dropping a manager that its database has already freed, found by looking up the stored
 * handle and comparing the result with the stored pointer. The database, the manager and its
 * handle therefore belong together and are set together in Prepared.
 */
#include "engine/exec/context/cvnroutinevalue.h"

namespace cvn {

TCVNRoutineValue::TCVNRoutineValue(int32_t characterSetToUse, const TCVNExprToken& token)
    : TCVNContainedValue(characterSetToUse), FToken(token) {
  SetDataType(token.DataType());
  SetSubType(token.SubType());
  SetLength(token.Length());
  SetScale(token.Scale());
  SetCollation(token.Collation());
}

TCVNRoutineValue::~TCVNRoutineValue() {
  try {
    UnPrepare();
  } catch (...) {  // a failing hand-back must not escape a destructor
  }
}

void TCVNRoutineValue::ForgetFreedObjects() noexcept {
  // Compares addresses only: a freed object is never touched.
  if (FManager != nullptr && FDatabaseManager->ProcedureManagers().FindObject(FManagerHandle) != FManager)
    FManager = nullptr;
}

TCVNProcedureManager& TCVNRoutineValue::Prepared(TCVNDatabaseManager& database) {
  // Hands the call back to the database that prepared it, so this must come before
  // FDatabaseManager is overwritten below.
  if (FDatabaseManager != nullptr && FDatabaseManager != &database) UnPrepare();
  ForgetFreedObjects();
  if (FManager != nullptr) return *FManager;
  FManager = database.PrepareProcedure(FToken.Name());
  FManagerHandle = FManager->Handle();
  FDatabaseManager = &database;
  return *FManager;
}

void TCVNRoutineValue::UnPrepare() {
  if (FDatabaseManager == nullptr) return;
  ForgetFreedObjects();
  TCVNProcedureManager* manager = FManager;
  // Cleared before the hand-back, so that a throw there leaves no pointer to free a second time.
  FManager = nullptr;
  if (manager != nullptr) FDatabaseManager->FreeProcedureManager(manager);
}

}  // namespace cvn
