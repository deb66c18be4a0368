// CREATE, ALTER, DROP and RENAME of the objects of a database's catalog:
// tables (also temporary, from a query, from another table's definition or
// from published updates), views, indexes, text indexes, triggers, functions
// and procedures.

#include <vector>

#include "engine/foundation/base/cvntype.h"
#include "engine/sql/core/cvnlexer.h"
#include "engine/sql/parse/cvnparsestmt.h"

namespace cvn {

namespace {

// This list and the two below serve only as text for ErrorExpectedItem. The dispatch itself is the
// chain of keyword tests in the methods, so a new object kind needs both a branch there and a word
// here.
constexpr std::u16string_view kCreateObjects =
    u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, TEMPORARY, VIEW, INDEX, TEXT "
    u"INDEX, "
    u"TRIGGER, FUNCTION, PROCEDURE, STORE";
constexpr std::u16string_view kAlterDropObjects =
    u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, TRIGGER, FUNCTION, "
    u"PROCEDURE, STORE";
// RENAME also takes FILE. ParseRenameObject has no branch for it, so the word falls through to
// ParseRenameConfigObject.
constexpr std::u16string_view kRenameObjects =
    u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, TRIGGER, FUNCTION, "
    u"PROCEDURE, STORE, FILE";

}  // namespace

// ---- CREATE, ALTER, DROP, RENAME ---------------------------------------------------------------

TCVNExprTokenPtr TCVNStatementParser::ParseCreateStatement(TCVNParseOptions options) {
  // The parser enters on the word CREATE and steps to the object word, which picks the branch.
  // Each branch makes the root with its object kind first, because the definition readers only
  // fill slots that NewStatement has already laid out.
  NextToken();
  TCVNExprTokenPtr root;
  // Both spellings share one path: for CREATE TABLE the AcceptKeyword below takes nothing and
  // returns false, for CREATE TEMPORARY TABLE it takes the first word. RequireKeyword then
  // consumes TABLE in either case.
  if (IsKeyword(u"TEMPORARY") || IsKeyword(u"TABLE")) {
    root = NewStatement(toCREATE, CVN_OBJECT_TABLE);
    const bool temporary = AcceptKeyword(u"TEMPORARY");
    RequireKeyword(u"TABLE");
    root->SetArgument(CVN_TABLE_NAME, ParseTargetTableName(options - poAllowSchemaQualifier));
    // The temporary mark sits on the name token, not on the root, whose TokenID already holds the
    // object kind.
    if (temporary) root->Argument(CVN_TABLE_NAME)->SetTokenID(1);
    ParseTableDefinition(*root, options);
  } else if (IsKeyword(u"VIEW")) {
    root = NewStatement(toCREATE, CVN_OBJECT_VIEW);
    NextToken();
    ParseViewDefinition(*root, options);
  } else if (IsKeyword(u"INDEX")) {
    root = NewStatement(toCREATE, CVN_OBJECT_INDEX);
    NextToken();
    // TEXT starts two kinds of object. With FILTER next, the test fails without consuming
    // anything, so TEXT FILTER reaches ParseConfigObject with TEXT still current. After any other
    // word the branch insists on INDEX.
    ParseIndexDefinition(*root, options);
  } else if (IsKeyword(u"TEXT") && !PeekKeyword(u"FILTER")) {
    root = NewStatement(toCREATE, CVN_OBJECT_TEXTINDEX);
    NextToken();
    if (!AcceptKeyword(u"INDEX")) ErrorExpectedItem(u"INDEX, FILTER");
    ParseTextIndexDefinition(*root, options);
  } else if (IsKeyword(u"TRIGGER")) {
    root = NewStatement(toCREATE, CVN_OBJECT_TRIGGER);
    NextToken();
    ParseTriggerDefinition(*root, options);
  } else if (IsKeyword(u"FUNCTION") || IsKeyword(u"PROCEDURE")) {
    const bool function = IsKeyword(u"FUNCTION");
    root = NewStatement(toCREATE, function ? CVN_OBJECT_FUNCTION : CVN_OBJECT_PROCEDURE);
    NextToken();
    ParseRoutineDefinition(*root, options, function);
  } else {
    root = ParseConfigObject(toCREATE, options);
    // ParseConfigObject returns nullptr when the word names no configuration object, and only then
    // is the whole list of objects reported.
    if (root == nullptr) ErrorExpectedItem(kCreateObjects);
  }
  return root;
}

TCVNExprTokenPtr TCVNStatementParser::ParseAlterStatement(TCVNParseOptions options) {
  // ALTER mirrors CREATE and hands views, indexes, triggers and routines to the same definition
  // readers, so a change in one of those readers changes both statements. Only tables differ:
  // their actions replace the element list, and TEMPORARY is not accepted.
  NextToken();
  TCVNExprTokenPtr root;
  if (IsKeyword(u"TABLE")) {
    root = NewStatement(toALTER, CVN_OBJECT_TABLE);
    NextToken();
    root->SetArgument(CVN_TABLE_NAME, ParseTargetTableName(options - poAllowSchemaQualifier));
    // Actions come before attributes in the text. The action reader may find none and leave an
    // empty clause, so a statement that changes only attributes still passes through both calls.
    ParseAlterTableActions(*root, options);
    ParseTableAttributes(*root, options);
  } else if (IsKeyword(u"VIEW")) {
    root = NewStatement(toALTER, CVN_OBJECT_VIEW);
    NextToken();
    ParseViewDefinition(*root, options);
  } else if (IsKeyword(u"INDEX")) {
    root = NewStatement(toALTER, CVN_OBJECT_INDEX);
    NextToken();
    ParseIndexDefinition(*root, options);
  } else if (IsKeyword(u"TEXT") && !PeekKeyword(u"FILTER")) {
    root = NewStatement(toALTER, CVN_OBJECT_TEXTINDEX);
    NextToken();
    if (!AcceptKeyword(u"INDEX")) ErrorExpectedItem(u"INDEX, FILTER");
    ParseTextIndexDefinition(*root, options);
  } else if (IsKeyword(u"TRIGGER")) {
    root = NewStatement(toALTER, CVN_OBJECT_TRIGGER);
    NextToken();
    ParseTriggerDefinition(*root, options);
  } else if (IsKeyword(u"FUNCTION") || IsKeyword(u"PROCEDURE")) {
    const bool function = IsKeyword(u"FUNCTION");
    root = NewStatement(toALTER, function ? CVN_OBJECT_FUNCTION : CVN_OBJECT_PROCEDURE);
    NextToken();
    ParseRoutineDefinition(*root, options, function);
  } else {
    root = ParseConfigObject(toALTER, options);
    if (root == nullptr) ErrorExpectedItem(kAlterDropObjects);
  }
  return root;
}

TCVNExprTokenPtr TCVNStatementParser::ParseDropStatement(TCVNParseOptions options) {
  NextToken();
  // ParseDropObject returns nullptr only when none of its branches matched, which means it has not
  // moved past the object word. The configuration reader can therefore test the same word again.
  // ParseRenameStatement relies on the same rule.
  TCVNExprTokenPtr root = ParseDropObject(options);
  if (root == nullptr) root = ParseDropConfigObject();
  if (root == nullptr) ErrorExpectedItem(kAlterDropObjects);
  return root;
}

TCVNExprTokenPtr TCVNStatementParser::ParseRenameStatement(TCVNParseOptions options) {
  NextToken();
  TCVNExprTokenPtr root = ParseRenameObject(options);
  if (root == nullptr) root = ParseRenameConfigObject();
  if (root == nullptr) ErrorExpectedItem(kRenameObjects);
  return root;
}

TCVNExprTokenPtr TCVNStatementParser::ParseDropObject(TCVNParseOptions options) {
  // The qualifier is taken out for table names only. The view, function and procedure readers take
  // a plain name and get no options at all.
  const TCVNParseOptions tableOptions = options - poAllowSchemaQualifier;
  TCVNExprTokenPtr root;
  if (IsKeyword(u"TABLE")) {
    root = NewStatement(toDROP, CVN_OBJECT_TABLE);
    NextToken();
    root->SetArgument(CVN_STMT_NAME, ParseTargetTableName(tableOptions));
  } else if (IsKeyword(u"VIEW")) {
    root = NewStatement(toDROP, CVN_OBJECT_VIEW);
    NextToken();
    root->SetArgument(CVN_STMT_NAME, ParseViewName());
  } else if (IsKeyword(u"INDEX")) {
    // DROP INDEX keeps the eight slots of the index statements.
    root = NewStatement(toDROP, CVN_OBJECT_INDEX);
    NextToken();
    // An index is named together with its table, so FROM and the table are required. For example,
    // DROP INDEX i FROM t puts i into CVN_STMT_NAME and t into CVN_INDEX_TABLE, and leaves
    // CVN_INDEX_NOBACKUPFILES empty because ParseNoBackupFiles returns nullptr.
    root->SetArgument(CVN_STMT_NAME, ParseIndexName());
    RequireKeyword(u"FROM");
    root->SetArgument(CVN_INDEX_TABLE, ParseTargetTableName(tableOptions));
    root->SetArgument(CVN_INDEX_NOBACKUPFILES, ParseNoBackupFiles());
  } else if (IsKeyword(u"TRIGGER")) {
    root = NewStatement(toDROP, CVN_OBJECT_TRIGGER);
    NextToken();
    // Name and table go into the slots that ParseTriggerDefinition uses as well, so they are found
    // at the same positions in all four trigger statements.
    root->SetArgument(CVN_TRIGGER_NAME, ParseTriggerName());
    RequireKeyword(u"FROM");
    root->SetArgument(CVN_TRIGGER_TABLE, ParseTargetTableName(tableOptions));
  } else if (IsKeyword(u"FUNCTION")) {
    root = NewStatement(toDROP, CVN_OBJECT_FUNCTION);
    NextToken();
    root->SetArgument(CVN_STMT_NAME, ParseFunctionName());
  } else if (IsKeyword(u"PROCEDURE")) {
    root = NewStatement(toDROP, CVN_OBJECT_PROCEDURE);
    NextToken();
    root->SetArgument(CVN_STMT_NAME, ParseProcedureName());
  }
  return root;
}

TCVNExprTokenPtr TCVNStatementParser::ParseRenameObject(TCVNParseOptions options) {
  const TCVNParseOptions tableOptions = options - poAllowSchemaQualifier;
  TCVNExprTokenPtr root;
  // old TO new, both read by the same reader.
  auto renamePair = [this, &root](int32_t objectKind, auto readName) {
    // The lambda assigns the root of the enclosing method through its reference capture. If no
    // branch calls it or makes a root itself, root stays null, and that tells the caller to try
    // the configuration objects.
    root = NewStatement(toRENAME, objectKind);
    NextToken();
    root->SetArgument(CVN_STMT_NAME, readName());
    RequireKeyword(u"TO");
    root->SetArgument(CVN_RENAME_NEW, readName());
  };
  if (IsKeyword(u"TABLE")) {
    renamePair(CVN_OBJECT_TABLE, [&] { return ParseTargetTableName(tableOptions); });
  } else if (IsKeyword(u"VIEW")) {
    renamePair(CVN_OBJECT_VIEW, [this] { return ParseViewName(); });
  } else if (IsKeyword(u"INDEX")) {
    root = NewStatement(toRENAME, CVN_OBJECT_INDEX);
    NextToken();
    // Indexes and triggers cannot use renamePair, since the table stands between the two names.
    // RENAME INDEX a ON t TO b fills CVN_STMT_NAME with a, CVN_INDEX_TABLE with t and
    // CVN_RENAMEINDEX_NEW with b, a slot constant of its own instead of CVN_RENAME_NEW.
    root->SetArgument(CVN_STMT_NAME, ParseIndexName());
    RequireKeyword(u"ON");
    root->SetArgument(CVN_INDEX_TABLE, ParseTargetTableName(tableOptions));
    RequireKeyword(u"TO");
    root->SetArgument(CVN_RENAMEINDEX_NEW, ParseIndexName());
  } else if (IsKeyword(u"TRIGGER")) {
    root = NewStatement(toRENAME, CVN_OBJECT_TRIGGER);
    NextToken();
    root->SetArgument(CVN_TRIGGER_NAME, ParseTriggerName());
    RequireKeyword(u"ON");
    root->SetArgument(CVN_TRIGGER_TABLE, ParseTargetTableName(tableOptions));
    RequireKeyword(u"TO");
    root->SetArgument(CVN_RENAMETRIGGER_NEW, ParseTriggerName());
  } else if (IsKeyword(u"FUNCTION")) {
    renamePair(CVN_OBJECT_FUNCTION, [this] { return ParseFunctionName(); });
  } else if (IsKeyword(u"PROCEDURE")) {
    renamePair(CVN_OBJECT_PROCEDURE, [this] { return ParseProcedureName(); });
  }
  return root;
}

// ---- Tables ---------------------------------------------------------------------------------

void TCVNStatementParser::ParseTableDefinition(TCVNExprToken& root, TCVNParseOptions options) {
  // A table is defined in one of three ways: AS a query, FROM updates, or an element list in
  // parentheses. The first two also store an empty clause in CVN_TABLE_ELEMENTS, so that slot
  // holds a clause whichever form was written, and CVN_TABLE_AS or CVN_TABLE_FROM tells the forms
  // apart.
  if (IsKeyword(u"AS")) {
    TCVNExprTokenPtr as = NewFixedToken(ttCLAUSE, toNONE, CVN_TABLEAS_SLOT_COUNT);
    NextToken();
    // A parenthesis here encloses the whole query: after the closing one the next word must be
    // WITH. The flag set on the query keeps a record that the parentheses were written.
    const bool parenthesized = AcceptSymbol(u'(');
    // The caller's options are narrowed for this query: INTO is not allowed, and ORDER BY and a
    // range are excluded.
    TCVNExprTokenPtr query = ParseSelectQuery(options - poAllowInto + poNoOrderBy + poNoRange);
    if (parenthesized) {
      query->SetParentheses(true);
      RequireSymbol(u')');
    }
    as->SetArgument(CVN_TABLEAS_QUERY, std::move(query));
    // The WITH clause is not optional. WITH DATA leaves a marker clause in CVN_TABLEAS_WITHDATA,
    // while WITH NO DATA leaves the slot empty, so an empty slot is a written choice and not a
    // missing clause.
    RequireKeyword(u"WITH");
    if (AcceptKeyword(u"NO")) {
      RequireKeyword(u"DATA");
    } else {
      as->SetArgument(CVN_TABLEAS_WITHDATA, NewToken(ttCLAUSE));
      RequireKeyword(u"DATA");
    }
    root.SetArgument(CVN_TABLE_AS, std::move(as));
    root.SetArgument(CVN_TABLE_ELEMENTS, NewToken(ttCLAUSE));
  } else if (IsKeyword(u"FROM")) {
    TCVNExprTokenPtr from = NewFixedToken(ttCLAUSE, toNONE, CVN_TABLEFROM_SLOT_COUNT);
    NextToken();
    // The filled slots tell the two sources apart. FROM UPDATES u IN STORE s fills the updates and
    // store slots. FROM PUBLISHED UPDATES fills at most the tables slot, and without TABLES it
    // leaves the whole clause empty.
    if (AcceptKeyword(u"PUBLISHED")) {
      RequireKeyword(u"UPDATES");
      if (IsKeyword(u"TABLES")) {
        TCVNExprTokenPtr tables = NewToken(ttCLAUSE);
        NextToken();
        // With both qualifier options removed, each name in the list has to be a bare table name.
        const TCVNParseOptions bare = options - poAllowSchemaQualifier - poAllowDatabaseQualifier;
        do {
          tables->AddArgument(ParseTargetTableName(bare));
        } while (AcceptSymbol(u','));
        from->SetArgument(CVN_TABLEFROM_TABLES, std::move(tables));
      }
    } else if (AcceptKeyword(u"UPDATES")) {
      from->SetArgument(CVN_TABLEFROM_UPDATES, ParseUpdatesName());
      RequireWords({u"IN", u"STORE"});
      from->SetArgument(CVN_TABLEFROM_STORE, ParseStoreName());
    } else {
      // A FROM clause without its source would leave the evaluator nothing to read.
      ErrorExpectedItem(u"PUBLISHED, UPDATES");
    }
    root.SetArgument(CVN_TABLE_FROM, std::move(from));
    root.SetArgument(CVN_TABLE_ELEMENTS, NewToken(ttCLAUSE));
  } else {
    ParseTableElements(root, options);
  }
  // Attributes may follow all three forms, so they are read once here, after the form has been
  // consumed up to its last word.
  ParseTableAttributes(root, options);
}

void TCVNStatementParser::ParseTableElements(TCVNExprToken& root, TCVNParseOptions options) {
  // Each element is wrapped in a toADD action, the same shape ParseAlterTableAction gives to ADD.
  // In CREATE TABLE t (a INTEGER, CONSTRAINT c PRIMARY KEY (a)) the list becomes two toADD
  // clauses, the first holding a column and the second a constraint. The loop reads before it
  // looks for a comma, so at least one element is required.
  TCVNExprTokenPtr elements = NewToken(ttCLAUSE);
  RequireSymbol(u'(');
  do {
    TCVNExprTokenPtr element = NewFixedToken(ttCLAUSE, toADD, CVN_ACTION_SLOT_COUNT);
    // The column reader is the fallback and starts by taking a name, so the tests for constraints
    // and LIKE have to come first.
    if (IsConstraintStart())
      element->SetArgument(CVN_ACTION_OBJECT, ParseTableConstraint(options));
    else if (IsKeyword(u"LIKE"))
      element->SetArgument(CVN_ACTION_OBJECT, ParseLikeElement(options));
    else
      element->SetArgument(CVN_ACTION_OBJECT, ParseColumnDefinition(options, false));
    elements->AddArgument(std::move(element));
  } while (AcceptSymbol(u','));
  RequireSymbol(u')');
  root.SetArgument(CVN_TABLE_ELEMENTS, std::move(elements));
}

void TCVNStatementParser::ParseAlterTableActions(TCVNExprToken& root, TCVNParseOptions options) {
  // The actions are kept in the order written, in the slot where CREATE TABLE has its elements. An
  // empty clause means that no action was given.
  TCVNExprTokenPtr actions = NewToken(ttCLAUSE);
  auto isActionWord = [this] {
    return IsKeyword(u"ADD") || IsKeyword(u"ALTER") || IsKeyword(u"RENAME") || IsKeyword(u"DROP");
  };
  // The first action may be missing (only attributes change); after a comma one is required.
  if (isActionWord()) actions->AddArgument(ParseAlterTableAction(options));
  while (AcceptSymbol(u',')) {
    if (!isActionWord()) ErrorExpectedItem(u"ADD, ALTER, RENAME, DROP");
    actions->AddArgument(ParseAlterTableAction(options));
  }
  root.SetArgument(CVN_TABLE_ELEMENTS, std::move(actions));
}

TCVNExprTokenPtr TCVNStatementParser::ParseAlterTableAction(TCVNParseOptions options) {
  // The caller must have checked that the current word is ADD, ALTER, RENAME or DROP. Any other
  // word would pass as ADD here and be skipped by the NextToken below. The operator of the action
  // says what is done, and its object slot holds the column or constraint concerned.
  TCVNTokenOperator op = toADD;
  if (IsKeyword(u"ALTER"))
    op = toALTER;
  else if (IsKeyword(u"RENAME"))
    op = toRENAME;
  else if (IsKeyword(u"DROP"))
    op = toDROP;
  TCVNExprTokenPtr action = NewFixedToken(ttCLAUSE, op, CVN_ACTION_SLOT_COUNT);
  NextToken();

  if (IsConstraintStart()) {
    // A new constraint may go without a name, so ADD leaves the optional CONSTRAINT word to
    // ParseTableConstraint. The other actions refer to an existing constraint and can do so only
    // by name, which is why the word is required below.
    if (op == toADD) {
      action->SetArgument(CVN_ACTION_OBJECT, ParseTableConstraint(options));
      return action;
    }
    RequireKeyword(u"CONSTRAINT");
    TCVNExprTokenPtr constraint = ParseConstraintName();
    if (op == toALTER) {
      // The slots must exist before ParseConstraintDefinition fills them. After AS the operator
      // becomes the kind of the constraint; with DESCRIPTION it is toSETDESC and only the
      // description slot is filled, so the operator tells a redefinition from a new description.
      // DROP needs none of this and keeps just the name.
      constraint->SetNumArguments(CVN_TABLE_CONSTRAINT_SLOT_COUNT);
      if (AcceptKeyword(u"AS")) {
        ParseConstraintDefinition(*constraint, options);
      } else if (AcceptKeyword(u"DESCRIPTION")) {
        constraint->SetTokenOperator(toSETDESC);
        constraint->SetArgument(CVN_CONSTRAINT_DESCRIPTION, ParsePlainFactor());
      } else {
        ErrorExpectedItem(u"AS, DESCRIPTION");
      }
    } else if (op == toRENAME) {
      RequireKeyword(u"TO");
      constraint->SetNumArguments(CVN_RENAMEACTION_SLOT_COUNT);
      constraint->SetArgument(CVN_RENAME_NEWNAME, ParseConstraintName());
    }
    action->SetArgument(CVN_ACTION_OBJECT, std::move(constraint));
    return action;
  }

  // COLUMN is a noise word: ADD COLUMN b and ADD b read alike. Constraints were handled above, so
  // whatever follows is taken as a column.
  AcceptKeyword(u"COLUMN");
  if (op == toADD) {
    // The flag asks for the slots of ALTER TABLE and makes the column's constraints stop at AT,
    // which would otherwise not be left for the next line. In ADD b INTEGER AT 2 the factor 2 goes
    // into CVN_COLUMNDEF_POSITION; without AT the slot stays empty.
    TCVNExprTokenPtr column = ParseColumnDefinition(options, true);
    column->SetArgument(CVN_COLUMNDEF_POSITION, ParseOptionalFactor(u"AT"));
    action->SetArgument(CVN_ACTION_OBJECT, std::move(column));
    return action;
  }
  // The remaining actions name an existing column. For DROP nothing more is read, and the object
  // is the column token alone.
  TCVNExprTokenPtr column = ParseColumnIdentifier();
  if (op == toRENAME) {
    RequireKeyword(u"TO");
    column->SetNumArguments(CVN_RENAMEACTION_SLOT_COUNT);
    column->SetArgument(CVN_RENAME_NEWNAME, ParseColumnIdentifier());
  } else if (op == toALTER) {
    if (AcceptKeyword(u"AS")) {
      // A full redefinition: the definition after AS has no name of its own.
      ParseColumnDefinitionSlots(*column, options, true);
    } else {
      // Each short form changes one property. The column gets the full set of slots so that the
      // new value stands where a complete definition would have it, and the operator says which
      // change is meant. ALTER a MOVE TO 3 gives toMOVECOLUMN with 3 in the position slot, whereas
      // DROP DEFAULT sets only its operator. Two changes to one column take two actions separated
      // by a comma.
      column->SetNumArguments(CVN_ALTER_COLUMNDEF_SLOT_COUNT);
      if (AcceptKeyword(u"MOVE")) {
        RequireKeyword(u"TO");
        column->SetTokenOperator(toMOVECOLUMN);
        column->SetArgument(CVN_COLUMNDEF_POSITION, ParsePlainFactor());
      } else if (AcceptKeyword(u"SET")) {
        // The new default follows SET directly.
        column->SetTokenOperator(toSETDEFAULT);
        column->SetArgument(CVN_COLUMNDEF_DEFAULT, ParseDefaultValue());
      } else if (AcceptKeyword(u"DROP")) {
        RequireKeyword(u"DEFAULT");
        column->SetTokenOperator(toDROPDEFAULT);
      } else if (AcceptKeyword(u"DESCRIPTION")) {
        column->SetTokenOperator(toSETDESC);
        column->SetArgument(CVN_COLUMNDEF_DESCRIPTION, ParsePlainFactor());
      } else if (AcceptKeyword(u"RESTART")) {
        RequireKeyword(u"WITH");
        column->SetTokenOperator(toRESTARTIDENTITY);
        column->SetArgument(CVN_COLUMNDEF_RESTART, ParsePlainFactor());
      } else {
        ErrorExpectedItem(u"SET, DROP, MOVE, DESCRIPTION, RESTART");
      }
    }
  }
  action->SetArgument(CVN_ACTION_OBJECT, std::move(column));
  return action;
}

// ---- Views and indexes ------------------------------------------------------------------------

void TCVNStatementParser::ParseViewDefinition(TCVNExprToken& root, TCVNParseOptions options) {
  root.SetArgument(CVN_STMT_NAME, ParseViewName());
  RequireKeyword(u"AS");
  // The recorded text starts after AS and must be taken directly after the query, before the check
  // option is read. CREATE VIEW v AS SELECT a FROM t WITH CHECK OPTION keeps only SELECT a FROM t
  // as the constant of the root.
  PushLiteralPos();
  // Parameters and database qualifiers are not allowed in a view's query, even where the
  // statement's own options permit them.
  root.SetArgument(CVN_VIEW_QUERY, ParseSelectQuery(options - poAllowParameters - poAllowDatabaseQualifier));
  root.SetTokenConstant(PopLiteralText());
  if (IsKeyword(u"WITH") || IsKeyword(u"WITHOUT")) {
    // The constant is built before NextToken because it depends on the current word. The slot has
    // three states: TRUE for WITH, FALSE for WITHOUT, and empty when the clause is absent.
    TCVNExprTokenPtr check = BooleanConstant(IsKeyword(u"WITH"));
    NextToken();
    RequireWords({u"CHECK", u"OPTION"});
    root.SetArgument(CVN_VIEW_CHECKOPTION, std::move(check));
  }
  // Each call looks only for its own word at the current position, so these clauses can be left
  // out but not reordered. VERSION before DESCRIPTION would leave DESCRIPTION unread.
  root.SetArgument(CVN_VIEW_DESCRIPTION, ParseOptionalFactor(u"DESCRIPTION"));
  root.SetArgument(CVN_VIEW_VERSION, ParseOptionalFactor(u"VERSION"));
  root.SetArgument(CVN_VIEW_ATTRIBUTES, ParseOptionalFactor(u"ATTRIBUTES"));
}

void TCVNStatementParser::ParseIndexDefinition(TCVNExprToken& root, TCVNParseOptions options) {
  root.SetArgument(CVN_STMT_NAME, ParseIndexName());
  RequireKeyword(u"ON");
  root.SetArgument(CVN_INDEX_TABLE, ParseTargetTableName(options - poAllowSchemaQualifier));
  TCVNExprTokenPtr columns = NewToken(ttCLAUSE);
  RequireSymbol(u'(');
  do {
    // The direction option is added here, whatever the caller passed, so that each column can
    // carry ASC or DESC.
    columns->AddArgument(ParseIndexColumnDefinition(options + poAllowDirection));
  } while (AcceptSymbol(u','));
  RequireSymbol(u')');
  root.SetArgument(CVN_INDEX_COLUMNS, std::move(columns));
  root.SetArgument(CVN_INDEX_DESCRIPTION, ParseOptionalFactor(u"DESCRIPTION"));
  root.SetArgument(CVN_INDEX_NOBACKUPFILES, ParseNoBackupFiles());
}

void TCVNStatementParser::ParseTextIndexDefinition(TCVNExprToken& root, TCVNParseOptions options) {
  root.SetArgument(CVN_STMT_NAME, ParseIndexName());
  RequireKeyword(u"ON");
  root.SetArgument(CVN_INDEX_TABLE, ParseTargetTableName(options - poAllowSchemaQualifier));
  TCVNExprTokenPtr columns = NewToken(ttCLAUSE);
  RequireSymbol(u'(');
  // A text index covers exactly one column: there is no loop, so a comma fails at the closing
  // parenthesis. The direction option is removed, and ASC or DESC is not read.
  columns->AddArgument(ParseIndexColumnDefinition(options - poAllowDirection));
  RequireSymbol(u')');
  root.SetArgument(CVN_INDEX_COLUMNS, std::move(columns));
  root.SetArgument(CVN_INDEX_DESCRIPTION, ParseOptionalFactor(u"DESCRIPTION"));
  // The WORD of INDEXED WORD LENGTH is consumed inside this branch, so a WORD met further down can
  // only begin WORD GENERATOR. These clauses have a fixed order too, with NO BACKUP FILES last.
  if (AcceptKeyword(u"INDEXED")) {
    RequireWords({u"WORD", u"LENGTH"});
    root.SetArgument(CVN_TEXTINDEX_WORDLENGTH, ParsePlainFactor());
  }
  if (AcceptKeyword(u"FILTER")) {
    RequireWords({u"TYPE", u"COLUMN"});
    root.SetArgument(CVN_TEXTINDEX_FILTERCOLUMN, ParseColumnIdentifier());
  }
  if (AcceptKeyword(u"WORD")) {
    RequireKeyword(u"GENERATOR");
    root.SetArgument(CVN_TEXTINDEX_WORDGENERATOR, ParseWordGeneratorName());
  }
  root.SetArgument(CVN_INDEX_NOBACKUPFILES, ParseNoBackupFiles());
}

// ---- Triggers and routines --------------------------------------------------------------------

void TCVNStatementParser::ParseTriggerDefinition(TCVNExprToken& root, TCVNParseOptions options) {
  // The trigger token carries what describes the trigger itself: the timing as its operator and
  // the event as its TokenID. BEFORE UPDATE gives toBEFORE and CVN_TRIGGER_UPDATE. The root keeps
  // the statement's operator and object kind.
  TCVNExprTokenPtr trigger = ParseTriggerName();
  if (AcceptKeyword(u"BEFORE")) {
    trigger->SetTokenOperator(toBEFORE);
  } else if (AcceptKeyword(u"AFTER")) {
    trigger->SetTokenOperator(toAFTER);
  } else if (AcceptKeyword(u"ERROR")) {
    trigger->SetTokenOperator(toERROR);
  } else if (AcceptKeyword(u"INSTEAD")) {
    RequireKeyword(u"OF");
    trigger->SetTokenOperator(toINSTEADOF);
  } else {
    ErrorExpectedItem(u"BEFORE, AFTER, ERROR, INSTEAD OF");
  }
  if (AcceptKeyword(u"INSERT")) {
    trigger->SetTokenID(CVN_TRIGGER_INSERT);
  } else if (AcceptKeyword(u"UPDATE")) {
    trigger->SetTokenID(CVN_TRIGGER_UPDATE);
  } else if (AcceptKeyword(u"DELETE")) {
    trigger->SetTokenID(CVN_TRIGGER_DELETE);
  } else if (AcceptKeyword(u"ALL")) {
    trigger->SetTokenID(CVN_TRIGGER_ALL);
  } else if (AcceptKeyword(u"LOAD")) {
    RequireKeyword(u"UPDATE");
    trigger->SetTokenID(CVN_TRIGGER_LOADUPDATE);
  } else {
    ErrorExpectedItem(u"ALL, INSERT, UPDATE, DELETE, LOAD UPDATE");
  }
  // Only an error trigger runs with an error at hand, so only its options are widened: the block
  // gains exception handling and retry, the WHEN condition exception handling alone.
  const bool errorTrigger = trigger->TokenOperator() == toERROR;
  const TCVNParseOptions blockOptions =
      errorTrigger ? options + poAllowExceptionHandling + poAllowRetry : options;
  const TCVNParseOptions whenOptions = errorTrigger ? options + poAllowExceptionHandling : options;

  // OF columns only where an update can name them, whatever the timing.
  TCVNExprTokenPtr columns;
  const int32_t event = trigger->TokenID();
  // For INSERT, DELETE and LOAD UPDATE an OF is left unread, and the RequireKeyword for ON below
  // then rejects it.
  if ((event == CVN_TRIGGER_UPDATE || event == CVN_TRIGGER_ALL) && IsKeyword(u"OF")) {
    columns = NewToken(ttCLAUSE);
    NextToken();
    do {
      columns->AddArgument(ParseColumnIdentifier());
    } while (AcceptSymbol(u','));
  }
  RequireKeyword(u"ON");
  TCVNExprTokenPtr table = ParseTargetTableName(options - poAllowSchemaQualifier);
  TCVNExprTokenPtr position = ParseOptionalFactor(u"AT");
  TCVNExprTokenPtr when = IsKeyword(u"WHEN") ? ParseTriggerCondition(whenOptions) : nullptr;

  // The routine slots of a trigger: no parameters, the two row variables, the block.
  StartTriggerRoutine(*trigger);
  // The catalog keeps the trigger's routine text and reads it back as a trigger routine.
  TCVNString text = u"TRIGGER " + QuoteIdentifier(trigger->Name()) + u"\r\n";
  // Only the block is recorded, behind a heading with the quoted name. Timing, event, table and
  // WHEN are not part of this text and are found in the tree. The routine slots were created just
  // above, and the block needs one of them.
  PushLiteralPos();
  trigger->SetArgument(CVN_ROUTINE_BLOCK, ParseRoutineBlock(blockOptions));
  text += PopLiteralText();
  root.SetTokenConstant(std::move(text));

  // The moves come last because the heading and the block still needed the trigger token. Clauses
  // that were not written are null here and leave their slots empty. DESCRIPTION is read only now,
  // since it follows the block in the text.
  root.SetArgument(CVN_TRIGGER_NAME, std::move(trigger));
  root.SetArgument(CVN_TRIGGER_COLUMNS, std::move(columns));
  root.SetArgument(CVN_TRIGGER_TABLE, std::move(table));
  root.SetArgument(CVN_TRIGGER_POSITION, std::move(position));
  root.SetArgument(CVN_TRIGGER_WHEN, std::move(when));
  root.SetArgument(CVN_TRIGGER_DESCRIPTION, ParseOptionalFactor(u"DESCRIPTION"));
}

void TCVNStatementParser::ParseRoutineDefinition(TCVNExprToken& root, TCVNParseOptions options,
                                                 bool function) {
  TCVNExprTokenPtr routine = function ? ParseFunctionName() : ParseProcedureName();
  // The routine text runs from the first token after the name to the end of
  // the body or of the EXTERNAL NAME clause.
  PushLiteralPos();
  // The statement's clauses and its terminator follow the block.
  const TCVNParseOptions blockOptions =
      (function ? options : options + poAllowCursorReturn) - poRequireLineTerm - poCheckEndRoutine;
  // The two options dropped from blockOptions would demand a terminator or the end of the text
  // after END, where DESCRIPTION, VERSION and ATTRIBUTES may still follow. Only a procedure gets
  // poAllowCursorReturn.
  ParseRoutineSignature(*routine, options, function, blockOptions);
  const TCVNString body = PopLiteralText();
  // The recorded text begins after the name, so the heading is written anew with the name quoted.
  // This must happen before routine is moved into the root, and the text is popped before the
  // clauses below so that they stay out of it.
  root.SetTokenConstant((function ? u"FUNCTION " : u"PROCEDURE ") + QuoteIdentifier(routine->Name()) + u" " +
                        body);
  root.SetArgument(CVN_STMT_NAME, std::move(routine));
  root.SetArgument(CVN_ROUTINESTMT_DESCRIPTION, ParseOptionalFactor(u"DESCRIPTION"));
  root.SetArgument(CVN_ROUTINESTMT_VERSION, ParseOptionalFactor(u"VERSION"));
  root.SetArgument(CVN_ROUTINESTMT_ATTRIBUTES, ParseOptionalFactor(u"ATTRIBUTES"));
}

void TCVNStatementParser::ParseRoutineSignature(TCVNExprToken& routine, TCVNParseOptions options,
                                                bool function, TCVNParseOptions blockOptions) {
  // The slots have to exist before they are filled in the order of the text. A procedure leaves
  // the result slot empty. Of the module and block slots just one is filled, depending on whether
  // EXTERNAL follows.
  routine.SetNumArguments(CVN_ROUTINE_SLOT_COUNT);
  routine.SetArgument(CVN_ROUTINE_PARAMS, ParseParameterList(options + poAllowOutParameters));
  if (function) {
    RequireKeyword(u"RETURNS");
    routine.SetArgument(CVN_ROUTINE_RESULT, ParseFunctionResult(options));
  }
  if (AcceptKeyword(u"EXTERNAL")) {
    RequireKeyword(u"NAME");
    routine.SetArgument(CVN_ROUTINE_MODULE, ParseModuleName());
    // A whole routine text ends here, as it does after a block's END.
    if (blockOptions.Contains(poCheckEndRoutine) && !AtEnd()) ErrorExpectedItem(u"end of expression");
  } else {
    // A function's block must contain a return, so the option is added here and callers need not
    // pass it. An external function has no block and does not reach this demand.
    routine.SetArgument(CVN_ROUTINE_BLOCK,
                        ParseMainBlock(function ? blockOptions + poRequireReturn : blockOptions));
  }
}

void TCVNStatementParser::StartTriggerRoutine(TCVNExprToken& trigger) {
  // This has to run before the block is stored, since it creates the slots of the trigger token.
  // The parameter slot gets an empty clause instead of staying null, so a trigger has the same
  // shape as a routine without parameters.
  trigger.SetNumArguments(CVN_ROUTINE_SLOT_COUNT);
  trigger.SetArgument(CVN_ROUTINE_PARAMS, NewToken(ttCLAUSE));
  TCVNExprTokenPtr rows = NewFixedToken(ttCLAUSE, toNONE, CVN_ROWVARIABLES_SLOT_COUNT);
  // The id serves both as the TokenID of the row variable and as its index in the clause, so the
  // two constants must stay distinct and below CVN_ROWVARIABLES_SLOT_COUNT.
  for (int32_t id : {CVN_ROWVARIABLE_OLDROW, CVN_ROWVARIABLE_NEWROW}) {
    TCVNExprTokenPtr row = NewToken(ttROWVARIABLE);
    row->SetTokenID(id);
    row->SetName(id == CVN_ROWVARIABLE_OLDROW ? u"OldRow" : u"NewRow");
    rows->SetArgument(id, std::move(row));
  }
  trigger.SetArgument(CVN_ROUTINE_ROWVARIABLES, std::move(rows));
}

}  // namespace cvn
