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
void WriteTableFiles(const TCVNTableFileList& files, bool flushToDisk);
// Commit of a transaction or batch: every file's Commit in one cycle.
void CommitTableFiles(const TCVNTableFileList& files, bool flushAfterCommit, bool adjustBuffersAfterCommit);
// After each complete change under the when-full behaviour (an exclusive
// lock): when a file's cache has grown past its limit (WriteWanted), every
// file is written in one cycle and the caches are trimmed. True when written.
bool WriteTableFilesWhenFull(const TCVNTableFileList& files);
// Starts a transaction on every file; what waits under the when-full
// behaviour is written first, in one cycle.
void StartTableTransaction(const TCVNTableFileList& files);
// Closes every file; what waits under the when-full behaviour is written
// first, in one cycle. Every file is closed even when that write fails; the
// first error is raised then.
void CloseTableFiles(const TCVNTableFileList& files);

}  // namespace cvn
