#pragma once
// The file manager and its shared file objects. Every engine file is opened
// through a TCVNFileManager, which keeps one TCVNFile per file name however
// many streams are open on it, counts the streams, and hands each caller a
// TCVNFileStream. The file object also keeps, inside the process, the locks
// that sessions take on the file: byte-range locks always, and under exclusive
// file access (one process owns the files) the read/write lock slots and row
// locks that would otherwise be byte-range locks of the file system.
//
// Both classes are abstract: the back-ends (operating-system, buffered and
// memory files) say how bytes are stored. A back-end file may carry a block
// cache (TCVNFileBufferManager); its reads and writes then go through the
// cache, and the cache is written back at the last close, on Flush and when it
// needs room.
//
// Ownership: the manager owns its file objects; a stream owns nothing and
// must be freed by its caller (which ends its use of the file) before the
// manager goes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/containers/cvnbitmap.h"
#include "engine/foundation/containers/cvnstringslist.h"
#include "engine/foundation/io/cvnfileapi.h"
#include "engine/foundation/platform/cvnsync.h"
#include "engine/storage/files/cvnfilelocks.h"
#include "engine/storage/files/cvniostats.h"

namespace cvn {

class TCVNFileManager;
class TCVNFileStream;
class TCVNFileBufferManager;
class TCVNOSFileBufferManager;

// One file shared by every stream open on it. Threads may share it: the file
// section guards the use count, the back-end state and every physical read and
// write; the lock section guards the in-process locks; the session section the
// session count. Lock order: the manager's list lock, the file section, the
// lock section.
class TCVNFile : public TCVNBaseObject {
 public:
  TCVNFile(TCVNFileManager& owner, std::u16string_view fileName, TCVNFileOptions options);
  ~TCVNFile() override;
  TCVNFile(const TCVNFile&) = delete;
  TCVNFile& operator=(const TCVNFile&) = delete;

  TCVNFileManager& FileManager() const noexcept { return FFileManager; }
  // Tells this file object from any other of the process, one freed before
  // it at the same address included.
  uint64_t Serial() const noexcept { return FSerial; }
  TCVNFileOptions FileOptions() const noexcept { return TCVNFileOptions::FromBits(FFileOptions.load()); }
  void SetFileOptions(TCVNFileOptions value) noexcept { FFileOptions.store(value.Bits()); }
  // The full path as given to the manager.
  std::u16string FileName();
  // Open streams on this file.
  int32_t UseCount();
  // The block cache of a buffered file; nullptr for other files.
  TCVNFileBufferManager* BufferManager() const noexcept { return FBufferManager.get(); }
  // A new stamp after every change of the content through this object (a
  // write, a size change, a creation, an open that (re)opened the back-end,
  // the last close, a rename, a delete), once the change is done; each stamp
  // is handed out once in the process, so no other file object ever shows
  // it. A stamp taken before a read and found again later proves that
  // nothing written through this object came in between; only a process
  // that owns its files (exclusive file access) may take that for the file's
  // content itself (see TCVNFileStream::OwnedContentStamp).
  uint64_t ContentStamp() const noexcept { return FContentStamp.load(std::memory_order_acquire); }

  // The cache's statistics for a buffered file; otherwise the name and zeros.
  void GetIOStatistics(TCVNIOStatistics& statistics);
  // The size as readers see it (a buffered file's cache runs ahead of the disk).
  int64_t FileSize();
  // Raises error 600 when the back-end cannot change the size, 601 when a
  // buffered file's blocks cannot be written first; the size is then unchanged.
  void SetFileSize(int64_t value);
  // Local engine timestamps; 0 when the back-end cannot tell.
  virtual int64_t FileCreated() { return 0; }
  virtual int64_t FileModified() { return 0; }
  // True while a write only copies into memory (no call to the system): many
  // small writes then cost what one large one does.
  virtual bool WritesInMemory() { return false; }
  // Time of the last cache flush (UTC engine timestamp, ms).
  int64_t FileFlushed();
  void SetFileFlushed(int64_t value);
  // Seconds a buffered file's blocks may wait before the flush timer writes them.
  int32_t FileFlushAge();
  // Whether a flush that wrote blocks also waits for the disk.
  bool FileFlushDisk();

  // Creates the file empty (or empties the file a kept handle holds) and
  // returns a new stream on it. Raises error 600 when that fails.
  std::unique_ptr<TCVNFileStream> CreateNew();
  // Opens the file when nobody uses it yet and returns a new stream on it.
  // Raises error 600 when it cannot be opened.
  std::unique_ptr<TCVNFileStream> Open();
  // Creates the file when no file of its name exists, else opens the one
  // that does (never emptying it), and returns a new stream on it; Created
  // tells which. Requires: nobody of this process uses the file. Raises
  // error 600 when it can be neither created nor opened.
  std::unique_ptr<TCVNFileStream> CreateOrOpen(bool& created);
  // Ends one use, or all of them with ForceClose. When the last use ends the
  // in-process locks are cleared, a buffered file's blocks are written and the
  // back-end lets go of the file. Raises nothing: when a buffered file's
  // blocks cannot be written the file keeps them and its handle (see
  // HasUnwrittenBlocks), unless ForceClose, which drops them.
  void Close(bool forceClose) noexcept;
  // True while a buffered file holds blocks not yet written to the back-end.
  bool HasUnwrittenBlocks();
  // Moves the unused file to a new name; with ReplaceExisting a file of that
  // name is replaced in one step, else it makes the rename fail. Raises error
  // 600 (and keeps the old name) when the back-end cannot. Requires: the
  // manager's list lock is held for writing (the list is sorted by name).
  void Rename(std::u16string_view newFileName, bool replaceExisting = false);
  // Deletes the unused file; a buffered file's unwritten blocks are dropped.
  // Raises error 600 when the back-end cannot.
  void Delete();
  // A buffered file writes its queued blocks (with CheckAge only when its last
  // flush is at least FileFlushAge seconds old) and, when that wrote something
  // and FileFlushDisk is set, waits for the disk. A file without a cache has
  // handed every write to the operating system already; it waits for the disk
  // only when its manager's flush-to-disk setting (GetFileBufferFlushDisk) is
  // on. Raises 601 (the blocks stay queued) or 600 when that fails.
  void Flush(bool checkAge);
  // Writes a buffered file's queued blocks, then waits for the disk whatever
  // the settings. Raises as Flush does.
  void FlushToDisk();
  // The same for the file's bytes alone: a folder entry made or changed for
  // it is left to the next wait of a file in the folder (for a file that
  // takes its final name later, by a rename that has its own wait).
  void FlushDataToDisk();
  // A hint that the bytes of the range, already written, may go to the disk
  // now, so that a later FlushToDisk waits less; a long sequential writer
  // gives it as it goes. Nothing for a buffered file or a back-end without
  // such a hint.
  void StartWriteBack(int64_t offset, int64_t length);

  // Positioned reads and writes: the byte count moved, or -1 when the back-end
  // failed (for a write also at a negative offset or one that would end past
  // the largest 64-bit position). A read stops at the end of the file. A
  // buffered file raises 601 instead of answering -1 when its cache cannot
  // read or write a block; a failed write then leaves the file as it was.
  int32_t Read(int64_t offset, int32_t count, void* buffer);
  int32_t Read(int64_t offset, int32_t count, TCVNBytes& buffer, int32_t bufferOffset);
  int32_t Write(int64_t offset, int32_t count, const void* buffer);
  int32_t Write(int64_t offset, int32_t count, const TCVNBytes& buffer, int32_t bufferOffset);
  // Read for a caller that keeps the bytes itself (a row the row file
  // caches as a row): a buffered file whose cache would take whole blocks
  // for them reads only the bytes asked for, past the cache and without
  // caching anything (see TCVNFileBufferManager::LoneRange), unless another
  // session's write came in meanwhile, which Read then serves. Bytes the
  // cache holds whole are copied from it under one look-up of each block
  // (see TCVNFileBufferManager::ReadCached). A back-end
  // that maps the file (see PhysicalMapped) has any bytes on disk that the
  // cache does not hold copied from the mapping, lone or not (a block read
  // twice, a walk): no system call, and nothing cached. The bytes and the errors are Read's; a
  // fault under the copy (a page the disk cannot deliver) raises 601 as a
  // read call that fails does, and the file is read the system's way from
  // then on (see PhysicalMappedFault).
  int32_t ReadLone(int64_t offset, int32_t count, void* buffer);
  // A hint for a caller that reads Count bytes from Offset with ReadLone
  // soon (a row found through an index): a back-end that maps the file asks
  // the processor for the mapped bytes now, so that the copy need not wait
  // for them. Takes no lock and reads nothing; a stale mapping only wastes
  // the hint (a fetch ahead never faults).
  void PrefetchLone(int64_t offset, int32_t count) const noexcept { PhysicalPrefetch(offset, count); }
  // Read and Write for a commit's stretch of the file (read once inside its
  // write cycle, laid over and written back whole): a buffered file copies
  // the blocks its cache holds and reads the others straight from the
  // back-end without caching them, and writes the bytes to the back-end at
  // once, bringing the blocks its cache holds up to date (see
  // TCVNFileBufferManager::ReadAround and WriteAround). The bytes and the
  // answers are Read's and Write's, but that a buffered file's failed
  // WriteAround answers what the back-end did (-1 or short) and its cache
  // then holds none of the range's clean blocks. With extend, a write that
  // passes the file's end goes to the back-end at once too (see
  // TCVNFileBufferManager::WriteAround).
  int32_t ReadAround(int64_t offset, int32_t count, void* buffer);
  int32_t WriteAround(int64_t offset, int32_t count, const void* buffer, bool extend = false);

  // Byte-range locks. False at once when another session of this process or
  // another process holds any byte of the range; Unlock releases the lock that
  // begins at Offset, whatever its length, and answers false when none does.
  // Requires: Offset >= 0 and LockLength >= 1 (std::invalid_argument).
  virtual bool Lock(int64_t offset, int64_t lockLength);
  virtual bool Unlock(int64_t offset, int64_t lockLength);
  // Takes the bytes Offset .. Offset + Count - 1 as one-byte locks of their
  // own in one step (one system call for a run of row locks), all or none:
  // false at once when any of them is held. Unlock and UnlockRun release
  // them. Requires: Offset >= 0 and Count >= 1 (std::invalid_argument).
  virtual bool LockRun(int64_t offset, int64_t count);
  // Releases the one-byte locks at Offset .. Offset + Count - 1 in one step
  // (one system call for a run of row locks); false (nothing released)
  // unless each of them is held as a lock of its own.
  virtual bool UnlockRun(int64_t offset, int64_t count);
  // Releases several runs of one-byte locks (ascending, not overlapping) in
  // one step, as UnlockRun would release each; false (nothing released)
  // unless every byte of every run is held as a lock of its own.
  virtual bool UnlockRuns(const std::vector<TCVNByteRun>& runs);
  // The in-process byte-range locks held now (a copy).
  std::vector<TCVNFileLock> HeldLocks();

  // Emulation of the lock file's locks under exclusive file access.
  // The session count: Inc answers the new count; Dec stops at 0.
  int32_t ExclusiveIncSessionCount();
  void ExclusiveDecSessionCount();
  int32_t ExclusiveSessionCount();
  // Sizes the read/write lock slots, only while there are none.
  void ExclusiveSetReadWriteLockCount(int32_t count);
  // Enter or leave slot LockIndex (0-based) for reading or writing, waiting at
  // most WaitTimeout ms (-1 without limit). False when the lock was not had,
  // or the slot does not exist.
  // A slot that exists already is found inline: the table's and the
  // catalog's read locks of every query come here.
  bool ExclusiveReadLock(int32_t lockIndex, int32_t waitTimeout) {
    TCVNReadWriteLock* slot = MadeLockSlot(lockIndex);
    if (slot == nullptr) slot = LockSlot(lockIndex, true);
    return slot != nullptr && slot->EnterRead(WaitTime(waitTimeout));
  }
  bool ExclusiveReadUnlock(int32_t lockIndex) {
    TCVNReadWriteLock* slot = MadeLockSlot(lockIndex);
    return slot != nullptr && slot->LeaveRead();
  }
  bool ExclusiveWriteLock(int32_t lockIndex, int32_t waitTimeout);
  bool ExclusiveWriteUnlock(int32_t lockIndex);
  // Row locks by row number: false for 0 (or less), for a row already locked
  // (LockRow) or not locked (UnlockRow).
  bool ExclusiveLockRow(int32_t rowNumber);
  bool ExclusiveUnlockRow(int32_t rowNumber);
  // Rows FirstRow .. FirstRow + Count - 1 under one hold of the lock
  // section: all of them, or none (false) when one is locked already or the
  // numbers are out of range.
  bool ExclusiveLockRows(int32_t firstRow, int32_t count);
  // Every row of the runs (first row, count; ascending, apart) given back
  // under one hold of the lock section; false, giving back none, when one of
  // them is not locked or the runs are not so ordered.
  bool ExclusiveUnlockRowRuns(const std::vector<std::pair<int32_t, int32_t>>& runs);
  // Every row lock of the file given back under one hold of the lock
  // section when the rows locked are exactly those of Rows (a transaction
  // giving back all it took): true then; false, giving back none, otherwise.
  bool ExclusiveUnlockAllRows(const TCVNSparseBitmap& rows);

 protected:
  // The back-end. Every hook runs inside the file section.
  //
  // Creates the file empty (the file's options plus foCreate say how).
  virtual void PhysicalCreate() = 0;
  // Creates the file empty only when no file of its name exists: false (and
  // nothing made) when one does. Here: PhysicalCreate, for back-ends whose
  // files exist only while listed by their manager.
  virtual bool PhysicalCreateNew() {
    PhysicalCreate();
    return true;
  }
  // Opens the file; called when no stream uses it. A back-end may add
  // foReadOnly to the file's options when it could only open it for reading.
  virtual void PhysicalOpen() = 0;
  // The last use has ended (use count 0): let go of the file unless the
  // back-end keeps it open for the next use (ForceClose never keeps it).
  virtual void PhysicalRelease(bool forceClose) = 0;
  // True while the back-end holds the file open.
  virtual bool PhysicalOpened() = 0;
  virtual void PhysicalRename(std::u16string_view newFileName, bool replaceExisting) = 0;
  virtual void PhysicalDelete() = 0;
  // Waits until the back-end's data is on disk (nothing for memory files).
  virtual void PhysicalSync() = 0;
  // The same without the file's folder entry; a back-end without the
  // difference syncs as PhysicalSync.
  virtual void PhysicalSyncData() { PhysicalSync(); }
  // See StartWriteBack; never raises.
  virtual void PhysicalStartWriteBack(int64_t /*offset*/, int64_t /*length*/) {}
  virtual int64_t PhysicalSize() = 0;
  virtual void PhysicalSetSize(int64_t value) = 0;
  // Byte count moved, or -1 on failure; never raises.
  virtual int32_t PhysicalRead(int64_t offset, int32_t count, void* buffer) = 0;
  // True when PhysicalRead may run past the file section while other hooks
  // run inside it (positional reads of a handle only a content change
  // replaces): a buffered file's misses then read the disk outside it.
  virtual bool PhysicalReadsConcurrent() const noexcept { return false; }
  // The address of Count bytes from Offset in a read-only mapping of the
  // file, for a lone read (see ReadLone) to copy in place of a PhysicalRead:
  // nullptr when the back-end maps no such bytes. The bytes are read only
  // while the miss-reads lock is held shared, taken before the file section
  // is left, so that no mapping is replaced or ended under a reader. With
  // Remap the back-end may first replace a mapping too short for them.
  // Requires: the file section is held, and with Remap also the miss-reads
  // lock exclusively (nobody reads through the present mapping).
  virtual const uint8_t* PhysicalMapped(int64_t /*offset*/, int32_t /*count*/, bool /*remap*/) {
    return nullptr;
  }
  // A copy from bytes PhysicalMapped gave has faulted (a page the disk could
  // not deliver, or one past the end of a file cut short behind the
  // back-end's back): the back-end maps nothing more of the file, so that
  // its reads go the system's way, until it is opened again. With Unmap
  // nobody reads through the mapping (the miss-reads lock is held
  // exclusively) and it may end it at once. Requires: the file section is
  // held.
  virtual void PhysicalMappedFault(bool /*unmap*/) {}
  // PrefetchLone's hint: nothing here. Any thread, no lock held; never reads.
  virtual void PhysicalPrefetch(int64_t /*offset*/, int32_t /*count*/) const noexcept {}
  // PhysicalRead of Count whole blocks of BlockSize bytes from Offset, block
  // i into Blocks[i]: the bytes read (less than all of them when the file
  // ends first), or -1. Here one PhysicalRead a block; a back-end that can
  // scatter one read over the blocks does so. Never raises.
  virtual int32_t PhysicalReadBlocks(int64_t offset, int32_t blockSize, uint8_t* const* blocks,
                                     int32_t count);
  virtual int32_t PhysicalWrite(int64_t offset, int32_t count, const void* buffer) = 0;
  // PhysicalWrite of Count pieces one after another from Offset, piece i
  // Sizes[i] bytes from Pieces[i]: the bytes written, or -1. Here the
  // pieces are gathered into one PhysicalWrite; a back-end that can gather
  // one write from them does so (a cache's run of blocks, without a copy).
  // Never raises.
  virtual int32_t PhysicalWritePieces(int64_t offset, const uint8_t* const* pieces, const int32_t* sizes,
                                      int32_t count);
  // Lets go of the locks the back-end took for the in-process byte-range
  // locks (which are about to be cleared). Runs inside the lock section too.
  virtual void ReleasePhysicalLocks();

  // Gives the file a block cache: from then on reads and writes go through
  // it. Called by a buffered back-end's constructor.
  void InstallBufferManager(std::unique_ptr<TCVNFileBufferManager> bufferManager);
  // The in-process byte-range lock list. Requires: the lock section is held.
  TCVNFileLockList& LockList() noexcept { return FLocks; }
  TCVNCriticalSection& FileSection() noexcept { return FFileSection; }
  TCVNCriticalSection& LockSection() noexcept { return FLockSection; }
  // The file's name without taking the file section. Requires: the file
  // section is held.
  const std::u16string& FileNameLocked() const noexcept { return FFileName; }

 private:
  friend class TCVNOSFileBufferManager;
  friend class TCVNFileManager;

  // After a copy from the mapping of a lone read faulted: the back-end stops
  // mapping the file and the read raises 601 as a failed read call does.
  // Requires: neither the file section nor the miss-reads lock is held.
  [[noreturn]] void RaiseMappedCopyFault(int64_t offset, int32_t count);
  // Writes a buffered file's queued blocks (FlushToDisk, FlushDataToDisk).
  // Requires: the file section is held.
  void FlushQueuedBlocks();

  // The read/write lock of a slot, made on first use with Create; nullptr for
  // a slot that does not exist (or is unused, without Create).
  TCVNReadWriteLock* LockSlot(int32_t lockIndex, bool create);
  // A lock's wait in ms as the read/write lock takes it (-1: without limit).
  static uint32_t WaitTime(int32_t waitTimeout) noexcept {
    return waitTimeout < 0 ? CVNInfinite : static_cast<uint32_t>(waitTimeout);
  }
  // LockSlot without Create.
  TCVNReadWriteLock* MadeLockSlot(int32_t lockIndex) const noexcept {
    if (lockIndex < 0 || lockIndex >= FSlotCount.load(std::memory_order_acquire)) return nullptr;
    return FSlotTable[static_cast<size_t>(lockIndex)].load(std::memory_order_acquire);
  }
  // At the last close: the byte-range locks always, and the lock slots and row
  // locks under exclusive file access.
  void ClearLocks();
  // Lets go of an unused file whose content is about to be replaced: cached
  // blocks are dropped unwritten and the handle is closed.
  void Forget() noexcept;

  TCVNFileManager& FFileManager;
  const uint64_t FSerial;
  TCVNCriticalSection FFileSection;
  std::atomic<uint32_t> FFileOptions;
  std::u16string FFileName;
  int32_t FUseCount = 0;
  std::atomic<uint64_t> FContentStamp{0};
  // Held shared by a miss's read past the file section, exclusively by
  // every content change.
  std::shared_mutex FMissReads;
  int64_t FFlushed = 0;
  std::unique_ptr<TCVNFileBufferManager> FBufferManager;

  TCVNCriticalSection FLockSection;
  TCVNFileLockList FLocks;
  // The read/write lock slots: the table is sized and each slot made under
  // the lock section (FMadeSlots owns them), but a slot is found without it,
  // since every read lock of a session looks one up. The table and its size
  // are published with release order, and a slot once made stays until
  // ClearLocks at the last close.
  std::unique_ptr<std::atomic<TCVNReadWriteLock*>[]> FSlotTable;
  std::atomic<int32_t> FSlotCount{0};
  std::vector<std::unique_ptr<TCVNReadWriteLock>> FMadeSlots;
  TCVNSparseBitmap FRowLocks;

  TCVNCriticalSection FSessionSection;
  int32_t FSessionCount = 0;
};

// Opens, creates, renames and deletes files, one shared TCVNFile per name.
// Threads may share a manager: the list of files is guarded by a read/write
// lock (create, open, close, rename and delete write; look-ups, statistics,
// name lists and flushes read).
//
// Two-phase start: construct, then Initialize before any other call (a
// manager used before Initialize raises std::logic_error). The settings
// hooks (GetExclusiveFileAccess ... GetFileBufferFlushDisk) describe a
// memory-only manager here; back-ends and the engine's own managers override
// them.
class TCVNFileManager : public TCVNCustomFileManager {
 public:
  TCVNFileManager() = default;
  // Resets (see Reset); an error there is written to standard error, and the
  // files are freed all the same.
  ~TCVNFileManager() override;
  TCVNFileManager(const TCVNFileManager&) = delete;
  TCVNFileManager& operator=(const TCVNFileManager&) = delete;

  // Copies the first five settings hooks and GetMappedReads into the manager.
  virtual void Initialize();
  // Writes the unwritten blocks of buffered files, then frees every file
  // object (streams still open on them must not be used afterwards). Raises
  // (and frees nothing) when blocks cannot be written.
  virtual void Reset();

  bool Initialized() const noexcept { return FInitialized; }
  bool ExclusiveFileAccess() const noexcept { return FExclusiveFileAccess; }
  bool VirtualOnly() const override { return FVirtualOnly; }
  bool CaseInsensitive() const noexcept { return FCaseInsensitive; }
  int64_t MaximumLockedFileSize() const noexcept { return FMaximumLockedFileSize; }
  int64_t MaximumFileSize() const noexcept { return FMaximumFileSize; }
  // Whether a back-end that can may serve lone reads (see TCVNFile::ReadLone)
  // from a read-only mapping of a file it holds open exclusively.
  bool MappedReads() const noexcept { return FMappedReads; }
  // Files listed now.
  int32_t NumFiles();

  // Per-file settings of the block cache.
  virtual int32_t GetFileBufferBlockSize(std::u16string_view fileName);
  virtual int64_t GetMaximumFileBufferSize(std::u16string_view fileName);
  virtual int32_t GetFileBufferFlushAge(std::u16string_view fileName);
  virtual bool GetFileBufferFlushDisk(std::u16string_view fileName);

  // Creates the file empty and returns a stream positioned at 0. Raises error
  // 600 when the file is in use or cannot be created.
  std::unique_ptr<TCVNFileStream> CreateStream(std::u16string_view value, TCVNFileOptions options);
  // Opens the file and returns a stream positioned at 0. Raises error 600
  // when the file or the request is exclusive and the file is in use, when a
  // memory-only manager does not list it, or when it cannot be opened.
  std::unique_ptr<TCVNFileStream> OpenStream(std::u16string_view value, TCVNFileOptions options);
  // Opens the file when it exists (as OpenStream), else creates it (as
  // CreateStream), in one step also against another process creating it at
  // the same moment: an existing file is never emptied. Created tells which.
  std::unique_ptr<TCVNFileStream> CreateOrOpenStream(std::u16string_view value, TCVNFileOptions options,
                                                     bool& created);
  std::unique_ptr<TCVNCustomFileStream> CreateFile(std::u16string_view value,
                                                   TCVNFileOptions options) override;
  std::unique_ptr<TCVNCustomFileStream> OpenFile(std::u16string_view value, TCVNFileOptions options) override;
  // Renames or deletes a file nobody uses; error 600 otherwise.
  void RenameFile(std::u16string_view value, std::u16string_view newFileName);
  // Moves the file Value over the file Target in one step (Target need not
  // exist): afterwards Target holds what Value held and Value is gone. Both
  // must be unused; error 600 otherwise or when the back-end cannot.
  void ReplaceFile(std::u16string_view value, std::u16string_view target);
  void DeleteFile(std::u16string_view value) override;
  // Flush(CheckAge) on every listed file; raises the first failure after
  // trying them all.
  void FlushFiles(bool checkAge);
  // Ends a stream's use of File; run by the stream's destructor. A file whose
  // last use ended is forgotten unless the manager keeps unused files (memory
  // only, or exclusive file access) or it still holds unwritten blocks; a
  // temporary file is deleted.
  void CloseFile(TCVNFile& file) noexcept { CloseFile(&file, file.Serial()); }
  // The same for the file object that had that address and serial when the
  // stream was made: nothing when it is no longer listed (a stream freed after
  // Reset), and FileObject is then never read.
  void CloseFile(const TCVNFile* fileObject, uint64_t fileSerial) noexcept;

  // Names (without path, with or without extension) of the listed files whose
  // full name matches Mask ("*" wildcards).
  virtual void GetFileNames(std::u16string_view mask, bool includeExtensions, TCVNStringsList& fileNames);
  // One entry per listed file, in name order.
  void GetAllFileIOStatistics(TCVNIOStatisticsArray& statistics);
  // The sum over the listed files whose name matches Mask.
  void GetFileIOStatistics(std::u16string_view mask, TCVNIOStatistics& statistics);

  // By name; here from the list of files, on disk for the operating-system
  // managers. Missing files answer false or 0 and raise nothing.
  bool FileExists(std::u16string_view value, TCVNFileOptions options) override;
  virtual int64_t FileCreation(std::u16string_view value, TCVNFileOptions options);
  virtual int64_t FileModification(std::u16string_view value, TCVNFileOptions options);
  virtual int64_t FileSize(std::u16string_view value, TCVNFileOptions options);
  virtual bool PathExists(std::u16string_view value);
  virtual bool CreatePath(std::u16string_view value);
  virtual bool DeletePath(std::u16string_view value);

  // Error 600 "File manager error (%s)" around the text.
  [[noreturn]] void RaiseFileManagerError(std::u16string_view text);
  [[noreturn]] void RaiseCreateError(std::u16string_view fileName, std::u16string_view osError);
  [[noreturn]] void RaiseOpenError(std::u16string_view fileName, std::u16string_view osError);
  [[noreturn]] void RaiseAccessDenied(std::u16string_view fileName);
  [[noreturn]] void RaiseFileNotFound(std::u16string_view fileName);
  [[noreturn]] void RaiseRenameError(std::u16string_view fileName, std::u16string_view newFileName,
                                     std::u16string_view osError);
  [[noreturn]] void RaiseDeleteError(std::u16string_view fileName, std::u16string_view osError);

 protected:
  virtual bool GetExclusiveFileAccess() { return true; }
  virtual bool GetVirtualOnly() { return true; }
  virtual bool GetCaseInsensitive() { return true; }
  virtual int64_t GetMaximumLockedFileSize() { return 2000000000; }
  virtual int64_t GetMaximumFileSize() { return 2000000000; }
  virtual bool GetMappedReads() { return true; }
  // The back-end's file object for a name not yet listed.
  virtual std::unique_ptr<TCVNFile> CreateFileObject(std::u16string_view fileName,
                                                     TCVNFileOptions options) = 0;
  virtual std::unique_ptr<TCVNFileStream> CreateFileStream(TCVNFile& fileToUse);

  // Whether Text matches the wildcard Mask under the manager's case rule.
  bool MatchesMask(std::u16string_view text, std::u16string_view mask) const;
  // Frees every file object. Requires: nothing else uses the files.
  void FreeFiles() noexcept;
  // The end of a manager's life: writes what buffered files still hold (an
  // error is written to standard error) and frees the files. A subclass whose
  // files call back into it runs this in its own destructor.
  void ShutDown() noexcept;

 private:
  friend class TCVNFile;

  void CheckInitialized() const;
  // Binary search of the sorted list; true with IndexPos at the match, else
  // false with IndexPos at the insertion point. Requires: the list lock is held.
  bool FindFile(std::u16string_view value, int32_t& indexPos) const;
  // Makes the file object for a name not listed, creates or opens it and
  // lists it at IndexPos; nothing is listed when that fails. Requires: the
  // list lock is held for writing.
  std::unique_ptr<TCVNFileStream> ListNewFile(int32_t indexPos, std::u16string_view value,
                                              TCVNFileOptions options, bool create);
  // Opens a listed file, refusing (600) an exclusive request or file in use.
  // Requires: the list lock is held for writing.
  std::unique_ptr<TCVNFileStream> OpenListedFile(TCVNFile& file, std::u16string_view value,
                                                 TCVNFileOptions options);

  bool FInitialized = false;
  bool FExclusiveFileAccess = true;
  bool FVirtualOnly = true;
  bool FCaseInsensitive = true;
  int64_t FMaximumLockedFileSize = 2000000000;
  int64_t FMaximumFileSize = 2000000000;
  bool FMappedReads = true;
  std::vector<std::unique_ptr<TCVNFile>> FFiles;  // sorted by file name
  TCVNReadWriteLock FFilesLock;
};

}  // namespace cvn
