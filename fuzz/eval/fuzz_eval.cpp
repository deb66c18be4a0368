// libFuzzer target for the expression evaluator; see
// tests/engine/exec/support/support_fuzzeval.h for the input format and
// scripts/fuzz.sh eval for how to build and run it.

#include <cstddef>
#include <cstdint>

#include "tests/engine/exec/support/support_fuzzeval.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cvn::test::EvalFuzzInput(data, size);
  return 0;
}
