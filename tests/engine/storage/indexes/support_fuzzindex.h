#pragma once
// The body of the index-page fuzz target (fuzz/indexes/fuzz_indexes.cpp),
// shared with the test that replays its seed corpus (fuzz/corpus/indexes) in
// the normal test run.
//
// Input: the first byte selects the index (bits 0-1: 0 unique on an
// integer, 1 plain on a VARCHAR(8), 2 text, 3 plain on a descending integer
// and a VARCHAR(8)) and the root (bits 2-3, n: page 1 + n mod 3); the rest
// becomes pages 1 to 3 of 256 bytes of the index file. The index is then
// walked both ways, searched, estimated, verified, a key is inserted and
// deleted, and the pages are dumped, measured and freed. Any input must work or raise an engine error
// (ECVNException).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cvn::test {

// Runs one input; a broken rule aborts (through the sanitizers or an
// exception that is not an engine error).
void IndexPageFuzzInput(const uint8_t* data, size_t size);

// Seed inputs: the pages of well-formed trees of each kind.
std::vector<std::vector<uint8_t>> IndexPageFuzzSeeds();

}  // namespace cvn::test
