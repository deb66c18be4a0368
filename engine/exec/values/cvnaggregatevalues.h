#pragma once
// TCVNAggregateValues: the values one group of a DISTINCT or ORDERED
// aggregate has seen, kept sorted for a binary search per row. Each stored
// value is a copy owned by the set. Capacity grows in steps of 256 entries
// and never shrinks. Used by one evaluation on one thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/value/cvnvaluestore.h"

namespace cvn {

class TCVNAggregateValues : public TCVNBaseObject {
 public:
  explicit TCVNAggregateValues(int32_t characterSet) : FCharacterSet(characterSet) {}

  int32_t NumValues() const noexcept { return static_cast<int32_t>(FValues.size()); }
  int32_t Capacity() const noexcept { return static_cast<int32_t>(FValues.capacity()); }
  const TCVNValue& Values(int32_t index) const { return *FValues.at(static_cast<size_t>(index)); }
  // Inserts a copy of valueToAdd at its sorted place, unless distinct is set
  // and an equal value is there already (compared with the stored value's
  // collation). True when no equal value was there.
  bool AddValue(const TCVNValue& valueToAdd, bool distinct);
  // The values' texts in sorted order with delimiter between neighbours.
  std::u16string GetValuesAsString(std::u16string_view delimiter) const;
  void FreeValues() noexcept { FValues.clear(); }

 private:
  int32_t FCharacterSet;
  std::vector<std::unique_ptr<TCVNContainedValue>> FValues;
};

}  // namespace cvn
