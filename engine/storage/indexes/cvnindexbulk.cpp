#include "engine/storage/indexes/cvnindexbulk.h"

#include <stdexcept>
#include <typeinfo>

#include "engine/storage/indexes/cvnindexpage.h"

namespace cvn {

namespace {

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
    : FManager(manager), FIndex(manager.ActiveIndex()), FCharacterSet(characterSet) {
  if (FManager.RootNumber() != 0) throw std::logic_error("TCVNIndexBulkLoader needs an empty index");
}

TCVNIndexBulkLoader::~TCVNIndexBulkLoader() { Finish(); }

void TCVNIndexBulkLoader::Finish() noexcept {
  for (TLevel& level : FLevels) {
    if (level.Page != nullptr) FManager.PutPage(level.Page);
    level.Page = nullptr;
  }
  FLevels.clear();
  FEntryOrder.reset();  // it reads the plan of the leaf level's key
}

TCVNIndexKey& TCVNIndexBulkLoader::FirstKeyOf(TCVNIndexPage& page) {
  if (!FScratchKey) FScratchKey = std::make_unique<TCVNIndexKey>(FCharacterSet, FIndex);
  FScratchKey->SetIndexPage(&page);
  FScratchKey->First();
  return *FScratchKey;
}

void TCVNIndexBulkLoader::Add(const TCVNKeyValues& newValues, int32_t newNumber) {
  if (FLevels.empty()) {
    if (FManager.RootNumber() != 0) throw std::logic_error("TCVNIndexBulkLoader needs an empty index");
    TLevel leaf;
    leaf.Key = std::make_unique<TCVNIndexKey>(FCharacterSet, FIndex);
    leaf.Page = FManager.GetNextFreePage(CVN_PAGE_ROOT_EXTERNAL);
    FLevels.push_back(std::move(leaf));
    FManager.SetRootNumber(FLevels[0].Page->Number());
    FLevels[0].Page->AppendKey(newValues, newNumber, *FLevels[0].Key, false);
    return;
  }
  TLevel& leaf = FLevels[0];
  TCVNIndexKey& last = *leaf.Key;
  const int32_t order = CompareWithLast(last, newValues);
  if (order > 0) throw std::logic_error("TCVNIndexBulkLoader needs its entries in key order");
  const bool sameAsLast = order == 0;
  if (sameAsLast) {
    if (FIndex.UniqueKeys()) FManager.RaiseIndexCorrupt(u"The index %s contains duplicate keys");
    if (last.RowID() >= newValues.RowID())
      throw std::logic_error("TCVNIndexBulkLoader needs the rows of a key in row ID order");
  }
  leaf.Page->AppendKey(newValues, newNumber, last, sameAsLast);
  if (leaf.Page->Overflowed()) SplitFull(0);
}

int32_t TCVNIndexBulkLoader::CompareWithLast(TCVNIndexKey& last, const TCVNKeyValues& newValues) {
  // An entry on a page of its own compares straight from the bytes.
  const auto* entry =
      typeid(newValues) == typeid(TCVNIndexKey) ? static_cast<const TCVNIndexKey*>(&newValues) : nullptr;
  if (entry != nullptr && &entry->OwnerIndex() == &FIndex && entry->IndexPage() != nullptr) {
    if (!FEntryOrder) FEntryOrder = std::make_unique<TCVNIndexEntryOrder>(last.Plan());
    if (FEntryOrder->Exact()) return FEntryOrder->Compare(last.EntryMemory(), entry->EntryMemory());
  }
  return last.Compare(newValues);
}

void TCVNIndexBulkLoader::SplitFull(size_t l) {
  for (; l < FLevels.size() && FLevels[l].Page->Overflowed(); ++l) {
    TCVNIndexPage& page = *FLevels[l].Page;
    TPageHold added{FManager,
                    FManager.GetNextFreePage(page.IsLeaf() ? CVN_PAGE_EXTERNAL : CVN_PAGE_INTERNAL)};
    TCVNIndexPage& newPage = *added.Page;
    if (page.IsLeaf()) {
      newPage.SetPriorNumber(page.Number());
      page.SetNextNumber(newPage.Number());
    }
    // Only the last entry moves: the pages left behind stay full.
    page.Split(newPage, true);
    if (page.IsRoot()) {
      // A new root above the two pages, as an insert's root split makes it.
      if (page.PageType() == CVN_PAGE_ROOT_EXTERNAL) {
        page.SetPageType(CVN_PAGE_EXTERNAL);
      } else {
        page.SetPageType(CVN_PAGE_INTERNAL);
        FManager.IncInternalPages();
        FManager.SetInternalKeys(FManager.InternalKeys() + page.RowCount() + newPage.RowCount());
      }
      TLevel root;
      root.Key = std::make_unique<TCVNIndexKey>(FCharacterSet, FIndex);
      root.Page = FManager.GetNextFreePage(CVN_PAGE_ROOT);
      FLevels.push_back(std::move(root));
      TLevel& top = FLevels.back();
      FManager.SetRootNumber(top.Page->Number());
      top.Page->InsertKey(FirstKeyOf(page), page.Number(), *top.Key);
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
