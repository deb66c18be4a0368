#include "engine/storage/cursors/cvnlocalfilters.h"

#include <algorithm>
#include <limits>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/storage/cursors/cvnlocalcursor.h"

namespace cvn {

// ---- TCVNLocalFilter --------------------------------------------------------------------------

void TCVNLocalFilter::SetActive(bool value) {
  FActive = value;
  if (!value) FBitmap.ClearBits();
}

void TCVNLocalFilter::CoverRow(int32_t rowNumber) {
  if (FBitmap.BitCount() < rowNumber) FBitmap.SetBitCount(rowNumber);
}

bool TCVNLocalFilter::ValidateRow(int32_t rowNumber, TCVNRowValues& rowValues) {
  CoverRow(rowNumber);
  const bool passes = CheckRow(rowValues);
  if (passes)
    FBitmap.SetBit(rowNumber);
  else
    FBitmap.ClearBit(rowNumber, false);
  return passes;
}

void TCVNLocalFilter::DeleteRow(int32_t rowNumber) {
  CoverRow(rowNumber);
  FBitmap.ClearBit(rowNumber, false);
}

// ---- TCVNQueryFilter --------------------------------------------------------------------------

TCVNQueryFilter::TCVNQueryFilter(TCVNLocalCursor& cursor, TCVNExprToken& condition,
                                 TCVNConditionEvaluator& evaluator, const TCVNQueryFilterOptions& options)
    : TCVNLocalFilter(cursor), FCondition(condition), FEvaluator(evaluator), FOptions(options) {}

TCVNQueryFilter::~TCVNQueryFilter() = default;

namespace {

// A linked column (of another table of a join) holds its table's current row
// while the filter builds: a value, as a constant is.
bool ReadsColumns(const TCVNExprToken* node) {
  if (node == nullptr) return false;
  if (node->TokenType() == ttCOLUMNREF) return true;
  if (ReadsColumns(node->LeftToken()) || ReadsColumns(node->RightToken())) return true;
  for (int32_t i = 0; i < node->NumArguments(); ++i)
    if (ReadsColumns(node->Argument(i))) return true;
  return false;
}

bool IsComparison(TCVNTokenOperator op) {
  return op == toEQ || op == toNE || op == toLT || op == toLE || op == toGT || op == toGE;
}

bool IsIndexPredicate(TCVNTokenOperator op) {
  return op == toBETWEEN || op == toNOTBETWEEN || op == toIN || op == toISNULL || op == toISNOTNULL;
}

// The column operand of a condition an index may answer; null for any other node.
TCVNExprToken* IndexedOperand(TCVNExprToken& node) {
  if (node.TokenType() == ttBINARY && IsComparison(node.TokenOperator())) {
    TCVNExprToken* left = node.LeftToken();
    if (left != nullptr && left->TokenType() == ttCOLUMNREF && node.RightToken() != nullptr &&
        !ReadsColumns(node.RightToken()))
      return left;
    return nullptr;
  }
  if (node.TokenType() == ttEXTBINARY && IsIndexPredicate(node.TokenOperator()) && node.NumArguments() > 0) {
    TCVNExprToken* column = node.Argument(0);
    if (column == nullptr || column->TokenType() != ttCOLUMNREF) return nullptr;
    for (int32_t i = 1; i < node.NumArguments(); ++i)
      if (ReadsColumns(node.Argument(i))) return nullptr;
    return column;
  }
  return nullptr;
}

// NOT BETWEEN with a NULL bound keeps the rows beyond the other bound, which
// the key scan does not collect: such a node is read row by row.
bool HasNullBound(TCVNExprToken& node) {
  if (node.TokenOperator() != toNOTBETWEEN) return false;
  for (int32_t i = 1; i < node.NumArguments(); ++i) {
    const TCVNExprToken* bound = node.Argument(i);
    if (bound == nullptr || bound->Value() == nullptr || bound->Value()->Null()) return true;
  }
  return false;
}

}  // namespace

int32_t TCVNQueryFilter::Optimize() {
  FOptimizeType = OptimizeNode(FCondition);
  return FOptimizeType;
}

int32_t TCVNQueryFilter::OptimizeNode(TCVNExprToken& node) {
  int32_t type = 0;
  node.SetOptimizeNumber(-1);
  node.SetLastOptimizeType(0);
  // The plan names a row scan by the table, an index scan by the table and the index.
  const TCVNString tableName = Cursor().TableManager().TableName();
  node.SetOptimizeName(tableName);
  // With cost optimisation a node starts as a scan of every row.
  if (FOptions.CostOptimization) node.SetOptimizeCount(Cursor().TableManager().RowCount());
  if (node.TokenType() == ttBINARY && (node.TokenOperator() == toAND || node.TokenOperator() == toOR)) {
    const int32_t left = node.LeftToken() != nullptr ? OptimizeNode(*node.LeftToken()) : 0;
    const int32_t right = node.RightToken() != nullptr ? OptimizeNode(*node.RightToken()) : 0;
    if (left == 2 && right == 2)
      type = 2;
    else if (node.TokenOperator() == toAND && (left > 0 || right > 0))
      type = 1;
    else if (node.TokenOperator() == toOR && left > 0 && right > 0)
      type = 1;
    const int32_t leftLast = node.LeftToken() != nullptr ? node.LeftToken()->LastOptimizeType() : 0;
    const int32_t rightLast = node.RightToken() != nullptr ? node.RightToken()->LastOptimizeType() : 0;
    node.SetLastOptimizeType(leftLast != 0 ? leftLast : rightLast);
    // One name for both sides only when they are scanned alike.
    const TCVNExprToken* l = node.LeftToken();
    const TCVNExprToken* r = node.RightToken();
    if (l == nullptr || r == nullptr || left != right ||
        !SameTextIgnoreCase(l->OptimizeName(), r->OptimizeName()))
      node.SetOptimizeName({});
    else
      node.SetOptimizeName(l->OptimizeName());
    // Both sides answered by indexes: the keys of both are read.
    if (FOptions.CostOptimization && type == 2 && l != nullptr && r != nullptr) {
      const int64_t keys = static_cast<int64_t>(l->OptimizeCount()) + r->OptimizeCount();
      node.SetOptimizeCount(keys > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                                       : static_cast<int32_t>(keys));
    }
  } else if (TCVNExprToken* column = IndexedOperand(node)) {
    const int32_t indexNumber = Cursor().Indexes().GetIndexNumberForToken(*column);
    if (indexNumber >= 0 && Cursor().TableManager().IndexManager() != nullptr) {
      node.SetOptimizeNumber(indexNumber);
      node.SetOptimizeName(tableName + u"." + Cursor().Indexes().GetIndex(indexNumber).NameField());
      type = 2;
      if (FOptions.CostOptimization && !CostAllowsIndex(node, indexNumber)) {
        node.SetOptimizeName(tableName);
        type = 0;
      }
    }
  }
  node.SetOptimizeType(type);
  return type;
}

bool TCVNQueryFilter::CostAllowsIndex(TCVNExprToken& node, int32_t indexNumber) {
  FEvaluator.EvaluateOperands(node);
  const int32_t rows = Cursor().TableManager().RowCount();
  const int32_t count = IndexNavigator(indexNumber).CountOptimized(node);
  node.SetOptimizeCount(count);
  if (static_cast<double>(count) <= static_cast<double>(rows) * FOptions.NoIndexThreshold) return true;
  node.SetLastOptimizeType(2);
  node.SetOptimizeNumber(-1);
  node.SetOptimizeCount(rows);
  return false;
}

TCVNFilterRowsetNavigator& TCVNQueryFilter::RowsetNavigator() {
  if (!FRowsetNavigator) {
    TCVNCursorTableManager& table = Cursor().TableManager();
    FRowsetNavigator =
        std::make_unique<TCVNFilterRowsetNavigator>(table.RowsetManager(), Cursor().CharacterSet(), table);
  }
  return *FRowsetNavigator;
}

TCVNFilterIndexNavigator& TCVNQueryFilter::IndexNavigator(int32_t indexNumber) {
  if (static_cast<int32_t>(FIndexNavigators.size()) <= indexNumber)
    FIndexNavigators.resize(static_cast<size_t>(indexNumber) + 1);
  auto& navigator = FIndexNavigators[static_cast<size_t>(indexNumber)];
  if (!navigator) {
    TCVNCursorTableManager& table = Cursor().TableManager();
    navigator = std::make_unique<TCVNFilterIndexNavigator>(*table.IndexManager(), indexNumber,
                                                           Cursor().CharacterSet(), table);
  }
  return *navigator;
}

bool TCVNQueryFilter::ScanNode(TCVNExprToken& node, const TCVNSparseBitmap* restrict,
                               TCVNSparseBitmap& result, bool wantProgress) {
  const int32_t bitCount = Bitmap().BitCount();
  if (restrict != nullptr) {
    result.Assign(*restrict);
    result.SetBitCount(bitCount);
    return RowsetNavigator().BuildUnoptimizedBitmap(result, toAND, node, FEvaluator, wantProgress);
  }
  result.ClearBits();
  result.SetBitCount(bitCount);
  return RowsetNavigator().BuildUnoptimizedBitmap(result, toNONE, node, FEvaluator, wantProgress);
}

bool TCVNQueryFilter::BuildNode(TCVNExprToken& node, const TCVNSparseBitmap* restrict,
                                TCVNSparseBitmap& result, bool wantProgress) {
  const int32_t bitCount = Bitmap().BitCount();
  if (node.OptimizeType() == 0) return ScanNode(node, restrict, result, wantProgress);
  if (node.TokenType() == ttBINARY && node.TokenOperator() == toAND) {
    TCVNSparseBitmap left;
    if (!BuildNode(*node.LeftToken(), restrict, left, wantProgress)) return false;
    TCVNSparseBitmap right;
    if (!BuildNode(*node.RightToken(), &left, right, wantProgress)) return false;
    result.Assign(left);
    result.AndBits(right);
    result.SetBitCount(bitCount);
    return true;
  }
  if (node.TokenType() == ttBINARY && node.TokenOperator() == toOR) {
    TCVNSparseBitmap left;
    if (!BuildNode(*node.LeftToken(), restrict, left, wantProgress)) return false;
    TCVNSparseBitmap right;
    if (!BuildNode(*node.RightToken(), nullptr, right, wantProgress)) return false;
    result.Assign(left);
    result.OrBits(right);
    result.SetBitCount(bitCount);
    return true;
  }
  FEvaluator.EvaluateOperands(node);
  if (HasNullBound(node)) return ScanNode(node, restrict, result, wantProgress);
  result.ClearBits();
  result.SetBitCount(bitCount);
  if (SeekUniqueKey(node, result)) return true;
  const bool completed =
      IndexNavigator(node.OptimizeNumber()).BuildOptimizedBitmap(result, node, wantProgress);
  result.SetBitCount(bitCount);
  return completed;
}

bool TCVNQueryFilter::SeekUniqueKey(TCVNExprToken& node, TCVNSparseBitmap& result) {
  if (node.TokenType() != ttBINARY || node.TokenOperator() != toEQ || node.PartialLength() != 0 ||
      node.IgnoreCase())
    return false;
  TCVNFilterIndexNavigator& navigator = IndexNavigator(node.OptimizeNumber());
  const TCVNIndex& index = navigator.OwnerIndex();
  const TCVNValue* value = node.RightToken()->Value();
  if (!index.UniqueKeys() || index.IndexColumns().Count() != 1 || value == nullptr) return false;
  // NULL equals nothing.
  if (value->Null()) return true;
  TCVNValues key(Cursor().CharacterSet());
  key.Add(*const_cast<TCVNValue*>(value));
  bool foundChanges = true;
  while (foundChanges) {
    foundChanges = false;
    const bool found = navigator.Search(key, 0, false, foundChanges) == 0;
    if (!foundChanges && found && navigator.RowNumber() > 0) result.SetBit(navigator.RowNumber());
  }
  return true;
}

bool TCVNQueryFilter::Update(TCVNTokenOperator upperOperator, bool wantProgress) {
  if (Bitmap().BitCount() <= 0) return true;
  const int32_t bitCount = Bitmap().BitCount();
  bool completed = false;
  if (upperOperator == toAND) {
    TCVNSparseBitmap result;
    result.SetBitCount(bitCount);
    TCVNSparseBitmap restrict;
    restrict.Assign(Bitmap());
    restrict.SetBitCount(bitCount);
    completed = BuildNode(FCondition, & restrict, result, wantProgress);
    Bitmap().AndBits(result);
  } else {
    // Built in place: nothing restricts it.
    completed = BuildNode(FCondition, nullptr, Bitmap(), wantProgress);
  }
  Bitmap().SetBitCount(bitCount);
  return completed;
}

bool TCVNQueryFilter::CheckRow(TCVNRowValues& rowValues) {
  return FEvaluator.EvaluateCondition(FCondition, rowValues);
}

// ---- TCVNLocalFilters -------------------------------------------------------------------------

TCVNLocalFilters::~TCVNLocalFilters() = default;

bool TCVNLocalFilters::Active() const {
  return std::any_of(FFilters.begin(), FFilters.end(), [](const auto& filter) { return filter->Active(); });
}

TCVNLocalFilter& TCVNLocalFilters::Add(std::unique_ptr<TCVNLocalFilter> filter, bool optimizationOrder) {
  FLastHandle = FLastHandle == std::numeric_limits<int32_t>::max() ? 1 : FLastHandle + 1;
  filter->SetHandle(FLastHandle);
  const int32_t type = filter->ExecutionType();
  size_t at = 0;
  for (size_t i = 0; i < FFilters.size(); ++i)
    if (FFilters[i]->ExecutionType() <= type) at = i + 1;
  if (optimizationOrder)
    while (at > 0 && FFilters[at - 1]->ExecutionType() == type &&
           FFilters[at - 1]->OptimizeType() < filter->OptimizeType())
      --at;
  TCVNLocalFilter& added = *filter;
  FFilters.insert(FFilters.begin() + static_cast<std::ptrdiff_t>(at), std::move(filter));
  return added;
}

void TCVNLocalFilters::Delete(TCVNLocalFilter& filter) {
  const auto found =
      std::find_if(FFilters.begin(), FFilters.end(), [&](const auto& item) { return item.get() == &filter; });
  if (found != FFilters.end()) FFilters.erase(found);
}

TCVNLocalFilter& TCVNLocalFilters::Validate(int32_t filterHandle) {
  for (const auto& filter : FFilters)
    if (filter->Handle() == filterHandle) return *filter;
  FCursor.RaiseFilterError(u"Filter not found");
  // A cursor's filter error always raises.
  throw ECVNException(TCVNErrorTemplate::Filter, {u"Filter not found"});
}

int32_t TCVNLocalFilters::PositionOf(const TCVNLocalFilter& filter) const {
  for (size_t i = 0; i < FFilters.size(); ++i)
    if (FFilters[i].get() == &filter) return static_cast<int32_t>(i);
  return -1;
}

bool TCVNLocalFilters::HasDependents(int32_t position) const {
  for (size_t i = static_cast<size_t>(position) + 1; i < FFilters.size(); ++i)
    if (FFilters[i]->Active()) return true;
  return false;
}

bool TCVNLocalFilters::Evaluate(TCVNLocalFilter& filter, int32_t bitCount, bool wantProgress) {
  if (bitCount <= 0 || !filter.Active()) return true;
  filter.Bitmap().SetBitCount(bitCount);
  // The rows the active filters before it kept, when there are any.
  bool restricted = false;
  for (const auto& before : FFilters) {
    if (before.get() == &filter) break;
    if (!before->Active()) continue;
    if (!restricted)
      filter.Bitmap().Assign(before->Bitmap());
    else
      filter.Bitmap().AndBits(before->Bitmap());
    restricted = true;
  }
  filter.Bitmap().SetBitCount(bitCount);
  return filter.Update(restricted ? toAND : toNONE, wantProgress);
}

bool TCVNLocalFilters::EvaluateFrom(int32_t position, int32_t bitCount, bool wantProgress) {
  for (size_t i = static_cast<size_t>(std::max(position, 0)); i < FFilters.size(); ++i)
    if (FFilters[i]->Active() && !Evaluate(*FFilters[i], bitCount, wantProgress)) return false;
  return true;
}

void TCVNLocalFilters::Build(TCVNSparseBitmap& filterBitmap, bool& foundActive) {
  for (const auto& filter : FFilters) {
    if (!filter->Active()) continue;
    if (!foundActive) {
      filterBitmap.Assign(filter->Bitmap());
      foundActive = true;
    } else {
      filterBitmap.AndBits(filter->Bitmap());
    }
  }
}

bool TCVNLocalFilters::CheckRow(TCVNRowValues& rowValues) {
  for (const auto& filter : FFilters)
    if (filter->Active() && !filter->CheckRow(rowValues)) return false;
  return true;
}

void TCVNLocalFilters::ValidateRow(int32_t rowNumber, TCVNRowValues& rowValues) {
  for (const auto& filter : FFilters)
    if (filter->Active()) filter->ValidateRow(rowNumber, rowValues);
}

void TCVNLocalFilters::DeleteRow(int32_t rowNumber) {
  for (const auto& filter : FFilters)
    if (filter->Active()) filter->DeleteRow(rowNumber);
}

}  // namespace cvn
