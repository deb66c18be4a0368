// TCVNQueryManager: grouped results. A GROUP BY build finds each source row's
// group (in a copy of the group's row kept in memory, or in the result
// table's "__GroupBy" index), adds the row to the group's aggregates, and
// then computes the items over other items and applies HAVING.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "engine/exec/query/cvnchoiceprograms.h"
#include "engine/exec/query/cvnqueryeval.h"
#include "engine/exec/query/cvnqueryinternal.h"
#include "engine/exec/query/cvnquerymanager.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/sql/core/cvntreesearch.h"
#include "engine/storage/rows/cvnrowsetfile.h"

namespace cvn {

using queryinternal::AssignStoredValue;
using queryinternal::EndFailedOrderedInsert;
using queryinternal::GroupedItem;
using queryinternal::IsIntegerType;
using queryinternal::ReadThrough;

namespace {

// IF or CASE, whose choice among constants a program may decide
// (TCVNChoicePrograms).
bool IsChoice(const TCVNExprToken& token) noexcept {
  return token.TokenType() == ttFUNCREF &&
         (token.TokenOperator() == toIIF || token.TokenOperator() == toICASE);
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

// The groups stored so far, by the integer values of their GROUP BY items,
// each with a copy of its stored row: a row of a group seen before updates
// the copy, and the copies changed are written to the result table at the
// end of the grouping, instead of a search in "__GroupBy" and a row update
// for every source row. While every group is kept, a key it lacks is a new
// group, whose row is held back and stored once at the end (or before the
// table is next searched or written), numbered as it would have been when
// stored at once. Otherwise a key it lacks is searched for as before, and a key
// with a NULL or a value of another type (compared by collation or
// converted) is never kept; nor is any group of a result with a BLOB or
// CLOB column, whose value does not live in the row's bytes alone. Plain counts and whole-number sums of a
// kept group, and the extremes of choices among constants (TCVNChoicePrograms), may be held apart as
// numbers (PrepareSums) and written into its row as the row is stored or written. A new group's row is held
// as its bytes alone until something needs it as a row (RowOf): most are only stored, once, at the end.
// One build's object, on its thread.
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
    // Text and bytes live in their slots of the row's bytes as scalars do; a
    // BLOB's content lies in the table's BLOB file, which a copy would share.
    bool inRow = true;
    for (int32_t i = 0; i < columns.Count() && inRow; ++i)
      inRow = columns.GetColumn(i).DataType() != CVN_TYPE_BLOB &&
              columns.GetColumn(i).DataType() >= CVN_TYPE_CHAR &&
              columns.GetColumn(i).DataType() <= CVN_TYPE_DAYTIME_INTERVAL;
    if (!inRow) FColumns.clear();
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
    for (const TKeyItem& item : FExprs) AssignStoredValue(values.Value(item.Column), *item.Expr->Value());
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
  // BIGINT result, SUM of a DECIMAL column, or (given sharing, the query's
  // own evaluator, whose shared operands the programs read) MAX, MIN,
  // COUNT or SUM (into INTEGER or BIGINT) of a choice TCVNChoicePrograms
  // takes, none DISTINCT. Their steps then cost an addition or a short
  // program each instead of an evaluation that reads and writes the copy's
  // bytes; an extreme at the bound its program cannot pass is not stepped
  // again.
  bool PrepareSums(const TCVNExprToken& select, const std::vector<bool>& stepped,
                   TCVNQueryExprEvaluator* sharing) {
    FSteps.clear();
    FPrograms.reset();
    FSharing = sharing != nullptr && sharing->SharesOperands() ? sharing : nullptr;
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
      const int32_t type = expr->DataType();
      const TCVNTokenOperator op = expr->TokenOperator();
      const bool extreme = op == toMAX || op == toMIN;
      if (FSharing != nullptr && (extreme || ((op == toSUM || op == toCOUNT) && IsChoice(*argument)))) {
        if (!FPrograms) FPrograms = std::make_unique<TCVNChoicePrograms>();
        const int32_t program = FPrograms->Add(*FSharing, *expr);
        // A sum is held as a number of the result's type: INTEGER or BIGINT.
        if (program < 0 || (op == toSUM && type != CVN_TYPE_INTEGER && type != CVN_TYPE_BIGINT)) return false;
        TSumStep step{nullptr, column, op == toCOUNT, type, 1};
        step.Program = program;
        step.Extreme = extreme;
        step.Bounded = FPrograms->Bound(program, step.Bound);
        step.Largest = FPrograms->Largest(program);
        FSteps.push_back(step);
        continue;
      }
      const bool wildcard = IsWildcardColumn(argument);
      if (!wildcard && argument->TokenType() != ttCOLUMNREF) return false;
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
  // needs the evaluator: an argument not evaluated yet, a sum that
  // overflows (the evaluator then raises the error it raises), or a row
  // whose shared values a program cannot read (not ready).
  bool AddToSums(TEntry& entry, TCVNQueryResultRows& rows) {
    if (FSteps.empty()) return true;
    const size_t base = static_cast<size_t>(&entry - FEntries.data()) * FSteps.size();
    if (FSums.size() < base + FSteps.size()) FSums.resize(FEntries.size() * FSteps.size());
    if (!entry.Summed) LoadSums(entry, base, rows);
    // The programs read the row's shared numbers, which the evaluator works
    // out for them alone here, leaving the shared values not ready for
    // anything else evaluated.
    if (FPrograms) {
      FSharing->ShareRowNumbers();
      if (!FPrograms->Load()) return FlushEntry(entry, base, rows);
    }
    // All steps or none: an overflow leaves the sums as they were.
    for (size_t k = 0; k < FSteps.size(); ++k) {
      const TSumStep& step = FSteps[k];
      TSum next = FSums[base + k];
      FNextSums[k] = next;
      int64_t added = 1;
      if (step.Program >= 0 && step.Extreme) {
        // No later row moves an extreme at its bound; a NULL never moves one.
        if (!next.Null && step.Bounded && next.Value == step.Bound) continue;
        int64_t value = 0;
        if (FPrograms->Value(step.Program, value) &&
            (next.Null || (step.Largest ? value > next.Value : value < next.Value)))
          FNextSums[k] = {value, false};
        continue;
      }
      if (step.Program >= 0) {
        // A count or sum of a choice: its value is a whole number.
        int64_t value = 0;
        if (!FPrograms->Value(step.Program, value)) {
          if (step.Count && next.Null) FNextSums[k] = {0, false};
          continue;
        }
        if (!step.Count) added = value;
      } else if (step.Argument != nullptr) {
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
      else if (FSteps[k].Type == CVN_TYPE_SMALLINT)
        value.SetAsSmallInt(static_cast<int16_t>(sum.Value));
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
    // A choice's program (-1 for a count or sum of a column); for MAX or
    // MIN of a choice (Extreme), whether it keeps the largest value, and
    // the bound its extreme cannot pass.
    int32_t Program = -1;
    bool Extreme = false;
    bool Largest = false;
    bool Bounded = false;
    int64_t Bound = 0;
  };
  struct TSum {
    int64_t Value = 0;
    bool Null = true;
  };
  std::vector<TSumStep> FSteps;
  std::unique_ptr<TCVNChoicePrograms> FPrograms;
  TCVNQueryExprEvaluator* FSharing = nullptr;
  std::vector<TSum> FSums;
  std::vector<TSum> FNextSums;
};

// A column reference of a FROM entry (its reference as a select item, or
// one a join condition links to another entry).
const TCVNExprToken* EntryColumn(const TCVNExprToken* token) noexcept {
  return token != nullptr && (token->TokenType() == ttCOLUMNREF || token->TokenType() == ttLINKEDCOLUMNREF) &&
                 token->SourceToken() != nullptr && token->Position() >= 0
             ? token
             : nullptr;
}

// The conjuncts of condition (through AND) into conjuncts.
void CollectConjuncts(TCVNExprToken* condition, std::vector<TCVNExprToken*>& conjuncts) {
  if (condition == nullptr) return;
  if (condition->TokenType() == ttBINARY && condition->TokenOperator() == toAND) {
    CollectConjuncts(condition->LeftToken(), conjuncts);
    CollectConjuncts(condition->RightToken(), conjuncts);
    return;
  }
  conjuncts.push_back(condition);
}

// Whether the columns (positions in the row) of entry's table cover the
// columns of its primary key: the table holds one row at most for each
// value of them. The index's columns name their table's columns, whose
// positions are the cursor row's.
bool CoversPrimaryKey(const TCVNExprToken& entry, const std::vector<int32_t>& positions,
                      const std::vector<int32_t>& types) {
  TCVNCursorValue* value = CursorValueOf(entry.Value());
  if (value == nullptr || value->Cursor() == nullptr) return false;
  TCVNIndexes& indexes = value->Cursor()->TableManager().TableIndexes();
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const TCVNIndex& index = indexes.GetIndex(i);
    if (!index.UniqueKeys() || index.IsTextIndex() || index.IndexColumns().Count() == 0) continue;
    bool covered = true;
    for (int32_t p = 0; p < index.IndexColumns().Count() && covered; ++p) {
      const TCVNColumn* column = index.IndexColumns().GetIndexColumn(p).SourceColumn();
      covered = false;
      for (size_t k = 0; column != nullptr && k < positions.size() && !covered; ++k)
        covered = positions[k] == column->Position() && types[k] == column->DataType();
    }
    if (covered) return true;
  }
  return false;
}

// The whole-number column condition equates with a whole-number constant
// ("c = 5", "5 = c"), or null.
const TCVNExprToken* ColumnEqualToConstant(const TCVNExprToken& condition) noexcept {
  if (condition.TokenType() != ttBINARY || condition.TokenOperator() != toEQ ||
      condition.PartialLength() != 0)
    return nullptr;
  const TCVNExprToken* column = EntryColumn(condition.LeftToken());
  const TCVNExprToken* constant = condition.RightToken();
  if (column == nullptr) {
    column = EntryColumn(condition.RightToken());
    constant = condition.LeftToken();
  }
  return column != nullptr && IsIntegerType(column->DataType()) && constant != nullptr &&
                 constant->TokenType() == ttCONST && IsIntegerType(constant->DataType()) &&
                 !constant->NullConstant()
             ? column
             : nullptr;
}

}  // namespace

void TCVNQueryManager::MarkFixedItems() {
  TCVNExprToken* select = SelectClause();
  const TCVNExprToken* groupBy = Query().Argument(CVN_QUERY_GROUPBY);
  TCVNExprToken* from = FromClause();
  if (select == nullptr || groupBy == nullptr || from == nullptr) return;
  DecideSelectItemKinds(*select);
  bool candidates = false;
  for (size_t i = 0; i < FSelectItemKinds.size(); ++i) {
    uint8_t& kind = FSelectItemKinds[i];
    kind &= static_cast<uint8_t>(~kItemFixed);
    candidates =
        candidates ||
        ((kind & (kItemSkipped | kItemAggregate | kItemGrouped)) == 0 &&
         EntryColumn(select->Argument(static_cast<int32_t>(i))->Argument(CVN_SELECTCOLUMN_EXPR)) != nullptr);
  }
  if (!candidates) return;
  // Every join with the entry holding it. A right or full join may leave an
  // entry's columns NULL on some rows of a group and not on others: nothing
  // is taken once.
  struct TJoin {
    const TCVNExprToken* Holder;
    const TCVNExprToken* Join;
  };
  std::vector<TJoin> joins;
  for (int32_t i = 0; i < from->NumArguments(); ++i) {
    const TCVNExprToken* entry = from->Argument(i);
    const TCVNExprToken* list = entry != nullptr ? JoinsOf(*entry) : nullptr;
    for (int32_t j = 0; list != nullptr && j < list->NumArguments(); ++j) {
      const TCVNExprToken* join = list->Argument(j);
      if (join == nullptr || join->TargetToken() == nullptr) continue;
      const TCVNTokenOperator op = join->TokenOperator();
      if (op != toINNERJOIN && op != toLEFTOUTERJOIN && op != toCROSSJOIN) return;
      joins.push_back({entry, join});
    }
  }
  const auto has = [](const std::vector<const TCVNExprToken*>& entries, const TCVNExprToken* entry) {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
  };
  // The entries every joined row has a row of (no join leaves them NULL):
  // the ones no join targets, and the targets of inner (and cross) joins
  // from them.
  std::vector<const TCVNExprToken*> present;
  for (int32_t i = 0; i < from->NumArguments(); ++i) {
    const TCVNExprToken* entry = from->Argument(i);
    if (entry != nullptr && std::none_of(joins.begin(), joins.end(), [entry](const TJoin& join) {
          return join.Join->TargetToken() == entry;
        }))
      present.push_back(entry);
  }
  for (bool more = true; more;) {
    more = false;
    for (const TJoin& join : joins) {
      const TCVNExprToken* target = join.Join->TargetToken();
      if (join.Join->TokenOperator() == toLEFTOUTERJOIN || !has(present, join.Holder) || has(present, target))
        continue;
      present.push_back(target);
      more = true;
    }
  }
  // The entries whose row is one and the same on every row of a group (or
  // NULL on every row): first those whose primary key's whole-number
  // columns are all grouped (a kept group's key is not NULL, so they are
  // present too).
  std::vector<const TCVNExprToken*> fixed;
  std::vector<int32_t> positions;
  std::vector<int32_t> types;
  for (int32_t i = 0; i < groupBy->NumArguments(); ++i) {
    const TCVNExprToken* item = GroupedItem(*groupBy->Argument(i));
    if (item == nullptr) return;
    const TCVNExprToken* column = EntryColumn(item->Argument(CVN_SELECTCOLUMN_EXPR));
    if (column == nullptr || !IsIntegerType(column->DataType()) || has(fixed, column->SourceToken()))
      continue;
    const TCVNExprToken* entry = column->SourceToken();
    positions.clear();
    types.clear();
    for (int32_t j = 0; j < groupBy->NumArguments(); ++j) {
      const TCVNExprToken* other = GroupedItem(*groupBy->Argument(j));
      const TCVNExprToken* grouped =
          other != nullptr ? EntryColumn(other->Argument(CVN_SELECTCOLUMN_EXPR)) : nullptr;
      if (grouped == nullptr || grouped->SourceToken() != entry || !IsIntegerType(grouped->DataType()))
        continue;
      positions.push_back(grouped->Position());
      types.push_back(grouped->DataType());
    }
    if (CoversPrimaryKey(*entry, positions, types)) {
      fixed.push_back(entry);
      if (!has(present, entry)) present.push_back(entry);
    }
  }
  // Then, until no more: an entry whose primary key columns a join's ON
  // condition equates with whole-number columns of fixed entries. The
  // target of a join held by a present entry, of an inner join, is present
  // and the ON condition holds on each row; otherwise (an outer join, or a
  // holder that may be NULL) the holder must be fixed and the condition
  // those equalities alone, so that whether it matches is fixed too. The
  // holder of an inner join whose target is present is on each row where
  // the condition holds.
  std::vector<TCVNExprToken*> conjuncts;
  for (bool more = !fixed.empty(); more;) {
    more = false;
    for (const TJoin& join : joins) {
      const TCVNTokenOperator op = join.Join->TokenOperator();
      if (op == toCROSSJOIN) continue;
      conjuncts.clear();
      CollectConjuncts(join.Join->Argument(CVN_JOIN_CONDITION), conjuncts);
      const TCVNExprToken* target = join.Join->TargetToken();
      for (const TCVNExprToken* entry : {target, join.Holder}) {
        if (has(fixed, entry)) continue;
        bool holds = false;
        if (entry == target)
          holds = op == toINNERJOIN && has(present, join.Holder);
        else
          holds = op == toINNERJOIN && has(present, target);
        if (!holds && (entry != target || !has(fixed, join.Holder))) continue;
        positions.clear();
        types.clear();
        bool onlyKeys = true;
        for (const TCVNExprToken* conjunct : conjuncts) {
          const TCVNExprToken* left = conjunct->TokenType() == ttBINARY &&
                                              conjunct->TokenOperator() == toEQ &&
                                              conjunct->PartialLength() == 0
                                          ? EntryColumn(conjunct->LeftToken())
                                          : nullptr;
          const TCVNExprToken* right = left != nullptr ? EntryColumn(conjunct->RightToken()) : nullptr;
          if (right != nullptr && left->SourceToken() != entry) std::swap(left, right);
          // The entry's column equal to a fixed entry's, both whole numbers
          // (equal by value, whatever their widths).
          if (right == nullptr || left->SourceToken() != entry || !IsIntegerType(left->DataType()) ||
              !IsIntegerType(right->DataType()) || !has(fixed, right->SourceToken())) {
            onlyKeys = false;
            continue;
          }
          positions.push_back(left->Position());
          types.push_back(left->DataType());
        }
        if ((!holds && !onlyKeys) || !CoversPrimaryKey(*entry, positions, types)) continue;
        fixed.push_back(entry);
        more = true;
      }
    }
  }
  // Columns every joined row holds one constant in: equal to it by a WHERE
  // conjunct, or by a conjunct of the conditions of a present entry (its
  // cursor shows only rows that satisfy them).
  conjuncts.clear();
  if (TCVNExprToken* where = WhereClause())
    for (int32_t w = 0; w < where->NumArguments(); ++w) CollectConjuncts(where->Argument(w), conjuncts);
  for (const TCVNExprToken* entry : present) {
    TCVNExprToken* conditions = ConditionsOf(*entry);
    for (int32_t c = 0; conditions != nullptr && c < conditions->NumArguments(); ++c)
      CollectConjuncts(conditions->Argument(c), conjuncts);
  }
  std::vector<const TCVNExprToken*> constants;
  for (const TCVNExprToken* conjunct : conjuncts)
    if (const TCVNExprToken* column = ColumnEqualToConstant(*conjunct)) constants.push_back(column);
  for (size_t i = 0; i < FSelectItemKinds.size(); ++i) {
    uint8_t& kind = FSelectItemKinds[i];
    const TCVNExprToken* column =
        EntryColumn(select->Argument(static_cast<int32_t>(i))->Argument(CVN_SELECTCOLUMN_EXPR));
    if ((kind & (kItemSkipped | kItemAggregate | kItemGrouped)) != 0 || column == nullptr) continue;
    bool isFixed = has(fixed, column->SourceToken());
    for (size_t k = 0; k < constants.size() && !isFixed; ++k)
      isFixed = constants[k]->SourceToken() == column->SourceToken() &&
                constants[k]->Position() == column->Position();
    if (isFixed) kind |= kItemFixed;
  }
}

void TCVNQueryManager::EvaluateFixedItems() {
  TCVNExprToken* select = SelectClause();
  TCVNExprEvaluator& evaluator = FConditions.Evaluator();
  for (size_t i = 0; select != nullptr && i < FSelectItemKinds.size(); ++i) {
    if ((FSelectItemKinds[i] & kItemFixed) == 0) continue;
    TCVNExprToken* expr = select->Argument(static_cast<int32_t>(i))->Argument(CVN_SELECTCOLUMN_EXPR);
    evaluator.Evaluate(expr);
    AssignStoredValue(Rows().ResultRowValues().Value(static_cast<int32_t>(i) + 1), *expr->Value());
  }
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

bool TCVNQueryManager::BuildGrouped(bool wantProgress) {
  if (!PrepareSources(wantProgress)) return false;
  ForgetItemPrograms();
  MarkFixedItems();
  Rows().UseGroupByIndex();
  TGroupRows groups(Query().Argument(CVN_QUERY_GROUPBY), *FResultTableManager);
  // The values never outlive the copies they may be bound to.
  const TCVNFinally rebind([&rows = Rows()] { rows.ResultRowValues().SetRow(&rows.ResultRow()); });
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
      stepped[i] = (kind & (kItemSkipped | kItemFixed)) == 0 &&
                   (kind & (kItemGrouped | kItemAggregate)) != kItemGrouped;
    }
    return groups.PrepareSums(*select, stepped, FConditions.OwnEvaluator());
  };
  bool continueRun = true;
  for (bool found = FirstSourceRow(wantProgress, continueRun); found;
       found = NextSourceRow(wantProgress, continueRun)) {
    if (!WhereConditionsTrue()) continue;
    bool keyed = false;
    TGroupRows::TEntry* kept = nullptr;
    if (groups.Direct() && !FRowsStoredOneByOne) {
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
      keyed = groups.MakeKey(Rows().ResultRowValues()) && !FRowsStoredOneByOne;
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
        // every grouped item has its value already (an item the key fixes
        // takes it now): the new group's sums start from none and take this
        // row's step as a kept group's do.
        EvaluateFixedItems();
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

}  // namespace cvn
