#include "engine/catalog/files/cvnobjmgr.h"

#include <algorithm>
#include <stdexcept>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/io/cvnstream.h"

namespace cvn {

namespace {

constexpr int32_t kFieldsSize = 49;
constexpr int32_t kBodyBlockSize = 65536;
constexpr int32_t kMaxCounter = 2147483647;

// Holds a lock until the caller's scope ends: at the end of a successful
// scope an unlock error is raised; on the way out of a failure the lock goes
// quietly, so the unlock error cannot replace the error that is leaving.
auto HoldLock(TCVNCustomLockManager& manager, TCVNLockableConfigObject& object, TCVNLockType type) {
  // The transaction lock is counted even when it was already held, so it is
  // always released in pairs; the others only when this call took them.
  const bool held = manager.LockObject(object, type, -1) || type == ltTransaction;
  return TCVNFinally([&manager, &object, type, held] {
    if (held) manager.UnlockObject(object, type);
  });
}

bool AllZero(const uint8_t* bytes, int32_t count) {
  return std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0; });
}

}  // namespace

TCVNConfigObjectManager::TCVNConfigObjectManager(TCVNLockableConfigObject& configObjectToManage,
                                                 TCVNCustomLockManager& lockManagerToUse,
                                                 TCVNCustomFileManager& fileManagerToUse)
    : FConfigObject(configObjectToManage),
      FLockManager(lockManagerToUse),
      FFileManager(fileManagerToUse),
      FHeaderStream(std::make_unique<TCVNMemoryStream>(configObjectToManage.GetConfigCharacterSet())),
      FConfigObjectStream(std::make_unique<TCVNMemoryStream>(configObjectToManage.GetConfigCharacterSet())) {
  FConfigObjectStream->SetBlockSize(kBodyBlockSize);
}

TCVNConfigObjectManager::~TCVNConfigObjectManager() { Close(); }

void TCVNConfigObjectManager::Initialize() {
  FSignatureDigest.Assign(GetSignatureDigest());
  FCharacterSet = FConfigObject.GetConfigCharacterSet();
  FPasswordDigest.Assign(GetPasswordDigest());
  FEncrypted = GetEncrypted();
  FHeaderStream->SetSize(HeaderSize);
  if (FEncrypted) {
    FHeaderStream->InitEncryption(FPasswordDigest);
    FConfigObjectStream->InitEncryption(FPasswordDigest);
  }
}

void TCVNConfigObjectManager::Open() {
  if (FOpened) {
    BeginRead();
    EndRead();
    return;
  }
  OpenFile();
  FOpened = true;
  FCaughtUpChanges = 0;
}

void TCVNConfigObjectManager::Close() {
  if (!FOpened) return;
  CloseFile();
  FOpened = false;
  FCaughtUpChanges = 0;
}

// ---- Errors --------------------------------------------------------------------------

void TCVNConfigObjectManager::MetadataError(std::u16string_view reason) const {
  throw ECVNException(TCVNErrorTemplate::Metadata,
                      {FConfigObject.GetTypeName(), FConfigObject.Name(), reason});
}

void TCVNConfigObjectManager::UpdateError() const {
  throw ECVNException(TCVNErrorTemplate::Update, {FConfigObject.GetTypeName(), FConfigObject.Name(),
                                                  ErrorTemplateText(TCVNErrorTemplate::ReasonFileReadOnly)});
}

// ---- Header --------------------------------------------------------------------------

void TCVNConfigObjectManager::ReadHeader() {
  TCVNMemoryStream& h = *FHeaderStream;
  h.SetPosition(0);
  FSignatureDigest.Load(h);
  FCharacterSet = h.ReadInteger();
  FEncrypted = h.ReadBoolean();
  FPasswordDigest.Load(h);
  FUpdateCounter = h.ReadInteger();
  FCompressionLevel = h.ReadInteger();
  FConfigObjectSize = h.ReadInteger();
  h.Read(FReserved.data(), static_cast<int32_t>(FReserved.size()));
}

void TCVNConfigObjectManager::WriteHeader() {
  FEncrypted = GetEncrypted();
  FUpdateCounter = FUpdateCounter >= kMaxCounter ? 1 : FUpdateCounter + 1;
  TCVNMemoryStream& h = *FHeaderStream;
  h.SetSize(HeaderSize);
  h.SetPosition(0);
  FSignatureDigest.Save(h);
  h.WriteInteger(FCharacterSet);
  h.WriteBoolean(FEncrypted);
  if (FEncrypted) {
    FPasswordDigest.Save(h);
  } else {
    const std::array<uint8_t, 16> zeros{};
    h.Write(zeros.data(), static_cast<int32_t>(zeros.size()));
  }
  h.WriteInteger(FUpdateCounter);
  h.WriteInteger(FCompressionLevel);
  h.WriteInteger(FConfigObjectSize);
  h.Write(FReserved.data(), static_cast<int32_t>(FReserved.size()));
}

void TCVNConfigObjectManager::CheckHeader() {
  const bool encrypted = GetEncrypted();
  if (encrypted != FEncrypted) MetadataError(ErrorTemplateText(TCVNErrorTemplate::ReasonEncryptionStatus));
  if (encrypted && !FPasswordDigest.Compare(GetPasswordDigest()))
    MetadataError(ErrorTemplateText(TCVNErrorTemplate::ReasonEncryptionPassword));
  if (FCharacterSet != FConfigObject.GetConfigCharacterSet())
    MetadataError(ErrorTemplateText(TCVNErrorTemplate::ReasonCharacterSet));
  if (!ValidateSignature(FSignatureDigest))
    MetadataError(ErrorTemplateText(TCVNErrorTemplate::ReasonSignature));
}

TCVNConfigObjectManager::THeaderFit TCVNConfigObjectManager::ReadCheckedHeader(bool unchangedFits) {
  if (!FFileStream) throw std::logic_error("TCVNConfigObjectManager: the file is not open");
  const int32_t knownCounter = FUpdateCounter;
  const int32_t knownSize = FConfigObjectSize;
  FFileStream->Seek(0, orBeginning);
  FHeaderStream->SetSize(HeaderSize);
  // A file shorter than the header reads short.
  if (FHeaderStream->LoadFromStream(*FFileStream, HeaderSize) != HeaderSize) return THeaderFit::Incomplete;
  // A write that stopped before its last step leaves the header zeroed.
  if (AllZero(FHeaderStream->Memory(), HeaderSize)) return THeaderFit::Zeroed;
  FHeaderStream->SetPosition(0);
  if (GetEncrypted()) {
    // A plain header deciphers to noise that would pass for an encrypted one
    // with another password; recognise it by its readable signature.
    TCVNDigest plainSignature;
    plainSignature.Read(FHeaderStream->Memory());
    if (FHeaderStream->Memory()[20] == 0 && ValidateSignature(plainSignature))
      MetadataError(ErrorTemplateText(TCVNErrorTemplate::ReasonEncryptionStatus));
    FHeaderStream->Decrypt(HeaderSize);
    FHeaderStream->SetPosition(0);
  }
  ReadHeader();
  CheckHeader();
  if (FUpdateCounter < 1 || FConfigObjectSize < 0 || FConfigObjectSize % 8 != 0) return THeaderFit::BadSize;
  // The header the object in memory was loaded with was measured against the
  // file then; a writer, who would have moved the counter, is held off by the
  // caller's lock. Only a moved header asks the file's size again.
  if (unchangedFits && FUpdateCounter == knownCounter && FConfigObjectSize == knownSize)
    return THeaderFit::Fits;
  if (FFileStream->Size() != HeaderSize + static_cast<int64_t>(FConfigObjectSize)) return THeaderFit::BadSize;
  return THeaderFit::Fits;
}

void TCVNConfigObjectManager::RaiseHeaderFit(THeaderFit fit) const {
  const std::u16string fileSize = IntToStr16(FFileStream->Size());
  if (fit == THeaderFit::Incomplete)
    MetadataError(FormatError(TCVNErrorTemplate::ReasonHeaderIncomplete, {fileSize, IntToStr16(HeaderSize)}));
  if (fit == THeaderFit::Zeroed) MetadataError(ErrorTemplateText(TCVNErrorTemplate::ReasonHeaderNotWritten));
  if (FUpdateCounter < 1)
    MetadataError(FormatError(TCVNErrorTemplate::ReasonUpdateCounter, {IntToStr16(FUpdateCounter)}));
  MetadataError(FormatError(TCVNErrorTemplate::ReasonObjectSize, {IntToStr16(FConfigObjectSize), fileSize}));
  throw std::logic_error("MetadataError returned");
}

void TCVNConfigObjectManager::LoadHeader(bool unchangedFits) {
  const THeaderFit fit = ReadCheckedHeader(unchangedFits);
  if (fit != THeaderFit::Fits) RaiseHeaderFit(fit);
}

void TCVNConfigObjectManager::SaveHeader() {
  // The header ends every write of the file (written or not, the file changed).
  const TCVNFinally noted([] { NoteProcessChange(); });
  WriteHeader();
  if (FEncrypted) {
    FHeaderStream->SetPosition(0);
    FHeaderStream->Encrypt(HeaderSize);
  }
  FFileStream->Seek(0, orBeginning);
  if (FFileStream->Write(FHeaderStream->Memory(), HeaderSize) != HeaderSize)
    MetadataError(FormatError(TCVNErrorTemplate::ReasonHeaderIncomplete,
                              {IntToStr16(FFileStream->Size()), IntToStr16(HeaderSize)}));
  FFileStream->FlushToDisk();
}

// ---- Body ----------------------------------------------------------------------------

void TCVNConfigObjectManager::EmptyBody() noexcept {
  FConfigObjectStream->SetSize(0);
  FConfigObjectStream->SetCapacity(0);
}

void TCVNConfigObjectManager::DoConfigObjectChanged() {
  if (FConfigObjectChanged) FConfigObjectChanged(FConfigObject);
}

void TCVNConfigObjectManager::DoLoadConfigObject() {
  if (FOnLoadConfigObject) FOnLoadConfigObject(FConfigObject);
}

void TCVNConfigObjectManager::DoSaveConfigObject() {
  if (FOnSaveConfigObject) FOnSaveConfigObject(FConfigObject);
}

void TCVNConfigObjectManager::SaveToStream() {
  DoSaveConfigObject();
  FConfigObject.Save(*FConfigObjectStream, false);
  DoConfigObjectChanged();
}

void TCVNConfigObjectManager::LoadFromStream() {
  DoLoadConfigObject();
  FConfigObject.Load(*FConfigObjectStream);
  FConfigObject.Validate();
  FConfigObject.SetLoaded(true);
  DoConfigObjectChanged();
}

void TCVNConfigObjectManager::SaveConfigObject() {
  const TCVNFinally empty([this] { EmptyBody(); });
  FConfigObjectStream->SetSize(0);
  FConfigObjectStream->SetCapacity(FConfigObjectSize);
  SaveToStream();
  const int64_t written = FConfigObjectStream->Size();
  const int64_t padded = (written + 7) / 8 * 8;
  FConfigObjectStream->SetSize(padded);
  FConfigObjectStream->SetPosition(written);
  FConfigObjectStream->Clear(static_cast<int32_t>(padded - written));
  FConfigObjectSize = static_cast<int32_t>(padded);
  if (FEncrypted) {
    FConfigObjectStream->SetPosition(0);
    FConfigObjectStream->Encrypt(FConfigObjectSize);
  }
  // The header stays zero until SaveHeader writes it, so a write that stops
  // before then is recognised as torn.
  const std::array<uint8_t, HeaderSize> zeroHeader{};
  FFileStream->SetSize(0);
  FFileStream->Seek(0, orBeginning);
  // A short write here would shift the body against its header.
  if (FFileStream->Write(zeroHeader.data(), HeaderSize) != HeaderSize)
    MetadataError(FormatError(TCVNErrorTemplate::ReasonHeaderIncomplete,
                              {IntToStr16(FFileStream->Size()), IntToStr16(HeaderSize)}));
  if (FFileStream->Write(FConfigObjectStream->Memory(), FConfigObjectSize) != FConfigObjectSize)
    MetadataError(FormatError(TCVNErrorTemplate::ReasonObjectSize,
                              {IntToStr16(FConfigObjectSize), IntToStr16(FFileStream->Size())}));
  FFileStream->FlushToDisk();
}

void TCVNConfigObjectManager::LoadConfigObject() {
  const TCVNFinally empty([this] { EmptyBody(); });
  // Loaded or not, the object in memory is another.
  const TCVNFinally noted([] { NoteProcessChange(); });
  try {
    FFileStream->Seek(HeaderSize, orBeginning);
    FConfigObjectStream->SetSize(0);
    if (FConfigObjectSize > 0 &&
        FConfigObjectStream->LoadFromStream(*FFileStream, FConfigObjectSize) != FConfigObjectSize)
      MetadataError(FormatError(TCVNErrorTemplate::ReasonObjectSize,
                                {IntToStr16(FConfigObjectSize), IntToStr16(FFileStream->Size())}));
    FConfigObjectStream->SetPosition(0);
    if (FEncrypted && FConfigObjectSize > 0) {
      FConfigObjectStream->Decrypt(FConfigObjectSize);
      FConfigObjectStream->SetPosition(0);
    }
    LoadFromStream();
  } catch (const ECVNCorruptData& corrupt) {
    // A loader found bytes its format does not allow: the file is corrupt,
    // named by the object it holds.
    throw corrupt.AsCorruptFile(FConfigObject.GetTypeName(), FConfigObject.Name());
  }
}

bool TCVNConfigObjectManager::Refresh() {
  if (Temporary() || RefreshedUnchanged()) return false;
  FRefreshedStamp = 0;
  const uint64_t stamp = FFileStream ? FFileStream->OwnedContentStamp() : 0;
  const int32_t known = FUpdateCounter;
  LoadHeader(true);
  const auto remember = [&] {
    FRefreshedStamp = stamp;
    FRefreshedCounter = FUpdateCounter;
    FRefreshedSize = FConfigObjectSize;
  };
  if (FUpdateCounter == known) {
    remember();
    return false;
  }
  try {
    LoadConfigObject();
  } catch (...) {
    // The copy in memory is not the file's: the next refresh must try again.
    FUpdateCounter = known;
    throw;
  }
  remember();
  return true;
}

bool TCVNConfigObjectManager::CatchUpFrom(uint64_t changes) {
  if (!FOpened || FUpdating || FReadLockCounter > 0 || Temporary()) return false;
  bool reloaded = false;
  if (!RefreshedUnchanged()) {
    const int32_t known = FUpdateCounter;
    BeginRead();
    EndRead();
    reloaded = FUpdateCounter != known;
  }
  // Only a file this process owns changes through its managers alone.
  FCaughtUpChanges = RefreshedUnchanged() ? changes : 0;
  return reloaded;
}

// ---- Opening -------------------------------------------------------------------------

void TCVNConfigObjectManager::RepairTornFile() {
  // Only the file is looked at here: the object loads afterwards as if the
  // header had not been read yet.
  const TCVNFinally restore([this, knownCounter = FUpdateCounter, knownSize = FConfigObjectSize] {
    FUpdateCounter = knownCounter;
    FConfigObjectSize = knownSize;
  });
  const THeaderFit fit = ReadCheckedHeader();
  if (fit == THeaderFit::Fits) return;
  const std::u16string backup = FullBackupCopyFileName();
  if (FFileManager.VirtualOnly() || backup.empty() || !FFileManager.FileExists(backup, {}))
    RaiseHeaderFit(fit);
  const auto transaction = HoldLock(FLockManager, FConfigObject, ltTransaction);
  const auto write = HoldLock(FLockManager, FConfigObject, ltWrite);
  // Another session may have repaired it while this one waited for the locks.
  if (ReadCheckedHeader() != THeaderFit::Fits) {
    RestoreBackupCopy();
    const THeaderFit restored = ReadCheckedHeader();
    if (restored != THeaderFit::Fits) RaiseHeaderFit(restored);
  }
}

void TCVNConfigObjectManager::OpenExistingFile() {
  FFileStream = FFileManager.OpenFile(FullFileName(), {foLockable});
  try {
    if (!FConfigObject.ReadOnly()) FConfigObject.SetReadOnly(FFileStream->Options().Contains(foReadOnly));
    if (!FFileStream->Options().Contains(foReadOnly)) RepairTornFile();
    BeginRead();
    EndRead();
  } catch (...) {
    FFileStream.reset();
    FUpdateCounter = 0;
    throw;
  }
}

void TCVNConfigObjectManager::OpenFile() {
  if (Temporary()) return;
  const std::u16string fileName = FullFileName();
  if (FFileManager.FileExists(fileName, {})) {
    OpenExistingFile();
    return;
  }
  bool created = false;
  {
    const auto transaction = HoldLock(FLockManager, FConfigObject, ltTransaction);
    if (!FFileManager.FileExists(fileName, {})) {
      const auto write = HoldLock(FLockManager, FConfigObject, ltWrite);
      FFileStream = FFileManager.CreateFile(fileName, {foLockable});
      TCVNFinally undo([this, &fileName] {
        FFileStream.reset();
        FUpdateCounter = 0;
        // A half-written new file would block every later open.
        FFileManager.DeleteFile(fileName);
      });
      SaveConfigObject();
      SaveHeader();
      undo.Dismiss();
      created = true;
    }
  }
  if (created)
    FileCreated();
  else
    OpenExistingFile();
}

void TCVNConfigObjectManager::CloseFile() { FFileStream.reset(); }

// ---- Reading -------------------------------------------------------------------------

void TCVNConfigObjectManager::BeginRead() {
  if (FUpdating) return;
  const bool took = FLockManager.LockRead(FConfigObject, -1);
  if (took || FConfigObjectSize == 0) {
    ++FReadLockCounter;
    try {
      // Mostly nothing changed since the last refresh, which the header in
      // hand tells at once (every query's look-up comes here).
      if (!RefreshedUnchanged()) Refresh();
    } catch (...) {
      --FReadLockCounter;
      if (took) FLockManager.UnlockRead(FConfigObject);
      throw;
    }
  } else {
    ++FReadLockCounter;
  }
  FConfigObject.SetModified(false);
}

void TCVNConfigObjectManager::EndRead() {
  if (FUpdating || FReadLockCounter <= 0) return;
  if (--FReadLockCounter == 0) FLockManager.UnlockRead(FConfigObject);
}

// ---- Updating ------------------------------------------------------------------------

void TCVNConfigObjectManager::BeginUpdate() {
  if (FConfigObject.ReadOnly()) UpdateError();
  if (FUpdating) return;
  FLockManager.LockObject(FConfigObject, ltTransaction, -1);
  try {
    Refresh();
  } catch (...) {
    FLockManager.UnlockObject(FConfigObject, ltTransaction);
    throw;
  }
  FConfigObject.SetModified(FConfigObject.GetWriteBackPending());
  FUpdating = true;
  UpdateStarted();
}

void TCVNConfigObjectManager::EndUpdate() {
  if (!FUpdating) return;
  if (FConfigObject.GetModified() && !Temporary()) {
    const auto write = HoldLock(FLockManager, FConfigObject, ltWrite);
    CreateBackupCopy();
    TCVNFinally restore([this] {
      // The save cleared Modified, but the object in memory is not what the
      // file holds once the previous version is back: CancelUpdate must
      // reload it.
      FConfigObject.SetModified(true);
      // The previous version goes back in place; only a restored file lets the
      // backup copy go.
      RestoreBackupCopy();
      DropBackupCopy();
    });
    SaveConfigObject();
    SaveHeader();
    restore.Dismiss();
  }
  FConfigObject.Reset();
  FUpdating = false;
  FLockManager.UnlockObject(FConfigObject, ltTransaction);
}

void TCVNConfigObjectManager::CancelUpdate() {
  if (!FUpdating) return;
  try {
    if (FConfigObject.GetModified() && !Temporary()) {
      LoadHeader();
      LoadConfigObject();
    } else {
      FConfigObject.Reset();
    }
  } catch (...) {
    FUpdating = false;
    FLockManager.UnlockObject(FConfigObject, ltTransaction);
    throw;
  }
  FUpdating = false;
  FLockManager.UnlockObject(FConfigObject, ltTransaction);
}

// ---- Backup copy and drop ------------------------------------------------------------

void TCVNConfigObjectManager::CreateBackupCopy() {
  if (FFileManager.VirtualOnly()) return;
  if (!FFileStream) throw std::logic_error("CreateBackupCopy: the file is not open");
  std::unique_ptr<TCVNCustomFileStream> backup =
      FFileManager.CreateFile(FullBackupCopyFileName(), {foExclusive, foLockable});
  const int64_t size = FFileStream->Size();
  if (backup->CopyFrom(*FFileStream, 0) != size)
    MetadataError(
        FormatError(TCVNErrorTemplate::ReasonObjectSize, {IntToStr16(size), IntToStr16(backup->Size())}));
  backup->FlushToDisk();
}

void TCVNConfigObjectManager::RestoreBackupCopy() {
  if (FFileManager.VirtualOnly()) return;
  const std::u16string backupName = FullBackupCopyFileName();
  if (!FFileManager.FileExists(backupName, {})) return;
  if (!FFileStream) throw std::logic_error("RestoreBackupCopy: the file is not open");
  std::unique_ptr<TCVNCustomFileStream> backup = FFileManager.OpenFile(backupName, {foExclusive, foLockable});
  const TCVNFinally noted([] { NoteProcessChange(); });
  const int64_t size = backup->Size();
  FFileStream->SetSize(0);
  FFileStream->Seek(0, orBeginning);
  if (FFileStream->CopyFrom(*backup, 0) != size)
    MetadataError(FormatError(TCVNErrorTemplate::ReasonObjectSize,
                              {IntToStr16(size), IntToStr16(FFileStream->Size())}));
  FFileStream->FlushToDisk();
}

void TCVNConfigObjectManager::DropBackupCopy() {
  if (FFileManager.VirtualOnly()) return;
  const std::u16string backupName = FullBackupCopyFileName();
  if (FFileManager.FileExists(backupName, {})) FFileManager.DeleteFile(backupName);
}

void TCVNConfigObjectManager::Drop() {
  if (Temporary()) return;
  if (FFileStream) CreateBackupCopy();
  const TCVNFinally noted([] { NoteProcessChange(); });
  Close();
  FFileStream.reset();
  const std::u16string fileName = FullFileName();
  if (FFileManager.FileExists(fileName, {})) FFileManager.DeleteFile(fileName);
}

}  // namespace cvn
