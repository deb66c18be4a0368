#pragma once
// TCVNJoinValues: the rows of a join's target table grouped by the value of
// the one integer column that the join condition compares for equality with
// values of the outer rows. The rows the target's cursor shows are read once
// (when the first outer row is joined, as a filter's scan reads them) and
// grouped in a hash of their values, each value's rows in ascending row
// order; each outer row's partners are then its value's group, instead of
// the join filter's bitmap built over the whole table again. The rows found
// are those the filter would keep, in the same (ascending) order. Belongs to
// the target's cursor value and its thread; the rows must not change while
// it stands. Values that lie close together (a key column numbered 1 to n)
// are grouped by their offset from the smallest one instead of a hash: no
// probe, and the outer rows' values, often ascending, read the groups in
// order.

#include <cstdint>
#include <vector>

#include "engine/sql/core/cvnexprtoken.h"
#include "engine/storage/services/cvnconditions.h"

namespace cvn {

class TCVNIndexNavigator;
class TCVNLocalCursor;

class TCVNJoinValues {
 public:
  // Whether condition (a join filter's, its columns linked) is
  // "column = operand": a column of the filtered table on the left, an
  // operand that reads no column of that table on the right, both of the
  // integer types (SMALLINT, INTEGER, BIGINT), compared whole.
  static bool Accepts(const TCVNExprToken& condition);

  // Reads the column of every live row the cursor shows (a view's cursor is
  // moved through them). condition must be accepted; it and evaluator
  // outlive the object. index (null: none) is the join filter's index on
  // the column, which answers the condition as the filter would: where the
  // cursor shows every row, its entries are read instead of the rows.
  TCVNJoinValues(TCVNLocalCursor& cursor, TCVNExprToken& condition, TCVNConditionEvaluator& evaluator,
                 TCVNIndexNavigator* index = nullptr);

  // False when the session asked to stop while the rows were read (the
  // caller then uses the join filter, which asks again).
  bool Complete() const noexcept { return FComplete; }
  // Whether the rows were found in the index instead of read.
  bool FromIndex() const noexcept { return FFromIndex; }
  // The rows whose column equals the operand's value for the current outer
  // row: [first, last) of Row(). False when the operand's value is not an
  // integer after all (the caller then uses the join filter).
  bool Find(int32_t& first, int32_t& last);
  // The same for the operand's value given: the outer row's value of the
  // column the operand is, read where it stands instead of evaluated.
  bool FindValue(const TCVNValue& value, int32_t& first, int32_t& last) const;
  int32_t Row(int32_t index) const { return FRows[static_cast<size_t>(index)]; }
  int32_t RowCount() const noexcept { return static_cast<int32_t>(FRows.size()); }
  // The number of values the rows hold.
  int32_t DistinctCount() const noexcept { return FDistinct; }
  // Whether rows hold key.
  bool Holds(int64_t key) const;

  // A join read by value, seen from its outer table: the outer table's
  // column that the condition's operand is, and the target's values.
  struct TOuterJoin {
    const TCVNExprToken* Column = nullptr;
    const TCVNJoinValues* Values = nullptr;
  };
  // Whether column (the operand of an accepted condition) is a column of the
  // table that outer (a table's cursor, not a view's) shows, read from the
  // rows' stored bytes as its value reads it.
  static bool ReadsStoredColumn(TCVNLocalCursor& outer, const TCVNExprToken& column);
  // The rows outer shows whose column finds rows in every join's values, in
  // ascending order: the only outer rows an inner join of them all keeps
  // (NULL equals nothing). Each column is one ReadsStoredColumn accepts.
  // False when the session asked to stop while the rows were read.
  static bool RowsWithPartners(TCVNLocalCursor& outer, const std::vector<TOuterJoin>& joins,
                               std::vector<int32_t>& rows);
  // The same test one row at a time: each join's column as stored in the
  // outer table's rows (PartnerSlots, made once), and whether row number of
  // outer finds rows in every join's values (false for a row that is not
  // live or not in the table). The joins' values outlive the slots.
  struct TPartnerSlot {
    int32_t Offset = 0;
    int32_t Width = 0;
    const TCVNJoinValues* Values = nullptr;
  };
  static std::vector<TPartnerSlot> PartnerSlots(TCVNLocalCursor& outer, const std::vector<TOuterJoin>& joins);
  static bool HasPartners(TCVNLocalCursor& outer, int32_t number, const std::vector<TPartnerSlot>& slots);

 private:
  // One value's group in the hash: its rows are FRows[Start, Start + Count).
  struct TGroup {
    int64_t Key = 0;
    int32_t Start = 0;
    int32_t Count = 0;  // 0: a free slot
  };
  // The rows by their values (numbers[i] has keys[i]), each value's rows in
  // the order they come: by offset when the values are dense enough, else
  // in the hash.
  void Group(const std::vector<int64_t>& keys, const std::vector<int32_t>& numbers);
  bool GroupByOffset(const std::vector<int64_t>& keys, const std::vector<int32_t>& numbers);
  const TGroup* FindGroup(int64_t key) const;
  // The rows of key: [first, last) of FRows.
  void Range(int64_t key, int32_t& first, int32_t& last) const;
  size_t SlotOf(int64_t key) const noexcept;

  TCVNExprToken& FCondition;
  TCVNConditionEvaluator& FEvaluator;
  // Dense values: the rows of value FLowest + i are
  // FRows[FStarts[i], FStarts[i + 1]); empty otherwise.
  int64_t FLowest = 0;
  std::vector<int32_t> FStarts;
  // Open addressing: a power of two of slots, at most half of them used.
  std::vector<TGroup> FGroups;
  int32_t FShift = 64;
  // Every row read, by group.
  std::vector<int32_t> FRows;
  bool FComplete = true;
  bool FFromIndex = false;
  int32_t FDistinct = 0;
};

}  // namespace cvn
