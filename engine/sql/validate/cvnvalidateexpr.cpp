// TCVNSQLValidater: the recursive expression pass (operators, predicates,
// constants, references, sub-queries, row values), the "?" parameters and the
// rewriting of Boolean values that stand alone in a condition.

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/value/cvntextform.h"
#include "engine/sql/core/cvncompiledexpr.h"
#include "engine/sql/core/cvntreesearch.h"
#include "engine/sql/validate/cvntyperules.h"
#include "engine/sql/validate/cvnvalidater.h"

namespace cvn {

using namespace typesets;

namespace {

// Integers count too, so a bare integer column in a condition is rewritten by TransformBoolean
// just as a Boolean one is.
bool IsIntegerOrBoolean(int32_t dataType) {
  return dataType == CVN_TYPE_BOOLEAN || IsExactNumberType(dataType);
}

// The text of a constant read as its type; a reader that refuses the text by
// raising counts as a refusal.
template <typename Test>
bool ReadsAs(Test&& test) {
  // Only conversion errors are turned into a refusal; any other exception passes through to the
  // caller.
  try {
    return test();
  } catch (const ECVNConversionError&) {
    return false;
  }
}

// Whether a node that stands directly under parent is the whole of a
// condition, or one of its terms joined by AND, OR or NOT.
bool StandsAloneInCondition(const TCVNExprToken* parent) {
  if (parent == nullptr) return true;
  switch (parent->TokenType()) {
    case ttBINARY:
      return parent->TokenOperator() == toAND || parent->TokenOperator() == toOR;
    case ttUNARY:
      return parent->TokenOperator() == toNOT;
    case ttJOIN:   // an ON condition
    case ttQUERY:  // HAVING
      return true;
    case ttCLAUSE: {
      // A WHERE clause, or the conditions moved onto a FROM entry.
      const TCVNExprToken* holder = parent->UpperToken();
      // The clause is told apart by its own operator and its holder, so an argument list or a list
      // inside another kind of statement does not count as a condition.
      return parent->TokenOperator() == toNONE && holder != nullptr &&
             (holder->TokenType() == ttQUERY || holder->TokenType() == ttTABLEREF);
    }
    default:
      return false;
  }
}

}  // namespace

// Types are built from the leaves upwards: each branch validates the operands of its node before
// it types the node. A node may be rewritten in place, even into another token type, so callers
// should read its type and kind again afterwards. Token types not listed are left as they are.
void TCVNSQLValidater::ValidateExpression(TCVNExprToken& token) {
  switch (token.TokenType()) {
    case ttBINARY:
      ValidateBinary(token);
      return;
    case ttUNARY:
      ValidateUnary(token);
      return;
    case ttEXTBINARY:
      ValidatePredicate(token);
      return;
    case ttFUNCREF:
      ValidateFunction(token);
      return;
    case ttCOLUMNREF:
      ValidateColumnRef(token);
      return;
    case ttCONST:
      ValidateConstant(token);
      return;
    case ttARRAYELEMENTREF:
    case ttVARIABLEREF:
    case ttARRAYREF:
      // ResolveVariable reports a failed lookup by its result. Here that is an error, while
      // ValidateColumnRef goes on to look for a column.
      if (!ResolveVariable(token)) InvalidError(token, u"the referenced variable does not exist");
      return;
    case ttPARAMREF:
      ResolveParamRef(token);
      return;
    case ttDYNPARAMREF:
      DeclareDynamicParam(token);
      return;
    case ttCURSORREF:
      ResolveCursorRef(token);
      return;
    case ttSTATEMENTREF:
      ResolveStatementRef(token);
      return;
    case ttQUERY:
      ValidateSubQuery(token);
      return;
    case ttROWVALUE:
      ValidateRowValue(token);
      return;
    default:
      return;
  }
}

// ---- Operators -----------------------------------------------------------------------------------------

void TCVNSQLValidater::ValidateBinary(TCVNExprToken& node) {
  if (node.LeftToken() == nullptr || node.RightToken() == nullptr) return;
  // Left goes before right so that "?" parameters are declared, and numbered, in the order in
  // which they stand in the text.
  ValidateExpression(*node.LeftToken());
  ValidateExpression(*node.RightToken());
  TypeBinaryNode(node);
}

// Expects both operands to be present and already validated; it checks them and then derives the
// type, length, scale and collation of the node.
void TCVNSQLValidater::TypeBinaryNode(TCVNExprToken& node) {
  TCVNExprToken& left = *node.LeftToken();
  TCVNExprToken& right = *node.RightToken();
  if (IsArrayRef(left)) InvalidError(left, u"array references not allowed");
  if (IsArrayRef(right)) InvalidError(right, u"array references not allowed");
  // This must come before the types are read below. It is where a "?" operand receives its type
  // from the other side, and the result would otherwise be derived from an untyped operand.
  CheckBinaryOperands(node);
  const TCVNTokenOperator op = node.TokenOperator();
  // An interval subtraction of this kind keeps the type the node already has; nothing is derived
  // from its operands.
  if (op == toSUBINTERVAL) return;
  const int32_t lt = left.DataType(), ls = left.SubType(), rt = right.DataType(), rs = right.SubType();
  const int32_t type = BinaryResultType(op, lt, ls, rt, rs);
  node.SetDataType(type);
  node.SetSubType(CVN_SUBTYPE_NONE);
  node.SetSubType(BinaryResultSubType(op, lt, ls, rt, rs));
  node.SetCollation(BinaryResultCollation(op, lt, ls, left.Collation()));
  const auto textual = [](int32_t t) {
    return t == CVN_TYPE_CHAR || t == CVN_TYPE_BYTE || t == CVN_TYPE_BLOB;
  };
  if (op == toADD && textual(lt) && textual(rt)) {
    // Concatenation: the lengths add up (saturating at the largest length).
    const int64_t sum = int64_t{left.Length()} + right.Length();
    // Lengths 20 and 30 give 50. The sum is formed in 64 bits, so two lengths of 1500000000 do not
    // overflow but are cut to 2147483647.
    node.SetLength(static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX)));
  } else if (type == CVN_TYPE_CHAR) {
    // Reached for Char results that are not a concatenation of two textual operands; the longer
    // operand sets the length.
    node.SetLength(std::max(left.Length(), right.Length()));
  }
  // Scales 2 and 4 give 4, whichever of the operators produced the Decimal.
  if (type == CVN_TYPE_DECIMAL) node.SetScale(std::max(left.Scale(), right.Scale()));
}

void TCVNSQLValidater::ValidateUnary(TCVNExprToken& node) {
  TCVNExprToken* operand = node.LeftToken();
  if (operand == nullptr) return;
  ValidateExpression(*operand);
  CheckNoRowValues(*operand);
  CheckNoArrayRef(*operand);
  // The operators that reach this method are split in two: negation, and everything else, which is
  // treated as NOT.
  const bool negate = node.TokenOperator() == toNEGATE;
  if (IsDynamicParam(*operand)) {
    // Nothing beside the "?" in "-?" tells its type, so it is refused. NOT demands a Boolean, so
    // there the "?" can be given that type.
    if (negate) InvalidError(*operand, u"dynamic parameter type cannot be inferred");
    SetDynamicParamType(*operand, CVN_TYPE_BOOLEAN);
  }
  CheckDataTypeSets(*operand, UnaryOperandSets(negate ? toNEGATE : toNOT));
  // Negation keeps the operand's type and sub-type, so a negated interval keeps its qualifier. NOT
  // gives a plain Boolean.
  node.SetDataType(negate ? operand->DataType() : CVN_TYPE_BOOLEAN);
  node.SetSubType(negate ? operand->SubType() : CVN_SUBTYPE_NONE);
  node.SetLength(operand->Length());
  node.SetScale(operand->Scale());
}

// In "? + Price" the parameter takes the type of Price. Two parameters have nothing to learn from,
// so at most one of the assignments below is ever made.
void TCVNSQLValidater::InferDynamicParams(TCVNExprToken& left, TCVNExprToken& right) {
  const bool leftParam = IsDynamicParam(left);
  const bool rightParam = IsDynamicParam(right);
  if (leftParam && rightParam) InvalidError(left, u"dynamic parameter type cannot be inferred");
  if (leftParam) SetDynamicParamType(left, right);
  if (rightParam) SetDynamicParamType(right, left);
}

void TCVNSQLValidater::CheckBinaryOperands(TCVNExprToken& node) {
  TCVNExprToken* left = node.LeftToken();
  TCVNExprToken* right = node.RightToken();
  if (left == nullptr || right == nullptr) return;
  const TCVNTokenOperator op = node.TokenOperator();
  switch (op) {
    case toAND:
    case toOR:
    case toADD:
    case toSUB:
    case toMUL:
    case toDIV:
      CheckNoRowValues(*left);
      CheckNoRowValues(*right);
      InferDynamicParams(*left, *right);
      break;
    // MOD refuses row values like the other arithmetic operators but infers nothing, so a "?" goes
    // into the set checks with the type it already has.
    case toMOD:
      CheckNoRowValues(*left);
      CheckNoRowValues(*right);
      break;
    case toSUBINTERVAL:
      break;
    default:
      // Comparisons leave the switch by return because CheckComparison makes its own set checks
      // and must deal with row values first. Other operators are not checked.
      if (IsComparisonOperator(op)) CheckComparison(op, *left, *right, node.DataType(), node.SubType());
      return;
  }
  // When called from TypeBinaryNode, the node does not have its result type yet; the type passed
  // here is the one it held beforehand.
  CheckDataTypeSets(*left, BinaryLeftOperandSets(op, node.DataType(), node.SubType()));
  // The right set depends on the type of the left operand, so the left one is checked first and
  // its type is read after any inference.
  CheckDataTypeSets(*right, BinaryRightOperandSets(op, left->DataType(), left->SubType(), right->DataType(),
                                                   node.DataType(), node.SubType()));
}

void TCVNSQLValidater::CheckComparison(TCVNTokenOperator op, TCVNExprToken& left, TCVNExprToken& right,
                                       int32_t nodeType, int32_t nodeSubType) {
  // Row values are compared member by member and that completes the check. The inference and the
  // set checks below are for single values.
  if (CompareRowValues(op, left, right)) return;
  InferDynamicParams(left, right);
  CheckDataTypeSets(left, BinaryLeftOperandSets(op, nodeType, nodeSubType));
  CheckDataTypeSets(right, BinaryRightOperandSets(op, left.DataType(), left.SubType(), right.DataType(),
                                                  nodeType, nodeSubType));
}

// Returns false when neither side is a row value, which tells CheckComparison to go on with the
// ordinary checks. True means that all members were compared; a mix of row and single value is an
// error.
bool TCVNSQLValidater::CompareRowValues(TCVNTokenOperator op, TCVNExprToken& left, TCVNExprToken& right) {
  const bool leftRow = IsRowValue(left);
  const bool rightRow = IsRowValue(right);
  if (!leftRow && !rightRow) return false;
  if (!rightRow) ExpectedError(right, u"row value");
  if (!leftRow) ExpectedError(left, u"row value");
  const std::vector<TCVNExprToken*> leftMembers = RowValueMembers(left);
  const std::vector<TCVNExprToken*> rightMembers = RowValueMembers(right);
  // Equal counts are required before the loop, which uses one index for both lists.
  if (leftMembers.size() != rightMembers.size())
    InvalidError(right, u"invalid number of row value members specified");
  // Each pair of members goes through the full comparison, so "(a, ?) = (1, b)" types the "?" from
  // b, and a row inside a row is compared in turn. The members have no operator node of their own,
  // so zeros are passed for its type.
  for (size_t i = 0; i < leftMembers.size(); ++i)
    CheckComparison(op, *leftMembers[i], *rightMembers[i], 0, 0);
  return true;
}

// ---- Predicates ------------------------------------------------------------------------------------------

void TCVNSQLValidater::ValidatePredicate(TCVNExprToken& node) {
  switch (node.TokenOperator()) {
    case toCONTAINS:
    case toCONTAINSANY:
    case toNOTCONTAINS:
    case toNOTCONTAINSANY:
      ValidateContains(node);
      return;
    case toISNULL:
    case toISNOTNULL:
      // A null test accepts a value of any type, so only array references are refused.
      if (TCVNExprToken* value = node.Argument(CVN_PREDICATE_VALUE)) {
        ValidateExpression(*value);
        CheckNoArrayRef(*value);
      }
      return;
    case toLIKE:
    case toNOTLIKE:
      ValidateLike(node);
      return;
    case toBETWEEN:
    case toNOTBETWEEN:
    case toIN:
    case toNOTIN:
      ValidateInBetween(node);
      return;
    default:
      return;
  }
}

void TCVNSQLValidater::ValidateContains(TCVNExprToken& node) {
  TCVNExprToken* column = node.Argument(CVN_PREDICATE_VALUE);
  TCVNExprToken* words = node.Argument(CVN_CONTAINS_WORDS);
  if (column == nullptr || words == nullptr) return;
  PrepareArgument(*column);
  PrepareArgument(*words);
  // A parameter for the words is typed as Char before the string checks, which would otherwise see
  // it without a type.
  if (IsDynamicParam(*words)) SetDynamicParamType(*words, CVN_TYPE_CHAR);
  CheckTokenKind(*column, {ttCOLUMNREF});
  CheckStringOperand(*column);
  CheckStringOperand(*words);
  node.SetDataType(CVN_TYPE_BOOLEAN);
  // The index is looked up last, when the column is known to be a resolved column reference of a
  // string type.
  if (!Bound().HasTextIndex(column)) {
    InvalidError(*column,
                 u"CONTAINS or DOES NOT CONTAIN can only be used with a text-indexed column with a matching "
                 u"collation");
  }
}

void TCVNSQLValidater::ValidateLike(TCVNExprToken& node) {
  TCVNExprToken* value = node.Argument(CVN_PREDICATE_VALUE);
  TCVNExprToken* pattern = node.Argument(CVN_LIKE_PATTERN);
  TCVNExprToken* escape = node.Argument(CVN_LIKE_ESCAPE);
  if (value == nullptr || pattern == nullptr) return;
  PrepareArgument(*value);
  PrepareArgument(*pattern);
  if (escape != nullptr) {
    ValidateExpression(*escape);
    CheckNoArrayRef(*escape);
  }
  // Decided up front, because both branches below need to know whether the value is a parameter.
  // "Name LIKE ?" gives the parameter the type of Name, "? LIKE 'A%'" makes it Char, and "? LIKE
  // ?" is refused.
  const bool valueParam = IsDynamicParam(*value);
  if (IsDynamicParam(*pattern)) {
    if (valueParam) InvalidError(*value, u"dynamic parameter type cannot be inferred");
    SetDynamicParamType(*pattern, *value);
  } else if (valueParam) {
    SetDynamicParamType(*value, CVN_TYPE_CHAR);
  }
  CheckStringOperand(*value);
  CheckStringOperand(*pattern);
  if (escape != nullptr) {
    // The kind must be tested first: the length test reads the constant's text, which has a
    // meaning only for a constant.
    CheckTokenKind(*escape, {ttCONST});
    CheckStringOperand(*escape);
    // The size counts UTF-16 units, so a character outside the basic plane counts as two and is
    // refused.
    if (escape->TokenConstant().size() > 1) InvalidError(*escape, u"only a single character allowed");
  }
  node.SetDataType(CVN_TYPE_BOOLEAN);
}

void TCVNSQLValidater::ValidateInBetween(TCVNExprToken& node) {
  TCVNExprToken* source = nullptr;
  for (int32_t i = 0; i < node.NumArguments(); ++i) {
    TCVNExprToken* argument = node.Argument(i);
    if (argument == nullptr) continue;
    // All arguments are validated before any parameter is typed, because the argument that
    // supplies the type may stand anywhere in the list.
    ValidateExpression(*argument);
    CheckNoArrayRef(*argument);
  }
  TCVNExprToken* value = node.Argument(CVN_PREDICATE_VALUE);
  if (value == nullptr) return;
  // The first argument that is not a parameter supplies the type for all the parameters. In "? IN
  // (?, 5)" the constant 5 types both of them.
  for (int32_t i = 0; i < node.NumArguments() && source == nullptr; ++i) {
    TCVNExprToken* argument = node.Argument(i);
    if (argument != nullptr && !IsDynamicParam(*argument)) source = argument;
  }
  if (source == nullptr) InvalidError(*value, u"dynamic parameter type cannot be inferred");
  for (int32_t i = 0; i < node.NumArguments(); ++i) {
    TCVNExprToken* argument = node.Argument(i);
    // Parameters are typed before the comparisons below, so CheckComparison never meets two
    // untyped parameters here, as in "? IN (?, 5)", which it would refuse.
    if (argument != nullptr && IsDynamicParam(*argument)) SetDynamicParamType(*argument, *source);
  }
  for (int32_t i = 1; i < node.NumArguments(); ++i) {
    // Equality stands in for BETWEEN as well: what is checked is that each bound or list item can
    // be compared with the value, and row values are matched member by member.
    if (TCVNExprToken* argument = node.Argument(i)) CheckComparison(toEQ, *value, *argument, 0, 0);
  }
  node.SetDataType(CVN_TYPE_BOOLEAN);
}

// ---- Leaves and references --------------------------------------------------------------------------------

void TCVNSQLValidater::ValidateFunction(TCVNExprToken& node) {
  // Operators without a handler have a null entry and pass without a check of their arguments
  // here.
  if (const TCVNValidateHandler handler = FunctionHandler(node.TokenOperator())) handler(*this, node);
  // A handler may have rewritten the call into a comparison with TRUE; the call is then its left operand.
  TCVNExprToken* call = node.TokenType() == ttFUNCREF ? &node : node.LeftToken();
  if (call != nullptr) Bound().FunctionResolved(call);
}

// The parser's type for a constant is tested against its text here for dates, times and intervals.
// Constants of other types pass unchecked.
void TCVNSQLValidater::ValidateConstant(TCVNExprToken& node) {
  const std::u16string& text = node.TokenConstant();
  const int32_t subType = node.SubType();
  switch (node.DataType()) {
    case CVN_TYPE_DATE:
      if (!ReadsAs([&] { return IsDateString(text); })) ExpectedTypesError(node, {{CVN_TYPE_DATE}, kNone});
      return;
    case CVN_TYPE_TIME:
      if (!ReadsAs([&] { return IsTimeString(text); })) ExpectedTypesError(node, {{CVN_TYPE_TIME}, kNone});
      return;
    case CVN_TYPE_TIMESTAMP:
      if (!ReadsAs([&] { return IsTimeStampString(text); }))
        ExpectedTypesError(node, {{CVN_TYPE_TIMESTAMP}, kNone});
      return;
    case CVN_TYPE_YEARMONTH_INTERVAL:
      // The qualifier takes part in the reading, so a text that suits one qualifier can fail for
      // another. The error, however, names all the year-month qualifiers and not just the one that
      // was asked for.
      if (!ReadsAs([&] { return IsYearMonthIntervalString(text, subType); }))
        ExpectedTypesError(node, {{CVN_TYPE_YEARMONTH_INTERVAL}, kYearMonth});
      return;
    case CVN_TYPE_DAYTIME_INTERVAL:
      if (!ReadsAs([&] { return IsDayTimeIntervalString(text, subType); }))
        ExpectedTypesError(node, {{CVN_TYPE_DAYTIME_INTERVAL}, kDayTime});
      return;
    default:
      return;
  }
}

void TCVNSQLValidater::ValidateColumnRef(TCVNExprToken& node) {
  if (IsWildcardColumn(&node)) {
    // Only a qualified wildcard is bound here (to its table); the select list expands it.
    if (!node.SourceName().empty()) FindColumnTable(node);
    return;
  }
  // Inside a block an unqualified name is tried as a variable first, so a variable hides a column
  // of the same name. A qualified name goes straight to the column lookup.
  if (node.SourceName().empty() && FindBlockToken(&node) != nullptr && ResolveVariable(node)) {
    TransformBoolean(node);
    return;
  }
  TCVNCompiledExpr& expr = Bound();
  expr.PrepareColumnReference(&node);
  // The preparation above can turn the node into a reference to a trigger row's column, so its
  // type is read again here and once more for ResolveNameRef.
  if (node.TokenType() == ttROWCOLUMNREF) {
    if (node.SourceToken() == nullptr)
      InvalidError(node, u"the column reference must be prefaced with a row identifier");
  } else {
    FindColumnTable(node);
  }
  ResolveNameRef(node, node.TokenType());
  ApplyCollateClause(node);
  expr.ColumnResolved(&node);
  // The rewrite must come last. It clears the name, the source and the target of this node, which
  // the resolving steps and ColumnResolved still need.
  TransformBoolean(node);
}

void TCVNSQLValidater::ValidateSubQuery(TCVNExprToken& node) {
  {
    // The rewriting is switched off while the inner query is validated. The braces end this scope,
    // so the test below reads the setting of the surrounding expression.
    TTransformBooleansScope off(*this, false);
    ValidateQuery(node);
  }
  // A sub-query that yields a value can itself stand alone as a condition and is then compared
  // with TRUE like a column.
  if (TransformBooleans() && IsScalarSubquery(node)) TransformBoolean(node);
}

void TCVNSQLValidater::ValidateRowValue(TCVNExprToken& node) {
  for (int32_t i = 0; i < node.NumArguments(); ++i) {
    TCVNExprToken* item = node.Argument(i);
    if (item == nullptr) continue;
    // Members are validated one by one; the row value as a whole gets no type, and
    // CompareRowValues looks at the members instead.
    ValidateExpression(*item);
    CheckNoArrayRef(*item);
  }
}

// Judged by the place of the query in the tree, not by how many columns or rows it gives. Queries
// combined by a set operator, the outermost query, and those under EXISTS, IN or a derived table
// are not scalar.
bool TCVNSQLValidater::IsScalarSubquery(const TCVNExprToken& query) {
  const TCVNExprToken* setOperator = query.Argument(CVN_QUERY_SETOPERATOR);
  if (setOperator != nullptr && setOperator->TokenOperator() != toNONE) return false;
  const TCVNExprToken* parent = query.UpperToken();
  if (parent == nullptr) return false;
  if ((parent->TokenType() == ttFUNCREF && parent->TokenOperator() == toEXISTS) ||
      (parent->TokenType() == ttEXTBINARY &&
       (parent->TokenOperator() == toIN || parent->TokenOperator() == toNOTIN)) ||
      (parent->TokenType() == ttTABLEREF && parent->TokenOperator() == toDERIVED)) {
    return false;
  }
  // The query of a CREATE or INSERT statement sits two levels below that statement, so the test
  // needs the grandparent.
  const TCVNExprToken* grandparent = parent->UpperToken();
  if (grandparent == nullptr) return false;
  return !(grandparent->TokenType() == ttDYNSTATEMENT &&
           (grandparent->TokenOperator() == toCREATE || grandparent->TokenOperator() == toINSERT));
}

// ---- Boolean values standing alone ----------------------------------------------------------------------

void TCVNSQLValidater::TransformBoolean(TCVNExprToken& token) {
  // The node must have its type by now, so callers resolve it first. "WHERE Active" becomes "WHERE
  // Active = TRUE": this node turns into the comparison, with the old reference on its left and a
  // TRUE constant on its right.
  if (!TransformBooleans() || !IsIntegerOrBoolean(token.DataType())) return;
  // This also prevents a second rewrite: the moved reference then stands under a comparison and no
  // longer counts as standing alone.
  if (!StandsAloneInCondition(token.UpperToken())) return;
  // The node keeps its place (and whoever refers to it); its content moves into the copy.
  auto copy = std::make_unique<TCVNExprToken>();
  // The copy must be made before the fields below are reset, since afterwards nothing of the
  // reference is left in this node.
  copy->Assign(token, true);
  token.SetNumArguments(0);
  token.SetTokenType(ttBINARY);
  token.SetTokenOperator(toEQ);
  token.SetTokenID(0);
  token.SetTokenConstant(TCVNString());
  token.SetName(TCVNString());
  token.SetSourceName(TCVNString());
  token.SetDatabaseName(TCVNString());
  token.SetDatabaseOpen(false);
  token.SetOriginName(TCVNString());
  token.SetCorrelationName(TCVNString());
  token.SetCorrelationDescription(TCVNString());
  // The comparison refers to no column or table itself; links left here would make it look like a
  // resolved reference.
  token.SetSourceToken(nullptr);
  token.SetTargetToken(nullptr);
  token.SetID(0);
  token.SetPosition(-1);
  token.SetParentheses(false);
  token.SetDataType(CVN_TYPE_BOOLEAN);
  token.SetSubType(CVN_SUBTYPE_NONE);
  token.SetCollation(0);
  auto trueConstant = std::make_unique<TCVNExprToken>(ttCONST, toNONE);
  trueConstant->SetDataType(CVN_TYPE_BOOLEAN);
  trueConstant->SetTokenConstant(u"TRUE");
  trueConstant->AssignPos(token);
  // The operands are attached last, when the node already is a binary one and its former arguments
  // are gone.
  token.SetLeftToken(std::move(copy));
  token.SetRightToken(std::move(trueConstant));
}

// ---- "?" parameters --------------------------------------------------------------------------------------

void TCVNSQLValidater::DeclareDynamicParam(TCVNExprToken& reference) {
  if (const TCVNExprToken* declaration = reference.SourceToken()) {
    // Declared by an earlier pass over the same tree (a copy validated again).
    reference.AssignType(*declaration);
    return;
  }
  // Declarations are collected at the outermost query, so a "?" deep in a sub-query is declared in
  // the same list as one at the top. Outside a query there is no place for it.
  TCVNExprToken* outer = FindOutermostQueryToken(&reference);
  if (outer == nullptr) InvalidError(reference, u"the referenced dynamic parameter does not exist");
  TCVNExprToken* params = outer->Argument(CVN_QUERY_PARAMS);
  if (params == nullptr) {
    // A query without any arguments needs a slot before the new list can be stored. One that has
    // arguments is left at its size.
    if (outer->NumArguments() == 0) outer->SetNumArguments(1);
    outer->SetArgument(CVN_QUERY_PARAMS, std::make_unique<TCVNExprToken>(ttCLAUSE, toNONE));
    params = outer->Argument(CVN_QUERY_PARAMS);
  }
  auto declaration = std::make_unique<TCVNExprToken>(ttDYNPARAM, ParamOperator());
  declaration->SetName(u"Parameter" + IntToStr16(TakeParamNum()));
  declaration->AssignPos(reference);
  // The plain pointer is taken before the declaration is moved into the list, which owns it from
  // then on.
  TCVNExprToken* declared = declaration.get();
  // The insertion point keeps the declarations in text order; -1 appends.
  const int32_t position = params->Position();
  // A position past the end is treated like -1 and appends.
  if (position < 0 || position > params->NumArguments()) {
    params->AddArgument(std::move(declaration));
  } else {
    params->InsertArgument(position, std::move(declaration));
    // With position 2 the declaration goes in at index 2 and the position becomes 3, so the next
    // "?" follows this one and does not push it back.
    params->SetPosition(position + 1);
  }
  // This link lets SetDynamicParamType reach the declaration when the type is inferred later.
  reference.SetSourceToken(declared);
}

void TCVNSQLValidater::SetDynamicParamType(TCVNExprToken& reference, const TCVNExprToken& typeSource) {
  TCVNExprToken* declaration = reference.SourceToken();
  // Without a declaration the type can be kept only on the reference itself.
  if (declaration == nullptr) {
    reference.AssignType(typeSource);
    return;
  }
  // The declaration is typed first and the reference then takes the type from it, so the two
  // agree. A later call replaces the type given by an earlier one.
  declaration->AssignType(typeSource);
  reference.AssignType(*declaration);
}

void TCVNSQLValidater::SetDynamicParamType(TCVNExprToken& reference, int32_t dataType, int32_t subType,
                                           int32_t length) {
  // A temporary token carries the three values so that both overloads share one path; its other
  // type fields keep the defaults of a new token.
  TCVNExprToken type;
  type.SetDataType(dataType);
  type.SetSubType(subType);
  type.SetLength(length);
  SetDynamicParamType(reference, type);
}

}  // namespace cvn
