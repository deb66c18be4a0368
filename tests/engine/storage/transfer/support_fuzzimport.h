#pragma once
// The body of the import fuzz target (fuzz/import/fuzz_import.cpp), shared
// with the test that replays its seed corpus (fuzz/corpus/import) in the
// normal test run.
//
// Input: the first byte selects the options: bit 0 the format (0 delimited,
// 1 tagged), bits 1-2 the encoding (0 automatic, 1 ANSI, 2 Unicode, 3
// automatic), bit 3 headers, bit 4 no quote character, bit 5 MaxRows 1, bit 6
// a tab as the delimiter; the rest is the file. The file is imported into a
// table of guests (text, integer, date, float and Boolean columns). Any input
// must either import or raise an engine error (ECVNException); the rows it
// imported must export again.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cvn::test {

// Imports one input; aborts on the first broken rule.
void ImportFuzzInput(const uint8_t* data, size_t size);

// Seed inputs: well-formed files of each format and encoding, for the corpus.
std::vector<std::vector<uint8_t>> ImportFuzzSeeds();

}  // namespace cvn::test
