// libFuzzer target for the server's request handling; see
// tests/engine/net/server/support_fuzzserver.h for the input format and
// scripts/fuzz.sh serverrequests for how to build and run it.

#include <cstddef>
#include <cstdint>

#include "tests/engine/net/server/support_fuzzserver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cvn::test::ServerFuzzInput(data, size);
  return 0;
}
