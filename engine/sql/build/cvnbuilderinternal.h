#pragma once
// Helpers shared by the units of the SQL text builder; not for use elsewhere.

#include <string_view>

#include "engine/foundation/text/cvnstring.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/sql/core/cvnlexer.h"

namespace cvn::builderinternal {

// Precedence levels of the expression grammar, lowest first. A child is
// written in parentheses when its level is below the level its place in the
// parent requires.
inline constexpr int kLevelNone = 0;  // no requirement
inline constexpr int kLevelOr = 1;
inline constexpr int kLevelAnd = 2;
inline constexpr int kLevelNot = 3;
inline constexpr int kLevelPredicate = 4;  // comparisons and predicates
inline constexpr int kLevelSum = 5;        // + - ||
inline constexpr int kLevelTerm = 6;       // * / MOD
inline constexpr int kLevelNegation = 7;   // unary minus, negative numbers
inline constexpr int kLevelPrimary = 8;

// The level at which the parser reads token back.
int PrecedenceLevel(const TCVNExprToken& token);
// True for the constants written as their text alone (numbers, TRUE, NULL).
bool LiteralIsBare(int32_t dataType, int32_t subType);
// The words of a predicate, a binary operator, a built-in function (its
// name as written back) and the unit of an EXTRACT operator.
std::u16string_view PredicateWords(TCVNTokenOperator op);
std::u16string_view BinaryOperatorText(TCVNTokenOperator op);
std::u16string_view FunctionName(TCVNTokenOperator op);
std::u16string_view ExtractUnit(TCVNTokenOperator op);

// What a ttSELECTCOLUMNREF writes: its own expression (a GROUP BY or ORDER BY
// item as parsed), or, once validation made it refer to a select column, that
// column's expression.
inline const TCVNExprToken* SelectColumnRefExpression(const TCVNExprToken& token) {
  if (const TCVNExprToken* expression = token.Argument(CVN_SELECTCOLUMNREF_EXPR)) return expression;
  const TCVNExprToken* column = token.SourceToken();
  return column != nullptr && column->TokenType() == ttSELECTCOLUMN ? column->Argument(CVN_SELECTCOLUMN_EXPR)
                                                                    : nullptr;
}

// A name in double quotes as the lexer reads it back (QuoteIdentifier).
inline TCVNString QuotedName(std::u16string_view name) { return QuoteIdentifier(name); }

}  // namespace cvn::builderinternal
