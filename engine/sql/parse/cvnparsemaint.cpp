// Maintenance and transfer statements: EMPTY, REPAIR, VERIFY and OPTIMIZE of
// a table; IMPORT and EXPORT; BACKUP, RESTORE, COMPARE and MIGRATE of a
// database; PUBLISH and UNPUBLISH; SAVE and LOAD UPDATES; COPY FILE. RENAME
// FILE is read by the RENAME handler and DELETE FILE by the DELETE handler.

#include "engine/sql/parse/cvnparsestmt.h"

namespace cvn {

// ---- Table maintenance ------------------------------------------------------------------------

TCVNExprTokenPtr TCVNStatementParser::BeginTableMaintenance(TCVNTokenOperator op, int32_t slotCount,
                                                            TCVNParseOptions options) {
  // Reads the part that EMPTY, REPAIR, VERIFY and OPTIMIZE share, up to the table name. The caller
  // supplies the number of slots of its own layout, and each of these layouts must keep
  // CVN_MAINT_TABLE free for the table. The root is made before NextToken, while the statement's
  // verb is the current token.
  TCVNExprTokenPtr root = NewStatement(op, 0, slotCount);
  NextToken();
  RequireKeyword(u"TABLE");
  // The schema qualifier option is withdrawn whatever the caller allows, so the table is named
  // without that prefix.
  root->SetArgument(CVN_MAINT_TABLE, ParseTargetTableName(options - poAllowSchemaQualifier));
  return root;
}

// Adds only the optional IGNORE CONSTRAINTS to the shared head.
TCVNExprTokenPtr TCVNStatementParser::ParseEmptyStatement(TCVNParseOptions options) {
  TCVNExprTokenPtr root = BeginTableMaintenance(toEMPTYTABLE, CVN_EMPTY_SLOT_COUNT, options);
  root->SetArgument(CVN_EMPTY_IGNORECONSTRAINTS, ParseOptionalMarker({u"IGNORE", u"CONSTRAINTS"}));
  return root;
}

// The two markers go to separate slots and may both be given, but only in this order: STRUCTURE
// ONLY has to come before STATISTICS.
TCVNExprTokenPtr TCVNStatementParser::ParseRepairStatement(TCVNParseOptions options) {
  TCVNExprTokenPtr root = BeginTableMaintenance(toREPAIRTABLE, CVN_REPAIR_SLOT_COUNT, options);
  root->SetArgument(CVN_REPAIR_STRUCTUREONLY, ParseOptionalMarker({u"STRUCTURE", u"ONLY"}));
  root->SetArgument(CVN_REPAIR_STATISTICS, ParseOptionalMarker({u"STATISTICS"}));
  return root;
}

// Takes the same STRUCTURE ONLY marker as REPAIR, in a slot of its own layout, and has no
// STATISTICS part.
TCVNExprTokenPtr TCVNStatementParser::ParseVerifyStatement(TCVNParseOptions options) {
  TCVNExprTokenPtr root = BeginTableMaintenance(toVERIFYTABLE, CVN_VERIFY_SLOT_COUNT, options);
  root->SetArgument(CVN_VERIFY_STRUCTUREONLY, ParseOptionalMarker({u"STRUCTURE", u"ONLY"}));
  return root;
}

// Both clauses are optional and independent, but USING is looked for before NO BACKUP FILES. A
// clause that is not written leaves its slot unset.
TCVNExprTokenPtr TCVNStatementParser::ParseOptimizeStatement(TCVNParseOptions options) {
  TCVNExprTokenPtr root = BeginTableMaintenance(toOPTIMIZETABLE, CVN_OPTIMIZE_SLOT_COUNT, options);
  if (AcceptKeyword(u"USING")) root->SetArgument(CVN_OPTIMIZE_INDEX, ParseIndexName());
  // NO is tested without being consumed, so the constant is created at that word; BACKUP FILES
  // must then follow.
  if (IsKeyword(u"NO")) {
    root->SetArgument(CVN_OPTIMIZE_NOBACKUPFILES, BooleanConstant(true));
    NextToken();
    RequireWords({u"BACKUP", u"FILES"});
  }
  return root;
}

// ---- IMPORT and EXPORT ----------------------------------------------------------------------------

TCVNExprTokenPtr TCVNStatementParser::ParseImportStatement(TCVNParseOptions options) {
  // IMPORT and EXPORT share one routine so that their slots and the order of their clauses cannot
  // drift apart.
  return ParseTransferStatement(options, true);
}

TCVNExprTokenPtr TCVNStatementParser::ParseExportStatement(TCVNParseOptions options) {
  return ParseTransferStatement(options, false);
}

// The flag selects the operator, the word before the file name (FROM or TO) and the wording of the
// headers clause; the rest is the same for both. The optional clauses are tested once each, in
// sequence, so they are accepted only in the order coded here.
TCVNExprTokenPtr TCVNStatementParser::ParseTransferStatement(TCVNParseOptions options, bool import) {
  // The root starts out as DELIMITED, which is therefore the format when no FORMAT clause is
  // written.
  TCVNExprTokenPtr root =
      NewStatement(import ? toIMPORTTABLE : toEXPORTTABLE, CVN_TRANSFER_DELIMITED, CVN_TRANSFER_SLOT_COUNT);
  NextToken();
  RequireKeyword(u"TABLE");
  root->SetArgument(CVN_TRANSFER_TABLE, ParseTargetTableName(options));
  RequireKeyword(import ? u"FROM" : u"TO");
  root->SetArgument(CVN_TRANSFER_FILE, ParseFileName());
  RequireWords({u"IN", u"STORE"});
  root->SetArgument(CVN_TRANSFER_STORE, ParseStoreName());
  // Without a parenthesis the column slot stays unset, which differs from an empty list: once the
  // parenthesis is open, at least one column is required. A list (a, b) becomes a clause with two
  // arguments in the order written.
  if (IsSymbol(u'(')) {
    TCVNExprTokenPtr columns = NewToken(ttCLAUSE);
    NextToken();
    do {
      columns->AddArgument(ParseColumnIdentifier());
    } while (AcceptSymbol(u','));
    RequireSymbol(u')');
    root->SetArgument(CVN_TRANSFER_COLUMNS, std::move(columns));
  }
  // The format is kept in the root's token ID, not in a slot. It has to be read before the
  // delimiter, because the DELIMITER clause depends on it.
  if (AcceptKeyword(u"FORMAT")) {
    if (AcceptKeyword(u"DELIMITED"))
      root->SetTokenID(CVN_TRANSFER_DELIMITED);
    else if (AcceptKeyword(u"XML"))
      root->SetTokenID(CVN_TRANSFER_XML);
    else
      ErrorExpectedItem(u"DELIMITED, XML");
  }
  // The encoding clause is stored even when ENCODING is not written, with AUTO as its value, so a
  // reader of the tree finds this slot filled in either case.
  TCVNExprTokenPtr encoding = NewToken(ttCLAUSE);
  encoding->SetTokenID(CVN_ENCODING_AUTO);
  if (AcceptKeyword(u"ENCODING")) {
    if (AcceptKeyword(u"AUTO"))
      encoding->SetTokenID(CVN_ENCODING_AUTO);
    else if (AcceptKeyword(u"ANSI"))
      encoding->SetTokenID(CVN_ENCODING_ANSI);
    else if (AcceptKeyword(u"UNICODE"))
      encoding->SetTokenID(CVN_ENCODING_UNICODE);
    else
      ErrorExpectedItem(u"AUTO, ANSI, UNICODE");
  }
  root->SetArgument(CVN_TRANSFER_ENCODING, std::move(encoding));
  // An XML file has no delimiter.
  if (root->TokenID() == CVN_TRANSFER_DELIMITED && AcceptKeyword(u"DELIMITER")) {
    RequireKeyword(u"CHAR");
    root->SetArgument(CVN_TRANSFER_DELIMITER, ParsePlainFactor());
  }
  // Read for both formats, unlike the delimiter.
  if (AcceptKeyword(u"QUOTE")) {
    RequireKeyword(u"CHAR");
    root->SetArgument(CVN_TRANSFER_QUOTE, ParsePlainFactor());
  }
  // The four format slots, read as for CAST.
  ParseFormatClause(*root, CVN_TRANSFER_FORMAT);
  // Both wordings fill the same slot: an import says USE HEADERS, an export INCLUDE HEADERS.
  root->SetArgument(CVN_TRANSFER_HEADERS, import ? ParseOptionalMarker({u"USE", u"HEADERS"})
                                                 : ParseOptionalMarker({u"INCLUDE", u"HEADERS"}));
  // The row limit is parsed with an empty option set, so nothing that the caller permits carries
  // over into it.
  if (AcceptKeyword(u"MAX")) {
    RequireKeyword(u"ROWS");
    root->SetArgument(CVN_TRANSFER_MAXROWS, ParseNegation(TCVNParseOptions{}));
  }
  return root;
}

// ---- Databases ------------------------------------------------------------------------------------

TCVNExprTokenPtr TCVNStatementParser::ParseDatabaseTables(const TCVNExprToken& database) {
  // Returns null when there is no TABLES clause, and the callers store that null as it is. BACKUP
  // and RESTORE later test the slot for it when they meet ONLY.
  if (!IsKeyword(u"TABLES")) return nullptr;
  TCVNExprTokenPtr tables = NewToken(ttCLAUSE);
  NextToken();
  do {
    // Each table is read with the name of the statement's database, so the callers must have
    // filled CVN_DBSTMT_DATABASE before they call this. TABLES a, b gives a clause with two
    // arguments.
    tables->AddArgument(ParseTargetTableName(TCVNParseOptions{}, database.Name()));
  } while (AcceptSymbol(u','));
  return tables;
}

// The name, the store and the optional clauses are read in a fixed order, and TABLES has to come
// before INCLUDE CATALOG because the check on ONLY looks back at the tables slot.
TCVNExprTokenPtr TCVNStatementParser::ParseBackupStatement(TCVNParseOptions) {
  TCVNExprTokenPtr root = NewStatement(toBACKUPDB, 0, CVN_BACKUP_SLOT_COUNT);
  NextToken();
  RequireKeyword(u"DATABASE");
  root->SetArgument(CVN_DBSTMT_DATABASE, ParseDatabaseName());
  RequireKeyword(u"AS");
  root->SetArgument(CVN_BACKUP_NAME, ParseBackupName());
  RequireWords({u"TO", u"STORE"});
  root->SetArgument(CVN_BACKUP_STORE, ParseStoreName());
  root->SetArgument(CVN_BACKUP_TABLES, ParseDatabaseTables(*root->Argument(CVN_DBSTMT_DATABASE)));
  root->SetArgument(CVN_BACKUP_DESCRIPTION, ParseOptionalFactor(u"DESCRIPTION"));
  root->SetArgument(CVN_BACKUP_COMPRESSION, ParseOptionalFactor(u"COMPRESSION"));
  // Here and in the clauses below, the mark is made while the first word is still the current
  // token; the remaining words are then required, so INCLUDE without CATALOG is an error.
  if (IsKeyword(u"INCLUDE")) {
    root->SetArgument(CVN_BACKUP_INCLUDECATALOG, UntypedTrue());
    NextToken();
    RequireKeyword(u"CATALOG");
    // ONLY is recognised just after INCLUDE CATALOG, so CVN_BACKUP_CATALOGONLY is never set
    // without CVN_BACKUP_INCLUDECATALOG.
    if (IsKeyword(u"ONLY")) {
      // A catalog-only backup has no tables to list.
      if (root->Argument(CVN_BACKUP_TABLES) != nullptr)
        ErrorInvalid(u"the ONLY clause can only be specified when the TABLES clause is not specified");
      root->SetArgument(CVN_BACKUP_CATALOGONLY, UntypedTrue());
      NextToken();
    }
  }
  // Not nested under INCLUDE, so it can be given with or without the catalog, but only after it.
  if (IsKeyword(u"EXCLUDE")) {
    root->SetArgument(CVN_BACKUP_EXCLUDEPUBLISHED, UntypedTrue());
    NextToken();
    RequireWords({u"PUBLISHED", u"UPDATES"});
  }
  return root;
}

// Mirrors BACKUP with FROM and IN STORE in place of AS and TO STORE, and it has no description,
// compression or EXCLUDE clause.
TCVNExprTokenPtr TCVNStatementParser::ParseRestoreStatement(TCVNParseOptions) {
  TCVNExprTokenPtr root = NewStatement(toRESTOREDB, 0, CVN_RESTORE_SLOT_COUNT);
  NextToken();
  RequireKeyword(u"DATABASE");
  root->SetArgument(CVN_DBSTMT_DATABASE, ParseDatabaseName());
  RequireKeyword(u"FROM");
  root->SetArgument(CVN_RESTORE_NAME, ParseBackupName());
  RequireWords({u"IN", u"STORE"});
  root->SetArgument(CVN_RESTORE_STORE, ParseStoreName());
  root->SetArgument(CVN_RESTORE_TABLES, ParseDatabaseTables(*root->Argument(CVN_DBSTMT_DATABASE)));
  // ONLY and RESET PUBLISHED TABLES belong to INCLUDE CATALOG.
  if (IsKeyword(u"INCLUDE")) {
    root->SetArgument(CVN_RESTORE_INCLUDECATALOG, UntypedTrue());
    NextToken();
    RequireKeyword(u"CATALOG");
    if (IsKeyword(u"ONLY")) {
      // The tables were read above, so the slot already shows whether the TABLES clause was given.
      if (root->Argument(CVN_RESTORE_TABLES) != nullptr)
        ErrorInvalid(u"the ONLY clause can only be specified when the TABLES clause is not specified");
      root->SetArgument(CVN_RESTORE_CATALOGONLY, UntypedTrue());
      NextToken();
    }
    // Tested after ONLY and independently of it: INCLUDE CATALOG RESET PUBLISHED TABLES is valid,
    // and so is the same with ONLY before RESET.
    if (IsKeyword(u"RESET")) {
      root->SetArgument(CVN_RESTORE_RESETPUBLISHED, UntypedTrue());
      NextToken();
      RequireWords({u"PUBLISHED", u"TABLES"});
    }
  }
  return root;
}

// The first database goes to the slot shared by the database statements, the one after TO to a
// slot of its own. There is no TABLES clause here.
TCVNExprTokenPtr TCVNStatementParser::ParseCompareStatement(TCVNParseOptions) {
  TCVNExprTokenPtr root = NewStatement(toCOMPAREDB, 0, CVN_COMPARE_SLOT_COUNT);
  NextToken();
  RequireKeyword(u"DATABASE");
  root->SetArgument(CVN_DBSTMT_DATABASE, ParseDatabaseName());
  RequireKeyword(u"TO");
  root->SetArgument(CVN_COMPARE_TARGET, ParseDatabaseName());
  // The words are STATEMENT TERM CHAR followed by a plain factor; without them the slot stays
  // unset and no default character is put in.
  if (AcceptKeyword(u"STATEMENT")) {
    RequireWords({u"TERM", u"CHAR"});
    root->SetArgument(CVN_COMPARE_TERMCHAR, ParsePlainFactor());
  }
  return root;
}

// Unlike the other database statements, this one names no database of its own: after DATABASE FROM
// comes the migrator.
TCVNExprTokenPtr TCVNStatementParser::ParseMigrateStatement(TCVNParseOptions options) {
  TCVNExprTokenPtr root = NewStatement(toMIGRATEDB, 0, CVN_MIGRATE_SLOT_COUNT);
  NextToken();
  RequireWords({u"DATABASE", u"FROM"});
  root->SetArgument(CVN_MIGRATE_MIGRATOR, ParseMigratorName());
  // The parameter clause is always there, empty without USING.
  TCVNExprTokenPtr parameters = NewToken(ttCLAUSE);
  if (AcceptKeyword(u"USING")) {
    do {
      // One clause per assignment, with the parameter name on the left and its value on the right.
      // USING a = 1, b = 2 gives two such clauses in the parameter list.
      TCVNExprTokenPtr assignment = NewToken(ttCLAUSE);
      assignment->SetLeftToken(ParseParameterName());
      RequireSymbol(u'=');
      assignment->SetRightToken(ParsePlainFactor());
      parameters->AddArgument(std::move(assignment));
    } while (AcceptSymbol(u','));
  }
  root->SetArgument(CVN_MIGRATE_PARAMS, std::move(parameters));
  // WITH DATA sets a marker. WITH NO DATA stores nothing, so in the tree it equals leaving the
  // clause out.
  if (AcceptKeyword(u"WITH")) {
    if (AcceptKeyword(u"NO")) {
      RequireKeyword(u"DATA");
    } else {
      root->SetArgument(CVN_MIGRATE_WITHDATA, NewMarker());
      RequireKeyword(u"DATA");
    }
  }
  // As in table maintenance, the start table is read without the schema qualifier option.
  if (AcceptKeyword(u"START")) {
    RequireWords({u"AT", u"TABLE"});
    root->SetArgument(CVN_MIGRATE_STARTTABLE, ParseTargetTableName(options - poAllowSchemaQualifier));
  }
  return root;
}

// TABLES and BY are both optional, in that order; without BY its slot stays unset and no default
// is chosen here.
TCVNExprTokenPtr TCVNStatementParser::ParsePublishStatement(TCVNParseOptions) {
  TCVNExprTokenPtr root = NewStatement(toPUBLISH, 0, CVN_PUBLISH_SLOT_COUNT);
  NextToken();
  RequireKeyword(u"DATABASE");
  root->SetArgument(CVN_DBSTMT_DATABASE, ParseDatabaseName());
  root->SetArgument(CVN_PUBLISH_TABLES, ParseDatabaseTables(*root->Argument(CVN_DBSTMT_DATABASE)));
  if (IsKeyword(u"BY")) {
    // The clause carries the choice between COLUMN and ROW in its token ID and has no arguments.
    TCVNExprTokenPtr by = NewToken(ttCLAUSE);
    NextToken();
    if (AcceptKeyword(u"COLUMN"))
      by->SetTokenID(CVN_PUBLISH_BYCOLUMN);
    else if (AcceptKeyword(u"ROW"))
      by->SetTokenID(CVN_PUBLISH_BYROW);
    else
      ErrorExpectedItem(u"COLUMN, ROW");
    root->SetArgument(CVN_PUBLISH_BY, std::move(by));
  }
  return root;
}

// Shares the slot name CVN_PUBLISH_TABLES with PUBLISH, so the index of the tables must stay the
// same in both layouts and below CVN_UNPUBLISH_SLOT_COUNT.
TCVNExprTokenPtr TCVNStatementParser::ParseUnpublishStatement(TCVNParseOptions) {
  TCVNExprTokenPtr root = NewStatement(toUNPUBLISH, 0, CVN_UNPUBLISH_SLOT_COUNT);
  NextToken();
  RequireKeyword(u"DATABASE");
  root->SetArgument(CVN_DBSTMT_DATABASE, ParseDatabaseName());
  root->SetArgument(CVN_PUBLISH_TABLES, ParseDatabaseTables(*root->Argument(CVN_DBSTMT_DATABASE)));
  return root;
}

// Follows the order of BACKUP: database, name, store, tables, description, compression. The
// optional IF NOT EMPTY comes last.
TCVNExprTokenPtr TCVNStatementParser::ParseSaveStatement(TCVNParseOptions) {
  TCVNExprTokenPtr root = NewStatement(toSAVEDBUPDATES, 0, CVN_SAVEUPDATES_SLOT_COUNT);
  NextToken();
  RequireWords({u"UPDATES", u"FOR", u"DATABASE"});
  root->SetArgument(CVN_DBSTMT_DATABASE, ParseDatabaseName());
  RequireKeyword(u"AS");
  root->SetArgument(CVN_SAVEUPDATES_NAME, ParseUpdatesName());
  RequireWords({u"TO", u"STORE"});
  root->SetArgument(CVN_SAVEUPDATES_STORE, ParseStoreName());
  root->SetArgument(CVN_SAVEUPDATES_TABLES, ParseDatabaseTables(*root->Argument(CVN_DBSTMT_DATABASE)));
  root->SetArgument(CVN_SAVEUPDATES_DESCRIPTION, ParseOptionalFactor(u"DESCRIPTION"));
  root->SetArgument(CVN_SAVEUPDATES_COMPRESSION, ParseOptionalFactor(u"COMPRESSION"));
  root->SetArgument(CVN_SAVEUPDATES_IFNOTEMPTY, ParseOptionalMarker({u"IF", u"NOT", u"EMPTY"}));
  return root;
}

// The counterpart of SAVE UPDATES, with FROM and IN STORE. Its options are read in the order
// MERGE, IGNORE or INSERT, DISABLE.
TCVNExprTokenPtr TCVNStatementParser::ParseLoadStatement(TCVNParseOptions) {
  TCVNExprTokenPtr root = NewStatement(toLOADDBUPDATES, 0, CVN_LOADUPDATES_SLOT_COUNT);
  NextToken();
  RequireWords({u"UPDATES", u"FOR", u"DATABASE"});
  root->SetArgument(CVN_DBSTMT_DATABASE, ParseDatabaseName());
  RequireKeyword(u"FROM");
  root->SetArgument(CVN_LOADUPDATES_NAME, ParseUpdatesName());
  RequireWords({u"IN", u"STORE"});
  root->SetArgument(CVN_LOADUPDATES_STORE, ParseStoreName());
  root->SetArgument(CVN_LOADUPDATES_TABLES, ParseDatabaseTables(*root->Argument(CVN_DBSTMT_DATABASE)));
  root->SetArgument(CVN_LOADUPDATES_MERGEDUPLICATES,
                    ParseOptionalMarker({u"MERGE", u"DUPLICATE", u"INSERTS"}));
  // Missing updates are either ignored or inserted.
  if (IsKeyword(u"IGNORE"))
    root->SetArgument(CVN_LOADUPDATES_IGNOREMISSING,
                      ParseOptionalMarker({u"IGNORE", u"MISSING", u"UPDATES"}));
  else
    root->SetArgument(CVN_LOADUPDATES_INSERTMISSING,
                      ParseOptionalMarker({u"INSERT", u"MISSING", u"UPDATES"}));
  // Looked for after the choice on missing updates, so DISABLE TRIGGERS has to be the last clause
  // of the statement.
  root->SetArgument(CVN_LOADUPDATES_DISABLETRIGGERS, ParseOptionalMarker({u"DISABLE", u"TRIGGERS"}));
  return root;
}

// ---- Store files ----------------------------------------------------------------------------------

TCVNExprTokenPtr TCVNStatementParser::ParseCopyStatement(TCVNParseOptions) {
  // Two file names, each with its store: the source store is required, while the target store is
  // optional and leaves CVN_COPYFILE_TARGETSTORE unset when it is not given.
  TCVNExprTokenPtr root = NewStatement(toCOPYFILE, 0, CVN_COPYFILE_SLOT_COUNT);
  NextToken();
  RequireKeyword(u"FILE");
  root->SetArgument(CVN_FILESTMT_FILE, ParseFileName());
  RequireWords({u"IN", u"STORE"});
  root->SetArgument(CVN_FILESTMT_STORE, ParseStoreName());
  RequireKeyword(u"TO");
  root->SetArgument(CVN_COPYFILE_TARGET, ParseFileName());
  // Without a store of its own the copy stays in the source store.
  if (AcceptKeyword(u"IN")) {
    RequireKeyword(u"STORE");
    root->SetArgument(CVN_COPYFILE_TARGETSTORE, ParseStoreName());
  }
  return root;
}

}  // namespace cvn
