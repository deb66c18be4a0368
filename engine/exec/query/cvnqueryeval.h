#pragma once
// How a query's conditions read their columns. A column reference of a query
// is bound to a FROM entry (its SourceToken), whose value is the entry's
// TCVNCursorValue: the reference reads the current row of that entry's
// cursor. While a query filter tests a row of its own table (a source
// condition, or a join condition on the joined table), a plain column
// reference reads that row instead, and a linked column reference (a column
// of another table of the join) still reads its own entry's current row.
//
// While a result row is built, select-column references and the aggregates
// of the select list read and write that row (the row of the current group):
// an aggregate is evaluated once per source row and adds that row to its
// group's result column.
//
// TCVNQueryEvalContext answers the evaluator's column references so;
// TCVNQueryExprEvaluator adds the result row's references and the
// aggregates; TCVNQueryConditionEvaluator is storage's condition evaluator
// over them, used by the query filters of the FROM entries' cursors, for the
// WHERE conditions of the joined rows and for the select list. All belong to
// one query and its session's thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "engine/exec/context/cvnsubqueries.h"
#include "engine/exec/eval/cvnevalcontext.h"
#include "engine/exec/eval/cvnevaluator.h"
#include "engine/exec/values/cvnaggregatevalues.h"
#include "engine/foundation/base/cvntypecast.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/storage/cache/cvnblockpool.h"
#include "engine/storage/cursors/cvncursorvalue.h"
#include "engine/storage/rows/cvnrowvalues.h"
#include "engine/storage/services/cvnconditions.h"

namespace cvn {

class TCVNLocalExprEvaluator;
class TCVNQueryEvalContext;

// The value as a FROM entry's cursor value (null when it is none). Read for
// every column of every row: the exact type is tested first, as it is far
// cheaper than a cast through the hierarchy (by the identity of the type's
// description, which a type described twice only fails).
inline TCVNCursorValue* CursorValueOf(TCVNValue* value) {
  return value == nullptr ? nullptr : CastExpecting<TCVNCursorValue>(*value);
}

// One column reference of a query, read afresh on every access as the
// class comment of this file says.
class TCVNQueryColumnValue final : public TCVNReferenceValue {
 public:
  // The type is the reference's. context and reference outlive the value.
  TCVNQueryColumnValue(int32_t characterSet, const TCVNQueryEvalContext& context,
                       const TCVNExprToken& reference);
  // 1000 "closed cursor" when the entry's cursor is not open; the metadata
  // error when the reference has no FROM entry or the row lacks the column.
  TCVNValue& GetReferencedValue() const override;

  // Made for every reference of every run of a query and freed at its end:
  // from the thread's pooled pieces, not the general allocator.
  static void* operator new(std::size_t size) { return TCVNBlockMemoryPool::Allocate(size); }
  static void operator delete(void* memory, std::size_t size) noexcept {
    TCVNBlockMemoryPool::Release(memory, size);
  }

 private:
  const TCVNQueryEvalContext& FContext;
  const TCVNExprToken& FReference;
};

class TCVNQueryEvalContext : public TCVNEvalContext {
 public:
  // sessionContext (may be null) answers the parameters and the random
  // numbers; it outlives this context.
  explicit TCVNQueryEvalContext(int32_t characterSet, TCVNEvalContext* sessionContext = nullptr);
  ~TCVNQueryEvalContext() override;

  int32_t CharacterSet() const noexcept { return FCharacterSet; }

  // The row a query filter is testing; nullptr outside a filter's test.
  TCVNRowValues* FilterRow() const noexcept { return FFilterRow; }
  void SetFilterRow(TCVNRowValues* rowValues) noexcept { FFilterRow = rowValues; }
  // The result row being built (column 0 "__RowID", then one per select
  // item) and the number that names its group (its row number, or the number
  // a new row will get); nullptr outside a build.
  TCVNRowValues* ResultRow() const noexcept { return FResultRow; }
  void SetResultRow(TCVNRowValues* rowValues) noexcept { FResultRow = rowValues; }
  int32_t ResultGroup() const noexcept { return FResultGroup; }
  void SetResultGroup(int32_t value) noexcept { FResultGroup = value; }

  // One value per reference node, the same object for every evaluation, for
  // an evaluator that binds its nodes to the context's values (the query's
  // own evaluator gives each reference node a column value of its own).
  TCVNValue& ColumnValue(const TCVNExprToken& reference) override;
  // The value of the reference's declaration when it has one (the session's
  // evaluator evaluated it for the run), else the session context's; without
  // either: std::invalid_argument (a query with parameters needs the session).
  TCVNValue& ParameterValue(const TCVNExprToken& reference) override;
  TCVNRandomGenerator& Random() override;

 private:
  int32_t FCharacterSet;
  TCVNEvalContext* FSessionContext;
  TCVNRowValues* FFilterRow = nullptr;
  TCVNRowValues* FResultRow = nullptr;
  int32_t FResultGroup = 0;
  // Made at the first ColumnValue (only an evaluator of a factory asks).
  std::unique_ptr<std::map<const TCVNExprToken*, std::unique_ptr<TCVNQueryColumnValue>>> FColumns;
  std::unique_ptr<TCVNRandomGenerator> FOwnRandom;
};

// A column of the result row being built.
class TCVNResultColumnValue final : public TCVNReferenceValue {
 public:
  // The type is the node's. context outlives the value.
  TCVNResultColumnValue(int32_t characterSet, const TCVNQueryEvalContext& context, const TCVNExprToken& token,
                        int32_t position);
  // The metadata error outside a build or for a column the row lacks.
  TCVNValue& GetReferencedValue() const override;
  // As made anew for context, token and position (a value kept from a
  // query's last run, see TCVNKeptValues).
  void Rebind(const TCVNQueryEvalContext& context, const TCVNExprToken& token, int32_t position);

  // Made for every aggregate and result-column reference of every run: as
  // TCVNQueryColumnValue's.
  static void* operator new(std::size_t size) { return TCVNBlockMemoryPool::Allocate(size); }
  static void operator delete(void* memory, std::size_t size) noexcept {
    TCVNBlockMemoryPool::Release(memory, size);
  }

 private:
  const TCVNQueryEvalContext* FContext;
  int32_t FPosition;
};

// The values a query's run gave its one table and its result columns, kept
// with the compiled query for the next run over the same tree, which would
// make them again the same way: a query's manager is made for every run of
// some statements, and each run made and freed them. A value kept is closed
// (a table's) or reads nothing (a result column's) and is taken up again
// for the same node only, bound anew to the taker's host or context and
// typed from its node again, so it reads as a new one. Kept in a few slots;
// one more is freed as before. Belongs to the tree's thread, as the tree.
class TCVNKeptValues {
 public:
  // The value kept for token, given up by the slots; null when none.
  std::unique_ptr<TCVNValue> Take(const TCVNExprToken& token) noexcept {
    for (size_t i = 0; i < FCount; ++i) {
      if (FSlots[i].Token != &token) continue;
      std::unique_ptr<TCVNValue> value = std::move(FSlots[i].Value);
      if (i != --FCount) FSlots[i] = std::move(FSlots[FCount]);
      return value;
    }
    return nullptr;
  }
  // The value kept for token when it is exactly a T of characterSet, given
  // up by the slots; null otherwise (one of another kind or set goes).
  template <typename T>
  std::unique_ptr<T> TakeExactly(const TCVNExprToken& token, int32_t characterSet) noexcept {
    if (FCount == 0) return nullptr;
    std::unique_ptr<TCVNValue> value = Take(token);
    if (value == nullptr) return nullptr;
    const TCVNValue& held = *value;
    if (&typeid(held) != &typeid(T) || held.CharacterSet() != characterSet) return nullptr;
    return std::unique_ptr<T>(static_cast<T*>(value.release()));
  }
  // Keeps value for token; false (value left as it was) when the slots are
  // full or hold one for token.
  bool Keep(const TCVNExprToken& token, std::unique_ptr<TCVNValue>& value) noexcept {
    if (FCount == FSlots.size()) return false;
    for (size_t i = 0; i < FCount; ++i)
      if (FSlots[i].Token == &token) return false;
    FSlots[FCount++] = {&token, std::move(value)};
    return true;
  }
  bool Empty() const noexcept { return FCount == 0; }
  void Clear() noexcept {
    while (FCount > 0) FSlots[--FCount] = {};
  }

 private:
  struct TSlot {
    const TCVNExprToken* Token = nullptr;
    std::unique_ptr<TCVNValue> Value;
  };
  std::array<TSlot, 4> FSlots;
  size_t FCount = 0;
};

// The expression evaluator of a query: select-column references and the
// aggregates that make a select item read and write the result row; COUNT,
// SUM, MIN, MAX, LIST and the hidden sum of squares of STDDEV add the current
// source row to their group (AVG and STDDEV compute from their hidden
// companions). DISTINCT (and ORDERED, for LIST) keep each group's values.
class TCVNQueryExprEvaluator : public TCVNExprEvaluator {
 public:
  TCVNQueryExprEvaluator(int32_t characterSet, TCVNQueryEvalContext& context);
  ~TCVNQueryExprEvaluator() override;

  // An aggregate whose value is its select item's result column.
  static bool IsAggregateItem(const TCVNExprToken& token);
  // Who runs the sub-queries (null: a sub-query gives nothing).
  void SetSubQueries(TCVNSubQueries* value) noexcept { FSubQueries = value; }
  // The session's evaluator, which calls the stored functions of the query's
  // expressions (null: such a call raises 901).
  void SetRoutineCaller(TCVNLocalExprEvaluator* value) noexcept { FRoutineCaller = value; }

  // The nodes this evaluator gave a value, with those its query noted
  // (NoteValue: the FROM entries it opened), in that order: a query's end
  // frees their values without walking its whole tree. The list is
  // complete until it overflows or the values of sub-queries or the
  // session's evaluator may have joined them (a sub-query, a stored
  // function, a session answer).
  void NoteValue(TCVNExprToken& token) noexcept {
    if (FNotedCount < FNoted.size())
      FNoted[FNotedCount++] = &token;
    else
      FNotedComplete = false;
  }
  bool NotedComplete() const noexcept { return FNotedComplete; }
  // Frees the value of every noted node that still holds one, the last
  // noted first (the operands a node evaluated after it was given its
  // value go before it), and forgets them. Requires: the noted nodes still
  // exist; the caller has tested NotedComplete. With KeptValues set, the
  // values of a table (closed) and of result columns go there instead.
  void ResetNoted();
  // Where a run's values are kept for the next run over the tree and taken
  // from (null: nowhere); it outlives its use.
  void SetKeptValues(TCVNKeptValues* value) noexcept { FKept = value; }
  TCVNKeptValues* KeptValues() const noexcept { return FKept; }

  // Looks through the select items (not their sub-queries) for operands of
  // comparisons that several of them read over one row, or that one reads
  // in the condition of an aggregate's IF or CASE (which a compact program
  // may decide, TCVNChoicePrograms, reading shared values only): a column of a
  // whole-number, date, time, time-stamp or interval type, or a cast of a
  // time-stamp column to DATE without a format, told equal by the column
  // they read (its FROM entry and position) and the cast. Each such operand
  // gets one shared value (TCVNSharedOperand), which ShareRow works out and
  // the comparisons read instead of evaluating it again. Only what a column
  // read or such a cast gives can be shared: both are deterministic and
  // change nothing. Called once, before the items are first evaluated.
  void ShareSelectOperands(const TCVNExprToken& select);
  // Works out the shared values from the current source row, before the
  // select items are evaluated over it; one the row gives no value for (no
  // row, another type, a stamp beyond the dates, whose cast raises its
  // error) stays not ready and its nodes are evaluated as usual.
  void ShareRow();
  // ShareRow for a reader of the shared numbers alone (a compact program,
  // TCVNChoicePrograms::Load): each shared operand's Number and Null from the
  // current source row, NumberReady where ShareRow would make it ready. The
  // values are left not ready, so that every comparison evaluates its own
  // operand until ShareRow: nothing need end the row, and the next call (or
  // ShareRow) takes the numbers afresh.
  void ShareRowNumbers();
  // Ends ShareRow's row: every shared value not ready (the select items may
  // be evaluated again after the row moved).
  void EndSharedRow() noexcept;
  bool SharesOperands() const noexcept { return !FShared.empty(); }
  const TCVNSharedOperand* SharedOperand(const TCVNExprToken& operand) override;
  // Steps aggregate, a COUNT, SUM, MAX or MIN select item (not DISTINCT)
  // of a whole-number type, by its argument's value over the current row
  // given as a whole number of the argument's type (null: NULL), as its
  // evaluation steps it by the evaluated value, errors included: for a
  // compact program that decided the argument without evaluating it (see
  // TCVNChoicePrograms, whose Add takes the types this takes). Requires:
  // aggregate was evaluated once (it holds its result column's value).
  void StepAggregate(TCVNExprToken& aggregate, bool null, int64_t value);

 protected:
  void InitializeTokenValue(TCVNExprToken& token) override;
  void ResetToken(TCVNExprToken& token) override;
  void EvaluateCount(TCVNExprToken& token) override;
  void EvaluateList(TCVNExprToken& token) override;
  void EvaluateMax(TCVNExprToken& token) override;
  void EvaluateMin(TCVNExprToken& token) override;
  void EvaluateSum(TCVNExprToken& token) override;
  void EvaluateSumSquare(TCVNExprToken& token) override;
  // A scalar sub-query: the first column of its one row. More than one row
  // raises 1011, except under EXISTS, as the list of IN or NOT IN or as a
  // derived table.
  void EvaluateQuery(TCVNExprToken& token) override;
  void EvaluateInQuery(TCVNExprToken& left, int32_t partialLength, TCVNExprToken& query,
                       TCVNExprToken& token) override;
  void EvaluateExists(TCVNExprToken& query, TCVNExprToken& token) override;
  // A stored function: its arguments read the query's rows here, the call
  // runs on the session's evaluator.
  void EvaluateUDF(TCVNExprToken& token) override;
  // The functions that read the session or the evaluation's state
  // (CURRENT_USER, CURRENT_DATABASE, ERRORCODE, OPERATION, ...): the
  // session's evaluator answers; without one they stay as the base leaves them.
  void EvaluateErrorFunction(TCVNExprToken& token) override;
  void EvaluateAborted(TCVNExprToken& token) override;
  void EvaluateCurrentComputer(TCVNExprToken& token) override;
  void EvaluateCurrentDatabase(TCVNExprToken& token) override;
  void EvaluateCurrentSessionID(TCVNExprToken& token) override;
  void EvaluateCurrentUser(TCVNExprToken& token) override;
  void EvaluateCurrentVersion(TCVNExprToken& token) override;
  void EvaluateLoadingUpdates(TCVNExprToken& token) override;
  void EvaluateOperation(TCVNExprToken& token) override;
  // INTRANSACTION and LASTIDENTITY: the session's database answers.
  void EvaluateInTransaction(TCVNExprToken& token) override;
  void EvaluateLastIdentity(TCVNExprToken& token) override;
  // CONTAINS and CONTAINS ANY on a row: the session's catalog finds the text index.
  void EvaluateContains(TCVNExprToken& left, TCVNExprToken& right, TCVNExprToken& token) override;
  void EvaluateContainsAny(TCVNExprToken& left, TCVNExprToken& right, TCVNExprToken& token) override;

 private:
  // The session's evaluator; 901 naming token when the query has none.
  TCVNLocalExprEvaluator& RoutineCaller(const TCVNExprToken& token);
  void EvaluateArguments(TCVNExprToken& token);
  // The group's set of values of the aggregate; a set left by an earlier
  // group of the same number (its result column NULL again) is emptied.
  TCVNAggregateValues& GroupValues(const TCVNExprToken& token);
  // Whether a DISTINCT aggregate sees the value for the first time in its group.
  bool IsNewValue(const TCVNExprToken& token, const TCVNValue& value);
  void EvaluateMinMax(TCVNExprToken& token, int32_t wanted);
  // Target (a whole number, NULL before the group's first) takes source
  // (of its type, not NULL) when source is further in the direction wanted
  // (1 MAX, -1 MIN).
  static void KeepExtreme(const TCVNValue& source, TCVNValue& target, int32_t collation, int32_t wanted);
  TCVNValue& ArgumentValue(TCVNExprToken* argument);
  // The token's value as a new result column value at position.
  void SetResultColumnValue(TCVNExprToken& token, int32_t position);
  void DropGroupValues(const TCVNExprToken& token);

  // A shared operand: the column it reads (one of its references), the
  // type that column's value holds, and whether it is the column's day.
  struct TShared {
    explicit TShared(int32_t characterSet) : Operand(characterSet) {}
    TCVNSharedOperand Operand;
    const TCVNExprToken* Column = nullptr;
    int32_t ColumnType = 0;
    bool Day = false;
  };
  // The number shared stands for over the current source row (its stored
  // number, or a stamp's day) into number, and whether it is NULL into null;
  // false where ShareRow leaves it not ready. row and rowEntry carry the
  // row found for the last entry from one operand to the next.
  bool SharedNumberOf(const TShared& shared, const TCVNRowValues*& row, const TCVNExprToken*& rowEntry,
                      int64_t& number, bool& null) const;

  TCVNQueryEvalContext& FQueryContext;
  std::vector<std::unique_ptr<TShared>> FShared;
  std::unordered_map<const TCVNExprToken*, TShared*> FSharedNodes;
  TCVNKeptValues* FKept = nullptr;
  TCVNSubQueries* FSubQueries = nullptr;
  TCVNLocalExprEvaluator* FRoutineCaller = nullptr;
  std::map<std::pair<const TCVNExprToken*, int32_t>, std::unique_ptr<TCVNAggregateValues>> FGroupValues;
  // See NoteValue; a query of a few items and one table needs a few. Only
  // the first FNotedCount are read: left unset until noted.
  std::array<TCVNExprToken*, 8> FNoted;
  size_t FNotedCount = 0;
  bool FNotedComplete = true;
};

class TCVNQueryConditionEvaluator : public TCVNConditionEvaluator {
 public:
  // Makes the expression evaluator over the given context (a
  // TCVNQueryExprEvaluator without a factory).
  using TEvaluatorFactory = std::function<std::unique_ptr<TCVNExprEvaluator>(TCVNQueryEvalContext& context)>;

  explicit TCVNQueryConditionEvaluator(int32_t characterSet, TCVNEvalContext* sessionContext = nullptr);
  TCVNQueryConditionEvaluator(int32_t characterSet, TCVNEvalContext* sessionContext,
                              const TEvaluatorFactory& factory);
  ~TCVNQueryConditionEvaluator() override;

  TCVNQueryEvalContext& Context() noexcept { return FContext; }
  TCVNExprEvaluator& Evaluator() noexcept { return *FEvaluator; }

  // A filter's test of rowValues, a row of the filter's own table; true only for TRUE.
  bool EvaluateCondition(TCVNExprToken& condition, TCVNRowValues& rowValues) override;
  // A filter's column reads the filter row at its Position; comparisons are
  // the expression evaluator's.
  bool AnswersStoredConditions() const noexcept override { return true; }
  // The condition over the current rows of the FROM entries (a WHERE
  // condition of a joined row); true only for TRUE.
  bool EvaluateCondition(TCVNExprToken& condition);
  // The operands of an index-answered condition: every argument but the
  // column, over the current rows of the other entries.
  void EvaluateOperands(TCVNExprToken& condition) override;
  // A bound parameter's value is the context's own.
  const TCVNValue* ComparedValue(const TCVNExprToken& operand) override {
    return operand.Value() != nullptr ? &TCVNExprEvaluator::ResolvedValue(operand) : nullptr;
  }
  // Frees the values on condition's tree; the next evaluation prepares it again.
  void Reset(TCVNExprToken& condition);
  // Frees the values of every condition evaluated so far (their trees must
  // still exist): the values read this evaluator's context. A query without
  // conditions (most often) prepared none: nothing to call for.
  void ResetAll() {
    if (!FPrepared.empty()) ResetPrepared();
  }
  // The evaluator made without a factory (exactly a TCVNQueryExprEvaluator),
  // else null.
  TCVNQueryExprEvaluator* OwnEvaluator() noexcept { return FOwnEvaluator ? &*FOwnEvaluator : nullptr; }

 private:
  void Prepare(TCVNExprToken& condition);
  bool Truth(TCVNExprToken& condition);
  void ResetPrepared();

  TCVNQueryEvalContext FContext;
  // The factory's evaluator, or without a factory the plain one, held in
  // place (a query manager, and so this, is made for every run of some
  // statements); FEvaluator is the one of the two in use.
  std::unique_ptr<TCVNExprEvaluator> FMadeEvaluator;
  std::optional<TCVNQueryExprEvaluator> FOwnEvaluator;
  TCVNExprEvaluator* FEvaluator = nullptr;
  std::vector<TCVNExprToken*> FPrepared;
};

}  // namespace cvn
