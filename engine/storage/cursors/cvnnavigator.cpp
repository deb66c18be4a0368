/*
 * Settles a walker on an acceptable row after a move, scanning in the asked direction and then the
 * other way through the subclass's Next, Prior and IsValidRow. The defaults here accept every row.
 */
#include "engine/storage/cursors/cvnnavigator.h"

namespace cvn {

bool TCVNNavigator::IsValidRow(int32_t, int32_t, bool& stop) {
  stop = false;
  return true;
}

int32_t TCVNNavigator::GetReadAhead(int32_t, int32_t, int32_t) { return 1; }

bool TCVNNavigator::First(bool&) { return true; }

bool TCVNNavigator::Last(bool&) { return true; }

void TCVNNavigator::ValidatePosition(int32_t direction, bool& foundChanges) {
  // If Next or Prior calls back into this method, the nested call ends here and the outer scan
  // alone judges rows.
  if (FValidating) return;
  FValidating = true;
  struct TGuard {
    bool& Flag;
    ~TGuard() { Flag = false; }
  } guard{FValidating};

  if (GetRowCount() > 0) {
    bool stop = false;
    if (direction < CVN_DIRECTION_BACKWARD) {
      // Next may change FBOF while skipping rows, so the saved value is put back once a row is
      // accepted.
      const bool bof = FBOF;
      while (!FEOF) {
        if (IsValidRow(GetRowNumber(), CVN_DIRECTION_FORWARD, stop)) {
          FBOF = bof;
          return;
        }
        if (stop) break;
        Next(foundChanges);
        if (foundChanges) return;
      }
      // A stop met going forward says nothing about the rows behind.
      stop = false;
      while (!FBOF) {
        if (IsValidRow(GetRowNumber(), CVN_DIRECTION_BACKWARD, stop)) {
          FBOF = bof;
          FEOF = true;
          return;
        }
        if (stop) break;
        Prior(foundChanges);
        if (foundChanges) return;
      }
    } else {
      const bool eof = FEOF;
      while (!FBOF) {
        if (IsValidRow(GetRowNumber(), CVN_DIRECTION_BACKWARD, stop)) {
          FEOF = eof;
          return;
        }
        if (stop) break;
        Prior(foundChanges);
        if (foundChanges) return;
      }
      stop = false;
      while (!FEOF) {
        if (IsValidRow(GetRowNumber(), CVN_DIRECTION_FORWARD, stop)) {
          FBOF = true;
          FEOF = eof;
          return;
        }
        if (stop) break;
        Next(foundChanges);
        if (foundChanges) return;
      }
    }
  }
  // Reached with zero rows or when neither scan accepts one.
  ClearPosition();
  FBOF = true;
  FEOF = true;
}

}  // namespace cvn
