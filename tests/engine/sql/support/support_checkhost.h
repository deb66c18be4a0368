#pragma once
// A stand-in for the validater under the statement and routine checks
// (TCVNStatementCheckHost): it validates nothing, records the routines and
// queries it is handed, and raises plain kind and type errors ("Expected
// integer but instead found x") at the token's line and column, quoting
// "(hidden)" while hidden text is on.

#include <string>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/validate/cvnstmtchecks.h"

namespace cvn::test {

class TCVNTestCheckHost : public TCVNStatementCheckHost {
 public:
  std::vector<std::u16string> routines;  // names of the routines validated
  int queries = 0;

  void ValidateExpression(TCVNExprToken&) override {}
  void ValidateQuery(TCVNExprToken&) override { ++queries; }
  void ValidateStatements(TCVNExprToken& routine) override { routines.push_back(routine.Name()); }
  void CheckDataType(TCVNExprToken&) override {}
  void CheckTokenKind(const TCVNExprToken& token, std::initializer_list<TCVNTokenType> kinds) override {
    for (TCVNTokenType kind : kinds)
      if (token.TokenType() == kind) return;
    Expected(token, "constant value");
  }
  void CheckStringOperand(const TCVNExprToken& token) override {
    if (token.DataType() != CVN_TYPE_CHAR) Expected(token, "string");
  }
  void CheckIntegerOperand(const TCVNExprToken& token) override {
    const int32_t type = token.DataType();
    if (type != CVN_TYPE_SMALLINT && type != CVN_TYPE_INTEGER && type != CVN_TYPE_BIGINT)
      Expected(token, "integer");
  }
  void CheckNumericOperand(const TCVNExprToken& token) override {
    if (token.DataType() < CVN_TYPE_SMALLINT || token.DataType() > CVN_TYPE_DECIMAL)
      Expected(token, "number");
  }
  void CheckDateOperand(const TCVNExprToken& token) override {
    if (token.DataType() != CVN_TYPE_DATE) Expected(token, "date");
  }
  void CheckTimeOperand(const TCVNExprToken& token) override {
    if (token.DataType() != CVN_TYPE_TIME) Expected(token, "time");
  }
  void CheckConditionType(const TCVNExprToken&) override {}
  [[noreturn]] void InvalidError(const TCVNExprToken& at, std::u16string_view reason) override {
    Raise(at, "Invalid expression " + Text(at) + " found, " + Utf16ToUtf8(reason));
  }
  void BeginHiddenText() override { ++FHidden; }
  void EndHiddenText() override { --FHidden; }

 private:
  std::string Text(const TCVNExprToken& token) const {
    if (FHidden > 0) return "(hidden)";
    return Utf16ToUtf8(token.TokenConstant().empty() ? token.Name() : token.TokenConstant());
  }
  [[noreturn]] void Expected(const TCVNExprToken& at, const std::string& what) {
    Raise(at, "Expected " + what + " but instead found " + Text(at));
  }
  [[noreturn]] static void Raise(const TCVNExprToken& at, const std::string& message) {
    throw ECVNException(CVN_ERROR_COMPILE, Utf8ToUtf16(message), at.Line(), at.Col());
  }
  int FHidden = 0;
};

}  // namespace cvn::test
