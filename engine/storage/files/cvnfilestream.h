#pragma once
// TCVNFileStream: the stream through which all reads, writes, seeks and
// byte-range locks of one open file go. It keeps its own position over the
// shared file object; positions are 64-bit.

#include <cstdint>
#include <string>

#include "engine/storage/files/cvnfilemgr.h"

namespace cvn {

// One caller's stream over a shared file. Not shared between threads without
// outside locking (the file object under it may be). Freeing the stream ends
// the caller's use of the file; it must be freed before its manager. A stream
// whose file object went with the manager's Reset may still be freed (and
// must not be used otherwise).
class TCVNFileStream : public TCVNCustomFileStream {
 public:
  explicit TCVNFileStream(TCVNFile& fileToUse)
      : FFileManager(fileToUse.FileManager()), FFileObject(fileToUse), FFileSerial(fileToUse.Serial()) {}
  ~TCVNFileStream() override;

  TCVNFile& FileObject() const noexcept { return FFileObject; }

  int64_t Position() const override { return FPosition; }
  void SetPosition(int64_t value) override { Seek(value, orBeginning); }
  int64_t Size() const override { return FFileObject.FileSize(); }
  // Sets the file's size (a negative size counts as 0) and moves a position
  // that lay beyond it back to it. Raises error 600 or 601 when the file
  // cannot change its size.
  void SetSize(int64_t value) override;
  // orBeginning sets the position, orCurrent adds to it, orEnd adds to the
  // file's size; the position may lie past the end. A position before the
  // start or past the largest 64-bit position raises error 600 and leaves the
  // position where it was.
  int64_t Seek(int64_t offset, TCVNStreamOrigin origin) override;
  // Read and write at the position, which advances by the bytes moved; -1
  // leaves it where it was (a write answers -1 when it would end past the
  // largest 64-bit position). A buffered file raises 601 instead of answering
  // -1 (see TCVNFile::Read).
  int32_t Read(std::vector<uint8_t>& buffer, int32_t offset, int32_t count) override;
  int32_t Read(void* buffer, int32_t count) override;
  // Read through TCVNFile::ReadLone: for bytes the caller keeps itself.
  int32_t ReadLone(void* buffer, int32_t count);
  int32_t Write(const std::vector<uint8_t>& buffer, int32_t offset, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;

  TCVNFileOptions Options() const override { return FFileObject.FileOptions(); }
  // Hands the file's buffered blocks to the operating system (and to the disk
  // when the manager says so). Raises 601 or 600, keeping every unwritten
  // block, when that fails.
  void Flush() override { FFileObject.Flush(false); }
  // The same, always waiting for the disk.
  void FlushToDisk() override { FFileObject.FlushToDisk(); }
  // The file object's content stamp where this process owns the file and
  // caches it (exclusive file access, a buffered back-end): every change then
  // goes through the file object. 0 for other files, whose bytes may change
  // past this process.
  uint64_t OwnedContentStamp() const override {
    return FFileManager.ExclusiveFileAccess() && FFileObject.BufferManager() != nullptr
               ? FFileObject.ContentStamp()
               : 0;
  }
  // See TCVNFile::FlushDataToDisk.
  void FlushDataToDisk() { FFileObject.FlushDataToDisk(); }
  // See TCVNFile::StartWriteBack.
  void StartWriteBack(int64_t offset, int64_t length) { FFileObject.StartWriteBack(offset, length); }

  std::u16string FileName() const { return FFileObject.FileName(); }
  int64_t Created() const { return FFileObject.FileCreated(); }
  int64_t Modified() const { return FFileObject.FileModified(); }

  // Byte-range locks of the file (see TCVNFile::Lock): false at once when any
  // byte of the range is held by another session or process.
  bool LockRegion(int64_t offset, int64_t lockLength) { return FFileObject.Lock(offset, lockLength); }
  bool UnlockRegion(int64_t offset, int64_t lockLength) { return FFileObject.Unlock(offset, lockLength); }
  bool LockRegionRun(int64_t offset, int64_t count) { return FFileObject.LockRun(offset, count); }
  bool UnlockRegionRun(int64_t offset, int64_t count) { return FFileObject.UnlockRun(offset, count); }
  bool UnlockRegionRuns(const std::vector<TCVNByteRun>& runs) { return FFileObject.UnlockRuns(runs); }

  int32_t ExclusiveIncSessionCount() { return FFileObject.ExclusiveIncSessionCount(); }
  void ExclusiveDecSessionCount() { FFileObject.ExclusiveDecSessionCount(); }
  void ExclusiveSetReadWriteLockCount(int32_t count) { FFileObject.ExclusiveSetReadWriteLockCount(count); }
  bool ExclusiveReadLock(int32_t lockIndex, int32_t waitTimeout) {
    return FFileObject.ExclusiveReadLock(lockIndex, waitTimeout);
  }
  bool ExclusiveReadUnlock(int32_t lockIndex) { return FFileObject.ExclusiveReadUnlock(lockIndex); }
  bool ExclusiveWriteLock(int32_t lockIndex, int32_t waitTimeout) {
    return FFileObject.ExclusiveWriteLock(lockIndex, waitTimeout);
  }
  bool ExclusiveWriteUnlock(int32_t lockIndex) { return FFileObject.ExclusiveWriteUnlock(lockIndex); }
  bool ExclusiveLockRow(int32_t rowNumber) { return FFileObject.ExclusiveLockRow(rowNumber); }
  bool ExclusiveUnlockRow(int32_t rowNumber) { return FFileObject.ExclusiveUnlockRow(rowNumber); }
  bool ExclusiveLockRows(int32_t firstRow, int32_t count) {
    return FFileObject.ExclusiveLockRows(firstRow, count);
  }
  bool ExclusiveUnlockRowRuns(const std::vector<std::pair<int32_t, int32_t>>& runs) {
    return FFileObject.ExclusiveUnlockRowRuns(runs);
  }
  bool ExclusiveUnlockAllRows(const TCVNSparseBitmap& rows) {
    return FFileObject.ExclusiveUnlockAllRows(rows);
  }

 private:
  // Kept apart from the file object, which a Reset of the manager may free
  // before the stream goes.
  TCVNFileManager& FFileManager;
  TCVNFile& FFileObject;
  uint64_t FFileSerial;
  int64_t FPosition = 0;
};

}  // namespace cvn
