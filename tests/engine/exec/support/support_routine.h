#pragma once
// What the procedural tests run routines with: a compiled routine (a SCRIPT
// or a FUNCTION, parsed and validated by the session's real parser and
// validater), a fake database that records transactions, prepared texts and
// closes, fake session services that record logged events, and a runner that
// executes the body on a local evaluator and answers what happened.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/core/cvncompiledexpr.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"

namespace cvn::test {

class TCVNRoutineTestExpr : public TCVNCompiledExpr {
 public:
  TCVNRoutineTestExpr() = default;
  ~TCVNRoutineTestExpr() override;

  TCVNString GetTypeName() const override { return u"script"; }
  TCVNExprTokenPtr ParseTokens() override;
  void ValidateTokens() override;
  TCVNString Build(TCVNExprToken* token, bool plan, bool planCosts, bool showParameterValues) override;
  void Unlock() override;
  void BindReference(TCVNExprToken* token, TCVNTokenType kind) override;
  TCVNString GetSourceName(const TCVNExprToken*) override { return u"Default"; }

 private:
  TCVNRoutineParser FParser;
  TCVNSQLValidater FValidater;
  TCVNSQLTextBuilder FBuilder;
};

// A statement the fake database prepares: "FAIL <code>" raises that code when
// executed, "BAD" fails to compile (700 at the position it was given plus
// one column), anything else executes and is recorded.
class TCVNFakeDatabase : public TCVNDatabaseManager {
 public:
  TCVNFakeDatabase(std::u16string name, std::vector<std::string>& log) : FName(std::move(name)), FLog(log) {}
  const std::u16string& Name() const { return FName; }

  void Close(bool forceClose) override;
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
  void StartTransaction(const std::vector<std::u16string>& tableNames, int32_t lockTimeout) override;
  void Commit(bool flush, bool keepLocks) override;
  void Rollback() override;

 private:
  std::u16string FName;
  std::vector<std::string>& FLog;
};

class TCVNFakeServices : public TCVNEvaluatorServices {
 public:
  // Every logged event, database operation and message, in order.
  std::vector<std::string> Log;
  std::map<std::u16string, std::unique_ptr<TCVNFakeDatabase>> Databases;
  int32_t StatementCacheSize = 0;

  TCVNFakeDatabase& Database(const std::u16string& name);
  TCVNDatabaseManager* OpenDatabase(std::u16string_view databaseName) override;
  std::u16string DatabaseName(const TCVNDatabaseManager& databaseManager) const override;
  void LogEvent(int32_t eventCategory, int32_t eventFunctionCode, int32_t eventErrorCode,
                const std::u16string& eventDescription) override;
  void LogException(const std::exception& error, int32_t functionCode) override;
  void SetStatementCacheSize(int32_t value) override { StatementCacheSize = value; }
  void SetProcedureCacheSize(int32_t) override {}
  std::u16string CurrentUserName() const override { return u"Admin"; }
  int32_t SessionID() const override { return 7; }
};

// One session: services, a base context in database "Hotel", an evaluator.
struct TCVNRoutineSession {
  TCVNFakeServices Services;
  TCVNEvaluatorContext BaseContext;
  TCVNLocalExprEvaluator Evaluator;

  TCVNRoutineSession();
  // Compiles and runs text (a SCRIPT or FUNCTION); answers the events logged
  // joined by "|", then "!ERROR <code> <message> @<line>:<column>" when the
  // run failed, or "!COMPILE <message>". The context of the run is pushed and
  // popped around it; inspect, when given, sees it before the pop.
  std::string Run(std::u16string_view text,
                  const std::function<void(TCVNEvaluatorContext&, TCVNExprToken&)>& inspect = {});
};

}  // namespace cvn::test
