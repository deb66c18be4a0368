/*
 * Works on one folder of files for a session: it opens and closes it under counted use, lists it,
 * streams one file at a time in or out, copies inside it and drops it. Open takes the store lock
 * and builds FFolder, and the file methods reach it through Folder(), which refuses them until
 * then. Transfers share FFileStream, with FReading or FWriting telling which kind is running, so
 * starting one or closing the store first cancels the other. Drop and Rename need no prior Open:
 * they take the exclusive lock themselves and release it on both the normal and the error path.
 */
#include "engine/local/stores/cvnstoremgr.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "engine/catalog/config/cvnstores.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/platform/cvnenv.h"
#include "engine/foundation/text/cvncharset.h"
#include "engine/foundation/time/cvnclock.h"
#include "engine/local/engine/cvnenginesettings.h"
#include "engine/local/engine/cvnstatustexts.h"
#include "engine/local/locks/cvnlockmgr.h"

namespace cvn {

namespace {

constexpr int32_t kCopyChunk = 65536;

// The text from the last "." on, upper-cased for a comparison without case.
bool HasExtension(std::u16string_view name, std::u16string_view extension) {
  // Only the last dot counts, so "a.tar.bak" is compared by ".bak". The extension must carry its
  // own dot to match, and a name without a dot has no extension at all.
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos || extension.empty()) return false;
  const std::u16string_view own = name.substr(dot);
  return own.size() == extension.size() &&
         std::equal(own.begin(), own.end(), extension.begin(), [](char16_t a, char16_t b) {
           const auto upper = [](char16_t c) {
             // Only the letters a to z are folded; other characters must match exactly.
             return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
           };
           return upper(a) == upper(b);
         });
}

// The folder as the file system resolves it (links followed), or as written
// when it does not exist.
std::filesystem::path Resolved(std::u16string_view folder) {
  std::error_code error;
  const std::filesystem::path path(Utf16ToUtf8(folder));
  // weakly_canonical resolves the part of the path that exists and normalizes the rest, so two
  // spellings of one folder, or a link to it, compare equal in Within.
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  return error ? path.lexically_normal() : resolved;
}

// True when Inner is Outer or lies inside it.
bool Within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  // Compares whole path components, not characters: "/a/b" holds "/a/b/c" but not "/a/bc", which a
  // plain prefix test would wrongly accept.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

TCVNLocalStoreManager::TCVNLocalStoreManager(TCVNStore& storeToManage, TCVNStoreHost& host)
    : FStore(storeToManage), FHost(host) {}

TCVNLocalStoreManager::~TCVNLocalStoreManager() {
  // Logged by Close.
  Quietly([&] { Close(true); });
}

// An absolute path is used as it stands. Otherwise, with a configuration path of "/data/conf", the
// store path "stores/one" gives "/data/conf/stores/one"; the separator is added only when the base
// lacks it.
std::u16string TCVNLocalStoreManager::GetStorePath() const {
  const std::u16string path = FStore.Path();
  if (!path.empty() && path.front() == u'/') return path;
  std::u16string base = FHost.Settings().ConfigPath();
  if (!base.empty() && base.back() != u'/') base += u'/';
  return base + path;
}

void TCVNLocalStoreManager::NotOpenError(std::u16string_view operation) const {
  throw ECVNException(TCVNErrorTemplate::NotOpen, {FStore.GetTypeName(), FStore.NameField(), operation});
}

void TCVNLocalStoreManager::ReadOnlyError(std::u16string_view operation) const {
  throw ECVNException(TCVNErrorTemplate::ReadOnly, {FStore.GetTypeName(), FStore.NameField(), operation});
}

void TCVNLocalStoreManager::PathError(std::u16string_view path) const {
  throw ECVNException(TCVNErrorTemplate::PathNotExists, {FStore.GetTypeName(), FStore.NameField(), path});
}

// Without a lock manager, or with ltNone, this does nothing, and UnlockStore mirrors both cases so
// that callers can pair the two without asking.
void TCVNLocalStoreManager::LockStore(TCVNLockType storeLockType) {
  if (storeLockType == ltNone) return;
  if (TCVNLockManager* locks = FHost.ConfigLockManager()) locks->LockObject(FStore, storeLockType, -1);
}

void TCVNLocalStoreManager::UnlockStore(TCVNLockType storeLockType) {
  if (storeLockType == ltNone) return;
  if (TCVNLockManager* locks = FHost.ConfigLockManager()) locks->UnlockObject(FStore, storeLockType);
}

void TCVNLocalStoreManager::CheckStorePath() {
  const std::u16string path = GetStorePath();
  std::error_code error;
  const std::filesystem::path native(Utf16ToUtf8(path));
  if (!std::filesystem::is_directory(native, error)) {
    std::filesystem::create_directories(native, error);
    if (error) PathError(path);
    // Only a folder created here is restricted to its owner; one that was there already keeps its
    // permissions. The result is not looked at, so a failure here does not stop the open.
    std::filesystem::permissions(native, std::filesystem::perms::owner_all, error);
  }
  FFolder = std::make_unique<TCVNStoreFolder>(FStore.NameField(), path);
}

// The gate for the file operations: it raises the not-open error instead of handing out a null
// folder.
const TCVNStoreFolder& TCVNLocalStoreManager::Folder() {
  if (!FOpened || FFolder == nullptr) NotOpenError(u"The store is not open");
  return *FFolder;
}

void TCVNLocalStoreManager::Open(TCVNLockType storeLockType) {
  // Taken before the try block: if the lock itself fails there is nothing to release. The folder
  // is then looked for and created with the lock already held.
  LockStore(storeLockType);
  try {
    if (!FOpened) {
      CheckStorePath();
      FOpened = true;
    }
  } catch (...) {
    UnlockStore(storeLockType);
    throw;
  }
  // Counted only after success, so an open that fails leaves the use count as it was.
  ++FUseCount;
}

void TCVNLocalStoreManager::Close(bool forceClose) {
  // FClosing turns a nested call made during the close into a no-op, and closing a store that is
  // not open is harmless, which the destructor relies on.
  if (FClosing || !FOpened) return;
  FClosing = true;
  try {
    if (FUseCount > 0) --FUseCount;
    if (forceClose || FUseCount == 0) {
      FUseCount = 0;
      // Must come before FFolder is reset: cancelling a write deletes the partial file through
      // FFolder.
      CancelTransfer();
      FFolder.reset();
      FFilesList.clear();
      FOpened = false;
      // The type to release is read from the store's lock state, since the type given to Open is
      // not kept in the manager.
      UnlockStore(FStore.LockState().Contains(lsExclusiveLocked) ? ltExclusive : ltShared);
    }
  } catch (const ECVNException& error) {
    FUseCount = 0;
    FClosing = false;
    FHost.LogException(error, fcCloseStore);
    throw;
  } catch (...) {
    FUseCount = 0;
    FClosing = false;
    throw;
  }
  FClosing = false;
}

// At most one of the two flags is set, because both Begin methods come through here before they
// set their own.
void TCVNLocalStoreManager::CancelTransfer() {
  if (FReading)
    CancelReadFile();
  else if (FWriting)
    CancelWriteFile();
}

// ---- Listing -------------------------------------------------------------------------

void TCVNLocalStoreManager::ReadStoreFileInfo(TCVNStoreFileInfo& storeFile,
                                              TCVNStoreFileStream& fileStream) const {
  // The extension only suggests the kind; the header has to confirm it. A file named like a backup
  // whose header does not parse falls through to the plain-file part below.
  const TCVNEngineManagerSettings& settings = FHost.Settings();
  int32_t type = TCVNStoreFileInfo::sfOther;
  if (HasExtension(storeFile.Name, settings.BackupExtension()))
    type = TCVNStoreFileInfo::sfBackup;
  else if (HasExtension(storeFile.Name, settings.UpdateExtension()))
    type = TCVNStoreFileInfo::sfUpdate;
  int64_t createdOn = 0;
  // Times and size come from the file itself and are read before the header, so they are there for
  // a plain file too.
  fileStream.Times(storeFile.ModifiedOn, createdOn);
  storeFile.Size = fileStream.Size();
  if (type != TCVNStoreFileInfo::sfOther &&
      ReadStoreFileHeader(fileStream, type, settings.CharacterSet(), settings.SignatureDigest(), storeFile))
    return;
  // A plain file, or a backup or update file whose header is invalid.
  const std::u16string name = storeFile.Name;
  const int64_t size = storeFile.Size, modifiedOn = storeFile.ModifiedOn;
  // A failed header read may have filled some of the fields, so the record is started afresh and
  // only the name, size and times are put back. For a plain file the creation time is the file
  // system's, not one from a header.
  storeFile = TCVNStoreFileInfo{};
  storeFile.Name = name;
  storeFile.Size = size;
  storeFile.ModifiedOn = modifiedOn;
  storeFile.CreatedOn = createdOn;
}

void TCVNLocalStoreManager::RefreshFiles(std::u16string_view filesToList) {
  // Asked for before the list is cleared, so a call on a store that is not open raises and keeps
  // the previous list.
  const TCVNStoreFolder& folder = Folder();
  FFilesList.clear();
  for (const std::u16string& name : folder.List(filesToList)) {
    std::unique_ptr<TCVNStoreFileStream> stream;
    try {
      stream = folder.OpenRead(name);
    } catch (const ECVNException&) {
      continue;  // gone, or not to be opened: not listed
    }
    TCVNStoreFileInfo storeFile;
    storeFile.Name = name;
    ReadStoreFileInfo(storeFile, *stream);
    FFilesList.push_back(std::move(storeFile));
  }
}

// ---- Transfers -----------------------------------------------------------------------

TCVNStream& TCVNLocalStoreManager::BeginReadFile(std::u16string_view fileToRead) {
  // Runs before the open, so a write under way is cancelled, and its file deleted, even when the
  // new file then cannot be opened.
  CancelTransfer();
  FFileStream = Folder().OpenRead(fileToRead);
  FReading = true;
  // The manager keeps ownership: the reference is good until the transfer is ended, cancelled or
  // replaced by another.
  return *FFileStream;
}

int32_t TCVNLocalStoreManager::ReadFile(TCVNStream& destStream, int32_t bytesToRead) {
  if (!FReading) NotOpenError(u"No file is being read");
  return static_cast<int32_t>(destStream.CopyFrom(*FFileStream, bytesToRead <= 0 ? 0 : bytesToRead));
}

// Ending or cancelling the kind of transfer that is not running leaves the
// running one as it is: a client's stray end of a read must not drop the
// stream of a write under way.
void TCVNLocalStoreManager::EndReadFile() {
  if (!FReading) return;
  FFileStream.reset();
  FReading = false;
}

// A read changes nothing in the store, so cancelling it is the same as ending it.
void TCVNLocalStoreManager::CancelReadFile() { EndReadFile(); }

TCVNStream& TCVNLocalStoreManager::BeginWriteFile(std::u16string_view fileToWrite) {
  CancelTransfer();
  FFileStream = Folder().Create(fileToWrite);
  // Kept so that CancelWriteFile knows which file to delete.
  FWritingName = fileToWrite;
  FWriting = true;
  return *FFileStream;
}

// The result is the count reported by the copy, which callers should compare with what they asked
// for.
int32_t TCVNLocalStoreManager::WriteFile(TCVNStream& sourceStream, int32_t bytesToWrite) {
  if (!FWriting) NotOpenError(u"No file is being written");
  if (bytesToWrite <= 0) return 0;
  return static_cast<int32_t>(FFileStream->CopyFrom(sourceStream, bytesToWrite));
}

void TCVNLocalStoreManager::EndWriteFile() {
  if (!FWriting) return;
  FFileStream.reset();
  FWriting = false;
  FWritingName.clear();
}

void TCVNLocalStoreManager::FlushWriteFile() {
  if (!FWriting) NotOpenError(u"No file is being written");
  FFileStream->FlushToDisk();
}

void TCVNLocalStoreManager::CancelWriteFile() {
  // Both values are saved first because EndWriteFile clears them. It also closes the stream before
  // the file is deleted. When no write is running, nothing is deleted.
  const std::u16string name = FWritingName;
  const bool writing = FWriting;
  EndWriteFile();
  if (writing && FFolder != nullptr) FFolder->Delete(name);
}

// ---- Files ---------------------------------------------------------------------------

void TCVNLocalStoreManager::CopyFile(std::u16string_view fileToCopy, std::u16string_view newFileName) {
  const TCVNStoreFolder& folder = Folder();
  const std::u16string storeName = FStore.NameField();
  const std::unique_ptr<TCVNStoreFileStream> source = folder.OpenRead(fileToCopy);
  // Creating the target empties it: a copy onto the source itself would lose it.
  if (folder.SameFile(fileToCopy, newFileName))
    throw ECVNException(
        TCVNErrorTemplate::Store,
        {u"store", storeName, FormatStr(u"The file %s cannot be copied onto itself", {fileToCopy})});
  const std::unique_ptr<TCVNStoreFileStream> target = folder.Create(newFileName);
  FHost.StatusMessage(
      FileStatusText(TCVNFileStatusAction::Copy, skStarting, u"store", storeName, newFileName));
  bool completed = false;
  try {
    // The size is fixed here: bytes added to the source later are not copied, while a source that
    // ends early is an error.
    const int64_t size = source->Size();
    std::vector<uint8_t> chunk(kCopyChunk);
    int64_t copied = 0;
    FHost.StartProgress();
    // Set before the loop so that an empty file, for which the loop never runs, counts as copied.
    completed = true;
    while (copied < size) {
      // For 200000 bytes the chunks are 65536 three times and then 3392, and the percentages
      // reported are 32, 65, 98 and 100. The division by size is only reached when size is above
      // zero.
      const int32_t wanted = static_cast<int32_t>(std::min<int64_t>(kCopyChunk, size - copied));
      const int32_t got = source->Read(chunk.data(), wanted);
      if (got == 0)
        throw ECVNException(TCVNErrorTemplate::Store,
                            {u"store", storeName, FormatStr(u"Cannot read the file %s", {fileToCopy})});
      if (target->Write(chunk.data(), got) != got)
        throw ECVNException(TCVNErrorTemplate::Store,
                            {u"store", storeName, FormatStr(u"Cannot write the file %s", {newFileName})});
      copied += got;
      // A stop leaves the loop without an exception; the part below it then reports the copy as
      // not completed and deletes the target, even if the stop came with the last chunk.
      if (!FHost.CheckProgressInterval(static_cast<int32_t>(copied * 100 / size))) {
        completed = false;
        break;
      }
    }
    FHost.EndProgress();
  } catch (...) {
    FHost.EndProgress();
    FHost.StatusMessage(
        FileStatusText(TCVNFileStatusAction::Copy, skNotCompleted, u"store", storeName, fileToCopy));
    folder.Delete(newFileName);
    throw;
  }
  if (completed) {
    FHost.StatusMessage(
        FileStatusText(TCVNFileStatusAction::Copy, skCompleted, u"store", storeName, fileToCopy));
  } else {
    FHost.StatusMessage(
        FileStatusText(TCVNFileStatusAction::Copy, skNotCompleted, u"store", storeName, fileToCopy));
    folder.Delete(newFileName);
  }
}

void TCVNLocalStoreManager::RenameFile(std::u16string_view fileToRename, std::u16string_view newFileName) {
  Folder().Rename(fileToRename, newFileName);
}

void TCVNLocalStoreManager::ReplaceFile(std::u16string_view fileToRename, std::u16string_view newFileName) {
  Folder().Replace(fileToRename, newFileName);
}

void TCVNLocalStoreManager::DeleteFile(std::u16string_view fileToDelete) { Folder().Delete(fileToDelete); }

// The number counts up from 1 until no file of that root and extension exists. No file is created
// here, so the name is taken only once the caller creates it.
std::u16string TCVNLocalStoreManager::GetUniqueFileRoot(std::u16string_view prefix,
                                                        std::u16string_view fileExt) {
  const TCVNStoreFolder& folder = Folder();
  const std::u16string base = TCVNEnvironment::ComputerName() + IntToStr16(getpid()) +
                              IntToStr16(static_cast<int64_t>(gettid())) + IntToStr16(CurrentTimeStamp(true));
  for (int64_t number = 1;; ++number) {
    std::u16string candidate = base + std::u16string(prefix) + IntToStr16(number);
    // Done before the existence test, so the name tested is the very name returned.
    for (char16_t& ch : candidate)
      if (!IsIdentifierChar(ch)) ch = u'_';
    if (!folder.Exists(candidate + std::u16string(fileExt))) return candidate;
  }
}

// ---- The store -----------------------------------------------------------------------

void TCVNLocalStoreManager::CheckDropFolder(const std::u16string& path) const {
  const std::filesystem::path folder = Resolved(path);
  const auto refuse = [&](std::u16string_view why) {
    throw ECVNException(
        TCVNErrorTemplate::Store,
        {u"store", FStore.NameField(), FormatStr(u"The folder %s cannot be dropped: %s", {path, why})});
  };
  if (folder == folder.root_path() || folder.relative_path().empty()) refuse(u"it is a file-system root");
  std::vector<std::u16string> homes;
  // HOME can be unset or differ from the account's entry in the user database, so both are
  // collected.
  if (const char* home = getenv("HOME"); home != nullptr && *home != '\0') homes.push_back(Utf8ToUtf16(home));
  if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr)
    homes.push_back(Utf8ToUtf16(user->pw_dir));
  for (const std::u16string& home : homes)
    if (Within(Resolved(home), folder)) refuse(u"it is or holds a home folder");
  std::vector<std::u16string> engineFolders = FHost.ProtectedFolders(FStore);
  // Stores with a relative path lie below the configuration path. They can still be dropped, as
  // only a folder holding that path is refused.
  engineFolders.push_back(FHost.Settings().ConfigPath());
  for (const std::u16string& other : engineFolders)
    if (!other.empty() && Within(Resolved(other), folder))
      refuse(u"it is or holds a folder of the engine, a database or another store");
  // A database the configuration does not know is still a database.
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    if (entry->is_regular_file(error) &&
        HasExtension(Utf8ToUtf16(entry->path().filename().string()), FHost.Settings().CatalogExtension()))
      refuse(u"it holds a database");
  }
}

void TCVNLocalStoreManager::Drop(bool keepContents) {
  // Outside the try block, so a lock that was not obtained is not released.
  LockStore(ltExclusive);
  try {
    const std::u16string path = GetStorePath();
    std::error_code error;
    const std::filesystem::path native(Utf16ToUtf8(path));
    if (FStore.StoreType() == CVN_STORE_LOCAL && !keepContents &&
        std::filesystem::is_directory(native, error)) {
      // Comes before the first change: a refusal leaves files and any running transfer untouched.
      CheckDropFolder(path);
      CancelTransfer();
      {
        // A folder object of its own, since FFolder exists only while the store is open.
        TCVNStoreFolder folder(FStore.NameField(), path);
        for (const std::u16string& name : folder.List(u"*.*")) folder.Delete(name);
      }
      // rmdir removes only an empty folder, so anything still in it, such as a subfolder, ends in
      // the error below rather than being removed with it.
      if (rmdir(native.c_str()) != 0) {
        // Saved at once, because later calls may overwrite errno.
        const int code = errno;
        throw ECVNException(
            TCVNErrorTemplate::Store,
            {u"store", FStore.NameField(),
             FormatStr(u"Cannot delete the folder %s (%s)", {path, TCVNEnvironment::ErrorMessage(code)})});
      }
    }
  } catch (...) {
    UnlockStore(ltExclusive);
    throw;
  }
  UnlockStore(ltExclusive);
}

// Only the store's name is set; nothing here moves the folder or its files.
void TCVNLocalStoreManager::Rename(std::u16string_view newName) {
  LockStore(ltExclusive);
  try {
    FStore.SetName(newName);
  } catch (...) {
    UnlockStore(ltExclusive);
    throw;
  }
  UnlockStore(ltExclusive);
}

}  // namespace cvn
