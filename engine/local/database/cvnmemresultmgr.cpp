#include "engine/local/database/cvnmemresultmgr.h"

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <typeinfo>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/local/engine/cvnenginesettings.h"
#include "engine/local/tables/cvntablemgr.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/storage/backends/cvnmemfilemgr.h"
#include "engine/storage/cursors/cvncursor.h"
#include "engine/storage/cursors/cvnindexedcursor.h"
#include "engine/storage/cursors/cvnnavigator.h"
#include "engine/storage/rows/cvnrowslot.h"

namespace cvn {

namespace {

// The memory files of every one-row result of the process (threads may
// share it); each result's file has a name of its own.
TCVNMemoryFileManager& MemoryResultFiles() {
  static TCVNMemoryFileManager& files = []() -> TCVNMemoryFileManager& {
    static TCVNMemoryFileManager made;
    made.Initialize();
    return made;
  }();
  return files;
}

std::u16string NextMemoryResultName() {
  static std::atomic<uint64_t> next{0};
  const uint64_t number = ++next;
  return u"Result" + IntToStr16(static_cast<int64_t>(number));
}

const TCVNExprToken* FirstEntryOf(const TCVNExprToken& query) {
  const TCVNExprToken* from = query.Argument(CVN_QUERY_FROM);
  return from != nullptr && from->NumArguments() > 0 ? from->Argument(0) : nullptr;
}

}  // namespace

// ---- Shapes -------------------------------------------------------------------------------

void TCVNMemoryResultShape::TEntry::Record(const TCVNExprToken* entry) {
  Present = entry != nullptr;
  DatabaseName = Present ? entry->DatabaseName() : std::u16string();
  SourceName = Present ? entry->SourceName() : std::u16string();
  Name = Present ? entry->Name() : std::u16string();
}

bool TCVNMemoryResultShape::TEntry::Matches(const TCVNExprToken* entry) const {
  if (entry == nullptr) return !Present;
  return Present && SameCodeUnits(DatabaseName, entry->DatabaseName()) &&
         SameCodeUnits(SourceName, entry->SourceName()) && SameCodeUnits(Name, entry->Name());
}

TCVNMemoryResultShape::TClauses TCVNMemoryResultShape::ClausesOf(const TCVNExprToken& query) {
  TClauses clauses;
  const TCVNExprToken* select = query.Argument(CVN_QUERY_SELECT);
  const TCVNExprToken* setOperator = query.Argument(CVN_QUERY_SETOPERATOR);
  const TCVNExprToken* next = query.Argument(CVN_QUERY_NEXT);
  const TCVNExprToken* nextOperator = next != nullptr ? next->Argument(CVN_QUERY_SETOPERATOR) : nullptr;
  clauses.Select = select != nullptr;
  clauses.GroupBy = query.Argument(CVN_QUERY_GROUPBY) != nullptr;
  clauses.OrderBy = query.Argument(CVN_QUERY_ORDERBY) != nullptr;
  clauses.Next = next != nullptr;
  clauses.SelectOperator = select != nullptr ? static_cast<int32_t>(select->TokenOperator()) : 0;
  clauses.SetOperator = setOperator != nullptr ? static_cast<int32_t>(setOperator->TokenOperator()) : 0;
  clauses.NextSetOperator = nextOperator != nullptr ? static_cast<int32_t>(nextOperator->TokenOperator()) : 0;
  return clauses;
}

void TCVNMemoryResultShape::Record(const TCVNExprToken& query, uint64_t catalogChanges, const void* user) {
  FRecorded = false;
  FCatalogChanges = catalogChanges;
  FUser = user;
  FQueryMemo = query.Memo() != nullptr ? query.Memo()->Serial() : 0;
  FFirstEntryToken = FirstEntryOf(query);
  FClauses = ClausesOf(query);
  FFirstEntry.Record(FFirstEntryToken);
  const TCVNExprToken* select = query.Argument(CVN_QUERY_SELECT);
  const int32_t count = select != nullptr ? select->NumArguments() : 0;
  FItems.assign(static_cast<size_t>(count), TItem());
  for (int32_t i = 0; i < count; ++i) {
    const TCVNExprToken* selectColumn = select->Argument(i);
    TItem& item = FItems[static_cast<size_t>(i)];
    item.Present = selectColumn != nullptr;
    if (!item.Present) continue;
    const TCVNExprToken* expr = selectColumn->Argument(CVN_SELECTCOLUMN_EXPR);
    item.Reference = expr != nullptr && expr->TokenType() == ttCOLUMNREF;
    item.Name = selectColumn->CorrelationName();
    item.DataType = selectColumn->DataType();
    item.SubType = selectColumn->SubType();
    item.Length = selectColumn->Length();
    item.Scale = selectColumn->Scale();
    item.Collation = selectColumn->Collation();
    item.Hidden = selectColumn->Hidden();
    if (!item.Reference) continue;
    item.Description = expr->CorrelationDescription();
    item.ExprName = expr->Name();
    const TCVNExprToken* source = expr->SourceToken();
    item.OwnEntry = source != nullptr && source->TokenType() == ttTABLEREF;
    if (item.OwnEntry) item.Entry.Record(source);
  }
  FRecorded = true;
}

bool TCVNMemoryResultShape::Matches(const TCVNExprToken& query, uint64_t catalogChanges,
                                    const void* user) const {
  if (!FRecorded || catalogChanges != FCatalogChanges || user != FUser) return false;
  const TCVNExprToken* firstEntry = FirstEntryOf(query);
  if (FQueryMemo != 0 && query.Memo() != nullptr && query.Memo()->Serial() == FQueryMemo &&
      firstEntry == FFirstEntryToken)
    return true;
  if (!(ClausesOf(query) == FClauses) || !FFirstEntry.Matches(firstEntry)) return false;
  const TCVNExprToken* select = query.Argument(CVN_QUERY_SELECT);
  const int32_t count = select != nullptr ? select->NumArguments() : 0;
  if (static_cast<size_t>(count) != FItems.size()) return false;
  for (int32_t i = 0; i < count; ++i) {
    const TCVNExprToken* selectColumn = select->Argument(i);
    const TItem& item = FItems[static_cast<size_t>(i)];
    if (item.Present != (selectColumn != nullptr)) return false;
    if (!item.Present) continue;
    const TCVNExprToken* expr = selectColumn->Argument(CVN_SELECTCOLUMN_EXPR);
    const bool reference = expr != nullptr && expr->TokenType() == ttCOLUMNREF;
    if (reference != item.Reference || !SameCodeUnits(item.Name, selectColumn->CorrelationName()) ||
        item.DataType != selectColumn->DataType() || item.SubType != selectColumn->SubType() ||
        item.Length != selectColumn->Length() || item.Scale != selectColumn->Scale() ||
        item.Collation != selectColumn->Collation() || item.Hidden != selectColumn->Hidden())
      return false;
    if (!reference) continue;
    if (!SameCodeUnits(item.Description, expr->CorrelationDescription()) ||
        !SameCodeUnits(item.ExprName, expr->Name()))
      return false;
    const TCVNExprToken* source = expr->SourceToken();
    const bool ownEntry = source != nullptr && source->TokenType() == ttTABLEREF;
    if (ownEntry != item.OwnEntry || (ownEntry && !item.Entry.Matches(source))) return false;
  }
  return true;
}

// ---- The result ---------------------------------------------------------------------------

TCVNLocalMemoryResult::TCVNLocalMemoryResult(std::unique_ptr<TCVNBaseTable> definition,
                                             TCVNDatabaseTableSession& session, TCVNResultQuery* queryManager,
                                             std::unique_ptr<TCVNLocalMemoryResult>* spare)
    : TCVNMemoryResult(queryManager),
      FDefinition(std::move(definition)),
      FSession(session),
      FFileName(NextMemoryResultName()),
      FRowsExtension(TableFileExtension(FSession.EngineSettings(), TCVNTableFileKind::Rows)),
      FSpare(spare) {
  FRows = std::make_unique<TCVNRowsetManager>(*this, *this);
  FRows->SetFileExtension(FRowsExtension);
  FRows->CreateAndOpen();
  // Each run empties the file and adds its row again: the one block stays.
  FRows->KeepSpareBlocks(1);
  SetKeepsResultRow(true);
  try {
    FNavigator = std::make_unique<TCVNRowsetNavigator>(*FRows, FSession.CharacterSet());
  } catch (...) {
    FRows->Close();
    FRows->Drop();
    throw;
  }
}

TCVNLocalMemoryResult::~TCVNLocalMemoryResult() {
  FKeptCursor.reset();
  DropKeptResultRow();
  FCursorLists.reset();
  FCursorNavigator.reset();
  FNavigator.reset();
  // A memory file that cannot be dropped stays listed until the process ends.
  Quietly([&] {
    // Nothing it holds needs writing: the file and its blocks just go.
    FRows->DiscardBuffers(false);
    FRows->Close();
    FRows->Drop();
  });
}

void TCVNLocalMemoryResult::ReleaseUse() {
  if (--FUses > 0) return;
  if (FSpare != nullptr && *FSpare == nullptr) {
    try {
      SetQueryManager(nullptr);
      // Its rows go at its next use (see FEmptyPending).
      FEmptyPending = true;
      FFilterEvaluator.reset();
      FSpare->reset(this);
      return;
    } catch (...) {
      // Freed as any other below.
    }
  }
  delete this;
}

bool TCVNLocalMemoryResult::Reuse(std::unique_ptr<TCVNBaseTable>& definition, TCVNResultQuery* queryManager) {
  const TCVNTableFileSizes sizes = FileSizes(TCVNTableFileKind::Rows);
  if (definition->Columns().RowsetRowSize() != sizes.BlockSize ||
      definition->MaxRowBufferSize() != sizes.MaxBufferSize)
    return false;
  // The navigators' row values stand on the old definition's columns: they
  // go before it, and the header's column values follow the new one.
  FKeptCursor.reset();
  DropKeptResultRow();
  FCursorLists.reset();
  FCursorNavigator.reset();
  FNavigator.reset();
  std::swap(FDefinition, definition);
  FEmptyPending = false;
  FRows->Empty();
  FNavigator = std::make_unique<TCVNRowsetNavigator>(*FRows, FSession.CharacterSet());
  ++FChanges;
  FUses = 1;
  SetQueryManager(queryManager);
  return true;
}

void TCVNLocalMemoryResult::ReuseDefinition(TCVNResultQuery* queryManager) {
  // Emptied when it became the spare; its navigator stands on the same
  // definition still.
  ++FChanges;
  FUses = 1;
  SetQueryManager(queryManager);
}

void TCVNLocalMemoryResult::KeepCursorNavigator(std::unique_ptr<TCVNCursorRowsetNavigator>& navigator,
                                                int32_t characterSet) noexcept {
  FCursorNavigator.Keep(navigator, characterSet);
}

bool TCVNLocalMemoryResult::TakeCursorNavigator(std::unique_ptr<TCVNCursorRowsetNavigator>& navigator,
                                                int32_t characterSet) noexcept {
  // The navigator reads the rows as they are now.
  if (FEmptyPending) {
    try {
      EmptyPendingRows();
    } catch (...) {
      return false;
    }
  }
  DissolveKeptCursor(characterSet);
  return FCursorNavigator.Take(navigator, characterSet);
}

void TCVNLocalMemoryResult::DissolveKeptCursor(int32_t characterSet) noexcept {
  // Its going hands its navigator and lists to their places.
  if (FKeptCursor != nullptr && FKeptCursor->CharacterSet() == characterSet) FKeptCursor.reset();
}

void TCVNLocalMemoryResult::KeepCursorLists(std::unique_ptr<TCVNCursorLists>& lists,
                                            int32_t characterSet) noexcept {
  FCursorLists.Keep(lists, characterSet);
}

bool TCVNLocalMemoryResult::TakeCursorLists(std::unique_ptr<TCVNCursorLists>& lists,
                                            int32_t characterSet) noexcept {
  DissolveKeptCursor(characterSet);
  return FCursorLists.Take(lists, characterSet);
}

bool TCVNLocalMemoryResult::KeepDeletedCursor(std::unique_ptr<TCVNLocalCursor>& cursor) noexcept {
  if (FKeptCursor != nullptr || &cursor->TableManager() != this) return false;
  try {
    if (!cursor->Park()) return false;
  } catch (...) {
    return false;
  }
  FKeptCursor = std::move(cursor);
  // The use the cursor held goes, as it would have with the cursor; the
  // last use may free this result.
  ReleaseUse();
  return true;
}

bool TCVNLocalMemoryResult::TakeDeletedCursor(std::unique_ptr<TCVNLocalCursor>& cursor,
                                              std::u16string_view name, bool readOnly, bool exclusive,
                                              bool indexed) {
  // The cursor reads the rows as they are now.
  if (FEmptyPending) EmptyPendingRows();
  if (FKeptCursor == nullptr || !SameCodeUnits(FKeptCursor->Name(), name) ||
      FKeptCursor->ReadOnly() != readOnly || FKeptCursor->Exclusive() != exclusive ||
      FKeptCursor->CharacterSet() != SessionCharacterSet() ||
      typeid(*FKeptCursor) != (indexed ? typeid(TCVNIndexedLocalCursor) : typeid(TCVNLocalCursor)))
    return false;
  cursor = std::move(FKeptCursor);
  // Its taker's First reads the update counter.
  cursor->Unpark(false);
  return true;
}

// ---- Rows ---------------------------------------------------------------------------------

void TCVNLocalMemoryResult::EmptyPendingRows() {
  // A navigator never moved (the rows only inserted) holds no row.
  if (FNavigator->Row().Number() != 0) FNavigator->ClearPosition();
  // Its definition stays (a new one goes through Reuse): so do the header's
  // settings.
  FRows->EmptyKeepingSettings();
  FEmptyPending = false;
}

void TCVNLocalMemoryResult::Empty(bool /*ignoreConstraints*/) {
  FEmptyPending = false;
  FNavigator->ClearPosition();
  FRows->EmptyKeepingSettings();
  ++FChanges;
}

void TCVNLocalMemoryResult::InsertRow(TCVNRowValues& rowValues, int32_t& rowNumber, int32_t& rowVersion,
                                      int32_t& rowUpdateCounter, bool keepRowID) {
  if (FEmptyPending) {
    // The last query's row, never seen since, gives its block to this one:
    // rewritten in place while the file is as the last refill left it.
    if (!keepRowID && FNavigator->Row().Number() == 0 &&
        (LoneRowRewritable() ? RewriteLoneRow(rowValues, rowVersion, rowNumber, rowUpdateCounter)
                             : FRows->RefillLoneRow(rowValues, rowVersion, rowNumber, rowUpdateCounter))) {
      FRefilledCount = FRows->ChangeCount();
      FEmptyPending = false;
      ++FChanges;
      rowValues.SetModified(false);
      return;
    }
    EmptyPendingRows();
  }
  rowVersion = FRows->GetLastVersion();
  if (!keepRowID) rowValues.Value(0).SetAsInteger(FRows->GetLastRowID());
  ++FChanges;
  FNavigator->Insert(rowVersion, rowValues, rowNumber, rowUpdateCounter);
  rowValues.SetModified(false);
}

template <typename Fill>
void TCVNLocalMemoryResult::RewriteLoneBlock(int32_t& rowVersion, int32_t& rowNumber,
                                             int32_t& rowUpdateCounter, Fill fill) {
  // Nothing of the file changed since the last refill (its change count):
  // its header holds what the emptying and the insert of one row set then
  // (one row, row ID 1, the seeds, no free block), and its lone block is the
  // cache's only one, row 1, live, counted once. What a refill would set
  // again is all there but the row's version, its bytes and the statistics.
  // The next version is checked before anything changes.
  rowVersion = FRows->GetLastVersion();
  FRows->ResetStatistics();
  // The block is queued for writing since that refill (nothing here writes
  // it): changed in place, it stays so without a hold and its release.
  auto* row = const_cast<TCVNRowsetRow*>(FRows->UseCachedRow(1, CVN_DIRECTION_NONE));
  const bool held = row == nullptr || !row->WriteFlag();
  if (held) row = FRows->GetRow(1, false, CVN_DIRECTION_NONE, 0);
  // The block as the append hands it out (every byte zero), then the
  // column area.
  TCVNMemoryStream& bytes = row->BufferStream();
  if (bytes.Size() > 0) std::memset(bytes.Memory(), 0, static_cast<size_t>(bytes.Size()));
  fill(bytes);
  row->SetVersion(rowVersion);
  row->SetModified(true);
  rowNumber = row->Number();
  rowUpdateCounter = row->UpdateCounter();
  if (held) FRows->PutRow(row);
}

bool TCVNLocalMemoryResult::InsertLoneNumber(int32_t position, int32_t dataType, int64_t number) {
  if (!LoneRowRewritable()) return false;
  // The values InsertRow would store hold zero bytes (NULL) but for two
  // slots: the row ID, 1, as the rewrite writes it into them, and the
  // number, as its value's setter writes it. Any other shape goes through
  // values.
  const TCVNColumns& columns = FDefinition->Columns();
  if (position < 1 || position >= columns.Count()) return false;
  const TCVNColumn& id = columns.GetColumn(0);
  const TCVNColumn& column = columns.GetColumn(position);
  const int32_t size = SlotNumberSize(dataType);
  const int32_t area = columns.RowsetRowSize();
  if ((dataType != CVN_TYPE_SMALLINT && dataType != CVN_TYPE_INTEGER && dataType != CVN_TYPE_BIGINT) ||
      id.Computed() || id.DataType() != CVN_TYPE_INTEGER ||
      id.Size() < static_cast<int32_t>(sizeof(int32_t)) || id.RowOffset() < CVN_ROW_HEADER_SIZE ||
      id.RowOffset() + 1 + id.Size() > area || column.Computed() || column.DataType() != dataType ||
      column.Size() != size || column.RowOffset() < CVN_ROW_HEADER_SIZE ||
      column.RowOffset() + 1 + size > area)
    return false;
  int32_t rowVersion = 0;
  int32_t rowNumber = 0;
  int32_t rowUpdateCounter = 0;
  // The block has the definition's row size (the file was made with it, and
  // Reuse takes only a definition of its size).
  RewriteLoneBlock(rowVersion, rowNumber, rowUpdateCounter, [&](TCVNMemoryStream& bytes) {
    uint8_t* slot = bytes.Memory() + id.RowOffset();
    SetSlotNull(slot, false);
    WriteSlotScalar<int32_t>(slot, 1);
    slot = bytes.Memory() + column.RowOffset();
    SetSlotNull(slot, false);
    if (dataType == CVN_TYPE_SMALLINT)
      WriteSlotScalar<int16_t>(slot, static_cast<int16_t>(number));
    else if (dataType == CVN_TYPE_INTEGER)
      WriteSlotScalar<int32_t>(slot, static_cast<int32_t>(number));
    else
      WriteSlotScalar<int64_t>(slot, number);
  });
  FRefilledCount = FRows->ChangeCount();
  FEmptyPending = false;
  ++FChanges;
  return true;
}

bool TCVNLocalMemoryResult::RewriteLoneRow(TCVNRowValues& rowValues, int32_t& rowVersion, int32_t& rowNumber,
                                           int32_t& rowUpdateCounter) {
  RewriteLoneBlock(rowVersion, rowNumber, rowUpdateCounter, [&](TCVNMemoryStream& bytes) {
    // The row ID, 1, goes into the values' slot as the insert's SetAsInteger
    // leaves it once InsertRow clears the values' marks: present, 1. The
    // slot is written straight where it is a stored whole number's.
    TCVNRowValue& id = rowValues.Value(0);
    TCVNMemoryStream* from = rowValues.BufferStream();
    if (id.Stored() && id.DataType() == CVN_TYPE_INTEGER && from != nullptr &&
        id.Column().Size() >= static_cast<int32_t>(sizeof(int32_t))) {
      uint8_t* slot = from->Memory() + id.Column().RowOffset();
      SetSlotNull(slot, false);
      WriteSlotScalar<int32_t>(slot, 1);
    } else if (id.Stored()) {
      static_cast<TCVNStaticRowValue&>(id).SetAsIntegerInPlace(1);
    } else {
      id.SetAsInteger(1);
    }
    rowValues.CopyRowBytesTo(bytes, FDefinition->Columns());
  });
  return true;
}

void TCVNLocalMemoryResult::PositionRow(int32_t rowNumber) {
  if (FEmptyPending) EmptyPendingRows();
  bool changes = false;
  if (rowNumber < 1 || rowNumber > FRows->LastNumber() ||
      !FNavigator->GotoNumber(rowNumber, CVN_DIRECTION_NONE, changes) ||
      FNavigator->GetRowNumber() != rowNumber || FNavigator->Row().Status() == TCVNRowsetRow::StatusDeleted)
    RaiseRowDeletedError();
}

void TCVNLocalMemoryResult::UpdateRow(TCVNRowValues& rowValues, int32_t rowNumber, int32_t /*rowVersion*/,
                                      int32_t& rowUpdateCounter) {
  PositionRow(rowNumber);
  ++FChanges;
  FNavigator->Update(rowValues, rowNumber, rowUpdateCounter);
  rowValues.SetModified(false);
}

void TCVNLocalMemoryResult::DeleteRow(TCVNRowValues& rowValues, int32_t rowNumber, int32_t /*rowVersion*/,
                                      int32_t& rowUpdateCounter) {
  PositionRow(rowNumber);
  ++FChanges;
  FNavigator->Delete(FNavigator->RowValues(), rowNumber, rowUpdateCounter);
  rowValues.SetModified(false);
}

bool TCVNLocalMemoryResult::ReadRowByNumber(int32_t rowNumber, TCVNRowsetRow& row) {
  if (FEmptyPending) EmptyPendingRows();
  if (rowNumber < 1 || rowNumber > FRows->LastNumber()) return false;
  TCVNRowsetRow* stored = FRows->GetRow(rowNumber, false, CVN_DIRECTION_NONE, 0);
  const bool live = stored->Status() == TCVNRowsetRow::StatusLive;
  if (live) row.AssignRow(*stored);
  FRows->PutRow(stored);
  return live;
}

bool TCVNLocalMemoryResult::ReadFirstRow(TCVNRowsetRow& /*row*/, int32_t /*indexNumber*/) {
  throw std::logic_error("a result held in memory has no index to read by");
}

bool TCVNLocalMemoryResult::ReadNextRow(TCVNRowsetRow& /*row*/, int32_t /*indexNumber*/) {
  throw std::logic_error("a result held in memory has no index to read by");
}

bool TCVNLocalMemoryResult::FindRow(TCVNRowsetRow& /*row*/, TCVNRowValues& /*rowValues*/, bool /*copyRow*/,
                                    int32_t /*indexNumber*/) {
  throw std::logic_error("a result held in memory has no index to search");
}

void TCVNLocalMemoryResult::ReadBlobStream(int32_t /*rowVersion*/, int32_t /*blockNumber*/,
                                           TCVNMemoryStream& /*blobStream*/, bool /*decompress*/) {
  throw std::logic_error("a result held in memory has no BLOB column");
}

void TCVNLocalMemoryResult::WriteBlobStream(int32_t /*rowVersion*/, int32_t& /*blockNumber*/,
                                            TCVNMemoryStream& /*blobStream*/, int32_t /*blobCompression*/,
                                            int32_t& /*compressedSize*/) {
  throw std::logic_error("a result held in memory has no BLOB column");
}

void TCVNLocalMemoryResult::EvaluateColumn(TCVNExprToken* /*tokens*/, TCVNRowValues& /*rowValues*/,
                                           TCVNValue* /*value*/) {
  throw std::logic_error("a result held in memory has no computed column");
}

// ---- What a cursor asks -------------------------------------------------------------------

void TCVNLocalMemoryResult::CheckReadOnly(std::u16string_view operation) {
  throw ECVNException(TCVNErrorTemplate::ReadOnly, {TableTypeName(), TableName(), operation});
}

bool TCVNLocalMemoryResult::Insert(TCVNRowValues& /*newValues*/, int32_t& /*newNumber*/,
                                   int32_t& /*newVersion*/, int32_t& /*newUpdateCounter*/) {
  CheckReadOnly(u"INSERT");
  return false;
}

bool TCVNLocalMemoryResult::Update(TCVNBaseObject* /*owner*/, TCVNRowValues& /*existingValues*/,
                                   int32_t /*existingNumber*/, int32_t /*existingVersion*/,
                                   int32_t& /*updateCounter*/) {
  CheckReadOnly(u"UPDATE");
  return false;
}

bool TCVNLocalMemoryResult::Delete(TCVNBaseObject* /*owner*/, TCVNRowValues& /*existingValues*/,
                                   int32_t /*existingNumber*/, int32_t /*existingVersion*/,
                                   int32_t& /*updateCounter*/) {
  CheckReadOnly(u"DELETE");
  return false;
}

bool TCVNLocalMemoryResult::LockAndRefresh(TCVNBaseObject* /*owner*/, int32_t rowNumber, int32_t rowVersion,
                                           int32_t rowUpdateCounter, int32_t rowID, bool skipRowModifiedCheck,
                                           bool forceRowModifiedCheck, bool /*keepTransactionLock*/) {
  Refresh(rowNumber, rowVersion, rowUpdateCounter, rowID, skipRowModifiedCheck, forceRowModifiedCheck);
  return false;
}

void TCVNLocalMemoryResult::Refresh(int32_t rowNumber, int32_t /*rowVersion*/, int32_t /*rowUpdateCounter*/,
                                    int32_t /*rowID*/, bool /*skipRowModifiedCheck*/,
                                    bool /*forceRowModifiedCheck*/) {
  PositionRow(rowNumber);
}

TCVNCachedUpdatesManager& TCVNLocalMemoryResult::CachedUpdatesManager() {
  TCVNCachedUpdatesManager* manager = FSession.CachedUpdatesManager();
  if (manager == nullptr)
    throw ECVNException(CVN_ERROR_CURSOR, u"Cached updates are not available for the table " + TableName());
  return *manager;
}

void TCVNLocalMemoryResult::BeginLoadUpdates() { CheckReadOnly(u"LOAD UPDATES"); }

void TCVNLocalMemoryResult::LoadUpdatesFromStream(TCVNStream& /*stream*/, int32_t /*updatesSize*/,
                                                  uint32_t /*loadOptions*/) {
  CheckReadOnly(u"LOAD UPDATES");
}

// ---- Host answers -------------------------------------------------------------------------

TCVNTableFileSizes TCVNLocalMemoryResult::FileSizes(TCVNTableFileKind kind) const {
  switch (kind) {
    case TCVNTableFileKind::Rows:
      return {FDefinition->Columns().RowsetRowSize(), FDefinition->MaxRowBufferSize()};
    case TCVNTableFileKind::Indexes:
      return {FDefinition->IndexPageSize(), FDefinition->MaxIndexBufferSize()};
    case TCVNTableFileKind::Blobs:
      return {FDefinition->BlobBlockSize(), FDefinition->MaxBlobBufferSize()};
    case TCVNTableFileKind::PublishedUpdates:
      break;
  }
  return {512, 32768};
}

TCVNTableFilePlace TCVNLocalMemoryResult::FilePlace() const {
  TCVNTableFilePlace place;
  place.TemporaryPlace = true;
  return place;
}

TCVNFileManager& TCVNLocalMemoryResult::FileManager() const { return MemoryResultFiles(); }

std::u16string TCVNLocalMemoryResult::FileExtension(TCVNTableFileKind kind) const {
  // The row file's is asked at every emptying (an open file keeps its own).
  if (kind == TCVNTableFileKind::Rows) return FRowsExtension;
  return TableFileExtension(FSession.EngineSettings(), kind);
}

void TCVNLocalMemoryResult::RaiseMetadataError(std::u16string_view reason) {
  throw ECVNException(TCVNErrorTemplate::Metadata, {TableTypeName(), TableName(), reason});
}

void TCVNLocalMemoryResult::RaiseRowDeletedError() {
  throw ECVNException(TCVNErrorTemplate::RowDeleted, {TableTypeName(), TableName()});
}

void TCVNLocalMemoryResult::RaiseBackupError(std::u16string_view text) {
  throw ECVNException(TCVNErrorTemplate::Backup, {u"database", FSession.DatabaseName(), text});
}

void TCVNLocalMemoryResult::RaiseRestoreError(std::u16string_view text) {
  throw ECVNException(TCVNErrorTemplate::Restore, {u"database", FSession.DatabaseName(), text});
}

}  // namespace cvn
