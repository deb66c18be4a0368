// The transactions of a local database: the list of transaction tables, their
// locks, the fan-out of start, commit and rollback to the open table
// managers, and the statements that run whole or not at all.

#include <exception>

#include "engine/catalog/schemas/cvnschema.h"
#include "engine/catalog/tables/cvntables.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/base/cvnfunctioncodes.h"
#include "engine/local/database/cvndbsteps.h"
#include "engine/local/database/cvnlocaldbmgr.h"

namespace cvn {

// ---- The list of transaction tables ------------------------------------------------------

TCVNReferencedTables& TCVNLocalDatabaseManager::TransactionTableList() const {
  return DefaultSchemaOf(*FCatalog).TransactionTables();
}

void TCVNLocalDatabaseManager::SetTransactionTables(const std::vector<std::u16string>& tableNames) {
  TCVNSchema& schema = DefaultSchemaOf(*FCatalog);
  TCVNReferencedTables& list = schema.TransactionTables();
  list.Clear();
  if (tableNames.empty()) {
    for (int32_t i = 0; i < schema.Tables().Count(); ++i) list.AddReference(*schema.Tables().Objects(i));
  } else {
    for (const std::u16string& name : tableNames)
      list.AddReference(*FCatalog->FindTable(schema, name, FSession.CurrentUser(), true, false));
  }
  list.SortByLockSlot();
  list.RemoveDuplicates();
}

void TCVNLocalDatabaseManager::ClearTransactionTables() { TransactionTableList().Clear(); }

bool TCVNLocalDatabaseManager::AllTablesListed() const {
  TCVNSchema& schema = DefaultSchemaOf(*FCatalog);
  // The list holds base tables of the schema only, each once.
  return schema.TransactionTables().Count() == schema.Tables().Count();
}

void TCVNLocalDatabaseManager::LockTransactionTables(TCVNLockType lockType, int32_t lockTimeout) {
  if (!FFileManager.ExclusiveFileAccess() && AllTablesListed()) {
    // One lock on the database object stands for every table.
    FLockManager->LockObject(FDatabase, lockType, lockTimeout);
    return;
  }
  TCVNReferencedTables& list = TransactionTableList();
  // What each lock call did, to be undone on failure: a transaction lock is
  // counted even when it was held already; a write lock only when taken.
  std::vector<TCVNBaseTable*> locked;
  try {
    for (int32_t i = 0; i < list.Count(); ++i) {
      TCVNBaseTable& table = list.GetTable(i);
      if (FLockManager->LockObject(table, lockType, lockTimeout) || lockType == ltTransaction)
        locked.push_back(&table);
    }
  } catch (...) {
    for (auto table = locked.rbegin(); table != locked.rend(); ++table) {
      // The lock error is the one to report.
      Quietly([&] { FLockManager->UnlockObject(**table, lockType); });
    }
    throw;
  }
}

void TCVNLocalDatabaseManager::UnlockTransactionTables(TCVNLockType unlockType) {
  if (FDatabase.LockState().Contains(lsTransactionLocked)) {
    FLockManager->UnlockObject(FDatabase, unlockType);
    return;
  }
  TCVNReferencedTables& list = TransactionTableList();
  TCVNStepRunner steps;
  for (int32_t i = list.Count() - 1; i >= 0; --i)
    steps.Run([&] { FLockManager->UnlockObject(list.GetTable(i), unlockType); });
  steps.RaiseFirst();
}

// ---- The table managers ------------------------------------------------------------------

void TCVNLocalDatabaseManager::StartTableTransactions() {
  int32_t handle = 0;
  TCVNSchemaObjectManager* each = nullptr;
  while (FTableManagers->NextManager(handle, each)) {
    auto& manager = static_cast<TCVNDatabaseTableManager&>(*each);
    // Only the tables of the transaction take part; a table in a batch
    // update ends its batch first (the manager refuses to start then).
    if (manager.Opened() && manager.Table().ObjectState().Contains(osInTransaction))
      manager.StartTransaction();
  }
}

void TCVNLocalDatabaseManager::EndDatabaseTransaction() {
  TCVNStepRunner steps;
  steps.Run([&] { FDatabase.EndTransaction(); });
  steps.Run([&] { UnlockTransactionTables(ltTransaction); });
  // The tables kept open only for the transaction close now.
  steps.Run([&] { FTableManagers->CloseAllUnused(); });
  steps.Run([&] { ClearTransactionTables(); });
  steps.RaiseFirst();
}

// ---- Start, commit and rollback ----------------------------------------------------------

void TCVNLocalDatabaseManager::StartTransaction(const std::vector<std::u16string>& tableNames,
                                                int32_t lockTimeout) {
  try {
    // The operation's name only for an error's text.
    const auto operation = [this] { return FormatStr(u"START TRANSACTION ON %s", {FDatabase.Name()}); };
    if (!Opened()) NotOpenError(operation());
    if (InTransaction()) InTransactionError(operation());
    // A statement under way is all or nothing: no transaction starts inside
    // it (a trigger's), as none would inside the database's. A routine's
    // calls keep what they changed before the start.
    if (!FStatements.empty() && !KeepCallChanges()) InTransactionError(operation());
    FCatalogManager->BeginRead();
    // The read lock goes with the lock file at the latest.
    const TCVNQuietFinally endRead([catalogManager = FCatalogManager.get()] { catalogManager->EndRead(); });
    try {
      SetTransactionTables(tableNames);
      LockTransactionTables(ltTransaction, lockTimeout);
    } catch (...) {
      // A list left behind would give later locks of the database tables
      // that are not in any transaction.
      ClearTransactionTables();
      throw;
    }
    try {
      FDatabase.StartTransaction();
      StartTableTransactions();
    } catch (...) {
      int32_t handle = 0;
      TCVNSchemaObjectManager* each = nullptr;
      while (FTableManagers->NextManager(handle, each)) {
        auto& manager = static_cast<TCVNDatabaseTableManager&>(*each);
        if (manager.InStatement()) continue;
        // The start's own error is the one to report.
        Quietly([&] { manager.Rollback(); });
      }
      // As above.
      Quietly([&] { EndDatabaseTransaction(); });
      throw;
    }
  } catch (const std::exception& error) {
    FSession.LogException(error, fcStartTransaction);
    throw;
  }
}

void TCVNLocalDatabaseManager::Commit(bool flush, bool keepLocks) {
  try {
    // The operation's name only for an error's text.
    if (!InTransaction()) NotInTransactionError(FormatStr(u"COMMIT ON %s", {FDatabase.Name()}));
    // A routine's calls under way commit with the transaction what they changed.
    KeepCallChanges();
    LockTransactionTables(ltWrite, -1);
    try {
      std::vector<TCVNTableManager*> tables;
      int32_t handle = 0;
      TCVNSchemaObjectManager* each = nullptr;
      while (FTableManagers->NextManager(handle, each)) {
        auto& manager = static_cast<TCVNDatabaseTableManager&>(*each);
        // A running statement's own tables are its to commit.
        if (manager.FilesOpen() && manager.InTransaction() && !manager.InStatement())
          tables.push_back(&manager);
      }
      // Every table of the transaction in one journal cycle: after a crash
      // each holds the whole commit or none of it.
      if (!tables.empty()) TCVNTableManager::CommitTables(tables, flush || FSession.FlushWrites());
      if (keepLocks) StartTableTransactions();
    } catch (...) {
      // The commit's own error is the one to report.
      Quietly([&] { UnlockTransactionTables(ltWrite); });
      throw;
    }
    UnlockTransactionTables(ltWrite);
    if (!keepLocks) EndDatabaseTransaction();
  } catch (const std::exception& error) {
    FSession.LogException(error, fcCommitTransaction);
    throw;
  }
}

void TCVNLocalDatabaseManager::Rollback() {
  try {
    // The operation's name only for an error's text.
    if (!InTransaction()) NotInTransactionError(FormatStr(u"ROLLBACK ON %s", {FDatabase.Name()}));
    // What a routine's calls under way changed in the transaction goes with
    // it; what they changed outside it stays, as it would have.
    KeepCallChanges();
    TCVNStepRunner steps;
    int32_t handle = 0;
    TCVNSchemaObjectManager* each = nullptr;
    while (FTableManagers->NextManager(handle, each)) {
      auto& manager = static_cast<TCVNDatabaseTableManager&>(*each);
      if (!manager.InStatement()) steps.Run([&] { manager.Rollback(); });
    }
    steps.Run([&] { EndDatabaseTransaction(); });
    steps.RaiseFirst();
  } catch (const std::exception& error) {
    FSession.LogException(error, fcRollbackTransaction);
    throw;
  }
}

// ---- Statements --------------------------------------------------------------------------

void TCVNLocalDatabaseManager::BeginStatement() {
  if (FStatements.empty()) FStatementDiscards = FTableManagers->Discards();
  // The list's room of the last statement ended: every statement of a
  // transaction takes a table in, and would otherwise allocate its list.
  FStatements.push_back({++FLastStatementID, std::move(FSpareStatementTables)});
  FSpareStatementTables.clear();
}

void TCVNLocalDatabaseManager::BeginCallStatement() {
  BeginStatement();
  FStatements.back().Call = true;
}

bool TCVNLocalDatabaseManager::KeepCallChanges() {
  for (const TStatementLevel& statement : FStatements) {
    if (!statement.Call) return false;
  }
  // The tables outside the transaction first: should their commit fail,
  // every savepoint is still there for the calls' failure to roll back to.
  // The next change takes a table in again; the tables kept open only for
  // the calls close, as they would after a statement: a definition may need
  // them closed.
  if (!FStatementTables.empty()) {
    if (std::exception_ptr error = EndStatementTables(true)) std::rethrow_exception(error);
  }
  // Innermost first: each table's savepoints stack as the statements do.
  std::exception_ptr error;
  for (auto statement = FStatements.rbegin(); statement != FStatements.rend(); ++statement) {
    for (TCVNDatabaseTableManager* table : statement->Tables) {
      if (!StatementTableLives(table)) continue;
      try {
        table->ReleaseSavepoint(statement->ID, 0);
      } catch (...) {
        if (error == nullptr) error = std::current_exception();
      }
      // Its next change takes the table in again, with a savepoint.
      table->SetStatementLevel(0);
    }
    statement->Tables.clear();
  }
  if (error != nullptr) std::rethrow_exception(error);
  return true;
}

bool TCVNLocalDatabaseManager::StatementTableLives(const TCVNDatabaseTableManager* table) const {
  if (FTableManagers->Discards() == FStatementDiscards) return true;
  int32_t handle = 0;
  TCVNSchemaObjectManager* each = nullptr;
  while (FTableManagers->NextManager(handle, each)) {
    if (each == table) return true;
  }
  return false;
}

void TCVNLocalDatabaseManager::EnterStatement(TCVNDatabaseTableManager& table) {
  if (FStatements.empty()) return;
  TStatementLevel& statement = FStatements.back();
  // Every row after a statement's first in the table.
  if (table.StatementLevel() == statement.ID) return;
  // A query's result is no table of the database's.
  if (table.Table().ResultSet()) {
    table.SetStatementLevel(statement.ID);
    return;
  }
  const bool outermost = FStatements.size() == 1;
  if (!table.InTransaction() && !table.InBatchUpdate()) {
    table.JoinStatement();
    if (table.InStatement()) FStatementTables.push_back(&table);
  }
  // The outermost statement's own tables need no savepoint: its end
  // commits or rolls them back whole.
  if (table.InTransaction() && !(outermost && table.InStatement()) &&
      table.SavepointLevel() != statement.ID) {
    table.BeginSavepoint(statement.ID);
    statement.Tables.push_back(&table);
  }
  table.SetStatementLevel(statement.ID);
}

// The tables outside the transaction that the statements took in: committed
// when asked, what was not committed rolled back with its locks, and the
// tables kept open only for the statements closed. Every step runs; the first
// error is returned.
std::exception_ptr TCVNLocalDatabaseManager::EndStatementTables(bool commit) {
  std::vector<TCVNDatabaseTableManager*> joined;
  joined.swap(FStatementTables);
  std::erase_if(joined,
                [this](const TCVNDatabaseTableManager* table) { return !StatementTableLives(table); });
  std::exception_ptr error;
  if (commit) {
    try {
      TCVNTableManager::CommitStatementTables({joined.begin(), joined.end()}, FSession.FlushWrites());
    } catch (...) {
      error = std::current_exception();
    }
  }
  for (TCVNDatabaseTableManager* table : joined) {
    try {
      table->LeaveStatement();
    } catch (...) {
      if (error == nullptr) error = std::current_exception();
    }
  }
  try {
    FTableManagers->CloseAllUnused();
  } catch (...) {
    if (error == nullptr) error = std::current_exception();
  }
  // The list's room stays for the next statement.
  joined.clear();
  if (FStatementTables.capacity() == 0) FStatementTables.swap(joined);
  return error;
}

void TCVNLocalDatabaseManager::EndStatement(bool completed) {
  if (FStatements.empty()) return;
  TStatementLevel statement = std::move(FStatements.back());
  FStatements.pop_back();
  std::exception_ptr error;
  for (TCVNDatabaseTableManager* table : statement.Tables) {
    if (!StatementTableLives(table)) continue;
    try {
      if (!completed) {
        table->RollbackToSavepoint(statement.ID);
        continue;
      }
      if (FStatements.empty()) {
        table->ReleaseSavepoint(statement.ID, 0);
        continue;
      }
      // The statement around this one takes the savepoint over, unless it
      // is the outermost and the table its own (no savepoint needed there).
      TStatementLevel& outer = FStatements.back();
      const bool outersOwn = FStatements.size() == 1 && table->InStatement();
      if (table->ReleaseSavepoint(statement.ID, outersOwn ? 0 : outer.ID)) outer.Tables.push_back(table);
    } catch (...) {
      if (error == nullptr) error = std::current_exception();
    }
  }
  if (FStatements.empty() && !FStatementTables.empty()) {
    std::exception_ptr ended = EndStatementTables(completed && error == nullptr);
    if (error == nullptr) error = ended;
  }
  statement.Tables.clear();
  if (FSpareStatementTables.capacity() == 0) FSpareStatementTables.swap(statement.Tables);
  if (error != nullptr) std::rethrow_exception(error);
}

}  // namespace cvn
