/*
 * Gives index tests a table with an index file of a chosen page size, and checks the trees built
 * in it. Columns and indexes are added to the table first, Open then creates the file and the row,
 * and KeyOf turns the row's current values into a key for a navigator. CheckTree reads the pages
 * directly and compares them with the header and with each other, while WalkIndex lists the rows
 * as a navigator sees them, so the two can be held against one another.
 */
#include "tests/engine/storage/indexes/support_indextree.h"

#include <functional>

namespace cvn::test {

// The second size is 64 pages: for 256-byte pages the pair is 256 and 16384.
TIndexHost::TIndexHost(TCVNFileManager& files, int32_t pageSize)
    : TTestTableManager(files, u""), IndexSizes{pageSize, pageSize * 64} {
  HasBlobs = false;
  Published = false;
}

// Index files alone get the sizes given to the constructor; other kinds keep those of the base
// class.
TCVNTableFileSizes TIndexHost::FileSizes(TCVNTableFileKind kind) const {
  return kind == TCVNTableFileKind::Indexes ? IndexSizes : TTestTableManager::FileSizes(kind);
}

// The files are initialized before the host is built on them, and the engine takes the table's
// character set so that keys from KeyOf and from the index manager compare alike.
TIndexTable::TIndexTable(int32_t pageSize, int32_t characterSet) : Table(characterSet) {
  Files.Initialize();
  Host = std::make_unique<TIndexHost>(Files, pageSize);
  Host->Engine.CharacterSet = characterSet;
}

// Closes and frees the index manager in the body, before the members it works on are destroyed.
// Without a call to Open there is no manager to close.
TIndexTable::~TIndexTable() {
  Row.reset();
  if (Indexes) Indexes->Close();
  Indexes.reset();
}

void TIndexTable::Open() {
  Indexes = std::make_unique<TCVNIndexManager>(*Host, Table.Indexes);
  Indexes->CreateAndOpen();
  Row = std::make_unique<TTestRow>(Table, Blobs);
}

void TIndexTable::Write() { Indexes->WriteHeader(false); }

// Adds the row's values in the index's column order, so an index on "-Code" and "Name" takes Code
// first. Open must have run, since it creates the row; the caller owns the key.
std::unique_ptr<TCVNIndexKeyValues> TIndexTable::KeyOf(TCVNIndex& index, int32_t rowID) {
  auto keys = std::make_unique<TCVNIndexKeyValues>(Table.CharacterSet(), index);
  const TCVNIndexColumns& columns = index.IndexColumns();
  for (int32_t i = 0; i < columns.Count(); ++i) {
    const TCVNIndexColumn& column = columns.GetIndexColumn(i);
    keys->Add((*Row)(column.SourceColumn()->Name()));
  }
  keys->SetRowID(rowID);
  return keys;
}

// Returns one text for each problem found, so an empty list means a sound tree. If numbers is
// given, the row numbers are appended to it in leaf order. The manager's active index is left at
// the one checked.
std::vector<std::string> CheckTree(TCVNIndexManager& manager, int32_t number, std::vector<int32_t>* numbers) {
  std::vector<std::string> problems;
  manager.SetIndexNumber(number);
  TCVNIndex& index = manager.ActiveIndex();
  const int32_t characterSet = manager.CharacterSet();
  const TCVNIndexHeader header = manager.IndexHeader(number);
  TCVNIndexHeader counted;
  // The root number is the walk's starting point and cannot be counted, so it is copied; the
  // counters are what the comparison below tests.
  counted.RootNumber = header.RootNumber;
  std::vector<std::unique_ptr<TCVNIndexPage>> leaves;
  auto problem = [&](int32_t page, const std::string& text) {
    problems.push_back("page " + std::to_string(page) + ": " + text);
  };
  // One pair of keys serves every level of the recursion, because the comparison is finished
  // before the walk goes down.
  TCVNIndexKey parentKey(characterSet, index);
  TCVNIndexKey childKey(characterSet, index);
  std::function<void(int32_t, TCVNIndexPage*, int32_t, int32_t)> walk =
      [&](int32_t pageNumber, TCVNIndexPage* parent, int32_t parentRow, int32_t depth) {
        // Stops the recursion if damaged pages point back to one another.
        if (depth > 32) {
          problem(pageNumber, "too deep");
          return;
        }
        TCVNIndexPage* page = manager.GetPage(pageNumber);
        const uint8_t type = page->PageType();
        // Holds in both directions: the page without a parent must be a root, and no page below it
        // may be one.
        if ((parent == nullptr) != page->IsRoot()) problem(pageNumber, "page type " + std::to_string(type));
        if (page->KeyCount() == 0) problem(pageNumber, "no entries");
        if (parent != nullptr && page->KeyCount() > 0) {
          // Finds the entry that contains the parent row, as one key entry can cover several rows.
          // If entries start at rows 0, 3 and 4, row 2 is in entry 0 at offset 2 and row 3 is in
          // entry 1 at offset 0.
          int32_t entry = 0;
          while (entry + 1 < parent->KeyCount() && parent->RowsBefore(entry + 1) <= parentRow) ++entry;
          parentKey.SetIndexPage(parent);
          parentKey.MoveTo(entry);
          parentKey.MoveToRow(parentRow - parent->RowsBefore(entry));
          childKey.SetIndexPage(page);
          childKey.First();
          // Duplicate keys compare equal, so the row ID has to match as well.
          if (childKey.Compare(parentKey) != 0 || childKey.RowID() != parentKey.RowID())
            problem(pageNumber, "first key differs from its parent entry");
        }
        if (page->IsLeaf()) {
          ++counted.ExternalPages;
          counted.ExternalKeys += page->RowCount();
          // The page goes back to the manager right away, so the chain check below works on a
          // copy. Children are visited left to right, which puts the copies in key order.
          auto copy = manager.CreateNewPage();
          copy->Assign(*page);
          leaves.push_back(std::move(copy));
          manager.PutPage(page);
          return;
        }
        // A non-leaf page of another type adds to neither internal counter, whereas a leaf is
        // counted even when it is the root.
        if (type == CVN_PAGE_INTERNAL) {
          ++counted.InternalPages;
          counted.InternalKeys += page->RowCount();
        }
        if (page->NextNumber() != 0 || page->PriorNumber() != 0)
          problem(pageNumber, "internal page with links");
        // There is a child for each row, not for each key entry. The page is held until its
        // children are done, since they compare themselves with it.
        for (int32_t row = 0; row < page->RowCount(); ++row) walk(page->NumberAt(row), page, row, depth + 1);
        manager.PutPage(page);
      };
  // Without a root nothing is counted, so the header's counters must be zero too.
  if (header.RootNumber != 0) walk(header.RootNumber, nullptr, 0, 0);
  if (!(counted == header)) {
    problems.push_back("header counters " + std::to_string(header.InternalPages) + "/" +
                       std::to_string(header.InternalKeys) + "/" + std::to_string(header.ExternalPages) +
                       "/" + std::to_string(header.ExternalKeys) + " counted " +
                       std::to_string(counted.InternalPages) + "/" + std::to_string(counted.InternalKeys) +
                       "/" + std::to_string(counted.ExternalPages) + "/" +
                       std::to_string(counted.ExternalKeys));
  }
  // The leaf chain, and the keys in order along it.
  TCVNIndexKey previous(characterSet, index);
  TCVNIndexKey current(characterSet, index);
  bool first = true;
  for (size_t i = 0; i < leaves.size(); ++i) {
    TCVNIndexPage& leaf = *leaves[i];
    // Links at both ends of the chain are 0. For leaves 2, 5, 3 the middle one must name 2 as
    // prior and 3 as next.
    const int32_t prior = i == 0 ? 0 : leaves[i - 1]->Number();
    const int32_t next = i + 1 == leaves.size() ? 0 : leaves[i + 1]->Number();
    if (leaf.PriorNumber() != prior || leaf.NextNumber() != next) problem(leaf.Number(), "leaf chain links");
    current.SetIndexPage(&leaf);
    // The walk has already reported an empty leaf. Skipping it keeps the previous key, so the
    // order is still checked across the gap.
    if (leaf.KeyCount() == 0) continue;
    current.First();
    do {
      if (!first) {
        const int32_t order = previous.Compare(current);
        // Equal keys are allowed in a non-unique index if their row IDs rise: 4 then 9 passes, 9
        // then 4 is reported.
        if (order > 0 || (order == 0 && (index.UniqueKeys() || previous.RowID() >= current.RowID())))
          problem(leaf.Number(), "keys out of order at entry " + std::to_string(current.KeyIndex()));
      }
      first = false;
      if (numbers != nullptr) numbers->push_back(current.Number());
      // Still valid when the next leaf begins, because the copies live until the function ends.
      previous.SetIndexPage(&leaf);
      previous.MoveToKey(current);
    } while (current.Next());
  }
  return problems;
}

// A backward walk is reversed at the end, so both directions give the same list for the same
// index; an index without rows gives an empty one.
std::vector<int32_t> WalkIndex(TCVNIndexNavigator& navigator, bool backward) {
  std::vector<int32_t> numbers;
  bool changes = false;
  if (!backward) {
    for (bool row = navigator.First(changes); row; row = navigator.Next(changes))
      numbers.push_back(navigator.RowNumber());
  } else {
    for (bool row = navigator.Last(changes); row; row = navigator.Prior(changes))
      numbers.push_back(navigator.RowNumber());
    std::reverse(numbers.begin(), numbers.end());
  }
  return numbers;
}

}  // namespace cvn::test
