#pragma once
// The body of the update-file fuzz target (fuzz/updates), shared with the
// test that replays its seed corpus (fuzz/corpus/updates) in the normal test
// run.
//
// Input: the first byte's bit 0 selects the character set (0 ANSI, 1
// Unicode); the rest is the file. Signatures are the digest of "Lodgewise
// fuzz" (UpdateFuzzSignature). Every input must be read or refused with error
// 1305; a header that is read must keep every rule the loader relies on
// (sections after the header and inside the file, counts within their
// limits), and a Unicode header must write back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/foundation/io/cvndigest.h"

namespace cvn::test {

const TCVNDigest& UpdateFuzzSignature();

// Reads one input; aborts on the first broken rule.
void UpdateFileFuzzInput(const uint8_t* data, size_t size);

// Seed inputs: well-formed update files of each character set.
std::vector<std::vector<uint8_t>> UpdateFileFuzzSeeds();

}  // namespace cvn::test
