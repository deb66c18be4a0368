/*
 * Ties a query manager to the view that owns it, handing two steps over to the owner: adding
 * indexes to the result table while it is being defined, and opening cursors over the finished
 * result.
 */
#include "engine/exec/query/cvnviewquery.h"

namespace cvn {

TCVNViewQueryManager::TCVNViewQueryManager(TCVNViewQueryOwner& viewManager,
                                           TCVNLocalExprEvaluator& evaluatorToUse, TCVNExprToken& query,
                                           TCVNTableReferenceHost& host)
    : TCVNQueryManager(evaluatorToUse, query, host), FViewManager(viewManager) {}

std::unique_ptr<TCVNLocalCursor> TCVNViewQueryManager::OpenResultCursor(std::u16string_view /*cursorName*/,
                                                                        bool /*readOnly*/, bool indexed) {
  // Without a result table there is nothing for the owner to open a cursor on.
  if (ResultTableManager() == nullptr) return nullptr;
  return FViewManager.OpenViewCursor(FViewManager.ViewName(), indexed || RangedResult(), ResultIndex());
}

void TCVNViewQueryManager::PrepareResultTable(TCVNBaseTable& resultTable) {
  FViewManager.CreateResultTableIndexes(resultTable);
}

}  // namespace cvn
