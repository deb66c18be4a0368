#pragma once

// Three-way orderings shared by value comparison, value sorting and index key
// comparison, so that every place orders numbers the same way: -1, 0 or 1.

#include <cmath>
#include <cstdint>

namespace cvn {

template <typename T>
inline int32_t ThreeWayOrder(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// NaN equals NaN and sorts before every other double.
inline int32_t CompareDoubles(double a, double b) {
  const bool nanA = std::isnan(a), nanB = std::isnan(b);
  if (nanA || nanB) return nanA == nanB ? 0 : (nanA ? -1 : 1);
  return ThreeWayOrder(a, b);
}

}  // namespace cvn
