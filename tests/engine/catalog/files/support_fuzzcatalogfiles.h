#pragma once
// The body of the catalog-file fuzz target (fuzz/catalogfiles/fuzz_catalogfiles.cpp),
// shared with the test that replays its seed corpus (fuzz/corpus/catalogfiles)
// in the normal test run.
//
// Input: the first byte says what the rest is:
//   bit 0: 0 the configuration file, 1 a database's catalog file (read against
//          a new configuration)
//   bit 1: character set: 0 ANSI, 1 Unicode
//   bit 2: the file is enciphered
//   bit 3: 0 the rest is a body, put behind a valid header (padded with zeros
//          to 8 bytes and enciphered as the bit says); 1 the rest is the whole
//          file as stored
// The file is opened through its object manager. It must open or raise an
// engine error (ECVNException). What opens must save through the manager,
// open again in a new object, and save there to the same bytes; any other
// error, a crash, a hang or a huge allocation is a fault.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cvn::test {

// Bits of the first input byte.
inline constexpr uint8_t kCatalogFileFuzzCatalog = 1;
inline constexpr uint8_t kCatalogFileFuzzUnicode = 2;
inline constexpr uint8_t kCatalogFileFuzzEnciphered = 4;
inline constexpr uint8_t kCatalogFileFuzzRaw = 8;

// Runs one input; a broken rule aborts (through the sanitizers, an exception
// that is not an engine error, or std::abort after a message).
void CatalogFileFuzzInput(const uint8_t* data, size_t size);

// The file the engine would write for a body with the settings of the flags
// (bits 0 to 2 of the first input byte): header and body, enciphered or not.
std::vector<uint8_t> CatalogFileFuzzFile(uint8_t flags, const std::vector<uint8_t>& body);

}  // namespace cvn::test
