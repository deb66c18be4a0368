#pragma once
// Pieces shared by the handler units of the validater (functions, procedural
// statements, SQL statements); not for use outside this folder.

#include <memory>
#include <vector>

#include "engine/sql/validate/cvnstmtchecks.h"
#include "engine/sql/validate/cvnvalidater.h"

namespace cvn {

// The validater as the statement and routine checks (cvnstmtchecks.h,
// cvnroutinechecks.h) see it. Lives for one check; one thread.
class TCVNValidaterHost final : public TCVNStatementCheckHost {
 public:
  explicit TCVNValidaterHost(TCVNSQLValidater& validater) : FValidater(validater) {}

  void ValidateExpression(TCVNExprToken& token) override { FValidater.ValidateExpression(token); }
  void ValidateQuery(TCVNExprToken& query) override { FValidater.ValidateQuery(query); }
  void ValidateStatements(TCVNExprToken& routine) override { FValidater.ValidateStatements(routine); }
  void CheckDataType(TCVNExprToken& typeToken) override { FValidater.CheckDataType(typeToken); }
  void CheckTokenKind(const TCVNExprToken& token, std::initializer_list<TCVNTokenType> kinds) override {
    FValidater.CheckTokenKind(token, kinds);
  }
  void CheckStringOperand(const TCVNExprToken& token) override { FValidater.CheckStringOperand(token); }
  void CheckIntegerOperand(const TCVNExprToken& token) override { FValidater.CheckIntegerOperand(token); }
  void CheckNumericOperand(const TCVNExprToken& token) override { FValidater.CheckNumericOperand(token); }
  void CheckDateOperand(const TCVNExprToken& token) override { FValidater.CheckDateOperand(token); }
  void CheckTimeOperand(const TCVNExprToken& token) override { FValidater.CheckTimeOperand(token); }
  void CheckConditionType(const TCVNExprToken& token) override { FValidater.CheckConditionType(token); }
  [[noreturn]] void InvalidError(const TCVNExprToken& at, std::u16string_view reason) override {
    FValidater.InvalidError(at, reason);
  }
  void BeginHiddenText() override {
    FHidden.push_back(std::make_unique<TCVNSQLValidater::THiddenText>(FValidater));
  }
  void EndHiddenText() override { FHidden.pop_back(); }

 private:
  TCVNSQLValidater& FValidater;
  std::vector<std::unique_ptr<TCVNSQLValidater::THiddenText>> FHidden;
};

// A call of a user-defined function (a ttFUNCREF of toUDF) or the procedure
// reference of CALL (a ttPROCREF): binds it (or, inside a routine of the same
// name, types it from that routine), checks every argument against the
// routine's parameter at its place and types "?" arguments from it.
// Function arguments are prepared (no row values, no arrays); procedure
// arguments only validated.
void ValidateRoutineCall(TCVNSQLValidater& validater, TCVNExprToken& call, bool function);

}  // namespace cvn
