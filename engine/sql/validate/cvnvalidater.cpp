// TCVNSQLValidater: construction, the entry points, the error forms and the
// shared type-set and kind checks.

#include "engine/sql/validate/cvnvalidater.h"

#include <stdexcept>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/value/cvntextform.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/core/cvncompiledexpr.h"
#include "engine/sql/core/cvnlexer.h"
#include "engine/sql/core/cvntreesearch.h"

namespace cvn {

using namespace typesets;

// DoValidate picks a route by the kind of the root token: a statement root goes to its table
// handler, a routine root to ValidateStatements, and any other root is validated as an expression
// and then held against the required type when one is set. The constructor fills the three tables
// that the handler lookups read. The type checks read the data type and sub-type a token carries,
// so they belong after the pass that assigns them. A failed check ends in RaiseAt, which throws,
// so a caller may rely on the condition once a check returns. FHiddenText is the one switch that
// changes what those errors quote.
TCVNSQLValidater::TCVNSQLValidater() {
  FillFunctionHandlers(FFunctionsTable);
  FillControlHandlers(FControlsTable);
  FillStatementHandlers(FStatementsTable);
}

TCVNValidateHandler TCVNSQLValidater::FunctionHandler(TCVNTokenOperator op) const noexcept {
  // The range test has to come before the subtraction, because the index is the distance from the
  // first operator of the range. The first function operator reads slot 0, and an operator outside
  // the range yields nullptr without touching the array.
  return IsFunctionOperator(op) ? FFunctionsTable[op - CVN_FIRST_FUNCTION_OPERATOR] : nullptr;
}

TCVNValidateHandler TCVNSQLValidater::ControlHandler(TCVNTokenOperator op) const noexcept {
  return IsControlOperator(op) ? FControlsTable[op - CVN_FIRST_CONTROL_OPERATOR] : nullptr;
}

TCVNValidateHandler TCVNSQLValidater::StatementHandler(TCVNTokenOperator op) const noexcept {
  return IsStatementOperator(op) ? FStatementsTable[op - CVN_FIRST_STATEMENT_OPERATOR] : nullptr;
}

// ---- Entry points ------------------------------------------------------------------------------------

void TCVNSQLValidater::DoValidate() {
  // Bound raises when no expression is attached, while an attached expression without tokens is
  // accepted silently.
  TCVNExprToken* root = Bound().Tokens();
  if (root == nullptr) return;
  switch (root->TokenType()) {
    case ttDYNSTATEMENT:
      ValidateStatement(*root);
      return;
    case ttFUNCTION:
    case ttJOB:
    case ttPROCEDURE:
    case ttSCRIPT:
    case ttTRIGGER:
      ValidateStatements(*root);
      return;
    default:
      // The required type can only be tested after this call, since it gives the root its type.
      // CVN_TYPE_NONE means that the caller accepts a result of any type.
      ValidateExpression(*root);
      if (RequiredDataType() != CVN_TYPE_NONE) CheckOperandType(*root, RequiredDataType(), RequiredSubType());
      return;
  }
}

void TCVNSQLValidater::ValidateStatement(TCVNExprToken& root) {
  if (const TCVNValidateHandler handler = StatementHandler(root.TokenOperator())) handler(*this, root);
}

void TCVNSQLValidater::ValidateControl(TCVNExprToken& statement) {
  if (const TCVNValidateHandler handler = ControlHandler(statement.TokenOperator()))
    handler(*this, statement);
}

TCVNCompiledExpr& TCVNSQLValidater::Bound() const {
  // A missing binding is a mistake of the calling code and not of the SQL text, hence a
  // logic_error instead of a compile error with a position.
  if (Expr() == nullptr) throw std::logic_error("the validater is not bound to an expression");
  return *Expr();
}

// ---- Errors ------------------------------------------------------------------------------------------

std::u16string TCVNSQLValidater::NodeText(const TCVNExprToken& node) {
  std::u16string text = Bound().Build(const_cast<TCVNExprToken*>(&node), false, false, false);
  if (!text.empty()) return text;
  // An expression without a text builder of its own (the base writes nothing).
  TCVNSQLTextBuilder builder;
  builder.SetIndentationLevel(-1);
  builder.BuildExpr(&node);
  return builder.ExpressionLiteral();
}

std::u16string TCVNSQLValidater::QuotedText(const TCVNExprToken& node) {
  // This test comes before any text is built. FHiddenText is a counter so that scopes can nest:
  // with two alive it is 2, and ending the inner one leaves 1, which still hides the text.
  if (FHiddenText > 0) return u"(hidden)";
  std::u16string text = NodeText(node);
  if (!text.empty()) return text;
  // The builder writes expressions; a clause is quoted by its items, the
  // statements that name a label by their words, any other named node by
  // its name.
  if (node.TokenType() == ttCLAUSE) {
    // Empty slots are skipped and the separator is added only after earlier text, so items A, none
    // and B give "A, B". Items go through NodeText, so they get none of the fallbacks used here.
    for (int32_t i = 0; i < node.NumArguments(); ++i) {
      if (node.Argument(i) == nullptr) continue;
      if (!text.empty()) text += u", ";
      text += NodeText(*node.Argument(i));
    }
  } else if (node.TokenType() == ttCONTROL) {
    switch (node.TokenOperator()) {
      case toITERATE:
        text = u"ITERATE";
        break;
      case toLEAVE:
        text = u"LEAVE";
        break;
      case toRETRY:
        text = u"RETRY";
        break;
      default:
        break;
    }
    // A LEAVE whose name is L1 is quoted as "LEAVE L1", and one without a name as "LEAVE". Other
    // control statements keep an empty text.
    if (!text.empty() && !node.Name().empty()) text += u" " + node.Name();
  } else if (!node.Name().empty()) {
    // A named object of a statement (a file, a store, a trigger).
    text = QuoteIdentifier(node.Name());
  }
  return text;
}

void TCVNSQLValidater::RaiseAt(const TCVNExprToken& at, const std::u16string& message) {
  // The message quotes the whole offending node, but the position comes from the token that stands
  // first in the text. An error about a sum is therefore placed at its left operand when that
  // comes before the operator.
  const TCVNExprToken* first = FirstPositionedToken(const_cast<TCVNExprToken*>(&at));
  Bound().ExprError(message, first->Line(), first->Col());
  // An ExprError override must raise; should one return, the error is raised here.
  throw ECVNException(CVN_ERROR_COMPILE, message, first->Line(), first->Col());
}

void TCVNSQLValidater::ExpectedError(const TCVNExprToken& at, std::u16string_view wanted) {
  RaiseAt(at, FormatStr(u"Expected %s but instead found %s", {wanted, QuotedText(at)}));
}

void TCVNSQLValidater::ExpectedTypesError(const TCVNExprToken& at, const TCVNTypeSets& sets) {
  ExpectedError(at, TypeSetsText(sets) + u" expression");
}

void TCVNSQLValidater::ExpectedKindsError(const TCVNExprToken& at,
                                          std::initializer_list<TCVNTokenType> kinds) {
  ExpectedError(at, TokenKindsText(kinds) + u" expression");
}

void TCVNSQLValidater::InvalidError(const TCVNExprToken& at, std::u16string_view reason) {
  RaiseAt(at, FormatStr(u"Invalid expression %s found, %s", {QuotedText(at), reason}));
}

// ---- Shared checks -----------------------------------------------------------------------------------

void TCVNSQLValidater::CheckDataTypeSets(const TCVNExprToken& token, const TCVNTypeSets& sets) {
  // Type and sub-type are both tested, so a token of an admitted type still fails when its
  // sub-type is not in the set.
  if (!sets.Admits(token.DataType(), token.SubType())) ExpectedTypesError(token, sets);
}

void TCVNSQLValidater::CheckTokenKind(const TCVNExprToken& token,
                                      std::initializer_list<TCVNTokenType> kinds) {
  for (TCVNTokenType kind : kinds) {
    // One matching kind is enough. An empty list matches nothing and so raises for every token.
    if (token.TokenType() == kind) return;
  }
  ExpectedKindsError(token, kinds);
}

void TCVNSQLValidater::CheckArgumentKinds(const TCVNExprToken& token,
                                          std::initializer_list<TCVNTokenType> kinds) {
  for (int32_t i = 0; i < token.NumArguments(); ++i) {
    // An omitted argument passes, so a handler that needs the argument must test its presence
    // itself. The first argument of a wrong kind ends the check.
    if (const TCVNExprToken* argument = token.Argument(i)) CheckTokenKind(*argument, kinds);
  }
}

bool TCVNSQLValidater::IsRowValue(const TCVNExprToken& token) {
  if (token.TokenType() == ttROWVALUE) return true;
  // A query counts as a row from two visible columns on. SELECT a, b is a row value, while SELECT
  // a with a hidden second column is still a single value.
  return token.TokenType() == ttQUERY && RowValueMembers(token).size() > 1;
}

std::vector<TCVNExprToken*> TCVNSQLValidater::RowValueMembers(const TCVNExprToken& row) {
  // The pointers refer to nodes that the tree owns. A token that is neither a row nor a query
  // gives an empty list.
  std::vector<TCVNExprToken*> members;
  if (row.TokenType() == ttROWVALUE) {
    for (int32_t i = 0; i < row.NumArguments(); ++i) {
      if (row.Argument(i) != nullptr) members.push_back(row.Argument(i));
    }
    return members;
  }
  const TCVNExprToken* select = row.TokenType() == ttQUERY ? row.Argument(CVN_QUERY_SELECT) : nullptr;
  for (int32_t i = 0; select != nullptr && i < select->NumArguments(); ++i) {
    TCVNExprToken* column = select->Argument(i);
    // Hidden columns hold values that other clauses need, so counting them would change the width
    // of the row the user wrote.
    if (column != nullptr && !column->Hidden()) members.push_back(column);
  }
  return members;
}

bool TCVNSQLValidater::IsArrayRef(const TCVNExprToken& token) { return token.TokenType() == ttARRAYREF; }

void TCVNSQLValidater::CheckNoRowValues(const TCVNExprToken& token) {
  if (IsRowValue(token)) InvalidError(token, u"row values not allowed");
}

void TCVNSQLValidater::CheckNoArrayRef(const TCVNExprToken& token) {
  if (IsArrayRef(token)) InvalidError(token, u"array references not allowed");
}

void TCVNSQLValidater::CheckNoBlob(const TCVNExprToken& token) {
  if (token.DataType() == CVN_TYPE_BLOB) InvalidError(token, u"BLOB expressions not allowed");
}

void TCVNSQLValidater::CheckStringOperand(const TCVNExprToken& token) {
  // The two types are checked against separate sets so that a BLOB is admitted by the CLOB
  // sub-type alone and not by a Char sub-type.
  if (token.DataType() == CVN_TYPE_BLOB)
    CheckDataTypeSets(token, {{CVN_TYPE_BLOB}, kClob});
  else
    CheckDataTypeSets(token, {{CVN_TYPE_CHAR}, kCharSubTypes});
}

void TCVNSQLValidater::CheckTextOperand(const TCVNExprToken& token) {
  CheckDataTypeSets(token, {{CVN_TYPE_CHAR, CVN_TYPE_BLOB}, kCharSubTypes + kClob});
}

void TCVNSQLValidater::CheckConditionType(const TCVNExprToken& token) {
  // This is wider than CheckBooleanCondition, which refuses an exact number.
  CheckDataTypeSets(token, {TCVNCodeSet{CVN_TYPE_BOOLEAN} + kExactNumbers, kNone});
}

void TCVNSQLValidater::CheckNumericOperand(const TCVNExprToken& token) {
  CheckDataTypeSets(token, {kNumbers, kNone});
}

void TCVNSQLValidater::CheckSumOperand(const TCVNExprToken& token) {
  // The sub-type set joins both families: numbers need kNone, intervals need the year-month or
  // day-time codes.
  CheckDataTypeSets(token, {kNumbers + kIntervals, kNone + kYearMonth + kDayTime});
}

void TCVNSQLValidater::CheckAvgOperand(const TCVNExprToken& token) {
  CheckDataTypeSets(token,
                    {kNumbers + TCVNCodeSet{CVN_TYPE_DATE, CVN_TYPE_TIME, CVN_TYPE_TIMESTAMP} + kIntervals,
                     kNone + kYearMonth + kDayTime});
}

void TCVNSQLValidater::CheckIntegerOperand(const TCVNExprToken& token) {
  CheckDataTypeSets(token, {kExactNumbers, kNone});
}

void TCVNSQLValidater::CheckDateOperand(const TCVNExprToken& token) {
  CheckDataTypeSets(token, {{CVN_TYPE_DATE}, kNone});
}

void TCVNSQLValidater::CheckTimeOperand(const TCVNExprToken& token) {
  CheckDataTypeSets(token, {{CVN_TYPE_TIME}, kNone});
}

void TCVNSQLValidater::CheckBooleanCondition(const TCVNExprToken& token) {
  CheckDataTypeSets(token, {{CVN_TYPE_BOOLEAN}, kNone});
}

int64_t TCVNSQLValidater::CheckCountConstant(const TCVNExprToken& token, int64_t max,
                                             std::u16string_view reason) {
  // The kind is tested first, so an expression that is not a constant is reported as such before
  // its constant text is read.
  CheckTokenKind(token, {ttCONST});
  CheckIntegerOperand(token);
  int64_t value = 0;
  bool read = false;
  // Reading can fail by returning false or by throwing a conversion error. Both end in the same
  // error with the caller's reason.
  try {
    read = TryStringToLargeInt(token.TokenConstant(), value);
  } catch (const ECVNConversionError&) {
    read = false;
  }
  // Both bounds are inclusive: with max 256, the constants 0 and 256 pass, while 257 and -1 are
  // refused.
  if (!read || value < 0 || value > max) InvalidError(token, reason);
  return value;
}

void TCVNSQLValidater::PrepareArgument(TCVNExprToken& token) {
  // Validation rewrites the token in place and may bind a name to an array, so the two checks must
  // look at the result and not at the parsed form.
  ValidateExpression(token);
  CheckNoRowValues(token);
  CheckNoArrayRef(token);
}

}  // namespace cvn
