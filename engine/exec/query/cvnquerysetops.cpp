// TCVNQueryManager: results whose rows are told apart by the result table's
// "__Distinct" index: a DISTINCT build, and the set operations (UNION,
// EXCEPT, INTERSECT and their ALL forms), which merge the next query's
// result into this one.

#include <cstdint>
#include <memory>

#include "engine/exec/query/cvnquerymanager.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/storage/rows/cvnrowsetfile.h"

namespace cvn {

// The next query runs in a manager of its own but on this manager's evaluator and host, so both
// have to outlive it.
std::unique_ptr<TCVNQueryManager> TCVNQueryManager::CreateNextQueryManager(TCVNExprToken& nextQuery) {
  return std::make_unique<TCVNQueryManager>(Evaluator(), nextQuery, FHost);
}

// Works on two stored results: both managers must have their result tables before the call, and
// only this one's rows change. Each branch walks one table by row number and, except for UNION
// ALL, looks each row up through a distinct index.
void TCVNQueryManager::MergeResult(TCVNTokenOperator setOperator, TCVNQueryManager& other) {
  TCVNQueryResultTableManager& mine = *FResultTableManager;
  TCVNQueryResultTableManager& theirs = *other.FResultTableManager;
  TCVNQueryResultRows otherRows(theirs, FCharacterSet);
  otherRows.CreateResultRows();
  TCVNRowsetRow& otherRow = otherRows.ResultCompareRow();
  TCVNRowsetRowValues& otherValues = otherRows.ResultCompareRowValues();
  // Deletes by the number, version and update counter held in row, so row must describe a record
  // of this result's table, not one of the other's.
  const auto deleteStored = [&mine](TCVNRowsetRow& row, TCVNRowValues& values) {
    int32_t counter = row.UpdateCounter();
    mine.GotoRowNumber(row.Number());
    mine.DeleteRow(values, row.Number(), row.Version(), counter);
  };
  switch (setOperator) {
    case toEXCEPT:
    case toEXCEPTALL: {
      // Walks the other result and probes this one. One probe deletes at most one row: with A, A,
      // B here and a single A there, one A goes and A, B stay.
      Rows().UseDistinctIndex();
      const int32_t last = theirs.RowsetManager().LastNumber();
      for (int32_t number = 1; number <= last; ++number) {
        // Numbers run up to the last one in the rowset; a number that yields no row is passed
        // over.
        if (!theirs.ReadRowByNumber(number, otherRow)) continue;
        otherValues.SetRow(&otherRow);
        Rows().CopyToResultRow(otherValues, true);
        if (!Rows().IsNewResultRow(true)) deleteStored(Rows().ResultRow(), Rows().ResultRowValues());
      }
      break;
    }
    case toINTERSECT:
    case toINTERSECTALL: {
      // The roles turn round: this result is walked and the other one's index is probed. The
      // other's result row serves only as the search row and is never inserted. The row to delete
      // is therefore the one just read here, not the one the probe used.
      otherRows.UseDistinctIndex();
      TCVNRowsetRow& row = Rows().ResultCompareRow();
      TCVNRowsetRowValues& values = Rows().ResultCompareRowValues();
      const int32_t last = mine.RowsetManager().LastNumber();
      for (int32_t number = 1; number <= last; ++number) {
        if (!mine.ReadRowByNumber(number, row)) continue;
        values.SetRow(&row);
        otherRows.CopyToResultRow(values, true);
        if (otherRows.IsNewResultRow(false)) deleteStored(row, values);
      }
      break;
    }
    case toUNION:
    case toUNIONALL: {
      // UNION ALL tests nothing, so it needs no distinct index. For UNION, rows inserted on the
      // way count in later probes: A here with A, B, B there adds only the first B.
      if (setOperator == toUNION) Rows().UseDistinctIndex();
      const int32_t last = theirs.RowsetManager().LastNumber();
      for (int32_t number = 1; number <= last; ++number) {
        if (!theirs.ReadRowByNumber(number, otherRow)) continue;
        otherValues.SetRow(&otherRow);
        Rows().CopyToResultRow(otherValues, false);
        if (setOperator == toUNIONALL || Rows().IsNewResultRow(false)) InsertResultRow();
      }
      break;
    }
    default:
      break;
  }
  // The probes may have left this result on its distinct index; whatever reads it next gets the
  // ORDER BY index.
  Rows().UseOrderByIndex();
}

bool TCVNQueryManager::BuildDistinct(bool wantProgress) {
  if (!PrepareSources(wantProgress)) return false;
  Rows().UseDistinctIndex();
  Rows().CreateResultKeyValues();
  bool continueRun = true;
  // The loop ends when no row is found, whether the sources ran out or the run was stopped. Only
  // continueRun tells these apart, hence the test after the loop.
  for (bool found = FirstSourceRow(wantProgress, continueRun); found;
       found = NextSourceRow(wantProgress, continueRun)) {
    if (!WhereConditionsTrue()) continue;
    Rows().EvaluateResultRow(FConditions.Evaluator(), Query());
    if (Rows().IsNewResultRow(false)) InsertResultRow();
  }
  if (!continueRun) return false;
  Rows().UseOrderByIndex();
  Rows().FreeResultKeyValues();
  return true;
}

}  // namespace cvn
