#include "engine/storage/tables/cvntablefiles.h"

#include "engine/storage/tables/cvnjournal.h"

namespace cvn {

namespace {

// Runs Write on every file inside one journal cycle. The old bytes of all the
// files are journaled (and sealed) together before the first file is written.
template <typename TWrite>
void RunCycle(const TCVNTableFileList& Files, bool FlushToDisk, TWrite Write) {
  if (Files.empty()) return;
  TCVNRollbackJournal* journal = Files.front()->WriteJournal();
  try {
    TCVNJournalCycle cycle(journal, FlushToDisk);
    for (TCVNTableFileManager* file : Files) file->PrepareWrite();
    if (journal != nullptr) journal->Seal();
    for (TCVNTableFileManager* file : Files) Write(*file);
    cycle.Commit();
  } catch (...) {
    // The cycle is rolled back by now: no file may keep what it queued.
    for (TCVNTableFileManager* file : Files) {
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

void WriteTableFiles(const TCVNTableFileList& Files, bool FlushToDisk) {
  RunCycle(Files, FlushToDisk, [&](TCVNTableFileManager& File) { File.WriteHeader(FlushToDisk); });
}

void CommitTableFiles(const TCVNTableFileList& Files, bool FlushAfterCommit, bool AdjustBuffersAfterCommit) {
  RunCycle(Files, FlushAfterCommit,
           [&](TCVNTableFileManager& File) { File.Commit(FlushAfterCommit, AdjustBuffersAfterCommit); });
}

}  // namespace cvn
