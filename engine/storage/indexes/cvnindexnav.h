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
#include <functional>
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
  TCVNIndexLevel(int32_t characterSetToUse, TCVNIndex& ownerIndex) : FKey(characterSetToUse, ownerIndex) {}
  TCVNIndexPage* Page() const noexcept { return FPage; }
  // Points the key at the page (on its first entry); null: no page.
  void SetPage(TCVNIndexPage* value) {
    FPage = value;
    FKey.SetIndexPage(value);
  }
  TCVNIndexKey& Key() noexcept { return FKey; }

 private:
  TCVNIndexPage* FPage = nullptr;
  TCVNIndexKey FKey;
};

class TCVNIndexNavigator : public TCVNNavigator {
 public:
  // Requires: indexManager outlives the navigator and holds index indexNumber.
  TCVNIndexNavigator(TCVNIndexManager& indexManager, int32_t indexNumber);
  ~TCVNIndexNavigator() override;

  TCVNIndexManager& IndexManager() const noexcept { return FIndexManager; }
  int32_t IndexNumber() const noexcept { return FIndexNumber; }
  // After an index before this one was dropped.
  void SetIndexNumber(int32_t value) noexcept {
    FIndexNumber = value;
    FEdgeCount = 0;
    FPageCleared = false;
  }
  TCVNIndex& OwnerIndex() const noexcept { return FOwnerIndex; }
  // The copy of the current leaf and the position on it. After SearchEntry,
  // until the navigator next moves, only the copy's header and its current
  // entry hold the leaf's bytes (PageWhole false).
  TCVNIndexPage& Page() const noexcept { return *FPage; }
  bool PageWhole() const noexcept { return FEntryLeaf == 0; }
  TCVNIndexKey& Key() const noexcept { return *FKey; }

  // ---- TCVNNavigator --------------------------------------------------------------------
  // The index's row (or word) count.
  int32_t GetRowCount() override;
  void ClearPosition() override;
  // The range and restricted-key test of the current key.
  bool IsValidRow(int32_t rowNumber, int32_t direction, bool& stop) override;
  int32_t GetRowNumber() override;
  int32_t GetReadAhead(int32_t startingRowNumber, int32_t direction, int32_t maxReadAhead) override;
  // The first entry not lower than the values (partial for a non-unique
  // index, fewer values than columns, or a partial length); 0 when it equals
  // them. Values before (after) the range give First (Last) and -1 (1).
  int32_t Search(const TCVNValues& searchValues, int32_t partialLength, bool caseInsensitive,
                 bool& foundChanges) override;
  // Search without partial length or case folding, except that a whole key
  // of a unique index copies only the header and the entry found of the
  // leaf where the descent ends (a point look-up reads that entry alone).
  // The rest of the leaf is copied before the navigator first steps from
  // there: from the cache while the index file reads as it did then (its
  // StoredChangeCount), else the entry's key is searched for again.
  int32_t SearchEntry(const TCVNValues& searchValues, bool& foundChanges);
  // The row number of the entry whose key equals searchValues (exactly, no
  // partial length), or 0 when there is none: Search and GetRowNumber in one,
  // except that a whole key of a unique index, with no range or restricted key
  // in effect, is read in the cached leaf where the descent ends, and the
  // navigator's own position stays as it was.
  int32_t FindRowNumber(const TCVNValues& searchValues, bool& foundChanges);
  // The same for a search that more than one entry may answer: the row
  // numbers of every entry whose first searchValues.Count() columns equal
  // searchValues (exactly), in ascending order, walked in the cached leaves
  // where the descent ends; the navigator's own position stays as it was.
  // False (numbers empty) with a range or restricted key in effect, where
  // Search answers instead. With leafHint (a leaf number, 0 for none) the
  // search starts in that leaf when the values lie past its first key and
  // not past its last one, without a descent, and leafHint becomes the leaf
  // where the walk ended: values searched in ascending order then find their
  // leaves in turn. Requires: the index unchanged since the hint was made.
  bool FindRowNumbers(const TCVNValues& searchValues, std::vector<int32_t>& numbers, bool& foundChanges,
                      int32_t* leafHint = nullptr);
  // Every leaf of the index in key order, along the leaf chain (its entries'
  // keys laid out as Key().Plan() says; see TCVNIndexPage::VisitRowEntries).
  // The navigator's own position stays as it was. False, part of the index
  // visited, when changes were found on the way (the caller starts again or
  // answers otherwise); with a range or restricted key in effect it visits
  // nothing and answers false.
  bool VisitLeaves(const std::function<void(TCVNIndexPage& leaf)>& visit);
  // Not possible on an index: false.
  bool GotoNumber(int32_t newNumber, int32_t direction, bool& foundChanges) override;
  // The n-th row of the index, approached from the nearer end.
  void GotoSequenceNumber(int32_t newSequenceNumber, bool& foundChanges) override;
  bool First(bool& foundChanges) override;
  bool Next(bool& foundChanges) override;
  bool Prior(bool& foundChanges) override;
  bool Last(bool& foundChanges) override;
  // The row number of the index's last entry (the last row of its last key),
  // told by the right edge kept from an earlier visit while nothing of the
  // index changed since: no page is read, and the position stays as it was.
  // 0 when no edge is kept, or when one of that entry's first leadingValues
  // key values is NULL (a move to it answers then). keyBytes, when given,
  // points at that entry's kept key bytes (KeySize of them) while the row
  // number answers, until the navigator next moves.
  int32_t KeptLastRow(int32_t leadingValues, const uint8_t** keyBytes = nullptr) const;

  // ---- Ranges (for subclasses) ----------------------------------------------------------
  virtual bool GetRangeInEffect() { return false; }
  virtual const TCVNValues* GetRangeStartValues() { return nullptr; }
  virtual const TCVNValues* GetRangeEndValues() { return nullptr; }
  // -1 when the values lie before the range start, 1 after its end, else 0.
  virtual int32_t CompareRange(const TCVNValues& /*values*/) { return 0; }
  // Whether CompareRange(values) == side (1 or -1); a subclass may answer
  // from the bound on that side alone, which a walk in one direction meets.
  virtual bool RangeExcludes(const TCVNValues& values, int32_t side) { return CompareRange(values) == side; }
  virtual bool GetRestrictedKey() { return false; }
  virtual int32_t CompareRestrictedKey(const TCVNValues& /*key*/) { return 0; }
  // Whether the row of a key may be valid at all. A step passes over the
  // keys of rows that cannot (a filter hides them) within the page without
  // the range tests: such a key is never a position, and the key the step
  // stops at meets any end of the range or restricted key that those passed
  // (the keys are in order).
  virtual bool RowMayBeValid(int32_t /*rowNumber*/) { return true; }
  // IsValidRow for the row of a key that RowMayBeValid has just accepted: a
  // subclass whose RowMayBeValid is a part of IsValidRow leaves that part out.
  virtual bool IsValidAcceptedRow(int32_t rowNumber, int32_t direction, bool& stop) {
    return IsValidRow(rowNumber, direction, stop);
  }
  // Whether IsValidRow answers true for every key as things stand (no
  // range, restricted key or filter): a search's position then needs no
  // validation. False unless a subclass knows.
  virtual bool EveryKeyValid() { return false; }

  // ---- Changes --------------------------------------------------------------------------
  // Adds the entry for a row: its key values and RowID, and its row number.
  // A duplicate raises 601, except a repeated word of one row in a text index.
  void Insert(const TCVNKeyValues& newValues, int32_t newNumber);
  // Only selects the index: a changed key is deleted and inserted by the caller.
  void Update(const TCVNKeyValues& existingValues, int32_t existingNumber);
  // Removes the entry; a missing one raises 601 (a text index ignores it).
  void Delete(const TCVNKeyValues& existingValues, int32_t existingNumber);
  // While the navigator appends (its last insert went to the end of the
  // index, as an ascending load's do): true when the values sort after the
  // index's last entry (compared as Key().Compare compares them), found along
  // the right edge of the tree without a search. False when they do not, and
  // whenever that is not known so cheaply. Leaves no position.
  bool PastLastKey(const TCVNValues& values);
  // The right edge kept when the index file's ChangeCount was count (see
  // EdgeKept) is kept at the file's count now: for a caller that vouches
  // that every change of the file since was to other indexes' pages (the
  // keys of one row, each inserted through its own index's navigator).
  // Nothing when the edge was not kept at that count.
  void KeepEdgeSince(uint64_t count) noexcept {
    if (FEdgeCount != 0 && FEdgeCount == count) FEdgeCount = FIndexManager.ChangeCount();
  }

  // ---- Positions and estimates ----------------------------------------------------------
  // Like Search, down to the exact entry of the key values and RowID.
  int32_t GotoKey(const TCVNKeyValues& newKeyValues, bool& foundChanges);
  // Whether the index holds the exact entry with that row number.
  bool Verify(const TCVNKeyValues& existingValues, int32_t existingNumber);
  // The estimated position, in rows, of the first entry not lower than the
  // values (GetNextRowCountEstimate: the first entry higher than them);
  // always within 0 .. the row count.
  int32_t GetRowCountEstimate(const TCVNValues& searchValues, int32_t partialLength, bool caseInsensitive,
                              bool& foundChanges);
  int32_t GetNextRowCountEstimate(const TCVNValues& searchValues, int32_t partialLength, bool caseInsensitive,
                                  bool& foundChanges);
  // After the position was set from a bookmark: sets BoF and EoF as moving
  // there would have.
  void UpdateBoundaryFlags(bool checkBoF, bool checkEoF, bool& foundChanges);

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
  // First (forward) or Last; Next (forward) or Prior.
  bool ToEnd(bool forward, bool& foundChanges);
  bool Step(bool forward, bool& foundChanges);
  // Search and GotoKey: descends as pick says and settles on the first entry
  // not lower than the values.
  int32_t SearchBy(TPick pick, const TCVNValues& values, int32_t partialLength, bool caseInsensitive,
                   bool sequential, bool& foundChanges);
  // The level of that depth, made on first use; every change of the index
  // asks for a few, so a level made before is found inline.
  TCVNIndexLevel& Level(int32_t number) {
    if (static_cast<size_t>(number) < FLevels.size()) return *FLevels[static_cast<size_t>(number)];
    return AddLevels(number);
  }
  TCVNIndexLevel& AddLevels(int32_t number);
  void ReleaseLevels() noexcept;
  // Fetches the path from the root to a leaf (FLevel on the leaf) choosing in
  // each page as pick says; false when changes were found. The leaf's
  // comparison lands in result. estimate accumulates the row-count estimate.
  bool Descend(TPick pick, const TCVNValues* values, int32_t partialLength, bool caseInsensitive,
               bool sequential, int32_t& result, bool* foundChanges, int64_t* estimate = nullptr);
  int32_t PickIn(TCVNIndexPage& page, TCVNIndexKey& key, TPick pick, const TCVNValues* values,
                 int32_t partialLength, bool caseInsensitive, bool sequential);
  // FindRowNumbers' start in the leaf of leafHint (FLevel 0 on it): false,
  // leaving no page held, when the values do not lie within it.
  bool StartInLeaf(int32_t leafHint, TPick pick, const TCVNValues& values, int32_t& result,
                   bool& foundChanges);
  // Moves the leaf level's key to the first entry of the next leaf; false
  // when there is none (or changes were found).
  bool StepIntoNextLeaf(bool* foundChanges);
  // A neighbouring leaf reached through the chain: a leaf with entries, not
  // the current one.
  void CheckNeighbour(TCVNIndexPage& page);
  // The leaf level becomes the page copy and position.
  void TakeLeaf();
  // TakeLeaf of the header and the level key's entry alone (a unique
  // index's leaf), for SearchEntry.
  void TakeLeafEntry();
  // Before a step from the position: the whole leaf in the page copy when
  // only its entry is there (PageWhole false). When the index changed since
  // and the entry's key was searched for again, stayed tells that the
  // search already landed where a step in that direction goes (the key is
  // gone). False, with foundChanges, when changes were found on the way.
  bool WholePage(bool forward, bool& stayed, bool& foundChanges);
  bool PartialSearch(const TCVNValues& values, int32_t partialLength) const;
  bool SequentialSearch(const TCVNValues& values, int32_t partialLength) const;
  // A page's separator entry follows the page's first key (level l's page
  // is the child of level l-1's key), splitting what overflows.
  void Propagate(int32_t l);
  // Ascending loads: when the key sorts after the last entry of the index,
  // fetches the right edge of the tree (FLevel on the last leaf) and appends
  // it there without a search; false (nothing changed) otherwise. search:
  // newValues prepared (null: compared through the values).
  bool TryAppend(const TCVNKeyValues& newValues, int32_t newNumber, TCVNIndexSearch* search);
  // Whether the leaf level's key sits on the last row entry of the last leaf.
  bool AtEndOfIndex();
  // The right edge kept from the last append, check or move to the last
  // entry (KeepEdge: FLevel on the last leaf, its key on the index's last
  // entry) is still the index's: its manager's ChangeCount is the one it was
  // kept at.
  bool EdgeKept() const noexcept;
  // While the edge is kept: FLevel on the kept last leaf, its key on the
  // last entry, and true. False, no page held, when no edge is kept, when
  // the leaf is no longer a last leaf, or when changes were found. toRead:
  // the leaf is fetched as GetPageToRead fetches it (the caller prepares
  // its change).
  bool TakeKeptEdge(bool* foundChanges, bool toRead = false);
  void KeepEdge();
  // Places every level on its page's last entry down to the last leaf;
  // false when a page is not as the walk expects.
  bool DescendRightEdge();
  // Fetches the pages above the leaf at leafLevel along the right edge (each
  // level's key on its last entry), for a split of a leaf reached through
  // the kept edge; a path that does not end at that leaf raises 601.
  void FetchPathTo(int32_t leafLevel);
  void GrowTree(TCVNIndexPage& oldRoot, TCVNIndexPage& newPage);
  int32_t Estimate(bool next, const TCVNValues& searchValues, int32_t partialLength, bool caseInsensitive,
                   bool& foundChanges);
  bool OutsideRange(const TCVNValues& values, int32_t side);
  // Puts the page of level L on the free list and releases it.
  void FreeLevelPage(TCVNIndexLevel& level);
  // The level, made on first use: only changes of the index need the
  // split, merge and root levels, so a navigator that only reads never
  // makes them.
  TCVNIndexLevel& SpareLevel(std::unique_ptr<TCVNIndexLevel>& level);
  // FScratchKey (made on first use) on the page's first entry.
  TCVNIndexKey& FirstKeyOf(TCVNIndexPage& page);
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
  // merge partners (each made on first use), and keys for separators.
  std::unique_ptr<TCVNIndexLevel> FNavigateLevel;
  // Where FPage goes when the navigator does (gone with the manager).
  std::weak_ptr<TCVNIndexPagePool> FPagePool;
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
  // The right edge kept: the index manager's ChangeCount when it was read
  // (0: none kept), the last leaf's level and number, and the key bytes and
  // row number of the index's last entry.
  uint64_t FEdgeCount = 0;
  int32_t FEdgeLevel = 0;
  int32_t FEdgeLeaf = 0;
  std::vector<uint8_t> FEdgeKey;
  int32_t FEdgeRow = 0;
  // The page copy is as ClearPosition leaves it (no position): clearing it
  // again changes nothing.
  bool FPageCleared = false;
  // While FPage holds only the header and current entry of leaf FEntryLeaf
  // (0: the whole leaf): the index file's StoredChangeCount once they were
  // copied. FEntryOnly: SearchEntry's descent is under way.
  int32_t FEntryLeaf = 0;
  uint64_t FEntryCount = 0;
  bool FEntryOnly = false;
  // The entry's bytes and a key over them (made on first use), for its
  // search again.
  std::vector<uint8_t> FEntryBytes;
  TCVNIndexEntryPage FEntryPage;
  std::unique_ptr<TCVNIndexKey> FEntryKey;
  // The search values of the checks and appends at the right edge, made once
  // (with a locale collation's rules) for all of them.
  TCVNIndexSearch FEdgeSearch;
  // The last insert's values prepared (FEdgeSearch, or null), which its
  // descent searches with.
  TCVNIndexSearch* FInsertSearch = nullptr;
  // A whole-key look-up's values prepared once for every level's search and
  // the last comparison (FLookupSearch, or null), set for its descent only.
  TCVNIndexSearch FLookupSearch;
  TCVNIndexSearch* FDescentSearch = nullptr;
};

}  // namespace cvn
