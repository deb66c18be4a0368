#pragma once
// TCVNDatabase: one open database of one session as the application sees
// it. It binds an alias (DatabaseName, the name data sets use) to an engine
// database (Database) within the session named by SessionName, holds the
// open database manager and carries the application's transactions,
// restricted ones over a named list of tables included.
//
// States: closed (names may change) and open (DatabaseName, Database and
// SessionName refuse changes: "Cannot perform this operation on an open
// database"); within open, in a transaction or not. Closing ends any
// transaction (the engine rolls it back).
//
// Ownership: the application owns its database components, a session the
// temporary ones it makes; the database's session must outlive it. The data
// sets that hold it are registered with it (not owned): it closes them
// before it disconnects.
// Threads: one, the one that owns its session component.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/base/cvnvariant.h"

namespace cvn {

class TCVNDatabaseManager;
class TCVNDBDataSet;
class TCVNParams;
class TCVNQuery;
class TCVNScript;
class TCVNSession;

class TCVNDatabase {
 public:
  using TNotifyEvent = std::function<void()>;

  // Belongs to Session when given, otherwise to the default session.
  explicit TCVNDatabase(TCVNSession* session = nullptr);
  // Closes (a failure there is dropped) and leaves its session's list.
  ~TCVNDatabase();
  TCVNDatabase(const TCVNDatabase&) = delete;
  TCVNDatabase& operator=(const TCVNDatabase&) = delete;

  std::u16string EngineVersion() const;

  // ---- Open and close --------------------------------------------------------------------
  bool Connected() const noexcept { return FHandle != nullptr; }
  // Open: BeforeConnect, the open (the alias required, the session bound and
  // connected, the engine database opened shared), AfterConnect. Close:
  // BeforeDisconnect, the close (its data sets closed first),
  // AfterDisconnect.
  void SetConnected(bool value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  // The open database manager; null while closed.
  TCVNDatabaseManager* Handle() const noexcept { return FHandle; }
  void SetBeforeConnect(TNotifyEvent value) { FBeforeConnect = std::move(value); }
  void SetAfterConnect(TNotifyEvent value) { FAfterConnect = std::move(value); }
  void SetBeforeDisconnect(TNotifyEvent value) { FBeforeDisconnect = std::move(value); }
  void SetAfterDisconnect(TNotifyEvent value) { FAfterDisconnect = std::move(value); }

  // ---- Names -----------------------------------------------------------------------------
  TCVNSession* Session() const noexcept { return FSession; }
  const std::u16string& SessionName() const noexcept { return FSessionName; }
  void SetSessionName(std::u16string_view value);
  // The alias, unique within the session (letter case ignored).
  const std::u16string& DatabaseName() const noexcept { return FDatabaseName; }
  void SetDatabaseName(std::u16string_view value);
  // The engine database to open.
  const std::u16string& Database() const noexcept { return FDatabase; }
  void SetDatabase(std::u16string_view value);
  // Keep the database open when its last user lets go; false closes one
  // nobody uses at once.
  bool KeepConnection() const noexcept { return FKeepConnection; }
  void SetKeepConnection(bool value);
  // Made by the session on demand: freed instead of closed.
  bool Temporary() const noexcept { return FTemporary; }
  void SetTemporary(bool value) noexcept { FTemporary = value; }
  // The users that opened it through the session's OpenDatabase.
  int32_t RefCount() const noexcept { return FRefCount; }
  void SetRefCount(int32_t value) noexcept { FRefCount = value; }
  // Nothing for an empty name or without a session; "Database name '%s'
  // already exists" when another database of the session has it (an
  // unused temporary one is freed instead).
  void ValidateName(std::u16string_view name);

  // ---- Transactions ------------------------------------------------------------------------
  bool InTransaction() const noexcept { return FInTransaction; }
  // Tables: the tables the transaction locks; empty: the whole database.
  // Timeout -1 waits the lock's own default time.
  void StartTransaction(const std::vector<std::u16string>& tables = {}, int32_t timeout = -1);
  // The same from tagged values, each a text ("Invalid table name passed to
  // StartTransaction in position %s" for any other, counted from 0).
  void StartTransaction(const std::vector<TCVNVariant>& tables, int32_t timeout);
  void Commit(bool forceFlush = false);
  void Rollback();
  // "Database '%s' has no active transaction" without one.
  void EndTransaction(bool commit, bool forceFlush);
  // Whether the active transaction covers the table: one of its tables
  // (letter case ignored), or, for a whole-database transaction, a table of
  // the database. False without a transaction or on any failure.
  bool TableInTransaction(std::u16string_view tableName);

  // ---- Data sets ---------------------------------------------------------------------------
  // The data sets that hold the database (registered by their first hold
  // flag, unregistered by their last), in the order they came.
  void RegisterClient(TCVNDBDataSet& dataSet);
  void UnRegisterClient(TCVNDBDataSet& dataSet) noexcept;
  int32_t DataSetCount() const noexcept { return int32_t(FDataSets.size()); }
  // Requires: 0 <= index < DataSetCount().
  TCVNDBDataSet& DataSets(int32_t index) const;
  // Closes every registered data set, the last first (closing unregisters
  // it); one that still holds the database afterwards (a provider
  // transaction) lets it go. Closing the database does this first.
  void CloseDataSets();
  // True while CloseDataSets runs: a data set letting the database go then
  // only counts its use down.
  bool ClosingDataSets() const noexcept { return FClosingDataSets; }

  // Its session goes: the database closes (a failure there is dropped) and,
  // with Rebind, moves to the default session; otherwise it has none.
  void SessionFreed(TCVNSession& session, bool rebind) noexcept;

  // "Cannot perform this operation on a closed database" when closed.
  void CheckOpen() const;
  // "Cannot perform this operation on an open database" when open.
  void CheckClosed() const;
  // "Database name is missing" without an alias.
  void CheckDatabaseName() const;

 private:
  void BindSession(bool connecting);
  void DoConnect();
  void DoDisconnect();

  TCVNSession* FSession = nullptr;  // not owned
  bool FDestroying = false;
  bool FKeepConnection = true;
  bool FTemporary = false;
  int32_t FRefCount = 0;
  TCVNDatabaseManager* FHandle = nullptr;  // owned by the session manager's table
  bool FInTransaction = false;
  std::vector<std::u16string> FTransactionTables;
  std::vector<TCVNDBDataSet*> FDataSets;  // registered, not owned
  bool FClosingDataSets = false;
  std::u16string FSessionName;
  std::u16string FDatabaseName;
  std::u16string FDatabase;
  TNotifyEvent FBeforeConnect;
  TNotifyEvent FAfterConnect;
  TNotifyEvent FBeforeDisconnect;
  TNotifyEvent FAfterDisconnect;

 public:
  // ---- Statements ----------------------------------------------------------------------------
  using TProgressEvent = std::function<void(int32_t percentDone, bool& continueWork)>;
  using TMessageEvent = std::function<void(const std::u16string& message)>;
  // Handed to the queries and scripts that Execute and ExecuteScript make.
  void SetOnProgress(TProgressEvent value) { FOnProgress = std::move(value); }
  void SetOnStatusMessage(TMessageEvent value) { FOnStatusMessage = std::move(value); }
  void SetOnLogMessage(TMessageEvent value) { FOnLogMessage = std::move(value); }
  // Opens the database and runs the statement on it through query, or
  // through a query made and freed here that takes this component's
  // progress, status and log events; asks for a live result. Params, when
  // given, fill the query's parameters of their names and take them back
  // afterwards (output values included). Answers the rows the statement
  // changed. A given query stays open on the rows of a statement that has
  // them.
  int32_t Execute(std::u16string_view sql, TCVNParams* params = nullptr, TCVNQuery* query = nullptr);
  // Opens, then runs the script text on this database through script (its
  // session and database names replaced), or through a script made for the
  // run that takes this database's progress, status and log handlers.
  // params, when given, become the script's parameters and take them back
  // after the run, output values included. Failures as the script's
  // ExecScript raises them.
  void ExecuteScript(std::u16string_view sql, TCVNParams* params = nullptr, TCVNScript* script = nullptr);

 private:
  TProgressEvent FOnProgress;
  TMessageEvent FOnStatusMessage;
  TMessageEvent FOnLogMessage;
};

}  // namespace cvn
