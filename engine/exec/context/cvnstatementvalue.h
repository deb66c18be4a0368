#pragma once
// TCVNStatementValue: the value of a DECLAREd statement of a routine: the
// statement prepared from text by PREPARE through the current database's
// statement preparation, executed by EXECUTE, given up by UNPREPARE, a new
// PREPARE or the end of its declaring block (the value is freed then, and
// hands its manager back to the database).
//
// Belongs to one declaration node of one routine tree; used on the thread of
// the session that runs the routine.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/sql/core/cvnexprtoken.h"

namespace cvn {

class TCVNLocalExprEvaluator;
class TCVNCursor;
class TCVNCursorRow;

class TCVNStatementValue : public TCVNContainedValue {
 public:
  TCVNStatementValue(int32_t characterSetToUse, const TCVNExprToken& token);
  // Unprepare (its failures are dropped: the block's own error, if any, wins).
  ~TCVNStatementValue() override;

  const std::u16string& StatementName() const noexcept { return FToken.Name(); }
  // Closing a database frees the managers and cursors it holds (a USE that
  // moves to another database closes the one an earlier USE opened), so the
  // value looks its objects up again before it uses them.
  bool Prepared() {
    ForgetFreedObjects();
    return FManager != nullptr;
  }
  TCVNStatementManager* StatementManager() {
    ForgetFreedObjects();
    return FManager;
  }
  // The database the statement was prepared on (nullptr: none now).
  TCVNDatabaseManager* DatabaseManager() {
    ForgetFreedObjects();
    return FManager != nullptr ? FDatabaseManager : nullptr;
  }

  // Replaces a statement prepared before. Compile errors come from the
  // database with positions relative to line and column.
  void Prepare(TCVNDatabaseManager& databaseManager, std::u16string_view text, int32_t line, int32_t column);
  void UnPrepare();
  // Runs the prepared statement with the values of the USING list (nullptr:
  // none) as its parameters and copies the output parameters back; a result
  // set is freed at once. An unprepared statement raises 900 at line and
  // column.
  void Execute(TCVNLocalExprEvaluator& evaluator, TCVNExprToken* usingList, int32_t line, int32_t column);
  // 900 "An error occurred with the statement at line <l> and column <c>
  // (An attempt was made to execute the unprepared statement <name>)".
  [[noreturn]] void RaiseUnpreparedError(int32_t line, int32_t column) const;

  // ---- The statement of a declared cursor ----------------------------------------------------
  // Whether OPEN asks for a live result (SENSITIVE, ASENSITIVE) or a copy (INSENSITIVE).
  bool WantLiveResult() const noexcept { return FWantLiveResult; }
  void SetWantLiveResult(bool value) noexcept { FWantLiveResult = value; }
  bool CursorOpen() {
    ForgetFreedObjects();
    return FCursor != nullptr;
  }
  TCVNCursor* ResultCursor() {
    ForgetFreedObjects();
    return FCursor;
  }
  TCVNCursorRow* ResultRow() {
    ForgetFreedObjects();
    return FRow.get();
  }
  // Executes the prepared statement as Execute does and keeps its result set
  // with one row that mirrors the cursor's current row; a cursor open before
  // is closed first.
  void OpenCursor(TCVNLocalExprEvaluator& evaluator, TCVNExprToken* usingList, int32_t line, int32_t column);
  // Frees the result row and the result set; nothing when closed.
  void CloseCursor();

 private:
  // Drops the manager and the cursor when their database no longer holds them.
  void ForgetFreedObjects() noexcept;

  const TCVNExprToken& FToken;
  TCVNDatabaseManager* FDatabaseManager = nullptr;
  TCVNStatementManager* FManager = nullptr;
  int32_t FManagerHandle = 0;
  bool FWantLiveResult = true;
  TCVNCursor* FCursor = nullptr;  // registered in the database's cursor table
  int32_t FCursorHandle = 0;
  std::unique_ptr<TCVNCursorRow> FRow;
};

}  // namespace cvn
