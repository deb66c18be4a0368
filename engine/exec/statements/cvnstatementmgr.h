#pragma once
// TCVNLocalStatementManager: one SQL text prepared on an open database of the
// local engine and executed any number of times with new parameter values.
// Preparing compiles the text against the database's catalog (under the
// catalog's read lock) with the rights of the session's current user, sorts
// the statement by kind and binds the parameter list to the values of the
// statement's "?" declarations. Executing runs the statement by its kind;
// outside a transaction a data statement (INSERT, UPDATE, DELETE, CREATE
// TABLE ... AS) runs inside an implicit transaction of the database, so that
// a statement that fails or is cancelled part-way changes nothing.
//
// TCVNStatementDatabase is what a prepared statement needs of its database
// and session; the local database manager implements it.
//
// A statement manager belongs to one open database of one session and is
// used by that session's thread only.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/catalog/cvncatalogexpr.h"
#include "engine/exec/managers/cvnmanagers.h"
#include "engine/sql/core/cvnexprtoken.h"

namespace cvn {

class TCVNCatalog;
class TCVNUser;

enum class TCVNStatementKind : int32_t {
  skOther = 0,
  skSelect,
  skInsert,
  skUpdate,
  skDelete,
  skCreateTableAs
};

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
  // The database's own transaction, and the implicit one of a single data
  // statement (over every table of the database).
  virtual bool StatementInTransaction() const = 0;
  virtual void StartStatementTransaction() = 0;
  virtual void CommitStatementTransaction() = 0;
  virtual void RollbackStatementTransaction() = 0;
  // A statement ran for elapsedTime milliseconds; text holds no secret.
  virtual void StatementExecuted(std::u16string_view text, int32_t affectedRows, uint32_t elapsedTime) = 0;
  // A failure of a statement operation (functionCode: 251, 252).
  virtual void StatementFailed(const std::exception& error, int32_t functionCode) = 0;
};

// The compiled text of a prepared statement: one statement with "?"
// parameters, queries, database, schema and table qualifiers and INTO.
class TCVNDatabaseStatement : public TCVNCatalogStatement {
 public:
  TCVNDatabaseStatement() : TCVNCatalogStatement(nullptr) {}
  TCVNExprTokenPtr ParseTokens() override;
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
  std::u16string LoggedText() const;

  // Compiles the text (error 700 for a compile error; startLine and
  // startColumn, when not 0, are the position errors report) and binds the
  // parameters. A failure leaves the catalog and the tree unlocked.
  void Prepare(std::u16string_view statementToPrepare, int32_t startLine = 0, int32_t startColumn = 0);

  std::unique_ptr<TCVNParamValues> CreateParamValues() override;
  uint32_t GetElapsedTime() const override { return FElapsedTime; }
  bool GetLiveResult() const override { return FLiveResult; }
  std::u16string GetExecutionPlan() const override { return FExecutionPlan; }
  int32_t GetAffectedRowCount() const override { return FAffectedRows; }
  bool GetStmtResult() const override { return FStmtResult; }
  // The result cursor of a SELECT, else nullptr. Failures are reported to
  // the database (function code 251) and travel on.
  TCVNCursor* Execute() override;

 protected:
  // How each kind of statement runs; each sets the affected rows (and the
  // plan, the live flag) it knows. Until their execution managers are
  // attached each raises 401 naming the statement.
  virtual TCVNCursor* ExecuteQuery();
  virtual void ExecuteData();
  virtual void ExecuteOther();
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
  // A data statement outside a transaction runs all-or-nothing.
  void ExecuteDataAtomically();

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
};

}  // namespace cvn
