#pragma once
// The body of the cursor-stream fuzz target (fuzz/cursorstream), shared with
// the test that replays its seed corpus (fuzz/corpus/cursorstream) in the
// normal test run.
//
// Input: the first byte's bit 0 selects the character set (0 ANSI, 1
// Unicode); the rest is a cursor stream without a size prefix. Every
// signature passes; each column name's first character picks its type
// (A Char, B Byte, C BLOB, D Boolean, E SmallInt, F Integer, G BigInt, H Float,
// I Decimal, J Date, K Time, L Timestamp, M and N the intervals; other
// characters cycle through them). Any input must either be read whole or
// raise 1003; a stream that was read must load every row's values exactly up
// to the end the reader found for the row.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cvn::test {

// Reads one input; aborts on the first broken rule.
void CursorStreamFuzzInput(const uint8_t* data, size_t size);

// Seed inputs: well-formed streams, for the corpus.
std::vector<std::vector<uint8_t>> CursorStreamFuzzSeeds();

}  // namespace cvn::test
