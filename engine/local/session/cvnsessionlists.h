#pragma once
// The lock list and the buffer statistics list of a local session, as the
// information tables and server sessions read them. Each list keeps its
// allocation between fills and grows to the needed length rounded up to a
// multiple of 256 entries. Built and read by the thread that holds the session.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/objects/cvnlockable.h"

namespace cvn {

class TCVNTableFileManager;
class TCVNTableManager;

inline constexpr int32_t CVN_SESSION_LIST_STEP = 256;
// The lock type of a row lock in the lock list (1 to 5 are TCVNLockType's).
inline constexpr int32_t CVN_ROW_LOCK_TYPE = 6;

// One lock a session holds.
struct TCVNLock {
  std::u16string DatabaseName;
  std::u16string ObjectName;
  std::u16string ObjectType;  // the type name with each word capitalised ("Table")
  int32_t LockType = 0;       // 1 shared ... 5 transaction, 6 row
  int32_t Number = 0;         // the row number of a row lock; 0 otherwise
};

// The buffer figures of one file of an open table.
struct TCVNStatistics {
  std::u16string DatabaseName;
  std::u16string TableName;
  std::u16string BufferManagerName;  // each word capitalised ("Row Block")
  int64_t MaxBufferSize = 0;         // bytes
  int64_t CurrentBufferSize = 0;     // bytes
  int64_t Hits = 0;
  int64_t Misses = 0;
  int64_t HitRatio = 0;  // percent as currency (x 10000), two decimals
  int64_t Reads = 0;
  int64_t BytesRead = 0;
  int64_t Writes = 0;
  int64_t BytesWritten = 0;
};

// A list that counts its entries apart from its allocation.
template <typename TEntry>
class TCVNSessionList {
 public:
  int32_t Count() const noexcept { return FCount; }
  int32_t Capacity() const noexcept { return static_cast<int32_t>(FItems.size()); }
  // Requires: 0 <= index < Count.
  const TEntry& Items(int32_t index) const { return FItems.at(static_cast<size_t>(index)); }
  // Empties the list; the allocation stays.
  void Clear() noexcept { FCount = 0; }
  // A new last entry, cleared.
  TEntry& Add() {
    if (FCount == Capacity())
      FItems.resize(static_cast<size_t>((FCount / CVN_SESSION_LIST_STEP + 1) * CVN_SESSION_LIST_STEP));
    TEntry& entry = FItems[static_cast<size_t>(FCount++)];
    entry = TEntry{};
    return entry;
  }

 private:
  std::vector<TEntry> FItems;
  int32_t FCount = 0;
};

using TCVNLocks = TCVNSessionList<TCVNLock>;
using TCVNStatisticsArray = TCVNSessionList<TCVNStatistics>;

// One entry per lock state the object holds (shared 1 ... transaction 5).
void AddObjectLocks(TCVNLocks& locks, std::u16string_view databaseName,
                    const TCVNLockableConfigObject& object);
// One row-lock entry per row locked through the table manager, then, when the
// table is transaction-locked, one per row of its transaction row locks.
void AddRowLocks(TCVNLocks& locks, std::u16string_view databaseName, const TCVNTableManager& table);
// One entry per buffered file of the table (row, index, BLOB, published updates).
void AddTableStatistics(TCVNStatisticsArray& statistics, std::u16string_view databaseName,
                        TCVNTableManager& table);
// The entry of one file; hit ratio = hits / (hits + misses) x 100 to two
// decimals, 0 without hits and misses.
void AddFileStatistics(TCVNStatisticsArray& statistics, std::u16string_view databaseName,
                       std::u16string_view tableName, const TCVNTableFileManager& file);
// Resets the counters of the table's files.
void ClearTableStatistics(TCVNTableManager& table);

}  // namespace cvn
