// TCVNQueryManager: a run of the query. ExecuteQuery and Execute (one run as
// a statement runs it) set the result up and BuildResultTable fills it by the
// query's shape, then merges the next query of a set operation; the steps
// every shape's build takes over the source rows and the result row; the
// result of a query without a table. The shapes' builds have files of their
// own beside this one: grouping (cvnquerygroup.cpp), aggregates without
// grouping (cvnqueryaggregate.cpp), plain and ordered rows
// (cvnqueryorder.cpp), DISTINCT and set operations (cvnquerysetops.cpp).

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <typeinfo>

#include "engine/exec/managers/cvnexecdatabase.h"
#include "engine/exec/plan/cvnplantree.h"
#include "engine/exec/query/cvnquerymanager.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/rows/cvnrowsetfile.h"

namespace cvn {

namespace {

// Rows visited between two flushes of the result table's batch update.
constexpr int64_t kFlushInterval = 65536;

}  // namespace

TCVNExprToken* TCVNQueryManager::SelectClause() const { return Query().Argument(CVN_QUERY_SELECT); }

// ---- A run --------------------------------------------------------------------------------------------

bool TCVNQueryManager::ExecuteQuery(bool wantProgress, bool generateCursor) {
  if (FLiveResult) throw std::logic_error("TCVNQueryManager: a live result has no result table");
  TCVNExecutionManager::Execute();
  return BuildQuery(wantProgress, generateCursor);
}

bool TCVNQueryManager::BuildQuery(bool wantProgress, bool generateCursor) {
  if (FResultTableManager == nullptr) {
    // The shape decides whether a table is needed at all.
    if (ExecutionDatabase() == nullptr) throw std::logic_error("TCVNQueryManager: no result table to build");
    DecideShapeOnce();
    if (FLiveResult) throw std::logic_error("TCVNQueryManager: a live result has no result table");
    if (!SetupMemoryResult()) SetupResultTable();
  }
  StartTimer();
  try {
    FFoundChanges = SetupResult(generateCursor);
    bool completed = true;
    bool headerWritten = false;
    if (FFoundChanges) {
      FGenerateExecutionPlan =
          FWantExecutionPlan && FBuilder != nullptr && (generateCursor || FMergedInputResult);
      if (FGenerateExecutionPlan) {
        if (FContinuingResult) {
          // The rows appended come from the plan of the stored result.
          if (!FExecutionPlanCopied) ExecutionPlan().AddCachedPlanPrefix();
        } else {
          ExecutionPlan().AddQueryHeader(PlanStatementSQL(*FBuilder, Query()), FMergedInputResult,
                                         FromClause() != nullptr);
        }
        FExecutionPlanCopied = FContinuingResult;
        headerWritten = true;
      }
      // While building, the result answers with its own counter.
      FResultTableManager->SetLoneSource(nullptr);
      FCreatingResult = true;
      try {
        completed = BuildResultTable(wantProgress);
      } catch (...) {
        FCreatingResult = false;
        throw;
      }
      FCreatingResult = false;
      CollectReferencedTableManagers();
      // A result of one table reads that table's counter straight: it is the
      // sum of one, and a cursor over the result asks for it at every move.
      FResultTableManager->SetLoneSource(FReferencedTableManagers.Lone());
    } else {
      FGenerateExecutionPlan = false;
    }
    FUpdateCounter = ReferencedUpdateCounter();
    // A run that hands out a cursor counts the rows the cursor shows (see Execute).
    if (!FCountByCursor) SetAffectedRowCount(FResultTableManager->RowCount());
    ++FExecutionCount;
    StopTimer();
    if (headerWritten && generateCursor && !FMergedInputResult)
      ExecutionPlan().AddQueryTrailer(FResultTableManager->RowCount(), ElapsedTime(), !completed);
    return completed;
  } catch (...) {
    StopTimer();
    throw;
  }
}

bool TCVNQueryManager::RefreshResult() {
  ExecuteQuery(false, false);
  return FFoundChanges;
}

bool TCVNQueryManager::BuildResultTable(bool wantProgress) {
  TCVNQueryResultTableManager& manager = *FResultTableManager;
  manager.BeginBatchUpdate();
  TCVNQueryEvalContext& context = FConditions.Context();
  FResultRows.emplace(manager, FCharacterSet);
  FResultRows->CreateResultRows();
  context.SetResultRow(&FResultRows->ResultRowValues());
  FRowsVisited = 1;
  FTopRowsKept = -1;
  const auto release = [&] {
    context.SetResultRow(nullptr);
    FResultIndex = FResultRows->ResultIndex();
    FResultRows->FreeResultKeyValues();
    FResultRows->FreeResultRows();
  };
  bool completed = false;
  try {
    if (FNoTableResult)
      completed = BuildNoTable(wantProgress);
    else if (FGroupedResult)
      completed = BuildGrouped(wantProgress);
    else if (FDistinctResult)
      completed = BuildDistinct(wantProgress);
    else if (FSingleRowResult)
      completed = BuildSingleRow(wantProgress);
    else
      completed = BuildPlain(wantProgress);
    TCVNExprToken* next = Query().Argument(CVN_QUERY_NEXT);
    if (completed && next != nullptr) {
      std::unique_ptr<TCVNQueryManager>& nextQuery = OtherQueries().NextQuery;
      if (!nextQuery) {
        nextQuery = CreateNextQueryManager(*next);
        // Its rows are merged from its result table: never a live cursor.
        nextQuery->SetWantLiveResult(false);
      }
      nextQuery->SetWantExecutionPlan(FGenerateExecutionPlan);
      nextQuery->SetPlanBuilder(FBuilder);
      completed = nextQuery->ExecuteQuery(wantProgress, false);
      if (WithPlan()) ExecutionPlan().AddMergedQueryPlan(nextQuery->GetExecutionPlan());
      const TCVNExprToken* setOperator = next->Argument(CVN_QUERY_SETOPERATOR);
      if (completed && setOperator != nullptr) MergeResult(setOperator->TokenOperator(), *nextQuery);
    }
    if (completed) {
      FResultCreated = true;
      FLastMaxRows = FEndRange;
    }
    // The buffer blocks need the result table's files, which its manager
    // does not show here: the rows visited only.
    if (WithPlan() && !FMergedInputResult) ExecutionPlan().AddIOStatistics(FRowsVisited, {});
    release();
    manager.EndBatchUpdate();
  } catch (...) {
    release();
    manager.AbortBatchUpdate();
    throw;
  }
  return completed;
}

bool TCVNQueryManager::Execute(bool generateCursor, std::u16string_view resultCursorName, bool readOnlyCursor,
                               bool indexedCursor, std::unique_ptr<TCVNLocalCursor>& resultCursor,
                               bool& foundChanges, bool showProgress) {
  foundChanges = false;
  if (generateCursor) resultCursor.reset();
  TCVNExecutionManager::Execute();
  DecideShapeOnce();
  bool completed = true;
  // A live result comes on its first row already.
  bool positioned = false;
  if (FLiveResult) {
    if (generateCursor) {
      resultCursor = OpenLiveResult(resultCursorName, readOnlyCursor, showProgress, completed);
      positioned = true;
      foundChanges = true;
    } else if (resultCursor) {
      completed = ApplyLiveFilter(*resultCursor, false);
    }
  } else {
    // The cursor handed out shows the range alone: a top-level query (not a
    // view's) may then keep only the rows the range shows.
    FKeepTopRows =
        generateCursor && Query().UpperToken() == nullptr && typeid(*this) == typeid(TCVNQueryManager);
    FCountByCursor = generateCursor;
    try {
      // The run's start above loaded the parameters already.
      completed = BuildQuery(showProgress, generateCursor);
    } catch (...) {
      FKeepTopRows = FCountByCursor = false;
      throw;
    }
    FKeepTopRows = FCountByCursor = false;
    foundChanges = FFoundChanges;
    if (generateCursor) {
      resultCursor = OpenResultCursor(resultCursorName, readOnlyCursor, indexedCursor);
      // Without a cursor after all, the result's rows are the count.
      if (!resultCursor) SetAffectedRowCount(FResultTableManager->RowCount());
    }
  }
  if (resultCursor && generateCursor) {
    if (FRangedResult) {
      resultCursor->SetSequenceRange(FStartRange,
                                     FEndRange == -1 ? std::numeric_limits<int32_t>::max() : FEndRange);
      positioned = false;
    }
    if (!positioned) resultCursor->First();
    SetAffectedRowCount(resultCursor->GetRowCount());
    if (FParamsResult) {
      AssignIntoTargets(*resultCursor);
      resultCursor.reset();
    }
  }
  return completed;
}

// ---- Rows -------------------------------------------------------------------------------------------

// The session may stop the build before each step, and its joins while they
// look for partners, whether the run reports progress or not: a sub-query,
// a view's query or the rows of INSERT ... SELECT run away as a statement's
// own query does.
bool TCVNQueryManager::FirstSourceRow(bool /*wantProgress*/, bool& continueRun) {
  TCVNCursorValue* driver = DriverValue();
  return driver != nullptr && driver->FirstRow(true, continueRun) && continueRun;
}

bool TCVNQueryManager::NextSourceRow(bool /*wantProgress*/, bool& continueRun) {
  if (!FHost.CheckProgressInterval()) {
    continueRun = false;
    return false;
  }
  ++FRowsVisited;
  return DriverValue()->NextRow(true, continueRun) && continueRun;
}

void TCVNQueryManager::ResetResultRow() {
  TCVNRowsetRow& row = Rows().ResultRow();
  row.Initialize();
  row.SetNumber(0);
  TCVNRowsetRowValues& values = Rows().ResultRowValues();
  values.SetRow(&row);
  // Initialize zeroed every byte, but for a deleted row's block (it keeps
  // the bytes that name its BLOB chains); clearing them again would only
  // reset values SetRow has just reset.
  if (row.Status() == TCVNRowsetRow::StatusReused) values.Clear();
  // The rows stored so far, as a memory result counts them without emptying
  // the rows its last query left (it empties them at its first insert).
  FConditions.Context().SetResultGroup(FResultTableManager->PhysicalRowCount() + 1);
}

int32_t TCVNQueryManager::InsertResultRow(bool mayFlush) {
  int32_t number = 0;
  int32_t version = 0;
  int32_t counter = 0;
  FResultTableManager->InsertRow(Rows().ResultRowValues(), number, version, counter, false);
  if (mayFlush && FRowsVisited % kFlushInterval == 0) FResultTableManager->FlushBatchUpdate();
  return number;
}

void TCVNQueryManager::UpdateResultRow() {
  TCVNRowsetRow& row = Rows().ResultRow();
  int32_t counter = row.UpdateCounter();
  FResultTableManager->GotoRowNumber(row.Number());
  FResultTableManager->UpdateRow(Rows().ResultRowValues(), row.Number(), row.Version(), counter);
  if (FRowsVisited % kFlushInterval == 0) FResultTableManager->FlushBatchUpdate();
}

bool TCVNQueryManager::BuildNoTable(bool wantProgress) {
  if (!PrepareSources(wantProgress)) return false;
  if (FSingleRowResult) {
    ResetResultRow();
    EvaluateAggregateColumns(true);
    InsertResultRow();
    FinishGroupedResult();
  } else {
    Rows().EvaluateResultRow(FConditions.Evaluator(), Query());
    InsertResultRow();
  }
  return true;
}

}  // namespace cvn
