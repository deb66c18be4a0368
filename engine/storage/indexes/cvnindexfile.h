#pragma once
// The index file of a table (default extension ".CVNIdx"): every index of the
// table is a B+-tree of pages (cvnindexpage.h) in it. After the common 54
// bytes the header holds one 20-byte record per index, in the order of the
// table's index list (little-endian):
//
//   RootNumber i32 (0 = no pages) | InternalPages i32 | InternalKeys i32 |
//   ExternalPages i32 | ExternalKeys i32
//
// padded to a multiple of 8, in a header area of 8192 bytes (1024 for a
// system table); page N starts at the area's end + (N - 1) x page size.
// InternalPages counts type-1 pages (not an internal root) and InternalKeys
// their row entries; ExternalPages counts leaves (types 2 and 3) and
// ExternalKeys their row entries, the rows (or words) of the index.
//
// The manager works on one index at a time: IndexNumber selects it, and every
// page created or fetched belongs to it. An index whose record would not fit
// the header area is refused with 405 before anything is written.
// Not shared between threads (see TCVNTableFileManager).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/catalog/tables/cvnindex.h"
#include "engine/storage/indexes/cvnindexpage.h"
#include "engine/storage/tables/cvntablefile.h"

namespace cvn {

// One index's record of the header.
struct TCVNIndexHeader {
  int32_t RootNumber = 0;
  int32_t InternalPages = 0;
  int32_t InternalKeys = 0;
  int32_t ExternalPages = 0;
  int32_t ExternalKeys = 0;
  bool operator==(const TCVNIndexHeader&) const = default;
};

// The spare pages of one index manager's navigators: a navigator made for
// each query would otherwise allocate and clear a page each time. Belongs to
// the manager's thread.
class TCVNIndexPagePool {
 public:
  // Keeps the page (up to a few); one of another manager is dropped.
  void Recycle(std::unique_ptr<TCVNIndexPage> page) noexcept;
  // The last page kept (null when none), for its manager to make anew.
  std::unique_ptr<TCVNIndexPage> Take() noexcept;

 private:
  static constexpr size_t kCapacity = 4;
  std::array<std::unique_ptr<TCVNIndexPage>, kCapacity> FPages;
  size_t FCount = 0;
};

class TCVNIndexManager : public TCVNTableFileManager {
 public:
  static constexpr int32_t HeaderRecordSize = 20;

  // Requires: indexes (the table's index list) outlives the manager.
  TCVNIndexManager(TCVNTableFileHost& owner, TCVNIndexes& indexes);
  ~TCVNIndexManager() override;

  TCVNIndexes& Indexes() const noexcept { return FIndexes; }
  int32_t IndexNumber() const noexcept { return FIndexNumber; }
  // Requires: 0 <= value < the table's index count.
  void SetIndexNumber(int32_t value);
  // Requires: the table has the index IndexNumber names.
  TCVNIndex& ActiveIndex() const;
  TCVNIndex* ActiveIndexOrNull() const noexcept;
  int32_t IndexCount() const noexcept { return static_cast<int32_t>(FIndexHeaders.size()); }
  const TCVNIndexHeader& IndexHeader(int32_t number) const;

  // The active index's record; writers mark the header modified on a change.
  int32_t RootNumber() const { return Active().RootNumber; }
  void SetRootNumber(int32_t value);
  int32_t InternalPages() const { return Active().InternalPages; }
  void SetInternalPages(int32_t value);
  int32_t InternalKeys() const { return Active().InternalKeys; }
  void SetInternalKeys(int32_t value);
  int32_t ExternalPages() const { return Active().ExternalPages; }
  int32_t ExternalKeys() const { return Active().ExternalKeys; }
  int32_t AverageInternalKeys() const;
  int32_t AverageExternalKeys() const;
  void IncInternalPages() { SetInternalPages(InternalPages() + 1); }
  void DecInternalPages() { SetInternalPages(InternalPages() - 1); }
  void IncInternalKeys() { SetInternalKeys(InternalKeys() + 1); }
  void DecInternalKeys() { SetInternalKeys(InternalKeys() - 1); }
  void IncExternalPages();
  void DecExternalPages();
  void IncExternalKeys();
  void DecExternalKeys();

  // ---- Pages --------------------------------------------------------------------------
  // A page object outside the cache (the navigator's copy of a leaf), made
  // anew from a spare one of the page pool when there is one; a spare's
  // bytes keep their old content, which nothing reads (see Renew). Never
  // to be cached or saved.
  std::unique_ptr<TCVNIndexPage> CreateNewPage();
  // Where a navigator gives its page back, held weakly: a navigator may
  // outlive the manager (a cursor's filters go after its table closed).
  std::weak_ptr<TCVNIndexPagePool> PagePool() const noexcept { return FPagePool; }
  // The page, held until PutPage; a page that does not fit the active index
  // raises 601. With foundChanges, nullptr comes back with it set when the
  // table changed under the caller (see TCVNTableFileManager::GetBuffer).
  TCVNIndexPage* GetPage(int32_t pageNumber, bool* foundChanges = nullptr, int32_t direction = 0);
  // GetPage for a descent that only reads the page on its way down: inside a
  // savepoint the page's copy is put off, so that an insert does not copy
  // every upper page it passes. Requires: PrepareChange(page) before any
  // change of it while it is held.
  TCVNIndexPage* GetPageToRead(int32_t pageNumber, bool* foundChanges = nullptr);
  // A free page (or a new one at the end of the file), empty, of the type,
  // held; the page counters follow.
  TCVNIndexPage* GetNextFreePage(uint8_t newPageType);
  // Puts a held page on the free list (it stays held); the counters follow.
  void SetNextFreePage(TCVNIndexPage& freePage);
  void PutPage(TCVNIndexPage* page) noexcept { PutBuffer(page); }

  // ---- Whole indexes ------------------------------------------------------------------
  // The header follows the table's index list, which already holds the new
  // index at indexNumberToCreate; the record is cleared and the header written
  // and flushed. 405 (nothing written) when the header area cannot hold the
  // records.
  void CreateIndex(int32_t indexNumberToCreate);
  // Frees the index's pages and clears its record; the header is written.
  void AlterIndex(int32_t indexNumberToAlter);
  // Frees the index's pages and removes its record (the following records
  // move down); the header is written. The index is still in the table's
  // list. False when the progress check cancelled it: the file is then as
  // before.
  bool DropIndex(int32_t indexNumberToDrop);
  // Sum of TotalPageSize, sum of the unused bytes, and count of type-1
  // pages, over the index's pages.
  int64_t CalculateSpace(int32_t indexNumberToCalculate);
  int64_t CalculateSlackSpace(int32_t indexNumberToCalculate);
  int32_t CalculateInternalPages(int32_t indexNumberToCalculate);
  // Bytes read to visit value entries.
  int64_t GetCostForCount(int32_t value) const;
  // A text dump of the index's pages, depth first ("\r\n" line breaks);
  // rowIDs lists every row entry.
  std::u16string DumpIndex(int32_t indexNumberToDump, bool rowIDs);
  // The last row number of the row file, for the row pointers that
  // verification accepts (default: any positive number).
  void SetVerifyRowLimit(int32_t value) noexcept { FVerifyRowLimit = value; }

  // Raises 601 with the text filled with the index's name.
  [[noreturn]] void RaiseIndexCorrupt(std::u16string_view tmpl) const;

 protected:
  std::u16string GetFileExtension() const override;
  int32_t GetAvailableHeaderSize() const override;
  int32_t GetActualHeaderSize() const override;
  void InitializeHeader() override;
  void LoadHeader() override;
  void SaveHeader(bool incUpdateCounter) override;
  std::u16string GetBufferName() const override { return u"index page"; }
  std::unique_ptr<TCVNTableFileBuffer> CreateBuffer() override;
  int32_t GetMaxBufferCount() const override;
  int32_t GetMaxReadAheadBufferCount() const override { return 8; }
  int32_t GetBufferSize() const override;
  // Room for one entry past the page size: an insert fills a page before it
  // is split.
  int32_t GetBufferStreamSize() const override;
  bool VerifyHeader(bool& foundErrors, bool repairErrors) override;
  bool VerifyBuffers(bool& foundErrors, bool repairErrors) override;

 private:
  TCVNIndexHeader& Active();
  const TCVNIndexHeader& Active() const;
  static int32_t HeaderSizeFor(int32_t indexCount);
  // A page met twice on a walk from the root is a damaged tree: 601.
  void Visit(int32_t pageNumber, std::unordered_set<int32_t>& visited) const;
  // Frees the pages below pageNumber; false when cancelled.
  bool FreePages(int32_t pageNumber, int64_t& freed, int64_t total, std::unordered_set<int32_t>& visited);
  template <typename TVisit>
  void WalkPages(int32_t pageNumber, TVisit& visitor, std::unordered_set<int32_t>& visited);
  void DumpPage(int32_t pageNumber, bool rowIDs, std::u16string& text, std::unordered_set<int32_t>& visited);
  bool VerifyIndex(int32_t indexNumber, TCVNSparseBitmap& pages, bool& foundErrors, bool& structureError,
                   bool repairErrors);

  TCVNIndexes& FIndexes;
  int32_t FIndexNumber = 0;
  std::shared_ptr<TCVNIndexPagePool> FPagePool = std::make_shared<TCVNIndexPagePool>();
  std::vector<TCVNIndexHeader> FIndexHeaders;
  int32_t FVerifyRowLimit = 0x7FFFFFFF;
};

}  // namespace cvn
