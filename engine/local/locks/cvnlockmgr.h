#pragma once
// The lock manager of one lock file: the configuration's or a database's. A
// lock file holds no data; sessions of this process and of others co-ordinate
// through byte-range locks on it (engine/catalog/objects/cvnlocktypes.h lays
// out which bytes belong to which object). Each session that opens the file
// holds one byte of the session slot area; a shared kind of lock (shared,
// read) is the session's byte in the object's range, an exclusive kind
// (exclusive, write, transaction) the whole range. When the engine opens its
// files exclusively (buffered file I/O), byte-range locks are not shared with
// other processes, and the same operations go to the lock file's in-process
// lock table instead; transaction locks then take their byte ranges in the
// file's in-process range list, so that a database's transaction lock and
// the tables' transaction locks of other sessions exclude each other in both
// modes, and a session's table lock inside its database lock is counted.
//
// A lock that cannot be had at once is retried with short, growing pauses
// until its time-out (0 tries once), then the object's error 300 is raised;
// a range given back by a session of this process ends the pause of the
// process's oldest waiter for each range overlapping it at once, and waiters
// of one range take their turns in the order they came (a holder in another
// process is met by the next try after a pause; see
// engine/storage/files/cvnrangewaits.h). A
// request that lies wholly inside a range this manager already holds (a
// table's transaction byte inside the database's transaction range) is
// counted and answered at once: the covering range keeps it until both are
// released. A request that overlaps one of its own ranges without lying
// inside it can never be granted and fails at once.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/catalog/objects/cvnlockmanager.h"
#include "engine/foundation/base/cvncommon.h"
#include "engine/storage/files/cvnfilestream.h"

namespace cvn {

// Session slots of a lock file: slot n is byte n - 1.
inline constexpr int32_t CVN_MAX_SESSION_SLOTS = 4096;
// Entries of the in-process lock tables: every index of the lock-file layout.
inline constexpr int32_t CVN_CONFIG_LOCK_COUNT = 16388;
inline constexpr int32_t CVN_DATABASE_LOCK_COUNT = 16387;

// One session's lock manager over one lock file. Used by the thread that
// holds its session only; managers of other sessions may share the file.
class TCVNLockManager : public TCVNBaseObject, public TCVNCustomLockManager {
 public:
  // ConfigObject (the configuration or a database) and FileManager are
  // borrowed and must outlive the manager.
  TCVNLockManager(TCVNLockableConfigObject& configObjectToManage, TCVNFileManager& fileManagerToUse);
  // Closes; an error there is dropped.
  ~TCVNLockManager() override;
  TCVNLockManager(const TCVNLockManager&) = delete;
  TCVNLockManager& operator=(const TCVNLockManager&) = delete;

  TCVNLockableConfigObject& ConfigObject() const noexcept { return FConfigObject; }
  TCVNFileManager& FileManager() const noexcept { return FFileManager; }
  // The file's name and its folder; changes are ignored while open.
  const std::u16string& FileName() const noexcept { return FFileName; }
  void SetFileName(std::u16string_view value);
  const std::u16string& Folder() const noexcept { return FFolder; }
  void SetFolder(std::u16string_view value);
  // Folder, "/" and FileName; FileName alone without a folder.
  virtual std::u16string FullFileName() const;
  bool Opened() const noexcept { return FOpened; }
  // The lock file; nullptr while closed or for a temporary object.
  TCVNFileStream* FileStream() const noexcept { return FFileStream.get(); }

  // The session's slot (0 = none yet). It stays with the session after Close,
  // so a session keeps one slot number; a database's manager takes it over
  // from the configuration's before it opens.
  int32_t SessionLockSlot() const noexcept { return FSessionLockSlot; }
  void SetSessionLockSlot(int32_t value) noexcept { FSessionLockSlot = value; }
  // Whether the session is counted into an exclusively opened lock file.
  bool SessionChecked() const noexcept { return FSessionChecked; }
  void SetSessionChecked(bool value) noexcept { FSessionChecked = value; }
  // Entries of the file's in-process lock table.
  virtual int32_t GetLockCount() const = 0;

  // Opens the lock file (creating it when missing) and registers the session
  // in it. A file that cannot be created makes the object read-only; one
  // opened for reading only does too. Raises error 504 when all 4096 session
  // slots are taken; the file is closed again then. Nothing when open.
  void Open();
  // Releases what the session still holds and closes the file; nothing when closed.
  void Close();
  // Closes and deletes the lock file unless the object is temporary; errors
  // of either step are dropped.
  void Drop();

  bool LockObject(TCVNLockableConfigObject& objectToLock, TCVNLockType lockType,
                  int32_t lockTimeout) override;
  void UnlockObject(TCVNLockableConfigObject& objectToUnlock, TCVNLockType unlockType) override;
  // LockObject(objectToLock, ltRead, lockTimeout) and UnlockObject(
  // objectToUnlock, ltRead) without the general dispatch: every query reads
  // the catalog and its table under a read lock. The same answers, errors and
  // waits.
  bool LockRead(TCVNLockableConfigObject& objectToLock, int32_t lockTimeout) final;
  void UnlockRead(TCVNLockableConfigObject& objectToUnlock) final;

  // An update of an object: its transaction lock, then its write lock, as
  // LockObject(ltTransaction) and LockObject(ltWrite) take them, and the same
  // errors. When the object holds neither and its transaction space ends where
  // its write range begins (the event log's), both are one range of the lock
  // file, taken in one step: any session or process that takes the two one
  // after the other meets the same exclusion. Answers whether the transaction
  // lock was taken (false for a nested or read-only use). Release with
  // UnlockForUpdate.
  bool LockForUpdate(TCVNLockableConfigObject& objectToLock, int32_t lockTimeout);
  // Releases what LockForUpdate took: the write lock, then the transaction
  // lock (which is uncounted in every case), in one step when they were taken
  // as one range.
  void UnlockForUpdate(TCVNLockableConfigObject& objectToUnlock);

  // Exclusive file access only: the write entry of the object's read/write
  // lock in the in-process lock table, which excludes the readers (ltRead)
  // and other writers of this process; the object's lock state does not
  // change. Answers false when the object's locks are bypassed (nothing to
  // release then), true when taken; raises the object's error 300 (write)
  // after the time-out (-1: the object's). Requires: ExclusiveFileAccess of
  // the file manager (std::logic_error otherwise).
  bool LockWriteEntry(TCVNLockableConfigObject& objectToLock, int32_t lockTimeout);
  // Releases what LockWriteEntry took; raises 301 when it was not held.
  void UnlockWriteEntry(TCVNLockableConfigObject& objectToUnlock);

 protected:
  // 504 "The maximum number of concurrent sessions (<count>) has been reached".
  [[noreturn]] virtual void SessionLimitError(int32_t count) const;

 private:
  // A range this manager holds in the file. Covered counts requests that lay
  // inside it; a range released by its owner stays held (Released) while
  // any remain.
  struct THeldRange {
    int64_t Offset;
    int64_t Length;
    int32_t Covered;
    bool Released;
  };
  // A request answered by a held range.
  struct TCoveredRange {
    int64_t Offset;
    int64_t Length;
    int64_t CoverOffset;
  };

  bool Bypassed(const TCVNLockableConfigObject& lockedObject) const;
  bool ExclusiveMode() const;
  // Whether a lock of this type is an entry of the in-process lock table
  // (else a byte range of the file).
  bool InProcessEntry(TCVNLockType lockType) const;
  void OpenLockFile();
  void CloseLockFile() noexcept;
  void LockSession();
  void UnlockSession();
  bool AcquireSessionLockSlot();
  void AddExclusiveSession();
  // The shared kinds (the session's byte) and the exclusive kinds (the whole range).
  bool ReadLock(const TCVNLockableConfigObject& object, TCVNLockType lockType, int32_t lockTimeout);
  bool ReadUnlock(const TCVNLockableConfigObject& object, TCVNLockType lockType);
  bool WriteLock(const TCVNLockableConfigObject& object, TCVNLockType lockType, int32_t lockTimeout);
  bool WriteUnlock(const TCVNLockableConfigObject& object, TCVNLockType lockType);
  bool LockRange(int64_t offset, int64_t length, int32_t lockTimeout);
  bool UnlockRange(int64_t offset, int64_t length);
  // lockTimeout -1 stands for the object's time-out of lockType, asked for
  // only when the lock must wait.
  static int32_t TimeoutOf(const TCVNLockableConfigObject& object, TCVNLockType lockType,
                           int32_t lockTimeout);
  bool LockIndex(int32_t lockIndex, bool forWrite, const TCVNLockableConfigObject& object,
                 TCVNLockType lockType, int32_t lockTimeout);
  // The wait of LockIndex after its first try failed: false at once for a
  // time-out of 0.
  bool WaitForIndex(int32_t lockIndex, bool forWrite, const TCVNLockableConfigObject& object,
                    TCVNLockType lockType, int32_t lockTimeout);
  bool UnlockIndex(int32_t lockIndex, bool forWrite);
  // Releases the read entry held for object's lockType; false when it holds
  // none for them.
  bool UnlockReadIndexOf(const TCVNLockableConfigObject& object, TCVNLockType lockType);
  // Whether this manager holds entry lockIndex (for reading or writing).
  bool HoldsIndex(int32_t lockIndex) const noexcept {
    const auto word = static_cast<size_t>(lockIndex) >> 6;
    return word < FHeldIndexBits.size() && ((FHeldIndexBits[word] >> (lockIndex & 63)) & 1) != 0;
  }
  // Records in FHeldIndexBits whether entry lockIndex (0 or more) is held.
  void MarkIndex(int32_t lockIndex, bool held) {
    const auto word = static_cast<size_t>(lockIndex) >> 6;
    if (word >= FHeldIndexBits.size()) GrowIndexBits(word);
    const uint64_t bit = uint64_t{1} << (lockIndex & 63);
    if (held)
      FHeldIndexBits[word] |= bit;
    else
      FHeldIndexBits[word] &= ~bit;
  }
  // Sizes FHeldIndexBits for every entry of the file, and at least for word.
  void GrowIndexBits(size_t word);
  // Takes the range in the file, retrying until the time-out.
  bool WaitForRange(int64_t offset, int64_t length, int32_t lockTimeout);
  THeldRange* FindHeld(int64_t offset);
  void ReleaseAll() noexcept;

  TCVNLockableConfigObject& FConfigObject;
  TCVNFileManager& FFileManager;
  std::u16string FFileName = u"cvn.lock";
  std::u16string FFolder;
  std::unique_ptr<TCVNFileStream> FFileStream;
  bool FOpened = false;
  int32_t FSessionLockSlot = 0;
  bool FSessionChecked = false;
  bool FSessionLocked = false;  // the slot byte (or the session count) is held
  std::vector<THeldRange> FHeld;
  std::vector<TCoveredRange> FCovered;
  // An entry of the in-process lock table this manager holds, and the object
  // and lock type it holds it for: a release finds its entry by them.
  struct THeldIndex {
    int32_t Index;
    bool ForWrite;
    TCVNLockType LockType;
    const TCVNLockableConfigObject* Object;
  };
  std::vector<THeldIndex> FHeldIndexes;
  // Bit n: entry n is in FHeldIndexes (which is searched only to release).
  std::vector<uint64_t> FHeldIndexBits;
};

// The configuration's lock file of a local session.
class TCVNConfigLockManager : public TCVNLockManager {
 public:
  using TCVNLockManager::TCVNLockManager;
  int32_t GetLockCount() const override { return CVN_CONFIG_LOCK_COUNT; }
};

// A database's lock file, opened by a database manager.
class TCVNDatabaseLockManager : public TCVNLockManager {
 public:
  using TCVNLockManager::TCVNLockManager;
  int32_t GetLockCount() const override { return CVN_DATABASE_LOCK_COUNT; }
};

}  // namespace cvn
