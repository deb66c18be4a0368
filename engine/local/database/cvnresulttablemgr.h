#pragma once
// TCVNLocalResultTableManager: the table manager of a query result table (a
// temporary table of the session marked as a result set), which execution
// fills with raw row operations and a client reads through an ordinary
// cursor. It is a database table manager and exec's result-table manager at
// once: the members both declare (the table's columns, indexes and rows, row
// count, Empty, the batch calls, the row changes) are the table manager's.
// UpdateCounter and CheckForChanges answer for the query (the tables it
// reads) when a cursor asks, and for the table's own files inside the raw
// row operations and the table manager's own steps.
//
// A result table belongs to one session; its manager is used by the thread
// of that session only.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/exec/execution/cvnresultmgr.h"
#include "engine/local/database/cvndbtables.h"
#include "engine/storage/cursors/cvncursor.h"
#include "engine/storage/indexes/cvnindexnav.h"
#include "engine/storage/navigators/cvncursornavs.h"

namespace cvn {

namespace internal {
// Gives exec's CreateNewRow (a row block) a name of its own, apart from the
// table manager's CreateNewRow (row values) of the same parameters.
class TCVNResultRowFactory : public TCVNQueryResultTableManager {
 public:
  using TCVNQueryResultTableManager::TCVNQueryResultTableManager;
  std::unique_ptr<TCVNRowsetRow> CreateNewRow() final { return CreateNewResultRow(); }

 protected:
  virtual std::unique_ptr<TCVNRowsetRow> CreateNewResultRow() = 0;
};
}  // namespace internal

class TCVNLocalResultTableManager : public TCVNDatabaseTableManager, public internal::TCVNResultRowFactory {
 public:
  // Requires: the table and session outlive the manager. Nothing is opened.
  TCVNLocalResultTableManager(TCVNBaseTable& table, TCVNTableSession& session, TCVNTableEvaluator& evaluator);
  ~TCVNLocalResultTableManager() override;

  // ---- Members of both bases --------------------------------------------------------------
  // The query's (cursors), or the files' inside the manager's own work.
  int32_t UpdateCounter() override;
  bool CheckForChanges(bool manualRefresh) override;
  TCVNCursorTableManager* CursorTableManager() noexcept override { return this; }
  TCVNColumns& TableColumns() override { return TCVNTableManager::TableColumns(); }
  TCVNIndexes& TableIndexes() override { return TCVNTableManager::TableIndexes(); }
  TCVNRowsetManager& RowsetManager() override { return TCVNTableManager::RowsetManager(); }
  int32_t RowCount() override { return TCVNTableManager::RowCount(); }
  void Empty(bool ignoreConstraints) override;
  void BeginBatchUpdate() override;
  void FlushBatchUpdate() override;
  void EndBatchUpdate() override;
  void AbortBatchUpdate() override;
  bool BeginSortedInsert() override;
  void EndSortedInsert() override;
  bool BeginOrderedInsert() override;
  void EndOrderedInsert(bool inOrder) override;
  bool AppendOrderedRows(std::span<const uint8_t* const> rows) override;
  // Builds an index held back by an ordered insert first.
  TCVNIndexManager* IndexManager() override;
  bool IndexInRowOrder(int32_t indexNumber) override;
  // keepRowID: item 0 keeps its row ID.
  void InsertRow(TCVNRowValues& rowValues, int32_t& rowNumber, int32_t& rowVersion, int32_t& rowUpdateCounter,
                 bool keepRowID) override;
  void UpdateRow(TCVNRowValues& rowValues, int32_t rowNumber, int32_t rowVersion,
                 int32_t& rowUpdateCounter) override;
  void DeleteRow(TCVNRowValues& rowValues, int32_t rowNumber, int32_t rowVersion,
                 int32_t& rowUpdateCounter) override;

  // ---- TCVNQueryResultTableManager ------------------------------------------------------
  int32_t TableUpdateCounter() override { return TCVNTableManager::UpdateCounter(); }
  int32_t PhysicalRowCount() override { return Rows().LastNumber(); }
  // The row changes find their row themselves.
  void GotoRowNumber(int32_t /*rowNumber*/) override {}
  using TCVNTableManager::ReadRowByNumber;
  bool ReadRowByNumber(int32_t rowNumber, TCVNRowsetRow& row) override;
  bool ReadFirstRow(TCVNRowsetRow& row, int32_t indexNumber) override;
  bool ReadNextRow(TCVNRowsetRow& row, int32_t indexNumber) override;
  bool FindRow(TCVNRowsetRow& row, TCVNRowValues& rowValues, bool copyRow, int32_t indexNumber) override;

  // ---- Cursors ---------------------------------------------------------------------------
  // The row navigator and the column lists of the last result cursor gone
  // are kept for the next cursor over this result in the same character
  // set (a prepared query's next run, or a query of the same shape that
  // takes the table idle): each query's reader makes a cursor and deletes
  // it, which copied the definition's columns and indexes and mapped them
  // again every run. The definition of a result table never changes; the
  // navigator goes before the row file it reads.
  void KeepCursorNavigator(std::unique_ptr<TCVNCursorRowsetNavigator>& navigator,
                           int32_t characterSet) noexcept override;
  bool TakeCursorNavigator(std::unique_ptr<TCVNCursorRowsetNavigator>& navigator,
                           int32_t characterSet) noexcept override;
  void KeepCursorLists(std::unique_ptr<TCVNCursorLists>& lists, int32_t characterSet) noexcept override;
  bool TakeCursorLists(std::unique_ptr<TCVNCursorLists>& lists, int32_t characterSet) noexcept override;
  // Whether a cursor's lists are kept (for tests).
  bool HasKeptCursorLists() const noexcept { return FKeptLists != nullptr; }

 protected:
  std::unique_ptr<TCVNRowsetRow> CreateNewResultRow() override { return Rows().CreateNewRow(); }
  // The navigators of the raw reads go before the files.
  void CloseObject() override;

 private:
  // Marks the manager's own work on its files for the span of a step.
  template <typename TStep>
  auto OwnWork(TStep step) -> decltype(step());
  TCVNIndexNavigator& Navigator(int32_t indexNumber);
  bool CopyCurrentRow(TCVNIndexNavigator& navigator, TCVNRowsetRow& row);

  std::vector<std::unique_ptr<TCVNIndexNavigator>> FNavigators;
  int32_t FOwnWork = 0;
  // The rows lie in the order of the index, whose keys are held back.
  bool FRowsInIndexOrder = false;
  // Something asked for the index file (IndexManager).
  bool FIndexNeeded = false;
  // What the last cursor gone left for the next, in the character set beside.
  std::unique_ptr<TCVNCursorRowsetNavigator> FKeptNavigator;
  int32_t FKeptNavigatorCharacterSet = 0;
  std::unique_ptr<TCVNCursorLists> FKeptLists;
  int32_t FKeptListsCharacterSet = 0;
};

}  // namespace cvn
