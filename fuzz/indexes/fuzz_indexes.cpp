// libFuzzer target for the index pages of an index file and the tree walks
// over them; see tests/engine/storage/indexes/support_fuzzindex.h for the
// input format and scripts/fuzz_indexes.sh for how to build and run it.

#include <cstddef>
#include <cstdint>

#include "tests/engine/storage/indexes/support_fuzzindex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cvn::test::IndexPageFuzzInput(data, size);
  return 0;
}
