#pragma once
// The body of the backup fuzz target (fuzz/backup), shared with the test that
// replays its seed corpus (fuzz/corpus/backup) in the normal test run.
//
// Input: the first byte selects bit 0 a restore of the catalog too, bit 1 a
// restore of the table Rooms alone (without the catalog); the rest is a
// backup file, restored into a database that holds Rooms with rows 1 to 40.
// The restore must complete or raise an engine error; when it fails the
// database must read as before (every row of Rooms, the catalog's tables),
// and when it completes Rooms must read whole or raise an engine error.
// Signatures are the test session's.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cvn::test {

// Restores one input; aborts on the first broken rule.
void BackupFuzzInput(const uint8_t* data, size_t size);

// Seed inputs: backups of the database, with and without the catalog,
// compressed and not.
std::vector<std::vector<uint8_t>> BackupFuzzSeeds();

}  // namespace cvn::test
