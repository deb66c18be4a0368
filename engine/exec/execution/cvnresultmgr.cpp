#include "engine/exec/execution/cvnresultmgr.h"

namespace cvn {

// Kept out of line: a result read from one table (UpdateCounter's lone
// source, asked at every move of a cursor over it) then goes to that table
// without saving the registers this path needs.
[[gnu::noinline]] int32_t TCVNQueryResultTableManager::QueryUpdateCounter() {
  if (FQueryManager == nullptr || FQueryManager->CreatingResult()) return TableUpdateCounter();
  return FQueryManager->GetReferencedUpdateCounter();
}

bool TCVNQueryResultTableManager::CheckForChanges(bool manualRefresh) {
  if (FQueryManager == nullptr || FQueryManager->CreatingResult()) return false;
  if (!manualRefresh && !FQueryManager->IsViewQuery()) return false;
  return FQueryManager->RefreshResult();
}

}  // namespace cvn
