#include "engine/storage/cursors/cvnjoinvalues.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "engine/foundation/base/cvntype.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/navigators/cvncursornavs.h"
#include "engine/storage/rows/cvnrowsetfile.h"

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

TCVNJoinValues::TCVNJoinValues(TCVNLocalCursor& cursor, TCVNExprToken& condition,
                               TCVNConditionEvaluator& evaluator)
    : FCondition(condition), FEvaluator(evaluator) {
  const int32_t position = condition.LeftToken()->Position();
  std::vector<std::pair<int64_t, int32_t>> pairs;
  pairs.reserve(static_cast<size_t>(std::max(cursor.GetRowCount(), 0)));
  // The cursor's current row as it would read it, without copying the row.
  TCVNCursorRowsetNavigator& rows = cursor.RowsetNavigator();
  for (cursor.First(); !cursor.IsEOF(); cursor.Next()) {
    const int32_t number = rows.RowNumber();
    if (number <= 0 || rows.Row().Status() != TCVNRowsetRow::StatusLive) continue;
    if (position >= rows.RowValues().Count()) continue;
    const TCVNValue& value = rows.RowValues().Value(position);
    // NULL equals nothing.
    if (value.Null()) continue;
    pairs.emplace_back(value.AsLargeInt(), number);
  }
  std::sort(pairs.begin(), pairs.end());
  FKeys.reserve(pairs.size());
  FRows.reserve(pairs.size());
  for (const auto& [key, number] : pairs) {
    FKeys.push_back(key);
    FRows.push_back(number);
  }
}

bool TCVNJoinValues::Find(int32_t& first, int32_t& last) {
  FEvaluator.EvaluateOperands(FCondition);
  const TCVNValue* value = FCondition.RightToken()->Value();
  first = last = 0;
  if (value == nullptr) return false;
  if (value->Null()) return true;
  if (!IsIntegerType(value->DataType())) return false;
  const auto range = std::equal_range(FKeys.begin(), FKeys.end(), value->AsLargeInt());
  first = static_cast<int32_t>(range.first - FKeys.begin());
  last = static_cast<int32_t>(range.second - FKeys.begin());
  return true;
}

}  // namespace cvn
