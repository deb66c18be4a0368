#pragma once
// The write cycle of a whole table: the table manager writes the files of a
// table (rows, indexes, BLOBs, published updates, in that order) as one cycle
// of the database's rollback journal, so that a crash leaves the table with
// all of a write or none of it. A failed cycle is rolled back and every file
// forgets what it had queued; the error travels on.

#include <vector>

#include "engine/storage/tables/cvntablefile.h"

namespace cvn {

// The open files of one table in their fixed order (absent ones left out).
using TCVNTableFileList = std::vector<TCVNTableFileManager*>;

// Write outside a transaction: every file's WriteHeader (FlushToDisk) in one
// cycle.
void WriteTableFiles(const TCVNTableFileList& Files, bool FlushToDisk);
// Commit of a transaction or batch: every file's Commit in one cycle.
void CommitTableFiles(const TCVNTableFileList& Files, bool FlushAfterCommit, bool AdjustBuffersAfterCommit);

}  // namespace cvn
