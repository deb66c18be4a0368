// libFuzzer target for the import reader of table files; see
// tests/engine/storage/transfer/support_fuzzimport.h for the input format
// and scripts/fuzz.sh import for how to build and run it.

#include <cstddef>
#include <cstdint>

#include "tests/engine/storage/transfer/support_fuzzimport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cvn::test::ImportFuzzInput(data, size);
  return 0;
}
