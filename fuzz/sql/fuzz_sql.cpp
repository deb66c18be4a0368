// libFuzzer target running SQL statements against a small hotel database; see
// tests/engine/local/database/support_fuzzsql.h for the input format and
// scripts/fuzz.sh sql for how to build and run it.

#include <cstddef>
#include <cstdint>

#include "tests/engine/local/database/support_fuzzsql.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cvn::test::SqlFuzzInput(data, size);
  return 0;
}
