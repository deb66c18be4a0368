#pragma once
// TCVNFileStream: the stream through which all reads, writes, seeks and
// byte-range locks of one open file go. It keeps its own position over the
// shared file object; positions stay within 0..2^31-1.

#include <cstdint>
#include <string>

#include "engine/storage/files/cvnfilemgr.h"

namespace cvn {

// One caller's stream over a shared file. Not shared between threads without
// outside locking (the file object under it may be). Freeing the stream ends
// the caller's use of the file; it must be freed before its manager.
class TCVNFileStream : public TCVNCustomFileStream {
 public:
  explicit TCVNFileStream(TCVNFile& FileToUse) : FFileObject(FileToUse) {}
  ~TCVNFileStream() override;

  TCVNFile& FileObject() const noexcept { return FFileObject; }

  int64_t Position() const override { return FPosition; }
  void SetPosition(int64_t Value) override { Seek(Value, orBeginning); }
  int64_t Size() const override { return FFileObject.FileSize(); }
  // Sets the file's size (a negative size counts as 0) and moves a position
  // that lay beyond it back to it. Raises error 600 or 601 when the file
  // cannot change its size.
  void SetSize(int64_t Value) override;
  // orBeginning sets the position, orCurrent adds to it, orEnd adds to the
  // file's size; the result is kept within 0..2^31-1.
  int64_t Seek(int64_t Offset, TCVNStreamOrigin Origin) override;
  // Read and write at the position, which advances by the bytes moved; -1
  // leaves it where it was. A buffered file raises 601 instead of answering
  // -1 (see TCVNFile::Read).
  int32_t Read(std::vector<uint8_t>& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const std::vector<uint8_t>& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;

  TCVNFileOptions Options() const override { return FFileObject.FileOptions(); }
  // Hands the file's buffered blocks to the operating system (and to the disk
  // when the manager says so). Raises 601 or 600, keeping every unwritten
  // block, when that fails.
  void Flush() override { FFileObject.Flush(false); }
  // The same, always waiting for the disk.
  void FlushToDisk() override { FFileObject.FlushToDisk(); }

  std::u16string FileName() const { return FFileObject.FileName(); }
  int64_t Created() const { return FFileObject.FileCreated(); }
  int64_t Modified() const { return FFileObject.FileModified(); }

  // Byte-range locks of the file (see TCVNFile::Lock): false at once when any
  // byte of the range is held by another session or process.
  bool LockRegion(int64_t Offset, int64_t LockLength) { return FFileObject.Lock(Offset, LockLength); }
  bool UnlockRegion(int64_t Offset, int64_t LockLength) { return FFileObject.Unlock(Offset, LockLength); }

  int32_t ExclusiveIncSessionCount() { return FFileObject.ExclusiveIncSessionCount(); }
  void ExclusiveDecSessionCount() { FFileObject.ExclusiveDecSessionCount(); }
  void ExclusiveSetReadWriteLockCount(int32_t Count) { FFileObject.ExclusiveSetReadWriteLockCount(Count); }
  bool ExclusiveReadLock(int32_t LockIndex, int32_t WaitTimeout) {
    return FFileObject.ExclusiveReadLock(LockIndex, WaitTimeout);
  }
  bool ExclusiveReadUnlock(int32_t LockIndex) { return FFileObject.ExclusiveReadUnlock(LockIndex); }
  bool ExclusiveWriteLock(int32_t LockIndex, int32_t WaitTimeout) {
    return FFileObject.ExclusiveWriteLock(LockIndex, WaitTimeout);
  }
  bool ExclusiveWriteUnlock(int32_t LockIndex) { return FFileObject.ExclusiveWriteUnlock(LockIndex); }
  bool ExclusiveLockRow(int32_t RowNumber) { return FFileObject.ExclusiveLockRow(RowNumber); }
  bool ExclusiveUnlockRow(int32_t RowNumber) { return FFileObject.ExclusiveUnlockRow(RowNumber); }

 private:
  TCVNFile& FFileObject;
  int64_t FPosition = 0;
};

}  // namespace cvn
