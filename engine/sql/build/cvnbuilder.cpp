// TCVNSQLTextBuilder: precedence levels and quoting, and the writers of
// expressions, predicates, function calls, CAST and CASE. Words, data types,
// literals and node texts are in cvnbuildertext.cpp; queries, data
// statements and plan text in cvnbuilderquery.cpp.

#include "engine/sql/build/cvnbuilder.h"

#include <vector>

#include "engine/foundation/base/cvntype.h"
#include "engine/sql/build/cvnbuilderinternal.h"
#include "engine/sql/core/cvnlexer.h"

namespace cvn {

using namespace builderinternal;

namespace {

// True when a row value stands anywhere below the row's items (not looking
// into sub-queries, which parse with their own options).
bool ItemsHoldRowValue(const TCVNExprToken& row) {
  std::vector<const TCVNExprToken*> pending;
  for (int32_t i = 0; i < row.NumArguments(); ++i)
    if (row.Argument(i) != nullptr) pending.push_back(row.Argument(i));
  while (!pending.empty()) {
    const TCVNExprToken* node = pending.back();
    pending.pop_back();
    if (node->TokenType() == ttROWVALUE) return true;
    if (node->TokenType() == ttQUERY) continue;
    if (node->LeftToken() != nullptr) pending.push_back(node->LeftToken());
    if (node->RightToken() != nullptr) pending.push_back(node->RightToken());
    for (int32_t i = 0; i < node->NumArguments(); ++i)
      if (node->Argument(i) != nullptr) pending.push_back(node->Argument(i));
  }
  return false;
}

bool IsExtractOperator(TCVNTokenOperator op) { return op >= toEXTRACTDAY && op <= toEXTRACTYEAR; }

// The level an argument of a function call must reach to be read back
// without parentheses: most arguments are additive expressions, some are
// full expressions, a few only primaries.
int FunctionArgumentLevel(const TCVNExprToken& call, int32_t index) {
  switch (call.TokenOperator()) {
    case toEXISTS:
      return kLevelPrimary;
    case toIIF:
    case toIFNULL:
    case toNULLIF:
    case toCOALESCE:
    case toUDF:
      return kLevelOr;
    case toCAST:
      return index == CVN_CAST_VALUE ? kLevelOr : kLevelPrimary;
    case toCARDINALITY:
      return kLevelPredicate;
    case toROUND:
    case toTRUNCATE:
      return index == 0 ? kLevelSum : kLevelPrimary;
    case toRAND:
      return kLevelPrimary;
    case toTRIMBOTH:
    case toTRIMLEADING:
    case toTRIMTRAILING:
      return index == CVN_TRIM_CHARS ? kLevelPrimary : kLevelSum;
    default:
      return kLevelSum;
  }
}

}  // namespace

// ---- Levels and small writers ----------------------------------------------------------

namespace builderinternal {

int PrecedenceLevel(const TCVNExprToken& token) {
  switch (token.TokenType()) {
    case ttBINARY:
      switch (token.TokenOperator()) {
        case toOR:
          return kLevelOr;
        case toAND:
          return kLevelAnd;
        case toADD:
        case toSUB:
          return kLevelSum;
        case toMUL:
        case toDIV:
        case toMOD:
          return kLevelTerm;
        case toSUBINTERVAL:
          return kLevelPrimary;
        default:
          return kLevelPredicate;
      }
    case ttUNARY:
      return token.TokenOperator() == toNOT ? kLevelNot : kLevelNegation;
    case ttEXTBINARY:
      return kLevelPredicate;
    case ttSELECTCOLUMNREF: {
      // A reference to a select column is written as that column's expression.
      const TCVNExprToken* expression = SelectColumnRefExpression(token);
      return expression != nullptr ? PrecedenceLevel(*expression) : kLevelPrimary;
    }
    case ttCONST:
      // A negative number is read back through the negation level: "- -5"
      // and "x MOD -5" are fine, a place that wants a primary is not.
      return LiteralIsBare(token.DataType(), token.SubType()) && !token.TokenConstant().empty() &&
                     token.TokenConstant().front() == u'-'
                 ? kLevelNegation
                 : kLevelPrimary;
    default:
      return kLevelPrimary;
  }
}

bool LiteralIsBare(int32_t dataType, int32_t subType) {
  switch (dataType) {
    case CVN_TYPE_CHAR:
    case CVN_TYPE_BYTE:
    case CVN_TYPE_BLOB:
    case CVN_TYPE_DATE:
    case CVN_TYPE_TIME:
    case CVN_TYPE_TIMESTAMP:
    case CVN_TYPE_YEARMONTH_INTERVAL:
    case CVN_TYPE_DAYTIME_INTERVAL:
      return false;
    default:
      (void)subType;
      return true;
  }
}

}  // namespace builderinternal

void TCVNSQLTextBuilder::Write(std::u16string_view text) { FText.append(text); }

void TCVNSQLTextBuilder::Write(const char16_t* text) { FText.append(text); }

void TCVNSQLTextBuilder::WriteName(const TCVNString& name) { Write(QuoteIdentifier(name)); }

void TCVNSQLTextBuilder::LineBreak() {
  Write(IncludeLineBreaks() ? u"\r\n" : u" ");
  if (IndentationLevel() >= 0) FText.append(static_cast<size_t>(IndentationLevel() + 1) * 3, u' ');
}

// ---- Expressions --------------------------------------------------------------------------

void TCVNSQLTextBuilder::DoBuildExpr(const TCVNExprToken* token) { BuildChild(token, kLevelNone); }

void TCVNSQLTextBuilder::BuildChild(const TCVNExprToken* token, int minLevel) {
  if (token == nullptr) return;
  const TCVNTokenType type = token->TokenType();
  if (type == ttQUERY) {
    // A query writes its own parentheses, and only those that were written:
    // one that stood bare ended where nothing more could belong to it, and
    // parentheses around it would take away the row values its clauses may
    // hold.
    SetIndentationLevel(-1);
    BuildQueryText(*token, true, true, true);
    return;
  }
  // Row values, FROM entries and interval subtractions write their own
  // parentheses and ignore the written ones: doubling them would read back
  // as a different tree or not at all.
  const bool ownParens = type == ttROWVALUE || type == ttTABLEREF ||
                         (type == ttBINARY && token->TokenOperator() == toSUBINTERVAL);
  const bool parens = !ownParens && (token->Parentheses() || PrecedenceLevel(*token) < minLevel);
  switch (type) {
    case ttBINARY:
      BuildBinary(*token, parens);
      return;
    case ttEXTBINARY:
      BuildExtBinary(*token, parens);
      return;
    default:
      break;
  }
  if (parens) Write(u"(");
  switch (type) {
    case ttFUNCREF:
      BuildFunction(*token);
      break;
    case ttROWVALUE: {
      // The parser lets row values into a row's items only when the row opens
      // with "((", so a first item that is no row itself is put in
      // parentheses whenever a row value stands among the items.
      const TCVNExprToken* first = token->NumArguments() > 0 ? token->Argument(0) : nullptr;
      const bool wrapFirst =
          first != nullptr && first->TokenType() != ttROWVALUE && ItemsHoldRowValue(*token);
      Write(u"(");
      for (int32_t i = 0; i < token->NumArguments(); ++i) {
        if (i > 0) Write(u", ");
        if (i == 0 && wrapFirst) Write(u"(");
        BuildChild(token->Argument(i), kLevelOr);
        if (i == 0 && wrapFirst) Write(u")");
      }
      Write(u")");
      break;
    }
    case ttUNARY:
      if (token->TokenOperator() == toNOT) {
        Write(u"NOT ");
        BuildChild(token->LeftToken(), kLevelPredicate);
      } else {
        Write(u"- ");
        BuildChild(token->LeftToken(), kLevelPrimary);
      }
      break;
    default:
      BuildTokenText(*token);
      break;
  }
  if (parens) Write(u")");
}

void TCVNSQLTextBuilder::BuildBinary(const TCVNExprToken& token, bool parens) {
  const bool savedLineBreaks = IncludeLineBreaks();
  if (IncludePlan()) SetIncludeLineBreaks(true);
  const TCVNTokenOperator op = token.TokenOperator();
  const int level = PrecedenceLevel(token);
  if (parens) Write(u"(");
  if (op == toAND || op == toOR) {
    if (!IncludePlan()) {
      BuildChild(token.LeftToken(), level);
      Write(u" ");
      Write(BinaryOperatorText(op));
      Write(u" ");
      BuildChild(token.RightToken(), level + 1);
      if (parens) Write(u")");
    } else if (!token.OptimizeName().empty()) {
      // The whole condition was served as one: one plan line for it.
      SetIncludePlan(false);
      BuildChild(token.LeftToken(), level);
      Write(u" ");
      Write(BinaryOperatorText(op));
      Write(u" ");
      BuildChild(token.RightToken(), level + 1);
      SetIncludePlan(true);
      if (parens) Write(u")");
      BuildPlan(token);
    } else {
      BuildChild(token.LeftToken(), level);
      DoubleLineBreak();
      Write(BinaryOperatorText(op));
      DoubleLineBreak();
      BuildChild(token.RightToken(), level + 1);
      if (parens) Write(u")");
    }
  } else if (IsComparisonOperator(op)) {
    BuildChild(token.LeftToken(), kLevelSum);
    Write(u" ");
    Write(BinaryOperatorText(op));
    Write(u" ");
    BuildChild(token.RightToken(), kLevelSum);
    if (parens) Write(u")");
    if (IncludePlan()) BuildPlan(token);
  } else if (op == toSUBINTERVAL) {
    Write(u"(");
    BuildChild(token.LeftToken(), kLevelSum);
    Write(u" - ");
    BuildChild(token.RightToken(), kLevelTerm);
    Write(u") ");
    Write(IntervalTypeToSQL(token.DataType(), token.SubType()));
  } else {
    BuildChild(token.LeftToken(), level);
    Write(u" ");
    Write(BinaryOperatorText(op));
    Write(u" ");
    BuildChild(token.RightToken(), level + 1);
    if (parens) Write(u")");
  }
  SetIncludeLineBreaks(savedLineBreaks);
}

void TCVNSQLTextBuilder::BuildExtBinary(const TCVNExprToken& token, bool parens) {
  const bool savedLineBreaks = IncludeLineBreaks();
  if (IncludePlan()) SetIncludeLineBreaks(true);
  const TCVNTokenOperator op = token.TokenOperator();
  if (parens) Write(u"(");
  BuildChild(token.Argument(CVN_PREDICATE_VALUE), kLevelSum);
  Write(u" ");
  Write(PredicateWords(op));
  switch (op) {
    case toBETWEEN:
    case toNOTBETWEEN:
      Write(u" ");
      BuildChild(token.Argument(CVN_BETWEEN_LOW), kLevelSum);
      for (int32_t i = CVN_BETWEEN_HIGH; i < token.NumArguments(); ++i) {
        Write(u" AND ");
        BuildChild(token.Argument(i), kLevelSum);
      }
      break;
    case toIN:
    case toNOTIN: {
      Write(u" (");
      for (int32_t i = CVN_IN_FIRST_ITEM; i < token.NumArguments(); ++i) {
        if (i > CVN_IN_FIRST_ITEM) Write(u", ");
        BuildChild(token.Argument(i), kLevelSum);
      }
      Write(u")");
      break;
    }
    case toLIKE:
    case toNOTLIKE:
      Write(u" ");
      BuildChild(token.Argument(CVN_LIKE_PATTERN), kLevelSum);
      if (token.Argument(CVN_LIKE_ESCAPE) != nullptr) {
        Write(u" ESCAPE ");
        BuildChild(token.Argument(CVN_LIKE_ESCAPE), kLevelPrimary);
      }
      break;
    case toCONTAINS:
    case toCONTAINSANY:
    case toNOTCONTAINS:
    case toNOTCONTAINSANY:
      Write(u" ");
      BuildChild(token.Argument(CVN_CONTAINS_WORDS), kLevelPrimary);
      break;
    default:
      break;
  }
  if (parens) Write(u")");
  if (IncludePlan()) BuildPlan(token);
  SetIncludeLineBreaks(savedLineBreaks);
}

// ---- Function calls -------------------------------------------------------------------------

void TCVNSQLTextBuilder::BuildFunction(const TCVNExprToken& token) {
  const TCVNTokenOperator op = token.TokenOperator();
  if (op == toUDF) {
    // A user-defined function is read back only from a bare name.
    Write(token.Name());
  } else {
    Write(FunctionName(op));
  }
  if (op == toICASE) {
    Write(u" ");
    BuildCase(token);
    return;
  }
  // INTRANSACTION takes its parentheses only around a transaction name.
  if (op == toINTRANS && token.NumArguments() == 0) return;
  if (op == toEXISTS) Write(u" ");
  Write(u"(");
  if (IsAggregateOperator(op)) {
    switch (token.TokenID()) {
      case 1:
        Write(u"DISTINCT ");
        break;
      case 2:
        Write(u"ORDERED ");
        break;
      case 3:
        Write(u"DISTINCT ORDERED ");
        break;
      default:
        break;
    }
    BuildChild(token.Argument(0), kLevelSum);
    if (op == toLIST && token.Argument(1) != nullptr) {
      Write(u", ");
      BuildChild(token.Argument(1), kLevelSum);
    }
  } else if (op == toCAST) {
    BuildCast(token);
  } else if (IsExtractOperator(op)) {
    Write(ExtractUnit(op));
    Write(u", ");
    BuildChild(token.Argument(0), kLevelSum);
  } else if (op == toTRIMBOTH || op == toTRIMLEADING || op == toTRIMTRAILING) {
    Write(op == toTRIMBOTH ? u"BOTH " : op == toTRIMLEADING ? u"LEADING " : u"TRAILING ");
    BuildChild(token.Argument(CVN_TRIM_CHARS), kLevelPrimary);
    Write(u", ");
    BuildChild(token.Argument(CVN_TRIM_VALUE), kLevelSum);
  } else if ((op == toCURDATE || op == toCURTIME || op == toCURTIMESTAMP) &&
             token.Argument(CVN_CURDATETIME_UTC) != nullptr) {
    // The UTC marker is a word, not a text literal.
    Write(u"UTC");
  } else {
    for (int32_t i = 0; i < token.NumArguments(); ++i) {
      if (i > 0) Write(u", ");
      const TCVNExprToken* argument = token.Argument(i);
      if (argument != nullptr) BuildChild(argument, FunctionArgumentLevel(token, i));
    }
  }
  Write(u")");
}

void TCVNSQLTextBuilder::BuildCast(const TCVNExprToken& token) {
  BuildChild(token.Argument(CVN_CAST_VALUE), kLevelOr);
  Write(u", ");
  if (const TCVNExprToken* type = token.Argument(CVN_CAST_DATATYPE)) BuildDataType(*type);
  const int32_t format = CVN_CAST_FORMAT;
  if (const TCVNExprToken* date = token.Argument(format + CVN_FORMAT_DATE)) {
    Write(u" DATE FORMAT ");
    BuildChild(date, kLevelPrimary);
  }
  if (const TCVNExprToken* time = token.Argument(format + CVN_FORMAT_TIME)) {
    Write(u" TIME FORMAT ");
    BuildChild(time, kLevelPrimary);
    if (time->TokenType() == ttCONST) {
      if (const TCVNExprToken* am = time->Argument(CVN_TIMEFORMAT_AM)) {
        Write(u" AM LITERAL ");
        BuildChild(am, kLevelPrimary);
      }
      if (const TCVNExprToken* pm = time->Argument(CVN_TIMEFORMAT_PM)) {
        Write(u" PM LITERAL ");
        BuildChild(pm, kLevelPrimary);
      }
    }
  }
  if (const TCVNExprToken* decimal = token.Argument(format + CVN_FORMAT_DECIMAL)) {
    Write(u" DECIMAL CHAR ");
    BuildChild(decimal, kLevelPrimary);
  }
  if (const TCVNExprToken* boolean = token.Argument(format + CVN_FORMAT_BOOLEAN)) {
    Write(u" BOOLEAN");
    if (const TCVNExprToken* trueText = boolean->Argument(CVN_BOOLEANFORMAT_TRUE)) {
      Write(u" TRUE LITERAL ");
      BuildChild(trueText, kLevelPrimary);
    }
    if (const TCVNExprToken* falseText = boolean->Argument(CVN_BOOLEANFORMAT_FALSE)) {
      Write(u" FALSE LITERAL ");
      BuildChild(falseText, kLevelPrimary);
    }
  }
}

void TCVNSQLTextBuilder::BuildCase(const TCVNExprToken& token) {
  const TCVNExprToken* options = token.Argument(CVN_CASE_OPTIONS);
  const TCVNExprToken* results = token.Argument(CVN_CASE_RESULTS);
  LineBreak();
  const int32_t count = options != nullptr ? options->NumArguments() : 0;
  for (int32_t i = 0; i < count; ++i) {
    const TCVNExprToken* option = options->Argument(i);
    if (option != nullptr && option->TokenOperator() == toDEFAULT) {
      Write(u"ELSE");
    } else {
      Write(u"WHEN ");
      BuildChild(option, kLevelOr);
      Write(u" THEN");
    }
    Write(u" ");
    if (results != nullptr) BuildChild(results->Argument(i), kLevelOr);
    LineBreak();
  }
  Write(u"END");
}

}  // namespace cvn
