#pragma once
// TCVNDBDataSet: a data set bound by name to a database of a session
// (SessionName, DatabaseName: the alias of a database component, or an
// engine database the session opens on demand). It opens the database when
// it first needs it and lets it go when it needs it no more; need is
// counted with a set of hold flags, one per reason (an open cursor, a
// prepared statement, a provider transaction). It is the base of the query,
// script and stored-procedure components, and it also opens on a cursor an
// execution has already produced (OpenOnCursor).
//
// Database hold: none (flags empty, Database() null) -> held (at least one
// flag) -> none. The first flag set opens the database through the
// session's OpenDatabase and registers the data set with it, so that the
// database closes its data sets before it disconnects; the last flag
// cleared unregisters and hands the database back to its session
// (CloseDatabase), which closes it unless it keeps its connection.
//
// Owner: the components of one owner (a data module, a worker) share an
// auto-named session: a data set made with the owner of such a session takes
// its name, and a new auto name of the session reaches the owner's data
// sets.
//
// Threads: one thread per data set; the default session and the engine
// component are process-wide.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/components/cvndataset.h"

namespace cvn {

class TCVNDatabase;
class TCVNDatabaseManager;
class TCVNParams;
class TCVNQuery;
class TCVNSession;

// Why the database is held. dbfTable, dbfFieldList and dbfIndexList are not
// set by these components.
enum TCVNDatabaseFlag : int32_t {
  dbfOpened = 0,    // a cursor is open
  dbfPrepared = 1,  // a statement, procedure or script is prepared
  dbfTable = 2,
  dbfFieldList = 3,
  dbfIndexList = 4,
  dbfProvider = 5,  // a provider transaction or statement runs
};
// A set of TCVNDatabaseFlag (bit n is flag n).
using TCVNDatabaseFlags = uint32_t;

class TCVNDBDataSet : public TCVNDataSet {
 public:
  using TOwner = const void*;

  // Owner as the session's (null: none). When the owner has an auto-named
  // session, the data set takes that session's name.
  explicit TCVNDBDataSet(TOwner owner = nullptr);
  // Closes the data set and lets its database go; failures are dropped.
  ~TCVNDBDataSet() override;

  TOwner Owner() const noexcept { return FOwner; }

  // ---- Names -------------------------------------------------------------------------------
  const std::u16string& DatabaseName() const noexcept { return FDatabaseName; }
  // Nothing for the same name in any letter case. Refused while active
  // ("Cannot perform this operation on an open dataset") and while a
  // database is held ("Cannot perform this operation on an open database");
  // a prepared statement is let go first.
  void SetDatabaseName(std::u16string_view value);
  const std::u16string& SessionName() const noexcept { return FSessionName; }
  // Nothing for exactly the same name; refused while active; a prepared
  // statement is let go first.
  void SetSessionName(std::u16string_view value);

  // ---- The held database -------------------------------------------------------------------
  TCVNDatabaseFlags DatabaseFlags() const noexcept { return FDatabaseFlags; }
  // The held database component; null exactly when no flag is set.
  TCVNDatabase* Database() const noexcept { return FDatabase; }
  // The held database's manager; null when none is held.
  TCVNDatabaseManager* DBHandle() const noexcept;
  // The held database's session; else the session of SessionName; else the
  // default session.
  TCVNSession& DBSession() const;

  // Closes the data set; the query, script and stored procedure also let
  // their prepared statement go.
  virtual void CloseDataSet();
  // Sets or clears one hold flag and answers whether it was set before. The
  // first flag opens the database (a failure there leaves the flags as they
  // were); the last one cleared lets it go.
  virtual bool SetDBFlag(TCVNDatabaseFlag flag, bool value);

  // Opens the data set on a cursor an execution produced; the data set owns
  // it as it owns any cursor it opens. No cursor (a statement without a
  // result set): only dbfOpened is cleared, which lets the database go
  // unless something else holds it. Requires: the data set is inactive (an
  // active one would leave the cursor with the caller).
  void OpenOnCursor(TCVNCursor* cursor);

  // ---- Provider support --------------------------------------------------------------------
  // A transaction over all tables of the database, held by dbfProvider.
  // When the start fails the flag goes back to what it was: a transaction
  // that already runs keeps its hold, so a failed second start neither lets
  // the database (and with it that transaction's work) go nor turns the
  // later commit into one of nothing.
  void PSStartTransaction();
  // Commits with a flush or rolls back, when a database is held; then
  // dbfProvider is released, also after a failure.
  void PSEndTransaction(bool commit);
  // Whether the database DatabaseName of the session SessionName is in a
  // transaction (no such session or database: false).
  bool PSInTransaction() const;
  // Runs a statement on the database (TCVNDatabase::Execute), held by
  // dbfProvider meanwhile (the flag's former state comes back, also after a
  // failure). Params with items first make every parameter of unknown kind
  // an input one; they take the output values back. With resultSet, a query
  // made here and handed to the caller holds the statement's rows. Answers
  // the rows the statement changed.
  int32_t PSExecuteStatement(std::u16string_view sql, TCVNParams* params,
                             std::unique_ptr<TCVNQuery>* resultSet = nullptr);
  std::u16string PSGetQuoteChar() const { return u"\""; }
  bool PSIsSQLBased() const noexcept { return false; }
  // The data set's own way first (OnUpdateRecord); when that did not apply
  // the change and the update object is an update SQL component, the change
  // of delta is applied through it: for the length of the call its DataSet
  // is delta (put back afterwards, also after a failure) and its queries
  // run in this data set's SessionName and DatabaseName. True when applied;
  // the update object's failures ("Update failed" and the engine's) travel
  // on.
  bool PSUpdateRecord(TCVNUpdateKind updateKind, TCVNDataSet& delta) override;

  // The database is closing its data sets and this one still holds it (a
  // provider transaction): every flag is dropped and the registration with
  // it, without handing it back to its session.
  void DatabaseClosing(TCVNDatabase& database) noexcept;

  // Every data set made with this owner (null: none).
  static void ForEachOfOwner(TOwner owner, const std::function<void(TCVNDBDataSet& dataSet)>& action);

 protected:
  // Answers the ready cursor while OpenOnCursor runs, else null. A class
  // that overrides it answers this class's cursor while UseExistingHandle.
  TCVNCursor* CreateHandle() override;
  bool UseExistingHandle() const noexcept { return FUseExistingHandle; }
  // dbfOpened first, then the cursor opens.
  void OpenCursor() override;
  // The cursor closes, then dbfOpened is released (also after a failure).
  void CloseCursor() override;
  // The query, script and stored procedure let their prepared statement go
  // here (a change of DatabaseName or SessionName); nothing in this class.
  virtual void UnPrepareDataSet() {}

 private:
  TCVNDatabase& OpenDatabase();
  void CloseDatabase(TCVNDatabase& database);

  TOwner FOwner = nullptr;
  TCVNDatabaseFlags FDatabaseFlags = 0;
  TCVNDatabase* FDatabase = nullptr;  // held, not owned
  std::u16string FDatabaseName;
  std::u16string FSessionName;
  bool FUseExistingHandle = false;
  TCVNCursor* FExistingHandle = nullptr;
};

}  // namespace cvn
