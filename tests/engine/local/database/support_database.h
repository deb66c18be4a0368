#pragma once
// Helpers of the database-manager tests: a session double (its own copy of
// the configuration with one database "Hotel" in a folder, operating-system
// files shared with other sessions, a private folder of temporary tables,
// and the warnings and errors it was asked to log), and a table added to a
// database's catalog and stored, as CREATE TABLE leaves it.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/config/cvnconfig.h"
#include "engine/catalog/tables/cvnbasetable.h"
#include "engine/exec/context/cvnlocalevaluator.h"
#include "engine/exec/ddl/cvnddlexecutor.h"
#include "engine/local/database/cvndbsession.h"
#include "engine/local/database/cvnlocaldbmgr.h"
#include "engine/local/engine/cvnenginesettings.h"
#include "engine/local/locks/cvnlockmgr.h"
#include "engine/local/tables/cvntableevaluator.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "tests/engine/local/tables/support_tables.h"

namespace cvn::test {

struct TLoggedEvent {
  int32_t FunctionCode = 0;
  int32_t ErrorCode = 0;  // 0 for a warning
  std::string Text;
};

// What the session's evaluator asks of the session: the database "Hotel"
// (Database, none by default) run by "Admin" in session 1.
class TSqlServices : public TCVNEvaluatorServices {
 public:
  TSqlServices() = default;
  explicit TSqlServices(TCVNDatabaseManager& database) : Database(&database) {}
  TCVNDatabaseManager* Database = nullptr;
  TCVNDatabaseManager* OpenDatabase(std::u16string_view) override { return Database; }
  std::u16string DatabaseName(const TCVNDatabaseManager&) const override { return u"Hotel"; }
  void LogEvent(int32_t, int32_t, int32_t, const std::u16string&) override {}
  void LogException(const std::exception&, int32_t) override {}
  void SetStatementCacheSize(int32_t) override {}
  void SetProcedureCacheSize(int32_t) override {}
  std::u16string CurrentUserName() const override { return u"Admin"; }
  int32_t SessionID() const override { return 1; }
};

class TTestDatabaseSession : public TCVNDatabaseSession {
 public:
  // configPath: the configuration folder (relative database paths start
  // there); temporaryFolder: the engine's private folder of temporary tables.
  TTestDatabaseSession(std::u16string configPath, std::u16string temporaryFolder);
  ~TTestDatabaseSession() override;

  TCVNConfig Config;
  TCVNEngineManagerSettings Settings{nullptr};
  TSharedFiles Files;
  TTestEvaluator Evaluator;
  std::vector<TLoggedEvent> Warnings;
  std::vector<TLoggedEvent> Errors;
  bool KeepOpen = false;
  // 0 or more: the progress checks after that many ask the work to stop.
  int32_t ProgressChecksBeforeStop = -1;
  TCVNLockManager* ConfigLocks = nullptr;

  // A database of the configuration at path (relative or absolute).
  TCVNDatabaseContainer& AddDatabase(std::u16string_view name, std::u16string_view path);
  // A database manager of this session over it, on DatabaseFiles when set,
  // else on the session's own Files.
  std::unique_ptr<TCVNLocalDatabaseManager> Manager(TCVNDatabaseContainer& database);
  // The files of the session's databases, as the engine's file manager that
  // every session of a process shares (none: the session's own).
  TCVNFileManager* DatabaseFiles = nullptr;

  const TCVNEngineManagerSettings& EngineSettings() const override { return Settings; }
  TCVNCompressionManager& CompressionManager() override { return FCompression; }
  std::u16string TemporaryTablesFolder() const override { return FTemporaryFolder; }
  // The file manager of the result tables; nullptr: the database's own.
  TCVNFileManager* ResultFiles = nullptr;
  TCVNFileManager* ResultTableFileManager() override { return ResultFiles; }
  void SetProgress(int32_t /*percentDone*/, bool& continueWork) override {
    continueWork = ProgressChecksBeforeStop < 0 || ProgressChecksBeforeStop-- > 0;
  }
  std::u16string SessionProcessName() const override { return u"Test"; }
  int32_t SessionHandle() const override { return 1; }
  std::u16string SessionName() const override { return u"Session"; }
  TCVNUser* CurrentUser() override { return FUsers.empty() ? nullptr : FUsers.back(); }
  void PushCurrentUser(TCVNUser* user) override { FUsers.push_back(user); }
  void PopCurrentUser() override {
    if (!FUsers.empty()) FUsers.pop_back();
  }
  // Refuses (503) what Refused names ("INSERT", ...); all else passes.
  void CheckPrivilege(TCVNPrivilegedConfigObject& schemaObject, int32_t privilege,
                      std::u16string_view operation) override;
  std::u16string Refused;
  // Whether the current user counts as an administrator (502 otherwise),
  // and how often the question was asked.
  bool Administrator = true;
  int32_t AdministratorChecks = 0;
  void CheckAdministrator(std::u16string_view operation) override;
  // The status and log messages the session was given, in order.
  std::vector<std::u16string> Statuses;
  std::vector<std::u16string> Messages;
  void StatusMessage(std::u16string_view text) override { Statuses.emplace_back(text); }
  void LogMessage(std::u16string_view text) override { Messages.emplace_back(text); }
  void LogException(const std::exception& error, int32_t functionCode) override;
  void LogWarningEvent(int32_t functionCode, std::u16string_view text) override;
  int32_t StatementCacheSize() const override { return StatementCache; }
  int32_t ProcedureCacheSize() const override { return ProcedureCache; }
  int32_t StatementCache = 0;
  int32_t ProcedureCache = 0;
  bool KeepTablesOpen() const override { return KeepOpen; }
  int32_t RowLockRetries() const override { return 50; }
  int32_t RowLockWait() const override { return 5; }
  // The session's row-change settings (the engine's defaults unless set).
  bool Detect = false;
  TCVNRowLockProtocol Protocol = TCVNRowLockProtocol::Pessimistic;
  bool DetectRowChanges() const override { return Detect; }
  TCVNRowLockProtocol RowLockProtocol() const override { return Protocol; }
  TCVNLockManager* ConfigLockManager() override { return ConfigLocks; }
  // The engine's list of slow statements (none unless a test gives one).
  TCVNLoggedStatements* Logged = nullptr;
  TCVNLoggedStatements* LoggedStatements() override { return Logged; }
  // The double Evaluator, or the session's real table evaluator over
  // StatementEvaluator when UseRealEvaluator is set.
  TCVNTableEvaluator& TableEvaluator() override {
    if (UseRealEvaluator) return RealEvaluator;
    return Evaluator;
  }
  // The evaluator prepared statements run with (none unless a test gives one).
  TCVNLocalExprEvaluator* StatementEvaluator = nullptr;
  bool UseRealEvaluator = false;
  TCVNLocalTableEvaluator RealEvaluator{[this] { return StatementEvaluator; }};
  TCVNLocalExprEvaluator* SessionEvaluator() override { return StatementEvaluator; }
  std::vector<std::u16string> BuildWordList(TCVNIndex& index, std::u16string_view text) override;
  void Sleep(int32_t milliseconds) override;

 private:
  std::u16string FTemporaryFolder;
  TCVNCompressionManager FCompression;
  std::vector<TCVNUser*> FUsers;
};

// A column of a test table.
struct TColumn {
  std::u16string_view Name;
  int32_t DataType;
  int32_t Length = 0;
};

// Adds a base table with the columns (a primary key on keyColumn when not
// empty, else the system key) to the default schema of the open database and
// stores the catalog.
TCVNBaseTable& CreateTable(TCVNLocalDatabaseManager& database, std::u16string_view name,
                           std::initializer_list<TColumn> columns, std::u16string_view keyColumn = {});
// Adds to the open database's stored table a foreign key over column that
// refers to the primary key of target (over targetColumn), and stores the
// catalog.
void AddForeignKey(TCVNLocalDatabaseManager& database, TCVNBaseTable& table, std::u16string_view column,
                   TCVNBaseTable& target, std::u16string_view targetColumn);
// Fills a new temporary table's columns (no key of its own).
void AddColumns(TCVNBaseTable& table, std::initializer_list<TColumn> columns);

// Inserts a row whose columns from position 1 take the integers.
void InsertInts(TCVNTableManager& table, std::initializer_list<int32_t> values);
// The integer column at position of every live row, in row order.
std::vector<int32_t> ReadInts(TCVNTableManager& table, int32_t position);

// Parses the statement as the DDL tests do: parameters, queries and every
// qualifier allowed, data-type nodes given the catalog tests' declared sizes.
TCVNExprTokenPtr ParseDDL(std::u16string_view sql);

// Parses the DDL statement (as ParseDDL) and runs it on the manager's
// database for the session; answers the error code it
// raised (0 for none), its text in lastMessage.
int32_t RunDDL(TCVNLocalDatabaseManager& manager, TCVNDDLSession& session, std::u16string_view sql,
               std::u16string& lastMessage);

}  // namespace cvn::test
