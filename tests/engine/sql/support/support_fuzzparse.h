#pragma once
// The body of the parser fuzz target, shared with the test that replays its
// seed corpus (fuzz/corpus/parse) in the normal test run.
//
// Input: the first byte selects the entry point and the parse options (bit 0:
// 0 expression, 1 query; bits 1-2: one of four option sets), the rest is SQL
// text in UTF-8 (ill-formed bytes become U+FFFD). Any input must either parse
// or raise error 700; a parsed tree must equal its own clone.

#include <cstddef>
#include <cstdint>

namespace cvn::test {

// Parses one input; aborts when the parser raises anything but error 700 or a
// parsed tree differs from its clone.
void ParseFuzzInput(const uint8_t* data, size_t size);

}  // namespace cvn::test
