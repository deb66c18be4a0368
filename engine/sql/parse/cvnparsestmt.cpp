// Statement dispatch and the data statements: SELECT and TABLE, INSERT,
// UPDATE and DELETE.

#include "engine/sql/parse/cvnparsestmt.h"

#include "engine/sql/core/cvncompiledexpr.h"

namespace cvn {

namespace {

// Turns one SQL statement into a token tree. The leading word is mapped to an operator, the
// operator to a member routine, and that routine builds the tree; the dispatcher then deals with
// the terminator and insists that nothing follows. INSERT, UPDATE and DELETE share one shape: a
// statement root holding a query node whose slots take the target table, columns, values, source
// query and condition, and a slot the statement does not use is left empty. The word list here is
// only text for the error message; dispatch does not read it.
constexpr std::u16string_view kStatementWords =
    u"SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, RESTORE, COMPARE, SET "
    u"BACKUPS, "
    u"MIGRATE, REPAIR, VERIFY, OPTIMIZE, IMPORT, EXPORT, DISCONNECT, REMOVE, PUBLISH, UNPUBLISH, SAVE, LOAD, "
    u"SET "
    u"UPDATES, COPY FILE, RENAME FILE, DELETE FILE";

}  // namespace

// Maps an operator to its routine without touching parser state. A word missing from the lookup
// table arrives as toNONE and ends in the default branch, as does an operator without a case here,
// so a new statement needs both its table entry and its case.
TCVNStatementParser::THandler TCVNStatementParser::StatementHandler(TCVNTokenOperator op) noexcept {
  switch (op) {
    case toALTER:
      return &TCVNStatementParser::ParseAlterStatement;
    case toBACKUPDB:
      return &TCVNStatementParser::ParseBackupStatement;
    case toCOMPAREDB:
      return &TCVNStatementParser::ParseCompareStatement;
    case toCOPYFILE:
      return &TCVNStatementParser::ParseCopyStatement;
    case toCREATE:
      return &TCVNStatementParser::ParseCreateStatement;
    case toDELETE:
      return &TCVNStatementParser::ParseDeleteStatement;
    case toDISABLE:
      return &TCVNStatementParser::ParseDisableStatement;
    case toDISCONNECTSESSION:
      return &TCVNStatementParser::ParseDisconnectStatement;
    case toDROP:
      return &TCVNStatementParser::ParseDropStatement;
    case toEMPTYTABLE:
      return &TCVNStatementParser::ParseEmptyStatement;
    case toENABLE:
      return &TCVNStatementParser::ParseEnableStatement;
    case toEXPORTTABLE:
      return &TCVNStatementParser::ParseExportStatement;
    case toGRANT:
      return &TCVNStatementParser::ParseGrantStatement;
    case toIMPORTTABLE:
      return &TCVNStatementParser::ParseImportStatement;
    case toINSERT:
      return &TCVNStatementParser::ParseInsertStatement;
    case toLOADDBUPDATES:
      return &TCVNStatementParser::ParseLoadStatement;
    case toMIGRATEDB:
      return &TCVNStatementParser::ParseMigrateStatement;
    case toOPTIMIZETABLE:
      return &TCVNStatementParser::ParseOptimizeStatement;
    case toPUBLISH:
      return &TCVNStatementParser::ParsePublishStatement;
    case toREMOVESESSION:
      return &TCVNStatementParser::ParseRemoveStatement;
    case toRENAME:
      return &TCVNStatementParser::ParseRenameStatement;
    case toREPAIRTABLE:
      return &TCVNStatementParser::ParseRepairStatement;
    case toRESET:
      return &TCVNStatementParser::ParseResetStatement;
    case toRESTOREDB:
      return &TCVNStatementParser::ParseRestoreStatement;
    case toREVOKE:
      return &TCVNStatementParser::ParseRevokeStatement;
    case toSAVEDBUPDATES:
      return &TCVNStatementParser::ParseSaveStatement;
    case toSELECT:
      return &TCVNStatementParser::ParseSelectStatement;
    case toSETDYN:
      return &TCVNStatementParser::ParseSetStatement;
    case toUNPUBLISH:
      return &TCVNStatementParser::ParseUnpublishStatement;
    case toUPDATE:
      return &TCVNStatementParser::ParseUpdateStatement;
    case toVERIFYTABLE:
      return &TCVNStatementParser::ParseVerifyStatement;
    default:
      return nullptr;
  }
}

// Without a bound expression there is no setting to ask, so the semicolon serves as terminator.
char16_t TCVNStatementParser::LineTerm() const { return Expr() != nullptr ? Expr()->LineTerm() : u';'; }

TCVNExprTokenPtr TCVNStatementParser::DoParseStatement(TCVNParseOptions options) {
  // The statement word is looked up by its text, whatever the kind of token.
  const THandler handler = StatementHandler(FindStatementName());
  // Must not return, since the null handler would be called next.
  if (handler == nullptr) ErrorExpectedItem(kStatementWords);
  // The handler is entered with the lexer still on the statement word, so that its root node can
  // take that word's position; the handler skips the word itself.
  TCVNExprTokenPtr root = (this->*handler)(options);
  const char16_t term = LineTerm();
  // At most one terminator is consumed, obligatory or optional by the option. A second one is left
  // over and fails the end check below.
  if (options.Contains(poRequireLineTerm))
    RequireSymbol(term);
  else
    AcceptSymbol(term);
  if (!AtEnd()) ErrorExpectedItem(u"end of expression");
  return root;
}

// ---- SELECT and TABLE -----------------------------------------------------------------------

TCVNExprTokenPtr TCVNStatementParser::ParseSelectStatement(TCVNParseOptions options) {
  // The option is tested only on this route. The source query of an INSERT goes straight to
  // ParseSelectQuery and does not need it.
  if (!options.Contains(poAllowQueries)) ErrorInvalid(u"query expression not allowed");
  return ParseSelectQuery(options);
}

// ---- Data statements ------------------------------------------------------------------------

TCVNExprTokenPtr TCVNStatementParser::NewDataQuery() {
  TCVNExprTokenPtr query = NewFixedToken(ttQUERY, toNONE, CVN_DML_QUERY_SLOT_COUNT);
  // These two clauses are present but have no children. The other slots stay null until the caller
  // sets them: INSERT sets no condition, UPDATE no source query, and DELETE only the table and the
  // condition.
  query->SetArgument(CVN_QUERY_PARAMS, NewToken(ttCLAUSE));
  query->SetArgument(CVN_QUERY_SETOPERATOR, NewToken(ttCLAUSE));
  return query;
}

TCVNExprTokenPtr TCVNStatementParser::ParseTargetEntry(TCVNParseOptions options, bool correlation) {
  // The table is wrapped in a clause node, so the target has the form of a FROM list with exactly
  // one entry.
  TCVNExprTokenPtr from = NewToken(ttCLAUSE);
  TCVNExprTokenPtr entry = ParseTableName(options);
  // False makes the correlation name optional. INSERT skips this step altogether, so a name after
  // its table is not read as one.
  if (correlation) ParseCorrelationName(*entry, false);
  from->AddArgument(std::move(entry));
  return from;
}

TCVNExprTokenPtr TCVNStatementParser::ParseWhereClause(TCVNParseOptions options) {
  // A null result goes into the slot as it is, so an empty slot means that no WHERE was written.
  if (!IsKeyword(u"WHERE")) return nullptr;
  TCVNExprTokenPtr where = NewFixedToken(ttCLAUSE, toNONE, CVN_ONE_SLOT_COUNT);
  NextToken();
  where->SetArgument(CVN_WHERE_CONDITION, ParseConditionExpr(options));
  return where;
}

TCVNExprTokenPtr TCVNStatementParser::ParseInsertStatement(TCVNParseOptions options) {
  TCVNExprTokenPtr root = NewStatement(toINSERT, 0);
  NextToken();
  RequireKeyword(u"INTO");
  TCVNExprTokenPtr query = NewDataQuery();
  query->SetArgument(CVN_DML_FROM, ParseTargetEntry(options, false));

  // A "(" right after the table always opens the column list.
  TCVNExprTokenPtr columns = NewToken(ttCLAUSE);
  // In INSERT INTO t (a) (SELECT b FROM u) the first parenthesis is taken here and the second
  // further down as the start of the source query. A query in parentheses therefore needs a column
  // list before it.
  const bool columnList = AcceptSymbol(u'(');
  if (columnList) {
    do {
      columns->AddArgument(ParseColumnRef(options + poAllowTableQualifier));
    } while (AcceptSymbol(u','));
    RequireSymbol(u')');
  }
  TCVNExprTokenPtr rows = NewToken(ttCLAUSE);
  // Stays null for the VALUES form, while the query forms leave the rows clause without children;
  // that is how the two are told apart in the tree.
  TCVNExprTokenPtr source;
  if (AcceptKeyword(u"VALUES")) {
    // A parenthesised item is always a row, even of one value.
    do {
      // The loop reads the commas between rows, ParseFactor those inside one: VALUES (1, 2), (3,
      // 4) adds two children to the clause.
      rows->AddArgument(ParseFactor(options + poAllowParameters + poAllowRowValues + poForceRowValues));
    } while (AcceptSymbol(u','));
  } else if (columnList && AcceptSymbol(u'(')) {
    // Taking poAllowInto away keeps an INTO clause from being allowed in the source query, even
    // when the caller's options permit one.
    source = ParseSelectQuery(options - poAllowInto);
    // The parentheses make no node of their own, so the flag on the query is what records them.
    source->SetParentheses(true);
    RequireSymbol(u')');
  } else if (IsKeyword(u"SELECT")) {
    source = ParseSelectQuery(options - poAllowInto);
  } else {
    ErrorExpectedItem(u"VALUES, SELECT");
  }
  query->SetArgument(CVN_DML_COLUMNS, std::move(columns));
  query->SetArgument(CVN_DML_VALUES, std::move(rows));
  query->SetArgument(CVN_DML_SOURCE_QUERY, std::move(source));
  root->SetArgument(CVN_DML_QUERY, std::move(query));
  return root;
}

TCVNExprTokenPtr TCVNStatementParser::ParseUpdateStatement(TCVNParseOptions options) {
  TCVNExprTokenPtr root = NewStatement(toUPDATE, 0);
  NextToken();
  TCVNExprTokenPtr query = NewDataQuery();
  query->SetArgument(CVN_DML_FROM, ParseTargetEntry(options, true));
  RequireKeyword(u"SET");
  TCVNExprTokenPtr targets = NewToken(ttCLAUSE);
  TCVNExprTokenPtr values = NewToken(ttCLAUSE);
  do {
    // ParseFactor stops before the equals sign; a full expression would read a = 1 as a comparison
    // and swallow it. The options are built afresh, so nothing else the caller allows applies to a
    // target.
    targets->AddArgument(ParseFactor(TCVNParseOptions{poAllowTableQualifier, poAllowRowValues}));
    RequireSymbol(u'=');
    // Targets and values grow in step and are paired by position: SET a = 1, b = 2 gives the lists
    // a, b and 1, 2. A row such as (a, b) = (1, 2) is a single pair, and the number of items on
    // its two sides is not compared here.
    values->AddArgument(ParseOrExpr(options + poAllowParameters + poAllowRowValues));
  } while (AcceptSymbol(u','));
  query->SetArgument(CVN_DML_COLUMNS, std::move(targets));
  query->SetArgument(CVN_DML_VALUES, std::move(values));
  query->SetArgument(CVN_DML_WHERE, ParseWhereClause(options));
  root->SetArgument(CVN_DML_QUERY, std::move(query));
  return root;
}

TCVNExprTokenPtr TCVNStatementParser::ParseDeleteStatement(TCVNParseOptions options) {
  TCVNExprTokenPtr root = NewStatement(toDELETE, 0);
  NextToken();
  if (AcceptKeyword(u"FILE")) {
    // DELETE FILE file-name FROM STORE store-name.
    root->SetTokenOperator(toDELETEFILE);
    // The root was created as a plain DELETE before the next word was known, so it is changed in
    // place and given its slots before they are filled.
    root->SetNumArguments(CVN_DELETEFILE_SLOT_COUNT);
    root->SetArgument(CVN_FILESTMT_FILE, ParseFileName());
    RequireWords({u"FROM", u"STORE"});
    root->SetArgument(CVN_FILESTMT_STORE, ParseStoreName());
    return root;
  }
  // FILE has already been tried at this point, so the message names both words.
  if (!AcceptKeyword(u"FROM")) ErrorExpectedItem(u"FROM, FILE");
  TCVNExprTokenPtr query = NewDataQuery();
  query->SetArgument(CVN_DML_FROM, ParseTargetEntry(options, true));
  query->SetArgument(CVN_DML_WHERE, ParseWhereClause(options));
  root->SetArgument(CVN_DML_QUERY, std::move(query));
  return root;
}

}  // namespace cvn
