// libFuzzer target for the readers of the row-values, cursor-row, bookmark and
// mapped-column streams; see tests/engine/storage/support_fuzzrows.h for the
// input format and scripts/fuzz.sh rows for how to build and run it.

#include <cstddef>
#include <cstdint>

#include "tests/engine/storage/support_fuzzrows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cvn::test::RowStreamFuzzInput(data, size);
  return 0;
}
