#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/platform/cvnenv.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/storage/backends/cvnosinternal.h"

namespace cvn::osfile {

namespace {

int ErrorOf(int Result) noexcept { return Result == 0 ? 0 : errno; }

// Local engine timestamp of a file time.
int64_t LocalTimeStamp(const statx_timestamp& Time) {
  return SystemTimeToTimeStamp(Time.tv_sec, static_cast<int32_t>(Time.tv_nsec / 1000000), false);
}

int FileLock(int Handle, short Type, int64_t Offset, int64_t Length) noexcept {
  struct flock range {};
  range.l_type = Type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(Offset);
  range.l_len = static_cast<off_t>(Length);
  range.l_pid = 0;
  while (fcntl(Handle, F_OFD_SETLK, &range) != 0) {
    if (errno != EINTR) return errno == EACCES ? EAGAIN : errno;
  }
  return 0;
}

}  // namespace

std::string NativePath(std::u16string_view FileName) { return Utf16ToUtf8(FileName); }

std::u16string ErrorText(int Error) {
  if (Error == kSharingViolation) return u"The file is in use by another process";
  return TCVNEnvironment::ErrorMessage(Error);
}

int Facts(int Handle, const std::string& Path, TFileFacts& Result) {
  struct statx facts {};
  const unsigned mask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME;
  const int status = Handle >= 0 ? statx(Handle, "", AT_EMPTY_PATH, mask, &facts)
                                 : statx(AT_FDCWD, Path.c_str(), 0, mask, &facts);
  if (status != 0) return errno;
  Result.Directory = S_ISDIR(facts.stx_mode);
  Result.ReadOnly = (facts.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  Result.Size = static_cast<int64_t>(facts.stx_size);
  Result.Modified = LocalTimeStamp(facts.stx_mtime);
  Result.Created = (facts.stx_mask & STATX_BTIME) != 0 ? LocalTimeStamp(facts.stx_btime) : 0;
  return 0;
}

int OpenFile(const std::string& Path, bool ReadOnly, bool Exclusive, bool Create, int& Handle) {
  const int flags = O_CLOEXEC | (ReadOnly ? O_RDONLY : O_RDWR) | (Create ? O_CREAT : 0);
  int handle = -1;
  do {
    handle = open(Path.c_str(), flags, 0666);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) return errno;
  // The sharing lock is an flock lock: it belongs to this open and is
  // independent of the byte-range locks, which sessions take on the same file.
  int error = 0;
  while (flock(handle, (Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    error = errno == EWOULDBLOCK ? kSharingViolation : errno;
    break;
  }
  if (error == 0 && Create) {
    struct stat facts {};
    if (fstat(handle, &facts) != 0) {
      error = errno;
    } else if (facts.st_size != 0) {
      error = ReadOnly ? ErrorOf(truncate(Path.c_str(), 0)) : ErrorOf(ftruncate(handle, 0));
    }
  }
  if (error != 0) {
    close(handle);
    return error;
  }
  Handle = handle;
  return 0;
}

void CloseFile(int& Handle) noexcept {
  if (Handle < 0) return;
  // The handle is gone whatever close answers (even EINTR leaves it closed on Linux).
  close(Handle);
  Handle = -1;
}

int32_t ReadAt(int Handle, int64_t Offset, int32_t Count, void* Buffer) noexcept {
  auto* target = static_cast<uint8_t*>(Buffer);
  int32_t done = 0;
  while (done < Count) {
    const ssize_t got = pread(Handle, target + done, static_cast<size_t>(Count - done), Offset + done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<int32_t>(got);
  }
  return done;
}

int32_t WriteAt(int Handle, int64_t Offset, int32_t Count, const void* Buffer) noexcept {
  const auto* source = static_cast<const uint8_t*>(Buffer);
  int32_t done = 0;
  while (done < Count) {
    const ssize_t put = pwrite(Handle, source + done, static_cast<size_t>(Count - done), Offset + done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (put == 0) {
      errno = EIO;
      return -1;
    }
    done += static_cast<int32_t>(put);
  }
  return done;
}

int SetSize(int Handle, int64_t Size) noexcept {
  while (ftruncate(Handle, static_cast<off_t>(Size)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int Sync(int Handle) noexcept {
  while (fdatasync(Handle) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int LockRange(int Handle, bool Writable, int64_t Offset, int64_t Length) noexcept {
  return FileLock(Handle, Writable ? F_WRLCK : F_RDLCK, Offset, Length);
}

int UnlockRange(int Handle, int64_t Offset, int64_t Length) noexcept {
  return FileLock(Handle, F_UNLCK, Offset, Length);
}

int UnlockAll(int Handle) noexcept { return FileLock(Handle, F_UNLCK, 0, 0); }

int RenameNoReplace(const std::string& From, const std::string& To) noexcept {
  if (renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: refuse an existing target, then rename.
  struct stat facts {};
  if (lstat(To.c_str(), &facts) == 0) return EEXIST;
  return ErrorOf(rename(From.c_str(), To.c_str()));
}

int RenameReplace(const std::string& From, const std::string& To) noexcept {
  return ErrorOf(rename(From.c_str(), To.c_str()));
}

int RemoveFile(const std::string& Path) noexcept { return ErrorOf(unlink(Path.c_str())); }

int MakeDirectory(const std::string& Path) noexcept { return ErrorOf(mkdir(Path.c_str(), 0777)); }

int RemoveDirectory(const std::string& Path) noexcept { return ErrorOf(rmdir(Path.c_str())); }

}  // namespace cvn::osfile
