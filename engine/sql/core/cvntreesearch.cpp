/*
 * Answers questions about a parsed SQL expression tree and re-roots joins inside a query's FROM
 * list. The Contains functions share one downward walk driven by a predicate, while the ancestor
 * lookups share one upward loop over UpperToken. Joins hang below the FROM entry they start from
 * and point at the joined table through TargetToken, so reversing a join moves it from one entry
 * to the other and then reorders the FROM list. Stored positions follow that order, and
 * MoveTableRef renumbers the entries after each change. The join condition checks then tell
 * whether a condition mentions a table that comes too late in the list.
 */
#include "engine/sql/core/cvntreesearch.h"

#include <vector>

#include "engine/sql/core/cvntreewalk.h"

namespace cvn {

namespace {

// True when pred holds for a node reached from token by the walkers' descent.
template <typename Pred>
bool AnyReached(const TCVNExprToken* token, const Pred& pred) {
  // The cast is needed because FindReachedToken takes and returns mutable tokens; only the yes or
  // no answer leaves this helper.
  return FindReachedToken(const_cast<TCVNExprToken*>(token), pred) != nullptr;
}

// Every column reference reached from token, in tree order.
void CollectColumnRefs(TCVNExprToken* token, std::vector<TCVNExprToken*>& refs) {
  // The predicate answers false even for a match, because a true result would end the walk at the
  // first column.
  AnyReached(token, [&refs](const TCVNExprToken& node) {
    if (node.TokenType() == ttCOLUMNREF) refs.push_back(const_cast<TCVNExprToken*>(&node));
    return false;
  });
}

// A null query gives a null slot, so callers can chain lookups such as FromList(FindQueryToken(n))
// without testing each step.
TCVNExprToken* QuerySlot(const TCVNExprToken* query, int32_t slot) {
  return query == nullptr ? nullptr : query->Argument(slot);
}

TCVNExprToken* FromList(const TCVNExprToken* query) { return QuerySlot(query, CVN_QUERY_FROM); }

TCVNExprToken* JoinsOf(const TCVNExprToken* entry) {
  return entry == nullptr ? nullptr : entry->Argument(CVN_TABLEREF_JOINS);
}

// A missing clause counts as zero arguments, which lets the loops below skip absent FROM, JOIN and
// SELECT lists without a null test of their own.
int32_t CountOf(const TCVNExprToken* clause) { return clause == nullptr ? 0 : clause->NumArguments(); }

// The optional clause with that operator in slot 12 onwards.
TCVNExprToken* FindQueryOption(const TCVNExprToken* query, TCVNTokenOperator op) {
  if (query == nullptr) return nullptr;
  for (int32_t i = CVN_QUERY_FIRST_OPTION; i < query->NumArguments(); ++i) {
    TCVNExprToken* clause = query->Argument(i);
    if (clause != nullptr && clause->TokenOperator() == op) return clause;
  }
  return nullptr;
}

// The search starts at the parent, so token itself is never returned even when it satisfies pred.
// FindOutermostQueryToken depends on this to step from one query to the next.
template <typename Pred>
TCVNExprToken* FindAncestor(const TCVNExprToken* token, const Pred& pred) {
  for (TCVNExprToken* up = token == nullptr ? nullptr : token->UpperToken(); up != nullptr;
       up = up->UpperToken()) {
    if (pred(*up)) return up;
  }
  return nullptr;
}

// Both source tables must belong directly to query. A column taken from an enclosing query
// therefore never forms a pair, since its value stays fixed while this query's rows change. Two
// columns of the same table do not count either.
bool CrossTablePair(const TCVNExprToken* left, const TCVNExprToken* right, const TCVNExprToken* query) {
  return left->SourceToken() != right->SourceToken() && FindQueryToken(left->SourceToken()) == query &&
         FindQueryToken(right->SourceToken()) == query;
}

// Index of child among clause's arguments, -1 when absent.
int32_t IndexIn(const TCVNExprToken* clause, const TCVNExprToken* child) {
  return clause == nullptr ? -1 : clause->IndexOfArgument(child);
}

}  // namespace

// ---- Walkers ----------------------------------------------------------------------------------------

bool ContainsUDF(const TCVNExprToken* token) {
  return AnyReached(
      token, [](const TCVNExprToken& n) { return n.TokenType() == ttFUNCREF && n.TokenOperator() == toUDF; });
}

bool ContainsColumnRef(const TCVNExprToken* token) {
  return AnyReached(token, [](const TCVNExprToken& n) { return n.TokenType() == ttCOLUMNREF; });
}

bool ContainsSelectColumnRef(const TCVNExprToken* token) {
  return AnyReached(token, [](const TCVNExprToken& n) { return n.TokenType() == ttSELECTCOLUMNREF; });
}

bool ContainsAggregate(const TCVNExprToken* token) {
  return AnyReached(token, [](const TCVNExprToken& n) {
    return n.TokenType() == ttFUNCREF && IsAggregateOperator(n.TokenOperator());
  });
}

bool ContainsQuery(const TCVNExprToken* token) {
  return AnyReached(token, [](const TCVNExprToken& n) { return n.TokenType() == ttQUERY; });
}

bool ContainsCorrelatedQuery(const TCVNExprToken* token) {
  return AnyReached(token, [](const TCVNExprToken& n) {
    return n.TokenType() == ttQUERY && n.TokenOperator() == toCORRELATED;
  });
}

// Each column is judged against the first FROM entry of its own nearest query, not of the query
// around token. With FROM a, b a reference to b.x gives true and a.x gives false; a subquery
// column that belongs to an enclosing query's table also gives true.
bool ContainsOuterColumnRef(const TCVNExprToken* token) {
  return AnyReached(token, [](const TCVNExprToken& n) {
    if (n.TokenType() != ttCOLUMNREF) return false;
    const TCVNExprToken* from = FromList(FindQueryToken(&n));
    return from != nullptr && n.SourceToken() != from->Argument(0);
  });
}

// Accepts a single column or a row made of columns only: (a, b) passes and (a, 1) does not. A row
// value without arguments passes too, as the loop finds nothing to reject.
bool IsColumnRefOrColumnRow(const TCVNExprToken* token) {
  if (token == nullptr) return false;
  if (token->TokenType() == ttCOLUMNREF) return true;
  if (token->TokenType() != ttROWVALUE) return false;
  for (int32_t i = 0; i < token->NumArguments(); ++i) {
    const TCVNExprToken* item = token->Argument(i);
    if (item == nullptr || item->TokenType() != ttCOLUMNREF) return false;
  }
  return true;
}

namespace {

// Declared ahead because the functions here call each other: a query node leads to its clauses,
// and each clause expression goes back through ContainsInputParams, which may meet another query.
bool QueryContainsInputParams(const TCVNExprToken& query);

bool ReachesInputParam(const TCVNExprToken& node) {
  switch (node.TokenType()) {
    case ttDYNPARAMREF: {
      // A parameter reference does not carry its own direction; that is read from the declaration
      // it points to. Without a declaration the reference does not count.
      const TCVNExprToken* declaration = node.SourceToken();
      return declaration != nullptr &&
             (declaration->TokenOperator() == toINPUT || declaration->TokenOperator() == toINPUTOUTPUT);
    }
    case ttJOIN:
      return ContainsInputParams(node.Argument(CVN_JOIN_CONDITION));
    case ttQUERY:
      return QueryContainsInputParams(node);
    default:
      return false;
  }
}

bool AnyArgumentContainsInputParams(const TCVNExprToken* clause) {
  for (int32_t i = 0; i < CountOf(clause); ++i) {
    if (ContainsInputParams(clause->Argument(i))) return true;
  }
  return false;
}

// Looks into chosen clauses by slot: select expressions, derived tables, table conditions, joins,
// WHERE, HAVING and both bounds of a range option. A clause that should also count as
// parameter-dependent has to be added here.
bool QueryContainsInputParams(const TCVNExprToken& query) {
  const TCVNExprToken* select = query.Argument(CVN_QUERY_SELECT);
  for (int32_t i = 0; i < CountOf(select); ++i) {
    const TCVNExprToken* column = select->Argument(i);
    if (column != nullptr && ContainsInputParams(column->Argument(CVN_SELECTCOLUMN_EXPR))) return true;
  }
  const TCVNExprToken* from = query.Argument(CVN_QUERY_FROM);
  for (int32_t i = 0; i < CountOf(from); ++i) {
    const TCVNExprToken* entry = from->Argument(i);
    if (entry == nullptr) continue;
    if (ContainsInputParams(entry->Argument(CVN_TABLEREF_QUERY)) ||
        AnyArgumentContainsInputParams(entry->Argument(CVN_TABLEREF_CONDITIONS)) ||
        AnyArgumentContainsInputParams(entry->Argument(CVN_TABLEREF_JOINS))) {
      return true;
    }
  }
  if (AnyArgumentContainsInputParams(query.Argument(CVN_QUERY_WHERE))) return true;
  if (ContainsInputParams(query.Argument(CVN_QUERY_HAVING))) return true;
  // Options have no fixed slot of their own, so each one is identified by its operator; only the
  // range option is examined.
  for (int32_t i = CVN_QUERY_FIRST_OPTION; i < query.NumArguments(); ++i) {
    const TCVNExprToken* clause = query.Argument(i);
    if (clause != nullptr && clause->TokenOperator() == toRANGE &&
        (ContainsInputParams(clause->Argument(CVN_RANGE_FIRST)) ||
         ContainsInputParams(clause->Argument(CVN_RANGE_LAST)))) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool ContainsInputParams(const TCVNExprToken* token) { return AnyReached(token, ReachesInputParam); }

bool ContainsCrossTableExpr(const TCVNExprToken* token) {
  if (token == nullptr) return false;
  TCVNExprToken* node = const_cast<TCVNExprToken*>(token);
  // The enclosing query is looked up again at each recursion level. It is the reference that
  // CrossTablePair uses to decide which tables belong here.
  const TCVNExprToken* query = FindQueryToken(node);
  switch (node->TokenType()) {
    case ttBINARY: {
      // Each operand is checked alone first, so (a.x + b.y) = 3 is already caught here although
      // its top operator is a comparison.
      if (ContainsCrossTableExpr(node->LeftToken()) || ContainsCrossTableExpr(node->RightToken()))
        return true;
      // A comparison between two tables, such as a.x = b.y, is an ordinary join condition and does
      // not count as a cross-table expression.
      if (IsComparisonOperator(node->TokenOperator())) return false;
      std::vector<TCVNExprToken*> left, right;
      CollectColumnRefs(node->LeftToken(), left);
      CollectColumnRefs(node->RightToken(), right);
      // Pairing left columns with right columns is enough, since pairs within one side were
      // covered by the recursion above. For a.x + b.y the pair (a.x, b.y) gives true.
      for (const TCVNExprToken* l : left) {
        for (const TCVNExprToken* r : right) {
          if (CrossTablePair(l, r, query)) return true;
        }
      }
      return false;
    }
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE: {
      // A function or predicate combines every column below it: a comparison
      // of two tables inside one (a CASE's or IF's condition) is no plain
      // comparison either, and its value changes with both tables' rows.
      std::vector<TCVNExprToken*> refs;
      CollectColumnRefs(node, refs);
      for (size_t i = 0; i < refs.size(); ++i) {
        // Starting at i + 1 tests each unordered pair once, which suffices because CrossTablePair
        // gives the same answer with its arguments swapped.
        for (size_t j = i + 1; j < refs.size(); ++j) {
          if (CrossTablePair(refs[i], refs[j], query)) return true;
        }
      }
      return false;
    }
    case ttUNARY:
      return ContainsCrossTableExpr(node->LeftToken());
    default:
      return false;
  }
}

// ---- Positions ---------------------------------------------------------------------------------------

TCVNExprToken* FirstPositionedToken(TCVNExprToken* token) {
  if (token == nullptr) return nullptr;
  if (token->TokenType() == ttUNARY && token->LeftToken() != nullptr) {
    return FirstPositionedToken(token->LeftToken());
  }
  if (token->TokenType() != ttBINARY) return token;
  TCVNExprToken* left = FirstPositionedToken(token->LeftToken());
  TCVNExprToken* right = FirstPositionedToken(token->RightToken());
  if (left == nullptr) return right == nullptr ? token : right;
  if (right == nullptr) return left;
  if (left->Line() != right->Line()) return left->Line() < right->Line() ? left : right;
  return left->Col() < right->Col() ? left : right;
}

// Returns the first column in walk order that lies strictly after the given position, which is not
// necessarily the closest one in the text. Passing the previous result as after moves on to
// another column; a null after returns the first column.
TCVNExprToken* FindNextColumnRef(TCVNExprToken* tree, const TCVNExprToken* after) {
  TCVNExprToken* found = nullptr;
  AnyReached(tree, [&found, after](const TCVNExprToken& node) {
    if (node.TokenType() != ttCOLUMNREF) return false;
    if (after != nullptr &&
        !(node.Line() > after->Line() || (node.Line() == after->Line() && node.Col() > after->Col()))) {
      return false;
    }
    found = const_cast<TCVNExprToken*>(&node);
    return true;
  });
  return found;
}

// ---- Ancestors ----------------------------------------------------------------------------------------

TCVNExprToken* FindQueryToken(const TCVNExprToken* token) {
  return FindAncestor(token, [](const TCVNExprToken& n) { return n.TokenType() == ttQUERY; });
}

// Passes over queries that carry a set operator, such as a branch of a UNION, and continues upward
// to one whose set operator slot is empty or toNONE.
TCVNExprToken* FindBaseQueryToken(const TCVNExprToken* token) {
  return FindAncestor(token, [](const TCVNExprToken& n) {
    if (n.TokenType() != ttQUERY) return false;
    const TCVNExprToken* setOperator = n.Argument(CVN_QUERY_SETOPERATOR);
    return setOperator == nullptr || setOperator->TokenOperator() == toNONE;
  });
}

TCVNExprToken* FindOutermostQueryToken(const TCVNExprToken* token) {
  TCVNExprToken* query = FindQueryToken(token);
  while (query != nullptr) {
    const TCVNExprToken* setOperator = query->Argument(CVN_QUERY_SETOPERATOR);
    // A query is still inner when it has an operator of its own, carries a set operator, or sits
    // directly below a derived table. The climb stops at the first query with none of these, or at
    // the last one when nothing encloses it.
    const bool inner = query->TokenOperator() != toNONE ||
                       (setOperator != nullptr && setOperator->TokenOperator() != toNONE) ||
                       (query->UpperToken() != nullptr && query->UpperToken()->TokenOperator() == toDERIVED);
    if (!inner) break;
    TCVNExprToken* outer = FindQueryToken(query);
    if (outer == nullptr) break;
    query = outer;
  }
  return query;
}

TCVNExprToken* FindRoutineToken(const TCVNExprToken* token) {
  return FindAncestor(token, [](const TCVNExprToken& n) {
    return n.TokenType() == ttFUNCTION || n.TokenType() == ttPROCEDURE || n.TokenType() == ttSCRIPT;
  });
}

TCVNExprToken* FindBlockToken(const TCVNExprToken* token) {
  return FindAncestor(token, [](const TCVNExprToken& n) { return n.TokenType() == ttBLOCK; });
}

// ---- Query inspection ------------------------------------------------------------------------------------

bool IsMultiTableQuery(const TCVNExprToken* query) { return CountOf(FromList(query)) > 1; }

// A WHERE clause counts by its mere presence, whereas a table's condition list must hold at least
// one entry.
bool HasRowConditions(const TCVNExprToken* query) {
  if (QuerySlot(query, CVN_QUERY_WHERE) != nullptr) return true;
  const TCVNExprToken* from = FromList(query);
  for (int32_t i = 0; i < CountOf(from); ++i) {
    const TCVNExprToken* entry = from->Argument(i);
    if (entry != nullptr && CountOf(entry->Argument(CVN_TABLEREF_CONDITIONS)) > 0) return true;
  }
  return false;
}

bool HasNoJoinOptimize(const TCVNExprToken* query) {
  return FindQueryOption(query, toNOJOINOPTIMIZE) != nullptr;
}

bool HasJoinOptimizeCosts(const TCVNExprToken* query) {
  return FindQueryOption(query, toJOINOPTIMIZECOSTS) != nullptr;
}

bool HasJoinIndexThreshold(const TCVNExprToken* query) {
  return FindQueryOption(query, toJOININDEXTHRESHHOLD) != nullptr;
}

// Reads the option as a whole number of hundredths: "250" gives 2.5 and "-50" gives -0.5. A
// missing, malformed or out-of-range value gives 0, the same as an explicit "0", so
// HasJoinIndexThreshold is the way to tell whether the option is present.
double GetJoinIndexThreshold(const TCVNExprToken* query) {
  const TCVNExprToken* clause = FindQueryOption(query, toJOININDEXTHRESHHOLD);
  const TCVNExprToken* value = clause == nullptr ? nullptr : clause->Argument(CVN_JOININDEXTHRESHOLD_VALUE);
  if (value == nullptr) return 0;
  const TCVNString& text = value->TokenConstant();
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  // Covers both an empty constant and one that consists of a sign only.
  if (i == text.size()) return 0;
  int64_t number = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return 0;
    number = number * 10 + (text[i] - u'0');
    // Stopping inside the loop keeps a long digit string from overflowing the 64-bit number. The
    // limit is one above INT32_MAX because 2147483648 is still valid with a minus sign; the check
    // after the loop rejects it without one.
    if (number > INT32_MAX + int64_t{1}) return 0;
  }
  if (negative) number = -number;
  if (number > INT32_MAX || number < INT32_MIN) return 0;
  return static_cast<double>(number) / 100;
}

// ---- Join re-rooting
// -----------------------------------------------------------------------------------------

TCVNExprToken* FindJoinSource(const TCVNExprToken* query, TCVNTokenOperator joinOp,
                              const TCVNExprToken* table) {
  const TCVNExprToken* from = FromList(query);
  for (int32_t i = 0; i < CountOf(from); ++i) {
    TCVNExprToken* entry = from->Argument(i);
    const TCVNExprToken* joins = JoinsOf(entry);
    for (int32_t j = 0; j < CountOf(joins); ++j) {
      const TCVNExprToken* join = joins->Argument(j);
      if (join != nullptr && join->TokenOperator() == joinOp && join->TargetToken() == table) return entry;
    }
  }
  return nullptr;
}

// A null entry is skipped but still uses up its index, so a position always equals the slot in the
// list. Join positions are written only on request, and ReverseJoin reads them when keepPosition
// is set.
void NumberTableRefs(TCVNExprToken* query, bool alsoJoins) {
  TCVNExprToken* from = FromList(query);
  for (int32_t i = 0; i < CountOf(from); ++i) {
    TCVNExprToken* entry = from->Argument(i);
    if (entry == nullptr) continue;
    entry->SetPosition(i);
    if (!alsoJoins) continue;
    TCVNExprToken* joins = JoinsOf(entry);
    for (int32_t j = 0; j < CountOf(joins); ++j) {
      if (joins->Argument(j) != nullptr) joins->Argument(j)->SetPosition(j);
    }
  }
}

bool RefersToTable(const TCVNExprToken* condition, const TCVNExprToken* table) {
  if (condition == nullptr) return false;
  auto usesTable = [table](const TCVNExprToken* tree) {
    return AnyReached(tree, [table](const TCVNExprToken& n) {
      return n.TokenType() == ttCOLUMNREF && n.SourceToken() == table;
    });
  };
  // Only condition-shaped nodes are followed: AND and OR split into their sides, and a comparison
  // has both operands searched in full, so a.x + 1 = b.y refers to a. An arithmetic node standing
  // directly as the condition gives false.
  switch (condition->TokenType()) {
    case ttBINARY:
      if (condition->TokenOperator() == toAND || condition->TokenOperator() == toOR) {
        return RefersToTable(condition->LeftToken(), table) || RefersToTable(condition->RightToken(), table);
      }
      if (IsComparisonOperator(condition->TokenOperator())) {
        return usesTable(condition->LeftToken()) || usesTable(condition->RightToken());
      }
      return false;
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
    case ttCOLUMNREF:
      return usesTable(condition);
    case ttUNARY:
      return RefersToTable(condition->LeftToken(), table);
    default:
      return false;
  }
}

bool ArgumentsReferToTable(const TCVNExprToken* join, const TCVNExprToken* table) {
  for (int32_t i = 0; i < CountOf(join); ++i) {
    if (RefersToTable(join->Argument(i), table)) return true;
  }
  return false;
}

int32_t FindJoinInsertPos(const TCVNExprToken* entry, const TCVNExprToken* join) {
  const TCVNExprToken* joins = JoinsOf(entry);
  // Scanning from the back finds the last join whose table the new condition needs, and the new
  // join goes right after it. With joins to c and d and a condition that uses c, the result is 1.
  for (int32_t i = CountOf(joins) - 1; i >= 0; --i) {
    const TCVNExprToken* other = joins->Argument(i);
    if (other != nullptr && ArgumentsReferToTable(join, other->TargetToken())) return i + 1;
  }
  // An inner join that depends on none of the others goes ahead of the first outer join. With an
  // inner join to b followed by a left join to c it lands at 1.
  if (join != nullptr && join->TokenOperator() == toINNERJOIN) {
    for (int32_t i = 0; i < CountOf(joins); ++i) {
      const TCVNExprToken* other = joins->Argument(i);
      if (other != nullptr &&
          (other->TokenOperator() == toLEFTOUTERJOIN || other->TokenOperator() == toRIGHTOUTERJOIN)) {
        return i;
      }
    }
  }
  return 0;
}

// The given join is left out by identity, so the answer tells whether some second join also leads
// to table.
bool IsJoinTargetElsewhere(const TCVNExprToken* query, const TCVNExprToken* join,
                           const TCVNExprToken* table) {
  const TCVNExprToken* from = FromList(query);
  for (int32_t i = 0; i < CountOf(from); ++i) {
    const TCVNExprToken* joins = JoinsOf(from->Argument(i));
    for (int32_t j = 0; j < CountOf(joins); ++j) {
      const TCVNExprToken* other = joins->Argument(j);
      if (other != nullptr && other != join && other->TargetToken() == table) return true;
    }
  }
  return false;
}

bool IsInnerJoinTarget(const TCVNExprToken* query, const TCVNExprToken* table) {
  return FindJoinSource(query, toINNERJOIN, table) != nullptr;
}

// Climbs from table through inner joins and asks at each step whether joinOp leads there. If a is
// left joined to b and b inner joined to c, asking about c with the left join fails at c, moves to
// b and succeeds.
bool IsJoinedThrough(const TCVNExprToken* query, TCVNTokenOperator joinOp, const TCVNExprToken* table) {
  // A chain never has more links than the FROM list has entries; the bound
  // also ends the walk in a malformed list whose joins form a cycle.
  int32_t steps = CountOf(FromList(query)) + 1;
  for (const TCVNExprToken* current = table; current != nullptr && steps-- > 0;
       current = FindJoinSource(query, toINNERJOIN, current)) {
    if (FindJoinSource(query, joinOp, current) != nullptr) return true;
  }
  return false;
}

namespace {

// Turns the path leading to table around so that table becomes its root. With inner joins a to b
// and b to c and FROM a, b, c, reversing for c first gives b, a, c and then c, b, a. The depth
// limit ends the recursion when joins form a cycle.
bool ReverseJoinChain(TCVNExprToken* query, TCVNTokenOperator joinOp, TCVNExprToken* table, bool keepPosition,
                      int32_t depth) {
  if (depth < 0) return false;
  TCVNExprToken* source = FindJoinSource(query, joinOp, table);
  TCVNTokenOperator foundOp = joinOp;
  // Without a join of the requested kind, a cross join leading to table is reversed instead.
  if (source == nullptr) {
    source = FindJoinSource(query, toCROSSJOIN, table);
    foundOp = toCROSSJOIN;
  }
  if (source == nullptr || source == table) return false;
  // The joins leading to source must be turned first, so that source is already the root of its
  // part when table takes over. The result is ignored because false is normal here: it also means
  // that nothing leads to source.
  ReverseJoinChain(query, joinOp, source, false, depth - 1);

  TCVNExprToken* sourceJoins = JoinsOf(source);
  TCVNExprToken* tableJoins = JoinsOf(table);
  if (sourceJoins == nullptr || tableJoins == nullptr) return false;
  // The index is searched only now because the recursive call may have inserted a join into this
  // same list and moved the others.
  int32_t index = -1;
  for (int32_t j = 0; j < sourceJoins->NumArguments(); ++j) {
    const TCVNExprToken* join = sourceJoins->Argument(j);
    if (join != nullptr && join->TokenOperator() == foundOp && join->TargetToken() == table) {
      index = j;
      break;
    }
  }
  if (index < 0) return false;
  // Must be read before the join is taken out. If source has further joins, swapping the two
  // entries could put those joined tables ahead of source, so table is moved in front of source
  // instead.
  const bool shift = sourceJoins->NumArguments() > 1;

  TCVNExprTokenPtr join = sourceJoins->DeleteArgument(index);
  // A right outer join keeps all rows of its target. Once that target is the source, the same
  // meaning is expressed by a left outer join.
  if (join->TokenOperator() == toRIGHTOUTERJOIN) join->SetTokenOperator(toLEFTOUTERJOIN);
  join->SetTargetToken(source);
  for (int32_t i = 0; i < join->NumArguments(); ++i) CommuteComparisons(join->Argument(i));
  // A stored position may no longer fit the list of the new owner, so it is clamped below to
  // between 0 and the current number of joins.
  int32_t insertPos = keepPosition ? join->Position() : FindJoinInsertPos(table, join.get());
  if (insertPos < 0) insertPos = 0;
  if (insertPos > tableJoins->NumArguments()) insertPos = tableJoins->NumArguments();
  // The raw pointer is kept because ownership passes to tableJoins on the next line; the loop
  // further down needs it to recognise the moved join.
  TCVNExprToken* moved = join.get();
  tableJoins->InsertArgument(insertPos, std::move(join));

  MoveTableRef(query, source, table, shift);
  if (shift) {
    // Tables that table already joins to must also come before source. Each goes directly in front
    // of source, which keeps their order: if a joins x and b, and b joins d, then a, x, b, d
    // becomes b, a, x, d and then b, d, a, x.
    for (int32_t j = 0; j < tableJoins->NumArguments(); ++j) {
      const TCVNExprToken* other = tableJoins->Argument(j);
      if (other == nullptr || other == moved || other->TargetToken() == nullptr) continue;
      MoveTableRef(query, source, other->TargetToken(), true);
    }
  }
  return true;
}

}  // namespace

// The number of FROM entries serves as the depth limit, as a chain without a cycle cannot be
// longer. Only the join leading directly to table honours keepPosition; joins further up get a
// computed position.
bool ReverseJoin(TCVNExprToken* query, TCVNTokenOperator joinOp, TCVNExprToken* table, bool keepPosition) {
  return ReverseJoinChain(query, joinOp, table, keepPosition, CountOf(FromList(query)));
}

// With shift, b is placed directly in front of a and the rest keep their order: a, x, b becomes b,
// a, x. Without it the two trade places, giving b, x, a. If either is missing from the list, or
// both are the same, only the numbering is refreshed.
void MoveTableRef(TCVNExprToken* query, TCVNExprToken* a, TCVNExprToken* b, bool shift) {
  TCVNExprToken* from = FromList(query);
  int32_t indexA = IndexIn(from, a);
  int32_t indexB = IndexIn(from, b);
  if (indexA < 0 || indexB < 0 || indexA == indexB) {
    NumberTableRefs(query, false);
    return;
  }
  if (shift) {
    TCVNExprTokenPtr moved = from->DeleteArgument(indexB);
    // The index of a is looked up again because removing an entry ahead of it moves it down by
    // one.
    from->InsertArgument(IndexIn(from, a), std::move(moved));
  } else {
    // Both entries are taken out before either is put back, so neither is overwritten while its
    // slot still owns it. The indices are reused, which relies on a release leaving the slot in
    // place.
    TCVNExprTokenPtr first = from->ReleaseArgument(indexA);
    TCVNExprTokenPtr second = from->ReleaseArgument(indexB);
    from->SetArgument(indexA, std::move(second));
    from->SetArgument(indexB, std::move(first));
  }
  // Join positions are left alone here, because a reversal in progress may still need the stored
  // position of a join it has not moved yet.
  NumberTableRefs(query, false);
}

// A join may use its own target and tables up to its entry, but no other table later in the list.
// With FROM a, b, c a join from a to b on b.x = c.y is invalid because c comes later. A null join,
// or an entry outside the list, counts as valid.
bool JoinConditionValid(const TCVNExprToken* query, const TCVNExprToken* entry, const TCVNExprToken* join) {
  const TCVNExprToken* from = FromList(query);
  const int32_t entryIndex = IndexIn(from, entry);
  if (entryIndex < 0 || join == nullptr) return true;
  for (int32_t i = entryIndex + 1; i < CountOf(from); ++i) {
    const TCVNExprToken* later = from->Argument(i);
    if (later == nullptr || later == join->TargetToken()) continue;
    if (ArgumentsReferToTable(join, later)) return false;
  }
  return true;
}

// Checks the joins of the whole FROM list and stops at the first invalid one. Cross joins are
// passed over without looking at their arguments.
bool CheckJoinConditions(const TCVNExprToken* query) {
  const TCVNExprToken* from = FromList(query);
  for (int32_t i = 0; i < CountOf(from); ++i) {
    const TCVNExprToken* entry = from->Argument(i);
    const TCVNExprToken* joins = JoinsOf(entry);
    for (int32_t j = 0; j < CountOf(joins); ++j) {
      const TCVNExprToken* join = joins->Argument(j);
      if (join == nullptr || join->TokenOperator() == toCROSSJOIN) continue;
      if (!JoinConditionValid(query, entry, join)) return false;
    }
  }
  return true;
}

}  // namespace cvn
