/*
 * Runs SQL statements through the engine and shows their rows as data sets, with parameters,
 * prepared statements and master-detail links. A change of the SQL lines calls back into the
 * query, which closes, unprepares and parses the text into the parameters and the "?" form the
 * engine gets. Opening and ExecSQL meet in Execute: it prepares when needed, takes unbound values
 * from the master and passes the parameters by position both ways around the engine call. Database
 * hold flags frame this: one must be set before the statement is prepared, and clearing the last
 * one unprepares first.
 */
#include "engine/components/cvnquery.h"

#include <algorithm>
#include <memory>

#include "engine/components/cvncomperror.h"
#include "engine/components/cvnengine.h"
#include "engine/components/cvnparammap.h"
#include "engine/components/cvnsession.h"
#include "engine/components/cvnsqlparams.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/net/client/cvnremotedatabase.h"
#include "engine/storage/cursors/cvncursor.h"

namespace cvn {

namespace {

// Breaks go between lines and not after the last, so "a" and "b" give "a\nb". An empty list and a
// list of one empty line both give an empty text.
std::u16string JoinLines(const std::vector<std::u16string>& lines) {
  std::u16string text;
  for (size_t index = 0; index < lines.size(); ++index) {
    if (index > 0) text += u'\n';
    text += lines[index];
  }
  return text;
}

}  // namespace

// ---- SQL lines ------------------------------------------------------------------------------------

void TCVNSQLLines::Clear() {
  FLines.clear();
  // Called after the lines have changed, because the owner reads them back through Text().
  if (FOnChange) FOnChange();
}

// Each call is a change of its own: a query built from three Add calls may close and parse three
// times, the first two on partial SQL. Assign takes the whole statement in one change.
void TCVNSQLLines::Add(std::u16string_view line) {
  FLines.emplace_back(line);
  if (FOnChange) FOnChange();
}

void TCVNSQLLines::Assign(std::vector<std::u16string> lines) {
  FLines = std::move(lines);
  if (FOnChange) FOnChange();
}

std::u16string TCVNSQLLines::Text() const { return JoinLines(FLines); }

void TCVNSQLLines::SetText(std::u16string_view text) { Assign(Split(text)); }

// Only the outer ends are trimmed, so a difference in inner spacing or line breaks counts. The
// joined texts are temporaries that live until the whole comparison is done; a view from Trimmed
// must not be kept beyond that.
bool TCVNSQLLines::SameText(const std::vector<std::u16string>& value) const {
  return Trimmed(JoinLines(value)) == Trimmed(Text());
}

// A break ends a line and does not start another: "a\r\nb" gives "a" and "b", "a\n" gives just
// "a", while "a\n\nb" keeps the empty line in the middle. An empty text gives no lines.
std::vector<std::u16string> TCVNSQLLines::Split(std::u16string_view text) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of(u"\r\n", start);
    if (end == std::u16string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    // Steps onto the LF of a CR LF pair, so that the pair counts as one break. For "a\r\nb" end
    // goes from 1 to 2 and the next line starts at 3.
    if (end < text.size() && text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ++end;
    start = end + 1;
  }
  return lines;
}

// Drops code units up to and including the space at both ends; a no-break space is above that and
// stays. The answer is a view into the caller's text, which must outlive it.
std::u16string_view TCVNSQLLines::Trimmed(std::u16string_view text) {
  while (!text.empty() && text.front() <= u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() <= u' ') text.remove_suffix(1);
  return text;
}

// ---- Data source --------------------------------------------------------------------------------------

TCVNDataSource::~TCVNDataSource() {
  // Both sides hold plain pointers to this object, so both must forget it: the data set its link,
  // the detail queries their FDataSource.
  if (FDataSet != nullptr) FDataSet->RemoveLink(*this);
  for (TCVNQuery* detail : FDetails) detail->DataSourceFreed();
}

void TCVNDataSource::SetDataSet(TCVNDataSet* value) {
  if (value == FDataSet) return;
  if (FDataSet != nullptr) FDataSet->RemoveLink(*this);
  FDataSet = value;
  if (FDataSet != nullptr) FDataSet->AddLink(*this);
}

void TCVNDataSource::DataSetActiveChanged() {
  if (!FEnabled) return;
  // Walks a copy of the list: reopening a detail can run application handlers, and one that calls
  // SetDataSource changes FDetails during the loop.
  for (TCVNQuery* detail : std::vector<TCVNQuery*>(FDetails)) detail->RefreshParams();
}

void TCVNDataSource::DataSetRecordChanged() { DataSetActiveChanged(); }

// The data set is on its way out and drops its links itself, so RemoveLink is not called on it.
void TCVNDataSource::DataSetFreed() noexcept { FDataSet = nullptr; }

// ---- Parameters ---------------------------------------------------------------------------------------

void AssignParamValues(TCVNParams& to, const TCVNParams& from) {
  for (int32_t index = 0; index < from.Count(); ++index) {
    const TCVNParam& source = from[index];
    TCVNParam* target = to.FindParam(source.Name());
    // Names the target does not have are skipped, and targets not named in the source keep what
    // they hold. The list itself never grows here.
    if (target == nullptr) continue;
    if (source.ParamType() != TCVNParamKind::ptUnknown) target->SetParamType(source.ParamType());
    if (source.DataType() != ftUnknown) target->SetDataType(source.DataType());
    target->SetSize(source.Size());
    target->SetValue(source.Value());
    // Comes after SetValue, so that the target ends with the source's flag whatever setting a
    // value does to it.
    target->SetBound(source.Bound());
  }
}

// ---- Prepared data set ----------------------------------------------------------------------------------

std::u16string TCVNPreparedDataSet::EngineVersion() const { return CVNEngineVersionText; }

void TCVNPreparedDataSet::SetParams(const TCVNParams& value) { AssignParamValues(FParams, value); }

void TCVNPreparedDataSet::CopyParamList(const TCVNParams& from, TCVNParams& to) {
  // Copying a list onto itself would otherwise clear the source before it is read.
  if (&from == &to) return;
  to.Clear();
  for (int32_t index = 0; index < from.Count(); ++index) {
    const TCVNParam& source = from[index];
    TCVNParam& target = to.CreateParam(source.DataType(), source.Name(), source.ParamType());
    target.SetSize(source.Size());
    target.SetValue(source.Value());
    target.SetBound(source.Bound());
  }
}

void TCVNPreparedDataSet::CopyParams(TCVNParams& value) {
  // A list with items is copied as it stands, without touching the engine. Preparing is only tried
  // when the object is unprepared and has nothing to show.
  if (FPrepared || FParams.Count() > 0) {
    CopyParamList(FParams, value);
    return;
  }
  Prepare();
  try {
    CopyParamList(FParams, value);
  } catch (...) {
    // A second failure while cleaning up is dropped, so the caller sees the one that stopped the
    // copy.
    Quietly([&] { UnPrepare(); });
    throw;
  }
  // Outside the try block: a failure here reaches the caller and does not lead to a second
  // UnPrepare.
  UnPrepare();
}

void TCVNPreparedDataSet::CheckInactive() const {
  if (Active()) RaiseDatabaseError(u"Cannot perform this operation on an open dataset");
}

void TCVNPreparedDataSet::SetPrepared(bool value) {
  if (value)
    Prepare();
  else
    UnPrepare();
}

void TCVNPreparedDataSet::Prepare() {
  CheckInactive();
  // The flag comes first because it gives the data set its database, which InternalPrepare needs.
  SetDBFlag(dbfPrepared, true);
  try {
    PrepareObject();
  } catch (...) {
    // Also covers an AfterPrepare handler that raises: FPrepared is already true then, and
    // SetDBFlag unprepares the object if this was the last hold flag.
    Quietly([&] { SetDBFlag(dbfPrepared, false); });
    throw;
  }
}

void TCVNPreparedDataSet::UnPrepare() {
  CheckInactive();
  try {
    // Called explicitly, since clearing dbfPrepared below unprepares only when no other flag holds
    // the database.
    UnPrepareObject();
  } catch (const ECVNSilentAbort&) {
    // Stopped on request: the object is gone all the same.
  } catch (...) {
    Quietly([&] { SetDBFlag(dbfPrepared, false); });
    throw;
  }
  SetDBFlag(dbfPrepared, false);
}

void TCVNPreparedDataSet::PrepareObject() {
  if (FPrepared) return;
  InternalPrepare();
  // Set only once the engine has succeeded, and before the event, so that an AfterPrepare handler
  // finds Prepared() true.
  FPrepared = true;
  DoAfterPrepare();
}

void TCVNPreparedDataSet::UnPrepareObject() {
  if (!FPrepared) return;
  DoBeforeUnPrepare();
  // Unprepared whatever the engine answers: the object is gone from here.
  FPrepared = false;
  // When this raises, AfterUnPrepare is not fired, but the object already counts as unprepared and
  // a later Prepare starts afresh.
  InternalUnPrepare();
  DoAfterUnPrepare();
}

void TCVNPreparedDataSet::TakeEngineParams(TCVNPreparedManager& prepared,
                                           const std::function<void()>& release) {
  try {
    UpdateParamsFromValues(FParams, prepared.ParamValues());
  } catch (...) {
    // The object is released before the failure is raised; an error from release itself is
    // dropped.
    Quietly(release);
    RaiseEngineError();
  }
}

void TCVNPreparedDataSet::CloseDataSet() {
  // Close must come first, as UnPrepare refuses an active data set.
  Close();
  UnPrepare();
}

bool TCVNPreparedDataSet::SetDBFlag(TCVNDatabaseFlag flag, bool value) {
  // The hold flags that remain without this one. For flag number 2 the mask clears bit value 4:
  // flags 6 leave 2, so the database stays held, while flags 4 leave 0 and the object must go.
  const TCVNDatabaseFlags others = DatabaseFlags() & ~(TCVNDatabaseFlags(1) << flag);
  if (!value && others == 0 && FPrepared) {
    try {
      // Done before the base class clears the flag, while DBHandle() can still give the database
      // that frees the object.
      UnPrepareObject();
    } catch (...) {
      Quietly([&] { TCVNDBDataSet::SetDBFlag(flag, false); });
      throw;
    }
  }
  return TCVNDBDataSet::SetDBFlag(flag, value);
}

void TCVNPreparedDataSet::DestroyHandle() {
  TCVNCursor* cursor = Handle();
  // The data set forgets the cursor before it is freed, so no path is left with a stale handle.
  ClearHandle();
  if (cursor == nullptr) return;
  TCVNDatabaseManager* database = DBHandle();
  if (auto* remote = dynamic_cast<TCVNRemoteDatabaseManager*>(database)) {
    // A remote database frees its cursors itself; deleting here as well would free the cursor
    // twice.
    remote->FreeCursor(cursor);
    return;
  }
  // Taken out of the table before the delete, so the table never lists a freed cursor.
  if (database != nullptr) database->Cursors().RemoveObject(cursor, false);
  delete cursor;
}

// The events are looked at once, here: a handler assigned while the execution runs is not hooked
// until the next one. An event without a handler gets an empty hook, which also replaces one left
// on the manager. The hooks keep a plain pointer to the data set, so this object must not outlive
// it.
TCVNPreparedDataSet::TExecutionHooks::TExecutionHooks(TCVNPreparedDataSet& dataSet,
                                                      TCVNPreparedManager* prepared)
    : FManager(dataSet.DBSession().Manager()) {
  const bool progress = static_cast<bool>(dataSet.OnProgress);
  const bool status = static_cast<bool>(dataSet.OnStatusMessage);
  const bool log = static_cast<bool>(dataSet.OnLogMessage);
  if (prepared != nullptr) {
    prepared->SetWantProgress(progress);
    prepared->SetWantStatusMessages(status);
    prepared->SetWantLogMessages(log);
  }
  if (FManager == nullptr) return;
  TCVNPreparedDataSet* target = &dataSet;
  FManager->SetOnProgress(progress ? TCVNProgressEvent([target](int32_t percentDone, bool& continueWork) {
    target->DoProgress(percentDone, continueWork);
  })
                                   : TCVNProgressEvent());
  FManager->SetOnStatusMessage(status ? TCVNStatusMessageEvent([target](const std::u16string& message) {
    target->DoStatusMessage(message);
  })
                                      : TCVNStatusMessageEvent());
  FManager->SetOnLogMessage(
      log ? TCVNLogMessageEvent([target](const std::u16string& message) { target->DoLogMessage(message); })
          : TCVNLogMessageEvent());
}

// The hooks are emptied, not put back to what they were before.
TCVNPreparedDataSet::TExecutionHooks::~TExecutionHooks() {
  if (FManager == nullptr) return;
  FManager->SetOnProgress({});
  FManager->SetOnStatusMessage({});
  FManager->SetOnLogMessage({});
}

TCVNCursor* TCVNPreparedDataSet::ExecutePrepared(TCVNPreparedManager& prepared) {
  // A named object, so the hooks stay in place until the engine call has returned or raised.
  const TExecutionHooks hooks(*this, &prepared);
  return CallEngine([&] {
    TCVNParamValues& values = prepared.ParamValues();
    AssignParamsToValues(FParams, values);
    TCVNCursor* cursor = prepared.Execute();
    AssignValuesToParams(FParams, values);
    // Turned into seconds: 1500 becomes 1.5. The divisor is a double to keep the fraction.
    SetExecutionTime(prepared.ElapsedTime() / 1000.0);
    return cursor;
  });
}

void TCVNPreparedDataSet::ExecuteAndOpen(const std::function<TCVNCursor*()>& execute) {
  CheckInactive();
  // Taken before execute runs, because preparing and executing need the database. On failure,
  // clearing it also unprepares an object that no other flag holds.
  SetDBFlag(dbfOpened, true);
  try {
    OpenOnCursor(execute());
  } catch (...) {
    Quietly([&] { SetDBFlag(dbfOpened, false); });
    throw;
  }
}

// Hooks all three events whether or not they have handlers; the Do methods test at each call, so a
// handler assigned during the transfer is still heard.
template <typename F>
void TCVNPreparedDataSet::Transfer(F&& work) {
  TCVNSessionManager* manager = DBSession().Manager();
  // Declared before the hooks are set, so they are cleared on every way out, including a failure
  // of the transfer.
  const TCVNFinally clear([manager] {
    if (manager == nullptr) return;
    manager->SetOnProgress({});
    manager->SetOnStatusMessage({});
    manager->SetOnLogMessage({});
  });
  if (manager != nullptr) {
    manager->SetOnProgress(
        [this](int32_t percentDone, bool& continueWork) { DoProgress(percentDone, continueWork); });
    manager->SetOnStatusMessage([this](const std::u16string& message) { DoStatusMessage(message); });
    manager->SetOnLogMessage([this](const std::u16string& message) { DoLogMessage(message); });
  }
  std::forward<F>(work)();
}

void TCVNPreparedDataSet::Import(std::u16string_view importFile, std::u16string_view storeName,
                                 const std::vector<std::u16string>& columnsToImport,
                                 const TCVNDataSetTransfer& options) {
  // The qualified name calls the base class version; a plain call would come back to this override
  // without end.
  Transfer([&] { TCVNDBDataSet::Import(importFile, storeName, columnsToImport, options); });
}

void TCVNPreparedDataSet::Export(std::u16string_view exportFile, std::u16string_view storeName,
                                 const std::vector<std::u16string>& columnsToExport,
                                 const TCVNDataSetTransfer& options) {
  Transfer([&] { TCVNDBDataSet::Export(exportFile, storeName, columnsToExport, options); });
}

void TCVNPreparedDataSet::DoProgress(int32_t percentDone, bool& continueWork) {
  // Without a handler continueWork keeps the value it came with.
  if (OnProgress) OnProgress(percentDone, continueWork);
}
void TCVNPreparedDataSet::DoStatusMessage(const std::u16string& statusMessage) {
  if (OnStatusMessage) OnStatusMessage(statusMessage);
}
void TCVNPreparedDataSet::DoLogMessage(const std::u16string& logMessage) {
  if (OnLogMessage) OnLogMessage(logMessage);
}
void TCVNPreparedDataSet::DoBeforePrepare() {
  if (BeforePrepare) BeforePrepare(*this);
}
void TCVNPreparedDataSet::DoAfterPrepare() {
  if (AfterPrepare) AfterPrepare(*this);
}
void TCVNPreparedDataSet::DoBeforeUnPrepare() {
  if (BeforeUnPrepare) BeforeUnPrepare(*this);
}
void TCVNPreparedDataSet::DoAfterUnPrepare() {
  if (AfterUnPrepare) AfterUnPrepare(*this);
}

// ---- Query ------------------------------------------------------------------------------------------

TCVNQuery::TCVNQuery(TOwner owner) : TCVNPreparedDataSet(owner), FSQL([this] { SQLChanged(); }) {}

TCVNQuery::~TCVNQuery() {
  // Set first, so that a master's notice arriving during the closing cannot make RefreshParams
  // open the query again.
  FDestroying = true;
  // Must happen in this destructor: InternalUnPrepare is this class's override and is out of reach
  // once the base destructor runs.
  Quietly([&] { CloseDataSet(); });
  // Guarded apart from the closing, so that the data source drops its pointer to this query even
  // when closing fails.
  Quietly([&] { SetDataSource(nullptr); });
}

void TCVNQuery::SetSQL(const std::vector<std::u16string>& value) {
  if (FSQL.SameText(value)) return;
  // Closes before the lines are replaced, so a failure to close leaves the old statement in place.
  // SQLChanged closes again after Assign and then finds nothing to do.
  CloseDataSet();
  FSQL.Assign(value);
}

void TCVNQuery::SetSQLText(std::u16string_view value) { SetSQL(TCVNSQLLines::Split(value)); }

void TCVNQuery::SQLChanged() {
  std::u16string text = FSQL.Text();
  // Changes to the outer blanks alone leave the prepared statement, the parameters and FText as
  // they are.
  if (TCVNSQLLines::Trimmed(text) == TCVNSQLLines::Trimmed(FOldSQL)) return;
  FOldSQL = text;
  CloseDataSet();
  // With ParamCheck off no list is handed over, so the present parameters stay as the application
  // made them.
  FText = ParseSQLParams(text, FParamCheck ? &Params() : nullptr);
}

void TCVNQuery::SetRequestSensitive(bool value) {
  if (value == FRequestSensitive) return;
  // Only a real change is refused while open. It needs no new Prepare, as ExecuteStatement passes
  // the wish on before each run.
  CheckInactive();
  FRequestSensitive = value;
}

void TCVNQuery::SetRequestPlan(bool value) {
  if (value == FRequestPlan) return;
  CheckInactive();
  FRequestPlan = value;
}

bool TCVNQuery::Sensitive() const {
  if (FStatementHandle == nullptr) return false;
  return CallEngine([&] { return FStatementHandle->LiveResult(); });
}

void TCVNQuery::InternalPrepare() {
  // Catches what the line count in Execute lets through: a single empty line counts as 1 there but
  // leaves FText empty.
  if (FText.empty()) RaiseDatabaseError(u"No SQL statement specified");
  DoBeforePrepare();
  TCVNDatabaseManager* database = DBHandle();
  if (database == nullptr) throw std::logic_error("TCVNQuery: prepared without a database");
  FStatementHandle = CallEngine([&] { return database->PrepareStatement(FText); });
  try {
    // The engine's parameters type the query's by position; names are not
    // compared, and parameters beyond the query's list are not added.
    TCVNParamValues& values = FStatementHandle->ParamValues();
    TCVNParams& params = Params();
    for (int32_t index = 0; index < values.Count() && index < params.Count(); ++index) {
      params[index].SetParamType(ParamTypeFromEngine(values.Params(index).ParamType()));
      // A type that is already set wins over the engine's; only an unknown one is filled in. The
      // kind, by contrast, is always overwritten.
      if (params[index].DataType() == ftUnknown) SetParamDataType(params[index], values.Params(index));
    }
  } catch (...) {
    Quietly([&] { database->FreeStatementManager(FStatementHandle); });
    // FPrepared is still false here, so no later unprepare would clear the handle of the freed
    // statement.
    FStatementHandle = nullptr;
    RaiseEngineError();
  }
}

void TCVNQuery::InternalUnPrepare() {
  TCVNStatementManager* statement = FStatementHandle;
  // Cleared before the engine is called, so a failure to free does not leave a handle to a
  // statement that may be gone.
  FStatementHandle = nullptr;
  TCVNDatabaseManager* database = DBHandle();
  // Without a database the statement went with it.
  if (statement != nullptr && database != nullptr)
    CallEngine([&] { database->FreeStatementManager(statement); });
}

void TCVNQuery::ExecSQL() {
  ExecuteAndOpen([this] { return Execute(); });
}

TCVNCursor* TCVNQuery::CreateHandle() {
  // When an existing handle is to be used, the base class supplies the cursor and the statement is
  // not run.
  if (UseExistingHandle()) return TCVNDBDataSet::CreateHandle();
  return Execute();
}

TCVNCursor* TCVNQuery::Execute() {
  if (FSQL.Count() == 0) RaiseDatabaseError(u"No SQL statement specified");
  // PrepareObject and not Prepare: dbfPrepared is not taken, so a statement prepared here lasts
  // only as long as some other flag holds the database.
  PrepareObject();
  // Repeated on each run, prepared or not, which is why RefreshParams has only to reopen the query
  // to follow the master.
  if (FDataSource != nullptr && FDataSource->DataSet() != nullptr) SetParamsFromMaster();
  return ExecuteStatement();
}

// Requires a prepared statement: FStatementHandle is used without a test, and Execute prepares
// just before the call.
TCVNCursor* TCVNQuery::ExecuteStatement() {
  TCVNStatementManager& statement = *FStatementHandle;
  statement.SetWantLiveResult(FRequestSensitive);
  statement.SetWantConstrained(FConstrained);
  statement.SetWantExecutionPlan(FRequestPlan);
  const TExecutionHooks hooks(*this, &statement);
  TCVNCursor* cursor = CallEngine([&] {
    TCVNParamValues& values = statement.ParamValues();
    AssignParamsToValues(Params(), values);
    TCVNCursor* answer = statement.Execute();
    // Output values and the figures below are taken only after a successful run; when Execute
    // raises, the plan, row count and result of the previous run remain.
    AssignValuesToParams(Params(), values);
    FPlan = statement.ExecutionPlan();
    FRowsAffected = statement.AffectedRowCount();
    SetExecutionTime(statement.ElapsedTime() / 1000.0);
    FExecutionResult = statement.StmtResult();
    return answer;
  });
  return cursor;
}

// ---- Master and detail ----------------------------------------------------------------------------------

void TCVNQuery::SetDataSource(TCVNDataSource* value) {
  if (value == FDataSource) return;
  // The source's data set, or any master up its chain, must not be this
  // query: each would reopen the other for ever.
  for (TCVNDataSource* source = value; source != nullptr;) {
    TCVNDataSet* master = source->DataSet();
    if (master == this) RaiseDatabaseError(u"Circular datalinks are not allowed");
    auto* query = dynamic_cast<TCVNQuery*>(master);
    source = query != nullptr ? query->FDataSource : nullptr;
  }
  if (FDataSource != nullptr) {
    std::vector<TCVNQuery*>& details = FDataSource->FDetails;
    // Leaving the old list before joining the new one keeps the query in at most one list, and
    // there once.
    details.erase(std::remove(details.begin(), details.end(), this), details.end());
  }
  FDataSource = value;
  if (FDataSource != nullptr) FDataSource->FDetails.push_back(this);
}

void TCVNQuery::GetDetailLinkFields(std::vector<TCVNField*>& masterFields,
                                    std::vector<TCVNField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  if (FDataSource == nullptr || FDataSource->DataSet() == nullptr) return;
  TCVNDataSet& master = *FDataSource->DataSet();
  for (int32_t index = 0; index < Params().Count(); ++index) {
    const std::u16string& name = Params()[index].Name();
    TCVNField* masterField = master.FindField(name);
    if (masterField == nullptr) continue;
    masterFields.push_back(masterField);
    // The two lists need not match by index: with parameters "a" and "b" both in the master but
    // only "b" among this query's fields, masterFields holds two entries and detailFields one.
    if (TCVNField* detailField = FindField(name)) detailFields.push_back(detailField);
  }
}

// Requires a data source with a data set, which Execute tests first.
void TCVNQuery::SetParamsFromMaster() {
  TCVNDataSet& master = *FDataSource->DataSet();
  for (int32_t index = 0; index < Params().Count(); ++index) {
    TCVNParam& param = Params()[index];
    if (param.Bound()) continue;
    // Gives a reference, not a pointer to test as FindField does, so each unbound parameter is
    // expected to name a field of the master.
    const TCVNField& field = master.FieldByName(param.Name());
    param.SetDataType(field.DataType());
    param.SetSize(field.Size());
    param.SetValue(field.AsVariant());
    // Still the master's: the next record gives it again.
    param.SetBound(false);
  }
}

void TCVNQuery::RefreshParams() {
  if (!Active() || FDestroying || FDataSource == nullptr) return;
  TCVNDataSet* master = FDataSource->DataSet();
  if (master == nullptr || !master->Active() || master->State() == TCVNDataSetState::dsSetKey) return;
  // A query held by dbfPrepared keeps its statement across the two calls. One prepared only by
  // opening loses it with its last flag and is prepared again for each master record.
  Close();
  Open();
}

// ---- Execution on a named database -----------------------------------------------------------------

int32_t ExecuteOnDatabase(std::u16string_view sessionName, std::u16string_view databaseName,
                          std::u16string_view sql, TCVNParams* params, TCVNQuery* query,
                          const TCVNProgressEvent& onProgress, const TCVNStatusMessageEvent& onStatusMessage,
                          const TCVNLogMessageEvent& onLogMessage) {
  // Owns only a query made here, which closes and goes on return; a query passed in is left to the
  // caller.
  std::unique_ptr<TCVNQuery> made;
  if (query == nullptr) {
    made = std::make_unique<TCVNQuery>();
    query = made.get();
  }
  query->Close();
  query->SetSessionName(sessionName);
  query->SetDatabaseName(databaseName);
  query->SetSQLText(sql);
  query->SetRequestSensitive(true);
  // After the SQL, since the parse makes the parameters that these values are matched to by name.
  if (params != nullptr) query->SetParams(*params);
  // A query passed in keeps its own handlers, and the three events given are not used.
  if (made) {
    query->OnProgress = onProgress;
    query->OnStatusMessage = onStatusMessage;
    query->OnLogMessage = onLogMessage;
  }
  query->ExecSQL();
  const int32_t rows = query->RowsAffected();
  // Reached only when the statement succeeded; after a failure the caller's parameters are
  // unchanged.
  if (params != nullptr) AssignParamValues(*params, query->Params());
  return rows;
}

}  // namespace cvn
