#include "engine/exec/execution/cvnresultmgr.h"

namespace cvn {

int32_t TCVNQueryResultTableManager::QueryUpdateCounter() {
  if (FQueryManager == nullptr || FQueryManager->CreatingResult()) return TableUpdateCounter();
  return FQueryManager->GetReferencedUpdateCounter();
}

bool TCVNQueryResultTableManager::CheckForChanges(bool manualRefresh) {
  if (FQueryManager == nullptr || FQueryManager->CreatingResult()) return false;
  if (!manualRefresh && !FQueryManager->IsViewQuery()) return false;
  return FQueryManager->RefreshResult();
}

}  // namespace cvn
