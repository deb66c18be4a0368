// Tree dumps for golden tests: one line of text per tree that names every
// node's kind, operator, text, names, type and children, so that a test can
// compare a whole parsed tree with one expected string.

#include "tests/engine/sql/support/support_treedump.h"

#include "engine/foundation/text/cvnstring.h"

namespace cvn::test {

namespace {

// TokenTypeName and Dump index this table directly with the enumerator's value, so the entries
// must stand in the order of TCVNTokenType: the value 6 prints as BINARY. A name put in the wrong
// place shifts each one after it and changes the goldens. The explicit size makes a surplus entry
// a compile error, but a shortfall only leaves null pointers at the end.
const char* const kTypeNames[61] = {
    "NONE",
    "ARRAY",
    "ARRAYREF",
    "ARRAYELEMENTREF",
    "AUTHORIZATION",
    "BACKUP",
    "BINARY",
    "BLOCK",
    "BLOCKCLAUSE",
    "CLAUSE",
    "COLLATION",
    "COLLATIONREF",
    "COLUMN",
    "COLUMNREF",
    "CONST",
    "CONSTRAINT",
    "CONTROL",
    "CURSOR",
    "CURSORREF",
    "DATABASE",
    "DATATYPE",
    "DYNPARAM",
    "DYNPARAMREF",
    "DYNSTATEMENT",
    "EXTBINARY",
    "FILE",
    "FUNCREF",
    "FUNCTION",
    "INDEX",
    "JOB",
    "JOIN",
    "LINKEDCOLUMNREF",
    "MIGRATOR",
    "MODULE",
    "PARAM",
    "PARAMREF",
    "PRIVILEGE",
    "PROCEDURE",
    "PROCREF",
    "QUERY",
    "ROLE",
    "ROWCOLUMNREF",
    "ROWVALUE",
    "ROWVARIABLE",
    "SCRIPT",
    "SELECTCOLUMN",
    "SELECTCOLUMNREF",
    "STATEMENT",
    "STATEMENTREF",
    "STORE",
    "TABLE",
    "TABLEREF",
    "TEXTFILTER",
    "TRIGGER",
    "UNARY",
    "UPDATES",
    "USER",
    "VARIABLE",
    "VARIABLEREF",
    "VIEW",
    "WORDGEN",
};

// Indexed by the value of TCVNTokenOperator in the same way, so a new operator needs its name at
// the matching position and a larger size here. The value 4, for instance, prints as EQ.
const char* const kOperatorNames[246] = {
    "NONE",
    "ADD",
    "AND",
    "DIV",
    "EQ",
    "GE",
    "GT",
    "LE",
    "LT",
    "MOD",
    "MUL",
    "NE",
    "NEGATE",
    "NOT",
    "OR",
    "SUB",
    "SUBINTERVAL",
    "ABORTED",
    "ABS",
    "ACOS",
    "ASIN",
    "ATAN",
    "ATAN2",
    "AVG",
    "BOF",
    "CARDINALITY",
    "CASEOPTION",
    "CASERESULT",
    "CAST",
    "CEILING",
    "COALESCE",
    "COLCOUNT",
    "COLNAME",
    "CONCAT",
    "COS",
    "COT",
    "COUNT",
    "CURCOMPUTER",
    "CURDATABASE",
    "CURDATE",
    "CURGUID",
    "CURSESSIONID",
    "CURTIME",
    "CURTIMESTAMP",
    "CURUSER",
    "CURVERSION",
    "DEGREES",
    "EOF",
    "ERRORCODE",
    "ERRORMSG",
    "EXISTS",
    "EXP",
    "EXTRACT",
    "EXTRACTDAY",
    "EXTRACTDAYOFWEEK",
    "EXTRACTDAYOFYEAR",
    "EXTRACTHOUR",
    "EXTRACTMINUTE",
    "EXTRACTMONTH",
    "EXTRACTMSECOND",
    "EXTRACTSECOND",
    "EXTRACTWEEK",
    "EXTRACTYEAR",
    "FLOOR",
    "ICASE",
    "IFNULL",
    "IIF",
    "INTRANS",
    "LASTIDENTITY",
    "LEFT",
    "LENGTH",
    "LIST",
    "LOADINGUPDATES",
    "LOG",
    "LOG10",
    "LOWER",
    "MAX",
    "MIN",
    "NULLIF",
    "OCCURS",
    "OPERATION",
    "PI",
    "POS",
    "POWER",
    "QUOTEDSTR",
    "RADIANS",
    "RAND",
    "REPEATSTR",
    "REPLACE",
    "RIGHT",
    "ROUND",
    "ROWCOUNT",
    "ROWSAFFECTED",
    "RUNSUM",
    "SENSITIVE",
    "SIGN",
    "SIN",
    "SQRT",
    "STDDEV",
    "STMTRESULT",
    "SUBSTRING",
    "SUM",
    "SUMSQUARE",
    "TAN",
    "TRIM",
    "TRIMBOTH",
    "TRIMLEADING",
    "TRIMTRAILING",
    "TRUNCATE",
    "UDF",
    "UPPER",
    "BETWEEN",
    "CONTAINS",
    "CONTAINSANY",
    "IN",
    "ISNOTNULL",
    "ISNULL",
    "LIKE",
    "NOTBETWEEN",
    "NOTCONTAINS",
    "NOTCONTAINSANY",
    "NOTIN",
    "NOTLIKE",
    "ALL",
    "ASC",
    "COLLATE",
    "CORRELATED",
    "CROSSJOIN",
    "DERIVED",
    "DESC",
    "DISTINCT",
    "EXCEPT",
    "EXCEPTALL",
    "INNERJOIN",
    "INTERSECT",
    "INTERSECTALL",
    "JOININDEXTHRESHHOLD",
    "JOINOPTIMIZECOSTS",
    "LEFTOUTERJOIN",
    "NOJOINOPTIMIZE",
    "RANGE",
    "RIGHTOUTERJOIN",
    "UNION",
    "UNIONALL",
    "UNCORRELATED",
    "AFTER",
    "BEFORE",
    "CASCADE",
    "CHECK",
    "COMPUTED",
    "DEFAULT",
    "DEFAULTIDENTITY",
    "DROPDEFAULT",
    "ERROR",
    "FOREIGNKEY",
    "GENERATED",
    "IDENTITY",
    "IFOPTION",
    "IFRESULT",
    "INPUT",
    "INPUTOUTPUT",
    "INSTEADOF",
    "MOVECOLUMN",
    "NAMED",
    "NOBACKUPFILES",
    "OUTPUT",
    "PRIMARYKEY",
    "RESTARTIDENTITY",
    "RESTRICT",
    "RESULT",
    "SETDESC",
    "SETDEFAULT",
    "SETNULL",
    "UNIQUE",
    "ABORT",
    "CALL",
    "CASE",
    "CLOSE",
    "COMMIT",
    "DECLARE",
    "DELETECURSOR",
    "EXECUTE",
    "EXECUTEIMMEDIATE",
    "FETCH",
    "FOR",
    "IF",
    "INSERTCURSOR",
    "ITERATE",
    "LEAVE",
    "LOGEVENT",
    "LOOP",
    "OPEN",
    "PREPARE",
    "RAISE",
    "REFRESH",
    "REPEAT",
    "RETRY",
    "RETURN",
    "ROLLBACK",
    "SET",
    "SETCACHE",
    "SETLOGMSG",
    "SETPROGRESS",
    "SETSTATUSMSG",
    "STARTTRANS",
    "UNPREPARE",
    "UPDATECURSOR",
    "USEDB",
    "WHILE",
    "ALTER",
    "BACKUPDB",
    "COMPAREDB",
    "COPYFILE",
    "CREATE",
    "DELETE",
    "DELETEFILE",
    "DISABLE",
    "DISCONNECTSESSION",
    "DROP",
    "EMPTYTABLE",
    "ENABLE",
    "EXPORTTABLE",
    "GRANT",
    "GRANTPRIVILEGES",
    "GRANTROLES",
    "IMPORTTABLE",
    "INSERT",
    "LOADDBUPDATES",
    "MIGRATEDB",
    "OPTIMIZETABLE",
    "PUBLISH",
    "REMOVESESSION",
    "RENAME",
    "RENAMEFILE",
    "REPAIRTABLE",
    "RESET",
    "RESTOREDB",
    "REVOKE",
    "REVOKEPRIVILEGES",
    "REVOKEROLES",
    "SAVEDBUPDATES",
    "SELECT",
    "SETDYN",
    "UNPUBLISH",
    "UPDATE",
    "VERIFYTABLE",
};

// Declared ahead because Dump and DumpChildren call each other, one level of the tree at a time.
void Dump(const TCVNExprToken* token, bool positions, std::string& out);

// Writes the operands in braces, then the argument slots in brackets. The two are independent, so
// a node that has both prints both, operands first.
void DumpChildren(const TCVNExprToken* token, bool positions, std::string& out) {
  // One operand is enough to open the braces, and the other then prints as "_". A NOT with only a
  // left operand x therefore ends in {COLUMNREF<n=x>, _} when the reference has no slots.
  if (token->LeftToken() != nullptr || token->RightToken() != nullptr) {
    out += '{';
    Dump(token->LeftToken(), positions, out);
    out += ", ";
    Dump(token->RightToken(), positions, out);
    out += '}';
  }
  // The brackets depend on the number of slots, not on what is in them: a node with two empty
  // slots prints [_, _], while one without slots prints nothing. This keeps a change in slot count
  // visible in a golden.
  if (token->NumArguments() > 0) {
    out += '[';
    for (int32_t i = 0; i < token->NumArguments(); ++i) {
      if (i > 0) out += ", ";
      Dump(token->Argument(i), positions, out);
    }
    out += ']';
  }
}

// The first attribute opens the angle bracket and later ones are set off by a space, so the caller
// need not know which attributes are present. Dump adds the closing bracket once all are
// collected.
void Attribute(std::string& attrs, const std::string& text) {
  attrs += attrs.empty() ? "<" : " ";
  attrs += text;
}

// Appends the whole subtree to out in preorder: kind and operator, attributes, then children. It
// appends to one shared string, so the order of the calls is the order of the text.
void Dump(const TCVNExprToken* token, bool positions, std::string& out) {
  // An empty slot must still leave a mark, since otherwise the slots after it would seem to move
  // up by one.
  if (token == nullptr) {
    out += '_';
    return;
  }
  out += kTypeNames[token->TokenType()];
  if (token->TokenOperator() != toNONE) {
    out += '.';
    out += kOperatorNames[token->TokenOperator()];
  }
  // The attributes below have a fixed order that the expected strings rely on, so a new one
  // changes each golden in which it appears. Empty strings and zero numbers are left out, which
  // keeps the lines short but means that a zero length or scale looks the same as one never set.
  std::string attrs;
  if (!token->TokenConstant().empty()) Attribute(attrs, "'" + Utf16ToUtf8(token->TokenConstant()) + "'");
  if (!token->DatabaseName().empty()) Attribute(attrs, "d=" + Utf16ToUtf8(token->DatabaseName()));
  if (!token->SourceName().empty()) Attribute(attrs, "s=" + Utf16ToUtf8(token->SourceName()));
  if (!token->Name().empty()) Attribute(attrs, "n=" + Utf16ToUtf8(token->Name()));
  if (!token->CorrelationName().empty()) Attribute(attrs, "as=" + Utf16ToUtf8(token->CorrelationName()));
  if (token->DataType() != 0) Attribute(attrs, "t=" + std::to_string(token->DataType()));
  if (token->SubType() != 0) Attribute(attrs, "st=" + std::to_string(token->SubType()));
  if (token->Length() != 0) Attribute(attrs, "len=" + std::to_string(token->Length()));
  if (token->Scale() != 0) Attribute(attrs, "sc=" + std::to_string(token->Scale()));
  if (token->TokenID() != 0) Attribute(attrs, "id=" + std::to_string(token->TokenID()));
  if (token->Parentheses()) Attribute(attrs, "()");
  // The target is named, not dumped, because it is a node held elsewhere in the tree. Following
  // the link would repeat its subtree, and would never end if two entries were joined to each
  // other. The alias wins over the name, as two entries may refer to the same table.
  if (token->TargetToken() != nullptr) {
    const TCVNExprToken* target = token->TargetToken();
    Attribute(attrs, "->" + Utf16ToUtf8(target->CorrelationName().empty() ? target->Name()
                                                                          : target->CorrelationName()));
  }
  // With positions on, a node has at least this attribute, so its angle brackets are then present
  // even if nothing else is set.
  if (positions) Attribute(attrs, "@" + std::to_string(token->Line()) + ":" + std::to_string(token->Col()));
  if (!attrs.empty()) out += attrs + ">";
  DumpChildren(token, positions, out);
}

}  // namespace

// A null tree gives "_", the same text as an empty slot, so a caller may pass the result of a
// parse without testing it first.
std::string DumpTree(const TCVNExprToken* token, bool positions) {
  std::string out;
  Dump(token, positions, out);
  return out;
}

// These two give the fault paths of the shape check the same names as the dumps. Neither checks
// its range, so the argument must be a declared enumerator.
const char* TokenTypeName(TCVNTokenType type) { return kTypeNames[type]; }
const char* TokenOperatorName(TCVNTokenOperator op) { return kOperatorNames[op]; }

}  // namespace cvn::test
