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

constexpr std::u16string_view kCreateObjects =
    u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, TEMPORARY, VIEW, INDEX, TEXT "
    u"INDEX, "
    u"TRIGGER, FUNCTION, PROCEDURE, STORE";
constexpr std::u16string_view kAlterDropObjects =
    u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, TRIGGER, FUNCTION, "
    u"PROCEDURE, STORE";
constexpr std::u16string_view kRenameObjects =
    u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, TRIGGER, FUNCTION, "
    u"PROCEDURE, STORE, FILE";

void AddEmptySlots(TCVNExprToken& token, int32_t count) {
  for (int32_t i = 0; i < count; ++i) token.AddArgument(nullptr);
}

}  // namespace

// ---- CREATE, ALTER, DROP, RENAME ---------------------------------------------------------------

TCVNExprTokenPtr TCVNStatementParser::ParseCreateStatement(TCVNParseOptions options) {
  NextToken();
  TCVNExprTokenPtr root;
  if (IsKeyword(u"TEMPORARY") || IsKeyword(u"TABLE")) {
    root = NewStatement(toCREATE, CVN_OBJECT_TABLE);
    const bool temporary = AcceptKeyword(u"TEMPORARY");
    RequireKeyword(u"TABLE");
    root->AddArgument(ParseTargetTableName(options - poAllowSchemaQualifier));
    if (temporary) root->Argument(CVN_TABLE_NAME)->SetTokenID(1);
    ParseTableDefinition(*root, options);
  } else if (IsKeyword(u"VIEW")) {
    root = NewStatement(toCREATE, CVN_OBJECT_VIEW);
    NextToken();
    ParseViewDefinition(*root, options);
  } else if (IsKeyword(u"INDEX")) {
    root = NewStatement(toCREATE, CVN_OBJECT_INDEX);
    NextToken();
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
    if (root == nullptr) ErrorExpectedItem(kCreateObjects);
  }
  return root;
}

TCVNExprTokenPtr TCVNStatementParser::ParseAlterStatement(TCVNParseOptions options) {
  NextToken();
  TCVNExprTokenPtr root;
  if (IsKeyword(u"TABLE")) {
    root = NewStatement(toALTER, CVN_OBJECT_TABLE);
    NextToken();
    root->AddArgument(ParseTargetTableName(options - poAllowSchemaQualifier));
    AddEmptySlots(*root, 2);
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
  const TCVNParseOptions tableOptions = options - poAllowSchemaQualifier;
  TCVNExprTokenPtr root;
  if (IsKeyword(u"TABLE")) {
    root = NewStatement(toDROP, CVN_OBJECT_TABLE);
    NextToken();
    root->AddArgument(ParseTargetTableName(tableOptions));
  } else if (IsKeyword(u"VIEW")) {
    root = NewStatement(toDROP, CVN_OBJECT_VIEW);
    NextToken();
    root->AddArgument(ParseViewName());
  } else if (IsKeyword(u"INDEX")) {
    // DROP INDEX keeps the eight slots of the index statements.
    root = NewStatement(toDROP, CVN_OBJECT_INDEX);
    NextToken();
    root->AddArgument(ParseIndexName());
    RequireKeyword(u"FROM");
    root->AddArgument(ParseTargetTableName(tableOptions));
    AddEmptySlots(*root, CVN_INDEX_NOBACKUPFILES - CVN_INDEX_COLUMNS);
    ParseNoBackupFiles(*root);
  } else if (IsKeyword(u"TRIGGER")) {
    root = NewStatement(toDROP, CVN_OBJECT_TRIGGER);
    NextToken();
    root->AddArgument(ParseTriggerName());
    root->AddArgument(nullptr);
    RequireKeyword(u"FROM");
    root->AddArgument(ParseTargetTableName(tableOptions));
  } else if (IsKeyword(u"FUNCTION")) {
    root = NewStatement(toDROP, CVN_OBJECT_FUNCTION);
    NextToken();
    root->AddArgument(ParseFunctionName());
  } else if (IsKeyword(u"PROCEDURE")) {
    root = NewStatement(toDROP, CVN_OBJECT_PROCEDURE);
    NextToken();
    root->AddArgument(ParseProcedureName());
  }
  return root;
}

TCVNExprTokenPtr TCVNStatementParser::ParseRenameObject(TCVNParseOptions options) {
  const TCVNParseOptions tableOptions = options - poAllowSchemaQualifier;
  TCVNExprTokenPtr root;
  // old TO new, both read by the same reader.
  auto renamePair = [this, &root](auto readName) {
    root->AddArgument(readName());
    RequireKeyword(u"TO");
    root->AddArgument(readName());
  };
  if (IsKeyword(u"TABLE")) {
    root = NewStatement(toRENAME, CVN_OBJECT_TABLE);
    NextToken();
    renamePair([&] { return ParseTargetTableName(tableOptions); });
  } else if (IsKeyword(u"VIEW")) {
    root = NewStatement(toRENAME, CVN_OBJECT_VIEW);
    NextToken();
    renamePair([this] { return ParseViewName(); });
  } else if (IsKeyword(u"INDEX")) {
    root = NewStatement(toRENAME, CVN_OBJECT_INDEX);
    NextToken();
    root->AddArgument(ParseIndexName());
    RequireKeyword(u"ON");
    root->AddArgument(ParseTargetTableName(tableOptions));
    RequireKeyword(u"TO");
    root->AddArgument(ParseIndexName());
  } else if (IsKeyword(u"TRIGGER")) {
    root = NewStatement(toRENAME, CVN_OBJECT_TRIGGER);
    NextToken();
    root->AddArgument(ParseTriggerName());
    root->AddArgument(nullptr);
    RequireKeyword(u"ON");
    root->AddArgument(ParseTargetTableName(tableOptions));
    RequireKeyword(u"TO");
    root->AddArgument(ParseTriggerName());
  } else if (IsKeyword(u"FUNCTION")) {
    root = NewStatement(toRENAME, CVN_OBJECT_FUNCTION);
    NextToken();
    renamePair([this] { return ParseFunctionName(); });
  } else if (IsKeyword(u"PROCEDURE")) {
    root = NewStatement(toRENAME, CVN_OBJECT_PROCEDURE);
    NextToken();
    renamePair([this] { return ParseProcedureName(); });
  }
  return root;
}

// ---- Tables ---------------------------------------------------------------------------------

void TCVNStatementParser::ParseTableDefinition(TCVNExprToken& root, TCVNParseOptions options) {
  root.AddArgument(nullptr);  // 1: AS
  root.AddArgument(nullptr);  // 2: FROM
  if (IsKeyword(u"AS")) {
    TCVNExprTokenPtr as = NewToken(ttCLAUSE);
    NextToken();
    const bool parenthesized = AcceptSymbol(u'(');
    TCVNExprTokenPtr query = ParseSelectQuery(options - poAllowInto + poNoOrderBy + poNoRange);
    if (parenthesized) {
      query->SetParentheses(true);
      RequireSymbol(u')');
    }
    as->AddArgument(std::move(query));
    RequireKeyword(u"WITH");
    if (AcceptKeyword(u"NO")) {
      RequireKeyword(u"DATA");
      as->AddArgument(nullptr);
    } else {
      as->AddArgument(NewToken(ttCLAUSE));
      RequireKeyword(u"DATA");
    }
    root.SetArgument(CVN_TABLE_AS, std::move(as));
    root.AddArgument(NewToken(ttCLAUSE));
  } else if (IsKeyword(u"FROM")) {
    TCVNExprTokenPtr from = NewToken(ttCLAUSE);
    NextToken();
    if (AcceptKeyword(u"PUBLISHED")) {
      RequireKeyword(u"UPDATES");
      TCVNExprTokenPtr tables;
      if (IsKeyword(u"TABLES")) {
        tables = NewToken(ttCLAUSE);
        NextToken();
        const TCVNParseOptions bare = options - poAllowSchemaQualifier - poAllowDatabaseQualifier;
        do {
          tables->AddArgument(ParseTargetTableName(bare));
        } while (AcceptSymbol(u','));
      }
      from->AddArgument(std::move(tables));
      AddEmptySlots(*from, 2);
    } else if (AcceptKeyword(u"UPDATES")) {
      from->AddArgument(nullptr);
      from->AddArgument(ParseUpdatesName());
      RequireWords({u"IN", u"STORE"});
      from->AddArgument(ParseStoreName());
    } else {
      // A FROM clause without its three slots would leave the evaluator nothing to read.
      ErrorExpectedItem(u"PUBLISHED, UPDATES");
    }
    root.SetArgument(CVN_TABLE_FROM, std::move(from));
    root.AddArgument(NewToken(ttCLAUSE));
  } else {
    ParseTableElements(root, options);
  }
  ParseTableAttributes(root, options);
}

void TCVNStatementParser::ParseTableElements(TCVNExprToken& root, TCVNParseOptions options) {
  TCVNExprTokenPtr elements = NewToken(ttCLAUSE);
  RequireSymbol(u'(');
  do {
    TCVNExprTokenPtr element = NewToken(ttCLAUSE, toADD);
    if (IsConstraintStart())
      element->AddArgument(ParseTableConstraint(options));
    else if (IsKeyword(u"LIKE"))
      element->AddArgument(ParseLikeElement(options));
    else
      element->AddArgument(ParseColumnDefinition(options, false));
    elements->AddArgument(std::move(element));
  } while (AcceptSymbol(u','));
  RequireSymbol(u')');
  root.AddArgument(std::move(elements));
}

void TCVNStatementParser::ParseAlterTableActions(TCVNExprToken& root, TCVNParseOptions options) {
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
  root.AddArgument(std::move(actions));
}

TCVNExprTokenPtr TCVNStatementParser::ParseAlterTableAction(TCVNParseOptions options) {
  TCVNTokenOperator op = toADD;
  if (IsKeyword(u"ALTER"))
    op = toALTER;
  else if (IsKeyword(u"RENAME"))
    op = toRENAME;
  else if (IsKeyword(u"DROP"))
    op = toDROP;
  TCVNExprTokenPtr action = NewToken(ttCLAUSE, op);
  NextToken();

  if (IsConstraintStart()) {
    if (op == toADD) {
      action->AddArgument(ParseTableConstraint(options));
      return action;
    }
    RequireKeyword(u"CONSTRAINT");
    TCVNExprTokenPtr constraint = ParseConstraintName();
    if (op == toALTER) {
      if (AcceptKeyword(u"AS")) {
        ParseConstraintBody(*constraint, options + poColumnsRequired - poColumnsNotAllowed);
        constraint->AddArgument(ParseErrorCodeClause());
        constraint->AddArgument(ParseOptionalFactor(u"DESCRIPTION"));
      } else if (AcceptKeyword(u"DESCRIPTION")) {
        constraint->SetTokenOperator(toSETDESC);
        AddEmptySlots(*constraint, CVN_CONSTRAINT_DESCRIPTION);
        constraint->AddArgument(ParsePlainFactor());
      } else {
        ErrorExpectedItem(u"AS, DESCRIPTION");
      }
    } else if (op == toRENAME) {
      RequireKeyword(u"TO");
      constraint->AddArgument(ParseConstraintName());
    }
    action->AddArgument(std::move(constraint));
    return action;
  }

  AcceptKeyword(u"COLUMN");
  if (op == toADD) {
    TCVNExprTokenPtr column = ParseColumnDefinition(options, true);
    column->AddArgument(ParseOptionalFactor(u"AT"));  // 6
    column->AddArgument(nullptr);                     // 7
    action->AddArgument(std::move(column));
    return action;
  }
  TCVNExprTokenPtr column = ParseColumnIdentifier();
  if (op == toRENAME) {
    RequireKeyword(u"TO");
    column->AddArgument(ParseColumnIdentifier());
  } else if (op == toALTER) {
    if (AcceptKeyword(u"AS")) {
      // A full redefinition: the definition after AS has no name of its own.
      ParseColumnDefinitionSlots(*column, options, true);
      AddEmptySlots(*column, 2);
    } else if (AcceptKeyword(u"MOVE")) {
      RequireKeyword(u"TO");
      column->SetTokenOperator(toMOVECOLUMN);
      AddEmptySlots(*column, CVN_COLUMNDEF_POSITION);
      column->AddArgument(ParsePlainFactor());
      column->AddArgument(nullptr);
    } else if (AcceptKeyword(u"SET")) {
      // The new default follows SET directly.
      column->SetTokenOperator(toSETDEFAULT);
      AddEmptySlots(*column, CVN_COLUMNDEF_DEFAULT);
      column->AddArgument(ParseDefaultValue());
      AddEmptySlots(*column, CVN_ALTER_COLUMNDEF_SLOT_COUNT - CVN_COLUMNDEF_DEFAULT - 1);
    } else if (AcceptKeyword(u"DROP")) {
      RequireKeyword(u"DEFAULT");
      column->SetTokenOperator(toDROPDEFAULT);
      AddEmptySlots(*column, CVN_ALTER_COLUMNDEF_SLOT_COUNT);
    } else if (AcceptKeyword(u"DESCRIPTION")) {
      column->SetTokenOperator(toSETDESC);
      AddEmptySlots(*column, CVN_COLUMNDEF_DESCRIPTION);
      column->AddArgument(ParsePlainFactor());
      AddEmptySlots(*column, 2);
    } else if (AcceptKeyword(u"RESTART")) {
      RequireKeyword(u"WITH");
      column->SetTokenOperator(toRESTARTIDENTITY);
      AddEmptySlots(*column, CVN_COLUMNDEF_RESTART);
      column->AddArgument(ParsePlainFactor());
    } else {
      ErrorExpectedItem(u"SET, DROP, MOVE, DESCRIPTION, RESTART");
    }
  }
  action->AddArgument(std::move(column));
  return action;
}

// ---- Views and indexes ------------------------------------------------------------------------

void TCVNStatementParser::ParseViewDefinition(TCVNExprToken& root, TCVNParseOptions options) {
  root.AddArgument(ParseViewName());
  RequireKeyword(u"AS");
  PushLiteralPos();
  root.AddArgument(ParseSelectQuery(options - poAllowParameters - poAllowDatabaseQualifier));
  root.SetTokenConstant(PopLiteralText());
  if (IsKeyword(u"WITH") || IsKeyword(u"WITHOUT")) {
    TCVNExprTokenPtr check = BooleanConstant(IsKeyword(u"WITH"));
    NextToken();
    RequireWords({u"CHECK", u"OPTION"});
    root.AddArgument(std::move(check));
  } else {
    root.AddArgument(nullptr);
  }
  root.AddArgument(ParseOptionalFactor(u"DESCRIPTION"));
  root.AddArgument(ParseOptionalFactor(u"VERSION"));
  root.AddArgument(ParseOptionalFactor(u"ATTRIBUTES"));
}

void TCVNStatementParser::ParseIndexDefinition(TCVNExprToken& root, TCVNParseOptions options) {
  root.AddArgument(ParseIndexName());
  RequireKeyword(u"ON");
  root.AddArgument(ParseTargetTableName(options - poAllowSchemaQualifier));
  TCVNExprTokenPtr columns = NewToken(ttCLAUSE);
  RequireSymbol(u'(');
  do {
    columns->AddArgument(ParseIndexColumnDefinition(options + poAllowDirection));
  } while (AcceptSymbol(u','));
  RequireSymbol(u')');
  root.AddArgument(std::move(columns));
  root.AddArgument(ParseOptionalFactor(u"DESCRIPTION"));
  AddEmptySlots(root, CVN_INDEX_NOBACKUPFILES - CVN_TEXTINDEX_WORDLENGTH);
  ParseNoBackupFiles(root);
}

void TCVNStatementParser::ParseTextIndexDefinition(TCVNExprToken& root, TCVNParseOptions options) {
  root.AddArgument(ParseIndexName());
  RequireKeyword(u"ON");
  root.AddArgument(ParseTargetTableName(options - poAllowSchemaQualifier));
  TCVNExprTokenPtr columns = NewToken(ttCLAUSE);
  RequireSymbol(u'(');
  columns->AddArgument(ParseIndexColumnDefinition(options - poAllowDirection));
  RequireSymbol(u')');
  root.AddArgument(std::move(columns));
  root.AddArgument(ParseOptionalFactor(u"DESCRIPTION"));
  if (AcceptKeyword(u"INDEXED")) {
    RequireWords({u"WORD", u"LENGTH"});
    root.AddArgument(ParsePlainFactor());
  } else {
    root.AddArgument(nullptr);
  }
  if (AcceptKeyword(u"FILTER")) {
    RequireWords({u"TYPE", u"COLUMN"});
    root.AddArgument(ParseColumnIdentifier());
  } else {
    root.AddArgument(nullptr);
  }
  if (AcceptKeyword(u"WORD")) {
    RequireKeyword(u"GENERATOR");
    root.AddArgument(ParseWordGeneratorName());
  } else {
    root.AddArgument(nullptr);
  }
  ParseNoBackupFiles(root);
}

// ---- Triggers and routines --------------------------------------------------------------------

void TCVNStatementParser::ParseTriggerDefinition(TCVNExprToken& root, TCVNParseOptions options) {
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
  const bool errorTrigger = trigger->TokenOperator() == toERROR;
  const TCVNParseOptions blockOptions =
      errorTrigger ? options + poAllowExceptionHandling + poAllowRetry : options;
  const TCVNParseOptions whenOptions = errorTrigger ? options + poAllowExceptionHandling : options;

  // OF columns only where an update can name them.
  TCVNExprTokenPtr columns;
  const int32_t event = trigger->TokenID();
  if (errorTrigger == false && (event == CVN_TRIGGER_UPDATE || event == CVN_TRIGGER_ALL) &&
      IsKeyword(u"OF")) {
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
  trigger->AddArgument(NewToken(ttCLAUSE));
  trigger->AddArgument(NewRowVariables());
  AddEmptySlots(*trigger, CVN_ROUTINE_BLOCK - CVN_ROUTINE_RESULT);
  // The catalog keeps the trigger's routine text and reads it back as a trigger routine.
  TCVNString text = u"TRIGGER " + QuoteIdentifier(trigger->Name()) + u"\r\n";
  PushLiteralPos();
  trigger->AddArgument(ParseRoutineBlock(blockOptions));
  text += PopLiteralText();
  root.SetTokenConstant(std::move(text));

  root.AddArgument(std::move(trigger));
  root.AddArgument(std::move(columns));
  root.AddArgument(std::move(table));
  root.AddArgument(std::move(position));
  root.AddArgument(std::move(when));
  root.AddArgument(ParseOptionalFactor(u"DESCRIPTION"));
}

void TCVNStatementParser::ParseRoutineDefinition(TCVNExprToken& root, TCVNParseOptions options,
                                                 bool function) {
  TCVNExprTokenPtr routine = function ? ParseFunctionName() : ParseProcedureName();
  // The routine text runs from the first token after the name to the end of
  // the body or of the EXTERNAL NAME clause.
  PushLiteralPos();
  routine->AddArgument(ParseParameterList(options + poAllowOutParameters));
  routine->AddArgument(nullptr);
  if (function) {
    RequireKeyword(u"RETURNS");
    routine->AddArgument(ParseFunctionResult(options));
  } else {
    routine->AddArgument(nullptr);
  }
  routine->AddArgument(nullptr);
  if (AcceptKeyword(u"EXTERNAL")) {
    RequireKeyword(u"NAME");
    routine->AddArgument(ParseModuleName());
    routine->AddArgument(nullptr);
  } else {
    routine->AddArgument(nullptr);
    routine->AddArgument(
        ParseRoutineBlock(function ? options + poRequireReturn : options + poAllowCursorReturn));
  }
  const TCVNString body = PopLiteralText();
  root.SetTokenConstant((function ? u"FUNCTION " : u"PROCEDURE ") + QuoteIdentifier(routine->Name()) + u" " +
                        body);
  root.AddArgument(std::move(routine));
  root.AddArgument(ParseOptionalFactor(u"DESCRIPTION"));
  root.AddArgument(ParseOptionalFactor(u"VERSION"));
  root.AddArgument(ParseOptionalFactor(u"ATTRIBUTES"));
}

TCVNExprTokenPtr TCVNStatementParser::NewRowVariables() {
  TCVNExprTokenPtr rows = NewToken(ttCLAUSE);
  for (int32_t id : {CVN_ROWVARIABLE_OLDROW, CVN_ROWVARIABLE_NEWROW}) {
    TCVNExprTokenPtr row = NewToken(ttROWVARIABLE);
    row->SetTokenID(id);
    row->SetName(id == CVN_ROWVARIABLE_OLDROW ? u"OldRow" : u"NewRow");
    rows->AddArgument(std::move(row));
  }
  return rows;
}

}  // namespace cvn
