/*
 * Ties a named database to a session, opens and closes its engine handle, and tracks the data sets
 * and the transaction that depend on it. Opening runs from SetConnected through DoConnect, which
 * binds the session by name, opens it and then asks its manager for the handle; closing takes the
 * data sets down before the handle. FHandle marks the open state that the property setters and
 * transaction calls test. FInTransaction and FTransactionTables mirror the engine's transaction
 * and change only after the engine call has come back.
 */
#include "engine/components/cvndatabase.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>

#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/components/cvncomperror.h"
#include "engine/components/cvndbdataset.h"
#include "engine/components/cvnengine.h"
#include "engine/components/cvnquery.h"
#include "engine/components/cvnscript.h"
#include "engine/components/cvnsession.h"
#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/base/cvnformat.h"
#include "engine/foundation/text/cvncodepage.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/storage/cursors/cvncursor.h"
#include "engine/storage/cursors/cvncursorrow.h"

namespace cvn {

TCVNDatabase::TCVNDatabase(TCVNSession* session) {
  if (session == nullptr) session = &GetDefaultSession();
  FSession = session;
  FSessionName = session->SessionName();
  session->AddDatabase(*this);
}

TCVNDatabase::~TCVNDatabase() {
  // Set before closing, so that a BindSession reached from here on only drops the session pointer
  // instead of looking a session up and joining it.
  FDestroying = true;
  try {
    SetConnected(false);
  } catch (...) {
    // A destructor cannot report a failed close; the session manager frees
    // the database manager when it goes.
  }
  // A failed close may have left data sets holding it: they let it go.
  while (!FDataSets.empty()) FDataSets.back()->DatabaseClosing(*this);
  // The session is null here if it was freed earlier and no other was bound.
  if (FSession != nullptr) FSession->RemoveDatabase(*this);
}

std::u16string TCVNDatabase::EngineVersion() const { return CVNEngineVersionText; }

void TCVNDatabase::SessionFreed(TCVNSession& session, bool rebind) noexcept {
  // A session this database has already left must not disturb its present binding.
  if (FSession != &session) return;
  try {
    SetConnected(false);
  } catch (...) {
    // The session's end closes what is left.
  }
  session.RemoveDatabase(*this);
  FSession = nullptr;
  FSessionName.clear();
  if (!rebind) return;
  try {
    // Binding without connecting may find no session, which is no error. A name clash does throw,
    // and has to be caught here because the method is noexcept.
    BindSession(false);
  } catch (...) {
    // An alias the default session already has is dropped with the binding.
    FDatabaseName.clear();
  }
}

// ---- Open and close ------------------------------------------------------------------------------

void TCVNDatabase::SetConnected(bool value) {
  // Setting the state it already has fires no events. When DoConnect or DoDisconnect throws, the
  // matching After event is not fired.
  if (value == Connected()) return;
  if (value) {
    if (FBeforeConnect) FBeforeConnect();
    DoConnect();
    if (FAfterConnect) FAfterConnect();
  } else {
    if (FBeforeDisconnect) FBeforeDisconnect();
    DoDisconnect();
    if (FAfterDisconnect) FAfterDisconnect();
  }
}

void TCVNDatabase::BindSession(bool connecting) {
  if (FDestroying) {
    FSession = nullptr;
    return;
  }
  TCVNEngineInstance* engine = ProcessEngineInstance();
  if (engine == nullptr) throw std::logic_error("TCVNDatabase: the engine instance is gone");
  // Connecting needs a session and gets a reference; otherwise the lookup may give null, and the
  // database stays unbound until a later bind finds one.
  TCVNSession* session =
      connecting ? &engine->GetSessionByName(FSessionName) : engine->FindSession(FSessionName);
  // Membership moves before the name is checked, because ValidateName searches the session in
  // FSession. On a clash the new binding stays and only the name is cleared.
  if (session != FSession) {
    if (FSession != nullptr) FSession->RemoveDatabase(*this);
    if (session != nullptr) session->AddDatabase(*this);
    FSession = session;
  }
  try {
    ValidateName(FDatabaseName);
  } catch (...) {
    FDatabaseName.clear();
    throw;
  }
  if (connecting) FSession->SetConnected(true);
}

void TCVNDatabase::DoConnect() {
  if (FHandle != nullptr) return;
  // FDatabaseName is the name the session knows this object by and is required here; FDatabase is
  // what the manager opens. The session must be open before its handle is used, and FHandle is
  // assigned only on success, so a failed open leaves the database closed.
  CheckDatabaseName();
  BindSession(true);
  FSession->SetConnected(true);
  TCVNSessionManager& manager = FSession->Handle();
  FHandle = CallEngine([&] { return manager.OpenDatabase(FDatabase, ltShared); });
}

void TCVNDatabase::DoDisconnect() {
  if (FHandle == nullptr) return;
  // Its destructor clears the reference count and transaction state on each way out from here,
  // including a close that throws.
  struct TReset {
    TCVNDatabase& Database;
    ~TReset() {
      Database.FRefCount = 0;
      Database.FInTransaction = false;
      Database.FTransactionTables.clear();
    }
  } reset{*this};
  CloseDataSets();
  // Without a session manager the database manager went with it.
  TCVNSessionManager* manager = FSession != nullptr ? FSession->Manager() : nullptr;
  try {
    // The engine rolls back a transaction still open.
    if (manager != nullptr) CallEngine([&] { manager->CloseDatabase(FHandle); });
  } catch (const ECVNSilentAbort&) {
  }
  FHandle = nullptr;
}

// ---- Data sets ---------------------------------------------------------------------------------

void TCVNDatabase::RegisterClient(TCVNDBDataSet& dataSet) {
  // Registering twice keeps one entry, so a data set is closed once and one removal is enough.
  if (std::find(FDataSets.begin(), FDataSets.end(), &dataSet) == FDataSets.end())
    FDataSets.push_back(&dataSet);
}

void TCVNDatabase::UnRegisterClient(TCVNDBDataSet& dataSet) noexcept {
  FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), &dataSet), FDataSets.end());
}

TCVNDBDataSet& TCVNDatabase::DataSets(int32_t index) const {
  if (index < 0 || index >= DataSetCount())
    throw std::logic_error("TCVNDatabase::DataSets: index out of range");
  return *FDataSets[size_t(index)];
}

void TCVNDatabase::CloseDataSets() {
  struct TClosing {
    // Puts back the former flag rather than false, so a nested call does not end the closing state
    // of the outer one, and an exception restores it too.
    TCVNDatabase& Database;
    bool Former;
    ~TClosing() { Database.FClosingDataSets = Former; }
  } closing{*this, FClosingDataSets};
  FClosingDataSets = true;
  while (!FDataSets.empty()) {
    // The list is read afresh on each pass because closing may unregister the data set. With A and
    // B listed, B is closed first; if it is still last it is told to let go, and then A follows.
    TCVNDBDataSet& dataSet = *FDataSets.back();
    dataSet.CloseDataSet();
    // Closed, but held for another reason: without this the loop would
    // never end.
    if (!FDataSets.empty() && FDataSets.back() == &dataSet) dataSet.DatabaseClosing(*this);
  }
}

// ---- Names -------------------------------------------------------------------------------------------

void TCVNDatabase::ValidateName(std::u16string_view name) {
  // Unnamed databases do not clash, and without a session there is nothing to search. A temporary
  // database holding the name gives way at reference count 0; at 1 the name is refused.
  if (name.empty() || FSession == nullptr) return;
  TCVNDatabase* other = FSession->FindDatabase(name);
  if (other == nullptr || other == this) return;
  if (!other->Temporary() || other->RefCount() > 0)
    RaiseDatabaseError(u"Database name '" + std::u16string(name) + u"' already exists");
  FSession->FreeTemporaryDatabase(*other);
}

void TCVNDatabase::SetDatabaseName(std::u16string_view value) {
  // Runs before CheckClosed, so giving an open database its own name is allowed. A change of case
  // alone counts as the same name: "SALES" over "Sales" keeps "Sales".
  if (SameTextIgnoreCase(FDatabaseName, value)) return;
  CheckClosed();
  ValidateName(value);
  FDatabaseName = value;
}

void TCVNDatabase::SetDatabase(std::u16string_view value) {
  if (SameTextIgnoreCase(FDatabase, value)) return;
  CheckClosed();
  FDatabase = value;
}

void TCVNDatabase::SetSessionName(std::u16string_view value) {
  // Session names are compared exactly here, unlike the two names above, so a change of case binds
  // again.
  if (FSessionName == value) return;
  CheckClosed();
  FSessionName = value;
  BindSession(false);
}

void TCVNDatabase::SetKeepConnection(bool value) {
  if (value == FKeepConnection) return;
  FKeepConnection = value;
  // With references left the connection stays up; only an unreferenced database closes at once.
  if (!value && FRefCount == 0) SetConnected(false);
}

void TCVNDatabase::CheckOpen() const {
  if (FHandle == nullptr) RaiseDatabaseError(u"Cannot perform this operation on a closed database");
}

void TCVNDatabase::CheckClosed() const {
  if (FHandle != nullptr) RaiseDatabaseError(std::u16string(kDatabaseOpenMessage));
}

void TCVNDatabase::CheckDatabaseName() const {
  if (FDatabaseName.empty()) RaiseDatabaseError(u"Database name is missing");
}

// ---- Transactions -------------------------------------------------------------------------------------

void TCVNDatabase::StartTransaction(const std::vector<std::u16string>& tables, int32_t timeout) {
  CheckOpen();
  if (FInTransaction)
    RaiseDatabaseError(u"Database '" + FDatabaseName + u"' already has an active transaction");
  // The engine goes first: if it refuses, no transaction is recorded here. An empty table list is
  // kept as it is and later read by TableInTransaction as the whole database.
  CallEngine([&] { FHandle->StartTransaction(tables, timeout); });
  FTransactionTables = tables;
  FInTransaction = true;
}

void TCVNDatabase::StartTransaction(const std::vector<TCVNVariant>& tables, int32_t timeout) {
  std::vector<std::u16string> names;
  names.reserve(tables.size());
  for (size_t index = 0; index < tables.size(); ++index) {
    // The names are converted before anything starts, so a bad element leaves no transaction
    // behind. The reported position counts from 0: a bad third element gives 2.
    const TCVNVariant& table = tables[index];
    switch (table.VarType()) {
      case vtOleStr:
      case vtStrArg:
      case vtUString:
        names.push_back(table.AsString());
        break;
      case vtString:
        names.push_back(AnsiToUnicode(table.AsAnsiString(), 1252));
        break;
      default:
        RaiseDatabaseError(u"Invalid table name passed to StartTransaction in position " +
                           IntToStr16(int64_t(index)));
    }
  }
  StartTransaction(names, timeout);
}

void TCVNDatabase::Commit(bool forceFlush) {
  CheckOpen();
  EndTransaction(true, forceFlush);
}

void TCVNDatabase::Rollback() {
  CheckOpen();
  EndTransaction(false, false);
}

void TCVNDatabase::EndTransaction(bool commit, bool forceFlush) {
  if (FHandle == nullptr || !FInTransaction)
    RaiseDatabaseError(u"Database '" + FDatabaseName + u"' has no active transaction");
  try {
    // A silent abort falls through and clears the transaction state. Any other error skips the
    // clearing, so the transaction still counts as active and Rollback can be called.
    CallEngine([&] {
      if (commit)
        FHandle->Commit(forceFlush, false);
      else
        FHandle->Rollback();
    });
  } catch (const ECVNSilentAbort&) {
  }
  FInTransaction = false;
  FTransactionTables.clear();
}

bool TCVNDatabase::TableInTransaction(std::u16string_view tableName) {
  CheckOpen();
  if (!FInTransaction) return false;
  // A listed transaction is answered without a query: with "Orders" listed, "orders" gives true
  // and "Items" false.
  if (!FTransactionTables.empty()) {
    for (const std::u16string& table : FTransactionTables)
      if (SameTextIgnoreCase(table, tableName)) return true;
    return false;
  }
  // The whole database: any of its tables.
  TCVNStatementManager* statement = nullptr;
  bool found = false;
  try {
    statement = FHandle->PrepareStatement(u"SELECT * FROM Information.Tables");
    statement->SetWantLiveResult(true);
    TCVNCursor* cursor = statement->Execute();
    if (cursor != nullptr) {
      // The row lives inside this block, so it is gone before the statement is freed below.
      std::unique_ptr<TCVNCursorRow> row = cursor->CreateRow(false);
      for (cursor->First(); !found && !cursor->EoF(); cursor->Next()) {
        cursor->GetCurrentRow(*row, false);
        found = SameTextIgnoreCase(row->Values().Value(1).AsString(), tableName);
      }
    }
  } catch (...) {
    // A failed lookup is answered as false, not raised, and the statement is still freed.
    found = false;
  }
  if (statement != nullptr) {
    try {
      FHandle->FreeStatementManager(statement);
    } catch (...) {
    }
  }
  return found;
}

// ---- Statements ------------------------------------------------------------------------------------------

int32_t TCVNDatabase::Execute(std::u16string_view sql, TCVNParams* params, TCVNQuery* query) {
  // Opening comes first, since the call below receives the session and database names rather than
  // the handle.
  Open();
  return ExecuteOnDatabase(FSessionName, FDatabaseName, sql, params, query, FOnProgress, FOnStatusMessage,
                           FOnLogMessage);
}

// ---- Scripts -----------------------------------------------------------------------------------------

void TCVNDatabase::ExecuteScript(std::u16string_view sql, TCVNParams* params, TCVNScript* script) {
  // Takes the same route as Execute, with this database's three event handlers passed along.
  Open();
  ExecuteScriptOnDatabase(FSessionName, FDatabaseName, sql, params, script, FOnProgress, FOnStatusMessage,
                          FOnLogMessage);
}

}  // namespace cvn
