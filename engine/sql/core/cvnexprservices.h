#pragma once
// The three compiler services a session owns: the parser (text to tree), the
// validater (names bound, types given, tree checked against the catalog) and
// the text builder (tree back to SQL or plan text). Compiled expressions reach
// them through these interfaces; the implementations live beside them in the
// SQL compiler library.
//
// Each session creates one of each and they serve one compilation at a time.
// The public operations are fixed here and check that the object is used by
// one thread at a time (in debug builds); implementations supply the
// protected Do... operations.

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/sql/core/cvntokens.h"

namespace cvn {

class TCVNCompiledExpr;

// Debug-build check that an object serving one session is not used by two
// threads at once. A thread holds the object from entering one of its public
// operations until the outermost such call returns; calls nested on that
// thread (a validation that compiles a view definition) are allowed. Release
// builds skip the check, but the helper and its scope have the same fields in
// every build, so a debug caller and a release library agree on every layout.
class TCVNSingleThreadUse {
 public:
  TCVNSingleThreadUse() = default;
  TCVNSingleThreadUse(const TCVNSingleThreadUse&) = delete;
  TCVNSingleThreadUse& operator=(const TCVNSingleThreadUse&) = delete;

  // Scope of one public operation.
  class TScope {
   public:
    explicit TScope(TCVNSingleThreadUse& use) noexcept;
    ~TScope();
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;

   private:
    TCVNSingleThreadUse& FUse;
    bool FEntered = false;  // the check ran and holds the object
  };

 private:
  std::atomic<std::thread::id> FOwner{};
  int32_t FDepth = 0;  // touched only by the owner
};

// Turns SQL text into token trees. Initialize binds the parser to the
// compiled expression whose text it reads and through which it reports errors
// (error 700, ExprError); each entry point parses from the start of that text
// and hands the caller the tree. A syntax error frees what was built and
// raises.
class TCVNExprParser : public TCVNBaseObject {
 public:
  TCVNExprParser() = default;
  TCVNExprParser(const TCVNExprParser&) = delete;
  TCVNExprParser& operator=(const TCVNExprParser&) = delete;

  void Initialize(TCVNCompiledExpr& expr);
  TCVNCompiledExpr* Expr() const noexcept { return FExpr; }

  // One full expression followed by nothing (column defaults, constraints, filters).
  TCVNExprTokenPtr ParseExpr(TCVNParseOptions options);
  TCVNExprTokenPtr ParseQuery(TCVNParseOptions options);
  TCVNExprTokenPtr ParseStatement(TCVNParseOptions options);
  TCVNExprTokenPtr ParseScriptRoutine(TCVNParseOptions options);
  TCVNExprTokenPtr ParseFunctionRoutine(TCVNParseOptions options);
  TCVNExprTokenPtr ParseProcedureRoutine(TCVNParseOptions options);
  TCVNExprTokenPtr ParseJobRoutine(TCVNParseOptions options);
  TCVNExprTokenPtr ParseTriggerRoutine(TCVNParseOptions options);

 protected:
  // Called after Expr() is bound: prepare to read its text.
  virtual void DoInitialize() {}
  virtual TCVNExprTokenPtr DoParseExpr(TCVNParseOptions options) = 0;
  virtual TCVNExprTokenPtr DoParseQuery(TCVNParseOptions options) = 0;
  virtual TCVNExprTokenPtr DoParseStatement(TCVNParseOptions options) = 0;
  virtual TCVNExprTokenPtr DoParseScriptRoutine(TCVNParseOptions options) = 0;
  virtual TCVNExprTokenPtr DoParseFunctionRoutine(TCVNParseOptions options) = 0;
  virtual TCVNExprTokenPtr DoParseProcedureRoutine(TCVNParseOptions options) = 0;
  virtual TCVNExprTokenPtr DoParseJobRoutine(TCVNParseOptions options) = 0;
  virtual TCVNExprTokenPtr DoParseTriggerRoutine(TCVNParseOptions options) = 0;

 private:
  TCVNCompiledExpr* FExpr = nullptr;
  TCVNSingleThreadUse FUse;
};

// Binds the names of a tree to what they denote, types every node and checks
// it, through the catalog hooks of the bound expression; errors are the
// expression's error 700. Unlock releases what validation locked.
//
// Validations nest (a view or routine validated while a statement is being
// validated): Initialize saves the state of the validation in progress (the
// bound expression, the required type, the Boolean rewriting switch and the
// dynamic-parameter direction and number) and binds the new expression;
// Validate and Unlock restore the saved state when they end, whether they
// succeed or raise. Requires: every Initialize is followed by exactly one
// Validate or Unlock.
class TCVNExprValidater : public TCVNBaseObject {
 public:
  TCVNExprValidater() = default;
  TCVNExprValidater(const TCVNExprValidater&) = delete;
  TCVNExprValidater& operator=(const TCVNExprValidater&) = delete;

  // Saves the current state, binds expr, and starts with INPUT parameters
  // numbered from 1 and the Boolean rewriting off; the required type stays
  // as it was until the caller sets it.
  void Initialize(TCVNCompiledExpr& expr);
  TCVNCompiledExpr* Expr() const noexcept { return FExpr; }

  // The type the whole expression must have; 0 means any.
  int32_t RequiredDataType() const noexcept { return FRequiredDataType; }
  void SetRequiredDataType(int32_t value) noexcept { FRequiredDataType = value; }
  int32_t RequiredSubType() const noexcept { return FRequiredSubType; }
  void SetRequiredSubType(int32_t value) noexcept { FRequiredSubType = value; }
  // Boolean values standing alone in a condition are rewritten as comparisons with TRUE.
  bool TransformBooleans() const noexcept { return FTransformBooleans; }
  void SetTransformBooleans(bool value) noexcept { FTransformBooleans = value; }
  // The direction (toINPUT, toOUTPUT, toINPUTOUTPUT) given to the "?"
  // parameters declared from now on, and the number of the next one.
  TCVNTokenOperator ParamOperator() const noexcept { return FParamOperator; }
  void SetParamOperator(TCVNTokenOperator value) noexcept { FParamOperator = value; }
  int32_t ParamNum() const noexcept { return FParamNum; }
  // Number of Initialize calls not yet ended by Validate or Unlock.
  int32_t NestingLevel() const noexcept { return static_cast<int32_t>(FSaved.size()); }

  // Validates the bound expression's tree. Requires: Initialize was called
  // (std::logic_error otherwise).
  void Validate();
  // Releases what validation of the bound expression's tree opened. The same requirement.
  void Unlock();

 protected:
  virtual void DoInitialize() {}
  virtual void DoValidate() = 0;
  virtual void DoUnlock() = 0;
  // The next "?" parameter takes the current number; the number then grows.
  int32_t TakeParamNum() noexcept { return FParamNum++; }

 private:
  struct TSavedState {
    TCVNCompiledExpr* Expr;
    int32_t RequiredDataType;
    int32_t RequiredSubType;
    bool TransformBooleans;
    TCVNTokenOperator ParamOperator;
    int32_t ParamNum;
  };
  void RestoreState() noexcept;

  TCVNCompiledExpr* FExpr = nullptr;
  int32_t FRequiredDataType = 0;
  int32_t FRequiredSubType = 0;
  bool FTransformBooleans = false;
  TCVNTokenOperator FParamOperator = toINPUT;
  int32_t FParamNum = 1;
  std::vector<TSavedState> FSaved;
  TCVNSingleThreadUse FUse;
};

// Writes trees back as SQL text, and as plan text with the optimiser's
// annotations. The Build... operations append to the text built so far
// (ExpressionLiteral); ClearExpr starts a new text.
class TCVNExprBuilder : public TCVNBaseObject {
 public:
  TCVNExprBuilder() = default;
  TCVNExprBuilder(const TCVNExprBuilder&) = delete;
  TCVNExprBuilder& operator=(const TCVNExprBuilder&) = delete;

  int32_t IndentationLevel() const noexcept { return FIndentationLevel; }
  void SetIndentationLevel(int32_t value) noexcept { FIndentationLevel = value; }
  bool IncludeLineBreaks() const noexcept { return FIncludeLineBreaks; }
  void SetIncludeLineBreaks(bool value) noexcept { FIncludeLineBreaks = value; }
  bool IncludePlan() const noexcept { return FIncludePlan; }
  void SetIncludePlan(bool value) noexcept { FIncludePlan = value; }
  bool IncludePlanCosts() const noexcept { return FIncludePlanCosts; }
  void SetIncludePlanCosts(bool value) noexcept { FIncludePlanCosts = value; }
  bool IncludeParameterValues() const noexcept { return FIncludeParameterValues; }
  void SetIncludeParameterValues(bool value) noexcept { FIncludeParameterValues = value; }

  void BuildQuery(const TCVNExprToken* query, bool noLineBreaks);
  void BuildStatement(const TCVNExprToken* statement);
  void BuildExpr(const TCVNExprToken* token);
  TCVNString ExpressionLiteral() const;
  void ClearExpr();

 protected:
  virtual void DoBuildQuery(const TCVNExprToken* query, bool noLineBreaks) = 0;
  virtual void DoBuildStatement(const TCVNExprToken* statement) = 0;
  virtual void DoBuildExpr(const TCVNExprToken* token) = 0;
  virtual TCVNString GetExpressionLiteral() const = 0;
  virtual void DoClearExpr() = 0;

 private:
  int32_t FIndentationLevel = 0;
  bool FIncludeLineBreaks = false;
  bool FIncludePlan = false;
  bool FIncludePlanCosts = false;
  bool FIncludeParameterValues = false;
  mutable TCVNSingleThreadUse FUse;
};

}  // namespace cvn
