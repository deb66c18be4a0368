#pragma once
// TCVNQuery: one SQL statement of the engine's dialect run on a database,
// its rows (when it yields any) shown as a data set. The application makes
// one for almost every database operation: SessionName and DatabaseName,
// the SQL lines, the parameters' values, then Open (a statement with rows)
// or ExecSQL (any statement), the fields read, the query freed.
//
// The statement's ":name" markers become its parameters (cvnsqlparams.h) and
// travel to the engine by position, never by name; a prepared query
// executes again without parsing or preparing. Whether rows come as a live
// cursor on the base table (writable: Insert and Post add rows to it) or as
// a result table is the engine's choice: the query asks for a live result
// only when RequestSensitive is set, and Sensitive tells what it got.
//
// A DataSource makes the query the detail of a master data set: before each
// execution the parameters the application did not bind take the values of
// the master's fields of their names, and the query opens again when the
// master opens or moves to another record.
//
// Prepared: unprepared -> prepared (Prepare, or implicitly by Open and
// ExecSQL, held by the dbfPrepared flag or by the open cursor's flag) ->
// unprepared (UnPrepare, a change of the SQL, of DatabaseName or
// SessionName, CloseDataSet, the release of the last hold flag, the end).
// The prepared statement belongs to the database manager; the open cursor
// to the query until it closes.
//
// Threads: one per query. The progress, status and log hooks sit on the
// session's manager for the length of one execution, so two queries of one
// session must not execute at once.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/cvndbdataset.h"
#include "engine/components/cvnparams.h"
#include "engine/components/cvnsqlnames.h"
#include "engine/exec/managers/cvnmanagers.h"
#include "engine/foundation/text/cvnsqlscan.h"

namespace cvn {

class TCVNQuery;

// Every parameter of from that to has by name (the first of equal names)
// takes its kind (when known), field type (when known), size, value and
// bound flag.
void AssignParamValues(TCVNParams& to, const TCVNParams& from);

// Lines of SQL text. Every change is told to the owner (the query re-reads
// the text); the text is the lines joined by line breaks.
class TCVNSQLLines {
 public:
  explicit TCVNSQLLines(std::function<void()> onChange) : FOnChange(std::move(onChange)) {}
  TCVNSQLLines(const TCVNSQLLines&) = delete;
  TCVNSQLLines& operator=(const TCVNSQLLines&) = delete;

  int32_t Count() const noexcept { return static_cast<int32_t>(FLines.size()); }
  const std::vector<std::u16string>& Lines() const noexcept { return FLines; }
  void Clear();
  void Add(std::u16string_view line);
  // Replaces every line at once (one change).
  void Assign(std::vector<std::u16string> lines);
  std::u16string Text() const;
  // Split at CR, LF and CR LF.
  void SetText(std::u16string_view text);
  // value makes the same text as these lines but for what Trimmed drops.
  bool SameText(const std::vector<std::u16string>& value) const;

  // The lines of text, split at CR, LF and CR LF.
  static std::vector<std::u16string> Split(std::u16string_view text);
  // text without the blanks, line breaks and other control characters
  // around it.
  static std::u16string_view Trimmed(std::u16string_view text);

 private:
  std::vector<std::u16string> FLines;
  std::function<void()> FOnChange;
};

// A data source: the master data set that detail queries follow (not owned).
// It must outlive its detail queries or be cleared first; a master that
// goes clears it.
class TCVNDataSource : private TCVNDataSetLink {
 public:
  TCVNDataSource() = default;
  explicit TCVNDataSource(TCVNDataSet* dataSet) { SetDataSet(dataSet); }
  // The detail queries let go of it.
  ~TCVNDataSource() override;
  TCVNDataSource(const TCVNDataSource&) = delete;
  TCVNDataSource& operator=(const TCVNDataSource&) = delete;

  TCVNDataSet* DataSet() const noexcept { return FDataSet; }
  void SetDataSet(TCVNDataSet* value);
  // Disabled: the detail queries are not told of the master's changes.
  bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool value) noexcept { FEnabled = value; }

 private:
  friend class TCVNQuery;
  void DataSetActiveChanged() override;
  void DataSetRecordChanged() override;
  void DataSetFreed() noexcept override;

  TCVNDataSet* FDataSet = nullptr;
  bool FEnabled = true;
  std::vector<TCVNQuery*> FDetails;  // not owned
};

// What the query, the script and the stored procedure share: a prepared
// engine object held by dbfPrepared, the parameters, the execution time, the
// progress, status and log events hooked on the session's manager for one
// execution, and the prepare events.
class TCVNPreparedDataSet : public TCVNDBDataSet {
 public:
  explicit TCVNPreparedDataSet(TOwner owner = nullptr) : TCVNDBDataSet(owner) {}

  std::u16string EngineVersion() const;

  TCVNParams& Params() noexcept { return FParams; }
  const TCVNParams& Params() const noexcept { return FParams; }
  // Every parameter of value that this list has by name takes its kind
  // (when known), field type, size and value.
  void SetParams(const TCVNParams& value);
  // ECVNDatabaseError "Parameter '<name>' not found" for an unknown name.
  TCVNParam& ParamByName(std::u16string_view value) const { return FParams.ParamByName(value); }
  int32_t ParamCount() const noexcept { return FParams.Count(); }
  // value takes a copy of the parameters; an unprepared object without
  // parameters is prepared for it and unprepared again (also after a
  // failure).
  void CopyParams(TCVNParams& value);
  // to's entries become copies of from's (name, kind, type, size, value and
  // bound flag).
  static void CopyParamList(const TCVNParams& from, TCVNParams& to);
  // Provider support: the parameters; a list with items gives them its
  // values by name (SetParams), then the data set closes.
  TCVNParams& PSGetParams() noexcept { return Params(); }
  void PSSetParams(const TCVNParams& value) {
    if (value.Count() > 0) SetParams(value);
    Close();
  }

  bool Prepared() const noexcept { return FPrepared; }
  void SetPrepared(bool value);
  // Refused while active; holds the database by dbfPrepared (released
  // again when preparing fails). Engine failures as ECVNError, the engine's
  // abort as ECVNSilentAbort.
  void Prepare();
  // Lets the prepared object go and releases dbfPrepared; the engine's
  // abort is dropped.
  void UnPrepare();
  // Seconds of the last execution.
  double ExecutionTime() const noexcept { return FExecutionTime; }

  // Closes the data set and unprepares.
  void CloseDataSet() override;
  // Unprepares first when the last hold flag is cleared: the prepared
  // object belongs to the database about to be let go. The flag is cleared
  // also when unpreparing fails: the object is gone from here all the same.
  bool SetDBFlag(TCVNDatabaseFlag flag, bool value) override;

  // The session's progress, status and log texts reach this data set's
  // events while the transfer runs.
  void Import(std::u16string_view importFile, std::u16string_view storeName,
              const std::vector<std::u16string>& columnsToImport,
              const TCVNDataSetTransfer& options) override;
  void Export(std::u16string_view exportFile, std::u16string_view storeName,
              const std::vector<std::u16string>& columnsToExport,
              const TCVNDataSetTransfer& options) override;

  TCVNProgressEvent OnProgress;
  TCVNStatusMessageEvent OnStatusMessage;
  TCVNLogMessageEvent OnLogMessage;
  TCVNDataSetNotifyEvent BeforePrepare, AfterPrepare, BeforeUnPrepare, AfterUnPrepare;

 protected:
  // Sets the want flags of the prepared object and the session manager's
  // hooks for the events that are assigned; the destructor clears the
  // hooks, also after a failure.
  class TExecutionHooks {
   public:
    TExecutionHooks(TCVNPreparedDataSet& dataSet, TCVNPreparedManager* prepared);
    ~TExecutionHooks();
    TExecutionHooks(const TExecutionHooks&) = delete;
    TExecutionHooks& operator=(const TExecutionHooks&) = delete;

   private:
    TCVNSessionManager* FManager = nullptr;
  };

  // Prepares the engine object (the data set holds a database) and sets
  // FPrepared; nothing when prepared.
  void PrepareObject();
  // Lets the engine object go; nothing when unprepared.
  void UnPrepareObject();
  virtual void InternalPrepare() = 0;
  // The engine's parameters of a freshly prepared object bring Params in
  // line (those there take type and size by position, missing ones are
  // appended); when that fails, release lets the object go and the failure
  // is raised as the engine's.
  void TakeEngineParams(TCVNPreparedManager& prepared, const std::function<void()>& release);
  // Frees the engine object. Requires: prepared and a database held.
  virtual void InternalUnPrepare() = 0;
  void SetExecutionTime(double value) noexcept { FExecutionTime = value; }
  // Executes the prepared object with the execution hooks: the parameters
  // go in and come back by position, and ExecutionTime is set. Answers the
  // result cursor or null.
  TCVNCursor* ExecutePrepared(TCVNPreparedManager& prepared);
  // Refused while active; holds the database by dbfOpened while execute
  // runs and opens on the cursor it answers (stays closed without one); a
  // failure releases the flag.
  void ExecuteAndOpen(const std::function<TCVNCursor*()>& execute);
  void CheckInactive() const;
  // A cursor of an execution goes back to its database's cursor table.
  void DestroyHandle() override;
  void UnPrepareDataSet() override { UnPrepare(); }

  virtual void DoProgress(int32_t percentDone, bool& continueWork);
  virtual void DoStatusMessage(const std::u16string& statusMessage);
  virtual void DoLogMessage(const std::u16string& logMessage);
  virtual void DoBeforePrepare();
  virtual void DoAfterPrepare();
  virtual void DoBeforeUnPrepare();
  virtual void DoAfterUnPrepare();

 private:
  template <typename F>
  void Transfer(F&& work);

  TCVNParams FParams;
  bool FPrepared = false;
  double FExecutionTime = 0;
};

class TCVNQuery : public TCVNPreparedDataSet {
 public:
  explicit TCVNQuery(TOwner owner = nullptr);
  // Closes and unprepares (failures dropped) and leaves its data source.
  ~TCVNQuery() override;

  // ---- Statement ---------------------------------------------------------------------------
  // The lines; a change that alters the trimmed text closes and unprepares
  // the query and reads the parameters anew (kept by name).
  TCVNSQLLines& SQL() noexcept { return FSQL; }
  const TCVNSQLLines& SQL() const noexcept { return FSQL; }
  // Nothing when the trimmed text is the same; else the query closes and
  // takes the lines.
  void SetSQL(const std::vector<std::u16string>& value);
  void SetSQLText(std::u16string_view value);
  // The statement as the engine gets it: markers replaced by "?".
  const std::u16string& Text() const noexcept { return FText; }
  TCVNSQLStatementType StatementType() const { return GetSQLStatementType(FSQL.Text()); }
  // Re-make the parameters when the SQL changes (default true).
  bool ParamCheck() const noexcept { return FParamCheck; }
  void SetParamCheck(bool value) noexcept { FParamCheck = value; }
  TCVNStatementManager* StatementHandle() const noexcept { return FStatementHandle; }

  // ---- Wishes (refused while active) -------------------------------------------------------
  bool RequestSensitive() const noexcept { return FRequestSensitive; }
  void SetRequestSensitive(bool value);
  bool RequestPlan() const noexcept { return FRequestPlan; }
  void SetRequestPlan(bool value);
  bool Constrained() const noexcept { return FConstrained; }
  void SetConstrained(bool value) noexcept { FConstrained = value; }

  // ---- Execution ---------------------------------------------------------------------------
  // Refused while active; runs the statement and leaves the query open on
  // its rows when it has any, else closed. "No SQL statement specified"
  // without lines.
  void ExecSQL();
  // The prepared statement's answer: a live result (false while unprepared).
  bool Sensitive() const;
  const std::u16string& Plan() const noexcept { return FPlan; }
  int32_t RowsAffected() const noexcept { return FRowsAffected; }
  bool ExecutionResult() const noexcept { return FExecutionResult; }

  // ---- Master ------------------------------------------------------------------------------
  TCVNDataSource* DataSource() const noexcept { return FDataSource; }
  // "Circular datalinks are not allowed" when the source's data set is this
  // query or follows it (directly or through a chain).
  void SetDataSource(TCVNDataSource* value);
  // The parameters that name a field of the master, and this query's
  // fields of those names.
  void GetDetailLinkFields(std::vector<TCVNField*>& masterFields, std::vector<TCVNField*>& detailFields);

  // ---- Provider support --------------------------------------------------------------------
  // The first table of the statement's FROM clause (cvnsqlnames.h).
  std::u16string PSGetTableName() const { return GetTableNameFromSQL(FSQL.Text()); }
  // The order of the rows, from the statement's ORDER BY clause (a column
  // number names a field of the open query); none without one.
  std::optional<TCVNIndexDefinition> PSGetDefaultOrder() const {
    return GetIndexForOrderBy(FSQL.Text(), this);
  }
  // A text that is not empty becomes the statement.
  void PSSetCommandText(std::u16string_view commandText) {
    if (!commandText.empty()) SetSQLText(commandText);
  }
  void PSExecute() { ExecSQL(); }

 protected:
  TCVNCursor* CreateHandle() override;
  void InternalPrepare() override;
  void InternalUnPrepare() override;

 private:
  friend class TCVNDataSource;
  void SQLChanged();
  // Prepares without the flag, takes the master's values, executes.
  TCVNCursor* Execute();
  TCVNCursor* ExecuteStatement();
  void SetParamsFromMaster();
  // The master moved or opened: an open detail opens again.
  void RefreshParams();
  void DataSourceFreed() noexcept { FDataSource = nullptr; }

  TCVNStatementManager* FStatementHandle = nullptr;
  std::u16string FPlan;
  TCVNSQLLines FSQL;
  std::u16string FOldSQL;
  bool FRequestPlan = false;
  std::u16string FText;
  TCVNDataSource* FDataSource = nullptr;
  bool FRequestSensitive = false;
  bool FConstrained = false;
  int32_t FRowsAffected = 0;
  bool FExecutionResult = false;
  bool FParamCheck = true;
  bool FDestroying = false;
};

// What the session's and the database's Execute do once connected or open:
// runs the statement on the database databaseName of the session
// sessionName through query, or through a query made and freed here that
// takes the three events; asks for a live result. Params, when given, fill
// the query's parameters of their names and take them back afterwards
// (output values included). Answers the rows the statement changed. A given
// query stays open on the rows of a statement that has them.
int32_t ExecuteOnDatabase(std::u16string_view sessionName, std::u16string_view databaseName,
                          std::u16string_view sql, TCVNParams* params, TCVNQuery* query,
                          const TCVNProgressEvent& onProgress, const TCVNStatusMessageEvent& onStatusMessage,
                          const TCVNLogMessageEvent& onLogMessage);

}  // namespace cvn
