// TCVNQueryManager: the sub-queries of the query's expressions. Each runs in
// a query manager of its own, made when it first runs and kept for the next
// runs, and the evaluator asks its result table for rows and values.

#include <cstdint>
#include <memory>

#include "engine/exec/query/cvnquerymanager.h"
#include "engine/exec/query/cvnsubqueryrunner.h"

namespace cvn {

std::unique_ptr<TCVNQueryManager> TCVNQueryManager::CreateSubQueryManager(TCVNExprToken& subQuery) {
  return std::make_unique<TCVNQueryManager>(Evaluator(), subQuery, FHost);
}

TCVNQueryManager* TCVNQueryManager::SubQueryManager(const TCVNExprToken& subQuery) const {
  if (!FOtherQueries) return nullptr;
  const auto found = FOtherQueries->SubQueryManagers.find(&subQuery);
  return found != FOtherQueries->SubQueryManagers.end() ? found->second.get() : nullptr;
}

TCVNQueryManager& TCVNQueryManager::MakeSubQueryManager(TCVNExprToken& query) {
  std::unique_ptr<TCVNQueryManager>& manager = OtherQueries().SubQueryManagers[&query];
  if (!manager) {
    manager = CreateSubQueryManager(query);
    // Its rows are looked up in its result table: never a live cursor.
    manager->SetWantLiveResult(false);
  }
  return *manager;
}

int32_t TCVNQueryManager::RunSubQuery(TCVNExprToken& query) {
  TCVNQueryManager& manager = MakeSubQueryManager(query);
  manager.ExecuteQuery(false, true);
  return manager.ResultTableManager()->RowCount();
}

int32_t TCVNQueryManager::SubQueryRowCount(TCVNExprToken& query) {
  TCVNQueryManager* manager = SubQueryManager(query);
  return manager != nullptr && manager->ResultTableManager() != nullptr
             ? manager->ResultTableManager()->RowCount()
             : 0;
}

bool TCVNQueryManager::SubQueryHolds(TCVNExprToken& query, const TCVNValue& value, int32_t partialLength,
                                     bool caseInsensitive) {
  TCVNQueryManager* manager = SubQueryManager(query);
  if (manager == nullptr || manager->ResultTableManager() == nullptr) return false;
  return ResultRowsHold(*manager->ResultTableManager(), FCharacterSet, value, partialLength, caseInsensitive);
}

void TCVNQueryManager::SubQueryFirstValue(TCVNExprToken& query, TCVNValue& value) {
  value.SetNull(true);
  TCVNQueryManager* manager = SubQueryManager(query);
  if (manager == nullptr || manager->ResultTableManager() == nullptr) return;
  ResultFirstValue(*manager->ResultTableManager(), FCharacterSet, value);
}

}  // namespace cvn
