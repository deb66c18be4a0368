#pragma once
// A stand-in for the local engine's manager of a query result table: the
// storage tests' stand-in table (real row, index and BLOB files in a folder)
// with the raw row operations a query manager fills its result with, and a
// stand-in query whose answers a test sets and whose refreshes it counts.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/exec/execution/cvnresultmgr.h"
#include "engine/storage/indexes/cvnindexnav.h"
#include "tests/engine/storage/cursors/support_cursortable.h"

namespace cvn::test {

class TTestResultQuery : public TCVNResultQuery {
 public:
  bool Creating = false;
  bool View = false;
  int32_t ReferencedCounter = 0;
  bool RefreshFindsChanges = true;
  int32_t Refreshes = 0;

  bool CreatingResult() const override { return Creating; }
  int32_t GetReferencedUpdateCounter() override { return ReferencedCounter; }
  bool IsViewQuery() const override { return View; }
  bool RefreshResult() override {
    ++Refreshes;
    return RefreshFindsChanges;
  }
};

// Add the columns and indexes to Definition, then OpenTable.
class TTestResultTable : public TCursorTable, public TCVNQueryResultTableManager {
 public:
  TTestResultTable(TCVNFileManager& files, std::u16string folder, TCVNResultQuery* query = nullptr);
  ~TTestResultTable() override;

  // ---- Both managers --------------------------------------------------------------------
  int32_t UpdateCounter() override { return TCVNQueryResultTableManager::UpdateCounter(); }
  // Inside a raw row operation the stand-in checks its files, as a table
  // manager does; a cursor's check goes to the query.
  bool CheckForChanges(bool manualRefresh) override {
    if (FInRowOperation) return TCursorTable::CheckForChanges(manualRefresh);
    return TCVNQueryResultTableManager::CheckForChanges(manualRefresh);
  }
  TCVNColumns& TableColumns() override { return Definition.Columns; }
  TCVNIndexes& TableIndexes() override { return Definition.Indexes; }
  TCVNRowsetManager& RowsetManager() override { return Rows(); }
  int32_t RowCount() override { return TCursorTable::RowCount(); }
  int32_t PhysicalRowCount() override { return Rows().LastNumber(); }
  void Empty(bool ignoreConstraints) override { TCursorTable::Empty(ignoreConstraints); }
  void BeginBatchUpdate() override { TCursorTable::BeginBatchUpdate(); }
  void FlushBatchUpdate() override { TCursorTable::FlushBatchUpdate(); }
  void EndBatchUpdate() override { TCursorTable::EndBatchUpdate(); }
  void AbortBatchUpdate() override { TCursorTable::AbortBatchUpdate(); }

  // ---- TCVNQueryResultTableManager ------------------------------------------------------
  int32_t TableUpdateCounter() override { return TCursorTable::UpdateCounter(); }
  std::unique_ptr<TCVNRowsetRow> CreateNewRow() override { return Rows().CreateNewRow(); }
  // keepRowID is not supported here (std::logic_error).
  void InsertRow(TCVNRowValues& rowValues, int32_t& rowNumber, int32_t& rowVersion, int32_t& rowUpdateCounter,
                 bool keepRowID) override;
  void GotoRowNumber(int32_t rowNumber) override { FCurrentRowNumber = rowNumber; }
  // Requires: rowNumber is the row GotoRowNumber chose (std::logic_error).
  void UpdateRow(TCVNRowValues& rowValues, int32_t rowNumber, int32_t rowVersion,
                 int32_t& rowUpdateCounter) override;
  void DeleteRow(TCVNRowValues& rowValues, int32_t rowNumber, int32_t rowVersion,
                 int32_t& rowUpdateCounter) override;
  bool ReadRowByNumber(int32_t rowNumber, TCVNRowsetRow& row) override;
  bool ReadFirstRow(TCVNRowsetRow& row, int32_t indexNumber) override;
  bool ReadNextRow(TCVNRowsetRow& row, int32_t indexNumber) override;
  bool FindRow(TCVNRowsetRow& row, TCVNRowValues& rowValues, bool copyRow, int32_t indexNumber) override;

  // Row numbers in the order of index indexNumber.
  std::vector<int32_t> RowNumbersInIndexOrder(int32_t indexNumber);

 private:
  TCVNIndexNavigator& Navigator(int32_t indexNumber);
  // The navigator's current row into row; false when it stands on none.
  bool CopyCurrentRow(TCVNIndexNavigator& navigator, TCVNRowsetRow& row);

  std::vector<std::unique_ptr<TCVNIndexNavigator>> FNavigators;
  int32_t FCurrentRowNumber = 0;
  bool FInRowOperation = false;
};

}  // namespace cvn::test
