// libFuzzer target for the frame reader; see
// tests/engine/net/frames/support_fuzzframes.h for the input format and
// scripts/fuzz.sh frames for how to build and run it.

#include <cstddef>
#include <cstdint>

#include "tests/engine/net/frames/support_fuzzframes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cvn::test::FrameFuzzInput(data, size);
  return 0;
}
