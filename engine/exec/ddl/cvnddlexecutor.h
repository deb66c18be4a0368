#pragma once
// TCVNDDLExecutor: runs one CREATE, ALTER, DROP or RENAME statement on a
// database object (tables with their columns and constraints, indexes and
// text indexes, triggers, views, routines) or a configuration object
// (databases, stores, users, roles, jobs, modules, migrators, text filters,
// word generators), ENABLE or DISABLE of a table's triggers, defaults and
// generated columns, of jobs and of statement logging, RESET JOB, the SET
// statements of the session's stores, migrator and information collation,
// and the administrative
// statements (GRANT and REVOKE, table maintenance, store files, server
// sessions, backup, restore, updates, publishing and comparing of
// databases). It reads the compiled
// statement's clauses, evaluates its value clauses, fills the object that the
// database's or the session's begin operation hands out and passes it to the
// end operation; after a failure between the two it calls the cancel
// operation. Every failure is written into the event log under the
// statement's function code and raised again unchanged.
//
// The statement managers dispatch to it (Handles tells which statements it
// takes; CheckStatement refuses, when a statement is prepared, what it would
// refuse to run). One executor serves one statement run on the session's
// thread; it keeps nothing between runs.

#include <cstdint>
#include <string>

#include "engine/catalog/tables/cvnalterstate.h"
#include "engine/exec/managers/cvnddlservices.h"

namespace cvn {

class TCVNColumn;
class TCVNConstraint;
class TCVNExprEvaluator;
class TCVNExprToken;
class TCVNIndex;
class TCVNJob;
class TCVNModule;
class TCVNRoutine;
class TCVNStore;
class TCVNTrigger;
class TCVNView;
class TCVNValue;

class TCVNDDLExecutor {
 public:
  // database may be null for a statement on a configuration object.
  TCVNDDLExecutor(TCVNDDLDatabase* database, TCVNDDLSession& session, TCVNExprEvaluator& evaluator);

  // Whether the statement root is one this executor runs.
  static bool Handles(const TCVNExprToken& statement);
  // The event log's function code of the statement (0 for none).
  static int32_t FunctionCode(const TCVNExprToken& statement);
  // Refuses (700) what the executor would refuse to run: LIKE ... INCLUDING
  // CONSTRAINTS, INDEXES or TRIGGERS, which copy nothing yet.
  static void CheckStatement(const TCVNExprToken& statement);

  // Runs the statement. Requires: Handles(statement).
  void Execute(TCVNExprToken& statement);
  // The statement's result: for VERIFY and REPAIR TABLE whether errors were
  // found; true for every statement that gives no answer of its own.
  bool StatementResult() const noexcept { return FStatementResult; }

 private:
  void Run(TCVNExprToken& statement);
  TCVNDDLDatabase& Database() const;

  // Value clauses, evaluated when read.
  TCVNValue& ValueOf(TCVNExprToken& clause);
  std::u16string StringOf(TCVNExprToken& clause);
  int32_t IntegerOf(TCVNExprToken& clause);

  void CreateTable(TCVNExprToken& statement);
  void AlterTable(TCVNExprToken& statement);
  void FillTableClauses(TCVNBaseTable& table, TCVNExprToken& statement);
  void AddColumn(TCVNBaseTable& table, TCVNExprToken& node, bool altering);
  void FillColumn(TCVNColumn& column, TCVNExprToken& node);
  void AddColumnConstraints(TCVNBaseTable& table, TCVNColumn& column, bool altering, TCVNExprToken& node);
  void AlterColumn(TCVNBaseTable& table, TCVNColumn& column, TCVNExprToken& node);
  void AlterColumnItem(TCVNBaseTable& table, TCVNExprToken& node);
  void MoveColumn(TCVNBaseTable& table, TCVNColumn& column, TCVNExprToken& node);
  void RenameColumn(TCVNBaseTable& table, TCVNExprToken& node);
  void DropColumn(TCVNBaseTable& table, TCVNExprToken& node);
  void AddConstraint(TCVNBaseTable& table, TCVNExprToken& node, bool altering);
  void FillConstraint(TCVNBaseTable& table, TCVNConstraint& constraint, TCVNExprToken& node);
  void FillConstraintErrors(TCVNConstraint& constraint, TCVNExprToken& node);
  void FillEnforcingIndex(TCVNBaseTable& table, TCVNConstraint& constraint, TCVNIndex& index);
  void FillForeignKeyTarget(TCVNBaseTable& table, TCVNConstraint& constraint, TCVNExprToken& node);
  void AlterConstraint(TCVNBaseTable& table, TCVNConstraint& constraint, TCVNExprToken& node);
  void RenameConstraint(TCVNBaseTable& table, TCVNExprToken& node);
  void DropConstraint(TCVNBaseTable& table, TCVNExprToken& node);
  void CopyLikeTable(TCVNBaseTable& table, TCVNExprToken& node);

  void CreateIndex(TCVNExprToken& statement);
  void AlterIndex(TCVNExprToken& statement);
  void FillIndex(TCVNVirtualTable& table, TCVNIndex& index, TCVNExprToken& statement);
  void FillTextIndex(TCVNVirtualTable& table, TCVNIndex& index, TCVNExprToken& statement);
  void FillIndexColumns(TCVNVirtualTable& table, TCVNIndex& index, TCVNExprToken& statement);
  void AddIndexColumn(TCVNVirtualTable& table, TCVNIndex& index, TCVNExprToken& node);
  void CreateTrigger(TCVNExprToken& statement);
  void AlterTrigger(TCVNExprToken& statement);
  void FillTrigger(TCVNVirtualTable& table, TCVNTrigger& trigger, TCVNExprToken& statement);
  void CreateView(TCVNExprToken& statement);
  void AlterView(TCVNExprToken& statement);
  void FillView(TCVNView& view, TCVNExprToken& statement);
  void CreateRoutine(TCVNExprToken& statement);
  void AlterRoutine(TCVNExprToken& statement);
  void FillRoutine(TCVNRoutine& routine, TCVNExprToken& statement);
  void CreateOrAlterUser(TCVNExprToken& statement);
  void CreateOrAlterRole(TCVNExprToken& statement);
  void CreateOrAlterDatabase(TCVNExprToken& statement);
  void CreateOrAlterStore(TCVNExprToken& statement);
  void FillStore(TCVNStore& store, TCVNExprToken& statement);
  void CreateOrAlterModule(TCVNExprToken& statement);
  void LoadModule(TCVNModule& module, TCVNExprToken& statement);
  void EnableOrDisable(TCVNExprToken& statement);

  // Jobs, the module objects and the session's settings.
  void CreateOrAlterJob(TCVNExprToken& statement);
  void FillJob(TCVNJob& job, TCVNExprToken& statement);
  void CreateOrAlterMigrator(TCVNExprToken& statement);
  void CreateOrAlterTextFilter(TCVNExprToken& statement);
  void CreateOrAlterWordGenerator(TCVNExprToken& statement);
  static bool IsSessionSetting(const TCVNExprToken& statement);
  static int32_t SessionSettingFunctionCode(const TCVNExprToken& statement);
  void RunSessionSetting(TCVNExprToken& statement);

  void Drop(TCVNExprToken& statement);
  void Rename(TCVNExprToken& statement);

  // Administrative statements.
  static bool IsAdministrative(const TCVNExprToken& statement);
  static int32_t AdministrativeFunctionCode(const TCVNExprToken& statement);
  void RunAdministrative(TCVNExprToken& statement);
  void ChangePrivileges(TCVNExprToken& statement, bool grant);
  void ChangeRoles(TCVNExprToken& statement, bool grant);
  void MaintainTable(TCVNExprToken& statement);
  void ChangeStoreFile(TCVNExprToken& statement);
  void ControlServerSession(TCVNExprToken& statement);
  void BackupOrRestore(TCVNExprToken& statement);
  void SaveOrLoadUpdates(TCVNExprToken& statement);
  void PublishOrUnpublish(TCVNExprToken& statement);
  void CompareDatabase(TCVNExprToken& statement);
  void TransferTable(TCVNExprToken& statement);

  TCVNDDLDatabase* FDatabase;
  TCVNDDLSession& FSession;
  TCVNExprEvaluator& FEvaluator;
  // What the running CREATE or ALTER TABLE asks the database to rebuild.
  TCVNAlterStates FAlterState;
  bool FStatementResult = true;
};

}  // namespace cvn
