#pragma once
// Values that a key list owns while it may show only the first few of them (a
// partial key): the list borrows the held values, and the values stay alive,
// whatever the list's count, until the holder goes.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/value/cvnvalues.h"
#include "engine/foundation/value/cvnvaluestore.h"

namespace cvn {

class TCVNHeldValues {
 public:
  int32_t Count() const noexcept { return static_cast<int32_t>(FValues.size()); }
  TCVNContainedValue& operator[](int32_t index) const { return *FValues[static_cast<size_t>(index)]; }
  void Add(std::unique_ptr<TCVNContainedValue> value) { FValues.push_back(std::move(value)); }
  // List shows the first min(Count, held) values. Requires: List borrows them
  // (it never frees them).
  void Show(TCVNValues& list, int32_t count) const {
    list.DeleteAll();
    const int32_t shown = count < Count() ? count : Count();
    for (int32_t i = 0; i < shown; ++i) list.Add(*FValues[static_cast<size_t>(i)]);
  }
  // Whether list shows what Show(list, count) would make it show.
  bool Shows(const TCVNValues& list, int32_t count) const {
    const int32_t shown = count < Count() ? count : Count();
    if (list.Count() != shown) return false;
    for (int32_t i = 0; i < shown; ++i)
      if (list.Items(i) != FValues[static_cast<size_t>(i)].get()) return false;
    return true;
  }

 private:
  std::vector<std::unique_ptr<TCVNContainedValue>> FValues;
};

}  // namespace cvn
