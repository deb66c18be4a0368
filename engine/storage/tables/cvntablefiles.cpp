#include "engine/storage/tables/cvntablefiles.h"

#include "engine/storage/tables/cvnjournal.h"

namespace cvn {

namespace {

// Runs Write on every file inside one journal cycle. The old bytes of all the
// files are journaled (and sealed) together before the first file is written.
template <typename TWrite>
void RunCycle(const TCVNTableFileList& files, bool flushToDisk, TWrite write) {
  if (files.empty()) return;
  TCVNRollbackJournal* journal = files.front()->WriteJournal();
  try {
    TCVNJournalCycle cycle(journal, flushToDisk);
    for (TCVNTableFileManager* file : files) file->PrepareWrite();
    if (journal != nullptr) journal->Seal();
    for (TCVNTableFileManager* file : files) write(*file);
    cycle.Commit();
  } catch (...) {
    // The cycle is rolled back by now: no file may keep what it queued.
    for (TCVNTableFileManager* file : files) {
      try {
        file->CancelWrite();
      } catch (...) {
        // The first error is the one to report; the file re-reads its header
        // at its next use.
      }
    }
    throw;
  }
}

}  // namespace

void WriteTableFiles(const TCVNTableFileList& files, bool flushToDisk) {
  RunCycle(files, flushToDisk, [&](TCVNTableFileManager& file) { file.WriteHeader(flushToDisk); });
}

void CommitTableFiles(const TCVNTableFileList& files, bool flushAfterCommit, bool adjustBuffersAfterCommit) {
  RunCycle(files, flushAfterCommit,
           [&](TCVNTableFileManager& file) { file.Commit(flushAfterCommit, adjustBuffersAfterCommit); });
}

}  // namespace cvn
