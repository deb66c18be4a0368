// libFuzzer target for the reader of backup files; see
// tests/engine/local/database/support_fuzzbackup.h for the input format and
// scripts/fuzz.sh backup for how to build and run it.

#include <cstddef>
#include <cstdint>

#include "tests/engine/local/database/support_fuzzbackup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cvn::test::BackupFuzzInput(data, size);
  return 0;
}
