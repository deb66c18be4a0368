#pragma once
// TCVNExprEvaluator: evaluates a compiled, validated expression tree in place.
// Every node owns a value object (TCVNExprToken::Value); evaluating a node
// evaluates its operands first and then writes the node's own value. The
// class holds what every evaluator shares: the dispatch by node kind and
// operator through three handler tables, SQL's three-valued logic,
// comparisons under collations, BETWEEN, IN, LIKE, IS NULL, the arithmetic of
// numbers, dates, times and intervals, CAST, and the built-in functions (the
// handlers of those live in engine/exec/functions).
//
// What needs a session, a database, a cursor or a table is a virtual hook that
// does nothing here (the local evaluator supplies it), except that column and
// dynamic parameter references read the values of the evaluation context
// given to the constructor, and RAND draws on its random numbers.
//
// Arithmetic is checked: an integer result beyond its 32 or 64 bits, and a
// floating result that is not finite, raise error 1011 instead of passing on
// a wrapped number, a NaN or an infinity; a zero divisor gives NULL.
//
// Use: Initialize once, Evaluate for every row or execution (the root node's
// Value is the result), Reset when the tree is closed or prepared again. An
// evaluator and the tree it evaluates are used by one thread at a time: a
// tree is not re-entrant.

#include <array>
#include <cstdint>
#include <memory>
#include <typeinfo>

#include "engine/exec/eval/cvnevalcontext.h"
#include "engine/exec/eval/cvnevalvalues.h"
#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/value/cvnvalue.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/sql/core/cvntokens.h"

namespace cvn {

class TCVNExprEvaluator : public TCVNBaseObject {
 public:
  using THandler = void (TCVNExprEvaluator::*)(TCVNExprToken& token);

  // Values are made in characterSetToUse. Without a context, column and
  // parameter references keep an empty value and RAND uses a generator of
  // the evaluator's own.
  explicit TCVNExprEvaluator(int32_t characterSetToUse, TCVNEvalContext* context = nullptr);
  ~TCVNExprEvaluator() override;
  TCVNExprEvaluator(const TCVNExprEvaluator&) = delete;
  TCVNExprEvaluator& operator=(const TCVNExprEvaluator&) = delete;

  int32_t CharacterSet() const noexcept { return FCharacterSet; }
  TCVNEvalContext* Context() const noexcept { return FContext; }

  // nullptr is ignored. Prepares every node once before the tree is evaluated.
  void Initialize(TCVNExprToken* token);
  // nullptr is ignored. The result is token->Value().
  void Evaluate(TCVNExprToken* token);
  // nullptr is ignored. Frees every node's value, so the next evaluation
  // makes fresh ones (and forgets sorted IN lists and running sums).
  void Reset(TCVNExprToken* token);
  // Evaluates one node: its value is made when it has none, then the handler
  // of its kind and operator runs.
  void EvaluateToken(TCVNExprToken& token);

  // ---- Virtual operations -----------------------------------------------------------------------
  virtual std::unique_ptr<TCVNValue> CreateTokenValue(TCVNExprToken& token);
  virtual void InitializeTokenValue(TCVNExprToken& token);
  virtual void EvaluateRowValue(TCVNExprToken& token);
  virtual void EvaluateQuery(TCVNExprToken& token);
  virtual void EvaluateTableRef(TCVNExprToken& token);
  virtual void EvaluateUDF(TCVNExprToken& token);
  virtual void EvaluateCount(TCVNExprToken& token);
  virtual void EvaluateList(TCVNExprToken& token);
  virtual void EvaluateMax(TCVNExprToken& token);
  virtual void EvaluateMin(TCVNExprToken& token);
  virtual void EvaluateSum(TCVNExprToken& token);
  virtual void EvaluateSumSquare(TCVNExprToken& token);
  // IN and NOT IN over a subquery: the Boolean of IN into token's value.
  virtual void EvaluateInQuery(TCVNExprToken& left, int32_t partialLength, TCVNExprToken& query,
                               TCVNExprToken& token);
  virtual void EvaluateExists(TCVNExprToken& query, TCVNExprToken& token);
  virtual void EvaluateContains(TCVNExprToken& left, TCVNExprToken& right, TCVNExprToken& token);
  virtual void EvaluateContainsAny(TCVNExprToken& left, TCVNExprToken& right, TCVNExprToken& token);
  virtual void EvaluateErrorFunction(TCVNExprToken& token);
  // FALSE here.
  virtual void EvaluateAborted(TCVNExprToken& token);
  virtual void EvaluateCursorFunction(TCVNExprToken& token);
  virtual void EvaluateStatementFunction(TCVNExprToken& token);
  virtual void EvaluateCardinality(TCVNExprToken& token);
  virtual void EvaluateCurrentComputer(TCVNExprToken& token);
  virtual void EvaluateCurrentDatabase(TCVNExprToken& token);
  virtual void EvaluateCurrentSessionID(TCVNExprToken& token);
  virtual void EvaluateCurrentUser(TCVNExprToken& token);
  virtual void EvaluateCurrentVersion(TCVNExprToken& token);
  virtual void EvaluateInTransaction(TCVNExprToken& token);
  virtual void EvaluateLastIdentity(TCVNExprToken& token);
  virtual void EvaluateLoadingUpdates(TCVNExprToken& token);
  virtual void EvaluateOperation(TCVNExprToken& token);
  // Calls EvaluateStatementFunction.
  virtual void EvaluateStmtResult(TCVNExprToken& token);
  // Per-node preparation; nothing here.
  virtual void InitializeToken(TCVNExprToken& token);
  // Left operand, right operand, every argument, then InitializeToken on the node.
  virtual void InitializeTokens(TCVNExprToken& token);
  // Left operand, right operand, every argument, then ResetToken on the
  // node when it holds a value.
  virtual void ResetTokens(TCVNExprToken& token);
  // Frees the node's value; called only for a node that holds one.
  virtual void ResetToken(TCVNExprToken& token);

  // The shared value that stands for operand, a comparison's operand, over
  // the current row (see TCVNSharedOperand); null here: every operand is
  // evaluated. Asked when a comparison keeps where its operands are read.
  virtual const TCVNSharedOperand* SharedOperand(const TCVNExprToken& operand);

  // The value an evaluated operand holds, as comparisons read it: a
  // column's or parameter's value is the context's own.
  static const TCVNValue& ResolvedValue(const TCVNExprToken& token);

 protected:
  // The random numbers RAND draws: the context's, or the evaluator's own.
  TCVNRandomGenerator& Random();

 private:
  // The handlers by operator: the same for every evaluator, so filled once
  // for all of them (an evaluator is made for every query run).
  struct TDispatchTables {
    std::array<THandler, CVN_LAST_ARITHMETIC_OPERATOR - CVN_FIRST_ARITHMETIC_OPERATOR + 1> Operators{};
    std::array<THandler, CVN_LAST_PREDICATE_OPERATOR - CVN_FIRST_PREDICATE_OPERATOR + 1> ExtOperators{};
    std::array<THandler, CVN_FUNCTION_HANDLER_COUNT> Functions{};
  };
  static const TDispatchTables& DispatchTables();
  static TDispatchTables MakeDispatchTables();
  // EvaluateToken's work, inlined where operands are evaluated.
  void Dispatch(TCVNExprToken& token);
  // The value of token made when needed (EvaluateToken always makes it first).
  static TCVNValue& ValueOf(TCVNExprToken& token) { return *token.Value(); }
  // The value of operand after evaluating it. A constant, column or
  // parameter that has its value needs no evaluation; a column or parameter
  // is read from the context's value itself, sparing the forwarding of every
  // read.
  TCVNValue& Operand(TCVNExprToken* operand) {
    TCVNValue* value = operand != nullptr ? operand->Value() : nullptr;
    if (value != nullptr) {
      const TCVNTokenType kind = operand->TokenType();
      if (kind == ttCONST) return *value;
      if (kind == ttCOLUMNREF || kind == ttDYNPARAMREF) return BoundTarget(*value);
    }
    return EvaluateOperand(operand);
  }
  // Told by the identity of the type's description: most values read here
  // are of other types, and a failed typeid equality costs a compare of type
  // names. A miss (a type described twice) only answers the binding itself,
  // which forwards every read to its target.
  static TCVNValue& BoundTarget(TCVNValue& value) {
    if (&typeid(value) == &typeid(TCVNBoundValue)) return static_cast<TCVNBoundValue&>(value).Target();
    return value;
  }
  TCVNValue& EvaluateOperand(TCVNExprToken* operand);
  // Compare of left with right under collation (left's), with a direct path
  // for numbers of one type.
  static int32_t CompareValues(const TCVNValue& left, const TCVNValue& right, int32_t partialLength,
                               int32_t collation);
  int32_t CompareOperands(TCVNExprToken& left, TCVNExprToken& right, int32_t partialLength);

  // ---- Operators (eval/) -------------------------------------------------------------------------
  void EvaluateAnd(TCVNExprToken& token);
  void EvaluateOr(TCVNExprToken& token);
  void EvaluateNot(TCVNExprToken& token);
  void EvaluateComparison(TCVNExprToken& token);
  // Evaluates a comparison node and answers its truth: 1 TRUE, 0 FALSE, -1 NULL.
  int32_t ComparisonTruth(TCVNExprToken& token);
  // The same for a comparison whose value is no TCVNComparisonValue.
  [[gnu::noinline]] int32_t PlainComparisonTruth(TCVNExprToken& token);
  // The truth of the comparison token of its operands' values left and right.
  int32_t ComparedTruth(TCVNExprToken& token, const TCVNValue& left, const TCVNValue& right);
  // Takes what value keeps from the operands' current values (or the shared
  // values standing for them).
  [[gnu::noinline]] void KeepComparison(TCVNExprToken& token, TCVNComparisonValue& value);
  // ComparisonTruth beyond its plain case: operands evaluated, kept again
  // when their value objects changed, compared.
  [[gnu::noinline]] int32_t EvaluateKeptComparison(TCVNExprToken& token, TCVNComparisonValue& value);
  [[noreturn, gnu::noinline]] static void RaiseMissingOperand();
  void EvaluateAdd(TCVNExprToken& token);
  // Whether token is a text concatenation whose value gives back unchanged
  // the text stored in it (a plain Unicode value of variable length without
  // a defined length): as the left operand of another, its text need not be
  // stored for the other to read it back. Makes token's value when it has
  // none.
  bool IsTextChainLink(TCVNExprToken& token);
  // EvaluateAdd of a token whose left operand is such a link: the links
  // below it are not evaluated themselves (their values keep what they
  // held), and the answer, the errors and the order in which operands are
  // evaluated and read are those of evaluating level by level.
  void EvaluateTextChain(TCVNExprToken& token);
  void EvaluateSub(TCVNExprToken& token);
  void EvaluateMul(TCVNExprToken& token);
  void EvaluateDiv(TCVNExprToken& token);
  void EvaluateMod(TCVNExprToken& token);
  void EvaluateNegate(TCVNExprToken& token);
  void EvaluateSubInterval(TCVNExprToken& token);
  // The numeric classes of ADD, SUB, MUL and DIV.
  bool EvaluateNumeric(TCVNExprToken& token, TCVNTokenOperator op, const TCVNValue& left,
                       const TCVNValue& right);
  void EvaluateBetween(TCVNExprToken& token);
  void EvaluateIn(TCVNExprToken& token);
  void EvaluateNotIn(TCVNExprToken& token);
  void EvaluateIsNull(TCVNExprToken& token);
  void EvaluateLike(TCVNExprToken& token);
  void EvaluateContainsPredicate(TCVNExprToken& token);
  void EvaluateCast(TCVNExprToken& token);

  // ---- Functions (functions/) --------------------------------------------------------------------
  void EvaluateAbs(TCVNExprToken& token);
  void EvaluateSign(TCVNExprToken& token);
  void EvaluateCeilingFloor(TCVNExprToken& token);
  void EvaluateRoundTruncate(TCVNExprToken& token);
  void EvaluateMathFunction(TCVNExprToken& token);
  void EvaluateAtan2(TCVNExprToken& token);
  void EvaluatePower(TCVNExprToken& token);
  void EvaluatePi(TCVNExprToken& token);
  void EvaluateRand(TCVNExprToken& token);
  void EvaluateConcat(TCVNExprToken& token);
  void EvaluateCaseMapping(TCVNExprToken& token);
  void EvaluateLength(TCVNExprToken& token);
  void EvaluateLeftRight(TCVNExprToken& token);
  void EvaluateSubstring(TCVNExprToken& token);
  void EvaluateRepeat(TCVNExprToken& token);
  void EvaluateReplace(TCVNExprToken& token);
  void EvaluatePosOccurs(TCVNExprToken& token);
  void EvaluateQuotedStr(TCVNExprToken& token);
  void EvaluateTrim(TCVNExprToken& token);
  void EvaluateCurrentDateTime(TCVNExprToken& token);
  void EvaluateCurrentGUID(TCVNExprToken& token);
  void EvaluateExtract(TCVNExprToken& token);
  void EvaluateCoalesce(TCVNExprToken& token);
  void EvaluateIfNull(TCVNExprToken& token);
  void EvaluateIif(TCVNExprToken& token);
  void EvaluateNullIf(TCVNExprToken& token);
  void EvaluateCase(TCVNExprToken& token);
  void EvaluateAvg(TCVNExprToken& token);
  void EvaluateStdDev(TCVNExprToken& token);
  void EvaluateRunSum(TCVNExprToken& token);
  void EvaluateExistsFunction(TCVNExprToken& token);

  int32_t FCharacterSet;
  TCVNEvalContext* FContext;
  std::unique_ptr<TCVNRandomGenerator> FOwnRandom;
  const TDispatchTables& FTables;
};

}  // namespace cvn
