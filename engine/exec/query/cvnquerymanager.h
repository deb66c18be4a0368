#pragma once
// TCVNQueryManager: runs one SELECT. This part prepares the query's sources
// before a result is built: it opens (or refreshes) the cursor of every FROM
// entry, turns the conditions the compiler attached to each entry into query
// filters (row bitmaps, through an index or by a scan), moves a condition on
// an inner-join target whose index was rejected for its cost to the WHERE
// list (it is then tested on the joined rows), chooses which table drives the
// joins, and turns every ON condition into a join filter on the joined
// table's cursor, which the driver's cursor value evaluates again for every
// outer row (nested loops).
//
// The class's parts are defined in files named for them: the sources and
// their joins (cvnqueryjoin.cpp), the result's shape (cvnqueryshape.cpp)
// and its reuse (cvnqueryreuse.cpp), a run (cvnquerybuild.cpp), grouping
// (cvnquerygroup.cpp), aggregates without grouping (cvnqueryaggregate.cpp),
// plain and ordered rows (cvnqueryorder.cpp), DISTINCT and set operations
// (cvnquerysetops.cpp), sub-queries (cvnquerysubquery.cpp), live results
// (cvnquerylive.cpp) and the result table (cvnqueryresult.cpp).
//
// A changed join order is a change of the query's tree and stays for later
// runs. Filters stay on the source cursors after a build; the next
// PrepareSources drops them and puts every moved condition back first, so
// that each build starts from the compiled conditions.
//
// A query manager belongs to its owner (prepared statement, value, view) and
// runs on the thread of its session.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "engine/exec/execution/cvnexecmgr.h"
#include "engine/exec/execution/cvnresultmgr.h"
#include "engine/exec/execution/cvnresultrows.h"
#include "engine/exec/plan/cvnexecplan.h"
#include "engine/exec/query/cvnchoiceprograms.h"
#include "engine/exec/query/cvnqueryeval.h"
#include "engine/sql/core/cvnexprservices.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/storage/cache/cvnblockpool.h"
#include "engine/storage/cursors/cvncursorvalue.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/cursors/cvnlocalfilters.h"

namespace cvn {

// What DecideResultShape decides for a query manager, together: a later
// manager of the same tree takes the decisions kept with it in one copy.
struct TCVNQueryShapeDecisions {
  bool FLiveResult = false;
  bool FLiveOrderedResult = false;
  bool FNoTableResult = false;
  bool FSingleRowResult = false;
  bool FFunctionResult = false;
  bool FDistinctResult = false;
  bool FGroupedResult = false;
  bool FOrderedResult = false;
  bool FMergedResult = false;
  bool FMergedInputResult = false;
  bool FRangedResult = false;
  // The query reads one stored table (or none) and has no parameters or
  // INTO targets (ReadsOneStoredTableAlone); false until the shape is decided.
  bool FOneStoredTable = false;
  // The query has INTO targets.
  bool FParamsResult = false;
  int32_t FLiveIndex = -1;
  // The index of the table's definition that answers an indexed MIN or MAX
  // (IsIndexedExtreme); -1 when none was found.
  int32_t FExtremeIndex = -1;
};

class TCVNQueryManager : public TCVNExecutionManager,
                         public TCVNResultQuery,
                         private TCVNSubQueries,
                         private TCVNQueryShapeDecisions,
                         private TCVNCursorKeeper {
 public:
  // The join-index threshold without a JOININDEXTHRESHHOLD option.
  static constexpr double DefaultJoinIndexThreshold = 0.75;
  // The no-index threshold of every other query filter.
  static constexpr double DefaultNoIndexThreshold = 2.0;

  // query (a validated ttQUERY), evaluatorToUse (the session's) and host
  // outlive the manager; host opens the FROM entries' tables. factory makes
  // the evaluator of the conditions (the query's own without one).
  TCVNQueryManager(TCVNLocalExprEvaluator& evaluatorToUse, TCVNExprToken& query,
                   TCVNTableReferenceHost& host);
  TCVNQueryManager(TCVNLocalExprEvaluator& evaluatorToUse, TCVNExprToken& query, TCVNTableReferenceHost& host,
                   const TCVNQueryConditionEvaluator::TEvaluatorFactory& factory);
  ~TCVNQueryManager() override;

  // Some statements make a manager for every run and free it at the run's
  // end: from the thread's pooled pieces, not the general allocator (whose
  // free of a piece this size skips its fast per-thread lists).
  static void* operator new(std::size_t size) { return TCVNBlockMemoryPool::Allocate(size); }
  static void operator delete(void* memory, std::size_t size) noexcept {
    TCVNBlockMemoryPool::Release(memory, size);
  }

  TCVNExprToken& Query() const noexcept { return *Tokens(); }
  TCVNTableReferenceHost& Host() const noexcept { return FHost; }
  TCVNQueryConditionEvaluator& ConditionEvaluator() noexcept { return FConditions; }
  // Whether this run writes its plan (to ExecutionPlan()), and the builder
  // that writes conditions in it (the session's); no plan lines without a
  // builder. The builder outlives its use.
  bool GenerateExecutionPlan() const noexcept { return FGenerateExecutionPlan; }
  void SetGenerateExecutionPlan(bool value) noexcept { FGenerateExecutionPlan = value; }
  // The caller wants a plan: a run writes one when it builds the result and
  // generates a cursor, or when the query is an input of a set operation.
  bool WantExecutionPlan() const noexcept { return FWantExecutionPlan; }
  void SetWantExecutionPlan(bool value) noexcept { FWantExecutionPlan = value; }
  void SetPlanBuilder(TCVNExprBuilder* value) noexcept { FBuilder = value; }

  // ---- Sources ---------------------------------------------------------------------------------
  // Drops the filters of the last build, opens every FROM entry, creates and
  // applies the source filters, orders the joins (unless NOJOINOPTIMIZE) and
  // creates the join filters. False when the session asked to stop while a
  // filter was evaluated. Each entry's value stands on its first row, unless
  // not readFirstRows: for a build that moves the values before it reads
  // them (or reads no row at all).
  bool PrepareSources(bool wantProgress, bool readFirstRows = true);
  // Every join filter dropped from its cursor and forgotten.
  void DropJoinFilters() {
    if (FJoinFiltersSet) DropJoinFiltersSet();
  }
  // Every condition filter dropped from its cursor and forgotten; every
  // condition moved to the WHERE list goes back to its entry.
  void RestoreSourceConditions() {
    if (FSourceFiltersSet) RestoreSourceConditionsSet();
  }
  // Whether the condition filters of the last build serve this one as they
  // stand, each with its index navigators and key lists, to be evaluated
  // again with this run's values: every condition of every FROM entry has
  // its filter on the entry's cursor as it is now, none moved to the WHERE
  // list and none on an inner-join target (whose conditions may move by
  // the run's estimates), there is no plan to write, and the catalogs are
  // unchanged since the filters were made (the cursors' columns and
  // indexes, which the choice of indexes reads, change only with them
  // while the query holds its tables open). A prepared query run again
  // would otherwise drop them and make them anew.
  bool SourceFiltersStand() const;
  // The kept condition filters made inactive (the last one first, so that
  // none is evaluated again for those after it), before the entry's cursor
  // takes in the table's changes.
  void DeactivateSourceFilters();
  // A query filter for every entry's condition that has none. On an
  // inner-join target the filter's no-index threshold is the join-index
  // threshold, and a condition whose index was rejected for its cost moves to
  // the WHERE list instead (a WHERE clause is made when the query has none).
  void CreateSourceFilters();
  // Activates the condition filters whose OptimizeType lies in
  // [minOptimizeType, maxOptimizeType]; false as soon as one was stopped.
  bool ApplySourceFilters(int32_t minOptimizeType, int32_t maxOptimizeType, bool wantProgress);
  // Every WHERE condition holds for the current joined row (true without WHERE).
  bool WhereConditionsTrue();
  // A join filter on the joined entry's cursor for every join with an ON
  // condition (a cross join has none and yields every combination).
  void CreateJoinFilters();

  // ---- Join order --------------------------------------------------------------------------------
  // Makes a smaller inner-join target the driver while the estimates allow
  // it (JOINOPTIMIZECOSTS: row counts as well as index use); the target of a
  // LEFT OUTER join, or an inner-join target reached through one, never
  // drives. Answers whether the order changed.
  bool OptimizeJoinOrder();
  // OptimizeType 2, OptimizeCount the driver's rows (wantCosts; else 0),
  // OptimizeCost 0, then its joins' estimates.
  void EstimateDriverCosts(TCVNExprToken& driver, bool wantCosts);
  // Each joined entry's OptimizeType (and OptimizeCount with wantCosts) from
  // a temporary filter of its ON condition, recursively; the entry's type is
  // merged with its joins' and its count multiplied by their summed counts.
  void EstimateJoinCosts(TCVNExprToken& entry, bool wantCosts);

  // ---- Re-running ------------------------------------------------------------------------------
  // Runs again on every execution: no FROM, a correlated sub-query, or a
  // call of a non-deterministic function (CURRENT_DATE, CURRENT_TIME,
  // CURRENT_TIMESTAMP, RAND, CURRENT_GUID, CURRENT_USER) or of a user
  // function anywhere in the query, its sub-queries included: such a result
  // is never reused.
  // Decided from the tree when first asked: a manager that runs once (as
  // most do) never needs it, and the moves of conditions between the entries
  // and the WHERE list change nothing it looks at.
  bool AlwaysExecute() const {
    DecideRerunPolicy();
    return FAlwaysExecute;
  }
  // Runs once per statement execution (a query with input parameters that
  // is an uncorrelated sub-query, a set-operation input or a derived table).
  bool AlwaysExecuteOnce() const {
    DecideRerunPolicy();
    return FAlwaysExecuteOnce;
  }
  // Runs whenever a cursor is asked for (a top-level query with input parameters).
  bool AlwaysExecuteCursor() const {
    DecideRerunPolicy();
    return FAlwaysExecuteCursor;
  }
  // The statement manager starts the count again before each statement execution.
  void ResetExecutionCount() noexcept { FExecutionCount = 0; }
  // Whether the last run built (or extended) the result instead of reusing it.
  bool FoundChanges() const noexcept { return FFoundChanges; }
  // ---- TCVNResultQuery (what the result table asks) --------------------------------------
  bool CreatingResult() const override { return FCreatingResult; }
  int32_t GetReferencedUpdateCounter() override { return ReferencedUpdateCounter(); }
  bool IsViewQuery() const override { return false; }
  // Runs the query again without a cursor; whether it found changes.
  bool RefreshResult() override;

  // Asks each table the query reads whether another session changed it
  // (until one says so) and compares the sum of their update counters with
  // the one stored after the last run (storing the new sum).
  bool ReferencedTablesChanged();
  // The host's check of every source cursor the query keeps open from an
  // earlier run (TCVNTableReferenceHost::CheckKeptTableReference), those of
  // its sub-queries and of the next query included: a stored result is
  // reused only while the current user may still read what it was built
  // from. Raises the host's refusal.
  void CheckKeptSources();

  // ---- Live results --------------------------------------------------------------------------
  // A live result is allowed (true from the start); a live cursor refuses
  // rows that do not satisfy the query.
  bool WantLiveResult() const noexcept { return FWantLiveResult; }
  void SetWantLiveResult(bool value) noexcept { FWantLiveResult = value; }
  bool WantConstrained() const noexcept { return FWantConstrained; }
  void SetWantConstrained(bool value) noexcept { FWantConstrained = value; }
  // The result is a cursor on the query's one base table (decided at the first run).
  bool LiveResult() const noexcept { return FLiveResult; }
  bool LiveOrderedResult() const noexcept { return FLiveOrderedResult; }
  int32_t LiveIndex() const noexcept { return FLiveIndex; }
  // Whether the query can run as a live cursor on its one base table, and on
  // which index (the catalog's decision; no live result without a catalog).
  // Every visible select item must also be a plain column of the table: a
  // computed column of a live cursor is not made here, so such a query is
  // answered from a result table.
  virtual bool ReturnsLiveResult(int32_t& liveIndex);
  // A live result's cursor (the caller's): an indexed cursor on the base
  // table, ordered by the live index, its columns the select items, showing
  // only the rows that satisfy the query's conditions (the live filter);
  // completed is false when the session asked to stop while that filter was
  // evaluated. The first call decides the shape. The cursor goes before the
  // manager: its filter evaluates through the manager's evaluator. It works
  // on the use of its table that the query's source holds and holds none of
  // its own (TCVNLocalCursor::HoldsTableUse) until its caller gives it one;
  // freed before that, it gives back none.
  // editThrough: the table manager the cursor reads and changes rows through
  // and gives its use back to (a view's manager over the base table); the
  // manager of the FROM entry's cursor when null, and when that shows a view
  // the cursor shows the view's rows alone (AddViewConditions). Requires: a
  // live result (std::logic_error).
  std::unique_ptr<TCVNLocalCursor> OpenLiveResult(std::u16string_view cursorName, bool readOnly,
                                                  bool wantProgress, bool& completed,
                                                  TCVNCursorTableManager* editThrough = nullptr);
  // The live filter on cursor made from the FROM entry's first condition;
  // evaluated again by ApplyLiveFilter (true without conditions).
  void CreateLiveFilter(TCVNLocalCursor& cursor);
  bool ApplyLiveFilter(TCVNLocalCursor& cursor, bool wantProgress);
  // Forgets the live filter (its cursor is going).
  void ClearLiveFilter() noexcept { FLiveFilter = nullptr; }
  // The live cursor this manager's last run made for a statement's client
  // (OpenLiveResult without editThrough or a plan), once it holds a use of
  // its table of its own: when the client deletes it, it comes back to this
  // manager, parked with its columns, filter and navigators and without
  // that use, and the next run takes it up again instead of building a new
  // one, while the catalog and the table it reads are the same. Nothing for
  // any other cursor. One cursor is lent at a time (a later one lent, the
  // earlier one is freed as ever when it goes); the manager going first
  // leaves the cursor to be freed as ever. Every live cursor handed so to
  // a client (also one made with a plan) is known until it goes: the
  // manager going first leaves each with the rows its filter last found,
  // its filter no longer reading this manager's tree and evaluator.
  void LendLiveCursor(TCVNLocalCursor& cursor) noexcept;

  // ---- The result table ------------------------------------------------------------------------
  // The table the query is evaluated into: one given here (not owned, it
  // outlives its use), or, without one, a temporary table of the session
  // that the first run creates and opens through the context's execution
  // database and that the manager releases when it goes.
  TCVNQueryResultTableManager* ResultTableManager() const noexcept { return FResultTableManager; }
  void SetResultTableManager(TCVNQueryResultTableManager* value) noexcept { FResultTableManager = value; }
  // The result table this manager created (nullptr for a given one or a live result).
  TCVNBaseTable* ResultTable() const noexcept { return FResultTable; }
  // Builds store each result row on its own through the result's indexes,
  // as before rows were gathered in memory: no ordered batch, no group held
  // back. The answers are the same either way; tests compare the two.
  void SetRowsStoredOneByOne(bool value) noexcept { FRowsStoredOneByOne = value; }
  // A source table of the query is encrypted: so is the result table (decided at its creation).
  bool EncryptedResult() const noexcept { return FEncryptedResult; }
  // The query has INTO targets: a run with a cursor copies the result's
  // first row into them and hands no cursor out.
  bool ParamsResult() const noexcept { return FParamsResult; }
  // Creates the result table through the context's execution database
  // (encrypted when a source is, with PrepareResultTable's additions) and
  // opens its manager for this query; nothing when a manager is set.
  // Requires: an execution database (std::logic_error).
  void SetupResultTable();
  // Closes and removes a result table this manager created (the removal
  // runs even when the close fails, whose error then travels on), or gives
  // back its use of a result held in memory.
  void ReleaseResultTable();
  // A result known to hold at most one row (an aggregate without GROUP BY,
  // a SELECT without FROM; no range, no set operation) is held in memory by
  // the database when it can: true when this run's result is such one.
  bool SetupMemoryResult();
  // The result is held in memory (no result table).
  bool MemoryResult() const noexcept { return FMemoryResult != nullptr; }

  // One run as a statement runs it. A live result: with generateCursor a new
  // live cursor, else the live filter applied again on resultCursor when one
  // is passed. A table result: ExecuteQuery, then with generateCursor a
  // cursor over the result (OpenResultCursor). A ranged result's cursor
  // shows the rows of the range; the affected-row count is the cursor's row
  // count; with INTO targets the cursor's first row goes into them and the
  // cursor is freed. foundChanges: the run built (or opened) the result
  // instead of reusing it. Answers whether the run completed.
  bool Execute(bool generateCursor, std::u16string_view resultCursorName, bool readOnlyCursor,
               bool indexedCursor, std::unique_ptr<TCVNLocalCursor>& resultCursor, bool& foundChanges,
               bool showProgress);
  using TCVNExecutionManager::Execute;
  // A read-only cursor over the built result table: indexed on the result
  // index when indexed or ranged, else in row order; its columns map the
  // table's one to one. It takes a use of the result table's manager, which
  // it gives back when it goes. nullptr without a result table. The cursor
  // may be one a reader deleted, on no row: its caller positions it (First)
  // before anything else.
  virtual std::unique_ptr<TCVNLocalCursor> OpenResultCursor(std::u16string_view cursorName, bool readOnly,
                                                            bool indexed);
  // The shape of the result, decided at the first run.
  bool NoTableResult() const noexcept { return FNoTableResult; }
  bool GroupedResult() const noexcept { return FGroupedResult; }
  bool OrderedResult() const noexcept { return FOrderedResult; }
  bool DistinctResult() const noexcept { return FDistinctResult; }
  bool MergedResult() const noexcept { return FMergedResult; }
  bool SingleRowResult() const noexcept { return FSingleRowResult; }
  bool FunctionResult() const noexcept { return FFunctionResult; }
  bool RangedResult() const noexcept { return FRangedResult; }
  // RANGE bounds: from 1 (a lower start counts as 1); -1: no end.
  int32_t StartRange() const noexcept { return FStartRange; }
  int32_t EndRange() const noexcept { return FEndRange; }
  // The result table holds a complete result of the last run.
  bool ResultCreated() const noexcept { return FResultCreated; }
  // The last run went on from the rows a ranged run had stopped before.
  bool ContinuingResult() const noexcept { return FContinuingResult; }
  int32_t ExecutionCount() const noexcept { return FExecutionCount; }
  // The result index a cursor shows the rows in ("__OrderBy" when the table
  // has one); -1 before a build.
  int32_t ResultIndex() const noexcept { return FResultIndex; }

  // Decides the shape of a result table from the query (the catalog's shape
  // tests); COUNT(*) of one table without WHERE conditions left is answered
  // from the filtered cursor's row count. The decisions are kept with the
  // query's token for the next manager of the same tree, while the catalogs
  // are unchanged.
  void DecideResultShape();
  // The RANGE bounds evaluated again.
  void ApplyRange();
  // One run into the result table: the first run decides the shape. A later
  // run reuses the stored result while the tables it reads are unchanged
  // (unless the query always runs again, see AlwaysExecute), or, for a plain
  // result whose last run stopped at its range end, goes on from the next
  // source row when the range grew; otherwise it empties the table and
  // builds it again. Answers whether the build completed (false when the
  // session asked to stop: the rows built so far stay, ResultCreated false).
  // Requires: a result table manager (std::logic_error).
  bool ExecuteQuery(bool wantProgress, bool generateCursor = true);
  // Fills the result table by the query's shape and, when a next query of a
  // set operation follows, runs it and merges its result; whether it completed.
  bool BuildResultTable(bool wantProgress);
  // Merges other's complete result into this one by the set operator:
  // EXCEPT (ALL) deletes one stored row per row of other; INTERSECT (ALL)
  // deletes the stored rows other lacks; UNION adds other's rows not stored
  // yet, UNION ALL every row of other. The inputs of EXCEPT, INTERSECT and
  // UNION are distinct already, those of the ALL forms not, so EXCEPT ALL
  // gives m - n of a row and INTERSECT ALL keeps every occurrence found in
  // other. Requires: both result tables have "__Distinct" where it is used.
  void MergeResult(TCVNTokenOperator setOperator, TCVNQueryManager& other);
  // The manager of the next query of a set operation, made on first use.
  TCVNQueryManager* NextQueryManager() const noexcept {
    return FOtherQueries ? FOtherQueries->NextQuery.get() : nullptr;
  }
  // The manager of a sub-query, made when it first runs; null before.
  TCVNQueryManager* SubQueryManager(const TCVNExprToken& subQuery) const;

 protected:
  // Makes the manager of the next query of the set operation (with its
  // result table); the default runs it with this manager's evaluator and
  // host, its result table still to be given.
  virtual std::unique_ptr<TCVNQueryManager> CreateNextQueryManager(TCVNExprToken& nextQuery);
  // The same for a sub-query of the query's expressions.
  virtual std::unique_ptr<TCVNQueryManager> CreateSubQueryManager(TCVNExprToken& subQuery);
  // What the result table gets before it is stored (a view's indexes); nothing here.
  virtual void PrepareResultTable(TCVNBaseTable& /*resultTable*/) {}

 public:
  // The cursor value of a FROM entry: 1000 "closed cursor" before
  // PrepareSources opened it.
  TCVNCursorValue& SourceValue(const TCVNExprToken& entry) const;
  // The first FROM entry's value (whose rows are the joined rows); null without FROM.
  TCVNCursorValue* DriverValue() const;

 private:
  TCVNExprToken* FromClause() const;
  TCVNExprToken* WhereClause() const;
  static TCVNExprToken* ConditionsOf(const TCVNExprToken& entry);
  static TCVNExprToken* JoinsOf(const TCVNExprToken& entry);
  int32_t RowCountOf(const TCVNExprToken& entry) const;
  // The entry's value, made when missing, opened (or refreshed); see
  // TCVNCursorValue::Open for readFirstRow.
  void OpenSource(TCVNExprToken& entry, bool readFirstRow = true);
  // A query filter of condition on entry's cursor, its other tables' columns linked.
  TCVNQueryFilter& CreateFilter(TCVNExprToken& entry, TCVNExprToken& condition, bool optimizationOrder,
                                const TCVNQueryFilterOptions& options);
  static void DropFilter(TCVNExprToken& token);
  // Columns of other tables than entry become linked columns (values while a
  // filter on entry's cursor tests its rows), entry's own plain columns.
  static void LinkColumns(TCVNExprToken* token, const TCVNExprToken& entry);
  // ---- Building (cvnquerybuild.cpp and the shapes' files beside it) ----
  TCVNQueryResultRows& Rows() { return *FResultRows; }
  TCVNExprToken* SelectClause() const;
  bool FirstSourceRow(bool wantProgress, bool& continueRun);
  bool NextSourceRow(bool wantProgress, bool& continueRun);
  // The result row fresh: row number 0, every value NULL.
  void ResetResultRow();
  // Answers the new row's number. mayFlush: the batch update is flushed
  // every 65,536 rows visited.
  int32_t InsertResultRow(bool mayFlush = true);
  void UpdateResultRow();
  void EvaluateGroupByColumns();
  // Every select item that refers to no other item; with constantsOnly only
  // those without column references either; with skipGrouped not the items
  // a GROUP BY item names (their values are the group's already); with
  // skipAggregates not the aggregates (over no rows they keep their empty
  // answer: NULL, or COUNT's 0).
  // A plain item whose value the group's key fixes (kItemFixed) counts as
  // grouped for skipGrouped: a kept group's row holds it from its first row.
  void EvaluateAggregateColumns(bool constantsOnly, bool skipGrouped = false, bool skipAggregates = false);
  // What each select item is (FSelectItemKinds), looked at once for the
  // manager's select list.
  void DecideSelectItemKinds(TCVNExprToken& select);
  // Marks kItemFixed, for this build, on each plain select item that is a
  // column whose value cannot differ between the rows of a kept group: a
  // column of a FROM entry whose row the group fixes (an entry the GROUP BY
  // columns cover the primary key of with its whole-number columns, or one
  // an inner or outer join's ON condition ties by each of its primary key's
  // columns to whole-number columns of fixed entries, where the join leaves
  // it no row on some rows of a group and not on others never), or a
  // whole-number column a WHERE conjunct (or a condition of an entry no
  // join leaves NULL) holds equal to a whole-number constant. Such an item
  // is taken once, when the group starts, instead of on every row (the
  // value "the group's last row's" is the first row's). Nothing is marked
  // when a right or full join takes part.
  void MarkFixedItems();
  // The items MarkFixedItems marked, evaluated into the result row.
  void EvaluateFixedItems();
  // Items over other items computed from the stored rows; HAVING applied.
  void FinishGroupedResult();
  bool BuildNoTable(bool wantProgress);
  bool BuildGrouped(bool wantProgress);
  bool BuildDistinct(bool wantProgress);
  bool BuildSingleRow(bool wantProgress);
  // MIN or MAX of an indexed column of the one table, without conditions
  // or joins: answered from the index's first (last) key.
  bool IsIndexedExtreme();
  // DecideResultShape's decisions taken from the tree and the catalog.
  void DecideResultShapeFromCatalog();
  // The cursor's index that answers MIN or MAX of column: the one the shape
  // decision found while the cursor's index there still serves, else the
  // cursor's own choice (-1: none).
  int32_t ExtremeIndex(const TCVNLocalCursor& cursor, const TCVNExprToken& column) const;
  // driver: the value of the first FROM entry (DriverValue).
  bool BuildIndexedExtreme(TCVNCursorValue& driver, bool wantProgress);
  bool BuildPlain(bool wantProgress);
  // Whether the plain result needs further rows for the range asked now.
  bool RangeNeedsMoreRows() const noexcept;
  // Whether the values on the tree are those FNotingEvaluator noted (see
  // the destructor); the sub-queries and the next query are asked apart.
  bool OnlyNotedValues() const;
  // The part of OnlyNotedValues the compiled tree decides (kept with the
  // shape decisions as FOneStoredTable).
  bool ReadsOneStoredTableAlone() const;
  // Sets the three AlwaysExecute flags once.
  void DecideRerunPolicy() const;
  bool SourcesEncrypted() const;
  void AssignIntoTargets(TCVNLocalCursor& cursor);
  void DecideShapeOnce();
  // The live cursor's columns: one per visible select item, named by it.
  void MapLiveColumns(TCVNLocalCursor& cursor);
  // The parked live cursor taken up for this run when it was made with
  // these and the catalog is unchanged since (FLiveFilter its filter again);
  // null otherwise (a parked one that does not serve is freed).
  std::unique_ptr<TCVNLocalCursor> TakeParkedCursor(TCVNCursorTableManager& tableManager,
                                                    std::u16string_view cursorName, bool readOnly);
  // A cursor taken up from the park whose run failed goes back there, or
  // is freed without giving back the table use it no longer holds.
  void ParkAgain(std::unique_ptr<TCVNLocalCursor>& cursor) noexcept;
  // ---- TCVNCursorKeeper ----
  bool KeepDeletedCursor(std::unique_ptr<TCVNLocalCursor>& cursor) noexcept override;
  void CursorGone(const TCVNLocalCursor& cursor) noexcept override;
  // Whether the run must evaluate the query (else the stored result stands).
  bool SetupResult(bool generateCursor);
  // ExecuteQuery after the run's start (the base class's Execute, which
  // loads the parameters): Execute starts the run itself.
  bool BuildQuery(bool wantProgress, bool generateCursor);
  // The table managers of the FROM entries' cursors, each once.
  void CollectReferencedTableManagers();
  int32_t ReferencedUpdateCounter();
  // ---- TCVNSubQueries ----
  TCVNQueryManager& MakeSubQueryManager(TCVNExprToken& query);
  int32_t RunSubQuery(TCVNExprToken& query) override;
  int32_t SubQueryRowCount(TCVNExprToken& query) override;
  bool SubQueryHolds(TCVNExprToken& query, const TCVNValue& value, int32_t partialLength,
                     bool caseInsensitive) override;
  void SubQueryFirstValue(TCVNExprToken& query, TCVNValue& value) override;
  std::u16string ConditionPlan(const TCVNExprToken& condition) const;
  bool WithPlan() const noexcept { return FGenerateExecutionPlan && FBuilder != nullptr; }

  TCVNTableReferenceHost& FHost;
  int32_t FCharacterSet;
  TCVNQueryConditionEvaluator FConditions;
  // The condition evaluator's expression evaluator when it is exactly the
  // query's own, which notes the nodes it gives values (null otherwise).
  TCVNQueryExprEvaluator* FNotingEvaluator = nullptr;
  // Where the values of the last run over the tree wait for this one (with
  // the kept shape decisions); null before the shape is decided.
  TCVNKeptValues* FKeptValues = nullptr;
  // A query filter was made on a source (the tree's conditions may have
  // moved since).
  bool FFiltersMade = false;
  bool FGenerateExecutionPlan = false;
  bool FWantExecutionPlan = false;
  // The plan of a stored result was prefixed with the cached-plan note.
  bool FExecutionPlanCopied = false;
  TCVNExprBuilder* FBuilder = nullptr;
  // The WHERE clause made by CreateSourceFilters for moved conditions.
  bool FMadeWhere = false;
  // Only this manager puts filters on the tree's conditions and joins and
  // moves conditions to the WHERE list, and it takes them all back before it
  // goes: until it first does, and again once it took them back, there is
  // nothing to walk the tree for (a query without conditions or joins, or a
  // single-row build, would walk it four times a run for nothing).
  bool FSourceFiltersSet = false;
  // The catalogs' change count (TCVNCatalog::ChangeCount) when the
  // condition filters now set were made.
  uint64_t FSourceFiltersCatalog = 0;
  bool FJoinFiltersSet = false;
  void DropJoinFiltersSet();
  void RestoreSourceConditionsSet();

  TCVNQueryResultTableManager* FResultTableManager = nullptr;
  // Made in place at each build (most queries build once a manager).
  std::optional<TCVNQueryResultRows> FResultRows;
  bool FShapeDecided = false;
  // SetupResult ran before: later runs reuse, continue or rebuild.
  bool FRunBefore = false;
  TCVNBaseTable* FResultTable = nullptr;
  // The one-row result the database holds in memory for this query instead
  // of FResultTable (this manager holds one use of it); null otherwise.
  TCVNMemoryResult* FMemoryResult = nullptr;
  bool FEncryptedResult = false;
  bool FWantLiveResult = true;
  bool FWantConstrained = false;
  TCVNQueryFilter* FLiveFilter = nullptr;
  // A live cursor as made (or taken up) for a statement's client, with what
  // it was made with: the one the last run made, until lent; the one lent
  // and out with the client; the one parked for the next run.
  struct TLiveCursorMade {
    TCVNLocalCursor* Cursor = nullptr;
    TCVNQueryFilter* Filter = nullptr;
    bool ReadOnly = false;
    uint64_t CatalogChanges = 0;
    // May come back to be parked (else only known while it is out).
    bool Lendable = false;
  };
  TLiveCursorMade FLiveMade;
  TLiveCursorMade FLiveLent;
  TLiveCursorMade FLiveParked;
  // Every cursor out with a client whose keeper this manager is, the lent
  // one among them.
  std::vector<TLiveCursorMade> FLiveOut;
  // Forgets cursor among FLiveOut (and as FLiveLent).
  void ForgetLiveCursor(const TCVNLocalCursor& cursor) noexcept;
  // The manager goes: each cursor out is left to be freed as ever, its
  // filter keeping the rows it found (KeepRowsAsFound).
  void LetLiveCursorsGo() noexcept;
  std::unique_ptr<TCVNLocalCursor> FParkedCursor;
  int32_t FStartRange = 1;
  int32_t FEndRange = -1;
  int32_t FLastMaxRows = -1;
  bool FCreatingResult = false;
  bool FResultCreated = false;
  bool FContinuingResult = false;
  // A ranged plain build stopped on a source row it has not used yet.
  bool FPendingSourceRow = false;
  // This run hands out a cursor that shows only the range: an ordered
  // build may keep just the first FEndRange rows.
  bool FKeepTopRows = false;
  // SetRowsStoredOneByOne.
  bool FRowsStoredOneByOne = false;
  // This run hands out a cursor, whose row count is the affected-row count:
  // the build does not count the result's rows first.
  bool FCountByCursor = false;
  // The rows an ordered build kept when it dropped later ones (-1: all kept).
  int32_t FTopRowsKept = -1;
  int32_t FExecutionCount = 0;
  mutable bool FRerunPolicyDecided = false;
  mutable bool FAlwaysExecute = false;
  mutable bool FAlwaysExecuteOnce = false;
  mutable bool FAlwaysExecuteCursor = false;
  bool FFoundChanges = false;
  // The table managers a result reads, each once, in the order met. The
  // usual one or few are held in place: a manager is made for every run of
  // some statements, and a list of its own cost an allocation and its free
  // each time.
  class TReferencedTables {
   public:
    void Clear() noexcept {
      FCount = 0;
      FMore.clear();
    }
    // manager alone (none when null).
    void SetLone(TCVNCursorTableManager* manager) noexcept {
      if (!FMore.empty()) FMore.clear();
      FInPlace[0] = manager;
      FCount = manager != nullptr ? 1 : 0;
    }
    // Adds manager unless it is there already. Every run of a query adds
    // its tables again: the few held in place are looked at one by one.
    void Add(TCVNCursorTableManager* manager) {
      if (FMore.empty()) {
        for (size_t i = 0; i < FCount; ++i)
          if (FInPlace[i] == manager) return;
        if (FCount < kInPlace) {
          FInPlace[FCount++] = manager;
          return;
        }
        FMore.assign(FInPlace.begin(), FInPlace.begin() + static_cast<std::ptrdiff_t>(FCount));
      } else if (std::find(FMore.begin(), FMore.end(), manager) != FMore.end()) {
        return;
      }
      FMore.push_back(manager);
    }
    TCVNCursorTableManager* const* begin() const noexcept {
      return FMore.empty() ? FInPlace.data() : FMore.data();
    }
    TCVNCursorTableManager* const* end() const noexcept {
      return begin() + (FMore.empty() ? FCount : FMore.size());
    }
    // The one table when there is exactly one; nullptr otherwise.
    TCVNCursorTableManager* Lone() const noexcept {
      return FMore.empty() && FCount == 1 ? FInPlace[0] : nullptr;
    }

   private:
    static constexpr size_t kInPlace = 4;
    std::array<TCVNCursorTableManager*, kInPlace> FInPlace{};
    size_t FCount = 0;
    // Every one of them, once there are more than kInPlace.
    std::vector<TCVNCursorTableManager*> FMore;
  };
  TReferencedTables FReferencedTableManagers;
  int32_t FUpdateCounter = 0;
  int32_t FResultIndex = -1;
  int64_t FRowsVisited = 0;
  // Per select item (EvaluateAggregateColumns): refers to other items,
  // reads columns, is an aggregate.
  static constexpr uint8_t kItemSkipped = 1;
  static constexpr uint8_t kItemReadsColumns = 2;
  static constexpr uint8_t kItemAggregate = 4;
  static constexpr uint8_t kItemGrouped = 8;
  // A plain item whose value the group's key fixes (MarkFixedItems).
  static constexpr uint8_t kItemFixed = 16;
  std::vector<uint8_t> FSelectItemKinds;
  // The compact programs of the select items' aggregates over choices that
  // EvaluateAggregateColumns steps without evaluating them: made over a
  // build's first row evaluated (ForgetItemPrograms at each build's start,
  // as the parameters they read may be bound anew), with each item's
  // program (-1: evaluated). Null when no item has one.
  void ForgetItemPrograms() noexcept {
    FItemPrograms.reset();
    FItemProgramsMade = false;
  }
  void MakeItemPrograms(TCVNExprToken& select, TCVNQueryExprEvaluator& sharing);
  std::unique_ptr<TCVNChoicePrograms> FItemPrograms;
  std::vector<int32_t> FItemProgram;
  bool FItemProgramsMade = false;
  // The managers of the next query of a set operation and of the
  // sub-queries, made when they first run (the next query's goes after the
  // sub-queries'): most queries have neither, and a manager is made for
  // every run of some statements, so the two are held apart from it.
  struct TOtherQueries {
    std::unique_ptr<TCVNQueryManager> NextQuery;
    std::map<const TCVNExprToken*, std::unique_ptr<TCVNQueryManager>> SubQueryManagers;
  };
  TOtherQueries& OtherQueries() {
    if (!FOtherQueries) FOtherQueries = std::make_unique<TOtherQueries>();
    return *FOtherQueries;
  }
  std::unique_ptr<TOtherQueries> FOtherQueries;

 public:
  // An ordered build's batch buffers (cvnqueryorder.cpp), and their free.
  struct TOrderedBuffers;
  struct TOrderedBuffersFree {
    void operator()(TOrderedBuffers* buffers) const noexcept;
  };

 private:
  // The batch buffers of an ordered build too large for its thread to keep,
  // kept emptied for this query's next run, as the database keeps its
  // result table: buffers of that size come from memory the allocator maps
  // afresh, and faulting every page of it in again cost more than the sort.
  // Null until a run needs them; they go with the query.
  std::unique_ptr<TOrderedBuffers, TOrderedBuffersFree> FOrderedBuffers;
};

}  // namespace cvn
