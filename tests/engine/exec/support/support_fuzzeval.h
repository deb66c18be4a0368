#pragma once
// The body of the evaluator fuzz target (fuzz/eval), shared with the test that
// replays its seed corpus (fuzz/corpus/eval) in the normal test run.
//
// Input: the first byte chooses the values bound to the "?" parameters (two
// bits per parameter, for the first four: NULL or one of three sample texts
// converted to the parameter's type, NULL when it does not convert); the rest
// is the text of one expression in UTF-8 (ill-formed bytes become U+FFFD). The
// text is compiled over the default test row; a compiled expression is
// evaluated over a row of NULLs and a row of sample values, twice each and
// again after a reset. Every step must succeed or raise an engine error
// (ECVNException); anything else aborts.

#include <cstddef>
#include <cstdint>

namespace cvn::test {

void EvalFuzzInput(const uint8_t* data, size_t size);

}  // namespace cvn::test
