#pragma once
// TCVNViewManager: the open state of one view of an open database. It makes
// the view usable like a table: it compiles the view, runs the view's query
// through a query manager of execution and passes every row operation on to
// the manager of the table under the query's result. A view whose query is
// a live result on one base table is updatable: its cursors show the base
// table's rows that satisfy the query and write straight into that table
// (with WITH CHECK OPTION a row the view would not show is refused). Any
// other view is read-only: its query is evaluated into a result table of the
// session, and its cursors read that table.
//
// The view's query is user-written SQL: it runs with the view owner's
// rights, in the manager's own evaluation context.
//
// TCVNRoutineManager: the open state of one procedure or function: the
// routine compiled, its SQL body prepared on the session's evaluator, or its
// external module loaded, while the routine is in use.
//
// TCVNViewManagers, TCVNRoutineManagers: the managers of a database's views
// and routines, one per object.
//
// What they need of their database is TCVNViewDatabase (cvnviewdatabase.h).
//
// All of them belong to one database manager of one session and are used by
// that session's thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/exec/query/cvnquerymanager.h"
#include "engine/local/schema/cvnvirtualtable.h"
#include "engine/local/views/cvnviewdatabase.h"
#include "engine/storage/cursors/cvncursorvalue.h"

namespace cvn {

class TCVNBaseTable;
class TCVNQueryResultTableManager;
class TCVNRoutine;
class TCVNView;

class TCVNViewManager : public TCVNVirtualTableManager, private TCVNTableReferenceHost {
 public:
  // Requires: the database manager and the view outlive the manager.
  TCVNViewManager(TCVNViewDatabase& databaseManager, TCVNView& view);
  // Closes what is still open; errors are dropped.
  ~TCVNViewManager() override;

  TCVNView& View() const noexcept { return FView; }
  // The view's query while the view is open; nullptr otherwise.
  TCVNQueryManager* QueryManager() const noexcept { return FQueryManager.get(); }
  // The manager of the table under the query's result while the view is
  // initialised: the base table of an updatable view (also through views on
  // views), the result table of a read-only one.
  TCVNVirtualTableManager* BaseTableManager() const noexcept { return FBaseTableManager; }
  // Whether the open view's query is a live result on its base table.
  bool LiveView() const noexcept { return FLive; }

  // A cursor on the view's query: a live cursor on the base table for an
  // updatable view, a read-only cursor on the query's result otherwise. The
  // cursor gets a filter layer of its own above the view's conditions, and
  // gives its use of the view back when it goes. indexed is the view's
  // order either way.
  std::unique_ptr<TCVNLocalCursor> CreateCursor(std::u16string_view cursorName, bool readOnly, bool indexed,
                                                bool exclusive) override;
  // The tables (and views) the open view's query keeps open are still
  // visible to the view's owner, whose rights the query runs with: a
  // statement that keeps a cursor on the view asks before each run (401
  // otherwise). Nothing while the view is not open.
  void CheckKeptSources();
  // A view that is not a live result refuses changes.
  bool VirtualTableReadOnly() const override;
  TCVNTriggers* TableTriggers() const override;

  // ---- Row writers: the base table's (its constraints, keys and publishing
  // apply; its own triggers do not run) ----
  void InsertRow(TCVNRowValues& newValues, int32_t& newRowNumber, int32_t& newRowVersion,
                 int32_t& newRowUpdateCounter, bool keepExistingValues) override;
  void UpdateRow(TCVNRowValues& rowValues, int32_t rowNumber, int32_t rowVersion,
                 int32_t& rowUpdateCounter) override;
  void DeleteRow(TCVNRowValues& rowValues, int32_t rowNumber, int32_t rowVersion,
                 int32_t& rowUpdateCounter) override;
  std::unique_ptr<TCVNRowValues> CreateNewRow() override;
  bool ReadRowByNumber(int32_t rowNumber, TCVNRowValues& values) override;
  bool LockAndRefreshRow(TCVNBaseObject* owner, int32_t rowNumber, int32_t rowVersion,
                         int32_t rowUpdateCounter, int32_t rowID, bool skipRowModifiedCheck,
                         bool forceRowModifiedCheck, bool keepTransactionLock) override;
  bool RowLocked(int32_t rowNumber) const override;
  bool InBatchUpdate() const override;

  // ---- TCVNCursorTableManager: the base table's, named as the view ----
  std::u16string TableTypeName() const override { return u"view"; }
  std::u16string TableName() const override;
  TCVNColumns& TableColumns() override;
  TCVNIndexes& TableIndexes() override;
  TCVNRowsetManager& RowsetManager() override;
  TCVNIndexManager* IndexManager() override;
  int32_t UpdateCounter() override;
  int32_t RowCount() override;
  int32_t BatchSize() const override;
  // A read-only view raises its read-only error (operation: "INSERT", ...).
  void CheckReadOnly(std::u16string_view operation) override;
  void CheckSystemObject() override {}
  int32_t SessionCharacterSet() const override;
  TCVNRowLockProtocol RowLockProtocol() const override;
  TCVNProgressReporter& Progress() override;
  void StatusMessage(std::u16string_view text) override;
  void LogException(const std::exception& error, int32_t functionCode) override;
  bool CheckForChanges(bool manualRefresh) override;
  void LockReadObject() override;
  void UnlockReadObject() override;
  bool LockAndRefresh(TCVNBaseObject* owner, int32_t rowNumber, int32_t rowVersion, int32_t rowUpdateCounter,
                      int32_t rowID, bool skipRowModifiedCheck, bool forceRowModifiedCheck,
                      bool keepTransactionLock) override;
  void Refresh(int32_t rowNumber, int32_t rowVersion, int32_t rowUpdateCounter, int32_t rowID,
               bool skipRowModifiedCheck, bool forceRowModifiedCheck) override;
  void Unlock(int32_t rowNumber) override;
  void UnlockAll(TCVNBaseObject* owner) override;
  void CheckLockVisibility(int32_t previousNumber, int32_t rowNumber) override;
  void FillDefaultValues(TCVNRowValues& values) override;
  void Flush() override;
  // Empties the base table (an updatable view only), with the rights on the
  // base table that EMPTY TABLE of it asks.
  void Empty(bool ignoreConstraints) override;
  void BeginBatchUpdate() override;
  void FlushBatchUpdate() override;
  void EndBatchUpdate() override;
  void AbortBatchUpdate() override;
  void ReadBlobStream(int32_t rowVersion, int32_t blockNumber, TCVNMemoryStream& blobStream,
                      bool decompress) override;
  void WriteBlobStream(int32_t rowVersion, int32_t& blockNumber, TCVNMemoryStream& blobStream,
                       int32_t blobCompression, int32_t& compressedSize) override;
  void EvaluateColumn(TCVNExprToken* tokens, TCVNRowValues& rowValues, TCVNValue* value) override;
  TCVNConditionEvaluator* FilterEvaluator() override;
  bool ShowsView() const override { return true; }
  // The live filter of this view's conditions on cursor (a cursor of a view
  // on this one, or a query's live result on this view), and those of the
  // views under it.
  void AddViewConditions(TCVNLocalCursor& cursor) override;
  // Activates the inactive filters of cursor that this view's query made
  // (AddViewConditions), then those of the views under it.
  void ActivateViewConditions(TCVNLocalCursor& cursor) override;
  const TCVNDigest& SignatureDigest() const override;
  bool ValidateSignature(const TCVNDigest& digest) const override;
  TCVNCachedUpdatesManager& CachedUpdatesManager() override;
  void BeginLoadUpdates() override;
  void LoadUpdatesFromStream(TCVNStream& stream, int32_t updatesSize, uint32_t loadOptions) override;
  void EndLoadUpdates() override;

 protected:
  // Compiles the view and makes its query manager (live results wanted,
  // constrained with WITH CHECK OPTION).
  void OpenObject() override;
  // Prepares the query and opens the table under its result.
  void InitializeObject() override;
  // Releases the query's expressions (not a temporary view's) and the result table.
  void UninitializeObject() override;
  // Frees the query manager (its source cursors with it) and decompiles the view.
  void CloseObject() override;

 private:
  // The base table manager; std::logic_error outside initialise and uninitialise.
  TCVNVirtualTableManager& Base() const;
  // Runs step as the view's owner in the manager's own context.
  template <typename TStep>
  auto AsOwner(TStep step) -> decltype(step());
  // ---- TCVNTableReferenceHost: the query's FROM entries through the database ----
  std::unique_ptr<TCVNLocalCursor> OpenTableReference(TCVNExprToken& tableToken) override;
  void CloseTableReference(TCVNExprToken& tableToken) override;
  void CheckKeptTableReference(TCVNExprToken& tableToken, TCVNLocalCursor& cursor) override;
  bool CheckProgressInterval() override;

  TCVNViewDatabase& FDatabaseManager;
  TCVNView& FView;
  std::unique_ptr<TCVNQueryManager> FQueryManager;
  TCVNVirtualTableManager* FBaseTableManager = nullptr;
  bool FLive = false;
  // The view this one reads, when it reads a view; a view in that chain is read-only.
  TCVNViewManager* FInnerView = nullptr;
  bool FInnerReadOnly = false;
  // A read-only view's result table while initialised.
  TCVNBaseTable* FResultTable = nullptr;
  TCVNQueryResultTableManager* FResultTableManager = nullptr;
};

class TCVNRoutineManager : public TCVNSchemaObjectManager {
 public:
  // Requires: the database manager and the routine outlive the manager.
  TCVNRoutineManager(TCVNViewDatabase& databaseManager, TCVNRoutine& routine);
  ~TCVNRoutineManager() override;

  TCVNRoutine& Routine() const noexcept { return FRoutine; }

 protected:
  // Compiles the routine; an external one has its module opened.
  void OpenObject() override;
  // An SQL routine's body is prepared on the session's evaluator.
  void InitializeObject() override;
  void UninitializeObject() override;
  // Closes the module and decompiles the routine. Never raises: a failure is
  // logged as an error event (function code 0).
  void CloseObject() override;

 private:
  TCVNRoutine& FRoutine;
};

class TCVNViewManagers : public TCVNSchemaObjectManagers {
 public:
  // Requires: the database manager outlives the list.
  explicit TCVNViewManagers(TCVNViewDatabase& databaseManager);

 protected:
  std::unique_ptr<TCVNSchemaObjectManager> CreateManager(TCVNPrivilegedConfigObject& schemaObject) override;

 private:
  TCVNViewDatabase& FDatabaseManager;
};

class TCVNRoutineManagers : public TCVNSchemaObjectManagers {
 public:
  // Requires: the database manager outlives the list.
  explicit TCVNRoutineManagers(TCVNViewDatabase& databaseManager);

 protected:
  std::unique_ptr<TCVNSchemaObjectManager> CreateManager(TCVNPrivilegedConfigObject& schemaObject) override;

 private:
  TCVNViewDatabase& FDatabaseManager;
};

}  // namespace cvn
