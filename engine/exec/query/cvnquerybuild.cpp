// TCVNQueryManager: the result table built by the query's shape.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "engine/catalog/catalog/cvncatalog.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/exec/eval/cvnevalvalues.h"
#include "engine/exec/execution/cvnexecdatabase.h"
#include "engine/exec/plan/cvnplantree.h"
#include "engine/exec/query/cvnquerymanager.h"
#include "engine/exec/query/cvnsubqueryrunner.h"
#include "engine/exec/query/cvnviewquery.h"
#include "engine/exec/results/cvnresulttable.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/containers/cvnthreadkept.h"
#include "engine/foundation/value/cvnorder.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/sql/core/cvntreesearch.h"
#include "engine/storage/cursors/cvncursorcolumns.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/cursors/cvnindexedcursor.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/navigators/cvnfilternavs.h"
#include "engine/storage/rows/cvnrowsetfile.h"
#include "engine/storage/rows/cvnrowslot.h"
#include "engine/storage/services/cvncursortablemgr.h"

namespace cvn {

namespace {

// Rows visited between two flushes of the result table's batch update.
constexpr int64_t kFlushInterval = 65536;

// Ends an ordered insert that failed: the rows stored get their keys, and the
// insert's own error is the one reported.
void EndFailedOrderedInsert(TCVNQueryResultTableManager& table) noexcept {
  try {
    table.EndOrderedInsert(false);
  } catch (...) {
    // The insert's error is the one reported.
  }
}

// COUNT(*) as the only select item.
bool IsCountStar(const TCVNExprToken* select) {
  if (select == nullptr || select->NumArguments() != 1) return false;
  const TCVNExprToken* expr = select->Argument(0)->Argument(CVN_SELECTCOLUMN_EXPR);
  return expr != nullptr && expr->TokenType() == ttFUNCREF && expr->TokenOperator() == toCOUNT &&
         IsWildcardColumn(expr->Argument(0));
}

// A call whose answer can differ from one run to the next over the same
// rows, anywhere in the tree (sub-queries included).
bool CallsVolatileFunction(const TCVNExprToken* token) {
  if (token == nullptr) return false;
  if (token->TokenType() == ttFUNCREF) {
    switch (token->TokenOperator()) {
      case toCURDATE:
      case toCURTIME:
      case toCURTIMESTAMP:
      case toRAND:
      case toCURGUID:
      case toCURUSER:
      case toUDF:
      // The transaction and identity state change apart from the query's tables.
      case toINTRANS:
      case toLASTIDENTITY:
        return true;
      default:
        break;
    }
  }
  if (CallsVolatileFunction(token->LeftToken()) || CallsVolatileFunction(token->RightToken())) return true;
  for (int32_t i = 0; i < token->NumArguments(); ++i)
    if (CallsVolatileFunction(token->Argument(i))) return true;
  return false;
}

// The select item a GROUP BY item groups by (null when it names none).
const TCVNExprToken* GroupedItem(const TCVNExprToken& groupItem) {
  const TCVNExprToken* ref = groupItem.Argument(CVN_SELECTCOLUMNREF_EXPR);
  const TCVNExprToken* item =
      ref != nullptr && ref->TokenType() == ttSELECTCOLUMNREF ? ref->SourceToken() : groupItem.SourceToken();
  return item != nullptr && item->TokenType() == ttSELECTCOLUMN ? item : nullptr;
}

// What a column reference reads (the row's own value, read once, through
// the evaluator's binding of the token to it), or value.
const TCVNValue& ReadThrough(const TCVNValue& value) {
  const TCVNValue* read = &value;
  if (&typeid(*read) == &typeid(TCVNBoundValue)) read = &static_cast<const TCVNBoundValue*>(read)->Target();
  if (&typeid(*read) != &typeid(TCVNQueryColumnValue)) return *read;
  const TCVNValue& target = static_cast<const TCVNQueryColumnValue*>(read)->GetReferencedValue();
  return target.DataType() == read->DataType() ? target : *read;
}

// Whole numbers -> positions: the groups of a single integer GROUP BY item,
// looked up once per source row. Open addressing with linear probing, at most
// half full, so that a look-up is usually one probe into one array instead of
// a division and a walk to a node of its own. Four consecutive numbers share
// a home group of four slots (one line of the processor's cache): rows whose
// keys run in order (a key of a sequence, a remainder) meet a new line every
// fourth key instead of every key. Entries are never removed. One build's
// object.
class TNumberPositions {
 public:
  // The position stored for key into position; false when there is none.
  bool Find(int64_t key, size_t& position) const noexcept {
    if (FCount == 0) return false;
    for (size_t i = Slot(key);; i = (i + 1) & FMask) {
      const TEntry& entry = FEntries[i];
      if (entry.Stored == 0) return false;
      if (entry.Key == key) {
        position = entry.Position;
        return true;
      }
    }
  }
  // Stores position for key; nothing when key is stored already. Requires:
  // position below 2^32 (the groups kept stay within a few MiB).
  void Insert(int64_t key, size_t position) {
    if ((FCount + 1) * 2 > FEntries.size()) Grow();
    size_t i = Slot(key);
    for (; FEntries[i].Stored != 0; i = (i + 1) & FMask)
      if (FEntries[i].Key == key) return;
    FEntries[i] = {key, static_cast<uint32_t>(position), 1};
    ++FCount;
  }

 private:
  // Four to a line of 64 bytes.
  struct TEntry {
    int64_t Key = 0;
    uint32_t Position = 0;
    uint32_t Stored = 0;
  };
  static_assert(sizeof(TEntry) == 16);
  // The finalizer of MurmurHash3 over the number's group of four, the group's
  // own two bits kept: groups spread over the table, each on one line.
  size_t Slot(int64_t key) const noexcept {
    uint64_t h = static_cast<uint64_t>(key) >> 2;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return static_cast<size_t>((h << 2) | (static_cast<uint64_t>(key) & 3u)) & FMask;
  }
  // Four times larger while the table is small (a few thousand groups are
  // moved twice instead of five times), then twice. The keys moved are
  // distinct: each goes to the first free slot from its home.
  void Grow() {
    constexpr size_t kQuadrupleBelow = size_t{1} << 16;
    std::vector<TEntry> old = std::move(FEntries);
    FEntries.assign(old.empty() ? 64 : old.size() * (old.size() < kQuadrupleBelow ? 4 : 2), TEntry{});
    FMask = FEntries.size() - 1;
    for (const TEntry& entry : old) {
      if (entry.Stored == 0) continue;
      size_t i = Slot(entry.Key);
      while (FEntries[i].Stored != 0) i = (i + 1) & FMask;
      FEntries[i] = entry;
    }
  }

  std::vector<TEntry> FEntries;
  size_t FMask = 0;
  size_t FCount = 0;
};

bool IsIntegerType(int32_t dataType) {
  return dataType == CVN_TYPE_SMALLINT || dataType == CVN_TYPE_INTEGER || dataType == CVN_TYPE_BIGINT;
}

// The groups stored so far, by the integer values of their GROUP BY items,
// each with a copy of its stored row: a row of a group seen before updates
// the copy, and the copies changed are written to the result table at the
// end of the grouping, instead of a search in "__GroupBy" and a row update
// for every source row. While every group is kept, a key it lacks is a new
// group, whose row is held back and stored once at the end (or before the
// table is next searched or written), numbered as it would have been when
// stored at once. Otherwise a key it lacks is searched for as before, and a key
// with a NULL or a value of another type (compared by collation or
// converted) is never kept; nor is any group of a result with a column
// that is not a fixed-size scalar (text, bytes, BLOBs), whose value may not
// live in the row's bytes alone. Plain counts and whole-number sums of a kept
// group may be held apart as numbers (PrepareSums) and written into its row
// as the row is stored or written. A new group's row is held as its bytes
// alone until something needs it as a row (RowOf): most are only stored,
// once, at the end. One build's object, on its thread.
class TGroupRows {
 public:
  struct TEntry {
    int32_t Number = 0;
    // Null while the row is held as bytes (Slot) only.
    std::unique_ptr<TCVNRowsetRow> Row;
    // Where a pending group's row bytes lie in FRowBytes (-1: none).
    int32_t Slot = -1;
    bool Changed = false;
    // Not stored yet: Number is the number it will get.
    bool Pending = false;
    // Its sums are held apart from Row until they are written to a copy
    // of it (WriteSums).
    bool Summed = false;
  };

  TGroupRows(const TCVNExprToken* groupBy, TCVNQueryResultTableManager& table) : FTable(table) {
    TCVNColumns& columns = table.TableColumns();
    for (int32_t i = 0; groupBy != nullptr && i < groupBy->NumArguments(); ++i) {
      const TCVNExprToken* item = GroupedItem(*groupBy->Argument(i));
      if (item == nullptr) continue;
      FColumns.push_back(item->Position() + 1);
      TCVNExprToken* expr = item->Argument(CVN_SELECTCOLUMN_EXPR);
      // A GROUP BY value that reads the result row must be read after the
      // row is made ready; one of another type than its column may be
      // stored as another number.
      if (expr == nullptr || ContainsSelectColumnRef(expr) || item->Position() + 1 >= columns.Count() ||
          !IsIntegerType(columns.GetColumn(item->Position() + 1).DataType()))
        FDirect = false;
      else
        FExprs.push_back({expr, item->Position() + 1, columns.GetColumn(item->Position() + 1).DataType()});
    }
    bool scalars = true;
    for (int32_t i = 0; i < columns.Count() && scalars; ++i)
      scalars = columns.GetColumn(i).DataType() >= CVN_TYPE_BOOLEAN &&
                columns.GetColumn(i).DataType() <= CVN_TYPE_DAYTIME_INTERVAL;
    if (!scalars) FColumns.clear();
    if (FColumns.empty()) FDirect = false;
    FAllKept = !FColumns.empty() && table.RowCount() == 0;
    // The copies stay within a few MiB.
    constexpr int64_t kMaxBytes = 4 * 1024 * 1024;
    FMaxGroups = static_cast<size_t>(kMaxBytes / std::max(columns.RowsetRowSize(), 1));
  }
  // The key of the result row's group values; false when it may not be kept.
  bool MakeKey(const TCVNRowValues& values) {
    FKey.clear();
    if (FColumns.empty()) return false;
    for (const int32_t column : FColumns) {
      const TCVNValue& value = values.Value(column);
      if (value.Null() || !IsIntegerType(value.DataType())) return false;
      if (AddToKey(value.AsLargeInt())) return true;
    }
    return true;
  }
  // Whether MakeDirectKey can make the key from the GROUP BY values as
  // evaluated, before the result row is made ready: every GROUP BY value is
  // an integer column's that reads no other select item.
  bool Direct() const noexcept { return FDirect; }
  // Evaluates the GROUP BY expressions (direct keys only); a column
  // reference, once it has its value, reads its row on every access.
  void EvaluateKeys(TCVNExprEvaluator& evaluator) {
    for (const TKeyItem& item : FExprs)
      if (item.Expr->TokenType() != ttCOLUMNREF || item.Expr->Value() == nullptr)
        evaluator.Evaluate(item.Expr);
  }
  // Their values into the result row values (direct keys only).
  // A column read as it is stored goes slot to slot.
  void AssignKeys(TCVNRowValues& values) {
    for (const TKeyItem& item : FExprs) {
      TCVNValue& target = values.Value(item.Column);
      const TCVNValue& value = *item.Expr->Value();
      const TCVNValue& read = ReadThrough(value);
      if (&typeid(read) == &typeid(TCVNStaticRowValue) && &typeid(target) == &typeid(TCVNStaticRowValue) &&
          read.SubType() == value.SubType() &&
          static_cast<TCVNStaticRowValue&>(target).AssignSameSlot(
              static_cast<const TCVNStaticRowValue&>(read)))
        continue;
      target.Assign(value);
    }
  }
  // The key of the evaluated GROUP BY values; false when it may not be kept
  // (a NULL, or a value of another type than its column, which the stored
  // row would hold converted).
  bool MakeDirectKey() {
    FKey.clear();
    for (const TKeyItem& item : FExprs) {
      if (item.Expr->Value() == nullptr) return false;
      const TCVNValue& value = ReadThrough(*item.Expr->Value());
      if (value.DataType() != item.Type || value.Null()) return false;
      if (AddToKey(StoredNumberOf(value))) return true;
    }
    return true;
  }
  // Adds a number to the key; true when it is the whole key.
  bool AddToKey(int64_t number) {
    if (FColumns.size() == 1) {
      FNumberKey = number;
      return true;
    }
    FKey.append(reinterpret_cast<const char*>(&number), sizeof(number));
    return false;
  }
  // The kept group of the key MakeKey (or MakeDirectKey) made (null: none).
  TEntry* Find() {
    if (FColumns.size() == 1) {
      size_t position = 0;
      return FNumberIndex.Find(FNumberKey, position) ? &FEntries[position] : nullptr;
    }
    const auto it = FIndex.find(FKey);
    return it != FIndex.end() ? &FEntries[it->second] : nullptr;
  }
  // Every group stored so far is kept: a key not found is a new group.
  bool AllKept() const noexcept { return FAllKept; }
  // A group was stored without a key.
  void StoredUnkept() noexcept { FAllKept = false; }
  // Keeps a copy of the stored row rowNumber under the key MakeKey made.
  void Keep(int32_t rowNumber) {
    FAllKept = FAllKept && FEntries.size() < FMaxGroups;
    if (FEntries.size() >= FMaxGroups) return;
    TEntry entry;
    entry.Number = rowNumber;
    entry.Row = FTable.CreateNewRow();
    if (!FTable.ReadRowByNumber(rowNumber, *entry.Row)) {
      FAllKept = false;
      return;
    }
    if (FColumns.size() == 1)
      FNumberIndex.Insert(FNumberKey, FEntries.size());
    else
      FIndex.emplace(FKey, FEntries.size());
    FEntries.push_back(std::move(entry));
  }
  // A new group may be held back (KeepNew) while every stored group is kept
  // and there is room.
  bool CanKeepNew() const noexcept { return FAllKept && FEntries.size() < FMaxGroups; }
  // The number the next new group's row gets: the rows held back are stored
  // before any other, in the order they came.
  int32_t NextNumber() { return FTable.RowsetManager().LastNumber() + 1 + FPending; }
  // Keeps a copy of the result row of a new group, numbered NextNumber(),
  // under the key made; it is stored by StorePending.
  // With sums held apart (PrepareSums), resultValues are the result row's
  // values, from which its sums start.
  TEntry& KeepNew(TCVNRowsetRow& resultRow, const TCVNRowValues* resultValues) {
    TEntry entry;
    entry.Number = NextNumber();
    // The row's bytes; what else the row holds is as in every new group's
    // result row (reset for the group), kept once.
    TCVNMemoryStream& bytes = resultRow.BufferStream();
    if (!FRowTemplate) {
      FRowTemplate = FTable.CreateNewRow();
      FRowTemplate->AssignRow(resultRow);
      FRowSize = static_cast<size_t>(
          std::max<int64_t>(std::min(bytes.Size(), FRowTemplate->BufferStream().Size()), 0));
    }
    entry.Slot = FHeldRows++;
    FRowBytes.insert(FRowBytes.end(), bytes.Memory(), bytes.Memory() + FRowSize);
    entry.Pending = true;
    if (FColumns.size() == 1)
      FNumberIndex.Insert(FNumberKey, FEntries.size());
    else
      FIndex.emplace(FKey, FEntries.size());
    FEntries.push_back(std::move(entry));
    ++FPending;
    if (resultValues != nullptr && !FSteps.empty()) {
      FSums.resize(FEntries.size() * FSteps.size());
      ReadSums((FEntries.size() - 1) * FSteps.size(), *resultValues);
      FEntries.back().Summed = true;
    }
    return FEntries.back();
  }
  // The copy of entry's row as a row (made from its bytes when it is held as
  // bytes alone). Requires: a kept group not stored by the final
  // StorePending (which leaves the groups it stored without rows).
  TCVNRowsetRow& RowOf(TEntry& entry) {
    if (entry.Row) return *entry.Row;
    if (!entry.Pending || entry.Slot < 0)
      throw std::logic_error("TGroupRows::RowOf: a group without its row");
    std::unique_ptr<TCVNRowsetRow> row = FTable.CreateNewRow();
    row->AssignRow(*FRowTemplate);
    std::memcpy(row->BufferStream().Memory(), FRowBytes.data() + static_cast<size_t>(entry.Slot) * FRowSize,
                FRowSize);
    entry.Row = std::move(row);
    return *entry.Row;
  }
  // Stores every row held back, through rows' compare row (the result row
  // stays as it is), and answers whether there were any. Unless final, each
  // copy is read back from the table, so that a later update finds its
  // stored row as it is.
  bool StorePending(TCVNQueryResultRows& rows, bool final) {
    if (FPending == 0) return false;
    if (final && AppendAllPending(rows)) return true;
    StoreEachPending(rows, final, final);
    return true;
  }

 private:
  // StorePending by an insert of each row; with trySorted, their keys are
  // loaded in one pass after them where the table allows.
  void StoreEachPending(TCVNQueryResultRows& rows, bool final, bool trySorted) {
    TCVNRowsetRowValues& values = rows.ResultCompareRowValues();
    // The last rows of the grouping, into a table still empty: their keys
    // load into the indexes in one pass after them, not one descent each.
    const bool sorted = trySorted && FTable.BeginSortedInsert();
    // Rows held as bytes go through one row, their bytes copied into it.
    TCVNRowsetRow* through = nullptr;
    try {
      for (size_t i = 0; i < FEntries.size(); ++i) {
        TEntry& entry = FEntries[i];
        if (!entry.Pending) continue;
        if (!entry.Row && final) {
          if (!FThroughRow) {
            FThroughRow = FTable.CreateNewRow();
            FThroughRow->AssignRow(*FRowTemplate);
          }
          if (through != FThroughRow.get()) {
            through = FThroughRow.get();
            values.SetRow(through);
          }
          std::memcpy(through->BufferStream().Memory(),
                      FRowBytes.data() + static_cast<size_t>(entry.Slot) * FRowSize, FRowSize);
          values.Reset();
        } else {
          through = nullptr;
          values.SetRow(&RowOf(entry));
        }
        WriteSums(entry, i * FSteps.size(), values);
        int32_t number = 0;
        int32_t version = 0;
        int32_t counter = 0;
        FTable.InsertRow(values, number, version, counter, false);
        entry.Number = number;
        entry.Pending = false;
        entry.Changed = false;
        if (entry.Row) {
          entry.Row->SetNumber(number);
          entry.Row->SetVersion(version);
          entry.Row->SetUpdateCounter(counter);
          if (!final && !FTable.ReadRowByNumber(number, *entry.Row)) FAllKept = false;
        }
      }
    } catch (...) {
      values.SetRow(&rows.ResultCompareRow());
      if (sorted) {
        try {
          FTable.EndSortedInsert();
        } catch (...) {
          // The insert's error is the one reported.
        }
      }
      throw;
    }
    values.SetRow(&rows.ResultCompareRow());
    if (sorted) FTable.EndSortedInsert();
    ClearPending();
  }
  // The final StorePending of a grouping whose every group is held back as
  // bytes, into a table still empty that takes them so: each row's sums go
  // into its bytes, and the rows go to the table in one pass as bytes
  // (AppendOrderedRows) under the numbers KeepNew gave them, the index
  // built from them after. An insert of each row stored the same bytes but
  // checked and keyed it alone. False, nothing stored, when it does not
  // apply.
  bool AppendAllPending(TCVNQueryResultRows& rows) {
    if (FTable.PhysicalRowCount() != 0 || !FRowTemplate ||
        FRowSize < static_cast<size_t>(std::max(FTable.TableColumns().RowsetRowSize(), CVN_ROW_HEADER_SIZE)))
      return false;
    for (const TEntry& entry : FEntries)
      if (entry.Row || !entry.Pending || entry.Slot < 0) return false;
    if (!FTable.BeginOrderedInsert()) return false;
    TCVNRowsetRowValues& values = rows.ResultCompareRowValues();
    bool appended = false;
    try {
      if (!FThroughRow) {
        FThroughRow = FTable.CreateNewRow();
        FThroughRow->AssignRow(*FRowTemplate);
      }
      values.SetRow(FThroughRow.get());
      uint8_t* through = FThroughRow->BufferStream().Memory();
      FAppendRows.clear();
      FAppendRows.reserve(FEntries.size());
      for (size_t i = 0; i < FEntries.size(); ++i) {
        TEntry& entry = FEntries[i];
        uint8_t* bytes = FRowBytes.data() + static_cast<size_t>(entry.Slot) * FRowSize;
        if (entry.Summed) {
          std::memcpy(through, bytes, FRowSize);
          values.Reset();
          WriteSums(entry, i * FSteps.size(), values);
          std::memcpy(bytes, through, FRowSize);
        }
        FAppendRows.push_back(bytes + CVN_ROW_HEADER_SIZE);
      }
      values.SetRow(&rows.ResultCompareRow());
      appended = FTable.AppendOrderedRows(FAppendRows);
    } catch (...) {
      values.SetRow(&rows.ResultCompareRow());
      EndFailedOrderedInsert(FTable);
      throw;
    }
    if (!appended) {
      // Each row goes in on its own after all, its keys held back still.
      try {
        StoreEachPending(rows, true, false);
      } catch (...) {
        EndFailedOrderedInsert(FTable);
        throw;
      }
    }
    FTable.EndOrderedInsert(false);
    if (!appended) return true;
    const int32_t first = FTable.RowsetManager().LastNumber() - static_cast<int32_t>(FEntries.size()) + 1;
    for (size_t i = 0; i < FEntries.size(); ++i) {
      TEntry& entry = FEntries[i];
      entry.Number = first + static_cast<int32_t>(i);
      entry.Pending = false;
      entry.Changed = false;
    }
    FAppendRows.clear();
    ClearPending();
    return true;
  }
  // Nothing held back any more: every pending row is stored.
  void ClearPending() noexcept {
    FPending = 0;
    FRowBytes.clear();
    FHeldRows = 0;
  }

 public:
  // Every row held back stored, and every changed copy written to its stored
  // row through rows' result row.
  void WriteChanged(TCVNQueryResultRows& rows) {
    StorePending(rows, true);
    TCVNRowsetRow& row = rows.ResultRow();
    TCVNRowsetRowValues& values = rows.ResultRowValues();
    for (size_t i = 0; i < FEntries.size(); ++i) {
      TEntry& entry = FEntries[i];
      if (!entry.Changed) continue;
      row.AssignRow(RowOf(entry));
      values.SetRow(&row);
      WriteSums(entry, i * FSteps.size(), values);
      // Every item may have changed since the stored row was written: its
      // keys are compared again ("__RowID" stays).
      for (int32_t i = 1; i < values.Count(); ++i) values.Value(i).SetModified(true);
      int32_t counter = row.UpdateCounter();
      FTable.GotoRowNumber(entry.Number);
      FTable.UpdateRow(values, entry.Number, row.Version(), counter);
      entry.Changed = false;
    }
  }

  // Whether the rows of a kept group may add to its sums apart from its row
  // copy: every select item stepped per row (stepped[i]) is COUNT(*),
  // COUNT of a column, SUM of a whole-number column into an INTEGER or
  // BIGINT result, or SUM of a DECIMAL column, none DISTINCT. Their steps
  // then cost an addition each instead of an evaluation that reads and
  // writes the copy's bytes.
  bool PrepareSums(const TCVNExprToken& select, const std::vector<bool>& stepped) {
    FSteps.clear();
    TCVNColumns& columns = FTable.TableColumns();
    for (int32_t i = 0; i < select.NumArguments(); ++i) {
      if (!stepped[static_cast<size_t>(i)]) continue;
      TCVNExprToken* expr = select.Argument(i)->Argument(CVN_SELECTCOLUMN_EXPR);
      const int32_t column = i + 1;
      if (expr == nullptr || expr->TokenType() != ttFUNCREF || expr->TokenID() != 0 ||
          expr->NumArguments() < 1 || expr->Argument(0) == nullptr || column >= columns.Count() ||
          columns.GetColumn(column).DataType() != expr->DataType())
        return false;
      TCVNExprToken* argument = expr->Argument(0);
      const bool wildcard = IsWildcardColumn(argument);
      if (!wildcard && argument->TokenType() != ttCOLUMNREF) return false;
      const int32_t type = expr->DataType();
      if (expr->TokenOperator() == toCOUNT && type == CVN_TYPE_INTEGER) {
        FSteps.push_back({wildcard ? nullptr : argument, column, true, type, 1});
      } else if (expr->TokenOperator() == toSUM && !wildcard && IsIntegerType(argument->DataType()) &&
                 (type == CVN_TYPE_BIGINT ||
                  (type == CVN_TYPE_INTEGER && argument->DataType() != CVN_TYPE_BIGINT))) {
        FSteps.push_back({argument, column, false, type, 1});
      } else if (expr->TokenOperator() == toSUM && !wildcard && type == CVN_TYPE_DECIMAL &&
                 argument->DataType() == CVN_TYPE_DECIMAL && columns.GetColumn(column).Scale() >= 0 &&
                 columns.GetColumn(column).Scale() <= 4) {
        // Decimals are held scaled by 10,000, and stored rounded to the
        // result's scale: a value with digits beyond it is left to the
        // evaluator, which rounds the sum at every step.
        int64_t unit = 1;
        for (int32_t digits = columns.GetColumn(column).Scale(); digits < 4; ++digits) unit *= 10;
        FSteps.push_back({argument, column, false, type, unit});
      } else {
        return false;
      }
    }
    FNextSums.resize(FSteps.size());
    return true;
  }
  // Adds the current source row to the sums of entry (PrepareSums said
  // yes). False, with entry's sums written back to its copy, when a step
  // needs the evaluator: an argument not evaluated yet, or a sum that
  // overflows (the evaluator then raises the error it raises).
  bool AddToSums(TEntry& entry, TCVNQueryResultRows& rows) {
    if (FSteps.empty()) return true;
    const size_t base = static_cast<size_t>(&entry - FEntries.data()) * FSteps.size();
    if (FSums.size() < base + FSteps.size()) FSums.resize(FEntries.size() * FSteps.size());
    if (!entry.Summed) LoadSums(entry, base, rows);
    // All steps or none: an overflow leaves the sums as they were.
    for (size_t k = 0; k < FSteps.size(); ++k) {
      const TSumStep& step = FSteps[k];
      TSum next = FSums[base + k];
      FNextSums[k] = next;
      int64_t added = 1;
      if (step.Argument != nullptr) {
        if (step.Argument->Value() == nullptr) return FlushEntry(entry, base, rows);
        const TCVNValue& value = ReadThrough(*step.Argument->Value());
        if (value.Null()) {
          // COUNT of no value yet is 0; a SUM stays as it is.
          if (step.Count && next.Null) FNextSums[k] = {0, false};
          continue;
        }
        if (!step.Count) added = StoredNumberOf(value);
        // (A division is spared for whole numbers, whose unit is 1.)
        if (step.Unit != 1 && added % step.Unit != 0) return FlushEntry(entry, base, rows);
      }
      const int64_t sum = next.Null ? 0 : next.Value;
      int64_t result = 0;
      if (__builtin_add_overflow(sum, added, &result)) return FlushEntry(entry, base, rows);
      if (step.Type == CVN_TYPE_INTEGER &&
          (result < std::numeric_limits<int32_t>::min() || result > std::numeric_limits<int32_t>::max()))
        return FlushEntry(entry, base, rows);
      FNextSums[k] = {result, false};
    }
    std::copy(FNextSums.begin(), FNextSums.end(), FSums.begin() + static_cast<std::ptrdiff_t>(base));
    return true;
  }

 private:
  // A number (not NULL) as it is stored: whole numbers as they are,
  // decimals scaled by 10,000.
  static int64_t StoredNumberOf(const TCVNValue& value) {
    switch (value.DataType()) {
      case CVN_TYPE_DECIMAL:
        return value.GetRawCurrency();
      case CVN_TYPE_INTEGER:
        return value.GetRawInteger();
      case CVN_TYPE_SMALLINT:
        return value.GetRawSmallInt();
      case CVN_TYPE_BIGINT:
        return value.GetRawLargeInt();
      default:
        return value.AsLargeInt();
    }
  }
  // The sums at base from values (of the group's row).
  void ReadSums(size_t base, const TCVNRowValues& values) {
    for (size_t k = 0; k < FSteps.size(); ++k) {
      const TCVNValue& value = values.Value(FSteps[k].Column);
      FSums[base + k] = value.Null() ? TSum{} : TSum{StoredNumberOf(value), false};
    }
  }
  // The sums of entry, held apart, into values (bound to a copy of its row).
  void WriteSums(TEntry& entry, size_t base, TCVNRowValues& values) {
    if (!entry.Summed) return;
    for (size_t k = 0; k < FSteps.size(); ++k) {
      const TSum& sum = FSums[base + k];
      if (sum.Null) continue;
      TCVNValue& value = values.Value(FSteps[k].Column);
      if (FSteps[k].Type == CVN_TYPE_DECIMAL)
        value.SetAsCurrency(sum.Value);
      else if (FSteps[k].Type == CVN_TYPE_BIGINT)
        value.SetAsLargeInt(sum.Value);
      else
        value.SetAsInteger(static_cast<int32_t>(sum.Value));
    }
    entry.Summed = false;
  }
  // The copy of a kept group's row through rows' compare row, which is
  // bound to it meanwhile.
  void LoadSums(TEntry& entry, size_t base, TCVNQueryResultRows& rows) {
    TCVNRowsetRowValues& values = rows.ResultCompareRowValues();
    values.SetRow(&RowOf(entry));
    ReadSums(base, values);
    values.SetRow(&rows.ResultCompareRow());
    entry.Summed = true;
  }
  bool FlushEntry(TEntry& entry, size_t base, TCVNQueryResultRows& rows) {
    if (!entry.Summed) return false;
    TCVNRowsetRowValues& values = rows.ResultCompareRowValues();
    values.SetRow(&RowOf(entry));
    WriteSums(entry, base, values);
    values.SetRow(&rows.ResultCompareRow());
    return false;
  }

  TCVNQueryResultTableManager& FTable;
  std::vector<int32_t> FColumns;
  // Direct keys: the GROUP BY expressions, their columns and the columns'
  // types, in the order of FColumns.
  struct TKeyItem {
    TCVNExprToken* Expr;
    int32_t Column;
    int32_t Type;
  };
  bool FDirect = true;
  std::vector<TKeyItem> FExprs;
  bool FAllKept = false;
  int32_t FPending = 0;
  size_t FMaxGroups = 0;
  std::string FKey;
  std::unordered_map<std::string, size_t> FIndex;
  // A single GROUP BY item: its number is the key.
  int64_t FNumberKey = 0;
  TNumberPositions FNumberIndex;
  std::vector<TEntry> FEntries;
  // The bytes of the pending groups' rows (FRowSize each, TEntry::Slot), a
  // row with what else every new group's row holds, and the row the pending
  // rows are stored through.
  std::vector<uint8_t> FRowBytes;
  int32_t FHeldRows = 0;
  size_t FRowSize = 0;
  std::unique_ptr<TCVNRowsetRow> FRowTemplate;
  std::unique_ptr<TCVNRowsetRow> FThroughRow;
  std::vector<const uint8_t*> FAppendRows;  // the rows' bytes for AppendAllPending
  // The sums held apart (PrepareSums): one step per stepped select item, and
  // per kept group one sum per step, in the order of FEntries.
  struct TSumStep {
    // Null for COUNT(*).
    TCVNExprToken* Argument;
    int32_t Column;
    bool Count;
    // The result's type: INTEGER, BIGINT or DECIMAL.
    int32_t Type;
    // A DECIMAL's stored step at its scale (1 otherwise).
    int64_t Unit;
  };
  struct TSum {
    int64_t Value = 0;
    bool Null = true;
  };
  std::vector<TSumStep> FSteps;
  std::vector<TSum> FSums;
  std::vector<TSum> FNextSums;
};

// The rows of an ordered result gathered before they are stored, and stored
// in the order of their ORDER BY values: the keys then go into the result
// index from first to last instead of at random places. Rows of equal values
// keep the order they came in, and the result index orders the stored rows
// as before. When every item is compared here (Exact), the rows of one
// batch lie in exactly the index's order, and a reader may walk them as they
// lie instead of through the index (StoreInIndexOrder). Numbers, dates, times and
// intervals order as the index orders them (NULL first, NaN before other
// doubles, DESC reversed); from the first text item on the rows count as
// equal, so rows the index finds equal never change places. Used only when
// the first ORDER BY item is not text and every column of the result lives
// in the row's bytes (no BLOB); a batch stays within 16 MiB. One build's
// object, on its thread.
class TOrderedRows {
 public:
  enum : uint8_t { kNull, kInteger, kDouble };
  // One ORDER BY value: a double kept as an integer of the same order.
  struct TKeyPart {
    int64_t Order = 0;
    uint8_t Kind = kNull;
  };

  TOrderedRows(const TCVNExprToken* orderBy, TCVNQueryResultTableManager& table) {
    TCVNColumns& columns = table.TableColumns();
    for (int32_t i = 0; orderBy != nullptr && i < orderBy->NumArguments(); ++i) {
      const TCVNExprToken* ref = orderBy->Argument(i)->Argument(CVN_SELECTCOLUMNREF_EXPR);
      const TCVNExprToken* item = ref != nullptr ? ref->SourceToken() : nullptr;
      const int32_t column =
          item != nullptr && item->TokenType() == ttSELECTCOLUMN ? item->Position() + 1 : -1;
      if (column < 1 || column >= columns.Count()) {
        FColumns.clear();
        break;
      }
      const int32_t type = columns.GetColumn(column).DataType();
      // Text and what follows it leave the order to the index.
      if (type < CVN_TYPE_BOOLEAN || type > CVN_TYPE_DAYTIME_INTERVAL) {
        FExact = false;
        break;
      }
      const TCVNExprToken* direction = orderBy->Argument(i)->Argument(CVN_SELECTCOLUMNREF_DIRECTION);
      FColumns.push_back(column);
      FTypes.push_back(type);
      FScales.push_back(columns.GetColumn(column).Scale());
      FDescending.push_back(direction != nullptr && direction->TokenOperator() == toDESC);
    }
    for (int32_t i = 0; i < columns.Count() && !FColumns.empty(); ++i) {
      const int32_t type = columns.GetColumn(i).DataType();
      if (type < CVN_TYPE_CHAR || type > CVN_TYPE_DAYTIME_INTERVAL || columns.GetColumn(i).IsBlobColumn())
        FColumns.clear();
    }
    FRowSize = std::max(columns.RowsetRowSize() - CVN_ROW_HEADER_SIZE, 0);
    // One batch holds results of a few hundred thousand rows: stored as one
    // ordered run, their rows are read back in the order they lie in.
    constexpr size_t kMaxBytes = 16 * 1024 * 1024;
    FMaxRows = kMaxBytes / std::max<size_t>(FRowSize + FColumns.size() * sizeof(TKeyPart) + 12, 1);
    TakeBuffers();
  }
  ~TOrderedRows() { KeepBuffers(); }
  TOrderedRows(const TOrderedRows&) = delete;
  TOrderedRows& operator=(const TOrderedRows&) = delete;
  bool Active() const noexcept { return !FColumns.empty() && FMaxRows > 0; }
  // Every ORDER BY item orders here as in the result index: rows stored
  // by StoreAll lie in the index's order.
  bool Exact() const noexcept { return Active() && FExact; }
  bool Full() const noexcept { return FLimit == 0 && FOrder.size() >= FMaxRows; }
  // Keeps only the first Rows rows in key order (ties: the earlier row),
  // when every ORDER BY item orders here as in the index and that many rows
  // fit a batch. False otherwise.
  bool KeepFirst(size_t rows) noexcept {
    if (!Active() || !FExact || rows == 0 || rows > FMaxRows) return false;
    FLimit = rows;
    return true;
  }
  // Some row was dropped for the limit.
  bool Dropped() const noexcept { return FDropped; }
  // The ORDER BY column (1-based result column) of item c.
  size_t KeyCount() const noexcept { return FColumns.size(); }
  int32_t KeyColumn(size_t c) const noexcept { return FColumns[c]; }
  // Whether a row whose ORDER BY items hold keys (one per item, in order)
  // is dropped at once: the limit is full and the row does not come before
  // the last kept one. Counted as Add counts a dropped row. False, and
  // nothing counted, when it may be kept, or when a value is not of its
  // result column's type and scale (Add then decides on the stored row).
  bool DropsAtOnce(const TCVNValue* const* keys) {
    if (FLimit == 0 || FOrder.size() < FLimit) return false;
    const size_t parts = FColumns.size();
    for (size_t c = 0; c < parts; ++c)
      if (keys[c]->DataType() != FTypes[c] ||
          (FTypes[c] == CVN_TYPE_DECIMAL && keys[c]->Scale() != FScales[c]))
        return false;
    const size_t last = static_cast<size_t>(FOrder.front());
    for (size_t c = 0; c < parts; ++c) {
      const int32_t order = Compare(KeyPart(*keys[c]), FKeys[last * parts + c]);
      if (order != 0) {
        if (FDescending[c] ? order > 0 : order < 0) return false;
        break;
      }
    }
    FDropped = true;
    ++FNextSequence;
    return true;
  }
  // Keeps a copy of the row's bytes and its ORDER BY values.
  void Add(const TCVNRowValues& values) {
    const uint8_t* bytes = values.BufferStream()->Memory() + CVN_ROW_HEADER_SIZE;
    const size_t parts = FColumns.size();
    if (FLimit == 0 || FOrder.size() < FLimit) {
      for (const int32_t column : FColumns) FKeys.push_back(KeyPart(values.Value(column)));
      FBytes.insert(FBytes.end(), bytes, bytes + FRowSize);
      FSequence.push_back(FNextSequence++);
      FOrder.push_back(static_cast<int32_t>(FOrder.size()));
      if (FLimit != 0) std::push_heap(FOrder.begin(), FOrder.end(), Less());
      return;
    }
    // Full: the row replaces the last kept one when it comes before it (a
    // later row of an equal key never does).
    FDropped = true;
    ++FNextSequence;
    const size_t last = static_cast<size_t>(FOrder.front());
    bool before = false;
    for (size_t c = 0; c < parts; ++c) {
      const int32_t order = Compare(KeyPart(values.Value(FColumns[c])), FKeys[last * parts + c]);
      if (order != 0) {
        before = FDescending[c] ? order > 0 : order < 0;
        break;
      }
    }
    if (!before) return;
    std::pop_heap(FOrder.begin(), FOrder.end(), Less());
    for (size_t c = 0; c < parts; ++c) FKeys[last * parts + c] = KeyPart(values.Value(FColumns[c]));
    std::memcpy(FBytes.data() + last * FRowSize, bytes, FRowSize);
    FSequence[last] = FNextSequence - 1;
    std::push_heap(FOrder.begin(), FOrder.end(), Less());
  }
  // The ORDER BY value of a present or NULL slot of a column of type, as
  // KeyPart reads the same slot through its value. Only for the types
  // whose slot is a plain number (SlotNumberSize) and decimals.
  static TKeyPart SlotKeyPart(const uint8_t* slot, int32_t type) noexcept {
    TKeyPart part;
    if (SlotNull(slot)) return part;
    part.Kind = kInteger;
    switch (type) {
      case CVN_TYPE_SMALLINT:
        part.Order = ReadSlotScalar<int16_t>(slot);
        break;
      case CVN_TYPE_INTEGER:
      case CVN_TYPE_DATE:
      case CVN_TYPE_TIME:
        part.Order = ReadSlotScalar<int32_t>(slot);
        break;
      case CVN_TYPE_FLOAT:
        part.Kind = kDouble;
        part.Order = DoubleOrder(ReadSlotScalar<double>(slot));
        break;
      default:  // big integers, timestamps, decimals (scaled)
        part.Order = ReadSlotScalar<int64_t>(slot);
        break;
    }
    return part;
  }
  // Whether all of rows rows fit one batch: read at once, none is stored
  // before the last is read.
  bool FitsOneBatch(int64_t rows) const noexcept {
    return FLimit != 0 || (rows >= 0 && static_cast<uint64_t>(rows) < FMaxRows);
  }
  // Whether a row of these ORDER BY values (one per item) that came at
  // sequence is kept: the limit is not full, or it comes before the last
  // kept row (an equal one when it came earlier). A row not kept is counted
  // as dropped.
  // The values come from keyPart(c) for item c, each asked only when the
  // items before it leave the order open.
  template <typename TKeyPartOf>
  bool KeepsStored(TKeyPartOf&& keyPart, int64_t sequence) {
    if (FLimit == 0 || FOrder.size() < FLimit) return true;
    FDropped = true;
    const size_t parts = FColumns.size();
    const size_t last = static_cast<size_t>(FOrder.front());
    for (size_t c = 0; c < parts; ++c) {
      const int32_t order = Compare(keyPart(c), FKeys[last * parts + c]);
      if (order != 0) return FDescending[c] ? order > 0 : order < 0;
    }
    return sequence < FSequence[last];
  }
  // Keeps a row KeepsStored keeps, keys its ORDER BY values; with the limit
  // full it takes the last kept row's place. The row's bytes (its result
  // row's after the header) are the caller's to write, in the room
  // answered: all zero.
  uint8_t* AddStored(const TKeyPart* keys, int64_t sequence) {
    const size_t parts = FColumns.size();
    if (FLimit == 0 || FOrder.size() < FLimit) {
      for (size_t c = 0; c < parts; ++c) FKeys.push_back(keys[c]);
      const size_t at = FBytes.size();
      FBytes.resize(at + FRowSize);
      FSequence.push_back(sequence);
      FOrder.push_back(static_cast<int32_t>(FOrder.size()));
      if (FLimit != 0) std::push_heap(FOrder.begin(), FOrder.end(), Less());
      return FBytes.data() + at;
    }
    std::pop_heap(FOrder.begin(), FOrder.end(), Less());
    const size_t last = static_cast<size_t>(FOrder.back());
    std::copy(keys, keys + parts, FKeys.begin() + static_cast<std::ptrdiff_t>(last * parts));
    FSequence[last] = sequence;
    std::push_heap(FOrder.begin(), FOrder.end(), Less());
    uint8_t* row = FBytes.data() + last * FRowSize;
    std::memset(row, 0, FRowSize);
    return row;
  }
  // Without a limit, every row read is kept: OpenStored reserves room for
  // up to rows more of them, KeepStored hands out the next row's places
  // (making more room, its bytes all zero, as rows come), and CloseStored
  // gives back the room not taken. Between them nothing else may change
  // the batch. The room is reserved, not filled: a scan through a filter
  // keeps few of the rows it may read, and zeroing room for all of them
  // cost more than the scan.
  void OpenStored(size_t rows) {
    FStoredNext = FOrder.size();
    const size_t room = FStoredNext + rows;
    FKeys.reserve(room * FColumns.size());
    FBytes.reserve(room * FRowSize);
    FSequence.reserve(room);
    FOrder.reserve(room);
  }
  // The row that came at sequence: the places of its ORDER BY values (one
  // per item, to be set) and of its bytes (all zero).
  std::pair<TKeyPart*, uint8_t*> KeepStored(int64_t sequence) {
    const size_t slot = FStoredNext;
    if (slot == FOrder.size()) {
      // Grown within the reserved room while there is some: past it, the
      // batch moves.
      size_t rows = slot + std::max<size_t>(slot / 4, 64);
      if (slot < FOrder.capacity()) rows = std::min(rows, FOrder.capacity());
      ResizeStored(rows);
    }
    ++FStoredNext;
    FSequence[slot] = sequence;
    FOrder[slot] = static_cast<int32_t>(slot);
    return {FKeys.data() + slot * FColumns.size(), FBytes.data() + slot * FRowSize};
  }
  void CloseStored() { ResizeStored(FStoredNext); }
  bool Limited() const noexcept { return FLimit != 0; }
  size_t RowSize() const noexcept { return FRowSize; }
  int32_t KeyType(size_t c) const noexcept { return FTypes[c]; }

  // Each kept row in order into values (its bytes, then its values read
  // again), handed to store; the batch is emptied. With appendTo, in an
  // ordered insert, the rows go to its table in one pass as their bytes
  // when it takes them so (AppendOrderedRows), values left as the last
  // row's insert leaves them; store stores them otherwise.
  template <typename TStore>
  void StoreAll(TCVNRowValues& values, TStore&& store, TCVNQueryResultTableManager* appendTo = nullptr) {
    // Sorted by the first item's order as one number, the rows it cannot
    // tell apart by the whole comparison.
    FSortItems.clear();
    FSortItems.reserve(FOrder.size());
    for (const int32_t row : FOrder) FSortItems.push_back(SortItemOf(row));
    SortItems();
    uint8_t* target = values.BufferStream()->Memory() + CVN_ROW_HEADER_SIZE;
    bool appended = false;
    if (appendTo != nullptr && !FSortItems.empty()) {
      FRows.clear();
      FRows.reserve(FSortItems.size());
      for (const TSortItem& item : FSortItems)
        FRows.push_back(FBytes.data() + static_cast<size_t>(item.Slot) * FRowSize);
      appended = appendTo->AppendOrderedRows(FRows);
      FRows.clear();
      if (appended) {
        std::memcpy(target, FBytes.data() + static_cast<size_t>(FSortItems.back().Slot) * FRowSize, FRowSize);
        values.Reset();
        values.Value(0).SetAsInteger(appendTo->RowsetManager().LastRowID());
        values.SetModified(false);
      }
    }
    for (size_t i = 0; !appended && i < FSortItems.size(); ++i) {
      std::memcpy(target, FBytes.data() + static_cast<size_t>(FSortItems[i].Slot) * FRowSize, FRowSize);
      values.Reset();
      store();
    }
    FSortItems.clear();
    FOrder.clear();
    FKeys.clear();
    FBytes.clear();
    FSequence.clear();
  }

 private:
  // A double as an integer of its order: NaN first (all equal), then the
  // numbers; -0 and 0 equal.
  static int64_t DoubleOrder(double value) {
    if (std::isnan(value)) return std::numeric_limits<int64_t>::min();
    int64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits < 0 ? -(bits & std::numeric_limits<int64_t>::max()) : bits;
  }
  // The value as the result index reads it: decimals by their scaled
  // integer, the other non-float types by their integer contents.
  static TKeyPart KeyPart(const TCVNValue& value) {
    TKeyPart part;
    if (value.Null()) return part;
    part.Kind = kInteger;
    switch (value.DataType()) {
      case CVN_TYPE_BOOLEAN:
        part.Order = value.GetRawBoolean() ? 1 : 0;
        break;
      case CVN_TYPE_SMALLINT:
        part.Order = value.GetRawSmallInt();
        break;
      case CVN_TYPE_INTEGER:
      case CVN_TYPE_DATE:
      case CVN_TYPE_TIME:
      case CVN_TYPE_YEARMONTH_INTERVAL:
        part.Order = value.GetRawInteger();
        break;
      case CVN_TYPE_DECIMAL:
        part.Order = value.GetRawCurrency();
        break;
      case CVN_TYPE_FLOAT:
        part.Kind = kDouble;
        part.Order = DoubleOrder(value.GetRawDouble());
        break;
      default:
        part.Order = value.GetRawLargeInt();
        break;
    }
    return part;
  }
  static int32_t Compare(const TKeyPart& x, const TKeyPart& y) {
    if (x.Kind != y.Kind) {
      if (x.Kind == kNull || y.Kind == kNull) return x.Kind == kNull ? -1 : 1;
      return 0;  // not of one type: left to the index
    }
    return ThreeWayOrder(x.Order, y.Order);
  }

  // A row to sort: Rank, then Order, order as the first ORDER BY item does
  // (NULL first, DESC reversed); rows they cannot tell apart are compared
  // in full.
  struct TSortItem {
    uint64_t Order;
    uint32_t Rank;  // 0 for NULL, 1 for a value (reversed for DESC)
    int32_t Slot;
  };
  // Sorts FSortItems by Rank, then Order, then RowLess. A large batch is
  // sorted by its numbers' bytes (stable, skipping the bytes all rows
  // share), then each run of equal numbers by RowLess: the same order as
  // one comparison sort, since RowLess tells every two rows apart.
  void SortItems() {
    const auto less = [this](const TSortItem& a, const TSortItem& b) {
      if (a.Rank != b.Rank) return a.Rank < b.Rank;
      if (a.Order != b.Order) return a.Order < b.Order;
      return RowLess(a.Slot, b.Slot);
    };
    const size_t count = FSortItems.size();
    constexpr size_t kRadixMinimum = 1024;
    if (count < kRadixMinimum) {
      std::sort(FSortItems.begin(), FSortItems.end(), less);
      return;
    }
    uint64_t orderDiffers = 0;
    bool rankDiffers = false;
    for (const TSortItem& item : FSortItems) {
      orderDiffers |= item.Order ^ FSortItems.front().Order;
      rankDiffers |= item.Rank != FSortItems.front().Rank;
    }
    FSortSpare.resize(count);
    std::vector<TSortItem>* from = &FSortItems;
    std::vector<TSortItem>* to = &FSortSpare;
    size_t counts[256];
    for (int32_t shift = 0; shift < 64; shift += 8) {
      if (((orderDiffers >> shift) & 0xFF) == 0) continue;
      std::fill(std::begin(counts), std::end(counts), size_t{0});
      for (const TSortItem& item : *from) ++counts[(item.Order >> shift) & 0xFF];
      size_t start = 0;
      for (size_t& bucket : counts) {
        const size_t size = bucket;
        bucket = start;
        start += size;
      }
      for (const TSortItem& item : *from) (*to)[counts[(item.Order >> shift) & 0xFF]++] = item;
      std::swap(from, to);
    }
    if (rankDiffers) {
      // Rank is 0 or 1: the rows of rank 0 first, each part in its order.
      size_t next = 0;
      for (const uint32_t rank : {0u, 1u})
        for (const TSortItem& item : *from)
          if (item.Rank == rank) (*to)[next++] = item;
      std::swap(from, to);
    }
    if (from != &FSortItems) FSortItems.swap(FSortSpare);
    for (size_t first = 0; first < count;) {
      size_t last = first + 1;
      while (last < count && FSortItems[last].Order == FSortItems[first].Order &&
             FSortItems[last].Rank == FSortItems[first].Rank)
        ++last;
      if (last - first > 1)
        std::sort(FSortItems.begin() + static_cast<std::ptrdiff_t>(first),
                  FSortItems.begin() + static_cast<std::ptrdiff_t>(last), less);
      first = last;
    }
  }

  TSortItem SortItemOf(int32_t slot) const {
    const TKeyPart& part = FKeys[static_cast<size_t>(slot) * FColumns.size()];
    const bool null = part.Kind == kNull;
    // The order as an unsigned number of the same order.
    const uint64_t order = null ? 0 : static_cast<uint64_t>(part.Order) ^ (uint64_t{1} << 63);
    if (FDescending[0]) return {~order, null ? 1u : 0u, slot};
    return {order, null ? 0u : 1u, slot};
  }

  // The batch as rows rows (new ones with zero bytes).
  void ResizeStored(size_t rows) {
    FKeys.resize(rows * FColumns.size());
    FBytes.resize(rows * FRowSize);
    FSequence.resize(rows);
    FOrder.resize(rows);
  }

  // Key order, then the order the rows came in.
  bool RowLess(int32_t a, int32_t b) const {
    const size_t parts = FColumns.size();
    for (size_t c = 0; c < parts; ++c) {
      const int32_t order =
          Compare(FKeys[static_cast<size_t>(a) * parts + c], FKeys[static_cast<size_t>(b) * parts + c]);
      if (order != 0) return FDescending[c] ? order > 0 : order < 0;
    }
    return FSequence[static_cast<size_t>(a)] < FSequence[static_cast<size_t>(b)];
  }
  struct TLess {
    const TOrderedRows* Rows;
    bool operator()(int32_t a, int32_t b) const { return Rows->RowLess(a, b); }
  };
  TLess Less() const { return TLess{this}; }

  // The batch's buffers, kept by the thread from one ordered result to the
  // next while they are small: buffers of this size come from memory the
  // allocator maps afresh, and every page of it is faulted in again.
  struct TBuffers {
    std::vector<TKeyPart> Keys;
    std::vector<uint8_t> Bytes;
    std::vector<int64_t> Sequence;
    std::vector<int32_t> Order;
    std::vector<TSortItem> SortItems;
    std::vector<TSortItem> SortSpare;
    std::vector<const uint8_t*> Rows;
    void Swap(TBuffers& other) noexcept {
      Keys.swap(other.Keys);
      Bytes.swap(other.Bytes);
      Sequence.swap(other.Sequence);
      Order.swap(other.Order);
      SortItems.swap(other.SortItems);
      SortSpare.swap(other.SortSpare);
      Rows.swap(other.Rows);
    }
    void Clear() noexcept {
      Keys.clear();
      Bytes.clear();
      Sequence.clear();
      Order.clear();
      SortItems.clear();
      SortSpare.clear();
      Rows.clear();
    }
    size_t Capacity() const noexcept {
      return Keys.capacity() * sizeof(TKeyPart) + Bytes.capacity() + Sequence.capacity() * sizeof(int64_t) +
             Order.capacity() * sizeof(int32_t) +
             (SortItems.capacity() + SortSpare.capacity()) * sizeof(TSortItem) +
             Rows.capacity() * sizeof(const uint8_t*);
    }
  };
  static constexpr size_t kKeptBufferBytes = 4 * 1024 * 1024;
  void TakeBuffers() noexcept {
    if (Active()) TCVNThreadKept<TBuffers>::Take(FBuffers);
  }
  void KeepBuffers() noexcept {
    if (Active()) TCVNThreadKept<TBuffers>::Keep(FBuffers, kKeptBufferBytes);
  }

  std::vector<int32_t> FColumns;
  std::vector<int32_t> FTypes;   // of each ORDER BY item's result column
  std::vector<int32_t> FScales;  // the same columns' scales
  std::vector<bool> FDescending;
  bool FExact = true;  // every ORDER BY item compared here
  size_t FRowSize = 0;
  size_t FMaxRows = 0;
  size_t FLimit = 0;
  size_t FStoredNext = 0;  // the next row's place between OpenStored and CloseStored
  bool FDropped = false;
  int64_t FNextSequence = 0;
  TBuffers FBuffers;
  std::vector<TKeyPart>& FKeys = FBuffers.Keys;
  std::vector<uint8_t>& FBytes = FBuffers.Bytes;
  std::vector<int64_t>& FSequence = FBuffers.Sequence;  // by slot: when the row came
  std::vector<int32_t>& FOrder = FBuffers.Order;  // slots; a heap with the last kept row first while limited
  std::vector<TSortItem>& FSortItems = FBuffers.SortItems;
  std::vector<TSortItem>& FSortSpare = FBuffers.SortSpare;  // the other side of the byte passes
  std::vector<const uint8_t*>& FRows = FBuffers.Rows;       // the sorted rows' bytes for AppendOrderedRows
};

// Stores the batch's rows in order; into an empty result index their keys
// load in one pass after them.
template <typename TStore>
void StoreOrdered(TCVNQueryResultTableManager& table, TOrderedRows& ordered, TCVNRowValues& values,
                  TStore&& store) {
  const bool sorted = table.BeginSortedInsert();
  try {
    ordered.StoreAll(values, store);
  } catch (...) {
    if (sorted) {
      try {
        table.EndSortedInsert();
      } catch (...) {
        // The insert's error is the one reported.
      }
    }
    throw;
  }
  if (sorted) table.EndSortedInsert();
}

// A select item read from the source row's stored bytes: its slot (flag
// and number) copied to the result row's at To (after the header).
struct TStoredItem {
  int32_t From = 0;
  int32_t To = 0;
  int32_t Length = 0;
};

// How an ordered plain result reads its rows from the stored bytes of its
// one source table instead of through the cursor: every select item is a
// column of that table stored as a number (or decimal) of the result
// column's very type, size and scale, so its slot is the result's as
// EvaluateResultRow would copy it. Empty items when some item is not.
bool PlanStoredItems(const TCVNExprToken& select, const TCVNCursorValue& driver, TCVNRowsetManager& source,
                     TCVNColumns& result, std::vector<TStoredItem>& items) {
  items.clear();
  TCVNColumns& columns = source.Columns();
  for (int32_t i = 0; i < select.NumArguments(); ++i) {
    const TCVNExprToken* expr = select.Argument(i)->Argument(CVN_SELECTCOLUMN_EXPR);
    if (expr == nullptr || expr->TokenType() != ttCOLUMNREF || expr->SourceToken() == nullptr ||
        CursorValueOf(expr->SourceToken()->Value()) != &driver)
      return false;
    const int32_t position = expr->Position();
    if (position < 0 || position >= columns.Count() || i + 1 >= result.Count()) return false;
    const TCVNColumn& from = columns.GetColumn(position);
    const TCVNColumn& to = result.GetColumn(i + 1);
    const int32_t type = from.DataType();
    const int32_t size = type == CVN_TYPE_DECIMAL ? 8 : SlotNumberSize(type);
    if (size == 0 || from.Computed() || to.Computed() || from.IsBlobColumn() || expr->DataType() != type ||
        to.DataType() != type || to.SubType() != from.SubType() || to.Scale() != from.Scale() ||
        from.Size() != size || to.Size() != size || from.RowOffset() < 0 ||
        from.RowOffset() + 1 + size > source.BufferStreamSize() || to.RowOffset() < CVN_ROW_HEADER_SIZE)
      return false;
    items.push_back({from.RowOffset(), to.RowOffset() - CVN_ROW_HEADER_SIZE, 1 + size});
  }
  return !items.empty();
}

// Reads the rows cursor shows from the table's stored bytes into ordered,
// as PlanStoredItems planned; a row's number orders rows of equal ORDER BY
// values, as the cursor walks them in ascending order. With stillGoing, it
// is asked before each row after the first, as before each step of the
// cursor: once it says no, the rows read so far are all that is kept. False
// when stopped (by it or by the session).
bool ReadStoredRows(TCVNLocalCursor& cursor, const std::vector<TStoredItem>& items, TOrderedRows& ordered,
                    const std::function<bool()>* stillGoing, int64_t& rowsRead) {
  const size_t parts = ordered.KeyCount();
  std::vector<int32_t> keyFrom(parts);
  std::vector<int32_t> keyType(parts);
  for (size_t c = 0; c < parts; ++c) {
    keyFrom[c] = items[static_cast<size_t>(ordered.KeyColumn(c) - 1)].From;
    keyType[c] = ordered.KeyType(c);
  }
  // A slot is copied with a copy of its fixed length where it has one of
  // the usual lengths: no call to copy a few bytes.
  const auto copySlot = [](uint8_t* to, const uint8_t* from, int32_t length) {
    switch (length) {
      case 5:
        std::memcpy(to, from, 5);
        break;
      case 9:
        std::memcpy(to, from, 9);
        break;
      case 3:
        std::memcpy(to, from, 3);
        break;
      default:
        std::memcpy(to, from, static_cast<size_t>(length));
        break;
    }
  };
  // Bytes of no select item and of a NULL one stay zero, as in a fresh
  // result row.
  const auto copyItems = [&](uint8_t* row, const uint8_t* bytes) {
    for (const TStoredItem& item : items) {
      const uint8_t* from = bytes + item.From;
      if (!SlotNull(from)) copySlot(row + item.To, from, item.Length);
    }
  };
  std::vector<TOrderedRows::TKeyPart> keys(parts);
  TCVNCursorTableManager& table = cursor.TableManager();
  const TCVNSparseBitmap* shown = cursor.FilterBitmapInEffect() ? &cursor.FilterBitmap() : nullptr;
  TCVNFilterRowsetNavigator scan(table.RowsetManager(), cursor.CharacterSet(), table);
  // Without a limit every row goes into the batch, at most one per block.
  const bool limited = ordered.Limited();
  if (!limited) ordered.OpenStored(static_cast<size_t>(std::max(table.RowsetManager().LastNumber(), 0)));
  bool complete = false;
  bool stopped = false;
  try {
    complete = scan.VisitStoredRows(shown, [&](int32_t number, const uint8_t* bytes) {
      if (stopped) return;
      if (stillGoing != nullptr && rowsRead > 0 && !(*stillGoing)()) {
        stopped = true;
        return;
      }
      ++rowsRead;
      if (!limited) {
        const auto [rowKeys, row] = ordered.KeepStored(number);
        for (size_t c = 0; c < parts; ++c)
          rowKeys[c] = TOrderedRows::SlotKeyPart(bytes + keyFrom[c], keyType[c]);
        copyItems(row, bytes);
        return;
      }
      const auto keyPart = [&](size_t c) {
        return TOrderedRows::SlotKeyPart(bytes + keyFrom[c], keyType[c]);
      };
      // A row past the kept ones costs its key comparison alone.
      if (!ordered.KeepsStored(keyPart, number)) return;
      for (size_t c = 0; c < parts; ++c) keys[c] = keyPart(c);
      copyItems(ordered.AddStored(keys.data(), number), bytes);
    });
  } catch (...) {
    if (!limited) ordered.CloseStored();
    table.UnlockReadObject();
    throw;
  }
  if (!limited) ordered.CloseStored();
  table.UnlockReadObject();
  return complete && !stopped;
}

// Stores the rows of the one batch of a result in the order of its index,
// which the table then builds only when something needs it; a reader walks
// the rows as they lie. Otherwise as StoreOrdered.
template <typename TStore>
void StoreInIndexOrder(TCVNQueryResultTableManager& table, TOrderedRows& ordered, TCVNRowValues& values,
                       TStore&& store) {
  if (!ordered.Exact() || !table.BeginOrderedInsert()) return StoreOrdered(table, ordered, values, store);
  try {
    ordered.StoreAll(values, store, &table);
  } catch (...) {
    EndFailedOrderedInsert(table);
    throw;
  }
  table.EndOrderedInsert(true);
}

}  // namespace

TCVNExprToken* TCVNQueryManager::SelectClause() const { return Query().Argument(CVN_QUERY_SELECT); }

// ---- Shape and range ---------------------------------------------------------------------------------

namespace {

// The decisions of DecideResultShape kept with the compiled query (the memo
// of its token): a prepared query is run by a new manager again and again,
// and each would decide them the same way while the tree, the catalogs (see
// TCVNCatalog::ChangeCount) and what the manager asks stay the same. The
// stamp holds what else they depend on; the tree's own changes between runs
// (conditions moved to the WHERE list and back, a join order) change no
// decision (none of them looks past the first FROM entry of a query with
// more than one, and the conditions are back in place when a manager
// decides).
class TQueryShapeMemo final : public TCVNTokenMemo {
 public:
  // The decisions as the manager holds them (see TCVNQueryManager::DecideResultShape).
  using TShape = TCVNQueryShapeDecisions;

  // The memo of query when it holds a shape, else null.
  static TQueryShapeMemo* Of(const TCVNExprToken& query) noexcept {
    TCVNTokenMemo* memo = query.Memo();
    return memo != nullptr && typeid(*memo) == typeid(TQueryShapeMemo) ? static_cast<TQueryShapeMemo*>(memo)
                                                                       : nullptr;
  }
  bool Holds(const TCVNCatalog* catalog, uint64_t catalogChanges, const std::type_info& manager,
             bool wantLiveResult) const noexcept {
    return FDecided && FCatalog == catalog && FCatalogChanges == catalogChanges && *FManager == manager &&
           FWantLiveResult == wantLiveResult;
  }
  void Keep(const TCVNCatalog* catalog, uint64_t catalogChanges, const std::type_info& manager,
            bool wantLiveResult, const TShape& shape) noexcept {
    FCatalog = catalog;
    FCatalogChanges = catalogChanges;
    FManager = &manager;
    FWantLiveResult = wantLiveResult;
    FShape = shape;
    FDecided = true;
  }
  const TShape& Shape() const noexcept { return FShape; }
  // The values the last run left for the next (see TCVNKeptValues).
  TCVNKeptValues& KeptValues() noexcept { return FKeptValues; }

  // Whether the index list indexes was found, under the catalog count
  // catalogChanges, to have at number an index that serves the extreme's
  // column (see TCVNQueryManager::ExtremeIndex): the same list object with
  // the same index object there, unchanged since, still does. A DDL
  // statement, a catalog read again or another definition of the table
  // moves the count.
  bool ServesExtreme(const TCVNIndexes& indexes, int32_t number, const TCVNExprToken& column,
                     uint64_t catalogChanges) const noexcept {
    return FExtremeIndexes == &indexes && FExtremeColumn == &column && FExtremeNumber == number &&
           FExtremeChanges == catalogChanges && number < indexes.Count() &&
           FExtremeIndexObject == &indexes.GetIndex(number);
  }
  void KeepServesExtreme(const TCVNIndexes& indexes, int32_t number, const TCVNExprToken& column,
                         uint64_t catalogChanges) noexcept {
    FExtremeIndexes = &indexes;
    FExtremeIndexObject = &indexes.GetIndex(number);
    FExtremeColumn = &column;
    FExtremeNumber = number;
    FExtremeChanges = catalogChanges;
  }

 private:
  bool FDecided = false;
  const TCVNCatalog* FCatalog = nullptr;
  uint64_t FCatalogChanges = 0;
  const std::type_info* FManager = nullptr;
  bool FWantLiveResult = false;
  TShape FShape;
  TCVNKeptValues FKeptValues;
  // What ServesExtreme compares (none kept while FExtremeIndexes is null).
  const TCVNIndexes* FExtremeIndexes = nullptr;
  const TCVNIndex* FExtremeIndexObject = nullptr;
  const TCVNExprToken* FExtremeColumn = nullptr;
  int32_t FExtremeNumber = -1;
  uint64_t FExtremeChanges = 0;
};

}  // namespace

void TCVNQueryManager::DecideResultShape() {
  TCVNExprToken& query = Query();
  // Read before deciding: a change the decision itself makes (a view's
  // query compiled) is for the next run to see.
  const uint64_t changes = TCVNCatalog::ChangeCount();
  const TCVNCatalog* catalog = Catalog();
  const std::type_info& manager = typeid(*this);
  // What the memo keeps: every decision of DecideResultShapeFromCatalog,
  // which all stand in the decisions' part of this manager.
  TCVNQueryShapeDecisions& decisions = *this;
  TQueryShapeMemo* memo = TQueryShapeMemo::Of(query);
  if (memo != nullptr && memo->Holds(catalog, changes, manager, FWantLiveResult)) {
    decisions = memo->Shape();
  } else {
    DecideResultShapeFromCatalog();
    if (memo == nullptr) {
      auto made = std::make_unique<TQueryShapeMemo>();
      memo = made.get();
      query.SetMemo(std::move(made));
    }
    // Values made under another catalog, kind of manager or shape are not
    // taken up again.
    memo->KeptValues().Clear();
    memo->Keep(catalog, changes, manager, FWantLiveResult, decisions);
  }
  // Only a run that frees its values from its evaluator's list keeps them
  // (see the destructor); the sources' values are taken up in OpenSource.
  if (FNotingEvaluator != nullptr) {
    FKeptValues = &memo->KeptValues();
    FNotingEvaluator->SetKeptValues(FKeptValues);
  }
  if (FRangedResult) ApplyRange();
}

void TCVNQueryManager::DecideResultShapeFromCatalog() {
  const TCVNExprToken& query = Query();
  FOneStoredTable = ReadsOneStoredTableAlone();
  FParamsResult = TCVNCatalog::ReturnsParamsResult(query);
  FLiveResult = FWantLiveResult && ReturnsLiveResult(FLiveIndex);
  FLiveOrderedResult = FWantLiveResult && TCVNCatalog::ReturnsOrderedResult(query);
  if (FLiveResult) {
    FNoTableResult = FSingleRowResult = FFunctionResult = false;
    FDistinctResult = FGroupedResult = FOrderedResult = FMergedResult = FMergedInputResult = false;
    FRangedResult = TCVNCatalog::ReturnsRangedResult(query);
    return;
  }
  FNoTableResult = TCVNCatalog::ReturnsNoTableResult(query);
  FSingleRowResult = TCVNCatalog::ReturnsSingleRowResult(query);
  FFunctionResult = false;
  FDistinctResult = FGroupedResult = FOrderedResult = false;
  if (FNoTableResult) {
    // One row of constants.
  } else if (FSingleRowResult) {
    // The filtered row count answers COUNT(*) only when no condition is
    // left to test row by row.
    const TCVNExprToken* where = WhereClause();
    const bool noWhere = where == nullptr || where->NumArguments() == 0;
    FFunctionResult = (IsCountStar(SelectClause()) && !IsMultiTableQuery(&query) && noWhere) ||
                      (noWhere && IsIndexedExtreme());
  } else {
    FDistinctResult = TCVNCatalog::ReturnsDistinctResult(query);
    FGroupedResult = TCVNCatalog::ReturnsGroupedResult(query);
    FOrderedResult = TCVNCatalog::ReturnsOrderedResult(query);
  }
  FMergedResult = TCVNCatalog::ReturnsMergedResult(query);
  FMergedInputResult = TCVNCatalog::ReturnsMergedInputResult(query);
  FRangedResult = TCVNCatalog::ReturnsRangedResult(query);
}

void TCVNQueryManager::ApplyRange() {
  const TCVNExprToken& query = Query();
  for (int32_t i = CVN_QUERY_FIRST_OPTION; i < query.NumArguments(); ++i) {
    TCVNExprToken* option = query.Argument(i);
    if (option == nullptr || option->TokenOperator() != toRANGE) continue;
    TCVNExprEvaluator& evaluator = FConditions.Evaluator();
    FStartRange = 1;
    FEndRange = -1;
    if (TCVNExprToken* start = option->Argument(0)) {
      evaluator.Evaluate(start);
      if (!start->Value()->Null()) FStartRange = std::max(start->Value()->AsInteger(), 1);
    }
    if (TCVNExprToken* end = option->Argument(1)) {
      evaluator.Evaluate(end);
      if (!end->Value()->Null()) FEndRange = end->Value()->AsInteger();
    }
    return;
  }
}

bool TCVNQueryManager::RangeNeedsMoreRows() const noexcept {
  return !(FLastMaxRows >= FEndRange && (FEndRange != -1 || FLastMaxRows == -1));
}

// ---- Re-running ---------------------------------------------------------------------------------------

void TCVNQueryManager::DecideRerunPolicy() const {
  if (FRerunPolicyDecided) return;
  const TCVNExprToken& query = Query();
  FAlwaysExecute = FAlwaysExecuteOnce = FAlwaysExecuteCursor = false;
  if (ContainsInputParams(&query)) {
    const TCVNExprToken* upper = query.UpperToken();
    const bool setInput = query.Argument(CVN_QUERY_SETOPERATOR) != nullptr &&
                          query.Argument(CVN_QUERY_SETOPERATOR)->TokenOperator() != toNONE;
    if (setInput || (upper != nullptr && upper->TokenType() == ttTABLEREF))
      FAlwaysExecuteOnce = true;
    else if (query.TokenOperator() == toCORRELATED)
      FAlwaysExecute = true;
    else if (query.TokenOperator() == toUNCORRELATED)
      FAlwaysExecuteOnce = true;
    else
      FAlwaysExecuteCursor = true;
  } else {
    FAlwaysExecute = FromClause() == nullptr || query.TokenOperator() == toCORRELATED;
  }
  // A stored result of such a query would show stale values.
  if (CallsVolatileFunction(&query)) FAlwaysExecute = true;
  FRerunPolicyDecided = true;
}

void TCVNQueryManager::CollectReferencedTableManagers() {
  TCVNExprToken* from = FromClause();
  // A query of one FROM entry without sub-queries or a next query (most
  // are) reads that entry's table alone: nothing to look through.
  if (!FOtherQueries && from != nullptr && from->NumArguments() == 1) {
    const TCVNCursorValue* value = CursorValueOf(from->Argument(0)->Value());
    FReferencedTableManagers.SetLone(
        value != nullptr && value->Cursor() != nullptr ? &value->Cursor()->TableManager() : nullptr);
    return;
  }
  FReferencedTableManagers.Clear();
  const auto add = [this](TCVNCursorTableManager* manager) { FReferencedTableManagers.Add(manager); };
  // The tables of the sub-queries and of the next query decide this result too.
  if (FOtherQueries) {
    for (const auto& [query, manager] : FOtherQueries->SubQueryManagers)
      for (TCVNCursorTableManager* table : manager->FReferencedTableManagers) add(table);
    if (const TCVNQueryManager* nextQuery = FOtherQueries->NextQuery.get())
      for (TCVNCursorTableManager* table : nextQuery->FReferencedTableManagers) add(table);
  }
  for (int32_t i = 0; from != nullptr && i < from->NumArguments(); ++i) {
    TCVNCursorValue* value = CursorValueOf(from->Argument(i)->Value());
    if (value == nullptr || value->Cursor() == nullptr) continue;
    add(&value->Cursor()->TableManager());
  }
}

int32_t TCVNQueryManager::ReferencedUpdateCounter() {
  // Counters wrap; only their change matters.
  uint32_t sum = 0;
  for (TCVNCursorTableManager* manager : FReferencedTableManagers)
    sum += static_cast<uint32_t>(manager->UpdateCounter());
  return static_cast<int32_t>(sum);
}

bool TCVNQueryManager::ReferencedTablesChanged() {
  bool changed = false;
  for (TCVNCursorTableManager* manager : FReferencedTableManagers) {
    if (manager->CheckForChanges(true)) {
      changed = true;
      break;
    }
  }
  for (TCVNCursorTableManager* manager : FReferencedTableManagers) manager->UnlockReadObject();
  const int32_t counter = ReferencedUpdateCounter();
  if (changed) {
    FUpdateCounter = counter;
    return true;
  }
  if (counter == FUpdateCounter) return false;
  FUpdateCounter = counter;
  return true;
}

void TCVNQueryManager::DecideShapeOnce() {
  if (FShapeDecided) return;
  DecideResultShape();
  FShapeDecided = true;
}

bool TCVNQueryManager::SetupResult(bool generateCursor) {
  FContinuingResult = false;
  if (!FRunBefore) {
    DecideShapeOnce();
    FRunBefore = true;
    return true;
  }
  if (FRangedResult) ApplyRange();
  const auto rebuild = [this] {
    FResultTableManager->Empty(true);
    FResultCreated = false;
    return true;
  };
  if (AlwaysExecute() || (AlwaysExecuteOnce() && FExecutionCount == 0) ||
      (generateCursor && AlwaysExecuteCursor()))
    return rebuild();
  if (!FResultCreated) return generateCursor ? rebuild() : false;
  if (ReferencedTablesChanged()) return rebuild();
  // A result that kept only the first rows serves no larger range and no
  // reader that sees past the range.
  if (FTopRowsKept != -1 && (!FKeepTopRows || FEndRange == -1 || FEndRange > FTopRowsKept)) return rebuild();
  const bool plain = !FGroupedResult && !FOrderedResult && !FDistinctResult && !FMergedResult &&
                     !FSingleRowResult && !FNoTableResult;
  if (plain && RangeNeedsMoreRows()) {
    FContinuingResult = true;
    return true;
  }
  return false;
}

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

// ---- The result table ------------------------------------------------------------------------------

bool TCVNQueryManager::SourcesEncrypted() const {
  TCVNCatalog* catalog = Catalog();
  TCVNExprToken* from = FromClause();
  if (catalog == nullptr || from == nullptr) return false;
  for (int32_t i = 0; i < from->NumArguments(); ++i) {
    TCVNExprToken* entry = from->Argument(i);
    if (entry == nullptr || entry->TokenType() != ttTABLEREF) continue;
    // A derived table has no stored table of its own.
    if (entry->Argument(CVN_TABLEREF_QUERY) != nullptr) continue;
    TCVNConfigObject* schema = catalog->FindSchemaForToken(*entry, false);
    const TCVNBaseTable* table =
        schema != nullptr ? catalog->FindTable(*schema, entry->Name(), nullptr, false, true) : nullptr;
    if (table != nullptr && table->Encrypted()) return true;
  }
  return false;
}

void TCVNQueryManager::SetupResultTable() {
  if (FResultTableManager != nullptr) return;
  TCVNExecutionDatabase* database = ExecutionDatabase();
  if (database == nullptr) throw std::logic_error("TCVNQueryManager: no database to hold the result");
  FEncryptedResult = SourcesEncrypted();
  TCVNBaseTable& table = CreateQueryResultTable(*database, database->Catalog(), Query(), FEncryptedResult,
                                                [this](TCVNBaseTable& made) { PrepareResultTable(made); });
  try {
    FResultTableManager = &database->OpenResultTable(u"", table.Name(), this);
  } catch (...) {
    TCVNBaseTable* removed = &table;
    database->RemoveTemporaryTable(*removed);
    throw;
  }
  FResultTable = &table;
}

bool TCVNQueryManager::SetupMemoryResult() {
  if (FResultTableManager != nullptr) return false;
  // One row at most, built by this manager alone and read through a cursor
  // or by the raw reads of a sub-query: not a view's result (its manager
  // prepares a table of its own), not a set operation's side.
  const bool oneRow = (FSingleRowResult || FNoTableResult) && !FGroupedResult && !FDistinctResult &&
                      !FOrderedResult && !FMergedResult && !FMergedInputResult && !FRangedResult &&
                      Query().Argument(CVN_QUERY_NEXT) == nullptr &&
                      typeid(*this) == typeid(TCVNQueryManager);
  if (!oneRow) return false;
  TCVNExecutionDatabase* database = ExecutionDatabase();
  if (database == nullptr) return false;
  FMemoryResult = database->OpenMemoryResult(Query(), this);
  if (FMemoryResult == nullptr) return false;
  FResultTableManager = FMemoryResult;
  return true;
}

void TCVNQueryManager::ReleaseResultTable() {
  if (FMemoryResult != nullptr) {
    TCVNMemoryResult* result = FMemoryResult;
    FMemoryResult = nullptr;
    FResultTableManager = nullptr;
    // A cursor still reading it keeps it, answering for itself.
    result->SetQueryManager(nullptr);
    result->ReleaseUse();
    return;
  }
  if (FResultTable == nullptr) return;
  TCVNQueryResultTableManager* manager = FResultTableManager;
  TCVNBaseTable* table = FResultTable;
  FResultTableManager = nullptr;
  FResultTable = nullptr;
  ExecutionDatabase()->ReleaseResultTable(*manager, *table);
}

std::unique_ptr<TCVNLocalCursor> TCVNQueryManager::OpenResultCursor(std::u16string_view cursorName,
                                                                    bool /*readOnly*/, bool indexed) {
  if (FResultTableManager == nullptr) return nullptr;
  // The local engine's result table answers without a cross cast.
  TCVNCursorTableManager* tableManager = FResultTableManager->CursorTableManager();
  if (tableManager == nullptr) tableManager = dynamic_cast<TCVNCursorTableManager*>(FResultTableManager);
  if (tableManager == nullptr) throw std::logic_error("TCVNQueryManager: the result table has no cursors");
  // The cursor gives one use of the manager back when it goes: it takes one
  // here, when this manager holds the table through its database.
  TCVNExecutionDatabase* database = FResultTable != nullptr ? ExecutionDatabase() : nullptr;
  if (database != nullptr) database->OpenResultTable(u"", FResultTable->Name(), this);
  if (FMemoryResult != nullptr) FMemoryResult->AddUse();
  std::unique_ptr<TCVNLocalCursor> cursor;
  try {
    // A result table is always read-only to its readers. The cursor a
    // reader deleted may wait with the result (a one-row result's next run);
    // Execute's First brings its view up to date.
    const bool indexedCursor = indexed || FRangedResult;
    if (!tableManager->TakeDeletedCursor(cursor, cursorName, true, false, indexedCursor)) {
      if (indexedCursor)
        cursor = std::make_unique<TCVNIndexedLocalCursor>(*tableManager, cursorName, true, false, true);
      else
        cursor = std::make_unique<TCVNLocalCursor>(*tableManager, cursorName, true, false, true);
    }
    if (indexedCursor && FResultIndex >= 0)
      static_cast<TCVNIndexedLocalCursor&>(*cursor).SetActiveIndex(FResultIndex);
  } catch (...) {
    if (!cursor && database != nullptr) database->CloseResultTable(*FResultTableManager, false);
    if (!cursor && FMemoryResult != nullptr) FMemoryResult->ReleaseUse();
    throw;
  }
  return cursor;
}

void TCVNQueryManager::AssignIntoTargets(TCVNLocalCursor& cursor) {
  TCVNExprToken* targets = Query().Argument(CVN_QUERY_INTO);
  if (targets == nullptr) return;
  std::unique_ptr<TCVNCursorRow> row = cursor.CreateRow(false);
  const bool hasRow = !cursor.IsEOF();
  if (hasRow) cursor.GetCurrentRow(*row, false);
  TCVNExprEvaluator& evaluator = Evaluator();
  TCVNCursorRowValues& values = row->Values();
  // Target i takes the i-th visible column of the cursor (a result table's
  // "__RowID" is hidden; a live cursor shows the select items only).
  std::vector<int32_t> visible;
  for (int32_t i = 0; i < cursor.CursorColumns().Count(); ++i) {
    const TCVNColumn* source = cursor.CursorColumns().GetCursorColumn(i).SourceColumn();
    if (source != nullptr && !source->Hidden()) visible.push_back(source->Position());
  }
  for (int32_t i = 0; i < targets->NumArguments(); ++i) {
    TCVNExprToken* target = targets->Argument(i);
    evaluator.Evaluate(target);
    TCVNValue* value = target->Value();
    if (value == nullptr) continue;
    if (hasRow && i < static_cast<int32_t>(visible.size()))
      value->Assign(values.Value(visible[static_cast<size_t>(i)]));
    else
      value->SetNull(true);
  }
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

// ---- Live results ----------------------------------------------------------------------------------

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

// ---- Set operations --------------------------------------------------------------------------------

std::unique_ptr<TCVNQueryManager> TCVNQueryManager::CreateNextQueryManager(TCVNExprToken& nextQuery) {
  return std::make_unique<TCVNQueryManager>(Evaluator(), nextQuery, FHost);
}

// ---- Sub-queries ------------------------------------------------------------------------------------

std::unique_ptr<TCVNQueryManager> TCVNQueryManager::CreateSubQueryManager(TCVNExprToken& subQuery) {
  return std::make_unique<TCVNQueryManager>(Evaluator(), subQuery, FHost);
}

TCVNQueryManager* TCVNQueryManager::SubQueryManager(const TCVNExprToken& subQuery) const {
  if (!FOtherQueries) return nullptr;
  const auto found = FOtherQueries->SubQueryManagers.find(&subQuery);
  return found != FOtherQueries->SubQueryManagers.end() ? found->second.get() : nullptr;
}

TCVNQueryManager& TCVNQueryManager::MakeSubQueryManager(TCVNExprToken& query) {
  std::unique_ptr<TCVNQueryManager>& manager = OtherQueries().SubQueryManagers[&query];
  if (!manager) {
    manager = CreateSubQueryManager(query);
    // Its rows are looked up in its result table: never a live cursor.
    manager->SetWantLiveResult(false);
  }
  return *manager;
}

int32_t TCVNQueryManager::RunSubQuery(TCVNExprToken& query) {
  TCVNQueryManager& manager = MakeSubQueryManager(query);
  manager.ExecuteQuery(false, true);
  return manager.ResultTableManager()->RowCount();
}

int32_t TCVNQueryManager::SubQueryRowCount(TCVNExprToken& query) {
  TCVNQueryManager* manager = SubQueryManager(query);
  return manager != nullptr && manager->ResultTableManager() != nullptr
             ? manager->ResultTableManager()->RowCount()
             : 0;
}

bool TCVNQueryManager::SubQueryHolds(TCVNExprToken& query, const TCVNValue& value, int32_t partialLength,
                                     bool caseInsensitive) {
  TCVNQueryManager* manager = SubQueryManager(query);
  if (manager == nullptr || manager->ResultTableManager() == nullptr) return false;
  return ResultRowsHold(*manager->ResultTableManager(), FCharacterSet, value, partialLength, caseInsensitive);
}

void TCVNQueryManager::SubQueryFirstValue(TCVNExprToken& query, TCVNValue& value) {
  value.SetNull(true);
  TCVNQueryManager* manager = SubQueryManager(query);
  if (manager == nullptr || manager->ResultTableManager() == nullptr) return;
  ResultFirstValue(*manager->ResultTableManager(), FCharacterSet, value);
}

void TCVNQueryManager::MergeResult(TCVNTokenOperator setOperator, TCVNQueryManager& other) {
  TCVNQueryResultTableManager& mine = *FResultTableManager;
  TCVNQueryResultTableManager& theirs = *other.FResultTableManager;
  TCVNQueryResultRows otherRows(theirs, FCharacterSet);
  otherRows.CreateResultRows();
  TCVNRowsetRow& otherRow = otherRows.ResultCompareRow();
  TCVNRowsetRowValues& otherValues = otherRows.ResultCompareRowValues();
  const auto deleteStored = [&mine](TCVNRowsetRow& row, TCVNRowValues& values) {
    int32_t counter = row.UpdateCounter();
    mine.GotoRowNumber(row.Number());
    mine.DeleteRow(values, row.Number(), row.Version(), counter);
  };
  switch (setOperator) {
    case toEXCEPT:
    case toEXCEPTALL: {
      Rows().UseDistinctIndex();
      const int32_t last = theirs.RowsetManager().LastNumber();
      for (int32_t number = 1; number <= last; ++number) {
        if (!theirs.ReadRowByNumber(number, otherRow)) continue;
        otherValues.SetRow(&otherRow);
        Rows().CopyToResultRow(otherValues, true);
        if (!Rows().IsNewResultRow(true)) deleteStored(Rows().ResultRow(), Rows().ResultRowValues());
      }
      break;
    }
    case toINTERSECT:
    case toINTERSECTALL: {
      otherRows.UseDistinctIndex();
      TCVNRowsetRow& row = Rows().ResultCompareRow();
      TCVNRowsetRowValues& values = Rows().ResultCompareRowValues();
      const int32_t last = mine.RowsetManager().LastNumber();
      for (int32_t number = 1; number <= last; ++number) {
        if (!mine.ReadRowByNumber(number, row)) continue;
        values.SetRow(&row);
        otherRows.CopyToResultRow(values, true);
        if (otherRows.IsNewResultRow(false)) deleteStored(row, values);
      }
      break;
    }
    case toUNION:
    case toUNIONALL: {
      if (setOperator == toUNION) Rows().UseDistinctIndex();
      const int32_t last = theirs.RowsetManager().LastNumber();
      for (int32_t number = 1; number <= last; ++number) {
        if (!theirs.ReadRowByNumber(number, otherRow)) continue;
        otherValues.SetRow(&otherRow);
        Rows().CopyToResultRow(otherValues, false);
        if (setOperator == toUNIONALL || Rows().IsNewResultRow(false)) InsertResultRow();
      }
      break;
    }
    default:
      break;
  }
  Rows().UseOrderByIndex();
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

void TCVNQueryManager::EvaluateGroupByColumns() {
  const TCVNExprToken* groupBy = Query().Argument(CVN_QUERY_GROUPBY);
  TCVNExprEvaluator& evaluator = FConditions.Evaluator();
  for (int32_t i = 0; groupBy != nullptr && i < groupBy->NumArguments(); ++i) {
    // The item's expression refers to the select column it groups by.
    const TCVNExprToken* item = GroupedItem(*groupBy->Argument(i));
    if (item == nullptr) continue;
    TCVNExprToken* expr = item->Argument(CVN_SELECTCOLUMN_EXPR);
    evaluator.Evaluate(expr);
    Rows().ResultRowValues().Value(item->Position() + 1).Assign(*expr->Value());
  }
}

void TCVNQueryManager::EvaluateAggregateColumns(bool constantsOnly, bool skipGrouped, bool skipAggregates) {
  TCVNExprToken* select = SelectClause();
  if (select == nullptr) return;
  TCVNExprEvaluator& evaluator = FConditions.Evaluator();
  // What each item is does not change from row to row: looked at once.
  if (FSelectItemKinds.size() != static_cast<size_t>(select->NumArguments())) {
    FSelectItemKinds.assign(static_cast<size_t>(select->NumArguments()), 0);
    for (int32_t i = 0; i < select->NumArguments(); ++i) {
      const TCVNExprToken* expr = select->Argument(i)->Argument(CVN_SELECTCOLUMN_EXPR);
      uint8_t& kind = FSelectItemKinds[static_cast<size_t>(i)];
      if (expr == nullptr || ContainsSelectColumnRef(expr)) kind |= kItemSkipped;
      if (expr != nullptr && ContainsColumnRef(expr)) kind |= kItemReadsColumns;
      if (expr != nullptr && TCVNQueryExprEvaluator::IsAggregateItem(*expr)) kind |= kItemAggregate;
    }
    const TCVNExprToken* groupBy = Query().Argument(CVN_QUERY_GROUPBY);
    for (int32_t i = 0; groupBy != nullptr && i < groupBy->NumArguments(); ++i) {
      const TCVNExprToken* item = GroupedItem(*groupBy->Argument(i));
      const int32_t position = item != nullptr ? item->Position() : -1;
      if (position >= 0 && position < select->NumArguments())
        FSelectItemKinds[static_cast<size_t>(position)] |= kItemGrouped;
    }
  }
  for (int32_t i = 0; i < select->NumArguments(); ++i) {
    const uint8_t kind = FSelectItemKinds[static_cast<size_t>(i)];
    if ((kind & kItemSkipped) != 0 || (constantsOnly && (kind & kItemReadsColumns) != 0)) continue;
    if (skipGrouped && (kind & (kItemGrouped | kItemAggregate)) == kItemGrouped) continue;
    if (skipAggregates && (kind & kItemAggregate) != 0) continue;
    TCVNExprToken* expr = select->Argument(i)->Argument(CVN_SELECTCOLUMN_EXPR);
    evaluator.Evaluate(expr);
    // An aggregate's value is its result column already.
    if ((kind & kItemAggregate) == 0) Rows().ResultRowValues().Value(i + 1).Assign(*expr->Value());
  }
}

void TCVNQueryManager::FinishGroupedResult() {
  TCVNQueryResultTableManager& manager = *FResultTableManager;
  TCVNExprToken* select = SelectClause();
  TCVNExprEvaluator& evaluator = FConditions.Evaluator();
  bool dependent = false;
  for (int32_t i = 0; select != nullptr && i < select->NumArguments() && !dependent; ++i)
    dependent = ContainsSelectColumnRef(select->Argument(i)->Argument(CVN_SELECTCOLUMN_EXPR));
  TCVNRowsetRow& row = Rows().ResultRow();
  TCVNRowsetRowValues& values = Rows().ResultRowValues();
  const int32_t last = manager.RowsetManager().LastNumber();
  // Physical order: an update moves no row there, as it may in an index.
  if (dependent) {
    for (int32_t number = 1; number <= last; ++number) {
      if (!manager.ReadRowByNumber(number, row)) continue;
      values.SetRow(&row);
      for (int32_t i = select->NumArguments() - 1; i >= 0; --i) {
        TCVNExprToken* expr = select->Argument(i)->Argument(CVN_SELECTCOLUMN_EXPR);
        if (!ContainsSelectColumnRef(expr)) continue;
        evaluator.Evaluate(expr);
        if (!TCVNQueryExprEvaluator::IsAggregateItem(*expr)) values.Value(i + 1).Assign(*expr->Value());
      }
      UpdateResultRow();
    }
  }
  TCVNExprToken* having = Query().Argument(CVN_QUERY_HAVING);
  if (having == nullptr) return;
  for (int32_t number = 1; number <= last; ++number) {
    if (!manager.ReadRowByNumber(number, row)) continue;
    values.SetRow(&row);
    if (FConditions.EvaluateCondition(*having)) continue;
    int32_t counter = row.UpdateCounter();
    manager.GotoRowNumber(number);
    manager.DeleteRow(values, number, row.Version(), counter);
  }
}

// ---- Shapes -----------------------------------------------------------------------------------------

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

bool TCVNQueryManager::BuildGrouped(bool wantProgress) {
  if (!PrepareSources(wantProgress)) return false;
  Rows().UseGroupByIndex();
  TGroupRows groups(Query().Argument(CVN_QUERY_GROUPBY), *FResultTableManager);
  // The values never outlive the copies they may be bound to.
  struct TRebind {
    TCVNQueryResultRows& Rows;
    ~TRebind() { Rows.ResultRowValues().SetRow(&Rows.ResultRow()); }
  } rebind{Rows()};
  // Whether kept groups add to sums held apart (decided at the first group
  // held back or kept, once the select items have been looked at).
  enum class TSums { Unknown, Held, None };
  TSums sums = TSums::Unknown;
  // Only the query's own evaluator steps the aggregates as AddToSums does.
  const auto prepareSums = [this, &groups] {
    const TCVNExprToken* select = SelectClause();
    if (select == nullptr || FSelectItemKinds.size() != static_cast<size_t>(select->NumArguments()) ||
        &typeid(FConditions.Evaluator()) != &typeid(TCVNQueryExprEvaluator))
      return false;
    // The items EvaluateAggregateColumns(false, true) evaluates.
    std::vector<bool> stepped(FSelectItemKinds.size());
    for (size_t i = 0; i < stepped.size(); ++i) {
      const uint8_t kind = FSelectItemKinds[i];
      stepped[i] = (kind & kItemSkipped) == 0 && (kind & (kItemGrouped | kItemAggregate)) != kItemGrouped;
    }
    return groups.PrepareSums(*select, stepped);
  };
  bool continueRun = true;
  for (bool found = FirstSourceRow(wantProgress, continueRun); found;
       found = NextSourceRow(wantProgress, continueRun)) {
    if (!WhereConditionsTrue()) continue;
    bool keyed = false;
    TGroupRows::TEntry* kept = nullptr;
    if (groups.Direct()) {
      // A row of a kept group needs no result row of its own.
      groups.EvaluateKeys(FConditions.Evaluator());
      keyed = groups.MakeDirectKey();
      kept = keyed ? groups.Find() : nullptr;
      if (kept == nullptr) {
        ResetResultRow();
        groups.AssignKeys(Rows().ResultRowValues());
      }
    } else {
      ResetResultRow();
      EvaluateGroupByColumns();
      keyed = groups.MakeKey(Rows().ResultRowValues());
      kept = keyed ? groups.Find() : nullptr;
    }
    if (kept != nullptr) {
      if (sums == TSums::Unknown) sums = prepareSums() ? TSums::Held : TSums::None;
      if (sums == TSums::Held && groups.AddToSums(*kept, Rows())) {
        kept->Changed = true;
        continue;
      }
      // The aggregates go straight into the group's copy (the next row's
      // ResetResultRow binds the values to the result row again).
      Rows().ResultRowValues().SetRow(&groups.RowOf(*kept));
      FConditions.Context().SetResultGroup(kept->Number);
      EvaluateAggregateColumns(false, true);
      kept->Changed = true;
      continue;
    }
    if (keyed && groups.CanKeepNew()) {
      // Every group so far is kept: a keyed row not found among them starts
      // a group, whose row is stored once, when the grouping ends.
      FConditions.Context().SetResultGroup(groups.NextNumber());
      if (sums == TSums::Held) {
        // Every other item the evaluator would step is a sum held apart, and
        // every grouped item has its value already: the new group's sums
        // start from none and take this row's step as a kept group's do.
        TGroupRows::TEntry& entry = groups.KeepNew(Rows().ResultRow(), &Rows().ResultRowValues());
        if (!groups.AddToSums(entry, Rows())) {
          Rows().ResultRowValues().SetRow(&groups.RowOf(entry));
          EvaluateAggregateColumns(false, true);
        }
        continue;
      }
      EvaluateAggregateColumns(false);
      if (sums == TSums::Unknown) sums = prepareSums() ? TSums::Held : TSums::None;
      groups.KeepNew(Rows().ResultRow(), sums == TSums::Held ? &Rows().ResultRowValues() : nullptr);
      continue;
    }
    // The table is searched and written below: the rows held back go first,
    // and a new group takes the number after theirs.
    if (groups.StorePending(Rows(), false))
      FConditions.Context().SetResultGroup(FResultTableManager->RowsetManager().LastNumber() + 1);
    // With every stored group kept, a keyed row not found among them starts a group.
    const bool isNew = keyed && groups.AllKept() ? true : Rows().IsNewResultRow(true);
    if (!isNew) FConditions.Context().SetResultGroup(Rows().ResultRow().Number());
    EvaluateAggregateColumns(false);
    int32_t number = 0;
    if (isNew) {
      number = InsertResultRow();
    } else {
      number = Rows().ResultRow().Number();
      UpdateResultRow();
    }
    if (keyed)
      groups.Keep(number);
    else if (isNew)
      groups.StoredUnkept();
  }
  // Also when stopped: the rows built so far stay, with their groups' values.
  groups.WriteChanged(Rows());
  if (!continueRun) return false;
  Rows().UseOrderByIndex();
  FinishGroupedResult();
  return true;
}

bool TCVNQueryManager::BuildDistinct(bool wantProgress) {
  if (!PrepareSources(wantProgress)) return false;
  Rows().UseDistinctIndex();
  Rows().CreateResultKeyValues();
  bool continueRun = true;
  for (bool found = FirstSourceRow(wantProgress, continueRun); found;
       found = NextSourceRow(wantProgress, continueRun)) {
    if (!WhereConditionsTrue()) continue;
    Rows().EvaluateResultRow(FConditions.Evaluator(), Query());
    if (Rows().IsNewResultRow(false)) InsertResultRow();
  }
  if (!continueRun) return false;
  Rows().UseOrderByIndex();
  Rows().FreeResultKeyValues();
  return true;
}

bool TCVNQueryManager::IsIndexedExtreme() {
  FExtremeIndex = -1;
  TCVNCatalog* catalog = Catalog();
  int32_t indexNumber = -1;
  if (catalog == nullptr || !catalog->ReturnsFunctionResult(Query(), indexNumber)) return false;
  const TCVNExprToken* expr = SelectClause()->Argument(0)->Argument(CVN_SELECTCOLUMN_EXPR);
  if (expr->TokenOperator() != toMIN && expr->TokenOperator() != toMAX) return false;
  // The index answers for every row of the table: no condition may narrow
  // the rows the extreme is taken over, and no join may repeat them.
  const TCVNExprToken* entry = FromClause()->Argument(0);
  const TCVNExprToken* conditions = ConditionsOf(*entry);
  const TCVNExprToken* joins = JoinsOf(*entry);
  if ((conditions != nullptr && conditions->NumArguments() > 0) ||
      (joins != nullptr && joins->NumArguments() > 0))
    return false;
  FExtremeIndex = indexNumber;
  return true;
}

int32_t TCVNQueryManager::ExtremeIndex(const TCVNLocalCursor& cursor, const TCVNExprToken& column) const {
  // The table's definition named the index when the shape was decided; the
  // cursor's list is the same unless the table changed since, which the
  // test of that one index tells. Its answer holds while the list and the
  // catalogs stay as they were: a query asked again compares its names once.
  const TCVNIndexes& indexes = cursor.Indexes();
  const uint64_t changes = TCVNCatalog::ChangeCount();
  TQueryShapeMemo* memo = TQueryShapeMemo::Of(Query());
  if (memo != nullptr && FExtremeIndex >= 0 && memo->ServesExtreme(indexes, FExtremeIndex, column, changes))
    return FExtremeIndex;
  if (!indexes.IndexServesToken(FExtremeIndex, column)) return indexes.GetIndexNumberForToken(column);
  if (memo != nullptr) memo->KeepServesExtreme(indexes, FExtremeIndex, column, changes);
  return FExtremeIndex;
}

bool TCVNQueryManager::BuildIndexedExtreme(TCVNCursorValue& driver, bool wantProgress) {
  TCVNExprToken& extreme = *SelectClause()->Argument(0)->Argument(CVN_SELECTCOLUMN_EXPR);
  TCVNLocalCursor& cursor = *driver.Cursor();
  // The answer's row is the first (last) key of the column's index whose
  // value is not NULL: one walk from the index's edge (the source shows every
  // row of its table). A run that writes its plan shows the filter that
  // finds it instead.
  const TCVNExprToken* column = extreme.NumArguments() > 0 ? extreme.Argument(0) : nullptr;
  const int32_t indexNumber =
      column != nullptr && !WithPlan() && cursor.TableManager().IndexManager() != nullptr
          ? ExtremeIndex(cursor, *column)
          : -1;
  if (indexNumber >= 0) {
    // A plain whole-number column (not DISTINCT) of the result column's type:
    // the key found holds the row's value exactly, which goes to the result
    // column as the aggregate's evaluation would put it there, without the
    // row read. A row event, which may refuse the row, reads it.
    TCVNRowValue* target = nullptr;
    int32_t position = 0;
    if (extreme.TokenID() != 1 && extreme.UpperToken() != nullptr && !cursor.OnFilterRow() &&
        (column->TokenType() == ttCOLUMNREF || column->TokenType() == ttLINKEDCOLUMNREF)) {
      position = extreme.UpperToken()->Position() + 1;
      TCVNRowValue& value = Rows().ResultRowValues().Value(position);
      if (IsIntegerType(value.DataType()) && column->DataType() == value.DataType()) target = &value;
    }
    TCVNExtremeKey key;
    const int32_t row = cursor.ExtremeKeyRow(indexNumber, extreme.TokenOperator() == toMIN,
                                             target != nullptr ? &key : nullptr);
    if (row > 0 && target != nullptr && key.DataType == target->DataType()) {
      // The result row is as CreateResultRows made it (every value NULL):
      // a one-row result may store the row of the number alone without it.
      if (FMemoryResult != nullptr && FMemoryResult->InsertLoneNumber(position, key.DataType, key.Number)) {
        Rows().LeaveResultRowAsMade();
        return true;
      }
      if (key.DataType == CVN_TYPE_SMALLINT)
        target->SetAsSmallInt(static_cast<int16_t>(key.Number));
      else if (key.DataType == CVN_TYPE_INTEGER && &typeid(*target) == &typeid(TCVNStaticRowValue))
        static_cast<TCVNStaticRowValue*>(target)->SetAsIntegerInPlace(static_cast<int32_t>(key.Number));
      else if (key.DataType == CVN_TYPE_INTEGER)
        target->SetAsInteger(static_cast<int32_t>(key.Number));
      else
        target->SetAsLargeInt(key.Number);
    } else if (row > 0 && driver.ReadRowAt(row)) {
      // The one item is the aggregate, whose value is its result column
      // already: evaluated alone, without sorting out the select list.
      FConditions.Evaluator().Evaluate(&extreme);
    }
    InsertResultRow();
    return true;
  }
  // The filter of the MIN or MAX node keeps the one row of the index's first
  // (last) non-NULL key; that row's value is the answer.
  TCVNQueryFilter& filter = CreateFilter(*FromClause()->Argument(0), extreme, true, {});
  const int32_t handle = filter.Handle();
  bool completed = false;
  try {
    completed = cursor.ActivateQueryFilter(handle, wantProgress);
    bool continueRun = true;
    if (completed && driver.FirstRow(false, continueRun)) EvaluateAggregateColumns(false);
  } catch (...) {
    cursor.DropQueryFilter(handle);
    throw;
  }
  cursor.DropQueryFilter(handle);
  if (!completed) return false;
  InsertResultRow();
  return true;
}

bool TCVNQueryManager::BuildSingleRow(bool wantProgress) {
  // COUNT(*) reads the row count alone, and MIN or MAX moves the source to
  // the row it reads: neither needs the first row read first.
  if (!PrepareSources(wantProgress, !FFunctionResult)) return false;
  // The build made its result row just now (CreateResultRows), as a reset
  // leaves it: live, numbered 0, every byte zero, its values over it. Only
  // the group the rows stored so far make is set.
  FConditions.Context().SetResultGroup(FResultTableManager->PhysicalRowCount() + 1);
  if (FFunctionResult) {
    const TCVNExprToken* expr = SelectClause()->Argument(0)->Argument(CVN_SELECTCOLUMN_EXPR);
    if (expr->TokenOperator() == toCOUNT) {
      Rows().ResultRowValues().Value(1).SetAsInteger(DriverValue()->Cursor()->GetRowCount());
      InsertResultRow();
      return true;
    }
    // An index's first or last key is the whole table's: a source that shows
    // only some of its rows (a view's conditions) takes the extreme over the
    // rows it shows, read one by one.
    TCVNCursorValue& driver = *DriverValue();
    if (!driver.Cursor()->GetFiltersInEffect()) return BuildIndexedExtreme(driver, wantProgress);
  }
  bool continueRun = true;
  bool passed = false;
  for (bool found = FirstSourceRow(wantProgress, continueRun); found;
       found = NextSourceRow(wantProgress, continueRun)) {
    if (!WhereConditionsTrue()) continue;
    EvaluateAggregateColumns(false);
    passed = true;
  }
  if (!continueRun) return false;
  if (!passed) {
    // An aggregate of a constant (SUM(29), the hidden sum of AVG(29)) added
    // nothing either: it answers as over no rows.
    EvaluateAggregateColumns(true, false, true);
    TCVNExprToken* select = SelectClause();
    for (int32_t i = 0; select != nullptr && i < select->NumArguments(); ++i) {
      const TCVNExprToken* expr = select->Argument(i)->Argument(CVN_SELECTCOLUMN_EXPR);
      if (expr != nullptr && expr->TokenType() == ttFUNCREF && expr->TokenOperator() == toCOUNT)
        Rows().ResultRowValues().Value(i + 1).SetAsInteger(0);
    }
  }
  InsertResultRow();
  Rows().UseOrderByIndex();
  FinishGroupedResult();
  return true;
}

bool TCVNQueryManager::BuildPlain(bool wantProgress) {
  bool continueRun = true;
  bool found = false;
  if (FContinuingResult) {
    found = FPendingSourceRow;
  } else {
    if (!PrepareSources(wantProgress)) return false;
    found = FirstSourceRow(wantProgress, continueRun);
  }
  FPendingSourceRow = false;
  TOrderedRows ordered(FOrderedResult ? Query().Argument(CVN_QUERY_ORDERBY) : nullptr, *FResultTableManager);
  // Ranged and ordered, the rows past the range's end are never shown.
  const bool keepFirst = FKeepTopRows && FRangedResult && FEndRange > 0 && !FMergedResult &&
                         !FMergedInputResult && Query().Argument(CVN_QUERY_NEXT) == nullptr &&
                         ordered.KeepFirst(static_cast<size_t>(FEndRange));
  // Once the kept rows fill the range, most rows come after the last one:
  // when every select item reads a column as it stands (nothing to compute,
  // nothing that can fail), their ORDER BY values are compared before the
  // result row is built, and such rows are passed over.
  std::vector<TCVNExprToken*> keyExprs;
  std::vector<const TCVNValue*> keyValues;
  bool batchStored = false;
  if (keepFirst) {
    const TCVNExprToken* select = SelectClause();
    bool plainColumns = select != nullptr;
    for (int32_t i = 0; plainColumns && i < select->NumArguments(); ++i) {
      const TCVNExprToken* expr = select->Argument(i)->Argument(CVN_SELECTCOLUMN_EXPR);
      plainColumns = expr != nullptr && expr->TokenType() == ttCOLUMNREF;
    }
    for (size_t c = 0; plainColumns && c < ordered.KeyCount(); ++c)
      keyExprs.push_back(select->Argument(ordered.KeyColumn(c) - 1)->Argument(CVN_SELECTCOLUMN_EXPR));
    keyValues.resize(keyExprs.size());
  }
  // A plain table's rows with nothing to test and every select item a
  // stored column: read from their stored bytes, none made into values.
  // The first row is evaluated as usual, which readies the result row.
  TCVNCursorValue* driver = found ? DriverValue() : nullptr;
  std::vector<TStoredItem> storedItems;
  if (driver != nullptr && ordered.Active() && !FContinuingResult && FromClause()->NumArguments() == 1 &&
      (JoinsOf(*FromClause()->Argument(0)) == nullptr ||
       JoinsOf(*FromClause()->Argument(0))->NumArguments() == 0) &&
      driver->Cursor() != nullptr && typeid(*driver->Cursor()) == typeid(TCVNLocalCursor) &&
      !driver->Cursor()->TableManager().ShowsView() &&
      ordered.FitsOneBatch(driver->Cursor()->TableManager().RowsetManager().LastNumber())) {
    const TCVNExprToken* where = WhereClause();
    bool noConditions = true;
    for (int32_t w = 0; where != nullptr && w < where->NumArguments(); ++w)
      noConditions = noConditions && where->Argument(w) == nullptr;
    if (noConditions && SelectClause() != nullptr &&
        PlanStoredItems(*SelectClause(), *driver, driver->Cursor()->TableManager().RowsetManager(),
                        FResultTableManager->TableColumns(), storedItems)) {
      Rows().EvaluateResultRow(FConditions.Evaluator(), Query());
      int64_t rowsRead = 0;
      const std::function<bool()> stillGoing = [this] { return FHost.CheckProgressInterval(); };
      continueRun = ReadStoredRows(*driver->Cursor(), storedItems, ordered,
                                   wantProgress ? &stillGoing : nullptr, rowsRead) &&
                    continueRun;
      FRowsVisited += rowsRead;
      found = false;
    }
  }
  for (; found; found = NextSourceRow(wantProgress, continueRun)) {
    // Unordered, a ranged result stops at its end; a later run with a
    // larger range goes on from this row.
    if (!FOrderedResult && FEndRange != -1 && FResultTableManager->RowCount() >= FEndRange) {
      FPendingSourceRow = true;
      break;
    }
    if (!WhereConditionsTrue()) continue;
    if (!keyExprs.empty()) {
      bool evaluated = true;
      for (size_t c = 0; c < keyExprs.size() && evaluated; ++c) {
        FConditions.Evaluator().Evaluate(keyExprs[c]);
        const TCVNValue* value = keyExprs[c]->Value();
        // The source row's own value: its reference is followed once.
        keyValues[c] = value != nullptr ? &ReadThrough(*value) : nullptr;
        evaluated = value != nullptr;
      }
      if (evaluated && ordered.DropsAtOnce(keyValues.data())) continue;
    }
    Rows().EvaluateResultRow(FConditions.Evaluator(), Query());
    if (!ordered.Active()) {
      InsertResultRow();
      continue;
    }
    ordered.Add(Rows().ResultRowValues());
    if (ordered.Full()) {
      // The count of rows visited stands still while a batch is stored:
      // the batch flushes once, after it.
      StoreOrdered(*FResultTableManager, ordered, Rows().ResultRowValues(),
                   [this] { InsertResultRow(false); });
      FResultTableManager->FlushBatchUpdate();
      batchStored = true;
    }
  }
  // Also when stopped: the rows gathered so far are stored. All in one
  // batch of a result that nothing merges into, they are stored in the
  // order of the result index, whose keys wait until something needs them;
  // a ranged result's cursor needs them at once.
  const bool alone = !batchStored && !FMergedResult && !FMergedInputResult && !FRangedResult &&
                     Query().Argument(CVN_QUERY_NEXT) == nullptr && FResultTableManager->RowCount() == 0;
  if (ordered.Active() && alone)
    StoreInIndexOrder(*FResultTableManager, ordered, Rows().ResultRowValues(),
                      [this] { InsertResultRow(false); });
  else if (ordered.Active())
    StoreOrdered(*FResultTableManager, ordered, Rows().ResultRowValues(), [this] { InsertResultRow(false); });
  if (keepFirst && ordered.Dropped()) FTopRowsKept = FEndRange;
  if (!continueRun) return false;
  Rows().UseOrderByIndex();
  return true;
}

}  // namespace cvn
