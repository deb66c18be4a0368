#include "engine/storage/cursors/cvnlocalfilters.h"

#include <algorithm>
#include <limits>

#include "engine/foundation/base/cvnerror.h"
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
                                 TCVNConditionEvaluator& evaluator)
    : TCVNLocalFilter(cursor), FCondition(condition), FEvaluator(evaluator) {}

TCVNQueryFilter::~TCVNQueryFilter() = default;

bool TCVNQueryFilter::Update(TCVNTokenOperator upperOperator, bool wantProgress) {
  if (Bitmap().BitCount() <= 0) return true;
  if (!FRowsetNavigator) {
    TCVNCursorTableManager& table = Cursor().TableManager();
    FRowsetNavigator =
        std::make_unique<TCVNFilterRowsetNavigator>(table.RowsetManager(), Cursor().CharacterSet(), table);
  }
  return FRowsetNavigator->BuildUnoptimizedBitmap(Bitmap(), upperOperator, FCondition, FEvaluator,
                                                  wantProgress);
}

bool TCVNQueryFilter::CheckRow(TCVNRowValues& rowValues) {
  return FEvaluator.EvaluateCondition(FCondition, rowValues);
}

// ---- TCVNLocalFilters -------------------------------------------------------------------------

TCVNLocalFilters::~TCVNLocalFilters() = default;

bool TCVNLocalFilters::Active() const {
  return std::any_of(FFilters.begin(), FFilters.end(), [](const auto& filter) { return filter->Active(); });
}

TCVNLocalFilter& TCVNLocalFilters::Add(std::unique_ptr<TCVNLocalFilter> filter) {
  FLastHandle = FLastHandle == std::numeric_limits<int32_t>::max() ? 1 : FLastHandle + 1;
  filter->SetHandle(FLastHandle);
  FFilters.push_back(std::move(filter));
  return *FFilters.back();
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
