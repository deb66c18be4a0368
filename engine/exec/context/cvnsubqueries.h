#pragma once
// TCVNSubQueries: who runs the sub-queries of an expression tree for its
// evaluator (a query's own evaluator, or the session's while a data change
// statement runs), and the evaluation of the three sub-query forms on it.

#include <cstdint>

#include "engine/foundation/value/cvnvalue.h"
#include "engine/sql/core/cvnexprtoken.h"

namespace cvn {

class TCVNSubQueries {
 public:
  virtual ~TCVNSubQueries() = default;
  // Runs the sub-query (or reuses its result) and answers its row count.
  virtual int32_t RunSubQuery(TCVNExprToken& query) = 0;
  // The row count of the sub-query's last run.
  virtual int32_t SubQueryRowCount(TCVNExprToken& query) = 0;
  // Whether some result row's first column equals value (NULL rows are passed over).
  virtual bool SubQueryHolds(TCVNExprToken& query, const TCVNValue& value, int32_t partialLength,
                             bool caseInsensitive) = 0;
  // Result column 1 of the first result row into value (NULL without rows).
  virtual void SubQueryFirstValue(TCVNExprToken& query, TCVNValue& value) = 0;
};

// A scalar sub-query: the first column of its one row. More than one row
// raises 1011, except under EXISTS, as the list of IN or NOT IN or as a
// derived table.
void EvaluateSubQuery(TCVNSubQueries& subQueries, TCVNExprToken& token);
// left IN (query): whether the query's rows hold the left value.
void EvaluateInSubQuery(TCVNSubQueries& subQueries, TCVNExprToken& left, int32_t partialLength,
                        TCVNExprToken& query, TCVNExprToken& token);
// EXISTS (query), the query having run just now.
void EvaluateExistsSubQuery(TCVNSubQueries& subQueries, TCVNExprToken& query, TCVNExprToken& token);

}  // namespace cvn
