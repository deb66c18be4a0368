// TCVNSQLValidater: condition placement. A condition of WHERE or of an inner
// join's ON that concerns one table moves onto that table's FROM entry (its
// conditions clause), where the row filter of the table's cursor applies it;
// conditions that join tables stay. Afterwards every list of conditions is
// folded into one AND chain.

#include <memory>

#include "engine/sql/core/cvntreesearch.h"
#include "engine/sql/validate/cvnvalidater.h"

namespace cvn {

namespace {

// The clause of conditions of an entry, created when missing.
TCVNExprToken& ConditionsOf(TCVNExprToken& entry) {
  // The clause is made on first use, so an entry that receives no condition gets none. The slot
  // count is raised only when too small, which keeps the existing arguments.
  if (entry.NumArguments() <= CVN_TABLEREF_CONDITIONS) entry.SetNumArguments(CVN_TABLEREF_CONDITIONS + 1);
  if (entry.Argument(CVN_TABLEREF_CONDITIONS) == nullptr)
    entry.SetArgument(CVN_TABLEREF_CONDITIONS, std::make_unique<TCVNExprToken>(ttCLAUSE, toNONE));
  return *entry.Argument(CVN_TABLEREF_CONDITIONS);
}

// Takes node out of its place under its parent (an operand or an argument slot, left empty).
TCVNExprTokenPtr Detach(TCVNExprToken& node) {
  // Ownership passes to the caller. An argument slot stays in place as an empty one, so callers
  // that loop by index keep their positions until Compact runs.
  TCVNExprToken* parent = node.UpperToken();
  if (parent == nullptr) return nullptr;
  if (parent->LeftToken() == &node) return parent->ReleaseLeftToken();
  if (parent->RightToken() == &node) return parent->ReleaseRightToken();
  const int32_t index = parent->IndexOfArgument(&node);
  return index < 0 ? nullptr : parent->ReleaseArgument(index);
}

// Puts replacement in node's place; node (now detached) is freed.
void Replace(TCVNExprToken& node, TCVNExprTokenPtr replacement) {
  // Setting the new token destroys node, so it must not be used afterwards. A part of node that is
  // to survive has to be released from it first, as SettleAnd does in the call itself.
  TCVNExprToken* parent = node.UpperToken();
  if (parent == nullptr) return;
  if (parent->LeftToken() == &node) {
    parent->SetLeftToken(std::move(replacement));
  } else if (parent->RightToken() == &node) {
    parent->SetRightToken(std::move(replacement));
  } else if (const int32_t index = parent->IndexOfArgument(&node); index >= 0) {
    parent->SetArgument(index, std::move(replacement));
  }
}

// Drops the empty slots of a clause.
void Compact(TCVNExprToken& clause) {
  // Runs from the end so that a deletion does not shift slots still to be visited.
  for (int32_t i = clause.NumArguments() - 1; i >= 0; --i) {
    if (clause.Argument(i) == nullptr) (void)clause.DeleteArgument(i);
  }
}

bool IsAndOr(const TCVNExprToken& node) {
  return node.TokenType() == ttBINARY && (node.TokenOperator() == toAND || node.TokenOperator() == toOR);
}

bool IsComparison(const TCVNExprToken& node) {
  return node.TokenType() == ttBINARY && IsComparisonOperator(node.TokenOperator());
}

// The FROM entry of query that a column reference is bound to, or nullptr.
TCVNExprToken* EntryOfQuery(const TCVNExprToken& query, const TCVNExprToken& reference) {
  // Comparing the parent with this query's own FROM list leaves out references bound to an
  // enclosing query or to one nested inside.
  TCVNExprToken* entry = reference.SourceToken();
  if (entry == nullptr || entry->TokenType() != ttTABLEREF) return nullptr;
  return entry->UpperToken() == query.Argument(CVN_QUERY_FROM) ? entry : nullptr;
}

// After an AND's operands were considered: both moved, the AND goes with them
// (true); one moved, the other takes the AND's place.
bool SettleAnd(TCVNExprToken& node, bool leftMoved, bool rightMoved) {
  // True tells the caller to drop the emptied AND. False can also mean that node was replaced and
  // freed, so callers return at once. In a.x = 1 AND a.y = b.y the left side moves away and a.y =
  // b.y takes the place of the AND.
  if (leftMoved && rightMoved) return true;
  if (leftMoved && node.RightToken() != nullptr) {
    Replace(node, node.ReleaseRightToken());
  } else if (rightMoved && node.LeftToken() != nullptr) {
    Replace(node, node.ReleaseLeftToken());
  }
  return false;
}

}  // namespace

// True when some comparison has columns of two different entries of the same FROM list on opposite
// sides. So a.x = b.x qualifies, but a.x = a.y does not, nor does a comparison with a column of an
// outer query, whose entry hangs under another list. AND, OR and unary nodes qualify through any
// operand.
bool TCVNSQLValidater::IsJoinCondition(const TCVNExprToken& condition) const {
  if (IsAndOr(condition)) {
    return (condition.LeftToken() != nullptr && IsJoinCondition(*condition.LeftToken())) ||
           (condition.RightToken() != nullptr && IsJoinCondition(*condition.RightToken()));
  }
  if (condition.TokenType() == ttUNARY)
    return condition.LeftToken() != nullptr && IsJoinCondition(*condition.LeftToken());
  if (!IsComparison(condition)) return false;
  TCVNExprToken* left = condition.LeftToken();
  TCVNExprToken* right = condition.RightToken();
  for (TCVNExprToken* l = FindNextColumnRef(left, nullptr); l != nullptr; l = FindNextColumnRef(left, l)) {
    for (TCVNExprToken* r = FindNextColumnRef(right, nullptr); r != nullptr;
         r = FindNextColumnRef(right, r)) {
      const TCVNExprToken* a = l->SourceToken();
      const TCVNExprToken* b = r->SourceToken();
      if (a != nullptr && b != nullptr && a != b && a->TokenType() == ttTABLEREF &&
          b->TokenType() == ttTABLEREF && a->UpperToken() == b->UpperToken())
        return true;
    }
  }
  return false;
}

// True means that node has been detached and now belongs to another clause; false means that it
// was not touched. Callers make sure beforehand that the condition does not join tables, since
// only the first entry found decides where it goes.
bool TCVNSQLValidater::PlaceCondition(TCVNExprToken& query, TCVNExprToken& node, bool fromWhere,
                                      bool fromInnerJoin) {
  TCVNExprToken* from = query.Argument(CVN_QUERY_FROM);
  if (from == nullptr || from->NumArguments() == 0) return false;
  TCVNExprToken* entry = nullptr;
  for (TCVNExprToken* ref = FindNextColumnRef(&node, nullptr); ref != nullptr && entry == nullptr;
       ref = FindNextColumnRef(&node, ref))
    entry = EntryOfQuery(query, *ref);
  // A condition without a column of this query, such as 1 = 0, goes to the first FROM entry.
  if (entry == nullptr) entry = from->Argument(0);
  if (entry == nullptr) return false;
  if (IsJoinedThrough(&query, toLEFTOUTERJOIN, entry)) {
    // On the nullable side of an outer join a WHERE condition filters the
    // joined rows, so it stays; an inner join's condition moves to WHERE.
    if (!fromInnerJoin) return false;
    if (query.NumArguments() <= CVN_QUERY_WHERE) query.SetNumArguments(CVN_QUERY_WHERE + 1);
    if (query.Argument(CVN_QUERY_WHERE) == nullptr) {
      auto where = std::make_unique<TCVNExprToken>(ttCLAUSE, toNONE);
      where->AssignPos(node);
      query.SetArgument(CVN_QUERY_WHERE, std::move(where));
    }
    query.Argument(CVN_QUERY_WHERE)->AddArgument(Detach(node));
    return true;
  }
  // With both flags false the condition comes from the ON of an outer join. It decides which rows
  // match and not which rows remain, so as a row filter it could drop rows that the join has to
  // keep.
  if (!fromWhere && !fromInnerJoin) return false;
  ConditionsOf(*entry).AddArgument(Detach(node));
  return true;
}

// ---- WHERE
// ----------------------------------------------------------------------------------------------------

void TCVNSQLValidater::PlaceWhereConditions(TCVNExprToken& query) {
  TCVNExprToken* where = query.Argument(CVN_QUERY_WHERE);
  if (where == nullptr || query.Argument(CVN_QUERY_FROM) == nullptr) return;
  // The clause grows while conditions of inner joins move here; only the original ones are considered.
  const int32_t count = where->NumArguments();
  for (int32_t i = 0; i < count; ++i) {
    TCVNExprToken* condition = where->Argument(i);
    // The slot is cleared and not deleted, which keeps i and count valid. Clearing also frees an
    // AND whose two operands have both moved.
    if (condition != nullptr && ConsiderWhereCondition(query, *condition)) where->SetArgument(i, nullptr);
  }
  Compact(*where);
}

// Returns true when the caller has to clear the slot that held node. After false the slot may hold
// another token, because SettleAnd can replace an AND by its remaining operand.
bool TCVNSQLValidater::ConsiderWhereCondition(TCVNExprToken& query, TCVNExprToken& node) {
  if (!ContainsColumnRef(&node) && !ContainsCorrelatedQuery(&node))
    return PlaceCondition(query, node, true, false);
  if (IsAndOr(node)) {
    // An AND or OR that concerns one table moves in one piece, as in a.x = 1 OR a.y = 2.
    if (!IsJoinCondition(node) && !ContainsCorrelatedQuery(&node) && !ContainsCrossTableExpr(&node))
      return PlaceCondition(query, node, true, false);
    // Only an AND may be split, because each of its sides must hold by itself. One side of an OR
    // applied alone would lose rows that the other side accepts.
    if (node.TokenOperator() != toAND || node.LeftToken() == nullptr || node.RightToken() == nullptr)
      return false;
    const bool leftMoved = ConsiderWhereCondition(query, *node.LeftToken());
    const bool rightMoved = node.RightToken() != nullptr && ConsiderWhereCondition(query, *node.RightToken());
    return SettleAnd(node, leftMoved, rightMoved);
  }
  if (IsComparison(node)) {
    // Puts the side with the columns on the left, so 5 = a.x becomes a.x = 5. This happens even if
    // the condition then stays in WHERE.
    if (!ContainsColumnRef(node.LeftToken()) && ContainsColumnRef(node.RightToken())) Commute(node);
    if (IsJoinCondition(node)) return false;
  } else if (node.TokenType() != ttEXTBINARY && node.TokenType() != ttFUNCREF &&
             node.TokenType() != ttROWVALUE) {
    // Other kinds of node, unary ones for example, stay in WHERE when they contain columns.
    return false;
  }
  if (ContainsCorrelatedQuery(&node) || ContainsCrossTableExpr(&node)) return false;
  return PlaceCondition(query, node, true, false);
}

// ---- ON
// -----------------------------------------------------------------------------------------------------------

void TCVNSQLValidater::PlaceJoinConditions(TCVNExprToken& query) {
  TCVNExprToken* from = query.Argument(CVN_QUERY_FROM);
  for (int32_t i = 0; from != nullptr && i < from->NumArguments(); ++i) {
    TCVNExprToken* entry = from->Argument(i);
    TCVNExprToken* joins = entry != nullptr ? entry->Argument(CVN_TABLEREF_JOINS) : nullptr;
    for (int32_t j = 0; joins != nullptr && j < joins->NumArguments(); ++j) {
      TCVNExprToken* join = joins->Argument(j);
      // A join that has no conditions to begin with is skipped, so the step below that removes
      // emptied joins does not see it.
      if (join == nullptr || join->TokenOperator() == toCROSSJOIN || join->NumArguments() == 0) continue;
      const bool inner = join->TokenOperator() == toINNERJOIN;
      for (int32_t c = 0; c < join->NumArguments(); ++c) {
        TCVNExprToken* condition = join->Argument(c);
        if (condition != nullptr && ConsiderJoinCondition(query, *condition, inner, false))
          join->SetArgument(c, nullptr);
      }
      Compact(*join);
      if (join->NumArguments() > 0) continue;
      // Only an inner join can lose its conditions here, since PlaceCondition refuses those of an
      // outer join. Stepping j back makes up for the deletion. The last join of an entry is kept
      // as a cross join: JOIN b ON b.x = 1 becomes a cross join with b.x = 1 on the entry of b.
      if (joins->NumArguments() > 1) {
        (void)joins->DeleteArgument(j);  // freed
        --j;
      } else {
        join->SetTokenOperator(toCROSSJOIN);
      }
    }
  }
}

// Has the same return contract as ConsiderWhereCondition. Once insideOr is set nothing below can
// move; the descent then serves only to commute comparisons.
bool TCVNSQLValidater::ConsiderJoinCondition(TCVNExprToken& query, TCVNExprToken& node, bool fromInnerJoin,
                                             bool insideOr) {
  if (IsAndOr(node)) {
    const bool joinOperand = (node.LeftToken() != nullptr && IsJoinCondition(*node.LeftToken())) ||
                             (node.RightToken() != nullptr && IsJoinCondition(*node.RightToken()));
    // The whole node is offered first; the operands are tried singly only if it joins tables or
    // lies below an OR.
    if (!insideOr && !ContainsCrossTableExpr(&node) && !joinOperand)
      return PlaceCondition(query, node, false, fromInnerJoin);
    const bool isOr = node.TokenOperator() == toOR;
    if (isOr && ContainsCrossTableExpr(&node)) return false;
    if (node.LeftToken() == nullptr || node.RightToken() == nullptr) return false;
    const bool below = insideOr || isOr;
    const bool leftMoved = ConsiderJoinCondition(query, *node.LeftToken(), fromInnerJoin, below);
    const bool rightMoved = node.RightToken() != nullptr &&
                            ConsiderJoinCondition(query, *node.RightToken(), fromInnerJoin, below);
    return SettleAnd(node, leftMoved, rightMoved);
  }
  if (IsComparison(node)) {
    const bool leftColumns = ContainsColumnRef(node.LeftToken());
    const bool rightColumns = ContainsColumnRef(node.RightToken());
    // Standing alone, a comparison moves only if exactly one side has columns. Both a.x = a.y and
    // 1 = 1 therefore stay in ON, whereas WHERE lets them move.
    if (leftColumns == rightColumns) return false;
    if (rightColumns) Commute(node);
  } else if (node.TokenType() != ttEXTBINARY && node.TokenType() != ttROWVALUE) {
    return false;
  }
  if (insideOr || ContainsCrossTableExpr(&node)) return false;
  return PlaceCondition(query, node, false, fromInnerJoin);
}

// ---- Folding
// ----------------------------------------------------------------------------------------------------------

void TCVNSQLValidater::FoldConditions(TCVNExprToken& query) {
  const auto fold = [](TCVNExprToken& clause) {
    Compact(clause);
    // Folds from the left and puts each result back in front, which keeps the order: c1, c2, c3
    // becomes (c1 AND c2) AND c3. An empty clause or a single condition is left alone.
    while (clause.NumArguments() > 1) {
      TCVNExprTokenPtr first = clause.DeleteArgument(0);
      TCVNExprTokenPtr second = clause.DeleteArgument(0);
      const TCVNExprToken& position = *first;
      TCVNExprTokenPtr chain = CreateBinaryToken(toAND, nullptr, nullptr);
      // The new AND has no place in the source text, so it takes the position of its first
      // condition.
      chain->AssignPos(position);
      chain->SetLeftToken(std::move(first));
      chain->SetRightToken(std::move(second));
      clause.InsertArgument(0, std::move(chain));
    }
  };
  if (TCVNExprToken* from = query.Argument(CVN_QUERY_FROM)) {
    for (int32_t i = 0; i < from->NumArguments(); ++i) {
      TCVNExprToken* entry = from->Argument(i);
      TCVNExprToken* conditions = entry != nullptr ? entry->Argument(CVN_TABLEREF_CONDITIONS) : nullptr;
      if (conditions != nullptr) fold(*conditions);
    }
  }
  if (TCVNExprToken* where = query.Argument(CVN_QUERY_WHERE)) {
    fold(*where);
    // A WHERE clause left without conditions is dropped: the query then has none.
    if (where->NumArguments() == 0) query.SetArgument(CVN_QUERY_WHERE, nullptr);
  }
}

}  // namespace cvn
