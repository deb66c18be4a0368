// libFuzzer target for whole statements; see
// tests/engine/sql/support/support_fuzzstatement.h for the input format and the rules
// every input must keep, and scripts/fuzz.sh statement for how to build and run it.

#include <cstddef>
#include <cstdint>

#include "tests/engine/sql/support/support_fuzzstatement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cvn::test::StatementFuzzInput(data, size);
  return 0;
}
