#include "engine/storage/indexes/cvnindexnav.h"

#include <algorithm>

#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvncollation.h"

namespace cvn {

namespace {

// Deeper than any tree the file can hold: a path this long runs in a circle.
constexpr int32_t kMaxLevels = 64;

int32_t Sign(int32_t value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// A descent's prepared search (the navigator's FDescentSearch) for the
// scope alone: cleared on leaving it, a descent that raises included.
class TDescentSearchScope {
 public:
  TDescentSearchScope(TCVNIndexSearch*& search, TCVNIndexSearch* prepared) noexcept : FSearch(search) {
    FSearch = prepared;
  }
  ~TDescentSearchScope() { FSearch = nullptr; }
  TDescentSearchScope(const TDescentSearchScope&) = delete;
  TDescentSearchScope& operator=(const TDescentSearchScope&) = delete;

 private:
  TCVNIndexSearch*& FSearch;
};

}  // namespace

TCVNIndexNavigator::TCVNIndexNavigator(TCVNIndexManager& indexManager, int32_t indexNumber)
    : FIndexManager(indexManager),
      FIndexNumber(indexNumber),
      FOwnerIndex((indexManager.SetIndexNumber(indexNumber), indexManager.ActiveIndex())),
      FCharacterSet(indexManager.TableManager().SessionCharacterSet()),
      FPage(indexManager.CreateNewPage()),
      FKey(std::make_unique<TCVNIndexKey>(FCharacterSet, FOwnerIndex)),
      FPagePool(indexManager.PagePool()) {
  FKey->SetIndexPage(FPage.get());
  Level(0);
}

TCVNIndexNavigator::~TCVNIndexNavigator() {
  ReleaseLevels();
  FKey->SetIndexPage(nullptr);
  if (std::shared_ptr<TCVNIndexPagePool> pool = FPagePool.lock()) pool->Recycle(std::move(FPage));
}

void TCVNIndexNavigator::SelectIndex() { FIndexManager.SetIndexNumber(FIndexNumber); }

TCVNIndexLevel& TCVNIndexNavigator::AddLevels(int32_t number) {
  if (number >= kMaxLevels) FIndexManager.RaiseIndexCorrupt(u"The index %s has a circular page path");
  while (static_cast<int32_t>(FLevels.size()) <= number)
    FLevels.push_back(std::make_unique<TCVNIndexLevel>(FCharacterSet, FOwnerIndex));
  return *FLevels[static_cast<size_t>(number)];
}

void TCVNIndexNavigator::ReleaseLevels() noexcept {
  auto release = [&](TCVNIndexLevel& level) {
    if (level.Page() == nullptr) return;
    FIndexManager.PutPage(level.Page());
    level.SetPage(nullptr);
  };
  for (auto& level : FLevels) release(*level);
  if (FNavigateLevel) release(*FNavigateLevel);
  if (FSplitLevel) release(*FSplitLevel);
  if (FMergeLevel) release(*FMergeLevel);
  if (FRootLevel) release(*FRootLevel);
}

TCVNIndexLevel& TCVNIndexNavigator::SpareLevel(std::unique_ptr<TCVNIndexLevel>& level) {
  if (!level) level = std::make_unique<TCVNIndexLevel>(FCharacterSet, FOwnerIndex);
  return *level;
}

void TCVNIndexNavigator::FreeLevelPage(TCVNIndexLevel& level) {
  TCVNIndexPage* page = level.Page();
  FIndexManager.SetNextFreePage(*page);
  level.SetPage(nullptr);
  FIndexManager.PutPage(page);
}

TCVNIndexKey& TCVNIndexNavigator::FirstKeyOf(TCVNIndexPage& page) {
  if (!FScratchKey) FScratchKey = std::make_unique<TCVNIndexKey>(FCharacterSet, FOwnerIndex);
  FScratchKey->SetIndexPage(&page);
  FScratchKey->First();
  return *FScratchKey;
}

void TCVNIndexNavigator::RaiseMissingKey() {
  FIndexManager.RaiseIndexCorrupt(u"The index %s is missing a required key");
}

// ---- Descents --------------------------------------------------------------------------

int32_t TCVNIndexNavigator::PickIn(TCVNIndexPage& page, TCVNIndexKey& key, TPick pick,
                                   const TCVNValues* values, int32_t partialLength, bool caseInsensitive,
                                   bool sequential) {
  switch (pick) {
    case TPick::First:
      key.First();
      return 0;
    case TPick::Last:
      key.Last();
      return 0;
    case TPick::Search:
      return page.Search(*values, caseInsensitive, key, FDescentSearch);
    case TPick::SearchPartial:
      return page.SearchPartial(*values, partialLength, caseInsensitive, key, sequential,
                                partialLength == 0 ? FDescentSearch : nullptr);
    case TPick::SearchNext:
      return page.SearchNext(*values, caseInsensitive, key);
    case TPick::SearchNextPartial:
      return page.SearchNextPartial(*values, partialLength, caseInsensitive, key, sequential);
    case TPick::RangeStart:
      return page.SearchRangeStartKey(*values, key);
    case TPick::RangeEnd:
      return page.SearchRangeEndKey(*values, key);
    case TPick::Key:
      return page.SearchKey(static_cast<const TCVNKeyValues&>(*values), key, FDescentSearch);
    case TPick::InsertPoint:
      // The leaf is searched by the insert itself.
      if (page.IsLeaf()) return 0;
      return page.SearchKey(static_cast<const TCVNKeyValues&>(*values), key, FInsertSearch);
  }
  return 0;
}

bool TCVNIndexNavigator::Descend(TPick pick, const TCVNValues* values, int32_t partialLength,
                                 bool caseInsensitive, bool sequential, int32_t& result, bool* foundChanges,
                                 int64_t* estimate) {
  FLevel = 0;
  int32_t number = FIndexManager.RootNumber();
  for (;;) {
    TCVNIndexLevel& level = Level(FLevel);
    // An insert's way down changes the leaf it ends on (PrepareChange there),
    // and an upper page only for a split (Propagate).
    TCVNIndexPage* page = pick == TPick::InsertPoint ? FIndexManager.GetPageToRead(number, foundChanges)
                                                     : FIndexManager.GetPage(number, foundChanges);
    if (page == nullptr) return false;
    level.SetPage(page);
    if (page->KeyCount() == 0) FIndexManager.RaiseCorrupt(u"The index page is empty");
    // Only the root has a root's type.
    if ((FLevel == 0) != page->IsRoot())
      FIndexManager.RaiseBufferCorrupt(u"Invalid %s %s page type (%s)",
                                       {IntToStr16(number), IntToStr16(page->PageType())});
    const bool leaf = page->IsLeaf();
    const int32_t picked =
        leaf ? PickIn(*page, level.Key(), pick, values, partialLength, caseInsensitive, sequential)
             : PickIn(*page, level.Key(), pick, values, 0, caseInsensitive, false);
    if (estimate != nullptr) {
      const int32_t average =
          leaf ? FIndexManager.AverageExternalKeys() : FIndexManager.AverageInternalKeys();
      const int32_t position = page->RowsBefore(level.Key().KeyIndex()) + level.Key().RowIndex();
      *estimate = std::min<int64_t>(*estimate * (1 + int64_t{average}) + position, int64_t{1} << 40);
    }
    if (leaf) {
      result = picked;
      return true;
    }
    number = level.Key().Number();
    ++FLevel;
  }
}

void TCVNIndexNavigator::CheckNeighbour(TCVNIndexPage& page) {
  if (page.KeyCount() == 0) FIndexManager.RaiseCorrupt(u"The index page is empty");
  if (page.PageType() != CVN_PAGE_EXTERNAL || page.Number() == FPage->Number())
    FIndexManager.RaiseBufferCorrupt(u"Invalid %s %s leaf link", {IntToStr16(page.Number())});
}

bool TCVNIndexNavigator::StepIntoNextLeaf(bool* foundChanges) {
  TCVNIndexLevel& leaf = Level(FLevel);
  const int32_t next = leaf.Page()->NextNumber();
  if (next == 0) return false;
  TCVNIndexPage* page = FIndexManager.GetPage(next, foundChanges, CVN_DIRECTION_FORWARD);
  if (page == nullptr) return false;
  FIndexManager.PutPage(leaf.Page());
  leaf.SetPage(page);
  if (page->KeyCount() == 0 || page->PageType() != CVN_PAGE_EXTERNAL)
    FIndexManager.RaiseBufferCorrupt(u"Invalid %s %s leaf link", {IntToStr16(next)});
  return true;
}

void TCVNIndexNavigator::TakeLeaf() {
  TCVNIndexLevel& leaf = Level(FLevel);
  FPageCleared = false;
  FEntryLeaf = 0;
  FPage->Assign(*leaf.Page());
  FKey->MoveToKey(leaf.Key());
}

void TCVNIndexNavigator::TakeLeafEntry() {
  TCVNIndexLevel& leaf = Level(FLevel);
  TCVNIndexPage& page = *leaf.Page();
  FPageCleared = false;
  FPage->AssignEntry(page, leaf.Key().PageOffset(), page.KeyStreamSize());
  FKey->MoveToKey(leaf.Key());
  // Counted once the copy is made: the copy of a leaf this session changed
  // is marked changed too, which counts as a change of the file.
  FEntryLeaf = page.Number();
  FEntryCount = FIndexManager.StoredChangeCount();
}

bool TCVNIndexNavigator::WholePage(bool forward, bool& stayed, bool& foundChanges) {
  stayed = false;
  if (FEntryLeaf == 0) return true;
  if (FIndexManager.StoredChangeCount() == FEntryCount) {
    // The leaf reads as it did when its entry was copied: the rest of it
    // joins the copy, the position staying on the entry.
    TCVNIndexPage* page = FIndexManager.GetPage(FEntryLeaf, &foundChanges);
    if (page == nullptr) return false;
    FPage->Assign(*page);
    FIndexManager.PutPage(page);
    FEntryLeaf = 0;
    return true;
  }
  // The index may have changed around the entry: its key is searched for
  // again. A key gone leaves the search on the next key (or on the last one
  // before it at the end of the index), where a step in that direction lands.
  if (!FEntryKey) FEntryKey = std::make_unique<TCVNIndexKey>(FCharacterSet, FOwnerIndex);
  const uint8_t* entry = FKey->EntryMemory();
  FEntryBytes.assign(entry, entry + FPage->KeyStreamSize());
  FEntryPage.Memory = FEntryBytes.data();
  FEntryKey->SetIndexPage(&FEntryPage);
  FEntryKey->First();
  FEntryLeaf = 0;
  // The search takes the whole leaf, also inside SearchEntry's own search;
  // a failed one leaves no position rather than the lone entry's page.
  int32_t order = 0;
  {
    const TCVNQuietFinally restore([this, entryOnly = FEntryOnly] { FEntryOnly = entryOnly; });
    FEntryOnly = false;
    try {
      order = SearchBy(TPick::Search, *FEntryKey, 0, false, false, foundChanges);
    } catch (...) {
      ClearPosition();
      throw;
    }
  }
  if (foundChanges) {
    // No position: the caller's change check brings the cursor back onto its row.
    ClearPosition();
    return false;
  }
  stayed = forward ? order > 0 : order < 0;
  return true;
}

bool TCVNIndexNavigator::PartialSearch(const TCVNValues& values, int32_t partialLength) const {
  return !FOwnerIndex.UniqueKeys() || values.Count() < FKey->Count() || partialLength > 0;
}

bool TCVNIndexNavigator::SequentialSearch(const TCVNValues& values, int32_t partialLength) const {
  if (partialLength <= 0 || values.Count() == 0 || values.Count() > FKey->Count()) return false;
  return ClearCollationFlags(FKey->GetColumnCollation(values.Count() - 1)) != 0;
}

bool TCVNIndexNavigator::OutsideRange(const TCVNValues& values, int32_t side) {
  return (GetRangeInEffect() && RangeExcludes(values, side)) ||
         (GetRestrictedKey() && CompareRestrictedKey(values) == side);
}

// ---- TCVNNavigator ---------------------------------------------------------------------

int32_t TCVNIndexNavigator::GetRowCount() {
  SelectIndex();
  return FIndexManager.ExternalKeys();
}

void TCVNIndexNavigator::ClearPosition() {
  // A navigator left without a position is cleared again whenever its
  // cursor waits for the next query (which often never moves it); its index
  // is selected by whatever moves it next.
  if (FPageCleared) return;
  SelectIndex();
  FEntryLeaf = 0;
  FPage->Initialize();
  FKey->SetIndexPage(FPage.get());
  FPageCleared = true;
}

bool TCVNIndexNavigator::IsValidRow(int32_t /*rowNumber*/, int32_t direction, bool& stop) {
  stop = false;
  if (FPage->KeyCount() == 0) return true;
  auto test = [&](int32_t c) {
    if (direction < CVN_DIRECTION_BACKWARD) {
      if (c > 0) stop = true;
    } else if (c < 0) {
      stop = true;
    }
    return c == 0;
  };
  if (GetRangeInEffect() && !test(CompareRange(*FKey))) return false;
  if (GetRestrictedKey() && !test(CompareRestrictedKey(*FKey))) return false;
  return true;
}

int32_t TCVNIndexNavigator::GetRowNumber() { return FPage->KeyCount() == 0 ? 0 : FKey->Number(); }

int32_t TCVNIndexNavigator::GetReadAhead(int32_t /*startingRowNumber*/, int32_t direction,
                                         int32_t maxReadAhead) {
  // A point look-up's lone entry (PageWhole false) reads one row.
  if (FPage->KeyCount() == 0 || direction == CVN_DIRECTION_NONE || FEntryLeaf != 0) return 1;
  return FPage->GetReadAhead(*FKey, direction, maxReadAhead);
}

bool TCVNIndexNavigator::GotoNumber(int32_t, int32_t, bool& foundChanges) {
  foundChanges = false;
  return false;
}

bool TCVNIndexNavigator::NoRoot() {
  if (FIndexManager.RootNumber() != 0) return false;
  ClearPosition();
  SetBOF(true);
  SetEOF(true);
  return true;
}

bool TCVNIndexNavigator::ToEnd(bool forward, bool& foundChanges) {
  SelectIndex();
  foundChanges = false;
  TLevelsGuard levelsGuard{*this};
  if (NoRoot()) return false;
  const TCVNValues* bound =
      GetRangeInEffect() ? (forward ? GetRangeStartValues() : GetRangeEndValues()) : nullptr;
  const TPick pick =
      forward ? (bound ? TPick::RangeStart : TPick::First) : (bound ? TPick::RangeEnd : TPick::Last);
  int32_t result = 0;
  // The last entry of the whole index: the right edge kept from the last
  // visit, while nothing of the index changed, is reached without a descent
  // (the position is the leaf alone; a step goes along the leaf chain). A
  // descent keeps the edge it walked for the next visit.
  const bool toLastEntry = !forward && bound == nullptr;
  bool keep = toLastEntry;
  if (!toLastEntry || !TakeKeptEdge(&foundChanges)) {
    if (foundChanges) return false;
    if (!Descend(pick, bound, 0, false, false, result, &foundChanges)) return false;
    keep = toLastEntry && Level(FLevel).Page()->NextNumber() == 0;
  }
  if (forward && bound && result < 0 && !StepIntoNextLeaf(&foundChanges) && foundChanges) return false;
  TakeLeaf();
  // Kept once the leaf is copied: the copy of a leaf this session changed
  // is marked changed too, which counts as a change of the file and would
  // drop an edge kept before it.
  if (keep && !EdgeKept()) KeepEdge();
  SetBOF(forward);
  SetEOF(!forward);
  ReleaseLevels();
  ValidatePosition(forward ? CVN_DIRECTION_FORWARD : CVN_DIRECTION_BACKWARD, foundChanges);
  return !foundChanges && !(forward ? EoF() : BoF());
}

bool TCVNIndexNavigator::First(bool& foundChanges) { return ToEnd(true, foundChanges); }

bool TCVNIndexNavigator::Last(bool& foundChanges) { return ToEnd(false, foundChanges); }

int32_t TCVNIndexNavigator::KeptLastRow(int32_t leadingValues, const uint8_t** keyBytes) const {
  // The kept bytes are those of this navigator's index while the edge is kept.
  if (!EdgeKept() || FKey->AnyNullIn(FEdgeKey.data(), leadingValues)) return 0;
  if (keyBytes != nullptr) *keyBytes = FEdgeKey.data();
  return FEdgeRow;
}

bool TCVNIndexNavigator::Step(bool forward, bool& foundChanges) {
  SelectIndex();
  foundChanges = false;
  // The search that found a lone entry again may have landed where the step goes.
  bool stayed = false;
  if (!WholePage(forward, stayed, foundChanges)) return false;
  // Leaving one end clears the flag of the other.
  auto setEnd = [&](bool value) { forward ? SetEOF(value) : SetBOF(value); };
  // No key, or none the walk may show: both ends at once.
  if (NoRoot()) return false;
  if (GetRowCount() <= 0) {
    ClearPosition();
    SetBOF(true);
    SetEOF(true);
    return false;
  }
  forward ? SetBOF(false) : SetEOF(false);
  const int32_t side = forward ? 1 : -1;
  const int32_t direction = forward ? CVN_DIRECTION_FORWARD : CVN_DIRECTION_BACKWARD;
  const int32_t back = forward ? CVN_DIRECTION_BACKWARD : CVN_DIRECTION_FORWARD;
  if (FPage->KeyCount() == 0) {
    setEnd(true);
    return false;
  }
  // The key stepped onto is inside the range's end and its row may be valid.
  bool accepted = false;
  // A step within the leaf takes no page on a level (the validation after it
  // steps through Step, which releases its own): only the step into a
  // neighbour needs the levels released.
  if (stayed || (forward ? FKey->Next() : FKey->Prior())) {
    // Asked once a step: a walk without a range or restricted key (a filtered
    // scan) tests no key against them.
    const bool bounded = GetRangeInEffect() || GetRestrictedKey();
    // The next key is tested first: a bounded walk mostly ends right there
    // (a seek's one row), and passing the rest of the page before that test
    // would cost more than the pass saves.
    bool outside = bounded && OutsideRange(*FKey, side);
    if (!outside && !RowMayBeValid(FKey->Number())) {
      // The pass stops on the first key whose row may be valid, or on the
      // page's last key.
      bool stoppedOnValid = false;
      FKey->PassRows(forward, [this, &stoppedOnValid](int32_t rowNumber) {
        stoppedOnValid = RowMayBeValid(rowNumber);
        return !stoppedOnValid;
      });
      outside = bounded && OutsideRange(*FKey, side);
      accepted = stoppedOnValid && !outside;
    } else {
      accepted = !outside;
    }
    if (outside) {
      if (!stayed) forward ? FKey->Prior() : FKey->Next();
      setEnd(true);
      ValidatePosition(back, foundChanges);
      return false;
    }
  } else {
    const int32_t neighbour = forward ? FPage->NextNumber() : FPage->PriorNumber();
    if (neighbour == 0) {
      setEnd(true);
      return false;
    }
    TLevelsGuard levelsGuard{*this};
    // Made on the first step into a neighbour: a seek never needs it.
    TCVNIndexLevel& navigateLevel = SpareLevel(FNavigateLevel);
    TCVNIndexPage* page = FIndexManager.GetPage(neighbour, &foundChanges, direction);
    if (page == nullptr) return false;
    navigateLevel.SetPage(page);
    CheckNeighbour(*page);
    if (!forward) navigateLevel.Key().Last();
    if (OutsideRange(navigateLevel.Key(), side)) {
      setEnd(true);
      ReleaseLevels();
      ValidatePosition(back, foundChanges);
      return false;
    }
    FPageCleared = false;
    FPage->Assign(*page);
    forward ? FKey->First() : FKey->Last();
    setEnd(false);
    ReleaseLevels();
  }
  // A valid key is the position as it stands: the search for one would test
  // it (its row's filter bit a second time) and stop right there.
  bool stop = false;
  if (accepted && IsValidAcceptedRow(FKey->Number(), direction, stop)) return !(forward ? EoF() : BoF());
  ValidatePosition(direction, foundChanges);
  return !foundChanges && !(forward ? EoF() : BoF());
}

bool TCVNIndexNavigator::Next(bool& foundChanges) { return Step(true, foundChanges); }

bool TCVNIndexNavigator::Prior(bool& foundChanges) { return Step(false, foundChanges); }

int32_t TCVNIndexNavigator::SearchBy(TPick pick, const TCVNValues& values, int32_t partialLength,
                                     bool caseInsensitive, bool sequential, bool& foundChanges) {
  SelectIndex();
  foundChanges = false;
  TLevelsGuard levelsGuard{*this};
  if (NoRoot()) return 1;
  if (GetRangeInEffect()) {
    // Values outside the range give its nearer end.
    const int32_t side = Sign(CompareRange(values));
    if (side < 0) First(foundChanges);
    if (side > 0) Last(foundChanges);
    if (side != 0) return side;
  }
  int32_t result = 0;
  // A whole key of a unique index: the values are read once for every
  // level's search and the comparisons below, as a look-up reads them.
  TCVNIndexSearch* prepared = pick == TPick::Search && partialLength == 0 &&
                                      FLookupSearch.Prepare(FKey->Plan(), values, 0, caseInsensitive)
                                  ? &FLookupSearch
                                  : nullptr;
  const auto compare = [&](const TCVNIndexKey& key) {
    return prepared != nullptr ? prepared->Compare(key.EntryMemory())
                               : Sign(key.Compare(values, partialLength, caseInsensitive));
  };
  {
    const TDescentSearchScope descentSearch(FDescentSearch, prepared);
    if (!Descend(pick, &values, partialLength, caseInsensitive, sequential, result, &foundChanges)) return 1;
  }
  if (result < 0) {
    // Still on an entry lower than the search: the next leaf starts higher.
    TCVNIndexKey& key = Level(FLevel).Key();
    int32_t order = compare(key);
    if (order == 0 && pick == TPick::Key)
      order = key.RowID() < static_cast<const TCVNKeyValues&>(values).RowID() ? -1 : 0;
    if (order < 0 && !StepIntoNextLeaf(&foundChanges) && foundChanges) return 1;
  }
  if (FEntryOnly && prepared != nullptr && FOwnerIndex.UniqueKeys())
    TakeLeafEntry();
  else
    TakeLeaf();
  SetBOF(false);
  SetEOF(false);
  ReleaseLevels();
  if (!EveryKeyValid()) ValidatePosition(CVN_DIRECTION_NONE, foundChanges);
  if (FPage->KeyCount() == 0) return 1;
  int32_t answer = compare(*FKey);
  // A key's row entry is reached exactly only with its own row ID (the
  // entries of a unique index carry none).
  if (answer == 0 && pick == TPick::Key && !FKey->Unique()) {
    const int32_t rowID = static_cast<const TCVNKeyValues&>(values).RowID();
    if (FKey->RowID() != rowID) answer = FKey->RowID() < rowID ? -1 : 1;
  }
  return answer;
}

int32_t TCVNIndexNavigator::Search(const TCVNValues& searchValues, int32_t partialLength,
                                   bool caseInsensitive, bool& foundChanges) {
  const bool partial = PartialSearch(searchValues, partialLength);
  const bool sequential = partial && SequentialSearch(searchValues, partialLength);
  return SearchBy(partial ? TPick::SearchPartial : TPick::Search, searchValues, partialLength,
                  caseInsensitive, sequential, foundChanges);
}

int32_t TCVNIndexNavigator::SearchEntry(const TCVNValues& searchValues, bool& foundChanges) {
  const TCVNQuietFinally entryOnly([this] { FEntryOnly = false; });
  FEntryOnly = true;
  return Search(searchValues, 0, false, foundChanges);
}

int32_t TCVNIndexNavigator::FindRowNumber(const TCVNValues& searchValues, bool& foundChanges) {
  if (PartialSearch(searchValues, 0) || GetRangeInEffect() || GetRestrictedKey())
    return Search(searchValues, 0, false, foundChanges) == 0 ? GetRowNumber() : 0;
  SelectIndex();
  foundChanges = false;
  TLevelsGuard levelsGuard{*this};
  if (FIndexManager.RootNumber() == 0) return 0;
  int32_t result = 0;
  // The values are read once for every level's search and the comparisons
  // below.
  TCVNIndexSearch* prepared =
      FLookupSearch.Prepare(FKey->Plan(), searchValues, 0, false) ? &FLookupSearch : nullptr;
  const auto compare = [&](const TCVNIndexKey& key) {
    return prepared != nullptr ? prepared->Compare(key.EntryMemory())
                               : Sign(key.Compare(searchValues, 0, false));
  };
  {
    const TDescentSearchScope descentSearch(FDescentSearch, prepared);
    if (!Descend(TPick::Search, &searchValues, 0, false, false, result, &foundChanges)) return 0;
  }
  // A look-up reads one key: the leaf stays in the cache, held by its level,
  // instead of being copied as the navigator's position. The leaf's search
  // answered 0 only on the equal entry.
  TCVNIndexKey& key = Level(FLevel).Key();
  if (result == 0) return key.Number();
  if (result < 0 && compare(key) < 0 && !StepIntoNextLeaf(&foundChanges)) return 0;
  return compare(key) == 0 ? key.Number() : 0;
}

bool TCVNIndexNavigator::StartInLeaf(int32_t leafHint, TPick pick, const TCVNValues& values, int32_t& result,
                                     bool& foundChanges) {
  FLevel = 0;
  TCVNIndexLevel& level = Level(0);
  TCVNIndexPage* page = FIndexManager.GetPage(leafHint, &foundChanges);
  if (page == nullptr) return false;
  level.SetPage(page);
  bool within = false;
  if (page->IsLeaf() && page->KeyCount() > 0) {
    // The first entry not lower than the values lies within the leaf, after
    // its first key: no equal entry ends the leaf before.
    result = PickIn(*page, level.Key(), pick, &values, 0, false, false);
    within = result >= 0 && (level.Key().KeyIndex() > 0 || level.Key().RowIndex() > 0);
  }
  if (!within) ReleaseLevels();
  return within;
}

bool TCVNIndexNavigator::FindRowNumbers(const TCVNValues& searchValues, std::vector<int32_t>& numbers,
                                        bool& foundChanges, int32_t* leafHint) {
  numbers.clear();
  foundChanges = false;
  if (GetRangeInEffect() || GetRestrictedKey()) return false;
  SelectIndex();
  TLevelsGuard levelsGuard{*this};
  if (FIndexManager.RootNumber() == 0) return true;
  int32_t result = 0;
  const TPick pick = PartialSearch(searchValues, 0) ? TPick::SearchPartial : TPick::Search;
  // As FindRowNumber: the values are read once for the pages' searches and
  // every comparison of the walk.
  TCVNIndexSearch* prepared =
      FLookupSearch.Prepare(FKey->Plan(), searchValues, 0, false) ? &FLookupSearch : nullptr;
  const auto compare = [&](const TCVNIndexKey& key) {
    return prepared != nullptr ? prepared->Compare(key.EntryMemory())
                               : Sign(key.Compare(searchValues, 0, false));
  };
  bool started = false;
  {
    const TDescentSearchScope descentSearch(FDescentSearch, prepared);
    started = leafHint != nullptr && *leafHint != 0 &&
              StartInLeaf(*leafHint, pick, searchValues, result, foundChanges);
    if (foundChanges) {
      if (leafHint != nullptr) *leafHint = 0;
      return true;
    }
    if (!started && !Descend(pick, &searchValues, 0, false, false, result, &foundChanges)) return true;
  }
  // As FindRowNumber: the leaves stay in the cache, held by the leaf level.
  if (Level(FLevel).Page()->KeyCount() == 0) return true;
  if (result < 0 && compare(Level(FLevel).Key()) < 0 && !StepIntoNextLeaf(&foundChanges)) return true;
  for (;;) {
    TCVNIndexKey& key = Level(FLevel).Key();
    if (compare(key) != 0) break;
    numbers.push_back(key.Number());
    if (!key.Next() && !StepIntoNextLeaf(&foundChanges)) break;
  }
  if (foundChanges) {
    numbers.clear();
    if (leafHint != nullptr) *leafHint = 0;
    return true;
  }
  if (leafHint != nullptr) *leafHint = Level(FLevel).Page()->Number();
  // Row entries come in RowID order, which row numbers need not follow; in
  // a table whose rows were appended and never moved they do, and the check
  // costs less than a sort that finds nothing to do.
  if (!std::is_sorted(numbers.begin(), numbers.end())) std::sort(numbers.begin(), numbers.end());
  return true;
}

bool TCVNIndexNavigator::VisitLeaves(const std::function<void(TCVNIndexPage& leaf)>& visit) {
  if (GetRangeInEffect() || GetRestrictedKey()) return false;
  SelectIndex();
  bool foundChanges = false;
  TLevelsGuard levelsGuard{*this};
  if (FIndexManager.RootNumber() == 0) return true;
  int32_t result = 0;
  if (!Descend(TPick::First, nullptr, 0, false, false, result, &foundChanges)) return false;
  // The leaves stay in the cache, held by the leaf level, as FindRowNumbers
  // holds them. A chain of more leaves than the file has pages goes round in
  // a circle.
  for (int32_t leaves = 1;; ++leaves) {
    if (leaves > FIndexManager.LastNumber())
      FIndexManager.RaiseIndexCorrupt(u"The index %s has a circular leaf chain");
    visit(*Level(FLevel).Page());
    if (!StepIntoNextLeaf(&foundChanges)) return !foundChanges;
  }
}

int32_t TCVNIndexNavigator::GotoKey(const TCVNKeyValues& newKeyValues, bool& foundChanges) {
  return SearchBy(TPick::Key, newKeyValues, 0, false, false, foundChanges);
}

void TCVNIndexNavigator::GotoSequenceNumber(int32_t newSequenceNumber, bool& foundChanges) {
  do {
    foundChanges = false;
    const int32_t total = GetRowCount();
    if (newSequenceNumber > total) {
      Last(foundChanges);
    } else if (newSequenceNumber > total / 2) {
      Last(foundChanges);
      for (int32_t i = 0; i < total - newSequenceNumber && !BoF() && !foundChanges; ++i) Prior(foundChanges);
    } else {
      First(foundChanges);
      for (int32_t i = 1; i < newSequenceNumber && !EoF() && !foundChanges; ++i) Next(foundChanges);
    }
  } while (foundChanges);
}

// ---- Changes ---------------------------------------------------------------------------

void TCVNIndexNavigator::Insert(const TCVNKeyValues& newValues, int32_t newNumber) {
  SelectIndex();
  TLevelsGuard levelsGuard{*this};
  if (FIndexManager.RootNumber() == 0) {
    TCVNIndexPage* root = FIndexManager.GetNextFreePage(CVN_PAGE_ROOT_EXTERNAL);
    Level(0).SetPage(root);
    FIndexManager.SetRootNumber(root->Number());
    root->InsertKey(newValues, newNumber, Level(0).Key());
    FAppending = true;
    return;
  }
  // The new key's values are read once for the append check and every page
  // of the descent.
  TCVNIndexSearch* search = FEdgeSearch.Prepare(FKey->Plan(), newValues, 0, false) ? &FEdgeSearch : nullptr;
  // Every operation gives its pages back as it ends: only an append that
  // turned back holds any now.
  if (FAppending) {
    if (TryAppend(newValues, newNumber, search)) return;
    ReleaseLevels();
  }
  int32_t result = 0;
  FInsertSearch = search;
  Descend(TPick::InsertPoint, &newValues, 0, false, false, result, nullptr);
  TCVNIndexLevel& leaf = Level(FLevel);
  TCVNIndexPage& page = *leaf.Page();
  TCVNIndexKey& key = leaf.Key();
  // The statement's savepoint keeps the place of the new entry, not a copy
  // of the leaf: its rollback takes the entry back out (a split, or any
  // other change of the leaf in the statement, copies it first).
  const int32_t place = page.FindInsertPlace(newValues, key, search);
  FIndexManager.PrepareEntryInsert(page, key.KeyIndex(), place == 0 ? key.RowIndex() : 0);
  const int32_t rowsBefore = page.RowCount();
  bool inserted = false;
  try {
    inserted = page.InsertAtPlace(newValues, newNumber, key, place, search);
  } catch (...) {
    // A failure before the entry took its place leaves the page as it was;
    // one after (its key's values) leaves the entry for the place to take
    // back.
    if (page.RowCount() == rowsBefore) FIndexManager.CancelEntryInsert(page);
    throw;
  }
  if (!inserted) {
    FIndexManager.CancelEntryInsert(page);
    return;
  }
  FAppending = AtEndOfIndex();
  Propagate(FLevel);
}

bool TCVNIndexNavigator::AtEndOfIndex() {
  TCVNIndexLevel& leaf = Level(FLevel);
  const TCVNIndexPage& page = *leaf.Page();
  const TCVNIndexKey& key = leaf.Key();
  return page.NextNumber() == 0 && key.KeyIndex() == page.KeyCount() - 1 &&
         key.RowIndex() == key.RowCount() - 1;
}

bool TCVNIndexNavigator::PastLastKey(const TCVNValues& values) {
  if (!FAppending || values.Count() == 0) return false;
  SelectIndex();
  // Nothing of the index changed since the last entry was read: its kept
  // bytes tell without a walk.
  if (EdgeKept()) {
    if (FEdgeSearch.Prepare(FKey->Plan(), values, 0, false)) return FEdgeSearch.Compare(FEdgeKey.data()) < 0;
  }
  TLevelsGuard levelsGuard{*this};
  if (FIndexManager.RootNumber() == 0 || !DescendRightEdge()) return false;
  TCVNIndexLevel& leaf = Level(FLevel);
  if (leaf.Page()->NextNumber() != 0) return false;
  KeepEdge();
  // The last entry's bytes against the values, as TryAppend compares them.
  TCVNIndexKey& last = leaf.Key();
  const int32_t order = FEdgeSearch.Prepare(last.Plan(), values, 0, false)
                            ? FEdgeSearch.Compare(last.EntryMemory())
                            : last.Compare(values);
  return order < 0;
}

bool TCVNIndexNavigator::DescendRightEdge() {
  // The last entry of every page from the root down. Anything unusual is
  // left to the ordinary descent, which reports it.
  FLevel = 0;
  int32_t number = FIndexManager.RootNumber();
  for (;;) {
    TCVNIndexLevel& level = Level(FLevel);
    // Read on the way: an append prepares the leaf for its change, Propagate
    // an upper page.
    TCVNIndexPage* page = FIndexManager.GetPageToRead(number);
    level.SetPage(page);
    if (page->KeyCount() == 0 || (FLevel == 0) != page->IsRoot()) return false;
    level.Key().Last();
    if (page->IsLeaf()) return true;
    number = level.Key().Number();
    ++FLevel;
  }
}

bool TCVNIndexNavigator::EdgeKept() const noexcept {
  return FEdgeCount != 0 && FEdgeCount == FIndexManager.ChangeCount();
}

bool TCVNIndexNavigator::TakeKeptEdge(bool* foundChanges, bool toRead) {
  if (!EdgeKept()) return false;
  FLevel = FEdgeLevel;
  TCVNIndexLevel& level = Level(FLevel);
  TCVNIndexPage* page = toRead ? FIndexManager.GetPageToRead(FEdgeLeaf, foundChanges)
                               : FIndexManager.GetPage(FEdgeLeaf, foundChanges);
  if (page == nullptr) return false;
  level.SetPage(page);
  if (page->IsLeaf() && page->KeyCount() > 0 && page->NextNumber() == 0 && (FLevel == 0) == page->IsRoot()) {
    level.Key().Last();
    return true;
  }
  level.SetPage(nullptr);
  FIndexManager.PutPage(page);
  return false;
}

void TCVNIndexNavigator::KeepEdge() {
  TCVNIndexLevel& leaf = Level(FLevel);
  const TCVNIndexKey& last = leaf.Key();
  const uint8_t* bytes = last.EntryMemory();
  FEdgeKey.assign(bytes, bytes + last.KeySize());
  FEdgeRow = last.Number();
  FEdgeLeaf = leaf.Page()->Number();
  FEdgeLevel = FLevel;
  FEdgeCount = FIndexManager.ChangeCount();
}

bool TCVNIndexNavigator::TryAppend(const TCVNKeyValues& newValues, int32_t newNumber,
                                   TCVNIndexSearch* search) {
  FAppending = false;
  // The last leaf kept from the last append or check, while nothing of the
  // index changed since: the pages above it are fetched only for a split.
  const bool kept = TakeKeptEdge(nullptr, true);
  if (!kept && !DescendRightEdge()) return false;
  TCVNIndexLevel& leaf = Level(FLevel);
  TCVNIndexPage& page = *leaf.Page();
  if (page.NextNumber() != 0) return false;
  TCVNIndexKey& last = leaf.Key();
  // The last entry against the new key.
  const int32_t order = search != nullptr ? search->Compare(last.EntryMemory()) : last.Compare(newValues);
  if (order > 0) return false;
  const bool sameAsLast = order == 0;
  if (sameAsLast && (FOwnerIndex.UniqueKeys() || last.RowID() >= newValues.RowID())) return false;
  FEdgeCount = 0;
  // A unique index's entry goes past the used bytes, which keep theirs: the
  // statement's copy of the leaf needs none of them (a split, which moves
  // entries, prepares the whole leaf first).
  if (FOwnerIndex.UniqueKeys())
    FIndexManager.PrepareChangeFrom(page, page.TotalPageSize());
  else
    FIndexManager.PrepareChange(page);
  page.AppendKey(newValues, newNumber, last, sameAsLast);
  const bool split = page.Overflowed();
  if (kept && split) FetchPathTo(FLevel);
  FAppending = true;
  FKeepLeftFull = true;
  try {
    Propagate(FLevel);
  } catch (...) {
    FKeepLeftFull = false;
    throw;
  }
  FKeepLeftFull = false;
  // A split made a new last leaf: the next walk finds it.
  if (!split) KeepEdge();
  return true;
}

void TCVNIndexNavigator::FetchPathTo(int32_t leafLevel) {
  const int32_t leafNumber = Level(leafLevel).Page()->Number();
  int32_t number = FIndexManager.RootNumber();
  for (int32_t l = 0; l < leafLevel; ++l) {
    TCVNIndexLevel& level = Level(l);
    TCVNIndexPage* page = FIndexManager.GetPage(number);
    level.SetPage(page);
    if (page->KeyCount() == 0 || page->IsLeaf() || (l == 0) != page->IsRoot())
      FIndexManager.RaiseIndexCorrupt(u"The right edge of the index %s is broken");
    level.Key().Last();
    number = level.Key().Number();
  }
  if (number != leafNumber) FIndexManager.RaiseIndexCorrupt(u"The right edge of the index %s is broken");
}

void TCVNIndexNavigator::Update(const TCVNKeyValues&, int32_t) { SelectIndex(); }

void TCVNIndexNavigator::Propagate(int32_t l) {
  for (;;) {
    TCVNIndexLevel& level = Level(l);
    TCVNIndexPage& page = *level.Page();
    const bool atFirst = level.Key().KeyIndex() == 0 && level.Key().RowIndex() == 0;
    if (!page.Overflowed()) {
      if (l == 0 || !atFirst) return;
      // The page's first key changed: so does the parent's entry for it.
      // The new key still sorts between the parent's neighbouring entries
      // (it is the page's, all of whose keys lie between them): a unique
      // index's entry takes it in place, without moving the entries after it
      // out and back (a range deleted from its first key on changes the
      // first key of its leaves row after row).
      TCVNIndexLevel& parent = Level(l - 1);
      FIndexManager.PrepareChange(*parent.Page());
      if (parent.Page()->Unique()) {
        parent.Page()->ReplaceUniqueKey(parent.Key(), FirstKeyOf(page), page.Number());
      } else {
        parent.Page()->DeleteKey(parent.Key());
        parent.Page()->InsertKey(FirstKeyOf(page), page.Number(), parent.Key());
      }
      --l;
      continue;
    }
    // A leaf that took an entry at its end only (PrepareChangeFrom) is
    // prepared whole before it is split.
    FIndexManager.PrepareChange(page);
    TCVNIndexPage* newPage =
        FIndexManager.GetNextFreePage(page.IsLeaf() ? CVN_PAGE_EXTERNAL : CVN_PAGE_INTERNAL);
    SpareLevel(FSplitLevel).SetPage(newPage);
    if (page.IsLeaf()) {
      newPage->SetPriorNumber(page.Number());
      newPage->SetNextNumber(page.NextNumber());
      if (page.NextNumber() != 0) {
        TCVNIndexPage* following = FIndexManager.GetPage(page.NextNumber());
        following->SetPriorNumber(newPage->Number());
        FIndexManager.PutPage(following);
      }
      page.SetNextNumber(newPage->Number());
    }
    page.Split(*newPage, FKeepLeftFull);
    if (page.IsRoot()) {
      GrowTree(page, *newPage);
      return;
    }
    TCVNIndexLevel& parent = Level(l - 1);
    FIndexManager.PrepareChange(*parent.Page());
    if (!atFirst) {
      parent.Page()->InsertKey(FirstKeyOf(*newPage), newPage->Number(), parent.Key());
    } else {
      parent.Page()->DeleteKey(parent.Key());
      parent.Page()->InsertKey(FirstKeyOf(*newPage), newPage->Number(), parent.Key());
      parent.Page()->InsertKey(FirstKeyOf(page), page.Number(), parent.Key());
    }
    SpareLevel(FSplitLevel).SetPage(nullptr);
    FIndexManager.PutPage(newPage);
    --l;
  }
}

void TCVNIndexNavigator::GrowTree(TCVNIndexPage& oldRoot, TCVNIndexPage& newPage) {
  if (oldRoot.PageType() == CVN_PAGE_ROOT_EXTERNAL) {
    oldRoot.SetPageType(CVN_PAGE_EXTERNAL);
  } else {
    oldRoot.SetPageType(CVN_PAGE_INTERNAL);
    FIndexManager.IncInternalPages();
    FIndexManager.SetInternalKeys(FIndexManager.InternalKeys() + oldRoot.RowCount() + newPage.RowCount());
  }
  TCVNIndexPage* root = FIndexManager.GetNextFreePage(CVN_PAGE_ROOT);
  SpareLevel(FRootLevel).SetPage(root);
  FIndexManager.SetRootNumber(root->Number());
  root->InsertKey(FirstKeyOf(oldRoot), oldRoot.Number(), SpareLevel(FRootLevel).Key());
  root->InsertKey(FirstKeyOf(newPage), newPage.Number(), SpareLevel(FRootLevel).Key());
}

void TCVNIndexNavigator::Delete(const TCVNKeyValues& existingValues, int32_t /*existingNumber*/) {
  SelectIndex();
  TLevelsGuard levelsGuard{*this};
  const bool text = FOwnerIndex.IsTextIndex();
  if (FIndexManager.RootNumber() == 0) {
    if (text) return;
    RaiseMissingKey();
  }
  int32_t result = 0;
  {
    // The key's values are read once for every page of the descent.
    const TDescentSearchScope descentSearch(
        FDescentSearch,
        FLookupSearch.Prepare(FKey->Plan(), existingValues, 0, false) ? &FLookupSearch : nullptr);
    Descend(TPick::Key, &existingValues, 0, false, false, result, nullptr);
  }
  TCVNIndexLevel& leaf = Level(FLevel);
  if (result != 0 || leaf.Key().KeyIndex() >= leaf.Page()->KeyCount()) {
    if (text) return;
    RaiseMissingKey();
  }
  leaf.Page()->DeleteKey(leaf.Key());
  int32_t L = FLevel;
  for (;;) {
    TCVNIndexLevel& level = Level(L);
    TCVNIndexPage& page = *level.Page();
    if (!page.Underflowed()) break;
    const uint8_t type = page.PageType();
    if (type == CVN_PAGE_ROOT_EXTERNAL) {
      if (page.RowCount() > 0) break;
      FreeLevelPage(level);
      FIndexManager.SetRootNumber(0);
      return;
    }
    if (type == CVN_PAGE_ROOT) {
      if (page.RowCount() == 0) {
        FreeLevelPage(level);
        FIndexManager.SetRootNumber(0);
        return;
      }
      if (page.RowCount() > 1) break;
      // One child left: it becomes the root, one level lower.
      const int32_t childNumber = page.NumberAt(0);
      FreeLevelPage(level);
      TCVNIndexPage* child = FIndexManager.GetPage(childNumber);
      SpareLevel(FRootLevel).SetPage(child);
      if (child->PageType() == CVN_PAGE_EXTERNAL) {
        child->SetPageType(CVN_PAGE_ROOT_EXTERNAL);
      } else {
        child->SetPageType(CVN_PAGE_ROOT);
        FIndexManager.DecInternalPages();
        FIndexManager.SetInternalKeys(FIndexManager.InternalKeys() - child->RowCount());
      }
      FIndexManager.SetRootNumber(childNumber);
      child->SetNextNumber(0);
      child->SetPriorNumber(0);
      return;
    }
    if (page.KeyCount() == 0) {
      if (page.IsLeaf()) {
        const int32_t prior = page.PriorNumber();
        const int32_t next = page.NextNumber();
        if (prior != 0) {
          TCVNIndexPage* before = FIndexManager.GetPage(prior);
          before->SetNextNumber(next);
          FIndexManager.PutPage(before);
        }
        if (next != 0) {
          TCVNIndexPage* after = FIndexManager.GetPage(next);
          after->SetPriorNumber(prior);
          FIndexManager.PutPage(after);
        }
      }
      FreeLevelPage(level);
      --L;
      Level(L).Page()->DeleteKey(Level(L).Key());
      continue;
    }
    if (page.PriorNumber() == 0) break;
    TCVNIndexPage* previous = FIndexManager.GetPage(page.PriorNumber());
    SpareLevel(FMergeLevel).SetPage(previous);
    if (!previous->CanTake(page)) break;
    TCVNIndexKey& first = level.Key();
    first.First();
    TCVNIndexKey& last = SpareLevel(FMergeLevel).Key();
    last.Last();
    int32_t adjust = 0;
    if (!FOwnerIndex.UniqueKeys() && first.Compare(last) == 0) {
      if (last.RowCount() + first.RowCount() > 0xFFFF) break;
      last.IncRowCount(first.RowCount());
      adjust = 1;
    }
    page.Merge(*previous, adjust);
    previous->SetNextNumber(page.NextNumber());
    if (page.NextNumber() != 0) {
      TCVNIndexPage* after = FIndexManager.GetPage(page.NextNumber());
      after->SetPriorNumber(previous->Number());
      FIndexManager.PutPage(after);
    }
    SpareLevel(FMergeLevel).SetPage(nullptr);
    FIndexManager.PutPage(previous);
    FreeLevelPage(level);
    --L;
    Level(L).Page()->DeleteKey(Level(L).Key());
  }
  Propagate(L);
}

// ---- Positions and estimates -----------------------------------------------------------

bool TCVNIndexNavigator::Verify(const TCVNKeyValues& existingValues, int32_t existingNumber) {
  SelectIndex();
  TLevelsGuard levelsGuard{*this};
  if (FIndexManager.RootNumber() == 0) return false;
  int32_t result = 0;
  Descend(TPick::Key, &existingValues, 0, false, false, result, nullptr);
  TCVNIndexLevel& leaf = Level(FLevel);
  return result == 0 && leaf.Key().KeyIndex() < leaf.Page()->KeyCount() &&
         leaf.Key().Number() == existingNumber;
}

int32_t TCVNIndexNavigator::Estimate(bool next, const TCVNValues& searchValues, int32_t partialLength,
                                     bool caseInsensitive, bool& foundChanges) {
  SelectIndex();
  foundChanges = false;
  TLevelsGuard levelsGuard{*this};
  const int32_t rows = FIndexManager.ExternalKeys();
  if (FIndexManager.RootNumber() == 0) return 0;
  const bool partial = PartialSearch(searchValues, partialLength);
  const bool sequential = partial && SequentialSearch(searchValues, partialLength);
  const TPick pick = next ? (partial ? TPick::SearchNextPartial : TPick::SearchNext)
                          : (partial ? TPick::SearchPartial : TPick::Search);
  int64_t estimate = 0;
  int32_t result = 0;
  if (!Descend(pick, &searchValues, partialLength, caseInsensitive, sequential, result, &foundChanges,
               &estimate))
    return 0;
  TCVNIndexKey& key = Level(FLevel).Key();
  if (!next && result < 0) estimate += key.RowCount() - key.RowIndex();
  if (next && result == 0) estimate += 1;
  // The averages make a guess of it; it never leaves the index.
  return static_cast<int32_t>(std::clamp<int64_t>(estimate, 0, rows));
}

int32_t TCVNIndexNavigator::GetRowCountEstimate(const TCVNValues& searchValues, int32_t partialLength,
                                                bool caseInsensitive, bool& foundChanges) {
  return Estimate(false, searchValues, partialLength, caseInsensitive, foundChanges);
}

int32_t TCVNIndexNavigator::GetNextRowCountEstimate(const TCVNValues& searchValues, int32_t partialLength,
                                                    bool caseInsensitive, bool& foundChanges) {
  return Estimate(true, searchValues, partialLength, caseInsensitive, foundChanges);
}

void TCVNIndexNavigator::UpdateBoundaryFlags(bool checkBoF, bool checkEoF, bool& foundChanges) {
  SelectIndex();
  foundChanges = false;
  if (FIndexManager.RootNumber() == 0 || FPage->KeyCount() == 0 ||
      (GetRangeInEffect() && CompareRange(*FKey) != 0)) {
    SetBOF(true);
    SetEOF(true);
    return;
  }
  if (!checkBoF) {
    SetBOF(false);
  } else if (!BoF()) {
    const bool eof = EoF();
    if (Prior(foundChanges) && !foundChanges) Next(foundChanges);
    SetEOF(eof);
  }
  if (BoF() || foundChanges) return;
  if (!checkEoF) {
    SetEOF(false);
  } else if (!EoF()) {
    const bool bof = BoF();
    if (Next(foundChanges) && !foundChanges) Prior(foundChanges);
    SetBOF(bof);
  }
}

}  // namespace cvn
