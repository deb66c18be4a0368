/*
 * Binds a parsed filter expression to the columns of one local cursor and presents its token tree
 * as a query filter that an index may answer. TCVNFilterExpr supplies the parsing, validating,
 * name binding and text building steps over the cursor's table. TCVNExprFilter owns such an
 * expression and registers itself with it, so that the expression's estimates of conditions on
 * columns come back to the filter, which chooses the index and counts its rows. The expression
 * must hold its tokens before the filter is made, since the filter's base takes a reference to the
 * tree.
 */
#include "engine/storage/cursors/cvnfilterexpr.h"

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnlocale.h"
#include "engine/sql/core/cvntreesearch.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/indexes/cvnindexfile.h"

namespace cvn {

// ---- TCVNFilterExpr ---------------------------------------------------------------------------

TCVNFilterExpr::TCVNFilterExpr(TCVNLocalCursor& cursor) : FCursor(cursor) {}

TCVNFilterExpr::~TCVNFilterExpr() { Clear(); }

TCVNExprTokenPtr TCVNFilterExpr::ParseTokens() {
  FParser.Initialize(*this);
  return FParser.ParseExpr({poAllowContains});
}

// The whole expression has to come out as a boolean, since its result decides whether a row is
// kept.
void TCVNFilterExpr::ValidateTokens() {
  FValidater.Initialize(*this);
  FValidater.SetRequiredDataType(CVN_TYPE_BOOLEAN);
  FValidater.SetRequiredSubType(0);
  FValidater.SetTransformBooleans(true);
  try {
    FValidater.Validate();
  } catch (...) {
    // The validater is set on this expression again before the unlock, as in Unlock(), and the
    // caller still gets the original exception.
    FValidater.Initialize(*this);
    FValidater.Unlock();
    throw;
  }
}

void TCVNFilterExpr::Unlock() {
  FValidater.Initialize(*this);
  FValidater.Unlock();
}

// A null token builds the whole tree. The builder is kept between calls, so its text is cleared
// and each option set again here.
TCVNString TCVNFilterExpr::Build(TCVNExprToken* token, bool plan, bool planCosts, bool showParameterValues) {
  const TCVNExprToken* tree = token != nullptr ? token : Tokens();
  FBuilder.ClearExpr();
  FBuilder.SetIndentationLevel(0);
  FBuilder.SetIncludeLineBreaks(false);
  FBuilder.SetIncludePlan(plan);
  FBuilder.SetIncludePlanCosts(planCosts);
  FBuilder.SetIncludeParameterValues(showParameterValues);
  if (tree != nullptr) FBuilder.BuildExpr(tree);
  return FBuilder.ExpressionLiteral();
}

// The token is ignored because a filter knows only the cursor's own table.
TCVNString TCVNFilterExpr::GetFirstTableName(const TCVNExprToken*) {
  return FCursor.TableManager().TableName();
}

void TCVNFilterExpr::BindReference(TCVNExprToken* token, TCVNTokenType kind) {
  if (token == nullptr) return;
  if (kind == ttCOLUMNREF) {
    // The cursor's columns as its user sees them; the table's when the
    // cursor has mapped none.
    const TCVNColumn* column = nullptr;
    TCVNCursorColumns& cursorColumns = FCursor.CursorColumns();
    if (cursorColumns.Count() > 0) {
      if (auto* found = static_cast<TCVNCursorColumn*>(cursorColumns.FindByName(token->Name(), false)))
        column = found->SourceColumn();
    } else {
      column = FCursor.Columns().FindColumn(token->Name());
    }
    // A cursor column without a source column ends here too, with the same error as an unknown
    // name.
    if (column == nullptr)
      ExprError(u"The column " + token->Name() + u" does not exist", token->Line(), token->Col());
    // The position is the table column's, even where the cursor shows its columns in another
    // order.
    token->SetPosition(column->Position());
    token->SetDataType(column->DataType());
    token->SetSubType(column->SubType());
    token->SetLength(column->Length());
    token->SetScale(column->Scale());
    token->SetCollation(column->Collation());
    return;
  }
  if (kind == ttCOLLATIONREF) {
    std::u16string base;
    bool ignoreCase = false, ignoreWidth = false, ignoreKana = false, ignoreAccent = false;
    ParseCollationName(token->Name(), base, ignoreCase, ignoreWidth, ignoreKana, ignoreAccent);
    int32_t collation = 0;
    // ANSI and UNI keep collation 0 and skip the lookup; for other names 0 means that no locale
    // was found.
    if (!SameTextIgnoreCase(base, u"ANSI") && !SameTextIgnoreCase(base, u"UNI")) {
      collation = ConvertLocaleNameToID(base, FCursor.CharacterSet());
      if (collation == 0)
        ExprError(u"The collation " + token->Name() + u" does not exist", token->Line(), token->Col());
    }
    if (ignoreCase) collation |= CVN_COLLATION_IGNORE_CASE;
    if (ignoreAccent) collation |= CVN_COLLATION_IGNORE_ACCENT;
    if (ignoreKana) collation |= CVN_COLLATION_IGNORE_KANA;
    if (ignoreWidth) collation |= CVN_COLLATION_IGNORE_WIDTH;
    token->SetCollation(collation);
    return;
  }
  ExprError(u"Nothing named " + token->Name() + u" exists in a filter expression", token->Line(),
            token->Col());
}

int32_t TCVNFilterExpr::FilterRowSize() { return FCursor.Columns().RowsetRowSize(); }

int32_t TCVNFilterExpr::FilterRowCount() { return FCursor.TableManager().RowCount(); }

TCVNString TCVNFilterExpr::FilterTableName() { return FCursor.TableManager().TableName(); }

void TCVNFilterExpr::EstimateFilterCondition(TCVNExprToken* token) {
  if (token == nullptr) return;
  // A condition that reads no column gives an index nothing to search for, so the general estimate
  // serves.
  if (FFilter == nullptr || !ContainsColumnRef(token)) {
    TCVNCompiledExpr::EstimateFilterCondition(token);
    return;
  }
  FFilter->EstimateCondition(*token, CostOptimization());
}

// ---- TCVNExprFilter ---------------------------------------------------------------------------

TCVNExprFilter::TCVNExprFilter(TCVNLocalCursor& cursor, std::unique_ptr<TCVNFilterExpr> expression,
                               TCVNConditionEvaluator& evaluator)
    : TCVNQueryFilter(cursor, *expression->Tokens(), evaluator), FExpr(std::move(expression)) {
  // Moving the pointer leaves the expression where it is, so the reference to its tree that the
  // base was given stays valid.
  FExpr->SetFilter(this);
}

TCVNExprFilter::~TCVNExprFilter() {
  // The evaluator forgets the tree before the expression frees it.
  if (FExpr->Tokens() != nullptr) Evaluator().ReleaseCondition(*FExpr->Tokens());
}

int32_t TCVNExprFilter::OptimizeExpr() {
  FExpr->Optimize();
  // The type of the tree's root becomes the filter's; 0 means no index answers the condition as a
  // whole.
  SetOptimizeType(Condition().OptimizeType());
  return OptimizeType();
}

// Walks the tree downwards: an operator over two constants is constant, but one column reference
// anywhere below makes the answer false. Absent operands and arguments are passed over.
bool TCVNExprFilter::IsConstant(TCVNExprToken& node) const {
  switch (node.TokenType()) {
    case ttCONST:
      return true;
    case ttBINARY:
    case ttUNARY:
    case ttEXTBINARY:
      break;
    default:
      return false;
  }
  for (TCVNExprToken* operand : {node.LeftToken(), node.RightToken()})
    if (operand != nullptr && !IsConstant(*operand)) return false;
  for (int32_t i = 0; i < node.NumArguments(); ++i)
    if (node.Argument(i) != nullptr && !IsConstant(*node.Argument(i))) return false;
  return true;
}

void TCVNExprFilter::EstimateCondition(TCVNExprToken& node, bool costs) {
  TCVNExprToken* column = nullptr;
  const int32_t type = ChooseIndex(node, column);
  node.SetOptimizeType(type);
  if (type == 0) {
    // Without a usable index, the column that ChooseIndex reported, if there is one, is left as
    // the hint.
    node.SetOptimizeHintName(column != nullptr ? column->Name() : TCVNString());
    return;
  }
  const TCVNIndex& index = Cursor().Indexes().GetIndex(node.OptimizeNumber());
  node.SetOptimizeName(FExpr->FilterTableName() + u"." + index.GetName());
  node.SetOptimizeHintName(TCVNString());
  if (!costs) return;
  // The operands need their values before the navigator can count the keys that match them.
  Evaluator().EvaluateOperands(node);
  TCVNFilterIndexNavigator& navigator = IndexNavigator(node.OptimizeNumber());
  // NOT IN is counted by the navigator's unoptimized path, the other conditions by a search of the
  // index.
  const bool wholeIndex = node.TokenType() == ttEXTBINARY && node.TokenOperator() == toNOTIN;
  const int32_t count = wholeIndex ? navigator.CountUnoptimized(node) : navigator.CountOptimized(node);
  node.SetOptimizeCount(count);
  node.SetOptimizeCost(Cursor().TableManager().IndexManager()->GetCostForCount(count));
}

}  // namespace cvn
