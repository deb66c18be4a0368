#pragma once
// The body of the row-stream fuzz target (fuzz/rows/fuzz_rows.cpp), shared
// with the test that replays its seed corpus (fuzz/corpus/rows) in the normal
// test run.
//
// Input: the first byte selects the reader: bit 0 the character set (0 ANSI,
// 1 Unicode), bits 1-2 the stream (0 cursor row, 1 row values, 2 bookmark,
// 3 mapped cursor columns), bit 3 StreamModified and bit 4 StreamBlobs for
// the first two; the rest is the stream. The streams are read by a cursor
// whose table has a column of every kind (counted and fixed text and bytes,
// every scalar type, BLOB and CLOB) and a two-column active index. Any input
// must either load or raise an engine error (ECVNException); a loaded row
// must read back every value (or raise an engine error for one) and, saved
// and loaded again, save to the same bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cvn::test {

// Reads one input; aborts on the first broken rule.
void RowStreamFuzzInput(const uint8_t* data, size_t size);

// Seed inputs: well-formed streams of each kind, for the corpus.
std::vector<std::vector<uint8_t>> RowStreamFuzzSeeds();

}  // namespace cvn::test
