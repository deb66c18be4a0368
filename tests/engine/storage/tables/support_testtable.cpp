#include "tests/engine/storage/tables/support_testtable.h"

#include <limits>
#include <stdexcept>

#include "engine/foundation/base/cvnerror.h"

namespace cvn::test {

TBytes Pattern(int32_t Size, uint8_t Seed) {
  TBytes bytes(static_cast<size_t>(Size));
  for (int32_t i = 0; i < Size; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(Seed + i * 7);
  return bytes;
}

TBytes Contents(const TCVNMemoryStream& Stream) {
  return TBytes(Stream.Memory(), Stream.Memory() + Stream.Size());
}

TValue::TValue(int32_t Size, uint8_t Seed) : TCVNMemoryStream(-1) {
  const TBytes bytes = Pattern(Size, Seed);
  Write(bytes.data(), Size);
}

TTestEngine::TTestEngine() {
  Signature.SetAsString(u"pqx_hallmarks");
  Password.SetAsString(u"quintmarble");
}

TTestTableManager::TTestTableManager(TCVNFileManager& Files, std::u16string Folder, std::u16string Name,
                                     bool WithJournal, bool ForceJournal)
    : FFiles(Files), FFolder(std::move(Folder)), FName(std::move(Name)) {
  if (ForceJournal)
    FJournal = std::make_unique<TCVNRollbackJournal>(Files, u"Hotel");
  else if (WithJournal && !Files.VirtualOnly())
    FJournal = std::make_unique<TCVNRollbackJournal>(Files, FFolder);
}

TTestTableManager::~TTestTableManager() {
  FBlobs.reset();
  FUpdates.reset();
}

TCVNTableFileList TTestTableManager::Files() {
  TCVNTableFileList files;
  if (FBlobs && HasBlobs) files.push_back(FBlobs.get());
  if (FUpdates && Published) files.push_back(FUpdates.get());
  return files;
}

void TTestTableManager::Open() {
  if (!FBlobs) FBlobs = std::make_unique<TCVNBlobManager>(*this);
  if (!FUpdates) FUpdates = std::make_unique<TCVNPublishedUpdatesManager>(*this);
  for (TCVNTableFileManager* file : Files()) file->CreateAndOpen();
}

void TTestTableManager::Close() {
  for (TCVNTableFileManager* file : Files()) file->Close();
  FBlobs.reset();
  FUpdates.reset();
}

void TTestTableManager::Drop() {
  Close();
  TCVNBlobManager blobs(*this);
  blobs.Drop();
  TCVNPublishedUpdatesManager updates(*this);
  updates.Drop();
}

void TTestTableManager::Write(bool FlushAfterWrite) { WriteTableFiles(Files(), FlushAfterWrite); }

void TTestTableManager::StartTransaction() {
  for (TCVNTableFileManager* file : Files()) file->StartTransaction();
}

void TTestTableManager::Commit(bool FlushAfterCommit) { CommitTableFiles(Files(), FlushAfterCommit, true); }

void TTestTableManager::Rollback() {
  for (TCVNTableFileManager* file : Files()) file->Rollback();
}

int32_t TTestTableManager::UpdateCounter() { return HasBlobs ? FBlobs->UpdateCounter() : 0; }

int64_t TTestTableManager::GetFilesSize(bool IncludePublished) {
  int64_t size = HasBlobs ? FBlobs->FileSize() : 0;
  if (IncludePublished && Published) size += FUpdates->FileSize();
  return size;
}

void TTestTableManager::MarkHeadersModified() {
  for (TCVNTableFileManager* file : Files()) file->SetModified(true);
}

void TTestTableManager::ReloadHeaders() {
  for (TCVNTableFileManager* file : Files()) file->ReloadHeader();
}

void TTestTableManager::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TCVNMemoryStream& BlobStream,
                                       bool Decompress) {
  if (!HasBlobs) return;
  if (!Decompress) {
    FBlobs->ReadStream(RowVersion, BlockNumber, BlobStream);
    return;
  }
  FBlobs->ReadStream(RowVersion, BlockNumber, FWorkStream);
  if (FWorkStream.Size() > 0) {
    BlobStream.SetSize(0);
    FWorkStream.SetPosition(0);
    FCompression.Decompress(FWorkStream, BlobStream, std::numeric_limits<int32_t>::max());
  }
  FWorkStream.SetSize(0);
}

void TTestTableManager::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber,
                                        TCVNMemoryStream& BlobStream, int32_t BlobCompression,
                                        int32_t& CompressedSize) {
  if (!HasBlobs) return;
  if (BlobStream.Size() > 0 && BlobCompression > 0) {
    FWorkStream.SetSize(0);
    BlobStream.SetPosition(0);
    FCompression.SetCompressionLevel(BlobCompression);
    FCompression.Compress(BlobStream, FWorkStream);
    FBlobs->WriteStream(RowVersion, BlockNumber, FWorkStream);
    CompressedSize = static_cast<int32_t>(FWorkStream.Size());
    FWorkStream.SetSize(0);
    return;
  }
  if (BlobStream.Size() > 0 || BlockNumber != 0) FBlobs->WriteStream(RowVersion, BlockNumber, BlobStream);
  CompressedSize = static_cast<int32_t>(BlobStream.Size());
}

void TTestTableManager::ReadPublishedUpdatesStream(int32_t& BlockNumber, TCVNMemoryStream& Stream,
                                                   bool Decompress) {
  if (!Published) return;
  if (!Decompress) {
    FUpdates->ReadStream(BlockNumber, Stream);
    return;
  }
  FUpdates->ReadStream(BlockNumber, FWorkStream);
  if (FWorkStream.Size() > 0) {
    Stream.SetSize(0);
    FWorkStream.SetPosition(0);
    FCompression.Decompress(FWorkStream, Stream, std::numeric_limits<int32_t>::max());
  }
  FWorkStream.SetSize(0);
}

void TTestTableManager::WritePublishedUpdatesStream(TCVNMemoryStream& Stream, int32_t Compression) {
  if (!Published) return;
  if (Stream.Size() > 0 && Compression > 0) {
    FWorkStream.SetSize(0);
    Stream.SetPosition(0);
    FCompression.SetCompressionLevel(Compression);
    FCompression.Compress(Stream, FWorkStream);
    FUpdates->WriteStream(FWorkStream);
    FWorkStream.SetSize(0);
    return;
  }
  FUpdates->WriteStream(Stream);
}

void TTestTableManager::EmptyUpdates() {
  if (!Published) return;
  FUpdates->Empty();
  WriteTableFiles({FUpdates.get()}, true);
}

bool TTestTableManager::Verify(bool& FoundErrors, bool RepairErrors) {
  FoundErrors = false;
  bool completed = true;
  for (TCVNTableFileManager* file : Files()) {
    bool found = false;
    completed = file->Verify(found, RepairErrors);
    FoundErrors = FoundErrors || found;
    if (!completed) break;
  }
  if (FoundErrors) {
    MarkHeadersModified();
    Write(true);
  }
  return completed;
}

bool TTestTableManager::Backup(TCVNFileStream& Target, int64_t TotalBackupSize, int64_t& CurrentSize,
                               int32_t Compression, bool BackupUpdates) {
  if (HasBlobs && !FBlobs->Backup(Target, TotalBackupSize, CurrentSize, Compression, false)) return false;
  if (Published) return FUpdates->Backup(Target, TotalBackupSize, CurrentSize, Compression, !BackupUpdates);
  return true;
}

bool TTestTableManager::Restore(TCVNFileStream& Source, int64_t TotalBackupSize, int64_t& CurrentSize,
                                int32_t Compression) {
  if (HasBlobs && !FBlobs->Restore(Source, TotalBackupSize, CurrentSize, Compression)) return false;
  return !Published || FUpdates->Restore(Source, TotalBackupSize, CurrentSize, Compression);
}

TCVNTableFileSizes TTestTableManager::FileSizes(TCVNTableFileKind Kind) const {
  return Kind == TCVNTableFileKind::PublishedUpdates ? PublishSizes : BlobSizes;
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

std::u16string TTestTableManager::FileExtension(TCVNTableFileKind Kind) const {
  switch (Kind) {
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

void TTestTableManager::LogWarningEvent(int32_t FunctionCode, std::u16string_view Text) {
  WarningEvents.push_back(IntToStr16(FunctionCode) + u": " + std::u16string(Text));
}

bool TTestTableManager::CheckProgressInterval(int32_t PercentDone) {
  ProgressSteps.push_back(PercentDone);
  return StopAtPercent < 0 || PercentDone < StopAtPercent;
}

bool TTestTableManager::CheckForChanges() {
  bool changed = false;
  if (HasBlobs && FBlobs && FBlobs->Opened()) changed = FBlobs->CheckForChanges();
  return changed;
}

void TTestTableManager::RaiseMetadataError(std::u16string_view Reason) {
  throw ECVNException(TCVNErrorTemplate::Metadata, {TableTypeName(), FName, Reason});
}

void TTestTableManager::RaiseRowDeletedError() {
  throw ECVNException(TCVNErrorTemplate::RowDeleted, {TableTypeName(), FName});
}

void TTestTableManager::RaiseBackupError(std::u16string_view Text) {
  throw ECVNException(TCVNErrorTemplate::Backup, {u"database", u"Hotel", Text});
}

void TTestTableManager::RaiseRestoreError(std::u16string_view Text) {
  throw ECVNException(TCVNErrorTemplate::Restore, {u"database", u"Hotel", Text});
}

}  // namespace cvn::test
