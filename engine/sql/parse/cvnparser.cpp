// The parser object: construction and dispatch tables, binding to an
// expression, node creation, the nesting guard and the name readers.

#include "engine/sql/parse/cvnparser.h"

#include "engine/foundation/base/cvnkeywords.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/core/cvncompiledexpr.h"

namespace cvn {

// In the order of FunctionNames.
const std::array<TCVNTokenOperator, 89> TCVNSQLParser::FunctionsLookupTable = {
    toABORTED,   toABS,          toACOS,         toTRIMBOTH,     toASIN,
    toATAN,      toATAN2,        toAVG,          toBOF,          toCARDINALITY,
    toICASE,     toCAST,         toCEILING,      toCEILING,      toLENGTH,
    toLENGTH,    toCOALESCE,     toCOLCOUNT,     toCOLNAME,      toCONCAT,
    toCOS,       toCOT,          toCOUNT,        toCURCOMPUTER,  toCURDATABASE,
    toCURDATE,   toCURGUID,      toCURSESSIONID, toCURTIME,      toCURTIMESTAMP,
    toCURUSER,   toCURVERSION,   toDEGREES,      toEOF,          toERRORCODE,
    toERRORMSG,  toEXISTS,       toEXP,          toEXTRACT,      toFLOOR,
    toIIF,       toIFNULL,       toINTRANS,      toLASTIDENTITY, toLOWER,
    toLEFT,      toLENGTH,       toLIST,         toLOG,          toLOADINGUPDATES,
    toLOG,       toLOG10,        toLOWER,        toTRIMLEADING,  toMAX,
    toMIN,       toNULLIF,       toOCCURS,       toOPERATION,    toPI,
    toPOS,       toPOS,          toPOWER,        toQUOTEDSTR,    toRADIANS,
    toRAND,      toREPEATSTR,    toREPLACE,      toRIGHT,        toROUND,
    toROWCOUNT,  toROWSAFFECTED, toTRIMTRAILING, toRUNSUM,       toSENSITIVE,
    toSIGN,      toSIN,          toSQRT,         toSTDDEV,       toSTMTRESULT,
    toSUBSTRING, toSUBSTRING,    toSUM,          toTAN,          toTRIM,
    toTRUNCATE,  toTRUNCATE,     toUPPER,        toUPPER};

// In the order of StatementNames.
const std::array<TCVNTokenOperator, 32> TCVNSQLParser::StatementsLookupTable = {
    toALTER,   toBACKUPDB,          toCOMPAREDB, toCOPYFILE,      toCREATE,    toDELETE,
    toDISABLE, toDISCONNECTSESSION, toDROP,      toEMPTYTABLE,    toENABLE,    toEXPORTTABLE,
    toGRANT,   toIMPORTTABLE,       toINSERT,    toLOADDBUPDATES, toMIGRATEDB, toOPTIMIZETABLE,
    toPUBLISH, toREMOVESESSION,     toRENAME,    toREPAIRTABLE,   toRESET,     toRESTOREDB,
    toREVOKE,  toSAVEDBUPDATES,     toSELECT,    toSETDYN,        toSELECT,    toUNPUBLISH,
    toUPDATE,  toVERIFYTABLE};

// In the order of ControlNames.
const std::array<TCVNTokenOperator, 28> TCVNSQLParser::ControlsLookupTable = {
    toABORT,    toCALL,  toCASE,       toCLOSE,        toCOMMIT,       toDECLARE, toDELETECURSOR,
    toEXECUTE,  toFETCH, toIF,         toINSERTCURSOR, toITERATE,      toLEAVE,   toLOGEVENT,
    toLOOP,     toOPEN,  toPREPARE,    toRAISE,        toREFRESH,      toREPEAT,  toRETRY,
    toROLLBACK, toSET,   toSTARTTRANS, toUNPREPARE,    toUPDATECURSOR, toUSEDB,   toWHILE};

// These checks compare sizes only. A lookup takes the index of a word in its name table and reads
// the operator at the same index here, so a word added in the middle of one needs its operator at
// the same place in the other; two lists of equal length in different order still compile.
static_assert(std::tuple_size_v<decltype(FunctionNames)> == 89);
static_assert(std::tuple_size_v<decltype(StatementNames)> == 32);
static_assert(std::tuple_size_v<decltype(ControlNames)> == 28);

// The handler table is filled once per parser. Binding a new text resets only the text, the
// bare-text flag and the two nesting counters.
TCVNSQLParser::TCVNSQLParser() { InitFunctionsTable(); }

// The parser is reused, so depth and heights start from zero for each text. The flag is set before
// InitializeText because ReportError consults it for any error reported while the text is being
// set up.
void TCVNSQLParser::DoInitialize() {
  FBareText = false;
  FDepth = 0;
  FHeights.clear();
  InitializeText(Expr()->Expression());
}

// Nothing here unbinds an earlier expression; FBareText is what keeps ReportError and
// ExprAllowsTableQualifier from consulting one.
void TCVNSQLParser::Initialize(std::u16string_view text) {
  FBareText = true;
  FDepth = 0;
  FHeights.clear();
  InitializeText(text);
}

// With bare text this returns without doing anything, and raising the error is left to the caller.
void TCVNSQLParser::ReportError(const std::u16string& message, int32_t line, int32_t column) {
  if (!FBareText && Expr() != nullptr) Expr()->ExprError(message, line, column);
}

bool TCVNSQLParser::ExprAllowsTableQualifier() {
  return !FBareText && Expr() != nullptr && Expr()->AllowTableQualifier();
}

TCVNExprTokenPtr TCVNSQLParser::NewToken(TCVNTokenType tokenType, TCVNTokenOperator tokenOperator) {
  auto token = std::make_unique<TCVNExprToken>(tokenType, tokenOperator);
  // Only the line of a control node comes from the marked place; its column and position are still
  // those of the current token. Create a node before calling NextToken, or it points at the wrong
  // word.
  token->SetLine(tokenType == ttCONTROL ? ControlLine() : TokenLine());
  token->SetCol(Column());
  token->SetExprPos(TokenPos());
  return token;
}

TCVNExprTokenPtr TCVNSQLParser::NewFixedToken(TCVNTokenType tokenType, TCVNTokenOperator tokenOperator,
                                              int32_t slotCount) {
  TCVNExprTokenPtr token = NewToken(tokenType, tokenOperator);
  // The slots must exist before SetArgument addresses them by index; lists of open length use
  // AddArgument on a plain node instead.
  token->SetNumArguments(slotCount);
  return token;
}

TCVNTokenOperator TCVNSQLParser::FindFunctionName() const {
  const int index = FindFunctionNameIndex();
  // Synonyms repeat an operator in the table: indexes 12 and 13 both give toCEILING, so later code
  // cannot tell which word was written.
  return index < 0 ? toNONE : FunctionsLookupTable[static_cast<size_t>(index)];
}

TCVNTokenOperator TCVNSQLParser::FindStatementName() const {
  const int index = FindStatementNameIndex();
  // Index 4 gives toCREATE, while 26 and 28 both give toSELECT and so reach the same statement
  // routine.
  return index < 0 ? toNONE : StatementsLookupTable[static_cast<size_t>(index)];
}

TCVNTokenOperator TCVNSQLParser::FindControlName() const {
  const int index = FindControlNameIndex();
  return index < 0 ? toNONE : ControlsLookupTable[static_cast<size_t>(index)];
}

TCVNSQLParser::TCVNFunctionHandler TCVNSQLParser::FunctionHandler(TCVNTokenOperator op) const noexcept {
  // The range check must come first: an operator below the first function operator would become a
  // huge index after the subtraction and cast. Table entries start as null, so an operator without
  // a routine also yields nullptr.
  if (!IsFunctionOperator(op)) return nullptr;
  return FFunctionsTable[static_cast<size_t>(op - CVN_FIRST_FUNCTION_OPERATOR)];
}

TCVNSQLParser::TDepthGuard::TDepthGuard(TCVNSQLParser& parser) : FParser(parser) {
  // The test precedes the increment. At 255 open levels one more is admitted and makes 256; the
  // next attempt raises. A constructor that throws gets no destructor call, so the count stays
  // balanced.
  if (FParser.FDepth >= MaxNestingDepth) FParser.ErrorTooDeep();
  ++FParser.FDepth;
}

TCVNSQLParser::THeightScope::THeightScope(TCVNSQLParser& parser) : FParser(parser) {
  // The scope remembers its own place in the stack, so leaving it also drops whatever lies above
  // it.
  FIndex = FParser.FHeights.size();
  FParser.FHeights.push_back(0);
}

TCVNSQLParser::THeightScope::~THeightScope() {
  // Reached with FOpen still true when the scope is left without Close, as when an error unwinds
  // the parse.
  if (FOpen) FParser.FHeights.resize(FIndex);
}

int32_t TCVNSQLParser::THeightScope::Close() {
  // Call this once: afterwards the entry is gone. The result is not passed to the enclosing scope;
  // the caller has to report it.
  const int32_t height = FParser.FHeights[FIndex];
  FParser.FHeights.resize(FIndex);
  FOpen = false;
  return height;
}

void TCVNSQLParser::ReportHeight(int32_t height) {
  if (height > MaxTreeHeight) ErrorTooHigh();
  // Keeps the maximum: reports of 3, 7 and 5 make Close return 7. With no scope open the limit is
  // still checked, but nothing is stored.
  if (!FHeights.empty() && FHeights.back() < height) FHeights.back() = height;
}

int32_t TCVNSQLParser::ChainHeight(int32_t height, int32_t operandHeight) {
  // A link sits one level above the taller of its two sides: a chain of height 4 with an operand
  // of height 6 becomes 7. A result of 1000 passes, 1001 raises.
  const int32_t result = (height > operandHeight ? height : operandHeight) + 1;
  if (result > MaxTreeHeight) ErrorTooHigh();
  return result;
}

// The nesting errors are the engine's own: they name the limit, not a token.
void TCVNSQLParser::ErrorTooDeep() {
  RaiseErrorAt(FormatStr(u"Expression nested too deeply (more than %s levels of parentheses, function calls "
                         u"and sub-queries)",
                         {IntToStr16(MaxNestingDepth)}),
               Line(), GetColumn());
}

void TCVNSQLParser::ErrorTooHigh() {
  RaiseErrorAt(FormatStr(u"Expression too long or nested too deeply (more than %s levels of operators)",
                         {IntToStr16(MaxTreeHeight)}),
               Line(), GetColumn());
}

TCVNExprTokenPtr TCVNSQLParser::ParseNamedToken(TCVNTokenType tokenType, std::u16string_view description) {
  if (!IsIdentifier()) ErrorExpectedItem(description);
  // The node is made and named before NextToken, while the lexer still stands on the identifier.
  TCVNExprTokenPtr token = NewToken(tokenType, toNONE);
  token->SetName(GetTokenText());
  NextToken();
  return token;
}

void TCVNSQLParser::ErrorInvalidAt(const TCVNExprToken& at, std::u16string_view text,
                                   std::u16string_view reason) {
  // Uses the position stored in the node, because the lexer may already have moved past the part
  // at fault.
  RaiseErrorAt(FormatStr(u"Invalid expression %s found, %s", {text, reason}), at.Line(), at.Col());
}

TCVNExprTokenPtr TCVNSQLParser::DoParseExpr(TCVNParseOptions options) {
  TCVNExprTokenPtr result = ParseOrExpr(options);
  // Only this entry point insists on the end of the text; ParseOrExpr itself stops at the first
  // token it cannot use, which lets nested callers go on from there.
  if (!AtEnd()) ErrorExpectedItem(u"end of expression");
  return result;
}

TCVNExprTokenPtr TCVNSQLParser::DoParseQuery(TCVNParseOptions options) { return ParseSelectQuery(options); }

}  // namespace cvn
