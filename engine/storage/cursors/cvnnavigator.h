#pragma once
// TCVNNavigator: the walker over one access path of one table (the row file
// in row order, an index in key order, or either restricted by a filter or a
// cursor). It fixes the position flags, the found-changes signal and the rule
// by which a walker settles on the nearest acceptable row.
//
// FoundChanges: an operation that finds the table's files changed by another
// session since it cached their pages sets it, leaves the position undefined
// and returns at once; the caller brings its view of the table up to date and
// repeats the whole operation until it returns with FoundChanges false.
//
// Direction arguments: 0 none (treated as forward), 1 forward, 2 backward.
// A navigator belongs to one cursor or table operation and one thread at a time.

#include <cstdint>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/value/cvnvalues.h"

namespace cvn {

inline constexpr int32_t CVN_DIRECTION_NONE = 0;
inline constexpr int32_t CVN_DIRECTION_FORWARD = 1;
inline constexpr int32_t CVN_DIRECTION_BACKWARD = 2;

class TCVNNavigator : public TCVNBaseObject {
 public:
  TCVNNavigator() = default;
  TCVNNavigator(const TCVNNavigator&) = delete;
  TCVNNavigator& operator=(const TCVNNavigator&) = delete;

  int32_t RowCount() { return GetRowCount(); }
  // 0 when there is no current row.
  int32_t RowNumber() { return GetRowNumber(); }
  bool BoF() const noexcept { return FBOF; }
  bool EoF() const noexcept { return FEOF; }
  // Only navigators move the flags.
  void SetBOF(bool value) noexcept { FBOF = value; }
  void SetEOF(bool value) noexcept { FEOF = value; }

  virtual int32_t GetRowCount() = 0;
  // Leaves the navigator on no row.
  virtual void ClearPosition() = 0;
  // Whether the row may be shown; Stop set when no row further in that
  // direction can be (the end of a range). Every row, here.
  virtual bool IsValidRow(int32_t rowNumber, int32_t direction, bool& stop);
  virtual int32_t GetRowNumber() = 0;
  // How many rows the row cache should read ahead from a row: 1 here.
  virtual int32_t GetReadAhead(int32_t startingRowNumber, int32_t direction, int32_t maxReadAhead);
  // Positions on the first row whose values equal searchValues (the last one
  // over partialLength characters when above 0); 0 when found, else the
  // navigator stands on the nearest row in its order.
  virtual int32_t Search(const TCVNValues& searchValues, int32_t partialLength, bool caseInsensitive,
                         bool& foundChanges) = 0;
  virtual bool GotoNumber(int32_t newNumber, int32_t direction, bool& foundChanges) = 0;
  virtual void GotoSequenceNumber(int32_t newSequenceNumber, bool& foundChanges) = 0;
  virtual bool First(bool& foundChanges);
  virtual bool Next(bool& foundChanges) = 0;
  virtual bool Prior(bool& foundChanges) = 0;
  virtual bool Last(bool& foundChanges);
  // Settles a navigator that a move left on a row that may not be valid: the
  // nearest valid row in the direction, else the nearest one in the other
  // direction (with the flag of the passed end set), else no row with both
  // flags set. Returns at once when a move finds changes.
  virtual void ValidatePosition(int32_t direction, bool& foundChanges);

 private:
  bool FBOF = false;
  bool FEOF = false;
  bool FValidating = false;
};

}  // namespace cvn
