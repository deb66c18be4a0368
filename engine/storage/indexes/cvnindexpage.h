#pragma once
// One page of a table's index file, held in the file's block cache. All
// indexes of a table share the file; each is a B+-tree of these pages. Layout
// (little-endian; other engines read the same files):
//
//   0  i32 NextNumber   next leaf in key order (0 = none); on the free list,
//                       the next free page
//   4  u8  PageType     0 root (internal), 1 internal, 2 leaf, 3 root that is
//                       also the only leaf
//   5  i32 PriorNumber  previous leaf (page types 2 and 3 only)
//   .. u16 KeyCount
//   then KeyCount entries and (non-unique index) the row area, as in
//   cvnindexkey.h. The bytes after the used part are not cleared.
//
// An internal page's entry (non-unique: each row entry) points with its
// Number to a child page and equals that child's first entry. The page offers
// the page-local work of the tree: searches, inserting and deleting an entry,
// splitting an overflowing page and merging into the left neighbour. Which
// pages to visit and how parents follow is the navigator's work.
//
// A page read from the file is checked against the index it belongs to: a
// page type, key count or row count that does not fit the page leaves the
// page empty with a load error, which the index manager turns into the
// corrupt-file error when the page is fetched. Not shared between threads.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/indexes/cvnindexcompare.h"
#include "engine/storage/indexes/cvnindexkey.h"
#include "engine/storage/tables/cvntablefile.h"

namespace cvn {

class TCVNIndexManager;

inline constexpr uint8_t CVN_PAGE_ROOT = 0;
inline constexpr uint8_t CVN_PAGE_INTERNAL = 1;
inline constexpr uint8_t CVN_PAGE_EXTERNAL = 2;
inline constexpr uint8_t CVN_PAGE_ROOT_EXTERNAL = 3;

class TCVNIndexPage final : public TCVNTableFileBuffer, public TCVNIndexKeyPage {
 public:
  // Belongs to the manager's active index (none when the table has none).
  explicit TCVNIndexPage(TCVNIndexManager& owner);
  ~TCVNIndexPage() override;
  // As made anew (for the manager's active index), from a spare page of
  // the same manager, except that the bytes keep what they held: for a
  // navigator's page only (see TCVNIndexManager::CreateNewPage).
  void Renew();

  TCVNIndexManager& IndexManager() const noexcept { return FIndexManager; }
  // The index the page belongs to; null while the table has no index to
  // work on (a free page read for the free list).
  TCVNIndex* OwnerIndex() const noexcept { return FOwnerIndex; }
  bool Unique() const noexcept { return FUnique; }
  uint8_t PageType() const noexcept { return FPageType; }
  // Marks the page modified when the value changes; the header size follows.
  void SetPageType(uint8_t value);
  bool IsLeaf() const noexcept { return FPageType >= CVN_PAGE_EXTERNAL; }
  bool IsRoot() const noexcept { return FPageType == CVN_PAGE_ROOT || FPageType == CVN_PAGE_ROOT_EXTERNAL; }
  int32_t PriorNumber() const noexcept { return FPriorNumber; }
  void SetPriorNumber(int32_t value);
  int32_t KeyCount() const noexcept { return FKeyCount; }
  int32_t RowCount() const noexcept { return FRowCount; }
  int32_t TotalPageSize() const noexcept { return FTotalPageSize; }
  int32_t KeyStreamSize() const noexcept { return FKeyStreamSize; }
  int32_t RowStreamSize() const noexcept { return FRowStreamSize; }
  // Row entries before entry keyIndex (0 .. KeyCount).
  int32_t RowsBefore(int32_t keyIndex) const {
    return FUnique ? keyIndex : FKeyRowCounts[static_cast<size_t>(keyIndex)];
  }
  int32_t MaxKeyCount() const;
  int32_t MinKeyCount() const { return MaxKeyCount() / 2; }
  bool Overflowed() const { return FTotalPageSize > BufferSize(); }
  bool Underflowed() const { return FRowCount < MinKeyCount(); }
  // Whether this page has room for all of other's content.
  bool CanTake(const TCVNIndexPage& other) const {
    return BufferSize() - FTotalPageSize >= other.FTotalPageSize;
  }
  // The Number of row entry row of the page (0 .. RowCount - 1; a unique
  // index has one per entry).
  int32_t NumberAt(int32_t row) const;
  // The problem found when the page was read (empty: none).
  const std::u16string& LoadError() const noexcept { return FLoadError; }
  // Every row entry of the page in order, read in place: visit(the key bytes
  // of its entry, its Number); a non-unique key's row entries in RowID order.
  template <typename TVisit>
  void VisitRowEntries(TVisit&& visit) {
    // The layout in locals: what visit writes cannot change them.
    const uint8_t* bytes = BufferStream().Memory();
    const uint8_t* entries = bytes + FHeaderSize;
    const int32_t keyCount = FKeyCount;
    if (keyCount <= 0) return;
    const ptrdiff_t stride = FKeyStreamSize;
    const auto numberAt = [](const uint8_t* at) {
      int32_t number;
      std::memcpy(&number, at, sizeof(number));
      return number;
    };
    if (FUnique) {
      const int32_t keySize = FKeySize;
      for (int32_t k = 0; k < keyCount; ++k) {
        const uint8_t* key = entries + k * stride;
        visit(key, numberAt(key + keySize));
      }
      return;
    }
    const uint8_t* rows = bytes + RowAreaStart() + 4;
    const ptrdiff_t rowStride = FRowStreamSize;
    const int32_t* counts = FKeyRowCounts.data();
    int32_t row = counts[0];
    for (int32_t k = 0; k < keyCount; ++k) {
      const uint8_t* key = entries + k * stride;
      for (const int32_t last = counts[k + 1]; row < last; ++row)
        visit(key, numberAt(rows + row * rowStride));
    }
  }

  // ---- TCVNTableFileBuffer -----------------------------------------------------------
  int32_t GetHeaderSize() const override { return FHeaderSize; }
  // The header, the key area and (non-unique) the row area.
  int32_t UsedByteCount() const override { return FTotalPageSize; }
  void Save(TCVNMemoryStream& stream) override;
  // Reads the header back and rebuilds the row counts, checking them.
  void Load(TCVNMemoryStream& stream) override;
  // An empty page of type 3 of the manager's active index.
  void Initialize() override;
  // The row entry at row `second` of entry `first` goes, and the entry
  // with it when that was its only row (a unique index: entry first):
  // the page as before InsertKey put it there. Neither the index's counters
  // nor the modified flag follow.
  void TakeBackEntry(int32_t first, int32_t second) override;
  // Number, next number, modified flag, the used bytes and every page field.
  void Assign(const TCVNTableFileBuffer& fromBuffer) override;
  void AssignBlockFields(const TCVNTableFileBuffer& fromBuffer) override;
  // Assign of the header and of the length bytes at offset alone (one
  // entry): the other bytes keep what they held and must not be read.
  void AssignEntry(const TCVNIndexPage& from, int32_t offset, int32_t length);
  bool Compare(const TCVNTableFileBuffer& bufferToCompare) const override;
  // Loads the page again for the manager's active index (a cached page read
  // while another index was active).
  void Reload();

  // ---- TCVNIndexKeyPage ---------------------------------------------------------------
  uint8_t* KeyPageMemory() override { return BufferStream().Memory(); }
  int32_t KeyPageHeaderSize() const override { return FHeaderSize; }
  int32_t KeyPageKeyCount() const override { return FKeyCount; }
  int32_t KeyPageRowsBefore(int32_t keyIndex) const override { return RowsBefore(keyIndex); }

  // Consecutive entries from the key's position (forward for direction 1,
  // else backward) whose Numbers are consecutive, at most maxReadAhead.
  int32_t GetReadAhead(TCVNIndexKey& key, int32_t direction, int32_t maxReadAhead);

  // ---- Searches -----------------------------------------------------------------------
  // Each positions key on the page and answers the last comparison of the key
  // against the search (-1 key lower, 0 equal, 1 higher). In an internal page
  // the key ends on the child to descend into; in a leaf on the first entry
  // not lower than the search, or on the last entry with -1 when all are
  // lower. An empty page raises the corrupt-file error. Search and a binary
  // SearchPartial take the values already prepared (with partialLength and
  // caseInsensitive) when prepared is given.
  int32_t Search(const TCVNValues& searchValues, bool caseInsensitive, TCVNIndexKey& key,
                 TCVNIndexSearch* prepared = nullptr);
  int32_t SearchPartial(const TCVNValues& searchValues, int32_t partialLength, bool caseInsensitive,
                        TCVNIndexKey& key, bool useSequentialSearch, TCVNIndexSearch* prepared = nullptr);
  int32_t SearchNext(const TCVNValues& searchValues, bool caseInsensitive, TCVNIndexKey& key);
  int32_t SearchNextPartial(const TCVNValues& searchValues, int32_t partialLength, bool caseInsensitive,
                            TCVNIndexKey& key, bool useSequentialSearch);
  int32_t SearchRangeStartKey(const TCVNValues& searchKeyValues, TCVNIndexKey& key);
  int32_t SearchRangeEndKey(const TCVNValues& searchKeyValues, TCVNIndexKey& key);
  // By key values, then the row ID: the exact entry and row entry. A
  // prepared search (of searchKeyValues, no partial length, case as the
  // index, for this index's plan) spares reading the values again on every
  // page of a descent.
  int32_t SearchKey(const TCVNKeyValues& searchKeyValues, TCVNIndexKey& key,
                    TCVNIndexSearch* prepared = nullptr);
  // The insertion point (prepared as for SearchKey).
  int32_t SearchKeyForInsert(const TCVNKeyValues& searchKeyValues, TCVNIndexKey& key,
                             TCVNIndexSearch* prepared = nullptr);

  // ---- Changes ------------------------------------------------------------------------
  // Inserts the entry (key values and row ID of newValues, newNumber), newKey
  // left on it. Duplicates raise the corrupt-file error, except a repeated
  // word of the same row in a text index, which is ignored (false).
  // prepared: as for SearchKey, of newValues.
  bool InsertKey(const TCVNKeyValues& newValues, int32_t newNumber, TCVNIndexKey& newKey,
                 TCVNIndexSearch* prepared = nullptr);
  // InsertKey in two steps: the place of the entry, newKey left there (its
  // entry, and its row entry when the answer is 0: the values equal that
  // entry's), then the entry stored at that place, which nothing changed
  // since (InsertAtPlace, with the answer).
  int32_t FindInsertPlace(const TCVNKeyValues& newValues, TCVNIndexKey& newKey,
                          TCVNIndexSearch* prepared = nullptr);
  bool InsertAtPlace(const TCVNKeyValues& newValues, int32_t newNumber, TCVNIndexKey& newKey, int32_t place,
                     TCVNIndexSearch* prepared = nullptr) {
    return InsertAt(newValues, newNumber, newKey, place, prepared);
  }
  // Appends the entry behind every entry of the page (Requires: it sorts
  // after all of them): with sameAsLast (non-unique index) as a row entry of
  // the last entry, whose key it equals, else as a new last entry.
  void AppendKey(const TCVNKeyValues& newValues, int32_t newNumber, TCVNIndexKey& newKey, bool sameAsLast);
  // Replaces the page's entries with keyCount entries laid out as the page
  // stores them (key streams; a non-unique entry's row count set) and, for a
  // non-unique index, their rowCount row entries: a bulk load's leaf, laid
  // out once it is complete. The header counters are the caller's.
  // Requires: counts that agree and fit the page (std::logic_error).
  void FillEntries(const uint8_t* keys, int32_t keyCount, const uint8_t* rows, int32_t rowCount);
  // Moves the upper part of this page into the empty page newPage: half of
  // it, or with keepLeftFull (a load in ascending order) only the last row
  // entry, so that the pages such a load leaves behind stay full.
  void Split(TCVNIndexPage& newPage, bool keepLeftFull = false);
  // Removes the row entry (the entry, when it was its last) under the key,
  // which stays at its position.
  void DeleteKey(TCVNIndexKey& existingKey);
  // A unique index's entry under existingKey takes the key of newKey, an
  // entry of another page of the same index, and newNumber, in place: the
  // bytes DeleteKey and InsertKey of newKey would leave, for a caller that
  // knows the new key sorts into the same place (a parent's entry for a
  // child page whose first entry changed). Requires: a unique page, the key
  // on one of its entries, newKey of the same index (std::logic_error).
  void ReplaceUniqueKey(TCVNIndexKey& existingKey, const TCVNIndexKey& newKey, int32_t newNumber);
  // Appends this page's content to mergePage, its left neighbour. With
  // mergeAdjustKeyCount 1 (non-unique) this page's first entry continues
  // mergePage's last one, whose row count the caller has already raised.
  void Merge(TCVNIndexPage& mergePage, int32_t mergeAdjustKeyCount);

 private:
  // Header size and stream sizes from the page type and the owner index.
  void UpdateSizes();
  // KeyRowCounts, RowCount and TotalPageSize from the stored row counts;
  // false when they do not fit the page.
  bool Recalculate(int32_t limit);
  void RecalculateChecked();
  // Assign's number, flags and page fields.
  void AssignFields(const TCVNIndexPage& from);
  void CheckNotEmpty() const;
  int32_t RowAreaStart() const noexcept { return FHeaderSize + FKeyCount * FKeyStreamSize; }
  uint8_t* Bytes() { return BufferStream().Memory(); }
  // Opens (count > 0) or closes (count < 0) bytes at offset, moving what
  // follows up to the end of the used part.
  void Shift(int32_t offset, int32_t count);
  // Opens keyBytes bytes at keyOffset and rowBytes bytes at rowOffset
  // (offsets before the move, keyOffset <= rowOffset) in one pass.
  void OpenTwo(int32_t keyOffset, int32_t keyBytes, int32_t rowOffset, int32_t rowBytes);
  // Closes keyBytes bytes at keyOffset and rowBytes bytes at rowOffset
  // (offsets before the move, keyOffset + keyBytes <= rowOffset) in one pass.
  void CloseTwo(int32_t keyOffset, int32_t keyBytes, int32_t rowOffset, int32_t rowBytes);
  // Stores the entry at newKey's position: a new entry (result != 0) or a
  // row entry of the entry there (result 0); false for a repeated word of a
  // text index. prepared: newValues read for this index's plan, or null.
  bool InsertAt(const TCVNKeyValues& newValues, int32_t newNumber, TCVNIndexKey& newKey, int32_t result,
                TCVNIndexSearch* prepared = nullptr);
  void SetStoredKeyCount(int32_t value);
  // Removes row entry rowIndex of entry keyIndex (the entry too when it was
  // its only one; a unique index's entry keyIndex), the fields following:
  // DeleteKey's change of the page. Requires: the place exists.
  void RemoveAt(int32_t keyIndex, int32_t rowIndex);
  // Binary search over the entries: exact stops at equality, else finds the
  // first entry >= the search (afterEqual: the first entry > it). With
  // prepared (the values read for this index's plan) the values are not
  // read again.
  int32_t BinarySearch(const TCVNValues& values, int32_t partialLength, bool caseInsensitive,
                       TCVNIndexKey& key, bool exact, bool afterEqual, TCVNIndexSearch* prepared = nullptr);
  // An exact BinarySearch of a unique index's page by one integer column
  // (the search's SingleIntegerKind): the key on the equal entry (0), else
  // on the entry below the value (-1) or on the first entry (1) when none is
  // lower, where Search settles as after BinarySearch. False, with nothing
  // done, for any other search or page. Requires: the page is not empty.
  bool SearchUniqueInteger(TCVNIndexSearch& search, TCVNIndexKey& key, int32_t& result);
  // BinarySearch over the entry bytes with a prepared search.
  int32_t SearchEntries(TCVNIndexSearch& search, TCVNIndexKey& key, bool exact, bool afterEqual);
  int32_t SequentialSearch(const TCVNValues& values, int32_t partialLength, bool caseInsensitive,
                           TCVNIndexKey& key, bool afterEqual);
  void CountKey(int32_t delta);

  TCVNIndexManager& FIndexManager;
  TCVNIndex* FOwnerIndex;
  bool FUnique = false;
  uint8_t FPageType = CVN_PAGE_ROOT_EXTERNAL;
  int32_t FHeaderSize = 11;
  int32_t FKeyStreamSize = 0;
  int32_t FRowStreamSize = 0;
  int32_t FKeySize = 0;
  int32_t FPriorNumber = 0;
  int32_t FKeyCount = 0;
  int32_t FRowCount = 0;
  std::vector<int32_t> FKeyRowCounts;  // non-unique: KeyCount + 1 elements
  int32_t FTotalPageSize = 11;
  std::u16string FLoadError;
};

}  // namespace cvn
