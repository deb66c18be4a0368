// libFuzzer target for the readers of backup and update file headers; see
// tests/engine/local/stores/support_fuzzstoreheaders.h for the input format
// and scripts/fuzz.sh storeheaders for how to build and run it.

#include <cstddef>
#include <cstdint>

#include "tests/engine/local/stores/support_fuzzstoreheaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cvn::test::StoreHeaderFuzzInput(data, size);
  return 0;
}
