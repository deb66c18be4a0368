// TCVNQueryManager: the result table. It is made, opened and released
// through the execution database (or held there in memory when it has one
// row at most); a cursor over it is handed to the reader, and a query with
// INTO targets fills them from its first row.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/exec/managers/cvnexecdatabase.h"
#include "engine/exec/query/cvnquerymanager.h"
#include "engine/exec/results/cvnresulttable.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/storage/cursors/cvncursorcolumns.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/cursors/cvnindexedcursor.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/services/cvncursortablemgr.h"

namespace cvn {

bool TCVNQueryManager::SourcesEncrypted() const {
  TCVNCatalog* catalog = Catalog();
  TCVNExprToken* from = FromClause();
  if (catalog == nullptr || from == nullptr) return false;
  for (int32_t i = 0; i < from->NumArguments(); ++i) {
    TCVNExprToken* entry = from->Argument(i);
    if (entry == nullptr || entry->TokenType() != ttTABLEREF) continue;
    // A derived table has no stored table of its own.
    if (entry->Argument(CVN_TABLEREF_QUERY) != nullptr) continue;
    TCVNConfigObject* schema = catalog->FindSchemaForToken(*entry, false);
    const TCVNBaseTable* table =
        schema != nullptr ? catalog->FindTable(*schema, entry->Name(), nullptr, false, true) : nullptr;
    if (table != nullptr && table->Encrypted()) return true;
  }
  return false;
}

void TCVNQueryManager::SetupResultTable() {
  if (FResultTableManager != nullptr) return;
  TCVNExecutionDatabase* database = ExecutionDatabase();
  if (database == nullptr) throw std::logic_error("TCVNQueryManager: no database to hold the result");
  FEncryptedResult = SourcesEncrypted();
  TCVNBaseTable& table = CreateQueryResultTable(*database, database->Catalog(), Query(), FEncryptedResult,
                                                [this](TCVNBaseTable& made) { PrepareResultTable(made); });
  try {
    FResultTableManager = &database->OpenResultTable(u"", table.Name(), this);
  } catch (...) {
    TCVNBaseTable* removed = &table;
    database->RemoveTemporaryTable(*removed);
    throw;
  }
  FResultTable = &table;
}

bool TCVNQueryManager::SetupMemoryResult() {
  if (FResultTableManager != nullptr) return false;
  // One row at most, built by this manager alone and read through a cursor
  // or by the raw reads of a sub-query: not a view's result (its manager
  // prepares a table of its own), not a set operation's side.
  const bool oneRow = (FSingleRowResult || FNoTableResult) && !FGroupedResult && !FDistinctResult &&
                      !FOrderedResult && !FMergedResult && !FMergedInputResult && !FRangedResult &&
                      Query().Argument(CVN_QUERY_NEXT) == nullptr &&
                      typeid(*this) == typeid(TCVNQueryManager);
  if (!oneRow) return false;
  TCVNExecutionDatabase* database = ExecutionDatabase();
  if (database == nullptr) return false;
  FMemoryResult = database->OpenMemoryResult(Query(), this);
  if (FMemoryResult == nullptr) return false;
  FResultTableManager = FMemoryResult;
  return true;
}

void TCVNQueryManager::ReleaseResultTable() {
  if (FMemoryResult != nullptr) {
    TCVNMemoryResult* result = FMemoryResult;
    FMemoryResult = nullptr;
    FResultTableManager = nullptr;
    // A cursor still reading it keeps it, answering for itself.
    result->SetQueryManager(nullptr);
    result->ReleaseUse();
    return;
  }
  if (FResultTable == nullptr) return;
  TCVNQueryResultTableManager* manager = FResultTableManager;
  TCVNBaseTable* table = FResultTable;
  FResultTableManager = nullptr;
  FResultTable = nullptr;
  ExecutionDatabase()->ReleaseResultTable(*manager, *table);
}

std::unique_ptr<TCVNLocalCursor> TCVNQueryManager::OpenResultCursor(std::u16string_view cursorName,
                                                                    bool /*readOnly*/, bool indexed) {
  if (FResultTableManager == nullptr) return nullptr;
  // The local engine's result table answers without a cross cast.
  TCVNCursorTableManager* tableManager = FResultTableManager->CursorTableManager();
  if (tableManager == nullptr) tableManager = dynamic_cast<TCVNCursorTableManager*>(FResultTableManager);
  if (tableManager == nullptr) throw std::logic_error("TCVNQueryManager: the result table has no cursors");
  // The cursor gives one use of the manager back when it goes: it takes one
  // here, when this manager holds the table through its database.
  TCVNExecutionDatabase* database = FResultTable != nullptr ? ExecutionDatabase() : nullptr;
  if (database != nullptr) database->OpenResultTable(u"", FResultTable->Name(), this);
  if (FMemoryResult != nullptr) FMemoryResult->AddUse();
  std::unique_ptr<TCVNLocalCursor> cursor;
  try {
    // A result table is always read-only to its readers. The cursor a
    // reader deleted may wait with the result (a one-row result's next run);
    // Execute's First brings its view up to date.
    const bool indexedCursor = indexed || FRangedResult;
    if (!tableManager->TakeDeletedCursor(cursor, cursorName, true, false, indexedCursor)) {
      if (indexedCursor)
        cursor = std::make_unique<TCVNIndexedLocalCursor>(*tableManager, cursorName, true, false, true);
      else
        cursor = std::make_unique<TCVNLocalCursor>(*tableManager, cursorName, true, false, true);
    }
    if (indexedCursor && FResultIndex >= 0)
      static_cast<TCVNIndexedLocalCursor&>(*cursor).SetActiveIndex(FResultIndex);
  } catch (...) {
    if (!cursor && database != nullptr) database->CloseResultTable(*FResultTableManager, false);
    if (!cursor && FMemoryResult != nullptr) FMemoryResult->ReleaseUse();
    throw;
  }
  return cursor;
}

void TCVNQueryManager::AssignIntoTargets(TCVNLocalCursor& cursor) {
  TCVNExprToken* targets = Query().Argument(CVN_QUERY_INTO);
  if (targets == nullptr) return;
  // With its computed values: a live cursor's computed columns have no
  // stored slot, and an INTO target may name one.
  std::unique_ptr<TCVNCursorRow> row = cursor.CreateRow(true);
  const bool hasRow = !cursor.IsEOF();
  if (hasRow) cursor.GetCurrentRow(*row, false);
  TCVNExprEvaluator& evaluator = Evaluator();
  TCVNCursorRowValues& values = row->Values();
  // Target i takes the i-th visible column of the cursor (a result table's
  // "__RowID" is hidden; a live cursor shows the select items only).
  std::vector<int32_t> visible;
  for (int32_t i = 0; i < cursor.CursorColumns().Count(); ++i) {
    const TCVNColumn* source = cursor.CursorColumns().GetCursorColumn(i).SourceColumn();
    if (source != nullptr && !source->Hidden()) visible.push_back(source->Position());
  }
  for (int32_t i = 0; i < targets->NumArguments(); ++i) {
    TCVNExprToken* target = targets->Argument(i);
    evaluator.Evaluate(target);
    TCVNValue* value = target->Value();
    if (value == nullptr) continue;
    if (hasRow && i < static_cast<int32_t>(visible.size()))
      value->Assign(values.Value(visible[static_cast<size_t>(i)]));
    else
      value->SetNull(true);
  }
}

}  // namespace cvn
