/*
 * Plays the table's part for the file managers under test: it owns a BLOB manager and a
 * published-updates manager and answers what they ask through TCVNTableFileHost. Group operations
 * work on the list from Files(), so HasBlobs and Published decide which files take part. Open
 * creates the managers and Close destroys them, so stream calls belong between the two. Compressed
 * data passes through one shared work stream, which is emptied after use. Callbacks record what
 * they are told in public fields or throw an engine error.
 */
#include "tests/engine/storage/tables/support_testtable.h"

#include <limits>
#include <stdexcept>

#include "engine/foundation/base/cvnerror.h"

namespace cvn::test {

TBytes Pattern(int32_t size, uint8_t seed) {
  TBytes bytes(static_cast<size_t>(size));
  // The cast keeps the low byte, so values wrap: seed 250 gives 250, then 257 stored as 1.
  for (int32_t i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

TBytes Contents(const TCVNMemoryStream& stream) {
  return TBytes(stream.Memory(), stream.Memory() + stream.Size());
}

TValue::TValue(int32_t size, uint8_t seed) : TCVNMemoryStream(-1) {
  const TBytes bytes = Pattern(size, seed);
  Write(bytes.data(), size);
}

TTestEngine::TTestEngine() {
  Signature.SetAsString(u"pqx_hallmarks");
  Password.SetAsString(u"quintmarble");
}

TTestTableManager::TTestTableManager(TCVNFileManager& files, std::u16string folder, std::u16string name,
                                     bool withJournal, bool forceJournal)
    : FFiles(files), FFolder(std::move(folder)), FName(std::move(name)) {
  // forceJournal wins over withJournal and always uses "Hotel"; a virtual-only manager gets no
  // journal from withJournal alone. The body reads FFolder because folder has been moved from.
  if (forceJournal)
    FJournal = std::make_unique<TCVNRollbackJournal>(files, u"Hotel");
  else if (withJournal && !files.VirtualOnly())
    FJournal = std::make_unique<TCVNRollbackJournal>(files, FFolder);
}

// The managers hold a reference to this object as their host, so they go while it is still whole.
// CloseTableFiles is not called here; that is left to Close.
TTestTableManager::~TTestTableManager() {
  FBlobs.reset();
  FUpdates.reset();
}

// Empty before Open and after Close, which turns the loops over it into no-ops. The order, BLOB
// file first, is also the order of verification.
TCVNTableFileList TTestTableManager::Files() {
  TCVNTableFileList files;
  if (FBlobs && HasBlobs) files.push_back(FBlobs.get());
  if (FUpdates && Published) files.push_back(FUpdates.get());
  return files;
}

void TTestTableManager::Open() {
  // Both managers are made whatever the flags say, so Blobs() and Updates() can be dereferenced
  // after Open; only the listed files are really opened.
  if (!FBlobs) FBlobs = std::make_unique<TCVNBlobManager>(*this);
  if (!FUpdates) FUpdates = std::make_unique<TCVNPublishedUpdatesManager>(*this);
  for (TCVNTableFileManager* file : Files()) file->CreateAndOpen();
}

void TTestTableManager::Close() {
  // Has to come before the resets, since the list holds plain pointers to the managers.
  CloseTableFiles(Files());
  FBlobs.reset();
  FUpdates.reset();
}

void TTestTableManager::Drop() {
  Close();
  // Close has destroyed the managers, so fresh ones find the files by asking this host. Both are
  // dropped, whatever HasBlobs and Published say.
  TCVNBlobManager blobs(*this);
  blobs.Drop();
  TCVNPublishedUpdatesManager updates(*this);
  updates.Drop();
}

void TTestTableManager::Write(bool flushAfterWrite) { WriteTableFiles(Files(), flushAfterWrite); }

bool TTestTableManager::WriteWhenFull() { return WriteTableFilesWhenFull(Files()); }

void TTestTableManager::StartTransaction() { StartTableTransaction(Files()); }

void TTestTableManager::Commit(bool flushAfterCommit) { CommitTableFiles(Files(), flushAfterCommit, true); }

void TTestTableManager::Rollback() {
  for (TCVNTableFileManager* file : Files()) file->Rollback();
}

int32_t TTestTableManager::UpdateCounter() { return HasBlobs ? FBlobs->UpdateCounter() : 0; }

int64_t TTestTableManager::GetFilesSize(bool includePublished) {
  // Only the flag is tested, not the pointer, so the table must be open.
  int64_t size = HasBlobs ? FBlobs->FileSize() : 0;
  if (includePublished && Published) size += FUpdates->FileSize();
  return size;
}

void TTestTableManager::MarkHeadersModified() {
  for (TCVNTableFileManager* file : Files()) file->SetModified(true);
}

void TTestTableManager::ReloadHeaders() {
  for (TCVNTableFileManager* file : Files()) file->ReloadHeader();
}

void TTestTableManager::ReadBlobStream(int32_t rowVersion, int32_t blockNumber, TCVNMemoryStream& blobStream,
                                       bool decompress) {
  if (!HasBlobs) return;
  if (!decompress) {
    FBlobs->ReadStream(rowVersion, blockNumber, blobStream);
    return;
  }
  FBlobs->ReadStream(rowVersion, blockNumber, FWorkStream);
  // An empty stored stream has nothing to decompress, and blobStream stays as the caller passed
  // it.
  if (FWorkStream.Size() > 0) {
    blobStream.SetSize(0);
    // Decompression has to start at the first byte, wherever ReadStream left the position.
    FWorkStream.SetPosition(0);
    FCompression.Decompress(FWorkStream, blobStream, std::numeric_limits<int32_t>::max());
  }
  FWorkStream.SetSize(0);
}

void TTestTableManager::WriteBlobStream(int32_t rowVersion, int32_t& blockNumber,
                                        TCVNMemoryStream& blobStream, int32_t blobCompression,
                                        int32_t& compressedSize) {
  if (!HasBlobs) return;
  if (blobStream.Size() > 0 && blobCompression > 0) {
    FWorkStream.SetSize(0);
    blobStream.SetPosition(0);
    FCompression.SetCompressionLevel(blobCompression);
    FCompression.Compress(blobStream, FWorkStream);
    FBlobs->WriteStream(rowVersion, blockNumber, FWorkStream);
    compressedSize = static_cast<int32_t>(FWorkStream.Size());
    FWorkStream.SetSize(0);
    return;
  }
  // An empty value with block number 0 has nothing stored and needs no write; with block number 5
  // the call still goes through, so that the existing chain is dealt with. Without compression,
  // compressedSize is the plain size, so 1000 bytes report 1000.
  if (blobStream.Size() > 0 || blockNumber != 0) FBlobs->WriteStream(rowVersion, blockNumber, blobStream);
  compressedSize = static_cast<int32_t>(blobStream.Size());
}

void TTestTableManager::ReadPublishedUpdatesStream(int32_t& blockNumber, TCVNMemoryStream& stream,
                                                   bool decompress) {
  if (!Published) return;
  if (!decompress) {
    FUpdates->ReadStream(blockNumber, stream);
    return;
  }
  // blockNumber is passed on by reference, so a caller can walk the log by handing the same
  // variable back in.
  FUpdates->ReadStream(blockNumber, FWorkStream);
  if (FWorkStream.Size() > 0) {
    stream.SetSize(0);
    FWorkStream.SetPosition(0);
    FCompression.Decompress(FWorkStream, stream, std::numeric_limits<int32_t>::max());
  }
  FWorkStream.SetSize(0);
}

void TTestTableManager::WritePublishedUpdatesStream(TCVNMemoryStream& stream, int32_t compression) {
  if (!Published) return;
  if (stream.Size() > 0 && compression > 0) {
    FWorkStream.SetSize(0);
    stream.SetPosition(0);
    FCompression.SetCompressionLevel(compression);
    FCompression.Compress(stream, FWorkStream);
    FUpdates->WriteStream(FWorkStream);
    FWorkStream.SetSize(0);
    return;
  }
  // Unlike the BLOB write, an empty stream is passed on too, and there is no block number to give
  // or get back.
  FUpdates->WriteStream(stream);
}

void TTestTableManager::EmptyUpdates() {
  if (!Published) return;
  FUpdates->Empty();
  WriteTableFiles({FUpdates.get()}, true);
}

bool TTestTableManager::Verify(bool& foundErrors, bool repairErrors) {
  foundErrors = false;
  bool completed = true;
  for (TCVNTableFileManager* file : Files()) {
    // A fresh flag for each file keeps an earlier finding: errors in the BLOB file still count
    // when the updates file has none.
    bool found = false;
    completed = file->Verify(found, repairErrors);
    foundErrors = foundErrors || found;
    if (!completed) break;
  }
  // Reached even when the loop stopped early, so repairs made up to then are written with the
  // headers.
  if (foundErrors) {
    MarkHeadersModified();
    Write(true);
  }
  return completed;
}

bool TTestTableManager::Backup(TCVNFileStream& target, int64_t totalBackupSize, int64_t& currentSize,
                               int32_t compression, bool backupUpdates) {
  if (HasBlobs && !FBlobs->Backup(target, totalBackupSize, currentSize, compression, false)) return false;
  // An unwanted log still goes through Backup, with the last argument true, because Restore reads
  // an updates part whenever Published is set.
  if (Published) return FUpdates->Backup(target, totalBackupSize, currentSize, compression, !backupUpdates);
  return true;
}

bool TTestTableManager::Restore(TCVNFileStream& source, int64_t totalBackupSize, int64_t& currentSize,
                                int32_t compression) {
  // Reads the parts in the order Backup wrote them, so HasBlobs and Published must be set as they
  // were for the backup.
  if (HasBlobs && !FBlobs->Restore(source, totalBackupSize, currentSize, compression)) return false;
  return !Published || FUpdates->Restore(source, totalBackupSize, currentSize, compression);
}

TCVNTableFileSizes TTestTableManager::FileSizes(TCVNTableFileKind kind) const {
  // Every kind other than PublishedUpdates gets the BLOB sizes.
  return kind == TCVNTableFileKind::PublishedUpdates ? PublishSizes : BlobSizes;
}

TCVNTableFilePlace TTestTableManager::FilePlace() const {
  TCVNTableFilePlace place;
  place.TemporaryPlace = Temporary || TemporaryForSession;
  place.ProcessName = u"Tests";
  place.SessionName = u"Session";
  place.SessionHandle = 1;
  place.DatabaseName = u"Hotel";
  place.DatabaseDirectory = FFolder;
  place.TempTablesPath = FFolder;
  return place;
}

std::u16string TTestTableManager::FileExtension(TCVNTableFileKind kind) const {
  switch (kind) {
    case TCVNTableFileKind::Rows:
      return u".CVNTbl";
    case TCVNTableFileKind::Indexes:
      return u".CVNIdx";
    case TCVNTableFileKind::Blobs:
      return u".CVNBlb";
    case TCVNTableFileKind::PublishedUpdates:
      return u".CVNPbl";
  }
  return u"";
}

void TTestTableManager::LogWarningEvent(int32_t functionCode, std::u16string_view text) {
  WarningEvents.push_back(IntToStr16(functionCode) + u": " + std::u16string(text));
}

bool TTestTableManager::CheckProgressInterval(int32_t percentDone) {
  // Recorded before the decision, so the step that stops the work is listed too. With
  // StopAtPercent 50, 49 goes on and 50 stops.
  ProgressSteps.push_back(percentDone);
  return StopAtPercent < 0 || percentDone < StopAtPercent;
}

bool TTestTableManager::CheckForChanges() {
  // Under an exclusive lock no other session writes, nor in a transaction
  // (whose changes wait in the files), as in a table manager.
  if (Exclusive || (HasBlobs && FBlobs && FBlobs->WriteBehavior() == wbNever)) return false;
  bool changed = false;
  // Only the BLOB file is asked; the pointer and Opened tests let this be called before Open.
  if (HasBlobs && FBlobs && FBlobs->Opened()) changed = FBlobs->CheckForChanges();
  return changed;
}

// Like the other Raise methods, it always throws, so nothing after the call in a file manager
// runs.
void TTestTableManager::RaiseMetadataError(std::u16string_view reason) {
  throw ECVNException(TCVNErrorTemplate::Metadata, {TableTypeName(), FName, reason});
}

void TTestTableManager::RaiseRowDeletedError() {
  throw ECVNException(TCVNErrorTemplate::RowDeleted, {TableTypeName(), FName});
}

void TTestTableManager::RaiseBackupError(std::u16string_view text) {
  throw ECVNException(TCVNErrorTemplate::Backup, {u"database", u"Hotel", text});
}

void TTestTableManager::RaiseRestoreError(std::u16string_view text) {
  throw ECVNException(TCVNErrorTemplate::Restore, {u"database", u"Hotel", text});
}

}  // namespace cvn::test
