#pragma once
// TCVNSubQueryRunner: runs the sub-queries of a data change statement's
// expressions (its WHERE, its SET values) for the session's evaluator, each
// in a query manager of its own with its rows in a result table, kept until
// the runner goes. Used by the thread of the statement's session.

#include <cstdint>
#include <map>
#include <memory>

#include "engine/exec/context/cvnsubqueries.h"
#include "engine/sql/core/cvnexprtoken.h"

namespace cvn {

class TCVNLocalExprEvaluator;
class TCVNQueryManager;
class TCVNQueryResultTableManager;
class TCVNTableReferenceHost;

// Whether some row of the result table has its first column equal to value
// (NULL rows passed over); the first column of its first row into value
// (NULL without rows). characterSet is the evaluator's.
bool ResultRowsHold(TCVNQueryResultTableManager& table, int32_t characterSet, const TCVNValue& value,
                    int32_t partialLength, bool caseInsensitive);
void ResultFirstValue(TCVNQueryResultTableManager& table, int32_t characterSet, TCVNValue& value);

class TCVNSubQueryRunner final : public TCVNSubQueries {
 public:
  // evaluator and host outlive the runner.
  TCVNSubQueryRunner(TCVNLocalExprEvaluator& evaluator, TCVNTableReferenceHost& host);
  ~TCVNSubQueryRunner() override;

  int32_t RunSubQuery(TCVNExprToken& query) override;
  int32_t SubQueryRowCount(TCVNExprToken& query) override;
  bool SubQueryHolds(TCVNExprToken& query, const TCVNValue& value, int32_t partialLength,
                     bool caseInsensitive) override;
  void SubQueryFirstValue(TCVNExprToken& query, TCVNValue& value) override;

 private:
  TCVNQueryResultTableManager* ResultOf(const TCVNExprToken& query) const;

  TCVNLocalExprEvaluator& FEvaluator;
  TCVNTableReferenceHost& FHost;
  std::map<const TCVNExprToken*, std::unique_ptr<TCVNQueryManager>> FManagers;
};

}  // namespace cvn
