// TCVNSQLValidater: select columns: their names, the references that GROUP
// BY, HAVING, ORDER BY and aggregates make to them, the hidden columns added
// for values those clauses need, and the aggregate rewrite.

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/core/cvncompiledexpr.h"
#include "engine/sql/core/cvntreesearch.h"
#include "engine/sql/core/cvntreewalk.h"
#include "engine/sql/validate/cvnvalidater.h"

namespace cvn {

namespace {

// Clauses that need a value from the select list pass their expression to MatchSelectColumn, which
// finds an equal select column or adds a hidden one and then turns the expression into a reference
// to it. SameReference decides equality largely by what the nodes are bound to, so expressions
// must be validated before they are compared. CheckAggregate walks down to the aggregates of an
// expression and sends those that are not select columns themselves along the same path. The
// select list is the shared state: it grows at its end during this work, and names are kept
// distinct against the columns before them.
bool IsColumnReference(const TCVNExprToken* node) {
  return node != nullptr && (node->TokenType() == ttCOLUMNREF || node->TokenType() == ttLINKEDCOLUMNREF ||
                             node->TokenType() == ttROWCOLUMNREF);
}

std::u16string_view AggregateNamePrefix(TCVNTokenOperator op) {
  switch (op) {
    case toAVG:
      return u"AVG of";
    case toCOUNT:
      return u"COUNT of";
    case toLIST:
      return u"LIST of";
    case toMAX:
      return u"MAX of";
    case toMIN:
      return u"MIN of";
    case toRUNSUM:
      return u"RUNSUM of";
    case toSTDDEV:
      return u"STDDEV of";
    case toSUM:
      return u"SUM of";
    case toSUMSQUARE:
      return u"SUM SQUARES of";
    default:
      return u"";
  }
}

// The name a select column gets from its expression.
std::u16string ExpressionName(const TCVNExprToken& expr) {
  // SUM(Price) is named "SUM of Price", COUNT(*) "COUNT of ALL" when the star is a column
  // reference, and SUM(a + b) "SUM of Expression".
  if (expr.TokenType() == ttFUNCREF && IsAggregateOperator(expr.TokenOperator())) {
    const TCVNExprToken* argument = expr.Argument(0);
    std::u16string name(AggregateNamePrefix(expr.TokenOperator()));
    name += u' ';
    if (IsColumnReference(argument))
      name += argument->Name() == u"*" ? std::u16string(u"ALL") : argument->Name();
    else
      name += u"Expression";
    return name;
  }
  if (IsColumnReference(&expr)) return expr.Name();
  return u"Expression";
}

// A copy of expr that has opened nothing: validating it opens what it names
// for itself, and unlocking it closes only that.
TCVNExprTokenPtr CloneUnopened(const TCVNExprToken& expr) {
  TCVNExprTokenPtr copy = CloneTree(&expr);
  ForEachToken(copy.get(), [](TCVNExprToken& token) { token.SetDatabaseOpen(false); });
  return copy;
}

// Constants compare as the tree comparison does: text exactly, anything else ignoring case.
bool SameConstant(const TCVNExprToken& a, const TCVNExprToken& b) {
  // The types must agree first, so the number 1 and the string '1' differ. Numbers are compared by
  // their text: 1E5 equals 1e5, but 1 and 1.0 are different constants.
  if (a.DataType() != b.DataType()) return false;
  if (a.DataType() == CVN_TYPE_CHAR || a.DataType() == CVN_TYPE_BLOB)
    return a.TokenConstant() == b.TokenConstant();
  return SameTextIgnoreCase(a.TokenConstant(), b.TokenConstant());
}

}  // namespace

void TCVNSQLValidater::NameSelectColumn(TCVNExprToken& selectList, TCVNExprToken& column) {
  const TCVNExprToken* expr = column.Argument(CVN_SELECTCOLUMN_EXPR);
  const std::u16string base = !column.CorrelationName().empty() ? column.CorrelationName()
                              : expr != nullptr                 ? ExpressionName(*expr)
                                                                : std::u16string(u"Expression");
  // The column must already be in the list, because only the columns before this index are
  // searched for a clash.
  const int32_t index = selectList.IndexOfArgument(&column);
  const auto clashes = [&](const std::u16string& name) {
    // This name counts as taken even for the first column, so a column called __RowID becomes
    // __RowID1.
    if (SameTextIgnoreCase(name, u"__RowID")) return true;
    for (int32_t i = 0; i < index; ++i) {
      const TCVNExprToken* earlier = selectList.Argument(i);
      if (earlier != nullptr && SameTextIgnoreCase(earlier->CorrelationName(), name)) return true;
    }
    return false;
  };
  std::u16string name = base;
  // The counter is appended to the base and not to the last attempt: with Name and Name1 already
  // taken, the next column called Name becomes Name2.
  for (int64_t counter = 1; clashes(name); ++counter) name = base + IntToStr16(counter);
  // The test runs on the final name, so a name spoiled by its added number is refused too.
  if (!IsValidIdentifier(name)) InvalidError(expr != nullptr ? *expr : column, u"invalid correlation name");
  column.SetCorrelationName(std::move(name));
}

// ---- References to select columns -------------------------------------------------------------------------

void TCVNSQLValidater::FreeChildren(TCVNExprToken& node) {
  TCVNCompiledExpr& expr = Bound();
  // The node with its subtree: a query's FROM entries, a call's database.
  UnlockTree(&node);
  // The children are detached first and stay alive in this list until the method returns, so the
  // release calls below still work on whole subtrees. Pointers into the old children are invalid
  // afterwards.
  std::vector<TCVNExprTokenPtr> children;
  children.push_back(node.ReleaseLeftToken());
  children.push_back(node.ReleaseRightToken());
  for (int32_t i = 0; i < node.NumArguments(); ++i) children.push_back(node.ReleaseArgument(i));
  node.SetNumArguments(0);
  for (TCVNExprTokenPtr& child : children) {
    if (child == nullptr) continue;
    // Children are handed back before their parents. The node itself is not included, since it
    // lives on with new content.
    ForEachTokenPostOrder(child.get(), [&expr](TCVNExprToken& token) { expr.ReleaseResolvedNode(&token); });
  }
}

void TCVNSQLValidater::MakeSelectColumnRef(TCVNExprToken& expr, TCVNExprToken& column, bool skipBlobCheck) {
  // This check must precede FreeChildren, because the error quotes the expression as it was
  // written.
  if (!skipBlobCheck && column.DataType() == CVN_TYPE_BLOB)
    InvalidError(expr, u"BLOB expressions not allowed");
  // Unlocking needs the node's old kind, names and open state, so this call comes before the
  // fields are reset. The node is then refilled in place, which keeps its parent's link to it
  // valid.
  FreeChildren(expr);
  expr.SetTokenType(ttSELECTCOLUMNREF);
  expr.SetTokenOperator(toNONE);
  expr.SetTokenID(0);
  expr.SetTokenConstant(TCVNString());
  expr.SetSourceName(TCVNString());
  expr.SetDatabaseName(TCVNString());
  expr.SetDatabaseOpen(false);
  // The column's expression keeps its own parentheses; the builder adds what its place needs.
  expr.SetParentheses(false);
  expr.SetSourceToken(&column);
  expr.AssignType(column);
}

TCVNExprToken& TCVNSQLValidater::AddHiddenColumn(TCVNExprToken& query, const TCVNExprToken& expr) {
  TCVNExprToken& select = *query.Argument(CVN_QUERY_SELECT);
  auto column = std::make_unique<TCVNExprToken>(ttSELECTCOLUMN, toNONE);
  column->SetHidden(true);
  // The position is the count before the insertion, so the new column of a list of three gets
  // position 3.
  column->SetPosition(select.NumArguments());
  column->AssignPos(expr);
  column->AddArgument(CloneUnopened(expr));
  // The reference stays good after the move below, because moving the owning pointer does not move
  // the token.
  TCVNExprToken& added = *column;
  // The column joins the list before it is validated and named, as NameSelectColumn looks up its
  // index there. If a later step raises, the column remains in the list.
  select.AddArgument(std::move(column));
  TCVNExprToken& copy = *added.Argument(CVN_SELECTCOLUMN_EXPR);
  ValidateExpression(copy);
  NameSelectColumn(select, added);
  TCVNExprToken& validated = *added.Argument(CVN_SELECTCOLUMN_EXPR);
  if (validated.NullConstant())
    InvalidError(validated, u"a constant NULL value is not allowed as a SELECT expression");
  if (select.TokenOperator() == toDISTINCT) CheckNoBlob(validated);
  added.AssignType(validated);
  return added;
}

void TCVNSQLValidater::MatchSelectColumn(TCVNExprToken& query, TCVNExprToken& expr, bool keepWhenFound,
                                         bool skipBlobCheck, bool byName) {
  TCVNExprToken& select = *query.Argument(CVN_QUERY_SELECT);
  TCVNExprToken* match = nullptr;
  // A bare name may mean a select column's own name: with SELECT a + b AS Total, the name Total
  // finds that column here. This happens before validation, which would look for the name
  // elsewhere. A qualified name such as t.Total skips the step.
  if (byName && expr.TokenType() == ttCOLUMNREF && expr.SourceName().empty()) {
    for (int32_t i = 0; i < select.NumArguments() && match == nullptr; ++i) {
      TCVNExprToken* column = select.Argument(i);
      if (column != nullptr && SameTextIgnoreCase(column->CorrelationName(), expr.Name())) match = column;
    }
  }
  if (match == nullptr) {
    // Without byName the caller must pass an expression that is already validated, since the
    // comparison below reads its bindings.
    if (byName) ValidateExpression(expr);
    for (int32_t i = 0; i < select.NumArguments() && match == nullptr; ++i) {
      TCVNExprToken* column = select.Argument(i);
      if (column != nullptr && SameReference(column->Argument(CVN_SELECTCOLUMN_EXPR), &expr)) match = column;
    }
  }
  if (match != nullptr) {
    // With keepWhenFound a match leaves the expression untouched and its BLOB check undone. The
    // flag has no effect when nothing matches: the expression then becomes a reference to the
    // hidden column.
    if (!keepWhenFound) MakeSelectColumnRef(expr, *match, skipBlobCheck);
    return;
  }
  TCVNExprToken& hidden = AddHiddenColumn(query, expr);
  MakeSelectColumnRef(expr, hidden, skipBlobCheck);
}

bool TCVNSQLValidater::SameReference(const TCVNExprToken* a, const TCVNExprToken* b) const {
  // Two missing nodes do not count as equal, which is why the argument loop below tests pairs of
  // empty slots itself.
  if (a == nullptr || b == nullptr) return false;
  if (a->TokenType() != b->TokenType() || a->TokenOperator() != b->TokenOperator()) return false;
  switch (a->TokenType()) {
    case ttARRAYREF:
    case ttARRAYELEMENTREF:
    case ttPARAMREF:
    case ttSELECTCOLUMNREF:
    case ttVARIABLEREF:
      // The declaration decides here and not the name, so equal names from different scopes stay
      // apart.
      return a->SourceToken() == b->SourceToken();
    case ttBINARY:
      // Operands are compared in order, so a + b does not match b + a.
      return SameReference(a->LeftToken(), b->LeftToken()) && SameReference(a->RightToken(), b->RightToken());
    case ttCOLUMNREF:
    case ttROWCOLUMNREF:
      return a->SourceToken() == b->SourceToken() && SameTextIgnoreCase(a->Name(), b->Name());
    case ttCONST:
      return SameConstant(*a, *b);
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE: {
      if (a->TokenOperator() == toUDF && !SameTextIgnoreCase(a->Name(), b->Name())) return false;
      // DISTINCT and the other variants of a call are told apart.
      if (a->TokenID() != b->TokenID() || a->NumArguments() != b->NumArguments()) return false;
      for (int32_t i = 0; i < a->NumArguments(); ++i) {
        const TCVNExprToken* x = a->Argument(i);
        const TCVNExprToken* y = b->Argument(i);
        // An omitted argument matches only an omitted one in the same place.
        if ((x == nullptr) != (y == nullptr)) return false;
        if (x != nullptr && !SameReference(x, y)) return false;
      }
      return true;
    }
    case ttQUERY:
      // Two sub-queries never match, even with the same text, and neither do expressions that
      // contain one. A sub-query sent to MatchSelectColumn therefore gets a hidden column of its
      // own.
      return false;
    case ttUNARY:
      return SameReference(a->LeftToken(), b->LeftToken());
    default:
      // Data types, clauses and the like match only when they are alike.
      return a->Compare(*b, true);
  }
}

// ---- Aggregates
// -------------------------------------------------------------------------------------------------

void TCVNSQLValidater::CheckAggregate(TCVNExprToken& query, TCVNExprToken& expr, bool allowQueries,
                                      bool columnsToSelect) {
  switch (expr.TokenType()) {
    case ttBINARY:
      if (expr.LeftToken() != nullptr)
        CheckAggregate(query, *expr.LeftToken(), allowQueries, columnsToSelect);
      if (expr.RightToken() != nullptr)
        CheckAggregate(query, *expr.RightToken(), allowQueries, columnsToSelect);
      return;
    case ttUNARY:
      if (expr.LeftToken() != nullptr)
        CheckAggregate(query, *expr.LeftToken(), allowQueries, columnsToSelect);
      return;
    case ttEXTBINARY:
    case ttROWVALUE:
      for (int32_t i = 0; i < expr.NumArguments(); ++i) {
        if (expr.Argument(i) != nullptr)
          CheckAggregate(query, *expr.Argument(i), allowQueries, columnsToSelect);
      }
      return;
    case ttCOLUMNREF:
      // Only columns outside aggregates arrive here, because the walk does not descend into an
      // aggregate's arguments.
      if (columnsToSelect) MatchSelectColumn(query, expr, false, true, true);
      return;
    case ttQUERY:
      if (allowQueries) MatchSelectColumn(query, expr, false, true, columnsToSelect);
      return;
    case ttFUNCREF:
      break;
    default:
      return;
  }
  if (!IsAggregateOperator(expr.TokenOperator())) {
    for (int32_t i = 0; i < expr.NumArguments(); ++i) {
      if (expr.Argument(i) != nullptr)
        CheckAggregate(query, *expr.Argument(i), allowQueries, columnsToSelect);
    }
    return;
  }
  for (int32_t i = 0; i < expr.NumArguments(); ++i) {
    // SUM(MAX(x)) fails here, before anything in the expression is rewritten.
    if (ContainsAggregate(expr.Argument(i))) InvalidError(expr, u"nested aggregate functions not allowed");
  }
  const TCVNExprToken* parent = expr.UpperToken();
  // In SUM(a) + 1 the parent is the addition, so SUM(a) moves to a select column and a reference
  // takes its place. An aggregate directly under a select column stays where it is.
  if (parent == nullptr || parent->TokenType() != ttSELECTCOLUMN) {
    MatchSelectColumn(query, expr, false, true, false);
    return;
  }
  // As a select column of its own, AVG, RUNSUM and STDDEV are computed from
  // companion aggregates that the select list carries (hidden when needed).
  std::vector<TCVNTokenOperator> companions;
  switch (expr.TokenOperator()) {
    case toAVG:
      companions = {toSUM, toCOUNT};
      break;
    case toRUNSUM:
      companions = {toSUM};
      break;
    case toSTDDEV:
      companions = {toSUM, toSUMSQUARE, toCOUNT};
      break;
    default:
      return;
  }
  // The single argument is the aggregate's own. AVG(x) ends with three arguments: x, a reference
  // to SUM(x) and one to COUNT(x). The test keeps a repeated call from adding them again.
  if (expr.NumArguments() != 1) return;  // the companions are there already
  // All copies are taken before any is attached. A copy made later would carry the companions
  // already added, so COUNT would have two arguments and match no plain COUNT(x).
  std::vector<TCVNExprTokenPtr> copies;
  for (TCVNTokenOperator op : companions) {
    copies.push_back(CloneUnopened(expr));
    copies.back()->SetTokenOperator(op);
  }
  for (TCVNExprTokenPtr& copy : copies) {
    TCVNExprToken& added = *copy;
    expr.AddArgument(std::move(copy));
    // The companion is attached first and then rewritten in place. For SELECT AVG(x), SUM(x) the
    // sum refers to the visible second column, and only the count needs a hidden one.
    MatchSelectColumn(query, added, false, true, false);
  }
}

}  // namespace cvn
