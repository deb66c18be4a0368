// TCVNQueryManager: the shape of the result. DecideResultShape decides from
// the query and the catalog how a run builds its result (live, without a
// table, one row, grouped, distinct, ordered, merged, ranged) and keeps the
// decisions with the compiled query for the next manager of the same tree;
// the RANGE bounds.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <typeinfo>

#include "engine/exec/query/cvnqueryinternal.h"
#include "engine/exec/query/cvnquerymanager.h"
#include "engine/sql/core/cvntreesearch.h"

namespace cvn {

using queryinternal::TQueryShapeMemo;

namespace {

// COUNT(*) as the only select item.
bool IsCountStar(const TCVNExprToken* select) {
  if (select == nullptr || select->NumArguments() != 1) return false;
  const TCVNExprToken* expr = select->Argument(0)->Argument(CVN_SELECTCOLUMN_EXPR);
  return expr != nullptr && expr->TokenType() == ttFUNCREF && expr->TokenOperator() == toCOUNT &&
         IsWildcardColumn(expr->Argument(0));
}

}  // namespace

void TCVNQueryManager::DecideResultShape() {
  TCVNExprToken& query = Query();
  // Read before deciding: a change the decision itself makes (a view's
  // query compiled) is for the next run to see.
  const uint64_t changes = TCVNCatalog::ChangeCount();
  const TCVNCatalog* catalog = Catalog();
  const std::type_info& manager = typeid(*this);
  // What the memo keeps: every decision of DecideResultShapeFromCatalog,
  // which all stand in the decisions' part of this manager.
  TCVNQueryShapeDecisions& decisions = *this;
  TQueryShapeMemo* memo = TQueryShapeMemo::Of(query);
  if (memo != nullptr && memo->Holds(catalog, changes, manager, FWantLiveResult)) {
    decisions = memo->Shape();
  } else {
    DecideResultShapeFromCatalog();
    if (memo == nullptr) {
      auto made = std::make_unique<TQueryShapeMemo>();
      memo = made.get();
      query.SetMemo(std::move(made));
    }
    // Values made under another catalog, kind of manager or shape are not
    // taken up again.
    memo->KeptValues().Clear();
    memo->Keep(catalog, changes, manager, FWantLiveResult, decisions);
  }
  // Only a run that frees its values from its evaluator's list keeps them
  // (see the destructor); the sources' values are taken up in OpenSource.
  if (FNotingEvaluator != nullptr) {
    FKeptValues = &memo->KeptValues();
    FNotingEvaluator->SetKeptValues(FKeptValues);
  }
  if (FRangedResult) ApplyRange();
}

void TCVNQueryManager::DecideResultShapeFromCatalog() {
  const TCVNExprToken& query = Query();
  FOneStoredTable = ReadsOneStoredTableAlone();
  FParamsResult = TCVNCatalog::ReturnsParamsResult(query);
  FLiveResult = FWantLiveResult && ReturnsLiveResult(FLiveIndex);
  FLiveOrderedResult = FWantLiveResult && TCVNCatalog::ReturnsOrderedResult(query);
  if (FLiveResult) {
    FNoTableResult = FSingleRowResult = FFunctionResult = false;
    FDistinctResult = FGroupedResult = FOrderedResult = FMergedResult = FMergedInputResult = false;
    FRangedResult = TCVNCatalog::ReturnsRangedResult(query);
    return;
  }
  FNoTableResult = TCVNCatalog::ReturnsNoTableResult(query);
  FSingleRowResult = TCVNCatalog::ReturnsSingleRowResult(query);
  FFunctionResult = false;
  FDistinctResult = FGroupedResult = FOrderedResult = false;
  if (FNoTableResult) {
    // One row of constants.
  } else if (FSingleRowResult) {
    // The filtered row count answers COUNT(*) only when no condition is
    // left to test row by row.
    const TCVNExprToken* where = WhereClause();
    const bool noWhere = where == nullptr || where->NumArguments() == 0;
    FFunctionResult = (IsCountStar(SelectClause()) && !IsMultiTableQuery(&query) && noWhere) ||
                      (noWhere && IsIndexedExtreme());
  } else {
    FDistinctResult = TCVNCatalog::ReturnsDistinctResult(query);
    FGroupedResult = TCVNCatalog::ReturnsGroupedResult(query);
    FOrderedResult = TCVNCatalog::ReturnsOrderedResult(query);
  }
  FMergedResult = TCVNCatalog::ReturnsMergedResult(query);
  FMergedInputResult = TCVNCatalog::ReturnsMergedInputResult(query);
  FRangedResult = TCVNCatalog::ReturnsRangedResult(query);
}

void TCVNQueryManager::ApplyRange() {
  const TCVNExprToken& query = Query();
  for (int32_t i = CVN_QUERY_FIRST_OPTION; i < query.NumArguments(); ++i) {
    TCVNExprToken* option = query.Argument(i);
    if (option == nullptr || option->TokenOperator() != toRANGE) continue;
    TCVNExprEvaluator& evaluator = FConditions.Evaluator();
    FStartRange = 1;
    FEndRange = -1;
    if (TCVNExprToken* start = option->Argument(0)) {
      evaluator.Evaluate(start);
      if (!start->Value()->Null()) FStartRange = std::max(start->Value()->AsInteger(), 1);
    }
    if (TCVNExprToken* end = option->Argument(1)) {
      evaluator.Evaluate(end);
      if (!end->Value()->Null()) FEndRange = end->Value()->AsInteger();
    }
    return;
  }
}

bool TCVNQueryManager::RangeNeedsMoreRows() const noexcept {
  return !(FLastMaxRows >= FEndRange && (FEndRange != -1 || FLastMaxRows == -1));
}

void TCVNQueryManager::DecideShapeOnce() {
  if (FShapeDecided) return;
  DecideResultShape();
  FShapeDecided = true;
}

}  // namespace cvn
