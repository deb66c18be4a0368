#include "engine/storage/indexes/cvnindexbulk.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <typeinfo>

#include "engine/storage/indexes/cvnindexpage.h"

namespace cvn {

namespace {

constexpr int32_t kRowEntrySize = 8;  // a non-unique entry's row ID and number

// Holds a page fetched for a split until it has its place.
struct TPageHold {
  TCVNIndexManager& Manager;
  TCVNIndexPage* Page;
  ~TPageHold() {
    if (Page != nullptr) Manager.PutPage(Page);
  }
};

}  // namespace

TCVNIndexBulkLoader::TCVNIndexBulkLoader(TCVNIndexManager& manager, int32_t characterSet)
    : FManager(manager),
      FIndex(manager.ActiveIndex()),
      FCharacterSet(characterSet),
      FUnique(FIndex.UniqueKeys()),
      FKeySize(FIndex.IndexColumns().KeySize()),
      FKeyStreamSize(IndexKeyStreamSize(FIndex)),
      FRowStreamSize(IndexRowStreamSize(FIndex)) {
  if (FManager.RootNumber() != 0) throw std::logic_error("TCVNIndexBulkLoader needs an empty index");
  for (TRecord& record : FRecords) {
    record.Page.Memory.assign(static_cast<size_t>(FKeyStreamSize) + kRowEntrySize, 0);
    record.Key = std::make_unique<TCVNIndexKey>(FCharacterSet, FIndex);
    record.Key->SetIndexPage(&record.Page);
  }
}

TCVNIndexBulkLoader::~TCVNIndexBulkLoader() { Finish(); }

void TCVNIndexBulkLoader::Finish() noexcept {
  if (!FLevels.empty()) {
    try {
      WriteLeaf();
    } catch (...) {
      // Not reached: the gathered entries were counted against the page's size.
    }
  }
  for (TLevel& level : FLevels) {
    if (level.Page != nullptr) FManager.PutPage(level.Page);
    level.Page = nullptr;
  }
  FLevels.clear();
  FEntryOrder.reset();  // it reads the plan of the records' key
}

TCVNIndexKey& TCVNIndexBulkLoader::FirstKeyOf(TCVNIndexPage& page) {
  if (!FScratchKey) FScratchKey = std::make_unique<TCVNIndexKey>(FCharacterSet, FIndex);
  FScratchKey->SetIndexPage(&page);
  FScratchKey->First();
  return *FScratchKey;
}

void TCVNIndexBulkLoader::StoreRecord(const TCVNKeyValues& newValues, int32_t newNumber,
                                      const TCVNIndexKey* entry) {
  TRecord& record = FRecords[FNew];
  uint8_t* bytes = record.Page.Memory.data();
  if (entry != nullptr) {
    std::memcpy(bytes, entry->EntryMemory(), static_cast<size_t>(FKeySize));
  } else {
    // As an insert stores a key: zeros, then each value of the key.
    std::memset(bytes, 0, static_cast<size_t>(FKeySize));
    TCVNIndexKey& key = *record.Key;
    const int32_t count = std::min(key.Count(), newValues.Count());
    for (int32_t i = 0; i < count; ++i) key[i].Assign(newValues[i]);
  }
  if (FUnique) {
    std::memcpy(bytes + FKeySize, &newNumber, 4);
  } else {
    const uint16_t rows = 1;
    const int32_t rowID = newValues.RowID();
    std::memcpy(bytes + FKeySize, &rows, 2);
    std::memcpy(bytes + FKeyStreamSize, &rowID, 4);
    std::memcpy(bytes + FKeyStreamSize + 4, &newNumber, 4);
  }
}

void TCVNIndexBulkLoader::AppendRecord(bool sameAsLast) {
  const uint8_t* bytes = FRecords[FNew].Page.Memory.data();
  if (sameAsLast) {
    uint8_t* rows = FLeafKeys.data() + static_cast<size_t>(FLeafKeyCount - 1) * FKeyStreamSize + FKeySize;
    uint16_t count = 0;
    std::memcpy(&count, rows, 2);
    ++count;
    std::memcpy(rows, &count, 2);
  } else {
    FLeafKeys.insert(FLeafKeys.end(), bytes, bytes + FKeyStreamSize);
    ++FLeafKeyCount;
    FLeafSize += FKeyStreamSize;
  }
  if (!FUnique) {
    FLeafRows.insert(FLeafRows.end(), bytes + FKeyStreamSize, bytes + FKeyStreamSize + kRowEntrySize);
    ++FLeafRowCount;
    FLeafSize += kRowEntrySize;
  }
  FLeafPending = true;
  FManager.IncExternalKeys();
}

void TCVNIndexBulkLoader::WriteLeaf() {
  if (!FLeafPending) return;
  FLevels[0].Page->FillEntries(FLeafKeys.data(), FLeafKeyCount, FLeafRows.data(), FLeafRowCount);
  FLeafPending = false;
}

void TCVNIndexBulkLoader::Add(const TCVNKeyValues& newValues, int32_t newNumber) {
  // A key on a page of this index (an entry of TCVNIndexEntries) gives its
  // bytes as they stand.
  const std::type_info& kind = typeid(newValues);
  const auto* entry = &kind == &typeid(TCVNIndexKeyValues) ? nullptr
                      : &kind == &typeid(TCVNIndexKey)     ? static_cast<const TCVNIndexKey*>(&newValues)
                                                           : dynamic_cast<const TCVNIndexKey*>(&newValues);
  if (entry != nullptr && (&entry->OwnerIndex() != &FIndex || entry->IndexPage() == nullptr)) entry = nullptr;
  if (FLevels.empty()) {
    if (FManager.RootNumber() != 0) throw std::logic_error("TCVNIndexBulkLoader needs an empty index");
    StoreRecord(newValues, newNumber, entry);
    TLevel leaf;
    leaf.Page = FManager.GetNextFreePage(CVN_PAGE_ROOT_EXTERNAL);
    FLevels.push_back(std::move(leaf));
    FManager.SetRootNumber(FLevels[0].Page->Number());
    FLeafLimit = FLevels[0].Page->BufferSize();
    FLeafSize = FLevels[0].Page->GetHeaderSize();
    FLeafKeys.reserve(static_cast<size_t>(FLeafLimit));
    if (!FUnique) FLeafRows.reserve(static_cast<size_t>(FLeafLimit));
    AppendRecord(false);
    std::swap(FLast, FNew);
    return;
  }
  StoreRecord(newValues, newNumber, entry);
  TRecord& last = FRecords[FLast];
  int32_t order = 0;
  if (entry != nullptr) {
    if (!FEntryOrder) FEntryOrder = std::make_unique<TCVNIndexEntryOrder>(last.Key->Plan());
    order = FEntryOrder->Exact()
                ? FEntryOrder->Compare(last.Page.Memory.data(), FRecords[FNew].Page.Memory.data())
                : last.Key->Compare(newValues);
  } else {
    order = last.Key->Compare(newValues);
  }
  if (order > 0) throw std::logic_error("TCVNIndexBulkLoader needs its entries in key order");
  const bool sameAsLast = order == 0;
  if (sameAsLast) {
    if (FUnique) FManager.RaiseIndexCorrupt(u"The index %s contains duplicate keys");
    int32_t lastRowID = 0;
    std::memcpy(&lastRowID, last.Page.Memory.data() + FKeyStreamSize, 4);
    if (lastRowID >= newValues.RowID())
      throw std::logic_error("TCVNIndexBulkLoader needs the rows of a key in row ID order");
    uint16_t rows = 0;
    std::memcpy(&rows, FLeafKeys.data() + static_cast<size_t>(FLeafKeyCount - 1) * FKeyStreamSize + FKeySize,
                2);
    if (rows >= 0xFFFF) FManager.RaiseIndexCorrupt(u"The index %s has too many equal keys");
    // Equal keys may differ in their bytes (letter case under a case-blind
    // collation): the entry keeps those of its first row, also where its
    // rows go on over the next leaf.
    std::memcpy(FRecords[FNew].Page.Memory.data(), last.Page.Memory.data(), static_cast<size_t>(FKeySize));
  }
  const int32_t needed = sameAsLast ? kRowEntrySize : FKeyStreamSize + FRowStreamSize;
  if (FLeafSize + needed <= FLeafLimit)
    AppendRecord(sameAsLast);
  else
    StartLeaf();
  std::swap(FLast, FNew);
}

void TCVNIndexBulkLoader::StartLeaf() {
  TCVNIndexPage& page = *FLevels[0].Page;
  WriteLeaf();
  TPageHold added{FManager, FManager.GetNextFreePage(CVN_PAGE_EXTERNAL)};
  TCVNIndexPage& newPage = *added.Page;
  newPage.SetPriorNumber(page.Number());
  page.SetNextNumber(newPage.Number());
  // The new entry alone on the new leaf (a row entry of the last key starts
  // it as an entry of its own, as a split leaves it), laid out at once: the
  // parent takes its first key.
  FLeafKeys.clear();
  FLeafRows.clear();
  FLeafKeyCount = 0;
  FLeafRowCount = 0;
  FLeafSize = newPage.GetHeaderSize();
  FLeafLimit = newPage.BufferSize();
  AppendRecord(false);
  newPage.FillEntries(FLeafKeys.data(), FLeafKeyCount, FLeafRows.data(), FLeafRowCount);
  FLeafPending = false;
  if (page.IsRoot()) {
    // A new root above the two leaves, as an insert's root split makes it.
    page.SetPageType(CVN_PAGE_EXTERNAL);
    AddRootAbove(page);
  }
  TLevel& parent = FLevels[1];
  parent.Page->InsertKey(FirstKeyOf(newPage), newPage.Number(), *parent.Key);
  // The new leaf is the right edge now; the full one goes to the cache.
  TLevel& leaf = FLevels[0];
  FManager.PutPage(leaf.Page);
  leaf.Page = added.Page;
  added.Page = nullptr;
  SplitFull(1);
}

void TCVNIndexBulkLoader::AddRootAbove(TCVNIndexPage& page) {
  TLevel root;
  root.Key = std::make_unique<TCVNIndexKey>(FCharacterSet, FIndex);
  root.Page = FManager.GetNextFreePage(CVN_PAGE_ROOT);
  FLevels.push_back(std::move(root));
  TLevel& top = FLevels.back();
  FManager.SetRootNumber(top.Page->Number());
  top.Page->InsertKey(FirstKeyOf(page), page.Number(), *top.Key);
}

void TCVNIndexBulkLoader::SplitFull(size_t l) {
  for (; l < FLevels.size() && FLevels[l].Page->Overflowed(); ++l) {
    TCVNIndexPage& page = *FLevels[l].Page;
    TPageHold added{FManager, FManager.GetNextFreePage(CVN_PAGE_INTERNAL)};
    TCVNIndexPage& newPage = *added.Page;
    // Only the last entry moves: the pages left behind stay full.
    page.Split(newPage, true);
    if (page.IsRoot()) {
      // A new root above the two pages, as an insert's root split makes it.
      page.SetPageType(CVN_PAGE_INTERNAL);
      FManager.IncInternalPages();
      FManager.SetInternalKeys(FManager.InternalKeys() + page.RowCount() + newPage.RowCount());
      AddRootAbove(page);
    }
    TLevel& parent = FLevels[l + 1];
    parent.Page->InsertKey(FirstKeyOf(newPage), newPage.Number(), *parent.Key);
    // The new page is the right edge now; the full one goes to the cache.
    TLevel& level = FLevels[l];
    FManager.PutPage(level.Page);
    level.Page = added.Page;
    added.Page = nullptr;
    level.Key->SetIndexPage(level.Page);
    level.Key->Last();
  }
}

}  // namespace cvn
