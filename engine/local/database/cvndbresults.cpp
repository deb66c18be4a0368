// What execution asks of a local database: the result tables of queries.

#include "engine/foundation/base/cvnerror.h"
#include "engine/local/database/cvnlocaldbmgr.h"
#include "engine/local/database/cvnresulttablemgr.h"

namespace cvn {

TCVNQueryResultTableManager& TCVNLocalDatabaseManager::OpenResultTable(std::u16string_view schemaName,
                                                                       std::u16string_view tableName,
                                                                       TCVNResultQuery* queryManager) {
  TCVNBaseTable* table = FCatalog->FindTable(
      schemaName.empty() ? *FCatalog->DefaultSchema() : *FCatalog->Schemas().FindByName(schemaName, true),
      tableName, FSession.CurrentUser(), true, true);
  if (!table->ResultSet() || !(table->Temporary() || table->TemporaryForSession()))
    throw std::logic_error("OpenResultTable opens a temporary result table");
  // A temporary table is the session's alone: no object lock.
  auto& manager = static_cast<TCVNLocalResultTableManager&>(OpenTableManager(*table, ltNone));
  manager.SetQueryManager(queryManager);
  return manager;
}

void TCVNLocalDatabaseManager::CloseResultTable(TCVNQueryResultTableManager& manager, bool forceClose) {
  auto& local = dynamic_cast<TCVNLocalResultTableManager&>(manager);
  local.SetQueryManager(nullptr);
  local.Close(forceClose, true, true);
}

void TCVNLocalDatabaseManager::RemoveTemporaryTable(TCVNBaseTable& table) {
  TCVNBaseTable* removed = &table;
  RemoveTemporaryTable(removed);
}

}  // namespace cvn
