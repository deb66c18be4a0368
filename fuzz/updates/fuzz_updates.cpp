// libFuzzer target for the reader of update file headers; see
// tests/engine/local/database/support_fuzzupdates.h for the input format and
// scripts/fuzz.sh updates for how to build and run it.

#include <cstddef>
#include <cstdint>

#include "tests/engine/local/database/support_fuzzupdates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cvn::test::UpdateFileFuzzInput(data, size);
  return 0;
}
