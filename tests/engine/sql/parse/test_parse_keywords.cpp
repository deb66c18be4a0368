// The parser's keyword look-up: every word of the function, statement and
// control-word tables is found in any letter case and names its operator, and
// every function operator that has a syntax of its own has a parse routine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/text/cvnstring.h"
#include "tests/engine/sql/support/support_parse.h"
#include "tests/engine/sql/support/support_treedump.h"

namespace cvn {
namespace {

// "WORD toOPERATOR, ..." as listed for each table.
const char16_t kFunctionWords[] =
    u"ABORTED toABORTED, ABS toABS, ACOS toACOS, ALLTRIM toTRIMBOTH, ASIN toASIN, ATAN toATAN, ATAN2 "
    u"toATAN2, "
    u"AVG toAVG, BOF toBOF, CARDINALITY toCARDINALITY, CASE toICASE, CAST toCAST, CEIL toCEILING, "
    u"CEILING toCEILING, CHARACTER_LENGTH toLENGTH, CHAR_LENGTH toLENGTH, COALESCE toCOALESCE, "
    u"COLUMNCOUNT toCOLCOUNT, COLUMNNAME toCOLNAME, CONCAT toCONCAT, COS toCOS, COT toCOT, COUNT toCOUNT, "
    u"CURRENT_COMPUTER toCURCOMPUTER, CURRENT_DATABASE toCURDATABASE, CURRENT_DATE toCURDATE, "
    u"CURRENT_GUID toCURGUID, CURRENT_SESSIONID toCURSESSIONID, CURRENT_TIME toCURTIME, "
    u"CURRENT_TIMESTAMP toCURTIMESTAMP, CURRENT_USER toCURUSER, CURRENT_VERSION toCURVERSION, "
    u"DEGREES toDEGREES, EOF toEOF, ERRORCODE toERRORCODE, ERRORMSG toERRORMSG, EXISTS toEXISTS, EXP toEXP, "
    u"EXTRACT toEXTRACT, FLOOR toFLOOR, IF toIIF, IFNULL toIFNULL, INTRANSACTION toINTRANS, "
    u"LASTIDENTITY toLASTIDENTITY, LCASE toLOWER, LEFT toLEFT, LENGTH toLENGTH, LIST toLIST, LN toLOG, "
    u"LOADINGUPDATES toLOADINGUPDATES, LOG toLOG, LOG10 toLOG10, LOWER toLOWER, LTRIM toTRIMLEADING, MAX "
    u"toMAX, "
    u"MIN toMIN, NULLIF toNULLIF, OCCURS toOCCURS, OPERATION toOPERATION, PI toPI, POS toPOS, POSITION "
    u"toPOS, "
    u"POWER toPOWER, QUOTEDSTR toQUOTEDSTR, RADIANS toRADIANS, RAND toRAND, REPEAT toREPEATSTR, "
    u"REPLACE toREPLACE, RIGHT toRIGHT, ROUND toROUND, ROWCOUNT toROWCOUNT, ROWSAFFECTED toROWSAFFECTED, "
    u"RTRIM toTRIMTRAILING, RUNSUM toRUNSUM, SENSITIVE toSENSITIVE, SIGN toSIGN, SIN toSIN, SQRT toSQRT, "
    u"STDDEV toSTDDEV, STMTRESULT toSTMTRESULT, SUBSTR toSUBSTRING, SUBSTRING toSUBSTRING, SUM toSUM, TAN "
    u"toTAN, "
    u"TRIM toTRIM, TRUNC toTRUNCATE, TRUNCATE toTRUNCATE, UCASE toUPPER, UPPER toUPPER";
// Several words also stand in the other tables under another operator: DELETE is toDELETE here but
// toDELETECURSOR among the control words, and SET is toSETDYN here but toSET there. The tables
// therefore can't be merged. TABLE shares toSELECT with SELECT, so two words may name one
// operator.
const char16_t kStatementWords[] =
    u"ALTER toALTER, BACKUP toBACKUPDB, COMPARE toCOMPAREDB, COPY toCOPYFILE, CREATE toCREATE, DELETE "
    u"toDELETE, "
    u"DISABLE toDISABLE, DISCONNECT toDISCONNECTSESSION, DROP toDROP, EMPTY toEMPTYTABLE, ENABLE toENABLE, "
    u"EXPORT toEXPORTTABLE, GRANT toGRANT, IMPORT toIMPORTTABLE, INSERT toINSERT, LOAD toLOADDBUPDATES, "
    u"MIGRATE toMIGRATEDB, OPTIMIZE toOPTIMIZETABLE, PUBLISH toPUBLISH, REMOVE toREMOVESESSION, RENAME "
    u"toRENAME, "
    u"REPAIR toREPAIRTABLE, RESET toRESET, RESTORE toRESTOREDB, REVOKE toREVOKE, SAVE toSAVEDBUPDATES, "
    u"SELECT toSELECT, SET toSETDYN, TABLE toSELECT, UNPUBLISH toUNPUBLISH, UPDATE toUPDATE, VERIFY "
    u"toVERIFYTABLE";
// CASE, IF, LOG and REPEAT are function words as well, with operators of their own: IF is toIF
// here and toIIF there, REPEAT is toREPEAT here and toREPEATSTR there. A word added here also
// needs the expected count in the test raised.
const char16_t kControlWords[] =
    u"ABORT toABORT, CALL toCALL, CASE toCASE, CLOSE toCLOSE, COMMIT toCOMMIT, DECLARE toDECLARE, "
    u"DELETE toDELETECURSOR, EXECUTE toEXECUTE, FETCH toFETCH, IF toIF, INSERT toINSERTCURSOR, ITERATE "
    u"toITERATE, "
    u"LEAVE toLEAVE, LOG toLOGEVENT, LOOP toLOOP, OPEN toOPEN, PREPARE toPREPARE, RAISE toRAISE, REFRESH "
    u"toREFRESH, "
    u"REPEAT toREPEAT, RETRY toRETRY, ROLLBACK toROLLBACK, SET toSET, START toSTARTTRANS, UNPREPARE "
    u"toUNPREPARE, "
    u"UPDATE toUPDATECURSOR, USE toUSEDB, WHILE toWHILE";

struct WordOperator {
  std::u16string word;
  std::string operatorName;  // without "to"
};

// Cuts a list into its entries. Each entry must be a word, one blank and an operator with its "to"
// prefix, and entries must be parted by exactly a comma and a blank; line breaks between the
// literals don't matter, as the compiler joins them.
std::vector<WordOperator> Split(std::u16string_view list) {
  std::vector<WordOperator> result;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(u", ", start);
    // The last entry has no separator after it, so it runs to the end of the list; start then
    // lands beyond the size and the loop ends.
    if (end == std::u16string_view::npos) end = list.size();
    const std::u16string_view item = list.substr(start, end - start);
    const size_t blank = item.find(u' ');
    // The 3 skips the blank and "to": in "ABS toABS" the blank is at 3, so the name starts at 6
    // and is "ABS". An entry without a blank would make npos + 3 wrap round to 2 and yield a wrong
    // name.
    result.push_back({std::u16string(item.substr(0, blank)), Utf16ToUtf8(item.substr(blank + 3))});
    start = end + 2;
  }
  return result;
}

// Returns the word as listed, in lower case, and with the letters at even places lowered: "ABS"
// gives "ABS", "abs" and "aBs". Digits and underscores stay as they are, so LOG10 gives "lOg10" as
// its mixed form.
std::vector<std::u16string> Cases(const std::u16string& word) {
  std::u16string lower = word, mixed = word;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] >= u'A' && word[i] <= u'Z') lower[i] = static_cast<char16_t>(word[i] + 32);
    // Must follow the line above, because it takes the letter that was just lowered.
    if (i % 2 == 0) mixed[i] = lower[i];
  }
  return {word, lower, mixed};
}

TEST(ParseKeywords, EveryWordFindsItsOperatorInAnyCase) {
  struct Table {
    const char16_t* list;
    size_t size;
    // The three look-ups share this signature, so a member pointer lets one loop check all the
    // tables.
    TCVNTokenOperator (TCVNSQLParser::*find)() const;
  };
  // The counts are written out by hand, so an entry lost from a list or swallowed by a bad
  // separator shows up, where the loop alone would just test fewer words.
  const Table tables[] = {{kFunctionWords, 89, &TCVNSQLParser::FindFunctionName},
                          {kStatementWords, 32, &TCVNSQLParser::FindStatementName},
                          {kControlWords, 28, &TCVNSQLParser::FindControlName}};
  for (const Table& table : tables) {
    const std::vector<WordOperator> words = Split(table.list);
    ASSERT_EQ(words.size(), table.size);
    for (const WordOperator& w : words) {
      for (const std::u16string& text : Cases(w.word)) {
        // A new parser for each spelling keeps one look-up from depending on the text before it.
        // The look-ups take no argument: they judge the word that Initialize has read.
        test::TCVNTestSQLParser parser;
        parser.Initialize(text);
        EXPECT_EQ(test::TokenOperatorName((parser.*table.find)()), w.operatorName) << Utf16ToUtf8(text);
      }
    }
  }
  test::TCVNTestSQLParser parser;
  // SELECTED starts with the listed word SELECT, so this fails if a look-up accepts a mere prefix.
  // Both look-ups can use one parser, since they are const and don't move on in the text.
  parser.Initialize(u"SELECTED");
  EXPECT_EQ(parser.FindStatementName(), toNONE);
  EXPECT_EQ(parser.FindFunctionName(), toNONE);
}

// Every function operator has a parse routine except those that other
// routines make (CASE's lists, EXTRACT's parts, SUMSQUARE, user functions).
TEST(ParseKeywords, FunctionHandlers) {
  test::TCVNTestSQLParser parser;
  // Walks the operators by number, so a new operator placed between the two bounds is checked
  // without any change here and needs either a routine or a place in the exceptions below.
  for (int op = CVN_FIRST_FUNCTION_OPERATOR; op <= CVN_LAST_FUNCTION_OPERATOR; ++op) {
    const auto o = static_cast<TCVNTokenOperator>(op);
    // The EXTRACT parts are tested as a range, which relies on their enumerators standing together
    // from toEXTRACTDAY to toEXTRACTYEAR.
    const bool none = o == toCASEOPTION || o == toCASERESULT || (o >= toEXTRACTDAY && o <= toEXTRACTYEAR) ||
                      o == toSUMSQUARE || o == toUDF;
    // Comparing two truth values checks both directions: a missing routine fails, and so does a
    // routine for an operator listed as having none.
    EXPECT_EQ(parser.FunctionHandler(o) == nullptr, none) << test::TokenOperatorName(o);
  }
  // Operators outside the function range must give null too, here a binary operator and a
  // statement.
  EXPECT_EQ(parser.FunctionHandler(toADD), nullptr);
  EXPECT_EQ(parser.FunctionHandler(toSELECT), nullptr);
}

}  // namespace
}  // namespace cvn
