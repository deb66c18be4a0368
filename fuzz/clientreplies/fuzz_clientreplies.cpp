// libFuzzer target for the remote client's readers of cursor replies; see
// tests/engine/net/client/support_fuzzclient.h for the input format and
// scripts/fuzz.sh clientreplies for how to build and run it.

#include <cstddef>
#include <cstdint>

#include "tests/engine/net/client/support_fuzzclient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cvn::test::ClientFuzzInput(data, size);
  return 0;
}
