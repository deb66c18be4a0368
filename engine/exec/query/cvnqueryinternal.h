#pragma once
// Helpers shared by the units of the query manager's build (the files
// cvnquery*.cpp of this folder); not for use elsewhere.

#include <cstdint>
#include <typeinfo>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/exec/eval/cvnevalvalues.h"
#include "engine/exec/query/cvnqueryeval.h"
#include "engine/exec/query/cvnquerymanager.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/storage/rows/cvnrowvalue.h"

namespace cvn::queryinternal {

// Ends an ordered insert that failed: the rows stored get their keys, and the
// insert's own error is the one reported.
inline void EndFailedOrderedInsert(TCVNQueryResultTableManager& table) noexcept {
  try {
    table.EndOrderedInsert(false);
  } catch (...) {
    // The insert's error is the one reported.
  }
}

// The select item a GROUP BY item groups by (null when it names none).
inline const TCVNExprToken* GroupedItem(const TCVNExprToken& groupItem) {
  const TCVNExprToken* ref = groupItem.Argument(CVN_SELECTCOLUMNREF_EXPR);
  const TCVNExprToken* item =
      ref != nullptr && ref->TokenType() == ttSELECTCOLUMNREF ? ref->SourceToken() : groupItem.SourceToken();
  return item != nullptr && item->TokenType() == ttSELECTCOLUMN ? item : nullptr;
}

// What a column reference reads (the row's own value, read once, through
// the evaluator's binding of the token to it), or value.
inline const TCVNValue& ReadThrough(const TCVNValue& value) {
  const TCVNValue* read = &value;
  if (&typeid(*read) == &typeid(TCVNBoundValue)) read = &static_cast<const TCVNBoundValue*>(read)->Target();
  if (&typeid(*read) != &typeid(TCVNQueryColumnValue)) return *read;
  const TCVNValue& target = static_cast<const TCVNQueryColumnValue*>(read)->GetReferencedValue();
  return target.DataType() == read->DataType() ? target : *read;
}

// Assigns value to target, a result row's value: a column read as it is
// stored, of the target's shape, goes slot to slot (AssignSameSlot), without
// a string or number made on the way; anything else through Assign.
inline void AssignStoredValue(TCVNValue& target, const TCVNValue& value) {
  const TCVNValue& read = ReadThrough(value);
  if (&typeid(read) == &typeid(TCVNStaticRowValue) && &typeid(target) == &typeid(TCVNStaticRowValue) &&
      read.SubType() == value.SubType() &&
      static_cast<TCVNStaticRowValue&>(target).AssignSameSlot(static_cast<const TCVNStaticRowValue&>(read)))
    return;
  target.Assign(value);
}

// A whole-number type (SMALLINT, INTEGER or BIGINT).
inline bool IsIntegerType(int32_t dataType) {
  return dataType == CVN_TYPE_SMALLINT || dataType == CVN_TYPE_INTEGER || dataType == CVN_TYPE_BIGINT;
}

// The decisions of DecideResultShape kept with the compiled query (the memo
// of its token): a prepared query is run by a new manager again and again,
// and each would decide them the same way while the tree, the catalogs (see
// TCVNCatalog::ChangeCount) and what the manager asks stay the same. The
// stamp holds what else they depend on; the tree's own changes between runs
// (conditions moved to the WHERE list and back, a join order) change no
// decision (none of them looks past the first FROM entry of a query with
// more than one, and the conditions are back in place when a manager
// decides).
class TQueryShapeMemo final : public TCVNTokenMemo {
 public:
  // The decisions as the manager holds them (see TCVNQueryManager::DecideResultShape).
  using TShape = TCVNQueryShapeDecisions;

  // The memo of query when it holds a shape, else null.
  static TQueryShapeMemo* Of(const TCVNExprToken& query) noexcept {
    TCVNTokenMemo* memo = query.Memo();
    return memo != nullptr && typeid(*memo) == typeid(TQueryShapeMemo) ? static_cast<TQueryShapeMemo*>(memo)
                                                                       : nullptr;
  }
  bool Holds(const TCVNCatalog* catalog, uint64_t catalogChanges, const std::type_info& manager,
             bool wantLiveResult) const noexcept {
    return FDecided && FCatalog == catalog && FCatalogChanges == catalogChanges && *FManager == manager &&
           FWantLiveResult == wantLiveResult;
  }
  void Keep(const TCVNCatalog* catalog, uint64_t catalogChanges, const std::type_info& manager,
            bool wantLiveResult, const TShape& shape) noexcept {
    FCatalog = catalog;
    FCatalogChanges = catalogChanges;
    FManager = &manager;
    FWantLiveResult = wantLiveResult;
    FShape = shape;
    FDecided = true;
  }
  const TShape& Shape() const noexcept { return FShape; }
  // The values the last run left for the next (see TCVNKeptValues).
  TCVNKeptValues& KeptValues() noexcept { return FKeptValues; }

  // Whether the index list indexes was found, under the catalog count
  // catalogChanges, to have at number an index that serves the extreme's
  // column (see TCVNQueryManager::ExtremeIndex): the same list object with
  // the same index object there, unchanged since, still does. A DDL
  // statement, a catalog read again or another definition of the table
  // moves the count.
  bool ServesExtreme(const TCVNIndexes& indexes, int32_t number, const TCVNExprToken& column,
                     uint64_t catalogChanges) const noexcept {
    return FExtremeIndexes == &indexes && FExtremeColumn == &column && FExtremeNumber == number &&
           FExtremeChanges == catalogChanges && number < indexes.Count() &&
           FExtremeIndexObject == &indexes.GetIndex(number);
  }
  void KeepServesExtreme(const TCVNIndexes& indexes, int32_t number, const TCVNExprToken& column,
                         uint64_t catalogChanges) noexcept {
    FExtremeIndexes = &indexes;
    FExtremeIndexObject = &indexes.GetIndex(number);
    FExtremeColumn = &column;
    FExtremeNumber = number;
    FExtremeChanges = catalogChanges;
  }

 private:
  bool FDecided = false;
  const TCVNCatalog* FCatalog = nullptr;
  uint64_t FCatalogChanges = 0;
  const std::type_info* FManager = nullptr;
  bool FWantLiveResult = false;
  TShape FShape;
  TCVNKeptValues FKeptValues;
  // What ServesExtreme compares (none kept while FExtremeIndexes is null).
  const TCVNIndexes* FExtremeIndexes = nullptr;
  const TCVNIndex* FExtremeIndexObject = nullptr;
  const TCVNExprToken* FExtremeColumn = nullptr;
  int32_t FExtremeNumber = -1;
  uint64_t FExtremeChanges = 0;
};

}  // namespace cvn::queryinternal
