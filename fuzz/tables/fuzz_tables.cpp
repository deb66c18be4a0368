// libFuzzer target over the readers of table files (headers, BLOB chains,
// published-update chains); the input format is in support_fuzztables.h.
#include <cstddef>
#include <cstdint>

#include "tests/engine/storage/tables/support_fuzztables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  cvn::test::TableFileFuzzInput(Data, Size);
  return 0;
}
