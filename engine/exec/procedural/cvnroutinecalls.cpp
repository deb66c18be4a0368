// Calls of stored procedures and functions from procedural SQL and
// expressions, and the functions that read the current database's
// transaction and identity state.
//
// The value of a function call in a query or a column's expression
// (TCVNRoutineValue) keeps the call prepared on the tree's own database from
// call to call, so that a function called for every row compiles its
// routine once. A call in procedural SQL, or in a database that USE made
// current, is prepared for the call and given back after it: a routine's
// tree must not keep the routine (or one that calls it back) open, and a
// tree may outlive another database's manager. Either way the prepared call
// checks EXECUTE again at every call.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/tables/cvnbasetable.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/exec/context/cvnroutinevalue.h"
#include "engine/exec/statements/cvnproceduremgr.h"
#include "engine/exec/statements/cvnstatementmgr.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnformat.h"

namespace cvn {

namespace {

// 901 "An error occurred with the <name> routine at line <l> and column <c>
// (<what>)", with code (the failure's own, when it is an engine error).
[[noreturn]] void RaiseRoutineError(int32_t code, const TCVNExprToken& call, std::u16string_view what) {
  throw ECVNException(code,
                      FormatStr(ErrorTemplateText(TCVNErrorTemplate::Routine),
                                {call.Name(), IntToStr16(call.Line()), IntToStr16(call.Col()), what}),
                      call.Line(), call.Col());
}

// The value of a routine's declaration as a call found it, put back when
// the call ends.
struct TSavedParam {
  TCVNExprToken* Declaration;
  std::unique_ptr<TCVNContainedValue> Value;
};

std::unique_ptr<TCVNContainedValue> CopyOf(const TCVNValue& value) {
  auto copy = std::make_unique<TCVNContainedValue>(value.CharacterSet());
  copy->SetRaiseTruncationErrors(false);
  copy->SetDataType(value.DataType());
  copy->SetSubType(value.SubType());
  copy->SetLength(value.Length());
  copy->SetScale(value.Scale());
  copy->SetCollation(value.Collation());
  copy->Assign(value);
  return copy;
}

// Whether an output argument of call writes into the declaration (a
// recursive call that passes its own output parameter on): the inner run's
// value is then the one to keep.
bool CallWritesInto(const TCVNExprToken& call, const TCVNParamValues& params,
                    const TCVNExprToken& declaration) {
  for (int32_t i = 0; i < call.NumArguments() && i < params.Count(); ++i) {
    const TCVNExprToken* argument = call.Argument(i);
    if (argument != nullptr && argument->TokenType() == ttPARAMREF &&
        argument->SourceToken() == &declaration && params.Params(i).IsOutput())
      return true;
  }
  return false;
}

// The base table of that name in the default schema, for the current user (401 when missing).
TCVNBaseTable& NamedTable(TCVNStatementDatabase& database, std::u16string_view name) {
  TCVNCatalog& catalog = database.StatementCatalog();
  TCVNConfigObject* schema = catalog.DefaultSchema();
  if (schema == nullptr) throw ECVNException(TCVNErrorTemplate::NotExists, {u"schema", u"Default"});
  return *catalog.FindTable(*schema, name, database.StatementUser(), true, false);
}

}  // namespace

void TCVNLocalExprEvaluator::CallRoutine(TCVNExprToken& call, TCVNValue* result) {
  TCVNDatabaseManager* database = FContext->CurrentDatabaseManager();
  if (database == nullptr) RaiseRoutineError(CVN_ERROR_ROUTINE, call, u"No database is open");
  auto* kept = dynamic_cast<TCVNRoutineValue*>(call.Value());
  if (database != FContext->DatabaseManager()) kept = nullptr;
  TCVNProcedureManager* prepared = nullptr;
  try {
    prepared = kept != nullptr ? &kept->Prepared(*database) : database->PrepareProcedure(call.Name());
  } catch (const ECVNException& error) {
    RaiseRoutineError(error.ErrorCode(), call, error.ErrorMsg());
  }
  // A call prepared for this call alone goes back however the call ends.
  struct THandBack {
    TCVNDatabaseManager& Database;
    TCVNProcedureManager* Manager;
    ~THandBack() {
      if (Manager == nullptr) return;
      try {
        Database.FreeProcedureManager(Manager);
      } catch (...) {  // the call's own error, if any, is the one to report
      }
    }
  } handBack{*database, kept != nullptr ? nullptr : prepared};
  auto* manager = dynamic_cast<TCVNLocalProcedureManager*>(prepared);
  if (manager == nullptr)
    throw std::logic_error("CallRoutine: the database prepared no local procedure call");
  manager->SetInRoutine(true);
  TCVNParamValues& params = manager->ParamValues();

  // The routine may be running already (recursion, or a caller up the chain):
  // its parameters' values are set aside and come back after the call.
  std::vector<TSavedParam> saved;
  std::vector<TCVNExprToken*> declarations = manager->ParamTokens();
  if (TCVNExprToken* declaredResult = manager->ResultToken()) declarations.push_back(declaredResult);
  for (TCVNExprToken* declaration : declarations) {
    if (declaration->Value() != nullptr) saved.push_back({declaration, CopyOf(*declaration->Value())});
  }
  const auto restore = [&] {
    for (TSavedParam& param : saved) {
      if (param.Declaration->Value() == nullptr || CallWritesInto(call, params, *param.Declaration)) continue;
      param.Declaration->Value()->Assign(*param.Value);
    }
  };
  try {
    CopyInputParams(call, params);
    manager->Execute();
    CopyOutputParams(call, params);
    if (result != nullptr) {
      const TCVNValue* value = manager->ResultValue();
      if (value == nullptr)
        result->SetNull(true);
      else
        result->Assign(*value);
    }
  } catch (const ECVNException& error) {
    restore();
    RaiseRoutineError(error.ErrorCode(), call, error.ErrorMsg());
  } catch (const std::logic_error&) {
    restore();
    throw;
  } catch (const ECVNAbortException&) {
    // A stop stays a stop: no EXCEPTION clause may take it for an error.
    restore();
    throw;
  } catch (const std::exception& error) {
    restore();
    RaiseRoutineError(CVN_ERROR_ROUTINE, call, Utf8ToUtf16(error.what()));
  }
  restore();
}

TCVNStatementDatabase& TCVNLocalExprEvaluator::CurrentStatementDatabase(const TCVNExprToken& token) {
  auto* database = dynamic_cast<TCVNStatementDatabase*>(FContext->CurrentDatabaseManager());
  if (database == nullptr)
    throw ECVNException(
        CVN_ERROR_STATEMENT,
        FormatStr(ErrorTemplateText(TCVNErrorTemplate::Statement),
                  {IntToStr16(token.Line()), IntToStr16(token.Col()), u"No database is open"}),
        token.Line(), token.Col());
  return *database;
}

void TCVNLocalExprEvaluator::EvaluateUDF(TCVNExprToken& token) {
  EvaluateArguments(token);
  CallRoutine(token, token.Value());
}

TCVNExprToken* TCVNLocalExprEvaluator::ExecuteCallStatement(TCVNExprToken& token) {
  TCVNExprToken* procedure = token.Argument(CVN_CALL_PROCEDURE);
  if (procedure == nullptr) return nullptr;
  EvaluateArguments(*procedure);
  InitializeTokenValue(*procedure);
  CallRoutine(*procedure, nullptr);
  return nullptr;
}

void TCVNLocalExprEvaluator::EvaluateInTransaction(TCVNExprToken& token) {
  EvaluateArguments(token);
  AnswerInTransaction(token);
}

void TCVNLocalExprEvaluator::AnswerInTransaction(TCVNExprToken& token) {
  TCVNStatementDatabase& database = CurrentStatementDatabase(token);
  const TCVNExprToken* argument = token.Argument(0);
  if (argument == nullptr) {
    token.Value()->SetAsBoolean(database.StatementInTransaction());
    return;
  }
  const std::u16string name = argument->Value()->AsString();
  token.Value()->SetAsBoolean(NamedTable(database, name).ObjectState().Contains(osInTransaction));
}

void TCVNLocalExprEvaluator::EvaluateLastIdentity(TCVNExprToken& token) {
  EvaluateArguments(token);
  AnswerLastIdentity(token);
}

void TCVNLocalExprEvaluator::AnswerLastIdentity(TCVNExprToken& token) {
  TCVNStatementDatabase& database = CurrentStatementDatabase(token);
  const TCVNExprToken* tableName = token.Argument(0);
  const TCVNExprToken* columnName = token.Argument(1);
  if (tableName == nullptr || columnName == nullptr)
    throw std::logic_error("LASTIDENTITY without its table and column");
  TCVNBaseTable& table = NamedTable(database, tableName->Value()->AsString());
  const std::u16string column = columnName->Value()->AsString();
  TCVNColumn* found = table.Columns().FindColumn(column);
  if (found == nullptr) found = static_cast<TCVNColumn*>(table.Columns().FindByName(column, true));
  token.Value()->SetAsInteger(found->LastValue());
}

}  // namespace cvn
