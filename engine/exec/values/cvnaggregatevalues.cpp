/*
 * Keeps an aggregate's values sorted by finding each one's place with a binary search before
 * inserting a copy.
 */
#include "engine/exec/values/cvnaggregatevalues.h"

namespace cvn {

namespace {
constexpr size_t CVN_AGGREGATE_STEP = 256;
}

bool TCVNAggregateValues::AddValue(const TCVNValue& valueToAdd, bool distinct) {
  size_t low = 0;
  size_t high = FValues.size();
  bool found = false;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    const TCVNContainedValue& stored = *FValues[middle];
    const int32_t order = stored.Compare(valueToAdd, 0, false, stored.Collation());
    if (order == 0) {
      found = true;
      // Several equal values may be stored; the new copy goes in front of the one the search met.
      low = middle;
      break;
    }
    if (order < 0)
      low = middle + 1;
    else
      high = middle;
  }
  if (found && distinct) return false;
  auto copy = std::make_unique<TCVNContainedValue>(FCharacterSet);
  copy->SetDataType(valueToAdd.DataType());
  copy->SetSubType(valueToAdd.SubType());
  copy->SetLength(valueToAdd.Length());
  copy->SetScale(valueToAdd.Scale());
  copy->SetCollation(valueToAdd.Collation());
  copy->Assign(valueToAdd);
  // A full list grows to the next multiple of 256: at 0 entries to 256, at 256 to 512.
  if (FValues.size() == FValues.capacity())
    FValues.reserve((FValues.size() / CVN_AGGREGATE_STEP + 1) * CVN_AGGREGATE_STEP);
  FValues.insert(FValues.begin() + static_cast<std::ptrdiff_t>(low), std::move(copy));
  // Adding 5 twice without distinct stores both, yet the second call returns false.
  return !found;
}

std::u16string TCVNAggregateValues::GetValuesAsString(std::u16string_view delimiter) const {
  std::u16string text;
  for (size_t i = 0; i < FValues.size(); ++i) {
    if (i > 0) text += delimiter;
    text += FValues[i]->AsString();
  }
  return text;
}

}  // namespace cvn
