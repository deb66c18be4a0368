/*
 * Carries out a query manager's raw row operations on the real files of the cursor table. Updates
 * and deletes work on the row number chosen beforehand with GotoRowNumber, while indexed reads go
 * through one navigator per index, made on first use. That navigator keeps its position between
 * calls, so ReadFirstRow, ReadNextRow, FindRow and RowNumbersInIndexOrder all move the same
 * position when they name the same index.
 */
#include "tests/engine/exec/support/support_resulttable.h"

#include <stdexcept>

#include "engine/storage/cursors/cvnnavigator.h"

namespace cvn::test {

TTestResultTable::TTestResultTable(TCVNFileManager& files, std::u16string folder, TCVNResultQuery* query)
    : TCursorTable(files, std::move(folder), csUnicode, u"Result"), TCVNQueryResultTableManager(query) {
  Temporary = true;
  HasBlobs = false;
  Published = false;
}

TTestResultTable::~TTestResultTable() {
  // The navigators go before the index file does.
  FNavigators.clear();
}

void TTestResultTable::InsertRow(TCVNRowValues& rowValues, int32_t& rowNumber, int32_t& rowVersion,
                                 int32_t& rowUpdateCounter, bool keepRowID) {
  if (keepRowID) throw std::logic_error("TTestResultTable: rows keep no row ID of their own here");
  Insert(rowValues, rowNumber, rowVersion, rowUpdateCounter);
}

void TTestResultTable::UpdateRow(TCVNRowValues& rowValues, int32_t rowNumber, int32_t rowVersion,
                                 int32_t& rowUpdateCounter) {
  // The chosen number starts at 0, so updating row 3 without a GotoRowNumber(3) before it throws.
  if (rowNumber != FCurrentRowNumber)
    throw std::logic_error("TTestResultTable: UpdateRow off the row gone to");
  Update(nullptr, rowValues, rowNumber, rowVersion, rowUpdateCounter);
}

void TTestResultTable::DeleteRow(TCVNRowValues& rowValues, int32_t rowNumber, int32_t rowVersion,
                                 int32_t& rowUpdateCounter) {
  if (rowNumber != FCurrentRowNumber)
    throw std::logic_error("TTestResultTable: DeleteRow off the row gone to");
  Delete(nullptr, rowValues, rowNumber, rowVersion, rowUpdateCounter);
}

// Answers false for a number outside 1 to the last one and for a row that is not live; row is then
// left as it was. The stored row is handed back with PutRow in both the live and the other case.
bool TTestResultTable::ReadRowByNumber(int32_t rowNumber, TCVNRowsetRow& row) {
  if (rowNumber < 1 || rowNumber > Rows().LastNumber()) return false;
  TCVNRowsetRow* stored = Rows().GetRow(rowNumber, false, CVN_DIRECTION_NONE, 0);
  const bool live = stored->Status() == TCVNRowsetRow::StatusLive;
  if (live) row.AssignRow(*stored);
  Rows().PutRow(stored);
  return live;
}

TCVNIndexNavigator& TTestResultTable::Navigator(int32_t indexNumber) {
  // Sized here and not in the constructor, because the indexes are added to Definition later.
  // Growing moves only the pointers, so navigators handed out earlier stay where they are. A
  // number outside the list makes at() throw.
  if (FNavigators.size() < static_cast<size_t>(Definition.Indexes.Count()))
    FNavigators.resize(static_cast<size_t>(Definition.Indexes.Count()));
  std::unique_ptr<TCVNIndexNavigator>& navigator = FNavigators.at(static_cast<size_t>(indexNumber));
  if (!navigator) navigator = std::make_unique<TCVNIndexNavigator>(*Indexes(), indexNumber);
  return *navigator;
}

bool TTestResultTable::CopyCurrentRow(TCVNIndexNavigator& navigator, TCVNRowsetRow& row) {
  const int32_t number = navigator.GetRowNumber();
  return number > 0 && ReadRowByNumber(number, row);
}

bool TTestResultTable::ReadFirstRow(TCVNRowsetRow& row, int32_t indexNumber) {
  bool changes = false;
  TCVNIndexNavigator& navigator = Navigator(indexNumber);
  return navigator.First(changes) && CopyCurrentRow(navigator, row);
}

// Goes on from wherever the last call left this index's navigator, so a scan begins with
// ReadFirstRow.
bool TTestResultTable::ReadNextRow(TCVNRowsetRow& row, int32_t indexNumber) {
  bool changes = false;
  TCVNIndexNavigator& navigator = Navigator(indexNumber);
  return navigator.Next(changes) && CopyCurrentRow(navigator, row);
}

bool TTestResultTable::FindRow(TCVNRowsetRow& row, TCVNRowValues& rowValues, bool copyRow,
                               int32_t indexNumber) {
  TCVNIndex& index = Definition.Indexes.GetIndex(indexNumber);
  TCVNIndexKeyValues key(Engine.CharacterSet, index);
  TCVNIndexColumns& columns = index.IndexColumns();
  // The key takes its values in the order of the index columns, each read from rowValues at its
  // source column's position. An index over columns 3 and 1 thus gets value 3 first, then value 1.
  for (int32_t c = 0; c < columns.Count(); ++c)
    key.Add(rowValues.Value(columns.GetIndexColumn(c).FindSourceColumn()->Position()));
  bool changes = false;
  TCVNIndexNavigator& navigator = Navigator(indexNumber);
  // Only a search result of 0 together with a positive row number counts as found.
  if (navigator.Search(key, 0, false, changes) != 0 || navigator.GetRowNumber() <= 0) return false;
  if (copyRow) CopyCurrentRow(navigator, row);
  return true;
}

std::vector<int32_t> TTestResultTable::RowNumbersInIndexOrder(int32_t indexNumber) {
  std::vector<int32_t> numbers;
  bool changes = false;
  TCVNIndexNavigator& navigator = Navigator(indexNumber);
  for (bool more = navigator.First(changes); more; more = navigator.Next(changes))
    numbers.push_back(navigator.GetRowNumber());
  return numbers;
}

}  // namespace cvn::test
