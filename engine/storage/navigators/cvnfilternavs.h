#pragma once
// TCVNFilterRowsetNavigator: builds the row bitmaps of a filter by reading
// rows: the rows where a condition is TRUE, the rows that are not deleted,
// and the lowest and highest key of the rows in a bitmap.
//
// A scan with a bitmap operator of toAND visits only the set bits of the
// bitmap (clearing the rows that fail); any other scan clears the bitmap and
// visits every row. Deleted rows never satisfy anything. After each row the
// scan gives up the table's read lock once every 250 ms (so that writers of
// other sessions are not shut out for the length of the scan) and asks the
// session whether to go on; a stop answers false and leaves the bitmap as far
// as it got.
//
// Conditions go to the evaluator through TCVNConditionEvaluator (execution
// sits above storage). A navigator belongs to one filter and its thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/foundation/containers/cvnbitmap.h"
#include "engine/foundation/text/cvnwords.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/storage/cursors/cvncursorrow.h"
#include "engine/storage/indexes/cvnindexkey.h"
#include "engine/storage/indexes/cvnindexnav.h"
#include "engine/storage/navigators/cvnstoredcondition.h"
#include "engine/storage/rows/cvnrowsetnav.h"
#include "engine/storage/services/cvnconditions.h"
#include "engine/storage/services/cvncursortablemgr.h"
#include "engine/storage/services/cvnprogress.h"

namespace cvn {

// Builds the key of a row on an index (the cursor's BuildIndexKey).
using TCVNRowKeyBuilder = std::function<const TCVNKeyValues&(TCVNRowValues& rowValues)>;

class TCVNFilterRowsetNavigator : public TCVNRowsetNavigator {
 public:
  // The interval at which a scan gives up the table's read lock.
  static constexpr int64_t LockReleaseInterval = 250;

  TCVNFilterRowsetNavigator(TCVNRowsetManager& rowsetManager, int32_t characterSet,
                            TCVNCursorTableManager& tableManager,
                            TCVNMillisecondClock clock = SteadyMilliseconds);
  ~TCVNFilterRowsetNavigator() override;

  // The row of the filter's cursor that each row read becomes before a
  // condition is evaluated on it: its number, version and values are copied
  // in, and the cursor completes its computed columns. Set for the cursor of
  // a view with computed or generated columns (the cursor's CreateRow);
  // without one a condition reads the row's own values.
  void SetFilterCursorRow(std::unique_ptr<TCVNCursorRow> row) { FFilterCursorRow = std::move(row); }
  TCVNCursorRow* FilterCursorRow() const noexcept { return FFilterCursorRow.get(); }

  // The blocks a miss of row Number reads, from it on, in a walk over a
  // bitmap whose next set bits are Upcoming (ascending, all past Number, up
  // to MaxReadAhead of them): the longest run of at most MaxReadAhead blocks
  // ending at one of them in which the walk's rows fill at least half, else
  // 1. Rows that lie apart (a few days' arrivals among a year's) are read
  // each alone: a run of rows the walk never visits would only push as many
  // others out of the cache.
  template <typename TNumbers>
  static int32_t BitmapReadAhead(int32_t number, const TNumbers& upcoming, int32_t maxReadAhead) noexcept {
    int32_t readAhead = 1;
    int64_t used = 1;
    for (const int32_t ahead : upcoming) {
      const int64_t span = int64_t{ahead} - number + 1;
      if (span > maxReadAhead) break;
      ++used;
      if (used * 2 >= span) readAhead = static_cast<int32_t>(span);
    }
    return readAhead;
  }

  // Evaluates condition on the rows; the bits of the rows where it is TRUE
  // are set (toAND: only those stay set).
  bool BuildUnoptimizedBitmap(TCVNSparseBitmap& bitmap, TCVNTokenOperator upperOperator,
                              TCVNExprToken& condition, TCVNConditionEvaluator& evaluator, bool wantProgress);
  // The same for a condition compiled to read the rows' stored bytes: no
  // row's values are made. Only without a filter cursor row (the row the
  // condition reads is then the row file's own).
  bool BuildStoredBitmap(TCVNSparseBitmap& bitmap, TCVNTokenOperator upperOperator,
                         const TCVNStoredCondition& condition, bool wantProgress);
  // The lowest key (into startKeyValues) and highest key (endKeyValues) of
  // the live rows in bitmap; bits are not changed.
  bool BuildUnoptimizedRangeBitmap(TCVNSparseBitmap& bitmap, const TCVNRowKeyBuilder& keyOf,
                                   TCVNKeyValues& startKeyValues, TCVNKeyValues& endKeyValues,
                                   bool wantProgress);
  // The rows that are not deleted.
  bool BuildNonDeletedBitmap(TCVNSparseBitmap& bitmap, TCVNTokenOperator bitmapOperator, bool wantProgress);
  // Visits the live rows (with shown, only those of its set bits) with
  // their values, as a scan reads them; false when the session asked to
  // stop. The table stays read-locked after it.
  bool VisitRows(const TCVNSparseBitmap* shown,
                 const std::function<void(TCVNRowsetRow& row, TCVNRowsetRowValues& values)>& visit);
  // The same visit of the live rows by their stored bytes alone (no row's
  // values are made), each once: those of shown in ascending order; without
  // it the cached rows first, in the cache's order, then the others in
  // ascending order. Only without a filter cursor row. The table stays
  // read-locked after it.
  bool VisitStoredRows(const TCVNSparseBitmap* shown,
                       const std::function<void(int32_t number, const uint8_t* bytes)>& visit);

 private:
  // Visits rows as the class comment says; visit answers whether the row's
  // bit stays (is set). walkOnly: the bits are not touched.
  bool Scan(TCVNSparseBitmap& bitmap, bool walkBitmap, bool walkOnly,
            const std::function<bool(TCVNRowsetRow& row, TCVNRowsetRowValues& values)>& visit);
  // Where a full scan goes on after a pass over the cached rows: the rows
  // already visited (bit n - 1 of the words for row n), how many, and
  // whether the pass gave up the table's read lock at its end.
  struct TScanStart {
    const std::vector<uint64_t>* Visited = nullptr;
    int32_t VisitedCount = 0;
    bool Released = false;
  };
  // The pass over the cached rows of a full scan, in the cache's order and
  // under the read lock: each row's bit is set in visited and visitRow(row,
  // number - 1) called; the pass ends where the scan would give up the lock
  // (start.Released) or the session stops it (stopped).
  template <typename TVisitRow>
  void PassOverCachedRows(std::vector<uint64_t>& visited, TScanStart& start, int32_t last, bool& stopped,
                          TVisitRow&& visitRow);
  // The loop of Scan for a visitor that reads the row alone (bindValues
  // false: the scan's values are not bound to it) or the row and its values.
  // With start (a full scan only), the scan goes on from there: the read lock
  // and interval are as the pass left them, the bitmap keeps its bits, and
  // the rows visited are passed over.
  template <bool BindValues, typename TVisit>
  bool ScanRows(TCVNSparseBitmap& bitmap, bool walkBitmap, bool walkOnly, TVisit&& visit,
                const TScanStart* start = nullptr);
  // A full scan of a stored condition: the rows in the cache first, in the
  // cache's order, then the others from the file.
  bool ScanStored(TCVNSparseBitmap& bitmap, const TCVNStoredCondition& condition);
  // The rest of that scan after the pass, for a file that is not encrypted.
  bool ScanUncached(TCVNSparseBitmap& bitmap, const TCVNStoredCondition& condition, TScanStart& start);
  // Row number of a scan through a file larger than its cache, from the
  // scan's run read past the cache (FScanRun), into the scan's own row
  // object; nullptr when the run does not serve it (see TCVNRowsetRun).
  TCVNRowsetRow* RunRow(int32_t number);
  // The same after a run read from number through End (a bitmap's last set
  // bit within a run's reach, else as far as a run goes): for a row the last
  // run does not cover. Nullptr (nothing read) for a run shorter than
  // TCVNRowsetNavigator's fewest blocks, or the row left to the cache.
  TCVNRowsetRow* ReadRunRow(int32_t number, int32_t end);

  TCVNCursorTableManager& FTableManager;
  TCVNIntervalCheck FLockProgress;
  TCVNRowsetRowValues FScanValues;
  std::unique_ptr<TCVNCursorRow> FFilterCursorRow;
  TCVNRowsetRun FScanRun;
  std::unique_ptr<TCVNRowsetRow> FScanRow;  // made at the first row taken from a run
};

// TCVNFilterIndexNavigator: builds the row bitmaps of a filter condition on
// an indexed column from the index's keys, and estimates how many rows such a
// condition selects. A condition is a comparison (=, <>, >=, >, <=, <) of the
// column with a value or, for the leading columns of the index, a row value;
// [NOT] BETWEEN, IN or IS [NOT] NULL. The operand values are those the
// evaluator left in the condition's nodes.
//
// Keys with a NULL in a compared column are never collected, except by IS
// NULL. Range comparisons walk from the end of the index that holds the
// satisfying keys and stop at the first key that no longer satisfies, so they
// never visit keys on the wrong side. Every scan restarts from a cleared
// bitmap when the index changed underneath (found changes), so a bitmap
// always comes from one uninterrupted pass. A navigator belongs to one filter
// and its thread.
class TCVNFilterIndexNavigator : public TCVNIndexNavigator {
 public:
  TCVNFilterIndexNavigator(TCVNIndexManager& indexManager, int32_t indexNumber, int32_t characterSet,
                           TCVNCursorTableManager& tableManager);
  ~TCVNFilterIndexNavigator() override;

  // The rows that satisfy condition; always true. A condition of another
  // shape leaves the bitmap empty.
  bool BuildOptimizedBitmap(TCVNSparseBitmap& bitmap, TCVNExprToken& condition, bool wantProgress);
  // Tests over the whole index, key by key, asking the session after each
  // whether to go on (false when it asked to stop): [NOT] LIKE by pattern,
  // NOT IN, and MIN or MAX of the column (with upperOperator toAND only among
  // the rows of bitmap). Another condition leaves bitmap as it is.
  bool BuildUnoptimizedBitmap(TCVNSparseBitmap& bitmap, TCVNTokenOperator upperOperator,
                              TCVNExprToken& condition, bool wantProgress);
  // CONTAINS on a text index, whose keys are the words of the rows: the rows
  // holding each word of searchWords (a word ending in "*" stands for every
  // word with the prefix before it), kept when they hold every word
  // (CONTAINS, NOT CONTAINS) or any of them (CONTAINS ANY, NOT CONTAINS
  // ANY); the negation is the caller's. No words: no rows. Always true.
  bool BuildOptimizedContainsBitmap(TCVNSparseBitmap& bitmap, TCVNExprToken& condition,
                                    const TCVNWordList& searchWords, bool wantProgress);
  // The same by testing every key against each word as a pattern in which
  // "*" stands for any run of characters (anywhere in the word), under the
  // collation of the index's column, asking the session after each key
  // whether to go on (false when it asked to stop). No words: bitmap as it is.
  bool BuildUnoptimizedContainsBitmap(TCVNSparseBitmap& bitmap, TCVNExprToken& condition,
                                      const TCVNWordList& searchWords, bool wantProgress);
  // The rows of the keys whose first column begins with prefix (its first
  // prefix-length characters compare equal on the index); keys whose first
  // column is NULL never. Always true.
  bool BuildPrefixBitmap(TCVNSparseBitmap& bitmap, std::u16string_view prefix);
  // The rows of every key (the primary-key index holds every live row).
  bool BuildNonDeletedBitmap(TCVNSparseBitmap& bitmap, bool wantProgress);
  // The rows of the keys from startKeyValues to endKeyValues; always true.
  bool BuildOptimizedRangeBitmap(TCVNSparseBitmap& bitmap, const TCVNValues& startKeyValues,
                                 const TCVNValues& endKeyValues, bool wantProgress);
  // The rows of the keys whose first column is not lower than low (no
  // bound when null) and lower than high (likewise), compared in value
  // order; keys whose first column is NULL never. Always true.
  bool BuildHalfOpenRangeBitmap(TCVNSparseBitmap& bitmap, const TCVNValues* low, const TCVNValues* high);
  // Estimated rows that satisfy condition (B-tree positions, no keys read);
  // a result below 0 is replaced by the index's average key count. Gives up
  // the table's read lock when it ends.
  int32_t CountOptimized(TCVNExprToken& condition);
  // Estimated rows of a CONTAINS condition: the estimates of the words
  // (their keys, as BuildOptimizedContainsBitmap searches them) summed; as
  // CountOptimized otherwise.
  int32_t CountOptimizedContains(TCVNExprToken& condition, const TCVNWordList& searchWords);
  // The index's row count.
  int32_t CountUnoptimized(TCVNExprToken& condition);

 private:
  // The search key from the operand's value (the elements of a row value);
  // false when a compared value is NULL.
  bool MakeSearchKey(TCVNExprToken& operand);
  // The key's comparison with the search key, in value order (a descending
  // first column reversed).
  int32_t CompareKey();
  // The same against other search values.
  int32_t CompareKey(const TCVNValues& searchValues);
  bool KeyHasNull() { return Key().AnyNull(FKeyValueCount); }
  void SetRowBit(TCVNSparseBitmap& bitmap);
  // Sets the row numbers gathered for the bitmap of the pass in progress, in
  // ascending order.
  void FlushRowBits();
  // Next (forward) or Prior, keys in the same leaf reached without a step of
  // the whole navigator.
  bool MoveOn(bool forward, bool& foundChanges);
  // One restartable pass: scan fills bitmap and answers whether it met found changes.
  void Restartable(TCVNSparseBitmap& bitmap, const std::function<void(bool& foundChanges)>& scan);
  // Collects from one end of the index (forward from the first key, or
  // backward from the last) while accept answers 1, skipping keys for which
  // it answers 0 and stopping at -1.
  void CollectFromEnd(TCVNSparseBitmap& bitmap, bool forward, const std::function<int32_t()>& accept,
                      bool& foundChanges);
  // Collects from the first key not lower than the search key, forward, the
  // same way.
  void CollectFromSearch(TCVNSparseBitmap& bitmap, const std::function<int32_t()>& accept,
                         bool& foundChanges);
  void CollectEqual(TCVNSparseBitmap& bitmap);
  // LIKE and NOT LIKE searched by the pattern's literal prefix.
  void BuildLikeBitmap(TCVNSparseBitmap& bitmap, TCVNExprToken& condition);
  bool Descending();
  // The search key for a CONTAINS word: the word without its ending "*",
  // which makes the rest a prefix (FPartialLength its length; 0 otherwise).
  // False for a word that is only "*" (every key).
  bool SetWordKey(const TCVNWord& word);
  // The rows of the keys a word stands for.
  void CollectWord(TCVNSparseBitmap& bitmap, const TCVNWord& word);
  // Combines the bitmap of word number index into bitmap as CONTAINS (ANY) says.
  static void CombineWordBitmap(TCVNSparseBitmap& bitmap, const TCVNSparseBitmap& word, int32_t index,
                                TCVNTokenOperator op);

  TCVNCursorTableManager& FTableManager;
  int32_t FCharacterSet;
  std::unique_ptr<TCVNContainedIndexKeyValues> FKeyValues;
  // The operand values MakeSearchKey gathers (borrowed, let go of once the
  // key holds them), and BETWEEN's two bounds (made at the first): a filter
  // kept for a prepared query's next run builds its bitmap again with them.
  TCVNValues FSearchValues;
  std::unique_ptr<TCVNContainedIndexKeyValues> FLowKey;
  std::unique_ptr<TCVNContainedIndexKeyValues> FHighKey;
  int32_t FKeyValueCount = 1;
  int32_t FPartialLength = 0;
  bool FCaseInsensitive = false;
  // A pass gathers its rows' numbers, found in key order and so scattered
  // over the table, and sets them sorted, a leaf of the bitmap at a time.
  static constexpr size_t kGatherBatch = 4096;
  TCVNSparseBitmap* FGatherInto = nullptr;
  std::vector<int32_t> FGathered;
  std::vector<int32_t> FSorted;  // the other half of the sort
};

}  // namespace cvn
