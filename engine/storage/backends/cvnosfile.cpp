#include <errno.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/storage/backends/cvnosfilemgr.h"
#include "engine/storage/backends/cvnosinternal.h"
#include "engine/storage/cache/cvnosfilebuffer.h"

namespace cvn {

namespace {

// The folders whose entries (files made or renamed in them) may not be on
// disk yet, whichever file or manager made them: the next wait for the disk
// of any file in such a folder syncs the folder too.
class TUnsyncedFolders {
 public:
  void Add(const std::string& folder) {
    std::lock_guard<std::mutex> lock(FMutex);
    FFolders.insert(folder);
  }
  // True (and forgotten) when the folder was listed.
  bool Take(const std::string& folder) {
    std::lock_guard<std::mutex> lock(FMutex);
    return FFolders.erase(folder) > 0;
  }

 private:
  std::mutex FMutex;
  std::set<std::string> FFolders;
};

TUnsyncedFolders& UnsyncedFolders() {
  static TUnsyncedFolders folders;
  return folders;
}

TCVNFileOperationHook& OperationHook() {
  static TCVNFileOperationHook hook;
  return hook;
}

void Operation(TCVNFileOperation operation) {
  if (OperationHook()) OperationHook()(operation);
}

}  // namespace

void TCVNOSFile::SetOperationHook(TCVNFileOperationHook hook) { OperationHook() = std::move(hook); }

TCVNOSFile::~TCVNOSFile() {
  Unmap();
  osfile::CloseFile(FHandle);
}

void TCVNOSFile::Unmap() noexcept {
  FPrefetchMap.store(nullptr, std::memory_order_relaxed);
  FPrefetchSize.store(0, std::memory_order_relaxed);
  osfile::UnmapFile(FMap, FMapLength);
  FMapLength = 0;
  FMapFileSize = -1;
}

const uint8_t* TCVNOSFile::PhysicalMapped(int64_t offset, int32_t count, bool remap) {
  if (FMapRefused) return nullptr;
  if (offset < 0 || count <= 0 || offset > FMapFileSize - count) {
    // Past the size known (or none known yet): only a remap learns it.
    if (!remap || FMapFileSize >= 0 || offset < 0 || count <= 0) return nullptr;
  } else if (offset + count <= FMapLength) {
    PublishPrefetchMap();
    return FMap + offset;
  } else if (!remap) {
    return nullptr;
  }
  if (FHandle < 0) return nullptr;
  if (!FileManager().MappedReads() || !HandleOptions().Contains(foExclusive)) {
    FMapRefused = true;
    return nullptr;
  }
  if (FMapFileSize < 0) {
    osfile::TFileFacts facts;
    if (osfile::Facts(FHandle, std::string(), facts) != 0) {
      FMapRefused = true;
      return nullptr;
    }
    FMapFileSize = facts.Size;
  }
  if (offset > FMapFileSize - count) return nullptr;
  if (offset + count > FMapLength) {
    // Room for growth by half again and 16 MiB more, in whole 2 MiB: a file
    // that grows is seldom mapped anew, and each new mapping faults its
    // pages in again.
    constexpr int64_t kStep = 2 * 1048576;
    const int64_t size = FMapFileSize;
    const int64_t length = ((size + size / 2 + 8 * kStep) / kStep + 1) * kStep;
    osfile::UnmapFile(FMap, FMapLength);
    FMapLength = 0;
    if (osfile::MapFile(FHandle, length, FMap) != 0) {
      FMapRefused = true;
      return nullptr;
    }
    FMapLength = length;
  }
  PublishPrefetchMap();
  return FMap + offset;
}

void TCVNOSFile::PublishPrefetchMap() noexcept {
  const int64_t size = std::min(FMapFileSize, FMapLength);
  if (FPrefetchMap.load(std::memory_order_relaxed) != FMap)
    FPrefetchMap.store(FMap, std::memory_order_relaxed);
  if (FPrefetchSize.load(std::memory_order_relaxed) != size)
    FPrefetchSize.store(size, std::memory_order_relaxed);
}

void TCVNOSFile::PhysicalPrefetch(int64_t offset, int32_t count) const noexcept {
  const uint8_t* map = FPrefetchMap.load(std::memory_order_relaxed);
  if (map == nullptr || offset < 0 || count <= 0 ||
      offset > FPrefetchSize.load(std::memory_order_relaxed) - count)
    return;
  // The lines of the bytes, first to last (a row spans a few).
  const uint8_t* first = map + offset;
  const uint8_t* last = first + count - 1;
  for (const uint8_t* line = first; line <= last; line += 64) __builtin_prefetch(line);
  __builtin_prefetch(last);
}

void TCVNOSFile::RaiseOSError(std::u16string_view tmpl, int error) {
  FileManager().RaiseFileManagerError(FormatStr(tmpl, {FileNameLocked(), osfile::ErrorText(error)}));
}

void TCVNOSFile::PhysicalMappedFault(bool unmap) {
  // Whatever the fault was (a failing disk, the file cut short by another
  // process despite the exclusive open), pages of this mapping may fault
  // again: the handle reads the system's way, whose errors are answers.
  FMapRefused = true;
  FPrefetchMap.store(nullptr, std::memory_order_relaxed);
  if (unmap) Unmap();
}

TCVNFileOptions TCVNOSFile::HandleOptions() {
  TCVNFileOptions options = FileOptions();
  if (options.Contains(foLockable) && FileManager().ExclusiveFileAccess()) options.Include(foExclusive);
  return options;
}

bool TCVNOSFile::HandleOpen() {
  TCVNSectionLock lock(FileSection());
  return FHandle >= 0;
}

int64_t TCVNOSFile::FileCreated() {
  TCVNSectionLock lock(FileSection());
  osfile::TFileFacts facts;
  return osfile::Facts(FHandle, osfile::NativePath(FileNameLocked()), facts) == 0 ? facts.Created : 0;
}

int64_t TCVNOSFile::FileModified() {
  TCVNSectionLock lock(FileSection());
  osfile::TFileFacts facts;
  return osfile::Facts(FHandle, osfile::NativePath(FileNameLocked()), facts) == 0 ? facts.Modified : 0;
}

void TCVNOSFile::PhysicalCreate() {
  Unmap();
  FMapRefused = false;
  if (FHandle >= 0) {
    // Kept open while unused: the file is emptied in place.
    const int error = osfile::SetSize(FHandle, 0);
    if (error != 0) FileManager().RaiseCreateError(FileNameLocked(), osfile::ErrorText(error));
    return;
  }
  const TCVNFileOptions options = HandleOptions();
  const bool readOnly = options.Contains(foReadOnly);
  const int error = osfile::OpenFile(osfile::NativePath(FileNameLocked()), readOnly,
                                     options.Contains(foExclusive), true, FHandle);
  if (error != 0) FileManager().RaiseCreateError(FileNameLocked(), osfile::ErrorText(error));
  FWritable = !readOnly;
  UnsyncedFolders().Add(osfile::FolderOf(osfile::NativePath(FileNameLocked())));
}

bool TCVNOSFile::PhysicalCreateNew() {
  // A handle kept open while unused belongs to a file that exists.
  if (FHandle >= 0) return false;
  Unmap();
  FMapRefused = false;
  const TCVNFileOptions options = HandleOptions();
  const int error =
      osfile::CreateNewFile(osfile::NativePath(FileNameLocked()), options.Contains(foExclusive), FHandle);
  if (error == EEXIST) return false;
  if (error != 0) FileManager().RaiseCreateError(FileNameLocked(), osfile::ErrorText(error));
  FWritable = true;
  UnsyncedFolders().Add(osfile::FolderOf(osfile::NativePath(FileNameLocked())));
  return true;
}

void TCVNOSFile::PhysicalOpen() {
  if (FHandle >= 0) return;
  Unmap();
  FMapRefused = false;
  const std::string path = osfile::NativePath(FileNameLocked());
  osfile::TFileFacts facts;
  int error = osfile::Facts(-1, path, facts);
  if (error == 0 && facts.Directory) error = EISDIR;
  if (error != 0) FileManager().RaiseOpenError(FileNameLocked(), osfile::ErrorText(error));
  if (facts.ReadOnly) SetFileOptions(FileOptions().Include(foReadOnly));
  TCVNFileOptions options = HandleOptions();
  error = osfile::OpenFile(path, options.Contains(foReadOnly), options.Contains(foExclusive), false, FHandle);
  if (error != 0) {
    if (options.Contains(foReadOnly))
      FileManager().RaiseOpenError(FileNameLocked(), osfile::ErrorText(error));
    // A file that cannot be written is opened for reading; the caller learns
    // it from the stream's options.
    SetFileOptions(FileOptions().Include(foReadOnly));
    options.Include(foReadOnly);
    error = osfile::OpenFile(path, true, options.Contains(foExclusive), false, FHandle);
    if (error != 0) FileManager().RaiseOpenError(FileNameLocked(), osfile::ErrorText(error));
  }
  FWritable = !options.Contains(foReadOnly);
}

void TCVNOSFile::PhysicalRelease(bool forceClose) {
  if (FHandle < 0) return;
  if (forceClose || !FileOptions().Contains(foLockable) || !FileManager().ExclusiveFileAccess()) {
    Unmap();
    osfile::CloseFile(FHandle);
  }
}

void TCVNOSFile::PhysicalRename(std::u16string_view newFileName, bool replaceExisting) {
  Operation(TCVNFileOperation::Rename);
  Unmap();
  osfile::CloseFile(FHandle);
  const std::string from = osfile::NativePath(FileNameLocked());
  const std::string to = osfile::NativePath(newFileName);
  const int error = replaceExisting ? osfile::RenameReplace(from, to) : osfile::RenameNoReplace(from, to);
  if (error != 0) FileManager().RaiseRenameError(FileNameLocked(), newFileName, osfile::ErrorText(error));
  const std::string fromFolder = osfile::FolderOf(from);
  const std::string toFolder = osfile::FolderOf(to);
  UnsyncedFolders().Add(toFolder);
  if (fromFolder != toFolder) UnsyncedFolders().Add(fromFolder);
  if (!FileManager().GetFileBufferFlushDisk(newFileName)) return;
  if (UnsyncedFolders().Take(toFolder)) PhysicalSyncFolder(newFileName);
  if (fromFolder != toFolder && UnsyncedFolders().Take(fromFolder)) PhysicalSyncFolder(FileNameLocked());
}

void TCVNOSFile::PhysicalDelete() {
  Operation(TCVNFileOperation::Delete);
  Unmap();
  osfile::CloseFile(FHandle);
  const int error = osfile::RemoveFile(osfile::NativePath(FileNameLocked()));
  if (error != 0) FileManager().RaiseDeleteError(FileNameLocked(), osfile::ErrorText(error));
}

void TCVNOSFile::PhysicalStartWriteBack(int64_t offset, int64_t length) {
  if (FHandle >= 0) osfile::StartWriteBack(FHandle, offset, length);
}

void TCVNOSFile::PhysicalSync() {
  if (FHandle < 0) return;
  Operation(TCVNFileOperation::Sync);
  const int error = osfile::Sync(FHandle);
  if (error != 0) RaiseOSError(u"Cannot flush the file %s to disk (OS Error: %s)", error);
  // A new or renamed file's data on disk is of no use while its entry is not.
  if (UnsyncedFolders().Take(osfile::FolderOf(osfile::NativePath(FileNameLocked()))))
    PhysicalSyncFolder(FileNameLocked());
}

void TCVNOSFile::PhysicalSyncData() {
  if (FHandle < 0) return;
  Operation(TCVNFileOperation::Sync);
  const int error = osfile::Sync(FHandle);
  if (error != 0) RaiseOSError(u"Cannot flush the file %s to disk (OS Error: %s)", error);
}

void TCVNOSFile::PhysicalSyncFolder(std::u16string_view fileName) {
  const std::string folder = osfile::FolderOf(osfile::NativePath(fileName));
  const int error = osfile::SyncFolder(folder);
  if (error != 0) {
    UnsyncedFolders().Add(folder);  // still to be done
    FileManager().RaiseFileManagerError(FormatStr(u"Cannot flush the folder %s to disk (OS Error: %s)",
                                                  {Utf8ToUtf16(folder), osfile::ErrorText(error)}));
  }
}

int64_t TCVNOSFile::PhysicalSize() {
  osfile::TFileFacts facts;
  const int error = osfile::Facts(FHandle, osfile::NativePath(FileNameLocked()), facts);
  if (error != 0) RaiseOSError(u"Cannot read the size of the file %s (OS Error: %s)", error);
  return facts.Size;
}

void TCVNOSFile::PhysicalSetSize(int64_t value) {
  Operation(TCVNFileOperation::SetSize);
  // Never a mapping across a change of the size: the next lone read maps
  // the file again.
  Unmap();
  const int error = FHandle < 0 ? EBADF : osfile::SetSize(FHandle, value);
  if (error != 0) RaiseOSError(u"Cannot set the size of the file %s (OS Error: %s)", error);
}

int32_t TCVNOSFile::PhysicalRead(int64_t offset, int32_t count, void* buffer) {
  if (FHandle < 0 || offset < 0) return -1;
  return osfile::ReadAt(FHandle, offset, count, buffer);
}

int32_t TCVNOSFile::PhysicalReadBlocks(int64_t offset, int32_t blockSize, uint8_t* const* blocks,
                                       int32_t count) {
  if (FHandle < 0 || offset < 0) return -1;
  return osfile::ReadBlocksAt(FHandle, offset, blockSize, blocks, count);
}

int32_t TCVNOSFile::PhysicalWrite(int64_t offset, int32_t count, const void* buffer) {
  if (FHandle < 0 || offset < 0) return -1;
  Operation(TCVNFileOperation::Write);
  const int32_t written = osfile::WriteAt(FHandle, offset, count, buffer);
  // The file now holds the bytes written (of a failed write, some may have
  // come: its size is learnt again).
  if (written != count)
    FMapFileSize = -1;
  else if (FMapFileSize >= 0)
    FMapFileSize = std::max(FMapFileSize, offset + written);
  return written;
}

int32_t TCVNOSFile::PhysicalWritePieces(int64_t offset, const uint8_t* const* pieces, const int32_t* sizes,
                                        int32_t count) {
  if (FHandle < 0 || offset < 0) return -1;
  Operation(TCVNFileOperation::Write);
  int64_t total = 0;
  for (int32_t i = 0; i < count; ++i) total += sizes[i];
  const int32_t written = osfile::WritePiecesAt(FHandle, offset, pieces, sizes, count);
  // As PhysicalWrite: a failed write leaves the size to be learnt again.
  if (written != total)
    FMapFileSize = -1;
  else if (FMapFileSize >= 0)
    FMapFileSize = std::max(FMapFileSize, offset + written);
  return written;
}

bool TCVNOSFile::Lock(int64_t offset, int64_t lockLength) {
  if (FileManager().ExclusiveFileAccess()) return TCVNFile::Lock(offset, lockLength);
  TCVNSectionLock fileLock(FileSection());
  // The file system gives a handle open for reading only a shared lock,
  // which another reader would get as well: such a lock is refused.
  if (FHandle >= 0 && !FWritable) {
    FileManager().RaiseFileManagerError(FormatStr(
        u"Cannot lock a range of the file %s (the file is open for reading only)", {FileNameLocked()}));
  }
  TCVNSectionLock lockLock(LockSection());
  // Sessions of this process share the handle, whose own locks never refuse
  // it: the in-process list decides between them first.
  if (!LockList().Lock(offset, lockLength)) return false;
  if (FHandle < 0) return true;
  const int error = osfile::LockRange(FHandle, offset, lockLength);
  if (error == 0) return true;
  LockList().Unlock(offset);
  if (error == EAGAIN) return false;
  RaiseOSError(u"Cannot lock a range of the file %s (OS Error: %s)", error);
}

bool TCVNOSFile::Unlock(int64_t offset, int64_t lockLength) {
  if (FileManager().ExclusiveFileAccess()) return TCVNFile::Unlock(offset, lockLength);
  TCVNSectionLock fileLock(FileSection());
  TCVNSectionLock lockLock(LockSection());
  TCVNFileLock released(0, 1);
  if (!LockList().Unlock(offset, &released)) return false;
  if (FHandle < 0) return true;
  const int error = osfile::UnlockRange(FHandle, released.BeginOffset(), released.ByteLength());
  if (error != 0) RaiseOSError(u"Cannot unlock a range of the file %s (OS Error: %s)", error);
  return true;
}

bool TCVNOSFile::LockRun(int64_t offset, int64_t count) {
  if (FileManager().ExclusiveFileAccess()) return TCVNFile::LockRun(offset, count);
  TCVNSectionLock fileLock(FileSection());
  if (FHandle >= 0 && !FWritable) {
    FileManager().RaiseFileManagerError(FormatStr(
        u"Cannot lock a range of the file %s (the file is open for reading only)", {FileNameLocked()}));
  }
  TCVNSectionLock lockLock(LockSection());
  if (!LockList().LockRun(offset, count)) return false;
  if (FHandle < 0) return true;
  const int error = osfile::LockRange(FHandle, offset, count);
  if (error == 0) return true;
  LockList().UnlockRun(offset, count);
  if (error == EAGAIN) return false;
  RaiseOSError(u"Cannot lock a range of the file %s (OS Error: %s)", error);
}

bool TCVNOSFile::UnlockRun(int64_t offset, int64_t count) {
  if (FileManager().ExclusiveFileAccess()) return TCVNFile::UnlockRun(offset, count);
  TCVNSectionLock fileLock(FileSection());
  TCVNSectionLock lockLock(LockSection());
  if (!LockList().UnlockRun(offset, count)) return false;
  if (FHandle < 0) return true;
  // Every byte of the run was this session's own (the in-process list keeps
  // the sessions of this process apart), so one release covers them all.
  const int error = osfile::UnlockRange(FHandle, offset, count);
  if (error != 0) RaiseOSError(u"Cannot unlock a range of the file %s (OS Error: %s)", error);
  return true;
}

bool TCVNOSFile::UnlockRuns(const std::vector<TCVNByteRun>& runs) {
  if (FileManager().ExclusiveFileAccess()) return TCVNFile::UnlockRuns(runs);
  TCVNSectionLock fileLock(FileSection());
  TCVNSectionLock lockLock(LockSection());
  if (!LockList().UnlockRuns(runs)) return false;
  if (FHandle < 0) return true;
  // The lock section keeps every session of this process from taking a byte
  // between the runs until the file system has let them go.
  size_t first = 0;
  while (first < runs.size()) {
    size_t last = first;
    while (last + 1 < runs.size()) {
      const int64_t gapBegin = runs[last].Offset + runs[last].Count;
      if (LockList().AnyHeld(gapBegin, runs[last + 1].Offset - gapBegin)) break;
      ++last;
    }
    const int64_t begin = runs[first].Offset;
    const int error = osfile::UnlockRange(FHandle, begin, runs[last].Offset + runs[last].Count - begin);
    if (error != 0) RaiseOSError(u"Cannot unlock a range of the file %s (OS Error: %s)", error);
    first = last + 1;
  }
  return true;
}

void TCVNOSFile::ReleasePhysicalLocks() {
  if (FHandle >= 0 && !FileManager().ExclusiveFileAccess() && LockList().Count() > 0)
    osfile::UnlockAll(FHandle);
}

TCVNBufferedOSFile::TCVNBufferedOSFile(TCVNFileManager& owner, std::u16string_view fileName,
                                       TCVNFileOptions options)
    : TCVNOSFile(owner, fileName, options) {
  InstallBufferManager(std::make_unique<TCVNOSFileBufferManager>(*this));
}

}  // namespace cvn
