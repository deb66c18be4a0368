#include "tests/engine/storage/indexes/support_indextree.h"

#include <functional>

namespace cvn::test {

TIndexHost::TIndexHost(TCVNFileManager& Files, int32_t PageSize)
    : TTestTableManager(Files, u""), IndexSizes{PageSize, PageSize * 64} {
  HasBlobs = false;
  Published = false;
}

TCVNTableFileSizes TIndexHost::FileSizes(TCVNTableFileKind Kind) const {
  return Kind == TCVNTableFileKind::Indexes ? IndexSizes : TTestTableManager::FileSizes(Kind);
}

TIndexTable::TIndexTable(int32_t PageSize, int32_t CharacterSet) : Table(CharacterSet) {
  Files.Initialize();
  Host = std::make_unique<TIndexHost>(Files, PageSize);
  Host->Engine.CharacterSet = CharacterSet;
}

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

std::unique_ptr<TCVNIndexKeyValues> TIndexTable::KeyOf(TCVNIndex& Index, int32_t RowID) {
  auto keys = std::make_unique<TCVNIndexKeyValues>(Table.CharacterSet(), Index);
  const TCVNIndexColumns& columns = Index.IndexColumns();
  for (int32_t i = 0; i < columns.Count(); ++i) {
    const TCVNIndexColumn& column = columns.GetIndexColumn(i);
    keys->Add((*Row)(column.SourceColumn()->Name()));
  }
  keys->SetRowID(RowID);
  return keys;
}

std::vector<std::string> CheckTree(TCVNIndexManager& Manager, int32_t Number, std::vector<int32_t>* Numbers) {
  std::vector<std::string> problems;
  Manager.SetIndexNumber(Number);
  TCVNIndex& index = Manager.ActiveIndex();
  const int32_t characterSet = Manager.CharacterSet();
  const TCVNIndexHeader header = Manager.IndexHeader(Number);
  TCVNIndexHeader counted;
  counted.RootNumber = header.RootNumber;
  std::vector<std::unique_ptr<TCVNIndexPage>> leaves;
  auto problem = [&](int32_t Page, const std::string& Text) {
    problems.push_back("page " + std::to_string(Page) + ": " + Text);
  };
  TCVNIndexKey parentKey(characterSet, index);
  TCVNIndexKey childKey(characterSet, index);
  std::function<void(int32_t, TCVNIndexPage*, int32_t, int32_t)> walk =
      [&](int32_t PageNumber, TCVNIndexPage* Parent, int32_t Row, int32_t Depth) {
        if (Depth > 32) {
          problem(PageNumber, "too deep");
          return;
        }
        TCVNIndexPage* page = Manager.GetPage(PageNumber);
        const uint8_t type = page->PageType();
        if ((Parent == nullptr) != page->IsRoot()) problem(PageNumber, "page type " + std::to_string(type));
        if (page->KeyCount() == 0) problem(PageNumber, "no entries");
        if (Parent != nullptr && page->KeyCount() > 0) {
          int32_t entry = 0;
          while (entry + 1 < Parent->KeyCount() && Parent->RowsBefore(entry + 1) <= Row) ++entry;
          parentKey.SetIndexPage(Parent);
          parentKey.MoveTo(entry);
          parentKey.MoveToRow(Row - Parent->RowsBefore(entry));
          childKey.SetIndexPage(page);
          childKey.First();
          if (childKey.Compare(parentKey) != 0 || childKey.RowID() != parentKey.RowID())
            problem(PageNumber, "first key differs from its parent entry");
        }
        if (page->IsLeaf()) {
          ++counted.ExternalPages;
          counted.ExternalKeys += page->RowCount();
          auto copy = Manager.CreateNewPage();
          copy->Assign(*page);
          leaves.push_back(std::move(copy));
          Manager.PutPage(page);
          return;
        }
        if (type == CVN_PAGE_INTERNAL) {
          ++counted.InternalPages;
          counted.InternalKeys += page->RowCount();
        }
        if (page->NextNumber() != 0 || page->PriorNumber() != 0)
          problem(PageNumber, "internal page with links");
        for (int32_t row = 0; row < page->RowCount(); ++row) walk(page->NumberAt(row), page, row, Depth + 1);
        Manager.PutPage(page);
      };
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
    const int32_t prior = i == 0 ? 0 : leaves[i - 1]->Number();
    const int32_t next = i + 1 == leaves.size() ? 0 : leaves[i + 1]->Number();
    if (leaf.PriorNumber() != prior || leaf.NextNumber() != next) problem(leaf.Number(), "leaf chain links");
    current.SetIndexPage(&leaf);
    if (leaf.KeyCount() == 0) continue;
    current.First();
    do {
      if (!first) {
        const int32_t order = previous.Compare(current);
        if (order > 0 || (order == 0 && (index.UniqueKeys() || previous.RowID() >= current.RowID())))
          problem(leaf.Number(), "keys out of order at entry " + std::to_string(current.KeyIndex()));
      }
      first = false;
      if (Numbers != nullptr) Numbers->push_back(current.Number());
      previous.SetIndexPage(&leaf);
      previous.MoveToKey(current);
    } while (current.Next());
  }
  return problems;
}

std::vector<int32_t> WalkIndex(TCVNIndexNavigator& Navigator, bool Backward) {
  std::vector<int32_t> numbers;
  bool changes = false;
  if (!Backward) {
    for (bool row = Navigator.First(changes); row; row = Navigator.Next(changes))
      numbers.push_back(Navigator.RowNumber());
  } else {
    for (bool row = Navigator.Last(changes); row; row = Navigator.Prior(changes))
      numbers.push_back(Navigator.RowNumber());
    std::reverse(numbers.begin(), numbers.end());
  }
  return numbers;
}

}  // namespace cvn::test
