// Query parsing: SELECT and TABLE queries with their select list, FROM list
// (table names, derived tables, correlation names, joins), WHERE, GROUP BY,
// HAVING, set operators, ORDER BY, RANGE and the join-optimiser clauses, laid
// out in the fixed argument slots of a ttQUERY node.

#include "engine/foundation/base/cvnkeywords.h"
#include "engine/sql/parse/cvnparser.h"

namespace cvn {

namespace {

// Words that end a select column instead of naming its alias.
constexpr std::u16string_view kSelectAliasStops[] = {u"INTO", u"FROM", u"UNION", u"INTERSECT", u"EXCEPT"};

// Words that follow a FROM entry instead of naming its alias. FULL is among
// them so that a FULL join is refused instead of being read as an alias
// followed by an inner join.
constexpr std::u16string_view kTableAliasStops[] = {u"SET",
                                                    u"LEFT",
                                                    u"RIGHT",
                                                    u"INNER",
                                                    u"JOIN",
                                                    u"ON",
                                                    u"WHERE",
                                                    u"ORDER",
                                                    u"GROUP",
                                                    u"HAVING",
                                                    u"RANGE",
                                                    u"NOJOINOPTIMIZE",
                                                    u"JOINOPTIMIZECOSTS",
                                                    u"JOININDEXTHRESHHOLD",
                                                    u"UNION",
                                                    u"INTERSECT",
                                                    u"EXCEPT",
                                                    u"DESCRIPTION",
                                                    u"VERSION",
                                                    u"ATTRIBUTES",
                                                    u"WITH",
                                                    u"WITHOUT",
                                                    u"FULL"};

}  // namespace

// The query routines are split so that a nested query keeps only the frames
// of the clause it stands in on the stack.
TCVNExprTokenPtr TCVNSQLParser::ParseSelectQuery(TCVNParseOptions Options) {
  TDepthGuard depth(*this);
  THeightScope scope(*this);
  // A wildcard belongs to a select list only, which adds it back itself; a
  // query nested in a select column must not let "*" into its conditions.
  const TCVNParseOptions options = Options - poAllowAggregates - poAllowAllColumns;
  const bool table = IsKeyword(u"TABLE");
  if (!table && !IsKeyword(u"SELECT")) ErrorExpectedItem(u"SELECT, TABLE");
  TCVNExprTokenPtr query = NewToken(ttQUERY, toNONE);
  query->AddArgument(NewToken(ttCLAUSE, toNONE));  // 0: parameters, declared by validation
  query->AddArgument(NewToken(ttCLAUSE, toNONE));  // 1: set operator
  NextToken();
  if (table) {
    ParseTableQuery(*query, options);
  } else {
    ParseSelectList(*query, options);
    if (IsKeyword(u"FROM")) {
      ParseFromClause(*query, options);
      ParseQueryClauses(*query, options);
    } else {
      // Without FROM: no conditions, grouping, ordering or options; only a
      // set operator chain may follow.
      query->SetNumArguments(CVN_QUERY_NEXT);
      query->AddArgument(ParseSetOperators(options + poNoOrderBy));
      query->AddArgument(nullptr);
    }
  }
  ReportHeight(scope.Close() + 1);
  return query;
}

// TABLE name is SELECT ALL * FROM name (the select column has no text).
void TCVNSQLParser::ParseTableQuery(TCVNExprToken& Query, TCVNParseOptions Options) {
  TCVNExprTokenPtr select = NewToken(ttCLAUSE, toALL);
  TCVNExprTokenPtr column = NewToken(ttSELECTCOLUMN, toNONE);
  TCVNExprTokenPtr wildcard = NewToken(ttCOLUMNREF, toNONE);
  wildcard->SetName(u"*");
  wildcard->AddArgument(nullptr);
  wildcard->AddArgument(nullptr);
  column->AddArgument(std::move(wildcard));
  select->AddArgument(std::move(column));
  Query.AddArgument(std::move(select));
  Query.SetNumArguments(CVN_QUERY_FROM);  // 3..5 empty
  TCVNExprTokenPtr from = NewToken(ttCLAUSE, toNONE);
  TCVNExprTokenPtr entry = ParseTableReference(Options);
  entry->AddArgument(NewToken(ttCLAUSE, toNONE));
  entry->AddArgument(NewToken(ttCLAUSE, toNONE));
  from->AddArgument(std::move(entry));
  Query.AddArgument(std::move(from));
  Query.SetNumArguments(CVN_QUERY_SLOT_COUNT);  // 7..11 empty
}

// Slots 2 to 5: the select list, two empty slots and the INTO targets.
void TCVNSQLParser::ParseSelectList(TCVNExprToken& Query, TCVNParseOptions Options) {
  TCVNExprTokenPtr select = NewToken(ttCLAUSE, toALL);
  if (AcceptKeyword(u"DISTINCT"))
    select->SetTokenOperator(toDISTINCT);
  else
    AcceptKeyword(u"ALL");
  TCVNExprToken* list = select.get();
  Query.AddArgument(std::move(select));
  do {
    TCVNExprTokenPtr column = NewToken(ttSELECTCOLUMN, toNONE);
    ParseSelectColumns(*column, Options);
    list->AddArgument(std::move(column));
  } while (AcceptSymbol(u','));
  Query.SetNumArguments(CVN_QUERY_INTO);  // 3, 4 empty
  if (IsKeyword(u"INTO")) {
    if (!Options.Contains(poAllowInto)) ErrorInvalid(u"INTO clause not allowed");
    TCVNExprTokenPtr into = NewToken(ttCLAUSE, toNONE);
    NextToken();
    TCVNExprToken* targets = into.get();
    Query.AddArgument(std::move(into));
    do {
      targets->AddArgument(ParseFactor(TCVNParseOptions{poAllowParameters}));
    } while (AcceptSymbol(u','));
  } else {
    Query.AddArgument(nullptr);
  }
}

// Slot 6: the FROM list in comma groups; each group is an entry and its joins.
void TCVNSQLParser::ParseFromClause(TCVNExprToken& Query, TCVNParseOptions Options) {
  TCVNExprTokenPtr fromClause = NewToken(ttCLAUSE, toNONE);
  TCVNExprToken* from = fromClause.get();
  Query.AddArgument(std::move(fromClause));
  NextToken();
  TCVNExprToken* previousGroupFirst = nullptr;
  for (;;) {
    TCVNExprTokenPtr crossJoin;
    if (previousGroupFirst != nullptr) crossJoin = NewToken(ttJOIN, toCROSSJOIN);
    TCVNExprTokenPtr entry = ParseTableReference(Options);
    entry->AddArgument(NewToken(ttCLAUSE, toNONE));
    entry->AddArgument(NewToken(ttCLAUSE, toNONE));
    TCVNExprToken* groupFirst = entry.get();
    TCVNExprToken* last = entry.get();
    from->AddArgument(std::move(entry));
    if (crossJoin) {
      crossJoin->SetTargetToken(groupFirst);
      previousGroupFirst->Argument(CVN_TABLEREF_JOINS)->AddArgument(std::move(crossJoin));
    }
    for (;;) {
      TCVNTokenOperator op;
      if (IsKeyword(u"FULL")) ErrorInvalid(u"FULL OUTER JOINs not supported");
      if (IsKeyword(u"JOIN") || IsKeyword(u"INNER"))
        op = toINNERJOIN;
      else if (IsKeyword(u"LEFT"))
        op = toLEFTOUTERJOIN;
      else if (IsKeyword(u"RIGHT"))
        op = toRIGHTOUTERJOIN;
      else
        break;
      TCVNExprTokenPtr join = NewToken(ttJOIN, op);
      if (!AcceptKeyword(u"JOIN")) {
        NextToken();  // INNER, LEFT or RIGHT
        if (op != toINNERJOIN) AcceptKeyword(u"OUTER");
        RequireKeyword(u"JOIN");
      }
      TCVNExprToken* joinNode = join.get();
      last->Argument(CVN_TABLEREF_JOINS)->AddArgument(std::move(join));
      TCVNExprTokenPtr target = ParseTableReference(Options);
      target->AddArgument(NewToken(ttCLAUSE, toNONE));
      target->AddArgument(NewToken(ttCLAUSE, toNONE));
      last = target.get();
      joinNode->SetTargetToken(last);
      from->AddArgument(std::move(target));
      RequireKeyword(u"ON");
      joinNode->AddArgument(ParseRowValueExpr(Options));
    }
    if (!AcceptSymbol(u',')) break;
    previousGroupFirst = groupFirst;
  }
}

// Slots 7 onwards after a FROM list.
void TCVNSQLParser::ParseQueryClauses(TCVNExprToken& Query, TCVNParseOptions Options) {
  // 7: WHERE.
  if (IsKeyword(u"WHERE")) {
    TCVNExprTokenPtr where = NewToken(ttCLAUSE, toNONE);
    NextToken();
    TCVNExprToken* clause = where.get();
    Query.AddArgument(std::move(where));
    clause->AddArgument(ParseConditionExpr(Options));
  } else {
    Query.AddArgument(nullptr);
  }
  // 8: GROUP BY.
  if (IsKeyword(u"GROUP")) {
    TCVNExprTokenPtr group = NewToken(ttCLAUSE, toNONE);
    NextToken();
    RequireKeyword(u"BY");
    TCVNExprToken* clause = group.get();
    Query.AddArgument(std::move(group));
    do {
      clause->AddArgument(ParseGroupByColumn());
    } while (AcceptSymbol(u','));
  } else {
    Query.AddArgument(nullptr);
  }
  // 9: HAVING, the condition itself.
  Query.AddArgument(AcceptKeyword(u"HAVING") ? ParseAggregateExpr(Options) : nullptr);
  // 10: the set operator chain; its queries leave ORDER BY to this one.
  Query.AddArgument(ParseSetOperators(Options + poNoOrderBy));
  // 11: ORDER BY.
  if (!Options.Contains(poNoOrderBy) && IsKeyword(u"ORDER")) {
    TCVNExprTokenPtr order = NewToken(ttCLAUSE, toNONE);
    NextToken();
    RequireKeyword(u"BY");
    TCVNExprToken* clause = order.get();
    Query.AddArgument(std::move(order));
    do {
      clause->AddArgument(ParseOrderByColumn());
    } while (AcceptSymbol(u','));
  } else {
    Query.AddArgument(nullptr);
  }
  // 12 onwards: the optional clauses that were written, in this order.
  if (IsKeyword(u"RANGE")) {
    if (Options.Contains(poNoRange)) ErrorInvalid(u"RANGE clause not allowed");
    Query.AddArgument(ParseRangeClause(Options + poAllowParameters));
  }
  if (IsKeyword(u"NOJOINOPTIMIZE")) {
    Query.AddArgument(NewToken(ttCLAUSE, toNOJOINOPTIMIZE));
    NextToken();
  }
  if (IsKeyword(u"JOINOPTIMIZECOSTS")) {
    Query.AddArgument(NewToken(ttCLAUSE, toJOINOPTIMIZECOSTS));
    NextToken();
  }
  if (IsKeyword(u"JOININDEXTHRESHHOLD")) {
    TCVNExprTokenPtr threshold = NewToken(ttCLAUSE, toJOININDEXTHRESHHOLD);
    NextToken();
    TCVNExprToken* clause = threshold.get();
    Query.AddArgument(std::move(threshold));
    clause->AddArgument(ParseFactor(Options - poAllowAllColumns));
  }
}

void TCVNSQLParser::ParseSelectColumns(TCVNExprToken& SelectColumn, TCVNParseOptions Options) {
  const TCVNParseOptions options =
      Options + poAllowAggregates + poAllowAllColumns + poAllowQueryParameters - poAllowParameters;
  PushLiteralPos();
  TCVNExprTokenPtr expr = ParseOrExpr(options);
  SelectColumn.SetTokenConstant(PopLiteralText());
  const bool wildcard = IsWildcard(expr.get());
  if (wildcard) SelectColumn.SetTokenConstant(u"*");
  SelectColumn.AddArgument(std::move(expr));
  if (IsKeyword(u"AS")) {
    if (wildcard) ErrorInvalid(u"columns wildcard (*) not allowed");
    NextToken();
    if (!IsIdentifier()) ErrorExpectedItem(u"column correlation name");
    SelectColumn.SetCorrelationName(GetTokenText());
    NextToken();
  } else if (IsIdentifier()) {
    for (std::u16string_view stop : kSelectAliasStops)
      if (IsKeyword(stop)) return;
    SelectColumn.SetCorrelationName(GetTokenText());
    NextToken();
  }
}

TCVNExprTokenPtr TCVNSQLParser::ParseTableName(TCVNParseOptions Options) {
  if (!IsIdentifier()) ErrorExpectedItem(u"table name");
  TCVNExprTokenPtr entry = NewToken(ttTABLEREF, toNONE);
  entry->SetName(GetTokenText());
  NextToken();
  if (!IsSymbol(u'.')) return entry;
  if (!Options.Contains(poAllowSchemaQualifier)) ErrorInvalid(u"schema qualifier not allowed");
  NextToken();
  if (!IsIdentifier()) ErrorExpectedItem(u"table name");
  entry->SetSourceName(entry->Name());
  entry->SetName(GetTokenText());
  NextToken();
  if (IsSymbol(u'.')) {
    if (!Options.Contains(poAllowDatabaseQualifier)) ErrorInvalid(u"database qualifier not allowed");
    NextToken();
    if (!IsIdentifier()) ErrorExpectedItem(u"table name");
    entry->SetDatabaseName(entry->SourceName());
    entry->SetSourceName(entry->Name());
    entry->SetName(GetTokenText());
    NextToken();
    return entry;
  }
  // Two parts: the first is a schema only when it is Information or Default.
  if (CompareKeyword(entry->SourceName(), u"Information") != 0 &&
      CompareKeyword(entry->SourceName(), u"Default") != 0) {
    entry->SetDatabaseName(entry->SourceName());
    entry->SetSourceName(TCVNString());
  }
  return entry;
}

void TCVNSQLParser::ParseCorrelationName(TCVNExprToken& Entry, bool Required) {
  if (AcceptKeyword(u"AS")) {
    if (!IsIdentifier()) ErrorExpectedItem(u"table or query correlation name");
    Entry.SetCorrelationName(GetTokenText());
    NextToken();
    return;
  }
  bool alias = IsIdentifier();
  for (std::u16string_view stop : kTableAliasStops) alias = alias && !IsKeyword(stop);
  if (alias) {
    Entry.SetCorrelationName(GetTokenText());
    NextToken();
  } else if (Required) {
    ErrorExpectedItem(u"table or query correlation name");
  }
}

TCVNExprTokenPtr TCVNSQLParser::ParseTableReference(TCVNParseOptions Options) {
  if (!IsSymbol(u'(')) {
    TCVNExprTokenPtr entry = ParseTableName(Options);
    entry->AddArgument(nullptr);
    ParseCorrelationName(*entry, false);
    return entry;
  }
  TCVNExprTokenPtr entry = NewToken(ttTABLEREF, toDERIVED);
  NextToken();
  if (!IsKeyword(u"SELECT")) ErrorExpectedItem(u"SELECT");
  if (!Options.Contains(poAllowQueries)) ErrorInvalid(u"query expression not allowed");
  PushLiteralPos();
  TCVNExprTokenPtr query = ParseSelectQuery(Options - poAllowInto - poNoOrderBy);
  entry->SetTokenConstant(PopLiteralText());
  entry->AddArgument(std::move(query));
  entry->SetParentheses(true);
  RequireSymbol(u')');
  ParseCorrelationName(*entry, true);
  entry->SetName(entry->CorrelationName());
  return entry;
}

TCVNExprTokenPtr TCVNSQLParser::ParseGroupByColumn() {
  TCVNExprTokenPtr item = NewToken(ttSELECTCOLUMNREF, toNONE);
  item->AddArgument(ParseOrExpr(TCVNParseOptions{poAllowQueries, poAllowTableQualifier, poNoCollationRef}));
  ParseIndexColumn(*item, TCVNParseOptions{});
  return item;
}

TCVNExprTokenPtr TCVNSQLParser::ParseOrderByColumn() {
  TCVNExprTokenPtr item = NewToken(ttSELECTCOLUMNREF, toNONE);
  item->AddArgument(ParseOrExpr(TCVNParseOptions{poAllowQueries, poAllowTableQualifier, poNoCollationRef}));
  ParseIndexColumn(*item, TCVNParseOptions{poAllowDirection});
  return item;
}

TCVNExprTokenPtr TCVNSQLParser::ParseSetOperators(TCVNParseOptions Options) {
  TCVNTokenOperator op;
  if (AcceptKeyword(u"UNION"))
    op = AcceptKeyword(u"ALL") ? toUNIONALL : toUNION;
  else if (AcceptKeyword(u"EXCEPT"))
    op = AcceptKeyword(u"ALL") ? toEXCEPTALL : toEXCEPT;
  else if (AcceptKeyword(u"INTERSECT"))
    op = AcceptKeyword(u"ALL") ? toINTERSECTALL : toINTERSECT;
  else
    return nullptr;
  return ParseQueryExpr(Options, op);
}

TCVNExprTokenPtr TCVNSQLParser::ParseQueryExpr(TCVNParseOptions Options, TCVNTokenOperator SetOperator) {
  const bool parenthesized = AcceptSymbol(u'(');
  PushLiteralPos();
  TCVNExprTokenPtr query = ParseSelectQuery(Options - poAllowInto);
  query->SetTokenConstant(PopLiteralText());
  query->SetParentheses(parenthesized);
  query->Argument(CVN_QUERY_SETOPERATOR)->SetTokenOperator(SetOperator);
  if (parenthesized) RequireSymbol(u')');
  return query;
}

TCVNExprTokenPtr TCVNSQLParser::ParseRangeClause(TCVNParseOptions Options) {
  TCVNExprTokenPtr range = NewToken(ttCLAUSE, toRANGE);
  NextToken();
  range->AddArgument(ParseFactor(Options - poAllowAllColumns));
  range->AddArgument(AcceptKeyword(u"TO") ? ParseFactor(Options - poAllowAllColumns) : nullptr);
  return range;
}

}  // namespace cvn
