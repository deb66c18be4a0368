#pragma once
// The filters of a local cursor's filter layers and their ordered list.
//
// TCVNQueryFilter is a condition over the cursor's rows that its maker
// compiled (query execution's filter on a live result or a join condition on
// the joined table's cursor): the tokens are borrowed and outlive the filter,
// and the condition goes to the evaluator through TCVNConditionEvaluator
// (execution sits above storage). Its bitmap holds the rows where the
// condition is TRUE, built by reading rows; a filter after an active one
// reads only the rows that the filters before it kept.
//
// TCVNLocalFilters is the list of one layer: handles, order (a filter joins
// at the end), evaluation, the combined bitmap and the single-row checks.
// Filters and lists belong to one cursor and its thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/containers/cvnbitmap.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/storage/cursors/cvncursor.h"
#include "engine/storage/navigators/cvnfilternavs.h"
#include "engine/storage/services/cvnconditions.h"

namespace cvn {

class TCVNLocalCursor;

class TCVNLocalFilter : public TCVNFilter {
 public:
  explicit TCVNLocalFilter(TCVNLocalCursor& cursor) : FCursor(cursor) {}
  ~TCVNLocalFilter() override = default;

  TCVNLocalCursor& Cursor() const noexcept { return FCursor; }
  bool Active() const noexcept { return FActive; }
  // Inactive, the bitmap is cleared.
  void SetActive(bool value);
  TCVNSparseBitmap& Bitmap() noexcept { return FBitmap; }
  // 0 key range, 1 condition, 2 range derived from rows, 3 sequence range.
  virtual int32_t ExecutionType() const { return 1; }
  // 0 not optimised (read row by row), 1 partly, 2 fully (by the indexes).
  virtual int32_t OptimizeType() const { return 0; }

  // Builds the bitmap: with upperOperator toAND only the rows already in it
  // are tested. False when the session asked to stop.
  virtual bool Update(TCVNTokenOperator upperOperator, bool wantProgress) = 0;
  // Whether the row satisfies the filter.
  virtual bool CheckRow(TCVNRowValues& rowValues) = 0;
  // Whether the filter keeps the rows it holds instead of building them
  // again: its evaluation only sizes its bitmap to the table.
  virtual bool FixedRows() const { return false; }
  // Sets or clears the row's bit by CheckRow; answers it.
  bool ValidateRow(int32_t rowNumber, TCVNRowValues& rowValues);
  void DeleteRow(int32_t rowNumber);

 private:
  void CoverRow(int32_t rowNumber);

  TCVNLocalCursor& FCursor;
  bool FActive = false;
  // Built again on every activation: its emptied nodes are kept for reuse.
  TCVNSparseBitmap FBitmap{false};
};

class TCVNQueryFilter : public TCVNLocalFilter {
 public:
  // condition and evaluator outlive the filter.
  TCVNQueryFilter(TCVNLocalCursor& cursor, TCVNExprToken& condition, TCVNConditionEvaluator& evaluator,
                  const TCVNQueryFilterOptions& options = {});
  ~TCVNQueryFilter() override;

  TCVNExprToken& Condition() const noexcept { return FCondition; }
  // Chooses an index for every comparison of an indexed column with
  // operands that read no column of this table (=, <>, <, <=, >, >=, [NOT]
  // BETWEEN, IN, IS [NOT] NULL; a linked column of another table counts as a
  // value; a TIMESTAMP column cast to DATE and compared with a DATE other
  // than by <>, whose index bounds the days' timestamps): its OptimizeNumber
  // and OptimizeType 2, unless the cost options
  // reject it; AND and OR of answered operands take 2 (both) or 1 (AND: one),
  // and the LastOptimizeType of the left operand, else of the right one.
  // With cost optimisation OptimizeCount estimates the rows or keys read: an
  // index's estimate, the sum of both sides when both are indexed, else the
  // table's rows. Every other node (NOT,
  // LIKE, NOT IN, CONTAINS, ...) is 0 and read row by row through the
  // evaluator, so that an index never answers otherwise than the evaluator.
  // Answers the root's OptimizeType.
  int32_t Optimize();
  int32_t OptimizeType() const override { return FOptimizeType; }
  // Whether Optimize's choice depends on the operands' values or the
  // table's rows (cost optimisation); without, it depends only on the
  // condition's tree and the cursor's indexes.
  bool ChoiceWeighsCosts() const noexcept { return FOptions.CostOptimization; }
  // Whether the last Optimize's choice stands for other operand values, so
  // that a filter kept for another run over the same cursor and catalog
  // need not choose again: without cost weighing; or when it took every
  // index it could under a no-index threshold of at least the table's rows
  // (an estimate then turns an index down only past the table's rows,
  // where an index still gives the same rows as a scan).
  bool ChoiceStandsForOtherValues() const noexcept {
    return !FOptions.CostOptimization || (FOptions.NoIndexThreshold >= 1 && !FIndexTurnedDown);
  }
  // From the indexes where the tree is answered by them, else row by row.
  // A comparison whose operands are constants keeps the rows its index gave
  // on its node while the table and the constants' values stay as they
  // were, so activating the filter again reads no keys.
  bool Update(TCVNTokenOperator upperOperator, bool wantProgress) override;
  // NULL is not TRUE.
  bool CheckRow(TCVNRowValues& rowValues) override;
  // A join filter whose condition TCVNJoinValues accepts may answer each
  // outer row from its table's rows read once (its maker allows it where
  // the table cannot change while the filter stands).
  bool JoinByValues() const noexcept { return FJoinByValues; }
  void SetJoinByValues(bool value) noexcept { FJoinByValues = value; }
  // A join filter whose whole condition is an equality that an index
  // answers may answer each outer row by that index's search alone, without
  // building its bitmap: numbers are the rows whose key equals the operand's
  // value now, ascending (none for NULL; the filters before this one are not
  // consulted). The one column of a unique index is one seek. False when the
  // condition is not such an equality (SeeksJoinedRows).
  bool SeekJoinedRows(std::vector<int32_t>& numbers);
  bool SeeksJoinedRows() const;
  // A filter whose whole condition is an equality on every column of a
  // unique index (one comparison, or an AND of them and nothing else) holds
  // for one row at most: its maker may find that row by the index's seek
  // alone, with the operands' values now, and read it, instead of
  // activating the filter (no bitmap is built, and none stands to be turned
  // off). number is the row, 0 for none (a NULL value equals nothing). False,
  // nothing evaluated, when the condition is not such an equality.
  bool SeekLoneRow(int32_t& number);
  // The navigator of the index SeekJoinedRows searches; null when the filter
  // does not search so.
  TCVNIndexNavigator* JoinIndex();
  TCVNConditionEvaluator& ConditionEvaluator() const noexcept { return FEvaluator; }
  // The condition's maker is going with its tree and evaluator while the
  // cursor stays: the filter never reads them again. It keeps the rows its
  // last build found by their numbers (FixedRows: rows added to the table
  // later are not among them unless one takes the number of a row deleted
  // since; a row gone is not shown), and a row written through the cursor
  // passes. Neither optimised nor activated again.
  void KeepRowsAsFound() noexcept { FRowsAsFound = true; }
  bool FixedRows() const override { return FRowsAsFound; }

 protected:
  // The index that answers one condition node (its OptimizeNumber, -1 for
  // none): 2 when there is one, else 0. Column answers the node's column
  // operand (null when the node is not a condition an index may answer).
  int32_t ChooseIndex(TCVNExprToken& node, TCVNExprToken*& column);
  void SetOptimizeType(int32_t value) noexcept { FOptimizeType = value; }
  TCVNConditionEvaluator& Evaluator() const noexcept { return FEvaluator; }
  TCVNFilterIndexNavigator& IndexNavigator(int32_t indexNumber);

 private:
  int32_t OptimizeNode(TCVNExprToken& node);
  // The estimate of an index-answered node against the no-index threshold;
  // a rejected node is marked as a row scan (see TCVNQueryFilterOptions).
  bool CostAllowsIndex(TCVNExprToken& node, int32_t indexNumber);
  // The node's rows into result: restrict (null: none) bounds a row scan.
  bool BuildNode(TCVNExprToken& node, const TCVNSparseBitmap* restrict, TCVNSparseBitmap& result,
                 bool wantProgress);
  bool ScanNode(TCVNExprToken& node, const TCVNSparseBitmap* restrict, TCVNSparseBitmap& result,
                bool wantProgress);
  // Equality on the one column of a unique index: one seek, no range walk.
  // False when the node is not such an equality.
  bool SeekUniqueKey(TCVNExprToken& node, TCVNSparseBitmap& result);
  // Whether node is the equality SeekUniqueKey answers by one seek (its
  // operands not looked at).
  bool IsUniqueKeyEquality(TCVNExprToken& node);
  // The seek of SeekUniqueKey once the operands are evaluated: the row
  // found (0: none, or a NULL value). False when the operand has no value.
  bool SeekUniqueKeyRow(TCVNExprToken& node, int32_t& number);
  // The seek of SeekUniqueKey once the node is known to be such an equality
  // with a non-NULL value: the row found (0: none).
  int32_t SeekUniqueRow(TCVNFilterIndexNavigator& navigator, const TCVNValue& value);
  // FSeekKey holding value alone.
  TCVNValues& SeekKey(const TCVNValue& value);
  // The seek of a key whose every value is non-NULL (FSeekKey).
  int32_t SeekUniqueRow(TCVNFilterIndexNavigator& navigator, TCVNValues& key);
  // An AND of equalities that binds every column of a unique index to a
  // value (each column compared under its key part's collation, without a
  // partial length or case folding): the index (a table's index number)
  // and the equalities in the key's order; any other operand of the AND is
  // an extra condition on the one row found.
  struct TUniqueConjunction {
    TCVNExprToken* Node = nullptr;
    int32_t IndexNumber = -1;
    std::vector<TCVNExprToken*> KeyParts;
    std::vector<TCVNExprToken*> Extras;
  };
  // The unique index (smallest key) an AND node binds whole, recorded in
  // FUniqueConjunctions; -1 when there is none.
  int32_t ChooseUniqueConjunction(TCVNExprToken& node);
  // An AND node that ChooseUniqueConjunction recorded: one seek of the
  // whole key, the extra conditions tested on its row. False for another node.
  // completed: false when the session asked to stop.
  bool SeekUniqueConjunction(TCVNExprToken& node, TCVNSparseBitmap& result, bool wantProgress,
                             bool& completed);
  // The seek of the whole key of SeekUniqueConjunction, its parts'
  // operands evaluated first: the row found (0: none, or a NULL value).
  // False when an operand has no value.
  bool SeekConjunctionRow(const TUniqueConjunction& seek, int32_t& number);
  // Whether the node's value is the same for every row (so that one
  // evaluation answers for all); a query filter cannot tell from the tree
  // its maker compiled, and says no.
  virtual bool IsConstant(TCVNExprToken& /*node*/) const { return false; }
  // A constant node, evaluated once: no rows when it is not TRUE, else the
  // rows of restrict or every live row.
  bool BuildConstantNode(TCVNExprToken& node, const TCVNSparseBitmap* restrict, TCVNSparseBitmap& result,
                         bool wantProgress);
  // A TIMESTAMP column's day compared with a DATE: the rows whose key lies
  // in the timestamps of the days that satisfy it, then each of them tested
  // by the evaluator.
  bool BuildDayCastNode(TCVNExprToken& node, const TCVNSparseBitmap* restrict, TCVNSparseBitmap& result,
                        bool wantProgress);
  // LIKE: the rows whose key begins with the pattern's literal prefix, then
  // each of them tested by the evaluator; a pattern without such a prefix
  // is read row by row.
  bool BuildLikeNode(TCVNExprToken& node, const TCVNSparseBitmap* restrict, TCVNSparseBitmap& result,
                     bool wantProgress);
  TCVNFilterRowsetNavigator& RowsetNavigator();
  // A node's rows from the index are kept on it with copies of its
  // operands (constants only); they stand while the operands equal the
  // copies exactly. KeepOperands answers false (nothing kept) for another
  // operand.
  static bool KeptOperandsHold(TCVNExprToken& node);
  static bool KeepOperands(TCVNExprToken& node);
  static void FreeNodeBitmaps(TCVNExprToken& node) noexcept;

  TCVNExprToken& FCondition;
  TCVNConditionEvaluator& FEvaluator;
  TCVNQueryFilterOptions FOptions;
  int32_t FOptimizeType = 0;
  // The last Optimize turned an index down for its estimate.
  bool FIndexTurnedDown = false;
  std::unique_ptr<TCVNFilterRowsetNavigator> FRowsetNavigator;
  // The row scan's condition read from the rows' bytes, compiled per scan.
  TCVNStoredCondition FStoredCondition;
  std::vector<std::unique_ptr<TCVNFilterIndexNavigator>> FIndexNavigators;
  // The table's update counter and the bit count the nodes' kept rows
  // describe: any change drops them all.
  // The key of SeekUniqueKey (borrows the operand's value).
  std::unique_ptr<TCVNValues> FSeekKey;
  // The AND nodes that one seek of a whole unique key answers, found by
  // Optimize (the nodes belong to the condition).
  std::vector<TUniqueConjunction> FUniqueConjunctions;
  // The rows of SeekJoinedRows' search of an index that may hold a key more
  // than once.
  TCVNSparseBitmap FSoughtRows{false};
  // The leaf where SeekJoinedRows' last walk ended: the outer rows' values,
  // often ascending, find their keys there without a descent (a join filter
  // stands for one build of a SELECT, which changes no table).
  int32_t FSoughtLeaf = 0;
  int32_t FBuiltCounter = -1;
  bool FRowsAsFound = false;
  int32_t FBuiltBitCount = -1;
  bool FJoinByValues = false;
};

class TCVNLocalFilters : public TCVNBaseObject {
 public:
  explicit TCVNLocalFilters(TCVNLocalCursor& cursor) : FCursor(cursor) {}
  ~TCVNLocalFilters() override;

  int32_t Count() const noexcept { return static_cast<int32_t>(FFilters.size()); }
  TCVNLocalFilter& Filters(int32_t index) const { return *FFilters.at(static_cast<size_t>(index)); }
  // Whether any filter is active.
  bool Active() const;
  // Takes the filter and gives it the next handle (after the largest 32-bit
  // value it starts again at 1). It goes after the last filter whose
  // execution type is not greater than its own; with optimizationOrder then
  // before the filters of its execution type that are less optimised, so
  // that index-answered filters build first and the others read only the
  // rows those kept.
  TCVNLocalFilter& Add(std::unique_ptr<TCVNLocalFilter> filter, bool optimizationOrder);
  // Frees the filter; an unknown one is ignored.
  void Delete(TCVNLocalFilter& filter);
  // The filter with that handle; 1001 "Filter not found" when there is none.
  TCVNLocalFilter& Validate(int32_t filterHandle);
  int32_t PositionOf(const TCVNLocalFilter& filter) const;
  // Whether an active filter after position builds on the bitmaps before it.
  bool HasDependents(int32_t position) const;
  // Builds the filter from the rows the active filters before it kept (every
  // row when none): false when the session asked to stop. Nothing for an
  // inactive filter or a bit count of 0 or less.
  bool Evaluate(TCVNLocalFilter& filter, int32_t bitCount, bool wantProgress);
  // Evaluates every active filter from position on, in order; stops at the
  // first false.
  bool EvaluateFrom(int32_t position, int32_t bitCount, bool wantProgress);
  // Intersects the active filters' bitmaps into filterBitmap (copied for the
  // first active filter anywhere, foundActive then set).
  void Build(TCVNSparseBitmap& filterBitmap, bool& foundActive);
  bool CheckRow(TCVNRowValues& rowValues);
  void ValidateRow(int32_t rowNumber, TCVNRowValues& rowValues);
  void DeleteRow(int32_t rowNumber);

 private:
  TCVNLocalCursor& FCursor;
  int32_t FLastHandle = 0;
  std::vector<std::unique_ptr<TCVNLocalFilter>> FFilters;
};

// One filter layer of a cursor: its query filters and its user filters.
// Layer 1 is the cursor's own; a view's cursor gets one more, so that the
// view's conditions stay in the lower layer and the user's act in the top one.
struct TCVNFilterLayer {
  explicit TCVNFilterLayer(TCVNLocalCursor& cursor) : QueryFilters(cursor), UserFilters(cursor) {}
  TCVNLocalFilters QueryFilters;
  TCVNLocalFilters UserFilters;
};

}  // namespace cvn
