#include "engine/local/tables/cvntablemgr.h"

#include <algorithm>
#include <array>
#include <exception>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <typeinfo>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvncolumnexpr.h"
#include "engine/catalog/tables/cvnconstraint.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/local/engine/cvnenginesettings.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/indexes/cvnindexbulk.h"
#include "engine/storage/services/cvnrowlockretry.h"

namespace cvn {

namespace {

constexpr int32_t KindInsert = 0;
constexpr int32_t KindUpdate = 1;
constexpr int32_t KindDelete = 2;

// The owner of the locks the manager takes for itself (parent rows of
// foreign keys); rows inserted inside a transaction are kept by its set
// without an owner.
TCVNBaseObject SelfOwner;

bool KeyHasRowID(int32_t indexType) {
  return indexType == CVN_INDEX_PLAIN || indexType == CVN_INDEX_FOREIGN_KEY || indexType == CVN_INDEX_UNIQUE;
}

bool SameValues(const TCVNValues& left, const TCVNValues& right) {
  if (left.Count() != right.Count()) return false;
  for (int32_t i = 0; i < left.Count(); ++i) {
    if (left[i].Null() != right[i].Null()) return false;
    if (!left[i].Null() && left[i].Compare(right[i]) != 0) return false;
  }
  return true;
}

bool AnyNull(const TCVNValues& values) {
  for (int32_t i = 0; i < values.Count(); ++i)
    if (values[i].Null()) return true;
  return false;
}

bool AllNull(const TCVNValues& values) {
  for (int32_t i = 0; i < values.Count(); ++i)
    if (!values[i].Null()) return false;
  return true;
}

// Gives back every row lock the set records, in runs of neighbouring rows
// given back together; false when any of them was not held.
bool UnlockRowSet(TCVNRowsetManager& rows, const TCVNRowLocks& locks) {
  if (locks.Count() == 0) return true;
  // A transaction's set is mostly every row lock of the file: the two sets
  // compared whole, they go at once.
  const TCVNSparseBitmap* bitmap = locks.Bitmap();
  if (bitmap != nullptr && rows.UnlockAllRows(*bitmap)) return true;
  return rows.UnlockRowRuns(locks.Runs());
}

// Rows locked ahead of a row appended in a transaction.
constexpr int32_t kRowsLockedAhead = 32;

// Locks a row inserted in a transaction into the transaction's set
// (transactionLocks), as LockRow and UnlockRow would leave it (recorded
// only, while the table is held whole). A row
// appended at the end right after the transaction's own previous append
// takes the rows after it as well, in one request: the transaction's next
// appends find theirs held already. Rows past the end exist for no one else
// while the transaction lasts (no other session changes the table before it
// ends), and all go back at its end. A transaction's first append takes its
// own row only: a transaction of one row (a statement on its own) would
// otherwise lock and give back the rows ahead at every row.
void LockInsertedRow(TCVNRowsetManager& rows, TCVNRowLocks& transactionLocks, TCVNTableSession& session,
                     int32_t rowNumber, bool heldWhole) {
  // The transaction's set keeps them without lock objects: no cursor owns
  // them (LockRow gives a row one when a cursor takes it).
  if (heldWhole) {
    transactionLocks.AddRows(rowNumber, 1);
    return;
  }
  if (rowNumber == rows.LastNumber() && rowNumber <= std::numeric_limits<int32_t>::max() - kRowsLockedAhead &&
      transactionLocks.Find(rowNumber - 1) && rows.LockRows(rowNumber, kRowsLockedAhead)) {
    transactionLocks.AddRows(rowNumber, kRowsLockedAhead);
    return;
  }
  if (RetryRowLock([&] { return rows.LockRow(rowNumber); }, session.RowLockRetries(), session.RowLockWait(),
                   [&session](int32_t milliseconds) { session.Sleep(milliseconds); }))
    transactionLocks.AddRows(rowNumber, 1);
}

// Whether a constraint of the definition connects its table to another
// one (most tables have none: their opens and closes then skip the list).
bool ConnectsOtherTables(const TCVNTableDefinition& definition, const TCVNTableManager* table) {
  for (const TCVNRowConstraint& constraint : definition.Constraints) {
    if (constraint.TargetTable != nullptr && constraint.TargetTable != table) return true;
    for (const TCVNKeyReferrer& referrer : constraint.Referrers)
      if (referrer.Table != nullptr && referrer.Table != table) return true;
  }
  return false;
}

// Takes a table object lock; the guard answered releases it, when it was
// taken, as its scope ends.
auto TableLockScope(TCVNTableSession& session, const TCVNTableManager& table, TCVNTableLock lock) {
  const bool held = session.LockTable(table, lock);
  return TCVNFinally([&session, &table, lock, held] {
    if (held) session.UnlockTable(table, lock);
  });
}

}  // namespace

TCVNTableManager::TCVNTableManager(TCVNTableSession& session, TCVNTableEvaluator& evaluator,
                                   TCVNTableDefinition& definition)
    : TCVNVirtualTableManager(session, definition.SchemaObject),
      FSession(session),
      FEvaluator(evaluator),
      FDefinition(definition) {
  if (!definition.Columns || !definition.Indexes)
    throw std::invalid_argument("a table definition needs its column and index lists");
}

TCVNTableManager::~TCVNTableManager() {
  FKeptCursor.reset();
  // Closing writes what waits; a failure here leaves the journal to put
  // the files right at the next open.
  Quietly([&] { ForceClose(); });
}

bool TCVNTableManager::HasBlobs() const { return FDefinition.Columns->HasBlobColumns(); }

bool TCVNTableManager::Exists() {
  TCVNRowsetManager rows(*this, *this);
  rows.SetFileExtension(FileExtension(TCVNTableFileKind::Rows));
  if (!rows.FileExists()) return false;
  if (FDefinition.Indexes->Count() > 0) {
    TCVNIndexManager indexes(*this, *FDefinition.Indexes);
    indexes.SetFileExtension(FileExtension(TCVNTableFileKind::Indexes));
    if (!indexes.FileExists()) return false;
  }
  if (HasBlobs()) {
    TCVNBlobManager blobs(*this);
    blobs.SetFileExtension(FileExtension(TCVNTableFileKind::Blobs));
    if (!blobs.FileExists()) return false;
  }
  if (FDefinition.Published) {
    TCVNPublishedUpdatesManager published(*this);
    published.SetFileExtension(FileExtension(TCVNTableFileKind::PublishedUpdates));
    if (!published.FileExists()) return false;
  }
  return true;
}

// ---- Opening and files -------------------------------------------------------------------

void TCVNTableManager::OpenFiles(bool create) {
  for (TCVNTableFileManager* file : Files()) {
    if (create)
      file->CreateAndOpen();
    else
      file->Open();
  }
}

void TCVNTableManager::Open() { Open(false); }

void TCVNTableManager::CloseTable() { ForceClose(); }

void TCVNTableManager::OpenObject() {
  if (FilesOpen()) return;
  FRows = std::make_unique<TCVNRowsetManager>(*this, *this);
  if (FDefinition.Indexes->Count() > 0)
    FIndexes = std::make_unique<TCVNIndexManager>(*this, *FDefinition.Indexes);
  if (HasBlobs()) FBlobs = std::make_unique<TCVNBlobManager>(*this);
  if (FDefinition.Published) FPublished = std::make_unique<TCVNPublishedUpdatesManager>(*this);
  try {
    bool exists = Exists();
    if (exists) {
      const auto read = TableLockScope(FSession, *this, TCVNTableLock::Read);
      OpenFiles(false);
    } else {
      const auto transaction = TableLockScope(FSession, *this, TCVNTableLock::Transaction);
      // Another session may have made them meanwhile.
      exists = Exists();
      if (exists) {
        OpenFiles(false);
      } else {
        const auto write = TableLockScope(FSession, *this, TCVNTableLock::Write);
        OpenFiles(true);
      }
    }
    const int32_t characterSet = FSession.CharacterSet();
    FRowNavigator = std::make_unique<TCVNRowsetNavigator>(*FRows, characterSet);
    for (int32_t i = 0; i < FDefinition.Indexes->Count(); ++i) {
      FIndexNavigators.push_back(std::make_unique<TCVNIndexNavigator>(*FIndexes, i));
    }
    // A table opened while its table object is in the database's
    // transaction joins it at once.
    if (TCVNVirtualTableManager::ObjectInTransaction()) StartTransaction();
  } catch (...) {
    FIndexNavigators.clear();
    FRowNavigator.reset();
    for (TCVNTableFileManager* file : Files()) {
      // The open's own error is the one to report.
      Quietly([&] { file->Close(); });
    }
    FPublished.reset();
    FBlobs.reset();
    FIndexes.reset();
    FRows.reset();
    throw;
  }
}

void TCVNTableManager::ResetIndexNavigators() {
  // A kept cursor copied the index list as it was.
  FKeptCursor.reset();
  if (!FilesOpen()) return;
  FIndexNavigators.clear();
  FKeyValues.clear();
  if (!FIndexes) return;
  for (int32_t i = 0; i < FDefinition.Indexes->Count(); ++i)
    FIndexNavigators.push_back(std::make_unique<TCVNIndexNavigator>(*FIndexes, i));
}

void TCVNTableManager::CloseObject() {
  // The kept cursor's navigators stand on the files.
  FKeptCursor.reset();
  if (!FilesOpen()) return;
  std::exception_ptr error;
  try {
    EndDeferredIndexKeys();
    if (FInTransaction || FInBatchUpdate) RollbackFiles();
    if (FInTransaction) EndTableTransaction();
    FInTransaction = false;
    FTransactionBroken = false;
    FInBatchUpdate = false;
    UnlockAll(nullptr);
  } catch (...) {
    error = std::current_exception();
  }
  FIndexNavigators.clear();
  FDeferredKeys.clear();
  FRowNavigator.reset();
  try {
    CloseTableFiles(Files());
  } catch (...) {
    if (error == nullptr) error = std::current_exception();
  }
  FUpdateKeyRow.reset();
  FUpdateNewRow.reset();
  FPublished.reset();
  FBlobs.reset();
  FIndexes.reset();
  FRows.reset();
  FRowLocks.RemoveAll();
  FTransactionRowLocks.RemoveAll();
  FConstraintRowLocks.RemoveAll();
  if (error != nullptr) std::rethrow_exception(error);
}

std::unique_ptr<TCVNLocalCursor> TCVNTableManager::CreateCursor(std::u16string_view cursorName, bool readOnly,
                                                                bool indexed, bool exclusive) {
  if (FKeptCursor != nullptr && !indexed && FilesOpen() && FKeptCursorCheckSum == FDefinition.CheckSum &&
      FKeptCursor->ReadOnly() == (readOnly || VirtualTableReadOnly()) &&
      FKeptCursor->Exclusive() == exclusive && SameCodeUnits(FKeptCursor->Name(), cursorName)) {
    std::unique_ptr<TCVNLocalCursor> cursor = std::move(FKeptCursor);
    cursor->Unpark();
    return cursor;
  }
  return TCVNVirtualTableManager::CreateCursor(cursorName, readOnly, indexed, exclusive);
}

namespace {

// Exactly a TCVNLocalCursor (no subclass): the identity of the type's
// description answers at once; the names are compared only when the
// descriptions differ (a type described twice).
bool PlainLocalCursor(const TCVNLocalCursor& cursor) {
  const std::type_info& kind = typeid(cursor);
  return &kind == &typeid(TCVNLocalCursor) || kind == typeid(TCVNLocalCursor);
}

}  // namespace

bool TCVNTableManager::KeepCursor(std::unique_ptr<TCVNLocalCursor>& cursor) {
  // Only while the files stay open after this use (kept open, not closing),
  // and only a plain cursor of this table (an indexed one has an active index).
  if (FKeptCursor != nullptr || cursor == nullptr || !FilesOpen() || !KeepOpen() || Closing() ||
      &cursor->TableManager() != this || !PlainLocalCursor(*cursor) || !cursor->Park())
    return false;
  FKeptCursor = std::move(cursor);
  FKeptCursorCheckSum = FDefinition.CheckSum;
  // The use the cursor held goes, as it would have with the cursor (its
  // Close, without the interface's call): mostly the last use of a table
  // kept open, which has no triggers to let go of.
  if ((FDefinition.Triggers == nullptr || FDefinition.Triggers->Count() == 0) && CountKeptClose())
    return true;
  try {
    Close(false, true, true);
  } catch (const std::exception& error) {
    LogException(error, fcFreeCursor);
    throw;
  }
  return true;
}

bool TCVNTableManager::GetKeepOpen() {
  // A temporary table goes with its last use; an exclusively locked one is
  // being changed or dropped.
  return FSession.KeepTablesOpen() && !FDefinition.Temporary && !ObjectLocked(ltExclusive);
}

void TCVNTableManager::RefreshObject() {
  if (FInTransaction || !FilesOpen()) return;
  CheckForChanges(false);
  UnlockReadObject();
}

bool TCVNTableManager::ObjectInTransaction() const {
  return FInTransaction || TCVNVirtualTableManager::ObjectInTransaction();
}

bool TCVNTableManager::RefersToOtherTables() const { return ConnectsOtherTables(FDefinition, this); }

std::vector<TCVNTableManager*> TCVNTableManager::ReferencedTables() const {
  std::vector<TCVNTableManager*> tables;
  const auto add = [&](TCVNTableManager* table) {
    if (table != nullptr && table != this && std::find(tables.begin(), tables.end(), table) == tables.end())
      tables.push_back(table);
  };
  for (const TCVNRowConstraint& constraint : FDefinition.Constraints) {
    add(constraint.TargetTable);
    for (const TCVNKeyReferrer& referrer : constraint.Referrers) add(referrer.Table);
  }
  return tables;
}

void TCVNTableManager::OpenReferenced() {
  // Each constraint table is in use (shared lock) while this one is open,
  // so that none is dropped or altered under its foreign-key checks. The
  // checks are the engine's own: the tables open as System, whatever rights
  // the current user holds on them.
  if (!ConnectsOtherTables(FDefinition, this)) return;
  const std::vector<TCVNTableManager*> tables = ReferencedTables();
  TCVNUser* system = Host().SystemUser();
  if (system != nullptr) Host().PushUser(system);
  const TCVNFinally popUser([this, system] {
    if (system != nullptr) Host().PopUser();
  });
  std::vector<TCVNTableManager*> opened;
  try {
    for (TCVNTableManager* table : tables) {
      if (table->Opening()) {
        table->Open(false);
      } else {
        const bool locked = table->LockObject(ltShared);
        try {
          table->Open(false);
        } catch (...) {
          if (locked) table->UnlockObject(ltShared);
          throw;
        }
      }
      opened.push_back(table);
    }
  } catch (...) {
    for (auto table = opened.rbegin(); table != opened.rend(); ++table) {
      // The open's own error is the one to report.
      Quietly([&] { (*table)->Close(false, false, true); });
    }
    throw;
  }
}

void TCVNTableManager::CloseReferenced() {
  if (!ConnectsOtherTables(FDefinition, this)) return;
  std::exception_ptr error;
  const std::vector<TCVNTableManager*> tables = ReferencedTables();
  for (auto table = tables.rbegin(); table != tables.rend(); ++table) {
    try {
      (*table)->Close(false, false, true);
    } catch (...) {
      if (error == nullptr) error = std::current_exception();
    }
  }
  if (error != nullptr) std::rethrow_exception(error);
}

// A kept-open table is initialised again at each first use (every query of
// it): most tables have no triggers, which the definition tells at once.
void TCVNTableManager::InitializeObject() {
  if (FDefinition.Triggers != nullptr && FDefinition.Triggers->Count() > 0) InitializeTriggers();
}

void TCVNTableManager::UninitializeObject() {
  if (FDefinition.Triggers != nullptr && FDefinition.Triggers->Count() > 0) ResetTriggers();
}

void TCVNTableManager::Drop() {
  CloseTable();
  // Every file is tried; the failures are reported together.
  std::u16string failures;
  int32_t code = 0;
  auto dropFile = [&](TCVNTableFileManager& file, TCVNTableFileKind kind) {
    try {
      file.SetFileExtension(FileExtension(kind));
      if (file.FileExists()) file.Drop();
    } catch (const ECVNException& error) {
      if (code == 0) code = error.ErrorCode();
      if (!failures.empty()) failures += u"; ";
      failures += error.ErrorMsg();
    }
  };
  TCVNRowsetManager rows(*this, *this);
  dropFile(rows, TCVNTableFileKind::Rows);
  TCVNIndexManager indexes(*this, *FDefinition.Indexes);
  dropFile(indexes, TCVNTableFileKind::Indexes);
  TCVNBlobManager blobs(*this);
  dropFile(blobs, TCVNTableFileKind::Blobs);
  TCVNPublishedUpdatesManager published(*this);
  dropFile(published, TCVNTableFileKind::PublishedUpdates);
  if (code != 0) throw ECVNException(code, failures);
}

TCVNTableFileList TCVNTableManager::Files() {
  TCVNTableFileList files;
  files.reserve(4);  // one allocation: a row step asks for the list every time
  if (FRows) files.push_back(FRows.get());
  if (FIndexes) files.push_back(FIndexes.get());
  if (FBlobs) files.push_back(FBlobs.get());
  if (FPublished) files.push_back(FPublished.get());
  return files;
}

// ---- Transactions ------------------------------------------------------------------------

void TCVNTableManager::RollbackFiles() noexcept {
  // The rows whose keys were deferred go with the rollback.
  FDeferredKeys.clear();
  const int64_t before = FRows ? UpdateCounter64() : 0;
  for (TCVNTableFileManager* file : Files()) {
    // The file re-reads its header at its next use.
    Quietly([&] { file->Rollback(); });
  }
  const int64_t after = FRows ? UpdateCounter64() : 0;
  if (after != before) FRolledBackBias += std::max<int64_t>(before - after, 0) + 1;
}

void TCVNTableManager::StartTransaction() {
  if (!FilesOpen() || FInTransaction || FInBatchUpdate) return;
  try {
    StartTableTransaction(Files());
  } catch (...) {
    RollbackFiles();
    throw;
  }
  SetLastKeepOpen(KeepOpen());
  SetKeepOpen(true);
  FInTransaction = true;
}

void TCVNTableManager::EndTableTransaction() noexcept {
  FSavepoints.clear();
  FChangedCounters.clear();
  FAddedVersion = 0;
  FStatementLevel = 0;
  SetKeepOpen(LastKeepOpen());
  std::vector<std::pair<TCVNTableManager*, int32_t>> held;
  held.swap(FParentRowLocks);
  for (const auto& entry : held) {
    // Plain names, not a structured binding: a lambda below captures them.
    TCVNTableManager* table = entry.first;
    const int32_t rowNumber = entry.second;
    TCVNRowLock* lock = nullptr;
    if (!table->FilesOpen() || !table->FRowLocks.Find(rowNumber, lock) || lock->Owner() != &SelfOwner)
      continue;
    // The row lock goes with the parent's files at the latest.
    Quietly([&] { table->UnlockRow(rowNumber); });
  }
}

void TCVNTableManager::Commit() {
  if (!FilesOpen() || !FInTransaction) return;
  CommitTables({this}, FSession.FlushWrites());
}

void TCVNTableManager::CommitTables(const std::vector<TCVNTableManager*>& tables, bool flushAfterCommit) {
  TCVNTableFileList files;
  // One allocation for the list: a table has at most four files.
  files.reserve(4 * tables.size());
  for (TCVNTableManager* table : tables) {
    if (!table->FilesOpen() || !table->FInTransaction)
      throw std::logic_error("CommitTables needs open tables in a transaction");
    table->RefuseBrokenTransaction();
    table->VisitFiles([&files](TCVNTableFileManager& file) { files.push_back(&file); });
  }
  // One journal cycle for all of them: a crash leaves every table with the
  // whole commit or none of it.
  CommitTableFiles(files, flushAfterCommit, true);
  std::exception_ptr error;
  for (TCVNTableManager* table : tables) {
    try {
      table->UnlockAll(nullptr);
    } catch (...) {
      if (error == nullptr) error = std::current_exception();
    }
    table->FInTransaction = false;
    table->EndTableTransaction();
  }
  if (error != nullptr) std::rethrow_exception(error);
}

// ---- Statements --------------------------------------------------------------------------

void TCVNTableManager::JoinStatement() {
  if (!FilesOpen() || FInTransaction || FInBatchUpdate) return;
  if (!FSession.LockTable(*this, TCVNTableLock::Transaction))
    throw ECVNException(TCVNErrorTemplate::LockRow, {TableTypeName(), TableName()});
  try {
    StartTransaction();
  } catch (...) {
    FSession.UnlockTable(*this, TCVNTableLock::Transaction);
    throw;
  }
  FInStatement = true;
}

void TCVNTableManager::LeaveStatement() {
  if (!FInStatement) return;
  FInStatement = false;
  std::exception_ptr error;
  try {
    Rollback();
  } catch (...) {
    error = std::current_exception();
  }
  try {
    FSession.UnlockTable(*this, TCVNTableLock::Transaction);
  } catch (...) {
    if (error == nullptr) error = std::current_exception();
  }
  if (error != nullptr) std::rethrow_exception(error);
}

void TCVNTableManager::CommitStatementTables(const std::vector<TCVNTableManager*>& tables,
                                             bool flushAfterCommit) {
  std::vector<TCVNTableManager*> changed;
  for (TCVNTableManager* table : tables) {
    if (table->FilesOpen() && table->FInTransaction) changed.push_back(table);
  }
  if (changed.empty()) return;
  std::vector<TCVNTableManager*> locked;
  std::exception_ptr error;
  try {
    for (TCVNTableManager* table : changed) {
      if (table->FSession.LockTable(*table, TCVNTableLock::Write)) locked.push_back(table);
    }
    CommitTables(changed, flushAfterCommit);
  } catch (...) {
    error = std::current_exception();
  }
  for (auto table = locked.rbegin(); table != locked.rend(); ++table) {
    try {
      (*table)->FSession.UnlockTable(**table, TCVNTableLock::Write);
    } catch (...) {
      if (error == nullptr) error = std::current_exception();
    }
  }
  if (error != nullptr) std::rethrow_exception(error);
}

void TCVNTableManager::BeginSavepoint(uint64_t level) {
  if (!FilesOpen() || !FInTransaction) return;
  size_t begun = 0;
  try {
    VisitFiles([&](TCVNTableFileManager& file) {
      file.BeginSavepoint();
      ++begun;
    });
    FSavepoints.push_back({level, FTransactionBroken});
  } catch (...) {
    VisitFiles([&](TCVNTableFileManager& file) {
      if (begun == 0) return;
      --begun;
      file.ReleaseSavepoint();
    });
    throw;
  }
}

bool TCVNTableManager::ReleaseSavepoint(uint64_t level, uint64_t outerLevel) {
  if (FSavepoints.empty() || FSavepoints.back().Level != level) return false;
  const size_t count = FSavepoints.size();
  if (outerLevel != 0 && (count < 2 || FSavepoints[count - 2].Level != outerLevel)) {
    // Nothing of the table changed in the outer statement before this one:
    // the table was the same at both starts.
    FSavepoints.back().Level = outerLevel;
    return true;
  }
  VisitFiles([](TCVNTableFileManager& file) { file.ReleaseSavepoint(); });
  FSavepoints.pop_back();
  return false;
}

void TCVNTableManager::RollbackToSavepoint(uint64_t level) {
  if (FSavepoints.empty() || FSavepoints.back().Level != level) return;
  const bool broken = FSavepoints.back().Broken;
  FSavepoints.pop_back();
  // The kept cursor may stand on a row that goes.
  FKeptCursor.reset();
  try {
    for (TCVNTableFileManager* file : Files()) file->RollbackToSavepoint();
  } catch (...) {
    // Some files may be back and others not.
    FTransactionBroken = true;
    FSavepoints.clear();
    for (TCVNTableFileManager* file : Files()) file->DropSavepoints();
    throw;
  }
  FTransactionBroken = broken;
}

void TCVNTableManager::RefuseBrokenTransaction() const {
  if (FTransactionBroken)
    throw ECVNException(TCVNErrorTemplate::Transaction,
                        {u"a row change of the table " + TableName() +
                         u" failed half-way; the transaction must be rolled back"});
}

void TCVNTableManager::Rollback() {
  if (!FilesOpen() || !FInTransaction) return;
  std::vector<std::pair<int32_t, int32_t>> changed;
  changed.swap(FChangedCounters);
  const int32_t addedVersion = std::exchange(FAddedVersion, 0);
  RollbackFiles();
  FTransactionBroken = false;
  // The rollback itself is done: should this write fail, only the guard of
  // rows read before it is lost.
  if (!changed.empty() || addedVersion != 0)
    Quietly([&] { MovePastRolledBackChanges(changed, addedVersion); });
  std::exception_ptr error;
  try {
    UnlockAll(nullptr);
  } catch (...) {
    error = std::current_exception();
  }
  FInTransaction = false;
  EndTableTransaction();
  if (error != nullptr) std::rethrow_exception(error);
}

void TCVNTableManager::MovePastRolledBackChanges(std::vector<std::pair<int32_t, int32_t>>& changed,
                                                 int32_t addedVersion) {
  if (!FSession.LockTable(*this, TCVNTableLock::Transaction)) return;
  const TCVNFinally unlockTransaction([this] { FSession.UnlockTable(*this, TCVNTableLock::Transaction); });
  // The last change of each row gave the highest counter.
  std::stable_sort(changed.begin(), changed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const TCVNTableFileList files{FRows.get()};
  FRows->StartWriting();
  StartTableTransaction(files);
  try {
    if (FRows->LastVersion() < addedVersion) FRows->SetLastVersion(addedVersion);
    for (size_t i = 0; i < changed.size(); ++i) {
      const auto [number, counter] = changed[i];
      if (i + 1 < changed.size() && changed[i + 1].first == number) continue;
      // A row past the end was added by the transaction and is gone.
      if (number > FRows->LastNumber()) continue;
      TCVNRowsetRow* row = FRows->GetRow(number, false, CVN_DIRECTION_NONE, 0);
      if (row->Status() == TCVNRowsetRow::StatusLive && row->UpdateCounter() != counter) {
        row->SetUpdateCounter(counter);
        row->IncUpdateCounter();
      }
      FRows->PutRow(row);
    }
    const auto write = TableLockScope(FSession, *this, TCVNTableLock::Write);
    CommitTableFiles(files, FSession.FlushWrites(), true);
  } catch (...) {
    Quietly([&] { FRows->Rollback(); });
    throw;
  }
}

// ---- Row steps ---------------------------------------------------------------------------

template <typename TStep>
void TCVNTableManager::RunRowStep(TStep step) {
  if (!FilesOpen())
    throw ECVNException(TCVNErrorTemplate::NotOpen, {TableTypeName(), TableName(), u"ROW CHANGE"});
  // A statement under way takes in the table before the change.
  FSession.EnterStatement(*this);
  // A batch update holds the table's transaction lock from its start to its
  // end: a step inside it would only raise and lower the lock's count.
  const bool ownLock = !FInBatchUpdate;
  if (ownLock && !FSession.LockTable(*this, TCVNTableLock::Transaction))
    throw ECVNException(TCVNErrorTemplate::LockRow, {TableTypeName(), TableName()});
  const TCVNFinally unlockTransaction([this, ownLock] {
    if (ownLock) FSession.UnlockTable(*this, TCVNTableLock::Transaction);
  });
  // Outside a transaction the change runs in one of its own, so that a
  // failure half-way (an index key after the row was stored, say) leaves
  // nothing behind.
  const bool implicit = !FInTransaction && !FInBatchUpdate;
  FStepChangedFiles = false;
  try {
    if (implicit) {
      for (TCVNTableFileManager* file : Files()) file->StartWriting();
      StartTableTransaction(Files());
    }
    step();
    if (implicit) {
      const auto write = TableLockScope(FSession, *this, TCVNTableLock::Write);
      CommitTableFiles(Files(), FSession.FlushWrites(), true);
    } else if (FInTransaction) {
      // Inside a transaction the headers wait for the commit: the counters
      // move now, so that this session's results and cursors see its own
      // change. (A batch of its own is one statement's: its rows are seen
      // once it is flushed, as before.)
      VisitFiles([](TCVNTableFileManager& file) { file.IncUpdateCounter(); });
    }
  } catch (...) {
    if (implicit)
      RollbackFiles();
    else if (FStepChangedFiles)
      // The files hold part of the change and cannot give back only that
      // part: the transaction can only be rolled back now.
      FTransactionBroken = true;
    // The step's own error is the one to report.
    Quietly([&] { ReleaseConstraintLocks(); });
    throw;
  }
  ReleaseConstraintLocks(true);
}

void TCVNTableManager::InsertRow(TCVNRowValues& newValues, int32_t& newRowNumber, int32_t& newRowVersion,
                                 int32_t& newRowUpdateCounter, bool keepExistingValues) {
  RunRowStep([&] {
    newRowVersion = FRows->GetLastVersion();
    if (!keepExistingValues) newValues.Value(0).SetAsInteger(FRows->GetLastRowID());
    // In this order: a generated column sees NULL in a column whose default
    // comes only afterwards.
    ApplyIdentityValues(newValues);
    ApplyGeneratedValues(newValues, true);
    ApplyDefaultValues(newValues);
    CheckRowConstraints(newValues, newRowNumber, KindInsert);
    FStepChangedFiles = true;
    if (FPublished) LogPublishedUpdate(0, newValues, KindInsert);
    FRowNavigator->Insert(newRowVersion, newValues, newRowNumber, newRowUpdateCounter);
    InsertIndexKeys(newValues, newRowNumber);
    newValues.SetModified(false);
  });
  if (FInTransaction && !FInStatement) FAddedVersion = newRowVersion;
  // A row inserted inside a transaction stays locked until it ends: the
  // lock goes straight to the transaction's set (as LockRow and UnlockRow
  // would leave it, without passing through the cursor's set).
  if (FInTransaction && !FTransactionRowLocks.Find(newRowNumber))
    LockInsertedRow(*FRows, FTransactionRowLocks, FSession, newRowNumber, RowsHeldWhole());
}

void TCVNTableManager::UpdateRow(TCVNRowValues& rowValues, int32_t rowNumber, int32_t /*rowVersion*/,
                                 int32_t& rowUpdateCounter) {
  RunRowStep([&] {
    PositionRow(rowNumber);
    ApplyGeneratedValues(rowValues, false);
    CheckRowConstraints(rowValues, rowNumber, KindUpdate);
    FStepChangedFiles = true;
    if (FPublished) LogPublishedUpdate(rowNumber, rowValues, KindUpdate);
    UpdateIndexKeys(rowValues, rowNumber);
    FRowNavigator->Update(rowValues, rowNumber, rowUpdateCounter);
    rowValues.SetModified(false);
  });
  if (FInTransaction && !FInStatement) FChangedCounters.emplace_back(rowNumber, rowUpdateCounter);
}

void TCVNTableManager::DeleteRow(TCVNRowValues& rowValues, int32_t rowNumber, int32_t /*rowVersion*/,
                                 int32_t& rowUpdateCounter) {
  RunRowStep([&] {
    PositionRow(rowNumber);
    CheckRowConstraints(rowValues, rowNumber, KindDelete);
    FStepChangedFiles = true;
    if (FPublished) LogPublishedUpdate(rowNumber, rowValues, KindDelete);
    TCVNRowsetRowValues& stored = FRowNavigator->RowValues();
    DeleteIndexKeys(stored, rowNumber);
    FRowNavigator->Delete(stored, rowNumber, rowUpdateCounter);
    rowValues.SetModified(false);
  });
  if (FInTransaction && !FInStatement) FChangedCounters.emplace_back(rowNumber, rowUpdateCounter);
}

bool TCVNTableManager::GotoRow(int32_t rowNumber) {
  if (rowNumber < 1 || rowNumber > FRows->LastNumber()) return false;
  bool changes = false;
  // A move that meets another session's change stops once; the second one
  // reads the row as it is now.
  if (!FRowNavigator->GotoNumber(rowNumber, CVN_DIRECTION_NONE, changes) && changes)
    FRowNavigator->GotoNumber(rowNumber, CVN_DIRECTION_NONE, changes);
  return FRowNavigator->GetRowNumber() == rowNumber &&
         FRowNavigator->Row().Status() != TCVNRowsetRow::StatusDeleted;
}

void TCVNTableManager::PositionRow(int32_t rowNumber) {
  if (!GotoRow(rowNumber)) RaiseRowDeletedError();
}

// ---- Column values -----------------------------------------------------------------------

void TCVNTableManager::ApplyIdentityValues(TCVNRowValues& values) {
  TCVNColumns& columns = *FDefinition.Columns;
  if (!columns.HasIdentityColumns()) return;
  // A cache table loading its cursor's rows keeps their values.
  if (FDefinition.Cached && FDefinition.LoadingCache) return;
  for (int32_t i = 0; i < columns.Count(); ++i) {
    TCVNColumn& column = columns.GetColumn(i);
    // Generated always: every row gets the next value; by default: only a
    // row that gives none.
    if (!column.Identity() || (column.DefaultIdentity() && !values.Value(i).Null())) continue;
    if (FMaintenance && column.OldPosition() >= 0) continue;  // kept by the alteration
    const int32_t next = FRows->GetLastValue(i);
    column.SetLastValue(next);
    values.Value(i).SetAsInteger(next);
  }
}

void TCVNTableManager::ApplyGeneratedValues(TCVNRowValues& values, bool all) {
  TCVNColumns& columns = *FDefinition.Columns;
  if (!FDefinition.GeneratedEnabled || !columns.HasGeneratedColumns()) return;
  for (int32_t i = 0; i < columns.Count(); ++i) {
    TCVNColumn& column = columns.GetColumn(i);
    if (!column.Generated() || !column.GenerateExpr()) continue;
    if (FMaintenance && column.OldPosition() >= 0) continue;  // kept by the alteration
    if (all || column.ReferencesFunctions() || values.Value(i).Modified())
      FEvaluator.EvaluateColumnExpr(*column.GenerateExpr(), values, values.Value(i));
  }
}

void TCVNTableManager::ApplyDefaultValues(TCVNRowValues& values) {
  TCVNColumns& columns = *FDefinition.Columns;
  // A cache table holds what its cursor's table stored or the client set.
  if (FDefinition.Cached || !FDefinition.DefaultsEnabled || !columns.HasDefaultColumns()) return;
  for (int32_t i = 0; i < columns.Count(); ++i) {
    TCVNColumn& column = columns.GetColumn(i);
    if (FMaintenance && column.OldPosition() >= 0) continue;  // kept by the alteration
    if (column.Defaulted() && column.DefaultExpr() && values.Value(i).Null())
      FEvaluator.EvaluateColumnExpr(*column.DefaultExpr(), values, values.Value(i));
  }
}

// ---- Index keys --------------------------------------------------------------------------

bool TCVNTableManager::BeginDeferredIndexKeys(bool uniqueKeysToo) {
  if (!FDeferredKeys.empty()) return true;
  // A constraint may look its keys up while rows go in (a hidden one is
  // never checked); outside a batch each row would be committed without its
  // keys.
  if (!FilesOpen() || !FInBatchUpdate || FInTransaction || FIndexNavigators.empty()) return false;
  for (const TCVNRowConstraint& constraint : FDefinition.Constraints)
    if (!uniqueKeysToo || !constraint.Hidden) return false;
  const int32_t count = static_cast<int32_t>(FIndexNavigators.size());
  std::vector<bool> deferred(static_cast<size_t>(count), false);
  bool any = false;
  for (int32_t i = 0; i < count; ++i) {
    TCVNIndex& index = FDefinition.Indexes->GetIndex(i);
    if (uniqueKeysToo ? index.IndexType() == CVN_INDEX_TEXT
                      : index.IndexType() != CVN_INDEX_PLAIN || index.UniqueKeys()) {
      if (!uniqueKeysToo) return false;
      continue;
    }
    FIndexes->SetIndexNumber(i);
    if (FIndexes->RootNumber() != 0) return false;
    deferred[static_cast<size_t>(i)] = true;
    any = true;
  }
  if (!any) return false;
  const int32_t keyCharacterSet = FIndexes->TableManager().SessionCharacterSet();
  for (int32_t i = 0; i < count; ++i)
    FDeferredKeys.push_back(
        deferred[static_cast<size_t>(i)]
            ? std::make_unique<TCVNIndexEntries>(keyCharacterSet, FDefinition.Indexes->GetIndex(i))
            : nullptr);
  return true;
}

void TCVNTableManager::EndDeferredIndexKeys() {
  if (FDeferredKeys.empty()) return;
  // Inserts from here on store their keys at once, also when a load fails.
  std::vector<std::unique_ptr<TCVNIndexEntries>> deferred = std::move(FDeferredKeys);
  FDeferredKeys.clear();
  const int32_t keyCharacterSet = FIndexes->TableManager().SessionCharacterSet();
  try {
    for (size_t i = 0; i < deferred.size(); ++i) {
      if (!deferred[i] || deferred[i]->Count() == 0) continue;
      TCVNIndexEntries& entries = *deferred[i];
      entries.Sort();
      FIndexes->SetIndexNumber(static_cast<int32_t>(i));
      TCVNIndexBulkLoader loader(*FIndexes, keyCharacterSet);
      for (size_t k = 0; k < entries.Count(); ++k) {
        const TCVNIndexKey& entry = entries.Entry(k);
        loader.Add(entry, entry.Number());
        // The cache is held to its limit every so many keys, not at each one.
        if ((k & 63) == 0) WriteTableFilesWhenFull(Files());
      }
    }
  } catch (...) {
    // Rows without all their keys: the batch can only be rolled back.
    FTransactionBroken = true;
    throw;
  }
}

bool TCVNTableManager::BeginHeldBackIndexKeys() {
  if (FKeysHeldBack) return true;
  if (!FilesOpen() || !FIndexes || FIndexNavigators.empty() || !FDefinition.Constraints.empty() ||
      !FDeferredKeys.empty() || FRows->LastNumber() != 0)
    return false;
  for (int32_t i = 0; i < static_cast<int32_t>(FIndexNavigators.size()); ++i) {
    FIndexes->SetIndexNumber(i);
    if (FIndexes->RootNumber() != 0) return false;
  }
  FKeysHeldBack = true;
  return true;
}

void TCVNTableManager::BuildHeldBackIndexes() {
  if (!FKeysHeldBack) return;
  FKeysHeldBack = false;
  // The build is part of the step that needs the index: it is not cancelled.
  const TCVNFinally noCancel([this, saved = FIgnoreCancel] { FIgnoreCancel = saved; });
  FIgnoreCancel = true;
  const int32_t count = static_cast<int32_t>(FIndexNavigators.size());
  try {
    for (int32_t i = 0; i < count; ++i) {
      FIndexNavigators[static_cast<size_t>(i)] = std::make_unique<TCVNIndexNavigator>(*FIndexes, i);
      BuildIndex(i, false);
    }
    if (!FInTransaction && !FInBatchUpdate) WriteTableFiles(Files(), false);
  } catch (...) {
    // Back to empty indexes over rows without keys.
    for (int32_t i = 0; i < count; ++i) {
      // The build's error is the one reported.
      Quietly([&] {
        FIndexes->AlterIndex(i);
        FIndexNavigators[static_cast<size_t>(i)] = std::make_unique<TCVNIndexNavigator>(*FIndexes, i);
      });
    }
    FKeysHeldBack = true;
    throw;
  }
}

bool TCVNTableManager::AppendHeldBackRows(std::span<const uint8_t* const> rows) {
  TCVNColumns& columns = *FDefinition.Columns;
  if (!FKeysHeldBack || !FilesOpen() || !FInBatchUpdate || FInTransaction || FPublished ||
      !FDefinition.Constraints.empty() || FRows->FreeListHead() != 0 || columns.HasRequiredColumns() ||
      columns.HasIdentityColumns() || columns.HasGeneratedColumns() || columns.HasDefaultColumns() ||
      columns.HasBlobColumns())
    return false;
  // Inside the batch a row step takes no lock and starts no transaction,
  // and with nothing to check or fill in, an insert only stores its row.
  FRows->AppendRows(rows);
  return true;
}

void TCVNTableManager::InsertIndexKeys(TCVNRowValues& values, int32_t rowNumber) {
  if (FKeysHeldBack) return;
  if (!FDeferredKeys.empty()) {
    int64_t memory = 0;
    for (size_t i = 0; i < FDeferredKeys.size(); ++i) {
      // An index without a list of keys takes its keys at once.
      if (!FDeferredKeys[i]) {
        InsertIndexKey(values, rowNumber, static_cast<int32_t>(i));
        continue;
      }
      FDeferredKeys[i]->Add(BuildKey(values, static_cast<int32_t>(i), true), rowNumber);
      memory += FDeferredKeys[i]->MemoryUse();
    }
    if (memory > FIndexBuildMemoryLimit) EndDeferredIndexKeys();
    return;
  }
  // The index file's count after each index's key: an index that kept its
  // right edge (an ascending key's append) keeps it past the other indexes'
  // keys of the row, which leave its pages alone, so that the next row's
  // unique check and append find the edge without a descent.
  std::array<uint64_t, 8> counts{};
  const size_t navigators = FIndexNavigators.size();
  for (size_t i = 0; i < navigators; ++i) {
    const auto index = static_cast<int32_t>(i);
    if (FDefinition.Indexes->GetIndex(index).IndexType() == CVN_INDEX_TEXT)
      ChangeTextIndexKeys(TextIndexWords(values, index), values.Value(0).AsInteger(), rowNumber, index, true);
    else
      FIndexNavigators[i]->Insert(BuildKey(values, index, true), rowNumber);
    if (i < counts.size()) counts[i] = FIndexNavigators[i]->IndexManager().ChangeCount();
  }
  for (size_t i = 0; i + 1 < std::min(navigators, counts.size()); ++i)
    FIndexNavigators[i]->KeepEdgeSince(counts[i]);
}

void TCVNTableManager::UpdateIndexKeys(TCVNRowValues& values, int32_t rowNumber) {
  BuildHeldBackIndexes();
  EndDeferredIndexKeys();
  TCVNRowsetRowValues& stored = FRowNavigator->RowValues();
  for (int32_t i = 0; i < static_cast<int32_t>(FIndexNavigators.size()); ++i) {
    TCVNIndex& index = FDefinition.Indexes->GetIndex(i);
    if (index.IndexType() != CVN_INDEX_TEXT) {
      if (!KeyChanged(values, i)) continue;
      TCVNIndexNavigator& navigator = *FIndexNavigators[static_cast<size_t>(i)];
      navigator.Delete(BuildKey(stored, i, true), rowNumber);
      navigator.Insert(BuildKey(values, i, true), rowNumber);
      continue;
    }
    const int32_t position = index.IndexColumns().GetIndexColumn(0).FindSourceColumn()->Position();
    if (!values.Value(position).Modified()) continue;
    // Only the words that come or go change; common words stay.
    std::vector<std::u16string> oldWords = TextIndexWords(stored, i);
    std::vector<std::u16string> newWords = TextIndexWords(values, i);
    for (std::vector<std::u16string>* words : {&oldWords, &newWords}) {
      std::sort(words->begin(), words->end());
      words->erase(std::unique(words->begin(), words->end()), words->end());
    }
    std::vector<std::u16string> gone;
    std::vector<std::u16string> come;
    std::set_difference(oldWords.begin(), oldWords.end(), newWords.begin(), newWords.end(),
                        std::back_inserter(gone));
    std::set_difference(newWords.begin(), newWords.end(), oldWords.begin(), oldWords.end(),
                        std::back_inserter(come));
    ChangeTextIndexKeys(gone, stored.Value(0).AsInteger(), rowNumber, i, false);
    ChangeTextIndexKeys(come, values.Value(0).AsInteger(), rowNumber, i, true);
  }
}

void TCVNTableManager::DeleteIndexKeys(TCVNRowValues& stored, int32_t rowNumber) {
  BuildHeldBackIndexes();
  EndDeferredIndexKeys();
  for (int32_t i = 0; i < static_cast<int32_t>(FIndexNavigators.size()); ++i) {
    if (FDefinition.Indexes->GetIndex(i).IndexType() == CVN_INDEX_TEXT)
      ChangeTextIndexKeys(TextIndexWords(stored, i), stored.Value(0).AsInteger(), rowNumber, i, false);
    else
      FIndexNavigators[static_cast<size_t>(i)]->Delete(BuildKey(stored, i, true), rowNumber);
  }
}

std::vector<std::u16string> TCVNTableManager::TextIndexWords(TCVNRowValues& values, int32_t indexNumber) {
  TCVNIndex& index = FDefinition.Indexes->GetIndex(indexNumber);
  const TCVNRowValue& value =
      values.Value(index.IndexColumns().GetIndexColumn(0).FindSourceColumn()->Position());
  if (value.Null()) return {};
  std::u16string text = value.AsString();
  if (const TCVNColumn* filterType = index.TextFilterTypeColumn())
    text = index.FilterText(values.Value(filterType->Position()).AsString(), text);
  return FSession.BuildWordList(index, text);
}

void TCVNTableManager::ChangeTextIndexKeys(const std::vector<std::u16string>& words, int32_t rowID,
                                           int32_t rowNumber, int32_t indexNumber, bool insert) {
  if (words.empty()) return;
  TCVNContainedIndexKeyValues key(FSession.CharacterSet(), FDefinition.Indexes->GetIndex(indexNumber));
  TCVNIndexNavigator& navigator = *FIndexNavigators[static_cast<size_t>(indexNumber)];
  for (const std::u16string& word : words) {
    key[0].SetAsString(word);
    key.SetRowID(rowID);
    if (insert)
      navigator.Insert(key, rowNumber);
    else
      navigator.Delete(key, rowNumber);
  }
}

// ---- Constraints -------------------------------------------------------------------------

TCVNIndexKeyValues& TCVNTableManager::BuildKey(TCVNRowValues& values, int32_t indexNumber, bool withRowID) {
  TCVNIndex& index = FDefinition.Indexes->GetIndex(indexNumber);
  if (FKeyValues.size() < static_cast<size_t>(FDefinition.Indexes->Count()))
    FKeyValues.resize(static_cast<size_t>(FDefinition.Indexes->Count()));
  const size_t slot = static_cast<size_t>(indexNumber);
  std::unique_ptr<TCVNIndexKeyValues>& key = FKeyValues[slot];
  const TCVNIndexColumns& columns = index.IndexColumns();
  // The key borrows the row's values: built over the same row values as the
  // last time, it reads their current contents already.
  bool same = key && key->Count() == columns.Count();
  for (int32_t c = 0; c < columns.Count() && same; ++c)
    same = key->Items(c) == &values.Value(columns.GetIndexColumn(c).FindSourceColumn()->Position());
  if (!same) {
    if (key)
      key->SetCapacity(0);  // the borrowed values go; the buffer stays
    else
      key = std::make_unique<TCVNIndexKeyValues>(FSession.CharacterSet(), index);
    for (int32_t c = 0; c < columns.Count(); ++c)
      key->Add(values.Value(columns.GetIndexColumn(c).FindSourceColumn()->Position()));
  }
  key->SetRowID(withRowID && KeyHasRowID(index.IndexType()) ? values.Value(0).AsInteger() : 0);
  return *FKeyValues[slot];
}

bool TCVNTableManager::KeyChanged(TCVNRowValues& values, int32_t indexNumber) {
  TCVNIndex& index = FDefinition.Indexes->GetIndex(indexNumber);
  TCVNRowsetRowValues& stored = FRowNavigator->RowValues();
  const TCVNIndexColumns& columns = index.IndexColumns();
  for (int32_t c = 0; c < columns.Count(); ++c) {
    const int32_t position = columns.GetIndexColumn(c).FindSourceColumn()->Position();
    TCVNRowValue& value = values.Value(position);
    if (!value.Modified()) continue;
    const TCVNRowValue& old = stored.Value(position);
    if (value.Null() != old.Null()) return true;
    if (!value.Null() && value.Compare(old) != 0) return true;
  }
  return false;
}

std::u16string TCVNTableManager::KeyText(const TCVNValues& key) const {
  std::u16string text;
  for (int32_t i = 0; i < key.Count(); ++i) {
    if (i > 0) text += u",";
    if (!key[i].Null()) text += key[i].AsString();
  }
  return text;
}

bool TCVNTableManager::KeyExists(const TCVNValues& key, int32_t indexNumber, int32_t excludedRowNumber) {
  TCVNIndexNavigator& navigator = *FIndexNavigators.at(static_cast<size_t>(indexNumber));
  // Ascending keys (a counter's, say) come after every stored one: the right
  // edge of the index tells without a search.
  if (navigator.PastLastKey(key)) return false;
  bool changes = false;
  if (navigator.Search(key, 0, false, changes) != 0 || navigator.EoF() || navigator.BoF()) return false;
  if (navigator.Key().Compare(key) != 0) return false;
  if (excludedRowNumber == 0 || navigator.GetRowNumber() != excludedRowNumber) return true;
  if (!navigator.Next(changes) || navigator.EoF()) return false;
  return navigator.Key().Compare(key) == 0;
}

void TCVNTableManager::ConstraintViolationError(const TCVNRowConstraint& constraint,
                                                std::u16string_view reason) {
  if (!constraint.ErrorMessage.empty())
    throw ECVNConstraintViolation(ECVNException(constraint.ErrorCode, constraint.ErrorMessage),
                                  constraint.ConstraintType);
  throw ECVNConstraintViolation(ECVNException(TCVNErrorTemplate::ConstraintViolated,
                                              {ConstraintTypeName(constraint.ConstraintType), constraint.Name,
                                               TableTypeName(), TableName(), reason}),
                                constraint.ConstraintType);
}

void TCVNTableManager::CheckRowConstraints(TCVNRowValues& rowValues, int32_t rowNumber, int32_t kind) {
  try {
    // A deleted row is going away: what its values break (a check added
    // after it was stored, say) must not keep it.
    if (kind != KindDelete) {
      TCVNColumns& columns = *FDefinition.Columns;
      for (int32_t i = 0; i < columns.Count(); ++i) {
        TCVNColumn& column = columns.GetColumn(i);
        if (!column.Required() || !rowValues.Value(i).Null()) continue;
        if (!column.ErrorMessage().empty()) throw ECVNException(column.ErrorCode(), column.ErrorMessage());
        throw ECVNException(TCVNErrorTemplate::NotNull,
                            {u"column", column.Name(), TableTypeName(), TableName()});
      }
    }
    for (int32_t i = 0; i < static_cast<int32_t>(FDefinition.Constraints.size()); ++i)
      CheckConstraint(i, rowValues, rowNumber, kind);
  } catch (...) {
    // The check's own error is the one to report.
    Quietly([&] { ReleaseConstraintLocks(); });
    throw;
  }
}

void TCVNTableManager::CheckConstraint(int32_t constraintNumber, TCVNRowValues& values, int32_t rowNumber,
                                       int32_t kind) {
  const TCVNRowConstraint& constraint = FDefinition.Constraints[static_cast<size_t>(constraintNumber)];
  if (constraint.Hidden) return;
  switch (constraint.ConstraintType) {
    case CVN_CONSTRAINT_TYPE_PRIMARY_KEY:
    case CVN_CONSTRAINT_TYPE_UNIQUE: {
      const bool changed = kind == KindUpdate && KeyChanged(values, constraint.IndexNumber);
      if (kind == KindInsert || changed) {
        TCVNIndexKeyValues& key = BuildKey(values, constraint.IndexNumber, false);
        if (constraint.ConstraintType == CVN_CONSTRAINT_TYPE_PRIMARY_KEY) {
          if (AnyNull(key))
            ConstraintViolationError(constraint, FormatError(TCVNErrorTemplate::ReasonNullPrimaryKey, {}));
        } else if (AllNull(key)) {
          break;
        }
        if (KeyExists(key, constraint.IndexNumber, 0))
          ConstraintViolationError(constraint,
                                   FormatError(TCVNErrorTemplate::ReasonDuplicateKey, {KeyText(key)}));
      }
      if (kind == KindDelete || changed) CheckReferringKeys(constraint, values, rowNumber, kind);
      break;
    }
    case CVN_CONSTRAINT_TYPE_FOREIGN_KEY: {
      bool check = kind == KindInsert;
      if (kind == KindUpdate) {
        // Any changed column of the foreign key (KeyChanged compares with the stored row).
        check = KeyChanged(values, constraint.IndexNumber);
      }
      if (check) CheckForeignKey(constraint, values);
      break;
    }
    case CVN_CONSTRAINT_TYPE_CHECK: {
      if (kind == KindDelete || !constraint.Condition) break;
      const std::optional<bool> result = FEvaluator.EvaluateCheck(*constraint.Condition, values);
      if (result.has_value() && !*result)
        ConstraintViolationError(constraint, u"Check expression evaluated to False");
      break;
    }
    default:
      break;
  }
}

void TCVNTableManager::CheckReferringKeys(const TCVNRowConstraint& key, TCVNRowValues& values,
                                          int32_t rowNumber, int32_t kind) {
  if (key.Referrers.empty()) return;
  // The old key, from the stored row (its own buffer: the checks below build
  // keys of other indexes).
  TCVNRowsetRowValues& stored = FRowNavigator->RowValues();
  TCVNIndex& index = FDefinition.Indexes->GetIndex(key.IndexNumber);
  TCVNIndexKeyValues oldKey(FSession.CharacterSet(), index);
  const TCVNIndexColumns& columns = index.IndexColumns();
  for (int32_t c = 0; c < columns.Count(); ++c)
    oldKey.Add(stored.Value(columns.GetIndexColumn(c).FindSourceColumn()->Position()));
  const std::u16string reason =
      FormatError(TCVNErrorTemplate::ReasonForeignKeysExist, {KeyText(oldKey), TableTypeName(), TableName()});
  for (const TCVNKeyReferrer& referrer : key.Referrers) {
    TCVNTableManager& source = *referrer.Table;
    const TCVNRowConstraint& foreignKey =
        source.FDefinition.Constraints.at(static_cast<size_t>(referrer.ConstraintNumber));
    if (&source == this) {
      if (kind == KindUpdate && SameValues(oldKey, BuildKey(values, foreignKey.IndexNumber, false)))
        ConstraintViolationError(foreignKey, reason);
      if (KeyExists(oldKey, foreignKey.IndexNumber, rowNumber)) ConstraintViolationError(foreignKey, reason);
      continue;
    }
    if (!source.FilesOpen())
      throw ECVNException(TCVNErrorTemplate::NotOpen,
                          {source.TableTypeName(), source.TableName(), u"CHECK CONSTRAINT"});
    source.CheckForChanges(false);
    bool exists = false;
    try {
      exists = source.KeyExists(oldKey, foreignKey.IndexNumber, 0);
    } catch (...) {
      source.UnlockReadObject();
      throw;
    }
    source.UnlockReadObject();
    if (exists) source.ConstraintViolationError(foreignKey, reason);
  }
}

void TCVNTableManager::CheckForeignKey(const TCVNRowConstraint& foreignKey, TCVNRowValues& values) {
  TCVNIndexKeyValues& value = BuildKey(values, foreignKey.IndexNumber, false);
  if (AnyNull(value)) return;
  TCVNTableManager& target = *foreignKey.TargetTable;
  auto noMatch = [&] {
    ConstraintViolationError(foreignKey,
                             FormatError(TCVNErrorTemplate::ReasonForeignKeyNoMatch,
                                         {KeyText(value), target.TableTypeName(), target.TableName()}));
  };
  auto lockFailed = [&] {
    throw ECVNException(
        TCVNErrorTemplate::LockKeyConstraint,
        {ConstraintTypeName(foreignKey.ConstraintType), foreignKey.Name, TableTypeName(), TableName(),
         FormatError(TCVNErrorTemplate::ReasonLockKey,
                     {KeyText(value), target.TableTypeName(), target.TableName()})});
  };
  if (&target == this) {
    // A row that refers to itself is accepted.
    if (SameValues(value, BuildKey(values, foreignKey.TargetIndexNumber, false))) return;
    if (!KeyExists(value, foreignKey.TargetIndexNumber, 0)) noMatch();
    if (!LockConstraintRow(
            FIndexNavigators[static_cast<size_t>(foreignKey.TargetIndexNumber)]->GetRowNumber()))
      lockFailed();
    return;
  }
  if (!target.FilesOpen())
    throw ECVNException(TCVNErrorTemplate::NotOpen,
                        {target.TableTypeName(), target.TableName(), u"CHECK CONSTRAINT"});
  target.CheckForChanges(false);
  bool found = false;
  bool locked = false;
  try {
    found = target.KeyExists(value, foreignKey.TargetIndexNumber, 0);
    if (found) {
      locked = target.LockConstraintRow(
          target.FIndexNavigators[static_cast<size_t>(foreignKey.TargetIndexNumber)]->GetRowNumber());
      if (locked) FConstraintLockTables.push_back(&target);
    }
  } catch (...) {
    target.UnlockReadObject();
    throw;
  }
  target.UnlockReadObject();
  if (!found) noMatch();
  if (!locked) lockFailed();
}

bool TCVNTableManager::LockConstraintRow(int32_t rowNumber) {
  if (FRowLocks.Find(rowNumber) || (FInTransaction && FTransactionRowLocks.Find(rowNumber))) return true;
  if (!LockRow(&SelfOwner, rowNumber, true)) return false;
  FConstraintRowLocks.Add(&SelfOwner, rowNumber, true);
  return true;
}

void TCVNTableManager::ReleaseConstraintLocks() { ReleaseConstraintLocks(false); }

void TCVNTableManager::ReleaseConstraintLocks(bool keepParents) {
  // Every row step ends here; most took no constraint lock.
  if (FConstraintLockTables.empty() && FConstraintRowLocks.Count() == 0) return;
  std::vector<TCVNTableManager*> tables;
  tables.swap(FConstraintLockTables);
  tables.push_back(this);
  bool failed = false;
  for (TCVNTableManager* table : tables) {
    // A parent table inside the transaction keeps the row itself (a
    // transaction lock); one outside it would let the row go at once.
    const bool keep = keepParents && FInTransaction && table != this && !table->FInTransaction;
    int32_t rowNumber = 0;
    while (table->FConstraintRowLocks.FindNext(rowNumber)) {
      if (keep) {
        FParentRowLocks.emplace_back(table, rowNumber);
        continue;
      }
      if (!table->UnlockRow(rowNumber)) failed = true;
    }
    table->FConstraintRowLocks.RemoveAll();
  }
  if (failed) throw ECVNException(TCVNErrorTemplate::UnlockRow, {TableTypeName(), TableName()});
}

// ---- Row locks ---------------------------------------------------------------------------

bool TCVNTableManager::LockRow(TCVNBaseObject* owner, int32_t rowNumber, bool keepTransactionLock) {
  if (FInTransaction && FTransactionRowLocks.Find(rowNumber)) {
    // The transaction's set keeps its rows without lock objects: the cursor's
    // set gives the row one (out of memory, the transaction keeps the row).
    FRowLocks.Put(owner, rowNumber, keepTransactionLock);
    FTransactionRowLocks.Remove(rowNumber);
    return true;
  }
  // A free row is taken at the first try, without the retry loop's
  // callbacks; a refused first try goes on as the loop's own would: its
  // wait, then the retries left.
  bool locked = RowsHeldWhole() || FRows->LockRow(rowNumber);
  if (!locked) {
    FSession.Sleep(std::max(FSession.RowLockWait(), 0));
    const int32_t retries = FSession.RowLockRetries();
    locked = retries > 0 &&
             RetryRowLock([&] { return FRows->LockRow(rowNumber); }, retries - 1, FSession.RowLockWait(),
                          [this](int32_t milliseconds) { FSession.Sleep(milliseconds); });
  }
  if (locked) FRowLocks.Add(owner, rowNumber, keepTransactionLock);
  return locked;
}

bool TCVNTableManager::ReleaseRowByte(int32_t rowNumber) {
  return RowsHeldWhole() || FRows->UnlockRow(rowNumber);
}

bool TCVNTableManager::UnlockRow(int32_t rowNumber) {
  TCVNRowLock* lock = nullptr;
  if (!FRowLocks.Find(rowNumber, lock)) {
    // The transaction keeps the row's lock until it ends: an unlock meanwhile
    // (a cursor's edit lock given back after a delete) has nothing to do.
    return FInTransaction && FTransactionRowLocks.Find(rowNumber);
  }
  if (FInTransaction && lock->KeepTransaction()) {
    FRowLocks.HandOver(rowNumber, FTransactionRowLocks);
    return true;
  }
  FRowLocks.Remove(rowNumber);
  return ReleaseRowByte(rowNumber);
}

void TCVNTableManager::UnlockRowOrRaise(int32_t rowNumber) {
  if (!UnlockRow(rowNumber))
    throw ECVNException(TCVNErrorTemplate::UnlockRow, {TableTypeName(), TableName()});
}

void TCVNTableManager::Unlock(int32_t rowNumber) { UnlockRowOrRaise(rowNumber); }

void TCVNTableManager::UnlockAll(TCVNBaseObject* owner) {
  if (!FilesOpen()) return;
  bool failed = false;
  if (FInTransaction) {
    if (owner != nullptr) return;
    if (!RowsHeldWhole() && !UnlockRowSet(*FRows, FTransactionRowLocks)) failed = true;
    FTransactionRowLocks.RemoveAll();
  } else {
    int32_t rowNumber = 0;
    TCVNRowLock* lock = nullptr;
    std::vector<int32_t> rows;
    while (FRowLocks.FindNext(rowNumber, lock)) {
      if (owner == nullptr || lock->Owner() == owner) rows.push_back(rowNumber);
    }
    for (int32_t row : rows) {
      if (!UnlockRow(row)) {
        failed = true;
        break;
      }
    }
    // Rows kept for a transaction that ended are released as well.
    if (owner == nullptr) {
      if (!RowsHeldWhole() && !UnlockRowSet(*FRows, FTransactionRowLocks)) failed = true;
      FTransactionRowLocks.RemoveAll();
    }
  }
  if (failed) throw ECVNException(TCVNErrorTemplate::UnlockRow, {TableTypeName(), TableName()});
}

TCVNRowState TCVNTableManager::CheckRow(int32_t rowNumber, int32_t rowVersion, int32_t rowUpdateCounter,
                                        int32_t rowID, bool skipRowModifiedCheck,
                                        bool forceRowModifiedCheck) {
  // A read lock the caller holds stays held.
  const bool callerLocked = FReadLocked;
  CheckForChanges(false);
  TCVNRowState state = TCVNRowState::Unchanged;
  try {
    if (rowNumber < 1 || rowNumber > FRows->LastNumber()) {
      state = TCVNRowState::Deleted;
    } else {
      TCVNRowsetRow* row = FRows->GetRow(rowNumber, false, CVN_DIRECTION_NONE, 0);
      const int32_t storedID = row->RowID();
      const bool deleted = row->Status() == TCVNRowsetRow::StatusDeleted;
      const int32_t version = row->Version();
      const int32_t counter = row->UpdateCounter();
      FRows->PutRow(row);
      if (storedID != rowID)
        state = TCVNRowState::Corrupted;
      else if (deleted || version != rowVersion)
        state = TCVNRowState::Deleted;
      else if (!skipRowModifiedCheck && (forceRowModifiedCheck || FSession.DetectRowChanges()) &&
               counter != rowUpdateCounter)
        state = TCVNRowState::Modified;
    }
  } catch (...) {
    if (!callerLocked) UnlockReadObject();
    throw;
  }
  if (!callerLocked) UnlockReadObject();
  return state;
}

void TCVNTableManager::RaiseRowState(TCVNRowState state) {
  switch (state) {
    case TCVNRowState::Deleted:
      throw ECVNException(TCVNErrorTemplate::RowDeleted, {TableTypeName(), TableName()});
    case TCVNRowState::Modified:
      throw ECVNException(TCVNErrorTemplate::RowModified, {TableTypeName(), TableName()});
    case TCVNRowState::Corrupted:
      throw ECVNException(TCVNErrorTemplate::RowCorrupt, {TableTypeName(), TableName()});
    case TCVNRowState::Unchanged:
      break;
  }
}

void TCVNTableManager::Refresh(int32_t rowNumber, int32_t rowVersion, int32_t rowUpdateCounter, int32_t rowID,
                               bool skipRowModifiedCheck, bool forceRowModifiedCheck) {
  RaiseRowState(
      CheckRow(rowNumber, rowVersion, rowUpdateCounter, rowID, skipRowModifiedCheck, forceRowModifiedCheck));
}

bool TCVNTableManager::LockAndRefreshRow(TCVNBaseObject* owner, int32_t rowNumber, int32_t rowVersion,
                                         int32_t rowUpdateCounter, int32_t rowID, bool skipRowModifiedCheck,
                                         bool forceRowModifiedCheck, bool keepTransactionLock) {
  TCVNRowLock* lock = nullptr;
  if (FRowLocks.Find(rowNumber, lock)) {
    if (lock->Owner() != owner)
      throw ECVNException(TCVNErrorTemplate::LockRow, {TableTypeName(), TableName()});
    return false;
  }
  if (!LockRow(owner, rowNumber, keepTransactionLock))
    throw ECVNException(TCVNErrorTemplate::LockRow, {TableTypeName(), TableName()});
  TCVNRowState state = TCVNRowState::Unchanged;
  try {
    state =
        CheckRow(rowNumber, rowVersion, rowUpdateCounter, rowID, skipRowModifiedCheck, forceRowModifiedCheck);
  } catch (...) {
    FRowLocks.Remove(rowNumber);
    ReleaseRowByte(rowNumber);
    throw;
  }
  if (state != TCVNRowState::Unchanged) {
    // Given back at once, whatever the transaction: the row is not the one read.
    FRowLocks.Remove(rowNumber);
    ReleaseRowByte(rowNumber);
    RaiseRowState(state);
  }
  return true;
}

bool TCVNTableManager::LockAndRefresh(TCVNBaseObject* owner, int32_t rowNumber, int32_t rowVersion,
                                      int32_t rowUpdateCounter, int32_t rowID, bool skipRowModifiedCheck,
                                      bool forceRowModifiedCheck, bool keepTransactionLock) {
  if (FInBatchUpdate) return false;
  return LockAndRefreshRow(owner, rowNumber, rowVersion, rowUpdateCounter, rowID, skipRowModifiedCheck,
                           forceRowModifiedCheck, keepTransactionLock);
}

void TCVNTableManager::CheckLockVisibility(int32_t previousNumber, int32_t rowNumber) {
  if (previousNumber == rowNumber) return;
  UnlockRowOrRaise(previousNumber);
  throw ECVNException(TCVNErrorTemplate::RowNotVisible, {TableTypeName(), TableName()});
}

// ---- Rows --------------------------------------------------------------------------------

bool TCVNTableManager::ReadRowByNumber(int32_t rowNumber, TCVNRowValues& values) {
  if (!GotoRow(rowNumber)) return false;
  values.Assign(FRowNavigator->RowValues());
  return true;
}

std::unique_ptr<TCVNRowValues> TCVNTableManager::CreateNewRow() {
  auto values = std::make_unique<TCVNRowsetRowValues>(*FRows, FSession.CharacterSet(), true);
  values->Clear();
  return values;
}

int64_t TCVNTableManager::UpdateCounter64() {
  int64_t sum = FRows->UpdateCounter() + FRolledBackBias;
  if (FIndexes) sum += FIndexes->UpdateCounter();
  if (FBlobs) sum += FBlobs->UpdateCounter();
  return sum;
}

int32_t TCVNTableManager::UpdateCounter() { return static_cast<int32_t>(UpdateCounter64()); }

void TCVNTableManager::CheckReadOnly(std::u16string_view operation) {
  if (FDefinition.ReadOnly && !FDefinition.SystemObject)
    throw ECVNException(TCVNErrorTemplate::ReadOnly, {TableTypeName(), TableName(), operation});
}

void TCVNTableManager::CheckSystemObject() {
  if (!FDefinition.SystemObject || FDefinition.SchemaObject == nullptr || FSession.CurrentUserIsSystem())
    return;
  FDefinition.SchemaObject->CheckSystemObject();
}

bool TCVNTableManager::CheckFilesForChanges() {
  // Never while changes of this session wait in the files.
  if (FInTransaction || FInBatchUpdate) return false;
  bool changed = false;
  // Files() without the published-updates file, which is read only by its
  // own readers (they take in other sessions' records first), and without
  // a list made on every check.
  const std::array<TCVNTableFileManager*, 3> files{FRows.get(), FIndexes.get(), FBlobs.get()};
  for (TCVNTableFileManager* file : files) {
    if (file != nullptr && file->Opened() && !file->Modified() && file->WriteBufferCount() == 0 &&
        file->CheckForChanges())
      changed = true;
  }
  return changed;
}

bool TCVNTableManager::CheckForChanges(bool /*manualRefresh*/) {
  if (!FReadLocked) {
    if (!FSession.LockTable(*this, TCVNTableLock::Read)) return false;
    FReadLocked = true;
  }
  return CheckFilesForChanges();
}

bool TCVNTableManager::FilesUnchanged() {
  if (FInTransaction || FInBatchUpdate) return false;
  const std::array<const TCVNTableFileManager*, 3> files{FRows.get(), FIndexes.get(), FBlobs.get()};
  for (const TCVNTableFileManager* file : files)
    if (file != nullptr && file->Opened() && !file->ChangesRuledOut()) return false;
  return true;
}

void TCVNTableManager::LockReadObject() {
  if (!FReadLocked && FSession.LockTable(*this, TCVNTableLock::Read)) FReadLocked = true;
}

void TCVNTableManager::UnlockReadObject() {
  if (!FReadLocked) return;
  FReadLocked = false;
  FSession.UnlockTable(*this, TCVNTableLock::Read);
}

void TCVNTableManager::Flush() {
  if (!FInTransaction && !FInBatchUpdate) WriteTableFiles(Files(), true);
}

void TCVNTableManager::Empty(bool ignoreConstraints) {
  // Emptying cuts the files at once, past what a rollback could give back:
  // as EMPTY TABLE, never inside a transaction (a session's own temporary
  // table excepted).
  if (FDefinition.SchemaObject != nullptr && !FDefinition.SchemaObject->TemporaryForSession())
    FSession.CheckNotInTransaction(FormatStr(u"EMPTY TABLE %s", {TableName()}));
  CheckEmptyRights(ignoreConstraints);
  EmptyRows(ignoreConstraints);
}

void TCVNTableManager::EmptyRows(bool ignoreConstraints) {
  if (!ignoreConstraints && FilesOpen()) CheckEmptyReferences();
  RunRowStep([&] {
    FStepChangedFiles = true;
    FDeferredKeys.clear();
    for (TCVNTableFileManager* file : Files()) file->Empty();
    FKeysHeldBack = false;
  });
}

// ---- Batch updates -----------------------------------------------------------------------

void TCVNTableManager::BeginBatchUpdate() {
  // A statement's batch is the statement's: its first row change takes the
  // table in, after the row's lock.
  if (FInTransaction || FInBatchUpdate || FSession.StatementRuns(*this)) return;
  if (!FSession.LockTable(*this, TCVNTableLock::Transaction))
    throw ECVNException(TCVNErrorTemplate::LockRow, {TableTypeName(), TableName()});
  try {
    for (TCVNTableFileManager* file : Files()) file->StartWriting();
    StartTableTransaction(Files());
  } catch (...) {
    RollbackFiles();
    FSession.UnlockTable(*this, TCVNTableLock::Transaction);
    throw;
  }
  FInBatchUpdate = true;
}

void TCVNTableManager::FlushBatchUpdate() {
  if (!FInBatchUpdate) return;
  RefuseBrokenTransaction();
  // The rows stored in the batch are written with their keys.
  EndDeferredIndexKeys();
  {
    const auto write = TableLockScope(FSession, *this, TCVNTableLock::Write);
    CommitTableFiles(Files(), FSession.FlushWrites(), true);
  }
  StartTableTransaction(Files());
}

void TCVNTableManager::EndBatchUpdate() {
  if (!FInBatchUpdate) return;
  RefuseBrokenTransaction();
  // The rows stored in the batch are written with their keys.
  EndDeferredIndexKeys();
  std::exception_ptr error;
  try {
    const auto write = TableLockScope(FSession, *this, TCVNTableLock::Write);
    CommitTableFiles(Files(), FSession.FlushWrites(), true);
  } catch (...) {
    error = std::current_exception();
    RollbackFiles();
  }
  FInBatchUpdate = false;
  FSession.UnlockTable(*this, TCVNTableLock::Transaction);
  UnlockAll(nullptr);
  if (error != nullptr) std::rethrow_exception(error);
}

void TCVNTableManager::AbortBatchUpdate() {
  if (!FInBatchUpdate) return;
  RollbackFiles();
  FTransactionBroken = false;
  FInBatchUpdate = false;
  FSession.UnlockTable(*this, TCVNTableLock::Transaction);
  UnlockAll(nullptr);
}

// ---- BLOB streams ------------------------------------------------------------------------

void TCVNTableManager::ReadBlobStream(int32_t rowVersion, int32_t blockNumber, TCVNMemoryStream& blobStream,
                                      bool decompress) {
  if (!FBlobs) return;
  if (!decompress) {
    FBlobs->ReadStream(rowVersion, blockNumber, blobStream);
    return;
  }
  try {
    FBlobCompressStream.SetSize(0);
    FBlobs->ReadStream(rowVersion, blockNumber, FBlobCompressStream);
    if (FBlobCompressStream.Size() > 0) {
      blobStream.SetSize(0);
      FBlobCompressStream.SetPosition(0);
      CompressionManager().Decompress(FBlobCompressStream, blobStream, std::numeric_limits<int32_t>::max());
    }
  } catch (...) {
    FBlobCompressStream.SetSize(0);
    throw;
  }
  FBlobCompressStream.SetSize(0);
}

void TCVNTableManager::WriteBlobStream(int32_t rowVersion, int32_t& blockNumber, TCVNMemoryStream& blobStream,
                                       int32_t blobCompression, int32_t& compressedSize) {
  if (!FBlobs) return;
  if (blobStream.Size() > 0 && blobCompression > 0) {
    try {
      FBlobCompressStream.SetSize(0);
      blobStream.SetPosition(0);
      CompressionManager().SetCompressionLevel(blobCompression);
      CompressionManager().Compress(blobStream, FBlobCompressStream);
      FBlobs->WriteStream(rowVersion, blockNumber, FBlobCompressStream);
      compressedSize = static_cast<int32_t>(FBlobCompressStream.Size());
    } catch (...) {
      FBlobCompressStream.SetSize(0);
      throw;
    }
    FBlobCompressStream.SetSize(0);
    return;
  }
  if (blobStream.Size() > 0 || blockNumber != 0) FBlobs->WriteStream(rowVersion, blockNumber, blobStream);
  compressedSize = static_cast<int32_t>(blobStream.Size());
}

void TCVNTableManager::EvaluateColumn(TCVNExprToken* tokens, TCVNRowValues& rowValues, TCVNValue* value) {
  FEvaluator.EvaluateColumn(tokens, rowValues, value);
}

// ---- Host answers ------------------------------------------------------------------------

TCVNTableFileSizes TCVNTableManager::FileSizes(TCVNTableFileKind kind) const {
  switch (kind) {
    case TCVNTableFileKind::Rows:
      return {FDefinition.Columns->RowsetRowSize(), FDefinition.RowBufferSize};
    case TCVNTableFileKind::Indexes:
      return {FDefinition.IndexPageSize, FDefinition.IndexBufferSize};
    case TCVNTableFileKind::Blobs:
      return {FDefinition.BlobBlockSize, FDefinition.BlobBufferSize};
    case TCVNTableFileKind::PublishedUpdates:
      return {FDefinition.PublishBlockSize, FDefinition.PublishBufferSize};
  }
  return {512, 32768};
}

TCVNTableFilePlace TCVNTableManager::FilePlace() const {
  TCVNTableFilePlace place;
  place.DatabaseDirectory = FSession.DatabaseDirectory();
  place.TempTablesPath = place.DatabaseDirectory;
  return place;
}

std::u16string TableFileExtension(const TCVNEngineManagerSettings& settings, TCVNTableFileKind kind) {
  switch (kind) {
    case TCVNTableFileKind::Rows:
      return settings.RowExtension();
    case TCVNTableFileKind::Indexes:
      return settings.IndexExtension();
    case TCVNTableFileKind::Blobs:
      return settings.BlobExtension();
    case TCVNTableFileKind::PublishedUpdates:
      return settings.PublishExtension();
  }
  return u"";
}

std::u16string TCVNTableManager::FileExtension(TCVNTableFileKind kind) const {
  return TableFileExtension(FSession.EngineSettings(), kind);
}

void TCVNTableManager::RaiseMetadataError(std::u16string_view reason) {
  throw ECVNException(TCVNErrorTemplate::Metadata, {TableTypeName(), TableName(), reason});
}

void TCVNTableManager::RaiseRowDeletedError() {
  throw ECVNException(TCVNErrorTemplate::RowDeleted, {TableTypeName(), TableName()});
}

void TCVNTableManager::RaiseBackupError(std::u16string_view text) {
  throw ECVNException(TCVNErrorTemplate::Backup, {u"database", FSession.DatabaseName(), text});
}

void TCVNTableManager::RaiseRestoreError(std::u16string_view text) {
  throw ECVNException(TCVNErrorTemplate::Restore, {u"database", FSession.DatabaseName(), text});
}

// ---- Cached updates ----------------------------------------------------------------------

TCVNCachedUpdatesManager& TCVNTableManager::CachedUpdatesManager() {
  TCVNCachedUpdatesManager* manager = FSession.CachedUpdatesManager();
  if (manager == nullptr)
    throw ECVNException(CVN_ERROR_CURSOR, u"Cached updates are not available for the table " + TableName());
  return *manager;
}

}  // namespace cvn
