#include "engine/exec/statements/cvnstatementmgr.h"

#include <chrono>

#include "engine/exec/values/cvnvariables.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/sql/core/cvnexprservices.h"
#include "engine/sql/core/cvnsecrets.h"
#include "engine/sql/core/cvntokens.h"

namespace cvn {

namespace {

TCVNStatementKind KindOf(const TCVNExprToken* root) {
  if (root == nullptr) return TCVNStatementKind::skOther;
  if (root->TokenType() == ttQUERY) return TCVNStatementKind::skSelect;
  if (root->TokenType() != ttDYNSTATEMENT) return TCVNStatementKind::skOther;
  switch (root->TokenOperator()) {
    case toINSERT:
      return TCVNStatementKind::skInsert;
    case toUPDATE:
      return TCVNStatementKind::skUpdate;
    case toDELETE:
      return TCVNStatementKind::skDelete;
    case toCREATE: {
      if (root->TokenID() != CVN_OBJECT_TABLE) return TCVNStatementKind::skOther;
      const TCVNExprToken* as = root->Argument(CVN_TABLE_AS);
      return as != nullptr && as->Argument(CVN_TABLEAS_QUERY) != nullptr ? TCVNStatementKind::skCreateTableAs
                                                                         : TCVNStatementKind::skOther;
    }
    default:
      return TCVNStatementKind::skOther;
  }
}

uint32_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

TCVNExprTokenPtr TCVNDatabaseStatement::ParseTokens() {
  TCVNExprParser& parser = RequireParser();
  parser.Initialize(*this);
  return parser.ParseStatement({poAllowParameters, poAllowQueries, poAllowDatabaseQualifier,
                                poAllowSchemaQualifier, poAllowTableQualifier, poAllowInto});
}

TCVNLocalStatementManager::TCVNLocalStatementManager(TCVNStatementDatabase& database) : FDatabase(database) {
  FStatement.SetCatalog(&database.StatementCatalog());
  FStatement.SetEffectiveUser(database.StatementUser());
}

TCVNLocalStatementManager::~TCVNLocalStatementManager() {
  // The parameter list refers to the tree's values: it goes first.
  ParamValues().DeleteAll();
}

std::u16string TCVNLocalStatementManager::LoggedText() const {
  return RedactSecrets(FStatement.Expression(), FStatement.Tokens());
}

std::unique_ptr<TCVNParamValues> TCVNLocalStatementManager::CreateParamValues() {
  return std::make_unique<TCVNReferencedParamValues>(FDatabase.StatementCharacterSet());
}

void TCVNLocalStatementManager::Prepare(std::u16string_view statementToPrepare, int32_t startLine,
                                        int32_t startColumn) {
  ParamValues().DeleteAll();
  FStatement.SetExpression(TCVNString(statementToPrepare));
  FStatement.SetStartLine(startLine);
  FStatement.SetStartColumn(startColumn);
  FDatabase.BeginStatementRead();
  try {
    FStatement.Compile();
    try {
      FKind = KindOf(FStatement.Tokens());
      LoadParamValues();
    } catch (...) {
      ParamValues().DeleteAll();
      FStatement.Unlock();
      throw;
    }
    FStatement.Unlock();
  } catch (...) {
    FDatabase.EndStatementRead();
    throw;
  }
  FDatabase.EndStatementRead();
}

TCVNExprToken* TCVNLocalStatementManager::ParamsClause() const {
  TCVNExprToken* root = FStatement.Tokens();
  switch (FKind) {
    case TCVNStatementKind::skSelect:
      return root->Argument(CVN_QUERY_PARAMS);
    case TCVNStatementKind::skInsert:
    case TCVNStatementKind::skUpdate:
    case TCVNStatementKind::skDelete: {
      TCVNExprToken* query = root->Argument(CVN_DML_QUERY);
      return query != nullptr ? query->Argument(CVN_QUERY_PARAMS) : nullptr;
    }
    case TCVNStatementKind::skCreateTableAs: {
      TCVNExprToken* query = root->Argument(CVN_TABLE_AS)->Argument(CVN_TABLEAS_QUERY);
      return query->Argument(CVN_QUERY_PARAMS);
    }
    case TCVNStatementKind::skOther:
      break;
  }
  return nullptr;
}

void TCVNLocalStatementManager::LoadParamValues() {
  TCVNParamValues& params = ParamValues();
  params.DeleteAll();
  TCVNExprToken* clause = ParamsClause();
  if (clause == nullptr) return;
  const int32_t characterSet = FDatabase.StatementCharacterSet();
  for (int32_t i = 0; i < clause->NumArguments(); ++i) {
    TCVNExprToken* declaration = clause->Argument(i);
    if (declaration == nullptr || declaration->TokenType() != ttDYNPARAM) continue;
    if (declaration->Value() == nullptr)
      declaration->SetValue(std::make_unique<TCVNDynamicParamValue>(characterSet, *declaration));
    params.Add(*declaration->Value());
  }
}

TCVNCursor* TCVNLocalStatementManager::Execute() {
  FStmtResult = false;
  FAffectedRows = 0;
  ++FExecutionCount;
  const auto start = std::chrono::steady_clock::now();
  try {
    TCVNCursor* cursor = nullptr;
    switch (FKind) {
      case TCVNStatementKind::skSelect:
        cursor = ExecuteQuery();
        break;
      case TCVNStatementKind::skInsert:
      case TCVNStatementKind::skUpdate:
      case TCVNStatementKind::skDelete:
      case TCVNStatementKind::skCreateTableAs:
        ExecuteDataAtomically();
        break;
      case TCVNStatementKind::skOther:
        ExecuteOther();
        break;
    }
    FElapsedTime = MillisecondsSince(start);
    FDatabase.StatementExecuted(LoggedText(), FAffectedRows, FElapsedTime);
    return cursor;
  } catch (const std::exception& error) {
    FElapsedTime = MillisecondsSince(start);
    FDatabase.StatementFailed(error, fcExecuteStatement);
    throw;
  }
}

void TCVNLocalStatementManager::ExecuteDataAtomically() {
  if (FDatabase.StatementInTransaction()) {
    ExecuteData();
    return;
  }
  FDatabase.StartStatementTransaction();
  try {
    ExecuteData();
  } catch (...) {
    try {
      FDatabase.RollbackStatementTransaction();
    } catch (...) {
      // The statement's own error is the one to report.
    }
    FAffectedRows = 0;
    throw;
  }
  FDatabase.CommitStatementTransaction();
}

TCVNCursor* TCVNLocalStatementManager::ExecuteQuery() { NotAvailable(); }

void TCVNLocalStatementManager::ExecuteData() { NotAvailable(); }

void TCVNLocalStatementManager::ExecuteOther() { NotAvailable(); }

void TCVNLocalStatementManager::NotAvailable() const {
  throw ECVNException(
      CVN_ERROR_NOT_FOUND,
      FormatStr(u"The execution of this statement is not available yet (%s)", {LoggedText()}));
}

}  // namespace cvn
