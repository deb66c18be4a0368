#pragma once
// Loads an empty index from entries that come in key order (then row ID):
// each entry is appended to the last leaf, a full leaf leaves its last entry
// to a new page on its right, and only then does the parent above get an
// entry, so the pages end as full as an ascending load of inserts leaves
// them, with the same page types, links and header counters. The pages of
// the right edge stay held from one entry to the next, so no entry costs a
// descent from the root. Not shared between threads.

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
  // Releases the held pages (also done by the destructor).
  void Finish() noexcept;

 private:
  struct TLevel {
    TCVNIndexPage* Page = nullptr;
    std::unique_ptr<TCVNIndexKey> Key;
  };
  // Splits the full page of level l (0 = the leaves) and its full parents.
  void SplitFull(size_t l);
  TCVNIndexKey& FirstKeyOf(TCVNIndexPage& page);
  // The new entry against the last one: -1, 0 or 1.
  int32_t CompareWithLast(TCVNIndexKey& last, const TCVNKeyValues& newValues);

  TCVNIndexManager& FManager;
  TCVNIndex& FIndex;
  int32_t FCharacterSet;
  std::vector<TLevel> FLevels;  // the right edge, leaf first, root last
  std::unique_ptr<TCVNIndexKey> FScratchKey;
  std::unique_ptr<TCVNIndexEntryOrder> FEntryOrder;
};

}  // namespace cvn
