#pragma once
// Operating-system files: each TCVNOSFile holds one POSIX file descriptor, and
// sizes, times, reads, writes, flushes and byte-range locks go straight to the
// file system. TCVNBufferedOSFile puts a block cache in front of the reads and
// writes, and TCVNBufferedOSFileManager writes every file's cache back
// periodically on a timer thread.
//
// Opening a file with foExclusive shuts out every other open of it, in this
// process or another; any other open shuts out only exclusive ones (a sharing
// lock held for as long as the handle is open). Byte-range locks are kept in
// the file object's in-process list and, unless the manager has exclusive
// file access, also as open-file-description locks of the file system, so two
// sessions of one process are refused like two processes, and a lock held by
// a process goes away when it exits.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/platform/cvnthread.h"
#include "engine/storage/files/cvnfilemgr.h"

namespace cvn {

// The physical operations of operating-system files before which a test may
// stop the process (a crash test kills it before each in turn).
enum class TCVNFileOperation : int32_t { Write, SetSize, Rename, Delete, Sync };
using TCVNFileOperationHook = std::function<void(TCVNFileOperation)>;

// A file of the file system. Threads may share it (see TCVNFile).
class TCVNOSFile : public TCVNFile {
 public:
  // A test's hook, called before each physical write, size change, rename,
  // delete and wait for the disk of every file. Set while no file is in use.
  static void SetOperationHook(TCVNFileOperationHook hook);

  TCVNOSFile(TCVNFileManager& owner, std::u16string_view fileName, TCVNFileOptions options)
      : TCVNFile(owner, fileName, options) {}
  // Closes the handle when it is still open.
  ~TCVNOSFile() override;

  int64_t FileCreated() override;
  int64_t FileModified() override;
  // Under exclusive file access the in-process list alone; otherwise the list
  // first, then the file system's lock. Raises error 600 for a lock error
  // other than a range held elsewhere, and (without exclusive file access)
  // for a file open for reading only, whose lock another process could share.
  bool Lock(int64_t offset, int64_t lockLength) override;
  bool Unlock(int64_t offset, int64_t lockLength) override;
  bool LockRun(int64_t offset, int64_t count) override;
  bool UnlockRun(int64_t offset, int64_t count) override;
  // Asks the file system once for each stretch of runs between which this
  // process holds no byte: the bytes in between are held by no session of
  // the process, so releasing them as well changes nothing that another
  // process sees.
  bool UnlockRuns(const std::vector<TCVNByteRun>& runs) override;
  // True while the file holds an open handle.
  bool HandleOpen();

 protected:
  void PhysicalCreate() override;
  bool PhysicalCreateNew() override;
  void PhysicalOpen() override;
  void PhysicalRelease(bool forceClose) override;
  bool PhysicalOpened() override { return FHandle >= 0; }
  void PhysicalRename(std::u16string_view newFileName, bool replaceExisting) override;
  void PhysicalDelete() override;
  void PhysicalSync() override;
  void PhysicalSyncData() override;
  void PhysicalStartWriteBack(int64_t offset, int64_t length) override;
  int64_t PhysicalSize() override;
  void PhysicalSetSize(int64_t value) override;
  int32_t PhysicalRead(int64_t offset, int32_t count, void* buffer) override;
  bool PhysicalReadsConcurrent() const noexcept override { return true; }
  int32_t PhysicalReadBlocks(int64_t offset, int32_t blockSize, uint8_t* const* blocks,
                             int32_t count) override;
  int32_t PhysicalWrite(int64_t offset, int32_t count, const void* buffer) override;
  int32_t PhysicalWritePieces(int64_t offset, const uint8_t* const* pieces, const int32_t* sizes,
                              int32_t count) override;
  // Maps a file whose handle shuts out every other open (an exclusive open;
  // see the class comment) when the manager's MappedReads allows it, and
  // only bytes below the size the handle has given the file: another
  // process cannot cut such a file short under the mapping, and this one
  // ends the mapping before it cuts the file short itself or lets go of the
  // handle. A shared file is never mapped. A disk error under a copy from
  // the mapping is a SIGBUS where a read call answers an error: the copy
  // survives it (see CopyFromMapping) and the read raises that error.
  const uint8_t* PhysicalMapped(int64_t offset, int32_t count, bool remap) override;
  // The handle maps nothing more (FMapRefused) until it is opened again;
  // the mapping ends now with Unmap, otherwise with the handle or the next
  // size change.
  void PhysicalMappedFault(bool unmap) override;
  // Asks for the bytes in the mapping a copy last went through, as far as
  // the file then reached (FPrefetchMap, FPrefetchSize).
  void PhysicalPrefetch(int64_t offset, int32_t count) const noexcept override;
  void ReleasePhysicalLocks() override;
  // Waits until the folder of FileName holds its entries on disk; raises
  // error 600 when that fails. A folder in which a file was made or renamed
  // is synced with the next wait for the disk of any file in it
  // (PhysicalSync: a durable cycle, or the flush-to-disk setting); a rename
  // under the flush-to-disk setting syncs it at once.
  virtual void PhysicalSyncFolder(std::u16string_view fileName);

 private:
  // The options an open uses: the file's, plus foExclusive for a lockable file
  // under exclusive file access.
  TCVNFileOptions HandleOptions();
  [[noreturn]] void RaiseOSError(std::u16string_view tmpl, int error);

  // Ends the mapping (before the handle goes or the file is cut short) and
  // forgets the file's size, which the next mapping takes afresh.
  void Unmap() noexcept;
  // FPrefetchMap and FPrefetchSize made the mapping's and the size's now.
  void PublishPrefetchMap() noexcept;

  int FHandle = -1;
  bool FWritable = false;  // the handle was opened for writing
  // The read-only mapping of the file (see PhysicalMapped), FMapLength bytes
  // from its start (room for growth past the file's end, never touched), and
  // the file's size as this handle made it (-1: not known yet): only bytes
  // below it are read through the mapping. Changed inside the file section;
  // the mapping only while nobody reads through it.
  const uint8_t* FMap = nullptr;
  int64_t FMapLength = 0;
  int64_t FMapFileSize = -1;
  // Set when mapping failed or cannot serve this handle: it reads the
  // system's way until the handle is opened again.
  bool FMapRefused = false;
  // The mapping and the file's size below which PhysicalPrefetch may ask
  // for its bytes, published for readers without the file section: set
  // when a copy is let through the mapping, cleared before it ends.
  std::atomic<const uint8_t*> FPrefetchMap{nullptr};
  std::atomic<int64_t> FPrefetchSize{0};
};

// An operating-system file whose reads and writes go through a block cache.
class TCVNBufferedOSFile : public TCVNOSFile {
 public:
  TCVNBufferedOSFile(TCVNFileManager& owner, std::u16string_view fileName, TCVNFileOptions options);
};

// Files of the file system, looked up by name on disk. Names are compared as
// the file system compares them (case-sensitively). Threads may share it.
class TCVNOSFileManager : public TCVNFileManager {
 public:
  ~TCVNOSFileManager() override;

  // From a directory listing: the files (not directories) in the mask's
  // folder whose names match the mask's last element.
  void GetFileNames(std::u16string_view mask, bool includeExtensions, TCVNStringsList& fileNames) override;
  // A directory counts as existing; the times and size of a missing file or a directory are 0.
  bool FileExists(std::u16string_view value, TCVNFileOptions options) override;
  int64_t FileCreation(std::u16string_view value, TCVNFileOptions options) override;
  int64_t FileModification(std::u16string_view value, TCVNFileOptions options) override;
  int64_t FileSize(std::u16string_view value, TCVNFileOptions options) override;
  bool PathExists(std::u16string_view value) override;
  // Creates every missing folder of the path; true when the folder exists afterwards.
  bool CreatePath(std::u16string_view value) override;
  // Removes the (empty) folder; true when that worked.
  bool DeletePath(std::u16string_view value) override;

 protected:
  bool GetVirtualOnly() override { return false; }
  bool GetCaseInsensitive() override { return false; }
  std::unique_ptr<TCVNFile> CreateFileObject(std::u16string_view fileName, TCVNFileOptions options) override;
};

// Operating-system files behind block caches, written back every
// FlushInterval seconds (each file once its last flush is FileFlushAge
// seconds old) by a timer thread. Threads may share it.
class TCVNBufferedOSFileManager : public TCVNOSFileManager {
 public:
  TCVNBufferedOSFileManager();
  // Stops the timer and writes every cache back (an error there is written
  // to standard error).
  ~TCVNBufferedOSFileManager() override;

  // Also starts the flush timer (none when the flush interval is 0).
  void Initialize() override;
  // Stops the timer, writes every file's cache regardless of age, then frees
  // the files. Raises (and frees nothing) when blocks cannot be written.
  void Reset() override;
  int32_t FlushInterval() const noexcept { return FFlushInterval; }
  bool FlushTimerRunning() const { return FFlushTimer->Running(); }

 protected:
  // Seconds between two runs of the flush timer; 0 runs no timer.
  virtual int32_t GetFlushInterval() { return 60; }
  std::unique_ptr<TCVNFile> CreateFileObject(std::u16string_view fileName, TCVNFileOptions options) override;

 private:
  void FlushTimerTick() noexcept;

  std::unique_ptr<TCVNThreadTimer> FFlushTimer;
  int32_t FFlushInterval = 0;
};

}  // namespace cvn
