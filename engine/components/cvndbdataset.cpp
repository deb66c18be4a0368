/*
 * Binds a data set to a named database of a named session and keeps that database only while some
 * reason to hold it remains. Each reason is one bit of FDatabaseFlags, and SetDBFlag moves between
 * the states: the first bit opens and registers, the last one cleared unregisters and hands back.
 * Cursors and provider calls take and return separate bits, so they can overlap on one database.
 * When the database closes first, DatabaseClosing drops the hold instead. Data sets made with an
 * owner also stand in a process-wide list, which has its own mutex.
 */
#include "engine/components/cvndbdataset.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "engine/components/cvncomperror.h"
#include "engine/components/cvndatabase.h"
#include "engine/components/cvnengine.h"
#include "engine/components/cvnengineinstance.h"
#include "engine/components/cvnparammap.h"
#include "engine/components/cvnquery.h"
#include "engine/components/cvnsession.h"
#include "engine/components/cvnupdatesql.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/text/cvncollation.h"

namespace cvn {

namespace {

// Flag numbers are shift counts: dbfOpened (0) gives 1 and dbfProvider (5) gives 32, so both
// together read 33.
constexpr TCVNDatabaseFlags FlagBit(TCVNDatabaseFlag flag) { return TCVNDatabaseFlags(1) << flag; }

// Every data set made with an owner, so that a session's new auto name
// reaches them. Data sets of different owners may live on different
// threads: the list has a lock of its own.
struct TOwnedDataSets {
  std::mutex Section;
  std::vector<TCVNDBDataSet*> Items;
};

TOwnedDataSets& OwnedDataSets() {
  static TOwnedDataSets list;
  return list;
}

// A null instance is raised as an error here, so callers can use the reference without a check.
TCVNEngineInstance& EngineInstance() {
  GetEngine();  // the unit's globals, and with them the engine instance
  TCVNEngineInstance* instance = ProcessEngineInstance();
  if (instance == nullptr) throw std::logic_error("TCVNDBDataSet: the engine instance is gone");
  return *instance;
}

}  // namespace

TCVNDBDataSet::TCVNDBDataSet(TOwner owner) : FOwner(owner) {
  if (FOwner == nullptr) return;
  // The owner's auto-named session names its new components.
  TCVNEngineInstance& engine = EngineInstance();
  // The first matching session wins; with no match FSessionName stays empty.
  for (int32_t index = 0; index < engine.GetSessionCount(); ++index) {
    const TCVNSession& session = engine.GetSession(index);
    if (session.Owner() == FOwner && session.AutoSessionName()) {
      FSessionName = session.SessionName();
      break;
    }
  }
  // Registration comes last: if an earlier step throws, the destructor does not run, and an entry
  // made before it would dangle.
  TOwnedDataSets& owned = OwnedDataSets();
  std::lock_guard<std::mutex> lock(owned.Section);
  owned.Items.push_back(this);
}

// Virtual calls in a destructor stop at this class, so a derived override of CloseDataSet does not
// run from here.
TCVNDBDataSet::~TCVNDBDataSet() {
  Quietly([&] { CloseDataSet(); });
  // Closing gives up dbfOpened only; whatever other bits remain, such as dbfProvider, are dropped
  // here together.
  if (FDatabase != nullptr) {
    TCVNDatabase* database = FDatabase;
    FDatabaseFlags = 0;
    FDatabase = nullptr;
    database->UnRegisterClient(*this);
    Quietly([&] { CloseDatabase(*database); });
  }
  if (FOwner != nullptr) {
    TOwnedDataSets& owned = OwnedDataSets();
    std::lock_guard<std::mutex> lock(owned.Section);
    owned.Items.erase(std::remove(owned.Items.begin(), owned.Items.end(), this), owned.Items.end());
  }
}

// Copies the matching pointers under the lock and runs the actions after releasing it. The mutex
// is not recursive, so an action that makes or destroys an owned data set would otherwise
// deadlock. An action must not destroy a data set whose turn is still to come, as the copy would
// still point to it.
void TCVNDBDataSet::ForEachOfOwner(TOwner owner, const std::function<void(TCVNDBDataSet& dataSet)>& action) {
  if (owner == nullptr) return;
  std::vector<TCVNDBDataSet*> dataSets;
  {
    TOwnedDataSets& owned = OwnedDataSets();
    std::lock_guard<std::mutex> lock(owned.Section);
    for (TCVNDBDataSet* dataSet : owned.Items)
      if (dataSet->FOwner == owner) dataSets.push_back(dataSet);
  }
  for (TCVNDBDataSet* dataSet : dataSets) action(*dataSet);
}

// ---- Names -------------------------------------------------------------------------------------

void TCVNDBDataSet::SetDatabaseName(std::u16string_view value) {
  // A change of letter case alone, "Sales" to "SALES", returns here and keeps the old spelling.
  if (SameTextIgnoreCase(FDatabaseName, value)) return;
  if (Active()) RaiseDatabaseError(u"Cannot perform this operation on an open dataset");
  // Must precede the next check: it lets go of a prepared hold, so a database still held
  // afterwards has another reason, such as a provider transaction.
  UnPrepareDataSet();
  if (FDatabase != nullptr) RaiseDatabaseError(std::u16string(kDatabaseOpenMessage));
  FDatabaseName = value;
}

void TCVNDBDataSet::SetSessionName(std::u16string_view value) {
  if (FSessionName == value) return;
  if (Active()) RaiseDatabaseError(u"Cannot perform this operation on an open dataset");
  UnPrepareDataSet();
  FSessionName = value;
}

// ---- The held database ---------------------------------------------------------------------------

TCVNDatabaseManager* TCVNDBDataSet::DBHandle() const noexcept {
  return FDatabase != nullptr ? FDatabase->Handle() : nullptr;
}

TCVNSession& TCVNDBDataSet::DBSession() const {
  if (FDatabase != nullptr && FDatabase->Session() != nullptr) return *FDatabase->Session();
  TCVNSession* session = EngineInstance().FindSession(FSessionName);
  return session != nullptr ? *session : GetDefaultSession();
}

TCVNDatabase& TCVNDBDataSet::OpenDatabase() {
  return EngineInstance().GetSessionByName(FSessionName).OpenDatabase(FDatabaseName);
}

void TCVNDBDataSet::CloseDatabase(TCVNDatabase& database) {
  // A database closing its data sets is on its way out already: handing it
  // back to its session would close (or free) it a second time from within
  // its own close.
  if (database.ClosingDataSets()) {
    // Only this data set's share of the count is given back, and the count stops at zero.
    if (database.RefCount() > 0) database.SetRefCount(database.RefCount() - 1);
    return;
  }
  if (database.Session() != nullptr) database.Session()->CloseDatabase(database);
}

// Example: opening a cursor takes the flags from 0 to 1 and opens the database; a provider call
// makes them 33 without opening again; closing the cursor leaves 32, still held; clearing
// dbfProvider reaches 0 and lets the database go.
bool TCVNDBDataSet::SetDBFlag(TCVNDatabaseFlag flag, bool value) {
  const TCVNDatabaseFlags bit = FlagBit(flag);
  const bool former = (FDatabaseFlags & bit) != 0;
  if (value) {
    if (former) return true;
    if (FDatabaseFlags == 0) {
      // FDatabase and the bit are set only after both opening and registering succeed, so a
      // failure leaves "no flags, no database" intact.
      TCVNDatabase& database = OpenDatabase();
      try {
        database.RegisterClient(*this);
      } catch (...) {
        Quietly([&] { CloseDatabase(database); });
        throw;
      }
      FDatabase = &database;
    }
    FDatabaseFlags |= bit;
  } else if (former) {
    FDatabaseFlags &= ~bit;
    if (FDatabaseFlags == 0) {
      TCVNDatabase* database = FDatabase;
      // Cleared before the database is told, so a DatabaseClosing call arriving during the close
      // finds no match and returns.
      FDatabase = nullptr;
      database->UnRegisterClient(*this);
      CloseDatabase(*database);
    }
  }
  return former;
}

void TCVNDBDataSet::DatabaseClosing(TCVNDatabase& database) noexcept {
  if (FDatabase != &database) return;
  FDatabaseFlags = 0;
  FDatabase = nullptr;
  database.UnRegisterClient(*this);
  if (database.RefCount() > 0) database.SetRefCount(database.RefCount() - 1);
}

void TCVNDBDataSet::CloseDataSet() { Close(); }

// ---- Cursors ----------------------------------------------------------------------------------------

void TCVNDBDataSet::OpenOnCursor(TCVNCursor* cursor) {
  if (cursor == nullptr) {
    SetDBFlag(dbfOpened, false);
    return;
  }
  // The destructor runs whether Open returns or throws, so a later ordinary Open is not offered
  // this cursor again.
  struct TReset {
    TCVNDBDataSet& DataSet;
    ~TReset() {
      DataSet.FUseExistingHandle = false;
      DataSet.FExistingHandle = nullptr;
    }
  } reset{*this};
  FUseExistingHandle = true;
  FExistingHandle = cursor;
  Open();
}

TCVNCursor* TCVNDBDataSet::CreateHandle() { return FUseExistingHandle ? FExistingHandle : nullptr; }

void TCVNDBDataSet::OpenCursor() {
  SetDBFlag(dbfOpened, true);
  TCVNDataSet::OpenCursor();
}

void TCVNDBDataSet::CloseCursor() {
  try {
    TCVNDataSet::CloseCursor();
  } catch (...) {
    // The release is quiet here so that the cursor's own failure is the one that reaches the
    // caller.
    Quietly([&] { SetDBFlag(dbfOpened, false); });
    throw;
  }
  SetDBFlag(dbfOpened, false);
}

// ---- Provider support ------------------------------------------------------------------------------

void TCVNDBDataSet::PSStartTransaction() {
  // On success the bit stays set after return; PSEndTransaction clears it.
  const bool former = SetDBFlag(dbfProvider, true);
  try {
    FDatabase->StartTransaction(std::vector<std::u16string>{}, -1);
  } catch (...) {
    Quietly([&] { SetDBFlag(dbfProvider, former); });
    throw;
  }
}

void TCVNDBDataSet::PSEndTransaction(bool commit) {
  try {
    if (FDatabase != nullptr) FDatabase->EndTransaction(commit, true);
  } catch (...) {
    Quietly([&] { SetDBFlag(dbfProvider, false); });
    throw;
  }
  SetDBFlag(dbfProvider, false);
}

int32_t TCVNDBDataSet::PSExecuteStatement(std::u16string_view sql, TCVNParams* params,
                                          std::unique_ptr<TCVNQuery>* resultSet) {
  const bool former = SetDBFlag(dbfProvider, true);
  try {
    // The caller's pointer is filled before the statement runs, so it holds the new query even
    // when Execute throws.
    TCVNQuery* query = nullptr;
    if (resultSet != nullptr) {
      *resultSet = std::make_unique<TCVNQuery>();
      query = resultSet->get();
    }
    const bool withParams = params != nullptr && params->Count() > 0;
    if (withParams) DefaultParamTypes(*params);
    const int32_t rows = FDatabase->Execute(sql, withParams ? params : nullptr, query);
    // If handing the database back throws here, the bit is already clear, so the handler's second
    // call changes nothing.
    SetDBFlag(dbfProvider, former);
    return rows;
  } catch (...) {
    Quietly([&] { SetDBFlag(dbfProvider, former); });
    throw;
  }
}

bool TCVNDBDataSet::PSUpdateRecord(TCVNUpdateKind updateKind, TCVNDataSet& delta) {
  if (TCVNDataSet::PSUpdateRecord(updateKind, delta)) return true;
  // The cast gives null both for a missing update object and for one of another kind.
  auto* update = dynamic_cast<TCVNUpdateSQL*>(UpdateObject());
  if (update == nullptr) return false;
  TCVNDataSet* const served = update->DataSet();
  // Set up before the switch to delta, so each later exit, by return or exception, restores the
  // former data set.
  const TCVNFinally putBack([&] { update->SetDataSet(served); });
  update->SetDataSet(&delta);
  update->SetDatabaseName(FDatabaseName);
  update->SetSessionName(FSessionName);
  update->Apply(updateKind);
  return true;
}

// Looks everything up by name and opens nothing. It does not consult FDatabase, so a transaction
// another data set started on the same database counts too.
bool TCVNDBDataSet::PSInTransaction() const {
  TCVNEngineInstance* engine = ProcessEngineInstance();
  TCVNSession* session = engine != nullptr ? engine->FindSession(FSessionName) : nullptr;
  if (session == nullptr) return false;
  TCVNDatabase* database = session->FindDatabase(FDatabaseName);
  return database != nullptr && database->InTransaction();
}

}  // namespace cvn
