// The procedural parser's frame: the routine entries, the block reader, the
// label rule, ParseControl with its handler table, and the conditional and
// loop statements, whose bodies are blocks.

#include "engine/sql/parse/cvnparseproc.h"

#include <array>

#include "engine/foundation/text/cvncollation.h"

namespace cvn {

namespace {

// Reads routines and their bodies by recursive descent and returns them as token trees. A routine
// entry reads its heading and hands the body to ParseBlock, which collects statements through
// ParseBlockStatements; that reads an optional label, then sends BEGIN back to ParseBlock and
// other words to ParseControl. ParseControl picks a handler from a table, and the conditional and
// loop handlers call ParseBlock again for their unnamed bodies. Every step works on the one
// current token, so a block must stop in front of the word its caller needs next. Permissions
// travel down only in the options.
constexpr std::u16string_view kControlWords =
    u"BEGIN, DECLARE, RAISE, SET, LOG, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, START, "
    u"COMMIT, ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, DELETE";
// Both lists are only text for the error message in ParseControl. Which words are accepted is
// decided by the handler table, so a new statement has to be added there as well as here.
constexpr std::u16string_view kControlWordsWithoutRaise =
    u"BEGIN, DECLARE, SET, LOG, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, START, COMMIT, "
    u"ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, DELETE";

// Words that start a statement (or end a block) and therefore are no label.
constexpr std::u16string_view kStatementWords[] = {
    u"BEGIN", u"END",  u"DECLARE", u"RAISE",    u"RETRY",     u"SET",    u"LOG",    u"ABORT",
    u"IF",    u"ELSE", u"CASE",    u"ITERATE",  u"LEAVE",     u"LOOP",   u"REPEAT", u"WHILE",
    u"FOR",   u"USE",  u"START",   u"ROLLBACK", u"COMMIT",    u"OPEN",   u"CLOSE",  u"REFRESH",
    u"FETCH", u"CALL", u"PREPARE", u"EXECUTE",  u"UNPREPARE", u"INSERT", u"UPDATE", u"DELETE"};

}  // namespace

// The handler table, indexed by operator - toABORT.
TCVNRoutineParser::TCVNControlHandler TCVNRoutineParser::ControlHandler(TCVNTokenOperator op) noexcept {
  // Built once, on the first call, and only read afterwards. The slots that no set call fills stay
  // null, which ParseControl reports as an unexpected word.
  static const std::array<TCVNControlHandler, CVN_CONTROL_HANDLER_COUNT> table = [] {
    std::array<TCVNControlHandler, CVN_CONTROL_HANDLER_COUNT> t{};
    auto set = [&t](TCVNTokenOperator o, TCVNControlHandler h) {
      // Each operator registered here must lie within CVN_CONTROL_HANDLER_COUNT of
      // CVN_FIRST_CONTROL_OPERATOR, since the index isn't checked.
      t[static_cast<size_t>(o - CVN_FIRST_CONTROL_OPERATOR)] = h;
    };
    set(toABORT, &TCVNRoutineParser::ParseAbort);
    set(toCALL, &TCVNRoutineParser::ParseCall);
    set(toCASE, &TCVNRoutineParser::ParseCaseStatement);
    set(toCLOSE, &TCVNRoutineParser::ParseClose);
    set(toCOMMIT, &TCVNRoutineParser::ParseCommit);
    set(toDECLARE, &TCVNRoutineParser::ParseDeclare);
    set(toDELETECURSOR, &TCVNRoutineParser::ParseDeleteCursor);
    set(toEXECUTE, &TCVNRoutineParser::ParseExecute);
    set(toFETCH, &TCVNRoutineParser::ParseFetch);
    set(toIF, &TCVNRoutineParser::ParseIf);
    set(toINSERTCURSOR, &TCVNRoutineParser::ParseInsertCursor);
    set(toITERATE, &TCVNRoutineParser::ParseIterateLeave);
    set(toLEAVE, &TCVNRoutineParser::ParseIterateLeave);
    set(toLOGEVENT, &TCVNRoutineParser::ParseLogEvent);
    set(toLOOP, &TCVNRoutineParser::ParseLoop);
    set(toOPEN, &TCVNRoutineParser::ParseOpen);
    set(toPREPARE, &TCVNRoutineParser::ParsePrepare);
    set(toRAISE, &TCVNRoutineParser::ParseRaise);
    set(toREFRESH, &TCVNRoutineParser::ParseRefresh);
    set(toREPEAT, &TCVNRoutineParser::ParseRepeat);
    set(toRETRY, &TCVNRoutineParser::ParseRetry);
    set(toROLLBACK, &TCVNRoutineParser::ParseRollback);
    set(toSET, &TCVNRoutineParser::ParseSet);
    set(toSTARTTRANS, &TCVNRoutineParser::ParseStartTransaction);
    set(toUNPREPARE, &TCVNRoutineParser::ParseUnprepare);
    set(toUPDATECURSOR, &TCVNRoutineParser::ParseUpdateCursor);
    set(toUSEDB, &TCVNRoutineParser::ParseUse);
    set(toWHILE, &TCVNRoutineParser::ParseWhile);
    return t;
  }();
  // Must come before the indexing: an operator below the first control operator would give an
  // index outside the array.
  if (!IsControlOperator(op)) return nullptr;
  return table[static_cast<size_t>(op - CVN_FIRST_CONTROL_OPERATOR)];
}

// ---- ParseControl -----------------------------------------------------------------------------

TCVNExprTokenPtr TCVNRoutineParser::DoParseStatement(TCVNParseOptions options) {
  const TCVNTokenOperator op = FindControlName();
  // The three transaction statements have handlers in the procedural table, so they are taken out
  // here before the base class sees them.
  if (op != toSTARTTRANS && op != toCOMMIT && op != toROLLBACK)
    return TCVNStatementParser::DoParseStatement(options);
  // The terminator option is removed because the terminator is read just below. If ParseControl
  // consumed it, the RequireSymbol call would ask for a second one.
  TCVNExprTokenPtr root = ParseControl(options - poRequireLineTerm, TCVNString());
  if (options.Contains(poRequireLineTerm))
    RequireSymbol(LineTerm());
  else
    AcceptSymbol(LineTerm());
  // Exactly one statement is allowed, so text left after the optional or required terminator is an
  // error.
  if (!AtEnd()) ErrorExpectedItem(u"end of expression");
  return root;
}

TCVNExprTokenPtr TCVNRoutineParser::ParseControl(TCVNParseOptions options, const TCVNString& label) {
  // Has to run while the statement's first word is still current, because the handler moves past
  // it in BeginControl.
  MarkControlLine();
  // The word is looked up by its text, whatever the kind of token.
  const TCVNControlHandler handler = ControlHandler(FindControlName());
  // The error call must not return, as the next statement calls through handler. The option only
  // selects the message: RAISE finds its handler with or without poAllowExceptionHandling.
  if (handler == nullptr)
    ErrorExpectedItem(options.Contains(poAllowExceptionHandling) ? kControlWords : kControlWordsWithoutRaise);
  TCVNExprTokenPtr statement = (this->*handler)(options, label);
  // ParseBlock sets this option for its statements, so each one inside a block ends with the
  // terminator, while a caller that reads the terminator itself leaves the option out.
  if (options.Contains(poRequireLineTerm)) RequireSymbol(LineTerm());
  return statement;
}

TCVNExprTokenPtr TCVNRoutineParser::BeginControl(TCVNTokenOperator op) {
  const int32_t slots = ControlSlotCount(op);
  // The node is created before NextToken, while the statement word is current. Operators without
  // fixed slots get a plain node.
  TCVNExprTokenPtr node = slots > 0 ? NewFixedToken(ttCONTROL, op, slots) : NewToken(ttCONTROL, op);
  NextToken();
  return node;
}

// ---- Labels -----------------------------------------------------------------------------------

bool TCVNRoutineParser::IsAnyKeyword(std::initializer_list<std::u16string_view> words) const {
  for (std::u16string_view word : words)
    if (IsKeyword(word)) return true;
  return false;
}

TCVNString TCVNRoutineParser::ParseLabel() {
  // A word missing from this list is treated as a possible label, so a new statement word must be
  // added or its statement fails for want of a colon.
  for (std::u16string_view word : kStatementWords)
    if (IsKeyword(word)) return TCVNString();
  if (!IsIdentifier()) ErrorExpectedItem(u"label name");
  TCVNString label = GetTokenText();
  NextToken();
  RequireSymbol(u':');
  // For "outer: LOOP" the label is "outer" and LOOP stays current for the caller. A label before
  // IF or SET is rejected here.
  if (!IsAnyKeyword({u"BEGIN", u"LOOP", u"REPEAT", u"WHILE", u"FOR"}))
    ErrorExpectedItem(u"BEGIN, LOOP, REPEAT, WHILE, FOR");
  return label;
}

// After END LOOP (REPEAT, WHILE) only the statement's own label may stand
// before the terminator; an unlabelled loop takes none.
void TCVNRoutineParser::ParseEndLabel(const TCVNString& label) {
  // Repeating the label is optional even for a labelled loop, so this test comes before the label
  // is looked at.
  if (IsSymbol(LineTerm()) || AtEnd()) return;
  if (label.empty()) ErrorExpected(LineTerm());
  // The comparison ignores case: a loop labelled Outer may end with END LOOP OUTER.
  if (!IsIdentifier() || !SameTextIgnoreCase(GetTokenText(), label)) ErrorExpectedItem(label);
  NextToken();
}

// ---- Blocks -----------------------------------------------------------------------------------

void TCVNRoutineParser::ParseBlockStatements(TCVNExprToken& clause, TCVNParseOptions options,
                                             std::initializer_list<std::u16string_view> stops) {
  // The end of the text ends the statements too: the word that closes the
  // block is then reported missing.
  while (!AtEnd() && !IsAnyKeyword(stops)) {
    const TCVNString label = ParseLabel();
    // BEGIN has no handler of its own and goes to ParseBlock. The named option is added again
    // because ParseBlock strips it from the options of its statements.
    if (IsKeyword(u"BEGIN"))
      clause.AddArgument(ParseBlock(options + poRequireNamedBlock, label));
    else
      clause.AddArgument(ParseControl(options, label));
  }
}

TCVNExprTokenPtr TCVNRoutineParser::ParseBlock(TCVNParseOptions flags, const TCVNString& label) {
  // Blocks count as nesting levels like parentheses: each nested statement
  // adds a few tree levels and a few frames.
  TDepthGuard depth(*this);
  // Closed at the end of the method, where the height gathered from the block's contents is
  // reported with one level added for the block itself.
  THeightScope scope(*this);
  const bool named = flags.Contains(poRequireNamedBlock);
  // The declarations and statements slots always receive a clause, perhaps an empty one. The
  // return and handler slots are filled only when those parts are present.
  TCVNExprTokenPtr block = NewFixedToken(ttBLOCK, named ? toNAMED : toNONE, CVN_BLOCK_SLOT_COUNT);
  if (named) {
    RequireKeyword(u"BEGIN");
    block->SetName(label);
  }

  // Declarations, only at the start of a named block.
  TCVNExprTokenPtr declarations = NewToken(ttBLOCKCLAUSE);
  if (named) {
    // Stops at the first word other than DECLARE. A later DECLARE is read as an ordinary
    // statement, without poAllowDeclarations.
    while (IsKeyword(u"DECLARE"))
      declarations->AddArgument(ParseControl(flags + poAllowDeclarations + poRequireLineTerm, TCVNString()));
  }
  block->SetArgument(CVN_BLOCK_DECLARATIONS, std::move(declarations));

  // The statements.
  TCVNParseOptions statementOptions = flags + poRequireLineTerm - poAllowDeclarations - poRequireNamedBlock;
  // Limits how deep RETURN may stand. If a named block holds poRequireReturn, an IF directly in it
  // passes the option to its branches, so RETURN is accepted there; an IF inside such a branch no
  // longer receives it, and RETURN is refused.
  if (!named) statementOptions -= poRequireReturn;
  TCVNExprTokenPtr statements = NewToken(ttBLOCKCLAUSE);
  // The stop word is left unread. An unnamed body also stops at words of its enclosing statement,
  // such as ELSEIF or UNTIL, which a named block doesn't accept as its end.
  if (named)
    ParseBlockStatements(*statements, statementOptions, {u"END", u"FINALLY", u"EXCEPTION", u"RETURN"});
  else
    ParseBlockStatements(
        *statements, statementOptions,
        {u"END", u"FINALLY", u"EXCEPTION", u"ELSEIF", u"ELSE", u"WHEN", u"UNTIL", u"RETURN"});
  block->SetArgument(CVN_BLOCK_STATEMENTS, std::move(statements));

  // RETURN, where the block's own options allow it.
  MarkControlLine();
  if (IsKeyword(u"RETURN")) {
    // Tests the block's own flags, not statementOptions, from which an unnamed block has already
    // dropped the permission.
    if (!flags.Contains(poRequireReturn)) ErrorInvalid(u"RETURN statement not allowed");
    TCVNExprTokenPtr result = BeginControl(toRETURN);
    result->SetArgument(CVN_RETURN_VALUE, ParseOrExpr(flags));
    // Required whatever the line terminator option says. RETURN closes the statement list: only a
    // handler section or the closing word can follow.
    RequireSymbol(LineTerm());
    block->SetArgument(CVN_BLOCK_RETURN, std::move(result));
  }

  // A FINALLY or an EXCEPTION section.
  if (IsKeyword(u"FINALLY")) {
    TCVNExprTokenPtr section = NewToken(ttBLOCKCLAUSE);
    // Both kinds of section share the handler slot, so the token ID is what tells them apart. A
    // block can have one section, not both.
    section->SetTokenID(CVN_BLOCKHANDLER_FINALLY);
    NextToken();
    // RETURN ends the section but isn't read afterwards, so in a named block it fails at the check
    // for END.
    ParseBlockStatements(
        *section, statementOptions,
        {u"END", u"FINALLY", u"EXCEPTION", u"ELSEIF", u"ELSE", u"WHEN", u"UNTIL", u"RETURN"});
    block->SetArgument(CVN_BLOCK_HANDLER, std::move(section));
  } else if (IsKeyword(u"EXCEPTION")) {
    TCVNExprTokenPtr section = NewToken(ttBLOCKCLAUSE);
    section->SetTokenID(CVN_BLOCKHANDLER_EXCEPTION);
    NextToken();
    // The added option also reaches blocks nested in this section, because ParseBlock derives its
    // statement options from the flags it is given.
    ParseBlockStatements(*section, statementOptions + poAllowExceptionHandling,
                         {u"END", u"EXCEPTION", u"ELSEIF", u"ELSE", u"WHEN", u"UNTIL", u"RETURN"});
    block->SetArgument(CVN_BLOCK_HANDLER, std::move(section));
  }

  // An unnamed block leaves its closing word to the caller, which needs END for END IF or END
  // LOOP.
  if (named) {
    RequireKeyword(u"END");
    // Nested named blocks always take this first branch, since statementOptions include
    // poRequireLineTerm. The end-of-text check therefore concerns only an outermost block.
    if (flags.Contains(poRequireLineTerm))
      RequireSymbol(LineTerm());
    else if (flags.Contains(poCheckEndRoutine) && !AtEnd())
      ErrorExpectedItem(u"end of expression");
  }
  ReportHeight(scope.Close() + 1);
  return block;
}

// ---- Conditional statements ---------------------------------------------------------------------

void TCVNRoutineParser::AddBranch(TCVNExprToken& node, TCVNExprTokenPtr condition, TCVNParseOptions options) {
  // Conditions and results are parallel lists matched by position. IF a THEN ... ELSEIF b THEN ...
  // ELSE ... gives the conditions a, b, null and three blocks, so both lists must grow together.
  node.Argument(CVN_CONDITIONAL_OPTIONS)->AddArgument(std::move(condition));
  node.Argument(CVN_CONDITIONAL_RESULTS)
      ->AddArgument(ParseBlock(options - poRequireNamedBlock, TCVNString()));
}

// IF expr THEN block { ELSEIF expr THEN block } [ ELSE block ] END IF
TCVNExprTokenPtr TCVNRoutineParser::ParseIf(TCVNParseOptions options, const TCVNString&) {
  TCVNExprTokenPtr node = BeginControl(toIF);
  node->SetArgument(CVN_CONDITIONAL_OPTIONS, NewToken(ttCLAUSE, toIFOPTION));
  node->SetArgument(CVN_CONDITIONAL_RESULTS, NewToken(ttCLAUSE, toIFRESULT));
  do {
    TCVNExprTokenPtr condition = ParseOrExpr(options);
    RequireKeyword(u"THEN");
    AddBranch(*node, std::move(condition), options);
  } while (AcceptKeyword(u"ELSEIF"));
  // Accepted once and last: after the ELSE body only END IF fits, so a second ELSE or a late
  // ELSEIF is an error.
  if (AcceptKeyword(u"ELSE")) AddBranch(*node, nullptr, options);
  RequireWords({u"END", u"IF"});
  return node;
}

TCVNExprTokenPtr TCVNRoutineParser::CaseComparison(const TCVNExprToken& operand, TCVNExprTokenPtr value) {
  // The operand is cloned because every WHEN needs its own copy in the tree. CASE x WHEN 1 WHEN 2
  // yields the conditions x = 1 and x = 2.
  TCVNExprTokenPtr comparison = CreateBinaryToken(toEQ, CloneTree(&operand), nullptr);
  // The position must be copied before value is moved into the right side, after which the pointer
  // is empty.
  comparison->AssignPos(*value);
  comparison->SetRightToken(std::move(value));
  return comparison;
}

// CASE [ expr ] WHEN expr THEN block { WHEN expr THEN block } [ ELSE block ] END CASE
TCVNExprTokenPtr TCVNRoutineParser::ParseCaseStatement(TCVNParseOptions options, const TCVNString&) {
  TCVNExprTokenPtr node = BeginControl(toCASE);
  node->SetArgument(CVN_CONDITIONAL_OPTIONS, NewToken(ttCLAUSE, toCASEOPTION));
  node->SetArgument(CVN_CONDITIONAL_RESULTS, NewToken(ttCLAUSE, toCASERESULT));
  // The operand is a template: each WHEN compares a copy of it.
  TCVNExprTokenPtr operand;
  if (!IsKeyword(u"WHEN")) operand = ParseOrExpr(options);
  // Only checks the word, which the loop then consumes. This guarantees at least one WHEN branch,
  // which the loop alone would not.
  ExpectKeyword(u"WHEN");
  while (AcceptKeyword(u"WHEN")) {
    TCVNExprTokenPtr condition = ParseOrExpr(options);
    // Without an operand the WHEN expression is itself the condition.
    if (operand != nullptr) condition = CaseComparison(*operand, std::move(condition));
    RequireKeyword(u"THEN");
    AddBranch(*node, std::move(condition), options);
  }
  if (AcceptKeyword(u"ELSE")) AddBranch(*node, nullptr, options);
  RequireWords({u"END", u"CASE"});
  return node;
}

// ---- Loops ------------------------------------------------------------------------------------

// [ label ":" ] LOOP block END LOOP [ label ]
TCVNExprTokenPtr TCVNRoutineParser::ParseLoop(TCVNParseOptions options, const TCVNString& label) {
  TCVNExprTokenPtr node = BeginControl(toLOOP);
  node->SetName(label);
  // The terminator option may stay in the options: ParseBlock looks for a terminator after END
  // only in a named block.
  node->SetArgument(CVN_LOOP_BLOCK, ParseBlock(options - poRequireNamedBlock, TCVNString()));
  RequireWords({u"END", u"LOOP"});
  ParseEndLabel(label);
  return node;
}

// [ label ":" ] REPEAT block UNTIL expr END REPEAT [ label ]
TCVNExprTokenPtr TCVNRoutineParser::ParseRepeat(TCVNParseOptions options, const TCVNString& label) {
  TCVNExprTokenPtr node = BeginControl(toREPEAT);
  node->SetName(label);
  // The body stops at UNTIL without reading it, so the condition follows the block here, whereas
  // WHILE reads its condition first.
  node->SetArgument(CVN_REPEAT_BLOCK, ParseBlock(options - poRequireNamedBlock, TCVNString()));
  RequireKeyword(u"UNTIL");
  node->SetArgument(CVN_REPEAT_CONDITION, ParseOrExpr(options));
  RequireWords({u"END", u"REPEAT"});
  ParseEndLabel(label);
  return node;
}

// [ label ":" ] WHILE expr DO block END WHILE [ label ]
TCVNExprTokenPtr TCVNRoutineParser::ParseWhile(TCVNParseOptions options, const TCVNString& label) {
  TCVNExprTokenPtr node = BeginControl(toWHILE);
  node->SetName(label);
  node->SetArgument(CVN_WHILE_CONDITION, ParseOrExpr(options));
  RequireKeyword(u"DO");
  node->SetArgument(CVN_WHILE_BLOCK, ParseBlock(options - poRequireNamedBlock, TCVNString()));
  RequireWords({u"END", u"WHILE"});
  ParseEndLabel(label);
  return node;
}

// ITERATE [ label ], LEAVE [ label ]
TCVNExprTokenPtr TCVNRoutineParser::ParseIterateLeave(TCVNParseOptions, const TCVNString&) {
  // One handler serves both words, so the operator is looked up again, before BeginControl moves
  // past the word.
  TCVNExprTokenPtr node = BeginControl(FindControlName());
  // Without a label the name is left unset. The label isn't compared with the enclosing loops
  // here.
  if (IsIdentifier()) {
    node->SetName(GetTokenText());
    NextToken();
  }
  return node;
}

// ---- Routine entries --------------------------------------------------------------------------

TCVNExprTokenPtr TCVNRoutineParser::ParseMainBlock(TCVNParseOptions options) {
  return ParseBlock(options + poRequireNamedBlock, TCVNString());
}

// FUNCTION name [ parameters ] RETURNS data-type ( EXTERNAL NAME module | block )
TCVNExprTokenPtr TCVNRoutineParser::DoParseFunctionRoutine(TCVNParseOptions options) {
  RequireKeyword(u"FUNCTION");
  TCVNExprTokenPtr routine = ParseFunctionName();
  ParseRoutineSignature(*routine, options, true, options);
  return routine;
}

// PROCEDURE name [ parameters ] ( EXTERNAL NAME module | block )
TCVNExprTokenPtr TCVNRoutineParser::DoParseProcedureRoutine(TCVNParseOptions options) {
  RequireKeyword(u"PROCEDURE");
  TCVNExprTokenPtr routine = ParseProcedureName();
  ParseRoutineSignature(*routine, options, false, options);
  return routine;
}

// SCRIPT [ parameters ] block
TCVNExprTokenPtr TCVNRoutineParser::DoParseScriptRoutine(TCVNParseOptions options) {
  // Checks the word without passing it, so the node is created at SCRIPT; a script has no name to
  // supply a node.
  ExpectKeyword(u"SCRIPT");
  TCVNExprTokenPtr routine = NewFixedToken(ttSCRIPT, toNONE, CVN_ROUTINE_SLOT_COUNT);
  NextToken();
  // Output parameters are allowed for the parameter list only; the body is parsed with the
  // original options.
  routine->SetArgument(CVN_ROUTINE_PARAMS, ParseParameterList(options + poAllowOutParameters));
  routine->SetArgument(CVN_ROUTINE_BLOCK, ParseMainBlock(options));
  return routine;
}

// JOB name block
TCVNExprTokenPtr TCVNRoutineParser::DoParseJobRoutine(TCVNParseOptions options) {
  RequireKeyword(u"JOB");
  TCVNExprTokenPtr routine = ParseJobName();
  // The name node becomes the routine node, so it needs its slots before they are set. Jobs take
  // no parameters and get an empty clause in that slot.
  routine->SetNumArguments(CVN_ROUTINE_SLOT_COUNT);
  routine->SetArgument(CVN_ROUTINE_PARAMS, NewToken(ttCLAUSE));
  routine->SetArgument(CVN_ROUTINE_BLOCK, ParseMainBlock(options));
  return routine;
}

// TRIGGER name block
TCVNExprTokenPtr TCVNRoutineParser::DoParseTriggerRoutine(TCVNParseOptions options) {
  RequireKeyword(u"TRIGGER");
  TCVNExprTokenPtr routine = ParseTriggerName();
  StartTriggerRoutine(*routine);
  routine->SetArgument(CVN_ROUTINE_BLOCK, ParseMainBlock(options));
  return routine;
}

}  // namespace cvn
