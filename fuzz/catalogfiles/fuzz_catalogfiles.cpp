// libFuzzer target over the loaders of the configuration file and of a
// database's catalog file; the input format is in support_fuzzcatalogfiles.h,
// and scripts/fuzz.sh catalogfiles builds and runs it.
#include <cstddef>
#include <cstdint>

#include "tests/engine/catalog/files/support_fuzzcatalogfiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cvn::test::CatalogFileFuzzInput(data, size);
  return 0;
}
