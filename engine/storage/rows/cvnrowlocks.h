#pragma once
// The row numbers one cursor has locked, each with the lock object that says
// who took it and whether it lasts until the end of the holder's transaction.
// The locks themselves (between sessions and processes) are byte-range locks
// of the row file; this set only records which of them the cursor holds.
// Used by the cursor's thread only.
//
// A cursor mostly holds one row at a time (locked, changed, handed to its
// transaction's set): a few rows are kept in a small sorted list, and only
// a larger set goes into the sparse bitmap, so that a lock taken and given
// back allocates no tree nodes.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/containers/cvnbitmap.h"

namespace cvn {

class TCVNRowLock : public TCVNBaseObject {
 public:
  TCVNRowLock(TCVNBaseObject* owner, bool keepTransaction) noexcept
      : FOwner(owner), FKeepTransaction(keepTransaction) {}

  // The cursor that took the lock (not owned).
  TCVNBaseObject* Owner() const noexcept { return FOwner; }
  void SetOwner(TCVNBaseObject* value) noexcept { FOwner = value; }
  bool KeepTransaction() const noexcept { return FKeepTransaction; }
  void SetKeepTransaction(bool value) noexcept { FKeepTransaction = value; }

 private:
  TCVNBaseObject* FOwner;
  bool FKeepTransaction;
};

class TCVNRowLocks : public TCVNBaseObject {
 public:
  TCVNRowLocks();
  ~TCVNRowLocks() override;
  TCVNRowLocks(const TCVNRowLocks&) = delete;
  TCVNRowLocks& operator=(const TCVNRowLocks&) = delete;

  int32_t Count() const noexcept { return FCount; }

  // A row not yet in the set gets a new lock object; a row already there keeps
  // its own. Row numbers start at 1 (std::invalid_argument otherwise).
  void Add(TCVNBaseObject* lockOwner, int32_t rowNumber, bool keepTransaction);
  // The row with a lock object of its own whether it is in the set or not
  // (an object it had goes).
  void Put(TCVNBaseObject* lockOwner, int32_t rowNumber, bool keepTransaction);
  // Rows FirstRow .. FirstRow + Count - 1 held by no cursor: a transaction's
  // set, whose rows no cursor owns, keeps them without a lock object (Find,
  // FindNext and Delete give nullptr for them); a row already in the set
  // keeps its own. Row numbers start at 1 (std::invalid_argument otherwise).
  void AddRows(int32_t firstRow, int32_t count);
  // Stores an existing lock object (taken from another set with Delete); the
  // set owns it from now on.
  void AddRowLock(int32_t rowNumber, TCVNRowLock* rowLockToAdd);
  bool Find(int32_t rowNumber) const noexcept;
  // Also gives the lock object (null when the row is not locked).
  bool Find(int32_t rowNumber, TCVNRowLock*& rowLock) const noexcept;
  // The next locked row after RowNumber (0 finds the first); false when none.
  bool FindNext(int32_t& rowNumber) const noexcept;
  bool FindNext(int32_t& rowNumber, TCVNRowLock*& rowLock) const noexcept;
  // The rows of the set as runs of neighbouring rows (first row, count),
  // ascending.
  std::vector<std::pair<int32_t, int32_t>> Runs() const;
  // The set's rows as a bitmap, when the set keeps them in one (a set of
  // more than a few rows), else null.
  const TCVNSparseBitmap* Bitmap() const noexcept { return FSpilled ? &FLocks : nullptr; }
  // Forgets the row and hands its lock object to the caller (who stores it in
  // another set with AddRowLock); null when the row was not locked or was
  // added by AddRows.
  TCVNRowLock* Delete(int32_t rowNumber) noexcept;
  // Forgets the row and frees its lock object (kept for the next Add).
  void Remove(int32_t rowNumber) noexcept;
  // Moves the row into the set To without its lock object (as AddRows keeps
  // a row: a transaction's set, whose rows no cursor owns, needs none); the
  // object is kept for this set's next Add, so that a row locked, changed
  // and handed to its transaction allocates nothing. Row numbers start at 1
  // (std::invalid_argument otherwise); when To cannot take the row, the row
  // stays here.
  void HandOver(int32_t rowNumber, TCVNRowLocks& to);
  void RemoveAll() noexcept;

 private:
  using TSmallLocks = std::vector<std::pair<int32_t, TCVNRowLock*>>;
  TSmallLocks::const_iterator SmallAt(int32_t rowNumber) const noexcept;
  void FreeSmall() noexcept;
  // Moves the small list into the bitmap.
  void Spill();

  // While FSpilled is false every row is in FSmall (ascending, objects
  // owned), else every row is in FLocks; back to the list when it empties.
  TSmallLocks FSmall;
  TCVNSparseBitmap FLocks;  // owns the lock objects
  // A lock object given back (Remove, HandOver), for the next Add.
  std::unique_ptr<TCVNRowLock> FSpare;
  int32_t FCount = 0;
  bool FSpilled = false;
};

}  // namespace cvn
