// What execution asks of a local database: the result tables of queries.

#include <algorithm>

#include "engine/catalog/security/cvnusers.h"
#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/catalog/tables/cvnschemacollections.h"
#include "engine/catalog/tables/cvntables.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/local/database/cvnlocaldbmgr.h"
#include "engine/local/database/cvnmemresultmgr.h"
#include "engine/local/database/cvnresulttablemgr.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/storage/tables/cvntablefile.h"

namespace cvn {

namespace {

// The bytes of a result table's definition that a table taken in its place
// must share: every column and index in full (names, types, sizes, origins)
// and the table's storage settings. Its own names are not part of it.
std::string ResultTableShape(TCVNBaseTable& table) {
  TCVNMemoryStream stream(csUnicode);
  stream.SetBlockSize(4096);
  table.Columns().Save(stream, false);
  // Where each column comes from, beyond what a column saves.
  for (int32_t i = 0; i < table.Columns().Count(); ++i)
    stream.WriteInteger(table.Columns().GetColumn(i).OriginPosition());
  table.Indexes().Save(stream, false);
  stream.WriteBoolean(table.Encrypted());
  stream.WriteBoolean(table.ResultSet());
  for (const int32_t size : {table.RowsetRowSize(), table.IndexPageSize(), table.BlobBlockSize(),
                             table.MaxRowBufferSize(), table.MaxIndexBufferSize(), table.MaxBlobBufferSize()})
    stream.WriteInteger(size);
  return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

// The session's temporary tables of the catalog's default schema.
TCVNTemporaryTables& TemporaryTablesOf(TCVNCatalog& catalog) {
  return dynamic_cast<TCVNSchemaCollections&>(*catalog.DefaultSchema()).TemporaryTables();
}

// The bytes of a table's row, index and BLOB files.
int64_t FilesSize(TCVNTableManager& manager) {
  int64_t size = 0;
  for (const TCVNTableFileManager* file : manager.Files()) size += file->FileSize();
  return size;
}

std::u16string UserNameOf(TCVNUser* user) { return user != nullptr ? user->Name() : std::u16string(); }

}  // namespace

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

TCVNBaseTable& TCVNLocalDatabaseManager::EndCreateResultTable(TCVNBaseTable& begun) {
  if (FPendingTable.get() != &begun)
    throw std::logic_error("EndCreateResultTable ends the result table begun");
  RemoveUnreadResultTables();
  if (!FIdleResultTables.empty()) {
    TCVNBaseTable* idle = TakeIdleResultTable(ResultTableShape(begun), UserNameOf(FSession.CurrentUser()));
    if (idle != nullptr) {
      FPendingTable.reset();
      return *idle;
    }
  }
  EndCreateTemporaryTable();
  return begun;
}

TCVNBaseTable* TCVNLocalDatabaseManager::TakeIdleResultTable(const std::string& shape,
                                                             const std::u16string& userName) {
  const auto match = std::find_if(
      FIdleResultTables.begin(), FIdleResultTables.end(),
      [&](const TIdleResultTable& idle) { return idle.Shape == shape && idle.UserName == userName; });
  if (match == FIdleResultTables.end()) return nullptr;
  const std::u16string internalName = std::move(match->InternalName);
  FIdleResultTables.erase(match);
  auto* table =
      static_cast<TCVNBaseTable*>(TemporaryTablesOf(*FCatalog).FindByInternalName(internalName, false));
  if (table == nullptr) return nullptr;
  // Usable while it is still the empty, open table it was left as (held by
  // its one lasting use).
  TCVNDatabaseTableManager* manager = FTableManagers->GetTable(*table, false);
  if (table->ResultSet() && manager != nullptr && manager->Opened() && manager->UseCount() == 1 &&
      !manager->InTransaction() && !manager->InBatchUpdate() && manager->RowCount() == 0) {
    // Its shape is known again when it is released (a few are remembered).
    if (FTakenResultTables.size() >= kMaxIdleResultTables * 4) FTakenResultTables.clear();
    FTakenResultTables.push_back({internalName, shape, userName});
    return table;
  }
  // Not taken either way; the close of the database removes what is left.
  Quietly([&] { RemoveTemporaryTable(*table); });
  return nullptr;
}

void TCVNLocalDatabaseManager::ReleaseResultTable(TCVNQueryResultTableManager& manager,
                                                  TCVNBaseTable& table) {
  RemoveUnreadResultTables();
  auto* local = dynamic_cast<TCVNLocalResultTableManager*>(&manager);
  const bool own = local != nullptr && table.ResultSet() && !table.TemporaryForSession() && local->Opened();
  // Its lasting use and the query's are all it has: kept idle while there is
  // room, no transaction holds it and its files are small (they keep their
  // size while idle).
  if (own && local->UseCount() == 2 && FIdleResultTables.size() < kMaxIdleResultTables &&
      !local->InTransaction() && !local->InBatchUpdate() && FilesSize(*local) <= kMaxIdleResultTableBytes) {
    try {
      local->SetQueryManager(nullptr);
      local->Empty(true);
      local->Close(false, true, true);
      const std::u16string& internalName = table.InternalName();
      const auto taken =
          std::find_if(FTakenResultTables.begin(), FTakenResultTables.end(),
                       [&](const TIdleResultTable& entry) { return entry.InternalName == internalName; });
      if (taken != FTakenResultTables.end()) {
        FIdleResultTables.push_back(std::move(*taken));
        FTakenResultTables.erase(taken);
        FIdleResultTables.back().UserName = UserNameOf(FSession.CurrentUser());
      } else {
        FIdleResultTables.push_back(
            {internalName, ResultTableShape(table), UserNameOf(FSession.CurrentUser())});
      }
      return;
    } catch (...) {
      // Released as any other below.
    }
    if (local->UseCount() < 2) {
      RemoveTemporaryTable(table);
      return;
    }
  }
  // A cursor of the caller still reads it: the table stays, answering for
  // itself, until that cursor gives its use back.
  if (own && local->UseCount() > 2) {
    local->SetQueryManager(nullptr);
    local->Close(false, true, true);
    FReadResultTables.push_back(table.InternalName());
    return;
  }
  ReleaseQueryResultTable(*this, manager, table);
}

TCVNMemoryResult* TCVNLocalDatabaseManager::OpenMemoryResult(const TCVNExprToken& query,
                                                             TCVNResultQuery* queryManager) {
  // The spare's definition serves a query of the shape it was built for
  // while the catalog and the user are unchanged.
  const void* user = FSession.CurrentUser();
  if (FSpareMemoryResult && FSpareMemoryResult->Shape().Matches(query, TCVNCatalog::ChangeCount(), user)) {
    std::unique_ptr<TCVNLocalMemoryResult> spare = std::move(FSpareMemoryResult);
    spare->ReuseDefinition(queryManager);
    return spare.release();
  }
  // Shaped as a result table is, but never stored among the session's
  // temporary tables.
  std::unique_ptr<TCVNBaseTable> table = NewTemporaryTable();
  table->SetName(u"Result");
  SetResultTableSettings(*table, false);
  FCatalog->BuildResultTable(query, *table, false, true);
  // The default index, which keeps rows in the order they came, orders
  // nothing in one row.
  TCVNIndexes& indexes = table->Indexes();
  if (indexes.Count() == 1 && query.Argument(CVN_QUERY_ORDERBY) == nullptr &&
      indexes.GetIndex(0).Name() == CVN_ORDER_BY_INDEX_NAME)
    indexes.Clear();
  if (indexes.Count() > 0 || table->Columns().HasBlobColumns()) return nullptr;
  // The spare result's file serves a definition of its row size.
  if (FSpareMemoryResult) {
    std::unique_ptr<TCVNLocalMemoryResult> spare = std::move(FSpareMemoryResult);
    if (spare->Reuse(table, queryManager)) {
      spare->Shape().Record(query, TCVNCatalog::ChangeCount(), user);
      return spare.release();
    }
  }
  // Its uses own it from here on: the query's, then each cursor's.
  auto result = std::make_unique<TCVNLocalMemoryResult>(std::move(table), FResultTableSession, queryManager,
                                                        &FSpareMemoryResult);
  result->Shape().Record(query, TCVNCatalog::ChangeCount(), user);
  return result.release();
}

void TCVNLocalDatabaseManager::RemoveUnreadResultTables() noexcept {
  for (size_t i = FReadResultTables.size(); i-- > 0;) {
    // A table that cannot go now is forgotten; the close of the database
    // removes what is left.
    Quietly([&] {
      auto* table = static_cast<TCVNBaseTable*>(
          TemporaryTablesOf(*FCatalog).FindByInternalName(FReadResultTables[i], false));
      TCVNDatabaseTableManager* manager =
          table != nullptr ? FTableManagers->GetTable(*table, false) : nullptr;
      if (table != nullptr && manager != nullptr && manager->UseCount() > 1) return;
      FReadResultTables.erase(FReadResultTables.begin() + static_cast<std::ptrdiff_t>(i));
      if (table != nullptr) RemoveTemporaryTable(*table);
    });
  }
}

void TCVNLocalDatabaseManager::DropIdleResultTables() noexcept {
  FSpareMemoryResult.reset();
  if (FCatalog && FTableManagers && FCatalog->DefaultSchema() != nullptr) RemoveUnreadResultTables();
  std::vector<TIdleResultTable> idle;
  idle.swap(FIdleResultTables);
  if (idle.empty() || !FCatalog || !FTableManagers || FCatalog->DefaultSchema() == nullptr) return;
  for (const TIdleResultTable& entry : idle) {
    // Forgotten here; the close of the database removes it.
    Quietly([&] {
      auto* table = static_cast<TCVNBaseTable*>(
          TemporaryTablesOf(*FCatalog).FindByInternalName(entry.InternalName, false));
      if (table != nullptr) RemoveTemporaryTable(*table);
    });
  }
}

}  // namespace cvn
