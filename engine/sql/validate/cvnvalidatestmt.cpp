// The checks of SQL statement roots (ttDYNSTATEMENT): one handler per
// statement operator, registered in FillStatementHandlers at index
// operator - toALTER. A SELECT statement's root is its query, validated as an
// expression; statements without a handler are accepted as parsed. The
// definition and administrative statements are checked by the statement
// checks (cvnstmtchecks.h) through this validater.

#include <memory>
#include <vector>

#include "engine/sql/validate/cvnstmtchecks.h"
#include "engine/sql/validate/cvnvalidater.h"

namespace cvn {

namespace {

// The validater as the statement checks see it.
class TValidaterHost final : public TCVNStatementCheckHost {
 public:
  explicit TValidaterHost(TCVNSQLValidater& validater) : FValidater(validater) {}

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

void CheckStatementRoot(TCVNSQLValidater& validater, TCVNExprToken& root) {
  TValidaterHost host(validater);
  CheckStatement(host, root);
}

}  // namespace

void FillStatementHandlers(TCVNStatementHandlers& table) {
  table.fill(nullptr);
  // The data statements need the query checks; every other root goes to the statement checks.
  for (int32_t op = CVN_FIRST_STATEMENT_OPERATOR; op <= CVN_LAST_STATEMENT_OPERATOR; ++op) {
    if (op == toINSERT || op == toUPDATE || op == toDELETE || op == toSELECT) continue;
    table[static_cast<size_t>(op - CVN_FIRST_STATEMENT_OPERATOR)] = &CheckStatementRoot;
  }
}

}  // namespace cvn
