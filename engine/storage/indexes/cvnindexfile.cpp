/*
 * Manages the pages of a table's index file and a record per index in the file header, holding its
 * root page number and its page and key counts. Most calls work on one active index, chosen by
 * SetIndexNumber, and GetPage, the counters and the root all refer to that index, so it must be
 * chosen before pages are fetched. A page got from GetPage is held until PutPage gives it back,
 * which the tree walks do through a TCVNFinally. Freeing, measuring, dumping and verifying go down
 * from the root by recursion, with a set of page numbers to stop at loops. Changes to the records
 * are announced with PrepareHeaderChange before they are made, since savepoints are lazy.
 */
#include "engine/storage/indexes/cvnindexfile.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <unordered_set>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/base/cvnformat.h"

namespace cvn {

namespace {

std::u16string Str(int64_t value) { return IntToStr16(value); }

const std::u16string kRule(30, u'=');

}  // namespace

// Gives each index of the list a zeroed record, so a root number of 0 stands for an index without
// pages until LoadHeader fills the records in.
TCVNIndexManager::TCVNIndexManager(TCVNTableFileHost& owner, TCVNIndexes& indexes)
    : TCVNTableFileManager(owner), FIndexes(indexes) {
  FIndexHeaders.resize(static_cast<size_t>(FIndexes.Count()));
  // Every change of the index records goes through PrepareHeaderChange.
  SetLazySavepoints(true);
}

TCVNIndexManager::~TCVNIndexManager() = default;

// Checks the number against the index list, then grows the records if the list has become longer.
// Records are matched to indexes by position, so the growth adds zeroed records at the end and
// leaves the earlier ones where they are.
void TCVNIndexManager::SetIndexNumber(int32_t value) {
  if (value < 0 || value >= FIndexes.Count())
    throw std::out_of_range("TCVNIndexManager::SetIndexNumber: no such index");
  FIndexNumber = value;
  if (static_cast<size_t>(FIndexes.Count()) > FIndexHeaders.size()) {
    PrepareHeaderChange();
    FIndexHeaders.resize(static_cast<size_t>(FIndexes.Count()));
  }
}

TCVNIndex& TCVNIndexManager::ActiveIndex() const {
  if (FIndexNumber < 0 || FIndexNumber >= FIndexes.Count())
    throw std::logic_error("TCVNIndexManager::ActiveIndex: the table has no such index");
  return FIndexes.GetIndex(FIndexNumber);
}

// For callers that can go on without an index: gives null in the cases where ActiveIndex throws.
TCVNIndex* TCVNIndexManager::ActiveIndexOrNull() const noexcept {
  if (FIndexNumber < 0 || FIndexNumber >= FIndexes.Count()) return nullptr;
  return &FIndexes.GetIndex(FIndexNumber);
}

const TCVNIndexHeader& TCVNIndexManager::IndexHeader(int32_t number) const {
  return FIndexHeaders.at(static_cast<size_t>(number));
}

// The record of the active index, added with zeroes if the list has outgrown the records. The
// growth can move the records in memory, so a reference got earlier must not be kept across a call
// that may resize them.
TCVNIndexHeader& TCVNIndexManager::Active() {
  if (static_cast<size_t>(FIndexNumber) >= FIndexHeaders.size()) {
    PrepareHeaderChange();
    FIndexHeaders.resize(static_cast<size_t>(FIndexNumber) + 1);
  }
  return FIndexHeaders[static_cast<size_t>(FIndexNumber)];
}

// A const caller cannot grow the records, so an index without one reads as a shared record of
// zeroes: no root, no pages, no keys.
const TCVNIndexHeader& TCVNIndexManager::Active() const {
  static const TCVNIndexHeader none;
  if (static_cast<size_t>(FIndexNumber) >= FIndexHeaders.size()) return none;
  return FIndexHeaders[static_cast<size_t>(FIndexNumber)];
}

namespace {
// Writing the value a field already has returns before PrepareHeaderChange, so it neither prepares
// a header change nor marks the file modified. A real change is prepared while the field still
// holds its old value.
void SetField(int32_t& field, int32_t value, TCVNTableFileManager& manager) {
  if (field == value) return;
  manager.PrepareHeaderChange();
  field = value;
  manager.SetModified(true);
}
}  // namespace

void TCVNIndexManager::SetRootNumber(int32_t value) { SetField(Active().RootNumber, value, *this); }
void TCVNIndexManager::SetInternalPages(int32_t value) { SetField(Active().InternalPages, value, *this); }
void TCVNIndexManager::SetInternalKeys(int32_t value) { SetField(Active().InternalKeys, value, *this); }
void TCVNIndexManager::IncExternalPages() { SetField(Active().ExternalPages, ExternalPages() + 1, *this); }
void TCVNIndexManager::DecExternalPages() { SetField(Active().ExternalPages, ExternalPages() - 1, *this); }
void TCVNIndexManager::IncExternalKeys() { SetField(Active().ExternalKeys, ExternalKeys() + 1, *this); }
void TCVNIndexManager::DecExternalKeys() { SetField(Active().ExternalKeys, ExternalKeys() - 1, *this); }

// Whole-number division, rounded down: 250 keys on 4 pages give 62. With no internal pages the
// result is 0 and nothing is divided.
int32_t TCVNIndexManager::AverageInternalKeys() const {
  return InternalPages() > 0 ? InternalKeys() / InternalPages() : 0;
}

int32_t TCVNIndexManager::AverageExternalKeys() const {
  return ExternalPages() > 0 ? ExternalKeys() / ExternalPages() : 0;
}

void TCVNIndexManager::RaiseIndexCorrupt(std::u16string_view tmpl) const {
  RaiseCorrupt(FormatStr(tmpl, {ActiveIndex().Name()}));
}

// ---- Header ----------------------------------------------------------------------------

std::u16string TCVNIndexManager::GetFileExtension() const {
  return TableManager().FileExtension(TCVNTableFileKind::Indexes);
}

// System tables have a header area of their own size, and this size sets how many index records
// fit, as CreateIndex and SaveHeader both check.
int32_t TCVNIndexManager::GetAvailableHeaderSize() const {
  return TableManager().TableSystemObject() ? CVN_SYSTEM_INDEX_HEADER_AREA_SIZE : CVN_INDEX_HEADER_AREA_SIZE;
}

// Rounds the base header and its records up to a multiple of 8: a sum of 41 becomes 48, and 48
// stays 48.
int32_t TCVNIndexManager::HeaderSizeFor(int32_t indexCount) {
  return (BaseHeaderSize + HeaderRecordSize * indexCount + 7) / 8 * 8;
}

int32_t TCVNIndexManager::GetActualHeaderSize() const { return HeaderSizeFor(IndexCount()); }

void TCVNIndexManager::InitializeHeader() {
  FIndexHeaders.assign(static_cast<size_t>(FIndexes.Count()), TCVNIndexHeader{});
  TCVNTableFileManager::InitializeHeader();
}

// The base class reads its part first, which leaves the stream at the first index record. How many
// records are read comes from the index list, so the list must match the file before this is
// called.
void TCVNIndexManager::LoadHeader() {
  TCVNTableFileManager::LoadHeader();
  TCVNMemoryStream& h = HeaderStream();
  FIndexHeaders.assign(static_cast<size_t>(FIndexes.Count()), TCVNIndexHeader{});
  for (TCVNIndexHeader& record : FIndexHeaders) {
    // The five integers must be read in the order SaveHeader writes them, as nothing in the stream
    // tells them apart.
    record.RootNumber = h.ReadInteger();
    record.InternalPages = h.ReadInteger();
    record.InternalKeys = h.ReadInteger();
    record.ExternalPages = h.ReadInteger();
    record.ExternalKeys = h.ReadInteger();
  }
}

void TCVNIndexManager::SaveHeader(bool incUpdateCounter) {
  // Records past the header area would overwrite the first page.
  if (HeaderSizeFor(IndexCount()) > AvailableHeaderSize())
    throw ECVNException(TCVNErrorTemplate::MaxObjects,
                        {u"index", Str((AvailableHeaderSize() - BaseHeaderSize) / HeaderRecordSize)});
  // The stream gets its full size before the base class writes its part, and the records then fill
  // the space after it.
  HeaderStream().SetSize(ActualHeaderSize());
  TCVNTableFileManager::SaveHeader(incUpdateCounter);
  THeaderWriter h(HeaderStream(), HeaderRecordSize * static_cast<int64_t>(FIndexHeaders.size()));
  for (const TCVNIndexHeader& record : FIndexHeaders) {
    h.Integer(record.RootNumber);
    h.Integer(record.InternalPages);
    h.Integer(record.InternalKeys);
    h.Integer(record.ExternalPages);
    h.Integer(record.ExternalKeys);
  }
}

std::unique_ptr<TCVNTableFileBuffer> TCVNIndexManager::CreateBuffer() {
  return std::make_unique<TCVNIndexPage>(*this);
}

// At least 8 buffers, however small the configured memory is against the block size: a limit of
// 16384 bytes with blocks of 4096 would give 4, and 8 is used.
int32_t TCVNIndexManager::GetMaxBufferCount() const {
  return std::max(TableManager().FileSizes(TCVNTableFileKind::Indexes).MaxBufferSize / BufferSize(), 8);
}

int32_t TCVNIndexManager::GetBufferSize() const {
  return TableManager().FileSizes(TCVNTableFileKind::Indexes).BlockSize;
}

// The stream of a page is larger than its block by half a block, rounded up to a multiple of 8: a
// block of 4096 gets 6144 bytes, one of 1000 gets 1504.
int32_t TCVNIndexManager::GetBufferStreamSize() const {
  const int32_t size = GetBufferSize();
  return size + (size / 2 + 7) / 8 * 8;
}

// ---- Pages -----------------------------------------------------------------------------

std::unique_ptr<TCVNIndexPage> TCVNIndexManager::CreateNewPage() {
  // A spare of another block size (the file made again) is dropped.
  while (std::unique_ptr<TCVNIndexPage> page = FPagePool->Take()) {
    // A spare must also belong to this manager, since a page keeps a reference to the one it was
    // made for. A spare that does not fit is destroyed as the loop goes on, and the loop ends when
    // the pool is empty.
    if (&page->IndexManager() != this || page->BufferStream().Size() != BufferStreamSize()) continue;
    page->Renew();
    page->Initialize();
    return page;
  }
  auto page = std::make_unique<TCVNIndexPage>(*this);
  page->Initialize();
  return page;
}

// Takes ownership in either case: a page that finds the pool full is destroyed when the call
// returns.
void TCVNIndexPagePool::Recycle(std::unique_ptr<TCVNIndexPage> page) noexcept {
  if (page == nullptr || FCount == kCapacity) return;
  FPages[FCount++] = std::move(page);
}

// Gives out the spare put in last and passes its ownership to the caller, or null from an empty
// pool.
std::unique_ptr<TCVNIndexPage> TCVNIndexPagePool::Take() noexcept {
  return FCount == 0 ? nullptr : std::move(FPages[--FCount]);
}

// The read flag holds for this one fetch and is cleared on the way out, also when GetPage throws,
// so that a later fetch is not taken for a read.
TCVNIndexPage* TCVNIndexManager::GetPageToRead(int32_t pageNumber, bool* foundChanges) {
  SetFetchToRead(true);
  const TCVNFinally reset([this] { SetFetchToRead(false); });
  return GetPage(pageNumber, foundChanges);
}

// Fetches a page for the active index and holds it for the caller, who must give it back with
// PutPage. A direction of 0 asks for the page alone, 1 reads ahead towards higher page numbers,
// and another value towards lower ones. The result is null if GetBuffer gives none.
TCVNIndexPage* TCVNIndexManager::GetPage(int32_t pageNumber, bool* foundChanges, int32_t direction) {
  int32_t readAhead = 0;
  // Pages past the end of the file so far live only in the cache: a read
  // ahead stops before them. A number outside the file (a damaged link) is
  // refused by GetBuffer. A cached page is read from nothing: the walk only
  // asks the cache to fetch ahead in memory, and the file's size (a system
  // call) is not needed.
  if (direction != 0 && InCache(pageNumber)) {
    readAhead = MaxReadAheadBufferCount();
  } else if (const int32_t onDisk = direction != 0 ? PhysicalLastNumber() : 0;
             pageNumber >= 1 && pageNumber <= onDisk) {
    // Keeps the read ahead inside the file, the page itself included: with 100 pages on disk, page
    // 98 going forward allows at most 3 pages (98 to 100), and page 3 going backward also 3 (3 to
    // 1).
    readAhead = direction == 1 ? std::min(MaxReadAheadBufferCount(), onDisk - pageNumber + 1)
                               : std::min(MaxReadAheadBufferCount(), pageNumber);
  }
  TCVNTableFileBuffer* buffer = GetBuffer(pageNumber, readAhead > 1, direction, readAhead, foundChanges);
  if (buffer == nullptr) return nullptr;
  auto* page = static_cast<TCVNIndexPage*>(buffer);
  if (page->OwnerIndex() != &ActiveIndex()) {
    // Read while another index was active: a page of one index is never
    // reached from another unless the file is damaged.
    if (page->Modified()) {
      PutPage(page);
      RaiseBufferCorrupt(u"Invalid %s %s owner", {Str(pageNumber)});
    }
    page->Reload();
  }
  if (!page->LoadError().empty()) {
    // The text is copied before PutPage, because the page may be used for something else once it
    // is given back. The page is given back before the error is raised, as the caller gets no
    // pointer with which to do it.
    const std::u16string error = page->LoadError();
    PutPage(page);
    RaiseCorrupt(error);
  }
  return page;
}

// Takes a page from the free list or the end of the file and sets its type before counting it. A
// page that is neither CVN_PAGE_INTERNAL nor at least CVN_PAGE_EXTERNAL changes no count, which is
// also how VerifyIndex counts.
TCVNIndexPage* TCVNIndexManager::GetNextFreePage(uint8_t newPageType) {
  auto* page = static_cast<TCVNIndexPage*>(TakeFreeBuffer());
  page->SetPageType(newPageType);
  page->SetModified(true);
  if (newPageType == CVN_PAGE_INTERNAL)
    IncInternalPages();
  else if (newPageType >= CVN_PAGE_EXTERNAL)
    IncExternalPages();
  return page;
}

// The reverse of GetNextFreePage. The counts go first, while the page still has the type it was
// counted under.
void TCVNIndexManager::SetNextFreePage(TCVNIndexPage& freePage) {
  if (freePage.PageType() == CVN_PAGE_INTERNAL)
    DecInternalPages();
  else if (freePage.PageType() >= CVN_PAGE_EXTERNAL)
    DecExternalPages();
  ReturnFreeBuffer(freePage);
  freePage.SetModified(true);
}

// ---- Whole indexes ---------------------------------------------------------------------

void TCVNIndexManager::CreateIndex(int32_t indexNumberToCreate) {
  const int32_t count = FIndexes.Count();
  if (HeaderSizeFor(count) > AvailableHeaderSize())
    throw ECVNException(TCVNErrorTemplate::MaxObjects,
                        {u"index", Str((AvailableHeaderSize() - BaseHeaderSize) / HeaderRecordSize)});
  if (indexNumberToCreate < 0 || indexNumberToCreate >= count)
    throw std::out_of_range("TCVNIndexManager::CreateIndex: the index is not in the table's list");
  PrepareHeaderChange();
  // The new index's record takes its place in the list; the others keep theirs.
  if (static_cast<int32_t>(FIndexHeaders.size()) < count)
    FIndexHeaders.insert(FIndexHeaders.begin() + indexNumberToCreate, TCVNIndexHeader{});
  FIndexHeaders.resize(static_cast<size_t>(count));
  FIndexHeaders[static_cast<size_t>(indexNumberToCreate)] = TCVNIndexHeader{};
  FIndexNumber = indexNumberToCreate;
  SetModified(true);
  WriteHeader(true);
}

// A page number seen before means that two pointers lead to the same page or that the pointers
// form a loop. Raising an error here keeps the recursive walks from running without end.
void TCVNIndexManager::Visit(int32_t pageNumber, std::unordered_set<int32_t>& visited) const {
  if (!visited.insert(pageNumber).second)
    RaiseBufferCorrupt(u"Invalid recursive %s key page pointer (%s)", {Str(pageNumber)});
}

// Frees the pages from the leaves up, each page after those it points to, and adds the row entries
// of freed leaves to freed. Returns false when the progress check asks to stop. By then some pages
// are already on the free list, so DropIndex answers false with CancelWrite. A number outside the
// file counts as done.
bool TCVNIndexManager::FreePages(int32_t pageNumber, int64_t& freed, int64_t total,
                                 std::unordered_set<int32_t>& visited) {
  if (pageNumber < 1 || pageNumber > LastNumber()) return true;
  Visit(pageNumber, visited);
  TCVNIndexPage* page = GetPage(pageNumber);
  const TCVNFinally release([this, page] { PutPage(page); });
  if (page->UseCount() > 1) return true;
  if (page->IsLeaf()) {
    freed += page->RowCount();
    SetNextFreePage(*page);
    return true;
  }
  // The child numbers are copied out first, so the loop does not read the page while the calls
  // below it free other pages.
  std::vector<int32_t> children;
  for (int32_t row = 0; row < page->RowCount(); ++row) children.push_back(page->NumberAt(row));
  for (int32_t child : children) {
    if (!FreePages(child, freed, total, visited)) return false;
    // Progress is the share of row entries freed: 250 of 1000 give 25. The cap of 100 covers a
    // header count lower than what the leaves hold, and a total of 0 reports 100 instead of
    // dividing by it.
    const int32_t percent =
        total > 0 ? static_cast<int32_t>(std::min<int64_t>(freed * 100 / total, 100)) : 100;
    if (!TableManager().CheckProgressInterval(percent)) return false;
  }
  SetNextFreePage(*page);
  return true;
}

void TCVNIndexManager::AlterIndex(int32_t indexNumberToAlter) {
  PrepareHeaderChange();
  SetIndexNumber(indexNumberToAlter);
  if (RootNumber() != 0) {
    int64_t freed = 0;
    std::unordered_set<int32_t> visited;
    FreePages(RootNumber(), freed, ExternalKeys(), visited);
    // Freeing the pages lowered only the page counts. Clearing the whole record also resets the
    // root and the key counts, and the index keeps its place in the list.
    Active() = TCVNIndexHeader{};
    SetModified(true);
  }
  WriteHeader(true);
}

// Frees the pages and removes the record of an index. Returns false if the user stopped it, with
// the write cancelled and the record still in place. An error also ends the progress and cancels
// the write before it goes on to the caller.
bool TCVNIndexManager::DropIndex(int32_t indexNumberToDrop) {
  PrepareHeaderChange();
  SetIndexNumber(indexNumberToDrop);
  if (RootNumber() != 0) {
    int64_t freed = 0;
    std::unordered_set<int32_t> visited;
    TableManager().StartProgress();
    bool completed = false;
    try {
      completed = FreePages(RootNumber(), freed, ExternalKeys(), visited);
    } catch (...) {
      TableManager().EndProgress();
      CancelWrite();
      throw;
    }
    TableManager().EndProgress();
    if (!completed) {
      CancelWrite();
      return false;
    }
    SetRootNumber(0);
  }
  // The records after this one move down by one, so the index list must lose the same index for
  // the positions to match again.
  FIndexHeaders.erase(FIndexHeaders.begin() + indexNumberToDrop);
  SetModified(true);
  WriteHeader(true);
  // After the shift the old number would mean the next index, or none if the last one was dropped.
  FIndexNumber = 0;
  return true;
}

// Calls visitor for each page below pageNumber, parents before children. The child numbers are
// copied and the page given back before the recursion, so the walk holds one page at a time,
// unlike FreePages, which keeps the pages on its path.
template <typename TVisit>
void TCVNIndexManager::WalkPages(int32_t pageNumber, TVisit& visitor, std::unordered_set<int32_t>& visited) {
  if (pageNumber < 1 || pageNumber > LastNumber()) return;
  Visit(pageNumber, visited);
  TCVNIndexPage* page = GetPage(pageNumber);
  std::vector<int32_t> children;
  {
    const TCVNFinally release([this, page] { PutPage(page); });
    visitor(*page);
    if (!page->IsLeaf())
      for (int32_t row = 0; row < page->RowCount(); ++row) children.push_back(page->NumberAt(row));
  }
  for (int32_t child : children) WalkPages(child, visitor, visited);
}

// Walks the whole tree and so reads each of its pages. The index asked for stays the active one
// afterwards, as it does for the other Calculate methods and DumpIndex.
int64_t TCVNIndexManager::CalculateSpace(int32_t indexNumberToCalculate) {
  SetIndexNumber(indexNumberToCalculate);
  int64_t total = 0;
  auto visit = [&](TCVNIndexPage& page) { total += page.TotalPageSize(); };
  std::unordered_set<int32_t> visited;
  WalkPages(RootNumber(), visit, visited);
  return total;
}

int64_t TCVNIndexManager::CalculateSlackSpace(int32_t indexNumberToCalculate) {
  SetIndexNumber(indexNumberToCalculate);
  int64_t total = 0;
  // The unused part of each block: a page of 3000 bytes in a block of 4096 adds 1096.
  auto visit = [&](TCVNIndexPage& page) { total += BufferSize() - page.TotalPageSize(); };
  std::unordered_set<int32_t> visited;
  WalkPages(RootNumber(), visit, visited);
  return total;
}

int32_t TCVNIndexManager::CalculateInternalPages(int32_t indexNumberToCalculate) {
  SetIndexNumber(indexNumberToCalculate);
  int32_t total = 0;
  auto visit = [&](TCVNIndexPage& page) { total += page.PageType() == CVN_PAGE_INTERNAL ? 1 : 0; };
  std::unordered_set<int32_t> visited;
  WalkPages(RootNumber(), visit, visited);
  return total;
}

// An estimate in bytes of reading value entries from the leaves, at the average number of entries
// a page holds, rounded up to whole pages. With an average of 50, 120 entries take 3 pages. One
// page is the least, also when the index has no leaves yet.
int64_t TCVNIndexManager::GetCostForCount(int32_t value) const {
  const int32_t average = AverageExternalKeys();
  if (average > 0 && average < value) return int64_t{(value + average - 1) / average} * BufferSize();
  return BufferSize();
}

// ---- Dump ------------------------------------------------------------------------------

void TCVNIndexManager::DumpPage(int32_t pageNumber, bool rowIDs, std::u16string& text,
                                std::unordered_set<int32_t>& visited) {
  static const char16_t* const kTitles[] = {u"\r\n\r\nRoot Page # ", u"\r\n\r\nInternal Page # ",
                                            u"\r\n\r\nExternal Page # ", u"\r\n\r\nRoot/External Page # "};
  if (pageNumber < 1 || pageNumber > LastNumber()) return;
  Visit(pageNumber, visited);
  TCVNIndexPage* page = GetPage(pageNumber);
  std::vector<int32_t> children;
  {
    const TCVNFinally release([this, page] { PutPage(page); });
    // The page type is the position in kTitles, so the titles must stay in the numeric order of
    // the types.
    text += kTitles[page->PageType()];
    text += Str(pageNumber);
    text += u"\r\n" + kRule;
    text += u"\r\nPrior Page #: " + Str(page->PriorNumber());
    text += u"\r\nNext Page #: " + Str(page->NextNumber());
    text += u"\r\nKey Count: " + Str(page->KeyCount());
    text += u"\r\nRow Count: " + Str(page->RowCount());
    text += u"\r\nTotal Page Size: " + Str(page->TotalPageSize());
    text += u"\r\n" + kRule + u"\r\n";
    // Declared after release, so the key is destroyed before the page it points at is given back.
    TCVNIndexKey key(CharacterSet(), ActiveIndex());
    key.SetIndexPage(page);
    for (int32_t entry = 0; entry < page->KeyCount(); ++entry) {
      key.MoveTo(entry);
      for (int32_t i = 0; i < key.Count(); ++i) {
        text += i == 0 ? u"\r\n" : u"|";
        text += key[i].GetNull() ? std::u16string(u"NULL") : key[i].AsString();
      }
      text += u"\r\n";
      // A key of a unique index has a single row entry, so one pointer is enough. Otherwise the
      // count and the first row are shown, and the full list of row ID and number pairs if rowIDs
      // asks for it.
      if (page->Unique()) {
        text += u"\r\nRow/Page Pointer: " + Str(key.Number());
      } else {
        text += u"\r\nRow Count: " + Str(key.RowCount());
        text += u"\r\nFirst Row ID: " + Str(key.RowID());
        text += u"\r\nFirst Row/Page Pointer: " + Str(key.Number());
        if (rowIDs) {
          const int32_t rows = key.RowCount();
          for (int32_t row = 0; row < rows; ++row) {
            key.MoveToRow(row);
            text += row == 0 ? u"\r\n" : u"|";
            text += Str(key.RowID()) + u"-" + Str(key.Number());
          }
        }
      }
      text += u"\r\n";
    }
    if (!page->IsLeaf())
      for (int32_t row = 0; row < page->RowCount(); ++row) children.push_back(page->NumberAt(row));
  }
  for (int32_t child : children) DumpPage(child, rowIDs, text, visited);
}

std::u16string TCVNIndexManager::DumpIndex(int32_t indexNumberToDump, bool rowIDs) {
  SetIndexNumber(indexNumberToDump);
  std::u16string text;
  std::unordered_set<int32_t> visited;
  DumpPage(RootNumber(), rowIDs, text, visited);
  return text;
}

// ---- Verification ----------------------------------------------------------------------

bool TCVNIndexManager::VerifyHeader(bool& foundErrors, bool repairErrors) {
  const bool completed = TCVNTableFileManager::VerifyHeader(foundErrors, repairErrors);
  for (size_t i = 0; i < FIndexHeaders.size() && i < static_cast<size_t>(FIndexes.Count()); ++i) {
    TCVNIndexHeader& record = FIndexHeaders[i];
    // A root of 0 is valid and means an empty index. A repair sets a root outside the file to 0,
    // and VerifyIndex then passes over that index.
    if (record.RootNumber < 0 || record.RootNumber > LastNumber()) {
      foundErrors = true;
      const TCVNIndex& index = FIndexes.GetIndex(static_cast<int32_t>(i));
      LogVerifyError(FormatStr(u"Invalid root %s pointer (%s)", {GetBufferName(), Str(record.RootNumber)}),
                     index.GetTypeName(), index.Name(), repairErrors);
      if (repairErrors) {
        record.RootNumber = 0;
        SetModified(true);
      }
    }
  }
  return completed;
}

namespace {

// What the walk of one index counted.
struct TIndexCounts {
  int32_t InternalPages = 0;
  int32_t InternalKeys = 0;
  int32_t ExternalPages = 0;
  int32_t ExternalKeys = 0;
};

}  // namespace

// Returns false if the user stopped it, and true otherwise, even when errors were found. Those are
// reported through foundErrors and structureError. The pages bitmap is shared with the free list
// and the indexes verified before, so a page claimed by two of them is found as well.
bool TCVNIndexManager::VerifyIndex(int32_t indexNumber, TCVNSparseBitmap& pages, bool& foundErrors,
                                   bool& structureError, bool repairErrors) {
  SetIndexNumber(indexNumber);
  TCVNIndex& index = ActiveIndex();
  const std::u16string name = GetBufferName();
  const int32_t last = LastNumber();
  TableManager().ReportVerifyStatus(
      FormatStr(u"Verifying %s %s (structure-only)", {index.GetTypeName(), index.Name()}));
  TableManager().StartProgress();
  const TCVNFinally end([this] { TableManager().EndProgress(); });
  bool failed = false;
  bool cancelled = false;
  // For damage to the tree itself: it stops the walk through failed and sets structureError, on
  // which VerifyBuffers marks the indexes for a rebuild. Wrong counts in the header are logged
  // without it, as they can be corrected in place.
  auto finding = [&](const std::u16string& text) {
    foundErrors = true;
    structureError = true;
    failed = true;
    LogVerifyError(text, index.GetTypeName(), index.Name(), repairErrors);
  };
  const int32_t root = RootNumber();
  if (root == 0) return true;
  if (pages.BitSet(root)) {
    finding(FormatStr(u"Invalid recursive root %s pointer (%s)", {name, Str(root)}));
    return true;
  }
  TIndexCounts counts;
  std::unordered_set<int32_t> rows;
  const int64_t expected = int64_t{InternalPages()} + ExternalPages();
  TCVNIndexKey parentKey(CharacterSet(), index);
  TCVNIndexKey childKey(CharacterSet(), index);
  // Walks pageNumber; parent is the page whose entry parentRow points to it.
  std::function<void(int32_t, TCVNIndexPage*, int32_t)> walk = [&](int32_t pageNumber, TCVNIndexPage* parent,
                                                                   int32_t parentRow) {
    pages.SetBit(pageNumber);
    TCVNIndexPage* page = nullptr;
    try {
      page = GetPage(pageNumber);
    } catch (const ECVNException&) {
      finding(FormatStr(u"Error accessing %s (%s)", {name, Str(pageNumber)}));
      return;
    }
    const TCVNFinally release([this, page] { PutPage(page); });
    const std::u16string number = Str(pageNumber);
    if (page->NextNumber() < 0 || page->NextNumber() > last) {
      finding(FormatStr(u"Invalid next %s %s pointer (%s)", {name, number, Str(page->NextNumber())}));
      return;
    }
    if (page->IsLeaf() && (page->PriorNumber() < 0 || page->PriorNumber() > last)) {
      finding(FormatStr(u"Invalid prior %s %s pointer (%s)", {name, number, Str(page->PriorNumber())}));
      return;
    }
    if (page->KeyCount() == 0) {
      finding(FormatStr(u"Invalid %s %s key count (%s)", {name, number, Str(page->KeyCount())}));
      return;
    }
    if (parent != nullptr) {
      // The first key of a page must equal the key of the entry that points to it. Both keys are
      // shared by all levels of the walk, so they are set to their pages again here. The parent
      // page is still held by the call above.
      parentKey.SetIndexPage(parent);
      // Find the entry that holds row entry parentRow.
      int32_t entry = 0;
      while (entry + 1 < parent->KeyCount() && parent->RowsBefore(entry + 1) <= parentRow) ++entry;
      // The parent's keys may have several row entries each. With 2, 3 and 1 of them, RowsBefore
      // gives 0, 2 and 5, so row entry 3 belongs to key 1.
      parentKey.MoveTo(entry);
      childKey.SetIndexPage(page);
      childKey.First();
      if (childKey.Compare(parentKey) != 0) {
        finding(FormatStr(u"Invalid %s %s key value (%s)", {name, number, KeyValuesToString(childKey)}));
        return;
      }
    }
    if (page->IsLeaf()) {
      for (int32_t row = 0; row < page->RowCount(); ++row) {
        const int32_t rowNumber = page->NumberAt(row);
        if (rowNumber < 1 || rowNumber > FVerifyRowLimit) {
          finding(FormatStr(u"Invalid %s %s key row pointer (%s)", {name, number, Str(rowNumber)}));
          return;
        }
        // A row has one entry in an ordinary index, so a second leaf entry with its number is an
        // error. A text index holds an entry for each word, and there the same row may come up
        // many times.
        if (!index.IsTextIndex() && !rows.insert(rowNumber).second) {
          finding(FormatStr(u"Duplicate %s %s key row pointer (%s)", {name, number, Str(rowNumber)}));
          return;
        }
      }
      ++counts.ExternalPages;
      counts.ExternalKeys += page->RowCount();
      return;
    }
    if (page->PageType() == CVN_PAGE_INTERNAL) {
      ++counts.InternalPages;
      counts.InternalKeys += page->RowCount();
    }
    // Both flags are tested at every level, so one finding or a stop by the user ends the loops of
    // all the calls still open.
    for (int32_t row = 0; row < page->RowCount() && !failed && !cancelled; ++row) {
      const int32_t child = page->NumberAt(row);
      if (child < 1 || child > last) {
        finding(FormatStr(u"Invalid %s %s key page pointer (%s)", {name, number, Str(child)}));
        return;
      }
      if (pages.BitSet(child)) {
        finding(FormatStr(u"Invalid recursive %s %s key page pointer (%s)", {name, number, Str(child)}));
        return;
      }
      walk(child, page, row);
      // Progress is measured against the page counts in the header, which are themselves under
      // test and may be too low, hence the cap at 100.
      const int64_t seen = int64_t{counts.InternalPages} + counts.ExternalPages;
      const int32_t percent =
          expected > 0 ? static_cast<int32_t>(std::min<int64_t>(seen * 100 / expected, 100)) : 100;
      if (!TableManager().CheckProgressInterval(percent)) cancelled = true;
    }
  };
  walk(root, nullptr, 0);
  // The counts are compared after a complete walk only. One that ended early has counted too few,
  // and a repair from it would write wrong numbers.
  if (cancelled) return false;
  if (failed) return true;
  TCVNIndexHeader& record = Active();
  auto compare = [&](int32_t& field, int32_t counted, std::u16string_view tmpl) {
    if (field == counted) return;
    foundErrors = true;
    LogVerifyError(FormatStr(tmpl, {name, Str(field)}), index.GetTypeName(), index.Name(), repairErrors);
    if (repairErrors) {
      field = counted;
      SetModified(true);
    }
  };
  compare(record.InternalPages, counts.InternalPages, u"Invalid internal %s count (%s)");
  compare(record.InternalKeys, counts.InternalKeys, u"Invalid internal %s key count (%s)");
  compare(record.ExternalPages, counts.ExternalPages, u"Invalid external %s count (%s)");
  compare(record.ExternalKeys, counts.ExternalKeys, u"Invalid external %s key count (%s)");
  return true;
}

// Checks the free list, then each index, and returns false only when the user stopped it. Rebuild
// flags left from an earlier run are cleared first.
bool TCVNIndexManager::VerifyBuffers(bool& foundErrors, bool repairErrors) {
  foundErrors = false;
  const std::u16string name = GetBufferName();
  const int32_t last = LastNumber();
  for (int32_t i = 0; i < FIndexes.Count(); ++i) FIndexes.GetIndex(i).SetRequiresRebuild(false);
  TCVNSparseBitmap pages;
  bool structureError = false;
  // The free list.
  int32_t current = FreeListHead();
  while (current >= 1 && current <= last) {
    pages.SetBit(current);
    TCVNTableFileBuffer* buffer = GetBuffer(current, false, 0, 0, nullptr);
    const int32_t next = buffer->NextNumber();
    std::u16string problem;
    // A next pointer of 0, or of one past the last page, is accepted and ends the loop. A page
    // already in the bitmap means that the list runs back into itself.
    if (next < 0 || next > last + 1)
      problem = FormatStr(u"Invalid next free %s pointer (%s)", {name, Str(next)});
    else if (next != 0 && pages.BitSet(next))
      problem = FormatStr(u"Recursive next %s pointer (%s)", {name, Str(next)});
    if (!problem.empty()) {
      foundErrors = true;
      structureError = true;
      LogVerifyError(problem, u"", u"", repairErrors);
      if (repairErrors) buffer->SetNextNumber(0);
      PutBuffer(buffer);
      break;
    }
    PutBuffer(buffer);
    current = next;
  }
  // With a damaged free list the bitmap is incomplete and could not show which pages the indexes
  // wrongly share with it, so the indexes are not walked.
  if (!structureError) {
    // VerifyIndex changes the active index, so the number is put back on both ways out of the
    // loop.
    const int32_t saved = FIndexNumber;
    for (int32_t i = 0; i < FIndexes.Count() && i < IndexCount(); ++i) {
      if (!VerifyIndex(i, pages, foundErrors, structureError, repairErrors)) {
        FIndexNumber = saved;
        return false;
      }
    }
    FIndexNumber = saved;
  }
  if (structureError) {
    // Emptying the file removes the pages of every index, sound ones included, so all of them are
    // marked for a rebuild and not just the one with the error. Without repairErrors the file is
    // left as it is and the marks are still set.
    if (repairErrors) Empty();
    for (int32_t i = 0; i < FIndexes.Count(); ++i) FIndexes.GetIndex(i).SetRequiresRebuild(true);
  }
  return true;
}

}  // namespace cvn
