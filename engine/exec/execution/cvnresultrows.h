#pragma once
// TCVNQueryResultRows: the rows with which a query fills its result table:
// the result row being built and a second row of the same shape that reads
// stored rows, both with row values that cut a value longer than its column
// instead of refusing it; the active result index ("__GroupBy", "__Distinct"
// or "__OrderBy") with key values over it; and the distinct test that asks
// whether the result row is already stored.
//
// The key of "__Distinct" covers at most the first 128 select items. For a
// wider select list a key match is confirmed by comparing whole rows: every
// stored row with the candidate's key is read into the compare row (never
// into the result row), and the candidate is present exactly when one of
// them equals it in every column.
//
// Belongs to the query manager of one session and is used on its thread.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "engine/exec/eval/cvnevaluator.h"
#include "engine/exec/execution/cvnresultmgr.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/storage/rows/cvnrowvalue.h"

namespace cvn {

// The most select items the "__Distinct" key covers.
inline constexpr int32_t CVN_RESULT_DISTINCT_COLUMN_LIMIT = 128;

class TCVNQueryResultRows {
 public:
  // Requires: manager outlives the rows.
  TCVNQueryResultRows(TCVNQueryResultTableManager& manager, int32_t characterSet);
  ~TCVNQueryResultRows();
  TCVNQueryResultRows(const TCVNQueryResultRows&) = delete;
  TCVNQueryResultRows& operator=(const TCVNQueryResultRows&) = delete;

  TCVNQueryResultTableManager& Manager() const noexcept { return FManager; }
  // Position of the active result index (-1: none chosen yet).
  int32_t ResultIndex() const noexcept { return FResultIndex; }
  // Requires for each: CreateResultRows (CreateResultKeyValues) ran (std::logic_error).
  TCVNRowsetRow& ResultRow() const;
  TCVNRowsetRowValues& ResultRowValues() const;
  TCVNRowsetRow& ResultCompareRow() const;
  TCVNRowsetRowValues& ResultCompareRowValues() const;
  TCVNIndexKeyValues& ResultKeyValues() const;

  // The result row and the compare row (made when first asked for), each
  // with its values over the table's columns (truncation errors off); the
  // result row as a reset leaves it (live, numbered 0, every byte zero), kept
  // or new. FreeResultRows frees all four.
  void CreateResultRows();
  void FreeResultRows() noexcept;
  // The build used nothing of the result row (it stored its row without
  // it): the row stands as CreateResultRows made it, and kept so by the
  // table, the next build's CreateResultRows takes it as it is. Requires:
  // nothing wrote the row or its values since CreateResultRows.
  void LeaveResultRowAsMade() noexcept { FResultRowAsMade = FResultRow != nullptr; }

  // The active index becomes "__GroupBy" or "__Distinct". Requires: the
  // table has that index (std::logic_error).
  void UseGroupByIndex();
  void UseDistinctIndex();
  // The active index becomes "__OrderBy" when the table has one; otherwise
  // it stays.
  void UseOrderByIndex();

  // Key values of the active index. Requires: an active index (std::logic_error).
  void CreateResultKeyValues();
  void FreeResultKeyValues() noexcept;
  // The key values refer, column by column of the active index, to the
  // compare row's value of the column each index column stands on.
  void LoadResultKeyValues();

  // A fresh result row (row number 0): every value NULL, then select item i evaluated into
  // column i+1 (query: the ttQUERY node whose select list is evaluated).
  void EvaluateResultRow(TCVNExprEvaluator& evaluator, TCVNExprToken& query);
  // A fresh result row, then each value of values at the same position
  // (below CVN_RESULT_COPY_COLUMN_LIMIT with limitColumns), hidden columns
  // of either row skipped.
  void CopyToResultRow(const TCVNRowValues& values, bool limitColumns);
  // Whether the result row's key is not yet in the active index (and, with
  // "__Distinct" active past 128 select items, no stored row equals it: a
  // group is found by its "__GroupBy" key alone, aggregates aside). With copyRow the stored row
  // found is copied into the result row. Past 128 items the candidate must
  // hold all its columns (CopyToResultRow without limitColumns), or it
  // never equals a stored row. Requires: result rows and an active index
  // (std::logic_error).
  bool IsNewResultRow(bool copyRow);

 private:
  int32_t IndexPosition(std::u16string_view name) const;
  void InitializeResultRow();
  // Whether the compare row has the result row's values in every column of
  // the active index, compared under the index columns' collations.
  bool SameKeyAsResultRow() const;

  void MakeCompareRow() const;

  TCVNQueryResultTableManager& FManager;
  int32_t FCharacterSet;
  int32_t FResultIndex = -1;
  // Whether the active index is "__Distinct".
  bool FDistinctIndex = false;
  // Each row is declared before its values, and the key values (which
  // borrow the compare row's values) after both pairs: the destructor frees
  // them in the reverse order.
  std::unique_ptr<TCVNRowsetRow> FResultRow;
  std::unique_ptr<TCVNRowsetRowValues> FResultRowValues;
  // Made by MakeCompareRow, which the accessors call.
  mutable std::unique_ptr<TCVNRowsetRow> FResultCompareRow;
  mutable std::unique_ptr<TCVNRowsetRowValues> FResultCompareRowValues;
  std::unique_ptr<TCVNIndexKeyValues> FResultKeyValues;
  // See LeaveResultRowAsMade.
  bool FResultRowAsMade = false;
  // Per select item, the references EvaluateResultRow last met on the way
  // to the stored value: a column whose stored value has the result
  // column's shape is copied slot to slot.
  struct TReferenceStep {
    const TCVNValue* Value = nullptr;
    const std::type_info* Kind = nullptr;
    const TCVNReferenceValue* Reference = nullptr;  // Value as a reference
  };
  std::vector<std::array<TReferenceStep, 3>> FItemSources;
};

}  // namespace cvn
