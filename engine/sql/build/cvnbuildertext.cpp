// TCVNSQLTextBuilder: the words of operators and functions, data types,
// literals and what each kind of node writes by itself.

#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/value/cvnvalue.h"
#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/build/cvnbuilderinternal.h"

namespace cvn {

using namespace builderinternal;

namespace builderinternal {

// The words of a predicate operator.
std::u16string_view PredicateWords(TCVNTokenOperator op) {
  // The returned views point at string literals, so they stay valid after the call and nobody has
  // to own or free them.
  switch (op) {
    case toBETWEEN:
      return u"BETWEEN";
    case toCONTAINS:
      return u"CONTAINS";
    case toCONTAINSANY:
      return u"CONTAINS ANY";
    case toIN:
      return u"IN";
    case toISNOTNULL:
      return u"IS NOT NULL";
    case toISNULL:
      return u"IS NULL";
    case toLIKE:
      return u"LIKE";
    case toNOTBETWEEN:
      return u"NOT BETWEEN";
    // The negated wording is not NOT plus the positive words as with IN or LIKE, so each operator
    // needs its own complete phrase here.
    case toNOTCONTAINS:
      return u"DOES NOT CONTAIN";
    case toNOTCONTAINSANY:
      return u"DOES NOT CONTAIN ANY";
    case toNOTIN:
      return u"NOT IN";
    case toNOTLIKE:
      return u"NOT LIKE";
    // An operator without a case gives an empty view. BuildTokenText writes the result unchecked,
    // so a new predicate operator needs a case here or its words silently go missing from the
    // text.
    default:
      return u"";
  }
}

// The text of a binary operator; both subtractions are "-".
std::u16string_view BinaryOperatorText(TCVNTokenOperator op) {
  // AND, OR and MOD are words rather than symbols and come back without surrounding blanks.
  // Whoever puts operands next to the result has to supply the separation, or the word would run
  // into a name.
  switch (op) {
    case toADD:
      return u"+";
    case toAND:
      return u"AND";
    case toDIV:
      return u"/";
    case toEQ:
      return u"=";
    case toGE:
      return u">=";
    case toGT:
      return u">";
    case toLE:
      return u"<=";
    case toLT:
      return u"<";
    case toMOD:
      return u"MOD";
    case toMUL:
      return u"*";
    case toNE:
      return u"<>";
    case toOR:
      return u"OR";
    case toSUB:
    case toSUBINTERVAL:
      return u"-";
    // Predicate operators such as toLIKE end here and give an empty view. Their nodes are
    // ttEXTBINARY, for which BuildTokenText calls PredicateWords instead.
    default:
      return u"";
  }
}

// The name a function call is written with.
std::u16string_view FunctionName(TCVNTokenOperator op) {
  // The SQL name cannot be derived from the enumerator: toCOLCOUNT is written COLUMNCOUNT, toIIF
  // is IF and toREPEATSTR is REPEAT. Each pair therefore has to be spelled out.
  switch (op) {
    case toABORTED:
      return u"ABORTED";
    case toABS:
      return u"ABS";
    case toACOS:
      return u"ACOS";
    case toASIN:
      return u"ASIN";
    case toATAN:
      return u"ATAN";
    case toATAN2:
      return u"ATAN2";
    case toAVG:
      return u"AVG";
    case toBOF:
      return u"BOF";
    case toCARDINALITY:
      return u"CARDINALITY";
    case toCAST:
      return u"CAST";
    case toCEILING:
      return u"CEILING";
    case toCOALESCE:
      return u"COALESCE";
    case toCOLCOUNT:
      return u"COLUMNCOUNT";
    case toCOLNAME:
      return u"COLUMNNAME";
    case toCONCAT:
      return u"CONCAT";
    case toCOS:
      return u"COS";
    case toCOT:
      return u"COT";
    case toCOUNT:
      return u"COUNT";
    case toCURCOMPUTER:
      return u"CURRENT_COMPUTER";
    case toCURDATABASE:
      return u"CURRENT_DATABASE";
    case toCURDATE:
      return u"CURRENT_DATE";
    case toCURGUID:
      return u"CURRENT_GUID";
    case toCURSESSIONID:
      return u"CURRENT_SESSIONID";
    case toCURTIME:
      return u"CURRENT_TIME";
    case toCURTIMESTAMP:
      return u"CURRENT_TIMESTAMP";
    case toCURUSER:
      return u"CURRENT_USER";
    case toCURVERSION:
      return u"CURRENT_VERSION";
    case toDEGREES:
      return u"DEGREES";
    case toEOF:
      return u"EOF";
    case toERRORCODE:
      return u"ERRORCODE";
    case toERRORMSG:
      return u"ERRORMSG";
    case toEXISTS:
      return u"EXISTS";
    case toEXP:
      return u"EXP";
    // The variants with a fixed unit share one name, and ExtractUnit supplies the part that tells
    // them apart: toEXTRACTDAY gives EXTRACT here and DAY there. Plain toEXTRACT gives the same
    // name but an empty unit.
    case toEXTRACT:
    case toEXTRACTDAY:
    case toEXTRACTDAYOFWEEK:
    case toEXTRACTDAYOFYEAR:
    case toEXTRACTHOUR:
    case toEXTRACTMINUTE:
    case toEXTRACTMONTH:
    case toEXTRACTMSECOND:
    case toEXTRACTSECOND:
    case toEXTRACTWEEK:
    case toEXTRACTYEAR:
      return u"EXTRACT";
    case toFLOOR:
      return u"FLOOR";
    // This is just the leading keyword. The branches of the expression are not part of the name.
    case toICASE:
      return u"CASE";
    case toIFNULL:
      return u"IFNULL";
    case toIIF:
      return u"IF";
    case toINTRANS:
      return u"INTRANSACTION";
    case toLASTIDENTITY:
      return u"LASTIDENTITY";
    case toLEFT:
      return u"LEFT";
    case toLENGTH:
      return u"LENGTH";
    case toLIST:
      return u"LIST";
    case toLOADINGUPDATES:
      return u"LOADINGUPDATES";
    case toLOG:
      return u"LOG";
    case toLOG10:
      return u"LOG10";
    case toLOWER:
      return u"LOWER";
    case toMAX:
      return u"MAX";
    case toMIN:
      return u"MIN";
    case toNULLIF:
      return u"NULLIF";
    case toOCCURS:
      return u"OCCURS";
    case toOPERATION:
      return u"OPERATION";
    case toPI:
      return u"PI";
    case toPOS:
      return u"POS";
    case toPOWER:
      return u"POWER";
    case toQUOTEDSTR:
      return u"QUOTEDSTR";
    case toRADIANS:
      return u"RADIANS";
    case toRAND:
      return u"RAND";
    case toREPEATSTR:
      return u"REPEAT";
    case toREPLACE:
      return u"REPLACE";
    case toRIGHT:
      return u"RIGHT";
    case toROUND:
      return u"ROUND";
    case toROWCOUNT:
      return u"ROWCOUNT";
    case toROWSAFFECTED:
      return u"ROWSAFFECTED";
    case toRUNSUM:
      return u"RUNSUM";
    case toSENSITIVE:
      return u"SENSITIVE";
    case toSIGN:
      return u"SIGN";
    case toSIN:
      return u"SIN";
    case toSQRT:
      return u"SQRT";
    case toSTDDEV:
      return u"STDDEV";
    case toSTMTRESULT:
      return u"STMTRESULT";
    case toSUBSTRING:
      return u"SUBSTRING";
    case toSUM:
      return u"SUM";
    case toSUMSQUARE:
      return u"SUMSQUARE";
    case toTAN:
      return u"TAN";
    // The four trim operators collapse into one name, so the side to be trimmed is lost in this
    // result and has to be taken from the operator itself.
    case toTRIM:
    case toTRIMBOTH:
    case toTRIMLEADING:
    case toTRIMTRAILING:
      return u"TRIM";
    case toTRUNCATE:
      return u"TRUNCATE";
    case toUPPER:
      return u"UPPER";
    // toUDF has no fixed name and lands here, which is why BuildTokenText tests for it first and
    // takes the name from the node.
    default:
      return u"";
  }
}

// Gives the unit word that belongs to an EXTRACT operator, the counterpart of the shared name from
// FunctionName. An empty result means the operator carries no unit of its own, as with plain
// toEXTRACT or an operator that is not an extraction.
std::u16string_view ExtractUnit(TCVNTokenOperator op) {
  switch (op) {
    case toEXTRACTDAY:
      return u"DAY";
    case toEXTRACTDAYOFWEEK:
      return u"DAYOFWEEK";
    case toEXTRACTDAYOFYEAR:
      return u"DAYOFYEAR";
    case toEXTRACTHOUR:
      return u"HOUR";
    case toEXTRACTMINUTE:
      return u"MINUTE";
    case toEXTRACTMONTH:
      return u"MONTH";
    case toEXTRACTMSECOND:
      return u"MSECOND";
    case toEXTRACTSECOND:
      return u"SECOND";
    case toEXTRACTWEEK:
      return u"WEEK";
    case toEXTRACTYEAR:
      return u"YEAR";
    default:
      return u"";
  }
}

}  // namespace builderinternal

// ---- Data types and literals ----------------------------------------------------------------

void TCVNSQLTextBuilder::BuildDataType(const TCVNExprToken& token) {
  const int32_t dataType = token.DataType();
  const int32_t subType = token.SubType();
  // The first argument is the length or the precision. The second has two meanings, depending on
  // the type: the scale for FLOAT and DECIMAL, the collation for character types. The flags set in
  // the switch decide which reading applies, so a type must not set both precision and collated.
  const TCVNExprToken* first = token.Argument(0);
  const TCVNExprToken* second = token.Argument(1);
  bool sized = false;      // takes a length in parentheses
  bool collated = false;   // takes a collation after the type
  bool precision = false;  // takes a precision and scale
  switch (dataType) {
    case CVN_TYPE_CHAR:
      // A GUID is a character type of its own name: it takes no length but may still have a
      // collation, so collated is set below for both branches.
      if (subType == CVN_SUBTYPE_GUID) {
        Write(u"GUID");
      } else {
        // Any subtype other than GUID and FIXED comes out as VARCHAR.
        Write(subType == CVN_SUBTYPE_FIXED ? u"CHAR" : u"VARCHAR");
        sized = true;
      }
      collated = true;
      break;
    case CVN_TYPE_BYTE:
      Write(subType == CVN_SUBTYPE_FIXED ? u"BYTE" : u"VARBYTE");
      sized = true;
      break;
    case CVN_TYPE_BLOB:
      // Only the CLOB subtype holds text, so the same test picks the word and decides whether a
      // collation may follow.
      collated = subType == CVN_SUBTYPE_CLOB;
      Write(collated ? u"CLOB" : u"BLOB");
      break;
    case CVN_TYPE_BOOLEAN:
      Write(u"BOOLEAN");
      break;
    case CVN_TYPE_SMALLINT:
      Write(u"SMALLINT");
      break;
    case CVN_TYPE_INTEGER:
      Write(u"INTEGER");
      break;
    case CVN_TYPE_BIGINT:
      Write(u"BIGINT");
      break;
    case CVN_TYPE_FLOAT:
      Write(u"FLOAT");
      precision = true;
      break;
    case CVN_TYPE_DECIMAL:
      Write(u"DECIMAL");
      precision = true;
      break;
    case CVN_TYPE_DATE:
      Write(u"DATE");
      break;
    case CVN_TYPE_TIME:
      Write(u"TIME");
      break;
    case CVN_TYPE_TIMESTAMP:
      Write(u"TIMESTAMP");
      break;
    // Both interval types share the word INTERVAL. The fields that follow depend on type and
    // subtype together, so both are passed on, and the blank after INTERVAL separates them.
    case CVN_TYPE_YEARMONTH_INTERVAL:
    case CVN_TYPE_DAYTIME_INTERVAL:
      Write(u"INTERVAL ");
      Write(IntervalTypeToSQL(dataType, subType));
      break;
    // A type not listed is written with the node's own constant text. The return skips the
    // suffixes below, so no length, precision or collation is added to it.
    default:
      Write(token.TokenConstant());
      return;
  }
  if (sized) {
    // A length given as an expression wins over the number stored in the node. Without one, a
    // VARCHAR with Length 20 becomes VARCHAR(20), and with Length 0 it stays a bare VARCHAR.
    if (first != nullptr) {
      Write(u"(");
      BuildChild(first, kLevelPrimary);
      Write(u")");
    } else if (token.Length() > 0) {
      Write(u"(" + IntToStr16(token.Length()) + u")");
    }
  }
  // Length() is not consulted here: without a first argument the type stays bare, and a scale is
  // never written without a precision. Arguments 10 and 2 on a DECIMAL give DECIMAL(10, 2).
  if (precision && first != nullptr) {
    Write(u"(");
    BuildChild(first, kLevelPrimary);
    if (second != nullptr) {
      Write(u", ");
      BuildChild(second, kLevelPrimary);
    }
    Write(u")");
  }
  // The collation comes last, after any length in parentheses, and is skipped when the second
  // argument is absent.
  if (collated && second != nullptr) {
    Write(u" COLLATE ");
    BuildTokenText(*second);
  }
}

// Writes a value in the literal form of its type, from the plain text without quotes or prefix.
// The type alone chooses the form: the text 0AFF becomes X'0AFF' as a BYTE but '0AFF' as a CHAR.
// Used both for constants in the tree and for parameter values.
void TCVNSQLTextBuilder::BuildLiteral(const TCVNString& text, int32_t dataType, int32_t subType) {
  switch (dataType) {
    case CVN_TYPE_CHAR:
      Write(QuoteSQLName(text, u'\''));
      return;
    case CVN_TYPE_BLOB:
      // Character data in a CLOB is quoted like a CHAR. Every other BLOB subtype falls through to
      // the binary form with the X prefix.
      if (subType == CVN_SUBTYPE_CLOB) {
        Write(QuoteSQLName(text, u'\''));
        return;
      }
      [[fallthrough]];
    case CVN_TYPE_BYTE:
      Write(u"X");
      Write(QuoteSQLName(text, u'\''));
      return;
    case CVN_TYPE_DATE:
      Write(u"DATE ");
      Write(QuoteSQLName(text, u'\''));
      return;
    case CVN_TYPE_TIME:
      Write(u"TIME ");
      Write(QuoteSQLName(text, u'\''));
      return;
    case CVN_TYPE_TIMESTAMP:
      Write(u"TIMESTAMP ");
      Write(QuoteSQLName(text, u'\''));
      return;
    // The unit words follow the quoted value, since the value alone does not say which fields it
    // holds.
    case CVN_TYPE_YEARMONTH_INTERVAL:
    case CVN_TYPE_DAYTIME_INTERVAL:
      Write(u"INTERVAL ");
      Write(QuoteSQLName(text, u'\''));
      Write(u" ");
      Write(IntervalTypeToSQL(dataType, subType));
      return;
    // Numbers, booleans and other remaining types are written bare, exactly as the text stands.
    default:
      Write(text);
      return;
  }
}

// ---- What one node writes by itself ----------------------------------------------------------

void TCVNSQLTextBuilder::BuildTokenText(const TCVNExprToken& token) {
  // Operator and function nodes write just their own word here, without operands or arguments.
  // Other kinds, such as column references and data types, also write the parts they hold, partly
  // by calling back into BuildChild or this method.
  switch (token.TokenType()) {
    case ttNONE:
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF:
    case ttROWCOLUMNREF:
    case ttTABLEREF:
      // A derived table has no name to qualify: its query stands in parentheses in place of the
      // name, and the correlation name is added below as for a named table.
      if (token.TokenType() == ttTABLEREF && token.TokenOperator() == toDERIVED) {
        Write(u"(");
        if (const TCVNExprToken* query = token.Argument(CVN_TABLEREF_QUERY)) {
          SetIndentationLevel(-1);
          BuildQueryText(*query, true, false, false);
        }
        Write(u")");
      } else {
        // Each qualifier is written with its own dot and only when present, so a node with just a
        // source s and a name n gives s.n.
        if (!token.DatabaseName().empty()) {
          WriteName(token.DatabaseName());
          Write(u".");
        }
        if (!token.SourceName().empty()) {
          WriteName(token.SourceName());
          Write(u".");
        }
        // The wildcard is the bare *: a quoted "*" would name a column.
        if (IsWildcardColumn(&token))
          Write(u"*");
        else
          WriteName(token.Name());
      }
      // Tables must leave before the code below, which reads argument slots by their
      // column-reference meaning. A table's slots hold other things, such as the derived query.
      if (token.TokenType() == ttTABLEREF) {
        if (!token.CorrelationName().empty()) {
          Write(u" AS ");
          WriteName(token.CorrelationName());
        }
        return;
      }
      if (const TCVNExprToken* element = token.Argument(CVN_COLUMNREF_ELEMENT)) {
        Write(u" [");
        // The subscript may be wrapped in a clause node. ttCLAUSE writes nothing by itself, so the
        // expression inside it has to be taken out first. The collation below is unwrapped for the
        // same reason.
        BuildChild(element->TokenType() == ttCLAUSE ? element->Argument(0) : element, kLevelSum);
        Write(u"]");
      }
      if (const TCVNExprToken* collate = token.Argument(CVN_COLUMNREF_COLLATE)) {
        Write(u" COLLATE ");
        const TCVNExprToken* name = collate->TokenType() == ttCLAUSE ? collate->Argument(0) : collate;
        if (name != nullptr) BuildTokenText(*name);
      }
      return;
    // The number in brackets is the count of the node's arguments, so an array with three
    // arguments is written as its name followed by [3].
    case ttARRAY:
      Write(token.Name());
      Write(u" [" + IntToStr16(token.NumArguments()) + u"]");
      return;
    case ttARRAYREF:
    case ttPARAMREF:
    case ttVARIABLEREF:
    case ttARRAYELEMENTREF:
      // These names go out through Write as they stand, whereas column and table names pass
      // through WriteName.
      Write(token.Name());
      if (token.TokenType() == ttARRAYELEMENTREF) {
        Write(u" [");
        // For an element reference, argument 0 is the subscript and argument 1 the collation. The
        // other three kinds share the collation slot but have no subscript written.
        const TCVNExprToken* element = token.Argument(0);
        if (element != nullptr && element->TokenType() == ttCLAUSE) element = element->Argument(0);
        BuildChild(element, kLevelSum);
        Write(u"]");
      }
      if (const TCVNExprToken* collate = token.Argument(1)) {
        Write(u" COLLATE ");
        const TCVNExprToken* name = collate->TokenType() == ttCLAUSE ? collate->Argument(0) : collate;
        if (name != nullptr) BuildTokenText(*name);
      }
      return;
    case ttBINARY:
      Write(BinaryOperatorText(token.TokenOperator()));
      return;
    case ttCONST:
      BuildLiteral(token.TokenConstant(), token.DataType(), token.SubType());
      return;
    case ttCURSOR:
    case ttCURSORREF:
    case ttPROCREF:
    case ttSTATEMENT:
    case ttSTATEMENTREF:
    case ttPARAM:
    case ttVARIABLE:
      Write(token.Name());
      return;
    case ttDATATYPE:
      BuildDataType(token);
      return;
    case ttDYNPARAMREF:
      // The value replaces the placeholder only if values were asked for and one is present;
      // otherwise the parameter stays a question mark. The literal form follows the data type of
      // the node, not of the value object.
      if (IncludeParameterValues() && token.Value() != nullptr) {
        // A value that is null is written as NULL, not as an empty literal.
        if (token.Value()->Null())
          Write(u"NULL");
        else
          BuildLiteral(token.Value()->AsString(), token.DataType(), token.SubType());
      } else {
        Write(u"?");
      }
      return;
    case ttEXTBINARY:
      Write(PredicateWords(token.TokenOperator()));
      return;
    case ttFUNCREF:
      // The cast gives both arms of the conditional the same type, as FunctionName returns a view.
      Write(token.TokenOperator() == toUDF ? std::u16string_view(token.Name())
                                           : FunctionName(token.TokenOperator()));
      return;
    // A query node does not write its whole statement here, but just its first select column: the
    // column's constant text if it has one, else its expression. The full text comes from
    // BuildQueryText, as for a derived table above.
    case ttQUERY: {
      const TCVNExprToken* select = token.Argument(CVN_QUERY_SELECT);
      const TCVNExprToken* column = select != nullptr ? select->Argument(0) : nullptr;
      // Without a select list, or with an empty one, nothing is written.
      if (column == nullptr) return;
      if (!column->TokenConstant().empty())
        Write(column->TokenConstant());
      else
        BuildChild(column->Argument(CVN_SELECTCOLUMN_EXPR), kLevelOr);
      return;
    }
    case ttSELECTCOLUMN:
      WriteName(token.CorrelationName());
      return;
    case ttSELECTCOLUMNREF:
      // The reference is written as the expression it stands for, not as a name or position.
      BuildChild(SelectColumnRefExpression(token), kLevelOr);
      return;
    case ttUNARY:
      // Every unary operator other than toNEGATE is written as NOT, so a new one needs its own
      // test here.
      Write(token.TokenOperator() == toNEGATE ? u"-" : u"NOT");
      return;
    // These kinds have no text of their own. They are listed so that they do not reach the
    // default, which would write their name.
    case ttBLOCK:
    case ttBLOCKCLAUSE:
    case ttCLAUSE:
    case ttCONTROL:
    case ttDYNPARAM:
    case ttDYNSTATEMENT:
    case ttFILE:
    case ttJOIN:
    case ttPRIVILEGE:
    case ttROWVALUE:
    case ttROWVARIABLE:
    case ttSCRIPT:
    case ttSTORE:
    case ttTRIGGER:
    case ttUPDATES:
    case ttVIEW:
      return;
    // A token type without a case is treated as a name, so a new kind that should stay silent has
    // to join the list above.
    default:
      WriteName(token.Name());
      return;
  }
}

}  // namespace cvn
