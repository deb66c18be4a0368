/*
 * Seeds a random engine from the system's device, then draws fractions and bounded integers from
 * that one shared state.
 */
#include "engine/exec/eval/cvnevalcontext.h"

namespace cvn {

TCVNRandomGenerator::TCVNRandomGenerator() {
  std::random_device device;
  std::seed_seq seed{device(), device(), device(), device()};
  FEngine.seed(seed);
}

double TCVNRandomGenerator::NextDouble() {
  // 53 random bits scaled into [0, 1).
  return static_cast<double>(FEngine() >> 11) * 0x1.0p-53;
}

int64_t TCVNRandomGenerator::NextInteger(int64_t range) {
  if (range <= 0) return 0;
  // Both bounds are inclusive, so a range of 6 gives 0 to 5.
  std::uniform_int_distribution<int64_t> distribution(0, range - 1);
  return distribution(FEngine);
}

}  // namespace cvn
