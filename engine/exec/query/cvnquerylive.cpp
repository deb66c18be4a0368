// TCVNQueryManager: live results. A query the catalog finds live is answered
// by an indexed cursor on its one base table, showing the select items as its
// columns and only the rows the live filter keeps, instead of a result table.

#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/exec/plan/cvnplantree.h"
#include "engine/exec/query/cvnquerymanager.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/foundation/text/cvncollation.h"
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
    // A cursor for a statement's client (no other table manager to edit
    // through, no plan to write) may be lent to it and come back.
    const bool lendable = editThrough == nullptr && !WithPlan();
    // The source holds the table open for the cursor; a parked cursor, made
    // with its filter, needs no row of it (a new one reads the first).
    const bool reuse = lendable && FParkedCursor != nullptr;
    OpenSource(entry, !reuse);
    TCVNCursorTableManager& tableManager =
        editThrough != nullptr ? *editThrough : SourceValue(entry).Cursor()->TableManager();
    FLiveMade = {};
    // Room to know it while it is out, taken before it is made.
    if (editThrough == nullptr) FLiveOut.reserve(FLiveOut.size() + 1);
    std::unique_ptr<TCVNLocalCursor> cursor;
    if (reuse) cursor = TakeParkedCursor(tableManager, cursorName, readOnly);
    // Not taken up after all: the source stands on its first row as for any new cursor.
    if (reuse && cursor == nullptr) OpenSource(entry);
    if (cursor != nullptr) {
      // Made for an earlier run, with its columns and filter: the filter is
      // evaluated again with this run's values.
      try {
        cursor->SetConstrained(FWantConstrained);
        completed = ApplyLiveFilter(*cursor, wantProgress);
        // A source that is a view: the view's conditions made with the
        // cursor, parked with it, are evaluated again too.
        tableManager.ActivateViewConditions(*cursor);
        cursor->First();
      } catch (...) {
        // It holds no use of its table to give back: parked again, or freed.
        ParkAgain(cursor);
        throw;
      }
      FLiveMade = FLiveParked;
      FLiveMade.Cursor = cursor.get();
      FFoundChanges = true;
      SetAffectedRowCount(cursor->GetRowCount());
      ++FExecutionCount;
      StopTimer();
      return cursor;
    }
    const uint64_t catalogChanges = TCVNCatalog::ChangeCount();
    cursor = std::make_unique<TCVNIndexedLocalCursor>(tableManager, cursorName, readOnly, false);
    // It works on the use the source holds: freed before its caller gives it
    // one of its own (a failure below, an INTO run), it gives back none.
    if (editThrough == nullptr) cursor->ForgoTableUse();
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
    if (editThrough == nullptr) FLiveMade = {cursor.get(), FLiveFilter, readOnly, catalogChanges, lendable};
    FFoundChanges = true;
    SetAffectedRowCount(cursor->GetRowCount());
    ++FExecutionCount;
    StopTimer();
    if (WithPlan()) ExecutionPlan().AddQueryTrailer(cursor->GetRowCount(), ElapsedTime(), !completed);
    return cursor;
  } catch (...) {
    FLiveFilter = nullptr;
    FLiveMade = {};
    StopTimer();
    throw;
  }
}

std::unique_ptr<TCVNLocalCursor> TCVNQueryManager::TakeParkedCursor(TCVNCursorTableManager& tableManager,
                                                                    std::u16string_view cursorName,
                                                                    bool readOnly) {
  std::unique_ptr<TCVNLocalCursor> cursor = std::move(FParkedCursor);
  // The catalog's change count moves with every change of a definition, the
  // table's included; the table manager is the one the source holds open.
  if (&cursor->TableManager() != &tableManager || FLiveParked.CatalogChanges != TCVNCatalog::ChangeCount() ||
      FLiveParked.ReadOnly != readOnly || !SameCodeUnits(cursor->Name(), cursorName) ||
      (FLiveIndex >= 0 && cursor->GetActiveIndex() != FLiveIndex))
    return nullptr;
  // Its First, after the filter's activation, reads the table as it is now.
  // As a new one, it holds no use of its table until its caller gives it one.
  cursor->Unpark(false);
  cursor->ForgoTableUse();
  FLiveFilter = FLiveParked.Filter;
  return cursor;
}

void TCVNQueryManager::ParkAgain(std::unique_ptr<TCVNLocalCursor>& cursor) noexcept {
  try {
    if (cursor->ParkWithFilters()) {
      FParkedCursor = std::move(cursor);
      return;
    }
  } catch (...) {
    // Freed below.
  }
  // Taken up without a use of its table (TakeParkedCursor), it gives back none.
  cursor.reset();
}

void TCVNQueryManager::LendLiveCursor(TCVNLocalCursor& cursor) noexcept {
  if (FLiveMade.Cursor != &cursor) return;
  // Room was reserved when it was made.
  FLiveOut.push_back(FLiveMade);
  // An earlier cursor still out goes as ever when it goes.
  if (FLiveMade.Lendable) FLiveLent = FLiveMade;
  FLiveMade = {};
  cursor.SetKeeper(this);
}

void TCVNQueryManager::ForgetLiveCursor(const TCVNLocalCursor& cursor) noexcept {
  if (FLiveLent.Cursor == &cursor) FLiveLent = {};
  for (auto it = FLiveOut.begin(); it != FLiveOut.end(); ++it) {
    if (it->Cursor == &cursor) {
      FLiveOut.erase(it);
      return;
    }
  }
}

void TCVNQueryManager::LetLiveCursorsGo() noexcept {
  for (const TLiveCursorMade& out : FLiveOut) {
    out.Cursor->SetKeeper(nullptr);
    if (out.Filter != nullptr) out.Filter->KeepRowsAsFound();
  }
  FLiveOut.clear();
  FLiveLent = {};
}

bool TCVNQueryManager::KeepDeletedCursor(std::unique_ptr<TCVNLocalCursor>& cursor) noexcept {
  const bool lent = cursor.get() == FLiveLent.Cursor;
  const TLiveCursorMade made = FLiveLent;
  ForgetLiveCursor(*cursor);
  if (!lent) return false;
  if (FParkedCursor != nullptr) return false;
  try {
    if (!cursor->ParkWithFilters()) return false;
  } catch (...) {
    return false;
  }
  FParkedCursor = std::move(cursor);
  FLiveParked = made;
  FLiveParked.Cursor = FParkedCursor.get();
  // The use of its table the cursor held goes, as it would with the
  // cursor; the query's source holds the table open meanwhile.
  TCVNLocalCursor& parked = *FParkedCursor;
  try {
    parked.TableManager().Close();
  } catch (const std::exception& error) {
    try {
      parked.TableManager().LogException(error, fcFreeCursor);
    } catch (...) {
      // Recorded or not, the give-back's failure ends here.
    }
    // Parked, it gives back nothing more when it goes.
    FParkedCursor.reset();
  } catch (...) {
    FParkedCursor.reset();
  }
  return true;
}

void TCVNQueryManager::CursorGone(const TCVNLocalCursor& cursor) noexcept { ForgetLiveCursor(cursor); }

}  // namespace cvn
