#pragma once
// TCVNRowsetNavigator: walks the rows of a row file in block order and makes
// the block-level inserts, updates and deletes of the table manager. It keeps
// its own copy of the current row, so cached blocks are held only while a row
// is read or changed. Deleted blocks are visited like any other row (the
// filtering navigators built on this one reject them).
//
// Forward moves and searches read up to 64 rows per physical read, backward
// moves up to 64 rows behind the current one. In a file larger than its cache
// a walk reads the rows it misses past the cache instead (TCVNRowsetRun), in
// runs that grow as the walk goes on (ScanReadAhead), and takes each row of a
// run from there without a look-up in the cache. A move that finds another
// session's change (FoundChanges) returns false without moving.
//
// A navigator belongs to one cursor or table operation and one thread at a time.

#include <cstdint>
#include <memory>

#include "engine/storage/cursors/cvnnavigator.h"
#include "engine/storage/rows/cvnrowsetfile.h"
#include "engine/storage/rows/cvnrowsetrun.h"

namespace cvn {

class TCVNRowsetNavigator : public TCVNNavigator {
 public:
  // Values over every column of the table in characterSet (the session's).
  TCVNRowsetNavigator(TCVNRowsetManager& rowsetManager, int32_t characterSet);
  ~TCVNRowsetNavigator() override;

  TCVNRowsetManager& RowsetManager() const noexcept { return FRowsetManager; }
  // The navigator's copy of the current row (number 0 for none) and its values.
  TCVNRowsetRow& Row() const noexcept { return *FRow; }
  TCVNRowsetRowValues& RowValues() const noexcept { return *FRowValues; }
  // Makes row the current row (nullptr: none). The copy is taken again only
  // when the number, version or update counter differ from the current one.
  void SetRow(const TCVNRowsetRow* row);

  int32_t GetRowCount() override;
  void ClearPosition() override;
  // Stands on no row keeping its copy of the last one (ClearPosition also
  // clears it): the next move onto a row copies that row in whole, since its
  // number differs from 0. For a navigator set aside until its next move,
  // whose values nobody reads meanwhile (while on no row, nobody does).
  void ForgetRow() noexcept { FRow->SetNumber(0); }
  int32_t GetRowNumber() override;
  // The first row, from block 1 on, whose values equal searchValues (deleted
  // blocks skipped): 0 and the navigator on it; 1 when none matched.
  int32_t Search(const TCVNValues& searchValues, int32_t partialLength, bool caseInsensitive,
                 bool& foundChanges) override;
  // Block newNumber, clamped to the file (BoF below it, EoF past it); the
  // row is not examined.
  bool GotoNumber(int32_t newNumber, int32_t direction, bool& foundChanges) override;
  // A row's sequence number here is its block number.
  void GotoSequenceNumber(int32_t newSequenceNumber, bool& foundChanges) override;
  bool First(bool& foundChanges) override;
  bool Next(bool& foundChanges) override;
  bool Prior(bool& foundChanges) override;
  bool Last(bool& foundChanges) override;

  // The fewest blocks a read of a walk takes past the cache: a read of fewer
  // (a filter's scattered rows) brings its rows into the cache, for the next
  // use of them.
  static constexpr int32_t kMinRunBlocks = 8;

  // Stores newValues (the row ID filled in by the caller) as a new row of
  // version newVersion in a free block, reusing a deleted row's BLOB chains;
  // the block's number and update counter come back. Raises 407 when the
  // file is full.
  virtual void Insert(int32_t newVersion, TCVNRowValues& newValues, int32_t& newNumber,
                      int32_t& newUpdateCounter);
  // Stores existingValues into row existingNumber; its new update counter
  // comes back. The BLOB columns keep the stored row's chains (their block
  // numbers in existingValues become the stored ones). A row no longer live
  // raises 1007 (through the table).
  virtual void Update(TCVNRowValues& existingValues, int32_t existingNumber, int32_t& existingUpdateCounter);
  // Deletes row existingNumber: its bytes (BLOB references included) stay
  // for the next row of the block. A row no longer live raises 1007.
  virtual void Delete(TCVNRowValues& existingValues, int32_t existingNumber, int32_t& existingUpdateCounter);

 private:
  // Reads block number for a move and takes its copy; false with
  // foundChanges set when another session's change was found. A walk's read
  // past the cache grows its runs by ScanReadAhead.
  bool ReadRow(int32_t number, int32_t direction, int32_t readAheadRows, bool& foundChanges);
  // Takes the copy of row number from the file's held blocks (see
  // TCVNTableFileManager::HeldBlock) or the walk's run; false when neither
  // serves it (see TCVNRowsetRun::Stored).
  bool TakeRunRow(int32_t number);
  // The row missed by the cache: read in a run past the cache when the walk
  // goes in a direction through a file larger than its cache and reads at
  // least kMinRunBlocks (ScanReadAhead first with grow), else through the
  // cache with readAheadRows. A run is read only where the last one does
  // not cover the row: one the file's changes spoiled under the walk leaves
  // its rows to the cache, as before runs past it. A row alone (no
  // direction, or a positioned read that reads nothing ahead) is copied
  // past a full cache.
  bool ReadMissedRow(int32_t number, int32_t direction, int32_t readAheadRows, bool grow, bool& foundChanges);
  // No blocks: no row, both flags set.
  void SetEmpty();
  // Next (forward, or none) or Prior (backward): the block after or before
  // the current one, settled on a valid row in that direction.
  bool Step(int32_t direction, bool& foundChanges);
  // The cached row for a change, checked to be a live row.
  TCVNRowsetRow* GetLiveRow(int32_t number);
  // The values a search or a change reads a cached row through, made on
  // first use: a navigator that only moves (a point look-up's) pays for
  // neither.
  TCVNRowsetRowValues& SearchRowValues();
  TCVNRowsetRowValues& UpdateRowValues();

  TCVNRowsetManager& FRowsetManager;
  int32_t FCharacterSet;
  std::unique_ptr<TCVNRowsetRow> FRow;
  std::unique_ptr<TCVNRowsetRowValues> FRowValues;
  std::unique_ptr<TCVNRowsetRowValues> FSearchRowValues;
  std::unique_ptr<TCVNRowsetRowValues> FUpdateRowValues;
  TCVNRowsetRun FRun;
};

}  // namespace cvn
