/*
 * Wraps the parser, validater and text builder so that their public operations enter a thread-use
 * scope before handing over to the protected Do... operation. The validater also keeps a stack of
 * states: Initialize pushes the current one and binds a new expression, and Validate or Unlock
 * pops it again. Scopes nest on one thread, so an implementation may call back into the same
 * object while it is working.
 */
#include "engine/sql/core/cvnexprservices.h"

#include <cassert>
#include <stdexcept>

#include "engine/foundation/base/cvnfinally.h"

namespace cvn {

// ---- TCVNSingleThreadUse -------------------------------------------------------------------------

TCVNSingleThreadUse::TScope::TScope(TCVNSingleThreadUse& use) noexcept : FUse(use) {
#ifndef NDEBUG
  const std::thread::id self = std::this_thread::get_id();
  // A default thread id means that nobody holds the object, so the exchange succeeds only on a
  // free one. On failure it writes the holder's id into expected, which the assertion then
  // compares.
  std::thread::id expected{};
  if (!FUse.FOwner.compare_exchange_strong(expected, self)) {
    // Held already: only the holding thread may come in again.
    assert(expected == self && "a session's compiler object is used by two threads at once");
  }
  ++FUse.FDepth;
  FEntered = true;
#endif
}

TCVNSingleThreadUse::TScope::~TScope() {
  // In release builds FEntered stays false and nothing is touched. Otherwise only the outermost
  // scope gives up ownership; an inner one just lowers the depth.
  if (FEntered && --FUse.FDepth == 0) FUse.FOwner.store(std::thread::id{});
}

// ---- TCVNExprParser ---------------------------------------------------------------------------------

void TCVNExprParser::Initialize(TCVNCompiledExpr& expr) {
  TCVNSingleThreadUse::TScope scope(FUse);
  // The expression is bound first because DoInitialize may read it through Expr().
  FExpr = &expr;
  DoInitialize();
}

TCVNExprTokenPtr TCVNExprParser::ParseExpr(TCVNParseOptions options) {
  TCVNSingleThreadUse::TScope scope(FUse);
  return DoParseExpr(options);
}

TCVNExprTokenPtr TCVNExprParser::ParseQuery(TCVNParseOptions options) {
  TCVNSingleThreadUse::TScope scope(FUse);
  return DoParseQuery(options);
}

TCVNExprTokenPtr TCVNExprParser::ParseStatement(TCVNParseOptions options) {
  TCVNSingleThreadUse::TScope scope(FUse);
  return DoParseStatement(options);
}

TCVNExprTokenPtr TCVNExprParser::ParseScriptRoutine(TCVNParseOptions options) {
  TCVNSingleThreadUse::TScope scope(FUse);
  return DoParseScriptRoutine(options);
}

TCVNExprTokenPtr TCVNExprParser::ParseFunctionRoutine(TCVNParseOptions options) {
  TCVNSingleThreadUse::TScope scope(FUse);
  return DoParseFunctionRoutine(options);
}

TCVNExprTokenPtr TCVNExprParser::ParseProcedureRoutine(TCVNParseOptions options) {
  TCVNSingleThreadUse::TScope scope(FUse);
  return DoParseProcedureRoutine(options);
}

TCVNExprTokenPtr TCVNExprParser::ParseJobRoutine(TCVNParseOptions options) {
  TCVNSingleThreadUse::TScope scope(FUse);
  return DoParseJobRoutine(options);
}

TCVNExprTokenPtr TCVNExprParser::ParseTriggerRoutine(TCVNParseOptions options) {
  TCVNSingleThreadUse::TScope scope(FUse);
  return DoParseTriggerRoutine(options);
}

// ---- TCVNExprValidater ------------------------------------------------------------------------------

void TCVNExprValidater::Initialize(TCVNCompiledExpr& expr) {
  TCVNSingleThreadUse::TScope scope(FUse);
  // The push must come before the fields are overwritten. If the outer validation has reached
  // parameter number 4, the nested one starts at 1 and RestoreState brings back 4.
  FSaved.push_back(
      {FExpr, FRequiredDataType, FRequiredSubType, FTransformBooleans, FParamOperator, FParamNum});
  FExpr = &expr;
  FParamOperator = toINPUT;
  FParamNum = 1;
  FTransformBooleans = false;
  DoInitialize();
}

void TCVNExprValidater::RestoreState() noexcept {
  const TSavedState saved = FSaved.back();
  FSaved.pop_back();
  FExpr = saved.Expr;
  FRequiredDataType = saved.RequiredDataType;
  FRequiredSubType = saved.RequiredSubType;
  FTransformBooleans = saved.TransformBooleans;
  FParamOperator = saved.ParamOperator;
  FParamNum = saved.ParamNum;
}

void TCVNExprValidater::Validate() {
  TCVNSingleThreadUse::TScope scope(FUse);
  // Checked before the restore is set up, because RestoreState would otherwise take an entry from
  // an empty stack.
  if (FSaved.empty()) throw std::logic_error("Validate without Initialize");
  // Declared after scope and so destroyed before it: the state is put back while this thread still
  // holds the object, also when DoValidate raises.
  const TCVNFinally restore([this] { RestoreState(); });
  DoValidate();
}

void TCVNExprValidater::Unlock() {
  TCVNSingleThreadUse::TScope scope(FUse);
  if (FSaved.empty()) throw std::logic_error("Unlock without Initialize");
  const TCVNFinally restore([this] { RestoreState(); });
  DoUnlock();
}

// ---- TCVNExprBuilder --------------------------------------------------------------------------------

void TCVNExprBuilder::BuildQuery(const TCVNExprToken* query, bool noLineBreaks) {
  TCVNSingleThreadUse::TScope scope(FUse);
  DoBuildQuery(query, noLineBreaks);
}

void TCVNExprBuilder::BuildStatement(const TCVNExprToken* statement) {
  TCVNSingleThreadUse::TScope scope(FUse);
  DoBuildStatement(statement);
}

void TCVNExprBuilder::BuildExpr(const TCVNExprToken* token) {
  TCVNSingleThreadUse::TScope scope(FUse);
  DoBuildExpr(token);
}

TCVNString TCVNExprBuilder::ExpressionLiteral() const {
  // Reading the text takes the scope as well, which is why FUse is mutable.
  TCVNSingleThreadUse::TScope scope(FUse);
  return GetExpressionLiteral();
}

void TCVNExprBuilder::ClearExpr() {
  TCVNSingleThreadUse::TScope scope(FUse);
  DoClearExpr();
}

}  // namespace cvn
