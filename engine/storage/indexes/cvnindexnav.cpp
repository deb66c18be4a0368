#include "engine/storage/indexes/cvnindexnav.h"

#include <algorithm>

#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvncollation.h"

namespace cvn {

namespace {

// Deeper than any tree the file can hold: a path this long runs in a circle.
constexpr int32_t kMaxLevels = 64;

int32_t Sign(int32_t value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

}  // namespace

TCVNIndexNavigator::TCVNIndexNavigator(TCVNIndexManager& IndexManager, int32_t IndexNumber)
    : FIndexManager(IndexManager),
      FIndexNumber(IndexNumber),
      FOwnerIndex((IndexManager.SetIndexNumber(IndexNumber), IndexManager.ActiveIndex())),
      FCharacterSet(IndexManager.TableManager().SessionCharacterSet()),
      FPage(IndexManager.CreateNewPage()),
      FKey(std::make_unique<TCVNIndexKey>(FCharacterSet, FOwnerIndex)),
      FScratchKey(std::make_unique<TCVNIndexKey>(FCharacterSet, FOwnerIndex)),
      FNavigateLevel(std::make_unique<TCVNIndexLevel>(FCharacterSet, FOwnerIndex)),
      FSplitLevel(std::make_unique<TCVNIndexLevel>(FCharacterSet, FOwnerIndex)),
      FMergeLevel(std::make_unique<TCVNIndexLevel>(FCharacterSet, FOwnerIndex)),
      FRootLevel(std::make_unique<TCVNIndexLevel>(FCharacterSet, FOwnerIndex)) {
  FKey->SetIndexPage(FPage.get());
  Level(0);
}

TCVNIndexNavigator::~TCVNIndexNavigator() { ReleaseLevels(); }

void TCVNIndexNavigator::SelectIndex() { FIndexManager.SetIndexNumber(FIndexNumber); }

TCVNIndexLevel& TCVNIndexNavigator::Level(int32_t Number) {
  if (Number >= kMaxLevels) FIndexManager.RaiseIndexCorrupt(u"The index %s has a circular page path");
  while (static_cast<int32_t>(FLevels.size()) <= Number)
    FLevels.push_back(std::make_unique<TCVNIndexLevel>(FCharacterSet, FOwnerIndex));
  return *FLevels[static_cast<size_t>(Number)];
}

void TCVNIndexNavigator::ReleaseLevels() noexcept {
  auto release = [&](TCVNIndexLevel& level) {
    if (level.Page() == nullptr) return;
    FIndexManager.PutPage(level.Page());
    level.SetPage(nullptr);
  };
  for (auto& level : FLevels) release(*level);
  release(*FNavigateLevel);
  release(*FSplitLevel);
  release(*FMergeLevel);
  release(*FRootLevel);
}

void TCVNIndexNavigator::FreeLevelPage(TCVNIndexLevel& Level) {
  TCVNIndexPage* page = Level.Page();
  FIndexManager.SetNextFreePage(*page);
  Level.SetPage(nullptr);
  FIndexManager.PutPage(page);
}

TCVNIndexKey& TCVNIndexNavigator::FirstKeyOf(TCVNIndexPage& Page) {
  FScratchKey->SetIndexPage(&Page);
  FScratchKey->First();
  return *FScratchKey;
}

void TCVNIndexNavigator::RaiseMissingKey() {
  FIndexManager.RaiseIndexCorrupt(u"The index %s is missing a required key");
}

// ---- Descents --------------------------------------------------------------------------

int32_t TCVNIndexNavigator::PickIn(TCVNIndexPage& Page, TCVNIndexKey& Key, TPick Pick,
                                   const TCVNValues* Values, int32_t PartialLength, bool CaseInsensitive,
                                   bool Sequential) {
  switch (Pick) {
    case TPick::First:
      Key.First();
      return 0;
    case TPick::Last:
      Key.Last();
      return 0;
    case TPick::Search:
      return Page.Search(*Values, CaseInsensitive, Key);
    case TPick::SearchPartial:
      return Page.SearchPartial(*Values, PartialLength, CaseInsensitive, Key, Sequential);
    case TPick::SearchNext:
      return Page.SearchNext(*Values, CaseInsensitive, Key);
    case TPick::SearchNextPartial:
      return Page.SearchNextPartial(*Values, PartialLength, CaseInsensitive, Key, Sequential);
    case TPick::RangeStart:
      return Page.SearchRangeStartKey(*Values, Key);
    case TPick::RangeEnd:
      return Page.SearchRangeEndKey(*Values, Key);
    case TPick::Key:
      return Page.SearchKey(static_cast<const TCVNKeyValues&>(*Values), Key);
    case TPick::InsertPoint:
      if (Page.IsLeaf()) return 0;
      return Page.SearchKey(static_cast<const TCVNKeyValues&>(*Values), Key);
  }
  return 0;
}

bool TCVNIndexNavigator::Descend(TPick Pick, const TCVNValues* Values, int32_t PartialLength,
                                 bool CaseInsensitive, bool Sequential, int32_t& Result, bool* FoundChanges,
                                 int64_t* Estimate) {
  FLevel = 0;
  int32_t number = FIndexManager.RootNumber();
  for (;;) {
    TCVNIndexLevel& level = Level(FLevel);
    TCVNIndexPage* page = FIndexManager.GetPage(number, FoundChanges);
    if (page == nullptr) return false;
    level.SetPage(page);
    if (page->KeyCount() == 0) FIndexManager.RaiseCorrupt(u"The index page is empty");
    // Only the root has a root's type.
    if ((FLevel == 0) != page->IsRoot())
      FIndexManager.RaiseBufferCorrupt(u"Invalid %s %s page type (%s)",
                                       {IntToStr16(number), IntToStr16(page->PageType())});
    const bool leaf = page->IsLeaf();
    const int32_t result =
        leaf ? PickIn(*page, level.Key(), Pick, Values, PartialLength, CaseInsensitive, Sequential)
             : PickIn(*page, level.Key(), Pick, Values, 0, CaseInsensitive, false);
    if (Estimate != nullptr) {
      const int32_t average =
          leaf ? FIndexManager.AverageExternalKeys() : FIndexManager.AverageInternalKeys();
      const int32_t position = page->RowsBefore(level.Key().KeyIndex()) + level.Key().RowIndex();
      *Estimate = std::min<int64_t>(*Estimate * (1 + int64_t{average}) + position, int64_t{1} << 40);
    }
    if (leaf) {
      Result = result;
      return true;
    }
    number = level.Key().Number();
    ++FLevel;
  }
}

void TCVNIndexNavigator::CheckNeighbour(TCVNIndexPage& Page) {
  if (Page.KeyCount() == 0) FIndexManager.RaiseCorrupt(u"The index page is empty");
  if (Page.PageType() != CVN_PAGE_EXTERNAL || Page.Number() == FPage->Number())
    FIndexManager.RaiseBufferCorrupt(u"Invalid %s %s leaf link", {IntToStr16(Page.Number())});
}

bool TCVNIndexNavigator::StepIntoNextLeaf(bool* FoundChanges) {
  TCVNIndexLevel& leaf = Level(FLevel);
  const int32_t next = leaf.Page()->NextNumber();
  if (next == 0) return false;
  TCVNIndexPage* page = FIndexManager.GetPage(next, FoundChanges, CVN_DIRECTION_FORWARD);
  if (page == nullptr) return false;
  FIndexManager.PutPage(leaf.Page());
  leaf.SetPage(page);
  if (page->KeyCount() == 0 || page->PageType() != CVN_PAGE_EXTERNAL)
    FIndexManager.RaiseBufferCorrupt(u"Invalid %s %s leaf link", {IntToStr16(next)});
  return true;
}

void TCVNIndexNavigator::TakeLeaf() {
  TCVNIndexLevel& leaf = Level(FLevel);
  FPage->Assign(*leaf.Page());
  FKey->MoveToKey(leaf.Key());
}

bool TCVNIndexNavigator::PartialSearch(const TCVNValues& Values, int32_t PartialLength) const {
  return !FOwnerIndex.UniqueKeys() || Values.Count() < FKey->Count() || PartialLength > 0;
}

bool TCVNIndexNavigator::SequentialSearch(const TCVNValues& Values, int32_t PartialLength) const {
  if (PartialLength <= 0 || Values.Count() == 0 || Values.Count() > FKey->Count()) return false;
  return ClearCollationFlags(FKey->GetColumnCollation(Values.Count() - 1)) != 0;
}

bool TCVNIndexNavigator::OutsideRange(const TCVNValues& Values, int32_t Side) {
  return (GetRangeInEffect() && CompareRange(Values) == Side) ||
         (GetRestrictedKey() && CompareRestrictedKey(Values) == Side);
}

// ---- TCVNNavigator ---------------------------------------------------------------------

int32_t TCVNIndexNavigator::GetRowCount() {
  SelectIndex();
  return FIndexManager.ExternalKeys();
}

void TCVNIndexNavigator::ClearPosition() {
  SelectIndex();
  FPage->Initialize();
  FKey->SetIndexPage(FPage.get());
}

bool TCVNIndexNavigator::IsValidRow(int32_t /*RowNumber*/, int32_t Direction, bool& Stop) {
  Stop = false;
  if (FPage->KeyCount() == 0) return true;
  auto test = [&](int32_t c) {
    if (Direction < CVN_DIRECTION_BACKWARD) {
      if (c > 0) Stop = true;
    } else if (c < 0) {
      Stop = true;
    }
    return c == 0;
  };
  if (GetRangeInEffect() && !test(CompareRange(*FKey))) return false;
  if (GetRestrictedKey() && !test(CompareRestrictedKey(*FKey))) return false;
  return true;
}

int32_t TCVNIndexNavigator::GetRowNumber() { return FPage->KeyCount() == 0 ? 0 : FKey->Number(); }

int32_t TCVNIndexNavigator::GetReadAhead(int32_t /*StartingRowNumber*/, int32_t Direction,
                                         int32_t MaxReadAhead) {
  if (FPage->KeyCount() == 0 || Direction == CVN_DIRECTION_NONE) return 1;
  return FPage->GetReadAhead(*FKey, Direction, MaxReadAhead);
}

bool TCVNIndexNavigator::GotoNumber(int32_t, int32_t, bool& FoundChanges) {
  FoundChanges = false;
  return false;
}

bool TCVNIndexNavigator::NoRoot() {
  if (FIndexManager.RootNumber() != 0) return false;
  ClearPosition();
  SetBOF(true);
  SetEOF(true);
  return true;
}

bool TCVNIndexNavigator::ToEnd(bool Forward, bool& FoundChanges) {
  SelectIndex();
  FoundChanges = false;
  TLevelsGuard levelsGuard{*this};
  if (NoRoot()) return false;
  const TCVNValues* bound =
      GetRangeInEffect() ? (Forward ? GetRangeStartValues() : GetRangeEndValues()) : nullptr;
  const TPick pick =
      Forward ? (bound ? TPick::RangeStart : TPick::First) : (bound ? TPick::RangeEnd : TPick::Last);
  int32_t result = 0;
  if (!Descend(pick, bound, 0, false, false, result, &FoundChanges)) return false;
  if (Forward && bound && result < 0 && !StepIntoNextLeaf(&FoundChanges) && FoundChanges) return false;
  TakeLeaf();
  SetBOF(Forward);
  SetEOF(!Forward);
  ReleaseLevels();
  ValidatePosition(Forward ? CVN_DIRECTION_FORWARD : CVN_DIRECTION_BACKWARD, FoundChanges);
  return !FoundChanges && !(Forward ? EoF() : BoF());
}

bool TCVNIndexNavigator::First(bool& FoundChanges) { return ToEnd(true, FoundChanges); }

bool TCVNIndexNavigator::Last(bool& FoundChanges) { return ToEnd(false, FoundChanges); }

bool TCVNIndexNavigator::Step(bool Forward, bool& FoundChanges) {
  SelectIndex();
  FoundChanges = false;
  // Leaving one end clears the flag of the other.
  auto setEnd = [&](bool Value) { Forward ? SetEOF(Value) : SetBOF(Value); };
  Forward ? SetBOF(false) : SetEOF(false);
  const int32_t side = Forward ? 1 : -1;
  const int32_t direction = Forward ? CVN_DIRECTION_FORWARD : CVN_DIRECTION_BACKWARD;
  const int32_t back = Forward ? CVN_DIRECTION_BACKWARD : CVN_DIRECTION_FORWARD;
  if (FPage->KeyCount() == 0) {
    setEnd(true);
    return false;
  }
  TLevelsGuard levelsGuard{*this};
  if (Forward ? FKey->Next() : FKey->Prior()) {
    if (OutsideRange(*FKey, side)) {
      Forward ? FKey->Prior() : FKey->Next();
      setEnd(true);
      ValidatePosition(back, FoundChanges);
      return false;
    }
  } else {
    const int32_t neighbour = Forward ? FPage->NextNumber() : FPage->PriorNumber();
    if (neighbour == 0) {
      setEnd(true);
      return false;
    }
    TCVNIndexPage* page = FIndexManager.GetPage(neighbour, &FoundChanges, direction);
    if (page == nullptr) return false;
    FNavigateLevel->SetPage(page);
    CheckNeighbour(*page);
    if (!Forward) FNavigateLevel->Key().Last();
    if (OutsideRange(FNavigateLevel->Key(), side)) {
      setEnd(true);
      ReleaseLevels();
      ValidatePosition(back, FoundChanges);
      return false;
    }
    FPage->Assign(*page);
    Forward ? FKey->First() : FKey->Last();
    setEnd(false);
    ReleaseLevels();
  }
  ValidatePosition(direction, FoundChanges);
  return !FoundChanges && !(Forward ? EoF() : BoF());
}

bool TCVNIndexNavigator::Next(bool& FoundChanges) { return Step(true, FoundChanges); }

bool TCVNIndexNavigator::Prior(bool& FoundChanges) { return Step(false, FoundChanges); }

int32_t TCVNIndexNavigator::SearchBy(TPick Pick, const TCVNValues& Values, int32_t PartialLength,
                                     bool CaseInsensitive, bool Sequential, bool& FoundChanges) {
  SelectIndex();
  FoundChanges = false;
  TLevelsGuard levelsGuard{*this};
  if (NoRoot()) return 1;
  if (GetRangeInEffect()) {
    // Values outside the range give its nearer end.
    const int32_t side = Sign(CompareRange(Values));
    if (side < 0) First(FoundChanges);
    if (side > 0) Last(FoundChanges);
    if (side != 0) return side;
  }
  int32_t result = 0;
  if (!Descend(Pick, &Values, PartialLength, CaseInsensitive, Sequential, result, &FoundChanges)) return 1;
  if (result < 0) {
    // Still on an entry lower than the search: the next leaf starts higher.
    TCVNIndexKey& key = Level(FLevel).Key();
    int32_t order = Sign(key.Compare(Values, PartialLength, CaseInsensitive));
    if (order == 0 && Pick == TPick::Key)
      order = key.RowID() < static_cast<const TCVNKeyValues&>(Values).RowID() ? -1 : 0;
    if (order < 0 && !StepIntoNextLeaf(&FoundChanges) && FoundChanges) return 1;
  }
  TakeLeaf();
  SetBOF(false);
  SetEOF(false);
  ReleaseLevels();
  ValidatePosition(CVN_DIRECTION_NONE, FoundChanges);
  if (FPage->KeyCount() == 0) return 1;
  return Sign(FKey->Compare(Values, PartialLength, CaseInsensitive));
}

int32_t TCVNIndexNavigator::Search(const TCVNValues& SearchValues, int32_t PartialLength,
                                   bool CaseInsensitive, bool& FoundChanges) {
  const bool partial = PartialSearch(SearchValues, PartialLength);
  const bool sequential = partial && SequentialSearch(SearchValues, PartialLength);
  return SearchBy(partial ? TPick::SearchPartial : TPick::Search, SearchValues, PartialLength,
                  CaseInsensitive, sequential, FoundChanges);
}

int32_t TCVNIndexNavigator::GotoKey(const TCVNKeyValues& NewKeyValues, bool& FoundChanges) {
  return SearchBy(TPick::Key, NewKeyValues, 0, false, false, FoundChanges);
}

void TCVNIndexNavigator::GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) {
  do {
    FoundChanges = false;
    const int32_t total = GetRowCount();
    if (NewSequenceNumber > total) {
      Last(FoundChanges);
    } else if (NewSequenceNumber > total / 2) {
      Last(FoundChanges);
      for (int32_t i = 0; i < total - NewSequenceNumber && !BoF() && !FoundChanges; ++i) Prior(FoundChanges);
    } else {
      First(FoundChanges);
      for (int32_t i = 1; i < NewSequenceNumber && !EoF() && !FoundChanges; ++i) Next(FoundChanges);
    }
  } while (FoundChanges);
}

// ---- Changes ---------------------------------------------------------------------------

void TCVNIndexNavigator::Insert(const TCVNKeyValues& NewValues, int32_t NewNumber) {
  SelectIndex();
  TLevelsGuard levelsGuard{*this};
  if (FIndexManager.RootNumber() == 0) {
    TCVNIndexPage* root = FIndexManager.GetNextFreePage(CVN_PAGE_ROOT_EXTERNAL);
    Level(0).SetPage(root);
    FIndexManager.SetRootNumber(root->Number());
    root->InsertKey(NewValues, NewNumber, Level(0).Key());
    FAppending = true;
    return;
  }
  if (FAppending && TryAppend(NewValues, NewNumber)) return;
  ReleaseLevels();
  int32_t result = 0;
  Descend(TPick::InsertPoint, &NewValues, 0, false, false, result, nullptr);
  TCVNIndexLevel& leaf = Level(FLevel);
  if (!leaf.Page()->InsertKey(NewValues, NewNumber, leaf.Key())) return;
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

bool TCVNIndexNavigator::TryAppend(const TCVNKeyValues& NewValues, int32_t NewNumber) {
  FAppending = false;
  // The right edge: the last entry of every page from the root down.
  FLevel = 0;
  int32_t number = FIndexManager.RootNumber();
  for (;;) {
    TCVNIndexLevel& level = Level(FLevel);
    TCVNIndexPage* page = FIndexManager.GetPage(number);
    level.SetPage(page);
    // Anything unusual is left to the ordinary descent, which reports it.
    if (page->KeyCount() == 0 || (FLevel == 0) != page->IsRoot()) return false;
    level.Key().Last();
    if (page->IsLeaf()) break;
    number = level.Key().Number();
    ++FLevel;
  }
  TCVNIndexLevel& leaf = Level(FLevel);
  TCVNIndexPage& page = *leaf.Page();
  if (page.NextNumber() != 0) return false;
  TCVNIndexKey& last = leaf.Key();
  TCVNIndexSearch search;
  // The last entry against the new key.
  const int32_t order = search.Prepare(last.Plan(), NewValues, 0, false) ? search.Compare(last.EntryMemory())
                                                                         : last.Compare(NewValues);
  if (order > 0) return false;
  const bool sameAsLast = order == 0;
  if (sameAsLast && (FOwnerIndex.UniqueKeys() || last.RowID() >= NewValues.RowID())) return false;
  page.AppendKey(NewValues, NewNumber, last, sameAsLast);
  FAppending = true;
  FKeepLeftFull = true;
  try {
    Propagate(FLevel);
  } catch (...) {
    FKeepLeftFull = false;
    throw;
  }
  FKeepLeftFull = false;
  return true;
}

void TCVNIndexNavigator::Update(const TCVNKeyValues&, int32_t) { SelectIndex(); }

void TCVNIndexNavigator::Propagate(int32_t L) {
  for (;;) {
    TCVNIndexLevel& level = Level(L);
    TCVNIndexPage& page = *level.Page();
    const bool atFirst = level.Key().KeyIndex() == 0 && level.Key().RowIndex() == 0;
    if (!page.Overflowed()) {
      if (L == 0 || !atFirst) return;
      // The page's first key changed: so does the parent's entry for it.
      TCVNIndexLevel& parent = Level(L - 1);
      parent.Page()->DeleteKey(parent.Key());
      parent.Page()->InsertKey(FirstKeyOf(page), page.Number(), parent.Key());
      --L;
      continue;
    }
    TCVNIndexPage* newPage =
        FIndexManager.GetNextFreePage(page.IsLeaf() ? CVN_PAGE_EXTERNAL : CVN_PAGE_INTERNAL);
    FSplitLevel->SetPage(newPage);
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
    TCVNIndexLevel& parent = Level(L - 1);
    if (!atFirst) {
      parent.Page()->InsertKey(FirstKeyOf(*newPage), newPage->Number(), parent.Key());
    } else {
      parent.Page()->DeleteKey(parent.Key());
      parent.Page()->InsertKey(FirstKeyOf(*newPage), newPage->Number(), parent.Key());
      parent.Page()->InsertKey(FirstKeyOf(page), page.Number(), parent.Key());
    }
    FSplitLevel->SetPage(nullptr);
    FIndexManager.PutPage(newPage);
    --L;
  }
}

void TCVNIndexNavigator::GrowTree(TCVNIndexPage& OldRoot, TCVNIndexPage& NewPage) {
  if (OldRoot.PageType() == CVN_PAGE_ROOT_EXTERNAL) {
    OldRoot.SetPageType(CVN_PAGE_EXTERNAL);
  } else {
    OldRoot.SetPageType(CVN_PAGE_INTERNAL);
    FIndexManager.IncInternalPages();
    FIndexManager.SetInternalKeys(FIndexManager.InternalKeys() + OldRoot.RowCount() + NewPage.RowCount());
  }
  TCVNIndexPage* root = FIndexManager.GetNextFreePage(CVN_PAGE_ROOT);
  FRootLevel->SetPage(root);
  FIndexManager.SetRootNumber(root->Number());
  root->InsertKey(FirstKeyOf(OldRoot), OldRoot.Number(), FRootLevel->Key());
  root->InsertKey(FirstKeyOf(NewPage), NewPage.Number(), FRootLevel->Key());
}

void TCVNIndexNavigator::Delete(const TCVNKeyValues& ExistingValues, int32_t /*ExistingNumber*/) {
  SelectIndex();
  TLevelsGuard levelsGuard{*this};
  const bool text = FOwnerIndex.IsTextIndex();
  if (FIndexManager.RootNumber() == 0) {
    if (text) return;
    RaiseMissingKey();
  }
  int32_t result = 0;
  Descend(TPick::Key, &ExistingValues, 0, false, false, result, nullptr);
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
      FRootLevel->SetPage(child);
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
    FMergeLevel->SetPage(previous);
    if (!previous->CanTake(page)) break;
    TCVNIndexKey& first = level.Key();
    first.First();
    TCVNIndexKey& last = FMergeLevel->Key();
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
    FMergeLevel->SetPage(nullptr);
    FIndexManager.PutPage(previous);
    FreeLevelPage(level);
    --L;
    Level(L).Page()->DeleteKey(Level(L).Key());
  }
  Propagate(L);
}

// ---- Positions and estimates -----------------------------------------------------------

bool TCVNIndexNavigator::Verify(const TCVNKeyValues& ExistingValues, int32_t ExistingNumber) {
  SelectIndex();
  TLevelsGuard levelsGuard{*this};
  if (FIndexManager.RootNumber() == 0) return false;
  int32_t result = 0;
  Descend(TPick::Key, &ExistingValues, 0, false, false, result, nullptr);
  TCVNIndexLevel& leaf = Level(FLevel);
  return result == 0 && leaf.Key().KeyIndex() < leaf.Page()->KeyCount() &&
         leaf.Key().Number() == ExistingNumber;
}

int32_t TCVNIndexNavigator::Estimate(bool Next, const TCVNValues& SearchValues, int32_t PartialLength,
                                     bool CaseInsensitive, bool& FoundChanges) {
  SelectIndex();
  FoundChanges = false;
  TLevelsGuard levelsGuard{*this};
  const int32_t rows = FIndexManager.ExternalKeys();
  if (FIndexManager.RootNumber() == 0) return 0;
  const bool partial = PartialSearch(SearchValues, PartialLength);
  const bool sequential = partial && SequentialSearch(SearchValues, PartialLength);
  const TPick pick = Next ? (partial ? TPick::SearchNextPartial : TPick::SearchNext)
                          : (partial ? TPick::SearchPartial : TPick::Search);
  int64_t estimate = 0;
  int32_t result = 0;
  if (!Descend(pick, &SearchValues, PartialLength, CaseInsensitive, sequential, result, &FoundChanges,
               &estimate))
    return 0;
  TCVNIndexKey& key = Level(FLevel).Key();
  if (!Next && result < 0) estimate += key.RowCount() - key.RowIndex();
  if (Next && result == 0) estimate += 1;
  // The averages make a guess of it; it never leaves the index.
  return static_cast<int32_t>(std::clamp<int64_t>(estimate, 0, rows));
}

int32_t TCVNIndexNavigator::GetRowCountEstimate(const TCVNValues& SearchValues, int32_t PartialLength,
                                                bool CaseInsensitive, bool& FoundChanges) {
  return Estimate(false, SearchValues, PartialLength, CaseInsensitive, FoundChanges);
}

int32_t TCVNIndexNavigator::GetNextRowCountEstimate(const TCVNValues& SearchValues, int32_t PartialLength,
                                                    bool CaseInsensitive, bool& FoundChanges) {
  return Estimate(true, SearchValues, PartialLength, CaseInsensitive, FoundChanges);
}

void TCVNIndexNavigator::UpdateBoundaryFlags(bool CheckBoF, bool CheckEoF, bool& FoundChanges) {
  SelectIndex();
  FoundChanges = false;
  if (FIndexManager.RootNumber() == 0 || FPage->KeyCount() == 0 ||
      (GetRangeInEffect() && CompareRange(*FKey) != 0)) {
    SetBOF(true);
    SetEOF(true);
    return;
  }
  if (!CheckBoF) {
    SetBOF(false);
  } else if (!BoF()) {
    const bool eof = EoF();
    if (Prior(FoundChanges) && !FoundChanges) Next(FoundChanges);
    SetEOF(eof);
  }
  if (BoF() || FoundChanges) return;
  if (!CheckEoF) {
    SetEOF(false);
  } else if (!EoF()) {
    const bool bof = BoF();
    if (Next(FoundChanges) && !FoundChanges) Prior(FoundChanges);
    SetBOF(bof);
  }
}

}  // namespace cvn
