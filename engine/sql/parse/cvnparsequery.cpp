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
TCVNExprTokenPtr TCVNSQLParser::ParseSelectQuery(TCVNParseOptions options) {
  // Derived tables and set operators come back into this method, so the depth guard is taken
  // afresh for each nested query and released when that query is done.
  TDepthGuard depth(*this);
  THeightScope scope(*this);
  // A wildcard belongs to a select list only, which adds it back itself; a
  // query nested in a select column must not let "*" into its conditions.
  const TCVNParseOptions queryOptions = options - poAllowAggregates - poAllowAllColumns;
  // Remembered because the keyword itself is skipped before the two forms part.
  const bool table = IsKeyword(u"TABLE");
  if (!table && !IsKeyword(u"SELECT")) ErrorExpectedItem(u"SELECT, TABLE");
  TCVNExprTokenPtr query = NewFixedToken(ttQUERY, toNONE, CVN_QUERY_SLOT_COUNT);
  // The parameters are declared by validation.
  query->SetArgument(CVN_QUERY_PARAMS, NewToken(ttCLAUSE, toNONE));
  // Made for each query, also one that stands alone, because ParseQueryExpr later writes the
  // operator into this slot without testing for null.
  query->SetArgument(CVN_QUERY_SETOPERATOR, NewToken(ttCLAUSE, toNONE));
  NextToken();
  if (table) {
    // The TABLE form ends after its table reference; no conditions, ordering or set operators are
    // read for it here.
    ParseTableQuery(*query, queryOptions);
  } else {
    ParseSelectList(*query, queryOptions);
    if (IsKeyword(u"FROM")) {
      ParseFromClause(*query, queryOptions);
      ParseQueryClauses(*query, queryOptions);
    } else {
      // Without FROM: no conditions, grouping, ordering or options; only a
      // set operator chain may follow.
      query->SetArgument(CVN_QUERY_NEXT, ParseSetOperators(queryOptions + poNoOrderBy));
    }
  }
  // The query counts as one level above what was parsed inside it, so the scope is closed only
  // after the last clause has been read.
  ReportHeight(scope.Close() + 1);
  return query;
}

// TABLE name is SELECT ALL * FROM name (the select column has no text).
void TCVNSQLParser::ParseTableQuery(TCVNExprToken& query, TCVNParseOptions options) {
  // Builds by hand the nodes that ParseSelectList would make for SELECT *, so later steps find the
  // same tree shape for both forms.
  TCVNExprTokenPtr select = NewToken(ttCLAUSE, toALL);
  TCVNExprTokenPtr column = NewFixedToken(ttSELECTCOLUMN, toNONE, CVN_SELECTCOLUMN_SLOT_COUNT);
  TCVNExprTokenPtr wildcard = NewFixedToken(ttCOLUMNREF, toNONE, CVN_COLUMNREF_SLOT_COUNT);
  wildcard->SetName(u"*");
  column->SetArgument(CVN_SELECTCOLUMN_EXPR, std::move(wildcard));
  select->AddArgument(std::move(column));
  query.SetArgument(CVN_QUERY_SELECT, std::move(select));
  TCVNExprTokenPtr from = NewToken(ttCLAUSE, toNONE);
  from->AddArgument(ParseTableReference(options));
  query.SetArgument(CVN_QUERY_FROM, std::move(from));
}

// The select list and the INTO targets.
void TCVNSQLParser::ParseSelectList(TCVNExprToken& query, TCVNParseOptions options) {
  // The operator starts as ALL, so a written ALL is merely skipped and only DISTINCT changes it.
  TCVNExprTokenPtr select = NewToken(ttCLAUSE, toALL);
  if (AcceptKeyword(u"DISTINCT"))
    select->SetTokenOperator(toDISTINCT);
  else
    AcceptKeyword(u"ALL");
  // The query takes ownership of the clause before it is filled. The plain pointer stays valid,
  // because moving the owning pointer does not move the node. The other clauses below are filled
  // in the same way.
  TCVNExprToken* list = select.get();
  query.SetArgument(CVN_QUERY_SELECT, std::move(select));
  do {
    TCVNExprTokenPtr column = NewFixedToken(ttSELECTCOLUMN, toNONE, CVN_SELECTCOLUMN_SLOT_COUNT);
    ParseSelectColumns(*column, options);
    list->AddArgument(std::move(column));
  } while (AcceptSymbol(u','));
  if (IsKeyword(u"INTO")) {
    // Derived tables and the queries after a set operator are parsed without poAllowInto, so INTO
    // in them ends up here as an error.
    if (!options.Contains(poAllowInto)) ErrorInvalid(u"INTO clause not allowed");
    TCVNExprTokenPtr into = NewToken(ttCLAUSE, toNONE);
    NextToken();
    TCVNExprToken* targets = into.get();
    query.SetArgument(CVN_QUERY_INTO, std::move(into));
    do {
      // Targets get a fresh option set that allows parameters, not the options of the query around
      // them.
      targets->AddArgument(ParseFactor(TCVNParseOptions{poAllowParameters}));
    } while (AcceptSymbol(u','));
  }
}

// The FROM list in comma groups; each group is an entry and its joins.
void TCVNSQLParser::ParseFromClause(TCVNExprToken& query, TCVNParseOptions options) {
  // Tables are kept flat in the FROM clause, in the order written, and the clause owns them. Joins
  // hang on the table entries and only point at their target. For FROM a JOIN b ON x, c the list
  // is a, b, c; the joins of a hold an inner join to b and then a cross join to c.
  TCVNExprTokenPtr fromClause = NewToken(ttCLAUSE, toNONE);
  TCVNExprToken* from = fromClause.get();
  query.SetArgument(CVN_QUERY_FROM, std::move(fromClause));
  NextToken();
  TCVNExprToken* previousGroupFirst = nullptr;
  for (;;) {
    TCVNExprTokenPtr crossJoin;
    // A comma counts as a cross join. The first group has nothing before it to join with, so no
    // join is made for it.
    if (previousGroupFirst != nullptr) crossJoin = NewToken(ttJOIN, toCROSSJOIN);
    TCVNExprTokenPtr entry = ParseTableReference(options);
    TCVNExprToken* groupFirst = entry.get();
    TCVNExprToken* last = entry.get();
    from->AddArgument(std::move(entry));
    if (crossJoin) {
      crossJoin->SetTargetToken(groupFirst);
      previousGroupFirst->Argument(CVN_TABLEREF_JOINS)->AddArgument(std::move(crossJoin));
    }
    // Each explicit join hangs on the table just before it: in a JOIN b ON x JOIN c ON y, a holds
    // the join to b and b holds the join to c. The loop ends at the first word that starts no
    // join.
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
      // A plain JOIN is done after one word. Otherwise the leading word is skipped, and OUTER is
      // optional after LEFT and RIGHT; INNER OUTER JOIN fails at the JOIN check.
      if (!AcceptKeyword(u"JOIN")) {
        NextToken();  // INNER, LEFT or RIGHT
        if (op != toINNERJOIN) AcceptKeyword(u"OUTER");
        RequireKeyword(u"JOIN");
      }
      // The join is handed to the previous table before its own target is read, so a plain pointer
      // is kept for setting the target and the condition afterwards.
      TCVNExprToken* joinNode = join.get();
      last->Argument(CVN_TABLEREF_JOINS)->AddArgument(std::move(join));
      TCVNExprTokenPtr target = ParseTableReference(options);
      last = target.get();
      joinNode->SetTargetToken(last);
      from->AddArgument(std::move(target));
      // A condition is required for each explicit join. It becomes an argument of the join node,
      // whereas a cross join made from a comma has none.
      RequireKeyword(u"ON");
      joinNode->AddArgument(ParseRowValueExpr(options));
    }
    if (!AcceptSymbol(u',')) break;
    // The next cross join hangs on the first table of this group, not on the last one joined to
    // it: for a, b, c the links are a to b and b to c.
    previousGroupFirst = groupFirst;
  }
}

// The clauses after a FROM list.
void TCVNSQLParser::ParseQueryClauses(TCVNExprToken& query, TCVNParseOptions options) {
  // The clauses are tested once each in a fixed order. One written out of order is not read here
  // and is left to the caller as the next token.
  if (IsKeyword(u"WHERE")) {
    TCVNExprTokenPtr where = NewFixedToken(ttCLAUSE, toNONE, CVN_ONE_SLOT_COUNT);
    NextToken();
    TCVNExprToken* clause = where.get();
    query.SetArgument(CVN_QUERY_WHERE, std::move(where));
    clause->SetArgument(CVN_WHERE_CONDITION, ParseConditionExpr(options));
  }
  if (IsKeyword(u"GROUP")) {
    TCVNExprTokenPtr group = NewToken(ttCLAUSE, toNONE);
    NextToken();
    RequireKeyword(u"BY");
    TCVNExprToken* clause = group.get();
    query.SetArgument(CVN_QUERY_GROUPBY, std::move(group));
    do {
      clause->AddArgument(ParseGroupByColumn());
    } while (AcceptSymbol(u','));
  }
  // HAVING: the condition itself.
  if (AcceptKeyword(u"HAVING")) query.SetArgument(CVN_QUERY_HAVING, ParseAggregateExpr(options));
  // The set operator chain; its queries leave ORDER BY to this one.
  query.SetArgument(CVN_QUERY_NEXT, ParseSetOperators(options + poNoOrderBy));
  // In SELECT a FROM t UNION SELECT b FROM u ORDER BY 1 the second query runs with poNoOrderBy and
  // stops at ORDER. Control returns to the first query, which takes the clause for the whole
  // chain. This is why the set operators are parsed before this test.
  if (!options.Contains(poNoOrderBy) && IsKeyword(u"ORDER")) {
    TCVNExprTokenPtr order = NewToken(ttCLAUSE, toNONE);
    NextToken();
    RequireKeyword(u"BY");
    TCVNExprToken* clause = order.get();
    query.SetArgument(CVN_QUERY_ORDERBY, std::move(order));
    do {
      clause->AddArgument(ParseOrderByColumn());
    } while (AcceptSymbol(u','));
  }
  // After the fixed slots: the optional clauses that were written, in this order.
  if (IsKeyword(u"RANGE")) {
    // Callers that set poNoRange get an error for a written RANGE instead of having it left
    // unread.
    if (options.Contains(poNoRange)) ErrorInvalid(u"RANGE clause not allowed");
    query.AddArgument(ParseRangeClause(options + poAllowParameters));
  }
  if (IsKeyword(u"NOJOINOPTIMIZE")) {
    // The optional clauses have no fixed index. If this is the only one written it stands directly
    // after the fixed slots, but after a RANGE it stands one further, so it must be found by its
    // operator.
    query.AddArgument(NewToken(ttCLAUSE, toNOJOINOPTIMIZE));
    NextToken();
  }
  if (IsKeyword(u"JOINOPTIMIZECOSTS")) {
    query.AddArgument(NewToken(ttCLAUSE, toJOINOPTIMIZECOSTS));
    NextToken();
  }
  if (IsKeyword(u"JOININDEXTHRESHHOLD")) {
    TCVNExprTokenPtr threshold = NewFixedToken(ttCLAUSE, toJOININDEXTHRESHHOLD, CVN_ONE_SLOT_COUNT);
    NextToken();
    TCVNExprToken* clause = threshold.get();
    query.AddArgument(std::move(threshold));
    // The value is parsed as a factor without the wildcard option, as are the bounds of RANGE.
    clause->SetArgument(CVN_JOININDEXTHRESHOLD_VALUE, ParseFactor(options - poAllowAllColumns));
  }
}

void TCVNSQLParser::ParseSelectColumns(TCVNExprToken& selectColumn, TCVNParseOptions options) {
  // Puts back the aggregates and the wildcard that ParseSelectQuery removed, for this column only.
  // Ordinary parameters are exchanged for query parameters inside the select list.
  const TCVNParseOptions columnOptions =
      options + poAllowAggregates + poAllowAllColumns + poAllowQueryParameters - poAllowParameters;
  PushLiteralPos();
  TCVNExprTokenPtr expr = ParseOrExpr(columnOptions);
  // The text is taken before an alias is read, so it covers the expression alone. The pop must
  // match the push above, as nested queries in the column push and pop positions of their own.
  selectColumn.SetTokenConstant(PopLiteralText());
  const bool wildcard = IsWildcard(expr.get());
  if (wildcard) selectColumn.SetTokenConstant(u"*");
  selectColumn.SetArgument(CVN_SELECTCOLUMN_EXPR, std::move(expr));
  // After AS the name is mandatory and the stop words are not consulted. Without AS, a word from
  // the stop list ends the column, so in SELECT a FROM t the FROM is not taken as an alias of a.
  if (IsKeyword(u"AS")) {
    if (wildcard) ErrorInvalid(u"columns wildcard (*) not allowed");
    NextToken();
    if (!IsIdentifier()) ErrorExpectedItem(u"column correlation name");
    selectColumn.SetCorrelationName(GetTokenText());
    NextToken();
  } else if (IsIdentifier()) {
    for (std::u16string_view stop : kSelectAliasStops)
      if (IsKeyword(stop)) return;
    selectColumn.SetCorrelationName(GetTokenText());
    NextToken();
  }
}

TCVNExprTokenPtr TCVNSQLParser::ParseTableName(TCVNParseOptions options) {
  if (!IsIdentifier()) ErrorExpectedItem(u"table name");
  TCVNExprTokenPtr entry = NewTableRef(toNONE);
  entry->SetName(GetTokenText());
  NextToken();
  if (!IsSymbol(u'.')) return entry;
  if (!options.Contains(poAllowSchemaQualifier)) ErrorInvalid(u"schema qualifier not allowed");
  NextToken();
  if (!IsIdentifier()) ErrorExpectedItem(u"table name");
  // The old name must be moved outwards before the new one overwrites it; the three-part case
  // below depends on the same order.
  entry->SetSourceName(entry->Name());
  entry->SetName(GetTokenText());
  NextToken();
  if (IsSymbol(u'.')) {
    if (!options.Contains(poAllowDatabaseQualifier)) ErrorInvalid(u"database qualifier not allowed");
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

// Sets the alias if there is one. With required set, a missing alias is an error; otherwise the
// entry is left as it is.
void TCVNSQLParser::ParseCorrelationName(TCVNExprToken& entry, bool required) {
  if (AcceptKeyword(u"AS")) {
    if (!IsIdentifier()) ErrorExpectedItem(u"table or query correlation name");
    entry.SetCorrelationName(GetTokenText());
    NextToken();
    return;
  }
  // Clause words can pass as identifiers, so a single match in the stop list rules the alias out:
  // in Orders WHERE the word WHERE is left for the clause parser. A new clause word that may
  // follow a table has to be added to that list.
  bool alias = IsIdentifier();
  for (std::u16string_view stop : kTableAliasStops) alias = alias && !IsKeyword(stop);
  if (alias) {
    entry.SetCorrelationName(GetTokenText());
    NextToken();
  } else if (required) {
    ErrorExpectedItem(u"table or query correlation name");
  }
}

TCVNExprTokenPtr TCVNSQLParser::ParseTableReference(TCVNParseOptions options) {
  if (!IsSymbol(u'(')) {
    TCVNExprTokenPtr entry = ParseTableName(options);
    ParseCorrelationName(*entry, false);
    return entry;
  }
  TCVNExprTokenPtr entry = NewTableRef(toDERIVED);
  NextToken();
  // Parentheses in a FROM list must start a SELECT; the TABLE form is refused here although
  // ParseSelectQuery itself accepts it.
  if (!IsKeyword(u"SELECT")) ErrorExpectedItem(u"SELECT");
  if (!options.Contains(poAllowQueries)) ErrorInvalid(u"query expression not allowed");
  PushLiteralPos();
  // The closing parenthesis bounds the query, so its own ORDER BY is allowed again even inside a
  // member of a set operator chain.
  TCVNExprTokenPtr query = ParseSelectQuery(options - poAllowInto - poNoOrderBy);
  entry->SetTokenConstant(PopLiteralText());
  entry->SetArgument(CVN_TABLEREF_QUERY, std::move(query));
  entry->SetParentheses(true);
  RequireSymbol(u')');
  // A derived table has no name of its own, so the alias is required and is then copied into the
  // name. The copy has to come after this call.
  ParseCorrelationName(*entry, true);
  entry->SetName(entry->CorrelationName());
  return entry;
}

// Uses a fixed option set, not the caller's, so the options of the surrounding query do not reach
// grouping expressions. ParseIndexColumn gets no options, so no direction is allowed.
TCVNExprTokenPtr TCVNSQLParser::ParseGroupByColumn() {
  TCVNExprTokenPtr item = NewFixedToken(ttSELECTCOLUMNREF, toNONE, CVN_SELECTCOLUMNREF_SLOT_COUNT);
  item->SetArgument(CVN_SELECTCOLUMNREF_EXPR,
                    ParseOrExpr(TCVNParseOptions{poAllowQueries, poAllowTableQualifier, poNoCollationRef}));
  ParseIndexColumn(*item, TCVNParseOptions{});
  return item;
}

TCVNExprTokenPtr TCVNSQLParser::ParseOrderByColumn() {
  TCVNExprTokenPtr item = NewFixedToken(ttSELECTCOLUMNREF, toNONE, CVN_SELECTCOLUMNREF_SLOT_COUNT);
  item->SetArgument(CVN_SELECTCOLUMNREF_EXPR,
                    ParseOrExpr(TCVNParseOptions{poAllowQueries, poAllowTableQualifier, poNoCollationRef}));
  // The one difference from a GROUP BY column is that a sort direction is allowed.
  ParseIndexColumn(*item, TCVNParseOptions{poAllowDirection});
  return item;
}

// Returns null when no set operator follows, which ends the chain and leaves the next slot empty.
// In A UNION B EXCEPT C, A links to B and B links to C, because B looks for its own set operator
// while it is being parsed.
TCVNExprTokenPtr TCVNSQLParser::ParseSetOperators(TCVNParseOptions options) {
  TCVNTokenOperator op;
  if (AcceptKeyword(u"UNION"))
    op = AcceptKeyword(u"ALL") ? toUNIONALL : toUNION;
  else if (AcceptKeyword(u"EXCEPT"))
    op = AcceptKeyword(u"ALL") ? toEXCEPTALL : toEXCEPT;
  else if (AcceptKeyword(u"INTERSECT"))
    op = AcceptKeyword(u"ALL") ? toINTERSECTALL : toINTERSECT;
  else
    return nullptr;
  return ParseQueryExpr(options, op);
}

// The operator is stored in the query on its right: for A UNION ALL B it is B that carries
// toUNIONALL, while A keeps toNONE.
TCVNExprTokenPtr TCVNSQLParser::ParseQueryExpr(TCVNParseOptions options, TCVNTokenOperator setOperator) {
  const bool parenthesized = AcceptSymbol(u'(');
  // The position is pushed after an opening parenthesis and the text popped before the closing
  // one, so the stored text never includes the pair around the query.
  PushLiteralPos();
  TCVNExprTokenPtr query = ParseSelectQuery(options - poAllowInto);
  query->SetTokenConstant(PopLiteralText());
  query->SetParentheses(parenthesized);
  query->Argument(CVN_QUERY_SETOPERATOR)->SetTokenOperator(setOperator);
  if (parenthesized) RequireSymbol(u')');
  return query;
}

TCVNExprTokenPtr TCVNSQLParser::ParseRangeClause(TCVNParseOptions options) {
  TCVNExprTokenPtr range = NewFixedToken(ttCLAUSE, toRANGE, CVN_RANGE_SLOT_COUNT);
  NextToken();
  range->SetArgument(CVN_RANGE_FIRST, ParseFactor(options - poAllowAllColumns));
  // RANGE 1 TO 10 fills both slots with 1 and 10; RANGE 5 alone sets the first and leaves the last
  // unset.
  if (AcceptKeyword(u"TO")) range->SetArgument(CVN_RANGE_LAST, ParseFactor(options - poAllowAllColumns));
  return range;
}

// Creates both clauses up front, so ParseFromClause can add joins to an entry without testing the
// slot. The conditions clause stays empty during query parsing here.
TCVNExprTokenPtr TCVNSQLParser::NewTableRef(TCVNTokenOperator op) {
  TCVNExprTokenPtr entry = NewFixedToken(ttTABLEREF, op, CVN_TABLEREF_SLOT_COUNT);
  entry->SetArgument(CVN_TABLEREF_CONDITIONS, NewToken(ttCLAUSE, toNONE));
  entry->SetArgument(CVN_TABLEREF_JOINS, NewToken(ttCLAUSE, toNONE));
  return entry;
}

}  // namespace cvn
