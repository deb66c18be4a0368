#pragma once
// The managers of the data-changing statements: TCVNInsertManager,
// TCVNUpdateManager and TCVNDeleteManager carry out a compiled INSERT,
// UPDATE or DELETE (a ttDYNSTATEMENT whose slot 0 is the statement's query
// node). They change rows only through the local cursor of the target table,
// one row at a time (the cursor runs triggers and constraints, fills
// defaults and keeps the indexes); what they add is the statement's part:
// evaluating the values, selecting the target rows through the target's
// filters and the WHERE conditions, locking rows under the pessimistic
// protocol, batching the writes, counting the changed rows, reporting
// progress, and writing the plan.
//
// Column references of the statement are all to the target table: the
// session's evaluator reads them from the row its current context points at
// (CurrentRowValues), which is the target's active row while a run evaluates
// the statement's own expressions and the row a filter is testing while a
// filter scans the table.
//
// A manager belongs to one prepared statement and runs on the thread of the
// session that owns it.

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/exec/execution/cvnexecmgr.h"
#include "engine/exec/plan/cvnexecplan.h"
#include "engine/exec/query/cvnsubqueryrunner.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/sql/core/cvnexprservices.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/storage/cursors/cvncursorvalue.h"
#include "engine/storage/services/cvnconditions.h"

namespace cvn {

class TCVNLocalFilter;
class TCVNQueryFilter;

// Storage's condition evaluator over the session's evaluator for the filters
// of a statement's target: the row under test becomes the current context's
// row for the time of the test.
class TCVNTargetConditionEvaluator : public TCVNConditionEvaluator {
 public:
  // evaluator outlives this object.
  explicit TCVNTargetConditionEvaluator(TCVNLocalExprEvaluator& evaluator) : FEvaluator(evaluator) {}

  bool EvaluateCondition(TCVNExprToken& condition, TCVNRowValues& rowValues) override;
  // With no current row: the right operand of a comparison, every argument
  // after the first of a predicate.
  void EvaluateOperands(TCVNExprToken& condition) override;
  void ReleaseCondition(TCVNExprToken& condition) override;

 private:
  void Prepare(TCVNExprToken& condition);

  TCVNLocalExprEvaluator& FEvaluator;
  std::vector<const TCVNExprToken*> FPrepared;
};

// The common part of the three managers: the target entry, the frame of a
// run (timer, progress, plan header and trailer), the batch and the static
// walk, and the target's filters.
// The value each slot's value object stands for: a column reference's
// referenced value (so that the row sees a change), else the object itself.
// The cast is made once per value object and kept across runs: a slot whose
// object is another one, or one of another type at the same address, is
// looked at again. Not shared between threads.
class TCVNTargetValues {
 public:
  TCVNValue& Of(int32_t slot, TCVNValue& value);

 private:
  struct TEntry {
    TCVNValue* Value = nullptr;
    const std::type_info* Type = nullptr;
    TCVNReferenceValue* Reference = nullptr;
  };
  std::vector<TEntry> FEntries;
};

class TCVNDataManager : public TCVNExecutionManager {
 public:
  // The no-index threshold of the target's filters (the storage filter's own).
  static constexpr double NoIndexThreshold = 2.0;

  // statement (a validated INSERT, UPDATE or DELETE) and host outlive the
  // manager; host opens the target table.
  TCVNDataManager(TCVNLocalExprEvaluator& evaluatorToUse, TCVNExprToken& statement,
                  TCVNTableReferenceHost& host, TCVNPlanStatement kind);
  ~TCVNDataManager() override;

  TCVNExprToken& Statement() const noexcept { return *Tokens(); }
  // The statement's query node (slot 0).
  TCVNExprToken& StatementQuery() const;
  TCVNTableReferenceHost& Host() const noexcept { return FHost; }
  // The target's entry (the one table reference of the statement).
  TCVNExprToken& TargetEntry() const;
  // The target entry's cursor value; nullptr before Initialize.
  TCVNCursorValue* GetTargetCursorValue() const;

  // Whether a run writes its plan, and the builder that writes the SQL in it
  // (the session's; no plan without one). The builder outlives its use.
  bool WantExecutionPlan() const noexcept { return FWantExecutionPlan; }
  void SetWantExecutionPlan(bool value) noexcept { FWantExecutionPlan = value; }
  void SetPlanBuilder(TCVNExprBuilder* value) noexcept { FBuilder = value; }

  // Opens the target (the cursor value made on first use, refreshed after).
  void Initialize() override;
  bool HasParams() const override { return TCVNExecutionManager::HasParams(); }
  void EvaluateParams() override { TCVNExecutionManager::EvaluateParams(); }
  // One run: true when it completed, false when the session's progress
  // check asked it to stop (the rows changed until then stay changed and
  // are counted in AffectedRowCount).
  bool Execute() override;

 protected:
  // The statement-specific steps of a run, with the target open on its
  // first row; false when the run was stopped.
  virtual bool Run() = 0;
  bool WithPlan() const noexcept { return FWantExecutionPlan && FBuilder != nullptr; }
  TCVNLocalCursor& TargetCursor() const;
  TCVNCursorRow& ActiveRow() const;
  // The current context reads the target's active row.
  void UseActiveRow();
  TCVNExprToken* Clause(int32_t slot) const;
  // Every node of the clause evaluated in order.
  void EvaluateClause(int32_t slot);
  void InitializeClause(int32_t slot);

  // ---- The target's filters (UPDATE and DELETE) --------------------------------------------
  // The conditions the compiler attached to the FROM clause's first entry
  // (null: none), read without asking for the target's cursor.
  TCVNExprToken* SourceConditions() const;
  // Every condition filter of the target dropped from its cursor and forgotten.
  void DropSourceFilters();
  // Every condition filter of the target inactive, kept for the next run.
  void DeactivateSourceFilters();
  // A query filter for every condition the compiler attached to the target
  // (a run after the first finds them made), in optimisation order, with
  // its plan block.
  void CreateSourceFilters();
  // Activates the filters whose OptimizeType lies in [minOptimizeType,
  // maxOptimizeType]; false as soon as one was stopped.
  bool ApplySourceFilters(int32_t minOptimizeType, int32_t maxOptimizeType, bool wantProgress);
  // A target whose one condition is an equality on every column of a
  // unique index (see TCVNQueryFilter::SeekLoneRow) has one row at most to
  // visit: number is that row (0: none), found by the index's seek without
  // activating the filter. False when the target is walked through its
  // filters (and always while a plan is written).
  bool SeekLoneTargetRow(int32_t& number);
  // The plan block of every WHERE condition.
  void WriteWhereConditionsPlan();
  // Every WHERE condition holds for the active row (true without WHERE).
  bool WhereConditionsTrue();

  // ---- Batches and progress --------------------------------------------------------------
  // After a row written or tried: a flush whenever count is a multiple of
  // the batch size, the count published.
  void CheckBatchFlush(int32_t count, int32_t batchSize);
  // The session's answer for count rows of total done.
  bool CheckProgress(int32_t count, int32_t total);

  // UPDATE and DELETE: the filters, then the static walk of the target's
  // rows under one batch update; changeRow changes one qualifying row and
  // answers whether it counted.
  template <typename TChange>
  bool WalkTarget(TChange&& changeRow);

 private:
  std::u16string ConditionPlan(const TCVNExprToken& condition) const;

  TCVNTableReferenceHost& FHost;
  TCVNPlanStatement FKind;
  bool FWantExecutionPlan = false;
  TCVNExprBuilder* FBuilder = nullptr;
  bool FInitialized = false;
  TCVNTargetConditionEvaluator FConditions;
  // The sub-queries of the statement's expressions, made at the first run.
  std::unique_ptr<TCVNSubQueryRunner> FSubQueries;
  // GetTargetCursorValue's last answer, for the value object and type it
  // was found for (the cast costs more than many a row's change).
  mutable const TCVNValue* FTargetValue = nullptr;
  mutable const std::type_info* FTargetType = nullptr;
  mutable TCVNCursorValue* FTargetCursorValue = nullptr;
  // The target's value, cursor and active row for the run under way, found
  // once the run opened its target (null outside a run): nothing between
  // that open and the run's end makes the entry's value or its cursor anew
  // (the catalog is caught up before the run, the entry's value is set only
  // by Initialize, and an open value's cursor and row stay until it closes),
  // and every row of a run used them already.
  TCVNCursorValue* FRunTarget = nullptr;
  TCVNLocalCursor* FRunCursor = nullptr;
  TCVNCursorRow* FRunRow = nullptr;
  // The filter object of each target condition as the filter kinds, cast
  // once per object and type (every run visits each filter three times).
  struct TFilterEntry {
    const TCVNBaseObject* Object = nullptr;
    const std::type_info* Type = nullptr;
    TCVNLocalFilter* Local = nullptr;
    TCVNQueryFilter* Query = nullptr;
    // The catalog's change count when the filter last chose its indexes
    // (0: not chosen since it was found).
    uint64_t OptimizedAt = 0;
  };
  const TFilterEntry& FilterOf(int32_t condition, TCVNBaseObject* object);
  TFilterEntry& FilterEntry(int32_t condition, TCVNBaseObject& object);
  std::vector<TFilterEntry> FFilters;
};

// What INSERT ... SELECT needs of its query: a run of it and a cursor on
// its rows. The query manager answers it (as a live cursor or through its
// result table); tests give a stand-in.
class TCVNInsertQuerySource {
 public:
  virtual ~TCVNInsertQuerySource() = default;
  // Runs the query (no plan of its own, no progress shown) and answers a
  // read-only cursor on its rows, positioned on the first, whose cursor
  // column i is select item i. completed is false when the session stopped
  // the run; no cursor is needed then.
  virtual std::unique_ptr<TCVNLocalCursor> RunQuery(bool& completed) = 0;
};

// INSERT ... VALUES and INSERT ... SELECT.
class TCVNInsertManager : public TCVNDataManager {
 public:
  TCVNInsertManager(TCVNLocalExprEvaluator& evaluatorToUse, TCVNExprToken& statement,
                    TCVNTableReferenceHost& host);
  ~TCVNInsertManager() override;
  // The query of INSERT ... SELECT, or nullptr.
  TCVNExprToken* SourceQuery() const;
  // Who runs that query (owned). Requires: set before a run of INSERT ...
  // SELECT (std::logic_error otherwise).
  TCVNInsertQuerySource* QuerySource() const noexcept { return FQuerySource.get(); }
  void SetQuerySource(std::unique_ptr<TCVNInsertQuerySource> value);
  void Initialize() override;

 protected:
  bool Run() override;

 private:
  bool InsertValues();
  bool InsertQueryRows();

  std::unique_ptr<TCVNInsertQuerySource> FQuerySource;
  TCVNTargetValues FTargets;  // the columns' values
  TCVNTargetValues FOutputs;  // the values' parameter declarations
  // Per column of the VALUES row being inserted: the row's value a plain
  // column reference went to, else null (kept for the read-back).
  std::vector<TCVNValue*> FRowTargets;
};

// UPDATE: the rows of the target that pass its filters and the WHERE
// conditions get the SET values.
class TCVNUpdateManager : public TCVNDataManager {
 public:
  TCVNUpdateManager(TCVNLocalExprEvaluator& evaluatorToUse, TCVNExprToken& statement,
                    TCVNTableReferenceHost& host);
  void Initialize() override;

 protected:
  bool Run() override;

 private:
  TCVNTargetValues FTargets;  // the SET columns' values
};

// DELETE: the rows of the target that pass its filters and the WHERE
// conditions are deleted.
class TCVNDeleteManager : public TCVNDataManager {
 public:
  TCVNDeleteManager(TCVNLocalExprEvaluator& evaluatorToUse, TCVNExprToken& statement,
                    TCVNTableReferenceHost& host);
  void Initialize() override;

 protected:
  bool Run() override;
};

}  // namespace cvn
