/*
 * Creates and fills the tables that hold query results. A definition is begun in the store, given
 * its settings and columns, offered to the caller's hook and then stored; rows are later copied in
 * by column position.
 */
#include "engine/exec/results/cvnresulttable.h"

#include <algorithm>

#include "engine/catalog/tables/cvncolumn.h"

namespace cvn {

void SetResultTableSettings(TCVNBaseTable& table, bool encrypted) {
  table.SetMaxRowBufferSize(CVN_RESULT_MAX_ROW_BUFFER_SIZE);
  table.SetMaxIndexBufferSize(CVN_RESULT_MAX_INDEX_BUFFER_SIZE);
  table.SetMaxBlobBufferSize(CVN_RESULT_MAX_BLOB_BUFFER_SIZE);
  table.SetResultSet(true);
  if (encrypted) table.SetEncrypted(true);
}

TCVNBaseTable& CreateQueryResultTable(TCVNResultTableStore& store, TCVNCatalog& catalog,
                                      const TCVNExprToken& query, bool encrypted,
                                      const std::function<void(TCVNBaseTable&)>& prepareResultTable) {
  TCVNBaseTable& table = store.BeginCreateTemporaryTable();
  try {
    SetResultTableSettings(table, encrypted);
    catalog.BuildResultTable(query, table, false, true);
    if (prepareResultTable) prepareResultTable(table);
    // The store may answer with another table and free the one begun, so only the returned
    // reference is good from here on.
    return store.EndCreateResultTable(table);
  } catch (...) {
    store.CancelCreateTemporaryTable();
    throw;
  }
}

void CopyToResultRow(TCVNRowValues& resultValues, const TCVNRowValues& source, bool limitColumns) {
  resultValues.Clear();
  // With 200 result columns and 150 in the source, 150 positions are copied, or 129 (0 to 128)
  // when limited.
  int32_t count = std::min(resultValues.Count(), source.Count());
  if (limitColumns) count = std::min(count, CVN_RESULT_COPY_COLUMN_LIMIT);
  for (int32_t i = 0; i < count; ++i) {
    if (resultValues.Columns().GetColumn(i).Hidden() || source.Columns().GetColumn(i).Hidden()) continue;
    resultValues.Value(i).Assign(source.Value(i));
  }
}

}  // namespace cvn
