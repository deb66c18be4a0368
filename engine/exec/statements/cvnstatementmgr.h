#pragma once
// TCVNLocalStatementManager: one SQL text prepared on an open database of the
// local engine and executed any number of times with new parameter values.
// Preparing compiles the text against the database's catalog (under the
// catalog's read lock) with the rights of the session's current user, sorts
// the statement by kind and binds the parameter list to the values of the
// statement's "?" declarations. Executing runs the statement by its kind; a
// data statement (INSERT, UPDATE, DELETE) runs as a statement of its
// database (TCVNDatabaseManager::BeginStatement), in or outside a
// transaction, so that a statement that fails or is cancelled part-way
// changes nothing; CREATE TABLE ... AS whose rows fail drops its new table
// again. A query or data change is a progress run of the session, and one
// the client stops ends with ECVNAbortException.
//
// What a prepared statement needs of its database and session is
// TCVNStatementDatabase (engine/exec/managers/cvnstatementdatabase.h).
//
// A statement manager belongs to one open database of one session and is
// used by that session's thread only.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/catalog/cvncatalogexpr.h"
#include "engine/exec/context/cvnevaluatorcontext.h"
#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/exec/dml/cvndmlmanager.h"
#include "engine/exec/managers/cvnddlservices.h"
#include "engine/exec/managers/cvnmanagers.h"
#include "engine/exec/managers/cvnstatementdatabase.h"
#include "engine/exec/query/cvnquerymanager.h"
#include "engine/sql/core/cvnexprtoken.h"

namespace cvn {

class TCVNCatalog;
class TCVNLocalCursor;
class TCVNRoutine;
class TCVNRoutineManager;
class TCVNUser;

enum class TCVNStatementKind : int32_t {
  skOther = 0,
  skSelect,
  skInsert,
  skUpdate,
  skDelete,
  skCreateTableAs,
  // CREATE, ALTER, DROP, RENAME of an object, ENABLE and DISABLE: the
  // object definition handlers run it.
  skDefinition,
  // START TRANSACTION, COMMIT, ROLLBACK: the database's own transaction.
  skTransaction
};

// The compiled text of a prepared statement: one statement with "?"
// parameters, queries, database, schema and table qualifiers and INTO.
class TCVNDatabaseStatement : public TCVNCatalogStatement {
 public:
  TCVNDatabaseStatement() : TCVNCatalogStatement(nullptr) {}
  TCVNExprTokenPtr ParseTokens() override;
  // The SQL builder the statement compiled with, which writes the SQL of its
  // execution plan (nullptr: none).
  TCVNExprBuilder* PlanBuilder() { return GetBuilder(); }
};

class TCVNLocalStatementManager : public TCVNStatementManager {
 public:
  // Requires: database outlives the manager.
  explicit TCVNLocalStatementManager(TCVNStatementDatabase& database);
  ~TCVNLocalStatementManager() override;

  TCVNStatementDatabase& Database() const noexcept { return FDatabase; }
  TCVNDatabaseStatement& Statement() noexcept { return FStatement; }
  TCVNStatementKind Kind() const noexcept { return FKind; }
  int32_t ExecutionCount() const noexcept { return FExecutionCount; }
  const std::u16string& ResultCursorName() const noexcept { return FResultCursorName; }
  void SetResultCursorName(std::u16string value) { FResultCursorName = std::move(value); }
  // The text with every secret value (a password) redacted: what logs show.
  // Worked out once per prepared text: every run logs it.
  const std::u16string& LoggedText() const;

  // Compiles the text (error 700 for a compile error; startLine and
  // startColumn, when not 0, are the position errors report) and binds the
  // parameters. A failure leaves the catalog and the tree unlocked.
  void Prepare(std::u16string_view statementToPrepare, int32_t startLine = 0, int32_t startColumn = 0);

  // Lets go of the tables the statement holds (its execution manager, the
  // cursors its tree's values keep): the database's reset and close. The
  // next run opens them again; the parameter values stay.
  void Reset() noexcept;

  std::unique_ptr<TCVNParamValues> CreateParamValues() override;
  uint32_t GetElapsedTime() const override { return FElapsedTime; }
  bool GetLiveResult() const override { return FLiveResult; }
  std::u16string GetExecutionPlan() const override { return FExecutionPlan; }
  int32_t GetAffectedRowCount() const override { return FAffectedRows; }
  bool GetStmtResult() const override { return FStmtResult; }
  // The result cursor of a SELECT, else nullptr. Failures are reported to
  // the database (function code 251) and travel on; a run the session
  // stopped raises ECVNAbortException.
  TCVNCursor* Execute() override;

 protected:
  // How each kind of statement runs; each sets the affected rows (and the
  // plan, the live flag) it knows. Until their execution managers are
  // attached each raises 401 naming the statement.
  // ExecuteData answers false when the session stopped the run.
  virtual TCVNCursor* ExecuteQuery();
  virtual bool ExecuteData();
  virtual void ExecuteOther();
  // START TRANSACTION, COMMIT or ROLLBACK on the statement's database.
  void ExecuteTransaction();
  // CREATE TABLE ... AS: the table and its rows are made by the object
  // definition handler, which drops the table again when its rows fail.
  void ExecuteCreateTableAs();
  // Runs the statement through the object definition handlers.
  void RunDefinition();
  void SetAffectedRows(int32_t value) noexcept { FAffectedRows = value; }
  void SetExecutionPlan(std::u16string value) { FExecutionPlan = std::move(value); }
  void SetLiveResult(bool value) noexcept { FLiveResult = value; }
  void SetStmtResult(bool value) noexcept { FStmtResult = value; }
  [[noreturn]] void NotAvailable() const;

 private:
  // The clause of the statement's "?" declarations, or nullptr.
  TCVNExprToken* ParamsClause() const;
  // The parameter list refers to the declarations' values, in order.
  void LoadParamValues();
  // A data statement runs all-or-nothing: a failure or a stop takes back
  // what it changed.
  void ExecuteDataAtomically();
  // The query manager of a SELECT, made with the statement's context
  // installed on the session's evaluator.
  TCVNQueryManager& QueryManager(TCVNLocalExprEvaluator& evaluator);
  // Frees the query manager; the parameters keep their values.
  void DropQueryManager();
  // The manager of an INSERT, UPDATE or DELETE, made and initialized with
  // the statement's context installed on the session's evaluator.
  TCVNDataManager& DataManager(TCVNLocalExprEvaluator& evaluator);

  TCVNStatementDatabase& FDatabase;
  TCVNDatabaseStatement FStatement;
  TCVNStatementKind FKind = TCVNStatementKind::skOther;
  int32_t FExecutionCount = 0;
  std::u16string FResultCursorName = u"Query";
  uint32_t FElapsedTime = 0;
  int32_t FAffectedRows = 0;
  std::u16string FExecutionPlan;
  bool FLiveResult = false;
  bool FStmtResult = false;
  // The statement's evaluation context: its database.
  TCVNEvaluatorContext FContext;
  std::unique_ptr<TCVNDataManager> FDataManager;
  std::unique_ptr<TCVNQueryManager> FQueryManager;
  // The run reached the object definition handlers, which log its failure.
  bool FHandlerLogs = false;
  // LoggedText of the text and tree prepared last (valid while FLoggedTextMade).
  mutable std::u16string FLoggedText;
  mutable bool FLoggedTextMade = false;
};

}  // namespace cvn
