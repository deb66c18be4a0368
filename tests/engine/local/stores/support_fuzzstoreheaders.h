#pragma once
// The body of the store-header fuzz target (fuzz/storeheaders), shared with
// the test that replays its seed corpus (fuzz/corpus/storeheaders) in the
// normal test run.
//
// Input: the first byte selects bit 0 the kind (0 backup, 1 update) and bit 1
// the character set (0 ANSI, 1 Unicode); the rest is the start of the file.
// Signatures are the digest of "Lodgewise fuzz" (FuzzSignature). Every input
// must be listed (a valid header, with at most 4096 tables) or refused (not
// a header of that kind); nothing but an engine error may be raised.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/foundation/io/cvndigest.h"

namespace cvn::test {

const TCVNDigest& FuzzSignature();

// Reads one input; aborts on the first broken rule.
void StoreHeaderFuzzInput(const uint8_t* data, size_t size);

// Seed inputs: well-formed headers of each kind and character set.
std::vector<std::vector<uint8_t>> StoreHeaderFuzzSeeds();

}  // namespace cvn::test
