// libFuzzer target for the reader of the cursor stream; see
// tests/engine/storage/cursors/support_fuzzcursorstream.h for the input format
// and scripts/fuzz.sh cursorstream for how to build and run it.

#include <cstddef>
#include <cstdint>

#include "tests/engine/storage/cursors/support_fuzzcursorstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cvn::test::CursorStreamFuzzInput(data, size);
  return 0;
}
