// DDL clause readers shared by the statement parsers: names, privileges,
// column definitions with their default, identity and computed clauses,
// constraints with referential rules and error codes, index columns, LIKE
// elements, table attributes, routine parameters, trigger conditions and the
// day and month lists of schedules.

#include <array>
#include <vector>

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/sql/parse/cvnparsestmt.h"

namespace cvn {

namespace {

// The order has no effect here, since ParsePrivilege only tests for membership. The error text in
// that method spells out the same eleven words by hand, so a word added or removed here must be
// changed there too.
constexpr std::array<std::u16string_view, 11> kPrivilegeWords = {
    u"SELECT", u"INSERT",   u"UPDATE", u"DELETE",  u"CREATE", u"ALTER",
    u"DROP",   u"MAINTAIN", u"BACKUP", u"RESTORE", u"EXECUTE"};

// Words that end the constraints of a column definition.
constexpr std::array<std::u16string_view, 11> kColumnConstraintStops = {
    u"DESCRIPTION", u"VERSION", u"READONLY", u"READWRITE", u"ENCRYPTED", u"UNENCRYPTED",
    u"INDEX",       u"BLOB",    u"PUBLISH",  u"MAX",       u"ATTRIBUTES"};

// The position is the slot offset from CVN_LIKE_IDENTITY, so the order must match those slot
// constants. INDEXES, at position 4, lands in slot CVN_LIKE_IDENTITY + 4.
constexpr std::array<std::u16string_view, 6> kLikeOptions = {u"IDENTITY",    u"DEFAULTS", u"GENERATED",
                                                             u"CONSTRAINTS", u"INDEXES",  u"TRIGGERS"};

// Monday comes first. The order decides the slots of a day list and also the number ParseDay
// returns, so reordering changes the meaning of both.
constexpr std::array<std::u16string_view, 7> kDayWords = {u"Mon", u"Tue", u"Wed", u"Thu",
                                                          u"Fri", u"Sat", u"Sun"};
// The position is the slot of the month in a month list: Jan is slot 0 and Dec is slot 11.
constexpr std::array<std::u16string_view, 12> kMonthWords = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                             u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

// The MAX ... BUFFER SIZE attributes, in slot order.
constexpr std::array<std::u16string_view, 4> kBufferKinds = {u"ROW", u"INDEX", u"BLOB", u"PUBLISH"};

}  // namespace

// ---- Small helpers ----------------------------------------------------------------------------

TCVNExprTokenPtr TCVNStatementParser::NewStatement(TCVNTokenOperator op, int32_t objectKind) {
  // A negative count is turned into zero slots, so such a statement kind starts with no arguments
  // instead of passing a negative size on.
  const int32_t slotCount = StatementSlotCount(op, objectKind);
  return NewStatement(op, objectKind, slotCount < 0 ? 0 : slotCount);
}

TCVNExprTokenPtr TCVNStatementParser::NewStatement(TCVNTokenOperator op, int32_t objectKind,
                                                   int32_t slotCount) {
  // The operator tells what the statement does, and the token ID tells which kind of object it
  // does it to.
  TCVNExprTokenPtr root = NewFixedToken(ttDYNSTATEMENT, op, slotCount);
  root->SetTokenID(objectKind);
  return root;
}

TCVNExprTokenPtr TCVNStatementParser::BooleanConstant(bool value) {
  TCVNExprTokenPtr constant = NewToken(ttCONST);
  constant->SetTokenConstant(value ? u"TRUE" : u"FALSE");
  constant->SetDataType(CVN_TYPE_BOOLEAN);
  return constant;
}

TCVNExprTokenPtr TCVNStatementParser::ParsePlainFactor() { return ParseFactor(TCVNParseOptions{}); }

// Without the word, nothing is consumed and null comes back, which callers store directly as an
// empty slot. Once the word has been read, a factor has to follow, because there is no way back to
// the position before it.
TCVNExprTokenPtr TCVNStatementParser::ParseOptionalFactor(std::u16string_view word) {
  if (!AcceptKeyword(word)) return nullptr;
  return ParsePlainFactor();
}

void TCVNStatementParser::RequireWords(std::initializer_list<std::u16string_view> words) {
  for (std::u16string_view word : words) RequireKeyword(word);
}

// ---- Names ------------------------------------------------------------------------------------

TCVNExprTokenPtr TCVNStatementParser::ParseColumnIdentifier() {
  return ParseNamedToken(ttCOLUMN, u"column name");
}
TCVNExprTokenPtr TCVNStatementParser::ParseConstraintName() {
  return ParseNamedToken(ttCONSTRAINT, u"constraint name");
}
TCVNExprTokenPtr TCVNStatementParser::ParseViewName() { return ParseNamedToken(ttVIEW, u"view name"); }
TCVNExprTokenPtr TCVNStatementParser::ParseProcedureName() {
  return ParseNamedToken(ttPROCEDURE, u"procedure name");
}
TCVNExprTokenPtr TCVNStatementParser::ParseFunctionName() {
  return ParseNamedToken(ttFUNCTION, u"function name");
}
TCVNExprTokenPtr TCVNStatementParser::ParseIndexName() { return ParseNamedToken(ttINDEX, u"index name"); }
TCVNExprTokenPtr TCVNStatementParser::ParseTriggerName() {
  return ParseNamedToken(ttTRIGGER, u"trigger name");
}
TCVNExprTokenPtr TCVNStatementParser::ParseParameterName() {
  return ParseNamedToken(ttPARAM, u"parameter name");
}
TCVNExprTokenPtr TCVNStatementParser::ParseVariableName() {
  return ParseNamedToken(ttVARIABLE, u"variable name");
}
TCVNExprTokenPtr TCVNStatementParser::ParseStatementName() {
  return ParseNamedToken(ttSTATEMENT, u"statement name");
}

// Reads a name of one to three parts, shifting the parts left as each dot is met. T gives table T
// in defaultDatabase. D.S.T first makes D the source and S the name, then moves D to the database
// and S to the source, with T as the name. A further dot is not read here and stays for the
// caller.
TCVNExprTokenPtr TCVNStatementParser::ParseTargetTableName(TCVNParseOptions options,
                                                           std::u16string_view defaultDatabase) {
  if (!IsIdentifier()) ErrorExpectedItem(u"table name");
  TCVNExprTokenPtr table = NewToken(ttTABLE);
  table->SetName(GetTokenText());
  // The default database is set first and then overwritten when the name turns out to carry a
  // database, so it stays in force for a plain name and for one qualified by Information or
  // Default.
  table->SetDatabaseName(TCVNString(defaultDatabase));
  NextToken();
  if (!IsSymbol(u'.')) return table;
  // Without this option any dot is an error, so a caller that removes it accepts a plain table
  // name only.
  if (!options.Contains(poAllowSchemaQualifier)) ErrorInvalid(u"schema qualifier not allowed");
  NextToken();
  if (!IsIdentifier()) ErrorExpectedItem(u"table name");
  // The name read so far becomes the source name before the new part overwrites it. The reverse
  // order would lose the first part.
  table->SetSourceName(table->Name());
  table->SetName(GetTokenText());
  NextToken();
  if (IsSymbol(u'.')) {
    if (!options.Contains(poAllowDatabaseQualifier)) ErrorInvalid(u"database qualifier not allowed");
    NextToken();
    if (!IsIdentifier()) ErrorExpectedItem(u"table name");
    // These three moves must run in this order, since each one overwrites the value that the one
    // before it has just copied.
    table->SetDatabaseName(table->SourceName());
    table->SetSourceName(table->Name());
    table->SetName(GetTokenText());
    NextToken();
    return table;
  }
  // Two parts: the first is a schema only when it is Information or Default.
  if (!SameTextIgnoreCase(table->SourceName(), u"Information") &&
      !SameTextIgnoreCase(table->SourceName(), u"Default")) {
    // For Sales.Orders the first part becomes the database and the source name is emptied again.
    // For Information.Tables this step is skipped, so Information stays as the source name and the
    // database stays the default.
    table->SetDatabaseName(table->SourceName());
    table->SetSourceName(TCVNString());
  }
  return table;
}

// Tries each known word on the current token and consumes only the one that matches. There is no
// return after the error call at the end, so that call must not come back.
TCVNExprTokenPtr TCVNStatementParser::ParsePrivilege() {
  for (std::u16string_view word : kPrivilegeWords) {
    if (IsKeyword(word)) {
      TCVNExprTokenPtr privilege = NewToken(ttPRIVILEGE);
      privilege->SetName(GetTokenText());
      NextToken();
      return privilege;
    }
  }
  ErrorExpectedItem(
      u"SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, MAINTAIN, BACKUP, RESTORE, EXECUTE");
}

// ---- Column definitions -------------------------------------------------------------------------

TCVNExprTokenPtr TCVNStatementParser::ParseColumnDefinition(TCVNParseOptions options, bool alterTable) {
  TCVNExprTokenPtr column = ParseColumnIdentifier();
  // The slots are filled by a separate method that takes the column token, so a column whose name
  // has already been read can be completed the same way.
  ParseColumnDefinitionSlots(*column, options, alterTable);
  return column;
}

// Expects the word DEFAULT to be consumed already. The clause keeps the value twice: as an
// expression tree in its slot and as popped literal text in its constant. PushLiteralPos has to
// come before the expression and PopLiteralText right after it, so that the text covers just that
// expression.
TCVNExprTokenPtr TCVNStatementParser::ParseDefaultValue() {
  TCVNExprTokenPtr clause = NewFixedToken(ttCLAUSE, toDEFAULT, CVN_DEFAULT_SLOT_COUNT);
  PushLiteralPos();
  TCVNExprTokenPtr value = ParseSimpleExpr(TCVNParseOptions{});
  clause->SetTokenConstant(PopLiteralText());
  clause->SetArgument(CVN_DEFAULT_EXPR, std::move(value));
  return clause;
}

// The clauses are read in a fixed order: type, COMPRESSION, one of the default forms, NOT NULL,
// constraints, DESCRIPTION. Each is optional except the type, and a missing one leaves its slot
// empty. NOT NULL has no place among the constraints, so written after one of them it is an error.
void TCVNStatementParser::ParseColumnDefinitionSlots(TCVNExprToken& column, TCVNParseOptions options,
                                                     bool alterTable) {
  // ALTER TABLE's definitions have the two slots of its actions too.
  column.SetNumArguments(alterTable ? CVN_ALTER_COLUMNDEF_SLOT_COUNT : CVN_COLUMNDEF_SLOT_COUNT);
  // The data type, with the length of a variable-length type required.
  TCVNExprTokenPtr type = NewToken(ttDATATYPE);
  ParseDataType(*type, options, true, false);
  column.SetArgument(CVN_COLUMNDEF_DATATYPE, std::move(type));

  if (IsKeyword(u"COMPRESSION")) {
    TCVNExprTokenPtr compression = NewFixedToken(ttCLAUSE, toNONE, CVN_COMPRESSION_SLOT_COUNT);
    NextToken();
    compression->SetArgument(CVN_COMPRESSION_LEVEL, ParsePlainFactor());
    column.SetArgument(CVN_COLUMNDEF_COMPRESSION, std::move(compression));
  }

  // GENERATED, COMPUTED or DEFAULT.
  if (IsKeyword(u"GENERATED")) {
    // The clause starts with the identity layout, because two of the three GENERATED forms use it.
    // The expression form changes both operator and slot count below.
    TCVNExprTokenPtr clause = NewFixedToken(ttCLAUSE, toIDENTITY, CVN_IDENTITY_SLOT_COUNT);
    NextToken();
    bool identity = true;
    if (AcceptKeyword(u"ALWAYS")) {
      RequireKeyword(u"AS");
      if (AcceptKeyword(u"IDENTITY")) {
        clause->SetTokenOperator(toIDENTITY);
      } else {
        clause->SetTokenOperator(toGENERATED);
        // An expression needs the default layout instead of the identity one, so the slots are
        // resized before CVN_DEFAULT_EXPR is filled. The same slot then holds the expression for
        // GENERATED, COMPUTED and DEFAULT, and the operator tells them apart.
        clause->SetNumArguments(CVN_DEFAULT_SLOT_COUNT);
        identity = false;
        PushLiteralPos();
        // A NOT NULL written after the expression belongs to the column and is read by the NOT
        // NULL step further down, so the expression must not take it in.
        clause->SetArgument(CVN_DEFAULT_EXPR, ParseOrExpr(TCVNParseOptions{poCheckForNotNull}));
        clause->SetTokenConstant(PopLiteralText());
      }
    } else if (AcceptKeyword(u"BY")) {
      RequireWords({u"DEFAULT", u"AS", u"IDENTITY"});
      clause->SetTokenOperator(toDEFAULTIDENTITY);
    } else {
      ErrorExpectedItem(u"ALWAYS, BY");
    }
    // The flag keeps the parenthesized options away from the expression form, whose clause no
    // longer has the identity slots. GENERATED BY DEFAULT AS IDENTITY (START WITH 10, INCREMENT BY
    // 5) puts 10 in the start slot and 5 in the increment slot. INCREMENT BY is accepted only
    // after START WITH, and without the parentheses both slots stay empty.
    if (identity && AcceptSymbol(u'(')) {
      RequireWords({u"START", u"WITH"});
      clause->SetArgument(CVN_IDENTITY_START, ParsePlainFactor());
      if (AcceptSymbol(u',')) {
        RequireWords({u"INCREMENT", u"BY"});
        clause->SetArgument(CVN_IDENTITY_INCREMENT, ParsePlainFactor());
      }
      RequireSymbol(u')');
    }
    column.SetArgument(CVN_COLUMNDEF_DEFAULT, std::move(clause));
  } else if (IsKeyword(u"COMPUTED")) {
    TCVNExprTokenPtr clause = NewFixedToken(ttCLAUSE, toCOMPUTED, CVN_DEFAULT_SLOT_COUNT);
    NextToken();
    RequireWords({u"ALWAYS", u"AS"});
    PushLiteralPos();
    clause->SetArgument(CVN_DEFAULT_EXPR, ParseOrExpr(TCVNParseOptions{poCheckForNotNull, poNoUDFs}));
    clause->SetTokenConstant(PopLiteralText());
    column.SetArgument(CVN_COLUMNDEF_DEFAULT, std::move(clause));
  } else if (AcceptKeyword(u"DEFAULT")) {
    column.SetArgument(CVN_COLUMNDEF_DEFAULT, ParseDefaultValue());
  }

  // NOT NULL [ERROR CODE ... MESSAGE ...].
  if (IsKeyword(u"NOT")) {
    TCVNExprTokenPtr notNull = NewFixedToken(ttCLAUSE, toNONE, CVN_NOTNULL_SLOT_COUNT);
    NextToken();
    RequireKeyword(u"NULL");
    // ERROR directly after NOT NULL belongs to the NOT NULL clause. An ERROR after a later
    // constraint is read by ParseErrorCodeClause for that constraint instead.
    if (AcceptKeyword(u"ERROR")) {
      RequireKeyword(u"CODE");
      notNull->SetArgument(CVN_NOTNULL_ERRORCODE, ParsePlainFactor());
      RequireKeyword(u"MESSAGE");
      notNull->SetArgument(CVN_NOTNULL_ERRORMESSAGE, ParsePlainFactor());
    }
    column.SetArgument(CVN_COLUMNDEF_NOTNULL, std::move(notNull));
  }

  // Column constraints up to the words that end the definition.
  if (!IsColumnConstraintEnd(alterTable)) {
    // The list token is made only when at least one constraint follows, so a column without
    // constraints has an empty slot and not an empty list. Every pass either reads a constraint or
    // raises an error, so the loop cannot stand still.
    TCVNExprTokenPtr constraints = NewToken(ttCLAUSE);
    do {
      constraints->AddArgument(ParseColumnConstraint(options));
    } while (!IsColumnConstraintEnd(alterTable));
    column.SetArgument(CVN_COLUMNDEF_CONSTRAINTS, std::move(constraints));
  }

  // DESCRIPTION is one of the words that stop the constraint loop, which is how it reaches this
  // step without being taken for a constraint.
  column.SetArgument(CVN_COLUMNDEF_DESCRIPTION, ParseOptionalFactor(u"DESCRIPTION"));
}

// Only looks at the current token and consumes nothing, so whoever reads next still finds the stop
// word.
bool TCVNStatementParser::IsColumnConstraintEnd(bool alterTable) const {
  if (AtEnd() || IsSymbol(u',') || IsSymbol(LineTerm())) return true;
  if (alterTable) {
    // In ALTER TABLE a definition may be followed by AT or NO, while a closing parenthesis is no
    // end there. Elsewhere the parenthesis closes the column list, and AT and NO are not stops.
    if (IsKeyword(u"AT") || IsKeyword(u"NO")) return true;
  } else if (IsSymbol(u')')) {
    return true;
  }
  for (std::u16string_view word : kColumnConstraintStops)
    if (IsKeyword(word)) return true;
  return false;
}

// ---- Constraints ----------------------------------------------------------------------------

bool TCVNStatementParser::IsConstraintStart() const {
  // Meant as a look ahead for table constraints. REFERENCES is left out because it may open a
  // constraint only inside a column definition.
  return IsKeyword(u"CONSTRAINT") || IsKeyword(u"PRIMARY") || IsKeyword(u"UNIQUE") || IsKeyword(u"FOREIGN") ||
         IsKeyword(u"CHECK");
}

TCVNExprTokenPtr TCVNStatementParser::ParseTableConstraint(TCVNParseOptions options) {
  TCVNExprTokenPtr constraint = NewFixedToken(ttCONSTRAINT, toNONE, CVN_TABLE_CONSTRAINT_SLOT_COUNT);
  if (AcceptKeyword(u"CONSTRAINT")) {
    if (!IsIdentifier()) ErrorExpectedItem(u"constraint name");
    constraint->SetName(GetTokenText());
    NextToken();
  }
  ParseConstraintDefinition(*constraint, options);
  return constraint;
}

void TCVNStatementParser::ParseConstraintDefinition(TCVNExprToken& constraint, TCVNParseOptions options) {
  // A table constraint stands apart from any column, so the key forms must list their columns.
  // Both flags are set explicitly, whatever the caller passed, because ParseColumnList and
  // ParseConstraintBody decide by them.
  ParseConstraintBody(constraint, options + poColumnsRequired - poColumnsNotAllowed);
  constraint.SetArgument(CVN_CONSTRAINT_ERRORCODE, ParseErrorCodeClause());
  constraint.SetArgument(CVN_CONSTRAINT_DESCRIPTION, ParseOptionalFactor(u"DESCRIPTION"));
}

TCVNExprTokenPtr TCVNStatementParser::ParseColumnConstraint(TCVNParseOptions options) {
  TCVNExprTokenPtr constraint = NewFixedToken(ttCONSTRAINT, toNONE, CVN_COLUMN_CONSTRAINT_SLOT_COUNT);
  if (AcceptKeyword(u"CONSTRAINT")) {
    if (!IsIdentifier()) ErrorExpectedItem(u"constraint name");
    constraint->SetName(GetTokenText());
    NextToken();
  }
  // The opposite setting of ParseConstraintDefinition: the constraint applies to the column being
  // defined, so no column list is read and its slot stays empty. This flag also allows a bare
  // REFERENCES.
  ParseConstraintBody(*constraint, options + poColumnsNotAllowed - poColumnsRequired);
  // No DESCRIPTION is read here, unlike for table constraints. One that follows describes the
  // column and is left for ParseColumnDefinitionSlots.
  constraint->SetArgument(CVN_CONSTRAINT_ERRORCODE, ParseErrorCodeClause());
  return constraint;
}

// With required set, the options are ignored and a list must follow. Otherwise poColumnsNotAllowed
// gives null at once, poColumnsRequired demands the list, and with neither flag the list is read
// only if an opening parenthesis is there. An empty pair of parentheses is an error in each case,
// since at least one name is read.
TCVNExprTokenPtr TCVNStatementParser::ParseColumnList(TCVNParseOptions options, bool required) {
  if (!required) {
    if (options.Contains(poColumnsNotAllowed)) return nullptr;
    required = options.Contains(poColumnsRequired);
    if (!required && !IsSymbol(u'(')) return nullptr;
  }
  TCVNExprTokenPtr list = NewToken(ttCLAUSE);
  RequireSymbol(u'(');
  do {
    list->AddArgument(ParseColumnIdentifier());
  } while (AcceptSymbol(u','));
  RequireSymbol(u')');
  return list;
}

void TCVNStatementParser::ParseConstraintBody(TCVNExprToken& constraint, TCVNParseOptions options) {
  // Reads one referential action; NO ACTION is an empty slot.
  auto parseAction = [this]() -> TCVNExprTokenPtr {
    TCVNExprTokenPtr action = NewToken(ttCLAUSE);
    if (AcceptKeyword(u"CASCADE")) {
      action->SetTokenOperator(toCASCADE);
    } else if (AcceptKeyword(u"SET")) {
      if (AcceptKeyword(u"NULL"))
        action->SetTokenOperator(toSETNULL);
      else if (AcceptKeyword(u"DEFAULT"))
        action->SetTokenOperator(toSETDEFAULT);
      else
        ErrorExpectedItem(u"NULL, DEFAULT");
    } else if (AcceptKeyword(u"RESTRICT")) {
      action->SetTokenOperator(toRESTRICT);
    } else if (AcceptKeyword(u"NO")) {
      RequireKeyword(u"ACTION");
      // A rule that is not written leaves the same empty slot, so later code cannot tell it from
      // an explicit NO ACTION.
      return nullptr;
    } else {
      ErrorExpectedItem(u"CASCADE, SET, RESTRICT, NO");
    }
    return action;
  };
  // REFERENCES table-name column-list [referential-rules].
  auto parseReferences = [&]() {
    // The schema qualifier is taken out of the options, so a dotted name raises an error here and
    // the referenced table can be given by its plain name only.
    constraint.SetArgument(CVN_CONSTRAINT_REFTABLE, ParseTargetTableName(options - poAllowSchemaQualifier));
    // Passing true overrides poColumnsNotAllowed, which is set for column constraints. The
    // referenced columns must therefore be listed even where the constraint's own columns may not
    // be.
    constraint.SetArgument(CVN_CONSTRAINT_REFCOLUMNS, ParseColumnList(options, true));
    if (AcceptKeyword(u"ON")) {
      if (AcceptKeyword(u"UPDATE")) {
        // When both rules are given, ON UPDATE comes before ON DELETE. Either one may also stand
        // alone.
        constraint.SetArgument(CVN_CONSTRAINT_UPDATERULE, parseAction());
        if (AcceptKeyword(u"ON")) {
          RequireKeyword(u"DELETE");
          constraint.SetArgument(CVN_CONSTRAINT_DELETERULE, parseAction());
        }
      } else if (AcceptKeyword(u"DELETE")) {
        constraint.SetArgument(CVN_CONSTRAINT_DELETERULE, parseAction());
      } else {
        ErrorExpectedItem(u"UPDATE, DELETE");
      }
    }
  };

  if (AcceptKeyword(u"PRIMARY")) {
    RequireKeyword(u"KEY");
    constraint.SetTokenOperator(toPRIMARYKEY);
    constraint.SetArgument(CVN_CONSTRAINT_COLUMNS, ParseColumnList(options, false));
  } else if (AcceptKeyword(u"UNIQUE")) {
    constraint.SetTokenOperator(toUNIQUE);
    constraint.SetArgument(CVN_CONSTRAINT_COLUMNS, ParseColumnList(options, false));
  } else if (AcceptKeyword(u"FOREIGN")) {
    RequireKeyword(u"KEY");
    constraint.SetTokenOperator(toFOREIGNKEY);
    constraint.SetArgument(CVN_CONSTRAINT_COLUMNS, ParseColumnList(options, false));
    RequireKeyword(u"REFERENCES");
    parseReferences();
  } else if (options.Contains(poColumnsNotAllowed) && AcceptKeyword(u"REFERENCES")) {
    // A column constraint may reference alone: the column itself is meant.
    constraint.SetTokenOperator(toFOREIGNKEY);
    parseReferences();
  } else if (AcceptKeyword(u"CHECK")) {
    constraint.SetTokenOperator(toCHECK);
    // The condition is kept both as literal text and as a tree, in the same way as a default
    // value.
    PushLiteralPos();
    constraint.SetArgument(CVN_CONSTRAINT_CHECK, ParseOrExpr(TCVNParseOptions{}));
    constraint.SetTokenConstant(PopLiteralText());
  } else {
    ErrorExpectedItem(u"PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK");
  }
}

// Both parts are needed once ERROR is seen: a code without a message is an error. With no ERROR,
// null is returned and the token is left alone.
TCVNExprTokenPtr TCVNStatementParser::ParseErrorCodeClause() {
  if (!IsKeyword(u"ERROR")) return nullptr;
  TCVNExprTokenPtr clause = NewFixedToken(ttCLAUSE, toNONE, CVN_ERRORCODE_SLOT_COUNT);
  NextToken();
  RequireKeyword(u"CODE");
  clause->SetArgument(CVN_ERRORCODE_CODE, ParsePlainFactor());
  RequireKeyword(u"MESSAGE");
  clause->SetArgument(CVN_ERRORCODE_MESSAGE, ParsePlainFactor());
  return clause;
}

// ---- Index columns, LIKE and table attributes -------------------------------------------------

TCVNExprTokenPtr TCVNStatementParser::ParseIndexColumnDefinition(TCVNParseOptions options) {
  TCVNExprTokenPtr column = ParseColumnIdentifier();
  // Laid out like a column reference, whose element index stays empty.
  column->SetNumArguments(CVN_COLUMNREF_SLOT_COUNT);
  ParseIndexColumn(*column, options);
  return column;
}

TCVNExprTokenPtr TCVNStatementParser::ParseLikeElement(TCVNParseOptions options) {
  RequireKeyword(u"LIKE");
  TCVNExprTokenPtr table = ParseTargetTableName(options);
  std::array<TCVNExprTokenPtr, kLikeOptions.size()> included;
  // The options still open, for the error text.
  auto notIncluded = [&included]() {
    std::u16string list;
    for (size_t i = 0; i < kLikeOptions.size(); ++i)
      if (included[i] == nullptr) TCVNLexer::AppendCommaList(list, kLikeOptions[i]);
    return list;
  };
  size_t count = 0;
  // Only INCLUDING raises the count, so the loop ends by itself once all six options are included.
  // After LIKE T INCLUDING INDEXES EXCLUDING TRIGGERS the count is 1 and only entry 4 is filled.
  // Any other word ends the loop without being consumed.
  while (count < kLikeOptions.size()) {
    const bool including = IsKeyword(u"INCLUDING");
    if (!including && !IsKeyword(u"EXCLUDING")) break;
    NextToken();
    // The array size serves as the mark for no match.
    size_t option = kLikeOptions.size();
    for (size_t i = 0; i < kLikeOptions.size(); ++i) {
      // An option can be included once only: a second INCLUDING of it finds no match and raises
      // the error that lists the options still open. EXCLUDING matches any of the six words.
      if (IsKeyword(kLikeOptions[i]) && (!including || included[i] == nullptr)) option = i;
    }
    if (option == kLikeOptions.size()) ErrorExpectedItem(notIncluded());
    if (including) {
      included[option] = NewToken(ttCLAUSE);
      ++count;
    }
    NextToken();
  }
  table->SetNumArguments(CVN_LIKE_SLOT_COUNT);
  // An option that was not included moves a null into its slot, so a filled slot means the option
  // is wanted.
  for (size_t i = 0; i < included.size(); ++i)
    table->SetArgument(CVN_LIKE_IDENTITY + static_cast<int32_t>(i), std::move(included[i]));
  return table;
}

// The attributes are read in a fixed order, apart from the buffer sizes, and each may be left out.
// The root must already have the table attribute slots, and the buffer size slots must be empty on
// entry, because the loop below uses them to see what was given.
void TCVNStatementParser::ParseTableAttributes(TCVNExprToken& root, TCVNParseOptions /*options*/) {
  root.SetArgument(CVN_TABLEATTR_DESCRIPTION, ParseOptionalFactor(u"DESCRIPTION"));
  root.SetArgument(CVN_TABLEATTR_VERSION, ParseOptionalFactor(u"VERSION"));
  if (IsKeyword(u"READONLY") || IsKeyword(u"READWRITE")) {
    // The constant is made before NextToken because its value depends on the current word.
    // READWRITE stores FALSE, while naming neither word leaves the slot empty, so the two cases
    // stay distinct.
    root.SetArgument(CVN_TABLEATTR_READONLY, BooleanConstant(IsKeyword(u"READONLY")));
    NextToken();
  }
  if (IsKeyword(u"ENCRYPTED") || IsKeyword(u"UNENCRYPTED")) {
    root.SetArgument(CVN_TABLEATTR_ENCRYPTED, BooleanConstant(IsKeyword(u"ENCRYPTED")));
    NextToken();
  }
  if (AcceptKeyword(u"INDEX")) {
    RequireWords({u"PAGE", u"SIZE"});
    root.SetArgument(CVN_TABLEATTR_INDEXPAGESIZE, ParsePlainFactor());
  }
  if (AcceptKeyword(u"BLOB")) {
    RequireWords({u"BLOCK", u"SIZE"});
    root.SetArgument(CVN_TABLEATTR_BLOBBLOCKSIZE, ParsePlainFactor());
  }
  if (AcceptKeyword(u"PUBLISH")) {
    // PUBLISH is already consumed here, so the next word has to settle which attribute is meant.
    // After a block size, a second PUBLISH can only introduce the compression.
    if (AcceptKeyword(u"BLOCK")) {
      RequireKeyword(u"SIZE");
      root.SetArgument(CVN_TABLEATTR_PUBLISHBLOCKSIZE, ParsePlainFactor());
      if (AcceptKeyword(u"PUBLISH")) {
        RequireKeyword(u"COMPRESSION");
        root.SetArgument(CVN_TABLEATTR_PUBLISHCOMPRESSION, ParsePlainFactor());
      }
    } else if (AcceptKeyword(u"COMPRESSION")) {
      root.SetArgument(CVN_TABLEATTR_PUBLISHCOMPRESSION, ParsePlainFactor());
    } else {
      ErrorExpectedItem(u"BLOCK, COMPRESSION");
    }
  }
  // The four buffer sizes in any order, each at most once.
  size_t given = 0;
  while (given < kBufferKinds.size() && AcceptKeyword(u"MAX")) {
    size_t kind = kBufferKinds.size();
    size_t firstOpen = kBufferKinds.size();
    for (size_t i = 0; i < kBufferKinds.size(); ++i) {
      // A filled slot means this size was given before, so its word no longer matches. MAX BLOB
      // BUFFER SIZE 4096 sets kind to 2 and fills the third slot; a second MAX BLOB then finds no
      // match and the error names the first open kind, ROW.
      if (root.Argument(CVN_TABLEATTR_MAXROWBUFFERSIZE + static_cast<int32_t>(i)) != nullptr) continue;
      if (firstOpen == kBufferKinds.size()) firstOpen = i;
      if (IsKeyword(kBufferKinds[i])) kind = i;
    }
    if (kind == kBufferKinds.size()) ErrorExpectedItem(kBufferKinds[firstOpen]);
    NextToken();
    RequireWords({u"BUFFER", u"SIZE"});
    root.SetArgument(CVN_TABLEATTR_MAXROWBUFFERSIZE + static_cast<int32_t>(kind), ParsePlainFactor());
    ++given;
  }
  root.SetArgument(CVN_TABLEATTR_ATTRIBUTES, ParseOptionalFactor(u"ATTRIBUTES"));
  root.SetArgument(CVN_TABLEATTR_NOBACKUPFILES, ParseNoBackupFiles());
}

TCVNExprTokenPtr TCVNStatementParser::ParseNoBackupFiles() {
  if (!IsKeyword(u"NO")) return nullptr;
  // The slot holds TRUE or nothing. There is no FALSE form, so reading code must treat an empty
  // slot as not requested.
  TCVNExprTokenPtr flag = BooleanConstant(true);
  NextToken();
  RequireWords({u"BACKUP", u"FILES"});
  return flag;
}

// ---- Routine parameters ---------------------------------------------------------------------

TCVNExprTokenPtr TCVNStatementParser::ParseParameterList(TCVNParseOptions options) {
  TCVNExprTokenPtr list = NewToken(ttCLAUSE);
  // The order of the two tests matters: with poNoParameters the parenthesis is not consumed and
  // stays for the caller. In both cases the result is an empty list and not null, and so it is for
  // a written pair of empty parentheses.
  if (options.Contains(poNoParameters) || !AcceptSymbol(u'(')) return list;
  if (!AcceptSymbol(u')')) {
    do {
      list->AddArgument(ParseParameter(options));
    } while (AcceptSymbol(u','));
    RequireSymbol(u')');
  }
  return list;
}

TCVNExprTokenPtr TCVNStatementParser::ParseParameter(TCVNParseOptions options) {
  TCVNTokenOperator mode = toINPUT;
  if (IsKeyword(u"OUT") || IsKeyword(u"INOUT")) {
    if (!options.Contains(poAllowOutParameters)) ErrorInvalid(u"output parameters not allowed");
    // The mode has to be taken from the current word before NextToken moves past it.
    mode = IsKeyword(u"OUT") ? toOUTPUT : toINPUTOUTPUT;
    NextToken();
  } else {
    // IN is optional and changes nothing, since input is already the default mode.
    AcceptKeyword(u"IN");
  }
  TCVNExprTokenPtr parameter = ParseParameterName();
  parameter->SetTokenOperator(mode);
  parameter->SetNumArguments(CVN_PARAM_SLOT_COUNT);
  TCVNExprTokenPtr type = NewToken(ttDATATYPE);
  ParseDataType(*type, options, false, false);
  parameter->SetArgument(CVN_PARAM_DATATYPE, std::move(type));
  parameter->SetArgument(CVN_PARAM_DESCRIPTION, ParseOptionalFactor(u"DESCRIPTION"));
  return parameter;
}

TCVNExprTokenPtr TCVNStatementParser::ParseFunctionResult(TCVNParseOptions options) {
  TCVNExprTokenPtr clause = NewFixedToken(ttCLAUSE, toNONE, CVN_RESULT_SLOT_COUNT);
  // The result is laid out like a parameter, so code that handles parameter types can handle it
  // too. It has a fixed name, as none is read from the source, and its description slot stays
  // empty.
  TCVNExprTokenPtr result = NewFixedToken(ttPARAM, toRESULT, CVN_PARAM_SLOT_COUNT);
  result->SetName(u"Result");
  TCVNExprTokenPtr type = NewToken(ttDATATYPE);
  ParseDataType(*type, options, false, false);
  result->SetArgument(CVN_PARAM_DATATYPE, std::move(type));
  clause->SetArgument(CVN_RESULT_PARAM, std::move(result));
  return clause;
}

// WHEN is mandatory here, so a caller for which the condition is optional has to test for the word
// first. The caller's options go on to the expression unchanged.
TCVNExprTokenPtr TCVNStatementParser::ParseTriggerCondition(TCVNParseOptions options) {
  TCVNExprTokenPtr clause = NewFixedToken(ttCLAUSE, toNONE, CVN_TRIGGERWHEN_SLOT_COUNT);
  RequireKeyword(u"WHEN");
  PushLiteralPos();
  clause->SetArgument(CVN_TRIGGERWHEN_CONDITION, ParseOrExpr(options));
  clause->SetTokenConstant(PopLiteralText());
  return clause;
}

// ---- Schedules ------------------------------------------------------------------------------

namespace {

// The index of the current word in words ignoring case, or words.size().
template <size_t N>
size_t FindWord(const TCVNSQLParser& parser, const std::array<std::u16string_view, N>& words) {
  for (size_t i = 0; i < N; ++i)
    if (parser.IsKeyword(words[i])) return i;
  return N;
}

// Words go into the slot of their table position, so the order in the source does not matter: Wed,
// Mon fills slots 2 and 0, and the other slots stay empty. At least one word is required, as the
// first pass always runs.
template <size_t N>
TCVNExprTokenPtr ParseWordList(TCVNSQLParser& parser, const std::array<std::u16string_view, N>& words,
                               std::u16string_view duplicate, std::u16string_view missing) {
  TCVNExprTokenPtr list = parser.NewToken(ttCLAUSE, toNONE);
  list->SetNumArguments(static_cast<int32_t>(N));
  do {
    const size_t index = FindWord(parser, words);
    // This message is also used when an unknown word follows a comma, not only when the list is
    // empty.
    if (index == N) parser.ErrorInvalid(missing);
    if (list->Argument(static_cast<int32_t>(index)) != nullptr) parser.ErrorInvalid(duplicate);
    TCVNExprTokenPtr word = parser.NewToken(ttCONST, toNONE);
    // The spelling comes from the table and not from the source, so MON and mon are both stored as
    // Mon.
    word->SetTokenConstant(TCVNString(words[index]));
    word->SetDataType(CVN_TYPE_CHAR);
    list->SetArgument(static_cast<int32_t>(index), std::move(word));
    parser.NextToken();
  } while (parser.AcceptSymbol(u','));
  return list;
}

}  // namespace

TCVNExprTokenPtr TCVNStatementParser::ParseDayList() {
  return ParseWordList(*this, kDayWords, u"duplicate day specified", u"at least one day must be specified");
}

TCVNExprTokenPtr TCVNStatementParser::ParseMonthList() {
  return ParseWordList(*this, kMonthWords, u"duplicate month specified",
                       u"at least one month must be specified");
}

TCVNExprTokenPtr TCVNStatementParser::ParseDay() {
  const size_t index = FindWord(*this, kDayWords);
  if (index == kDayWords.size()) ErrorInvalid(u"a day must be specified");
  TCVNExprTokenPtr day = NewToken(ttCONST);
  // Days are counted from 1 here, unlike the slots of a day list: Mon gives 1, Wed has index 2 and
  // gives 3, and Sun gives 7. The result is an integer constant, where ParseDayList stores the
  // words themselves.
  day->SetTokenConstant(IntToStr16(static_cast<int64_t>(index) + 1));
  day->SetDataType(CVN_TYPE_INTEGER);
  NextToken();
  return day;
}

}  // namespace cvn
