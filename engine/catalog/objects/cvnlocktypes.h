#pragma once
// The lock types sessions take on configuration and catalog objects, the lock
// states an object records for its session, the object states of transactions
// and maintenance, and where each lockable object's locks lie in its lock file.
//
// Every configuration and every database has one lock file that holds no data:
// a lock of an object is an operating-system lock of bytes in a fixed range of
// that file (the whole range for the exclusive kinds, the session's byte in it
// for the shared kinds), and an entry of the in-process lock table when the
// engine opens its files exclusively. The offsets, ranges and indexes below are
// that file layout: they must not change, or engines sharing a file would stop
// excluding each other.
//
// Configuration lock file          offset (S = lock slot)     range  index
//   session slots 1..4096          0                           4096   -
//   configuration, transaction     4096                        1      0
//   configuration, read/write      4097                        4096   1
//   event log, transaction         8193                        1      2
//   event log, read/write          8194                        4096   3
//   user S, shared/exclusive       S * 4096 + 8194             4096   S + 3
//   job S, shared/exclusive        S * 4096 + 16785410         4096   S + 4099
//   store S, shared/exclusive      S * 4096 + 33562626         4096   S + 8195
//   module S, shared/exclusive     S * 4096 + 50339842         4096   S + 12291
// Database lock file
//   session slots 1..4096          0                           4096   -
//   database, shared/exclusive     4096                        4096   0
//   catalog, transaction           8192                        1      1
//   catalog, read/write            8193                        4096   2
//   table or view S, shared/excl.  S * 4096 + 8193             4096   S + 2
//   table or view S, transaction   S + 16789504                1      S + 4098
//   table or view S, read/write    S * 4096 + 16789505         4096   S + 8194
//   routine S, shared/exclusive    S * 4096 + 33566721         4096   S + 12290
//   database, transaction          16789505 (every table's)    4096   4099
//   database, read/write           16793601 (every table's)    16777216 8195

#include <cstdint>
#include <span>
#include <string_view>

namespace cvn {

enum TCVNLockType : uint8_t {
  ltNone = 0,
  ltShared = 1,
  ltExclusive = 2,
  ltRead = 3,
  ltWrite = 4,
  ltTransaction = 5,
};

// The word of a lock type in messages ("shared", "exclusive", ...); "none" for
// ltNone and for values outside the type.
std::u16string_view LockTypeName(TCVNLockType lockType) noexcept;

// A lock state per lock type: lock type n is bit n - 1.
enum TCVNLockState : uint8_t {
  lsSharedLocked = 0,
  lsExclusiveLocked = 1,
  lsReadLocked = 2,
  lsWriteLocked = 3,
  lsTransactionLocked = 4,
};

// States of a privileged object while the engine works on it.
enum TCVNObjectState : uint8_t {
  osInTransaction = 0,
  osInBatchUpdate = 1,
  osInRepair = 2,
  osUpdatingCheckSum = 3,
};

// A one-byte set of enumerators numbered from bit 0.
template <typename TElement>
class TCVNByteSet {
 public:
  constexpr TCVNByteSet() noexcept = default;
  static constexpr TCVNByteSet FromBits(uint8_t bits) noexcept {
    TCVNByteSet set;
    set.FBits = bits;
    return set;
  }
  constexpr uint8_t Bits() const noexcept { return FBits; }
  constexpr bool Contains(TElement element) const noexcept { return (FBits & Bit(element)) != 0; }
  constexpr bool Empty() const noexcept { return FBits == 0; }
  constexpr void Include(TElement element) noexcept { FBits = static_cast<uint8_t>(FBits | Bit(element)); }
  constexpr void Exclude(TElement element) noexcept { FBits = static_cast<uint8_t>(FBits & ~Bit(element)); }
  friend constexpr bool operator==(TCVNByteSet, TCVNByteSet) noexcept = default;

 private:
  static constexpr uint8_t Bit(TElement element) noexcept {
    return static_cast<uint8_t>(1u << static_cast<unsigned>(element));
  }
  uint8_t FBits = 0;
};

using TCVNLockStates = TCVNByteSet<TCVNLockState>;
using TCVNObjectStates = TCVNByteSet<TCVNObjectState>;

// Where one lock of an object lies: a byte range of its lock file and an entry
// of the in-process lock table. Range 0 and Index -1: the object has no lock of
// that type.
struct TCVNLockSpace {
  int64_t Offset = 0;
  int64_t Range = 0;
  int32_t Index = -1;
  friend constexpr bool operator==(const TCVNLockSpace&, const TCVNLockSpace&) noexcept = default;
};

inline constexpr int32_t CVN_MAX_LOCK_SLOT = 4096;         // users, jobs, stores, tables, views, routines
inline constexpr int32_t CVN_MAX_MODULE_LOCK_SLOT = 1024;  // modules

// The layout above, per lock type. A slotted object answers no lock space for a
// slot outside 1..4096 (1..1024 for modules): its range would fall on another
// object's locks.
TCVNLockSpace ConfigLockSpace(TCVNLockType lockType) noexcept;
TCVNLockSpace LogLockSpace(TCVNLockType lockType) noexcept;
TCVNLockSpace UserLockSpace(int32_t lockSlot, TCVNLockType lockType) noexcept;
TCVNLockSpace JobLockSpace(int32_t lockSlot, TCVNLockType lockType) noexcept;
TCVNLockSpace StoreLockSpace(int32_t lockSlot, TCVNLockType lockType) noexcept;
TCVNLockSpace ModuleLockSpace(int32_t lockSlot, TCVNLockType lockType) noexcept;
TCVNLockSpace DatabaseLockSpace(TCVNLockType lockType) noexcept;
TCVNLockSpace CatalogLockSpace(TCVNLockType lockType) noexcept;
TCVNLockSpace TableLockSpace(int32_t lockSlot, TCVNLockType lockType) noexcept;
TCVNLockSpace RoutineLockSpace(int32_t lockSlot, TCVNLockType lockType) noexcept;

// The lowest slot from 1 to maxSlot that no entry of heldSlots holds; 0 when
// every one is held. Entries outside 1..maxSlot (0 is "no slot") hold nothing.
int32_t LowestFreeLockSlot(std::span<const int32_t> heldSlots, int32_t maxSlot);

}  // namespace cvn
