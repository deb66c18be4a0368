#pragma once
// What the filter tests compare an optimised filter with: the rows a plain
// scan finds TRUE by the row evaluator, and the rows a cursor shows.

#include <cstdint>
#include <set>
#include <string>

#include "engine/exec/storage/cvnrowconditions.h"
#include "engine/storage/cursors/cvnfilterexpr.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/rows/cvnrowsetnav.h"
#include "tests/engine/storage/cursors/support_cursortable.h"

namespace cvn::test {

// The live rows of table where text, compiled and normalised as the cursor's
// filter is but neither optimised nor built from an index, is TRUE.
inline std::set<int32_t> PlainScanRows(TCursorTable& table, TCVNLocalCursor& cursor,
                                       const std::u16string& text, bool noPartialMatch) {
  TCVNFilterExpr expression(cursor);
  expression.SetExpression(text);
  expression.Compile();
  expression.Normalize(false, noPartialMatch);
  TCVNRowConditionEvaluator evaluator(csUnicode);
  std::set<int32_t> rows;
  TCVNRowsetNavigator reader(table.Rows(), csUnicode);
  bool changes = false;
  bool more = reader.First(changes);
  while (more && reader.RowNumber() != 0) {
    if (reader.Row().Status() == TCVNRowsetRow::StatusLive &&
        evaluator.EvaluateCondition(*expression.Tokens(), reader.RowValues()))
      rows.insert(reader.RowNumber());
    more = reader.Next(changes);
  }
  evaluator.Reset(*expression.Tokens());
  return rows;
}

// The rows the cursor shows, first to last.
inline std::set<int32_t> ShownRows(TCVNLocalCursor& cursor) {
  std::set<int32_t> rows;
  cursor.First();
  while (cursor.RowNumber() != 0 && rows.insert(cursor.RowNumber()).second) cursor.Next();
  return rows;
}

}  // namespace cvn::test
