/*
 * Locks configuration objects against other sessions through a lock file. Open takes the file and
 * a session, and must come before the locks, since without a stream they are passed as granted.
 * LockObject checks the object's lock state, has ReadLock or WriteLock turn its lock space into a
 * byte range (LockRange) or, under exclusive file access, mostly into an entry of an in-process
 * table (LockIndex), and then marks the object. The lists of held ranges and entries drive the
 * unlocks, and ReleaseAll empties them on Close.
 */
#include "engine/local/locks/cvnlockmgr.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/storage/files/cvnrangewaits.h"

namespace cvn {

namespace {

// Ranges are half open: offset 120 with length 1 lies inside offset 100 with length 50, because
// 121 <= 150. Equal ranges count as inside too.
bool Inside(int64_t offset, int64_t length, int64_t outerOffset, int64_t outerLength) {
  return offset >= outerOffset && offset + length <= outerOffset + outerLength;
}

}  // namespace

TCVNLockManager::TCVNLockManager(TCVNLockableConfigObject& configObjectToManage,
                                 TCVNFileManager& fileManagerToUse)
    : FConfigObject(configObjectToManage), FFileManager(fileManagerToUse) {}

TCVNLockManager::~TCVNLockManager() {
  // The handle goes with the stream, and the file system's locks with it.
  Quietly([&] { Close(); });
}

void TCVNLockManager::SetFileName(std::u16string_view value) {
  // Ignored without an error while open, because FullFileName must keep naming the file whose
  // locks are held.
  if (!FOpened) FFileName = value;
}

void TCVNLockManager::SetFolder(std::u16string_view value) {
  if (!FOpened) FFolder = value;
}

std::u16string TCVNLockManager::FullFileName() const {
  if (FFolder.empty()) return FFileName;
  std::u16string name = FFolder;
  if (name.back() != u'/') name += u'/';
  return name + FFileName;
}

void TCVNLockManager::Open() {
  if (FOpened) return;
  OpenLockFile();
  // FOpened is set only after both steps, so a failed session lock gives the file back and a later
  // Open starts from the beginning.
  try {
    LockSession();
  } catch (...) {
    CloseLockFile();
    throw;
  }
  FOpened = true;
}

void TCVNLockManager::Close() {
  if (!FOpened) return;
  // Cleared before the work, so that a Close that throws is not repeated by the destructor. Locks
  // and session go while the stream is still there, because both releases call it; the stream
  // itself goes last, even when UnlockSession throws.
  FOpened = false;
  ReleaseAll();
  try {
    UnlockSession();
  } catch (...) {
    CloseLockFile();
    throw;
  }
  CloseLockFile();
}

void TCVNLockManager::Drop() {
  Quietly([&] { Close(); });
  if (FConfigObject.Temporary()) return;  // it never had a file
  Quietly([&] { FFileManager.DeleteFile(FullFileName()); });
}

// Must throw, as LockSession and AddExclusiveSession carry on after the call as if a session had
// been found.
void TCVNLockManager::SessionLimitError(int32_t count) const {
  throw ECVNException(TCVNErrorTemplate::MaxSessions, {IntToStr16(count)});
}

bool TCVNLockManager::ExclusiveMode() const { return FFileManager.ExclusiveFileAccess(); }

bool TCVNLockManager::InProcessEntry(TCVNLockType lockType) const {
  // Transaction locks keep their byte ranges in exclusive mode too, in the
  // lock file's in-process range list: the database's range covers every
  // table's byte there, as between processes, where the table's entries
  // would share nothing with the database's (and table 1's is the same).
  return ExclusiveMode() && lockType != ltTransaction;
}

void TCVNLockManager::OpenLockFile() {
  if (FConfigObject.Temporary()) return;
  const std::u16string name = FullFileName();
  // Opened when it exists, else made, in one step: a file another process
  // makes at the same moment is opened, never emptied under its sessions.
  bool created = false;
  try {
    FFileStream = FFileManager.CreateOrOpenStream(name, {foHidden}, created);
  } catch (const ECVNException&) {
    // A file that exists and cannot be opened is an error; one that cannot
    // be made leaves the object read-only.
    if (FFileManager.FileExists(name, {foHidden})) throw;
    // The stream stays null here, which makes LockSession return without a slot and Bypassed
    // answer true for each object.
    FConfigObject.SetReadOnly(true);
    return;
  }
  if (!created && !FConfigObject.ReadOnly() && FFileStream->Options().Contains(foReadOnly))
    FConfigObject.SetReadOnly(true);
  if (ExclusiveMode()) FFileStream->ExclusiveSetReadWriteLockCount(GetLockCount());
}

void TCVNLockManager::CloseLockFile() noexcept {
  FFileStream.reset();
  // Only the flag goes; FSessionLockSlot keeps its number, so the next LockSession tries the same
  // slot first.
  FSessionLocked = false;
}

// ---- Sessions ------------------------------------------------------------------------

void TCVNLockManager::LockSession() {
  if (FConfigObject.ReadOnly() || FConfigObject.Temporary() || FFileStream == nullptr) return;
  if (!ExclusiveMode()) {
    // A slot known from another lock file is taken again here; when this
    // file's byte is held (sessions of another configuration), the session
    // takes a free slot of this file.
    if (FSessionLockSlot > 0 && FFileStream->LockRegion(FSessionLockSlot - 1, 1)) {
      FSessionLocked = true;
      return;
    }
    if (!AcquireSessionLockSlot()) SessionLimitError(CVN_MAX_SESSION_SLOTS);
    FSessionLocked = true;
    return;
  }
  if (FSessionChecked)
    FFileStream->ExclusiveIncSessionCount();
  else
    AddExclusiveSession();
  FSessionLocked = true;
}

bool TCVNLockManager::AcquireSessionLockSlot() {
  // Slots count from 1 and slot n is byte n - 1; 0 means no slot. With bytes 0 and 1 held by other
  // sessions, the third try locks byte 2 and the session gets slot 3.
  for (int32_t slot = 1; slot <= CVN_MAX_SESSION_SLOTS; ++slot) {
    if (FFileStream->LockRegion(slot - 1, 1)) {
      FSessionLockSlot = slot;
      return true;
    }
  }
  return false;
}

void TCVNLockManager::AddExclusiveSession() {
  // Counts first and tests the result, which leaves no gap between a test and the increment; the
  // surplus one is taken back before the error.
  if (FFileStream->ExclusiveIncSessionCount() > CVN_MAX_SESSION_SLOTS) {
    FFileStream->ExclusiveDecSessionCount();
    SessionLimitError(CVN_MAX_SESSION_SLOTS);
  }
  FSessionChecked = true;
}

void TCVNLockManager::UnlockSession() {
  if (!FSessionLocked || FFileStream == nullptr) return;
  FSessionLocked = false;
  if (ExclusiveMode())
    FFileStream->ExclusiveDecSessionCount();
  else
    FFileStream->UnlockRegion(FSessionLockSlot - 1, 1);
}

// ---- Ranges --------------------------------------------------------------------------

TCVNLockManager::THeldRange* TCVNLockManager::FindHeld(int64_t offset) {
  // An offset is enough to find a range, because LockRange refuses overlaps and so no two entries
  // share one. The pointer holds only until FHeld changes.
  for (THeldRange& held : FHeld)
    if (held.Offset == offset) return &held;
  return nullptr;
}

bool TCVNLockManager::WaitForRange(int64_t offset, int64_t length, int32_t lockTimeout) {
  return WaitForRangeLock(FFileStream->FileObject(), offset, length, lockTimeout,
                          [&] { return FFileStream->LockRegion(offset, length); });
}

bool TCVNLockManager::LockRange(int64_t offset, int64_t length, int32_t lockTimeout) {
  // A range inside one already held needs no lock of its own in the file: it is only noted, and
  // the holder counts it. With 100 to 149 held, byte 120 is noted with CoverOffset 100 and Covered
  // becomes 1. A request for 140 to 159 lies partly outside and is refused below without waiting.
  for (THeldRange& held : FHeld) {
    if (Inside(offset, length, held.Offset, held.Length)) {
      ++held.Covered;
      FCovered.push_back({offset, length, held.Offset});
      return true;
    }
  }
  for (const THeldRange& held : FHeld)
    if (Overlaps(offset, length, held.Offset, held.Length)) return false;  // would wait on itself
  if (!WaitForRange(offset, length, lockTimeout)) return false;
  FHeld.push_back({offset, length, 0, false});
  return true;
}

bool TCVNLockManager::UnlockRange(int64_t offset, int64_t length) {
  const auto covered = std::find_if(FCovered.begin(), FCovered.end(), [&](const TCoveredRange& range) {
    return range.Offset == offset && range.Length == length;
  });
  // Covered ranges are looked up first, because a second lock of an identical range is also noted
  // as covered and must go before its holder.
  if (covered != FCovered.end()) {
    const int64_t coverOffset = covered->CoverOffset;
    FCovered.erase(covered);
    THeldRange* cover = FindHeld(coverOffset);
    if (cover == nullptr) return false;
    --cover->Covered;
    // The last covered range to go also frees a holder whose own release came earlier; offset and
    // length switch to the holder, so the code below unlocks the whole range.
    if (cover->Covered > 0 || !cover->Released) return true;
    offset = cover->Offset;
    length = cover->Length;
  } else {
    THeldRange* held = FindHeld(offset);
    if (held == nullptr || held->Released || held->Length != length) return false;
    // Other locks still rest on these bytes, so the file keeps them and only Released is set. With
    // 100 to 149 held and byte 120 covered, unlocking the large range first leaves it in the file
    // until byte 120 is unlocked.
    if (held->Covered > 0) {
      held->Released = true;
      return true;
    }
  }
  std::erase_if(FHeld, [&](const THeldRange& held) { return held.Offset == offset; });
  const bool unlocked = FFileStream->UnlockRegion(offset, length);
  // Reported after the unlock, since a retry made earlier would still meet the locked bytes.
  RangeReleased(FFileStream->FileObject(), offset, length);
  return unlocked;
}

int32_t TCVNLockManager::TimeoutOf(const TCVNLockableConfigObject& object, TCVNLockType lockType,
                                   int32_t lockTimeout) {
  return lockTimeout < 0 ? object.GetLockTimeout(lockType) : lockTimeout;
}

bool TCVNLockManager::WaitForIndex(int32_t lockIndex, bool forWrite, const TCVNLockableConfigObject& object,
                                   TCVNLockType lockType, int32_t lockTimeout) {
  const int32_t timeout = TimeoutOf(object, lockType, lockTimeout);
  if (timeout == 0) return false;
  TCVNFile& file = FFileStream->FileObject();
  return forWrite ? file.ExclusiveWriteLock(lockIndex, timeout) : file.ExclusiveReadLock(lockIndex, timeout);
}

void TCVNLockManager::GrowIndexBits(size_t word) {
  // Rounds the lock count up to whole words of 64 bits, and to more if the wanted word lies
  // beyond: 130 locks give (130 + 63) >> 6 = 3 words. Sizing for all indexes at once spares later
  // growth.
  FHeldIndexBits.resize(std::max(word + 1, static_cast<size_t>(GetLockCount() + 63) >> 6));
}

// Inline in the object locks: the read locks of every query come here.
[[gnu::always_inline]] inline bool TCVNLockManager::LockIndex(int32_t lockIndex, bool forWrite,
                                                              const TCVNLockableConfigObject& object,
                                                              TCVNLockType lockType, int32_t lockTimeout) {
  // The table's entries are not re-entrant: a second lock of an entry the
  // session holds would wait on itself. The word of the held bits found
  // here is the one marked below (the bits are not resized meanwhile).
  const auto word = static_cast<size_t>(lockIndex) >> 6;
  // Index 70 lies in word 1 as bit 6. A word beyond the current size means that the index is not
  // marked, so it is not held.
  const uint64_t bit = uint64_t{1} << (lockIndex & 63);
  uint64_t* heldBits = word < FHeldIndexBits.size() ? &FHeldIndexBits[word] : nullptr;
  if (heldBits != nullptr && (*heldBits & bit) != 0) return false;
  TCVNFile& file = FFileStream->FileObject();
  // Nearly always the entry is free (or held only by readers, for a read):
  // one try without waiting, and the object's time-out is asked for only
  // when the entry must be waited for.
  const bool locked =
      (forWrite ? file.ExclusiveWriteLock(lockIndex, 0) : file.ExclusiveReadLock(lockIndex, 0)) ||
      WaitForIndex(lockIndex, forWrite, object, lockType, lockTimeout);
  if (locked) {
    FHeldIndexes.push_back({lockIndex, forWrite, lockType, &object});
    if (heldBits != nullptr)
      *heldBits |= bit;
    else
      MarkIndex(lockIndex, true);
  }
  return locked;
}

bool TCVNLockManager::UnlockIndex(int32_t lockIndex, bool forWrite) {
  // Mostly the entry taken last goes first (a read lock around a look-up):
  // the search runs from the end, and the last entry takes the freed place
  // (the list's order means nothing).
  const auto held = std::find_if(FHeldIndexes.rbegin(), FHeldIndexes.rend(), [&](const THeldIndex& entry) {
    return entry.Index == lockIndex && entry.ForWrite == forWrite;
  });
  if (held == FHeldIndexes.rend()) return false;
  *held = FHeldIndexes.back();
  FHeldIndexes.pop_back();
  MarkIndex(lockIndex, false);
  return forWrite ? FFileStream->ExclusiveWriteUnlock(lockIndex)
                  : FFileStream->ExclusiveReadUnlock(lockIndex);
}

[[gnu::always_inline]] inline bool TCVNLockManager::UnlockReadIndexOf(const TCVNLockableConfigObject& object,
                                                                      TCVNLockType lockType) {
  // The entry was taken for this object and type, which the release names:
  // its index need not be worked out again.
  for (size_t i = FHeldIndexes.size(); i-- > 0;) {
    THeldIndex& held = FHeldIndexes[i];
    if (held.Object != &object || held.LockType != lockType || held.ForWrite) continue;
    // Copied before the next line overwrites the entry that held refers to.
    const int32_t lockIndex = held.Index;
    held = FHeldIndexes.back();
    FHeldIndexes.pop_back();
    // A listed entry was marked: its word of the held bits is there.
    FHeldIndexBits[static_cast<size_t>(lockIndex) >> 6] &= ~(uint64_t{1} << (lockIndex & 63));
    return FFileStream->ExclusiveReadUnlock(lockIndex);
  }
  return false;
}

void TCVNLockManager::ReleaseAll() noexcept {
  if (FFileStream != nullptr) {
    // The file's last close releases them.
    Quietly([&] {
      for (const THeldRange& held : FHeld) {
        FFileStream->UnlockRegion(held.Offset, held.Length);
        RangeReleased(FFileStream->FileObject(), held.Offset, held.Length);
      }
      for (const THeldIndex& held : FHeldIndexes) {
        if (held.ForWrite)
          FFileStream->ExclusiveWriteUnlock(held.Index);
        else
          FFileStream->ExclusiveReadUnlock(held.Index);
      }
    });
  }
  FHeld.clear();
  FCovered.clear();
  FHeldIndexes.clear();
  FHeldIndexBits.clear();
}

// ---- Object locks --------------------------------------------------------------------

bool TCVNLockManager::Bypassed(const TCVNLockableConfigObject& lockedObject) const {
  // The lock and unlock methods both ask this, so the answer for an object must not change while
  // it is locked, or its range or entry stays in the lists.
  return FConfigObject.ReadOnly() || FConfigObject.Temporary() || lockedObject.Temporary() ||
         lockedObject.TemporaryForSession() || FFileStream == nullptr;
}

// Inline in the read locks of every query (LockRead).
[[gnu::always_inline]] inline bool TCVNLockManager::ReadLock(const TCVNLockableConfigObject& object,
                                                             TCVNLockType lockType, int32_t lockTimeout) {
  if (Bypassed(object)) return true;
  const TCVNLockSpace space = lockType == ltRead ? object.ReadLockSpace() : object.GetLockSpace(lockType);
  // An object without a lock space of this type is never locked, in either
  // mode: in the in-process table it would share one entry with every other.
  if (space.Range <= 0) return false;
  if (ExclusiveMode()) return LockIndex(space.Index, false, object, lockType, lockTimeout);
  if (FSessionLockSlot < 1) return false;
  // A reader locks one byte, the one of its session's slot, so readers do not meet each other,
  // while a writer asks for the whole range and so meets the readers within it. With offset 1000,
  // slot 3 locks byte 1002.
  return LockRange(space.Offset + FSessionLockSlot - 1, 1, TimeoutOf(object, lockType, lockTimeout));
}

[[gnu::always_inline]] inline bool TCVNLockManager::ReadUnlock(const TCVNLockableConfigObject& object,
                                                               TCVNLockType lockType) {
  if (Bypassed(object)) return true;
  if (ExclusiveMode()) {
    if (UnlockReadIndexOf(object, lockType)) return true;
    return UnlockIndex(object.GetLockSpace(lockType).Index, false);
  }
  const TCVNLockSpace space = lockType == ltRead ? object.ReadLockSpace() : object.GetLockSpace(lockType);
  // Works out the same byte as ReadLock, which needs the slot to stay unchanged while read locks
  // are held.
  return UnlockRange(space.Offset + FSessionLockSlot - 1, 1);
}

bool TCVNLockManager::WriteLock(const TCVNLockableConfigObject& object, TCVNLockType lockType,
                                int32_t lockTimeout) {
  if (Bypassed(object)) return true;
  const TCVNLockSpace space = object.GetLockSpace(lockType);
  if (space.Range <= 0) return false;
  if (InProcessEntry(lockType)) return LockIndex(space.Index, true, object, lockType, lockTimeout);
  return LockRange(space.Offset, space.Range, TimeoutOf(object, lockType, lockTimeout));
}

bool TCVNLockManager::WriteUnlock(const TCVNLockableConfigObject& object, TCVNLockType lockType) {
  if (Bypassed(object)) return true;
  const TCVNLockSpace space = object.GetLockSpace(lockType);
  // Has to choose as WriteLock did: in exclusive mode a transaction lock was a range and the other
  // types were entries.
  if (InProcessEntry(lockType)) return UnlockIndex(space.Index, true);
  return UnlockRange(space.Offset, space.Range);
}

bool TCVNLockManager::LockObject(TCVNLockableConfigObject& objectToLock, TCVNLockType lockType,
                                 int32_t lockTimeout) {
  // The object's time-out (lockTimeout -1) is asked for only by a lock that
  // must wait (ReadLock and WriteLock). A read lock (the catalog's, around
  // every look-up) goes its own way first.
  if (lockType == ltRead) return LockRead(objectToLock, lockTimeout);
  // True means that this call took a lock, false that there was nothing to take, and a lock that
  // could not be had ends in LockError. LockError has to throw, because after it the code would
  // reach Lock and mark the object.
  const TCVNLockStates state = objectToLock.LockState();
  switch (lockType) {
    case ltShared:
      if (state.Contains(lsSharedLocked)) return false;
      if (state.Contains(lsExclusiveLocked) || !ReadLock(objectToLock, lockType, lockTimeout))
        objectToLock.LockError(lockType);
      break;
    case ltExclusive:
      // Exclusive locks are neither re-entrant nor reached from a shared lock; both cases are
      // errors.
      if (state.Contains(lsExclusiveLocked) || state.Contains(lsSharedLocked) ||
          !WriteLock(objectToLock, lockType, lockTimeout))
        objectToLock.LockError(lockType);
      break;
    case ltWrite:
      // A write lock needs exactly one level of transaction lock, so ltTransaction has to be taken
      // before it; at count 0 or 2 nothing is locked.
      if (objectToLock.ReadOnly() || state.Contains(lsExclusiveLocked) || state.Contains(lsWriteLocked) ||
          objectToLock.TransactionLockCount() != 1)
        return false;
      if (!WriteLock(objectToLock, lockType, lockTimeout)) objectToLock.LockError(lockType);
      break;
    case ltTransaction:
      if (objectToLock.ReadOnly() || state.Contains(lsExclusiveLocked)) return false;
      // Counted before the test, so that nested locks are matched by as many unlocks: the first
      // call goes from 0 to 1 and locks the range, the second from 1 to 2 and answers false, yet
      // needs its unlock too.
      objectToLock.IncTransactionLockCount();
      if (state.Contains(lsTransactionLocked)) return false;
      if (!WriteLock(objectToLock, lockType, lockTimeout)) {
        objectToLock.DecTransactionLockCount();
        objectToLock.LockError(lockType);
      }
      break;
    default:
      return false;
  }
  objectToLock.Lock(lockType);
  return true;
}

void TCVNLockManager::UnlockObject(TCVNLockableConfigObject& objectToUnlock, TCVNLockType unlockType) {
  if (unlockType == ltRead) {
    UnlockRead(objectToUnlock);
    return;
  }
  const TCVNLockStates state = objectToUnlock.LockState();
  switch (unlockType) {
    case ltShared:
      if (!state.Contains(lsSharedLocked)) return;
      if (!ReadUnlock(objectToUnlock, unlockType)) objectToUnlock.UnlockError(unlockType);
      break;
    case ltExclusive:
      if (!state.Contains(lsExclusiveLocked)) return;
      if (!WriteUnlock(objectToUnlock, unlockType)) objectToUnlock.UnlockError(unlockType);
      break;
    case ltWrite:
      if (objectToUnlock.ReadOnly() || state.Contains(lsExclusiveLocked) || !state.Contains(lsWriteLocked))
        return;
      if (!WriteUnlock(objectToUnlock, unlockType)) objectToUnlock.UnlockError(unlockType);
      break;
    case ltTransaction:
      if (objectToUnlock.ReadOnly() || state.Contains(lsExclusiveLocked)) return;
      // Only the last level gives the range back: from count 2 the call just goes down to 1, from
      // 1 it unlocks and ends at 0.
      if (state.Contains(lsTransactionLocked) && objectToUnlock.TransactionLockCount() == 1) {
        if (!WriteUnlock(objectToUnlock, unlockType)) {
          // The object is cleared before the error is raised, so that it does not stay marked as
          // locked.
          objectToUnlock.DecTransactionLockCount();
          objectToUnlock.Unlock(unlockType);
          objectToUnlock.UnlockError(unlockType);
        }
        objectToUnlock.Unlock(unlockType);
      }
      objectToUnlock.DecTransactionLockCount();
      return;
    default:
      return;
  }
  objectToUnlock.Unlock(unlockType);
}

bool TCVNLockManager::LockRead(TCVNLockableConfigObject& objectToLock, int32_t lockTimeout) {
  const TCVNLockStates state = objectToLock.LockState();
  // Exclusive, write and transaction locks make a read lock unnecessary, and an existing read lock
  // is not counted again. After false the caller should not unlock, since UnlockRead would end the
  // earlier read lock.
  if (objectToLock.ReadOnly() || state.Contains(lsExclusiveLocked) || state.Contains(lsReadLocked) ||
      state.Contains(lsWriteLocked) || state.Contains(lsTransactionLocked))
    return false;
  if (!ReadLock(objectToLock, ltRead, lockTimeout)) objectToLock.LockError(ltRead);
  objectToLock.Lock(ltRead);
  return true;
}

void TCVNLockManager::UnlockRead(TCVNLockableConfigObject& objectToUnlock) {
  const TCVNLockStates state = objectToUnlock.LockState();
  if (objectToUnlock.ReadOnly() || state.Contains(lsExclusiveLocked) || !state.Contains(lsReadLocked)) return;
  if (!ReadUnlock(objectToUnlock, ltRead)) objectToUnlock.UnlockError(ltRead);
  objectToUnlock.Unlock(ltRead);
}

// ---- Updates ------------------------------------------------------------------------

bool TCVNLockManager::LockForUpdate(TCVNLockableConfigObject& objectToLock, int32_t lockTimeout) {
  const TCVNLockStates state = objectToLock.LockState();
  const TCVNLockSpace transaction = objectToLock.GetLockSpace(ltTransaction);
  const TCVNLockSpace write = objectToLock.GetLockSpace(ltWrite);
  // Both locks can be had in one request to the file when none is held yet and the two ranges
  // touch: transaction at 100 with length 10 and write at 110 with length 20 become 100 with
  // length 30. Exclusive mode is left out, as the write lock is an entry there and not a range.
  const bool joint = !ExclusiveMode() && !Bypassed(objectToLock) && !objectToLock.ReadOnly() &&
                     !state.Contains(lsExclusiveLocked) && !state.Contains(lsTransactionLocked) &&
                     !state.Contains(lsWriteLocked) && objectToLock.TransactionLockCount() == 0 &&
                     transaction.Range > 0 && write.Range > 0 &&
                     transaction.Offset + transaction.Range == write.Offset;
  if (!joint) {
    // The transaction lock comes first, since a write lock is taken only at count 1, and it is
    // given back if the write lock fails. The answer is that of the transaction lock.
    const bool locked = LockObject(objectToLock, ltTransaction, lockTimeout);
    try {
      LockObject(objectToLock, ltWrite, lockTimeout);
    } catch (...) {
      UnlockObject(objectToLock, ltTransaction);
      throw;
    }
    return locked;
  }
  // One wait stands for two locks, so the longer of their time-outs applies: 5000 and 2000 give
  // 5000.
  if (lockTimeout < 0)
    lockTimeout = std::max(objectToLock.GetLockTimeout(ltTransaction), objectToLock.GetLockTimeout(ltWrite));
  objectToLock.IncTransactionLockCount();
  if (!LockRange(transaction.Offset, transaction.Range + write.Range, lockTimeout)) {
    objectToLock.DecTransactionLockCount();
    objectToLock.LockError(ltTransaction);
  }
  objectToLock.Lock(ltTransaction);
  objectToLock.Lock(ltWrite);
  return true;
}

void TCVNLockManager::UnlockForUpdate(TCVNLockableConfigObject& objectToUnlock) {
  const TCVNLockStates state = objectToUnlock.LockState();
  const TCVNLockSpace transaction = objectToUnlock.GetLockSpace(ltTransaction);
  const TCVNLockSpace write = objectToUnlock.GetLockSpace(ltWrite);
  // The length of the held range tells how the locks were taken: 30 at offset 100 is the joint
  // request of 10 + 20, while 10 is the transaction lock alone.
  const THeldRange* held =
      ExclusiveMode() || Bypassed(objectToUnlock) ? nullptr : FindHeld(transaction.Offset);
  const bool joint = held != nullptr && !held->Released && held->Length == transaction.Range + write.Range &&
                     transaction.Offset + transaction.Range == write.Offset &&
                     state.Contains(lsTransactionLocked) && state.Contains(lsWriteLocked) &&
                     objectToUnlock.TransactionLockCount() == 1;
  if (!joint) {
    // Released in reverse order, and the transaction lock goes even when unlocking the write lock
    // throws.
    try {
      UnlockObject(objectToUnlock, ltWrite);
    } catch (...) {
      UnlockObject(objectToUnlock, ltTransaction);
      throw;
    }
    UnlockObject(objectToUnlock, ltTransaction);
    return;
  }
  // The result is kept until the object's state and count are cleared, so that a failure does not
  // leave it marked as locked.
  const bool unlocked = UnlockRange(transaction.Offset, transaction.Range + write.Range);
  objectToUnlock.Unlock(ltWrite);
  objectToUnlock.Unlock(ltTransaction);
  objectToUnlock.DecTransactionLockCount();
  if (!unlocked) objectToUnlock.UnlockError(ltTransaction);
}

// ---- Write entries --------------------------------------------------------------------

bool TCVNLockManager::LockWriteEntry(TCVNLockableConfigObject& objectToLock, int32_t lockTimeout) {
  // Takes only the table entry of the write lock and leaves the object's lock state and
  // transaction count alone, so the release has to come from UnlockWriteEntry. False means that
  // the object is bypassed and nothing was taken.
  if (!ExclusiveMode()) throw std::logic_error("TCVNLockManager::LockWriteEntry needs exclusive file access");
  if (Bypassed(objectToLock)) return false;
  const TCVNLockSpace space = objectToLock.GetLockSpace(ltWrite);
  if (space.Range <= 0 || !LockIndex(space.Index, true, objectToLock, ltWrite, lockTimeout))
    objectToLock.LockError(ltWrite);
  return true;
}

void TCVNLockManager::UnlockWriteEntry(TCVNLockableConfigObject& objectToUnlock) {
  if (!ExclusiveMode())
    throw std::logic_error("TCVNLockManager::UnlockWriteEntry needs exclusive file access");
  if (Bypassed(objectToUnlock)) return;
  if (!UnlockIndex(objectToUnlock.GetLockSpace(ltWrite).Index, true)) objectToUnlock.UnlockError(ltWrite);
}

}  // namespace cvn
