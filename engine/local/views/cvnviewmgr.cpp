#include "engine/local/views/cvnviewmgr.h"

#include <stdexcept>

#include "engine/catalog/routines/cvnroutine.h"
#include "engine/catalog/views/cvnview.h"
#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/exec/managers/cvnexecdatabase.h"
#include "engine/exec/results/cvnresulttable.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/storage/cursors/cvnindexedcursor.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/cursors/cvnlocalfilters.h"

namespace cvn {

namespace {

// The session's evaluator; a view's query and a routine's body cannot run
// without one. Requires: a session with an evaluator (std::logic_error).
TCVNLocalExprEvaluator& SessionEvaluatorOf(TCVNSchemaObjectHost& host) {
  TCVNLocalExprEvaluator* evaluator = host.SessionEvaluator();
  if (evaluator == nullptr) throw std::logic_error("a view or routine needs the session's evaluator");
  return *evaluator;
}

// Installs a copy of context on the evaluator until the end of the scope.
class TContextScope {
 public:
  TContextScope(TCVNLocalExprEvaluator& evaluator, const TCVNEvaluatorContext& context)
      : FEvaluator(evaluator), FPrevious(evaluator.PushContext(context)) {}
  ~TContextScope() { FEvaluator.PopContext(FPrevious); }
  TContextScope(const TContextScope&) = delete;
  TContextScope& operator=(const TContextScope&) = delete;

 private:
  TCVNLocalExprEvaluator& FEvaluator;
  TCVNEvaluatorContext* FPrevious;
};

}  // namespace

// ---- TCVNViewManager ------------------------------------------------------------------------

TCVNViewManager::TCVNViewManager(TCVNViewDatabase& databaseManager, TCVNView& view)
    : TCVNVirtualTableManager(databaseManager.ViewObjectHost(), &view),
      FDatabaseManager(databaseManager),
      FView(view) {}

TCVNViewManager::~TCVNViewManager() {
  // The list's removal reports a close that fails.
  Quietly([&] {
    SetKeepOpen(false);
    Close(true, true, true);
  });
}

template <typename TStep>
auto TCVNViewManager::AsOwner(TStep step) -> decltype(step()) {
  // The view's query is its owner's SQL: it never runs with the rights of
  // the user who reads the view, nor with the System user's.
  TCVNLocalExprEvaluator& evaluator = SessionEvaluatorOf(Host());
  Host().PushUser(FView.GetOwner());
  const TCVNFinally popUser([this] { Host().PopUser(); });
  TContextScope context(evaluator, Context());
  return step();
}

TCVNVirtualTableManager& TCVNViewManager::Base() const {
  if (FBaseTableManager == nullptr) throw std::logic_error("TCVNViewManager: the view is not initialised");
  return *FBaseTableManager;
}

void TCVNViewManager::OpenObject() {
  AsOwner([&] {
    FView.Compile();
    TCVNTableReferenceHost& references = *this;
    FQueryManager = std::make_unique<TCVNQueryManager>(SessionEvaluatorOf(Host()),
                                                       *FView.Definition().Tokens(), references);
    FQueryManager->SetWantLiveResult(true);
    FQueryManager->SetWantConstrained(FView.WithCheck());
  });
}

void TCVNViewManager::InitializeObject() {
  AsOwner([&] {
    TCVNLocalExprEvaluator& evaluator = SessionEvaluatorOf(Host());
    evaluator.Initialize(FView.Definition().Tokens());
    int32_t liveIndex = -1;
    FLive = FQueryManager->ReturnsLiveResult(liveIndex);
    if (FLive) {
      // The base table is the one the query's only FROM entry opens; a view
      // on a view reaches it through the inner view's manager.
      // Opening the sources makes their condition filters too: they go at
      // once, the live cursor filters for itself.
      FQueryManager->PrepareSources(false);
      FQueryManager->DropJoinFilters();
      FQueryManager->RestoreSourceConditions();
      TCVNCursorValue* driver = FQueryManager->DriverValue();
      TCVNVirtualTableManager* base =
          driver != nullptr && driver->Cursor() != nullptr
              ? dynamic_cast<TCVNVirtualTableManager*>(&driver->Cursor()->TableManager())
              : nullptr;
      FInnerView = dynamic_cast<TCVNViewManager*>(base);
      while (auto* view = dynamic_cast<TCVNViewManager*>(base)) {
        // A view on a view that is read-only is read-only as well.
        if (!view->FLive) FInnerReadOnly = true;
        base = view->FBaseTableManager;
      }
      if (base == nullptr) throw std::logic_error("TCVNViewManager: a live view without a base table");
      FBaseTableManager = base;
    } else {
      TCVNExecutionDatabase& database = FDatabaseManager.ViewExecutionDatabase();
      FResultTable =
          &CreateQueryResultTable(database, database.Catalog(), *FView.Definition().Tokens(), false,
                                  [&](TCVNBaseTable& table) { FView.CreateResultTableIndexes(table); });
      FResultTableManager = &database.OpenResultTable({}, FResultTable->Name(), FQueryManager.get());
      FQueryManager->SetResultTableManager(FResultTableManager);
      FBaseTableManager = dynamic_cast<TCVNVirtualTableManager*>(FResultTableManager);
    }
    InitializeTriggers();
  });
}

void TCVNViewManager::UninitializeObject() {
  std::exception_ptr failure;
  try {
    ResetTriggers();
  } catch (...) {
    failure = std::current_exception();
  }
  // The query's filters belong to its source cursors, which the reset below
  // frees: they go first, or the query would later drop freed filters (an
  // initialisation that failed while building one leaves it in place).
  if (FQueryManager) {
    try {
      FQueryManager->DropJoinFilters();
      FQueryManager->RestoreSourceConditions();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  // A derived table's query stays prepared: it belongs to the query that holds it.
  if (!FView.Temporary()) {
    if (TCVNLocalExprEvaluator* evaluator = Host().SessionEvaluator())
      evaluator->Reset(FView.Definition().Tokens());
  }
  FBaseTableManager = nullptr;
  FInnerView = nullptr;
  FInnerReadOnly = false;
  if (FResultTableManager != nullptr) {
    TCVNQueryResultTableManager* manager = FResultTableManager;
    TCVNBaseTable* table = FResultTable;
    FResultTableManager = nullptr;
    FResultTable = nullptr;
    if (FQueryManager) FQueryManager->SetResultTableManager(nullptr);
    try {
      ReleaseQueryResultTable(FDatabaseManager.ViewExecutionDatabase(), *manager, *table);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TCVNViewManager::CloseObject() {
  // The query's source cursors give their tables back as it goes.
  FQueryManager.reset();
  FLive = false;
  FView.Decompile();
}

std::unique_ptr<TCVNLocalCursor> TCVNViewManager::CreateCursor(std::u16string_view cursorName, bool readOnly,
                                                               bool /*indexed*/, bool exclusive) {
  return AsOwner([&]() -> std::unique_ptr<TCVNLocalCursor> {
    std::unique_ptr<TCVNLocalCursor> cursor;
    if (FLive) {
      bool completed = true;
      cursor = FQueryManager->OpenLiveResult(cursorName, readOnly || VirtualTableReadOnly(), false, completed,
                                             this);
      // The cursor shows the base table's rows: the conditions of the views
      // between this one and the base table hold for them too.
      if (FInnerView != nullptr) {
        FInnerView->AddViewConditions(*cursor);
        cursor->First();
      }
    } else {
      FQueryManager->ExecuteQuery(false, true);
      auto indexed = std::make_unique<TCVNIndexedLocalCursor>(*this, cursorName, true, exclusive);
      indexed->MapDefaultTableColumns();
      if (FQueryManager->ResultIndex() >= 0) indexed->SetActiveIndex(FQueryManager->ResultIndex());
      indexed->First();
      cursor = std::move(indexed);
    }
    // Filters set on the view's cursor stay apart from the view's own conditions.
    cursor->PushFilterLayer();
    return cursor;
  });
}

void TCVNViewManager::AddViewConditions(TCVNLocalCursor& cursor) {
  if (!FLive) return;
  AsOwner([&] {
    FQueryManager->CreateLiveFilter(cursor);
    FQueryManager->ApplyLiveFilter(cursor, false);
    FQueryManager->ClearLiveFilter();
  });
  if (FInnerView != nullptr) FInnerView->AddViewConditions(cursor);
}

void TCVNViewManager::ActivateViewConditions(TCVNLocalCursor& cursor) {
  if (!FLive) return;
  AsOwner([&] {
    // Its own filters are those evaluated through its query's evaluator.
    const TCVNConditionEvaluator* own = &FQueryManager->ConditionEvaluator();
    TCVNLocalFilters& filters = cursor.FilterLayer(cursor.FilterLayerCount() - 1).QueryFilters;
    for (int32_t i = 0; i < filters.Count(); ++i) {
      auto* filter = dynamic_cast<TCVNQueryFilter*>(&filters.Filters(i));
      if (filter != nullptr && !filter->Active() && &filter->ConditionEvaluator() == own)
        cursor.ActivateQueryFilter(filter->Handle(), false);
    }
  });
  if (FInnerView != nullptr) FInnerView->ActivateViewConditions(cursor);
}

bool TCVNViewManager::VirtualTableReadOnly() const {
  return !FLive || FInnerReadOnly || FView.ReadOnly() ||
         (FBaseTableManager != nullptr && FBaseTableManager->VirtualTableReadOnly());
}

TCVNTriggers* TCVNViewManager::TableTriggers() const { return &FView.Triggers(); }

void TCVNViewManager::CheckReadOnly(std::u16string_view operation) {
  if (VirtualTableReadOnly() && !FView.SystemObject()) ReadOnlyError(operation);
}

// ---- Row writers and the row interface: the base table's ----------------------------------

void TCVNViewManager::InsertRow(TCVNRowValues& newValues, int32_t& newRowNumber, int32_t& newRowVersion,
                                int32_t& newRowUpdateCounter, bool keepExistingValues) {
  Base().InsertRow(newValues, newRowNumber, newRowVersion, newRowUpdateCounter, keepExistingValues);
}
void TCVNViewManager::UpdateRow(TCVNRowValues& rowValues, int32_t rowNumber, int32_t rowVersion,
                                int32_t& rowUpdateCounter) {
  Base().UpdateRow(rowValues, rowNumber, rowVersion, rowUpdateCounter);
}
void TCVNViewManager::DeleteRow(TCVNRowValues& rowValues, int32_t rowNumber, int32_t rowVersion,
                                int32_t& rowUpdateCounter) {
  Base().DeleteRow(rowValues, rowNumber, rowVersion, rowUpdateCounter);
}
std::unique_ptr<TCVNRowValues> TCVNViewManager::CreateNewRow() { return Base().CreateNewRow(); }
bool TCVNViewManager::ReadRowByNumber(int32_t rowNumber, TCVNRowValues& values) {
  return Base().ReadRowByNumber(rowNumber, values);
}
bool TCVNViewManager::LockAndRefreshRow(TCVNBaseObject* owner, int32_t rowNumber, int32_t rowVersion,
                                        int32_t rowUpdateCounter, int32_t rowID, bool skipRowModifiedCheck,
                                        bool forceRowModifiedCheck, bool keepTransactionLock) {
  return Base().LockAndRefreshRow(owner, rowNumber, rowVersion, rowUpdateCounter, rowID, skipRowModifiedCheck,
                                  forceRowModifiedCheck, keepTransactionLock);
}
bool TCVNViewManager::RowLocked(int32_t rowNumber) const { return Base().RowLocked(rowNumber); }
bool TCVNViewManager::InBatchUpdate() const { return Base().InBatchUpdate(); }

std::u16string TCVNViewManager::TableName() const { return FView.Name(); }
TCVNColumns& TCVNViewManager::TableColumns() { return Base().TableColumns(); }
TCVNIndexes& TCVNViewManager::TableIndexes() { return Base().TableIndexes(); }
TCVNRowsetManager& TCVNViewManager::RowsetManager() { return Base().RowsetManager(); }
TCVNIndexManager* TCVNViewManager::IndexManager() { return Base().IndexManager(); }
int32_t TCVNViewManager::UpdateCounter() { return Base().UpdateCounter(); }
int32_t TCVNViewManager::RowCount() { return Base().RowCount(); }
int32_t TCVNViewManager::BatchSize() const { return Base().BatchSize(); }
int32_t TCVNViewManager::SessionCharacterSet() const { return Base().SessionCharacterSet(); }
TCVNRowLockProtocol TCVNViewManager::RowLockProtocol() const { return Base().RowLockProtocol(); }
TCVNProgressReporter& TCVNViewManager::Progress() { return Base().Progress(); }
void TCVNViewManager::StatusMessage(std::u16string_view text) { Base().StatusMessage(text); }
void TCVNViewManager::LogException(const std::exception& error, int32_t functionCode) {
  Host().LogException(error, functionCode);
}
bool TCVNViewManager::CheckForChanges(bool manualRefresh) { return Base().CheckForChanges(manualRefresh); }
void TCVNViewManager::LockReadObject() { Base().LockReadObject(); }
void TCVNViewManager::UnlockReadObject() { Base().UnlockReadObject(); }
bool TCVNViewManager::LockAndRefresh(TCVNBaseObject* owner, int32_t rowNumber, int32_t rowVersion,
                                     int32_t rowUpdateCounter, int32_t rowID, bool skipRowModifiedCheck,
                                     bool forceRowModifiedCheck, bool keepTransactionLock) {
  return Base().LockAndRefresh(owner, rowNumber, rowVersion, rowUpdateCounter, rowID, skipRowModifiedCheck,
                               forceRowModifiedCheck, keepTransactionLock);
}
void TCVNViewManager::Refresh(int32_t rowNumber, int32_t rowVersion, int32_t rowUpdateCounter, int32_t rowID,
                              bool skipRowModifiedCheck, bool forceRowModifiedCheck) {
  Base().Refresh(rowNumber, rowVersion, rowUpdateCounter, rowID, skipRowModifiedCheck, forceRowModifiedCheck);
}
void TCVNViewManager::Unlock(int32_t rowNumber) { Base().Unlock(rowNumber); }
void TCVNViewManager::UnlockAll(TCVNBaseObject* owner) { Base().UnlockAll(owner); }
void TCVNViewManager::CheckLockVisibility(int32_t previousNumber, int32_t rowNumber) {
  Base().CheckLockVisibility(previousNumber, rowNumber);
}
void TCVNViewManager::FillDefaultValues(TCVNRowValues& values) { Base().FillDefaultValues(values); }
void TCVNViewManager::Flush() { Base().Flush(); }
void TCVNViewManager::Empty(bool ignoreConstraints) {
  // Emptying an updatable view empties its base table, every row of it: the
  // base table's Empty asks for the rights on the base table.
  CheckReadOnly(u"DELETE");
  Base().Empty(ignoreConstraints);
}
void TCVNViewManager::BeginBatchUpdate() { Base().BeginBatchUpdate(); }
void TCVNViewManager::FlushBatchUpdate() { Base().FlushBatchUpdate(); }
void TCVNViewManager::EndBatchUpdate() { Base().EndBatchUpdate(); }
void TCVNViewManager::AbortBatchUpdate() { Base().AbortBatchUpdate(); }
void TCVNViewManager::ReadBlobStream(int32_t rowVersion, int32_t blockNumber, TCVNMemoryStream& blobStream,
                                     bool decompress) {
  Base().ReadBlobStream(rowVersion, blockNumber, blobStream, decompress);
}
void TCVNViewManager::WriteBlobStream(int32_t rowVersion, int32_t& blockNumber, TCVNMemoryStream& blobStream,
                                      int32_t blobCompression, int32_t& compressedSize) {
  Base().WriteBlobStream(rowVersion, blockNumber, blobStream, blobCompression, compressedSize);
}
void TCVNViewManager::EvaluateColumn(TCVNExprToken* tokens, TCVNRowValues& rowValues, TCVNValue* value) {
  Base().EvaluateColumn(tokens, rowValues, value);
}
TCVNConditionEvaluator* TCVNViewManager::FilterEvaluator() { return Base().FilterEvaluator(); }
const TCVNDigest& TCVNViewManager::SignatureDigest() const { return Base().SignatureDigest(); }
bool TCVNViewManager::ValidateSignature(const TCVNDigest& digest) const {
  return Base().ValidateSignature(digest);
}
TCVNCachedUpdatesManager& TCVNViewManager::CachedUpdatesManager() { return Base().CachedUpdatesManager(); }
void TCVNViewManager::BeginLoadUpdates() { Base().BeginLoadUpdates(); }
void TCVNViewManager::LoadUpdatesFromStream(TCVNStream& stream, int32_t updatesSize, uint32_t loadOptions) {
  Base().LoadUpdatesFromStream(stream, updatesSize, loadOptions);
}
void TCVNViewManager::EndLoadUpdates() { Base().EndLoadUpdates(); }

// ---- The query's FROM entries -------------------------------------------------------------

std::unique_ptr<TCVNLocalCursor> TCVNViewManager::OpenTableReference(TCVNExprToken& tableToken) {
  // A table of another database is opened by the database's statements,
  // which open that database for it and close it with the reference.
  if (!tableToken.DatabaseName().empty())
    return FDatabaseManager.ViewTableReferenceHost().OpenTableReference(tableToken);
  TCVNVirtualTableManager& manager =
      FDatabaseManager.OpenVirtualTableManager(tableToken.SourceName(), tableToken.Name(), false);
  const int32_t uses = manager.UseCount();
  try {
    return manager.CreateCursor(tableToken.Name(), false, false, false);
  } catch (...) {
    // A cursor that was made gave the use back when it went.
    if (manager.UseCount() == uses) FDatabaseManager.CloseVirtualTableManager(manager);
    throw;
  }
}

void TCVNViewManager::CloseTableReference(TCVNExprToken& tableToken) {
  // The table's use goes with its cursor.
  if (!tableToken.DatabaseName().empty())
    FDatabaseManager.ViewTableReferenceHost().CloseTableReference(tableToken);
}

void TCVNViewManager::CheckKeptTableReference(TCVNExprToken& tableToken, TCVNLocalCursor& cursor) {
  // The database checks with the current user, the owner while the view's
  // query is checked (CheckKeptSources).
  FDatabaseManager.ViewTableReferenceHost().CheckKeptTableReference(tableToken, cursor);
}

void TCVNViewManager::CheckKeptSources() {
  if (!FQueryManager) return;
  AsOwner([&] { FQueryManager->CheckKeptSources(); });
}

// The view's query is part of the statement that reads the view: it stops as the statement does.
bool TCVNViewManager::CheckProgressInterval() { return FDatabaseManager.CheckProgressInterval(); }

// ---- TCVNRoutineManager ---------------------------------------------------------------------

TCVNRoutineManager::TCVNRoutineManager(TCVNViewDatabase& databaseManager, TCVNRoutine& routine)
    : TCVNSchemaObjectManager(databaseManager.ViewObjectHost(), &routine), FRoutine(routine) {}

TCVNRoutineManager::~TCVNRoutineManager() {
  // Closing a routine logs its failures.
  Quietly([&] {
    SetKeepOpen(false);
    Close(true, true, true);
  });
}

void TCVNRoutineManager::OpenObject() {
  FRoutine.Compile();
  if (FRoutine.ImplementationType() == 1) FRoutine.OpenModule();
}

void TCVNRoutineManager::InitializeObject() {
  if (FRoutine.ImplementationType() != 0) return;
  TCVNLocalExprEvaluator& evaluator = SessionEvaluatorOf(Host());
  TContextScope context(evaluator, Context());
  evaluator.Initialize(FRoutine.Definition().Tokens());
}

void TCVNRoutineManager::UninitializeObject() {
  if (FRoutine.ImplementationType() != 0) return;
  if (TCVNLocalExprEvaluator* evaluator = Host().SessionEvaluator())
    evaluator->Reset(FRoutine.Definition().Tokens());
}

void TCVNRoutineManager::CloseObject() {
  try {
    if (FRoutine.ImplementationType() == 1) FRoutine.CloseModule();
    FRoutine.Decompile();
  } catch (const std::exception& error) {
    Host().LogException(error, 0);
  }
}

// ---- The lists ---------------------------------------------------------------------------------

TCVNViewManagers::TCVNViewManagers(TCVNViewDatabase& databaseManager)
    : TCVNSchemaObjectManagers(databaseManager.ViewObjectHost()), FDatabaseManager(databaseManager) {}

std::unique_ptr<TCVNSchemaObjectManager> TCVNViewManagers::CreateManager(
    TCVNPrivilegedConfigObject& schemaObject) {
  return std::make_unique<TCVNViewManager>(FDatabaseManager, dynamic_cast<TCVNView&>(schemaObject));
}

TCVNRoutineManagers::TCVNRoutineManagers(TCVNViewDatabase& databaseManager)
    : TCVNSchemaObjectManagers(databaseManager.ViewObjectHost()), FDatabaseManager(databaseManager) {}

std::unique_ptr<TCVNSchemaObjectManager> TCVNRoutineManagers::CreateManager(
    TCVNPrivilegedConfigObject& schemaObject) {
  return std::make_unique<TCVNRoutineManager>(FDatabaseManager, dynamic_cast<TCVNRoutine&>(schemaObject));
}

}  // namespace cvn
