#include "engine/storage/tables/cvntablefiles.h"

#include <exception>

#include "engine/storage/tables/cvnjournal.h"

namespace cvn {

namespace {

// Runs Write on every file inside one journal cycle. The old bytes of all the
// files are journaled (and sealed) together before the first file is written,
// but for the stretches of a cycle that does not wait for the disk, each
// journaled (and sealed) as its write reads it (see
// TCVNTableFileManager::ReadStretches).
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

// The open files whose header or blocks wait under the when-full behaviour,
// written together in one cycle.
void WriteWaitingWhenFull(const TCVNTableFileList& files) {
  TCVNTableFileList waiting;
  for (TCVNTableFileManager* file : files) {
    if (file->Opened() && file->WriteBehavior() == wbWhenFull &&
        (file->Modified() || file->WriteBufferCount() > 0))
      waiting.push_back(file);
  }
  RunCycle(waiting, false, [](TCVNTableFileManager& file) { file.WriteHeader(false); });
}

}  // namespace

void WriteTableFiles(const TCVNTableFileList& files, bool flushToDisk) {
  RunCycle(files, flushToDisk, [&](TCVNTableFileManager& file) { file.WriteHeader(flushToDisk); });
}

void CommitTableFiles(const TCVNTableFileList& files, bool flushAfterCommit, bool adjustBuffersAfterCommit) {
  RunCycle(files, flushAfterCommit,
           [&](TCVNTableFileManager& file) { file.Commit(flushAfterCommit, adjustBuffersAfterCommit); });
}

bool WriteTableFilesWhenFull(const TCVNTableFileList& files) {
  bool wanted = false;
  for (TCVNTableFileManager* file : files) wanted = wanted || file->WriteWanted();
  if (!wanted) return false;
  WriteWaitingWhenFull(files);
  for (TCVNTableFileManager* file : files) file->EjectBuffers(false);
  return true;
}

void StartTableTransaction(const TCVNTableFileList& files) {
  WriteWaitingWhenFull(files);
  for (TCVNTableFileManager* file : files) file->StartTransaction();
}

void CloseTableFiles(const TCVNTableFileList& files) {
  std::exception_ptr error;
  try {
    WriteWaitingWhenFull(files);
  } catch (...) {
    error = std::current_exception();
  }
  for (TCVNTableFileManager* file : files) {
    try {
      file->Close();
    } catch (...) {
      if (error == nullptr) error = std::current_exception();
    }
  }
  if (error != nullptr) std::rethrow_exception(error);
}

}  // namespace cvn
