/*
 * Checks how a navigator settles on a valid row when the current one may not be shown. An
 * in-memory list of row numbers overrides the navigator's virtual calls, and ValidatePosition is
 * run against it from a chosen start and direction. The tests then read back the row, the two end
 * flags and the number of moves made.
 */
#include <gtest/gtest.h>

#include <set>

#include "engine/storage/cursors/cvnnavigator.h"

namespace cvn {
namespace {

// Rows 1..Count in order; Valid decides which may be shown and Stops which end
// a forward scan (the end of a range); a move onto ChangesAt reports found
// changes.
class TListNavigator : public TCVNNavigator {
 public:
  int32_t Count = 6;
  int32_t Position = 0;
  std::set<int32_t> Valid, Stops;
  // The default 0 matches no row, because a move lands only on 1..Count.
  int32_t ChangesAt = 0;
  int32_t Moves = 0;

  int32_t GetRowCount() override { return Count; }
  void ClearPosition() override { Position = 0; }
  int32_t GetRowNumber() override { return Position; }
  bool IsValidRow(int32_t rowNumber, int32_t direction, bool& stop) override {
    stop = direction == CVN_DIRECTION_FORWARD && Stops.count(rowNumber) > 0;
    return Valid.count(rowNumber) > 0;
  }
  int32_t Search(const TCVNValues&, int32_t, bool, bool&) override { return 1; }
  // Takes the number unchecked and leaves the end flags and Moves alone, unlike Move.
  bool GotoNumber(int32_t newNumber, int32_t, bool&) override {
    Position = newNumber;
    return true;
  }
  void GotoSequenceNumber(int32_t, bool&) override {}
  bool Next(bool& foundChanges) override { return Move(+1, foundChanges); }
  bool Prior(bool& foundChanges) override { return Move(-1, foundChanges); }

 private:
  bool Move(int32_t step, bool& foundChanges) {
    ++Moves;
    const int32_t target = Position + step;
    // A step off either end still counts in Moves but leaves Position and foundChanges as they
    // were.
    if (target < 1 || target > Count) {
      if (step > 0)
        SetEOF(true);
      else
        SetBOF(true);
      return false;
    }
    Position = target;
    // Landing on a row clears both flags, so one raised by a scan that ran out is lost on the next
    // successful move.
    SetBOF(false);
    SetEOF(false);
    foundChanges = target == ChangesAt;
    // False also means changes were found, with Position already on the new row; foundChanges
    // tells this from running off an end.
    return !foundChanges;
  }
};

struct TCase {
  const char* Name;
  int32_t Start;
  int32_t Direction;
  std::set<int32_t> Valid, Stops;
  int32_t Row;  // 0: cleared
  bool BoF, EoF;
};

TEST(Navigator, ValidatePositionSettlesOnTheNearestValidRow) {
  const TCase cases[] = {
      {"valid where it stands", 3, 1, {3}, {}, 3, false, false},
      {"forward to the next valid row", 2, 1, {5}, {}, 5, false, false},
      {"none ahead: back to the nearest, at the end", 4, 1, {2}, {}, 2, false, true},
      {"backward to the previous valid row", 5, 2, {2}, {}, 2, false, false},
      {"none behind: forward, at the start", 3, 2, {6}, {}, 6, true, false},
      {"no valid row at all", 3, 1, {}, {}, 0, true, true},
      {"a stop ends the forward scan", 2, 1, {5}, {4}, 0, true, true},
      {"a stop ahead, a valid row behind", 3, 1, {1}, {4}, 1, false, true},
  };
  // With start 2, valid 5 and stop 4, the forward scan ends at 4 before reaching 5, and row 1
  // behind is not valid, so the position is cleared with both flags set.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TListNavigator navigator;
    navigator.Position = c.Start;
    navigator.Valid = c.Valid;
    navigator.Stops = c.Stops;
    bool foundChanges = false;
    navigator.ValidatePosition(c.Direction, foundChanges);
    EXPECT_FALSE(foundChanges);
    EXPECT_EQ(navigator.RowNumber(), c.Row);
    EXPECT_EQ(navigator.BoF(), c.BoF);
    EXPECT_EQ(navigator.EoF(), c.EoF);
  }
}

TEST(Navigator, ValidatePositionStopsAtFoundChangesAndOnEmptyPaths) {
  TListNavigator navigator;
  navigator.Position = 1;
  navigator.Valid = {6};
  navigator.ChangesAt = 3;
  bool foundChanges = false;
  navigator.ValidatePosition(1, foundChanges);
  EXPECT_TRUE(foundChanges);
  // The moves are 1 to 2 and 2 to 3, where the changes end the scan short of valid row 6.
  EXPECT_EQ(navigator.Moves, 2);

  TListNavigator empty;
  empty.Count = 0;
  // A position left over from rows that no longer exist must end up cleared.
  empty.Position = 4;
  foundChanges = false;
  empty.ValidatePosition(1, foundChanges);
  EXPECT_EQ(empty.RowNumber(), 0);
  EXPECT_TRUE(empty.BoF() && empty.EoF());
}

}  // namespace
}  // namespace cvn
