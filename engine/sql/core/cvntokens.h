#pragma once
// The vocabulary of every SQL tree: the node kinds (TCVNTokenType), what a node
// does (TCVNTokenOperator), the parse options that tell each parse routine what
// its clause allows, and the argument-slot numbers of every node shape.
//
// This header is the contract between the parser, the validater, the text
// builder and the evaluator: the numeric values of both enumerations are fixed
// (other code tests ranges of them and indexes handler tables by them), and
// every optional clause keeps its slot, empty (nullptr) when absent, so that a
// clause is always addressed by the constants below.
//
// Two kinds of node carry arguments. A fixed-shape node (a statement, a DDL
// clause, a routine, a procedural statement, anything with named or optional
// slots) is created with exactly its ..._SLOT_COUNT slots and each clause is
// stored into its named slot; its argument count never depends on what was
// written. A list node (function arguments, IN items, select columns, the
// items of a list clause, row values, SET assignments) appends its items.

#include <cstdint>
#include <initializer_list>

namespace cvn {

// ---- Node kinds and operators ------------------------------------------------------

// clang-format off
enum TCVNTokenType : uint8_t {
  ttNONE = 0, ttARRAY = 1, ttARRAYREF = 2, ttARRAYELEMENTREF = 3, ttAUTHORIZATION = 4, ttBACKUP = 5,
  ttBINARY = 6, ttBLOCK = 7, ttBLOCKCLAUSE = 8, ttCLAUSE = 9, ttCOLLATION = 10, ttCOLLATIONREF = 11,
  ttCOLUMN = 12, ttCOLUMNREF = 13, ttCONST = 14, ttCONSTRAINT = 15, ttCONTROL = 16, ttCURSOR = 17,
  ttCURSORREF = 18, ttDATABASE = 19, ttDATATYPE = 20, ttDYNPARAM = 21, ttDYNPARAMREF = 22,
  ttDYNSTATEMENT = 23, ttEXTBINARY = 24, ttFILE = 25, ttFUNCREF = 26, ttFUNCTION = 27, ttINDEX = 28,
  ttJOB = 29, ttJOIN = 30, ttLINKEDCOLUMNREF = 31, ttMIGRATOR = 32, ttMODULE = 33, ttPARAM = 34,
  ttPARAMREF = 35, ttPRIVILEGE = 36, ttPROCEDURE = 37, ttPROCREF = 38, ttQUERY = 39, ttROLE = 40,
  ttROWCOLUMNREF = 41, ttROWVALUE = 42, ttROWVARIABLE = 43, ttSCRIPT = 44, ttSELECTCOLUMN = 45,
  ttSELECTCOLUMNREF = 46, ttSTATEMENT = 47, ttSTATEMENTREF = 48, ttSTORE = 49, ttTABLE = 50,
  ttTABLEREF = 51, ttTEXTFILTER = 52, ttTRIGGER = 53, ttUNARY = 54, ttUPDATES = 55, ttUSER = 56,
  ttVARIABLE = 57, ttVARIABLEREF = 58, ttVIEW = 59, ttWORDGEN = 60,
};

enum TCVNTokenOperator : uint8_t {
  toNONE = 0,
  // 1-16: Arithmetic and logic
  toADD = 1, toAND = 2, toDIV = 3, toEQ = 4, toGE = 5, toGT = 6, toLE = 7, toLT = 8, toMOD = 9, toMUL = 10,
  toNE = 11, toNEGATE = 12, toNOT = 13, toOR = 14, toSUB = 15, toSUBINTERVAL = 16,
  // 17-110: Functions (the handler tables index them by operator - toABORTED)
  toABORTED = 17, toABS = 18, toACOS = 19, toASIN = 20, toATAN = 21, toATAN2 = 22, toAVG = 23, toBOF = 24,
  toCARDINALITY = 25, toCASEOPTION = 26, toCASERESULT = 27, toCAST = 28, toCEILING = 29, toCOALESCE = 30,
  toCOLCOUNT = 31, toCOLNAME = 32, toCONCAT = 33, toCOS = 34, toCOT = 35, toCOUNT = 36, toCURCOMPUTER = 37,
  toCURDATABASE = 38, toCURDATE = 39, toCURGUID = 40, toCURSESSIONID = 41, toCURTIME = 42,
  toCURTIMESTAMP = 43, toCURUSER = 44, toCURVERSION = 45, toDEGREES = 46, toEOF = 47, toERRORCODE = 48,
  toERRORMSG = 49, toEXISTS = 50, toEXP = 51, toEXTRACT = 52, toEXTRACTDAY = 53, toEXTRACTDAYOFWEEK = 54,
  toEXTRACTDAYOFYEAR = 55, toEXTRACTHOUR = 56, toEXTRACTMINUTE = 57, toEXTRACTMONTH = 58,
  toEXTRACTMSECOND = 59, toEXTRACTSECOND = 60, toEXTRACTWEEK = 61, toEXTRACTYEAR = 62, toFLOOR = 63,
  toICASE = 64, toIFNULL = 65, toIIF = 66, toINTRANS = 67, toLASTIDENTITY = 68, toLEFT = 69, toLENGTH = 70,
  toLIST = 71, toLOADINGUPDATES = 72, toLOG = 73, toLOG10 = 74, toLOWER = 75, toMAX = 76, toMIN = 77,
  toNULLIF = 78, toOCCURS = 79, toOPERATION = 80, toPI = 81, toPOS = 82, toPOWER = 83, toQUOTEDSTR = 84,
  toRADIANS = 85, toRAND = 86, toREPEATSTR = 87, toREPLACE = 88, toRIGHT = 89, toROUND = 90,
  toROWCOUNT = 91, toROWSAFFECTED = 92, toRUNSUM = 93, toSENSITIVE = 94, toSIGN = 95, toSIN = 96,
  toSQRT = 97, toSTDDEV = 98, toSTMTRESULT = 99, toSUBSTRING = 100, toSUM = 101, toSUMSQUARE = 102,
  toTAN = 103, toTRIM = 104, toTRIMBOTH = 105, toTRIMLEADING = 106, toTRIMTRAILING = 107, toTRUNCATE = 108,
  toUDF = 109, toUPPER = 110,
  // 111-122: Predicates
  toBETWEEN = 111, toCONTAINS = 112, toCONTAINSANY = 113, toIN = 114, toISNOTNULL = 115, toISNULL = 116,
  toLIKE = 117, toNOTBETWEEN = 118, toNOTCONTAINS = 119, toNOTCONTAINSANY = 120, toNOTIN = 121,
  toNOTLIKE = 122,
  // 123-144: Query clauses, joins and set operators
  toALL = 123, toASC = 124, toCOLLATE = 125, toCORRELATED = 126, toCROSSJOIN = 127, toDERIVED = 128,
  toDESC = 129, toDISTINCT = 130, toEXCEPT = 131, toEXCEPTALL = 132, toINNERJOIN = 133, toINTERSECT = 134,
  toINTERSECTALL = 135, toJOININDEXTHRESHHOLD = 136, toJOINOPTIMIZECOSTS = 137, toLEFTOUTERJOIN = 138,
  toNOJOINOPTIMIZE = 139, toRANGE = 140, toRIGHTOUTERJOIN = 141, toUNION = 142, toUNIONALL = 143,
  toUNCORRELATED = 144,
  // 145-173: DDL clause kinds
  toAFTER = 145, toBEFORE = 146, toCASCADE = 147, toCHECK = 148, toCOMPUTED = 149, toDEFAULT = 150,
  toDEFAULTIDENTITY = 151, toDROPDEFAULT = 152, toERROR = 153, toFOREIGNKEY = 154, toGENERATED = 155,
  toIDENTITY = 156, toIFOPTION = 157, toIFRESULT = 158, toINPUT = 159, toINPUTOUTPUT = 160,
  toINSTEADOF = 161, toMOVECOLUMN = 162, toNAMED = 163, toNOBACKUPFILES = 164, toOUTPUT = 165,
  toPRIMARYKEY = 166, toRESTARTIDENTITY = 167, toRESTRICT = 168, toRESULT = 169, toSETDESC = 170,
  toSETDEFAULT = 171, toSETNULL = 172, toUNIQUE = 173,
  // 174-208: Procedural statements (handler tables index them by operator - toABORT)
  toABORT = 174, toCALL = 175, toCASE = 176, toCLOSE = 177, toCOMMIT = 178, toDECLARE = 179,
  toDELETECURSOR = 180, toEXECUTE = 181, toEXECUTEIMMEDIATE = 182, toFETCH = 183, toFOR = 184, toIF = 185,
  toINSERTCURSOR = 186, toITERATE = 187, toLEAVE = 188, toLOGEVENT = 189, toLOOP = 190, toOPEN = 191,
  toPREPARE = 192, toRAISE = 193, toREFRESH = 194, toREPEAT = 195, toRETRY = 196, toRETURN = 197,
  toROLLBACK = 198, toSET = 199, toSETCACHE = 200, toSETLOGMSG = 201, toSETPROGRESS = 202,
  toSETSTATUSMSG = 203, toSTARTTRANS = 204, toUNPREPARE = 205, toUPDATECURSOR = 206, toUSEDB = 207,
  toWHILE = 208,
  // 209-245: SQL statements (handler tables index them by operator - toALTER)
  toALTER = 209, toBACKUPDB = 210, toCOMPAREDB = 211, toCOPYFILE = 212, toCREATE = 213, toDELETE = 214,
  toDELETEFILE = 215, toDISABLE = 216, toDISCONNECTSESSION = 217, toDROP = 218, toEMPTYTABLE = 219,
  toENABLE = 220, toEXPORTTABLE = 221, toGRANT = 222, toGRANTPRIVILEGES = 223, toGRANTROLES = 224,
  toIMPORTTABLE = 225, toINSERT = 226, toLOADDBUPDATES = 227, toMIGRATEDB = 228, toOPTIMIZETABLE = 229,
  toPUBLISH = 230, toREMOVESESSION = 231, toRENAME = 232, toRENAMEFILE = 233, toREPAIRTABLE = 234,
  toRESET = 235, toRESTOREDB = 236, toREVOKE = 237, toREVOKEPRIVILEGES = 238, toREVOKEROLES = 239,
  toSAVEDBUPDATES = 240, toSELECT = 241, toSETDYN = 242, toUNPUBLISH = 243, toUPDATE = 244,
  toVERIFYTABLE = 245,
};
// clang-format on

inline constexpr int32_t CVN_TOKEN_TYPE_COUNT = 61;
inline constexpr int32_t CVN_TOKEN_OPERATOR_COUNT = 246;

// Operator ranges. The parser and validater keep one optional handler per
// operator of the three dispatched ranges, at index operator - first.
inline constexpr TCVNTokenOperator CVN_FIRST_ARITHMETIC_OPERATOR = toADD;
inline constexpr TCVNTokenOperator CVN_LAST_ARITHMETIC_OPERATOR = toSUBINTERVAL;
inline constexpr TCVNTokenOperator CVN_FIRST_FUNCTION_OPERATOR = toABORTED;
inline constexpr TCVNTokenOperator CVN_LAST_FUNCTION_OPERATOR = toUPPER;
inline constexpr TCVNTokenOperator CVN_FIRST_PREDICATE_OPERATOR = toBETWEEN;
inline constexpr TCVNTokenOperator CVN_LAST_PREDICATE_OPERATOR = toNOTLIKE;
inline constexpr TCVNTokenOperator CVN_FIRST_QUERY_OPERATOR = toALL;
inline constexpr TCVNTokenOperator CVN_LAST_QUERY_OPERATOR = toUNCORRELATED;
inline constexpr TCVNTokenOperator CVN_FIRST_DDL_OPERATOR = toAFTER;
inline constexpr TCVNTokenOperator CVN_LAST_DDL_OPERATOR = toUNIQUE;
inline constexpr TCVNTokenOperator CVN_FIRST_CONTROL_OPERATOR = toABORT;
inline constexpr TCVNTokenOperator CVN_LAST_CONTROL_OPERATOR = toWHILE;
inline constexpr TCVNTokenOperator CVN_FIRST_STATEMENT_OPERATOR = toALTER;
inline constexpr TCVNTokenOperator CVN_LAST_STATEMENT_OPERATOR = toVERIFYTABLE;

inline constexpr int32_t CVN_FUNCTION_HANDLER_COUNT = toUPPER - toABORTED + 1;       // 94
inline constexpr int32_t CVN_CONTROL_HANDLER_COUNT = toWHILE - toABORT + 1;          // 35
inline constexpr int32_t CVN_STATEMENT_HANDLER_COUNT = toVERIFYTABLE - toALTER + 1;  // 37

constexpr bool IsFunctionOperator(TCVNTokenOperator op) noexcept {
  return op >= CVN_FIRST_FUNCTION_OPERATOR && op <= CVN_LAST_FUNCTION_OPERATOR;
}
constexpr bool IsPredicateOperator(TCVNTokenOperator op) noexcept {
  return op >= CVN_FIRST_PREDICATE_OPERATOR && op <= CVN_LAST_PREDICATE_OPERATOR;
}
constexpr bool IsControlOperator(TCVNTokenOperator op) noexcept {
  return op >= CVN_FIRST_CONTROL_OPERATOR && op <= CVN_LAST_CONTROL_OPERATOR;
}
constexpr bool IsStatementOperator(TCVNTokenOperator op) noexcept {
  return op >= CVN_FIRST_STATEMENT_OPERATOR && op <= CVN_LAST_STATEMENT_OPERATOR;
}
// The comparisons are exactly =, >=, >, <=, < and <>.
constexpr bool IsComparisonOperator(TCVNTokenOperator op) noexcept {
  return (op >= toEQ && op <= toLT) || op == toNE;
}
// CONTAINS, CONTAINS ANY and their negations.
constexpr bool IsContainsOperator(TCVNTokenOperator op) noexcept {
  return op == toCONTAINS || op == toCONTAINSANY || op == toNOTCONTAINS || op == toNOTCONTAINSANY;
}
// The aggregate functions.
constexpr bool IsAggregateOperator(TCVNTokenOperator op) noexcept {
  return op == toAVG || op == toCOUNT || op == toLIST || op == toMAX || op == toMIN || op == toRUNSUM ||
         op == toSTDDEV || op == toSUM || op == toSUMSQUARE;
}

// ---- Parse options -----------------------------------------------------------------
// Each parse routine receives the set of options of the clause it stands in;
// bit n of the set is option n.

// clang-format off
enum TCVNParseOption : uint8_t {
  poAllowAggregates = 0, poAllowAllColumns = 1, poAllowParameters = 2, poAllowOutParameters = 3,
  poNoParameters = 4, poAllowQueryParameters = 5, poAllowQueries = 6, poAllowDatabaseUse = 7,
  poAllowExceptionHandling = 8, poAllowDatabaseQualifier = 9, poAllowSchemaQualifier = 10,
  poAllowTableQualifier = 11, poAllowCursorReturn = 12, poColumnsRequired = 13, poColumnsNotAllowed = 14,
  poAllowDirection = 15, poAllowDeclarations = 16, poRequireLineTerm = 17, poRequireReturn = 18,
  poNoUDFs = 19, poNoOrderBy = 20, poRequireNamedBlock = 21, poNoCollationRef = 22, poAllowContains = 23,
  poCheckEndRoutine = 24, poAllowRetry = 25, poAllowInto = 26, poCheckForNotNull = 27, poNoRange = 28,
  poAllowRowValues = 29, poForceRowValues = 30, poConvertDynamic = 31,
};
// clang-format on

// A set of parse options: a 32-bit mask with value semantics.
class TCVNParseOptions {
 public:
  constexpr TCVNParseOptions() noexcept = default;
  constexpr TCVNParseOptions(std::initializer_list<TCVNParseOption> options) noexcept {
    for (TCVNParseOption option : options) FMask |= Bit(option);
  }
  static constexpr TCVNParseOptions FromMask(uint32_t mask) noexcept {
    TCVNParseOptions result;
    result.FMask = mask;
    return result;
  }

  constexpr uint32_t Mask() const noexcept { return FMask; }
  constexpr bool Contains(TCVNParseOption option) const noexcept { return (FMask & Bit(option)) != 0; }
  constexpr bool Empty() const noexcept { return FMask == 0; }

  // The set with the option added (+) or removed (-).
  constexpr TCVNParseOptions operator+(TCVNParseOption option) const noexcept {
    return FromMask(FMask | Bit(option));
  }
  constexpr TCVNParseOptions operator-(TCVNParseOption option) const noexcept {
    return FromMask(FMask & ~Bit(option));
  }
  constexpr TCVNParseOptions operator+(TCVNParseOptions other) const noexcept {
    return FromMask(FMask | other.FMask);
  }
  constexpr TCVNParseOptions operator-(TCVNParseOptions other) const noexcept {
    return FromMask(FMask & ~other.FMask);
  }
  constexpr TCVNParseOptions& operator+=(TCVNParseOption option) noexcept { return *this = *this + option; }
  constexpr TCVNParseOptions& operator-=(TCVNParseOption option) noexcept { return *this = *this - option; }
  constexpr bool operator==(const TCVNParseOptions&) const noexcept = default;

 private:
  static constexpr uint32_t Bit(TCVNParseOption option) noexcept { return uint32_t{1} << option; }
  uint32_t FMask = 0;
};

// ---- Collation flag bits of FCollation ---------------------------------------------

inline constexpr int32_t CVN_COLLATION_LOCALE_MASK = 0x000FFFFF;
inline constexpr int32_t CVN_COLLATION_IGNORE_CASE = 1 << 20;
inline constexpr int32_t CVN_COLLATION_IGNORE_ACCENT = 1 << 21;
inline constexpr int32_t CVN_COLLATION_IGNORE_KANA = 1 << 22;
inline constexpr int32_t CVN_COLLATION_IGNORE_WIDTH = 1 << 23;

// ---- Argument slots ------------------------------------------------------------------
// Slot numbers count from 0. "Clause" means a ttCLAUSE node whose arguments are
// the items of a list; a "marker" clause is a ttCLAUSE without arguments that
// only records that some words were written.

// Expressions. ttBINARY and ttUNARY keep their operands in LeftToken and
// RightToken, not in slots.
// ttEXTBINARY predicates: slot 0 is the tested value. IN is a list: the
// tested value, then the items.
inline constexpr int32_t CVN_PREDICATE_VALUE = 0;
inline constexpr int32_t CVN_BETWEEN_LOW = 1;
inline constexpr int32_t CVN_BETWEEN_HIGH = 2;
inline constexpr int32_t CVN_BETWEEN_SLOT_COUNT = 3;
inline constexpr int32_t CVN_LIKE_PATTERN = 1;
inline constexpr int32_t CVN_LIKE_ESCAPE = 2;  // nil when no ESCAPE was written
inline constexpr int32_t CVN_LIKEPREDICATE_SLOT_COUNT = 3;
inline constexpr int32_t CVN_IN_FIRST_ITEM = 1;    // IN list items follow from here on
inline constexpr int32_t CVN_ISNULL_CONSTANT = 1;  // a ttCONST with text "NULL"
inline constexpr int32_t CVN_ISNULL_SLOT_COUNT = 2;
inline constexpr int32_t CVN_CONTAINS_WORDS = 1;  // the searched words
inline constexpr int32_t CVN_CONTAINS_SLOT_COUNT = 2;

// ttCOLUMNREF (and the column token of index definitions). The wildcard "*"
// (or t.*) is a column reference named "*" with every slot nil; a column
// whose name is "*" (written quoted, "*") carries TokenID
// CVN_COLUMNREF_NAMEDSTAR, so that it stays a name (IsWildcardColumn of
// cvnexprtoken.h tells them apart).
inline constexpr int32_t CVN_COLUMNREF_NAMEDSTAR = 1;
inline constexpr int32_t CVN_COLUMNREF_ELEMENT = 0;    // ttCLAUSE holding an array element index, or nil
inline constexpr int32_t CVN_COLUMNREF_COLLATE = 1;    // toCOLLATE clause holding a ttCOLLATIONREF, or nil
inline constexpr int32_t CVN_COLUMNREF_DIRECTION = 2;  // toASC/toDESC clause or nil (poAllowDirection)
inline constexpr int32_t CVN_COLUMNREF_SLOT_COUNT = 3;
inline constexpr int32_t CVN_ELEMENT_INDEX = 0;   // the element index clause: the index
inline constexpr int32_t CVN_COLLATE_NAME = 0;    // toCOLLATE clause: the ttCOLLATIONREF
inline constexpr int32_t CVN_ONE_SLOT_COUNT = 1;  // clauses that hold one thing (element, COLLATE, WHERE)

// ttSELECTCOLUMN: the column expression; FTokenConstant its text, FCorrelationName its alias.
inline constexpr int32_t CVN_SELECTCOLUMN_EXPR = 0;
inline constexpr int32_t CVN_SELECTCOLUMN_SLOT_COUNT = 1;
// ttSELECTCOLUMNREF (GROUP BY and ORDER BY items).
inline constexpr int32_t CVN_SELECTCOLUMNREF_EXPR = 0;
inline constexpr int32_t CVN_SELECTCOLUMNREF_COLLATE = 1;    // toCOLLATE clause or nil
inline constexpr int32_t CVN_SELECTCOLUMNREF_DIRECTION = 2;  // ORDER BY only: toASC/toDESC clause or nil
inline constexpr int32_t CVN_SELECTCOLUMNREF_SLOT_COUNT = 3;

// ttDATATYPE: both slots nil for the types without them.
inline constexpr int32_t CVN_DATATYPE_LENGTH = 0;     // Char, Byte: the length; Decimal, Float: the precision
inline constexpr int32_t CVN_DATATYPE_COLLATION = 1;  // Char, CLOB, GUID: ttCOLLATIONREF or nil
inline constexpr int32_t CVN_DATATYPE_SCALE = 1;      // Decimal, Float: the scale
inline constexpr int32_t CVN_DATATYPE_SLOT_COUNT = 2;

// Function calls (ttFUNCREF) whose slots are not simply the arguments in order.
inline constexpr int32_t CVN_CASE_OPTIONS = 0;  // toICASE: toCASEOPTION ttFUNCREF of the conditions
inline constexpr int32_t CVN_CASE_RESULTS = 1;  // toICASE: toCASERESULT ttFUNCREF of the results
inline constexpr int32_t CVN_CASE_SLOT_COUNT = 2;
inline constexpr int32_t CVN_CAST_VALUE = 0;
inline constexpr int32_t CVN_CAST_DATATYPE = 1;  // ttDATATYPE
inline constexpr int32_t CVN_CAST_SLOT_COUNT = 6;
// The four format slots of CAST (from CVN_CAST_DATATYPE + 1), IMPORT and
// EXPORT, in this order; each nil when its clause is absent.
inline constexpr int32_t CVN_FORMAT_DATE = 0;     // DATE FORMAT value
inline constexpr int32_t CVN_FORMAT_TIME = 1;     // TIME FORMAT value; its slots 0 AM and 1 PM literal
inline constexpr int32_t CVN_FORMAT_DECIMAL = 2;  // DECIMAL CHAR value
inline constexpr int32_t CVN_FORMAT_BOOLEAN = 3;  // ttCLAUSE: 0 TRUE literal, 1 FALSE literal
inline constexpr int32_t CVN_FORMAT_SLOT_COUNT = 4;
inline constexpr int32_t CVN_CAST_FORMAT = 2;  // first format slot of CAST
inline constexpr int32_t CVN_TIMEFORMAT_AM = 0;
inline constexpr int32_t CVN_TIMEFORMAT_PM = 1;
inline constexpr int32_t CVN_BOOLEANFORMAT_TRUE = 0;
inline constexpr int32_t CVN_BOOLEANFORMAT_FALSE = 1;
inline constexpr int32_t CVN_BOOLEANFORMAT_SLOT_COUNT = 2;
inline constexpr int32_t CVN_TRIM_CHARS = 0;  // toTRIMLEADING/TRAILING/BOTH: the characters
inline constexpr int32_t CVN_TRIM_VALUE = 1;  // ... and the trimmed value
inline constexpr int32_t CVN_TRIM_SLOT_COUNT = 2;
inline constexpr int32_t CVN_SUBSTRING_VALUE = 0;
inline constexpr int32_t CVN_SUBSTRING_START = 1;
inline constexpr int32_t CVN_SUBSTRING_LENGTH = 2;  // optional
inline constexpr int32_t CVN_IIF_CONDITION = 0;     // toIIF and toIFNULL: tested value, then, else
inline constexpr int32_t CVN_IIF_THEN = 1;
inline constexpr int32_t CVN_IIF_ELSE = 2;
inline constexpr int32_t CVN_CURDATETIME_UTC = 0;  // CURRENT_DATE/TIME/TIMESTAMP: ttCONST "UTC" when written

// ttQUERY: every slot up to CVN_QUERY_ORDERBY exists, nil when empty; the
// optional clauses after them are a list.
inline constexpr int32_t CVN_QUERY_PARAMS = 0;  // ttCLAUSE of the "?" parameter declarations (ttDYNPARAM)
// Slot 1: a ttCLAUSE whose operator joins this query to the previous one of its chain.
inline constexpr int32_t CVN_QUERY_SETOPERATOR = 1;
inline constexpr int32_t CVN_QUERY_SELECT = 2;    // toDISTINCT/toALL clause of ttSELECTCOLUMN
inline constexpr int32_t CVN_QUERY_UNUSED1 = 3;   // always nil
inline constexpr int32_t CVN_QUERY_UNUSED2 = 4;   // always nil
inline constexpr int32_t CVN_QUERY_INTO = 5;      // INTO targets clause or nil
inline constexpr int32_t CVN_QUERY_FROM = 6;      // clause of ttTABLEREF entries or nil
inline constexpr int32_t CVN_QUERY_WHERE = 7;     // ttCLAUSE whose slot 0 is the condition, or nil
inline constexpr int32_t CVN_QUERY_GROUPBY = 8;   // clause of ttSELECTCOLUMNREF or nil
inline constexpr int32_t CVN_QUERY_HAVING = 9;    // the condition itself, or nil
inline constexpr int32_t CVN_QUERY_NEXT = 10;     // next query of a UNION/INTERSECT/EXCEPT chain, or nil
inline constexpr int32_t CVN_QUERY_ORDERBY = 11;  // clause of ttSELECTCOLUMNREF or nil
// Slots 12 onwards: the toRANGE, toNOJOINOPTIMIZE, toJOINOPTIMIZECOSTS and
// toJOININDEXTHRESHHOLD clauses that were written, in that order.
inline constexpr int32_t CVN_QUERY_FIRST_OPTION = 12;
inline constexpr int32_t CVN_QUERY_SLOT_COUNT = 12;
inline constexpr int32_t CVN_WHERE_CONDITION = 0;  // the condition inside the WHERE clause
inline constexpr int32_t CVN_RANGE_FIRST = 0;      // toRANGE: the first row
inline constexpr int32_t CVN_RANGE_LAST = 1;       // toRANGE: the last row, or nil
inline constexpr int32_t CVN_RANGE_SLOT_COUNT = 2;
inline constexpr int32_t CVN_JOININDEXTHRESHOLD_VALUE = 0;  // one slot

// ttTABLEREF (a FROM entry, also the target of INSERT, UPDATE and DELETE).
inline constexpr int32_t CVN_TABLEREF_QUERY = 0;       // nil for a table, the query of a toDERIVED entry
inline constexpr int32_t CVN_TABLEREF_CONDITIONS = 1;  // ttCLAUSE: conditions that validation moves here
inline constexpr int32_t CVN_TABLEREF_JOINS = 2;       // ttCLAUSE of the ttJOIN nodes that start here
inline constexpr int32_t CVN_TABLEREF_SLOT_COUNT = 3;
// ttJOIN: FTargetToken is the joined entry; the slots are its ON conditions
// (none for a cross join).
inline constexpr int32_t CVN_JOIN_CONDITION = 0;

// Data statements: a ttDYNSTATEMENT (toINSERT, toUPDATE, toDELETE) whose slot
// 0 is a ttQUERY laid out like this.
inline constexpr int32_t CVN_DML_QUERY = 0;
inline constexpr int32_t CVN_DML_SLOT_COUNT = 1;    // the statement root
inline constexpr int32_t CVN_DML_COLUMNS = 2;       // INSERT target columns; UPDATE SET targets
inline constexpr int32_t CVN_DML_VALUES = 3;        // INSERT VALUES rows; UPDATE SET values
inline constexpr int32_t CVN_DML_SOURCE_QUERY = 4;  // the query of INSERT ... SELECT, or nil
inline constexpr int32_t CVN_DML_UNUSED = 5;        // always nil
inline constexpr int32_t CVN_DML_FROM = 6;          // clause holding the target ttTABLEREF
inline constexpr int32_t CVN_DML_WHERE = 7;         // UPDATE and DELETE: WHERE clause; nil for INSERT
inline constexpr int32_t CVN_DML_QUERY_SLOT_COUNT = 8;

// Pair clauses (SET assignments, cursor column/value pairs, MIGRATE parameter
// assignments) keep the target in LeftToken and the value in RightToken.

// ---- Definitions shared by the statements --------------------------------------------

// ttCOLUMN of a column definition; ALTER TABLE adds slots 6 and 7.
inline constexpr int32_t CVN_COLUMNDEF_DATATYPE = 0;
inline constexpr int32_t CVN_COLUMNDEF_COMPRESSION = 1;  // ttCLAUSE, slot 0 the level
inline constexpr int32_t CVN_COLUMNDEF_DEFAULT = 2;      // toGENERATED, toCOMPUTED, toDEFAULT, toIDENTITY,
                                                         // toDEFAULTIDENTITY clause, or nil
inline constexpr int32_t CVN_COLUMNDEF_NOTNULL = 3;      // ttCLAUSE: 0 error code, 1 error message
inline constexpr int32_t CVN_COLUMNDEF_CONSTRAINTS = 4;  // clause of column constraints
inline constexpr int32_t CVN_COLUMNDEF_DESCRIPTION = 5;
inline constexpr int32_t CVN_COLUMNDEF_SLOT_COUNT = 6;
inline constexpr int32_t CVN_COLUMNDEF_POSITION = 6;  // ALTER TABLE: AT position, MOVE TO position
inline constexpr int32_t CVN_COLUMNDEF_RESTART = 7;   // ALTER TABLE: RESTART WITH value
inline constexpr int32_t CVN_ALTER_COLUMNDEF_SLOT_COUNT = 8;
inline constexpr int32_t CVN_RENAME_NEWNAME = 0;  // column or constraint of a RENAME action: the new name
inline constexpr int32_t CVN_RENAMEACTION_SLOT_COUNT = 1;
inline constexpr int32_t CVN_NOTNULL_ERRORCODE = 0;
inline constexpr int32_t CVN_NOTNULL_ERRORMESSAGE = 1;
inline constexpr int32_t CVN_NOTNULL_SLOT_COUNT = 2;
inline constexpr int32_t CVN_ERRORCODE_CODE = 0;  // ERROR CODE ... MESSAGE ... clause
inline constexpr int32_t CVN_ERRORCODE_MESSAGE = 1;
inline constexpr int32_t CVN_ERRORCODE_SLOT_COUNT = 2;
inline constexpr int32_t CVN_DEFAULT_EXPR = 0;  // toDEFAULT, toGENERATED, toCOMPUTED clauses
inline constexpr int32_t CVN_DEFAULT_SLOT_COUNT = 1;
inline constexpr int32_t CVN_IDENTITY_START = 0;  // toIDENTITY, toDEFAULTIDENTITY clauses
inline constexpr int32_t CVN_IDENTITY_INCREMENT = 1;
inline constexpr int32_t CVN_IDENTITY_SLOT_COUNT = 2;
inline constexpr int32_t CVN_COMPRESSION_LEVEL = 0;
inline constexpr int32_t CVN_COMPRESSION_SLOT_COUNT = 1;

// ttCONSTRAINT; its kind is the operator (toPRIMARYKEY, toUNIQUE, toFOREIGNKEY, toCHECK).
inline constexpr int32_t CVN_CONSTRAINT_COLUMNS = 0;  // column clause; the condition of toCHECK
inline constexpr int32_t CVN_CONSTRAINT_CHECK = 0;
inline constexpr int32_t CVN_CONSTRAINT_REFTABLE = 1;  // toFOREIGNKEY: the referenced ttTABLE
inline constexpr int32_t CVN_CONSTRAINT_REFCOLUMNS = 2;
inline constexpr int32_t CVN_CONSTRAINT_UPDATERULE = 3;  // toCASCADE/toSETNULL/toSETDEFAULT/toRESTRICT or nil
inline constexpr int32_t CVN_CONSTRAINT_DELETERULE = 4;
inline constexpr int32_t CVN_CONSTRAINT_ERRORCODE = 5;    // ERROR CODE clause or nil
inline constexpr int32_t CVN_CONSTRAINT_DESCRIPTION = 6;  // table constraints only
inline constexpr int32_t CVN_COLUMN_CONSTRAINT_SLOT_COUNT = 6;
inline constexpr int32_t CVN_TABLE_CONSTRAINT_SLOT_COUNT = 7;

// ttTABLE of a LIKE element: one marker clause per included option, in this order.
inline constexpr int32_t CVN_LIKE_IDENTITY = 0;
inline constexpr int32_t CVN_LIKE_DEFAULTS = 1;
inline constexpr int32_t CVN_LIKE_GENERATED = 2;
inline constexpr int32_t CVN_LIKE_CONSTRAINTS = 3;
inline constexpr int32_t CVN_LIKE_INDEXES = 4;
inline constexpr int32_t CVN_LIKE_TRIGGERS = 5;
inline constexpr int32_t CVN_LIKE_SLOT_COUNT = 6;

// Table attributes: slots 4 to 17 of a CREATE TABLE or ALTER TABLE root.
inline constexpr int32_t CVN_TABLEATTR_DESCRIPTION = 4;
inline constexpr int32_t CVN_TABLEATTR_VERSION = 5;
inline constexpr int32_t CVN_TABLEATTR_READONLY = 6;
inline constexpr int32_t CVN_TABLEATTR_ENCRYPTED = 7;
inline constexpr int32_t CVN_TABLEATTR_INDEXPAGESIZE = 8;
inline constexpr int32_t CVN_TABLEATTR_BLOBBLOCKSIZE = 9;
inline constexpr int32_t CVN_TABLEATTR_PUBLISHBLOCKSIZE = 10;
inline constexpr int32_t CVN_TABLEATTR_PUBLISHCOMPRESSION = 11;
inline constexpr int32_t CVN_TABLEATTR_MAXROWBUFFERSIZE = 12;
inline constexpr int32_t CVN_TABLEATTR_MAXINDEXBUFFERSIZE = 13;
inline constexpr int32_t CVN_TABLEATTR_MAXBLOBBUFFERSIZE = 14;
inline constexpr int32_t CVN_TABLEATTR_MAXPUBLISHBUFFERSIZE = 15;
inline constexpr int32_t CVN_TABLEATTR_ATTRIBUTES = 16;
inline constexpr int32_t CVN_TABLEATTR_NOBACKUPFILES = 17;
inline constexpr int32_t CVN_TABLE_STATEMENT_SLOT_COUNT = 18;

// ttPARAM of a routine parameter (operator toINPUT, toOUTPUT, toINPUTOUTPUT,
// or toRESULT for a function's "Result").
inline constexpr int32_t CVN_PARAM_DATATYPE = 0;
inline constexpr int32_t CVN_PARAM_DESCRIPTION = 1;  // nil for a function's "Result"
inline constexpr int32_t CVN_PARAM_SLOT_COUNT = 2;
inline constexpr int32_t CVN_RESULT_PARAM = 0;  // the function result clause: its ttPARAM
inline constexpr int32_t CVN_RESULT_SLOT_COUNT = 1;

// Routine tokens (ttFUNCTION, ttPROCEDURE, ttSCRIPT, ttJOB, ttTRIGGER).
inline constexpr int32_t CVN_ROUTINE_PARAMS = 0;        // parameter clause
inline constexpr int32_t CVN_ROUTINE_ROWVARIABLES = 1;  // trigger: clause of the two ttROWVARIABLE
inline constexpr int32_t CVN_ROUTINE_RESULT = 2;        // function: clause of the "Result" ttPARAM
// Nil as parsed; validation puts a ttSTATEMENTREF to the result cursor's statement here.
inline constexpr int32_t CVN_ROUTINE_RESULTCURSOR = 3;
inline constexpr int32_t CVN_ROUTINE_MODULE = 4;  // EXTERNAL NAME module, or nil
inline constexpr int32_t CVN_ROUTINE_BLOCK = 5;   // the ttBLOCK, or nil for EXTERNAL NAME
inline constexpr int32_t CVN_ROUTINE_SLOT_COUNT = 6;
// The row variables clause: "OldRow" in slot 0, "NewRow" in slot 1; each
// variable's TokenID is its slot.
inline constexpr int32_t CVN_ROWVARIABLE_OLDROW = 0;
inline constexpr int32_t CVN_ROWVARIABLE_NEWROW = 1;
inline constexpr int32_t CVN_ROWVARIABLES_SLOT_COUNT = 2;

// ---- Procedural statements -----------------------------------------------------------

// ttBLOCK (operator toNAMED for BEGIN ... END, toNONE for the body of a
// conditional or loop statement).
inline constexpr int32_t CVN_BLOCK_DECLARATIONS = 0;  // ttBLOCKCLAUSE
inline constexpr int32_t CVN_BLOCK_STATEMENTS = 1;    // ttBLOCKCLAUSE
inline constexpr int32_t CVN_BLOCK_RETURN = 2;        // ttCONTROL toRETURN or nil
inline constexpr int32_t CVN_BLOCK_HANDLER = 3;       // ttBLOCKCLAUSE, TokenID 0 FINALLY, 1 EXCEPTION; or nil
inline constexpr int32_t CVN_BLOCK_SLOT_COUNT = 4;
inline constexpr int32_t CVN_BLOCKHANDLER_FINALLY = 0;
inline constexpr int32_t CVN_BLOCKHANDLER_EXCEPTION = 1;
inline constexpr int32_t CVN_RETURN_VALUE = 0;
inline constexpr int32_t CVN_RETURN_SLOT_COUNT = 1;

// ttCONTROL nodes by operator (ControlSlotCount below gives each count; toSET
// is a list of assignment pairs).
inline constexpr int32_t CVN_DECLARE_NAMES = 0;      // clause of ttVARIABLE/ttARRAY/ttSTATEMENT/ttCURSOR
inline constexpr int32_t CVN_DECLARE_DATATYPE = 1;   // nil for statements and cursors
inline constexpr int32_t CVN_DECLARE_ARRAYSIZE = 2;  // nil unless ARRAY
inline constexpr int32_t CVN_DECLARE_DEFAULT = 3;
inline constexpr int32_t CVN_DECLARE_SLOT_COUNT = 4;
inline constexpr int32_t CVN_CURSORDECL_RETURN = 0;  // ttCURSOR: ttSTATEMENT marker for WITH RETURN, or nil
inline constexpr int32_t CVN_CURSORDECL_STATEMENT = 1;  // ttCURSOR: the statement name
inline constexpr int32_t CVN_CURSORDECL_SLOT_COUNT = 2;
inline constexpr int32_t CVN_SETCACHE_VALUE = 0;  // toSETCACHE, toSETLOGMSG, toSETPROGRESS,
                                                  // toSETSTATUSMSG, toLOGEVENT
inline constexpr int32_t CVN_SETCACHE_SLOT_COUNT = 1;
inline constexpr int32_t CVN_RAISE_CODE = 0;  // both nil for a bare RAISE
inline constexpr int32_t CVN_RAISE_MESSAGE = 1;
inline constexpr int32_t CVN_RAISE_SLOT_COUNT = 2;
inline constexpr int32_t CVN_CONDITIONAL_OPTIONS = 0;  // toIF: toIFOPTION clause; toCASE: toCASEOPTION clause
inline constexpr int32_t CVN_CONDITIONAL_RESULTS = 1;  // toIF: toIFRESULT clause; toCASE: toCASERESULT clause
inline constexpr int32_t CVN_CONDITIONAL_SLOT_COUNT = 2;
inline constexpr int32_t CVN_LOOP_BLOCK = 0;  // toLOOP
inline constexpr int32_t CVN_LOOP_SLOT_COUNT = 1;
inline constexpr int32_t CVN_REPEAT_BLOCK = 0;
inline constexpr int32_t CVN_REPEAT_CONDITION = 1;
inline constexpr int32_t CVN_REPEAT_SLOT_COUNT = 2;
inline constexpr int32_t CVN_WHILE_CONDITION = 0;
inline constexpr int32_t CVN_WHILE_BLOCK = 1;
inline constexpr int32_t CVN_WHILE_SLOT_COUNT = 2;
inline constexpr int32_t CVN_CALL_PROCEDURE = 0;
inline constexpr int32_t CVN_CALL_SLOT_COUNT = 1;
inline constexpr int32_t CVN_USE_DATABASE = 0;  // nil for USE alone
inline constexpr int32_t CVN_USE_SLOT_COUNT = 1;
inline constexpr int32_t CVN_STARTTRANS_TABLES = 0;
inline constexpr int32_t CVN_STARTTRANS_TIMEOUT = 1;
inline constexpr int32_t CVN_STARTTRANS_SLOT_COUNT = 2;
inline constexpr int32_t CVN_COMMIT_NOFLUSH = 0;
inline constexpr int32_t CVN_COMMIT_SLOT_COUNT = 1;
inline constexpr int32_t CVN_EXECIMMEDIATE_TEXT = 0;
inline constexpr int32_t CVN_EXECIMMEDIATE_USING = 1;
inline constexpr int32_t CVN_EXECUTE_STATEMENT = 0;
inline constexpr int32_t CVN_EXECUTE_USING = 1;
inline constexpr int32_t CVN_EXECUTE_SLOT_COUNT = 2;  // both forms
inline constexpr int32_t CVN_PREPARE_STATEMENT = 0;
inline constexpr int32_t CVN_PREPARE_TEXT = 1;
inline constexpr int32_t CVN_PREPARE_SLOT_COUNT = 2;
inline constexpr int32_t CVN_UNPREPARE_STATEMENT = 0;
inline constexpr int32_t CVN_UNPREPARE_SLOT_COUNT = 1;
inline constexpr int32_t CVN_CURSOR_CURSOR = 0;      // OPEN, CLOSE, REFRESH, INSERT/UPDATE/DELETE cursor
inline constexpr int32_t CVN_CURSOR_SLOT_COUNT = 1;  // CLOSE, REFRESH, DELETE cursor
inline constexpr int32_t CVN_OPEN_USING = 1;
inline constexpr int32_t CVN_OPEN_SLOT_COUNT = 2;
inline constexpr int32_t CVN_FETCH_DIRECTION = 0;  // ttCLAUSE, TokenID the direction, slot 0 the position
inline constexpr int32_t CVN_FETCH_CURSOR = 1;
inline constexpr int32_t CVN_FETCH_PAIRS = 2;  // clause of column/target pairs, or nil
inline constexpr int32_t CVN_FETCH_SLOT_COUNT = 3;
inline constexpr int32_t CVN_FETCHDIRECTION_POSITION = 0;  // ABSOLUTE and RELATIVE: the position; else nil
inline constexpr int32_t CVN_FETCHDIRECTION_SLOT_COUNT = 1;
// INSERT and UPDATE cursor: clause of column/value pairs.
inline constexpr int32_t CVN_CURSORCHANGE_PAIRS = 1;
inline constexpr int32_t CVN_CURSORCHANGE_SLOT_COUNT = 2;
// FETCH directions (TokenID of the direction clause).
inline constexpr int32_t CVN_FETCH_NONE = 0;
inline constexpr int32_t CVN_FETCH_NEXT = 1;
inline constexpr int32_t CVN_FETCH_PRIOR = 2;
inline constexpr int32_t CVN_FETCH_FIRST = 3;
inline constexpr int32_t CVN_FETCH_LAST = 4;
inline constexpr int32_t CVN_FETCH_ABSOLUTE = 5;
inline constexpr int32_t CVN_FETCH_RELATIVE = 6;

// The slot count of a ttCONTROL node of that operator; -1 for toSET, whose
// assignments are a list.
constexpr int32_t ControlSlotCount(TCVNTokenOperator op) noexcept {
  switch (op) {
    case toDECLARE:
      return CVN_DECLARE_SLOT_COUNT;
    case toRETURN:
    case toSETCACHE:
    case toSETLOGMSG:
    case toSETPROGRESS:
    case toSETSTATUSMSG:
    case toLOGEVENT:
    case toLOOP:
    case toCALL:
    case toUSEDB:
    case toCOMMIT:
    case toUNPREPARE:
    case toCLOSE:
    case toREFRESH:
    case toDELETECURSOR:
      return 1;
    case toRAISE:
    case toIF:
    case toCASE:
    case toREPEAT:
    case toWHILE:
    case toSTARTTRANS:
    case toEXECUTE:
    case toEXECUTEIMMEDIATE:
    case toPREPARE:
    case toOPEN:
    case toINSERTCURSOR:
    case toUPDATECURSOR:
      return 2;
    case toFETCH:
      return CVN_FETCH_SLOT_COUNT;
    case toSET:
      return -1;
    default:  // ABORT, RETRY, ROLLBACK, ITERATE, LEAVE, FOR
      return 0;
  }
}

// ---- SQL statements ------------------------------------------------------------------
// Roots are ttDYNSTATEMENT; the object kind of CREATE, ALTER, DROP, RENAME,
// ENABLE, DISABLE, SET and RESET is the root's TokenID.

inline constexpr int32_t CVN_OBJECT_DATABASE = 1;
inline constexpr int32_t CVN_OBJECT_FUNCTION = 3;
inline constexpr int32_t CVN_OBJECT_INDEX = 4;
inline constexpr int32_t CVN_OBJECT_JOB = 5;
inline constexpr int32_t CVN_OBJECT_STORE = 6;
inline constexpr int32_t CVN_OBJECT_MIGRATOR = 7;
inline constexpr int32_t CVN_OBJECT_PROCEDURE = 8;
inline constexpr int32_t CVN_OBJECT_ROLE = 9;
inline constexpr int32_t CVN_OBJECT_TABLE = 10;
inline constexpr int32_t CVN_OBJECT_TEXTFILTER = 11;
inline constexpr int32_t CVN_OBJECT_TEXTINDEX = 12;
inline constexpr int32_t CVN_OBJECT_TRIGGER = 13;
inline constexpr int32_t CVN_OBJECT_USER = 14;
inline constexpr int32_t CVN_OBJECT_VIEW = 15;
inline constexpr int32_t CVN_OBJECT_WORDGENERATOR = 16;
inline constexpr int32_t CVN_OBJECT_MODULE = 17;
inline constexpr int32_t CVN_OBJECT_SESSIONSTATISTICS = 18;
inline constexpr int32_t CVN_OBJECT_DEFAULTS = 19;
inline constexpr int32_t CVN_OBJECT_GENERATED = 20;
inline constexpr int32_t CVN_OBJECT_BACKUPSSTORE = 21;
inline constexpr int32_t CVN_OBJECT_FILESSTORE = 22;
inline constexpr int32_t CVN_OBJECT_UPDATESSTORE = 23;
inline constexpr int32_t CVN_OBJECT_INFORMATIONCOLLATE = 24;
inline constexpr int32_t CVN_OBJECT_STATEMENTLOGGING = 25;

// Slot 0 of every object statement is the object's name; RENAME puts the new
// name in slot 1 (tables, views, routines, configuration objects), except
// indexes and triggers (below).
inline constexpr int32_t CVN_STMT_NAME = 0;
inline constexpr int32_t CVN_RENAME_NEW = 1;
inline constexpr int32_t CVN_RENAME_SLOT_COUNT = 2;
inline constexpr int32_t CVN_DROP_SLOT_COUNT = 1;    // DROP of a table, view, routine or configuration object
inline constexpr int32_t CVN_DROP_KEEPCONTENTS = 1;  // DROP DATABASE and DROP STORE: marker or nil
inline constexpr int32_t CVN_DROP_KEEP_SLOT_COUNT = 2;

// CREATE/ALTER DATABASE.
inline constexpr int32_t CVN_DATABASE_PATH = 1;  // nil for IN MEMORY
inline constexpr int32_t CVN_DATABASE_ENCRYPTED = 2;
inline constexpr int32_t CVN_DATABASE_DESCRIPTION = 3;
inline constexpr int32_t CVN_DATABASE_ATTRIBUTES = 4;
inline constexpr int32_t CVN_DATABASE_SLOT_COUNT = 5;
// CREATE/ALTER USER.
inline constexpr int32_t CVN_USER_PASSWORD = 1;
inline constexpr int32_t CVN_USER_DESCRIPTION = 2;
inline constexpr int32_t CVN_USER_ATTRIBUTES = 3;
inline constexpr int32_t CVN_USER_SLOT_COUNT = 4;
// CREATE/ALTER ROLE.
inline constexpr int32_t CVN_ROLE_DESCRIPTION = 1;
inline constexpr int32_t CVN_ROLE_ATTRIBUTES = 2;
inline constexpr int32_t CVN_ROLE_SLOT_COUNT = 3;
// CREATE/ALTER MODULE.
inline constexpr int32_t CVN_MODULE_PATH = 1;
inline constexpr int32_t CVN_MODULE_DESCRIPTION = 2;
inline constexpr int32_t CVN_MODULE_SLOT_COUNT = 3;
// CREATE/ALTER TEXT FILTER.
inline constexpr int32_t CVN_TEXTFILTER_TYPE = 1;
inline constexpr int32_t CVN_TEXTFILTER_MODULE = 2;
inline constexpr int32_t CVN_TEXTFILTER_DESCRIPTION = 3;
inline constexpr int32_t CVN_TEXTFILTER_SLOT_COUNT = 4;
// CREATE/ALTER WORD GENERATOR and MIGRATOR.
inline constexpr int32_t CVN_MODULEOBJECT_MODULE = 1;
inline constexpr int32_t CVN_MODULEOBJECT_DESCRIPTION = 2;
inline constexpr int32_t CVN_MODULEOBJECT_SLOT_COUNT = 3;

// CREATE/ALTER STORE.
inline constexpr int32_t CVN_STORE_PATH = 1;  // LOCAL PATH, nil for REMOTE
inline constexpr int32_t CVN_STORE_ADDRESS = 2;
inline constexpr int32_t CVN_STORE_HOST = 3;
inline constexpr int32_t CVN_STORE_PORT = 4;
inline constexpr int32_t CVN_STORE_SERVICE = 5;
inline constexpr int32_t CVN_STORE_USER = 6;
inline constexpr int32_t CVN_STORE_PASSWORD = 7;
inline constexpr int32_t CVN_STORE_REMOTESTORE = 8;
inline constexpr int32_t CVN_STORE_SIGNATURE = 9;
inline constexpr int32_t CVN_STORE_ENCRYPTED = 10;
inline constexpr int32_t CVN_STORE_ENCRYPTIONPASSWORD = 11;
inline constexpr int32_t CVN_STORE_COMPRESSION = 12;
inline constexpr int32_t CVN_STORE_TIMEOUT = 13;
inline constexpr int32_t CVN_STORE_PING = 14;
inline constexpr int32_t CVN_STORE_DESCRIPTION = 15;
inline constexpr int32_t CVN_STORE_ATTRIBUTES = 16;
inline constexpr int32_t CVN_STORE_SLOT_COUNT = 17;

// CREATE/ALTER JOB.
inline constexpr int32_t CVN_JOB_NAME = 0;  // ttJOB carrying the routine slots of a job
inline constexpr int32_t CVN_JOB_RUNAS = 1;
inline constexpr int32_t CVN_JOB_FROMDATE = 2;
inline constexpr int32_t CVN_JOB_TODATE = 3;
inline constexpr int32_t CVN_JOB_SCHEDULE = 4;  // ttCLAUSE, TokenID the schedule kind
inline constexpr int32_t CVN_JOB_INTERVAL = 5;
inline constexpr int32_t CVN_JOB_DAYS = 6;  // day list: seven slots, Monday to Sunday
inline constexpr int32_t CVN_JOB_DAYOFMONTH = 7;
inline constexpr int32_t CVN_JOB_DAYINMONTH = 8;  // ordinal constant whose slot 0 is the day constant
inline constexpr int32_t CVN_JOB_MONTHS = 9;      // month list: twelve slots, January to December
inline constexpr int32_t CVN_JOB_STARTTIME = 10;
inline constexpr int32_t CVN_JOB_ENDTIME = 11;
inline constexpr int32_t CVN_JOB_CATEGORY = 12;
inline constexpr int32_t CVN_JOB_DESCRIPTION = 13;
inline constexpr int32_t CVN_JOB_VERSION = 14;
inline constexpr int32_t CVN_JOB_ATTRIBUTES = 15;
inline constexpr int32_t CVN_JOB_SLOT_COUNT = 16;
inline constexpr int32_t CVN_DAYLIST_SLOT_COUNT = 7;
inline constexpr int32_t CVN_MONTHLIST_SLOT_COUNT = 12;
// Schedule kinds (TokenID of the schedule clause).
inline constexpr int32_t CVN_SCHEDULE_ONCE = 0;
inline constexpr int32_t CVN_SCHEDULE_DAILY = 1;
inline constexpr int32_t CVN_SCHEDULE_WEEKLY = 2;
inline constexpr int32_t CVN_SCHEDULE_MONTHLY = 3;
inline constexpr int32_t CVN_SCHEDULE_EVERYDAYS = 4;
inline constexpr int32_t CVN_SCHEDULE_EVERYWEEKS = 5;
inline constexpr int32_t CVN_SCHEDULE_HOURLY = 6;
inline constexpr int32_t CVN_SCHEDULE_EVERYHOURS = 7;
inline constexpr int32_t CVN_SCHEDULE_EVERYMINUTES = 8;
inline constexpr int32_t CVN_SCHEDULE_SERVERSTART = 9;
// Ordinals of MONTHLY ON FIRST ... LAST day (text of the slot 8 constant).
inline constexpr int32_t CVN_WEEKINMONTH_LAST = 5;
inline constexpr int32_t CVN_DAYINMONTH_DAY = 0;  // the day constant under the ordinal

// GRANT and REVOKE (toGRANTPRIVILEGES, toREVOKEPRIVILEGES, toGRANTROLES, toREVOKEROLES).
inline constexpr int32_t CVN_GRANT_PRIVILEGES = 0;  // clause of ttPRIVILEGE
inline constexpr int32_t CVN_GRANT_OBJECT = 1;
inline constexpr int32_t CVN_GRANT_GRANTEES = 2;  // clause of ttAUTHORIZATION
inline constexpr int32_t CVN_GRANTROLES_ROLES = 0;
inline constexpr int32_t CVN_GRANT_SLOT_COUNT = 3;
inline constexpr int32_t CVN_GRANTROLES_USERS = 1;
inline constexpr int32_t CVN_GRANTROLES_SLOT_COUNT = 2;

// ENABLE/DISABLE TRIGGER(S) (the other forms have their object in slot 0).
inline constexpr int32_t CVN_ENABLETRIGGER_NAME = 0;  // nil for TRIGGERS
inline constexpr int32_t CVN_ENABLETRIGGER_TABLE = 2;
inline constexpr int32_t CVN_ENABLETRIGGER_SLOT_COUNT = 3;
inline constexpr int32_t CVN_ENABLE_OBJECT = 0;  // ENABLE/DISABLE JOB(S), DEFAULTS, GENERATED
inline constexpr int32_t CVN_ENABLE_SLOT_COUNT = 1;
inline constexpr int32_t CVN_STATEMENTLOGGING_MINTIME = 0;
inline constexpr int32_t CVN_STATEMENTLOGGING_MAXLOGGED = 1;
inline constexpr int32_t CVN_STATEMENTLOGGING_SLOT_COUNT = 2;  // ENABLE; DISABLE has none

// SET BACKUPS/FILES/UPDATES STORE, INFORMATION COLLATE and MIGRATOR.
inline constexpr int32_t CVN_SETDYN_VALUE = 0;  // store, collation (or nil) or migrator name
inline constexpr int32_t CVN_SETDYN_SLOT_COUNT = 1;

// CREATE/ALTER TABLE (slots 4 to 17: the table attributes above).
inline constexpr int32_t CVN_TABLE_NAME = 0;      // ttTABLE, TokenID 1 for TEMPORARY
inline constexpr int32_t CVN_TABLE_AS = 1;        // AS clause: 0 the query, 1 WITH DATA marker or nil
inline constexpr int32_t CVN_TABLE_FROM = 2;      // FROM clause
inline constexpr int32_t CVN_TABLE_ELEMENTS = 3;  // clause of toADD clauses (CREATE) or of actions (ALTER)
inline constexpr int32_t CVN_TABLEAS_QUERY = 0;
inline constexpr int32_t CVN_TABLEAS_WITHDATA = 1;
inline constexpr int32_t CVN_TABLEAS_SLOT_COUNT = 2;
inline constexpr int32_t CVN_TABLEFROM_TABLES = 0;   // FROM PUBLISHED UPDATES [TABLES ...]
inline constexpr int32_t CVN_TABLEFROM_UPDATES = 1;  // FROM UPDATES name
inline constexpr int32_t CVN_TABLEFROM_STORE = 2;    // ... IN STORE name
inline constexpr int32_t CVN_TABLEFROM_SLOT_COUNT = 3;
// Element or action clause: the column, constraint or LIKE table it holds.
inline constexpr int32_t CVN_ACTION_OBJECT = 0;
inline constexpr int32_t CVN_ACTION_SLOT_COUNT = 1;

// CREATE/ALTER VIEW.
inline constexpr int32_t CVN_VIEW_QUERY = 1;
inline constexpr int32_t CVN_VIEW_CHECKOPTION = 2;
inline constexpr int32_t CVN_VIEW_DESCRIPTION = 3;
inline constexpr int32_t CVN_VIEW_VERSION = 4;
inline constexpr int32_t CVN_VIEW_ATTRIBUTES = 5;
inline constexpr int32_t CVN_VIEW_SLOT_COUNT = 6;

// CREATE/ALTER/DROP [TEXT] INDEX: eight slots.
inline constexpr int32_t CVN_INDEX_TABLE = 1;
inline constexpr int32_t CVN_INDEX_COLUMNS = 2;
inline constexpr int32_t CVN_INDEX_DESCRIPTION = 3;
inline constexpr int32_t CVN_TEXTINDEX_WORDLENGTH = 4;
inline constexpr int32_t CVN_TEXTINDEX_FILTERCOLUMN = 5;
inline constexpr int32_t CVN_TEXTINDEX_WORDGENERATOR = 6;
inline constexpr int32_t CVN_INDEX_NOBACKUPFILES = 7;
inline constexpr int32_t CVN_INDEX_SLOT_COUNT = 8;
inline constexpr int32_t CVN_RENAMEINDEX_NEW = 2;  // RENAME INDEX i ON t TO new
inline constexpr int32_t CVN_RENAMEINDEX_SLOT_COUNT = 3;

// CREATE/ALTER/DROP/RENAME TRIGGER.
inline constexpr int32_t CVN_TRIGGER_NAME = 0;     // ttTRIGGER: operator the timing, TokenID the event
inline constexpr int32_t CVN_TRIGGER_COLUMNS = 1;  // OF columns, or nil
inline constexpr int32_t CVN_TRIGGER_TABLE = 2;
inline constexpr int32_t CVN_TRIGGER_POSITION = 3;  // AT position; RENAME: the new name
inline constexpr int32_t CVN_RENAMETRIGGER_NEW = 3;
inline constexpr int32_t CVN_TRIGGER_WHEN = 4;  // ttCLAUSE holding the condition
inline constexpr int32_t CVN_TRIGGER_DESCRIPTION = 5;
inline constexpr int32_t CVN_TRIGGER_SLOT_COUNT = 6;
inline constexpr int32_t CVN_DROPTRIGGER_SLOT_COUNT = 3;    // DROP TRIGGER t FROM table
inline constexpr int32_t CVN_RENAMETRIGGER_SLOT_COUNT = 4;  // RENAME TRIGGER t ON table TO new
inline constexpr int32_t CVN_TRIGGERWHEN_CONDITION = 0;
inline constexpr int32_t CVN_TRIGGERWHEN_SLOT_COUNT = 1;
inline constexpr int32_t CVN_TRIGGER_INSERT = 1;  // trigger events (TokenID of the trigger name)
inline constexpr int32_t CVN_TRIGGER_UPDATE = 2;
inline constexpr int32_t CVN_TRIGGER_DELETE = 3;
inline constexpr int32_t CVN_TRIGGER_ALL = 4;
inline constexpr int32_t CVN_TRIGGER_LOADUPDATE = 5;

// CREATE/ALTER FUNCTION and PROCEDURE (slot 0: the routine token).
inline constexpr int32_t CVN_ROUTINESTMT_DESCRIPTION = 1;
inline constexpr int32_t CVN_ROUTINESTMT_VERSION = 2;
inline constexpr int32_t CVN_ROUTINESTMT_ATTRIBUTES = 3;
inline constexpr int32_t CVN_ROUTINESTMT_SLOT_COUNT = 4;

// Table maintenance.
inline constexpr int32_t CVN_MAINT_TABLE = 0;
inline constexpr int32_t CVN_EMPTY_IGNORECONSTRAINTS = 1;
inline constexpr int32_t CVN_REPAIR_STRUCTUREONLY = 1;
inline constexpr int32_t CVN_REPAIR_STATISTICS = 2;
inline constexpr int32_t CVN_VERIFY_STRUCTUREONLY = 1;
inline constexpr int32_t CVN_OPTIMIZE_INDEX = 1;
inline constexpr int32_t CVN_OPTIMIZE_NOBACKUPFILES = 2;
inline constexpr int32_t CVN_EMPTY_SLOT_COUNT = 2;
inline constexpr int32_t CVN_REPAIR_SLOT_COUNT = 3;
inline constexpr int32_t CVN_VERIFY_SLOT_COUNT = 2;
inline constexpr int32_t CVN_OPTIMIZE_SLOT_COUNT = 3;

// IMPORT and EXPORT (TokenID 0 DELIMITED, 1 XML).
inline constexpr int32_t CVN_TRANSFER_TABLE = 0;
inline constexpr int32_t CVN_TRANSFER_FILE = 1;
inline constexpr int32_t CVN_TRANSFER_STORE = 2;
inline constexpr int32_t CVN_TRANSFER_COLUMNS = 3;
inline constexpr int32_t CVN_TRANSFER_ENCODING = 4;  // ttCLAUSE, TokenID -1 AUTO, 0 ANSI, 1 UNICODE
inline constexpr int32_t CVN_TRANSFER_DELIMITER = 5;
inline constexpr int32_t CVN_TRANSFER_QUOTE = 6;
inline constexpr int32_t CVN_TRANSFER_FORMAT = 7;  // first of the four format slots (CVN_FORMAT_...)
inline constexpr int32_t CVN_TRANSFER_HEADERS = 11;
inline constexpr int32_t CVN_TRANSFER_MAXROWS = 12;
inline constexpr int32_t CVN_TRANSFER_SLOT_COUNT = 13;
inline constexpr int32_t CVN_TRANSFER_DELIMITED = 0;  // root TokenID
inline constexpr int32_t CVN_TRANSFER_XML = 1;
inline constexpr int32_t CVN_ENCODING_AUTO = -1;  // TokenID of the encoding clause
inline constexpr int32_t CVN_ENCODING_ANSI = 0;
inline constexpr int32_t CVN_ENCODING_UNICODE = 1;

// BACKUP DATABASE.
inline constexpr int32_t CVN_DBSTMT_DATABASE = 0;  // all database statements
inline constexpr int32_t CVN_BACKUP_NAME = 1;
inline constexpr int32_t CVN_BACKUP_STORE = 2;
inline constexpr int32_t CVN_BACKUP_TABLES = 3;
inline constexpr int32_t CVN_BACKUP_DESCRIPTION = 4;
inline constexpr int32_t CVN_BACKUP_COMPRESSION = 5;
inline constexpr int32_t CVN_BACKUP_INCLUDECATALOG = 6;
inline constexpr int32_t CVN_BACKUP_CATALOGONLY = 7;
inline constexpr int32_t CVN_BACKUP_EXCLUDEPUBLISHED = 8;
inline constexpr int32_t CVN_BACKUP_SLOT_COUNT = 9;
// RESTORE DATABASE.
inline constexpr int32_t CVN_RESTORE_NAME = 1;
inline constexpr int32_t CVN_RESTORE_STORE = 2;
inline constexpr int32_t CVN_RESTORE_TABLES = 3;
inline constexpr int32_t CVN_RESTORE_INCLUDECATALOG = 4;
inline constexpr int32_t CVN_RESTORE_CATALOGONLY = 5;
inline constexpr int32_t CVN_RESTORE_RESETPUBLISHED = 6;
inline constexpr int32_t CVN_RESTORE_SLOT_COUNT = 7;
// COMPARE DATABASE.
inline constexpr int32_t CVN_COMPARE_TARGET = 1;
inline constexpr int32_t CVN_COMPARE_TERMCHAR = 2;
inline constexpr int32_t CVN_COMPARE_SLOT_COUNT = 3;
// MIGRATE DATABASE.
inline constexpr int32_t CVN_MIGRATE_MIGRATOR = 0;
inline constexpr int32_t CVN_MIGRATE_PARAMS = 1;  // clause of assignment pairs (always present)
inline constexpr int32_t CVN_MIGRATE_WITHDATA = 2;
inline constexpr int32_t CVN_MIGRATE_STARTTABLE = 3;
inline constexpr int32_t CVN_MIGRATE_SLOT_COUNT = 4;
// PUBLISH and UNPUBLISH DATABASE.
inline constexpr int32_t CVN_PUBLISH_TABLES = 1;
inline constexpr int32_t CVN_PUBLISH_BY = 2;  // ttCLAUSE, TokenID 0 COLUMN, 1 ROW
inline constexpr int32_t CVN_PUBLISH_SLOT_COUNT = 3;
inline constexpr int32_t CVN_UNPUBLISH_SLOT_COUNT = 2;
inline constexpr int32_t CVN_PUBLISH_BYCOLUMN = 0;
inline constexpr int32_t CVN_PUBLISH_BYROW = 1;
// SAVE UPDATES.
inline constexpr int32_t CVN_SAVEUPDATES_NAME = 1;
inline constexpr int32_t CVN_SAVEUPDATES_STORE = 2;
inline constexpr int32_t CVN_SAVEUPDATES_TABLES = 3;
inline constexpr int32_t CVN_SAVEUPDATES_DESCRIPTION = 4;
inline constexpr int32_t CVN_SAVEUPDATES_COMPRESSION = 5;
inline constexpr int32_t CVN_SAVEUPDATES_IFNOTEMPTY = 6;
inline constexpr int32_t CVN_SAVEUPDATES_SLOT_COUNT = 7;
// LOAD UPDATES.
inline constexpr int32_t CVN_LOADUPDATES_NAME = 1;
inline constexpr int32_t CVN_LOADUPDATES_STORE = 2;
inline constexpr int32_t CVN_LOADUPDATES_TABLES = 3;
inline constexpr int32_t CVN_LOADUPDATES_MERGEDUPLICATES = 4;
inline constexpr int32_t CVN_LOADUPDATES_IGNOREMISSING = 5;
inline constexpr int32_t CVN_LOADUPDATES_INSERTMISSING = 6;
inline constexpr int32_t CVN_LOADUPDATES_DISABLETRIGGERS = 7;
inline constexpr int32_t CVN_LOADUPDATES_SLOT_COUNT = 8;
// Store files.
inline constexpr int32_t CVN_FILESTMT_FILE = 0;  // COPY, RENAME and DELETE FILE
inline constexpr int32_t CVN_FILESTMT_STORE = 1;
inline constexpr int32_t CVN_COPYFILE_TARGET = 2;
inline constexpr int32_t CVN_COPYFILE_TARGETSTORE = 3;  // nil: the same store
inline constexpr int32_t CVN_COPYFILE_SLOT_COUNT = 4;
inline constexpr int32_t CVN_RENAMEFILE_NEW = 2;
inline constexpr int32_t CVN_RENAMEFILE_SLOT_COUNT = 3;
inline constexpr int32_t CVN_DELETEFILE_SLOT_COUNT = 2;

// Sessions: DISCONNECT, REMOVE and RESET SESSION STATISTICS hold the session ID in slot 0.
inline constexpr int32_t CVN_SESSION_ID = 0;
inline constexpr int32_t CVN_RESETJOB_NAME = 0;
inline constexpr int32_t CVN_SESSION_SLOT_COUNT = 1;  // also RESET JOB

// Secret slots: the passwords of CREATE/ALTER USER and STORE. Statement logs
// and error texts show these values redacted, never as written.
constexpr bool IsSecretSlot(TCVNTokenOperator op, int32_t objectKind, int32_t slot) noexcept {
  if (op != toCREATE && op != toALTER) return false;
  if (objectKind == CVN_OBJECT_USER) return slot == CVN_USER_PASSWORD;
  if (objectKind == CVN_OBJECT_STORE)
    return slot == CVN_STORE_PASSWORD || slot == CVN_STORE_ENCRYPTIONPASSWORD;
  return false;
}

// The slot count of a statement root (ttDYNSTATEMENT) of that operator and
// object kind (its TokenID; 0 where the statement has none); -1 for a
// statement the parser does not build. Every statement form the parser
// builds has its row here.
constexpr int32_t StatementSlotCount(TCVNTokenOperator op, int32_t objectKind) noexcept {
  switch (op) {
    case toINSERT:
    case toUPDATE:
    case toDELETE:
      return CVN_DML_SLOT_COUNT;
    case toCREATE:
    case toALTER:
      switch (objectKind) {
        case CVN_OBJECT_TABLE:
          return CVN_TABLE_STATEMENT_SLOT_COUNT;
        case CVN_OBJECT_VIEW:
          return CVN_VIEW_SLOT_COUNT;
        case CVN_OBJECT_INDEX:
        case CVN_OBJECT_TEXTINDEX:
          return CVN_INDEX_SLOT_COUNT;
        case CVN_OBJECT_TRIGGER:
          return CVN_TRIGGER_SLOT_COUNT;
        case CVN_OBJECT_FUNCTION:
        case CVN_OBJECT_PROCEDURE:
          return CVN_ROUTINESTMT_SLOT_COUNT;
        case CVN_OBJECT_DATABASE:
          return CVN_DATABASE_SLOT_COUNT;
        case CVN_OBJECT_USER:
          return CVN_USER_SLOT_COUNT;
        case CVN_OBJECT_ROLE:
          return CVN_ROLE_SLOT_COUNT;
        case CVN_OBJECT_JOB:
          return CVN_JOB_SLOT_COUNT;
        case CVN_OBJECT_MODULE:
          return CVN_MODULE_SLOT_COUNT;
        case CVN_OBJECT_TEXTFILTER:
          return CVN_TEXTFILTER_SLOT_COUNT;
        case CVN_OBJECT_WORDGENERATOR:
        case CVN_OBJECT_MIGRATOR:
          return CVN_MODULEOBJECT_SLOT_COUNT;
        case CVN_OBJECT_STORE:
          return CVN_STORE_SLOT_COUNT;
        default:
          return -1;
      }
    case toDROP:
      switch (objectKind) {
        case CVN_OBJECT_INDEX:
          return CVN_INDEX_SLOT_COUNT;
        case CVN_OBJECT_TRIGGER:
          return CVN_DROPTRIGGER_SLOT_COUNT;
        case CVN_OBJECT_DATABASE:
        case CVN_OBJECT_STORE:
          return CVN_DROP_KEEP_SLOT_COUNT;
        case CVN_OBJECT_TABLE:
        case CVN_OBJECT_VIEW:
        case CVN_OBJECT_FUNCTION:
        case CVN_OBJECT_PROCEDURE:
        case CVN_OBJECT_USER:
        case CVN_OBJECT_ROLE:
        case CVN_OBJECT_JOB:
        case CVN_OBJECT_MODULE:
        case CVN_OBJECT_TEXTFILTER:
        case CVN_OBJECT_WORDGENERATOR:
        case CVN_OBJECT_MIGRATOR:
          return CVN_DROP_SLOT_COUNT;
        default:
          return -1;
      }
    case toRENAME:
      switch (objectKind) {
        case CVN_OBJECT_INDEX:
          return CVN_RENAMEINDEX_SLOT_COUNT;
        case CVN_OBJECT_TRIGGER:
          return CVN_RENAMETRIGGER_SLOT_COUNT;
        case CVN_OBJECT_TABLE:
        case CVN_OBJECT_VIEW:
        case CVN_OBJECT_FUNCTION:
        case CVN_OBJECT_PROCEDURE:
        case CVN_OBJECT_DATABASE:
        case CVN_OBJECT_USER:
        case CVN_OBJECT_ROLE:
        case CVN_OBJECT_JOB:
        case CVN_OBJECT_MODULE:
        case CVN_OBJECT_TEXTFILTER:
        case CVN_OBJECT_WORDGENERATOR:
        case CVN_OBJECT_MIGRATOR:
        case CVN_OBJECT_STORE:
          return CVN_RENAME_SLOT_COUNT;
        default:
          return -1;
      }
    case toGRANTPRIVILEGES:
    case toREVOKEPRIVILEGES:
      return CVN_GRANT_SLOT_COUNT;
    case toGRANTROLES:
    case toREVOKEROLES:
      return CVN_GRANTROLES_SLOT_COUNT;
    case toENABLE:
    case toDISABLE:
      switch (objectKind) {
        case CVN_OBJECT_TRIGGER:
          return CVN_ENABLETRIGGER_SLOT_COUNT;
        case CVN_OBJECT_JOB:
        case CVN_OBJECT_DEFAULTS:
        case CVN_OBJECT_GENERATED:
          return CVN_ENABLE_SLOT_COUNT;
        case CVN_OBJECT_STATEMENTLOGGING:
          return op == toENABLE ? CVN_STATEMENTLOGGING_SLOT_COUNT : 0;
        default:
          return -1;
      }
    case toSETDYN:
      switch (objectKind) {
        case CVN_OBJECT_BACKUPSSTORE:
        case CVN_OBJECT_FILESSTORE:
        case CVN_OBJECT_UPDATESSTORE:
        case CVN_OBJECT_INFORMATIONCOLLATE:
        case CVN_OBJECT_MIGRATOR:
          return CVN_SETDYN_SLOT_COUNT;
        default:
          return -1;
      }
    case toDISCONNECTSESSION:
    case toREMOVESESSION:
      return CVN_SESSION_SLOT_COUNT;
    case toRESET:
      return objectKind == CVN_OBJECT_JOB || objectKind == CVN_OBJECT_SESSIONSTATISTICS
                 ? CVN_SESSION_SLOT_COUNT
                 : -1;
    case toEMPTYTABLE:
      return CVN_EMPTY_SLOT_COUNT;
    case toREPAIRTABLE:
      return CVN_REPAIR_SLOT_COUNT;
    case toVERIFYTABLE:
      return CVN_VERIFY_SLOT_COUNT;
    case toOPTIMIZETABLE:
      return CVN_OPTIMIZE_SLOT_COUNT;
    case toIMPORTTABLE:
    case toEXPORTTABLE:
      return CVN_TRANSFER_SLOT_COUNT;
    case toBACKUPDB:
      return CVN_BACKUP_SLOT_COUNT;
    case toRESTOREDB:
      return CVN_RESTORE_SLOT_COUNT;
    case toCOMPAREDB:
      return CVN_COMPARE_SLOT_COUNT;
    case toMIGRATEDB:
      return CVN_MIGRATE_SLOT_COUNT;
    case toPUBLISH:
      return CVN_PUBLISH_SLOT_COUNT;
    case toUNPUBLISH:
      return CVN_UNPUBLISH_SLOT_COUNT;
    case toSAVEDBUPDATES:
      return CVN_SAVEUPDATES_SLOT_COUNT;
    case toLOADDBUPDATES:
      return CVN_LOADUPDATES_SLOT_COUNT;
    case toCOPYFILE:
      return CVN_COPYFILE_SLOT_COUNT;
    case toRENAMEFILE:
      return CVN_RENAMEFILE_SLOT_COUNT;
    case toDELETEFILE:
      return CVN_DELETEFILE_SLOT_COUNT;
    default:
      return -1;
  }
}

}  // namespace cvn
