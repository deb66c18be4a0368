#pragma once
// The navigators of a local cursor. TCVNCursorRowsetNavigator walks the row
// file in row order and, while the cursor has filters in effect, only the
// rows of its filter bitmap; TCVNCursorIndexNavigator walks an index inside
// the cursor's key range and, during a Locate, inside a restricted key.
//
// Both ask their cursor through TCVNNavigatedCursor, which the local cursor
// implements. A navigator belongs to one cursor and its thread.

#include <array>
#include <cstdint>
#include <memory>

#include "engine/foundation/containers/cvnbitmap.h"
#include "engine/storage/indexes/cvnindexcompare.h"
#include "engine/storage/indexes/cvnindexkey.h"
#include "engine/storage/indexes/cvnindexnav.h"
#include "engine/storage/rows/cvnrowsetnav.h"

namespace cvn {

// What the cursor navigators ask of the cursor they serve.
class TCVNNavigatedCursor {
 public:
  virtual ~TCVNNavigatedCursor() = default;
  // The rows the cursor shows (filtered when filters are in effect).
  virtual int32_t NavigatedRowCount() = 0;
  // Some filter restricts the rows: the navigators walk the filter bitmap.
  virtual bool FilterBitmapInEffect() = 0;
  // No filter restricts the rows and there is at least one: every row a
  // move lands on stays. (One question where a plain walk's every move
  // would ask the two above.)
  virtual bool ShowsEveryRowOfSome() { return !FilterBitmapInEffect() && NavigatedRowCount() > 0; }
  // The visible row numbers; BitCount is the table's row-number range.
  virtual const TCVNSparseBitmap& FilterBitmap() = 0;
  // Whether the row passes the cursor's filters (true without filters).
  virtual bool IsRowInFilter(int32_t rowNumber) = 0;
  // Rows to read ahead without filters.
  virtual int32_t CursorReadAhead(int32_t startingRowNumber, int32_t direction, int32_t maxReadAhead) = 0;
  // The cursor's key range on its active index.
  virtual int32_t NavigatedActiveIndex() = 0;
  virtual bool NavigatedRangeInEffect() = 0;
  virtual const TCVNValues* NavigatedRangeStart() = 0;
  virtual const TCVNValues* NavigatedRangeEnd() = 0;
  // Changes with every change of the range values (an object given as a
  // bound keeps its values while this stays).
  virtual uint64_t NavigatedRangeChanges() = 0;
};

// Final: a cursor's moves reach its row navigator's steps without a call
// through the table of virtual functions (each move of a reader makes one).
class TCVNCursorRowsetNavigator final : public TCVNRowsetNavigator {
 public:
  TCVNCursorRowsetNavigator(TCVNRowsetManager& rowsetManager, int32_t characterSet,
                            TCVNNavigatedCursor& cursor);

  TCVNNavigatedCursor& Cursor() const noexcept { return *FCursor; }
  // Serves cursor from now on, as a navigator just made for it would: on no
  // row, neither flag set, nothing read ahead. For a navigator its table
  // kept from a cursor gone (TCVNCursorTableManager::KeepCursorNavigator).
  void Rebind(TCVNNavigatedCursor& cursor);

  int32_t GetRowCount() override;
  bool IsValidRow(int32_t rowNumber, int32_t direction, bool& stop) override;
  // With filters: 1 for direction 0, else the blocks from the row on up to
  // the farthest filtered-in row after (forward) or before (backward) it
  // within maxReadAhead blocks; 1 when there is none.
  int32_t GetReadAhead(int32_t startingRowNumber, int32_t direction, int32_t maxReadAhead) override;
  // With filters the moves and the search walk the set bits of the filter
  // bitmap; an empty bitmap leaves no row with both flags set.
  int32_t Search(const TCVNValues& searchValues, int32_t partialLength, bool caseInsensitive,
                 bool& foundChanges) override;
  bool First(bool& foundChanges) override;
  bool Next(bool& foundChanges) override;
  bool Prior(bool& foundChanges) override;
  bool Last(bool& foundChanges) override;
  // Without filters every row is valid: a position with at most one flag
  // set stays as it is while the cursor shows rows (every move of a plain
  // walk settles here), without asking for the row.
  void ValidatePosition(int32_t direction, bool& foundChanges) override;

 private:
  // Next over the set bits of the filter bitmap (apart, so that a plain
  // walk's Next keeps no room for it).
  bool NextInBitmap(bool& foundChanges);
  // Reads row number as the current row; false on found changes.
  bool ReadBitmapRow(int32_t number, int32_t direction, bool& foundChanges);
  void SetNoRow();
  // A forward walk of the bitmap reaches rows scattered over the file, each
  // cached block a few waits on memory away: the set bits after number are
  // kept in a window and their blocks asked for some rows ahead. Hints only:
  // the moves find every row in the bitmap itself.
  void PrefetchAhead(const TCVNSparseBitmap& bitmap, int32_t number);

  static constexpr int32_t kAheadRows = 16;

  TCVNNavigatedCursor* FCursor;              // never null
  std::array<int32_t, kAheadRows> FAhead{};  // a ring of the set bits after the current row
  int32_t FAheadFirst = 0;
  int32_t FAheadCount = 0;
  int32_t FAheadAfter = 0;  // the window holds the set bits right after this row
  // Where the moves and the window stand in the bitmap: each search goes on
  // from its last leaf instead of descending from the root.
  TCVNSparseBitmapFinger FMoveFinger;
  TCVNSparseBitmapFinger FAheadFinger;
};

class TCVNCursorIndexNavigator final : public TCVNIndexNavigator {
 public:
  TCVNCursorIndexNavigator(TCVNIndexManager& indexManager, int32_t indexNumber, int32_t characterSet,
                           TCVNNavigatedCursor& cursor);
  ~TCVNCursorIndexNavigator() override;

  TCVNNavigatedCursor& Cursor() const noexcept { return FCursor; }
  bool RestrictedKey() const noexcept { return FRestrictedKey; }
  int32_t RestrictedPartialLength() const noexcept { return FRestrictedPartialLength; }
  bool RestrictedCaseInsensitive() const noexcept { return FRestrictedCaseInsensitive; }
  // Only keys equal to searchValues (over partialLength on the last value,
  // case-insensitive when asked) are valid until ClearRestrictedKey. The key
  // buffer is made on first use and kept.
  void SetRestrictedKey(const TCVNValues& searchValues, int32_t partialLength, bool caseInsensitive);
  void ClearRestrictedKey() noexcept;

  int32_t GetRowCount() override;
  // A row outside the filter bitmap is refused before any key comparison
  // (the step to the next key still ends the walk at the range's end).
  bool IsValidRow(int32_t rowNumber, int32_t direction, bool& stop) override;
  bool GetRangeInEffect() override;
  const TCVNValues* GetRangeStartValues() override;
  const TCVNValues* GetRangeEndValues() override;
  // 0 without a range on this index; -1 before the range start, 1 after its end.
  int32_t CompareRange(const TCVNValues& key) override;
  // The bound on the side first: inside it, one comparison answers.
  bool RangeExcludes(const TCVNValues& key, int32_t side) override;
  bool GetRestrictedKey() override { return FRestrictedKey; }
  // 0 without a restriction; else the key compared with the restricted key.
  int32_t CompareRestrictedKey(const TCVNValues& key) override;
  // Not for a row outside the filter bitmap.
  bool RowMayBeValid(int32_t rowNumber) override {
    return rowNumber <= 0 || FCursor.IsRowInFilter(rowNumber);
  }
  // The row is in the filter bitmap already: the range and restricted key
  // are left to test.
  bool IsValidAcceptedRow(int32_t rowNumber, int32_t direction, bool& stop) override {
    if (rowNumber <= 0) return IsValidRow(rowNumber, direction, stop);
    // Without either a key that passed is valid (a filtered walk's every row).
    if (!FRestrictedKey && !FCursor.NavigatedRangeInEffect()) {
      stop = false;
      return true;
    }
    return TCVNIndexNavigator::IsValidRow(rowNumber, direction, stop);
  }
  // A cursor that shows every row, without a range or restricted key.
  bool EveryKeyValid() override {
    return !FRestrictedKey && !FCursor.NavigatedRangeInEffect() && !FCursor.FilterBitmapInEffect();
  }

 private:
  // The key's order against a range bound, as the key's Compare gives it:
  // on an index key through the compiled comparison of its bytes when the
  // bound fits the key's plan (a walk compares every key it steps on).
  int32_t RangeOrder(const TCVNValues& key, const TCVNValues& bound);

  // A comparison with one bound, prepared once while the bound's values,
  // the key's plan and the cursor's range stay as they were. The keys
  // compared are the navigator's own, which live (with their plans) as long
  // as it does.
  struct TPreparedBound {
    const TCVNValues* Bound = nullptr;
    const TCVNIndexKeyPlan* Plan = nullptr;
    uint64_t Changes = 0;
    bool Ready = false;
    TCVNIndexSearch Search;
  };

  TCVNNavigatedCursor& FCursor;
  int32_t FCharacterSet;
  std::array<TPreparedBound, 2> FBounds;  // a range's start and end
  size_t FNextBound = 0;
  bool FRestrictedKey = false;
  int32_t FRestrictedPartialLength = 0;
  bool FRestrictedCaseInsensitive = false;
  std::unique_ptr<TCVNContainedIndexKeyValues> FRestrictedKeyValues;
};

}  // namespace cvn
