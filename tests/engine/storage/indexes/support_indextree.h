#pragma once
// Test doubles for the index tree tests: a table (catalog columns and
// indexes) whose index file lives in memory with a page size a test chooses,
// rows to build keys from, and structure checks that walk the pages of an
// index as the tree's rules demand.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/backends/cvnmemfilemgr.h"
#include "engine/storage/indexes/cvnindexfile.h"
#include "engine/storage/indexes/cvnindexnav.h"
#include "tests/engine/storage/support_rows.h"
#include "tests/engine/storage/tables/support_testtable.h"

namespace cvn::test {

// The table manager double with an index file of PageSize-byte pages.
class TIndexHost : public TTestTableManager {
 public:
  TIndexHost(TCVNFileManager& files, int32_t pageSize);
  TCVNTableFileSizes IndexSizes;
  TCVNTableFileSizes FileSizes(TCVNTableFileKind kind) const override;
};

// A table with an index file over its index list. Add columns and indexes,
// then Open (or CreateIndex for each one added later).
struct TIndexTable {
  explicit TIndexTable(int32_t pageSize = 8192, int32_t characterSet = csUnicode);
  ~TIndexTable();

  TCVNMemoryFileManager Files;
  TTestTable Table;
  TTestBlobStore Blobs;
  std::unique_ptr<TIndexHost> Host;
  std::unique_ptr<TCVNIndexManager> Indexes;
  std::unique_ptr<TTestRow> Row;

  // Creates the index file and the rows to build keys with.
  void Open();
  // Writes what is queued to the file.
  void Write();
  // The row's values at the index's columns, with rowID.
  std::unique_ptr<TCVNIndexKeyValues> KeyOf(TCVNIndex& index, int32_t rowID);
};

// Everything found wrong with the tree of index number (empty when sound):
// parent entries equal to their child's first key (values and rowID), keys
// in order along the leaf chain, prior and next links, page types, and the
// header's counters equal to the counted pages and row entries. numbers
// receives the row numbers in key order.
std::vector<std::string> CheckTree(TCVNIndexManager& manager, int32_t number, std::vector<int32_t>* numbers);

// The row numbers of the index, read with the navigator forward (and,
// backward, read backward and reversed).
std::vector<int32_t> WalkIndex(TCVNIndexNavigator& navigator, bool backward = false);

}  // namespace cvn::test
