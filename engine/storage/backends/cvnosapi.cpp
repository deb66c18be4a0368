/*
 * Wraps the Linux file calls that TCVNOSFile is built on: opening under a sharing lock, reading
 * and writing at a position, mapping, flushing, range locks, renaming and removing. OpenFile or
 * CreateNewFile hands out a handle, which the caller owns and passes to the other calls until
 * CloseFile. Reads and writes answer a byte count, or -1 with the reason in errno; the steps that
 * answer an error give 0 for success and otherwise an errno value or kSharingViolation. Nothing
 * here raises an OS error: the caller turns the number into text with ErrorText.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/platform/cvnenv.h"
#include "engine/foundation/platform/cvnlateclose.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/storage/backends/cvnosinternal.h"

namespace cvn::osfile {

namespace {

// The call is made as the argument, so errno is read straight after it, before another call can
// change it.
int ErrorOf(int result) noexcept { return result == 0 ? 0 : errno; }

// Local engine timestamp of a file time.
int64_t LocalTimeStamp(const statx_timestamp& time) {
  // Nanoseconds are cut to whole milliseconds: 999,999,999 gives 999, so the part never reaches a
  // full second.
  return SystemTimeToTimeStamp(time.tv_sec, static_cast<int32_t>(time.tv_nsec / 1000000), false);
}

// Sets or releases a lock without waiting. These locks belong to the open file, not to the
// process, so closing another handle of the same file leaves them in place. A range held elsewhere
// answers EAGAIN, which the callers take as "refused" rather than as a failure.
int FileLock(int handle, short type, int64_t offset, int64_t length) noexcept {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = static_cast<off_t>(length);
  // Locks of this kind require a process id of 0; the call fails with EINVAL otherwise.
  range.l_pid = 0;
  while (fcntl(handle, F_OFD_SETLK, &range) != 0) {
    if (errno != EINTR) return errno == EACCES ? EAGAIN : errno;
  }
  return 0;
}

// After a call that moved Done bytes of a run (a part of it): the vectors
// it filled or took are dropped (First moves past them), the one it stopped
// in goes on from there.
void SkipDone(iovec* vectors, int32_t count, int32_t& first, size_t done) noexcept {
  while (first < count && done >= vectors[first].iov_len) done -= vectors[first++].iov_len;
  // With blocks of 4096 bytes and 5000 done, the first vector is dropped and the second goes on at
  // its byte 904 with 3192 bytes left.
  if (first < count) {
    vectors[first].iov_base = static_cast<uint8_t*>(vectors[first].iov_base) + done;
    vectors[first].iov_len -= done;
  }
}

}  // namespace

std::string NativePath(std::u16string_view fileName) { return Utf16ToUtf8(fileName); }

std::u16string ErrorText(int error) {
  // This value is the module's own and not a system error, so the system's texts are not asked for
  // it.
  if (error == kSharingViolation) return u"The file is in use by another process";
  return TCVNEnvironment::ErrorMessage(error);
}

// Asks by handle when there is one, so a file renamed meanwhile is still the one described; the
// path counts only for a negative handle. On an error the result is left untouched.
int Facts(int handle, const std::string& path, TFileFacts& result) {
  struct statx facts {};
  const unsigned mask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME;
  const int status = handle >= 0 ? statx(handle, "", AT_EMPTY_PATH, mask, &facts)
                                 : statx(AT_FDCWD, path.c_str(), 0, mask, &facts);
  if (status != 0) return errno;
  result.Directory = S_ISDIR(facts.stx_mode);
  // True only when nobody has a write bit. A file with one may still refuse this process, which
  // shows when it is opened.
  result.ReadOnly = (facts.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  result.Size = static_cast<int64_t>(facts.stx_size);
  result.Modified = LocalTimeStamp(facts.stx_mtime);
  // Not every file system records a creation time; 0 stands for unknown.
  result.Created = (facts.stx_mask & STATX_BTIME) != 0 ? LocalTimeStamp(facts.stx_btime) : 0;
  return 0;
}

int OpenFile(const std::string& path, bool readOnly, bool exclusive, bool create, int& handle) {
  const int flags = O_CLOEXEC | (readOnly ? O_RDONLY : O_RDWR) | (create ? O_CREAT : 0);
  int opened = -1;
  do {
    // Table, index, BLOB, journal and lock files hold guest data.
    opened = open(path.c_str(), flags, 0600);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) return errno;
  // The sharing lock is an flock lock: it belongs to this open and is
  // independent of the byte-range locks, which sessions take on the same file.
  int error = 0;
  // Non-blocking: a conflicting open elsewhere is answered at once instead of being waited for.
  while (flock(opened, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    error = errno == EWOULDBLOCK ? kSharingViolation : errno;
    break;
  }
  // The file is emptied only once the lock is held. O_TRUNC in the open would wipe a file that
  // another process is using before the lock could be refused.
  if (error == 0 && create) {
    struct stat facts {};
    if (fstat(opened, &facts) != 0) {
      error = errno;
    } else if (facts.st_size != 0) {
      // ftruncate needs a handle open for writing, so with a read-only one the file is emptied
      // through its path.
      error = readOnly ? ErrorOf(truncate(path.c_str(), 0)) : ErrorOf(ftruncate(opened, 0));
    }
  }
  if (error != 0) {
    // The error was saved before this, as close may change errno. The caller's handle is set on
    // success only.
    close(opened);
    return error;
  }
  handle = opened;
  return 0;
}

int CreateNewFile(const std::string& path, bool exclusive, int& handle) {
  int opened = -1;
  do {
    // O_EXCL makes the test for an existing file and the creation one step: of two callers, one
    // gets the file and the other EEXIST.
    opened = open(path.c_str(), O_CLOEXEC | O_RDWR | O_CREAT | O_EXCL, 0600);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) return errno;
  int error = 0;
  while (flock(opened, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    error = errno == EWOULDBLOCK ? kSharingViolation : errno;
    break;
  }
  if (error != 0) {
    close(opened);
    return error;
  }
  handle = opened;
  return 0;
}

void CloseFile(int& handle) noexcept {
  if (handle < 0) return;
  // The handle is gone whatever close answers (even EINTR leaves it closed on Linux).
  close(handle);
  handle = -1;
}

// The system may deliver less than asked, so reading goes on until the count is reached. A shorter
// result therefore means the end of the file, not an error.
int32_t ReadAt(int handle, int64_t offset, int32_t count, void* buffer) noexcept {
  auto* target = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const ssize_t got = pread(handle, target + done, static_cast<size_t>(count - done), offset + done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<int32_t>(got);
  }
  return done;
}

int32_t ReadBlocksAt(int handle, int64_t offset, int32_t blockSize, uint8_t* const* blocks,
                     int32_t count) noexcept {
  // A run of blocks is at most 16 MiB: an array on the stack covers the
  // blocks of usual sizes; more go block by block.
  constexpr int32_t kVectors = 64;
  if (count > kVectors || count > IOV_MAX) {
    int32_t done = 0;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t got = ReadAt(handle, offset + done, blockSize, blocks[i]);
      if (got < 0) return -1;
      done += got;
      // A short block means the end of the file; the blocks after it are left as they were.
      if (got < blockSize) break;
    }
    return done;
  }
  iovec vectors[kVectors];
  for (int32_t i = 0; i < count; ++i) vectors[i] = {blocks[i], static_cast<size_t>(blockSize)};
  // The product is formed in 64 bits; the return value relies on the run fitting 32 bits.
  const int64_t total = int64_t{count} * blockSize;
  int64_t done = 0;
  int32_t first = 0;
  while (done < total) {
    const ssize_t got = preadv(handle, vectors + first, count - first, offset + done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += got;
    SkipDone(vectors, count, first, static_cast<size_t>(got));
  }
  return static_cast<int32_t>(done);
}

int32_t WriteAt(int handle, int64_t offset, int32_t count, const void* buffer) noexcept {
  const auto* source = static_cast<const uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const ssize_t put = pwrite(handle, source + done, static_cast<size_t>(count - done), offset + done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Without this, a write that makes no progress would loop forever; errno is set because the
    // caller reads the reason from it.
    if (put == 0) {
      errno = EIO;
      return -1;
    }
    done += static_cast<int32_t>(put);
  }
  return done;
}

int32_t WritePiecesAt(int handle, int64_t offset, const uint8_t* const* pieces, const int32_t* sizes,
                      int32_t count) noexcept {
  // An array on the stack covers the runs of a commit; more pieces go one
  // write each.
  constexpr int32_t kVectors = 64;
  if (count > kVectors || count > IOV_MAX) {
    int32_t done = 0;
    for (int32_t i = 0; i < count; ++i) {
      // Pieces lie one after the other in the file: sizes 100 and 50 at offset 1000 fill 1000 to
      // 1099 and 1100 to 1149. After a failure the earlier pieces stay written.
      if (WriteAt(handle, offset + done, sizes[i], pieces[i]) != sizes[i]) return -1;
      done += sizes[i];
    }
    return done;
  }
  iovec vectors[kVectors];
  int64_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    // iovec has no const form; pwritev only reads from the pieces.
    vectors[i] = {const_cast<uint8_t*>(pieces[i]), static_cast<size_t>(sizes[i])};
    total += sizes[i];
  }
  int64_t done = 0;
  int32_t first = 0;
  while (done < total) {
    const ssize_t put = pwritev(handle, vectors + first, count - first, offset + done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (put == 0) {
      errno = EIO;
      return -1;
    }
    done += put;
    SkipDone(vectors, count, first, static_cast<size_t>(put));
  }
  return static_cast<int32_t>(done);
}

int SetSize(int handle, int64_t size) noexcept {
  while (ftruncate(handle, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// The length may exceed the file's size, which leaves room for growth, but touching a page wholly
// past the end raises SIGBUS. Callers must keep their reads within the size they know.
int MapFile(int handle, int64_t length, const uint8_t*& address) noexcept {
  struct stat facts {};
  if (fstat(handle, &facts) != 0) return errno;
  if (!S_ISREG(facts.st_mode) || length <= 0) return EINVAL;
  void* mapped = mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, handle, 0);
  if (mapped == MAP_FAILED) return errno;
  address = static_cast<const uint8_t*>(mapped);
  return 0;
}

// Needs the length given to MapFile, or part of the mapping would stay. The address is cleared, so
// a second call does nothing.
void UnmapFile(const uint8_t*& address, int64_t length) noexcept {
  if (address == nullptr) return;
  munmap(const_cast<uint8_t*>(address), static_cast<size_t>(length));
  address = nullptr;
}

// fdatasync writes the data and what is needed to read it back, such as a new size, but may leave
// out the file times. The folder entry of a new file needs SyncFolder.
int Sync(int handle) noexcept {
  while (fdatasync(handle) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

void StartWriteBack(int handle, int64_t offset, int64_t length) noexcept {
  // A length of 0 would mean "to the end of the file" to the system, hence the test. The call only
  // starts the writing and its result is ignored; Sync is still what makes the data durable.
  if (length > 0)
    sync_file_range(handle, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

// "/data/a.dat" gives "/data", "/a.dat" gives "/", and a bare "a.dat" gives ".", the current
// folder.
std::string FolderOf(const std::string& path) {
  const size_t separator = path.rfind('/');
  if (separator == std::string::npos) return ".";
  return separator == 0 ? "/" : path.substr(0, separator);
}

int SyncFolder(const std::string& folder) noexcept {
  int handle = -1;
  do {
    handle = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) return errno;
  int error = 0;
  while (fsync(handle) != 0) {
    if (errno == EINTR) continue;
    // Some file systems cannot sync a folder; their entries need nothing more.
    if (errno != EINVAL && errno != ENOTSUP) error = errno;
    break;
  }
  close(handle);
  return error;
}

// A write lock needs a handle open for writing. Locks taken through the same handle never
// conflict, so callers sharing one must settle the range among themselves first.
int LockRange(int handle, int64_t offset, int64_t length) noexcept {
  return FileLock(handle, F_WRLCK, offset, length);
}

int UnlockRange(int handle, int64_t offset, int64_t length) noexcept {
  return FileLock(handle, F_UNLCK, offset, length);
}

// Length 0 reaches from offset 0 to the end of the file, however far it grows.
int UnlockAll(int handle) noexcept { return FileLock(handle, F_UNLCK, 0, 0); }

int RenameNoReplace(const std::string& from, const std::string& to) noexcept {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: refuse an existing target, then rename.
  struct stat facts {};
  // lstat does not follow links, so a link whose target is gone still counts as existing.
  if (lstat(to.c_str(), &facts) == 0) return EEXIST;
  return ErrorOf(rename(from.c_str(), to.c_str()));
}

// A large file that a rename replaces or that is removed is held open across
// the step: its blocks are freed when the handle closes, off the caller's way.
int RenameReplace(const std::string& from, const std::string& to) noexcept {
  // Must come before the rename: afterwards the path leads to the new file. The error is likewise
  // taken before the late close, which could change errno.
  const int replaced = HoldFileForRemoval(to.c_str());
  const int error = ErrorOf(rename(from.c_str(), to.c_str()));
  CloseRemovedFileLater(replaced);
  return error;
}

int RemoveFile(const std::string& path) noexcept {
  const int removed = HoldFileForRemoval(path.c_str());
  const int error = ErrorOf(unlink(path.c_str()));
  CloseRemovedFileLater(removed);
  return error;
}

// Only the owner gets access, in line with the 0600 of the files.
int MakeDirectory(const std::string& path) noexcept { return ErrorOf(mkdir(path.c_str(), 0700)); }

// Removes an empty folder only; one with entries answers an error and stays.
int RemoveDirectory(const std::string& path) noexcept { return ErrorOf(rmdir(path.c_str())); }

}  // namespace cvn::osfile
