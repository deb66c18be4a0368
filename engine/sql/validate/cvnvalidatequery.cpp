// TCVNSQLValidater: validation of a query, step by step: the FROM list and
// its joins, the select list, INTO, WHERE, grouping, HAVING, the
// set-operation chain, ORDER BY and the optimiser clauses.

#include <vector>

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/value/cvntextform.h"
#include "engine/sql/core/cvncompiledexpr.h"
#include "engine/sql/core/cvntreesearch.h"
#include "engine/sql/validate/cvnvalidater.h"

namespace cvn {

namespace {

// A query below such an entry is a derived table, so ValidateQuery doesn't mark it as a sub-query.
bool IsDerivedEntry(const TCVNExprToken* node) {
  return node != nullptr && node->TokenType() == ttTABLEREF && node->TokenOperator() == toDERIVED;
}

// The operator that links two members is stored in the later one. In a UNION b, b carries toUNION
// while a has no such slot or toNONE there, so a counts as the head of the chain.
bool IsLaterChainMember(const TCVNExprToken& query) {
  const TCVNExprToken* setOperator = query.Argument(CVN_QUERY_SETOPERATOR);
  return setOperator != nullptr && setOperator->TokenOperator() != toNONE;
}

bool IsWildcard(const TCVNExprToken* node) {
  return node != nullptr && node->TokenType() == ttCOLUMNREF && IsWildcardColumn(node);
}

// The name an entry is known by in its query.
const TCVNString& EffectiveName(const TCVNExprToken& entry) {
  return entry.CorrelationName().empty() ? entry.Name() : entry.CorrelationName();
}

// INTO, the set operations and ORDER BY n count and index these members, not the raw arguments of
// the select list, which hidden columns may lengthen.
std::vector<TCVNExprToken*> VisibleColumns(const TCVNExprToken& query) {
  return TCVNSQLValidater::RowValueMembers(query);
}

// Makes sure slot exists in node (appending empty slots).
void EnsureSlot(TCVNExprToken& node, int32_t slot) {
  if (node.NumArguments() <= slot) node.SetNumArguments(slot + 1);
}

// An integer constant written as an ORDER BY item: its value, else false.
bool OrderByNumber(const TCVNExprToken& expr, int64_t& number) {
  // Only the three integer types pass. A decimal or character constant isn't a column number and
  // is treated as an ordinary expression by the callers.
  if (expr.TokenType() != ttCONST ||
      (expr.DataType() != CVN_TYPE_SMALLINT && expr.DataType() != CVN_TYPE_INTEGER &&
       expr.DataType() != CVN_TYPE_BIGINT)) {
    return false;
  }
  // A constant that can't be converted gives false instead of ending the validation, so the caller
  // goes on to handle it as an expression.
  try {
    return TryStringToLargeInt(expr.TokenConstant(), number);
  } catch (const ECVNConversionError&) {
    return false;
  }
}

}  // namespace

// Steps run in a fixed order because later ones read what earlier ones leave: names need the
// resolved FROM entries, INTO needs typed select columns, and the chain must be validated before
// this query's ORDER BY is rewritten. Nested queries and chain members come back through here by
// way of ValidateExpression, sharing the parameter list of the outermost query.
void TCVNSQLValidater::ValidateQuery(TCVNExprToken& query) {
  // 1. A sub-query starts uncorrelated; binding a column outside it correlates it.
  if (query.TokenOperator() == toNONE && !IsLaterChainMember(query) && query.UpperToken() != nullptr &&
      !IsDerivedEntry(query.UpperToken())) {
    // Skipped for a query that already has an operator, a later chain member, the outermost query
    // and a derived table. It must happen before any column is bound, since binding may change the
    // mark to correlated.
    query.SetTokenOperator(toUNCORRELATED);
  }
  // 2. The "?" declarations go into the outermost query in text order: those
  // of the select list before those of the FROM list, whose derived tables
  // are validated first.
  TCVNExprToken* outer = FindOutermostQueryToken(&query);
  // Position of this clause serves as the insertion point for declarations. It is shared by all
  // nesting levels, so a nested query usually starts at a value other than 0; -1 means that
  // nothing has started it yet.
  TCVNExprToken* params = (outer != nullptr ? outer : &query)->Argument(CVN_QUERY_PARAMS);
  if (params != nullptr && params->Position() == -1) params->SetPosition(0);
  const int32_t p0 = params != nullptr ? params->Position() : 0;
  // 3.
  if (query.Argument(CVN_QUERY_FROM) != nullptr) ValidateFromList(query);
  // 4.
  const int32_t p1 = params != nullptr ? params->Position() : 0;
  // The FROM list has moved the insertion point from p0 to p1. Going back to p0 puts the select
  // list's declarations in front, and step 10 then skips the FROM ones again. With p0 = 0, two
  // parameters in a derived table and three in the select list, p1 is 2, the select list ends at
  // 3, and 3 + 2 - 0 = 5 is where WHERE continues.
  if (params != nullptr) params->SetPosition(p0);
  // 5 to 8.
  ValidateSelectList(query);
  // These facts describe the select list as written, wildcards expanded. HAVING, the IN ordering
  // and ORDER BY use them even after hidden columns were added, so a column added for sorting
  // can't change which clauses are allowed.
  TSelectFacts facts;
  GatherSelectFacts(query, facts);
  CheckSelectMix(query, facts);
  if (const TCVNExprToken* select = query.Argument(CVN_QUERY_SELECT); select->NumArguments() == 1)
    query.AssignType(*select->Argument(0));
  // 9.
  ValidateInto(query);
  // 10.
  if (params != nullptr) params->SetPosition(params->Position() + p1 - p0);
  // 11, 12.
  if (query.Argument(CVN_QUERY_WHERE) != nullptr) ValidateWhereClause(query);
  // Both steps work on the FROM list's joins and need WHERE to be validated and distributed first.
  // A query without FROM has nothing to place.
  if (query.Argument(CVN_QUERY_FROM) != nullptr) {
    PlaceJoinConditions(query);
    FoldConditions(query);
  }
  // 13 to 18.
  MatchChainOrderBy(query);
  ValidateGroupBy(query);
  ValidateHaving(query, facts);
  ValidateSetOperation(query);
  AddInSubqueryOrder(query, facts);
  ValidateOrderBy(query, facts);
  // 19. The select list may have grown.
  TSelectFacts grown;
  // A second set of facts is needed because hidden columns can bring a plain column reference next
  // to an aggregate, a mix that the check in step 7 couldn't see.
  GatherSelectFacts(query, grown);
  CheckSelectMix(query, grown);
  // 20.
  TCVNExprToken* select = query.Argument(CVN_QUERY_SELECT);
  for (int32_t i = 0; i < select->NumArguments(); ++i) {
    TCVNExprToken* column = select->Argument(i);
    TCVNExprToken* expr = column != nullptr ? column->Argument(CVN_SELECTCOLUMN_EXPR) : nullptr;
    if (expr == nullptr) continue;
    // Runs after grouping is settled, and over the hidden columns too. The flag is worked out per
    // column, so a plain column beside SUM(x) is checked as non-aggregate.
    const bool aggregate = ContainsAggregate(expr);
    CheckAggregate(query, *expr, aggregate, aggregate);
  }
  // 21.
  ValidateQueryOptions(query);
}

// ---- FROM list
// ---------------------------------------------------------------------------------------------

void TCVNSQLValidater::ValidateFromList(TCVNExprToken& query) {
  // Works in passes over the whole list, since a join may name an entry that stands later. Entries
  // are resolved first, then conditions, then joins are moved, reversed and re-rooted until each
  // table is reached by one join at most; only then are the table references numbered.
  TCVNExprToken& from = *query.Argument(CVN_QUERY_FROM);
  if (from.NumArguments() == 0) ExpectedError(from, u"table name");
  TCVNCompiledExpr& expr = Bound();
  const auto joinsOf = [](TCVNExprToken& entry) { return entry.Argument(CVN_TABLEREF_JOINS); };
  // a. Entries, derived tables first.
  for (int32_t i = 0; i < from.NumArguments(); ++i) {
    TCVNExprToken* entry = from.Argument(i);
    if (entry == nullptr) continue;
    // The index is kept in the entry because step d compares positions to tell which entries come
    // before a join's target.
    entry->SetPosition(i);
    // The derived query has to be validated before the entry is resolved, as its select list
    // provides the entry's columns.
    if (TCVNExprToken* derived = entry->Argument(CVN_TABLEREF_QUERY)) ValidateExpression(*derived);
    expr.OpenQualifiedDatabase(entry);
    ResolveNameRef(*entry, ttTABLEREF);
    expr.FromEntryResolved(entry);
  }
  // b. ON conditions.
  for (int32_t i = 0; i < from.NumArguments(); ++i) {
    TCVNExprToken* joins = from.Argument(i) != nullptr ? joinsOf(*from.Argument(i)) : nullptr;
    for (int32_t j = 0; joins != nullptr && j < joins->NumArguments(); ++j) {
      TCVNExprToken* join = joins->Argument(j);
      if (join == nullptr) continue;
      join->SetPosition(j);
      // A cross join and a join without a condition have nothing to validate and keep their place.
      if (join->TokenOperator() == toCROSSJOIN || join->Argument(CVN_JOIN_CONDITION) == nullptr) continue;
      {
        // The inner block ends the scope before the condition is checked and rewritten, so the
        // setting covers this one validation only.
        TTransformBooleansScope on(*this, true);
        ValidateExpression(*join->Argument(CVN_JOIN_CONDITION));
      }
      CheckBooleanCondition(*join->Argument(CVN_JOIN_CONDITION));
      // The condition is taken out of the join, rewritten and put back. The rewrite may return a
      // different root, so a pointer to the condition obtained earlier must not be used after
      // this.
      join->SetArgument(CVN_JOIN_CONDITION, PushDownNot(join->ReleaseArgument(CVN_JOIN_CONDITION), false));
    }
  }
  // c. Names.
  for (int32_t i = 0; i < from.NumArguments(); ++i) {
    const TCVNExprToken* entry = from.Argument(i);
    if (entry == nullptr) continue;
    // Comparing with earlier entries only finds each pair once and reports the later one. FROM t,
    // t fails, while FROM t, t x passes because the second entry is known as x.
    for (int32_t k = 0; k < i; ++k) {
      const TCVNExprToken* earlier = from.Argument(k);
      if (earlier != nullptr && SameTextIgnoreCase(EffectiveName(*earlier), EffectiveName(*entry)))
        InvalidError(*entry, u"duplicate table or table correlation name found");
    }
    if (!entry->CorrelationName().empty() && !IsValidIdentifier(entry->CorrelationName()))
      InvalidError(*entry, u"invalid correlation name");
  }
  // d. Each join goes to the last entry before its target that its conditions use.
  for (int32_t i = from.NumArguments() - 1; i >= 0; --i) {
    // Entries and joins are walked backwards, so deleting join j doesn't shift the ones still to
    // be visited.
    TCVNExprToken* entry = from.Argument(i);
    TCVNExprToken* joins = entry != nullptr ? joinsOf(*entry) : nullptr;
    for (int32_t j = joins != nullptr ? joins->NumArguments() - 1 : -1; j >= 0; --j) {
      TCVNExprToken* join = joins->Argument(j);
      if (join == nullptr || join->TokenOperator() == toCROSSJOIN || join->TargetToken() == nullptr) continue;
      TCVNExprToken* home = nullptr;
      // The search goes from the end and stops at the first match, which is the nearest usable
      // entry before the target. For a JOIN b ... JOIN c ON b.id = c.id, the join to c may hang
      // under a at first; c has position 2, so b at 1 is the first candidate that the condition
      // uses, and the join moves to b.
      for (int32_t k = from.NumArguments() - 1; k >= 0 && home == nullptr; --k) {
        TCVNExprToken* candidate = from.Argument(k);
        if (candidate != nullptr && candidate->Position() < join->TargetToken()->Position() &&
            ArgumentsReferToTable(join, candidate))
          home = candidate;
      }
      // With no earlier entry in its condition the join stays where it is, and the scope check in
      // step e decides about it.
      if (home == nullptr || home == entry) continue;
      // From here on moved is the sole owner of the join, until it is handed to the list of its
      // new home.
      TCVNExprTokenPtr moved = joins->DeleteArgument(j);
      TCVNExprToken* homeJoins = joinsOf(*home);
      // An entry that had no joins so far gets its slot and an empty clause first.
      if (homeJoins == nullptr) {
        EnsureSlot(*home, CVN_TABLEREF_JOINS);
        home->SetArgument(CVN_TABLEREF_JOINS, std::make_unique<TCVNExprToken>(ttCLAUSE, toNONE));
        homeJoins = joinsOf(*home);
      }
      homeJoins->InsertArgument(FindJoinInsertPos(home, moved.get()), std::move(moved));
    }
  }
  // e. Right outer joins are driven from their target, as left outer joins.
  const int32_t bound = from.NumArguments() * from.NumArguments() + 1;
  for (int32_t round = 0; round < bound; ++round) {
    // The search starts afresh each round because a reversal rearranges the join lists; a position
    // remembered from the round before could point at another join.
    TCVNExprToken* target = nullptr;
    for (int32_t i = 0; i < from.NumArguments() && target == nullptr; ++i) {
      TCVNExprToken* joins = from.Argument(i) != nullptr ? joinsOf(*from.Argument(i)) : nullptr;
      for (int32_t j = joins != nullptr ? joins->NumArguments() - 1 : -1; j >= 0 && target == nullptr; --j) {
        const TCVNExprToken* join = joins->Argument(j);
        if (join != nullptr && join->TokenOperator() == toRIGHTOUTERJOIN) target = join->TargetToken();
      }
    }
    // Ends when no right outer join is left or when ReverseJoin reports that it couldn't turn this
    // one.
    if (target == nullptr || !ReverseJoin(&query, toRIGHTOUTERJOIN, target, false)) break;
  }
  for (int32_t i = 0; i < from.NumArguments(); ++i) {
    const TCVNExprToken* entry = from.Argument(i);
    const TCVNExprToken* joins = entry != nullptr ? entry->Argument(CVN_TABLEREF_JOINS) : nullptr;
    for (int32_t j = 0; joins != nullptr && j < joins->NumArguments(); ++j) {
      const TCVNExprToken* join = joins->Argument(j);
      // Checked only now, as moving and reversing joins decides which tables are already read when
      // a condition is evaluated. The error is placed at the condition if there is one, else at
      // the join.
      if (join != nullptr && !JoinConditionValid(&query, entry, join)) {
        const TCVNExprToken* condition = join->Argument(CVN_JOIN_CONDITION);
        InvalidError(condition != nullptr ? *condition : *join,
                     u"this expression refers to a table or column that is not in scope yet");
      }
    }
  }
  // f. An entry reached by two joins is re-rooted at one of them.
  for (int32_t i = 0; i < from.NumArguments(); ++i) {
    for (int32_t round = 0; round < bound; ++round) {
      // Entry and join list are fetched anew in every round, because ReverseJoin may have changed
      // what stands at index i.
      TCVNExprToken* entry = from.Argument(i);
      TCVNExprToken* joins = entry != nullptr ? joinsOf(*entry) : nullptr;
      TCVNExprToken* target = nullptr;
      for (int32_t j = 0; joins != nullptr && j < joins->NumArguments() && target == nullptr; ++j) {
        const TCVNExprToken* join = joins->Argument(j);
        if (join != nullptr && join->TargetToken() != nullptr &&
            IsJoinTargetElsewhere(&query, join, join->TargetToken()))
          target = join->TargetToken();
      }
      if (target == nullptr || !ReverseJoin(&query, toINNERJOIN, target, false)) break;
    }
  }
  // g.
  for (int32_t i = 0; i < from.NumArguments(); ++i) {
    // Whatever step f couldn't re-root is an error: a table still reached by two joins has no
    // single place in the join order.
    const TCVNExprToken* entry = from.Argument(i);
    const TCVNExprToken* joins = entry != nullptr ? entry->Argument(CVN_TABLEREF_JOINS) : nullptr;
    for (int32_t j = 0; joins != nullptr && j < joins->NumArguments(); ++j) {
      const TCVNExprToken* join = joins->Argument(j);
      if (join != nullptr && join->TargetToken() != nullptr &&
          IsJoinTargetElsewhere(&query, join, join->TargetToken()))
        InvalidError(*join->TargetToken(), u"this table is the target of multiple join conditions");
    }
  }
  // h.
  NumberTableRefs(&query, true);
}

// ---- Select list
// -------------------------------------------------------------------------------------------

void TCVNSQLValidater::ValidateSelectList(TCVNExprToken& query) {
  // Two passes: the first validates expressions and expands wildcards, the second names and types
  // the columns once the list is final. Later steps rely on this method not returning with an
  // empty list.
  TCVNExprToken* select = query.Argument(CVN_QUERY_SELECT);
  if (select == nullptr || select->NumArguments() == 0)
    ExpectedError(select != nullptr ? *select : query, u"column expression");
  for (int32_t i = 0; i < select->NumArguments(); ++i) {
    TCVNExprToken* column = select->Argument(i);
    TCVNExprToken* expr = column != nullptr ? column->Argument(CVN_SELECTCOLUMN_EXPR) : nullptr;
    if (expr == nullptr) continue;
    column->SetPosition(i);
    ValidateExpression(*expr);
    if (IsWildcard(expr)) {
      if (query.Argument(CVN_QUERY_FROM) == nullptr)
        InvalidError(*expr, u"FROM clause required for any column references");
      // For t.* this is the table named by the wildcard; for a bare * it is null.
      TCVNExprToken* table = expr->SourceName().empty() ? nullptr : expr->SourceToken();
      int32_t position = i;
      Bound().ExpandWildcardColumn(&query, table, position, column);
      // After the expansion, position is the index behind the last inserted column. With a, *, b
      // and three table columns, i is 1 and position becomes 4; slots 1 to 3 are renumbered, i is
      // set to 3, and the loop goes on with b at 4. The inserted columns therefore don't pass
      // through ValidateExpression here.
      if (position > i) {
        for (int32_t k = i; k < position; ++k) {
          if (select->Argument(k) != nullptr) select->Argument(k)->SetPosition(k);
        }
        i = position - 1;
      } else if (select->Argument(i) != column) {
        --i;  // the wildcard went and nothing came in its place
      }
      continue;
    }
    if (expr->DataType() == CVN_TYPE_CHAR || expr->DataType() == CVN_TYPE_BYTE) {
      // A CHAR or BYTE expression of unknown length gets the default length. One above the maximum
      // is returned as a BLOB instead, with text becoming a CLOB that keeps its collation; the
      // collation is read before the type is changed.
      if (expr->Length() == 0) {
        expr->SetLength(DefaultSelectLength);
      } else if (expr->Length() > MaxSelectLength) {
        const bool text = expr->DataType() == CVN_TYPE_CHAR;
        const int32_t collation = expr->Collation();
        expr->SetDataType(CVN_TYPE_BLOB);
        expr->SetSubType(text ? CVN_SUBTYPE_CLOB : CVN_SUBTYPE_NONE);
        if (text) expr->SetCollation(collation);
      }
    }
  }
  // 6.
  if (select->NumArguments() == 0) ExpectedError(*select, u"column expression");
  // The list can be empty again at this point if wildcards expanded to nothing, hence the check
  // above is repeated.
  const bool distinct = select->TokenOperator() == toDISTINCT;
  for (int32_t i = 0; i < select->NumArguments(); ++i) {
    TCVNExprToken* column = select->Argument(i);
    TCVNExprToken* expr = column != nullptr ? column->Argument(CVN_SELECTCOLUMN_EXPR) : nullptr;
    if (expr == nullptr) continue;
    NameSelectColumn(*select, *column);
    if (expr->NullConstant())
      InvalidError(*expr, u"a constant NULL value is not allowed as a SELECT expression");
    // Overlong CHAR and BYTE expressions already turned into BLOBs in the first pass, so under
    // DISTINCT they are met here as BLOBs too.
    if (distinct) CheckNoBlob(*expr);
    // The column itself takes the type and text position of its expression. INTO and the set
    // operations read them from the column without looking at the expression.
    column->AssignType(*expr);
    column->AssignPos(*expr);
  }
}

// An expression that contains an aggregate counts as an aggregate only, even with a column outside
// it: SUM(x) + y sets HasAggregates, not HasPlainColumnRefs. SELECT a, SUM(b) sets both.
void TCVNSQLValidater::GatherSelectFacts(const TCVNExprToken& query, TSelectFacts& facts) const {
  const TCVNExprToken* select = query.Argument(CVN_QUERY_SELECT);
  for (int32_t i = 0; select != nullptr && i < select->NumArguments(); ++i) {
    const TCVNExprToken* column = select->Argument(i);
    TCVNExprToken* expr = column != nullptr ? column->Argument(CVN_SELECTCOLUMN_EXPR) : nullptr;
    if (expr == nullptr) continue;
    if (ContainsAggregate(expr)) {
      facts.HasAggregates = true;
    } else if (ContainsColumnRef(expr)) {
      // Only the first plain expression is kept, as the place to report errors at. It is set
      // whenever HasPlainColumnRefs is.
      if (!facts.HasPlainColumnRefs) facts.FirstPlainExpression = expr;
      facts.HasPlainColumnRefs = true;
    }
  }
}

void TCVNSQLValidater::CheckSelectMix(const TCVNExprToken& query, const TSelectFacts& facts) {
  if (!facts.HasPlainColumnRefs) return;
  // Points the error at the first column reference inside the expression, or at the expression as
  // a whole if the search finds none.
  const TCVNExprToken* at = FindNextColumnRef(facts.FirstPlainExpression, nullptr);
  if (at == nullptr) at = facts.FirstPlainExpression;
  if (query.Argument(CVN_QUERY_FROM) == nullptr)
    InvalidError(*at, u"FROM clause required for any column references");
  // SELECT a, SUM(b) needs GROUP BY; SELECT a and SELECT SUM(b) each pass without one.
  if (facts.HasAggregates && query.Argument(CVN_QUERY_GROUPBY) == nullptr)
    InvalidError(*at, u"GROUP BY clause required for any column references");
}

void TCVNSQLValidater::ValidateInto(TCVNExprToken& query) {
  TCVNExprToken* into = query.Argument(CVN_QUERY_INTO);
  if (into == nullptr) return;
  const TCVNExprToken& select = *query.Argument(CVN_QUERY_SELECT);
  if (static_cast<int32_t>(VisibleColumns(query).size()) != into->NumArguments())
    InvalidError(*into, u"the number of SELECT column must match the number of INTO clause parameters");
  // While this scope lives, parameters met by ValidateExpression are registered as output
  // parameters.
  TParamOperatorScope output(*this, toOUTPUT);
  for (int32_t i = 0; i < into->NumArguments(); ++i) {
    TCVNExprToken* target = into->Argument(i);
    if (target == nullptr) continue;
    ValidateExpression(*target);
    CheckTokenKind(*target, {ttDYNPARAMREF});
    // A parameter has no type of its own, so target i takes that of select column i. This needs
    // the column types that ValidateSelectList assigned.
    if (const TCVNExprToken* column = select.Argument(i)) SetDynamicParamType(*target, *column);
  }
}

// ---- WHERE, grouping and HAVING ---------------------------------------------------------------------------

void TCVNSQLValidater::ValidateWhereClause(TCVNExprToken& query) {
  // Each argument is a condition of its own. All of them are validated and have NOT pushed down
  // before PlaceWhereConditions distributes them.
  TCVNExprToken* where = query.Argument(CVN_QUERY_WHERE);
  if (where == nullptr) return;
  for (int32_t i = 0; i < where->NumArguments(); ++i) {
    if (where->Argument(i) == nullptr) continue;
    {
      TTransformBooleansScope on(*this, true);
      ValidateExpression(*where->Argument(i));
    }
    CheckBooleanCondition(*where->Argument(i));
    where->SetArgument(i, PushDownNot(where->ReleaseArgument(i), false));
  }
  PlaceWhereConditions(query);
}

void TCVNSQLValidater::MatchChainOrderBy(TCVNExprToken& query) {
  // The ORDER BY of a chain belongs to its base query, but every later member must supply the
  // values to sort by. It is still as written at this point, because the base validates its chain
  // before its own ORDER BY.
  if (!IsLaterChainMember(query)) return;
  const TCVNExprToken* base = FindBaseQueryToken(&query);
  const TCVNExprToken* orderBy = base != nullptr ? base->Argument(CVN_QUERY_ORDERBY) : nullptr;
  if (orderBy == nullptr) return;
  const TCVNExprToken& select = *query.Argument(CVN_QUERY_SELECT);
  for (int32_t i = 0; i < orderBy->NumArguments(); ++i) {
    const TCVNExprToken* item = orderBy->Argument(i);
    const TCVNExprToken* expr = item != nullptr ? item->Argument(CVN_SELECTCOLUMNREF_EXPR) : nullptr;
    if (expr == nullptr) continue;
    // A number or a name of the result's columns sorts by that column of every member.
    int64_t number = 0;
    if (OrderByNumber(*expr, number)) continue;
    // Only an unqualified name can mean a result column, looked up first in the base query and
    // then in this member. In SELECT a FROM t UNION SELECT b FROM u ORDER BY a, the name belongs
    // to the base, so the second member adds nothing; ORDER BY a + 1 gives it a hidden column.
    if (expr->TokenType() == ttCOLUMNREF && expr->SourceName().empty()) {
      bool named = false;
      for (const TCVNExprToken* column : VisibleColumns(*base))
        named = named || SameTextIgnoreCase(column->CorrelationName(), expr->Name());
      for (int32_t k = 0; k < select.NumArguments() && !named; ++k) {
        const TCVNExprToken* column = select.Argument(k);
        named = column != nullptr && SameTextIgnoreCase(column->CorrelationName(), expr->Name());
      }
      if (named) continue;
    }
    // Anything else each member computes for itself in a hidden column.
    AddHiddenColumn(query, *expr);
  }
}

void TCVNSQLValidater::ValidateGroupBy(TCVNExprToken& query) {
  TCVNExprToken* groupBy = query.Argument(CVN_QUERY_GROUPBY);
  if (groupBy == nullptr || groupBy->NumArguments() == 0) return;
  // The limit is tested before any item is matched, so an overlong list leaves the select list
  // untouched.
  if (groupBy->NumArguments() > MaxGroupByColumns) {
    const TCVNExprToken* first = groupBy->Argument(0)->Argument(CVN_SELECTCOLUMNREF_EXPR);
    InvalidError(
        first != nullptr ? *first : *groupBy->Argument(0),
        FormatStr(u"the maximum number of GROUP BY columns (%s) exceeded", {IntToStr16(MaxGroupByColumns)}));
  }
  for (int32_t i = 0; i < groupBy->NumArguments(); ++i) {
    TCVNExprToken* item = groupBy->Argument(i);
    TCVNExprToken* expr = item != nullptr ? item->Argument(CVN_SELECTCOLUMNREF_EXPR) : nullptr;
    if (expr == nullptr) continue;
    ResolveCollations(*item);
    // Tested before matching, since an item could otherwise be matched to a select column that is
    // an aggregate.
    if (ContainsAggregate(expr))
      InvalidError(*expr, u"aggregate functions not allowed in the GROUP BY clause");
    MatchSelectColumn(query, *expr, false, false, true);
  }
}

void TCVNSQLValidater::ValidateHaving(TCVNExprToken& query, const TSelectFacts& facts) {
  TCVNExprToken* having = query.Argument(CVN_QUERY_HAVING);
  if (having == nullptr) return;
  // Refuses SELECT a FROM t HAVING ... without GROUP BY. The mix of plain columns and aggregates
  // was already refused by CheckSelectMix.
  if (facts.HasPlainColumnRefs && !facts.HasAggregates && query.Argument(CVN_QUERY_GROUPBY) == nullptr)
    InvalidError(*having, u"GROUP BY clause required for any column references");
  CheckAggregate(query, *having, true, true);
  {
    // As in WHERE, but the condition stays in place: it isn't distributed to tables, since it
    // applies to groups.
    TTransformBooleansScope on(*this, true);
    ValidateExpression(*having);
  }
  CheckBooleanCondition(*having);
}

// ---- Set operations and ordering
// ------------------------------------------------------------------------------

void TCVNSQLValidater::ValidateSetOperation(TCVNExprToken& query) {
  // Validating the next member first makes the chain resolve from its end: in a UNION b UNION c, b
  // is combined with c before a is combined with b, so a ends up with the types of the whole
  // chain.
  TCVNExprToken* next = query.Argument(CVN_QUERY_NEXT);
  if (next == nullptr) return;
  ValidateExpression(*next);
  const std::vector<TCVNExprToken*> columns = VisibleColumns(query);
  const std::vector<TCVNExprToken*> nextColumns = VisibleColumns(*next);
  if (columns.size() != nextColumns.size()) {
    // The mismatch is reported at the first select expression of the next member, or at the member
    // itself if it has no columns.
    const TCVNExprToken* first = nextColumns.empty() ? next : nextColumns.front();
    const TCVNExprToken* firstExpr = first->Argument(CVN_SELECTCOLUMN_EXPR);
    InvalidError(firstExpr != nullptr && first != next ? *firstExpr : *first, u"column counts do not match");
  }
  const TCVNExprToken* setOperator = next->Argument(CVN_QUERY_SETOPERATOR);
  const TCVNTokenOperator op = setOperator != nullptr ? setOperator->TokenOperator() : toNONE;
  // These operators compare rows to drop or match them, which BLOBs don't allow. Other operators,
  // such as the ALL forms, let them through.
  const bool distinctOperator = op == toUNION || op == toINTERSECT || op == toEXCEPT;
  const bool distinctList = query.Argument(CVN_QUERY_SELECT)->TokenOperator() == toDISTINCT;
  // A BLOB column is reported at its expression.
  const auto noBlob = [this](const TCVNExprToken& column) {
    if (column.DataType() != CVN_TYPE_BLOB) return;
    const TCVNExprToken* expr = column.Argument(CVN_SELECTCOLUMN_EXPR);
    InvalidError(expr != nullptr ? *expr : column, u"BLOB expressions not allowed");
  };
  for (size_t i = 0; i < columns.size(); ++i) {
    CheckRowValueOperands(*nextColumns[i], *columns[i]);
    if (distinctOperator) {
      noBlob(*columns[i]);
      noBlob(*nextColumns[i]);
    }
    CombineResultTypes(*columns[i], *nextColumns[i]);
    // Repeated after the types were combined, because a column that wasn't a BLOB by itself may
    // have been widened to one by the next member.
    if (distinctList) noBlob(*columns[i]);
  }
  // The type of a one-column query follows its widened column.
  if (columns.size() == 1) query.AssignType(*columns.front());
}

// Gives the sub-query of an IN or NOT IN an ORDER BY over its visible columns if none was written.
// It must run before ValidateOrderBy, which then resolves the built items just like written ones.
void TCVNSQLValidater::AddInSubqueryOrder(TCVNExprToken& query, const TSelectFacts& facts) {
  if (query.Argument(CVN_QUERY_ORDERBY) != nullptr) return;
  const TCVNExprToken* parent = query.UpperToken();
  if (parent == nullptr || parent->TokenType() != ttEXTBINARY ||
      (parent->TokenOperator() != toIN && parent->TokenOperator() != toNOTIN))
    return;
  // A list of aggregates only gets no order. Without GROUP BY it yields a single row, and
  // ValidateOrderBy would reject the added clause with an error about something the user never
  // wrote.
  if (facts.HasAggregates && !facts.HasPlainColumnRefs) return;
  auto orderBy = std::make_unique<TCVNExprToken>(ttCLAUSE, toNONE);
  orderBy->AssignPos(query);
  for (const TCVNExprToken* column : VisibleColumns(query)) {
    auto reference = std::make_unique<TCVNExprToken>(ttCOLUMNREF, toNONE);
    // The reference is by name alone, which works because ValidateSelectList has named the
    // columns. Text positions are copied from the column, so an error still points into the query.
    reference->SetName(column->CorrelationName());
    reference->AssignPos(*column);
    reference->SetNumArguments(2);
    auto item = std::make_unique<TCVNExprToken>(ttSELECTCOLUMNREF, toNONE);
    item->AssignPos(*column);
    item->AddArgument(std::move(reference));
    item->SetNumArguments(3);
    orderBy->AddArgument(std::move(item));
  }
  EnsureSlot(query, CVN_QUERY_ORDERBY);
  query.SetArgument(CVN_QUERY_ORDERBY, std::move(orderBy));
}

void TCVNSQLValidater::ValidateOrderBy(TCVNExprToken& query, const TSelectFacts& facts) {
  TCVNExprToken* orderBy = query.Argument(CVN_QUERY_ORDERBY);
  if (orderBy == nullptr || orderBy->NumArguments() == 0) return;
  const TCVNExprToken* first = orderBy->Argument(0)->Argument(CVN_SELECTCOLUMNREF_EXPR);
  const TCVNExprToken& firstAt = first != nullptr ? *first : *orderBy->Argument(0);
  // An aggregate-only list without GROUP BY yields one row, so there is nothing to sort.
  if (facts.HasAggregates && !facts.HasPlainColumnRefs && query.Argument(CVN_QUERY_GROUPBY) == nullptr)
    InvalidError(firstAt, u"ORDER BY clause not allowed");
  if (orderBy->NumArguments() > MaxOrderByColumns) {
    InvalidError(firstAt, FormatStr(u"the maximum number of ORDER BY columns (%s) exceeded",
                                    {IntToStr16(MaxOrderByColumns)}));
  }
  for (int32_t i = 0; i < orderBy->NumArguments(); ++i) {
    TCVNExprToken* item = orderBy->Argument(i);
    TCVNExprToken* expr = item != nullptr ? item->Argument(CVN_SELECTCOLUMNREF_EXPR) : nullptr;
    if (expr == nullptr) continue;
    ResolveCollations(*item);
    // ORDER BY n sorts by the n-th column of the result.
    int64_t number = 0;
    if (OrderByNumber(*expr, number)) {
      const std::vector<TCVNExprToken*> columns = VisibleColumns(query);
      // The bounds are tested on the 64-bit value, before the cast, so zero and negative numbers
      // can't become a large index. With three columns, 2 selects columns[1], while 0 and 4 are
      // errors.
      if (number < 1 || number > static_cast<int64_t>(columns.size()))
        InvalidError(*expr, u"the ORDER BY column number is out of range");
      MakeSelectColumnRef(*expr, *columns[static_cast<size_t>(number - 1)], false);
      continue;
    }
    MatchSelectColumn(query, *expr, false, false, true);
  }
}

void TCVNSQLValidater::ValidateQueryOptions(TCVNExprToken& query) {
  // Options are recognised by their operator, not by their slot. Those with neither of the two
  // operators below are left as they are.
  for (int32_t i = CVN_QUERY_FIRST_OPTION; i < query.NumArguments(); ++i) {
    TCVNExprToken* option = query.Argument(i);
    if (option == nullptr) continue;
    if (option->TokenOperator() == toJOININDEXTHRESHHOLD) {
      if (TCVNExprToken* value = option->Argument(CVN_JOININDEXTHRESHOLD_VALUE)) {
        ValidateExpression(*value);
        CheckTokenKind(*value, {ttCONST});
        CheckIntegerOperand(*value);
      }
    } else if (option->TokenOperator() == toRANGE) {
      for (int32_t slot : {CVN_RANGE_FIRST, CVN_RANGE_LAST}) {
        TCVNExprToken* value = option->Argument(slot);
        if (value == nullptr) continue;
        ValidateExpression(*value);
        CheckTokenKind(*value, {ttCONST, ttDYNPARAMREF});
        // A parameter has no type yet, so it must be made an integer before the operand check that
        // follows.
        if (IsDynamicParam(*value)) SetDynamicParamType(*value, CVN_TYPE_INTEGER);
        CheckIntegerOperand(*value);
        // Only a constant has a value to test now; that of a parameter isn't known until it is
        // bound.
        if (value->TokenType() == ttCONST)
          CheckCountConstant(*value, INT32_MAX, u"the row number is out of range");
      }
    }
  }
}

}  // namespace cvn
