#pragma once
// The body of the table-file fuzz target (fuzz/tables/fuzz_tables.cpp),
// shared with the test that replays its seed corpus (fuzz/corpus/tables) in
// the normal test run.
//
// Input: the low bits of the first byte say what the rest is, the 0x10 bit
// reads it in repair mode:
//   0: a BLOB file as stored (header and 64-byte blocks)
//   1: the blocks of a BLOB file behind a valid header
//   2: the blocks of a published-updates file behind a valid header
//   3: a row file: the free-list head (4 bytes) and the header fields after
//      the common ones (33 bytes), then the blocks of a table of "__RowID",
//      Name VARCHAR(4) and Photo BLOB
// The file is opened, every chain is read (and a BLOB written back), and the
// file is verified; the rows of a row file are walked both ways, searched,
// deleted and inserted around the verification. Every input must end in an
// engine error of a bad file (corrupt file 601, metadata 100, deleted row
// 1007; for a row file also a full file 407 for used-up row IDs and a value
// error 1011) or a valid read: any other error, a crash, a hang or a huge
// allocation is a fault.

#include <cstddef>
#include <cstdint>

namespace cvn::test {

// Reads one input; aborts on the first broken rule.
void TableFileFuzzInput(const uint8_t* data, size_t size);

}  // namespace cvn::test
