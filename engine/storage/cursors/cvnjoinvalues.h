#pragma once
// TCVNJoinValues: the rows of a join's target table ordered by the value of
// the one integer column that the join condition compares for equality with
// values of the outer rows. The rows the target's cursor shows are read once
// (when the first outer row is joined); each outer row's partners are then
// found by a binary search instead of building the join filter's bitmap over
// the whole table again. The rows found are those the filter would keep, in
// the same (ascending) order. Belongs to the target's cursor value and its
// thread; the rows must not change while it stands.

#include <cstdint>
#include <vector>

#include "engine/sql/core/cvnexprtoken.h"
#include "engine/storage/services/cvnconditions.h"

namespace cvn {

class TCVNLocalCursor;

class TCVNJoinValues {
 public:
  // Whether condition (a join filter's, its columns linked) is
  // "column = operand": a column of the filtered table on the left, an
  // operand that reads no column of that table on the right, both of the
  // integer types (SMALLINT, INTEGER, BIGINT), compared whole.
  static bool Accepts(const TCVNExprToken& condition);

  // Reads the column of every live row the cursor shows (moving the
  // cursor). condition must be accepted; it and evaluator outlive the object.
  TCVNJoinValues(TCVNLocalCursor& cursor, TCVNExprToken& condition, TCVNConditionEvaluator& evaluator);

  // The rows whose column equals the operand's value for the current outer
  // row: [first, last) of Rows(). False when the operand's value is not an
  // integer after all (the caller then uses the join filter).
  bool Find(int32_t& first, int32_t& last);
  int32_t Row(int32_t index) const { return FRows[static_cast<size_t>(index)]; }
  int32_t RowCount() const noexcept { return static_cast<int32_t>(FRows.size()); }

 private:
  TCVNExprToken& FCondition;
  TCVNConditionEvaluator& FEvaluator;
  // Ordered by key, then by row number; FRows[i] has FKeys[i].
  std::vector<int64_t> FKeys;
  std::vector<int32_t> FRows;
};

}  // namespace cvn
