/*
 * Turns parts of a compiled statement tree into the names, SQL text and join records that a plan
 * shows. The SQL goes through BuildPlanText, which sets the options of the shared builder, runs
 * the caller's build step and clears the builder again, so a caller must not have text of its own
 * waiting in that builder. PlanJoinList walks the FROM entries and their joins and has
 * PlanConditionSQL write one ON term at a time.
 */
#include "engine/exec/plan/cvnplantree.h"

#include "engine/sql/core/cvntokens.h"

namespace cvn {

namespace {

// Builds with the options of plan text, reads the text and clears the builder.
template <typename TBuild>
std::u16string BuildPlanText(TCVNExprBuilder& builder, bool lineBreaks, TBuild&& build) {
  // An earlier build that threw did not reach the clear at the end, so leftovers are dropped here
  // first.
  builder.ClearExpr();
  builder.SetIndentationLevel(-1);
  builder.SetIncludeLineBreaks(lineBreaks);
  builder.SetIncludePlan(false);
  builder.SetIncludePlanCosts(false);
  builder.SetIncludeParameterValues(false);
  build();
  std::u16string text = builder.ExpressionLiteral();
  builder.ClearExpr();
  return text;
}

// An empty result marks an operator that is not listed as a join; PlanJoinList skips such joins.
std::u16string_view JoinKind(TCVNTokenOperator op) {
  switch (op) {
    case toINNERJOIN:
      return u"inner join";
    case toLEFTOUTERJOIN:
      return u"left outer join";
    case toRIGHTOUTERJOIN:
      return u"right outer join";
    default:
      return {};
  }
}

}  // namespace

std::u16string PlanTableName(const TCVNExprToken& entry) {
  std::u16string name = entry.Name();
  if (!entry.CorrelationName().empty()) name += u" (" + entry.CorrelationName() + u")";
  return name;
}

std::u16string PlanStatementSQL(TCVNExprBuilder& builder, const TCVNExprToken& statement) {
  return BuildPlanText(builder, true, [&] {
    if (statement.TokenType() == ttQUERY)
      builder.BuildQuery(&statement, false);
    else
      builder.BuildStatement(&statement);
  });
}

std::u16string PlanConditionSQL(TCVNExprBuilder& builder, const TCVNExprToken& condition) {
  return BuildPlanText(builder, false, [&] { builder.BuildExpr(&condition); });
}

TCVNPlanJoinList PlanJoinList(TCVNExprBuilder& builder, const TCVNExprToken& query) {
  TCVNPlanJoinList list;
  const TCVNExprToken* from = query.Argument(CVN_QUERY_FROM);
  if (from == nullptr || from->NumArguments() == 0 || from->Argument(0) == nullptr) return list;
  // The first entry is the driver even when it has no joins of its own.
  list.Driver = PlanTableName(*from->Argument(0));
  for (int32_t i = 0; i < from->NumArguments(); ++i) {
    const TCVNExprToken* entry = from->Argument(i);
    const TCVNExprToken* joins = entry != nullptr ? entry->Argument(CVN_TABLEREF_JOINS) : nullptr;
    for (int32_t j = 0; joins != nullptr && j < joins->NumArguments(); ++j) {
      const TCVNExprToken* join = joins->Argument(j);
      if (join == nullptr || JoinKind(join->TokenOperator()).empty() || join->TargetToken() == nullptr)
        continue;
      TCVNPlanJoin shown{PlanTableName(*entry),
                         PlanTableName(*join->TargetToken()),
                         std::u16string(JoinKind(join->TokenOperator())),
                         {}};
      // Validation may have split the ON condition into its AND terms; an OR
      // or AND term among several is put in parentheses, as the query's SQL
      // writes it.
      const int32_t terms = join->NumArguments();
      for (int32_t c = 0; c < terms; ++c) {
        const TCVNExprToken* term = join->Argument(c);
        if (term == nullptr) continue;
        // The test is on the text and not on c, so a null first term leaves no leading AND.
        if (!shown.Condition.empty()) shown.Condition += u" AND ";
        // The terms a and b OR c become "a AND (b OR c)"; without the parentheses AND would bind
        // tighter and the text would mean something else. A lone term, or one that already has its
        // parentheses, gets none.
        const bool parens = terms > 1 && !term->Parentheses() && term->TokenType() == ttBINARY &&
                            (term->TokenOperator() == toOR || term->TokenOperator() == toAND);
        const std::u16string text = PlanConditionSQL(builder, *term);
        shown.Condition += parens ? u"(" + text + u")" : text;
      }
      list.Joins.push_back(std::move(shown));
    }
  }
  return list;
}

}  // namespace cvn
