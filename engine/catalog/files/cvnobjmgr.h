#pragma once
// TCVNConfigObjectManager: keeps one lockable configuration object (the
// configuration root, or a database's catalog) in a file of its own, and keeps
// the in-memory copies of all sessions and processes that share the file
// coherent: readers reload only when the file's update counter has moved;
// writers serialise through the lock manager's transaction and write locks.
//
// File layout (little-endian; these bytes must not change, other engines read
// the same files):
//   offset  size  field
//   0       16    signature digest (MD5 of the engine's signature text)
//   16      4     character set of every string in the body: 0 ANSI, 1 Unicode
//   20      1     encrypted: 1 when header and body are enciphered
//   21      16    password digest; zeros in an unencrypted file
//   37      4     update counter, 1 or more; after 2147483647 it is 1 again
//   41      4     compression level (carried over; the body is never compressed)
//   45      4     body size in bytes, a multiple of 8
//   49      7     reserved (zero in a new file, carried over)
//   56      ...   body: the object's Save output padded with zeros to 8 bytes
// When encrypted, the 56 header bytes and the body are each enciphered with
// Blowfish-CBC from a zero IV, keyed with the password digest. In an
// unencrypted file the password digest is neither written nor checked: the
// digest is the key of every encrypted file and must not sit in the clear.
//
// Writing is crash-safe: the previous file is copied to the backup copy and
// flushed first; then the file is cut to nothing, the body written behind a
// zeroed header and flushed, and the header written and flushed last. A crash
// mid-way leaves a file shorter than its header, a zeroed header or a body size
// that does not fit the file; opening such a torn file restores the backup copy.
//
// A manager belongs to one session (or one open database of a session) and is
// used by one thread at a time; the lock manager's locks are the only
// synchronisation between sessions and processes.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/catalog/objects/cvnlockable.h"
#include "engine/catalog/objects/cvnlockmanager.h"
#include "engine/foundation/io/cvndigest.h"
#include "engine/foundation/io/cvnfileapi.h"
#include "engine/foundation/io/cvnstream.h"

namespace cvn {

// Called with the managed object around its loads and saves.
using TCVNConfigObjectNotifyEvent = std::function<void(TCVNLockableConfigObject&)>;

class TCVNConfigObjectManager : public TCVNBaseObject {
 public:
  // 49 bytes of fields rounded up to a multiple of 8.
  static constexpr int32_t HeaderSize = 56;

  // Keeps the three references (none is owned; all outlive the manager).
  TCVNConfigObjectManager(TCVNLockableConfigObject& configObjectToManage,
                          TCVNCustomLockManager& lockManagerToUse, TCVNCustomFileManager& fileManagerToUse);
  ~TCVNConfigObjectManager() override;
  TCVNConfigObjectManager(const TCVNConfigObjectManager&) = delete;
  TCVNConfigObjectManager& operator=(const TCVNConfigObjectManager&) = delete;

  TCVNLockableConfigObject& ConfigObject() const noexcept { return FConfigObject; }
  TCVNCustomLockManager& LockManager() const noexcept { return FLockManager; }
  TCVNCustomFileManager& FileManager() const noexcept { return FFileManager; }
  const std::u16string& FileName() const noexcept { return FFileName; }
  void SetFileName(std::u16string value) { FFileName = std::move(value); }
  const std::u16string& BackupCopyFileName() const noexcept { return FBackupCopyFileName; }
  void SetBackupCopyFileName(std::u16string value) { FBackupCopyFileName = std::move(value); }
  std::u16string FullFileName() const { return GetFullFileName(); }
  std::u16string FullBackupCopyFileName() const { return GetFullBackupCopyFileName(); }
  // The settings to write, or as last read from the file.
  const TCVNDigest& SignatureDigest() const noexcept { return FSignatureDigest; }
  int32_t CharacterSet() const noexcept { return FCharacterSet; }
  bool Encrypted() const noexcept { return FEncrypted; }
  const TCVNDigest& PasswordDigest() const noexcept { return FPasswordDigest; }
  bool Opened() const noexcept { return FOpened; }
  // The file's update counter as last read or written; 0 before the first.
  int32_t UpdateCounter() const noexcept { return FUpdateCounter; }
  int32_t CompressionLevel() const noexcept { return FCompressionLevel; }
  void SetCompressionLevel(int32_t value) noexcept { FCompressionLevel = value; }
  bool Updating() const noexcept { return FUpdating; }
  // Size of the body in the file (a multiple of 8); 0 until loaded or saved.
  int32_t ConfigObjectSize() const noexcept { return FConfigObjectSize; }

  void SetConfigObjectChanged(TCVNConfigObjectNotifyEvent value) { FConfigObjectChanged = std::move(value); }
  void SetOnLoadConfigObject(TCVNConfigObjectNotifyEvent value) { FOnLoadConfigObject = std::move(value); }
  void SetOnSaveConfigObject(TCVNConfigObjectNotifyEvent value) { FOnSaveConfigObject = std::move(value); }

  // Takes over the engine's current settings (signature, character set,
  // password, encryption). Called after construction and whenever they change.
  // REQUIRES: the manager is closed.
  void Initialize();
  // Opens the file and loads the object, creating the file (with the object's
  // current state) when it does not exist; a second Open refreshes.
  void Open();
  void Close();

  // Bracket every read use of the object: the outermost BeginRead takes the
  // read lock and reloads the object when another writer changed the file.
  // Both do nothing while updating. Nested brackets are counted.
  void BeginRead();
  void EndRead();

  // Bracket every change: BeginUpdate takes the transaction lock and reloads a
  // changed file (an object whose write-back is pending then counts as
  // modified); EndUpdate writes a modified object (backup copy first) and
  // releases the lock; CancelUpdate puts the file's version back into a
  // modified object. Updates do not nest. When EndUpdate fails the file holds
  // the previous version again, the object stays modified and the update is
  // still open: the caller then calls CancelUpdate, which reloads the previous
  // version. Error 101 for a read-only object.
  void BeginUpdate();
  void EndUpdate();
  void CancelUpdate();

  // The backup copy of the file (nothing for a file manager without disk
  // files). A successful update leaves the previous version in it.
  void CreateBackupCopy();
  void RestoreBackupCopy();
  void DropBackupCopy();
  // Deletes the file, keeping a backup copy; failures are raised.
  void Drop();

  // Re-reads the header and reloads the object when the update counter moved;
  // true when it reloaded. False for a temporary object, and without a read
  // for a file this process owns when nothing was written to it since the
  // last refresh (its stream's OwnedContentStamp).
  virtual bool Refresh();
  // Brings the object up to another session's or process's change before a
  // kept use of it (a prepared statement's next run), outside any read
  // bracket: true when it reloaded. For a file this process owns, while no
  // manager of the process wrote or loaded a file since the last catch-up
  // found the object current (ProcessChanges), it is one compare;
  // otherwise the header is read under the read lock as BeginRead does,
  // unless nothing was written to this file since (its stream's
  // OwnedContentStamp). Nothing for a closed or temporary object, while
  // updating, or inside a read bracket (the held read lock keeps writers
  // out).
  bool CatchUp() {
    // Taken before the file is looked at: a change after it moves the count.
    const uint64_t changes = ProcessChanges();
    return changes != FCaughtUpChanges && CatchUpFrom(changes);
  }
  // Counts the writes and loads of the configuration and catalog files of
  // every manager of this process (saves, restored backup copies, drops,
  // reloads): while it stays, no object of theirs in this process changed,
  // rights included, but by another process's write to a file it shares.
  static uint64_t ProcessChanges() noexcept { return FProcessChanges.load(std::memory_order_acquire); }

 protected:
  virtual std::u16string GetFullFileName() const { return FFileName; }
  virtual std::u16string GetFullBackupCopyFileName() const { return FBackupCopyFileName; }
  // 100 "There is an error in the metadata for the <type> <name> (<reason>)".
  [[noreturn]] virtual void MetadataError(std::u16string_view reason) const;
  // 101 "There was an error updating the <type> <name> (The file is read-only)".
  [[noreturn]] virtual void UpdateError() const;
  // After OpenFile created a missing file.
  virtual void FileCreated() {}
  // At the end of BeginUpdate.
  virtual void UpdateStarted() {}
  virtual void OpenFile();
  virtual void CloseFile();

  // The engine's settings.
  virtual TCVNDigest GetSignatureDigest() const = 0;
  // True for the engine's current or default signature digest.
  virtual bool ValidateSignature(const TCVNDigest& digestToValidate) const = 0;
  // Whether this file is enciphered (the configuration always; a catalog when
  // its database has an encrypted catalog).
  virtual bool GetEncrypted() const = 0;
  virtual TCVNDigest GetPasswordDigest() const = 0;

  // The steps of reading and writing (see the file banner).
  void ReadHeader();
  void WriteHeader();
  void CheckHeader();
  // Raises the reason a header does not fit its file (see ReadCheckedHeader).
  void LoadHeader(bool unchangedFits = false);
  void SaveHeader();
  void LoadConfigObject();
  void SaveConfigObject();
  void SaveToStream();
  void LoadFromStream();
  void DoConfigObjectChanged();
  void DoLoadConfigObject();
  void DoSaveConfigObject();

 private:
  // CatchUp past its compare, changes the count taken first.
  bool CatchUpFrom(uint64_t changes);
  // Why a header does not describe the file it heads; Fits when it does.
  enum class THeaderFit { Fits, Incomplete, Zeroed, BadSize };
  // Reads, deciphers and checks the header; returns how it fits the file.
  // Raises the mismatch errors of CheckHeader. With unchangedFits a header
  // that still shows the counter and object size in memory fits without the
  // file's size being asked.
  THeaderFit ReadCheckedHeader(bool unchangedFits = false);
  [[noreturn]] void RaiseHeaderFit(THeaderFit fit) const;
  // A torn file (interrupted write) is replaced by its backup copy, under the
  // transaction and write locks. REQUIRES: the file stream is open.
  void RepairTornFile();
  // Opens an existing file and loads the object (step 2 of OpenFile).
  void OpenExistingFile();
  void EmptyBody() noexcept;
  bool Temporary() const { return FConfigObject.Temporary(); }
  // Nothing written to a file this process owns since the header was last
  // read, and the header in hand still the one read then: reading it again
  // would find the same counter (see Refresh).
  bool RefreshedUnchanged() const {
    return FRefreshedStamp != 0 && FFileStream && FFileStream->OwnedContentStamp() == FRefreshedStamp &&
           FUpdateCounter == FRefreshedCounter && FConfigObjectSize == FRefreshedSize;
  }

  TCVNLockableConfigObject& FConfigObject;
  TCVNCustomLockManager& FLockManager;
  TCVNCustomFileManager& FFileManager;
  std::u16string FFileName;
  std::unique_ptr<TCVNCustomFileStream> FFileStream;
  std::u16string FBackupCopyFileName;
  std::unique_ptr<TCVNMemoryStream> FHeaderStream;
  int32_t FConfigObjectSize = 0;
  std::unique_ptr<TCVNMemoryStream> FConfigObjectStream;
  TCVNDigest FSignatureDigest;
  int32_t FCharacterSet = 0;
  bool FEncrypted = false;
  TCVNDigest FPasswordDigest;
  bool FOpened = false;
  int32_t FReadLockCounter = 0;
  int32_t FUpdateCounter = 0;
  // The file's content stamp taken before the header that Refresh last
  // found unchanged or loaded was read, with the counter and size that header
  // held; 0 when the file cannot speak for its bytes (see Refresh).
  uint64_t FRefreshedStamp = 0;
  int32_t FRefreshedCounter = 0;
  int32_t FRefreshedSize = 0;
  int32_t FCompressionLevel = 0;
  std::array<uint8_t, 7> FReserved{};
  bool FUpdating = false;
  TCVNConfigObjectNotifyEvent FConfigObjectChanged;
  TCVNConfigObjectNotifyEvent FOnLoadConfigObject;
  TCVNConfigObjectNotifyEvent FOnSaveConfigObject;
  // ProcessChanges when CatchUp last found the object current with a file
  // this process owns; 0 (never counted) otherwise.
  uint64_t FCaughtUpChanges = 0;
  static void NoteProcessChange() noexcept { FProcessChanges.fetch_add(1, std::memory_order_acq_rel); }
  static inline std::atomic<uint64_t> FProcessChanges{1};
};

}  // namespace cvn
