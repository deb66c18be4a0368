// TCVNExprBuilder: queries, data statements and the optimiser's plan text.

#include <vector>

#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/value/cvntextform.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/build/cvnbuilderinternal.h"
#include "engine/sql/core/cvntreesearch.h"

namespace cvn {

using namespace builderinternal;

namespace {

// The empty result for any other operator is a signal, not text: BuildQueryText tests it and then
// writes neither the words nor the line break after them.
std::u16string_view SetOperatorWords(TCVNTokenOperator op) {
  switch (op) {
    case toEXCEPT:
      return u"EXCEPT";
    case toEXCEPTALL:
      return u"EXCEPT ALL";
    case toINTERSECT:
      return u"INTERSECT";
    case toINTERSECTALL:
      return u"INTERSECT ALL";
    case toUNION:
      return u"UNION";
    case toUNIONALL:
      return u"UNION ALL";
    default:
      return u"";
  }
}

// An empty result marks a join that is not spelled out. IsWrittenJoin builds on it, so a kind
// added here changes both the joins BuildFromList writes and the entries IsJoinedEntry keeps out
// of the comma list.
std::u16string_view JoinWords(TCVNTokenOperator op) {
  switch (op) {
    case toINNERJOIN:
      return u"INNER JOIN";
    case toLEFTOUTERJOIN:
      return u"LEFT OUTER JOIN";
    case toRIGHTOUTERJOIN:
      return u"RIGHT OUTER JOIN";
    default:
      return u"";
  }
}

bool IsWrittenJoin(const TCVNExprToken* join) {
  return join != nullptr && join->TokenType() == ttJOIN && !JoinWords(join->TokenOperator()).empty();
}

// An entry reached by an inner or outer join is written with that join, not
// in the comma list.
bool IsJoinedEntry(const TCVNExprToken& fromClause, const TCVNExprToken* entry) {
  for (int32_t i = 0; i < fromClause.NumArguments(); ++i) {
    const TCVNExprToken* other = fromClause.Argument(i);
    const TCVNExprToken* joins = other != nullptr ? other->Argument(CVN_TABLEREF_JOINS) : nullptr;
    if (joins == nullptr) continue;
    for (int32_t j = 0; j < joins->NumArguments(); ++j) {
      const TCVNExprToken* join = joins->Argument(j);
      // The target is compared by identity, not by name, because the same table can stand in the
      // FROM list more than once. In a INNER JOIN b, the join kept on a has b's entry as its
      // target, so this returns true for b and false for a.
      if (IsWrittenJoin(join) && join->TargetToken() == entry) return true;
    }
  }
  return false;
}

// The FROM entry of a query read from TABLE name: the select list is the one
// wildcard without text of its own, the FROM list that entry alone, and no
// other clause is set. nullptr for any other query.
const TCVNExprToken* TableShorthandEntry(const TCVNExprToken& query) {
  const TCVNExprToken* select = query.Argument(CVN_QUERY_SELECT);
  if (select == nullptr || select->TokenOperator() != toALL || select->NumArguments() != 1) return nullptr;
  const TCVNExprToken* column = select->Argument(0);
  // Text, an alias or the hidden mark on the column has no place in TABLE name, so a query
  // carrying one must keep the long form.
  if (column == nullptr || !column->TokenConstant().empty() || !column->CorrelationName().empty() ||
      column->Hidden())
    return nullptr;
  const TCVNExprToken* wildcard = column->Argument(CVN_SELECTCOLUMN_EXPR);
  // A wildcard qualified with a source name is refused as well; only the plain one is implied by
  // the short form.
  if (!IsWildcardColumn(wildcard) || !wildcard->SourceName().empty()) return nullptr;
  const TCVNExprToken* from = query.Argument(CVN_QUERY_FROM);
  if (from == nullptr || from->NumArguments() != 1 || query.NumArguments() > CVN_QUERY_SLOT_COUNT)
    return nullptr;
  // Each slot after the select list except FROM must be empty, since the caller writes the entry
  // alone and returns. A clause slot added to the query later is covered by this loop as long as
  // it lies below CVN_QUERY_SLOT_COUNT.
  for (int32_t slot = CVN_QUERY_SELECT + 1; slot < CVN_QUERY_SLOT_COUNT; ++slot)
    if (slot != CVN_QUERY_FROM && query.Argument(slot) != nullptr) return nullptr;
  const TCVNExprToken* entry = from->Argument(0);
  if (entry == nullptr || entry->TokenType() != ttTABLEREF || entry->TokenOperator() != toNONE)
    return nullptr;
  // Conditions and joins kept on the entry would be written by BuildWherePart and BuildFromList,
  // which the short form never reaches, so a non-empty clause of either kind rules it out. An
  // empty clause does no harm.
  for (int32_t slot : {CVN_TABLEREF_CONDITIONS, CVN_TABLEREF_JOINS}) {
    const TCVNExprToken* clause = entry->Argument(slot);
    if (clause != nullptr && clause->NumArguments() > 0) return nullptr;
  }
  return entry;
}

// True when the text of token ends with a sub-query written without
// parentheses (whose last clause could take what follows).
bool EndsWithBareQuery(const TCVNExprToken* token) {
  // Walks down the operand that is written last, without recursion. A token in parentheses ends
  // the walk with false, because its closing parenthesis already separates the query from what
  // follows. A ttBINARY whose right operand is an unparenthesised ttQUERY takes two turns and
  // gives true.
  while (token != nullptr && !token->Parentheses()) {
    switch (token->TokenType()) {
      case ttQUERY:
        return true;
      case ttBINARY:
        // This operator counts as closed whatever its right operand is, as do IN and NOT IN below.
        if (token->TokenOperator() == toSUBINTERVAL) return false;
        token = token->RightToken();
        break;
      case ttUNARY:
        token = token->LeftToken();
        break;
      case ttEXTBINARY:
        if (token->TokenOperator() == toIN || token->TokenOperator() == toNOTIN) return false;
        // The last argument is the one to follow. Without arguments the walk gets nullptr and ends
        // with false.
        token = token->NumArguments() > 0 ? token->Argument(token->NumArguments() - 1) : nullptr;
        break;
      default:
        return false;
    }
  }
  return false;
}

// The clause holding the target of a data statement, and its one entry.
const TCVNExprToken* TargetEntry(const TCVNExprToken& query) {
  // Gives nullptr when the clause is absent; the three statement builders then write their
  // keywords without a target.
  const TCVNExprToken* from = query.Argument(CVN_DML_FROM);
  return from != nullptr ? from->Argument(0) : nullptr;
}

}  // namespace

// ---- Queries ----------------------------------------------------------------------------------

void TCVNSQLTextBuilder::DoBuildQuery(const TCVNExprToken* token, bool noLineBreaks) {
  // A query built from here counts as not nested, so even a plain TABLE query is written in its
  // long SELECT form.
  if (token != nullptr) BuildQueryText(*token, noLineBreaks, true, false);
}

// Writes the clauses in a fixed order and calls itself for the next member of a set-operator
// chain. The operator is stored on the later member: for A UNION B, the text of A is written
// first, then the call for B writes UNION followed by B's own text.
void TCVNSQLTextBuilder::BuildQueryText(const TCVNExprToken& token, bool noLineBreaks, bool ownParentheses,
                                        bool nested) {
  // The operator words go before the member's opening parenthesis, so that a parenthesised member
  // reads UNION (SELECT and not (UNION SELECT.
  if (const TCVNExprToken* setOperator = token.Argument(CVN_QUERY_SETOPERATOR)) {
    const std::u16string_view words = SetOperatorWords(setOperator->TokenOperator());
    if (!words.empty()) {
      Write(words);
      LineBreak();
    }
  }
  const bool parens = ownParentheses && token.Parentheses();
  if (parens) Write(u"(");
  // Inside another query the short form ends where the long one would go on
  // (a comma after TABLE t belongs to the enclosing query, after FROM t to
  // this one), so it is kept there.
  if (nested) {
    // This branch returns before the line break option is saved and changed, so it has nothing to
    // restore but must close the parenthesis itself.
    if (const TCVNExprToken* table = TableShorthandEntry(token)) {
      Write(u"TABLE ");
      BuildTableRef(*table);
      if (parens) Write(u")");
      return;
    }
  }
  // The option belongs to the whole builder and also governs everything built inside this query.
  // It is restored on the last line, so a return added in between would leave line breaks switched
  // off for the text that follows.
  const bool savedLineBreaks = IncludeLineBreaks();
  if (noLineBreaks || token.TokenOperator() == toCORRELATED || token.TokenOperator() == toUNCORRELATED)
    SetIncludeLineBreaks(false);

  const TCVNExprToken* select = token.Argument(CVN_QUERY_SELECT);
  Write(select != nullptr && select->TokenOperator() == toDISTINCT ? u"SELECT DISTINCT" : u"SELECT ALL");
  bool first = true;
  for (int32_t i = 0; select != nullptr && i < select->NumArguments(); ++i) {
    const TCVNExprToken* column = select->Argument(i);
    // Hidden columns leave no trace in the text. That is why the comma depends on a flag and not
    // on the index: with column 0 hidden, a test on i would put a comma before the first column
    // written.
    if (column == nullptr || column->Hidden()) continue;
    if (!first) Write(u",");
    first = false;
    LineBreak();
    const TCVNExprToken* expression = column->Argument(CVN_SELECTCOLUMN_EXPR);
    // AS after a sub-query standing bare at the end would name its last
    // FROM entry instead of the column.
    const bool wrap = !column->CorrelationName().empty() && EndsWithBareQuery(expression);
    // EndsWithBareQuery is false for an expression that carries its own parentheses, so this pair
    // never doubles them.
    if (wrap) Write(u"(");
    BuildChild(expression, kLevelOr);
    if (wrap) Write(u")");
    if (!column->CorrelationName().empty()) {
      // The parser takes the alias of a wildcard only without AS.
      Write(IsWildcardColumn(expression) ? u" " : u" AS ");
      WriteName(column->CorrelationName());
    }
  }

  if (const TCVNExprToken* into = token.Argument(CVN_QUERY_INTO)) {
    LineBreak();
    Write(u"INTO");
    for (int32_t i = 0; i < into->NumArguments(); ++i) {
      if (i > 0) Write(u",");
      Write(u" ");
      BuildChild(into->Argument(i), kLevelPrimary);
    }
  }
  const TCVNExprToken* from = token.Argument(CVN_QUERY_FROM);
  if (from != nullptr) {
    LineBreak();
    Write(u"FROM");
    BuildFromList(*from);
  }
  // Called even without a FROM clause, and passed both clauses, because a query with an empty
  // WHERE slot can still have conditions kept on its FROM entries.
  BuildWherePart(from, token.Argument(CVN_QUERY_WHERE));
  if (const TCVNExprToken* groupBy = token.Argument(CVN_QUERY_GROUPBY))
    BuildColumnRefList(*groupBy, u"GROUP BY ");
  if (const TCVNExprToken* having = token.Argument(CVN_QUERY_HAVING)) {
    LineBreak();
    Write(u"HAVING ");
    BuildChild(having, kLevelOr);
  }
  // Passing false for noLineBreaks does not bring line breaks back: the option switched off above
  // is still off here, and the inner call saves and restores that value. The whole chain therefore
  // stays on one line.
  if (const TCVNExprToken* next = token.Argument(CVN_QUERY_NEXT)) {
    LineBreak();
    BuildQueryText(*next, false, true, true);
  }
  // ORDER BY and the options of this member come after the recursive call, so those held by the
  // first member close the whole chain. Moving them above the call would put them in front of the
  // set operator.
  if (const TCVNExprToken* orderBy = token.Argument(CVN_QUERY_ORDERBY))
    BuildColumnRefList(*orderBy, u"ORDER BY ");
  for (int32_t i = CVN_QUERY_FIRST_OPTION; i < token.NumArguments(); ++i) {
    if (const TCVNExprToken* option = token.Argument(i)) {
      LineBreak();
      BuildQueryOption(*option);
    }
  }
  if (parens) Write(u")");
  SetIncludeLineBreaks(savedLineBreaks);
}

// Each entry that no written join targets goes into the comma list, and the joins of every entry
// follow in list order. If a joins b, b joins c, and d stands alone, the result is a, JOIN b, JOIN
// c, then a comma and d on a new line.
void TCVNSQLTextBuilder::BuildFromList(const TCVNExprToken& fromClause) {
  bool firstWritten = true;
  // The text so far ends with a join: the next comma entry starts a new line.
  bool afterJoin = false;
  for (int32_t i = 0; i < fromClause.NumArguments(); ++i) {
    const TCVNExprToken* entry = fromClause.Argument(i);
    if (entry == nullptr) continue;
    // An entry that is itself a join target is skipped here, but its own joins are still written
    // below; otherwise a chain such as a to b to c would lose c.
    const bool written = !IsJoinedEntry(fromClause, entry);
    if (written) {
      if (firstWritten) {
        Write(u" ");
      } else {
        Write(u",");
        if (afterJoin)
          LineBreak();
        else
          Write(u" ");
      }
      firstWritten = false;
      afterJoin = false;
      BuildTableRef(*entry);
    }
    const TCVNExprToken* joins = entry->Argument(CVN_TABLEREF_JOINS);
    bool firstJoin = true;
    for (int32_t j = 0; joins != nullptr && j < joins->NumArguments(); ++j) {
      const TCVNExprToken* join = joins->Argument(j);
      // A join without words is passed over, and by the same test its target stays in the comma
      // list, so the table still appears in the text.
      if (!IsWrittenJoin(join) || join->TargetToken() == nullptr) continue;
      // Only the first join of an entry just written stays on that entry's line. Joins of a
      // skipped entry continue a chain, so each starts a new line.
      if (firstJoin && written)
        Write(u" ");
      else
        LineBreak();
      firstJoin = false;
      afterJoin = true;
      Write(JoinWords(join->TokenOperator()));
      Write(u" ");
      BuildTableRef(*join->TargetToken());
      Write(u" ON");
      const int32_t conditions = join->NumArguments();
      for (int32_t c = 0; c < conditions; ++c) {
        if (c > 0) Write(u" AND");
        Write(u" ");
        // Several conditions are tied by AND, so each must reach kLevelNot (3). An OR (1) among
        // them is put in parentheses, as in ON (x OR y) AND z, while a single OR condition meets
        // kLevelOr and stands bare.
        BuildChild(join->Argument(c), conditions > 1 ? kLevelNot : kLevelOr);
      }
    }
  }
}

void TCVNSQLTextBuilder::BuildTableRef(const TCVNExprToken& entry) { BuildTokenText(entry); }

void TCVNSQLTextBuilder::BuildWherePart(const TCVNExprToken* fromClause, const TCVNExprToken* whereClause) {
  // Conditions that validation moved onto the FROM entries come first.
  std::vector<const TCVNExprToken*> conditions;
  // All conditions are collected before any is written, because their total decides both whether
  // WHERE appears and how each is parenthesised. Null arguments are left out so that they do not
  // count.
  for (int32_t i = 0; fromClause != nullptr && i < fromClause->NumArguments(); ++i) {
    const TCVNExprToken* entry = fromClause->Argument(i);
    const TCVNExprToken* attached = entry != nullptr ? entry->Argument(CVN_TABLEREF_CONDITIONS) : nullptr;
    for (int32_t c = 0; attached != nullptr && c < attached->NumArguments(); ++c) {
      if (attached->Argument(c) != nullptr) conditions.push_back(attached->Argument(c));
    }
  }
  for (int32_t c = 0; whereClause != nullptr && c < whereClause->NumArguments(); ++c) {
    if (whereClause->Argument(c) != nullptr) conditions.push_back(whereClause->Argument(c));
  }
  for (size_t c = 0; c < conditions.size(); ++c) {
    if (c == 0) {
      LineBreak();
      Write(u"WHERE ");
    } else {
      Write(u" AND ");
    }
    // With one condition attached to an entry and x OR y in the WHERE clause, the size is 2, the
    // level is 3, and the second is written as AND (x OR y). Alone, it would need no parentheses.
    BuildChild(conditions[c], conditions.size() > 1 ? kLevelNot : kLevelOr);
  }
}

// The keyword carries its own trailing space. An empty clause returns before the line break, so no
// bare GROUP BY or ORDER BY is written.
void TCVNSQLTextBuilder::BuildColumnRefList(const TCVNExprToken& clause, const char16_t* keyword) {
  if (clause.NumArguments() == 0) return;
  LineBreak();
  Write(keyword);
  for (int32_t i = 0; i < clause.NumArguments(); ++i) {
    if (i > 0) Write(u", ");
    const TCVNExprToken* item = clause.Argument(i);
    if (item == nullptr) continue;
    BuildChild(SelectColumnRefExpression(*item), kLevelOr);
    if (const TCVNExprToken* collate = item->Argument(CVN_SELECTCOLUMNREF_COLLATE)) {
      Write(u" COLLATE ");
      // The collation name may be the token itself or the first argument of a clause around it;
      // both shapes give the same text.
      const TCVNExprToken* name = collate->TokenType() == ttCLAUSE ? collate->Argument(0) : collate;
      if (name != nullptr) BuildTokenText(*name);
    }
    if (const TCVNExprToken* direction = item->Argument(CVN_SELECTCOLUMNREF_DIRECTION)) {
      // A direction is written only when the tree holds one, so an item without it gets no ASC
      // added.
      if (direction->TokenOperator() == toASC) Write(u" ASC");
      if (direction->TokenOperator() == toDESC) Write(u" DESC");
    }
  }
}

void TCVNSQLTextBuilder::BuildQueryOption(const TCVNExprToken& option) {
  switch (option.TokenOperator()) {
    case toJOININDEXTHRESHHOLD:
      Write(u"JOININDEXTHRESHHOLD ");
      BuildChild(option.Argument(CVN_JOININDEXTHRESHOLD_VALUE), kLevelPrimary);
      break;
    case toJOINOPTIMIZECOSTS:
      Write(u"JOINOPTIMIZECOSTS");
      break;
    case toNOJOINOPTIMIZE:
      Write(u"NOJOINOPTIMIZE");
      break;
    case toRANGE:
      Write(u"RANGE ");
      BuildChild(option.Argument(CVN_RANGE_FIRST), kLevelPrimary);
      // The upper bound is optional: with no last value the text ends after the first one and TO
      // is not written.
      if (const TCVNExprToken* last = option.Argument(CVN_RANGE_LAST)) {
        Write(u" TO ");
        BuildChild(last, kLevelPrimary);
      }
      break;
    default:
      break;
  }
}

// ---- Data statements ------------------------------------------------------------------------

void TCVNSQLTextBuilder::BuildInsert(const TCVNExprToken* token) {
  // Without a statement token or its query nothing is written, not even the line break.
  // BuildUpdate and BuildDelete start with the same test.
  const TCVNExprToken* query = token != nullptr ? token->Argument(CVN_DML_QUERY) : nullptr;
  if (query == nullptr) return;
  LineBreak();
  Write(u"INSERT INTO ");
  if (const TCVNExprToken* target = TargetEntry(*query)) BuildTableRef(*target);
  // Without target columns there is no list at all: "()" would not read back.
  const TCVNExprToken* columns = query->Argument(CVN_DML_COLUMNS);
  const bool hasColumns = columns != nullptr && columns->NumArguments() > 0;
  if (hasColumns) {
    LineBreak();
    Write(u"(");
    for (int32_t i = 0; i < columns->NumArguments(); ++i) {
      if (i > 0) Write(u", ");
      BuildChild(columns->Argument(i), kLevelPrimary);
    }
    Write(u")");
  }
  LineBreak();
  // A source query takes the place of the VALUES list, which is then not looked at. It is passed
  // as not nested, so a plain TABLE source comes out as a full SELECT.
  if (const TCVNExprToken* source = query->Argument(CVN_DML_SOURCE_QUERY)) {
    // A "(" right after the table opens the column list, so a query without
    // one is written without its parentheses.
    BuildQueryText(*source, false, hasColumns, false);
    return;
  }
  Write(u"VALUES ");
  const TCVNExprToken* rows = query->Argument(CVN_DML_VALUES);
  // Every parenthesised item is read back as a row value, so an item that is
  // no row value (a query standing bare) is written without parentheses.
  for (int32_t i = 0; rows != nullptr && i < rows->NumArguments(); ++i) {
    if (i > 0) Write(u", ");
    // No level is below kLevelNone (0), so precedence never adds parentheses here and only those
    // the item was written in remain.
    BuildChild(rows->Argument(i), kLevelNone);
  }
}

void TCVNSQLTextBuilder::BuildUpdate(const TCVNExprToken* token) {
  const TCVNExprToken* query = token != nullptr ? token->Argument(CVN_DML_QUERY) : nullptr;
  if (query == nullptr) return;
  LineBreak();
  Write(u"UPDATE ");
  if (const TCVNExprToken* target = TargetEntry(*query)) BuildTableRef(*target);
  LineBreak();
  Write(u"SET ");
  // Targets and values are parallel lists matched by index: target 1 takes value 1. The loop is
  // driven by the targets, so code that removes or reorders one list must do the same to the
  // other.
  const TCVNExprToken* targets = query->Argument(CVN_DML_COLUMNS);
  const TCVNExprToken* values = query->Argument(CVN_DML_VALUES);
  for (int32_t i = 0; targets != nullptr && i < targets->NumArguments(); ++i) {
    if (i > 0) {
      Write(u",");
      LineBreak();
    }
    BuildChild(targets->Argument(i), kLevelPrimary);
    Write(u" = ");
    if (values != nullptr) BuildChild(values->Argument(i), kLevelOr);
  }
  BuildWherePart(query->Argument(CVN_DML_FROM), query->Argument(CVN_DML_WHERE));
}

void TCVNSQLTextBuilder::BuildDelete(const TCVNExprToken* token) {
  const TCVNExprToken* query = token != nullptr ? token->Argument(CVN_DML_QUERY) : nullptr;
  if (query == nullptr) return;
  LineBreak();
  Write(u"DELETE FROM ");
  if (const TCVNExprToken* target = TargetEntry(*query)) BuildTableRef(*target);
  BuildWherePart(query->Argument(CVN_DML_FROM), query->Argument(CVN_DML_WHERE));
}

void TCVNSQLTextBuilder::DoBuildStatement(const TCVNExprToken* token) {
  if (token == nullptr) return;
  if (token->TokenType() != ttDYNSTATEMENT) {
    BuildChild(token, kLevelNone);
    return;
  }
  switch (token->TokenOperator()) {
    case toDELETE:
      BuildDelete(token);
      break;
    case toINSERT:
      BuildInsert(token);
      break;
    case toUPDATE:
      BuildUpdate(token);
      break;
    default:
      break;
  }
}

// ---- Plan text ------------------------------------------------------------------------------

void TCVNSQLTextBuilder::BuildPlan(const TCVNExprToken& token) {
  // A condition the optimiser gave no name, or one that refers to no column, gets neither a plan
  // line nor a hint.
  if (token.OptimizeName().empty() || !ContainsColumnRef(&token)) return;
  TCVNString line;
  // This prefix stays at the front because the scan text is appended to it. With a partial length
  // of 10 and an index scan on I, without costs, the line reads: Partial length match on 10
  // char(s) Index scan (I).
  if (token.PartialLength() != 0)
    line = FormatStr(u"Partial length match on %s char(s) ", {IntToStr16(token.PartialLength())});
  const TCVNString& name = token.OptimizeName();
  if (IncludePlanCosts()) {
    const TCVNString count = IntToStr16(token.OptimizeCount());
    const TCVNString cost = FormatSize(token.OptimizeCost());
    // Type 0 is worded as a row scan and type 2 as an index scan; any other type adds nothing. For
    // a row scan, a non-zero last type selects the wording that index scans were dropped because
    // of cost.
    if (token.OptimizeType() == 0) {
      line += FormatStr(token.LastOptimizeType() != 0
                            ? u"Row scan with one or more index scans eliminated due to cost (%s): %s rows, "
                              u"%s estimated cost"
                            : u"Row scan (%s): %s rows, %s estimated cost",
                        {name, count, cost});
    } else if (token.OptimizeType() == 2) {
      line += FormatStr(u"Index scan (%s): %s keys, %s estimated cost", {name, count, cost});
    }
  } else if (token.OptimizeType() == 0) {
    line += FormatStr(token.LastOptimizeType() != 0
                          ? u"Row scan with one or more index scans eliminated due to cost (%s)"
                          : u"Row scan (%s)",
                      {name});
  } else if (token.OptimizeType() == 2) {
    line += FormatStr(u"Index scan (%s)", {name});
  }
  // A partly indexed condition has no line of its own; no empty lines for it.
  if (!line.empty()) {
    DoubleLineBreak();
    Write(line);
  }

  const TCVNExprToken* left = token.LeftToken();
  const TCVNExprToken* right = token.RightToken();
  // An AND or OR whose sides differ in type or name gets a hint attempt for each side; every other
  // condition gets one for itself. With a row scan on the left and an index scan on the right,
  // only the left can produce a hint.
  const bool andOr =
      token.TokenType() == ttBINARY && (token.TokenOperator() == toAND || token.TokenOperator() == toOR);
  if (!andOr || left == nullptr || right == nullptr ||
      (left->OptimizeType() == right->OptimizeType() &&
       SameTextIgnoreCase(left->OptimizeName(), right->OptimizeName()))) {
    BuildHint(token);
  } else {
    BuildHint(*left);
    BuildHint(*right);
  }
}

void TCVNSQLTextBuilder::BuildHint(const TCVNExprToken& token) {
  // Hints are for row scans alone, and only when there are columns to suggest. The test comes
  // before the line breaks so that a condition without a hint leaves no empty lines.
  if (token.OptimizeType() != 0 || token.OptimizeHintName().empty()) return;
  DoubleLineBreak();
  Write(FormatStr(u"Hint: Create index(es) (%s) on column(s) %s for possible better performance",
                  {token.OptimizeName(), token.OptimizeHintName()}));
}

}  // namespace cvn
