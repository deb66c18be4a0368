/*
 * Gives access to the files of one folder relative to a directory handle opened once in the
 * constructor, so the names passed to the system afterwards are plain names and not paths. The
 * folder's methods check a name with CheckStoreFileName before they act on it; OpenRead and Create
 * hand the resulting handle to a TCVNStoreFileStream, which owns and closes it. The stream keeps
 * its own position and passes it to pread and pwrite, leaving the handle's offset unused. Failures
 * become exceptions carrying the system's text for errno, so errno is read or saved before another
 * call can change it.
 */
#include "engine/local/stores/cvnstorefolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/platform/cvnenv.h"
#include "engine/foundation/platform/cvnlateclose.h"
#include "engine/foundation/time/cvnclock.h"

namespace cvn {

namespace {

[[noreturn]] void StoreError(std::u16string_view storeName, std::u16string_view reason) {
  throw ECVNException(TCVNErrorTemplate::Store, {u"store", storeName, reason});
}

std::u16string OsText(int error) { return TCVNEnvironment::ErrorMessage(error); }

// The unit the system writes a file's cached bytes in (the page size of the
// page cache; a larger page still starts at a multiple of this).
constexpr int64_t kWriteBehindPage = 4096;

int64_t TimeStampOf(const struct timespec& time) {
  return SystemTimeToTimeStamp(time.tv_sec, static_cast<int32_t>(time.tv_nsec / 1000000), false);
}

}  // namespace

void CheckStoreFileName(std::u16string_view storeName, std::u16string_view fileName) {
  const char16_t* reason = nullptr;
  // The first test that matches gives the reason. The drive test looks at the second character
  // alone, so a:b is refused and ab:c passes.
  if (fileName.empty())
    reason = u"The file name is empty";
  else if (fileName.find(u'\0') != std::u16string_view::npos)
    reason = u"The file name %s holds a NUL character";
  else if (fileName.find_first_of(u"/\\") != std::u16string_view::npos)
    reason = u"The file name %s is not a plain name: it holds a path separator";
  else if (fileName == u"." || fileName == u"..")
    reason = u"The file name %s is not a plain name";
  else if (fileName.size() >= 2 && fileName[1] == u':')
    reason = u"The file name %s is not a plain name: it names a drive";
  if (reason == nullptr) return;
  std::u16string shown(fileName);
  std::replace(shown.begin(), shown.end(), u'\0', u'?');
  StoreError(storeName, FormatStr(reason, {shown}));
}

// ---- File streams --------------------------------------------------------------------

TCVNStoreFileStream::TCVNStoreFileStream(int handle, std::u16string fileName)
    : FHandle(handle), FFileName(std::move(fileName)) {}

TCVNStoreFileStream::~TCVNStoreFileStream() { close(FHandle); }

void TCVNStoreFileStream::RaiseError(std::u16string_view action) const {
  // Taken first, because building the text may change errno; callers raise directly after the call
  // that failed.
  const int error = errno;
  throw ECVNException(TCVNErrorTemplate::FileManager,
                      {FormatStr(u"Cannot %s the file %s (%s)", {action, FFileName, OsText(error)})});
}

int64_t TCVNStoreFileStream::Size() const {
  struct stat facts {};
  if (fstat(FHandle, &facts) != 0) RaiseError(u"read the size of");
  return facts.st_size;
}

void TCVNStoreFileStream::FlushToDisk() {
  if (fdatasync(FHandle) != 0 && errno != EINVAL) RaiseError(u"flush");
}

void TCVNStoreFileStream::SetSize(int64_t value) {
  // A negative size empties the file. FPosition stays where it is, so a write after shrinking can
  // start beyond the new end and leave a gap that reads as zeros.
  if (ftruncate(FHandle, value < 0 ? 0 : value) != 0) RaiseError(u"set the size of");
}

int64_t TCVNStoreFileStream::Seek(int64_t offset, TCVNStreamOrigin origin) {
  // An origin other than orBeginning and orCurrent counts from the end: with a size of 100, an
  // offset of -10 gives 90. SetPosition turns a negative result into 0.
  const int64_t base = origin == orBeginning ? 0 : origin == orCurrent ? FPosition : Size();
  SetPosition(base + offset);
  return FPosition;
}

int32_t TCVNStoreFileStream::Read(std::vector<uint8_t>& buffer, int32_t offset, int32_t count) {
  // A range beyond the buffer is shortened, not refused: a buffer of 10 with offset 6 and count 8
  // reads 4 bytes. An offset that is negative or past the end reads nothing.
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) + static_cast<size_t>(count) > buffer.size())
    count = offset < 0 || static_cast<size_t>(offset) > buffer.size()
                ? 0
                : static_cast<int32_t>(buffer.size() - static_cast<size_t>(offset));
  return Read(buffer.data() + (offset < 0 ? 0 : offset), count);
}

int32_t TCVNStoreFileStream::Read(void* buffer, int32_t count) {
  int32_t done = 0;
  // A pread may return less than asked, so the loop goes on until the count is reached or the file
  // ends; a result below count therefore means the end of the file. On an error FPosition is not
  // moved.
  while (done < count) {
    const ssize_t got = pread(FHandle, static_cast<uint8_t*>(buffer) + done,
                              static_cast<size_t>(count - done), FPosition + done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) RaiseError(u"read");
    if (got == 0) break;
    done += static_cast<int32_t>(got);
  }
  FPosition += done;
  return done;
}

int32_t TCVNStoreFileStream::Write(const std::vector<uint8_t>& buffer, int32_t offset, int32_t count) {
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) + static_cast<size_t>(count) > buffer.size())
    count = offset < 0 || static_cast<size_t>(offset) > buffer.size()
                ? 0
                : static_cast<int32_t>(buffer.size() - static_cast<size_t>(offset));
  return Write(buffer.data() + (offset < 0 ? 0 : offset), count);
}

int32_t TCVNStoreFileStream::Write(const void* buffer, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    const ssize_t put = pwrite(FHandle, static_cast<const uint8_t*>(buffer) + done,
                               static_cast<size_t>(count - done), FPosition + done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) RaiseError(u"write to");
    done += static_cast<int32_t>(put);
  }
  FPosition += done;
  // With FWriteBehind at 10000 and the start at 0, reaching position 10000 sends bytes 0 to 8191
  // and moves the start to 8192; the next range is due at position 18192.
  if (FWriteBehind > 0 && FPosition - FWriteBehindStart >= FWriteBehind) {
    // The range ends on a page boundary: a page sent half written would be
    // written again when the next write fills it, one more small write for
    // the final flush to wait for at every range.
    const int64_t end = FPosition / kWriteBehindPage * kWriteBehindPage;
    // Only a hint: a failure here shows in the flush.
    if (end > FWriteBehindStart) {
      sync_file_range(FHandle, FWriteBehindStart, end - FWriteBehindStart, SYNC_FILE_RANGE_WRITE);
      FWriteBehindStart = end;
    }
  }
  return done;
}

void TCVNStoreFileStream::Flush() {
  int result = 0;
  // An interrupted sync is repeated. EINVAL is raised here, unlike in FlushToDisk.
  do {
    result = fdatasync(FHandle);
  } while (result != 0 && errno == EINTR);
  if (result != 0) RaiseError(u"write to");
}

void TCVNStoreFileStream::Times(int64_t& modifiedOn, int64_t& createdOn) const {
  struct statx facts {};
  if (statx(FHandle, "", AT_EMPTY_PATH, STATX_MTIME | STATX_BTIME, &facts) != 0)
    RaiseError(u"read the times of");
  modifiedOn = TimeStampOf({facts.stx_mtime.tv_sec, facts.stx_mtime.tv_nsec});
  // The mask tells whether the file system supplied a creation time; without the test a missing
  // one would read as the start of 1970.
  createdOn = (facts.stx_mask & STATX_BTIME) != 0
                  ? TimeStampOf({facts.stx_btime.tv_sec, facts.stx_btime.tv_nsec})
                  : modifiedOn;
}

// ---- Folders -------------------------------------------------------------------------

TCVNStoreFolder::TCVNStoreFolder(std::u16string storeName, std::u16string path)
    : FStoreName(std::move(storeName)), FPath(std::move(path)) {
  const std::string native = Utf16ToUtf8(FPath);
  do {
    FHandle = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (FHandle < 0 && errno == EINTR);
  if (FHandle < 0) RaiseError(FPath, u"open the folder", errno);
}

TCVNStoreFolder::~TCVNStoreFolder() {
  if (FHandle >= 0) close(FHandle);
}

void TCVNStoreFolder::RaiseError(std::u16string_view fileName, std::u16string_view action, int error) const {
  StoreError(FStoreName, FormatStr(u"Cannot %s %s (%s)", {action, fileName, OsText(error)}));
}

// Answers -1 with errno set for the caller to report; a name that is not plain raises instead.
int TCVNStoreFolder::Open(std::u16string_view fileName, int flags) const {
  CheckStoreFileName(FStoreName, fileName);
  const std::string native = Utf16ToUtf8(fileName);
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
  // openat2 refuses a mode without O_CREAT, so it is 0 for a plain open.
  how.mode = (flags & O_CREAT) != 0 ? 0600 : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  for (;;) {
    long handle = syscall(SYS_openat2, FHandle, native.c_str(), &how, sizeof how);
    // Without openat2 the plain name and O_NOFOLLOW keep the open inside
    // the folder and off symbolic links just the same.
    if (handle < 0 && errno == ENOSYS)
      handle = openat(FHandle, native.c_str(), static_cast<int>(how.flags), static_cast<mode_t>(how.mode));
    if (handle >= 0) return static_cast<int>(handle);
    if (errno != EINTR) return -1;
  }
}

std::vector<std::u16string> TCVNStoreFolder::List(std::u16string_view mask) const {
  std::string pattern = Utf16ToUtf8(mask);
  if (pattern.empty() || pattern == "*.*") pattern = "*";  // every file, dotted or not
  std::vector<std::u16string> names;
  // closedir closes the handle it was given, so the listing runs on a duplicate and FHandle stays
  // open.
  const int handle = fcntl(FHandle, F_DUPFD_CLOEXEC, 0);
  DIR* folder = handle >= 0 ? fdopendir(handle) : nullptr;
  if (folder == nullptr) {
    const int error = errno;
    if (handle >= 0) close(handle);
    RaiseError(FPath, u"list the folder", error);
  }
  // The duplicate shares its read offset with FHandle; without the rewind a second List would
  // start where the first one ended.
  rewinddir(folder);
  while (const dirent* entry = readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat facts {};
    // Links are looked at themselves and so left out, as are folders and a file that vanished
    // since readdir.
    if (fstatat(FHandle, entry->d_name, &facts, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(facts.st_mode))
      continue;
    if (fnmatch(pattern.c_str(), entry->d_name, FNM_CASEFOLD) != 0) continue;
    names.push_back(Utf8ToUtf16(name));
  }
  closedir(folder);
  // Sorted by code unit, not by language rules: B comes before a.
  std::sort(names.begin(), names.end());
  return names;
}

bool TCVNStoreFolder::Exists(std::u16string_view fileName) const {
  CheckStoreFileName(FStoreName, fileName);
  struct stat facts {};
  // Folders and links count as existing too, though OpenRead refuses them; a lookup that fails for
  // another reason answers false.
  return fstatat(FHandle, Utf16ToUtf8(fileName).c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0;
}

std::unique_ptr<TCVNStoreFileStream> TCVNStoreFolder::OpenRead(std::u16string_view fileName) const {
  const int handle = Open(fileName, O_RDONLY);
  if (handle < 0) RaiseError(fileName, u"open the file", errno);
  struct stat facts {};
  // Checked on the open handle, so the file tested is the file read. A folder can be opened with
  // O_RDONLY and is refused here.
  if (fstat(handle, &facts) != 0 || !S_ISREG(facts.st_mode)) {
    close(handle);
    RaiseError(fileName, u"open the file", EINVAL);
  }
  return std::make_unique<TCVNStoreFileStream>(handle, std::u16string(fileName));
}

std::unique_ptr<TCVNStoreFileStream> TCVNStoreFolder::Create(std::u16string_view fileName) const {
  const int handle = Open(fileName, O_RDWR | O_CREAT | O_TRUNC);
  if (handle < 0) RaiseError(fileName, u"create the file", errno);
  return std::make_unique<TCVNStoreFileStream>(handle, std::u16string(fileName));
}

void TCVNStoreFolder::Rename(std::u16string_view fileName, std::u16string_view newFileName) const {
  CheckStoreFileName(FStoreName, fileName);
  CheckStoreFileName(FStoreName, newFileName);
  // The link itself moves, never what a link points to; an existing file of
  // the new name is not replaced.
  if (renameat2(FHandle, Utf16ToUtf8(fileName).c_str(), FHandle, Utf16ToUtf8(newFileName).c_str(),
                RENAME_NOREPLACE) != 0)
    RaiseError(fileName, u"rename the file", errno);
}

void TCVNStoreFolder::Replace(std::u16string_view fileName, std::u16string_view newFileName) const {
  CheckStoreFileName(FStoreName, fileName);
  CheckStoreFileName(FStoreName, newFileName);
  const std::string target = Utf16ToUtf8(newFileName);
  // A large file replaced (an older backup) is freed off the caller's way,
  // once the folder is synced: freed earlier, its blocks' records and their
  // discards go to the disk with the folder's, and the sync waits for them.
  const int replaced = HoldFileForRemovalAt(FHandle, target.c_str());
  // errno is kept at once, because the sync and the close that follow may change it.
  int error = renameat(FHandle, Utf16ToUtf8(fileName).c_str(), FHandle, target.c_str()) != 0 ? errno : 0;
  const bool renamed = error == 0;
  // Syncing the folder makes the new name last; a file system that answers EINVAL cannot sync a
  // folder, and that is accepted.
  if (renamed && fsync(FHandle) != 0 && errno != EINVAL) error = errno;
  CloseRemovedFileLater(replaced);
  // The two failures differ: here nothing was renamed, while after a failed sync the new name is
  // already in place although an exception is raised.
  if (!renamed) RaiseError(fileName, u"rename the file", error);
  if (error != 0) RaiseError(newFileName, u"sync the folder of", error);
}

bool TCVNStoreFolder::SameFile(std::u16string_view fileName, std::u16string_view otherFileName) const {
  CheckStoreFileName(FStoreName, fileName);
  CheckStoreFileName(FStoreName, otherFileName);
  struct stat one {
  }, other{};
  // Device and inode together identify a file. A missing file gives false, even for two equal
  // names, and a link differs from its target.
  return fstatat(FHandle, Utf16ToUtf8(fileName).c_str(), &one, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstatat(FHandle, Utf16ToUtf8(otherFileName).c_str(), &other, AT_SYMLINK_NOFOLLOW) == 0 &&
         one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

void TCVNStoreFolder::Delete(std::u16string_view fileName) const {
  CheckStoreFileName(FStoreName, fileName);
  const std::string name = Utf16ToUtf8(fileName);
  const int removed = HoldFileForRemovalAt(FHandle, name.c_str());
  // Kept before CloseRemovedFileLater, which runs whether or not the unlink worked.
  const int error = unlinkat(FHandle, name.c_str(), 0) != 0 ? errno : 0;
  CloseRemovedFileLater(removed);
  if (error != 0 && error != ENOENT) RaiseError(fileName, u"delete the file", error);
}

}  // namespace cvn
