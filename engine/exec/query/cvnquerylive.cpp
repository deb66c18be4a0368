// TCVNQueryManager: live results. A query the catalog finds live is answered
// by an indexed cursor on its one base table, showing the select items as its
// columns and only the rows the live filter keeps, instead of a result table.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/exec/plan/cvnplantree.h"
#include "engine/exec/query/cvnquerymanager.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/sql/core/cvntreesearch.h"
#include "engine/storage/cursors/cvncursorcolumns.h"
#include "engine/storage/cursors/cvnindexedcursor.h"
#include "engine/storage/services/cvncursortablemgr.h"

namespace cvn {

bool TCVNQueryManager::ReturnsLiveResult(int32_t& liveIndex) {
  liveIndex = -1;
  // The items first: an aggregate or computed item settles it without the
  // catalog's look-up of the base table.
  const TCVNExprToken* select = SelectClause();
  for (int32_t i = 0; select != nullptr && i < select->NumArguments(); ++i) {
    const TCVNExprToken& item = *select->Argument(i);
    const TCVNExprToken* expr = item.Argument(CVN_SELECTCOLUMN_EXPR);
    if (!item.Hidden() && (expr == nullptr || expr->TokenType() != ttCOLUMNREF)) return false;
  }
  TCVNCatalog* catalog = Catalog();
  return catalog != nullptr && catalog->ReturnsLiveResult(Query(), liveIndex);
}

void TCVNQueryManager::MapLiveColumns(TCVNLocalCursor& cursor) {
  const TCVNExprToken* select = SelectClause();
  for (int32_t i = 0; select != nullptr && i < select->NumArguments(); ++i) {
    const TCVNExprToken& item = *select->Argument(i);
    const TCVNExprToken* expr = item.Argument(CVN_SELECTCOLUMN_EXPR);
    if (item.Hidden() || expr == nullptr || expr->TokenType() != ttCOLUMNREF) continue;
    TCVNColumn& column = cursor.Columns().GetColumn(expr->Position());
    std::unique_ptr<TCVNConfigObject> made = cursor.CursorColumns().GetNewObject();
    auto& cursorColumn = static_cast<TCVNCursorColumn&>(*made);
    cursorColumn.SetSourceColumn(&column);
    cursorColumn.SetName(item.CorrelationName());
    cursorColumn.SetDescription(column.Description());
    cursorColumn.SetReadOnly(column.ReadOnly());
    cursor.CursorColumns().Add(std::move(made));
  }
}

void TCVNQueryManager::CreateLiveFilter(TCVNLocalCursor& cursor) {
  FLiveFilter = nullptr;
  TCVNExprToken* from = FromClause();
  TCVNExprToken* entry = from != nullptr ? from->Argument(0) : nullptr;
  TCVNExprToken* conditions = entry != nullptr ? ConditionsOf(*entry) : nullptr;
  TCVNExprToken* condition = conditions != nullptr ? conditions->Argument(0) : nullptr;
  if (condition == nullptr) return;
  LinkColumns(condition, *entry);
  FLiveFilter = &cursor.CreateQueryFilter(*condition, FConditions, true, {true, DefaultNoIndexThreshold});
  if (WithPlan()) ExecutionPlan().AddFilterBlock(PlanTableName(*entry), ConditionPlan(*condition));
}

bool TCVNQueryManager::ApplyLiveFilter(TCVNLocalCursor& cursor, bool wantProgress) {
  if (FLiveFilter == nullptr) return true;
  return cursor.ActivateQueryFilter(FLiveFilter->Handle(), wantProgress);
}

std::unique_ptr<TCVNLocalCursor> TCVNQueryManager::OpenLiveResult(std::u16string_view cursorName,
                                                                  bool readOnly, bool wantProgress,
                                                                  bool& completed,
                                                                  TCVNCursorTableManager* editThrough) {
  TCVNExecutionManager::Execute();
  StartTimer();
  try {
    DecideShapeOnce();
    if (!FLiveResult) throw std::logic_error("TCVNQueryManager: the result is not live");
    FGenerateExecutionPlan = FWantExecutionPlan && FBuilder != nullptr;
    if (WithPlan()) ExecutionPlan().AddQueryHeader(PlanStatementSQL(*FBuilder, Query()), false, true);
    TCVNExprToken& entry = *FromClause()->Argument(0);
    OpenSource(entry);
    TCVNCursorTableManager& tableManager =
        editThrough != nullptr ? *editThrough : SourceValue(entry).Cursor()->TableManager();
    auto cursor = std::make_unique<TCVNIndexedLocalCursor>(tableManager, cursorName, readOnly, false);
    if (FLiveIndex >= 0) cursor->SetActiveIndex(FLiveIndex);
    cursor->SetConstrained(FWantConstrained);
    MapLiveColumns(*cursor);
    if (WithPlan()) {
      ExecutionPlan().AddSourceLine(PlanTableName(entry), RowCountOf(entry));
      ExecutionPlan().AddBlankLine();
      // Without an active index the rows come in the table's natural order.
      const TCVNIndex* index = cursor->ActiveIndexObject();
      ExecutionPlan().AddLiveResultSet(index != nullptr ? std::u16string_view(index->Name())
                                                        : u"__PrimaryKey");
      if (HasRowConditions(&Query())) ExecutionPlan().AddHeading(u"Filtering");
    }
    CreateLiveFilter(*cursor);
    completed = ApplyLiveFilter(*cursor, wantProgress);
    // A source that is a view shows only the rows of its conditions (a
    // view's own cursor is made here with the view's query as this one).
    if (editThrough == nullptr) tableManager.AddViewConditions(*cursor);
    cursor->First();
    FFoundChanges = true;
    SetAffectedRowCount(cursor->GetRowCount());
    ++FExecutionCount;
    StopTimer();
    if (WithPlan()) ExecutionPlan().AddQueryTrailer(cursor->GetRowCount(), ElapsedTime(), !completed);
    return cursor;
  } catch (...) {
    FLiveFilter = nullptr;
    StopTimer();
    throw;
  }
}

}  // namespace cvn
