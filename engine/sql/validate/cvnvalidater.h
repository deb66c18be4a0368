#pragma once
// TCVNSQLValidater, the session's validater service (TCVNExprValidater): the
// semantic pass of the SQL compiler. It binds every name of a parsed tree to
// what it denotes (columns, variables, parameters, cursors, statements,
// labels, collations, catalog objects), gives every node its data type,
// sub-type, length, scale and collation, checks every operator, predicate and
// query against the type rules (cvntyperules.h), declares the "?" parameters,
// and rewrites queries into the form the optimiser and the evaluator work on
// (joins re-rooted, conditions placed on their tables, aggregates and grouped
// values turned into possibly hidden select columns).
//
// Names that live in the catalog are bound through the catalog hooks of the
// bound compiled expression; every failure is raised through that
// expression's ExprError as error 700, either "Expected <what> but instead
// found <text>" or "Invalid expression <text> found, <reason>", at the node
// that stands first in the text among the offending node and its operands.
// The first failure ends validation; the tree keeps the rewrites made so far,
// and the caller unlocks it (Initialize, then Unlock).
//
// Built-in functions, procedural statements and SQL statements are checked by
// handlers looked up by operator in three tables filled once by the
// constructor: the function handlers are registered in cvnvalidatefunc.cpp
// (calls of user-defined routines in cvnvalidatecall.cpp), the procedural
// statement handlers (with the blocks, declarations and routines) in
// cvnvalidatecontrol.cpp, and the SQL statement handlers in
// cvnvalidatestmt.cpp. A handler is a plain function of the validater and
// the node; it uses the shared checks below. An operator without a handler
// is accepted as the parser typed it.
//
// One validater belongs to one session and serves one compilation at a time;
// nested validations are allowed (see TCVNExprValidater).

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/core/cvnexprservices.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/sql/validate/cvntypesets.h"

namespace cvn {

class TCVNCompiledExpr;
class TCVNSQLValidater;

// A check of one function call, procedural statement or statement root.
using TCVNValidateHandler = void (*)(TCVNSQLValidater& validater, TCVNExprToken& token);
using TCVNFunctionHandlers = std::array<TCVNValidateHandler, CVN_FUNCTION_HANDLER_COUNT>;
using TCVNControlHandlers = std::array<TCVNValidateHandler, CVN_CONTROL_HANDLER_COUNT>;
using TCVNStatementHandlers = std::array<TCVNValidateHandler, CVN_STATEMENT_HANDLER_COUNT>;

class TCVNSQLValidater : public TCVNExprValidater {
 public:
  // The limit of GROUP BY and of ORDER BY items.
  static constexpr int32_t MaxGroupByColumns = 256;
  static constexpr int32_t MaxOrderByColumns = 256;
  // Select columns of variable Char or Byte with no length get this length;
  // longer ones than the largest become BLOBs (a Char a CLOB).
  static constexpr int32_t DefaultSelectLength = 60;
  static constexpr int32_t MaxSelectLength = 1024;

  // Fills the three handler tables.
  TCVNSQLValidater();
  ~TCVNSQLValidater() override = default;

  // The handler of an operator; nullptr when it has none or lies outside the table's range.
  TCVNValidateHandler FunctionHandler(TCVNTokenOperator op) const noexcept;
  TCVNValidateHandler ControlHandler(TCVNTokenOperator op) const noexcept;
  TCVNValidateHandler StatementHandler(TCVNTokenOperator op) const noexcept;

  // ---- Errors (raised through the bound expression, never return) -------------------------------
  // "Expected <wanted> but instead found <text of at>"; wanted is the whole item ("row value").
  [[noreturn]] void ExpectedError(const TCVNExprToken& at, std::u16string_view wanted);
  // The same with the names of the admitted types and " expression".
  [[noreturn]] void ExpectedTypesError(const TCVNExprToken& at, const TCVNTypeSets& sets);
  // The same with the names of the kinds and " expression".
  [[noreturn]] void ExpectedKindsError(const TCVNExprToken& at, std::initializer_list<TCVNTokenType> kinds);
  // "Invalid expression <text of at> found, <reason>".
  [[noreturn]] void InvalidError(const TCVNExprToken& at, std::u16string_view reason);
  // While one lives, errors quote "(hidden)" instead of the text of the
  // offending node: checks of password slots run inside one.
  class THiddenText {
   public:
    explicit THiddenText(TCVNSQLValidater& validater) : FValidater(validater) { ++FValidater.FHiddenText; }
    ~THiddenText() { --FValidater.FHiddenText; }
    THiddenText(const THiddenText&) = delete;
    THiddenText& operator=(const THiddenText&) = delete;

   private:
    TCVNSQLValidater& FValidater;
  };

  // ---- Scopes that set a switch and restore it, also on error ---------------------------------------
  class TTransformBooleansScope {
   public:
    TTransformBooleansScope(TCVNSQLValidater& validater, bool value)
        : FValidater(validater), FSaved(validater.TransformBooleans()) {
      validater.SetTransformBooleans(value);
    }
    ~TTransformBooleansScope() { FValidater.SetTransformBooleans(FSaved); }
    TTransformBooleansScope(const TTransformBooleansScope&) = delete;
    TTransformBooleansScope& operator=(const TTransformBooleansScope&) = delete;

   private:
    TCVNSQLValidater& FValidater;
    bool FSaved;
  };
  // Sets the direction of new "?" parameters; back to toINPUT at the end.
  class TParamOperatorScope {
   public:
    TParamOperatorScope(TCVNSQLValidater& validater, TCVNTokenOperator value) : FValidater(validater) {
      validater.SetParamOperator(value);
    }
    ~TParamOperatorScope() { FValidater.SetParamOperator(toINPUT); }
    TParamOperatorScope(const TParamOperatorScope&) = delete;
    TParamOperatorScope& operator=(const TParamOperatorScope&) = delete;

   private:
    TCVNSQLValidater& FValidater;
  };

  // ---- The expression pass ------------------------------------------------------------------
  // Validates token and its subtree in place (binding, typing, rewriting).
  void ValidateExpression(TCVNExprToken& token);
  // ValidateExpression, then no row value and no array reference: an argument "prepared" for a function.
  void PrepareArgument(TCVNExprToken& token);
  // Rewrites a Boolean or integer node that stands alone in a condition (at
  // its top, or directly under AND, OR or NOT) into "node = TRUE", in place:
  // the node becomes the comparison and its former content the left operand.
  // Only while TransformBooleans is on; anything else is left alone.
  void TransformBoolean(TCVNExprToken& token);

  // ---- Shared checks (raise on failure) ---------------------------------------------------------
  void CheckDataTypeSets(const TCVNExprToken& token, const TCVNTypeSets& sets);
  void CheckTokenKind(const TCVNExprToken& token, std::initializer_list<TCVNTokenType> kinds);
  // Every non-empty argument of token.
  void CheckArgumentKinds(const TCVNExprToken& token, std::initializer_list<TCVNTokenType> kinds);
  // "row values not allowed" for a row value or a query of several visible columns.
  void CheckNoRowValues(const TCVNExprToken& token);
  void CheckNoArrayRef(const TCVNExprToken& token);
  void CheckNoBlob(const TCVNExprToken& token);
  // Char (0, 130, 140), or a CLOB.
  void CheckStringOperand(const TCVNExprToken& token);
  // Char or BLOB.
  void CheckTextOperand(const TCVNExprToken& token);
  // Boolean or an exact number.
  void CheckConditionType(const TCVNExprToken& token);
  void CheckNumericOperand(const TCVNExprToken& token);
  // Numbers and intervals.
  void CheckSumOperand(const TCVNExprToken& token);
  // Numbers, dates, times, timestamps and intervals.
  void CheckAvgOperand(const TCVNExprToken& token);
  void CheckIntegerOperand(const TCVNExprToken& token);
  void CheckDateOperand(const TCVNExprToken& token);
  void CheckTimeOperand(const TCVNExprToken& token);
  // A condition of a WHERE, HAVING or ON clause: Boolean with sub-type 0.
  void CheckBooleanCondition(const TCVNExprToken& token);
  // A constant (kind ttCONST) holding an integer within 0 .. max; otherwise
  // "Expected constant value expression ..." or "Invalid expression ...
  // found, <reason>". Returns the value.
  int64_t CheckCountConstant(const TCVNExprToken& token, int64_t max, std::u16string_view reason);

  // ---- Type rules ----------------------------------------------------------------------------------
  // The operand rules of a binary node (row values, "?" inference, operand sets).
  void CheckBinaryOperands(TCVNExprToken& node);
  // Whether value fits a typed target; row values member by member. A "?" value takes the target's type.
  void CheckRowValueOperands(TCVNExprToken& value, const TCVNExprToken& target);
  // The same without the row-value steps, for a target type.
  void CheckOperandType(TCVNExprToken& value, int32_t targetType, int32_t targetSubType);
  // The alternatives of CASE, IF, IIF, IFNULL, NULLIF and COALESCE: the
  // arguments of node from index first on; node takes their common type.
  void CheckResultTypes(int32_t first, TCVNExprToken& node);
  // Widens node by one alternative (also used between set-operation members).
  void CombineResultTypes(TCVNExprToken& node, const TCVNExprToken& alternative);
  // The CAST table; castNode carries the target type.
  void CheckCastTypes(const TCVNExprToken& operand, const TCVNExprToken& castNode);
  // A declared data type (CAST targets, declarations, RETURNS, column
  // definitions): its code, length, collation and scale.
  void CheckDataType(TCVNExprToken& typeToken);

  // ---- Names -----------------------------------------------------------------------------------------
  // Binds a catalog name of that kind through the catalog (BindReference).
  void ResolveNameRef(TCVNExprToken& token, TCVNTokenType kind);
  // Binds every toCOLLATE clause among token's arguments.
  void ResolveCollations(TCVNExprToken& token);
  // ITERATE, LEAVE and RETRY: the target (a loop statement or a block) becomes the statement's TargetToken.
  void ResolveLabel(TCVNExprToken& statement);
  // "?": gives a reference without declaration its declaration in the
  // outermost enclosing query, numbered and directed by the current state.
  void DeclareDynamicParam(TCVNExprToken& reference);
  // Gives a "?" reference (and its declaration) a type.
  void SetDynamicParamType(TCVNExprToken& reference, const TCVNExprToken& typeSource);
  void SetDynamicParamType(TCVNExprToken& reference, int32_t dataType, int32_t subType = 0,
                           int32_t length = 0);

  // ---- Queries --------------------------------------------------------------------------------------
  void ValidateQuery(TCVNExprToken& query);
  // Binds a column reference to the FROM entry it belongs to (its
  // SourceToken), climbing into enclosing queries; leaves it unbound when no
  // entry has the column. A qualified reference that no entry matches fails.
  void FindColumnTable(TCVNExprToken& reference);
  // Validates the conditions of a WHERE clause (slot CVN_QUERY_WHERE) with
  // the Boolean rewriting on, each Boolean and with NOT pushed down, then
  // moves those that concern one table to that table's FROM entry.
  void ValidateWhereClause(TCVNExprToken& query);
  // Folds every FROM entry's conditions and the WHERE clause into one AND chain each.
  void FoldConditions(TCVNExprToken& query);
  // Turns expr into a reference to a select column of query (adding a hidden one when none matches).
  void MatchSelectColumn(TCVNExprToken& query, TCVNExprToken& expr, bool keepWhenFound, bool skipBlobCheck,
                         bool byName);
  void CheckAggregate(TCVNExprToken& query, TCVNExprToken& expr, bool allowQueries, bool columnsToSelect);

  // ---- Routines, blocks and procedural statements ----------------------------------------------------
  // Parameters, result and body of a routine root (function, procedure,
  // script, job, trigger) or of a routine inside CREATE and ALTER.
  void ValidateStatements(TCVNExprToken& routine);
  void ValidateBlock(TCVNExprToken& block);
  // The handler of a procedural statement, when there is one.
  void ValidateControl(TCVNExprToken& statement);
  // The handler of a statement root, when there is one.
  void ValidateStatement(TCVNExprToken& root);
  // A value (value, nullptr when none is given) assigned to target by SET
  // or FETCH: the target must be a variable, an array or one of its
  // elements, an OUT or INOUT parameter, or a trigger row's column that the
  // trigger may change; an array takes only an array that fits it.
  void CheckAssignment(const TCVNExprToken& target, const TCVNExprToken* value);

  // ---- Unlocking ---------------------------------------------------------------------------------------
  void UnlockQuery(TCVNExprToken& query);

  // ---- Helpers of the checks ----------------------------------------------------------------------------
  // A ttROWVALUE, or a query with more than one visible select column.
  static bool IsRowValue(const TCVNExprToken& token);
  // The members of a row value: a row's items, or a query's visible select columns.
  static std::vector<TCVNExprToken*> RowValueMembers(const TCVNExprToken& row);
  // A "?" whose type is not known yet (inference rules type it).
  static bool IsDynamicParam(const TCVNExprToken& token) {
    return token.TokenType() == ttDYNPARAMREF && token.DataType() == CVN_TYPE_NONE;
  }
  static bool IsArrayRef(const TCVNExprToken& token);
  // The parameter declaration of the routine enclosing token that is named name; nullptr when none.
  static TCVNExprToken* FindRoutineParam(const TCVNExprToken& token, std::u16string_view name);
  // Whether a query is a scalar sub-query (one whose value a condition may test).
  static bool IsScalarSubquery(const TCVNExprToken& query);

 protected:
  void DoValidate() override;
  void DoUnlock() override;

 private:
  friend class THiddenText;
  // Pieces of the expression pass, kept out of ValidateExpression's frame so
  // that the deepest trees the parser accepts validate on a small stack.
  [[gnu::noinline]] void ValidateBinary(TCVNExprToken& node);
  [[gnu::noinline]] void TypeBinaryNode(TCVNExprToken& node);
  [[gnu::noinline]] void ValidateUnary(TCVNExprToken& node);
  [[gnu::noinline]] void ValidatePredicate(TCVNExprToken& node);
  [[gnu::noinline]] void ValidateFunction(TCVNExprToken& node);
  [[gnu::noinline]] void ValidateConstant(TCVNExprToken& node);
  [[gnu::noinline]] void ValidateColumnRef(TCVNExprToken& node);
  [[gnu::noinline]] void ValidateSubQuery(TCVNExprToken& node);
  [[gnu::noinline]] void ValidateRowValue(TCVNExprToken& node);
  void ValidateContains(TCVNExprToken& node);
  void ValidateLike(TCVNExprToken& node);
  void ValidateInBetween(TCVNExprToken& node);
  // Both "?" of a pair: error at the left one; one: it takes the other's type.
  void InferDynamicParams(TCVNExprToken& left, TCVNExprToken& right);
  // The row-value comparison of a comparison node; false when neither operand is a row value.
  bool CompareRowValues(TCVNTokenOperator op, TCVNExprToken& left, TCVNExprToken& right);
  void CheckComparison(TCVNTokenOperator op, TCVNExprToken& left, TCVNExprToken& right, int32_t nodeType,
                       int32_t nodeSubType);

  // Procedural names: true when bound to a variable, array or routine parameter.
  bool ResolveVariable(TCVNExprToken& reference);
  void ResolveCursorRef(TCVNExprToken& reference);
  void ResolveStatementRef(TCVNExprToken& reference);
  void ResolveParamRef(TCVNExprToken& reference);
  // Binds the COLLATE clause (argument 1) of a reference and applies its collation.
  void ApplyCollateClause(TCVNExprToken& reference);

  // Query steps (cvnvalidatequery.cpp, cvnvalidateselect.cpp, cvnvalidateplace.cpp).
  // What the select list holds: aggregates, and column references outside
  // aggregates (the first expression holding one is kept for error positions).
  struct TSelectFacts {
    bool HasAggregates = false;
    bool HasPlainColumnRefs = false;
    TCVNExprToken* FirstPlainExpression = nullptr;
  };
  void ValidateFromList(TCVNExprToken& query);
  void ValidateSelectList(TCVNExprToken& query);
  void NameSelectColumn(TCVNExprToken& selectList, TCVNExprToken& column);
  void GatherSelectFacts(const TCVNExprToken& query, TSelectFacts& facts) const;
  void CheckSelectMix(const TCVNExprToken& query, const TSelectFacts& facts);
  void ValidateInto(TCVNExprToken& query);
  void MatchChainOrderBy(TCVNExprToken& query);
  void ValidateGroupBy(TCVNExprToken& query);
  void ValidateHaving(TCVNExprToken& query, const TSelectFacts& facts);
  void ValidateSetOperation(TCVNExprToken& query);
  void AddInSubqueryOrder(TCVNExprToken& query, const TSelectFacts& facts);
  void ValidateOrderBy(TCVNExprToken& query, const TSelectFacts& facts);
  void ValidateQueryOptions(TCVNExprToken& query);
  void MakeSelectColumnRef(TCVNExprToken& expr, TCVNExprToken& column, bool skipBlobCheck);
  // Frees the operands and arguments of node, first handing back what the
  // catalog opened or attached for them.
  void FreeChildren(TCVNExprToken& node);
  // A select column holding a copy of expr, validated, named and typed, added hidden to query's select list.
  TCVNExprToken& AddHiddenColumn(TCVNExprToken& query, const TCVNExprToken& expr);
  bool SameReference(const TCVNExprToken* a, const TCVNExprToken* b) const;
  void PlaceWhereConditions(TCVNExprToken& query);
  void PlaceJoinConditions(TCVNExprToken& query);
  bool ConsiderWhereCondition(TCVNExprToken& query, TCVNExprToken& node);
  bool ConsiderJoinCondition(TCVNExprToken& query, TCVNExprToken& node, bool fromInnerJoin, bool insideOr);
  bool PlaceCondition(TCVNExprToken& query, TCVNExprToken& node, bool fromWhere, bool fromInnerJoin);
  bool IsJoinCondition(const TCVNExprToken& condition) const;

  // The typing of one DECLARE of variables or arrays: type, cardinality, DEFAULT (cvnvalidatecontrol.cpp).
  void TypeDeclaration(TCVNExprToken& declaration);

  // Unlocking (cvnvalidateunlock.cpp).
  void UnlockTree(TCVNExprToken* token);
  void UnlockStatement(TCVNExprToken& root);
  void UnlockRoutine(TCVNExprToken& routine);
  void UnlockBlock(TCVNExprToken& block);

  // The bound expression; raises std::logic_error when there is none.
  TCVNCompiledExpr& Bound() const;
  // The text an error quotes for node: what the bound expression's text
  // builder writes of it (or a builder of the validater's own when the
  // expression writes nothing), the items of a clause, the words of a
  // labelled statement, the name of another named node.
  std::u16string QuotedText(const TCVNExprToken& node);
  std::u16string NodeText(const TCVNExprToken& node);
  [[noreturn]] void RaiseAt(const TCVNExprToken& at, const std::u16string& message);

  TCVNFunctionHandlers FFunctionsTable{};
  TCVNControlHandlers FControlsTable{};
  TCVNStatementHandlers FStatementsTable{};
  int32_t FHiddenText = 0;
};

// ---- Filling the handler tables (one unit each) ----------------------------------------------------
// Each stores its handlers at index operator - first operator of its range.

void FillFunctionHandlers(TCVNFunctionHandlers& table);
void FillControlHandlers(TCVNControlHandlers& table);
void FillStatementHandlers(TCVNStatementHandlers& table);

}  // namespace cvn
