// libFuzzer target for expression and query parsing; see
// tests/engine/sql/support/support_fuzzparse.h for the input format and scripts/fuzz.sh parse
// for how to build and run it.

#include <cstddef>
#include <cstdint>

#include "tests/engine/sql/support/support_fuzzparse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cvn::test::ParseFuzzInput(data, size);
  return 0;
}
