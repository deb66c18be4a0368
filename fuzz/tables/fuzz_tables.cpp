// libFuzzer target over the readers of table files (headers, BLOB chains,
// published-update chains, row files); the input format is in support_fuzztables.h, and
// scripts/fuzz.sh tables builds and runs it.
#include <cstddef>
#include <cstdint>

#include "tests/engine/storage/tables/support_fuzztables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cvn::test::TableFileFuzzInput(data, size);
  return 0;
}
