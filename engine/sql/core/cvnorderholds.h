#pragma once
// Which orders of two compared values (-1, 0 or 1) satisfy a comparison
// operator (=, <>, <, <=, >, >=): a comparison works out the set once, as
// bits, and tests each row's order with a shift instead of a switch.

#include <cstdint>

#include "engine/sql/core/cvntokens.h"

namespace cvn {

// Whether order (-1, 0 or 1) satisfies the comparison operator op.
inline bool OrderSatisfies(TCVNTokenOperator op, int32_t order) noexcept {
  switch (op) {
    case toEQ:
      return order == 0;
    case toNE:
      return order != 0;
    case toLT:
      return order < 0;
    case toLE:
      return order <= 0;
    case toGT:
      return order > 0;
    default:  // toGE
      return order >= 0;
  }
}

// The orders op holds for: bit order + 1 set for each that satisfies it.
inline uint8_t HoldingOrders(TCVNTokenOperator op) noexcept {
  uint8_t holds = 0;
  for (int32_t order = -1; order <= 1; ++order)
    if (OrderSatisfies(op, order)) holds |= static_cast<uint8_t>(1u << (order + 1));
  return holds;
}

}  // namespace cvn
