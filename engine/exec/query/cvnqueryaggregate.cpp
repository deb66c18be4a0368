// TCVNQueryManager: aggregates without grouping. The select items' aggregates
// step over each source row into the one result row; COUNT(*) of one table
// is its filtered row count, and MIN or MAX of an indexed column the first
// or last key of its index.

#include <cstdint>
#include <memory>
#include <typeinfo>

#include "engine/exec/query/cvnqueryinternal.h"
#include "engine/exec/query/cvnquerymanager.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/sql/core/cvntreesearch.h"
#include "engine/storage/cursors/cvnlocalcursor.h"

namespace cvn {

using queryinternal::AssignStoredValue;
using queryinternal::GroupedItem;
using queryinternal::IsIntegerType;
using queryinternal::TQueryShapeMemo;

void TCVNQueryManager::DecideSelectItemKinds(TCVNExprToken& select) {
  if (FSelectItemKinds.size() == static_cast<size_t>(select.NumArguments())) return;
  FSelectItemKinds.assign(static_cast<size_t>(select.NumArguments()), 0);
  for (int32_t i = 0; i < select.NumArguments(); ++i) {
    const TCVNExprToken* expr = select.Argument(i)->Argument(CVN_SELECTCOLUMN_EXPR);
    uint8_t& kind = FSelectItemKinds[static_cast<size_t>(i)];
    if (expr == nullptr || ContainsSelectColumnRef(expr)) kind |= kItemSkipped;
    if (expr != nullptr && ContainsColumnRef(expr)) kind |= kItemReadsColumns;
    if (expr != nullptr && TCVNQueryExprEvaluator::IsAggregateItem(*expr)) kind |= kItemAggregate;
  }
  const TCVNExprToken* groupBy = Query().Argument(CVN_QUERY_GROUPBY);
  for (int32_t i = 0; groupBy != nullptr && i < groupBy->NumArguments(); ++i) {
    const TCVNExprToken* item = GroupedItem(*groupBy->Argument(i));
    const int32_t position = item != nullptr ? item->Position() : -1;
    if (position >= 0 && position < select.NumArguments())
      FSelectItemKinds[static_cast<size_t>(position)] |= kItemGrouped;
  }
  if (TCVNQueryExprEvaluator* own = FConditions.OwnEvaluator()) own->ShareSelectOperands(select);
  ForgetItemPrograms();
}

void TCVNQueryManager::EvaluateAggregateColumns(bool constantsOnly, bool skipGrouped, bool skipAggregates) {
  TCVNExprToken* select = SelectClause();
  if (select == nullptr) return;
  TCVNExprEvaluator& evaluator = FConditions.Evaluator();
  // What each item is does not change from row to row: looked at once.
  DecideSelectItemKinds(*select);
  // Operands many items read over the row are worked out once for it.
  TCVNQueryExprEvaluator* sharing = FConditions.OwnEvaluator();
  if (sharing != nullptr && (constantsOnly || !sharing->SharesOperands())) sharing = nullptr;
  const TCVNFinally endRow([sharing] {
    if (sharing != nullptr) sharing->EndSharedRow();
  });
  if (sharing != nullptr) sharing->ShareRow();
  // An aggregate a program decides steps by the program's value, read
  // from the row's shared values once they are loaded (a row they cannot
  // stand for is evaluated).
  TCVNChoicePrograms* programs = sharing != nullptr ? FItemPrograms.get() : nullptr;
  int32_t loaded = -1;
  for (int32_t i = 0; i < select->NumArguments(); ++i) {
    const uint8_t kind = FSelectItemKinds[static_cast<size_t>(i)];
    if ((kind & kItemSkipped) != 0 || (constantsOnly && (kind & kItemReadsColumns) != 0)) continue;
    if (skipGrouped && ((kind & (kItemGrouped | kItemAggregate)) == kItemGrouped || (kind & kItemFixed) != 0))
      continue;
    if (skipAggregates && (kind & kItemAggregate) != 0) continue;
    TCVNExprToken* expr = select->Argument(i)->Argument(CVN_SELECTCOLUMN_EXPR);
    if (programs != nullptr && FItemProgram[static_cast<size_t>(i)] >= 0) {
      if (loaded < 0) loaded = programs->Load() ? 1 : 0;
      if (loaded > 0) {
        int64_t value = 0;
        const bool given = programs->Value(FItemProgram[static_cast<size_t>(i)], value);
        sharing->StepAggregate(*expr, !given, value);
        continue;
      }
    }
    evaluator.Evaluate(expr);
    // An aggregate's value is its result column already. A plain item of a
    // kept group is assigned again for every row of the group: a stored
    // column goes slot to slot.
    if ((kind & kItemAggregate) == 0)
      AssignStoredValue(Rows().ResultRowValues().Value(i + 1), *expr->Value());
  }
  // The programs are made once the items were evaluated over a row.
  if (sharing != nullptr && !FItemProgramsMade) MakeItemPrograms(*select, *sharing);
}

void TCVNQueryManager::MakeItemPrograms(TCVNExprToken& select, TCVNQueryExprEvaluator& sharing) {
  FItemProgramsMade = true;
  FItemPrograms.reset();
  FItemProgram.assign(static_cast<size_t>(select.NumArguments()), -1);
  auto programs = std::make_unique<TCVNChoicePrograms>();
  for (int32_t i = 0; i < select.NumArguments(); ++i) {
    const uint8_t kind = FSelectItemKinds[static_cast<size_t>(i)];
    TCVNExprToken* expr = select.Argument(i)->Argument(CVN_SELECTCOLUMN_EXPR);
    // An aggregate not evaluated over the row (one a GROUP BY item names)
    // holds no result column to step.
    if ((kind & kItemSkipped) != 0 || (kind & kItemAggregate) == 0 || expr == nullptr ||
        expr->Value() == nullptr)
      continue;
    FItemProgram[static_cast<size_t>(i)] = programs->Add(sharing, *expr);
  }
  if (!programs->Empty()) FItemPrograms = std::move(programs);
}

bool TCVNQueryManager::IsIndexedExtreme() {
  FExtremeIndex = -1;
  TCVNCatalog* catalog = Catalog();
  int32_t indexNumber = -1;
  if (catalog == nullptr || !catalog->ReturnsFunctionResult(Query(), indexNumber)) return false;
  const TCVNExprToken* expr = SelectClause()->Argument(0)->Argument(CVN_SELECTCOLUMN_EXPR);
  if (expr->TokenOperator() != toMIN && expr->TokenOperator() != toMAX) return false;
  // The index answers for every row of the table: no condition may narrow
  // the rows the extreme is taken over, and no join may repeat them.
  const TCVNExprToken* entry = FromClause()->Argument(0);
  const TCVNExprToken* conditions = ConditionsOf(*entry);
  const TCVNExprToken* joins = JoinsOf(*entry);
  if ((conditions != nullptr && conditions->NumArguments() > 0) ||
      (joins != nullptr && joins->NumArguments() > 0))
    return false;
  FExtremeIndex = indexNumber;
  return true;
}

int32_t TCVNQueryManager::ExtremeIndex(const TCVNLocalCursor& cursor, const TCVNExprToken& column) const {
  // The table's definition named the index when the shape was decided; the
  // cursor's list is the same unless the table changed since, which the
  // test of that one index tells. Its answer holds while the list and the
  // catalogs stay as they were: a query asked again compares its names once.
  const TCVNIndexes& indexes = cursor.Indexes();
  const uint64_t changes = TCVNCatalog::ChangeCount();
  TQueryShapeMemo* memo = TQueryShapeMemo::Of(Query());
  if (memo != nullptr && FExtremeIndex >= 0 && memo->ServesExtreme(indexes, FExtremeIndex, column, changes))
    return FExtremeIndex;
  if (!indexes.IndexServesToken(FExtremeIndex, column)) return indexes.GetIndexNumberForToken(column);
  if (memo != nullptr) memo->KeepServesExtreme(indexes, FExtremeIndex, column, changes);
  return FExtremeIndex;
}

bool TCVNQueryManager::BuildIndexedExtreme(TCVNCursorValue& driver, bool wantProgress) {
  TCVNExprToken& extreme = *SelectClause()->Argument(0)->Argument(CVN_SELECTCOLUMN_EXPR);
  TCVNLocalCursor& cursor = *driver.Cursor();
  // The answer's row is the first (last) key of the column's index whose
  // value is not NULL: one walk from the index's edge (the source shows every
  // row of its table). A run that writes its plan shows the filter that
  // finds it instead.
  const TCVNExprToken* column = extreme.NumArguments() > 0 ? extreme.Argument(0) : nullptr;
  const int32_t indexNumber =
      column != nullptr && !WithPlan() && cursor.TableManager().IndexManager() != nullptr
          ? ExtremeIndex(cursor, *column)
          : -1;
  if (indexNumber >= 0) {
    // A plain whole-number column (not DISTINCT) of the result column's type:
    // the key found holds the row's value exactly, which goes to the result
    // column as the aggregate's evaluation would put it there, without the
    // row read. A row event, which may refuse the row, reads it.
    TCVNRowValue* target = nullptr;
    int32_t position = 0;
    if (extreme.TokenID() != 1 && extreme.UpperToken() != nullptr && !cursor.OnFilterRow() &&
        (column->TokenType() == ttCOLUMNREF || column->TokenType() == ttLINKEDCOLUMNREF)) {
      position = extreme.UpperToken()->Position() + 1;
      TCVNRowValue& value = Rows().ResultRowValues().Value(position);
      if (IsIntegerType(value.DataType()) && column->DataType() == value.DataType()) target = &value;
    }
    TCVNExtremeKey key;
    const int32_t row = cursor.ExtremeKeyRow(indexNumber, extreme.TokenOperator() == toMIN,
                                             target != nullptr ? &key : nullptr);
    if (row > 0 && target != nullptr && key.DataType == target->DataType()) {
      // The result row is as CreateResultRows made it (every value NULL):
      // a one-row result may store the row of the number alone without it.
      if (FMemoryResult != nullptr && FMemoryResult->InsertLoneNumber(position, key.DataType, key.Number)) {
        Rows().LeaveResultRowAsMade();
        return true;
      }
      if (key.DataType == CVN_TYPE_SMALLINT)
        target->SetAsSmallInt(static_cast<int16_t>(key.Number));
      else if (key.DataType == CVN_TYPE_INTEGER && &typeid(*target) == &typeid(TCVNStaticRowValue))
        static_cast<TCVNStaticRowValue*>(target)->SetAsIntegerInPlace(static_cast<int32_t>(key.Number));
      else if (key.DataType == CVN_TYPE_INTEGER)
        target->SetAsInteger(static_cast<int32_t>(key.Number));
      else
        target->SetAsLargeInt(key.Number);
    } else if (row > 0 && driver.ReadRowAt(row)) {
      // The one item is the aggregate, whose value is its result column
      // already: evaluated alone, without sorting out the select list.
      FConditions.Evaluator().Evaluate(&extreme);
    }
    InsertResultRow();
    return true;
  }
  // The filter of the MIN or MAX node keeps the one row of the index's first
  // (last) non-NULL key; that row's value is the answer.
  TCVNQueryFilter& filter = CreateFilter(*FromClause()->Argument(0), extreme, true, {});
  const int32_t handle = filter.Handle();
  bool completed = false;
  try {
    completed = cursor.ActivateQueryFilter(handle, wantProgress);
    bool continueRun = true;
    if (completed && driver.FirstRow(false, continueRun)) EvaluateAggregateColumns(false);
  } catch (...) {
    cursor.DropQueryFilter(handle);
    throw;
  }
  cursor.DropQueryFilter(handle);
  if (!completed) return false;
  InsertResultRow();
  return true;
}

bool TCVNQueryManager::BuildSingleRow(bool wantProgress) {
  // COUNT(*) reads the row count alone, and MIN or MAX moves the source to
  // the row it reads: neither needs the first row read first.
  if (!PrepareSources(wantProgress, !FFunctionResult)) return false;
  ForgetItemPrograms();
  // The build made its result row just now (CreateResultRows), as a reset
  // leaves it: live, numbered 0, every byte zero, its values over it. Only
  // the group the rows stored so far make is set.
  FConditions.Context().SetResultGroup(FResultTableManager->PhysicalRowCount() + 1);
  if (FFunctionResult) {
    const TCVNExprToken* expr = SelectClause()->Argument(0)->Argument(CVN_SELECTCOLUMN_EXPR);
    if (expr->TokenOperator() == toCOUNT) {
      Rows().ResultRowValues().Value(1).SetAsInteger(DriverValue()->Cursor()->GetRowCount());
      InsertResultRow();
      return true;
    }
    // An index's first or last key is the whole table's: a source that shows
    // only some of its rows (a view's conditions) takes the extreme over the
    // rows it shows, read one by one.
    TCVNCursorValue& driver = *DriverValue();
    if (!driver.Cursor()->GetFiltersInEffect()) return BuildIndexedExtreme(driver, wantProgress);
  }
  bool continueRun = true;
  bool passed = false;
  for (bool found = FirstSourceRow(wantProgress, continueRun); found;
       found = NextSourceRow(wantProgress, continueRun)) {
    if (!WhereConditionsTrue()) continue;
    EvaluateAggregateColumns(false);
    passed = true;
  }
  if (!continueRun) return false;
  if (!passed) {
    // An aggregate of a constant (SUM(29), the hidden sum of AVG(29)) added
    // nothing either: it answers as over no rows.
    EvaluateAggregateColumns(true, false, true);
    TCVNExprToken* select = SelectClause();
    for (int32_t i = 0; select != nullptr && i < select->NumArguments(); ++i) {
      const TCVNExprToken* expr = select->Argument(i)->Argument(CVN_SELECTCOLUMN_EXPR);
      if (expr != nullptr && expr->TokenType() == ttFUNCREF && expr->TokenOperator() == toCOUNT)
        Rows().ResultRowValues().Value(i + 1).SetAsInteger(0);
    }
  }
  InsertResultRow();
  Rows().UseOrderByIndex();
  FinishGroupedResult();
  return true;
}

}  // namespace cvn
