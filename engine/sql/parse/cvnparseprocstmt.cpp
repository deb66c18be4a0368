// The simple procedural statements: declarations, assignments and settings,
// exceptions and events, calls and database use, transactions, dynamic SQL
// and cursors.

#include <array>
#include <utility>

#include "engine/foundation/base/cvntype.h"
#include "engine/sql/parse/cvnparseproc.h"

namespace cvn {

// ---- Declarations ---------------------------------------------------------------------------

// DECLARE name { "," name } data-type [ ARRAY "[" factor "]" ] [ DEFAULT expr ]
// DECLARE name { "," name } STATEMENT
// DECLARE name [ SENSITIVE | INSENSITIVE | ASENSITIVE ] CURSOR ... FOR statement-name
TCVNExprTokenPtr TCVNRoutineParser::ParseDeclare(TCVNParseOptions options, const TCVNString&) {
  // The gate is tested while DECLARE is still the current word. BeginControl then builds the
  // statement node and moves past that word, so parsing goes on directly with the first name.
  if (!options.Contains(poAllowDeclarations)) ErrorInvalid(u"declarations not allowed");
  TCVNExprTokenPtr node = BeginControl(toDECLARE);
  TCVNExprTokenPtr names = NewToken(ttCLAUSE);
  TCVNExprTokenPtr first = ParseVariableName();
  // The first name has to be read before the three forms can be told apart, because the deciding
  // word follows it. The cursor form takes this one name: once a comma has been read, the cursor
  // words are no longer looked for.
  if (IsAnyKeyword({u"CURSOR", u"SENSITIVE", u"INSENSITIVE", u"ASENSITIVE"})) {
    names->AddArgument(ParseCursorDeclaration(std::move(first), options));
    node->SetArgument(CVN_DECLARE_NAMES, std::move(names));
    return node;
  }
  names->AddArgument(std::move(first));
  while (AcceptSymbol(u',')) names->AddArgument(ParseVariableName());
  // The names were read as plain variables, so they are retagged in place once STATEMENT shows
  // what they are. This form returns with the data type slot unset.
  if (AcceptKeyword(u"STATEMENT")) {
    for (int32_t i = 0; i < names->NumArguments(); ++i) names->Argument(i)->SetTokenType(ttSTATEMENT);
    node->SetArgument(CVN_DECLARE_NAMES, std::move(names));
    return node;
  }
  // One type node, one array size and one default serve the whole list. DECLARE a, b INTEGER
  // DEFAULT 0 stores two names but a single type and a single 0, not a copy for each name.
  TCVNExprTokenPtr type = NewToken(ttDATATYPE);
  ParseDataType(*type, options, false, false);
  if (AcceptKeyword(u"ARRAY")) {
    // The array form differs from a scalar one in the type of the name tokens as well as in the
    // size slot. Once ARRAY is read, the bracketed size is required.
    for (int32_t i = 0; i < names->NumArguments(); ++i) names->Argument(i)->SetTokenType(ttARRAY);
    RequireSymbol(u'[');
    node->SetArgument(CVN_DECLARE_ARRAYSIZE, ParsePlainFactor());
    RequireSymbol(u']');
  }
  node->SetArgument(CVN_DECLARE_NAMES, std::move(names));
  node->SetArgument(CVN_DECLARE_DATATYPE, std::move(type));
  if (AcceptKeyword(u"DEFAULT")) node->SetArgument(CVN_DECLARE_DEFAULT, ParseOrExpr(options));
  return node;
}

// Takes over the name token that ParseDeclare has already read and turns it into the cursor's
// declaration: the token ID holds the sensitivity, the arguments hold the return marker and the
// statement name.
TCVNExprTokenPtr TCVNRoutineParser::ParseCursorDeclaration(TCVNExprTokenPtr name, TCVNParseOptions options) {
  name->SetTokenType(ttCURSOR);
  name->SetTokenID(1);  // SENSITIVE, also when no word is written
  if (AcceptKeyword(u"INSENSITIVE"))
    name->SetTokenID(2);
  else if (AcceptKeyword(u"ASENSITIVE"))
    name->SetTokenID(0);
  else
    AcceptKeyword(u"SENSITIVE");
  RequireKeyword(u"CURSOR");
  // Stays null unless WITH RETURN is written, so a filled return slot is what marks a result
  // cursor. WITHOUT RETURN is accepted but leaves the same tree as writing neither.
  TCVNExprTokenPtr result;
  if (IsKeyword(u"WITH")) {
    // Only WITH RETURN depends on this option; the WITHOUT form and the plain form are accepted
    // regardless of it.
    if (!options.Contains(poAllowCursorReturn)) ErrorInvalid(u"result cursor declarations not allowed");
    result = NewToken(ttSTATEMENT);
    NextToken();
    RequireKeyword(u"RETURN");
  } else if (AcceptKeyword(u"WITHOUT")) {
    RequireKeyword(u"RETURN");
  }
  RequireKeyword(u"FOR");
  // The token was made as a name, so its argument slots are laid out here before they are set by
  // index.
  name->SetNumArguments(CVN_CURSORDECL_SLOT_COUNT);
  name->SetArgument(CVN_CURSORDECL_RETURN, std::move(result));
  name->SetArgument(CVN_CURSORDECL_STATEMENT, ParseStatementName());
  return name;
}

// ---- Assignments and settings -------------------------------------------------------------

// SET target "=" expr { "," target "=" expr }, and the SET ... TO settings.
// A setting's words are taken as such only when its second word follows, so
// variables named like them can still be assigned.
TCVNExprTokenPtr TCVNRoutineParser::ParseSet(TCVNParseOptions options, const TCVNString&) {
  TCVNExprTokenPtr node = BeginControl(toSET);
  if ((IsKeyword(u"STATEMENT") || IsKeyword(u"PROCEDURE")) && PeekKeyword(u"CACHE")) {
    // BeginControl made the node for a list of assignments, so both the operator and the slot
    // count are changed to fit the setting.
    node->SetTokenOperator(toSETCACHE);
    node->SetNumArguments(CVN_SETCACHE_SLOT_COUNT);
    // The first word must be tested while it is still current, before NextToken moves on.
    // STATEMENT gives 2 and PROCEDURE gives 8.
    node->SetTokenID(IsKeyword(u"STATEMENT") ? 2 : 8);
    NextToken();
    RequireWords({u"CACHE", u"TO"});
    node->SetArgument(CVN_SETCACHE_VALUE, ParsePlainFactor());
    return node;
  }
  struct Setting {
    std::u16string_view First, Second;
    TCVNTokenOperator Operator;
  };
  static constexpr Setting settings[] = {{u"LOG", u"MESSAGE", toSETLOGMSG},
                                         {u"PROGRESS", u"TO", toSETPROGRESS},
                                         {u"STATUS", u"MESSAGE", toSETSTATUSMSG}};
  // The first setting whose two words both match is parsed and returned; otherwise control falls
  // through to the assignments. In SET log = 1 the word LOG matches, but "=" follows instead of
  // MESSAGE, so log is assigned as a variable.
  for (const Setting& setting : settings) {
    if (!IsKeyword(setting.First) || !PeekKeyword(setting.Second)) continue;
    node->SetTokenOperator(setting.Operator);
    node->SetNumArguments(CVN_SETCACHE_SLOT_COUNT);
    NextToken();
    // For PROGRESS the second word is the TO itself and must be left for RequireKeyword. Skipping
    // it as well would make SET PROGRESS TO 50 look for TO at the 50.
    if (setting.Second != u"TO") NextToken();
    RequireKeyword(u"TO");
    node->SetArgument(CVN_SETCACHE_VALUE, ParsePredicate(options));
    return node;
  }
  do {
    TCVNExprTokenPtr assignment = NewToken(ttCLAUSE);
    // The target is read as a single factor so that "=" is left over for RequireSymbol; a full
    // expression would take a = 1 as a comparison. The caller's options apply to the value on the
    // right, not to the target.
    assignment->SetLeftToken(ParseFactor(TCVNParseOptions{poAllowTableQualifier}));
    RequireSymbol(u'=');
    assignment->SetRightToken(ParseOrExpr(options));
    node->AddArgument(std::move(assignment));
  } while (AcceptSymbol(u','));
  return node;
}

// ---- Exceptions, events, calls ----------------------------------------------------------------

// RAISE [ ERROR CODE simple-expr MESSAGE simple-expr ]; the bare form re-raises
// the error being handled and so belongs in an exception section.
TCVNExprTokenPtr TCVNRoutineParser::ParseRaise(TCVNParseOptions options, const TCVNString&) {
  // RAISE is still the current word here, so ERROR has to be peeked at. RAISE ERROR CODE is
  // accepted without poAllowExceptionHandling, while the bare form needs it.
  if (!options.Contains(poAllowExceptionHandling) && !PeekKeyword(u"ERROR"))
    ErrorInvalid(u"exception handling statements and functions not allowed");
  TCVNExprTokenPtr node = BeginControl(toRAISE);
  // CODE and MESSAGE are both required after ERROR, in this order, so the two slots are filled
  // together or both left empty. Empty slots mean the bare form.
  if (AcceptKeyword(u"ERROR")) {
    RequireKeyword(u"CODE");
    node->SetArgument(CVN_RAISE_CODE, ParseSimpleExpr(options));
    RequireKeyword(u"MESSAGE");
    node->SetArgument(CVN_RAISE_MESSAGE, ParseSimpleExpr(options));
  }
  return node;
}

// Depends on poAllowRetry, a separate option from the one that bare RAISE tests, so a caller can
// allow one without the other.
TCVNExprTokenPtr TCVNRoutineParser::ParseRetry(TCVNParseOptions options, const TCVNString&) {
  if (!options.Contains(poAllowRetry))
    ErrorInvalid(u"exception handling statements and functions not allowed");
  return BeginControl(toRETRY);
}

// Takes no operands and tests no option, so this method puts no limit on where ABORT may stand.
TCVNExprTokenPtr TCVNRoutineParser::ParseAbort(TCVNParseOptions, const TCVNString&) {
  return BeginControl(toABORT);
}

// LOG [ INFORMATION EVENT | WARNING EVENT | ERROR EVENT ] predicate
TCVNExprTokenPtr TCVNRoutineParser::ParseLogEvent(TCVNParseOptions options, const TCVNString&) {
  TCVNExprTokenPtr node = BeginControl(toLOGEVENT);
  static constexpr std::array<std::u16string_view, 3> kinds = {u"INFORMATION", u"WARNING", u"ERROR"};
  // A kind counts only when EVENT follows it, so LOG warning still logs the value of something
  // named warning. The index becomes the token ID: LOG WARNING EVENT x gives 1. Without a kind the
  // ID stays as BeginControl left it.
  for (size_t kind = 0; kind < kinds.size(); ++kind) {
    if (!IsKeyword(kinds[kind]) || !PeekKeyword(u"EVENT")) continue;
    node->SetTokenID(static_cast<int32_t>(kind));
    NextToken();
    NextToken();
    break;
  }
  node->SetArgument(CVN_SETCACHE_VALUE, ParsePredicate(options));
  return node;
}

TCVNExprTokenPtr TCVNRoutineParser::ParseCall(TCVNParseOptions options, const TCVNString&) {
  TCVNExprTokenPtr node = BeginControl(toCALL);
  node->SetArgument(CVN_CALL_PROCEDURE, ParseProcedureRef(options));
  return node;
}

// USE [ database-name ]
TCVNExprTokenPtr TCVNRoutineParser::ParseUse(TCVNParseOptions options, const TCVNString&) {
  if (!options.Contains(poAllowDatabaseUse)) ErrorInvalid(u"database operations not allowed");
  TCVNExprTokenPtr node = BeginControl(toUSEDB);
  // A bare USE is recognised by the line terminator following directly, and leaves the database
  // slot unset. The terminator is asked from LineTerm() instead of being written here as a fixed
  // symbol.
  if (!IsSymbol(LineTerm())) node->SetArgument(CVN_USE_DATABASE, ParseDatabaseName());
  return node;
}

// ---- Transactions ---------------------------------------------------------------------------

// START TRANSACTION [ ON TABLES simple-expr { "," simple-expr } ] [ TIMEOUT factor ]
TCVNExprTokenPtr TCVNRoutineParser::ParseStartTransaction(TCVNParseOptions options, const TCVNString&) {
  TCVNExprTokenPtr node = BeginControl(toSTARTTRANS);
  RequireKeyword(u"TRANSACTION");
  // The tables slot is set only when ON TABLES is written, and the list then needs at least one
  // entry. An unset slot therefore means that no tables were named.
  if (AcceptKeyword(u"ON")) {
    RequireKeyword(u"TABLES");
    TCVNExprTokenPtr tables = NewToken(ttCLAUSE);
    do {
      // Table names are expressions here, or bare names when poConvertDynamic is set. Passing true
      // also clears the database name of a converted entry.
      tables->AddArgument(ParseDynamicName(options, true));
    } while (AcceptSymbol(u','));
    node->SetArgument(CVN_STARTTRANS_TABLES, std::move(tables));
  }
  node->SetArgument(CVN_STARTTRANS_TIMEOUT, ParseOptionalFactor(u"TIMEOUT"));
  return node;
}

// COMMIT [ WORK ] [ NO FLUSH ]
TCVNExprTokenPtr TCVNRoutineParser::ParseCommit(TCVNParseOptions, const TCVNString&) {
  TCVNExprTokenPtr node = BeginControl(toCOMMIT);
  AcceptKeyword(u"WORK");
  if (IsKeyword(u"NO")) {
    // The clause has no content; its presence in the slot is the whole record of NO FLUSH. Once NO
    // is read, FLUSH must follow.
    node->SetArgument(CVN_COMMIT_NOFLUSH, NewToken(ttCLAUSE));
    NextToken();
    RequireKeyword(u"FLUSH");
  }
  return node;
}

// ROLLBACK [ WORK ]
TCVNExprTokenPtr TCVNRoutineParser::ParseRollback(TCVNParseOptions, const TCVNString&) {
  TCVNExprTokenPtr node = BeginControl(toROLLBACK);
  AcceptKeyword(u"WORK");
  return node;
}

// ---- Dynamic SQL ------------------------------------------------------------------------------

TCVNExprTokenPtr TCVNRoutineParser::ParseUsingClause(TCVNParseOptions options) {
  // The clause is returned even when USING is absent, and is then empty. EXECUTE and OPEN can
  // store it as it is, and readers of those slots tell "no values" by the argument count, not by
  // null.
  TCVNExprTokenPtr values = NewToken(ttCLAUSE);
  if (AcceptKeyword(u"USING")) {
    do {
      values->AddArgument(ParseOrExpr(options + poAllowTableQualifier));
    } while (AcceptSymbol(u','));
  }
  return values;
}

// EXECUTE IMMEDIATE simple-expr [ USING ... ], EXECUTE statement-name [ USING ... ]
TCVNExprTokenPtr TCVNRoutineParser::ParseExecute(TCVNParseOptions options, const TCVNString&) {
  TCVNExprTokenPtr node = BeginControl(toEXECUTE);
  // IMMEDIATE is tested first, so in this position it is taken as the keyword and not as the name
  // of a prepared statement.
  if (IsKeyword(u"IMMEDIATE")) {
    node->SetTokenOperator(toEXECUTEIMMEDIATE);
    NextToken();
    // The statement text is parsed with the table qualifier option alone, as in PREPARE; the
    // caller's options reach only the USING values.
    node->SetArgument(CVN_EXECIMMEDIATE_TEXT, ParseSimpleExpr(TCVNParseOptions{poAllowTableQualifier}));
    node->SetArgument(CVN_EXECIMMEDIATE_USING, ParseUsingClause(options));
  } else {
    node->SetArgument(CVN_EXECUTE_STATEMENT, ParseStatementNameRef());
    node->SetArgument(CVN_EXECUTE_USING, ParseUsingClause(options));
  }
  return node;
}

// PREPARE statement-name FROM simple-expr
TCVNExprTokenPtr TCVNRoutineParser::ParsePrepare(TCVNParseOptions, const TCVNString&) {
  TCVNExprTokenPtr node = BeginControl(toPREPARE);
  node->SetArgument(CVN_PREPARE_STATEMENT, ParseStatementNameRef());
  RequireKeyword(u"FROM");
  node->SetArgument(CVN_PREPARE_TEXT, ParseSimpleExpr(TCVNParseOptions{poAllowTableQualifier}));
  return node;
}

TCVNExprTokenPtr TCVNRoutineParser::ParseUnprepare(TCVNParseOptions, const TCVNString&) {
  TCVNExprTokenPtr node = BeginControl(toUNPREPARE);
  node->SetArgument(CVN_UNPREPARE_STATEMENT, ParseStatementNameRef());
  return node;
}

// ---- Cursors ----------------------------------------------------------------------------------

TCVNExprTokenPtr TCVNRoutineParser::ParseDynamicName(TCVNParseOptions options, bool clearDatabase) {
  // The item is read as a whole expression first and judged afterwards. It is converted only if
  // poConvertDynamic is set and the result is a bare column or function reference; a string
  // expression passes through unchanged. As an example, the reference Customers becomes a
  // character constant 'Customers' of length 9.
  TCVNExprTokenPtr item = ParseSimpleExpr(options);
  if (!options.Contains(poConvertDynamic) ||
      (item->TokenType() != ttCOLUMNREF && item->TokenType() != ttFUNCREF))
    return item;
  // Texts of older versions name tables and columns bare; newer ones give
  // string expressions, which the name becomes.
  TCVNString name = item->Name();
  // The length is taken now because the name is moved into the constant further down.
  const auto length = static_cast<int32_t>(name.size());
  // The same token is reused, so the children of the old reference are dropped first; otherwise a
  // function reference would keep its arguments under a constant.
  item->SetLeftToken(nullptr);
  item->SetRightToken(nullptr);
  item->SetNumArguments(0);
  item->SetTokenType(ttCONST);
  item->SetTokenOperator(toNONE);
  item->SetDataType(CVN_TYPE_CHAR);
  item->SetLength(length);
  item->SetTokenConstant(std::move(name));
  if (clearDatabase) item->SetDatabaseName(TCVNString());
  return item;
}

// Reads a parenthesised list with at least one entry, for the column lists of FETCH and INSERT.
// Entries go through the same conversion as table names but keep their database name.
std::vector<TCVNExprTokenPtr> TCVNRoutineParser::ParseDynamicNameList(TCVNParseOptions options) {
  std::vector<TCVNExprTokenPtr> items;
  RequireSymbol(u'(');
  do {
    items.push_back(ParseDynamicName(options, false));
  } while (AcceptSymbol(u','));
  RequireSymbol(u')');
  return items;
}

// The n-th value goes into the n-th pair; a value beyond the columns gets a
// pair without a column, a column beyond the values a pair without a value.
TCVNExprTokenPtr TCVNRoutineParser::PairClause(std::vector<TCVNExprTokenPtr> columns,
                                               std::vector<TCVNExprTokenPtr> values) {
  TCVNExprTokenPtr pairs = NewToken(ttCLAUSE);
  // The longer list decides the number of pairs, so nothing is dropped. Columns (a) with values
  // (1, 2) give the pairs a/1 and nothing/2; an empty column list gives pairs that hold values
  // only.
  const size_t count = columns.size() > values.size() ? columns.size() : values.size();
  for (size_t i = 0; i < count; ++i) {
    TCVNExprTokenPtr pair = NewToken(ttCLAUSE);
    // Pairs are built after both lists have been read, so each copies its position from its
    // column, or from its value if it has none. The pointer is fetched before the moves below
    // empty the vector entries.
    const TCVNExprToken* first = i < columns.size() ? columns[i].get() : values[i].get();
    pair->AssignPos(*first);
    if (i < columns.size()) pair->SetLeftToken(std::move(columns[i]));
    if (i < values.size()) pair->SetRightToken(std::move(values[i]));
    pairs->AddArgument(std::move(pair));
  }
  return pairs;
}

// OPEN cursor-name [ USING expr { "," expr } ]
TCVNExprTokenPtr TCVNRoutineParser::ParseOpen(TCVNParseOptions options, const TCVNString&) {
  TCVNExprTokenPtr node = BeginControl(toOPEN);
  node->SetArgument(CVN_CURSOR_CURSOR, ParseCursorName());
  node->SetArgument(CVN_OPEN_USING, ParseUsingClause(options));
  return node;
}

// The cursor is the only operand. It goes into the slot that OPEN, REFRESH and the cursor changes
// also use; FETCH has a slot of its own for it.
TCVNExprTokenPtr TCVNRoutineParser::ParseClose(TCVNParseOptions, const TCVNString&) {
  TCVNExprTokenPtr node = BeginControl(toCLOSE);
  node->SetArgument(CVN_CURSOR_CURSOR, ParseCursorName());
  return node;
}

TCVNExprTokenPtr TCVNRoutineParser::ParseRefresh(TCVNParseOptions, const TCVNString&) {
  TCVNExprTokenPtr node = BeginControl(toREFRESH);
  node->SetArgument(CVN_CURSOR_CURSOR, ParseCursorName());
  return node;
}

// FETCH [ direction ] FROM cursor-name [ [ "(" columns ")" ] INTO factor { "," factor } ]
TCVNExprTokenPtr TCVNRoutineParser::ParseFetch(TCVNParseOptions options, const TCVNString&) {
  TCVNExprTokenPtr node = BeginControl(toFETCH);
  // The order must match the CVN_FETCH_ constants, because the index is added to CVN_FETCH_NEXT:
  // LAST at index 3 becomes CVN_FETCH_NEXT + 3.
  static constexpr std::array<std::u16string_view, 6> directions = {u"NEXT", u"PRIOR",    u"FIRST",
                                                                    u"LAST", u"ABSOLUTE", u"RELATIVE"};
  // The direction node exists even when no direction is written; it then carries CVN_FETCH_NONE,
  // so readers need no null check.
  TCVNExprTokenPtr direction = NewFixedToken(ttCLAUSE, toNONE, CVN_FETCHDIRECTION_SLOT_COUNT);
  direction->SetTokenID(CVN_FETCH_NONE);
  for (size_t i = 0; i < directions.size(); ++i) {
    if (!IsKeyword(directions[i])) continue;
    direction->SetTokenID(static_cast<int32_t>(i) + CVN_FETCH_NEXT);
    NextToken();
    // Only ABSOLUTE and RELATIVE take a position; for the other directions the slot stays unset.
    if (direction->TokenID() == CVN_FETCH_ABSOLUTE || direction->TokenID() == CVN_FETCH_RELATIVE)
      direction->SetArgument(CVN_FETCHDIRECTION_POSITION, ParsePlainFactor());
    break;
  }
  RequireKeyword(u"FROM");
  node->SetArgument(CVN_FETCH_DIRECTION, std::move(direction));
  node->SetArgument(CVN_FETCH_CURSOR, ParseCursorName());
  // Either "(" or INTO opens the target part, and a column list must then be followed by INTO.
  // Without both, the pairs slot stays unset and the statement only moves the cursor.
  if (IsSymbol(u'(') || IsKeyword(u"INTO")) {
    std::vector<TCVNExprTokenPtr> columns;
    if (IsSymbol(u'(')) columns = ParseDynamicNameList(options);
    RequireKeyword(u"INTO");
    std::vector<TCVNExprTokenPtr> targets;
    do {
      targets.push_back(ParsePlainFactor());
    } while (AcceptSymbol(u','));
    node->SetArgument(CVN_FETCH_PAIRS, PairClause(std::move(columns), std::move(targets)));
  }
  return node;
}

// INSERT INTO cursor-name [ "(" columns ")" ] VALUES "(" expr { "," expr } ")"
TCVNExprTokenPtr TCVNRoutineParser::ParseInsertCursor(TCVNParseOptions options, const TCVNString&) {
  TCVNExprTokenPtr node = BeginControl(toINSERTCURSOR);
  RequireKeyword(u"INTO");
  node->SetArgument(CVN_CURSOR_CURSOR, ParseCursorName());
  std::vector<TCVNExprTokenPtr> columns;
  // The column list is optional. Left out, the vector stays empty and PairClause yields pairs
  // without columns, to be matched by position.
  if (IsSymbol(u'(')) columns = ParseDynamicNameList(options);
  RequireKeyword(u"VALUES");
  RequireSymbol(u'(');
  std::vector<TCVNExprTokenPtr> values;
  do {
    values.push_back(ParseOrExpr(options));
  } while (AcceptSymbol(u','));
  RequireSymbol(u')');
  node->SetArgument(CVN_CURSORCHANGE_PAIRS, PairClause(std::move(columns), std::move(values)));
  return node;
}

// UPDATE cursor-name SET simple-expr "=" expr { "," simple-expr "=" expr }
TCVNExprTokenPtr TCVNRoutineParser::ParseUpdateCursor(TCVNParseOptions options, const TCVNString&) {
  TCVNExprTokenPtr node = BeginControl(toUPDATECURSOR);
  node->SetArgument(CVN_CURSOR_CURSOR, ParseCursorName());
  RequireKeyword(u"SET");
  std::vector<TCVNExprTokenPtr> columns;
  std::vector<TCVNExprTokenPtr> values;
  do {
    // Column and value are read in the same pass, so both lists have equal length and PairClause
    // leaves no gaps. The column is a simple expression, which must end before the "=" that
    // separates it from its value.
    columns.push_back(ParseDynamicName(options, false));
    RequireSymbol(u'=');
    values.push_back(ParseOrExpr(options));
  } while (AcceptSymbol(u','));
  node->SetArgument(CVN_CURSORCHANGE_PAIRS, PairClause(std::move(columns), std::move(values)));
  return node;
}

// DELETE FROM cursor-name
TCVNExprTokenPtr TCVNRoutineParser::ParseDeleteCursor(TCVNParseOptions, const TCVNString&) {
  TCVNExprTokenPtr node = BeginControl(toDELETECURSOR);
  RequireKeyword(u"FROM");
  node->SetArgument(CVN_CURSOR_CURSOR, ParseCursorName());
  return node;
}

}  // namespace cvn
