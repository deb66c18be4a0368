// The parser object: construction and dispatch tables, binding to an
// expression, node creation, the nesting guard and the name readers.

#include "engine/sql/cvnparser.h"

#include "engine/foundation/cvnkeywords.h"
#include "engine/foundation/cvnstring.h"
#if __has_include("engine/sql/cvncompiledexpr.h")
#include "engine/sql/cvncompiledexpr.h"
// Set when the compiled-expression header can be found. Without it the Initialize overload for a
// TCVNCompiledExpr drops out, ReportError does nothing and ExprAllowsTableQualifier answers false,
// so the parser still builds by itself.
#define CVN_HAVE_COMPILED_EXPR 1
#endif

namespace cvn {

// In the order of FunctionNames.
const std::array<TCVNTokenOperator, 89> TCVNExprParser::FunctionsLookupTable = {
    toABORTED,      toABS,          toACOS,        toTRIMBOTH,      toASIN,          toATAN,
    toATAN2,        toAVG,          toBOF,         toCARDINALITY,   toICASE,         toCAST,
    toCEILING,      toCEILING,      toLENGTH,      toLENGTH,        toCOALESCE,      toCOLCOUNT,
    toCOLNAME,      toCONCAT,       toCOS,         toCOT,           toCOUNT,         toCURCOMPUTER,
    toCURDATABASE,  toCURDATE,      toCURGUID,     toCURSESSIONID,  toCURTIME,       toCURTIMESTAMP,
    toCURUSER,      toCURVERSION,   toDEGREES,     toEOF,           toERRORCODE,     toERRORMSG,
    toEXISTS,       toEXP,          toEXTRACT,     toFLOOR,         toIIF,           toIFNULL,
    toINTRANS,      toLASTIDENTITY, toLOWER,       toLEFT,          toLENGTH,        toLIST,
    toLOG,          toLOADINGUPDATES, toLOG,       toLOG10,         toLOWER,         toTRIMLEADING,
    toMAX,          toMIN,          toNULLIF,      toOCCURS,        toOPERATION,     toPI,
    toPOS,          toPOS,          toPOWER,       toQUOTEDSTR,     toRADIANS,       toRAND,
    toREPEATSTR,    toREPLACE,      toRIGHT,       toROUND,         toROWCOUNT,      toROWSAFFECTED,
    toTRIMTRAILING, toRUNSUM,       toSENSITIVE,   toSIGN,          toSIN,           toSQRT,
    toSTDDEV,       toSTMTRESULT,   toSUBSTRING,   toSUBSTRING,     toSUM,           toTAN,
    toTRIM,         toTRUNCATE,     toTRUNCATE,    toUPPER,         toUPPER};

// In the order of StatementNames.
const std::array<TCVNTokenOperator, 32> TCVNExprParser::StatementsLookupTable = {
    toALTER,         toBACKUPDB,  toCOMPAREDB, toCOPYFILE,        toCREATE,     toDELETE,      toDISABLE,
    toDISCONNECTSESSION, toDROP,  toEMPTYTABLE, toENABLE,         toEXPORTTABLE, toGRANT,      toIMPORTTABLE,
    toINSERT,        toLOADDBUPDATES, toMIGRATEDB, toOPTIMIZETABLE, toPUBLISH,    toREMOVESESSION, toRENAME,
    toREPAIRTABLE,   toRESET,     toRESTOREDB, toREVOKE,          toSAVEDBUPDATES, toSELECT,   toSETDYN,
    toSELECT,        toUNPUBLISH, toUPDATE,    toVERIFYTABLE};

// In the order of ControlNames.
const std::array<TCVNTokenOperator, 28> TCVNExprParser::ControlsLookupTable = {
    toABORT,    toCALL,     toCASE,    toCLOSE,   toCOMMIT,  toDECLARE,   toDELETECURSOR,
    toEXECUTE,  toFETCH,    toIF,      toINSERTCURSOR, toITERATE, toLEAVE, toLOGEVENT,
    toLOOP,     toOPEN,     toPREPARE, toRAISE,   toREFRESH, toREPEAT,    toRETRY,
    toROLLBACK, toSET,      toSTARTTRANS, toUNPREPARE, toUPDATECURSOR, toUSEDB, toWHILE};

// The lookups below use a name's position as the index into the operator table, so each pair of
// tables must have the same length. These checks catch a name added on one side alone; they cannot
// catch two entries in the wrong order.
static_assert(std::tuple_size_v<decltype(FunctionNames)> == 89);
static_assert(std::tuple_size_v<decltype(StatementNames)> == 32);
static_assert(std::tuple_size_v<decltype(ControlNames)> == 28);

TCVNExprParser::TCVNExprParser() { InitFunctionsTable(); }

#ifdef CVN_HAVE_COMPILED_EXPR
// Keeps a pointer to the expression, which must therefore outlive the parse. The nesting count and
// the height stack start over, so one parser object can be bound to text after text.
void TCVNExprParser::Initialize(TCVNCompiledExpr& ExprToParse) {
  FExpr = &ExprToParse;
  FDepth = 0;
  FHeights.clear();
  InitializeText(ExprToParse.Expression());
}
#endif

// Binds plain text with no expression behind it: errors are then reported to nobody and table
// qualifiers count as not allowed.
void TCVNExprParser::Initialize(std::u16string_view Text) {
  FExpr = nullptr;
  FDepth = 0;
  FHeights.clear();
  InitializeText(Text);
}

void TCVNExprParser::ReportError(const std::u16string& Message, int32_t Line, int32_t Column) {
#ifdef CVN_HAVE_COMPILED_EXPR
  if (FExpr != nullptr) FExpr->ExprError(Message, Line, Column);
#else
  (void)Message, (void)Line, (void)Column;
#endif
}

bool TCVNExprParser::ExprAllowsTableQualifier() {
#ifdef CVN_HAVE_COMPILED_EXPR
  return FExpr != nullptr && FExpr->AllowTableQualifier();
#else
  return false;
#endif
}

// The new node takes its line, column and offset from the token that is current now, so callers
// create it before NextToken moves on. Control nodes take the line from ControlLine instead of
// TokenLine.
TCVNExprTokenPtr TCVNExprParser::NewToken(TCVNTokenType TokenType, TCVNTokenOperator TokenOperator) {
  auto token = std::make_unique<TCVNExprToken>(TokenType, TokenOperator);
  token->SetLine(TokenType == ttCONTROL ? ControlLine() : TokenLine());
  token->SetCol(Column());
  token->SetExprPos(TokenPos());
  return token;
}

// An index below 0 means the current word is no function name and gives toNONE. Different names
// may share an operator: positions 12 and 13 both give toCEILING.
TCVNTokenOperator TCVNExprParser::FindFunctionName() const {
  const int index = FindFunctionNameIndex();
  return index < 0 ? toNONE : FunctionsLookupTable[static_cast<size_t>(index)];
}

// Works like FindFunctionName on the statement table, where positions 26 and 28 both give
// toSELECT.
TCVNTokenOperator TCVNExprParser::FindStatementName() const {
  const int index = FindStatementNameIndex();
  return index < 0 ? toNONE : StatementsLookupTable[static_cast<size_t>(index)];
}

TCVNTokenOperator TCVNExprParser::FindControlName() const {
  const int index = FindControlNameIndex();
  return index < 0 ? toNONE : ControlsLookupTable[static_cast<size_t>(index)];
}

// The handler table starts at the first function operator, so the operator is shifted down by that
// value. The test before it keeps other operators from indexing outside the table; they get
// nullptr.
TCVNExprParser::TCVNFunctionHandler TCVNExprParser::FunctionHandler(TCVNTokenOperator Operator) const noexcept {
  if (!IsFunctionOperator(Operator)) return nullptr;
  return FFunctionsTable[static_cast<size_t>(Operator - CVN_FIRST_FUNCTION_OPERATOR)];
}

// The limit is tested before the count goes up: if the error is thrown here, the guard was never
// constructed, its destructor does not run, and the count stays balanced.
TCVNExprParser::TDepthGuard::TDepthGuard(TCVNExprParser& Parser) : FParser(Parser) {
  if (FParser.FDepth >= MaxNestingDepth) FParser.ErrorTooDeep();
  ++FParser.FDepth;
}

// Opens a new maximum, starting at 0, for the heights reported from here on. The scope remembers
// an index and not a reference, because a nested scope's push_back may move the vector's storage.
TCVNExprParser::THeightScope::THeightScope(TCVNExprParser& Parser) : FParser(Parser) {
  FIndex = FParser.FHeights.size();
  FParser.FHeights.push_back(0);
}

// Runs the clean-up for a scope left without Close, for instance by an exception. Cutting back to
// FIndex also drops entries left above it.
TCVNExprParser::THeightScope::~THeightScope() {
  if (FOpen) FParser.FHeights.resize(FIndex);
}

// Returns the greatest height reported while this scope was innermost and removes its entry. The
// value is not passed to the enclosing scope; the caller has to do that. Call it once: afterwards
// the entry at FIndex is gone.
int32_t TCVNExprParser::THeightScope::Close() {
  const int32_t height = FParser.FHeights[FIndex];
  FParser.FHeights.resize(FIndex);
  FOpen = false;
  return height;
}

// Keeps the maximum for the innermost scope: reports of 3, 5 and 4 leave 5. With no scope open,
// just the limit is checked.
void TCVNExprParser::ReportHeight(int32_t Height) {
  if (Height > MaxTreeHeight) ErrorTooHigh();
  if (!FHeights.empty() && FHeights.back() < Height) FHeights.back() = Height;
}

// Height of a node over two operands: heights 4 and 2 give 5. Joining one leaf after another to a
// running result adds one each time, so a long chain of operators reaches the limit without any
// parentheses.
int32_t TCVNExprParser::ChainHeight(int32_t Height, int32_t OperandHeight) {
  const int32_t result = (Height > OperandHeight ? Height : OperandHeight) + 1;
  if (result > MaxTreeHeight) ErrorTooHigh();
  return result;
}

// The nesting errors are the engine's own: they name the limit, not a token.
void TCVNExprParser::ErrorTooDeep() {
  RaiseErrorAt(FormatStr(u"Expression nested too deeply (more than %s levels of parentheses, function calls "
                         u"and sub-queries)",
                         {IntToStr16(MaxNestingDepth)}),
               Line(), GetColumn());
}

void TCVNExprParser::ErrorTooHigh() {
  RaiseErrorAt(FormatStr(u"Expression too long or nested too deeply (more than %s levels of operators)",
                         {IntToStr16(MaxTreeHeight)}),
               Line(), GetColumn());
}

// The node is created and named before NextToken, while the identifier is still the current token;
// otherwise it would carry the text and position of the word after it.
TCVNExprTokenPtr TCVNExprParser::ParseNamedToken(TCVNTokenType TokenType, std::u16string_view Description) {
  if (!IsIdentifier()) ErrorExpectedItem(Description);
  TCVNExprTokenPtr token = NewToken(TokenType, toNONE);
  token->SetName(GetTokenText());
  NextToken();
  return token;
}

// Reports at the position stored in the node, since the parser has usually read past the offending
// expression by then.
void TCVNExprParser::ErrorInvalidAt(const TCVNExprToken& At, std::u16string_view Text,
                                    std::u16string_view Reason) {
  RaiseErrorAt(FormatStr(u"Invalid expression %s found, %s", {Text, Reason}), At.Line(), At.Col());
}

// The whole text must be one expression: tokens left over after it are an error and are not
// ignored.
TCVNExprTokenPtr TCVNExprParser::ParseExpr(TCVNParseOptions Options) {
  TCVNExprTokenPtr result = ParseOrExpr(Options);
  if (!AtEnd()) ErrorExpectedItem(u"end of expression");
  return result;
}

}  // namespace cvn
