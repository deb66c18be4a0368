// Statement dispatch and the data statements: SELECT and TABLE, INSERT,
// UPDATE and DELETE.

#include "engine/sql/parse/cvnparsestmt.h"

#include "engine/sql/core/cvncompiledexpr.h"

namespace cvn {

namespace {

constexpr std::u16string_view kStatementWords =
    u"SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, RESTORE, COMPARE, SET "
    u"BACKUPS, "
    u"MIGRATE, REPAIR, VERIFY, OPTIMIZE, IMPORT, EXPORT, DISCONNECT, REMOVE, PUBLISH, UNPUBLISH, SAVE, LOAD, "
    u"SET "
    u"UPDATES, COPY FILE, RENAME FILE, DELETE FILE";

}  // namespace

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

char16_t TCVNStatementParser::LineTerm() const { return Expr() != nullptr ? Expr()->LineTerm() : u';'; }

TCVNExprTokenPtr TCVNStatementParser::DoParseStatement(TCVNParseOptions options) {
  // The statement word is looked up by its text, whatever the kind of token.
  const THandler handler = StatementHandler(FindStatementName());
  if (handler == nullptr) ErrorExpectedItem(kStatementWords);
  TCVNExprTokenPtr root = (this->*handler)(options);
  const char16_t term = LineTerm();
  if (options.Contains(poRequireLineTerm))
    RequireSymbol(term);
  else
    AcceptSymbol(term);
  if (!AtEnd()) ErrorExpectedItem(u"end of expression");
  return root;
}

// ---- SELECT and TABLE -----------------------------------------------------------------------

TCVNExprTokenPtr TCVNStatementParser::ParseSelectStatement(TCVNParseOptions options) {
  if (!options.Contains(poAllowQueries)) ErrorInvalid(u"query expression not allowed");
  return ParseSelectQuery(options);
}

// ---- Data statements ------------------------------------------------------------------------

TCVNExprTokenPtr TCVNStatementParser::NewDataQuery() {
  TCVNExprTokenPtr query = NewToken(ttQUERY);
  query->AddArgument(NewToken(ttCLAUSE));
  query->AddArgument(NewToken(ttCLAUSE));
  return query;
}

TCVNExprTokenPtr TCVNStatementParser::ParseTargetEntry(TCVNParseOptions options, bool correlation) {
  TCVNExprTokenPtr from = NewToken(ttCLAUSE);
  TCVNExprTokenPtr entry = ParseTableName(options);
  entry->AddArgument(nullptr);
  entry->AddArgument(NewToken(ttCLAUSE));
  entry->AddArgument(NewToken(ttCLAUSE));
  if (correlation) ParseCorrelationName(*entry, false);
  from->AddArgument(std::move(entry));
  return from;
}

TCVNExprTokenPtr TCVNStatementParser::ParseWhereClause(TCVNParseOptions options) {
  if (!IsKeyword(u"WHERE")) return nullptr;
  TCVNExprTokenPtr where = NewToken(ttCLAUSE);
  NextToken();
  where->AddArgument(ParseConditionExpr(options));
  return where;
}

TCVNExprTokenPtr TCVNStatementParser::ParseInsertStatement(TCVNParseOptions options) {
  TCVNExprTokenPtr root = NewStatement(toINSERT, 0);
  NextToken();
  RequireKeyword(u"INTO");
  TCVNExprTokenPtr query = NewDataQuery();
  TCVNExprTokenPtr from = ParseTargetEntry(options, false);

  // A "(" right after the table always opens the column list.
  TCVNExprTokenPtr columns = NewToken(ttCLAUSE);
  const bool columnList = AcceptSymbol(u'(');
  if (columnList) {
    do {
      columns->AddArgument(ParseColumnRef(options + poAllowTableQualifier));
    } while (AcceptSymbol(u','));
    RequireSymbol(u')');
  }
  TCVNExprTokenPtr rows = NewToken(ttCLAUSE);
  TCVNExprTokenPtr source;
  if (AcceptKeyword(u"VALUES")) {
    // A parenthesised item is always a row, even of one value.
    do {
      rows->AddArgument(ParseFactor(options + poAllowParameters + poAllowRowValues + poForceRowValues));
    } while (AcceptSymbol(u','));
  } else if (columnList && AcceptSymbol(u'(')) {
    source = ParseSelectQuery(options - poAllowInto);
    source->SetParentheses(true);
    RequireSymbol(u')');
  } else if (IsKeyword(u"SELECT")) {
    source = ParseSelectQuery(options - poAllowInto);
  } else {
    ErrorExpectedItem(u"VALUES, SELECT");
  }
  query->AddArgument(std::move(columns));  // 2
  query->AddArgument(std::move(rows));     // 3
  query->AddArgument(std::move(source));   // 4
  query->AddArgument(nullptr);             // 5
  query->AddArgument(std::move(from));     // 6
  root->AddArgument(std::move(query));
  return root;
}

TCVNExprTokenPtr TCVNStatementParser::ParseUpdateStatement(TCVNParseOptions options) {
  TCVNExprTokenPtr root = NewStatement(toUPDATE, 0);
  NextToken();
  TCVNExprTokenPtr query = NewDataQuery();
  TCVNExprTokenPtr from = ParseTargetEntry(options, true);
  RequireKeyword(u"SET");
  TCVNExprTokenPtr targets = NewToken(ttCLAUSE);
  TCVNExprTokenPtr values = NewToken(ttCLAUSE);
  do {
    targets->AddArgument(ParseFactor(TCVNParseOptions{poAllowTableQualifier, poAllowRowValues}));
    RequireSymbol(u'=');
    values->AddArgument(ParseOrExpr(options + poAllowParameters + poAllowRowValues));
  } while (AcceptSymbol(u','));
  query->AddArgument(std::move(targets));         // 2
  query->AddArgument(std::move(values));          // 3
  query->AddArgument(nullptr);                    // 4
  query->AddArgument(nullptr);                    // 5
  query->AddArgument(std::move(from));            // 6
  query->AddArgument(ParseWhereClause(options));  // 7
  root->AddArgument(std::move(query));
  return root;
}

TCVNExprTokenPtr TCVNStatementParser::ParseDeleteStatement(TCVNParseOptions options) {
  TCVNExprTokenPtr root = NewStatement(toDELETE, 0);
  NextToken();
  if (AcceptKeyword(u"FILE")) {
    // DELETE FILE file-name FROM STORE store-name.
    root->SetTokenOperator(toDELETEFILE);
    root->AddArgument(ParseFileName());
    RequireWords({u"FROM", u"STORE"});
    root->AddArgument(ParseStoreName());
    return root;
  }
  if (!AcceptKeyword(u"FROM")) ErrorExpectedItem(u"FROM, FILE");
  TCVNExprTokenPtr query = NewDataQuery();
  query->SetNumArguments(CVN_DML_FROM);  // 2 to 5 empty
  query->AddArgument(ParseTargetEntry(options, true));
  query->AddArgument(ParseWhereClause(options));
  root->AddArgument(std::move(query));
  return root;
}

}  // namespace cvn
