#include "engine/storage/cursors/cvnjoinvalues.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/base/cvntype.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/indexes/cvnindexnav.h"
#include "engine/storage/navigators/cvncursornavs.h"
#include "engine/storage/navigators/cvnfilternavs.h"
#include "engine/storage/rows/cvnrowsetfile.h"
#include "engine/storage/rows/cvnrowslot.h"

namespace cvn {

namespace {

bool IsIntegerType(int32_t dataType) {
  return dataType == CVN_TYPE_SMALLINT || dataType == CVN_TYPE_INTEGER || dataType == CVN_TYPE_BIGINT;
}

// A column of the filtered table anywhere below node (a linked column of
// another table holds a value while the filter works).
bool ReadsOwnColumns(const TCVNExprToken* node) {
  if (node == nullptr) return false;
  if (node->TokenType() == ttCOLUMNREF || node->TokenType() == ttQUERY) return true;
  if (ReadsOwnColumns(node->LeftToken()) || ReadsOwnColumns(node->RightToken())) return true;
  for (int32_t i = 0; i < node->NumArguments(); ++i)
    if (ReadsOwnColumns(node->Argument(i))) return true;
  return false;
}

// The slot of a whole-number column stored in the rows' bytes as the
// reference reads it: its offset and the width of its number. False for a
// computed column, another type, or a slot that the row's values would read
// otherwise (narrower than its type, or past the row).
bool StoredSlot(const TCVNExprToken& column, TCVNRowsetManager& rows, int32_t& offset, int32_t& width) {
  TCVNColumns& columns = rows.Columns();
  const int32_t position = column.Position();
  if (position < 0 || position >= columns.Count()) return false;
  const TCVNColumn& stored = columns.GetColumn(position);
  if (stored.Computed() || stored.DataType() != column.DataType() || !IsIntegerType(stored.DataType()))
    return false;
  width = SlotNumberSize(stored.DataType());
  offset = stored.RowOffset();
  return width > 0 && stored.Size() >= width && offset >= 0 && offset + 1 + width <= rows.BufferStreamSize();
}

// The number of a present slot of a whole-number column of width bytes.
int64_t SlotInteger(const uint8_t* slot, int32_t width) noexcept {
  switch (width) {
    case 2: {
      int16_t item = 0;
      std::memcpy(&item, slot + 1, sizeof(item));
      return item;
    }
    case 4: {
      int32_t item = 0;
      std::memcpy(&item, slot + 1, sizeof(item));
      return item;
    }
    default: {
      int64_t item = 0;
      std::memcpy(&item, slot + 1, sizeof(item));
      return item;
    }
  }
}

// ReadIndexKeys' walk of the leaves for a first column stored as T at
// offset in the keys: keys and numbers appended in the index's order, sorted
// false when a key's rows come out of row order.
template <typename T>
bool ReadLeafKeys(TCVNIndexNavigator& index, int32_t offset, std::vector<int64_t>& keys,
                  std::vector<int32_t>& numbers, bool& sorted) {
  return index.VisitLeaves([&](TCVNIndexPage& leaf) {
    size_t count = keys.size();
    const size_t room = count + static_cast<size_t>(std::max(leaf.RowsBefore(leaf.KeyCount()), 0));
    keys.resize(room);
    numbers.resize(room);
    int64_t* keyAt = keys.data();
    int32_t* numberAt = numbers.data();
    leaf.VisitRowEntries([&, offset](const uint8_t* key, int32_t number) {
      const uint8_t* slot = key + offset;
      // NULL equals nothing.
      if (slot[0] != CVN_SLOT_PRESENT) return;
      const int64_t value = ReadSlotScalar<T>(slot);
      if (count > 0 && keyAt[count - 1] == value && numberAt[count - 1] > number) sorted = false;
      keyAt[count] = value;
      numberAt[count] = number;
      ++count;
    });
    keys.resize(count);
    numbers.resize(count);
  });
}

// The keys of index whose first column is column (a whole-number column),
// each row's with its number, as the index holds them: NULL keys left out, a
// value's rows in ascending order. False (nothing kept) when the index is
// not such a one, or changed while it was read.
bool ReadIndexKeys(TCVNIndexNavigator& index, const TCVNExprToken& column, std::vector<int64_t>& keys,
                   std::vector<int32_t>& numbers) {
  const TCVNIndexColumns& indexColumns = index.OwnerIndex().IndexColumns();
  const std::vector<TCVNKeyColumnPlan>& plan = index.Key().Plan().Columns();
  if (indexColumns.Count() < 1 || plan.empty()) return false;
  const TCVNColumn* source = indexColumns.GetIndexColumn(0).SourceColumn();
  const TCVNKeyColumnPlan& first = plan.front();
  if (source == nullptr || source->Position() != column.Position() || first.DataType != column.DataType())
    return false;
  if (!IsIntegerType(first.DataType)) return false;
  // A key's rows follow one another (the keys are in order), in RowID
  // order: the runs are sorted afterwards where that is not the rows' order.
  bool sorted = true;
  bool read = false;
  switch (first.Kind) {
    case TCVNKeyColumnKind::SmallInt:
      read = ReadLeafKeys<int16_t>(index, first.Offset, keys, numbers, sorted);
      break;
    case TCVNKeyColumnKind::Integer:
      read = ReadLeafKeys<int32_t>(index, first.Offset, keys, numbers, sorted);
      break;
    case TCVNKeyColumnKind::LargeInt:
      read = ReadLeafKeys<int64_t>(index, first.Offset, keys, numbers, sorted);
      break;
    default:
      return false;
  }
  if (!read) {
    keys.clear();
    numbers.clear();
    return false;
  }
  for (size_t run = 0; !sorted && run < keys.size();) {
    size_t end = run + 1;
    while (end < keys.size() && keys[end] == keys[run]) ++end;
    std::sort(numbers.begin() + static_cast<ptrdiff_t>(run), numbers.begin() + static_cast<ptrdiff_t>(end));
    run = end;
  }
  return true;
}

}  // namespace

bool TCVNJoinValues::Accepts(const TCVNExprToken& condition) {
  if (condition.TokenType() != ttBINARY || condition.TokenOperator() != toEQ ||
      condition.PartialLength() != 0 || condition.IgnoreCase())
    return false;
  const TCVNExprToken* column = condition.LeftToken();
  const TCVNExprToken* operand = condition.RightToken();
  return column != nullptr && operand != nullptr && column->TokenType() == ttCOLUMNREF &&
         column->Position() >= 0 && IsIntegerType(column->DataType()) && IsIntegerType(operand->DataType()) &&
         !ReadsOwnColumns(operand);
}

size_t TCVNJoinValues::SlotOf(int64_t key) const noexcept {
  // Fibonacci hashing: the high bits of the product spread close keys apart.
  return static_cast<size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ULL) >> FShift);
}

TCVNJoinValues::TCVNJoinValues(TCVNLocalCursor& cursor, TCVNExprToken& condition,
                               TCVNConditionEvaluator& evaluator, TCVNIndexNavigator* index)
    : FCondition(condition), FEvaluator(evaluator) {
  const TCVNExprToken& column = *condition.LeftToken();
  std::vector<int64_t> keys;
  std::vector<int32_t> numbers;
  const size_t expected = static_cast<size_t>(std::max(cursor.GetRowCount(), 0));
  keys.reserve(expected);
  numbers.reserve(expected);
  // NULL equals nothing.
  const auto keep = [&](int32_t number, const TCVNValue& value) {
    if (value.Null()) return;
    keys.push_back(value.AsLargeInt());
    numbers.push_back(number);
  };
  TCVNCursorTableManager& table = cursor.TableManager();
  const TCVNSparseBitmap* shown = cursor.FilterBitmapInEffect() ? &cursor.FilterBitmap() : nullptr;
  if (!table.ShowsView() && shown == nullptr && index != nullptr) {
    // The index holds every row's key in order: its entries are read in
    // place, far fewer bytes than the rows', under the table's read lock as
    // the rows would be.
    bool read = false;
    try {
      table.LockReadObject();
      read = ReadIndexKeys(*index, column, keys, numbers);
    } catch (...) {
      table.UnlockReadObject();
      throw;
    }
    table.UnlockReadObject();
    if (read) {
      FFromIndex = true;
      Group(keys, numbers);
      return;
    }
  }
  if (!table.ShowsView()) {
    // The rows the cursor shows, read as a filter's scan reads them, without
    // moving the cursor from row to row.
    const int32_t position = column.Position();
    TCVNRowsetManager& rows = table.RowsetManager();
    TCVNFilterRowsetNavigator scan(rows, cursor.CharacterSet(), table);
    int32_t offset = 0;
    int32_t width = 0;
    const bool stored = StoredSlot(column, rows, offset, width);
    try {
      if (stored && shown != nullptr) {
        // The column read from the rows' bytes, no row's values made; the
        // shown rows come in ascending order.
        FComplete = scan.VisitStoredRows(shown, [&](int32_t number, const uint8_t* bytes) {
          const uint8_t* slot = bytes + offset;
          // NULL equals nothing.
          if (slot[0] != CVN_SLOT_PRESENT) return;
          keys.push_back(SlotInteger(slot, width));
          numbers.push_back(number);
        });
      } else if (stored) {
        // The same over the whole table, whose rows come in no order: each
        // key is kept at its row's number (a slot read only where its bit is
        // set) and the rows are taken in ascending order afterwards.
        const int32_t lastNumber = rows.LastNumber();
        const auto count = static_cast<size_t>(std::max(lastNumber, 0));
        const std::unique_ptr<int64_t[]> keyOf(new int64_t[std::max<size_t>(count, 1)]);
        std::vector<uint64_t> present((count + 63) / 64, 0);
        FComplete = scan.VisitStoredRows(nullptr, [&](int32_t number, const uint8_t* bytes) {
          const uint8_t* slot = bytes + offset;
          if (number < 1 || number > lastNumber || slot[0] != CVN_SLOT_PRESENT) return;
          const auto bit = static_cast<size_t>(number - 1);
          keyOf[bit] = SlotInteger(slot, width);
          present[bit / 64] |= uint64_t{1} << (bit % 64);
        });
        for (size_t word = 0; word < present.size(); ++word)
          for (uint64_t bits = present[word]; bits != 0; bits &= bits - 1) {
            const size_t bit = word * 64 + static_cast<size_t>(std::countr_zero(bits));
            keys.push_back(keyOf[bit]);
            numbers.push_back(static_cast<int32_t>(bit + 1));
          }
      } else {
        FComplete = scan.VisitRows(shown, [&](TCVNRowsetRow& row, TCVNRowsetRowValues& values) {
          if (row.Status() == TCVNRowsetRow::StatusLive && position < values.Count())
            keep(row.Number(), values.Value(position));
        });
      }
    } catch (...) {
      table.UnlockReadObject();
      throw;
    }
    table.UnlockReadObject();
  } else {
    // A view's rows as its cursor shows them (its own columns completed),
    // without copying them; a row-order cursor walks them in ascending order.
    const int32_t position = column.Position();
    TCVNCursorRowsetNavigator& rows = cursor.RowsetNavigator();
    for (cursor.First(); !cursor.IsEOF(); cursor.Next()) {
      const int32_t number = rows.RowNumber();
      if (number <= 0 || rows.Row().Status() != TCVNRowsetRow::StatusLive) continue;
      if (position < rows.RowValues().Count()) keep(number, rows.RowValues().Value(position));
    }
  }
  if (FComplete) Group(keys, numbers);
}

bool TCVNJoinValues::GroupByOffset(const std::vector<int64_t>& keys, const std::vector<int32_t>& numbers) {
  if (keys.empty()) return false;
  // Keys in ascending order (an index's) are already laid out by value.
  const bool ascending = std::is_sorted(keys.begin(), keys.end());
  const auto [lowest, highest] =
      ascending ? std::pair(keys.begin(), keys.end() - 1) : std::minmax_element(keys.begin(), keys.end());
  // The span in unsigned arithmetic: exact for any two 64-bit values.
  const uint64_t span = static_cast<uint64_t>(*highest) - static_cast<uint64_t>(*lowest);
  // A start per value of the span: no more room than the hash's slots take.
  if (span >= std::max<uint64_t>(keys.size() * 4, 64)) return false;
  FLowest = *lowest;
  const auto offsetOf = [this](int64_t key) {
    return static_cast<size_t>(static_cast<uint64_t>(key) - static_cast<uint64_t>(FLowest));
  };
  const size_t values = static_cast<size_t>(span) + 1;
  // Each value's rows counted, then the groups laid out one after another
  // and each row placed in its group in the order it came.
  FStarts.assign(values + 1, 0);
  for (const int64_t key : keys) ++FStarts[offsetOf(key) + 1];
  for (size_t i = 1; i <= values; ++i) {
    if (FStarts[i] != 0) ++FDistinct;
    FStarts[i] += FStarts[i - 1];
  }
  if (ascending) {
    FRows = numbers;
    return true;
  }
  std::vector<int32_t> next(FStarts.begin(), FStarts.end() - 1);
  FRows.resize(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) FRows[static_cast<size_t>(next[offsetOf(keys[i])]++)] = numbers[i];
  return true;
}

void TCVNJoinValues::Group(const std::vector<int64_t>& keys, const std::vector<int32_t>& numbers) {
  if (GroupByOffset(keys, numbers)) return;
  // Slots for twice the rows at least: each value's group is found in a
  // probe or two.
  const size_t slots = std::bit_ceil(std::max<size_t>(keys.size() * 2, 16));
  FShift = 64 - std::countr_zero(slots);
  FGroups.assign(slots, TGroup{});
  const size_t mask = slots - 1;
  // Each row's group counted, then the groups laid out one after another
  // and each row placed in its group in the order it came.
  std::vector<uint32_t> groupOf(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    size_t slot = SlotOf(keys[i]);
    while (FGroups[slot].Count != 0 && FGroups[slot].Key != keys[i]) slot = (slot + 1) & mask;
    FGroups[slot].Key = keys[i];
    ++FGroups[slot].Count;
    groupOf[i] = static_cast<uint32_t>(slot);
  }
  std::vector<int32_t> next(slots, 0);
  int32_t start = 0;
  for (size_t slot = 0; slot < slots; ++slot) {
    if (FGroups[slot].Count != 0) ++FDistinct;
    FGroups[slot].Start = start;
    next[slot] = start;
    start += FGroups[slot].Count;
  }
  FRows.resize(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) FRows[static_cast<size_t>(next[groupOf[i]]++)] = numbers[i];
}

const TCVNJoinValues::TGroup* TCVNJoinValues::FindGroup(int64_t key) const {
  const size_t mask = FGroups.size() - 1;
  for (size_t slot = SlotOf(key);; slot = (slot + 1) & mask) {
    const TGroup& group = FGroups[slot];
    if (group.Count == 0) return nullptr;
    if (group.Key == key) return &group;
  }
}

bool TCVNJoinValues::Find(int32_t& first, int32_t& last) {
  FEvaluator.EvaluateOperands(FCondition);
  const TCVNValue* value = FCondition.RightToken()->Value();
  first = last = 0;
  if (value == nullptr) return false;
  return FindValue(*value, first, last);
}

bool TCVNJoinValues::FindValue(const TCVNValue& value, int32_t& first, int32_t& last) const {
  first = last = 0;
  if (value.Null()) return true;
  // The number as stored, without a conversion's checks (an integer type).
  int64_t key = 0;
  switch (value.DataType()) {
    case CVN_TYPE_SMALLINT:
      key = value.GetRawSmallInt();
      break;
    case CVN_TYPE_INTEGER:
      key = value.GetRawInteger();
      break;
    case CVN_TYPE_BIGINT:
      key = value.GetRawLargeInt();
      break;
    default:
      return false;
  }
  Range(key, first, last);
  return true;
}

void TCVNJoinValues::Range(int64_t key, int32_t& first, int32_t& last) const {
  first = last = 0;
  if (!FStarts.empty()) {
    const uint64_t offset = static_cast<uint64_t>(key) - static_cast<uint64_t>(FLowest);
    if (offset < FStarts.size() - 1) {
      first = FStarts[static_cast<size_t>(offset)];
      last = FStarts[static_cast<size_t>(offset) + 1];
    }
    return;
  }
  if (FGroups.empty()) return;
  if (const TGroup* group = FindGroup(key)) {
    first = group->Start;
    last = group->Start + group->Count;
  }
}

bool TCVNJoinValues::Holds(int64_t key) const {
  int32_t first = 0;
  int32_t last = 0;
  Range(key, first, last);
  return first < last;
}

bool TCVNJoinValues::ReadsStoredColumn(TCVNLocalCursor& outer, const TCVNExprToken& column) {
  TCVNCursorTableManager& table = outer.TableManager();
  if (table.ShowsView() || column.TokenType() != ttLINKEDCOLUMNREF) return false;
  int32_t offset = 0;
  int32_t width = 0;
  return StoredSlot(column, table.RowsetManager(), offset, width);
}

std::vector<TCVNJoinValues::TPartnerSlot> TCVNJoinValues::PartnerSlots(TCVNLocalCursor& outer,
                                                                       const std::vector<TOuterJoin>& joins) {
  TCVNRowsetManager& rowset = outer.TableManager().RowsetManager();
  std::vector<TPartnerSlot> slots;
  for (const TOuterJoin& join : joins) {
    TPartnerSlot slot{0, 0, join.Values};
    if (!StoredSlot(*join.Column, rowset, slot.Offset, slot.Width))
      throw std::logic_error("TCVNJoinValues::PartnerSlots: a column not stored as an integer");
    slots.push_back(slot);
  }
  return slots;
}

bool TCVNJoinValues::HasPartners(TCVNLocalCursor& outer, int32_t number,
                                 const std::vector<TPartnerSlot>& slots) {
  TCVNRowsetManager& rowset = outer.TableManager().RowsetManager();
  if (number < 1 || number > rowset.LastNumber()) return false;
  // The row's stored bytes, as a scan reads them; the block the cursor reads
  // next is the one held here.
  TCVNRowsetRow* row = rowset.GetRow(number, false, CVN_DIRECTION_NONE, 0);
  // Changed again by another session: the cursor's read decides.
  if (row == nullptr) return true;
  bool partnered = row->Status() == TCVNRowsetRow::StatusLive;
  const uint8_t* bytes = row->BufferStream().Memory();
  for (size_t i = 0; partnered && i < slots.size(); ++i) {
    const uint8_t* stored = bytes + slots[i].Offset;
    partnered = stored[0] == CVN_SLOT_PRESENT && slots[i].Values->Holds(SlotInteger(stored, slots[i].Width));
  }
  rowset.PutRow(row);
  return partnered;
}

bool TCVNJoinValues::RowsWithPartners(TCVNLocalCursor& outer, const std::vector<TOuterJoin>& joins,
                                      std::vector<int32_t>& rows) {
  rows.clear();
  TCVNCursorTableManager& table = outer.TableManager();
  TCVNRowsetManager& rowset = table.RowsetManager();
  const std::vector<TPartnerSlot> slots = PartnerSlots(outer, joins);
  const TCVNSparseBitmap* shown = outer.FilterBitmapInEffect() ? &outer.FilterBitmap() : nullptr;
  TCVNFilterRowsetNavigator scan(rowset, outer.CharacterSet(), table);
  bool complete = false;
  try {
    // The columns read from the rows' bytes, no row's values made.
    complete = scan.VisitStoredRows(shown, [&](int32_t number, const uint8_t* bytes) {
      for (const TPartnerSlot& slot : slots) {
        const uint8_t* stored = bytes + slot.Offset;
        if (stored[0] != CVN_SLOT_PRESENT || !slot.Values->Holds(SlotInteger(stored, slot.Width))) return;
      }
      rows.push_back(number);
    });
  } catch (...) {
    table.UnlockReadObject();
    throw;
  }
  table.UnlockReadObject();
  if (!complete) return false;
  // The whole table's rows come in no order (a bitmap's in ascending order).
  if (shown == nullptr) std::sort(rows.begin(), rows.end());
  return true;
}

}  // namespace cvn
