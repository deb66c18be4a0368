#pragma once
// Loads an empty index from entries that come in key order (then row ID):
// each entry is appended to the last leaf, an entry that does not fit the
// leaf starts a new page on its right, and only then does the parent above
// get an entry, so the pages end as full as an ascending load of inserts
// leaves them, with the same page types, links and header counters. The
// pages of the right edge stay held from one entry to the next, so no entry
// costs a descent from the root. The last leaf's entries and row entries are
// gathered apart and laid out on its page once, when the leaf is complete (or
// the loader finishes), instead of the page's row area moving up for every
// entry added. Not shared between threads.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/indexes/cvnindexcompare.h"
#include "engine/storage/indexes/cvnindexfile.h"
#include "engine/storage/indexes/cvnindexkey.h"

namespace cvn {

class TCVNIndexBulkLoader {
 public:
  // Loads the manager's active index. Requires: the index has no pages and
  // the active index stays the same until the loader is gone.
  TCVNIndexBulkLoader(TCVNIndexManager& manager, int32_t characterSet);
  ~TCVNIndexBulkLoader();
  TCVNIndexBulkLoader(const TCVNIndexBulkLoader&) = delete;
  TCVNIndexBulkLoader& operator=(const TCVNIndexBulkLoader&) = delete;

  // Appends the entry. Requires: it sorts after every entry added before
  // (std::logic_error otherwise). An entry of TCVNIndexEntries is compared
  // with the last one by its bytes. A key equal to the last one in a unique
  // index raises the index's duplicate-key error (601); nothing is added.
  void Add(const TCVNKeyValues& newValues, int32_t newNumber);
  // Lays out the last leaf on its page and releases the held pages (also
  // done by the destructor).
  void Finish() noexcept;

 private:
  struct TLevel {
    TCVNIndexPage* Page = nullptr;
    std::unique_ptr<TCVNIndexKey> Key;
  };
  // An entry as a page stores it (its key stream), then its row entry (row
  // ID and number), seen by a key as the only entry of a page.
  class TRecordPage : public TCVNIndexKeyPage {
   public:
    std::vector<uint8_t> Memory;
    uint8_t* KeyPageMemory() override { return Memory.data(); }
    int32_t KeyPageHeaderSize() const override { return 0; }
    int32_t KeyPageKeyCount() const override { return 1; }
    int32_t KeyPageRowsBefore(int32_t keyIndex) const override { return keyIndex; }
  };
  // A record and the key that reads it.
  struct TRecord {
    TRecordPage Page;
    std::unique_ptr<TCVNIndexKey> Key;
  };

  // Writes the new entry into FRecords[FNew].
  void StoreRecord(const TCVNKeyValues& newValues, int32_t newNumber, const TCVNIndexKey* entry);
  // Appends the new record to the gathered leaf: a row entry of the last
  // entry (sameAsLast) or a new entry.
  void AppendRecord(bool sameAsLast);
  // Lays out the gathered entries on the leaf's page.
  void WriteLeaf();
  // The leaf is full: it is written, and the new record starts a new leaf on
  // its right, whose first key goes to the parent (and full parents split).
  void StartLeaf();
  // Splits the full internal page of level l (>= 1) and its full parents.
  void SplitFull(size_t l);
  // A new root level above page, the old root, holding page's first key; the
  // caller splits page and links the new page to the root.
  void AddRootAbove(TCVNIndexPage& page);
  TCVNIndexKey& FirstKeyOf(TCVNIndexPage& page);

  TCVNIndexManager& FManager;
  TCVNIndex& FIndex;
  int32_t FCharacterSet;
  bool FUnique;
  int32_t FKeySize;
  int32_t FKeyStreamSize;
  int32_t FRowStreamSize;
  std::vector<TLevel> FLevels;  // the right edge, leaf first, root last
  std::unique_ptr<TCVNIndexKey> FScratchKey;
  std::unique_ptr<TCVNIndexEntryOrder> FEntryOrder;
  // The last entry added and the new one: FRecords[FLast] and FRecords[FNew].
  TRecord FRecords[2];
  int32_t FLast = 0;
  int32_t FNew = 1;
  // The last leaf's entries (key streams) and row entries, as its page will
  // hold them, and the bytes the page would use with them.
  std::vector<uint8_t> FLeafKeys;
  std::vector<uint8_t> FLeafRows;
  int32_t FLeafKeyCount = 0;
  int32_t FLeafRowCount = 0;
  int32_t FLeafSize = 0;
  int32_t FLeafLimit = 0;  // the page's size
  // Whether the leaf's gathered entries are not on its page yet.
  bool FLeafPending = false;
};

}  // namespace cvn
