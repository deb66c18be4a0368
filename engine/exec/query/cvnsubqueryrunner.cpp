/*
 * Runs sub-queries and answers questions about their stored rows. RunSubQuery has to come first:
 * it makes or finds the manager filed under the address of the query's tree and executes it. The
 * other calls only look that manager up and read its result table, answering zero, false or NULL
 * when there is none. The scans are free functions, which TCVNQueryManager uses for its own
 * sub-queries as well.
 */
#include "engine/exec/query/cvnsubqueryrunner.h"

#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/exec/execution/cvnresultrows.h"
#include "engine/exec/query/cvnquerymanager.h"

namespace cvn {

// A plain scan in row number order that stops at the first match, so a miss costs a read of the
// whole table. With rows NULL, 5, 7 and the value 5, the first is passed over and the second
// answers true.
bool ResultRowsHold(TCVNQueryResultTableManager& table, int32_t characterSet, const TCVNValue& value,
                    int32_t partialLength, bool caseInsensitive) {
  TCVNQueryResultRows rows(table, characterSet);
  rows.CreateResultRows();
  const int32_t last = table.RowsetManager().LastNumber();
  for (int32_t number = 1; number <= last; ++number) {
    if (!table.ReadRowByNumber(number, rows.ResultCompareRow())) continue;
    rows.ResultCompareRowValues().SetRow(&rows.ResultCompareRow());
    // Position 0 holds the hidden row ID; the first select item is at 1.
    const TCVNValue& item = rows.ResultCompareRowValues().Value(1);
    if (!item.Null() && value.Compare(item, partialLength, caseInsensitive, value.Collation()) == 0)
      return true;
  }
  return false;
}

void ResultFirstValue(TCVNQueryResultTableManager& table, int32_t characterSet, TCVNValue& value) {
  value.SetNull(true);
  TCVNQueryResultRows rows(table, characterSet);
  rows.CreateResultRows();
  const int32_t last = table.RowsetManager().LastNumber();
  // The first row is the one with the lowest number that can be read, so the loop goes on only
  // past numbers without a row.
  for (int32_t number = 1; number <= last; ++number) {
    if (!table.ReadRowByNumber(number, rows.ResultCompareRow())) continue;
    rows.ResultCompareRowValues().SetRow(&rows.ResultCompareRow());
    value.Assign(rows.ResultCompareRowValues().Value(1));
    return;
  }
}

TCVNSubQueryRunner::TCVNSubQueryRunner(TCVNLocalExprEvaluator& evaluator, TCVNTableReferenceHost& host)
    : FEvaluator(evaluator), FHost(host) {}

// Defined here because the map's unique_ptr needs the complete TCVNQueryManager to delete it, and
// the header only declares that class.
TCVNSubQueryRunner::~TCVNSubQueryRunner() = default;

int32_t TCVNSubQueryRunner::RunSubQuery(TCVNExprToken& query) {
  std::unique_ptr<TCVNQueryManager>& manager = FManagers[&query];
  if (!manager) {
    manager = std::make_unique<TCVNQueryManager>(FEvaluator, query, FHost);
    // Its rows are looked up in its result table: never a live cursor.
    manager->SetWantLiveResult(false);
  }
  // Executed on every call, also for a kept manager, which decides itself whether its stored
  // result still serves.
  manager->ExecuteQuery(false, true);
  return manager->ResultTableManager()->RowCount();
}

TCVNQueryResultTableManager* TCVNSubQueryRunner::ResultOf(const TCVNExprToken& query) const {
  const auto found = FManagers.find(&query);
  return found != FManagers.end() ? found->second->ResultTableManager() : nullptr;
}

int32_t TCVNSubQueryRunner::SubQueryRowCount(TCVNExprToken& query) {
  TCVNQueryResultTableManager* table = ResultOf(query);
  return table != nullptr ? table->RowCount() : 0;
}

bool TCVNSubQueryRunner::SubQueryHolds(TCVNExprToken& query, const TCVNValue& value, int32_t partialLength,
                                       bool caseInsensitive) {
  TCVNQueryResultTableManager* table = ResultOf(query);
  return table != nullptr &&
         ResultRowsHold(*table, FEvaluator.CharacterSet(), value, partialLength, caseInsensitive);
}

void TCVNSubQueryRunner::SubQueryFirstValue(TCVNExprToken& query, TCVNValue& value) {
  TCVNQueryResultTableManager* table = ResultOf(query);
  // Without a result the value is still set to NULL, so the caller never reads what it held
  // before.
  if (table == nullptr) {
    value.SetNull(true);
    return;
  }
  ResultFirstValue(*table, FEvaluator.CharacterSet(), value);
}

}  // namespace cvn
