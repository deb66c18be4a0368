// Expression parsing: the precedence levels, predicates, primaries and
// literals, parenthesised expressions and row values, column and function
// references, data types, interval qualifiers and the format clause.

#include <cmath>
#include <limits>
#include <string>

#include "engine/foundation/base/cvnkeywords.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/foundation/value/cvntextform.h"
#include "engine/sql/core/cvncompiledexpr.h"
#include "engine/sql/parse/cvnparser.h"

namespace cvn {

namespace {

// The engine's number readers refuse text they cannot read and raise the
// conversion error for text that passes their character test but is no value
// (a digit string beyond 64 bits, "1e" as a float); both are "no number" here.
bool ReadsAsLargeInt(std::u16string_view text, int64_t& value) {
  try {
    return TryStringToLargeInt(text, value);
  } catch (const ECVNConversionError&) {
    return false;
  }
}

bool ReadsAsFloat(std::u16string_view text, double& value) {
  try {
    // The finiteness test turns away infinity and NaN, so a number literal that no double can hold
    // counts as no number instead of entering the tree as an infinite constant.
    return TryStringToFloat(text, value) && std::isfinite(value);
  } catch (const ECVNConversionError&) {
    return false;
  }
}

// "#" and a number 0..65535.
bool ReadsAsCharCode(std::u16string_view text, char16_t& code) {
  try {
    // The character-code pattern is tested first, so the conversion runs just for text of that
    // form, and a failing conversion ends as false like any other mismatch.
    return IsCharCodeString(text) && TryStringToCharCode(text, code);
  } catch (const ECVNConversionError&) {
    return false;
  }
}

// The data type of an integer literal's text: Integer when it fits 32 bits,
// BigInt when it fits 64 bits, Float when it is still a valid number; 0 when
// it is no number at all.
int32_t IntegerLiteralType(std::u16string_view text) {
  int64_t value;
  // 2147483647 is Integer, 2147483648 is BigInt, and 9223372036854775808 no longer fits 64 bits
  // and becomes Float. The text may carry a minus sign, which ParseNegated relies on when it types
  // a literal again.
  if (ReadsAsLargeInt(text, value)) {
    return (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max())
               ? CVN_TYPE_INTEGER
               : CVN_TYPE_BIGINT;
  }
  double d;
  return ReadsAsFloat(text, d) ? CVN_TYPE_FLOAT : 0;
}

// True for one or more ASCII digits and nothing else. A sign, a decimal point or an exponent makes
// it false, which is how ParseNegated tells an integer literal from text such as "1.0" or "1e3".
bool IsAllDigits(std::u16string_view text) {
  if (text.empty()) return false;
  for (char16_t ch : text)
    if (ch < u'0' || ch > u'9') return false;
  return true;
}

bool IsHexDigit(char16_t ch) {
  return (ch >= u'0' && ch <= u'9') || (ch >= u'A' && ch <= u'F') || (ch >= u'a' && ch <= u'f');
}

// The unit words of interval qualifiers with their flags.
struct TIntervalUnit {
  std::u16string_view Word;
  int32_t Flag;
};
// The order, largest unit first, is part of the logic: ParseIntervalQualifier uses the index to
// find the units allowed after TO and to fill in those between. Its table of later units and its
// loop bounds must change together with this array.
constexpr TIntervalUnit kIntervalUnits[] = {
    {u"YEAR", CVN_INTERVAL_YEAR},      {u"MONTH", CVN_INTERVAL_MONTH},   {u"DAY", CVN_INTERVAL_DAY},
    {u"HOUR", CVN_INTERVAL_HOUR},      {u"MINUTE", CVN_INTERVAL_MINUTE}, {u"SECOND", CVN_INTERVAL_SECOND},
    {u"MSECOND", CVN_INTERVAL_MSECOND}};

}  // namespace

bool TCVNSQLParser::IsWildcard(const TCVNExprToken* operand) noexcept { return IsWildcardColumn(operand); }

// Called on a left operand once an operator has been seen after it, because a wildcard may stand
// as a whole expression but not be calculated with or compared.
void TCVNSQLParser::CheckNotWildcard(const TCVNExprToken* operand) {
  if (IsWildcard(operand)) ErrorInvalid(u"columns wildcard (*) not allowed");
}

TCVNExprTokenPtr TCVNSQLParser::ParseRowValueExpr(TCVNParseOptions options) {
  return ParseOrExpr(options + poAllowRowValues);
}

// Unlike ParseRowValueExpr, this admits CONTAINS as well. The entry points differ just in the
// options they add; the grammar they run is the same.
TCVNExprTokenPtr TCVNSQLParser::ParseConditionExpr(TCVNParseOptions options) {
  return ParseOrExpr(options + poAllowRowValues + poAllowContains);
}

TCVNExprTokenPtr TCVNSQLParser::ParseAggregateExpr(TCVNParseOptions options) {
  return ParseOrExpr(options + poAllowRowValues + poAllowAggregates);
}

// ---- Precedence levels ------------------------------------------------------------------
//
// The chain levels (OR, AND, + - ||, * / MOD) parse their first operand and
// then hand each further link to ExtendChain, which keeps the link's locals
// out of the frame that every nested expression passes through.

TCVNExprTokenPtr TCVNSQLParser::ParseOrExpr(TCVNParseOptions options) {
  // The scope measures the height of the first operand. ExtendChain then updates that figure by
  // reference for each link, and the final value is reported to the enclosing scope after the
  // loop.
  THeightScope first(*this);
  TCVNExprTokenPtr left = ParseAndExpr(options);
  int32_t height = first.Close();
  while (IsKeyword(u"OR")) left = ExtendChain(std::move(left), toOR, 1, options, height);
  ReportHeight(height);
  return left;
}

TCVNExprTokenPtr TCVNSQLParser::ParseAndExpr(TCVNParseOptions options) {
  THeightScope first(*this);
  // The operand comes from the next tighter level, so a OR b AND c becomes OR(a, AND(b, c)). The
  // loop wraps the tree so far as the new left side, which makes chains group from the left.
  TCVNExprTokenPtr left = ParseNotExpr(options);
  int32_t height = first.Close();
  while (IsKeyword(u"AND")) left = ExtendChain(std::move(left), toAND, 2, options, height);
  ReportHeight(height);
  return left;
}

TCVNExprTokenPtr TCVNSQLParser::ParseSimpleExpr(TCVNParseOptions options) {
  // This level is also the operand of every comparison and predicate in this parser, so it has to
  // stop before "=", "<", AND and the predicate words, and it does so by leaving them unread.
  THeightScope first(*this);
  TCVNExprTokenPtr left = ParseTerm(options);
  int32_t height = first.Close();
  for (;;) {
    TCVNTokenOperator op;
    if (IsSymbol(u'+') || IsSymbol(u'|'))  // "||" concatenates like "+"
      op = toADD;
    else if (IsSymbol(u'-'))
      op = toSUB;
    else
      break;
    left = ExtendChain(std::move(left), op, 5, options, height);
  }
  ReportHeight(height);
  return left;
}

TCVNExprTokenPtr TCVNSQLParser::ParseTerm(TCVNParseOptions options) {
  // A "*" met here follows a complete operand and therefore means multiplication. The wildcard is
  // recognised at the start of an operand, in ParseLiteral.
  THeightScope first(*this);
  TCVNExprTokenPtr left = ParseNegation(options);
  int32_t height = first.Close();
  for (;;) {
    TCVNTokenOperator op;
    if (IsSymbol(u'*'))
      op = toMUL;
    else if (IsSymbol(u'/'))
      op = toDIV;
    else if (IsKeyword(u"MOD"))
      op = toMOD;
    else
      break;
    left = ExtendChain(std::move(left), op, 6, options, height);
  }
  ReportHeight(height);
  return left;
}

// One more link of a chain at Level (1 OR, 2 AND, 5 additive, 6
// multiplicative): the operator token is current. Later operands never take
// the wildcard; AND and OR are Boolean, arithmetic takes the left operand's type.
TCVNExprTokenPtr TCVNSQLParser::ExtendChain(TCVNExprTokenPtr left, TCVNTokenOperator op, int32_t level,
                                            TCVNParseOptions options, int32_t& height) {
  // Rejects input such as "* + 1". The check has to wait until here, since a lone wildcard is
  // valid and just the operator shows that it is not alone.
  CheckNotWildcard(left.get());
  TCVNExprTokenPtr node = NewToken(ttBINARY, op);
  // The lexer delivers "||" as two symbols. ExpectSymbol checks the second one but leaves it
  // current, so the NextToken below consumes the last operator token in both cases; a single "|"
  // fails here.
  if (IsSymbol(u'|')) {
    NextToken();
    ExpectSymbol(u'|');
  }
  NextToken();
  const TCVNParseOptions operandOptions = options - poAllowAllColumns;
  THeightScope operand(*this);
  TCVNExprTokenPtr right;
  // Each level parses its right operand one level tighter, so the next operator of the same level
  // returns to the caller's loop. For a - b - c the result is (a - b) - c; parsing at the same
  // level would give a - (b - c).
  switch (level) {
    case 1:
      right = ParseAndExpr(operandOptions);
      break;
    case 2:
      right = ParseNotExpr(operandOptions);
      break;
    case 5:
      right = ParseTerm(operandOptions);
      break;
    default:
      right = ParseNegation(operandOptions);
      break;
  }
  height = ChainHeight(height, operand.Close());
  // The type must be read from the left operand before the next line moves it into the node, as
  // the pointer is empty afterwards.
  node->SetDataType(level <= 2 ? CVN_TYPE_BOOLEAN : left->DataType());
  node->SetLeftToken(std::move(left));
  node->SetRightToken(std::move(right));
  return node;
}

TCVNExprTokenPtr TCVNSQLParser::ParseNotExpr(TCVNParseOptions options) {
  // The operand of NOT is a whole predicate, so NOT a = b means NOT (a = b), while in NOT a AND b
  // the NOT covers a alone.
  if (!IsKeyword(u"NOT")) return ParsePredicate(options);
  TCVNExprTokenPtr node = NewToken(ttUNARY, toNOT);
  NextToken();
  node->SetLeftToken(ParsePredicate(options - poAllowAllColumns));
  node->SetDataType(CVN_TYPE_BOOLEAN);
  return node;
}

TCVNExprTokenPtr TCVNSQLParser::ParsePredicate(TCVNParseOptions options) {
  // At most one comparison or predicate is taken, as there is no loop: in a = b = c the second "="
  // is left for the caller.
  TCVNExprTokenPtr left = ParseSimpleExpr(options);
  if (IsSymbol(u'=') || IsSymbol(u'<') || IsSymbol(u'>')) return ParseComparison(std::move(left), options);
  // The predicate words are plain identifiers. A quoted identifier has its own token kind and so
  // cannot be mistaken for BETWEEN or IN.
  if (Token() == tkIdentifier) return ParsePredicateTail(std::move(left), options);
  return left;
}

// "<>", "<=", ">=" and "><" are two symbol tokens, so blanks may stand between.
TCVNExprTokenPtr TCVNSQLParser::ParseComparison(TCVNExprTokenPtr left, TCVNParseOptions options) {
  CheckNotWildcard(left.get());
  TCVNExprTokenPtr node = NewToken(ttBINARY, toEQ);
  TCVNTokenOperator op = toEQ;
  if (IsSymbol(u'<')) {
    NextToken();
    // The second symbol decides the operator: "<" then ">" gives toNE, "<" then "=" gives toLE,
    // and anything else leaves toLT with that token unread as the start of the right operand.
    op = AcceptSymbol(u'>') ? toNE : AcceptSymbol(u'=') ? toLE : toLT;
  } else if (IsSymbol(u'>')) {
    NextToken();
    op = AcceptSymbol(u'<') ? toNE : AcceptSymbol(u'=') ? toGE : toGT;
  } else {
    NextToken();
  }
  node->SetTokenOperator(op);
  node->SetLeftToken(std::move(left));
  node->SetRightToken(ParseSimpleExpr(options - poAllowAllColumns));
  node->SetDataType(CVN_TYPE_BOOLEAN);
  return node;
}

// [NOT] BETWEEN / LIKE / IN, IS [NOT] NULL, CONTAINS [ANY], DOES NOT CONTAIN
// [ANY] after the tested value; any other word ends the predicate level.
TCVNExprTokenPtr TCVNSQLParser::ParsePredicateTail(TCVNExprTokenPtr left, TCVNParseOptions options) {
  const TCVNParseOptions operandOptions = options - poAllowAllColumns;
  // Both early returns below happen before any token is consumed, so a word that belongs to the
  // surrounding statement is still current for the caller.
  bool negated = false;
  if (IsKeyword(u"NOT")) {
    // The NOT NULL of a column definition ends the expression.
    if (options.Contains(poCheckForNotNull) && PeekKeyword(u"NULL")) return left;
    negated = true;
  } else if (!IsKeyword(u"BETWEEN") && !IsKeyword(u"LIKE") && !IsKeyword(u"IN") && !IsKeyword(u"IS") &&
             !IsKeyword(u"CONTAINS") && !IsKeyword(u"DOES")) {
    return left;
  }
  CheckNotWildcard(left.get());
  TCVNExprTokenPtr node = NewToken(ttEXTBINARY, toNONE);
  node->SetDataType(CVN_TYPE_BOOLEAN);
  if (negated) {
    // Once NOT is consumed there is no way back to the caller, so a word other than these three is
    // an error here and not the end of the expression.
    NextToken();
    if (!IsKeyword(u"BETWEEN") && !IsKeyword(u"LIKE") && !IsKeyword(u"IN"))
      ErrorExpectedItem(u"BETWEEN, LIKE, IN");
  }
  TCVNExprToken* predicate = node.get();
  if (AcceptKeyword(u"BETWEEN")) {
    predicate->SetTokenOperator(negated ? toNOTBETWEEN : toBETWEEN);
    predicate->SetNumArguments(CVN_BETWEEN_SLOT_COUNT);
    predicate->SetArgument(CVN_PREDICATE_VALUE, std::move(left));
    // Both bounds are parsed below the Boolean levels, so the AND between them is not taken as a
    // logical one. In x BETWEEN 1 AND 5 AND y the first AND separates the bounds and the second is
    // left to ParseAndExpr.
    predicate->SetArgument(CVN_BETWEEN_LOW, ParseSimpleExpr(operandOptions));
    RequireKeyword(u"AND");
    predicate->SetArgument(CVN_BETWEEN_HIGH, ParseSimpleExpr(operandOptions));
  } else if (AcceptKeyword(u"LIKE")) {
    predicate->SetTokenOperator(negated ? toNOTLIKE : toLIKE);
    predicate->SetNumArguments(CVN_LIKEPREDICATE_SLOT_COUNT);
    predicate->SetArgument(CVN_PREDICATE_VALUE, std::move(left));
    predicate->SetArgument(CVN_LIKE_PATTERN, ParseSimpleExpr(operandOptions));
    // ESCAPE is optional; without it the slot stays as SetNumArguments created it. The escape
    // operand is a single primary, so a following operator is not drawn into it.
    if (AcceptKeyword(u"ESCAPE")) predicate->SetArgument(CVN_LIKE_ESCAPE, ParseFactor(operandOptions));
  } else if (AcceptKeyword(u"IN")) {
    // A list: the tested value, then the items.
    predicate->SetTokenOperator(negated ? toNOTIN : toIN);
    // Argument 0 is the tested value and the items start at 1: x IN (1, 2) has three arguments. An
    // empty list is accepted and leaves the tested value alone. A sub-query, where the options
    // allow one, arrives as a single item through ParseFactor.
    predicate->AddArgument(std::move(left));
    RequireSymbol(u'(');
    if (!IsSymbol(u')')) {
      do {
        predicate->AddArgument(ParseSimpleExpr(operandOptions));
      } while (AcceptSymbol(u','));
    }
    RequireSymbol(u')');
  } else if (AcceptKeyword(u"IS")) {
    // In both forms NULL is just checked and stays current while its constant is built; the
    // NextToken at the end of this branch consumes it.
    if (AcceptKeyword(u"NOT")) {
      if (!IsKeyword(u"NULL")) ErrorExpectedItem(u"NULL");
      predicate->SetTokenOperator(toISNOTNULL);
    } else {
      if (!IsKeyword(u"NULL")) ErrorExpectedItem(u"NULL, NOT");
      predicate->SetTokenOperator(toISNULL);
    }
    predicate->SetNumArguments(CVN_ISNULL_SLOT_COUNT);
    predicate->SetArgument(CVN_PREDICATE_VALUE, std::move(left));
    predicate->SetArgument(CVN_ISNULL_CONSTANT, NewConstant(CVN_TYPE_NONE, u"NULL"));
    NextToken();
  } else {
    // By elimination the word is CONTAINS or DOES, and it is not negated, because the check after
    // NOT admits neither.
    if (IsKeyword(u"CONTAINS")) {
      if (!options.Contains(poAllowContains))
        ErrorInvalid(u"CONTAINS and DOES NOT CONTAIN operators not allowed");
      NextToken();
      predicate->SetTokenOperator(AcceptKeyword(u"ANY") ? toCONTAINSANY : toCONTAINS);
    } else {
      // DOES NOT CONTAIN [ANY] is accepted whatever the options: expressions
      // stored in catalogs may rely on it.
      RequireKeyword(u"DOES");
      RequireKeyword(u"NOT");
      RequireKeyword(u"CONTAIN");
      predicate->SetTokenOperator(AcceptKeyword(u"ANY") ? toNOTCONTAINSANY : toNOTCONTAINS);
    }
    predicate->SetNumArguments(CVN_CONTAINS_SLOT_COUNT);
    predicate->SetArgument(CVN_PREDICATE_VALUE, std::move(left));
    // The words operand is a primary, so a longer expression has to be put in parentheses.
    predicate->SetArgument(CVN_CONTAINS_WORDS, ParseFactor(operandOptions));
  }
  return node;
}

TCVNExprTokenPtr TCVNSQLParser::ParseNegation(TCVNParseOptions options) {
  // A leading plus leaves no node behind. Dropping the wildcard option keeps "+ *" from passing as
  // a column list, and ParseFactor accepts no further sign, so one sign per operand is the limit.
  if (AcceptSymbol(u'+')) return ParseFactor(options - poAllowAllColumns);
  if (IsSymbol(u'-')) return ParseNegated(options);
  return ParseFactor(options);
}

// "-" and a primary: a number folds into its constant; any other operand
// (text, NULL, TRUE, a name) gets a negation node that validation judges.
TCVNExprTokenPtr TCVNSQLParser::ParseNegated(TCVNParseOptions options) {
  TCVNExprTokenPtr node = NewToken(ttUNARY, toNEGATE);
  NextToken();
  TCVNExprTokenPtr operand = ParseFactor(options - poAllowAllColumns);
  // This may refer to the operand's own stored text, so the negated copy and the digit test have
  // to be done before SetTokenConstant replaces that text.
  const TCVNString& text = operand->TokenConstant();
  // The first character is tested because the type is not enough: NAN is a Float constant without
  // digits, and the operand of -(-5) already holds "-5". Both get a negation node, since a second
  // minus in front would give unreadable text.
  if (operand->TokenType() == ttCONST &&
      (operand->DataType() == CVN_TYPE_INTEGER || operand->DataType() == CVN_TYPE_BIGINT ||
       operand->DataType() == CVN_TYPE_FLOAT) &&
      !text.empty() && (IsLexDigit(text[0]) || text[0] == u'.')) {
    TCVNString negated = u"-" + text;
    // An integer literal is typed by its negated value, so that the smallest
    // 32-bit and 64-bit integers keep their integer types.
    if (IsAllDigits(text)) {
      // 2147483648 alone is BigInt, but "-2147483648" fits 32 bits and becomes Integer; likewise
      // 9223372036854775808 goes from Float to BigInt. The digits test above keeps literals such
      // as 1.0 as Float.
      const int32_t type = IntegerLiteralType(negated);
      if (type != 0 && type != operand->DataType()) operand->SetDataType(type);
    }
    operand->SetTokenConstant(std::move(negated));
    return operand;
  }
  node->SetDataType(operand->DataType());
  node->SetLeftToken(std::move(operand));
  return node;
}

// ---- Primaries ----------------------------------------------------------------------------

TCVNExprTokenPtr TCVNSQLParser::NewConstant(int32_t dataType, std::u16string text) {
  // The length is not set here. Callers that make text, byte or date constants set it themselves,
  // measuring the text before they move it in.
  TCVNExprTokenPtr token = NewToken(ttCONST, toNONE);
  token->SetDataType(dataType);
  token->SetTokenConstant(std::move(text));
  return token;
}

TCVNExprTokenPtr TCVNSQLParser::ParseNumber() {
  std::u16string text = GetTokenText();
  int32_t type = 0;
  // An integer token need not give an integer type: 5000000000 becomes BigInt, and a longer digit
  // string can become Float. A real token is Float or an error.
  if (Token() == tkInteger) {
    type = IntegerLiteralType(text);
  } else {
    double value;
    if (ReadsAsFloat(text, value)) type = CVN_TYPE_FLOAT;
  }
  if (type == 0) ErrorExpectedItem(u"numeric constant");
  TCVNExprTokenPtr token = NewConstant(type, std::move(text));
  NextToken();
  return token;
}

TCVNExprTokenPtr TCVNSQLParser::ParseFactor(TCVNParseOptions options) {
  // Parentheses, call arguments and element indexes get back to ParseOrExpr or ParseSimpleExpr
  // through this method, so one guard here counts each level of nesting once.
  TDepthGuard depth(*this);
  THeightScope scope(*this);
  TCVNExprTokenPtr result;
  // A symbol token is its own character code, so token kinds and symbols share one switch.
  switch (Token()) {
    case tkIdentifier:
      result = ParseIdentifierPrimary(options);
      break;
    case tkQuotedIdentifier:
      // A quoted name goes straight to a column reference. Quoting is therefore how a column
      // called TRUE, DATE or SELECT can be written, and a quoted name is not looked up as a
      // function.
      result = ParseColumnRef(options);
      break;
    case u'(':
      result = ParseParenthesized(options);
      break;
    default:
      result = ParseLiteral(options);
      break;
  }
  // Each primary counts one level more than what was measured inside it, so nested parentheses add
  // to the height even though they add no node.
  ReportHeight(scope.Close() + 1);
  return result;
}

// A word: TRUE, FALSE, NULL, NAN, a date, time, timestamp or interval
// constant, a sub-query, a built-in function, or a name.
TCVNExprTokenPtr TCVNSQLParser::ParseIdentifierPrimary(TCVNParseOptions options) {
  // The order matters: constant words are tried before sub-queries, built-in functions and names,
  // so an unquoted TRUE or DATE is not treated as a column.
  if (TCVNExprTokenPtr constant = ParseWordConstant()) return constant;
  if (IsKeyword(u"SELECT") || IsKeyword(u"TABLE")) return ParseSubQuery(options);
  const TCVNTokenOperator op = FindFunctionName();
  if (op != toNONE) {
    // A function name without a handler falls through to ParseFunctionRef and is read like any
    // other name.
    const TCVNFunctionHandler handler = FunctionHandler(op);
    if (handler != nullptr) return (this->*handler)(op, options);
  }
  return ParseFunctionRef(options);
}

// The constants written as words; nullptr (nothing read) for any other word.
TCVNExprTokenPtr TCVNSQLParser::ParseWordConstant() {
  int32_t type;
  if (IsKeyword(u"TRUE") || IsKeyword(u"FALSE"))
    type = CVN_TYPE_BOOLEAN;
  else if (IsKeyword(u"NULL"))
    type = CVN_TYPE_NONE;
  else if (IsKeyword(u"NAN"))
    type = CVN_TYPE_FLOAT;
  else
    type = -1;
  // The marker for "no match" is -1 and not CVN_TYPE_NONE, because the latter is the genuine type
  // of the NULL constant.
  if (type >= 0) {
    TCVNExprTokenPtr token = NewConstant(type, CopyTextFrom());
    NextToken();
    return token;
  }
  struct DateWord {
    std::u16string_view Word;
    int32_t DataType;
    std::u16string_view Description;
  };
  static constexpr DateWord dateWords[] = {{u"DATE", CVN_TYPE_DATE, u"date constant"},
                                           {u"TIME", CVN_TYPE_TIME, u"time constant"},
                                           {u"TIMESTAMP", CVN_TYPE_TIMESTAMP, u"timestamp constant"}};
  for (const DateWord& w : dateWords) {
    if (!IsKeyword(w.Word)) continue;
    // The constant is created while the type word is current and receives its text from the string
    // that must follow. The text is stored as it stands; whether it is a valid date or time is not
    // decided here.
    TCVNExprTokenPtr token = NewConstant(w.DataType, std::u16string());
    NextToken();
    if (!IsStringLiteral()) ErrorExpectedItem(w.Description);
    std::u16string text = GetTokenText();
    token->SetLength(static_cast<int32_t>(text.size()));
    token->SetTokenConstant(std::move(text));
    NextToken();
    return token;
  }
  if (IsKeyword(u"INTERVAL")) {
    TCVNExprTokenPtr token = NewToken(ttCONST, toNONE);
    NextToken();
    if (!IsStringLiteral()) ErrorExpectedItem(u"interval constant");
    token->SetTokenConstant(GetTokenText());
    NextToken();
    int32_t dataType = 0, subType = 0;
    // The qualifier is mandatory, because the string alone does not say what it counts: INTERVAL
    // '5' DAY takes both its type and its subtype from the word DAY.
    ParseIntervalQualifier(dataType, subType, false);
    token->SetDataType(dataType);
    token->SetSubType(subType);
    return token;
  }
  return nullptr;
}

// Text, character codes, numbers, hexadecimal literals, the wildcard and "?".
TCVNExprTokenPtr TCVNSQLParser::ParseLiteral(TCVNParseOptions options) {
  switch (Token()) {
    case tkStringLiteral: {
      std::u16string text = GetTokenText();
      const auto length = static_cast<int32_t>(text.size());
      TCVNExprTokenPtr token = NewConstant(CVN_TYPE_CHAR, std::move(text));
      token->SetLength(length);
      NextToken();
      return token;
    }
    case tkCharCode: {
      char16_t code = 0;
      // The raw token text is needed because the check expects the leading "#". #65 becomes the
      // one-character text "A".
      if (!ReadsAsCharCode(RawTokenText(), code)) ErrorExpectedItem(u"character constant");
      TCVNExprTokenPtr token = NewConstant(CVN_TYPE_CHAR, std::u16string(1, code));
      token->SetLength(1);
      NextToken();
      return token;
    }
    case tkInteger:
    case tkReal:
      return ParseNumber();
    case tkHexLiteral: {
      // Checked here so that a bad literal fails where it is written.
      std::u16string text = GetTokenText();
      // Two digits make one byte, so A1F0 has length 2 and an odd number of digits is rejected. An
      // empty literal passes with length 0.
      bool valid = text.size() % 2 == 0;
      for (char16_t ch : text) valid = valid && IsHexDigit(ch);
      if (!valid) ErrorExpectedItem(u"hexadecimal constant");
      const auto length = static_cast<int32_t>(text.size() / 2);
      TCVNExprTokenPtr token = NewConstant(CVN_TYPE_BYTE, std::move(text));
      token->SetLength(length);
      NextToken();
      return token;
    }
    case u'*': {
      if (!options.Contains(poAllowAllColumns)) ErrorInvalid(u"columns wildcard (*) not allowed");
      TCVNExprTokenPtr token = NewFixedToken(ttCOLUMNREF, toNONE, CVN_COLUMNREF_SLOT_COUNT);
      // This token keeps its default token ID, which sets it apart from a column really named "*";
      // ParseColumnRef marks that one with CVN_COLUMNREF_NAMEDSTAR.
      token->SetName(u"*");
      NextToken();
      return token;
    }
    case u'?': {
      if (!options.Contains(poAllowParameters)) ErrorInvalid(u"dynamic parameter references not allowed");
      TCVNExprTokenPtr token = NewToken(ttDYNPARAMREF, toNONE);
      NextToken();
      return token;
    }
    default:
      // This call must not return, since the branch has no token to give back; it raises the error
      // for anything that cannot start an expression.
      ErrorExpectedItem(u"expression");
  }
}

TCVNExprTokenPtr TCVNSQLParser::ParseSubQuery(TCVNParseOptions options) {
  if (!options.Contains(poAllowQueries)) ErrorInvalid(u"query expression not allowed");
  TCVNParseOptions queryOptions = options - poAllowInto;
  // Parameters can be allowed inside a sub-query while the expression around it refuses them: this
  // option turns into poAllowParameters for the query alone.
  if (options.Contains(poAllowQueryParameters)) queryOptions += poAllowParameters;
  // Push and pop enclose the query so that its source text can be kept as the token's constant.
  // Sub-queries nest, so the two calls have to stay paired.
  PushLiteralPos();
  TCVNExprTokenPtr query = ParseSelectQuery(queryOptions);
  query->SetTokenConstant(PopLiteralText());
  return query;
}

TCVNExprTokenPtr TCVNSQLParser::ParseParenthesized(TCVNParseOptions options) {
  NextToken();
  TCVNParseOptions inner = options - poAllowAllColumns - poForceRowValues;
  // Rows may nest just when the list itself begins with "(": ((1, 2), (3, 4)) is a row of two
  // rows, whereas (1, (2, 3)) fails at the inner comma because the option is gone.
  if (!IsSymbol(u'(')) inner -= poAllowRowValues;
  TCVNExprTokenPtr result = ParseOrExpr(inner);
  result->SetParentheses(true);
  // With poForceRowValues even a single value in parentheses becomes a row with one item;
  // otherwise it takes a comma to make one.
  if (IsSymbol(u',') || options.Contains(poForceRowValues)) {
    if (!options.Contains(poAllowRowValues)) ErrorInvalid(u"row values not allowed");
    TCVNExprTokenPtr row = std::make_unique<TCVNExprToken>(ttROWVALUE, toNONE);
    // The row takes its position from the first item, so this has to come before that item is
    // moved into it.
    row->AssignPos(*result);
    // The parentheses turned out to belong to the row, so the mark set on the first item is
    // withdrawn.
    result->SetParentheses(false);
    row->AddArgument(std::move(result));
    while (AcceptSymbol(u',')) row->AddArgument(ParseOrExpr(inner));
    result = std::move(row);
  }
  RequireSymbol(u')');
  // A unit after a parenthesised subtraction asks for the difference as an interval: (a - b) DAY
  // TO SECOND. The qualifier is optional, so without a unit word nothing is read and the node
  // remains an ordinary subtraction.
  if (result->TokenType() == ttBINARY && result->TokenOperator() == toSUB) {
    int32_t dataType = 0, subType = 0;
    if (ParseIntervalQualifier(dataType, subType, true)) {
      result->SetTokenOperator(toSUBINTERVAL);
      result->SetDataType(dataType);
      result->SetSubType(subType);
    }
  }
  return result;
}

bool TCVNSQLParser::ParseIntervalQualifier(int32_t& dataType, int32_t& subType, bool optional) {
  int first = -1;
  for (int i = 0; i < 7; ++i)
    if (IsKeyword(kIntervalUnits[i].Word)) first = i;
  if (first < 0) {
    // Nothing has been consumed and neither output has been touched, so the caller can carry on as
    // if it had not asked.
    if (optional) return false;
    ErrorExpectedItem(u"YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND");
  }
  NextToken();
  int32_t flags = kIntervalUnits[first].Flag;
  // The units that may follow TO, and the message when none does.
  static constexpr std::u16string_view laterUnits[7] = {
      u"MONTH",   u"", u"HOUR, MINUTE, SECOND, MSECOND", u"MINUTE, SECOND, MSECOND", u"SECOND, MSECOND",
      u"MSECOND", u""};
  // MONTH and MSECOND have no later unit, so a TO after them is not consumed here.
  if (!laterUnits[first].empty() && AcceptKeyword(u"TO")) {
    int last = -1;
    // YEAR can be followed by MONTH alone, which keeps the year-month units apart from the
    // day-time units. Any other start may run from the next unit to MSECOND.
    const int from = first == 0 ? 1 : first + 1;
    const int to = first == 0 ? 1 : 6;
    for (int i = from; i <= to; ++i)
      if (IsKeyword(kIntervalUnits[i].Word)) last = i;
    if (last < 0) ErrorExpectedItem(laterUnits[first]);
    NextToken();
    // The units in between are included too: DAY TO MINUTE runs from index 2 to 4 and sets the
    // flags for DAY, HOUR and MINUTE.
    for (int i = first; i <= last; ++i) flags |= kIntervalUnits[i].Flag;
  }
  // Testing for YEAR or MONTH settles the type, because the ranges above cannot mix them with
  // day-time units.
  dataType = (flags & (CVN_INTERVAL_YEAR | CVN_INTERVAL_MONTH)) != 0 ? CVN_TYPE_YEARMONTH_INTERVAL
                                                                     : CVN_TYPE_DAYTIME_INTERVAL;
  subType = flags;
  return true;
}

// ---- References ------------------------------------------------------------------------------

TCVNExprTokenPtr TCVNSQLParser::ParseColumnRef(TCVNParseOptions options) {
  if (!IsIdentifier()) ErrorExpectedItem(u"column name");
  TCVNExprTokenPtr token = NewFixedToken(ttCOLUMNREF, toNONE, CVN_COLUMNREF_SLOT_COUNT);
  // The first identifier is taken as the column name until a "." shows that it was the qualifier;
  // T.C ends with source name T and name C.
  token->SetName(GetTokenText());
  NextToken();
  if (IsSymbol(u'.')) {
    if (options.Contains(poAllowTableQualifier)) {
      // The qualifier must be copied before the name is overwritten below. When the option is
      // missing but ExprAllowsTableQualifier agrees, the qualifier is read and dropped, and the
      // source name is not set.
      token->SetSourceName(token->Name());
    } else if (!ExprAllowsTableQualifier()) {
      ErrorInvalid(u"table qualifier not allowed");
    }
    NextToken();
    if (IsSymbol(u'*')) {
      if (!options.Contains(poAllowAllColumns)) ErrorInvalid(u"columns wildcard (*) not allowed");
      token->SetName(u"*");
      NextToken();
      // A wildcard has no element index, collation or direction.
      return token;
    }
    if (!IsIdentifier()) ErrorExpectedItem(u"column name");
    token->SetName(GetTokenText());
    NextToken();
  }
  // A column named "*" (written "*") is no wildcard.
  if (token->Name() == u"*") token->SetTokenID(CVN_COLUMNREF_NAMEDSTAR);
  if (IsSymbol(u'[')) {
    TCVNExprTokenPtr element = NewFixedToken(ttCLAUSE, toNONE, CVN_ONE_SLOT_COUNT);
    NextToken();
    // The index is a simple expression, so a comparison or a Boolean operator needs its own
    // parentheses.
    element->SetArgument(CVN_ELEMENT_INDEX, ParseSimpleExpr(options - poAllowAllColumns));
    RequireSymbol(u']');
    token->SetArgument(CVN_COLUMNREF_ELEMENT, std::move(element));
  }
  ParseIndexColumn(*token, options);
  return token;
}

void TCVNSQLParser::ParseIndexColumn(TCVNExprToken& target, TCVNParseOptions options) {
  // Under poNoCollationRef the COLLATE clause is left unread for the caller, and the same goes for
  // the direction words when poAllowDirection is missing.
  if (!options.Contains(poNoCollationRef) && IsKeyword(u"COLLATE")) {
    TCVNExprTokenPtr clause = NewFixedToken(ttCLAUSE, toCOLLATE, CVN_ONE_SLOT_COUNT);
    NextToken();
    clause->SetArgument(CVN_COLLATE_NAME, ParseCollationName());
    target.SetArgument(CVN_COLUMNREF_COLLATE, std::move(clause));
  }
  if (!options.Contains(poAllowDirection)) return;
  // If no direction is written, the slot is left alone, so the tree distinguishes an explicit ASC
  // from none.
  if (IsKeyword(u"ASC") || IsKeyword(u"ASCENDING")) {
    target.SetArgument(CVN_COLUMNREF_DIRECTION, NewToken(ttCLAUSE, toASC));
    NextToken();
  } else if (IsKeyword(u"DESC") || IsKeyword(u"DESCENDING")) {
    target.SetArgument(CVN_COLUMNREF_DIRECTION, NewToken(ttCLAUSE, toDESC));
    NextToken();
  }
}

TCVNExprTokenPtr TCVNSQLParser::ParseCollationName() {
  return ParseNamedToken(ttCOLLATIONREF, u"collation name");
}

TCVNExprTokenPtr TCVNSQLParser::ParseFunctionRef(TCVNParseOptions options) {
  // Just an unquoted name directly followed by "(" is a call; the peek decides this without
  // consuming the name, so ParseColumnRef can still read it.
  if (Token() != tkIdentifier || !PeekSymbol(u'(')) return ParseColumnRef(options);
  if (options.Contains(poNoUDFs)) ErrorInvalid(u"user-defined function references not allowed");
  TCVNExprTokenPtr token = NewToken(ttFUNCREF, toUDF);
  token->SetName(GetTokenText());
  NextToken();
  RequireSymbol(u'(');
  if (!IsSymbol(u')')) {
    do {
      // Arguments are full expressions and inherit the caller's options apart from the wildcard.
      // An empty list is accepted.
      token->AddArgument(ParseOrExpr(options - poAllowAllColumns));
    } while (AcceptSymbol(u','));
  }
  RequireSymbol(u')');
  return token;
}

TCVNExprTokenPtr TCVNSQLParser::ParseProcedureRef(TCVNParseOptions options) {
  if (!IsIdentifier()) ErrorExpectedItem(u"procedure name");
  TCVNExprTokenPtr token = NewToken(ttPROCREF, toNONE);
  token->SetName(GetTokenText());
  NextToken();
  // The argument list is optional: P and P() both give a token without arguments.
  if (AcceptSymbol(u'(')) {
    if (!IsSymbol(u')')) {
      do {
        token->AddArgument(ParseOrExpr(options - poAllowAllColumns));
      } while (AcceptSymbol(u','));
    }
    RequireSymbol(u')');
  }
  return token;
}

// ---- Data types ------------------------------------------------------------------------------

// A length, precision or scale: a primary; a constant must be a number within
// 0..2^31-1, so that no later stage meets a negative or overflowing size.
TCVNExprTokenPtr TCVNSQLParser::ParseLength(TCVNParseOptions options, std::u16string_view what) {
  TCVNExprTokenPtr value = ParseFactor(options - poAllowAllColumns);
  // A negative number can arrive through parentheses, since ParseFactor folds (-1) into a
  // constant. 2147483647 passes and 2147483648 is refused. A parameter or a name has no value yet
  // and goes through unchecked.
  if (value->TokenType() == ttCONST &&
      (value->DataType() == CVN_TYPE_INTEGER || value->DataType() == CVN_TYPE_BIGINT ||
       value->DataType() == CVN_TYPE_FLOAT)) {
    double number;
    if (!ReadsAsFloat(value->TokenConstant(), number) || !(number >= 0.0) ||
        number > static_cast<double>(std::numeric_limits<int32_t>::max()))
      ErrorInvalidAt(*value, value->TokenConstant(), FormatStr(u"%s out of range", {what}));
  }
  return value;
}

bool TCVNSQLParser::ParseDataType(TCVNExprToken& typeToken, TCVNParseOptions options, bool lengthRequired,
                                  bool optional) {
  // The slot kind chosen with the type word decides what may follow it: precision and scale, a
  // length, a length with collation, a collation alone, or nothing.
  enum Slots { kNone, kDecimal, kFloat, kLengthCollation, kEmptyCollation, kLength };
  int32_t dataType = 0, subType = CVN_SUBTYPE_NONE;
  Slots slots = kNone;
  // Taken before any token is consumed, so a type of several words is recorded under its first
  // one.
  const std::u16string word = CopyTextFrom();
  if (Token() != tkIdentifier) {
    if (optional) return false;
    ErrorExpectedItem(u"data type");
  }
  if (IsKeyword(u"BOOLEAN") || IsKeyword(u"BOOL")) {
    dataType = CVN_TYPE_BOOLEAN;
  } else if (IsKeyword(u"SMALLINT")) {
    dataType = CVN_TYPE_SMALLINT;
  } else if (IsKeyword(u"INTEGER") || IsKeyword(u"INT")) {
    dataType = CVN_TYPE_INTEGER;
  } else if (IsKeyword(u"BIGINT")) {
    dataType = CVN_TYPE_BIGINT;
  } else if (IsKeyword(u"DECIMAL") || IsKeyword(u"NUMERIC")) {
    dataType = CVN_TYPE_DECIMAL;
    slots = kDecimal;
  } else if (IsKeyword(u"FLOAT")) {
    dataType = CVN_TYPE_FLOAT;
    slots = kFloat;
  } else if (IsKeyword(u"DOUBLE")) {
    // Branches for types of several words stop on the last word, which ExpectKeyword checks
    // without consuming. The shared NextToken after the chain then steps past it for all of them.
    NextToken();
    ExpectKeyword(u"PRECISION");
    dataType = CVN_TYPE_FLOAT;
  } else if (IsKeyword(u"CHARACTER") || IsKeyword(u"CHAR")) {
    // LARGE OBJECT is accepted after CHARACTER but not after CHAR; VARYING is accepted after
    // either and leaves the subtype unset, which means no default length later.
    const bool character = IsKeyword(u"CHARACTER");
    dataType = CVN_TYPE_CHAR;
    if (PeekKeyword(u"VARYING")) {
      NextToken();
      slots = kLengthCollation;
    } else if (character && PeekKeyword(u"LARGE")) {
      NextToken();
      NextToken();
      ExpectKeyword(u"OBJECT");
      dataType = CVN_TYPE_BLOB;
      subType = CVN_SUBTYPE_CLOB;
      slots = kEmptyCollation;
    } else {
      subType = CVN_SUBTYPE_FIXED;
      slots = kLengthCollation;
    }
  } else if (IsKeyword(u"VARCHAR")) {
    dataType = CVN_TYPE_CHAR;
    slots = kLengthCollation;
  } else if (IsKeyword(u"CLOB")) {
    dataType = CVN_TYPE_BLOB;
    subType = CVN_SUBTYPE_CLOB;
    slots = kEmptyCollation;
  } else if (IsKeyword(u"GUID")) {
    dataType = CVN_TYPE_CHAR;
    subType = CVN_SUBTYPE_GUID;
    slots = kEmptyCollation;
  } else if (IsKeyword(u"BYTE")) {
    dataType = CVN_TYPE_BYTE;
    if (PeekKeyword(u"VARYING")) {
      NextToken();
    } else {
      subType = CVN_SUBTYPE_FIXED;
    }
    slots = kLength;
  } else if (IsKeyword(u"VARBYTE")) {
    dataType = CVN_TYPE_BYTE;
    slots = kLength;
  } else if (IsKeyword(u"BINARY")) {
    // RequireKeyword consumes LARGE, while ExpectKeyword leaves OBJECT current for the shared
    // NextToken.
    NextToken();
    RequireKeyword(u"LARGE");
    ExpectKeyword(u"OBJECT");
    dataType = CVN_TYPE_BLOB;
  } else if (IsKeyword(u"BLOB")) {
    dataType = CVN_TYPE_BLOB;
  } else if (IsKeyword(u"DATE")) {
    dataType = CVN_TYPE_DATE;
  } else if (IsKeyword(u"TIME")) {
    dataType = CVN_TYPE_TIME;
  } else if (IsKeyword(u"TIMESTAMP")) {
    dataType = CVN_TYPE_TIMESTAMP;
  } else if (IsKeyword(u"INTERVAL")) {
    // This branch fills in the token and returns by itself, because ParseIntervalQualifier has
    // already read past its last word; the shared NextToken would swallow whatever follows the
    // type.
    NextToken();
    ParseIntervalQualifier(dataType, subType, false);
    typeToken.SetNumArguments(CVN_DATATYPE_SLOT_COUNT);
    typeToken.SetTokenConstant(word);
    typeToken.SetDataType(dataType);
    typeToken.SetSubType(subType);
    return true;
  } else {
    if (optional) return false;
    ErrorExpectedItem(u"data type");
  }
  NextToken();
  // The slots have to exist before the switch below stores a length, scale or collation in them.
  typeToken.SetNumArguments(CVN_DATATYPE_SLOT_COUNT);
  typeToken.SetTokenConstant(word);
  typeToken.SetDataType(dataType);
  typeToken.SetSubType(subType);

  switch (slots) {
    case kNone:
      break;
    case kDecimal:
    case kFloat:
      // Precision is optional, and scale can be given just together with it.
      if (AcceptSymbol(u'(')) {
        typeToken.SetParentheses(true);
        typeToken.SetArgument(CVN_DATATYPE_LENGTH, ParseLength(options, u"precision"));
        if (AcceptSymbol(u',')) typeToken.SetArgument(CVN_DATATYPE_SCALE, ParseLength(options, u"scale"));
        RequireSymbol(u')');
      }
      break;
    case kLengthCollation:
    case kLength:
      if (IsSymbol(u'(')) {
        NextToken();
        typeToken.SetParentheses(true);
        typeToken.SetArgument(CVN_DATATYPE_LENGTH, ParseLength(options, u"length"));
        RequireSymbol(u')');
      } else if (subType == CVN_SUBTYPE_FIXED) {
        // A fixed type without a length has length 1, so CHAR means CHAR(1). The parentheses mark
        // stays unset, so the written form can still be told apart.
        typeToken.SetArgument(CVN_DATATYPE_LENGTH, NewConstant(CVN_TYPE_INTEGER, u"1"));
      } else if (lengthRequired) {
        // The symbol is already known not to be "(", so this call serves to raise the error.
        // Without lengthRequired, VARCHAR simply has no length argument.
        ExpectSymbol(u'(');
      }
      // The byte types share the length handling but take no collation, so a COLLATE after them is
      // left unread.
      if (slots == kLengthCollation && AcceptKeyword(u"COLLATE"))
        typeToken.SetArgument(CVN_DATATYPE_COLLATION, ParseCollationName());
      break;
    case kEmptyCollation:
      if (AcceptKeyword(u"COLLATE")) typeToken.SetArgument(CVN_DATATYPE_COLLATION, ParseCollationName());
      break;
  }
  return true;
}

void TCVNSQLParser::ParseFormatClause(TCVNExprToken& target, int32_t first) {
  // Empty options: a format value cannot be a sub-query, a parameter or a wildcard. The four parts
  // are each optional but must come in the order DATE, TIME, DECIMAL, BOOLEAN, and each goes to
  // its own offset from "first" in the target.
  const TCVNParseOptions none;
  // DATE FORMAT f
  if (AcceptKeyword(u"DATE")) {
    RequireKeyword(u"FORMAT");
    target.SetArgument(first + CVN_FORMAT_DATE, ParseFactor(none));
  }
  // TIME FORMAT f [AM LITERAL a PM LITERAL p]: the format node holds a and p
  // (or two empty slots) in its first two slots, which only a constant has
  // free: another node would mix them with its own (a function call would
  // take them for arguments). A format that is not a constant could not be
  // used anyway.
  if (AcceptKeyword(u"TIME")) {
    RequireKeyword(u"FORMAT");
    // The position is saved so that a format that is no constant is reported where it begins and
    // not behind it.
    const TCVNLexerState start = State();
    TCVNExprTokenPtr format = ParseFactor(none);
    if (format->TokenType() != ttCONST) {
      RestoreState(start);
      ErrorExpectedItem(u"constant value");
    }
    if (AcceptKeyword(u"AM")) {
      RequireKeyword(u"LITERAL");
      format->AddArgument(ParseFactor(none));
      RequireKeyword(u"PM");
      RequireKeyword(u"LITERAL");
      format->AddArgument(ParseFactor(none));
    } else {
      // The empty entries keep the number of arguments at two whether or not the AM and PM texts
      // are given, so they can be found by position.
      format->AddArgument(nullptr);
      format->AddArgument(nullptr);
    }
    target.SetArgument(first + CVN_FORMAT_TIME, std::move(format));
  }
  // DECIMAL CHAR c
  if (AcceptKeyword(u"DECIMAL")) {
    RequireKeyword(u"CHAR");
    target.SetArgument(first + CVN_FORMAT_DECIMAL, ParseFactor(none));
  }
  // BOOLEAN TRUE LITERAL t FALSE LITERAL f
  if (IsKeyword(u"BOOLEAN")) {
    // BOOLEAN is tested but not consumed, so that the clause token is created while the word is
    // current. Once it is read, both literals are mandatory, TRUE before FALSE.
    TCVNExprTokenPtr clause = NewFixedToken(ttCLAUSE, toNONE, CVN_BOOLEANFORMAT_SLOT_COUNT);
    NextToken();
    RequireKeyword(u"TRUE");
    RequireKeyword(u"LITERAL");
    clause->SetArgument(CVN_BOOLEANFORMAT_TRUE, ParseFactor(none));
    RequireKeyword(u"FALSE");
    RequireKeyword(u"LITERAL");
    clause->SetArgument(CVN_BOOLEANFORMAT_FALSE, ParseFactor(none));
    target.SetArgument(first + CVN_FORMAT_BOOLEAN, std::move(clause));
  }
}

}  // namespace cvn
