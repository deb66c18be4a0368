#pragma once
// The in-process byte-range locks of one file: a list sorted by first byte in
// which no two ranges overlap. Locks never wait: a request that overlaps a
// held range is refused at once and the caller decides whether to retry.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cvn {

// One locked byte range; EndOffset = BeginOffset + ByteLength - 1.
class TCVNFileLock {
 public:
  TCVNFileLock(int64_t beginOffset, int64_t byteLength) noexcept
      : FBeginOffset(beginOffset), FEndOffset(beginOffset + byteLength - 1), FByteLength(byteLength) {}

  int64_t BeginOffset() const noexcept { return FBeginOffset; }
  int64_t EndOffset() const noexcept { return FEndOffset; }
  int64_t ByteLength() const noexcept { return FByteLength; }

 private:
  int64_t FBeginOffset;
  int64_t FEndOffset;
  int64_t FByteLength;
};

// A run of one-byte locks: its first byte and its byte count.
struct TCVNByteRun {
  int64_t Offset;
  int64_t Count;
};

// Not shared between threads without outside locking (the file's lock section).
class TCVNFileLockList {
 public:
  // Takes LockLength bytes from Offset; false when any of them is held.
  // Requires: Offset >= 0 and LockLength >= 1 (std::invalid_argument otherwise).
  bool Lock(int64_t offset, int64_t lockLength);
  // Releases the lock that begins at Offset, whatever its length, and gives it
  // in Released; false (Released unchanged) when no lock begins there.
  bool Unlock(int64_t offset, TCVNFileLock* released = nullptr);
  // Takes the bytes Offset .. Offset + Count - 1 as one-byte locks of their
  // own, all or none; false when any of them is held. Requires: Offset >= 0
  // and Count >= 1 (std::invalid_argument otherwise).
  bool LockRun(int64_t offset, int64_t count);
  // Releases the one-byte locks at Offset .. Offset + Count - 1 together;
  // false (nothing released) unless each of them is held as a lock of its own.
  bool UnlockRun(int64_t offset, int64_t count);
  // Releases several such runs together in one pass over the list: Runs
  // holds (offset, count) pairs in ascending order that do not overlap.
  // False (nothing released) unless every byte of every run is held as a
  // lock of its own.
  bool UnlockRuns(const std::vector<TCVNByteRun>& runs);
  // Whether some lock holds a byte of Offset .. Offset + Length - 1.
  bool AnyHeld(int64_t offset, int64_t length) const;
  void Clear() noexcept { FLocks.clear(); }

  int32_t Count() const noexcept { return static_cast<int32_t>(FLocks.size()); }
  // Direct access without a bounds test: callers keep Index below Count.
  const TCVNFileLock& Items(int32_t index) const noexcept { return FLocks[static_cast<size_t>(index)]; }

 private:
  std::vector<TCVNFileLock> FLocks;  // sorted by BeginOffset
};

}  // namespace cvn
