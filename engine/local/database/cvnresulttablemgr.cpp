/*
 * Runs a session's query result table: raw row operations fill it, and cursors and raw index reads
 * take rows out. FOwnWork, the depth of the manager's own file work, decides whether UpdateCounter
 * and CheckForChanges answer for the table's files or for the query. Ordered loading goes through
 * BeginOrderedInsert, AppendOrderedRows and EndOrderedInsert, and can leave the one index unbuilt
 * until IndexManager is asked for it. CloseObject drops the navigators and kept cursor parts
 * before the base closes the files.
 */
#include "engine/local/database/cvnresulttablemgr.h"

#include "engine/foundation/base/cvnfinally.h"
#include "engine/storage/cursors/cvnnavigator.h"

namespace cvn {

TCVNLocalResultTableManager::TCVNLocalResultTableManager(TCVNBaseTable& table, TCVNTableSession& session,
                                                         TCVNTableEvaluator& evaluator)
    : TCVNDatabaseTableManager(table, session, evaluator) {
  SetMayHoldIndexInRowOrder();
}

// Closing belongs in this body: virtual calls still reach this class's overrides and its
// navigators still exist, neither of which holds once a base destructor runs.
TCVNLocalResultTableManager::~TCVNLocalResultTableManager() {
  // The files close with their managers.
  Quietly([&] { ForceClose(); });
}

// A depth, not a flag, because steps nest: a step that asks IndexManager to build held back keys
// goes from 1 to 2 and back to 1, still inside its own work. The scope's destructor lowers the
// depth when the step throws too.
template <typename TStep>
auto TCVNLocalResultTableManager::OwnWork(TStep step) -> decltype(step()) {
  struct TScope {
    int32_t& Depth;
    explicit TScope(int32_t& depth) : Depth(depth) { ++Depth; }
    ~TScope() { --Depth; }
  } scope(FOwnWork);
  return step();
}

// ---- Members of both bases ----------------------------------------------------------------

int32_t TCVNLocalResultTableManager::UpdateCounter() {
  if (FOwnWork > 0) return TCVNTableManager::UpdateCounter();
  return TCVNQueryResultTableManager::UpdateCounter();
}

bool TCVNLocalResultTableManager::CheckForChanges(bool manualRefresh) {
  if (FOwnWork > 0) return TCVNTableManager::CheckForChanges(manualRefresh);
  return TCVNQueryResultTableManager::CheckForChanges(manualRefresh);
}

void TCVNLocalResultTableManager::Empty(bool ignoreConstraints) {
  // A query's result is the session's own: no rights to ask.
  OwnWork([&] { EmptyRows(ignoreConstraints); });
  // With no use but its lasting one and its query's, no cursor holds
  // navigators over the index: its next rows may wait for it again.
  if (UseCount() <= 2) FIndexNeeded = false;
}

void TCVNLocalResultTableManager::BeginBatchUpdate() {
  OwnWork([&] { TCVNTableManager::BeginBatchUpdate(); });
}

void TCVNLocalResultTableManager::FlushBatchUpdate() {
  OwnWork([&] { TCVNTableManager::FlushBatchUpdate(); });
}

void TCVNLocalResultTableManager::EndBatchUpdate() {
  OwnWork([&] { TCVNTableManager::EndBatchUpdate(); });
}

void TCVNLocalResultTableManager::AbortBatchUpdate() {
  OwnWork([&] { TCVNTableManager::AbortBatchUpdate(); });
}

bool TCVNLocalResultTableManager::BeginSortedInsert() {
  return OwnWork([&] { return TCVNTableManager::BeginDeferredIndexKeys(); });
}

void TCVNLocalResultTableManager::EndSortedInsert() {
  OwnWork([&] { TCVNTableManager::EndDeferredIndexKeys(); });
}

bool TCVNLocalResultTableManager::BeginOrderedInsert() {
  // Once its index was needed, a reader may hold navigators over it: the
  // table keeps its keys from then on.
  if (FIndexNeeded || IndexKeysHeldBack() || TableIndexes().Count() != 1) return false;
  // Stays false until EndOrderedInsert confirms the order, so IndexInRowOrder promises nothing
  // while rows are still arriving.
  FRowsInIndexOrder = false;
  return OwnWork([&] { return TCVNTableManager::BeginHeldBackIndexKeys(); });
}

void TCVNLocalResultTableManager::EndOrderedInsert(bool inOrder) {
  if (!IndexKeysHeldBack()) return;
  FRowsInIndexOrder = inOrder;
  // Rows out of order cannot stand in for the index, so its keys are built at once; rows in order
  // leave them held back until IndexManager is called.
  if (!inOrder) OwnWork([&] { TCVNTableManager::BuildHeldBackIndexes(); });
}

bool TCVNLocalResultTableManager::AppendOrderedRows(std::span<const uint8_t* const> rows) {
  return OwnWork([&] { return TCVNTableManager::AppendHeldBackRows(rows); });
}

TCVNIndexManager* TCVNLocalResultTableManager::IndexManager() {
  // Set even when no keys are held back: the caller may keep what it gets, so BeginOrderedInsert
  // refuses from here on until Empty clears the flag.
  FIndexNeeded = true;
  if (IndexKeysHeldBack() && FilesOpen()) OwnWork([&] { TCVNTableManager::BuildHeldBackIndexes(); });
  return TCVNTableManager::IndexManager();
}

bool TCVNLocalResultTableManager::IndexInRowOrder(int32_t indexNumber) {
  // Only index 0 can qualify, since BeginOrderedInsert accepts a table with exactly one index.
  return FRowsInIndexOrder && indexNumber == 0 && IndexKeysHeldBack() && FilesOpen();
}

void TCVNLocalResultTableManager::InsertRow(TCVNRowValues& rowValues, int32_t& rowNumber, int32_t& rowVersion,
                                            int32_t& rowUpdateCounter, bool keepRowID) {
  // The qualified call picks the base version, while virtual calls it makes still land here; the
  // raised depth makes those answer for the files.
  OwnWork(
      [&] { TCVNTableManager::InsertRow(rowValues, rowNumber, rowVersion, rowUpdateCounter, keepRowID); });
}

void TCVNLocalResultTableManager::UpdateRow(TCVNRowValues& rowValues, int32_t rowNumber, int32_t rowVersion,
                                            int32_t& rowUpdateCounter) {
  OwnWork([&] { TCVNTableManager::UpdateRow(rowValues, rowNumber, rowVersion, rowUpdateCounter); });
}

void TCVNLocalResultTableManager::DeleteRow(TCVNRowValues& rowValues, int32_t rowNumber, int32_t rowVersion,
                                            int32_t& rowUpdateCounter) {
  OwnWork([&] { TCVNTableManager::DeleteRow(rowValues, rowNumber, rowVersion, rowUpdateCounter); });
}

// ---- Raw reads ----------------------------------------------------------------------------

bool TCVNLocalResultTableManager::ReadRowByNumber(int32_t rowNumber, TCVNRowsetRow& row) {
  // Row numbers start at 1: with a last number of 5, both 0 and 6 give false. A number within the
  // range may still belong to a row that is not live, hence the status test below.
  if (!FilesOpen() || rowNumber < 1 || rowNumber > Rows().LastNumber()) return false;
  TCVNRowsetRow* stored = Rows().GetRow(rowNumber, false, CVN_DIRECTION_NONE, 0);
  // The status is kept in a local and the row copied before PutRow gives the stored row back;
  // stored is not used after that.
  const bool live = stored->Status() == TCVNRowsetRow::StatusLive;
  if (live) row.AssignRow(*stored);
  Rows().PutRow(stored);
  return live;
}

TCVNIndexNavigator& TCVNLocalResultTableManager::Navigator(int32_t indexNumber) {
  // Asking IndexManager here also builds held back keys, so the first raw read by index ends the
  // wait for them.
  if (!FilesOpen() || IndexManager() == nullptr || indexNumber < 0 || indexNumber >= TableIndexes().Count())
    throw std::logic_error("a raw read of a result table needs its open index");
  if (FNavigators.size() < static_cast<size_t>(TableIndexes().Count()))
    FNavigators.resize(static_cast<size_t>(TableIndexes().Count()));
  // One navigator per index, made on first use and then reused, so its position lasts from one raw
  // read to the next.
  std::unique_ptr<TCVNIndexNavigator>& navigator = FNavigators[static_cast<size_t>(indexNumber)];
  if (!navigator) navigator = std::make_unique<TCVNIndexNavigator>(*IndexManager(), indexNumber);
  return *navigator;
}

bool TCVNLocalResultTableManager::CopyCurrentRow(TCVNIndexNavigator& navigator, TCVNRowsetRow& row) {
  const int32_t number = navigator.GetRowNumber();
  return number > 0 && ReadRowByNumber(number, row);
}

bool TCVNLocalResultTableManager::ReadFirstRow(TCVNRowsetRow& row, int32_t indexNumber) {
  bool changes = false;
  TCVNIndexNavigator& navigator = Navigator(indexNumber);
  return navigator.First(changes) && CopyCurrentRow(navigator, row);
}

// Continues from where the last ReadFirstRow, ReadNextRow or FindRow on the same index left its
// navigator. False means the end, or an entry whose row could not be read as live.
bool TCVNLocalResultTableManager::ReadNextRow(TCVNRowsetRow& row, int32_t indexNumber) {
  bool changes = false;
  TCVNIndexNavigator& navigator = Navigator(indexNumber);
  return navigator.Next(changes) && CopyCurrentRow(navigator, row);
}

bool TCVNLocalResultTableManager::FindRow(TCVNRowsetRow& row, TCVNRowValues& rowValues, bool copyRow,
                                          int32_t indexNumber) {
  TCVNIndexNavigator& navigator = Navigator(indexNumber);
  TCVNIndex& index = TableIndexes().GetIndex(indexNumber);
  TCVNIndexKeyValues key(SessionCharacterSet(), index);
  TCVNIndexColumns& columns = index.IndexColumns();
  // The key follows the index's column order, not the table's: an index over the columns at
  // positions 3 and 1 takes value 3 first, then value 1.
  for (int32_t c = 0; c < columns.Count(); ++c)
    key.Add(rowValues.Value(columns.GetIndexColumn(c).FindSourceColumn()->Position()));
  bool changes = false;
  // Only a search result of 0 counts as found.
  if (navigator.Search(key, 0, false, changes) != 0 || navigator.GetRowNumber() <= 0) return false;
  if (copyRow) CopyCurrentRow(navigator, row);
  return true;
}

void TCVNLocalResultTableManager::CloseObject() {
  FNavigators.clear();
  FKeptNavigator.reset();
  FKeptLists.reset();
  TCVNTableManager::CloseObject();
}

// ---- Cursors ------------------------------------------------------------------------------

void TCVNLocalResultTableManager::KeepCursorNavigator(std::unique_ptr<TCVNCursorRowsetNavigator>& navigator,
                                                      int32_t characterSet) noexcept {
  // A refused navigator stays with the caller. Refusing while the files are closed keeps one from
  // being stored after CloseObject has cleared the place.
  if (FKeptNavigator != nullptr || navigator == nullptr || !FilesOpen()) return;
  FKeptNavigator = std::move(navigator);
  FKeptNavigatorCharacterSet = characterSet;
}

bool TCVNLocalResultTableManager::TakeCursorNavigator(std::unique_ptr<TCVNCursorRowsetNavigator>& navigator,
                                                      int32_t characterSet) noexcept {
  // A cursor in another character set gets false and the kept navigator stays for a later match; a
  // successful take empties the place for the next keep.
  if (FKeptNavigator == nullptr || FKeptNavigatorCharacterSet != characterSet || !FilesOpen()) return false;
  navigator = std::move(FKeptNavigator);
  return true;
}

void TCVNLocalResultTableManager::KeepCursorLists(std::unique_ptr<TCVNCursorLists>& lists,
                                                  int32_t characterSet) noexcept {
  // Unlike the navigator, the lists read no file, so they may be kept and taken while the files
  // are closed.
  if (FKeptLists != nullptr || lists == nullptr) return;
  FKeptLists = std::move(lists);
  FKeptListsCharacterSet = characterSet;
}

bool TCVNLocalResultTableManager::TakeCursorLists(std::unique_ptr<TCVNCursorLists>& lists,
                                                  int32_t characterSet) noexcept {
  if (FKeptLists == nullptr || FKeptListsCharacterSet != characterSet) return false;
  lists = std::move(FKeptLists);
  return true;
}

}  // namespace cvn
