/*
 * Holds one prepared statement and at most one open result set on it. Prepare fills the manager,
 * Execute runs it and discards the result, and OpenCursor runs it and keeps cursor and row until
 * CloseCursor. The database owns the registrations, so each of these paths first checks by handle
 * that the stored pointers are still registered there.
 */
#include "engine/exec/context/cvnstatementvalue.h"

#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/storage/cursors/cvncursor.h"
#include "engine/storage/cursors/cvncursorrow.h"

namespace cvn {

TCVNStatementValue::TCVNStatementValue(int32_t characterSetToUse, const TCVNExprToken& token)
    : TCVNContainedValue(characterSetToUse), FToken(token) {}

TCVNStatementValue::~TCVNStatementValue() {
  try {
    UnPrepare();
  } catch (...) {  // a failing hand-back must not escape a destructor
  }
}

void TCVNStatementValue::Prepare(TCVNDatabaseManager& databaseManager, std::u16string_view text, int32_t line,
                                 int32_t column) {
  // The old statement and its cursor go back to their own database before FDatabaseManager
  // changes. If the new text then fails to compile, the value is left unprepared.
  UnPrepare();
  FManager = databaseManager.PrepareStatement(text, line, column);
  FManagerHandle = FManager->Handle();
  FDatabaseManager = &databaseManager;
}

void TCVNStatementValue::ForgetFreedObjects() noexcept {
  if (FDatabaseManager == nullptr) return;
  // Compares addresses only: a freed object is never touched.
  if (FCursor != nullptr && FDatabaseManager->Cursors().FindObject(FCursorHandle) != FCursor) {
    // The row was built on the cursor, so the two are dropped together.
    FRow.reset();
    FCursor = nullptr;
  }
  if (FManager != nullptr && FDatabaseManager->StatementManagers().FindObject(FManagerHandle) != FManager)
    FManager = nullptr;
}

void TCVNStatementValue::UnPrepare() {
  // The cursor is a result of the manager's statement and is closed before the manager is freed.
  CloseCursor();
  ForgetFreedObjects();
  if (FManager == nullptr) return;
  TCVNStatementManager* manager = FManager;
  FManager = nullptr;
  FDatabaseManager->FreeStatementManager(manager);
}

void TCVNStatementValue::Execute(TCVNLocalExprEvaluator& evaluator, TCVNExprToken* usingList, int32_t line,
                                 int32_t column) {
  ForgetFreedObjects();
  if (FManager == nullptr) RaiseUnpreparedError(line, column);
  if (usingList != nullptr) evaluator.CopyInputParams(*usingList, FManager->ParamValues());
  TCVNCursor* cursor = FManager->Execute();
  if (cursor != nullptr) {
    // Taken out of the table before the delete, so that a lookup by handle cannot find a dead
    // cursor.
    FDatabaseManager->Cursors().RemoveObject(cursor, false);
    delete cursor;
  }
  if (usingList != nullptr) evaluator.CopyOutputParams(*usingList, FManager->ParamValues());
}

void TCVNStatementValue::OpenCursor(TCVNLocalExprEvaluator& evaluator, TCVNExprToken* usingList, int32_t line,
                                    int32_t column) {
  ForgetFreedObjects();
  if (FManager == nullptr) RaiseUnpreparedError(line, column);
  // Comes after the check for a manager, so an unprepared statement raises without this call being
  // reached.
  CloseCursor();
  if (usingList != nullptr) evaluator.CopyInputParams(*usingList, FManager->ParamValues());
  FManager->SetWantLiveResult(FWantLiveResult);
  FCursor = FManager->Execute();
  if (FCursor != nullptr) {
    FCursorHandle = FCursor->Handle();
    FRow = std::make_unique<TCVNCursorRow>(*FCursor, false);
  }
  // Reached only when the run succeeded; a throw leaves the variables of the USING list as they
  // were.
  if (usingList != nullptr) evaluator.CopyOutputParams(*usingList, FManager->ParamValues());
}

void TCVNStatementValue::CloseCursor() {
  ForgetFreedObjects();
  FRow.reset();
  if (FCursor == nullptr) return;
  TCVNCursor* cursor = FCursor;
  FCursor = nullptr;
  FDatabaseManager->Cursors().RemoveObject(cursor, false);
  delete cursor;
}

void TCVNStatementValue::RaiseUnpreparedError(int32_t line, int32_t column) const {
  throw ECVNException(TCVNErrorTemplate::Statement,
                      {IntToStr16(line), IntToStr16(column),
                       FormatError(TCVNErrorTemplate::UnpreparedStatement, {StatementName()})},
                      line, column);
}

}  // namespace cvn
