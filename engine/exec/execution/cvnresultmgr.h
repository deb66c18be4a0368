#pragma once
// TCVNQueryResultTableManager: the manager of a query's result table, a
// temporary table of the session that a query is evaluated into and that the
// client then reads through an ordinary cursor. The local engine implements
// it on its table manager (the table's files, raw row operations and batch
// updates); what this class adds is how a result table answers for changes:
// its update counter follows the tables the query reads, so that a cursor on
// the result sees it as changed whenever a source changed, and a change check
// runs the query again (every time for a view, on request for a query).
//
// Rows of a result table are written with the raw row operations, never
// through a cursor: no triggers, constraints or row locks apply to it.
//
// A result table belongs to one session; its manager is used by the thread
// of that session only.

#include <cstdint>
#include <memory>
#include <span>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/storage/indexes/cvnindexkey.h"
#include "engine/storage/rows/cvnrowsetfile.h"
#include "engine/storage/rows/cvnrowvalues.h"
#include "engine/storage/services/cvncursortablemgr.h"

namespace cvn {

// What a result table asks of the query whose result it holds (the query
// manager implements it).
class TCVNResultQuery {
 public:
  virtual ~TCVNResultQuery() = default;
  // The query is filling its result table now.
  virtual bool CreatingResult() const = 0;
  // The sum of the update counters of every table the query reads.
  virtual int32_t GetReferencedUpdateCounter() = 0;
  // The query of a view: its result is brought up to date on every check.
  virtual bool IsViewQuery() const = 0;
  // Runs the query again into its result table (no cursor, no progress);
  // whether that run found changes.
  virtual bool RefreshResult() = 0;
};

class TCVNQueryResultTableManager {
 public:
  // queryManager: the query whose result the table holds; nullptr for a
  // named result table.
  explicit TCVNQueryResultTableManager(TCVNResultQuery* queryManager = nullptr)
      : FQueryManager(queryManager) {}
  virtual ~TCVNQueryResultTableManager() = default;
  TCVNQueryResultTableManager(const TCVNQueryResultTableManager&) = delete;
  TCVNQueryResultTableManager& operator=(const TCVNQueryResultTableManager&) = delete;

  TCVNResultQuery* QueryManager() const noexcept { return FQueryManager; }
  // A new query (or none) forgets the lone source of the last.
  void SetQueryManager(TCVNResultQuery* value) noexcept {
    FQueryManager = value;
    FLoneSource = nullptr;
  }
  // The one table the finished result was read from, when it reads exactly
  // one: its counter is then the query's referenced counter, read without
  // asking the query. The query sets it after each build and clears it while
  // it builds (the table's own counter answers then); nullptr otherwise.
  // Requires: source lives while it is set here (the query's tables do).
  void SetLoneSource(TCVNCursorTableManager* source) noexcept { FLoneSource = source; }

  // ---- How a result table answers for changes -------------------------------------------
  // While the query builds the result (or without a query), the table's own
  // counter; otherwise the counter of the tables the query reads.
  virtual int32_t UpdateCounter() {
    if (FLoneSource != nullptr) return FLoneSource->UpdateCounter();
    return QueryUpdateCounter();
  }
  // With a query that is not building the result: when asked by the client
  // (manualRefresh) or always for a view, the query runs again and its
  // found-changes answer is returned. Otherwise false.
  virtual bool CheckForChanges(bool manualRefresh);

  // ---- The table (the local engine's table manager answers) -----------------------------
  // The same manager as the cursors see it, when it is one (a cursor over the
  // result reads it through that side); null here.
  virtual TCVNCursorTableManager* CursorTableManager() noexcept { return nullptr; }
  // "__RowID" first, then one column per select item.
  virtual TCVNColumns& TableColumns() = 0;
  virtual TCVNIndexes& TableIndexes() = 0;
  virtual TCVNRowsetManager& RowsetManager() = 0;
  // The sum of the table's row, index and BLOB file counters.
  virtual int32_t TableUpdateCounter() = 0;
  virtual int32_t RowCount() = 0;
  // The row file's last row number, deleted rows included.
  virtual int32_t PhysicalRowCount() = 0;

  // ---- Raw row operations ---------------------------------------------------------------
  // An empty row block of the table, outside its cache.
  virtual std::unique_ptr<TCVNRowsetRow> CreateNewRow() = 0;
  // Stores the row and its key in every index. Item 0 gets the next row ID
  // unless keepRowID; number, version and update counter come back.
  virtual void InsertRow(TCVNRowValues& rowValues, int32_t& rowNumber, int32_t& rowVersion,
                         int32_t& rowUpdateCounter, bool keepRowID) = 0;
  // Positions the row navigator on a stored row before UpdateRow or DeleteRow.
  virtual void GotoRowNumber(int32_t rowNumber) = 0;
  // The stored row rowNumber takes the values (and its keys with them); the
  // new update counter comes back.
  virtual void UpdateRow(TCVNRowValues& rowValues, int32_t rowNumber, int32_t rowVersion,
                         int32_t& rowUpdateCounter) = 0;
  virtual void DeleteRow(TCVNRowValues& rowValues, int32_t rowNumber, int32_t rowVersion,
                         int32_t& rowUpdateCounter) = 0;
  // Copies the stored row rowNumber into row; false past the last row or for
  // a deleted row.
  virtual bool ReadRowByNumber(int32_t rowNumber, TCVNRowsetRow& row) = 0;
  // Moves the navigator of index indexNumber to its first (next) entry and
  // copies that row into row; false at the end (row unchanged).
  virtual bool ReadFirstRow(TCVNRowsetRow& row, int32_t indexNumber) = 0;
  virtual bool ReadNextRow(TCVNRowsetRow& row, int32_t indexNumber) = 0;
  // Searches index indexNumber for the key that rowValues give (their
  // values of the index's columns) and leaves its navigator on the first
  // entry with that key, from which ReadNextRow goes on. With copyRow a
  // found row is copied into row (unchanged when none is found).
  virtual bool FindRow(TCVNRowsetRow& row, TCVNRowValues& rowValues, bool copyRow, int32_t indexNumber) = 0;
  // Deletes every row.
  virtual void Empty(bool ignoreConstraints) = 0;

  // ---- Rows stored in key order ----------------------------------------------------------
  // Rows inserted from now on until EndSortedInsert keep their keys out of
  // the indexes, which then load them in one pass (as an index build does).
  // False, and nothing changes, where the table cannot (an index that holds
  // keys already, a text or unique index): each insert stores its keys then.
  // Until the end only inserts may change the table.
  virtual bool BeginSortedInsert() { return false; }
  // Stores the keys kept since BeginSortedInsert; also after a failed insert,
  // so that the rows stored have their keys.
  virtual void EndSortedInsert() {}

  // ---- Rows stored in the order of the result index ---------------------------------------
  // Rows inserted from now on until EndOrderedInsert store no index keys:
  // the caller inserts them in the order of the table's one index (equal
  // keys in the order they come). With inOrder the index is then built only
  // when something needs it (a search or range on it, a change of a row);
  // a walk in its order walks the row file meanwhile. Without inOrder it is
  // built at once. False, and nothing changes, where the table cannot (not
  // empty, more than one index, an index that holds keys): each insert then
  // stores its keys.
  virtual bool BeginOrderedInsert() { return false; }
  virtual void EndOrderedInsert(bool /*inOrder*/) {}
  // Between those two: inserts rows, in order, as InsertRow (new row IDs)
  // inserts each, in one pass; each row is the bytes after the row header
  // of result row values, RowsetRowSize - 17 of them (the row ID slot is
  // filled here). False, and nothing stored, where the table cannot (a
  // column an insert fills in or checks, a BLOB column, no ordered insert):
  // InsertRow then stores each.
  virtual bool AppendOrderedRows(std::span<const uint8_t* const> /*rows*/) { return false; }

  // ---- A spare result row ----------------------------------------------------------------
  // The result row of a finished build and its values (made for
  // characterSet) may be kept for the next build over the same columns,
  // which would otherwise make them again: Keep takes them from the
  // arguments when it keeps them (the caller frees what is left there). Take
  // hands back a kept pair made for characterSet, the values bound to the row.
  // asMade: the build left the pair as a new build's start leaves it (see
  // TCVNQueryResultRows::LeaveResultRowAsMade); Take tells it where asked.
  // Only a table that says so (SetKeepsResultRow) keeps a pair; the pair is
  // held here, so that each build's take and keep are a few moves without a
  // call.
  void KeepResultRow(std::unique_ptr<TCVNRowsetRow>& row, std::unique_ptr<TCVNRowsetRowValues>& values,
                     int32_t characterSet, bool asMade = false) noexcept {
    if (!FKeepsResultRow || FKeptRow != nullptr || row == nullptr || values == nullptr) return;
    FKeptRowValues = std::move(values);
    FKeptRow = std::move(row);
    FKeptRowCharacterSet = characterSet;
    FKeptRowAsMade = asMade;
  }
  bool TakeResultRow(std::unique_ptr<TCVNRowsetRow>& row, std::unique_ptr<TCVNRowsetRowValues>& values,
                     int32_t characterSet, bool* asMade = nullptr) noexcept {
    if (FKeptRow == nullptr || FKeptRowCharacterSet != characterSet) return false;
    row = std::move(FKeptRow);
    values = std::move(FKeptRowValues);
    if (asMade != nullptr) *asMade = FKeptRowAsMade;
    FKeptRowAsMade = false;
    return true;
  }

  // ---- Batch updates (a transaction of the table unless one is running) -----------------
  virtual void BeginBatchUpdate() = 0;
  virtual void FlushBatchUpdate() = 0;
  virtual void EndBatchUpdate() = 0;
  virtual void AbortBatchUpdate() = 0;

 protected:
  // Whether KeepResultRow keeps a pair; off at first.
  void SetKeepsResultRow(bool value) noexcept { FKeepsResultRow = value; }
  // Frees the kept result row (values first).
  void DropKeptResultRow() noexcept {
    FKeptRowValues.reset();
    FKeptRow.reset();
    FKeptRowAsMade = false;
  }

 private:
  // UpdateCounter without a lone source.
  int32_t QueryUpdateCounter();

  TCVNResultQuery* FQueryManager;
  TCVNCursorTableManager* FLoneSource = nullptr;
  // The kept result row and its values (declared after it: they go first),
  // made for FKeptRowCharacterSet; kept as a new build's start leaves it
  // (see KeepResultRow).
  std::unique_ptr<TCVNRowsetRow> FKeptRow;
  std::unique_ptr<TCVNRowsetRowValues> FKeptRowValues;
  int32_t FKeptRowCharacterSet = 0;
  bool FKeptRowAsMade = false;
  bool FKeepsResultRow = false;
};

// A result of at most one row that the database holds in memory instead of
// in a result table (TCVNExecutionDatabase::OpenMemoryResult): the same raw
// row operations and a cursor side over its rows, without a temporary table
// of the session, a transaction or an index. The query that built it holds
// one use and each cursor over it another (taken with AddUse, given back by
// the cursor's close), so that a cursor may outlive the query; the last use
// given back frees the result. Used by the thread of the session that made it.
class TCVNMemoryResult : public TCVNQueryResultTableManager {
 public:
  using TCVNQueryResultTableManager::TCVNQueryResultTableManager;
  virtual void AddUse() = 0;
  // Gives one use back; the last one frees the result.
  virtual void ReleaseUse() = 0;
  // Stores, as InsertRow would store them, values that are NULL but for the
  // row ID and number, a whole number of dataType (SmallInt, Integer or
  // BigInt), in column position, without values to hold them: true when it
  // can do so in place (the row of the last query rewritten). False, and
  // nothing changed, otherwise; InsertRow then serves. Raises as InsertRow.
  virtual bool InsertLoneNumber(int32_t /*position*/, int32_t /*dataType*/, int64_t /*number*/) {
    return false;
  }
};

}  // namespace cvn
