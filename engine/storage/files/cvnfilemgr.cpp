#include "engine/storage/files/cvnfilemgr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/io/cvnfilepath.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnsqlscan.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/storage/cache/cvnfilebuffer.h"
#include "engine/storage/files/cvnfilestream.h"

namespace cvn {

namespace {

void CheckBufferRange(const TCVNBytes& Buffer, int32_t BufferOffset, int32_t Count) {
  if (BufferOffset < 0 || static_cast<size_t>(BufferOffset) + static_cast<size_t>(Count) > Buffer.size()) {
    throw std::out_of_range("File read or write lies outside the byte array");
  }
}

}  // namespace

// ---- TCVNFile ------------------------------------------------------------------------

TCVNFile::TCVNFile(TCVNFileManager& Owner, std::u16string_view FileName, TCVNFileOptions Options)
    : FFileManager(Owner), FFileOptions(Options.Bits()), FFileName(FileName), FRowLocks(true, false, 0) {}

TCVNFile::~TCVNFile() = default;

std::u16string TCVNFile::FileName() {
  TCVNSectionLock lock(FFileSection);
  return FFileName;
}

int32_t TCVNFile::UseCount() {
  TCVNSectionLock lock(FFileSection);
  return FUseCount;
}

void TCVNFile::GetIOStatistics(TCVNIOStatistics& Statistics) {
  TCVNSectionLock lock(FFileSection);
  if (FBufferManager != nullptr && FBufferManager->Initialized()) {
    FBufferManager->GetStatistics(Statistics);
    return;
  }
  Statistics = TCVNIOStatistics();
  Statistics.FileName = FFileName;
}

int64_t TCVNFile::FileSize() {
  TCVNSectionLock lock(FFileSection);
  if (FBufferManager != nullptr && FBufferManager->Initialized()) return FBufferManager->FileSize();
  return PhysicalSize();
}

void TCVNFile::SetFileSize(int64_t Value) {
  TCVNSectionLock lock(FFileSection);
  if (Value < 0) Value = 0;
  if (FBufferManager != nullptr && FBufferManager->Initialized()) {
    // The blocks go to the back-end first so that the size change sees them,
    // then the cache starts again from the new size.
    FBufferManager->Flush();
    PhysicalSetSize(Value);
    FBufferManager->UpdateFileSize();
    return;
  }
  PhysicalSetSize(Value);
}

int64_t TCVNFile::FileFlushed() {
  TCVNSectionLock lock(FFileSection);
  return FFlushed;
}

void TCVNFile::SetFileFlushed(int64_t Value) {
  TCVNSectionLock lock(FFileSection);
  FFlushed = Value;
}

int32_t TCVNFile::FileFlushAge() {
  TCVNSectionLock lock(FFileSection);
  if (FBufferManager != nullptr && FBufferManager->Initialized()) return FBufferManager->BufferFlushAge();
  return 120;
}

bool TCVNFile::FileFlushDisk() {
  TCVNSectionLock lock(FFileSection);
  return FBufferManager != nullptr && FBufferManager->Initialized() && FBufferManager->BufferFlushDisk();
}

std::unique_ptr<TCVNFileStream> TCVNFile::CreateNew() {
  TCVNSectionLock lock(FFileSection);
  // Whatever the cache held belongs to the content being replaced.
  if (FBufferManager != nullptr) FBufferManager->Reset();
  PhysicalCreate();
  if (FBufferManager != nullptr) FBufferManager->Initialize();
  std::unique_ptr<TCVNFileStream> stream = FFileManager.CreateFileStream(*this);
  ++FUseCount;
  return stream;
}

std::unique_ptr<TCVNFileStream> TCVNFile::Open() {
  TCVNSectionLock lock(FFileSection);
  if (FUseCount == 0 && !PhysicalOpened()) PhysicalOpen();
  // A file kept open while unused keeps its cached blocks: Initialize does
  // nothing for a cache that is still initialized.
  if (FBufferManager != nullptr) FBufferManager->Initialize();
  std::unique_ptr<TCVNFileStream> stream = FFileManager.CreateFileStream(*this);
  ++FUseCount;
  return stream;
}

void TCVNFile::Close(bool ForceClose) noexcept {
  TCVNSectionLock lock(FFileSection);
  if (ForceClose) {
    FUseCount = 0;
  } else if (FUseCount > 0) {
    --FUseCount;
  } else {
    return;
  }
  if (FUseCount != 0) return;
  ClearLocks();
  if (FBufferManager != nullptr && FBufferManager->Initialized()) {
    if (FileOptions().Contains(foTemporary)) {
      // The manager deletes a temporary file at its last close: nothing to write.
      FBufferManager->Reset();
    } else {
      try {
        FBufferManager->Flush();
      } catch (...) {
        // The blocks and the handle stay so that a later flush can still write
        // them; the manager keeps the file listed meanwhile.
        if (!ForceClose) return;
      }
    }
  }
  try {
    PhysicalRelease(ForceClose);
  } catch (...) {
    // Closing a handle has nothing left to report: its data was written.
  }
  if (FBufferManager != nullptr && !PhysicalOpened()) FBufferManager->Reset();
}

bool TCVNFile::HasUnwrittenBlocks() {
  TCVNSectionLock lock(FFileSection);
  return FBufferManager != nullptr && FBufferManager->WriteBufferCount() > 0;
}

void TCVNFile::Rename(std::u16string_view NewFileName, bool ReplaceExisting) {
  TCVNSectionLock lock(FFileSection);
  if (FBufferManager != nullptr && FBufferManager->Initialized()) FBufferManager->Flush();
  PhysicalRename(NewFileName, ReplaceExisting);
  if (FBufferManager != nullptr && !PhysicalOpened()) FBufferManager->Reset();
  FFileName = NewFileName;
}

void TCVNFile::Forget() noexcept {
  TCVNSectionLock lock(FFileSection);
  if (FBufferManager != nullptr) FBufferManager->Reset();
  try {
    PhysicalRelease(true);
  } catch (...) {
    // The handle's data belongs to the content being replaced.
  }
}

void TCVNFile::Delete() {
  TCVNSectionLock lock(FFileSection);
  if (FBufferManager != nullptr) FBufferManager->Reset();
  PhysicalDelete();
}

void TCVNFile::Flush(bool CheckAge) {
  TCVNSectionLock lock(FFileSection);
  if (FBufferManager == nullptr) {
    if (FFileManager.GetFileBufferFlushDisk(FFileName)) PhysicalSync();
    return;
  }
  if (!FBufferManager->Initialized()) return;
  const int64_t now = CurrentTimeStamp(true);
  if (CheckAge) {
    // Whole seconds, halves to the even number.
    const double age = std::nearbyint(static_cast<double>(now - FFlushed) / 1000.0);
    if (age < FBufferManager->BufferFlushAge()) return;
  }
  if (FBufferManager->Flush() && FBufferManager->BufferFlushDisk()) PhysicalSync();
  FFlushed = now;
}

void TCVNFile::FlushToDisk() {
  TCVNSectionLock lock(FFileSection);
  if (FBufferManager != nullptr && FBufferManager->Initialized()) {
    FBufferManager->Flush();
    FFlushed = CurrentTimeStamp(true);
  }
  PhysicalSync();
}

int32_t TCVNFile::Read(int64_t Offset, int32_t Count, void* Buffer) {
  if (Count <= 0) return 0;
  TCVNSectionLock lock(FFileSection);
  if (FBufferManager != nullptr && FBufferManager->Initialized())
    return FBufferManager->Read(Offset, Count, Buffer);
  return PhysicalRead(Offset, Count, Buffer);
}

int32_t TCVNFile::Read(int64_t Offset, int32_t Count, TCVNBytes& Buffer, int32_t BufferOffset) {
  if (Count <= 0) return 0;
  CheckBufferRange(Buffer, BufferOffset, Count);
  return Read(Offset, Count, Buffer.data() + BufferOffset);
}

int32_t TCVNFile::Write(int64_t Offset, int32_t Count, const void* Buffer) {
  if (Count <= 0) return Count;
  if (Offset < 0) return -1;
  TCVNSectionLock lock(FFileSection);
  if (FBufferManager != nullptr && FBufferManager->Initialized())
    return FBufferManager->Write(Offset, Count, Buffer);
  return PhysicalWrite(Offset, Count, Buffer);
}

int32_t TCVNFile::Write(int64_t Offset, int32_t Count, const TCVNBytes& Buffer, int32_t BufferOffset) {
  if (Count <= 0) return Count;
  CheckBufferRange(Buffer, BufferOffset, Count);
  return Write(Offset, Count, Buffer.data() + BufferOffset);
}

bool TCVNFile::Lock(int64_t Offset, int64_t LockLength) {
  TCVNSectionLock lock(FLockSection);
  return FLocks.Lock(Offset, LockLength);
}

bool TCVNFile::Unlock(int64_t Offset, int64_t /*LockLength*/) {
  TCVNSectionLock lock(FLockSection);
  return FLocks.Unlock(Offset);
}

std::vector<TCVNFileLock> TCVNFile::HeldLocks() {
  TCVNSectionLock lock(FLockSection);
  std::vector<TCVNFileLock> locks;
  locks.reserve(static_cast<size_t>(FLocks.Count()));
  for (int32_t i = 0; i < FLocks.Count(); ++i) locks.push_back(FLocks.Items(i));
  return locks;
}

int32_t TCVNFile::ExclusiveIncSessionCount() {
  TCVNSectionLock lock(FSessionSection);
  return ++FSessionCount;
}

void TCVNFile::ExclusiveDecSessionCount() {
  TCVNSectionLock lock(FSessionSection);
  if (FSessionCount > 0) --FSessionCount;
}

int32_t TCVNFile::ExclusiveSessionCount() {
  TCVNSectionLock lock(FSessionSection);
  return FSessionCount;
}

void TCVNFile::ExclusiveSetReadWriteLockCount(int32_t Count) {
  TCVNSectionLock lock(FLockSection);
  if (FReadWriteLocks.empty() && Count > 0) FReadWriteLocks.resize(static_cast<size_t>(Count));
}

namespace {

uint32_t WaitTime(int32_t WaitTimeout) {
  return WaitTimeout < 0 ? CVNInfinite : static_cast<uint32_t>(WaitTimeout);
}

}  // namespace

TCVNReadWriteLock* TCVNFile::LockSlot(int32_t LockIndex, bool Create) {
  TCVNSectionLock lock(FLockSection);
  if (LockIndex < 0 || static_cast<size_t>(LockIndex) >= FReadWriteLocks.size()) return nullptr;
  auto& entry = FReadWriteLocks[static_cast<size_t>(LockIndex)];
  if (entry == nullptr && Create) entry = std::make_unique<TCVNReadWriteLock>();
  return entry.get();
}

// The waits happen outside the lock section, so other slots stay reachable.
bool TCVNFile::ExclusiveReadLock(int32_t LockIndex, int32_t WaitTimeout) {
  TCVNReadWriteLock* slot = LockSlot(LockIndex, true);
  return slot != nullptr && slot->EnterRead(WaitTime(WaitTimeout));
}

bool TCVNFile::ExclusiveReadUnlock(int32_t LockIndex) {
  TCVNReadWriteLock* slot = LockSlot(LockIndex, false);
  return slot != nullptr && slot->LeaveRead();
}

bool TCVNFile::ExclusiveWriteLock(int32_t LockIndex, int32_t WaitTimeout) {
  TCVNReadWriteLock* slot = LockSlot(LockIndex, true);
  return slot != nullptr && slot->EnterWrite(WaitTime(WaitTimeout));
}

bool TCVNFile::ExclusiveWriteUnlock(int32_t LockIndex) {
  TCVNReadWriteLock* slot = LockSlot(LockIndex, false);
  return slot != nullptr && slot->LeaveWrite();
}

bool TCVNFile::ExclusiveLockRow(int32_t RowNumber) {
  if (RowNumber < 1) return false;
  TCVNSectionLock lock(FLockSection);
  if (FRowLocks.BitSet(RowNumber)) return false;
  FRowLocks.SetBit(RowNumber);
  return true;
}

bool TCVNFile::ExclusiveUnlockRow(int32_t RowNumber) {
  if (RowNumber < 1) return false;
  TCVNSectionLock lock(FLockSection);
  if (!FRowLocks.BitSet(RowNumber)) return false;
  FRowLocks.ClearBit(RowNumber, false);
  return true;
}

void TCVNFile::ReleasePhysicalLocks() {}

void TCVNFile::InstallBufferManager(std::unique_ptr<TCVNFileBufferManager> BufferManager) {
  FBufferManager = std::move(BufferManager);
}

void TCVNFile::ClearLocks() {
  TCVNSectionLock lock(FLockSection);
  try {
    ReleasePhysicalLocks();
  } catch (...) {
    // Closing the handle releases them in any case.
  }
  if (FFileManager.ExclusiveFileAccess()) {
    FReadWriteLocks.clear();
    FRowLocks.ClearBits();
  }
  FLocks.Clear();
}

// ---- TCVNFileManager -----------------------------------------------------------------

TCVNFileManager::~TCVNFileManager() { ShutDown(); }

void TCVNFileManager::ShutDown() noexcept {
  try {
    TCVNFileManager::Reset();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "File manager: blocks lost while closing: %s\n", error.what());
  }
  FreeFiles();
}

void TCVNFileManager::Initialize() {
  FExclusiveFileAccess = GetExclusiveFileAccess();
  FVirtualOnly = GetVirtualOnly();
  FCaseInsensitive = GetCaseInsensitive();
  FMaximumLockedFileSize = GetMaximumLockedFileSize();
  FMaximumFileSize = GetMaximumFileSize();
  FInitialized = true;
}

void TCVNFileManager::Reset() {
  {
    TCVNReadLockScope lock(FFilesLock);
    for (auto& file : FFiles) {
      if (file->HasUnwrittenBlocks()) file->Flush(false);
    }
  }
  FreeFiles();
}

void TCVNFileManager::FreeFiles() noexcept {
  TCVNWriteLockScope lock(FFilesLock);
  for (auto& file : FFiles) file->Close(true);
  FFiles.clear();
}

int32_t TCVNFileManager::NumFiles() {
  TCVNReadLockScope lock(FFilesLock);
  return static_cast<int32_t>(FFiles.size());
}

int32_t TCVNFileManager::GetFileBufferBlockSize(std::u16string_view /*FileName*/) { return 4096; }

int64_t TCVNFileManager::GetMaximumFileBufferSize(std::u16string_view /*FileName*/) { return 0x800000; }

int32_t TCVNFileManager::GetFileBufferFlushAge(std::u16string_view /*FileName*/) { return 120; }

bool TCVNFileManager::GetFileBufferFlushDisk(std::u16string_view /*FileName*/) { return false; }

void TCVNFileManager::CheckInitialized() const {
  if (!FInitialized) throw std::logic_error("The file manager is used before Initialize");
}

bool TCVNFileManager::FindFile(std::u16string_view Value, int32_t& IndexPos) const {
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(FFiles.size()) - 1;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    const std::u16string& name = FFiles[static_cast<size_t>(middle)]->FFileName;
    const int compare = FCaseInsensitive ? CompareTextIgnoreCase(name, Value) : CompareTextExact(name, Value);
    if (compare < 0) {
      low = middle + 1;
    } else if (compare > 0) {
      high = middle - 1;
    } else {
      IndexPos = middle;
      return true;
    }
  }
  IndexPos = low;
  return false;
}

std::unique_ptr<TCVNFileStream> TCVNFileManager::CreateStream(std::u16string_view Value,
                                                              TCVNFileOptions AOptions) {
  CheckInitialized();
  TCVNWriteLockScope lock(FFilesLock);
  int32_t index = 0;
  if (FindFile(Value, index)) {
    TCVNFile& file = *FFiles[static_cast<size_t>(index)];
    if (file.UseCount() > 0) RaiseAccessDenied(Value);
    file.SetFileOptions(AOptions);
    return file.CreateNew();
  }
  return ListNewFile(index, Value, AOptions, true);
}

std::unique_ptr<TCVNFileStream> TCVNFileManager::ListNewFile(int32_t IndexPos, std::u16string_view Value,
                                                             TCVNFileOptions AOptions, bool Create) {
  // Room first: a failed insert after the stream exists would close it under this lock.
  FFiles.reserve(FFiles.size() + 1);
  std::unique_ptr<TCVNFile> file = CreateFileObject(Value, AOptions);
  std::unique_ptr<TCVNFileStream> stream = Create ? file->CreateNew() : file->Open();
  FFiles.insert(FFiles.begin() + IndexPos, std::move(file));
  return stream;
}

std::unique_ptr<TCVNFileStream> TCVNFileManager::OpenStream(std::u16string_view Value,
                                                            TCVNFileOptions AOptions) {
  CheckInitialized();
  TCVNWriteLockScope lock(FFilesLock);
  int32_t index = 0;
  if (FindFile(Value, index)) {
    TCVNFile& file = *FFiles[static_cast<size_t>(index)];
    if (file.UseCount() <= 0) {
      file.SetFileOptions(AOptions);
      return file.Open();
    }
    if (file.FileOptions().Contains(foExclusive) || AOptions.Contains(foExclusive)) RaiseAccessDenied(Value);
    return file.Open();
  }
  if (FVirtualOnly) RaiseFileNotFound(Value);
  return ListNewFile(index, Value, AOptions, false);
}

std::unique_ptr<TCVNCustomFileStream> TCVNFileManager::CreateFile(std::u16string_view Value,
                                                                  TCVNFileOptions AOptions) {
  return CreateStream(Value, AOptions);
}

std::unique_ptr<TCVNCustomFileStream> TCVNFileManager::OpenFile(std::u16string_view Value,
                                                                TCVNFileOptions AOptions) {
  return OpenStream(Value, AOptions);
}

void TCVNFileManager::CloseFile(TCVNFile& File) noexcept {
  TCVNWriteLockScope lock(FFilesLock);
  // Found by address: after a Reset a late stream's file is gone.
  auto at = std::find_if(FFiles.begin(), FFiles.end(), [&](const auto& file) { return file.get() == &File; });
  if (at == FFiles.end()) return;
  if (File.UseCount() > 0) File.Close(false);
  if (File.UseCount() != 0) return;
  if (File.FileOptions().Contains(foTemporary)) {
    try {
      File.Delete();
    } catch (...) {
      // A temporary file that cannot be deleted is left behind; nothing reads it.
    }
    File.Close(true);
    FFiles.erase(at);
  } else if (!FVirtualOnly && !FExclusiveFileAccess && !File.HasUnwrittenBlocks()) {
    File.Close(true);
    FFiles.erase(at);
  }
}

void TCVNFileManager::RenameFile(std::u16string_view Value, std::u16string_view NewFileName) {
  CheckInitialized();
  TCVNWriteLockScope lock(FFilesLock);
  int32_t index = 0;
  if (FindFile(NewFileName, index)) RaiseAccessDenied(NewFileName);
  if (FindFile(Value, index)) {
    TCVNFile& file = *FFiles[static_cast<size_t>(index)];
    if (file.UseCount() > 0) RaiseAccessDenied(Value);
    file.Rename(NewFileName);
    std::unique_ptr<TCVNFile> moved = std::move(FFiles[static_cast<size_t>(index)]);
    FFiles.erase(FFiles.begin() + index);
    FindFile(NewFileName, index);
    FFiles.insert(FFiles.begin() + index, std::move(moved));
    return;
  }
  if (FVirtualOnly) RaiseFileNotFound(Value);
  std::unique_ptr<TCVNFile> file = CreateFileObject(Value, TCVNFileOptions());
  file->Rename(NewFileName);
}

void TCVNFileManager::ReplaceFile(std::u16string_view Value, std::u16string_view Target) {
  CheckInitialized();
  TCVNWriteLockScope lock(FFilesLock);
  int32_t targetIndex = 0;
  const bool targetListed = FindFile(Target, targetIndex);
  if (targetListed && FFiles[static_cast<size_t>(targetIndex)]->UseCount() > 0) RaiseAccessDenied(Target);
  int32_t index = 0;
  if (!FindFile(Value, index)) {
    if (FVirtualOnly) RaiseFileNotFound(Value);
    if (targetListed) FFiles[static_cast<size_t>(targetIndex)]->Forget();
    std::unique_ptr<TCVNFile> file = CreateFileObject(Value, TCVNFileOptions());
    file->Rename(Target, true);
    if (targetListed) FFiles.erase(FFiles.begin() + targetIndex);
    return;
  }
  TCVNFile& file = *FFiles[static_cast<size_t>(index)];
  if (file.UseCount() > 0) RaiseAccessDenied(Value);
  if (targetListed) FFiles[static_cast<size_t>(targetIndex)]->Forget();
  file.Rename(Target, true);
  // The source's object now stands for the target; the target's old object goes.
  std::unique_ptr<TCVNFile> moved = std::move(FFiles[static_cast<size_t>(index)]);
  FFiles.erase(FFiles.begin() + index);
  if (FindFile(Target, targetIndex)) FFiles.erase(FFiles.begin() + targetIndex);
  FindFile(Target, targetIndex);
  FFiles.insert(FFiles.begin() + targetIndex, std::move(moved));
}

void TCVNFileManager::DeleteFile(std::u16string_view Value) {
  CheckInitialized();
  TCVNWriteLockScope lock(FFilesLock);
  int32_t index = 0;
  if (FindFile(Value, index)) {
    TCVNFile& file = *FFiles[static_cast<size_t>(index)];
    if (file.UseCount() > 0) RaiseAccessDenied(Value);
    file.Delete();
    file.Close(true);
    FFiles.erase(FFiles.begin() + index);
    return;
  }
  if (FVirtualOnly) RaiseFileNotFound(Value);
  std::unique_ptr<TCVNFile> file = CreateFileObject(Value, TCVNFileOptions());
  file->Delete();
}

void TCVNFileManager::FlushFiles(bool CheckAge) {
  CheckInitialized();
  TCVNReadLockScope lock(FFilesLock);
  std::exception_ptr firstError;
  for (auto& file : FFiles) {
    try {
      file->Flush(CheckAge);
    } catch (...) {
      if (firstError == nullptr) firstError = std::current_exception();
    }
  }
  if (firstError != nullptr) std::rethrow_exception(firstError);
}

bool TCVNFileManager::MatchesMask(std::u16string_view Text, std::u16string_view Mask) const {
  return MatchWildcardPattern(Text, Mask, 0, !FCaseInsensitive);
}

void TCVNFileManager::GetFileNames(std::u16string_view Mask, bool IncludeExtensions,
                                   TCVNStringsList& FileNames) {
  CheckInitialized();
  TCVNReadLockScope lock(FFilesLock);
  for (auto& file : FFiles) {
    if (!MatchesMask(file->FFileName, Mask)) continue;
    std::u16string name = ExtractNameFromPath(file->FFileName);
    FileNames.Add(IncludeExtensions ? name : RemoveFileExtension(name));
  }
}

void TCVNFileManager::GetAllFileIOStatistics(TCVNIOStatisticsArray& Statistics) {
  CheckInitialized();
  TCVNReadLockScope lock(FFilesLock);
  Statistics.assign(FFiles.size(), TCVNIOStatistics());
  for (size_t i = 0; i < FFiles.size(); ++i) FFiles[i]->GetIOStatistics(Statistics[i]);
}

void TCVNFileManager::GetFileIOStatistics(std::u16string_view Mask, TCVNIOStatistics& Statistics) {
  CheckInitialized();
  Statistics = TCVNIOStatistics();
  Statistics.FileName = Mask;
  TCVNReadLockScope lock(FFilesLock);
  for (auto& file : FFiles) {
    if (!MatchesMask(file->FFileName, Mask)) continue;
    TCVNIOStatistics item;
    file->GetIOStatistics(item);
    AddIOStatistics(Statistics, item);
  }
  ComputeIOStatisticsRatios(Statistics);
}

bool TCVNFileManager::FileExists(std::u16string_view Value, TCVNFileOptions /*AOptions*/) {
  CheckInitialized();
  TCVNReadLockScope lock(FFilesLock);
  int32_t index = 0;
  return FindFile(Value, index);
}

int64_t TCVNFileManager::FileCreation(std::u16string_view Value, TCVNFileOptions /*AOptions*/) {
  CheckInitialized();
  TCVNReadLockScope lock(FFilesLock);
  int32_t index = 0;
  return FindFile(Value, index) ? FFiles[static_cast<size_t>(index)]->FileCreated() : 0;
}

int64_t TCVNFileManager::FileModification(std::u16string_view Value, TCVNFileOptions /*AOptions*/) {
  CheckInitialized();
  TCVNReadLockScope lock(FFilesLock);
  int32_t index = 0;
  return FindFile(Value, index) ? FFiles[static_cast<size_t>(index)]->FileModified() : 0;
}

int64_t TCVNFileManager::FileSize(std::u16string_view Value, TCVNFileOptions /*AOptions*/) {
  CheckInitialized();
  TCVNReadLockScope lock(FFilesLock);
  int32_t index = 0;
  return FindFile(Value, index) ? FFiles[static_cast<size_t>(index)]->FileSize() : 0;
}

bool TCVNFileManager::PathExists(std::u16string_view /*Value*/) { return true; }

bool TCVNFileManager::CreatePath(std::u16string_view /*Value*/) { return true; }

bool TCVNFileManager::DeletePath(std::u16string_view /*Value*/) { return true; }

std::unique_ptr<TCVNFileStream> TCVNFileManager::CreateFileStream(TCVNFile& FileToUse) {
  return std::make_unique<TCVNFileStream>(FileToUse);
}

void TCVNFileManager::RaiseFileManagerError(std::u16string_view Text) {
  throw ECVNException(TCVNErrorTemplate::FileManager, {Text});
}

void TCVNFileManager::RaiseCreateError(std::u16string_view FileName, std::u16string_view OSError) {
  RaiseFileManagerError(FormatStr(u"Cannot create file %s (OS Error: %s)", {FileName, OSError}));
}

void TCVNFileManager::RaiseOpenError(std::u16string_view FileName, std::u16string_view OSError) {
  RaiseFileManagerError(FormatStr(u"Cannot open file %s (OS Error: %s)", {FileName, OSError}));
}

void TCVNFileManager::RaiseAccessDenied(std::u16string_view FileName) {
  RaiseFileManagerError(FormatStr(u"Access denied to the file %s", {FileName}));
}

void TCVNFileManager::RaiseFileNotFound(std::u16string_view FileName) {
  RaiseFileManagerError(FormatStr(u"File %s not found", {FileName}));
}

void TCVNFileManager::RaiseRenameError(std::u16string_view FileName, std::u16string_view NewFileName,
                                       std::u16string_view OSError) {
  RaiseFileManagerError(
      FormatStr(u"Cannot rename the file %s to %s (OS Error: %s)", {FileName, NewFileName, OSError}));
}

void TCVNFileManager::RaiseDeleteError(std::u16string_view FileName, std::u16string_view OSError) {
  RaiseFileManagerError(FormatStr(u"Cannot delete the file %s (OS Error: %s)", {FileName, OSError}));
}

}  // namespace cvn
