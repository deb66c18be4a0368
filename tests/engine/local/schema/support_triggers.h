#pragma once
// Helpers of the trigger tests: catalog tables whose triggers the real
// parser and validater compile, table managers over them with the session's
// evaluator, evaluator services that record what trigger bodies LOG, and a
// database whose statements (run by EXECUTE IMMEDIATE in a body) are test
// functions.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/exec/managers/cvnmanagers.h"
#include "tests/engine/catalog/support/support_tablecatalog.h"
#include "tests/engine/local/support_local.h"
#include "tests/engine/local/tables/support_tables.h"

namespace cvn::test {

// Every LOG of a body in Log; logged exceptions as "exception <code>".
class TTriggerServices : public TCVNEvaluatorServices {
 public:
  std::vector<std::string> Log;
  TCVNDatabaseManager* OpenDatabase(std::u16string_view databaseName) override;
  std::u16string DatabaseName(const TCVNDatabaseManager&) const override { return u"Hotel"; }
  void LogEvent(int32_t eventCategory, int32_t eventFunctionCode, int32_t eventErrorCode,
                const std::u16string& eventDescription) override;
  void LogException(const std::exception& error, int32_t functionCode) override;
  void SetStatementCacheSize(int32_t) override {}
  void SetProcedureCacheSize(int32_t) override {}
  std::u16string CurrentUserName() const override { return u"Admin"; }
  int32_t SessionID() const override { return 1; }
};

// A statement text runs the function registered under it; any other text is
// an engine error.
class TTriggerDatabase : public TCVNDatabaseManager {
 public:
  std::map<std::u16string, std::function<void()>> Statements;
  TCVNCursor* OpenTable(std::u16string_view, std::u16string_view, bool, bool) override { return nullptr; }
  TCVNStatementManager* PrepareStatement(std::u16string_view statementToPrepare) override {
    return PrepareStatement(statementToPrepare, 0, 0);
  }
  TCVNStatementManager* PrepareStatement(std::u16string_view statementToPrepare, int32_t startLine,
                                         int32_t startColumn) override;
  TCVNProcedureManager* PrepareProcedure(std::u16string_view) override { return nullptr; }
  TCVNScriptManager* PrepareScript(std::u16string_view) override { return nullptr; }
  void FreeStatementManager(TCVNStatementManager*& statementManager) override;
  void FreeProcedureManager(TCVNProcedureManager*& procedureManager) override { procedureManager = nullptr; }
  void FreeScriptManager(TCVNScriptManager*& scriptManager) override { scriptManager = nullptr; }
  void StartTransaction(const std::vector<std::u16string>&, int32_t) override {}
  void Commit(bool, bool) override {}
  void Rollback() override {}
};

// A catalog table with its table definition for a table manager.
struct TCatalogTable {
  TCVNBaseTable* Table = nullptr;
  TCVNTableDefinition Definition;
};

// A session with an evaluator and a catalog compiled by the real validater.
class TTriggerSession {
 public:
  TTriggerSession();
  ~TTriggerSession();

  // A table of the catalog ("__RowID" first), no keys.
  TCatalogTable& AddTable(std::u16string_view name, std::initializer_list<TColumnSpec> columns);
  // A table manager over it, opened.
  TCVNTableManager& OpenManager(TCatalogTable& table);
  // The body's LOG lines since the last call, joined by "|".
  std::string TakeLog();

  TTempFolder Folder;
  TTableConfig Config;
  TTableCatalog Catalog{&Config};
  TTestSession Session{Folder.Path()};
  TTestEvaluator Checks;
  TTriggerServices Services;
  TTriggerDatabase Database;
  TCVNEvaluatorContext BaseContext;
  std::unique_ptr<TCVNLocalExprEvaluator> Evaluator;

 private:
  std::vector<std::unique_ptr<TCatalogTable>> FTables;
  std::vector<std::unique_ptr<TCVNTableManager>> FManagers;
};

}  // namespace cvn::test
