#pragma once
// The entries of an index build, gathered from the rows before any goes into
// the index: each entry's key bytes exactly as a page stores them (the key
// values of the row assigned as an insert assigns them), its row ID and its
// row number, in one block of memory. Sorted in the index's own order they
// feed TCVNIndexBulkLoader, which then fills the index bottom-up instead of
// searching the tree once per row. Not shared between threads.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/indexes/cvnindexcompare.h"
#include "engine/storage/indexes/cvnindexkey.h"

namespace cvn {

class TCVNIndexEntries {
 public:
  // Entries of ownerIndex. Requires: ownerIndex outlives the list.
  TCVNIndexEntries(int32_t characterSetToUse, TCVNIndex& ownerIndex);
  ~TCVNIndexEntries();
  TCVNIndexEntries(const TCVNIndexEntries&) = delete;
  TCVNIndexEntries& operator=(const TCVNIndexEntries&) = delete;

  void Reserve(size_t count);
  // Stores the key of a row as an insert would store it (its values and row
  // ID) with the row's number. Entries are added in row number order.
  // Errors of assigning a value to its key column are those of an insert.
  void Add(const TCVNKeyValues& key, int32_t number);
  // Appends an entry whose key bytes the caller writes: the KeySize bytes
  // returned, zeroed, laid out as the index's key slots, valid until the next
  // call on the list. For a caller that writes the slots of its keys as an
  // insert would assign them.
  uint8_t* AddEntry(int32_t rowID, int32_t number);
  size_t Count() const noexcept { return FOrder.size(); }
  // The memory the entries take, their sort included.
  int64_t MemoryUse() const noexcept {
    return static_cast<int64_t>(FBytes.size() + FOrder.size() * (sizeof(uint32_t) + 2 * sizeof(TSortItem)));
  }

  // Sorts the entries in the index's order (entries not sorted stay in the
  // order of adding) of keys, then by row ID, as the
  // index keeps them. Of keys that compare equal but differ in their bytes
  // (letter case under a case-blind collation, trailing blanks), the index
  // keeps the key added first, as a build by inserts in row order does. A
  // text index keeps one entry of a word that a row holds more than once.
  void Sort();
  // Entry i in sorted order (i < Count()), as a key of the index on a page of
  // its own: what TCVNIndexBulkLoader::Add takes, with Number() the row
  // number. The key stays valid until the next call on the list.
  const TCVNIndexKey& Entry(size_t i);

 private:
  // A page of one entry: its key, row count and row entry, over the entry's
  // bytes in the list's block.
  using TEntryPage = TCVNIndexEntryPage;

  // An entry as the sort moves it: a number column first in the key gives
  // Rank and Prefix, which order as that column does (else both are 0), so
  // most comparisons need not read the entries' bytes.
  struct TSortItem {
    uint64_t Prefix;
    uint32_t Rank;  // NULL, NaN, any other value (reversed for a descending column)
    int32_t RowID;
    uint32_t Entry;
  };

  uint8_t* Record(uint32_t entry) noexcept { return FBytes.data() + size_t{entry} * FRecordSize; }
  int32_t CompareKeys(uint32_t a, uint32_t b);
  int32_t RowIDOf(uint32_t entry);
  // Key order, then row ID, then the order of adding.
  bool Less(const TSortItem& a, const TSortItem& b);
  TSortItem SortItemOf(uint32_t entry);
  // Sorts items by merging the runs they hold, with other as the buffer the
  // merges write to.
  void MergeSort(std::vector<TSortItem>& items, std::vector<TSortItem>& other);
  // Whether sorted entries a and b (positions in the sorted order, which
  // FOrder and the sort's items both hold) have equal keys.
  bool SameKey(size_t a, size_t b);
  // Requires: the sort's items in the sorted order, as FOrder is.
  void KeepFirstKeyOfEqualKeys();

  // The buffers of a list, kept by its thread for the next list when the
  // list goes while they are small: buffers of this size come from memory
  // the allocator maps afresh, and every page of it is faulted in again.
  struct TBuffers {
    std::vector<uint8_t> Bytes;
    std::vector<uint32_t> Order;
    std::vector<TSortItem> Items;
    std::vector<TSortItem> Other;
    void Swap(TBuffers& other) noexcept;
    void Clear() noexcept;
    size_t Capacity() const noexcept;
  };

  TCVNIndex& FIndex;
  bool FUnique;
  size_t FRecordSize;
  size_t FKeySize;
  TBuffers FBuffers;
  std::vector<uint8_t>& FBytes = FBuffers.Bytes;
  std::vector<uint32_t>& FOrder = FBuffers.Order;  // sorted order: entry numbers (the order of adding)
  TEntryPage FPage;
  TEntryPage FOtherPage;
  std::unique_ptr<TCVNIndexKey> FKey;
  std::unique_ptr<TCVNIndexKey> FOtherKey;  // for comparisons through the values
  std::unique_ptr<TCVNIndexEntryOrder> FEntryOrder;
  // Whether Rank and Prefix order the whole key (one number column).
  bool FPrefixIsKey = false;
};

}  // namespace cvn
