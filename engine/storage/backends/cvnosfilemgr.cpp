/*
 * Answers questions about files and folders by path and makes the file objects for the plain and
 * the buffered manager. The lookups ask the file system afresh on each call and go through no open
 * file object. The buffered manager adds a timer that Initialize configures and starts. Its ticks
 * write back only caches that are old enough, while Reset and the destructor switch the timer off
 * first and then write back everything.
 */
#include "engine/storage/backends/cvnosfilemgr.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <exception>

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/io/cvnfilepath.h"
#include "engine/storage/backends/cvnosinternal.h"

namespace cvn {

namespace {

bool IsDirectory(const std::string& path) {
  osfile::TFileFacts facts;
  return osfile::Facts(-1, path, facts) == 0 && facts.Directory;
}

// The facts of a named file that is not a directory; false for anything else.
bool FileFacts(std::u16string_view name, osfile::TFileFacts& facts) {
  return osfile::Facts(-1, osfile::NativePath(name), facts) == 0 && !facts.Directory;
}

}  // namespace

// ---- TCVNOSFileManager ---------------------------------------------------------------

// The files are closed while this manager is whole: closing asks it how.
TCVNOSFileManager::~TCVNOSFileManager() { ShutDown(); }

std::unique_ptr<TCVNFile> TCVNOSFileManager::CreateFileObject(std::u16string_view fileName,
                                                              TCVNFileOptions options) {
  return std::make_unique<TCVNOSFile>(*this, fileName, options);
}

void TCVNOSFileManager::GetFileNames(std::u16string_view mask, bool includeExtensions,
                                     TCVNStringsList& fileNames) {
  const size_t separator = mask.rfind(CVNPathSeparator);
  std::u16string folder;
  if (separator == std::u16string_view::npos) {
    folder = u".";
  } else if (separator == 0) {
    folder = u"/";
  } else {
    folder = std::u16string(mask.substr(0, separator));
  }
  const std::u16string_view pattern =
      separator == std::u16string_view::npos ? mask : mask.substr(separator + 1);
  const std::string nativeFolder = osfile::NativePath(folder);
  DIR* listing = opendir(nativeFolder.c_str());
  // A folder that cannot be opened adds no names and raises nothing.
  if (listing == nullptr) return;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat facts {};
    // Flag 0 follows symbolic links, so a link to a folder is skipped like a folder, and a link
    // whose target is gone fails here and is skipped too.
    if (fstatat(dirfd(listing), entry->d_name, &facts, 0) != 0 || S_ISDIR(facts.st_mode)) continue;
    const std::u16string text = Utf8ToUtf16(name);
    // The mask sees the full name, so "*.dat" still selects files when the extension is cut from
    // the result.
    if (!MatchesMask(text, pattern)) continue;
    fileNames.Add(includeExtensions ? text : RemoveFileExtension(text));
  }
  closedir(listing);
}

bool TCVNOSFileManager::FileExists(std::u16string_view value, TCVNFileOptions /*options*/) {
  osfile::TFileFacts facts;
  return osfile::Facts(-1, osfile::NativePath(value), facts) == 0;
}

int64_t TCVNOSFileManager::FileCreation(std::u16string_view value, TCVNFileOptions /*options*/) {
  osfile::TFileFacts facts;
  return FileFacts(value, facts) ? facts.Created : 0;
}

int64_t TCVNOSFileManager::FileModification(std::u16string_view value, TCVNFileOptions /*options*/) {
  osfile::TFileFacts facts;
  return FileFacts(value, facts) ? facts.Modified : 0;
}

int64_t TCVNOSFileManager::FileSize(std::u16string_view value, TCVNFileOptions /*options*/) {
  osfile::TFileFacts facts;
  return FileFacts(value, facts) ? facts.Size : 0;
}

bool TCVNOSFileManager::PathExists(std::u16string_view value) {
  return IsDirectory(osfile::NativePath(RemoveTrailingBackslash(value)));
}

bool TCVNOSFileManager::CreatePath(std::u16string_view value) {
  const std::u16string folder = RemoveTrailingBackslash(value);
  if (folder.empty()) return true;  // an empty path, or the root
  const std::string native = osfile::NativePath(folder);
  if (IsDirectory(native)) return true;
  const std::u16string parent = ExtractDirectoryFromPath(folder);
  // Parents come first: for "a/b/c" the calls go down to "a", then make "a", "a/b" and "a/b/c" on
  // the way back. The recursion ends at an existing folder, an empty parent or a path that is its
  // own parent.
  if (parent != folder && !parent.empty() && !CreatePath(parent)) return false;
  const int error = osfile::MakeDirectory(native);
  // Another thread or process may make the folder after the check above, so EEXIST counts as
  // success, but only if the name is a folder and not a plain file.
  return error == 0 || (error == EEXIST && IsDirectory(native));
}

bool TCVNOSFileManager::DeletePath(std::u16string_view value) {
  const std::u16string folder = RemoveTrailingBackslash(value);
  if (folder.empty()) return true;
  return osfile::RemoveDirectory(osfile::NativePath(folder)) == 0;
}

// ---- TCVNBufferedOSFileManager -------------------------------------------------------

TCVNBufferedOSFileManager::TCVNBufferedOSFileManager() : FFlushTimer(std::make_unique<TCVNThreadTimer>()) {}

TCVNBufferedOSFileManager::~TCVNBufferedOSFileManager() {
  FFlushTimer->SetEnabled(false);
  try {
    // The flush happens here because the timer and this class's part are already gone when the
    // base destructor shuts the files down. An exception leaving a destructor would end the
    // process, so it is caught and printed.
    if (Initialized()) FlushFiles(false);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "File manager: blocks lost while closing: %s\n", error.what());
  }
}

void TCVNBufferedOSFileManager::Initialize() {
  TCVNOSFileManager::Initialize();
  // Asked here and not in the constructor, where a virtual call would not reach a derived class's
  // override.
  FFlushInterval = GetFlushInterval();
  FFlushTimer->SetEnabled(false);
  FFlushTimer->SetOnTimer([this](TCVNBaseObject*) { FlushTimerTick(); });
  // Seconds become milliseconds, so the default 60 gives 60000. Zero or a negative interval leaves
  // the timer disabled.
  FFlushTimer->SetInterval(FFlushInterval > 0 ? static_cast<uint32_t>(FFlushInterval) * 1000u : 0u);
  FFlushTimer->SetEnabled(FFlushInterval > 0);
}

void TCVNBufferedOSFileManager::Reset() {
  FFlushTimer->SetEnabled(false);
  // If this raises, the base Reset is not reached and the files keep their blocks. The timer then
  // stays off until Initialize enables it again.
  FlushFiles(false);
  TCVNOSFileManager::Reset();
}

void TCVNBufferedOSFileManager::FlushTimerTick() noexcept {
  try {
    FlushFiles(true);
  } catch (...) {
    // The blocks stay queued; the next flush (a commit's, or the next tick) reports it.
  }
}

std::unique_ptr<TCVNFile> TCVNBufferedOSFileManager::CreateFileObject(std::u16string_view fileName,
                                                                      TCVNFileOptions options) {
  return std::make_unique<TCVNBufferedOSFile>(*this, fileName, options);
}

}  // namespace cvn
