#pragma once
// TCVNLocalStoreManager: a store of type local path, a folder of backup,
// update and other files. It lists the folder with the header details of its
// backup and update files, reads and writes one file at a time, copies,
// renames and deletes files, and drops or renames the store. Sessions and
// processes sharing a store co-ordinate through the store's shared and
// exclusive locks in the configuration's lock file. File names are plain
// names inside the store's folder (see TCVNStoreFolder).
//
// The session it works for is reached through TCVNStoreHost: its settings,
// its configuration lock manager, the folders a drop must leave alone, and
// its status, progress and exception logging.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/local/stores/cvnstorefolder.h"
#include "engine/local/stores/cvnstoreheaders.h"
#include "engine/storage/services/cvnstorefiles.h"

namespace cvn {

class TCVNEngineManagerSettings;
class TCVNLockManager;
class TCVNStore;

// The session side of a store manager.
class TCVNStoreHost {
 public:
  virtual ~TCVNStoreHost() = default;
  virtual const TCVNEngineManagerSettings& Settings() const = 0;
  // The configuration's lock manager; nullptr when stores are not locked.
  virtual TCVNLockManager* ConfigLockManager() = 0;
  // Folders a drop must neither remove nor hold: the engine's own, every
  // database's and every other store's.
  virtual std::vector<std::u16string> ProtectedFolders(const TCVNStore& store) const = 0;
  virtual void StatusMessage(std::u16string_view /*text*/) {}
  virtual void StartProgress() {}
  // False when the operation is to stop.
  virtual bool CheckProgressInterval(int32_t /*percentDone*/) { return true; }
  virtual void EndProgress() {}
  virtual void LogException(const ECVNException& /*error*/, TCVNFunctionCode /*functionCode*/) {}
};

// One session's manager of one local store. Used by that session's thread.
class TCVNLocalStoreManager : public TCVNBaseObject, public TCVNStoreFileAccess {
 public:
  // Store and Host are borrowed and must outlive the manager.
  TCVNLocalStoreManager(TCVNStore& storeToManage, TCVNStoreHost& host);
  // Closes with ForceClose; an error there is dropped.
  ~TCVNLocalStoreManager() override;

  TCVNStore& Store() const noexcept { return FStore; }
  bool Opened() const noexcept { return FOpened; }
  int32_t UseCount() const noexcept { return FUseCount; }
  const std::vector<TCVNStoreFileInfo>& FilesList() const noexcept { return FFilesList; }

  // The store's folder: its path, below the configuration path when relative.
  std::u16string GetStorePath() const;
  // Takes the store lock of that type (ltNone: none), creates the folder when
  // missing (401 when it cannot be) and counts the use. On failure the lock
  // is released again.
  void Open(TCVNLockType storeLockType);
  // Counts a use off; the last one (or ForceClose) ends a transfer, closes
  // and releases the store lock. A failure is logged with "Close Store" and
  // raised again.
  void Close(bool forceClose) override;

  // Lists the files matching Mask ("*" and "?"); a backup or update file whose
  // header cannot be read is listed as a plain file, one that cannot be opened
  // is left out.
  void RefreshFiles(std::u16string_view filesToList);

  // One transfer at a time: beginning one cancels any other.
  TCVNStream& BeginReadFile(std::u16string_view fileToRead) override;
  // Copies up to BytesToRead bytes of the file being read into DestStream.
  int32_t ReadFile(TCVNStream& destStream, int32_t bytesToRead);
  void EndReadFile() override;
  void CancelReadFile() override;
  // Creates the file (an existing one is replaced) for writing.
  TCVNStream& BeginWriteFile(std::u16string_view fileToWrite) override;
  int32_t WriteFile(TCVNStream& sourceStream, int32_t bytesToWrite);
  void EndWriteFile() override;
  // Ends the write and deletes the partly written file.
  void CancelWriteFile() override;
  // Hands the bytes of the file being written to the disk.
  void FlushWriteFile();

  // Copies a file inside the store in chunks, with progress and status; a
  // cancelled or failed copy leaves no target file.
  void CopyFile(std::u16string_view fileToCopy, std::u16string_view newFileName);
  void RenameFile(std::u16string_view fileToRename, std::u16string_view newFileName);
  // Renames over an existing file of the new name in one step (a finished
  // file taking the place of the one it replaces).
  void ReplaceFile(std::u16string_view fileToRename, std::u16string_view newFileName);
  // Nothing when the file does not exist.
  void DeleteFile(std::u16string_view fileToDelete);

  // Under the exclusive store lock: unless KeepContents, deletes the store's
  // files and its folder. A folder that is a file-system root, a home folder,
  // one of the protected folders or holds one, or holds a database's catalog,
  // is refused with 1306 and left as it is.
  void Drop(bool keepContents);
  // Under the exclusive store lock: the store's new name.
  void Rename(std::u16string_view newName);
  void LockStore(TCVNLockType storeLockType);
  void UnlockStore(TCVNLockType storeLockType);
  // A file root no file of the store uses with FileExt: this process and
  // thread, the time, Prefix and a number, made an identifier.
  std::u16string GetUniqueFileRoot(std::u16string_view prefix, std::u16string_view fileExt);

  // 402 and 403 for an operation on a store that is not open or read-only.
  [[noreturn]] virtual void NotOpenError(std::u16string_view operation) const;
  [[noreturn]] virtual void ReadOnlyError(std::u16string_view operation) const;

 protected:
  // 401 "The path specified for the store <name> does not exist (<path>)".
  [[noreturn]] virtual void PathError(std::u16string_view path) const;
  virtual void CheckStorePath();
  virtual void CancelTransfer();

 private:
  const TCVNStoreFolder& Folder();
  void ReadStoreFileInfo(TCVNStoreFileInfo& storeFile, TCVNStoreFileStream& fileStream) const;
  // Raises 1306 when the store's folder must not be dropped.
  void CheckDropFolder(const std::u16string& path) const;

  TCVNStore& FStore;
  TCVNStoreHost& FHost;
  bool FOpened = false;
  int32_t FUseCount = 0;
  bool FClosing = false;
  bool FReading = false;
  bool FWriting = false;
  std::u16string FWritingName;
  std::unique_ptr<TCVNStoreFolder> FFolder;
  std::unique_ptr<TCVNStoreFileStream> FFileStream;
  std::vector<TCVNStoreFileInfo> FFilesList;
};

}  // namespace cvn
