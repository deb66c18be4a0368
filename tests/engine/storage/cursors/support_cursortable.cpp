/*
 * Keeps a row file and an index file in step for cursor tests. Insert, Update and Delete change
 * the row through FRowWriter and its keys through IndexRow, then end in WriteChange, which writes
 * the files at once unless InBatch is set. Update and Delete first go through CheckForChanges and
 * CheckRow, so a row that another session changed or deleted raises before a key or row is
 * touched. A batch puts the files under transactions that are later committed or rolled back
 * together. OpenTable has to run before row work, because it creates the writers.
 */
#include "tests/engine/storage/cursors/support_cursortable.h"

#include <stdexcept>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnwords.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/storage/services/cvnrowlockretry.h"
#include "engine/storage/tables/cvntablefiles.h"

namespace cvn::test {

TCursorTable::TCursorTable(TCVNFileManager& files, std::u16string folder, int32_t characterSet,
                           std::u16string name)
    : TRowTable(files, std::move(folder), characterSet, std::move(name)) {}

// Closes here while the index and writer members still exist; they are destroyed before the base
// class destructor runs.
TCursorTable::~TCursorTable() { CloseTable(); }

void TCursorTable::OpenTable() {
  OpenRows();
  FRowWriter = std::make_unique<TCVNRowsetNavigator>(Rows(), Engine.CharacterSet);
  if (Definition.Indexes.Count() > 0) {
    FIndexes = std::make_unique<TCVNIndexManager>(*this, Definition.Indexes);
    FIndexes->CreateAndOpen();
    // One writer per index, in definition order: IndexRow relies on FIndexWriters[i] belonging to
    // GetIndex(i).
    for (int32_t i = 0; i < Definition.Indexes.Count(); ++i)
      FIndexWriters.push_back(std::make_unique<TCVNIndexNavigator>(*FIndexes, i));
  }
}

void TCursorTable::CloseTable() {
  // The writers were built on *FIndexes, so they go before the index manager, and FRowWriter goes
  // before the row file closes. A table without indexes skips the index close.
  FIndexWriters.clear();
  if (FIndexes) FIndexes->Close();
  FIndexes.reset();
  FRowWriter.reset();
  CloseRows();
}

TCVNTableFileSizes TCursorTable::FileSizes(TCVNTableFileKind kind) const {
  // Pages of 4096 bytes; the default IndexBufferSize of 4096 * 64 = 262144 bytes holds 64 of them.
  // Other kinds keep the base sizes.
  if (kind == TCVNTableFileKind::Indexes) return {4096, IndexBufferSize};
  return TRowTable::FileSizes(kind);
}

// The list holds plain pointers that the table still owns, so build it anew for each use and don't
// keep it past CloseTable.
TCVNTableFileList TCursorTable::AllFiles() {
  TCVNTableFileList files{&Rows()};
  if (FIndexes) files.push_back(FIndexes.get());
  for (TCVNTableFileManager* file : Files()) files.push_back(file);
  return files;
}

int32_t TCursorTable::AddRow(const std::function<void(TCVNRowValues&)>& fill) {
  TCVNRowsetRowValues values(Rows(), Engine.CharacterSet, true);
  values.Clear();
  // An empty fill leaves the cleared row as it is; Insert still gives it a row ID in column 0.
  if (fill) fill(values);
  int32_t number = 0;
  int32_t version = 0;
  int32_t counter = 0;
  Insert(values, number, version, counter);
  return number;
}

int32_t TCursorTable::UpdateCounter() {
  // As the table manager does when it takes the read lock: the headers are
  // read again first.
  if (!InBatch && CounterReadsHeaders) CheckForChanges(false);
  // The parts are added up, so counters of 5, 2 and 4 give 11 and a step in one of them moves the
  // total. Without indexes the third part is left out.
  int32_t sum = Rows().UpdateCounter() + TTestTableManager::UpdateCounter();
  if (FIndexes) sum += FIndexes->UpdateCounter();
  return sum;
}

int32_t TCursorTable::RowCount() { return Rows().RowCount(); }

void TCursorTable::CheckReadOnly(std::u16string_view operation) {
  if (ReadOnly && !SystemObject)
    throw ECVNException(TCVNErrorTemplate::ReadOnly, {TableTypeName(), TableName(), operation});
}

void TCursorTable::CheckSystemObject() {
  if (SystemObject && !SystemUser)
    throw ECVNException(TCVNErrorTemplate::SystemObject, {TableTypeName(), TableName()});
}

void TCursorTable::LogException(const std::exception& error, int32_t functionCode) {
  const auto* engineError = dynamic_cast<const ECVNException*>(&error);
  const int32_t code = engineError ? engineError->ErrorCode() : 9999;
  // Error 1005 is not recorded. Otherwise function code 7 with error 1008 is stored as "7:1008",
  // and an exception that is not an ECVNException as "7:9999".
  if (code == 1005) return;
  LoggedFailures.push_back(std::to_string(functionCode) + ":" + std::to_string(code));
}

bool TCursorTable::CheckForChanges(bool /*manualRefresh*/) {
  ++ChangeChecks;
  bool changed = TRowTable::CheckForChanges();
  // The index file is checked even when the rows already reported a change, so both get their
  // check in the same call. An index file with modifications of its own is skipped.
  if (FIndexes && FIndexes->Opened() && !FIndexes->Modified() && FIndexes->CheckForChanges()) changed = true;
  return changed;
}

// Keys are rebuilt from the values passed in, so a removal needs the values as they were stored;
// new values would look for keys that were not added for this row.
void TCursorTable::IndexRow(TCVNRowValues& values, int32_t number, bool add) {
  for (int32_t i = 0; i < static_cast<int32_t>(FIndexWriters.size()); ++i) {
    TCVNIndex& index = Definition.Indexes.GetIndex(i);
    if (index.IsTextIndex()) {
      // One key per word of the text.
      TCVNValue& text = values.Value(index.IndexColumns().GetIndexColumn(0).FindSourceColumn()->Position());
      // A null text gives no words and so has no keys to add or remove.
      if (text.Null()) continue;
      const std::unique_ptr<TCVNWordList> words = index.BuildWordList(text.AsString(), false);
      for (int32_t w = 0; w < words->NumWords(); ++w) {
        TCVNIndexKeyValues key(Engine.CharacterSet, index);
        TCVNContainedValue word(Engine.CharacterSet);
        word.SetDataType(CVN_TYPE_CHAR);
        word.SetAsString(words->Words(w).Value());
        key.Add(word);
        if (add)
          FIndexWriters[static_cast<size_t>(i)]->Insert(key, number);
        else
          FIndexWriters[static_cast<size_t>(i)]->Delete(key, number);
      }
      continue;
    }
    TCVNIndexKeyValues key(Engine.CharacterSet, index);
    TCVNIndexColumns& columns = index.IndexColumns();
    for (int32_t c = 0; c < columns.Count(); ++c)
      key.Add(values.Value(columns.GetIndexColumn(c).FindSourceColumn()->Position()));
    const int32_t type = index.IndexType();
    // Types 0, 2 and 3 carry the row ID from column 0 in the key. With 17 in that column, type 2
    // gets 17 and type 1 gets 0.
    key.SetRowID(type == 0 || type == 2 || type == 3 ? values.Value(0).AsInteger() : 0);
    if (add)
      FIndexWriters[static_cast<size_t>(i)]->Insert(key, number);
    else
      FIndexWriters[static_cast<size_t>(i)]->Delete(key, number);
  }
}

void TCursorTable::WriteChange() {
  if (!InBatch) WriteTableFiles(AllFiles(), false);
}

bool TCursorTable::Insert(TCVNRowValues& newValues, int32_t& newNumber, int32_t& newVersion,
                          int32_t& newUpdateCounter) {
  TCVNRowsetRowValues values(Rows(), Engine.CharacterSet, true);
  values.Clear();
  // Works on a copy; of its values only the row ID in column 0 is handed back to the caller's
  // newValues.
  values.Assign(newValues);
  values.Value(0).SetAsInteger(Rows().GetLastRowID());
  newVersion = Rows().GetLastVersion();
  FRowWriter->Insert(newVersion, values, newNumber, newUpdateCounter);
  // The keys point at the row number, which is known only once the row writer has run.
  IndexRow(values, newNumber, true);
  newValues.Value(0).SetAsInteger(values.Value(0).AsInteger());
  if (OnChange) OnChange(1, nullptr, &values);
  WriteChange();
  return true;
}

// Raises if the stored row is deleted or its update counter differs from the caller's: 4 held
// against 5 stored is a modified row. skipRowModifiedCheck drops only the second test.
// unlockOnFailure is for a caller that has just locked the row, so that the lock does not outlive
// the exception.
void TCursorTable::CheckRow(int32_t rowNumber, int32_t rowUpdateCounter, bool skipRowModifiedCheck,
                            bool unlockOnFailure) {
  bool changes = false;
  TCVNRowsetNavigator reader(Rows(), Engine.CharacterSet);
  reader.GotoNumber(rowNumber, CVN_DIRECTION_NONE, changes);
  if (reader.Row().Status() == TCVNRowsetRow::StatusDeleted) {
    if (unlockOnFailure) Rows().UnlockRow(rowNumber);
    throw ECVNException(TCVNErrorTemplate::RowDeleted, {TableTypeName(), TableName()});
  }
  if (!skipRowModifiedCheck && reader.Row().UpdateCounter() != rowUpdateCounter) {
    if (unlockOnFailure) Rows().UnlockRow(rowNumber);
    throw ECVNException(TCVNErrorTemplate::RowModified, {TableTypeName(), TableName()});
  }
}

bool TCursorTable::Update(TCVNBaseObject*, TCVNRowValues& existingValues, int32_t existingNumber, int32_t,
                          int32_t& updateCounter) {
  CheckForChanges(false);
  CheckRow(existingNumber, updateCounter, false, false);
  bool changes = false;
  TCVNRowsetNavigator reader(Rows(), Engine.CharacterSet);
  reader.GotoNumber(existingNumber, CVN_DIRECTION_NONE, changes);
  // The old keys and the old values for OnChange come from the stored row, so both steps must
  // precede the row write.
  IndexRow(reader.RowValues(), existingNumber, false);
  if (OnChange) OnChange(2, &reader.RowValues(), &existingValues);
  FRowWriter->Update(existingValues, existingNumber, updateCounter);
  IndexRow(existingValues, existingNumber, true);
  WriteChange();
  return true;
}

bool TCursorTable::Delete(TCVNBaseObject*, TCVNRowValues&, int32_t existingNumber, int32_t,
                          int32_t& updateCounter) {
  CheckForChanges(false);
  CheckRow(existingNumber, updateCounter, false, false);
  bool changes = false;
  TCVNRowsetNavigator reader(Rows(), Engine.CharacterSet);
  reader.GotoNumber(existingNumber, CVN_DIRECTION_NONE, changes);
  // Keys are removed using the row as stored, not the caller's values, which this method ignores.
  IndexRow(reader.RowValues(), existingNumber, false);
  if (OnChange) OnChange(3, &reader.RowValues(), nullptr);
  FRowWriter->Delete(reader.RowValues(), existingNumber, updateCounter);
  WriteChange();
  return true;
}

bool TCursorTable::LockAndRefresh(TCVNBaseObject*, int32_t rowNumber, int32_t, int32_t rowUpdateCounter,
                                  int32_t, bool skipRowModifiedCheck, bool, bool) {
  // Inside a batch no lock is taken and the row is not checked; false tells the caller so.
  if (InBatch) return false;
  LockRowOrRaise([&] { return Rows().LockRow(rowNumber); }, RowLockRetries, RowLockWait, TableTypeName(),
                 TableName(), [&](int32_t milliseconds) { Sleeps.push_back(milliseconds); });
  // Reading changes after the lock is taken lets CheckRow compare against what other sessions
  // wrote before it.
  CheckForChanges(false);
  CheckRow(rowNumber, rowUpdateCounter, skipRowModifiedCheck, true);
  return true;
}

void TCursorTable::Refresh(int32_t rowNumber, int32_t, int32_t rowUpdateCounter, int32_t,
                           bool skipRowModifiedCheck, bool) {
  CheckForChanges(false);
  // No lock was taken here, so a failed check has none to release.
  CheckRow(rowNumber, rowUpdateCounter, skipRowModifiedCheck, false);
}

void TCursorTable::Unlock(int32_t rowNumber) { Rows().UnlockRow(rowNumber); }

void TCursorTable::FillDefaultValues(TCVNRowValues& values) {
  if (Defaults) Defaults(values);
}

// Unlike WriteChange, this does not look at InBatch.
void TCursorTable::Flush() { WriteTableFiles(AllFiles(), true); }

void TCursorTable::Empty(bool) {
  // The keys of the live rows go first: the emptied row file hands out its
  // row IDs again.
  if (FIndexes) {
    TCVNRowsetNavigator reader(Rows(), Engine.CharacterSet);
    bool changes = false;
    bool more = reader.First(changes);
    while (more && reader.RowNumber() != 0) {
      // Deleted rows are passed over because Delete already removed their keys.
      if (reader.Row().Status() == TCVNRowsetRow::StatusLive)
        IndexRow(reader.RowValues(), reader.RowNumber(), false);
      more = reader.Next(changes);
    }
  }
  Rows().Empty();
  WriteChange();
}

TCVNCachedUpdatesManager& TCursorTable::CachedUpdatesManager() {
  if (CacheManager == nullptr) throw std::logic_error("TCursorTable: no cached-updates manager");
  return *CacheManager;
}

void TCursorTable::LoadUpdatesFromStream(TCVNStream& stream, int32_t updatesSize, uint32_t loadOptions) {
  if (!UpdatesLoader) throw std::logic_error("TCursorTable: no loader of updates");
  UpdatesLoader(stream, updatesSize, loadOptions);
}

void TCursorTable::BeginBatchUpdate() {
  InBatch = true;
  for (TCVNTableFileManager* file : AllFiles()) file->StartTransaction();
}

void TCursorTable::FlushBatchUpdate() {
  ++BatchFlushes;
  CommitTableFiles(AllFiles(), false, true);
  // The commit ended the transactions, so new ones start at once and the batch goes on with
  // InBatch still set.
  for (TCVNTableFileManager* file : AllFiles()) file->StartTransaction();
}

void TCursorTable::EndBatchUpdate() {
  CommitTableFiles(AllFiles(), false, true);
  // Cleared only after the commit; if that throws, InBatch stays true until AbortBatchUpdate
  // resets it.
  InBatch = false;
}

void TCursorTable::AbortBatchUpdate() {
  // Rows and indexes are rolled back together, so the keys keep matching the rows.
  for (TCVNTableFileManager* file : AllFiles()) file->Rollback();
  InBatch = false;
}

void TCursorTable::ReadBlobStream(int32_t rowVersion, int32_t blockNumber, TCVNMemoryStream& blobStream,
                                  bool decompress) {
  // The TRowTable qualifier is needed: an unqualified call would pick this override again and
  // recurse without end. The same holds for the two methods below.
  TRowTable::ReadBlobStream(rowVersion, blockNumber, blobStream, decompress);
}

void TCursorTable::WriteBlobStream(int32_t rowVersion, int32_t& blockNumber, TCVNMemoryStream& blobStream,
                                   int32_t blobCompression, int32_t& compressedSize) {
  TRowTable::WriteBlobStream(rowVersion, blockNumber, blobStream, blobCompression, compressedSize);
}

void TCursorTable::EvaluateColumn(TCVNExprToken* tokens, TCVNRowValues& rowValues, TCVNValue* value) {
  TRowTable::EvaluateColumn(tokens, rowValues, value);
}

}  // namespace cvn::test
