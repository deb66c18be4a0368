// The parse routines of the built-in functions and CASE. Each builds a
// ttFUNCREF with its operator at the name's position, sets the result type
// known at parse (validation refines it) and reads the argument syntax of its
// function; the argument order is what validation and evaluation rely on.

#include "engine/foundation/base/cvntype.h"
#include "engine/sql/parse/cvnparser.h"

namespace cvn {

namespace {

// The result type that a call of op has before validation; 0 when only
// validation can tell.
int32_t ParseTimeType(TCVNTokenOperator op) {
  // Operators missing from the switch fall to the default, so ABS or ROUND starts without a type
  // while CEILING starts as BIGINT. Handlers such as ParseConcat and ParsePower pass their type
  // straight to BeginCall instead of asking here, so a changed result type has to be kept the same
  // in both places.
  switch (op) {
    case toLOWER:
    case toUPPER:
    case toLEFT:
    case toRIGHT:
    case toREPEATSTR:
    case toCONCAT:
    case toSUBSTRING:
    case toREPLACE:
    case toOPERATION:
    case toTRIM:
    case toTRIMBOTH:
    case toTRIMLEADING:
    case toTRIMTRAILING:
    case toQUOTEDSTR:
    case toCOLNAME:
    case toERRORMSG:
    case toCURCOMPUTER:
    case toCURDATABASE:
    case toCURUSER:
    case toCURGUID:
      return CVN_TYPE_CHAR;
    case toLASTIDENTITY:
    case toLENGTH:
    case toPOS:
    case toOCCURS:
    case toEXTRACT:
    case toSIGN:
    case toCOLCOUNT:
    case toROWCOUNT:
    case toROWSAFFECTED:
    case toERRORCODE:
    case toCURSESSIONID:
      return CVN_TYPE_INTEGER;
    case toCEILING:
    case toFLOOR:
      return CVN_TYPE_BIGINT;
    case toACOS:
    case toASIN:
    case toATAN:
    case toCOS:
    case toCOT:
    case toDEGREES:
    case toEXP:
    case toLOG:
    case toLOG10:
    case toRADIANS:
    case toSIN:
    case toSQRT:
    case toTAN:
    case toATAN2:
    case toPOWER:
    case toPI:
    case toRAND:
      return CVN_TYPE_FLOAT;
    case toINTRANS:
    case toEXISTS:
    case toBOF:
    case toEOF:
    case toSENSITIVE:
    case toSTMTRESULT:
    case toABORTED:
    case toLOADINGUPDATES:
      return CVN_TYPE_BOOLEAN;
    case toCURDATE:
      return CVN_TYPE_DATE;
    case toCURTIME:
      return CVN_TYPE_TIME;
    case toCURTIMESTAMP:
      return CVN_TYPE_TIMESTAMP;
    case toCURVERSION:
      return CVN_TYPE_DECIMAL;
    default:
      return CVN_TYPE_NONE;
  }
}

}  // namespace

// Fills the dispatch table that maps a function operator to its parse routine. One handler can
// serve several operators because it receives the operator as a parameter; an operator not named
// below keeps a null entry.
void TCVNSQLParser::InitFunctionsTable() {
  // Cleared before the assignments, so that an operator without a handler reads as null rather
  // than as an undefined pointer.
  FFunctionsTable.fill(nullptr);
  // The table index is the distance from CVN_FIRST_FUNCTION_OPERATOR: the first function operator
  // lands in slot 0, one three places later in slot 3. An operator passed here must not lie below
  // that base, since the difference is cast to an unsigned index.
  auto set = [this](std::initializer_list<TCVNTokenOperator> operators, TCVNFunctionHandler handler) {
    for (TCVNTokenOperator op : operators)
      FFunctionsTable[static_cast<size_t>(op - CVN_FIRST_FUNCTION_OPERATOR)] = handler;
  };
  set({toSUM, toRUNSUM, toAVG, toSTDDEV}, &TCVNSQLParser::ParseAggregate);
  set({toMIN, toMAX}, &TCVNSQLParser::ParseMinMax);
  set({toCOUNT}, &TCVNSQLParser::ParseCount);
  set({toLIST}, &TCVNSQLParser::ParseList);
  set({toLOWER, toUPPER, toLENGTH, toABS,     toACOS, toASIN, toATAN, toCOS,     toCOT,   toDEGREES,
       toEXP,   toLOG,   toLOG10,  toRADIANS, toSIN,  toSQRT, toTAN,  toCEILING, toFLOOR, toSIGN},
      &TCVNSQLParser::ParseOneArgument);
  set({toLASTIDENTITY, toATAN2}, &TCVNSQLParser::ParseTwoArguments);
  set({toOPERATION, toPI, toABORTED, toLOADINGUPDATES, toCURCOMPUTER, toCURDATABASE, toCURUSER, toCURGUID,
       toCURSESSIONID, toCURVERSION},
      &TCVNSQLParser::ParseNoArguments);
  set({toLEFT, toRIGHT, toREPEATSTR}, &TCVNSQLParser::ParseLeftRight);
  set({toCONCAT}, &TCVNSQLParser::ParseConcat);
  set({toSUBSTRING}, &TCVNSQLParser::ParseSubstring);
  set({toREPLACE}, &TCVNSQLParser::ParseReplace);
  set({toPOS, toOCCURS}, &TCVNSQLParser::ParsePosition);
  set({toCARDINALITY}, &TCVNSQLParser::ParseCardinality);
  set({toCAST}, &TCVNSQLParser::ParseCast);
  set({toTRIM}, &TCVNSQLParser::ParseTrim);
  set({toTRIMBOTH, toTRIMLEADING, toTRIMTRAILING}, &TCVNSQLParser::ParseTrimShort);
  set({toEXTRACT}, &TCVNSQLParser::ParseExtract);
  set({toROUND, toTRUNCATE}, &TCVNSQLParser::ParseRoundTruncate);
  set({toPOWER}, &TCVNSQLParser::ParsePower);
  set({toRAND}, &TCVNSQLParser::ParseRand);
  set({toQUOTEDSTR}, &TCVNSQLParser::ParseQuotedStr);
  set({toINTRANS}, &TCVNSQLParser::ParseInTransaction);
  set({toIIF, toIFNULL}, &TCVNSQLParser::ParseIif);
  set({toNULLIF}, &TCVNSQLParser::ParseNullIf);
  set({toCOALESCE}, &TCVNSQLParser::ParseCoalesce);
  set({toEXISTS}, &TCVNSQLParser::ParseExists);
  set({toICASE}, &TCVNSQLParser::ParseCase);
  set({toCOLCOUNT, toBOF, toEOF, toSENSITIVE, toROWCOUNT}, &TCVNSQLParser::ParseCursorFunction);
  set({toCOLNAME}, &TCVNSQLParser::ParseColumnName);
  set({toROWSAFFECTED, toSTMTRESULT}, &TCVNSQLParser::ParseStatementFunction);
  set({toERRORCODE, toERRORMSG}, &TCVNSQLParser::ParseErrorFunction);
  set({toCURDATE, toCURTIME, toCURTIMESTAMP}, &TCVNSQLParser::ParseCurrentDateTime);
}

// ---- Helpers ----------------------------------------------------------------------------------

TCVNExprTokenPtr TCVNSQLParser::BeginCall(TCVNTokenOperator op, int32_t dataType) {
  // The node is made while the function name is still the current token; creating it after
  // NextToken would tie it to whatever follows the name.
  TCVNExprTokenPtr node = NewToken(ttFUNCREF, op);
  // CVN_TYPE_NONE leaves the node's type untouched for validation to settle.
  if (dataType != CVN_TYPE_NONE) node->SetDataType(dataType);
  // Steps over the name, so a handler continues at the opening parenthesis, or at the token after
  // the call when the parentheses are optional.
  NextToken();
  return node;
}

// Lets a word and a comma stand for the same separator. The tree does not record which one was
// written, so SUBSTRING(s FROM 2 FOR 3), SUBSTRING(s, 2, 3) and even SUBSTRING(s FROM 2, 3) give
// the same three arguments.
bool TCVNSQLParser::AcceptSeparator(std::u16string_view keyword) {
  return AcceptKeyword(keyword) || AcceptSymbol(u',');
}

// The mandatory form of AcceptSeparator; the message is the text that names both spellings to the
// user, so it should match the keyword passed.
void TCVNSQLParser::RequireSeparator(std::u16string_view keyword, std::u16string_view message) {
  if (!AcceptSeparator(keyword)) ErrorExpectedItem(message);
}

// A level-5 argument (no wildcard).
TCVNExprTokenPtr TCVNSQLParser::ParseArgument(TCVNParseOptions options) {
  // The caller may permit * for its own level, as a select list does; taking the option away here
  // keeps that permission from leaking into a function's argument.
  return ParseSimpleExpr(options - poAllowAllColumns);
}

// A full expression as argument (no wildcard).
TCVNExprTokenPtr TCVNSQLParser::ParseFullArgument(TCVNParseOptions options) {
  return ParseOrExpr(options - poAllowAllColumns);
}

// Called before BeginCall in each aggregate handler, so the refusal comes while the function name
// is still the current token and before a node is built.
void TCVNSQLParser::CheckAggregatesAllowed(TCVNParseOptions options) {
  if (!options.Contains(poAllowAggregates)) ErrorInvalid(u"aggregate functions not allowed");
}

// ---- Aggregates ------------------------------------------------------------------------------

TCVNExprTokenPtr TCVNSQLParser::ParseAggregate(TCVNTokenOperator op, TCVNParseOptions options) {
  CheckAggregatesAllowed(options);
  TCVNExprTokenPtr node = BeginCall(op, CVN_TYPE_NONE);
  RequireSymbol(u'(');
  // Token ID 1 marks DISTINCT. Without the keyword the ID is left as NewToken made it.
  if (AcceptKeyword(u"DISTINCT")) node->SetTokenID(1);
  node->AddArgument(ParseArgument(options));
  RequireSymbol(u')');
  return node;
}

// Differs from ParseAggregate only in not reading DISTINCT, which could not change a smallest or
// largest value.
TCVNExprTokenPtr TCVNSQLParser::ParseMinMax(TCVNTokenOperator op, TCVNParseOptions options) {
  CheckAggregatesAllowed(options);
  TCVNExprTokenPtr node = BeginCall(op, CVN_TYPE_NONE);
  RequireSymbol(u'(');
  node->AddArgument(ParseArgument(options));
  RequireSymbol(u')');
  return node;
}

// The one aggregate here that accepts *, and only in the branch without DISTINCT does it add that
// permission itself.
TCVNExprTokenPtr TCVNSQLParser::ParseCount(TCVNTokenOperator op, TCVNParseOptions options) {
  CheckAggregatesAllowed(options);
  TCVNExprTokenPtr node = BeginCall(op, CVN_TYPE_NONE);
  RequireSymbol(u'(');
  if (AcceptKeyword(u"DISTINCT")) {
    node->SetTokenID(1);
    node->AddArgument(ParseSimpleExpr(options));
  } else {
    // The wildcard is added to the caller's options, because the caller usually has no reason to
    // allow * at this place.
    node->AddArgument(ParseSimpleExpr(options + poAllowAllColumns));  // COUNT(*)
  }
  RequireSymbol(u')');
  return node;
}

// The token ID is a bit set here, not a plain flag: 1 for DISTINCT, 2 for ORDERED. LIST(DISTINCT
// ORDERED name USING ';') gives ID 3 and two arguments; LIST(name) gives ID 0 and one.
TCVNExprTokenPtr TCVNSQLParser::ParseList(TCVNTokenOperator op, TCVNParseOptions options) {
  CheckAggregatesAllowed(options);
  TCVNExprTokenPtr node = BeginCall(op, CVN_TYPE_NONE);
  RequireSymbol(u'(');
  int32_t id = 0;
  // The order is fixed: DISTINCT is looked for only before ORDERED. Written the other way round,
  // the word DISTINCT would be read as the start of the argument.
  if (AcceptKeyword(u"DISTINCT")) id |= 1;
  if (AcceptKeyword(u"ORDERED")) id |= 2;
  node->SetTokenID(id);
  node->AddArgument(ParseArgument(options));
  // The second argument exists only when USING or a comma is written, so later stages have to test
  // the argument count before they use it.
  if (AcceptSeparator(u"USING")) node->AddArgument(ParseArgument(options));
  RequireSymbol(u')');
  return node;
}

// ---- Scalar functions --------------------------------------------------------------------------

TCVNExprTokenPtr TCVNSQLParser::ParseOneArgument(TCVNTokenOperator op, TCVNParseOptions options) {
  // The type comes from ParseTimeType because the operators sharing this handler differ: LENGTH is
  // INTEGER, SQRT is FLOAT, and ABS stays untyped until validation.
  TCVNExprTokenPtr node = BeginCall(op, ParseTimeType(op));
  RequireSymbol(u'(');
  node->AddArgument(ParseArgument(options));
  RequireSymbol(u')');
  return node;
}

// Accepts just the comma between the arguments, with no keyword spelling, and needs both of them.
TCVNExprTokenPtr TCVNSQLParser::ParseTwoArguments(TCVNTokenOperator op, TCVNParseOptions options) {
  TCVNExprTokenPtr node = BeginCall(op, ParseTimeType(op));
  RequireSymbol(u'(');
  node->AddArgument(ParseArgument(options));
  RequireSymbol(u',');
  node->AddArgument(ParseArgument(options));
  RequireSymbol(u')');
  return node;
}

// The parentheses are optional but must be empty when written: PI and PI() give the same node,
// while PI(1) fails at the closing parenthesis. ParseErrorFunction ends here too, after its own
// check.
TCVNExprTokenPtr TCVNSQLParser::ParseNoArguments(TCVNTokenOperator op, TCVNParseOptions) {
  TCVNExprTokenPtr node = BeginCall(op, ParseTimeType(op));
  // CHAR alone would not tell a GUID from other text, so the subtype is added at once.
  if (op == toCURGUID) node->SetSubType(CVN_SUBTYPE_GUID);
  // The version is a DECIMAL with two digits after the point.
  if (op == toCURVERSION) node->SetScale(2);
  if (AcceptSymbol(u'(')) RequireSymbol(u')');
  return node;
}

// Argument 0 is the source string, argument 1 the value after FOR or the comma. Both are required,
// also for toREPEATSTR, which shares the syntax.
TCVNExprTokenPtr TCVNSQLParser::ParseLeftRight(TCVNTokenOperator op, TCVNParseOptions options) {
  TCVNExprTokenPtr node = BeginCall(op, CVN_TYPE_CHAR);
  RequireSymbol(u'(');
  node->AddArgument(ParseArgument(options));
  RequireSeparator(u"FOR", u"FOR or ,");
  node->AddArgument(ParseArgument(options));
  RequireSymbol(u')');
  return node;
}

// Takes exactly two operands; a third one after another comma is refused at the closing
// parenthesis. Joining three strings with this function needs a nested call.
TCVNExprTokenPtr TCVNSQLParser::ParseConcat(TCVNTokenOperator op, TCVNParseOptions options) {
  TCVNExprTokenPtr node = BeginCall(op, CVN_TYPE_CHAR);
  RequireSymbol(u'(');
  node->AddArgument(ParseArgument(options));
  RequireSeparator(u"WITH", u"WITH or ,");
  node->AddArgument(ParseArgument(options));
  RequireSymbol(u')');
  return node;
}

// Arguments are the string, the start and, optionally, the length. Two arguments mean that no
// length was given; no default is filled in here.
TCVNExprTokenPtr TCVNSQLParser::ParseSubstring(TCVNTokenOperator op, TCVNParseOptions options) {
  TCVNExprTokenPtr node = BeginCall(op, CVN_TYPE_CHAR);
  RequireSymbol(u'(');
  node->AddArgument(ParseArgument(options));
  RequireSeparator(u"FROM", u"FROM or ,");
  node->AddArgument(ParseArgument(options));
  if (AcceptSeparator(u"FOR")) node->AddArgument(ParseArgument(options));
  RequireSymbol(u')');
  return node;
}

// The string to work on comes last, unlike the common order of REPLACE in other SQL dialects.
// REPLACE('a' WITH 'b' IN s) and REPLACE('a', 'b', s) both store 'a', 'b', s as arguments 0, 1 and
// 2.
TCVNExprTokenPtr TCVNSQLParser::ParseReplace(TCVNTokenOperator op, TCVNParseOptions options) {
  TCVNExprTokenPtr node = BeginCall(op, CVN_TYPE_CHAR);
  RequireSymbol(u'(');
  node->AddArgument(ParseArgument(options));
  RequireSeparator(u"WITH", u"WITH or ,");
  node->AddArgument(ParseArgument(options));
  RequireSeparator(u"IN", u"IN or ,");
  node->AddArgument(ParseArgument(options));
  RequireSymbol(u')');
  return node;
}

// The sought text is argument 0 and the string searched is argument 1. Arguments are read below
// the predicate level, which leaves the word IN free to be the separator instead of starting an IN
// predicate.
TCVNExprTokenPtr TCVNSQLParser::ParsePosition(TCVNTokenOperator op, TCVNParseOptions options) {
  TCVNExprTokenPtr node = BeginCall(op, CVN_TYPE_INTEGER);
  RequireSymbol(u'(');
  node->AddArgument(ParseArgument(options));
  RequireSeparator(u"IN", u"IN or ,");
  node->AddArgument(ParseArgument(options));
  RequireSymbol(u')');
  return node;
}

// Reads its argument with ParsePredicate, where the other functions use a simple or a full
// expression, and leaves the type to validation.
TCVNExprTokenPtr TCVNSQLParser::ParseCardinality(TCVNTokenOperator op, TCVNParseOptions options) {
  TCVNExprTokenPtr node = BeginCall(op, CVN_TYPE_NONE);
  RequireSymbol(u'(');
  node->AddArgument(ParsePredicate(options - poAllowAllColumns));
  RequireSymbol(u')');
  return node;
}

// Uses numbered slots rather than appended arguments, because the format parts are optional and
// the value and data type must stay at known positions. The node itself gets no type here; the
// target type sits in the CVN_CAST_DATATYPE slot.
TCVNExprTokenPtr TCVNSQLParser::ParseCast(TCVNTokenOperator op, TCVNParseOptions options) {
  TCVNExprTokenPtr node = BeginCall(op, CVN_TYPE_NONE);
  // The slots have to exist before SetArgument can fill them by index.
  node->SetNumArguments(CVN_CAST_SLOT_COUNT);
  RequireSymbol(u'(');
  node->SetArgument(CVN_CAST_VALUE, ParseFullArgument(options));
  RequireSeparator(u"AS", u"AS or ,");
  TCVNExprTokenPtr dataType = NewToken(ttDATATYPE, toNONE);
  ParseDataType(*dataType, options, false, false);
  node->SetArgument(CVN_CAST_DATATYPE, std::move(dataType));
  // Fills slots from CVN_CAST_FORMAT onward. IMPORT and EXPORT call the same routine with their
  // own first slot, so the format slots must stay together and in the same order in both layouts.
  ParseFormatClause(*node, CVN_CAST_FORMAT);
  RequireSymbol(u')');
  return node;
}

// The side word is mandatory and replaces the operator: TRIM(LEADING '0' FROM s) leaves the parser
// as toTRIMLEADING, not toTRIM, with '0' in the CHARS slot and s in the VALUE slot. The node keeps
// the position of the name.
TCVNExprTokenPtr TCVNSQLParser::ParseTrim(TCVNTokenOperator op, TCVNParseOptions options) {
  TCVNExprTokenPtr node = BeginCall(op, CVN_TYPE_CHAR);
  RequireSymbol(u'(');
  if (AcceptKeyword(u"LEADING"))
    node->SetTokenOperator(toTRIMLEADING);
  else if (AcceptKeyword(u"TRAILING"))
    node->SetTokenOperator(toTRIMTRAILING);
  else if (AcceptKeyword(u"BOTH"))
    node->SetTokenOperator(toTRIMBOTH);
  else
    ErrorExpectedItem(u"LEADING, TRAILING, BOTH");
  node->SetNumArguments(CVN_TRIM_SLOT_COUNT);
  // ParseFactor is called directly, so the wildcard has to be removed here; ParseArgument would
  // have done it itself.
  node->SetArgument(CVN_TRIM_CHARS, ParseFactor(options - poAllowAllColumns));
  RequireSeparator(u"FROM", u"FROM or ,");
  node->SetArgument(CVN_TRIM_VALUE, ParseArgument(options));
  RequireSymbol(u')');
  return node;
}

// The form with only a value. It builds the same tree as ParseTrim with a blank as the characters
// to trim, so later stages see one shape for both spellings.
TCVNExprTokenPtr TCVNSQLParser::ParseTrimShort(TCVNTokenOperator op, TCVNParseOptions options) {
  TCVNExprTokenPtr node = BeginCall(op, CVN_TYPE_CHAR);
  RequireSymbol(u'(');
  TCVNExprTokenPtr blank = NewConstant(CVN_TYPE_CHAR, u" ");
  // The length is set by hand, to match the single blank of the constant.
  blank->SetLength(1);
  node->SetNumArguments(CVN_TRIM_SLOT_COUNT);
  node->SetArgument(CVN_TRIM_CHARS, std::move(blank));
  node->SetArgument(CVN_TRIM_VALUE, ParseArgument(options));
  RequireSymbol(u')');
  return node;
}

// The part name is not kept as an argument but turned into the operator: EXTRACT(YEAR FROM d)
// becomes a toEXTRACTYEAR node whose only argument is d.
TCVNExprTokenPtr TCVNSQLParser::ParseExtract(TCVNTokenOperator op, TCVNParseOptions options) {
  struct Part {
    std::u16string_view Word;
    TCVNTokenOperator Operator;
  };
  // A new part needs an entry here, its word in the error text below and its own operator.
  static constexpr Part parts[] = {{u"YEAR", toEXTRACTYEAR},           {u"MONTH", toEXTRACTMONTH},
                                   {u"WEEK", toEXTRACTWEEK},           {u"DAY", toEXTRACTDAY},
                                   {u"DAYOFWEEK", toEXTRACTDAYOFWEEK}, {u"DAYOFYEAR", toEXTRACTDAYOFYEAR},
                                   {u"HOUR", toEXTRACTHOUR},           {u"MINUTE", toEXTRACTMINUTE},
                                   {u"SECOND", toEXTRACTSECOND},       {u"MSECOND", toEXTRACTMSECOND}};
  TCVNExprTokenPtr node = BeginCall(op, CVN_TYPE_INTEGER);
  RequireSymbol(u'(');
  TCVNTokenOperator part = toNONE;
  // The loop runs on after a match, which does no harm because the words differ and at most one
  // equals the current token.
  for (const Part& p : parts)
    if (IsKeyword(p.Word)) part = p.Operator;
  if (part == toNONE)
    ErrorExpectedItem(u"YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, MSECOND");
  node->SetTokenOperator(part);
  // IsKeyword only looks at the token, so the part word still has to be consumed before the
  // separator is read.
  NextToken();
  RequireSeparator(u"FROM", u"FROM or ,");
  node->AddArgument(ParseArgument(options));
  RequireSymbol(u')');
  return node;
}

// ROUND(x) stores one argument and ROUND(x TO 2) or ROUND(x, 2) two. The missing number of digits
// is not replaced by a zero here.
TCVNExprTokenPtr TCVNSQLParser::ParseRoundTruncate(TCVNTokenOperator op, TCVNParseOptions options) {
  TCVNExprTokenPtr node = BeginCall(op, CVN_TYPE_NONE);
  RequireSymbol(u'(');
  node->AddArgument(ParseArgument(options));
  if (AcceptSeparator(u"TO")) node->AddArgument(ParseFactor(options - poAllowAllColumns));
  RequireSymbol(u')');
  return node;
}

// The base is argument 0 and the exponent argument 1. Unlike in ParseRoundTruncate, the part after
// TO is required.
TCVNExprTokenPtr TCVNSQLParser::ParsePower(TCVNTokenOperator op, TCVNParseOptions options) {
  TCVNExprTokenPtr node = BeginCall(op, CVN_TYPE_FLOAT);
  RequireSymbol(u'(');
  node->AddArgument(ParseArgument(options));
  RequireSeparator(u"TO", u"TO or ,");
  node->AddArgument(ParseArgument(options));
  RequireSymbol(u')');
  return node;
}

// Accepts the bare name, empty parentheses, and one argument with or without RANGE before it, so
// RAND(RANGE 10) and RAND(10) give the same node.
TCVNExprTokenPtr TCVNSQLParser::ParseRand(TCVNTokenOperator op, TCVNParseOptions options) {
  TCVNExprTokenPtr node = BeginCall(op, CVN_TYPE_FLOAT);
  if (AcceptSymbol(u'(')) {
    // The result is ignored on purpose: RANGE is optional and leaves no trace in the tree.
    AcceptKeyword(u"RANGE");
    if (!IsSymbol(u')')) node->AddArgument(ParseArgument(options));
    RequireSymbol(u')');
  }
  return node;
}

// The second argument, after USING or a comma, is stored only when it is written.
TCVNExprTokenPtr TCVNSQLParser::ParseQuotedStr(TCVNTokenOperator op, TCVNParseOptions options) {
  TCVNExprTokenPtr node = BeginCall(op, CVN_TYPE_CHAR);
  RequireSymbol(u'(');
  node->AddArgument(ParseArgument(options));
  if (AcceptSeparator(u"USING")) node->AddArgument(ParseArgument(options));
  RequireSymbol(u')');
  return node;
}

// The bare name has no argument; once a parenthesis is opened an argument must follow, so the
// empty pair that ParseNoArguments accepts is not valid here.
TCVNExprTokenPtr TCVNSQLParser::ParseInTransaction(TCVNTokenOperator op, TCVNParseOptions options) {
  TCVNExprTokenPtr node = BeginCall(op, CVN_TYPE_BOOLEAN);
  if (AcceptSymbol(u'(')) {
    node->AddArgument(ParseArgument(options));
    RequireSymbol(u')');
  }
  return node;
}

// IF (c THEN-sep a ELSE-sep b) takes the caller's options for its three
// expressions; IFNULL drops the wildcard like every other function.
TCVNExprTokenPtr TCVNSQLParser::ParseIif(TCVNTokenOperator op, TCVNParseOptions options) {
  // Only toIIF passes a wildcard permission on, so the subtraction depends on the operator even
  // though both read the same three expressions. They end up as arguments 0, 1 and 2: the
  // condition, the THEN part and the ELSE part.
  const TCVNParseOptions argumentOptions = op == toIIF ? options : options - poAllowAllColumns;
  TCVNExprTokenPtr node = BeginCall(op, CVN_TYPE_NONE);
  RequireSymbol(u'(');
  node->AddArgument(ParseOrExpr(argumentOptions));
  RequireSeparator(u"THEN", u"THEN or ,");
  node->AddArgument(ParseOrExpr(argumentOptions));
  RequireSeparator(u"ELSE", u"ELSE or ,");
  node->AddArgument(ParseOrExpr(argumentOptions));
  RequireSymbol(u')');
  return node;
}

// Both operands are full expressions, so a comparison may stand on either side; only a comma
// separates them.
TCVNExprTokenPtr TCVNSQLParser::ParseNullIf(TCVNTokenOperator op, TCVNParseOptions options) {
  TCVNExprTokenPtr node = BeginCall(op, CVN_TYPE_NONE);
  RequireSymbol(u'(');
  node->AddArgument(ParseFullArgument(options));
  RequireSymbol(u',');
  node->AddArgument(ParseFullArgument(options));
  RequireSymbol(u')');
  return node;
}

// Collects any number of arguments in the order written, which is the order COALESCE has to test
// them in. The loop reads before it checks for a comma, so an empty list is refused and a single
// argument is accepted.
TCVNExprTokenPtr TCVNSQLParser::ParseCoalesce(TCVNTokenOperator op, TCVNParseOptions options) {
  TCVNExprTokenPtr node = BeginCall(op, CVN_TYPE_NONE);
  RequireSymbol(u'(');
  do {
    node->AddArgument(ParseFullArgument(options));
  } while (AcceptSymbol(u','));
  RequireSymbol(u')');
  return node;
}

// The argument is read as a factor and not through ParseArgument, since it has to be one unit
// rather than an arithmetic expression.
TCVNExprTokenPtr TCVNSQLParser::ParseExists(TCVNTokenOperator op, TCVNParseOptions options) {
  TCVNExprTokenPtr node = BeginCall(op, CVN_TYPE_BOOLEAN);
  RequireSymbol(u'(');
  node->AddArgument(ParseFactor(options - poAllowAllColumns));  // SELECT here makes a sub-query
  RequireSymbol(u')');
  return node;
}

// CASE [operand] WHEN ... THEN ... [ELSE ...] END: argument 0 holds the
// conditions (operand = value when an operand is given, then a TRUE marked
// toDEFAULT for the ELSE), argument 1 the results in the same order (NULL
// when there is no ELSE). The parts are read by helpers to keep the frames
// that nested expressions pass through small.
TCVNExprTokenPtr TCVNSQLParser::ParseCase(TCVNTokenOperator op, TCVNParseOptions options) {
  // BeginCase instead of BeginCall, because CASE needs its two lists in place before the first
  // WHEN is read.
  TCVNExprTokenPtr node = BeginCase(op);
  TCVNExprTokenPtr operand;  // a template only, freed when the routine ends
  // CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END gives the conditions x = 1, x = 2 and TRUE with the
  // results 'a', 'b' and NULL. When WHEN follows at once there is no operand, and each condition
  // is used as written.
  if (!IsKeyword(u"WHEN")) operand = ParseFullArgument(options);
  // Only checks that a WHEN is there and leaves it for the loop to consume. Without this check a
  // CASE with no WHEN at all would pass with just its ELSE entry.
  ExpectKeyword(u"WHEN");
  while (AcceptKeyword(u"WHEN")) ParseCaseWhen(*node, operand.get(), options);
  // Runs even when no ELSE is written, which keeps both lists at the same length.
  ParseCaseElse(*node, options);
  return node;
}

// Builds the node with both list slots filled, since ParseCaseWhen and ParseCaseElse dereference
// them without a test. No type is set; it depends on the results and is left to validation.
TCVNExprTokenPtr TCVNSQLParser::BeginCase(TCVNTokenOperator op) {
  TCVNExprTokenPtr node = NewFixedToken(ttFUNCREF, op, CVN_CASE_SLOT_COUNT);
  node->SetArgument(CVN_CASE_OPTIONS, NewToken(ttFUNCREF, toCASEOPTION));
  node->SetArgument(CVN_CASE_RESULTS, NewToken(ttFUNCREF, toCASERESULT));
  NextToken();
  return node;
}

// The condition after WHEN and the result after THEN.
void TCVNSQLParser::ParseCaseWhen(TCVNExprToken& caseNode, const TCVNExprToken* operand,
                                  TCVNParseOptions options) {
  // One entry is added to each list per call, so condition n always belongs to result n.
  TCVNExprToken& conditions = *caseNode.Argument(CVN_CASE_OPTIONS);
  TCVNExprToken* condition;
  if (operand != nullptr) {
    // Each comparison gets its own copy of the operand, because a tree owns its children and the
    // template serves every WHEN. The right side stays null until the value is parsed in the next
    // steps.
    conditions.AddArgument(CreateBinaryToken(toEQ, CloneTree(operand), nullptr));
    condition = conditions.Argument(conditions.NumArguments() - 1);
    condition->SetRightToken(ParseOrExpr(options - poAllowAllColumns));
    // The comparison takes the position of its WHEN value; the operand's position would be the
    // same for all the WHEN parts and could not tell them apart.
    condition->AssignPos(*condition->RightToken());
  } else {
    conditions.AddArgument(ParseOrExpr(options - poAllowAllColumns));
  }
  RequireKeyword(u"THEN");
  caseNode.Argument(CVN_CASE_RESULTS)->AddArgument(ParseOrExpr(options - poAllowAllColumns));
}

// The ELSE marker and result (NULL without ELSE), then END.
void TCVNSQLParser::ParseCaseElse(TCVNExprToken& caseNode, TCVNParseOptions options) {
  // A condition that is always true, placed last, makes ELSE an ordinary entry of the list. The
  // toDEFAULT operator tells it from a WHEN TRUE that the user wrote.
  TCVNExprTokenPtr otherwise = NewConstant(CVN_TYPE_BOOLEAN, u"TRUE");
  otherwise->SetTokenOperator(toDEFAULT);
  caseNode.Argument(CVN_CASE_OPTIONS)->AddArgument(std::move(otherwise));
  // Without ELSE an untyped NULL is added, so that it does not fix a type for the whole CASE.
  if (AcceptKeyword(u"ELSE"))
    caseNode.Argument(CVN_CASE_RESULTS)->AddArgument(ParseOrExpr(options - poAllowAllColumns));
  else
    caseNode.Argument(CVN_CASE_RESULTS)->AddArgument(NewConstant(CVN_TYPE_NONE, u"NULL"));
  RequireKeyword(u"END");
}

// ---- Cursors, statements, exceptions, current values --------------------------------------------

TCVNExprTokenPtr TCVNSQLParser::ParseCursorFunction(TCVNTokenOperator op, TCVNParseOptions) {
  // The argument is a cursor name read by ParseCursorName, not an expression, which is why the
  // options go unused. The type varies by operator: BOF is BOOLEAN, ROWCOUNT is INTEGER.
  TCVNExprTokenPtr node = BeginCall(op, ParseTimeType(op));
  RequireSymbol(u'(');
  node->AddArgument(ParseCursorName());
  RequireSymbol(u')');
  return node;
}

// Argument 0 is the cursor name and argument 1 an ordinary expression; only a comma may stand
// between them.
TCVNExprTokenPtr TCVNSQLParser::ParseColumnName(TCVNTokenOperator op, TCVNParseOptions options) {
  TCVNExprTokenPtr node = BeginCall(op, CVN_TYPE_CHAR);
  RequireSymbol(u'(');
  node->AddArgument(ParseCursorName());
  RequireSymbol(u',');
  node->AddArgument(ParseArgument(options));
  RequireSymbol(u')');
  return node;
}

// Like ParseCursorFunction, but the name refers to a statement; ROWSAFFECTED is INTEGER and
// STMTRESULT is BOOLEAN.
TCVNExprTokenPtr TCVNSQLParser::ParseStatementFunction(TCVNTokenOperator op, TCVNParseOptions) {
  TCVNExprTokenPtr node = BeginCall(op, ParseTimeType(op));
  RequireSymbol(u'(');
  node->AddArgument(ParseStatementNameRef());
  RequireSymbol(u')');
  return node;
}

// Available only where the caller allows exception handling. After that check the syntax is that
// of ParseNoArguments, so the empty parentheses are optional.
TCVNExprTokenPtr TCVNSQLParser::ParseErrorFunction(TCVNTokenOperator op, TCVNParseOptions options) {
  if (!options.Contains(poAllowExceptionHandling))
    ErrorInvalid(u"exception handling statements and functions not allowed");
  return ParseNoArguments(op, options);
}

// Accepts the bare name, empty parentheses or (UTC). The first two give a node without arguments,
// and UTC adds one constant, so the argument count tells the forms apart.
TCVNExprTokenPtr TCVNSQLParser::ParseCurrentDateTime(TCVNTokenOperator op, TCVNParseOptions) {
  TCVNExprTokenPtr node = BeginCall(op, ParseTimeType(op));
  if (AcceptSymbol(u'(')) {
    // Tested with IsKeyword rather than AcceptKeyword so that the constant is made while UTC is
    // still the current token; NextToken follows afterwards.
    if (IsKeyword(u"UTC")) {
      TCVNExprTokenPtr utc = NewConstant(CVN_TYPE_CHAR, u"UTC");
      utc->SetLength(3);
      node->AddArgument(std::move(utc));
      NextToken();
    }
    RequireSymbol(u')');
  }
  return node;
}

}  // namespace cvn
