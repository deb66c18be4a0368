#pragma once
// TCVNStatementDatabase: what a prepared statement (and a prepared procedure
// call) asks of the open database it belongs to and of the session behind
// it: the catalog and its read lock, the user whose rights apply, the
// database's transaction, the session's evaluator and table host, status
// and progress reports, routines and their rights, the result cursors, and
// the two sides of the object definition handlers. The local engine's
// database manager implements it beside TCVNDatabaseManager; tests use
// doubles. Used by the thread of the session that owns the database.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace cvn {

class TCVNCatalog;
class TCVNCursor;
class TCVNDatabaseManager;
class TCVNDDLDatabase;
class TCVNDDLSession;
class TCVNLocalCursor;
class TCVNLocalExprEvaluator;
class TCVNRoutine;
class TCVNRoutineManager;
class TCVNTableReferenceHost;
class TCVNUser;

// Kinds of the status a procedure call reports.
inline constexpr int32_t CVN_CALL_STATUS_STARTING = 0;
inline constexpr int32_t CVN_CALL_STATUS_STOPPED = 1;
inline constexpr int32_t CVN_CALL_STATUS_DONE = 2;

// What a prepared statement asks of the open database it belongs to.
class TCVNStatementDatabase {
 public:
  virtual ~TCVNStatementDatabase() = default;
  virtual TCVNCatalog& StatementCatalog() = 0;
  // The catalog's read lock, held while a statement compiles.
  virtual void BeginStatementRead() = 0;
  virtual void EndStatementRead() = 0;
  // Whose rights a statement prepared now compiles and runs with.
  virtual TCVNUser* StatementUser() = 0;
  virtual int32_t StatementCharacterSet() const = 0;
  // Whether the database's own transaction is active (a data statement runs
  // whole or not at all in any case: see TCVNDatabaseManager::BeginStatement).
  virtual bool StatementInTransaction() const = 0;
  // A statement ran for elapsedTime milliseconds; text gives its text, which
  // holds no secret (asked only when the statement is logged: redacting it
  // costs a scan of the whole text).
  virtual void StatementExecuted(const std::function<std::u16string()>& text, int32_t affectedRows,
                                 uint32_t elapsedTime) = 0;
  // The session's evaluator, which runs the statements (nullptr: the
  // session has none, and statements cannot run).
  virtual TCVNLocalExprEvaluator* StatementEvaluator() = 0;
  // Opens the tables a statement names.
  virtual TCVNTableReferenceHost& StatementTableHost() = 0;
  virtual TCVNDatabaseManager& StatementDatabaseManager() = 0;
  // A failure of a statement operation (functionCode: 251, 252, 261).
  virtual void StatementFailed(const std::exception& error, int32_t functionCode) = 0;
  // The status message of a procedure call a client made (kind:
  // CVN_CALL_STATUS_...; typeName "procedure" or "function"; elapsedTime in
  // milliseconds, unused for the start), and the session's progress around it
  // (around a query's or a data change's run too).
  virtual void ReportCallStatus(int32_t kind, std::u16string_view typeName, uint32_t elapsedTime) = 0;
  virtual void StartCallProgress() = 0;
  virtual void EndCallProgress() = 0;
  // Milliseconds of the progress that ended last.
  virtual uint32_t CallProgressTime() = 0;
  // Raises the session's refusal when the request (a function code) may not
  // run now because a debug run of the session is active.
  virtual void CheckStatementRequest(int32_t /*requestCode*/) {}
  // Brings the catalog, and the users and rights behind it, up to what
  // other sessions changed since the statement last looked: every run of a
  // prepared statement or call asks first, for the objects and rights it
  // kept from its last run (a reload starts a new catalog change count).
  // Mostly nothing changed, which costs a compare.
  virtual void CatchUpCatalog() {}
  // ---- Procedure calls ----
  // The procedure (else the function) of that name in the default schema;
  // 401 when there is none.
  virtual TCVNRoutine& FindStatementRoutine(std::u16string_view routineName) = 0;
  // 503 (operation as its reason) unless the session's current user may
  // execute the routine.
  virtual void CheckRoutineExecute(TCVNRoutine& routine, std::u16string_view operation) = 0;
  // The routine's rights become the session's for a call (its owner's: the
  // only security type stored), and go again.
  virtual void PushRoutineUser(TCVNRoutine& routine) = 0;
  virtual void PopRoutineUser() = 0;
  // Gives back the use of a routine manager that a prepared call held
  // (nothing once the database has let its routine managers go). Never raises.
  virtual void CloseStatementRoutine(TCVNRoutineManager& /*manager*/) noexcept {}
  // ---- Results and object definitions ----
  // Takes over the result cursor of a SELECT: it joins the database's
  // cursors, which the caller frees as any other. A live result's cursor
  // works on its source table's manager without a use of its own (the one
  // the query holds is the query's): liveResult gives it one, which the
  // cursor gives back when it goes.
  virtual TCVNCursor* AdoptStatementCursor(std::unique_ptr<TCVNLocalCursor> cursor, bool liveResult) = 0;
  // Gives a live result's cursor the use of its table that it gives back
  // when it goes (AdoptStatementCursor does it for liveResult; the cursor
  // then holds it, TCVNLocalCursor::TakeTableUse). A failure leaves the
  // cursor without one, and freed it gives back none.
  virtual void GiveCursorTableUse(TCVNLocalCursor& cursor) = 0;
  // The two sides of the object definition handlers; nullptr: the
  // statements cannot run here. The database side lives for one statement
  // run; while it lives the handlers write the failures into the event log.
  virtual std::unique_ptr<TCVNDDLDatabase> StatementDDLDatabase();
  virtual TCVNDDLSession* StatementDDLSession() { return nullptr; }
};

}  // namespace cvn
