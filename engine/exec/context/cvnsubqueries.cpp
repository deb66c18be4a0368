/*
 * Evaluates the scalar, IN and EXISTS forms of a sub-query on whichever runner is passed in.
 * EvaluateSubQuery runs the query and, where a single value is wanted, stores it in the query node
 * itself. The other two write a boolean to the predicate's node; EXISTS only reads the last row
 * count, so the query must have run before.
 */
#include "engine/exec/context/cvnsubqueries.h"

#include <string>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"

namespace cvn {

namespace {

// Where a sub-query of more than one row is in order.
bool TakesSeveralRows(const TCVNExprToken& query) {
  const TCVNExprToken* upper = query.UpperToken();
  if (upper == nullptr || upper->TokenType() == ttQUERY || upper->TokenType() == ttTABLEREF) return true;
  if (upper->TokenType() == ttFUNCREF && upper->TokenOperator() == toEXISTS) return true;
  // The list of IN or NOT IN; the tested value on their left is a scalar.
  return upper->TokenType() == ttEXTBINARY &&
         (upper->TokenOperator() == toIN || upper->TokenOperator() == toNOTIN) &&
         upper->Argument(CVN_PREDICATE_VALUE) != &query;
}

}  // namespace

void EvaluateSubQuery(TCVNSubQueries& subQueries, TCVNExprToken& token) {
  const int32_t rows = subQueries.RunSubQuery(token);
  // In these places the query node gets no value here; the three rows of an IN list, say, are left
  // to the predicate.
  if (TakesSeveralRows(token)) return;
  if (rows > 1) {
    // Line breaks in the query text become spaces to keep the message on one line.
    std::u16string text = token.TokenConstant();
    for (char16_t& c : text)
      if (c == u'\r' || c == u'\n') c = u' ';
    throw ECVNException(1011, FormatStr(u"An error occurred with the %s %s (%s)",
                                        {u"query", text, u"A scalar query can only return a single value"}));
  }
  // Reached with one row or none; without rows the value becomes NULL.
  subQueries.SubQueryFirstValue(token, *token.Value());
}

void EvaluateInSubQuery(TCVNSubQueries& subQueries, TCVNExprToken& left, int32_t partialLength,
                        TCVNExprToken& query, TCVNExprToken& token) {
  token.Value()->SetAsBoolean(
      subQueries.SubQueryHolds(query, *left.Value(), partialLength, left.IgnoreCase()));
}

void EvaluateExistsSubQuery(TCVNSubQueries& subQueries, TCVNExprToken& query, TCVNExprToken& token) {
  token.Value()->SetAsBoolean(subQueries.SubQueryRowCount(query) > 0);
}

}  // namespace cvn
