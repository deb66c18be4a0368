#pragma once
// The walker over one index of a table in key order, and the writer of its
// B+-tree: inserting and deleting keys with the splits, merges, new roots and
// collapsed roots that keep the tree balanced, with every parent entry equal
// to its child's first key. The current position is a copy of the current
// leaf outside the cache (Page) and a key on it (Key); pages along a path are
// held in Levels only for the length of one operation.
//
// Ranges and restricted keys are the business of subclasses (the filter and
// cursor navigators), through GetRangeInEffect, CompareRange,
// GetRestrictedKey and CompareRestrictedKey.
//
// A navigator belongs to one cursor or table manager and one thread at a
// time; changes made by other sessions show up through FoundChanges.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/cursors/cvnnavigator.h"
#include "engine/storage/indexes/cvnindexfile.h"
#include "engine/storage/indexes/cvnindexkey.h"
#include "engine/storage/indexes/cvnindexpage.h"

namespace cvn {

// One page of a path through the tree and a key on it.
class TCVNIndexLevel {
 public:
  TCVNIndexLevel(int32_t CharacterSetToUse, TCVNIndex& OwnerIndex) : FKey(CharacterSetToUse, OwnerIndex) {}
  TCVNIndexPage* Page() const noexcept { return FPage; }
  // Points the key at the page (on its first entry); null: no page.
  void SetPage(TCVNIndexPage* Value) {
    FPage = Value;
    FKey.SetIndexPage(Value);
  }
  TCVNIndexKey& Key() noexcept { return FKey; }

 private:
  TCVNIndexPage* FPage = nullptr;
  TCVNIndexKey FKey;
};

class TCVNIndexNavigator : public TCVNNavigator {
 public:
  // Requires: IndexManager outlives the navigator and holds index IndexNumber.
  TCVNIndexNavigator(TCVNIndexManager& IndexManager, int32_t IndexNumber);
  ~TCVNIndexNavigator() override;

  TCVNIndexManager& IndexManager() const noexcept { return FIndexManager; }
  int32_t IndexNumber() const noexcept { return FIndexNumber; }
  // After an index before this one was dropped.
  void SetIndexNumber(int32_t Value) noexcept { FIndexNumber = Value; }
  TCVNIndex& OwnerIndex() const noexcept { return FOwnerIndex; }
  // The copy of the current leaf and the position on it.
  TCVNIndexPage& Page() const noexcept { return *FPage; }
  TCVNIndexKey& Key() const noexcept { return *FKey; }

  // ---- TCVNNavigator --------------------------------------------------------------------
  // The index's row (or word) count.
  int32_t GetRowCount() override;
  void ClearPosition() override;
  // The range and restricted-key test of the current key.
  bool IsValidRow(int32_t RowNumber, int32_t Direction, bool& Stop) override;
  int32_t GetRowNumber() override;
  int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead) override;
  // The first entry not lower than the values (partial for a non-unique
  // index, fewer values than columns, or a partial length); 0 when it equals
  // them. Values before (after) the range give First (Last) and -1 (1).
  int32_t Search(const TCVNValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                 bool& FoundChanges) override;
  // Not possible on an index: false.
  bool GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) override;
  // The n-th row of the index, approached from the nearer end.
  void GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) override;
  bool First(bool& FoundChanges) override;
  bool Next(bool& FoundChanges) override;
  bool Prior(bool& FoundChanges) override;
  bool Last(bool& FoundChanges) override;

  // ---- Ranges (for subclasses) ----------------------------------------------------------
  virtual bool GetRangeInEffect() { return false; }
  virtual const TCVNValues* GetRangeStartValues() { return nullptr; }
  virtual const TCVNValues* GetRangeEndValues() { return nullptr; }
  // -1 when the values lie before the range start, 1 after its end, else 0.
  virtual int32_t CompareRange(const TCVNValues& /*Values*/) { return 0; }
  virtual bool GetRestrictedKey() { return false; }
  virtual int32_t CompareRestrictedKey(const TCVNValues& /*Key*/) { return 0; }

  // ---- Changes --------------------------------------------------------------------------
  // Adds the entry for a row: its key values and RowID, and its row number.
  // A duplicate raises 601, except a repeated word of one row in a text index.
  void Insert(const TCVNKeyValues& NewValues, int32_t NewNumber);
  // Only selects the index: a changed key is deleted and inserted by the caller.
  void Update(const TCVNKeyValues& ExistingValues, int32_t ExistingNumber);
  // Removes the entry; a missing one raises 601 (a text index ignores it).
  void Delete(const TCVNKeyValues& ExistingValues, int32_t ExistingNumber);

  // ---- Positions and estimates ----------------------------------------------------------
  // Like Search, down to the exact entry of the key values and RowID.
  int32_t GotoKey(const TCVNKeyValues& NewKeyValues, bool& FoundChanges);
  // Whether the index holds the exact entry with that row number.
  bool Verify(const TCVNKeyValues& ExistingValues, int32_t ExistingNumber);
  // The estimated position, in rows, of the first entry not lower than the
  // values (GetNextRowCountEstimate: the first entry higher than them);
  // always within 0 .. the row count.
  int32_t GetRowCountEstimate(const TCVNValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                              bool& FoundChanges);
  int32_t GetNextRowCountEstimate(const TCVNValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                  bool& FoundChanges);
  // After the position was set from a bookmark: sets BoF and EoF as moving
  // there would have.
  void UpdateBoundaryFlags(bool CheckBoF, bool CheckEoF, bool& FoundChanges);

 private:
  // What a descent does in each page: positions the level's key and answers
  // the comparison.
  enum class TPick {
    First,
    Last,
    Search,
    SearchPartial,
    SearchNext,
    SearchNextPartial,
    RangeStart,
    RangeEnd,
    Key,
    // As Key above the leaf; the leaf is left to the insert's own search.
    InsertPoint
  };

  // Releases the held pages when an operation ends, also on failure.
  struct TLevelsGuard {
    TCVNIndexNavigator& Navigator;
    ~TLevelsGuard() { Navigator.ReleaseLevels(); }
  };

  void SelectIndex();
  // Without a root: no position, both flags set, true.
  bool NoRoot();
  // First (Forward) or Last; Next (Forward) or Prior.
  bool ToEnd(bool Forward, bool& FoundChanges);
  bool Step(bool Forward, bool& FoundChanges);
  // Search and GotoKey: descends as Pick says and settles on the first entry
  // not lower than the values.
  int32_t SearchBy(TPick Pick, const TCVNValues& Values, int32_t PartialLength, bool CaseInsensitive,
                   bool Sequential, bool& FoundChanges);
  TCVNIndexLevel& Level(int32_t Number);
  void ReleaseLevels() noexcept;
  // Fetches the path from the root to a leaf (FLevel on the leaf) choosing in
  // each page as Pick says; false when changes were found. The leaf's
  // comparison lands in Result. Estimate accumulates the row-count estimate.
  bool Descend(TPick Pick, const TCVNValues* Values, int32_t PartialLength, bool CaseInsensitive,
               bool Sequential, int32_t& Result, bool* FoundChanges, int64_t* Estimate = nullptr);
  int32_t PickIn(TCVNIndexPage& Page, TCVNIndexKey& Key, TPick Pick, const TCVNValues* Values,
                 int32_t PartialLength, bool CaseInsensitive, bool Sequential);
  // Moves the leaf level's key to the first entry of the next leaf; false
  // when there is none (or changes were found).
  bool StepIntoNextLeaf(bool* FoundChanges);
  // A neighbouring leaf reached through the chain: a leaf with entries, not
  // the current one.
  void CheckNeighbour(TCVNIndexPage& Page);
  // The leaf level becomes the page copy and position.
  void TakeLeaf();
  bool PartialSearch(const TCVNValues& Values, int32_t PartialLength) const;
  bool SequentialSearch(const TCVNValues& Values, int32_t PartialLength) const;
  // A page's separator entry follows the page's first key (Level L's page
  // is the child of Level L-1's key), splitting what overflows.
  void Propagate(int32_t L);
  // Ascending loads: when the key sorts after the last entry of the index,
  // fetches the right edge of the tree (FLevel on the last leaf) and appends
  // it there without a search; false (nothing changed) otherwise.
  bool TryAppend(const TCVNKeyValues& NewValues, int32_t NewNumber);
  // Whether the leaf level's key sits on the last row entry of the last leaf.
  bool AtEndOfIndex();
  void GrowTree(TCVNIndexPage& OldRoot, TCVNIndexPage& NewPage);
  int32_t Estimate(bool Next, const TCVNValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                   bool& FoundChanges);
  bool OutsideRange(const TCVNValues& Values, int32_t Side);
  // Puts the page of level L on the free list and releases it.
  void FreeLevelPage(TCVNIndexLevel& Level);
  // FScratchKey on the page's first entry.
  TCVNIndexKey& FirstKeyOf(TCVNIndexPage& Page);
  void RaiseMissingKey();

  TCVNIndexManager& FIndexManager;
  int32_t FIndexNumber;
  TCVNIndex& FOwnerIndex;
  int32_t FCharacterSet;
  std::unique_ptr<TCVNIndexPage> FPage;
  std::unique_ptr<TCVNIndexKey> FKey;
  // A key on a page whose first entry becomes a separator.
  std::unique_ptr<TCVNIndexKey> FScratchKey;
  // The navigate level (a neighbouring leaf), new roots, split halves and
  // merge partners, and keys for separators.
  std::unique_ptr<TCVNIndexLevel> FNavigateLevel;
  std::unique_ptr<TCVNIndexLevel> FSplitLevel;
  std::unique_ptr<TCVNIndexLevel> FMergeLevel;
  std::unique_ptr<TCVNIndexLevel> FRootLevel;
  int32_t FLevel = 0;
  std::vector<std::unique_ptr<TCVNIndexLevel>> FLevels;
  // The last insert landed at the end of the index: the next one tries the
  // right edge first.
  bool FAppending = false;
  // Splits of the operation leave the left page full.
  bool FKeepLeftFull = false;
};

}  // namespace cvn
