/*
 * Fills the lock and statistics lists by appending one entry per held lock state, locked row or
 * table file. The functions add to whatever the list already holds, so a caller that wants a fresh
 * picture clears it first. Nothing is kept here between calls: the figures come from the object,
 * table or file passed in.
 */
#include "engine/local/session/cvnsessionlists.h"

#include "engine/foundation/text/cvnstring.h"
#include "engine/local/tables/cvntablemgr.h"
#include "engine/storage/tables/cvntablefile.h"

namespace cvn {

void AddObjectLocks(TCVNLocks& locks, std::u16string_view databaseName,
                    const TCVNLockableConfigObject& object) {
  const TCVNLockStates states = object.LockState();
  if (states.Empty()) return;
  const std::u16string type = CapitalizeWords(object.GetTypeName());
  for (int32_t lockType = ltShared; lockType <= ltTransaction; ++lockType) {
    // Lock states count from one below the lock types, so ltShared (1) tests state 0 and
    // ltTransaction (5) tests state 4.
    if (!states.Contains(static_cast<TCVNLockState>(lockType - 1))) continue;
    TCVNLock& entry = locks.Add();
    entry.DatabaseName = databaseName;
    entry.ObjectName = object.NameField();
    entry.ObjectType = type;
    entry.LockType = lockType;
  }
}

namespace {

void AddRows(TCVNLocks& locks, std::u16string_view databaseName, const TCVNTableManager& table,
             const TCVNRowLocks& rows) {
  int32_t rowNumber = 0;
  // The search starts from 0 and FindNext moves rowNumber on to the next locked row, until it
  // finds none.
  while (rows.FindNext(rowNumber)) {
    TCVNLock& entry = locks.Add();
    entry.DatabaseName = databaseName;
    entry.ObjectName = table.TableName();
    entry.ObjectType = CapitalizeWords(table.TableTypeName());
    entry.LockType = CVN_ROW_LOCK_TYPE;
    entry.Number = rowNumber;
  }
}

}  // namespace

void AddRowLocks(TCVNLocks& locks, std::u16string_view databaseName, const TCVNTableManager& table) {
  AddRows(locks, databaseName, table, table.RowLocks());
  if (table.TransactionLocked()) AddRows(locks, databaseName, table, table.TransactionRowLocks());
}

void AddFileStatistics(TCVNStatisticsArray& statistics, std::u16string_view databaseName,
                       std::u16string_view tableName, const TCVNTableFileManager& file) {
  TCVNStatistics& entry = statistics.Add();
  entry.DatabaseName = databaseName;
  entry.TableName = tableName;
  entry.BufferManagerName = CapitalizeWords(file.BufferName());
  // Held in 64 bits so that the two products below are computed in 64 bits as well.
  const int64_t blockSize = file.BufferSize();
  entry.MaxBufferSize = blockSize * file.MaxBufferCount();
  entry.CurrentBufferSize = blockSize * file.BufferCount();
  entry.Hits = file.Hits();
  entry.Misses = file.Misses();
  entry.Reads = file.Reads();
  entry.BytesRead = file.BytesRead();
  entry.Writes = file.Writes();
  entry.BytesWritten = file.BytesWritten();
  // For 2 hits and 1 miss the ratio is 40000 / 3 = 13333, plus 1 and halved 6667, times 100 =
  // 666700, which reads as 66.67 percent.
  const int64_t total = entry.Hits + entry.Misses;
  // Percent with two decimals, rounded half up, as currency (x 10000).
  if (total > 0) entry.HitRatio = (entry.Hits * 20000 / total + 1) / 2 * 100;
}

void AddTableStatistics(TCVNStatisticsArray& statistics, std::u16string_view databaseName,
                        TCVNTableManager& table) {
  if (!table.Opened()) return;
  for (const TCVNTableFileManager* file : table.Files())
    AddFileStatistics(statistics, databaseName, table.TableName(), *file);
}

void ClearTableStatistics(TCVNTableManager& table) {
  if (!table.Opened()) return;
  for (TCVNTableFileManager* file : table.Files()) file->ResetStatistics();
}

}  // namespace cvn
