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

#include "engine/foundation/containers/cvnbitmap.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/sql/core/cvntokens.h"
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

  // Evaluates condition on the rows; the bits of the rows where it is TRUE
  // are set (toAND: only those stay set).
  bool BuildUnoptimizedBitmap(TCVNSparseBitmap& bitmap, TCVNTokenOperator upperOperator,
                              TCVNExprToken& condition, TCVNConditionEvaluator& evaluator, bool wantProgress);
  // The lowest key (into startKeyValues) and highest key (endKeyValues) of
  // the live rows in bitmap; bits are not changed.
  bool BuildUnoptimizedRangeBitmap(TCVNSparseBitmap& bitmap, const TCVNRowKeyBuilder& keyOf,
                                   TCVNKeyValues& startKeyValues, TCVNKeyValues& endKeyValues,
                                   bool wantProgress);
  // The rows that are not deleted.
  bool BuildNonDeletedBitmap(TCVNSparseBitmap& bitmap, TCVNTokenOperator bitmapOperator, bool wantProgress);

 private:
  // Visits rows as the class comment says; visit answers whether the row's
  // bit stays (is set). walkOnly: the bits are not touched.
  bool Scan(TCVNSparseBitmap& bitmap, bool walkBitmap, bool walkOnly,
            const std::function<bool(TCVNRowsetRow& row, TCVNRowsetRowValues& values)>& visit);

  TCVNCursorTableManager& FTableManager;
  TCVNIntervalCheck FLockProgress;
  TCVNRowsetRowValues FScanValues;
};

}  // namespace cvn
